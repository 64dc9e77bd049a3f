// OLZC frames as the display processor lays them out: the image at the bottom right of the
// superblock grid, headers in raster or tiled order, payloads packed or in fixed slots.
#pragma once

#include "dplib/pixel.h"
#include "olzc/olzc_core.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace DPU_V1 {

// The code an encoder selector without a format stands for.
constexpr dplib::pixfmt_t kNoEncoderFormat = dplib::pixfmt_t(-1);

// Fills fi for encoding a frame of the format code; false (fi left without layout) for a code
// the encoder has no component list for.
bool setupOlzcEncodeLayout(olzc_frame_info& fi, int width, int height, dplib::pixfmt_t code, uint8_t tiled);
// Throws std::range_error("Maximum OLZC frame size exceeds 4GB.") above 0xFFFFFFFF.
uint64_t maxOlzcFrameSize(const olzc_frame_info& fi);

// What encodeOlzcFrame reads. Packed formats (1, 9, 17, 33, 35) are unpacked with the format's
// unpacker and narrowed to the components' depths in R, G, B, A order; the others are read one
// byte per sample from component planes at base, base + L and base + L + L / 4.
struct OlzcFrameSource {
    const uint8_t* base;
    size_t size; // bytes readable from base
    dplib::pixfmt_t format;
};
// Field mode 0 progressive, 1 even lines, 2 odd lines. Returns the bytes used (header area plus
// payloads). Throws std::range_error: the 4 GB limit, or "Negative bodyOffset." when a superblock
// does not fit the output.
uint64_t encodeOlzcFrame(olzc_frame_info& fi, uint8_t* out, uint64_t outSize, const OlzcFrameSource& src,
                         int fieldMode);
std::pair<int, int> olzcGridSize(const olzc_frame_info& fi);
std::pair<int, int> olzcPadding(const olzc_frame_info& fi);
// One byte per sample from the component planes (planeBytes readable bytes each); samples past a
// plane's end read as 0.
void gatherOlzcSuperblock(const olzc_frame_info& fi, const uint8_t* const planes[3], const size_t planeBytes[3],
                          int col, int row, uint32_t out[4][OLZC_SB_SAMPLES], int fieldMode);

// One superblock read on its own: a window of its sub-blocks chosen by a selector 0..7.
struct OlzcSuperblockDesc {
    dplib::pixfmt_t format;
    uint8_t window;
    uint8_t yuv;
    uint8_t blockSplit;
};
bool setupOlzcDecodeLayout(const OlzcSuperblockDesc& d, olzc_frame_info& fi, bool wide);
uint32_t olzcWindowPayload(const OlzcSuperblockDesc& d, const uint8_t header[16], uint32_t* firstOffset, bool wide);
// The payload holds payloadSize bytes from the window's first sub-block; a sub-block beyond
// them decodes as zeros.
uint32_t decodeOlzcWindow(const OlzcSuperblockDesc& d, const uint8_t header[16], const uint8_t* payload,
                          size_t payloadSize, uint32_t out[4][OLZC_SB_SAMPLES], bool wide);

} // namespace DPU_V1
