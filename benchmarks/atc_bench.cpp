// The PCIe address translation cache, each case against its baseline in one run:
//   A1 a translated DMA read whose outcome the bus has cached, against the same read with ATS
//      disabled (pass-through); goal <= 1.2x;
//   A2 a translation that misses and fills from the agent, against one that hits (reported);
//   A3 an insert into an unlimited TLB holding 10 000 entries (the insert thins the whole index),
//      against an insert into 1 024 slots (reported);
//   A4 an ATC Invalidate of one page among 10 000 entries, against one on an empty TLB (reported).
// The timed parts are timed alone: refilling between rounds is not measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "atc_rig.h"
#include "best_time.h"

namespace {

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t) { return std::chrono::duration<double, std::nano>(clock_type::now() - t).count(); }

// A remap request as a mapper hands it over, for timing the cache alone.
struct bench_request_t : pv::RemapRequest {
    pv::TransactionAttributes out;
    explicit bench_request_t(uint64_t a, uint64_t stream = 0x0100) {
        address = a;
        isRead = true;
        outgoingPage = a & ~uint64_t(0xFFF);
        out.extraWord = stream;
        attributes = &out;
    }
    void setResult(pv::Tx_Result) override {}

protected:
    pv::TransactionBase* getTransaction() override { return nullptr; }
};

void BM_A1_TranslatedCachedReadVsPassThrough(benchmark::State& state) {
    // On the heap, so that the environment's size moves only the stack, which the turns place.
    auto rigs = std::make_unique<std::array<atc_rig_t, 2>>();
    atc_rig_t& translated = (*rigs)[0];
    atc_rig_t& plain = (*rigs)[1];
    translated.agent.pages[0x1000] = agent_page_t{0x9000, 6};
    translated.enable_ats();
    uint32_t v;
    translated.read(0x1000, v);
    plain.read(0x9000, v);
    double t_ns = 1e30, p_ns = 1e30;
    for (auto _ : state) {
        // The two reads run the same cached route, yet one of them can be a fifth slower for a
        // whole process with where its stack landed: each takes its turns at every placement and
        // keeps its best.
        for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
            const auto t = bench::withStackShift(k * bench::kStackShiftStep, [&] {
                uint32_t w; // each read's result, in the shifted frame
                const auto best = bench::bestNsTurns(
                    4096, 16, [&](int i) { translated.read(0x1000 + 4 * (i & 7), w); },
                    [&](int i) { plain.read(0x9000 + 4 * (i & 7), w); });
                benchmark::DoNotOptimize(w);
                return best;
            });
            t_ns = std::min(t_ns, t[0]);
            p_ns = std::min(p_ns, t[1]);
        }
    }
    state.counters["translated_vs_pass_through(<=1.2)"] = t_ns / p_ns;
    state.counters["ns_translated"] = t_ns;
    state.counters["ns_pass_through"] = p_ns;
}
BENCHMARK(BM_A1_TranslatedCachedReadVsPassThrough)->Iterations(1);

void BM_A2_MissWithFillVsHit(benchmark::State& state) {
    atc_rig_t miss, hit;
    for (atc_rig_t* r : {&miss, &hit}) {
        r->agent.pages[0x1000] = agent_page_t{0x9000, 6};
        r->enable_ats();
    }
    miss.atc->set_keep_no_entries(true);
    {
        bench_request_t warm(0x1000);
        hit.atc->remap(warm);
    }
    double m_ns = 0, h_ns = 0;
    for (auto _ : state) {
        bench_request_t a(0x1000), b(0x1000);
        auto t = clock_type::now();
        benchmark::DoNotOptimize(miss.atc->remap(a));
        m_ns += since(t);
        t = clock_type::now();
        benchmark::DoNotOptimize(hit.atc->remap(b));
        h_ns += since(t);
        miss.agent.asked.clear();
    }
    state.counters["miss_with_fill_vs_hit(report)"] = m_ns / h_ns;
    state.counters["ns_hit"] = h_ns / double(state.iterations());
}
BENCHMARK(BM_A2_MissWithFillVsHit)->Iterations(5000);

struct tlb_rig_t {
    smmuv3::hazard_container hazards;
    atc_tlb_t tlb{&hazards, nullptr};
    uint64_t next = 0;
    tlb_rig_t() { tlb.set_pool_size(atc_tlb_t::kCacheSparePoolLimit); }  // as the cache keeps it
    atc_entry_t* add() {
        atc_entry_t* e = tlb.take_entry();
        e->substreamid = 1;
        e->input_address_begin = next << 12;
        e->input_address_end_incl = (next << 12) | 0xFFF;
        e->output_address_begin = e->input_address_begin;
        e->output_address_end_incl = e->input_address_end_incl;
        e->known = e->allowed = 0x36;
        ++next;
        tlb.insert(e);
        return e;
    }
    void fill_to(uint64_t n) {
        while (tlb.map(0).count < n)
            add();
    }
};

void BM_A3_InsertUnlimitedAt10001VsSlots1024(benchmark::State& state) {
    tlb_rig_t unlimited, slots;
    slots.tlb.set_atc_size(1024);
    slots.fill_to(1024);
    double u_ns = 0, s_ns = 0;
    for (auto _ : state) {
        unlimited.fill_to(10000);
        auto t = clock_type::now();
        unlimited.add();
        u_ns += since(t);
        t = clock_type::now();
        slots.add();
        s_ns += since(t);
    }
    state.counters["insert_unlimited_10001_vs_slots_1024(report)"] = u_ns / s_ns;
    state.counters["ns_insert_unlimited_10001"] = u_ns / double(state.iterations());
}
BENCHMARK(BM_A3_InsertUnlimitedAt10001VsSlots1024)->Iterations(300);

void BM_A4_InvalidateOnePageAmong10000VsEmpty(benchmark::State& state) {
    atc_rig_t full, empty;
    for (uint64_t p = 0; p < 10000; ++p)
        full.agent.pages[p << 12] = agent_page_t{p << 12, 6};
    for (atc_rig_t* r : {&full, &empty})
        r->enable_ats();
    uint32_t v;
    // Filled through the bus, so that no entry stays held by an unfinished decision.
    for (uint64_t p = 0; p < 10000; ++p)
        full.read(p << 12, v);
    double f_ns = 0, e_ns = 0;
    for (auto _ : state) {
        pv::ATCInvalidate a, b;
        a.address = b.address = 5000ull << 12;
        auto t = clock_type::now();
        full.atc->atc_invalidate(a);
        f_ns += since(t);
        t = clock_type::now();
        empty.atc->atc_invalidate(b);
        e_ns += since(t);
        full.read(5000ull << 12, v);
        full.agent.asked.clear();
    }
    state.counters["invalidate_among_10000_vs_empty(report)"] = f_ns / e_ns;
}
BENCHMARK(BM_A4_InvalidateOnePageAmong10000VsEmpty)->Iterations(2000);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
BENCHMARK_MAIN();
