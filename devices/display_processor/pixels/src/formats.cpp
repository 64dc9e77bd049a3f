// The format registry, its queries and the unpackers. Each unpacker is one loop shape
// instantiated over a row of the field table, so the format is resolved once, at latch.
#include "dplib/formats.h"
#include "unpack_reference.h"

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#include <immintrin.h>
#endif

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "stored words are read as host words");

namespace DPU_V1 {

unsigned expandBits(unsigned value, unsigned n, unsigned m) {
    m &= 0xFF;
    if (n == 0 || m == n) return value;
    if (n > 32) n = 32;
    const unsigned v = n >= 32 ? value : value & ((1u << n) - 1);
    uint64_t result = v;
    // A narrower destination leaves the value as it is.
    unsigned remaining = m > n ? m - n : 0;
    while (remaining > 0) {
        unsigned k = std::min(n, remaining);
        result = (result << k) | (v >> (n - k));
        remaining -= k;
    }
    return unsigned(result);
}

const FormatName kFormatNames[28] = {
    {0, "ARGB_2101010"},    {1, "ABGR_2101010"},   {2, "RGBA_1010102"},   {3, "BGRA_1010102"},
    {8, "ARGB_8888"},       {9, "ABGR_8888"},      {10, "RGBA_8888"},     {11, "BGRA_8888"},
    {16, "XRGB_8888"},      {17, "XBGR_8888"},     {18, "RGBX_8888"},     {19, "BGRX_8888"},
    {24, "RGB_888"},        {25, "BGR_888"},       {32, "RGBA_5551"},     {33, "ABGR_1555"},
    {34, "RGB_565"},        {35, "BGR_565"},       {40, "XYUV_444_P1_8"}, {41, "YUV_422_P2_8"},
    {42, "VYUY_422_P1_8"},  {43, "YVYU_422_P1_8"}, {44, "YUV_420_P1_8"},  {46, "YUV_420_P2_8"},
    {47, "YUV_420_P3_8"},   {48, "XYUV_444_P1_10"}, {54, "YUV_420_P1_10"}, {55, "YUV_420_P2_10"},
};

namespace {

using dplib::pixel_t;

enum Rule : uint8_t { C10, C8, C6, C5, A8, A2, A1, OPAQUE, Y8, Y10, WHITE10 };

struct Field {
    uint8_t shift, bits;
    Rule rule;
};
struct Desc {
    Field ch[4];
};

constexpr uint16_t expand(Rule r, uint32_t v) {
    switch (r) {
    case C10: return uint16_t(((v << 6) | (v >> 4)) & 0xFFF0);
    case C8: return uint16_t((v << 8) | (v & 0xF0));
    case C6: return uint16_t(v * 0x410);
    case C5: return uint16_t((v * 0x842) & 0xFFF0);
    case A8: return uint16_t(v << 8);
    case A2: return uint16_t(v * 0x5500);
    case A1: return v ? 0xFF00 : 0;
    case OPAQUE: return 0xFF00;
    case Y8: return uint16_t(v << 8);
    case Y10: return uint16_t(v << 6);
    case WHITE10: return 0xFFF0;
    }
    return 0;
}

constexpr uint16_t field(const Field& f, uint64_t w) {
    return expand(f.rule, uint32_t((w >> f.shift) & ((1u << f.bits) - 1)));
}

inline void store(pixel_t* __restrict o, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
    o->c0 = c0;
    o->c1 = c1;
    o->c2 = c2;
    o->c3 = c3;
}

// One pixel per stored unit of 16, 24 or 32 bits.
constexpr Desc kSingle[] = {
    /* 0 ARGB_2101010 */ {{{20, 10, C10}, {10, 10, C10}, {0, 10, C10}, {30, 2, A2}}},
    /* 1 ABGR_2101010 */ {{{0, 10, C10}, {10, 10, C10}, {20, 10, C10}, {30, 2, A2}}},
    /* 2 RGBA_1010102 */ {{{22, 10, C10}, {12, 10, C10}, {2, 10, C10}, {0, 2, A2}}},
    /* 3 BGRA_1010102 */ {{{2, 10, C10}, {12, 10, C10}, {22, 10, C10}, {0, 2, A2}}},
    /* 4 ARGB_8888 */ {{{16, 8, C8}, {8, 8, C8}, {0, 8, C8}, {24, 8, A8}}},
    /* 5 ABGR_8888 */ {{{0, 8, C8}, {8, 8, C8}, {16, 8, C8}, {24, 8, A8}}},
    /* 6 RGBA_8888 */ {{{24, 8, C8}, {16, 8, C8}, {8, 8, C8}, {0, 8, A8}}},
    /* 7 BGRA_8888 */ {{{8, 8, C8}, {16, 8, C8}, {24, 8, C8}, {0, 8, A8}}},
    /* 8 XRGB_8888 */ {{{16, 8, C8}, {8, 8, C8}, {0, 8, C8}, {0, 1, OPAQUE}}},
    /* 9 XBGR_8888 */ {{{0, 8, C8}, {8, 8, C8}, {16, 8, C8}, {0, 1, OPAQUE}}},
    /* 10 RGBX_8888 */ {{{24, 8, C8}, {16, 8, C8}, {8, 8, C8}, {0, 1, OPAQUE}}},
    /* 11 BGRX_8888 */ {{{8, 8, C8}, {16, 8, C8}, {24, 8, C8}, {0, 1, OPAQUE}}},
    /* 12 XYUV_444_P1_8 */ {{{16, 8, Y8}, {8, 8, Y8}, {0, 8, Y8}, {0, 1, OPAQUE}}},
    /* 13 XYUV_444_P1_10 */ {{{10, 10, Y10}, {0, 10, Y10}, {20, 10, Y10}, {0, 1, WHITE10}}},
    /* 14 RGBA_5551 */ {{{11, 5, C5}, {6, 5, C5}, {1, 5, C5}, {0, 1, A1}}},
    /* 15 ABGR_1555 */ {{{0, 5, C5}, {5, 5, C5}, {10, 5, C5}, {15, 1, A1}}},
    /* 16 RGB_565 */ {{{11, 5, C5}, {5, 6, C6}, {0, 5, C5}, {0, 1, OPAQUE}}},
    /* 17 BGR_565 */ {{{0, 5, C5}, {5, 6, C6}, {11, 5, C5}, {0, 1, OPAQUE}}},
    /* 18 RGB_888 */ {{{16, 8, C8}, {8, 8, C8}, {0, 8, C8}, {0, 1, OPAQUE}}},
    /* 19 BGR_888 */ {{{0, 8, C8}, {8, 8, C8}, {16, 8, C8}, {0, 1, OPAQUE}}},
};

template <size_t I>
void unpackWord32(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    constexpr Desc D = kSingle[I];
    const uint8_t* __restrict p = s.plane[0] + (offset & ~3u);
    pixel_t* __restrict o = d.line[0];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * size_t(i), 4);
        store(o + i, field(D.ch[0], w), field(D.ch[1], w), field(D.ch[2], w), field(D.ch[3], w));
    }
}

template <size_t I>
void unpackWord16(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    constexpr Desc D = kSingle[I];
    const uint8_t* __restrict p = s.plane[0] + (offset & ~1u);
    pixel_t* __restrict o = d.line[0];
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t w;
        std::memcpy(&w, p + 2 * size_t(i), 2);
        store(o + i, field(D.ch[0], w), field(D.ch[1], w), field(D.ch[2], w), field(D.ch[3], w));
    }
}

template <size_t I>
void unpackBytes24(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    constexpr Desc D = kSingle[I];
    const uint8_t* p = s.plane[0] + offset;
    pixel_t* o = d.line[0];
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* q = p + 3 * size_t(i);
        uint32_t w = q[0] | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16;
        store(o + i, field(D.ch[0], w), field(D.ch[1], w), field(D.ch[2], w), field(D.ch[3], w));
    }
}

// One 32-bit word gives two pixels sharing U and V: Y0, Y1, U, V.
constexpr Field kPair[2][4] = {
    /* VYUY */ {{0, 8, Y8}, {16, 8, Y8}, {8, 8, Y8}, {24, 8, Y8}},
    /* YVYU */ {{8, 8, Y8}, {24, 8, Y8}, {0, 8, Y8}, {16, 8, Y8}},
};

template <size_t I>
void unpackPair32(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint8_t* p = s.plane[0] + (offset & ~3u);
    pixel_t* o = d.line[0];
    const uint32_t words = (uint32_t(n) + 1) / 2;
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * size_t(i), 4);
        uint16_t u = field(kPair[I][2], w), v = field(kPair[I][3], w);
        store(o + 2 * i, field(kPair[I][0], w), u, v, 0xFF00);
        store(o + 2 * i + 1, field(kPair[I][1], w), u, v, 0xFF00);
    }
}

// One 64-bit word gives 2 x 2 pixels; the count is that of both lines together.
void unpackQuad64(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint8_t* p = s.plane[0] + (offset & ~7u);
    const uint32_t words = (uint32_t(n) + 3) / 4;
    pixel_t* a = d.line[0];
    pixel_t* b = d.line[1];
    for (uint32_t i = 0; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, p + 8 * size_t(i), 8);
        auto y = [w](int sh) { return uint16_t(((w >> sh) & 0x3FF) << 6); };
        auto alpha = [w](int bit) { return uint16_t((w >> bit) & 1 ? 0xFF00 : 0); };
        const uint16_t u = y(10), v = y(42);
        store(a + 2 * i, y(0), u, v, alpha(30));
        store(a + 2 * i + 1, y(20), u, v, alpha(62));
        store(b + 2 * i, y(32), u, v, alpha(31));
        store(b + 2 * i + 1, y(52), u, v, alpha(63));
    }
}

void unpackP2_8(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint8_t* __restrict y = s.plane[0] + offset;
    const uint8_t* __restrict c = s.plane[1] + offset;
    pixel_t* __restrict o = d.line[0];
    const uint32_t pairs = (uint32_t(n) + 1) / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
        const uint16_t u = uint16_t(c[2 * i] << 8), v = uint16_t(c[2 * i + 1] << 8);
        store(o + 2 * i, uint16_t(y[2 * i] << 8), u, v, 0xFF00);
        store(o + 2 * i + 1, uint16_t(y[2 * i + 1] << 8), u, v, 0xFF00);
    }
}

void unpackP3_8(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint8_t* y = s.plane[0] + offset;
    const uint8_t* cu = s.plane[1] + offset;
    const uint8_t* cv = s.plane[2] + offset;
    pixel_t* o = d.line[0];
    const uint32_t pairs = (uint32_t(n) + 1) / 2;
    for (uint32_t i = 0; i < pairs; ++i) {
        const uint16_t u = uint16_t(cu[i] << 8), v = uint16_t(cv[i] << 8);
        store(o + 2 * i, uint16_t(y[2 * i] << 8), u, v, 0xFF00);
        store(o + 2 * i + 1, uint16_t(y[2 * i + 1] << 8), u, v, 0xFF00);
    }
}

void unpackP2_10(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint8_t* y = s.plane[0] + (offset & ~1u);
    const uint8_t* c = s.plane[1] + (offset & ~1u);
    pixel_t* o = d.line[0];
    const uint32_t pairs = (uint32_t(n) + 1) / 2;
    auto word = [](const uint8_t* p, size_t i) {
        uint16_t w;
        std::memcpy(&w, p + 2 * i, 2);
        return uint16_t(w & 0xFFC0);
    };
    for (uint32_t i = 0; i < pairs; ++i) {
        const uint16_t u = word(c, 2 * i), v = word(c, 2 * i + 1);
        store(o + 2 * i, word(y, 2 * i), u, v, 0xFF00);
        store(o + 2 * i + 1, word(y, 2 * i + 1), u, v, 0xFF00);
    }
}


#ifdef __SSE2__
// Vector forms of the same shapes, for the rows whose fields fit 16-bit lanes. Tails go
// through the scalar loops above.

constexpr bool byteFields(const Desc& d) {
    for (const Field& f : d.ch)
        if (f.rule != OPAQUE && (f.bits != 8 || f.shift % 8 || (f.rule != C8 && f.rule != A8 && f.rule != Y8)))
            return false;
    return true;
}
constexpr int byteShuffle(const Desc& d) {
    int imm = 0;
    for (int k = 0; k < 4; ++k) imm |= (d.ch[k].rule == OPAQUE ? 0 : d.ch[k].shift / 8) << (2 * k);
    return imm;
}
constexpr uint16_t laneMask(const Field& f) {
    return f.rule == OPAQUE ? 0 : f.rule == C8 ? 0xFFF0 : 0xFF00;
}
constexpr uint16_t laneSet(const Field& f) { return f.rule == OPAQUE ? 0xFF00 : 0; }

// 8-bit fields of a 32-bit word: each byte doubled into a 16-bit lane, lanes picked and masked.
template <size_t I>
void unpackWord32Bytes(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    constexpr Desc D = kSingle[I];
    constexpr int imm = byteShuffle(D);
    const __m128i mask = _mm_setr_epi16(laneMask(D.ch[0]), laneMask(D.ch[1]), laneMask(D.ch[2]), laneMask(D.ch[3]),
                                        laneMask(D.ch[0]), laneMask(D.ch[1]), laneMask(D.ch[2]), laneMask(D.ch[3]));
    const __m128i set = _mm_setr_epi16(laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]),
                                       laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]));
    const uint8_t* p = s.plane[0] + (offset & ~3u);
    pixel_t* o = d.line[0];
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t(i)));
        __m128i lo = _mm_unpacklo_epi8(in, in), hi = _mm_unpackhi_epi8(in, in);
        lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, imm), imm);
        hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, imm), imm);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_or_si128(_mm_and_si128(lo, mask), set));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i + 2), _mm_or_si128(_mm_and_si128(hi, mask), set));
    }
    PixelSource rest{{p + 4 * size_t(i), nullptr, nullptr}};
    PixelDest out{{o + i, nullptr}};
    unpackWord32<I>(rest, out, count - i, 0);
}

// Four channel vectors of eight pixels to pixel order.
inline void storeChannels(pixel_t* o, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    const __m128i a = _mm_unpacklo_epi16(c0, c1), b = _mm_unpackhi_epi16(c0, c1);
    const __m128i c = _mm_unpacklo_epi16(c2, c3), e = _mm_unpackhi_epi16(c2, c3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi32(a, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2), _mm_unpackhi_epi32(a, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpacklo_epi32(b, e));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 6), _mm_unpackhi_epi32(b, e));
}

template <int shift, int bits, Rule rule>
inline __m128i lane16(__m128i w) {
    const __m128i x = _mm_and_si128(_mm_srli_epi16(w, shift), _mm_set1_epi16(int16_t((1 << bits) - 1)));
    switch (rule) {
    case C5: return _mm_and_si128(_mm_mullo_epi16(x, _mm_set1_epi16(0x842)), _mm_set1_epi16(int16_t(0xFFF0)));
    case C6: return _mm_mullo_epi16(x, _mm_set1_epi16(0x410));
    case A1: return _mm_andnot_si128(_mm_cmpeq_epi16(x, _mm_setzero_si128()), _mm_set1_epi16(int16_t(0xFF00)));
    default: return _mm_set1_epi16(int16_t(0xFF00));
    }
}

template <size_t I>
void unpackWord16Lanes(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    constexpr Desc D = kSingle[I];
    const uint8_t* p = s.plane[0] + (offset & ~1u);
    pixel_t* o = d.line[0];
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * size_t(i)));
        storeChannels(o + i, lane16<D.ch[0].shift, D.ch[0].bits, D.ch[0].rule>(w),
                      lane16<D.ch[1].shift, D.ch[1].bits, D.ch[1].rule>(w),
                      lane16<D.ch[2].shift, D.ch[2].bits, D.ch[2].rule>(w),
                      lane16<D.ch[3].shift, D.ch[3].bits, D.ch[3].rule>(w));
    }
    PixelSource rest{{p + 2 * size_t(i), nullptr, nullptr}};
    PixelDest out{{o + i, nullptr}};
    unpackWord16<I>(rest, out, count - i, 0);
}

// Luma bytes and U, V byte pairs, sixteen pixels at a time.
void unpackP2_8Lanes(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint32_t pixels = (uint32_t(n) + 1) & ~1u;
    const uint8_t* y = s.plane[0] + offset;
    const uint8_t* c = s.plane[1] + offset;
    pixel_t* o = d.line[0];
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi16(int16_t(0xFF00));
    const __m128i low = _mm_set1_epi32(0xFFFF);
    uint32_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        const __m128i cv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
        for (int half = 0; half < 2; ++half) {
            const __m128i yw = half ? _mm_unpackhi_epi8(zero, yv) : _mm_unpacklo_epi8(zero, yv);
            const __m128i uv = half ? _mm_unpackhi_epi8(zero, cv) : _mm_unpacklo_epi8(zero, cv);
            const __m128i u = _mm_and_si128(uv, low), v = _mm_srli_epi32(uv, 16);
            storeChannels(o + i + 8 * half, yw, _mm_or_si128(u, _mm_slli_epi32(u, 16)),
                          _mm_or_si128(v, _mm_slli_epi32(v, 16)), alpha);
        }
    }
    if (i < pixels) {
        PixelSource rest{{y + i, c + i, nullptr}};
        PixelDest out{{o + i, nullptr}};
        unpackP2_8(rest, out, pixels - i, 0);
    }
}
// The same shapes with 32-byte vectors, taken when the processor has them.
#define VP_AVX2 __attribute__((target("avx2")))

// Before a call into the 16-byte code: the compiler leaves the vectors' upper halves set across
// such a call, and 16-byte instructions after 32-byte ones then stalled the core for longer than
// a whole line took.
VP_AVX2 inline void leaveWideVectors() { _mm256_zeroupper(); }

// Pixels to write before the output reaches a 32-byte boundary (0 when pixels of 8 bytes never
// reach one): a 32-byte store across two cache lines costs about twice one within a line.
inline uint32_t pixelsToLineAlignment(const pixel_t* o, uint32_t step) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(o);
    if (a % (8 * step)) return 0;
    return uint32_t((32 - (a & 31)) & 31) / 8;
}

// The byte picks of two pixels per 16-byte half: each channel's byte twice into its 16-bit lane,
// the low half picking pixels 0-1 and the high half pixels 2-3 of four words loaded into both.
constexpr std::array<int8_t, 32> byteSpread(const Desc& d) {
    std::array<int8_t, 32> c{};
    for (int half = 0; half < 2; ++half)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 4; ++k) {
                const int from = 4 * (2 * half + j) + (d.ch[k].rule == OPAQUE ? 0 : d.ch[k].shift / 8);
                c[size_t(16 * half + 8 * j + 2 * k)] = c[size_t(16 * half + 8 * j + 2 * k + 1)] = int8_t(from);
            }
    return c;
}

// Four pixels per byte shuffle: 16 bytes of words are loaded into both halves of a vector and
// one in-half shuffle spreads them into the four pixels' lanes (two per half), so no step has to
// move data across halves.
template <size_t I>
VP_AVX2 void unpackWord32BytesAvx2(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    constexpr Desc D = kSingle[I];
    static constexpr std::array<int8_t, 32> kSpread = byteSpread(D);
    const __m256i spread = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kSpread.data()));
    const __m256i mask =
        _mm256_setr_epi16(laneMask(D.ch[0]), laneMask(D.ch[1]), laneMask(D.ch[2]), laneMask(D.ch[3]),
                          laneMask(D.ch[0]), laneMask(D.ch[1]), laneMask(D.ch[2]), laneMask(D.ch[3]),
                          laneMask(D.ch[0]), laneMask(D.ch[1]), laneMask(D.ch[2]), laneMask(D.ch[3]),
                          laneMask(D.ch[0]), laneMask(D.ch[1]), laneMask(D.ch[2]), laneMask(D.ch[3]));
    const __m256i set = _mm256_setr_epi16(laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]),
                                          laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]),
                                          laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]),
                                          laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]));
    const uint8_t* p = s.plane[0] + (offset & ~3u);
    pixel_t* o = d.line[0];
    if (count < 8) {
        leaveWideVectors();
        return unpackWord32<I>(s, d, count, offset);
    }
    const auto eight = [&](uint32_t i) VP_AVX2 {
        const __m256i a = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t(i))));
        const __m256i b =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * size_t(i) + 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i),
                            _mm256_or_si256(_mm256_and_si256(_mm256_shuffle_epi8(a, spread), mask), set));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + i + 4),
                            _mm256_or_si256(_mm256_and_si256(_mm256_shuffle_epi8(b, spread), mask), set));
    };
    // The pixels before the 32-byte boundary and those after the last whole step each come from
    // one more step that overlaps its neighbour, writing the same values twice.
    const uint32_t lead = pixelsToLineAlignment(o, 1);
    if (lead) eight(0);
    uint32_t i = lead;
    for (; i + 8 <= count; i += 8) eight(i);
    if (i < count) eight(count - 8);
}

// The product that widens a 16-bit format's field value (C5 keeps its top twelve bits).
constexpr uint16_t widening(const Field& f) {
    switch (f.rule) {
    case C5: return 0x842;
    case C6: return 0x410;
    case A1: return 0xFF00;
    default: return 0;
    }
}

// The factors of one channel: 2^(16 - shift), whose high product moves the field to the bottom
// of its lane, and the widening product.
template <size_t I, int K>
VP_AVX2 inline __m256i downFactor16() {
    constexpr Field f = kSingle[I].ch[K];
    return _mm256_set1_epi16(int16_t(uint16_t(f.shift ? 1u << (16 - f.shift) : 1u)));
}
template <size_t I, int K>
VP_AVX2 inline __m256i widenFactor16() {
    return _mm256_set1_epi16(int16_t(widening(kSingle[I].ch[K])));
}

// One channel of sixteen pixels, one pixel per lane: the field value alone, then its product.
template <size_t I, int K>
VP_AVX2 inline __m256i channel16(__m256i w, __m256i down, __m256i widen) {
    constexpr Field f = kSingle[I].ch[K];
    static_assert(f.rule == C5 || f.rule == C6 || f.rule == A1 || f.rule == OPAQUE, "a 16-bit format's rule");
    if constexpr (f.rule == OPAQUE) {
        return _mm256_set1_epi16(int16_t(laneSet(f)));
    } else {
        constexpr uint16_t mask = uint16_t((1u << f.bits) - 1);
        __m256i v;
        if constexpr (f.shift == 0) v = _mm256_and_si256(w, _mm256_set1_epi16(int16_t(mask)));
        else if constexpr (f.shift + f.bits == 16) v = _mm256_mulhi_epu16(w, down);
        else v = _mm256_mulhi_epu16(_mm256_and_si256(w, _mm256_set1_epi16(int16_t(uint16_t(mask << f.shift)))), down);
        v = _mm256_mullo_epi16(v, widen);
        if constexpr (f.rule == C5) return _mm256_and_si256(v, _mm256_set1_epi16(int16_t(0xFFF0)));
        else return v;
    }
}

// Sixteen pixels' words, each channel widened for all sixteen at once, then woven into pixels.
// The weave keeps to 128-bit halves, so each half's words must already be the pixels that its
// half of every store holds: 0-1, 4-5, 8-9, 12-13 low and 2-3, 6-7, 10-11, 14-15 high. Inside
// the line they are blended from three loads (the two offset ones read 12 bytes either side);
// at its ends the natural load's halves are paired as they are stored instead.
template <size_t I>
VP_AVX2 void unpackWord16LanesAvx2(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const uint8_t* p = s.plane[0] + (offset & ~1u);
    pixel_t* o = d.line[0];
    if (count < 16) {
        leaveWideVectors();
        return unpackWord16<I>(s, d, count, offset);
    }
    // The factors are kept opaque: known ones would be folded into shifts and adds, which
    // share their units with the weave's shuffles.
    __m256i d0 = downFactor16<I, 0>(), d1 = downFactor16<I, 1>(), d2 = downFactor16<I, 2>(),
            d3 = downFactor16<I, 3>();
    __m256i w0 = widenFactor16<I, 0>(), w1 = widenFactor16<I, 1>(), w2 = widenFactor16<I, 2>(),
            w3 = widenFactor16<I, 3>();
    asm("" : "+x"(d0), "+x"(d1), "+x"(d2), "+x"(d3));
    asm("" : "+x"(w0), "+x"(w1), "+x"(w2), "+x"(w3));
    const auto weave = [&](__m256i w, __m256i& q0, __m256i& q1, __m256i& q2, __m256i& q3) VP_AVX2 {
        const __m256i c0 = channel16<I, 0>(w, d0, w0), c1 = channel16<I, 1>(w, d1, w1);
        const __m256i c2 = channel16<I, 2>(w, d2, w2), c3 = channel16<I, 3>(w, d3, w3);
        const __m256i x0 = _mm256_unpacklo_epi16(c0, c1), x1 = _mm256_unpackhi_epi16(c0, c1);
        const __m256i y0 = _mm256_unpacklo_epi16(c2, c3), y1 = _mm256_unpackhi_epi16(c2, c3);
        q0 = _mm256_unpacklo_epi32(x0, y0);
        q1 = _mm256_unpackhi_epi32(x0, y0);
        q2 = _mm256_unpacklo_epi32(x1, y1);
        q3 = _mm256_unpackhi_epi32(x1, y1);
    };
    // Natural halves: pixels 0-1, 2-3, 4-5, 6-7 in the low halves and 8-15 likewise high.
    const auto natural = [&](uint32_t at) VP_AVX2 {
        __m256i q0, q1, q2, q3;
        weave(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * size_t(at))), q0, q1, q2, q3);
        __m256i* out = reinterpret_cast<__m256i*>(o + at);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(q2, q3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(q0, q1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(q2, q3, 0x31));
    };
    // The pixels before the 32-byte boundary and those after the last whole step each come from
    // one more natural step that overlaps its neighbour, writing the same values twice.
    const uint32_t lead = pixelsToLineAlignment(o, 1);
    if (lead) natural(0);
    uint32_t i = lead;
    for (; i < 6 && i + 16 <= count; i += 16) natural(i);
    // Words two apart, as 32-bit pairs: low half 0, 4, 2, 6 and high half 1, 5, 3, 7.
    for (; i + 22 <= count; i += 16) {
        const uint8_t* q = p + 2 * size_t(i);
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i ahead = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 12));
        const __m256i behind = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q - 12));
        __m256i q0, q1, q2, q3;
        weave(_mm256_blend_epi32(_mm256_blend_epi32(at, ahead, 0x0A), behind, 0x50), q0, q1, q2, q3);
        __m256i* out = reinterpret_cast<__m256i*>(o + i);
        _mm256_storeu_si256(out, q0);
        _mm256_storeu_si256(out + 1, q2);
        _mm256_storeu_si256(out + 2, q1);
        _mm256_storeu_si256(out + 3, q3);
    }
    for (; i + 16 <= count; i += 16) natural(i);
    if (i < count) natural(count - 16);
}

// Each pair's Y0, Y1, U, V bytes side by side, then one byte shuffle per four pixels puts
// them in the high bytes of their channels.
VP_AVX2 void unpackP2_8Avx2(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint32_t pixels = (uint32_t(n) + 1) & ~1u;
    const uint8_t* y = s.plane[0] + offset;
    const uint8_t* c = s.plane[1] + offset;
    pixel_t* o = d.line[0];
    constexpr char Z = char(0x80);
    // Pair g of four in the low lane, pair g + 1 in the high lane.
    const __m256i first = _mm256_setr_epi8(Z, 0, Z, 2, Z, 3, Z, Z, Z, 1, Z, 2, Z, 3, Z, Z,
                                           Z, 4, Z, 6, Z, 7, Z, Z, Z, 5, Z, 6, Z, 7, Z, Z);
    const __m256i second = _mm256_setr_epi8(Z, 8, Z, 10, Z, 11, Z, Z, Z, 9, Z, 10, Z, 11, Z, Z,
                                            Z, 12, Z, 14, Z, 15, Z, Z, Z, 13, Z, 14, Z, 15, Z, Z);
    const __m256i alpha = _mm256_set1_epi64x(int64_t(0xFF00ull << 48));
    if (pixels < 16) {
        leaveWideVectors();
        return unpackP2_8(s, d, count, offset);
    }
    const auto sixteen = [&](uint32_t i) VP_AVX2 {
        // Both planes loaded into both halves (a load, no shuffle), so the in-half interleave
        // gives each half the same pairs without a move across halves.
        const __m256i yv = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i)));
        const __m256i cv = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
        const __m256i lo = _mm256_unpacklo_epi16(yv, cv);
        const __m256i hi = _mm256_unpackhi_epi16(yv, cv);
        __m256i* out = reinterpret_cast<__m256i*>(o + i);
        _mm256_storeu_si256(out, _mm256_or_si256(_mm256_shuffle_epi8(lo, first), alpha));
        _mm256_storeu_si256(out + 1, _mm256_or_si256(_mm256_shuffle_epi8(lo, second), alpha));
        _mm256_storeu_si256(out + 2, _mm256_or_si256(_mm256_shuffle_epi8(hi, first), alpha));
        _mm256_storeu_si256(out + 3, _mm256_or_si256(_mm256_shuffle_epi8(hi, second), alpha));
    };
    // The pairs before the 32-byte boundary and those after the last whole step each come from
    // one more step that overlaps its neighbour (a step starts on a pair), writing the same
    // values twice.
    const uint32_t lead = pixelsToLineAlignment(o, 2);
    if (lead) sixteen(0);
    uint32_t i = lead;
    for (; i + 16 <= pixels; i += 16) sixteen(i);
    if (i < pixels) sixteen(pixels - 16);
}

// The 16-bit formats with 64-byte vectors: each pixel's word is spread to the four words of its
// output, where one per-word shift, mask, product and mask-and-set make all four channels at
// once, in place of the 32-byte loop's weave, whose shuffles, not its stores, set its pace.
#define VP_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))

// Pixels to write before the output reaches a 64-byte boundary.
inline uint32_t pixelsToWideLineAlignment(const pixel_t* o) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(o);
    if (a % 8) return 0;
    return uint32_t((64 - (a & 63)) & 63) / 8;
}

// The 64-byte loops' steps of 32 pixels: the first at 0, then from `next` on (the boundary
// after a lead), the last one ending at `end` over its neighbour; false after the last.
inline bool nextWideStep(uint32_t& at, uint32_t& next, uint32_t end) {
    if (next + 32 <= end) {
        at = next;
        next += 32;
    } else if (next < end) {
        at = end - 32;
        next = end;
    } else {
        return false;
    }
    return true;
}

// The four words of one pixel's output, from one value per channel.
constexpr uint64_t fourWords(uint16_t a, uint16_t b, uint16_t c, uint16_t e) {
    return uint64_t(a) | uint64_t(b) << 16 | uint64_t(c) << 32 | uint64_t(e) << 48;
}
constexpr uint16_t fieldShift(const Field& f) { return f.rule == OPAQUE ? 0 : f.shift; }
constexpr uint16_t fieldMask(const Field& f) { return f.rule == OPAQUE ? 0 : uint16_t((1u << f.bits) - 1); }
constexpr uint16_t fieldKeep(const Field& f) { return f.rule == C5 ? 0xFFF0 : f.rule == OPAQUE ? 0 : 0xFFFF; }

template <size_t I>
VP_AVX512 void unpackWord16Avx512(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    if (count < 32) return unpackWord16LanesAvx2<I>(s, d, count, offset);
    const uint8_t* p = s.plane[0] + (offset & ~1u);
    pixel_t* o = d.line[0];
    constexpr Desc D = kSingle[I];
    const __m512i shift = _mm512_set1_epi64(int64_t(
        fourWords(fieldShift(D.ch[0]), fieldShift(D.ch[1]), fieldShift(D.ch[2]), fieldShift(D.ch[3]))));
    const __m512i mask = _mm512_set1_epi64(
        int64_t(fourWords(fieldMask(D.ch[0]), fieldMask(D.ch[1]), fieldMask(D.ch[2]), fieldMask(D.ch[3]))));
    const __m512i widen = _mm512_set1_epi64(
        int64_t(fourWords(widening(D.ch[0]), widening(D.ch[1]), widening(D.ch[2]), widening(D.ch[3]))));
    const __m512i keep = _mm512_set1_epi64(
        int64_t(fourWords(fieldKeep(D.ch[0]), fieldKeep(D.ch[1]), fieldKeep(D.ch[2]), fieldKeep(D.ch[3]))));
    const __m512i set = _mm512_set1_epi64(
        int64_t(fourWords(laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]))));
    // Pixel word j of the 32 into the four words of output pixel j, eight pixels per vector.
    const __m512i spread = _mm512_set_epi16(7, 7, 7, 7, 6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 3, 3, 3, 3, 2, 2, 2, 2,
                                            1, 1, 1, 1, 0, 0, 0, 0);
    const __m512i eight = _mm512_set1_epi16(8);
    const __m512i spread1 = _mm512_add_epi16(spread, eight), spread2 = _mm512_add_epi16(spread1, eight),
                  spread3 = _mm512_add_epi16(spread2, eight);
    // As the 32-byte loop, a step before the 64-byte boundary and one after the last whole step
    // overlap their neighbours. One loop body for all, so that it stays a single inlined loop.
    const uint32_t lead = pixelsToWideLineAlignment(o);
    uint32_t at = 0, next = lead ? lead : 32;
    for (;;) {
        const __m512i w = _mm512_loadu_si512(p + 2 * size_t(at));
        pixel_t* out = o + at;
        const __m512i v0 = _mm512_and_si512(_mm512_srlv_epi16(_mm512_permutexvar_epi16(spread, w), shift), mask);
        const __m512i v1 = _mm512_and_si512(_mm512_srlv_epi16(_mm512_permutexvar_epi16(spread1, w), shift), mask);
        const __m512i v2 = _mm512_and_si512(_mm512_srlv_epi16(_mm512_permutexvar_epi16(spread2, w), shift), mask);
        const __m512i v3 = _mm512_and_si512(_mm512_srlv_epi16(_mm512_permutexvar_epi16(spread3, w), shift), mask);
        // (product & keep) | set
        _mm512_storeu_si512(out, _mm512_ternarylogic_epi64(_mm512_mullo_epi16(v0, widen), keep, set, 0xEA));
        _mm512_storeu_si512(out + 8, _mm512_ternarylogic_epi64(_mm512_mullo_epi16(v1, widen), keep, set, 0xEA));
        _mm512_storeu_si512(out + 16, _mm512_ternarylogic_epi64(_mm512_mullo_epi16(v2, widen), keep, set, 0xEA));
        _mm512_storeu_si512(out + 24, _mm512_ternarylogic_epi64(_mm512_mullo_epi16(v3, widen), keep, set, 0xEA));
        if (!nextWideStep(at, next, count)) break;
    }
    _mm256_zeroupper();
}

// YUV_420_P2_8 with 64-byte byte permutes: 32 luma and 32 chroma bytes in one vector, each
// output vector's bytes picked from it by one single-source permute (on AMD family 26 the
// two-source permute took half as long again), the alpha ored in.
#define VP_AVX512_VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))

// Pixel j of four vectors of eight: its luma byte (index j) and its pair's two chroma bytes (32
// on) as the high bytes of its first three words; the permute's mask zeroes the others.
constexpr std::array<uint8_t, 256> p2_8Picks() {
    std::array<uint8_t, 256> b{};
    for (int j = 0; j < 32; ++j) {
        b[8 * j + 1] = uint8_t(j);
        b[8 * j + 3] = uint8_t(32 + (j & ~1));
        b[8 * j + 5] = uint8_t(32 + (j | 1));
    }
    return b;
}

VP_AVX512_VBMI void unpackP2_8Avx512(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    // A count that is negative as a signed value writes nothing, as in the narrower loops.
    const int32_t n = int32_t(count);
    if (n <= 0) return;
    const uint32_t pixels = (uint32_t(n) + 1) & ~1u;
    if (pixels < 32) return unpackP2_8Avx2(s, d, count, offset);
    const uint8_t* y = s.plane[0] + offset;
    const uint8_t* c = s.plane[1] + offset;
    pixel_t* o = d.line[0];
    alignas(64) static constexpr std::array<uint8_t, 256> picks = p2_8Picks();
    const __m512i pick0 = _mm512_load_si512(picks.data()), pick1 = _mm512_load_si512(picks.data() + 64),
                  pick2 = _mm512_load_si512(picks.data() + 128), pick3 = _mm512_load_si512(picks.data() + 192);
    const __mmask64 high = 0x2A2A2A2A2A2A2A2Aull; // bytes 1, 3 and 5 of each pixel
    const __m512i alpha = _mm512_set1_epi64(int64_t(0xFF00000000000000ull));
    // Steps start on a pair; as the other loops, one before the 64-byte boundary and one after
    // the last whole step overlap their neighbours.
    uint32_t lead = pixelsToWideLineAlignment(o);
    if (lead & 1) lead = 0;
    uint32_t at = 0, next = lead ? lead : 32;
    for (;;) {
        // (The masked insert: the plain one names an undefined vector gcc 12 warns of.)
        const __m512i lo = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + at)));
        const __m512i yc =
            _mm512_mask_inserti64x4(lo, 0xFF, lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + at)), 1);
        pixel_t* out = o + at;
        _mm512_storeu_si512(out, _mm512_or_si512(_mm512_maskz_permutexvar_epi8(high, pick0, yc), alpha));
        _mm512_storeu_si512(out + 8, _mm512_or_si512(_mm512_maskz_permutexvar_epi8(high, pick1, yc), alpha));
        _mm512_storeu_si512(out + 16, _mm512_or_si512(_mm512_maskz_permutexvar_epi8(high, pick2, yc), alpha));
        _mm512_storeu_si512(out + 24, _mm512_or_si512(_mm512_maskz_permutexvar_epi8(high, pick3, yc), alpha));
        if (!nextWideStep(at, next, pixels)) break;
    }
    _mm256_zeroupper();
}

// The 32-bit formats of 8-bit channels with 64-byte vectors: eight pixels' 32 bytes, each field's
// byte doubled into its lane by one single-source permute, then masked and set as the 32-byte
// loop does; a store per permute, half the stores of that loop.
constexpr std::array<uint8_t, 64> bytePicks(const Desc& d) {
    std::array<uint8_t, 64> c{};
    for (int j = 0; j < 8; ++j)
        for (int k = 0; k < 4; ++k) {
            const int from = 4 * j + (d.ch[k].rule == OPAQUE ? 0 : d.ch[k].shift / 8);
            c[size_t(8 * j + 2 * k)] = c[size_t(8 * j + 2 * k + 1)] = uint8_t(from);
        }
    return c;
}

template <size_t I>
VP_AVX512_VBMI void unpackWord32BytesAvx512(const PixelSource& s, const PixelDest& d, uint32_t count,
                                            uint32_t offset) {
    if (count < 8) return unpackWord32BytesAvx2<I>(s, d, count, offset);
    constexpr Desc D = kSingle[I];
    alignas(64) static constexpr std::array<uint8_t, 64> kPicks = bytePicks(D);
    const __m512i picks = _mm512_load_si512(kPicks.data());
    const __m512i mask = _mm512_set1_epi64(
        int64_t(fourWords(laneMask(D.ch[0]), laneMask(D.ch[1]), laneMask(D.ch[2]), laneMask(D.ch[3]))));
    const __m512i set = _mm512_set1_epi64(
        int64_t(fourWords(laneSet(D.ch[0]), laneSet(D.ch[1]), laneSet(D.ch[2]), laneSet(D.ch[3]))));
    const uint8_t* p = s.plane[0] + (offset & ~3u);
    pixel_t* o = d.line[0];
    const auto eight = [&](uint32_t i) VP_AVX512_VBMI {
        const __m512i in = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * size_t(i))));
        // (spread & mask) | set
        _mm512_storeu_si512(o + i, _mm512_ternarylogic_epi64(_mm512_maskz_permutexvar_epi8(~__mmask64(0), picks, in), mask, set, 0xEA));
    };
    // As the 32-byte loop, a step before the 64-byte boundary and one after the last whole step
    // overlap their neighbours.
    const uint32_t lead = pixelsToWideLineAlignment(o);
    if (lead) eight(0);
    uint32_t i = lead;
    for (; i + 8 <= count; i += 8) eight(i);
    if (i < count) eight(count - 8);
    _mm256_zeroupper();
}
#endif

struct FormatInfo {
    PixelUnpackFn unpack;
    uint8_t bytes2x2[2]; // plane 0, plane 1
    uint8_t pixelBytes;
    uint8_t subsampling;
    bool yuv, bgr;
    uint8_t laterPlanes = 0; // planes 2 and up: only the three-plane format has them
};

constexpr int kCodes = 64;

struct Table {
    FormatInfo f[kCodes] = {};
    Table() {
        auto set = [this](int code, PixelUnpackFn u, int b0, int b1, int px, int sub, bool yuv, bool bgr) {
            f[code] = {u, {uint8_t(b0), uint8_t(b1)}, uint8_t(px), uint8_t(sub), yuv, bgr};
        };
        set(0, unpackWord32<0>, 16, 0, 4, 0, false, false);
        set(1, unpackWord32<1>, 16, 0, 4, 0, false, true);
        set(2, unpackWord32<2>, 16, 0, 4, 0, false, false);
        set(3, unpackWord32<3>, 16, 0, 4, 0, false, false);
        set(8, unpackWord32<4>, 16, 0, 4, 0, false, false);
        set(9, unpackWord32<5>, 16, 0, 4, 0, false, true);
        set(10, unpackWord32<6>, 16, 0, 4, 0, false, false);
        set(11, unpackWord32<7>, 16, 0, 4, 0, false, false);
        set(16, unpackWord32<8>, 16, 0, 3, 0, false, false);
        set(17, unpackWord32<9>, 16, 0, 3, 0, false, false);
        set(18, unpackWord32<10>, 16, 0, 3, 0, false, false);
        set(19, unpackWord32<11>, 16, 0, 3, 0, false, false);
        set(24, unpackBytes24<18>, 12, 0, 3, 0, false, false);
        set(25, unpackBytes24<19>, 12, 0, 3, 0, false, true);
        set(32, unpackWord16<14>, 8, 0, 2, 0, false, false);
        set(33, unpackWord16<15>, 8, 0, 2, 0, false, true);
        set(34, unpackWord16<16>, 8, 0, 2, 0, false, false);
        set(35, unpackWord16<17>, 8, 0, 2, 0, false, true);
        set(40, unpackWord32<12>, 16, 0, 3, 0, true, false);
        set(41, nullptr, 0, 0, 3, 1, true, false);
        set(42, unpackPair32<0>, 8, 0, 3, 1, true, false);
        set(43, unpackPair32<1>, 8, 0, 3, 1, true, false);
        set(44, unpackQuad64, 0, 0, 3, 2, true, false);
        set(46, unpackP2_8, 4, 2, 3, 2, true, false);
        set(47, unpackP3_8, 4, 1, 3, 2, true, false);
        f[47].laterPlanes = 1;
        set(48, unpackWord32<13>, 16, 0, 4, 0, true, false);
        set(54, unpackQuad64, 8, 0, 4, 2, true, false);
        set(55, unpackP2_10, 8, 4, 4, 2, true, false);
        f[56].pixelBytes = 4;
#ifdef __SSE2__
        static_assert(byteFields(kSingle[4]) && !byteFields(kSingle[0]), "field rows");
        const PixelUnpackFn bytes[] = {unpackWord32Bytes<4>, unpackWord32Bytes<5>, unpackWord32Bytes<6>,
                                       unpackWord32Bytes<7>, unpackWord32Bytes<8>, unpackWord32Bytes<9>,
                                       unpackWord32Bytes<10>, unpackWord32Bytes<11>};
        const int byteCodes[] = {8, 9, 10, 11, 16, 17, 18, 19};
        for (int k = 0; k < 8; ++k) f[byteCodes[k]].unpack = bytes[k];
        f[40].unpack = unpackWord32Bytes<12>;
        f[32].unpack = unpackWord16Lanes<14>;
        f[33].unpack = unpackWord16Lanes<15>;
        f[34].unpack = unpackWord16Lanes<16>;
        f[35].unpack = unpackWord16Lanes<17>;
        f[46].unpack = unpackP2_8Lanes;
        if (__builtin_cpu_supports("avx2")) {
            const PixelUnpackFn wide[] = {unpackWord32BytesAvx2<4>, unpackWord32BytesAvx2<5>,
                                          unpackWord32BytesAvx2<6>, unpackWord32BytesAvx2<7>,
                                          unpackWord32BytesAvx2<8>, unpackWord32BytesAvx2<9>,
                                          unpackWord32BytesAvx2<10>, unpackWord32BytesAvx2<11>};
            for (int k = 0; k < 8; ++k) f[byteCodes[k]].unpack = wide[k];
            f[40].unpack = unpackWord32BytesAvx2<12>;
            f[32].unpack = unpackWord16LanesAvx2<14>;
            f[33].unpack = unpackWord16LanesAvx2<15>;
            f[34].unpack = unpackWord16LanesAvx2<16>;
            f[35].unpack = unpackWord16LanesAvx2<17>;
            f[46].unpack = unpackP2_8Avx2;
        }
        if (__builtin_cpu_supports("avx512bw")) {
            f[32].unpack = unpackWord16Avx512<14>;
            f[33].unpack = unpackWord16Avx512<15>;
            f[34].unpack = unpackWord16Avx512<16>;
            f[35].unpack = unpackWord16Avx512<17>;
        }
        if (__builtin_cpu_supports("avx512vbmi")) {
            f[46].unpack = unpackP2_8Avx512;
            const PixelUnpackFn wider[] = {unpackWord32BytesAvx512<4>, unpackWord32BytesAvx512<5>,
                                           unpackWord32BytesAvx512<6>, unpackWord32BytesAvx512<7>,
                                           unpackWord32BytesAvx512<8>, unpackWord32BytesAvx512<9>,
                                           unpackWord32BytesAvx512<10>, unpackWord32BytesAvx512<11>};
            for (int k = 0; k < 8; ++k) f[byteCodes[k]].unpack = wider[k];
            f[40].unpack = unpackWord32BytesAvx512<12>;
        }
#endif
    }
};

const Table& table() {
    static const Table t;
    return t;
}

const FormatInfo* info(dplib::pixfmt_t code) { return code < kCodes ? &table().f[code] : nullptr; }

} // namespace

PixelUnpackFn referenceUnpackerForFormat(dplib::pixfmt_t code) {
    switch (code) {
    case 8: return unpackWord32<4>;
    case 9: return unpackWord32<5>;
    case 10: return unpackWord32<6>;
    case 11: return unpackWord32<7>;
    case 16: return unpackWord32<8>;
    case 17: return unpackWord32<9>;
    case 18: return unpackWord32<10>;
    case 19: return unpackWord32<11>;
    case 40: return unpackWord32<12>;
    case 32: return unpackWord16<14>;
    case 33: return unpackWord16<15>;
    case 34: return unpackWord16<16>;
    case 35: return unpackWord16<17>;
    case 46: return unpackP2_8;
    default: return unpackerForFormat(code);
    }
}

PixelUnpackFn unpackerForFormat(dplib::pixfmt_t code) {
    const FormatInfo* f = info(code);
    return f && code <= 55 ? f->unpack : nullptr;
}

unsigned bytesPer2x2Block(dplib::pixfmt_t code, unsigned plane) {
    const FormatInfo* f = info(code);
    if (!f) return 0;
    return plane == 0 ? f->bytes2x2[0] : plane == 1 ? f->bytes2x2[1] : f->laterPlanes;
}

bool isYuvFormat(dplib::pixfmt_t code) {
    const FormatInfo* f = info(code);
    return f && f->yuv;
}

bool isOpaqueFormat(dplib::pixfmt_t code) {
    switch (code) {
    case 16: case 17: case 18: case 19: case 24: case 25: case 34: case 35: return true;
    default: return false;
    }
}

unsigned chromaSubsampling(dplib::pixfmt_t code) {
    const FormatInfo* f = info(code);
    return f ? f->subsampling : 0;
}

bool isBgrOrderFormat(dplib::pixfmt_t code) {
    const FormatInfo* f = info(code);
    return f && f->bgr;
}

unsigned formatPixelBytes(dplib::pixfmt_t code) {
    const FormatInfo* f = info(code);
    return f ? f->pixelBytes : 0;
}

const char* formatName(dplib::pixfmt_t code) {
    if (code > 55) return "<invalid>";
    const FormatName* end = kFormatNames + 28;
    const FormatName* it =
        std::lower_bound(kFormatNames, end, code, [](const FormatName& n, dplib::pixfmt_t c) { return n.code < c; });
    return it != end && it->code == code ? it->name : "<invalid>";
}

} // namespace DPU_V1
