// The cache component of size zero and the whole-cache walk.
// B7: an 8-byte ReadShared through a zero-size cache whose two upstream holders both miss,
//     against an 8-byte read whose page is routed around the cache (report, with the cost per
//     holder: the same read with no holders subtracted, halved).
// B8: a 4-byte far add hitting a write-back line, against a 4-byte WriteNoSnoop hit on it; a
//     far add the cache performs itself below (a read and a write), against one it forwards to
//     a memory that performs it (report).
// B9: clean_all over 64 Ki entries of which 1% are dirty, against a loop reading the tag words
//     (<= 2x once the write-backs' own time is taken off); BM_CleanAllWalk/0 and /1 are its walk
//     and its write-backs alone, for a profiler.
// BM_Ratios prints the ratios, measured side by side in this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/simulation_context.h"
#include "pv/bus_slave.h"
#include "pv/far_atomic.h"
#include "pv/master_adaptor.h"
#include "pvcache/pvcache.h"
#include "quorvel_top_factory.h"

#include "best_time.h"

namespace {

using bench::bestNs;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// An upstream cache that holds nothing: every snoop misses.
struct Missing : pv::pvbusmaster_t::device_if {
    void aceSnoopRequest(uint32_t, ACE::SnoopRequest* q) override { q->response = 0; }
    void debugACESnoopRequest(uint32_t, ACE::SnoopRequest* q) override { q->response = 0; }
};

// A cache component before a RAM: a master on upstream port 0, `holders` snooped masters after it.
struct Rig {
    Rig(mfw::Params p, uint32_t holders) {
        PVCache::linkPVCache();
        Quorvel_Top_NMS::registerPlatformFactories();
        p.emplace("reentrancy_support", "off");
        p.emplace("cache_line_length_in_bytes", "64");
        mfw::ComponentFactory* f = gen::newComponentFactory("PVCache");
        component.reset(f->instantiate("bench.zero", &ctx, p));
        f->release();
        cache = dynamic_cast<PVCache::ZeroAndNonZeroCache*>(component.get());
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(component->findPort("$control"));
        ram->setAccess(0, 0x200000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        pv::slave_config_t cfg;
        cfg.setFlag5();
        ram->control->configure(&cfg);
        component->findPort("downstream[0]").connectTo(ram->pvbus_s);
        master.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        master.connectTo(component->findPort("upstream[0]"));
        for (uint32_t i = 0; i < holders; ++i) {
            others.push_back(std::make_unique<pv::pvbusmaster_t>());
            others.back()->initialiseWithoutLogger(i + 1, "holder", nullptr, &missing);
            others.back()->connectTo(component->findPort("upstream[" + std::to_string(i + 1) + "]"));
        }
        control.configure({});
        control.init();
        control.reset(0);
    }
    void read(ACE::ace_operation_t op, uint32_t word, uint64_t address) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = reinterpret_cast<uint8_t*>(&value);
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        master.generator()->readRecord(&a, address, r);
        benchmark::DoNotOptimize(value);
    }
    void write4(uint32_t word, uint64_t address) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = ACE::WriteNoSnoop;
        r.data = reinterpret_cast<uint8_t*>(&value);
        r.sizeCode = 2;
        r.beatCount = 1;
        r.beatStatus = &status;
        master.generator()->writeRecord(&a, address, r);
    }
    // A 4-byte far add of 1 as a master sends it.
    void farAdd(uint32_t word, uint64_t address) {
        uint8_t operand[16] = {1};
        pv::FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, 4);
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.setServiceKind(pv::ServiceFarAtomic);
        master.generator()->sendServiceRequest(sizeof req, &req, &a, address, nullptr);
        benchmark::DoNotOptimize(req.priorValue[0]);
    }
    void signal(const char* port, mfw::Signal::State s) {
        dynamic_cast<mfw::Signal&>(component->findPort(port)).setValue(s);
    }
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> component;
    PVCache::ZeroAndNonZeroCache* cache = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:ram", nullptr, 0x200000, 3)};
    pv::pvbusmaster_t master;
    Missing missing;
    std::vector<std::unique_ptr<pv::pvbusmaster_t>> others;
    uint64_t value = 0;
    uint8_t status = 0;
};

constexpr uint32_t kWBIsh = 0xFF | (1u << 8);

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        // B1 as the cache shell measures it: device memory routed around the cache.
        Rig around(mfw::Params{}, 0);
        const double bypass = bestNs(200000, [&] { around.read(ACE::ReadNoSnoop, 0x00, 0x3000); });
        Rig two(mfw::Params{{"number_of_sets", "0"}}, 2), none(mfw::Params{{"number_of_sets", "0"}}, 0);
        const double withTwo = bestNs(200000, [&] { two.read(ACE::ReadShared, kWBIsh, 0x3000); });
        const double withNone = bestNs(200000, [&] { none.read(ACE::ReadShared, kWBIsh, 0x3000); });

        // B8: the line is cached dirty first; non-cacheable far atomics enter the cache at
        // broadcast level 3, non-shareable ones performed by the cache, shareable ones forwarded.
        Rig b8(mfw::Params{{"number_of_sets", "8"}}, 0);
        b8.signal("broadcastinner", mfw::Signal::Clear);
        b8.signal("broadcastouter", mfw::Signal::Clear);
        b8.signal("broadcastatomic_ncdv", mfw::Signal::Set);
        b8.write4(0xFF, 0x4000);
        const double storeHit = bestNs(200000, [&] { b8.write4(0xFF, 0x4000); });
        const double atomicHit = bestNs(200000, [&] { b8.farAdd(0xFF, 0x4000); });
        const double performed = bestNs(200000, [&] { b8.farAdd(0x22, 0x5000); });
        const double forwarded = bestNs(200000, [&] { b8.farAdd(0x22 | (1u << 8), 0x5000); });

        // B9: 16 Ki sets of 4 ways, every entry valid, one in a hundred dirty.
        Rig big(mfw::Params{{"number_of_sets", "16384"}, {"number_of_ways", "4"}}, 0);
        cache::GCache& g = big.cache->engine();
        const uint32_t entries = g.regularEntries();
        std::vector<uint32_t> dirty;
        uint32_t every = 100;
        auto fill = [&] {
            dirty.clear();
            for (uint32_t e = 0; e < entries; ++e) {
                const uint64_t set = e / 4, way = e % 4;
                const bool d = every && e % every == 0;
                if (d) dirty.push_back(e);
                g.ram().setEntry(e, d, true, (way << 20) | (set << 6) | cache::tag::Valid, 0xFF, 0);
            }
        };
        // The row is a difference whose subtracted part is about three quarters of the whole:
        // each side is the best of 15 runs, and clean_all and its write-backs alone take turns,
        // so that both see the same machine.
        constexpr int kRuns = 15;
        auto once = [&](auto&& walk) {
            fill();
            const auto t0 = std::chrono::steady_clock::now();
            walk();
            return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        };
        auto timed = [&](auto&& walk) {
            double best = 1e30;
            for (int run = 0; run < kRuns; ++run) best = std::min(best, once(walk));
            return best;
        };
        double cleanAll = 1e30, writeBacks = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            cleanAll = std::min(cleanAll, once([&] { big.cache->maintainAll(PVCache::ZeroAndNonZeroCache::Walk::Clean, false); }));
            writeBacks = std::min(writeBacks, once([&] {
                for (uint32_t e : dirty) big.cache->cleanEntry(e, false);
            }));
        }
        every = 0;
        const double cleanNone = timed([&] { big.cache->maintainAll(PVCache::ZeroAndNonZeroCache::Walk::Clean, false); });
        uint64_t sink = 0;
        const double tagLoop = timed([&] {
            for (uint32_t e = 0; e < entries; ++e) sink += g.ram().tagOf(e) & cache::tag::Dirty;
            benchmark::DoNotOptimize(sink);
        });

        state.counters["B7_zero_size_read_shared_two_misses_vs_B1(report)"] = withTwo / bypass;
        state.counters["B7_per_holder_vs_B1(report)"] = (withTwo - withNone) / 2 / bypass;
        state.counters["B8_far_add_hit_vs_write_no_snoop_hit(report)"] = atomicHit / storeHit;
        state.counters["B8_performed_below_vs_forwarded(report)"] = performed / forwarded;
        state.counters["B8_forwarded_vs_write_no_snoop_hit(report)"] = forwarded / storeHit;
        state.counters["B9_clean_all_less_write_backs_vs_tag_loop(<=2)"] = (cleanAll - writeBacks) / tagLoop;
        state.counters["B9_write_backs_share_of_clean_all(report)"] = writeBacks / cleanAll;
        state.counters["B9_clean_all_ns_per_entry"] = cleanAll / entries;
        state.counters["B9_walk_without_dirty_lines_vs_tag_loop(report)"] = cleanNone / tagLoop;
        state.counters["B9_tag_loop_ns_per_entry"] = tagLoop / entries;
    }
}

BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

// B9's walk alone (refilled between walks), for a profiler: /0 clean_all, /1 the write-backs.
void BM_CleanAllWalk(benchmark::State& state) {
    Rig big(mfw::Params{{"number_of_sets", "16384"}, {"number_of_ways", "4"}}, 0);
    cache::GCache& g = big.cache->engine();
    const uint32_t entries = g.regularEntries();
    std::vector<uint32_t> dirty;
    for (auto _ : state) {
        state.PauseTiming();
        dirty.clear();
        for (uint32_t e = 0; e < entries; ++e) {
            const uint64_t set = e / 4, way = e % 4;
            const bool d = e % 100 == 0;
            if (d) dirty.push_back(e);
            g.ram().setEntry(e, d, true, (way << 20) | (set << 6) | cache::tag::Valid, 0xFF, 0);
        }
        state.ResumeTiming();
        if (state.range(0) == 0)
            big.cache->maintainAll(PVCache::ZeroAndNonZeroCache::Walk::Clean, false);
        else
            for (uint32_t e : dirty) big.cache->cleanEntry(e, false);
    }
}
BENCHMARK(BM_CleanAllWalk)->Arg(0)->Arg(1)->Iterations(200);

} // namespace

BENCHMARK_MAIN();
