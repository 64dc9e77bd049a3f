// The SMMUv3 component on the bus: P4 a 64-byte read through a translating SMMU once its route
// is cached against the same read through an SMMU in global bypass (target <= 1.5x) and a read
// straight on the RAM; P6 building one component (64 "tbu" mappers) against building one
// PVBusModifierx2 (reported).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "best_time.h"
#include "pv/bus_mapper.h"
#include "smmuv3_rig.h"

namespace {

using namespace smmuv3_bench;

mfw::Params parameters() { return rigParameters(); }

struct Rig : smmuv3_bench::Rig {
    Rig() : smmuv3_bench::Rig(new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", nullptr, parameters())) {}
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        uint64_t buf[8];
        Rig bypass;
        bypass.dev->readBurst(0x5000, buf, 3, 8, false, nullptr);
        const double ns_bypass =
            bench::bestNs(200000, [&] { benchmark::DoNotOptimize(bypass.dev->readBurst(0x5000, buf, 3, 8, false, nullptr)); });
        const double ns_direct =
            bench::bestNs(200000, [&] { benchmark::DoNotOptimize(bypass.raw->readBurst(0x5000, buf, 3, 8, false, nullptr)); });
        Rig translated;
        translated.translating();
        const bool ok = translated.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        const double ns_hit =
            bench::bestNs(200000, [&] { benchmark::DoNotOptimize(translated.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); });

        const double ns_component = bench::bestNs(20, [] {
            SMMUv3WRX::SMMUv3WRX_t c("bench.build", nullptr, parameters());
            benchmark::DoNotOptimize(&c);
        });
        const double ns_mapper = bench::bestNs(2000, [] {
            pv::PVBusMapper m("bench.tbu", nullptr, 1, 2, mfw::Params());
            benchmark::DoNotOptimize(&m);
        });
        state.counters["P4_hit_vs_gbpa_bypass(<=1.5)"] = ns_hit / ns_bypass;
        state.counters["P4_hit_vs_direct"] = ns_hit / ns_direct;
        state.counters["P6_component_vs_modifierx2"] = ns_component / ns_mapper;
        state.counters["ns_hit"] = ns_hit;
        state.counters["ns_bypass"] = ns_bypass;
        state.counters["ns_direct"] = ns_direct;
        state.counters["ns_component"] = ns_component;
        state.counters["ns_modifierx2"] = ns_mapper;
        state.counters["translated_read_ok"] = ok ? 1 : 0;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
