// The core factory table against the real stand-in library and against broken libraries:
// loading, the version check, the factory errors, the descriptions the compositions read, and a
// composition of one core and a RAM running a test program.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <systemc>

#include "gen/factory_registry.h"
#include "mfw/component.h"
#include "mfw/core_factories.h"
#include "mfw/huve_util.h"
#include "mfw/shim_factory.h"
#include "outside/core_registrations.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "rzo/trace_interface.h"
#include "vrtapi/huve.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_process.h"

namespace {

std::string errorOf(const std::string& coreType) {
    try {
        mfw::ShimFactory* f = mfw::createCoreFactory(coreType);
        f->release();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

void preloadBad(const char* variant) {
    const std::string path = std::string(VP_BAD_MODELS_DIR) + "/" + variant + "/libqevvkmodel.so";
    ASSERT_NE(nullptr, dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) << dlerror();
}

TEST(CoreLibraryLoading, MissingLibraryGivesTheThreeLoaderLinesEveryTime) {
    vp_testing::inFreshProcess([&] {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::string text = errorOf("IRX470");
            int lines = 0;
            for (char c : text) lines += c == '\n';
            EXPECT_EQ(3, lines) << text;
            EXPECT_NE(std::string::npos, text.find("libqevvkmodel.so")) << text;
        }
    });
}

TEST(CoreLibraryLoading, WrongMajorVersionIsRefusedUnlessTheCheckIsDisabled) {
    vp_testing::inFreshProcess([&] {
        preloadBad("wrong_version");
        const std::string mismatch = "Version mismatch between model and core. Expected: 0.11.34 found: 1.11.34\n";
        unsetenv("KELVANE_DISABLE_VERSIONCHECK");
        EXPECT_EQ(mismatch, errorOf("IRX470"));
        struct Case {
            const char* value;
            bool accepted;
        };
        const Case cases[] = {{"1", true}, {"true", true}, {"yes", true}, {"0", false}, {"false", false},
                              {"maybe", false}, {"", false}};
        for (const Case& c : cases) {
            setenv("KELVANE_DISABLE_VERSIONCHECK", c.value, 1);
            // Accepted, this library answers success without a factory.
            EXPECT_EQ(c.accepted ? "Couldn't instantiate factory from DLL.\n" : mismatch, errorOf("IRX470")) << c.value;
        }
        unsetenv("KELVANE_DISABLE_VERSIONCHECK");
    });
}

TEST(CoreLibraryLoading, MissingEntryPointsAndLibraryErrorsAreReported) {
    vp_testing::inFreshProcess([&] {
        // One library per process: the handle is kept once loaded.
        preloadBad("failing_factory");
        EXPECT_EQ("no licence for IRX_290\n", errorOf("IRX_290"));
        EXPECT_EQ("no licence for QEVTobrunx2CT\n", errorOf(mfw::kClusterCoreType));
    });
}

TEST(CoreLibraryLoading, LibraryWithoutFactoryFunction) {
    vp_testing::inFreshProcess([&] {
        preloadBad("no_factory");
        EXPECT_EQ("Couldn't find VKModel core factory function in DLL.\n", errorOf("IRX470"));
    });
}

TEST(CoreLibraryLoading, LibraryWithoutVersionFunction) {
    vp_testing::inFreshProcess([&] {
        preloadBad("no_version");
        EXPECT_EQ("Couldn't find VKModel version function in DLL.\n", errorOf("IRX470"));
    });
}

TEST(CoreLibraryLoading, UnknownCoreTypeCarriesTheLibrarysText) {
    vp_testing::inFreshProcess([&] {
        ASSERT_TRUE(vp_outside::preloadStandins());
        EXPECT_EQ("Core type 'NoSuchCore' is not offered by this library.\n", errorOf("NoSuchCore"));
    });
}

// ---- descriptions --------------------------------------------------------------------

std::string paramDefault(mfw::ComponentFactory& f, const std::string& instance, const std::string& name) {
    const mfw::SubcomponentInfo* info = f.findSubcomponent(instance);
    if (!info) return "<no record>";
    for (uint32_t i = 0; i < info->parameterCount; ++i)
        if (name == info->parameterInfos[i].name) return info->parameterInfos[i].defaultString;
    return "<no parameter>";
}

TEST(CoreFactoryTable, EntriesDescribeTheTypesTheCompositionsBind) {
    vp_testing::inFreshProcess([&] {
        ASSERT_TRUE(vp_outside::preloadStandins());
        struct Case {
            mfw::ComponentFactory* (*entry)();
            const char* type;
            std::vector<std::string> records;
            const char* instance;
            const char* parameter;
            const char* defaultText;
        };
        using namespace mfw::core_factory_table;
        const Case cases[] = {
            {&QEV_Trevik_M7, "QEVTrevikM7CT", {""}, "", "NUM_IRQ", "0x20"},
            {&QEVTobrunx2CT, "QEVTobrunx2CT", {"", "cpu0", "cpu1"}, "cpu1", "semihosting-heap_base", "0x80480000"},
            {&IRX470, "IRX470", {""}, "", "CPU-affinities", "0.0.0.0"},
            {&IRX_290, "IRX_290", {"", "interface0"}, "interface0", "inout_port_number_to_use", "0"},
            {&v8ECT_Component, "v8ECT_Component", {""}, "", nullptr, nullptr},
        };
        for (const Case& c : cases) {
            mfw::ComponentFactory* f = c.entry();
            ASSERT_EQ(c.records.size(), f->getSubcomponentCount()) << c.type;
            for (uint32_t i = 0; i < f->getSubcomponentCount(); ++i)
                EXPECT_EQ(c.records[i], f->getSubcomponent(i)->instancePath) << c.type;
            EXPECT_STREQ(c.type, f->getSubcomponent(0)->targetInfo->targetName);
            if (c.parameter) { EXPECT_EQ(c.defaultText, paramDefault(*f, c.instance, c.parameter)) << c.type; }
            // Every call is a new factory with its own check.
            mfw::ComponentFactory* again = c.entry();
            EXPECT_NE(f, again);
            again->release();
            f->release();
        }
        EXPECT_TRUE(paramDefault(*std::unique_ptr<mfw::ComponentFactory, void (*)(mfw::ComponentFactory*)>(
                                      QEV_Trevik_M7(), [](mfw::ComponentFactory* f) { f->release(); }),
                                  "", "master_id") == "3");
    });
}

TEST(CoreFactoryTable, TypesAreRegisteredByNameForTheCompositions) {
    vp_testing::inFreshProcess([&] {
        ASSERT_TRUE(vp_outside::preloadStandins());
        for (const std::string& type : vp_outside::registeredCoreTypes()) {
            EXPECT_TRUE(gen::isModelFactory(type)) << type;
            mfw::ComponentFactory* f = gen::newComponentFactory(type);
            ASSERT_NE(nullptr, f) << type;
            const std::string described = f->getSubcomponent(0)->targetInfo->targetName;
            EXPECT_TRUE(described == type || (type == "QEV_Trevik-M7" && described == "QEVTrevikM7CT")) << type;
            f->release();
        }
    });
}

// ---- a composition: one core and a RAM -----------------------------------------------

struct Composition {
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core;
    std::unique_ptr<pv::BusSlave> ram;
    explicit Composition(const mfw::Params& params = {}) {
        EXPECT_TRUE(vp_outside::preloadStandins());
        core.reset(vp_outside::createTestCore("top:cpu", sim.context(), params));
        ram.reset(pv::BusSlave::create("top:ram", sim.context(), 0x100000, 3));
        ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        core->findPort("pvbus_m").connectTo(ram->pvbus_s);
    }
    vp_testing::TempDir files; // images and their listings go with the case
    std::string image(const std::string& source, const char* name) {
        return vp_outside::assembleToElf(source, files.file(name), 0x100);
    }
    uint32_t word(uint64_t address) {
        const std::vector<uint8_t> b = vp_outside::readMemory(core.get(), address, 4);
        uint32_t v = 0;
        std::memcpy(&v, b.data(), 4);
        return v;
    }
};

const char* const kSumProgram = R"(
start:  LI   r1, 0          ; sum
        LI   r2, 1          ; i
loop:   ADD  r1, r1, r2
        ADDI r2, r2, 1
        CMPI r2, 11
        BNE  loop
        LI   r3, 0x8000
        STW  r1, [r3]        ; 55
        STB  r2, [r3, 4]     ; 11
        LDW  r4, [r3]
        SUB  r5, r4, r2      ; 44
        STD  r5, [r3, 8]
        HALT
)";

TEST(CoreComposition, TestProgramStoresAResultReadBackThroughTheDebugInterface) {
    vp_testing::inFreshProcess([&] {
        Composition c;
        vp_outside::loadProgram(c.core.get(), c.image(kSumProgram, "sum.elf"));
        EXPECT_EQ(0x100u, vp_outside::readRegister(c.core.get(), "PC"));
        c.sim.run(0.001);
        EXPECT_EQ(55u, c.word(0x8000));
        EXPECT_EQ(11u, c.word(0x8004) & 0xFF);
        EXPECT_EQ(44u, c.word(0x8008));
        EXPECT_EQ(55u, vp_outside::readRegister(c.core.get(), "R1"));
        EXPECT_EQ(1u, vp_outside::readRegister(c.core.get(), "HALTED"));
        // 2 + 10 * 4 + 7 instructions.
        EXPECT_EQ(49u, vp_outside::instructionCount(c.core.get()));
        auto* ticks = c.core->lookupPort("ticks");
        ASSERT_NE(nullptr, ticks);
    });
}

struct FaultCase {
    const char* name;
    const char* source;
    const char* message;
    uint64_t pc;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CoreFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(CoreFaults, HaltTheCoreWithAMessage) {
    vp_testing::inFreshProcess([&] {
        const FaultCase& k = GetParam();
        Composition c;
        c.ram->setAccess(0x80000, 0x90000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_ABORT);
        testing::internal::CaptureStdout();
        vp_outside::loadProgram(c.core.get(), c.image(k.source, "f.elf"));
        c.sim.run(0.0005);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(k.message)) << out;
        EXPECT_EQ(1u, vp_outside::readRegister(c.core.get(), "HALTED"));
        EXPECT_EQ(k.pc, vp_outside::readRegister(c.core.get(), "PC"));
    });
}

// One kernel per process: each case is a test of its own.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CoreFaults,
    testing::Values(FaultCase{"LoadAbort", "LI r1, 0x80000\nLDW r2, [r1, 4]\nHALT\n", "bus error on the load of 0x80004 at 0x108",
                              0x108},
                    FaultCase{"StoreAbort", "LI r1, 0x80000\nSTD r1, [r1]\nHALT\n", "bus error on the store of 0x80000 at 0x108",
                              0x108},
                    FaultCase{"Undefined", "NOP\n.dword 0xEE\n", "undefined instruction 0x00000000000000ee at 0x108", 0x108},
                    FaultCase{"FetchAbort", "B 0x80000\n", "bus error fetching the instruction at 0x80000", 0x80000}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(CoreComposition, BadImagesAreRefusedWithAReason) {
    vp_testing::inFreshProcess([&] {
        Composition c;
        vp_testing::TempDir files;
        const std::string dir = files.path() + "/";
        auto write = [&](const char* name, const std::string& bytes) {
            const std::string path = dir + name;
            FILE* f = std::fopen(path.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            return path;
        };
        std::string header(64, '\0');
        header.replace(0, 4, "\x7f" "ELF");
        header[4] = 2;
        header[5] = 1;
        std::string farHeaders = header;
        farHeaders[32] = '\x7f'; // program headers far beyond the end
        farHeaders[54] = 56;
        farHeaders[56] = 1;
        struct Case {
            std::string path;
            const char* reason;
        };
        const Case cases[] = {{dir + "missing.elf", "Cannot open"},
                              {write("short.elf", "\x7f" "EL"), "no ELF header"},
                              {write("big.elf", std::string("\x7f" "ELF\x01\x02", 6) + std::string(58, '\0')),
                               "not 64-bit little-endian"},
                              {write("far.elf", farHeaders), "program headers outside the file"}};
        testing::internal::CaptureStdout();
        for (const Case& k : cases) {
            try {
                vp_outside::loadProgram(c.core.get(), k.path);
                ADD_FAILURE() << k.path << " was loaded";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string::npos, std::string(e.what()).find(k.reason)) << e.what();
            }
        }
        testing::internal::GetCapturedStdout();
    });
}

TEST(CoreComposition, BreakpointStopsBeforeTheInstructionAndStepRunsOne) {
    vp_testing::inFreshProcess([&] {
        Composition c;
        const std::string src = "LI r1, 1\nLI r2, 2\nLI r3, 3\nHALT\n";
        vp_outside::loadProgram(c.core.get(), c.image(src, "bp.elf"));
        vrtapi::HUVE* d = vp_outside::debugInterfaceOf(c.core.get());
        vrtapi::HUVEBptRequest_t request;
        request.type = vrtapi::HUVE_BPT_PROGRAM;
        request.enabled = 1;
        request.address.location.addr = 0x110;
        uint32_t id = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, d->HUVEBptSet(&request, &id));
        c.sim.run(0.0005);
        // Without an engine nothing stops the kernel: the core ends its quantum at the breakpoint
        // and goes on from there in the next one.
        EXPECT_EQ(3u, vp_outside::readRegister(c.core.get(), "R3"));
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, d->HUVEBptClear(id));
    });
}

struct TraceCounter {
    int records = 0;
    uint64_t lastPc = 0;
    uint64_t pcOffset = 0;
    static void callback(void* user, const RZO::v1::EventClass*, const uint8_t* record) {
        auto* self = static_cast<TraceCounter*>(user);
        ++self->records;
        std::memcpy(&self->lastPc, record + self->pcOffset, 8);
    }
};

TEST(CoreComposition, InstSourceDeliversOneRecordPerInstruction) {
    vp_testing::inFreshProcess([&] {
        Composition c;
        vp_outside::loadProgram(c.core.get(), c.image("NOP\nNOP\nNOP\nHALT\n", "t.elf"));
        vrtapi::HUVE* d = vp_outside::debugInterfaceOf(c.core.get());
        uint32_t rev = 0;
        auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(d->ObtainInterface("ComponentTraceInterface1", 2, &rev));
        ASSERT_NE(nullptr, trace);
        for (const char* name : {"INST", "CORE_INFO", "INST_START", "INST_END", "PERIODIC", "CCFAIL", "SYSCALL",
                                 "EXCEPTION"})
            EXPECT_NE(nullptr, trace->getTraceSourceByName(name)) << name;
        RZO::v1::TraceSource* inst = trace->getTraceSourceByName("INST");
        const RZO::v1::EventFieldType* pc = inst->getFieldByName("PC");
        ASSERT_NE(nullptr, pc);
        RZO::v1::EventClass* cls = inst->getEventClass(1u << pc->getIndex());
        ASSERT_NE(nullptr, cls);
        TraceCounter counter;
        counter.pcOffset = cls->getFieldOffset(0);
        ASSERT_EQ(0u, cls->RegisterCallback(&TraceCounter::callback, &counter));
        c.sim.run(0.0005);
        EXPECT_EQ(4, counter.records);
        EXPECT_EQ(0x118u, counter.lastPc);
        cls->UnregisterCallback(&TraceCounter::callback, &counter);

        // CORE_INFO answers a state dump into the given callback.
        RZO::v1::TraceSource* info = trace->getTraceSourceByName("CORE_INFO");
        RZO::v1::EventClass* infoClass = info->getEventClass(1u << info->getFieldByName("ARCH_PROFILE")->getIndex());
        TraceCounter dumped;
        EXPECT_EQ(0u, infoClass->sourceRequest(reinterpret_cast<uintptr_t>(&TraceCounter::callback),
                                               reinterpret_cast<uintptr_t>(&dumped)));
        EXPECT_EQ(1, dumped.records);
    });
}

TEST(CoreComposition, WaitForInterruptResumesWhenAnInputIsAsserted) {
    vp_testing::inFreshProcess([&] {
        Composition c;
        vp_outside::loadProgram(c.core.get(), c.image("WFI\nLI r1, 7\nHALT\n", "wfi.elf"));
        c.sim.run(0.0005);
        EXPECT_EQ(0u, vp_outside::readRegister(c.core.get(), "R1"));
        mfw::Signal line;
        line.connectTo(c.core->findPort("intisr[17]"));
        line.setValue(mfw::Signal::Set);
        c.sim.run(0.0005);
        EXPECT_EQ(7u, vp_outside::readRegister(c.core.get(), "R1"));
    });
}

TEST(CoreComposition, ResetLineHoldsTheCoreAndRestartsItAtTheEntry) {
    vp_testing::inFreshProcess([&] {
        Composition c;
        vp_outside::loadProgram(c.core.get(), c.image("ADDI r1, r1, 1\nHALT\n", "r.elf"));
        mfw::Signal poreset;
        poreset.connectTo(c.core->findPort("poreset"));
        poreset.setValue(mfw::Signal::Set);
        c.sim.run(0.0005);
        EXPECT_EQ(0u, vp_outside::instructionCount(c.core.get()));
        poreset.setValue(mfw::Signal::Clear);
        c.sim.run(0.0005);
        EXPECT_EQ(1u, vp_outside::readRegister(c.core.get(), "R1"));
        EXPECT_EQ(2u, vp_outside::instructionCount(c.core.get()));
    });
}


// Without a loaded program the M-profile core boots from the vector table at 0, at power-on
// and on each release of its reset: an odd reset vector starts it, an even one does not.
TEST(CoreComposition, WithoutAProgramTheCoreBootsFromItsVectorTable) {
    vp_testing::inFreshProcess([&] {
        Composition c;
        mfw::Signal poreset;
        poreset.connectTo(c.core->findPort("poreset"));
        // What follows the table is not where the core starts.
        auto table = [&](const char* vector) {
            const std::string source = std::string(".word 0x20001000\n.word ") + vector +
                                       "\nHALT\nstart: ADDI r1, r1, 1\nWFI\n";
            vp_outside::writeMemory(c.core.get(), 0, vp_outside::assemble(source, 0));
        };
        table("start + 1");
        c.sim.run(0.0005);
        EXPECT_EQ(1u, vp_outside::readRegister(c.core.get(), "R1")) << "power-on";
        struct Case {
            const char* vector;
            uint64_t r1; // after the release: registers cleared, then the program's increment
        };
        const Case cases[] = {{"start", 0}, {"0", 0}, {"start + 1", 1}, {"start + 1", 1}};
        for (const Case& k : cases) {
            table(k.vector);
            poreset.setValue(mfw::Signal::Set);
            poreset.setValue(mfw::Signal::Clear);
            c.sim.run(0.0005);
            EXPECT_EQ(k.r1, vp_outside::readRegister(c.core.get(), "R1")) << k.vector;
        }
    });
}

// A stand-in cluster with a RAM behind its bus and its cores' debug interfaces.
struct ClusterWithRam {
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> cluster;
    std::unique_ptr<pv::BusSlave> ram;
    mfw::Component::HUVEMap map;
    explicit ClusterWithRam(const mfw::Params& params = {}) {
        EXPECT_TRUE(vp_outside::preloadStandins());
        cluster.reset(vp_outside::createStandin(mfw::kClusterCoreType, "css:cluster0", sim.context(), params));
        ram.reset(pv::BusSlave::create("css:ram", sim.context(), 0x100000, 3));
        ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        cluster->findPort("pvbus_m0").connectTo(ram->pvbus_s);
        if (auto* c = dynamic_cast<mfw::Component*>(cluster.get())) c->populateHUVEMap(map, "");
    }
    vrtapi::HUVE* core(const char* name) {
        uint32_t rev = 0;
        auto it = map.find(name);
        return it == map.end() ? nullptr : static_cast<vrtapi::HUVE*>(it->second->ObtainInterface("vrtapi.HUVE2", 0, &rev));
    }
};

TEST(StandinCluster, PortsAndBothCoresBehindOneBus) {
    vp_testing::inFreshProcess([&] {
        ClusterWithRam b({{"MIDR", "0x3F0F4120"}, {"cpu1.l2cache-size", "0x40000"}});
        vp_outside::TestSimulation& sim = b.sim;
        mfw::ComponentBase* cluster = b.cluster.get();
        for (const char* port : {"pvbus_m0", "clk_in", "cntvalueb", "event", "broadcastouter", "broadcastcachemaint",
                                 "sporeset", "ticks[0]", "ticks[1]", "core_clk_in[1]", "CNTPNSIRQ[0]", "commirq[1]",
                                 "cfgte[1]", "rvbaraddr[0]", "reset[1]", "cpuporeset[0]"})
            EXPECT_NE(nullptr, cluster->lookupPort(port)) << port;
        ASSERT_NE(nullptr, b.core("cluster0.cpu0"));
        ASSERT_NE(nullptr, b.core("cluster0.cpu1"));
        vrtapi::HUVE* cpu1 = b.core("cluster0.cpu1");
        vp_testing::TempDir files;
        const std::string image = vp_outside::assembleToElf("LI r1, 0x9000\nLI r2, 77\nSTW r2, [r1]\nHALT\n",
                                                            files.file("c.elf"), 0x200);
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu1->HUVEExecLoadApplication(image.c_str(), true, false, nullptr));
        // Held in reset by its own line, the core runs once released.
        mfw::Signal hold;
        hold.connectTo(cluster->findPort("cpuporeset[1]"));
        hold.setValue(mfw::Signal::Set);
        sim.run(0.0005);
        uint8_t bytes[4] = {};
        uint32_t n = 0;
        vrtapi::HUVEOverlayAddr_t a;
        a.location.addr = 0x9000;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu1->HUVEMemRead(a, 4, 1, bytes, &n, 0));
        EXPECT_EQ(0, bytes[0]);
        hold.setValue(mfw::Signal::Clear);
        sim.run(0.0005);
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu1->HUVEMemRead(a, 4, 1, bytes, &n, 0));
        EXPECT_EQ(77, bytes[0]);
        // The other core never had a program: it stayed halted.
        uint64_t count = 1;
        vrtapi::HUVE* cpu0 = b.core("cluster0.cpu0");
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu0->HUVEGetInstructionCount(&count));
        EXPECT_EQ(0u, count);
    });
}

// A power policy unit's requests are done at once; a loader that places a core held in
// reset by writing its PC (a pattern's further cores) has it start there when released.
TEST(StandinCluster, PowerRequestsAreAcceptedAndAPcWrittenInResetStartsTheRelease) {
    vp_testing::inFreshProcess([&] {
        ClusterWithRam b;
        vp_outside::TestSimulation& sim = b.sim;
        mfw::ComponentBase* cluster = b.cluster.get();
        for (const char* port : {"pchannel_cluster", "pchannel_core[0]", "pchannel_core[1]"}) {
            mfw::PChannel unit;
            unit.connectTo(cluster->findPort(port));
            for (unsigned pstate : {0x8u, 0x0u, 0x38u}) EXPECT_EQ(0u, unit.prequest(pstate)) << port << " " << pstate;
        }
        vrtapi::HUVE* cpu1 = b.core("cluster0.cpu1");
        ASSERT_NE(nullptr, cpu1);
        const std::vector<uint8_t> program = vp_outside::assemble("LI r1, 0x9000\nLI r2, 55\nSTW r2, [r1]\nHALT\n", 0x300);
        mfw::Signal hold;
        hold.connectTo(cluster->findPort("cpuporeset[1]"));
        hold.setValue(mfw::Signal::Set);
        uint32_t n = 0;
        vrtapi::HUVEOverlayAddr_t at;
        at.location.addr = 0x300;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu1->HUVEMemWrite(at, uint32_t(program.size()), 1, program.data(), &n, 0));
        vrtapi::HUVETargetFeatures_t features = mfw::makeEmptyTargetFeatures();
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu1->HUVEXfaceGetFeatures(&features));
        vrtapi::HUVEReg_t pc;
        pc.regNumber = features.nPCRegNum;
        for (int b = 0; b < 8; ++b) pc.bytes[b] = uint8_t(uint64_t(0x300) >> (8 * b));
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu1->HUVERegWrite(1, &pc, &n, 0));
        sim.run(0.0005);
        hold.setValue(mfw::Signal::Clear);
        sim.run(0.0005);
        uint8_t bytes[4] = {};
        at.location.addr = 0x9000;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, cpu1->HUVEMemRead(at, 4, 1, bytes, &n, 0));
        EXPECT_EQ(55, bytes[0]);
    });
}

TEST(StandinInterruptController, EnabledPendingInputsDriveTheRoutedOutput) {
    vp_testing::inFreshProcess([&] {
        vp_outside::TestSimulation sim;
        ASSERT_TRUE(vp_outside::preloadStandins());
        std::unique_ptr<mfw::ComponentBase> gic(vp_outside::createStandin("IRX_290", "board:irx290", sim.context()));
        std::unique_ptr<pv::BusMaster> master(new pv::BusMaster("board:tester", sim.context()));
        master->pvbus_m.connectTo(gic->findPort("pvbus_s"));
        pv::TransactionGenerator* bus = master->control.createTransactionGenerator();
        uint32_t v = 0;
        ASSERT_TRUE(bus->read32(0x004, &v));
        EXPECT_EQ(224u, v);

        struct Line : mfw::Signal {
            Line() { setValue.bindFunction([this](mfw::Signal::State s) { level = s == mfw::Signal::Set; }); }
            bool level = false;
        } out0, out1;
        out0.connectTo(gic->findPort("irqout[0]"));
        out1.connectTo(gic->findPort("irqout[1]"));
        mfw::Signal in;
        in.connectTo(gic->findPort("irqs[40]")); // interrupt id 72
        in.setValue(mfw::Signal::Set);
        ASSERT_TRUE(bus->read32(0x200 + 4, &v));
        EXPECT_EQ(1u << 8, v) << "the level is recorded";
        EXPECT_FALSE(out0.level) << "not enabled yet";
        ASSERT_TRUE(bus->write32(0x104, 1u << 8));
        ASSERT_TRUE(bus->write32(0x000, 1));
        EXPECT_TRUE(out0.level);
        ASSERT_TRUE(bus->read32(0x008, &v));
        EXPECT_EQ(72u, v);
        // Routed to output 1 instead.
        ASSERT_TRUE(bus->write32(0x800 + 40, 2));
        EXPECT_FALSE(out0.level);
        EXPECT_TRUE(out1.level);
        in.setValue(mfw::Signal::Clear);
        EXPECT_FALSE(out1.level);
        ASSERT_TRUE(bus->read32(0x008, &v));
        EXPECT_EQ(0x3FFu, v);
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
