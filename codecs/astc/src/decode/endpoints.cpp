// Colour endpoint modes: the sixteen unpackers and the decode profiles over them.
#include <algorithm>

#include "astc/astc.h"

namespace astc {

namespace {

using std::swap;

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int clamp12(int v) { return v < 0 ? 0 : v > 0xFFF ? 0xFFF : v; }

// Base and signed offset of a pair, with the offset's top bit moved into the base.
void bit_transfer(int b, int o, int* base, int* off) {
    *base = (b | ((o << 1) & 0x100)) >> 1;
    int v = o & 0x7F;
    if (v & 0x40)
        v -= 128;
    *off = v >> 1;
}

ushort4 u4(int r, int g, int b, int a) {
    return {uint16_t(r), uint16_t(g), uint16_t(b), uint16_t(a)};
}

ushort4 contract(int r, int g, int b, int a) { return u4((r + b) >> 1, (g + b) >> 1, b, a); }

int bt(int v, int i) { return (v >> i) & 1; }

// The first `count` symbols of a partition as 8-bit values of their level.
void unquantize(const int* symbols, int level, int count, int* u) {
    const int lv = level < 0 || level > 20 ? 20 : level;
    for (int i = 0; i < count; ++i)
        u[i] = quant().color_unquantization_tables[lv][symbols[i] & 0xFF];
}

} // namespace

int rgb_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[6];
    unquantize(symbols, level, 6, u);
    if (u[0] + u[2] + u[4] > u[1] + u[3] + u[5]) {
        *e0 = contract(u[1], u[3], u[5], 255);
        *e1 = contract(u[0], u[2], u[4], 255);
        return 1;
    }
    *e0 = u4(u[0], u[2], u[4], 255);
    *e1 = u4(u[1], u[3], u[5], 255);
    return 0;
}

int rgb_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[6];
    unquantize(symbols, level, 6, u);
    int r0, g0, b0, dr, dg, db;
    bit_transfer(u[0], u[1], &r0, &dr);
    bit_transfer(u[2], u[3], &g0, &dg);
    bit_transfer(u[4], u[5], &b0, &db);
    int r1 = r0 + dr, g1 = g0 + dg, b1 = b0 + db;
    int swapped = 0;
    int c0[3], c1[3];
    if (dr + dg + db < 0) {
        c0[0] = (r1 + b1) >> 1; c0[1] = (g1 + b1) >> 1; c0[2] = b1;
        c1[0] = (r0 + b0) >> 1; c1[1] = (g0 + b0) >> 1; c1[2] = b0;
        swapped = 1;
    } else {
        c0[0] = r0; c0[1] = g0; c0[2] = b0;
        c1[0] = r1; c1[1] = g1; c1[2] = b1;
    }
    *e0 = u4(clamp255(c0[0]), clamp255(c0[1]), clamp255(c0[2]), 255);
    *e1 = u4(clamp255(c1[0]), clamp255(c1[1]), clamp255(c1[2]), 255);
    return swapped;
}

void hdr_luminance_large_range_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[2];
    unquantize(symbols, level, 2, u);
    int y0, y1;
    if (u[1] >= u[0]) {
        y0 = u[0] << 4;
        y1 = u[1] << 4;
    } else {
        y0 = (u[1] << 4) + 8;
        y1 = (u[0] << 4) - 8;
    }
    *e0 = u4(y0 << 4, y0 << 4, y0 << 4, 0x7800);
    *e1 = u4(y1 << 4, y1 << 4, y1 << 4, 0x7800);
}

void hdr_luminance_small_range_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[2];
    unquantize(symbols, level, 2, u);
    int y0, d;
    if (u[0] & 0x80) {
        y0 = ((u[1] & 0xE0) << 4) | ((u[0] & 0x7F) << 2);
        d = (u[1] & 0x1F) << 2;
    } else {
        y0 = ((u[1] & 0xF0) << 4) | ((u[0] & 0x7F) << 1);
        d = (u[1] & 0x0F) << 1;
    }
    int y1 = std::min(y0 + d, 0xFFF);
    *e0 = u4(y0 << 4, y0 << 4, y0 << 4, 0x7800);
    *e1 = u4(y1 << 4, y1 << 4, y1 << 4, 0x7800);
}

void hdr_rgbo_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[4];
    unquantize(symbols, level, 4, u);
    const int modeval = ((u[0] >> 6) & 3) | (((u[1] >> 7) & 1) << 2) | (((u[2] >> 7) & 1) << 3);
    int major, mode;
    if ((modeval & 0xC) != 0xC) {
        major = modeval >> 2;
        mode = modeval & 3;
    } else if (modeval != 0xF) {
        major = modeval & 3;
        mode = 4;
    } else {
        major = 0;
        mode = 5;
    }
    int red = u[0] & 0x3F, green = u[1] & 0x1F, blue = u[2] & 0x1F, scale = u[3] & 0x1F;
    const int x0 = bt(u[1], 6), x1 = bt(u[1], 5), x2 = bt(u[2], 6), x3 = bt(u[2], 5);
    const int x4 = bt(u[3], 7), x5 = bt(u[3], 6), x6 = bt(u[3], 5);
    const int ohm = 1 << mode;
    auto in = [&](int mask) { return (ohm & mask) != 0; };
    if (in(0x30)) green |= x0 << 6;
    if (in(0x3A)) green |= x1 << 5;
    if (in(0x30)) blue |= x2 << 6;
    if (in(0x3A)) blue |= x3 << 5;
    if (in(0x3D)) scale |= x6 << 5;
    if (in(0x2D)) scale |= x5 << 6;
    if (in(0x04)) scale |= x4 << 7;
    if (in(0x3B)) red |= x4 << 6;
    if (in(0x04)) red |= x3 << 6;
    if (in(0x10)) red |= x5 << 7;
    if (in(0x0F)) red |= x2 << 7;
    if (in(0x05)) red |= x1 << 8;
    if (in(0x0A)) red |= x0 << 8;
    if (in(0x05)) red |= x0 << 9;
    if (in(0x02)) red |= x6 << 9;
    if (in(0x01)) red |= x3 << 10;
    if (in(0x02)) red |= x5 << 10;
    static const int shamts[6] = {1, 1, 2, 3, 4, 5};
    const int sh = shamts[mode];
    red <<= sh;
    green <<= sh;
    blue <<= sh;
    scale <<= sh;
    if (mode != 5) {
        green = red - green;
        blue = red - blue;
    }
    if (major == 1) swap(red, green);
    else if (major == 2) swap(red, blue);
    int r0 = red - scale, g0 = green - scale, b0 = blue - scale;
    r0 = std::max(r0, 0); g0 = std::max(g0, 0); b0 = std::max(b0, 0);
    red = std::max(red, 0); green = std::max(green, 0); blue = std::max(blue, 0);
    *e0 = u4(r0 << 4, g0 << 4, b0 << 4, 0x7800);
    *e1 = u4(red << 4, green << 4, blue << 4, 0x7800);
}

void hdr_rgb_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[6];
    unquantize(symbols, level, 6, u);
    const int modeval = bt(u[1], 7) | (bt(u[2], 7) << 1) | (bt(u[3], 7) << 2);
    const int major = bt(u[4], 7) | (bt(u[5], 7) << 1);
    if (major == 3) {
        *e0 = u4(u[0] << 8, u[2] << 8, (u[4] & 0x7F) << 9, 0x7800);
        *e1 = u4(u[1] << 8, u[3] << 8, (u[5] & 0x7F) << 9, 0x7800);
        return;
    }
    int a = u[0] | ((u[1] & 0x40) << 2), b0 = u[2] & 0x3F, b1 = u[3] & 0x3F, c = u[1] & 0x3F;
    int d0 = u[4] & 0x7F, d1 = u[5] & 0x7F;
    static const int dbits[8] = {7, 6, 7, 6, 5, 6, 5, 6};
    const int x0 = bt(u[2], 6), x1 = bt(u[3], 6), x2 = bt(u[4], 6), x3 = bt(u[5], 6), x4 = bt(u[4], 5),
              x5 = bt(u[5], 5);
    const int ohm = 1 << modeval;
    auto in = [&](int mask) { return (ohm & mask) != 0; };
    if (in(0xA4)) a |= x0 << 9;
    if (in(0x08)) a |= x2 << 9;
    if (in(0x50)) a |= x4 << 9;
    if (in(0x50)) a |= x5 << 10;
    if (in(0xA0)) a |= x1 << 10;
    if (in(0xC0)) a |= x2 << 11;
    if (in(0x04)) c |= x1 << 6;
    if (in(0xE8)) c |= x3 << 6;
    if (in(0x20)) c |= x2 << 7;
    if (in(0x5B)) b0 |= x0 << 6;
    if (in(0x5B)) b1 |= x1 << 6;
    if (in(0x12)) b0 |= x2 << 7;
    if (in(0x12)) b1 |= x3 << 7;
    if (in(0xAF)) d0 |= x4 << 5;
    if (in(0xAF)) d1 |= x5 << 5;
    if (in(0x05)) d0 |= x2 << 6;
    if (in(0x05)) d1 |= x3 << 6;
    const int db = dbits[modeval];
    const int sx = 32 - db;
    d0 = int(uint32_t(d0) << sx) >> sx;
    d1 = int(uint32_t(d1) << sx) >> sx;
    const int sh = (modeval >> 1) ^ 3;
    a <<= sh; b0 <<= sh; b1 <<= sh; c <<= sh;
    d0 = int(uint32_t(d0) << sh);
    d1 = int(uint32_t(d1) << sh);
    int r1 = clamp12(a), g1 = clamp12(a - b0), bl1 = clamp12(a - b1);
    int r0 = clamp12(a - c), g0 = clamp12(a - b0 - c - d0), bl0 = clamp12(a - b1 - c - d1);
    if (major == 1) { swap(r0, g0); swap(r1, g1); }
    else if (major == 2) { swap(r0, bl0); swap(r1, bl1); }
    *e0 = u4(r0 << 4, g0 << 4, bl0 << 4, 0x7800);
    *e1 = u4(r1 << 4, g1 << 4, bl1 << 4, 0x7800);
}

void hdr_alpha_unpack(const int* symbols, int level, int* a0, int* a1) {
    int v[2];
    unquantize(symbols, level, 2, v);
    int v6 = v[0], v7 = v[1];
    const int sel = ((v6 >> 7) & 1) | ((v7 >> 6) & 2);
    v6 &= 0x7F;
    v7 &= 0x7F;
    if (sel == 3) {
        *a0 = v6 << 5;
        *a1 = v7 << 5;
    } else {
        v6 |= (v7 << (sel + 1)) & 0x780;
        v7 &= (0x3F >> sel);
        v7 = (v7 ^ (0x20 >> sel)) - (0x20 >> sel);
        v6 <<= (4 - sel);
        v7 = int(uint32_t(v7) << (4 - sel));
        *a0 = v6;
        *a1 = clamp12(v7 + v6);
    }
    *a0 <<= 4;
    *a1 <<= 4;
}

void luminance_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[2];
    unquantize(symbols, level, 2, u);
    *e0 = u4(u[0], u[0], u[0], 255);
    *e1 = u4(u[1], u[1], u[1], 255);
}

void luminance_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[2];
    unquantize(symbols, level, 2, u);
    const int l0 = (u[0] >> 2) | (u[1] & 0xC0);
    const int l1 = std::min(l0 + (u[1] & 0x3F), 255);
    *e0 = u4(l0, l0, l0, 255);
    *e1 = u4(l1, l1, l1, 255);
}

void luminance_alpha_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[4];
    unquantize(symbols, level, 4, u);
    *e0 = u4(u[0], u[0], u[0], u[2]);
    *e1 = u4(u[1], u[1], u[1], u[3]);
}

void luminance_alpha_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[4];
    unquantize(symbols, level, 4, u);
    int l0, dl, a0, da;
    bit_transfer(u[0], u[1], &l0, &dl);
    bit_transfer(u[2], u[3], &a0, &da);
    *e0 = u4(l0, l0, l0, a0);
    *e1 = u4(clamp255(l0 + dl), clamp255(l0 + dl), clamp255(l0 + dl), clamp255(a0 + da));
}

void rgb_scale_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[4];
    unquantize(symbols, level, 4, u);
    *e1 = u4(u[0], u[1], u[2], 255);
    *e0 = u4((u[0] * u[3]) >> 8, (u[1] * u[3]) >> 8, (u[2] * u[3]) >> 8, 255);
}

void rgb_scale_alpha_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[6];
    unquantize(symbols, level, 6, u);
    rgb_scale_unpack(symbols, level, e0, e1);
    e0->w = uint16_t(u[4]);
    e1->w = uint16_t(u[5]);
}

void rgba_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[8];
    unquantize(symbols, level, 8, u);
    const int swapped = rgb_unpack(symbols, level, e0, e1);
    e0->w = uint16_t(swapped ? u[7] : u[6]);
    e1->w = uint16_t(swapped ? u[6] : u[7]);
}

void rgba_delta_unpack(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[8];
    unquantize(symbols, level, 8, u);
    int a0, da;
    bit_transfer(u[6], u[7], &a0, &da);
    const int a1 = clamp255(a0 + da);
    const int swapped = rgb_delta_unpack(symbols, level, e0, e1);
    e0->w = uint16_t(swapped ? a1 : a0);
    e1->w = uint16_t(swapped ? a0 : a1);
}

void hdr_rgb_ldr_alpha_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    int u[8];
    unquantize(symbols, level, 8, u);
    hdr_rgb_unpack3(symbols, level, e0, e1);
    e0->w = uint16_t(u[6]);
    e1->w = uint16_t(u[7]);
}

void hdr_rgb_hdr_alpha_unpack3(const int* symbols, int level, ushort4* e0, ushort4* e1) {
    hdr_rgb_unpack3(symbols, level, e0, e1);
    int a0, a1;
    hdr_alpha_unpack(symbols + 6, level, &a0, &a1);
    e0->w = uint16_t(a0);
    e1->w = uint16_t(a1);
}

void unpack_color_endpoints(astc_decode_mode profile, int mode, int level, const int* symbols, int* rgb_hdr,
                            int* alpha_hdr, int* nan_endpoint, ushort4* e0, ushort4* e1, const sink* s) {
    *nan_endpoint = 0;
    using unpacker = void (*)(const int*, int, ushort4*, ushort4*);
    // The modes in order, with the flags they set; -1: the mode gives no alpha.
    static const struct {
        unpacker unpack;
        int rgb_hdr, alpha_hdr;
    } modes[16] = {
        {luminance_unpack, 0, 0},
        {luminance_delta_unpack, 0, 0},
        {hdr_luminance_large_range_unpack, 1, -1},
        {hdr_luminance_small_range_unpack, 1, -1},
        {luminance_alpha_unpack, 0, 0},
        {luminance_alpha_delta_unpack, 0, 0},
        {rgb_scale_unpack, 0, 0},
        {hdr_rgbo_unpack3, 1, -1},
        {[](const int* v, int l, ushort4* a, ushort4* b) { rgb_unpack(v, l, a, b); }, 0, 0},
        {[](const int* v, int l, ushort4* a, ushort4* b) { rgb_delta_unpack(v, l, a, b); }, 0, 0},
        {rgb_scale_alpha_unpack, 0, 0},
        {hdr_rgb_unpack3, 1, -1},
        {rgba_unpack, 0, 0},
        {rgba_delta_unpack, 0, 0},
        {hdr_rgb_ldr_alpha_unpack3, 1, 0},
        {hdr_rgb_hdr_alpha_unpack3, 1, 1},
    };
    if (mode >= 0 && mode <= 15) {
        *rgb_hdr = modes[mode].rgb_hdr;
        *alpha_hdr = modes[mode].alpha_hdr;
        modes[mode].unpack(symbols, level, e0, e1);
    } else {
        internal_error(s);
        *rgb_hdr = 1;  // the profile's error endpoint
        *alpha_hdr = 0;
        *e0 = *e1 = u4(0, 0, 0, 0);
    }
    if (*alpha_hdr == -1) {
        e0->w = e1->w = 0x00FF;
        *alpha_hdr = 0;
    }
    auto widen = [](uint16_t& c) { c = uint16_t(c | (c << 8)); };
    switch (profile) {
    case decode_ldr:
    case decode_ldr_srgb:
        if (*rgb_hdr) {
            if (profile == decode_ldr) {
                *e0 = *e1 = u4(0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
                *nan_endpoint = 1;
            } else {
                *e0 = *e1 = u4(0xFF00, 0, 0xFF00, 0xFF00);
            }
        } else {
            widen(e0->x); widen(e0->y); widen(e0->z); widen(e0->w);
            widen(e1->x); widen(e1->y); widen(e1->z); widen(e1->w);
        }
        *rgb_hdr = *alpha_hdr = 0;
        break;
    case decode_hdr:
        if (!*rgb_hdr) {
            widen(e0->x); widen(e0->y); widen(e0->z);
            widen(e1->x); widen(e1->y); widen(e1->z);
        }
        if (!*alpha_hdr) {
            widen(e0->w);
            widen(e1->w);
        }
        break;
    }
}

} // namespace astc
