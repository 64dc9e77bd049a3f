// SMMUv2 model: V4 an SMMU_CR0 write that changes GFIE, so the configured register file's two
// watchers on the bit are walked (one is called) and the cell's condition step follows, against a
// plain register storage write of a changing value (target <= 1.5x); V4b the same with GFRE, which
// no watcher watches (reported).
// G1 a 4-byte bus read of SMMU_IDR0 through the register file's entry, sources unheard, against the
// same read through the SMMUv3 bank (target <= 1.5x, no allocation); G2 an SMMU_GFSR
// write-one-to-clear with its watchers against a plain SMMU_SGFSYNR1 write (<= 2x); G3 a refused
// SMMU_IDR0 write, unheard, against G2's baseline (<= 1.2x); G4 G2 with register_write_string
// subscribed, against G2 (reported). B1 and B2, DMA through the model, are in smmuv2_model_rows.cpp.
// K1 a 4-byte bus read of SMMU_CBn_SCTLR of bank 5 against G1's SMMU_IDR0 read (<= 1.3x); K2 an
// SMMU_CBn_TLBIVA write that queues a command against an SMMU_CBn_TTBCR2 write (<= 2x).
// K3 the register description of a 128-bank model to a counting visitor, per register, against the
// SMMUv3 description per register (<= 2x); K4 a debugger's read of SMMU_CB3_TTBR0 through the
// register view on a debug interface, with the real banks behind their pages, against one of
// SMMU_IDR0 (<= 1.2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "allocation_count.h"
#include "../devices/smmu/v2/tests/test_products.h"
#include "best_time.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "smmu/huve_register_interface.h"
#include "smmu_registers.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/debug_description.h"
#include "smmuv2/register_file.h"
#include "smmuv2/tlb.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/debug_description.h"
#include "smmuv3/register_access.h"
#include "smmuv3/register_tracer.h"

namespace {

// The owner's operations as the model core answers them: a line level kept, nothing else.
class file_t : public SMMU::register_file_t {
public:
    SMMU::recorded_streams_t recorded;
    bool line = false;
    SMMU::wait_and_signal_if* get_wait_and_signal() override { return nullptr; }
    SMMU::streams_if& get_streams() override { return recorded; }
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
        // The three take turns at each stack placement, each keeping its best: at some placements
        // the SMMU_CR0 write took 14% longer.
        std::array<double, 3> writes{1e30, 1e30, 1e30};
        for (int round = 0; round < 2; ++round)
            for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
                const auto t = bench::withStackShift(k * bench::kStackShiftStep, [&] {
                    // The value in the shifted frame: where this function's locals lie is outside the shift.
                    const uint32_t value = base;
                    return bench::bestNsTurns(
                        200000, 3,
                        // Each write flips GFIE: both watchers of the bit run, then the condition step.
                        [&](int i) {
                            file.SMMU_CR0.write(value | ((uint32_t(i) & 1u) << 2));
                            benchmark::DoNotOptimize(file.line);
                        },
                        [&](int i) {
                            smmuv3::preserved_and_thunk_storage_write_u32(plain, value | ((uint32_t(i) & 1u) << 2));
                            benchmark::DoNotOptimize(plain.get());
                        },
                        // GFRE has no watcher: the watchers are walked, none is called, the condition step runs.
                        [&](int i) {
                            file.SMMU_CR0.write(value | (uint32_t(i) & 1u) << 1);
                            benchmark::DoNotOptimize(file.line);
                        });
                });
                for (std::size_t j = 0; j < writes.size(); ++j) writes[j] = std::min(writes[j], t[j]);
            }
        const double cr0 = writes[0], storage = writes[1], quiet = writes[2];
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
        allocator.deferral_enabled = false;
        file.for_each_trace_source([&](auto& source) {
            source.defineFields();
            source.deferral_context = &allocator;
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
        // The two reads take turns in short runs, so that both meet the same load. Then the same
        // on two more pairs of rigs, each on memory of its own, all kept: one rig's read ran at
        // twice its time in some runs of the whole program and not others, by where its memory fell.
        double idr0 = 1e30, v3_idr0 = 1e30;
        std::vector<std::unique_ptr<access_rig_t>> more_rigs;
        std::vector<std::unique_ptr<v3_port_t>> more_ports;
        for (int k = 0; k < 3; ++k) {
            access_rig_t& rk = k ? *more_rigs.emplace_back(std::make_unique<access_rig_t>()) : r;
            v3_port_t& vk = k ? *more_ports.emplace_back(std::make_unique<v3_port_t>()) : v3;
            const auto reads = bench::bestNsTurns(
                20000, 100, [&](int) { benchmark::DoNotOptimize(rk.read(0x020)); },
                [&](int) { benchmark::DoNotOptimize(vk.read_idr0()); });
            idr0 = std::min(idr0, reads[0]);
            v3_idr0 = std::min(v3_idr0, reads[1]);
        }
        const long a0 = bench::gAllocations.load();
        for (int i = 0; i < 200000; ++i) benchmark::DoNotOptimize(r.read(0x020));
        const long allocations = bench::gAllocations.load() - a0;
        // Each write clears a bit that the previous restore set: the status watchers run. G2 is a
        // difference of two loops, so the four loops take turns: timed apart, a slow stretch under
        // one of them alone moved the difference by more than the write itself.
        const auto writes = bench::bestNsTurns(
            20000, 50,
            [&](int) {
                r.write(0x04C, 0x2, false);
                r.write(0x048, 0x2, false);
            },
            [&](int) { r.write(0x04C, 0x2, false); }, [&](int i) { r.write(0x054, uint32_t(i) & 0xFF, true); },
            [&](int i) { r.write(0x020, uint32_t(i), false); });
        const double gfsr = writes[0], restore = writes[1], sgfsynr1 = writes[2], refused = writes[3];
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

// The register file with its context banks and TLB behind the bank pages; bank 5 a non-secure
// stage-1 bank.
struct bank_rig_t {
    product_t product;
    file_t file;
    // Go before the register file: the banks take their watchers off its cells.
    SMMU::context_banks_t banks;
    SMMU::tlb_t tlb;
    SMMU::smmu_allocator_t allocator;
    mfw::ComponentTrace trace;
    uint8_t data[8] = {};
    pv::TransactionRecord rec;
    pv::TransactionAttributes ns;
    bank_rig_t() {
        allocator.deferral_enabled = false;
        auto add = [&](auto& source) {
            source.defineFields();
            source.deferral_context = &allocator;
            trace.addTraceSource(&source);
        };
        file.for_each_trace_source(add);
        banks.for_each_trace_source(add);
        tlb.for_each_trace_source(add);
        file.set_context_banks(&banks);
        file.set_bank_registers(&banks, &tlb);
        file.configure(&product, 1, nullptr);
        file.reset();
        tlb.set_context_bank_split(file.SMMU_sCR1.value() & 0xFF, file.numcb());
        banks.bank(5).cbar.set_silently(0x00010005);
        pv::setTransactionAccessSize(rec, 4);
        rec.data = data;
        ns.setBit(pv::TransactionAttributes::NON_SECURE, true);
    }
    uint64_t bank_address(unsigned n, uint32_t offset) const {
        return file.smmu_base() + (uint64_t(file.num_pages()) + n) * file.page_size() + offset;
    }
    uint32_t read(uint64_t address) {
        pv::ReadTransaction tx(address, &rec, &ns);
        pv::Tx_Result r;
        file.bus_read(r, tx);
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
    void write(uint64_t address, uint32_t v) {
        std::memcpy(data, &v, 4);
        pv::WriteTransaction tx(address, &rec, &ns);
        pv::Tx_Result r;
        file.bus_write(r, tx);
    }
};

void BM_ContextBankRegisterAccess(benchmark::State& state) {
    bank_rig_t r;
    const uint64_t idr0 = r.file.smmu_base() + 0x020, sctlr = r.bank_address(5, 0x000);
    const uint64_t ttbcr2 = r.bank_address(5, 0x010), tlbiva = r.bank_address(5, 0x600);
    SMMU::tlb_invalidation_command_queue_t& queue = r.tlb.queues().queue(SMMU::kFirstBankQueue + 5);
    for (auto _ : state) {
        // The two reads take turns in short runs, so that both meet the same load, at each stack
        // placement, each keeping its best: at one placement in 256 either read took three times
        // its own.
        std::array<double, 2> reads{1e30, 1e30};
        for (int round = 0; round < 4; ++round)
            for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
                const auto t = bench::withStackShift(k * bench::kStackShiftStep, [&] {
                    // The addresses in the shifted frame: where this function's locals lie is outside the shift.
                    const uint64_t at_idr0 = idr0, at_sctlr = sctlr;
                    return bench::bestNsTurns(
                        20000, 25, [&](int) { benchmark::DoNotOptimize(r.read(at_idr0)); },
                        [&](int) { benchmark::DoNotOptimize(r.read(at_sctlr)); });
                });
                reads = {std::min(reads[0], t[0]), std::min(reads[1], t[1])};
            }
        const double global = reads[0], bank = reads[1];
        const double plain = bench::bestNs(200000, [&](int i) { r.write(ttbcr2, uint32_t(i) & 0x7); });
        // The queue is emptied now and then so that it stays in the cache, as a synced one would.
        const double queued = bench::bestNs(200000, [&](int i) {
            r.write(tlbiva, uint32_t(i) << 12);
            if ((i & 1023) == 1023)
                queue.clear();
        });
        queue.clear();
        state.counters["K1_cb_sctlr_read_vs_idr0_read"] = bank / global;
        state.counters["K2_cb_tlbiva_write_vs_ttbcr2_write"] = queued / plain;
        state.counters["ns_cb_sctlr_read"] = bank;
        state.counters["ns_idr0_read_beside_banks"] = global;
        state.counters["ns_cb_tlbiva_write"] = queued;
        state.counters["ns_cb_ttbcr2_write"] = plain;
    }
}
BENCHMARK(BM_ContextBankRegisterAccess)->Iterations(1)->Unit(benchmark::kMillisecond);

// A product of 128 banks (256 pages) that answers the rest as product_t.
class wide_product_t : public product_t {
public:
    void id_register_values(uint32_t& idr0, uint32_t& idr1, uint32_t& idr2, uint32_t& idr7) override {
        product_t::id_register_values(idr0, idr1, idr2, idr7);
        idr1 = 0x70101380;
    }
};

// Counts what a description hands over.
struct counting_visitor_t : SMMU::debug_register_visitor_if {
    long registers = 0, fields = 0;
    void set_print_id(const print_id_if*) override {}
    void begin_group(const std::string&, const std::string&) override {}
    void end_group() override {}
    void begin_register(const std::string&, const ::TraceEnumDescription&, uint32_t, uint32_t, uint32_t) override {
        ++registers;
    }
    void end_register() override {}
    std::string name_register_view(const std::string& view) override { return view; }
    void reopen_register() override {}
    void add_field(const std::string&, const ::TraceEnumDescription&, uint32_t, uint32_t) override { ++fields; }
};

smmuv3::smmuv3_arch_features_if v3_features() {
    smmuv3::smmuv3_arch_features_if f;
    f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24) | (1u << 15);
    f.SMMU_IDR1 = (8u << 0) | (8u << 6) | (8u << 16) | (8u << 21);
    f.SMMU_IDR5 = 5 | (1u << 4);
    f.SMMU_S_IDR0 = 1u << 24;
    f.SMMU_S_IDR1 = 1u << 31;
    return f;
}

void BM_DebugDescriptionsAndView(benchmark::State& state) {
    wide_product_t product;
    file_t file;
    // Go before the register file: the banks take their watchers off its cells.
    SMMU::context_banks_t banks;
    SMMU::tlb_t tlb;
    file.set_context_banks(&banks);
    file.set_bank_registers(&banks, &tlb);
    file.configure(&product, 1, nullptr);
    file.reset();
    tlb.set_context_bank_split(file.SMMU_sCR1.value() & 0xFF, file.numcb());
    SMMU::recorded_streams_t streams;
    std::unique_ptr<smmuv3::smmuv3_arch_model_t> v3 = smmuv3::create_smmuv3_arch_model();
    v3->set_streams(&streams);
    v3->configure_from_features(v3_features());

    mfw::HUVEBase huve;
    SMMU::HUVERegisterInterface view(huve);
    SMMU::register_file_debug_access_t access(file);
    view.set_target(&access);
    file.describe_registers(view);
    std::vector<vrtapi::HUVERegInfo_t> all(20000);
    uint32_t n = 0;
    huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, uint32_t(all.size()), &n, all.data());
    auto number = [&](const char* name) -> uint32_t {
        for (uint32_t i = 0; i < n; ++i)
            if (std::strcmp(all[i].name, name) == 0) return all[i].regNumber;
        return 0;
    };
    vrtapi::HUVEReg_t ttbr0, idr0;
    ttbr0.regNumber = number("SMMU_CB3_TTBR0.v8l");
    idr0.regNumber = number("SMMU_IDR0");
    uint32_t got = 0;
    const bool reads_ok = huve.HUVERegRead(1, &ttbr0, &got, 1) == vrtapi::HUVE_STATUS_OK &&
                          huve.HUVERegRead(1, &idr0, &got, 1) == vrtapi::HUVE_STATUS_OK;
    for (auto _ : state) {
        counting_visitor_t v2_count, v3_count;
        file.describe_registers(v2_count);
        smmuv3::describe_registers(v3->features(), v3_count);
        const double v2_walk = bench::bestNs(20, [&] {
            counting_visitor_t c;
            file.describe_registers(c);
            benchmark::DoNotOptimize(c.registers);
        });
        const double v3_walk = bench::bestNs(200, [&] {
            counting_visitor_t c;
            smmuv3::describe_registers(v3->features(), c);
            benchmark::DoNotOptimize(c.registers);
        });
        const double v2_per = v2_walk / double(v2_count.registers);
        const double v3_per = v3_walk / double(v3_count.registers);
        // The two reads take turns, so that a slow stretch of the core falls on both sides alike.
        const auto reads = bench::bestNsTurns(
            20000, 50, [&] { benchmark::DoNotOptimize(huve.HUVERegRead(1, &ttbr0, &got, 1)); },
            [&] { benchmark::DoNotOptimize(huve.HUVERegRead(1, &idr0, &got, 1)); });
        const double ns_ttbr0 = reads[0];
        const double ns_idr0 = reads[1];
        state.counters["K3_v2_description_per_register_vs_v3(<=2)"] = v2_per / v3_per;
        state.counters["K4_cb3_ttbr0_view_read_vs_idr0_view_read(<=1.2)"] = ns_ttbr0 / ns_idr0;
        state.counters["ns_v2_description_per_register"] = v2_per;
        state.counters["ns_v3_description_per_register"] = v3_per;
        state.counters["v2_registers"] = double(v2_count.registers);
        state.counters["v2_fields"] = double(v2_count.fields);
        state.counters["v3_registers"] = double(v3_count.registers);
        state.counters["ns_cb3_ttbr0_view_read"] = ns_ttbr0;
        state.counters["ns_idr0_view_read"] = ns_idr0;
        state.counters["view_reads_ok"] = reads_ok ? 1 : 0;
    }
}
BENCHMARK(BM_DebugDescriptionsAndView)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
