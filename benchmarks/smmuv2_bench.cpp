// SMMUv2 model: V4 an SMMU_CR0 write that changes GFIE, so the configured register file's two
// watchers on the bit are walked (one is called) and the cell's condition step follows, against a
// plain register storage write of a changing value (target <= 1.5x); V4b the same with GFRE, which
// no watcher watches (reported).
#include <benchmark/benchmark.h>

#include "../devices/smmu/v2/tests/test_products.h"
#include "best_time.h"
#include "smmuv2/register_file.h"
#include "smmuv3/register_access.h"

namespace {

// The owner's operations as the model core answers them: a line level kept, nothing else.
class file_t : public SMMU::register_file_t {
public:
    SMMU::recorded_streams_t recorded;
    bool line = false;
    SMMU::wait_and_signal_if* wait_and_signal() override { return nullptr; }
    SMMU::streams_if& streams() override { return recorded; }
    void non_secure_context_bank_count_changed(uint64_t) override {}
    void smrg_configuration_access_fault(pv::Tx_Result&, unsigned, pv::TransactionBase&, bool, bool) override {}
    void configuration_access_fault(pv::Tx_Result&, pv::TransactionBase&, bool, bool) override {}
    void global_fault_interrupt_changed(bool, bool level) override { line = level; }
    void global_configuration_fault_interrupt_changed(bool, bool level) override { line = level; }
    void record_global_fault(SMMU::transaction_t&) override {}
    void raise_interrupt(uint16_t, uint32_t, bool) override {}
};

// A kind-8 product with transient hints and without extended stream identifiers.
class product_t : public smmuv2_test::minimal_product_t {
public:
    bool supports_transient_hints() override { return true; }
    void id_register_values(uint32_t& idr0, uint32_t& idr1, uint32_t& idr2, uint32_t& idr7) override {
        idr0 = 0xE8007430;
        idr1 = 0x30101310;
        idr2 = 0x7555;
        idr7 = 0x21;
    }
};

void BM_ControlRegisterWrite(benchmark::State& state) {
    product_t product;
    file_t file;
    file.configure(&product, 1, nullptr);
    file.reset();
    const uint32_t base = file.SMMU_CR0.value() & ~0x4u;
    smmuv3::register_storage_t plain(32);
    for (auto _ : state) {
        // Each write flips GFIE: both watchers of the bit run, then the condition step.
        const double cr0 = bench::bestNs(200000, [&](int i) {
            file.SMMU_CR0.write(base | ((uint32_t(i) & 1u) << 2));
            benchmark::DoNotOptimize(file.line);
        });
        const double storage = bench::bestNs(200000, [&](int i) {
            smmuv3::preserved_and_thunk_storage_write_u32(plain, base | ((uint32_t(i) & 1u) << 2));
            benchmark::DoNotOptimize(plain.get());
        });
        // GFRE has no watcher: the watchers are walked, none is called, the condition step runs.
        const double quiet = bench::bestNs(200000, [&](int i) {
            file.SMMU_CR0.write(base | (uint32_t(i) & 1u) << 1);
            benchmark::DoNotOptimize(file.line);
        });
        state.counters["V4b_cr0_write_no_watcher_called_vs_storage_write"] = quiet / storage;
        state.counters["V4_cr0_write_vs_storage_write(<=1.5)"] = cr0 / storage;
        state.counters["ns_cr0_write"] = cr0;
        state.counters["ns_storage_write"] = storage;
    }
}
BENCHMARK(BM_ControlRegisterWrite)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
