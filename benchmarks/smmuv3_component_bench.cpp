// The SMMUv3 component on the bus: P4 a 64-byte read through a translating SMMU once its route
// is cached against the same read through an SMMU in global bypass (target <= 1.5x) and a read
// straight on the RAM; P6 building one component (64 "tbu" mappers) against building one
// PVBusModifierx2 (reported); S2 an ATS translation request answered by the model against an
// ordinary translation of the same address, both hitting the TLB (target <= 1.5x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "best_time.h"
#include "pv/bus_mapper.h"
#include "pv/pcie_service.h"
#include "smmuv3/ats.h"
#include "smmuv3/translation_path.h"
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

void BM_AtsRequest(benchmark::State& state) {
    for (auto _ : state) {
        mfw::Params p = parameters();
        p["SMMU_IDR0"] = std::to_string(std::stoul(p["SMMU_IDR0"]) | (1u << 10));  // ATS
        smmuv3_bench::Rig r(new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", nullptr, p));
        r.translating();
        r.raw->write64(kTable + 64 * 3 + 8, uint64_t(1) << 28);  // EATS: all stages
        smmuv3::smmuv3_arch_model_t& m = r.smmu->model();
        smmuv3::translation_request_t q;
        q.stream_id = 3;
        q.address = kVa;
        q.attributes = 0xFF | (1u << 11);
        uint32_t granted = 0;
        auto ats = [&] {
            pv::ATSTranslationRequest req(kVa, 1, true);
            smmuv3::handle_ats_request(m, 0, true, 3, 0xFFFFFFFFu, 0, req);
            granted = req.entryCount ? req.entries[0].permissions & 7 : 0;
        };
        ats();
        const double ns_ordinary = bench::bestNs(200000, [&] {
            benchmark::DoNotOptimize(smmuv3::translate_transaction_group(m, q).output_address);
        });
        const double ns_ats = bench::bestNs(200000, ats);
        state.counters["S2_ats_request_vs_translation(<=1.5)"] = ns_ats / ns_ordinary;
        state.counters["ns_ats_request"] = ns_ats;
        state.counters["ns_translation"] = ns_ordinary;
        state.counters["ats_granted_rw"] = granted == 6 ? 1 : 0;
    }
}
BENCHMARK(BM_AtsRequest)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
