// The decoder against a small reference decoder written here from the format's rules alone (block
// modes, integer sequence coding, unquantisation, partition patterns, weight infill, the endpoint
// modes and the three profiles), sharing no table or routine with the codec. Over hand-built
// blocks of every endpoint mode whose texels are worked out by hand, random blocks and random
// symbol sets at every Vulkan block size (UNORM and sRGB, through the whole-image decode) and at
// 3D sizes, the HDR profile through the block decoder, every decoded image also through the
// codec's KTX and DDS writers and a reader of those layouts written here; and the blocks the
// codec's compressor makes, whose reference decode has exactly the error the compressor reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "astc_compress_support.h"

using namespace astc;

namespace ref {

// ---- Bits, levels and the integer sequence ----

// Block bit `pos` upwards, `n` bits; bits past the block read as 0.
uint32_t bits(const uint8_t* b, int pos, int n) {
    // The first bit read becomes the lowest bit of the result, and bit 0 of the block is the low
    // bit of byte 0. So bits(b, 11, 2) takes bits 3 and 4 of byte 1, with bit 3 as the ones digit.
    // The bound of 128 guards only the upper end; pos must not be negative.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        if (pos + i < 128)
            v |= uint32_t((b[(pos + i) >> 3] >> ((pos + i) & 7)) & 1) << i;
    return v;
}
// The weight stream: its bit k is block bit 127 - k.
uint32_t weight_bits(const uint8_t* b, int pos, int n) {
    // Each later stream bit lies one block bit lower, so the bits are fetched singly and put back
    // in rising order: for pos 0 and n 2, block bit 127 is the ones digit and bit 126 the twos
    // digit. A plain call of bits() over the same range would return them reversed.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= bits(b, 127 - (pos + i), 1) << i;
    return v;
}

// Number of symbols at each level. Every "level" here is an index into this table: weights use 0
// to 11 (2 to 32 values), endpoint values 4 to 20 (6 to 256). The rising order is what lets a
// search from 20 downwards find the finest level that fits.
const int kValues[21] = {2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 160, 192, 256};
struct split {
    // A level's symbol count is 2^bits, times 3 if trit is 1 or times 5 if quint is 1. The two
    // flags are never both set, since no table entry is divisible by 15.
    int bits, trit, quint;
};
// Factors the symbol count: 48 is divisible by 3, so trit is 1, and the 16 left over halves four
// times, giving bits 4.
split split_of(int level) {
    int n = kValues[level];
    split s{0, n % 3 == 0, n % 5 == 0};
    n /= s.trit ? 3 : s.quint ? 5 : 1;
    // What is left here is a power of two, so the number of halvings is its logarithm.
    while (n > 1) {
        n >>= 1;
        ++s.bits;
    }
    return s;
}
// Bits taken by n packed symbols: five trits share 8 bits and three quints share 7, with a partial
// last group rounded up. Seven symbols of 12 values (a trit and 2 bits each) take 14 + (56 + 4) /
// 5 = 26 bits.
int ise_size(int n, int level) {
    const split s = split_of(level);
    return n * s.bits + (s.trit ? (8 * n + 4) / 5 : s.quint ? (7 * n + 2) / 3 : 0);
}

int bit(int v, int i) { return (v >> i) & 1; }

// Unpacks an 8-bit code into five digits of 0 to 2. There are 256 codes for 243 combinations, so
// some digits have more than one code and every code yields valid digits. As an example, 0xFF
// gives C = 31 and the digits 2, 1, 2, 2, 2, from t[0] to t[4].
void trits_of(int T, int t[5]) {
    int C;
    // Three set bits here mean that the two top digits are both 2, and the bits that would have
    // held them go into C for the lower three digits.
    if (((T >> 2) & 7) == 7) {
        C = ((T >> 5) & 7) << 2 | (T & 3);
        t[4] = t[3] = 2;
    } else {
        C = T & 0x1F;
        // A digit cannot be 3, so this pattern is free to signal t[4] = 2, leaving bit 7 for t[3],
        // which is then 0 or 1.
        if (((T >> 5) & 3) == 3) {
            t[4] = 2;
            t[3] = bit(T, 7);
        } else {
            t[4] = bit(T, 7);
            t[3] = (T >> 5) & 3;
        }
    }
    if ((C & 3) == 3) {
        t[2] = 2;
        t[1] = bit(C, 4);
        // The mask drops the low bit when the high one is set, so a pattern of 3 reads as 2 and
        // the digit stays in range.
        t[0] = bit(C, 3) << 1 | (bit(C, 2) & ~bit(C, 3) & 1);
    } else if (((C >> 2) & 3) == 3) {
        t[2] = t[1] = 2;
        // Cannot be 3, because the test before this one has already taken every C whose two low
        // bits are set.
        t[0] = C & 3;
    } else {
        t[2] = bit(C, 4);
        t[1] = (C >> 2) & 3;
        t[0] = bit(C, 1) << 1 | (bit(C, 0) & ~bit(C, 1) & 1);
    }
}

// Unpacks a 7-bit code into three digits of 0 to 4; 128 codes cover 125 combinations. Code 7, for
// instance, meets the first test with n0 = 0 and gives 4, 4, 4.
void quints_of(int Q, int q[3]) {
    if (((Q >> 1) & 3) == 3 && ((Q >> 5) & 3) == 0) {
        // With bit 0 of Q set the top digit is exactly 4, and n0 then blanks bits 3 and 4, which
        // would otherwise push it past 4.
        const int n0 = ~Q & 1;
        q[2] = bit(Q, 0) << 2 | (bit(Q, 4) & n0) << 1 | (bit(Q, 3) & n0);
        q[1] = q[0] = 4;
        return;
    }
    int C;
    if (((Q >> 1) & 3) == 3) {
        q[2] = 4;
        // Bits 5 and 6 are not both 0 here, or the first test would have taken the code. Their
        // inverse is therefore at most 2, which keeps the low three bits of C at 5 or less, as the
        // split below needs.
        C = ((Q >> 3) & 3) << 3 | (~(Q >> 5) & 3) << 1 | (Q & 1);
    } else {
        q[2] = (Q >> 5) & 3;
        C = Q & 0x1F;
    }
    // Five is the only value above 4 that the low three bits of C can have on either path, so it
    // serves as the mark for q[1] = 4, and the other branch always leaves q[0] within 0 to 4.
    if ((C & 7) == 5) {
        q[1] = 4;
        q[0] = (C >> 3) & 3;
    } else {
        q[1] = (C >> 3) & 3;
        q[0] = C & 7;
    }
}

// `count` symbols of a level from stream bit `pos` on.
template <class Get>
std::vector<int> ise(int level, int count, int pos, Get get) {
    // The low bits of each symbol are followed by a slice of the group's shared trit or quint
    // code, so a group has to be read to its end before its digits can be unpacked. The reader is
    // passed in because endpoint values run up from a start bit while weights run down from the
    // top of the block.
    const split s = split_of(level);
    // The spare five entries take the unused tail of a partial last group, which the loop writes
    // in full; the resize at the end cuts it off.
    std::vector<int> out(size_t(count) + 5);
    const int group = s.trit ? 5 : s.quint ? 3 : 1;
    // Slice widths in bits of the shared code after each symbol; they add up to 8 for trits and 7
    // for quints.
    static const int tw[5] = {2, 2, 1, 2, 1}, qw[3] = {3, 2, 2};
    for (int g = 0; g * group < count; ++g) {
        int low[5] = {}, code = 0, shift = 0;
        // In a partial last group the reading stops at `count` and the missing code bits stay 0,
        // so the bits consumed are exactly those ise_size() counts: three trit symbols use 2 + 2 +
        // 1 = 5 code bits, and (8 * 3 + 4) / 5 is 5 too.
        for (int k = 0; k < group && g * group + k < count; ++k) {
            low[k] = int(get(pos, s.bits));
            pos += s.bits;
            const int w = s.trit ? tw[k] : s.quint ? qw[k] : 0;
            code |= int(get(pos, w)) << shift;
            pos += w;
            shift += w;
        }
        int high[5] = {};
        if (s.trit)
            trits_of(code, high);
        else if (s.quint)
            quints_of(code, high);
        // The digit goes above the plain bits, so a symbol is digit * 2^bits + low. At levels of
        // bits alone, the digit is 0.
        for (int k = 0; k < group; ++k)
            out[size_t(g * group + k)] = high[k] << s.bits | low[k];
    }
    out.resize(size_t(count));
    return out;
}

// Bit replication of an n-bit value to `width` bits.
int replicate(int v, int n, int width) {
    // Copies of v are laid side by side from the top, and the last one is cut off at bit 0. For v
    // = 5 in 3 bits and width 8 the shifts are 5, 2 and -1: 160 + 20 + 2 = 182. n must be at least
    // 1, since it is also the loop's step.
    int r = 0;
    for (int sh = width - n; sh > -n; sh -= n)
        r |= sh >= 0 ? v << sh : v >> -sh;
    return r & ((1 << width) - 1);
}

// Maps an endpoint symbol to 0 to 255. The results do not rise with the symbol: at the 6-value
// level, symbols 0 to 5 give 0, 255, 51, 204, 102 and 153. The switches have no case for a bare
// trit or quint, which is enough because decode() rejects levels below 4.
int color_value(int level, int sym) {
    const split s = split_of(level);
    if (!s.trit && !s.quint)
        return replicate(sym, s.bits, 8);
    const int D = sym >> s.bits, m = sym & ((1 << s.bits) - 1);
    // The symbol's lowest bit is spread over all nine bits of A. XORing with it mirrors the value,
    // so symbols that differ only in that bit lie symmetrically about the middle of the range.
    const int A = bit(m, 0) ? 0x1FF : 0, b = bit(m, 1), c = bit(m, 2), d = bit(m, 3), e = bit(m, 4), f = bit(m, 5);
    int B = 0, C = 0;
    if (s.trit) {
        switch (s.bits) {
        case 1: C = 204; break;
        case 2: B = b << 8 | b << 4 | b << 2 | b << 1, C = 93; break;
        case 3: B = c << 8 | b << 7 | c << 3 | b << 2 | c << 1 | b, C = 44; break;
        case 4: B = d << 8 | c << 7 | b << 6 | d << 2 | c << 1 | b, C = 22; break;
        case 5: B = e << 8 | d << 7 | c << 6 | b << 5 | e << 1 | d, C = 11; break;
        case 6: B = f << 8 | e << 7 | d << 6 | c << 5 | b << 4 | f, C = 5; break;
        }
    } else {
        switch (s.bits) {
        case 1: C = 113; break;
        case 2: B = b << 8 | b << 3 | b << 2, C = 54; break;
        case 3: B = c << 8 | b << 7 | c << 2 | b << 1 | c, C = 26; break;
        case 4: B = d << 8 | c << 7 | b << 6 | d << 1 | c, C = 13; break;
        case 5: B = e << 8 | d << 7 | c << 6 | b << 5 | e, C = 6; break;
        }
    }
    // For symbol 3 of 6 values, D = 1, C = 204 and A = 0x1FF: T = 204 ^ 511 = 307, T >> 2 = 76,
    // and the 0x80 from A makes it 204. Its mirror, symbol 2, gives 204 >> 2 = 51.
    const int T = (D * C + B) ^ A;
    return (A & 0x80) | (T >> 2);
}

// Maps a weight symbol to 0 to 64, working in 6 bits and widening at the end. Bare trits and
// quints do occur for weights, unlike for endpoint values, and use small tables.
int weight_value(int level, int sym) {
    const split s = split_of(level);
    int v;
    if (!s.trit && !s.quint) {
        v = replicate(sym, s.bits, 6);
    } else if (s.bits == 0) {
        static const int t[3] = {0, 32, 63}, q[5] = {0, 16, 32, 47, 63};
        v = s.trit ? t[sym] : q[sym];
    } else {
        const int D = sym >> s.bits, m = sym & ((1 << s.bits) - 1);
        // The same mirroring as for endpoint values, in 7 bits. With 6 values, symbol 2 gives 50
        // >> 2 = 12, and symbol 3 gives (50 ^ 127) >> 2 = 19, plus 32 is 51, then 52 after the
        // last step; 12 and 52 add up to 64.
        const int A = bit(m, 0) ? 0x7F : 0, b = bit(m, 1), c = bit(m, 2);
        int B = 0, C = 0;
        if (s.trit && s.bits == 1)
            C = 50;
        else if (s.trit && s.bits == 2)
            B = b << 6 | b << 2 | b, C = 23;
        else if (s.trit)
            B = c << 6 | b << 5 | c << 1 | b, C = 11;
        else if (s.bits == 1)
            C = 28;
        else
            B = b << 6 | b << 1, C = 13;
        v = (A & 0x20) | (((D * C + B) ^ A) >> 2);
    }
    // Stretches 0 to 63 into 0 to 64, so that the largest weight selects the second endpoint
    // completely. Two-bit symbols become 0, 21, 42 and 63 and then 0, 21, 43 and 64.
    return v > 32 ? v + 1 : v;
}

// ---- Block modes, partitions and the weight infill ----

struct block_mode {
    bool ok;
    // Weight grid size in three axes, dual as 0 or 1 so that it can be used in sums, and the
    // weight level as an index into kValues. When ok is false the other fields mean nothing.
    int gw, gh, gd, dual, level;
};

// Splits the 11 mode bits into grid, planes and weight level. It checks only limits that do not
// depend on the block size; whether the grid fits the block is for decode() to check. Mode 66
// gives R = 4, A = 2 and B = 0: a 4x4 grid at level 2, which is 4 values, hence 32 weight bits.
block_mode mode_of(int m, bool three_d) {
    block_mode r{true, 0, 0, 1, bit(m, 10), 0};
    int high = bit(m, 9), R;
    const int A = (m >> 5) & 3, B = (m >> 7) & 3;
    if (m & 3) {
        // One or both of the two low bits are set here, so R is at least 2. The other branch takes
        // its two bits from positions 2 and 3 and refuses 0 for the same reason, which keeps the
        // level computed below from going negative.
        R = bit(m, 4) | (m & 3) << 1;
        const int C = (m >> 2) & 3;
        if (three_d) {
            r.gw = A + 2, r.gh = B + 2, r.gd = C + 2;
        } else if (C == 0) {
            r.gw = B + 4, r.gh = A + 2;
        } else if (C == 1) {
            r.gw = B + 8, r.gh = A + 2;
        } else if (C == 2) {
            r.gw = A + 2, r.gh = B + 8;
        } else if (bit(m, 8)) {
            r.gw = (B & 1) + 2, r.gh = A + 2;
        } else {
            r.gw = A + 2, r.gh = (B & 1) + 6;
        }
    } else {
        R = bit(m, 4) | ((m >> 2) & 3) << 1;
        if (((m >> 2) & 3) == 0)
            return {false, 0, 0, 0, 0, 0};
        // Some layouts use bits 9 and 10 as a grid dimension. Those bits then no longer mean "high
        // range" and "dual plane", so these cases must clear both fields or the dimension would be
        // counted twice.
        const int B9 = (m >> 9) & 3;
        if (three_d) {
            switch (B) {
            case 0: r.gw = 6, r.gh = B9 + 2, r.gd = A + 2, r.dual = high = 0; break;
            case 1: r.gw = A + 2, r.gh = 6, r.gd = B9 + 2, r.dual = high = 0; break;
            case 2: r.gw = A + 2, r.gh = B9 + 2, r.gd = 6, r.dual = high = 0; break;
            default:
                if (A == 3)
                    return {false, 0, 0, 0, 0, 0};
                r.gw = A == 0 ? 6 : 2, r.gh = A == 1 ? 6 : 2, r.gd = A == 2 ? 6 : 2;
            }
        } else {
            switch (B) {
            case 0: r.gw = 12, r.gh = A + 2; break;
            case 1: r.gw = A + 2, r.gh = 12; break;
            case 2: r.gw = A + 6, r.gh = B9 + 6, r.dual = high = 0; break;
            default:
                if (A >= 2)
                    return {false, 0, 0, 0, 0, 0};
                r.gw = A == 0 ? 6 : 10, r.gh = A == 0 ? 10 : 6;
            }
        }
    }
    // R runs from 2 to 7, so the low range gives levels 0 to 5 and the high range 6 to 11.
    r.level = 6 * high + R - 2;
    // Both planes count towards the limit of 64 weights. The packed size must be 24 to 96 bits,
    // which also keeps every weight_bits() read inside the block.
    const int n = r.gw * r.gh * r.gd * (r.dual + 1), b = n <= 64 ? ise_size(n, r.level) : 0;
    r.ok = n <= 64 && b >= 24 && b <= 96;
    return r;
}

// Mixes the partition seed. The arithmetic must stay in uint32_t: the product and the left shifts
// are meant to wrap modulo 2^32, and the right shifts must bring in zeros. The steps cannot be
// reordered.
uint32_t hash52(uint32_t p) {
    p ^= p >> 15;
    p *= 0xEEDE0891u;
    p ^= p >> 5;
    p += p << 16;
    p ^= p >> 7;
    p ^= p >> 3;
    p ^= p << 6;
    p ^= p >> 17;
    return p;
}

// Gives the partition of one texel by comparing up to four wrapped linear functions of its
// position. With count 1 the other three are forced to 0 and the result is always 0, so decode()
// can call this for every block without a special case.
int partition_of(int seed, int x, int y, int z, int count, bool small) {
    if (small)
        x *= 2, y *= 2, z *= 2;
    // The seed has 10 bits, so the partition count goes above it and each count gets its own set
    // of patterns from the same seeds.
    const uint32_t r = hash52(uint32_t(seed + 1024 * (count - 1)));
    // Indexed from 1 to 12; entry 0 is never read.
    int s[13];
    for (int i = 0; i < 8; ++i)
        s[i + 1] = int((r >> (4 * i)) & 15);
    s[9] = int((r >> 18) & 15), s[10] = int((r >> 22) & 15), s[11] = int((r >> 26) & 15);
    // This nibble wraps round the word: its two low bits are bits 30 and 31 of r, its two high
    // bits are bits 0 and 1.
    s[12] = int(((r << 2) | (r >> 30)) & 15);
    for (int i = 1; i <= 12; ++i)
        s[i] *= s[i];
    int sh1, sh2;
    if (seed & 1) {
        sh1 = seed & 2 ? 4 : 5;
        sh2 = count == 3 ? 6 : 5;
    } else {
        sh1 = count == 3 ? 6 : 5;
        sh2 = seed & 2 ? 4 : 5;
    }
    const int sh3 = seed & 16 ? sh1 : sh2;
    // Odd entries multiply x and even ones y in the sums below, so the two axes can get different
    // shifts. The z factors, 9 to 12, share one shift chosen by bit 4 of the seed.
    for (int i = 1; i <= 8; ++i)
        s[i] >>= i % 2 ? sh1 : sh2;
    for (int i = 9; i <= 12; ++i)
        s[i] >>= sh3;
    int a = (s[1] * x + s[2] * y + s[11] * z + int(r >> 14)) & 63;
    int b = (s[3] * x + s[4] * y + s[12] * z + int(r >> 10)) & 63;
    int c = (s[5] * x + s[6] * y + s[9] * z + int(r >> 6)) & 63;
    int d = (s[7] * x + s[8] * y + s[10] * z + int(r >> 2)) & 63;
    // Zeroing a candidate is enough to rule it out: all four are 0 to 63 and a tie goes to the
    // lower partition, so an unused one at 0 can never win.
    if (count < 4)
        d = 0;
    if (count < 3)
        c = 0;
    if (count < 2)
        b = 0;
    if (a >= b && a >= c && a >= d)
        return 0;
    if (b >= c && b >= d)
        return 1;
    return c >= d ? 2 : 3;
}

// The grid position of texel s of a block dimension b over g grid points, in sixteenths.
int grid_pos(int b, int g, int s) { return (((1024 + b / 2) / (b - 1)) * s * (g - 1) + 32) >> 6; }

int infill(const std::vector<int>& w, const block_mode& m, int bx, int by, int bz, int x, int y, int z) {
    // Positions are in sixteenths of a grid step: the high part picks the grid point, the low four
    // bits the fraction. In a block 12 wide on 12 grid points, x = 1 gives (93 * 11 + 32) >> 6 =
    // 16, which is point 1 with fraction 0. The scale divides by the block dimension minus one, so
    // the depth is computed only when bz is above 1.
    const int fx = grid_pos(bx, m.gw, x), fy = grid_pos(by, m.gh, y);
    const int ix = fx >> 4, px = fx & 15, iy = fy >> 4, py = fy & 15;
    int idx[4], c[4];
    if (bz == 1) {
        idx[0] = iy * m.gw + ix, idx[1] = idx[0] + 1, idx[2] = idx[0] + m.gw, idx[3] = idx[2] + 1;
        // Bilinear factors in sixteenths that always add up to 16, because c[0] absorbs the
        // rounding of c[3]. With px = py = 8, c[3] is 72 >> 4 = 4 and all four are 4.
        c[3] = (px * py + 8) >> 4, c[1] = px - c[3], c[2] = py - c[3], c[0] = 16 - px - py + c[3];
    } else {
        const int fz = grid_pos(bz, m.gd, z), iz = fz >> 4, pz = fz & 15, N = m.gw, NM = m.gw * m.gh;
        idx[0] = (iz * m.gh + iy) * m.gw + ix;
        idx[3] = ((iz + 1) * m.gh + iy + 1) * m.gw + ix + 1;
        int s1, s2;
        // In 3D only four of the cell's eight corners are mixed. The path goes from the near
        // corner to the far one, stepping first along the axis with the largest fraction, and the
        // factors are the differences between the sorted fractions, so they too add up to 16. The
        // three comparisons give that sort order; 1 and 6 would contradict themselves, so the
        // final else is reached only with 0.
        const int cs = 4 * (px > py) + 2 * (py > pz) + (px > pz);
        if (cs == 7)
            s1 = 1, s2 = N, c[0] = 16 - px, c[1] = px - py, c[2] = py - pz, c[3] = pz;
        else if (cs == 3)
            s1 = N, s2 = 1, c[0] = 16 - py, c[1] = py - px, c[2] = px - pz, c[3] = pz;
        else if (cs == 5)
            s1 = 1, s2 = NM, c[0] = 16 - px, c[1] = px - pz, c[2] = pz - py, c[3] = py;
        else if (cs == 4)
            s1 = NM, s2 = 1, c[0] = 16 - pz, c[1] = pz - px, c[2] = px - py, c[3] = py;
        else if (cs == 2)
            s1 = N, s2 = NM, c[0] = 16 - py, c[1] = py - pz, c[2] = pz - px, c[3] = px;
        else
            s1 = NM, s2 = N, c[0] = 16 - pz, c[1] = pz - py, c[2] = py - px, c[3] = px;
        idx[1] = idx[0] + s1, idx[2] = idx[1] + s2;
    }
    int sum = 8;
    // The test for zero is needed for memory as well as speed: on the last row or column the
    // neighbouring index can lie past the end of w, and its factor is 0 there.
    for (int i = 0; i < 4; ++i)
        if (c[i])
            sum += w[size_t(idx[i])] * c[i];
    return sum >> 4;
}

// ---- Endpoints ----

struct endpoint_pair {
    int e0[4], e1[4];
    // Kept apart because mode 14 combines HDR colour with an 8-bit alpha.
    bool rgb_hdr, alpha_hdr;
};

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int clamp12(int v) { return v < 0 ? 0 : v > 0xFFF ? 0xFFF : v; }
// Base and offset of a pair: the offset's top bit moves into the base; the offset is a signed
// 7-bit value, halved.
void transfer(int b, int o, int* base, int* off) {
    *base = (b | ((o << 1) & 0x100)) >> 1;
    // For the pair 0x40, 0x90 the base is (0x40 + 0x100) >> 1 = 160 and the offset 0x10 >> 1 = 8.
    // An offset byte of 0x7E is 126 - 128 = -2, halved to -1.
    int d = o & 0x7F;
    if (d & 0x40)
        d -= 128;
    *off = d >> 1;
}
void set(int* e, int r, int g, int b, int a) { e[0] = r, e[1] = g, e[2] = b, e[3] = a; }

// HDR RGB of six values, as 12-bit values (or, with the major component 3, direct 16-bit ones).
void hdr_rgb(const int* u, endpoint_pair* p, bool* direct) {
    // The top bits of u[1] to u[3] pick one of eight bit layouts, and those of u[4] and u[5] name
    // the largest component. That leaves seven or fewer data bits in these bytes for the packed
    // form.
    const int modeval = bit(u[1], 7) | bit(u[2], 7) << 1 | bit(u[3], 7) << 2;
    const int major = bit(u[4], 7) | bit(u[5], 7) << 1;
    *direct = major == 3;
    if (major == 3) {
        set(p->e0, u[0] << 8, u[2] << 8, (u[4] & 0x7F) << 9, 0);
        set(p->e1, u[1] << 8, u[3] << 8, (u[5] & 0x7F) << 9, 0);
        return;
    }
    // The parts every layout shares: a base of 9 bits, whose bit 8 comes from u[1], three 6-bit
    // differences, and two 7-bit fields that may be narrowed below.
    int a = u[0] | (u[1] & 0x40) << 2, b0 = u[2] & 0x3F, b1 = u[3] & 0x3F, c = u[1] & 0x3F, d0 = u[4] & 0x7F,
        d1 = u[5] & 0x7F;
    static const int dbits[8] = {7, 6, 7, 6, 5, 6, 5, 6};
    // Six bits without a fixed home. Depending on modeval they extend the base, a difference, or
    // d0 and d1.
    const int x0 = bit(u[2], 6), x1 = bit(u[3], 6), x2 = bit(u[4], 6), x3 = bit(u[5], 6), x4 = bit(u[4], 5),
              x5 = bit(u[5], 5);
    auto in = [&](std::initializer_list<int> set) {
        for (int v : set)
            if (v == modeval)
                return true;
        return false;
    };
    // Replaces a bit instead of ORing it in, since d0 and d1 already carry their bits 5 and 6 from
    // the mask above.
    auto put = [](int& v, int b, int x) { v = (v & ~(1 << b)) | x << b; };
    if (in({2, 5, 7})) put(a, 9, x0);
    if (in({3})) put(a, 9, x2);
    if (in({4, 6})) put(a, 9, x4);
    if (in({4, 6})) put(a, 10, x5);
    if (in({5, 7})) put(a, 10, x1);
    if (in({6, 7})) put(a, 11, x2);
    if (in({2})) put(c, 6, x1);
    if (in({3, 5, 6, 7})) put(c, 6, x3);
    if (in({5})) put(c, 7, x2);
    if (in({0, 1, 3, 4, 6})) put(b0, 6, x0), put(b1, 6, x1);
    if (in({1, 4})) put(b0, 7, x2), put(b1, 7, x3);
    if (in({0, 1, 2, 3, 5, 7})) put(d0, 5, x4), put(d1, 5, x5);
    if (in({0, 2})) put(d0, 6, x2), put(d1, 6, x3);
    // d0 and d1 have 5 to 7 bits depending on modeval. Masking to n bits drops those that went to
    // other fields, and XOR then subtraction extends the sign: with n = 5, 31 becomes (31 ^ 16) -
    // 16 = -1.
    const int n = dbits[modeval], sign = 1 << (n - 1);
    d0 = ((d0 & ((1 << n) - 1)) ^ sign) - sign;
    d1 = ((d1 & ((1 << n) - 1)) ^ sign) - sign;
    // The base has 9, 10, 11 or 12 bits as modeval rises in pairs, and shifts of 3, 2, 1 and 0
    // bring it to 12 bits in every layout. d0 and d1 are multiplied instead of shifted because
    // they can be negative.
    const int sh = (modeval >> 1) ^ 3;
    a <<= sh, b0 <<= sh, b1 <<= sh, c <<= sh, d0 *= 1 << sh, d1 *= 1 << sh;
    // The base describes the second endpoint; the first lies below it by c, with d0 and d1 as
    // corrections. For 0x40, 0x05, 0x02, 0x03, 0x01, 0x7F: a = 512, b0 = 16, c = 40 and d0 = 8, so
    // the greens are 496 and 512 - 16 - 40 - 8 = 448.
    int r1 = clamp12(a), g1 = clamp12(a - b0), bl1 = clamp12(a - b1), r0 = clamp12(a - c),
        g0 = clamp12(a - b0 - c - d0), bl0 = clamp12(a - b1 - c - d1);
    // All the arithmetic treats red as the largest component; the swap moves it to the channel it
    // stands for, in both endpoints alike.
    if (major == 1)
        std::swap(r0, g0), std::swap(r1, g1);
    if (major == 2)
        std::swap(r0, bl0), std::swap(r1, bl1);
    set(p->e0, r0 << 4, g0 << 4, bl0 << 4, 0);
    set(p->e1, r1 << 4, g1 << 4, bl1 << 4, 0);
}

// The endpoints of a mode from its unquantised values: LDR components as 8-bit values, HDR ones as
// 16-bit logarithmic values; -1 in alpha for a mode without alpha of its own.
endpoint_pair endpoints(int cem, const int* u) {
    endpoint_pair p{{0, 0, 0, 255}, {0, 0, 0, 255}, false, false};
    int l0 = 0, l1 = 0, a0 = 0, a1 = 0, r0 = 0, g0 = 0, b0 = 0, dr = 0, dg = 0, db = 0, da = 0;
    // Blue contraction: red and green move halfway to blue, so 200, 100, 60 becomes 130, 80, 60.
    auto bc = [](int* e, int r, int g, int b, int a) { set(e, (r + b) >> 1, (g + b) >> 1, b, a); };
    switch (cem) {
    case 0: set(p.e0, u[0], u[0], u[0], 255), set(p.e1, u[1], u[1], u[1], 255); break;
    case 1:
        // The top two bits of the base sit in u[1], next to the 6-bit offset: 0x80 and 0xC5 give
        // 32 + 192 = 224 and 224 + 5 = 229.
        l0 = (u[0] >> 2) | (u[1] & 0xC0), l1 = std::min(255, l0 + (u[1] & 0x3F));
        set(p.e0, l0, l0, l0, 255), set(p.e1, l1, l1, l1, 255);
        break;
    case 4: set(p.e0, u[0], u[0], u[0], u[2]), set(p.e1, u[1], u[1], u[1], u[3]); break;
    case 5:
        transfer(u[0], u[1], &l0, &dr), transfer(u[2], u[3], &a0, &da);
        set(p.e0, l0, l0, l0, a0);
        l1 = clamp255(l0 + dr), a1 = clamp255(a0 + da);
        set(p.e1, l1, l1, l1, a1);
        break;
    case 6:
    // The stored colour is the second endpoint and the first is that colour scaled by u[3] / 256,
    // so 100 with 128 gives 50. The alphas of mode 10 are stored directly and are not scaled.
    case 10:
        set(p.e1, u[0], u[1], u[2], cem == 10 ? u[5] : 255);
        set(p.e0, (u[0] * u[3]) >> 8, (u[1] * u[3]) >> 8, (u[2] * u[3]) >> 8, cem == 10 ? u[4] : 255);
        break;
    case 8:
    case 12:
        a0 = cem == 12 ? u[6] : 255, a1 = cem == 12 ? u[7] : 255;
        // The order of the endpoints carries one extra bit: when the first colour has the larger
        // sum, both are contracted and exchanged, and the alphas move with them. Equal sums take
        // the plain path.
        if (u[0] + u[2] + u[4] > u[1] + u[3] + u[5])
            bc(p.e0, u[1], u[3], u[5], a1), bc(p.e1, u[0], u[2], u[4], a0);
        else
            set(p.e0, u[0], u[2], u[4], a0), set(p.e1, u[1], u[3], u[5], a1);
        break;
    case 9:
    case 13:
        transfer(u[0], u[1], &r0, &dr), transfer(u[2], u[3], &g0, &dg), transfer(u[4], u[5], &b0, &db);
        a0 = 255, a1 = 255;
        if (cem == 13)
            transfer(u[6], u[7], &a0, &da), a1 = clamp255(a0 + da);
        // Here the sign of the summed offsets decides, not the colours themselves. Offsets of -8,
        // -1 and -2 on 100, 50, 20 add up to -11, so the first endpoint is 92, 49, 18 contracted
        // to 55, 33, 18.
        if (dr + dg + db < 0)
            bc(p.e0, r0 + dr, g0 + dg, b0 + db, a1), bc(p.e1, r0, g0, b0, a0);
        else
            set(p.e0, r0, g0, b0, a0), set(p.e1, r0 + dr, g0 + dg, b0 + db, a1);
        // Clamping comes last because the contraction works on the unclamped sums, which may lie
        // outside 0 to 255.
        for (int c = 0; c < 3; ++c)
            p.e0[c] = clamp255(p.e0[c]), p.e1[c] = clamp255(p.e1[c]);
        break;
    case 2:
    case 3: {
        int y0, y1;
        if (cem == 2) {
            // Reversed values are not just swapped: they select points half a step inside, so
            // 0x20, 0x10 gives 0x108 and 0x1F8 where the ordered pair gives 0x100 and 0x200.
            y0 = u[1] >= u[0] ? u[0] << 4 : (u[1] << 4) + 8;
            y1 = u[1] >= u[0] ? u[1] << 4 : (u[0] << 4) - 8;
        } else {
            // The top bit of u[0] trades precision for a longer offset. For 0x85, 0x23 it is set:
            // y0 = 0x200 + (5 << 2) = 0x214 and y1 = y0 + (3 << 2) = 0x220.
            const bool wide = u[0] & 0x80;
            y0 = wide ? (u[1] & 0xE0) << 4 | (u[0] & 0x7F) << 2 : (u[1] & 0xF0) << 4 | (u[0] & 0x7F) << 1;
            y1 = std::min(0xFFF, y0 + (wide ? (u[1] & 0x1F) << 2 : (u[1] & 0x0F) << 1));
        }
        set(p.e0, y0 << 4, y0 << 4, y0 << 4, -1), set(p.e1, y1 << 4, y1 << 4, y1 << 4, -1);
        p.rgb_hdr = true;
        break;
    }
    case 7: {
        const int modeval = u[0] >> 6 | bit(u[1], 7) << 2 | bit(u[2], 7) << 3;
        int major, mode;
        // Values 0 to 11 hold the major component in the upper two bits and modes 0 to 3 in the
        // lower two. A major component of 3 does not exist, so 12 to 14 stand for mode 4, and 15
        // for mode 5.
        if ((modeval & 0xC) != 0xC)
            major = modeval >> 2, mode = modeval & 3;
        else if (modeval != 0xF)
            major = modeval & 3, mode = 4;
        else
            major = 0, mode = 5;
        int r = u[0] & 0x3F, g = u[1] & 0x1F, b = u[2] & 0x1F, s = u[3] & 0x1F;
        // Seven bits whose meaning changes with the mode; the table below sends each one to a
        // field.
        const int x[7] = {bit(u[1], 6), bit(u[1], 5), bit(u[2], 6), bit(u[2], 5), bit(u[3], 7), bit(u[3], 6), bit(u[3], 5)};
        struct place {
            int* dst;
            int dbit, src;
            std::initializer_list<int> modes;
        };
        const place table[] = {{&g, 6, 0, {4, 5}},        {&g, 5, 1, {1, 3, 4, 5}},    {&b, 6, 2, {4, 5}},
                               {&b, 5, 3, {1, 3, 4, 5}},  {&s, 5, 6, {0, 2, 3, 4, 5}}, {&s, 6, 5, {0, 2, 3, 5}},
                               {&s, 7, 4, {2}},           {&r, 6, 4, {0, 1, 3, 4, 5}}, {&r, 6, 3, {2}},
                               {&r, 7, 5, {4}},           {&r, 7, 2, {0, 1, 2, 3}},    {&r, 8, 1, {0, 2}},
                               {&r, 8, 0, {1, 3}},        {&r, 9, 0, {0, 2}},          {&r, 9, 6, {1}},
                               {&r, 10, 3, {0}},          {&r, 10, 5, {1}}};
        // ORing suffices because r starts with 6 bits and the others with 5, and the table targets
        // only bits above those. In every mode the base then reaches 12 bits once shifted: 11 bits
        // and a shift of 1 in mode 0, 7 bits and a shift of 5 in mode 5.
        for (const place& pl : table)
            for (int m : pl.modes)
                if (m == mode)
                    *pl.dst |= x[pl.src] << pl.dbit;
        static const int shift[6] = {1, 1, 2, 3, 4, 5};
        r <<= shift[mode], g <<= shift[mode], b <<= shift[mode], s <<= shift[mode];
        // Green and blue are stored as distances below the base, except in mode 5, which has them
        // as plain values. This has to happen before the swap, while r is still the major
        // component.
        if (mode != 5)
            g = r - g, b = r - b;
        if (major == 1)
            std::swap(r, g);
        if (major == 2)
            std::swap(r, b);
        const int v[6] = {r - s, g - s, b - s, r, g, b};
        int c[6];
        // Only the lower end needs a clamp, since the base fits 12 bits and the scale and
        // differences are subtracted from it.
        for (int i = 0; i < 6; ++i)
            c[i] = v[i] < 0 ? 0 : v[i];
        set(p.e0, c[0] << 4, c[1] << 4, c[2] << 4, -1), set(p.e1, c[3] << 4, c[4] << 4, c[5] << 4, -1);
        p.rgb_hdr = true;
        break;
    }
    default: {  // 11, 14, 15
        bool direct;
        hdr_rgb(u, &p, &direct);
        p.rgb_hdr = true;
        p.e0[3] = p.e1[3] = -1;
        if (cem == 14) {
            p.e0[3] = u[6], p.e1[3] = u[7];
        } else if (cem == 15) {
            // The top bits of the two alpha bytes choose between two direct values (3) and a base
            // with a signed offset. Higher selectors below 3 move more of the second byte's upper
            // bits into the base, giving a finer base and a shorter offset.
            const int sel = u[6] >> 7 | ((u[7] >> 6) & 2);
            int v6 = u[6] & 0x7F, v7 = u[7] & 0x7F;
            if (sel == 3) {
                a0 = v6 << 5, a1 = v7 << 5;
            } else {
                // With selector 0, bytes 0x10 and 0x05 leave a base of 16 and an offset of 5; the
                // shift by 4 makes them 256 and 80, so the alphas are 256 and 336 before they go
                // to 16 bits.
                v6 |= (v7 << (sel + 1)) & 0x780;
                v7 &= 0x3F >> sel;
                v7 = (v7 ^ (0x20 >> sel)) - (0x20 >> sel);
                v6 <<= 4 - sel, v7 *= 1 << (4 - sel);
                a0 = v6, a1 = clamp12(v7 + v6);
            }
            p.e0[3] = a0 << 4, p.e1[3] = a1 << 4;
            p.alpha_hdr = true;
        }
    }
    }
    return p;
}

// ---- The block ----

enum profile { kSrgb = 0, kLdr = 1, kHdr = 2 };
// A decoded texel: four UNORM16 values, or (kinds 1 and 2) logarithmic or FP16 ones; error
// texels have no value.
struct texel {
    bool error;
    uint16_t c[4];
    // The kind is per channel, because one texel can have logarithmic colour beside a UNORM16
    // alpha.
    uint8_t kind[4];  // 0 UNORM16, 1 logarithmic, 2 FP16
};

std::vector<texel> decode(const uint8_t* b, int bx, int by, int bz, int prof) {
    const int n = bx * by * bz;
    // An invalid block is a flagged error under the linear LDR and HDR profiles but an ordinary
    // magenta colour under sRGB. Both print as the same four bytes in rgba8().
    const texel magenta{prof != kSrgb, {0xFFFF, 0, 0xFFFF, 0xFFFF}, {0, 0, 0, 0}};
    const std::vector<texel> error(size_t(n), magenta);
    const int m = int(bits(b, 0, 11));
    // A void extent is recognised before mode_of() is asked, because its nine low bits are no
    // valid weight layout. Bit 9, the number format, and bit 10 are left out of the comparison.
    if ((m & 0x1FF) == 0x1FC) {
        if (bz == 1) {
            if (bits(b, 10, 2) != 3)
                return error;
            const int ls = int(bits(b, 12, 13)), hs = int(bits(b, 25, 13)), lt = int(bits(b, 38, 13)),
                      ht = int(bits(b, 51, 13));
            // The extent's coordinates must be either all ones, meaning no extent is given, or
            // have each low bound strictly below its high one. An equal pair makes the whole block
            // an error, although the coordinates have no effect on the colour.
            if (!(ls == 0x1FFF && hs == 0x1FFF && lt == 0x1FFF && ht == 0x1FFF) && !(ls < hs && lt < ht))
                return error;
        } else {
            int v[6];
            bool all = true, ordered = true;
            for (int i = 0; i < 6; ++i)
                v[i] = int(bits(b, 10 + 9 * i, 9)), all = all && v[i] == 0x1FF;
            for (int i = 0; i < 3; ++i)
                ordered = ordered && v[2 * i] < v[2 * i + 1];
            if (!all && !ordered)
                return error;
        }
        texel t{false, {}, {}};
        const bool fp16 = bit(m, 9);
        if (fp16 && prof != kHdr)
            return error;
        // Under the sRGB profile only the top byte counts.
        for (int c = 0; c < 4; ++c) {
            const uint32_t v = bits(b, 64 + 16 * c, 16);
            t.c[c] = uint16_t(prof == kSrgb ? v & 0xFF00 : v);
            t.kind[c] = fp16 ? 2 : 0;
        }
        return std::vector<texel>(size_t(n), t);
    }
    const block_mode md = mode_of(m, bz > 1);
    // md.ok covers the mode by itself; a grid larger than the block in some axis is an error only
    // for this block size.
    if (!md.ok || md.gw > bx || md.gh > by || md.gd > bz)
        return error;
    // N counts the weights of both planes, while grid is the number of points of one plane. The
    // infill needs the latter.
    const int P = int(bits(b, 11, 2)) + 1, grid = md.gw * md.gh * md.gd, N = grid * (md.dual + 1);
    const int W = ise_size(N, md.level);
    if (md.dual && P == 4)
        return error;
    int cem[4], H = 0;
    if (P == 1) {
        cem[0] = int(bits(b, 13, 4));
    } else {
        // With several partitions the endpoint modes may need more than the 6 bits at 23. The H
        // extra bits lie directly below the weights, and the two parts are joined to one number of
        // 6 + H = 3P + 2 bits.
        H = 3 * P - 4;
        const int e = int(bits(b, 23, 6) | bits(b, 128 - W - H, H) << 6);
        if ((e & 3) == 0) {
            for (int i = 0; i < P; ++i)
                cem[i] = (e >> 2) & 15;
            // A single mode for all partitions fits the first 6 bits, so the extra ones are handed
            // back to the endpoint values. Without this reset the budget would be too small and
            // the wrong level would be derived.
            H = 0;
        } else {
            // The two low bits give a base class, one bit per partition adds 0 or 1 to it, and two
            // bits per partition choose the mode within the class. For P = 2 and e = 105, the base
            // is 0, the added bits are 0 and 1, and the choices 2 and 1: modes 2 and 5.
            for (int i = 0; i < P; ++i)
                cem[i] = 4 * ((e & 3) - 1 + bit(e, 2 + i)) + ((e >> (2 + P + 2 * i)) & 3);
        }
    }
    // Each endpoint mode takes 2, 4, 6 or 8 values according to its class, which is the mode
    // divided by 4.
    int V = 0;
    for (int i = 0; i < P; ++i)
        V += 2 * (cem[i] / 4) + 2;
    if (V > 18)
        return error;
    // 111 and 99 are what 128 bits leave after a header of 17 bits (mode, partition count,
    // endpoint mode) or 29 (with the 10-bit partition index and 6 mode bits). Weights, extra mode
    // bits and the 2-bit channel of a second plane come off that.
    const int budget = (P == 1 ? 111 : 99) - W - H - 2 * md.dual;
    int L = -1;
    // The endpoint level is not stored in the block: it is the finest at which all V values fit. A
    // 4x4 grid of 2-bit weights leaves 111 - 32 = 79 bits, so eight values at 256 levels, 64 bits,
    // fit.
    for (int q = 20; q >= 0 && L < 0; --q)
        if (ise_size(V, q) <= budget)
            L = q;
    // Also catches L = -1, when no level fits at all.
    if (L < 4)
        return error;
    const std::vector<int> sym = ise(L, V, P == 1 ? 17 : 29, [&](int pos, int k) { return bits(b, pos, k); });
    const std::vector<int> wsym = ise(md.level, N, 0, [&](int pos, int k) { return weight_bits(b, pos, k); });
    // The channel number sits below the weights and any extra mode bits. Without a second plane it
    // is -1, which matches no channel, so all four use the first plane.
    const int plane2 = md.dual ? int(bits(b, 128 - W - H - 2, 2)) : -1;
    std::vector<int> w1(static_cast<size_t>(grid)), w2(static_cast<size_t>(grid));
    for (int i = 0; i < grid; ++i) {
        // The two planes alternate in the stream: even symbols belong to the first, odd ones to
        // the second.
        w1[size_t(i)] = weight_value(md.level, wsym[size_t(md.dual ? 2 * i : i)]);
        w2[size_t(i)] = md.dual ? weight_value(md.level, wsym[size_t(2 * i + 1)]) : 0;
    }
    const int index = P == 1 ? 0 : int(bits(b, 13, 10));
    // Endpoints per partition under the profile, as 16-bit values and their kinds.
    struct ends {
        bool error;
        int e0[4], e1[4];
        uint8_t kind[4];
    } part[4];
    // The values of all partitions lie one after another, and `at` moves on by what each mode
    // consumes. It advances in the loop header so that the `continue` for an HDR mode does not
    // leave the next partition reading the wrong values.
    for (int p = 0, at = 0; p < P; at += 2 * (cem[p] / 4) + 2, ++p) {
        int u[8] = {};
        for (int i = 0; i < 2 * (cem[p] / 4) + 2; ++i)
            u[i] = color_value(L, sym[size_t(at + i)]);
        endpoint_pair e = endpoints(cem[p], u);
        ends& o = part[p];
        o = {false, {}, {}, {0, 0, 0, 0}};
        // 255 becomes 65535 below, and alpha_hdr is false for these modes, so the channel is a
        // full UNORM16 one even beside HDR colour.
        if (e.e0[3] < 0)  // no alpha of its own: opaque
            e.e0[3] = e.e1[3] = 255;
        if (e.rgb_hdr && prof != kHdr) {
            // An HDR mode under an LDR profile spoils only its own partition; the others still
            // decode. Under sRGB both endpoints are the same magenta, so the weight makes no
            // difference and the shift by 8 gives 0xFF and 0.
            o.error = prof == kLdr;
            set(o.e0, 0xFF00, 0, 0xFF00, 0xFF00), set(o.e1, 0xFF00, 0, 0xFF00, 0xFF00);
            continue;
        }
        for (int c = 0; c < 4; ++c) {
            const bool lns = c < 3 ? e.rgb_hdr : e.alpha_hdr;
            // Multiplying by 257 repeats the byte, so 255 becomes exactly 65535. Logarithmic
            // values have 16 bits already.
            o.e0[c] = lns ? e.e0[c] : e.e0[c] * 257;
            o.e1[c] = lns ? e.e1[c] : e.e1[c] * 257;
            o.kind[c] = lns ? 1 : 0;
        }
    }
    std::vector<texel> out(static_cast<size_t>(n));
    // Blocks of fewer than 32 texels use doubled coordinates for the partition pattern. Depth
    // counts: 3x3x3 with 27 texels is small, 4x4x3 with 48 is not.
    const bool small = n < 32;
    for (int z = 0, t = 0; z < bz; ++z)
        for (int y = 0; y < by; ++y)
            for (int x = 0; x < bx; ++x, ++t) {
                const ends& e = part[partition_of(index, x, y, z, P, small)];
                texel& o = out[size_t(t)];
                o.error = e.error;
                const int wa = infill(w1, md, bx, by, bz, x, y, z), wb = md.dual ? infill(w2, md, bx, by, bz, x, y, z) : 0;
                for (int c = 0; c < 4; ++c) {
                    const int w = c == plane2 ? wb : wa;
                    int a = e.e0[c], bb = e.e1[c];
                    // sRGB mixes the 8-bit values and repeats the resulting byte, whereas the
                    // other profiles mix at 16 bits. Rounding therefore happens at a different
                    // precision and can give another top byte.
                    if (prof == kSrgb)
                        a >>= 8, bb >>= 8;
                    int v = (a * (64 - w) + bb * w + 32) >> 6;
                    if (prof == kSrgb)
                        v = v << 8 | v;
                    o.c[c] = uint16_t(v);
                    o.kind[c] = e.kind[c];
                }
            }
    return out;
}

// ---- Texel values ----

// UNORM16 as the binary16 value of u / 65536 cut to 11 significant bits, 0xFFFF as 1.
double unorm_value(uint16_t u) {
    if (u == 0xFFFF)
        return 1.0;
    if (u == 0)
        return 0.0;
    // For 7710, which is 30 x 257, the value is about 0.94 x 2^-3, so one unit in the last place
    // is 2^-14 and 7710 / 4 = 1927.5 is cut to 1927 units. The floor at 2^-24 is the step of
    // binary16's subnormals.
    int e;
    std::frexp(u / 65536.0, &e);
    const double ulp = std::ldexp(1.0, std::max(e - 11, -24));
    return std::floor((u / 65536.0) / ulp) * ulp;
}
uint8_t unorm_byte(uint16_t u) { return uint8_t(std::floor(255.0 * unorm_value(u) + 0.5)); }
// The binary16 pattern of a value that binary16 holds exactly (0 to 1).
uint16_t half_of(double v) {
    if (v == 0)
        return 0;
    int e;
    const double m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    // Below 2^-14 there is no implicit leading one: the pattern is simply the number of 2^-24
    // steps.
    if (e - 1 < -14)                       // subnormal
        return uint16_t(std::lround(v * 16777216.0));
    // m * 2048 lies in 1024 to 2047 and the subtraction removes the implicit one. 1927 units of
    // 2^-14 give exponent field 11 and mantissa 903, which is 0x2F87; 1.0 gives 0x3C00.
    return uint16_t((e - 1 + 15) << 10 | (int(std::lround(m * 2048)) - 1024));
}
uint16_t lns_half(uint16_t p) {
    // The top 5 bits are the exponent and stay as they are; the 11-bit mantissa passes through
    // three line segments that meet at 512 and 1536. For 0x1D80 the exponent is 3 and the mantissa
    // 1408, which maps to 5120 / 8 = 640, so the result is 0xE80.
    const int mc = p & 0x7FF, ec = p >> 11;
    const int mt = mc < 512 ? 3 * mc : mc < 1536 ? 4 * mc - 512 : 5 * mc - 2048;
    const int r = ec << 10 | mt >> 3;
    // Holds the result at the largest finite binary16 value, so exponent 31 never turns into an
    // infinity or a NaN.
    return uint16_t(r > 0x7BFE ? 0x7BFF : r);
}

void rgba8(const texel& t, uint8_t* out) {
    for (int c = 0; c < 4; ++c)
        out[c] = t.error ? uint8_t(c == 1 ? 0 : 255) : unorm_byte(t.c[c]);
}
void rgba16(const texel& t, uint16_t* out) {
    for (int c = 0; c < 4; ++c) {
        // An error texel is 0xFFFF in all four channels, a NaN pattern, unlike the magenta of the
        // 8-bit form. The other texels are converted by the kind of each channel, which lets
        // UNORM16 alpha stand beside logarithmic colour.
        uint16_t v = t.c[c];
        if (t.error)
            v = 0xFFFF;
        else if (t.kind[c] == 0)
            v = half_of(unorm_value(v));
        else if (t.kind[c] == 1)
            v = lns_half(v);
        else if ((v & 0x7C00) == 0x7C00 && (v & 0x3FF))
            v |= 0x200;  // NaNs come back quiet
        out[c] = v;
    }
}

// ---- KTX and DDS files, read from their layouts ----

uint32_t u32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// The RGBA texels of an uncompressed KTX 1.1 or DDS file (8-bit components or FP16), with their
// dimensions; empty when the file is not one the codec writes.
struct file_texels {
    // A rejected file may leave some of these set; it is the empty rgba that makes a comparison
    // with an expected image fail.
    int w = 0, h = 0, d = 0, bits = 0;
    std::vector<uint16_t> rgba;
};
file_texels read_file(const std::vector<uint8_t>& f) {
    file_texels r;
    size_t data;
    int comps, luminance, alpha_at;
    if (f.size() >= 68 && f[0] == 0xAB && f[1] == 'K' && f[2] == 'T' && f[3] == 'X') {
        // Only files whose byte-order mark reads correctly as little-endian are taken, since u32()
        // and the 16-bit components below are read in that order.
        if (u32(f, 12) != 0x04030201)
            return r;
        r.bits = u32(f, 16) == 0x1401 ? 8 : u32(f, 16) == 0x140B ? 16 : 0;
        const std::map<uint32_t, int> formats = {{0x1909, 1}, {0x190A, 2}, {0x1907, 3}, {0x1908, 4}};
        if (!r.bits || !formats.count(u32(f, 24)))
            return r;
        comps = formats.at(u32(f, 24));
        luminance = comps <= 2;
        alpha_at = comps == 2 ? 1 : comps == 4 ? 3 : -1;
        r.w = int(u32(f, 36)), r.h = std::max(1, int(u32(f, 40))), r.d = std::max(1, int(u32(f, 44)));
        // Texels follow the 64-byte header, the key and value data whose length is at offset 60,
        // and the 4-byte image size, which is checked next. That size must be the exact product,
        // so rows with padding would be refused.
        data = 68 + u32(f, 60);
        if (u32(f, data - 4) != uint32_t(r.w * r.h * r.d * comps * r.bits / 8))
            return r;
    } else if (f.size() >= 128 && u32(f, 0) == 0x20534444 && u32(f, 4) == 124) {
        // The depth field counts only when its flag is set; otherwise the image has one slice.
        r.h = int(u32(f, 12)), r.w = int(u32(f, 16)), r.d = u32(f, 8) & 0x800000 ? int(u32(f, 24)) : 1;
        const uint32_t flags = u32(f, 80);
        if (flags & 4) {  // DX10: the codec writes R16G16B16A16_FLOAT only
            if (u32(f, 84) != 0x30315844 || u32(f, 128) != 10)
                return r;
            // The extended header adds 20 bytes to the 128, so the texels start at 148.
            r.bits = 16, comps = 4, luminance = 0, alpha_at = 3, data = 148;
        } else {
            r.bits = 8, comps = int(u32(f, 88) / 8), luminance = (flags & 0x20000) != 0;
            alpha_at = -1;
            // Component c must be in byte c of the texel. For luminance with alpha, the second
            // component's mask is in the fourth slot, not the second, hence the index of 3.
            for (int c = 0; c < comps; ++c)  // each mask one byte of the texel
                if (u32(f, 92 + 4 * size_t(luminance && c == 1 ? 3 : c)) != 0xFFu << (8 * c))
                    return r;
            if (flags & 1)
                alpha_at = comps - 1;
            data = 128;
        }
    } else {
        return r;
    }
    const size_t n = size_t(r.w) * r.h * r.d, unit = size_t(r.bits / 8);
    if (f.size() < data + n * comps * unit)
        return {};
    // The alpha for files without one, as 1.0 in the file's own number format.
    const uint16_t one = r.bits == 8 ? 255 : 0x3C00;
    for (size_t i = 0; i < n; ++i) {
        uint16_t v[4];
        for (int c = 0; c < comps; ++c) {
            const size_t at = data + (i * comps + size_t(c)) * unit;
            v[c] = unit == 1 ? f[at] : uint16_t(f[at] | f[at + 1] << 8);
        }
        const uint16_t a = alpha_at >= 0 ? v[alpha_at] : one;
        // Grey is spread to three channels so that every file can be compared with the same RGBA
        // image, whichever channel form the writer chose.
        if (luminance)
            r.rgba.insert(r.rgba.end(), {v[0], v[0], v[0], a});
        else
            r.rgba.insert(r.rgba.end(), {v[0], v[1], v[2], a});
    }
    return r;
}

} // namespace ref

namespace {

using image_ptr = std::unique_ptr<astc_codec_image, void (*)(astc_codec_image*)>;
// Ties the image to the codec's own release function. A null image is passed through and simply
// never released, and callers test for it.
image_ptr own(astc_codec_image* img) { return image_ptr(img, destroy_image); }
using block16 = std::array<uint8_t, 16>;

struct shape {
    int bx, by, bz, w, h, d;
    // Rounds up, so a partial block at the edge counts as a whole one: 39 texels at 4 per block
    // make (39 + 3) / 4 = 10 blocks.
    int xb() const { return (w + bx - 1) / bx; }
    int yb() const { return (h + by - 1) / by; }
    int zb() const { return (d + bz - 1) / bz; }
    size_t blocks() const { return size_t(xb()) * yb() * zb(); }
    std::string name() const {
        return std::to_string(bx) + "x" + std::to_string(by) + (bz > 1 ? "x" + std::to_string(bz) : "");
    }
};

// The order matters: vulkan_format() turns the position in this table into a format number.
const int kVulkan[14][2] = {{4, 4}, {5, 4}, {5, 5}, {6, 5}, {6, 6}, {8, 5}, {8, 6},
                            {8, 8}, {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
const int k3d[4][3] = {{3, 3, 3}, {4, 4, 3}, {5, 5, 4}, {6, 6, 6}};

// Every Vulkan size with partial blocks at the right and bottom (n x n blocks), and four 3D
// sizes (n x n x 2 blocks).
std::vector<shape> shapes(int n) {
    // The amounts taken off are less than any block dimension, so the block counts stay n by n
    // while the last column, row or slice is cut.
    std::vector<shape> v;
    for (auto& s : kVulkan)
        v.push_back({s[0], s[1], 1, n * s[0] - 1, n * s[1] - 2, 1});
    for (auto& s : k3d)
        v.push_back({s[0], s[1], s[2], n * s[0] - 1, n * s[1], 2 * s[2] - 1});
    return v;
}

int vulkan_format(const shape& s, bool srgb) {
    // Each size has two consecutive formats, UNORM then sRGB, so 6x6 at index 4 is kFormatFirst +
    // 8 or + 9. A 3D shape matches none and gives -1.
    for (int i = 0; i < 14; ++i)
        if (kVulkan[i][0] == s.bx && kVulkan[i][1] == s.by && s.bz == 1)
            return kFormatFirst + 2 * i + (srgb ? 1 : 0);
    return -1;
}

// The reference's image of the blocks: RGBA per texel, 8-bit components (LDR profiles) or FP16.
std::vector<uint16_t> reference_image(const shape& s, const std::vector<uint8_t>& blocks, int prof) {
    std::vector<uint16_t> out(size_t(s.w) * s.h * s.d * 4);
    size_t at = 0;
    for (int z = 0; z < s.zb(); ++z)
        for (int y = 0; y < s.yb(); ++y)
            for (int x = 0; x < s.xb(); ++x, at += 16) {
                const std::vector<ref::texel> t = ref::decode(&blocks[at], s.bx, s.by, s.bz, prof);
                // The index i follows decode()'s order, x fastest and then y and z. It advances in
                // the loop header, so texels skipped beyond the image edge still use up their
                // place.
                for (int k = 0, i = 0; k < s.bz; ++k)
                    for (int j = 0; j < s.by; ++j)
                        for (int l = 0; l < s.bx; ++l, ++i) {
                            const int px = x * s.bx + l, py = y * s.by + j, pz = z * s.bz + k;
                            if (px >= s.w || py >= s.h || pz >= s.d)
                                continue;
                            uint16_t* o = &out[4 * ((size_t(pz) * s.h + py) * s.w + px)];
                            if (prof == ref::kHdr) {
                                ref::rgba16(t[size_t(i)], o);
                            } else {
                                uint8_t b[4];
                                ref::rgba8(t[size_t(i)], b);
                                // The bytes are widened to 16 bits so that 8-bit and FP16 images
                                // can go through the same comparison.
                                std::copy(b, b + 4, o);
                            }
                        }
            }
    return out;
}

// The codec's decode of the blocks: the whole-image decode for the 2D formats under the linear
// LDR profile, otherwise the block decoder into an image of 8 bits (LDR) or 16 (HDR).
image_ptr codec_image(const shape& s, const std::vector<uint8_t>& blocks, int prof) {
    if (s.bz == 1 && prof == ref::kLdr)
        return own(decode_image({vulkan_format(s, false), s.w, s.h, blocks.data(), blocks.size(), 0}, nullptr));
    image_ptr img = own(allocate_image(prof == ref::kHdr ? 16 : 8, s.w, s.h, s.d, 0));
    imageblock blk;
    symbolic_compressed_block sym;
    // The blocks are consumed in the same order as in reference_image(), x first, then y, then z,
    // 16 bytes each.
    size_t at = 0;
    for (int z = 0; z < s.zb(); ++z)
        for (int y = 0; y < s.yb(); ++y)
            for (int x = 0; x < s.xb(); ++x, at += 16) {
                physical_compressed_block pb;
                memcpy(pb.data, &blocks[at], 16);
                physical_to_symbolic(s.bx, s.by, s.bz, pb, &sym);
                // The profile is cast straight to the codec's type, so the numbers of ref::profile
                // must agree with those of astc_decode_mode.
                decompress_symbolic_block(astc_decode_mode(prof), s.bx, s.by, s.bz, x * s.bx, y * s.by, z * s.bz, sym,
                                          &blk);
                write_decoded_imageblock(img.get(), &blk, s.bx, s.by, s.bz, x * s.bx, y * s.by, z * s.bz, kIdentity);
            }
    return img;
}

std::vector<uint16_t> texels_of(const astc_codec_image& img) {
    std::vector<uint16_t> v;
    for (int z = 0; z < img.zsize; ++z)
        for (int y = 0; y < img.ysize; ++y)
            for (int x = 0; x < img.xsize; ++x)
                for (int c = 0; c < 4; ++c) {
                    // index() gives the position of a texel's first component, not a texel count,
                    // so the channel is added to it directly. Texels come out in the order
                    // reference_image() uses.
                    const size_t i = img.index(x, y, z) + size_t(c);
                    v.push_back(img.bitness == 8 ? img.data8[i] : img.data16[i]);
                }
    return v;
}

// The first texel where two images differ, with its block's bytes; empty when they agree.
std::string first_difference(const shape& s, const std::vector<uint8_t>& blocks, const std::vector<uint16_t>& want,
                             const std::vector<uint16_t>& got) {
    if (want.size() != got.size())
        return "sizes differ: " + std::to_string(want.size()) + " against " + std::to_string(got.size());
    for (size_t i = 0; i < want.size(); i += 4)
        if (!std::equal(&want[i], &want[i] + 4, &got[i])) {
            const int t = int(i / 4), x = t % s.w, y = t / s.w % s.h, z = t / s.w / s.h;
            // Works back from the texel to its block in the stream, so that the message shows the
            // 16 bytes needed to reproduce the difference.
            const size_t b = (size_t(z / s.bz) * s.yb() + y / s.by) * s.xb() + x / s.bx;
            char line[200];
            snprintf(line, sizeof line, "texel (%d, %d, %d): reference %x %x %x %x, codec %x %x %x %x; block", x, y, z,
                     want[i], want[i + 1], want[i + 2], want[i + 3], got[i], got[i + 1], got[i + 2], got[i + 3]);
            std::string r = line;
            for (int k = 0; k < 16; ++k) {
                snprintf(line, sizeof line, " %02X", blocks[16 * b + size_t(k)]);
                r += line;
            }
            return r;
        }
    return "";
}

struct memory_files {
    std::map<std::string, std::vector<uint8_t>> files;
    // The context pointer is this object, so a memory_files must stay where it was built: a copy's
    // writer would still fill the original. Storing a name again replaces its earlier contents.
    file_writer w{[](void* c, const char* name, const uint8_t* b, uint64_t n) {
                      static_cast<memory_files*>(c)->files[name].assign(b, b + n);
                      return true;
                  },
                  this};
};

// The blocks decode as the reference decodes them under each profile, through the codec's decode
// and through its KTX and DDS writers, whose files the layouts' reader reads back.
void expect_reference_decode(const shape& s, const std::vector<uint8_t>& blocks) {
    for (int prof : {ref::kLdr, ref::kSrgb, ref::kHdr}) {
        SCOPED_TRACE(prof == ref::kLdr ? "linear LDR" : prof == ref::kSrgb ? "sRGB" : "HDR");
        const std::vector<uint16_t> want = reference_image(s, blocks, prof);
        const image_ptr img = codec_image(s, blocks, prof);
        // Returns from this helper only; the calling test carries on with its next blocks.
        ASSERT_TRUE(img);
        EXPECT_EQ(first_difference(s, blocks, want, texels_of(*img)), "");
        for (const char* name : {"decoded.ktx", "decoded.dds"}) {
            memory_files m;
            const char* fmt = nullptr;
            ASSERT_GT(astc_codec_store_image(*img, name, img->bitness, &fmt, &m.w), 0) << name;
            // If the writer had used another name, this lookup would create an empty file, which
            // the reader rejects and the checks below report.
            const ref::file_texels f = ref::read_file(m.files[name]);
            EXPECT_EQ(f.bits, img->bitness) << name;
            EXPECT_EQ((std::array<int, 3>{f.w, f.h, f.d}), (std::array<int, 3>{s.w, s.h, s.d})) << name;
            EXPECT_EQ(first_difference(s, blocks, want, f.rgba), "") << name;
        }
    }
    // The sRGB format of the block size decodes the blocks as the UNORM one does.
    if (s.bz == 1) {
        const image_ptr img =
            own(decode_image({vulkan_format(s, true), s.w, s.h, blocks.data(), blocks.size(), 0}, nullptr));
        ASSERT_TRUE(img);
        EXPECT_EQ(first_difference(s, blocks, reference_image(s, blocks, ref::kLdr), texels_of(*img)), "")
            << "sRGB format";
    }
}

// ---- Hand-built blocks ----

void put_bits(block16& b, int pos, int n, uint32_t v) {
    // Only sets bits and never clears them, so the field must hold zeros beforehand, or v must be
    // all ones.
    for (int i = 0; i < n; ++i)
        if (v >> i & 1)
            b[size_t((pos + i) / 8)] |= uint8_t(1 << ((pos + i) % 8));
}

// A 4x4 block of one partition: block mode 66 (a 4x4 grid of weights 0, 21, 43 and 64 in 2 bits),
// endpoint mode `cem` at bit 13 and its values as plain bytes from bit 17 (79 colour bits hold
// up to eight at 256 levels); texel t has weight 64 when bit t of `far` is set, else 0.
block16 one_partition_4x4(int cem, const std::vector<int>& values, uint16_t far) {
    // Bits 11 and 12 stay 0, which means one partition. The level is implied by the free space,
    // and with at most eight values in 79 bits it is always the 256-value one, whose symbols are
    // the values themselves.
    block16 b{};
    put_bits(b, 0, 11, 66);
    put_bits(b, 13, 4, uint32_t(cem));
    for (size_t i = 0; i < values.size(); ++i)
        put_bits(b, 17 + 8 * int(i), 8, uint32_t(values[i]));
    for (int t = 0; t < 16; ++t)
        if (far >> t & 1)
            put_bits(b, 126 - 2 * t, 2, 3);  // symbol 3, stored bit-reversed from the top
    return b;
}

// Each endpoint mode by hand: the mode's values and the two endpoints they give, as 8-bit RGBA
// (LDR modes) or FP16 patterns under the HDR profile (HDR modes: error texels under the linear
// LDR profile, magenta under sRGB).
struct mode_case {
    const char* what;
    // The endpoints are listed in decoded order, after any swap, so e0 is what a texel of weight 0
    // shows.
    int cem;
    std::vector<int> values;
    std::array<uint16_t, 4> e0, e1;
};
// How an HDR entry comes about: large-range luminance 0x10 is 0x100 in 12 bits and 0x1000 in 16,
// whose exponent part is 2 and mantissa 0, so the FP16 pattern is 0x0800.
const mode_case kModes[] = {
    {"luminance", 0, {30, 220}, {30, 30, 30, 255}, {220, 220, 220, 255}},
    {"luminance base and offset", 1, {0x80, 0xC5}, {224, 224, 224, 255}, {229, 229, 229, 255}},
    {"luminance base and offset, the sum clamped", 1, {0xFF, 0xFF}, {255, 255, 255, 255}, {255, 255, 255, 255}},
    {"luminance and alpha", 4, {10, 200, 40, 250}, {10, 10, 10, 40}, {200, 200, 200, 250}},
    {"luminance and alpha offsets, a bit carried", 5, {0x40, 0x90, 60, 0x7E}, {160, 160, 160, 30}, {168, 168, 168, 29}},
    {"RGB base and scale", 6, {100, 200, 50, 128}, {50, 100, 25, 255}, {100, 200, 50, 255}},
    {"RGB", 8, {10, 200, 20, 100, 30, 60}, {10, 20, 30, 255}, {200, 100, 60, 255}},
    {"RGB, blue-contracted and swapped", 8, {200, 10, 100, 20, 60, 30}, {20, 25, 30, 255}, {130, 80, 60, 255}},
    {"RGB offsets", 9, {100, 0x10, 0x40, 0x90, 60, 0x7E}, {50, 160, 30, 255}, {58, 168, 29, 255}},
    {"RGB offsets, negative sum: contracted and swapped", 9, {200, 0x70, 100, 0x7E, 40, 0x7C}, {55, 33, 18, 255},
     {60, 35, 20, 255}},
    {"RGB base and scale, two alphas", 10, {100, 200, 50, 128, 11, 22}, {50, 100, 25, 11}, {100, 200, 50, 22}},
    {"RGBA, swapped with its alphas", 12, {200, 10, 100, 20, 60, 30, 7, 9}, {20, 25, 30, 9}, {130, 80, 60, 7}},
    {"RGBA offsets, swapped with its alphas", 13, {200, 0x70, 100, 0x7E, 40, 0x7C, 60, 0x7E}, {55, 33, 18, 29},
     {60, 35, 20, 30}},
    {"HDR luminance, large range", 2, {0x10, 0x20}, {0x0800, 0x0800, 0x0800, 0x3C00}, {0x1000, 0x1000, 0x1000, 0x3C00}},
    {"HDR luminance, large range, reversed", 2, {0x20, 0x10}, {0x0830, 0x0830, 0x0830, 0x3C00},
     {0x0FB0, 0x0FB0, 0x0FB0, 0x3C00}},
    {"HDR luminance, small range", 3, {0x85, 0x23}, {0x1078, 0x1078, 0x1078, 0x3C00}, {0x10C0, 0x10C0, 0x10C0, 0x3C00}},
    {"HDR RGB base and scale", 7, {0x20, 0x04, 0x08, 0x02}, {0x01A0, 0x0160, 0x0120, 0x3C00},
     {0x01C0, 0x0180, 0x0140, 0x3C00}},
    {"HDR RGB", 11, {0x40, 0x05, 0x02, 0x03, 0x01, 0x7F}, {0x0E80, 0x0DC0, 0x0E00, 0x3C00},
     {0x1000, 0x0F60, 0x0F10, 0x3C00}},
    {"HDR RGB, direct", 11, {0x40, 0x50, 0x30, 0x38, 0x90, 0x98}, {0x2000, 0x1800, 0x1000, 0x3C00},
     {0x2800, 0x1C00, 0x1800, 0x3C00}},
    {"HDR RGB, LDR alpha", 14, {0x40, 0x50, 0x30, 0x38, 0x90, 0x98, 0x40, 0x80}, {0x2000, 0x1800, 0x1000, 0x3404},
     {0x2800, 0x1C00, 0x1800, 0x3804}},
    {"HDR RGB, HDR alpha", 15, {0x40, 0x50, 0x30, 0x38, 0x90, 0x98, 0x10, 0x05}, {0x2000, 0x1800, 0x1000, 0x0800},
     {0x2800, 0x1C00, 0x1800, 0x0A40}},
};

TEST(AstcReferenceDecode, HandBuiltBlocksOfEveryEndpointMode) {
    const uint16_t far = 0x5A5A;  // a checkerboard of the two endpoints
    const shape s{4, 4, 1, 4, 4, 1};
    for (const mode_case& m : kModes) {
        SCOPED_TRACE(m.what);
        const block16 b = one_partition_4x4(m.cem, m.values, far);
        const std::vector<uint8_t> blocks(b.begin(), b.end());
        const bool hdr = m.cem == 2 || m.cem == 3 || m.cem == 7 || m.cem == 11 || m.cem == 14 || m.cem == 15;
        for (int prof : {ref::kLdr, ref::kSrgb, ref::kHdr}) {
            // The table holds 8-bit values for the LDR modes, while the HDR profile yields FP16,
            // so they cannot be compared here; a later part of the test covers them.
            if (!hdr && prof == ref::kHdr)
                continue;
            std::vector<uint16_t> want;
            for (int t = 0; t < 16; ++t) {
                const std::array<uint16_t, 4>& e = far >> t & 1 ? m.e1 : m.e0;
                if (hdr && prof != ref::kHdr)
                    want.insert(want.end(), {255, 0, 255, 255});
                else
                    want.insert(want.end(), e.begin(), e.end());
            }
            SCOPED_TRACE(prof);
            // The reference is held against the hand-worked values before the codec is, so a
            // failure tells which of the two decoders departs from them.
            EXPECT_EQ(first_difference(s, blocks, want, reference_image(s, blocks, prof)), "") << "the reference";
            const image_ptr img = codec_image(s, blocks, prof);
            ASSERT_TRUE(img);
            EXPECT_EQ(first_difference(s, blocks, want, texels_of(*img)), "") << "the codec";
        }
        // Grey, grey with alpha, colour and colour with alpha: every channel form of the files.
        expect_reference_decode(s, blocks);
    }
    // A 12x12 block of block mode 100 (a 12x5 grid of 1-bit weights, 0 or 64): texel column x
    // falls on grid column x exactly, and rows mix equal weights, so a pattern of columns shows
    // the two endpoints as stripes. RGB endpoints from plain bytes at bit 17 (51 colour bits).
    block16 b{};
    put_bits(b, 0, 11, 100);
    put_bits(b, 13, 4, 8);
    const int rgb[6] = {10, 200, 20, 100, 30, 60};
    for (int i = 0; i < 6; ++i)
        put_bits(b, 17 + 8 * i, 8, uint32_t(rgb[i]));
    // Columns 3, 4, 5, 8, 9 and 11 take the second endpoint.
    const uint16_t columns = 0b1011'0011'1000;
    for (int g = 0; g < 60; ++g)
        put_bits(b, 127 - g, 1, columns >> (g % 12) & 1);
    const shape big{12, 12, 1, 12, 12, 1};
    // With one bit per weight each texel is exactly one endpoint, so the expected image needs no
    // interpolation.
    std::vector<uint16_t> stripes;
    for (int t = 0; t < 144; ++t)
        stripes.insert(stripes.end(), columns >> (t % 12) & 1 ? std::initializer_list<uint16_t>{200, 100, 60, 255}
                                                               : std::initializer_list<uint16_t>{10, 20, 30, 255});
    const std::vector<uint8_t> stripe_block(b.begin(), b.end());
    EXPECT_EQ(first_difference(big, stripe_block, stripes, texels_of(*codec_image(big, stripe_block, ref::kLdr))), "");
    expect_reference_decode(big, stripe_block);

    // The LDR modes at once under the HDR profile: UNORM16 endpoints, no error.
    std::vector<uint8_t> blocks;
    for (const mode_case& m : kModes)
        if (m.e0[3] <= 255) {
            // The alpha in the condition above separates the modes: LDR entries list it in 8 bits,
            // while HDR entries list an FP16 pattern, and all of those exceed 255.
            const block16 b = one_partition_4x4(m.cem, m.values, far);
            blocks.insert(blocks.end(), b.begin(), b.end());
        }
    // The collected blocks are laid side by side as one image, a single block high.
    const shape row{4, 4, 1, int(blocks.size() / 16) * 4, 4, 1};
    const image_ptr img = codec_image(row, blocks, ref::kHdr);
    EXPECT_EQ(first_difference(row, blocks, reference_image(row, blocks, ref::kHdr), texels_of(*img)), "");
    EXPECT_EQ(img->data16[0], 0x2F87);  // 30 x 257 / 65536, cut to binary16
}

// Random 16-byte blocks, half of them with a block mode the size allows and some void extents,
// with and without a valid extent: every error condition and reserved field the bits reach.
TEST(AstcReferenceDecode, RandomBlocksAtEverySize) {
    // The fixed seed makes each run use the same blocks, so a reported failure can be repeated.
    std::mt19937 rng(2024);
    int valid = 0, voids = 0;
    for (const shape& s : shapes(10)) {
        SCOPED_TRACE(s.name());
        const block_size_descriptor* desc = get_block_size_descriptor(s.bx, s.by, s.bz);
        std::vector<int> modes;
        for (int m = 0; m < 2048; ++m)
            if (desc->modes[m].decode_allowed)
                modes.push_back(m);
        std::vector<uint8_t> blocks;
        for (size_t i = 0; i < s.blocks(); ++i) {
            block16 b;
            for (uint8_t& v : b)
                v = uint8_t(rng());
            const uint32_t kind = rng() % 16;
            if (kind < 8) {
                const int m = modes[rng() % modes.size()];
                b[0] = uint8_t(m);
                // The mode covers bits 0 to 10; the upper five bits of this byte remain random,
                // which varies the partition count and the fields after it.
                b[1] = uint8_t((b[1] & 0xF8) | (m >> 8));
            } else if (kind < 11) {
                // A void extent, UNORM16 or FP16, with the reserved bits mostly set and each
                // coordinate all ones or random.
                b[0] = 0xFC;
                // The low two bits complete the void-extent pattern: bit 8 is always set, and bit
                // 9, the FP16 flag, only for kind 10.
                b[1] = uint8_t((b[1] & 0xFC) | (kind == 10 ? 3 : 1));
                if (s.bz == 1 && rng() % 8)
                    put_bits(b, 10, 2, 3);
                // Setting a field to all ones works with put_bits() although the block already
                // holds random bits. Because each field is decided separately, a block may have
                // all, some or none of them at ones, which gives both accepted and refused
                // extents.
                for (int f = 0; f < (s.bz == 1 ? 4 : 6); ++f)
                    if (rng() % 2)
                        s.bz == 1 ? put_bits(b, 12 + 13 * f, 13, 0x1FFF) : put_bits(b, 10 + 9 * f, 9, 0x1FF);
            }
            blocks.insert(blocks.end(), b.begin(), b.end());
            // The HDR profile is used for counting because it accepts every endpoint mode and FP16
            // void extents, so an error here comes from the block itself.
            const std::vector<ref::texel> t = ref::decode(b.data(), s.bx, s.by, s.bz, ref::kHdr);
            valid += !t[0].error;
            voids += kind >= 8 && kind < 11 && !t[0].error;
        }
        expect_reference_decode(s, blocks);
    }
    // Keeps the test from passing on error blocks alone: if nearly all were invalid, both decoders
    // would agree without decoding anything.
    EXPECT_GT(valid, 600);
    EXPECT_GT(voids, 40);
}

// Random symbols of every valid block mode of each size, with one to four partitions (matched
// and not), endpoint modes of neighbouring classes and dual planes on each channel, packed by the
// codec's layout writer.
TEST(AstcReferenceDecode, RandomSymbolsOfEveryModeAndEndpointClass) {
    std::mt19937 rng(77);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    std::array<int, 16> cems{};
    std::array<int, 5> counts{};
    int dual = 0;
    for (const shape& s : shapes(8)) {
        SCOPED_TRACE(s.name());
        const block_size_descriptor* desc = get_block_size_descriptor(s.bx, s.by, s.bz);
        std::vector<int> modes;
        for (int m = 0; m < 2048; ++m)
            if (desc->modes[m].decode_allowed)
                modes.push_back(m);
        std::vector<uint8_t> blocks;
        // Combinations that do not fit are dropped by the `continue` below before anything is
        // appended, so the loop runs until the image has all its blocks.
        while (blocks.size() < 16 * s.blocks()) {
            const int m = modes[size_t(pick(int(modes.size())))];
            // The grid and level come from the reference although the list of modes comes from the
            // codec, so a disagreement about a mode's layout shows up as a wrong decode.
            const ref::block_mode md = ref::mode_of(m, s.bz > 1);
            symbolic_compressed_block sym;
            memset(&sym, 0, sizeof sym);
            sym.block_mode = m;
            // Four partitions with two planes is an invalid combination, hence the lower limit.
            sym.partition_count = 1 + pick(md.dual ? 3 : 4);
            sym.partition_index = sym.partition_count > 1 ? pick(1024) : 0;
            sym.endpoint_modes_matched = sym.partition_count == 1 || pick(2);
            const int low = pick(4);
            int values = 0;
            for (int p = 0; p < sym.partition_count; ++p) {
                // The block stores one base class and a single added bit per partition, so
                // unmatched modes may differ by at most one class, and class 3 is the highest.
                const int cls = sym.endpoint_modes_matched ? low : std::min(3, low + pick(2));
                sym.endpoint_modes[p] = sym.endpoint_modes_matched && p ? sym.endpoint_modes[0] : 4 * cls + pick(4);
                values += 2 * (sym.endpoint_modes[p] / 4) + 2;
            }
            const int weights = md.gw * md.gh * md.gd * (md.dual + 1);
            // Repeats the budget of ref::decode(). Both sides must arrive at the same level,
            // because the block does not record it and symbols packed at another level would be
            // read back wrongly.
            const int H = sym.partition_count > 1 && !sym.endpoint_modes_matched ? 3 * sym.partition_count - 4 : 0;
            const int budget = (sym.partition_count == 1 ? 111 : 99) - ref::ise_size(weights, md.level) - H - 2 * md.dual;
            int L = -1;
            for (int q = 20; q >= 0 && L < 0; --q)
                if (ref::ise_size(values, q) <= budget)
                    L = q;
            if (values > 18 || L < 4)
                continue;
            sym.endpoint_quant_level = L;
            for (int p = 0; p < sym.partition_count; ++p)
                for (int i = 0; i < 2 * (sym.endpoint_modes[p] / 4) + 2; ++i)
                    sym.endpoint_values[p][i] = pick(ref::kValues[L]);
            // Fills both planes completely, whatever the grid size and number of planes.
            for (int i = 0; i < 64; ++i) {
                sym.weights_first_plane[i] = uint8_t(pick(ref::kValues[md.level]));
                sym.weights_second_plane[i] = uint8_t(pick(ref::kValues[md.level]));
            }
            sym.second_plane_channel = pick(4);
            const physical_compressed_block pb = symbolic_to_physical(s.bx, s.by, s.bz, sym);
            blocks.insert(blocks.end(), pb.data, pb.data + 16);
            for (int p = 0; p < sym.partition_count; ++p)
                ++cems[size_t(sym.endpoint_modes[p])];
            ++counts[size_t(sym.partition_count)];
            dual += md.dual;
            // Requires that what the codec packed is a valid block to the reference as well,
            // before the images are compared.
            ASSERT_FALSE(ref::decode(pb.data, s.bx, s.by, s.bz, ref::kHdr)[0].error) << "block mode " << m;
        }
        expect_reference_decode(s, blocks);
    }
    // Shows that the random choice really reached every endpoint mode, every partition count and
    // enough dual planes.
    for (int c = 0; c < 16; ++c)
        EXPECT_GT(cems[size_t(c)], 50) << "endpoint mode " << c;
    for (int p = 1; p <= 4; ++p)
        EXPECT_GT(counts[size_t(p)], 50) << p << " partitions";
    EXPECT_GT(dual, 300);
}

// The compressor's blocks at every Vulkan size: the codec decodes them as the reference does, and
// the reference's decode differs from the source by exactly the error the compressor reports:
// squared differences in the 16-bit working scale, each weighing 1 / (65535^2 x 1e-10) with
// these presets (the weight over the square of the scale's slope); the quick pass reports 2.5
// times it.
TEST(AstcReferenceDecode, CompressedBlocksHaveTheErrorTheCompressorReports) {
    for (const astc_test::synthetic& pic : astc_test::synthetic_images()) {
        SCOPED_TRACE(pic.name);
        for (auto& size : kVulkan) {
            const int bx = size[0], by = size[1];
            SCOPED_TRACE(std::to_string(bx) + "x" + std::to_string(by));
            const shape s{bx, by, 1, 2 * bx, 2 * by, 1};
            auto img = astc_test::make_image(s.w, s.h, pic.texel);
            // Built afresh for each block size, because the next call adjusts it for that size.
            error_weighting_params p = astc_test::preset(false);
            expand_block_artifact_suppression(bx, by, 1, &p);
            std::vector<uint8_t> blocks;
            for (int y = 0; y < s.h; y += by)
                for (int x = 0; x < s.w; x += bx) {
                    imageblock blk;
                    fetch_imageblock(img.get(), &blk, bx, by, 1, x, y, 0, kIdentity);
                    symbolic_compressed_block scb;
                    const float reported = compress_symbolic_block(*img, decode_ldr, bx, by, 1, p, blk, &scb);
                    const physical_compressed_block pb = symbolic_to_physical(bx, by, 1, scb);
                    blocks.insert(blocks.end(), pb.data, pb.data + 16);
                    const std::vector<ref::texel> t = ref::decode(pb.data, bx, by, 1, ref::kLdr);
                    // The sum below is kept in float and in a set order, channels within a texel
                    // first and then texels, because the result is compared for equality and
                    // another order or precision could round differently.
                    const float weight = 1.0f / ((65535.0f * 65535.0f) * 1e-10f);
                    float error = 0;
                    for (int i = 0; i < bx * by; ++i) {
                        ASSERT_FALSE(t[size_t(i)].error);
                        const uint8_t* src = &img->data8[img->index(x + i % bx, y + i / bx, 0)];
                        float e = 0;
                        for (int c = 0; c < 4; ++c) {
                            // The source byte is brought to the 0 to 65535 scale and compared with
                            // the decoded value before any reduction to 8 bits.
                            const float d = std::fabs(65535.0f * (float(src[c]) / 255.0f) - float(t[size_t(i)].c[c]));
                            e += (d * d) * weight;
                        }
                        error += e;
                    }
                    const float per_texel = error / float(bx * by);
                    // Two exact values are accepted, the mean error per texel or 2.5 times it, and
                    // no tolerance is given.
                    EXPECT_TRUE(reported == per_texel || reported == 2.5f * per_texel)
                        << "block at " << x << "," << y << ": reported " << reported << ", decoded " << per_texel;
                }
            const image_ptr dec = codec_image(s, blocks, ref::kLdr);
            EXPECT_EQ(first_difference(s, blocks, reference_image(s, blocks, ref::kLdr), texels_of(*dec)), "");
        }
    }
}

} // namespace
