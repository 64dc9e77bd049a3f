// DMA through the PCIe add-on's system MMU, end to end: a stand-in core runs a program that
// enables the SMMU over tables a python3 builder wrote (loaded through the core's debug memory
// write, the path --data takes) and starts the test engine's pair 0; the engine sits on the
// wrapper's pvbus_s[0] with the PCIe stream packing, RAM behind both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "gen/component_factory.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_slave.h"
#include "smmuv3_for_pcie.h"
#include "smmuv3testengine/test_engine.h"
#include "vp_testing/fresh_kernel.h"

// The test binary links SystemC but runs no SystemC main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

constexpr uint64_t kRam = 0x400000, kSmmu = 0x2B400000, kEngine = 0x2C000000, kTables = 0x200000;
constexpr uint64_t kResult = 0x8000;
constexpr uint32_t kStream = 3;
constexpr uint64_t kSrcVa = 0x40200000, kDstVa = 0x40201000, kMsiVa = 0x40202000, kHoleVa = 0x40205000;
constexpr uint64_t kSrcPa = 0x300000, kDstPa = 0x310000, kMsiPa = 0x320000;

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

std::string hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

struct Job {
    const char* what;
    bool enable;
    uint32_t gbpa;
    uint64_t begin, end, dest, msi;
    uint32_t cmd;  // as the program reads it back
    uint64_t udata2;
    uint64_t copied_to;  // physical page that must hold the source bytes, 0 for none
    uint64_t msi_word;   // physical address of the MSI word, 0 for none
};

// The program: SMMU on (when asked) and pair 0 started; cmd and udata[2] land at kResult.
std::string program(const Job& j) {
    std::ostringstream s;
    s << "    LA r1, " << hex(kSmmu) << "\n    LA r4, " << hex(kEngine) << "\n";
    if (j.enable)
        s << "    LA r2, " << hex(kTables) << "\n    STW r2, [r1, 0x80]\n    LI r2, 0\n    STW r2, [r1, 0x84]\n"
          << "    LI r2, 4\n    STW r2, [r1, 0x88]\n    LI r2, 0xD40\n    STW r2, [r1, 0x28]\n"
          << "    LI r2, 1\n    STW r2, [r1, 0x20]\n"
          << "ack:\n    LDW r3, [r1, 0x24]\n    ANDI r3, r3, 1\n    CMPI r3, 1\n    BNE ack\n";
    s << "    LA r5, " << hex(kEngine + 0x10000) << "\n"
      << "    LI r2, " << kStream << "\n    STW r2, [r5, 0x08]\n    LI r2, -1\n    STW r2, [r5, 0x0C]\n"
      << "    LA r2, " << hex(j.begin) << "\n    STD r2, [r4, 0x28]\n"
      << "    LA r2, " << hex(j.end) << "\n    STD r2, [r4, 0x30]\n"
      << "    LI r2, 1\n    STD r2, [r4, 0x38]\n"
      << "    LA r2, " << hex(j.dest) << "\n    STD r2, [r4, 0x40]\n"
      << "    LA r2, " << hex(j.msi) << "\n    STD r2, [r4, 0x10]\n"
      << "    LA r2, 0x600DF00D\n    STW r2, [r4, 0x18]\n"
      << "    LA r2, 0x82FF82FF\n    STW r2, [r4, 0x20]\n"
      << "    LI r2, 2\n    STW r2, [r4, 0x00]\n"
      << "wait:\n    LDW r3, [r4, 0x00]\n    CMPI r3, 2\n    BEQ wait\n"
      << "    LA r6, " << hex(kResult) << "\n    STW r3, [r6, 0]\n    LDD r3, [r4, 0x50]\n    STD r3, [r6, 8]\n"
      << "    HALT\n";
    return s.str();
}

mfw::Port& port(mfw::ComponentBase* c, const char* name) {
    mfw::Port* p = c->lookupPort(name);
    if (!p) throw std::runtime_error(c->getName() + " has no port " + name);
    return *p;
}

bool halted(void* core) { return vp_outside::readRegister(static_cast<mfw::ComponentBase*>(core), "HALTED") != 0; }

class SMMUv3Dma : public ::testing::TestWithParam<Job> {};

TEST_P(SMMUv3Dma, TheEngineCopiesThroughTheSMMU) {
    const Job& j = GetParam();
    vp_testing::FreshKernel kernel;
    vp_outside::TestSimulation sim;
    ASSERT_TRUE(vp_outside::preloadStandins());
    // Files of their own: the cases run side by side under CTest.
    const std::string dir = ::testing::TempDir();
    const std::string stem = dir + "/smmuv3_dma_" + std::to_string(getpid()) + "_";

    std::unique_ptr<mfw::ComponentBase> core(vp_outside::createTestCore("top:cpu", sim.context()));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top:ram", sim.context(), kRam, 3));
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    std::unique_ptr<pv::BusDecoder> cpuBus(new pv::BusDecoder("top:cpu_bus", sim.context()));
    std::unique_ptr<pv::BusDecoder> memBus(new pv::BusDecoder("top:mem_bus", sim.context()));
    mfw::Params wp;
    wp["mmu.reset_value_of_SMMU_GBPA"] = std::to_string(j.gbpa);
    mfw::ComponentFactory* wf = new_SMMUv3_FOR_PCIE_ComponentFactoryClass();
    std::unique_ptr<mfw::ComponentBase> smmu(wf->instantiate("top:pci_smmuv3", sim.context(), wp));
    wf->release();
    mfw::Params ep;
    ep["output_attribute_transform"] = "pcie";
    mfw::ComponentFactory* ef = new_SMMUv3TestEngineFactory();
    ASSERT_NE(ef, nullptr);
    std::unique_ptr<mfw::ComponentBase> engine(ef->instantiate("top:engine", sim.context(), ep));
    ef->release();
    ASSERT_TRUE(smmu && engine);

    core->findPort("pvbus_m").connectTo(cpuBus->pvbus_s);
    cpuBus->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
    cpuBus->mapRange(kSmmu, kSmmu + 0xFFFFF, 0, 0xFFFFF)->connectTo(port(smmu.get(), "pvbus_control_s"));
    cpuBus->mapRange(kEngine, kEngine + 0xFFFFF, 0, 0xFFFFF)->connectTo(port(engine.get(), "pvbus_control_s"));
    port(engine.get(), "pvbus_m[0]").connectTo(port(smmu.get(), "pvbus_s[0]"));
    port(smmu.get(), "pvbus_m[0]").connectTo(memBus->pvbus_s);
    memBus->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
    std::vector<std::string> messages;
    mfw::MFWControlProtocol control[2];
    mfw::ComponentBase* controlled[2] = {smmu.get(), engine.get()};
    for (int i = 0; i < 2; ++i) {
        control[i].message.bindFunction([&](const std::string& t, int) { messages.push_back(t); });
        control[i].connectTo(controlled[i]->findPort("$control"));
        control[i].configure({});
        control[i].init();
        control[i].reset(0);
    }

    // The builder's image goes in through the core's debug memory write.
    const std::string maps = " --map " + hex(kSrcVa) + "=" + hex(kSrcPa) + " --map " + hex(kDstVa) + "=" +
                             hex(kDstPa) + " --map " + hex(kMsiVa) + "=" + hex(kMsiPa);
    const std::string pair = run("python3 " VP_SMMU_TABLES " --base " + hex(kTables) + " --stream " +
                                 std::to_string(kStream) + maps + " --out " + stem + "tables.bin");
    const size_t at = pair.find('@');
    ASSERT_NE(at, std::string::npos) << pair;
    EXPECT_EQ(std::stoull(pair.substr(at + 1), nullptr, 16), kTables);
    std::ifstream f(pair.substr(0, at), std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 0x1000u);
    vp_outside::writeMemory(core.get(), kTables, image);
    std::vector<uint8_t> source(0x1000);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + 5);
    vp_outside::writeMemory(core.get(), kSrcPa, source);

    vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(program(j), stem + "dma.elf", 0x1000));
    ASSERT_TRUE(sim.runUntil(&halted, core.get(), 0.0001, 0.05)) << "the program did not finish";
    const std::vector<uint8_t> result = vp_outside::readMemory(core.get(), kResult, 16);
    uint32_t cmd = 0;
    uint64_t udata2 = 0;
    std::memcpy(&cmd, result.data(), 4);
    std::memcpy(&udata2, result.data() + 8, 8);
    EXPECT_EQ(cmd, j.cmd) << j.what;
    EXPECT_EQ(udata2, j.udata2) << j.what;
    if (j.copied_to) {
        EXPECT_EQ(vp_outside::readMemory(core.get(), j.copied_to, 0x1000), source) << j.what;
    }
    if (j.msi_word) {
        const std::vector<uint8_t> w = vp_outside::readMemory(core.get(), j.msi_word, 4);
        EXPECT_EQ(w, (std::vector<uint8_t>{0x0D, 0xF0, 0x0D, 0x60})) << j.what;
    }
    for (auto& c : control) c.disconnectAll();
    std::remove((stem + "tables.bin").c_str());
    std::remove((stem + "dma.elf").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, SMMUv3Dma,
    ::testing::Values(
        Job{"stage 1", true, 0, kSrcVa, kSrcVa + 0xFFF, kDstVa, kMsiVa + 0x40, 1, 0, kDstPa, kMsiPa + 0x40},
        Job{"unmapped source page", true, 0, kHoleVa, kHoleVa + 0xFFF, kDstVa, 0, 0xFFFFFFFFu, kHoleVa, 0, 0},
        Job{"global bypass", false, 0, kSrcPa, kSrcPa + 0xFFF, 0x330000, 0x331000, 1, 0, 0x330000, 0x331000},
        Job{"global abort", false, 1u << 20, kSrcPa, kSrcPa + 0xFFF, 0x330000, 0, 0xFFFFFFFFu, kSrcPa, 0, 0}),
    [](const ::testing::TestParamInfo<Job>& i) {
        std::string n = i.param.what;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

} // namespace
