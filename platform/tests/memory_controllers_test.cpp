// The memory controllers on the whole board: a stand-in core program programs the first
// channel's controller through its register frame, without the demo's override, and the
// controller's traces (printed by the trace bypass) show each step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(MemoryControllers, FirmwareProgramsTheControllerIntoReady) {
    vp_testing::TempDir dir;
    const ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("program.elf"),
                             vp_testing::sourceDir() + "/platform/tests/peers/memory_controller_program.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    ChildOptions o;
    o.setEnv["VQM_TRACE_BYPASS"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-C", "css.mem.tmk0.tmk.override_default_config=false", "-a",
                                           "css.cluster0.cpu0=" + dir.file("program.elf")}),
        o);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "controller ready\nDemo done.\n")) << r.out;
    const std::string tmk = "Quorvel_Top.css.mem.tmk0.tmk.";
    for (const std::string& line : {
             tmk + "TMK_RegRead: REG_OFFSET: 0x0 VALUE: 0x0 REG_NAME: MEMC_STATUS\n",
             tmk + "TMK_RegWrite: REG_OFFSET: 0x78 VALUE: 0x10 UPDATED_VALUE: 0xffff001f REG_NAME: "
                   "MEMORY_ADDRESS_MAX_31_00NEXT\n",
             tmk + "TMK_RegWrite: REG_OFFSET: 0x10c VALUE: 0x0 UPDATED_VALUE: 0xc REG_NAME: DIRECT_CMD\n",
             tmk + "TMK330_ArchStateUpdate: SUCCESS: Y CMD: 0x3 CURRENT_STATE: 0x0 NEW_STATE: 0x3\n",
             tmk + "TMK330_ArchStateUpdate: SUCCESS: N CMD: 0x3 CURRENT_STATE: 0x3 NEW_STATE: 0x6\n",
             tmk + "TMK_RegRead: REG_OFFSET: 0x0 VALUE: 0x33 REG_NAME: MEMC_STATUS\n",
             tmk + "TMK_WriteToReadOnlyRegister: ADDR: 0x1078\n"})
        EXPECT_TRUE(has(r.err, line)) << line;
    // The second channel keeps the demo's override and never saw a register access.
    EXPECT_FALSE(has(r.err, "Quorvel_Top.css.mem.tmk1.tmk.TMK_Reg"));
}

// Assembles a stand-in core program (at the cluster's load address) and the system control
// processor's boot image (its whole ROM) from the test's sources.
void assemble(const vp_testing::TempDir& dir, const std::string& core, const std::string& scp) {
    const std::string src = vp_testing::sourceDir();
    const std::string qasm = src + "/outside/tools/qasm.py";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{qasm, "--base", "0x08000000", "-o", dir.file("core.elf"),
                                   src + "/platform/tests/peers/" + core},
          std::vector<std::string>{qasm, "--raw", "-o", dir.file("scp.bin"), src + "/platform/tests/peers/" + scp},
          std::vector<std::string>{src + "/platform/demo/rom_image.py", "--size", "0x80000", "-o",
                                   dir.file("scp.bin.gz"), dir.file("scp.bin")}}) {
        const ChildResult r = vp_testing::runChild("/usr/bin/python3", args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
}

// Where `first` and then `second` occur in order in `text`.
bool inOrder(const std::string& text, const std::string& first, const std::string& second) {
    const std::size_t a = text.find(first);
    return a != std::string::npos && text.find(second, a + first.size()) != std::string::npos;
}

// A core's DRAM access takes the mesh's memory port once the core's request-node address map sends
// DRAM to a home node whose slave node is the first channel; it waits in that channel's controller
// until the system control processor, through its own port to the controller, makes it Ready.
// A refused read then raises shared interrupt 2 at the distributor (the failed-access line), and
// INTEG_CFG 0x2 with a permitted write fills ERR4 and raises shared interrupt 3 (the CFH line
// through the memory element's OR gate).
TEST(MemoryControllers, ACoresDramAccessWaitsUntilTheScpMakesTheControllerReady) {
    vp_testing::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(assemble(dir, "memory_controller_dram_core.s", "memory_controller_dram_scp.s"));
    ChildOptions o;
    o.setEnv["VQM_TRACE_BYPASS"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-C", "css.scp.ROMloader.fname=" + dir.file("scp.bin.gz"), "-C",
                                           "css.mem.tmk0.tmk.override_default_config=false", "-a",
                                           "css.cluster0.cpu0=" + dir.file("core.elf"), "--simlimit", "10"}),
        o);
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(has(r.out, "dram ok\nspi2 ok\ncfh ok\nDemo done.\n")) << r.out;
    const std::string mesh = "Quorvel_Top.css.hln310.", tmk = "Quorvel_Top.css.mem.tmk0.tmk.";
    const std::string routed = mesh + "HLN310_Downstream_Routing: ADDR: 0x80000000 PORT: 0x0 TYPE: SNF\n";
    const std::string waits = tmk + "TMK_BlockingTransactions: READ: Y ADDR: 0x80000000 NS: N MASTER_ID: 0x0\n";
    const std::string ready = tmk + "TMK330_ArchStateUpdate: SUCCESS: Y CMD: 0x3 CURRENT_STATE: 0x0 NEW_STATE: 0x3\n";
    const std::string passes = tmk + "TMK_CheckPermissions: SUCCESS: Y READ: Y ADDR: 0x80000000 NS: N";
    EXPECT_TRUE(has(r.err, mesh + "RNSAM_Target_HNF: ADDRESS: 0x80000000 HNF_NUM: 0x0\n"));
    EXPECT_TRUE(inOrder(r.err, routed, waits)) << "the read reaches the controller through SN-F 0";
    EXPECT_TRUE(inOrder(r.err, waits, ready)) << "it waits before the controller is Ready";
    EXPECT_TRUE(inOrder(r.err, ready, passes)) << "and is answered after";
    EXPECT_TRUE(has(r.err, tmk + "TMK_CheckPermissions: SUCCESS: Y READ: N ADDR: 0x80000000 NS: N"));
    // The refusal, its interrupt and the distributor's input levels as the core read them.
    const std::string levels = "Quorvel_Top.css.cluster0.cpu0.CORE_LOADS: VADDR: 0x30000200 RESPONSE: 0x1 LOCK: 0x0 "
                               "TRANS: 0x0 SIZE: 0x4 ELEMENT_SIZE: 0x4 DATA[4]: ";
    const std::string refused = tmk + "TMK_CheckPermissions: SUCCESS: N READ: Y ADDR: 0x90000000 NS: N";
    const std::string failedLine = tmk + "TMK330_Interrupt: INTERRUPT_RAISED: 0x0\n";
    EXPECT_TRUE(inOrder(r.err, passes, failedLine));
    EXPECT_TRUE(inOrder(r.err, failedLine, refused));
    EXPECT_TRUE(inOrder(r.err, refused, levels + "04:00:00:00\n")) << "shared input 2 alone";
    const std::string integ = tmk + "TMK_RegWrite: REG_OFFSET: 0xe00 VALUE: 0x0 UPDATED_VALUE: 0x2 REG_NAME: INTEG_CFG\n";
    const std::string recorded = tmk + "TMK330_DetectedRASError: RAS_ERROR: 0x4\n";
    const std::string cfhLine = tmk + "TMK330_Interrupt: INTERRUPT_RAISED: 0x7\n";
    EXPECT_TRUE(inOrder(r.err, levels + "04:00:00:00\n", integ));
    EXPECT_TRUE(inOrder(r.err, integ, recorded));
    EXPECT_TRUE(inOrder(r.err, recorded, cfhLine));
    EXPECT_TRUE(inOrder(r.err, cfhLine, tmk + "TMK_RegRead: REG_OFFSET: 0x810 VALUE: 0xc5000006 REG_NAME: ERR4STATUS\n"));
    EXPECT_TRUE(inOrder(r.err, cfhLine, levels + "0c:00:00:00\n")) << "and shared input 3";
    EXPECT_FALSE(has(r.err, "Quorvel_Top.css.mem.tmk1.tmk.TMK_")) << "the second channel saw nothing";
}

// The register listing of the controllers: the first one against the reviewed listing (its 468
// registers, the dynamic controller's and the tag layer's, in frame order, and nothing else), the
// others alike.
TEST(MemoryControllers, ListRegsListsEachControllersFrame) {
    vp_testing::TempDir dir;
    const ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    // Every instance's features count the groups it lists, so the whole listing is clean.
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    EXPECT_FALSE(has(r.err, "list register error")) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string first = vp_testing::listedInstanceBlock(listing.str(), "Quorvel_Top.css.mem.tmk0.tmk");
    ASSERT_FALSE(first.empty()) << listing.str().substr(0, 2000);
    EXPECT_TRUE(has(first, "## All registers (groupId=HUVE_REG_ALLGROUPS, numRegs=468)\n")) << first;
    EXPECT_FALSE(has(first, "ETFR")) << first;
    const std::string golden = e2e::dataFile("list_regs_tmk_ruva.txt");
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << first;
        GTEST_SKIP() << "rewrote " << golden;
    }
    std::stringstream expected;
    expected << std::ifstream(golden).rdbuf();
    ASSERT_FALSE(expected.str().empty()) << golden;
    EXPECT_EQ(first, expected.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
    for (const char* n : {"1", "2", "3"}) {
        std::string other =
            vp_testing::listedInstanceBlock(listing.str(), std::string("Quorvel_Top.css.mem.tmk") + n + ".tmk");
        const std::string name = std::string("css.mem.tmk") + n + ".tmk (";
        ASSERT_TRUE(has(other, name)) << n;
        other.replace(other.find(name), name.size(), "css.mem.tmk0.tmk (");
        EXPECT_EQ(other, first) << n;
    }
}

// The metadata controller of each capability-tag controller is part of the controller's type:
// its parameters are listed under the controller and are taken on the command line.
TEST(MemoryControllers, TheMetadataControllersParametersAreTheControllers) {
    const ChildResult listed = vp_testing::runPlatform({"-C", "css.mem.tmk1.tmk.metadata_controller.init_value=5", "-l"});
    ASSERT_TRUE(listed.exited) << listed.err;
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    for (const char* line :
         {"\ncss.mem.tmk0.tmk.metadata_controller.init_value=13    # (int   , init-time) default = '0xd'    : ",
          "\ncss.mem.tmk1.tmk.metadata_controller.init_value=5     # (int   , init-time) default = '0xd'    : ",
          "\ncss.mem.tmk0.tmk.metadata_controller.init_values_json=  # (string, init-time) default = ''       : ",
          "\ncss.mem.tmk0.tmk.metadata_controller.init_values_json_file=  # (string, init-time) default = ''       : ",
          "\ncss.mem.tmk0.tmk.metadata_controller.is_enabled=0     # (bool  , init-time) default = '0'      : "})
        EXPECT_TRUE(has(listed.out, line)) << line;
    EXPECT_FALSE(has(listed.out, "tmk.remapper.")) << "the remapper is not described";
    // A run that sets one is a run like any other.
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult run = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-C", "css.mem.tmk0.tmk.metadata_controller.init_value=5", "-a",
                                           "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf"}),
        o);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 2000);
    EXPECT_TRUE(has(run.out, "Demo done.\n")) << run.out;
}

// Text after the initial-values document fails the controller's initialisation like any other
// unreadable document; the same document without it runs.
TEST(MemoryControllers, TextAfterTheInitialValuesDocumentIsRefused) {
    const std::string prefix = "css.mem.tmk0.tmk.metadata_controller.";
    for (const bool trailing : {true, false}) {
        const ChildResult run = vp_testing::runPlatform(
            {"-C", prefix + "is_enabled=1", "-C",
             prefix + "init_values_json={\"regions\": []}" + (trailing ? " x" : " "), "-C",
             "disable_visualisation=true", "--simlimit", "0.001"});
        ASSERT_TRUE(run.exited) << run.err;
        const std::string all = run.out + run.err;
        EXPECT_EQ(has(all, "Non-whitespace characters found after object"), trailing) << all;
        EXPECT_EQ(has(all, "metadata_controller: errors encountered loading JSON specified in parameter "
                           "init_values_json"),
                  trailing)
            << all;
        EXPECT_EQ(has(all, "metadata_controller: errors encountered during initialization"), trailing) << all;
    }
}

} // namespace
