// A cached-route read loop for the sides of a ratio, one copy a side.
#pragma once

#include "pv/transaction_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

// Each side runs a copy of its own (GCC would fold the identical bodies into one).
#if defined(__GNUC__) && !defined(__clang__)
#define CACHED_READ_OWN_COPY __attribute__((noinline, no_icf))
#else
#define CACHED_READ_OWN_COPY __attribute__((noinline))
#endif

namespace bench {
// The best of five runs of `n` 8-byte reads across 64 words at 0x1000, in nanoseconds a read,
// after one write and one read have made the route. The generator is a parameter, held in a
// register: read from the caller's object each time, it would sit outside a stack shift.
template <int Side>
CACHED_READ_OWN_COPY double cachedReadNs(pv::TransactionGenerator* const gen, std::size_t n) {
    uint64_t v = 0;
    gen->write64(0x1000, 1);
    gen->read64(0x1000, &v);
    double best = 1e9;
    for (int k = 0; k < 5; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            gen->read64(0x1000 + ((i & 63) << 3), &v);
            benchmark::DoNotOptimize(v);
        }
        best = std::min(best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() /
                                  double(n));
    }
    return best;
}
} // namespace bench
