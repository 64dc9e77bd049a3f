// The display processor's internal pixel and the bit widening used when components are unpacked.
#pragma once

#include <cstdint>

namespace dplib {

// Four 16-bit channels, left-aligned: colour in bits 15..4, alpha in 15..8 (0xFF00 opaque).
// c0..c2 are R, G, B or Y, U, V; c3 is alpha. As one 64-bit word c0 is bits 15..0.
struct pixel_t {
    uint16_t c0, c1, c2, c3;
};
static_assert(sizeof(pixel_t) == 8, "pixels are handed around as 64-bit words");

inline bool operator==(const pixel_t& a, const pixel_t& b) {
    return a.c0 == b.c0 && a.c1 == b.c1 && a.c2 == b.c2 && a.c3 == b.c3;
}
inline bool operator!=(const pixel_t& a, const pixel_t& b) { return !(a == b); }

inline uint64_t toWord(const pixel_t& p) {
    return uint64_t(p.c0) | uint64_t(p.c1) << 16 | uint64_t(p.c2) << 32 | uint64_t(p.c3) << 48;
}
inline pixel_t fromWord(uint64_t w) {
    return {uint16_t(w), uint16_t(w >> 16), uint16_t(w >> 32), uint16_t(w >> 48)};
}

// The 6-bit format code of every FORMAT register.
using pixfmt_t = uint32_t;

} // namespace dplib

namespace DPU_V1 {

// Widens an n-bit value to m bits (m taken modulo 256) by repeating its top bits below it.
unsigned expandBits(unsigned value, unsigned n, unsigned m);

} // namespace DPU_V1
