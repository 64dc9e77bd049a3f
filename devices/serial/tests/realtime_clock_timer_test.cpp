// Host-time timer: expiries in host time, delivered on the simulation thread.
#include "serial/realtime_clock_timer.h"
#include "gen/factory_registry.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/kernel_keeper.h"

#include "mfw/control_protocol.h"
#include "uart_harness.h"

#include <gtest/gtest.h>

#include <systemc>

#include <atomic>
#include <chrono>
#include <thread>

using Clock = std::chrono::steady_clock;

namespace {

struct Rig {
    vp_testing::FreshKernel kernel; // each case runs a kernel of its own
    vdl::vdl_simcontroller ctrl;
    vp_testing::KernelKeeper keeper; // other threads post into the run
    uart_test::Context ctx{ctrl.get_scheduler_mapping()};
    RealtimeClockTimer timer{"top:rtc", &ctx};
    mfw::ValuePort64 frequency;
    mfw::TimerControl64 control;
    mfw::TimerCallback64Port callback;
    mfw::MFWControlProtocol parent;
    std::vector<std::string> warnings;
    std::vector<Clock::time_point> calls;
    std::function<uint64_t()> answer = [] { return 0; };
    std::atomic<bool> done{false};
    std::thread::id simThread = std::this_thread::get_id();
    bool offThread = false;

    Rig() {
        frequency.connectTo(timer.frequencyPort());
        control.connectTo(timer.controlPort64());
        callback.signal.bindFunction([this]() -> unsigned long {
            calls.push_back(Clock::now());
            offThread = offThread || std::this_thread::get_id() != simThread;
            return answer();
        });
        callback.connectTo(timer.callbackPort());
        parent.message.bindFunction([this](const std::string& t, int s) {
            if (s == 0) warnings.push_back(t);
        });
        parent.connectTo(timer.controlPort());
        parent.init();
    }
    ~Rig() { parent.terminate(); }

    // Runs the kernel until `stop` holds on the simulation thread, or for at most `limit`.
    void runUntil(std::function<bool()> stop, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        std::thread guard([&] {
            while (Clock::now() < end && !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ctrl.shutdown();
        });
        poll = [&] {
            if (stop()) done = true;
        };
        pollTimer();
        sc_core::sc_start();
        guard.join();
    }

private:
    std::function<void()> poll;
    // Checks the stop condition every simulated millisecond; the kernel stays alive meanwhile.
    void pollTimer() {
        sc_core::sc_spawn([this] {
            while (!done.load()) {
                poll();
                sc_core::wait(sc_core::sc_time(1, sc_core::SC_MS));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
};

} // namespace

TEST(RealtimeClockTimer, ExpiresInHostTimeOnTheSimulationThreadAndRearmsFromTheAnswer) {
    Rig r;
    r.frequency.setValue(1000000); // 1 MHz
    int answers = 0;
    r.answer = [&]() -> uint64_t { return ++answers == 1 ? 500 : 0; };
    auto start = Clock::now();
    r.control.set(1000);
    EXPECT_TRUE(r.control.isSet());
    uint64_t left = r.control.remaining();
    auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    EXPECT_LE(left, 1000u);
    EXPECT_GE(static_cast<int64_t>(left), 1000 - spent - 1); // one tick per microsecond
    r.runUntil([&] { return r.calls.size() >= 2; }, std::chrono::seconds(10));
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_GE(r.calls[0] - start, std::chrono::microseconds(1000));
    EXPECT_GE(r.calls[1] - r.calls[0], std::chrono::microseconds(500));
    EXPECT_FALSE(r.offThread);
    EXPECT_FALSE(r.control.isSet()); // the second answer was 0
    EXPECT_EQ(r.control.remaining(), 0u);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(RealtimeClockTimer, CancelledAndReplacedSetsNeverCallBackEarly) {
    Rig r;
    r.frequency.setValue(1000000);
    // Cancel before the deadline.
    r.control.set(1000);
    r.control.cancel();
    EXPECT_FALSE(r.control.isSet());
    // The stale case: the first set's deadline passes and its expiry is raised, then the
    // client cancels and sets again before the simulation thread serves the signal.
    r.control.set(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.control.cancel();
    auto start = Clock::now();
    r.control.set(200000000); // 200 s
    r.control.set(100000000); // two sets in a row: the second counts
    r.runUntil([&] { return Clock::now() - start > std::chrono::milliseconds(100); }, std::chrono::seconds(10));
    uint64_t left = r.control.remaining();
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    ASSERT_LT(spent, 100000000) << "a host this slow cannot tell early from on time";
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(r.control.isSet());
    EXPECT_LT(left, 100000000u);
    EXPECT_GE(static_cast<int64_t>(left), 100000000 - spent - 1); // one tick per microsecond, however loaded the host
}

TEST(RealtimeClockTimer, FrequencyDefaultsAccuracyWarningAtEverySetAndFullPrecision) {
    Rig r;
    // No frequency: 100 MHz.
    r.control.set(100);
    EXPECT_EQ(r.timer.frequency(), RealtimeClockTimer::kDefaultFrequency);
    // A frequency that does not divide 10^9 is reported at every set; one that does never is.
    r.frequency.setValue(3000000);
    for (int i = 0; i < 50; ++i) r.control.set(3000);
    r.frequency.setValue(7);
    r.control.set(1);
    r.frequency.setValue(3000000);
    r.control.set(3);
    r.frequency.setValue(1000000);
    r.control.set(3);
    ASSERT_EQ(r.warnings.size(), 52u);
    for (const std::string& w : r.warnings)
        EXPECT_EQ(w, "top.rtc: accuracy problem - frequency should be a divisor of 10^9\n");
    // Long intervals keep their resolution.
    r.frequency.setValue(100000000);
    const uint64_t ticks = uint64_t(1) << 55; // about 11 years at 100 MHz
    r.control.set(ticks);
    uint64_t left = r.control.remaining();
    EXPECT_LE(left, ticks);
    EXPECT_LT(ticks - left, 3000000000u); // within 30 s of host time, however loaded the host
    // The interval is capped at 2^63 ns however long the host has been up: at 1 MHz that is
    // 2^63 / 1000 ticks from the set on.
    r.frequency.setValue(1000000);
    r.control.set(~uint64_t(0));
    left = r.control.remaining();
    const uint64_t capped = (uint64_t(1) << 63) / 1000;
    EXPECT_LE(left, capped);
    EXPECT_LT(capped - left, 30000000u); // within 30 s of host time
    r.control.cancel();

    using namespace realtime_timer;
    EXPECT_EQ(ticksToNanoseconds(~uint64_t(0), 100000000), kMaxInterval);
    EXPECT_EQ(ticksToNanoseconds(1000, 1000000), 1000000u);
    EXPECT_EQ(ticksToNanoseconds(1, 3000000), 334u); // rounded up: never early
    const uint64_t odd = (uint64_t(1) << 40) + 12345;
    EXPECT_EQ(nanosecondsToTicks(ticksToNanoseconds(odd, 24000000), 24000000), odd);
    EXPECT_EQ(nanosecondsToTicks(0, 24000000), 0u);
    EXPECT_EQ(nanosecondsToTicks(kMaxInterval, 4000000000ull), ~uint64_t(0));
}

TEST(RealtimeClockTimer, InitAfterASetKeepsOneThreadAndTerminateJoinsAtOnce) {
    Rig r;
    r.frequency.setValue(1000);
    r.control.set(1000000); // 1000 s
    EXPECT_TRUE(r.timer.threadRunning());
    r.parent.init(); // a second init must not start a second thread
    r.control.set(2000000);
    EXPECT_TRUE(r.timer.threadRunning());
    auto start = Clock::now();
    r.parent.terminate();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));  // not the 1000 s it waits for
    EXPECT_FALSE(r.timer.threadRunning());
    EXPECT_FALSE(r.control.isSet());
}

TEST(RealtimeClockTimer, EventQueueKeepsOnlyTheNewestEvent) {
    using realtime_timer::Event;
    realtime_timer::EventQueue q(1);
    q.push(Event{Event::Set, 5, 1});
    q.push(Event{Event::Cancel, 0, 0});
    Event e = q.pop();
    EXPECT_EQ(e.type, Event::Cancel);
    auto start = Clock::now();
    e = q.optional_pop_return_front(realtime_timer::steadyNanoseconds() + 2000000);
    EXPECT_EQ(e.type, Event::Timeout);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2));
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        q.push(Event{Event::Exit, 0, 0});
    });
    e = q.optional_pop_return_front(realtime_timer::steadyNanoseconds() + 10000000000);
    producer.join();
    EXPECT_EQ(e.type, Event::Exit);
}

// The factory by its own name and by the type's name; it describes the component.
TEST(RealtimeClockTimer, FactoryByItsNameAndByTheTypeName) {
    for (mfw::ComponentFactory* f : {new_RealtimeClockTimerComponentFactory(), gen::newComponentFactory("RealtimeClockTimer")}) {
        ASSERT_NE(f, nullptr);
        auto* own = dynamic_cast<RealtimeClockTimerComponentFactory*>(f);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->typeName(), "RealtimeClockTimer");
        f->release();
    }
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
