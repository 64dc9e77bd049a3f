// Loads, breakpoints, start addresses, dumps and listings on the whole platform tree, run
// against the real binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {


using vp_testing::ChildResult;
using vp_testing::runPlatform;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A breakpoint, a start address and a dump that name no core on a board of several each warn,
// in the order init and reset make them, and the run goes on (the single cases:
// command_line_test).
TEST(TargetRequests, RequestsThatNameNoCoreWarnAndTheRunGoesOn) {
    TempDir dir;
    dir.write("d.bin", "data");
    ChildResult r = runPlatform(vp_testing::withBoardDemoSettings(
        {"--data", "css.cluster0.cpu0=" + dir.file("d.bin") + "@0x100", "-b", "0x400", "--start", "0x8000", "--dump",
         dir.file("d2.bin") + "@0,16", "--simlimit", "0.001"}));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string warnings[] = {
        "Warning: breakpoint error: platform has multiple cores, to set a breakpoint into a specific core instance "
        "use option '-b INST=ADDRESS'\n",
        "Warning: memory dump error: --dump: model has multiple cores. Specify exact instance INST=SPEC to dump "
        "memory\n",
        "Warning: set start PC error: platform has multiple cores, to set PC for a specific core instance, use "
        "option '--start INST=ADDRESS'\n"};
    size_t at = 0;
    for (const std::string& w : warnings) {
        const size_t found = r.out.find(w, at);
        ASSERT_NE(found, std::string::npos) << w << r.out;
        at = found + w.size();
    }
    EXPECT_TRUE(contains(r.out, "Simulated time has been exceeded")) << r.out;
    EXPECT_NE(::access(dir.file("d2.bin").c_str(), F_OK), 0); // the refused dump wrote nothing
}

TEST(TargetRequests, ListingsEndTheRunBeforeItStarts) {
    TempDir dir;
    ChildResult r = runPlatform({"--list-instances", "-o", dir.file("instances.txt"), "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(contains(r.out + r.err, "Simulated time has been exceeded"));
    // The whole tree, every component with a debug interface.
    const std::string listing = TempDir::read(dir.file("instances.txt"));
    const std::string golden = e2e::dataFile("list_instances.txt");
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(golden) << listing;
        GTEST_SKIP() << "rewrote " << golden;
    }
    EXPECT_EQ(TempDir::read(golden), listing)
        << "(after a reviewed change of the tree: VP_UPDATE_GOLDEN=1 rewrites " << golden << ")";
    const std::string sep = "#" + std::string(94, '-') + "\n";
    EXPECT_EQ(0u, listing.rfind("# Instances:\n# Instance id: instance name (SW: y/n, component, type, version) : "
                                "description\n" + sep + "# Instance  0: Quorvel_Top ", 0))
        << listing;
    for (const char* line : {"Quorvel_Top.css.cluster0.cpu0    (SW: yes,QEVTobrunx2CT_core,Core,0.11.34)",
                             "Quorvel_Top.board.uart0          (SW: no ,KU101_Uart,SystemIP,0.11.34)"})
        EXPECT_TRUE(contains(listing, line)) << line;
    // A SATA controller's debug interface keeps its own name, "ahci_sata", which no described
    // entry lists; "ahci" names only where its parameters travel.
    for (const char* absent : {"Quorvel_Top.pci.pcie_rc.ahci0.ahci ", "Quorvel_Top.pci.pcie_rc.ahci2.ahci "})
        EXPECT_FALSE(contains(listing, absent)) << absent;
    EXPECT_TRUE(contains(listing, "Quorvel_Top.pci.pcie_rc.ahci0.endpoint "));

    ChildResult f = runPlatform({"--list-memory", "-o", dir.file("none/list.txt")});
    ASSERT_TRUE(f.exited);
    EXPECT_TRUE(contains(f.out + f.err, "list memory error: Fatal Error: Failed to open output stream " +
                                            dir.file("none/list.txt")))
        << f.out << f.err;
}

} // namespace
