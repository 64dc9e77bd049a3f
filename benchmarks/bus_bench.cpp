// The bus's hot paths against baselines measured in the same binary.
//
// Ratios reported as counters:
//   ratio_to_virtual_copy  cached-route 8-byte access / a direct virtual call copying 8 bytes (goal <= 8)
//   ratio_to_ranges1       cached-route cost with N decoder ranges / with 1 range (goal 0.9..1.1:
//                          flat in N once the route is cached)
//   ns_per_miss            a page's first access through a decoder of N ranges (goal <= 2,000 for
//                          N <= 64, goals.tsv)
//   miss_ns_per_range      cost of a miss divided by the decoder's ranges
//   walk_ns_per_range      what each range adds to a miss: (miss with N - miss with 1) / (N - 1);
//                          linear in N keeps it flat (goals.tsv: at 1,024 against 256, <= 1.5)
//   ratio_to_memcpy        direct-pointer or burst copy / memcpy of the same size
//                          (goal 1 +- 0.05 for direct pointers, >= 0.6 of memcpy speed for bursts)
//   allocs_per_access, map_lookups_per_access: 0 on the hot path
//   bytes_per_channel: heap bytes a cached channel costs
//   ratio_to_mappers0      cached-route access with 1 or 3 mappers in the path / with none (goal within 1.1)
//   ratio_to_whole_page    read in a page holding a 512-byte window / a read on a whole-page route
//                          (reported; allocs_per_access 0)
//   ratio_10000_to_1000    revokeAll of 10,000 decisions / of 1,000, both from a cold cache (linear: goal <= 12);
//                          warm_ratio_10000_to_1000 the same straight after recording
#include "best_time.h"
#include "cached_read_loop.h"
#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

static uint64_t g_allocs = 0;
static uint64_t g_allocBytes = 0;

// The counting operators stay out of line: inlined, gcc pairs the malloc in one with the free in
// the other and reports a mismatch of new and delete.
__attribute__((noinline)) void* operator new(std::size_t n) {
    ++g_allocs;
    g_allocBytes += n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double nsPerCall(F&& f, std::size_t n = 2000000) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f(i);
    auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(n);
}

// The baseline: a virtual call, made through a pointer the compiler cannot see through,
// to a function that copies 8 bytes.
struct Copier {
    virtual ~Copier() = default;
    virtual void copy(void* d, const void* s) = 0;
};
struct Copier8 : Copier {
    __attribute__((noinline)) void copy(void* d, const void* s) override { std::memcpy(d, s, 8); }
};
struct Copier4 : Copier {
    __attribute__((noinline)) void copy(void* d, const void* s) override { std::memcpy(d, s, 4); }
};

Copier* makeCopier() {
    static Copier8 c8;
    static Copier4 c4;
    Copier* volatile p = &c8;
    Copier* volatile q = &c4;
    (void)q;
    return p;
}

// One loop for both sides of a copy comparison.
__attribute__((noinline)) double copyLoopNs(const uint8_t* src, uint8_t* dst, std::size_t bytes, std::size_t n) {
    double best = 1e9;
    for (int k = 0; k < 5; ++k)
        best = std::min(best, nsPerCall([&](std::size_t) {
            std::memcpy(dst, src, bytes);
            benchmark::DoNotOptimize(dst);
            benchmark::ClobberMemory();
        }, n));
    return best;
}

double virtualCopyBaseline() {
    Copier* c = makeCopier();
    alignas(8) uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8];
    double best = 1e9;
    for (int k = 0; k < 5; ++k)
        best = std::min(best, nsPerCall([&](std::size_t i) {
            src[0] = uint8_t(i);
            c->copy(dst, src);
            benchmark::DoNotOptimize(dst);
        }));
    return best;
}

double memcpyBaseline(std::size_t bytes) {
    alignas(4096) static uint8_t a[8192], b[8192];
    return copyLoopNs(a, b, bytes, bytes >= 4096 ? 200000 : 2000000);
}

// master -> decoder (N ranges; the RAM's range first, so a lookup walks them all) -> RAM.
struct Platform {
    explicit Platform(int ranges) {
        master.reset(new pv::BusMaster("bench.cpu", nullptr));
        decoder.reset(new pv::BusDecoder("bench.bus", nullptr));
        ram.reset(pv::BusSlave::create("bench.ram", nullptr, 0, 4));
        master->pvbus_m.connectTo(decoder->pvbus_s);
        decoder->mapRange(0, 0x3FFFFFFF, 0, 0x3FFFFFFF)->connectTo(ram->pvbus_s);
        for (int i = 1; i < ranges; ++i) {
            uint64_t b = 0x100000000ull + uint64_t(i) * 0x10000;
            decoder->mapRange(b, b + 0xFFFF, 0, 0xFFFF);
        }
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    ~Platform() {
        delete gen;
        master.reset();
        decoder.reset();
        ram.reset();
    }
    std::unique_ptr<pv::BusMaster> master;
    std::unique_ptr<pv::BusDecoder> decoder;
    std::unique_ptr<pv::BusSlave> ram;
    pv::TransactionGenerator* gen;
};

template <bool Write>
double cachedAccessNs(Platform& p, std::size_t n = 2000000) {
    uint64_t v = 0;
    p.gen->write64(0x1000, 1);
    p.gen->read64(0x1000, &v);
    double best = 1e9;
    for (int k = 0; k < 5; ++k)
        best = std::min(best, nsPerCall([&](std::size_t i) {
            uint64_t a = 0x1000 + ((i & 63) << 3);
            if (Write)
                p.gen->write64(a, i);
            else
                p.gen->read64(a, &v);
            benchmark::DoNotOptimize(v);
        }, n));
    return best;
}

template <bool Write>
void BM_CachedRoute8(benchmark::State& state) {
    Platform p(1);
    uint64_t v = 0;
    p.gen->write64(0x1000, 1);
    p.gen->read64(0x1000, &v);
    uint64_t allocs0 = g_allocs, lookups0 = pv::g_mapLookups, n = 0;
    for (auto _ : state) {
        uint64_t a = 0x1000 + ((n & 63) << 3);
        if (Write)
            p.gen->write64(a, n);
        else
            p.gen->read64(a, &v);
        benchmark::DoNotOptimize(v);
        ++n;
    }
    state.counters["allocs_per_access"] = double(g_allocs - allocs0) / double(n ? n : 1);
    state.counters["map_lookups_per_access"] = double(pv::g_mapLookups - lookups0) / double(n ? n : 1);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, cachedAccessNs<Write>(p));
        base = std::min(base, virtualCopyBaseline());
    }
    state.counters["ns_per_access"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_virtual_copy"] = mine / base;
}
BENCHMARK_TEMPLATE(BM_CachedRoute8, false)->Name("CachedRead8")->Iterations(2000000);
BENCHMARK_TEMPLATE(BM_CachedRoute8, true)->Name("CachedWrite8")->Iterations(2000000);

void BM_CachedRouteAsDecoderGrows(benchmark::State& state) {
    Platform p(int(state.range(0)));
    Platform one(1);
    uint64_t v = 0, n = 0;
    p.gen->read64(0x1000, &v);
    for (auto _ : state) {
        p.gen->read64(0x1000 + ((n & 63) << 3), &v);
        benchmark::DoNotOptimize(v);
        ++n;
    }
    // The two sides take turns in short runs, so that both meet the same machine load.
    for (Platform* q : {&p, &one}) {
        q->gen->write64(0x1000, 1);
        q->gen->read64(0x1000, &v);
    }
    auto reads = [&v](Platform& q) {
        return [&q, &v](int i) {
            q.gen->read64(0x1000 + ((uint64_t(i) & 63) << 3), &v);
            benchmark::DoNotOptimize(v);
        };
    };
    const auto best = bench::bestNsTurns(100000, 30, reads(p), reads(one));
    const double mine = best[0], ranges1 = best[1];
    state.counters["ns_per_access"] = mine;
    state.counters["ratio_to_ranges1"] = mine / ranges1;
}
BENCHMARK(BM_CachedRouteAsDecoderGrows)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1000000);

// A miss: the route is revoked, the next access probes through the decoder again.
auto misses(Platform& p) {
    return [&p] {
        uint64_t v = 0;
        p.master->channelRoot().busMapChanged(0x1000, 0x1000);
        p.gen->read64(0x1000, &v);
        benchmark::DoNotOptimize(v);
    };
}

void BM_MissAsDecoderGrows(benchmark::State& state) {
    const int ranges = int(state.range(0));
    Platform p(ranges);
    Platform one(1);
    uint64_t v = 0;
    p.gen->read64(0x1000, &v);
    one.gen->read64(0x1000, &v);
    for (auto _ : state) misses(p)();
    // The two sides take turns in short runs, so that both meet the same machine load.
    const auto best = bench::bestNsTurns(2000, 30, misses(p), misses(one));
    const double mine = best[0], base = best[1];
    state.counters["ns_per_miss"] = mine;
    state.counters["miss_ns_per_range"] = mine / ranges;
    if (ranges > 1) state.counters["walk_ns_per_range"] = std::max(0.0, mine - base) / (ranges - 1);
}
BENCHMARK(BM_MissAsDecoderGrows)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Iterations(20000);

// Through an acquired direct-memory pointer, against memcpy of the same size.
void BM_DirectPointer(benchmark::State& state) {
    const std::size_t bytes = std::size_t(state.range(0));
    Platform p(1);
    p.gen->write64(0x2000, 1);
    pv::DirectAccessRegion r;
    auto* impl = static_cast<pv::TransactionGeneratorImpl*>(p.gen);
    if (!p.gen->requestDirectAccess(true, &impl->attributes(), nullptr, 0x2000, &r)) {
        state.SkipWithError("no direct access");
        return;
    }
    static std::vector<uint8_t> dst(1 << 16);
    uint8_t* src = r.pointer;
    for (auto _ : state) {
        std::memcpy(dst.data(), src, bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    alignas(4096) static uint8_t out[8192];
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, copyLoopNs(src, out, bytes, bytes >= 4096 ? 200000 : 2000000));
        base = std::min(base, memcpyBaseline(bytes));
    }
    state.counters["ratio_to_memcpy"] = mine / base;
}
BENCHMARK(BM_DirectPointer)->Arg(8)->Arg(4096);

// 4 KiB bursts through a cached route. The buffer is page-aligned as the baseline's are: a
// destination a few bytes past the RAM page's alignment makes every load of the copy wait on a
// store it only seems to alias (4 KiB aliasing), which measures the host, not the bus.
void BM_Burst4KiB(benchmark::State& state) {
    Platform p(1);
    alignas(4096) static uint8_t storage[4096];
    struct { uint8_t* data() { return storage; } } buf;
    p.gen->writeBurst(0x3000, buf.data(), 3, 512, false, nullptr);
    p.gen->readBurst(0x3000, buf.data(), 3, 512, false, nullptr);
    uint64_t allocs0 = g_allocs, n = 0;
    for (auto _ : state) {
        p.gen->readBurst(0x3000, buf.data(), 3, 512, false, nullptr);
        benchmark::ClobberMemory();
        ++n;
    }
    state.counters["allocs_per_access"] = double(g_allocs - allocs0) / double(n ? n : 1);
    double best = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        for (int j = 0; j < 3; ++j)
            best = std::min(best, nsPerCall([&](std::size_t) {
                p.gen->readBurst(0x3000, buf.data(), 3, 512, false, nullptr);
                benchmark::ClobberMemory();
            }, 200000));
        base = std::min(base, memcpyBaseline(4096));
    }
    // Speed relative to memcpy: 1 means as fast.
    state.counters["ratio_to_memcpy"] = base / best;
}
BENCHMARK(BM_Burst4KiB);

// Heap bytes per cached channel: touch K pages a second time with another attribute set
// (the pages exist already, so only channels are created).
void BM_BytesPerChannel(benchmark::State& state) {
    const uint64_t K = 4096;
    Platform p(1);
    uint64_t v;
    for (uint64_t i = 0; i < K; ++i) p.gen->read64(i << 12, &v);
    p.gen->setPrivileged(true);
    uint64_t bytes0 = g_allocBytes;
    for (uint64_t i = 0; i < K; ++i) p.gen->read64(i << 12, &v);
    double perChannel = double(g_allocBytes - bytes0) / double(K);
    for (auto _ : state) benchmark::DoNotOptimize(perChannel);
    state.counters["bytes_per_channel"] = perChannel;
    state.counters["channels"] = double(p.master->channelRoot().readCache.channelCount());
}
BENCHMARK(BM_BytesPerChannel)->Iterations(1);

// A 512-byte window inside a page of the RAM's range, routed to a second RAM: reads in the window
// against reads on a whole-page route of the same decoder.
void BM_SubPageWindowRead(benchmark::State& state) {
    Platform p(1);
    std::unique_ptr<pv::BusSlave> small{pv::BusSlave::create("bench.small", nullptr, 0, 4)};
    small->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    p.decoder->mapRange(0x2000, 0x21FF, 0, 0x1FF)->connectTo(small->pvbus_s);
    uint64_t v = 0, n = 0;
    p.gen->read64(0x2000, &v);
    p.gen->read64(0x1000, &v);
    const uint64_t allocs0 = g_allocs;
    for (auto _ : state) {
        p.gen->read64(0x2000 + ((n & 63) << 3), &v);
        benchmark::DoNotOptimize(v);
        ++n;
    }
    state.counters["allocs_per_access"] = double(g_allocs - allocs0) / double(n ? n : 1);
    auto loop = [&p](uint64_t base) {
        uint64_t w = 0;
        return nsPerCall([&](std::size_t i) {
            p.gen->read64(base + ((i & 63) << 3), &w);
            benchmark::DoNotOptimize(w);
        }, 1000000);
    };
    double window = 1e9, whole = 1e9;
    for (int k = 0; k < 5; ++k) { // interleaved, best of each
        window = std::min(window, loop(0x2000));
        whole = std::min(whole, loop(0x1000));
    }
    state.counters["ns_window"] = window;
    state.counters["ns_whole_page"] = whole;
    state.counters["ratio_to_whole_page"] = window / whole;
}
BENCHMARK(BM_SubPageWindowRead)->Iterations(1000000);

// master -> N mappers without controllers -> decoder -> RAM: the cached route bypasses them all.
struct MappedPlatform : Platform {
    explicit MappedPlatform(int mappers) : Platform(1) {
        if (mappers == 0) return;
        master->pvbus_m.disconnectFrom(decoder->pvbus_s);
        for (int i = 0; i < mappers; ++i)
            chain.emplace_back(new pv::PVBusMapper("bench.map" + std::to_string(i), nullptr, 1, 1, mfw::Params()));
        master->pvbus_m.connectTo(chain.front()->slavePort(0));
        for (int i = 0; i + 1 < mappers; ++i) chain[i]->masterPort(0).connectTo(chain[i + 1]->slavePort(0));
        chain.back()->masterPort(0).connectTo(decoder->pvbus_s);
    }
    ~MappedPlatform() {
        delete gen;
        gen = nullptr;
        master.reset();
        chain.clear();
    }
    std::vector<std::unique_ptr<pv::PVBusMapper>> chain;
};

void BM_CachedRouteThroughMappers(benchmark::State& state) {
    MappedPlatform p0(0), p1(1), p3(3);
    uint64_t v = 0, n = 0;
    for (auto _ : state) {
        p3.gen->read64(0x1000 + ((n & 63) << 3), &v);
        benchmark::DoNotOptimize(v);
        ++n;
    }
    double t0 = 1e9, t1 = 1e9, t3 = 1e9;
    // Interleaved, best of each: the three see the same machine load, and each is timed at every
    // stack placement, so that none keeps a slow one this process drew (one side, any, took about
    // 1.25x as long as the others in some processes).
    for (int k = 0; k < 7; ++k)
        for (std::size_t s = 0; s < bench::kStackShifts; ++s) {
            const std::size_t shift = s * bench::kStackShiftStep;
            t0 = std::min(t0, bench::withStackShift(shift, [&] {
                return bench::cachedReadNs<0>(p0.gen, 125000);
            }));
            t1 = std::min(t1, bench::withStackShift(shift, [&] {
                return bench::cachedReadNs<1>(p1.gen, 125000);
            }));
            t3 = std::min(t3, bench::withStackShift(shift, [&] {
                return bench::cachedReadNs<3>(p3.gen, 125000);
            }));
        }
    state.counters["ns_mappers0"] = t0;
    state.counters["ns_mappers1"] = t1;
    state.counters["ns_mappers3"] = t3;
    state.counters["ratio_1_to_mappers0"] = t1 / t0;
    state.counters["ratio_3_to_mappers0"] = t3 / t0;
}
BENCHMARK(BM_CachedRouteThroughMappers)->Iterations(1000000);

// Keeps a channel alive the way a master's cache does.
struct ChannelKeeper : pv::Channel<pv::AccessRead>::Observer {
    std::vector<pv::Channel<pv::AccessRead>*> held;
    void channelInvalidated(pv::Channel<pv::AccessRead>* c) override { c->release(); }
};

void evictCaches() {
    static std::vector<uint8_t> junk(64u << 20);
    for (std::size_t i = 0; i < junk.size(); i += 64) junk[i] = uint8_t(junk[i] + 1);
    benchmark::ClobberMemory();
}

double revokeAllNs(std::size_t decisions, bool cold = true) {
    static pv::AbortingDownStreamRequestEndpoint<pv::AccessRead> end;
    double best = 1e18;
    for (int k = 0; k < 5; ++k) {
        pv::RemapDecisionGroup g;
        ChannelKeeper keeper;
        for (std::size_t i = 0; i < decisions; ++i) {
            auto* c = new pv::Channel<pv::AccessRead>(&end, pv::TransactionAttributes{});
            c->addRef();
            c->observers.add(&keeper);
            g.recordDecision(c, g.beginDecision());
        }
        // Both sizes start from the same (cold) cache, so the ratio shows the algorithm, not L2 size.
        if (cold) evictCaches();
        auto t0 = Clock::now();
        g.revokeAll();
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    return best;
}

void BM_RevokeAll(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(revokeAllNs(1000));
    double t1000 = 1e18, t10000 = 1e18, w1000 = 1e18, w10000 = 1e18;
    for (int k = 0; k < 3; ++k) {
        t1000 = std::min(t1000, revokeAllNs(1000));
        t10000 = std::min(t10000, revokeAllNs(10000));
        w1000 = std::min(w1000, revokeAllNs(1000, false));
        w10000 = std::min(w10000, revokeAllNs(10000, false));
    }
    state.counters["ns_per_decision_1000"] = t1000 / 1000;
    state.counters["ns_per_decision_10000"] = t10000 / 10000;
    state.counters["ratio_10000_to_1000"] = t10000 / t1000;
    // Straight after recording: 1,000 decisions still sit in L2, 10,000 do not.
    state.counters["warm_ratio_10000_to_1000"] = w10000 / w1000;
}
BENCHMARK(BM_RevokeAll)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
