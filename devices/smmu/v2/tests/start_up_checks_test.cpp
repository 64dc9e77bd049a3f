// The TLB's start-up checks as a user meets them: the model started as a process of its own
// (tests/model_start.cpp) with and without SELF_TEST and LONG_TESTS. A passing run writes
// nothing, so gdb shows where the checks run, and makes one of them fail to show how the
// process then ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using env_t = std::map<std::string, std::string>;

vp_testing::ChildOptions with(const env_t& env) {
    vp_testing::ChildOptions o;
    o.setEnv = env;
    o.unsetEnv = {"SELF_TEST", "LONG_TESTS"};
    for (const auto& [name, value] : env)
        o.unsetEnv.erase(std::remove(o.unsetEnv.begin(), o.unsetEnv.end(), name), o.unsetEnv.end());
    return o;
}

// The start under gdb, which runs `commands` in order (an error in one does not stop the rest).
vp_testing::ChildResult under_gdb(const env_t& env, const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"-batch", "-nx", "-ex", "set breakpoint pending off", "-ex",
                                     "set startup-with-shell off"};
    for (const std::string& c : commands) {
        args.push_back("-ex");
        args.push_back(c);
    }
    args.push_back("--args");
    args.push_back(VP_SMMUV2_MODEL_START);
    return vp_testing::runChild("/usr/bin/gdb", args, with(env));
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The switches are tested for presence only; a passing run writes nothing either way.
TEST(SMMUv2StartUpChecks, TheModelStartsSilentlyWithOrWithoutTheChecks) {
    for (const env_t& env : {env_t{}, env_t{{"SELF_TEST", ""}}, env_t{{"SELF_TEST", "0"}}, env_t{{"LONG_TESTS", ""}}}) {
        SCOPED_TRACE(env.empty() ? "no switch" : env.begin()->first + "=" + env.begin()->second);
        const vp_testing::ChildResult r = vp_testing::runChild(VP_SMMUV2_MODEL_START, {}, with(env));
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// SELF_TEST, whatever its value, makes the TLB's constructor run the invalidation checks;
// LONG_TESTS alone does nothing.
TEST(SMMUv2StartUpChecks, SelfTestRunsTheInvalidationChecksInTheTlbsConstructor) {
    const struct {
        env_t env;
        bool runs;
    } rows[] = {
        {{{"SELF_TEST", ""}}, true},
        {{{"SELF_TEST", "no"}}, true},
        {{}, false},
        {{{"LONG_TESTS", ""}}, false},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.env.empty() ? "no switch" : w.env.begin()->first + "=" + w.env.begin()->second);
        const vp_testing::ChildResult r =
            under_gdb(w.env, {"break SMMU::run_tlb_invalidate_self_test", "run", "bt 2", "kill"});
        ASSERT_TRUE(has(r.out, "Breakpoint 1 at ")) << r.out << r.err;
        EXPECT_EQ(has(r.out, "\nBreakpoint 1, "), w.runs) << r.out;
        EXPECT_EQ(has(r.out, " in SMMU::tlb_t::tlb_t()"), w.runs) << r.out;
        EXPECT_EQ(has(r.out, "exited normally"), !w.runs) << r.out;
    }
}

// LONG_TESTS adds the long form of the randomised removal after the standard iterations, and
// only with SELF_TEST.
TEST(SMMUv2StartUpChecks, LongTestsAddTheLongFormAfterTheStandardIterations) {
    for (bool long_tests : {true, false}) {
        SCOPED_TRACE(long_tests ? "LONG_TESTS" : "no LONG_TESTS");
        env_t env{{"SELF_TEST", ""}};
        if (long_tests)
            env["LONG_TESTS"] = "";
        const vp_testing::ChildResult r =
            under_gdb(env, {"break SMMU::random_tlbi_test_t::iterations", "break SMMU::random_tlbi_test_t::long_runs",
                            "run", "continue", "info breakpoints", "kill"});
        EXPECT_TRUE(has(r.out, "\nBreakpoint 1, ")) << r.out << r.err;
        EXPECT_EQ(has(r.out, "\nBreakpoint 2, "), long_tests) << r.out;
        if (long_tests)
            EXPECT_TRUE(has(r.out, "breakpoint already hit 1 time")) << r.out;
        else
            EXPECT_TRUE(has(r.out, "exited normally")) << r.out;
    }
}

#if defined(__x86_64__)
// A check made to fail: gdb writes "X" over the expected text, the fourth argument (its register
// in the x86-64 calling convention), of the first listing or recorder check of the TLB's self
// test. A listing ends the process with status 1, a recorded command list aborts it; both after
// the report that names the self test's source.
TEST(SMMUv2StartUpChecks, AFailingCheckEndsTheProcessAfterItsReport) {
    const struct {
        const char* check;
        const char* ending;
        const char* report;
    } rows[] = {
        {"SMMU::check_string_output", "exited with code 01",
         "devices/smmu/v2/test_SMMUTLBInvalidate:[0-9]+: ERROR:-\n-{70}\nExpected:-\n\"X\"-{70}\nGot:-\n\"\"-{70}\n"},
        {"SMMU::check_recorded_output", "terminated with signal SIGABRT",
         "devices/smmu/v2/test_SMMUTLBInvalidate:[0-9]+: \\*\\* ERROR \\*\\*:-\n-{70}\nExpected:-\nX-{70}\nGot:-\n"
         "ns-tlbivmid-vmid:63 \\(0\\)\ntlbiallh \\(1\\)\n(.*\n){5}s-tlbiva-asid:93-vmid:13-0x0123abcdef456789-L \\(7\\)\n"
         "-{70}\n"},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(w.check);
        const vp_testing::ChildResult r =
            under_gdb({{"SELF_TEST", ""}}, {"handle SIGABRT nostop noprint pass",
                                            "break SMMU::run_tlb_invalidate_self_test", "run",
                                            std::string("break ") + w.check, "continue", "set {char}$rcx = 'X'",
                                            "set {char}($rcx + 1) = 0", "continue"});
        EXPECT_TRUE(has(r.out, w.ending)) << r.out << r.err;
        EXPECT_TRUE(std::regex_search(r.err, std::regex(w.report))) << r.err;
    }
}
#endif

} // namespace
