// Framework-thread waits against bare SystemC waits: 64 threads, 100 us quanta, each form in
// turns of 50 ms of simulated time with the bare form between them. The framework loop also
// asks for the next synchronisation point, as processor models do after every quantum.
// Goal: the framework form costs at most 1.2x the bare form (ratio_to_bare).
#include <benchmark/benchmark.h>

#include <systemc>
#include <tlm>

#include <algorithm>
#include <chrono>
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

enum class Mode { Idle, Bare, Framework, FrameworkWaitOnly };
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
            if (g_mode != Mode::Framework && g_mode != Mode::FrameworkWaitOnly)
                sc_core::wait(*g_framework_go);
            g_mapping->wait(ticks);
            if (g_mode == Mode::Framework)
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

// One turn: a stretch of simulated time in one mode, timed on the host's clock, in
// nanoseconds per wait. The threads are woken before and parked after, untimed.
constexpr double kTurnSeconds = 0.05;
constexpr int kTurns = 40;

double turnNsPerWait(Mode mode)
{
    g_mode = mode;
    (mode == Mode::Bare ? g_bare_go : g_framework_go)->notify(sc_core::SC_ZERO_TIME);
    sc_core::sc_start(sc_core::SC_ZERO_TIME);  // wake the threads of this mode
    const auto t0 = std::chrono::steady_clock::now();
    sc_core::sc_start(kTurnSeconds, sc_core::SC_SEC);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    g_mode = Mode::Idle;
    sc_core::sc_start(kQuantumSeconds * 2, sc_core::SC_SEC);  // park the threads
    return ns / (kThreads * kTurnSeconds / kQuantumSeconds);
}

void spawn_threads()
{
    if (!g_bare_spawned) {
        for (int i = 0; i < kThreads; ++i)
            sc_core::sc_spawn(&bare_loop);
        g_bare_spawned = true;
    }
    if (!g_framework_spawned) {
        for (int i = 0; i < kThreads; ++i) {
            g_runnables.emplace_back(new LoopRunnable);
            mfw::v1_scheduler::SchedulerThread* t = g_mapping->createThread("bench", g_runnables.back().get());
            t->setFrequency(g_mapping->globalFrequencySource());
            t->start();
        }
        g_framework_spawned = true;
    }
}

// The mode and the bare form take turns, so that a slow stretch of a shared machine falls on
// both sides of the ratio; each keeps its best turn.
void run_turns(benchmark::State& state, Mode mode)
{
    spawn_threads();
    for (auto _ : state) {
        double mine = 1e30, bare = 1e30;
        for (int turn = 0; turn < kTurns; ++turn) {
            bare = std::min(bare, turnNsPerWait(Mode::Bare));
            if (mode != Mode::Bare)
                mine = std::min(mine, turnNsPerWait(mode));
        }
        state.counters["waits"] = kThreads * kTurnSeconds / kQuantumSeconds;
        state.counters["ns_per_wait"] = mode == Mode::Bare ? bare : mine;
        if (mode != Mode::Bare) {
            state.counters["ns_per_bare_wait"] = bare;
            state.counters["ratio_to_bare"] = mine / bare;
        }
    }
}

void BM_BareScWait(benchmark::State& state)
{
    run_turns(state, Mode::Bare);
}

void BM_FrameworkWaitAndNextSyncPoint(benchmark::State& state)
{
    run_turns(state, Mode::Framework);
}

// The wait alone (with the next synchronisation point handed to the runnable).
void BM_FrameworkWait(benchmark::State& state)
{
    run_turns(state, Mode::FrameworkWaitOnly);
}

BENCHMARK(BM_BareScWait)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FrameworkWaitAndNextSyncPoint)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FrameworkWait)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps each form's ratio to the bare waits of its own turns, to print at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With repetitions, compare medians; otherwise the single run.
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median")
                continue;
            if (!aggregate && seen_median_)
                continue;
            seen_median_ = seen_median_ || aggregate;
            const auto ratio = r.counters.find("ratio_to_bare");
            if (ratio == r.counters.end())
                continue;
            if (r.run_name.function_name == "BM_FrameworkWaitAndNextSyncPoint")
                framework = ratio->second;
            else if (r.run_name.function_name == "BM_FrameworkWait")
                wait_only = ratio->second;
        }
    }
    double framework = 0;
    double wait_only = 0;

private:
    bool seen_median_ = false;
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
    if (reporter.framework > 0)
        std::printf("framework wait + getNextSyncPoint / bare sc_core::wait = %.3fx (goal <= 1.2x)\n",
                    reporter.framework);
    if (reporter.wait_only > 0)
        std::printf("framework wait alone / bare sc_core::wait = %.3fx\n", reporter.wait_only);
    return 0;
}
