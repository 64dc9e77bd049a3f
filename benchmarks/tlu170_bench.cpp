// The TLU_170 product against the plain SMMUv3 component: Q1 a 64-byte read through a cached
// translation (admission, StreamID widening and the default output transform on top) against the
// same read and tables through the plain component (target <= 1.1x, no allocation per read); Q3 a
// TCU_CFG read against an SMMU_CR0 read, both through the register port (target <= 1.5x); Q2
// (goals.tsv) ns_tlu170_hit_no_transforms, the product's read with its output and MSI transforms
// "none", against ns_tlu170_hit (reported: the transforms' share of the read).
#include <benchmark/benchmark.h>

#include <memory>

#include "allocation_count.h"
#include "best_time.h"
#include "gen/factory_registry.h"
#include "smmuv3_rig.h"
#include "tlu170/tlu170.h"

namespace {

using namespace smmuv3_bench;

// The product's identity, given to the plain component as its parameters.
mfw::Params plainParameters() {
    mfw::Params p{{"number_of_ports", "1"}};
    TLU170::applyProductConfiguration(p);
    return p;
}

SMMUv3WRX::SMMUv3WRX_t* makeSmmu(bool product, bool no_transforms) {
    if (!product) return new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", nullptr, plainParameters());
    mfw::Params p{{"number_of_ports", "1"}};
    if (no_transforms) {
        p["output_attribute_transform"] = "none";
        p["msi_attribute_transform"] = "none";
    }
    mfw::ComponentFactory* f = makeTLU170Factory();
    auto* s = static_cast<SMMUv3WRX::SMMUv3WRX_t*>(f->instantiate("bench.smmu", nullptr, p));
    f->release();
    return s;
}

// Both under the product's port names, with the walks on their own port.
struct Rig : smmuv3_bench::Rig {
    explicit Rig(bool product, bool no_transforms = false)
        : smmuv3_bench::Rig(makeSmmu(product, no_transforms),
                            PortNames{"tbs_pvbus_s[0]", "tbm_pvbus_m[0]", "qtw_pvbus_m", "prog_pvbus_s"}) {
        translating();
    }
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        uint64_t buf[8];
        Rig plain(false), product(true), bare(true, true);
        const bool ok = plain.dev->readBurst(kVa, buf, 3, 8, false, nullptr) &&
                        product.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        const bool bare_ok = bare.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        // Each ratio's sides take turns in short runs, so that both meet the same load.
        const auto hits = bench::bestNsTurns(
            20000, 150, [&] { benchmark::DoNotOptimize(plain.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); },
            [&] { benchmark::DoNotOptimize(product.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); },
            [&] { benchmark::DoNotOptimize(bare.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); });
        const double ns_plain = hits[0], ns_product = hits[1], ns_bare = hits[2];
        const long before = bench::gAllocations.load();
        for (int i = 0; i < 200000; ++i) product.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        const double allocations = double(bench::gAllocations.load() - before) / 200000.0;
        uint32_t v = 0;
        product.sw->read32(0x8E08, &v);
        const bool cfg_ok = v == 0x2000;
        const auto reads = bench::bestNsTurns(
            20000, 150, [&] { benchmark::DoNotOptimize(product.sw->read32(0x8E08, &v)); },
            [&] { benchmark::DoNotOptimize(product.sw->read32(0x20, &v)); });
        const double ns_cfg = reads[0], ns_cr0 = reads[1];
        state.counters["ns_tlu170_hit_no_transforms"] = ns_bare;
        state.counters["Q1_tlu170_hit_vs_smmuv3_hit(<=1.1)"] = ns_product / ns_plain;
        state.counters["Q1_allocations_per_read(0)"] = allocations;
        state.counters["Q3_tcu_cfg_vs_smmu_cr0(<=1.5)"] = ns_cfg / ns_cr0;
        state.counters["ns_tlu170_hit"] = ns_product;
        state.counters["ns_smmuv3_hit"] = ns_plain;
        state.counters["ns_tcu_cfg"] = ns_cfg;
        state.counters["ns_smmu_cr0"] = ns_cr0;
        state.counters["translated_reads_ok"] = ok && cfg_ok && bare_ok ? 1 : 0;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
