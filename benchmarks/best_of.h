// The best of five timed runs of a measured step, in nanoseconds per call: what the ratio
// benchmarks compare against a baseline measured in the same run.
#pragma once

#include <algorithm>
#include <chrono>

template <class F>
double bestNs(int iterations, F&& f) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i)
            f();
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                                  iterations);
    }
    return best;
}
