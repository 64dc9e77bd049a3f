// Run control on the whole board: the engine with the real models and the stand-in cores, a
// debugger on a core's debug interface (one kernel per test process).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <systemc>

#include "board_test_helpers.h"

using vdl::SimulationEngine;

// The tests drive the kernel themselves; SystemC's own main is not used.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// A debugger on a core's debug interface that answers the core's breakpoint at once, on the
// thread that reports it: the earliest a debugger (a GDB stub sending its stop reply) can ask
// for the next step.
struct SteppingDebugger : engine_test::ModeDebugger {
    uint32_t stepStatus = 99;
    uint64_t pcAtBreakpoint = 0, pcAtStop = 0;

    void changed(uint32_t mode, uint32_t) override {
        if (mode == vrtapi::HUVE_EXECMODE_Bpt) {
            pcAtBreakpoint = core->HUVEGetPC();
            stepStatus = core->HUVEExecSingleStep(1, 1, 0); // one cycle, as a GDB stub asks
        } else if (mode == vrtapi::HUVE_EXECMODE_Stop) {
            pcAtStop = core->HUVEGetPC();
            SimulationEngine::get()->requestShutdown();
        }
    }
};

// At the start of the run: the debugger on the system control processor's core, and a
// breakpoint on its boot program's second instruction.
void armSteppingDebugger(const char* phase, void* user) {
    if (std::string(phase) != "reset")
        return;
    auto* debugger = static_cast<SteppingDebugger*>(user);
    vrtapi::HUVE* core = engine_test::targetNamed(SimulationEngine::get(), "css.scp.qevtrevikm7ct");
    if (!core)
        return;
    debugger->attach(core);
    vrtapi::HUVEBptRequest_t request;
    request.type = vrtapi::HUVE_BPT_PROGRAM;
    request.enabled = 1;
    request.address.location.addr = 0x10;
    uint32_t id = 0;
    debugger->core->HUVEBptSet(&request, &id);
}

} // namespace

// The core announces its breakpoint before the simulation thread has taken the stop: a step
// asked for then is taken, the run resumes for it, and its own stop ends it one instruction on.
TEST(EngineRunControl, AStepAskedAtABreakpointsReportIsTakenAndEndsWithItsOwnStop) {
    std::string error;
    auto* top = engine_test::bringUpBoard(error);
    ASSERT_NE(top, nullptr) << error;
    ASSERT_EQ(error, "");
    SimulationEngine* e = SimulationEngine::get();
    e->enableDebug(false, true, true); // a debugger holds the run: a stop does not end it
    SteppingDebugger debugger;
    e->setPhaseObserver(armSteppingDebugger, &debugger);
    testing::internal::CaptureStdout();
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(debugger.core, nullptr);
    EXPECT_EQ(debugger.stepStatus, vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(debugger.pcAtBreakpoint, 0x10u);
    // Mode 1 is Run, 2 Bpt (with its number), 0 Stop: the run, the breakpoint, the step's run
    // and its stop; the breakpoint's own stop is never seen.
    ASSERT_EQ(debugger.modes.size(), 4u);
    const std::string hit = debugger.modes[1];
    EXPECT_EQ(hit.substr(0, 2), "2,");
    EXPECT_EQ(debugger.modes, (std::vector<std::string>{"1,0", hit, "1,0", "0,0"}));
    EXPECT_EQ(debugger.pcAtStop, 0x18u);
    debugger.core->HUVEXfaceRemoveCallback(&debugger);
    engine_test::tearDown(top);
}
