// The best of five timed runs of a loop body, in nanoseconds per call; the body may take the
// iteration number.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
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

// The best of `runs` runs of each body, the bodies taking turns run by run (A B C, A B C, ...).
// This core's speed changes from one stretch of milliseconds to the next with the machine's
// other load (seen as a loop at one of two speeds, about 2x apart), so the sides of a ratio are
// timed in many short turns: each side's best then comes from the same conditions as the other's.
// Keep the core busy between turns: a core left idle (a sleep between rounds) came back slow.
template <class... F>
std::array<double, sizeof...(F)> bestNsTurns(int iterations, int runs, F&&... f) {
    std::array<double, sizeof...(F)> best;
    best.fill(1e30);
    for (int run = 0; run < runs; ++run) {
        std::size_t k = 0;
        ((best[k] = std::min(best[k], onceNs(iterations, f)), ++k), ...);
    }
    return best;
}

// As bestNsTurns, each turn after one untimed call: for bodies whose data are several MB, so that
// each side is timed on caches as warm as its own loop would leave them, not as the other left them.
template <class... F>
std::array<double, sizeof...(F)> bestNsWarmTurns(int iterations, int runs, F&&... f) {
    std::array<double, sizeof...(F)> best;
    best.fill(1e30);
    for (int run = 0; run < runs; ++run) {
        std::size_t k = 0;
        ((onceNs(1, f), best[k] = std::min(best[k], onceNs(iterations, f)), ++k), ...);
    }
    return best;
}

// The stack placements a side is timed at: `kStackShifts` offsets across one page, `kStackShiftStep`
// bytes apart. Two sides of the same code can differ by 25% in one process and by nothing in the
// next, with where the stack lands against the heap data they read, drawn anew each process (as
// 4K aliasing would: a load held back by an earlier store whose low 12 address bits it shares).
// Each side's best over the placements is its figure clear of that draw.
constexpr std::size_t kStackShifts = 8;
constexpr std::size_t kStackShiftStep = 512;

template <class F>
__attribute__((noinline)) auto callBelow(F& f) {
    return f();
}

// `f()` called with the stack `bytes` (rounded up to 16) below where it would be. Its frame is
// a callee's, below the pad: inlined here, its locals would sit above it, unmoved.
template <class F>
__attribute__((noinline)) auto withStackShift(std::size_t bytes, F&& f) {
    char* pad = static_cast<char*>(__builtin_alloca(bytes + 16));
    asm volatile("" : : "r"(pad) : "memory"); // keeps the pad
    return callBelow(f);
}
} // namespace bench
