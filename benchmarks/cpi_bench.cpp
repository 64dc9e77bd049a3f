// The cycles-per-instruction handler on a 200-class profile four levels deep, against a handler
// that returns a constant, both called through the handler interface as a core calls them:
//   ratio_to_constant  goal at most 10
// and the instruction prefetcher on a straight line, against two presence probes:
//   ratio_to_two_probes  goal at most 1.5
// and the data prefetcher on a hit, against one presence probe:
//   ratio_to_one_probe  goal at most 3
// The two prefetcher rows time each side five times, taking turns, and keep each side's best
// run: a single run of each, the probes first, left the probes' side alone to meet the
// process's first milliseconds and a change of load.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpiperclass/data_prefetch.h"
#include "cpiperclass/inst_prefetch.h"
#include "cpiperclass/profiles.h"
#include "thread_time.h"

namespace {

class Constant : public mfw::CpiPluginHandlerInterface {
public:
    double ComputeCpi(uint32_t, int) override { return 1.0; }
};

// 4 classes on top, 16 below them, 64 below those and 116 on the fourth level.
CPIPerClass::CoreProfile profile() {
    CPIPerClass::CoreProfile p("bench");
    int added = 0;
    for (uint32_t a = 0; a < 4; ++a) {
        p.AddEntry(1, 0xF0000000u, a << 28, {}, "L1", 1 + a, 4), ++added;
        for (uint32_t b = 0; b < 4; ++b) {
            p.AddEntry(1, 0xFF000000u, (a << 28) | (b << 24), {}, "L2", 2, 4), ++added;
            for (uint32_t c = 0; c < 4; ++c) {
                p.AddEntry(1, 0xFFF00000u, (a << 28) | (b << 24) | (c << 20), {}, "L3", 3, 4), ++added;
                for (uint32_t d = 0; d < 2 && added < 200; ++d)
                    p.AddEntry(1, 0xFFFF0000u, (a << 28) | (b << 24) | (c << 20) | (d << 16), {}, "L4", 4, 4), ++added;
            }
        }
    }
    p.SortEntries();
    return p;
}

void BM_ComputeCpi(benchmark::State& state) {
    const CPIPerClass::CoreProfile p = profile();
    CPIPerClass::HandlerImplementation real(&p);
    Constant constant;
    mfw::CpiPluginHandlerInterface* handlers[2] = {&real, &constant};
    benchmark::DoNotOptimize(handlers);
    std::vector<uint32_t> opcodes;
    for (uint32_t i = 0; i < 4096; ++i) opcodes.push_back(i * 2654435761u);
    const size_t n = 2000000;
    double sum = 0;
    for (auto _ : state) {
        const double base =
            bench::cpuNsPerCall([&](size_t i) { sum += handlers[1]->ComputeCpi(opcodes[i & 4095], 4); }, n);
        const double mine =
            bench::cpuNsPerCall([&](size_t i) { sum += handlers[0]->ComputeCpi(opcodes[i & 4095], 4); }, n);
        state.counters["ns_constant"] = base;
        state.counters["ns_profile"] = mine;
        state.counters["ratio_to_constant"] = mine / base;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ComputeCpi)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every line present: what a straight line through cached code costs.
class AllPresent : public InstPrefetchCacheInterface {
public:
    __attribute__((noinline)) bool isPresent(uint64_t address, uint32_t) override {
        benchmark::DoNotOptimize(address);
        return (address >> 6) != ~uint64_t(0);
    }
    __attribute__((noinline)) void fetch(uint64_t, uint32_t) override {}
};

void BM_InstPrefetchStraightLine(benchmark::State& state) {
    AllPresent cache;
    InstPrefetchCacheInterface* probe = &cache;
    benchmark::DoNotOptimize(probe);
    InstPrefetchPlugin plugin;
    InstPrefetchHandlerInterface* h = plugin.createHandler(&cache, 2, 0, 64);
    benchmark::DoNotOptimize(h);
    const size_t n = 4000000;
    bool sink = false;
    for (auto _ : state) {
        const auto [base, mine] = bench::bestCpuNsPair(
            [&](size_t i) {
                sink ^= probe->isPresent(i * 4, 0) ^ probe->isPresent(i * 4 + 4, 0);
                benchmark::DoNotOptimize(sink);
            },
            [&](size_t i) { h->onInstruction(0x1000 + i * 4, 4, 0, 0, false, false, 0); }, n);
        state.counters["ns_two_probes"] = base;
        state.counters["ns_on_instruction"] = mine;
        state.counters["ratio_to_two_probes"] = mine / base;
    }
    benchmark::DoNotOptimize(sink);
    h->release();
}
BENCHMARK(BM_InstPrefetchStraightLine)->Iterations(1)->Unit(benchmark::kMillisecond);

class AllHit : public DataPrefetchCacheInterface {
public:
    __attribute__((noinline)) bool isPresent(uint64_t address, uint64_t, uint32_t) override {
        benchmark::DoNotOptimize(address);
        return true;
    }
};

void BM_DataPrefetchHit(benchmark::State& state) {
    AllHit cache;
    DataPrefetchCacheInterface* probe = &cache;
    benchmark::DoNotOptimize(probe);
    DataPrefetchPlugin plugin("bench", {});
    DataPrefetchHandlerInterface* h = plugin.createHandler(&cache);
    h->reset();
    const size_t n = 4000000;
    bool sink = false;
    for (auto _ : state) {
        const auto [base, mine] = bench::bestCpuNsPair(
            [&](size_t i) {
                sink ^= probe->isPresent(i * 8, 0, 0xffff);
                benchmark::DoNotOptimize(sink);
            },
            [&](size_t i) { h->onAccess(0, 0, i * 8, 0); }, n);
        state.counters["ns_one_probe"] = base;
        state.counters["ns_on_access"] = mine;
        state.counters["ratio_to_one_probe"] = mine / base;
    }
    delete dynamic_cast<ExampleDataPrefetcher*>(h);
}
BENCHMARK(BM_DataPrefetchHit)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
