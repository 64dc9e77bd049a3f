// The cache component with its state modelled, against baselines measured in the same run.
// B4: a snoop ReadShared hit on a valid line against a plain lookup of that line (report; flag
//     above 5x).
// B5: WriteUnique on a line held Unique against a WriteNoSnoop hit (<= 1.5x); WriteUnique on a
//     shared line, one holder snooped and a CleanUnique below (report; the snoop from below that
//     makes the line shared again each time is measured apart and taken off).
// B6: a read hit through the modelled entry, without and with a CACHE_READ_HIT subscriber, against
//     the read routed around the cache (B1 of pvcache_bench) (report both).
#include <benchmark/benchmark.h>

#include <memory>

#include "gen/factory_registry.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/simulation_context.h"
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"
#include "pvcache/pvcache.h"
#include "quorvel_top_factory.h"
#include "rzo/trace_interface.h"

#include "best_time.h"

namespace {

using bench::bestNs;
using namespace ACE;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// The holder above on port 1: answers every snoop as a sharer without data.
struct Sharer : pv::pvbusmaster_t::device_if {
    void aceSnoopRequest(uint32_t, SnoopRequest* q) override { q->response = RespIsShared; }
    void debugACESnoopRequest(uint32_t, SnoopRequest* q) override { q->response = 0; }
};

struct Rig {
    Rig() {
        PVCache::linkPVCache();
        Quorvel_Top_NMS::registerPlatformFactories();
        mfw::ComponentFactory* f = gen::newComponentFactory("PVCache");
        component.reset(f->instantiate("bench.l1", &ctx,
                                       {{"reentrancy_support", "off"}, {"cache_line_length_in_bytes", "64"},
                                        {"number_of_sets", "64"}}));
        f->release();
        cache = dynamic_cast<PVCache::ZeroAndNonZeroCache*>(component.get());
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(component->findPort("$control"));
        ram->setAccess(0, 0x200000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        component->findPort("downstream[0]").connectTo(ram->pvbus_s);
        master.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        master.connectTo(component->findPort("upstream[0]"));
        other.initialiseWithoutLogger(1, "other", nullptr, &sharer);
        other.connectTo(component->findPort("upstream[1]"));
        control.configure({});
        control.init();
        control.reset(0);
    }
    pv::Tx_Result access(bool isRead, ace_operation_t op, uint32_t word, uint64_t address, uint64_t* v) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = reinterpret_cast<uint8_t*>(v);
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        return isRead ? master.generator()->readRecord(&a, address, r) : master.generator()->writeRecord(&a, address, r);
    }
    void snoopShared(uint64_t address) {
        SnoopRequest q;
        q.operation = ReadShared;
        q.domain = InnerShareable;
        q.first = address;
        q.last = address + 7;
        q.data = line;
        cache->aceSnoopRequest(0, &q);
    }
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> component;
    PVCache::ZeroAndNonZeroCache* cache = nullptr;
    mfw::MFWControlProtocol control;
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench:ram", nullptr, 0x200000, 3)};
    pv::pvbusmaster_t master, other;
    Sharer sharer;
    uint8_t status = 0;
    uint8_t line[64] = {};
};

constexpr uint32_t kWB = 0xFF, kWBIsh = 0xFF | (1u << 8);

void BM_ModelledRatios(benchmark::State& state) {
    for (auto _ : state) {
        Rig rig;
        cache::GCache& g = rig.cache->engine();
        uint64_t v = 0;
        // B4
        rig.access(true, ReadNoSnoop, kWBIsh, 0x1000, &v);
        const double snoop = bestNs(200000, [&] { rig.snoopShared(0x1000); });
        uint32_t sink = 0;
        const double lookup = bestNs(500000, [&] {
            sink += g.findEntry(0x1000);
            benchmark::DoNotOptimize(sink);
        });
        // B5
        rig.access(false, WriteNoSnoop, kWB, 0x2000, &v);
        const double noSnoop = bestNs(200000, [&] { rig.access(false, WriteNoSnoop, kWB, 0x2000, &v); });
        rig.access(false, WriteUnique, kWBIsh, 0x3000, &v);
        const double unique = bestNs(200000, [&] { rig.access(false, WriteUnique, kWBIsh, 0x3000, &v); });
        const double sharedAndSnoop = bestNs(100000, [&] {
            rig.snoopShared(0x3000);
            rig.access(false, WriteUnique, kWBIsh, 0x3000, &v);
        });
        const double snoopAlone = bestNs(100000, [&] { rig.snoopShared(0x3000); });
        // B6
        rig.access(true, ReadNoSnoop, kWB, 0x4000, &v);
        const double hit = bestNs(200000, [&] { rig.access(true, ReadNoSnoop, kWB, 0x4000, &v); });
        mfw::ComponentTrace& t = rig.cache->debugObject()->componentTrace();
        RZO::v1::EventClass* ec = t.getTraceSourceByName("CACHE_READ_HIT")->getEventClass(0xF);
        struct Count {
            static void on(void* u, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<long*>(u); }
        };
        long fired = 0;
        ec->RegisterCallback(&Count::on, &fired);
        const double hitTraced = bestNs(200000, [&] { rig.access(true, ReadNoSnoop, kWB, 0x4000, &v); });
        ec->UnregisterCallback(&Count::on, &fired);
        const double bypass = bestNs(200000, [&] { rig.access(true, ReadNoSnoop, 0x00, 0x5000, &v); });

        state.counters["B4_snoop_ReadShared_hit_vs_lookup(report,flag>5)"] = snoop / lookup;
        state.counters["B5_WriteUnique_unique_vs_WriteNoSnoop_hit(<=1.5)"] = unique / noSnoop;
        state.counters["B5_WriteUnique_shared_vs_WriteNoSnoop_hit(report)"] = (sharedAndSnoop - snoopAlone) / noSnoop;
        state.counters["B6_modelled_read_hit_vs_B1(report)"] = hit / bypass;
        state.counters["B6_modelled_read_hit_traced_vs_B1(report)"] = hitTraced / bypass;
        state.counters["hits_traced"] = double(fired);
    }
}

BENCHMARK(BM_ModelledRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
