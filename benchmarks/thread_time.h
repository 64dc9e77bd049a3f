// This thread's processor time, for ratios that stay meaningful on a busy machine.
#pragma once

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <utility>

namespace bench {

inline double threadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Processor nanoseconds per call of f(i), i = 0 .. n-1.
template <class F>
double cpuNsPerCall(F&& f, std::size_t n) {
    const double t0 = threadNs();
    for (std::size_t i = 0; i < n; ++i) f(i);
    return (threadNs() - t0) / double(n);
}

// The fewest processor nanoseconds per call of f and of g over `runs` runs of n calls each,
// taking turns, so that a change of load or clock during the measurement falls on both sides
// of their ratio.
template <class F, class G>
std::pair<double, double> bestCpuNsPair(F&& f, G&& g, std::size_t n, int runs = 5) {
    double a = 1e30, b = 1e30;
    for (int run = 0; run < runs; ++run) {
        a = std::min(a, cpuNsPerCall(f, n));
        b = std::min(b, cpuNsPerCall(g, n));
    }
    return {a, b};
}

} // namespace bench
