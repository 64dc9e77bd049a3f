// Trace fire path: an idle source against a plain bool test, subscribed fires,
// activation flags and the deferred queue. Every benchmark reports allocations per fire.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "mfw/activation_flag.h"
#include "mfw/deferred_allocator.h"
#include "mfw/event_source.h"
#include "vqm/environment.h"

#include "allocation_count.h"

using bench::gAllocations;

namespace {

using Source4 = mfw::EventSource<uint32_t, uint64_t, bool, uint16_t>;

// The sizes follow Source4's value types in order: 4, 8, 1 and 2 bytes. A changed type needs its
// size changed here too.
void addFields(Source4& s) {
    s.addField("PC", "", 0, 4);
    s.addField("ADDR", "", 0, 8);
    s.addField("OK", "", 2, 1);
    s.addField("ID", "", 0, 2);
}

// The variable is removed first and the remembered decision dropped second, so that the next
// decision is taken without it. Call this before a source's first fire.
void quietBypass() {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
}

// user must point to the uint64_t sum given at registration. Reading the third byte makes the
// callback touch the record, which therefore needs at least three bytes.
void sink(void* user, const RZO::v1::EventClass*, const uint8_t* record) {
    *static_cast<uint64_t*>(user) += record[2];
}

// before must be read after any warm-up fire, or set-up allocations are spread over the result.
// The division by the iterations is done here, so the counter carries no rate flag.
void reportAllocations(benchmark::State& state, long before) {
    state.counters["allocs_per_fire"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations()));
}

// The baseline: a bool in memory, tested and branched on, with an out-of-line slow path.
struct Plain {
    bool flag = false;
    uint64_t hits = 0;
    // Kept out of line so that the timed loop holds just the test and the branch, not the
    // addition.
    __attribute__((noinline)) void slow(uint32_t v) { hits += v; }
};

void BM_PlainBoolTest(benchmark::State& state) {
    Plain plain;
    // Lets the address escape, so that the clobber in the loop covers flag as well. Without the
    // two, the compiler could see that flag stays false and drop the test.
    benchmark::DoNotOptimize(&plain);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::ClobberMemory();
        if (__builtin_expect(plain.flag, 0))
            plain.slow(i);
        benchmark::DoNotOptimize(i);
    }
}
BENCHMARK(BM_PlainBoolTest);

void BM_IdleFire(benchmark::State& state) {
    quietBypass();
    Source4 s("idle", "");
    addFields(s);
    s.fire(0, 0, false, 0); // the bypass decision is taken once
    benchmark::DoNotOptimize(&s);
    uint32_t i = 0;
    // Read after the first fire, whose one-time work would otherwise count as allocations of the
    // idle path.
    const long before = gAllocations.load();
    for (auto _ : state) {
        benchmark::ClobberMemory();
        s.fire(i, 42, true, 7);
        benchmark::DoNotOptimize(i);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_IdleFire);

// Both loops timed in one run, so the ratio does not depend on machine load between
// runs. Each loop body starts on a 32-byte line (the directive also acts as the memory
// clobber) so that code placement - a branch straddling a line, which some cores decode
// at half speed - does not decide the comparison.
#define LOOP_FN __attribute__((noinline, aligned(64)))
#define LOOP_TOP() asm volatile(".p2align 5" ::: "memory")
// About a million passes (1048576) per loop, so that the clock reads around it weigh next to
// nothing per pass.
constexpr int kRatioN = 1 << 20;

LOOP_FN void boolLoop(Plain* plain) {
    for (int k = 0; k < kRatioN; ++k) {
        LOOP_TOP();
        if (__builtin_expect(plain->flag, 0))
            plain->slow(static_cast<uint32_t>(k));
    }
}

LOOP_FN void idleFireLoop(Source4* s) {
    for (int k = 0; k < kRatioN; ++k) {
        LOOP_TOP();
        s->fire(static_cast<uint32_t>(k), 42, true, 7);
    }
}

// Each iteration times the bool loop and then the fire loop, with t1 ending one and starting the
// other. The times are summed over the iterations before dividing, so ratio is that of the totals,
// not a mean of single ratios. The allocs counter is a total too, unlike allocs_per_fire
// elsewhere.
void BM_IdleFireOverBoolRatio(benchmark::State& state) {
    quietBypass();
    Source4 s("idle", "");
    addFields(s);
    s.fire(0, 0, false, 0);
    Plain plain;
    double boolNs = 0, fireNs = 0;
    const long before = gAllocations.load();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        boolLoop(&plain);
        auto t1 = std::chrono::steady_clock::now();
        idleFireLoop(&s);
        auto t2 = std::chrono::steady_clock::now();
        boolNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        fireNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double allocs = static_cast<double>(gAllocations.load() - before);
    const double n = static_cast<double>(state.iterations()) * kRatioN;
    state.counters["bool_ns"] = boolNs / n;
    state.counters["idle_fire_ns"] = fireNs / n;
    state.counters["ratio"] = fireNs / boolNs;
    state.counters["allocs"] = allocs;
}
BENCHMARK(BM_IdleFireOverBoolRatio)->Unit(benchmark::kMillisecond);

void BM_SubscribedFire4Fields(benchmark::State& state) {
    quietBypass();
    Source4 s("busy", "");
    addFields(s);
    uint64_t sum = 0;
    const int classes = static_cast<int>(state.range(0));
    // The masks are 0xF, 0x7, 0x3 and 0x1 for c = 0 to 3. With argument 1 a single class takes all
    // four fields; with 4, four different classes are subscribed, each dropping one more of the
    // fields. They share one callback and one sum.
    for (int c = 0; c < classes; ++c)
        s.getEventClass(0xFu >> c)->RegisterCallback(sink, &sum);
    // This fire comes after the registrations, so what the first subscribed fire sets up is not
    // counted.
    s.fire(0, 0, false, 0);
    uint32_t i = 0;
    const long before = gAllocations.load();
    for (auto _ : state) {
        ++i;
        // The bool alternates with the low bit of i, so the record changes from fire to fire.
        s.fire(i, 0x1234, (i & 1) != 0, 9);
        benchmark::DoNotOptimize(sum);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_SubscribedFire4Fields)->Arg(1)->Arg(4);

void BM_SubscribedFireByteBlock64(benchmark::State& state) {
    quietBypass();
    mfw::EventSource<uint32_t, mfw::size_and_pointer<64>> s("blk", "");
    s.addField("A", "", 0, 4);
    // The block field gives 0 where the fixed fields give their size, and its 64 bytes in the
    // argument after it, matching size_and_pointer<64>.
    s.addField("DATA", "", 0, 0, 64);
    uint64_t sum = 0;
    s.getEventClass(3)->RegisterCallback(sink, &sum);
    uint8_t bytes[64] = {1, 2, 3};
    // The block is passed as a length and a pointer, so bytes has to stay alive through every
    // fire.
    s.fire(0, {64, bytes});
    const long before = gAllocations.load();
    for (auto _ : state) {
        s.fire(5, {64, bytes});
        benchmark::DoNotOptimize(sum);
    }
    reportAllocations(state, before);
}
BENCHMARK(BM_SubscribedFireByteBlock64);

void BM_ActivationFlagSetUnchanged(benchmark::State& state) {
    // Built true and set to true again, so what is timed is a set that changes nothing.
    ActivationFlag flag(true);
    for (auto _ : state) {
        flag.set(true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ActivationFlagSetUnchanged);

struct Model {
    uint64_t total = 0;
    void add(uint32_t v) { total += v; }
};

void BM_DeferredAllocateAndFlush(benchmark::State& state) {
    trace_source_details::default_allocator queue;
    Model m;
    // A first round of the same 64 calls lets the queue reach its working size before allocations
    // are counted.
    for (int k = 0; k < 64; ++k)
        queue.defer(&m, &Model::add, 1u);
    queue.flush();
    const long before = gAllocations.load();
    for (auto _ : state) {
        // Each round defers 64 calls and then runs them in flush, adding 0 + 1 + ... + 63 = 2016
        // to m.total. m is passed by address and has to outlive the flush.
        for (int k = 0; k < 64; ++k)
            queue.defer(&m, &Model::add, static_cast<uint32_t>(k));
        queue.flush();
    }
    // The item rate is per deferred call, while allocs_per_flush below is per round of 64.
    state.SetItemsProcessed(state.iterations() * 64);
    state.counters["allocs_per_flush"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations()));
    benchmark::DoNotOptimize(m.total);
}
BENCHMARK(BM_DeferredAllocateAndFlush);

} // namespace

BENCHMARK_MAIN();
