// The models' pseudo-random numbers: the drand48 recurrence on a state of their own, so a
// seed gives one sequence whatever else the process draws.
#pragma once

#include <cstdint>

#include "pv/drand48.h"

namespace SMMU {

inline uint32_t random32(uint64_t& state) { return pv::drand48Draw(state); }

// Two draws (four rand48 steps), the first giving the high half.
inline uint64_t random64_rand48(uint64_t& state) {
    const uint64_t hi = pv::drand48Draw(state);
    return (hi << 32) | pv::drand48Draw(state);
}

// The state a 32-bit seed starts: the seed in bits 47:16, 0x330E below.
inline uint64_t rand48_seed_state(uint32_t seed) { return (uint64_t(seed) << 16) | 0x330E; }

} // namespace SMMU
