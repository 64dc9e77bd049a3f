// This thread's processor time, for ratios that stay meaningful on a busy machine.
#pragma once

#include <cstddef>
#include <ctime>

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

} // namespace bench
