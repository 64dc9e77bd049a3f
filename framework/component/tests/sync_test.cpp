#include "mfw/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Mutex, LockTryLockAndScopedLock) {
    mfw::Mutex m;
    EXPECT_EQ(m.lock(), 0);
    int other = -1;
    std::thread([&] { other = m.tryLock(); }).join();
    EXPECT_EQ(other, EBUSY);
    EXPECT_EQ(m.unlock(), 0);
    {
        mfw::MutexLock lock(m, "scope");
        std::thread([&] { other = m.tryLock(); }).join();
        EXPECT_EQ(other, EBUSY);
    }
    EXPECT_EQ(m.tryLock(), 0);
    EXPECT_EQ(m.unlock(), 0);
}

TEST(Mutex, ExcludesConcurrentIncrements) {
    mfw::Mutex m;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mfw::MutexLock lock(m);
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(Event, AutomaticResetIsConsumedByOneWait) {
    mfw::Event e;
    ASSERT_EQ(e.init(0, 0), 0);
    EXPECT_EQ(e.set(), 0);
    EXPECT_EQ(e.wait(), 0); // returns at once
    EXPECT_FALSE(e.isSet());
    EXPECT_EQ(e.timedWait(0), ETIMEDOUT);
    EXPECT_EQ(e.timedWait(20), ETIMEDOUT);
    EXPECT_FALSE(e.isSet()); // a timed-out wait leaves it clear
    e.set();
    EXPECT_EQ(e.timedWait(0), 0);
    EXPECT_FALSE(e.isSet());
}

TEST(Event, ManualResetStaysSetForEveryWaiterUntilReset) {
    mfw::Event e(1, 0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (e.wait() == 0)
                ++woken;
        });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(woken.load(), 0);
    e.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_TRUE(e.isSet());
    EXPECT_EQ(e.timedWait(0), 0);
    EXPECT_EQ(e.wait(), 0);
    e.reset();
    EXPECT_EQ(e.timedWait(0), ETIMEDOUT);
}

TEST(Event, InitiallySetManualEvent) {
    mfw::Event e(1, 1);
    EXPECT_EQ(e.timedWait(0), 0);
    EXPECT_EQ(e.timedWait(0), 0);
}

// A reset wakes a waiter, whose wait returns 0 with the event still clear. The waiter is
// reset until it returns, so it need not be waiting at the first reset; the host time bounds
// only a hang.
TEST(Event, AResetEndsAWaitWithTheEventClear) {
    for (int manual : {0, 1})
        for (bool timed : {false, true}) {
            mfw::Event e(manual, 0);
            std::atomic<bool> done{false};
            std::atomic<int> rc{-1};
            std::thread waiter([&] {
                rc = timed ? e.timedWait(20000) : e.wait();
                done = true;
            });
            const auto giveUp = std::chrono::steady_clock::now() + 60s;
            while (!done && std::chrono::steady_clock::now() < giveUp) {
                e.reset();
                std::this_thread::sleep_for(1ms);
            }
            if (!done) {
                ADD_FAILURE() << "a reset did not end the wait, manual=" << manual;
                e.set();
            }
            waiter.join();
            EXPECT_EQ(rc.load(), 0) << "manual=" << manual << " timed=" << timed;
            EXPECT_FALSE(e.isSet());
        }
}

TEST(Event, AutomaticSetWakesExactlyOneWaiter) {
    mfw::Event e(0, 0);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (e.timedWait(2000) == 0)
                ++woken;
        });
    std::this_thread::sleep_for(20ms);
    e.set();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woken.load(), 1);
    e.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(Event, TimedWaitEndsWhenSetFromAnotherThread) {
    mfw::Event e(0, 0);
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        e.set();
    });
    EXPECT_EQ(e.timedWait(10000), 0);
    setter.join();
}

TEST(Event, TimedWaitNeverEndsBeforeItsDeadline) {
    mfw::Event e(0, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(e.timedWait(120), ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 120ms);
}

TEST(Event, UninitialisedEventReportsAnError) {
    mfw::Event e;
    EXPECT_EQ(e.set(), EINVAL);
    EXPECT_EQ(e.wait(), EINVAL);
    EXPECT_EQ(e.timedWait(0), EINVAL);
    e.destroy(); // harmless
}

TEST(MonotonicDeadline, CarriesIntoSecondsForEveryMillisecondCount) {
    for (uint32_t ms : {0u, 1u, 999u, 1000u, 1001u, 1999u, 123456u, 0xFFFFFFFFu}) {
        struct timespec before;
        clock_gettime(CLOCK_MONOTONIC, &before);
        struct timespec d = mfw::monotonicDeadline(ms);
        EXPECT_GE(d.tv_nsec, 0);
        EXPECT_LT(d.tv_nsec, 1000000000L);
        long double diff = (d.tv_sec - before.tv_sec) + (d.tv_nsec - before.tv_nsec) / 1e9L;
        EXPECT_NEAR(static_cast<double>(diff), ms / 1000.0, 0.05) << ms;
    }
}

TEST(Condition, WaitWithPredicateAndTimeout) {
    mfw::Mutex m;
    mfw::Condition c;
    ASSERT_EQ(c.initResult(), 0);
    m.lock();
    EXPECT_EQ(c.timedWait(m, 10), ETIMEDOUT);
    m.unlock();

    bool ready = false;
    std::thread producer([&] {
        std::this_thread::sleep_for(10ms);
        mfw::MutexLock lock(m);
        ready = true;
        c.broadcast();
    });
    {
        mfw::MutexLock lock(m);
        while (!ready)
            EXPECT_EQ(c.wait(m), 0);
    }
    producer.join();
    EXPECT_EQ(c.signal(), 0);
}

TEST(RecursiveMutex, TheOwnerReentersAndOthersWait) {
    mfw::RecursiveMutex m;
    ASSERT_EQ(m.initResult(), 0);
    EXPECT_FALSE(m.held());
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.depth(), 2u);
    EXPECT_TRUE(m.heldByCaller());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        EXPECT_FALSE(m.heldByCaller());
        EXPECT_EQ(m.unlock(), EPERM); // not the owner
        m.lock();
        entered = true;
        m.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered);
    m.unlock();
    EXPECT_FALSE(entered);
    m.unlock();
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_FALSE(m.held());
}

// Four threads contend, each re-entering once per turn: no turn is lost and none overlaps.
TEST(RecursiveMutex, ContendedTurnsNeverOverlap) {
    mfw::RecursiveMutex m;
    long counter = 0;
    std::atomic<int> inside{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                ASSERT_EQ(m.lock(), 0);
                ASSERT_EQ(m.lock(), 0);
                if (inside.fetch_add(1) != 0) ++overlaps;
                ++counter;
                inside.fetch_sub(1);
                ASSERT_EQ(m.unlock(), 0);
                ASSERT_EQ(m.unlock(), 0);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_FALSE(m.held());
    EXPECT_EQ(m.unlock(), EPERM);
}

TEST(Semaphore, CountsWaitsAndTimesOut) {
    mfw::Semaphore s(2);
    ASSERT_EQ(s.initResult(), 0);
    EXPECT_EQ(s.tryWait(), 0);
    EXPECT_EQ(s.wait(), 0);
    EXPECT_EQ(s.tryWait(), EAGAIN);
    EXPECT_EQ(s.timedWait(1000000), ETIMEDOUT);
    EXPECT_EQ(s.timedWait(UINT64_MAX), EOVERFLOW);
    std::thread poster([&] { s.post(); });
    EXPECT_EQ(s.timedWait(10ull * 1000000000ull), 0);
    poster.join();
    EXPECT_EQ(s.value(), 0);
}

} // namespace
