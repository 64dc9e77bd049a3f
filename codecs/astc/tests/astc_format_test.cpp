// Format queries, vectors, half floats, quantisation and ISE, block modes, partitions and the
// block layout, against the rules' own figures and round trips through the packer.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "astc/astc.h"

using namespace astc;

namespace {

// Checks the codec's format queries, vector types, half-float conversion, integer sequence coding,
// descriptor and partition tables, and block packing with known values, exhaustive sweeps and
// seeded random round trips. Small helpers turn floats into bit patterns, collect sink messages,
// rebuild a reference narrowing and compare symbolic blocks. The later tests lean on what the
// earlier ones pin: bit counts give the quantisation mode table, that table and the block size
// descriptors give a block's colour bit budget, and the budget gives the level that packing and
// unpacking must agree on. Descriptors, partition tables and the quantisation tables come from
// shared lookups, so tests read them and build separate copies when they check a builder.
struct capture {
    std::string text;
    // The sink carries this object's address as its context, so a capture has to stay where it was
    // constructed: a copy would still append to the original's text.
    sink s{[](void* c, const char* t) { static_cast<capture*>(c)->text += t; }, this};
};

// Comparing bit patterns separates -0.0 from 0.0 and lets two NaNs be equal, which == on floats
// cannot do. The memcpy reads the representation without breaking the aliasing rules.
uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float float_of(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

TEST(AstcFormats, QueriesOverEveryFormatAndNeighbours) {
    const int dims[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                             {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    // Two consecutive numbers share a block size, the first linear and the second sRGB, so (f -
    // 157) / 2 indexes dims. For example 157 and 158 both give entry 0, 4x4, and 184 gives entry
    // 13, 12x12.
    for (int f = 157; f <= 184; ++f) {
        capture c;
        uint8_t w = 0, h = 0;
        EXPECT_TRUE(is_astc_format(f));
        EXPECT_TRUE(get_astc_blockdim(f, &w, &h, &c.s));
        EXPECT_EQ(w, dims[(f - 157) / 2][0]) << f;
        EXPECT_EQ(h, dims[(f - 157) / 2][1]) << f;
        EXPECT_EQ(get_srgb_transform(f, &c.s), (f - 157) % 2);
        // An sRGB format decodes to sRGB-encoded bytes (no transfer function), so its image must
        // be R8G8B8A8_SRGB: as UNORM every sampled colour would come out too bright.
        EXPECT_EQ(replacement_format(f), (f % 2) ? 37 : 43);
        // Successful queries must leave the sink untouched.
        EXPECT_EQ(c.text, "");
    }
    // 156 and 185 sit just outside the range, and 37 is a number that replacement_format itself
    // returns for a linear format.
    for (int f : {156, 185, 37, 0, -1}) {
        capture c;
        // The sentinels show that a failed query leaves both outputs as the caller set them, so a
        // caller cannot rely on them being zeroed.
        uint8_t w = 77, h = 88;
        EXPECT_FALSE(is_astc_format(f));
        EXPECT_FALSE(get_astc_blockdim(f, &w, &h, &c.s));
        EXPECT_EQ(w, 77);
        EXPECT_EQ(h, 88);
        EXPECT_EQ(get_srgb_transform(f, &c.s), -1);
        EXPECT_EQ(replacement_format(f), f);
        // The line is expected twice because two of the four queries take the sink, the block size
        // one and the transform one, and both report the number.
        const std::string line = "Unkown ASTC format:" + std::to_string(f) + "\n";
        EXPECT_EQ(c.text, line + line);
    }
}

TEST(AstcVectors, NanSignedZerosAndHelpers) {
    const float n = std::nanf("");
    // A NaN operand counts as missing, so the other operand wins from either side. With two NaNs
    // the second is returned, payload included, as the bit comparison of nan(7) shows.
    EXPECT_EQ(fmax(n, 3.0f), 3.0f);
    EXPECT_EQ(fmax(3.0f, n), 3.0f);
    EXPECT_EQ(bits_of(fmax(nan(5), nan(7))), bits_of(nan(7)));
    const float2 v = fmax(float2(n, 1.0f), float2(2.0f, n));
    EXPECT_EQ(v.x, 2.0f);
    EXPECT_EQ(v.y, 1.0f);
    // Equal operands return the second one, and the zeros make this visible because 0.0 == -0.0:
    // fmax(0.0, -0.0) is -0.0, while fmin(-0.0, 0.0) is +0.0. Swapping the comparison inside
    // either helper would flip these signs.
    EXPECT_TRUE(std::signbit(fmax(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(fmin(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(fmin(-0.0f, 0.0f)));
    EXPECT_EQ(length(float3(0, 0, 0)), 0.0f);
    // There is no guard for a zero length: the result is NaN, so callers must handle zero vectors
    // themselves.
    EXPECT_TRUE(std::isnan(normalize(float3(0, 0, 0)).x));
    EXPECT_EQ(inversesqrt(4.0f), 0.5f);
    EXPECT_TRUE(std::isinf(inversesqrt(0.0f)));
    EXPECT_TRUE(std::isnan(inversesqrt(-1.0f)));
    EXPECT_EQ(acospi(1.0f), 0.0f);
    EXPECT_EQ(acospi(-1.0f), 1.0f);
    // acospi is the arc cosine divided by pi: acos(0.5) is pi / 3, giving one third, and the ends
    // of the range give exactly 0 and 1. An argument beyond 1 gives NaN and is not clamped.
    EXPECT_EQ(acospi(0.5f), 0.33333334f);
    EXPECT_TRUE(std::isnan(acospi(2.0f)));
    EXPECT_EQ(bits_of(nan(0)), 0x7FC00000u);
    // The four-component cross product works on x, y and z and sets w to zero, whatever the inputs
    // hold there; both have 9 here.
    EXPECT_EQ(cross(float4(1, 2, 3, 9), float4(4, 5, 6, 9)).w, 0.0f);
    const float3 a(0.1f, 0.7f, -3.0f), b(2.5f, -1.25f, 0.3f);
    // Swapping the points must give the same bits, not merely a close value.
    EXPECT_EQ(bits_of(distance(a, b)), bits_of(distance(b, a)));
    float4 q(1, 2, 3, 4);
    const float4 s = q.zwxy();
    EXPECT_EQ(s.x, 3.0f);
    EXPECT_EQ(s.w, 2.0f);
    q.set_xw(float2(7, 8));
    EXPECT_EQ(q.x, 7.0f);
    EXPECT_EQ(q.y, 2.0f);
    EXPECT_EQ(q.w, 8.0f);
    // The shift is arithmetic, so it rounds towards minus infinity: -8 becomes -2, but -1 stays -1
    // where a division by 4 would give 0.
    const int4 sh = int4(-8, 8, -1, 1) >> 2;
    EXPECT_EQ(sh.x, -2);
    EXPECT_EQ(sh.y, 2);
    EXPECT_EQ(sh.z, -1);
    EXPECT_EQ(sh.w, 0);
}

// Every selection reads its letters in order, has its own reference type, and the two
// writable ones change only their own components.
TEST(AstcVectors, SelectionsReadWriteAndTakePartInArithmetic) {
    const float2 v2(1, 2);
    const float3 v3(1, 2, 3);
    const float4 v4(1, 2, 3, 4);
    // On a const vector the writable xyz selection comes back const-qualified, while the read-only
    // ones asserted below come back as plain types. The assertions fix both the type identity and
    // the pointer size at compile time.
    static_assert(std::is_same<decltype(v4.xyz()), const vtype4_xyz_ref<float>>::value, "xyz");
    static_assert(std::is_same<decltype(v3.yzx()), vtype3_yzx_ref<float>>::value, "yzx");
    static_assert(std::is_same<decltype(v2.yy()), vtype2_yy_ref<float>>::value, "yy");
    static_assert(std::is_same<decltype(v4.zwxy()), vtype4_zwxy_ref<float>>::value, "zwxy");
    static_assert(sizeof(vtype4_zwxy_ref<float>) == sizeof(void*), "a selection holds one pointer");
    // The got field is a vector, so filling the table converts the selection and reads its
    // components at that moment.
    struct Two {
        const char* sel;
        float2 got, want;
    };
    const Two twos[] = {
        {"v2.xy", v2.xy(), {1, 2}}, {"v2.yx", v2.yx(), {2, 1}}, {"v2.yy", v2.yy(), {2, 2}},
        {"v3.xy", v3.xy(), {1, 2}}, {"v3.xz", v3.xz(), {1, 3}}, {"v3.yx", v3.yx(), {2, 1}},
        {"v3.yz", v3.yz(), {2, 3}}, {"v3.zx", v3.zx(), {3, 1}}, {"v3.zy", v3.zy(), {3, 2}},
        {"v4.xy", v4.xy(), {1, 2}}, {"v4.xz", v4.xz(), {1, 3}}, {"v4.xw", v4.xw(), {1, 4}},
        {"v4.yx", v4.yx(), {2, 1}}, {"v4.yz", v4.yz(), {2, 3}}, {"v4.yw", v4.yw(), {2, 4}},
        {"v4.zx", v4.zx(), {3, 1}}, {"v4.zy", v4.zy(), {3, 2}}, {"v4.zw", v4.zw(), {3, 4}},
        {"v4.wx", v4.wx(), {4, 1}}, {"v4.wy", v4.wy(), {4, 2}}, {"v4.wz", v4.wz(), {4, 3}},
    };
    for (const Two& c : twos) {
        EXPECT_EQ(c.got.x, c.want.x) << c.sel;
        EXPECT_EQ(c.got.y, c.want.y) << c.sel;
    }
    struct Three {
        const char* sel;
        float3 got, want;
    };
    const Three threes[] = {
        {"v3.xyz", v3.xyz(), {1, 2, 3}}, {"v3.yzx", v3.yzx(), {2, 3, 1}}, {"v3.zxy", v3.zxy(), {3, 1, 2}},
        {"v4.xyz", v4.xyz(), {1, 2, 3}}, {"v4.xyw", v4.xyw(), {1, 2, 4}}, {"v4.xzw", v4.xzw(), {1, 3, 4}},
        {"v4.yzw", v4.yzw(), {2, 3, 4}}, {"v4.yzx", v4.yzx(), {2, 3, 1}}, {"v4.zxy", v4.zxy(), {3, 1, 2}},
        {"v4.www", v4.www(), {4, 4, 4}},
    };
    for (const Three& c : threes) {
        EXPECT_EQ(c.got.x, c.want.x) << c.sel;
        EXPECT_EQ(c.got.y, c.want.y) << c.sel;
        EXPECT_EQ(c.got.z, c.want.z) << c.sel;
    }
    struct Four {
        const char* sel;
        float4 got, want;
    };
    const Four fours[] = {
        {"yxzw", v4.yxzw(), {2, 1, 3, 4}}, {"zyxw", v4.zyxw(), {3, 2, 1, 4}}, {"zwxy", v4.zwxy(), {3, 4, 1, 2}}};
    for (const Four& c : fours)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.got[i], c.want[i]) << c.sel << " " << i;

    float4 q(1, 2, 3, 4);
    // The assignment goes through the temporary selection into q itself. Component w keeps its 4,
    // and the xw assignment below in turn leaves y and z at 6 and 7.
    q.xyz() = float3(5, 6, 7);
    EXPECT_EQ(q.x, 5.0f);
    EXPECT_EQ(q.y, 6.0f);
    EXPECT_EQ(q.z, 7.0f);
    EXPECT_EQ(q.w, 4.0f);
    q.xw() = float2(8, 9);
    EXPECT_EQ(q.x, 8.0f);
    EXPECT_EQ(q.y, 6.0f);
    EXPECT_EQ(q.z, 7.0f);
    EXPECT_EQ(q.w, 9.0f);
    // A selection is a view: it sees later changes of its vector.
    const auto view = q.zwxy();
    // The write happens after the selection was taken, yet its first letter, z, reads 11. A view
    // therefore has to be converted to a vector before its source changes if the old values are
    // wanted, and it must not outlive that source.
    q.z = 11;
    EXPECT_EQ(float4(view).x, 11.0f);

    // Selections mix with vectors and scalars in the operators and helpers.
    const float3 m = v4.xyz() * 2.0f + v4.yzw() - float3(1, 1, 1);
    // Per component this is 2 * (1, 2, 3) + (2, 3, 4) - (1, 1, 1), which gives (3, 6, 9).
    EXPECT_EQ(m.x, 3.0f);
    EXPECT_EQ(m.y, 6.0f);
    EXPECT_EQ(m.z, 9.0f);
    EXPECT_EQ(dot(v4.xyz(), v3), 14.0f);
    EXPECT_EQ(dot(v4.xyz(), v4.www()), 24.0f);
    EXPECT_EQ(length(v4.xz()), float(std::sqrt(10.0)));
    EXPECT_EQ(normalize(v4.www()).x, 4.0f / float(std::sqrt(48.0)));
    // Operators group from the left: 2 * (2, 1) is (4, 2), and dividing by (1, 2) component by
    // component gives (4, 1).
    const float2 d = 2.0f * v2.yx() / v2;
    EXPECT_EQ(d.x, 4.0f);
    EXPECT_EQ(d.y, 1.0f);
    const vtype4<double> dv(1, 2, 3, 4);
    const vtype3<double> d3(dv.xyz());
    EXPECT_EQ(d3.z, 3.0);
}

TEST(AstcHalf, WideningIsExactForEveryPattern) {
    // Zero has no set bit, yet the count is 31 and not 32, the same as for 1. Code that uses the
    // count as a shift therefore stays within the 32-bit range.
    EXPECT_EQ(clz32(0), 31u);
    EXPECT_EQ(clz32(1), 31u);
    EXPECT_EQ(clz32(0x80000000u), 0u);
    // A half has just 65536 patterns, so the sweep is complete. Each expected value is computed in
    // double, where a half is exact, and is exact again as a float.
    for (uint32_t h = 0; h < 65536; ++h) {
        const int e = (h >> 10) & 31, m = h & 1023;
        const double sign = (h & 0x8000) ? -1.0 : 1.0;
        const uint32_t got = sf16_to_sf32(uint16_t(h));
        // Exponent 31 holds the infinities and the NaNs. A NaN keeps its sign, moves its ten
        // payload bits up by 13 and gets the quiet bit set: 0x7C01 becomes 0x7FC00000 | 0x2000,
        // that is 0x7FC02000.
        if (e == 31) {
            if (m == 0)
                EXPECT_EQ(got, (h & 0x8000) ? 0xFF800000u : 0x7F800000u);
            else
                EXPECT_EQ(got, ((h & 0x8000u) << 16) | 0x7FC00000u | (uint32_t(m) << 13)) << h;
            continue;
        }
        // A normal half is (1024 + m) * 2^(e - 25); for 0x3C00, e is 15 and m is 0, so 1024 *
        // 2^-10 gives 1. With e at zero the implicit leading bit is absent and the value is m *
        // 2^-24.
        const double v = sign * (e ? std::ldexp(1024.0 + m, e - 25) : std::ldexp(double(m), -24));
        EXPECT_EQ(got, bits_of(float(v))) << h;
    }
    // The smallest subnormal, 2^-24, becomes a normal binary32 number with exponent field 127 - 24
    // = 103, so widening has to renormalise. 0x03FF is the largest subnormal.
    EXPECT_EQ(sf16_to_sf32(0x0001), 0x33800000u);
    EXPECT_EQ(sf16_to_sf32(0x03FF), 0x387FC000u);
    EXPECT_EQ(sf16_to_sf32(0x7C01), 0x7FC02000u);
    EXPECT_EQ(sf16_to_sf32(0x8000), 0x80000000u);
}

// Reference narrowing: the exact value's position between two binary16 neighbours.
uint16_t reference_narrow(float f, int mode) {
    if (std::isnan(f))
        return uint16_t(((bits_of(f) >> 16) & 0x8000) | 0x7E00 | ((bits_of(f) >> 13) & 0x3FF));
    const bool neg = std::signbit(f);
    const double a = std::fabs(double(f));
    // Zero needs its own return: frexp gives it exponent 0, which the code below would treat as a
    // normal number and encode with k - 1024 below zero.
    if (a == 0)
        return neg ? 0x8000 : 0;
    // Candidates: magnitudes k * 2^-24 below 2^-14, else with 10 mantissa bits.
    double lo_v;
    uint32_t lo;
    // From 65536 upwards, infinity included, the lower neighbour is the largest finite half,
    // 65504. This also keeps infinity away from frexp, whose exponent is unspecified for it.
    if (a >= 65536.0) {
        lo = 0x7BFF;
        lo_v = 65504.0;
    } else {
        int e;
        std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
        // frexp scales the mantissa to [0.5, 1), so the exponent of the 1.x form is one less.
        // Stopping at -14 gives subnormals the fixed spacing 2^-24.
        const int ex = std::max(e - 1, -14);
        const double ulp = std::ldexp(1.0, ex - 10);
        // k counts whole steps below a. For 1.5, e is 1, ex is 0 and the step is 2^-10, so k is
        // 1536 and lo is (15 << 10) | 512 = 0x3E00. At ex = -14, k is already the encoding,
        // because 1024 is 0x0400, the first normal pattern.
        const double k = std::floor(a / ulp);
        lo_v = k * ulp;
        lo = ex == -14 ? uint32_t(k) : (uint32_t(ex + 15) << 10) | (uint32_t(k) - 1024);
        if (lo > 0x7BFF) {
            lo = 0x7BFF;
            lo_v = 65504.0;
        }
    }
    // The pattern after 0x7BFF is infinity, which has no usable midpoint. Using 65536, the value
    // that pattern would have with one more exponent, puts the overflow boundary for rounding to
    // nearest at 65520.
    const double hi_v = lo == 0x7BFF ? 65536.0 : sf16_to_float(uint16_t(lo + 1));
    // Adding one to the pattern steps to the next larger magnitude even across exponents: 0x3BFF +
    // 1 is 0x3C00.
    const uint32_t hi = lo + 1;
    uint32_t r;
    if (a == lo_v) r = lo;
    else {
        // Working on magnitudes turns the directed modes into away from or towards zero by sign.
        // Mode 0 rounds up, so it grows positive values and shrinks negative ones; mode 1 does the
        // opposite, and mode 2 always truncates.
        const bool away = (mode == 0 && !neg) || (mode == 1 && neg);
        const bool toward = mode == 2 || (mode == 0 && neg) || (mode == 1 && !neg);
        if (away) r = hi;
        else if (toward) r = lo;
        else {
            // Modes 3 and 4 round to nearest and differ only at an exact tie: mode 4 takes the
            // larger magnitude, mode 3 the neighbour with an even last bit. The midpoint is exact
            // in double, so ties are recognised reliably.
            const double mid = (lo_v + hi_v) / 2;
            if (a < mid) r = lo;
            else if (a > mid) r = hi;
            else r = mode == 4 ? hi : ((lo & 1) ? hi : lo);
        }
    }
    if (r == 0x7C00 && a >= 65536.0 && (mode == 2 || (mode == 0 && neg) || (mode == 1 && !neg)))
        r = 0x7BFF;
    // An infinite input stays infinite in all modes. Without this, the modes that round towards
    // zero would have chosen 65504, as they do for large finite values.
    if (std::isinf(f))
        r = 0x7C00;
    return uint16_t(r | (neg ? 0x8000 : 0));
}

TEST(AstcHalf, NarrowingInEveryModeAgainstAnExactReference) {
    // Narrowing drops 13 mantissa bits for normal results, so 0x1000 is a tie and 0xFFF and 0x1001
    // are its neighbours. 0x3000 is a tie above an odd kept bit, where rounding to even goes up
    // and not down. They are combined with every exponent and both signs.
    std::vector<uint32_t> inputs;
    for (uint32_t e = 0; e < 256; ++e)
        for (uint32_t m : {0u, 1u, 0xFFFu, 0x1000u, 0x1001u, 0x2000u, 0x3000u, 0x7FFFFFu, 0x400000u, 0x401000u})
            for (uint32_t s : {0u, 0x80000000u})
                inputs.push_back(s | (e << 23) | m);
    // The second set walks the whole 32-bit range in steps of 733103. The bound stops one step
    // short of the top, so b cannot wrap round and loop forever.
    for (uint32_t b = 0; b < 0xFFFFFFFFu - 104729u * 7; b += 104729u * 7)
        inputs.push_back(b);
    for (uint32_t b : inputs) {
        const float f = float_of(b);
        // NaNs are left out of the sweep; a separate case below covers one.
        if (std::isnan(f))
            continue;
        for (int mode = 0; mode < 5; ++mode)
            ASSERT_EQ(sf32_to_sf16(b, mode), reference_narrow(f, mode)) << std::hex << b << " mode " << mode;
    }
    // 0x477FE000 is exactly 65504, the largest finite half. 0x477FF000 is 65520, halfway to 65536:
    // mode 0 rounds up, mode 3 goes to infinity because 0x7BFF is odd, and mode 4 goes away from
    // zero, while modes 1 and 2 stay finite.
    EXPECT_EQ(sf32_to_sf16(0x477FE000, 3), 0x7BFF);
    for (int mode : {0, 3, 4})
        EXPECT_EQ(sf32_to_sf16(0x477FF000, mode), 0x7C00);
    for (int mode : {1, 2})
        EXPECT_EQ(sf32_to_sf16(0x477FF000, mode), 0x7BFF);
    // 0x33000000 is 2^-25, half of the smallest subnormal half. Nearest-even ties to 0, and
    // rounding up or ties away from zero give 1. One more unit in the last place is no longer a
    // tie, so mode 3 gives 1 as well.
    EXPECT_EQ(sf32_to_sf16(0x33000000, 3), 0);
    EXPECT_EQ(sf32_to_sf16(0x33000000, 0), 1);
    EXPECT_EQ(sf32_to_sf16(0x33000000, 4), 1);
    EXPECT_EQ(sf32_to_sf16(0x33000001, 3), 1);
    // The payload of 1 disappears in the 13-bit shift. The quiet bit has to be set, or the result
    // would be 0x7C00, infinity.
    EXPECT_EQ(sf32_to_sf16(0x7F800001, 3), 0x7E00);
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_EQ(sf32_to_sf16(0x80000000, mode), 0x8000);
    // Even the smallest binary32 value must round up to the smallest half in mode 0. A shortcut
    // that flushes tiny inputs to zero would break that.
    EXPECT_EQ(sf32_to_sf16(0x00000001, 0), 1);
    for (int mode = 1; mode < 5; ++mode)
        EXPECT_EQ(sf32_to_sf16(0x00000001, mode), 0);
}

TEST(AstcQuant, BitCountsAndModeTable) {
    // The rows are symbol count, level and expected bits. Five trits take 8 bits and three quints
    // take 7, and a partial group rounds up: 64 trits need ceil(512 / 5) = 103 bits. At level 4,
    // 36 symbols take 36 plain bits and 58 trit bits, 94 together.
    const int cases[][3] = {{64, 0, 64}, {64, 1, 103}, {36, 4, 94}, {5, 1, 8}, {3, 3, 7}, {1, 1, 2}, {1, 3, 3}};
    for (auto& c : cases)
        EXPECT_EQ(compute_ise_bitcount(c[0], c[1]), c[2]);
    // Level 21 is past the last one. The count returned is far larger than a block, so a test
    // against a bit budget fails without a separate range check.
    EXPECT_EQ(compute_ise_bitcount(4, 21), 100000);
    const auto& q = quant();
    // The first index is half the number of colour values, the second the available bits, and the
    // entry is the highest level that fits. Eight values in 40 bits get 5 bits each, level 11. Six
    // values in 15 bits get level 3, at 14 bits, since level 4 needs 16.
    EXPECT_EQ(q.quantization_mode_table[4][40], 11);
    EXPECT_EQ(q.quantization_mode_table[4][87], 20);
    EXPECT_EQ(q.quantization_mode_table[16][88], 4);
    // -1 means nothing fits: 32 values need at least 32 bits, and only 20 are offered.
    EXPECT_EQ(q.quantization_mode_table[16][20], -1);
    EXPECT_EQ(q.quantization_mode_table[3][79], 20);
    EXPECT_EQ(q.quantization_mode_table[3][15], 3);
    for (int b = 0; b < 128; ++b)
        EXPECT_EQ(q.quantization_mode_table[0][b], -1);
    // A rebuild over any old content gives the same table, again and again.
    int rebuilt[17][128];
    for (int pass = 0; pass < 2; ++pass) {
        // Two different fills, 0x5A and zero, show that the builder writes each cell itself and
        // does not depend on a cleared table.
        memset(rebuilt, pass ? 0 : 0x5A, sizeof rebuilt);
        build_quantization_mode_table(rebuilt);
        EXPECT_EQ(0, memcmp(rebuilt, q.quantization_mode_table, sizeof rebuilt)) << pass;
    }
}

TEST(AstcQuant, TablesFromTheirRules) {
    const auto& q = quant();
    // Where a level combines trits with a plain bit, the lowest bit mirrors the value, so symbols
    // 2k and 2k + 1 add up to 255: 51 + 204, 69 + 186. Symbol order is therefore not value order.
    // Levels 1 and 3 have no plain bit and simply ascend.
    const uint8_t l4[] = {0, 255, 51, 204, 102, 153};
    const uint8_t l7[] = {0, 255, 69, 186, 23, 232, 92, 163, 46, 209, 116, 139};
    const uint8_t l1[] = {0, 128, 255}, l3[] = {0, 64, 128, 192, 255};
    EXPECT_EQ(0, memcmp(q.color_unquantization_tables[4], l4, sizeof l4));
    EXPECT_EQ(0, memcmp(q.color_unquantization_tables[7], l7, sizeof l7));
    EXPECT_EQ(0, memcmp(q.color_unquantization_tables[1], l1, sizeof l1));
    EXPECT_EQ(0, memcmp(q.color_unquantization_tables[3], l3, sizeof l3));
    for (int s = 0; s < 256; ++s)
        EXPECT_EQ(q.color_unquantization_tables[20][s], s);
    // One row per weight level, 0 to 11, on a scale that runs to 64. The mirrored pairs of the
    // mixed levels add up to 64, such as 12 + 52 at level 4. The last row goes from 30 straight to
    // 34, so 32 does not occur there.
    const std::vector<std::vector<int>> weights = {
        {0, 64},
        {0, 32, 64},
        {0, 21, 43, 64},
        {0, 16, 32, 48, 64},
        {0, 64, 12, 52, 25, 39},
        {0, 9, 18, 27, 37, 46, 55, 64},
        {0, 64, 7, 57, 14, 50, 21, 43, 28, 36},
        {0, 64, 17, 47, 5, 59, 23, 41, 11, 53, 28, 36},
        {0, 4, 8, 12, 17, 21, 25, 29, 35, 39, 43, 47, 52, 56, 60, 64},
        {0, 64, 16, 48, 3, 61, 19, 45, 6, 58, 23, 41, 9, 55, 26, 38, 13, 51, 29, 35},
        {0, 64, 8, 56, 16, 48, 24, 40, 2, 62, 11, 53, 19, 45, 27, 37, 5, 59, 13, 51, 22, 42, 30, 34},
        {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58,
         60, 62, 64}};
    for (int level = 0; level < 12; ++level)
        for (size_t s = 0; s < weights[size_t(level)].size(); ++s)
            EXPECT_EQ(q.quant_and_xfer_tables[level].weight_value[s], weights[size_t(level)][s]) << level << " " << s;
    // Steps follow the values and not the symbol numbers. At level 4 symbol 2 is weight 12, and
    // the next higher weight, 25, is symbol 4; below 64, symbol 1, comes 52, symbol 3. At either
    // end the step returns the symbol itself.
    EXPECT_EQ(q.quant_and_xfer_tables[4].step_up[2], 4);
    EXPECT_EQ(q.quant_and_xfer_tables[4].step_down[1], 3);
    EXPECT_EQ(q.quant_and_xfer_tables[4].step_down[0], 0);
    EXPECT_EQ(q.quant_and_xfer_tables[4].step_up[1], 1);
    EXPECT_EQ(q.quant_and_xfer_tables[0].nearest_symbol[512], 0);
    // The largest code of each combination; every code decodes to its combination.
    EXPECT_EQ(q.trit_pack_table[2 + 0 + 18], 15);
    // The pack index reads the trits as a base-3 number with the first trit lowest, so 2, 0, 2, 0,
    // 0 is 20 and five twos are 242. Quints work the same in base 5, and three fours are 124.
    EXPECT_EQ(q.trit_pack_table[242], 254);
    EXPECT_EQ(q.quint_pack_table[124], 31);
    // 256 codes cover 243 trit combinations, so some codes are duplicates. Packing an unpacked
    // code may give a different, larger one, but it must unpack to the same five trits.
    for (int c = 0; c < 256; ++c) {
        const uint8_t* t = q.trit_unpack_table[c];
        const int packed = q.trit_pack_table[t[0] + 3 * t[1] + 9 * t[2] + 27 * t[3] + 81 * t[4]];
        EXPECT_GE(packed, c);
        EXPECT_EQ(0, memcmp(q.trit_unpack_table[packed], t, 5));
    }
    // Colour quantisation picks a nearest symbol.
    for (int level = 4; level <= 20; ++level)
        for (int v = 0; v < 256; ++v) {
            // The symbol chosen for v is turned back into its value, and no other symbol of the
            // level may lie closer. A tie may go either way.
            const int got = q.color_unquantization_tables[level][q.color_quantization_tables[level][v]];
            int n, b, t, qq;
            find_number_of_bits_trits_quints(level, &b, &t, &qq);
            // A level has 2^b symbols, times 3 with a trit or 5 with a quint. Level 4 has one bit
            // and a trit, so 6.
            n = (1 << b) * (t ? 3 : qq ? 5 : 1);
            for (int s = 0; s < n; ++s)
                EXPECT_LE(std::abs(got - v), std::abs(int(q.color_unquantization_tables[level][s]) - v));
        }
}

TEST(AstcQuant, IseBytesAndRoundTrips) {
    struct example {
        int level;
        std::vector<uint8_t> symbols, bytes;
    };
    // At level 7 a symbol is two low bits plus four times a trit, so 5 is bits 1 and trit 1. Five
    // symbols take 10 + 8 = 18 bits, which is why the third byte uses just two. At level 5
    // three-bit symbols pack lowest first: 1 | 2 << 3 | 3 << 6 gives 0xD1 in the first byte.
    const example ex[] = {{7, {0, 5, 11, 6, 2}, {0x1C, 0x37, 0x01}},
                          {1, {2, 0, 2, 0, 0}, {0x0F}},
                          {3, {4, 4, 4}, {0x1F}},
                          {6, {9, 0, 5}, {0x89, 0x02}},
                          {5, {1, 2, 3, 4, 5, 6, 7}, {0xD1, 0x58, 0x1F}}};
    for (const auto& e : ex) {
        uint8_t buf[16] = {0};
        encode_ise(e.level, int(e.symbols.size()), e.symbols.data(), buf, 16, 0);
        EXPECT_EQ(0, memcmp(buf, e.bytes.data(), e.bytes.size())) << e.level;
        for (size_t i = e.bytes.size(); i < 16; ++i)
            EXPECT_EQ(buf[i], 0);
        uint8_t back[64];
        decode_ise(e.level, int(e.symbols.size()), buf, 16, back, 0);
        EXPECT_EQ(0, memcmp(back, e.symbols.data(), e.symbols.size()));
    }
    // The fixed seed makes a failure repeat with the same symbols on the next run.
    std::mt19937 rng(7);
    for (int level = 0; level < 21; ++level) {
        int b, t, qq;
        find_number_of_bits_trits_quints(level, &b, &t, &qq);
        const int n = (1 << b) * (t ? 3 : qq ? 5 : 1);
        for (int count = 1; count <= 64; ++count) {
            const int bits = compute_ise_bitcount(count, level);
            // This keeps fields to 315 bits, well inside the 48-byte buffer even with the start at
            // bit 3. At 8 bits a symbol, 39 symbols still run and 40 are skipped.
            if (bits > 8 * 40 - 5)
                continue;
            uint8_t sym[64], back[64], buf[48];
            for (int i = 0; i < count; ++i)
                sym[i] = uint8_t(rng() % uint32_t(n));
            // The pattern makes stray writes visible on both sides. The field begins at bit 3, so
            // the encoder has to merge into the first byte and keep its low three bits.
            memset(buf, 0xA5, sizeof buf);
            encode_ise(level, count, sym, buf, 48, 3);
            decode_ise(level, count, buf, 48, back, 3);
            ASSERT_EQ(0, memcmp(sym, back, size_t(count))) << level << " " << count;
            // Nothing outside the written field changed.
            EXPECT_EQ(buf[0] & 7, 0xA5 & 7);
            const int end = 3 + bits;
            for (int p = end; p < 8 * 48; ++p)
                ASSERT_EQ(extract_bits(1, p, buf, 48), (0xA5u >> (p & 7)) & 1) << level << " " << count;
        }
    }
    // Beyond a weight grid's 64 symbols every symbol is still written: whole groups (5 trit, 3
    // quint values) follow one another, so the field reads back chunk by chunk, each chunk at
    // the bit count of the symbols before it, and ends at the count's bit count.
    for (int level = 0; level < 21; ++level) {
        int b, t, qq;
        find_number_of_bits_trits_quints(level, &b, &t, &qq);
        // A chunk must fit the 64-entry decode buffer and end on a whole group: 60 is a multiple
        // of 5 and 63 of 3. Then the bit count of the symbols before it is exactly where it
        // starts; 60 trits take 96 bits. A chunk of 64 trits would end inside a group and the next
        // start would be wrong.
        const int n = (1 << b) * (t ? 3 : qq ? 5 : 1), chunk = t ? 60 : qq ? 63 : 64;
        for (int count : {65, 80, 100}) {
            SCOPED_TRACE(testing::Message() << "level " << level << " count " << count);
            // 128 bytes are enough for the largest case, 100 symbols of 8 bits after the 5 offset
            // bits, 805 bits of 1024.
            std::vector<uint8_t> sym(static_cast<size_t>(count)), back(64), buf(128, 0xA5);
            for (int i = 0; i < count; ++i)
                sym[size_t(i)] = uint8_t(rng() % uint32_t(n));
            encode_ise(level, count, sym.data(), buf.data(), int(buf.size()), 5);
            for (int start = 0; start < count; start += chunk) {
                const int k = std::min(chunk, count - start);
                decode_ise(level, k, buf.data(), int(buf.size()), back.data(), 5 + compute_ise_bitcount(start, level));
                ASSERT_EQ(0, memcmp(back.data(), sym.data() + start, size_t(k))) << "from symbol " << start;
            }
            for (int p = 5 + compute_ise_bitcount(count, level); p < 8 * int(buf.size()); ++p)
                ASSERT_EQ(extract_bits(1, p, buf.data(), int(buf.size())), (0xA5u >> (p & 7)) & 1) << p;
        }
    }
    // Fields at the end of a buffer never read or write past it.
    uint8_t one[1] = {0xF0};
    // Four of the eight requested bits lie beyond the buffer. They read as zero, so the result is
    // 0x0F, and an insert there drops them.
    EXPECT_EQ(extract_bits(8, 4, one, 1), 0x0Fu);
    insert_bits(0xFF, 8, 4, one, 1);
    EXPECT_EQ(one[0], 0xF0);
}

TEST(AstcBlockModes, ValidityAndGrids) {
    const block_size_descriptor* d4 = get_block_size_descriptor(4, 4, 1);
    const block_size_descriptor* d6 = get_block_size_descriptor(6, 6, 1);
    ASSERT_TRUE(d4 && d6);
    // The counts are the distinct grids that a descriptor lists for 2D and 3D, including grids too
    // large for the block.
    EXPECT_EQ(d4->grid_count, 87);
    EXPECT_EQ(get_block_size_descriptor(4, 4, 4)->grid_count, 78);
    // Mode 66 has a 4x4 grid at level 2: 16 weights of 2 bits, 32 weight bits. Later cases
    // subtract that 32 when they work out colour budgets.
    EXPECT_EQ(d4->modes[66].decode_allowed, 1);
    EXPECT_EQ(d4->modes[66].weight_quant, 2);
    EXPECT_EQ(d4->grid_weight_count[d4->modes[66].grid_index], 16);
    // Two conditions are kept apart: a grid index of 0 or more means the mode is valid, and
    // decode_allowed means its grid also fits the block. The grid of mode 260 fits 6x6 but not
    // 4x4.
    EXPECT_GE(d4->modes[260].grid_index, 0);
    EXPECT_EQ(d4->modes[260].decode_allowed, 0);
    EXPECT_EQ(d6->modes[260].decode_allowed, 1);
    EXPECT_EQ(d4->modes[578].weight_quant, 8);
    // Modes whose low four bits are zero are invalid for 2D blocks and have no grid.
    for (int m = 0; m < 2048; m += 16)
        EXPECT_EQ(d4->modes[m].grid_index, -1) << m;
    EXPECT_EQ(d4->modes[0x1FC].grid_index, -1);
    // An unsupported block size gives a null descriptor, which callers have to check before use.
    EXPECT_EQ(get_block_size_descriptor(16, 4, 1), nullptr);
    int gw, gh, dual, level;
    // A 2x2 grid at 2 levels has too few bits; a 4x4 dual-plane grid at 32 levels too many.
    EXPECT_FALSE(unpack_block_mode_2d(0x10 | (0 << 5) | (1 << 7) | 0x0C | 0x100 | 0x1, &gw, &gh, &dual, &level) &&
                 gw == 2 && gh == 2 && level == 0);
    for (int m = 0; m < 2048; ++m) {
        if (!unpack_block_mode_2d(m, &gw, &gh, &dual, &level))
            continue;
        // A valid mode stays within 64 weights over both planes and between 24 and 96 weight bits.
        // A dual-plane 4x4 grid at level 11 would take 32 * 5 = 160 bits.
        EXPECT_LE(gw * gh * (dual + 1), 64);
        const int bits = compute_ise_bitcount(gw * gh * (dual + 1), level);
        EXPECT_TRUE(bits >= 24 && bits <= 96);
        EXPECT_FALSE(gw == 4 && gh == 4 && dual && level == 11);
    }
    // Grid limits.
    auto grid = [&](const block_size_descriptor* d, int w, int h) {
        // The linear search returns -1 when no grid has these dimensions. The result goes straight
        // in as an array index below, so only dimensions that the descriptor lists may be asked
        // for.
        for (int i = 0; i < d->grid_count; ++i)
            if (d->grid_dims[i][0] == w && d->grid_dims[i][1] == h)
                return i;
        return -1;
    };
    // Four weights at the top level take 20 bits, below the minimum of 24, so a 2x2 grid has no
    // one-plane level; with two planes it takes 40. A dual 4x4 grid reaches 96 bits at level 5.
    // The 36 weights of 6x6 take 94 at level 4 and would need 108 at level 5.
    EXPECT_EQ(d4->grid_max_quant_one_plane[grid(d4, 2, 2)], -1);
    EXPECT_EQ(d4->grid_max_quant_two_planes[grid(d4, 2, 2)], 11);
    EXPECT_EQ(d4->grid_max_quant_one_plane[grid(d4, 4, 4)], 11);
    EXPECT_EQ(d4->grid_max_quant_two_planes[grid(d4, 4, 4)], 5);
    EXPECT_EQ(d4->grid_max_quant_one_plane[grid(d4, 6, 6)], 4);
}

TEST(AstcBlockModes, PercentileRanksByRule) {
    const int sides[] = {4, 5, 6, 8, 10, 12};
    for (int x : sides)
        for (int y : sides) {
            const block_size_descriptor* d = get_block_size_descriptor(x, y, 1);
            int zeros = 0, below = 0, fitting = 0;
            for (int m = 0; m < 2048; ++m) {
                const block_mode_entry& e = d->modes[m];
                // A mode that does not fit ranks last, at 1.0, so that a search limited by
                // percentile leaves it until the end.
                if (!e.decode_allowed) {
                    EXPECT_EQ(e.percentile, 1.0f) << x << "x" << y << " " << m;
                }
                fitting += e.decode_allowed;
                below += e.percentile < 1.0f;
                zeros += e.percentile == 0.0f;
                // A grid's minimum is a lower bound over its modes, so a search can discard the
                // whole grid when even that bound is past its limit.
                if (e.grid_index >= 0) {
                    EXPECT_LE(d->grid_min_percentile[e.grid_index], e.percentile);
                }
            }
            // Exactly one mode per size is ranked best, at 0.0.
            EXPECT_EQ(zeros, 1) << x << "x" << y;
            // A few fitting modes rank last where the count below 1.0 is known.
            const int known = x == 4 && y == 4 ? 139 : x == 8 && y == 8 ? 539 : x == 12 && y == 12 ? 746 : fitting;
            EXPECT_EQ(below, known) << x << "x" << y;
        }
    const block_size_descriptor* d4 = get_block_size_descriptor(4, 4, 1);
    EXPECT_EQ(d4->modes[578].percentile, 0.0f);
    EXPECT_EQ(d4->modes[579].percentile, 0.0772f);
    EXPECT_EQ(d4->modes[593].percentile, 0.1487f);
    EXPECT_EQ(get_block_size_descriptor(8, 8, 1)->modes[820].percentile, 0.0f);
    EXPECT_EQ(get_block_size_descriptor(12, 12, 1)->modes[820].percentile, 0.0f);
    EXPECT_EQ(get_block_size_descriptor(6, 10, 1)->modes[388].percentile, 0.0f);
    const block_size_descriptor* d3 = get_block_size_descriptor(4, 4, 4);
    for (int m = 0; m < 2048; ++m)
        if (d3->modes[m].decode_allowed) {
            ASSERT_EQ(d3->modes[m].percentile, 0.0f);
        }
}

// The descriptor takes each valid mode's rank from its size's table: one of 36 for the 2D sizes
// with sides in 4, 5, 6, 8, 10 and 12, none for other 2D sizes, the flat one for 3D; and a
// descriptor built again by its builder matches the cached one.
TEST(AstcBlockModes, PercentileTablesAndTheBuilders) {
    const int sides[] = {4, 5, 6, 8, 10, 12};
    for (int x : sides)
        for (int y : sides) {
            const float* table = get_2d_percentile_table(x, y);
            ASSERT_TRUE(table) << x << "x" << y;
            const block_size_descriptor* d = get_block_size_descriptor(x, y, 1);
            // Modes without a grid are 1.0 whatever the table says; the rest take their entry
            // unchanged.
            for (int m = 0; m < 2048; ++m)
                ASSERT_EQ(d->modes[m].percentile, d->modes[m].grid_index < 0 ? 1.0f : table[m]) << x << "x" << y;
        }
    // The addresses differ because the order of the sides matters: 4x5 and 5x4 rank their modes
    // from separate tables.
    EXPECT_NE(get_2d_percentile_table(4, 5), get_2d_percentile_table(5, 4));
    EXPECT_EQ(get_2d_percentile_table(4, 4)[579], 0.0772f);
    for (auto xy : {std::array<int, 2>{7, 4}, {4, 3}, {3, 3}, {16, 16}})
        EXPECT_EQ(get_2d_percentile_table(xy[0], xy[1]), nullptr) << xy[0] << "x" << xy[1];
    // The comparison is by address, so 3D sizes share the one array and do not hold copies of it.
    EXPECT_EQ(get_3d_percentile_table(4, 4, 4), flat_percentile_table);
    EXPECT_EQ(get_3d_percentile_table(6, 5, 3), flat_percentile_table);
    for (int m = 0; m < 2048; ++m)
        ASSERT_EQ(flat_percentile_table[m], 0.0f);

    for (auto sz : {std::array<int, 3>{6, 5, 1}, {3, 4, 5}}) {
        // Value initialisation matters here, since table slots past grid_count are expected to be
        // null and the cleanup below walks over them.
        std::unique_ptr<block_size_descriptor> built(new block_size_descriptor());
        // A descriptor built outside the cache leaves its tables to its builder.
        struct FreeTables {
            block_size_descriptor* d;
            // The guard is declared after the descriptor and so is destroyed first, while the
            // pointers can still be read. It also runs when a fatal assertion leaves the test
            // early; deleting a null slot does nothing.
            ~FreeTables() {
                for (const decimation_table* table : d->grid_tables) delete table;
            }
        } freeTables{built.get()};
        if (sz[2] == 1)
            construct_block_size_descriptor_2d(sz[0], sz[1], built.get());
        else
            construct_block_size_descriptor_3d(sz[0], sz[1], sz[2], built.get());
        const block_size_descriptor* cached = get_block_size_descriptor(sz[0], sz[1], sz[2]);
        EXPECT_EQ(built->grid_count, sz[2] == 1 ? 87 : 78);
        ASSERT_EQ(built->grid_count, cached->grid_count);
        // 87 is the capacity of the arrays. A 3D descriptor fills 78 entries, so the loop also
        // compares the unused tail.
        for (int g = 0; g < 87; ++g) {
            EXPECT_EQ(built->grid_weight_count[g], cached->grid_weight_count[g]) << g;
            EXPECT_EQ(built->grid_max_quant_one_plane[g], cached->grid_max_quant_one_plane[g]) << g;
            EXPECT_EQ(built->grid_min_percentile[g], cached->grid_min_percentile[g]) << g;
            EXPECT_EQ(built->grid_tables[g] == nullptr, g >= built->grid_count) << g;
            if (built->grid_tables[g]) {
                // The whole structure is compared byte by byte, so entries beyond the used counts
                // have to be the same in both builds too.
                EXPECT_EQ(0, memcmp(built->grid_tables[g], cached->grid_tables[g], sizeof(decimation_table))) << g;
            }
        }
        for (int m = 0; m < 2048; ++m) {
            ASSERT_EQ(built->modes[m].grid_index, cached->modes[m].grid_index) << m;
            ASSERT_EQ(built->modes[m].percentile, cached->modes[m].percentile) << m;
        }
    }
}

// 3D sizes share one table of zeros, and a 2D size without a table of its own counts every valid
// mode as 0.0: a mode whose grid does not fit ranks 0.0 there too, and so does its grid.
TEST(AstcBlockModes, FlatRankingCoversEveryValidMode) {
    const int sizes[][3] = {{3, 3, 3}, {4, 4, 4}, {5, 4, 4}, {3, 4, 5}, {3, 3, 1}, {7, 5, 1}};
    for (auto& sz : sizes) {
        const block_size_descriptor* d = get_block_size_descriptor(sz[0], sz[1], sz[2]);
        ASSERT_TRUE(d);
        int unfitting = 0;
        for (int m = 0; m < 2048; ++m) {
            const block_mode_entry& e = d->modes[m];
            if (e.grid_index < 0) {
                EXPECT_EQ(e.percentile, 1.0f) << sz[0] << "x" << sz[1] << "x" << sz[2] << " " << m;
                continue;
            }
            // Counting the valid modes that do not fit shows that the case really occurs for each
            // size; otherwise the check for 0.0 could pass without ever meeting one.
            unfitting += !e.decode_allowed;
            EXPECT_EQ(e.percentile, 0.0f) << sz[0] << "x" << sz[1] << "x" << sz[2] << " " << m;
            EXPECT_EQ(d->grid_min_percentile[e.grid_index], 0.0f);
        }
        EXPECT_GT(unfitting, 0) << sz[0] << "x" << sz[1] << "x" << sz[2];
        // Grid slots past the count keep 1.0, the worst rank.
        for (int g = d->grid_count; g < 87; ++g)
            EXPECT_EQ(d->grid_min_percentile[g], 1.0f);
    }
}

TEST(AstcBlockModes, InfillSumsAndCorners) {
    const int sizes[][3] = {{4, 4, 1}, {5, 4, 1}, {8, 8, 1}, {12, 12, 1}, {10, 6, 1}, {3, 3, 3}, {6, 6, 6}, {4, 5, 6}};
    for (auto& sz : sizes) {
        const block_size_descriptor* d = get_block_size_descriptor(sz[0], sz[1], sz[2]);
        ASSERT_TRUE(d);
        for (int g = 0; g < d->grid_count; ++g) {
            ASSERT_TRUE(d->grid_tables[g]);
            const decimation_table& t = *d->grid_tables[g];
            // The weight side lists the texel side's triples again, each weight's texels increasing.
            int fromWeights[216][4] = {};
            // The 216 rows hold the largest block used, 6x6x6, with up to four weights per texel.
            // The loop puts each weight's fraction back in the slot that the texel's own list
            // gives that weight, so both directions can be compared below.
            for (int w = 0; w < t.weight_count; ++w)
                for (int k = 0; k < t.weight_texel_count[w]; ++k) {
                    const int texel = t.weight_texel_index[w][k];
                    if (k) {
                        // Strictly increasing also means that no texel is listed twice for one
                        // weight.
                        ASSERT_LT(t.weight_texel_index[w][k - 1], texel);
                    }
                    ASSERT_EQ(t.weight_texel_frac_f[w][k], float(t.weight_texel_frac[w][k]));
                    for (int j = 0; j < t.texel_weight_count[texel]; ++j)
                        if (t.texel_weight_index[texel][j] == w)
                            fromWeights[texel][j] += t.weight_texel_frac[w][k];
                }
            for (int i = 0; i < t.texel_count; ++i) {
                int sum = 0;
                for (int k = 0; k < t.texel_weight_count[i]; ++k) {
                    // Fractions are sixteenths and must add up to 16, or a block of equal weights
                    // would not decode to that same weight. The float copy is the fraction times
                    // 1/16.
                    sum += t.texel_weight_frac[i][k];
                    ASSERT_LT(t.texel_weight_index[i][k], t.weight_count);
                    ASSERT_EQ(fromWeights[i][k], t.texel_weight_frac[i][k]);
                    ASSERT_EQ(t.texel_weight_frac_f[i][k], t.texel_weight_frac[i][k] * 0.0625f);
                }
                ASSERT_EQ(sum, 16) << sz[0] << "x" << sz[1] << "x" << sz[2] << " grid " << g << " texel " << i;
            }
        }
        for (int g = d->grid_count; g < 87; ++g)
            EXPECT_EQ(d->grid_tables[g], nullptr) << g;
        // The bitmap has one bit per chosen texel in a 64-bit word, so at most 64 are used: all 16
        // of a 4x4 block, but 64 of the 144 in 12x12.
        for (int k = 1; k < d->bitmap_texel_count; ++k)
            EXPECT_LT(d->bitmap_texels[k - 1], d->bitmap_texels[k]);
        EXPECT_EQ(d->bitmap_texel_count, std::min(64, sz[0] * sz[1] * sz[2]));
    }
    std::unique_ptr<decimation_table> owned(new decimation_table);
    decimation_table& t = *owned;
    // A grid the size of the block maps each texel to its own weight at the full 16 sixteenths,
    // with no neighbours listed.
    fill_weight_infill_2d(4, 4, 4, 4, &t);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(t.texel_weight_count[i], 1);
        EXPECT_EQ(t.texel_weight_index[i][0], i);
        EXPECT_EQ(t.texel_weight_frac[i][0], 16);
    }
    // The same table is filled again for other sizes, so the function must replace the old counts.
    // With a 2x2 grid over 8x8, the first and last texels lie exactly on weights 0 and 3 and need
    // no interpolation.
    fill_weight_infill_2d(8, 8, 2, 2, &t);
    EXPECT_EQ(t.texel_weight_count[0], 1);
    EXPECT_EQ(t.texel_weight_index[0][0], 0);
    EXPECT_EQ(t.texel_weight_count[63], 1);
    EXPECT_EQ(t.texel_weight_index[63][0], 3);
}

// Rows come out top to bottom, separated by slashes, so the expected strings read like the block
// itself. The digits are partition numbers.
std::string pattern(const partition_info& p, int w, int h) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            s += char('0' + p.texel_partition[y * w + x]);
        s += y + 1 < h ? "/" : "";
    }
    return s;
}

TEST(AstcPartitions, HashAndPatterns) {
    EXPECT_EQ(hash52(0), 0u);
    EXPECT_EQ(hash52(1), 0x0C46F563u);
    EXPECT_EQ(hash52(1024), 0xBD3D4343u);
    EXPECT_EQ(pattern(get_partition_table(4, 4, 1, 2)[1], 4, 4), "0110/1110/1100/1100");
    EXPECT_EQ(pattern(get_partition_table(4, 4, 1, 3)[17], 4, 4), "2212/2012/2012/2122");
    EXPECT_EQ(pattern(get_partition_table(6, 6, 1, 4)[100], 6, 6), "122222/222222/222222/222220/222311/233111");
    // Entry 0 of the two-partition table puts all texels in one partition, so its count is 1 and
    // not 2.
    EXPECT_EQ(get_partition_table(4, 4, 1, 2)[0].partition_count, 1);
    EXPECT_EQ(get_partition_table(4, 4, 1, 1)[0].partition_count, 1);
    // Five partitions are not supported and give a null pointer.
    EXPECT_EQ(get_partition_table(4, 4, 1, 5), nullptr);
}

TEST(AstcPartitions, DuplicatesAndCoverage) {
    for (auto sz : {std::array<int, 3>{4, 4, 1}, {12, 12, 1}, {6, 5, 1}, {3, 3, 3}}) {
        const int n = sz[0] * sz[1] * sz[2];
        const block_size_descriptor* d = get_block_size_descriptor(sz[0], sz[1], sz[2]);
        for (int count = 2; count <= 4; ++count) {
            const partition_info* t = get_partition_table(sz[0], sz[1], sz[2], count);
            // The key packs the assignment into seven 64-bit words with partitions renumbered, so
            // 0011 and 1100 count as equal. The map remembers the first index with each pattern.
            std::map<std::array<uint64_t, 7>, int> first;
            for (int i = 0; i < 1024; ++i) {
                std::array<uint64_t, 7> p;
                canonical_partition_pattern(n, t[i].texel_partition, p.data());
                auto it = first.find(p);
                // The lower index of two equal assignments (up to renumbering) keeps its count.
                if (it != first.end()) {
                    EXPECT_EQ(t[i].partition_count, 0) << i << " repeats " << it->second;
                } else {
                    first[p] = i;
                    int lead = 0;
                    // This counts non-empty partitions from 0 up and stops at the first empty one.
                    // Texel counts of 10, 0, 6, 0 would therefore give 1. The bound keeps the read
                    // inside the four entries.
                    while (lead < 4 && t[i].partition_texel_count[lead])
                        ++lead;
                    EXPECT_EQ(t[i].partition_count, lead);
                }
                uint64_t all = 0;
                for (int a = 0; a < 4; ++a) {
                    // No bitmap texel may belong to two partitions, and together the four maps
                    // must cover all the texels chosen for the bitmap.
                    for (int b = a + 1; b < 4; ++b)
                        EXPECT_EQ(t[i].coverage_bitmaps[a] & t[i].coverage_bitmaps[b], 0u);
                    all |= t[i].coverage_bitmaps[a];
                }
                // Shifting a 64-bit value by 64 is undefined, so the full bitmap has its own case.
                // For 3x3x3 the mask is the low 27 bits.
                EXPECT_EQ(all, d->bitmap_texel_count == 64 ? ~uint64_t(0) : (uint64_t(1) << d->bitmap_texel_count) - 1);
            }
        }
    }
    // Each partition lists its texels, increasing; a built set is the one the tables hand out.
    build_partition_tables(5, 5, 1);
    for (int count = 1; count <= 4; ++count) {
        const partition_info* t = get_partition_table(5, 5, 1, count);
        // With one partition there is just a single entry to look at; larger counts have 1024.
        for (int i = 0; i < (count == 1 ? 1 : 1024); ++i) {
            // Each partition has its own cursor. Walking the texels in order, the next entry of
            // that partition's list must be this texel, and at the end the cursor equals the
            // stored count.
            int at[4] = {};
            for (int texel = 0; texel < 25; ++texel) {
                const int q = t[i].texel_partition[texel];
                ASSERT_EQ(t[i].partition_texels[q][at[q]++], texel) << count << " " << i;
            }
            for (int q = 0; q < 4; ++q)
                ASSERT_EQ(at[q], t[i].partition_texel_count[q]) << count << " " << i;
        }
    }
    uint64_t a[7] = {1, 2, 3, 4, 5, 6, 7}, b[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(same_partition_pattern(a, b), 1);
    // The difference is in the last word, so a comparison that stops early would miss it.
    b[6] = 8;
    EXPECT_EQ(same_partition_pattern(a, b), 0);
    // For 4x4, bit k stands for texel k.
    const partition_info& p = get_partition_table(4, 4, 1, 2)[1];
    EXPECT_EQ(p.coverage_bitmaps[1], 0b0011001101110110ull);  // texels 1, 2, 4, 5, 6, 8, 9, 12, 13
}

// A fatal assertion in here returns from this helper only, so the calling loop goes on with its
// next combination. Argument a is the block that was packed, b what came back.
void expect_same(const symbolic_compressed_block& a, const symbolic_compressed_block& b, int n, bool dual) {
    ASSERT_EQ(b.is_error_block, 0);
    ASSERT_EQ(a.block_mode, b.block_mode);
    ASSERT_EQ(a.partition_count, b.partition_count);
    ASSERT_EQ(a.partition_index, b.partition_index);
    for (int p = 0; p < a.partition_count; ++p) {
        ASSERT_EQ(a.endpoint_modes[p], b.endpoint_modes[p]);
        // Mode / 4 is the class, and a class c has 2c + 2 values: mode 8 is class 2 with 6. Values
        // past that are never stored, so comparing them would fail on the random filler.
        for (int j = 0; j < 2 * (a.endpoint_modes[p] / 4) + 2; ++j)
            ASSERT_EQ(a.endpoint_values[p][j], b.endpoint_values[p][j]);
    }
    ASSERT_EQ(a.endpoint_quant_level, b.endpoint_quant_level);
    ASSERT_EQ(0, memcmp(a.weights_first_plane, b.weights_first_plane, size_t(n)));
    // The second plane and its channel are filled in for single-plane modes as well but are not
    // stored there, so they are compared just for dual-plane ones.
    if (dual) {
        ASSERT_EQ(0, memcmp(a.weights_second_plane, b.weights_second_plane, size_t(n)));
        ASSERT_EQ(a.second_plane_channel, b.second_plane_channel);
    }
}

// Every valid mode of the 14 sizes, with each partition count and class spread, random symbols.
TEST(AstcBlockLayout, SymbolicPhysicalSymbolicOverEveryMode) {
    const int dims[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                             {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
    std::mt19937 rng(11);
    // The loops skip many combinations; the final check on this count keeps the test from passing
    // because nothing was left to try.
    int tried = 0;
    for (auto& dm : dims) {
        const block_size_descriptor* d = get_block_size_descriptor(dm[0], dm[1], 1);
        for (int m = 0; m < 2048; ++m) {
            const block_mode_entry& e = d->modes[m];
            if (!e.decode_allowed)
                continue;
            const int n = d->grid_weight_count[e.grid_index];
            int b, t, qq;
            find_number_of_bits_trits_quints(e.weight_quant, &b, &t, &qq);
            const int wvals = (1 << b) * (t ? 3 : qq ? 5 : 1);
            // The two planes are coded as one sequence, so the symbols are counted together and
            // rounded up once.
            const int W = compute_ise_bitcount(n * (e.dual_plane + 1), e.weight_quant);
            // Dual-plane blocks allow at most three partitions.
            for (int P = 1; P <= (e.dual_plane ? 3 : 4); ++P)
                for (int cls = 0; cls < 4; ++cls)
                    for (int matched = 0; matched < 2; ++matched) {
                        symbolic_compressed_block s;
                        memset(&s, 0, sizeof s);
                        s.block_mode = m;
                        s.partition_count = P;
                        s.partition_index = P > 1 ? int(rng() % 1024) : 0;
                        s.endpoint_modes_matched = P > 1 && matched;
                        int V = 0;
                        for (int p = 0; p < P; ++p) {
                            // The format can express two neighbouring classes in one block, so an
                            // unmatched partition takes cls or the one above it, capped at 3. A
                            // wider spread could not be packed.
                            const int c = matched || P == 1 ? cls : std::min(3, cls + int(rng() % 2));
                            s.endpoint_modes[p] = (matched && p > 0) ? s.endpoint_modes[0] : 4 * c + int(rng() % 4);
                            V += 2 * (s.endpoint_modes[p] / 4) + 2;
                        }
                        // A block holds at most 18 colour values; more is an error and is covered
                        // separately by the layout cases.
                        if (V > 18)
                            continue;
                        // Unmatched modes need more than the six mode bits of the header, and the
                        // rest is taken from below the weights: 2, 5 or 8 bits for two, three or
                        // four partitions.
                        const int H = (P > 1 && !s.endpoint_modes_matched) ? 3 * P - 4 : 0;
                        // With one partition 128 - 11 - 2 - 4 leaves 111 bits, and with more, the
                        // 10-bit index and six mode bits leave 128 - 11 - 2 - 10 - 6 = 99.
                        // Weights, extra mode bits and the two channel bits come off that. Mode 66
                        // with one partition leaves 111 - 32 = 79.
                        const int C = (P == 1 ? 111 : 99) - W - H - (e.dual_plane ? 2 : 0);
                        // A negative budget would index before the start of the table row.
                        if (C < 0)
                            continue;
                        // The level is not stored in a block; the reader derives it from the same
                        // budget. The writer has to use exactly this level, or the values would be
                        // unpacked with another radix. Fewer than six levels, below level 4, is
                        // not allowed for colours.
                        const int L = quant().quantization_mode_table[V / 2][C];
                        if (L < 4)
                            continue;
                        s.endpoint_quant_level = L;
                        int cb, ct, cq;
                        find_number_of_bits_trits_quints(L, &cb, &ct, &cq);
                        const int cvals = (1 << cb) * (ct ? 3 : cq ? 5 : 1);
                        for (int p = 0; p < P; ++p)
                            for (int j = 0; j < 8; ++j)
                                s.endpoint_values[p][j] = int(rng() % uint32_t(cvals));
                        for (int i = 0; i < n; ++i) {
                            s.weights_first_plane[i] = uint8_t(rng() % uint32_t(wvals));
                            s.weights_second_plane[i] = uint8_t(rng() % uint32_t(wvals));
                        }
                        s.second_plane_channel = int(rng() % 4);
                        const physical_compressed_block pb = symbolic_to_physical(dm[0], dm[1], 1, s);
                        symbolic_compressed_block back;
                        physical_to_symbolic(dm[0], dm[1], 1, pb, &back);
                        expect_same(s, back, n, e.dual_plane);
                        EXPECT_EQ(back.endpoint_modes_matched, s.endpoint_modes_matched);
                        ++tried;
                    }
        }
    }
    EXPECT_GT(tried, 10000);
}

TEST(AstcBlockLayout, TheLayoutCases) {
    symbolic_compressed_block s;
    // An all-zero block has zero low mode bits, which is an invalid mode.
    physical_compressed_block z{};
    physical_to_symbolic(4, 4, 1, z, &s);
    EXPECT_EQ(s.is_error_block, 1);
    physical_compressed_block v{{0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80,
                                 0xFF, 0xFF}};
    physical_to_symbolic(4, 4, 1, v, &s);
    EXPECT_EQ(s.is_error_block, 0);
    // A constant-colour block is marked by mode -2 and zero partitions. Its colours are 16-bit
    // values stored low byte first, so the bytes 0x00, 0x80 read as 0x8000.
    EXPECT_EQ(s.block_mode, -2);
    EXPECT_EQ(s.partition_count, 0);
    EXPECT_EQ(s.void_color[0], 0x8000);
    EXPECT_EQ(s.void_color[3], 0xFFFF);
    physical_compressed_block r = v;
    // 0xF5 differs from 0xFD in bit 11 of the block. For 2D blocks bits 10 and 11 must both be
    // set.
    r.data[1] = 0xF5;
    physical_to_symbolic(4, 4, 1, r, &s);
    EXPECT_EQ(s.is_error_block, 1);
    physical_compressed_block lh = v;  // low s 5, high s 3
    // The extent is four 13-bit fields from bits 12, 25, 38 and 51: low s, high s, low t, high t.
    // All ones means that no extent is given, which is why the unchanged block decodes without
    // error.
    insert_bits(5, 13, 12, lh.data, 16);
    insert_bits(3, 13, 25, lh.data, 16);
    physical_to_symbolic(4, 4, 1, lh, &s);
    EXPECT_EQ(s.is_error_block, 1);
    physical_compressed_block ok = v;  // a proper extent
    insert_bits(3, 13, 12, ok.data, 16);
    insert_bits(5, 13, 25, ok.data, 16);
    insert_bits(0, 13, 38, ok.data, 16);
    insert_bits(9, 13, 51, ok.data, 16);
    physical_to_symbolic(4, 4, 1, ok, &s);
    EXPECT_EQ(s.is_error_block, 0);
    physical_compressed_block v3 = v;  // 3D: bits 10, 11 are coordinate bits
    // 0xF9 clears bit 10. In 3D that bit belongs to a coordinate, so the coordinates are no longer
    // all ones and have to form a proper extent, which they do not.
    v3.data[1] = 0xF9;
    physical_to_symbolic(4, 4, 4, v3, &s);
    EXPECT_EQ(s.is_error_block, 1);
    physical_to_symbolic(4, 4, 4, v, &s);
    EXPECT_EQ(s.is_error_block, 0);
    // The last value, 0xA5, reads the same in both directions.
    EXPECT_EQ(bitrev8(1), 128);
    EXPECT_EQ(bitrev8(0x0F), 0xF0);
    EXPECT_EQ(bitrev8(0xA5), 0xA5);

    // Endpoint mode encodings: (8, 12) low class 2, selector 3; (12, 13) low class 3 becomes 2.
    symbolic_compressed_block a;
    memset(&a, 0, sizeof a);
    a.block_mode = 66;
    a.partition_count = 2;
    a.partition_index = 5;
    a.endpoint_modes[0] = 8;
    a.endpoint_modes[1] = 12;
    a.endpoint_quant_level = 5;
    physical_compressed_block pa = symbolic_to_physical(4, 4, 1, a);
    // The selector holds the low class plus one, here 2 + 1. The class bits after it say for each
    // partition whether it is one above the low class: 0 for the first and 1 for the second, read
    // lowest bit first as 2.
    EXPECT_EQ(extract_bits(2, 23, pa.data, 16), 3u);
    EXPECT_EQ(extract_bits(2, 25, pa.data, 16), 2u);  // class bits: partition 1 one above
    // Both modes are class 3, but the two-bit selector cannot hold 4. The low class is written as
    // 2 with both class bits set, so the selector is still 3 and the class bits read 3.
    a.endpoint_modes[0] = 12;
    a.endpoint_modes[1] = 13;
    pa = symbolic_to_physical(4, 4, 1, a);
    EXPECT_EQ(extract_bits(2, 23, pa.data, 16), 3u);
    EXPECT_EQ(extract_bits(2, 25, pa.data, 16), 3u);
    // Matched mode 8 in two partitions: bits 23, 24 zero, 25..28 the mode.
    a.endpoint_modes[0] = a.endpoint_modes[1] = 8;
    a.endpoint_modes_matched = 1;
    pa = symbolic_to_physical(4, 4, 1, a);
    EXPECT_EQ(extract_bits(2, 23, pa.data, 16), 0u);
    EXPECT_EQ(extract_bits(4, 25, pa.data, 16), 8u);
    physical_to_symbolic(4, 4, 1, pa, &s);
    EXPECT_EQ(s.is_error_block, 0);
    // The reader works the level out from the budget and does not see the 5 set above. Two
    // partitions of mode 8 have 12 values in 67 bits: level 12 takes 36 + 28 = 64, while level 13
    // would need 68.
    EXPECT_EQ(s.endpoint_quant_level, quant().quantization_mode_table[6][99 - 32]);

    // Four partitions of mode 15: 32 values.
    a.partition_count = 4;
    a.endpoint_modes_matched = 1;
    for (int& m : a.endpoint_modes)
        m = 15;
    // 32 values in 67 bits get level 2, two bits each, so the values below stay under 4. The block
    // is invalid because 32 is more than 18, even though the bits themselves fit.
    a.endpoint_quant_level = quant().quantization_mode_table[16][99 - 32];
    ASSERT_GE(a.endpoint_quant_level, 0);
    for (int p = 0; p < 4; ++p)
        for (int j = 0; j < 8; ++j)
            a.endpoint_values[p][j] = (7 * p + j) % 3;
    physical_to_symbolic(4, 4, 1, symbolic_to_physical(4, 4, 1, a), &s);
    EXPECT_EQ(s.is_error_block, 1);
    // The error lets the decode run on: the level and the values are still read.
    EXPECT_EQ(s.endpoint_quant_level, a.endpoint_quant_level);
    for (int p = 0; p < 4; ++p)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(s.endpoint_values[p][j], a.endpoint_values[p][j]) << p << " " << j;
    // Dual plane with a partition count field of 3 is an error, with 2 (three partitions) not.
    const block_size_descriptor* d = get_block_size_descriptor(4, 4, 1);
    // The search takes the first fitting dual-plane mode with at most 60 weight bits. That leaves
    // at least 37 for colours, enough for the six values of three partitions at a legal level.
    int dualmode = -1;
    for (int m = 0; m < 2048 && dualmode < 0; ++m)
        if (d->modes[m].decode_allowed && d->modes[m].dual_plane &&
            compute_ise_bitcount(2 * d->grid_weight_count[d->modes[m].grid_index], d->modes[m].weight_quant) <= 60)
            dualmode = m;
    ASSERT_GE(dualmode, 0);
    memset(&a, 0, sizeof a);
    a.block_mode = dualmode;
    a.partition_count = 3;
    a.endpoint_modes_matched = 1;
    // The budget is 97 because the plane-2 channel takes two of the 99 bits. Three partitions of
    // mode 0 have two values each, six in all, hence row 3.
    a.endpoint_quant_level = quant().quantization_mode_table[3][97 - compute_ise_bitcount(
        2 * d->grid_weight_count[d->modes[dualmode].grid_index], d->modes[dualmode].weight_quant)];
    ASSERT_GE(a.endpoint_quant_level, 4);
    physical_compressed_block pd = symbolic_to_physical(4, 4, 1, a);
    physical_to_symbolic(4, 4, 1, pd, &s);
    EXPECT_EQ(s.is_error_block, 0);
    // The field at bits 11 and 12 stores the partition count minus one, so writing 3 turns the
    // accepted three partitions into four.
    insert_bits(3, 2, 11, pd.data, 16);
    physical_to_symbolic(4, 4, 1, pd, &s);
    EXPECT_EQ(s.is_error_block, 1);
    // Three partitions of mode 15 are 24 values, an error; the plane-2 channel is still read.
    for (int p = 0; p < 3; ++p)
        a.endpoint_modes[p] = 15;
    a.second_plane_channel = 2;
    // Three partitions of mode 15 have 24 values, so the level comes from row 12. It only has to
    // exist for the packing step; the number of values alone makes the block invalid.
    a.endpoint_quant_level = quant().quantization_mode_table[12][97 - compute_ise_bitcount(
        2 * d->grid_weight_count[d->modes[dualmode].grid_index], d->modes[dualmode].weight_quant)];
    ASSERT_GE(a.endpoint_quant_level, 0);
    physical_to_symbolic(4, 4, 1, symbolic_to_physical(4, 4, 1, a), &s);
    EXPECT_EQ(s.is_error_block, 1);
    EXPECT_EQ(s.second_plane_channel, 2);
    // W = 96 weight bits, one partition, mode 8: 15 colour bits hold only level 3.
    const block_size_descriptor* d8 = get_block_size_descriptor(8, 8, 1);
    // A block at the upper limit of 96 weight bits leaves the least room for colours: 111 - 96 =
    // 15.
    int m96 = -1;
    for (int m = 0; m < 2048 && m96 < 0; ++m)
        if (d8->modes[m].decode_allowed && !d8->modes[m].dual_plane &&
            compute_ise_bitcount(d8->grid_weight_count[d8->modes[m].grid_index], d8->modes[m].weight_quant) == 96)
            m96 = m;
    ASSERT_GE(m96, 0);
    memset(&a, 0, sizeof a);
    a.block_mode = m96;
    a.partition_count = 1;
    a.endpoint_modes[0] = 8;
    // Six values take 14 bits at level 3 and would need 16 at level 4. The reader must report the
    // level it derived and still flag the block, since colours need level 4 or more.
    a.endpoint_quant_level = 3;
    physical_to_symbolic(8, 8, 1, symbolic_to_physical(8, 8, 1, a), &s);
    EXPECT_EQ(s.endpoint_quant_level, 3);
    EXPECT_EQ(s.is_error_block, 1);
    // A grid larger than the block.
    a.block_mode = 260;
    // Packing as 6x6, where the grid of mode 260 fits, gives well-formed bytes. Reading them as
    // 4x4 must fail on the grid size.
    physical_to_symbolic(4, 4, 1, symbolic_to_physical(6, 6, 1, a), &s);
    EXPECT_EQ(s.is_error_block, 1);
}

} // namespace
