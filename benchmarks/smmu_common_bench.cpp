// The SMMU family's common services against the framework paths they stand on, each pair in
// one run:
//   P1 a pool signal-then-wait hand-over between two fibers, against the same hand-over
//      between two framework threads through the framework's thread signals
//      (BM_FrameworkHandOver); goal <= 1.5x per step. A framework thread's timed wait
//      (BM_FrameworkWait: 64 threads, 100 us quanta) is timed beside them for reference;
//   P2 attaching a three-condition set to a remap request, recording the route and revoking
//      the conditions, against the same decisions on bare groups revoked with revokeAll
//      (BM_RevokeAll); goal <= 4x;
//   P3 a message-stream write while nobody listens (the writer asks the stream first), against
//      an idle four-field fire (BM_IdleFire); goal <= 2x, no allocation.
#include <benchmark/benchmark.h>

#include <systemc>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mfw/event_source.h"
#include "mfw/v1_scheduler.h"
#include "pv/bus_decoder.h"
#include "pv/remap.h"
#include "smmu/conditions.h"
#include "smmu/message_stream.h"
#include "smmu/wait_and_signal.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vqm/environment.h"

#include "allocation_count.h"

using bench::gAllocations;

namespace {

// Set once by main from the controller before any benchmark runs. The thread bodies and both P1
// set-ups use it without checking for null.
vdl::scheduler_mapping* g_mapping = nullptr;

// ---- P1 baseline: framework threads waiting their quantum ----
constexpr int kThreads = 64;
// Serves both as the global quantum that main sets and as the length of each thread's wait. One
// simulated second therefore holds 10 000 waits per thread, 640 000 for all 64.
constexpr double kQuantumSeconds = 100e-6;
bool g_framework_on = false;
sc_core::sc_event* g_framework_go = nullptr;

class LoopRunnable : public mfw::v1_scheduler::SchedulerRunnable {
public:
    const char* getName() override { return "bench loop"; }
    // The flag is looked at before each wait, so a thread parks on the event no later than one
    // quantum after the flag is cleared. While it is parked it costs later benchmarks nothing.
    void threadProc() override {
        const uint64_t ticks = mfw::secondsToTicks(g_mapping, kQuantumSeconds);
        for (;;) {
            if (!g_framework_on)
                sc_core::wait(*g_framework_go);
            g_mapping->wait(ticks);
        }
    }
};

void BM_FrameworkWait(benchmark::State& state) {
    // The library may call this function several times while it looks for an iteration count. The
    // threads never return, so they and their runnables are made once and kept for the life of the
    // program.
    static std::vector<std::unique_ptr<LoopRunnable>> runnables;
    if (runnables.empty())
        for (int i = 0; i < kThreads; ++i) {
            runnables.emplace_back(new LoopRunnable);
            g_mapping->createThread("bench", runnables.back().get())->start();
        }
    // The flag goes up before the event is notified: a woken thread doesn't test it until its next
    // turn of the loop, and on the first call the new threads must find it true, or they would
    // park on the event.
    g_framework_on = true;
    g_framework_go->notify(sc_core::SC_ZERO_TIME);
    sc_core::sc_start(sc_core::SC_ZERO_TIME);
    for (auto _ : state)
        sc_core::sc_start(1.0, sc_core::SC_SEC);
    g_framework_on = false;
    // Two quanta are enough for each thread to end the wait it is in, see the cleared flag and
    // park.
    sc_core::sc_start(kQuantumSeconds * 2, sc_core::SC_SEC);
    // 64 / 100e-6 = 640 000 waits per iteration. With kIsRate and kInvert together the counter
    // becomes measured time divided by waits. It is in seconds, shown with a prefix such as 150n,
    // and the unit cancels in the ratios main prints.
    const double waits = kThreads / kQuantumSeconds * double(state.iterations());
    state.counters["ns_per_wait"] = benchmark::Counter(waits, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameworkWait)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- P1 baseline: two framework threads handing over through thread signals ----
// A hand-over's floor: the woken thread runs only after the kernel's evaluation pass takes it
// up, two switches a step, where the 64 timed waits above end together and switch from thread
// to thread.
constexpr int kHandOvers = 1000;  // round trips per batch, each two signal-then-wait steps
bool g_hand_over_on = false;
sc_core::sc_event* g_hand_over_go = nullptr;

class HandOverRunnable : public mfw::v1_scheduler::SchedulerRunnable {
public:
    const char* getName() override { return "bench hand-over"; }
    // The starter notifies and then waits, while its partner waits and then answers, so exactly
    // one of them can go on at any moment. All 1000 round trips happen at one simulated time. Only
    // the starter paces itself between batches; the partner simply stays blocked on its signal
    // until the next batch.
    void threadProc() override {
        for (;;) {
            for (int k = 0; k < kHandOvers; ++k) {
                if (starts)
                    other->notify();
                g_mapping->wait(mine);
                if (!starts)
                    other->notify();
            }
            if (starts) {
                // Tested only between batches, when every notify has been answered. Parking in
                // mid-batch would leave the partner out of step with the starter at the next run.
                if (!g_hand_over_on)
                    sc_core::wait(*g_hand_over_go);
                g_mapping->wait(uint64_t(1000));  // one batch per nanosecond
            }
        }
    }
    mfw::v1_scheduler::ThreadSignal* mine = nullptr;
    mfw::v1_scheduler::ThreadSignal* other = nullptr;
    // True for exactly one of the pair. If it were false for both, each would wait for a notify
    // that nobody sends.
    bool starts = false;
};

void BM_FrameworkHandOver(benchmark::State& state) {
    static HandOverRunnable a, b;
    // A null signal marks the first call. Each signal is one side's `mine` and the other's
    // `other`, and the answering side is started before the one that notifies first.
    if (!a.mine) {
        b.mine = a.other = g_mapping->createThreadSignal("bench ping");
        a.mine = b.other = g_mapping->createThreadSignal("bench pong");
        a.starts = true;
        g_mapping->createThread("bench", &b)->start();
        g_mapping->createThread("bench", &a)->start();
    }
    g_hand_over_on = true;
    g_hand_over_go->notify(sc_core::SC_ZERO_TIME);
    // One untimed nanosecond gets the starter out of its parking place, or through its first
    // batch, before the measurement begins.
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_NS));
    for (auto _ : state)
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_NS));
    g_hand_over_on = false;  // the starter parks after its next batch, out of the later runs
    sc_core::sc_start(sc_core::sc_time(2, sc_core::SC_NS));
    // A round trip is two signal-then-wait steps, so each iteration of one simulated nanosecond
    // counts 2 * 1000 = 2000 steps. BM_PoolSignalWait counts the same way, which makes the two
    // figures comparable.
    const double steps = 2.0 * kHandOvers * double(state.iterations());
    state.counters["ns_per_signal_wait"] =
        benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameworkHandOver)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- P1: two fibers handing over through pool signals ----

struct pingpong_t : SMMU::wait_and_signal_if::run_from_scheduler_if {
    SMMU::wait_and_signal_if* pool;
    SMMU::pool_signal_t* mine;
    SMMU::pool_signal_t* other;
    bool starts;
    // The same exchange as HandOverRunnable::threadProc, through the pool. There is no flag to
    // park on, so once spawned the pair adds a batch to every nanosecond simulated afterwards. The
    // order of registration therefore matters: the two framework benchmarks come before this one.
    void run_from_scheduler(void*) override {
        for (;;) {
            for (int k = 0; k < kHandOvers; ++k) {
                if (starts)
                    pool->signal(other);
                pool->wait(mine);
                if (!starts)
                    pool->signal(other);
            }
            if (starts)
                g_mapping->wait(uint64_t(1000));  // one batch per nanosecond
        }
    }
};

void BM_PoolSignalWait(benchmark::State& state) {
    // The pool, its signals and both fibers outlive the call, because the fibers never return. A
    // non-null pool tells later calls that the pair is already running.
    static std::unique_ptr<SMMU::wait_and_signal_if> pool;
    static pingpong_t a, b;
    if (!pool) {
        pool = SMMU::wait_and_signal_new(g_mapping, 1);
        SMMU::pool_signal_t* ping = pool->new_signal("ping");
        SMMU::pool_signal_t* pong = pool->new_signal("pong");
        b.pool = a.pool = pool.get();
        b.mine = a.other = ping;
        a.mine = b.other = pong;
        a.starts = true;
        b.starts = false;
        pool->spawn(&b, nullptr, nullptr, nullptr);
        pool->spawn(&a, nullptr, nullptr, nullptr);
        // Runs the spawned fibers' start and their first batch outside the measurement.
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_NS));
    }
    for (auto _ : state)
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_NS));
    const double steps = 2.0 * kHandOvers * double(state.iterations());
    state.counters["ns_per_signal_wait"] =
        benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PoolSignalWait)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// ---- P2 ----
struct request_t : pv::RemapRequest {
    // P2 needs only the list of conditions a request carries, so the result is dropped and there
    // is no transaction to hand out.
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
};

struct entry_t : SMMU::condition_t {
    std::ostream& print(std::ostream& os) const override { return os << "entry"; }
};

pv::AbortingDownStreamRequestEndpoint<pv::AccessRead> g_end;

// The reference taken here belongs to the benchmark, which uses one channel for all its iterations
// and so never times the making of one.
pv::Channel<pv::AccessRead>* new_channel() {
    auto* c = new pv::Channel<pv::AccessRead>(&g_end, pv::TransactionAttributes{});
    c->addRef();
    return c;
}

// Sets the window and its target to the whole 64-bit range, so that each iteration starts with the
// same limits whatever the revocation before it did to them.
void reopen(pv::Channel<pv::AccessRead>* c) {
    c->windowBase = c->targetBase = 0;
    c->windowEnd = c->targetEnd = ~uint64_t(0);
}

// Walks the conditions from the last added to the first and records the channel with each one's
// group. The list is then cleared; otherwise it would grow by three per iteration and old
// conditions would be recorded again.
void record(request_t& r, pv::Channel<pv::AccessRead>* c) {
    for (auto it = r.conditions.rbegin(); it != r.conditions.rend(); ++it)
        it->group->recordDecision(c, it->token);
    r.conditions.clear();
}

void BM_RevokeAll(benchmark::State& state) {
    // Three bare groups, to match the three conditions in BM_ConditionsAttachRevoke. Both
    // benchmarks share record() and reopen(), so the ratio shows what the condition set adds.
    pv::RemapDecisionGroup g[3];
    request_t r;
    pv::Channel<pv::AccessRead>* c = new_channel();
    for (auto _ : state) {
        for (auto& x : g)
            r.addCondition(&x);
        record(r, c);
        for (auto& x : g)
            x.revokeAll();
        reopen(c);
    }
    // Read after the last revocation, so decisions piling up from one iteration to the next would
    // show here.
    state.counters["decisions"] = double(g[0].decisionCount());
}
BENCHMARK(BM_RevokeAll);

void BM_ConditionsAttachRevoke(benchmark::State& state) {
    entry_t e[3];
    request_t r;
    pv::Channel<pv::AccessRead>* c = new_channel();
    for (auto _ : state) {
        // The set is built and destroyed inside the loop, so both are part of the measured cost.
        // The conditions themselves live outside it and are used again after each revoke.
        SMMU::conditions_t set;
        set.add(e[0]).add(e[1]).add(e[2]);
        // Has to come before record(), which works from the list that this call fills in the
        // request.
        set.attach_to_request(r);
        record(r, c);
        for (auto& x : e)
            x.revoke();
        reopen(c);
    }
    state.counters["decisions"] = double(e[0].group()->decisionCount());
}
BENCHMARK(BM_ConditionsAttachRevoke);

// ---- P3 ----
using Source4 = mfw::EventSource<uint32_t, uint64_t, bool, uint16_t>;

// The variable is removed before the reset, so that a bypass decision taken afresh no longer sees
// it.
void quietBypass() {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
}

void BM_IdleFire(benchmark::State& state) {
    quietBypass();
    Source4 s("idle", "");
    // The last argument follows the size of each type in Source4: 4 bytes for uint32_t, 8 for
    // uint64_t, 1 for bool and 2 for uint16_t.
    s.addField("PC", "", 0, 4);
    s.addField("ADDR", "", 0, 8);
    s.addField("OK", "", 2, 1);
    s.addField("ID", "", 0, 2);
    // One fire before the count is read keeps any first-use work out of allocs_per_op.
    s.fire(0, 0, false, 0);
    uint32_t i = 0;
    const long before = gAllocations.load();
    for (auto _ : state) {
        // Makes the compiler assume memory has changed, so the test for listeners is done again on
        // each pass and not moved out of the loop.
        benchmark::ClobberMemory();
        s.fire(i, 42, true, 7);
        benchmark::DoNotOptimize(i);
    }
    state.counters["allocs_per_op"] = double(gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_IdleFire);

void BM_IdleStreamWrite(benchmark::State& state) {
    quietBypass();
    SMMU::message_stream_t<> s(SMMU::component_sources::warning);
    s.defineFields();
    s.active();  // the bypass decision is taken once
    uint32_t i = 0;
    const long before = gAllocations.load();
    for (auto _ : state) {
        benchmark::ClobberMemory();
        // With nobody listening the whole statement is skipped, formatting included, so the loop
        // measures little more than this test.
        if (s.active())
            s << "queue " << i << " overflowed" << std::endl;
        benchmark::DoNotOptimize(i);
    }
    state.counters["allocs_per_op"] = double(gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_IdleStreamWrite);

// The same text written and flushed without asking: nobody hears it, nothing is allocated.
void BM_UnaskedStreamWrite(benchmark::State& state) {
    quietBypass();
    SMMU::message_stream_t<> s(SMMU::component_sources::warning);
    s.defineFields();
    // A complete message before the count starts, so that storage set up on first use isn't
    // charged to the loop.
    s << "warm" << std::endl;
    uint32_t i = 0;
    const long before = gAllocations.load();
    for (auto _ : state) {
        s << "queue " << i << " overflowed" << std::endl;
        ++i;
    }
    state.counters["allocs_per_op"] = double(gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_UnaskedStreamWrite);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Called as results come in, while main needs pairs of them, so the figures are kept in
    // members. A member still at 0 means that its benchmark did not run, for instance because of a
    // filter.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With repetitions, the median; never another aggregate (a deviation is no time).
            const bool aggregate = r.run_type == Run::RT_Aggregate;
            if (aggregate && r.aggregate_name != "median") continue;
            // With five repetitions, the five single runs are passed over here and only their
            // median is kept. With one repetition there is no aggregate and the single run is
            // used.
            if (!aggregate && r.repetitions > 1) continue;
            // The bare function name. The full run name would carry suffixes for settings such as
            // MinTime, and the comparisons below would fail.
            const std::string& n = r.run_name.function_name;
            auto counter = [&](const char* k) { return r.counters.count(k) ? double(r.counters.at(k)) : 0.0; };
            if (n == "BM_FrameworkWait") wait_ns = counter("ns_per_wait");
            if (n == "BM_FrameworkHandOver") hand_over_ns = counter("ns_per_signal_wait");
            if (n == "BM_PoolSignalWait") pool_ns = counter("ns_per_signal_wait");
            // This time is in the unit of the benchmark. The P2 and P3 benchmarks all keep the
            // default unit, so their ratios need no conversion.
            if (n == "BM_RevokeAll") revoke_ns = r.GetAdjustedRealTime();
            if (n == "BM_ConditionsAttachRevoke") conditions_ns = r.GetAdjustedRealTime();
            if (n == "BM_IdleFire") fire_ns = r.GetAdjustedRealTime();
            if (n == "BM_IdleStreamWrite") { stream_ns = r.GetAdjustedRealTime(); stream_allocs = counter("allocs_per_op"); }
        }
    }
    double wait_ns = 0, hand_over_ns = 0, pool_ns = 0, revoke_ns = 0, conditions_ns = 0, fire_ns = 0, stream_ns = 0, stream_allocs = 0;
};

} // namespace

// SystemC expects a program to define sc_main. Here main drives the kernel itself through
// sc_start, so this one has nothing to do.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

int main(int argc, char** argv) {
    ::setenv("KELVANE_DISABLE_TA", "1", 0);  // as the platform runs
    benchmark::Initialize(&argc, argv);
    // Static, so the mapping that g_mapping points to stays valid until the program exits.
    static vdl::vdl_simcontroller controller;
    g_mapping = controller.get_scheduler_mapping();
    g_mapping->setGlobalQuantum(mfw::secondsToTicks(g_mapping, kQuantumSeconds));
    // Both events are made after the controller and published through the global pointers before
    // the run, since the benchmark bodies notify through them unchecked.
    sc_core::sc_event go;
    g_framework_go = &go;
    sc_core::sc_event hand_over_go;
    g_hand_over_go = &hand_over_go;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A ratio is printed only when both of its sides ran, which also avoids dividing by zero.
    if (reporter.hand_over_ns > 0 && reporter.pool_ns > 0)
        std::printf("P1 pool signal+wait / framework signal+wait = %.3fx (goal <= 1.5x)\n",
                    reporter.pool_ns / reporter.hand_over_ns);
    if (reporter.wait_ns > 0 && reporter.pool_ns > 0)
        std::printf("   pool signal+wait / framework timed wait = %.3fx (reference)\n", reporter.pool_ns / reporter.wait_ns);
    if (reporter.revoke_ns > 0 && reporter.conditions_ns > 0)
        std::printf("P2 conditions attach+revoke / bare revokeAll = %.3fx (goal <= 4x)\n",
                    reporter.conditions_ns / reporter.revoke_ns);
    if (reporter.fire_ns > 0 && reporter.stream_ns > 0)
        std::printf("P3 idle stream write / idle fire = %.3fx, %.3f allocations per write (goal <= 2x, none)\n",
                    reporter.stream_ns / reporter.fire_ns, reporter.stream_allocs);
    return 0;
}
