// Whether the program is built under the address sanitizer (and with it the leak checker), as
// the fuzz tree's programs are.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VP_TESTING_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VP_TESTING_ADDRESS_SANITIZER 1
#endif
#endif

namespace vp_testing {

// Under the sanitizers a whole-board run takes some ten times as long: hang guards there are
// this many times as long.
#ifdef VP_TESTING_ADDRESS_SANITIZER
constexpr int kHangGuardScale = 4;
#else
constexpr int kHangGuardScale = 1;
#endif

} // namespace vp_testing
