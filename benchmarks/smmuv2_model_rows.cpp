// SMMUv2 model through the rig's bus ports (rows of smmuv2_bench): B1 a 4-byte device read on a
// route the bus has cached, against the same read through a mapper whose controller always
// answers port 0 (target <= 1.2x); B2 a read of a new page of a 2 MiB block the TLB holds, against
// the same reads under SMMU_CR0.CLIENTPD (target <= 2x), and the read of a page whose block was
// invalidated just before, so that a cold four-level walk (three table reads for the block) comes
// first (reported); B3 B2's hit with a subscriber on smmu_final_transaction, deferral on, against
// the same with deferral off, as QEV_NO_DEFERRED_TRACE has it (target <= 1.5x). Reported beside
// B1: the same cached read when the product has its translated routes intercepted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "../devices/smmu/v2/tests/kernel/model_rig.h"
#include "best_time.h"

namespace {

using smmuv2_test::dma_rig_t;

constexpr uint64_t kBlockVa = 0x200000, kBlockPa = 0x0;
constexpr unsigned kPages = 512;

// Stream 3 on bank 4 by stage 1: the 2 MiB at kBlockVa onto the RAM through a level-2 block.
void map_block(dma_rig_t& r) {
    r.put64(0x10000, 0x11000 | 3);
    r.put64(0x11000 + 8, kBlockPa | 1 | smmuv2_test::kAF | smmuv2_test::kISH | smmuv2_test::kAP1);
    r.steer(4);
    r.program_bank(4, 0x10000, 1, smmuv2_test::kTtbcr64, smmuv2_test::kTtbcr2, 0x10000);
}

// Every route the bus cached goes: SMMU_CR0.GFRE flips, and each route rests on SMMU_CR0.
void drop_routes(dma_rig_t& r, uint32_t cr0, unsigned pass) { r.reg(0, cr0 | ((pass & 1u) << 1)); }

struct plain_rig_t {
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("top.dev", nullptr)};
    std::unique_ptr<pv::PVBusMapper> mapper{new pv::PVBusMapper("top.map", nullptr, 1, 1, mfw::Params())};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, smmuv2_test::kRam, 3)};
    pv::PVBusMapperControl control;
    pv::TransactionGenerator* gen = nullptr;
    plain_rig_t() {
        device->pvbus_m.connectTo(mapper->slavePort(0));
        mapper->masterPort(0).connectTo(decoder->pvbus_s);
        decoder->mapRange(0x0, smmuv2_test::kRam - 1, 0x0, smmuv2_test::kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        control.remap.bindFunction([](pv::RemapRequest&) { return 0u; });
        mapper->control.connectTo(control);
        gen = device->control.createTransactionGenerator();
    }
};

void on_record(void*, const RZO::v1::EventClass*, const uint8_t*) {}

// One pass of B2's loop over new pages of the block (the routes dropped first), in ns per read.
double new_page_pass(dma_rig_t& r, uint64_t base, uint32_t cr0, unsigned& pass) {
    uint32_t v = 0;
    drop_routes(r, cr0, ++pass);
    const auto t0 = std::chrono::steady_clock::now();
    for (unsigned k = 0; k < 100; ++k) {
        if (k)
            drop_routes(r, cr0, ++pass);
        for (unsigned page = 0; page < kPages; ++page)
            r.dev->read32(base + uint64_t(page) * 0x1000, &v);
    }
    benchmark::DoNotOptimize(v);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / (100.0 * kPages);
}

// The two sides of a ratio measured in alternation, best of seven each: drift of a loaded
// machine reaches both alike.
template <class A, class B>
void paired(double& a, double& b, A&& side_a, B&& side_b) {
    a = b = 1e30;
    for (int round = 0; round < 7; ++round) {
        a = std::min(a, side_a());
        b = std::min(b, side_b());
    }
}

void BM_ModelDma(benchmark::State& state) {
    for (auto _ : state) {
        uint32_t v = 0;
        // B1: the model decides once; later reads never reach it.
        double cached = 0, plain = 0;
        {
            dma_rig_t r;
            map_block(r);
            plain_rig_t p;
            r.dev->read32(kBlockVa + 0x40, &v);
            p.gen->read32(0x40, &v);
            cached = bench::bestNs(200000, [&] { r.dev->read32(kBlockVa + 0x40, &v); });
            plain = bench::bestNs(200000, [&] { p.gen->read32(0x40, &v); });
        }
        // B1 with downstream interception: the route hands every access to the model's
        // intermediary, so the bus copies no longer straight from memory (reported).
        double intercepted = 0;
        {
            dma_rig_t r(dma_rig_t::intercepting());
            map_block(r);
            r.dev->read32(kBlockVa + 0x40, &v);
            intercepted = bench::bestNs(200000, [&] { r.dev->read32(kBlockVa + 0x40, &v); });
        }
        // B2: each read a page whose route is not cached; a pass over the block ends by dropping
        // every route.
        double hit = 0, bypass = 0, cold = 0, heard_deferred = 0, heard_at_once = 0;
        {
            dma_rig_t r;
            map_block(r);
            unsigned pass = 0;
            r.dev->read32(kBlockVa, &v);
            paired(hit, bypass, [&] { return new_page_pass(r, kBlockVa, 0, pass); },
                   [&] { return new_page_pass(r, 0, smmuv2_test::kCLIENTPD, pass); });
            // B3: every transaction's end record heard.
            RZO::v1::EventClass* cls = r.model->smmu_final_transaction.getEventClass(1);
            cls->RegisterCallback(&on_record, nullptr);
            paired(
                heard_deferred, heard_at_once,
                [&] {
                    r.model->trace_allocator.deferral_enabled = true;
                    return new_page_pass(r, kBlockVa, 0, pass);
                },
                [&] {
                    r.model->trace_allocator.deferral_enabled = false;
                    return new_page_pass(r, kBlockVa, 0, pass);
                });
            cls->UnregisterCallback(&on_record, nullptr);
            r.reg(0, 0);
            DVM::TLBInvalidate all;
            all.exceptionLevel = 2;
            all.security = 3;
            cold = bench::bestNs(2000, [&](int i) {
                r.model->dvm_tlb_invalidate(all);
                r.dev->read32(kBlockVa + uint64_t(i % kPages) * 0x1000, &v);
            });
        }
        benchmark::DoNotOptimize(v);
        state.counters["B1_cached_route_read_vs_plain_mapper(<=1.2)"] = cached / plain;
        state.counters["B1_intercepted_cached_route_read_vs_plain_mapper"] = intercepted / plain;
        state.counters["ns_intercepted_cached_route_read"] = intercepted;
        state.counters["B2_tlb_hit_new_page_vs_clientpd_bypass(<=2)"] = hit / bypass;
        state.counters["B2_cold_walk_vs_clientpd_bypass"] = cold / bypass;
        state.counters["B3_heard_final_record_deferred_vs_at_once(<=1.5)"] = heard_deferred / heard_at_once;
        state.counters["ns_heard_deferred"] = heard_deferred;
        state.counters["ns_heard_at_once"] = heard_at_once;
        state.counters["ns_cached_route_read"] = cached;
        state.counters["ns_plain_mapper_read"] = plain;
        state.counters["ns_tlb_hit_new_page"] = hit;
        state.counters["ns_clientpd_new_page"] = bypass;
        state.counters["ns_cold_walk_read"] = cold;
    }
}
BENCHMARK(BM_ModelDma)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The SystemC library refers to sc_main; the rig builds a kernel it never starts here.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
