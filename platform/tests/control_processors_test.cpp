// The two control processors of the compute subsystem as the platform's register listing shows
// them to a debugger.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "vp_testing/child_process.h"

namespace {

TEST(ControlProcessors, ListRegsShowsTheirFeaturesRegisterInAPseudoGroup) {
    vp_testing::TempDir dir;
    const vp_testing::ChildResult r = vp_testing::runPlatform({"--list-regs", "-o", dir.file("regs.txt")});
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(0, r.exitCode) << r.err.substr(0, 2000);
    std::stringstream listing;
    listing << std::ifstream(dir.file("regs.txt")).rdbuf();
    const std::string etfr =
        "## Register ETFR                           (   0id,   0bit, RO,   0lsb,   Simple) Extended Target Features\n";
    for (const char* instance : {"Quorvel_Top.css.scp", "Quorvel_Top.css.mcp"}) {
        const std::string block = vp_testing::listedInstanceBlock(listing.str(), instance);
        ASSERT_FALSE(block.empty()) << instance;
        EXPECT_NE(std::string::npos,
                  block.find("## targetFeatures.nrRegisterGroups=1\n"
                             "## All registers (groupId=HUVE_REG_ALLGROUPS, numRegs=1)\n" +
                             etfr +
                             "## Register Group 'ExtendedTargetFeatureRegisterGroup' (groupID=0, numRegs=1, "
                             "isPseudo=1, description='ExtendedTargetFeatureRegisterGroup')\n" +
                             etfr))
            << instance << ":\n"
            << block;
    }
}

} // namespace
