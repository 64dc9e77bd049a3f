// The memory controllers on the whole board: a stand-in core program programs the first
// channel's controller through its register frame, without the demo's override, and the
// controller's traces (printed by the trace bypass) show each step.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

// The block of one instance in a `--list-regs` listing: its heading up to the next instance's.
std::string instanceBlock(const std::string& listing, const std::string& path) {
    const std::size_t at = listing.find("# Instance " + path + " (");
    if (at == std::string::npos) return "";
    const std::size_t end = listing.find("\n# Instance ", at);
    return listing.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// The register listing of the controllers: the first one against the reviewed listing (its 468
// registers, the dynamic controller's and the tag layer's, in frame order), the others alike.
TEST(MemoryControllers, ListRegsListsEachControllersFrame) {
    vp_testing::TempDir dir;
    const ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    // A later instance's listing error ends the run with status 1; none may be the controllers'.
    EXPECT_FALSE(has(r.err, "css.mem")) << r.err;
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string first = instanceBlock(listing.str(), "Quorvel_Top.css.mem.tmk0.tmk");
    ASSERT_FALSE(first.empty()) << listing.str().substr(0, 2000);
    EXPECT_TRUE(has(first, "## All registers (groupId=HUVE_REG_ALLGROUPS, numRegs=468)\n")) << first;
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
        std::string other = instanceBlock(listing.str(), std::string("Quorvel_Top.css.mem.tmk") + n + ".tmk");
        const std::string name = std::string("css.mem.tmk") + n + ".tmk (";
        ASSERT_TRUE(has(other, name)) << n;
        other.replace(other.find(name), name.size(), "css.mem.tmk0.tmk (");
        EXPECT_EQ(other, first) << n;
    }
}

} // namespace
