// The cache component "PVCache" and the engine operations it leans on.
// M1: clean_all over 16 Ki entries, a quarter of them dirty, against invalidate_all (report, with
//     ns per entry of both).
// N1: a snoop fan-out to 8 upstream holders against the fan-out to 1 (<= 8.5x).
// P1: a phantom entry taken and given back against a lookup hit (<= 2x).
// B1: an 8-byte read through an upstream port whose page is routed around the cache against the
//     same read by a bus master straight to the RAM (<= 1.1x).
// B2: the same read routed into the cache's entry while cache state is not modelled, against B1
//     (report), with its allocations per access (0).
// C1: an 8-byte read hit through the cache component (state modelled, enabled, no subscribers)
//     against the same read by a bus master straight to the RAM (<= 3x), with its allocations (0).
// C2: a read miss whose victim is dirty (written back, then filled) against the C1 hit (<= 6x).
// C3: lookupWithChecks of a held line with the checks passing against a plain findEntry (<= 1.5x).
// BM_Ratios and BM_HotPath print the ratios, measured side by side in this run (B1 taking turns
// with its baseline); BM_Lookup/0 and /1 are C3's two lookups alone, for a profiler.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/simulation_context.h"
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"
#include "pvcache/pvcache.h"
#include "quorvel_top_factory.h"

#include "allocation_count.h"
#include "best_time.h"

using bench::gAllocations;

namespace {

using bench::bestNs;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// A cache component out of reset before a RAM, one master on upstream port 0.
struct Rig {
    explicit Rig(mfw::Params p) {
        PVCache::linkPVCache();
        Quorvel_Top_NMS::registerPlatformFactories();
        p.emplace("reentrancy_support", "off");
        mfw::ComponentFactory* f = gen::newComponentFactory("PVCache");
        component.reset(f->instantiate("bench.l2", &ctx, p));
        f->release();
        cache = dynamic_cast<PVCache::ZeroAndNonZeroCache*>(component.get());
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(component->findPort("$control"));
        ram->setAccess(0, 0x200000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        component->findPort("downstream[0]").connectTo(ram->pvbus_s);
        master.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        master.connectTo(component->findPort("upstream[0]"));
        direct.initialiseWithoutLogger(1, "direct", nullptr, nullptr);
        direct.connectTo(ram->pvbus_s);
        control.configure({});
        control.init();
        control.reset(0);
    }
    pv::Tx_Result read(pv::pvbusmaster_t& m, uint32_t word, uint64_t address, uint64_t* v) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = ACE::ReadNoSnoop;
        r.data = reinterpret_cast<uint8_t*>(v);
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        return m.generator()->readRecord(&a, address, r);
    }
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> component;
    PVCache::ZeroAndNonZeroCache* cache = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:ram", nullptr, 0x200000, 3)};
    pv::pvbusmaster_t master, direct;
    uint8_t status = 0;
};

// Upstream holders that answer every snoop without data.
struct Holders : cache::UpstreamPorts {
    bool snoop(uint32_t, ACE::SnoopRequest& r) override {
        r.response = ACE::RespIsShared;
        return true;
    }
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        // M1: 4096 sets of 4 ways of 64 bytes; every entry valid, every fourth dirty.
        Rig big(mfw::Params{{"number_of_sets", "4096"}, {"number_of_ways", "4"}, {"cache_line_length_in_bytes", "64"}});
        cache::GCache& g = big.cache->engine();
        const uint32_t entries = g.regularEntries();
        auto fill = [&] {
            for (uint32_t e = 0; e < entries; ++e) {
                const uint64_t set = e / 4, way = e % 4;
                g.ram().setEntry(e, e % 4 == 0, true, (way << 18) | (set << 6) | cache::tag::Valid, 0xFF, 0);
            }
        };
        auto timed = [&](auto&& walk) {
            double best = 1e30;
            for (int run = 0; run < 5; ++run) {
                fill();
                const auto t0 = std::chrono::steady_clock::now();
                walk();
                best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
            }
            return best / entries;
        };
        const double cleanAll = timed([&] { big.cache->maintainAll(PVCache::ZeroAndNonZeroCache::Walk::Clean, false); });
        const double invalidateAll =
            timed([&] { big.cache->maintainAll(PVCache::ZeroAndNonZeroCache::Walk::Invalidate, false); });

        // N1 and P1 on a bare engine.
        cache::GCache e(cache::CachePolicy::zeroSizeSystemCache(), 64, 1, 1, 32);
        e.hazards().init("off");
        Holders holders;
        e.setUpstream(&holders);
        auto fanOut = [&](uint64_t ports) {
            return bestNs(200000, [&] {
                ACE::SnoopRequest s;
                s.operation = ACE::CleanInvalid;
                s.first = 0x1000;
                s.last = 0x103F;
                s.ports[0] = ports;
                e.snoopHoldersOfRange(s);
                benchmark::DoNotOptimize(s.accumulatedFlags);
            });
        };
        const double one = fanOut(0x1), eight = fanOut(0xFF);
        cache::GCache sized(cache::CachePolicy::sizedSystemCache(), 64, 256, 4, 32);
        sized.hazards().init("off");
        sized.ram().setEntry(5 * 4 + 3, false, true, (uint64_t(3) << 20) | (5u << 6) | cache::tag::Valid, 0xFF, 0);
        const uint64_t key = (uint64_t(3) << 20) | (5u << 6);
        uint32_t sink = 0;
        const double hit = bestNs(500000, [&] { sink += sized.findEntry(key); benchmark::DoNotOptimize(sink); });
        const double phantom = bestNs(500000, [&] {
            const uint32_t p = sized.allocatePhantomEntry();
            sized.releasePhantomEntry(p);
            sink += p;
            benchmark::DoNotOptimize(sink);
        });

        // B1 and B2: device memory goes around the cache; with state not modelled and a
        // configured range that straddles the page, the read enters the cache and passes on.
        Rig around(mfw::Params{});
        uint64_t v = 0;
        // Fifty short turns each (the same 1,000,000 reads as five runs of 200,000): a stretch
        // of the shared machine's load that outlasts a whole run of one side then falls on both.
        const auto b1 = bench::bestNsTurns(20000, 50, [&] { around.read(around.master, 0x00, 0x3000, &v); },
                                           [&] { around.read(around.direct, 0x00, 0x3000, &v); });
        const double bypass = b1[0], straight = b1[1];
        Rig entry(mfw::Params{{"cache_state_modelled", "false"}});
        entry.cache->setConfiguredRange(cache::AddrRange{0x3800, 0x7FFF});
        const double intoEntry = bestNs(200000, [&] { entry.read(entry.master, 0xFF, 0x3000, &v); });
        const long before = gAllocations.load();
        for (int i = 0; i < 1000; ++i) entry.read(entry.master, 0xFF, 0x3000, &v);
        const long allocations = gAllocations.load() - before;

        state.counters["M1_clean_all_vs_invalidate_all(report)"] = cleanAll / invalidateAll;
        state.counters["M1_clean_all_ns_per_entry"] = cleanAll;
        state.counters["M1_invalidate_all_ns_per_entry"] = invalidateAll;
        state.counters["N1_fan_out_8_vs_1(<=8.5)"] = eight / one;
        state.counters["P1_phantom_take_give_vs_hit(<=2)"] = phantom / hit;
        state.counters["B1_read_around_cache_vs_ram_direct(<=1.1)"] = bypass / straight;
        state.counters["B2_read_into_unmodelled_entry_vs_B1(report)"] = intoEntry / bypass;
        state.counters["B2_allocations_per_access(0)"] = double(allocations) / 1000.0;
    }
}

BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HotPath(benchmark::State& state) {
    constexpr uint32_t kWB = 0xFF; // write-back with both hints, non-shareable
    for (auto _ : state) {
        Rig rig(mfw::Params{{"number_of_sets", "64"}, {"number_of_ways", "4"}, {"cache_line_length_in_bytes", "64"}});
        uint64_t v = 0;
        rig.read(rig.master, kWB, 0x3000, &v); // allocated: every later read hits
        const double hit = bestNs(200000, [&] { rig.read(rig.master, kWB, 0x3000, &v); });
        const double direct = bestNs(200000, [&] { rig.read(rig.direct, kWB, 0x3000, &v); });
        const long before = gAllocations.load();
        for (int i = 0; i < 1000; ++i) rig.read(rig.master, kWB, 0x3000, &v);
        const long allocations = gAllocations.load() - before;

        // One set of one way: each read misses and its victim, marked dirty first, is written back.
        Rig one(mfw::Params{{"number_of_sets", "1"}, {"number_of_ways", "1"}, {"cache_line_length_in_bytes", "64"}});
        cache::GCache& g = one.cache->engine();
        one.read(one.master, kWB, 0x3000, &v);
        const double miss = bestNs(50000, [&](int i) {
            g.ram().tagRef(0) |= cache::tag::Dirty;
            one.read(one.master, kWB, (i & 1) ? 0x3000 : 0x3040, &v);
        });

        cache::GCache& e = rig.cache->engine();
        cache::RequestRecord r;
        r.attributes.attributeWord = kWB;
        r.address = 0x3000;
        r.beats = 1;
        r.sizeCode = 3;
        r.operation = ACE::ReadNoSnoop;
        const uint64_t key = e.lookupKeyForTransaction(r, r.set);
        // The two take turns at each stack placement, each keeping its best: with the engine's
        // fields where they are, the request's and the sum's place on the stack moved the ratio
        // from 1.03 to 1.46 between processes.
        std::array<double, 2> c3{1e30, 1e30};
        for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
            const auto t = bench::withStackShift(k * bench::kStackShiftStep, [&] {
                // The request and the sum in the shifted frame: this function's locals lie outside it.
                cache::RequestRecord q = r;
                uint32_t sink = 0;
                return bench::bestNsTurns(
                    100000, 3,
                    [&] {
                        sink += e.lookupWithChecks(q);
                        benchmark::DoNotOptimize(sink);
                    },
                    [&] {
                        sink += e.findEntry(key);
                        benchmark::DoNotOptimize(sink);
                    });
            });
            c3 = {std::min(c3[0], t[0]), std::min(c3[1], t[1])};
        }
        const double checked = c3[0], plain = c3[1];
        state.counters["C1_read_hit_vs_ram_direct(<=3)"] = hit / direct;
        state.counters["C1_allocations_per_access(0)"] = double(allocations) / 1000.0;
        state.counters["C1_hit_ns"] = hit;
        state.counters["C2_miss_dirty_victim_vs_C1(<=6)"] = miss / hit;
        state.counters["C3_lookupWithChecks_vs_findEntry(<=1.5)"] = checked / plain;
        state.counters["C3_lookupWithChecks_ns"] = checked;
        state.counters["C3_findEntry_ns"] = plain;
    }
}

BENCHMARK(BM_HotPath)->Iterations(1)->Unit(benchmark::kMillisecond);

// C3's two lookups on their own, for a profiler.
void BM_Lookup(benchmark::State& state) {
    Rig rig(mfw::Params{{"number_of_sets", "64"}, {"number_of_ways", "4"}, {"cache_line_length_in_bytes", "64"}});
    uint64_t v = 0;
    rig.read(rig.master, 0xFF, 0x3000, &v);
    cache::GCache& e = rig.cache->engine();
    cache::RequestRecord r;
    r.attributes.attributeWord = 0xFF;
    r.address = 0x3000;
    r.beats = 1;
    r.sizeCode = 3;
    r.operation = ACE::ReadNoSnoop;
    const uint64_t key = e.lookupKeyForTransaction(r, r.set);
    for (auto _ : state) benchmark::DoNotOptimize(state.range(0) ? e.lookupWithChecks(r) : e.findEntry(key));
}
BENCHMARK(BM_Lookup)->Arg(0)->Arg(1);

// B1's and C2's reads alone, for a profiler: 0 around the cache, 1 straight to the RAM, 2 the C1
// hit, 3 the C2 miss with a dirty victim.
void BM_Read(benchmark::State& state) {
    constexpr uint32_t kWB = 0xFF;
    const bool sized = state.range(0) >= 2;
    Rig rig(sized ? mfw::Params{{"number_of_sets", state.range(0) == 3 ? "1" : "64"},
                                {"number_of_ways", state.range(0) == 3 ? "1" : "4"},
                                {"cache_line_length_in_bytes", "64"}}
                  : mfw::Params{});
    uint64_t v = 0;
    const uint32_t word = sized ? kWB : 0x00;
    rig.read(rig.master, word, 0x3000, &v);
    cache::GCache& g = rig.cache->engine();
    int i = 0;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: rig.read(rig.master, word, 0x3000, &v); break;
        case 1: rig.read(rig.direct, word, 0x3000, &v); break;
        case 2: rig.read(rig.master, word, 0x3000, &v); break;
        default:
            g.ram().tagRef(0) |= cache::tag::Dirty;
            rig.read(rig.master, word, (++i & 1) ? 0x3000 : 0x3040, &v);
        }
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Read)->DenseRange(0, 3)->Iterations(100000);

} // namespace

BENCHMARK_MAIN();
