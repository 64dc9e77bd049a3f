// The system control processor against baselines measured in the same run:
//   ratio_to_placeholder  construct, configure, terminate and destroy "scp", against the
//                         placeholder of its type building the same 58 children through the
//                         same filters (goal <= 1.5);
//   ratio_to_children     reset through scp's "$control", against the 58 children's control
//                         ports called in a loop (goal <= 1.2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gen/builtin_protocols.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "k4tlm_quorvel_scp.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "quorvel_top_factory.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using Scp = Quorvel_Top_NMS::Component__K4TLM_Quorvel_SCP;
using Clock = std::chrono::steady_clock;

vp_outside::TestSimulation& simulation() {
    static vp_outside::TestSimulation* sim = [] {
        Quorvel_Top_NMS::registerPlatformFactories();
        vp_outside::preloadStandins();
        return new vp_outside::TestSimulation;
    }();
    return *sim;
}

mfw::Params quietTerminal() {
    return {{"terminal_uart_aon.start_telnet", "false"}, {"terminal_uart_aon.quiet", "true"}};
}

// One life cycle of a component made by `make`, timed.
template <class Make> double lifeCycleSeconds(Make make) {
    const auto t0 = Clock::now();
    mfw::ComponentBase* c = make();
    {
        mfw::MFWControlProtocol control;
        control.connectTo(c->findPort("$control"));
        control.configure({});
        control.terminate();
        control.disconnectAll();
    }
    delete c;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_ScpLifeCycle(benchmark::State& state) {
    mfw::SimulationContext* context = simulation().context();
    auto model = [context] {
        mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_SCP");
        mfw::ComponentBase* c = f->instantiate("scp", context, quietTerminal());
        f->release();
        return c;
    };
    auto placeholder = [context] {
        return gen::instantiatePlaceholder("K4TLM_Quorvel_SCP", "scp", context, quietTerminal());
    };
    double mine = 1e9, base = 1e9;
    for (auto _ : state) {
        mine = std::min(mine, lifeCycleSeconds(model));
        base = std::min(base, lifeCycleSeconds(placeholder));
    }
    state.counters["ms_per_cycle"] = 1e3 * mine;
    state.counters["placeholder_ms"] = 1e3 * base;
    state.counters["ratio_to_placeholder"] = mine / base;
}
BENCHMARK(BM_ScpLifeCycle)->Iterations(8)->Unit(benchmark::kMillisecond);

template <class F> double nsPerCall(F&& f, std::size_t n) {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void BM_ScpReset(benchmark::State& state) {
    mfw::ComponentFactory* f = gen::newComponentFactory("K4TLM_Quorvel_SCP");
    std::unique_ptr<Scp> scp(dynamic_cast<Scp*>(f->instantiate("scp", simulation().context(), quietTerminal())));
    f->release();
    mfw::MFWControlProtocol control;
    control.connectTo(scp->findPort("$control"));
    control.init();
    std::vector<std::unique_ptr<Quorvel_Top_NMS::Builtin__ControlProtocol_93>> children;
    for (mfw::ComponentBase* c : scp->childComponents()) {
        children.emplace_back(new Quorvel_Top_NMS::Builtin__ControlProtocol_93);
        children.back()->connectTo(c->findPort("$control"));
    }
    auto direct = [&] {
        for (auto& p : children)
            if (!p->reset.isUnbound()) p->reset(0);
    };
    for (auto _ : state) control.reset(0);
    double mine = 1e9, base = 1e9;
    for (int k = 0; k < 5; ++k) {
        mine = std::min(mine, nsPerCall([&] { control.reset(0); }, 2000));
        base = std::min(base, nsPerCall(direct, 2000));
    }
    state.counters["ns_per_reset"] = mine;
    state.counters["children_ns"] = base;
    state.counters["ratio_to_children"] = mine / base;
    for (auto& p : children) p->disconnectAll();
    control.disconnectAll();
}
BENCHMARK(BM_ScpReset)->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
