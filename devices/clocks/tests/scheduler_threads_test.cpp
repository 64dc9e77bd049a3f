// Scheduler threads, the thread event and the clock timer threads on the real scheduler
// mapping: when owner code runs, how long waits last, and how expiries coalesce.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "clocks_harness.h"

using namespace clocks_test;
using namespace Quorvel_Top_NMS;

namespace {

constexpr uint64_t MHz = 1000000;
constexpr uint64_t kUs = 1000000; // ps

// Plays the parent of a SchedulerThread: implements threadProc, calls the rest.
struct ThreadOwner {
    SchedulerThreadControl_93 port;
    std::function<void(uint32_t, void*)> body;
    ThreadOwner() {
        port.threadProc.bindFunction([this](unsigned int id, void* user) {
            if (body) body(id, user);
        });
    }
};

// Plays the owner of a clock timer thread: its signal may wait.
template <class Callback> struct TimerOwner {
    Callback callback;
    std::vector<uint64_t> calls; // ps
    std::function<uint64_t()> onSignal = [] { return uint64_t(0); };
    TimerOwner() {
        callback.signal.bindFunction([this]() { calls.push_back(nowPs()); return onSignal(); });
    }
};

void sleepPs(Bench& b, uint64_t ps) { b.ctrl.get_scheduler_mapping()->wait(ps); }

} // namespace

TEST(SchedulerThread, ThreadsRunTheOwnerAndWaitClockTicks) {
    Bench b("SchedulerThread");
    b.clockInto("clk_in", 100 * MHz);
    ThreadOwner owner;
    owner.port.connectTo(b.port("control"));
    std::vector<std::pair<uint32_t, void*>> calls;
    std::vector<uint64_t> woke;
    int tag1 = 0, tag2 = 0;
    owner.body = [&](uint32_t id, void* user) {
        calls.emplace_back(id, user);
        if (id == 0) {
            owner.port.waitTicks(100);
            woke.push_back(nowPs());
            owner.port.waitTicks(0);
            woke.push_back(nowPs());
            owner.port.setupThread(7, &tag1, nullptr);
            mfw::SchedulerThreadParameters p;
            p.stackSize = 300000;
            owner.port.setupThread(7, &tag2, &p);
        }
    };
    b.start();
    auto& thread = b.as<Component__SchedulerThread>();
    EXPECT_TRUE(calls.empty()) << "threads run only once the simulation runs";
    b.runFor(1e-5);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], (std::pair<uint32_t, void*>{0, nullptr}));
    // Each thread gets the id and pointer of its own setupThread; their order is the kernel's.
    std::set<void*> users{calls[1].second, calls[2].second};
    EXPECT_EQ(users, (std::set<void*>{&tag1, &tag2}));
    EXPECT_EQ(calls[1].first, 7u);
    EXPECT_EQ(calls[2].first, 7u);
    EXPECT_EQ(woke, (std::vector<uint64_t>{1 * kUs, 1 * kUs})) << "100 ticks at 100 MHz is 1 us; 0 ticks no time";
    EXPECT_EQ(thread.liveRunnables(), 0u);
    // A thread's start wait reaps those finished before it; the last one waits for terminate.
    EXPECT_EQ(thread.finishedRunnables(), 1u);
    b.control.terminate();
    EXPECT_EQ(thread.finishedRunnables(), 0u);
    b.device.reset();
}

// A thread whose body never returns is left to its thread when the component goes: it runs on,
// and the component keeps no hold of it.
TEST(SchedulerThread, AThreadThatNeverEndsOutlivesTheComponent) {
    Bench b("SchedulerThread");
    ThreadOwner owner;
    owner.port.connectTo(b.port("control"));
    int rounds = 0;
    // It waits on the scheduler itself: nothing of the component is used once it has gone.
    owner.body = [&](uint32_t, void*) {
        for (;; ++rounds) sleepPs(b, kUs);
    };
    b.start();
    b.runFor(1e-6);
    EXPECT_EQ(b.as<Component__SchedulerThread>().liveRunnables(), 1u);
    b.control.terminate();
    b.device.reset();
    const int before = rounds;
    b.runFor(1e-5);
    EXPECT_EQ(rounds, before + 10);
}

TEST(SchedulerThread, RunnableAnswersItsStackSize) {
    Bench b("SchedulerThread");
    auto& thread = b.as<Component__SchedulerThread>();
    const uint64_t sizes[] = {4096, 300000, Component__SchedulerThread::kDefaultStackSize};
    for (uint64_t s : sizes) {
        Component__SchedulerThread::Runnable r(thread, 0, nullptr, s);
        EXPECT_TRUE(r.notStarted);
        uint64_t v = 0;
        EXPECT_TRUE(r.getThreadProperty(mfw::v1_scheduler::TP_STACK_SIZE, &v));
        EXPECT_EQ(v, s);
        EXPECT_FALSE(r.getThreadProperty(mfw::v1_scheduler::TP_LOCAL_TIME, &v));
        EXPECT_EQ(v, 0u);
        EXPECT_STREQ(r.getName(), "dev");
    }
}

TEST(SchedulerThread, UnclockedWaitReturnsAtOnce) {
    Bench b("SchedulerThread");
    ThreadOwner owner;
    owner.port.connectTo(b.port("control"));
    uint64_t after = 1;
    owner.body = [&](uint32_t, void*) {
        owner.port.waitTicks(1000000);
        after = nowPs();
    };
    b.start();
    b.runFor(1e-6);
    EXPECT_EQ(after, 0u);
}

TEST(SchedulerThread, ThreadWithoutABodyFinishesQuietly) {
    Bench b("SchedulerThread");
    b.start();
    auto& thread = b.as<Component__SchedulerThread>();
    testing::internal::CaptureStderr();
    b.runFor(1e-6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "an unbound body is skipped, not reported";
    EXPECT_EQ(thread.liveRunnables(), 0u);
    EXPECT_EQ(thread.finishedRunnables(), 1u);
    b.control.terminate();
    b.device.reset();
}

TEST(SchedulerThreadDeathTest, CallsBeforeInitEndTheRunWithAMessage) {
    EXPECT_DEATH(
        {
            dup2(2, 1); // the fatal line goes to standard output
            Bench b("SchedulerThread");
            ThreadOwner owner;
            owner.port.connectTo(b.port("control"));
            owner.port.waitTicks(10);
        },
        "waitTicks called without a scheduler");
}

TEST(SchedulerThreadDeathTest, MissingSchedulerIsFatalAtInit) {
    EXPECT_DEATH(
        {
            dup2(2, 1);
            Context ctx(nullptr);
            mfw::ComponentFactory* f = gen::newComponentFactory("SchedulerThread");
            std::unique_ptr<mfw::ComponentBase> d(f->instantiate("top:dev", &ctx, {}));
            f->release();
            mfw::MFWControlProtocol control;
            control.connectTo(d->findPort("$control"));
            control.configure({});
            control.init();
        },
        "global .scheduler. component not available.*\n.*FATAL ERROR: dev: no scheduler");
}

TEST(SchedulerThreadEvent, NotifyWakesEveryWaiterAndIsNotRemembered) {
    Bench b("SchedulerThread");
    mfw::ComponentFactory* f = gen::newComponentFactory("SchedulerThreadEvent");
    std::unique_ptr<mfw::ComponentBase> ev(f->instantiate("top:ev", &b.ctx, {}));
    f->release();
    mfw::MFWControlProtocol evControl;
    evControl.connectTo(ev->findPort("$control"));
    SchedulerThreadEventControl_93 event;
    event.connectTo(ev->findPort("control"));
    ThreadOwner owner;
    owner.port.connectTo(b.port("control"));
    std::vector<std::pair<uint32_t, uint64_t>> woke;
    owner.body = [&](uint32_t id, void*) {
        if (id == 0) {
            owner.port.setupThread(1, nullptr, nullptr);
            owner.port.setupThread(2, nullptr, nullptr);
            sleepPs(b, 5 * kUs);
            event.notify(); // both sleepers
            sleepPs(b, 1 * kUs);
            event.notify(); // nobody waits: forgotten
            sleepPs(b, 1 * kUs);
            event.notify();
            return;
        }
        event.wait();
        woke.emplace_back(id, nowPs());
        if (id == 1) {
            sleepPs(b, 1500000);
            event.wait(); // must not see the notify at 6 us
            woke.emplace_back(id, nowPs());
        }
    };
    evControl.configure({});
    evControl.init();
    b.start();
    b.runFor(1e-5);
    ASSERT_EQ(woke.size(), 3u);
    std::set<std::pair<uint32_t, uint64_t>> first{woke[0], woke[1]};
    EXPECT_EQ(first, (std::set<std::pair<uint32_t, uint64_t>>{{1, 5 * kUs}, {2, 5 * kUs}}));
    EXPECT_EQ(woke[2], (std::pair<uint32_t, uint64_t>{1, 7 * kUs}));
    evControl.terminate();
    EXPECT_FALSE(dynamic_cast<Component__SchedulerThreadEvent&>(*ev).hasSignal());
}

// Terminate takes the signal away whether a thread still sleeps on it or has just been woken
// and not yet run; neither thread touches what terminate freed.
TEST(SchedulerThreadEvent, TerminateTakesTheSignalFromASleepingOrWakingThread) {
    for (const bool notifyFirst : {false, true}) {
        SCOPED_TRACE(notifyFirst ? "woken, then terminate" : "asleep at terminate");
        Bench b("SchedulerThread");
        mfw::ComponentFactory* f = gen::newComponentFactory("SchedulerThreadEvent");
        std::unique_ptr<mfw::ComponentBase> ev(f->instantiate("top:ev", &b.ctx, {}));
        f->release();
        auto& event = dynamic_cast<Component__SchedulerThreadEvent&>(*ev);
        mfw::MFWControlProtocol evControl;
        evControl.connectTo(ev->findPort("$control"));
        SchedulerThreadEventControl_93 control;
        control.connectTo(ev->findPort("control"));
        ThreadOwner owner;
        owner.port.connectTo(b.port("control"));
        std::vector<uint64_t> woke;
        bool signalAtTerminate = true;
        owner.body = [&](uint32_t id, void*) {
            if (id == 0) {
                owner.port.setupThread(1, nullptr, nullptr);
                sleepPs(b, 5 * kUs);
                EXPECT_EQ(event.waiters(), 1);
                if (notifyFirst) control.notify(); // the sleeper runs only after this thread yields
                evControl.terminate();
                signalAtTerminate = event.hasSignal();
                sleepPs(b, 1 * kUs);
                return;
            }
            control.wait();
            woke.push_back(nowPs());
        };
        evControl.configure({});
        evControl.init();
        b.start();
        b.runFor(1e-5);
        EXPECT_FALSE(signalAtTerminate);
        EXPECT_FALSE(event.hasSignal());
        EXPECT_EQ(woke, notifyFirst ? std::vector<uint64_t>{5 * kUs} : std::vector<uint64_t>{});
        EXPECT_EQ(event.waiters(), notifyFirst ? 0 : 1);
        b.runFor(1e-5); // the run goes on past the freed signal
    }
}

TEST(ClockTimerThread64, OwnerSignalRunsOnTheThreadAndRearmsAfterReturning) {
    Bench b("ClockTimerThread64");
    b.clockInto("clk_in", 1 * MHz);
    TimerOwner<TimerCallback64_93> owner;
    owner.callback.connectTo(b.port("timer_callback"));
    TimerControl64_93 control;
    control.connectTo(b.port("timer_control"));
    int n = 0;
    owner.onSignal = [&]() -> uint64_t {
        if (++n == 1) {
            sleepPs(b, 3 * kUs); // may wait: it runs on a scheduler thread
            return 5;
        }
        return 0;
    };
    b.start();
    control.set(10);
    EXPECT_TRUE(control.isSet());
    b.runFor(1e-4);
    EXPECT_EQ(owner.calls, (std::vector<uint64_t>{10 * kUs, 18 * kUs})) << "5 ticks counted from the return";
    EXPECT_FALSE(control.isSet()) << "a 0 result leaves the timer stopped";
    // The thread sleeps on the event for good; terminate still takes the signal from under it.
    auto& timer = b.as<Component__ClockTimerThread64>();
    auto* event = dynamic_cast<Component__SchedulerThreadEvent*>(timer.childComponents().at(2));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->waiters(), 1);
    b.control.terminate();
    EXPECT_FALSE(event->hasSignal());
    EXPECT_FALSE(control.isSet());
    b.runFor(1e-4);
    EXPECT_EQ(owner.calls.size(), 2u) << "nothing runs the owner after terminate";
}

TEST(ClockTimerThread64, ExpiriesDuringTheCallbackCoalesce) {
    Bench b("ClockTimerThread64");
    b.clockInto("clk_in", 1 * MHz);
    TimerOwner<TimerCallback64_93> owner;
    owner.callback.connectTo(b.port("timer_callback"));
    TimerControl64_93 control;
    control.connectTo(b.port("timer_control"));
    int n = 0;
    owner.onSignal = [&]() -> uint64_t {
        if (++n == 1) {
            control.set(2);
            sleepPs(b, 4 * kUs);
            control.set(1); // a second expiry inside the same callback
            sleepPs(b, 6 * kUs);
        }
        return 0;
    };
    b.start();
    control.set(10);
    b.runFor(1e-4);
    EXPECT_EQ(owner.calls, (std::vector<uint64_t>{10 * kUs, 20 * kUs})) << "served once, at once after the return";
}

TEST(ClockTimerThread64, AResetKeepsAPendingExpiry) {
    Bench b("ClockTimerThread64");
    b.clockInto("clk_in", 1 * MHz);
    TimerOwner<TimerCallback64_93> owner;
    owner.callback.connectTo(b.port("timer_callback"));
    TimerControl64_93 control;
    control.connectTo(b.port("timer_control"));
    auto& timer = b.as<Component__ClockTimerThread64>();
    int n = 0;
    owner.onSignal = [&]() -> uint64_t {
        if (++n == 1) {
            control.set(2);
            sleepPs(b, 5 * kUs);
            EXPECT_TRUE(timer.signalPending());
            b.control.reset(1);
            EXPECT_TRUE(timer.signalPending()); // the expiry at 12 us outlives the reset
        }
        return 0;
    };
    b.start();
    control.set(10);
    b.runFor(1e-4);
    EXPECT_EQ(owner.calls, (std::vector<uint64_t>{10 * kUs, 15 * kUs}));
    EXPECT_FALSE(timer.signalPending());
}

TEST(ClockTimerThread, ThirtyTwoBitFrontEnd) {
    Bench b("ClockTimerThread");
    b.clockInto("clk_in", 1 * MHz);
    TimerOwner<TimerCallback_93> owner;
    owner.callback.connectTo(b.port("timer_callback"));
    TimerControl_93 control;
    control.connectTo(b.port("timer_control"));
    uint32_t remainingAfter = 0;
    bool setDuring = true;
    int n = 0;
    owner.onSignal = [&]() -> uint64_t {
        setDuring = control.isSet();
        if (++n == 1) {
            sleepPs(b, 100 * kUs);
            return 7;
        }
        return 0;
    };
    b.start();
    control.set(0xFFFFFFFFu);
    EXPECT_EQ(control.remaining(), 0xFFFFFFFFu) << "zero-extended, not sign-extended";
    control.set(10);
    b.runFor(111e-6);
    remainingAfter = control.remaining();
    b.runFor(1e-4);
    EXPECT_FALSE(setDuring) << "the timer is stopped while the owner's signal runs";
    EXPECT_EQ(owner.calls, (std::vector<uint64_t>{10 * kUs, 117 * kUs}));
    EXPECT_EQ(remainingAfter, 6u);
    EXPECT_FALSE(control.isSet());
}

CLOCKS_TEST_SC_MAIN
