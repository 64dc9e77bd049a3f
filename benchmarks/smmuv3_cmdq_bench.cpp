// SMMUv3 command queue, side by side in one run: Q1 1,000 CMD_TLBI_NH_ASID and a CMD_SYNC
// through the queue (fetch, check, issue, CONS, completion) against 1,000 CMD_PREFETCH_CONFIG,
// which are ignored (target <= 3x); Q2 one CMD_TLBI_NH_ASID on a TLB of 65,536 entries against
// one of 16 entries (target <= 2x: a bounded stretch of the index, no scan); S1 a DVM TLB
// invalidate by VA against the same CMD_TLBI_NH_VA from the queue (target ~1x: no slower).
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "best_time.h"
#include "smmu/page_table_identifier.h"
#include "smmuv3/command_queues.h"
#include "smmuv3/dvm_receiver.h"

using namespace smmuv3;

namespace {

// The queue's memory is a vector: the measurement is the queue and the model, not the bus.
struct queues_t : command_queues_t {
    using command_queues_t::command_queues_t;
    std::vector<uint8_t> memory = std::vector<uint8_t>(4096 * 16);
    bool read_command_memory(bool, uint64_t mask, uint64_t offset, uint8_t* data, uint32_t length,
                             poison_record_t&) override {
        for (uint32_t i = 0; i < length; ++i)
            data[i] = memory[(offset + i) & mask];
        return true;
    }
    void put(uint32_t slot, uint64_t w0) {
        std::memcpy(&memory[(slot & 4095) * 16], &w0, 8);
        std::memset(&memory[(slot & 4095) * 16 + 8], 0, 8);
    }
};

struct Rig {
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    std::unique_ptr<queues_t> q;
    std::vector<SMMU::conditions_t*> holders;
    hazard_set none;
    uint32_t prod = 0;

    explicit Rig(uint32_t tlb_size = 64) {
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 13) | (1u << 24) | (1u << 12) |
                      (1u << 5);  // BTM
        f.SMMU_IDR1 = (6u << 0) | (8u << 6) | (8u << 16) | (12u << 21);
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_S_IDR0 = 1u << 24;
        f.SMMU_S_IDR1 = 1u << 31;
        f.SMMU_AIDR = 0;
        f.size_of_tlb = tlb_size;
        f.cmdq_max_number_of_commands_to_buffer = 256;
        f.imp_def_reset_unknown_fields_to_zero = true;
        model->configure_from_features(f);
        model->reset();
        q.reset(new queues_t(*model));
        q->attach();
        q->configure();
        q->reset();
        q->cmdq_set_size(true, 12);
        q->cmdq_control(true, false, false, true);
    }
    ~Rig() {
        q.reset();
        for (SMMU::conditions_t* h : holders)
            delete h;
    }
    // n commands of one opcode and a CMD_SYNC, run to the end.
    void batch(uint64_t w0, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            q->put(prod + i, w0);
        q->put(prod + n, 0x46);
        prod = (prod + n + 1) & 0x1FFF;
        q->cmdq_write_prod(true, prod);
        q->run_pending_work();
    }
    void add(SMMU::page_table_id_t tag, uint64_t lo) {
        SMMU::v3_tlb_entry_t* e = model->tlb().acquire();
        e->result.identifier = tag;
        e->result.usable_lo = e->result.output_lo = lo;
        e->result.usable_hi = e->result.output_hi = lo + 0xFFF;
        e->result.granule = 12;
        e->result.level = 3;
        holders.push_back(new SMMU::conditions_t);
        model->tlb().fill(false, e, 1, *holders.back(), none, 0);
    }
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        Rig a;
        const double tlbi = bench::bestNs(20, [&] { a.batch(0x11 | (5ull << 48), 1000); });
        const double prefetch = bench::bestNs(20, [&] { a.batch(0x01, 1000); });
        state.counters["Q1_1000_tlbi_nh_asid_sync_vs_prefetch(<=3)"] = tlbi / prefetch;

        // Both rigs are built first and then take short turns, so that a change of the core's
        // speed falls on both sides; each turn starts with one untimed call, so the big rig is
        // timed on caches its own calls left, not the small rig's.
        auto rig = [](uint32_t entries) {
            std::unique_ptr<Rig> r(new Rig(entries + 16));
            for (uint32_t i = 0; i < entries; ++i)
                r->add(SMMU::ptid::make(SMMU::ptid::ns_asid, uint16_t(i % 4096), uint16_t(i / 4096)), 0x1000);
            return r;
        };
        const std::unique_ptr<Rig> small_rig = rig(16), large_rig = rig(65536);
        fetched_command_t c;
        c.command.words[0] = 0x11 | (4095ull << 48) | (7ull << 32);  // one ASID of one VMID
        c.id = uint64_t(1) << 63;
        auto nh_asid = [&c](Rig& r) {
            return [&r, &c] { r.q->execute_command(true, r.q->queue(true).get_cmd_sync_completion(), c); };
        };
        const std::array<double, 2> q2 = bench::bestNsWarmTurns(200, 50, nh_asid(*small_rig), nh_asid(*large_rig));
        const double small = q2[0], large = q2[1];
        state.counters["Q2_tlbi_on_65536_vs_16_entries(<=2)"] = large / small;
        state.counters["Q2_ns_16_entries(report)"] = small;
        state.counters["Q2_ns_65536_entries(report)"] = large;

        // S1: 1,000 of each on a TLB of 16 entries, none of them hit.
        Rig d(32);
        for (uint32_t i = 0; i < 16; ++i)
            d.add(SMMU::ptid::make(SMMU::ptid::ns_asid, uint16_t(i), 0), 0x1000);
        d.model->registers().bank().storage(v3::kSMMU_CR2).set_silently(0);  // PTM off
        dvm_receiver_t receiver(*d.model, *d.q);
        DVM::TLBInvalidate m;
        m.exceptionLevel = 2;  // el1_os
        m.security = 3;        // NS
        m.vmidValid = m.asidValid = m.addressPresent = true;
        m.asid = 99;
        m.address = 0x40000000;
        const double by_dvm = bench::bestNs(20, [&] {
            for (int i = 0; i < 1000; ++i)
                receiver.receive_dvm_message(m);
        });
        const double by_queue = bench::bestNs(20, [&] { d.batch(0x12 | (99ull << 48), 1000); });
        state.counters["S1_dvm_tlbi_va_vs_cmdq_nh_va(<=1.1)"] = by_dvm / by_queue;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
