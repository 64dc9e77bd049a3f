// The platform tree as the top factory describes it: every record's parameters against a
// golden file of the expected rows, and the record lists of the types the tree is made of.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cxxabi.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/component.h"
#include "mfw/factory.h"
#include "quorvel_top_factory.h"
#include "static_descriptions.h"
#include "vrtapi/huve_types.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

const int64_t kMin = INT64_MIN, kMax = INT64_MAX;

// Releases a factory at scope end.
struct Factory {
    explicit Factory(mfw::ComponentFactory* f) : f(f) {}
    ~Factory() {
        if (f) f->release();
    }
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;
    mfw::ComponentFactory* operator->() const { return f; }
    mfw::ComponentFactory* f;
};

Factory topFactory() { return Factory(new_Quorvel_Top_ComponentFactoryClass()); }

Factory factoryOf(const char* type) {
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* f = gen::newComponentFactory(type);
    if (!f) throw std::runtime_error(std::string("no factory for ") + type);
    return Factory(f);
}

// A model factory that lists no records.
struct EmptyModelFactory : mfw::BasicComponentFactory {
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string&, mfw::SimulationContext*, const mfw::Params&) override {
        return nullptr;
    }
};

std::string qualified(const std::string& path, const char* name) { return path.empty() ? name : path + "." + name; }

const char* kindName(uint32_t t) {
    switch (t) {
    case vrtapi::HUVE_PARAM_BOOL: return "bool";
    case vrtapi::HUVE_PARAM_INT: return "int";
    case vrtapi::HUVE_PARAM_STRING: return "string";
    default: return "?";
    }
}

std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out += "\\n";
        else if (*p == '"' || *p == '\\') (out += '\\') += *p;
        else out += *p;
    }
    return out;
}

// One line per parameter in list order: qualified name, id, type, range, default value and
// text, run-time flag.
std::string rowsOf(mfw::ComponentFactory& f) {
    std::ostringstream out;
    for (uint32_t i = 0; i < f.getSubcomponentCount(); ++i) {
        const mfw::SubcomponentInfo* s = f.getSubcomponent(i);
        for (uint32_t k = 0; k < s->parameterCount; ++k) {
            const vrtapi::HUVEParameterInfo_t& p = s->parameterInfos[k];
            char head[96];
            std::snprintf(head, sizeof head, " id=0x%08" PRIx32 " %s range=%" PRId64 "..%" PRId64 " default=%" PRId64,
                          p.id, kindName(p.dataType), p.minValue, p.maxValue, p.defaultValue);
            out << qualified(s->instancePath, p.name) << head << " text=\"" << escaped(p.defaultString)
                << "\" runtime=" << p.isRunTime << "\n";
        }
    }
    return out.str();
}

// Every parameter of the list by qualified name.
std::map<std::string, vrtapi::HUVEParameterInfo_t> parametersOf(mfw::ComponentFactory& f) {
    std::map<std::string, vrtapi::HUVEParameterInfo_t> all;
    for (uint32_t i = 0; i < f.getSubcomponentCount(); ++i) {
        const mfw::SubcomponentInfo* s = f.getSubcomponent(i);
        for (uint32_t k = 0; k < s->parameterCount; ++k)
            all.emplace(qualified(s->instancePath, s->parameterInfos[k].name), s->parameterInfos[k]);
    }
    return all;
}

// "path(n)" per record, the own record as "(n)".
std::vector<std::string> shapeOf(mfw::ComponentFactory& f) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < f.getSubcomponentCount(); ++i) {
        const mfw::SubcomponentInfo* s = f.getSubcomponent(i);
        out.push_back(s->instancePath + "(" + std::to_string(s->parameterCount) + ")");
    }
    return out;
}

std::vector<std::string> namesOf(const mfw::SubcomponentInfo& s) {
    std::vector<std::string> out;
    for (uint32_t k = 0; k < s.parameterCount; ++k) out.push_back(s.parameterInfos[k].name);
    return out;
}

std::string goldenPath() {
    return VP_TOP_RECORDS_GOLDEN;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A debugger names a factory object by its class: each type's factory has a class of its own.
TEST(QuorvelTop, EveryTypeHasItsOwnFactoryClass) {
    const char* const types[] = {"Quorvel_Top",       "K4TLM_Quorvel_Board", "K4TLM_Quorvel_CSS",
                                 "K4TLM_Quorvel_SoC", "K4TLM_Quorvel_SCP",   "WYQ_204_MCP"};
    for (const char* type : types) {
        Factory f = factoryOf(type);
        int status = 0;
        char* name = abi::__cxa_demangle(typeid(*f.f).name(), nullptr, nullptr, &status);
        ASSERT_EQ(status, 0) << type;
        const std::string demangled(name);
        std::free(name);
        EXPECT_EQ(demangled, std::string("(anonymous namespace)::") + type + "_ComponentFactoryClass");
    }
    Factory top = topFactory();
    Factory named = factoryOf("Quorvel_Top");
    EXPECT_EQ(typeid(*top.f), typeid(*named.f));
}

TEST(QuorvelTop, RecordListMatchesTheGoldenRows) {
    Factory top = topFactory();
    const std::string rows = rowsOf(*top.f);
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(goldenPath()) << rows;
        GTEST_SKIP() << "wrote " << goldenPath();
    }
    const std::string golden = readFile(goldenPath());
    ASSERT_FALSE(golden.empty()) << goldenPath();
    // Line by line, so a difference names its parameter.
    std::istringstream want(golden), got(rows);
    std::string w, g;
    int line = 0;
    while (true) {
        const bool hw = static_cast<bool>(std::getline(want, w)), hg = static_cast<bool>(std::getline(got, g));
        ++line;
        if (!hw && !hg) break;
        ASSERT_EQ(g, w) << "line " << line << " of " << goldenPath()
                        << " (after a reviewed data change: VP_UPDATE_GOLDEN=1 rewrites it)";
    }
}

TEST(QuorvelTop, OwnRecordHoldsTheFiveTopParametersAndDescribesOnce) {
    Factory top = topFactory();
    const uint32_t count = top->getSubcomponentCount();
    ASSERT_GT(count, 1u);
    EXPECT_EQ(top->getSubcomponent(count), nullptr);
    EXPECT_EQ(top->getSubcomponentCount(), count); // a second query adds nothing

    const mfw::SubcomponentInfo* self = top->findSubcomponent("");
    ASSERT_EQ(self, top->getSubcomponent(0));
    EXPECT_STREQ(self->targetInfo->targetName, "Quorvel_Top");
    EXPECT_STREQ(self->targetInfo->version, "unreleased");
    EXPECT_STREQ(self->targetInfo->componentType, "System");
    EXPECT_STREQ(self->targetInfo->description, "Top level component of Quorvel platform model");
    EXPECT_EQ(self->targetInfo->numberOfParameters, 5u);
    EXPECT_EQ(namesOf(*self), (std::vector<std::string>{"diagnostics", "num_clusters", "num_cores",
                                                        "disable_visualisation", "displayController"}));
    // The terminator follows the counted rows.
    EXPECT_EQ(self->parameterInfos[5].id, 0u);

    Factory again = topFactory();
    EXPECT_EQ(rowsOf(*again.f), rowsOf(*top.f));
}

struct Listed {
    const char* name;
    uint32_t id;
    int64_t min, max, value;
    const char* text;
};

TEST(QuorvelTop, FiltersRedescribeTheirEntriesAndPassTheRest) {
    Factory top = topFactory();
    const auto all = parametersOf(*top.f);
    const Listed cases[] = {
        {"soc.disable_security", 0x10000006, kMin, kMax, 1, "true"},
        {"board.ref_clk_frequency", 0x10000009, 25000000, 1000000000, 50000000, "50000000"},
        {"board.rtc_clk_frequency", 0x1000001c, 1, 50000, 1, "1"},
        {"css.cluster1.cpu0.semihosting-heap_base", 0x1000006a, 0, -1, 0x81080000, "0x81080000"},
        {"css.cluster1.cpu1.semihosting-stack_base", 0x10000071, 0, -1, 0x81780000, "0x81780000"},
        {"css.cluster0.cpu0.semihosting-heap_base", 0x1000006a, 0, -1, 0x80080000, "0x80080000"},
        {"css.gic_distributor.affinity-width", 0x10000087, kMin, kMax, 0, "0.1.1.0"},
        {"css.hln310.hnf_cache_size", 2, kMin, kMax, 2097152, "2MB"},
        {"css.mem.passthrough_debug_access", 0x1000009a, kMin, kMax, 1, "true"},
        {"css.clock24MHz.div", 0, 0, -1, 1, nullptr}, // the framework divider's own declaration
        {"css.l2cachesize_config", 0x10000059, 0, 1, 1, "1"},
        {"board.uart0.enable_dc4", 0x10000054, kMin, kMax, 1, "true"},
        {"board.msd_mmc.diagnostics", 0x10000032, 0, 4, 0, "0"},
        {"board.rtc.RTCDR_use_current_time", 0x10000041, kMin, kMax, 1, "1"},
    };
    for (const Listed& c : cases) {
        auto it = all.find(c.name);
        ASSERT_NE(it, all.end()) << c.name;
        const vrtapi::HUVEParameterInfo_t& p = it->second;
        if (c.id) { EXPECT_EQ(p.id, c.id) << c.name; }
        EXPECT_EQ(p.minValue, c.min) << c.name;
        EXPECT_EQ(p.maxValue, c.max) << c.name;
        EXPECT_EQ(p.defaultValue, c.value) << c.name;
        if (c.text) { EXPECT_STREQ(p.defaultString, c.text) << c.name; }
        EXPECT_EQ(p.isRunTime, std::string(c.name) == "board.uart0.enable_dc4" ? 1u : 0u) << c.name;
    }
    // Fixed and bound entries take their parameters out of the parent's view.
    const char* hidden[] = {
        "css.hln310_revision", "css.num_clusters", "css.num_cores", "soc.model_version", "board.platform_name",
        "vis_trlcd.css_spec", "vis_dp0.disable_visualisation", "vis_dp1.display_object", "vis_dashboard.scp_name",
        "vis_dashboard.disable_visualisation", "pci.ITS0-base", "pci.mem1_start", "pci.enable_device_id_checks",
        "board.ddr3.size", "board.dram.size", "board.mscp_qspi.size", "board.uart0.revision", "board.irx290.NUM_SPIS",
        "board.irx290.interface0.core_id", "board.REFCLK.mul", "board.S32KCLK.mul", "board.s100hz_clk.mul",
        "board.ddr3.bus_slave.size", "css.scratch_sram.size", "css.cluster0.CLUSTER_ID", "css.cluster1.MIDR",
        "css.cluster0.cpu1.l2cache-size", "css.cluster0.dcache-state_modelled", "css.clock24MHz.mul",
        "css.smmu.list_of_pcie_rc", "css.dpu_smmu.howto_identify", "css.hln310.revision", "css.ap_refclk.num_timers",
        "css.ku101_uart_ap.revision", "css.c0_clockWatcher.diagnostics", "css.debugUnit.reserved_Mem.warning",
        "css.debugUnit.dummy_sysprof_abm_3.periphid_24", "css.c0ClkCtrl.clkDiv3.mul",
        "css.c1ClkCtrl.clkSelect.clkdiv10.div"};
    for (const char* name : hidden) EXPECT_EQ(all.count(name), 0u) << name;
    const char* visible[] = {"vis_trlcd", "css.smmu.howto_identify", "css.dpu_smmu.list_of_pcie_rc",
                             "css.debugUnit.reserved_Mem.read_data", "css.debugUnit.dummy_etrsmmu_registers.ram_generic",
                             "css.c0ClkCtrl.clkGate.divider.mul", "css.exclusive_monitor_4.number_of_monitors",
                             "board.CLK_50HZ.div", "board.uart1.baud_rate", "pci_logger0.trace_snoops"};
    for (const char* name : visible) {
        if (std::string(name) != "vis_trlcd") { EXPECT_EQ(all.count(name), 1u) << name; }
    }
    EXPECT_NE(top->findSubcomponent("vis_trlcd"), nullptr);
    EXPECT_EQ(top->findSubcomponent("css.exclusive_monitor_2"), nullptr);
    EXPECT_EQ(top->findSubcomponent("css.hni_decoder"), nullptr);
    EXPECT_EQ(top->findSubcomponent("board.clock"), nullptr);
}

TEST(QuorvelTop, TheSoCKeepsItsOwnDeclaration) {
    Factory soc = factoryOf("K4TLM_Quorvel_SoC");
    const mfw::SubcomponentInfo* self = soc->findSubcomponent("");
    ASSERT_NE(self, nullptr);
    ASSERT_EQ(self->parameterCount, 10u);
    EXPECT_EQ(namesOf(*self), (std::vector<std::string>{"diagnostics", "disable_security", "model_version",
                                                         "nic_revision", "trlcd_freq", "validation_tests", "test_pass",
                                                         "test_fail", "test_stop", "test_flag"}));
    EXPECT_EQ(self->parameterInfos[1].defaultValue, 0);
    EXPECT_STREQ(self->parameterInfos[1].defaultString, "false");
    EXPECT_EQ(self->parameterInfos[6].defaultValue, 0x9d);
    EXPECT_STREQ(self->parameterInfos[6].defaultString, "0x9D");
}

TEST(QuorvelTop, CompositionsHaveTheirChildrenAndFilters) {
    struct Counts {
        const char* type;
        uint32_t parameters, children, filters, entries;
    };
    const Counts cases[] = {{"Quorvel_Top", 5, 9, 8, 35},
                            {"K4TLM_Quorvel_Board", 3, 65, 28, 32},
                            {"K4TLM_Quorvel_CSS", 11, 72, 33, 117},
                            {"Fenmoor_DebugUnit", 0, 19, 16, 35},
                            {"ScalableClockControl", 0, 12, 10, 20},
                            {"ClockSelector", 1, 12, 12, 24},
                            {"MemoryMappedGenericTimer", 5, 17, 17, 17}};
    for (const Counts& c : cases) {
        const static_descriptions::TypeRow* t = static_descriptions::findType(c.type);
        ASSERT_NE(t, nullptr) << c.type;
        EXPECT_EQ(t->parameterCount, c.parameters) << c.type;
        EXPECT_EQ(t->childCount, c.children) << c.type;
        uint32_t entries = 0;
        for (uint32_t i = 0; i < t->filterCount; ++i) entries += t->filters[i].entryCount;
        EXPECT_EQ(t->filterCount, c.filters) << c.type;
        EXPECT_EQ(entries, c.entries) << c.type;
    }
}

TEST(QuorvelTop, BoardAndComputeSubsystemListTheirOwnParametersFirst) {
    Factory board = factoryOf("K4TLM_Quorvel_Board");
    EXPECT_EQ(namesOf(*board->getSubcomponent(0)),
              (std::vector<std::string>{"platform_name", "ref_clk_frequency", "rtc_clk_frequency"}));
    EXPECT_EQ(board->getSubcomponent(1)->instancePath, "ddr3"); // busdecoder and clock list nothing

    Factory css = factoryOf("K4TLM_Quorvel_CSS");
    const mfw::SubcomponentInfo* self = css->getSubcomponent(0);
    EXPECT_EQ(namesOf(*self),
              (std::vector<std::string>{"cache_state_modelled", "diagnostics", "modify_scp_pik", "num_clusters",
                                        "num_cores", "l2cachesize_config", "monitor_clocks", "hln310_revision",
                                        "trustedSRAM_config", "monitor_interrupts", "part_num"}));
    const uint32_t ids[] = {0x10000057, 0x10000000, 0x10000058, 0x10000001, 0x10000002, 0x10000059,
                            0x1000005a, 0x10000005, 0x1000005b, 0x1000005c, 0x1000005d};
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(self->parameterInfos[i].id, ids[i]) << i;
    EXPECT_STREQ(self->parameterInfos[10].defaultString, "0x2");
    EXPECT_EQ(css->getSubcomponent(1)->instancePath, "scp");
}

TEST(QuorvelTop, ComponentTypesListTheirRecords) {
    struct Shape {
        const char* type;
        std::vector<std::string> records;
    };
    std::vector<std::string> fenmoor = {"(0)", "dummy_glimtrace_registers(6)", "reserved_Mem(1)",
                                        "dummy_sysprof_registers(6)"};
    for (const char* d : {"dummy_sysprof_abm_0", "dummy_sysprof_abm_1", "dummy_sysprof_abm_2", "dummy_sysprof_abm_3",
                          "dummy_sysprof_abm_4", "dummy_sysprof_abm_5", "dummy_sysprof_abm_6", "dummy_sysprof_abm_7",
                          "dummy_sysprof_abm_8", "dummy_sysprof_abm_9", "dummy_sysprof_abm_a", "dummy_sysprof_cpm_b",
                          "dummy_sysprof_mpm_c", "dummy_sysprof_mctlr", "dummy_etrsmmu_registers"})
        fenmoor.push_back(std::string(d) + "(5)");
    std::vector<std::string> scalable = {"(0)"};
    for (int i = 1; i <= 10; ++i) scalable.push_back("clkDiv" + std::to_string(i) + "(0)");
    scalable.push_back("clkSelect(1)");
    scalable.push_back("clkSelect.clkdivider(0)");
    for (int i = 0; i <= 10; ++i) scalable.push_back("clkSelect.clkdiv" + std::to_string(i) + "(0)");
    scalable.push_back("clkGate(1)");
    scalable.push_back("clkGate.divider(2)");

    const Shape cases[] = {
        {"NorvexFlashJ3", {"(5)"}},
        {"RAMDevice", {"(3)"}},
        {"KM118_MCI", {"(1)"}},
        {"CapabilityTagInvalidator", {"(0)"}},
        {"MMC", {"(10)"}},
        {"Fenmoor_DebugUnit", fenmoor},
        {"KH137_TRLCD", {"(3)", "timer(0)", "timer.timer(0)", "timer.timer.thread(0)", "timer.timer.thread_event(0)"}},
        {"KK105_KMI", {"(0)", "clk_divider(2)"}},
        {"KU101_Uart", {"(13)", "clk_divider(2)"}},
        {"KS210_SysCtrl", {"(2)", "clkdiv_clk0(2)", "clkdiv_clk1(2)", "clkdiv_clk2(2)", "clkdiv_clk3(2)"}},
        {"K4TLM_Quorvel_SysRegs", {"(6)"}},
        {"KW209_Watchdog", {"(1)"}},
        {"TestbedGPIOConnector", {"(2)"}},
        {"PS2Mouse", {"(0)"}},
        {"PLLControl", {"(0)", "clkdiv(0)"}},
        {"KT208_Timer", {"(0)", "clk_div1(2)", "clk_div0(2)", "counter0(0)", "counter1(0)"}},
        {"ClockTimerThread", {"(0)", "timer(0)", "timer.thread(0)", "timer.thread_event(0)"}},
        {"MemoryMappedGenericTimer", {"(5)"}},
        {"ScalableClockControl", scalable},
        {"ClockGate", {"(1)", "divider(2)"}},
        {"FrequencyProbe", {"(1)"}},
    };
    for (const Shape& c : cases) {
        Factory f = factoryOf(c.type);
        EXPECT_EQ(shapeOf(*f.f), c.records) << c.type;
    }
    Factory kt = factoryOf("KT208_Timer");
    EXPECT_EQ(namesOf(*kt->findSubcomponent("clk_div1")), (std::vector<std::string>{"mul", "div"}));
    Factory reserved = factoryOf("Fenmoor_DebugUnit");
    EXPECT_EQ(namesOf(*reserved->findSubcomponent("dummy_sysprof_mctlr")),
              (std::vector<std::string>{"fail", "failmsg", "periphid_generic", "ram_generic", "warn_once"}));
}

TEST(QuorvelTop, ParameterTextsAreStoredAsGiven) {
    Factory uart = factoryOf("KU101_Uart");
    const auto all = parametersOf(*uart.f);
    EXPECT_EQ(std::string(all.at("enable_dc4").description),
              "Enable DC4 commands (try echo -e \"help\\024\" in a Linux shell in a serial console)");
    EXPECT_EQ(all.at("revision").id, 0x1000001eu);
    EXPECT_STREQ(all.at("clock_rate").defaultString, "14745600");
    Factory mmc = factoryOf("MMC");
    const auto card = parametersOf(*mmc.f);
    EXPECT_STREQ(card.at("p_prodRev").defaultString, "0x01");
    EXPECT_EQ(card.at("p_prodRev").defaultValue, 1);
    EXPECT_STREQ(card.at("p_OEMid").defaultString, "0x0000");
    EXPECT_STREQ(card.at("p_prodName").defaultString, "RIDovu");
    Factory ram = factoryOf("RAMDevice");
    EXPECT_EQ(parametersOf(*ram.f).at("size").defaultValue, INT64_C(0x100000000));
}

TEST(QuorvelTop, ModelsRegisteredBeforeThePlaceholdersWin) {
    static bool used = false;
    ASSERT_TRUE(gen::registerComponentFactory("FrequencyProbe", [] () -> mfw::ComponentFactory* {
        used = true;
        return new EmptyModelFactory;
    }));
    Quorvel_Top_NMS::registerPlatformFactories();
    EXPECT_TRUE(gen::isModelFactory("FrequencyProbe"));
    EXPECT_FALSE(gen::isModelFactory("Fenmoor_DebugUnit"));
    EXPECT_TRUE(gen::isModelFactory("PVBusSlave"));
    Factory top = topFactory();
    // The model lists no records, so the clock watchers are gone from the tree.
    EXPECT_EQ(top->findSubcomponent("css.c0_clockWatcher"), nullptr);
    EXPECT_TRUE(used);
    EXPECT_NE(top->findSubcomponent("css.c0ClkCtrl"), nullptr);
}

TEST(QuorvelTop, AFailedDescribeLeavesNoPartialList) {
    // The board's interrupt controller comes from the outside core library; when it cannot be
    // loaded the describe step throws, and a later query starts afresh.
    static int calls = 0;
    ASSERT_TRUE(gen::registerComponentFactory("IRX_290", [] () -> mfw::ComponentFactory* {
        if (++calls == 1) throw std::runtime_error("Failed to load VKModel core DLL.\n");
        return new EmptyModelFactory;
    }));
    Factory reference = topFactory();
    EXPECT_THROW(reference->getSubcomponentCount(), std::runtime_error);
    const std::string rows = rowsOf(*reference.f);
    Factory fresh = topFactory();
    EXPECT_EQ(rowsOf(*fresh.f), rows);
    EXPECT_EQ(reference->findSubcomponent("board.irx290"), nullptr);
    EXPECT_EQ(calls, 3);
}

} // namespace
