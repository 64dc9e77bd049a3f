// Tests of the host's graphics stack (EGL and OpenGL ES on llvmpipe, Vulkan on lavapipe) skip on
// a machine without it, unless VP_HOST_GRAPHICS_REQUIRED says that the machine's set-up installed
// it (scripts/test.sh sets it, and so CI does): there its absence is a failure, never a skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <string>

namespace vp_testing {

// VP_HOST_GRAPHICS_REQUIRED is set to anything but "" or "0".
inline bool hostGraphicsRequired() {
    const char* v = std::getenv("VP_HOST_GRAPHICS_REQUIRED");
    return v && *v && std::strcmp(v, "0") != 0;
}

inline std::string withoutHostGraphics(const char* why) {
    return hostGraphicsRequired()
               ? std::string(why) + " (VP_HOST_GRAPHICS_REQUIRED: this machine's set-up installed the host's graphics "
                                    "stack)"
               : std::string(why);
}

} // namespace vp_testing

// Ends the test for want of the host's graphics stack: `why` as a skip, or as a failure where the
// set-up installed the stack. One statement: if (!vk) VP_WITHOUT_HOST_GRAPHICS("no host Vulkan");
#define VP_WITHOUT_HOST_GRAPHICS(why)                                                                                \
    return GTEST_MESSAGE_(::vp_testing::withoutHostGraphics(why).c_str(),                                            \
                          ::vp_testing::hostGraphicsRequired() ? ::testing::TestPartResult::kFatalFailure           \
                                                               : ::testing::TestPartResult::kSkip)
