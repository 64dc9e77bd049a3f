// The TLB's start-up checks. As a user meets them: the model started as a process of its own
// (tests/model_start.cpp) with and without SELF_TEST and LONG_TESTS writes nothing and ends
// normally. Which stages the TLB's constructor runs: in this program, which stands in for the
// walks' stages of the self test (below), the constructor is called with each set of switches.
// How a failing check ends the process: the checks themselves, made to fail in a death test.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "smmu/self_test_check.h"
#include "smmu/tlb_walks_self_test.h"
#include "smmuv2/tlb.h"
#include "smmuv2/tlb_self_test.h"
#include "vp_testing/child_process.h"
#include "vqm/environment.h"

namespace {

std::vector<std::string>& stages() {
    static std::vector<std::string> s;
    return s;
}

}  // namespace

// The walks' stages (the fixed map and the seeded random maps, which their own library's tests
// cover) are defined here, so the linker takes these before the library's: each writes down that
// it was reached. The queues' checks before them are the library's own, run as they are.
namespace SMMU {

void tlb_entry_order_self_test(const char* file) { stages().push_back(std::string("fixed map, ") + file); }

random_tlbi_test_t::random_tlbi_test_t(uint64_t& state, const char* f, std::ostream& r)
    : x(state), file(f), reports(r) {
    char text[48];
    std::snprintf(text, sizeof text, "random maps from 0x%llx", static_cast<unsigned long long>(state));
    stages().push_back(text);
}
void random_tlbi_test_t::run(unsigned asid_entries) { stages().push_back("run " + std::to_string(asid_entries)); }
void random_tlbi_test_t::iterations(unsigned n) { stages().push_back("iterations " + std::to_string(n)); }
void random_tlbi_test_t::long_runs() { stages().push_back("long form"); }

}  // namespace SMMU

namespace {

using env_t = std::map<std::string, std::string>;

std::string what(const env_t& env) {
    if (env.empty())
        return "no switch";
    std::string s;
    for (const auto& [name, value] : env)
        s += (s.empty() ? "" : " ") + name + "=" + value;
    return s;
}

vp_testing::ChildOptions with(const env_t& env) {
    vp_testing::ChildOptions o;
    o.setEnv = env;
    o.unsetEnv = {"SELF_TEST", "LONG_TESTS"};
    for (const auto& [name, value] : env)
        o.unsetEnv.erase(std::remove(o.unsetEnv.begin(), o.unsetEnv.end(), name), o.unsetEnv.end());
    return o;
}

// The stages a TLB built under `env` reached, and what its construction wrote on standard error.
std::vector<std::string> stages_of_a_tlb_built_with(const env_t& env, std::string& err) {
    for (const char* name : {"SELF_TEST", "LONG_TESTS"})
        VQMEnvironmentVariables::unset_env(name);
    for (const auto& [name, value] : env)
        VQMEnvironmentVariables::set_env_nonempty(name, value);
    stages().clear();
    ::testing::internal::CaptureStderr();
    auto tlb = std::make_unique<SMMU::tlb_t>();
    err = ::testing::internal::GetCapturedStderr();
    tlb.reset();
    for (const char* name : {"SELF_TEST", "LONG_TESTS"})
        VQMEnvironmentVariables::unset_env(name);
    return stages();
}

const std::vector<std::string> kStandardForm = {"fixed map, devices/smmu/v2/test_SMMUTLBInvalidate",
                                                "random maps from 0x29de25bd59c4", "run 0", "iterations 512"};

// The switches are tested for presence only; a passing run writes nothing either way. (The long
// form, from such a start, is the CTest entry vp_smmuv2.ModelStart.LongTlbSelfTest.)
TEST(SMMUv2StartUpChecks, TheModelStartsSilentlyWithOrWithoutTheChecks) {
    for (const env_t& env :
         {env_t{}, env_t{{"SELF_TEST", ""}}, env_t{{"SELF_TEST", "0"}}, env_t{{"LONG_TESTS", ""}}}) {
        SCOPED_TRACE(what(env));
        const vp_testing::ChildResult r = vp_testing::runChild(VP_SMMUV2_MODEL_START, {}, with(env));
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

// SELF_TEST, whatever its value, makes the TLB's constructor run the invalidation checks (which
// pass silently) and then the walks' stages, naming the self test's source; LONG_TESTS alone
// does nothing.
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
        SCOPED_TRACE(what(w.env));
        std::string err;
        EXPECT_EQ(stages_of_a_tlb_built_with(w.env, err), w.runs ? kStandardForm : std::vector<std::string>{});
        EXPECT_EQ(err, "");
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
        std::vector<std::string> want = kStandardForm;
        if (long_tests)
            want.push_back("long form");
        std::string err;
        EXPECT_EQ(stages_of_a_tlb_built_with(env, err), want);
        EXPECT_EQ(err, "");
    }
}

// A failing check of the self test ends the process after the report that names the self test's
// source and line and shows both texts: a listing with status 1 (the texts quoted, each running
// into the rule after it), a recorded command list by aborting (the texts as they are).
TEST(SMMUv2StartUpChecks, AFailingCheckEndsTheProcessAfterItsReport) {
    EXPECT_EXIT(SMMU::check_string_output(SMMU::kTlbSelfTestSource, 121, "", "X"), ::testing::ExitedWithCode(1),
                "^devices/smmu/v2/test_SMMUTLBInvalidate:121: ERROR:-\n-{70}\nExpected:-\n\"X\"-{70}\nGot:-\n\"\"-{70}\n$");
    EXPECT_EXIT(SMMU::check_recorded_output(SMMU::kTlbSelfTestSource, 126,
                                            "ns-tlbivmid-vmid:63 (0)\ntlbiallh (1)\n", "X"),
                ::testing::KilledBySignal(SIGABRT),
                "^devices/smmu/v2/test_SMMUTLBInvalidate:126: \\*\\* ERROR \\*\\*:-\n-{70}\nExpected:-\nX-{70}\nGot:-\n"
                "ns-tlbivmid-vmid:63 \\(0\\)\ntlbiallh \\(1\\)\n-{70}\n$");
}

}  // namespace
