// Population counts and bit-string compare and copy. Bits are numbered from bit 0 of byte 0.
#pragma once

#include "mfw/popcount.h"

#include <cstddef>
#include <cstdint>

namespace dplib {

bool bitsDiffer(const uint8_t* a, const uint8_t* b, size_t n);
bool bitsDifferAt(const uint8_t* a, const uint8_t* b, size_t n, size_t offsetA, size_t offsetB);
void copyBits(uint8_t* dst, const uint8_t* src, size_t n);
// Replaces n bits at the destination offset; only the bytes of the two ranges are touched.
void copyBitsAt(uint8_t* dst, const uint8_t* src, size_t n, size_t dstOffset, size_t srcOffset);

} // namespace dplib
