// SMMUv3 handshakes and queue pointers through the model's register port, side by side in one
// run: A1 an SMMU_CR0 write that flips SMMUEN, acknowledged within the write, against an
// SMMU_CR2 write (target <= 2x); A2 an SMMU_GBPA write with Update 1 and no decisions, lowered
// within the write, against the same baseline (target <= 2x); Q1 an SMMU_CMDQ_CONS read (with
// its UNKNOWN error draw) against an SMMU_IDR0 read (target <= 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "best_time.h"
#include "smmuv3/arch_model.h"

using namespace smmuv3;

namespace {

struct Rig {
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    uint8_t data[8] = {};
    pv::TransactionRecord rec;
    pv::TransactionAttributes attr;
    Rig() {
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24);
        f.SMMU_IDR1 = (8u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_S_IDR0 = 1u << 24;
        f.SMMU_S_IDR1 = 1u << 31;
        f.SMMU_AIDR = 0;
        model->configure_from_features(f);
        model->reset();
        pv::setTransactionAccessSize(rec, 4);
        rec.data = data;
        attr.setBit(pv::TransactionAttributes::NON_SECURE, true);
    }
    void write(uint32_t offset, uint32_t v) {
        std::memcpy(data, &v, 4);
        pv::WriteTransaction tx(offset, &rec, &attr);
        model->register_write(false, tx);
    }
    uint32_t read(uint32_t offset) {
        pv::ReadTransaction tx(offset, &rec, &attr);
        model->register_read(false, tx);
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
};

void BM_Ratios(benchmark::State& state) {
    Rig r;
    for (auto _ : state) {
        // The sides take turns in short runs. Each round leaves SMMUEN as its CR0 writes left it
        // (set) for the GBPA writes, then clears it, so that every CR2 write meets SMMUEN clear.
        auto cr2_write = [&](int i) { r.write(0x2C, uint32_t(i) & 3); };
        auto cr0_write = [&](int i) { r.write(0x20, uint32_t(i) & 1); };
        auto gbpa_write = [&](int i) { r.write(0x44, 0x80000000u | (uint32_t(i & 1) << 20)); };
        double cr2 = 1e30, cr0 = 1e30, gbpa = 1e30;
        for (int run = 0; run < 100; ++run) {
            cr2 = std::min(cr2, bench::onceNs(20000, cr2_write));
            cr0 = std::min(cr0, bench::onceNs(20000, cr0_write));
            gbpa = std::min(gbpa, bench::onceNs(20000, gbpa_write));
            r.write(0x20, 0);
        }
        const auto reads = bench::bestNsTurns(
            20000, 100, [&](int) { benchmark::DoNotOptimize(r.read(0x0)); },
            [&](int) { benchmark::DoNotOptimize(r.read(0x9C)); });
        const double idr0 = reads[0], cons = reads[1];
        state.counters["A1_cr0_smmuen_vs_cr2(<=2)"] = cr0 / cr2;
        state.counters["A2_gbpa_update_vs_cr2(<=2)"] = gbpa / cr2;
        state.counters["Q1_cmdq_cons_vs_idr0(<=2)"] = cons / idr0;
        state.counters["cr2_write_ns"] = cr2;
        state.counters["idr0_read_ns"] = idr0;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
