// A step asked for as the whole board's simulation first stops, on a core the system control
// processor still holds in reset (one kernel per test process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <systemc>

#include "board_test_helpers.h"

using vdl::SimulationEngine;

// The tests drive the kernel themselves; SystemC's own main is not used.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// A debugger on the core that ends the run at the stop that follows a run.
struct CoreDebugger : engine_test::ModeDebugger {
    uint64_t countAtStep = 0, countAtStop = 0;

    void changed(uint32_t mode, uint32_t) override {
        if (mode == vrtapi::HUVE_EXECMODE_Stop && modes.size() > 1 && modes[modes.size() - 2] == "1,0") {
            core->HUVEGetInstructionCount(&countAtStop);
            SimulationEngine::get()->requestShutdown();
        }
    }
};

// Told of the simulation's first stop before the engine is, so before the core's debug
// interface hears of it: the moment a debugger's step, asked on its own thread as the
// simulation thread takes that stop, lands at the latest.
struct StepAtFirstStop : vdl::vdl_simcallback_if {
    CoreDebugger debugger;
    uint32_t stepStatus = 99;
    int stops = 0;

    void notify_running() override {}
    void notify_idle() override {}
    void notify_stopped() override {
        if (++stops != 1)
            return;
        vrtapi::HUVE* core = engine_test::targetNamed(SimulationEngine::get(), "css.cluster0.cpu0");
        if (!core)
            return;
        debugger.attach(core);
        debugger.core->HUVEGetInstructionCount(&debugger.countAtStep);
        stepStatus = debugger.core->HUVEExecSingleStep(1, 1, 0); // as a GDB stub asks
    }
};

} // namespace

// The first stop is told after the step was asked for: it is not the step's. The run the step
// asked for begins, the system control processor releases the core, and the core stops after
// one instruction, told as a stop after the run.
TEST(EngineFirstStop, AStepAskedAsTheSimulationFirstStopsEndsAfterOneInstruction) {
    StepAtFirstStop asker;
    vdl::vdl_simcontroller_instance()->add_callback(&asker); // ahead of the engine's own
    std::string error;
    auto* top = engine_test::bringUpBoard(error);
    ASSERT_NE(top, nullptr) << error;
    ASSERT_EQ(error, "");
    SimulationEngine* e = SimulationEngine::get();
    e->loadApplicationAt("css.cluster0.cpu0", vp_testing::buildDir() + "/bin/board_demo.elf");
    e->enableDebug(false, false, true); // a debugger holds the run, which starts stopped
    testing::internal::CaptureStdout();
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
    testing::internal::GetCapturedStdout();
    vdl::vdl_simcontroller_instance()->remove_callback(&asker);
    ASSERT_NE(asker.debugger.core, nullptr);
    EXPECT_EQ(asker.stepStatus, vrtapi::HUVE_STATUS_OK);
    // Mode 0 is Stop, 1 Run: the first stop, the step's run and the step's stop.
    EXPECT_EQ(asker.debugger.modes, (std::vector<std::string>{"0,0", "1,0", "0,0"}));
    EXPECT_EQ(asker.debugger.countAtStop, asker.debugger.countAtStep + 1);
    asker.debugger.core->HUVEXfaceRemoveCallback(&asker.debugger);
    engine_test::tearDown(top);
}
