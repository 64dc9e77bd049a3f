// Run control on the whole board: the engine with the real models and the stand-in cores, a
// debugger on a core's debug interface (one kernel per test process).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include <systemc>

#include "engine_test_helpers.h"
#include "vp_testing/child_process.h"
#include "vrtapi/huve.h"
#include "vrtapi/huve_types.h"

using vdl::SimulationEngine;

// The tests drive the kernel themselves; SystemC's own main is not used.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// A debugger on a core's debug interface that answers the core's breakpoint at once, on the
// thread that reports it: the earliest a debugger (a GDB stub sending its stop reply) can ask
// for the next step.
struct SteppingDebugger : vrtapi::HUVECallbackObj {
    vrtapi::HUVE* core = nullptr;
    std::vector<std::string> modes;
    uint32_t stepStatus = 99;
    uint64_t pcAtBreakpoint = 0, pcAtStop = 0;

    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t bpt) override {
        modes.push_back(std::to_string(mode) + "," + std::to_string(bpt));
        if (mode == vrtapi::HUVE_EXECMODE_Bpt) {
            pcAtBreakpoint = core->HUVEGetPC();
            stepStatus = core->HUVEExecSingleStep(1, 1, 0); // one cycle, as a GDB stub asks
        } else if (mode == vrtapi::HUVE_EXECMODE_Stop) {
            pcAtStop = core->HUVEGetPC();
            SimulationEngine::get()->requestShutdown();
        }
    }
    void reset(uint32_t) override {}
    void cycleTick() override {}
    void killInterface() override {}
    uint32_t bypass(uint32_t, const char*, uint32_t, char*) override { return 0; }
    uint32_t lookupSymbol(uint32_t, const char*, uint32_t, char*) override { return 0; }
    void refresh(uint32_t) override {}
};

vrtapi::HUVE* targetNamed(SimulationEngine* e, const std::string& name) {
    std::vector<vrtapi::HUVETargetInfo_t> infos(1024);
    uint32_t n = 0;
    if (e->GetTargetInfos(0, uint32_t(infos.size()), infos.data(), &n) != vrtapi::HUVE_STATUS_OK)
        return nullptr;
    for (uint32_t i = 0; i < n; ++i)
        if (vrtapi::getText(infos[i].instanceName) == name)
            return e->GetTarget(infos[i].id);
    return nullptr;
}

// At the start of the run: the debugger on the system control processor's core, and a
// breakpoint on its boot program's second instruction.
void armSteppingDebugger(const char* phase, void* user) {
    if (std::string(phase) != "reset")
        return;
    auto* debugger = static_cast<SteppingDebugger*>(user);
    debugger->core = targetNamed(SimulationEngine::get(), "css.scp.qevtrevikm7ct");
    if (!debugger->core)
        return;
    std::vector<uint8_t> enable(vrtapi::HUVE_CB_Count, 0);
    enable[vrtapi::HUVE_CB_ModeChange] = 1;
    debugger->core->HUVEXfaceAddCallback(debugger, enable.data());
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
    // The board's cores and GPU come from the stand-in libraries beside the program.
    for (const char* library : {"/bin/libqevvkmodel.so", "/bin/libnovesk.so"})
        ASSERT_NE(dlopen((vp_testing::buildDir() + library).c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << library;
    auto* top = engine_test::bringUp();
    SimulationEngine* e = SimulationEngine::get();
    // No terminal opens a port, no window opens.
    e->setParameterOfType("TelnetTerminal", "mode", "none");
    e->setParameterOfType("", "disable_visualisation", "true");
    // The files the board reads, from the build's bin/ as the platform finds them beside itself.
    ASSERT_TRUE(e->setParameter("Quorvel_Top.css.scp.ROMloader.fname", vp_testing::buildDir() + "/bin/scp_boot.bin.gz"));
    ASSERT_TRUE(e->setParameter("Quorvel_Top.css.hln310.mesh_config_file",
                                vp_testing::buildDir() + "/bin/hln310_quorvel_tolvay_topology.yml"));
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
