// A host renderer for the stand-in interceptor: its interface version (3.2, or 2.9, or none)
// and a next-image function that records its arguments and answers a fixed pixel block.
#include <cstdint>

#define RENDERER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
uint32_t gPixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
uint64_t gLastHandle = 0;
int32_t gLastPid = 0;
uint32_t gLastFormat = 0;
int gImageCalls = 0;
} // namespace

// For the tests: the arguments of the last next-image call; the number of calls.
RENDERER_EXPORT int renderer_lastImageCall(uint64_t* handle, int32_t* pid, uint32_t* format) {
    *handle = gLastHandle;
    *pid = gLastPid;
    *format = gLastFormat;
    return gImageCalls;
}

#ifndef RENDERER_NO_VERSION
RENDERER_EXPORT void hostRenderer_getAPIVersion(int* major, int* minor) {
#ifdef RENDERER_OLD_VERSION
    *major = 2;
    *minor = 9;
#else
    *major = 3;
    *minor = 2;
#endif
}
#endif

RENDERER_EXPORT void* egl_getNextImage(uint64_t handle, int32_t pid, uint32_t format) {
    gLastHandle = handle;
    gLastPid = pid;
    gLastFormat = format;
    ++gImageCalls;
    return gPixels;
}
