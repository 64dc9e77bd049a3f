// Display names, per-core file names and the factory's answers.
#include <gtest/gtest.h>

#include <cstring>

#include "mfw/event_source.h"
#include "stepscribe.h"
#include "v8.h"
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
    EXPECT_EQ(f.ParameterCount(), 24u);
    EXPECT_EQ(f.DescribeParameters(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    std::vector<vrtapi::HUVEParameterInfo_t> infos(24);
    EXPECT_EQ(f.DescribeParameters(infos.data()), vrtapi::HUVE_STATUS_OK);
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(infos[i].id, i);
    EXPECT_STREQ(infos[17].name, "loadstore-display-width");
    EXPECT_EQ(infos[17].defaultValue, 4);
    EXPECT_EQ(infos[14].maxValue, INT64_C(0x7fffffffffffffff));
    EXPECT_EQ(infos[0].maxValue, 1);
    EXPECT_EQ(infos[0].defaultValue, 1);
    EXPECT_STREQ(f.InstanceNamePrefix(), "TRACE");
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
        base.CreateInstance("TRACE.x", static_cast<uint32_t>(v.size()), v.data())));
    EXPECT_EQ(instance->displayWidth(), 16u);
    EXPECT_EQ(instance->startCount(), 0u);
    EXPECT_TRUE(instance->tracing(stepscribe::P_TRACE_BRANCHES));
    EXPECT_EQ(instance->sharedStream().get(), stderr);
    EXPECT_STREQ(instance->InstanceName(), "TRACE.x");
    testing::internal::CaptureStderr();
    EXPECT_EQ(instance->RegisterSimulation(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    vrtapi::CAInterfaceRegistry empty("empty");
    EXPECT_EQ(instance->RegisterSimulation(&empty), vrtapi::HUVE_STATUS_GeneralError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Trace plugin received CAInterface NULL pointer.\n"
                                                      "Error: Couldn't find component registry\n");
    instance->ReleaseInstance();
}

TEST(Factory, TheModulesFactoryIsTheSixtyFourBitVariant) {
    stepscribe::StepscribePluginFactory& f = stepscribe::pluginFactory();
    EXPECT_EQ(f.ParameterCount(), 39u);
    EXPECT_EQ(f.DescribeParameters(nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    std::vector<vrtapi::HUVEParameterInfo_t> infos(39);
    ASSERT_EQ(f.DescribeParameters(infos.data()), vrtapi::HUVE_STATUS_OK);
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
        f.CreateInstance("TRACE.w", static_cast<uint32_t>(v.size()), v.data())));
    EXPECT_FALSE(instance->flag(stepscribe::P_TRACE_MMU));
    EXPECT_TRUE(instance->flag(stepscribe::P_TRACE_MEMORY));
    EXPECT_TRUE(instance->flag(stepscribe::P_TRACE_CACHE));
    EXPECT_FALSE(instance->flag(stepscribe::P_TRACE_MEMTYPE));
    EXPECT_TRUE(instance->runControlLines());
    instance->ReleaseInstance();
    // The factory is a static object: releasing it leaves it answering.
    f.ReleaseFactory();
    EXPECT_EQ(f.ParameterCount(), 39u);
}

TEST(Factory, SixtyFourBitParametersAndTheirDecoding) {
    stepscribe::StepscribePluginFactory& f = stepscribe::pluginFactory();
    std::vector<vrtapi::HUVEParameterInfo_t> infos(39);
    ASSERT_EQ(f.getParameterInfos(infos.data()), vrtapi::HUVE_STATUS_OK);
    const struct {
        const char* name;
        int64_t value, max;
        uint32_t type;
    } added[] = {{"trace_gicv3", 1, 1, vrtapi::HUVE_PARAM_BOOL},
                 {"trace_gicv3_reads", 0, 1, vrtapi::HUVE_PARAM_BOOL},
                 {"trace_gicv3_comms", 0, 7, vrtapi::HUVE_PARAM_INT},
                 {"trace_gicv3_its", 0, 1, vrtapi::HUVE_PARAM_BOOL},
                 {"trace_exception_reasons", 1, 1, vrtapi::HUVE_PARAM_BOOL},
                 {"trace_capability_write_decode", 0, 1, vrtapi::HUVE_PARAM_BOOL}};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(infos[33 + i].id, 201 + i);
        EXPECT_STREQ(infos[33 + i].name, added[i].name);
        EXPECT_EQ(infos[33 + i].defaultValue, added[i].value) << added[i].name;
        EXPECT_EQ(infos[33 + i].maxValue, added[i].max) << added[i].name;
        EXPECT_EQ(infos[33 + i].dataType, added[i].type) << added[i].name;
    }
    EXPECT_STREQ(infos[35].description, "Trace GICv3 communications between cores and distributor. Bitfield; 1 = "
                                        "trace CPU; 2 = trace RD0; 4 = trace internal");
    EXPECT_STREQ(infos[stepscribe::P_LOADSTORE_WIDTH].name, "loadstore-display-width");
    EXPECT_EQ(infos[stepscribe::P_LOADSTORE_WIDTH].defaultValue, 8);

    struct Case {
        std::vector<std::pair<uint32_t, int64_t>> values;
        bool gicv3, reads, cpu, rd0, internal, its, reasons, decode;
    };
    const Case cases[] = {
        {{}, true, false, false, false, false, false, true, false},
        {{{203, 5}}, true, false, true, false, true, false, true, false},
        {{{203, 2}, {202, 1}, {204, 3}, {206, 1}}, true, true, false, true, false, true, true, true},
        {{{201, 0}, {205, 0}, {203, 8}}, false, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<vrtapi::HUVEParameterValue_t> v;
        for (const auto& p : c.values)
            v.emplace_back(p.first, vrtapi::HUVE_PARAM_INT, p.second, "");
        auto* i = static_cast<stepscribe::StepscribeV8*>(static_cast<RZO::v0::PluginInstance*>(
            f.instantiate("TRACE.v8", static_cast<uint32_t>(v.size()), v.data())));
        EXPECT_EQ(i->gicv3, c.gicv3);
        EXPECT_EQ(i->gicv3Reads, c.reads);
        EXPECT_EQ(i->commsCpu, c.cpu);
        EXPECT_EQ(i->commsRd0, c.rd0);
        EXPECT_EQ(i->commsInternal, c.internal);
        EXPECT_EQ(i->gicv3Its, c.its);
        EXPECT_EQ(i->exceptionReasons, c.reasons);
        EXPECT_EQ(i->captureDecode, c.decode);
        EXPECT_EQ(i->exceptionReasonSources(), c.reasons ? "INFO_EXCEPTION_REASON,SIGNAL" : "");
        i->release();
    }
    // Kind names match as whole strings only.
    EXPECT_TRUE(stepscribe::StepscribeV8::isGicKind("GICv3Distributor"));
    EXPECT_TRUE(stepscribe::StepscribeV8::isGicKind("GICv4InterruptTranslationService"));
    EXPECT_FALSE(stepscribe::StepscribeV8::isGicKind("GICv3DistributorX"));
    EXPECT_FALSE(stepscribe::StepscribeV8::isGicKind("GICv3"));
}

TEST(FieldDecoders, EnumerationPrefixesAndValueForms) {
    using stepscribe::SimpleTraceField;
    struct Names {
        std::vector<std::pair<uint32_t, const char*>> entries;
        uint32_t value;
        const char* text;
    };
    const Names enums[] = {
        {{{1, "IRQ_SEND"}, {2, "IRQ_RECV"}}, 1, "SEND"},
        {{{1, "IRQ_SEND"}, {2, "IRQ_RECV"}}, 2, "RECV"},
        {{{4, "ONLY"}}, 4, ""},
        {{{1, "ALPHA"}, {2, "BETA"}}, 2, "BETA"},
        {{{1, "ALPHA"}, {2, "BETA"}}, 0x1f, "UNKNOWN_0x1f"},
    };
    for (const Names& n : enums) {
        mfw::EventSource<uint32_t> src("S", "");
        src.addField("E", "", RZO::v1::FIELD_ENUM, 4, 0);
        for (const auto& e : n.entries)
            src.addEnumValue(0, e.first, e.second);
        SimpleTraceField d(SimpleTraceField::ENUM);
        d.bind(&src, "E");
        stepscribe::Field f;
        f.offset = 2;
        f.size = 4;
        uint8_t record[8] = {};
        std::memcpy(record + 2, &n.value, 4);
        stepscribe::LineBuffer b(8);
        d.format(b, f, record);
        EXPECT_EQ(b.str(), n.text) << n.value;
    }
    const struct {
        SimpleTraceField::Type type;
        uint16_t size;
        uint64_t value;
        const char* text;
    } values[] = {{SimpleTraceField::BOOL, 1, 2, "1"},
                  {SimpleTraceField::BOOL, 1, 0, "0"},
                  {SimpleTraceField::U8, 1, 0x7, "0x07"},
                  {SimpleTraceField::U16, 2, 0xab, "0x00ab"},
                  {SimpleTraceField::U32, 4, 16, "0x00000010"},
                  {SimpleTraceField::U64, 8, 0x80000, "0x0000000000080000"}};
    for (const auto& v : values) {
        SimpleTraceField d(v.type);
        stepscribe::Field f;
        f.offset = 2;
        f.size = v.size;
        uint8_t record[16] = {};
        std::memcpy(record + 2, &v.value, 8);
        stepscribe::LineBuffer b(8);
        d.format(b, f, record);
        EXPECT_EQ(b.str(), v.text);
    }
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
