// The compute subsystem's run-time paths against direct bindings, side by side in one run:
//   ratio_to_direct  shared interrupt source -> spis_in[n] -> spis_out[n] -> sink, against a
//                    Signal port bound straight to the sink (goal <= 2 at diagnostics 0,
//                    <= 2.5 at diagnostics 4 for an unmonitored line);
//                    reset_in[k] -> gating -> reset_out[k] -> sink, the same baseline;
//                    one remap through a mapper control port, against a bound lambda
//                    returning 0 (goal <= 1.2).
//   allocs_per_call  heap allocations per call (goal 0).
//   ratio_to_unwired construction and teardown of the compute subsystem against the same without
//                    its connection rows (the runner's own time taken out; expect < 2).
//   ratio_to_direct  (CachedReadThroughHni) a cached read from a master on exclusive_monitor_6
//                    through hni_decoder, hni_logger and xbq250 to a RAM on customer_ext_pvbus_m2,
//                    against the master bound straight to the RAM (goal <= 1.5, loggers idle).
//   Q4 (goals.tsv)   building the compute subsystem with its two TLU_170 system MMUs against
//                    building it with placeholders in their place (reported), and the
//                    allocations each further TBU of a TLU_170 costs (reported).
#include <benchmark/benchmark.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "k4tlm_quorvel_css.h"
#include "outside/test_core.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/remap.h"
#include "quorvel_top_factory.h"

#include "allocation_count.h"
#include "board_simulation.h"

using bench::gAllocations;

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using Css = Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS;
using Signal = Quorvel_Top_NMS::Signal_93;
using Clock = std::chrono::steady_clock;

template <class F> double nsPerCall(F&& f, std::size_t n = 1000000) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

using bench::simulation;

// A compute subsystem without terminal windows; the caller owns it.
Css* build(const std::string& diagnostics) {
    mfw::SimulationContext* context = simulation().context(); // registers the factories first
    mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_CSS");
    mfw::Params p = {{"diagnostics", diagnostics}, {"monitor_interrupts", "3"}};
    // No terminal listens: the run may share the host with others.
    for (const char* t : {"terminal_uart_ap", "terminal_uart1_ap", "terminal_sec_uart_ap", "scp.terminal_uart_aon",
                          "mcp.terminal_uart0", "mcp.terminal_uart1"}) {
        p[std::string(t) + ".start_telnet"] = "false";
        p[std::string(t) + ".mode"] = "none";
        p[std::string(t) + ".quiet"] = "true";
    }
    Css* c = dynamic_cast<Css*>(f->instantiate("css", context, p));
    f->release();
    return c;
}

// One compute subsystem per diagnostics level, built once for the whole run and initialised.
// Kept for the process, like the simulation: torn down at exit, after the registries its
// components leave have gone, it would crash it.
Css& css(const std::string& diagnostics) {
    static std::map<std::string, Css*> built;
    Css*& c = built[diagnostics];
    if (!c) {
        c = build(diagnostics);
        mfw::MFWControlProtocol control;
        control.connectTo(c->findPort("$control"));
        control.init();
    }
    return *c;
}

struct Sink {
    Signal port;
    long count = 0;
    Sink() {
        port.setValue.bindFunction([this](mfw::Signal::State s) { count += s; });
    }
};

// A source bound straight to the receivers on `out` (the sink and whatever the wiring joined
// there): the baseline of both signal paths.
double directNs(mfw::Port& out) {
    Signal source;
    source.connectTo(out);
    return nsPerCall([&](std::size_t i) { source.setValue(mfw::Signal::State(i & 1)); });
}

// A source bound to `in`, a sink bound to `out`; calls alternate Set and Clear.
void runSignalPath(benchmark::State& state, mfw::Port& in, mfw::Port& out) {
    Sink sink;
    sink.port.connectTo(out);
    Signal source;
    source.connectTo(in);
    source.setValue(mfw::Signal::Clear);
    const long before = gAllocations.load();
    std::size_t n = 0;
    for (auto _ : state) source.setValue(mfw::Signal::State(n++ & 1));
    state.counters["allocs_per_call"] = double(gAllocations.load() - before) / double(n ? n : 1);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, nsPerCall([&](std::size_t i) { source.setValue(mfw::Signal::State(i & 1)); }));
        base = std::min(base, directNs(out));
    }
    state.counters["ns_per_call"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
    benchmark::DoNotOptimize(sink.count);
}

void BM_SharedInterruptRelay(benchmark::State& state) {
    // Line 300 is not in the monitored list ("3") and has one source.
    Css& c = css(std::to_string(state.range(0)));
    runSignalPath(state, c.spisIn(300), c.findPort("spis_out[300]"));
}
BENCHMARK(BM_SharedInterruptRelay)->Arg(0)->Arg(4)->Iterations(1000000);

void BM_CoreResetGating(benchmark::State& state) {
    Css& c = css("0");
    runSignalPath(state, c.findPort("reset_in[1]"), c.findPort("reset_out[1]"));
}
BENCHMARK(BM_CoreResetGating)->Iterations(1000000);

struct Request : pv::RemapRequest {
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
};

void BM_MapperRemap(benchmark::State& state) {
    Css& c = css("0");
    Quorvel_Top_NMS::PVBusMapperControl_93 mapper, baselineMapper, lambdaController;
    mapper.connectTo(c.smmuMapperControl());
    lambdaController.remap.bindFunction([](pv::RemapRequest&) { return 0u; });
    baselineMapper.connectTo(lambdaController);
    // Off the stack: a request next to the frame's call slot reads back through a store it only
    // seems to alias (4 KiB apart), which timed the frame's layout, not the call.
    static Request r;
    r.isRead = false;
    // The first call resolves the connector (a one-off allocation).
    unsigned out = mapper.remap(r);
    const long before = gAllocations.load();
    std::size_t n = 0;
    for (auto _ : state) {
        out += mapper.remap(r);
        ++n;
    }
    state.counters["allocs_per_call"] = double(gAllocations.load() - before) / double(n ? n : 1);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, nsPerCall([&](std::size_t) { out += mapper.remap(r); }));
        base = std::min(base, nsPerCall([&](std::size_t) { out += baselineMapper.remap(r); }));
    }
    benchmark::DoNotOptimize(out);
    state.counters["ns_per_call"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
}
BENCHMARK(BM_MapperRemap)->Iterations(1000000);

void BM_ConstructionAndTeardown(benchmark::State& state) {
    double total = 0, runner = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        Css* c = build("0");
        runner += c->connectionReport().seconds;
        delete c;
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        ++n;
    }
    state.counters["ms_per_build"] = 1e3 * total / double(n);
    state.counters["runner_ms"] = 1e3 * runner / double(n);
    state.counters["ratio_to_unwired"] = total / (total - runner);
}
BENCHMARK(BM_ConstructionAndTeardown)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_CachedReadThroughHni(benchmark::State& state) {
    Css& c = css("0");
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("bench:ram", simulation().context(), 0x80000000ull, 3));
    ram->setAccess(0, 0x7FFFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    c.findPort("customer_ext_pvbus_m2").connectTo(ram->pvbus_s);
    pv::BusMaster viaHni("bench:viahni", simulation().context()), direct("bench:direct", simulation().context());
    viaHni.pvbus_m.connectTo(c.child("exclusive_monitor_6")->findPort("pvbus_s"));
    std::unique_ptr<pv::BusSlave> ram2(pv::BusSlave::create("bench:ram2", simulation().context(), 0x80000000ull, 3));
    ram2->setAccess(0, 0x7FFFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    direct.pvbus_m.connectTo(ram2->pvbus_s);
    std::unique_ptr<pv::TransactionGenerator> a(viaHni.control.createTransactionGenerator());
    std::unique_ptr<pv::TransactionGenerator> b(direct.control.createTransactionGenerator());
    const uint64_t base = 0x68000000;
    uint32_t v = 0;
    bool ok = a->write32(base, 1) && b->write32(base, 1) && a->read32(base, &v) && b->read32(base, &v);
    std::size_t n = 0;
    for (auto _ : state) {
        a->read32(base + ((n & 63) << 2), &v);
        ++n;
    }
    double mine = 1e9, baseNs = 1e9;
    for (int k = 0; k < 3; ++k) {
        mine = std::min(mine, nsPerCall([&](std::size_t i) { a->read32(base + ((i & 63) << 2), &v); }));
        baseNs = std::min(baseNs, nsPerCall([&](std::size_t i) { b->read32(base + ((i & 63) << 2), &v); }));
    }
    benchmark::DoNotOptimize(v);
    state.counters["reads_ok"] = ok;
    state.counters["ns_per_read"] = mine;
    state.counters["baseline_ns"] = baseNs;
    state.counters["ratio_to_direct"] = mine / baseNs;
}
BENCHMARK(BM_CachedReadThroughHni)->Iterations(200000);

mfw::ComponentFactory* newTlu170Placeholder() { return gen::newPlaceholderFactory("TLU_170"); }

// Build and teardown of one compute subsystem: the best of five, with its allocations.
double bestBuildMs(long* allocations) {
    double best = 1e30;
    for (int k = 0; k < 5; ++k) {
        const long before = gAllocations.load();
        auto t0 = Clock::now();
        delete build("0");
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        *allocations = gAllocations.load() - before;
    }
    return best;
}

// Allocations of building and dropping one TLU_170 with `ports` TBUs.
long productAllocations(const char* ports) {
    mfw::ComponentFactory* f = gen::newComponentFactory("TLU_170");
    const long before = gAllocations.load();
    delete f->instantiate("bench.tlu", simulation().context(), {{"number_of_ports", ports}});
    const long n = gAllocations.load() - before;
    f->release();
    return n;
}

// Q4: the compute subsystem with its two real TLU_170s against the same with placeholders in
// their place. The placeholder then holds the type for the rest of the run, so this runs last.
void BM_Tlu170AgainstPlaceholders(benchmark::State& state) {
    for (auto _ : state) {
        delete build("0");  // warm
        long real_allocations = 0, placeholder_allocations = 0;
        const double real = bestBuildMs(&real_allocations);
        const long one = productAllocations("1"), all = productAllocations("62");
        const bool placed = gen::registerComponentFactory("TLU_170", &newTlu170Placeholder, gen::kModelRank + 1);
        const double placeholder = bestBuildMs(&placeholder_allocations);
        state.counters["allocs_per_live_tbu"] = double(all - one) / 61.0;
        state.counters["ms_css_tlu170"] = real;
        state.counters["ms_css_placeholders"] = placeholder;
        state.counters["allocations_css_tlu170"] = double(real_allocations);
        state.counters["allocations_css_placeholders"] = double(placeholder_allocations);
        state.counters["allocations_tlu170_one_tbu"] = double(one);
        state.counters["placeholders_built"] = placed ? 1 : 0;
    }
}
BENCHMARK(BM_Tlu170AgainstPlaceholders)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
