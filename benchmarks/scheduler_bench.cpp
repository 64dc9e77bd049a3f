// Framework-thread waits against bare SystemC waits: 64 threads, 100 us quanta,
// one second of simulated time per iteration. The framework loop also asks for
// the next synchronisation point, as processor models do after every quantum.
// Goal: the framework form costs at most 1.2x the bare form.
#include <benchmark/benchmark.h>

#include <systemc>
#include <tlm>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mfw/v1_scheduler.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"

namespace {

constexpr int kThreads = 64;
constexpr double kQuantumSeconds = 100e-6;

enum class Mode { Idle, Bare, Framework };
Mode g_mode = Mode::Idle;
sc_core::sc_event* g_bare_go = nullptr;
sc_core::sc_event* g_framework_go = nullptr;
vdl::scheduler_mapping* g_mapping = nullptr;
bool g_bare_spawned = false;
bool g_framework_spawned = false;

class LoopRunnable : public mfw::v1_scheduler::SchedulerRunnable {
public:
    const char* getName() override { return "bench loop"; }
    void threadProc() override
    {
        const uint64_t ticks = mfw::secondsToTicks(g_mapping, kQuantumSeconds);
        uint64_t sink = 0;
        for (;;) {
            if (g_mode != Mode::Framework)
                sc_core::wait(*g_framework_go);
            g_mapping->wait(ticks);
            sink += g_mapping->getNextSyncPoint();
        }
        benchmark::DoNotOptimize(sink);
    }
    bool setThreadProperty(uint32_t, uint64_t v) override
    {
        last = v;
        return true;
    }
    uint64_t last = 0;
};

std::vector<std::unique_ptr<LoopRunnable>> g_runnables;

void bare_loop()
{
    const sc_core::sc_time q(kQuantumSeconds, sc_core::SC_SEC);
    for (;;) {
        if (g_mode != Mode::Bare)
            sc_core::wait(*g_bare_go);
        sc_core::wait(q);
    }
}

// One iteration: one simulated second; reported per wait.
void run_phase(benchmark::State& state, Mode mode)
{
    g_mode = mode;
    (mode == Mode::Bare ? g_bare_go : g_framework_go)->notify(sc_core::SC_ZERO_TIME);
    const double waits_per_iteration = kThreads / kQuantumSeconds;
    for (auto _ : state)
        sc_core::sc_start(1.0, sc_core::SC_SEC);
    g_mode = Mode::Idle;
    sc_core::sc_start(kQuantumSeconds * 2, sc_core::SC_SEC);  // park the threads
    state.counters["waits"] = benchmark::Counter(waits_per_iteration * state.iterations());
    state.counters["ns_per_wait"] = benchmark::Counter(waits_per_iteration * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareScWait(benchmark::State& state)
{
    if (!g_bare_spawned) {
        for (int i = 0; i < kThreads; ++i)
            sc_core::sc_spawn(&bare_loop);
        g_bare_spawned = true;
    }
    run_phase(state, Mode::Bare);
}

void BM_FrameworkWaitAndNextSyncPoint(benchmark::State& state)
{
    if (!g_framework_spawned) {
        for (int i = 0; i < kThreads; ++i) {
            g_runnables.emplace_back(new LoopRunnable);
            mfw::v1_scheduler::SchedulerThread* t = g_mapping->createThread("bench", g_runnables.back().get());
            t->setFrequency(g_mapping->globalFrequencySource());
            t->start();
        }
        g_framework_spawned = true;
    }
    run_phase(state, Mode::Framework);
}

BENCHMARK(BM_BareScWait)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FrameworkWaitAndNextSyncPoint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the per-benchmark times so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const double per_iteration = r.GetAdjustedRealTime();
            if (r.benchmark_name().find("BM_BareScWait") == 0)
                bare = per_iteration;
            else if (r.benchmark_name().find("BM_FrameworkWait") == 0)
                framework = per_iteration;
        }
    }
    double bare = 0;
    double framework = 0;
};

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

int main(int argc, char** argv)
{
    ::setenv("KELVANE_DISABLE_TA", "1", 0);  // as the platform runs
    benchmark::Initialize(&argc, argv);
    static vdl::vdl_simcontroller controller;
    g_mapping = controller.get_scheduler_mapping();
    g_mapping->setGlobalQuantum(mfw::secondsToTicks(g_mapping, kQuantumSeconds));
    sc_core::sc_event bare_go, framework_go;
    g_bare_go = &bare_go;
    g_framework_go = &framework_go;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.bare > 0 && reporter.framework > 0)
        std::printf("framework wait + getNextSyncPoint / bare sc_core::wait = %.3fx (goal <= 1.2x)\n",
                    reporter.framework / reporter.bare);
    return 0;
}
