// Expiries served on a scheduler thread (ClockTimerThread: a thread switch per expiry) against
// the plain clock timer (a callback in the timer's own event), 10^5 periodic expiries a run.
#include <benchmark/benchmark.h>

#include "clocks_harness.h"

namespace {

using namespace clocks_test;

constexpr uint64_t kExpiries = 100000;

// One kernel per process: both rigs are built once, before the first run.
struct Rig {
    Bench threaded{"ClockTimerThread"};
    Bench plain{"mfw::ClockTimer"};
    Quorvel_Top_NMS::TimerCallback_93 threadedOwner, plainOwner;
    Quorvel_Top_NMS::TimerControl_93 threadedControl, plainControl;
    uint64_t threadedCalls = 0, plainCalls = 0;
    Rig() {
        threaded.clockInto("clk_in", 1000000000);
        plain.clockInto("clk_in", 1000000000);
        threadedOwner.signal.bindFunction([this]() -> unsigned int { ++threadedCalls; return 1; });
        plainOwner.signal.bindFunction([this]() -> unsigned int { ++plainCalls; return 1; });
        threadedOwner.connectTo(threaded.port("timer_callback"));
        plainOwner.connectTo(plain.port("timer_callback"));
        threadedControl.connectTo(threaded.port("timer_control"));
        plainControl.connectTo(plain.port("timer_control"));
        threaded.start();
        plain.start();
    }
};

Rig& rig() {
    static Rig* r = new Rig();
    return *r;
}

// Each run arms one timer for 1 ns periods and runs 10^5 ns of simulated time.
void run(benchmark::State& state, Quorvel_Top_NMS::TimerControl_93& control, Quorvel_Top_NMS::TimerControl_93& idle,
         uint64_t& calls) {
    Rig& r = rig();
    idle.cancel();
    const uint64_t before = calls;
    for (auto _ : state) {
        control.set(1);
        r.threaded.runFor(double(kExpiries) * 1e-9);
        control.cancel();
    }
    state.counters["expiries_per_run"] = double(calls - before) / double(state.iterations());
}

void BM_ClockTimerThreadExpiries(benchmark::State& state) {
    Rig& r = rig();
    run(state, r.threadedControl, r.plainControl, r.threadedCalls);
}
BENCHMARK(BM_ClockTimerThreadExpiries)->Unit(benchmark::kMillisecond);

void BM_PlainClockTimerExpiries(benchmark::State& state) {
    Rig& r = rig();
    run(state, r.plainControl, r.threadedControl, r.plainCalls);
}
BENCHMARK(BM_PlainClockTimerExpiries)->Unit(benchmark::kMillisecond);

} // namespace

CLOCKS_TEST_SC_MAIN
BENCHMARK_MAIN();
