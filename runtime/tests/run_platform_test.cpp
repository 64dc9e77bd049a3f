// The entry's run and exit status, in process: a module of the test raises
// reports while the platform runs.
#include "vdl/entry.h"

#include "quorvel_top_factory.h"
#include "vp_testing/fresh_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <systemc>
#include <tlm>

namespace {

struct Reporter : sc_core::sc_module {
    SC_HAS_PROCESS(Reporter);
    Reporter(sc_core::sc_module_name name, sc_core::sc_severity severity)
        : sc_core::sc_module(name), severity_(severity)
    {
        SC_THREAD(run);
    }
    void run()
    {
        sc_core::wait(sc_core::sc_time(1, sc_core::SC_US));
        if (severity_ == sc_core::SC_ERROR)
            SC_REPORT_ERROR("test", "an error while running");
        else if (severity_ == sc_core::SC_FATAL)
            SC_REPORT_FATAL("test", "a fatal while running");
        else
            SC_REPORT_WARNING("test", "a warning while running");
    }
    sc_core::sc_severity severity_;
};

int runWith(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // As the program's main does: the engine finds the top by type name.
    Quorvel_Top_NMS::registerPlatformFactories();
    return vdl::run_platform(int(args.size()), argv.data());
}

// A run leaves the process's engine and SystemC kernel started: each case runs in a process of
// its own.
TEST(RunPlatform, ErrorReportMakesTheStatusOne)
{
    vp_testing::inFreshProcess([&] {
        new Reporter("reporter", sc_core::SC_ERROR);
        testing::internal::CaptureStdout();
        EXPECT_EQ(runWith({"platform", "--simlimit", "0.001"}), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        // Errors neither throw nor abort: the run went on to its limit.
        EXPECT_NE(out.find("an error while running"), std::string::npos) << out;
        EXPECT_NE(out.find("Simulated time has been exceeded."), std::string::npos) << out;
    });
}

TEST(RunPlatform, FatalReportMakesTheStatusOne)
{
    vp_testing::inFreshProcess([&] {
        new Reporter("reporter", sc_core::SC_FATAL);
        testing::internal::CaptureStdout();
        EXPECT_EQ(runWith({"platform", "--simlimit", "0.001"}), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("a fatal while running"), std::string::npos) << out;
    });
}

TEST(RunPlatform, WarningKeepsTheStatusZero)
{
    vp_testing::inFreshProcess([&] {
        new Reporter("reporter", sc_core::SC_WARNING);
        EXPECT_EQ(runWith({"platform", "--simlimit", "0.001"}), 0);
    });
}

TEST(RunPlatform, DefaultActionsThrowOutOfTheRunWhenAsked)
{
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_VDL_DISABLE_NON_DEFAULT_SYSC_ACTIONS", "", 1);
        new Reporter("reporter", sc_core::SC_ERROR);
        testing::internal::CaptureStderr();
        EXPECT_EQ(runWith({"platform", "--simlimit", "0.001"}), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("ERROR: uncaught exception occured. Exception message follows:\n"), std::string::npos)
            << err;
        EXPECT_NE(err.find("an error while running"), std::string::npos) << err;
    });
}

TEST(RunPlatform, GlobalQuantumFollowsTheTicksGiven)
{
    vp_testing::inFreshProcess([&] {
        EXPECT_EQ(runWith({"platform", "-Q", "5000", "--simlimit", "0.001"}), 0);
        EXPECT_EQ(tlm::tlm_global_quantum::instance().get(), sc_core::sc_time(50, sc_core::SC_US));
    });
}

// A value with no leading number is 0 ticks, and one past the longest time SystemC holds is that
// time rather than a wrapped one.
TEST(RunPlatform, GlobalQuantumOfValuesThatAreNoPlainCount)
{
    // The expected times are made in the child: a time made here would fix the parent's
    // resolution before the platform sets it.
    const struct {
        const char* value;
        sc_core::sc_time (*quantum)();
    } cases[] = {
        {"abc", [] { return sc_core::SC_ZERO_TIME; }},
        {"7us", [] { return sc_core::sc_time(70, sc_core::SC_NS); }},
        {"99999999999999999999", [] { return sc_core::sc_max_time(); }},
    };
    for (const auto& c : cases) {
        vp_testing::inFreshProcess([&] {
            EXPECT_EQ(runWith({"platform", "-Q", c.value, "--simlimit", "0.00001"}), 0);
            EXPECT_EQ(tlm::tlm_global_quantum::instance().get(), c.quantum()) << c.value;
        });
    }
}

TEST(RunPlatform, DefaultGlobalQuantumIs100us)
{
    vp_testing::inFreshProcess([&] {
        EXPECT_EQ(runWith({"platform", "--simlimit", "0.001"}), 0);
        EXPECT_EQ(tlm::tlm_global_quantum::instance().get(), sc_core::sc_time(100, sc_core::SC_US));
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
