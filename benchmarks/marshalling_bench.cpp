// Latency of a debug call marshalled onto the simulation thread, in one run:
//  - while running, in simulated time: the call runs at the next
//    synchronisation point, so within one quantum of its posting (goal: ratio <= 1).
//    The goal's counter counts from the simulated time read once postOnivMessage has returned,
//    when the call is queued: a host stall of the posting thread before that (an interrupt,
//    a descheduled virtual processor) lets the simulation run on in the meantime and is not
//    the marshalling's. The counters from the time read before posting include such stalls
//    (reported);
//  - while stopped, in wall time: the parked thread is woken at once, so
//    within 3 condition-variable round trips measured in the same run (goal: ratio <= 3).
// The simulation runs on the main thread; the benchmarks run on a host thread.
#include <benchmark/benchmark.h>

#include <systemc>
#include <tlm>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "quorvel_top_factory.h"
#include "vdl/async_event.h"

#include "vdl/export_layer.h"
#include "vdl/qpx_wrapper.h"
#include "vdl/simcontroller.h"
#include "vdl/simlimit.h"
#include "vdl/simulation_engine.h"

namespace {

const sc_core::sc_time kQuantum(100, sc_core::SC_US);
std::atomic<uint64_t> g_coreTimePs{0};
double g_cvRoundTripNs = 0.0;
vdl::SimulationEngine* g_engine = nullptr;

// A processor-like model: runs a quantum ahead, spending some host time on it.
struct Core : sc_core::sc_module {
    SC_HAS_PROCESS(Core);
    explicit Core(sc_core::sc_module_name n) : sc_core::sc_module(n) { SC_THREAD(body); }
    void body() {
        for (;;) {
            g_coreTimePs.store(sc_core::sc_time_stamp().value(), std::memory_order_release);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {
            }
            sc_core::wait(kQuantum);
        }
    }
};

void BM_ConditionVariableRoundTrip(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;
    bool quit = false;
    std::thread peer([&] {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [&] { return turn == 1 || quit; });
            if (quit)
                return;
            turn = 0;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> l(m);
        turn = 1;
        cv.notify_all();
        cv.wait(l, [&] { return turn == 0; });
    }
    {
        std::lock_guard<std::mutex> l(m);
        quit = true;
    }
    cv.notify_all();
    peer.join();
}

void BM_MarshalledCallWhileRunning(benchmark::State& state) {
    std::vector<double> quanta, fromQueued;
    quanta.reserve(size_t(state.max_iterations));
    fromQueued.reserve(size_t(state.max_iterations));
    for (auto _ : state) {
        uint64_t ran = 0;
        auto* ev = new vdl::FunctionAsyncEvent([&] { ran = sc_core::sc_time_stamp().value(); }, true);
        // Simulated time as the call is posted (the core publishes it every quantum)...
        const uint64_t posted = g_coreTimePs.load(std::memory_order_acquire);
        g_engine->postOnivMessage(ev);
        // ... and once it is queued: it must run by the boundary after this one.
        const uint64_t queued = g_coreTimePs.load(std::memory_order_acquire);
        ev->wait(0);
        quanta.push_back(double(ran > posted ? ran - posted : 0) / double(kQuantum.value()));
        fromQueued.push_back(double(ran > queued ? ran - queued : 0) / double(kQuantum.value()));
    }
    std::sort(quanta.begin(), quanta.end());
    std::sort(fromQueued.begin(), fromQueued.end());
    // From the time read before posting: includes host stalls of this thread up to the queueing.
    state.counters["sim_latency_per_quantum_max"] = quanta.empty() ? 0.0 : quanta.back();
    state.counters["sim_latency_per_quantum_p99"] = quanta.empty() ? 0.0 : quanta[quanta.size() * 99 / 100];
    // From the queueing: what the marshalling itself takes.
    state.counters["sim_latency_after_queueing_per_quantum_max"] = fromQueued.empty() ? 0.0 : fromQueued.back();
}

void BM_MarshalledCallWhileStopped(benchmark::State& state) {
    vdl::vdl_simcontroller* c = vdl::vdl_simcontroller_instance();
    // A stop is only taken while running: repeat it until the thread parks.
    while (c->get_status() != vdl::vdl_simcontroller::STOPPED) {
        if (c->get_status() == vdl::vdl_simcontroller::RUNNING)
            g_engine->huveExecPortStop();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        g_engine->callOnSimulationThread([] {}, true);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                      double(std::max<int64_t>(1, state.iterations()));
    state.counters["wall_latency_ns"] = ns;
    state.counters["per_cv_round_trip"] = g_cvRoundTripNs > 0 ? ns / g_cvRoundTripNs : 0.0;
    g_engine->huveExecPortRun();
}

// Records the round-trip time for the later ratio.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.benchmark_name().find("ConditionVariableRoundTrip") != std::string::npos && r.iterations)
                g_cvRoundTripNs = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_ConditionVariableRoundTrip)->UseRealTime();
BENCHMARK(BM_MarshalledCallWhileRunning)->UseRealTime();
BENCHMARK(BM_MarshalledCallWhileStopped)->UseRealTime();

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

int main(int argc, char** argv) {
    ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
    ::setenv("SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1", 1);
    benchmark::Initialize(&argc, argv);
    vdl::vdl_simcontroller* c = vdl::vdl_simcontroller_instance();
    vdl::vdl_initialize("Quorvel_Top", c);
    vdl::vdl_set_single_qpx();
    tlm::tlm_global_quantum::instance().set(kQuantum);
    g_engine = vdl::SimulationEngine::get();
    g_engine->enableDebug(false); // a stop parks the simulation instead of ending it
    Quorvel_Top_NMS::registerPlatformFactories();
    auto* top = new Quorvel_Top_NMS::vdl_qpx_Quorvel_Top(sc_core::sc_module_name("Quorvel_Top"));
    Core core("core");
    std::thread bench([] {
        // Wait until the run is under way.
        while (g_coreTimePs.load() < 10 * kQuantum.value())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        g_engine->requestShutdown();
    });
    sc_core::sc_start();
    bench.join();
    delete top;
    vdl::destroy_simlimit();
    vdl::SimulationEngine::destroy();
    benchmark::Shutdown();
    return 0;
}
