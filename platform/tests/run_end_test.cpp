// How a run ends when nothing ends it on purpose, against the real binary: a board whose cores
// run nothing says so and ends at the time it reached, never at the end of simulated time; a
// breakpoint of the command line that ends the run is named; the default run's settings of the
// build serve from any directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "Simulated time : 3600.000000s" from the --stat block; -1 without one.
double simulatedSeconds(const std::string& out) {
    size_t p = out.find("Simulated time  ");
    if (p == std::string::npos) return -1.0;
    p = out.find(':', p);
    return p == std::string::npos ? -1.0 : std::strtod(out.c_str() + p + 1, nullptr);
}

// {dir} in an argument is a directory holding halt.elf (one HALT on the first cluster's first
// core); the runs start in another directory than the checkout's top.
struct IdleCase {
    const char* what;
    std::vector<std::string> args;
};

void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.what; }

class IdleBoards : public ::testing::TestWithParam<IdleCase> {};

TEST_P(IdleBoards, SayThatNothingIsLeftAndEndAtTheTimeReached) {
    const IdleCase& c = GetParam();
    TempDir dir;
    dir.write("halt.s", "start:\n        HALT\n");
    ASSERT_EQ(vp_testing::assembleCoreProgram(dir.file("halt.s"), dir.file("halt.elf")).exitCode, 0);
    std::vector<std::string> args;
    for (std::string a : c.args) {
        const size_t at = a.find("{dir}");
        if (at != std::string::npos) a.replace(at, 5, dir.path());
        args.push_back(a);
    }
    args.push_back("--stat");
    ChildOptions opts;
    opts.workDir = dir.path();
    ChildResult r = vp_testing::runPlatform(args, opts);
    ASSERT_TRUE(r.exited) << c.what;
    EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.err;
    const std::string reason = "Info: Simulation is stopping. Reason: Nothing left to simulate: no core has run an "
                               "instruction for an hour of simulated time.\n";
    EXPECT_TRUE(contains(r.out, reason)) << c.what << "\n" << r.out;
    EXPECT_LT(r.out.find(reason), r.out.find("--- Quorvel_Top statistics: ")) << c.what;
    // An hour after the last instruction (the windows are an hour each), far from the end of time.
    const double simulated = simulatedSeconds(r.out);
    EXPECT_GE(simulated, 3600.0) << c.what << "\n" << r.out;
    EXPECT_LE(simulated, 7200.0) << c.what << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdleBoards,
    ::testing::Values(
        IdleCase{"no arguments: no core has a program", {}},
        // The checkout's settings name the boot image from the checkout's top: elsewhere the
        // system control processor finds none and powers no core on.
        IdleCase{"the checkout's settings elsewhere",
                 {"-f", vp_testing::sourceDir() + "/platform/demo/board_demo.params"}},
        IdleCase{"a program that halts",
                 {"-f", vp_testing::buildDir() + "/bin/board_demo.params", "-a", "css.cluster0.cpu0={dir}/halt.elf"}}));

TEST(RunEnd, TheBuildsDemoSettingsServeFromAnyDirectory) {
    TempDir dir;
    ChildOptions opts;
    opts.workDir = dir.path();
    ChildResult r = vp_testing::runPlatform({"-f", vp_testing::buildDir() + "/bin/board_demo.params", "-a",
                                             "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf"},
                                            opts);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "FlashLoader: Loaded 512 kB from file '" + vp_testing::buildDir() +
                                    "/bin/scp_boot.bin.gz'"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\nQuorvel board demo: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "\ntick 5\nDemo done.\n")) << r.out;
}

struct StopCase {
    std::vector<std::string> args;
    std::string reason;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << a << ' ';
}

class CommandLineStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CommandLineStops, AreNamedAsTheReasonTheRunEnds) {
    const StopCase& c = GetParam();
    std::vector<std::string> args = {"-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                     "--stat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildResult r = vp_testing::runPlatform(vp_testing::withBoardDemoSettings(args));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string line = "Info: Simulation is stopping. Reason: " + c.reason + "\n";
    EXPECT_TRUE(contains(r.out, line)) << r.out;
    EXPECT_LT(r.out.find(line), r.out.find("--- Quorvel_Top statistics: "));
    EXPECT_FALSE(contains(r.out, "Demo done.")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineStops,
    ::testing::Values(
        StopCase{{"-b", "Quorvel_Top.css.cluster0.cpu0=0x08000010"},
                 "Breakpoint 1 (-b) hit on Quorvel_Top.css.cluster0.cpu0 at 0x08000010."},
        // The first one is on a core that never runs: the second is hit, and named so.
        StopCase{{"-b", "Quorvel_Top.css.cluster1.cpu0=0x08000010", "-b", "Quorvel_Top.css.cluster0.cpu0=0x08000018"},
                 "Breakpoint 2 (-b) hit on Quorvel_Top.css.cluster0.cpu0 at 0x08000018."},
        StopCase{{"--cyclelimit", "5"}, "Cycle limit of 5 cycles has been reached on Quorvel_Top.css.scp.qevtrevikm7ct."}));

} // namespace
