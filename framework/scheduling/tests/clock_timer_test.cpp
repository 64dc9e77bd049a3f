// Clock tree, clock timer and asynchronous signal on the SystemC scheduler mapping.
#include "vp_testing/model_context.h"
#include "vp_testing/kernel_keeper.h"
#include <gtest/gtest.h>

#include <systemc>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "mfw/async_signal.h"
#include "mfw/clock.h"
#include "mfw/clock_timer.h"
#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "sched_test_helpers.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

using Components = vp_testing::TestComponentRegistry;
using Context = vp_testing::ModelContext;

// Runs a millisecond clock, a timer and an asynchronous signal on a live SystemC kernel and checks
// when and on which thread their callbacks run. The three ports hold the test's ends of the
// connections: one answers the timer, one sets it, one receives the signal. The timer is set
// before the kernel starts; a second thread then raises the signal, waits for both callbacks and
// shuts the controller down, which lets sc_start return.
struct TimerUser : mfw::Port {
    TimerUser() { addBehavior("signal", signal); }
    mfw::PeerConnector<uint32_t()> signal;
};
struct Control : mfw::Port {
    Control()
    {
        addBehavior("set", set);
        addBehavior("remaining", remaining);
    }
    mfw::SlaveConnector<void(uint32_t)> set;
    mfw::SlaveConnector<uint32_t()> remaining;
};
struct Receiver : mfw::Port {
    Receiver() { addBehavior("signal", signal); }
    mfw::SlaveConnector<void()> signal;
};

constexpr uint64_t kMs = 1000000000ull;  // picoseconds

TEST(ClockTimerOnSystemC, TicksBecomeSimulatedTimeAndSignalsReachTheSimulationThread)
{
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    vp_testing::KernelKeeper keeper;
    Context ctx(m);

    mfw::MasterClock master("top:clock", &ctx);
    mfw::ClockDivider kHz("top:khz", &ctx, 1000, 1);
    mfw::ClockTimer timer("top:timer", &ctx);
    kHz.clockIn().connectTo(master.clockOut());
    timer.clockIn().connectTo(kHz.clockOut());
    ASSERT_EQ(m, timer.getScheduler());

    std::vector<uint64_t> calls;
    std::atomic<bool> timerDone{false};
    TimerUser user;
    user.signal.bindFunction([&]() -> uint32_t {
        calls.push_back(sc_core::sc_time_stamp().value());
        if (calls.size() == 1) {
            // The rate changes before the callback returns, so the 4 ticks it asks for are already
            // counted at the slower rate.
            kHz.setRate(500, 1);  // the next 4 ticks take 2 ms each
            return 4;
        }
        timerDone = true;
        return 0;
    });
    user.connectTo(timer.timerCallbackPort());
    Control control;
    control.connectTo(timer.timerControlPort());
    control.set(5);
    EXPECT_EQ(5u, control.remaining());

    mfw::AsyncSignal async("top:async", &ctx);
    const std::thread::id sim = std::this_thread::get_id();
    std::atomic<int> delivered{0};
    std::atomic<bool> onSim{true};
    Receiver receiver;
    receiver.signal.bindFunction([&] {
        ++delivered;
        // One delivery on a foreign thread leaves the flag false for good, whatever later
        // deliveries do.
        onSim = onSim && std::this_thread::get_id() == sim;
    });
    async.callbackPort().connectTo(receiver);

    std::thread other([&] {
        async.signal();
        // EXPECT rather than ASSERT, so that a timeout still reaches the shutdown and the main
        // thread is not left in sc_start.
        EXPECT_TRUE(sched_test::eventually([&] { return delivered.load() == 1 && timerDone.load(); }));
        ctrl.shutdown();
    });
    sc_core::sc_start();
    other.join();

    // 5 ticks of 1 ms end at 5 ms; 4 ticks of 2 ms add 8 ms, giving 13 ms.
    EXPECT_EQ((std::vector<uint64_t>{5 * kMs, 13 * kMs}), calls);
    EXPECT_EQ(1, delivered.load()) << "one signal, one callback";
    EXPECT_TRUE(onSim.load());
}

}  // namespace

// The SystemC library refers to sc_main; the tests start the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
