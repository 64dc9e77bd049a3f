/*
 * Checks the text of the run statistics block and the object that gathers its figures. Most cases
 * call the static formatBlock with hand-made samples, so the expected figures are exact. One case
 * takes an object through initStatistics, recordInstructionCount, collectStatistics and
 * printStatistics in that order; its times are measured, so it checks just their order and that
 * they are set.
 */
#include "vdl/statistics.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sstream>

namespace {

using vdl::RunStatistics;

// Times are in microseconds: a difference of 500000 is printed as 0.500000s.
RunStatistics::Sample sample(uint64_t user, uint64_t system, uint64_t wall)
{
    RunStatistics::Sample s;
    s.user = user;
    s.system = system;
    s.wall = wall;
    return s;
}

TEST(RunStatistics, BlockLayoutForTwelveCharacterName)
{
    // The block shows differences between the two samples: user 501000 - 1000 is 0.5s, system
    // 252000 - 2000 is 0.25s, wall 2s.
    const std::string block = RunStatistics::formatBlock(
        "Quorvel_Top1", 0.5, sample(1000, 2000, 10000000), sample(501000, 252000, 12000000), true, {});
    // The header text takes 4 + 12 + 13 = 29 characters, and 50 dashes bring it to 79, the width
    // of the closing line.
    const std::string expected =
        "\n--- Quorvel_Top1 statistics: " + std::string(50, '-') + "\n"
        "Simulated time                          : 0.500000s\n"
        "User time                               : 0.500000s\n"
        "System time                             : 0.250000s\n"
        "Wall time                               : 2.000000s\n"
        "Performance index                       : 0.25\n" +
        std::string(79, '-') + "\n";
    EXPECT_EQ(block, expected);
}

TEST(RunStatistics, ZeroWallAndZeroCpuGiveZeroRatesNotInfinity)
{
    // Equal samples make each difference zero, so both the index and the instruction rate would
    // divide by zero.
    const auto same = sample(7, 7, 7);
    const std::string block =
        RunStatistics::formatBlock("Quorvel_Top", 0.001, same, same, true, {{"cpu0", 5000}});
    EXPECT_NE(block.find("Performance index                       : 0.00\n"), std::string::npos);
    EXPECT_NE(block.find("cpu0                                    :   0.00 MIPS (        5000 Inst)\n"),
              std::string::npos)
        << block;
    EXPECT_EQ(block.find("inf"), std::string::npos);
    EXPECT_EQ(block.find("nan"), std::string::npos);
}

struct RateCase {
    bool perfIndex;
    uint64_t count;      // instructions in one CPU second
    const char* line;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.count << (c.perfIndex ? " index" : ""); }


class RunStatisticsRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(RunStatisticsRates, UnitFollowsIndexAndRate)
{
    const RateCase& c = GetParam();
    // User 0.6s and system 0.4s add up to one CPU second, so the count is also the rate per
    // second.
    const std::string block = RunStatistics::formatBlock("x", 1.0, sample(0, 0, 0),
                                                         sample(600000, 400000, 1000000),
                                                         c.perfIndex, {{"core", c.count}});
    EXPECT_NE(block.find(c.line), std::string::npos) << block;
    EXPECT_EQ(block.find("Performance index") != std::string::npos, c.perfIndex);
}

// With the index shown, the rate stays in MIPS even when 1000 instructions round to 0.00. Without
// it, rates below a million are given in KIPS.
INSTANTIATE_TEST_SUITE_P(
    Lines, RunStatisticsRates,
    ::testing::Values(
        RateCase{true, 1000, "core                                    :   0.00 MIPS (        1000 Inst)\n"},
        RateCase{false, 500000, "core                                    : 500.00 KIPS (      500000 Inst)\n"},
        RateCase{false, 1000000, "core                                    :   1.00 MIPS (     1000000 Inst)\n"}));

TEST(RunStatistics, PrintsOnlyWhenEnabledAndSortsTargets)
{
    RunStatistics stats;
    stats.initStatistics(true, false);
    stats.recordInstructionCount("b.core", 1);
    stats.recordInstructionCount("a.core", 2);
    stats.recordInstructionCount("b.core", 3);   // the later count wins
    stats.collectStatistics(true);
    // Equality is allowed because the two samples may fall on the same clock reading.
    EXPECT_GE(stats.endSample().wall, stats.startSample().wall);
    EXPECT_GT(stats.startSample().wall, 0u);

    std::ostringstream off;
    // A false flag writes nothing although counts and samples are there.
    EXPECT_FALSE(stats.printStatistics(false, "Quorvel_Top", 1.0, off));
    EXPECT_TRUE(off.str().empty());

    std::ostringstream on;
    EXPECT_TRUE(stats.printStatistics(true, "Quorvel_Top", 1.0, on));
    const std::string text = on.str();
    const auto a = text.find("a.core");
    const auto b = text.find("b.core");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    // Shows 3, not 1 + 3 = 4: a repeated name replaces its count.
    EXPECT_NE(text.find("(           3 Inst)"), std::string::npos);
    EXPECT_EQ(text.find("Performance index"), std::string::npos);
}

TEST(RunStatistics, LongNameGetsNoHeaderDashes)
{
    // The header would take 4 + 70 + 13 = 87 characters, past 79, so no dash is added and the
    // trailing blank stays.
    const std::string name(70, 'n');
    const std::string block = RunStatistics::formatBlock(name, 0, {}, {}, false, {});
    // The block starts with a line break, so the search begins at 1 to find the end of the header.
    EXPECT_EQ(block.substr(0, block.find('\n', 1) + 1), "\n--- " + name + " statistics: \n");
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
