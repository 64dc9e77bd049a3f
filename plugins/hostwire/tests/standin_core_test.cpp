// hostwire on a real stand-in core: the core's SMH instruction, its pre-call event, its action
// register and its named memory spaces, and the core's own answers where the plugin declines.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "hostwire.h"
#include "mfw/component.h"
#include "mfw/component_registry.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/simulation_context.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

// A core on 64 KiB of RAM whose window [0x8000, 0x8100) answers secure accesses only, with
// hostwire registered over it.
struct CoreRun {
    vp_testing::FreshKernel kernel;
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core;
    std::unique_ptr<pv::BusSlave> ram;
    std::map<std::string, vrtapi::CAInterface*> cores;
    std::unique_ptr<MFWTraceManager> trace;
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    RZO::v0::PluginInstance* plugin = nullptr;
    int nonSecureRefused = 0;

    explicit CoreRun(const mfw::Params& params = {}) {
        EXPECT_TRUE(vp_outside::preloadStandins());
        core.reset(vp_outside::createTestCore("top.cpu", sim.context(), params));
        ram.reset(pv::BusSlave::create("top.ram", sim.context(), 0x10000, 3));
        ram->setAccess(0, 0x8000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        ram->setAccess(0x8000, 0x8100, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        ram->setAccess(0x8100, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        auto secureOnly = [this](pv::ReadTransaction tx) {
            const pv::TransactionAttributes* a = tx.getAttributes();
            if (a && a->isNonSecure()) {
                ++nonSecureRefused;
                return pv::Tx_Result::ABORT;
            }
            tx.setData64(0x5ec5ec5ec5ec5ec5ull);
            return pv::Tx_Result::OK;
        };
        ram->device->read.bindFunction(secureOnly);
        ram->device->debugRead.bindFunction(secureOnly);
        ram->device->write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result::ABORT; });
        core->findPort("pvbus_m").connectTo(ram->pvbus_s);
        dynamic_cast<mfw::Component*>(core.get())->populateHUVEMap(cores, "");
        trace.reset(new MFWTraceManager(cores));
        rzo.registerInterface("SystemTraceInterface1", 0, trace.get());
        vrtapi::CAInterface* global = sim.context()->getGlobalInterface();
        static_cast<mfw::ComponentRegistry*>(global->ObtainInterface("mfw.ComponentRegistry", 0, nullptr))
            ->registerComponent("rzoRegistry", &rzo);
        const std::string lib = vp_testing::buildDir() + "/bin/test_interceptors/fake_interceptor.so";
        vrtapi::HUVEParameterValue_t value(0, vrtapi::HUVE_PARAM_STRING, 0, lib.c_str());
        plugin = static_cast<RZO::v0::PluginInstance*>(hostwire::pluginFactory().instantiate("DEBUG.hostwire", 1, &value));
        testing::internal::CaptureStdout();
        EXPECT_EQ(plugin->RegisterSimulation(global), vrtapi::HUVE_STATUS_OK);
        testing::internal::GetCapturedStdout();
    }
    ~CoreRun() { plugin->release(); }

    // Runs the program to its HALT; its standard output.
    std::string run(const std::string& source) {
        vp_testing::TempDir dir;
        vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(source, dir.file("p.elf"), 0x100));
        testing::internal::CaptureStdout();
        const bool halted = sim.runUntil(
            [](void* u) { return vp_outside::readRegister(static_cast<mfw::ComponentBase*>(u), "HALTED") == 1; },
            core.get(), 0.0001, 0.01);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(halted) << out;
        return out;
    }
    uint64_t reg(const char* name) { return vp_outside::readRegister(core.get(), name); }
};

} // namespace

// The 64-bit core's calls are non-secure ("Guest"): a channel cannot read the secure window,
// while the program itself (secure) can.
TEST(HostwireStandinCore, ANonSecureCallCannotReachASecureWindow) {
    CoreRun r;
    r.run("LI r0, 1\nLA r1, open\nSMH\nMOV r6, r0\n"
          "LA r3, wsecure\nSTD r6, [r3]\nLA r3, wplain\nSTD r6, [r3]\n"
          "LI r0, 5\nLA r1, wsecure\nSMH\nMOV r7, r0\n"
          "LI r0, 5\nLA r1, wplain\nSMH\nMOV r8, r0\n"
          "LA r3, 0x8000\nLDD r9, [r3]\nHALT\n"
          "name: .ascii \":plugin:\\0\"\n.align 8\n"
          "open: .dword name, 0, 8\n"
          "wsecure: .dword 0, 0x8000, 16\n"
          "wplain: .dword 0, name, 8\n");
    EXPECT_LT(r.reg("R6"), 1024u) << "a handle";
    EXPECT_EQ(r.reg("R7"), ~uint64_t(0)) << "the secure window refused the channel's read";
    EXPECT_EQ(r.reg("R8"), 8u) << "ordinary memory reaches the channel";
    EXPECT_EQ(r.reg("R9"), 0x5ec5ec5ec5ec5ec5ull) << "the program's own secure load";
    EXPECT_GT(r.nonSecureRefused, 0);
    {
        // The program left its channel open: the process-wide manager still maps its handle.
        static_assert(std::has_virtual_destructor<hostwire::Hostwire::ScChannelInterfaceManager>::value, "");
        hostwire::Hostwire::ScChannelInterfaceManager& m = hostwire::Hostwire::channelInterfaceManager();
        std::lock_guard<std::mutex> lock(m.mutex);
        EXPECT_EQ(1u, m.channels.count(r.reg("R6")));
    }
    // The debug view itself: the same window through each named space.
    vrtapi::HUVE* debug = vp_outside::debugInterfaceOf(r.core.get());
    const struct {
        uint32_t space;
        const char* name;
        bool reaches;
    } spaces[] = {{1, "Guest", false}, {2, "NS Hyp", false}, {3, "Secure", true}, {4, "Normal", false}};
    for (const auto& s : spaces) {
        vrtapi::HUVEOverlayAddr_t a;
        a.location.spaceId = s.space;
        a.location.addr = 0x8000;
        uint32_t word = 0, n = 0;
        const bool ok = debug->HUVEMemRead(a, 1, 4, reinterpret_cast<uint8_t*>(&word), &n, 0) == vrtapi::HUVE_STATUS_OK;
        EXPECT_EQ(ok, s.reaches) << s.name;
        if (ok) {
            EXPECT_EQ(word, 0xc5ec5ec5u) << s.name;
        }
    }
}

// A 32-bit core: its calls take their words at 4 bytes and their memory from "Secure" or
// "Normal" as its security state says.
TEST(HostwireStandinCore, ThirtyTwoBitCallsFollowTheSecurityState) {
    CoreRun r(mfw::Params{{"register-view", "32"}});
    const std::string program = "LI r0, 1\nLA r1, open\nSMH\nMOV r6, r0\n"
                                "LA r3, wsecure\nSTW r6, [r3]\n"
                                "LI r0, 5\nLA r1, wsecure\nSMH\nMOV r7, r0\nHALT\n"
                                "name: .ascii \":plugin:\\0\"\n.align 8\n"
                                "open: .word name, 0, 8\n"
                                "wsecure: .word 0, 0x8000, 16\n";
    const struct {
        uint64_t ns;
        uint64_t result;
    } rows[] = {{0, 16}, {1, ~uint64_t(0)}};
    for (const auto& row : rows) {
        vp_outside::writeRegister(r.core.get(), "NS", row.ns);
        r.run(program);
        EXPECT_LT(r.reg("R6"), 1024u) << "NS " << row.ns;
        EXPECT_EQ(r.reg("R7"), row.result) << "NS " << row.ns;
    }
}

// What the plugin declines the core answers itself: output, and −1 for everything else.
TEST(HostwireStandinCore, TheCoresOwnSemihosting) {
    CoreRun r;
    const std::string out = r.run("LI r0, 4\nLA r1, text\nSMH\n"
                                  "LI r0, 3\nLA r1, text\nSMH\n"
                                  "LI r0, 1\nLA r1, open\nSMH\nMOV r6, r0\n"
                                  "LI r0, 0x20\nSMH\nMOV r7, r0\n"
                                  "LI r0, 0x0C\nLA r1, open\nSMH\nMOV r8, r0\nHALT\n"
                                  "text: .ascii \"ok\\x1b[2J\\xff\\n\\0\"\n"
                                  "name: .ascii \"plain.txt\\0\"\n.align 8\n"
                                  "open: .dword name, 0, 9\n");
    EXPECT_EQ(out, "ok\\x1b[2J\\xff\no");
    EXPECT_EQ(r.reg("R6"), ~uint64_t(0));
    EXPECT_EQ(r.reg("R7"), ~uint64_t(0));
    EXPECT_EQ(r.reg("R8"), ~uint64_t(0));
    EXPECT_EQ(r.reg("semihostAction"), 1u);
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
