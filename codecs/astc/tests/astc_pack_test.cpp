// Endpoint packing, read back by the decoder's endpoint unpacking: every format and colour level
// with random endpoint pairs as the fitter orders them, and the packer's boundary cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "astc/encode.h"

using namespace astc;

namespace {

// The widest gap between neighbouring representable 8-bit values of a colour level.
int level_step(int level) {
    int v[256], n = 0;
    for (int s = 0; s < 256; ++s) {
        const int u = quant().color_unquantization_tables[level][s];
        if (std::find(v, v + n, u) == v + n)
            v[n++] = u;
        if (n == 256)
            break;
    }
    std::sort(v, v + n);
    int gap = 0;
    for (int i = 0; i + 1 < n; ++i)
        gap = std::max(gap, v[i + 1] - v[i]);
    return gap;
}

struct Decoded {
    ushort4 e0, e1;
    int rgb_hdr, alpha_hdr;
};
Decoded decode(astc_decode_mode profile, int format, int level, const int* v) {
    Decoded d;
    int nan;
    unpack_color_endpoints(profile, format, level, v, &d.rgb_hdr, &d.alpha_hdr, &nan, &d.e0, &d.e1);
    return d;
}
float worst(const Decoded& d, float4 c0, float4 c1, int channels) {
    float e = 0;
    for (int c = 0; c < channels; ++c)
        e = std::max({e, std::fabs(float(d.e0[c]) - c0[c]), std::fabs(float(d.e1[c]) - c1[c])});
    return e;
}

float4 grey(float l, float a) { return float4(l, l, l, a); }

TEST(AstcPack, LdrFormatsRoundTripWithinTheLevelStepAtEveryLevel) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> any(0, 65535);
    const int formats[] = {0, 4, 6, 8, 10, 12};
    for (int level = 4; level <= 20; ++level) {
        const float step = float(level_step(level) * 257);
        for (int format : formats) {
            int offsets = 0;
            for (int n = 0; n < 300; ++n) {
                float4 c0(any(rng), any(rng), any(rng), any(rng)), c1(any(rng), any(rng), any(rng), any(rng));
                if (n % 2) {  // close pairs reach the offset and contracted encodings
                    for (int c = 0; c < 4; ++c)
                        c1[c] = std::min(65535.0f, std::max(0.0f, c0[c] + (any(rng) - 32767.0f) / 16.0f));
                }
                if (format == 0 || format == 4) {
                    c0 = grey(c0.x, c0.w);
                    c1 = grey(c1.x, c1.w);
                }
                if ((c0.x + c0.y) + c0.z > (c1.x + c1.y) + c1.z)
                    std::swap(c0, c1);  // the fitter's order: the darker endpoint first
                float scale = 1;
                if (format == 6 || format == 10) {  // same chroma: e0 = e1 scaled
                    scale = std::uniform_real_distribution<float>(0, 1)(rng);
                    c0 = float4(c1.x * scale, c1.y * scale, c1.z * scale, c0.w);
                }
                const float4 rgbs(c1.x, c1.y, c1.z, scale);
                int v[8] = {};
                const int got = pack_color_endpoints(decode_ldr, c0, c1, rgbs, rgbs, float2(0, 0), format, v, level);
                ASSERT_TRUE(got == format || got == format + 1) << format;
                if (got != format) {
                    ++offsets;
                    EXPECT_LE(level, 18);
                }
                const Decoded d = decode(decode_ldr, got, level, v);
                const int channels = format == 0 || format == 6 || format == 8 ? 3 : 4;
                float tol = step;
                if (format == 6 || format == 10)
                    tol = step + std::max({c1.x, c1.y, c1.z}) / 128.0f + 257;  // the scale's own 1/256 steps
                const float e = worst(d, c0, c1, channels);
                ASSERT_LE(e, tol) << c0.x << "," << c0.y << "," << c0.z << "," << c0.w << " " << c1.x << "," << c1.y << "," << c1.z << "," << c1.w << " d " << d.e0.x << "," << d.e0.y << "," << d.e0.z << "," << d.e0.w << " " << d.e1.x << "," << d.e1.y << "," << d.e1.z << "," << d.e1.w << " format " << format << " -> " << got << " level " << level << " pair " << n;
            }
            if (level <= 18 && format >= 8 && format != 10) {
                EXPECT_GT(offsets, 0) << "format " << format << " level " << level;
            }
        }
    }
}

TEST(AstcPack, HdrFormatsRoundTripWithinTheSubModeStepAtTheLevelsTheyAreChosenAt) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> any(0, 65535);
    for (int level = 8; level <= 20; ++level)
    for (int format : {2, 7, 11, 14, 15}) {
        for (int n = 0; n < 400; ++n) {
            float4 c0(any(rng), any(rng), any(rng), any(rng)), c1(any(rng), any(rng), any(rng), any(rng));
            if (n % 2)
                for (int c = 0; c < 4; ++c)
                    c1[c] = std::min(65535.0f, std::max(0.0f, c0[c] + (any(rng) - 32767.0f) / 8.0f));
            for (int c = 0; c < 4; ++c)  // the fitter's HDR order: the second endpoint the brighter
                if (c0[c] > c1[c])
                    std::swap(c0[c], c1[c]);
            if (format == 2) {
                c0 = grey(c0.x, 0);
                c1 = grey(c1.x, 0);
                if (c0.x > c1.x)
                    std::swap(c0, c1);
            }
            if (format == 7)  // rgbo: the brighter colour less a common offset
                c0 = float4(std::max(0.0f, c1.x - c0.w / 16), std::max(0.0f, c1.y - c0.w / 16),
                            std::max(0.0f, c1.z - c0.w / 16), c0.w);
            const float4 rgbo(c1.x - c0.w / 16 < 0 ? 0 : c1.x - std::min(c1.x, std::min(c1.y, std::min(c1.z, c0.w / 16))),
                              0, 0, 0);
            float4 o = format == 7 ? float4(c0.x, c0.y, c0.z, c1.x - c0.x) : rgbo;
            if (format == 7) {
                const float off = std::min({c1.x - c0.x, c1.y - c0.y, c1.z - c0.z});
                o = float4(c0.x, c0.y, c0.z, off);
                c1 = float4(c0.x + off, c0.y + off, c0.z + off, 0);
            }
            int v[8] = {};
            const int got = pack_color_endpoints(decode_hdr, c0, c1, o, o, float2(0, 0), format, v, level);
            ASSERT_EQ(got == 3 ? 2 : got, format);
            const Decoded d = decode(decode_hdr, got, level, v);
            const int channels = format == 14 || format == 15 ? 4 : 3;
            // The HDR forms step by at most 512 (the fallback); below level 20 the stored low
            // bits of each field lose up to the level's step in the sub-mode's units.
            float tol = 1024.0f + 700.0f * float(level_step(level));
            if (format == 2)
                tol = std::max(tol, 2048.0f);  // the large range keeps 8 bits of 16
            float e = 0;
            for (int c = 0; c < channels; ++c) {
                float w0 = c0[c], w1 = c1[c];
                if (format == 2) {
                    w0 = ((c0.x + c0.y) + c0.z) * 0.33333334f;
                    w1 = ((c1.x + c1.y) + c1.z) * 0.33333334f;
                }
                const float ec = std::max(std::fabs(float(d.e0[c]) - w0), std::fabs(float(d.e1[c]) - w1));
                if (c == 3 && format == 14) {  // LDR alpha in 8 bits, widened
                    EXPECT_LE(ec, std::max(514.0f, float(level_step(level) * 257))) << "alpha, pair " << n;
                    continue;
                }
                e = std::max(e, ec);
            }
            EXPECT_LE(e, tol) << "format " << format << " pair " << n;
        }
    }
}

// The LDR quantisers' symbol of an integer: clamped to 0..255, then the level's nearest symbol.
TEST(AstcPack, ClampedColourQuantisation) {
    const auto& q = quant();
    const int cases[][3] = {{QUANT_6, -5, 0}, {QUANT_6, 300, 255}, {QUANT_6, 51, 51},
                            {QUANT_256, 1000, 255}, {QUANT_256, 17, 17}, {QUANT_8, 91, 91}, {QUANT_8, 164, 164}};
    for (auto& c : cases) {
        const int s = quantize_color_clamped(c[0], c[1]);
        EXPECT_EQ(q.color_quantization_tables[c[0]][c[2]], s) << c[0] << " " << c[1];
    }
    // Level 5 ties: 91 goes to the lower value, 164 to the higher.
    EXPECT_EQ(73, q.color_unquantization_tables[QUANT_8][quantize_color_clamped(QUANT_8, 91)]);
    EXPECT_EQ(182, q.color_unquantization_tables[QUANT_8][quantize_color_clamped(QUANT_8, 164)]);
}

TEST(AstcPack, BoundaryCases) {
    struct Case {
        const char* name;
        int format, level;
        float4 c0, c1;
        int want_format;
        std::vector<int> want;  // leading slots
    };
    const float4 k0(0, 0, 0, 0), kW(65535, 65535, 65535, 65535);
    const Case cases[] = {
        // color0 brighter than color1 walks 639 rounds to 127 and 128 in every channel
        {"rgb walk", 8, 20, kW, k0, 8, {127, 128, 127, 128, 127, 128}},
        // equal luminances pushed apart, lum0 upward because lum1 is not greater
        {"luminance alpha 101/100", 4, 20, float4(25700, 25700, 25700, 25700), float4(25700, 25700, 25700, 25700), 4,
         {101, 100, 101, 100}},
        {"luminance averaged", 0, 20, float4(40000, 40000, 40000, 0), float4(20000, 20000, 20000, 0), 0,
         {117, 117}},
        {"format 5 cleared", 5, 20, kW, kW, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"format 16 cleared", 16, 10, kW, kW, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no offset above 18", 8, 19, float4(1000, 1000, 1000, 0), float4(1200, 1200, 1200, 0), 8, {}},
        {"offset at 18", 8, 18, float4(1000, 1000, 1000, 0), float4(1200, 1200, 1200, 0), 9, {}},
        {"hdr small range equal", 2, 20, float4(30000, 30000, 30000, 0), float4(30000, 30000, 30000, 0), 3, {}},
        {"hdr luminances 3000 apart", 2, 20, float4(30000, 30000, 30000, 0), float4(33000, 33000, 33000, 0), 2, {}},
        {"negative and NaN as 0", 0, 20, float4(-5, std::nanf(""), -1, 0), float4(-5, -5, -5, 0), 0, {0, 0}},
    };
    for (const Case& c : cases) {
        int v[8];
        std::fill(v, v + 8, 77);
        const int got =
            pack_color_endpoints(decode_ldr, c.c0, c.c1, c.c0, c.c0, float2(0, 0), c.format, v, c.level);
        EXPECT_EQ(got, c.want_format) << c.name;
        for (size_t i = 0; i < c.want.size(); ++i)
            EXPECT_EQ(v[i], c.want[i]) << c.name << " slot " << i;
    }
    // The HDR RGB fallback: differences beyond every sub-mode; v4, v5 carry blue with bit 7 set.
    {
        int v[8];
        const int got = pack_color_endpoints(decode_hdr, float4(0, 65000, 0, 0), float4(65000, 0, 60000, 0), k0, k0,
                                             float2(0, 0), 11, v, 20);
        EXPECT_EQ(got, 11);
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[1], 254);  // 65000 / 256
        EXPECT_EQ(v[2], 254);
        EXPECT_EQ(v[3], 0);
        EXPECT_EQ(v[4], 128);
        EXPECT_EQ(v[5], 128 + 117);  // 60000 / 512
        const Decoded d = decode(decode_hdr, 11, 20, v);
        EXPECT_NEAR(d.e0.y, 65000, 256);
        EXPECT_NEAR(d.e1.z, 60000, 512);
    }
    // Both HDR alphas at the top at a low level: the fallback with payload 127, that is q(255).
    for (int level = 0; level <= 4; ++level) {
        int a[2];
        quantize_hdr_alpha3(65280, 65535, a, level);
        EXPECT_EQ(a[0], quant().color_quantization_tables[level][255]) << level;
        EXPECT_EQ(a[1], quant().color_quantization_tables[level][255]) << level;
    }
    // The major component near 65535 stays in its field: bright stays bright.
    {
        int v[8];
        pack_color_endpoints(decode_hdr, float4(65500, 65400, 65300, 0), float4(65535, 65500, 65450, 0), k0, k0,
                             float2(0, 0), 11, v, 20);
        const Decoded d = decode(decode_hdr, 11, 20, v);
        EXPECT_GT(d.e1.x, 65000);
        EXPECT_GT(d.e0.x, 64000);
    }
    // A grey rgbo colour with no offset: blue is the major component, mode 0 (code 8).
    {
        int v[8];
        quantize_hdr_rgbo3(float4(20000, 20000, 20000, 0), v, 20);
        EXPECT_EQ(v[0] >> 6, 8 & 3);
        EXPECT_EQ((v[1] >> 7) & 1, (8 >> 2) & 1);
        EXPECT_EQ((v[2] >> 7) & 1, (8 >> 3) & 1);
    }
    // A narrow HDR pair where one field's nearest surviving value below has lower top bits: taking
    // it would change bits the decoder reads as the colour's high bits, putting the endpoints half
    // the range away (grey 40450 back as 7690).
    {
        int v[8];
        const float4 c0(40437.6f, 40453.6f, 40448.0f, 0), c1(40463.6f, 40469.9f, 40436.9f, 0);
        pack_color_endpoints(decode_hdr, c0, c1, k0, k0, float2(0, 0), 11, v, 16);
        const Decoded d = decode(decode_hdr, 11, 16, v);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(d.e0[c], c0[c], 512) << c;
            EXPECT_NEAR(d.e1[c], c1[c], 512) << c;
        }
    }
    // The top-bit preserving search keeps the top bits whenever the level has a value with them,
    // preferring the nearest below; only otherwise does it fall to lower ones (and say so).
    for (int level = 0; level <= 20; ++level)
        for (int x = 0; x < 256; ++x) {
            int s, d;
            const bool kept = quantize_preserving_top2(level, x, &s, &d);
            EXPECT_EQ(d, quant().color_unquantization_tables[level][s]);
            bool exists = false;
            for (int k = 0; k < 256; ++k)
                exists = exists || (quant().color_unquantization_tables[level][k] & 0xC0) == (x & 0xC0);
            EXPECT_EQ(kept, exists) << level << " " << x;
            if (kept) {
                EXPECT_EQ(d & 0xC0, x & 0xC0);
            } else {
                EXPECT_LT(d & 0xC0, x & 0xC0);
            }
        }
}

TEST(AstcPack, InfiniteAndNaNEndpointsGiveSymbolsOfTheLevel) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    const float4 odd[] = {float4(inf, inf, inf, inf), float4(inf, 0, nan, inf), float4(nan, nan, nan, nan),
                          float4(1e30f, -1e30f, 3e38f, 1e20f)};
    for (int level = 0; level <= 20; ++level) {
        int levels, t, q;
        find_number_of_bits_trits_quints(level, &levels, &t, &q);
        const int count = (1 << levels) * (t ? 3 : 1) * (q ? 5 : 1);
        for (int format : {0, 2, 4, 6, 7, 8, 10, 11, 12, 14, 15})
            for (const float4& a : odd)
                for (const float4& b : odd) {
                    int v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
                    const int got = pack_color_endpoints(decode_hdr, a, b, a, b, float2(0, 0), format, v, level);
                    EXPECT_GE(got, 0);
                    for (int i = 0; i < 8; ++i)
                        ASSERT_TRUE(v[i] >= 0 && v[i] < count) << format << " level " << level << " slot " << i;
                }
    }
}

} // namespace
