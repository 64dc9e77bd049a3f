// A test module that runs one action at a simulated time, then keeps the kernel busy in steps
// of `step` until something ends the run. Header only: the test already links SystemC.
#pragma once

#include <functional>
#include <utility>

#include <systemc>

namespace vp_testing {

struct At : sc_core::sc_module {
    SC_HAS_PROCESS(At);
    At(sc_core::sc_module_name n, sc_core::sc_time t, std::function<void()> f,
       sc_core::sc_time s = sc_core::sc_time(1, sc_core::SC_US))
        : sc_core::sc_module(n), when(t), step(s), fn(std::move(f)) {
        SC_THREAD(body);
    }
    void body() {
        sc_core::wait(when);
        if (fn)
            fn();
        for (;;)
            sc_core::wait(step);
    }
    sc_core::sc_time when, step;
    std::function<void()> fn;
};

} // namespace vp_testing
