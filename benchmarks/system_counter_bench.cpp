// The system counter's hot paths: a count read through the counter port, and a compare
// request served by its expiry in simulated time.
#include <benchmark/benchmark.h>

#include "timers/memory_mapped_counter.h"
#include "timers_harness.h"

namespace {

// Links the model (and its registration by type name) into this program.
const char* counterType() {
    new_MemoryMappedCounterModuleComponentFactory()->release();
    return "MemoryMappedCounterModule";
}

struct Bench : timers_test::Bench {
    Quorvel_Top_NMS::CounterInterface_93 client;
    uint64_t updates = 0;
    Bench() : timers_test::Bench(counterType(), {{"non_arch_start_at_default", "1"}}, 1000000) {
        connectClock("clk_in");
        client.signalUpdate.bindFunction([this]() { ++updates; });
        device->findPort("cntvalueb").connectTo(client);
        start();
    }
};

Bench& bench() {
    static Bench* b = new Bench(); // one kernel per process
    return *b;
}

void BM_CountRead(benchmark::State& state) {
    Bench& b = bench();
    uint64_t sum = 0;
    for (auto _ : state) sum += b.client.getCounterValue();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CountRead);

void BM_CompareRequestAndExpiry(benchmark::State& state) {
    Bench& b = bench();
    for (auto _ : state) {
        b.client.requestSignalUpdate(b.client.getCounterValue() + 1);
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    }
    state.counters["updates"] = static_cast<double>(b.updates);
}
BENCHMARK(BM_CompareRequestAndExpiry);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
BENCHMARK_MAIN();
