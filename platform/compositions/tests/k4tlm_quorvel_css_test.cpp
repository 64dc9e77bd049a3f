// The compute subsystem built through its factory with the real models and the stand-in core
// library: the parameter maps its children receive, its ports, its behaviours, its life cycle
// and its view for debuggers.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "composition_spies.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "k4tlm_quorvel_css.h"
#include "mfw/clock.h"
#include "mfw/control_protocol.h"
#include "mfw/standard_ports.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"
#include "pv/system_coherency_link.h"
#include "quorvel_top_factory.h"
#include "serial/telnet_terminal.h"
#include "vp_testing/child_process.h"
#include "static_descriptions.h"
#include "vrtapi/huve.h"

using Css = Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS;

namespace {

// ---- what the children receive ----------------------------------------------------------------

// Life-cycle calls seen by the probes and the broadcast sinks, in order.
std::vector<std::string>& events() {
    static std::vector<std::string> e;
    return e;
}

using composition_spies::kTestRank;
using composition_spies::received;
using composition_spies::Request;
using composition_spies::runInOwnProcess;
using composition_spies::TcpClient;
using composition_spies::withoutPortLines;

// A child that logs its life-cycle calls (stands in for the cross-trigger block).
class Probe : public gen::ComponentShell {
public:
    Probe(const char* type, const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : gen::ComponentShell(type, name, c, p, properties(type)) {
        received()[name] = p;
        finishControl();
        reapplyParameters();
    }
    static gen::ShellProperties properties(const char* type) {
        gen::ShellProperties p;
        p.componentName = type;
        return p;
    }
    void initCode() override { events().push_back(shortName + ".init"); }
    void resetCode(int level) override { events().push_back(shortName + ".reset " + std::to_string(level)); }
    void terminateCode() override { events().push_back(shortName + ".terminate"); }
};
struct CrossTriggerProbe : Probe {
    CrossTriggerProbe(const char* n, mfw::SimulationContext* c, const mfw::Params& p)
        : Probe("v8ECT_Component", n, c, p) {
        for (unsigned i = 0; i < 4; ++i) publishPortArrayElement("cti", &cti[i], i);
    }
    mfw::Port cti[4]; // the channels carry no behaviour
};
mfw::ComponentFactory* newCrossTriggerProbe() {
    return new gen::ComponentFactoryClass<CrossTriggerProbe>("v8ECT_Component");
}

using composition_spies::simulation;

void prepare() {
    static bool done = [] {
        simulation();
        EXPECT_TRUE(vp_outside::preloadStandins());
        composition_spies::installSpies("K4TLM_Quorvel_CSS", {"v8ECT_Component"});
        gen::registerComponentFactory("v8ECT_Component", &newCrossTriggerProbe, kTestRank);
        return true;
    }();
    (void)done;
    received().clear();
    events().clear();
}

// The compute subsystem "css" built through its registered factory, its control port reached
// from a parent's side, every message it sends collected.
struct Built {
    explicit Built(mfw::Params params = {}) {
        prepare();
        // No terminal windows from tests.
        for (const char* t : {"terminal_uart_ap", "terminal_uart1_ap", "terminal_sec_uart_ap", "scp.terminal_uart_aon"})
            params.emplace(std::string(t) + ".start_telnet", "false");
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_CSS");
        EXPECT_TRUE(gen::isModelFactory("K4TLM_Quorvel_CSS"));
        css.reset(dynamic_cast<Css*>(f->instantiate("css", simulation().context(), params)));
        f->release();
        if (!css) throw std::runtime_error("the factory built no compute subsystem");
        control.message.bindFunction([this](const std::string& t, int s) {
            if (t.find(" is a placeholder (") != std::string::npos) placeholderLines.push_back({t, s});
            // The GPU model reports its own set-up (settings file, configuration words).
            else if (t.rfind("GPU model ", 0) == 0 || t.rfind("novesk: ", 0) == 0) gpuLines.push_back({t, s});
            else messages.push_back({t, s});
        });
        control.connectTo(css->findPort("$control"));
    }
    ~Built() {
        control.disconnectAll();
        css.reset();
    }
    const std::string& param(const std::string& child, const std::string& name) {
        return composition_spies::receivedParameter("css:" + child, name);
    }
    std::vector<std::string> texts(int severity) const {
        std::vector<std::string> t;
        for (const auto& m : messages)
            if (m.second == severity) t.push_back(m.first);
        return t;
    }
    std::unique_ptr<Css> css;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
    std::vector<std::pair<std::string, int>> placeholderLines; // the wiring's, kept apart
    std::vector<std::pair<std::string, int>> gpuLines;         // the GPU model's own
};

// Signal sinks on published ports, recording the states they receive.
struct Sinks {
    Sinks(Css& css, const std::string& name, unsigned count) : ports(count), seen(count) {
        for (unsigned i = 0; i < count; ++i) {
            ports[i].reset(new mfw::Signal);
            ports[i]->setValue.bindFunction([this, i](mfw::Signal::State s) { seen[i].push_back(s); });
            ports[i]->connectTo(css.findPort(name + "[" + std::to_string(i) + "]"));
        }
    }
    std::vector<std::unique_ptr<mfw::Signal>> ports;
    std::vector<std::vector<mfw::Signal::State>> seen;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// ---- children -----------------------------------------------------------------------------------

TEST(ComputeSubsystem, ChildrenComeInTableOrderWithTheirInstanceNames) {
    Built b;
    const static_descriptions::TypeRow* row = static_descriptions::findType("K4TLM_Quorvel_CSS");
    ASSERT_EQ(72u, row->childCount);
    ASSERT_EQ(72u, b.css->getChildren().size());
    uint32_t i = 0;
    for (mfw::ComponentBase* c : b.css->getChildren()) {
        EXPECT_EQ(row->children[i].instance, c->getName()) << i;
        EXPECT_EQ(c, b.css->child(row->children[i].instance));
        ++i;
    }
    EXPECT_STREQ("cluster1", row->children[4].instance);
    EXPECT_STREQ("cluster0", row->children[5].instance);
    EXPECT_EQ(nullptr, b.css->child("exclusive_monitor_2"));
    // Every child received a map, the placeholders too.
    for (uint32_t k = 0; k < row->childCount; ++k)
        EXPECT_EQ(1u, received().count(std::string("css:") + row->children[k].instance)) << k;
}

namespace {
// A mesh file named by the user: the board's own, by its full path (the mesh reads it).
const char* userMesh() {
    static const std::string path = vp_testing::sourceDir() + "/interconnect/mesh/data/hln310_quorvel_tolvay_topology.yml";
    return path.c_str();
}
} // namespace

TEST(ComputeSubsystem, ChildParameterMapsHoldTheImposedValues) {
    struct Expect {
        const char* child;
        const char* name;
        const char* value;
    };
    struct Case {
        mfw::Params params;
        std::vector<Expect> expected;
    };
    const char* absent = "<absent>";
    const std::vector<Case> cases = {
        {{},
         {{"scp", "css_version", "268703667"},
          {"scp", "num_clusters", "2"},
          {"scp", "num_cores", "2"},
          {"scp", "scp_rom_size", "512"},
          {"scp", "scp_itc_ram_size", "512"},
          {"scp", "scp_dtc_ram_size", "256"},
          {"scp", "core_coefficient", "70"},
          {"scp", "monitor_clocks", "0"},
          {"mcp", "mcp_rom_size", "512"},
          {"mcp", "mcp_itc_ram_size", "512"},
          {"mcp", "mcp_dtc_ram_size", "256"},
          {"scratch_sram", "size", "16384"},
          {"cluster0", "MIDR", "1057964320"},
          {"cluster1", "MIDR", "1057964320"},
          {"cluster0", "CLUSTER_ID", "0"},
          {"cluster1", "CLUSTER_ID", "1"},
          {"cluster0", "cpu0.l2cache-size", "524288"},
          {"cluster1", "cpu1.l2cache-size", "524288"},
          {"cluster0", "l3cache-size", "1048576"},
          {"cluster0", "GICDISABLE", "0"},
          {"cluster0", "icache-state_modelled", "0"},
          {"cluster0", "cpu0.semihosting-heap_base", "2148007936"},
          {"cluster0", "cpu1.semihosting-stack_limit", "2154299392"},
          {"cluster1", "cpu0.semihosting-heap_base", "2164785152"},
          {"cluster1", "cpu1.semihosting-stack_base", "2172125184"},
          {"v8ect0", "CLUSTER_ID", absent},
          {"gic_distributor", "CPU-affinities", "0.0.0.0,0.0.1.0,0.1.0.0,0.1.1.0"},
          {"gic_distributor", "affinity-width", "0.1.1.0"},
          {"gic_distributor", "ITS-count", "4"},
          {"gic_distributor", "reg-base", "805306368"},
          {"display_processor", "adu_prot_nsaid", "1"},
          {"display_processor", "lpu0_nprot_nsaid", "0"},
          {"dpu_smmu", "number_of_ports", "3"},
          {"dpu_smmu", "translated_device_id_base", "2"},
          {"dpu_smmu", "output_attribute_transform", "ExtendedID[31:0]=DeviceID, UserFlags=0, MasterID=0"},
          {"dp_msi_rewriter_smmu", "ITS0-base", "805437440"},
          {"dp_msi_rewriter_pcie", "GITS_TRANSLATE64R_OFFSET", "65600"},
          {"msi_rewriter_smmu", "ITS0-base", "805961728"},
          {"msi_rewriter_pcie", "label", "1"},
          {"hln310", "periphbase", "1342177280"},
          {"hln310", "hnf_cache_size", "2MB"},
          {"hln310", "force_on_from_start", "1"},
          {"hln310", "mesh_config_file", "hln310_quorvel_tolvay_topology.yml"},
          {"hln310", "revision", "r3p0"},
          {"hln310", "force_rnsam_internal", "0"},
          {"hln310", "default_hni_port", "1"},
          {"hln310", "acchannelen_rnf", "3"},
          {"hln310", "acchannelen_rni", "63"},
          {"hln310", "rnf_sci_enable", "0x3"},
          {"hln310", "rni_sci_enable", "0x3f"},
          {"smmu", "list_of_pcie_mode", "0,1"},
          {"smmu", "list_of_pcie_rc", "2"},
          {"smmu", "enable_device_id_checks", "0"},
          {"trustedBootROM", "size", "524288"},
          {"nonTrustedROM", "size", "524288"},
          {"nonTrustedSRAM", "size", "524288"},
          {"trustedSRAM", "size", "524288"},
          {"generic_watchdog", "NONSECURE", "1"},
          {"trusted_watchdog", "NONSECURE", "0"},
          {"ap_refclk", "num_timers", "2"},
          {"ap_refclk", "frame_security", "NS"},
          {"xbq250", "revision", "r1p0"},
          {"xbq250", "trustedSRAM_config", "2"},
          {"mem", "memory_controllers", "2"},
          {"mem", "passthrough_debug_access", "1"},
          {"c0_clockWatcher", "diagnostics", "0"},
          {"c1core1_clockWatcher", "diagnostics", "0"},
          {"ku101_uart_ap", "revision", "r1p5"},
          {"ku101_sec_uart_ap", "revision", "r1p5"},
          {"clock24MHz", "mul", "24000000"}}},
        // Overrides replace user values; fallbacks keep them; other children take theirs unchanged.
        {{{"cluster0.MIDR", "5"},
          {"cluster0.GICDISABLE", "1"},
          {"cluster1.cpu0.semihosting-heap_base", "4096"},
          {"scp.scp_rom_size", "128"},
          {"hln310.periphbase", "7"},
          {"hln310.mesh_config_file", userMesh()},
          {"gic_distributor.affinity-width", "0.0.1.0"},
          {"gic_distributor.ITS-count", "1"},
          {"smmu.number_of_ports", "9"},
          {"mem.passthrough_debug_access", "false"},
          {"mcp_sec_ctrl.anything", "kept"},
          {"gpu.anything", "kept"},
          {"v8ect0.anything", "kept"},
          {"terminal_uart_ap.start_telnet", "false"}},
         {{"cluster0.MIDR", "MIDR", absent},
          {"cluster0", "MIDR", "1057964320"},
          {"cluster0", "GICDISABLE", "0"},
          {"cluster1", "cpu0.semihosting-heap_base", "4096"},
          {"cluster1", "cpu0.semihosting-heap_limit", "2165833728"},
          {"scp", "scp_rom_size", "512"},
          {"hln310", "periphbase", "1342177280"},
          {"hln310", "mesh_config_file", userMesh()},
          {"gic_distributor", "affinity-width", "0.0.1.0"},
          {"gic_distributor", "ITS-count", "4"},
          {"smmu", "number_of_ports", "3"},
          {"mem", "passthrough_debug_access", "false"},
          {"mcp_sec_ctrl", "anything", "kept"},
          {"gpu", "anything", "kept"},
          {"v8ect0", "anything", "kept"},
          {"terminal_uart_ap", "start_telnet", "false"}}},
        // Own parameters reach the children, clamped into their bounds first.
        {{{"part_num", "0"},
          {"l2cachesize_config", "0"},
          {"trustedSRAM_config", "0"},
          {"cache_state_modelled", "true"},
          {"monitor_clocks", "1"},
          {"hln310_revision", "r1p1"},
          {"num_cores", "5"}},
         {{"cluster0", "MIDR", "1057964288"},
          {"cluster1", "cpu0.l2cache-size", "262144"},
          {"cluster0", "cpu1.l2cache-size", "262144"},
          {"trustedSRAM", "size", "131072"},
          {"xbq250", "trustedSRAM_config", "0"},
          {"cluster0", "icache-state_modelled", "1"},
          {"cluster1", "dcache-state_modelled", "1"},
          {"hln310", "cache_state_modelled", "1"},
          {"hln310", "revision", "r1p1"},
          {"scp", "monitor_clocks", "1"},
          {"mcp", "monitor_clocks", "1"},
          {"c0core0_clockWatcher", "diagnostics", "1"},
          {"c1_clockWatcher", "diagnostics", "1"},
          {"scp", "num_cores", "2"},
          {"scp", "css_version", "268703667"}}},
        {{{"part_num", "7"}, {"trustedSRAM_config", "1"}, {"l2cachesize_config", "-4"}},
         {{"cluster1", "MIDR", "1057964320"},
          {"trustedSRAM", "size", "262144"},
          {"xbq250", "trustedSRAM_config", "1"},
          {"cluster1", "cpu0.l2cache-size", "262144"}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Built b(cases[i].params);
        for (const Expect& e : cases[i].expected)
            EXPECT_EQ(e.value, b.param(e.child, e.name)) << "case " << i << ": " << e.child << "." << e.name;
    }
}

TEST(ComputeSubsystem, CssVersionAndTheConfigurationReport) {
    struct Case {
        const char* clusters;
        const char* cores;
        const char* modify;
        const char* version;
        const char* scpClusters;
        const char* scpCores;
        const char* report;
    };
    const Case cases[] = {
        {"2", "2", "false", "268703667", "2", "2", nullptr},
        {"2", "2", "true", "268703667", "2", "2", nullptr},
        {"1", "2", "false", "268703667", "2", "2", nullptr},
        {"1", "2", "true", "268211", "1", "2",
         "Unrecognised system configuration (1 clusters of 2 cores): SSC_VERSION.CONFIGURATION has been set to 0x0\n"},
        {"2", "1", "true", "268211", "2", "1",
         "Unrecognised system configuration (2 clusters of 1 cores): SSC_VERSION.CONFIGURATION has been set to 0x0\n"},
    };
    for (const Case& c : cases) {
        Built b({{"num_clusters", c.clusters}, {"num_cores", c.cores}, {"modify_scp_pik", c.modify}});
        EXPECT_EQ(c.version, b.param("scp", "css_version")) << c.clusters << c.cores << c.modify;
        EXPECT_EQ(c.scpClusters, b.param("scp", "num_clusters"));
        EXPECT_EQ(c.scpCores, b.param("scp", "num_cores"));
        // Queued during construction, delivered by init.
        EXPECT_TRUE(b.messages.empty());
        b.control.init();
        std::vector<std::string> info = b.texts(1);
        const bool reported = !info.empty() && info[0].find("Unrecognised") != std::string::npos;
        EXPECT_EQ(c.report != nullptr, reported);
        if (c.report && reported) { EXPECT_EQ(c.report, info[0]); }
    }
}

TEST(ComputeSubsystem, ConstructionFailsWithTheLoaderTextWhenTheCoreLibraryIsBroken) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    struct Case {
        const char* variant; // null: no library at all
        const char* text;
    };
    const Case cases[] = {
        {"failing_factory", "no licence for (QEV_Trevik-M7|QEVTobrunx2CT)"}, // the first core built
        {"wrong_version", "Version mismatch between model and core"},
        {nullptr, "libqevvkmodel.so"},
    };
    for (const Case& c : cases) {
        // A fresh process each: the loader keeps the first library it opens.
        const std::string path =
            c.variant ? std::string(VP_BAD_MODELS_DIR) + "/" + c.variant + "/libqevvkmodel.so" : std::string();
        EXPECT_EXIT(composition_spies::buildWithBrokenCoreLibrary(c.variant ? path.c_str() : nullptr,
                                                                  "K4TLM_Quorvel_CSS", "css"),
            testing::ExitedWithCode(7), c.text)
            << (c.variant ? c.variant : "missing");
    }
}

// ---- ports ---------------------------------------------------------------------------------

TEST(ComputeSubsystem, PublishesItsPortsAndHidesTheInternalOnes) {
    Built b;
    const auto& ports = b.css->getPublishedPorts();
    EXPECT_EQ(1319u, ports.size());
    EXPECT_EQ(1u, ports.count("$control"));
    for (const char* name :
         {"spis_out[0]", "spis_out[959]", "master_clock_in", "S32KCLK", "REFCLK", "CPU0PLLCLK_IN", "PXLPLLCLK_IN",
          "TCUINCLK", "TCUCLKSEL", "TCUCLKEN", "irqs[0]", "irqs[223]", "cluster0_ticks[3]", "cluster1_ticks[0]",
          "scp_ticks", "mcp_ticks", "c0_core_freq[3]", "c1_core_freq[2]", "customer_coherent_ext_pvbus_s",
          "customer_ext_pvbus_m3", "customer_ext_dfi_pvbus_m[3]", "scp_customer_ext_pvbus_m",
          "mcp_customer_ext_pvbus_m", "leds", "user_switches", "dp_display[1]", "systop_reset_out", "poreset",
          "scp_ss_reset_out", "mcp_ss_reset_out", "pll_lock_irq[7]", "pll_unlock_irq[0]", "sys_pll_lock_irq",
          "pxl_pll_unlock_irq", "pll_lock[16]", "cluster_freq[1]", "scp_freq", "mcp_freq",
          "cluster_temperature[11]", "smmu_tbs_pvbus_s", "smmu_id_routed_m", "dpu_smmu_tbs_pvbus_s",
          "dpu_smmu_id_routed_m", "identify", "reset_out[7]", "reset_in[0]", "reset_in[7]"})
        EXPECT_NE(nullptr, b.css->lookupPort(name)) << name;
    for (const char* name : {"irqs[224]", "spis_out[960]", "spis_in[0]", "scp_filter_control", "smmu_mapper_control",
                             "dpu_smmu_mapper_control", "c0_broadcastouter", "tmp_addressmap_control", "reset_in[8]"})
        EXPECT_EQ(nullptr, b.css->lookupPort(name)) << name;
}

// ---- behaviours -----------------------------------------------------------------------------

TEST(ComputeSubsystem, InitHoldsEveryCoreInResetAndReportsByDiagnosticsLevel) {
    struct Case {
        mfw::Params params;
        std::vector<std::pair<std::string, int>> messages; // in order
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{{"diagnostics", "1"}}, {{"css.init() start\n", 1}, {"css.init() done\n", 1}}},
        {{{"diagnostics", "3"}, {"part_num", "0"}}, {{"css.init() start\n", 1}, {"css.init() done\n", 1}}},
        {{{"diagnostics", "4"}}, {{"css.init() start\n", 1}, {"css.init() done\ncss.MIDR = 0x3f0f4120\n", 1}}},
        {{{"diagnostics", "4"}, {"part_num", "0"}},
         {{"css.init() start\n", 1}, {"css.init() done\ncss.MIDR = 0x3f0f4100\n", 1}}},
        {{{"num_clusters", "1"}, {"num_cores", "1"}},
         {{"1 clusters is not a standard configuration\n", 0}, {"1 core per cluster is not a standard configuration\n", 0}}},
        {{{"num_cores", "1"}, {"diagnostics", "2"}},
         {{"css.init() start\n", 1}, {"1 core per cluster is not a standard configuration\n", 0}, {"css.init() done\n", 1}}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Built b(cases[i].params);
        Sinks out(*b.css, "reset_out", Css::kCoreResets);
        b.control.init();
        EXPECT_EQ(cases[i].messages, b.messages) << "case " << i;
        for (unsigned k = 0; k < Css::kCoreResets; ++k)
            EXPECT_EQ(std::vector<mfw::Signal::State>{mfw::Signal::Set}, out.seen[k]) << "case " << i << " k " << k;
    }
    // The children were initialised after the checks.
    Built b;
    b.control.init();
    EXPECT_EQ(std::vector<std::string>{"v8ect0.init"}, events());
}

TEST(ComputeSubsystem, SharedInterruptsRelayAndReportWhenMonitored) {
    struct Case {
        const char* diagnostics;
        const char* monitor;
        std::set<unsigned> reported; // among the probed lines
        std::vector<std::string> warnings;
    };
    const std::vector<unsigned> probed = {0, 3, 4, 5, 17, 100, 959};
    const std::vector<Case> cases = {
        {"0", "all", {}, {}},
        {"3", "all", {}, {}},
        // Line 0 is watched at level 4 whatever the text says.
        {"4", "none", {0}, {}},
        {"4", "", {0}, {}},
        {"4", "all", {0, 3, 4, 5, 17, 100, 959}, {}},
        {"4", "ALL", {0}, {}},
        {"4", "3,17", {0, 3, 17}, {}},
        {"4", "3, 17", {0, 3, 17}, {}},
        {"4", "3,,17", {0, 3}, {}},
        {"4", "3-5", {0, 3, 5}, {}},
        {"4", "960,4", {0, 4}, {"Invalid interrupt number: 960 \n"}},
        {"4", "99999999999999999999,959", {0, 959}, {"Invalid interrupt number: 99999999999999999999 \n"}},
        {"4", "0;100", {0, 100}, {}},
        // A number's value counts, not its digits.
        {"4", "0005,0960,000000000000017", {0, 5, 17}, {"Invalid interrupt number: 960 \n"}},
    };
    for (const Case& c : cases) {
        Built b({{"diagnostics", c.diagnostics}, {"monitor_interrupts", c.monitor}});
        Sinks out(*b.css, "spis_out", Css::kSharedInterrupts);
        b.control.init();
        EXPECT_EQ(c.warnings, b.texts(0)) << c.monitor;
        b.messages.clear();
        for (unsigned n : probed) {
            b.css->spisIn(n).setValue(mfw::Signal::Set);
            b.css->spisIn(n).setValue(mfw::Signal::Clear);
        }
        std::vector<std::string> expected;
        for (unsigned n : probed)
            if (c.reported.count(n)) {
                expected.push_back("CSS SPI[" + std::to_string(n) + "] = Set\n");
                expected.push_back("CSS SPI[" + std::to_string(n) + "] = Clear\n");
            }
        EXPECT_EQ(expected, b.texts(1)) << c.diagnostics << " '" << c.monitor << "'";
        for (unsigned n : probed)
            EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), out.seen[n]) << n;
    }
    // Unbound outputs take nothing and print no undefined-behaviour report.
    Built b({{"diagnostics", "4"}, {"monitor_interrupts", "1"}});
    b.control.init();
    b.messages.clear();
    testing::internal::CaptureStdout();
    b.css->spisIn(1).setValue(mfw::Signal::Set);
    mfw::Signal src;
    src.connectTo(b.css->findPort("reset_in[2]"));
    src.setValue(mfw::Signal::Clear);
    b.control.reset(0);
    EXPECT_EQ("", withoutPortLines(testing::internal::GetCapturedStdout()));
    EXPECT_EQ(std::vector<std::string>{"CSS SPI[1] = Set\n"}, b.texts(1));
}

// With the default "none", line 0 still reports when a source outside raises it; others stay silent.
TEST(ComputeSubsystem, LineZeroIsMonitoredWithNoneFromTheOutsideInput) {
    Built b(mfw::Params{{"diagnostics", "4"}});
    b.control.init();
    b.messages.clear();
    mfw::Signal line0, line5;
    line0.connectTo(b.css->findPort("irqs[0]"));
    line5.connectTo(b.css->findPort("irqs[5]"));
    line5.setValue(mfw::Signal::Set);
    line0.setValue(mfw::Signal::Set);
    line0.setValue(mfw::Signal::Clear);
    EXPECT_EQ((std::vector<std::string>{"CSS SPI[0] = Set\n", "CSS SPI[0] = Clear\n"}), b.texts(1));
}

TEST(ComputeSubsystem, CoreResetsPassOnlyForConfiguredCores) {
    struct Case {
        const char* clusters;
        const char* cores;
        std::set<unsigned> passing;
    };
    const Case cases[] = {
        {"2", "2", {0, 1, 4, 5}},
        {"1", "2", {0, 1}},
        {"2", "1", {0, 4}},
        {"1", "1", {0}},
    };
    for (const Case& c : cases) {
        Built b({{"num_clusters", c.clusters}, {"num_cores", c.cores}});
        Sinks out(*b.css, "reset_out", Css::kCoreResets);
        std::vector<std::unique_ptr<mfw::Signal>> in(Css::kCoreResets);
        for (unsigned k = 0; k < Css::kCoreResets; ++k) {
            in[k].reset(new mfw::Signal);
            in[k]->connectTo(b.css->findPort("reset_in[" + std::to_string(k) + "]"));
            in[k]->setValue(mfw::Signal::Clear);
            in[k]->setValue(mfw::Signal::Set);
        }
        for (unsigned k = 0; k < Css::kCoreResets; ++k) {
            const auto expected = c.passing.count(k)
                                      ? std::vector<mfw::Signal::State>{mfw::Signal::Clear, mfw::Signal::Set}
                                      : std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Set};
            EXPECT_EQ(expected, out.seen[k]) << c.clusters << "x" << c.cores << " k " << k;
        }
    }
}

namespace {
} // namespace

// The two SMMU mappers' "control", as the wiring joins them, connect to the subsystem's ports
// for them: each mapper is the initiating end, the subsystem's port the answering one.
TEST(ComputeSubsystem, EachSmmuMappersControlConnectsToTheSubsystemsPort) {
    Built b;
    const std::pair<const char*, mfw::Port*> wiring[] = {
        {"smmu_mapper", &b.css->smmuMapperControl()},
        {"dpu_smmu_mapper", &b.css->dpuSmmuMapperControl()},
    };
    for (const auto& w : wiring)
        EXPECT_EQ("", composition_spies::mapperControlWiring(b.css->child(w.first), *w.second)) << w.first;
}

TEST(ComputeSubsystem, MappersAndTheScpFilterGetTheSubsystemsAnswers) {
    Built b(mfw::Params{{"diagnostics", "3"}});
    Quorvel_Top_NMS::PVBusMapperControl_93 smmu, dpu;
    // The mapper's port connects to the implementing side, as the wiring does.
    smmu.connectTo(b.css->smmuMapperControl());
    dpu.connectTo(b.css->dpuSmmuMapperControl());
    struct Case {
        uint32_t kind;
        bool read;
        bool throughPointer;
        unsigned output;
    };
    const Case cases[] = {
        {pv::ServiceNone, true, false, 0},     {pv::ServiceNone, false, false, 1}, {pv::ServicePCIe, true, false, 2},
        {pv::ServicePCIe, false, true, 2},     {pv::ServiceFarAtomic, false, false, 1},
        {pv::ServiceKind3, true, true, 0},
    };
    for (const Case& c : cases) {
        Request r;
        pv::TransactionAttributes a;
        a.setServiceKind(c.kind);
        if (c.throughPointer) r.attributes = &a;
        else r.incoming = a;
        r.isRead = c.read;
        EXPECT_EQ(c.output, smmu.remap(r)) << c.kind << c.read;
        EXPECT_EQ(c.output, dpu.remap(r)) << c.kind << c.read;
    }
    Quorvel_Top_NMS::QFFilterControl_93 filter;
    filter.connectTo(b.css->scpFilterControl());
    b.control.init();
    b.messages.clear();
    EXPECT_TRUE(filter.isEnabled());
    EXPECT_TRUE(filter.isSecureSlave());
    EXPECT_TRUE(filter.isSecureSlave());
    EXPECT_EQ(std::vector<std::string>(2, "CSS::scp_filter_control::isSecureSlave()"), b.texts(1));
    Built quiet(mfw::Params{{"diagnostics", "2"}});
    Quorvel_Top_NMS::QFFilterControl_93 f2;
    f2.connectTo(quiet.css->scpFilterControl());
    quiet.control.init();
    quiet.messages.clear();
    EXPECT_TRUE(f2.isSecureSlave());
    EXPECT_TRUE(quiet.messages.empty());
}

TEST(ComputeSubsystem, ResetReachesEveryChildThenTheClusterBroadcasts) {
    Built b;
    std::vector<std::unique_ptr<mfw::Signal>> sinks;
    for (unsigned i = 0; i < 4; ++i) {
        sinks.emplace_back(new mfw::Signal);
        const std::string name = Css::broadcastName(i);
        sinks.back()->setValue.bindFunction(
            [name](mfw::Signal::State s) { events().push_back(name + (s == mfw::Signal::Set ? " Set" : " Clear")); });
        sinks.back()->connectTo(b.css->broadcast(i));
    }
    b.control.init();
    events().clear();
    b.control.reset(3);
    EXPECT_EQ((std::vector<std::string>{"v8ect0.reset 3", "c0_broadcastouter Set", "c1_broadcastouter Set",
                                        "c0_broadcastcachemaint Set", "c1_broadcastcachemaint Set"}),
              events());
    events().clear();
    b.control.terminate();
    EXPECT_EQ(std::vector<std::string>{"v8ect0.terminate"}, events());
}

// ---- debug view -----------------------------------------------------------------------------

TEST(ComputeSubsystem, ParametersById) {
    Built b({{"num_cores", "1"}, {"hln310_revision", "r1p1"}, {"monitor_interrupts", "all"}});
    Css& c = *b.css;
    struct Name {
        const char* name;
        uint32_t id;
    };
    const Name names[] = {{"cache_state_modelled", 0x10000057}, {"diagnostics", 0x10000000},
                          {"modify_scp_pik", 0x10000058},       {"num_clusters", 0x10000001},
                          {"num_cores", 0x10000002},            {"l2cachesize_config", 0x10000059},
                          {"monitor_clocks", 0x1000005a},       {"hln310_revision", 0x10000005},
                          {"trustedSRAM_config", 0x1000005b},   {"monitor_interrupts", 0x1000005c},
                          {"part_num", 0x1000005d},             {"hln310_revisio", 0},
                          {"", 0}};
    for (const Name& n : names) EXPECT_EQ(n.id, c.parameterNameToId(n.name)) << "'" << n.name << "'";
    int64_t v = 0;
    EXPECT_EQ(0u, c.parameter_read_func(0x10000002, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(0u, c.parameter_read_func(0x1000005d, &v));
    EXPECT_EQ(2, v);
    std::string s;
    EXPECT_EQ(0u, c.parameter_read_string_func(0x10000005, &s));
    EXPECT_EQ("r1p1", s);
    EXPECT_EQ(0u, c.parameter_read_string_func(0x1000005c, &s));
    EXPECT_EQ("all", s);
    v = 2;
    EXPECT_EQ(0u, c.parameter_write_func(0x10000057, &v));
    EXPECT_EQ(0u, c.parameter_read_func(0x10000057, &v));
    EXPECT_EQ(1, v);
    EXPECT_EQ(3u, c.parameter_read_func(0x10000002, nullptr));
    EXPECT_EQ(3u, c.parameter_write_func(0x10000002, nullptr));
    testing::internal::CaptureStdout();
    EXPECT_EQ(1u, c.parameter_read_func(0x10000003, &v));
    EXPECT_EQ(1u, c.parameter_write_func(0x10000005, &v));
    EXPECT_EQ(1u, c.parameter_read_string_func(0x10000002, &s));
    EXPECT_EQ(1u, c.parameter_write_string_func(0x10000000, &s));
    EXPECT_EQ(1u, c.parameter_write_func(c.parameter_name_to_id(""), &v));
    EXPECT_EQ("error: Component__K4TLM_Quorvel_CSS::parameter_read_func: undefined parameter id '0x10000003'\n"
              "error: Component__K4TLM_Quorvel_CSS::parameter_write_func: undefined parameter id '0x10000005'\n"
              "error: Component__K4TLM_Quorvel_CSS::parameter_read_string_func: undefined parameter id '0x10000002'\n"
              "error: Component__K4TLM_Quorvel_CSS::parameter_write_string_func: undefined parameter id "
              "'0x10000000'\n"
              "error: Component__K4TLM_Quorvel_CSS::parameter_write_func: undefined parameter id '0x00000000'\n",
              withoutPortLines(testing::internal::GetCapturedStdout()));
    // A debugger's write reaches the behaviours, not what construction derived.
    Sinks out(c, "reset_out", Css::kCoreResets);
    mfw::Signal in;
    in.connectTo(c.findPort("reset_in[1]"));
    in.setValue(mfw::Signal::Clear);
    v = 2;
    EXPECT_EQ(0u, c.parameter_write_func(0x10000002, &v));
    in.setValue(mfw::Signal::Clear);
    EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), out.seen[1]);
    EXPECT_EQ("2", b.param("scp", "num_cores"));
}

TEST(ComputeSubsystem, DebugViewListsItselfAndItsDescendants) {
    Built b;
    Css& c = *b.css;
    EXPECT_EQ(nullptr, c.debugObject());
    EXPECT_EQ("K4TLM_Quorvel_CSS", b.control.getProperty("component_name"));
    EXPECT_EQ("System", b.control.getProperty("component_type"));
    EXPECT_EQ("unreleased", b.control.getProperty("version"));
    EXPECT_EQ("", b.control.getProperty("no_such_property"));
    b.control.configure({{"scp.anything", "1"}, {"nodot", "2"}});
    ASSERT_NE(nullptr, c.debugObject());
    EXPECT_TRUE(c.debugObject()->isInitialized());

    mfw::MFWControlProtocol::HUVEMap plain, prefixed;
    b.control.populateHUVEMap(plain, "");
    prefixed["top.css"] = nullptr; // a key the caller holds keeps its value
    b.control.populateHUVEMap(prefixed, "top.");
    EXPECT_EQ(c.debugObject(), plain["css"]);
    EXPECT_EQ(nullptr, prefixed["top.css"]);
    // Children without a debug view of their own (placeholders, the distributor) add nothing.
    for (const char* key : {"css", "css.cluster1.cpu0", "css.cluster0.cpu1", "css.ku101_uart_ap", "css.xbq250",
                            "css.v8ect0", "css.mem", "css.xbq250_buslogger"})
        EXPECT_EQ(1u, plain.count(key)) << key;
    EXPECT_EQ(plain.size(), prefixed.size());
    for (const auto& e : plain) {
        EXPECT_EQ(0u, e.first.rfind("css", 0)) << e.first;
        EXPECT_EQ(1u, prefixed.count("top." + e.first)) << e.first;
    }

    // "ETFR", the one register, reads the extended-target-features text.
    vrtapi::HUVE* huve = gen::findChildHUVE("css", plain);
    ASSERT_NE(nullptr, huve);
    vrtapi::HUVEReg_t reg;
    uint32_t n = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegRead(1, &reg, &n, 1));
    EXPECT_EQ(0, reg.bytes[0]);
    c.appendExtendedTargetFeatures("feat");
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegRead(1, &reg, &n, 1));
    EXPECT_EQ(0, std::memcmp(reg.bytes, "feat", 5));
    vrtapi::HUVEParameterInfo_t info;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameterInfo("monitor_interrupts", &info));
    EXPECT_EQ(0x1000005cu, info.id);

    std::string value = "stale";
    EXPECT_EQ(vrtapi::HUVE_STATUS_OK, c.huveGetProperty("component_name", value));
    EXPECT_EQ("K4TLM_Quorvel_CSS", value);
    EXPECT_NE(vrtapi::HUVE_STATUS_OK, c.huveGetProperty("nothing", value));
    EXPECT_EQ("", value);
    c.huveLoadApplicationFile("image.axf");
    c.huveLoadApplicationFile("image.axf");
    std::map<std::string, std::string> apps;
    c.huveGetApplications(apps);
    EXPECT_EQ((std::map<std::string, std::string>{{"image.axf", ""}}), apps);

    b.control.terminate();
    EXPECT_EQ(nullptr, c.debugObject());
    EXPECT_TRUE(c.ownDebugMap().empty());
}

TEST(ComputeSubsystem, PropertiesAsItsParentReadsThem) {
    Built b;
    const std::pair<const char*, const char*> properties[] = {
        {"component_name", "K4TLM_Quorvel_CSS"}, {"component_type", "System"}, {"default_view", "auto"},
        {"deprecated", "0"}, {"description", "K4TLM Compute Subsystem"}, {"dso_safe", "1"},
        {"executes_software", "0"}, {"expose_extern_sub_component_huve", "1"}, {"has_huve", "1"},
        {"has_implicit_clk_in", "1"}, {"hidden", "0"}, {"is_single_stepped", "0"},
        {"resources_are_public", "0"}, {"version", "unreleased"}, {"debugger_name", ""}, {"hwversion", ""},
        {"loadfile_extension", ""}, {"mtdomains", ""}, {"variant", ""}};
    for (const auto& p : properties) EXPECT_EQ(p.second, b.control.getProperty(p.first)) << p.first;
}

namespace {
// The compute subsystem's own debug view, as a debugger finds it after configure.
vrtapi::HUVE* configuredDebugView(Built& b) {
    b.control.configure({});
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    return gen::findChildHUVE("css", map);
}
} // namespace

// "ETFR" as a debugger's register listing describes it: the one register of a pseudo group.
TEST(ComputeSubsystem, TheExtendedFeaturesRegisterIsAPseudoGroupsSideEffectingTextRegister) {
    Built b;
    vrtapi::HUVE* huve = configuredDebugView(b);
    ASSERT_NE(nullptr, huve);
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t count = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetGroups(0, 4, &count, groups));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("ExtendedTargetFeatureRegisterGroup", groups[0].name);
    EXPECT_EQ(1u, groups[0].numRegsInGroup);
    EXPECT_EQ(1, groups[0].isPseudo);
    vrtapi::HUVERegInfo_t reg;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVERegGetMap(groups[0].groupID, 0, 1, &count, &reg));
    ASSERT_EQ(1u, count);
    EXPECT_STREQ("ETFR", reg.name);
    EXPECT_STREQ("Extended Target Features", reg.description);
    EXPECT_EQ(0u, reg.regNumber);
    EXPECT_EQ(0u, reg.bitsWide);
    EXPECT_EQ(uint32_t(vrtapi::HUVE_REG_READ_ONLY), uint32_t(reg.attribute));
    EXPECT_EQ(1, reg.hasSideEffects);
    EXPECT_EQ(0u, reg.lsbOffset);
}

TEST(ComputeSubsystem, ADebuggersIntegerWritesKeepTheLow32Bits) {
    Built b;
    vrtapi::HUVE* huve = configuredDebugView(b);
    ASSERT_NE(nullptr, huve);
    struct Case {
        uint32_t id;
        int64_t written;
        int64_t read; // the 32-bit member, zero-extended
    };
    const Case cases[] = {
        {0x10000002, 0x100000005, 5},                 // num_cores
        {0x10000001, -1, 4294967295},                 // num_clusters: all 32 bits set
        {0x1000005d, 0xFFFFFFFF, 4294967295},         // part_num
        {0x10000000, 0x7FFFFFFF00000003, 3},          // diagnostics
        {0x10000057, 2, 1},                           // cache_state_modelled, a bool
    };
    for (const Case& c : cases) {
        vrtapi::HUVEParameterValue_t in(c.id, c.id == 0x10000057 ? vrtapi::HUVE_PARAM_BOOL : vrtapi::HUVE_PARAM_INT,
                                        c.written, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVESetParameters(1, &in, &error)) << std::hex << c.id;
        vrtapi::HUVEParameterValue_t out(c.id, in.dataType, 0, "");
        uint32_t count = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVEGetParameterValues(1, &count, &out)) << std::hex << c.id;
        EXPECT_EQ(c.read, out.intValue) << std::hex << c.id;
    }
    // The behaviours compare the signed 32-bit fields: all 32 bits set is -1 there. So
    // num_clusters 0xFFFFFFFF leaves every core in reset, and diagnostics 0xFFFFFFFF prints the
    // progress lines of a level above 0 but neither the MIDR line nor the filter's trace.
    vrtapi::HUVEParameterValue_t diagnostics(0x10000000, vrtapi::HUVE_PARAM_INT, 0xFFFFFFFF, "");
    vrtapi::HUVEFactoryErrorMessage_t error;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve->HUVESetParameters(1, &diagnostics, &error));
    Sinks out(*b.css, "reset_out", Css::kCoreResets);
    mfw::Signal core;
    core.connectTo(b.css->findPort("reset_in[0]"));
    core.setValue(mfw::Signal::Clear);
    EXPECT_EQ(std::vector<mfw::Signal::State>{mfw::Signal::Set}, out.seen[0]);
    b.messages.clear();
    b.control.init();
    std::vector<std::string> info = b.texts(1);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ("css.init() done\n", info.back());
    Quorvel_Top_NMS::QFFilterControl_93 filter;
    filter.connectTo(b.css->scpFilterControl());
    b.messages.clear();
    EXPECT_TRUE(filter.isSecureSlave());
    EXPECT_TRUE(b.texts(1).empty());
}

TEST(ComputeSubsystem, SerializationIsReportedAsMissing) {
    Built b;
    b.control.init();
    b.control.serializeState("stream", nullptr);
    ASSERT_FALSE(b.messages.empty());
    EXPECT_EQ(std::make_pair(std::string("css : component needs serialization, but it hasn't been implemented yet!\n"), -1),
              b.messages.back());
}

namespace {
} // namespace

// ---- wiring ---------------------------------------------------------------------------------

TEST(ComputeSubsystemWiring, EveryRowIsMadeOrChargedToAPlaceholder) {
    testing::internal::CaptureStdout();
    Built b;
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, out.find("findPort() failed")) << out;
    const compositions::ConnectionReport& r = b.css->connectionReport();
    std::size_t missed = 0;
    for (const auto& m : r.placeholderMisses) missed += m.second;
    EXPECT_EQ(1749u, r.rows);
    EXPECT_EQ(r.rows, r.made + missed);
    // One information line per placeholder child, delivered at init.
    EXPECT_TRUE(b.placeholderLines.empty());
    b.control.init();
    std::vector<std::string> lines;
    for (const auto& l : b.placeholderLines) {
        EXPECT_EQ(1, l.second);
        lines.push_back(l.first);
    }
    // Every child is a model now: no row is charged to a placeholder.
    EXPECT_EQ(0u, missed);
    EXPECT_EQ(std::vector<std::string>{}, lines);
    // The temporary addressable port is bound to nothing afterwards.
    EXPECT_TRUE(b.css->addressMapControl().mapRange.isUnbound());
}

namespace {
using Master = composition_spies::PortMaster;
// A sparse RAM over the whole 1 TiB the windows fall in.
std::unique_ptr<pv::BusSlave> ram(const char* name) {
    std::unique_ptr<pv::BusSlave> r(pv::BusSlave::create(name, simulation().context(), 1ull << 40, 3));
    r->setAccess(0, (1ull << 40) - 1, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    return r;
}
} // namespace

TEST(ComputeSubsystemWiring, OnlyTheTwoHniWindowsReachTheNetworkInterconnect) {
    Built b;
    auto* decoder = dynamic_cast<pv::BusDecoder*>(b.css->child("hni_decoder"));
    ASSERT_NE(nullptr, decoder);
    EXPECT_EQ(2u, decoder->rangeCount());
    std::unique_ptr<pv::BusSlave> m2 = ram("test:m2"), m3 = ram("test:m3");
    b.css->findPort("customer_ext_pvbus_m2").connectTo(m2->pvbus_s);
    b.css->findPort("customer_ext_pvbus_m3").connectTo(m3->pvbus_s);
    Master cpu(b.css->child("exclusive_monitor_6")->findPort("pvbus_s"));
    struct Case {
        uint64_t address;
        bool reaches;
    };
    const Case cases[] = {{0x67FFFFFCull, false}, {0x68000000ull, true},   {0x6FFFFFFCull, true},
                          {0x70000000ull, false}, {0x28FFFFFFFCull, false}, {0x2900000000ull, true},
                          {0x48FFFFFFFCull, true}, {0x4900000000ull, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.reaches, cpu.gen->write32(c.address, 0xC0DE0000u | uint32_t(c.address & 0xFFFF)))
            << std::hex << c.address;
        uint32_t v = 0;
        EXPECT_EQ(c.reaches, cpu.gen->read32(c.address, &v)) << std::hex << c.address;
        if (c.reaches) { EXPECT_EQ(0xC0DE0000u | uint32_t(c.address & 0xFFFF), v) << std::hex << c.address; }
    }
}

TEST(ComputeSubsystemWiring, InterruptSourcesReachTheDistributorAsAWiredOr) {
    Built b;
    std::unique_ptr<pv::BusMaster> m(new pv::BusMaster("test:gicmaster", simulation().context()));
    m->pvbus_m.connectTo(b.css->child("gic_distributor")->findPort("pvbus_s"));
    std::unique_ptr<pv::TransactionGenerator> gen(m->control.createTransactionGenerator());
    // The distributor's pending register: one bit per shared input, from 0x200.
    auto pending = [&](unsigned n) {
        uint32_t v = 0;
        EXPECT_TRUE(gen->read32(0x200 + 4 * (n / 32), &v));
        return (v >> (n % 32)) & 1;
    };
    mfw::Signal uart, external63, external100, timer;
    uart.connectTo(b.css->child("ku101_uart_ap")->findPort("intr"));
    external63.connectTo(b.css->findPort("irqs[63]"));
    external100.connectTo(b.css->findPort("irqs[100]"));
    timer.connectTo(b.css->child("ap_refclk")->findPort("cntpsirq[1]"));
    external100.setValue(mfw::Signal::Set);
    EXPECT_EQ(1u, pending(100));
    uart.setValue(mfw::Signal::Set);
    EXPECT_EQ(1u, pending(63));
    // The other source of line 63 letting go leaves the UART's interrupt asserted.
    external63.setValue(mfw::Signal::Clear);
    EXPECT_EQ(1u, pending(63));
    uart.setValue(mfw::Signal::Clear);
    EXPECT_EQ(0u, pending(63));
    external63.setValue(mfw::Signal::Set);
    EXPECT_EQ(1u, pending(63));
    uart.setValue(mfw::Signal::Clear);
    EXPECT_EQ(1u, pending(63));
    external63.setValue(mfw::Signal::Clear);
    EXPECT_EQ(0u, pending(63));
    // The generic timer's secure timers are crossed onto 59 and 60.
    timer.setValue(mfw::Signal::Set);
    EXPECT_EQ(1u, pending(59));
    EXPECT_EQ(0u, pending(60));
    external100.setValue(mfw::Signal::Clear);
    EXPECT_EQ(0u, pending(100));
}

namespace {
// A Python TCP client on 127.0.0.1:port that reads until a line starting with "from" has arrived
// (or 10 s passed) and prints that text.
} // namespace

namespace {
// Runs the serial road for the three UARTs; "" when every client received its text.
std::string serialRoad() {
    // The terminals keep their defaults (127.0.0.1, no window with start_telnet false); port 0
    // lets the system choose a free port, so parallel runs do not collide.
    mfw::Params params;
    for (const char* t : {"terminal_uart_ap", "terminal_uart1_ap", "terminal_sec_uart_ap"}) {
        params[std::string(t) + ".start_port"] = "0";
        params[std::string(t) + ".quiet"] = "true";
    }
    Built b(params);
    mfw::MasterClock master("test:master", simulation().context());
    b.css->findPort("master_clock_in").connectTo(master.clockOut());
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    const std::pair<const char*, const char*> lines[] = {
        {"ku101_uart_ap", "terminal_uart_ap"}, {"ku101_uart1_ap", "terminal_uart1_ap"},
        {"ku101_sec_uart_ap", "terminal_sec_uart_ap"}};
    std::string errors;
    for (const auto& line : lines) {
        auto* terminal = dynamic_cast<TelnetTerminal*>(b.css->child(line.second));
        if (!terminal) return std::string(line.second) + " is no telnet terminal\n";
        for (int i = 0; i < 500 && terminal->server().port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (terminal->server().port() == 0) return std::string(line.second) + " does not listen\n";
        const std::string text = std::string("from ") + line.first + "\n";
        TcpClient client(terminal->server().port());
        for (int i = 0; i < 1000 && !terminal->server().isConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Software writes through the UART's bus port: enable, then one byte per character.
        Master cpu(b.css->child(line.first)->findPort("pvbus"));
        bool written = cpu.gen->write32(0x30, 0x301);
        for (char c : text) written = cpu.gen->write8(0x0, static_cast<uint8_t>(c)) && written;
        simulation().run(0.002);
        const std::string received = client.line();
        if (!written) errors += std::string(line.first) + ": a register write failed\n";
        if (received != text) errors += std::string(line.second) + " received '" + received + "'\n";
    }
    b.control.terminate();
    return errors;
}
} // namespace

TEST(ComputeSubsystemWiring, EachUartsCharactersReachItsTerminalsTcpClient) {
    // Its own process: the simulation runs here, and no earlier test's timers may be pending.
    runInOwnProcess(&serialRoad);
}

namespace {
using composition_spies::Double;

// The system control processor's clock outputs.
class ScpDouble : public Double {
public:
    ScpDouble(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : Double("K4TLM_Quorvel_SCP", name, c, p) {
        for (unsigned i = 0; i < 2; ++i) {
            publishPortArrayElement("CLUSTER_CLKDIV", &clusterDiv[i], i);
            publishPortArrayElement("CLUSTER_CLKSEL", &clusterSel[i], i);
        }
        publishPort("PXL_CLKDIV", &pxlDiv);
        publishPort("PXL_CLKSEL", &pxlSel);
        reapplyParameters();
    }
    Quorvel_Top_NMS::ClockRateControl_93 clusterDiv[2], pxlDiv;
    Quorvel_Top_NMS::Value_93 clusterSel[2], pxlSel;
};
mfw::ComponentFactory* newScpDouble() { return new gen::ComponentFactoryClass<ScpDouble>("K4TLM_Quorvel_SCP"); }

// A clock of a set rate under a 1 Hz master clock, and a reader of the rate on a clock port.
struct Clock {
    Clock(mfw::MasterClock& master, const std::string& name, uint64_t hz)
        : divider(name, simulation().context(), hz, 1) {
        divider.clockIn().connectTo(master.clockOut());
    }
    mfw::ClockDivider divider;
};
struct RateReader {
    explicit RateReader(mfw::Port& clock) : divider("test:reader", simulation().context(), 1, 1) {
        clock.connectTo(divider.clockIn());
    }
    double hz() { return divider.multiplier().getFrequency(); }
    mfw::ClockDivider divider;
};

std::string clockTree() {
    Quorvel_Top_NMS::registerPlatformFactories();
    gen::registerComponentFactory("K4TLM_Quorvel_SCP", &newScpDouble, kTestRank + 1);
    Built b;
    auto* scp = dynamic_cast<ScpDouble*>(b.css->child("scp"));
    if (!scp) return "scp is not the double\n";
    const uint64_t MHz = 1000000;
    mfw::MasterClock master("test:master", simulation().context());
    Clock ref(master, "test:ref", 50 * MHz), cpu0(master, "test:cpu0", 1000 * MHz),
        clus(master, "test:clus", 900 * MHz), sys(master, "test:sys", 800 * MHz), dpu(master, "test:dpu", 600 * MHz),
        pxl(master, "test:pxl", 123 * MHz);
    const std::pair<const char*, Clock*> inputs[] = {{"REFCLK", &ref},        {"CPU0PLLCLK_IN", &cpu0},
                                                     {"CLUSPLLCLK_IN", &clus}, {"SYSPLLCLK_IN", &sys},
                                                     {"DPUPLLCLK_IN", &dpu},   {"PXLPLLCLK_IN", &pxl}};
    for (const auto& in : inputs) in.second->divider.clockOut().connectTo(b.css->findPort(in.first));
    RateReader cluster0(b.css->child("cluster0")->findPort("clk_in"));
    RateReader pixel(b.css->child("pxlClkCtrl")->findPort("clk_out"));
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    std::string errors;
    auto expect = [&](double want, double got, const std::string& what) {
        if (want != got) errors += what + ": " + std::to_string(got) + " Hz, not " + std::to_string(want) + "\n";
    };
    expect(50.0 * MHz, cluster0.hz(), "reference at start");
    // One new ratio reaches every used divider: selects 1, 2 and 9 all divide by it.
    scp->clusterDiv[0].set(1, 4);
    const std::pair<unsigned, double> selects[] = {{1, 1000.0 * MHz / 4}, {2, 900.0 * MHz / 4}, {9, 800.0 * MHz / 4}};
    for (const auto& s : selects) {
        scp->clusterSel[0].setValue(s.first);
        expect(s.second, cluster0.hz(), "cluster 0 on select " + std::to_string(s.first));
    }
    // The pixel clock divides the display PLL input, not the pixel PLL input.
    scp->pxlDiv.set(1, 3);
    scp->pxlSel.setValue(2);
    expect(200.0 * MHz, pixel.hz(), "pixel clock");
    pxl.divider.setRate(77 * MHz, 1);
    dpu.divider.setRate(300 * MHz, 1);
    scp->pxlSel.setValue(2);
    expect(100.0 * MHz, pixel.hz(), "pixel clock after the PLLs changed");
    b.control.terminate();
    return errors;
}
} // namespace

TEST(ComputeSubsystemWiring, ClockTreeFollowsTheSystemControlProcessorsSettings) {
    // Its own process: the double replaces the system control processor for this test only.
    runInOwnProcess(&clockTree);
}

namespace {

std::string coreRoad() {
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::Params params = {{"terminal_uart_ap.start_port", "0"}, {"terminal_uart_ap.quiet", "true"}};
    Built b(params);
    mfw::MasterClock master("test:master", simulation().context());
    Clock ref(master, "test:ref", 100000000);
    b.css->findPort("master_clock_in").connectTo(master.clockOut());
    ref.divider.clockOut().connectTo(b.css->findPort("REFCLK"));
    mfw::Signal coreReset;
    coreReset.connectTo(b.css->findPort("reset_in[0]"));
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    auto* terminal = dynamic_cast<TelnetTerminal*>(b.css->child("terminal_uart_ap"));
    if (!terminal) return "no terminal\n";
    for (int i = 0; i < 500 && terminal->server().port() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    TcpClient client(terminal->server().port());
    for (int i = 0; i < 1000 && !terminal->server().isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The program lives in nonTrustedSRAM (0x06000000 behind the network interconnect) and
    // prints through ku101_uart_ap (0x2A400000).
    const std::string text = "from cluster0\n";
    std::string source = "        LA r3, 0x2A400000\n        LI r1, 0x301\n        STW r1, [r3, 0x30]\n";
    for (unsigned char c : text) source += "        LI r1, " + std::to_string(c) + "\n        STB r1, [r3]\n";
    source += "        HALT\n";
    vp_testing::TempDir dir;
    const std::string image = vp_outside::assembleToElf(source, dir.file("print.elf"), 0x06000000);
    mfw::MFWControlProtocol::HUVEMap map;
    b.control.populateHUVEMap(map, "");
    vrtapi::HUVE* cpu = gen::findChildHUVE("css.cluster0.cpu0", map);
    if (!cpu) return "no debug interface for css.cluster0.cpu0\n";
    if (cpu->HUVEExecLoadApplication(image.c_str(), true, false, nullptr) != vrtapi::HUVE_STATUS_OK)
        return "loading into nonTrustedSRAM failed\n";
    // Held in reset until the line is released from outside.
    simulation().run(0.0005);
    uint64_t before = 1;
    cpu->HUVEGetInstructionCount(&before);
    coreReset.setValue(mfw::Signal::Clear);
    simulation().run(0.005);
    const std::string received = client.line();
    std::string errors;
    if (before != 0) errors += "the core ran while held in reset\n";
    if (received != text) errors += "the terminal received '" + received + "'\n";
    b.control.terminate();
    return errors;
}
} // namespace

TEST(ComputeSubsystemWiring, AClusterCoreRunsFromSramAndPrintsThroughTheUart) {
    // Its own process: the run starts the kernel.
    runInOwnProcess(&coreRoad);
}

namespace {
// A system MMU whose three translation slaves are RAMs, each holding its own number.
class SmmuDouble : public Double {
public:
    SmmuDouble(const char* name, mfw::SimulationContext* c, const mfw::Params& p) : Double("TLU_170", name, c, p) {
        for (unsigned i = 0; i < 3; ++i) {
            ram[i].reset(pv::BusSlave::create(std::string(name) + ".tbs" + std::to_string(i), c, 0x10000, 3));
            ram[i]->setAccess(0, 0xFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
            publishPortArrayElement("tbs_pvbus_s", &ram[i]->pvbus_s, i);
        }
        reapplyParameters();
    }
    std::unique_ptr<pv::BusSlave> ram[3];
};
mfw::ComponentFactory* newSmmuDouble() { return new gen::ComponentFactoryClass<SmmuDouble>("TLU_170"); }

std::string mapperRoad() {
    Quorvel_Top_NMS::registerPlatformFactories();
    gen::registerComponentFactory("TLU_170", &newSmmuDouble, kTestRank + 1);
    Built b;
    std::string errors;
    struct Case {
        const char* input;
        const char* smmu;
        uint32_t kind;
        bool read;
        int reached; // translation slave, or -1 for an aborted access
    };
    const Case cases[] = {
        {"smmu_tbs_pvbus_s", "smmu", pv::ServiceNone, true, 0},
        {"smmu_tbs_pvbus_s", "smmu", pv::ServiceNone, false, 1},
        {"smmu_tbs_pvbus_s", "smmu", pv::ServiceFarAtomic, false, 1},
        {"dpu_smmu_tbs_pvbus_s", "dpu_smmu", pv::ServiceNone, true, 0},
        {"dpu_smmu_tbs_pvbus_s", "dpu_smmu", pv::ServiceNone, false, 1},
        // Output 2 of the display path is not wired: the mapper's abort answers. (Memory answers
        // PCIe service requests as services, so the PCIe choice itself is tested at the port.)
        {"dpu_smmu_tbs_pvbus_s", "dpu_smmu", pv::ServicePCIe, false, -1},
    };
    for (const Case& c : cases) {
        auto* smmu = dynamic_cast<SmmuDouble*>(b.css->child(c.smmu));
        if (!smmu) return std::string(c.smmu) + " is not the double\n";
        for (unsigned i = 0; i < 3; ++i) {
            uint32_t mark = 0xA0 + i;
            std::unique_ptr<pv::BusMaster> m(new pv::BusMaster("test:seed", simulation().context()));
            m->pvbus_m.connectTo(smmu->ram[i]->pvbus_s);
            std::unique_ptr<pv::TransactionGenerator> g(m->control.createTransactionGenerator());
            g->write32(0x100, mark);
        }
        Master cpu(b.css->findPort(c.input));
        pv::TransactionAttributes a;
        a.setServiceKind(c.kind);
        cpu.gen->setTransactionAttributes(a);
        const std::string what = std::string(c.input) + " kind " + std::to_string(c.kind) + (c.read ? " read" : " write");
        if (c.read) {
            uint32_t v = 0;
            const bool ok = cpu.gen->read32(0x100, &v);
            if (ok != (c.reached >= 0)) errors += what + ": access " + (ok ? "done" : "aborted") + "\n";
            else if (ok && v != 0xA0u + c.reached) errors += what + ": read " + std::to_string(v) + "\n";
        } else {
            const bool ok = cpu.gen->write32(0x100, 0x55);
            if (ok != (c.reached >= 0)) errors += what + ": access " + (ok ? "done" : "aborted") + "\n";
            for (int i = 0; ok && i < 3; ++i) {
                std::unique_ptr<pv::BusMaster> m(new pv::BusMaster("test:check", simulation().context()));
                m->pvbus_m.connectTo(smmu->ram[i]->pvbus_s);
                std::unique_ptr<pv::TransactionGenerator> g(m->control.createTransactionGenerator());
                uint32_t v = 0;
                g->read32(0x100, &v);
                if ((v == 0x55) != (i == c.reached)) errors += what + ": slave " + std::to_string(i) + " holds " + std::to_string(v) + "\n";
            }
        }
    }
    return errors;
}
} // namespace

TEST(ComputeSubsystemWiring, MappersSteerTheTranslationInputs) {
    // Its own process: the system-MMU double replaces both system MMUs for this test only.
    runInOwnProcess(&mapperRoad);
}

namespace {
std::string scpPath() {
    Quorvel_Top_NMS::registerPlatformFactories();
    Built b;
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    Master scpSide(b.css->child("scp_filter")->findPort("pvbus_s"));
    Master ioSide(b.css->child("exclusive_monitor_4")->findPort("pvbus_s"));
    scpSide.gen->setNonSecure(true);
    ioSide.gen->setNonSecure(true);
    std::string errors;
    // trustedSRAM (0x04000000) takes secure accesses only: the filter makes the system control
    // processor's accesses secure; the same access from an I/O port is refused.
    uint32_t v = 0;
    if (!scpSide.gen->write32(0x04000010, 0x5C9) || !scpSide.gen->read32(0x04000010, &v) || v != 0x5C9)
        errors += "the system control processor's path does not reach trustedSRAM\n";
    if (ioSide.gen->read32(0x04000010, &v)) errors += "a non-secure I/O access reached trustedSRAM\n";
    // Non-secure memory answers both.
    if (!scpSide.gen->write32(0x06000020, 7) || !ioSide.gen->read32(0x06000020, &v) || v != 7)
        errors += "nonTrustedSRAM is not shared by both paths\n";
    return errors;
}
} // namespace

TEST(ComputeSubsystemWiring, TheScpPathPassesItsSecurityFilter) {
    // Its own process: the run starts the kernel.
    runInOwnProcess(&scpPath);
}

namespace {
// The system control processor's four profiling masters onto the memory controllers.
class ScpBusDouble : public Double {
public:
    ScpBusDouble(const char* name, mfw::SimulationContext* c, const mfw::Params& p)
        : Double("K4TLM_Quorvel_SCP", name, c, p) {
        for (unsigned k = 0; k < 4; ++k) {
            prof[k].reset(new pv::BusMaster(std::string(name) + ".prof" + std::to_string(k), c));
            publishPortArrayElement("pvbus_m_tmk_prof", &prof[k]->pvbus_m, k);
        }
        reapplyParameters();
    }
    std::unique_ptr<pv::BusMaster> prof[4];
};
mfw::ComponentFactory* newScpBusDouble() { return new gen::ComponentFactoryClass<ScpBusDouble>("K4TLM_Quorvel_SCP"); }

std::string memoryProgrammingPorts() {
    Quorvel_Top_NMS::registerPlatformFactories();
    gen::registerComponentFactory("K4TLM_Quorvel_SCP", &newScpBusDouble, kTestRank + 1);
    Built b;
    b.control.configure({});
    b.control.init();
    b.control.reset(0);
    auto* scp = dynamic_cast<ScpBusDouble*>(b.css->child("scp"));
    if (!scp) return "scp is not the double\n";
    // The network interconnect reaches controller k's profiling window at 0x4E030000 + k MiB.
    Master io(b.css->child("exclusive_monitor_4")->findPort("pvbus_s"));
    std::string errors;
    for (unsigned k = 0; k < 4; ++k) {
        std::unique_ptr<pv::TransactionGenerator> direct(scp->prof[k]->control.createTransactionGenerator());
        for (uint64_t offset : {0x0ull, 0x4ull, 0xFE0ull}) {
            uint32_t viaNic = 0xDEAD, viaScp = 0xBEEF;
            const bool a = io.gen->read32(0x4E030000ull + k * 0x100000ull + offset, &viaNic);
            const bool s = direct->read32(offset, &viaScp);
            // Two controllers are open (memory_controllers 2): 2 and 3 ignore both masters, whose
            // reads complete with 0.
            const bool open = k < 2;
            if (!a || !s || viaNic != viaScp || (!open && viaNic != 0))
                errors += "controller " + std::to_string(k) + " offset " + std::to_string(offset) + ": " +
                          (a ? std::to_string(viaNic) : "aborted") + " through the interconnect, " +
                          (s ? std::to_string(viaScp) : "aborted") + " from scp\n";
        }
    }
    return errors;
}
} // namespace

TEST(ComputeSubsystemWiring, MemoryControllerProgrammingPortsAnswerBothMasters) {
    runInOwnProcess(&memoryProgrammingPorts);
}

// A cluster's coherency link crosses the mesh to its system cache, which manages both clusters'
// links: entering and leaving are answered, an unknown action is refused.
TEST(ComputeSubsystemWiring, AClustersCoherencyLinkReachesTheSystemCache) {
    Built b;
    mfw::ComponentBase* mesh = nullptr;
    for (mfw::ComponentBase* c : b.css->getChildren())
        if (c->getName() == "hln310") mesh = c;
    ASSERT_NE(mesh, nullptr);
    SystemCoherency::system_coherency_master_port_t cluster;
    ASSERT_TRUE(cluster.port.connectTo(mesh->findPort("rnf_sci_s[0]")));
    cluster.request_enter();
    EXPECT_EQ(cluster.link_state, SystemCoherency::coherency_enabled);
    cluster.request_leave();
    EXPECT_EQ(cluster.link_state, SystemCoherency::coherency_disabled);
    EXPECT_FALSE(cluster.port.doDownstreamAction(SystemCoherency::DownstreamAction{nullptr, 7}));
}

#include "smmuv3/pmcg_placement.h"
#include "smmuv3/pmu.h"
#include "tlu170/tlu170.h"

namespace {

// The display SMMU's counter-group and RAS interrupts reach the shared interrupts 72, 74, 82
// and 83, each as one pulse.
TEST(ComputeSubsystemWiring, DisplaySmmuInterruptsPulseTheirSharedInterrupts) {
    Built b;
    Sinks out(*b.css, "spis_out", Css::kSharedInterrupts);
    b.control.init();
    auto* smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("dpu_smmu"));
    ASSERT_NE(nullptr, smmu);
    const struct {
        bool pmu;
        unsigned group;
        unsigned spi;
    } cases[] = {{true, 1, 72}, {true, 2, 74}, {false, 0, 82}, {true, 0, 83}};
    for (const auto& c : cases) {
        for (auto& s : out.seen) s.clear();
        ASSERT_TRUE(c.pmu ? smmu->raise_pmcg_interrupt(smmuv3::pmcg_ns, c.group << 16) : smmu->raise_ras_interrupt(smmuv3::ras_fhi, c.group << 16));
        EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), out.seen[c.spi]) << c.spi;
    }
}

// The display SMMU's counter groups (the TCU's and one per TBU), programmed through its
// register port, overflow into their shared interrupts: TCU 83, TBU0 72, TBU1 74.
TEST(ComputeSubsystemWiring, DisplaySmmuCounterGroupsOverflowIntoTheirSharedInterrupts) {
    Built b;
    Sinks out(*b.css, "spis_out", Css::kSharedInterrupts);
    b.control.init();
    b.control.reset(0);
    auto* smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("dpu_smmu"));
    ASSERT_NE(nullptr, smmu);
    smmuv3::imp_def_pmu_distributed_0_t* placement = smmu->pmuPlacement();
    ASSERT_NE(nullptr, placement);
    EXPECT_EQ("distributed-0", smmu->pmuScheme());
    ASSERT_EQ(4u, placement->descriptions().size());  // TCU, TBU0 to TBU2
    Master cpu(*smmu->lookupPort("prog_pvbus_s"));
    const uint64_t base = 0;
    const struct {
        uint32_t pmcg;
        unsigned spi;
    } cases[] = {{0, 83}, {1, 72}, {2, 74}};
    for (const auto& c : cases) {
        const smmuv3::pmcg_description_t& d = placement->descriptions()[c.pmcg];
        const uint64_t page0 = base + d.page0_first, page1 = base + (d.has_page1() ? d.page1_first : d.page0_first);
        const std::pair<uint64_t, uint32_t> writes[] = {
            {page0 + 0xDF8, 0x3},                 // Secure observation
            {page0 + 0x400, (1u << 29) | 1},      // counter 0: transactions, every StreamID
            {page0 + 0xA00, 0xFFFFFFFF}, {page0 + 0xC00, 1}, {page0 + 0xC40, 1},
            {page0 + 0xE50, 1},                   // IRQEN, no MSI address
            {page0 + 0xE04, 1}, {page1 + 0x0, 0xFFFFFFFF}};
        for (const auto& w : writes) ASSERT_TRUE(cpu.gen->write32(w.first, w.second)) << std::hex << w.first;
        for (auto& s : out.seen) s.clear();
        if (c.pmcg == 0)
            placement->trigger_tcu_transaction(0, 7, true, true);
        else
            placement->trigger_port_event(c.pmcg - 1, 0, 1, 7);
        // The interrupt generators' pass runs on the SMMU's work fibers.
        for (int i = 0; i < 100 && out.seen[c.spi].size() < 2; ++i) simulation().run(0.0001);
        EXPECT_EQ((std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}), out.seen[c.spi]) << c.spi;
    }
}

// A snapshot request on TBU1 of the display SMMU captures its counter group at once; the
// acknowledge follows each edge of the request from the SMMU's work fibers, so only once the
// simulation runs.
TEST(ComputeSubsystemWiring, DisplaySmmuSnapshotAcknowledgesComeFromItsWorkFibers) {
    Built b;
    auto* smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("dpu_smmu"));
    ASSERT_NE(nullptr, smmu);
    std::vector<int> levels;
    Quorvel_Top_NMS::Signal_93 ack, request;
    ack.setValue.bindFunction([&](mfw::Signal::State s) { levels.push_back(s == mfw::Signal::Set); });
    ASSERT_TRUE(smmu->lookupPort("tbu_pmusnapshot_ack[1]")->connectTo(ack));
    ASSERT_TRUE(request.connectTo(*smmu->lookupPort("tbu_pmusnapshot_req[1]")));
    b.control.init();
    b.control.reset(0);
    EXPECT_EQ(std::vector<int>{0}, levels);  // the start drives every acknowledge low
    const smmuv3::pmcg_description_t& d = smmu->pmuPlacement()->descriptions()[2];
    const uint64_t page1 = d.has_page1() ? d.page1_first : d.page0_first;
    Master cpu(*smmu->lookupPort("prog_pvbus_s"));
    ASSERT_TRUE(cpu.gen->write32(page1 + 0x0, 0x1234));  // EVCNTR0
    const auto runUntil = [&](std::size_t n) {
        for (int i = 0; i < 100 && levels.size() < n; ++i) simulation().run(0.0001);
    };
    request.setValue(mfw::Signal::Set);
    uint32_t captured = 0;
    ASSERT_TRUE(cpu.gen->read32(page1 + 0x600, &captured));  // SVR0
    EXPECT_EQ(0x1234u, captured);
    EXPECT_EQ(std::vector<int>{0}, levels);
    runUntil(2);
    EXPECT_EQ((std::vector<int>{0, 1}), levels);
    request.setValue(mfw::Signal::Clear);
    EXPECT_EQ((std::vector<int>{0, 1}), levels);
    runUntil(3);
    EXPECT_EQ((std::vector<int>{0, 1, 0}), levels);
    // A request that falls again before the fibers run leaves nothing to acknowledge.
    request.setValue(mfw::Signal::Set);
    request.setValue(mfw::Signal::Clear);
    simulation().run(0.001);
    EXPECT_EQ((std::vector<int>{0, 1, 0}), levels);
}

// With the sampling window open after a release, sec_override driven at the release's own time
// is sampled again; driven later it ends the window and counts only from the next release. Any
// transaction ends the window too, the register port's included, so the registers are read last.
TEST(ComputeSubsystemWiring, PcieSmmuSamplesSecOverrideOnlyAtItsRelease) {
    Built b(mfw::Params{{"smmu.behaviour_of_sampled_at_reset_signals", "1"}});
    auto* smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("smmu"));
    ASSERT_NE(nullptr, smmu);
    Quorvel_Top_NMS::Signal_93 sec;
    ASSERT_TRUE(sec.connectTo(*smmu->lookupPort("sec_override")));
    b.control.init();
    b.control.reset(0);
    using state_t = SMMUv3WRX::SMMUv3WRX_t::reset_state_t;
    ASSERT_EQ(int(state_t::released), int(smmu->state()));
    EXPECT_FALSE(smmu->sampledSecOverride());
    sec.setValue(mfw::Signal::Set);
    EXPECT_TRUE(smmu->sampledSecOverride());
    EXPECT_EQ(int(state_t::released), int(smmu->state()));
    simulation().run(0.0001);
    sec.setValue(mfw::Signal::Clear);
    EXPECT_FALSE(smmu->secOverrideValue().get());
    EXPECT_TRUE(smmu->sampledSecOverride());
    EXPECT_EQ(int(state_t::running), int(smmu->state()));
    sec.setValue(mfw::Signal::Set);  // outside the window: traced only
    sec.setValue(mfw::Signal::Clear);
    EXPECT_TRUE(smmu->sampledSecOverride());
    // The registers were reset with the value sampled again at the release.
    Master cpu(*smmu->lookupPort("prog_pvbus_s"));
    uint32_t scr = 0;
    ASSERT_TRUE(cpu.gen->read32(0x8E18, &scr));  // TCU_SCR
    EXPECT_EQ(0xBu, scr);
}

} // namespace

#include "pv/ats_message.h"
#include "pv/pcie_service.h"

namespace {

// Software's CMD_ATC_INV for StreamID 0x105 on the PCIe system MMU leaves its root-complex port
// pvbus_id_routed_m[2] as one PCIe service request at 0x105000 (StreamID × 4 KiB), and the
// CMD_SYNC behind it completes once the root complex answered.
TEST(ComputeSubsystemWiring, AnAtcInvalidationOfThePcieSmmuReachesItsRootComplex) {
    Built b;
    std::unique_ptr<pv::BusSlave> m2 = ram("test:m2");
    b.css->findPort("customer_ext_pvbus_m2").connectTo(m2->pvbus_s);
    std::unique_ptr<pv::BusSlave> rc{pv::BusSlave::create("test:rc", simulation().context(), 0x100000000ull, 3)};
    Quorvel_Top_NMS::PVDevice_93 device;
    std::vector<std::pair<uint64_t, uint32_t>> seen;  // address, service kind
    device.read.bindFunction([&](pv::ReadTransaction t) {
        auto* m = static_cast<pv::ats_message*>(t.record()->serviceRecord());
        if (m && m->kind == pv::ats_message::atc_invalidate) {
            seen.push_back({t.getAddress(), t.getAttributes() ? t.getAttributes()->serviceKind() : 0u});
            static_cast<pv::ATCInvalidate*>(m->payload)->response = 0;
            m->consumed = true;
        }
        return pv::Tx_Result(pv::Tx_Result::WONTPREFETCH);
    });
    device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result(pv::Tx_Result::OK); });
    pv::slave_config_t serves;
    serves.setFlag4();
    rc->configure(&serves);
    ASSERT_TRUE(rc->device.connectTo(device));
    ASSERT_TRUE(b.css->findPort("smmu_id_routed_m").connectTo(rc->pvbus_s));
    b.control.init();
    b.control.reset(0);
    auto* smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("smmu"));
    ASSERT_NE(nullptr, smmu);
    // The queue and an empty stream table in the RAM behind the network interconnect's window.
    const uint64_t queue = 0x68000000, streams = 0x68010000;
    Master mem(m2->pvbus_s);
    ASSERT_TRUE(mem.gen->write64(queue, 0x40 | (uint64_t(0x105) << 32)));  // CMD_ATC_INV
    ASSERT_TRUE(mem.gen->write64(queue + 8, 52ull));                        // the whole ATC
    ASSERT_TRUE(mem.gen->write64(queue + 16, 0x46));                         // CMD_SYNC
    ASSERT_TRUE(mem.gen->write64(queue + 24, 0));
    Master sw(*smmu->lookupPort("prog_pvbus_s"), true);
    const std::pair<uint32_t, uint32_t> writes[] = {{0x80, uint32_t(streams)}, {0x84, 0},   {0x88, 9},
                                                    {0x90, uint32_t(queue | 4)}, {0x94, 0},  {0x98, 0},
                                                    {0x9C, 0},                   {0x20, 1 | 8}, {0x98, 2}};
    for (const auto& w : writes) ASSERT_TRUE(sw.gen->write32(w.first, w.second)) << std::hex << w.first;
    uint32_t cons = 0;
    for (int i = 0; i < 100 && ((cons & 0x1F) != 2 || seen.empty()); ++i) {
        simulation().run(0.0001);
        ASSERT_TRUE(sw.gen->read32(0x9C, &cons));
    }
    EXPECT_EQ(2u, cons) << smmu->warnings() << smmu->errors();
    EXPECT_EQ((std::vector<std::pair<uint64_t, uint32_t>>{{0x105000, pv::ServicePCIe}}), seen) << smmu->warnings() << smmu->errors();
    EXPECT_EQ(0u, smmu->rootComplexNotFound());
}

} // namespace

#include "mfw/event_source.h"
#include "pv/dvm_message.h"
#include "smmuv3wrx/ras_injection.h"
#include "smmuv3wrx/validation.h"
#include "vp_testing/trace_listener.h"
#include "vqm/environment.h"

namespace {

// The compute subsystem's PCIe system MMU as a test bench meets it: software on its register
// port, the bench on its validation port, a listener on its model's commentary and sinks on
// its RAS interrupt outputs (the board leaves them unwired).
struct SmmuBench {
    Built b;
    TLU170::TLU170_t* smmu = nullptr;
    std::unique_ptr<Master> sw;
    Quorvel_Top_NMS::SMMUv3WRXValidationProtocol_93 harness;
    smmuv3::validation_ifs ifs;
    vp_testing::TraceListener commentary;
    Quorvel_Top_NMS::Signal_93 wires[4];
    int pulses[4] = {};  // tcu_ras_irpt, tbu_ras_irpt[0..2]

    SmmuBench() {
        smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("smmu"));
        if (!smmu) return;
        sw.reset(new Master(*smmu->lookupPort("prog_pvbus_s")));
        const char* names[4] = {"tcu_ras_irpt", "tbu_ras_irpt[0]", "tbu_ras_irpt[1]", "tbu_ras_irpt[2]"};
        for (unsigned i = 0; i < 4; ++i) {
            wires[i].setValue.bindFunction([this, i](mfw::Signal::State s) { pulses[i] += s == mfw::Signal::Set; });
            EXPECT_TRUE(smmu->lookupPort(names[i])->connectTo(wires[i])) << names[i];
        }
        b.control.configure({});
        b.control.init();
        b.control.reset(0);
        EXPECT_TRUE(harness.connectTo(smmu->validation_port));
        harness.fill_out_ifs(&ifs);
        smmu->model().commentary().defineFields();
        commentary.listen(smmu->model().commentary());
    }
    uint64_t read64(uint32_t off) {
        uint64_t v = 0xDEADBEEF;
        EXPECT_TRUE(sw->gen->read64(off, &v)) << std::hex << off;
        return v;
    }
    std::string said() {
        std::string s;
        for (const auto& e : commentary.events) s += e[0] + "\n";
        commentary.events.clear();
        return s;
    }
};

const uint32_t kErrStatus[4] = {0x8E90, 0x48E90, 0x68E90, 0x88E90};  // TCU, TBU0 to TBU2
const uint32_t kErrCtlr[4] = {0x8E88, 0x48E88, 0x68E88, 0x88E88};

// Each kind injected into css.smmu's TBU1 record: the commentary's line, the record and the
// interrupt; then requests that cannot be injected are told and change nothing.
TEST(ComputeSubsystemWiring, PcieSmmuTakesEachInjectedRasKindAndRefusesBadRequests) {
    SmmuBench s;
    ASSERT_NE(nullptr, s.smmu);
    ASSERT_NE(nullptr, s.ifs.ras_injection);
    const uint64_t V = 1ull << 30, UE = 1ull << 29, DE = 1ull << 23;
    const char* where = "group_id:2 node_id:0-record_index_in_node:0 not-a-read-IERR:1-SERR:2";
    auto request = [](uint32_t kind, uint32_t group) {
        smmuv3::ras_injection_request_t r;
        r.kind = kind;
        r.group_id = group;
        r.record_index_in_group = 0;
        r.description.IERR = 1;
        r.description.SERR = 2;
        r.description.is_read = false;
        return r;
    };
    const struct {
        uint32_t kind;
        std::string line;
        uint64_t mask, status;
    } kinds[] = {
        {1, std::string("RAS: injecting CE ") + where + " some_corrected_errors\n", V | UE | (3ull << 24), V | (2ull << 24)},
        {2, std::string("RAS: injecting DE ") + where + " PN:0\n", V | UE | DE, V | DE},
        {3, std::string("RAS: injecting UEO_latent_or_restartable ") + where + " PN:0 SupportsER:0\n", V | UE, V | UE},
        {5, std::string("RAS: injecting UEU_unrecoverable ") + where + " PN:0 SupportsER:0\n", V | UE, V | UE},
        {6, std::string("RAS: injecting UC_uncontainable ") + where + " PN:0 SupportsER:0\n", V | UE, V | UE},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        s.b.control.reset(0);  // empties the records
        for (uint32_t c : kErrCtlr) ASSERT_TRUE(s.sw->gen->write64(c, 0xF));
        for (int& p : s.pulses) p = 0;
        s.said();
        smmuv3::ras_injection_request_t r = request(k.kind, 2);
        r.ce_marking = k.kind == 1 ? 2 : 0;
        EXPECT_TRUE(s.ifs.ras_injection->inject_ras_error(r));
        EXPECT_EQ(k.line, s.said());
        // The interrupt's pulse comes from the SMMU's work fibers.
        for (int i = 0; i < 100 && s.pulses[2] == 0; ++i) simulation().run(0.0001);
        const uint64_t status = s.read64(kErrStatus[2]);
        EXPECT_EQ(k.status, status & k.mask) << std::hex << status;
        EXPECT_EQ(0x0102u, status & 0xFFFF) << std::hex << status;
        for (unsigned g = 0; g < 4; ++g) {
            if (g != 2) {
                EXPECT_EQ(0u, s.read64(kErrStatus[g])) << g;
            }
            EXPECT_EQ(g == 2 ? 1 : 0, s.pulses[g]) << g;
        }
    }
    smmuv3::ras_injection_request_t unknown = request(7, 2);
    const struct {
        const char* name;
        smmuv3::ras_injection_request_t r;
        bool result;
        std::string said;
    } bad[] = {
        {"no group 9", request(5, 9), false,
         "RAS Error attempted to be injected into a non-existent RAS record:-\n"
         "    UEU_unrecoverable  group_id:9 record_index_in_group:0 not-a-read-IERR:1-SERR:2\n"},
        {"kind 7", unknown, true, ""},
        {"kind 0", request(0, 1), true,
         "RAS Error no error asked to be injected:-\n    none  group_id:1 record_index_in_group:0 not-a-read-IERR:1-SERR:2\n"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.name);
        s.b.control.reset(0);
        for (uint32_t c : kErrCtlr) ASSERT_TRUE(s.sw->gen->write64(c, 0xF));
        for (int& p : s.pulses) p = 0;
        s.said();
        EXPECT_EQ(row.result, s.ifs.ras_injection->inject_ras_error(row.r));
        EXPECT_EQ(row.said, s.said());
        simulation().run(0.001);
        for (unsigned g = 0; g < 4; ++g) {
            EXPECT_EQ(0u, s.read64(kErrStatus[g])) << g;
            EXPECT_EQ(0, s.pulses[g]) << g;
        }
        EXPECT_FALSE(s.smmu->model().in_service_failure_mode());
    }
    // A kind above 6 with SFM injects nothing, yet the SMMU enters Service Failure Mode.
    unknown.sfm = true;
    EXPECT_TRUE(s.ifs.ras_injection->inject_ras_error(unknown));
    EXPECT_EQ("Entering Service Failure Mode, all transactions will now abort until next reset.\n"
              "Reason: Injected from test bench\n",
              s.said());
    EXPECT_TRUE(s.smmu->model().in_service_failure_mode());
    for (unsigned g = 0; g < 4; ++g) EXPECT_EQ(0u, s.read64(kErrStatus[g])) << g;
}

// With trace bypass on and no plugin, a broadcast TLB invalidate reaching css.smmu from the
// system side prints its lines. (On the board nothing sends one: the mesh ends DVM messages
// at its routers and the stand-in cores have no TLB maintenance, so the bench gives the SMMU
// the message its system-side port would.)
TEST(ComputeSubsystemWiring, PcieSmmuPrintsItsDvmLinesUnderTraceBypass) {
    VQMEnvironmentVariables::set_env_nonempty("VQM_TRACE_BYPASS", "1");
    mfw::EventSourceBase::resetBypass();
    std::string out;
    {
        testing::internal::CaptureStderr();
        Built b;
        b.control.configure({});  // as the platform does: the debug objects hold the sources
        b.control.init();
        b.control.reset(0);
        auto* smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("smmu"));
        const std::string before = testing::internal::GetCapturedStderr();
        ASSERT_NE(nullptr, smmu);
        testing::internal::CaptureStderr();
        Master sw(*smmu->lookupPort("prog_pvbus_s"));
        EXPECT_TRUE(sw.gen->write32(0x2C, 0));  // SMMU_CR2.PTM clear: broadcast maintenance applies
        DVM::TLBInvalidate m;
        m.exceptionLevel = 2;  // el1_os
        m.security = 3;        // NS
        m.vmidValid = true;
        m.vmid = 4;
        EXPECT_EQ(DVM::ok, smmu->handle_upstream_dvm_message(0, &m));
        out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string::npos, before.find("dvm_tlbinvalidate_received"));
    }
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    EXPECT_NE(std::string::npos, out.find("dvm_tlbinvalidate_received")) << out;
    EXPECT_NE(std::string::npos, out.find("dvm_tlbinvalidate_complete")) << out;
    EXPECT_NE(std::string::npos, out.find("ignored: 0x0")) << out;
}

} // namespace

#include "memory/ram_device.h"
#include "mfw/component_trace.h"
#include "pv/bus_logger.h"

namespace {

// Each completed write a bus logger saw: its address, attribute word and data.
struct LoggedWrites {
    struct Write {
        uint64_t address;
        uint32_t attributes;
        uint32_t data;
    };
    std::vector<Write> seen;
    RZO::v1::EventClass* ec = nullptr;
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        Write w{};
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = ec->getField(i);
            const uint8_t* p = rec + ec->getFieldOffset(i);
            const std::string name = f->getName();
            if (name == "PADDR") std::memcpy(&w.address, p, 8);
            else if (name == "ATTR") std::memcpy(&w.attributes, p, 4);
            else if (name == "DATA") std::memcpy(&w.data, p, 4);
        }
        static_cast<LoggedWrites*>(u)->seen.push_back(w);
    }
    explicit LoggedWrites(pv::PVBusLogger& logger) {
        RZO::v1::TraceSource* s = logger.componentTrace()->getTraceSourceByName("WRITE_ACCESS");
        if (!s) return;
        ec = s->getEventClass((1u << s->getNumFields()) - 1);
        ec->RegisterCallback(&on, this);
        logger.updateTracingActive();
    }
    ~LoggedWrites() {
        if (ec) ec->UnregisterCallback(&on, this);
    }
};

// The PCIe system MMU's interrupt messages, each world's global-error MSI, leave its
// queue-and-MSI port and reach the board's memory behind the network interconnect (the RAM
// model, through a bus logger): the data at its address, the world in the attributes and the
// product's allocation hints with the memory type software chose.
TEST(ComputeSubsystemWiring, PcieSmmuMsisOfEachWorldReachMemoryWithTheirAttributes) {
    Built b;
    mfw::ComponentFactory* rf = gen::newComponentFactory("RAMDevice");
    ASSERT_NE(nullptr, rf);
    std::unique_ptr<Quorvel_Top_NMS::Component__RAMDevice> ram(
        dynamic_cast<Quorvel_Top_NMS::Component__RAMDevice*>(rf->instantiate("test:ram", simulation().context(), {})));
    rf->release();
    ASSERT_NE(nullptr, ram);
    pv::PVBusLogger logger("test:logger", simulation().context(), {});
    ASSERT_TRUE(b.css->findPort("customer_ext_pvbus_m2").connectTo(logger.pvbus_s));
    ASSERT_TRUE(logger.pvbus_m.connectTo(ram->pvbus));
    ram->controlInit();
    b.control.init();
    b.control.reset(0);
    auto* smmu = dynamic_cast<TLU170::TLU170_t*>(b.css->child("smmu"));
    ASSERT_NE(nullptr, smmu);
    LoggedWrites writes(logger);
    ASSERT_NE(nullptr, writes.ec);
    Master mem(ram->pvbus), sw(*smmu->lookupPort("prog_pvbus_s"));
    const uint64_t queue = 0x68000000, msis = 0x68001000;
    for (uint64_t a = queue; a < queue + 0x200; a += 8) ASSERT_TRUE(mem.gen->write64(a, 0));  // opcode 0
    writes.seen.clear();
    // A command of opcode 0 in each world's queue: CERROR_ILL, so the world's GERROR MSI.
    const struct {
        uint32_t page;
        uint32_t data, memattr;
    } worlds[] = {{0x0, 0x55, 0xF}, {0x8000, 0x5D, 0x5}};  // iWB-oWB, iNC-oNC
    for (const auto& w : worlds) {
        const uint64_t address = msis + w.page / 0x100, q = queue + w.page / 0x80;
        const std::pair<uint32_t, uint64_t> regs[] = {
            {w.page + 0x68, address}, {w.page + 0x6C, address >> 32}, {w.page + 0x70, w.data},
            {w.page + 0x74, w.memattr}, {w.page + 0x50, 1}, {w.page + 0x90, q | 4}, {w.page + 0x94, 0},
            {w.page + 0x20, 8}, {w.page + 0x98, 1}};
        for (const auto& r : regs) ASSERT_TRUE(sw.gen->write32(r.first, uint32_t(r.second))) << std::hex << r.first;
    }
    // TBU0's counter group, programmed for an MSI, overflows: the product's groups signal only
    // by wire (SMMU_PMCG_CFGR.MSI is 0), so nothing more reaches memory.
    smmuv3::imp_def_pmu_distributed_0_t* placement = smmu->pmuPlacement();
    ASSERT_NE(nullptr, placement);
    const smmuv3::pmcg_description_t& d = placement->descriptions()[1];
    const uint64_t page0 = d.page0_first, page1 = d.has_page1() ? d.page1_first : d.page0_first;
    const uint64_t group_msi = msis + 0x300;
    const std::pair<uint64_t, uint32_t> group[] = {
        {page0 + 0xDF8, 0x3}, {page0 + 0x400, (1u << 29) | 1}, {page0 + 0xA00, 0xFFFFFFFF}, {page0 + 0xC00, 1},
        {page0 + 0xC40, 1},   {page0 + 0xE58, uint32_t(group_msi)}, {page0 + 0xE5C, uint32_t(group_msi >> 32)},
        {page0 + 0xE60, 0xABCD}, {page0 + 0xE64, 0xE},  // iWT-oWB
        {page0 + 0xE50, 1},   {page0 + 0xE04, 1},     {page1 + 0x0, 0xFFFFFFFF}};
    for (const auto& r : group) ASSERT_TRUE(sw.gen->write32(r.first, r.second)) << std::hex << r.first;
    placement->trigger_port_event(0, 0, 1, 7);
    // The messages go out from the SMMU's work fibers.
    for (int i = 0; i < 200 && writes.seen.size() < 2; ++i) simulation().run(0.0001);
    simulation().run(0.001);
    const struct {
        uint64_t address;
        uint32_t data;
        bool non_secure;
        uint32_t caching;  // attribute bits 7:0: outer and inner types with their allocation hints
    } want[] = {
        {msis, 0x55, true, 0xFF},          // write-back, read- and write-allocate
        {msis + 0x80, 0x5D, false, 0x33},  // non-cacheable: no allocation
    };
    uint32_t overflowed = 0;
    ASSERT_TRUE(sw.gen->read32(page1 + 0xCC0, &overflowed));  // SMMU_PMCG_OVSSET0
    EXPECT_EQ(1u, overflowed & 1) << "the group's counter wrapped";
    ASSERT_EQ(2u, writes.seen.size()) << smmu->warnings() << smmu->errors();
    for (const auto& w : want) {
        SCOPED_TRACE(w.data);
        auto it = std::find_if(writes.seen.begin(), writes.seen.end(),
                               [&](const LoggedWrites::Write& s) { return s.address == w.address; });
        ASSERT_NE(writes.seen.end(), it);
        EXPECT_EQ(w.data, it->data);
        EXPECT_EQ(w.non_secure, ((it->attributes >> 11) & 1) != 0) << std::hex << it->attributes;
        EXPECT_EQ(w.caching, it->attributes & 0xFF) << std::hex << it->attributes;
        EXPECT_EQ(0u, it->attributes & 0x8000) << "the product's messages are not transient";
        uint32_t held = 0;
        ASSERT_TRUE(mem.gen->read32(w.address, &held));
        EXPECT_EQ(w.data, held) << "the RAM holds the message";
    }
}

} // namespace

#include "base_platform_pci_sbsa.h"
#include "pv/stream_identity.h"
#include "smmuv3_for_pcie.h"
#include "smmuv3wrx/smmuv3wrx.h"

namespace {

// A bus logger in front of the RAM that also keeps each write's extended id, where the MPAM
// label travels; its trace fields have no place for that word.
class LabelKeepingLogger : public pv::PVBusLogger {
public:
    using pv::PVBusLogger::PVBusLogger;
    pv::Tx_Result interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                              pv::RemapContextTransactionGenerator* ctx) override {
        extended[address] = ctx->downstream.extraWord;
        return pv::PVBusLogger::interceptWrite(address, tx, ctx);
    }
    std::map<uint64_t, uint64_t> extended;
};

// The PCIe add-on's system MMU, given MPAM, a Secure side and a counter group by its
// parameters: each world's global-error MSI and the group's overflow MSI (counted on an
// upstream read at the wrapper's port 0, which the add-on leaves free) leave on its output
// port, pass the add-on's MSI rewriter and bus logger, enter the compute subsystem on its
// coherent port as on the board, and reach the RAM model behind its external port through a
// second logger. Each carries its own SMMU_(S_)GMPAM or SMMU_PMCG_GMPAM label in the extended
// id (PMG 62:55, PARTID 54:39, NS 38), msi_ra_wa_tr's hints (write allocate, transient) on
// cacheable memory, and lands in the RAM.
TEST(ComputeSubsystemWiring, PcieAddonSmmuMsisOfEachWorldAndAGroupReachMemoryWithTheirMpamLabels) {
    Built b;
    Quorvel_Top_NMS::registerPlatformFactories();
    const std::string mpamidr = std::to_string((0x3Fu << 16) | 0xFF);
    const mfw::Params pp = {
        {"pci_smmuv3.mmu.SMMU_IDR3", std::to_string((1u << 7) | (1u << 4) | (1u << 2))},  // MPAM, XNX, HAD
        {"pci_smmuv3.mmu.SMMU_MPAMIDR", mpamidr},
        {"pci_smmuv3.mmu.SMMU_S_MPAMIDR", mpamidr},
        {"pci_smmuv3.mmu.SMMU_S_IDR0", std::to_string(1u << 13)},  // MSI; the stall model of SMMU_IDR0
        {"pci_smmuv3.mmu.SMMU_S_IDR1", std::to_string(1u << 31)},
        {"pci_smmuv3.mmu.pmu", "distributed-1"},
        {"pci_smmuv3.mmu.msi_ra_wa_tr", "3"}};
    mfw::ComponentFactory* pf = gen::newComponentFactory("BasePlatformPCISBSA");
    ASSERT_NE(nullptr, pf);
    std::unique_ptr<Quorvel_Top_NMS::Component__BasePlatformPCISBSA> pci(
        dynamic_cast<Quorvel_Top_NMS::Component__BasePlatformPCISBSA*>(pf->instantiate("pci", simulation().context(), pp)));
    pf->release();
    ASSERT_NE(nullptr, pci);
    mfw::ComponentFactory* rf = gen::newComponentFactory("RAMDevice");
    ASSERT_NE(nullptr, rf);
    std::unique_ptr<Quorvel_Top_NMS::Component__RAMDevice> ram(
        dynamic_cast<Quorvel_Top_NMS::Component__RAMDevice*>(rf->instantiate("test:ram", simulation().context(), {})));
    rf->release();
    ASSERT_NE(nullptr, ram);
    LabelKeepingLogger logger("test:logger", simulation().context(), {});
    ASSERT_TRUE(pci->findPort("pvbus_pci_dma_m").connectTo(b.css->findPort("customer_coherent_ext_pvbus_s")));
    ASSERT_TRUE(b.css->findPort("customer_ext_pvbus_m2").connectTo(logger.pvbus_s));
    ASSERT_TRUE(logger.pvbus_m.connectTo(ram->pvbus));
    mfw::MFWControlProtocol pciControl;
    // The add-on's errors, its system MMU's among them, come up its control port.
    std::vector<std::string> errors;
    pciControl.message.bindFunction([&errors](const std::string& text, int severity) {
        if (severity == -1) errors.push_back(text);
    });
    ASSERT_TRUE(pciControl.connectTo(pci->findPort("$control")));
    pciControl.configure({});
    pciControl.init();
    pciControl.reset(0);
    ram->controlInit();
    b.control.init();
    b.control.reset(0);
    auto* wrapper = pci->child("pci_smmuv3");
    ASSERT_NE(nullptr, wrapper);
    auto* smmu = dynamic_cast<SMMUv3WRX::SMMUv3WRX_t*>(
        dynamic_cast<Quorvel_Top_NMS::Component__SMMUv3_FOR_PCIE*>(wrapper)->child("mmu"));
    ASSERT_NE(nullptr, smmu);
    ASSERT_TRUE(errors.empty()) << errors.front();
    auto* board = dynamic_cast<pv::PVBusLogger*>(pci->child("smmulogger"));
    ASSERT_NE(nullptr, board);
    LoggedWrites atBoard(*board), atRam(logger);
    ASSERT_NE(nullptr, atBoard.ec);
    ASSERT_NE(nullptr, atRam.ec);
    // Software reaches the SMMU's registers through the add-on's decoder window.
    Master mem(ram->pvbus), sw(pci->findPort("pvbus_address_map_s"));
    constexpr uint64_t kRegs = 0x2B400000;
    auto reg = [&](uint64_t off, uint64_t v, bool wide = false) {
        ASSERT_TRUE(wide ? sw.gen->write64(kRegs + off, v) : sw.gen->write32(kRegs + off, uint32_t(v)))
            << std::hex << off;
    };
    const uint64_t queue = 0x68000000, msis = 0x68001000;
    for (uint64_t a = queue; a < queue + 0x200; a += 8) ASSERT_TRUE(mem.gen->write64(a, 0));  // opcode 0
    reg(0x138, (1u << 31) | (0x12u << 16) | 0x34);   // SMMU_GMPAM
    reg(0x8138, (1u << 31) | (0x21u << 16) | 0x43);  // SMMU_S_GMPAM
    // A command of opcode 0 in each world's queue: CERROR_ILL, so the world's GERROR MSI.
    for (uint32_t page : {0x0u, 0x8000u}) {
        reg(page + 0x68, msis + page / 0x100, true);  // SMMU_(S_)GERROR_IRQ_CFG0
        reg(page + 0x70, 0x55 + page / 0x1000);      // SMMU_(S_)GERROR_IRQ_CFG1
        reg(page + 0x74, page ? 0x5 : 0xF);          // SMMU_(S_)GERROR_IRQ_CFG2: iNC-oNC, iWB-oWB
        reg(page + 0x50, 1);                         // SMMU_(S_)IRQ_CTRL.GERROR_IRQEN
        // SMMU_(S_)CR1: non-cacheable queue reads. The queue lies in an I/O region of the
        // subsystem's mesh, which refuses the coherent reads the reset values would give.
        reg(page + 0x28, 0);
        reg(page + 0x90, (queue + page / 0x80) | 4, true);  // SMMU_(S_)CMDQ_BASE
        reg(page + 0x20, 8);                         // SMMU_(S_)CR0.CMDQEN
        reg(page + 0x98, 1);                         // SMMU_(S_)CMDQ_PROD
    }
    // TBU0's group: its label, then a wrap of counter 0 on one Non-secure transaction.
    smmuv3::imp_def_pmu_distributed_0_t* placement = smmu->pmuPlacement();
    ASSERT_NE(nullptr, placement);
    ASSERT_GT(placement->descriptions().size(), 1u);
    const smmuv3::pmcg_description_t& d = placement->descriptions()[1];
    const uint64_t page0 = d.page0_first, page1 = d.has_page1() ? d.page1_first : d.page0_first;
    const uint64_t group_msi = msis + 0x300;
    reg(page0 + 0xE6C, (1u << 31) | (0x05u << 16) | 0x66);  // SMMU_PMCG_GMPAM
    reg(page0 + 0x400, (1u << 29) | 1);                     // SMMU_PMCG_EVTYPER0: event 1, any stream
    reg(page0 + 0xA00, 0xFFFFFFFF);                         // SMMU_PMCG_SMR0
    reg(page0 + 0xC00, 1);                                  // SMMU_PMCG_CNTENSET0
    reg(page0 + 0xE04, 1);                                  // SMMU_PMCG_CR.E
    reg(page0 + 0xE58, group_msi, true);                    // SMMU_PMCG_IRQ_CFG0
    reg(page0 + 0xE60, 0xABCD);                             // SMMU_PMCG_IRQ_CFG1
    reg(page0 + 0xE64, 0xE);                                // SMMU_PMCG_IRQ_CFG2: iWT-oWB
    reg(page0 + 0xC40, 1);                                  // SMMU_PMCG_INTENSET0
    reg(page0 + 0xE50, 1);                                  // SMMU_PMCG_IRQ_CTRL.IRQEN
    reg(page1 + 0x0, 0xFFFFFFFF);                           // SMMU_PMCG_EVCNTR0: one short of wrapping
    // An upstream device's Non-secure read of stream 7 on port 0, passed by SMMU_GBPA.
    Master device(*wrapper->lookupPort("pvbus_s[0]"), true);
    pv::TransactionAttributes from;
    from.extraWord = pv::encodeStreamIdentity(7);
    from.setBit(pv::TransactionAttributes::NON_SECURE, true);
    device.gen->setTransactionAttributes(from);
    uint32_t word = 0;
    ASSERT_TRUE(device.gen->read32(queue + 0x180, &word));
    for (int i = 0; i < 200 && atRam.seen.size() < 3; ++i) simulation().run(0.0001);
    simulation().run(0.001);
    auto label = [](uint64_t extended) { return (extended >> 38) & ((uint64_t(1) << 25) - 1); };
    auto expected = [](uint32_t pmg, uint32_t partid, bool ns) {
        return (uint64_t(pmg) << 17) | (uint64_t(partid) << 1) | ns;
    };
    const struct {
        const char* what;
        uint64_t address;
        uint32_t data;
        uint64_t label;
        bool non_secure;
        uint32_t caching;  // outer and inner types, allocation hints and the transient bit
    } want[] = {
        {"Non-secure GERROR", msis, 0x55, expected(0x12, 0x34, true), true, 0x80BB},
        {"Secure GERROR", msis + 0x80, 0x5D, expected(0x21, 0x43, false), false, 0x0033},
        {"counter group overflow", group_msi, 0xABCD, expected(0x05, 0x66, true), true, 0x80BA},
    };
    for (uint32_t page : {0x0u, 0x8000u}) {
        uint32_t gerror = 0, cons = 0;
        ASSERT_TRUE(sw.gen->read32(kRegs + page + 0x60, &gerror));
        ASSERT_TRUE(sw.gen->read32(kRegs + page + 0x9C, &cons));
        EXPECT_EQ(1u, gerror & 1) << "SMMU_(S_)GERROR.CMDQ_ERR of page " << std::hex << page;
        EXPECT_EQ(1u, (cons >> 24) & 0x7F) << "CERROR_ILL in SMMU_(S_)CMDQ_CONS of page " << std::hex << page;
    }
    uint32_t overflowed = 0;
    ASSERT_TRUE(sw.gen->read32(kRegs + page1 + 0xCC0, &overflowed));  // SMMU_PMCG_OVSSET0
    EXPECT_EQ(1u, overflowed & 1) << "the group's counter wrapped";
    ASSERT_EQ(3u, atRam.seen.size()) << smmu->warnings() << smmu->errors();
    ASSERT_EQ(3u, atBoard.seen.size());
    for (const auto& w : want) {
        SCOPED_TRACE(w.what);
        for (const LoggedWrites* at : {&atBoard, &atRam}) {
            auto it = std::find_if(at->seen.begin(), at->seen.end(),
                                   [&](const LoggedWrites::Write& s) { return s.address == w.address; });
            ASSERT_NE(at->seen.end(), it);
            EXPECT_EQ(w.data, it->data);
            EXPECT_EQ(w.non_secure, ((it->attributes >> 11) & 1) != 0) << std::hex << it->attributes;
            EXPECT_EQ(w.caching, it->attributes & 0x80FF) << std::hex << it->attributes;
        }
        ASSERT_EQ(1u, logger.extended.count(w.address));
        EXPECT_EQ(w.label, label(logger.extended[w.address])) << std::hex << logger.extended[w.address];
        uint32_t held = 0;
        ASSERT_TRUE(mem.gen->read32(w.address, &held));
        EXPECT_EQ(w.data, held) << "the RAM holds the message";
    }
}

} // namespace
