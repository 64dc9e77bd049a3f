// Clock tree and timer costs on the deterministic fake scheduler:
//  - a setRate that re-times 10,000 timers under one divider, against 10,000 single re-arms;
//  - one timer set and expiry, against a bare scheduler-timer set and expiry;
//  - allocations in the periodic path (reported as the "allocs" counter, expected 0);
//  - wiring N consumer ports to one clock output, N = 10,000 against N = 1,000
//    (ratio_to_1000, goal <= 15: the wiring grows about linearly), and destroying them;
//    touch_ratio_to_1000 is the same ratio for merely reading each input's lines once, and
//    cold_ratio_to_1000 the wiring's with the caches emptied before either size is wired;
//    the teardown's cold_ratio_to_1000 empties them between wiring and teardown (goal <= 15):
//    warm, 1,000 inputs (about 2 MB) are torn down from the cache and 10,000 from memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <new>
#include <vector>

#include "../framework/component/tests/fake_scheduler.h"
#include "mfw/clock.h"
#include "mfw/clock_timer.h"

#include "allocation_count.h"

using bench::gAllocations;

namespace {

using namespace mfw;

struct Many {
    fake::Context ctx;
    MasterClock master{"clock", &ctx};
    ClockDivider div{"div", &ctx, 1000000, 1};
    std::vector<std::unique_ptr<ClockTimer>> timers;
    explicit Many(int n) {
        div.clockIn().connectTo(master.clockOut());
        for (int i = 0; i < n; ++i) {
            timers.emplace_back(new ClockTimer("t" + std::to_string(i), &ctx));
            // Observing the divider's multiplier directly: what a port push would do,
            // without the port graph's cost for 10,000 peers on one output.
            timers.back()->impl().adoptClock(&div.multiplier());
        }
        ctx.scheduler.runNow();
        for (auto& t : timers) t->impl().set(1000000000);
    }
};

void BM_SetRateRetimes10000Timers(benchmark::State& state) {
    Many m(10000);
    uint64_t mul = 1000000;
    for (auto _ : state) {
        mul = mul == 1000000 ? 2000000 : 1000000;
        m.div.setRate(mul, 1);
    }
    state.counters["timers"] = 10000;
}
BENCHMARK(BM_SetRateRetimes10000Timers)->Unit(benchmark::kMicrosecond);

void BM_TenThousandSingleRearms(benchmark::State& state) {
    Many m(10000);
    uint64_t ticks = 1000000000;
    for (auto _ : state) {
        ++ticks;
        for (auto& t : m.timers) t->impl().set(ticks);
    }
}
BENCHMARK(BM_TenThousandSingleRearms)->Unit(benchmark::kMicrosecond);

struct One {
    fake::Context ctx;
    MasterClock master{"clock", &ctx};
    ClockDivider div{"div", &ctx, 1000000, 1};
    ClockTimer timer{"t", &ctx};
    struct Cb : Port {
        Cb() {
            addBehavior("signal", signal);
            signal.bindImplementation(this, &Cb::fire);
        }
        uint32_t fire() { return answer; }
        PeerConnector<uint32_t()> signal;
        uint32_t answer = 0;
    } cb;
    One() {
        div.clockIn().connectTo(master.clockOut());
        timer.clockIn().connectTo(div.clockOut());
        cb.connectTo(timer.timerCallbackPort());
        ctx.scheduler.runNow();
    }
};

void BM_ClockTimerSetAndExpiry(benchmark::State& state) {
    One o;
    for (auto _ : state) {
        o.timer.impl().set(1);
        o.ctx.scheduler.advance(1000000); // 1 us = one tick at 1 MHz
    }
}
BENCHMARK(BM_ClockTimerSetAndExpiry);

void BM_BareSchedulerTimerSetAndExpiry(benchmark::State& state) {
    fake::Context ctx;
    struct Cb : v1_scheduler::TimerCallback {
        const char* getName() override { return "bare"; }
        uint64_t timerCallback() override {
            benchmark::DoNotOptimize(this);
            return 0;
        }
    } cb;
    // As many scheduler timers as the clock timer case has (its own and its start-up one).
    std::unique_ptr<v1_scheduler::Timer> idle(ctx.scheduler.createTimer("idle", &cb));
    std::unique_ptr<v1_scheduler::Timer> t(ctx.scheduler.createTimer("bare", &cb));
    for (auto _ : state) {
        t->set(1000000);
        ctx.scheduler.advance(1000000);
    }
}
BENCHMARK(BM_BareSchedulerTimerSetAndExpiry);

void BM_PeriodicTimerAllocations(benchmark::State& state) {
    One o;
    o.cb.answer = 3;
    o.timer.impl().set(3);
    o.ctx.scheduler.advance(3000000); // warm up
    uint64_t before = gAllocations.load();
    uint64_t periods = 0;
    for (auto _ : state) {
        o.ctx.scheduler.advance(3000000);
        ++periods;
    }
    state.counters["allocs"] = static_cast<double>(gAllocations.load() - before);
    state.counters["periods"] = static_cast<double>(periods);
}
BENCHMARK(BM_PeriodicTimerAllocations);

// N clock inputs wired to one divider output, each recording the source it is given;
// then the inputs destroyed, each leaving the output's peer lists.
struct WireCost {
    double wireNs;
    double teardownNs;
};

// Writes a buffer large enough that what was built before is no longer held. Twice the 32 MiB
// the processor reports was not: about half of 1,000 inputs' lines were still found in cache (the
// 1,000 inputs' cold teardown took half the time it takes from memory), 10,000 inputs' far fewer.
void evictCaches() {
    static std::vector<unsigned char> junk(512u << 20);
    for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = static_cast<unsigned char>(junk[i] + 1);
    benchmark::ClobberMemory();
}

// Rounds each size of a cold figure takes.
constexpr int kColdRounds = 12;

// cold: the caches are emptied after the inputs are built, so both sizes start from memory;
// coldTeardown: the same between the wiring and the teardown.
WireCost wireCost(int n, bool cold = false, bool coldTeardown = false) {
    fake::Context ctx;
    MasterClock master{"clock", &ctx};
    ClockDivider div{"div", &ctx, 1000000, 1};
    div.clockIn().connectTo(master.clockOut());
    std::vector<std::unique_ptr<ClockSignal>> inputs;
    std::vector<v1_scheduler::FrequencySource*> seen(static_cast<std::size_t>(n), nullptr);
    for (int i = 0; i < n; ++i) {
        inputs.emplace_back(new ClockSignal());
        inputs.back()->setClock.bindFunction([&seen, i](v1_scheduler::FrequencySource* s) { seen[i] = s; });
    }
    if (cold) evictCaches();
    auto t0 = std::chrono::steady_clock::now();
    {
        ConnectionBatch batch;
        for (auto& in : inputs) in->connectTo(div.clockOut());
    }
    auto t1 = std::chrono::steady_clock::now();
    for (auto* s : seen)
        if (s != &div.multiplier()) std::abort(); // every input ends on the divider's clock
    if (coldTeardown) evictCaches();
    auto t2 = std::chrono::steady_clock::now();
    inputs.clear();
    auto t3 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::nano>(t1 - t0).count(),
            std::chrono::duration<double, std::nano>(t3 - t2).count()};
}

// Keeps the memory each round frees mapped for the next. Given back to the system (10,000
// inputs' peer lists and vectors are past the allocator's trim and mapping thresholds, 1,000
// inputs' are not), it was mapped afresh inside the timed wiring, a page fault a page: one size
// paid the kernel's first touch and the other did not.
void keepFreedMemoryMapped() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
}

template <double WireCost::*Part>
void wireBench(benchmark::State& state, const char* counter) {
    keepFreedMemoryMapped();
    const int n = int(state.range(0));
    double mine = 1e18;
    for (auto _ : state) mine = std::min(mine, wireCost(n).*Part);
    double thousand = 1e18;
    for (int k = 0; k < 3; ++k) thousand = std::min(thousand, wireCost(1000).*Part);
    state.counters[counter] = mine / 1e6;
    state.counters["ratio_to_1000"] = mine / thousand;
}

// Reading one byte of every cache line of N fresh inputs and nothing else: the growth that
// memory alone gives any wiring that visits each input once. Printed beside the wiring's ratio.
double touchCost(int n) {
    std::vector<std::unique_ptr<ClockSignal>> inputs;
    int calls = 0;
    for (int i = 0; i < n; ++i) {
        inputs.emplace_back(new ClockSignal());
        inputs.back()->setClock.bindFunction([&calls](v1_scheduler::FrequencySource*) { ++calls; });
    }
    auto t0 = std::chrono::steady_clock::now();
    unsigned sum = 0;
    for (auto& in : inputs) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(in.get());
        for (std::size_t off = 0; off < sizeof(ClockSignal); off += 64) sum += bytes[off];
    }
    benchmark::DoNotOptimize(sum);
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

void BM_WireClockConsumers(benchmark::State& state) {
    wireBench<&WireCost::wireNs>(state, "ms_to_wire");
    const int n = int(state.range(0));
    double mine = 1e18, thousand = 1e18;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, touchCost(n));
        thousand = std::min(thousand, touchCost(1000));
    }
    state.counters["touch_ratio_to_1000"] = mine / thousand;
    // The cold sizes take turns, each after the same eviction, and each keeps its best of
    // enough rounds that one disturbed round (the 1,000 inputs' take barely 0.1 ms) does not
    // make the figure.
    mine = thousand = 1e18;
    for (int k = 0; k < kColdRounds; ++k) {
        mine = std::min(mine, wireCost(n, true).wireNs);
        thousand = std::min(thousand, wireCost(1000, true).wireNs);
    }
    state.counters["cold_ratio_to_1000"] = mine / thousand;
    state.counters["cold_ms_to_wire"] = mine / 1e6;
    state.counters["cold_ms_1000"] = thousand / 1e6;
}
BENCHMARK(BM_WireClockConsumers)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Destroying the N inputs (goal: cold_ratio_to_1000 <= 15 as well, the removal is linear).
// The cold sizes take turns, each keeping its best.
void BM_TeardownClockConsumers(benchmark::State& state) {
    wireBench<&WireCost::teardownNs>(state, "ms_to_tear_down");
    const int n = int(state.range(0));
    double mine = 1e18, thousand = 1e18;
    for (int k = 0; k < kColdRounds; ++k) {
        mine = std::min(mine, wireCost(n, false, true).teardownNs);
        thousand = std::min(thousand, wireCost(1000, false, true).teardownNs);
    }
    state.counters["cold_ratio_to_1000"] = mine / thousand;
    state.counters["cold_ms_to_tear_down"] = mine / 1e6;
    state.counters["cold_ms_1000"] = thousand / 1e6;
}
BENCHMARK(BM_TeardownClockConsumers)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
