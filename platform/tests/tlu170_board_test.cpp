// The system MMUs on the whole board: a stand-in core program reads the product registers of
// css.smmu and css.dpu_smmu through their register windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TLU170Board, ACoreReadsTheProductRegistersOfBothSystemMmus) {
    vp_testing::TempDir dir;
    const ChildResult as = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("core.elf"), vp_testing::sourceDir() + "/platform/tests/peers/tlu170_core.s"});
    ASSERT_EQ(as.exitCode, 0) << as.out << as.err;
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runPlatform(
        vp_testing::withBoardDemoSettings({"-a", "css.cluster0.cpu0=" + dir.file("core.elf"), "--simlimit", "10"}), o);
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 4000);
    EXPECT_TRUE(has(r.out, "tlu ok\nDemo done.\n")) << r.out;
    EXPECT_FALSE(has(r.out + r.err, "is a placeholder (TLU_170)")) << r.out << r.err;
}

} // namespace

namespace {

// The groups a debugger sees for css.smmu in a `--list-regs` listing, in order.
TEST(TLU170Board, RegisterListingShowsTheProductGroups) {
    vp_testing::TempDir dir;
    const ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    const std::string all = vp_testing::TempDir::read(dir.file("regs.txt"));
    const std::size_t begin = all.find("# Instance Quorvel_Top.css.smmu (TLU_170)");
    ASSERT_NE(begin, std::string::npos);
    const std::size_t end = all.find("# Instance ", begin + 1);
    const std::string block = all.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::vector<std::string> groups;
    for (std::size_t at = block.find("## Register Group '"); at != std::string::npos;
         at = block.find("## Register Group '", at + 1)) {
        const std::size_t from = at + 19;
        groups.push_back(block.substr(from, block.find('\'', from) - from));
    }
    ASSERT_GE(groups.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"TCU Registers", "TBU0 Registers", "TBU1 Registers", "TBU2 Registers"}),
              std::vector<std::string>(groups.end() - 4, groups.end()));
    for (const char* line : {"## Register TCU_CFG                        (", "template_TCU_CFG\n",
                             "## Register TCU_NODE_STATUS2", "## Register TBU2_ERRGEN", "## Register TCU_ERRSTATUS", "64bit, RW",
                             // the fields, as the registers' value printers show them
                             "##     Register XLATE_SLOTS", "##     Register CONNECTED", "##     Register TMTLB"})
        EXPECT_TRUE(has(block, line)) << line;

    // TCU_CTRL's fields as a debugger outside the model's operations sees them: all 21, the
    // seven its trace lines leave out under the model's revision among them, from the top down;
    // AUX_31_20 reaches down to bit 19.
    const std::size_t ctrl = block.find("## Register TCU_CTRL ");
    ASSERT_NE(ctrl, std::string::npos);
    const std::size_t ctrl_end = block.find("## Register TCU_QOS ", ctrl);
    const std::string ctrl_block = block.substr(ctrl, ctrl_end - ctrl);
    std::vector<std::string> fields;
    for (std::size_t at = ctrl_block.find("##     Register "); at != std::string::npos;
         at = ctrl_block.find("##     Register ", at + 1)) {
        const std::size_t from = at + 16;
        fields.push_back(ctrl_block.substr(from, ctrl_block.find(' ', from) - from));
    }
    EXPECT_EQ((std::vector<std::string>{"AUX_31_20", "HASH_ASID_VMID", "CG_OVR", "WC_INVWLK", "CC_INVWLK",
                                        "WCS2L3_DIS", "WCS2L2_DIS", "WCS2L1_DIS", "WCS2L0_DIS", "WCS1L3_DIS",
                                        "WCS1L2_DIS", "WCS1L1_DIS", "WCS1L0_DIS", "CC_DIS", "WC_HITMAP_DIS",
                                        "CC_HITMAP_DIS", "DBL_SYNC", "DBL_INV", "NOSTARVE_DIS", "ADDR_HAZARD_DIS",
                                        "CFG_HAZARD_DIS"}),
              fields);
    EXPECT_TRUE(has(ctrl_block, "##     Register AUX_31_20                  (")) << ctrl_block;
    EXPECT_TRUE(has(ctrl_block, "13bit, RW,  19lsb")) << ctrl_block;
}

// The python3 debug-server client reads and writes the product registers by group.
TEST(TLU170Board, ADebuggerReadsAndWritesTheProductRegisters) {
    std::vector<std::string> args = vp_testing::withBoardDemoSettings({"-I", "-p"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(90000);
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty());
    ChildOptions c;
    c.timeout = std::chrono::milliseconds(60000);
    const ChildResult s = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/tlu170_debugger.py", port}, c);
    const std::string out = s.out + s.err;
    // TCU_SCR keeps its writable bits 0xB, TBU0_CTRL its 0x1D.
    for (const char* line : {"registers True\n", "TCU_STATUS 0x2000\n", "TCU_CFG 0x2000\n", "TCU_ERRFR 0x81\n", "TCU_SCR 0xb\n",
                             "TBU0_CTRL 0x1d\n", "shutdown null\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    const ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
}

} // namespace

namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Configuration problems reach the user as blocks under the instance's name, once each: the
// construction's (a bad version), then the start's (a transform that does not parse, all its
// lines in one message).
TEST(TLU170Board, ConfigurationProblemsAreOneBlockEachUnderTheInstanceName) {
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runPlatform({"--cyclelimit", "10", "--simlimit", "0.001", "-C", "css.smmu.version=r1p1", "-C",
                                                   "css.smmu.output_attribute_transform=Bogus[3:0]=1"},
                                                  o);
    ASSERT_TRUE(r.exited) << r.out << r.err.substr(0, 4000);
    const std::string all = r.out + r.err;
    EXPECT_EQ(count(all, "Quorvel_Top.css.smmu: Quorvel_Top.css.smmu"), 0u) << all;
    EXPECT_TRUE(has(all, "Quorvel_Top.css.smmu: Bad parameter 'version' = r1p1 (supported versions: r0p0, r0p1, "
                         "r0p2, r1p0, r2p0, r2p1)\n"))
        << all;
    EXPECT_TRUE(has(all, "Quorvel_Top.css.smmu: Error during parsing parameter output_attribute_transform.\n"
                         "Unrecognized symbol name:-\n"
                         "    Bogus[3:0]=1\n"
                         "    ^---HERE\n"))
        << all;
    EXPECT_LT(all.find("Bad parameter 'version'"), all.find("Error during parsing parameter"));
}

} // namespace
