// A SystemC kernel of its own for each test case. SystemC allows one elaboration per kernel:
// a case that ran the kernel leaves it started (the next case could create no channel), and
// one that did not leaves its processes registered in it (the next run would call them on
// destroyed objects). Put a FreshKernel first in a rig: every rig after the first in a process
// gets a new kernel (the old one is left alone, since objects of earlier cases may still refer
// to it, and kept where the leak checker finds it).
#pragma once

#include <vector>

#include <systemc>

namespace vp_testing {

struct FreshKernel {
    FreshKernel() {
        static bool first = true;
        if (first && sc_core::sc_get_status() == sc_core::SC_ELABORATION) {
            first = false;
            return;
        }
        first = false;
        static auto* earlier = new std::vector<sc_core::sc_simcontext*>;
        earlier->push_back(sc_core::sc_curr_simcontext);
        sc_core::sc_curr_simcontext = new sc_core::sc_simcontext;
        sc_core::sc_default_global_context = sc_core::sc_curr_simcontext;
    }
};

} // namespace vp_testing
