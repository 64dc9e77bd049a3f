// The SMMU's work fibers on the real scheduler: doorbells, who does which work, the pauses before
// a unit, and resets that abandon fibers still blocked in their work.
#include <gtest/gtest.h>

#include <systemc>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "smmuv3wrx/work_fibers.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/trace_listener.h"

using namespace SMMUv3WRX;
namespace v1 = mfw::v1_scheduler;

namespace {

// At 1e9 Hz one tick lasts 1 ns, the unit that Rig::run() takes, so run(100) gives the fibers 100
// ticks.
struct clock_t_ : v1::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

// Only the debug stream reports itself active. Its text piles up in `d`, which the tests search,
// while the three inactive streams share `other`, which no test reads.
struct streams_t : SMMU::streams_if {
    std::ostringstream d, other;
    std::ostream& debug_stream() override { return d; }
    bool debug_stream_active() override { return true; }
    std::ostream& info_stream() override { return other; }
    bool info_stream_active() override { return false; }
    std::ostream& warning_stream() override { return other; }
    bool warning_stream_active() override { return false; }
    std::ostream& error_stream() override { return other; }
    bool error_stream_active() override { return false; }
};

// Records each call as kind, ns and decimal mask, such as "cmd1:5", so a test can compare both the
// order and the arguments.
struct target_t : work_target_if {
    std::vector<std::string> calls;
    std::function<void()> during_commands;
    void process_some_commands(unsigned ns, uint32_t m) override {
        calls.push_back("cmd" + std::to_string(ns) + ":" + std::to_string(m));
        // The hook runs on the calling fiber's own stack, after the call is recorded. It may
        // therefore block or throw, and the unit still shows up in `calls`.
        if (during_commands) during_commands();
    }
    void process_some_events(unsigned ns, uint32_t m, bool) override {
        calls.push_back("evt" + std::to_string(ns) + ":" + std::to_string(m));
    }
    void process_some_msis(unsigned ns, uint32_t m) override { calls.push_back("msi" + std::to_string(ns) + ":" + std::to_string(m)); }
    uint32_t process_some_atos(unsigned ns, uint32_t m) override {
        calls.push_back("atos" + std::to_string(ns) + ":" + std::to_string(m));
        return 0;
    }
    void process_some_priq(uint32_t m) override { calls.push_back("priq:" + std::to_string(m)); }
    bool runnable_unstalled() override { return false; }
};

// Members are built in declaration order, and that order matters: `pool` is made from the mapping
// of `ctrl`, and `fibers` is given the pool, the streams and a pointer to the clock. Keep `fibers`
// below all of them so that it is also destroyed first.
struct Rig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    std::unique_ptr<SMMU::wait_and_signal_if> pool{SMMU::wait_and_signal_new(ctrl.get_scheduler_mapping(), 7)};
    clock_t_ clock;
    streams_t streams;
    target_t target;
    std::map<std::string, uint64_t> settings;
    // The lookup happens when the lambda is called, so a test may fill `settings` after the Rig
    // exists. A name that was never set reads as 0, because operator[] inserts a zero.
    work_fibers_t fibers{*pool, 0x12345678, streams, [this](const char* n) { return settings[n]; },
                         [this]() { return &clock; }};
    vp_testing::TraceListener trace;
    Rig() {
        fibers.set_target(&target);
        fibers.trace().defineFields();
        trace.listen(fibers.trace());
    }
    // Time is relative to the previous call: run(100) followed by run(200000) ends at 200100 ns.
    void run(double ns) { sc_core::sc_start(sc_core::sc_time(ns, sc_core::SC_NS)); }
    // ticks of the pause events (code `e`) the trace saw.
    std::vector<uint64_t> pauses(uint32_t e) {
        // Trace fields are strings, so the code in field 2 is compared as decimal text and the
        // ticks in field 3 are parsed. The result keeps the order of the trace.
        std::vector<uint64_t> t;
        for (auto& ev : trace.events)
            if (ev[2] == std::to_string(e)) t.push_back(std::stoull(ev[3]));
        return t;
    }
};

TEST(SMMUv3WorkFibers, DoorbellsWakeOnceAndEachKindGoesToItsFibers) {
    Rig r;
    // Everything is rung before simulated time starts, so all the work is pending together when
    // the fibers first run. The second ring with mask 5 adds nothing.
    r.fibers.signal_process_some_commands(true, 5);
    r.fibers.signal_process_some_commands(true, 5);
    r.fibers.signal_process_some_commands(false, 3);
    r.fibers.signal_process_some_events(true, 1);
    r.fibers.signal_process_some_msis(false, 4);
    r.fibers.signal_process_some_atos(true, 8);
    r.fibers.signal_process_some_priq(2);
    int atc = 0, imp_def = 0;
    r.fibers.queue_atc_invalidate([&] { ++atc; });
    r.fibers.queue_imp_def_work(true, [&] { ++imp_def; });
    // Signalling alone launches no fiber; the count is still 0 until the scheduler runs.
    EXPECT_NE(r.streams.d.str().find("count_of_fibers_doing_work = 0, number_of_fibers = 0"), std::string::npos);
    // Its line, then an empty one.
    EXPECT_NE(r.streams.d.str().find("signal_process_some_imp_def_work: 1\n\n"), std::string::npos)
        << r.streams.d.str();
    r.run(100);
    EXPECT_EQ(r.fibers.number_of_fibers(), 10u);
    // The reverse of the ringing order: ns 1 was rung first, yet ns 0 is served first.
    const std::vector<std::string> cmds = {"cmd0:3", "cmd1:5"};
    // Only the command calls are compared in order; the other kinds are merely looked up, so their
    // interleaving is left open.
    std::vector<std::string> seen;
    for (auto& c : r.target.calls)
        if (c.rfind("cmd", 0) == 0) seen.push_back(c);
    EXPECT_EQ(seen, cmds) << "Secure first, and an unchanged mask rings once";
    EXPECT_NE(std::find(r.target.calls.begin(), r.target.calls.end(), "evt1:1"), r.target.calls.end());
    EXPECT_NE(std::find(r.target.calls.begin(), r.target.calls.end(), "priq:2"), r.target.calls.end());
    EXPECT_EQ(atc, 1);
    EXPECT_EQ(imp_def, 1);
    const std::string d = r.streams.d.str();
    EXPECT_NE(d.find("process_some_commands: fiber:0.0 ns:0 b:3\n"), std::string::npos)
        << d;
    EXPECT_EQ(d.find("doing some atc invalidate: fiber:0."), std::string::npos) << "fiber 0 never delivers ATC work";
    // Each doorbell with its mask as 32 binary digits, and each unit of work with it in decimal.
    for (const char* line : {"signal_process_some_commands: ns:1 00000000_00000000_00000000_00000101\n",
                             "signal_process_some_events: ns:1 00000000_00000000_00000000_00000001\n",
                             "signal_process_some_priq: 00000000_00000000_00000000_00000010\n"})
        EXPECT_NE(d.find(line), std::string::npos) << line;
    const struct {
        const char* start;
        const char* end;
    } units[] = {{"process_some_events: fiber:", ".0 ns:1 b:1\n"},
                 {"process_some_msis: fiber:", ".0 ns:0 b:4\n"},
                 {"process_some_atos: fiber:", ".0 ns:1 b:8\n"},
                 {"process_some_priq: fiber:", ".0 b:2\n"}};
    for (const auto& u : units) {
        const std::size_t at = d.find(u.start);
        ASSERT_NE(at, std::string::npos) << u.start;
        // Which fiber takes the unit is not fixed, so its index is skipped as exactly one
        // character. That holds for indices 0 to 9, which covers the ten fibers: in "fiber:3.0
        // ns:1 b:1" the comparison starts at ".0".
        const std::size_t digits = at + std::strlen(u.start);
        EXPECT_EQ(d.compare(digits + 1, std::strlen(u.end), u.end), 0) << d.substr(at, 80);
    }
    EXPECT_EQ(r.fibers.work_to_do(), 0u);
}

TEST(SMMUv3WorkFibers, PausesBeforeAUnitFollowTheirSetting) {
    // With bit 32 set the pause varies and may be zero: a low word of 5 allows at most 4 ticks,
    // while low words 1 and 0 both allow 1. Without that bit, 7 pauses before every unit.
    struct Row {
        uint64_t setting;
        uint64_t most;  // largest pause seen
        bool may_skip;
    } rows[] = {{0x100000005ull, 4, true}, {0x100000001ull, 1, true}, {0x100000000ull, 1, true}, {7, 7, false}};
    for (const Row& row : rows) {
        Rig r;
        r.settings["wait_cmdq_ticks"] = row.setting;
        // Each mask differs from the last, so each ring counts as new work, and 50 ns outlasts the
        // longest pause of 7 ticks. That gives twenty separate units.
        for (uint32_t m = 1; m <= 20; ++m) {
            r.fibers.signal_process_some_commands(true, m);
            r.run(50);
        }
        const std::vector<uint64_t> p = r.pauses(uint32_t(SMMU::thread_event_t::wait_before_cmdq_ticks));
        // Without this check the loop below would pass on an empty list.
        ASSERT_FALSE(p.empty()) << std::hex << row.setting;
        for (uint64_t t : p) {
            EXPECT_LE(t, row.most) << std::hex << row.setting;
            EXPECT_GE(t, 1u) << "a zero draw makes no pause";
        }
        if (!row.may_skip) {
            EXPECT_EQ(p.size(), 20u);
        }
        // Every pause has its matching wake, with the same ticks and in the same order.
        EXPECT_EQ(r.pauses(uint32_t(SMMU::thread_event_t::woke_from_cmdq_ticks)), p);
    }
}

// Each wake after a reset launches ten fresh fibers, even while a fiber of an older generation
// with the same index is still blocked in its work; that one leaves when its work returns.
TEST(SMMUv3WorkFibers, TheWakeAfterAResetLaunchesTenFreshFibers) {
    Rig r;
    struct observer_t : fiber_observer_if {
        std::set<const void*> alive;
        int clashes = 0;
        // insert() reports false when the token is still held by a live fiber, which counts as a
        // clash. Ended fibers are erased, so a token may be reused later.
        void fiber_started(const void* t) override { clashes += alive.insert(t).second ? 0 : 1; }
        void fiber_ended(const void* t) override { alive.erase(t); }
    } seen;
    r.fibers.set_observers(&seen, nullptr);
    // The first command unit blocks for a long while, as a memory access might.
    bool first = true;
    r.target.during_commands = [&] {
        if (!first) return;
        // Cleared before the wait, since fibers of later generations enter this hook while the
        // first is still blocked and must pass straight through.
        first = false;
        // 100000 ticks far outlast the four run(100) calls, so the fiber stays blocked across all
        // three resets.
        r.pool->wait_ticks(100000, &r.fibers);
    };
    r.fibers.signal_process_some_commands(true, 1);
    r.run(100);
    EXPECT_EQ(r.fibers.live_fibers(), 10u);
    for (uint32_t k = 0; k < 3; ++k) {
        r.fibers.reset_work();
        r.fibers.signal_process_some_commands(true, 2 + k);
        r.run(100);
        EXPECT_EQ(r.fibers.number_of_fibers(), 10u) << "reset " << k;
        // The total stays at 11 instead of growing, because the idle fibers of each older
        // generation leave; number_of_fibers() leaves the blocked one out.
        EXPECT_EQ(r.fibers.live_fibers(), 11u) << "ten fresh ones and the blocked one, reset " << k;
    }
    EXPECT_EQ(r.target.calls, (std::vector<std::string>{"cmd1:1", "cmd1:2", "cmd1:3", "cmd1:4"}))
        << "each generation's fiber 0 serves its commands at once";
    // Long enough for the 100000-tick wait to end, after which the old fiber leaves and 11 drops
    // to 10.
    r.run(200000);
    EXPECT_EQ(r.target.calls.size(), 4u) << "the blocked fiber does no more work";
    EXPECT_EQ(r.fibers.live_fibers(), 10u);
    EXPECT_EQ(seen.clashes, 0) << "every live fiber has its own token";
    EXPECT_EQ(seen.alive.size(), 10u);
    EXPECT_NE(r.streams.d.str().find("Fiber 0.0 caught reset exception, silently disappearing"), std::string::npos);
    EXPECT_STREQ(smmuv3::reset_exception().what(), "Reset occurred so threw exception to unwind the stack.");
}

// Work that a reset overtakes inside the queue side unwinds the fiber like its own check.
TEST(SMMUv3WorkFibers, AResetExceptionFromTheWorkEndsTheFiber) {
    Rig r;
    r.target.during_commands = [&] {
        // The reset comes first, so the exception is thrown by a fiber whose generation is already
        // over.
        r.fibers.reset_work();
        throw smmuv3::reset_exception();
    };
    r.fibers.signal_process_some_commands(false, 1);
    r.run(100);
    EXPECT_EQ(r.target.calls, std::vector<std::string>{"cmd0:1"});
    // Nothing is signalled after the reset, so no fresh fibers are launched and both counts stay
    // at 0.
    EXPECT_EQ(r.fibers.number_of_fibers(), 0u);
    EXPECT_EQ(r.fibers.live_fibers(), 0u) << "every fiber of the old generation has left";
}

} // namespace

// SystemC's library refers to this symbol, so the program has to define it. It does nothing
// because the tests advance the kernel themselves through Rig::run().
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
