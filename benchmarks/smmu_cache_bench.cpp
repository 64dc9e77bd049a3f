// The cache pattern, the TLB and the invalidation hazards, each against its baseline in one run:
//   T1 a TLB-hit lookup among 1 K entries against std::multimap::lower_bound on the same keys;
//      goal <= 2x;
//   T2 a steady TLB fill (pool warm) against T1: one allocation (the map node) per fill;
//   T3 a fill into an unbounded configuration cache of 10 001 entries (the fill thins the map)
//      against a fill at 1 000 entries (reported);
//   T4 cc_t::invalidate_range over 1 K entries against 1 K make_zombie calls; goal <= 1.5x;
//   H1 hazard_sets_add_to_all over 64 walk sets against 64 hazard_set_add; goal <= 1.2x.
// The timed parts are timed alone: refilling between rounds is not measured.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "smmuv3/config_caches.h"
#include "smmuv3/tlb.h"

#include "allocation_count.h"

using namespace smmuv3;

namespace {

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t) { return std::chrono::duration<double, std::nano>(clock_type::now() - t).count(); }

struct cache_rig_t {
    hazard_container hazards;
    ste_cc_t cache;
    hazard_set none;
    uint64_t next_key = 0;
    cache_rig_t() {
        configure_cache(cache, "STE", "ste_cc", 20000, &hazards);
        cache.clear_cache_alive();  // no events, as in the model's teardown
    }
    ste_cc_t::entry_t* fill_one() {
        ste_cc_t::entry_t* e = cache.acquire();
        e->set_key((1ull << 63) | ((next_key++ & 0xFFFFFFFF) << 24) | (1u << 20));
        SMMU::conditions_t c;
        cache.fill(false, e, 1, c, none, 0);
        return e;
    }
    void fill_to(uint64_t n) {
        while (cache.map(0).count < n)
            fill_one();
    }
};

struct sync_t : thing_being_inv_hazarded_if {
    std::ostream& print(std::ostream& os) const override { return os; }
    void on_hazards_dropped(bool) override {}
};

void BM_FillAt10001VsAt1000(benchmark::State& state) {
    cache_rig_t big, small;
    double big_ns = 0, small_ns = 0;
    long rounds = 0;
    for (auto _ : state) {
        big.fill_to(10000);
        auto t = clock_type::now();
        big.fill_one();
        big_ns += since(t);
        small.fill_to(999);
        t = clock_type::now();
        ste_cc_t::entry_t* e = small.fill_one();
        small_ns += since(t);
        small.cache.make_zombie(*e);
        ++rounds;
    }
    state.counters["fill_at_10001_vs_1000(report)"] = big_ns / small_ns;
    state.counters["ns_fill_at_10001"] = big_ns / double(rounds);
}
BENCHMARK(BM_FillAt10001VsAt1000)->Iterations(300);

void BM_InvalidateRangeVsMakeZombie(benchmark::State& state) {
    cache_rig_t r;
    double range_ns = 0, zombie_ns = 0;
    std::vector<ste_cc_t::entry_t*> entries;
    sync_t sync;
    for (auto _ : state) {
        r.fill_to(1024);
        auto t = clock_type::now();
        smmuv3::invalidate_cache_range(r.cache, &sync, 0, ~uint64_t(0));
        range_ns += since(t);
        entries.clear();
        for (int i = 0; i < 1024; ++i)
            entries.push_back(r.fill_one());
        t = clock_type::now();
        for (ste_cc_t::entry_t* e : entries)
            r.cache.make_zombie(*e);
        zombie_ns += since(t);
    }
    state.counters["invalidate_range_vs_make_zombie(<=1.5)"] = range_ns / zombie_ns;
}
BENCHMARK(BM_InvalidateRangeVsMakeZombie)->Iterations(200);

void BM_AddToAllWalkSetsVsSetAdd(benchmark::State& state) {
    hazard_container c;
    std::vector<std::unique_ptr<hazard_set>> sets;
    for (int i = 0; i < 64; ++i) {
        sets.emplace_back(new hazard_set);
        hazard_set_attach(*sets.back(), c, true);
    }
    sync_t sync;
    double all_ns = 0, each_ns = 0;
    for (auto _ : state) {
        auto t = clock_type::now();
        benchmark::DoNotOptimize(hazard_sets_add_to_all(c, &sync));
        all_ns += since(t);
        for (auto& s : sets)
            hazard_set_release_all(*s);
        t = clock_type::now();
        for (auto& s : sets)
            hazard_set_add(*s, &sync);
        each_ns += since(t);
        for (auto& s : sets)
            hazard_set_release_all(*s);
    }
    state.counters["add_to_all_vs_set_add(<=1.2)"] = all_ns / each_ns;
}
BENCHMARK(BM_AddToAllWalkSetsVsSetAdd)->Iterations(20000);

struct tlb_rig_t {
    hazard_container hazards;
    SMMU::v3_tlb_t tlb;
    hazard_set none;
    std::multimap<SMMU::tlb_entry_key_t, int> baseline;
    const SMMU::page_table_id_t tag = SMMU::ptid::make(SMMU::ptid::ns_asid, 0x42, 7);
    tlb_rig_t() {
        tlb.set_names("TLB");
        tlb.set_hazard_container(&hazards);
        tlb.set_tracing(false);
        for (uint64_t i = 0; i < 1024; ++i)
            fill(i << 12);
    }
    SMMU::v3_tlb_entry_t* fill(uint64_t va) {
        SMMU::v3_tlb_entry_t* e = tlb.acquire();
        e->result.identifier = tag;
        e->result.usable_lo = va;
        e->result.usable_hi = va + 0xFFF;
        e->result.output_lo = 0x80000000 + va;
        e->result.output_hi = 0x80000FFF + va;
        e->result.permissions.denied = 0;
        SMMU::conditions_t c;
        tlb.fill(false, e, 1, c, none, 0);
        tlb.check_overlaps();
        baseline.emplace(SMMU::tlb_entry_key_t{va + 0xFFF, tag}, 0);
        return e;
    }
};

void BM_TlbHitLookup(benchmark::State& state) {
    tlb_rig_t r;
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.tlb.lookup(false, false, r.tag, ((i++ * 613) & 1023) << 12 | 0x10, false, false));
    }
}
BENCHMARK(BM_TlbHitLookup);

void BM_MultimapLowerBound(benchmark::State& state) {
    tlb_rig_t r;
    uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.baseline.lower_bound({((i++ * 613) & 1023) << 12 | 0x10, r.tag}));
    }
}
BENCHMARK(BM_MultimapLowerBound);

// Each round invalidates one page and fills it again from the warm pool.
void BM_TlbSteadyFill(benchmark::State& state) {
    tlb_rig_t r;
    uint64_t i = 0;
    long allocations = 0;
    SMMU::conditions_t c;  // the transaction's set, reused as the model reuses its storage
    for (auto _ : state) {
        const uint64_t va = ((i++ * 613) & 1023) << 12;
        state.PauseTiming();
        r.tlb.invalidate_range({va, r.tag}, {va + 0xFFF, r.tag}, nullptr);
        state.ResumeTiming();
        const long before = bench::gAllocations.load();
        SMMU::v3_tlb_entry_t* e = r.tlb.acquire();
        e->result.identifier = r.tag;
        e->result.usable_lo = va;
        e->result.usable_hi = va + 0xFFF;
        e->result.output_lo = 0x80000000 + va;
        e->result.output_hi = 0x80000FFF + va;
        r.tlb.fill(false, e, 1, c, r.none, 0);
        r.tlb.check_overlaps();
        allocations += bench::gAllocations.load() - before;
        c.clear();
    }
    state.counters["allocs_per_fill"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_TlbSteadyFill);

} // namespace

BENCHMARK_MAIN();
