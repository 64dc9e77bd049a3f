// Ideal endpoints and weights of a partitioning, the best grid weights of a weight grid, their
// quantisation, the weight range of every quantisation level and the least-squares colours.
#include <cmath>
#include <cstring>

#include "astc/encode.h"

namespace astc {

namespace {

// Counts the floats in a vector type by its size, so V must hold nothing but float components.
// fit_many takes its channel count N from this.
template <typename V> constexpr int dim() { return int(sizeof(V) / sizeof(float)); }
// Indexes the components from the address of x, which works as long as they lie one after another
// in memory.
template <typename V> float& at(V& v, int i) { return (&v.x)[i]; }
template <typename V> float at(const V& v, int i) { return (&v.x)[i]; }

// The error weight of a listed channel set (channels in increasing order); null for any other.
const float* channel_weights(const error_weight_block& ewb, int n, const int* ch) {
    if (n < 1 || n > 4)
        return nullptr;
    // The key has one bit for each channel: {0, 2} gives 1 | 4 = 5, red and blue. The increasing
    // order tested in the loop also rejects duplicates, so two different lists cannot share a key.
    // Pairs with alpha (keys 9, 10 and 12) are not listed and give null.
    int key = 0;
    for (int i = 0; i < n; ++i) {
        if (ch[i] < 0 || ch[i] > 3 || (i > 0 && ch[i] <= ch[i - 1]))
            return nullptr;
        key |= 1 << ch[i];
    }
    switch (key) {
    case 1: return ewb.weight_r;
    case 2: return ewb.weight_g;
    case 4: return ewb.weight_b;
    case 8: return ewb.weight_a;
    case 3: return ewb.weight_rg;
    case 5: return ewb.weight_rb;
    case 6: return ewb.weight_gb;
    case 14: return ewb.weight_gba;
    case 13: return ewb.weight_rba;
    case 11: return ewb.weight_rga;
    case 7: return ewb.weight_rgb;
    case 15: return ewb.weight_rgba;
    }
    return nullptr;
}

// Gives all four channels the block's own minimum and maximum, so that channels outside the fitted
// set still hold defined endpoints. A fit must call this before it stores its own channels, or its
// results would be overwritten.
void start_endpoints(const imageblock& blk, int pc, endpoints* ep) {
    for (int p = 0; p < pc; ++p) {
        ep->endpoint0[p] = float4(blk.red_min, blk.green_min, blk.blue_min, blk.alpha_min);
        ep->endpoint1[p] = float4(blk.red_max, blk.green_max, blk.blue_max, blk.alpha_max);
    }
}

float clamp_weight(float w) {
    if (w > 1.0f)
        return 1.0f;
    // The negated comparison also turns NaN into 0.
    if (!(w > 0.0f))
        return 0.0f;
    return w;
}

// Fits one channel: the lowest and highest value in each partition become the endpoints, and a
// texel's weight is its position between them. No direction has to be found, unlike in fit_many.
void fit_one(int n, const partitioning& pt, const imageblock& blk, const float* weight, int c,
             endpoints_and_weights* ei, const sink* s) {
    const int pc = pt.count();
    float low[4], high[4], len[4], len2[4], inv[4];
    for (int p = 0; p < pc; ++p) {
        // The bounds start inverted, so a partition without a weighted texel keeps high below low
        // and is recognised by its negative length.
        low[p] = 1e10f;
        high[p] = -1e10f;
    }
    for (int t = 0; t < n; ++t) {
        // Texels of negligible or NaN weight do not stretch the range. They still get an ideal
        // weight in the last loop, clamped to 0 to 1 if they lie outside it.
        if (!(double(weight[t]) > 1e-10))
            continue;
        const int p = pt.info->texel_partition[t];
        const float v = blk.work[4 * t + c];
        if (v < low[p])
            low[p] = v;
        if (v > high[p])
            high[p] = v;
    }
    for (int p = 0; p < pc; ++p) {
        float l = high[p] - low[p];
        if (l < 0) {
            low[p] = high[p] = 0;
        }
        // Keeps the division finite when all values of a partition are equal: the weights come out
        // as 0 and the endpoints stay equal, since low and high themselves are not moved.
        if (!(l >= 1e-7f))
            l = 1e-7f;
        len[p] = l;
        len2[p] = l * l;
        inv[p] = 1.0f / l;
    }
    for (int t = 0; t < n; ++t) {
        const int p = pt.info->texel_partition[t];
        ei->ideal_weights[t] = clamp_weight((blk.work[4 * t + c] - low[p]) * inv[p]);
        // A weight error times the range length is a colour error, so the squared length converts
        // squared weight errors to squared colour errors. With a length of 1000, a weight that is
        // off by 0.1 costs 0.01 * 1000000 = 10000, the square of 100.
        ei->error_scales[t] = len2[p] * weight[t];
        if (ei->error_scales[t] != ei->error_scales[t])
            internal_error(s);  // for each texel whose scale is NaN
    }
    start_endpoints(blk, pc, &ei->endpoint_set);
    for (int p = 0; p < pc; ++p) {
        at(ei->endpoint_set.endpoint0[p], c) = low[p];
        at(ei->endpoint_set.endpoint1[p], c) = high[p];
    }
    (void)len;
}

// Fits two to four channels with one line per partition. Texels are scaled by the channel weights
// and projected onto the line through the average along the main direction; the extreme
// projections become the endpoints, and dividing by the scale brings them back to texel units.
template <typename V>
void fit_many(int x, int y, int z, const partitioning& pt, const imageblock& blk, const error_weight_block& ewb,
              const int* ch, const float* weight, endpoints_and_weights* ei, const sink* s) {
    constexpr int N = dim<V>();
    const int pc = pt.count(), n = x * y * z;
    static const float root[5] = {0, 1, 1.4142135f, 1.7320508f, 2.0f};
    float4 W[4], S4[4];
    compute_partition_error_color_weightings(x, y, z, ewb, pt, W, S4);
    V scale[4], avg[4], dir[4];
    for (int p = 0; p < pc; ++p) {
        V sv;
        for (int c = 0; c < N; ++c)
            at(sv, c) = at(S4[p], ch[c]);
        // Multiplying by the square root of N makes equal channel weights give a scale of 1: for
        // three channels, 0.57735 * 1.73205 = 1. Only the ratio between the channel weights
        // matters here.
        scale[p] = normalize(sv) * root[N];
    }
    if constexpr (N == 2) {
        compute_averages_and_directions_2_components(pt, blk, ewb, scale, ch[0], ch[1], avg, dir, s);
    } else if constexpr (N == 3) {
        compute_averages_and_directions_3_components(pt, blk, ewb, scale, ch[0], ch[1], ch[2], avg, dir, s);
    } else {
        float3 w0[4], w1[4], w2[4], w3[4];
        compute_averages_and_directions_rgba(pt, blk, ewb, scale, avg, dir, w0, w1, w2, w3);
    }
    V origin[4], unit[4];
    for (int p = 0; p < pc; ++p) {
        V d = dir[p];
        float sum = at(d, 0);
        // A line has no preferred sign, so it is turned until its components sum to zero or more,
        // which puts endpoint 1 on the side of the larger scaled sum. With four channels alpha is
        // left out: (1, 1, 1, -5) keeps its sign although its full sum is negative.
        for (int c = 1; c < (N == 4 ? 3 : N); ++c)
            sum = sum + at(d, c);
        if (sum < 0.0f)
            for (int c = 0; c < N; ++c)
                at(d, c) = -at(d, c);
        origin[p] = avg[p];
        // A zero direction cannot be normalised, so the diagonal with equal components stands in
        // for it.
        if (dot(d, d) == 0.0f) {
            V ones;
            for (int c = 0; c < N; ++c)
                at(ones, c) = 1.0f;
            unit[p] = normalize(ones);
        } else {
            unit[p] = normalize(d);
        }
    }
    float low[4], high[4], len2[4], inv[4];
    for (int p = 0; p < pc; ++p) {
        low[p] = 1e10f;
        high[p] = -1e10f;
    }
    for (int t = 0; t < n; ++t) {
        if (!(double(weight[t]) > 1e-10)) {
            // Marks a texel that takes no part in the range. The value lies so far below any
            // usable low that the last loop clamps it to 0, even if the arithmetic overflows to
            // minus infinity.
            ei->ideal_weights[t] = -1e38f;
            continue;
        }
        const int p = pt.info->texel_partition[t];
        V v;
        // Texels must be scaled like the average and direction they are compared with, otherwise
        // the projection would mix two spaces.
        for (int c = 0; c < N; ++c)
            at(v, c) = blk.work[4 * t + ch[c]] * at(scale[p], c);
        const float param = dot(v - origin[p], unit[p]);
        ei->ideal_weights[t] = param;
        if (param < low[p])
            low[p] = param;
        if (param > high[p])
            high[p] = param;
    }
    for (int p = 0; p < pc; ++p) {
        float l = high[p] - low[p];
        // A partition with no weighted texel gets a tiny range at its origin instead of the
        // inverted start values, which would give endpoints of enormous size. The negative l is
        // then raised by the next test.
        if (l < 0) {
            low[p] = 0;
            high[p] = 1e-7f;
        }
        if (!(l >= 1e-7f))
            l = 1e-7f;
        len2[p] = l * l;
        inv[p] = 1.0f / l;
    }
    start_endpoints(blk, pc, &ei->endpoint_set);
    for (int p = 0; p < pc; ++p) {
        // low and high are distances along the unit direction from the origin in scaled space. The
        // division undoes the scaling of the texels.
        const V e0 = (origin[p] + unit[p] * low[p]) / scale[p];
        const V e1 = (origin[p] + unit[p] * high[p]) / scale[p];
        for (int c = 0; c < N; ++c) {
            at(ei->endpoint_set.endpoint0[p], ch[c]) = at(e0, c);
            at(ei->endpoint_set.endpoint1[p], ch[c]) = at(e1, c);
        }
    }
    for (int t = 0; t < n; ++t) {
        const int p = pt.info->texel_partition[t];
        // Until here the field held the raw projection. It can be mapped to 0 to 1 only now,
        // because low and inv need all texels of the partition first.
        ei->ideal_weights[t] = clamp_weight((ei->ideal_weights[t] - low[p]) * inv[p]);
        ei->error_scales[t] = len2[p] * weight[t];
        if (ei->error_scales[t] != ei->error_scales[t])
            internal_error(s);  // for each texel whose scale is NaN
    }
}

} // namespace

// Common entry of all the variants below: picks the error weight for the channel set and the fit
// for its size. partition_count is stored before the checks, so it is set even when a bad n ends
// the call; the other fields of ei are then left as they were.
void compute_endpoints_and_ideal_weights(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                         const error_weight_block& ewb, int n, const int* channels,
                                         endpoints_and_weights* ei, const sink* s) {
    ei->endpoint_set.partition_count = pt.count();
    if (n < 1 || n > 4) {
        internal_error(s);
        return;
    }
    static const int first_set[5][4] = {{}, {0}, {0, 1}, {1, 2, 3}, {0, 1, 2, 3}};
    const float* w = channel_weights(ewb, n, channels);
    if (!w) {
        // Reported, and fitted as asked with the first listed set's weight; a channel number
        // outside 0 to 3 names no channel of a texel, so that set's channels are fitted instead.
        internal_error(s);
        // For example {0, 3} has no weight of its own, so red and alpha are fitted with weight_rg.
        // {2, 4} names a channel that does not exist, so red and green are fitted instead.
        w = channel_weights(ewb, n, first_set[n]);
        bool in_texel = true;
        for (int i = 0; i < n; ++i)
            in_texel = in_texel && channels[i] >= 0 && channels[i] <= 3;
        if (!in_texel)
            channels = first_set[n];
    }
    switch (n) {
    case 1: fit_one(x * y * z, pt, blk, w, channels[0], ei, s); break;
    case 2: fit_many<float2>(x, y, z, pt, blk, ewb, channels, w, ei, s); break;
    case 3: fit_many<float3>(x, y, z, pt, blk, ewb, channels, w, ei, s); break;
    case 4: fit_many<float4>(x, y, z, pt, blk, ewb, channels, w, ei, s); break;
    }
}

void compute_endpoints_and_ideal_weights_1_plane(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                                 const error_weight_block& ewb, endpoints_and_weights* ei,
                                                 const sink* s) {
    static const int rgba[4] = {0, 1, 2, 3};
    const bool alpha = imageblock_uses_alpha(x, y, z, blk) != 0;
    // Without alpha three channels are fitted, and the alpha endpoints keep the block minimum and
    // maximum from start_endpoints.
    compute_endpoints_and_ideal_weights(x, y, z, pt, blk, ewb, alpha ? 4 : 3, rgba, ei, s);
}

void compute_endpoints_and_ideal_weights_2_planes(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                                  const error_weight_block& ewb, int separate,
                                                  endpoints_and_weights* ei1, endpoints_and_weights* ei2,
                                                  const sink* s) {
    // Leaves both results untouched, including their partition counts.
    if (separate < 0 || separate > 3)
        return;
    const bool alpha = imageblock_uses_alpha(x, y, z, blk) != 0;
    if (separate == 3 && !alpha)
        internal_error(s);
    // Collects the channels of the first plane in increasing order, as channel_weights requires.
    // With separate = 1 this gives {0, 2} for a block without alpha and {0, 2, 3} for one with it.
    int rest[3], k = 0;
    for (int c = 0; c < (separate == 3 || alpha ? 4 : 3); ++c)
        if (c != separate)
            rest[k++] = c;
    compute_endpoints_and_ideal_weights(x, y, z, pt, blk, ewb, k, rest, ei1, s);
    compute_endpoints_and_ideal_weights(x, y, z, pt, blk, ewb, 1, &separate, ei2, s);
}

void compute_endpoints_and_ideal_weights_1_component(int x, int y, int z, const partitioning& pt,
                                                     const imageblock& blk, const error_weight_block& ewb,
                                                     endpoints_and_weights* ei, int component, const sink* s) {
    compute_endpoints_and_ideal_weights(x, y, z, pt, blk, ewb, 1, &component, ei, s);
}

void compute_endpoints_and_ideal_weights_2_components(int x, int y, int z, const partitioning& pt,
                                                      const imageblock& blk, const error_weight_block& ewb,
                                                      endpoints_and_weights* ei, int component1, int component2,
                                                      const sink* s) {
    const int ch[2] = {component1, component2};
    compute_endpoints_and_ideal_weights(x, y, z, pt, blk, ewb, 2, ch, ei, s);
}

void compute_endpoints_and_ideal_weights_3_components(int x, int y, int z, const partitioning& pt,
                                                      const imageblock& blk, const error_weight_block& ewb,
                                                      endpoints_and_weights* ei, int component1, int component2,
                                                      int component3, const sink* s) {
    const int ch[3] = {component1, component2, component3};
    compute_endpoints_and_ideal_weights(x, y, z, pt, blk, ewb, 3, ch, ei, s);
}

void compute_endpoints_and_ideal_weights_rgba(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                              const error_weight_block& ewb, endpoints_and_weights* ei,
                                              const sink* s) {
    static const int ch[4] = {0, 1, 2, 3};
    compute_endpoints_and_ideal_weights(x, y, z, pt, blk, ewb, 4, ch, ei, s);
}

// ---- Grid weights ----

const float weight_level_spacing[12] = {1.0f,        0.5f,        0.33333334f, 0.25f,       0.2f,        0.14285715f,
                                        0.11111111f, 0.09090909f, 0.06666667f, 0.05263158f, 0.04347826f, 0.032258064f};

// Clamps before converting, because casting a float that does not fit an int is undefined. NaN
// counts as 0 and is then clamped like any other value.
int checked_index(float v, int lo, int hi) {
    if (v != v)
        v = 0;
    if (v <= float(lo))
        return lo;
    if (v >= float(hi))
        return hi;
    return int(v);
}

// Interpolates a texel from four grid weights. All four entries are read, so an entry with a zero
// fraction still needs a valid index. The grouping of the sum affects the last bits of the result.
float compute_value_of_texel_flt(int texel, const decimation_table& t, const float* weights) {
    float s[4];
    for (int i = 0; i < 4; ++i)
        s[i] = weights[t.texel_weight_index[texel][i]] * t.texel_weight_frac_f[texel][i];
    return (s[2] + s[3]) + (s[0] + s[1]);
}

float compute_texel_error_of_weight_set(const endpoints_and_weights& ei, int texel, const decimation_table& t,
                                        const float* weights) {
    const float d = compute_value_of_texel_flt(texel, t, weights) - ei.ideal_weights[texel];
    return (d * d) * ei.error_scales[texel];
}

float compute_error_of_weight_set(const endpoints_and_weights& ei, const decimation_table& t, const float* weights) {
    float error = 0;
    for (int i = 0; i < t.texel_count; ++i)
        error += compute_texel_error_of_weight_set(ei, i, t, weights);
    return error;
}

void compute_two_error_changes_from_perturbing_weight_infill(const endpoints_and_weights& ei, const decimation& d,
                                                             const float* infilled, int weight, float change1,
                                                             float change2, float* result1, float* result2) {
    float a = 0, b = 0;
    for (int k = d.table->weight_texel_count[weight] - 1; k >= 0; --k) {
        const int t = d.table->weight_texel_index[weight][k];
        const float f = d.table->weight_texel_frac_f[weight][k];
        const float fs = f * ei.error_scales[t];
        a += f * fs;
        b += (infilled[t] - ei.ideal_weights[t]) * fs;
    }
    *result1 = 0.125f * change1 * b + (change1 * change1 * 0.00390625f) * a;
    *result2 = 0.125f * change2 * b + (change2 * change2 * 0.00390625f) * a;
}

void compute_ideal_weights_for_decimation_table(const endpoints_and_weights& ei, const decimation& d, float* weights,
                                                float* error_scales) {
    const decimation_table& t = *d.table;
    // With as many weights as texels there is nothing to interpolate, so values are copied instead
    // of averaged and refined.
    if (t.weight_count == t.texel_count) {
        for (int i = 0; i < t.texel_count; ++i) {
            // A weight that reaches no texel (a grid larger than the block) takes texel 0.
            const int texel = d.table->weight_texel_count[i] ? d.table->weight_texel_index[i][0] : 0;
            weights[i] = ei.ideal_weights[texel];
            error_scales[i] = ei.error_scales[texel];
        }
        return;
    }
    for (int w = 0; w < t.weight_count; ++w) {
        // The small start value keeps the division defined for a weight that reaches no texel, or
        // only texels with zero error scale; its result is 0.
        float total = 1e-10f, sum = 0;
        for (int k = 0; k < d.table->weight_texel_count[w]; ++k) {
            const int texel = d.table->weight_texel_index[w][k];
            const float c = ei.error_scales[texel] * d.table->weight_texel_frac_f[w][k];
            total += c;
            sum += ei.ideal_weights[texel] * c;
        }
        error_scales[w] = total;
        weights[w] = sum / total;
    }
    // The table's texel count must not exceed 216. The array holds what the current weights
    // interpolate to and is kept up to date below.
    float infilled[216];
    for (int i = 0; i < t.texel_count; ++i)
        infilled[i] = compute_value_of_texel_flt(i, t, weights);
    // The averages above ignore that neighbouring weights share texels. Two passes, the second
    // with half the step, move each weight towards the minimum of the error while the others stand
    // still.
    for (float step : {0.25f, 0.125f})
        for (int w = 0; w < t.weight_count; ++w) {
            const float old = weights[w];
            float up, down;
            compute_two_error_changes_from_perturbing_weight_infill(ei, d, infilled, w, step, -step, &up, &down);
            // The error is a parabola in the move, so one trial on either side fixes it and slope
            // / curvature is its minimum in units of step. With up = -1 and down = 5 the curvature
            // is 8, the slope 6 and the move 0.75 of a step up.
            float curvature = (up + down) * 2.0f;
            const float slope = down - up;
            float move;
            if (!(std::fabs(slope) >= curvature)) {
                // Here the minimum lies less than one step away, so no clamping is needed.
                move = slope / curvature;
            } else if (curvature <= 0) {
                // Also catches a weight that influences nothing: up and down are both 0, the move
                // is 0, and a division of zero by zero is avoided.
                move = down > up ? 1.0f : up > down ? -1.0f : 0.0f;
            } else {
                if (curvature < 1e-10f)
                    curvature = 1e-10f;
                move = slope / curvature;
                move = move < -1.0f ? -1.0f : move > 1.0f ? 1.0f : move;
            }
            // The result is not clamped, so it may leave 0 to 1. The quantisation below clamps its
            // own rescaled copy.
            const float nw = old + move * step;
            weights[w] = nw;
            // Without this update the next weight would be judged against outdated texel values.
            // The factor 0.0625 is there because weight_texel_frac_f counts in sixteenths.
            for (int k = d.table->weight_texel_count[w] - 1; k >= 0; --k)
                infilled[d.table->weight_texel_index[w][k]] += ((nw - old) * 0.0625f) * d.table->weight_texel_frac_f[w][k];
        }
}

// Stretches low to high over 0 to 1, rounds each weight to the nearest value of the level, nudges
// doubtful weights to a neighbouring value where that lowers the error, and maps the values back.
// symbols receives the matching quantised codes; a level outside 0 to 11 is clamped.
void compute_ideal_quantized_weights_for_decimation_table(const endpoints_and_weights& ei, const decimation& d,
                                                          float low, float high, const float* in, float* out,
                                                          uint8_t* symbols, int level) {
    const decimation_table& t = *d.table;
    level = level < 0 ? 0 : level > 11 ? 11 : level;
    const weight_quant_entry& r = quant().quant_and_xfer_tables[level];
    // A range of half or less, or one with NaN, is replaced by the full range: 0.4 to 0.8 is
    // treated as 0 to 1. This also excludes a division by zero below.
    if (!(high - low > 0.5f)) {
        low = 0;
        high = 1;
    }
    const float range = high - low, scale = 1.0f / range;
    for (int i = 0; i < t.weight_count; ++i)
        out[i] = (in[i] - low) * scale;
    // A weight that rounding moves by more than about a third of a step is marked for refinement.
    // With a spacing of 0.2 the threshold is about 0.067.
    const float threshold = 0.333f * weight_level_spacing[level];
    bool marked[64];
    int count = 0;
    for (int i = 0; i < t.weight_count; ++i) {
        float v = out[i];
        if (v < 0)
            v = 0;
        if (v > 1)
            v = 1;
        // The lookup table has 1025 entries for 0 to 1: a value of 0.3 gives 307.2 + 0.5, hence
        // entry 307.
        const int sym = r.nearest_symbol[checked_index(std::floor(0.5f + 1024.0f * v), 0, 1024)];
        out[i] = r.weight_fraction[sym];
        symbols[i] = uint8_t(sym);
        marked[i] = std::fabs(out[i] - v) > threshold;
        count += marked[i];
    }
    // No texel is shared between weights here, so rounding each one on its own cannot be improved
    // by the search below.
    if (t.weight_count == t.texel_count) {
        for (int i = 0; i < t.weight_count; ++i)
            out[i] = out[i] * range + low;
        return;
    }
    if (count >= 2) {
        endpoints_and_weights local;
        float infilled[216];
        // The ideal weights are moved to the same stretched space as out. The error scales can
        // stay as they are, because a common factor does not change the sign of an error change,
        // and the sign is all the search uses.
        for (int i = 0; i < t.texel_count; ++i) {
            local.ideal_weights[i] = (ei.ideal_weights[i] - low) * scale;
            local.error_scales[i] = ei.error_scales[i];
        }
        for (int i = 0; i < t.texel_count; ++i)
            infilled[i] = compute_value_of_texel_flt(i, t, out);
        int tests = 0, idle = 0, w = 0;
        // Visits the weights in a circle until one full round brings no move. The cap of four
        // visits per weight bounds the work: 20 weights get at most 80 visits.
        while (idle < t.weight_count && tests < 4 * t.weight_count) {
            bool moved = false;
            if (marked[w]) {
                const int sym = symbols[w];
                const float cur = r.weight_fraction[sym];
                // Neighbours by value come from the tables, not from sym + 1 or sym - 1. At the
                // ends of the scale a table returns the symbol itself, which the tests below
                // exclude.
                const int hi = r.step_up[sym], lo = r.step_down[sym];
                float eu, ed;
                compute_two_error_changes_from_perturbing_weight_infill(local, d, infilled, w,
                                                                        r.weight_fraction[hi] - cur,
                                                                        r.weight_fraction[lo] - cur, &eu, &ed);
                // The order of the two tests does not matter: with error scales of zero or more
                // the error is a convex parabola, so steps in opposite directions cannot both
                // lower it.
                int to = -1;
                if (hi != sym && eu < 0)
                    to = hi;
                else if (lo != sym && ed < 0)
                    to = lo;
                if (to >= 0) {
                    const float x = r.weight_fraction[to];
                    out[w] = x;
                    symbols[w] = uint8_t(to);
                    for (int k = d.table->weight_texel_count[w] - 1; k >= 0; --k)
                        infilled[d.table->weight_texel_index[w][k]] += ((x - cur) * 0.0625f) * d.table->weight_texel_frac_f[w][k];
                    moved = true;
                }
            }
            idle = moved ? 0 : idle + 1;
            ++tests;
            w = w + 1 == t.weight_count ? 0 : w + 1;
        }
    }
    // Returns the values to the caller's range. The symbols remain relative to low and high, so a
    // decoder of them needs the same range.
    for (int i = 0; i < t.weight_count; ++i)
        out[i] = out[i] * range + low;
}

// ---- Angular weight-range search ----

namespace {

// Fills the tables of the range search. The steppings, in steps per unit of weight, run from 1 to
// 2 by eighths, to 8 by quarters and to 35.5 by halves: 9 + 24 + 55 = 88 entries.
angular_tables build_angular_tables() {
    angular_tables a;
    int i = 0;
    for (int k = 0; k <= 8; ++k)
        a.stepping_table[i++] = 1.0f + 0.125f * k;
    for (int k = 0; k < 24; ++k)
        a.stepping_table[i++] = 2.25f + 0.25f * k;
    for (int k = 0; k < 55; ++k)
        a.stepping_table[i++] = 8.5f + 0.5f * k;
    static const int counts[13] = {2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 24, 33, 36};
    int limit_for[40] = {};
    for (int s = 0; s < 88; ++s) {
        a.stepping_step_size[s] = 1.0f / a.stepping_table[s];
        a.stepping_step_size_squared[s] = a.stepping_step_size[s] * a.stepping_step_size[s];
        for (int j = 0; j < 64; ++j) {
            // The constant is two pi / 63: sample index j stands for j / 63, so at stepping 1 the
            // range 0 to 1 is one full turn.
            const double angle = j * 0.09973310011396169 * double(a.stepping_table[s]);
            a.stepping_sin[j][s] = float(std::sin(angle));
            a.stepping_cos[j][s] = float(std::cos(angle));
        }
        // A stepping of 2.75 has 3 whole positions within 0 to 1. The last stepping for a count
        // wins, so limit_for holds how many steppings need at most that many values: 8 for two
        // values, 12 for three. It is capped at 87.
        const int values = int(std::floor(a.stepping_table[s])) + 1;
        if (values < 40)
            limit_for[values] = s + 1 < 87 ? s + 1 : 87;
    }
    for (int l = 0; l < 13; ++l) {
        a.level_step_counts[l] = counts[l];
        a.level_stepping_limit[l] = limit_for[counts[l]];
    }
    // Reads the low seven bits as a signed number from -64 to 63 and shifts it by 12 so that small
    // negative steps get a slot too. Byte 0xFE means -2 and lands in slot 10; numbers beyond the
    // ends share slot 0 or 55.
    for (int b = 0; b < 256; ++b) {
        int v = b & 0x7F;
        if (v >= 64)
            v -= 128;
        v += 12;
        a.rounded_step_slot[b] = v < 0 ? 0 : v > 55 ? 55 : v;
    }
    return a;
}

// The integer nearest x (ties to even) through the float's own rounding; exact below 2^22,
// and defined (if meaningless) for any other input, NaN included.
uint32_t rounded_bits(float x) {
    // The constant is 1.5 * 2^23, where neighbouring floats are 1 apart. The sum therefore rounds
    // to an integer whose low bits, in two's complement, are the low bits of the float: -2 ends in
    // 0xFE.
    const float r = x + 12582912.0f;
    uint32_t bits;
    std::memcpy(&bits, &r, 4);
    return bits;
}

} // namespace

const angular_tables& prepare_angular_tables() {
    // Built on the first call; C++ guarantees that concurrent first calls initialise a local
    // static once.
    static const angular_tables tables = build_angular_tables();
    return tables;
}

// Finds for each stepping the shift at which a regular grid fits the samples best. Samples are
// wound around a circle with one turn per step, and the angle of their weighted sum is the common
// phase. With stepping 4, samples 0.1, 0.35, 0.6 and 0.85 all fall near 0.4 of a turn, giving an
// offset of about 0.1.
void compute_angular_offsets(int samplecount, const float* samples, const float* weights, int steppings,
                             float* offsets) {
    const angular_tables& a = prepare_angular_tables();
    float sx[88], sy[88];
    for (int k = 0; k < steppings; ++k)
        sx[k] = sy[k] = 0;
    for (int i = 0; i < samplecount; ++i) {
        // Samples from 0 to 1 map to 0 to 63; the mask keeps the index within the table for other
        // input as well.
        const int j = int(rounded_bits(63.0f * samples[i]) & 63);
        const float w = weights[i];
        for (int k = 0; k < steppings; ++k) {
            sx[k] += a.stepping_cos[j][k] * w;
            sy[k] += a.stepping_sin[j][k] * w;
        }
    }
    // The leading factor is 1 / (2 * pi), which turns the angle into a fraction of a step, from
    // minus half to plus half.
    for (int k = 0; k < steppings; ++k)
        offsets[k] = (0.15915494f * a.stepping_step_size[k]) * std::atan2(sy[k], sx[k]);
}

// Rounds the samples to the shifted grid of each stepping and records the squared rounding error,
// the lowest and highest step used, and the extra error of giving up either end step.
void compute_lowest_and_highest_weight(int samplecount, const float* samples, const float* weights, int steppings,
                                       const float* offsets, int8_t* lowest, int8_t* highest, float* error,
                                       float* cut_low, float* cut_high) {
    const angular_tables& a = prepare_angular_tables();
    // Per slot, A sums the weights and B the weighted residuals. Both are shared by all steppings,
    // so they must be zero again before the next one.
    float A[60] = {}, B[60] = {};
    for (int k = 0; k < steppings; ++k) {
        const float c = a.stepping_table[k];
        int lo = 55, hi = 0;
        float err = 0;
        for (int i = 0; i < samplecount; ++i) {
            const float w = weights[i];
            const float x = samples[i] * c - offsets[k] * c;
            const float r = (x + 12582912.0f) - 12582912.0f;
            const float d = x - r;
            err += d * w * d;
            const int slot = a.rounded_step_slot[rounded_bits(x) & 0xFF];
            if (slot < lo)
                lo = slot;
            if (slot > hi)
                hi = slot;
            A[slot] += w;
            B[slot] += d * w;
        }
        lowest[k] = int8_t(lo - 12);
        highest[k] = int8_t(hi - 12);
        error[k] = err;
        // Giving up the lowest step pushes its samples to the next one, so a residual d becomes d
        // - 1 and its square grows by 1 - 2 * d. At the high end it becomes d + 1, hence the plus
        // sign. For weight 1 and d = 0.25 the low cut costs 0.5.
        cut_low[k] = A[lo] - 2.0f * B[lo];
        cut_high[k] = A[hi] + 2.0f * B[hi];
        // Clears the slots from lo to hi, which include all that this stepping touched.
        for (int s = lo & ~3; s <= hi; ++s)
            A[s] = B[s] = 0;
    }
    // The errors so far are in squared steps, and a step differs between steppings. Multiplying by
    // the squared step size makes them comparable.
    for (int k = 0; k < steppings; ++k) {
        error[k] = error[k] * a.stepping_step_size_squared[k];
        cut_low[k] = cut_low[k] * a.stepping_step_size_squared[k];
        cut_high[k] = cut_high[k] * a.stepping_step_size_squared[k];
    }
}

// Chooses a low and high weight for each level up to max_level. Every stepping is rated once, the
// best one is kept per number of steps, and each level then looks up its own number.
void compute_angular_endpoints_for_quantization_levels(int samplecount, const float* samples, const float* weights,
                                                       int max_level, float* low, float* high, const sink* s) {
    const angular_tables& a = prepare_angular_tables();
    if (max_level < 0)
        return;
    if (max_level > 11)
        max_level = 11;
    // Takes the entry after max_level, so steppings somewhat finer than the level itself also
    // compete. This is why the tables have 13 entries for 12 levels.
    const int m = a.level_step_counts[max_level + 1], n = a.level_stepping_limit[max_level + 1];
    float offsets[88], err[88], cl[88], ch[88];
    int8_t lo[88], hi[88];
    compute_angular_offsets(samplecount, samples, weights, n, offsets);
    compute_lowest_and_highest_weight(samplecount, samples, weights, n, offsets, lo, hi, err, cl, ch);
    // Indexed by number of steps. The largest m is 36, so m + 4 just fits the 40 entries.
    float best[40];
    int best_k[40];
    uint8_t drop_low[40];
    for (int v = 0; v < m + 4; ++v) {
        best[v] = 1e30f;
        best_k[v] = -1;
        drop_low[v] = 0;
    }
    auto offer = [&](int v, float e, int k, uint8_t dl) {
        // The strict comparison keeps the earlier, coarser stepping on a tie and never accepts a
        // NaN error, which leaves best_k at -1.
        if (v >= 0 && e < best[v]) {
            best[v] = e;
            best_k[v] = k;
            drop_low[v] = dl;
        }
    };
    for (int k = 0; k < n; ++k) {
        int span = hi[k] - lo[k] + 1;
        if (!(span < m + 4))
            continue;
        // If all samples fall on one step, two are still counted, as a range needs distinct ends.
        if (span <= 1)
            span = 2;
        // A span can also be used with its low end, high end or both given up at the cost of the
        // cuts. Steps 0 to 5 are offered as 6 steps, as 5 from step 1, as 5 from step 0 and as 4
        // from step 1. The flag records whether the start moves up.
        offer(span, err[k], k, 0);
        offer(span - 1, err[k] + cl[k], k, 1);
        offer(span - 1, err[k] + ch[k], k, 0);
        offer(span - 2, err[k] + cl[k] + ch[k], k, 1);
    }
    // A level with more steps can always hold a narrower span, so a better result for fewer steps
    // is carried upwards.
    for (int v = 3; v <= m; ++v)
        if (best[v] > best[v - 1]) {
            best[v] = best[v - 1];
            best_k[v] = best_k[v - 1];
            drop_low[v] = drop_low[v - 1];
        }
    bool told = false;
    for (int l = 0; l <= max_level; ++l) {
        const int q = a.level_step_counts[l];
        const int k = best_k[q];
        if (k < 0) {
            // No range fits (NaN samples): said once, and the whole unit range instead of an exit.
            if (!told)
                report(s, "ERROR: Unable to find an encoding within the specified error limits. Please revise "
                          "the error limit values and try again.\n");
            told = true;
            low[l] = 0;
            high[l] = 1;
            continue;
        }
        // The range covers all q steps, even if the chosen span was narrower and the top steps go
        // unused. With lw = 1, q = 5, stepping 8 and offset 0.05 it runs from 0.175 to 0.675.
        const int lw = lo[k] + drop_low[q], hw = lw + q - 1;
        low[l] = float(lw) * a.stepping_step_size[k] + offsets[k];
        high[l] = float(hw) * a.stepping_step_size[k] + offsets[k];
    }
}

// Searches once per weight grid for all its levels, then hands the results to the block modes that
// use the grid. samples and weights hold 64 entries per grid.
void compute_angular_endpoints_1plane(float cutoff, const block_size_descriptor& d, const float* samples,
                                      const float* weights, float* low, float* high, const sink* s) {
    float lo[87][12], hi[87][12];
    // Grids skipped below, and levels above a grid's maximum, keep the range 0 to 1.
    for (int g = 0; g < 87; ++g)
        for (int l = 0; l < 12; ++l)
            lo[g][l] = 0, hi[g][l] = 1;
    for (int g = 0; g < 87; ++g) {
        if (!d.grid_within_block[g] || d.grid_weight_count[g] <= 0 || d.grid_max_quant_one_plane[g] < 0 ||
            d.grid_min_percentile[g] > cutoff)
            continue;
        compute_angular_endpoints_for_quantization_levels(d.grid_weight_count[g], samples + 64 * g, weights + 64 * g,
                                                          d.grid_max_quant_one_plane[g], lo[g], hi[g], s);
    }
    for (int b = 0; b < 2048; ++b) {
        const block_mode_entry& m = d.modes[b];
        // Skipped modes leave their entries in low and high unwritten, so a caller must not read
        // those without having set them.
        if (m.dual_plane != 0 || m.percentile > cutoff || m.grid_index < 0)
            continue;
        low[b] = lo[m.grid_index][m.weight_quant];
        high[b] = hi[m.grid_index][m.weight_quant];
    }
}

// Works like the one-plane version, with two independent searches per grid. A grid occupies 128
// entries, the second plane in the upper 64: grid 2 has its planes at 256 and 320.
void compute_angular_endpoints_2planes(float cutoff, const block_size_descriptor& d, const float* samples,
                                       const float* weights, float* low1, float* high1, float* low2, float* high2,
                                       const sink* s) {
    float lo1[87][12], hi1[87][12], lo2[87][12], hi2[87][12];
    for (int g = 0; g < 87; ++g)
        for (int l = 0; l < 12; ++l)
            lo1[g][l] = lo2[g][l] = 0, hi1[g][l] = hi2[g][l] = 1;
    for (int g = 0; g < 87; ++g) {
        if (!d.grid_within_block[g] || d.grid_weight_count[g] <= 0 || d.grid_max_quant_two_planes[g] < 0 ||
            d.grid_min_percentile[g] > cutoff)
            continue;
        // Both planes share the grid's two-plane maximum level, since a block mode has a single
        // weight level for both.
        const int n = d.grid_weight_count[g], L = d.grid_max_quant_two_planes[g];
        compute_angular_endpoints_for_quantization_levels(n, samples + 128 * g, weights + 128 * g, L, lo1[g], hi1[g], s);
        compute_angular_endpoints_for_quantization_levels(n, samples + 128 * g + 64, weights + 128 * g + 64, L, lo2[g],
                                                          hi2[g], s);
    }
    for (int b = 0; b < 2048; ++b) {
        const block_mode_entry& m = d.modes[b];
        // Modes that are not dual plane are passed over here, so this function and the one-plane
        // version write entries of different modes.
        if (m.dual_plane != 1 || m.percentile > cutoff || m.grid_index < 0)
            continue;
        low1[b] = lo1[m.grid_index][m.weight_quant];
        high1[b] = hi1[m.grid_index][m.weight_quant];
        low2[b] = lo2[m.grid_index][m.weight_quant];
        high2[b] = hi2[m.grid_index][m.weight_quant];
    }
}

} // namespace astc
