// The block compressor's driver and the image metrics: constant blocks, the quick pass's early
// out, the dual-plane rules, the result against the decoded packed block, blocks that yield no
// usable candidate, and the printed metric lines.
#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <limits>
#include <string>

#include "astc_compress_support.h"

using namespace astc;
using namespace astc_test;

namespace {

imageblock block_from(const astc_codec_image& img, int bx, int by, int x, int y) {
    imageblock b;
    fetch_imageblock(&img, &b, bx, by, 1, x, y, 0, kIdentity);
    return b;
}
long histogram_total() {
    long s = 0;
    for (auto& h : block_mode_histogram)
        s += h.load();
    return s;
}
// The driver's own measure of a returned block: decode it and weigh the difference.
float measured(const astc_codec_image& img, const error_weighting_params& p, const imageblock& blk, int bx, int by,
               const symbolic_compressed_block& scb) {
    error_weight_block ewb;
    error_weight_block_orig ewbo;
    prepare_error_weight_block(img, bx, by, 1, p, blk, &ewb, &ewbo);
    imageblock dec;
    decompress_symbolic_block(decode_ldr, bx, by, 1, blk.xpos, blk.ypos, blk.zpos, scb, &dec);
    return compute_imageblock_difference(bx, by, 1, blk, dec, ewb);
}

TEST(AstcCompress, ConstantBlockIsAVoidExtentWithResultZeroAndNoHistogramCount) {
    auto img = make_image(8, 8, [](int, int, uint8_t* p) { p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 255; });
    error_weighting_params p = preset(false);
    expand_block_artifact_suppression(4, 4, 1, &p);
    const imageblock b = block_from(*img, 4, 4, 0, 0);
    const long before = histogram_total();
    symbolic_compressed_block scb;
    EXPECT_EQ(compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, b, &scb), 0.0f);
    EXPECT_EQ(scb.block_mode, -2);
    EXPECT_EQ(scb.void_color[0], int(std::floor(10 / 255.0f * 65535 + 0.5f)));
    EXPECT_EQ(histogram_total(), before);
}

TEST(AstcCompress, ResultIsTheDecodedPackedBlockErrorOverTheTexels) {
    auto img = make_image(12, 12, [](int x, int y, uint8_t* q) { q[0] = x * 20, q[1] = y * 9, q[2] = 77, q[3] = 255; });
    for (bool thorough : {false, true})
        for (int bx : {4, 6}) {
            error_weighting_params p = preset(thorough);
            p.target_error_ratio = 0;  // no early out: the last pass decides
            expand_block_artifact_suppression(bx, bx, 1, &p);
            const imageblock b = block_from(*img, bx, bx, 0, 0);
            const long before = histogram_total();
            symbolic_compressed_block scb;
            const float r = compress_symbolic_block(*img, decode_ldr, bx, bx, 1, p, b, &scb);
            ASSERT_GE(scb.block_mode, 0);
            EXPECT_EQ(scb.is_error_block, 0);
            EXPECT_EQ(histogram_total(), before + 1);
            const float d = measured(*img, p, b, bx, bx, scb) / float(bx * bx);
            EXPECT_TRUE(r == d || r == d * 2.5f) << r << " " << d;
        }
}

TEST(AstcCompress, EarlyOutAfterTheQuickPassCarriesItsFactor) {
    // The quick pass's block stands with its factor, also where the factor makes it count as worse
    // than the average colour's void extent (small noise around grey): that extent is only the
    // fallback for a search without usable candidates, never a rival of the trials.
    struct row {
        const char* name;
        texel_fn texel;
    };
    const row rows[] = {
        {"ramps", [](int x, int y, uint8_t* q) { q[0] = uint8_t(x * 60 + y), q[1] = uint8_t(x * 50), q[2] = 30, q[3] = 255; }},
        {"noise around grey", [](int x, int y, uint8_t* q) {
             std::mt19937 rng(uint32_t(y * 4 + x));
             for (int c = 0; c < 3; ++c)
                 q[c] = uint8_t(124 + int(rng() % 9u));
             q[3] = 255;
         }},
    };
    for (const row& rw : rows)
        for (bool thorough : {false, true}) {
            auto img = make_image(4, 4, rw.texel);
            error_weighting_params p = preset(thorough);
            p.target_error_ratio = 1e30f;  // met by the first scoring
            expand_block_artifact_suppression(4, 4, 1, &p);
            const imageblock b = block_from(*img, 4, 4, 0, 0);
            symbolic_compressed_block scb;
            const float r = compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, b, &scb);
            ASSERT_GE(scb.block_mode, 0) << rw.name;
            EXPECT_EQ(get_block_size_descriptor(4, 4, 1)->modes[scb.block_mode].percentile, 0.0f) << rw.name;  // pass 0 only
            EXPECT_FLOAT_EQ(r, measured(*img, p, b, 4, 4, scb) * 2.5f / 16.0f) << rw.name;
        }
}

TEST(AstcCompress, DualPlaneRulesForGreyAndNormalMapBlocks) {
    struct Case {
        const char* name;
        texel_fn f;
        float cutoff;
        int allowed_channel;  // -1: no dual plane may be chosen
    };
    const Case cases[] = {
        {"grey opaque", [](int x, int y, uint8_t* q) { q[0] = q[1] = q[2] = uint8_t(x * 50 + (y & 1) * 40), q[3] = 255; },
         1.0f, -1},
        {"grey with its own alpha",
         [](int x, int y, uint8_t* q) { q[0] = q[1] = q[2] = uint8_t(x * 60), q[3] = uint8_t(255 - y * 70 - (x & 1) * 20); },
         1.0f, 3},
        {"normal map below 0.99",
         [](int x, int y, uint8_t* q) {
             const float nx = (x - 1.5f) * 0.25f, ny = (y - 1.5f) * 0.2f * ((x & 1) ? 1 : -1);
             const float nz = std::sqrt(1 - nx * nx - ny * ny);
             q[0] = uint8_t(std::lround((nx * 0.5f + 0.5f) * 255)), q[1] = uint8_t(std::lround((ny * 0.5f + 0.5f) * 255));
             q[2] = uint8_t(std::lround((nz * 0.5f + 0.5f) * 255)), q[3] = 255;
         },
         0.98f, -1},
    };
    for (const Case& c : cases) {
        auto img = make_image(4, 4, c.f);
        error_weighting_params p = preset(true);
        p.dual_plane_correlation_cutoff = c.cutoff;
        p.partition_escalation_ratio = 0;  // no dual trials beyond one partition
        expand_block_artifact_suppression(4, 4, 1, &p);
        const imageblock b = block_from(*img, 4, 4, 0, 0);
        if (c.cutoff < 0.99f) {  // the block must be taken for a normal map with a low correlation
            error_weight_block ewb;
            error_weight_block_orig ewbo;
            prepare_error_weight_block(*img, 4, 4, 1, p, b, &ewb, &ewbo);
            int normal = 0;
            float lowest = 0;
            prepare_block_statistics(4, 4, 1, b, ewb, &normal, &lowest);
            ASSERT_EQ(normal, 1) << c.name;
            ASSERT_LT(lowest, 0.98f) << c.name;
        }
        symbolic_compressed_block scb;
        compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, b, &scb);
        ASSERT_GE(scb.block_mode, 0) << c.name;
        const bool dual = get_block_size_descriptor(4, 4, 1)->modes[scb.block_mode].dual_plane;
        if (c.allowed_channel < 0 || scb.partition_count == 1) {
            if (c.allowed_channel < 0) {
                EXPECT_FALSE(dual) << c.name;
            } else if (dual) {
                EXPECT_EQ(scb.second_plane_channel, c.allowed_channel) << c.name;
            }
        }
    }
}

TEST(AstcCompress, BlocksWithoutUsableCandidatesStillGiveAValidBlock) {
    // FP16 infinities: every trial's error is NaN; the void extent of the start stands and the
    // result keeps the untouched best error, so a caller sees that nothing was found.
    imageblock b;
    std::memset(&b, 0, sizeof b);
    for (int t = 0; t < 16; ++t)
        for (int c = 0; c < 4; ++c)
            b.orig[4 * t + c] = (t & 1) ? std::numeric_limits<float>::infinity() : 0.25f;
    imageblock_initialize_work_from_orig(&b, 16);
    update_imageblock_flags(&b, 4, 4, 1);
    auto img = make_image(4, 4, [](int, int, uint8_t* q) { q[0] = q[1] = q[2] = q[3] = 0; });
    error_weighting_params p = preset(false);
    expand_block_artifact_suppression(4, 4, 1, &p);
    symbolic_compressed_block scb;
    const float r = compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, b, &scb);
    EXPECT_EQ(r, 1e20f / 16.0f);
    const physical_compressed_block pb = symbolic_to_physical(4, 4, 1, scb);
    symbolic_compressed_block back;
    physical_to_symbolic(4, 4, 1, pb, &back);
    EXPECT_EQ(back.is_error_block, 0);
    EXPECT_LT(back.block_mode, 0);
}

TEST(AstcCompress, ASinkThatCompressesAnotherBlockLeavesTheInterruptedBlockAlone) {
    // Negative error weights make the block statistics report through the sink while the block's
    // own buffers are in use; a sink that compresses another block there must not disturb them.
    auto img = make_image(8, 4, [](int x, int y, uint8_t* q) {
        q[0] = uint8_t(x * 30), q[1] = uint8_t(y * 60), q[2] = uint8_t(x * y * 7), q[3] = uint8_t(255 - x * 20);
    });
    error_weighting_params p = preset(true);
    expand_block_artifact_suppression(4, 4, 1, &p);
    p.channel_scale[3] = -4;
    p.target_error_ratio = -1e30f;  // no early out, also with negative errors
    const imageblock outer = block_from(*img, 4, 4, 0, 0);
    const imageblock inner = block_from(*img, 4, 4, 4, 0);
    error_weighting_params q = preset(false);  // other weights for the other block
    expand_block_artifact_suppression(4, 4, 1, &q);
    struct reentry {
        const astc_codec_image* img;
        const error_weighting_params* p;
        const imageblock* inner;
        int calls, depth;
    } re{img.get(), &q, &inner, 0, 0};
    const sink counting{[](void* c, const char*) { ++static_cast<reentry*>(c)->calls; }, &re};
    const sink compressing{[](void* c, const char*) {
                               reentry& r = *static_cast<reentry*>(c);
                               ++r.calls;
                               if (r.depth++ == 0) {
                                   symbolic_compressed_block other;
                                   compress_symbolic_block(*r.img, decode_ldr, 4, 4, 1, *r.p, *r.inner, &other);
                               }
                               --r.depth;
                           },
                           &re};
    symbolic_compressed_block plain, interrupted;
    const float r0 = compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, outer, &plain, &counting);
    ASSERT_GT(re.calls, 0);
    re.calls = 0;
    const float r1 =
        compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, outer, &interrupted, &compressing);
    ASSERT_GT(re.calls, 0);
    EXPECT_EQ(r1, r0);
    const physical_compressed_block a = symbolic_to_physical(4, 4, 1, plain), b = symbolic_to_physical(4, 4, 1, interrupted);
    EXPECT_EQ(std::memcmp(a.data, b.data, sizeof a.data), 0);
}

TEST(AstcCompress, ConstantColourBlockOfTheWeightedAverage) {
    imageblock b;
    std::memset(&b, 0, sizeof b);
    for (int t = 0; t < 16; ++t)
        for (int c = 0; c < 4; ++c)
            b.orig[4 * t + c] = t < 8 ? 0.25f : 0.75f;
    imageblock_initialize_work_from_orig(&b, 16);
    error_weight_block ewb;
    std::memset(&ewb, 0, sizeof ewb);
    for (int t = 0; t < 16; ++t)
        ewb.channel_weight[t] = float4(1, 1, 1, t < 8 ? 1.0f : 0.0f);
    symbolic_compressed_block scb;
    compress_constant_color_block(4, 4, 1, b, ewb, &scb);
    EXPECT_EQ(scb.block_mode, -2);
    EXPECT_NEAR(scb.void_color[0], 32768, 1);
    EXPECT_NEAR(scb.void_color[3], 16384, 1);  // the zero-weight texels do not count
    // A channel without weight on any texel takes the first texel's value, not 0/0.
    for (int t = 0; t < 16; ++t)
        ewb.channel_weight[t] = float4(1, 0, 1, 1);
    compress_constant_color_block(4, 4, 1, b, ewb, &scb);
    EXPECT_EQ(scb.block_mode, -2);
    EXPECT_NEAR(scb.void_color[0], 32768, 1);
    EXPECT_NEAR(scb.void_color[1], 16384, 1);
}

// Two colours, eight texels each, in one partition: the fitter's endpoints are the two colours.
imageblock two_colour_block(float4 c0, float4 c1) {
    imageblock b;
    std::memset(&b, 0, sizeof b);
    for (int t = 0; t < 16; ++t)
        for (int c = 0; c < 4; ++c) {
            b.work[4 * t + c] = t < 8 ? c0[c] : c1[c];
            b.orig[4 * t + c] = b.work[4 * t + c] / 65535.0f;
        }
    imageblock_initialize_deriv_from_work_and_orig(&b, 16);
    update_imageblock_flags(&b, 4, 4, 1);
    return b;
}

TEST(AstcCompress, EncodingChoiceErrorsCases) {
    auto img = make_image(4, 4, [](int, int, uint8_t* q) { q[0] = q[1] = q[2] = q[3] = 0; });
    error_weighting_params p = preset(false);
    expand_block_artifact_suppression(4, 4, 1, &p);
    partitioning pt;
    ASSERT_TRUE(get_partitioning(4, 4, 1, 1, 0, &pt));
    struct Case {
        const char* name;
        float4 c0, c1;
        int offset, contraction;
    } cases[] = {
        {"7864 apart", float4(30000, 30000, 30000, 65535), float4(37864, 30000, 30000, 65535), 1, 1},
        {"7865 apart", float4(30000, 30000, 30000, 65535), float4(37865, 30000, 30000, 65535), 0, 1},
        // 10000 - 2135.800048828125 is 7864.199951171875 exactly, below 7864.2, but the float
        // difference rounds to 7864.2001953125: the difference is a float step.
        {"float difference at the bound", float4(2135.800048828125f, 5000, 5000, 65535),
         float4(10000, 5000, 5000, 65535), 0, 0},
        {"contracted red past 99 %", float4(40000, 40000, 8000, 65535), float4(41000, 40000, 8000, 65535), 1, 0},
        {"no colour direction", float4(30000, 30000, 30000, 0), float4(30000, 30000, 30000, 65535), 1, 1},
        {"black average", float4(0, 0, 0, 0), float4(0, 0, 0, 65535), 1, 0},
    };
    for (const Case& c : cases) {
        const imageblock b = two_colour_block(c.c0, c.c1);
        error_weight_block ewb;
        error_weight_block_orig ewbo;
        prepare_error_weight_block(*img, 4, 4, 1, p, b, &ewb, &ewbo);
        endpoints_and_weights ei;
        compute_endpoints_and_ideal_weights_1_plane(4, 4, 1, pt, b, ewb, &ei);
        if (c.c0.x != c.c1.x) {  // the red ends the offset test sees
            ASSERT_EQ(ei.endpoint_set.endpoint0[0].x, c.c0.x) << c.name;
            ASSERT_EQ(ei.endpoint_set.endpoint1[0].x, c.c1.x) << c.name;
        }
        encoding_choice_errors r[4];
        compute_encoding_choice_errors(4, 4, 1, b, pt, ewb, -1, r);
        EXPECT_EQ(r[0].offset_allowed, c.offset) << c.name;
        EXPECT_EQ(r[0].blue_contraction_allowed, c.contraction) << c.name;
        const bool opaque = c.c0.w == 65535 && c.c1.w == 65535;
        EXPECT_EQ(r[0].alpha_omission_error == 0, opaque) << c.name;
        if (c.c0.x == c.c1.x) {  // no red-green-blue direction: the uncorrelated line is the luma line
            EXPECT_EQ(r[0].rgb_luma_penalty, 0.0f) << c.name;
        }
        if (c.c0.x == 0 && c.c1.x == 0) {  // a black average: the same-chroma line is the luminance line
            EXPECT_FLOAT_EQ(r[0].samechroma_penalty * 3.0f, r[0].luminance_penalty * 0.7f) << c.name;
            EXPECT_EQ(r[0].rgb_omission_error, 0.0f) << c.name;
        }
    }
}

TEST(AstcCompress, FormatChoiceCases) {
    auto img = make_image(4, 4, [](int x, int y, uint8_t* q) { q[0] = x * 60, q[1] = y * 50, q[2] = 30, q[3] = 255; });
    error_weighting_params p = preset(false);
    expand_block_artifact_suppression(4, 4, 1, &p);
    const imageblock b = block_from(*img, 4, 4, 0, 0);
    error_weight_block ewb;
    error_weight_block_orig ewbo;
    prepare_error_weight_block(*img, 4, 4, 1, p, b, &ewb, &ewbo);
    partitioning pt;
    ASSERT_TRUE(get_partitioning(4, 4, 1, 1, 0, &pt));
    endpoints_and_weights ei;
    compute_endpoints_and_ideal_weights_1_plane(4, 4, 1, pt, b, ewb, &ei);
    // Every block mode unusable: four -1 and nothing else written.
    static int bits[2048];
    static float errors[2048];
    for (int i = 0; i < 2048; ++i)
        bits[i] = 60, errors[i] = 1e29f;
    int formats[4][4], modes[4], levels[4] = {7, 7, 7, 7}, levels_mod[4] = {7, 7, 7, 7};
    determine_optimal_set_of_endpoint_formats_to_use(4, 4, 1, pt, b, ewb, ei.endpoint_set, -1, bits, errors, formats,
                                                     modes, levels, levels_mod);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(modes[k], -1);
        EXPECT_EQ(levels[k], 7);
    }
    // Equal errors: the lower mode first.
    errors[100] = errors[40] = 5;
    determine_optimal_set_of_endpoint_formats_to_use(4, 4, 1, pt, b, ewb, ei.endpoint_set, -1, bits, errors, formats,
                                                     modes, levels, levels_mod);
    EXPECT_EQ(modes[0], 40);
    EXPECT_EQ(modes[1], 100);
    EXPECT_EQ(modes[2], -1);
    EXPECT_GT(levels[0], 4);
    // Too few bits for any pair count: level -1, error 1e20, format 0.
    float be[21][4];
    int bf[21][4];
    for (auto& r : be)
        for (float& v : r)
            v = 1;
    for (auto& r : bf)
        for (int& v : r)
            v = 8;
    int level, format;
    float e;
    one_partition_best_combination(be, bf, 1, &level, &format, &e);
    EXPECT_EQ(level, -1);
    EXPECT_EQ(format, 0);
    EXPECT_EQ(e, 1e20f);
    // Two partitions never combine classes two apart: (0, 2) leaves class sum 2 to (1, 1).
    float pe[2][21][4];
    int pf[2][21][4];
    for (int q = 0; q < 2; ++q)
        for (int L = 0; L < 21; ++L)
            for (int c = 0; c < 4; ++c) {
                pe[q][L][c] = (q == 0 && c == 0) || (q == 1 && c == 2) ? 0.0f : 10.0f;
                pf[q][L][c] = 10 * q + c;
            }
    float ce[21][13];
    int cf[21][13][4];
    combined_partition_errors(2, pe, pf, ce, cf);
    EXPECT_EQ(ce[10][2], 20.0f);
    EXPECT_EQ(cf[10][2][0], 1);
    EXPECT_EQ(cf[10][2][1], 11);
    EXPECT_EQ(ce[4][0], 1e30f);  // levels below 5 are never combined
    // Merging takes only the separate channel from the second plane.
    endpoints a, c2, m;
    a.partition_count = c2.partition_count = 1;
    a.endpoint0[0] = float4(1, 2, 3, 4), a.endpoint1[0] = float4(5, 6, 7, 8);
    c2.endpoint0[0] = float4(9, 9, 9, 9), c2.endpoint1[0] = float4(10, 10, 10, 10);
    merge_endpoints(a, c2, 3, &m);
    EXPECT_EQ(m.endpoint0[0].x, 1);
    EXPECT_EQ(m.endpoint0[0].w, 9);
    EXPECT_EQ(m.endpoint1[0].w, 10);
    merge_endpoints(a, c2, -1, &m);
    EXPECT_EQ(m.endpoint1[0].w, 8);
}

// The combinations by partition count: class tuples more than one class apart are never combined,
// equal errors go to the tuple later in the loop, and the best combination scans pair counts from P
// up to 8 (two partitions) or 9 (three and four), with the second level k bits further on.
TEST(AstcCompress, CombinationsByPartitionCount) {
    using combine_fn = void (*)(const float[][21][4], const int[][21][4], float[21][13], int[21][13][4]);
    using best_fn = void (*)(const float[21][13], const int[21][13][4], int, int*, int*, int*, float*);
    struct kase {
        int P;
        combine_fn combine;
        best_fn best;
        int last_pairs, k;
        float sum2;
    };
    const kase cases[] = {{2, two_partitions_combined_errors, two_partitions_best_combination, 8, 2, 20.0f},
                          {3, three_partitions_combined_errors, three_partitions_best_combination, 9, 5, 20.0f},
                          {4, four_partitions_combined_errors, four_partitions_best_combination, 9, 8, 30.0f}};
    const auto& mt = quant().quantization_mode_table;
    for (const kase& c : cases) {
        float pe[4][21][4];
        int pf[4][21][4];
        // Partition 0 cheap in class 0, the last partition cheap in class 2: (0, .., 2) would be the
        // cheapest class sum 2 but spans two classes.
        for (int q = 0; q < c.P; ++q)
            for (int L = 0; L < 21; ++L)
                for (int k = 0; k < 4; ++k) {
                    pe[q][L][k] = (q == 0 && k == 0) || (q == c.P - 1 && k == 2) ? 0.0f : 10.0f;
                    pf[q][L][k] = 10 * q + k;
                }
        float ce[21][13];
        int cf[21][13][4];
        c.combine(pe, pf, ce, cf);
        // Class sum 1: (0, 1), (0, 1, 0), (0, 1, 0, 0) win; for three and four partitions they tie
        // with (0, 0, 1) and (0, 0, 1, 0), and the later tuple in the loop is kept.
        EXPECT_EQ(ce[10][1], 10.0f * float(c.P - 1)) << c.P;
        EXPECT_EQ(cf[10][1][0], 0) << c.P;
        EXPECT_EQ(cf[10][1][1], 11) << c.P;
        for (int q = 2; q < c.P; ++q)
            EXPECT_EQ(cf[10][1][q], 10 * q) << c.P;
        // Class sum 2: the cheap (0, .., 0, 2) spans two classes and is skipped.
        EXPECT_EQ(ce[10][2], c.sum2) << c.P;
        EXPECT_EQ(ce[4][0], 1e30f) << c.P;
        // The best combination: the only cheap entries are at the last pair count searched and one
        // beyond it, which is never reached.
        const int bits = 100;
        ASSERT_GE(mt[c.last_pairs + 1][bits], 0) << c.P;
        for (int L = 0; L < 21; ++L)
            for (int s2 = 0; s2 < 13; ++s2)
                ce[L][s2] = 100.0f + float(s2);
        ce[mt[c.last_pairs + 1][bits]][c.last_pairs + 1 - c.P] = 1.0f;
        const int top = c.last_pairs - c.P;
        ce[mt[c.last_pairs][bits]][top] = 2.0f;
        for (int q = 0; q < c.P; ++q)
            cf[mt[c.last_pairs][bits]][top][q] = 40 + q;
        int level, level_mod, formats[4];
        float e;
        c.best(ce, cf, bits, &level, &level_mod, formats, &e);
        EXPECT_EQ(e, 2.0f) << c.P;
        EXPECT_EQ(level, mt[c.last_pairs][bits]) << c.P;
        EXPECT_EQ(level_mod, mt[c.last_pairs][bits + c.k]) << c.P;
        for (int q = 0; q < c.P; ++q)
            EXPECT_EQ(formats[q], 40 + q) << c.P;
    }
}

TEST(AstcCompress, PresetsReachEveryBranch) {
    // Over the synthetic images at 4x4: the quick preset ends early after the quick pass (its
    // result carries 2.5) and after later trials; the thorough one escalates to three and four
    // partitions and chooses dual planes; both decode exactly as the driver measured.
    struct tally {
        int quick_pass = 0, later = 0, many_partitions = 0, dual = 0, blocks = 0;
    };
    tally t[2];
    const block_size_descriptor* bsd = get_block_size_descriptor(4, 4, 1);
    for (int thorough = 0; thorough < 2; ++thorough) {
        error_weighting_params p = preset(thorough != 0);
        expand_block_artifact_suppression(4, 4, 1, &p);
        for (const synthetic& s : synthetic_images()) {
            auto img = make_image(16, 16, s.texel);
            for (int y = 0; y < 16; y += 4)
                for (int x = 0; x < 16; x += 4) {
                    const imageblock b = block_from(*img, 4, 4, x, y);
                    symbolic_compressed_block scb;
                    const float r = compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, b, &scb);
                    if (scb.block_mode < 0)
                        continue;
                    tally& c = t[thorough];
                    ++c.blocks;
                    const float d = measured(*img, p, b, 4, 4, scb) / 16.0f;
                    if (r == d * 2.5f && r != d)
                        ++c.quick_pass;
                    else
                        ++c.later;
                    c.many_partitions += scb.partition_count >= 2;
                    c.dual += bsd->modes[scb.block_mode].dual_plane;
                }
        }
    }
    EXPECT_GT(t[0].quick_pass, 0);
    EXPECT_GT(t[0].later, 0);
    EXPECT_EQ(t[1].quick_pass, 0);  // no early out: a pass-1 block always replaces pass 0
    EXPECT_GT(t[1].many_partitions, 0);
    EXPECT_GT(t[1].dual, 0);
    // A block of three flat colours laid out as a three-partitioning: the thorough preset
    // escalates past two partitions and finds it.
    int index = 0;
    partitioning pt;
    while (!get_partitioning(4, 4, 1, 3, index, &pt) || pt.count() != 3 || pt.texel_count(0) < 4 ||
           pt.texel_count(1) < 4 || pt.texel_count(2) < 4)
        ++index;
    // Each region varies along its own channel, so no two regions share a line.
    const uint8_t colours[3][4] = {{180, 40, 40, 255}, {40, 180, 40, 255}, {40, 40, 180, 255}};
    auto img = make_image(4, 4, [&](int x, int y, uint8_t* q) {
        const int t = y * 4 + x, k = pt.info->texel_partition[t];
        std::memcpy(q, colours[k], 4);
        q[k] = uint8_t(q[k] + (t * 7 % 5) * 15);
    });
    error_weighting_params p = preset(true);
    expand_block_artifact_suppression(4, 4, 1, &p);
    symbolic_compressed_block scb;
    compress_symbolic_block(*img, decode_ldr, 4, 4, 1, p, block_from(*img, 4, 4, 0, 0), &scb);
    EXPECT_EQ(scb.partition_count, 3);
}

TEST(AstcCompress, TrialsAndRealignment) {
    auto img = make_image(6, 6, [](int x, int y, uint8_t* q) {
        q[0] = uint8_t(x * 40 + (y & 1) * 9), q[1] = uint8_t(200 - y * 30), q[2] = uint8_t(x * y * 6), q[3] = 255;
    });
    error_weighting_params p = preset(true);
    expand_block_artifact_suppression(6, 6, 1, &p);
    const imageblock b = block_from(*img, 6, 6, 0, 0);
    error_weight_block ewb;
    error_weight_block_orig ewbo;
    prepare_error_weight_block(*img, 6, 6, 1, p, b, &ewb, &ewbo);
    const block_size_descriptor* bsd = get_block_size_descriptor(6, 6, 1);
    symbolic_compressed_block c[4];
    // Cutoff 0: only the modes of percentile 0.
    trial_partitioning_one_plane(decode_ldr, 0.0f, 1, 6, 6, 1, 1, 0, b, ewb, c);
    int usable = 0;
    for (const auto& k : c)
        if (!k.is_error_block) {
            ++usable;
            EXPECT_EQ(bsd->modes[k.block_mode].percentile, 0.0f);
        }
    EXPECT_GT(usable, 0);
    // A two-partition trial keeps its partitioning on every candidate it writes.
    int index = 0;
    partitioning pt;
    while (!get_partitioning(6, 6, 1, 2, index, &pt) || pt.count() != 2)
        ++index;
    trial_partitioning_one_plane(decode_ldr, 1.0f, 2, 6, 6, 1, 2, index, b, ewb, c);
    for (const auto& k : c)
        if (k.block_mode >= 0 && !k.is_error_block) {
            EXPECT_EQ(k.partition_count, 2);
            EXPECT_EQ(k.partition_index, index);
            if (k.endpoint_modes_matched) {
                EXPECT_EQ(k.endpoint_modes[0], k.endpoint_modes[1]);
            }
        }
    // Realignment: repeated calls settle (no move on an equal error), single-plane blocks leave
    // the second plane alone, and a settled block has no single step that lowers its error.
    trial_partitioning_one_plane(decode_ldr, 1.0f, 1, 6, 6, 1, 1, 0, b, ewb, c);
    ASSERT_EQ(c[0].is_error_block, 0);
    const block_mode_entry& bm = bsd->modes[c[0].block_mode];
    ASSERT_EQ(bm.dual_plane, 0);
    const int n = bsd->grid_weight_count[bm.grid_index];
    uint8_t w1[64], w2[64];
    std::memcpy(w1, c[0].weights_first_plane, 64);
    std::memset(w2, 0xA5, 64);
    int rounds = 0;
    while (realign_weights(decode_ldr, 6, 6, 1, b, ewb, c[0], w1, w2) != 0 && rounds < 100)
        ++rounds;
    EXPECT_LT(rounds, 100);
    for (uint8_t v : w2)
        EXPECT_EQ(v, 0xA5);
    auto total = [&](const uint8_t* w) {
        symbolic_compressed_block t = c[0];
        std::memcpy(t.weights_first_plane, w, size_t(n));
        imageblock dec;
        decompress_symbolic_block(decode_ldr, 6, 6, 1, 0, 0, 0, t, &dec);
        return compute_imageblock_difference(6, 6, 1, b, dec, ewb);
    };
    const float settled = total(w1);
    const weight_quant_entry& q = quant().quant_and_xfer_tables[bm.weight_quant];
    for (int i = 0; i < n; ++i)
        for (int dir = 0; dir < 2; ++dir) {
            uint8_t w[64];
            std::memcpy(w, w1, 64);
            w[i] = dir ? q.step_up[w1[i]] : q.step_down[w1[i]];
            EXPECT_GE(total(w), settled * (1 - 1e-5f)) << "weight " << i;
        }
}

// ---- Weight cutoffs of the trials ----

endpoints line(std::initializer_list<std::pair<float4, float4>> partitions) {
    endpoints e{};
    e.partition_count = int(partitions.size());
    int p = 0;
    for (const auto& ends : partitions) {
        e.endpoint0[p] = ends.first;
        e.endpoint1[p] = ends.second;
        ++p;
    }
    return e;
}

// A plane's cutoff is the smallest weight in (0.5, 10), both ends excluded, at which a
// partition's endpoint line reaches 1 in some channel, 10 when none does; with two planes the
// separate channel counts for the second plane alone.
TEST(AstcCompress, WeightCutoffsAreWhereTheEndpointLinesReachOne) {
    const float4 zero(0, 0, 0, 0);
    const struct {
        const char* what;
        endpoints plane1;
        bool two;
        endpoints plane2;
        int separate;
        float cut1, cut2;
    } cases[] = {
        // (1 - 0) / (e1 - 0): 2, 4, 8; 0.25 is not above 0.5.
        {"one line", line({{zero, float4(0.5f, 0.25f, 0.125f, 4)}}), false, {}, -1, 2.0f, 1e30f},
        // 0.5 and 10 themselves are outside; 5 is inside.
        {"the ends", line({{float4(0, 0, -9, -9), float4(2, 2, -8, -7)}}), false, {}, -1, 5.0f, 1e30f},
        // A falling line reaches 1 from above: (1 - 3) / (1.5 - 3) = 4 / 3.
        {"a falling line", line({{float4(3, 3, 3, 3), float4(1.5f, 2, 5, 3)}}), false, {}, -1, 4.0f / 3.0f, 1e30f},
        // No slope (division by 0, or 0 / 0), beyond 10, or never reaching 1 forward: 10.
        {"no crossing", line({{float4(0, 1, 0, 2), float4(0, 1, 0.0625f, 4)}}), false, {}, -1, 10.0f, 1e30f},
        // Each partition counts; the smallest over partitions and channels.
        {"two partitions", line({{zero, float4(0.25f, 0.0625f, 0.0625f, 0.0625f)}, {zero, float4(0.0625f, 0.0625f, 0.125f, 0.0625f)}}),
         false, {}, -1, 4.0f, 1e30f},
        // Partitions past the count do not.
        {"past the count", [&] {
             endpoints e = line({{zero, float4(0.0625f, 0.0625f, 0.0625f, 0.0625f)}});
             e.endpoint1[1] = float4(0.5f, 0.5f, 0.5f, 0.5f);
             return e;
         }(), false, {}, -1, 10.0f, 1e30f},
        // Two planes: plane 1 reaches 1 at (4, 2, 8, 10); plane 2 at (1.5, 0.75, 1.5, 1.5).
        {"separate green", line({{zero, float4(0.25f, 0.5f, 0.125f, 0.0625f)}}), true,
         line({{float4(-0.5f, -0.5f, -0.5f, -0.5f), float4(0.5f, 1.5f, 0.5f, 0.5f)}}), 1, 4.0f, 0.75f},
        {"separate alpha", line({{zero, float4(0.25f, 0.5f, 0.125f, 0.0625f)}}), true,
         line({{float4(-0.5f, -0.5f, -0.5f, -0.5f), float4(0.5f, 1.5f, 0.5f, 0.5f)}}), 3, 2.0f, 1.5f},
        {"no separate channel", line({{zero, float4(0.25f, 0.5f, 0.125f, 0.0625f)}}), true,
         line({{float4(-0.5f, -0.5f, -0.5f, -0.5f), float4(0.5f, 1.5f, 0.5f, 0.5f)}}), -1, 2.0f, 1e30f},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        float cut1 = -1, cut2 = -1;
        compute_weight_cutoffs(k.plane1, k.two ? &k.plane2 : nullptr, k.separate, &cut1, &cut2);
        EXPECT_EQ(cut1, k.cut1);
        EXPECT_EQ(cut2, k.cut2);
    }
}

// Replays a trial of one partition at cutoff 1 and one refinement pass from its parts: each
// candidate's stored weights are its block mode's weights quantised between the angular bounds,
// the high bound reset to 1 where it lies above 1.02 times its plane's cutoff, then realigned once
// against the candidate's endpoints. Counts the candidate planes whose bound the reset moved.
int replay_trial(int bx, int by, const imageblock& b, const error_weight_block& ewb, bool two, int separate) {
    const block_size_descriptor* bsd = get_block_size_descriptor(bx, by, 1);
    partitioning pt;
    EXPECT_TRUE(get_partitioning(bx, by, 1, 1, 0, &pt));
    static endpoints_and_weights fit[2], slot[87][2];
    static float samples[87 * 128], scales[87 * 128], low[2][2048], high[2][2048];
    if (two)
        compute_endpoints_and_ideal_weights_2_planes(bx, by, 1, pt, b, ewb, separate, &fit[0], &fit[1]);
    else
        compute_endpoints_and_ideal_weights_1_plane(bx, by, 1, pt, b, ewb, &fit[0]);
    const int planes = two ? 2 : 1, stride = 64 * planes;
    for (int g = 0; g < bsd->grid_count; ++g) {
        const int maxq = two ? bsd->grid_max_quant_two_planes[g] : bsd->grid_max_quant_one_plane[g];
        decimation d;
        if (!bsd->grid_within_block[g] || maxq < 0 || bsd->grid_min_percentile[g] > 1.0f ||
            !get_decimation(bx, by, 1, g, &d))
            continue;
        for (int pl = 0; pl < planes; ++pl) {
            slot[g][pl] = fit[pl];
            compute_ideal_weights_for_decimation_table(slot[g][pl], d, samples + stride * g + 64 * pl,
                                                       scales + stride * g + 64 * pl);
        }
    }
    if (two)
        compute_angular_endpoints_2planes(1.0f, *bsd, samples, scales, low[0], high[0], low[1], high[1]);
    else
        compute_angular_endpoints_1plane(1.0f, *bsd, samples, scales, low[0], high[0]);
    float cut[2];
    compute_weight_cutoffs(fit[0].endpoint_set, two ? &fit[1].endpoint_set : nullptr, separate, &cut[0], &cut[1]);
    symbolic_compressed_block c[4];
    if (two)
        trial_partitioning_two_planes(decode_ldr, 1.0f, 1, bx, by, 1, 1, 0, separate, b, ewb, c);
    else
        trial_partitioning_one_plane(decode_ldr, 1.0f, 1, bx, by, 1, 1, 0, b, ewb, c);
    int moved = 0;
    for (const symbolic_compressed_block& k : c) {
        if (k.block_mode < 0)
            continue;
        const int m = k.block_mode;
        const block_mode_entry& bm = bsd->modes[m];
        decimation d;
        EXPECT_TRUE(get_decimation(bx, by, 1, bm.grid_index, &d));
        uint8_t sym[2][64] = {};
        for (int pl = 0; pl < planes; ++pl) {
            float hi = high[pl][m];
            if (hi > 1.02f * cut[pl]) {
                moved += hi != 1.0f;
                hi = 1.0f;
            }
            float w[64];
            compute_ideal_quantized_weights_for_decimation_table(slot[bm.grid_index][pl], d, low[pl][m], hi,
                                                                 samples + stride * bm.grid_index + 64 * pl, w,
                                                                 sym[pl], bm.weight_quant);
        }
        realign_weights(decode_ldr, bx, by, 1, b, ewb, k, sym[0], two ? sym[1] : nullptr);
        const int n = bsd->grid_weight_count[bm.grid_index];
        EXPECT_EQ(std::vector<uint8_t>(sym[0], sym[0] + n), std::vector<uint8_t>(k.weights_first_plane, k.weights_first_plane + n))
            << "block mode " << m;
        if (two) {
            EXPECT_EQ(std::vector<uint8_t>(sym[1], sym[1] + n), std::vector<uint8_t>(k.weights_second_plane, k.weights_second_plane + n))
                << "block mode " << m;
        }
    }
    return moved;
}

// The trials hold each block mode's high weight bound to 1 past 1.02 times the plane's cutoff,
// for one plane and for the second plane's channel: blocks whose lines reach 1 inside the weight
// range (a channel falling to black past the block's last texel) and blocks whose lines do not.
TEST(AstcCompress, TrialsHoldTheHighWeightBoundToOnePastTheCutoff) {
    std::vector<synthetic> images = synthetic_images();
    // Red falls from white to below black across the block; green rises; blue is noise.
    images.push_back({"falling to black", [](int x, int y, uint8_t* q) {
                          const int r = 255 - x * 90 + (y & 1) * 20;
                          q[0] = uint8_t(r < 0 ? 0 : r > 255 ? 255 : r), q[1] = uint8_t(40 + y * 50);
                          q[2] = uint8_t((x * 37 + y * 11) % 97), q[3] = uint8_t(255 - (x + y) * 25);
                      }});
    int moved[2] = {0, 0};
    for (const synthetic& s : images) {
        SCOPED_TRACE(s.name);
        auto img = make_image(8, 8, s.texel);
        error_weighting_params p = preset(true);
        expand_block_artifact_suppression(4, 4, 1, &p);
        for (int y = 0; y < 8; y += 4)
            for (int x = 0; x < 8; x += 4) {
                imageblock b;
                fetch_imageblock(img.get(), &b, 4, 4, 1, x, y, 0, kIdentity);
                error_weight_block ewb;
                error_weight_block_orig ewbo;
                prepare_error_weight_block(*img, 4, 4, 1, p, b, &ewb, &ewbo);
                moved[0] += replay_trial(4, 4, b, ewb, false, -1);
                for (int separate = 0; separate < 4; ++separate)
                    moved[1] += replay_trial(4, 4, b, ewb, true, separate);
            }
    }
    EXPECT_GT(moved[0], 0);
    EXPECT_GT(moved[1], 0);
}

// ---- Per-partition estimates of the endpoint format selection ----

// The baseline quantisation error of each colour level.
const float kBaselineError[21] = {238609296.0f,   59652324.0f,      26512144.0f,     14913081.0f,     9544372.0f,
                                  4869577.5f,     2945793.75f,      1971977.625f,    1060485.75f,     660967.5625f,
                                  451057.28125f,  248292.71875f,    156876.59375f,   108016.8828125f, 60118.2421875f,
                                  38232.54296875f, 26438.703125f,   14793.8056640625f, 9438.28515625f, 6540.6455078125f,
                                  3669.5009765625f};

// The estimates of one partition, per colour level and integer-count class, written out from the
// error model for a case whose range errors and HDR factors are worked out by hand.
struct estimate_case {
    const char* what;
    int hdr_rgb, hdr_alpha;
    float4 e0, e1;
    int contraction, offset;
    float4 range;     // per channel: (deficit0² + deficit1²) + excess0² + excess1²
    int base_scale;   // HDR: the estimated base+scale and direct sub-modes, the luminance factor
    int direct;
    float luminance;
};

TEST(AstcCompress, PerPartitionEstimatesFollowTheErrorModel) {
    // Partition 1 of a two-partitioning of 4x4, with its own texel count.
    partitioning pt;
    int index = 0;
    while (!get_partitioning(4, 4, 1, 2, index, &pt) || pt.count() != 2 || pt.texel_count(1) == 8)
        ++index;
    const float np = float(pt.info->partition_texel_count[1]);
    ASSERT_EQ(np, float(pt.texel_count(1)));
    float4 weightings[4];
    weightings[0] = float4(9, 9, 9, 9);
    weightings[1] = float4(0.5f, 2.0f, 1.5f, 3.0f);
    const float base_scale_factor[6] = {4, 4, 16, 64, 256, 1024};
    const float direct_factor[9] = {64, 64, 16, 16, 4, 4, 1, 1, 384};
    const estimate_case cases[] = {
        {"LDR, contraction and offset", 0, 0, float4(1000, 2000, 3000, 65535), float4(5000, 6000, 7000, 65535), 1, 1,
         float4(0, 0, 0, 0), 0, 0, 0},
        {"LDR, contraction only", 0, 0, float4(1000, 2000, 3000, 40000), float4(5000, 6000, 7000, 60000), 1, 0,
         float4(0, 0, 0, 0), 0, 0, 0},
        {"LDR, offset only, out of range", 0, 0, float4(-3, 2000, 3000, 70000), float4(5000, 66000, -4, 65535), 0, 1,
         float4(9, 465.0f * 465.0f, 16, 4465.0f * 4465.0f), 0, 0, 0},
        // Red major: ia = 3000 - 800, ic = 2000, id = 1400.
        {"HDR, middle sub-modes", 1, 0, float4(1000, 500, 200, 30000), float4(3000, 1500, 800, 30000), 0, 0,
         float4(0, 0, 0, 0), 3, 3, 16},
        // ia = 200, ic = 500, id = 200: the smallest sub-modes.
        {"HDR, small differences", 1, 0, float4(100, 100, 100, 100), float4(600, 500, 400, 100), 0, 0,
         float4(0, 0, 0, 0), 0, 7, 4},
        // ia = 61900, ic = 62000: the fallbacks; red past the HDR limit 61440 by 560.
        {"HDR, the fallbacks", 1, 0, float4(0, 0, 0, 30000), float4(62000, 100, 100, 30000), 0, 0,
         float4(560.0f * 560.0f, 0, 0, 0), 5, 8, 128},
        // Green major, the smallest of e1 below 0 counts as 0: ia = 3000, ic = 2000, id = 2150;
        // HDR alpha, past its limit by 60.
        {"HDR alpha, a negative minimum", 1, 1, float4(100, 1000, 0, 61500), float4(-50, 3000, 200, 61440), 0, 0,
         float4(2500, 0, 0, 3600), 3, 2, 4},
    };
    for (const estimate_case& k : cases) {
        SCOPED_TRACE(k.what);
        endpoints ep{};
        ep.partition_count = 2;
        ep.endpoint0[1] = k.e0;
        ep.endpoint1[1] = k.e1;
        encoding_choice_errors r{};
        r.samechroma_penalty = 1000.5f;
        r.rgb_luma_penalty = 2000.25f;
        r.luminance_penalty = 3000.75f;
        r.alpha_omission_error = 500.125f;
        r.blue_contraction_allowed = k.contraction;
        r.offset_allowed = k.offset;
        float error[21][4];
        int format[21][4];
        compute_color_error_for_every_integer_count_and_quantization_level(k.hdr_rgb, k.hdr_alpha, 1, pt, r, ep,
                                                                           weightings, error, format);
        const float4 w = weightings[1];
        const float rgb_range = (((k.range.x * w.x + k.range.y * w.y) + k.range.z * w.z) * 0.5f) * np;
        const float alpha_range = ((k.range.w * w.w) * 0.5f) * np;
        const float w_rgb = (w.x + w.y) + w.z;
        for (int L = 0; L < 21; ++L) {
            SCOPED_TRACE(L);
            float e[4];
            int f[4];
            const float base = kBaselineError[L] * np;
            if (k.hdr_rgb) {
                const int alpha_format = k.hdr_alpha ? 15 : 14;
                f[0] = 2, f[1] = 7, f[2] = 11, f[3] = alpha_format;
                if (L < 8) {
                    e[0] = e[1] = e[2] = e[3] = 1e30f;
                } else {
                    const float qrgb = (w_rgb * base) * 2.0f, qa = (w.w * base) * 2.0f, qrgba = qrgb + qa;
                    const float f7 = base_scale_factor[k.base_scale] * 0.0015f;
                    const float f11 = direct_factor[k.direct] * 0.01f;
                    const float f2 = k.luminance * 0.0005f;
                    e[3] = (qrgba + rgb_range) + alpha_range;
                    e[2] = (qrgb * f11 + rgb_range) + r.alpha_omission_error;
                    e[1] = ((qrgb * f7 + rgb_range) + r.alpha_omission_error) + r.rgb_luma_penalty;
                    e[0] = ((qrgb * f2 + rgb_range) + r.alpha_omission_error) + r.luminance_penalty;
                }
            } else if (L < 4) {
                e[0] = e[1] = e[2] = e[3] = 1e30f;
                f[0] = 0, f[1] = 6, f[2] = 8, f[3] = 12;
            } else {
                const float qrgb = w_rgb * base, qa = w.w * base, qrgba = qrgb + qa;
                const bool offset = k.offset && L <= 18;
                float q3 = qrgba, q2 = qrgb;
                if (k.contraction)
                    q3 = q3 * 0.625f, q2 = q2 * 0.5f;
                if (offset)
                    q3 = q3 * 0.5f, q2 = q2 * 0.25f;
                e[3] = (rgb_range + alpha_range) + q3, f[3] = 12;
                const float e_rgb = (r.alpha_omission_error + rgb_range) + q2;
                const float e_rgbs_a = ((r.samechroma_penalty + qrgba) + rgb_range) + alpha_range;
                e[2] = e_rgb > e_rgbs_a ? e_rgbs_a : e_rgb, f[2] = e_rgb > e_rgbs_a ? 10 : 8;
                const float e_rgbs = ((r.alpha_omission_error + qrgb) + r.samechroma_penalty) + rgb_range;
                const float e_la = ((r.luminance_penalty + qrgba) + rgb_range) + alpha_range;
                e[1] = e_la > e_rgbs ? e_rgbs : e_la, f[1] = e_la > e_rgbs ? 6 : 4;
                e[0] = ((r.alpha_omission_error + qrgb) + r.luminance_penalty) + rgb_range, f[0] = 0;
            }
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(error[L][c], e[c]) << "class " << c;
                EXPECT_EQ(format[L][c], f[c]) << "class " << c;
            }
        }
    }
    // The discounts of an LDR partition that allows both: eight integers at 0.3125 of the plain
    // error up to level 18, six at 0.125; at 19 and 20 only the contraction (0.625 and 0.5).
    endpoints ep{};
    ep.partition_count = 2;
    ep.endpoint0[1] = float4(1000, 2000, 3000, 65535);
    ep.endpoint1[1] = float4(5000, 6000, 7000, 65535);
    encoding_choice_errors both{}, none{};
    both.blue_contraction_allowed = both.offset_allowed = 1;
    // Penalties that keep classes 2 and 3 on the formats the discounts apply to.
    both.samechroma_penalty = none.samechroma_penalty = 1e20f;
    float eb[21][4], en[21][4];
    int fb[21][4], fn[21][4];
    compute_color_error_for_every_integer_count_and_quantization_level(0, 0, 1, pt, both, ep, weightings, eb, fb);
    compute_color_error_for_every_integer_count_and_quantization_level(0, 0, 1, pt, none, ep, weightings, en, fn);
    for (int L : {4, 12, 18, 19, 20}) {
        SCOPED_TRACE(L);
        EXPECT_FLOAT_EQ(eb[L][3], en[L][3] * (L <= 18 ? 0.3125f : 0.625f));
        EXPECT_FLOAT_EQ(eb[L][2], en[L][2] * (L <= 18 ? 0.125f : 0.5f));
        EXPECT_EQ(fb[L][2], 8);
    }
}

// ---- Metrics ----

std::string metrics(int hdr, int comps, const astc_codec_image& a, const astc_codec_image& b, int lo = 0, int hi = 0,
                    int mode = 1) {
    testing::internal::CaptureStdout();
    compute_error_metrics(hdr, comps, a, b, lo, hi, mode);
    return testing::internal::GetCapturedStdout();
}
std::string fmt(const char* f, double v) {
    char s[128];
    std::snprintf(s, sizeof s, f, v);
    return s;
}

TEST(AstcMetrics, PrintedLines) {
    auto fill = [](int x, int y, uint8_t* p) { p[0] = uint8_t(x * 20), p[1] = uint8_t(y * 20), p[2] = 9, p[3] = 128; };
    auto a = make_image(10, 10, fill), b = make_image(10, 10, fill);
    EXPECT_EQ(metrics(0, 4, *a, *b),
              "PSNR (LDR-RGBA): 999.000000 dB\nAlpha-Weighted PSNR: 999.000000 dB\nPSNR (LDR-RGB): 999.000000 dB\n");
    b->data8[b->index(3, 3, 0)] ^= 0xFF;  // red 60 -> 195
    const double d = (195 - 60) / 255.0;
    const double e = double(float(195) * (1.0f / 255.0f)) - double(float(60) * (1.0f / 255.0f));
    (void)d;
    EXPECT_EQ(metrics(0, 3, *a, *b), fmt("PSNR (LDR-RGB): %.6lf dB\n", 10 * std::log10(300.0 / (e * e))));
    // Two components: B and A only in the first line, the RGB line sees the red error.
    const std::string two = metrics(0, 2, *a, *b);
    EXPECT_EQ(two, "PSNR (LDR-RGBA): 999.000000 dB\nAlpha-Weighted PSNR: 999.000000 dB\n" +
                       fmt("PSNR (LDR-RGB): %.6lf dB\n", 10 * std::log10(300.0 / (e * e))));
    auto c = make_image(8, 12, fill);
    const std::string warn = metrics(0, 4, *a, *c, 0, 0, 0);
    EXPECT_EQ(warn, "Warning: comparing images of different size:\nImage 1: 10x10x1\nImage 2: 8x12x1\n"
                    "Only intersection region will be compared.\n");
    const std::string hdr = metrics(1, 4, *a, *a, -10, 10, 1);
    EXPECT_EQ(hdr, "Computing error metrics ... done\nPSNR (LDR-RGBA): 999.000000 dB\nAlpha-Weighted PSNR: 999.000000 dB\n"
                   "PSNR (LDR-RGB): 999.000000 dB\n" +
                       fmt("Color peak value: %f\n", double(float(180) * (1.0f / 255.0f))) +
                       fmt("PSNR (RGB normalized to peak): %f dB\n",
                           20 * std::log10(double(float(180) * (1.0f / 255.0f))) + 999.0) +
                       "mPSNR (RGB) [fstops: -10 to +10] : 999.000000 dB\nLogRMSE (RGB): 0.000000\n");
    // Alpha weighting: colour errors where image 1's alpha is 0 do not count, alpha errors do.
    auto z1 = make_image(2, 2, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 0, p[3] = 0; });
    auto z2 = make_image(2, 2, [](int, int, uint8_t* p) { p[0] = p[1] = p[2] = 255, p[3] = 0; });
    const std::string az = metrics(0, 4, *z1, *z2);
    EXPECT_NE(az.find("Alpha-Weighted PSNR: 999.000000 dB"), std::string::npos) << az;
}

TEST(AstcMetrics, NumericRoutines) {
    EXPECT_DOUBLE_EQ(xlog2(std::ldexp(1.0, -14)), -14.0);
    EXPECT_NEAR(std::ldexp(1.0, -14) * 23637.115549924776 - 15.442695040888964, -14.0, 1e-12);
    EXPECT_DOUBLE_EQ(xlog2(0), -15.442695040888964);
    EXPECT_DOUBLE_EQ(mpsnr_operator(1.0, 0), 255.0);
    EXPECT_DOUBLE_EQ(mpsnr_operator(0.25, 1), std::pow(0.5, 0.45454545454545453) * 255.0);
    EXPECT_DOUBLE_EQ(mpsnr_operator(100.0, 3), 255.0);
    EXPECT_EQ(clampx(std::nan("")), 0.0);
    EXPECT_EQ(clampx(-1), 0.0);
    EXPECT_EQ(clampx(70000), 65504.0);
    EXPECT_EQ(mpsnr_sumdiff(0.5, 0.25, 3, 2), 0.0);
}

// The same synthetic images and preset as the module's end-to-end test: this tree's tests also run
// under clang, so the bytes are held to one golden value under both compilers.
TEST(AstcCompress, CompressedBytesAreGoldenUnderEveryCompiler) {
    uint64_t golden = 14695981039346656037ull;
    for (const synthetic& s : synthetic_images()) {
        auto src = make_image(48, 48, s.texel);
        for (int b : {4, 6, 8, 12}) {
            for (uint8_t c : compress_image(*src, b, b, preset(false), nullptr))
                golden = (golden ^ c) * 1099511628211ull;
        }
    }
    EXPECT_EQ(golden, 0x2ffb4c4beb2c5d30ull);
}

} // namespace
