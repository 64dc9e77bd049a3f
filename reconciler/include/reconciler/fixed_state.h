// The fixed-function state a target context believes it has, recorded after the host accepted
// each change, and the strings copied into target memory for it.
#pragma once

#include <cstdint>
#include <map>

namespace recon {

// The capabilities tracked, in the order of their bits.
constexpr uint32_t kTrackedCaps[] = {0x0BE2, 0x0B44, 0x0B71, 0x0BD0, 0x8037, 0x8D69, 0x8C89, 0x809E,
                                     0x80A0, 0x0C11, 0x0B90, 0x8E51, 0x92E0, 0x8242, 0x8C36};
// The bit of a tracked capability, or -1.
int capBit(uint32_t cap);

struct StencilFace {
    uint32_t func = 0x0207; // GL_ALWAYS
    int32_t ref = 0;
    uint32_t mask = 0xFFFFFFFFu;
    uint32_t fail = 0x1E00, zfail = 0x1E00, zpass = 0x1E00; // GL_KEEP
};

struct PixelStore {
    int32_t alignment = 4, rowLength = 0, imageHeight = 0, skipPixels = 0, skipRows = 0, skipImages = 0;
};

struct FixedState {
    float blendColor[4] = {};
    uint32_t blendFactors[4] = {1, 1, 0, 0}; // source RGB, source alpha, destination RGB, destination alpha
    int32_t clearStencil = 0;
    bool depthMask = true;
    float depthRange[2] = {0.0f, 1.0f};
    uint32_t hint = 0x1100; // GL_DONT_CARE
    float polygonOffset[2] = {};
    bool sampleCoverageInvert = false;
    float sampleCoverageValue = 1.0f;
    StencilFace stencil[2]; // front, back
    PixelStore pack, unpack;
    uint32_t caps = 1u << 3; // GL_DITHER starts enabled
    // Each tracked capability per index (bit i for draw buffer or viewport i), in the order of
    // caps, whose bit is index 0's.
    uint32_t capIndices[sizeof kTrackedCaps / sizeof kTrackedCaps[0]] = {0, 0, 0, ~0u};
    // glGetString answers copied into target memory, by name.
    std::map<uint32_t, uint64_t> strings;
};

} // namespace recon
