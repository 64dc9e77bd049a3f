// Which endpoint formats and colour levels a partitioning's block modes can afford: the extra
// error of each cheaper encoding, per-partition estimates, the combinations over partitions and
// the four best block modes.
#include <cmath>

#include "astc/encode.h"

namespace astc {

// Endpoints are taken from plane1, except that component separate (0 to 3) comes from plane2.
// Outside that range the result is plane1 unchanged, so -1 can stand for a single plane.
void merge_endpoints(const endpoints& plane1, const endpoints& plane2, int separate, endpoints* out) {
    out->partition_count = plane1.partition_count;
    for (int p = 0; p < plane1.partition_count; ++p) {
        out->endpoint0[p] = plane1.endpoint0[p];
        out->endpoint1[p] = plane1.endpoint1[p];
        if (separate >= 0 && separate <= 3) {
            out->endpoint0[p][separate] = plane2.endpoint0[p][separate];
            out->endpoint1[p][separate] = plane2.endpoint1[p][separate];
        }
    }
}

namespace {
// Builds a line for the error routines from a point a and a direction b, which must have unit
// length or the projection below is wrong. Subtracting b * dot(a, b) slides the point along the
// line to where it lies closest to the origin. s is the channel scale and r its reciprocal, so
// base and step return to unscaled units, while the parameter vector applies the scale to an
// unscaled colour.
processed_line3 prepare(float3 a, float3 b, float3 s, float3 r) {
    processed_line3 l;
    l.base_point = (a - b * dot(a, b)) * r;
    l.param_vector = b * s;
    l.step_vector = b * r;
    return l;
}
} // namespace

// Fits four lines to each partition's colours: a free line through the mean, a line from the
// origin through the mean, a grey line through the mean and a grey line from the origin. The cost
// of a cheaper encoding is how much worse its restricted line fits than the free one. The
// endpoints are then computed afresh to decide whether offsets and blue contraction are plausible.
// One record is written per partition in use.
void compute_encoding_choice_errors(int x, int y, int z, const imageblock& blk, const partitioning& pt,
                                    const error_weight_block& ewb, int separate, encoding_choice_errors* records,
                                    const sink* s) {
    const int pc = pt.count(), n = x * y * z;
    float4 W[4], S[4];
    compute_partition_error_color_weightings(x, y, z, ewb, pt, W, S);
    float3 A[4], D[4];
    float2 rg[4], rb[4], gb[4];
    compute_averages_and_directions_rgb(pt, blk, ewb, S, A, D, rg, rb, gb);
    float eu[4], es[4], er[4], el[4], ao[4], ro[4];
    for (int p = 0; p < pc; ++p) {
        float4 R;
        // A channel scale of 1e-7 or less gets the reciprocal 1e7, which keeps an ignored channel
        // from dividing by zero.
        for (int c = 0; c < 4; ++c)
            R[c] = S[p][c] > 1e-7f ? 1.0f / S[p][c] : 1e7f;
        // Grey has equal channels before scaling, so in the scaled space its direction is the
        // scale vector itself, normalised.
        const float3 s3 = S[p].xyz(), r3 = R.xyz(), sd = normalize(s3), zero(0, 0, 0);
        // A partition of a single colour has no principal direction, and a black one has no mean
        // direction. Both fall back to the grey direction, because a zero vector can't be
        // normalised.
        const float3 du = dot(D[p], D[p]) == 0.0f ? sd : normalize(D[p]);
        const float3 dsame = double(dot(A[p], A[p])) < 1e-20 ? sd : normalize(A[p]);
        eu[p] = compute_error_squared_rgb_single_partition(p, x, y, z, pt, blk, ewb, prepare(A[p], du, s3, r3));
        es[p] = compute_error_squared_rgb_single_partition(p, x, y, z, pt, blk, ewb, prepare(zero, dsame, s3, r3));
        er[p] = compute_error_squared_rgb_single_partition(p, x, y, z, pt, blk, ewb, prepare(A[p], sd, s3, r3));
        el[p] = compute_error_squared_rgb_single_partition(p, x, y, z, pt, blk, ewb, prepare(zero, sd, s3, r3));
        ao[p] = ro[p] = 0;
    }
    // Sums the weighted squared error of dropping alpha, where each texel would read as opaque,
    // and of dropping rgb, where each would read as zero. The opaque level is chosen per texel:
    // 30720 when its alpha is flagged LNS, 65535 otherwise.
    for (int t = 0; t < n; ++t) {
        const int p = pt.info->texel_partition[t];
        const float r = blk.work[4 * t], g = blk.work[4 * t + 1], b = blk.work[4 * t + 2], a = blk.work[4 * t + 3];
        const float4 w = ewb.channel_weight[t];
        const float opaque = blk.alpha_lns[t] ? 30720.0f : 65535.0f;
        ao[p] = ao[p] + ((a - opaque) * (a - opaque)) * w.w;
        ro[p] = ro[p] + (((r * r) * w.x + (g * g) * w.y) + (b * b) * w.z);
    }
    // With a second plane, one component has its own weights and so its own ideal endpoints. These
    // are merged into one set so that the tests below see the values that would be stored.
    endpoints ep;
    if (separate < 0) {
        endpoints_and_weights ei;
        compute_endpoints_and_ideal_weights_1_plane(x, y, z, pt, blk, ewb, &ei, s);
        ep = ei.endpoint_set;
    } else {
        endpoints_and_weights e1, e2;
        compute_endpoints_and_ideal_weights_2_planes(x, y, z, pt, blk, ewb, separate, &e1, &e2, s);
        merge_endpoints(e1.endpoint_set, e2.endpoint_set, separate, &ep);
    }
    for (int p = 0; p < pc; ++p) {
        const float4 e0 = ep.endpoint0[p], e1 = ep.endpoint1[p];
        // Offsets stay allowed only if each of r, g and b moves by less than 7864.2 between the
        // endpoints. That is about 30.6 on the 0 to 255 scale, just inside the reach of
        // offset_pair in pack.cpp, whose doubled difference stops at 63. The negated test also
        // rules out NaN.
        int offset = 1;
        for (int c = 0; c < 3; ++c)
            if (!(double(std::fabs(e1[c] - e0[c])) < 7864.2))  // a float difference, compared in double
                offset = 0;
        // Blue contraction stores 2r - b and 2g - b, which must stay inside the range with a
        // margin of one percent at each end. With r = 30000 and b = 20000 the stored value is
        // 40000, which passes; r = 50000 gives 80000, which doesn't.
        auto inside = [](float v) { return v > 655.35f && v < 64879.652f; };
        const float r0 = (e0.x - e0.z) + e0.x, g0 = (e0.y - e0.z) + e0.y;
        const float r1 = (e1.x - e1.z) + e1.x, g1 = (e1.y - e1.z) + e1.y;
        encoding_choice_errors& e = records[p];
        // The extra errors are scaled by fixed factors before they compete with quantisation
        // error. The larger the factor, the more reluctantly that simplification is chosen.
        e.samechroma_penalty = (es[p] - eu[p]) * 0.7f;
        e.rgb_luma_penalty = (er[p] - eu[p]) * 1.5f;
        e.luminance_penalty = (el[p] - eu[p]) * 3.0f;
        e.alpha_omission_error = ao[p] * 3.0f;
        e.rgb_omission_error = ro[p] * 3.0f;
        e.offset_allowed = offset;
        e.blue_contraction_allowed = inside(r0) && inside(g0) && inside(r1) && inside(g1);
    }
}

namespace {
// Quantisation error per texel for each colour level, falling as the levels get finer. Users
// multiply it by the partition's texel count and by the channel weights.
const float kBaseline[21] = {238609296.0f,  59652324.0f,     26512144.0f,     14913081.0f,    9544372.0f,
                             4869577.5f,    2945793.75f,     1971977.625f,    1060485.75f,    660967.5625f,
                             451057.28125f, 248292.71875f,   156876.59375f,   108016.8828125f, 60118.2421875f,
                             38232.54296875f, 26438.703125f, 14793.8056640625f, 9438.28515625f, 6540.6455078125f,
                             3669.5009765625f};
} // namespace

// Fills, for one partition, the estimated error and the best format for each colour level and size
// class. Class c stands for formats that store 2(c + 1) integers, so classes 0 to 3 hold 2, 4, 6
// and 8. Each estimate adds quantisation error, the cost of endpoints out of range and the penalty
// for whatever the format can't express. Entries set to 1e30 mark levels too coarse to use.
void compute_color_error_for_every_integer_count_and_quantization_level(
    int hdr_rgb, int hdr_alpha, int p, const partitioning& pt, const encoding_choice_errors& r, const endpoints& ep,
    const float4* weightings, float best_error[21][4], int best_format[21][4]) {
    const float np = float(pt.info->partition_texel_count[p]);
    const float4 e0 = ep.endpoint0[p], e1 = ep.endpoint1[p], w = weightings[p];
    float4 T;
    for (int c = 0; c < 4; ++c) {
        // Measures how far each endpoint lies outside the representable range, whose top is 61440
        // for an HDR channel and 65535 otherwise. With LDR endpoints of -100 and 65635, T is 10000
        // + 10000 = 20000, and the halving below makes that 10000 per texel before weighting. This
        // cost doesn't depend on the level.
        const float lim = (c < 3 ? hdr_rgb : hdr_alpha) ? 61440.0f : 65535.0f;
        const float x0 = e0[c] > lim ? e0[c] - lim : 0.0f, x1 = e1[c] > lim ? e1[c] - lim : 0.0f;
        const float d0 = e0[c] > 0.0f ? 0.0f : e0[c], d1 = e1[c] > 0.0f ? 0.0f : e1[c];
        T[c] = ((d0 * d0 + d1 * d1) + x0 * x0) + x1 * x1;
    }
    const float rgb_range = (dot(T.xyz(), w.xyz()) * 0.5f) * np;
    const float alpha_range = ((T.w * w.w) * 0.5f) * np;
    const float w_rgb = (w.x + w.y) + w.z;
    if (hdr_rgb) {
        // The major channel must be strictly greater than the others to be picked early, so a tie
        // among all three selects blue. pack.cpp uses the same rule, which keeps the estimate in
        // step with the packing.
        const int maj = e1.x > e1.y && e1.x > e1.z ? 0 : e1.y > e1.z ? 1 : 2;
        const float M = e1[maj], delta = M - e0[maj];
        float m1 = fmin(e1.x, fmin(e1.y, e1.z));
        if (!(m1 > 0.0f))
            m1 = 0.0f;
        // The largest amount by which the low endpoint differs from the high one shifted down by
        // the major channel's drop. Base-and-scale formats can't express it, and format 11 spends
        // correction bits on it.
        float idf = 0;
        for (int c = 0; c < 3; ++c)
            idf = fmax(idf, std::fabs((e1[c] - delta) - e0[c]));
        const int ia = checked_index(M - m1, -(1 << 30), 1 << 30), ic = checked_index(delta, -(1 << 30), 1 << 30);
        const int id = checked_index(idf, -(1 << 30), 1 << 30);
        // Predicts the sub-mode that quantize_hdr_rgbo3 will reach, so these limits must follow
        // its kLim table. Later tests overwrite earlier ones, which leaves the lowest fitting
        // mode. With ia = 1500 and ic = 800 the modes 4, 3, 2 and 1 match and 0 fails, giving m7 =
        // 1. The value 5 means that none fits.
        int m7 = 5;
        if (ia <= 32767 && ic <= 16383) m7 = 4;
        if (ia <= 8191 && ic <= 16383) m7 = 3;
        if (ia <= 2047 && ic <= 16383) m7 = 2;
        if (ia <= 2047 && ic <= 1023) m7 = 1;
        if (ia <= 1023 && ic <= 4095) m7 = 0;
        // These rows are the kLim rows of quantize_hdr_rgb3 less one, in the same order. The loop
        // keeps the last row that fits, as the packer tries its modes from 7 downwards, and 8
        // stands for its fallback.
        static const int kT[8][3] = {{16383, 8191, 8191}, {32767, 8191, 4095}, {4095, 8191, 4095},
                                     {8191, 8191, 2047},  {8191, 2047, 511},   {2047, 8191, 1023},
                                     {2047, 2047, 255},   {1023, 2047, 511}};
        int m11 = 8;
        for (int k = 0; k < 8; ++k)
            if (ia <= kT[k][0] && ic <= kT[k][1] && id <= kT[k][2])
                m11 = k;
        static const float kF7[6] = {4, 4, 16, 64, 256, 1024};
        static const float kF11[9] = {64, 64, 16, 16, 4, 4, 1, 1, 384};
        const float f7 = kF7[m7] * 0.0015f, f11 = kF11[m11] * 0.01f;
        const float ldiff = ((e1.x + e1.y) + e1.z) * 0.33333334f - ((e0.x + e0.y) + e0.z) * 0.33333334f;
        // A narrow luminance span can use finer steps and so gets a smaller factor. An inverted
        // pair gives a negative difference and the smallest factor too, which agrees with hdr_lums
        // collapsing such a pair to its mean.
        const float f2 = ldiff < 960.0f ? 4 * 0.0005f : ldiff < 3968.0f ? 16 * 0.0005f : 128 * 0.0005f;
        const int f3 = hdr_alpha ? 15 : 14;
        for (int L = 0; L < 21; ++L) {
            best_format[L][0] = 2;
            best_format[L][1] = 7;
            best_format[L][2] = 11;
            best_format[L][3] = f3;
            // Levels below 8 are priced out for HDR, but their formats have already been filled
            // in, so the table never holds unset entries.
            if (L < 8) {
                for (int c = 0; c < 4; ++c)
                    best_error[L][c] = 1e30f;
                continue;
            }
            const float base = kBaseline[L] * np;
            const float qrgb = (w_rgb * base) * 2.0f, qa = (w.w * base) * 2.0f, qrgba = qrgb + qa;
            best_error[L][3] = (qrgba + rgb_range) + alpha_range;
            best_error[L][2] = (qrgb * f11 + rgb_range) + r.alpha_omission_error;
            best_error[L][1] = ((qrgb * f7 + rgb_range) + r.alpha_omission_error) + r.rgb_luma_penalty;
            best_error[L][0] = ((qrgb * f2 + rgb_range) + r.alpha_omission_error) + r.luminance_penalty;
        }
        return;
    }
    for (int L = 0; L < 21; ++L) {
        if (L < 4) {
            static const int kF[4] = {0, 6, 8, 12};
            for (int c = 0; c < 4; ++c) {
                best_error[L][c] = 1e30f;
                best_format[L][c] = kF[c];
            }
            continue;
        }
        const float base = kBaseline[L] * np;
        const float qrgb = w_rgb * base, qa = w.w * base, qrgba = qrgb + qa;
        float qrgba2 = qrgba, qrgb2 = qrgb;
        // Blue contraction halves the estimated rgb error. With alpha left as it is, equal weights
        // give (3 * 0.5 + 1) / 4 = 0.625 for rgba.
        if (r.blue_contraction_allowed) {
            qrgba2 = qrgba2 * 0.625f;
            qrgb2 = qrgb2 * 0.5f;
        }
        // Offset coding lowers the estimate further, up to level 18, the same bound
        // pack_color_endpoints uses before it tries an offset form. Only formats 8 and 12 use the
        // reduced figures, since only they have offset and contracted forms.
        if (r.offset_allowed && L <= 18) {
            qrgba2 = qrgba2 * 0.5f;
            qrgb2 = qrgb2 * 0.25f;
        }
        best_error[L][3] = (rgb_range + alpha_range) + qrgba2;
        best_format[L][3] = 12;
        const float e_rgb = (r.alpha_omission_error + rgb_range) + qrgb2;
        const float e_rgbs_a = ((r.samechroma_penalty + qrgba) + rgb_range) + alpha_range;
        // Six integers can hold either two full rgb endpoints without alpha, or a scaled rgb
        // colour with two alphas. The cheaper loss wins, and a tie keeps format 8.
        if (e_rgb > e_rgbs_a) {
            best_error[L][2] = e_rgbs_a;
            best_format[L][2] = 10;
        } else {
            best_error[L][2] = e_rgb;
            best_format[L][2] = 8;
        }
        const float e_rgbs = ((r.alpha_omission_error + qrgb) + r.samechroma_penalty) + rgb_range;
        const float e_la = ((r.luminance_penalty + qrgba) + rgb_range) + alpha_range;
        // The same trade for four integers: format 6 keeps colour but drops alpha, while format 4
        // keeps alpha but drops colour. A tie goes to format 4.
        if (e_la > e_rgbs) {
            best_error[L][1] = e_rgbs;
            best_format[L][1] = 6;
        } else {
            best_error[L][1] = e_la;
            best_format[L][1] = 4;
        }
        best_error[L][0] = ((r.alpha_omission_error + qrgb) + r.luminance_penalty) + rgb_range;
        best_format[L][0] = 0;
    }
}

// Picks the size class with the lowest error for one partition. The mode table, indexed by integer
// pairs and bits, gives the finest level that fits, or -1 if none does. If no class wins, the
// level comes from row 0 and the error stays 1e20; a negative level always yields format 0.
void one_partition_best_combination(const float best_error[21][4], const int best_format[21][4], int bits,
                                    int* level, int* format, float* error) {
    const auto& mt = quant().quantization_mode_table;
    bits = bits < 0 ? 0 : bits > 127 ? 127 : bits;
    float best = 1e20f;
    int win = -1;
    for (int c = 0; c < 4; ++c) {
        const int L = mt[c + 1][bits];
        if (L == -1)
            continue;
        if (best_error[L][c] < best) {
            best = best_error[L][c];
            win = c;
        }
    }
    *level = mt[win + 1][bits];
    *error = best;
    *format = *level >= 0 ? best_format[*level][win] : 0;
}

// Tries each assignment of size classes to the P partitions and keeps, per level, the cheapest one
// for each class sum. Four partitions of class 3 sum to 12, hence the 13 columns. Entries never
// reached, and levels below 5, stay at 1e30, which can't beat the 1e20 starting value in
// partitions_best_combination.
void combined_partition_errors(int P, const float best_error[][21][4], const int best_format[][21][4],
                               float combined_error[21][13], int combined_format[21][13][4]) {
    for (int L = 0; L < 21; ++L)
        for (int s = 0; s < 13; ++s)
            combined_error[L][s] = 1e30f;
    // Each tuple number is read as P base-4 digits, one class per partition. For P = 3, t = 22
    // gives classes 1, 1, 2 and sum 4.
    const int tuples = 1 << (2 * P);
    for (int L = 5; L < 21; ++L)
        for (int t = 0; t < tuples; ++t) {
            int c[4] = {0, 0, 0, 0}, lo = 3, hi = 0, sum = 0;
            for (int i = 0; i < P; ++i) {  // the first partition's class varies slowest
                c[i] = (t >> (2 * (P - 1 - i))) & 3;
                lo = c[i] < lo ? c[i] : lo;
                hi = c[i] > hi ? c[i] : hi;
                sum += c[i];
            }
            // An ASTC block stores one shared base class plus one bit per partition, so classes
            // more than one apart can't be encoded together.
            if (hi - lo > 1)
                continue;
            float e = best_error[0][L][c[0]];
            for (int i = 1; i < P; ++i)
                e = e + best_error[i][L][c[i]];
            // Capping at 1e10, which also replaces NaN, keeps a hopeless but encodable combination
            // below the 1e20 threshold used later.
            if (!(e < 1e10f))
                e = 1e10f;
            // An equal error replaces the earlier entry, so the later tuple wins a tie: for P = 2
            // and sum 1, classes (1, 0) beat (0, 1).
            if (!(combined_error[L][sum] < e)) {
                combined_error[L][sum] = e;
                for (int i = 0; i < P; ++i)
                    combined_format[L][sum][i] = best_format[i][L][c[i]];
            }
        }
}

// Chooses the total number of integer pairs n, and with it the level, for two or more partitions.
// Column n - P of the combined tables is the class sum, because each partition has one pair more
// than its class number. Up to 9 pairs are considered, the 18 integers an ASTC block may hold, or
// 8 for two partitions, which can't use more.
void partitions_best_combination(int P, const float combined_error[21][13], const int combined_format[21][13][4],
                                 int bits, int* level, int* level_mod, int* formats, float* error) {
    const auto& mt = quant().quantization_mode_table;
    bits = bits < 0 ? 0 : bits > 127 ? 127 : bits;
    float best = 1e20f;
    int win = 0;
    for (int n = P; n <= (P == 2 ? 8 : 9); ++n) {
        const int L = mt[n][bits];
        if (L == -1)
            break;
        if (combined_error[L][n - P] < best) {
            best = combined_error[L][n - P];
            win = n;
        }
    }
    // level_mod is the level for the same integers with k more bits. k equals 3P - 4, the extra
    // format bits ASTC needs when the partitions' formats differ and gets back when they all
    // match.
    const int k = P == 2 ? 2 : P == 3 ? 5 : 8;
    *level = mt[win][bits];
    *level_mod = mt[win][bits + k > 127 ? 127 : bits + k];
    *error = best;
    for (int i = 0; i < P; ++i)
        formats[i] = *level >= 0 ? combined_format[*level][win - P][i] : 0;
}

void two_partitions_combined_errors(const float best_error[][21][4], const int best_format[][21][4],
                                    float combined_error[21][13], int combined_format[21][13][4]) {
    combined_partition_errors(2, best_error, best_format, combined_error, combined_format);
}
void three_partitions_combined_errors(const float best_error[][21][4], const int best_format[][21][4],
                                      float combined_error[21][13], int combined_format[21][13][4]) {
    combined_partition_errors(3, best_error, best_format, combined_error, combined_format);
}
void four_partitions_combined_errors(const float best_error[][21][4], const int best_format[][21][4],
                                     float combined_error[21][13], int combined_format[21][13][4]) {
    combined_partition_errors(4, best_error, best_format, combined_error, combined_format);
}
void two_partitions_best_combination(const float combined_error[21][13], const int combined_format[21][13][4],
                                     int bits, int* level, int* level_mod, int* formats, float* error) {
    partitions_best_combination(2, combined_error, combined_format, bits, level, level_mod, formats, error);
}
void three_partitions_best_combination(const float combined_error[21][13], const int combined_format[21][13][4],
                                       int bits, int* level, int* level_mod, int* formats, float* error) {
    partitions_best_combination(3, combined_error, combined_format, bits, level, level_mod, formats, error);
}
void four_partitions_best_combination(const float combined_error[21][13], const int combined_format[21][13][4],
                                      int bits, int* level, int* level_mod, int* formats, float* error) {
    partitions_best_combination(4, combined_error, combined_format, bits, level, level_mod, formats, error);
}

// Ranks the 2048 block modes by colour error plus weight error and returns the best four, cheapest
// first. bit_counts and weight_errors must hold 2048 entries. When fewer than four modes are
// usable, the remaining modes_out entries are -1 and their other outputs are left untouched, so a
// caller must look at modes_out first.
void determine_optimal_set_of_endpoint_formats_to_use(int x, int y, int z, const partitioning& pt,
                                                      const imageblock& blk, const error_weight_block& ewb,
                                                      const endpoints& ep, int separate, const int* bit_counts,
                                                      const float* weight_errors, int formats_out[4][4],
                                                      int* modes_out, int* levels_out, int* levels_mod_out,
                                                      const sink* s) {
    const int P = pt.count();
    // The first texel's flags decide HDR or LDR for the whole block.
    const int hdr_rgb = blk.rgb_lns[0], hdr_alpha = blk.alpha_lns[0];
    encoding_choice_errors rec[4];
    compute_encoding_choice_errors(x, y, z, blk, pt, ewb, separate, rec, s);
    float4 W[4], S[4];
    compute_partition_error_color_weightings(x, y, z, ewb, pt, W, S);
    float best_error[4][21][4];
    int best_format[4][21][4];
    for (int p = 0; p < P; ++p)
        compute_color_error_for_every_integer_count_and_quantization_level(hdr_rgb, hdr_alpha, p, pt, rec[p], ep, W,
                                                                           best_error[p], best_format[p]);
    float cerr[21][13];
    int cfmt[21][13][4];
    // The combined tables are filled only for two or more partitions, and read only then.
    if (P >= 2)
        combined_partition_errors(P, best_error, best_format, cerr, cfmt);
    struct mode_choice {
        float error;
        int level, level_mod, formats[4];
    };
    mode_choice choice[2048];
    for (int i = 0; i < 2048; ++i) {
        mode_choice& c = choice[i];
        // A mode whose weight error is 1e29 or more, or NaN, is skipped. Its level stays unset, so
        // the search below must test the error first: 1e30 < 1e30 is false and the level is never
        // read.
        if (!(weight_errors[i] < 1e29f)) {
            c.error = 1e30f;
            continue;
        }
        float e;
        if (P == 1) {
            one_partition_best_combination(best_error[0], best_format[0], bit_counts[i], &c.level, &c.formats[0], &e);
            // A single partition has no matching formats to save bits on, so both levels are the
            // same.
            c.level_mod = c.level;
        } else {
            partitions_best_combination(P, cerr, cfmt, bit_counts[i], &c.level, &c.level_mod, c.formats, &e);
        }
        c.error = e + weight_errors[i];
    }
    for (int k = 0; k < 4; ++k) {
        float best = 1e30f;
        int m = -1;
        // The strict comparison gives ties to the lowest mode index. Setting the winner's error to
        // 1e30 afterwards keeps the next pass from choosing it again.
        for (int i = 0; i < 2048; ++i)
            if (choice[i].error < best && choice[i].level > 4) {
                best = choice[i].error;
                m = i;
            }
        modes_out[k] = m;
        if (m < 0)
            continue;
        choice[m].error = 1e30f;
        levels_out[k] = choice[m].level;
        levels_mod_out[k] = choice[m].level_mod;
        for (int p = 0; p < P; ++p)
            formats_out[k][p] = choice[m].formats[p];
    }
}

} // namespace astc
