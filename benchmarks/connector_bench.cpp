// Cost of behaviour calls through connectors, against a plain virtual call.
#include "mfw/connector.h"

#include <benchmark/benchmark.h>


#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "allocation_count.h"
#include "best_time.h"

using bench::gAllocations;

namespace {

struct Iface {
    virtual ~Iface() = default;
    virtual int call(int v) = 0;
};
struct Impl : Iface {
    int call(int v) override { return v + acc++; }
    int plain(int v) { return v + acc++; }
    int acc = 0;
};

// Kept a real indirect call: without this the compiler sees the dynamic type
// and inlines the target.
__attribute__((optimize("no-devirtualize"))) void BM_VirtualCall(benchmark::State& state) {
    Impl impl;
    Iface* i = &impl;
    benchmark::DoNotOptimize(i);
    int v = 0;
    for (auto _ : state) {
        v = i->call(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_VirtualCall);

// Four virtual calls to four objects from one call site: what the fan-out's
// loop pays for its indirect calls alone.
__attribute__((optimize("no-devirtualize"))) void BM_VirtualCall4(benchmark::State& state) {
    Impl impl[4];
    Iface* i[4] = {&impl[0], &impl[1], &impl[2], &impl[3]};
    benchmark::DoNotOptimize(i);
    int v = 0;
    for (auto _ : state) {
        for (Iface* p : i) v = p->call(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_VirtualCall4);

template <bool Fixed>
void BM_ConnectorSingle(benchmark::State& state) {
    Impl impl;
    mfw::SlaveConnector<int(int)> c;
    if (Fixed)
        c.bindImplementation<&Impl::plain>(&impl);
    else
        c.bindImplementation(&impl, &Impl::plain);
    int v = c(0); // resolve
    long before = gAllocations.load();
    for (auto _ : state) {
        v = c(v);
        benchmark::DoNotOptimize(v);
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(gAllocations.load() - before) / double(state.iterations()));
}
BENCHMARK_TEMPLATE(BM_ConnectorSingle, false)->Name("BM_ConnectorSingle/member_pointer");
BENCHMARK_TEMPLATE(BM_ConnectorSingle, true)->Name("BM_ConnectorSingle/fixed_member");

void BM_ConnectorVirtualTarget(benchmark::State& state) {
    Impl impl;
    mfw::SlaveConnector<int(int)> c;
    c.bindImplementation(&impl, &Iface::call);
    int v = c(0);
    for (auto _ : state) {
        v = c(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ConnectorVirtualTarget);

template <bool Fixed>
void BM_ConnectorFanOut4(benchmark::State& state) {
    Impl impl[4];
    mfw::SlaveConnector<int(int)> c;
    for (Impl& i : impl) {
        if (Fixed)
            c.bindImplementation<&Impl::plain>(&i);
        else
            c.bindImplementation(&i, &Impl::plain);
    }
    int v = c(0);
    long before = gAllocations.load();
    for (auto _ : state) {
        v = c(v);
        benchmark::DoNotOptimize(v);
    }
    state.counters["allocs_per_call"] =
        benchmark::Counter(double(gAllocations.load() - before) / double(state.iterations()));
}
BENCHMARK_TEMPLATE(BM_ConnectorFanOut4, false)->Name("BM_ConnectorFanOut4/member_pointer");
BENCHMARK_TEMPLATE(BM_ConnectorFanOut4, true)->Name("BM_ConnectorFanOut4/fixed_member");

// The fan-out rows: the four virtual calls and the connector's two forms take turns, many short
// runs each, so that a change of the core's speed during the run falls on every side alike.
// Each side's loop is a function of its own, so that its code is laid out alike in every run.
__attribute__((optimize("no-devirtualize"), noinline)) int virtualFour(Iface* const* i, int n, int v) {
    for (int k = 0; k < n; ++k) {
        for (int t = 0; t < 4; ++t) v = i[t]->call(v);
        benchmark::DoNotOptimize(v);
    }
    return v;
}
// Each fan-out side has its own copy, kept apart from the other's (GCC would fold the identical
// bodies into one): sharing one loop, the two sides' different targets met at the same call
// sites, and the side timed after the virtual loop ran in whole processes about 1.5x slower.
#if defined(__GNUC__) && !defined(__clang__)
#define CONNECTOR_BENCH_OWN_COPY __attribute__((noinline, no_icf))
#else
#define CONNECTOR_BENCH_OWN_COPY __attribute__((noinline))
#endif
template <int Side>
CONNECTOR_BENCH_OWN_COPY int fanOut(mfw::SlaveConnector<int(int)>& c, int n, int v) {
    for (int k = 0; k < n; ++k) {
        v = c(v);
        benchmark::DoNotOptimize(v);
    }
    return v;
}
// One round of the three sides' turns, each keeping its best, on objects of the round's own frame.
std::array<double, 3> fanOutRound(int calls, int runs) {
    Impl virt[4], byPointer[4], fixed[4];
    Iface* i[4] = {&virt[0], &virt[1], &virt[2], &virt[3]};
    benchmark::DoNotOptimize(i);
    mfw::SlaveConnector<int(int)> pointerFan, fixedFan;
    for (int k = 0; k < 4; ++k) {
        pointerFan.bindImplementation(&byPointer[k], &Impl::plain);
        fixedFan.bindImplementation<&Impl::plain>(&fixed[k]);
    }
    int v = pointerFan(0) + fixedFan(0);
    const auto best = bench::bestNsTurns(
        1, runs, [&] { v = virtualFour(i, calls, v); }, [&] { v = fanOut<0>(pointerFan, calls, v); },
        [&] { v = fanOut<1>(fixedFan, calls, v); });
    benchmark::DoNotOptimize(v);
    return best;
}
constexpr std::size_t kFanOutShifts = 256, kFanOutShiftStep = 16;
void BM_FanOutRatios(benchmark::State& state) {
    constexpr int kCalls = 20000;
    for (auto _ : state) {
        // A round at each stack placement of a page, the objects in the round's frame: every side
        // ran about 1.3x faster at some placements of its objects than at the rest, which side
        // and where drawn anew each process.
        std::array<double, 3> best;
        best.fill(1e30);
        for (std::size_t s = 0; s < kFanOutShifts; ++s) {
            const auto t = bench::withStackShift(s * kFanOutShiftStep, [] { return fanOutRound(kCalls, 12); });
            for (std::size_t k = 0; k < best.size(); ++k) best[k] = std::min(best[k], t[k]);
        }
        state.counters["virtual4_ns"] = best[0] / kCalls;
        state.counters["member_pointer_vs_virtual4"] = best[1] / best[0];
        state.counters["fixed_member_vs_virtual4"] = best[2] / best[0];
    }
}
BENCHMARK(BM_FanOutRatios)->Iterations(1);

// A call through the head of a 10-deep forwarding chain right after the
// implementation at its end was rebound: every connector resolves again.
void BM_ReResolveChain10(benchmark::State& state) {
    Impl impl;
    mfw::SlaveConnector<int(int)> chain[10];
    for (int i = 0; i + 1 < 10; ++i) chain[i].connect(&chain[i + 1]);
    chain[9].bindImplementation(&impl, &Impl::plain);
    int v = chain[0](0);
    long before = gAllocations.load();
    for (auto _ : state) {
        chain[9].unbindImplementation(&impl, &Impl::plain);
        chain[9].bindImplementation(&impl, &Impl::plain);
        v = chain[0](v);
        benchmark::DoNotOptimize(v);
    }
    state.counters["allocs_per_iteration"] =
        benchmark::Counter(double(gAllocations.load() - before) / double(state.iterations()));
}
BENCHMARK(BM_ReResolveChain10);

// The chain row: a virtual call and the re-resolve through the chain take turns, many short runs
// each, so that a slow stretch of the core falls on both sides alike (the virtual call is so short
// that, timed on its own at another moment, placement or a slow stretch moved the ratio by half).
__attribute__((optimize("no-devirtualize"), noinline)) int virtualOne(Iface* i, int n, int v) {
    for (int k = 0; k < n; ++k) {
        v = i->call(v);
        benchmark::DoNotOptimize(v);
    }
    return v;
}
__attribute__((noinline)) int reResolve(mfw::SlaveConnector<int(int)>* chain, Impl& impl, int n, int v) {
    for (int k = 0; k < n; ++k) {
        chain[9].unbindImplementation(&impl, &Impl::plain);
        chain[9].bindImplementation(&impl, &Impl::plain);
        v = chain[0](v);
        benchmark::DoNotOptimize(v);
    }
    return v;
}
void BM_ReResolveRatios(benchmark::State& state) {
    Impl virt, impl;
    Iface* i = &virt;
    benchmark::DoNotOptimize(i);
    mfw::SlaveConnector<int(int)> chain[10];
    for (int k = 0; k + 1 < 10; ++k) chain[k].connect(&chain[k + 1]);
    chain[9].bindImplementation(&impl, &Impl::plain);
    int v = chain[0](0);
    constexpr int kVirtualCalls = 20000, kChainCalls = 2000;
    for (auto _ : state) {
        const auto best = bench::bestNsTurns(
            1, 60, [&] { v = virtualOne(i, kVirtualCalls, v); }, [&] { v = reResolve(chain, impl, kChainCalls, v); });
        state.counters["virtual_ns"] = best[0] / kVirtualCalls;
        state.counters["chain10_ns"] = best[1] / kChainCalls;
        state.counters["chain10_vs_virtual"] = (best[1] / kChainCalls) / (best[0] / kVirtualCalls);
    }
}
BENCHMARK(BM_ReResolveRatios)->Iterations(1);


void BM_PeerGroup100Formation(benchmark::State& state) {
    Impl impl;
    mfw::PeerConnector<int(int)> peers[100];
    for (int i = 0; i + 1 < 100; ++i) peers[i].connect(&peers[i + 1]);
    peers[50].bindImplementation(&impl, &Impl::plain);
    int v = 0;
    for (auto _ : state) {
        peers[50].unbindImplementation(&impl, &Impl::plain);
        peers[50].bindImplementation(&impl, &Impl::plain);
        v = peers[0](v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PeerGroup100Formation);

// Keeps each benchmark's time (the median with repetitions) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") continue;
            if (!aggregate && r.repetitions > 1) continue;
            times[r.run_name.function_name] = r.GetAdjustedRealTime();
        }
    }
    void ratio(const char* what, const char* name, const char* baseline, const char* goal) const {
        auto n = times.find(name);
        auto b = times.find(baseline);
        if (n == times.end() || b == times.end() || b->second <= 0) return;
        std::printf("%s / %s = %.2fx (goal %s)\n", what, baseline, n->second / b->second, goal);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("connector call, run-time member pointer", "BM_ConnectorSingle/member_pointer", "BM_VirtualCall",
                   "<= 1.5x");
    reporter.ratio("connector call, fixed member", "BM_ConnectorSingle/fixed_member", "BM_VirtualCall", "<= 1.5x");
    reporter.ratio("4-target fan-out, run-time member pointers", "BM_ConnectorFanOut4/member_pointer",
                   "BM_VirtualCall4", "<= 1.2x");
    reporter.ratio("4-target fan-out, fixed members", "BM_ConnectorFanOut4/fixed_member", "BM_VirtualCall4",
                   "<= 1.2x");
    reporter.ratio("10-deep chain re-resolve and call", "BM_ReResolveChain10", "BM_VirtualCall", "<= 20x");
    return 0;
}
