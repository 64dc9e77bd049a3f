// The mesh top. B8: building the configuration of a 16 x 16 mesh at its largest counts with
// automatic placement against the default 2 x 2 mesh, as a ratio and per node (near linear in
// nodes). B9: one cluster event fanned out to 12 CCIX nodes against one direct drive of a
// signal. BM_Ratios reports both against baselines measured in the same run.
#include <benchmark/benchmark.h>

#include "best_time.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>

#include "hln310/config.h"
#include "hln310/event_links.h"
#include "hln310/register_handler.h"

using bench::bestNs;
using namespace HLN310Interconnect;

namespace {

// A configuration with the CCIX home agents the mesh file cannot name.
struct Config : hln310_configuration {
    explicit Config(bool largest, uint32_t homeAgents = 0) {
        cxhaCount_ = homeAgents;
        if (!largest)
            return;
        setColumns(16);
        setRows(16);
        setNumHnf(32);
        setNumRnf(32);
        setNumRni(24);
        setNumRnd(8);
        setNumSnf(6);
        setNumSbsx(2);
        setNumHnt(4);
        setNumHni(16);
        setNumCxrh(6);
    }
    uint32_t nodes() const {
        return hnfCount() + rnfCount() + rniCount() + rndCount() + snfCount() + sbsxCount() + hniClassCount() +
               cxrhCount() + cxhaCount();
    }
};

void ignore(const std::string&, int) {}

double configureNs(bool largest, int iterations) {
    return bestNs(iterations, [&] {
        Config c(largest);
        c.configure({}, &ignore);
        benchmark::DoNotOptimize(c.crosspointCount());
    });
}

void BM_Configure16x16(benchmark::State& state) {
    for (auto _ : state) {
        Config c(true);
        c.configure({}, &ignore);
        benchmark::DoNotOptimize(c.crosspointCount());
    }
}
BENCHMARK(BM_Configure16x16)->Unit(benchmark::kMicrosecond);

void BM_ConfigureDefault(benchmark::State& state) {
    for (auto _ : state) {
        Config c(false);
        c.configure({}, &ignore);
        benchmark::DoNotOptimize(c.crosspointCount());
    }
}
BENCHMARK(BM_ConfigureDefault)->Unit(benchmark::kMicrosecond);

// Six home agents and six gateways, every link open, SMP mode on.
struct Events {
    Events() : config(false, 6) {
        config.setColumns(4);
        config.setRows(4);
        config.setNumCxrh(6);
        config.configure({{"revision", "r3p0"}}, &ignore);
        std::ostringstream warn;
        handler.buildMesh(config, warn);
        RegisterAccess wide;
        wide.is64 = 1;
        handler.cxhaAuxCtl[0].write64(wide, uint64_t(1) << 16);
        links = std::make_unique<event_links>(config, handler);
        for (auto& group : links->downstream)
            for (auto& s : group)
                sink(s);
        sink(direct);
    }
    static void sink(mfw::Signal& s) { s.setValue.bindFunction([](mfw::Signal::State v) { benchmark::DoNotOptimize(v); }); }
    Config config;
    hln310_register_handler handler;
    std::unique_ptr<event_links> links;
    mfw::Signal direct;
};

void BM_ClusterEvent12Nodes(benchmark::State& state) {
    static Events e;
    for (auto _ : state)
        e.links->clusterEvent(mfw::Signal::Set);
}
BENCHMARK(BM_ClusterEvent12Nodes);

void BM_Ratios(benchmark::State& state) {
    static Events e;
    for (auto _ : state) {
        const double big = configureNs(true, 20), small = configureNs(false, 200);
        const double nodesBig = Config(true).nodes(), nodesSmall = Config(false).nodes();
        state.counters["B8_16x16_vs_2x2"] = big / small;
        state.counters["B8_per_node_16x16_vs_2x2(near 1)"] = (big / nodesBig) / (small / nodesSmall);
        const double event = bestNs(20000, [&] { e.links->clusterEvent(mfw::Signal::Set); });
        const double drive = bestNs(20000, [&] { e.direct.setValue(mfw::Signal::Set); });
        state.counters["B9_event_12_ccix_vs_one_drive"] = event / drive;
        state.counters["B9_ccix_nodes"] = e.links->ccixNodeCount();
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
