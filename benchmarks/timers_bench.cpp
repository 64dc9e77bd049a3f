// Timer hot paths: a periodic dual-timer count over simulated time (one clock-timer expiry
// per run-out, no per-tick work), reading a counting value, and a generic-timer compare
// write against the system counter.
#include <benchmark/benchmark.h>

#include "timers_harness.h"

namespace {

using namespace timers_test;

// One kernel per process: the bench is built once and reused by every run.
struct DualTimerRig {
    Bench bench{"KT208_Timer", {}, 1000000};
    Probe irq;
    pv::TransactionGenerator* bus = nullptr;
    DualTimerRig() {
        bench.connectClock("clock");
        bench.device->findPort("irq_out0").connectTo(irq.port);
        bench.start();
        bus = &bench.bus("pvbus");
        bus->write32(0x00, 1000);       // 1 ms periods at 1 MHz
        bus->write32(0x08, 0x80 | 0x40 | 0x20);
    }
};

DualTimerRig& rig() {
    static DualTimerRig* r = new DualTimerRig();
    return *r;
}

void BM_DualTimerPeriodicRunOuts(benchmark::State& state) {
    DualTimerRig& r = rig();
    const std::size_t before = r.irq.levels.size();
    for (auto _ : state) r.bench.runFor(0.1); // 100 run-outs
    state.counters["runouts_per_iteration"] =
        double(r.irq.levels.size() - before) / double(state.iterations());
}
BENCHMARK(BM_DualTimerPeriodicRunOuts);

void BM_DualTimerValueRead(benchmark::State& state) {
    DualTimerRig& r = rig();
    uint32_t v = 0;
    for (auto _ : state) {
        r.bus->read32(0x04, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_DualTimerValueRead);

void BM_GenericTimerCompareWrite(benchmark::State& state) {
    Reports reports;
    timers::GenericTimerCore core("bench.timer", reports);
    FakeCounter counter;
    counter.port.connectTo(core.cntvalueb);
    core.init();
    writeAt([&](pv::WriteTransaction t) { return core.writeControlFrame(t); }, 0x040, 4, 0x3F);
    writeAt([&](pv::WriteTransaction t) { return core.writeTimerFrame(0, true, t); }, 0x02C, 4, 1);
    uint64_t cval = 1000;
    for (auto _ : state) {
        writeAt([&](pv::WriteTransaction t) { return core.writeTimerFrame(0, true, t); }, 0x020, 8, ++cval);
        // Every value is requested; let the count reach them now and then so the queue stays short.
        if ((cval & 1023) == 0) {
            counter.advanceTo(cval);
            counter.requests.clear();
        }
    }
    state.counters["counter_queue"] = double(counter.pending.size());
}
BENCHMARK(BM_GenericTimerCompareWrite);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
