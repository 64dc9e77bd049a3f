// The fiber pool on the real scheduler (one SystemC kernel per test process).
#include <gtest/gtest.h>

#include <systemc>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "smmu/wait_and_signal.h"
#include "vp_testing/fresh_kernel.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"

using namespace SMMU;
namespace v1 = mfw::v1_scheduler;

namespace {

struct fiber_t : wait_and_signal_if::run_from_scheduler_if {
    std::function<void(fiber_t*)> body;
    void run_from_scheduler(void*) override { body(this); }
};

struct clock_t_ : v1::FrequencySource {
    explicit clock_t_(double hz) : hz(hz) {}
    const char* getName() override { return "clk"; }
    double getFrequency() override { return hz; }
    double hz;
};

// Five fibers wait on one signal; a sixth signals it after a pause. Returns the order in
// which the five resumed.
std::vector<int> resumption_order(v1::SchedulerInterfaceForComponents* s, uint32_t seed, clock_t_& clk) {
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(s, seed);
    pool_signal_t* go = pool->new_signal("go");
    std::vector<int> order;
    std::vector<fiber_t> fibers(6);
    for (int i = 0; i < 5; ++i) {
        fibers[i].body = [&, i](fiber_t*) {
            pool->wait(go);
            order.push_back(i);
        };
        pool->spawn(&fibers[i], nullptr, nullptr, &clk);
    }
    fibers[5].body = [&](fiber_t* self) {
        pool->wait_ticks(10, self);
        pool->signal(go);
    };
    pool->spawn(&fibers[5], nullptr, nullptr, &clk);
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    return order;
}

TEST(WaitAndSignal, ASeedGivesOneOrderAnotherSeedTheSameSet) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* s = ctrl.get_scheduler_mapping();
    clock_t_ clk(1e9);
    const std::vector<int> first = resumption_order(s, 7, clk);
    ASSERT_EQ(first.size(), 5u) << "one signal resumes every waiter";
    EXPECT_EQ(resumption_order(s, 7, clk), first);
    bool other_order = false;
    for (uint32_t seed : {8u, 9u, 10u}) {
        std::vector<int> o = resumption_order(s, seed, clk);
        other_order = other_order || o != first;
        std::sort(o.begin(), o.end());
        EXPECT_EQ(o, (std::vector<int>{0, 1, 2, 3, 4})) << "seed " << seed;
    }
    EXPECT_TRUE(other_order) << "the seed chooses among ready fibers";
}

TEST(WaitAndSignal, TicksCountTheFibersClockAndTimeIsTheSchedulers) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* s = ctrl.get_scheduler_mapping();
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(s, 1);
    clock_t_ ghz(1e9), stopped(0.0);
    struct Row {
        clock_t_* clock;
        uint32_t ticks;
        uint64_t elapsed;
    } rows[] = {{&ghz, 5, 5000}, {&ghz, 0, 0}, {&stopped, 5, 0}, {nullptr, 3, 0}};
    std::vector<uint64_t> elapsed;
    fiber_t f;
    f.body = [&](fiber_t* self) {
        for (const Row& r : rows) {
            self->context = r.clock;
            const uint64_t t0 = pool->now();
            pool->wait_ticks(r.ticks, self);
            elapsed.push_back(pool->now() - t0);
        }
    };
    pool->spawn(&f, nullptr, nullptr, nullptr);
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    ASSERT_EQ(elapsed.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(elapsed[i], rows[i].elapsed) << i;
    EXPECT_EQ(pool->now(), s->getCurrentSimulatedTime());
}

// The test engine's names for the same services: start_fiber hands the clock to the fiber,
// wait_cycles counts that clock and a waitable resumes the one fiber that blocks on it.
TEST(WaitAndSignal, StartFiberWaitCyclesAndWaitablesAreTheWorkEnginesNames) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* s = ctrl.get_scheduler_mapping();
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(s, 5);
    clock_t_ ghz(1e9), slow(1e8);
    pool_signal_t* parked = pool->new_waitable("SMMUv3TestEngine");
    ASSERT_NE(parked, nullptr);
    std::vector<std::string> log;
    fiber_t sleeper, waker;
    sleeper.body = [&](fiber_t* self) {
        EXPECT_EQ(self->context, static_cast<void*>(&ghz));
        const uint64_t t0 = pool->now();
        pool->wait_cycles(5, self);
        log.push_back("slept " + std::to_string(pool->now() - t0));
        pool->wait(parked);
        log.push_back("woken at " + std::to_string(pool->now()));
    };
    waker.body = [&](fiber_t* self) {
        pool->wait_cycles(2, self);  // 2 cycles of 10 ns: after the sleeper parked
        log.push_back("signal at " + std::to_string(pool->now()));
        pool->signal(parked);
    };
    pool->start_fiber(&sleeper, nullptr, nullptr, &ghz);
    pool->start_fiber(&waker, nullptr, nullptr, &slow);
    EXPECT_EQ(waker.context, static_cast<void*>(&slow));
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_EQ(log, (std::vector<std::string>{"slept 5000", "signal at 20000", "woken at 20000"}));
}

TEST(WaitAndSignal, FibersChainAndEndWhileOthersWait) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* s = ctrl.get_scheduler_mapping();
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(s, 3);
    pool_signal_t* ping = pool->new_signal("ping");
    pool_signal_t* pong = pool->new_signal("pong");
    std::vector<std::string> log;
    fiber_t a, b;
    a.body = [&](fiber_t*) {
        for (int i = 0; i < 3; ++i) {
            log.push_back("a" + std::to_string(i));
            pool->signal(ping);
            pool->wait(pong);
        }
        log.push_back("a ends");
        pool->signal(ping);
    };
    b.body = [&](fiber_t*) {
        for (int i = 0; i < 4; ++i) {
            pool->wait(ping);
            log.push_back("b" + std::to_string(i));
            pool->signal(pong);
        }
    };
    pool->spawn(&b, nullptr, nullptr, nullptr);
    pool->spawn(&a, nullptr, nullptr, nullptr);
    pool->signal(ping);  // nobody waits, nobody is ready: nothing happens
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_EQ(log, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "b2", "a ends", "b3"}));
    // Fibers that ended are freed by later pool operations or with the pool.
    pool.reset();
}

// The pool goes with its owner while fibers are suspended in it: one woken but not yet run, one
// still waiting, one in a timed pause. None of them comes back into the pool or its owner.
TEST(WaitAndSignal, FibersSuspendedWhenThePoolGoesNeverComeBack) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* s = ctrl.get_scheduler_mapping();
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(s, 5);
    pool_signal_t* go = pool->new_signal("go");
    pool_signal_t* never = pool->new_signal("never");
    clock_t_ clk(1e9);
    std::vector<std::string> log;
    fiber_t woken, waiting, pausing;
    woken.body = [&](fiber_t*) {
        pool->wait(go);
        log.push_back("woken came back");
    };
    waiting.body = [&](fiber_t*) {
        pool->wait(never);
        log.push_back("waiting came back");
    };
    pausing.body = [&](fiber_t* self) {
        pool->wait_ticks(100, self);
        log.push_back("pausing came back");
    };
    pool->spawn(&woken, nullptr, nullptr, &clk);
    pool->spawn(&waiting, nullptr, nullptr, &clk);
    pool->spawn(&pausing, nullptr, nullptr, &clk);
    sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_NS));
    EXPECT_TRUE(log.empty());
    pool->signal(go);  // notified: it runs at the scheduler's next turn
    pool.reset();
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    EXPECT_TRUE(log.empty()) << log.front();
    // A second pool on the same scheduler works as ever.
    std::unique_ptr<wait_and_signal_if> next = wait_and_signal_new(s, 5);
    pool_signal_t* again = next->new_signal("again");
    fiber_t a, b;
    a.body = [&](fiber_t*) {
        next->wait(again);
        log.push_back("a");
    };
    b.body = [&](fiber_t* self) {
        next->wait_ticks(3, self);
        next->signal(again);
        log.push_back("b");
    };
    next->spawn(&a, nullptr, nullptr, &clk);
    next->spawn(&b, nullptr, nullptr, &clk);
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

// `handovers` single-waiter hand-overs between two fibers, then four fibers on one signal: the
// order in which the four resume.
std::vector<int> order_after_handovers(v1::SchedulerInterfaceForComponents* s, uint32_t seed, int handovers) {
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(s, seed);
    pool_signal_t* ping = pool->new_signal("ping");
    pool_signal_t* pong = pool->new_signal("pong");
    pool_signal_t* go = pool->new_signal("go");
    std::vector<int> order;
    std::vector<fiber_t> fibers(6);
    for (int i = 0; i < 4; ++i) {
        fibers[i].body = [&, i](fiber_t*) {
            pool->wait(go);
            order.push_back(i);
        };
        pool->spawn(&fibers[i], nullptr, nullptr, nullptr);
    }
    fibers[4].body = [&](fiber_t*) {
        for (int k = 0; k < handovers; ++k) {
            pool->signal(ping);
            pool->wait(pong);
        }
        pool->signal(go);
    };
    fibers[5].body = [&](fiber_t*) {
        for (int k = 0; k < handovers; ++k) {
            pool->wait(ping);
            pool->signal(pong);
        }
    };
    pool->spawn(&fibers[5], nullptr, nullptr, nullptr);
    pool->spawn(&fibers[4], nullptr, nullptr, nullptr);
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    return order;
}

// Every resumption draws from the pool's sequence, a choice of one fiber too: the order of a
// later choice among many depends on how many came before it.
TEST(WaitAndSignal, EveryResumptionDrawsSoLaterChoicesFollowTheSeed) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* s = ctrl.get_scheduler_mapping();
    struct Case {
        uint32_t seed;
        int handovers;
        std::vector<int> order;
    } cases[] = {
        {7, 0, {3, 2, 1, 0}}, {7, 1, {1, 2, 3, 0}}, {7, 3, {2, 3, 1, 0}}, {8, 0, {1, 0, 2, 3}}, {8, 2, {2, 3, 0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order_after_handovers(s, c.seed, c.handovers), c.order) << "seed " << c.seed << ", " << c.handovers;
}

// The real scheduler, with the names of the thread signals asked of it written down.
struct naming_scheduler_t : v1::SchedulerInterfaceForComponents {
    explicit naming_scheduler_t(v1::SchedulerInterfaceForComponents* s) : real(s) {}
    v1::SchedulerInterfaceForComponents* real;
    std::vector<std::string> names;
    v1::SchedulerThread* createThread(const char* name, v1::SchedulerRunnable* r) override {
        return real->createThread(name, r);
    }
    v1::ThreadSignal* createThreadSignal(const char* name) override {
        names.push_back(name);
        return real->createThreadSignal(name);
    }
    void wait(uint64_t ticks) override { real->wait(ticks); }
    void wait(uint64_t cycles, v1::FrequencySource* f) override { real->wait(cycles, f); }
    void wait(v1::ThreadSignal* t) override { real->wait(t); }
    uint64_t getCurrentSimulatedTime() override { return real->getCurrentSimulatedTime(); }
    double getSimulatedTimeResolution() override { return real->getSimulatedTimeResolution(); }
};

// The pools of one host thread share the free thread signals of a scheduler and one count that
// names new ones; a pool that goes destroys the free ones of every pool.
TEST(WaitAndSignal, PoolsOfAHostThreadShareTheirThreadSignals) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    naming_scheduler_t s(ctrl.get_scheduler_mapping());
    clock_t_ clk(1e9);
    std::unique_ptr<wait_and_signal_if> a = wait_and_signal_new(&s, 1), b = wait_and_signal_new(&s, 2);
    pool_signal_t* in_a = a->new_signal("a");
    pool_signal_t* in_b = b->new_signal("b");
    std::vector<fiber_t> fibers(5);
    // Both wait at once, then one waits again in each pool after both have been woken.
    fibers[0].body = [&](fiber_t*) { a->wait(in_a); };
    fibers[1].body = [&](fiber_t*) { b->wait(in_b); };
    fibers[2].body = [&](fiber_t* self) {
        a->wait_ticks(10, self);
        a->signal(in_a);
        b->signal(in_b);
        a->wait_ticks(10, self);
        b->signal(in_b);
    };
    fibers[3].body = [&](fiber_t* self) {
        b->wait_ticks(15, self);
        b->wait(in_b);
    };
    for (int i = 0; i < 4; ++i) (i < 2 ? a : b)->spawn(&fibers[i], nullptr, nullptr, &clk);
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    ASSERT_EQ(s.names.size(), 2u) << "the second round reuses the first's";
    const std::string prefix = "Pool Thread Signal ";
    ASSERT_EQ(s.names[0].compare(0, prefix.size(), prefix), 0) << s.names[0];
    const unsigned long first = std::stoul(s.names[0].substr(prefix.size()));
    EXPECT_EQ(s.names[1], prefix + std::to_string(first + 1)) << "one count for both pools";
    // With a gone, b's next wait finds nothing free.
    a.reset();
    fibers[4].body = [&](fiber_t* self) {
        b->wait_ticks(5, self);
        b->wait(in_b);
    };
    b->spawn(&fibers[4], nullptr, nullptr, &clk);
    fiber_t waker;
    waker.body = [&](fiber_t* self) {
        b->wait_ticks(20, self);
        b->signal(in_b);
    };
    b->spawn(&waker, nullptr, nullptr, &clk);
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    ASSERT_EQ(s.names.size(), 3u);
    EXPECT_EQ(s.names[2], prefix + std::to_string(first + 2));
}

// A scheduler that hands back its runnables without running them, or runs them at once.
struct recording_scheduler_t : v1::SchedulerInterfaceForComponents {
    struct thread_t : v1::SchedulerThread {
        v1::SchedulerRunnable* r;
        int starts = 0;
        explicit thread_t(v1::SchedulerRunnable* r) : r(r) {}
        const char* getName() override { return "t"; }
        void setFrequency(v1::FrequencySource*) override {}
        void start() override { ++starts; }
        v1::SchedulerRunnable* getRunnable() override { return r; }
    };
    bool run_at_creation = false;
    std::vector<thread_t*> threads;
    std::vector<std::string> names;
    v1::SchedulerThread* createThread(const char* name, v1::SchedulerRunnable* r) override {
        names.push_back(name ? name : "(null)");
        if (run_at_creation)
            r->threadProc();
        threads.push_back(new thread_t(r));
        return threads.back();
    }
};

TEST(WaitAndSignal, SpawnedFibersDescribeTheirStack) {
    vp_testing::FreshKernel kernel;
    recording_scheduler_t s;
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(&s, 0);
    fiber_t f, g;
    f.body = g.body = [](fiber_t*) {};
    int clock_word = 0;
    pool->spawn(&f, nullptr, nullptr, &clock_word);
    const uint64_t small = 0x10000;
    pool->spawn(&g, nullptr, &small, nullptr);
    ASSERT_EQ(s.threads.size(), 2u);
    EXPECT_EQ(s.names[0], "") << "the pool's name";
    EXPECT_EQ(f.context, &clock_word);
    uint64_t v = 0;
    EXPECT_TRUE(s.threads[0]->r->getThreadProperty(v1::TP_STACK_SIZE, &v));
    EXPECT_EQ(v, 0x200000u);
    EXPECT_TRUE(s.threads[1]->r->getThreadProperty(v1::TP_STACK_SIZE, &v));
    EXPECT_EQ(v, small);
    EXPECT_FALSE(s.threads[1]->r->getThreadProperty(v1::TP_LOCAL_TIME, &v));
    EXPECT_EQ(s.threads[0]->starts, 1);
    EXPECT_STREQ(s.threads[0]->r->getName(), "");
    // Both bodies run once and end; the pool frees them (and their threads) later.
    s.threads[0]->r->threadProc();
    s.threads[1]->r->threadProc();
}

TEST(WaitAndSignal, AFiberStartedAfterItsPoolWentRunsNothing) {
    vp_testing::FreshKernel kernel;
    recording_scheduler_t s;
    std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(&s, 0);
    fiber_t f, g;
    int runs = 0;
    f.body = g.body = [&](fiber_t*) { ++runs; };
    pool->spawn(&f, nullptr, nullptr, nullptr);
    pool->spawn(&g, nullptr, nullptr, nullptr);
    s.threads[1]->r->threadProc();
    EXPECT_EQ(runs, 1);
    pool.reset();
    s.threads[0]->r->threadProc();
    EXPECT_EQ(runs, 1) << "the body's owner went with the pool";
    EXPECT_STREQ(s.threads[0]->r->getName(), "Unknown wait_and_signal_if parent!");
    // The orphan stays with the scheduler's thread; here the test is the scheduler.
    delete s.threads[0]->r;
}

TEST(WaitAndSignalDeathTest, ABodyRunBeforeSpawnFinishedIsAnInternalError) {
    // The source's name, a colon, the line, then the banner.
    const char* const kViolation =
        "devices/smmu/common/SMMU_wait_and_signal_if:[0-9]+\\*\\*\\*\\*\\*\\* VIOLATION OF SCHEDULER PROPERTY "
        "\\*\\*\\*\\*\\*\\*\\*\\*\\*\n";
    EXPECT_DEATH(
        {
            recording_scheduler_t s;
            s.run_at_creation = true;
            std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(&s, 0);
            fiber_t f;
            f.body = [](fiber_t*) {};
            pool->spawn(&f, nullptr, nullptr, nullptr);
        },
        kViolation);
    EXPECT_DEATH(
        {
            recording_scheduler_t s;
            std::unique_ptr<wait_and_signal_if> pool = wait_and_signal_new(&s, 0);
            fiber_t f;
            f.body = [](fiber_t*) {};
            pool->spawn(&f, nullptr, nullptr, nullptr);
            s.threads[0]->r->threadProc();
            s.threads[0]->r->threadProc();
        },
        kViolation);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
