// The stand-in core with the cycles-per-instruction plugin: the core library offers the
// component "CPIPluginInterface", the plugin registers its factory there, each core takes a
// handler and its cycle count is the sum of its instructions' CPIs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cpiperclass/cpi_plugin.h"
#include "cpiperclass/data_prefetch.h"
#include "cpiperclass/inst_prefetch.h"
#include "mfw/component.h"
#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"

namespace {

// What the plugin manager hands RegisterSimulation: the simulation's component registry.
class Simulation : public vrtapi::CAInterface {
public:
    explicit Simulation(vrtapi::CAInterface* registry) : registry_(registry) {}
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return !std::strcmp(name, "mfw.ComponentRegistry") ? registry_ : nullptr;
    }

private:
    vrtapi::CAInterface* registry_;
};

TEST(CpiHandler, TheCoreCountsTheCpiOfEveryInstruction) {
    ASSERT_TRUE(vp_outside::preloadStandins());
    static volatile auto keep = &CPIPerClassPlugin::Parameters; // links the plugin's registration
    (void)keep;
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu", sim.context()));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram", sim.context(), 0x100000, 3));
    ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    core->findPort("pvbus_m").connectTo(ram->pvbus_s);

    vp_testing::TempDir dir;
    dir.write("cpi.txt", "DefineClass Loads Mask=0xFC Value=0x10 ISet=V64\nDefineCpi Loads ISet=V64 Cpi=3\n"
                         "MapCpu top* ToCpuType=QEV_Trevik-M7\n");
    vrtapi::HUVEParameterValue_t file(0, vrtapi::HUVE_PARAM_STRING, 0, dir.file("cpi.txt").c_str());
    auto* factory = static_cast<RZO::v1::PluginFactory*>(
        mfw::builtinPluginTable().at("CPIPerClass")()->ObtainInterface("PluginFactory0", 1, nullptr));
    testing::internal::CaptureStdout();
    auto* plugin = static_cast<RZO::v0::PluginInstance*>(
        factory->instantiate("cpi", 1, &file)->ObtainInterface("PluginInstance0", 0, nullptr));
    Simulation simulation(sim.context()->getGlobalInterface()->ObtainInterface("mfw.ComponentRegistry", 0, nullptr));
    ASSERT_EQ(plugin->RegisterSimulation(&simulation), vrtapi::HUVE_STATUS_OK);

    std::string program;
    for (int i = 0; i < 10; ++i) program += "LDW r1, [r0, 0x2000]\nADD r2, r2, r1\n";
    program += "HALT\n";
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(program, dir.file("p.elf"), 0x100));
    sim.run(0.001);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CPIPerClassPlugin: Requested Core Perfomance Profile for Instance:\"top.cpu\" of "
                       "Type:\"QEV_Trevik-M7\"\n"),
              std::string::npos)
        << out;
    const uint64_t instructions = vp_outside::instructionCount(core.get());
    EXPECT_EQ(instructions, 21u);
    uint64_t cycles = 0;
    ASSERT_EQ(vp_outside::debugInterfaceOf(core.get())->HUVEGetCycleCount(&cycles, false), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(cycles, instructions + 2 * 10); // each load costs 3
    core.reset(); // the handler goes with the core, before the plugin
    testing::internal::CaptureStdout();
    plugin->release();
    testing::internal::GetCapturedStdout();
}

RZO::v0::PluginInstance* builtin(const char* type, const char* name, std::vector<vrtapi::HUVEParameterValue_t> v) {
    auto* factory = static_cast<RZO::v1::PluginFactory*>(
        mfw::builtinPluginTable().at(type)()->ObtainInterface("PluginFactory0", 1, nullptr));
    return static_cast<RZO::v0::PluginInstance*>(factory->instantiate(name, static_cast<uint32_t>(v.size()), v.data())
                                                     ->ObtainInterface("PluginInstance0", 0, nullptr));
}

// The data prefetcher of a selected core sees its loads and stores and reports when the core goes.
TEST(CpiHandler, PrefetchersSeeTheCoresInstructionsAndAccesses) {
    ASSERT_TRUE(vp_outside::preloadStandins());
    static volatile auto keepData = &DataPrefetchFactoryPlugin::Parameters;
    static volatile auto keepInst = &InstPrefetchFactoryPlugin::Instantiate;
    (void)keepData;
    (void)keepInst;
    vp_testing::FreshKernel kernel;
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu", sim.context()));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram", sim.context(), 0x100000, 3));
    ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    core->findPort("pvbus_m").connectTo(ram->pvbus_s);
    Simulation simulation(sim.context()->getGlobalInterface()->ObtainInterface("mfw.ComponentRegistry", 0, nullptr));
    RZO::v0::PluginInstance* data =
        builtin("DataPrefetch", "top.dpf", {vrtapi::HUVEParameterValue_t(2, vrtapi::HUVE_PARAM_INT, 1, "")});
    RZO::v0::PluginInstance* inst = builtin("InstPrefetch", "top.ipf", {});
    ASSERT_EQ(data->RegisterSimulation(&simulation), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(inst->RegisterSimulation(&simulation), vrtapi::HUVE_STATUS_OK);

    std::string program;
    for (int i = 0; i < 16; ++i) {
        program += "LDW r1, [r0, " + std::to_string(0x2000 + 128 * i) + "]\n";
        for (int k = 0; k < 3; ++k) program += "LDW r2, [r0, 0x1000]\n";
    }
    program += "HALT\n";
    vp_testing::TempDir dir;
    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(program, dir.file("p.elf"), 0x100));
    sim.run(0.001);
    EXPECT_EQ(vp_outside::instructionCount(core.get()), 65u);
    testing::internal::CaptureStdout();
    core.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("top.dpf: "), std::string::npos) << out;
    EXPECT_EQ(out.find("top.dpf: 0 prefetches issued"), std::string::npos) << out;
    EXPECT_NE(out.find(" hits detected on recent prefetches\n"), std::string::npos) << out;
    data->release();
    inst->release();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
