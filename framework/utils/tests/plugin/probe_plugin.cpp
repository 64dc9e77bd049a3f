// A module with its own copy of the framework; the tests load it with dlopen and ask it what
// its copy of the process-wide tables sees.
#include "mfw/singleton.h"
#include "vqm/environment.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT void* probe_table() { return mfw::singletonTable(); }
PROBE_EXPORT void* probe_lookup(const char* name, bool addReference) {
    return mfw::singletonLookup(name, addReference);
}
PROBE_EXPORT void probe_add(const char* name, void* object) { mfw::singletonAdd(name, object); }
PROBE_EXPORT bool probe_release(const char* name) { return mfw::singletonRelease(name); }
PROBE_EXPORT void* probe_env_mutex() { return &vqm::envMutex(); }
PROBE_EXPORT void* probe_dl_mutex() { return &vqm::dlMutex(); }
PROBE_EXPORT bool probe_set_env(const char* name, const char* value) {
    return VQMEnvironmentVariables::set_env_nonempty(name, value);
}
