// Framework-thread waits against bare SystemC waits: 64 threads, 100 us quanta, each form in
// turns of 50 ms of simulated time with the bare forms between them. The framework loop also
// asks for the next synchronisation point, as processor models do after every quantum; its
// bare counterpart asks the kernel's own TLM library for what is left of the quantum, as a
// bare SystemC model does to find its next synchronisation point.
// Goal: the framework form costs at most 1.2x that bare form (ratio_to_bare_query).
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

enum class Mode { Idle, Bare, BareQuery, Framework, FrameworkWaitOnly };
Mode g_mode = Mode::Idle;
sc_core::sc_event* g_bare_go = nullptr;
sc_core::sc_event* g_framework_go = nullptr;
vdl::scheduler_mapping* g_mapping = nullptr;
bool g_bare_spawned = false;
bool g_framework_spawned = false;

// Each form's loop tests the mode once a wait, as the bare ones do; a thread parks when its
// mode ends.
class LoopRunnable : public mfw::v1_scheduler::SchedulerRunnable {
public:
    const char* getName() override { return "bench loop"; }
    void threadProc() override
    {
        const uint64_t ticks = mfw::secondsToTicks(g_mapping, kQuantumSeconds);
        uint64_t sink = 0;
        for (;;) {
            while (g_mode == Mode::Framework) {
                g_mapping->wait(ticks);
                sink += g_mapping->getNextSyncPoint();
            }
            while (g_mode == Mode::FrameworkWaitOnly)
                g_mapping->wait(ticks);
            benchmark::DoNotOptimize(sink);
            sc_core::wait(*g_framework_go);
        }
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
    tlm::tlm_global_quantum& quantum = tlm::tlm_global_quantum::instance();
    uint64_t sink = 0;
    for (;;) {
        while (g_mode == Mode::Bare)
            sc_core::wait(q);
        // What is left of the quantum, as tlm_utils::tlm_quantumkeeper asks after its wait.
        while (g_mode == Mode::BareQuery) {
            sc_core::wait(q);
            sink += quantum.compute_local_quantum().value();
        }
        benchmark::DoNotOptimize(sink);
        sc_core::wait(*g_bare_go);
    }
}

// One turn: a stretch of simulated time in one mode, timed on the host's clock, in
// nanoseconds per wait. The threads are woken before and parked after, untimed.
constexpr double kTurnSeconds = 0.05;
constexpr int kTurns = 40;

double turnNsPerWait(Mode mode)
{
    g_mode = mode;
    (mode == Mode::Bare || mode == Mode::BareQuery ? g_bare_go : g_framework_go)->notify(sc_core::SC_ZERO_TIME);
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

// The mode and the bare forms take turns, so that a slow stretch of a shared machine falls on
// every side of a ratio; each keeps its best turn. The framework form with its query is also
// compared with the bare wait alone (ratio_to_bare_wait, reported).
void run_turns(benchmark::State& state, Mode mode)
{
    spawn_threads();
    const bool query = mode == Mode::Framework;
    for (auto _ : state) {
        double mine = 1e30, bare = 1e30, bare_query = 1e30;
        for (int turn = 0; turn < kTurns; ++turn) {
            bare = std::min(bare, turnNsPerWait(Mode::Bare));
            if (query)
                bare_query = std::min(bare_query, turnNsPerWait(Mode::BareQuery));
            if (mode != Mode::Bare)
                mine = std::min(mine, turnNsPerWait(mode));
        }
        state.counters["waits"] = kThreads * kTurnSeconds / kQuantumSeconds;
        state.counters["ns_per_wait"] = mode == Mode::Bare ? bare : mine;
        if (query) {
            state.counters["ns_per_bare_wait"] = bare;
            state.counters["ns_per_bare_query_wait"] = bare_query;
            state.counters["ratio_to_bare_query"] = mine / bare_query;
            state.counters["ratio_to_bare_wait"] = mine / bare;
        } else if (mode != Mode::Bare) {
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
            const auto ratio = [&r](const char* name) {
                const auto found = r.counters.find(name);
                return found == r.counters.end() ? 0.0 : double(found->second);
            };
            if (r.run_name.function_name == "BM_FrameworkWaitAndNextSyncPoint") {
                framework = ratio("ratio_to_bare_query");
                framework_to_wait = ratio("ratio_to_bare_wait");
            } else if (r.run_name.function_name == "BM_FrameworkWait") {
                wait_only = ratio("ratio_to_bare");
            }
        }
    }
    double framework = 0;
    double framework_to_wait = 0;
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
        std::printf("framework wait + getNextSyncPoint / bare sc_core::wait + compute_local_quantum = %.3fx "
                    "(goal <= 1.2x); / bare sc_core::wait alone = %.3fx\n",
                    reporter.framework, reporter.framework_to_wait);
    if (reporter.wait_only > 0)
        std::printf("framework wait alone / bare sc_core::wait = %.3fx\n", reporter.wait_only);
    return 0;
}
