// Codec images (one plane, computed offsets) and the moves of blocks in and out of them.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "astc/astc.h"

namespace astc {

// Codec images are created here as one four-component plane with an optional border, and blocks of
// texels move between that plane and the float form held in an imageblock. Fetching fills orig
// from the plane, derives work and deriv from orig, and takes the minima, maxima and grey flag
// from work, so the order of these stages matters. Storing starts from orig again and clips at the
// image size. A caller that wants a replicated border has to write the interior before
// fill_image_padding_area spreads it outwards.
astc_codec_image* allocate_image(int bitness, int xsize, int ysize, int zsize, int padding, const sink* s) {
    if ((bitness != 8 && bitness != 16) || xsize <= 0 || ysize <= 0 || zsize <= 0 || padding < 0) {
        internal_error(s);
        return nullptr;
    }
    // The padded extents are ints (px(), py(), pz()); the component count must be addressable.
    const uint64_t px = uint64_t(xsize) + 2 * uint64_t(padding), py = uint64_t(ysize) + 2 * uint64_t(padding);
    // A flat image gets no border in z, so one slice stays one slice. With xsize 5, ysize 3, zsize
    // 1 and padding 1 the plane is 7 by 5 by 1, which makes 140 components.
    const uint64_t pz = zsize == 1 ? 1 : uint64_t(zsize) + 2 * uint64_t(padding);
    constexpr uint64_t kIntMax = uint64_t(std::numeric_limits<int>::max());
    // Half of the size_t range, because a 16-bit component takes two bytes and the byte count has
    // to fit as well.
    const uint64_t room = std::numeric_limits<size_t>::max() / 2;
    // The limits are tested by division and from left to right: both extents are known to fit an
    // int before px * py is formed, so that product cannot wrap in 64 bits, and px * py * 4 is
    // bounded before it is compared with room / pz. pz is at least 1 here.
    if (px > kIntMax || py > kIntMax || pz > kIntMax || px * py > room / 4 || px * py * 4 > room / pz) {
        internal_error(s);
        return nullptr;
    }
    const uint64_t comps = px * py * pz * 4;
    auto* img = new (std::nothrow) astc_codec_image();
    if (!img)
        return nullptr;
    img->bitness = bitness;
    img->xsize = xsize;
    img->ysize = ysize;
    img->zsize = zsize;
    img->padding = padding;
    // resize zeroes the components and throws when the memory or the vector's size limit does not
    // suffice. Both cases free the half-built image and turn into a null return, so no exception
    // of these kinds leaves the function.
    try {
        if (bitness == 8)
            img->data8.resize(size_t(comps));
        else
            img->data16.resize(size_t(comps));
    } catch (const std::bad_alloc&) {
        delete img;
        internal_error(s);
        return nullptr;
    } catch (const std::length_error&) {
        delete img;
        internal_error(s);
        return nullptr;
    }
    return img;
}

void destroy_image(astc_codec_image* img) { delete img; }

// Sets opaque black over the whole storage, border included, since it walks the vectors and not
// the coordinates.
void initialize_image(astc_codec_image* img) {
    if (img->bitness == 8)
        for (size_t i = 0; i < img->data8.size(); i += 4) {
            img->data8[i] = img->data8[i + 1] = img->data8[i + 2] = 0;
            img->data8[i + 3] = 255;
        }
    else
        for (size_t i = 0; i < img->data16.size(); i += 4) {
            img->data16[i] = img->data16[i + 1] = img->data16[i + 2] = 0;
            // 0x3C00 is 1.0 as a half float, the counterpart of 255 above.
            img->data16[i + 3] = 0x3C00;
        }
}

namespace {
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
} // namespace

// Copies into each border texel the nearest interior one. Working in place is sound because the
// sources are interior texels, and an interior texel clamps to itself and keeps its value.
void fill_image_padding_area(astc_codec_image* img) {
    const int p = img->padding;
    if (p == 0)
        return;
    // The interior range in z, which is slice 0 alone for a flat image because its z axis carries
    // no padding.
    const int z0 = img->zsize == 1 ? 0 : p, z1 = img->zsize == 1 ? 0 : img->zsize + p - 1;
    for (int z = 0; z < img->pz(); ++z)
        for (int y = 0; y < img->py(); ++y)
            for (int x = 0; x < img->px(); ++x) {
                const size_t to = img->index(x, y, z);
                // With xsize 4 and padding 2 the interior is x = 2 to 5, so x = 0 reads column 2
                // and x = 7 reads column 5.
                const size_t from = img->index(clampi(x, p, img->xsize + p - 1), clampi(y, p, img->ysize + p - 1),
                                               clampi(z, z0, z1));
                for (int c = 0; c < 4; ++c) {
                    if (img->bitness == 8) img->data8[to + c] = img->data8[from + c];
                    else img->data16[to + c] = img->data16[from + c];
                }
            }
}

// Over the image's own texels: a border (a loaded image has one) holds copies of the first and
// last rows and columns only, so reading from the plane's start would miss the last ones.
int determine_image_channels(const astc_codec_image* img) {
    // Two accumulators decide the result in one walk: alpha_and keeps all its bits only while each
    // alpha seen is exactly opaque, and grey_or stays zero only while red, green and blue are bit
    // for bit equal.
    uint32_t alpha_and = img->bitness == 8 ? 0xFF : 0xFFFF, grey_or = 0;
    const int p = img->padding;
    for (int z = 0; z < img->zsize; ++z)
        for (int y = 0; y < img->ysize; ++y)
            for (int x = 0; x < img->xsize; ++x) {
                const size_t i = img->index(x + p, y + p, img->zsize > 1 ? z + p : z);
                uint32_t r, g, b, a;
                if (img->bitness == 8) {
                    r = img->data8[i]; g = img->data8[i + 1]; b = img->data8[i + 2]; a = img->data8[i + 3];
                    alpha_and &= a;
                } else {
                    r = img->data16[i]; g = img->data16[i + 1]; b = img->data16[i + 2]; a = img->data16[i + 3];
                    // 0x3C00 ^ 0xC3FF is 0xFFFF, so a half alpha of 1.0 leaves the mask whole and
                    // any other pattern clears at least one bit.
                    alpha_and &= a ^ 0xC3FF;
                }
                grey_or |= (r ^ g) | (r ^ b);
            }
    // Gives 1 for grey, 2 for grey with alpha, 3 for colour and 4 for colour with alpha.
    return (grey_or == 0 ? 1 : 3) + (alpha_and != (img->bitness == 8 ? 0xFFu : 0xFFFFu) ? 1 : 0);
}

// Maps a linear value to the 0 to 65535 LNS scale, as the approximate inverse of lns_to_sf16
// followed by the half-to-float conversion. For 1.0, frexp gives 0.5 and exponent 1, so e becomes
// 15, p1 is 0 and the result is 15 * 2048 + 1 = 30721, which lns_to_sf16 turns back into 0x3C00.
float float_to_lns(float p) {
    // p != p holds for NaN only. NaN, negatives and anything up to 2^-26 become 0.
    if (p != p || p <= 1.0f / 67108864.0f)
        return 0.0f;
    if (p >= 65536.0f)
        return 65535.0f;
    int e;
    float m = std::frexp(p, &e);
    float p1;
    // Below 2^-14 a half float is denormal and has no implicit leading bit, so the value is scaled
    // linearly by 2^25 into 0 to 2048 under exponent 0.
    if (e < -13) {
        p1 = p * 33554432.0f;
        e = 0;
    } else {
        e += 14;
        p1 = (m - 0.5f) * 4096.0f;
    }
    // The three segments meet at their borders: 384 maps to 512 and 1408 to 1536 from either side.
    // Changing one constant would open a step in the curve and break the match with lns_to_sf16.
    if (p1 < 384.0f)
        p1 *= 1.3333334f;
    else if (p1 <= 1408.0f)
        p1 += 128.0f;
    else
        p1 = (p1 + 512.0f) * 0.8f;
    return p1 + float(e) * 2048.0f + 1.0f;
}

uint16_t lns_to_sf16(uint16_t p) {
    const uint32_t mc = p & 0x7FF, ec = p >> 11;
    // Undoes the three segments of float_to_lns in integers. They join at 1536 and 5632, and the
    // largest mt is 8187, so mt >> 3 stays within the ten mantissa bits.
    const uint32_t mt = mc < 512 ? 3 * mc : mc < 1536 ? 4 * mc - 512 : 5 * mc - 2048;
    uint32_t res = (ec << 10) | (mt >> 3);
    // Caps at 0x7BFF, the largest finite half, so exponent 31 cannot yield an infinity or NaN.
    return uint16_t(res > 0x7BFE ? 0x7BFF : res);
}

// Stores the slope of the work scale against the linear value: constant for ordinary channels, a
// finite difference over a 5 percent step for LNS ones.
void imageblock_initialize_deriv_from_work_and_orig(imageblock* b, int n) {
    for (int t = 0; t < n; ++t)
        for (int c = 0; c < 4; ++c) {
            const bool lns = c < 3 ? b->rgb_lns[t] : b->alpha_lns[t];
            if (!lns) {
                b->deriv[4 * t + c] = 65535.0f;
                continue;
            }
            const float o = b->orig[4 * t + c];
            // The floor keeps the divisor 0.05 * v above zero, and a NaN also ends up here because
            // its comparison fails.
            const float v = o > 6e-5f ? o : 6e-5f;
            float d = (float_to_lns(1.05f * v) - float_to_lns(v)) / (0.05f * v);
            // Where both samples saturate at 65535 the difference is 0, so the slope is held to at
            // least 1/32.
            if (d < 0.03125f) d = 0.03125f;
            if (d > 33554432.0f) d = 33554432.0f;
            b->deriv[4 * t + c] = d;
        }
}

void imageblock_initialize_work_from_orig(imageblock* b, int n) {
    for (int t = 0; t < n; ++t)
        for (int c = 0; c < 4; ++c) {
            const bool lns = c < 3 ? b->rgb_lns[t] : b->alpha_lns[t];
            const float o = b->orig[4 * t + c];
            // Both branches land on the same 0 to 65535 range, so errors of LNS and ordinary
            // channels are measured in like units.
            b->work[4 * t + c] = lns ? float_to_lns(o) : 65535.0f * o;
        }
    imageblock_initialize_deriv_from_work_and_orig(b, n);
}

void imageblock_initialize_orig_from_work(imageblock* b, int n) {
    for (int t = 0; t < n; ++t)
        for (int c = 0; c < 4; ++c) {
            const bool lns = c < 3 ? b->rgb_lns[t] : b->alpha_lns[t];
            const float w = b->work[4 * t + c];
            // NaN has to be caught before the cast, which is undefined for it. Fractions are cut
            // off, not rounded.
            const uint16_t u = uint16_t(w != w ? 0 : uint32_t(int64_t(w)));
            b->orig[4 * t + c] = sf16_to_float(lns ? lns_to_sf16(u) : unorm16_to_sf16(u));
        }
    // The slopes depend on orig, so they are renewed whenever orig changes.
    imageblock_initialize_deriv_from_work_and_orig(b, n);
}

void update_imageblock_flags(imageblock* b, int xdim, int ydim, int zdim) {
    // The starting bounds lie outside the work range, so the first ordinary texel replaces both. A
    // NaN fails both comparisons and leaves them alone.
    float mn[4] = {1e38f, 1e38f, 1e38f, 1e38f}, mx[4] = {-1e38f, -1e38f, -1e38f, -1e38f};
    int grey = 1;
    const int n = xdim * ydim * zdim;
    for (int t = 0; t < n; ++t) {
        const float* w = b->work + 4 * t;
        for (int c = 0; c < 4; ++c) {
            if (w[c] < mn[c]) mn[c] = w[c];
            if (w[c] > mx[c]) mx[c] = w[c];
        }
        // Written as a negated equality so that a NaN channel counts as not grey.
        if (!(w[0] == w[1] && w[0] == w[2]))
            grey = 0;
    }
    b->red_min = mn[0]; b->red_max = mx[0];
    b->green_min = mn[1]; b->green_max = mx[1];
    b->blue_min = mn[2]; b->blue_max = mx[2];
    b->alpha_min = mn[3]; b->alpha_max = mx[3];
    b->grayscale = grey;
}

namespace {

// Values above 1 pass through unchanged, here and in linear_to_srgb, so HDR content keeps its
// magnitude.
float srgb_to_linear(float v) {
    if (v <= 0.04045f) return v * 0.07739938f;
    if (v <= 1.0f) return std::pow((v + 0.055f) * 0.94786733f, 2.4f);
    return v;
}

float linear_to_srgb(float v) {
    if (v <= 0.0031308f) return 12.92f * v;
    if (v <= 1.0f) return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
    return v;
}

} // namespace

void fetch_imageblock(const astc_codec_image* img, imageblock* b, int xdim, int ydim, int zdim, int xpos, int ypos,
                      int zpos, swizzlepattern swz) {
    const bool srgb = perform_srgb_transform.load(std::memory_order_relaxed) != 0;
    b->xpos = xpos;
    b->ypos = ypos;
    b->zpos = zpos;
    const int x0 = xpos + img->padding, y0 = ypos + img->padding;
    const int z0 = img->zsize > 1 ? zpos + img->padding : zpos;
    int t = 0;
    for (int z = 0; z < zdim; ++z)
        for (int y = 0; y < ydim; ++y)
            for (int x = 0; x < xdim; ++x, ++t) {
                // Coordinates are clamped to the padded plane, so a block that overhangs repeats
                // the outermost texel. With width 6, no padding and a 4-wide block at xpos 4, the
                // columns read are 4, 5, 5, 5.
                const size_t i = img->index(clampi(x0 + x, 0, img->px() - 1), clampi(y0 + y, 0, img->py() - 1),
                                            clampi(z0 + z, 0, img->pz() - 1));
                float v[6];
                for (int c = 0; c < 4; ++c) {
                    if (img->bitness == 8) {
                        v[c] = float(img->data8[i + c]) / 255.0f;
                    } else {
                        const float f = sf16_to_float(img->data16[i + c]);
                        // Lifts zero, negatives and NaN to a tiny positive value.
                        v[c] = f > 1e-8f ? f : 1e-8f;
                    }
                }
                // Entries 4 and 5 let a swizzle pick constant 0 or 1 in place of a channel. A
                // selector of 6 or more reads as 0 when fetching.
                v[4] = 0.0f;
                v[5] = 1.0f;
                const uint8_t sel[4] = {swz.r, swz.g, swz.b, swz.a};
                for (int c = 0; c < 4; ++c) {
                    float o = v[sel[c] < 6 ? sel[c] : 4];
                    if (srgb && c < 3)
                        o = srgb_to_linear(o);
                    b->orig[4 * t + c] = o;
                }
                // Fetched texels are marked as ordinary, so the work values computed next are
                // 65535 times orig. These flags must be set before that call reads them.
                b->rgb_lns[t] = b->alpha_lns[t] = b->nan_texel[t] = 0;
            }
    imageblock_initialize_work_from_orig(b, xdim * ydim * zdim);
    update_imageblock_flags(b, xdim, ydim, zdim);
}

namespace {

void store_imageblock(astc_codec_image* img, const imageblock* b, int xdim, int ydim, int zdim, int xpos, int ypos,
                      int zpos, swizzlepattern swz, bool srgb) {
    const uint8_t sel[4] = {swz.r, swz.g, swz.b, swz.a};
    // Selector 6 asks for a third component rebuilt from red and alpha, which costs a square root
    // per texel and is therefore computed only on demand.
    const bool wants_z = sel[0] == 6 || sel[1] == 6 || sel[2] == 6 || sel[3] == 6;
    if (img->bitness == 8 && !srgb && sel[0] == 0 && sel[1] == 1 && sel[2] == 2 && sel[3] == 3) {
        // The decode road: the same stores as below without the per-texel choices.
        int t = 0;
        for (int z = 0; z < zdim; ++z)
            for (int y = 0; y < ydim; ++y) {
                const int iy = ypos + y, iz = zpos + z;
                if (iy < 0 || iz < 0 || iy >= img->ysize || iz >= img->zsize) {
                    // The texel cursor has to advance over a clipped row, or the rows after it
                    // would read the wrong texels.
                    t += xdim;
                    continue;
                }
                for (int x = 0; x < xdim; ++x, ++t) {
                    const int ix = xpos + x;
                    if (ix < 0 || ix >= img->xsize)
                        continue;
                    const int pz = img->zsize > 1 ? iz + img->padding : iz;
                    uint8_t* out = &img->data8[img->index(ix + img->padding, iy + img->padding, pz)];
                    // A texel flagged as NaN is written as opaque magenta, before the swizzle and
                    // clamps of the ordinary path.
                    if (b->nan_texel[t]) {
                        out[0] = 255; out[1] = 0; out[2] = 255; out[3] = 255;
                        continue;
                    }
                    for (int c = 0; c < 4; ++c) {
                        float o = b->orig[4 * t + c];
                        // The negated comparison sends NaN to 0 too. After both clamps the cast
                        // rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
                        if (!(o > 0.0f)) o = 0.0f;
                        if (o > 1.0f) o = 1.0f;
                        out[c] = uint8_t(int(255.0f * o + 0.5f));
                    }
                }
            }
        return;
    }
    int t = 0;
    for (int z = 0; z < zdim; ++z)
        for (int y = 0; y < ydim; ++y)
            for (int x = 0; x < xdim; ++x, ++t) {
                const int ix = xpos + x, iy = ypos + y, iz = zpos + z;
                if (ix < 0 || iy < 0 || iz < 0 || ix >= img->xsize || iy >= img->ysize || iz >= img->zsize)
                    continue;
                // Images with a border are written at their interior.
                const int pz = img->zsize > 1 ? iz + img->padding : iz;
                const size_t i = img->index(ix + img->padding, iy + img->padding, pz);
                if (b->nan_texel[t]) {
                    if (img->bitness == 8) {
                        img->data8[i] = 255; img->data8[i + 1] = 0; img->data8[i + 2] = 255; img->data8[i + 3] = 255;
                    } else {
                        // All bits set is a NaN in half format, so the marker survives in 16-bit
                        // images.
                        for (int c = 0; c < 4; ++c)
                            img->data16[i + c] = 0xFFFF;
                    }
                    continue;
                }
                float v[7];
                for (int c = 0; c < 4; ++c)
                    v[c] = b->orig[4 * t + c];
                if (srgb)
                    for (int c = 0; c < 3; ++c)
                        v[c] = linear_to_srgb(v[c]);
                v[6] = 0.0f;
                if (wants_z) {
                    // Red and alpha are taken as x and y of a unit vector, stretched from 0..1 to
                    // -1..1. With both at 0.5, x and y are 0 and the result is 1.0. A pair longer
                    // than 1 would make the root's argument negative, hence the clamp to 0.
                    const float rr = 2.0f * v[0] - 1.0f, aa = 2.0f * v[3] - 1.0f;
                    float tt = 1.0f - rr * rr - aa * aa;
                    if (tt < 0.0f) tt = 0.0f;
                    v[6] = 0.5f * std::sqrt(tt) + 0.5f;
                }
                v[4] = 0.0f;
                v[5] = 1.0f;
                for (int c = 0; c < 4; ++c) {
                    float o = v[sel[c] < 7 ? sel[c] : 4];
                    if (img->bitness == 8) {
                        // HDR content can be negative, infinite or NaN: clamp before the cast.
                        if (!(o > 0.0f)) o = 0.0f;
                        if (o > 1.0f) o = 1.0f;
                        img->data8[i + c] = uint8_t(int(std::floor(255.0f * o + 0.5f)));
                    } else {
                        // No clamp here: half floats can hold values above 1 and below 0.
                        img->data16[i + c] = float_to_sf16(o, kRoundNearestEven);
                    }
                }
            }
}

} // namespace

// Counterpart of fetch_imageblock: the same global switch decides whether colour is encoded back
// to sRGB before it is stored.
void write_imageblock(astc_codec_image* img, const imageblock* b, int xdim, int ydim, int zdim, int xpos, int ypos,
                      int zpos, swizzlepattern swz) {
    store_imageblock(img, b, xdim, ydim, zdim, xpos, ypos, zpos, swz,
                     perform_srgb_transform.load(std::memory_order_relaxed) != 0);
}

// Ignores the sRGB switch, so an 8-bit image with the identity swizzle takes the short path.
void write_decoded_imageblock(astc_codec_image* img, const imageblock* b, int xdim, int ydim, int zdim, int xpos,
                              int ypos, int zpos, swizzlepattern swz) {
    store_imageblock(img, b, xdim, ydim, zdim, xpos, ypos, zpos, swz, false);
}

} // namespace astc
