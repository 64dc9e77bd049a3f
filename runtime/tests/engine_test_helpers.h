// Bringing the engine and the stand-in platform up as sc_main does, for the
// engine's tests (one kernel per test process).
#pragma once

#include <cstdlib>
#include <functional>
#include <string>

#include <systemc>
#include <tlm>

#include "quorvel_top_factory.h"
#include "vdl/export_layer.h"
#include "vp_testing/at.h"
#include "vdl/exported_subsystem.h"
#include "vdl/qpx_wrapper.h"
#include "vdl/simcontroller.h"
#include "vdl/simlimit.h"
#include "vdl/simulation_engine.h"

namespace engine_test {

// Keeps the process alive after SC_ERROR and SC_FATAL reports: they are displayed, but neither
// throw nor abort, so the code that raised one carries on behind it.
inline void quietSystemCActions() {
    ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
    sc_core::sc_report_handler::force(sc_core::SC_DISPLAY);
    for (sc_core::sc_severity s : {sc_core::SC_FATAL, sc_core::SC_ERROR}) {
        // set_actions returns the actions in force before the call, so this first call serves to
        // read them and the second puts them back without SC_THROW and SC_ABORT.
        sc_core::sc_actions a = sc_core::sc_report_handler::set_actions(s, sc_core::SC_UNSPECIFIED);
        sc_core::sc_report_handler::set_actions(s, a & ~sc_core::sc_actions(sc_core::SC_THROW | sc_core::SC_ABORT));
    }
}

// The engine is initialised before the quantum and the sync latency are set, and the platform
// factories are registered before the top module is built. The caller owns the returned module and
// hands it to tearDown.
inline Quorvel_Top_NMS::vdl_qpx_Quorvel_Top* bringUp(const sc_core::sc_time& quantum = sc_core::sc_time(100, sc_core::SC_US)) {
    quietSystemCActions();
    vdl::vdl_simcontroller* c = vdl::vdl_simcontroller_instance();
    vdl::vdl_initialize("Quorvel_Top", c);
    vdl::vdl_set_single_qpx();
    tlm::tlm_global_quantum::instance().set(quantum);
    vdl::vdl_set_min_sync_latency(1e-6);
    Quorvel_Top_NMS::registerPlatformFactories();
    return new Quorvel_Top_NMS::vdl_qpx_Quorvel_Top(sc_core::sc_module_name("Quorvel_Top"));
}

// Takes over the pointer from bringUp. The module is deleted first, while the limit and the engine
// still exist.
inline void tearDown(Quorvel_Top_NMS::vdl_qpx_Quorvel_Top* top) {
    delete top;
    vdl::destroy_simlimit();
    vdl::SimulationEngine::destroy();
}

using vp_testing::At;

// The engine alone, as vdl_initialize makes it, with SystemC's errors only shown.
inline vdl::SimulationEngine* engineOnly() {
    quietSystemCActions();
    vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
    return vdl::SimulationEngine::get();
}

} // namespace engine_test
