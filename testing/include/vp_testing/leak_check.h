// Allocations made while a LeaksIgnored lives are left out of the leak checker's report: for
// what a case knowingly leaves behind, such as the object of a broken plugin that no interface
// can give back. Nothing without the checker.
#pragma once

#include "vp_testing/sanitizers.h"

#ifdef VP_TESTING_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace vp_testing {

struct LeaksIgnored {
#ifdef VP_TESTING_ADDRESS_SANITIZER
    LeaksIgnored() { __lsan_disable(); }
    ~LeaksIgnored() { __lsan_enable(); }
#else
    LeaksIgnored() {}
    ~LeaksIgnored() {}
#endif
    LeaksIgnored(const LeaksIgnored&) = delete;
    LeaksIgnored& operator=(const LeaksIgnored&) = delete;
};

} // namespace vp_testing
