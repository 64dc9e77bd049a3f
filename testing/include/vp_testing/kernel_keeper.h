// Keeps the SystemC kernel from ending while nothing is pending, for tests whose other threads
// post work into the run: a channel of the test's own, attached as suspending. Make it after the
// case's FreshKernel and before the kernel starts.
#pragma once

#include <systemc>

namespace vp_testing {

struct KernelKeeper : sc_core::sc_prim_channel {
    KernelKeeper() : sc_core::sc_prim_channel(sc_core::sc_gen_unique_name("kernel_keeper")) {
        async_attach_suspending();
    }
    ~KernelKeeper() override { async_detach_suspending(); }
};

} // namespace vp_testing
