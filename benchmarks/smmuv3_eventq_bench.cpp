// SMMUv3 event queue and interrupts, side by side in one run: Q3 posting and writing 10,000
// events (pending list, slot, write, retirement, PROD) against 10,000 32-byte RAM writes
// through the same master to the slots the events take next, in their order, each under the
// attribute set its slot's event write carries (target <= 3x);
// Q5 one event-queue MSI (raise, pass, proxy, write) against one 4-byte write through the same
// master (target <= 2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>

#include "best_time.h"
#include "smmuv3/access_tags.h"
#include "smmuv3_queue_rig.h"

using namespace smmuv3;

namespace {

constexpr uint64_t kQueue = 0x40000, kMsi = 0x8000;
// The queue's 2^14 slots (LOG2SIZE 14): 512 KiB that the events walk round.
constexpr uint32_t kSlotMask = (1u << 14) - 1;
constexpr uint64_t kQueueBytes = uint64_t(kSlotMask + 1) * 32;

struct Rig : smmuv3_interrupt_generator_if, smmuv3_bench::QueueRig {
    // The interface comes first, so it outlives the queues the rig tears down.
    Rig() : QueueRig((1u << 1) | (1u << 0) | (2u << 2) | (1u << 24) | (1u << 13), (8u << 21) | (14u << 16) | 8u) {
        q->set_interrupt_generator(this);
        v3_register_file_t& r = registers();
        r.bank().storage(v3::kSMMU_EVENTQ_BASE).write(kQueue | 14);
        q->eventq_enable(true, true);
        r.bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG0).write(kMsi);
        r.bank().storage(v3::kSMMU_EVENTQ_IRQ_CFG1).write(0x1234);
        r.bank().storage(v3::kSMMU_IRQ_CTRL).write(4);
    }
    bool pulse_interrupt(uint32_t, bool msi, uint64_t address, const pv::TransactionAttributes& a,
                         uint32_t data) override {
        if (!msi)
            return true;
        uint8_t b[4];
        std::memcpy(b, &data, 4);
        g->setTransactionAttributes(a);
        return g->write(address, 2, b, false, nullptr);
    }
    void pulse_sev_out(uint8_t) override {}
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        Rig r;
        // The two sides take turns, each timed after one untimed run of its own, so that a change
        // of the core's speed falls on both and each is timed on caches its own loop left.
        uint8_t data[32] = {};
        const std::array<double, 2> q3 = bench::bestNsWarmTurns(
            1, 10, [&] { r.events(10000); },
            [&] {
                // The ring's own footprint: the writes meet the caches the events' writes meet.
                // Each write carries the set its slot's event write carries, the queue's own with
                // the slot's tag placed in it, so that each meets the route that slot's write meets.
                pv::TransactionAttributes a = r.model->control().queue_attributes(control_registers_t::eventq_ns);
                const uint32_t first = r.q->eventq_read_prod(true) & kSlotMask;
                for (uint32_t i = 0; i < 10000; ++i) {
                    const uint64_t offset = 32 * ((first + i) & kSlotMask);
                    const queue_access_tag_t tag = make_event_queue_tag(true, kQueueBytes, offset, false);
                    r.model->place_access_identity(a, tag.value, tag.word);
                    r.g->setTransactionAttributes(a);
                    r.g->write(kQueue + offset, 5, data, false, nullptr);
                }
            });
        const double events = q3[0], writes = q3[1];
        state.counters["Q3_10000_events_vs_32_byte_writes(<=3)"] = events / writes;
        state.counters["Q3_ns_event(report)"] = events / 10000;
        state.counters["Q3_ns_32_byte_write(report)"] = writes / 10000;
        msi_generator_collection_t::msi_generator_t& gen = r.q->interrupts().generator(ns_eventq);
        // The two take turns at each stack placement, each keeping its best: the 4-byte write took
        // 4.0 ns in most processes and 4.2-4.3 ns in others, by where the stack fell.
        std::array<double, 2> q5{1e30, 1e30};
        for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
            const std::array<double, 2> t = bench::withStackShift(k * bench::kStackShiftStep, [&] {
                // The buffer in the shifted frame: this function's locals lie outside the shift.
                uint8_t word_data[4] = {};
                return bench::bestNsTurns(
                    2000, 7,
                    [&] {
                        gen.raise();
                        r.q->run_pending_work();
                    },
                    [&] { r.g->write(kMsi, 2, word_data, false, nullptr); });
            });
            for (std::size_t j = 0; j < q5.size(); ++j) q5[j] = std::min(q5[j], t[j]);
        }
        const double msi = q5[0], word = q5[1];
        state.counters["Q5_eventq_msi_vs_4_byte_write(<=2)"] = msi / word;
        state.counters["Q5_ns_msi(report)"] = msi;
        state.counters["Q5_ns_4_byte_write(report)"] = word;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
