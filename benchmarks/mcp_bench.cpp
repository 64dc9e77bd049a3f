// The manageability control processor's bus paths against baselines measured in the same run:
//   ratio_to_nonsecure  (SecureSharedRamRead) an 8-byte secure read of the shared RAM behind the
//                       secure filter at 0x45620000, against the non-secure shared RAM at
//                       0x45610000 (goal <= 1.2)
//   ratio_to_one_decoder (ItcramCachedRead) an 8-byte read of ITCRAM through the core's map
//                       (decoder and size-limit mapper), against the same RAM type behind one
//                       decoder (goal <= 1.2)
//   allocs_per_access   heap allocations per read once the route is cached (goal 0)
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "quorvel_top_factory.h"
#include "wyq_204_mcp.h"

#include "allocation_count.h"
#include "board_simulation.h"

using bench::gAllocations;

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using Clock = std::chrono::steady_clock;

using bench::simulation;

struct Master {
    explicit Master(mfw::Port& target) : master(new pv::BusMaster("bench:master", simulation().context())) {
        master->pvbus_m.connectTo(target);
        gen = master->control.createTransactionGenerator();
    }
    ~Master() { delete gen; }
    std::unique_ptr<pv::BusMaster> master;
    pv::TransactionGenerator* gen = nullptr;
};

// Configure, init and reset, as the platform runs them before the software starts.
void start(mfw::ComponentBase& c, mfw::MFWControlProtocol& control) {
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(c.findPort("$control"));
    control.configure({});
    control.init();
    control.reset(0);
}

struct Mcp {
    Mcp() {
        simulation();
        mfw::Params p;
        for (const char* t : {"terminal_uart0", "terminal_uart1"}) {
            p[std::string(t) + ".start_telnet"] = "false";
            p[std::string(t) + ".quiet"] = "true";
        }
        mfw::ComponentFactory* f = gen::newComponentFactory("WYQ_204_MCP");
        mcp.reset(f->instantiate("mcp", simulation().context(), p));
        f->release();
        side.reset(new Master(mcp->findPort("scp2mcp_pvbus_s")));
        start(*mcp, control);
    }
    ~Mcp() {
        control.terminate();
        control.disconnectAll();
        side.reset();
        mcp.reset();
    }
    std::unique_ptr<mfw::ComponentBase> mcp;
    std::unique_ptr<Master> side;
    mfw::MFWControlProtocol control;
};

// Best of five loops of reads over 64 words from `base`.
double readNs(pv::TransactionGenerator* g, uint64_t base) {
    uint64_t v = 0;
    g->read64(base, &v);
    double best = 1e9;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = Clock::now();
        for (std::size_t i = 0; i < 200000; ++i) {
            g->read64(base + ((i & 63) << 3), &v);
            benchmark::DoNotOptimize(v);
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 200000.0);
    }
    return best;
}

double allocationsPerRead(pv::TransactionGenerator* g, uint64_t base) {
    uint64_t v = 0;
    g->read64(base, &v);
    const long a0 = gAllocations.load();
    for (int i = 0; i < 10000; ++i) g->read64(base + ((i & 63) << 3), &v);
    return double(gAllocations.load() - a0) / 10000.0;
}

void BM_SecureSharedRamRead(benchmark::State& state) {
    Mcp m;
    pv::TransactionGenerator* g = m.side->gen;
    g->setNonSecure(false);
    for (auto _ : state) benchmark::DoNotOptimize(readNs(g, 0x45620000));
    double secure = 1e9, plain = 1e9;
    for (int k = 0; k < 3; ++k) {
        secure = std::min(secure, readNs(g, 0x45620000));
        plain = std::min(plain, readNs(g, 0x45610000));
    }
    state.counters["ns_secure"] = secure;
    state.counters["ns_nonsecure"] = plain;
    state.counters["ratio_to_nonsecure"] = secure / plain;
    state.counters["allocs_per_access"] = allocationsPerRead(g, 0x45620000);
}
BENCHMARK(BM_SecureSharedRamRead)->Iterations(1);

void BM_ItcramCachedRead(benchmark::State& state) {
    Mcp m;
    // The baseline: the same RAM type, built through its factory, behind one decoder.
    mfw::ComponentFactory* f = gen::newComponentFactory("RAMDevice");
    std::unique_ptr<mfw::ComponentBase> ram(f->instantiate("bench:ram", simulation().context(), {{"size", "262144"}}));
    f->release();
    mfw::MFWControlProtocol ramControl;
    start(*ram, ramControl);
    pv::BusDecoder decoder("bench:decoder", simulation().context());
    Master direct(decoder.pvbus_s);
    decoder.mapRange(0x800000, 0xffffff, 0, 0x7fffff)->connectTo(ram->findPort("pvbus"));
    for (auto _ : state) benchmark::DoNotOptimize(readNs(m.side->gen, 0x800000));
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, readNs(m.side->gen, 0x800000));
        base = std::min(base, readNs(direct.gen, 0x800000));
    }
    state.counters["ns_itcram"] = mine;
    state.counters["ns_one_decoder"] = base;
    state.counters["ratio_to_one_decoder"] = mine / base;
    state.counters["allocs_per_access"] = allocationsPerRead(m.side->gen, 0x800000);
}
BENCHMARK(BM_ItcramCachedRead)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
