// Host-time and cycle limits end the run, against the real binary. The host-time limits run on a
// board whose first cluster's first core runs for ever; a limit keeps no run alive that has
// nothing left to simulate.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "test_env.h"
#include "vp_testing/child_process.h"

namespace {


using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "User time : 0.500000s" and the like from the --stat block.
double statSeconds(const std::string& out, const std::string& label) {
    size_t p = out.find(label);
    if (p == std::string::npos)
        return -1.0;
    p = out.find(':', p);
    return p == std::string::npos ? -1.0 : std::strtod(out.c_str() + p + 1, nullptr);
}

struct Timed {
    ChildResult result;
    double seconds;
};

Timed run(const std::vector<std::string>& args, ChildOptions opts = {}) {
    opts.timeout = 90000ms;
    const auto t0 = Clock::now();
    ChildResult r = vp_testing::runPlatform(args, opts);
    return {r, std::chrono::duration<double>(Clock::now() - t0).count()};
}

const char* const kRunTime = "Info: Simulation is stopping. Reason: Run time has been exceeded.";
const char* const kCpuTime = "Info: Simulation is stopping. Reason: CPU time has been exceeded.";

// The default run's board with a core that runs for ever (peers/idle_program.s on the first
// cluster's first core), then `more`: only a limit or a signal ends it.
std::vector<std::string> busyBoard(const vp_testing::TempDir& dir, const std::vector<std::string>& more) {
    const std::string elf = dir.file("spin.elf");
    if (::access(elf.c_str(), F_OK) != 0)
        vp_testing::assembleCoreProgram(vp_testing::sourceDir() + "/platform/tests/peers/idle_program.s", elf);
    std::vector<std::string> args = {"-a", "css.cluster0.cpu0=" + elf};
    args.insert(args.end(), more.begin(), more.end());
    return vp_testing::withBoardDemoSettings(args);
}

} // namespace

TEST(HostTimeLimits, AWallClockLimitEndsARunAfterThatTime) {
    vp_testing::TempDir dir;
    Timed t = run(busyBoard(dir, {"--timelimit", "1", "--stat"}));
    ASSERT_FALSE(t.result.timedOut);
    EXPECT_EQ(t.result.exitCode, 0) << t.result.err;
    EXPECT_TRUE(contains(t.result.out, kRunTime)) << t.result.out;
    EXPECT_GE(t.seconds, 0.95);
    EXPECT_LT(t.seconds, 60.0);  // only a run that ignored its limit: a loaded host is slow
    // The stop comes before the statistics of the normal end.
    EXPECT_LT(t.result.out.find(kRunTime), t.result.out.find("--- Quorvel_Top statistics: "));
}

TEST(HostTimeLimits, ACpuLimitEndsTheRunOnceThatMuchCpuTimeIsUsed) {
    vp_testing::TempDir dir;
    Timed t = run(busyBoard(dir, {"--cpulimit", "0.5", "--stat"}));
    ASSERT_FALSE(t.result.timedOut);
    EXPECT_EQ(t.result.exitCode, 0) << t.result.err;
    EXPECT_TRUE(contains(t.result.out, kCpuTime)) << t.result.out;
    const double cpu = statSeconds(t.result.out, "User time") + statSeconds(t.result.out, "System time");
    EXPECT_GE(cpu, 0.45) << t.result.out;
    EXPECT_LT(t.seconds, 60.0);  // only a run that ignored its limit: a loaded host is slow
}

TEST(HostTimeLimits, TheLimitReachedFirstGivesTheReason) {
    struct Case {
        std::vector<std::string> args;
        const char* reason;
        const char* notReason;
    };
    vp_testing::TempDir dir;
    const Case cases[] = {
        // Busy kernel, but the wall clock runs out first (the simulation thread's CPU time
        // never outruns the wall clock by much, however loaded the host).
        {{"--cpulimit", "30", "--timelimit", "1"}, kRunTime, kCpuTime},
        // A CPU limit above the wall limit is dropped by the command line.
        {{"--cpulimit", "3", "--timelimit", "0.5"}, kRunTime, kCpuTime},
        // The simulated-time limit is reached at once, long before host limits far enough
        // away for a loaded host.
        {{"--timelimit", "40", "--simlimit", "0.001"}, "Simulated time has been exceeded.", kRunTime},
        {{"--cpulimit", "40", "--simlimit", "0.001"}, "Simulated time has been exceeded.", kCpuTime},
        // A negative limit is no limit: the other one ends the run.
        {{"--cpulimit", "-3", "--simlimit", "0.001"}, "Simulated time has been exceeded.", kCpuTime},
        {{"--simlimit", "-1", "--timelimit", "1"}, kRunTime, "Simulated time has been exceeded."},
        {{"--timelimit", "-2", "--simlimit", "0.001"}, "Simulated time has been exceeded.", kRunTime},
    };
    for (const Case& c : cases) {
        Timed t = run(busyBoard(dir, c.args));
        const std::string what = c.args[0] + " " + c.args[1] + " " + c.args[2] + " " + c.args[3];
        ASSERT_FALSE(t.result.timedOut) << what;
        EXPECT_TRUE(contains(t.result.out, c.reason)) << what << "\n" << t.result.out;
        EXPECT_FALSE(contains(t.result.out, c.notReason)) << what;
        // Which limit fired is shown by the reason; the bound only catches a run that ignored
        // both (a loaded machine may take seconds to build the board).
        EXPECT_LT(t.seconds, 60.0) << what;
    }
}

TEST(HostTimeLimits, AStopSignalEndsALimitedRunAtOnce) {
    for (const char* limit : {"--timelimit", "--cpulimit"}) {
        ChildOptions opts;
        opts.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        opts.setEnv["VQM_VDL_VERBOSITY_LEVEL"] = "500";
        opts.timeout = 90000ms;
        // A limit far beyond the bound below: what ends the run is the signal, as its status
        // and the missing "exceeded" say, however loaded the host.
        vp_testing::TempDir dir;
        ChildProcess p(vp_testing::platformPath(), busyBoard(dir, {limit, "60", "--stat"}), opts);
        ASSERT_TRUE(p.waitForOutput("runThread(): CPU time=", 60000ms)) << limit;
        const auto t0 = Clock::now();
        p.signal(SIGINT);
        ChildResult r = p.wait();
        EXPECT_FALSE(r.timedOut) << limit;
        EXPECT_EQ(r.termSignal, SIGINT) << limit;
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 30.0) << limit;
        EXPECT_TRUE(contains(r.out, "--- Quorvel_Top statistics: ")) << r.out;
        EXPECT_FALSE(contains(r.out, "has been exceeded")) << r.out;
    }
}

TEST(HostTimeLimits, AHostTimeLimitLeavesAnIdleBoardRunning) {
    // No core of the bare board ever runs, for hours of simulated time: what ends the run is the
    // simulated-time limit, reached long before the host-time one.
    for (const char* limit : {"--timelimit", "--cpulimit"}) {
        Timed t = run({limit, "120", "--simlimit", "10000", "--stat"});
        ASSERT_FALSE(t.result.timedOut) << limit;
        EXPECT_EQ(t.result.exitCode, 0) << limit << "\n" << t.result.err;
        const std::string& out = t.result.out;
        const std::string reason = "Info: Simulation is stopping. Reason: Simulated time has been exceeded.\n";
        EXPECT_TRUE(contains(out, reason)) << limit << "\n" << out;
        EXPECT_EQ(out.find("Simulation is stopping. Reason"), out.rfind("Simulation is stopping. Reason"))
            << limit << "\n" << out;
        EXPECT_TRUE(contains(out, "Simulated time                          : 10000.000000s")) << limit << "\n" << out;
    }
}

TEST(CycleLimit, SteppingBeginsAfterReset) {
    ChildOptions opts;
    opts.setEnv["VQM_VDL_VERBOSITY_LEVEL"] = "500";
    Timed t = run({"--cyclelimit", "4294967296", "--timelimit", "0.3"}, opts);
    ASSERT_FALSE(t.result.timedOut);
    EXPECT_EQ(t.result.exitCode, 0) << t.result.err;
    const std::string& out = t.result.out + t.result.err;
    const size_t reset = out.find("SimulationEngine: reset()");
    const size_t step = out.find("stepInitialCycles(): 4294967296 cycles");
    ASSERT_NE(reset, std::string::npos) << out;
    ASSERT_NE(step, std::string::npos) << out;
    EXPECT_LT(reset, step);
}

namespace {

// The instruction count of one core from the --stat block: "name : x MIPS ( N Inst)".
long long instructionsOf(const std::string& out, const std::string& core) {
    size_t p = out.find(core + " ");
    if (p == std::string::npos)
        return -1;
    p = out.find('(', p);
    return p == std::string::npos ? -1 : std::strtoll(out.c_str() + p + 1, nullptr, 10);
}

} // namespace

TEST(CycleLimit, TheRunStopsAfterThatManyCyclesOfTheFirstCore) {
    // The demo's first core in registration order is the SCP's, which runs 17 instructions of
    // its boot ROM; the whole demo runs the first cluster's core much longer.
    const std::string first = "Quorvel_Top.css.scp.qevtrevikm7ct";
    const std::string demoCore = "Quorvel_Top.css.cluster0.cpu0";
    Timed whole = run(vp_testing::withBoardDemoSettings(
        {"-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf", "--stat"}));
    ASSERT_FALSE(whole.result.timedOut);
    const long long wholeDemo = instructionsOf(whole.result.out, demoCore);
    ASSERT_GT(wholeDemo, 0) << whole.result.out;
    for (long long n : {1LL, 10LL, 16LL}) {
        Timed t = run(vp_testing::withBoardDemoSettings({"-a", "css.cluster0.cpu0=" + vp_testing::buildDir() +
                                                                   "/bin/board_demo.elf",
                                                           "--stat", "--cyclelimit", std::to_string(n)}));
        ASSERT_FALSE(t.result.timedOut) << n;
        EXPECT_EQ(t.result.exitCode, 0) << n << "\n" << t.result.err;
        EXPECT_FALSE(contains(t.result.err, "Fatal Error")) << n << "\n" << t.result.err;
        EXPECT_EQ(instructionsOf(t.result.out, first), n) << t.result.out;
        EXPECT_LT(instructionsOf(t.result.out, demoCore), wholeDemo) << n << "\n" << t.result.out;
        // The stop at the step's end ends the run; no line gives a reason of its own.
        EXPECT_FALSE(contains(t.result.out, "Simulation is stopping")) << n << "\n" << t.result.out;
    }
}

TEST(CycleLimit, ACoreWithNothingToRunYetTakesTheStep) {
    // The bare board: no core has a program, so the first one never runs a cycle and the run
    // goes on as without the limit, here up to a simulated-time limit.
    Timed t = run({"--cyclelimit", "1000", "--simlimit", "0.001", "--stat"});
    ASSERT_FALSE(t.result.timedOut);
    EXPECT_EQ(t.result.exitCode, 0) << t.result.err;
    EXPECT_FALSE(contains(t.result.err, "Fatal Error")) << t.result.err;
    EXPECT_EQ(instructionsOf(t.result.out, "Quorvel_Top.css.scp.qevtrevikm7ct"), 0) << t.result.out;
    EXPECT_TRUE(contains(t.result.out, "Simulated time has been exceeded.")) << t.result.out;
}
