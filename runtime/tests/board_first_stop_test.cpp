// A step asked for as the whole board's simulation first stops, on a core the system control
// processor still holds in reset (one kernel per test process).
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

// A debugger on the core: it hears the core's mode changes and ends the run at the stop that
// follows a run.
struct CoreDebugger : vrtapi::HUVECallbackObj {
    vrtapi::HUVE* core = nullptr;
    std::vector<std::string> modes;
    uint64_t countAtStep = 0, countAtStop = 0;

    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char*, const char*) override { return 0; }
    void appliInput(uint32_t, uint32_t, uint32_t*, char*) override {}
    void appliOutput(uint32_t, uint32_t, uint32_t*, const char*) override {}
    uint32_t appliClose(uint32_t) override { return 0; }
    void doString(const char*) override {}
    void modeChange(uint32_t mode, uint32_t bpt) override {
        modes.push_back(std::to_string(mode) + "," + std::to_string(bpt));
        if (mode == vrtapi::HUVE_EXECMODE_Stop && modes.size() > 1 && modes[modes.size() - 2] == "1,0") {
            core->HUVEGetInstructionCount(&countAtStop);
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
        debugger.core = targetNamed(SimulationEngine::get(), "css.cluster0.cpu0");
        if (!debugger.core)
            return;
        std::vector<uint8_t> enable(vrtapi::HUVE_CB_Count, 0);
        enable[vrtapi::HUVE_CB_ModeChange] = 1;
        debugger.core->HUVEXfaceAddCallback(&debugger, enable.data());
        debugger.core->HUVEGetInstructionCount(&debugger.countAtStep);
        stepStatus = debugger.core->HUVEExecSingleStep(1, 1, 0); // as a GDB stub asks
    }
};

} // namespace

// The first stop is told after the step was asked for: it is not the step's. The run the step
// asked for begins, the system control processor releases the core, and the core stops after
// one instruction, told as a stop after the run.
TEST(EngineFirstStop, AStepAskedAsTheSimulationFirstStopsEndsAfterOneInstruction) {
    for (const char* library : {"/bin/libqevvkmodel.so", "/bin/libnovesk.so"})
        ASSERT_NE(dlopen((vp_testing::buildDir() + library).c_str(), RTLD_NOW | RTLD_LOCAL), nullptr) << library;
    StepAtFirstStop asker;
    vdl::vdl_simcontroller_instance()->add_callback(&asker); // ahead of the engine's own
    auto* top = engine_test::bringUp();
    SimulationEngine* e = SimulationEngine::get();
    e->setParameterOfType("TelnetTerminal", "mode", "none");
    e->setParameterOfType("", "disable_visualisation", "true");
    ASSERT_TRUE(e->setParameter("Quorvel_Top.css.scp.ROMloader.fname", vp_testing::buildDir() + "/bin/scp_boot.bin.gz"));
    ASSERT_TRUE(e->setParameter("Quorvel_Top.css.hln310.mesh_config_file",
                                vp_testing::buildDir() + "/bin/hln310_quorvel_tolvay_topology.yml"));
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
