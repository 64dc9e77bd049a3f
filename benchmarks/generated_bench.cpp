// Start-up and hot-path costs of the generated layer: describing a type's whole tree, and a
// bus read through a generated port's protocol interface against a direct connector call.
//
// Ratios reported as counters:
//   ratio_to_timer_describe  describing the top, per entry / describing one leaf timer (goal <= 3)
//   ratio_to_timer  describing the top, per entry / describing one leaf timer, per entry
//   ratio_to_plain  adding a child's entries through its filter / adding them plainly (goal <= 3)
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "gen/bus_protocols.h"
#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "gen/parameter_filters.h"
#include "mfw/factory.h"
#include "mfw/parameter_filter.h"
#include "quorvel_top_factory.h"

namespace {

// Times how long a component type takes to describe its subcomponents, and what parameter filters
// and protocol interfaces add to plain calls. Describing is triggered by asking a new factory for
// its subcomponent count, so each timed round creates, queries and releases its own factory.
// Platform factories have to be registered before any lookup by name. A type that is missing or
// fails to describe itself is reported as a skipped benchmark. The bus read pair uses identical
// bindings and differs only in how the call is made.
void describeType(benchmark::State& state, const char* type) {
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* probe = gen::newComponentFactory(type);
    if (!probe) {
        state.SkipWithError("type not registered in this program");
        return;
    }
    probe->release();
    for (auto _ : state) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        try {
            benchmark::DoNotOptimize(f->getSubcomponentCount());
        } catch (...) {
            f->release();
            state.SkipWithError("describe step failed");
            return;
        }
        f->release();
    }
}
void BM_DescribeTop(benchmark::State& state) { describeType(state, "Quorvel_Top"); }
BENCHMARK(BM_DescribeTop)->Unit(benchmark::kMicrosecond);
void BM_DescribeTimer(benchmark::State& state) { describeType(state, "KT208_Timer"); }
BENCHMARK(BM_DescribeTimer);

using Clock = std::chrono::steady_clock;

// Nanoseconds of describing `type` afresh, over `rounds` factories: per describe and per entry.
struct DescribeCost {
    double perDescribe, perEntry;
};
// Sums the entries over all rounds, so both results are averages. Five rounds of 100 entries in
// 1,000,000 ns give 200,000 ns per describe and 2,000 ns per entry.
DescribeCost describeCost(const char* type, int rounds) {
    uint32_t entries = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        entries += f->getSubcomponentCount();
        f->release();
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    return {ns / rounds, ns / entries};
}

void BM_DescribeTopPerEntry(benchmark::State& state) {
    Quorvel_Top_NMS::registerPlatformFactories();
    DescribeCost top{}, timer{};
    try {
        // An untimed trial whose result is dropped: a type that throws is reported here, before
        // the loop starts.
        describeCost("Quorvel_Top", 1);
    } catch (...) {
        state.SkipWithError("describe step failed");
        return;
    }
    for (auto _ : state) {
        // The top gets few rounds and the timer many, as one timer describe alone is short against
        // the clock reads. Each iteration overwrites both results, so the counters show the last
        // one.
        top = describeCost("Quorvel_Top", 5);
        timer = describeCost("KT208_Timer", 2000);
    }
    state.counters["ns_per_entry"] = top.perEntry;
    state.counters["timer_describe_ns"] = timer.perDescribe;
    state.counters["timer_ns_per_entry"] = timer.perEntry;
    state.counters["ratio_to_timer_describe"] = top.perEntry / timer.perDescribe;
    state.counters["ratio_to_timer"] = top.perEntry / timer.perEntry;
}
BENCHMARK(BM_DescribeTopPerEntry)->Iterations(20);

// A parent that only collects entries.
struct Collector : mfw::BasicComponentFactory {
    // For factories made with new. The Collector in BM_FilteredAdd is a local variable and must
    // not be released.
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string&, mfw::SimulationContext*, const mfw::Params&) override {
        return nullptr;
    }
};

// The SCP's entries under the compute subsystem, through its filter and without.
void BM_FilteredAdd(benchmark::State& state) {
    Quorvel_Top_NMS::registerPlatformFactories();
    mfw::ComponentFactory* scp = gen::newComponentFactory("K4TLM_Quorvel_SCP");
    try {
        // Asked once up front, so that a failure to describe shows before timing and the loop
        // works on a factory that has already been queried.
        scp->getSubcomponentCount();
    } catch (...) {
        scp->release();
        state.SkipWithError("describe step failed");
        return;
    }
    std::unique_ptr<ParameterFilter> filter =
        gen::makeParameterFilter("K4TLM_Quorvel_CSS", "ParameterFilter_scp_of_K4TLM_Quorvel_SCP_to_K4TLM_Quorvel_CSS");
    auto timed = [&](bool filtered) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 50; ++i) {
            // A new parent each time, so entries do not pile up over the 50 rounds. Building and
            // destroying it is timed on both sides alike.
            Collector parent;
            if (filtered) gen::addFilteredSubcomponentsOf(parent, *scp, "scp", true, *filter);
            else parent.addSubcomponentsOf(*scp, "scp", true);
            benchmark::DoNotOptimize(parent.getSubcomponentCount());
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 50;
    };
    double withFilter = 0, plain = 0;
    for (auto _ : state) {
        withFilter = timed(true);
        plain = timed(false);
    }
    // Only now, since both ways of adding read from this factory.
    scp->release();
    state.counters["filtered_ns"] = withFilter;
    state.counters["plain_ns"] = plain;
    state.counters["ratio_to_plain"] = withFilter / plain;
}
BENCHMARK(BM_FilteredAdd)->Iterations(20);

struct Device {
    // Answers without touching the transaction, which is why Read can pass null pointers and the
    // timing covers little but the call path.
    pv::Tx_Result read(pv::ReadTransaction) { return pv::Tx_Result::OK; }
};

struct Read : pv::ReadTransaction {
    Read() : pv::ReadTransaction(0, nullptr, nullptr) {}
};

void BM_ReadThroughProtocol(benchmark::State& state) {
    Quorvel_Top_NMS::PVBus_93 master, slave;
    Device device;
    slave.read.bindImplementation(&device, &Device::read);
    master.connectTo(slave);
    // Fetched once outside the loop, so that only the call through the interface is timed.
    protocol_PVBus& bus = master.protocol();
    Read t;
    for (auto _ : state) benchmark::DoNotOptimize(bus.read(t));
}
BENCHMARK(BM_ReadThroughProtocol);

void BM_ReadThroughConnector(benchmark::State& state) {
    Quorvel_Top_NMS::PVBus_93 master, slave;
    Device device;
    slave.read.bindImplementation(&device, &Device::read);
    master.connectTo(slave);
    Read t;
    // Calls the port's connector directly, skipping the protocol interface; this is the baseline
    // for BM_ReadThroughProtocol.
    for (auto _ : state) benchmark::DoNotOptimize(master.read(t));
}
BENCHMARK(BM_ReadThroughConnector);

} // namespace

BENCHMARK_MAIN();
