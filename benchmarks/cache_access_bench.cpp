// The system cache's further access kinds, each against a baseline measured in this run.
// F1: a far add on a held, Unique, write-back line against an 8-byte write hit (<= 2x).
// Z1: an 8-byte read through the zero-size cache against "CachedRead8" (master, decoder, RAM;
//     the bus benchmark's baseline, built again here) (<= 2x): the same generator read, whose
//     route past the cache is kept, and a shareable ReadOnce that the cache itself forwards.
// D1: a debug-read miss with 1, 2, 4 and 8 in-flight buffers overlapping it against none
//     (reported; the cost per buffer should stay flat).
// W1: a full-line WriteBack that allocates against a WriteBack hit (<= 2x).
// BM_AccessRatios prints them.
#include <benchmark/benchmark.h>


#include <algorithm>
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
#include "pv/far_atomic.h"
#include "pv/master_adaptor.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"

#include "allocation_count.h"
#include "best_time.h"

namespace {

using bench::bestNs;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

constexpr uint32_t kWbNsh = 0xFF, kWbIsh = 0xFF | (1u << 8);

// A system cache (sized, or zero-size for size "0") between one master and a RAM.
struct CachePath {
    explicit CachePath(const char* size) {
        HLN310Interconnect::linkSystemCache();
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::Params p{{"cache_size_in_bytes", size},
                      {"num_upstream_ports", "2"},
                      {"num_downstream_ports", "1"},
                      {"reentrancy_support", "off"}};
        mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
        component.reset(f->instantiate("bench:mesh:hln310_cache", &ctx, p));
        f->release();
        cache = dynamic_cast<HLN310Interconnect::Cache*>(component.get());
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(component->findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0);
        ram->setAccess(0, 0x1000000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        component->findPort("downstream[0]").connectTo(ram->pvbus_s);
        master.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        master.connectTo(component->findPort("upstream[0]"));
        busMaster->pvbus_m.connectTo(component->findPort("upstream[1]"));
        gen = busMaster->control.createTransactionGenerator();
    }
    ~CachePath() { delete gen; }
    pv::Tx_Result access(bool isRead, ACE::ace_operation_t op, uint32_t word, uint64_t address, void* data,
                         uint32_t bytes) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = static_cast<uint8_t*>(data);
        r.sizeCode = 3;
        r.beatCount = bytes / 8;
        r.beatStatus = status;
        return isRead ? master.generator()->readRecord(&a, address, r) : master.generator()->writeRecord(&a, address, r);
    }
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> component;
    HLN310Interconnect::Cache* cache = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:ram", nullptr, 0x1000000, 3)};
    pv::pvbusmaster_t master;
    std::unique_ptr<pv::BusMaster> busMaster{new pv::BusMaster("bench.via", nullptr)};
    pv::TransactionGenerator* gen = nullptr;
    uint8_t status[64] = {};
};

// "CachedRead8": master, one-range decoder, RAM.
struct Direct {
    Direct() {
        master->pvbus_m.connectTo(decoder->pvbus_s);
        decoder->mapRange(0, 0x3FFFFFFF, 0, 0x3FFFFFFF)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    ~Direct() { delete gen; }
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("bench.cpu", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("bench.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, 0, 4)};
    pv::TransactionGenerator* gen = nullptr;
};

void BM_AccessRatios(benchmark::State& state) {
    for (auto _ : state) {
        // F1
        CachePath sized("1048576");
        uint64_t v = 1;
        sized.access(false, ACE::WriteNoSnoop, kWbNsh, 0x1000, &v, 8); // held Unique and dirty
        const double writeHit = bestNs(100000, [&](int i) {
            v = uint64_t(i);
            sized.access(false, ACE::WriteNoSnoop, kWbNsh, 0x1000 + ((i & 7) << 3), &v, 8);
        });
        uint8_t operand[16] = {1};
        pv::TransactionAttributes fa;
        fa.attributeWord = kWbNsh;
        fa.setServiceKind(pv::ServiceFarAtomic);
        pv::RandomContextTransactionGenerator* g = sized.master.generator();
        const double farAdd = bestNs(100000, [&](int i) {
            pv::FarAtomicRequest add(far_atomic::atomic_add, false, true, operand, 8);
            g->sendServiceRequest(sizeof add, &add, &fa, 0x1000 + ((i & 7) << 3), nullptr);
            benchmark::DoNotOptimize(add.priorValue);
        });

        // Z1
        CachePath zero("0");
        Direct direct;
        zero.access(true, ACE::ReadOnce, kWbIsh, 0x2000, &v, 8);
        const double zeroRead = bestNs(200000, [&](int i) {
            zero.access(true, ACE::ReadOnce, kWbIsh, 0x2000 + ((i & 63) << 3), &v, 8);
            benchmark::DoNotOptimize(v);
        });
        // The same generator read as the baseline, through the zero-size cache: its route past the
        // cache is kept after the first access.
        zero.gen->read64(0x2000, &v);
        const double zeroGenRead = bestNs(200000, [&](int i) {
            zero.gen->read64(0x2000 + ((i & 63) << 3), &v);
            benchmark::DoNotOptimize(v);
        });
        direct.gen->write64(0x1000, 1);
        direct.gen->read64(0x1000, &v);
        const double cachedRead8 = bestNs(200000, [&](int i) {
            direct.gen->read64(0x1000 + ((i & 63) << 3), &v);
            benchmark::DoNotOptimize(v);
        });

        // D1: a debug read of 8 bytes that misses; each buffer holds 4 of its bytes.
        cache::GCache& e = sized.cache->engine();
        uint8_t held[8][64] = {};
        double debugRead[5] = {};
        const uint32_t counts[5] = {0, 1, 2, 4, 8};
        for (int k = 0; k < 5; ++k) {
            std::vector<std::unique_ptr<cache::GCache::raii_add_to_list_t>> scopes;
            for (uint32_t b = 0; b < counts[k]; ++b)
                scopes.emplace_back(new cache::GCache::raii_add_to_list_t(
                    e, cache::AddrRange{0x300000 + 4 * (b & 1), 0x300003 + 4 * (b & 1)}, held[b], nullptr, true));
            debugRead[k] = bestNs(50000, [&](int) {
                sized.access(true, ACE::ReadNoSnoop, kWbNsh | pv::TransactionAttributes::DEBUG, 0x300000, &v, 8);
                benchmark::DoNotOptimize(v);
            });
        }

        // W1: 16384 lines, every one a miss into an empty entry, then the same lines again as hits.
        std::vector<uint8_t> line(64, 0x42);
        constexpr int kLines = 16384;
        double wbMiss = 1e30, wbHit = 1e30;
        for (int run = 0; run < 5; ++run) {
            e.invalidateAll(false, nullptr);
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < kLines; ++i)
                sized.access(false, ACE::WriteBack, kWbIsh, 0x400000 + uint64_t(i) * 64, line.data(), 64);
            auto t1 = std::chrono::steady_clock::now();
            for (int i = 0; i < kLines; ++i)
                sized.access(false, ACE::WriteBack, kWbIsh, 0x400000 + uint64_t(i) * 64, line.data(), 64);
            auto t2 = std::chrono::steady_clock::now();
            wbMiss = std::min(wbMiss, std::chrono::duration<double, std::nano>(t1 - t0).count() / kLines);
            wbHit = std::min(wbHit, std::chrono::duration<double, std::nano>(t2 - t1).count() / kLines);
        }

        state.counters["F1_far_add_vs_write_hit(<=2)"] = farAdd / writeHit;
        state.counters["F1_far_add_ns"] = farAdd;
        state.counters["Z1_zero_size_read_vs_CachedRead8(<=2)"] = zeroRead / cachedRead8;
        state.counters["Z1_CachedRead8_ns"] = cachedRead8;
        state.counters["Z1_generator_read_through_zero_size_vs_CachedRead8(<=2)"] = zeroGenRead / cachedRead8;
        for (int k = 1; k < 5; ++k)
            state.counters["D1_debug_miss_" + std::to_string(counts[k]) + "_buffers_vs_none"] =
                debugRead[k] / debugRead[0];
        state.counters["D1_ns_per_buffer_at_8"] = (debugRead[4] - debugRead[0]) / 8;
        state.counters["D1_ns_per_buffer_at_2"] = (debugRead[2] - debugRead[0]) / 2;
        state.counters["W1_allocating_writeback_vs_hit(<=2)"] = wbMiss / wbHit;
    }
}
BENCHMARK(BM_AccessRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

// Z1's shareable ReadOnce through the zero-size cache alone, for profiles.
void BM_ZeroSizeReadOnce(benchmark::State& state) {
    CachePath zero("0");
    uint64_t v = 0;
    for (auto _ : state) zero.access(true, ACE::ReadOnce, kWbIsh, 0x2000, &v, 8);
    benchmark::DoNotOptimize(v);
}
BENCHMARK(BM_ZeroSizeReadOnce);

} // namespace

BENCHMARK_MAIN();
