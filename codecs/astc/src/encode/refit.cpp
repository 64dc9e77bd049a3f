// Least-squares endpoint colours for given quantised weights, for the four colour models at once.
#include <cmath>

#include "astc/encode.h"

namespace astc {

// Serves as the scale for the determinant tests below. The squared sum and the determinant both
// grow with the square of the texel weights, so comparing them gives a threshold that does not
// depend on how large the weights are.
float mat2_sum_of_squares(const mat2& m) {
    return ((m.row[0].x * m.row[0].x + m.row[0].y * m.row[0].y) + m.row[1].x * m.row[1].x) + m.row[1].y * m.row[1].y;
}

namespace {

// Adds one texel to the normal matrix of a two-endpoint fit, where the texel is modelled as
// (1-t)*e0 + t*e1. With w = 2 and t = 0.25 the four entries grow by 1.125, 0.375, 0.375 and 0.125.
// The matrix stays symmetric.
void gather(mat2& m, float w, float t) {
    const float a = 1.0f - t;
    m.row[0].x += w * (a * a);
    m.row[0].y += w * (t * a);
    m.row[1].x += w * (t * a);
    m.row[1].y += w * (t * t);
}
// Right-hand side that goes with gather(). wx is the weight already multiplied by the value. Since
// (1-t) + t = 1, x + y of the sum is the plain weighted total of the values whatever t was, and
// the averages further down rely on that.
void gather_side(float2& v, float wx, float t) {
    v.x += wx * (1.0f - t);
    v.y += wx * t;
}
// Only NaN differs from itself, so infinities pass this test.
bool is_num(float v) { return v == v; }
// Indexes the vector by channel number, which requires x, y, z and w to lie next to each other in
// memory.
float& ch(float4& v, int c) { return (&v.x)[c]; }

} // namespace

// Works in three passes over the partitions' texels: mean colour directions first, then all sums
// for every model, then the solving. ep is both input and output: a channel whose fit is rejected
// keeps the endpoints the caller passed in. With a single plane, plane2 is null and plane2_channel
// must lie outside 0..3, or that channel would be gathered with interpolation weight 0.
void recompute_ideal_colors(int x, int y, int z, int level, endpoints* ep, float4* rgbs, float4* rgbo,
                            float2* luminance, const uint8_t* plane1, const uint8_t* plane2, int plane2_channel,
                            const partitioning& pt, const decimation_table& t, const imageblock& blk,
                            const error_weight_block& ewb) {
    const int n = x * y * z, pc = pt.count();
    const weight_quant_entry& r = quant().quant_and_xfer_tables[level < 0 ? 0 : level > 11 ? 11 : level];
    // Room for 64 weights per plane, so weight_count must not exceed that. v2 stays unset without
    // a second plane and is then never read.
    float v1[64], v2[64];
    for (int i = 0; i < t.weight_count; ++i) {
        v1[i] = r.weight_fraction[plane1[i]];
        if (plane2)
            v2[i] = r.weight_fraction[plane2[i]];
    }
    mat2 m1[4][6], m2[4][4];
    float2 side[4][6];
    float lo1[4], hi1[4], lo2[4], hi2[4], wsum[4][6], sr[4], sg[4], sb[4], sq[4];
    float3 csum[4], cwsum[4], dir[4];
    float lo_s[4], hi_s[4], lo_l[4], hi_l[4];
    for (int p = 0; p < pc; ++p) {
        for (int k = 0; k < 6; ++k) {
            m1[p][k] = mat2{{{0, 0}, {0, 0}}};
            side[p][k] = float2(0, 0);
            // The tiny seed keeps later divisions finite when a partition has no texels or no
            // weight, and it vanishes beside ordinary weights. An empty partition thus averages to
            // 0.
            wsum[p][k] = 1e-17f;
        }
        for (int k = 0; k < 4; ++k)
            m2[p][k] = mat2{{{0, 0}, {0, 0}}};
        // Inverted start values, so the first texel sets both ends. A partition without texels
        // keeps 1 and 0 and therefore takes the constant-weight branch below.
        lo1[p] = lo2[p] = 1;
        hi1[p] = hi2[p] = 0;
        sr[p] = sg[p] = sb[p] = sq[p] = 1e-17f;
        csum[p] = cwsum[p] = float3(1e-17f, 1e-17f, 1e-17f);
        lo_s[p] = lo_l[p] = 1e10f;
        hi_s[p] = hi_l[p] = 0;
    }
    for (int i = 0; i < n; ++i) {
        const int p = pt.info->texel_partition[i];
        const float3 c = {blk.work[4 * i], blk.work[4 * i + 1], blk.work[4 * i + 2]};
        const float3 w = {ewb.weight_r[i], ewb.weight_g[i], ewb.weight_b[i]};
        csum[p] = csum[p] + c * w;
        cwsum[p] = cwsum[p] + w;
    }
    // The same-chroma model needs this direction for every projection S, so the colour sums have
    // to be complete before the main loop starts.
    for (int p = 0; p < pc; ++p)
        dir[p] = normalize(csum[p] / cwsum[p]);
    for (int i = 0; i < n; ++i) {
        const int p = pt.info->texel_partition[i];
        const float rr = blk.work[4 * i], gg = blk.work[4 * i + 1], bb = blk.work[4 * i + 2], aa = blk.work[4 * i + 3];
        const float wr = ewb.weight_r[i], wg = ewb.weight_g[i], wb = ewb.weight_b[i], wa = ewb.weight_a[i];
        const float t1 = compute_value_of_texel_flt(i, t, v1);
        if (t1 < lo1[p])
            lo1[p] = t1;
        if (t1 > hi1[p])
            hi1[p] = t1;
        const float wl = (wr + wg) + wb, ws = wl;
        const float L = ((rr * wr + gg * wg) + bb * wb) / wl;
        const float S = dot(dir[p], float3(rr, gg, bb));
        if (L < lo_l[p])
            lo_l[p] = L;
        if (L > hi_l[p])
            hi_l[p] = L;
        if (S < lo_s[p])
            lo_s[p] = S;
        if (S > hi_s[p])
            hi_s[p] = S;
        // Six fits share the plane 1 weights: 0 to 3 are the channels, 4 is the luminance L and 5
        // the projection S on the mean colour direction.
        const float wk[6] = {wr, wg, wb, wa, wl, ws};
        for (int k = 0; k < 6; ++k) {
            wsum[p][k] += wk[k];
            gather(m1[p][k], wk[k], t1);
        }
        float t2 = 0;
        if (plane2) {
            t2 = compute_value_of_texel_flt(i, t, v2);
            if (t2 < lo2[p])
                lo2[p] = t2;
            if (t2 > hi2[p])
                hi2[p] = t2;
            for (int k = 0; k < 4; ++k)
                gather(m2[p][k], wk[k], t2);
        }
        // The second-plane channel takes its own weight, while luminance and scale below stay on
        // t1.
        float tc[4] = {t1, t1, t1, t1};
        if (plane2_channel >= 0 && plane2_channel < 4)
            tc[plane2_channel] = t2;
        gather_side(side[p][0], wr * rr, tc[0]);
        gather_side(side[p][1], wg * gg, tc[1]);
        gather_side(side[p][2], wb * bb, tc[2]);
        gather_side(side[p][3], wa * aa, tc[3]);
        gather_side(side[p][4], wl * L, t1);
        gather_side(side[p][5], ws * S, t1);
        sr[p] += wr * tc[0];
        sg[p] += wg * tc[1];
        sb[p] += wb * tc[2];
        sq[p] += (wr * (tc[0] * tc[0]) + wg * (tc[1] * tc[1])) + wb * (tc[2] * tc[2]);
    }
    bool rgbo_nan[4];
    for (int p = 0; p < pc; ++p) {
        const float xr = side[p][0].x + side[p][0].y, xg = side[p][1].x + side[p][1].y,
                    xb = side[p][2].x + side[p][2].y;
        // Normal equations of the base-plus-offset model, value = base + t * offset, with one
        // offset shared by red, green and blue. The first three rows balance the channels, the
        // last one the offset.
        const float xo = (side[p][0].y + side[p][1].y) + side[p][2].y;
        const mat4 m = {{{wsum[p][0], 0, 0, sr[p]}, {0, wsum[p][1], 0, sg[p]}, {0, 0, wsum[p][2], sb[p]},
                         {sr[p], sg[p], sb[p], sq[p]}}};
        rgbo[p] = transform(invert(m), float4(xr, xg, xb, xo));
        // One NaN component makes the whole dot product NaN, so a single test covers all four.
        rgbo_nan[p] = !is_num(dot(rgbo[p], rgbo[p]));

        // Starting values from the extremes seen, kept if the fit below is rejected. The negated
        // comparison also turns a NaN ratio into 0.
        float ratio = lo_s[p] / hi_s[p];
        if (!(ratio > 0))
            ratio = 0;
        if (ratio > 1)
            ratio = 1;
        rgbs[p] = float4(dir[p] * hi_s[p], ratio);
        luminance[p] = float2(lo_l[p], hi_l[p]);

        // Endpoints can only be told apart if the weights vary. With both ends at 0.5 the test is
        // 0.5 < 0.4995, which fails, and the averages are used instead.
        if (double(lo1[p]) < 0.999 * double(hi1[p])) {
            float det[6], sos[6];
            mat2 inv[6];
            for (int k = 0; k < 6; ++k) {
                det[k] = determinant(m1[p][k]);
                sos[k] = mat2_sum_of_squares(m1[p][k]);
                inv[k] = invert(m1[p][k]);
            }
            float e0[6], e1[6];
            for (int k = 0; k < 6; ++k) {
                e0[k] = dot(inv[k].row[0], side[p][k]);
                e1[k] = dot(inv[k].row[1], side[p][k]);
            }
            for (int c = 0; c < 4; ++c) {
                if (c == plane2_channel)
                    continue;
                // Rejects nearly singular systems. Two texels of weight 1 at t = 0 and t = 1 give
                // the identity: determinant 1 against 1e-4 * 2, so the fit is accepted.
                if (std::fabs(det[c]) > 1e-4f * sos[c] && is_num(e0[c]) && is_num(e1[c])) {
                    ch(ep->endpoint0[p], c) = e0[c];
                    ch(ep->endpoint1[p], c) = e1[c];
                }
            }
            if (std::fabs(det[4]) > 1e-4f * sos[4] && is_num(e0[4]) && is_num(e1[4]) && e1[4] > e0[4])
                luminance[p] = float2(e0[4], e1[4]);
            // e0 and e1 are lengths along dir, so the bright end becomes the colour and their
            // quotient the scale.
            if (std::fabs(det[5]) > 1e-4f * sos[5] && is_num(e0[5]) && is_num(e1[5]) && e1[5] > e0[5])
                rgbs[p] = float4(dir[p] * e1[5], e0[5] / e1[5]);
        } else {
            // With constant weights any endpoint pair giving the right blend fits equally well, so
            // both ends get the weighted mean.
            for (int c = 0; c < 4; ++c) {
                const float avg = (side[p][c].x + side[p][c].y) / wsum[p][c];
                if (c != plane2_channel && is_num(avg))
                    ch(ep->endpoint0[p], c) = ch(ep->endpoint1[p], c) = avg;
            }
            rgbs[p] = float4(dir[p] * hi_s[p], 1.0f);
            const float lsum = ((side[p][0].x + side[p][0].y) + (side[p][1].x + side[p][1].y)) +
                               (side[p][2].x + side[p][2].y);
            const float lavg = lsum / ((wsum[p][0] + wsum[p][1]) + wsum[p][2]);
            luminance[p] = float2(lavg, lavg);
        }

        // Solved apart from the other channels because either plane may be constant while the
        // other varies.
        if (plane2 && plane2_channel >= 0 && plane2_channel < 4) {
            const int c = plane2_channel;
            if (double(lo2[p]) < 0.999 * double(hi2[p])) {
                const float det = determinant(m2[p][c]), sos = mat2_sum_of_squares(m2[p][c]);
                const mat2 inv = invert(m2[p][c]);
                const float e0 = dot(inv.row[0], side[p][c]), e1 = dot(inv.row[1], side[p][c]);
                if (std::fabs(det) > 1e-4f * sos && is_num(e0) && is_num(e1)) {
                    ch(ep->endpoint0[p], c) = e0;
                    ch(ep->endpoint1[p], c) = e1;
                }
            } else {
                const float avg = (side[p][c].x + side[p][c].y) / wsum[p][c];
                if (is_num(avg))
                    ch(ep->endpoint0[p], c) = ch(ep->endpoint1[p], c) = avg;
            }
        }
    }
    // Fallback for a failed 4x4 solve. It reads the RGB endpoints, so it has to run after they are
    // final. Endpoints (0.2, 0.2, 0.2) and (0.6, 0.5, 0.7) differ by 0.4 on average; the midpoint
    // less half of that gives base (0.2, 0.15, 0.25) and offset 0.4.
    for (int p = 0; p < pc; ++p) {
        if (!rgbo_nan[p])
            continue;
        const float4 e0 = ep->endpoint0[p], e1 = ep->endpoint1[p];
        float d = 0.33333334f * (((e1.x - e0.x) + (e1.y - e0.y)) + (e1.z - e0.z));
        if (!(d > 0))
            d = 0;
        const float4 middle = (e0 + e1) * 0.5f;
        const float4 low = middle - float4(d, d, d, d) * 0.5f;
        rgbo[p] = float4(low.x, low.y, low.z, d);
    }
}

} // namespace astc
