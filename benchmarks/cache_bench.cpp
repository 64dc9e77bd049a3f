// The system cache engine's lookups and the zero-size cache in a bus path.
// C1: findEntry hit (last way) and miss at 2..32 ways against the 2-way cost (32 ways <= 1.5x).
// C2: findEntry hit against a plain array load at the same computed index (<= 2x).
// C3: a ReadOnce through the zero-size cache (no snoop target) against the same read straight to
//     the RAM slave (<= 2x, no allocation).
// C4: reads on a kept bypass decision against the same reads with no cache in the path (<= 1.1x).
// B1: an engine read hit of 8 bytes (no subscriber, hazards off) against a plain array read (<= 10x).
// B2: a WriteBack miss that evicts a dirty victim against a WriteBack hit (<= 4x, no allocation).
// B4: the B1 hit with a callback on "CACHE_READ_HIT" against the same hit idle (reported); the
//     idle hit, measured again after the callback went, within 10% of B1.
// B3: an 8-byte read through the direct-access grant of a dirty, Unique line of the sized cache
//     against the same read through the RAM slave's own direct access (<= 1.2x).
// S1: an 8-byte ReadShared hit through the sized system cache's ports (modelled, reentrancy
//     "on", no subscriber) against the direct RAM read of bus_bench's CachedRead8 (<= 3x, no
//     allocation). S1w: ReadOnce hits that take the window they are offered, repeated (<= 1.2x: the window
//     is read as a plain pointer, so it must cost no more than the bus read, not as much).
// S2: a read miss whose victim is dirty (its write-back, then the fill) against the S1 hit (<= 6x).
// S3: the S1 hit with reentrancy "on" against "off" (<= 1.3x). S4: with a CACHE_READ_HIT
//     subscriber against without (reported).
// BM_Ratios and BM_MainRoadRatios print the ratios, measured side by side in this run;
// BM_ZeroSizeReadOnce and BM_DirectReadOnce are C3's two reads alone, for a profiler.
// BM_WriteBackMissEvicting and BM_WriteBackHit are B2's two write-backs alone, likewise;
// BM_MissDirtyVictimThroughPorts and BM_WriteHitThroughPorts are S2's miss with its write and the
// write hit it takes off.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "cache/gcache.h"
#include "cache/hln310_cache.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"

#include "allocation_count.h"
#include "best_time.h"

using bench::gAllocations;

namespace {

template <class F>
double bestNs(int iterations, F&& f) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) f();
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                                  iterations);
    }
    return best;
}

struct Lookup {
    explicit Lookup(uint32_t ways) : engine(cache::CachePolicy::sizedSystemCache(), 64, 1024, ways, 32) {
        // Fill every way of every set; the key of interest sits in the last way of set 5.
        for (uint32_t s = 0; s < 1024; ++s)
            for (uint32_t w = 0; w < ways; ++w)
                engine.ram().setEntry(s * ways + w, false, false, (uint64_t(w + 1) << 20) | (uint64_t(s) << 6), 0);
        hit = (uint64_t(ways) << 20) | (5u << 6);
        miss = (uint64_t(ways + 1) << 20) | (5u << 6);
    }
    uint32_t find(uint64_t key) {
        cache::EntryRange set;
        engine.decode(key, set);
        return engine.ram().findEntry(key, set);
    }
    cache::GCache engine;
    uint64_t hit = 0, miss = 0;
};

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// One system cache of one upstream and one downstream port, out of reset, before `ram`.
std::unique_ptr<mfw::ComponentBase> buildCache(NoEngine& ctx, const char* name, mfw::Params p,
                                               mfw::MFWControlProtocol& control, pv::BusSlave& ram) {
    HLN310Interconnect::linkSystemCache();
    Quorvel_Top_NMS::registerPlatformFactories();
    p.emplace("num_upstream_ports", "1");
    p.emplace("num_downstream_ports", "1");
    p.emplace("reentrancy_support", "off");
    mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
    std::unique_ptr<mfw::ComponentBase> cache(f->instantiate(name, &ctx, p));
    f->release();
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(cache->findPort("$control"));
    control.configure({});
    control.init();
    control.reset(0);
    ram.setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    cache->findPort("downstream[0]").connectTo(ram.pvbus_s);
    return cache;
}

// A master reaching a RAM through the zero-size cache, and the same RAM directly.
struct Path {
    Path() {
        cache = buildCache(ctx, "bench:mesh:hln310_cache", {}, control, *ram);
        master.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        master.connectTo(cache->findPort("upstream[0]"));
        direct.pvbus_m.connectTo(ram->pvbus_s);
        directGen = direct.control.createTransactionGenerator();
        viaCache.pvbus_m.connectTo(cache->findPort("upstream[0]"));
        viaCacheGen = viaCache.control.createTransactionGenerator();
    }
    // A write-back, inner-shareable ReadOnce of 8 bytes: the zero-size cache serves it.
    pv::Tx_Result readOnceThrough(pv::pvbusmaster_t& m, uint64_t address, uint64_t* v) {
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF | (1u << 8);
        pv::TransactionRecord r;
        r.aceOperation = ACE::ReadOnce;
        r.data = reinterpret_cast<uint8_t*>(v);
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        return m.generator()->readRecord(&a, address, r);
    }
    pv::Tx_Result readOnce(uint64_t address, uint64_t* v) { return readOnceThrough(master, address, v); }
    pv::Tx_Result directRead(uint64_t address, uint64_t* v) { return readOnceThrough(directMaster, address, v); }
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> cache;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:ram", nullptr, 0x100000, 3)};
    pv::pvbusmaster_t master, directMaster;
    pv::BusMaster direct{"bench.direct", nullptr}, viaCache{"bench.via", nullptr};
    pv::TransactionGenerator *directGen = nullptr, *viaCacheGen = nullptr;
    uint8_t status = 0;
    bool directWired = false;
};

Path& path() {
    static Path* p = [] {
        auto* x = new Path;
        x->directMaster.initialiseWithoutLogger(1, "direct", nullptr, nullptr);
        x->directMaster.connectTo(x->ram->pvbus_s);
        return x;
    }();
    return *p;
}

// A master before the sized system cache before a RAM, and a master on the RAM itself.
struct SizedPath {
    SizedPath() {
        cache = buildCache(ctx, "bench:mesh:sized_cache", {{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}},
                           control, *ram);
        master.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        master.connectTo(cache->findPort("upstream[0]"));
        directMaster.initialiseWithoutLogger(1, "direct", nullptr, nullptr);
        directMaster.connectTo(ram->pvbus_s);
        a.attributeWord = 0xFF; // write-back, not shareable: the write leaves the line dirty and Unique
        uint64_t v = 0x0123456789ABCDEFull;
        pv::TransactionRecord r;
        r.aceOperation = ACE::WriteNoSnoop;
        r.data = reinterpret_cast<uint8_t*>(&v);
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        master.generator()->writeRecord(&a, 0x2000, r);
        granted = master.generator()->requestDirectAccess(true, &a, nullptr, 0x2000, &viaCache);
        direct = directMaster.generator()->requestDirectAccess(true, &a, nullptr, 0x2000, &onRam);
    }
    static uint64_t readThrough(const pv::DirectAccessRegion& g, uint64_t address) {
        uint64_t v = 0;
        if (address >= g.first && address + 7 <= g.last) std::memcpy(&v, g.pointer + (address - g.first), 8);
        return v;
    }
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> cache;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:sized_ram", nullptr, 0x100000, 3)};
    pv::pvbusmaster_t master, directMaster;
    pv::TransactionAttributes a;
    pv::DirectAccessRegion viaCache, onRam;
    bool granted = false, direct = false;
    uint8_t status = 0;
};

// B3's reads, each side in a loop of its own kept apart from the other's (GCC would fold the
// identical bodies into one): timed one after the other from inlined lambdas, the first side
// ran about 1.5x slower than the second in whole processes, the same read at either address.
#if defined(__GNUC__) && !defined(__clang__)
#define CACHE_BENCH_OWN_COPY __attribute__((noinline, no_icf))
#else
#define CACHE_BENCH_OWN_COPY __attribute__((noinline))
#endif
template <int Side>
CACHE_BENCH_OWN_COPY uint64_t readsThrough(const pv::DirectAccessRegion& g, const volatile uint64_t& at, int n) {
    uint64_t got = 0;
    for (int i = 0; i < n; ++i) {
        got += SizedPath::readThrough(g, at);
        benchmark::DoNotOptimize(got);
    }
    return got;
}

// The sized engine over a downstream that accepts everything.
struct SizedEngine : cache::DownstreamPorts {
    SizedEngine() : engine(cache::CachePolicy::sizedSystemCache(), 64, 1, 1, 32) {
        engine.hazards().init("off");
        engine.setDownstream(this);
        read.attributes.attributeWord = 0xFF;
        read.operation = ACE::ReadNoSnoop;
        read.address = 0x1000;
        read.beats = 1;
        read.sizeCode = 3;
        read.data = buffer;
        wb = read;
        wb.isRead = false;
        wb.operation = ACE::WriteBack;
        wb.beats = 8;
        wb.data = line;
        engine.dispatch(read); // fills the line
    }
    pv::Tx_Result access(uint32_t, bool, const pv::TransactionAttributes&, ACE::ace_operation_t, uint64_t, uint8_t*,
                         uint8_t*, uint32_t, int32_t, cache::DownstreamAnswer& answer) override {
        answer = cache::DownstreamAnswer{};
        return pv::Tx_Result::OK;
    }
    cache::GCache engine;
    cache::RequestRecord read, wb;
    uint8_t buffer[8] = {};
    uint8_t line[64] = {};
};

// `n` B1 hits. B1 and B4's sides all run this one loop: a copy of the loop per side, each at its
// own address, put several percent between sides that do the same work.
[[gnu::noinline]] void engineHits(SizedEngine& se, int n) {
    for (int i = 0; i < n; ++i) {
        cache::RequestRecord r = se.read;
        se.engine.dispatch(r);
    }
}

void countEvent(void* user, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<uint64_t*>(user); }

void BM_FindEntryHit(benchmark::State& state) {
    Lookup l(uint32_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(l.find(l.hit));
}
BENCHMARK(BM_FindEntryHit)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

void BM_EngineReadHit(benchmark::State& state) {
    SizedEngine se;
    for (auto _ : state) {
        cache::RequestRecord r = se.read;
        benchmark::DoNotOptimize(se.engine.dispatch(r));
    }
}
BENCHMARK(BM_EngineReadHit);

// B2's two write-backs on their own, for a profiler: the miss evicting the other dirty line, and the hit.
void BM_WriteBackMissEvicting(benchmark::State& state) {
    SizedEngine se;
    uint64_t flip = 0;
    for (auto _ : state) {
        cache::RequestRecord r = se.wb;
        r.address = (flip++ & 1) ? 0x2000 : 0x1000;
        benchmark::DoNotOptimize(se.engine.dispatch(r));
    }
}
BENCHMARK(BM_WriteBackMissEvicting);

void BM_WriteBackHit(benchmark::State& state) {
    SizedEngine se;
    for (auto _ : state) {
        cache::RequestRecord r = se.wb;
        benchmark::DoNotOptimize(se.engine.dispatch(r));
    }
}
BENCHMARK(BM_WriteBackHit);

void BM_FindEntryMiss(benchmark::State& state) {
    Lookup l(uint32_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(l.find(l.miss));
}
BENCHMARK(BM_FindEntryMiss)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32);

// C3's two reads on their own, for a profiler.
void BM_ZeroSizeReadOnce(benchmark::State& state) {
    Path& p = path();
    uint64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(p.readOnce(0x40, &v));
}
BENCHMARK(BM_ZeroSizeReadOnce);

void BM_DirectReadOnce(benchmark::State& state) {
    Path& p = path();
    uint64_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(p.directRead(0x40, &v));
}
BENCHMARK(BM_DirectReadOnce);

void BM_Ratios(benchmark::State& state) {
    std::vector<std::unique_ptr<Lookup>> ls;
    for (uint32_t w : {2u, 4u, 8u, 16u, 32u}) ls.push_back(std::make_unique<Lookup>(w));
    Path& p = path();
    for (auto _ : state) {
        uint32_t sink = 0;
        // The two sides of each ratio take many short turns, so that a slow stretch of this shared
        // machine falls on both of them, not on one.
        Lookup &l2 = *ls[0], &l32 = *ls[4];
        const auto c1 = bench::bestNsTurns(
            20000, 50, [&] { sink += l2.find(l2.hit); }, [&] { sink += l32.find(l32.hit); },
            [&] { sink += l2.find(l2.miss); }, [&] { sink += l32.find(l32.miss); });
        // The plain load: the same set computation, then one array read at the hit's index.
        Lookup& l16 = *ls[3];
        const uint64_t* tags = &l16.engine.ram().tagRef(0);
        volatile uint64_t key = l16.hit;
        const auto c2 = bench::bestNsTurns(
            20000, 50,
            [&] {
                cache::EntryRange set;
                l16.engine.decode(key, set);
                sink += uint32_t(tags[set.last]);
            },
            [&] { sink += l16.find(key); });
        const double plain = c2[0], found = c2[1];
        uint64_t v = 0;
        const auto c3 = bench::bestNsTurns(
            10000, 50, [&] { p.readOnce(0x40, &v); }, [&] { p.directRead(0x40, &v); });
        const double viaCache = c3[0], direct = c3[1];
        const long before = gAllocations.load();
        for (int i = 0; i < 1000; ++i) p.readOnce(0x40, &v);
        const long allocations = gAllocations.load() - before;
        uint32_t w = 0;
        const double bypass = bestNs(1000, [&] { p.viaCacheGen->read32(0x80, &w); });
        const double noCache = bestNs(1000, [&] { p.directGen->read32(0x80, &w); });
        SizedEngine se;
        // B4 on a fresh engine (one line, filled once), so that the hit is the B1 hit.
        SizedEngine traced;
        uint64_t events = 0;
        RZO::v1::EventClass* ec = traced.engine.statistics().readHit.getEventClass(1);
        ec->RegisterCallback(&countEvent, &events);
        constexpr int kHits = 20000;
        const double tracedHit = bestNs(10, [&] { engineHits(traced, kHits); }) / kHits;
        ec->UnregisterCallback(&countEvent, &events);
        // B1's hit, its array read and B4's idle hit (after the callback went) take turns.
        std::vector<uint64_t> plainArray(1024, 1);
        volatile uint32_t index = 7;
        uint64_t out = 0;
        const auto b1 = bench::bestNsTurns(
            1, 50, [&] { engineHits(se, kHits); },
            [&] {
                for (int i = 0; i < kHits; ++i) {
                    out += plainArray[index];
                    benchmark::DoNotOptimize(out);
                }
            },
            [&] { engineHits(traced, kHits); });
        const double engineHit = b1[0] / kHits, arrayRead = b1[1] / kHits, idleHit = b1[2] / kHits;
        // One set of one way: alternate lines always miss and evict the other, dirty line.
        uint64_t flip = 0;
        const double wbMiss = bestNs(50000, [&] {
            cache::RequestRecord r = se.wb;
            r.address = (flip++ & 1) ? 0x2000 : 0x1000;
            se.engine.dispatch(r);
        });
        const double wbHit = bestNs(50000, [&] {
            cache::RequestRecord r = se.wb;
            se.engine.dispatch(r);
        });
        const long beforeWb = gAllocations.load();
        for (int i = 0; i < 1000; ++i) {
            cache::RequestRecord r = se.wb;
            r.address = (i & 1) ? 0x2000 : 0x1000;
            se.engine.dispatch(r);
        }
        const long wbAllocations = gAllocations.load() - beforeWb;
        SizedPath sp;
        // The two take turns, a hundred reads a call, at each stack placement.
        std::array<double, 2> b3{1e30, 1e30};
        for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
            const auto t = bench::withStackShift(k * bench::kStackShiftStep, [&] {
                // What the loops read lies in the shifted frame: where `sp` lies is outside the shift.
                const pv::DirectAccessRegion viaCache = sp.viaCache, onRam = sp.onRam;
                volatile uint64_t at = 0x2008;
                uint64_t got = 0;
                const auto b = bench::bestNsTurns(
                    2000, 10, [&] { got += readsThrough<0>(viaCache, at, 100); },
                    [&] { got += readsThrough<1>(onRam, at, 100); });
                sink += uint32_t(got);
                return b;
            });
            b3 = {std::min(b3[0], t[0]), std::min(b3[1], t[1])};
        }
        const double grantRead = b3[0] / 100, ramRead = b3[1] / 100;
        benchmark::DoNotOptimize(sink);
        state.counters["B1_engine_read_hit_vs_array_read(<=10)"] = engineHit / arrayRead;
        state.counters["B2_writeback_miss_evicting_vs_hit(<=4)"] = wbMiss / wbHit;
        state.counters["B2_allocations_per_writeback(0)"] = double(wbAllocations) / 1000.0;
        state.counters["B3_granted(1)"] = sp.granted && sp.direct ? 1 : 0;
        state.counters["B3_read_through_grant_vs_ram_direct(<=1.2)"] = grantRead / ramRead;
        state.counters["B3_grant_read_ns"] = grantRead;
        state.counters["B3_ram_read_ns"] = ramRead;
        state.counters["B4_read_hit_traced_vs_idle(report)"] = tracedHit / idleHit;
        state.counters["B4_idle_hit_vs_B1_hit(0.9..1.1)"] = idleHit / engineHit;
        state.counters["B4_events_seen(>0)"] = double(events);
        state.counters["B1_engine_read_hit_ns"] = engineHit;
        state.counters["B2_writeback_miss_evicting_ns"] = wbMiss;
        state.counters["B2_writeback_hit_ns"] = wbHit;
        state.counters["B1_array_read_ns"] = arrayRead;
        state.counters["C1_hit_32_vs_2_ways(<=1.5)"] = c1[1] / c1[0];
        state.counters["C1_miss_32_vs_2_ways(<=1.5)"] = c1[3] / c1[2];
        state.counters["C2_hit_vs_array_load(<=2)"] = found / plain;
        state.counters["C3_zero_size_read_once_vs_ram(<=2)"] = viaCache / direct;
        state.counters["C3_allocations_per_read(0)"] = double(allocations) / 1000.0;
        state.counters["C4_bypass_vs_no_cache(<=1.1)"] = bypass / noCache;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

// bus_bench's CachedRead8: a master, a decoder and a RAM, 8-byte reads on a kept route.
struct DirectRam {
    DirectRam() {
        master.reset(new pv::BusMaster("bench.cpu", nullptr));
        decoder.reset(new pv::BusDecoder("bench.bus", nullptr));
        ram.reset(pv::BusSlave::create("bench.ram", nullptr, 0, 4));
        master->pvbus_m.connectTo(decoder->pvbus_s);
        decoder->mapRange(0, 0x3FFFFFFF, 0, 0x3FFFFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        gen->write64(0x1000, 1);
    }
    ~DirectRam() {
        delete gen;
        master.reset();
        decoder.reset();
        ram.reset();
    }
    std::unique_ptr<pv::BusMaster> master;
    std::unique_ptr<pv::BusDecoder> decoder;
    std::unique_ptr<pv::BusSlave> ram;
    pv::TransactionGenerator* gen = nullptr;
};

// A master on the sized system cache (write-back, inner shareable accesses) before a RAM.
struct MainRoad {
    explicit MainRoad(const char* name, const char* reentrancy, const char* size = "65536", const char* ways = "4") {
        cache = buildCache(ctx, name,
                           {{"cache_size_in_bytes", size}, {"num_cache_ways", ways}, {"reentrancy_support", reentrancy}},
                           control, *ram);
        master.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        master.connectTo(cache->findPort("upstream[0]"));
        a.attributeWord = 0xFF | (1u << 8);
        uint64_t v = 0;
        access(true, ACE::ReadShared, 0x2000, &v); // the line is in
    }
    pv::Tx_Result access(bool isRead, ACE::ace_operation_t op, uint64_t address, uint64_t* v, bool window = false) {
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = reinterpret_cast<uint8_t*>(v);
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        r.wantsGrant = window;
        pv::Tx_Result res = isRead ? master.generator()->readRecord(&a, address, r)
                                   : master.generator()->writeRecord(&a, address, r);
        if (window && r.readGrant) {
            grant = r.readGrant;
            grantFirst = r.grantWindow.first;
            grantLast = r.grantWindow.last;
        }
        return res;
    }
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> cache;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:road_ram", nullptr, 0x100000, 3)};
    pv::pvbusmaster_t master;
    pv::TransactionAttributes a;
    uint8_t status = 0;
    const uint8_t* grant = nullptr;
    uint64_t grantFirst = 1, grantLast = 0;
};

// The S1 hit as the engine sees it: an 8-byte ReadShared of the line that is in.
cache::RequestRecord sharedHitRequest(const MainRoad& road, uint64_t* v) {
    cache::RequestRecord r;
    r.port = 0;
    r.operation = ACE::ReadShared;
    r.attributes = road.a;
    r.address = 0x2008;
    r.beats = 1;
    r.sizeCode = 3;
    r.data = reinterpret_cast<uint8_t*>(v);
    return r;
}

void BM_MainRoadRatios(benchmark::State& state) {
    for (auto _ : state) {
        DirectRam direct;
        MainRoad on("bench:mesh:road_on", "on"), off("bench:mesh:road_off", "off");
        MainRoad victims("bench:mesh:road_victims", "on", "4096", "1"); // 64 sets of one way
        uint64_t v = 0, n = 0;
        // The bus read and the two hits take many short turns, so that S1 and S3 compare like times.
        const auto s1 = bench::bestNsTurns(
            20000, 50,
            [&] {
                direct.gen->read64(0x1000 + ((n++ & 7) << 3), &v);
                benchmark::DoNotOptimize(v);
            },
            [&] { on.access(true, ACE::ReadShared, 0x2008, &v); },
            [&] { off.access(true, ACE::ReadShared, 0x2008, &v); });
        const double baseline = s1[0], hitOn = s1[1], hitOff = s1[2];
        // S2 and S4 divide by the hit timed as their own sides are, in one stretch of its own: the
        // best of many short turns falls in the machine's fastest minutes, which their sides miss.
        const double hitAlone = bestNs(200000, [&] { on.access(true, ACE::ReadShared, 0x2008, &v); });
        const long before = gAllocations.load();
        for (int i = 0; i < 1000; ++i) on.access(true, ACE::ReadShared, 0x2008, &v);
        const long allocations = gAllocations.load() - before;
        // S1w: a ReadOnce hit offers its window once; later reads go through it.
        const double windowed = bestNs(200000, [&] {
            uint64_t a = 0x2010;
            if (on.grant && a >= on.grantFirst && a + 7 <= on.grantLast)
                std::memcpy(&v, on.grant + (a - on.grantFirst), 8);
            else
                on.access(true, ACE::ReadOnce, a, &v, true);
            benchmark::DoNotOptimize(v);
        });
        // S2: lines 4 KiB apart share the one way of a set; each read misses and its victim was
        // made dirty by a write hit, whose own cost is measured alone and taken off.
        uint64_t flip = 0;
        const double missAndWrite = bestNs(20000, [&] {
            uint64_t a = (flip++ & 1) ? 0x3000 : 0x4000;
            victims.access(true, ACE::ReadShared, a, &v);
            victims.access(false, ACE::WriteUnique, a, &v);
        });
        const double writeHit = bestNs(20000, [&] { victims.access(false, ACE::WriteUnique, 0x4000, &v); });
        // S4: the hit with a callback on CACHE_READ_HIT.
        cache::GCache& engine = dynamic_cast<HLN310Interconnect::Cache&>(*on.cache).engine();
        uint64_t events = 0;
        RZO::v1::EventClass* ec = engine.statistics().readHit.getEventClass(1);
        ec->RegisterCallback(&countEvent, &events);
        const double traced = bestNs(200000, [&] { on.access(true, ACE::ReadShared, 0x2008, &v); });
        ec->UnregisterCallback(&countEvent, &events);
        state.counters["S1_read_shared_hit_vs_CachedRead8(<=3)"] = hitOn / baseline;
        state.counters["S1_allocations_per_hit(0)"] = double(allocations) / 1000.0;
        state.counters["S1w_windowed_read_once_vs_CachedRead8(<=1.2)"] = windowed / baseline;
        state.counters["S2_miss_dirty_victim_vs_hit(<=6)"] = (missAndWrite - writeHit) / hitAlone;
        state.counters["S3_hit_reentrancy_on_vs_off(<=1.3)"] = hitOn / hitOff;
        state.counters["S4_hit_traced_vs_idle(report)"] = traced / hitAlone;
        state.counters["S4_events_seen(>0)"] = double(events);
        state.counters["CachedRead8_ns"] = baseline;
        {
            // Where the hit's time goes: the engine alone, with its turn on the line, and the
            // cache's device entry (the rest is the bus between master and cache).
            const cache::RequestRecord r = sharedHitRequest(on, &v);
            state.counters["S1_parts_engine_chunk_ns"] = bestNs(200000, [&] { cache::RequestRecord q = r; engine.dispatchChunk(q); });
            state.counters["S1_parts_engine_dispatch_ns"] = bestNs(200000, [&] { cache::RequestRecord q = r; engine.dispatch(q); });
            auto& c = dynamic_cast<HLN310Interconnect::Cache&>(*on.cache);
            pv::TransactionRecord rec;
            rec.aceOperation = ACE::ReadShared;
            rec.data = reinterpret_cast<uint8_t*>(&v);
            rec.sizeCode = 3;
            rec.beatCount = 1;
            uint8_t st = 0;
            rec.beatStatus = &st;
            state.counters["S1_parts_cache_read_entry_ns"] = bestNs(200000, [&] {
                rec.completedBeats = 0;
                c.read(0, pv::ReadTransaction(0x2008, &rec, &on.a));
            });
        }
        state.counters["S1_hit_ns"] = hitOn;
        // S2's three sides, to tell which one moves when the ratio does.
        state.counters["S2_hit_alone_ns"] = hitAlone;
        state.counters["S2_miss_and_write_ns"] = missAndWrite;
        state.counters["S2_write_hit_ns"] = writeHit;
    }
}
BENCHMARK(BM_MainRoadRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

// The S1 hit alone (reentrancy "on"), for profiles: through the ports, and the engine's chunk.
void BM_SharedHitThroughPorts(benchmark::State& state) {
    MainRoad on("bench:mesh:road_profile", "on");
    uint64_t v = 0;
    for (auto _ : state) on.access(true, ACE::ReadShared, 0x2008, &v);
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_SharedHitThroughPorts);

// S2's miss with its dirty victim alone, for profiles: each read misses the one way of its set
// and evicts the line the write before made dirty.
void BM_MissDirtyVictimThroughPorts(benchmark::State& state) {
    MainRoad victims("bench:mesh:road_profile_victims", "on", "4096", "1");
    uint64_t v = 0, flip = 0;
    for (auto _ : state) {
        const uint64_t a = (flip++ & 1) ? 0x3000 : 0x4000;
        victims.access(true, ACE::ReadShared, a, &v);
        victims.access(false, ACE::WriteUnique, a, &v);
    }
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_MissDirtyVictimThroughPorts);

// S2's write hit alone, which its ratio takes off the miss and its write, for profiles.
void BM_WriteHitThroughPorts(benchmark::State& state) {
    MainRoad victims("bench:mesh:road_profile_write_hit", "on", "4096", "1");
    uint64_t v = 0;
    for (auto _ : state) victims.access(false, ACE::WriteUnique, 0x4000, &v);
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_WriteHitThroughPorts);

void BM_SharedHitEngineChunk(benchmark::State& state) {
    MainRoad on("bench:mesh:road_profile_chunk", "on");
    cache::GCache& engine = dynamic_cast<HLN310Interconnect::Cache&>(*on.cache).engine();
    uint64_t v = 0;
    const cache::RequestRecord r = sharedHitRequest(on, &v);
    for (auto _ : state) {
        cache::RequestRecord q = r;
        engine.dispatchChunk(q);
    }
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_SharedHitEngineChunk);

} // namespace

BENCHMARK_MAIN();
