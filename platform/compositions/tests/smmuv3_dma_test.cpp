// DMA through the PCIe add-on's system MMU, end to end: a stand-in core runs a program that
// enables the SMMU over tables a python3 builder wrote (loaded through the core's debug memory
// write, the path --data takes) and starts the test engine's pair 0; the engine sits on the
// wrapper's pvbus_s[0] with the PCIe stream packing, RAM behind both. Between two copies the
// program can rewrite a descriptor and queue commands for the SMMU.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "gen/component_factory.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_slave.h"
#include "smmuv3_for_pcie.h"
#include "smmuv3testengine/test_engine.h"
#include "smmuv3wrx/smmuv3wrx.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/trace_listener.h"

// The test binary links SystemC but runs no SystemC main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

constexpr uint64_t kRam = 0x400000, kSmmu = 0x2B400000, kEngine = 0x2C000000, kTables = 0x200000;
constexpr uint64_t kResult = 0x8000, kCmdq = 0x280000;
constexpr uint32_t kStream = 3;
constexpr uint64_t kSrcVa = 0x40200000, kDstVa = 0x40201000, kMsiVa = 0x40202000, kHoleVa = 0x40205000;
constexpr uint64_t kSrcPa = 0x300000, kDstPa = 0x310000, kMsiPa = 0x320000, kNewPa = 0x340000;

std::string shell(const std::string& command) {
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
    const char* tables = "";  // table builder options
    uint64_t zeroed = 0;      // physical page that must hold zeros, 0 for none
};

// Stream table, SMMU_CR1 and, with `cr0` 9, the queue of 16 commands at kCmdq with empty
// pointers; waits for SMMU_CR0ACK to show every bit of `cr0`.
void enable(std::ostringstream& s, uint32_t cr0) {
    s << "    LA r2, " << hex(kTables) << "\n    STW r2, [r1, 0x80]\n    LI r2, 0\n    STW r2, [r1, 0x84]\n"
      << "    LI r2, 4\n    STW r2, [r1, 0x88]\n    LI r2, 0xD40\n    STW r2, [r1, 0x28]\n";
    if (cr0 & 8)
        s << "    LA r2, " << hex(kCmdq | 4) << "\n    STW r2, [r1, 0x90]\n    LI r2, 0\n    STW r2, [r1, 0x94]\n"
          << "    STW r2, [r1, 0x98]\n    STW r2, [r1, 0x9C]\n";
    s << "    LI r2, " << cr0 << "\n    STW r2, [r1, 0x20]\n"
      << "ack:\n    LDW r3, [r1, 0x24]\n    ANDI r3, r3, " << cr0 << "\n    CMPI r3, " << cr0 << "\n    BNE ack\n";
}

// Pair 0 copies [begin, end] to dest (MSI to msi when not 0) and the program waits for its cmd,
// which lands at kResult + at; `label` keeps the wait loops of several copies apart.
void copy(std::ostringstream& s, const std::string& label, uint64_t begin, uint64_t end, uint64_t dest, uint64_t msi,
          unsigned at) {
    s << "    LA r5, " << hex(kEngine + 0x10000) << "\n"
      << "    LI r2, " << kStream << "\n    STW r2, [r5, 0x08]\n    LI r2, -1\n    STW r2, [r5, 0x0C]\n"
      << "    LA r2, " << hex(begin) << "\n    STD r2, [r4, 0x28]\n"
      << "    LA r2, " << hex(end) << "\n    STD r2, [r4, 0x30]\n"
      << "    LI r2, 1\n    STD r2, [r4, 0x38]\n"
      << "    LA r2, " << hex(dest) << "\n    STD r2, [r4, 0x40]\n"
      << "    LA r2, " << hex(msi) << "\n    STD r2, [r4, 0x10]\n"
      << "    LA r2, 0x600DF00D\n    STW r2, [r4, 0x18]\n"
      << "    LA r2, 0x82FF82FF\n    STW r2, [r4, 0x20]\n"
      << "    LI r2, 2\n    STW r2, [r4, 0x00]\n"
      << label << ":\n    LDW r3, [r4, 0x00]\n    CMPI r3, 2\n    BEQ " << label << "\n"
      << "    LA r6, " << hex(kResult) << "\n    STW r3, [r6, " << at << "]\n";
}

// The program: SMMU on (when asked) and pair 0 started; cmd and udata[2] land at kResult.
std::string program(const Job& j) {
    std::ostringstream s;
    s << "    LA r1, " << hex(kSmmu) << "\n    LA r4, " << hex(kEngine) << "\n";
    if (j.enable)
        enable(s, 1);
    copy(s, "wait", j.begin, j.end, j.dest, j.msi, 0);
    s << "    LDD r3, [r4, 0x50]\n    STD r3, [r6, 8]\n    HALT\n";
    return s.str();
}

mfw::Port& port(mfw::ComponentBase* c, const char* name) {
    mfw::Port* p = c->lookupPort(name);
    if (!p) throw std::runtime_error(c->getName() + " has no port " + name);
    return *p;
}

bool halted(void* core) { return vp_outside::readRegister(static_cast<mfw::ComponentBase*>(core), "HALTED") != 0; }

// The core, the wrapper and the engine on one bus, RAM behind the SMMU, the builder's tables
// loaded; `run` assembles a program and runs it until it halts.
struct Board {
    vp_testing::FreshKernel kernel;
    vp_outside::TestSimulation sim;
    vp_testing::TempDir files;
    std::string stem;
    std::unique_ptr<mfw::ComponentBase> core, smmu, engine;
    std::unique_ptr<pv::BusSlave> ram;
    std::unique_ptr<pv::BusDecoder> cpuBus, memBus;
    mfw::MFWControlProtocol control[2];
    std::vector<std::string> messages;
    std::vector<uint8_t> source;
    // Where each mapping's leaf descriptor sits and what the builder wrote there.
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> leaves;

    // `tables` adds options of the table builder (--record, --stall).
    void build(uint32_t gbpa, const std::string& tables = "") {
        ASSERT_TRUE(vp_outside::preloadStandins());
        // Files of their own: the cases run side by side under CTest.
        stem = files.path() + "/";
        core.reset(vp_outside::createTestCore("top:cpu", sim.context()));
        ram.reset(pv::BusSlave::create("top:ram", sim.context(), kRam, 3));
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        cpuBus.reset(new pv::BusDecoder("top:cpu_bus", sim.context()));
        memBus.reset(new pv::BusDecoder("top:mem_bus", sim.context()));
        mfw::Params wp;
        wp["mmu.reset_value_of_SMMU_GBPA"] = std::to_string(gbpa);
        mfw::ComponentFactory* wf = new_SMMUv3_FOR_PCIE_ComponentFactoryClass();
        smmu.reset(wf->instantiate("top:pci_smmuv3", sim.context(), wp));
        wf->release();
        mfw::Params ep;
        ep["output_attribute_transform"] = "pcie";
        mfw::ComponentFactory* ef = makeSMMUv3TestEngineFactory();
        ASSERT_NE(ef, nullptr);
        engine.reset(ef->instantiate("top:engine", sim.context(), ep));
        ef->release();
        ASSERT_TRUE(smmu && engine);

        core->findPort("pvbus_m").connectTo(cpuBus->pvbus_s);
        cpuBus->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        cpuBus->mapRange(kSmmu, kSmmu + 0xFFFFF, 0, 0xFFFFF)->connectTo(port(smmu.get(), "pvbus_control_s"));
        cpuBus->mapRange(kEngine, kEngine + 0xFFFFF, 0, 0xFFFFF)->connectTo(port(engine.get(), "pvbus_control_s"));
        port(engine.get(), "pvbus_m[0]").connectTo(port(smmu.get(), "pvbus_s[0]"));
        port(smmu.get(), "pvbus_m[0]").connectTo(memBus->pvbus_s);
        memBus->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        mfw::ComponentBase* controlled[2] = {smmu.get(), engine.get()};
        for (int i = 0; i < 2; ++i) {
            control[i].message.bindFunction([this](const std::string& t, int) { messages.push_back(t); });
            control[i].connectTo(controlled[i]->findPort("$control"));
            control[i].configure({});
            control[i].init();
            control[i].reset(0);
        }

        // The builder's image goes in through the core's debug memory write.
        const std::string maps = " --map " + hex(kSrcVa) + "=" + hex(kSrcPa) + " --map " + hex(kDstVa) + "=" +
                                 hex(kDstPa) + " --map " + hex(kMsiVa) + "=" + hex(kMsiPa);
        const std::string out = shell("python3 " VP_SMMU_TABLES " --base " + hex(kTables) + " --stream " +
                                    std::to_string(kStream) + maps + " " + tables + " --out " + stem + "tables.bin");
        std::istringstream lines(out);
        std::string pair, word;
        std::getline(lines, pair);
        const size_t at = pair.find('@');
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(std::stoull(pair.substr(at + 1), nullptr, 16), kTables);
        uint64_t va = 0, where = 0, leaf = 0;
        while (lines >> word >> std::hex >> va >> where >> leaf) leaves[va] = {where, leaf};
        ASSERT_EQ(leaves.size(), 3u) << out;
        std::ifstream f(pair.substr(0, at), std::ios::binary);
        const std::vector<uint8_t> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        ASSERT_GT(image.size(), 0x1000u);
        vp_outside::writeMemory(core.get(), kTables, image);
        source.resize(0x1000);
        for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + 5);
        vp_outside::writeMemory(core.get(), kSrcPa, source);
    }
    // Runs the record decoder on `bytes` of memory at `address`, dumped to a file.
    std::string decode(uint64_t address, unsigned records) {
        const std::vector<uint8_t> d = vp_outside::readMemory(core.get(), address, 32 * records);
        const std::string file = stem + "events.bin";
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size()));
        const std::string out = shell("python3 " VP_EVENT_RECORD " " + file + " " + std::to_string(records));
        std::remove(file.c_str());
        return out;
    }
    void run(const std::string& text) {
        vp_outside::loadProgram(core.get(), vp_outside::assembleToElf(text, stem + "dma.elf", 0x1000));
        ASSERT_TRUE(sim.runUntil(&halted, core.get(), 0.0001, 0.05)) << "the program did not finish";
    }
    uint64_t result(unsigned at, unsigned size) {
        uint64_t v = 0;
        std::memcpy(&v, vp_outside::readMemory(core.get(), kResult + at, size).data(), size);
        return v;
    }
    SMMUv3WRX::SMMUv3WRX_t* mmu() {
        auto* w = static_cast<Quorvel_Top_NMS::Component__SMMUv3_FOR_PCIE*>(smmu.get());
        return dynamic_cast<SMMUv3WRX::SMMUv3WRX_t*>(w->child("mmu"));
    }
    std::string warnings() { return mmu() ? mmu()->warnings() : "(no mmu child)"; }
    ~Board() {
        for (auto& c : control) c.disconnectAll();
    }
};

class SMMUv3Dma : public ::testing::TestWithParam<Job> {};

TEST_P(SMMUv3Dma, TheEngineCopiesThroughTheSMMU) {
    const Job& j = GetParam();
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.build(j.gbpa, j.tables));
    if (j.zeroed) vp_outside::writeMemory(b.core.get(), j.zeroed, std::vector<uint8_t>(0x1000, 0xA5));
    ASSERT_NO_FATAL_FAILURE(b.run(program(j)));
    EXPECT_EQ(b.result(0, 4), j.cmd) << j.what;
    EXPECT_EQ(b.result(8, 8), j.udata2) << j.what;
    if (j.copied_to) {
        EXPECT_EQ(vp_outside::readMemory(b.core.get(), j.copied_to, 0x1000), b.source) << j.what;
    }
    if (j.zeroed) {
        EXPECT_EQ(vp_outside::readMemory(b.core.get(), j.zeroed, 0x1000), std::vector<uint8_t>(0x1000)) << j.what;
    }
    if (j.msi_word) {
        const std::vector<uint8_t> w = vp_outside::readMemory(b.core.get(), j.msi_word, 4);
        EXPECT_EQ(w, (std::vector<uint8_t>{0x0D, 0xF0, 0x0D, 0x60})) << j.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, SMMUv3Dma,
    ::testing::Values(
        Job{"stage 1", true, 0, kSrcVa, kSrcVa + 0xFFF, kDstVa, kMsiVa + 0x40, 1, 0, kDstPa, kMsiPa + 0x40},
        Job{"unmapped source page", true, 0, kHoleVa, kHoleVa + 0xFFF, kDstVa, 0, 0xFFFFFFFFu, kHoleVa, 0, 0, "--abort"},
        // Without CD.A the fault reads as zero: the copy completes with zeros.
        Job{"unmapped source page read as zero", true, 0, kHoleVa, kHoleVa + 0xFFF, kDstVa, 0, 1, 0, 0, 0, "", kDstPa},
        Job{"global bypass", false, 0, kSrcPa, kSrcPa + 0xFFF, 0x330000, 0x331000, 1, 0, 0x330000, 0x331000},
        Job{"global abort", false, 1u << 20, kSrcPa, kSrcPa + 0xFFF, 0x330000, 0, 0xFFFFFFFFu, kSrcPa, 0, 0}),
    [](const ::testing::TestParamInfo<Job>& i) {
        std::string n = i.param.what;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

} // namespace

namespace {

constexpr uint64_t kTlbiNhAsid = 0x11 | (0x42ull << 48), kSync = 0x46, kUnknown = 0x31;

struct Queued {
    const char* what;
    std::vector<uint64_t> commands;  // first words; the second words are 0
    uint32_t cons;                   // SMMU_CMDQ_CONS the program waits for, index and ERR
    bool reaches_new_page;
    const char* warning;  // expected in the SMMU's warnings, or null for no bad command
};

// After a first copy the program points the destination's leaf at kNewPa, writes the commands
// into the queue, moves PROD past them and polls CONS until it shows `cons`; a second copy follows.
std::string queueProgram(const Queued& q, uint64_t leaf_at, uint64_t new_leaf) {
    std::ostringstream s;
    s << "    LA r1, " << hex(kSmmu) << "\n    LA r4, " << hex(kEngine) << "\n";
    enable(s, 9);
    copy(s, "first", kSrcVa, kSrcVa + 0xFFF, kDstVa, 0, 0);
    s << "    LA r6, " << hex(leaf_at) << "\n    LA r2, " << hex(new_leaf) << "\n    STD r2, [r6, 0]\n"
      << "    LA r6, " << hex(kCmdq) << "\n";
    for (size_t i = 0; i < q.commands.size(); ++i)
        s << "    LA r2, " << hex(q.commands[i]) << "\n    STD r2, [r6, " << 16 * i << "]\n    LI r2, 0\n"
          << "    STD r2, [r6, " << 16 * i + 8 << "]\n";
    s << "    LI r2, " << q.commands.size() << "\n    STW r2, [r1, 0x98]\n"
      << "    LA r5, 0x7F00001F\n"
      << "cons:\n    LDW r3, [r1, 0x9C]\n    AND r3, r3, r5\n    LA r2, " << hex(q.cons) << "\n    CMP r3, r2\n"
      << "    BNE cons\n"
      << "    LA r6, " << hex(kResult) << "\n    LDW r3, [r1, 0x60]\n    STW r3, [r6, 8]\n";
    copy(s, "second", kSrcVa, kSrcVa + 0xFFF, kDstVa, 0, 4);
    s << "    HALT\n";
    return s.str();
}

class SMMUv3DmaQueue : public ::testing::TestWithParam<Queued> {};

TEST_P(SMMUv3DmaQueue, CommandsQueuedBetweenTwoCopies) {
    const Queued& q = GetParam();
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.build(0));
    ASSERT_TRUE(b.mmu() && b.mmu()->workFibers()) << "the queues run on the command fiber";
    // The SMMU's warnings as a trace plugin hears them, one event per line.
    RZO::v1::TraceSource* source =
        b.mmu()->debugObject()->componentTrace().getTraceSourceByName("ArchMsg.Warning.warning");
    ASSERT_NE(source, nullptr);
    vp_testing::TraceListener heard;
    heard.ec = source->getEventClass((1u << source->getNumFields()) - 1);
    heard.ec->RegisterCallback(&vp_testing::TraceListener::on, &heard);
    const auto leaf = b.leaves.at(kDstVa);
    const uint64_t new_leaf = (leaf.second & ~uint64_t(0xFFFFFFFFF000)) | kNewPa;
    ASSERT_NO_FATAL_FAILURE(b.run(queueProgram(q, leaf.first, new_leaf))) << b.warnings();
    EXPECT_EQ(b.result(0, 4), 1u) << "the first copy";
    EXPECT_EQ(b.result(4, 4), 1u) << "the second copy";
    const bool stopped = (q.cons >> 24) != 0;
    EXPECT_EQ(b.result(8, 4) & 1, stopped ? 1u : 0u) << "GERROR.CMDQ_ERR";
    EXPECT_EQ(vp_outside::readMemory(b.core.get(), kDstPa, 0x1000), b.source);
    const std::vector<uint8_t> fresh = vp_outside::readMemory(b.core.get(), kNewPa, 0x1000);
    if (q.reaches_new_page)
        EXPECT_EQ(fresh, b.source) << "the second copy reaches the new page";
    else
        EXPECT_EQ(fresh, std::vector<uint8_t>(0x1000)) << "the TLB still holds the old page";
    std::string w;
    for (const auto& e : heard.events) w += e[0] + "\n";
    if (q.warning)
        EXPECT_NE(w.find(q.warning), std::string::npos) << w;
    else
        EXPECT_EQ(w.find("Fetched a bad command"), std::string::npos) << w;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SMMUv3DmaQueue,
    ::testing::Values(
        Queued{"invalidate by ASID", {kTlbiNhAsid, kSync}, 2, true, nullptr},
        Queued{"sync alone", {kSync}, 1, false, nullptr},
        // The queue stops on the unknown opcode: the invalidation behind it never runs.
        Queued{"unknown opcode", {kSync, kUnknown, kTlbiNhAsid, kSync}, 1 | (1u << 24), false,
               "Fetched a bad command:-\n       [<unknown> 0x0000000000000031 0x0000000000000000]"}),
    [](const ::testing::TestParamInfo<Queued>& i) {
        std::string n = i.param.what;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

} // namespace

namespace {

constexpr uint64_t kEventq = 0x290000, kEventMsiPa = 0x350000, kSyncMsiPa = 0x350040;
constexpr uint32_t kEventMsiData = 0xE0E0E001, kSyncMsiData = 0x5C5C5C01;

struct Faulting {
    const char* what;
    const char* tables;      // builder options
    bool msi;                // SMMU_EVENTQ_IRQ_CFG0..2 set and EVENTQ_IRQEN acknowledged first
    bool sync;               // then a CMD_SYNC with an MSI (SIG_IRQ) is queued after the copy
    uint32_t eventq_prod;    // SMMU_EVENTQ_PROD once the copy has ended
    const char* decoded;     // what the decoder prints for the record at the queue base, or null
};

// The event queue (16 records at kEventq, empty pointers) on with SMMUEN; the engine copies from
// the unmapped page; PROD is stored at kResult + 8.
std::string faultProgram(const Faulting& f) {
    std::ostringstream s;
    s << "    LA r1, " << hex(kSmmu) << "\n    LA r4, " << hex(kEngine) << "\n"
      << "    LA r2, " << hex(kEventq | 4) << "\n    STW r2, [r1, 0xA0]\n    LI r2, 0\n    STW r2, [r1, 0xA4]\n"
      << "    LA r7, " << hex(kSmmu + 0x10000) << "\n    STW r2, [r7, 0xA8]\n    STW r2, [r7, 0xAC]\n";
    if (f.msi)
        s << "    LA r2, " << hex(kEventMsiPa) << "\n    STW r2, [r1, 0xB0]\n    LI r2, 0\n    STW r2, [r1, 0xB4]\n"
          << "    LA r2, " << hex(kEventMsiData) << "\n    STW r2, [r1, 0xB8]\n"
          << "    LI r2, 4\n    STW r2, [r1, 0x50]\n"
          << "irqack:\n    LDW r3, [r1, 0x54]\n    ANDI r3, r3, 4\n    CMPI r3, 4\n    BNE irqack\n";
    enable(s, f.sync ? 13 : 5);
    copy(s, "hole", kHoleVa, kHoleVa + 0xFFF, kDstVa, 0, 0);
    s << "    LDW r3, [r7, 0xA8]\n    STW r3, [r6, 8]\n";
    if (f.sync) {
        // CMD_SYNC, CS SIG_IRQ, MSIData in 63:32; MSIAddress in the second word.
        s << "    LA r6, " << hex(kCmdq) << "\n    LA r2, " << hex((uint64_t(kSyncMsiData) << 32) | 0x1046)
          << "\n    STD r2, [r6, 0]\n    LA r2, " << hex(kSyncMsiPa) << "\n    STD r2, [r6, 8]\n"
          << "    LI r2, 1\n    STW r2, [r1, 0x98]\n"
          << "sync:\n    LDW r3, [r1, 0x9C]\n    ANDI r3, r3, 0x1F\n    CMPI r3, 1\n    BNE sync\n";
    }
    s << "    HALT\n";
    return s.str();
}

uint32_t word_at(Board& b, uint64_t pa) {
    uint32_t v = 0;
    std::memcpy(&v, vp_outside::readMemory(b.core.get(), pa, 4).data(), 4);
    return v;
}

class SMMUv3DmaFault : public ::testing::TestWithParam<Faulting> {};

TEST_P(SMMUv3DmaFault, AFaultingCopyLeavesItsRecordInTheEventQueue) {
    const Faulting& f = GetParam();
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.build(0, f.tables));
    ASSERT_NO_FATAL_FAILURE(b.run(faultProgram(f))) << b.warnings();
    EXPECT_EQ(b.result(0, 4), 0xFFFFFFFFu) << "cmd";
    EXPECT_EQ(b.result(8, 4), f.eventq_prod) << "SMMU_EVENTQ_PROD";
    if (f.decoded)
        EXPECT_EQ(b.decode(kEventq, 1), f.decoded);
    else
        EXPECT_EQ(vp_outside::readMemory(b.core.get(), kEventq, 32), std::vector<uint8_t>(32));
    EXPECT_EQ(word_at(b, kEventMsiPa), f.msi && f.decoded ? kEventMsiData : 0u) << "the event queue's MSI";
    EXPECT_EQ(word_at(b, kSyncMsiPa), f.sync ? kSyncMsiData : 0u) << "the CMD_SYNC's MSI";
}

constexpr const char* kRecord = "F_TRANSLATION streamid=3 stall=0 input=0x40205000\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, SMMUv3DmaFault,
    ::testing::Values(Faulting{"recorded", "--record --abort", false, false, 1, kRecord},
                      Faulting{"not recorded", "--abort", true, false, 0, nullptr},
                      Faulting{"recorded with an MSI", "--record --abort", true, false, 1, kRecord},
                      Faulting{"recorded then a CMD_SYNC with an MSI", "--record --abort", true, true, 1, kRecord}),
    [](const ::testing::TestParamInfo<Faulting>& i) {
        std::string n = i.param.what;
        for (char& c : n)
            if (c == ' ') c = '_';
        return n;
    });

// With CD.S the copy from the unmapped page stalls. The program waits for the record, reads
// its stall tag, maps the page, queues CMD_RESUME with `action` (word 0 bits 13:12) and
// CMD_SYNC and waits for cmd.
std::string stallProgram(uint64_t leaf_at, uint64_t leaf, uint32_t action) {
    std::ostringstream s;
    s << "    LA r1, " << hex(kSmmu) << "\n    LA r4, " << hex(kEngine) << "\n"
      << "    LA r2, " << hex(kEventq | 4) << "\n    STW r2, [r1, 0xA0]\n    LI r2, 0\n    STW r2, [r1, 0xA4]\n"
      << "    LA r7, " << hex(kSmmu + 0x10000) << "\n    STW r2, [r7, 0xA8]\n    STW r2, [r7, 0xAC]\n";
    enable(s, 13);
    s << "    LA r5, " << hex(kEngine + 0x10000) << "\n"
      << "    LI r2, " << kStream << "\n    STW r2, [r5, 0x08]\n    LI r2, -1\n    STW r2, [r5, 0x0C]\n"
      << "    LA r2, " << hex(kHoleVa) << "\n    STD r2, [r4, 0x28]\n"
      << "    LA r2, " << hex(kHoleVa + 0xFFF) << "\n    STD r2, [r4, 0x30]\n"
      << "    LI r2, 1\n    STD r2, [r4, 0x38]\n"
      << "    LA r2, " << hex(kDstVa) << "\n    STD r2, [r4, 0x40]\n"
      << "    LI r2, 0\n    STD r2, [r4, 0x10]\n"
      << "    LI r2, 2\n    STW r2, [r4, 0x00]\n"
      << "record:\n    LDW r3, [r7, 0xA8]\n    ANDI r3, r3, 0x1F\n    CMPI r3, 1\n    BNE record\n"
      << "    LA r6, " << hex(kEventq) << "\n    LDW r3, [r6, 8]\n    LA r5, 0xFFFF\n    AND r3, r3, r5\n"
      << "    LA r6, " << hex(kResult) << "\n    STW r3, [r6, 12]\n"
      << "    LA r6, " << hex(leaf_at) << "\n    LA r2, " << hex(leaf) << "\n    STD r2, [r6, 0]\n"
      << "    LA r6, " << hex(kCmdq) << "\n    LA r2, " << hex((uint64_t(kStream) << 32) | (uint64_t(action) << 12) | 0x44)
      << "\n    STD r2, [r6, 0]\n    STD r3, [r6, 8]\n"
      << "    LI r2, 0x46\n    STD r2, [r6, 16]\n    LI r2, 0\n    STD r2, [r6, 24]\n"
      << "    LI r2, 2\n    STW r2, [r1, 0x98]\n"
      << "cons:\n    LDW r3, [r1, 0x9C]\n    ANDI r3, r3, 0x1F\n    CMPI r3, 2\n    BNE cons\n"
      << "done:\n    LDW r3, [r4, 0x00]\n    CMPI r3, 2\n    BEQ done\n"
      << "    LA r6, " << hex(kResult) << "\n    STW r3, [r6, 0]\n    HALT\n";
    return s.str();
}

// Retry copies the now mapped page; abort ends the copy with an error; terminating without an
// abort completes the copy without the page's data.
TEST(SMMUv3DmaStall, AStalledCopyEndsAsCmdResumeSays) {
    struct row_t {
        const char* what;
        uint32_t action;
        uint32_t cmd;
        bool copied;
    } rows[] = {{"retry", 1, 1, true}, {"abort", 2, 0xFFFFFFFFu, false}, {"terminate silently", 0, 1, false}};
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        Board b;
        ASSERT_NO_FATAL_FAILURE(b.build(0, "--record --stall"));
        ASSERT_TRUE(b.mmu() && b.mmu()->workFibers());
        const auto src = b.leaves.at(kSrcVa);
        // The hole shares the source's last-level table, five entries on.
        ASSERT_NO_FATAL_FAILURE(b.run(stallProgram(src.first + 8 * ((kHoleVa - kSrcVa) >> 12), src.second, row.action)))
            << b.warnings();
        EXPECT_EQ(b.decode(kEventq, 1), "F_TRANSLATION streamid=3 stall=1 stag=0xe483 input=0x40205000\n");
        EXPECT_EQ(b.result(12, 4), 0xE483u) << "the program read the tag of a fresh provider";
        EXPECT_EQ(b.result(0, 4), row.cmd);
        const std::vector<uint8_t> dst = vp_outside::readMemory(b.core.get(), kDstPa, 0x1000);
        if (row.copied)
            EXPECT_EQ(dst, b.source);
        else
            EXPECT_NE(dst, b.source);
    }
}

// STALL_MAX is 1: of two pairs copying from the unmapped page one stalls with the tag and a
// record, the other waits untagged and unrecorded. The program reads the tag, maps the page and
// resumes the tagged copy with a retry; the freed tag wakes the other, and both copy the page.
std::string stallMaxProgram(uint64_t leaf_at, uint64_t leaf) {
    std::ostringstream s;
    s << "    LA r1, " << hex(kSmmu) << "\n"
      << "    LA r2, " << hex(kEventq | 4) << "\n    STW r2, [r1, 0xA0]\n    LI r2, 0\n    STW r2, [r1, 0xA4]\n"
      << "    LA r7, " << hex(kSmmu + 0x10000) << "\n    STW r2, [r7, 0xA8]\n    STW r2, [r7, 0xAC]\n";
    enable(s, 13);
    const uint64_t dest[2] = {kDstVa, kMsiVa};
    for (unsigned pair = 0; pair < 2; ++pair)
        s << "    LA r4, " << hex(kEngine + 0x80 * pair) << "\n    LA r5, " << hex(kEngine + 0x10000 + 0x80 * pair)
          << "\n    LI r2, " << kStream << "\n    STW r2, [r5, 0x08]\n    LI r2, -1\n    STW r2, [r5, 0x0C]\n"
          << "    LA r2, " << hex(kHoleVa) << "\n    STD r2, [r4, 0x28]\n"
          << "    LA r2, " << hex(kHoleVa + 0xFFF) << "\n    STD r2, [r4, 0x30]\n"
          << "    LI r2, 1\n    STD r2, [r4, 0x38]\n"
          << "    LA r2, " << hex(dest[pair]) << "\n    STD r2, [r4, 0x40]\n"
          << "    LI r2, 0\n    STD r2, [r4, 0x10]\n"
          << "    LI r2, 2\n    STW r2, [r4, 0x00]\n";
    s << "record:\n    LDW r3, [r7, 0xA8]\n    ANDI r3, r3, 0x1F\n    CMPI r3, 1\n    BNE record\n"
      << "    LA r6, " << hex(kEventq) << "\n    LDW r3, [r6, 8]\n    LA r5, 0xFFFF\n    AND r3, r3, r5\n"
      << "    LA r6, " << hex(kResult) << "\n    STW r3, [r6, 12]\n"
      << "    LA r6, " << hex(leaf_at) << "\n    LA r2, " << hex(leaf) << "\n    STD r2, [r6, 0]\n"
      << "    LA r6, " << hex(kCmdq) << "\n    LA r2, " << hex((uint64_t(kStream) << 32) | (1u << 12) | 0x44)
      << "\n    STD r2, [r6, 0]\n    STD r3, [r6, 8]\n"
      << "    LI r2, 0x46\n    STD r2, [r6, 16]\n    LI r2, 0\n    STD r2, [r6, 24]\n"
      << "    LI r2, 2\n    STW r2, [r1, 0x98]\n"
      << "cons:\n    LDW r3, [r1, 0x9C]\n    ANDI r3, r3, 0x1F\n    CMPI r3, 2\n    BNE cons\n"
      << "    LA r6, " << hex(kResult) << "\n";
    for (unsigned pair = 0; pair < 2; ++pair)
        s << "    LA r4, " << hex(kEngine + 0x80 * pair) << "\n"
          << "done" << pair << ":\n    LDW r3, [r4, 0x00]\n    CMPI r3, 2\n    BEQ done" << pair << "\n"
          << "    STW r3, [r6, " << 4 * pair << "]\n";
    s << "    LDW r3, [r7, 0xA8]\n    STW r3, [r6, 8]\n    HALT\n";
    return s.str();
}

TEST(SMMUv3DmaStall, AResumeThatFreesTheOnlyTagWakesTheInhibitedCopy) {
    Board b;
    ASSERT_NO_FATAL_FAILURE(b.build(0, "--record --stall"));
    ASSERT_TRUE(b.mmu() && b.mmu()->workFibers());
    ASSERT_EQ((b.mmu()->uintParameter("SMMU_IDR5") >> 16) & 0xFFFF, 1u) << "STALL_MAX";
    const auto src = b.leaves.at(kSrcVa);
    ASSERT_NO_FATAL_FAILURE(b.run(stallMaxProgram(src.first + 8 * ((kHoleVa - kSrcVa) >> 12), src.second)))
        << b.warnings();
    EXPECT_EQ(b.decode(kEventq, 1), "F_TRANSLATION streamid=3 stall=1 stag=0xe483 input=0x40205000\n");
    EXPECT_EQ(vp_outside::readMemory(b.core.get(), kEventq + 32, 32), std::vector<uint8_t>(32));
    EXPECT_EQ(b.result(12, 4), 0xE483u);
    EXPECT_EQ(b.result(8, 4), 1u) << "SMMU_EVENTQ_PROD: the inhibited copy left no record";
    EXPECT_EQ(b.result(0, 4), 1u) << "the tagged copy";
    EXPECT_EQ(b.result(4, 4), 1u) << "the inhibited copy";
    EXPECT_EQ(vp_outside::readMemory(b.core.get(), kDstPa, 0x1000), b.source);
    EXPECT_EQ(vp_outside::readMemory(b.core.get(), kMsiPa, 0x1000), b.source);
}

} // namespace
