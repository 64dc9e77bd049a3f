// The lock pair every GLES call takes on its context data (lock_context_data and
// unlock_context_data), with 1 process of 2 contexts and with 16 processes of 4 contexts each,
// against an uncontended recursive-mutex lock and unlock, side by side in one run. A second
// thread stays parked while they run: the calls come from a simulator of many threads, and in a
// process of one thread the C library's mutex skips its atomic instructions, which the pair's
// locks never do.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "best_time.h"
#include "reconciler/object_manager.h"

namespace {

void registry(int processes, int contextsEach) {
    hostwire_log_level = 0;
    reconciler_object_manager_init(false);
    for (int p = 1; p <= processes; ++p) {
        reconciler_object_manager_unlock_context_data(reconciler_object_manager_lock_context_data(p, 1));
        for (int c = 0; c < contextsEach; ++c) {
            const uint64_t handle = uint64_t(p) * 100 + uint64_t(c) + 1;
            reconciler_object_manager_add_context(p, nullptr, nullptr, nullptr, handle, 0, 2, 0, 2, 0);
            // The last context is the calling thread's current one.
            reconciler_object_manager_bind_context_to_thread(p, handle, uint64_t(c) + 1, nullptr, nullptr, 0);
        }
    }
}

// A thread that waits until the scope ends.
class ParkedThread {
public:
    ParkedThread() : thread_([this] {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [this] { return done_; });
    }) {}
    ~ParkedThread() {
        {
            std::lock_guard<std::mutex> l(m_);
            done_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

void BM_ContextDataLockPair(benchmark::State& state) {
    const ParkedThread other;
    const int processes = int(state.range(0));
    const int contexts = int(state.range(1));
    registry(processes, contexts / processes);
    const int pid = (processes + 1) / 2;
    const uint64_t tid = uint64_t(contexts / processes);
    std::recursive_mutex baseline;
    double pair = 0, base = 0;
    for (auto _ : state) {
        // Many short turns, so that both sides are timed at the core's same speed.
        const auto t = bench::bestNsTurns(
            20000, 50,
            [&] {
                _reconciler_context_data* d = reconciler_object_manager_lock_context_data(pid, tid);
                benchmark::DoNotOptimize(d);
                reconciler_object_manager_unlock_context_data(d);
            },
            [&] {
                baseline.lock();
                benchmark::DoNotOptimize(&baseline);
                baseline.unlock();
            });
        pair = t[0];
        base = t[1];
    }
    state.counters["pair_ns"] = pair;
    state.counters["mutex_ns"] = base;
    state.counters["pair_vs_baseline(<=3)"] = pair / base;
    reconciler_object_manager_delete_contexts();
    reconciler_object_manager_deinit();
}
BENCHMARK(BM_ContextDataLockPair)->Args({1, 2})->Args({16, 64})->Iterations(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
