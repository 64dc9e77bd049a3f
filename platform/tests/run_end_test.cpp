// How a run ends, against the real binary: a board whose cores run nothing goes on until a limit
// ends it, however long its cores have been idle; a breakpoint or the cycle step of the command
// line ends the run with no reason line of its own; the READMEs' command lines of the demo run
// as written from any directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// "Simulated time : 10000.000000s" from the --stat block; -1 without one.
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

TEST_P(IdleBoards, RunOnUntilALimitEndsThem) {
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
    // Hours of simulated time with no instruction on any core: only the limit ends the run.
    args.insert(args.end(), {"--simlimit", "10000", "--stat"});
    ChildOptions opts;
    opts.workDir = dir.path();
    ChildResult r = vp_testing::runPlatform(args, opts);
    ASSERT_TRUE(r.exited) << c.what;
    EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.err;
    const std::string reason = "Info: Simulation is stopping. Reason: Simulated time has been exceeded.\n";
    EXPECT_TRUE(contains(r.out, reason)) << c.what << "\n" << r.out;
    EXPECT_EQ(1u, occurrences(r.out, "Simulation is stopping. Reason")) << c.what << "\n" << r.out;
    EXPECT_GE(simulatedSeconds(r.out), 10000.0) << c.what << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdleBoards,
    ::testing::Values(
        IdleCase{"no arguments: no core has a program", {}},
        // The system control processor finds no boot image and powers no core on.
        IdleCase{"a boot image that cannot be read",
                 {"-f", vp_testing::buildDir() + "/bin/board_demo.params", "-C",
                  "css.scp.ROMloader.fname={dir}/missing.bin.gz"}},
        IdleCase{"a program that halts",
                 {"-f", vp_testing::buildDir() + "/bin/board_demo.params", "-a", "css.cluster0.cpu0={dir}/halt.elf"}}));

// The READMEs' command lines of the demo, run as written by a shell in a directory of their own
// with B naming the build directory, as the READMEs say: the settings and the boot image they
// name are found, and the demo runs to its end.
struct RecipeCase {
    const char* readme;  // below the checkout's top
    const char* writes;  // a file the command writes where it runs ("" for none)
};

void PrintTo(const RecipeCase& c, std::ostream* os) { *os << c.readme; }

// The README's indented command line that gives the platform the demo's settings, its
// continuation lines joined ("" when there is none, or more than one).
std::string demoRecipe(const std::string& readme) {
    std::istringstream in(TempDir::read(readme));
    std::string recipe;
    int found = 0;
    bool continued = false;
    for (std::string line; std::getline(in, line);) {
        const bool starts = line.rfind("    ", 0) == 0 && contains(line, " -f ") && contains(line, "board_demo.params");
        if (!starts && !continued) continue;
        if (starts) {
            ++found;
            recipe.clear();
        }
        continued = !line.empty() && line.back() == '\\';
        recipe += line.substr(0, line.size() - (continued ? 1 : 0)) + (continued ? " " : "");
    }
    return found == 1 ? recipe : std::string();
}

class DemoRecipes : public ::testing::TestWithParam<RecipeCase> {};

TEST_P(DemoRecipes, RunAsWrittenFromAnyDirectory) {
    const RecipeCase& c = GetParam();
    const std::string recipe = demoRecipe(vp_testing::sourceDir() + "/" + c.readme);
    ASSERT_FALSE(recipe.empty()) << c.readme << " shows no one demo command line";
    TempDir dir;
    ChildOptions opts;
    opts.workDir = dir.path();
    opts.setEnv["B"] = vp_testing::buildDir();
    opts.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    ChildResult r = vp_testing::runChild("/bin/sh", {"-c", recipe}, opts);
    ASSERT_TRUE(r.exited) << recipe;
    EXPECT_EQ(r.exitCode, 0) << recipe << "\n" << r.err;
    // The boot image is read once, from the build, and nothing says a file could not be read.
    EXPECT_EQ(occurrences(r.out, "FlashLoader: Loaded 512 kB from file '" + vp_testing::buildDir() +
                                     "/bin/scp_boot.bin.gz'\n"),
              1u)
        << recipe << "\n" << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "Couldn't open file")) << recipe << "\n" << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Error while reading file")) << recipe << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "\nQuorvel board demo: ")) << recipe << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "\ntick 5\nDemo done.\n")) << recipe << "\n" << r.out;
    if (*c.writes) {
        EXPECT_EQ(::access(dir.file(c.writes).c_str(), F_OK), 0) << recipe << "\n" << c.writes;
    }
}

// Not run here: the stub's command waits for a debugger, the trace server's serves a client, and
// the line trace of a whole run is hundreds of megabytes.
INSTANTIATE_TEST_SUITE_P(Readmes, DemoRecipes,
                         ::testing::Values(RecipeCase{"platform/README.md", ""},
                                           RecipeCase{"plugins/notewatch/README.md", "messages.txt"},
                                           RecipeCase{"plugins/stepscribe/README.md", "trace.txt"}));

// A breakpoint of -b that a core hits, or the end of the cycle step of --cyclelimit, stops the
// simulation; with no debugger the stop ends the run, before the demo is done.
struct StopCase {
    std::vector<std::string> args;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    for (const auto& a : c.args) *os << a << ' ';
}

class CommandLineStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CommandLineStops, EndTheRunWithNoReasonLineOfTheirOwn) {
    std::vector<std::string> args = {"-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                     "--stat"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ChildResult r = vp_testing::runPlatform(vp_testing::withBoardDemoSettings(args));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "--- Quorvel_Top statistics: ")) << r.out;
    EXPECT_FALSE(contains(r.out, "Demo done.")) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, "Simulation is stopping")) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineStops,
    ::testing::Values(StopCase{{"-b", "Quorvel_Top.css.cluster0.cpu0=0x08000010"}},
                      // The first one is on a core that never runs: the second is hit.
                      StopCase{{"-b", "Quorvel_Top.css.cluster1.cpu0=0x08000010", "-b",
                                "Quorvel_Top.css.cluster0.cpu0=0x08000018"}},
                      StopCase{{"--cyclelimit", "5"}}));

} // namespace

namespace {

// The engine outlives sc_main: the platform is torn down in it, the engine only at program exit,
// with no call of its own to destroy it.
TEST(RunEnd, TheEngineIsDestroyedAtProgramExitAfterThePlatform) {
    ChildOptions o;
    o.setEnv = {{"VQM_VDL_VERBOSITY_LEVEL", "500"}};
    ChildResult r = vp_testing::runPlatform(vp_testing::withBoardDemoSettings({"--simlimit", "0.0001"}), o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_FALSE(contains(all, "SimulationEngine: destroy()")) << all.substr(all.size() > 2000 ? all.size() - 2000 : 0);
    size_t at = 0;
    for (const char* line : {"SimulationEngine: end()\n", "ExportedVirtualSubsystem: ~ExportedVirtualSubsystem('Quorvel_Top')\n",
                             "SimulationEngine: ~SimulationEngine()\n", "SimulationEngine: deletePlugins()\n"}) {
        const size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << all.substr(at);
        at = found;
    }
    EXPECT_EQ(occurrences(all, "SimulationEngine: ~SimulationEngine()\n"), 1u);
}

} // namespace
