// The best of five timed runs of a loop body, in nanoseconds per call; the body may take the
// iteration number.
#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

namespace bench {
// One timed run of `iterations` calls, in nanoseconds per call.
template <class F>
double onceNs(int iterations, F& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        if constexpr (std::is_invocable_v<F&, int>)
            f(i);
        else
            f();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / iterations;
}

template <class F>
double bestNs(int iterations, F&& f) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) best = std::min(best, onceNs(iterations, f));
    return best;
}

// The best of five (or `runs`) runs of each of two bodies, taking turns, so that a change of
// load or clock during the measurement falls on both sides of a ratio.
template <class F, class G>
std::pair<double, double> bestNsPair(int iterations, F&& f, G&& g, int runs = 5) {
    double a = 1e30, b = 1e30;
    for (int run = 0; run < runs; ++run) {
        a = std::min(a, onceNs(iterations, f));
        b = std::min(b, onceNs(iterations, g));
    }
    return {a, b};
}
} // namespace bench
