// Neighbourhood statistics of an image, per-texel error weights of a block and the block's
// channel correlations.
#include <algorithm>
#include <cmath>

#include "astc/encode.h"

namespace astc {

namespace {

// Four channels in double precision, because the box sums below are small differences of large
// running totals.
struct d4 {
    double v[4];
};

// The texel after swizzle, scaling, the optional sRGB linearisation and the power curves.
d4 transformed(const astc_codec_image& img, int x, int y, int z, swizzlepattern swz, bool srgb, float rgb_power,
               float alpha_power) {
    // Reads outside the padded image are clamped into it.
    x = std::min(std::max(x, 0), img.px() - 1);
    // Clamping repeats the edge texels, so a box reaching over the border still holds its full
    // number of samples.
    y = std::min(std::max(y, 0), img.py() - 1);
    z = std::min(std::max(z, 0), img.pz() - 1);
    const size_t at = img.index(x, y, z);
    double ch[6];
    for (int c = 0; c < 4; ++c)
        ch[c] = img.bitness == 16 ? double(sf16_to_float(img.data16[at + c])) : img.data8[at + c] * (1.0 / 255.0);
    // Two constant sources after the four channels: a selector of 4 yields 0 and one of 5 yields
    // 1. Selectors above 5 fall back to 0.
    ch[4] = 0.0;
    ch[5] = 1.0;
    const uint8_t sel[4] = {swz.r, swz.g, swz.b, swz.a};
    d4 r;
    for (int c = 0; c < 4; ++c)
        r.v[c] = ch[sel[c] < 6 ? sel[c] : 4];
    if (srgb)
        for (int c = 0; c < 3; ++c) {
            // Alpha is left out of this loop. A value of 0.5 becomes about 0.214; values above 1
            // match neither branch and stay as they are.
            const double v = r.v[c];
            if (v <= 0.04045)
                r.v[c] = v * 0.07739938080495357;
            else if (v <= 1.0)
                r.v[c] = std::pow((v + 0.055) * 0.9478672985781991, 2.4);
        }
    // If either power differs from 1, all four channels go through the floor, so a zero becomes
    // 1e-6 even where the exponent is 1. The negated comparison catches NaN too.
    if (rgb_power != 1.0f || alpha_power != 1.0f)
        for (int c = 0; c < 4; ++c) {
            double v = r.v[c];
            if (!(v > 1e-6))
                v = 1e-6;
            r.v[c] = std::pow(v, double(c == 3 ? alpha_power : rgb_power));
        }
    return r;
}

} // namespace

float4*** input_averages = nullptr;
float4*** input_variances = nullptr;
float*** input_alpha_averages = nullptr;

namespace {

// The size the arrays were last allocated for: a block is weighted from them only where they
// cover it (a later image of another size must not read past them).
int g_xsize = 0, g_ysize = 0, g_zsize = 0;

// Frees what allocate() made, innermost block first, since the outer levels hold the only pointers
// to it. Null is accepted.
template <typename T> void release(T*** a) {
    if (!a)
        return;
    if (a[0]) {
        delete[] a[0][0];
        delete[] a[0];
    }
    delete[] a;
}

// Builds a [z][y][x] view over one contiguous block with three allocations in all. The sizes must
// be positive, as a[0] is written unconditionally. For 4 x 3 x 2, a[1][2] points at element (1 * 3
// + 2) * 4 = 20.
template <typename T> T*** allocate(int xs, int ys, int zs) {
    T*** a = new T**[size_t(zs)];
    a[0] = new T*[size_t(zs) * ys];
    a[0][0] = new T[size_t(xs) * ys * zs];
    for (int z = 0; z < zs; ++z) {
        a[z] = a[0] + size_t(z) * ys;
        for (int y = 0; y < ys; ++y)
            a[z][y] = a[0][0] + (size_t(z) * ys + y) * xs;
    }
    return a;
}

// Tests upper bounds only, so the coordinates must not be negative. All three arrays share one
// size, hence the single pointer check.
bool covered(int x, int y, int z) { return input_averages && x < g_xsize && y < g_ysize && z < g_zsize; }

} // namespace

// Frees the old arrays before making new ones, so nothing may be reading them during the call. A
// size of zero or less just releases the memory and leaves the pointers null.
void allocate_input_averages_and_variances(int xsize, int ysize, int zsize) {
    release(input_averages);
    release(input_variances);
    release(input_alpha_averages);
    input_averages = input_variances = nullptr;
    input_alpha_averages = nullptr;
    g_xsize = g_ysize = g_zsize = 0;
    if (xsize <= 0 || ysize <= 0 || zsize <= 0)
        return;
    input_averages = allocate<float4>(xsize, ysize, zsize);
    input_variances = allocate<float4>(xsize, ysize, zsize);
    input_alpha_averages = allocate<float>(xsize, ysize, zsize);
    // Recorded only once all three arrays exist; until then the sizes are 0 and covered() rejects
    // every texel.
    g_xsize = xsize;
    g_ysize = ysize;
    g_zsize = zsize;
}

// Reallocates the shared arrays for this image and fills them tile by tile. r1 is the box radius
// for averages and variances, r2 the one for the alpha averages. A 70 x 40 image is cut into
// columns of 32, 32 and 6 and rows of 32 and 8.
void compute_averages_and_variances(const astc_codec_image& img, float rgb_power, float alpha_power, int r1, int r2,
                                    swizzlepattern swz) {
    const int xs = img.xsize, ys = img.ysize, zs = img.zsize;
    allocate_input_averages_and_variances(xs, ys, zs);
    const bool is3d = zs > 1;
    const int pad = img.padding;
    for (int z0 = 0; z0 < zs; z0 += 32)
        for (int y0 = 0; y0 < ys; y0 += 32)
            for (int x0 = 0; x0 < xs; x0 += 32)
                compute_tile_averages_and_variances(img, swz, is3d, x0 + pad, y0 + pad, is3d ? z0 + pad : z0,
                                                    rgb_power, alpha_power, std::min(32, xs - x0),
                                                    std::min(32, ys - y0), std::min(32, zs - z0), r1, r2, x0, y0, z0);
}

// Uses summed-area tables: the tile and a margin of the larger radius are loaded, turned into
// running sums, and each box is then read from a few corners whatever its radius. Requires the
// output arrays to be allocated and to cover the tile.
void compute_tile_averages_and_variances(const astc_codec_image& img, swizzlepattern swz, int is3d, int ox, int oy,
                                         int oz, float rgb_power, float alpha_power, int tx, int ty, int tz, int r1,
                                         int r2, int ax, int ay, int az) {
    const bool srgb = perform_srgb_transform.load(std::memory_order_relaxed) != 0;
    const int k = std::max(r1, r2), dsz = 2 * k + 1;
    // The margin is k cells on both sides plus one extra cell for the end of the exclusive sums. A
    // full tile with radius 1 needs 32 + 3 = 35 cells. In 2D only layer 0 is ever summed over a
    // box.
    const int cx = tx + dsz, cy = ty + dsz, cz = is3d ? tz + dsz : 2;
    // The two work arrays, made for the tile and gone with it.
    std::vector<d4> vals(size_t(cx) * cy * cz), sqs(vals.size());
    auto at = [&](int i, int j, int l) { return (size_t(l) * cy + j) * cx + i; };
    for (int l = 0; l < cz; ++l)
        for (int j = 0; j < cy; ++j)
            for (int i = 0; i < cx; ++i) {
                d4& v = vals[at(i, j, l)];
                d4& q = sqs[at(i, j, l)];
                const bool last = i == cx - 1 || j == cy - 1 || (is3d && l == cz - 1) || (!is3d && l > 0);
                // The extra cells hold no texel. After the running sums they carry the total of
                // all cells before them, which boxes at the far edge need.
                if (last) {
                    v = d4{{0, 0, 0, 0}};
                    q = v;
                    continue;
                }
                // Cell k matches the first texel of the tile, so cells before it read the
                // neighbours to the left, above or in front.
                v = transformed(img, ox + i - k, oy + j - k, is3d ? oz + l - k : oz, swz, srgb, rgb_power,
                                alpha_power);
                for (int c = 0; c < 4; ++c)
                    q.v[c] = v.v[c] * v.v[c];
            }
    // Exclusive running sums along x, then y, then z.
    auto prefix = [&](std::vector<d4>& a) {
        for (int l = 0; l < cz; ++l)
            for (int j = 0; j < cy; ++j) {
                d4 run{{0, 0, 0, 0}};
                for (int i = 0; i < cx; ++i) {
                    d4 cur = a[at(i, j, l)];
                    a[at(i, j, l)] = run;
                    for (int c = 0; c < 4; ++c)
                        run.v[c] += cur.v[c];
                }
            }
        for (int l = 0; l < cz; ++l)
            for (int i = 0; i < cx; ++i) {
                d4 run{{0, 0, 0, 0}};
                for (int j = 0; j < cy; ++j) {
                    d4 cur = a[at(i, j, l)];
                    a[at(i, j, l)] = run;
                    for (int c = 0; c < 4; ++c)
                        run.v[c] += cur.v[c];
                }
            }
        if (is3d)
            for (int j = 0; j < cy; ++j)
                for (int i = 0; i < cx; ++i) {
                    d4 run{{0, 0, 0, 0}};
                    for (int l = 0; l < cz; ++l) {
                        d4 cur = a[at(i, j, l)];
                        a[at(i, j, l)] = run;
                        for (int c = 0; c < 4; ++c)
                            run.v[c] += cur.v[c];
                    }
                }
    };
    prefix(vals);
    prefix(sqs);
    // Sum over the box [x-r, x+r] x [y-r, y+r] (x [z-r, z+r]) around a work cell.
    auto box = [&](const std::vector<d4>& a, int i, int j, int l, int r) {
        // The upper corner lies one past the box because the sums are exclusive. In the row 0, 1,
        // 3, 6, 10 the box of radius 1 around index 2 is 10 - 1 = 9, which is 2 + 3 + 4.
        const int i0 = i - r, i1 = i + r + 1, j0 = j - r, j1 = j + r + 1;
        d4 s;
        for (int c = 0; c < 4; ++c) {
            if (is3d) {
                const int l0 = l - r, l1 = l + r + 1;
                // Inclusion and exclusion over eight corners: faces are subtracted, edges added
                // back and the last corner taken off.
                s.v[c] = ((((((a[at(i1, j1, l1)].v[c] - a[at(i0, j1, l1)].v[c]) - a[at(i1, j0, l1)].v[c]) +
                            a[at(i0, j0, l1)].v[c]) -
                           a[at(i1, j1, l0)].v[c]) +
                          a[at(i0, j1, l0)].v[c]) +
                         a[at(i1, j0, l0)].v[c]) -
                         a[at(i0, j0, l0)].v[c];
            } else {
                s.v[c] = ((a[at(i1, j1, 0)].v[c] - a[at(i0, j1, 0)].v[c]) - a[at(i1, j0, 0)].v[c]) +
                         a[at(i0, j0, 0)].v[c];
            }
        }
        return s;
    };
    // Number of texels in each box, the divisor for its averages.
    const double m1 = is3d ? double(2 * r1 + 1) * (2 * r1 + 1) * (2 * r1 + 1) : double(2 * r1 + 1) * (2 * r1 + 1);
    const double m2 = is3d ? double(2 * r2 + 1) * (2 * r2 + 1) * (2 * r2 + 1) : double(2 * r2 + 1) * (2 * r2 + 1);
    // Normalises to the sample variance with m1 - 1 in the denominator. A radius of 0 means one
    // texel, where 1 avoids a division by zero and the variance comes out as 0.
    const double w = m1 == 1.0 ? 1.0 : 1.0 / ((m1 - 1.0) * m1);
    for (int z = 0; z < tz; ++z)
        for (int y = 0; y < ty; ++y)
            for (int x = 0; x < tx; ++x) {
                // Tile position to work cell. As k is at least both radii, the lower corners never
                // fall below index 0.
                const int ci = x + k, cj = y + k, cl = is3d ? z + k : 0;
                const d4 a2 = box(vals, ci, cj, cl, r2);
                const d4 s1 = box(vals, ci, cj, cl, r1);
                const d4 s2 = box(sqs, ci, cj, cl, r1);
                float4 avg, var;
                for (int c = 0; c < 4; ++c) {
                    avg[c] = float(s1.v[c] * (1.0 / m1));
                    // For a 3 x 3 box with one texel at 1 and eight at 0, both sums are 1 and the
                    // result is (9 - 1) / 72, about 0.111.
                    var[c] = float(s2.v[c] * m1 * w - s1.v[c] * s1.v[c] * w);
                }
                input_averages[az + z][ay + y][ax + x] = avg;
                input_variances[az + z][ay + y][ax + x] = var;
                input_alpha_averages[az + z][ay + y][ax + x] = float(a2.v[3] / m2);
            }
}

// Fills one factor per texel in x, y, z order, the order in which prepare_error_weight_block()
// reads them. The factor depends on the distance from the block centre; with a power of 0 all of
// them are 1.
void expand_block_artifact_suppression(int xdim, int ydim, int zdim, error_weighting_params* ewp) {
    const float cx = (xdim - 1) * 0.5f, cy = (ydim - 1) * 0.5f, cz = (zdim - 1) * 0.5f;
    int t = 0;
    for (int z = 0; z < zdim; ++z)
        for (int y = 0; y < ydim; ++y)
            for (int x = 0; x < xdim; ++x) {
                const float dx = (x - cx) / xdim, dy = (y - cy) / ydim, dz = (z - cz) / zdim;
                // The constant term keeps the distance at 0.36 or more, so the power stays finite
                // at the exact centre of an odd-sized block. In a 4 x 4 block a corner gives about
                // 0.64 and an inner texel about 0.40.
                const float d = std::sqrt(((dx * dx + dy * dy) + dz * dz) + 0.36f * 0.36f);
                ewp->artifact_suppression_weights[t++] = std::pow(d, ewp->artifact_suppression_power);
            }
}

// Builds each texel's channel weights in steps that multiply up: local statistics, normal map and
// alpha adjustments, channel and position factors, then the sRGB slope. It then derives the
// combined weights from them and returns the total over all texels and channels. The artifact
// suppression weights must already be filled in.
float prepare_error_weight_block(const astc_codec_image& img, int xdim, int ydim, int zdim,
                                 const error_weighting_params& ewp, const imageblock& blk, error_weight_block* ewb,
                                 error_weight_block_orig* ewbo) {
    const bool srgb = perform_srgb_transform.load(std::memory_order_relaxed) != 0;
    // With these settings the statistics formula would give 1 / (1 + 0 + 0) = 1 for each channel,
    // the same as the base terms, so the lookups can be skipped.
    const bool need_stats = !(ewp.rgb_base_term == 1.0f && ewp.alpha_base_term == 1.0f &&
                              ewp.rgb_mean_factor == 0.0f && ewp.rgb_deviation_factor == 0.0f &&
                              ewp.alpha_mean_factor == 0.0f && ewp.alpha_deviation_factor == 0.0f);
    ewb->has_zero_weight_texel = 0;
    int t = 0;
    for (int z = 0; z < zdim; ++z)
        for (int y = 0; y < ydim; ++y)
            for (int x = 0; x < xdim; ++x, ++t) {
                const int px = blk.xpos + x, py = blk.ypos + y, pz = blk.zpos + z;
                // Texels past the image edge should not influence the fit, but a tiny weight
                // instead of zero keeps sums used as divisors above zero. The continue still
                // advances t, so the indices stay in step.
                if (px >= img.xsize || py >= img.ysize || pz >= img.zsize) {
                    ewb->channel_weight[t] = float4(1e-11f, 1e-11f, 1e-11f, 1e-11f);
                    ewb->has_zero_weight_texel = 1;
                    continue;
                }
                float4 w = {ewp.rgb_base_term, ewp.rgb_base_term, ewp.rgb_base_term, ewp.alpha_base_term};
                // Statistics that do not cover the texel are none (never a read past them).
                const bool have = covered(px, py, pz);
                if (need_stats && have) {
                    float4 m = input_averages[pz][py][px];
                    for (int c = 0; c < 4; ++c)
                        if (m[c] < 6e-5f)
                            m[c] = 6e-5f;
                    // The means are used squared. The variances are squared just for the mixing
                    // and brought back by the square root below, so with a mixing of 0 a
                    // non-negative variance returns unchanged.
                    m = m * m;
                    float4 v = input_variances[pz][py][px];
                    v = v * v;
                    const float mavg = ((m.x + m.y) + m.z) * 0.33333334f;
                    const float vavg = ((v.x + v.y) + v.z) * 0.33333334f;
                    const float k = ewp.rgb_mean_mixing;
                    // Blends each colour channel with the mean of the three: 0 keeps them
                    // separate, 1 makes them equal. Alpha is not mixed.
                    m.set_xyz(m.xyz() * (1.0f - k) + float3(mavg, mavg, mavg) * k);
                    v.set_xyz(v.xyz() * (1.0f - k) + float3(vavg, vavg, vavg) * k);
                    float4 s;
                    for (int c = 0; c < 4; ++c)
                        s[c] = std::sqrt(std::max(v[c], 0.0f));
                    m.set_xyz(m.xyz() * ewp.rgb_mean_factor);
                    m.w = m.w * ewp.alpha_mean_factor;
                    s.set_xyz(s.xyz() * ewp.rgb_deviation_factor);
                    s.w = s.w * ewp.alpha_deviation_factor;
                    // Busy or bright surroundings lower the weight. With base 1, mean 0.5, mean
                    // factor 1 and nothing else, the weight is 1 / (1 + 0.25) = 0.8.
                    w = float4(1, 1, 1, 1) / ((w + m) + s);
                }
                const float* orig = blk.orig + 4 * t;
                if (ewp.ra_normal_weighting) {
                    // Red and alpha hold the two stored normal components, mapped from 0..1 to
                    // -1..1. The third follows from unit length, so an error in a stored one also
                    // shifts it, more strongly the flatter the normal lies.
                    const float nx = (orig[0] - 0.5f) * 2.0f, ny = (orig[3] - 0.5f) * 2.0f;
                    float q = 1.0f - nx * nx - ny * ny;
                    // Bounds the boost near the rim and keeps the divisor positive. For nx = 0.8
                    // and ny = 0, q is 0.36 and red is multiplied by 0.64 / 0.36 + 1, about 2.78.
                    if (q < 0.1f)
                        q = 0.1f;
                    q = 1.0f / q;
                    w.x = w.x * (nx * nx * q + 1.0f);
                    w.w = w.w * (ny * ny * q + 1.0f);
                }
                if (ewp.scale_rgb_by_alpha) {
                    // The alpha averages are read whenever they are asked for, also when the
                    // weights need no other statistics.
                    float a = ewp.use_alpha_averages && have ? input_alpha_averages[pz][py][px] : orig[3];
                    // The floor keeps colour weights of fully transparent texels above zero.
                    // Squaring follows from weighting squared errors: an alpha of 0.5 scales them
                    // by 0.25.
                    if (a < 1e-4f)
                        a = 1e-4f;
                    a = a * a;
                    w.x = w.x * a;
                    w.y = w.y * a;
                    w.z = w.z * a;
                }
                w = w * float4(ewp.channel_scale[0], ewp.channel_scale[1], ewp.channel_scale[2], ewp.channel_scale[3]);
                w = w * ewp.artifact_suppression_weights[t];
                // Multiplies by the slope of the sRGB encoding curve, so errors count more in dark
                // tones, where the curve is steep. At 0.25 the factor is about 0.99, in the linear
                // part near black 12.92.
                if (srgb)
                    for (int c = 0; c < 3; ++c) {
                        const float cv = orig[c];
                        w[c] = w[c] * (cv < 0.0031308f ? 12.92f : 0.4396f * std::pow(cv, -0.58333f));
                    }
                // Stored before the division below, so this copy is free of the derivative
                // scaling.
                ewbo->channel_weight[t] = w;
                for (int c = 0; c < 4; ++c) {
                    // Errors measured in the work scale grow with the derivative, and their
                    // squares with its square. A derivative of 1e5 leaves the weight unchanged,
                    // while 2e5 divides it by four.
                    const float d = blk.deriv[4 * t + c];
                    w[c] = w[c] / ((d * d) * 1e-10f);
                }
                ewb->channel_weight[t] = w;
                if (((w.x + w.y) + w.z) + w.w < 1e-10f)
                    ewb->has_zero_weight_texel = 1;
            }
    float4 total = {0, 0, 0, 0};
    for (int i = 0; i < t; ++i) {
        const float4 c = ewb->channel_weight[i];
        // Combined weights are plain means over the named channels, taken from the final channel
        // weights. Texels outside the image take part with their tiny values.
        ewb->weight_rgba[i] = (((c.x + c.y) + c.z) + c.w) * 0.25f;
        ewb->weight_gba[i] = ((c.y + c.z) + c.w) * 0.333333f;
        ewb->weight_rba[i] = ((c.x + c.z) + c.w) * 0.333333f;
        ewb->weight_rga[i] = ((c.x + c.y) + c.w) * 0.333333f;
        ewb->weight_rgb[i] = ((c.x + c.y) + c.z) * 0.333333f;
        ewb->weight_rg[i] = (c.x + c.y) * 0.5f;
        ewb->weight_rb[i] = (c.x + c.z) * 0.5f;
        ewb->weight_gb[i] = (c.y + c.z) * 0.5f;
        ewb->weight_ra[i] = (c.x + c.w) * 0.5f;
        ewb->weight_r[i] = c.x;
        ewb->weight_g[i] = c.y;
        ewb->weight_b[i] = c.z;
        ewb->weight_a[i] = c.w;
        total = total + c;
    }
    return ((total.x + total.y) + total.z) + total.w;
}

// Accumulates weighted sums and products in one pass, then removes the part due to the mean. The
// result is not divided by the total weight; the correlations computed from it do not mind, as a
// common factor cancels.
void compute_block_covariance(int xdim, int ydim, int zdim, const imageblock& blk, const error_weight_block& ewb,
                              mat4* out, const sink* s) {
    const int n = xdim * ydim * zdim;
    float W = 0, sum[4] = {0, 0, 0, 0}, prod[4][4] = {};
    for (int t = 0; t < n; ++t) {
        const float w = ewb.weight_rgba[t];
        if (w < 0)
            internal_error(s);  // once for each such texel, and the weight is used as it is
        W += w;
        const float* c = blk.work + 4 * t;
        for (int i = 0; i < 4; ++i)
            sum[i] += c[i] * w;
        for (int i = 0; i < 4; ++i)
            for (int j = i; j < 4; ++j)
                prod[i][j] += (c[i] * w) * c[j];
    }
    // Caps the reciprocal when the block has almost no weight, so an all-zero block yields zeros
    // instead of NaN.
    const float p = W > 1e-7f ? 1.0f / W : 10000000.0f;
    for (int i = 0; i < 4; ++i)
        for (int j = i; j < 4; ++j) {
            // Two texels of weight 1 with values 0 and 1 give 1 - 1 * 1 / 2 = 0.5. Only the upper
            // triangle was summed, so it is mirrored here.
            const float v = prod[i][j] - (sum[i] * sum[j]) * p;
            out->row[i][j] = v;
            out->row[j][i] = v;
        }
}

// Reports the weakest link between two channels and whether the block looks like a normal map. The
// correlation uses the weighted work values, the normal test the unweighted original ones.
void prepare_block_statistics(int xdim, int ydim, int zdim, const imageblock& blk, const error_weight_block& ewb,
                              int* is_normal_map, float* lowest_correlation, const sink* s) {
    mat4 c;
    compute_block_covariance(xdim, ydim, zdim, blk, ewb, &c, s);
    static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    float lowest = 0;
    for (int k = 0; k < 6; ++k) {
        const int i = pairs[k][0], j = pairs[k][1];
        // A constant channel has no variance, so the floor replaces the zero product. Its
        // covariance is 0 as well, which gives a correlation of 0.
        float q = c.row[i][i] * c.row[j][j];
        if (!(q > 1e-30f))
            q = 1e-30f;
        float corr = c.row[i][j] / std::sqrt(q);
        // NaN counts as full correlation, so it cannot pull the minimum down.
        if (corr != corr)
            corr = 1.0f;
        // The sign is dropped because channels moving in opposite directions are just as
        // dependent.
        corr = std::fabs(corr);
        lowest = k == 0 ? corr : std::min(lowest, corr);
    }
    *lowest_correlation = lowest;
    const int n = xdim * ydim * zdim;
    float dev = 0;
    for (int t = 0; t < n; ++t) {
        const float* o = blk.orig + 4 * t;
        // Tests whether red, green and blue, mapped to -1..1, have unit length on average. The
        // colour (0.5, 0.5, 1) maps to (0, 0, 1) and deviates by 0, mid grey maps to the zero
        // vector and deviates by 1. Alpha plays no part, and a NaN total fails the comparison
        // below and gives 0.
        const float3 v = {(o[0] - 0.5f) * 2.0f, (o[1] - 0.5f) * 2.0f, (o[2] - 0.5f) * 2.0f};
        dev += std::fabs(dot(v, v) - 1.0f);
    }
    *is_normal_map = double(dev / float(n)) < 0.2 ? 1 : 0;
}

} // namespace astc
