// The connections section of the description data: the generated rows of the compute subsystem
// (k ranges spelled out, address windows, groups) and the generator's refusal of bad rows.
#include <gtest/gtest.h>

#include <vector>

#include <cstring>
#include <string>

#include "static_descriptions.h"
#include "vp_testing/child_process.h"

// Reads the connection rows built into the program through static_descriptions::connections, which
// returns a table and sets its length, and compares counts, names, groups and address windows with
// literal values. The last test instead runs the Python generator as a child process on small
// descriptions, with one bad row at a time, and looks for the refusal in its exit code and error
// output. The tests share no state. The sc_main here just returns 0, as SystemC expects the
// program to supply that function.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

TEST(ConnectionRows, KRangesAreSpelledOutAndWindowsKeepTheirBounds) {
    std::size_t n = 0;
    const static_descriptions::ConnectionRow* rows = static_descriptions::connections("K4TLM_Quorvel_CSS", n);
    ASSERT_NE(nullptr, rows);
    // The count is exact, so adding or removing a connection in this subsystem means changing it
    // here. ASSERT stops the test before the fixed indexes below could run past a shorter table.
    ASSERT_EQ(1749u, n);
    EXPECT_STREQ("cluster0.ticks[0] => self.cluster0_ticks[0]", rows[0].text);
    EXPECT_STREQ("cluster0", rows[0].fromInstance);
    EXPECT_STREQ("ticks[0]", rows[0].fromPort);
    EXPECT_STREQ("", rows[0].toInstance);
    // The spelled-out interrupt rows start at index 6, so the row for k lies at 6 + k; 223 is
    // tried as a high k. Rows put in ahead of them would shift the 6.
    EXPECT_STREQ("self.irqs[223] => self.spis_ext[223]", rows[6 + 223].text);
    EXPECT_STREQ("spis_ext[223]", rows[6 + 223].toPort);
    // Starting from 1 makes the first comparison in the loop demand a group of at least 1.
    unsigned group = 1, windows = 0;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_GE(rows[i].group, group) << i; // groups in order
        group = rows[i].group;
        // Rows without an address window are passed over after their group has been checked, so
        // the order of groups covers the whole table.
        if (!rows[i].isRange) continue;
        EXPECT_STREQ("hni_decoder", rows[i].fromInstance);
        EXPECT_STREQ("pvbus_m_range", rows[i].fromPort);
        EXPECT_STREQ("hni_logger", rows[i].toInstance);
        ++windows;
        // The windows are told apart by their order in the table. Both bounds are inclusive: the
        // first spans 0x08000000 bytes, which is 128 MiB, and the second 0x2000000000, which is
        // 128 GiB.
        if (windows == 1) {
            EXPECT_EQ(0x68000000u, rows[i].rangeStart);
            EXPECT_EQ(0x6FFFFFFFu, rows[i].rangeEnd);
        } else {
            EXPECT_EQ(0x2900000000u, rows[i].rangeStart);
            EXPECT_EQ(0x48FFFFFFFFu, rows[i].rangeEnd);
        }
    }
    EXPECT_EQ(2u, windows);
    // The groups do not decrease, so the value left by the last row is also the highest one.
    EXPECT_EQ(4u, group);
    // A name that yields no rows gives a null table and sets n to 0. n still held 1749 before this
    // call, so the zero must come from the call itself.
    EXPECT_EQ(nullptr, static_descriptions::connections("RAMDevice", n));
    EXPECT_EQ(0u, n);
}

// The compute subsystem's bus fabric, row by row in the order the connections are made: the
// requesters into the mesh, its completer side, the memory channels and the controllers'
// programming buses, the control processors' paths, the network interconnect's targets, the
// boot memories, both system MMUs and the display outputs, closed by the first reference-clock
// bindings. Any row moved, changed, added or dropped shows here.
TEST(ConnectionRows, TheComputeSubsystemBusFabricRowByRow) {
    // The decoder to logger line stands twice on purpose of the data: two address windows join the
    // same pair of ports, and their bounds are not part of this text. The list covers group 2
    // alone, in table order.
    const std::vector<std::string> expected = {
        "cluster0.pvbus_m0 => hln310.pvbus_s_rnf[0]",
        "cluster1.pvbus_m0 => hln310.pvbus_s_rnf[1]",
        "cluster0.sci_m => hln310.rnf_sci_s[0]",
        "cluster1.sci_m => hln310.rnf_sci_s[1]",
        "dpu_smmu.tbm_pvbus_m[0] => hln310.pvbus_s_rni[1]",
        "gic_distributor.pvbus_m => hln310.pvbus_s_rni[2]",
        "self.customer_coherent_ext_pvbus_s => hln310.pvbus_s_rni[4]",
        "msi_rewriter_pcie.pvbus_m => hln310.pvbus_s_rni[5]",
        "dp_msi_rewriter_smmu.pvbus_m => hln310.pvbus_s_rni[6]",
        "display_processor.axi_pvbus_lpu_m[0] => hln310.pvbus_s_rni[7]",
        "display_processor.axi_pvbus_lpu_m[1] => hln310.pvbus_s_rni[8]",
        "msi_rewriter_smmu.pvbus_m => hln310.pvbus_s_rni[9]",
        "powerStateGate.pvbus_m => hln310.pvbus_s_rni[10]",
        "gpu.pvbus_m => hln310.pvbus_s_rni[11]",
        "dp_msi_rewriter_pcie.pvbus_m => hln310.pvbus_s_rni[13]",
        "smmu.tbm_pvbus_m[0] => hln310.pvbus_s_rni[14]",
        "hln310.pvbus_m_snf[0] => exclusive_monitor_0.pvbus_s",
        "exclusive_monitor_0.pvbus_m => mem.memory_channel_pvbus_s[0]",
        "hln310.pvbus_m_snf[1] => exclusive_monitor_1.pvbus_s",
        "exclusive_monitor_1.pvbus_m => mem.memory_channel_pvbus_s[1]",
        "hln310.pvbus_m_snf[2] => exclusive_monitor_5.pvbus_s",
        "exclusive_monitor_5.pvbus_m => xbq250.xkp_cacheable_pvbus_s",
        "hln310.pvbus_m_hni[0] => exclusive_monitor_6.pvbus_s",
        "exclusive_monitor_6.pvbus_m => hni_decoder.pvbus_s",
        "hni_decoder.pvbus_m_range => hni_logger.pvbus_s",
        "hni_decoder.pvbus_m_range => hni_logger.pvbus_s",
        "hni_logger.pvbus_m => xbq250.xkp_pvbus_s",
        "hln310.pvbus_m_hni[1] => exclusive_monitor_4.pvbus_s",
        "exclusive_monitor_4.pvbus_m => xbq250_buslogger.pvbus_s",
        "xbq250_buslogger.pvbus_m => xbq250.xkp_pvbus_s",
        "mem.memory_channel_pvbus_m[0] => capability_tag_invalidator_mem_0.pvbus_s",
        "capability_tag_invalidator_mem_0.pvbus_m => self.customer_ext_dfi_pvbus_m[0]",
        "mem.memory_channel_pvbus_m[1] => capability_tag_invalidator_mem_1.pvbus_s",
        "capability_tag_invalidator_mem_1.pvbus_m => self.customer_ext_dfi_pvbus_m[1]",
        "mem.memory_channel_pvbus_m[2] => capability_tag_invalidator_mem_2.pvbus_s",
        "capability_tag_invalidator_mem_2.pvbus_m => self.customer_ext_dfi_pvbus_m[2]",
        "mem.memory_channel_pvbus_m[3] => capability_tag_invalidator_mem_3.pvbus_s",
        "capability_tag_invalidator_mem_3.pvbus_m => self.customer_ext_dfi_pvbus_m[3]",
        "scp.pvbus_m_tmk_apb[0] => mem.apb_pvbus_s[0]",
        "scp.pvbus_m_tmk_apb[1] => mem.apb_pvbus_s[1]",
        "scp.pvbus_m_tmk_apb[2] => mem.apb_pvbus_s[2]",
        "scp.pvbus_m_tmk_apb[3] => mem.apb_pvbus_s[3]",
        "xbq250.secure_tmk_apb_pvbus_m[0] => mem.apb_pvbus_s[0]",
        "xbq250.secure_tmk_apb_pvbus_m[1] => mem.apb_pvbus_s[1]",
        "xbq250.secure_tmk_apb_pvbus_m[2] => mem.apb_pvbus_s[2]",
        "xbq250.secure_tmk_apb_pvbus_m[3] => mem.apb_pvbus_s[3]",
        "xbq250.tmk_prof_pvbus_m[0] => mem.prof_pvbus_s[0]",
        "xbq250.tmk_prof_pvbus_m[1] => mem.prof_pvbus_s[1]",
        "xbq250.tmk_prof_pvbus_m[2] => mem.prof_pvbus_s[2]",
        "xbq250.tmk_prof_pvbus_m[3] => mem.prof_pvbus_s[3]",
        "scp.pvbus_m_tmk_prof[0] => mem.prof_pvbus_s[0]",
        "scp.pvbus_m_tmk_prof[1] => mem.prof_pvbus_s[1]",
        "scp.pvbus_m_tmk_prof[2] => mem.prof_pvbus_s[2]",
        "scp.pvbus_m_tmk_prof[3] => mem.prof_pvbus_s[3]",
        "xbq250.tmk_mgr_pvbus_m[0] => mem.mgr_pvbus_s[0]",
        "xbq250.tmk_mgr_pvbus_m[1] => mem.mgr_pvbus_s[1]",
        "xbq250.tmk_mgr_pvbus_m[2] => mem.mgr_pvbus_s[2]",
        "xbq250.tmk_mgr_pvbus_m[3] => mem.mgr_pvbus_s[3]",
        "scp.pvbus_m_tmk_mgr[0] => mem.mgr_pvbus_s[0]",
        "scp.pvbus_m_tmk_mgr[1] => mem.mgr_pvbus_s[1]",
        "scp.pvbus_m_tmk_mgr[2] => mem.mgr_pvbus_s[2]",
        "scp.pvbus_m_tmk_mgr[3] => mem.mgr_pvbus_s[3]",
        "xbq250.tmk_sensor_pvbus_m[0] => mem.sensor_pvbus_s[0]",
        "xbq250.tmk_sensor_pvbus_m[1] => mem.sensor_pvbus_s[1]",
        "xbq250.tmk_sensor_pvbus_m[2] => mem.sensor_pvbus_s[2]",
        "xbq250.tmk_sensor_pvbus_m[3] => mem.sensor_pvbus_s[3]",
        "scp.pvbus_m_tmk_sensor[0] => mem.sensor_pvbus_s[0]",
        "scp.pvbus_m_tmk_sensor[1] => mem.sensor_pvbus_s[1]",
        "scp.pvbus_m_tmk_sensor[2] => mem.sensor_pvbus_s[2]",
        "scp.pvbus_m_tmk_sensor[3] => mem.sensor_pvbus_s[3]",
        "scp.pvbus_m_ext => scp_filter.pvbus_s",
        "scp_filter.control => self.scp_filter_control",
        "scp_filter.pvbus_m => powerStateGate.pvbus_s",
        "scp.set_mcp_secure => mcp_sec_ctrl.enable",
        "mcp.pvbus_m_ext => mcp_sec_ctrl.pvbus_s",
        "mcp_sec_ctrl.pvbus_m => powerStateGate.pvbus_s",
        "scp.sys_powerdown => powerStateGate.powerdown",
        "scp.scp_soc_expansion_pvbus_m => self.scp_customer_ext_pvbus_m",
        "mcp.mcp_soc_expansion_pvbus_m => self.mcp_customer_ext_pvbus_m",
        "xbq250.shared_scp_pvbus_m => scp.sys_peri_pvbus_s",
        "xbq250.shared_mcp_pvbus_m => mcp.sys_peri_pvbus_s",
        "xbq250.dpu_smmu_pvbus_m => dpu_smmu.prog_pvbus_s",
        "xbq250.graphics_pvbus_m => gpu.pvbus_s",
        "xbq250.dpu_pvbus_m => display_processor.apb_pvbus_s_dpu",
        "xbq250.scratch_sram_pvbus_m => scratch_sram.pvbus",
        "xbq250.secure_sram_pvbus_m => trustedSRAM.pvbus",
        "xbq250.rom_pvbus_m => nonTrustedROM.pvbus",
        "xbq250.sram_pvbus_m => nonTrustedSRAM.pvbus",
        "xbq250.secure_rom_pvbus_m => trustedBootROM.pvbus",
        "xbq250.generic_watchdog_ctl_pvbus_m => generic_watchdog.ctl_pvbus_s",
        "xbq250.generic_watchdog_ref_pvbus_m => generic_watchdog.ref_pvbus_s",
        "xbq250.secure_watchdog_ctl_pvbus_m => trusted_watchdog.ctl_pvbus_s",
        "xbq250.secure_watchdog_ref_pvbus_m => trusted_watchdog.ref_pvbus_s",
        "xbq250.ap_refclk_cntctl_pvbus_m => ap_refclk.pvbus_ctlbase_s",
        "xbq250.ap_refclk_cntbase0_pvbus_m => ap_refclk.pvbus_base_s[0]",
        "xbq250.ap_refclk_cntbase1_pvbus_m => ap_refclk.pvbus_base_s[1]",
        "xbq250.ap_uart_pvbus_m => ku101_uart_ap.pvbus",
        "xbq250.ap_uart1_pvbus_m => ku101_uart1_ap.pvbus",
        "xbq250.ap_sec_uart_pvbus_m => ku101_sec_uart_ap.pvbus",
        "xbq250.gic_pvbus_m => gic_distributor.pvbus_s",
        "xbq250.eaxim_pvbus_m0 => self.customer_ext_pvbus_m0",
        "xbq250.eaxim_pvbus_m1 => self.customer_ext_pvbus_m1",
        "xbq250.eaxim_pvbus_m2 => self.customer_ext_pvbus_m2",
        "xbq250.eaxim_pvbus_m3 => self.customer_ext_pvbus_m3",
        "xbq250.smmu_pvbus_m => smmu.prog_pvbus_s",
        "xbq250.debug_regions_pvbus_m => debugUnit.pvbus_s",
        "nonTrustedROMloader.flash_device0 => nonTrustedROM.flashloader",
        "trustedBootROMloader.flash_device0 => trustedBootROM.flashloader",
        "dpu_smmu.tbm_pvbus_m[1] => dp_msi_rewriter_pcie.pvbus_s",
        "dpu_smmu.qtw_pvbus_m => dp_msi_rewriter_smmu.pvbus_s",
        "display_processor.axi_pvbus_adu_m => dpu_smmu.tbs_pvbus_s[0]",
        "display_processor.pvbus_tbu_m[0] => dpu_smmu.tbs_pvbus_s[1]",
        "display_processor.pvbus_tbu_m[1] => dpu_smmu.tbs_pvbus_s[2]",
        "dpu_smmu.tbm_pvbus_m[2] => display_processor.pvbus_tbu_s[0]",
        "dpu_smmu.tbm_pvbus_m[3] => display_processor.pvbus_tbu_s[1]",
        "dpu_smmu_mapper.control => self.dpu_smmu_mapper_control",
        "self.dpu_smmu_tbs_pvbus_s => dpu_smmu_mapper.pvbus_s",
        "dpu_smmu_mapper.pvbus_m[0] => dpu_smmu.tbs_pvbus_s[0]",
        "dpu_smmu_mapper.pvbus_m[1] => dpu_smmu.tbs_pvbus_s[1]",
        "dpu_smmu.pvbus_id_routed_m[2] => self.dpu_smmu_id_routed_m",
        "smmu.identify => self.identify",
        "smmu.tbm_pvbus_m[1] => msi_rewriter_pcie.pvbus_s",
        "smmu_mapper.control => self.smmu_mapper_control",
        "self.smmu_tbs_pvbus_s => smmu_mapper.pvbus_s",
        "smmu_mapper.pvbus_m[0] => smmu.tbs_pvbus_s[0]",
        "smmu_mapper.pvbus_m[1] => smmu.tbs_pvbus_s[1]",
        "smmu_mapper.pvbus_m[2] => smmu.tbs_pvbus_s[2]",
        "smmu.pvbus_id_routed_m[2] => self.smmu_id_routed_m",
        "smmu.qtw_pvbus_m => msi_rewriter_smmu.pvbus_s",
        "display_processor.display[0] => self.dp_display[0]",
        "display_processor.display[1] => self.dp_display[1]",
        "self.REFCLK => c0ClkCtrl.refClk_in",
        "self.REFCLK => c1ClkCtrl.refClk_in",
        "self.REFCLK => c0core0ClkCtrl.refClk_in",
    };
    std::size_t n = 0;
    const static_descriptions::ConnectionRow* rows = static_descriptions::connections("K4TLM_Quorvel_CSS", n);
    ASSERT_NE(nullptr, rows);
    // Builds one end of a connection as instance.port. A row stores no instance name for an end on
    // the component itself, and that end is written as self here.
    auto end = [](const char* instance, const char* port) {
        return std::string(*instance ? instance : "self") + "." + port;
    };
    std::vector<std::string> fabric;
    std::vector<uint64_t> windowStarts;
    for (std::size_t i = 0; i < n; ++i) {
        // Groups 1, 3 and 4 are skipped, so changes there do not touch this list.
        if (rows[i].group != 2) continue;
        // The line is put together from the four name fields instead of the row's own text, so an
        // error in any of those fields shows up as a different line.
        fabric.push_back(end(rows[i].fromInstance, rows[i].fromPort) + " => " + end(rows[i].toInstance, rows[i].toPort));
        if (rows[i].isRange) windowStarts.push_back(rows[i].rangeStart);
    }
    EXPECT_EQ(expected, fabric);
    // Tells the two equal decoder lines apart by their start addresses. As the vector is ordered,
    // exchanging the two windows fails here even though the list of lines would still match.
    EXPECT_EQ((std::vector<uint64_t>{0x68000000u, 0x2900000000u}), windowStarts);
}

TEST(ConnectionRows, RemappedWindowsCarryTheirTargetBounds) {
    // The board's windows are seen from 0 by their targets; the upper dram window from 2 GiB on.
    std::size_t n = 0;
    const static_descriptions::ConnectionRow* rows = static_descriptions::connections("K4TLM_Quorvel_Board", n);
    ASSERT_NE(nullptr, rows);
    // Copies of the bounds of the range rows alone, so that the checks below can count windows
    // without regard to the plain rows between them.
    struct Window {
        uint64_t start, end, remapStart, remapEnd;
    };
    std::vector<Window> windows;
    for (std::size_t i = 0; i < n; ++i)
        if (rows[i].isRange) windows.push_back({rows[i].rangeStart, rows[i].rangeEnd, rows[i].remapStart, rows[i].remapEnd});
    // Must stop the test on a mismatch: front(), back() and index 30 below are valid only if
    // enough windows were found.
    ASSERT_EQ(35u, windows.size());
    EXPECT_EQ(0x08000000u, windows.front().start);
    // The end is inclusive, so a target range from 0 to 0x0BFFFFFF is 0x0C000000 bytes, or 192
    // MiB. The window itself starts at 0x08000000, which the target sees as address 0.
    EXPECT_EQ(0x0BFFFFFFu, windows.front().remapEnd);
    EXPECT_EQ(0u, windows.front().remapStart);
    EXPECT_EQ(0x8080000000u, windows.back().start);
    // The target address here is the bus address less 0x8000000000. The range from 0x80000000 to
    // 0x1FFFFFFFF holds 0x180000000 bytes, or 6 GiB.
    EXPECT_EQ(0x80000000u, windows.back().remapStart);
    EXPECT_EQ(0x1FFFFFFFFu, windows.back().remapEnd);
    // Index 30 counts windows, not rows, so a window added earlier in the board's table moves it.
    EXPECT_EQ(0x7FFFu, windows[30].remapEnd) << "the interrupt controller's 32 KiB window";
    // Without remap bounds a window keeps its own addresses (the compute subsystem's).
    const static_descriptions::ConnectionRow* css = static_descriptions::connections("K4TLM_Quorvel_CSS", n);
    // n was overwritten by the call above and now holds the length of the compute subsystem's
    // table, no longer the board's.
    for (std::size_t i = 0; i < n; ++i)
        if (css[i].isRange) {
            EXPECT_EQ(css[i].rangeStart, css[i].remapStart);
            EXPECT_EQ(css[i].rangeEnd, css[i].remapEnd);
        }
}

TEST(ConnectionRows, TheGeneratorRefusesRowsItCannotMake) {
    // row is the JSON text of a single connection, and error is a part of the message that the
    // generator must print for it.
    struct Case {
        const char* row;
        const char* error;
    };
    // The rows go from wrong names and shapes to wrong bounds. The k range 3 to 2 is empty because
    // its first value lies above its last; the window 0x20 to 0x10 is refused on the same ground.
    // A remap start needs its end beside it, and 0x2000 against 0x1FFF is too high by one.
    const Case cases[] = {
        {R"(["nochild.p", "self.q"])", "no child 'nochild'"},
        {R"(["a.p[k]", "self.q"])", "[k] without a k range"},
        {R"(["a.p", "self.q", 3, 2])", "an empty k range"},
        {R"(["a.p"])", "a row is [from, to] or [from, to, first, last]"},
        {R"(["a p", "self.q"])", "not a port: 'a p'"},
        {R"({"range": "a.r", "start": "0x20", "end": "0x10", "to": "self.q"})", "start lies above its end"},
        {R"({"range": "a.r", "start": "0", "end": "0xFFF", "remap_start": "0", "to": "self.q"})",
         "names both remap_start and remap_end"},
        {R"({"range": "a.r", "start": "0", "end": "0xFFF", "remap_start": "0x2000", "remap_end": "0x1FFF",
             "to": "self.q"})",
         "remap start lies above its remap end"},
    };
    const std::string source = vp_testing::sourceDir() + "/components/descriptions";
    for (const Case& c : cases) {
        // A new directory for each case keeps files of one run, its output included, from reaching
        // the next.
        vp_testing::TempDir dir;
        // Gives numbers to the two type names used below: T is the parent under test and C the
        // type of its child.
        dir.write("ids.json", R"({"T": 1, "C": 2})");
        dir.write("c.json", R"({"type": "C", "version": "1", "category": "", "description": ""})");
        // Instance a is the sole child, which is why nochild in the first case cannot be found.
        // The row is pasted in unquoted and alone, so a refusal can be put down to it.
        dir.write("t.json", std::string(R"({"type": "T", "version": "1", "category": "", "description": "",)") +
                                R"("children": [{"instance": "a", "type": "C"}], "connections": [{"rows": [)" + c.row +
                                "]}]}");
        // The script is taken from the source tree and run with an interpreter at a fixed path.
        // The parent's description comes before the child's on the command line.
        vp_testing::ChildResult r =
            vp_testing::runChild("/usr/bin/python3", {source + "/tools/gen_descriptions.py", "--names",
                                                       dir.file("ids.json"), "--out", dir.file("out"),
                                                       dir.file("t.json"), dir.file("c.json")});
        // Both checks are needed: the exit code shows that the run failed, and the text shows that
        // it failed for the expected reason and not, say, over a missing file.
        EXPECT_NE(0, r.exitCode) << c.row;
        // A substring is looked for, so the generator may put a file name or other context around
        // the message. The full error output is printed on a mismatch.
        EXPECT_NE(std::string::npos, r.err.find(c.error)) << c.row << ": " << r.err;
    }
}
