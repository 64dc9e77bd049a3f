// Test support for the block compressor: the two parameter presets, synthetic images and a small
// image driver (fetch, compress, pack), which the codec itself does not hold.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "astc/encode.h"

namespace astc_test {

using namespace astc;

// Quick: few partitionings, the mode cutoff below 1, an early out, one refinement pass, dual
// planes only for poorly correlated channels. Thorough: every mode and partitioning, no early
// out, escalation to four partitions, dual planes always tried, several refinement passes.
inline error_weighting_params preset(bool thorough) {
    error_weighting_params p;
    std::memset(&p, 0, sizeof p);
    p.rgb_base_term = p.alpha_base_term = 1;
    for (float& c : p.channel_scale)
        c = 1;
    if (thorough) {
        p.partition_trial_limit = 1024;
        p.mode_percentile_cutoff = 0.999f;
        p.target_error_ratio = 0;
        p.partition_escalation_ratio = 1e30f;
        p.dual_plane_correlation_cutoff = 1.0f;
        p.refinement_passes = 4;
    } else {
        p.partition_trial_limit = 4;
        p.mode_percentile_cutoff = 0.75f;
        p.target_error_ratio = 4000;
        p.partition_escalation_ratio = 1.0f;
        p.dual_plane_correlation_cutoff = 0.5f;
        p.refinement_passes = 1;
    }
    return p;
}

using texel_fn = std::function<void(int x, int y, uint8_t* rgba)>;
inline std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)> make_image(int w, int h, const texel_fn& f) {
    std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)> img(allocate_image(8, w, h, 1, 0), destroy_image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f(x, y, &img->data8[img->index(x, y, 0)]);
    return img;
}

struct synthetic {
    const char* name;
    texel_fn texel;
};
inline std::vector<synthetic> synthetic_images() {
    auto clampb = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return {
        {"gradient", [=](int x, int y, uint8_t* p) {
             p[0] = clampb(x * 5), p[1] = clampb(y * 5), p[2] = clampb(255 - (x + y) * 2), p[3] = 255;
         }},
        {"constant", [](int, int, uint8_t* p) { p[0] = 200, p[1] = 30, p[2] = 90, p[3] = 255; }},
        {"two colours aligned", [](int x, int, uint8_t* p) {
             const bool a = x < 24;
             p[0] = a ? 250 : 10, p[1] = a ? 40 : 220, p[2] = a ? 20 : 120, p[3] = 255;
         }},
        {"two colours off boundary", [](int x, int y, uint8_t* p) {
             const bool a = x + y / 3 < 25;
             p[0] = a ? 250 : 10, p[1] = a ? 40 : 220, p[2] = a ? 20 : 120, p[3] = 255;
         }},
        {"alpha ramp", [=](int x, int y, uint8_t* p) {
             p[0] = 120, p[1] = 180, p[2] = 60, p[3] = clampb((x + y) * 3);
         }},
        {"grey", [=](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = clampb(x * 4 + y), p[3] = 255; }},
        {"normal map", [](int x, int y, uint8_t* p) {
             const float nx = std::sin(x * 0.3f) * 0.6f, ny = std::cos(y * 0.25f) * 0.6f;
             p[0] = uint8_t(std::lround((nx * 0.5f + 0.5f) * 255)), p[1] = p[2] = 0;
             p[3] = uint8_t(std::lround((ny * 0.5f + 0.5f) * 255));
         }},
        {"noise", [](int x, int y, uint8_t* p) {
             uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
             for (int c = 0; c < 4; ++c) {
                 h = h * 1664525u + 1013904223u;
                 p[c] = uint8_t(h >> 24);
             }
         }},
    };
}

// Fetch, compress and pack every block of an image; the blocks' bytes in row order.
inline std::vector<uint8_t> compress_image(const astc_codec_image& img, int bx, int by,
                                           const error_weighting_params& params,
                                           std::vector<symbolic_compressed_block>* symbolic = nullptr) {
    error_weighting_params p = params;
    expand_block_artifact_suppression(bx, by, 1, &p);
    std::vector<uint8_t> out;
    imageblock blk;
    for (int y = 0; y < img.ysize; y += by)
        for (int x = 0; x < img.xsize; x += bx) {
            fetch_imageblock(&img, &blk, bx, by, 1, x, y, 0, kIdentity);
            symbolic_compressed_block scb;
            compress_symbolic_block(img, decode_ldr, bx, by, 1, p, blk, &scb);
            const physical_compressed_block pb = symbolic_to_physical(bx, by, 1, scb);
            out.insert(out.end(), pb.data, pb.data + 16);
            if (symbolic)
                symbolic->push_back(scb);
        }
    return out;
}

} // namespace astc_test
