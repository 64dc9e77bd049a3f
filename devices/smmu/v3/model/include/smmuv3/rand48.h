// The SMMUv3 model's pseudo-random generator: every user owns one and never re-seeds it, so a
// run is reproducible for a given sequence of accesses.
#pragma once

#include <cstdint>

#include "pv/drand48.h"

namespace smmuv3 {

class rand48_t {
public:
    static constexpr uint64_t kSeed = 0x1234ABCD330Eull;
    // Two steps X1, X2 of the rand48 rule: (X1 >> 17) | (X2 & 0x80000000).
    uint32_t draw32() { return pv::drand48Draw(state_); }
    uint64_t state() const { return state_; }

private:
    uint64_t state_ = kSeed;
};

} // namespace smmuv3
