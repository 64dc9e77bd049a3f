// The format registry, its queries and the unpackers. Each unpacker is one loop shape
// instantiated over a row of the field table, so the format is resolved once, at latch.
#include "dplib/formats.h"

#include <algorithm>
#include <cstring>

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

inline void store(pixel_t* o, uint16_t c0, uint16_t c1, uint16_t c2, uint16_t c3) {
    uint64_t w = uint64_t(c0) | uint64_t(c1) << 16 | uint64_t(c2) << 32 | uint64_t(c3) << 48;
    std::memcpy(o, &w, 8);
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
    const uint8_t* p = s.plane[0] + (offset & ~3u);
    pixel_t* o = d.line[0];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t w;
        std::memcpy(&w, p + 4 * size_t(i), 4);
        store(o + i, field(D.ch[0], w), field(D.ch[1], w), field(D.ch[2], w), field(D.ch[3], w));
    }
}

template <size_t I>
void unpackWord16(const PixelSource& s, const PixelDest& d, uint32_t count, uint32_t offset) {
    constexpr Desc D = kSingle[I];
    const uint8_t* p = s.plane[0] + (offset & ~1u);
    pixel_t* o = d.line[0];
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
    const uint8_t* y = s.plane[0] + offset;
    const uint8_t* c = s.plane[1] + offset;
    pixel_t* o = d.line[0];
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

struct FormatInfo {
    PixelUnpackFn unpack;
    uint8_t bytes2x2[2]; // plane 0, every other plane
    uint8_t pixelBytes;
    uint8_t subsampling;
    bool yuv, bgr;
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
        set(48, unpackWord32<13>, 16, 0, 4, 0, true, false);
        set(54, unpackQuad64, 8, 0, 4, 2, true, false);
        set(55, unpackP2_10, 8, 4, 4, 2, true, false);
        f[56].pixelBytes = 4;
    }
};

const Table& table() {
    static const Table t;
    return t;
}

const FormatInfo* info(dplib::pixfmt_t code) { return code < kCodes ? &table().f[code] : nullptr; }

} // namespace

PixelUnpackFn unpackerForFormat(dplib::pixfmt_t code) {
    const FormatInfo* f = info(code);
    return f && code <= 55 ? f->unpack : nullptr;
}

unsigned bytesPer2x2Block(dplib::pixfmt_t code, unsigned plane) {
    const FormatInfo* f = info(code);
    if (!f) return 0;
    return plane == 0 ? f->bytes2x2[0] : f->bytes2x2[1];
}

bool isYuvFormat(dplib::pixfmt_t code) {
    const FormatInfo* f = info(code);
    return f && f->yuv;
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
