// Display names, per-core file names and the factory's answers.
#include <gtest/gtest.h>

#include "stepscribe.h"
#include "wrx.h"

using stepscribe::Stepscribe;

TEST(Naming, PathSuffixesAndTheirUniqueDepth) {
    EXPECT_EQ(Stepscribe::pathSuffix("top.cluster.cpu0", 1), "cpu0");
    EXPECT_EQ(Stepscribe::pathSuffix("top.cluster.cpu0", 2), "cluster.cpu0");
    EXPECT_EQ(Stepscribe::pathSuffix("top.cluster.cpu0", 3), "top.cluster.cpu0");
    EXPECT_EQ(Stepscribe::pathSuffix("top.cpu0", 0), "top.cpu0");
    EXPECT_EQ(Stepscribe::pathSuffix(".cpu0", 1), ".cpu0");
    EXPECT_EQ(Stepscribe::uniqueSuffixDepth({"a.cpu0", "a.cpu1"}), 1);
    EXPECT_EQ(Stepscribe::uniqueSuffixDepth({"a.x.cpu0", "b.x.cpu0"}), 3);
    EXPECT_EQ(Stepscribe::uniqueSuffixDepth({"only"}), 1);
    EXPECT_EQ(Stepscribe::uniqueSuffixDepth({}), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Stepscribe::uniqueSuffixDepth({"a.cpu", "a.cpu"}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Need unique instance paths.\n");
}

TEST(Naming, TraceFileNamesSplitIntoStemAndExtension) {
    const struct {
        const char* name;
        const char* stem;
        const char* extension;
    } rows[] = {
        {"out/run.txt", "out/run", ".txt"},
        {"out/", "out/asphor", ".log"},
        {"out.d/run", "out.d/run", ""},
        {"run", "run", ""},
        {"", "asphor", ".log"},
        {"dir\\", "dir\\asphor", ".log"},
    };
    for (const auto& r : rows) {
        const auto parts = Stepscribe::splitFileName(r.name, "asphor.log");
        EXPECT_EQ(parts.first, r.stem) << r.name;
        EXPECT_EQ(parts.second, r.extension) << r.name;
    }
    EXPECT_EQ(Stepscribe::splitFileName("", ""), std::make_pair(std::string(), std::string()));
}

TEST(Factory, AnswersItsInterfacesAndDescribesTheBaseTable) {
    stepscribe::StepscribePluginFactory f;
    EXPECT_EQ(f.ObtainInterface("PluginFactory0", 1, nullptr), static_cast<vrtapi::CAInterface*>(&f));
    // The registry request gets the registry, not the factory.
    auto* registry = static_cast<vrtapi::CAInterfaceRegistryIF*>(f.ObtainInterface("vrtapi.CAInterfaceRegistry", 0, nullptr));
    ASSERT_TRUE(registry);
    EXPECT_STREQ(registry->getName(), "StepscribePluginFactory");
    EXPECT_EQ(f.getNumberOfParameters(), 24u);
    EXPECT_EQ(f.getParameterInfos(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    std::vector<vrtapi::HUVEParameterInfo_t> infos(24);
    EXPECT_EQ(f.getParameterInfos(infos.data()), vrtapi::HUVE_STATUS_OK);
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(infos[i].id, i);
    EXPECT_STREQ(infos[17].name, "loadstore-display-width");
    EXPECT_EQ(infos[17].defaultValue, 4);
    EXPECT_EQ(infos[14].maxValue, INT64_C(0x7fffffffffffffff));
    EXPECT_EQ(infos[0].maxValue, 1);
    EXPECT_EQ(infos[0].defaultValue, 1);
    EXPECT_STREQ(f.getType(), "TRACE");
}

TEST(Factory, LaterValuesWinAndVariantIdsAreLeftAlone) {
    std::vector<vrtapi::HUVEParameterValue_t> v;
    v.emplace_back(stepscribe::P_LOADSTORE_WIDTH, vrtapi::HUVE_PARAM_INT, 8, "");
    v.emplace_back(stepscribe::P_LOADSTORE_WIDTH, vrtapi::HUVE_PARAM_INT, 16, "");
    v.emplace_back(stepscribe::P_START_COUNT, vrtapi::HUVE_PARAM_INT, -5, "");
    v.emplace_back(stepscribe::P_TRACE_BRANCHES, vrtapi::HUVE_PARAM_BOOL, 1, "");
    v.emplace_back(101, vrtapi::HUVE_PARAM_BOOL, 0, "");
    v.emplace_back(stepscribe::P_TRACE_FILE, vrtapi::HUVE_PARAM_STRING, 0, "STDERR");
    stepscribe::StepscribePluginFactory base;
    auto* instance = static_cast<Stepscribe*>(static_cast<RZO::v0::PluginInstance*>(
        base.instantiate("TRACE.x", static_cast<uint32_t>(v.size()), v.data())));
    EXPECT_EQ(instance->displayWidth(), 16u);
    EXPECT_EQ(instance->startCount(), 0u);
    EXPECT_TRUE(instance->tracing(stepscribe::P_TRACE_BRANCHES));
    EXPECT_EQ(instance->sharedStream().get(), stderr);
    EXPECT_STREQ(instance->getName(), "TRACE.x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(instance->RegisterSimulation(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    vrtapi::CAInterfaceRegistry empty("empty");
    EXPECT_EQ(instance->RegisterSimulation(&empty), vrtapi::HUVE_STATUS_GeneralError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Trace plugin received CAInterface NULL pointer.\n"
                                                      "Error: Couldn't find component registry\n");
    instance->release();
}

TEST(Factory, TheModulesFactoryIsTheArchitectureEnvelopeVariant) {
    stepscribe::StepscribePluginFactory& f = stepscribe::pluginFactory();
    EXPECT_EQ(f.getNumberOfParameters(), 33u);
    EXPECT_EQ(f.getParameterInfos(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    std::vector<vrtapi::HUVEParameterInfo_t> infos(33);
    ASSERT_EQ(f.getParameterInfos(infos.data()), vrtapi::HUVE_STATUS_OK);
    const struct {
        const char* name;
        int64_t value;
    } added[] = {{"trace_mmu", 1},    {"trace_cache", 1}, {"trace_dap", 1}, {"trace_loads_store_memtype", 0},
                 {"trace_memory", 0}, {"trace_spe", 1},   {"trace_atomic", 1}, {"trace_bte", 1},
                 {"trace_ete", 1}};
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(infos[24 + i].id, 101 + i);
        EXPECT_STREQ(infos[24 + i].name, added[i].name);
        EXPECT_EQ(infos[24 + i].defaultValue, added[i].value) << added[i].name;
        EXPECT_EQ(infos[24 + i].dataType, uint32_t(vrtapi::HUVE_PARAM_BOOL));
    }
    std::vector<vrtapi::HUVEParameterValue_t> v;
    v.emplace_back(stepscribe::P_TRACE_MMU, vrtapi::HUVE_PARAM_BOOL, 0, "");
    v.emplace_back(stepscribe::P_TRACE_MEMORY, vrtapi::HUVE_PARAM_BOOL, 2, ""); // non-zero is on
    auto* instance = static_cast<stepscribe::StepscribeWRX*>(static_cast<RZO::v0::PluginInstance*>(
        f.instantiate("TRACE.w", static_cast<uint32_t>(v.size()), v.data())));
    EXPECT_FALSE(instance->flag(stepscribe::P_TRACE_MMU));
    EXPECT_TRUE(instance->flag(stepscribe::P_TRACE_MEMORY));
    EXPECT_TRUE(instance->flag(stepscribe::P_TRACE_CACHE));
    EXPECT_FALSE(instance->flag(stepscribe::P_TRACE_MEMTYPE));
    EXPECT_TRUE(instance->runControlLines());
    instance->release();
}

TEST(Descriptors, LongAndShortFormats) {
    const struct {
        bool lpae;
        unsigned stage, level;
        uint64_t data;
        const char* text;
    } rows[] = {
        {true, 1, 1, 0x0000000080041003ull, "TABLE PXN=0 XN=0 AP=0 NS=0 ADDR=0x0000000080041000"},
        {true, 2, 2, 0x00400000a0000741ull,
         "BLOCK MEMATTR=0 HAP=1 SH=3 AF=1 16E=0 XN=2 ADDR=0x00000000a0000000"},
        {true, 1, 3, 0x0000000080010741ull, "FAULT"}, // level 3 needs both low bits
        {true, 1, 2, 0x0000000080010741ull,
         "BLOCK ATTRIDX=0 NS=0 AP=1 SH=3 AF=1 nG=0 16E=0 PXN=0 XN=0 ADDR=0x0000000080010000"},
        {true, 1, 1, 0x2, "FAULT"},
        {true, 2, 1, 0x0000000080041003ull, "TABLE ADDR=0x0000000080041000"},
        {true, 3, 1, 0x1, "???"},
        {false, 1, 1, 0x80000c0e, "SECTION TEX=0 C=1 B=1 XN=0 PXN=0 DOM=0 AP=3 S=0 nG=0 NS=0 BASE=0x80000000"},
        {false, 1, 2, 0x80011032, "SMALLPAGE TEX=0 C=0 B=0 AP=3 S=0 nG=0 XN=0 BASE=0x80011000"},
        {false, 1, 2, 0x80010001, "LARGEPAGE TEX=0 C=0 B=0 AP=0 S=0 nG=0 XN=0 BASE=0x80010000"},
        {false, 1, 1, 0x80000c01, "PAGETABLE NS=0 DOM=0 BASE=0x80000c00"},
        {false, 1, 1, 0x12f40002, "SUPERSECTION TEX=0 C=0 B=0 XN=0 PXN=0 AP=0 S=0 nG=0 NS=0 BASE=0x0000000f12000000"},
        {false, 1, 2, 0, "FAULT"},
        {false, 2, 1, 0x80000c0e, "???"},
        {false, 1, 3, 0x1, "???"},
    };
    for (const auto& r : rows) {
        stepscribe::LineBuffer b(16);
        stepscribe::AsphorMmuPart::appendDescriptor(b, r.lpae, r.stage, r.level, r.data);
        EXPECT_EQ(b.str(), r.text) << std::hex << r.data;
    }
    stepscribe::LineBuffer b(16);
    for (unsigned p : {12u, 16u, 21u, 30u, 40u, 9u, 41u}) {
        stepscribe::appendPageSize(b, p);
        b.appendChar(' ');
    }
    EXPECT_EQ(b.str(), "4K 64K 2M 1G 1T ?? ?? ");
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
