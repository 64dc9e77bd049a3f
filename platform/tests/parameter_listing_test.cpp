// The platform's parameter namespace as `platform -l` lists it: the whole described tree
// under its instance paths, as the parents' filters present it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildResult;
using vp_testing::runPlatform;

// The listing line of a parameter ("name=value   # (type, mode) default = '...' : text"), or "".
std::string lineOf(const std::string& listing, const std::string& name) {
    const std::string start = "\n" + name + "=";
    const std::size_t at = listing.find(start);
    if (at == std::string::npos) return "";
    const std::size_t end = listing.find('\n', at + 1);
    return listing.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The controller's MAC address default ends in two bytes of the host's first hardware address:
// those two bytes are written as the golden file has them (00:02, as on a host without one).
bool hostMacAsListedWithoutHost(std::string& listing) {
    const std::string start = "\nboard.smsc_91c111.mac_address=", prefix = "02:3a:7c:ef:";
    const std::size_t at = listing.find(start);
    if (at == std::string::npos) return false;
    const std::size_t end = listing.find('\n', at + 1);
    unsigned found = 0;
    for (std::size_t p = listing.find(prefix, at); p != std::string::npos && p < end; p = listing.find(prefix, p + 1)) {
        listing.replace(p + prefix.size(), 5, "00:02");
        ++found;
    }
    return found == 2;
}

TEST(ParameterListing, ListsTheTreeAsTheFiltersPresentIt) {
    ChildResult r = runPlatform({"-l"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct Row {
        const char* name;
        const char* value;
        const char* rest; // type, mode and default as listed
    };
    const Row rows[] = {
        {"soc.disable_security", "1", "# (bool  , init-time) default = '1'      : Disable Security"},
        {"board.ref_clk_frequency", "50000000",
         "# (int   , init-time) default = '0x2faf080' : Reference clock frequency in Hz: default 50MHz"},
        {"board.rtc_clk_frequency", "1", "default = '0x1'    : RTC clock frequency in Hz: default 1Hz"},
        {"css.cluster1.cpu0.semihosting-heap_base", "2164785152", "default = '0x81080000' : Virtual address of heap base."},
        {"css.cluster0.cpu0.semihosting-heap_base", "2148007936", "default = '0x80080000' : Virtual address of heap base."},
        {"board.uart0.shutdown_tag", "", "# (string, run-time ) default = ''       : Shutdown simulation when a string is transmitted"},
        {"css.hln310.hnf_cache_size", "2MB", "default = '2MB'"},
        {"num_clusters", "2", "default = '0x2'    : Number of Clusters"},
    };
    for (const Row& row : rows) {
        const std::string line = lineOf(r.out, row.name);
        ASSERT_FALSE(line.empty()) << row.name << "\n" << r.out;
        EXPECT_EQ(line.rfind(std::string(row.name) + "=" + row.value + " ", 0), 0u) << line;
        EXPECT_TRUE(contains(line, row.rest)) << line;
    }
    // Fixed and bound child parameters belong to their parents.
    for (const char* hidden : {"css.num_clusters", "css.hln310_revision", "soc.model_version", "board.platform_name",
                               "vis_dashboard.disable_visualisation", "pci.cfg_start", "board.ddr3.size",
                               "board.uart1.revision", "board.REFCLK.mul", "css.cluster1.MIDR",
                               "css.scratch_sram.size", "css.debugUnit.reserved_Mem.warning",
                               "vis_trlcd.disable_visualisation", "css.xbq250.reserved_Mem.warning",
                               "css.xbq250.reserved_Mem.abort_on_reads", "css.xbq250.interconnect_nic_gpvSlave.size"})
        EXPECT_EQ(lineOf(r.out, hidden), "") << hidden;
    for (const char* shown : {"board.REFCLK.div", "css.debugUnit.reserved_Mem.read_data",
                              "css.xbq250.reserved_Mem.read_data", "css.xbq250.nic_buslogger.trace_snoops",
                              "css.c1ClkCtrl.clkGate.divider.mul", "pci_logger0.trace_debug"})
        EXPECT_NE(lineOf(r.out, shown), "") << shown;
}

// The whole listing, with the outside stand-in core as the control processors' core.
TEST(ParameterListing, MatchesTheGoldenListing) {
    ChildResult r = runPlatform({"-l"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string golden = e2e::dataFile("list_params.txt");
    ASSERT_TRUE(hostMacAsListedWithoutHost(r.out)) << lineOf(r.out, "board.smsc_91c111.mac_address");
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << r.out;
        GTEST_SKIP() << "rewrote " << golden;
    }
    std::ifstream in(golden);
    std::stringstream expected;
    expected << in.rdbuf();
    ASSERT_FALSE(expected.str().empty()) << golden;
    EXPECT_EQ(r.out, expected.str()) << "(after a reviewed data change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
    for (const char* shown : {"css.mcp.qevtrevikm7ct.master_id", "css.scp.qevtrevikm7ct.master_id",
                              "css.scp.c0_pik.ppu_core3.num_opmode_cfg", "soc.scp_qspi_loader.fname",
                              "pci.pci_smmuv3.mmu.SMMU_IDR0", "pci.dma133x4.dmac2.p_controller_boots"})
        EXPECT_NE(lineOf(r.out, shown), "") << shown;
    for (const char* hidden : {"css.mcp.qevtrevikm7ct.NUM_IRQ", "css.scp.c0_pik.ppu_core3.revision",
                               "pci.pcie_rc.cfg_start", "pci.pci_smmuv3.enable_device_id_checks",
                               "pci.pci_smmuv3.mmu.enable_device_id_checks"})
        EXPECT_EQ(lineOf(r.out, hidden), "") << hidden;
    EXPECT_TRUE(contains(lineOf(r.out, "pci.dma133x4.dmac2.p_controller_boots"), "default = '0'"));
    // The system control processor's filters: fixed and bound values hidden, re-defaults listed.
    for (const char* hidden : {"css.scp.ROM.size", "css.scp.ROM.trapwrite", "css.scp.c0_pik.num_cores",
                               "css.scp.c0_pik.core_func_ret", "css.scp.c1_pik.cap_clussync",
                               "css.scp.refcounter.base_frequency", "css.scp.qevtrevikm7ct.WIC"})
        EXPECT_EQ(lineOf(r.out, hidden), "") << hidden;
    EXPECT_TRUE(contains(lineOf(r.out, "css.scp.qevtrevikm7ct.master_id"), "default = '0x3'"));
    EXPECT_TRUE(contains(lineOf(r.out, "css.scp.c0_pik.dynamic_off"), "default = '1'"));
    for (const char* shown : {"css.scp.refcounter.non_arch_fixed_frequency", "css.scp.refcounter.use_real_time",
                              "css.scp.terminal_uart_aon.start_port", "css.scp.terminal_uart_aon.terminal_command"})
        EXPECT_NE(lineOf(r.out, shown), "") << shown;
    // The SMMU wrapper's own dotted parameter takes the path of the child's hidden one.
    EXPECT_TRUE(contains(lineOf(r.out, "pci.pci_smmuv3.mmu.SMMU_IDR1"), "default = '0xe739d20' : SMMU_IDR1."));
    // The mesh's system cache lists its own texts, whole.
    const struct {
        const char* name;
        const char* text;
    } cacheTexts[] = {
        {"css.hln310.hln310_cache.force_on_from_start",
         ": The HLN310 will normally start up with snooping disabled, however, using this then we allow the model "
         "to start up as enabled without having to program it.  This is only setup at simulation reset and not at "
         "signal reset.  If the upstreams can ever be held in reset then you *must* connect the "
         "reset_state_of_upstream_port so that it knows when to disable snoops to the upstream systems.  Otherwise, "
         "the upstream system will receive snoop messages whilst in reset and it will complain that it 'received a "
         "snoop request whilst it was in reset'.\n"},
        {"css.hln310.hln310_cache.reentrancy_support",
         ": Must be one of: on/off/cacheglobal/env: 'on': hazard checking per cache line (normal mode), 'off': no "
         "hazard checking (use only for single master systems), 'cacheglobal': hazard checking globally for cache "
         "(not per cache line, testing feature, provokes more hazards than necessary), 'env' (or empty string): take "
         "value from VQM_REENTRANCY_SUPPORT env var, if this is not set use 'on', default is 'env'\n"},
        {"css.hln310.hln310_cache.number_of_phantom_entries",
         ": Number of phantom entries in the cache. Phantom entries are used by certain cache operations to hold "
         "temporary data. Usually this should be left at the default value which is safe for all systems containing "
         "up to 32 masters.\n"},
        {"css.hln310.hln310_cache.cache_state_modelled", ": Model the cache state.\n"},
    };
    for (const auto& c : cacheTexts) EXPECT_TRUE(contains(lineOf(r.out, c.name) + "\n", c.text)) << c.name;
}

TEST(ParameterListing, RedescribedRangesBindTheCommandLine) {
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {{"25000000", true}, {"1000000000", true}, {"24999999", false}, {"1000000001", false}};
    for (const Case& c : cases) {
        ChildResult r = runPlatform({"-C", std::string("board.ref_clk_frequency=") + c.value, "-l"});
        ASSERT_TRUE(r.exited);
        const std::string line = lineOf(r.out, "board.ref_clk_frequency");
        if (c.accepted) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(line.rfind(std::string("board.ref_clk_frequency=") + c.value + " ", 0), 0u) << line << r.err;
        } else {
            EXPECT_TRUE(contains(r.out + r.err, std::string("'board.ref_clk_frequency': value is out of range: '") +
                                                    c.value + "'"))
                << r.out << r.err;
            EXPECT_EQ(r.exitCode, 1);
        }
    }
}

// The values the PCIe function wrappers write into their endpoints, whatever the creator sets.
struct Forced {
    std::string name;
    std::string value;
};

std::vector<Forced> boardForcedParameters() {
    const std::vector<std::pair<const char*, const char*>> sata = {
        {"vendor_id", "2748"},      {"msix_support", "1"},     {"msix_table_bar", "2"},      {"msix_pba_bar", "4"},
        {"msix_table_size", "1"},   {"msix_upsize", "0"},      {"uses_interrupt", "1"},      {"device_id", "44269"},
        {"base_class", "1"},        {"sub_class", "6"},        {"subsys_vendor_id", "7650"}, {"subsys_id", "2"},
        {"rev_id", "1"},            {"prog_iface", "1"},       {"ats_supported", "0"},       {"pri_supported", "0"}};
    const std::vector<std::pair<const char*, const char*>> hostBridge = {
        {"device_id", "186"}, {"base_class", "6"}, {"sub_class", "0"}, {"prog_iface", "1"}, {"rev_id", "1"},
        {"express_capability_device_type", "9"}, {"pri_supported", "0"}, {"ats_supported", "0"}};
    const std::vector<std::pair<const char*, const char*>> testEngine = {
        {"vendor_id", "7650"},      {"msix_support", "1"},  {"msix_table_bar", "2"},  {"msix_pba_bar", "4"},
        {"msix_table_size", "2048"}, {"uses_interrupt", "0"}, {"base_class", "255"},  {"sub_class", "0"},
        {"subsys_vendor_id", "7650"}, {"subsys_id", "0"},    {"rev_id", "0"},         {"prog_iface", "0"},
        {"bar0_log2_size", "18"},   {"bar0_64bit", "1"},    {"bar1_log2_size", "0"},  {"bar2_log2_size", "15"},
        {"bar2_64bit", "1"},        {"bar3_log2_size", "0"}, {"bar4_log2_size", "12"}, {"bar4_64bit", "1"},
        {"bar5_log2_size", "0"}};
    std::vector<Forced> out;
    auto add = [&](const std::string& function, const std::vector<std::pair<const char*, const char*>>& table) {
        for (const auto& [name, value] : table) out.push_back({"pci.pcie_rc." + function + ".endpoint." + name, value});
    };
    for (const char* sataFunction : {"ahci0", "ahci1", "ahci2"}) add(sataFunction, sata);
    add("hostbridge", hostBridge);
    add("smmuv3testengine", testEngine);
    return out;
}

// The listing shows the endpoint's own defaults (with the wrapper's table where it has one), not
// the values the wrapper forces; setting a forced one is taken without a word and not used.
TEST(ParameterListing, ForcedChildParametersListTheEndpointsDefaultsAndSettingThemIsSilent) {
    const std::vector<Forced> forced = boardForcedParameters();
    std::vector<std::string> args = {"--simlimit", "0.001"};
    for (const Forced& f : forced) {
        args.push_back("-C");
        args.push_back(f.name + "=" + (f.value == "1" ? "0" : "1"));
    }
    ChildResult set = runPlatform(args);
    ASSERT_TRUE(set.exited);
    EXPECT_EQ(set.exitCode, 0) << set.err;
    for (const Forced& f : forced) EXPECT_FALSE(contains(set.out + set.err, "'" + f.name + "'")) << f.name;
    EXPECT_FALSE(contains(set.out + set.err, "fixed by its parent"));

    ChildResult r = runPlatform({"-l"});
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const struct {
        const char* name;
        const char* listed;
    } defaults[] = {
        {"pci.pcie_rc.ahci0.endpoint.vendor_id", "7650"},
        {"pci.pcie_rc.ahci0.endpoint.device_id", "0"},
        {"pci.pcie_rc.ahci0.endpoint.ats_supported", "1"},
        {"pci.pcie_rc.ahci0.endpoint.bar0_log2_size", "13"}, // the wrapper's table
        {"pci.pcie_rc.hostbridge.endpoint.device_id", "0"},
        {"pci.pcie_rc.hostbridge.endpoint.base_class", "0"},
        {"pci.pcie_rc.hostbridge.endpoint.bar0_log2_size", "12"},
        {"pci.pcie_rc.smmuv3testengine.endpoint.bar0_log2_size", "0"},
        {"pci.pcie_rc.smmuv3testengine.endpoint.msix_table_size", "1"},
        {"pci.pcie_rc.smmuv3testengine.endpoint.device_id", "65408"},
    };
    for (const auto& d : defaults) {
        const std::string line = lineOf(r.out, d.name);
        EXPECT_EQ(line.rfind(std::string(d.name) + "=" + d.listed + " ", 0), 0u) << line;
    }
}

TEST(ParameterListing, TheDefaultRunStillRunsWithTheFullTree) {
    ChildResult r = runPlatform({"--simlimit", "0.001", "--stat", "-C", "board.uart0.baud_rate=115200", "-C",
                                 "css.cluster0.cpu1.semihosting-stack_base=0x90000000"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Simulated time")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "parameter error")) << r.out << r.err;
}

} // namespace
