// Colour endpoint quantisation: two ideal endpoints of a partition become the symbols of one
// endpoint mode at one colour level, choosing among direct, base-plus-offset, blue-contracted and
// the HDR sub-modes. Every float that becomes a symbol or table index is converted checked.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "astc/encode.h"

namespace astc {

namespace {

// A view of the two tables for one colour level: q turns a value, clamped to 0 to 255, into its
// symbol, and u turns a symbol back into the value the decoder will see. Passing a value through
// both gives its quantised form. The tables belong to quant().
struct qctx {
    const uint8_t* qt;
    const uint8_t* ut;
    int q(int v) const { return qt[v < 0 ? 0 : v > 255 ? 255 : v]; }
    int u(int s) const { return ut[s & 0xFF]; }
};
qctx ctx(int level) {
    const int l = level < 0 ? 0 : level > 20 ? 20 : level;
    return {quant().color_quantization_tables[l], quant().color_unquantization_tables[l]};
}
// round(x) = floor(x + 0.5), NaN to 0, held within a range every caller's integers fit.
int rnd(float x) { return checked_index(std::floor(x + 0.5f), -(1 << 24), 1 << 24); }
int bit(int v, int n) { return (v >> n) & 1; }
// NaN fails both comparisons and becomes 0, as it does in the two helpers below.
float clamp_0_255(float x) { return x > 255.0f ? 255.0f : x > 0.0f ? x : 0.0f; }
float clamp_0_1(float x) { return x > 1.0f ? 1.0f : x > 0.0f ? x : 0.0f; }
float clamp_pos(float x, float hi) { return x > hi ? hi : x > 0.0f ? x : 0.0f; }
// 1/257, which takes the 16-bit range to 8 bits exactly: 65535 / 257 = 255.
constexpr float k257 = 0.0038910506f;
constexpr float kThird = 0.33333334f;

// The nearest value below v (or, failing that, above it) whose top bits survive quantisation.
// Crossing into a lower top-bit region would change the mode bits the decoder reads, so that is
// only the last resort, reported as false.
bool preserving_top(int level, int v, int mask, int* sym, int* dec) {
    // The search runs downwards from v to the first value that keeps its own top bits after
    // quantisation. If that value has already left v's region, the part of the region above v is
    // tried before the lower value is accepted.
    const qctx c = ctx(level);
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    const int top = v & mask;
    for (int x = v; x >= 0; --x) {
        const int s = c.q(x), d = c.u(s);
        if (((x ^ d) & mask) == 0 || x == 0) {
            if ((x & mask) == top) {
                *sym = s;
                *dec = d;
                return true;
            }
            for (int y = v + 1; y <= 255 && (y & mask) == top; ++y) {
                const int s2 = c.q(y), d2 = c.u(s2);
                if (((y ^ d2) & mask) == 0) {
                    *sym = s2;
                    *dec = d2;
                    return true;
                }
            }
            *sym = s;
            *dec = d;
            return (d & mask) == top;
        }
    }
    return false;
}

// One channel of a base-plus-offset pair; false when the decoder would read it differently.
bool offset_pair(const qctx& c, float base, float end, int* sb, int* so, int* dd) {
    // Works in doubled values of nine bits. Base 200 and end 210 give b = 400, whose low eight
    // bits are 144 and whose bit 8 is set. If 144 survives quantisation, d = 420 - 400 = 20, and
    // the offset byte becomes 20 with bit 7 set, which is 148. Both symbols may be written even
    // when the result is false, so callers pass locals.
    const int b = rnd(base) * 2;
    *sb = c.q(b & 0xFF);
    const int bd = c.u(*sb) | (b & 0x100);
    // The difference is taken from the decoded base, so the offset also absorbs the base's
    // rounding error. It must fit seven signed bits.
    const int d = rnd(end) * 2 - bd;
    if (d > 63 || d < -64)
        return false;
    const int o = (d & 0x7F) | ((bd >> 1) & 0x80);
    *so = c.q(o);
    const int od = c.u(*so);
    // Bit 7 carries bit 8 of the base and bit 6 is the sign of the offset. If quantisation changed
    // either, the decoder would land on a quite different endpoint.
    if (((o ^ od) & 0xC0) != 0)
        return false;
    int dv = od & 0x7F;
    if (dv & 0x40)
        dv -= 128;
    // The quantised offset may have moved, so the resulting endpoint is checked again against the
    // nine-bit range.
    if (bd + dv < 0 || bd + dv > 511)
        return false;
    *dd = dv;
    return true;
}

} // namespace

int quantize_color_clamped(int level, int v) { return ctx(level).q(v); }

// The HDR packers keep mode flags and stray high bits above a low data field. They use this form
// when the top two bits must survive and the next one when the top four must. dec returns the
// value the decoder will read, so later fields can correct for the rounding.
bool quantize_preserving_top2(int level, int v, int* sym, int* dec) { return preserving_top(level, v, 0xC0, sym, dec); }
bool quantize_preserving_top4(int level, int v, int* sym, int* dec) { return preserving_top(level, v, 0xF0, sym, dec); }

// ---- HDR ----

namespace {
void hdr_lums(float4 c0, float4 c1, int* i0, int* i1) {
    float l0 = ((c0.x + c0.y) + c0.z) * kThird, l1 = ((c1.x + c1.y) + c1.z) * kThird;
    // An inverted pair is replaced by its mean, so i0 <= i1 holds afterwards: 1000 and 800 both
    // become 900. The callers rely on this order.
    if (l0 > l1)
        l0 = l1 = (l0 + l1) * 0.5f;
    *i0 = rnd(l0);
    *i1 = rnd(l1);
}
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
} // namespace

// Stores each luminance in steps of 256, in one of two layouts that the decoder tells apart by
// which value is larger. The ordered one hits multiples of 256, the swapped one hits the
// midpoints. With both luminances at 1152 the ordered layout rounds to 1280 twice, while the
// swapped one stores 5 and 4 and hits 1152 exactly.
void quantize_hdr_luminance_large_range3(float4 c0, float4 c1, int* out, int level) {
    const qctx c = ctx(level);
    int i0, i1;
    hdr_lums(c0, c1, &i0, &i1);
    const int p0 = clampi((i0 + 128) >> 8, 0, 255), p1 = clampi((i1 + 128) >> 8, 0, 255);
    const int x0 = clampi((i1 + 256) >> 8, 0, 255), x1 = clampi(i0 >> 8, 0, 255);
    // Differences can approach 2^24 in size, so the squares need 64 bits.
    auto sq = [](long long d) { return d * d; };
    const long long ep = sq(p0 * 256 - i0) + sq(p1 * 256 - i1);
    const long long ex = sq(x1 * 256 + 128 - i0) + sq(x0 * 256 - 128 - i1);
    if (ep < ex) {
        out[0] = c.q(p0);
        out[1] = c.q(p1);
    } else {
        out[0] = c.q(x0);
        out[1] = c.q(x1);
    }
}

// Tries a base plus a small non-negative difference, first in steps of 32 and then of 64. Bit 7 of
// the first value tells the two apart. It returns 0 with out untouched when neither fits, and the
// caller then uses the large-range form.
int try_quantize_hdr_luminance_small_range3(float4 c0, float4 c1, int* out, int level) {
    const qctx c = ctx(level);
    int i0, i1;
    hdr_lums(c0, c1, &i0, &i1);
    if (i1 - i0 > 2048)
        return 0;
    // For luminances 6400 and 6720, a = 200 and b = 210. The first value holds the low seven bits,
    // 72. The second holds the difference 10 with bits 7 to 10 of a moved into its upper half: 10
    // + 16 = 26, provided quantisation changes nothing.
    int a = clampi((i0 + 16) >> 5, 0, 2047), b = clampi((i1 + 16) >> 5, 0, 2047);
    int s0 = c.q(a & 0x7F), d0 = c.u(s0);
    if ((d0 & 0x80) == 0) {
        // The difference is taken from the decoded base, so rounding in the first symbol is made
        // up for in the second.
        a = (a & ~0x7F) | (d0 & 0x7F);
        const int diff = b - a;
        if (diff >= 0 && diff <= 15) {
            const int e = diff | ((a >> 3) & 0xF0), s1 = c.q(e);
            if (((c.u(s1) ^ e) & 0xF0) == 0) {
                out[0] = s0;
                out[1] = s1;
                return 1;
            }
        }
    }
    // The coarser sub-mode has bit 7 set in the first value and a five-bit difference, leaving
    // three bits in the second value for the top of a.
    a = clampi((i0 + 32) >> 6, 0, 1023);
    b = clampi((i1 + 32) >> 6, 0, 1023);
    s0 = c.q((a & 0x7F) | 0x80);
    d0 = c.u(s0);
    if ((d0 & 0x80) == 0)
        return 0;
    a = (a & ~0x7F) | (d0 & 0x7F);
    const int diff = b - a;
    if (diff < 0 || diff > 31)
        return 0;
    const int e = diff | ((a >> 2) & 0xE0), s1 = c.q(e);
    if (((c.u(s1) ^ e) & 0xE0) != 0)
        return 0;
    out[0] = s0;
    out[1] = s1;
    return 1;
}

// Packs a colour and a common offset into four values. The offset in w is first added to rgb, so
// the stored colour is the high endpoint and the offset is what gets subtracted for the low one.
// Modes are tried in order 0 to 4, and the first whose fields fit and whose flag bits survive
// quantisation wins. Otherwise a coarse fallback is written.
void quantize_hdr_rgbo3(float4 color, int* out, int level) {
    color.x = color.x + color.w;
    color.y = color.y + color.w;
    color.z = color.z + color.w;
    for (int i = 0; i < 4; ++i)
        color[i] = clamp_pos(color[i], 65535.0f);
    // The fallback needs the channels in their original order, so they are saved before the
    // largest is swapped into x.
    const float4 saved = color;
    const int maj = color.x > color.y && color.x > color.z ? 0 : color.y > color.z ? 1 : 2;
    if (maj == 1)
        std::swap(color.x, color.y);
    else if (maj == 2)
        std::swap(color.x, color.z);
    const float R = color.x, G = color.x - color.y, B = color.x - color.z, S = color.w;
    // Bits for the major channel, for each of the two differences and for the offset. Each row
    // uses 28 bits (mode 0: 11 + 5 + 5 + 7), and the four-bit code completes the 32 bits of four
    // bytes. kLim bounds the differences and the offset, and kStep is the unit of each mode.
    static const int kBits[5][3] = {{11, 5, 7}, {11, 6, 5}, {10, 5, 8}, {9, 6, 7}, {8, 7, 6}};
    static const float kLim[5][2] = {{1024, 4096}, {2048, 1024}, {2048, 16384}, {8192, 16384}, {32768, 16384}};
    static const float kStep[5] = {32, 32, 64, 128, 256};
    // X0..X6: variable (0 r, 1 g, 2 b, 3 s) and bit.
    static const int kX[5][7][2] = {
        {{0, 9}, {0, 8}, {0, 7}, {0, 10}, {3, 5}, {3, 6}, {0, 6}},
        {{0, 8}, {1, 5}, {0, 7}, {2, 5}, {0, 9}, {0, 10}, {0, 6}},
        {{0, 9}, {0, 8}, {0, 7}, {0, 6}, {3, 5}, {3, 6}, {3, 7}},
        {{0, 8}, {1, 5}, {0, 7}, {2, 5}, {3, 5}, {3, 6}, {0, 6}},
        {{1, 6}, {1, 5}, {2, 6}, {2, 5}, {3, 5}, {0, 7}, {0, 6}}};
    for (int mode = 0; mode < 5; ++mode) {
        if (G > kLim[mode][0] || B > kLim[mode][0] || S > kLim[mode][1])
            continue;
        const float t = kStep[mode], rt = 1.0f / t;
        // Codes 0 to 11 join the major channel with modes 0 to 3, and 12 to 14 belong to mode 4.
        // Code 15 is left for the fallback.
        const int code = mode < 4 ? maj * 4 + mode : maj + 12;
        int v[4] = {0, 0, 0, 0};  // r, g, b, s
        // Reads v when called, so a field must be computed before its bits are asked for. The
        // table refers only to bits above each field's low part, which is why rewriting that part
        // with its decoded value can't upset bits already placed.
        auto X = [&](int k) { return bit(v[kX[mode][k][0]], kX[mode][k][1]); };
        // The cap matters at the top: 65535 / 32 rounds to 2048, one more than eleven bits can
        // hold.
        v[0] = std::min(rnd(R * rt), (1 << kBits[mode][0]) - 1);
        int sr, dr;
        if (!quantize_preserving_top2(level, (v[0] & 0x3F) | ((code & 3) << 6), &sr, &dr))
            continue;
        v[0] = (v[0] & ~0x3F) | (dr & 0x3F);
        const float Rq = float(v[0]) * t;
        // The differences are measured again from the quantised major value, so its rounding error
        // doesn't shift the other two channels.
        const float Gq = clamp_pos(Rq - color.y, 65535.0f), Bq = clamp_pos(Rq - color.z, 65535.0f);
        v[1] = rnd(Gq * rt);
        v[2] = rnd(Bq * rt);
        if (v[1] >= (1 << kBits[mode][1]) || v[2] >= (1 << kBits[mode][1]))
            continue;
        int sg, dg, sb, db;
        if (!quantize_preserving_top4(level, (v[1] & 0x1F) | (X(1) << 5) | (X(0) << 6) | (bit(code, 2) << 7), &sg,
                                      &dg) ||
            !quantize_preserving_top4(level, (v[2] & 0x1F) | (X(3) << 5) | (X(2) << 6) | (bit(code, 3) << 7), &sb,
                                      &db))
            continue;
        v[1] = (v[1] & ~0x1F) | (dg & 0x1F);
        v[2] = (v[2] & ~0x1F) | (db & 0x1F);
        const float Gf = float(v[1]) * t, Bf = float(v[2]) * t;
        // The summed error of the three decoded channels. A third of it goes into the offset, so a
        // colour stored too high is balanced by subtracting more.
        const float E = ((Rq - color.x) + ((Rq - Gf) - color.y)) + ((Rq - Bf) - color.z);
        const float Sq = clamp_pos(S + E * kThird, 1e9f);
        v[3] = rnd(Sq * rt);
        if (v[3] >= (1 << kBits[mode][2]))
            continue;
        int ss, ds;
        if (!quantize_preserving_top4(level, (v[3] & 0x1F) | (X(4) << 5) | (X(5) << 6) | (X(6) << 7), &ss, &ds))
            continue;
        out[0] = sr;
        out[1] = sg;
        out[2] = sb;
        out[3] = ss;
        return;
    }
    // The fallback stores four seven-bit values in steps of 512. The limit 65020 keeps the largest
    // at 127, as 65020 / 512 is just under 127.
    float r = clamp_pos(saved.x, 65020.0f), g = clamp_pos(saved.y, 65020.0f), b = clamp_pos(saved.z, 65020.0f);
    const float k = 1.0f / 512.0f;
    const int rr = rnd(r * k), rg = rnd(g * k), rb = rnd(b * k);
    const float E = ((float(rr * 512) - r) + (float(rg * 512) - g)) + (float(rb * 512) - b);
    const float s = clamp_pos(saved.w + E * kThird, 65020.0f);
    const int si = rnd(s * k);
    // Four flag bits are set here, which makes code 15. They leave red only six bits, so its bit 6
    // moves to the top of the offset byte: rr = 100 is stored as 36 | 192 = 228, with 128 added to
    // the last value.
    const int vals[4] = {(rr & 0x3F) | 0xC0, (rg & 0x7F) | 0x80, (rb & 0x7F) | 0x80, (si & 0x7F) | ((rr & 0x40) << 1)};
    for (int i = 0; i < 4; ++i) {
        int d;
        quantize_preserving_top4(level, vals[i], &out[i], &d);
    }
}

// Packs two HDR colours as a major value, two differences, a drop and two corrections. Modes run
// from 7, with the finest step, down to 0, and the first that holds all fields and keeps its flag
// bits wins. If none does, the endpoints are written directly at lower precision. Only x, y and z
// are used, so the callers handle alpha themselves.
void quantize_hdr_rgb3(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    for (int i = 0; i < 3; ++i) {
        c0[i] = clamp_pos(c0[i], 65535.0f);
        c1[i] = clamp_pos(c1[i], 65535.0f);
    }
    const float4 s0 = c0, s1 = c1;
    // The major channel is taken from the high endpoint, and both endpoints are swapped alike so
    // that it sits in x.
    const int maj = c1.x > c1.y && c1.x > c1.z ? 0 : c1.y > c1.z ? 1 : 2;
    if (maj == 1) {
        std::swap(c0.x, c0.y);
        std::swap(c1.x, c1.y);
    } else if (maj == 2) {
        std::swap(c0.x, c0.z);
        std::swap(c1.x, c1.z);
    }
    // Take c1 = (40000, 30000, 20000) and c0 = (35000, 26000, 15000). Then A = 40000, B0 = 10000,
    // B1 = 20000 and C = 5000. The low endpoint is predicted as (35000, 25000, 15000), so D0 =
    // -1000 and D1 = 0. The first mode from the top whose limits hold these is 1.
    const float A = clamp_pos(c1.x, 65535.0f), B0 = A - c1.y, B1 = A - c1.z, C = A - c0.x;
    const float D0 = ((A - B0) - C) - c0.y, D1 = ((A - B1) - C) - c0.z;
    // Bits for A, each B, C and each D. Each row uses 43 bits (mode 0: 9 + 14 + 6 + 14), and three
    // mode bits with two for the major channel make up the 48 bits of six bytes.
    static const int kBits[8][4] = {{9, 7, 6, 7},  {9, 8, 6, 6},  {10, 6, 7, 7}, {10, 7, 7, 6},
                                    {11, 8, 6, 5}, {11, 6, 8, 6}, {12, 7, 7, 5}, {12, 6, 7, 6}};
    static const float kLim[8][3] = {{16384, 8192, 8192}, {32768, 8192, 4096}, {4096, 8192, 4096},
                                     {8192, 8192, 2048},  {8192, 2048, 512},   {2048, 8192, 1024},
                                     {2048, 2048, 256},   {1024, 2048, 512}};
    static const float kStep[8] = {128, 128, 64, 64, 32, 32, 16, 16};
    // Y0..Y5: variable (0 a, 1 b0, 2 b1, 3 c, 4 d0, 5 d1) and bit.
    static const int kY[8][6][2] = {
        {{1, 6}, {2, 6}, {4, 6}, {5, 6}, {4, 5}, {5, 5}}, {{1, 6}, {2, 6}, {1, 7}, {2, 7}, {4, 5}, {5, 5}},
        {{0, 9}, {3, 6}, {4, 6}, {5, 6}, {4, 5}, {5, 5}}, {{1, 6}, {2, 6}, {0, 9}, {3, 6}, {4, 5}, {5, 5}},
        {{1, 6}, {2, 6}, {1, 7}, {2, 7}, {0, 9}, {0, 10}}, {{0, 9}, {0, 10}, {3, 7}, {3, 6}, {4, 5}, {5, 5}},
        {{1, 6}, {2, 6}, {0, 11}, {3, 6}, {0, 9}, {0, 10}}, {{0, 9}, {0, 10}, {0, 11}, {3, 6}, {4, 5}, {5, 5}}};
    for (int mode = 7; mode >= 0; --mode) {
        if (B0 > kLim[mode][0] || B1 > kLim[mode][0] || C > kLim[mode][1] || std::fabs(D0) > kLim[mode][2] ||
            std::fabs(D1) > kLim[mode][2])
            continue;
        const float t = kStep[mode], rt = 1.0f / t;
        int v[6] = {0, 0, 0, 0, 0, 0};
        auto Y = [&](int k) { return bit(v[kY[mode][k][0]], kY[mode][k][1]); };
        // The major component never exceeds its field: a value near 65535 would otherwise wrap to 0.
        v[0] = std::min(rnd(A * rt), (1 << kBits[mode][0]) - 1);
        // This byte carries no flags, so the plain nearest symbol will do. Bit 8 of the value goes
        // into the next byte.
        const int sa = q.q(v[0] & 0xFF);
        v[0] = (v[0] & ~0xFF) | q.u(sa);
        const float Aq = float(v[0]) * t;
        const float Cq = clamp_pos(Aq - c0.x, 65535.0f);
        v[3] = rnd(Cq * rt);
        if (v[3] >= (1 << kBits[mode][2]))
            continue;
        int sc, dc;
        // From here on each byte mixes low data bits with flags. A changed flag would select
        // another mode, so the whole mode is given up instead.
        if (!quantize_preserving_top2(level, (v[3] & 0x3F) | (bit(mode, 0) << 7) | (bit(v[0], 8) << 6), &sc, &dc))
            continue;
        v[3] = (v[3] & ~0x3F) | (dc & 0x3F);
        const float Cf = float(v[3]) * t;
        const float B0q = clamp_pos(Aq - c1.y, 65535.0f), B1q = clamp_pos(Aq - c1.z, 65535.0f);
        v[1] = rnd(B0q * rt);
        v[2] = rnd(B1q * rt);
        if (v[1] >= (1 << kBits[mode][1]) || v[2] >= (1 << kBits[mode][1]))
            continue;
        int sb0, db0, sb1, db1;
        const int e0 = (v[1] & 0x3F) | (Y(0) << 6) | (bit(mode, 1) << 7);
        const int e1 = (v[2] & 0x3F) | (Y(1) << 6) | (bit(mode, 2) << 7);
        if (!quantize_preserving_top2(level, e0, &sb0, &db0) || !quantize_preserving_top2(level, e1, &sb1, &db1))
            continue;
        v[1] = (v[1] & ~0x3F) | (db0 & 0x3F);
        v[2] = (v[2] & ~0x3F) | (db1 & 0x3F);
        const float B0f = float(v[1]) * t, B1f = float(v[2]) * t;
        auto cl = [](float x) { return x > 65535.0f ? 65535.0f : x < -65535.0f ? -65535.0f : x == x ? x : 0.0f; };
        // Computed last from the decoded A, B and C, so the corrections absorb the rounding of
        // everything before them.
        const float D0q = cl(((Aq - B0f) - Cf) - c0.y), D1q = cl(((Aq - B1f) - Cf) - c0.z);
        v[4] = rnd(D0q * rt);
        v[5] = rnd(D1q * rt);
        // The corrections are signed, so one bit of the field is the sign and the magnitude must
        // stay below half the field's range.
        const int dl = 1 << (kBits[mode][3] - 1);
        if (std::abs(v[4]) >= dl || std::abs(v[5]) >= dl)
            continue;
        int sd0, dd0, sd1, dd1;
        if (!quantize_preserving_top4(level, (v[4] & 0x1F) | (Y(4) << 5) | (Y(2) << 6) | (bit(maj, 0) << 7), &sd0,
                                      &dd0) ||
            !quantize_preserving_top4(level, (v[5] & 0x1F) | (Y(5) << 5) | (Y(3) << 6) | (bit(maj, 1) << 7), &sd1,
                                      &dd1))
            continue;
        out[0] = sa;
        out[1] = sc;
        out[2] = sb0;
        out[3] = sb1;
        out[4] = sd0;
        out[5] = sd1;
        return;
    }
    // The fallback interleaves the endpoints in their original channel order: red and green in
    // steps of 256, blue in steps of 512. Adding 128 sets the top bit of both blue values, which
    // reads as major channel 3 and so marks this form.
    const float vals[6] = {s0.x, s1.x, s0.y, s1.y, s0.z, s1.z};
    for (int i = 0; i < 4; ++i)
        out[i] = q.q(rnd(clamp_pos(vals[i], 65020.0f) / 256.0f));
    for (int i = 4; i < 6; ++i) {
        int d;
        quantize_preserving_top2(level, rnd(clamp_pos(vals[i], 65020.0f) / 512.0f) + 128, &out[i], &d);
    }
}

// Packs two HDR alphas as a base and a signed difference, trying steps of 64, 128 and 256 in turn.
// If none fits, both are stored directly in steps of 512.
void quantize_hdr_alpha3(float alpha0, float alpha1, int* out, int level) {
    const qctx q = ctx(level);
    const int i0 = rnd(clamp_pos(alpha0, 65280.0f)), i1 = rnd(clamp_pos(alpha1, 65280.0f));
    // The protected bits of the second value: a mode bit, the high bits of the base and the sign
    // of the difference.
    static const int kMask[3] = {0xE0, 0xF0, 0xF8};
    for (int m = 2; m >= 0; --m) {
        // For alphas 10000 and 10300 with m = 2, a = 156 and b = 161. The first value is 28, the
        // second 128 + 16 + 5 = 149, if quantisation leaves them alone.
        int a = (i0 + (128 >> m)) >> (8 - m);
        const int b = (i1 + (128 >> m)) >> (8 - m);
        const int e0 = (a & 0x7F) | ((m & 1) << 7);
        const int s0 = q.q(e0), d0 = q.u(s0);
        if (((e0 ^ d0) & 0x80) != 0)
            continue;
        a = (a & ~0x7F) | (d0 & 0x7F);
        const int diff = b - a, limit = 32 >> m;
        if (diff < -limit || diff >= limit)
            continue;
        const int e1 = ((m << 6) & 0x80) | ((a >> 7) << (6 - m)) | (diff & (2 * limit - 1));
        const int s1 = q.q(e1);
        if (((e1 ^ q.u(s1)) & kMask[m]) != 0)
            continue;
        out[0] = s0;
        out[1] = s1;
        return;
    }
    // Setting the top bit in both values marks the direct form. The cap is needed because 65280
    // rounds up to 128, which seven bits can't hold.
    const int a = std::min((i0 + 256) >> 9, 127), b = std::min((i1 + 256) >> 9, 127);
    out[0] = q.q(a | 0x80);
    out[1] = q.q(b | 0x80);
}

void quantize_hdr_rgb_ldr_alpha3(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    c0.w = c0.w * k257;
    c1.w = c1.w * k257;
    // quantize_hdr_rgb3 ignores w, so alpha can be rescaled beforehand and written separately to
    // the last two slots.
    quantize_hdr_rgb3(c0, c1, out, level);
    out[6] = q.q(rnd(clamp_0_255(c0.w)));
    out[7] = q.q(rnd(clamp_0_255(c1.w)));
}

void quantize_hdr_rgb_alpha3(float4 c0, float4 c1, int* out, int level) {
    quantize_hdr_rgb3(c0, c1, out, level);
    quantize_hdr_alpha3(c0.w, c1.w, out + 6, level);
}

// ---- LDR ----

namespace {
float4 scale3(float4 c) { return float4(c.x * k257, c.y * k257, c.z * k257, c.w); }
float4 scale4(float4 c) { return float4(c.x * k257, c.y * k257, c.z * k257, c.w * k257); }
float lum(float4 c) { return clamp_0_255(((c.x + c.y) + c.z) * kThird); }
// Rounds halves up and keeps the index within the 256 table entries.
int qr(const qctx& q, float x) { return q.q(checked_index(std::floor(x + 0.5f), 0, 255)); }
} // namespace

void quantize_luminance(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    float l0 = lum(scale3(c0)), l1 = lum(scale3(c1));
    // Endpoints in the wrong order are both replaced by their mean, so the pair never goes out
    // reversed before quantisation.
    if (l0 > l1)
        l0 = l1 = (l0 + l1) * 0.5f;
    out[0] = qr(q, l0);
    out[1] = qr(q, l1);
}

void quantize_luminance_alpha(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    c0 = scale4(c0);
    c1 = scale4(c1);
    float l0 = lum(c0), l1 = lum(c1), a0 = clamp_0_255(c0.w), a1 = clamp_0_255(c1.w);
    // Moves two endpoints less than 3 apart half a step outwards each, so rounding doesn't narrow
    // the interval: 100 and 101 become 99.5 and 101.5, which round to 100 and 102. Equal values
    // separate as well. This applies only above level 18, where the steps are fine.
    auto push = [](float& x0, float& x1) {
        if (std::fabs(x0 - x1) < 3.0f) {
            if (x1 > x0) {
                x0 = x0 - 0.5f;
                x1 = x1 + 0.5f;
            } else {
                x0 = x0 + 0.5f;
                x1 = x1 - 0.5f;
            }
            x0 = clamp_0_255(x0);
            x1 = clamp_0_255(x1);
        }
    };
    if (level > 18) {
        push(l0, l1);
        push(a0, a1);
    }
    out[0] = qr(q, l0);
    out[1] = qr(q, l1);
    out[2] = qr(q, a0);
    out[3] = qr(q, a1);
}

// Stores luminance and alpha each as a base and an offset. The constant is 1 / (3 * 257),
// averaging and rescaling in one step. out is written only when both pairs fit.
int try_quantize_luminance_alpha_delta(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    const float l0 = clamp_0_255(((c0.x + c0.y) + c0.z) * 0.0012970169f);
    const float l1 = clamp_0_255(((c1.x + c1.y) + c1.z) * 0.0012970169f);
    const float a0 = clamp_0_255(c0.w * k257), a1 = clamp_0_255(c1.w * k257);
    int v[4], d;
    if (!offset_pair(q, l0, l1, &v[0], &v[1], &d) || !offset_pair(q, a0, a1, &v[2], &v[3], &d))
        return 0;
    for (int i = 0; i < 4; ++i)
        out[i] = v[i];
    return 1;
}

// Stores rgb directly. The decoder takes a first colour with the larger sum as a sign of blue
// contraction, so the decoded sums have to be in order.
void quantize_rgb(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    c0 = scale3(c0);
    c1 = scale3(c1);
    const float r0 = clamp_0_255(c0.x), g0 = clamp_0_255(c0.y), b0 = clamp_0_255(c0.z);
    const float r1 = clamp_0_255(c1.x), g1 = clamp_0_255(c1.y), b1 = clamp_0_255(c1.z);
    float k0 = 0.5f, k1 = 0.5f;
    auto qf = [&](float v, float k) {
        return quantize_color_clamped(level, checked_index(std::floor(v + k), -1024, 1024));
    };
    int R0, G0, B0, R1, G1, B1;
    for (;;) {
        R0 = qf(r0, k0);
        G0 = qf(g0, k0);
        B0 = qf(b0, k0);
        R1 = qf(r1, k1);
        G1 = qf(g1, k1);
        B1 = qf(b1, k1);
        // Each further round lowers the rounding of the first colour and raises that of the second
        // by 0.2. This pushes the two apart until their decoded sums no longer signal contraction.
        k0 = k0 - 0.2f;
        k1 = k1 + 0.2f;
        if ((q.u(R0) + q.u(G0)) + q.u(B0) <= (q.u(R1) + q.u(G1)) + q.u(B1))
            break;
    }
    out[0] = R0;
    out[1] = R1;
    out[2] = G0;
    out[3] = G1;
    out[4] = B0;
    out[5] = B1;
}

void quantize_rgba(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    out[6] = qr(q, clamp_0_255(c0.w * k257));
    out[7] = qr(q, clamp_0_255(c1.w * k257));
    quantize_rgb(c0, c1, out, level);
}

// Stores 2r - b, 2g - b and b, from which the decoder recovers r as the average of the stored red
// and blue. This gives red and green finer steps near grey. It returns 0 before touching out if a
// value leaves 0 to 255 or the order can't signal contraction.
int try_quantize_rgb_blue_contract(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    c0 = scale3(c0);
    c1 = scale3(c1);
    const float v[6] = {(c0.x - c0.z) + c0.x, (c0.y - c0.z) + c0.y, c0.z,
                        (c1.x - c1.z) + c1.x, (c1.y - c1.z) + c1.y, c1.z};
    for (float x : v)
        if (!(x >= 0.0f && x <= 255.0f))  // NaN refused too
            return 0;
    int s[6];
    for (int i = 0; i < 6; ++i)
        s[i] = qr(q, v[i]);
    // The second colour goes first, and its sum must be strictly larger, because equal sums would
    // be read as plain rgb.
    if (!((q.u(s[3]) + q.u(s[4])) + q.u(s[5]) > (q.u(s[0]) + q.u(s[1])) + q.u(s[2])))
        return 0;
    out[0] = s[3];
    out[1] = s[0];
    out[2] = s[4];
    out[3] = s[1];
    out[4] = s[5];
    out[5] = s[2];
    return 1;
}

int try_quantize_rgba_blue_contract(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    // Alpha is swapped like the colours, since the decoder exchanges whole endpoints when it
    // undoes the contraction. These two slots are written even if the rgb part then fails;
    // quantize_rgba overwrites them.
    out[7] = qr(q, clamp_0_255(c0.w * k257));
    out[6] = qr(q, clamp_0_255(c1.w * k257));
    return try_quantize_rgb_blue_contract(c0, c1, out, level);
}

// Stores the first colour as base and the second as offsets. out changes only after all three
// channels fit and the sum of offsets is not negative.
int try_quantize_rgb_delta(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    c0 = scale3(c0);
    c1 = scale3(c1);
    int v[6], d[3];
    for (int i = 0; i < 3; ++i)
        if (!offset_pair(q, clamp_0_255(c0[i]), clamp_0_255(c1[i]), &v[2 * i], &v[2 * i + 1], &d[i]))
            return 0;
    // The decoder sums the offsets as it reads them, halved: that sum decides contraction.
    if (((d[0] >> 1) + (d[1] >> 1)) + (d[2] >> 1) < 0)
        return 0;
    for (int i = 0; i < 6; ++i)
        out[i] = v[i];
    return 1;
}

// The contracted form with offsets: the second colour is the base and the offsets lead back to the
// first, so their sum must come out negative.
int try_quantize_rgb_delta_blue_contract(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    c0 = scale3(c0);
    c1 = scale3(c1);
    const float e0[3] = {(c0.x - c0.z) + c0.x, (c0.y - c0.z) + c0.y, c0.z};
    const float e1[3] = {(c1.x - c1.z) + c1.x, (c1.y - c1.z) + c1.y, c1.z};
    for (int i = 0; i < 3; ++i)
        if (!(e0[i] >= 0.0f && e0[i] <= 255.0f && e1[i] >= 0.0f && e1[i] <= 255.0f))
            return 0;
    int v[6], d[3];
    for (int i = 0; i < 3; ++i)
        if (!offset_pair(q, e1[i], e0[i], &v[2 * i], &v[2 * i + 1], &d[i]))
            return 0;
    // Halving rounds each offset down, so offsets of -1, 1 and 0 sum to -1 and count as
    // contracted, although the plain sum is 0.
    if (((d[0] >> 1) + (d[1] >> 1)) + (d[2] >> 1) >= 0)
        return 0;
    for (int i = 0; i < 6; ++i)
        out[i] = v[i];
    return 1;
}

int try_quantize_alpha_delta(float4 c0, float4 c1, int* out, int level) {
    const qctx q = ctx(level);
    int sb, so, d;
    if (!offset_pair(q, clamp_0_255(c0.w * k257), clamp_0_255(c1.w * k257), &sb, &so, &d))
        return 0;
    // Alpha is written before the rgb half is tried. If that half fails, the two slots hold
    // leftovers, and the caller must go on to another form that rewrites them.
    out[6] = sb;
    out[7] = so;
    return 1;
}

int try_quantize_rgba_delta(float4 c0, float4 c1, int* out, int level) {
    if (!try_quantize_alpha_delta(c0, c1, out, level))
        return 0;
    return try_quantize_rgb_delta(c0, c1, out, level);
}

int try_quantize_rgba_delta_blue_contract(float4 c0, float4 c1, int* out, int level) {
    // The arguments are exchanged so that alpha uses the second endpoint as its base, as the rgb
    // half does.
    if (!try_quantize_alpha_delta(c1, c0, out, level))
        return 0;
    return try_quantize_rgb_delta_blue_contract(c0, c1, out, level);
}

// Stores one colour and the factor that scales it down to the other endpoint. The factor is
// corrected for rounding of the colour: with sums of 300 before and 306 after and a factor of 0.5,
// it becomes 0.4902 and is stored as 125. The tiny addends avoid 0 / 0 for black.
void quantize_rgbs_new(float4 rgbs, int* out, int level) {
    const qctx q = ctx(level);
    const float r = rgbs.x * k257, g = rgbs.y * k257, b = rgbs.z * k257;
    const int R = qr(q, clamp_0_255(r)), G = qr(q, clamp_0_255(g)), B = qr(q, clamp_0_255(b));
    const float oldsum = (r + g) + b;
    const float newsum = float((q.u(R) + q.u(G)) + q.u(B));
    const float scale = clamp_0_1(((1e-10f + oldsum) * rgbs.w) / (1e-10f + newsum));
    // The factor is in units of 1/256, so 1.0 would be 256 and is held at 255.
    const int S = checked_index(std::floor(scale * 256.0f + 0.5f), 0, 255);
    out[0] = R;
    out[1] = G;
    out[2] = B;
    out[3] = q.q(S);
}

void quantize_rgbs_alpha_new(float4 c0, float4 c1, float4 rgbs, int* out, int level) {
    const qctx q = ctx(level);
    out[4] = qr(q, clamp_0_255(c0.w * k257));
    out[5] = qr(q, clamp_0_255(c1.w * k257));
    quantize_rgbs_new(rgbs, out, level);
}

void quantize0(float4, float4, int* out, int) {
    for (int i = 0; i < 8; ++i)
        out[i] = 0;
}

// Writes the symbols for the requested format and returns the format actually used, which may be a
// sibling: 2 or 3 for HDR luminance, 5 for 4, 9 for 8 and 13 for 12. The caller must store the
// returned number, or the decoder will misread the symbols. out needs room for eight values.
int pack_color_endpoints(astc_decode_mode, float4 color0, float4 color1, float4 rgbs, float4 rgbo, float2,
                         int format, int* out, int level, const sink* s) {
    // Negative components and NaN become 0 before any packer sees the two colours. rgbs and rgbo
    // are passed on as they are.
    for (int i = 0; i < 4; ++i) {
        if (!(color0[i] > 0.0f))
            color0[i] = 0.0f;
        if (!(color1[i] > 0.0f))
            color1[i] = 0.0f;
    }
    const bool offsets = level <= 18;
    switch (format) {
    case 0: quantize_luminance(color0, color1, out, level); return 0;
    case 2:
    case 3:
        if (try_quantize_hdr_luminance_small_range3(color0, color1, out, level))
            return 3;
        quantize_hdr_luminance_large_range3(color0, color1, out, level);
        return 2;
    case 4:
        if (offsets && try_quantize_luminance_alpha_delta(color0, color1, out, level))
            return 5;
        quantize_luminance_alpha(color0, color1, out, level);
        return 4;
    case 6: quantize_rgbs_new(rgbs, out, level); return 6;
    case 7: quantize_hdr_rgbo3(rgbo, out, level); return 7;
    case 8:
        // Offset forms come first, contracted before plain, then the direct contracted form.
        // quantize_rgb comes last because it has no failure result and so always leaves a complete
        // set of symbols.
        if (offsets && (try_quantize_rgb_delta_blue_contract(color0, color1, out, level) ||
                        try_quantize_rgb_delta(color0, color1, out, level)))
            return 9;
        if (!try_quantize_rgb_blue_contract(color0, color1, out, level))
            quantize_rgb(color0, color1, out, level);
        return 8;
    case 10: quantize_rgbs_alpha_new(color0, color1, rgbs, out, level); return 10;
    case 11: quantize_hdr_rgb3(color0, color1, out, level); return 11;
    case 12:
        // Failed attempts may leave alpha symbols behind. Each later attempt writes slots 6 and 7
        // again, and quantize_rgba fills all eight.
        if (offsets && (try_quantize_rgba_delta_blue_contract(color0, color1, out, level) ||
                        try_quantize_rgba_delta(color0, color1, out, level)))
            return 13;
        if (!try_quantize_rgba_blue_contract(color0, color1, out, level))
            quantize_rgba(color0, color1, out, level);
        return 12;
    case 14: quantize_hdr_rgb_ldr_alpha3(color0, color1, out, level); return 14;
    case 15: quantize_hdr_rgb_alpha3(color0, color1, out, level); return 15;
    // Formats 5, 9 and 13 are results only; asking for one of them ends up here. The error is
    // reported, and out still gets defined values.
    default:
        internal_error(s);
        quantize0(color0, color1, out, level);
        return 0;
    }
}

} // namespace astc
