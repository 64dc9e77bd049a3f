// A core-model library that fails one way, chosen at build time, for the loader's error paths.
#include <cstdint>
#include <string>

#include "mfw/core_model_interface.h"

#define BAD_EXPORT extern "C" __attribute__((visibility("default")))

#if defined(BAD_MODEL_WRONG_VERSION)
// Minor and patch match; the major does not.
BAD_EXPORT void getVKModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    *major = 1;
    *minor = 11;
    *patch = 34;
}
BAD_EXPORT uint32_t makeCpuFactory(const char*, mfw::CoreModelFactory** factory, std::string&) {
    *factory = nullptr;
    return 0; // reached only with the version check disabled
}
#elif defined(BAD_MODEL_NO_FACTORY)
BAD_EXPORT void getVKModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    *major = 0;
    *minor = 11;
    *patch = 34;
}
#elif defined(BAD_MODEL_FAILING_FACTORY)
BAD_EXPORT void getVKModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    *major = 0;
    *minor = 11;
    *patch = 34;
}
BAD_EXPORT uint32_t makeCpuFactory(const char* coreType, mfw::CoreModelFactory**, std::string& error) {
    error = std::string("no licence for ") + coreType + "\n";
    return 7;
}
#elif defined(BAD_MODEL_NO_VERSION)
BAD_EXPORT uint32_t makeCpuFactory(const char*, mfw::CoreModelFactory** factory, std::string&) {
    *factory = nullptr;
    return 0;
}
#endif
