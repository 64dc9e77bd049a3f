// The board's interconnect and bus filters, driven through the real platform: what their
// diagnostics print when set with -C.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vp_testing/child_process.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each MSI rewriter's log names it by its full path, the one its children's names start with.
TEST(BusFilters, MsiRewriterLogNamesItsFullPath) {
    const struct {
        const char* instance;
        const char* line;
    } cases[] = {
        {"css.msi_rewriter_pcie",
         "Quorvel_Top.css.msi_rewriter_pcie: ITS0_BASE = 0x300a0000 GITS_TRANSLATER 64 KiB page is 0x300b0000\n"},
        {"css.dp_msi_rewriter_smmu",
         "Quorvel_Top.css.dp_msi_rewriter_smmu: ITS0_BASE = 0x30020000 GITS_TRANSLATER 64 KiB page is 0x30030000\n"},
        {"pci.pci_smmuv3_msirewriter",
         "Quorvel_Top.pci.pci_smmuv3_msirewriter: ITS0_BASE = 0x300a0000 GITS_TRANSLATER 64 KiB page is "
         "0x300b0000\n"},
    };
    std::vector<std::string> args{"--cyclelimit", "100", "--simlimit", "0.001"};
    for (const auto& c : cases) {
        args.push_back("-C");
        args.push_back(std::string(c.instance) + ".log=1");
    }
    const vp_testing::ChildResult r = vp_testing::runPlatform(args);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 3000);
    for (const auto& c : cases) EXPECT_TRUE(has(r.err, c.line)) << c.instance << "\n" << r.err.substr(0, 3000);
}

} // namespace

namespace {
// The network interconnect's reset trace names it by its own name.
TEST(BusFilters, NetworkInterconnectResetTraceNamesItself) {
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--cyclelimit", "100", "--simlimit", "0.001", "-C", "css.xbq250.diagnostics=1"});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 3000);
    EXPECT_TRUE(has(r.out, "\nxbq250::reset()\n")) << r.out.substr(0, 3000);
    EXPECT_FALSE(has(r.out, "css.xbq250::reset()")) << r.out.substr(0, 3000);
}
} // namespace

namespace {
// A debugger finds no register in any of the board's filter units, the 27 of them.
TEST(BusFilters, FilterUnitsListNoRegisters) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string text = listing.str();
    int units = 0;
    for (std::size_t at = text.find(" (QFFilterUnit)\n"); at != std::string::npos;
         at = text.find(" (QFFilterUnit)\n", at + 1)) {
        const std::size_t start = text.rfind("# Instance ", at);
        ASSERT_NE(start, std::string::npos);
        const std::string path = text.substr(start + 11, at - start - 11);
        const std::string block = vp_testing::listedInstanceBlock(text, path);
        EXPECT_EQ(block, "# Instance " + path + " (QFFilterUnit)\n## targetFeatures.nrRegisterGroups=0\n"
                         "## All registers (groupId=HUVE_REG_ALLGROUPS, numRegs=0)\n")
            << path;
        ++units;
    }
    EXPECT_EQ(units, 27);
}
} // namespace
