// The SMMUv2 TLB, each against its baseline in one run:
//   V1 a TLB hit among 1 K entries against std::multimap::lower_bound on the same keys;
//      goal <= 2x;
//   V2 one tlbiasid (queued, synced and committed at once) on a TLB of 65,536 entries against the
//      same on a TLB of 16 entries, the ASID holding 16 entries in both; goal <= 2x;
//   V3 a steady insert from the warm pool: allocations per insert (the map node), reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include "smmuv2/tlb.h"

#include "allocation_count.h"

namespace {

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t) { return std::chrono::duration<double, std::nano>(clock_type::now() - t).count(); }

namespace id = SMMU::ptid;

struct tlb_rig_t {
    std::unique_ptr<SMMU::tlb_t> tlb = std::make_unique<SMMU::tlb_t>();
    explicit tlb_rig_t(uint32_t slots) { tlb->set_pool_slots(slots); }
    SMMU::tlb_entry_t* insert(SMMU::page_table_id_t tag, uint64_t va) {
        SMMU::tlb_entry_t* e = tlb->take_entry();
        e->result.identifier = tag;
        e->result.usable_lo = va;
        e->result.usable_hi = va + 0xFFF;
        e->result.output_lo = 0x80000000 + va;
        e->result.output_hi = 0x80000FFF + va;
        e->result.allowed_lo = 0;
        e->result.allowed_hi = ~uint64_t(0);
        tlb->insert(1, e, 1, false);
        return e;
    }
    std::size_t size() const { return tlb->map(0).map.size(); }
};

const SMMU::page_table_id_t kTag = id::make(id::ns_asid, 0x42, 7);

void BM_V2TlbHitLookup(benchmark::State& state) {
    tlb_rig_t r(0);
    for (uint64_t i = 0; i < 1024; ++i)
        r.insert(kTag, i << 12);
    uint64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(r.tlb->lookup(1, kTag, ((i++ * 613) & 1023) << 12 | 0x10));
}
BENCHMARK(BM_V2TlbHitLookup);

void BM_V2MultimapLowerBound(benchmark::State& state) {
    std::multimap<SMMU::tlb_entry_key_t, int> baseline;
    for (uint64_t i = 0; i < 1024; ++i)
        baseline.emplace(SMMU::tlb_entry_key_t{(i << 12) + 0xFFF, kTag}, 0);
    uint64_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(baseline.lower_bound({((i++ * 613) & 1023) << 12 | 0x10, kTag}));
}
BENCHMARK(BM_V2MultimapLowerBound);

// The big TLB holds 4,096 ASIDs of 16 pages each in 2^20 slots (few victims); the small one
// only the invalidated ASID. Each round refills the ASID's 16 pages untimed.
void BM_V2TlbiasidAt65536VsAt16(benchmark::State& state) {
    tlb_rig_t big(1u << 20), small(1u << 20);
    for (uint32_t asid = 0; big.size() < 65536; asid = (asid + 1) & 4095)
        for (uint64_t p = 0; p < 16 && big.size() < 65536; ++p)
            big.insert(id::make(id::ns_asid, uint16_t(asid), 7), p << 12);
    SMMU::tlb_invalidate_command_t c;
    c.command = SMMU::tlbi_asid;
    c.ns = true;
    c.asid = 0x42;
    c.vmid = 7;
    double big_ns = 0, small_ns = 0;
    std::size_t big_size = 0;
    for (auto _ : state) {
        for (uint64_t p = 0; p < 16; ++p) {
            big.insert(kTag, p << 12);
            small.insert(kTag, p << 12);
        }
        big_size = big.size();
        auto t = clock_type::now();
        benchmark::DoNotOptimize(big.tlb->queue_context_bank_command(1, c, true));
        big_ns += since(t);
        t = clock_type::now();
        benchmark::DoNotOptimize(small.tlb->queue_context_bank_command(1, c, true));
        small_ns += since(t);
    }
    state.counters["tlbiasid_65536_vs_16(<=2)"] = big_ns / small_ns;
    state.counters["ns_tlbiasid_65536"] = big_ns / double(state.iterations());
    state.counters["ns_tlbiasid_16"] = small_ns / double(state.iterations());
    state.counters["entries_big"] = double(big_size);
}
BENCHMARK(BM_V2TlbiasidAt65536VsAt16)->Iterations(2000);

// Each round invalidates one page and inserts it again from the warm pool.
void BM_V2TlbSteadyInsert(benchmark::State& state) {
    tlb_rig_t r(0);
    for (uint64_t i = 0; i < 1024; ++i)
        r.insert(kTag, i << 12);
    SMMU::tlb_invalidate_command_t c;
    c.command = SMMU::tlbi_va;
    c.ns = true;
    c.asid = 0x42;
    c.vmid = 7;
    uint64_t i = 0;
    long allocations = 0;
    for (auto _ : state) {
        const uint64_t va = ((i++ * 613) & 1023) << 12;
        state.PauseTiming();
        c.address = va;
        r.tlb->queue_context_bank_command(1, c, true);
        state.ResumeTiming();
        const long before = bench::gAllocations.load();
        r.insert(kTag, va);
        allocations += bench::gAllocations.load() - before;
    }
    state.counters["allocs_per_insert"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_V2TlbSteadyInsert);

} // namespace

BENCHMARK_MAIN();
