// The best of five timed runs of a loop body, in nanoseconds per call; the body may take the
// iteration number.
#pragma once

#include <algorithm>
#include <chrono>
#include <type_traits>

namespace bench {
template <class F>
double bestNs(int iterations, F&& f) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) {
            if constexpr (std::is_invocable_v<F&, int>)
                f(i);
            else
                f();
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                                  iterations);
    }
    return best;
}
} // namespace bench
