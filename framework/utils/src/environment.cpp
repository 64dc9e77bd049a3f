#include "vqm/environment.h"

#include <atomic>
#include <cstdlib>

#include "mfw/singleton.h"

namespace vqm {

namespace {

std::atomic<EnvMutex*> g_env{nullptr};
std::atomic<DlMutex*> g_dl{nullptr};

// Looks the key up (one reference for this module) or makes and registers the mutex.
template <typename M>
M& resolve(std::atomic<M*>& ptr, const char* key) {
    if (M* m = ptr.load(std::memory_order_acquire))
        return *m;
    M* m = mfw::singletonObtain<M>(key);
    M* expected = nullptr;
    if (ptr.compare_exchange_strong(expected, m, std::memory_order_acq_rel))
        return *m;
    mfw::singletonRelease(key); // another thread of this module resolved it first
    return *expected;
}

// The module's reference is dropped at exit; the mutex object is never destroyed and the
// module's pointer stays set, so environment calls late in the exit sequence still lock a
// valid mutex.
void releaseEnvMutex() { mfw::singletonRelease(kEnvMutexKey); }
void releaseDlMutexReference() { mfw::singletonRelease(kDlMutexKey); }

// Resolved while the module loads, with its release at exit. A call made before (from another
// unit's start-up) resolves on the spot and arranges no release of its own.
struct AtLoad {
    AtLoad() { holdEnvMutexUntilExit(); }
} g_atLoad;

} // namespace

EnvMutex& envMutex() { return resolve(g_env, kEnvMutexKey); }
DlMutex& dlMutex() { return resolve(g_dl, kDlMutexKey); }

void holdEnvMutexUntilExit() {
    envMutex();
    std::atexit(&releaseEnvMutex);
}

void holdDlMutexUntilExit() {
    dlMutex();
    std::atexit(&releaseDlMutexReference);
}

} // namespace vqm

namespace VQMEnvironmentVariables {

bool set_env_nonempty(const char* name, const char* value) {
    EnvMutex& m = vqm::envMutex(); // resolved before locking: it takes the table's lock
    mfw::MutexLock lock(m, "set_env_nonempty");
    return ::setenv(name, value, 1) == 0;
}

bool is_env_present(const char* name) {
    EnvMutex& m = vqm::envMutex();
    mfw::MutexLock lock(m, "is_env_present");
    return ::getenv(name) != nullptr;
}

std::string get_env(const char* name) {
    EnvMutex& m = vqm::envMutex();
    mfw::MutexLock lock(m, "get_env");
    const char* v = ::getenv(name);
    if (!v)
        throw mfw::EnVarNotPresent();
    return std::string(v);
}

bool get_env_optional(const char* name, std::string& out, bool lock) {
    if (!lock) {
        const char* v = ::getenv(name);
        if (!v)
            return false;
        out = v;
        return true;
    }
    EnvMutex& m = vqm::envMutex();
    mfw::MutexLock guard(m, "get_env_optional");
    const char* v = ::getenv(name);
    if (!v)
        return false;
    out = v;
    return true;
}

bool unset_env(const char* name) {
    EnvMutex& m = vqm::envMutex();
    mfw::MutexLock lock(m, "unset_env");
    return ::unsetenv(name) == 0;
}

} // namespace VQMEnvironmentVariables
