// Per-pixel arithmetic of the layers and the composition unit: blending and lookup tables.
#pragma once

#include "dplib/pixel.h"

#include <cstdint>

namespace DPU_V1 {

// 8-bit weight to 12 bits: X(255) = 4095.
inline unsigned expandWeight(unsigned v) { return ((v << 4) | (v >> 4)) & 0xFFF; }

void blendOver(const dplib::pixel_t& fg, const dplib::pixel_t& bg, dplib::pixel_t& out, uint8_t planeAlpha,
               uint8_t ignorePixelAlpha, uint8_t premultiplied);
void blendOverSingleAlpha(const dplib::pixel_t& fg, const dplib::pixel_t& bg, dplib::pixel_t& out,
                          uint8_t planeAlpha, uint8_t usePlaneAlpha, uint8_t premultiplied);

constexpr int kUniformLutEntries = 65;
uint16_t lookupUniformLut(uint16_t value, const uint16_t* table);
uint64_t applyUniformLut(uint64_t pixel, const uint16_t* table);

struct LutSegment {
    uint32_t width;
    uint32_t entries;
};
constexpr int kMaxLutSegments = 16;
// The table holds the sum of all entries plus one.
struct LutSegments {
    uint32_t count;
    LutSegment segment[kMaxLutSegments];
};
uint16_t lookupSegmentedLut(uint16_t value, const LutSegments& segments, const uint16_t* table);
uint64_t applySegmentedLut(uint64_t pixel, const LutSegments& segments, const uint16_t* table);

} // namespace DPU_V1
