// The fixed-function state a target context believes it has, recorded after the host accepted
// each change, and the strings copied into target memory for it.
#pragma once

#include <GLES3/gl32.h>

#include <cstdint>
#include <map>

namespace recon {

// The capabilities tracked, in the order of their bits.
constexpr uint32_t kTrackedCaps[] = {GL_BLEND,
                                     GL_CULL_FACE,
                                     GL_DEPTH_TEST,
                                     GL_DITHER,
                                     GL_POLYGON_OFFSET_FILL,
                                     GL_PRIMITIVE_RESTART_FIXED_INDEX,
                                     GL_RASTERIZER_DISCARD,
                                     GL_SAMPLE_ALPHA_TO_COVERAGE,
                                     GL_SAMPLE_COVERAGE,
                                     GL_SCISSOR_TEST,
                                     GL_STENCIL_TEST,
                                     GL_SAMPLE_MASK,
                                     GL_DEBUG_OUTPUT,
                                     GL_DEBUG_OUTPUT_SYNCHRONOUS,
                                     GL_SAMPLE_SHADING};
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
