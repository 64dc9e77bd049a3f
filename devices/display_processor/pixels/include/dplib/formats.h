// The display processor's pixel formats, their queries and their unpackers.
#pragma once

#include "dplib/pixel.h"

#include <cstddef>
#include <cstdint>

namespace DPU_V1 {

enum PixelFormat : dplib::pixfmt_t {
    ARGB_2101010 = 0, ABGR_2101010 = 1, RGBA_1010102 = 2, BGRA_1010102 = 3,
    ARGB_8888 = 8, ABGR_8888 = 9, RGBA_8888 = 10, BGRA_8888 = 11,
    XRGB_8888 = 16, XBGR_8888 = 17, RGBX_8888 = 18, BGRX_8888 = 19,
    RGB_888 = 24, BGR_888 = 25,
    RGBA_5551 = 32, ABGR_1555 = 33, RGB_565 = 34, BGR_565 = 35,
    XYUV_444_P1_8 = 40, YUV_422_P2_8 = 41, VYUY_422_P1_8 = 42, YVYU_422_P1_8 = 43, YUV_420_P1_8 = 44,
    YUV_420_P2_8 = 46, YUV_420_P3_8 = 47, XYUV_444_P1_10 = 48, YUV_420_P1_10 = 54, YUV_420_P2_10 = 55,
};

struct FormatName {
    dplib::pixfmt_t code;
    const char* name;
};
// The 28 named codes, sorted by code.
extern const FormatName kFormatNames[28];

// Current lines of planes 0, 1 and 2 (for 4:2:0, the chroma line of luma line / 2).
struct PixelSource {
    const uint8_t* plane[3];
};
// Output runs of the first and (two-line format only) the second line.
struct PixelDest {
    dplib::pixel_t* line[2];
};
using PixelUnpackFn = void (*)(const PixelSource& src, const PixelDest& dst, uint32_t count, uint32_t offset);

PixelUnpackFn unpackerForFormat(dplib::pixfmt_t code);
unsigned bytesPer2x2Block(dplib::pixfmt_t code, unsigned plane);
bool isYuvFormat(dplib::pixfmt_t code);
// A format without alpha bits: every pixel unpacked from it has alpha 0xFF00.
bool isOpaqueFormat(dplib::pixfmt_t code);
unsigned chromaSubsampling(dplib::pixfmt_t code); // 2 4:2:0, 1 4:2:2, 0 none
bool isBgrOrderFormat(dplib::pixfmt_t code);
unsigned formatPixelBytes(dplib::pixfmt_t code);
const char* formatName(dplib::pixfmt_t code);

} // namespace DPU_V1
