// Blending and table lookups: integer arithmetic only, no division in the blend or the uniform
// lookup.
#include "dplib/blend.h"

#include "mfw/popcount.h"

#include <algorithm>

namespace DPU_V1 {

namespace {

using dplib::pixel_t;

// The shortcuts depend on wb alone and copy the whole pixel, c3 included, while a blended pixel
// gets c3 = 0. They also keep full-scale values exact, since 0xFFF0 * 4095 >> 16 is 4094.
inline void mix(const pixel_t& f, const pixel_t& b, pixel_t& out, unsigned wf, unsigned wb) {
    if (wb == 0) {
        out = f;
        return;
    }
    if (wb == 4095) {
        out = b;
        return;
    }
    auto ch = [wf, wb](uint16_t fc, uint16_t bc) {
        uint32_t v = (uint32_t(fc) * wf + uint32_t(bc) * wb) >> 16;
        // The weights can sum past 4095 because callers may choose wf apart from wb: 0xFFF0 on
        // both sides with wf 4095 and wb 2048 gives 6141, which would overflow the lane without
        // the clamp.
        return uint16_t(std::min<uint32_t>(v, 4095) << 4);
    };
    out = {ch(f.c0, b.c0), ch(f.c1, b.c1), ch(f.c2, b.c2), 0};
}

// Table entries keep 13 bits, so a result can exceed the 12-bit output range.
inline uint16_t clampLut(int32_t r) {
    uint16_t u = uint16_t(r);
    return u > 4095 ? 4095 : u;
}

// The top 16 bits pass through unchanged; the low four bits of the other three lanes are dropped.
inline uint64_t mapColour(uint64_t pixel, uint16_t (*f)(uint16_t, const void*), const void* ctx) {
    uint64_t out = pixel & 0xFFFF000000000000ull;
    for (int c = 0; c < 3; ++c) {
        uint16_t v = uint16_t((pixel >> (16 * c + 4)) & 0xFFF);
        out |= uint64_t(uint16_t(f(v, ctx) << 4)) << (16 * c);
    }
    return out;
}

} // namespace

void blendOver(const pixel_t& fg, const pixel_t& bg, pixel_t& out, uint8_t a, uint8_t m, uint8_t p) {
    unsigned e;
    if (m) {
        e = a;
    } else {
        unsigned f = fg.c3 >> 8;
        // An alpha of 255 must leave the other one unchanged, and the product would not: 255 * 128
        // >> 8 is 127.
        e = (f == 255 || a == 255) ? std::min<unsigned>(f, a) : (f * a) >> 8;
    }
    const unsigned wb = expandWeight(255 - e);
    // p only matters when m is 0, as otherwise e already equals a.
    const unsigned wf = (m != 1 && p) ? expandWeight(a) : expandWeight(e);
    mix(fg, bg, out, wf, wb);
}

void blendOverSingleAlpha(const pixel_t& fg, const pixel_t& bg, pixel_t& out, uint8_t a, uint8_t usePlane,
                          uint8_t p) {
    unsigned wf, wb;
    if (usePlane) {
        wf = expandWeight(a);
        wb = expandWeight(255 - a);
    } else {
        unsigned f = fg.c3 >> 8;
        wb = expandWeight(255 - f);
        wf = p ? 4095 : expandWeight(f);
    }
    mix(fg, bg, out, wf, wb);
}

uint16_t lookupUniformLut(uint16_t value, const uint16_t* table) {
    const unsigned v = value & 0xFFF;
    const unsigned i = v >> 6, r = v & 63;
    // Index 63 also reads table[64], so the table needs 65 entries.
    const int32_t low = table[i] & 0x1FFF, high = table[i + 1] & 0x1FFF;
    const int32_t t = int32_t(int16_t(high - low)) * int32_t(r);
    // Adding bit 5 rounds to nearest: t = 360 gives 5 + 1 = 6.
    return clampLut(low + (t >> 6) + ((t >> 5) & 1));
}

uint64_t applyUniformLut(uint64_t pixel, const uint16_t* table) {
    return mapColour(
        pixel, [](uint16_t v, const void* t) { return lookupUniformLut(v, static_cast<const uint16_t*>(t)); },
        table);
}

uint16_t lookupSegmentedLut(uint16_t value, const LutSegments& segs, const uint16_t* table) {
    uint32_t v = value, base = 0;
    const uint32_t n = std::min<uint32_t>(segs.count, kMaxLutSegments);
    uint32_t s = 0;
    // Zero-width segments are always stepped over, so the width divided by below is never zero.
    while (s < n && v >= segs.segment[s].width) {
        v -= segs.segment[s].width;
        base += segs.segment[s].entries;
        ++s;
    }
    // An input beyond the last segment, or an empty segment, reads the entry where the walk ended.
    if (s == n || segs.segment[s].entries == 0) return clampLut(table[base] & 0x1FFF);
    const LutSegment& seg = segs.segment[s];
    const uint32_t step = seg.width / seg.entries;
    // Counts the trailing zeros of step, its log2 for a power of two. Width 512 with 32 entries
    // gives step 16 and lg 4; v = 24 then reads entry base + 1 with r = 128, halfway to the next.
    const unsigned lg = step ? popcount32((step - 1) & ~step) : 0;
    const uint32_t i = base + uint32_t(uint64_t(v) * seg.entries / seg.width);
    const uint32_t r = lg <= 8 ? (v << (8 - lg)) & 0xFF : 0;
    // The following entry is read even when r is 0, so the table needs one entry past the last
    // segment.
    const int32_t low = table[i] & 0x1FFF, high = table[i + 1] & 0x1FFF;
    const int32_t t = int32_t(int16_t(high - low)) * int32_t(r);
    return clampLut(low + (t >> 8) + ((t >> 7) & 1));
}

uint64_t applySegmentedLut(uint64_t pixel, const LutSegments& segs, const uint16_t* table) {
    // mapColour takes a plain function pointer, which rules out captures, so both pointers travel
    // through ctx.
    struct Ctx {
        const LutSegments* s;
        const uint16_t* t;
    } ctx{&segs, table};
    return mapColour(
        pixel,
        [](uint16_t v, const void* c) {
            const Ctx* x = static_cast<const Ctx*>(c);
            return lookupSegmentedLut(v, *x->s, x->t);
        },
        &ctx);
}

} // namespace DPU_V1
