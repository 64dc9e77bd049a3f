// A debugger's calls into real components from its own thread, through the engine's
// execution-control port: while the simulation runs and while it is stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <systemc>
#include <tlm>

#include "quorvel_top_factory.h"
#include "gen/component_shell.h"
#include "memory_test_util.h"
#include "vdl/export_layer.h"
#include "vdl/qpx_wrapper.h"
#include "vdl/simcontroller.h"
#include "vdl/simlimit.h"
#include "vdl/simulation_context.h"
#include "vdl/simulation_engine.h"
#include "vp_testing/at.h"

using memtest::Harness;
using vp_testing::At;
using vdl::SimulationEngine;
using namespace std::chrono_literals;

namespace {


bool waitFor(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

uint32_t registerNumber(vrtapi::HUVE& huve, const char* name) {
    for (uint32_t g = 0; g < 4; ++g) {
        vrtapi::HUVERegInfo_t info[64];
        uint32_t n = 0;
        if (huve.HUVERegGetMap(g, 0, 64, &n, info) != vrtapi::HUVE_STATUS_OK) continue;
        for (uint32_t i = 0; i < n; ++i)
            if (std::strcmp(info[i].name, name) == 0) return info[i].regNumber;
    }
    return 0xFFFFFFFFu;
}

// What one debugger visit saw.
struct Visit {
    vrtapi::HUVEReturn_t regStatus = 99, writeStatus = 99, readStatus = 99;
    uint8_t sysId0 = 0;
    uint8_t readBack[4] = {};
    std::thread::id ranOn;
};

} // namespace

TEST(DebugCallsFromOtherThreads, RegisterReadAndMemoryWriteWhileRunningAndStopped) {
    ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
    vdl::vdl_simcontroller* controller = vdl::vdl_simcontroller_instance();
    vdl::vdl_initialize("Quorvel_Top", controller);
    vdl::vdl_set_single_qpx();
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(10, sc_core::SC_US));
    vdl::vdl_set_min_sync_latency(1e-6);
    Quorvel_Top_NMS::registerPlatformFactories();
    auto* top = new Quorvel_Top_NMS::vdl_qpx_Quorvel_Top(sc_core::sc_module_name("Quorvel_Top"));
    SimulationEngine* e = SimulationEngine::get();
    e->enableDebug(false); // a stop waits for the debugger instead of ending the run
    mfw::SimulationContext* ctx = &e->getSimulationContext();
    Harness ram("RAMDevice", {{"size", "0x1000"}}, "board:ram", ctx);
    Harness sysCtrl("KS210_SysCtrl", {{"sysid", "0x5A"}}, "board:sysctrl", ctx);
    ram.start();
    sysCtrl.start();
    auto* ramShell = dynamic_cast<gen::ComponentShell*>(ram.component.get());
    auto* ctrlShell = dynamic_cast<gen::ComponentShell*>(sysCtrl.component.get());
    ASSERT_TRUE(ramShell && ctrlShell && ramShell->debugObject() && ctrlShell->debugObject());
    vrtapi::HUVE& ramDebug = *ramShell->debugObject();
    vrtapi::HUVE& ctrlDebug = *ctrlShell->debugObject();
    const uint32_t sysId0 = registerNumber(ctrlDebug, "SCSysID0");
    ASSERT_NE(sysId0, 0xFFFFFFFFu);

    auto visit = [&](Visit& v, uint64_t address, uint8_t value) {
        vrtapi::HUVEReg_t r;
        r.regNumber = sysId0;
        uint32_t n = 0;
        v.regStatus = ctrlDebug.HUVERegRead(1, &r, &n, 0);
        v.sysId0 = r.bytes[0];
        vrtapi::HUVEOverlayAddr_t a;
        a.location.spaceId = 0;
        a.location.addr = address;
        const uint8_t data[4] = {value, uint8_t(value + 1), uint8_t(value + 2), uint8_t(value + 3)};
        uint32_t units = 0;
        v.writeStatus = ramDebug.HUVEMemWrite(a, 4, 1, data, &units, 0);
        v.readStatus = ramDebug.HUVEMemRead(a, 4, 1, v.readBack, &units, 0);
    };

    Visit running, stopped;
    std::atomic<bool> parked{false};
    std::thread debugger;
    At starter("starter", sc_core::sc_time(5, sc_core::SC_US), [&] {
        debugger = std::thread([&] {
            visit(running, 0x100, 0x10);
            e->huveExecPortStop();
            parked = waitFor([&] { return controller->get_status() == vdl::vdl_simcontroller::STOPPED; });
            if (parked) visit(stopped, 0x200, 0x20);
            e->requestShutdown();
        });
    });
    sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_SEC));
    debugger.join();

    ASSERT_TRUE(parked);
    for (const Visit* v : {&running, &stopped}) {
        SCOPED_TRACE(v == &running ? "running" : "stopped");
        EXPECT_EQ(v->regStatus, vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(v->sysId0, 0x5A);
        EXPECT_EQ(v->writeStatus, vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(v->readStatus, vrtapi::HUVE_STATUS_OK);
    }
    EXPECT_EQ(running.readBack[0], 0x10);
    EXPECT_EQ(running.readBack[3], 0x13);
    EXPECT_EQ(stopped.readBack[0], 0x20);
    // The writes reached the memory the bus sees.
    uint32_t w = 0;
    ASSERT_TRUE(ram.bus().read32(0x100, &w));
    EXPECT_EQ(w, 0x13121110u);
    ASSERT_TRUE(ram.bus().read32(0x200, &w));
    EXPECT_EQ(w, 0x23222120u);
    ram.master.reset();
    ram.control.terminate();
    sysCtrl.control.terminate();
    delete top;
    vdl::destroy_simlimit();
    SimulationEngine::destroy();
}
