// Bit counts of masks and words.
#pragma once

#include <cstdint>

// Counts set bits through compiler builtins at least as wide as the argument; zero gives 0.
inline unsigned popcount64(uint64_t v) { return static_cast<unsigned>(__builtin_popcountll(v)); }
inline unsigned popcount32(uint32_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }
// Unsigned widening adds only zero bits, so 0xFFFF gives 16.
inline unsigned popcount16(uint16_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }
inline unsigned popcount8(uint8_t v) { return static_cast<unsigned>(__builtin_popcount(v)); }
