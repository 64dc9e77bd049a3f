// The SMMUv3 counter groups on the translated path, side by side in one run: P1 a TLB-hit
// translated 64-byte read with `pmu` set and no counter enabled against `pmu` empty (target
// <= 1.05x); P2 the same with one event-1 counter active against the P1 baseline (target <= 2x);
// P4 a counter group register read against an architected register read (target <= 1.5x); and
// the heap allocations per counted access (target 0).
#include <benchmark/benchmark.h>

#include <memory>

#include "allocation_count.h"
#include "best_time.h"
#include "pv/bus_mapper.h"
#include "smmuv3_rig.h"

namespace {

using namespace smmuv3_bench;

mfw::Params parameters(const char* pmu) {
    mfw::Params p = rigParameters();
    p["pmu"] = pmu;
    return p;
}

struct Rig : smmuv3_bench::Rig {
    explicit Rig(const char* pmu) : smmuv3_bench::Rig(new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", nullptr, parameters(pmu))) {}
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        uint64_t buf[8];
        Rig plain(""), idle("distributed-1"), counting("distributed-1");
        for (Rig* r : {&plain, &idle, &counting}) {
            r->translating();
            r->dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        }
        // TBU0's counter 0 counts every transaction of every StreamID.
        counting.sw->write32(0x42400, (1u << 29) | 1);
        counting.sw->write32(0x42A00, 0xFFFFFFFF);
        counting.sw->write32(0x42C00, 1);
        counting.sw->write32(0x42E04, 1);
        // The sides of each ratio take turns in short runs, so that all meet the same load.
        auto hit = [&](Rig& r) {
            return [&r, &buf] { benchmark::DoNotOptimize(r.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); };
        };
        const auto hits = bench::bestNsTurns(20000, 150, hit(plain), hit(idle), hit(counting));
        const double ns_plain = hits[0], ns_idle = hits[1], ns_counting = hits[2];
        const long before = bench::gAllocations.load();
        for (int i = 0; i < 1000; ++i) counting.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        const double allocations = double(bench::gAllocations.load() - before) / 1000.0;
        uint32_t v = 0;
        const auto reads = bench::bestNsTurns(
            20000, 150, [&] { benchmark::DoNotOptimize(idle.sw->read32(0x2C, &v)); },
            [&] { benchmark::DoNotOptimize(idle.sw->read32(0x42E04, &v)); });
        const double ns_arch = reads[0], ns_pmcg = reads[1];
        counting.sw->read32(0x52000, &v);
        state.counters["P1_idle_pmu_vs_no_pmu(<=1.05)"] = ns_idle / ns_plain;
        state.counters["P2_counting_vs_no_pmu(<=2)"] = ns_counting / ns_plain;
        state.counters["P4_pmcg_read_vs_arch_read(<=1.5)"] = ns_pmcg / ns_arch;
        state.counters["allocations_per_counted_access(0)"] = allocations;
        state.counters["ns_no_pmu"] = ns_plain;
        state.counters["ns_counting"] = ns_counting;
        state.counters["counted"] = v;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
