// All framework and model access to the environment, serialised by the process-wide EnvMutex,
// which the executable and the plugins share through the singleton table.
#pragma once

#include <exception>
#include <string>

#include "mfw/sync.h"

namespace mfw {

class EnVarNotPresent : public std::exception {
public:
    const char* what() const noexcept override { return "environment variable not present"; }
};

} // namespace mfw

// Process-wide named mutexes (keys in the singleton table: "8EnvMutex", "7DlMutex").
class EnvMutex : public mfw::Mutex {};
class DlMutex : public mfw::Mutex {};

namespace vqm {
constexpr const char* kEnvMutexKey = "8EnvMutex";
constexpr const char* kDlMutexKey = "7DlMutex";
// The module's handle on each named mutex; never null.
EnvMutex& envMutex();
DlMutex& dlMutex();
// Resolve the mutex and release the module's reference at exit: called once per module, by
// the start-up of the unit that uses it (the environment's and the operating-system layer's).
void holdEnvMutexUntilExit();
void holdDlMutexUntilExit();
} // namespace vqm

namespace VQMEnvironmentVariables {

// setenv with overwrite (an empty value is set too); true on success.
bool set_env_nonempty(const char* name, const char* value);
inline bool set_env_nonempty(const std::string& name, const std::string& value) {
    return set_env_nonempty(name.c_str(), value.c_str());
}
// True when set, also when empty.
bool is_env_present(const char* name);
inline bool is_env_present(const std::string& name) { return is_env_present(name.c_str()); }
// The value; throws mfw::EnVarNotPresent when unset.
std::string get_env(const char* name);
inline std::string get_env(const std::string& name) { return get_env(name.c_str()); }
// When set: copies the value into `out`, returns true. Unset: `out` untouched, false.
// `lock` is false only for the singleton table's own start-up read.
bool get_env_optional(const char* name, std::string& out, bool lock = true);
inline bool get_env_optional(const std::string& name, std::string& out, bool lock = true) {
    return get_env_optional(name.c_str(), out, lock);
}
// unsetenv; true on success.
bool unset_env(const char* name);
inline bool unset_env(const std::string& name) { return unset_env(name.c_str()); }

} // namespace VQMEnvironmentVariables
