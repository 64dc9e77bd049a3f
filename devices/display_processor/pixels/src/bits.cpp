/*
 * Compares and copies bit strings that may start at any bit. The versions without offsets work on
 * bytes and mask the last partial one, while the offset versions move chunks of up to 56 bits
 * through load and storeBits, which touch just the bytes a range covers.
 */
#include "dplib/bits.h"

#include <algorithm>

namespace dplib {

namespace {

// Up to 56 bits from a bit offset, reading only the bytes the range touches.
uint64_t load(const uint8_t* p, size_t bit, unsigned n) {
    const uint8_t* b = p + bit / 8;
    const unsigned shift = unsigned(bit % 8);
    // Bit 13 with n = 6 gives byte 1, shift 5 and (5 + 6 + 7) / 8 = 2 bytes.
    const unsigned bytes = (shift + n + 7) / 8;
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t(b[i]) << (8 * i);
    return (v >> shift) & ((uint64_t(1) << n) - 1);
}

// Writes n bits at a bit offset, keeping the other bits of the touched bytes.
void storeBits(uint8_t* p, size_t bit, unsigned n, uint64_t v) {
    uint8_t* b = p + bit / 8;
    const unsigned shift = unsigned(bit % 8);
    const unsigned bytes = (shift + n + 7) / 8;
    const uint64_t mask = ((uint64_t(1) << n) - 1) << shift;
    v = (v << shift) & mask;
    for (unsigned i = 0; i < bytes; ++i) {
        uint8_t m = uint8_t(mask >> (8 * i));
        b[i] = uint8_t((b[i] & ~m) | (uint8_t(v >> (8 * i)) & m));
    }
}

// A shift of up to 7 plus 56 bits is 63, which still fits the 64-bit word.
constexpr unsigned kChunk = 56;

} // namespace

bool bitsDiffer(const uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; n >= 8; n -= 8, ++i)
        if (a[i] != b[i]) return true;
    if (n == 0) return false;
    const uint8_t m = uint8_t((1u << n) - 1);
    return ((a[i] ^ b[i]) & m) != 0;
}

void copyBits(uint8_t* dst, const uint8_t* src, size_t n) {
    const size_t whole = n / 8;
    std::copy(src, src + whole, dst);
    const unsigned rest = unsigned(n % 8);
    // With no bits left, dst[whole] may lie past the buffer, so it must not be touched.
    if (!rest) return;
    const uint8_t m = uint8_t((1u << rest) - 1);
    dst[whole] = uint8_t((dst[whole] & ~m) | (src[whole] & m));
}

bool bitsDifferAt(const uint8_t* a, const uint8_t* b, size_t n, size_t offA, size_t offB) {
    for (size_t pos = 0; pos < n; pos += kChunk) {
        const unsigned len = unsigned(std::min<size_t>(kChunk, n - pos));
        if (load(a, offA + pos, len) != load(b, offB + pos, len)) return true;
    }
    return false;
}

// Chunks run forwards, so a destination that overlaps the source further on would overwrite bits
// before they are read.
void copyBitsAt(uint8_t* dst, const uint8_t* src, size_t n, size_t dstOff, size_t srcOff) {
    for (size_t pos = 0; pos < n; pos += kChunk) {
        const unsigned len = unsigned(std::min<size_t>(kChunk, n - pos));
        storeBits(dst, dstOff + pos, len, load(src, srcOff + pos, len));
    }
}

} // namespace dplib
