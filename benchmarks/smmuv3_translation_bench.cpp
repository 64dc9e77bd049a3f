// SMMUv3 translation path: P1 a group that hits the STE and CD caches and the TLB against the
// same group in global bypass (target <= 3x, no allocation); P2 a cold group (STE, CD and a
// four-level walk) against P1 (reported); P3 P1 with "smmu_final_transaction" and the verbose
// commentary subscribed against P1 (reported). BM_Ratios measures them side by side.
#include <benchmark/benchmark.h>

#include <memory>

#include "allocation_count.h"
#include "best_time.h"
#include "mfw/event_source.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/translation_path.h"

using namespace smmuv3;

namespace {

// kVa lies 0x10 into its page. Its table indices are 0, 1, 1 and 3, so a translated group comes
// out at 0x80010.
constexpr uint64_t kTable = 0x2000, kCd = 0x4000, kTtb = 0x10000, kPage = 0x80000, kVa = 0x40203010;

struct counter_t {
    long events = 0;
    // The user pointer given at registration is the counter itself, which lets one counter serve
    // several event classes.
    static void on(void* u, const RZO::v1::EventClass*, const uint8_t*) { ++static_cast<counter_t*>(u)->events; }
};

void BM_Ratios(benchmark::State& state) {
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, 0x100000, 8)};
    pv::BusMaster master{"bench.master", nullptr};
    ram->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    master.pvbus_m.connectTo(ram->pvbus_s);
    pv::TransactionGenerator* g = master.control.createTransactionGenerator();
    auto model = create_smmuv3_arch_model();
    model->set_transaction_generator(g);
    smmuv3_arch_features_if f;
    f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 27) | (1u << 19) | (1u << 24);
    f.SMMU_IDR1 = (8u << 21) | (8u << 16) | (8u << 6) | 8u;
    f.SMMU_IDR5 = 5 | (1u << 4);
    f.SMMU_AIDR = 0;
    model->configure_from_features(f);
    model->reset();
    model->register_trace_sources(nullptr, nullptr);
    // One stage-1 stream: STE 5 of a linear table, a CD, four table levels.
    g->write64(kTable + 64 * 5, 1 | (5u << 1) | kCd);
    // The CD describes a 48-bit input range (64 - 16) with 4 KiB pages, so a cold group reads four
    // table levels.
    g->write64(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                        (1ull << 41) | (0x42ull << 48));
    g->write64(kCd + 8, kTtb);
    g->write64(kCd + 24, 0xFF00);
    g->write64(kTtb, (kTtb + 0x1000) | 3);
    g->write64(kTtb + 0x1000 + 8, (kTtb + 0x2000) | 3);
    g->write64(kTtb + 0x2000 + 8, (kTtb + 0x3000) | 3);
    // Offset 24 is entry 3 of the last table. The 1 << 2 selects attribute 1 of the 0xFF00 written
    // to the CD, which is the byte 0xFF.
    g->write64(kTtb + 0x3000 + 24, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
    v3_register_bank_t& bank = model->registers().bank();
    // The lambda sets the storage directly and not through the register port, so it must set the
    // enable bit and its acknowledgement itself to keep the two in step. The size 4 gives 2^4 = 16
    // stream table entries, which covers stream 5.
    auto enable = [&](bool on) {
        bank.storage(v3::kSMMU_STRTAB_BASE).set_silently(kTable);
        bank.storage(v3::kSMMU_STRTAB_BASE_CFG).set_silently(4);
        bank.storage(v3::kSMMU_CR0).set_silently(on ? 1 : 0);
        bank.storage(v3::kSMMU_CR0ACK).set_silently(on ? 1 : 0);
    };
    translation_request_t q;
    q.stream_id = 5;
    q.address = kVa;
    q.attributes = 0xFF | (1u << 11);
    smmuv3_arch_model_t* m = model.get();
    for (auto _ : state) {
        // In bypass no stream table, CD or page table is needed, which leaves the bare cost of
        // handling a group.
        enable(false);
        const double bypass = bench::bestNs(200000, [&] { benchmark::DoNotOptimize(translate_transaction_group(*m, q)); });
        enable(true);
        translate_transaction_group(*m, q);  // warm the caches and the TLB
        // Read after the warming call, so what the first walk allocates is not charged to the
        // hits.
        const long before = bench::gAllocations.load();
        const double hit = bench::bestNs(200000, [&] { benchmark::DoNotOptimize(translate_transaction_group(*m, q)); });
        // The divisor takes bestNs to make five runs of 200,000 calls; it must change together
        // with the count in the call above.
        const double allocations = double(bench::gAllocations.load() - before) / (5 * 200000);
        const double cold = bench::bestNs(20000, [&] {
            // All three must be emptied for each group: with only the TLB reset, the STE and CD
            // would still come from their caches. The resets are inside the timed body, so ns_cold
            // includes them.
            m->ste_cache().reset();
            m->cd_cache().reset();
            m->tlb().reset();
            benchmark::DoNotOptimize(translate_transaction_group(*m, q));
        });
        counter_t heard;
        // A mask with one bit for each field asks for the class that carries them all: three
        // fields would give (1 << 3) - 1 = 7.
        RZO::v1::EventClass* fin = m->trace_final_transaction().getEventClass(
            (1u << m->trace_final_transaction().getNumFields()) - 1);
        RZO::v1::EventClass* talk = m->commentary().getEventClass((1u << m->commentary().getNumFields()) - 1);
        fin->RegisterCallback(&counter_t::on, &heard);
        talk->RegisterCallback(&counter_t::on, &heard);
        // The last cold group refilled the caches and the TLB, so these are hits again and the
        // difference from ns_hit is the tracing.
        const double traced = bench::bestNs(20000, [&] { benchmark::DoNotOptimize(translate_transaction_group(*m, q)); });
        // The callbacks hold the address of heard, so they come off before it goes out of scope at
        // the end of the iteration.
        fin->UnregisterCallback(&counter_t::on, &heard);
        talk->UnregisterCallback(&counter_t::on, &heard);
        state.counters["P1_hit_vs_global_bypass(<=3)"] = hit / bypass;
        state.counters["P1_allocations_per_group(0)"] = allocations;
        state.counters["P2_cold_vs_hit"] = cold / hit;
        state.counters["P3_traced_vs_hit"] = traced / hit;
        state.counters["ns_bypass"] = bypass;
        state.counters["ns_hit"] = hit;
        state.counters["ns_cold"] = cold;
        state.counters["ns_traced"] = traced;
        // A count of zero here would mean that the traced figure was measured without any event
        // being delivered.
        state.counters["events_heard"] = double(heard.events);
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
