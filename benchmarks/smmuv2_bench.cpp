// SMMUv2 model: V4 an SMMU_CR0 write that changes GFIE, so the configured register file's two
// watchers on the bit are walked (one is called) and the cell's condition step follows, against a
// plain register storage write of a changing value (target <= 1.5x); V4b the same with GFRE, which
// no watcher watches (reported).
// G1 a 4-byte bus read of SMMU_IDR0 through the register file's entry, sources unheard, against the
// same read through the SMMUv3 bank (target <= 1.5x, no allocation); G2 an SMMU_GFSR
// write-one-to-clear with its watchers against a plain SMMU_SGFSYNR1 write (<= 2x); G3 a refused
// SMMU_IDR0 write, unheard, against G2's baseline (<= 1.2x); G4 G2 with register_write_string
// subscribed, against G2 (reported). B1 and B2, DMA through the model, are in smmuv2_model_rows.cpp.
#include <benchmark/benchmark.h>

#include <cstring>

#include "allocation_count.h"
#include "../devices/smmu/v2/tests/test_products.h"
#include "best_time.h"
#include "mfw/component_trace.h"
#include "smmu_registers.h"
#include "smmuv2/register_file.h"
#include "smmuv3/register_access.h"
#include "smmuv3/register_tracer.h"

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

// One register file, its sources registered with deferral off and nobody listening.
struct access_rig_t {
    product_t product;
    file_t file;
    SMMU::smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    uint8_t data[8] = {};
    pv::TransactionRecord rec;
    pv::TransactionAttributes ns, s;
    access_rig_t() {
        allocator.enabled = false;
        file.for_each_trace_source([&](auto& source) {
            source.defineFields();
            source.allocator = &allocator;
            trace.addTraceSource(&source);
        });
        file.configure(&product, 1, nullptr);
        file.reset();
        pv::setTransactionAccessSize(rec, 4);
        rec.data = data;
        ns.setBit(pv::TransactionAttributes::NON_SECURE, true);
    }
    uint32_t read(uint64_t offset) {
        pv::ReadTransaction tx(file.smmu_base() + offset, &rec, &ns);
        pv::Tx_Result r;
        file.bus_read(r, tx);
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    void write(uint64_t offset, uint32_t v, bool secure) {
        std::memcpy(data, &v, 4);
        pv::WriteTransaction tx(file.smmu_base() + offset, &rec, secure ? &s : &ns);
        pv::Tx_Result r;
        file.bus_write(r, tx);
    }
};

struct v3_port_t {
    smmuv3::v3_register_tracer_t tracer;
    smmuv3::v3_register_bank_t bank{smmuv3::v3::table()};
    uint8_t data[8] = {};
    pv::TransactionRecord rec;
    pv::TransactionAttributes attr;
    v3_port_t() {
        tracer.define_fields();
        bank.set_tracer(&tracer);
        pv::setTransactionAccessSize(rec, 4);
        rec.data = data;
    }
    uint32_t read_idr0() {
        pv::ReadTransaction tx(0x0, &rec, &attr);
        bank.read(0, tx);
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
};

void on_text(void*, const RZO::v1::EventClass*, const uint8_t*) {}

void BM_GlobalRegisterAccess(benchmark::State& state) {
    access_rig_t r;
    v3_port_t v3;
    for (auto _ : state) {
        const long a0 = bench::gAllocations.load();
        const double idr0 = bench::bestNs(200000, [&](int) { benchmark::DoNotOptimize(r.read(0x020)); });
        const long allocations = bench::gAllocations.load() - a0;
        const double v3_idr0 = bench::bestNs(200000, [&](int) { benchmark::DoNotOptimize(v3.read_idr0()); });
        // Each write clears a bit that the previous restore set: the status watchers run.
        const double gfsr = bench::bestNs(200000, [&](int) {
            r.write(0x04C, 0x2, false);
            r.write(0x048, 0x2, false);
        });
        const double restore = bench::bestNs(200000, [&](int) { r.write(0x04C, 0x2, false); });
        const double sgfsynr1 = bench::bestNs(200000, [&](int i) { r.write(0x054, uint32_t(i) & 0xFF, true); });
        const double refused = bench::bestNs(200000, [&](int i) { r.write(0x020, uint32_t(i), false); });
        // G4: the write-value line built and delivered.
        RZO::v1::EventClass* cls = r.file.accessor.register_write_string.getEventClass(1);
        cls->RegisterCallback(&on_text, nullptr);
        const double heard = bench::bestNs(20000, [&](int) {
            r.write(0x04C, 0x2, false);
            r.write(0x048, 0x2, false);
        });
        cls->UnregisterCallback(&on_text, nullptr);
        const double w1c = gfsr - restore;
        state.counters["G1_idr0_read_vs_v3_bank_read(<=1.5)"] = idr0 / v3_idr0;
        state.counters["G1_allocations_per_read(0)"] = double(allocations) / 200000.0;
        state.counters["G2_gfsr_w1c_vs_sgfsynr1_write(<=2)"] = w1c / sgfsynr1;
        state.counters["G3_refused_idr0_write_vs_sgfsynr1_write(<=1.2)"] = refused / sgfsynr1;
        state.counters["G4_gfsr_w1c_heard_vs_unheard"] = (heard - restore) / w1c;
        state.counters["ns_idr0_read"] = idr0;
        state.counters["ns_v3_idr0_read"] = v3_idr0;
        state.counters["ns_gfsr_w1c"] = w1c;
        state.counters["ns_sgfsynr1_write"] = sgfsynr1;
        state.counters["ns_refused_idr0_write"] = refused;
    }
}
BENCHMARK(BM_GlobalRegisterAccess)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
