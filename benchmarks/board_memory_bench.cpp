// Resident memory of building the whole board, in a process of its own (a process's peak is its
// whole life's):
//   peak_vs_steady  (TreeResidentMemory) the peak resident memory of building, configuring,
//                   initialising and resetting the whole tree, against what stays resident once it
//                   is reset (goal <= 1.1: nothing built is written only to be dropped before the
//                   run, as caches' storage once was); peak_mib and steady_mib beside it, and
//                   growth_mib, what the tree keeps beyond the process before it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "outside/test_core.h"
#include "quorvel_top.h"
#include "quorvel_top_factory.h"
#include "board_simulation.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using bench::simulation;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
long statusKiB(const char* field) {
    long value = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
                value = std::strtol(line + n + 1, nullptr, 10);
                break;
            }
        std::fclose(f);
    }
    return value;
}

// Starts the peak over again from the present resident size.
bool restartPeak() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

using bench::quietTree;

void BM_TreeResidentMemory(benchmark::State& state) {
    simulation();
    static bool built = false;
    mfw::MFWControlProtocol control;
    std::unique_ptr<mfw::ComponentBase> top;
    double peak = 0, steady = 0, before = 0;
    for (auto _ : state) {
        if (built) {
            state.SkipWithError("one tree a process: a process's peak is its whole life's");
            return;
        }
        before = double(statusKiB("VmRSS"));
        if (!restartPeak()) {
            state.SkipWithError("/proc/self/clear_refs cannot restart the peak");
            return;
        }
        mfw::ComponentFactory* f = new_Quorvel_Top_ComponentFactoryClass();
        top.reset(f->instantiate("bench_top", simulation().context(), quietTree()));
        f->release();
        built = true;
        control.connectTo(top->findPort("$control"));
        control.configure({});
        control.init();
        control.interconnect();
        control.reset(0);
        steady = double(statusKiB("VmRSS"));
        peak = double(statusKiB("VmHWM"));
    }
    // Torn down here rather than by an exit handler, after the statics it still uses are gone.
    top.reset();
    state.counters["peak_mib"] = peak / 1024;
    state.counters["steady_mib"] = steady / 1024;
    state.counters["growth_mib"] = (steady - before) / 1024;
    state.counters["peak_vs_steady"] = steady > 0 ? peak / steady : 0;
}
BENCHMARK(BM_TreeResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
