// Memory-controller hot paths against their baselines, side by side in one run (BM_Ratios):
//   ratio_unit_to_route  M1: a cached-route 4-byte read through a filter unit, against the same
//                        master reading the same RAM without the unit (goal <= 1.1);
//   ratio_reg_to_direct  M2: an accepted register read through the controller base (bus slave,
//                        register map, read trace with nobody listening), against
//                        BM_DirectSlaveRead (goal <= 2);
//   allocs_per_reg_read  heap allocations per accepted register read (goal 0);
//   ratio_channel_to_direct  M3: a cached-route 8-byte DRAM read through one memory-element
//                        channel (filter unit, controller filter, remapper, metadata controller),
//                        against BM_DirectSlaveRead (report; expect <= 1.5);
//   ratio_new_page_to_cached  M4: the first access of a new page (every decision asked again,
//                        the controller's checkPermission among them) against a cached access on
//                        the same channel (report).
#include <benchmark/benchmark.h>


#include <memory>

#include "allocation_count.h"
#include "best_time.h"
#include "gen/bus_protocols.h"
#include "interconnect_test_util.h"
#include "memory_controllers/tmk_base.h"
#include "mfw/control_protocol.h"
#include "vp_testing/model_context.h"

using bench::gAllocations;

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// ---- baselines --------------------------------------------------------------------------------

struct Direct {
    Direct() {
        master.pvbus_m.connectTo(slave.slave->pvbus_s);
        g = master.control.createTransactionGenerator();
    }
    void read() {
        uint32_t v = 0;
        g->read32(0x2A400018, &v);
        slave.accesses.clear();
    }
    ictest::RecordingSlave slave{"bench.direct"};
    pv::BusMaster master{"bench.cpu", nullptr};
    pv::TransactionGenerator* g = nullptr;
};

Direct& direct() {
    static Direct* d = new Direct;
    return *d;
}

struct Ram {
    explicit Ram(const char* name) : ram(pv::BusSlave::create(name, nullptr, uint64_t(1) << 32, 3)) {
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    }
    std::unique_ptr<pv::BusSlave> ram;
};

struct Route {
    Route() {
        master.pvbus_m.connectTo(ram.ram->pvbus_s);
        g = master.control.createTransactionGenerator();
        g->write32(0x80001000, 0x1234);
    }
    Ram ram{"bench.ram"};
    pv::BusMaster master{"bench.cpu.route", nullptr};
    pv::TransactionGenerator* g = nullptr;
};

Route& route() {
    static Route* r = new Route;
    return *r;
}

// ---- M1: the same RAM behind a filter unit ---------------------------------------------------------

struct UnitRoute {
    UnitRoute() : h("QFFilterUnit", {}, "css:mem_chn_filter0") {
        h.component->findPort("control").connectTo(control);
        control.isEnabled.bindFunction([] { return true; });
        control.checkPermission.bindFunction(
            [](const pv::TransactionAttributes*, unsigned long, bool, pv::RemapRequest&, bool&) { return true; });
        h.start();
        h.component->findPort("pvbus_m").connectTo(ram.ram->pvbus_s);
        h.bus("pvbus_s", "");
        h.generator->write32(0x80001000, 0x1234);
    }
    ictest::Harness h;
    Quorvel_Top_NMS::QFFilterControl_93 control;
    Ram ram{"bench.unit_ram"};
};

UnitRoute& unitRoute() {
    static UnitRoute* u = new UnitRoute;
    return *u;
}

// ---- M2: a register read through the controller base --------------------------------------------

class Controller : public TMKBaseNS::TMKBase {
public:
    Controller(const char* name, mfw::SimulationContext* context)
        : TMKBase("TMK330", name, context, {}, properties(), table()) {
        registerRegisters();
    }
    void registerRegisters() override { registerRows(table()); }
    static gen::ShellProperties properties() {
        gen::ShellProperties p;
        p.componentName = "TMK330";
        return p;
    }
    static std::vector<TMKBaseNS::RegisterRow> table() {
        using namespace TMKBaseNS;
        std::vector<RegisterRow> t;
        for (uint64_t off = 0; off < 0x400; off += 4)
            t.push_back({"MEMC_STATUS", off, 0x1377, 0x1377, Access::ReadWrite, RegisterKind::Field});
        return t;
    }
    bool checkPermission(const pv::TransactionAttributes*, uint64_t, bool, pv::RemapRequest&, bool&) override {
        return true;
    }
    bool isReady() override { return true; }
    void updateInterruptOutputs() override {}
};

struct Registers {
    Registers() : context(&scheduler), tmk("bench:tmk0", &context) {
        control.connectTo(tmk.findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0);
        master.pvbus_m.connectTo(tmk.findPort("apb_pvbus_s"));
        g = master.control.createTransactionGenerator();
    }
    void read() {
        uint32_t v = 0;
        g->read32(0x100, &v);
        benchmark::DoNotOptimize(v);
    }
    mfw::v1_scheduler::SchedulerInterfaceForComponents scheduler;
    vp_testing::ModelContext context;
    Controller tmk;
    mfw::MFWControlProtocol control;
    pv::BusMaster master{"bench.apb", nullptr};
    pv::TransactionGenerator* g = nullptr;
};

Registers& registers() {
    static Registers* r = new Registers;
    return *r;
}

// ---- M3/M4: one memory-element channel, its controller serving -------------------------------------

struct Channel {
    Channel() : h("WYQ_204_MemoryElement", params(), "css:mem") {
        h.start();
        h.component->findPortArrayElement("memory_channel_pvbus_m", 0).connectTo(ram.ram->pvbus_s);
        h.component->findPortArrayElement("memory_channel_pvbus_m", 1).connectTo(device.slave->pvbus_s);
        master.pvbus_m.connectTo(h.component->findPortArrayElement("memory_channel_pvbus_s", 0));
        g = master.control.createTransactionGenerator();
        g->write64(0x80001000, 0x1122334455667788ull);
        pageMaster.pvbus_m.connectTo(h.component->findPortArrayElement("memory_channel_pvbus_s", 1));
        pages = pageMaster.control.createTransactionGenerator();
    }
    static mfw::Params params() {
        mfw::Params p{{"memory_controllers", "2"}};
        for (const char* n : {"0", "1"}) p[std::string("tmk") + n + ".tmk.override_default_config"] = "true";
        return p;
    }
    uint64_t read() {
        uint64_t v = 0;
        g->read64(0x80001000, &v);
        return v;
    }
    // Channel 1 ends in a device, so new pages cost no storage.
    void readPage(uint64_t page) {
        uint64_t v = 0;
        pages->read64(0x80000000 + (page << 12), &v);
        device.accesses.clear();
    }
    ictest::Harness h;
    Ram ram{"bench.dram"};
    ictest::RecordingSlave device{"bench.dram1"};
    pv::BusMaster master{"bench.cpu.channel", nullptr};
    pv::BusMaster pageMaster{"bench.cpu.pages", nullptr};
    pv::TransactionGenerator* g = nullptr;
    pv::TransactionGenerator* pages = nullptr;
    uint64_t nextPage = 0;
};

Channel& channel() {
    static Channel* c = new Channel;
    return *c;
}

uint32_t readOnce(pv::TransactionGenerator* g) {
    uint32_t v = 0;
    g->read32(0x80001000, &v);
    return v;
}

void BM_DirectSlaveRead(benchmark::State& state) {
    Direct& d = direct();
    for (auto _ : state) d.read();
}
BENCHMARK(BM_DirectSlaveRead);

void BM_CachedRouteRead(benchmark::State& state) {
    Route& r = route();
    for (auto _ : state) benchmark::DoNotOptimize(readOnce(r.g));
}
BENCHMARK(BM_CachedRouteRead);

void BM_CachedRouteReadThroughFilterUnit(benchmark::State& state) {
    UnitRoute& u = unitRoute();
    for (auto _ : state) benchmark::DoNotOptimize(readOnce(u.h.generator));
}
BENCHMARK(BM_CachedRouteReadThroughFilterUnit);

void BM_ControllerRegisterRead(benchmark::State& state) {
    Registers& r = registers();
    for (auto _ : state) r.read();
}
BENCHMARK(BM_ControllerRegisterRead);

void BM_MemoryChannelCachedRead(benchmark::State& state) {
    Channel& c = channel();
    for (auto _ : state) benchmark::DoNotOptimize(c.read());
}
BENCHMARK(BM_MemoryChannelCachedRead);

void BM_MemoryChannelNewPage(benchmark::State& state) {
    Channel& c = channel();
    for (auto _ : state) c.readPage(c.nextPage++ % (1u << 18));
}
BENCHMARK(BM_MemoryChannelNewPage);

void BM_Ratios(benchmark::State& state) {
    Direct& d = direct();
    Route& r = route();
    UnitRoute& u = unitRoute();
    Registers& regs = registers();
    constexpr int kCalls = 200000;
    Channel& ch = channel();
    double routeNs = 0, unitNs = 0, directNs = 0, regNs = 0, channelNs = 0, newPageNs = 0, cachedPageNs = 0;
    long allocations = 0;
    for (auto _ : state) {
        routeNs = bench::bestNs(kCalls, [&] { benchmark::DoNotOptimize(readOnce(r.g)); });
        unitNs = bench::bestNs(kCalls, [&] { benchmark::DoNotOptimize(readOnce(u.h.generator)); });
        directNs = bench::bestNs(kCalls, [&] { d.read(); });
        regNs = bench::bestNs(kCalls, [&] { regs.read(); });
        const long before = gAllocations.load();
        for (int i = 0; i < kCalls; ++i) regs.read();
        allocations = gAllocations.load() - before;
        channelNs = bench::bestNs(kCalls, [&] { benchmark::DoNotOptimize(ch.read()); });
        // Fresh pages for every timed run (the page walk never comes back within the run).
        newPageNs = bench::bestNs(20000, [&] { ch.readPage(ch.nextPage++); });
        cachedPageNs = bench::bestNs(20000, [&] { ch.readPage(7); });
    }
    state.counters["route_ns"] = routeNs;
    state.counters["unit_ns"] = unitNs;
    state.counters["ratio_unit_to_route"] = unitNs / routeNs;
    state.counters["direct_ns"] = directNs;
    state.counters["reg_read_ns"] = regNs;
    state.counters["ratio_reg_to_direct"] = regNs / directNs;
    state.counters["allocs_per_reg_read"] = double(allocations) / kCalls;
    state.counters["channel_ns"] = channelNs;
    state.counters["ratio_channel_to_direct"] = channelNs / directNs;
    state.counters["new_page_ns"] = newPageNs;
    state.counters["cached_page_ns"] = cachedPageNs;
    state.counters["ratio_new_page_to_cached"] = newPageNs / cachedPageNs;
}
BENCHMARK(BM_Ratios)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
