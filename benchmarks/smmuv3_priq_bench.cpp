// SMMUv3 PRI queue, side by side in one run: S3 10,000 page requests written to the PRI queue
// (pending list, classification, entry, write, PROD) against 10,000 event records posted and
// written to the event queue through the same model and master (target about 1x, so no slower).
#include <benchmark/benchmark.h>

#include <memory>

#include "best_time.h"
#include "smmuv3_queue_rig.h"

using namespace smmuv3;

namespace {

constexpr uint64_t kEventq = 0x40000, kPriq = 0x80000;

struct Rig : smmuv3_bench::QueueRig {
    Rig()
        : QueueRig((1u << 1) | (1u << 0) | (2u << 2) | (1u << 24) | (1u << 13) | (1u << 10) | (1u << 16),
                   (8u << 21) | (14u << 16) | (14u << 11) | (4u << 6) | 6u) {
        v3_register_file_t& r = registers();
        r.bank().storage(v3::kSMMU_EVENTQ_BASE).write(kEventq | 14);
        q->eventq_enable(true, true);
        r.bank().storage(v3::kSMMU_PRIQ_BASE).write(kPriq | 14);
        r.bank().storage(v3::kSMMU_CR0).write(1 | 2 | 4);
        r.bank().storage(v3::kSMMU_CR0ACK).write(1);
        q->run_pending_work();
    }
    void page_requests(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            q->pri_request_arrived(true, 3, 0xFFFFFFFFu, pv::PRIRequest(0x40205000, i & 0x1FF, false, true, false));
            q->run_pending_work();
        }
        model->registers().bank().storage(v3::kSMMU_PRIQ_CONS).write(q->pri_queue().prod_image() & 0xFFFFF);
    }
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        Rig r;
        // The two sides take turns, so that both meet the same load.
        const auto best = bench::bestNsTurns(1, 9, [&] { r.events(10000); }, [&] { r.page_requests(10000); });
        const double events = best[0], requests = best[1];
        state.counters["S3_priq_requests_vs_event_records(<=1.1)"] = requests / events;
        state.counters["S3_ns_per_request(report)"] = requests / 10000;
        // Both sides must have written every record, or the ratio compares losses.
        state.counters["S3_event_prod(report)"] = r.q->eventq_read_prod(true) & 0xFFFFF;
        state.counters["S3_priq_prod(report)"] = r.q->pri_queue().prod();
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
