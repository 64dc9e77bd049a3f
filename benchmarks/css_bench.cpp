// The compute subsystem's run-time paths against direct bindings, side by side in one run:
//   ratio_to_direct  shared interrupt source -> spis_in[n] -> spis_out[n] -> sink, against a
//                    Signal port bound straight to the sink (goal <= 2 at diagnostics 0,
//                    <= 2.5 at diagnostics 4 for an unmonitored line);
//                    reset_in[k] -> gating -> reset_out[k] -> sink, the same baseline;
//                    one remap through a mapper control port, against a bound lambda
//                    returning 0 (goal <= 1.2).
//   allocs_per_call  heap allocations per call (goal 0).
#include <benchmark/benchmark.h>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/factory_registry.h"
#include "gen/signal_protocols.h"
#include "k4tlm_quorvel_css.h"
#include "outside/test_core.h"
#include "pv/remap.h"
#include "quorvel_top_factory.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

// One compute subsystem per diagnostics level, built once for the whole run.
Css& css(const std::string& diagnostics) {
    static vp_outside::TestSimulation* sim = [] {
        Quorvel_Top_NMS::registerPlatformFactories();
        vp_outside::preloadStandins();
        return new vp_outside::TestSimulation;
    }();
    static std::map<std::string, std::unique_ptr<Css>> built;
    auto& c = built[diagnostics];
    if (!c) {
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_CSS");
        mfw::Params p = {{"diagnostics", diagnostics}, {"monitor_interrupts", "3"}};
        for (const char* t : {"terminal_uart_ap", "terminal_uart1_ap", "terminal_sec_uart_ap"})
            p[std::string(t) + ".start_telnet"] = "false";
        c.reset(dynamic_cast<Css*>(f->instantiate("css", sim->context(), p)));
        f->release();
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

// Source -> sink straight, the baseline of both signal paths.
double directNs() {
    Sink sink;
    Signal source;
    source.connectTo(sink.port);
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
        base = std::min(base, directNs());
    }
    state.counters["ns_per_call"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_direct"] = mine / base;
    benchmark::DoNotOptimize(sink.count);
}

void BM_SharedInterruptRelay(benchmark::State& state) {
    // Line 5 is not in the monitored list ("3").
    Css& c = css(std::to_string(state.range(0)));
    runSignalPath(state, c.spisIn(5), c.findPort("spis_out[5]"));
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
    c.smmuMapperControl().connectTo(mapper);
    lambdaController.remap.bindFunction([](pv::RemapRequest&) { return 0u; });
    lambdaController.connectTo(baselineMapper);
    Request r;
    r.isRead = false;
    unsigned out = 0;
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

} // namespace

BENCHMARK_MAIN();
