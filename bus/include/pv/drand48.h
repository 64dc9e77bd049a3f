// The 48-bit linear congruential step of drand48, and the 32-bit draw made of two steps, for
// models that must repeat its sequence from a state of their own (never the process-wide one).
#pragma once

#include <cstdint>

namespace pv {

inline uint64_t drand48Step(uint64_t x) { return (x * 0x5DEECE66Dull + 0xB) & ((uint64_t(1) << 48) - 1); }

// Bits 17-47 of the first step in bits 0-30, bit 31 of the second step in bit 31; the state
// keeps the second step.
inline uint32_t drand48Draw(uint64_t& state) {
    const uint64_t x1 = drand48Step(state), x2 = drand48Step(x1);
    state = x2;
    return uint32_t(x1 >> 17) | uint32_t(x2 & 0x80000000u);
}

} // namespace pv
