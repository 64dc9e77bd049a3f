// The coherency interface: a master's enter answered by entered (the owner's routing change, the
// completion, the deferred answer and the flush), against a code-0 action on the same link, both
// timed in one run. Each enter is undone by a leave, itself a round trip of the same work.
#include <benchmark/benchmark.h>

#include <chrono>

#include "mfw/deferred_allocator.h"
#include "pv/system_coherency_link.h"
#include "vqm/environment.h"

#include "allocation_count.h"

using bench::gAllocations;
using namespace SystemCoherency;

namespace {

struct Owner : sci_slave_if {
    system_coherency_slave_ports_t* links = nullptr;
    trace_source_details::default_allocator allocator;
    uint64_t routed = 0;
    std::ostream& print_name(std::ostream& os) override { return os << "slave"; }
    bool describe(std::ostream&) override { return false; }
    void set_port_coherency(unsigned port, bool coherent, sci_effect::effect_t* snoops,
                            sci_effect::effect_t* dvm) override {
        routed ^= uint64_t(coherent) << (port % 64);
        *snoops = *dvm = coherent ? sci_effect::routed : sci_effect::not_routed;
        links->complete_all_transitions();
    }
    trace_source_details::default_allocator* get_deferred_allocator() override { return &allocator; }
    std::ostream* get_report_stream() override { return nullptr; }
};

struct Link {
    Owner owner;
    system_coherency_slave_ports_t slave;
    system_coherency_master_port_t master;
    Link() {
        owner.links = &slave;
        slave.configure(&owner, 4);
        master.port.connectTo(slave.port(2));
    }
};

void BM_EnterEnteredOverCodeZero(benchmark::State& state) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    Link l;
    constexpr int kN = 256;
    const DownstreamAction none{nullptr, no_downstream_action};
    double zeroNs = 0, enterNs = 0;
    long allocations = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kN; ++k) benchmark::DoNotOptimize(l.master.port.doDownstreamAction(none));
        auto t1 = std::chrono::steady_clock::now();
        zeroNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        const long before = gAllocations.load();
        for (int k = 0; k < kN; ++k) {
            l.master.request_enter();
            l.master.request_leave();
        }
        auto t2 = std::chrono::steady_clock::now();
        allocations += gAllocations.load() - before;
        enterNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        if (l.master.link_state != coherency_disabled || l.owner.routed != 0) state.SkipWithError("link left open");
    }
    // Two round trips per pass: enter -> entered, then leave -> left.
    const double n = double(state.iterations()) * kN;
    state.counters["code0_ns"] = zeroNs / n;
    state.counters["round_trip_ns"] = enterNs / (2 * n);
    state.counters["ratio"] = enterNs / (2 * zeroNs);
    state.counters["allocs_per_round_trip"] = double(allocations) / (2 * n);
}
BENCHMARK(BM_EnterEnteredOverCodeZero)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
