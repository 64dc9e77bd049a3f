// Software on the board reports a test result through the board's two GPIO blocks: the low
// byte of the code on gpio_0, the high byte on gpio_1. The test-bench connector reports each
// code and ends the run on 0x900D and 0xDEAD, against the real binary.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildResult;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ResultCase {
    const char* what;
    // (block, byte) in the order the program writes them; block 0 is gpio_0.
    std::vector<std::pair<int, int>> writes;
    std::vector<std::string> settings;
    std::vector<std::string> expected; // lines in this order
    std::vector<std::string> absent;
    bool ends; // the connector ends the run
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.what; }

// Both blocks driven as outputs, the bytes written to their data registers (all pins), then a
// loop that would run on to the time limit unless the run is ended for it.
std::string resultProgram(const ResultCase& c) {
    std::string s = "start:\n"
                    "        LI   r2, 0x1C110000         ; gpio_0\n"
                    "        LI   r4, 0x1C120000         ; gpio_1\n"
                    "        LI   r3, 0xFF\n"
                    "        STW  r3, [r2, 0x400]        ; GPIODIR: all outputs\n"
                    "        STW  r3, [r4, 0x400]\n";
    for (const auto& [block, byte] : c.writes)
        s += "        LI   r3, " + std::to_string(byte) + "\n        STW  r3, [" + (block ? "r4" : "r2") + ", 0x3FC]\n";
    return s + "spin:\n        B    spin\n";
}

class TestbenchResults : public ::testing::TestWithParam<ResultCase> {};

TEST_P(TestbenchResults, AreReportedAndTheAgreedCodesEndTheRun) {
    const ResultCase& c = GetParam();
    TempDir dir;
    dir.write("result.s", resultProgram(c));
    ASSERT_EQ(vp_testing::assembleCoreProgram(dir.file("result.s"), dir.file("result.elf")).exitCode, 0);
    std::vector<std::string> args = {"-a", "css.cluster0.cpu0=" + dir.file("result.elf"), "--simlimit", "0.05"};
    args.insert(args.end(), c.settings.begin(), c.settings.end());
    const ChildResult r = vp_testing::runPlatform(vp_testing::withBoardDemoSettings(args));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::size_t at = 0;
    for (const std::string& line : c.expected) {
        const std::size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.out.substr(0, 4000);
        at = found + line.size();
    }
    for (const std::string& text : c.absent) EXPECT_FALSE(contains(r.out, text)) << text << "\n" << r.out.substr(0, 4000);
    // Ended by the connector long before the time limit, or left to reach it.
    EXPECT_EQ(contains(r.out, "Reason: Simulated time has been exceeded."), !c.ends) << r.out.substr(0, 4000);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TestbenchResults,
    ::testing::Values(
        ResultCase{"success",
                   {{0, 0x0D}, {1, 0x90}},
                   {},
                   {"Info: Quorvel_Top: board.tbgp received testbench code: 900d\n",
                    "Info: Quorvel_Top: Test succeeded!\n"},
                   {"Test failed!"},
                   true},
        ResultCase{"failure, high byte first",
                   {{1, 0xDE}, {0, 0xAD}},
                   {},
                   {"Info: Quorvel_Top: board.tbgp received testbench code: dead\n", "Info: Quorvel_Top: Test failed!\n"},
                   {"Test succeeded!"},
                   true},
        ResultCase{"another code, both bytes on gpio_0",
                   {{0, 0x01}, {0, 0x02}},
                   {},
                   {"Info: Quorvel_Top: board.tbgp received testbench code: 0002\n"},
                   {"Test succeeded!", "Test failed!"},
                   false},
        ResultCase{"inactive connector, values still printed",
                   {{0, 0x0D}, {1, 0x90}},
                   {"-C", "board.tbgp.active=false", "-C", "board.tbgp.diagnostics=1"},
                   {"board.tbgp received 13 on gpio0\n", "board.tbgp received 144 on gpio1\n"},
                   {"testbench code", "Test succeeded!"},
                   false}));

} // namespace
