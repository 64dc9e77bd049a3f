// Partition averages and directions, line-fit errors, the k-means ordering of partitionings and
// the search for the best partitionings of a block. Fixed-size local arrays only.
#include <cmath>
#include <cstring>

#include "astc/encode.h"

namespace astc {

namespace {

// Counts the floats in a vector type, so V must consist of floats alone. The at() helpers rely on
// the same layout: x comes first and the other components follow it without padding, so component
// i is the i-th float from x.
template <typename V> constexpr int dim() { return int(sizeof(V) / sizeof(float)); }
template <typename V> float& at(V& v, int i) { return (&v.x)[i]; }
template <typename V> float at(const V& v, int i) { return (&v.x)[i]; }

// ---- Averages and directions, over N channels ----
enum direction_rule { plain_direction, ones_when_tiny };

// Works on channel slots 0 to N-1, which ch maps to channels of the texel, while weight is indexed
// by texel. scale[p] points at N floats in slot order. Only the averages written out are scaled:
// the direction is built from the unscaled average and unscaled texels.
template <int N>
void averages_and_directions(const partitioning& pt, const imageblock& blk, const float* weight, const int* ch,
                             const float* const* scale, float (*avg_out)[4], float (*dir_out)[4],
                             direction_rule rule) {
    for (int p = 0; p < pt.count(); ++p) {
        const uint8_t* texels = pt.texels(p);
        const int n = pt.texel_count(p);
        float sum[4] = {0, 0, 0, 0}, W = 0;
        for (int i = 0; i < n; ++i) {
            const int t = texels[i];
            const float w = weight[t];
            for (int c = 0; c < N; ++c)
                sum[c] = sum[c] + blk.work[4 * t + ch[c]] * w;
            W += w;
        }
        // The floor keeps a partition with no texels, or with all weights zero, from dividing by
        // zero. Its average comes out as 0.
        const float div = W > 1e-7f ? W : 1e-7f;
        float avg[4];
        for (int c = 0; c < N; ++c) {
            avg[c] = sum[c] / div;
            avg_out[p][c] = avg[c] * scale[p][c];
        }
        // Weighted offsets from the weighted average cancel out over a whole partition, so their
        // plain sum would show no direction. dsum[k] therefore adds up only the texels lying above
        // the average in channel k.
        float dsum[4][4] = {};
        for (int i = 0; i < n; ++i) {
            const int t = texels[i];
            const float w = weight[t];
            float d[4];
            for (int c = 0; c < N; ++c)
                d[c] = (blk.work[4 * t + ch[c]] - avg[c]) * w;
            // With N = 2, equal weights of 1 and texels (0,0) and (2,4), the average is (1,2) and
            // the offsets are (-1,-2) and (1,2). Only the second passes the test, so both sums
            // become (1,2). A texel of zero weight has a zero offset and adds nothing.
            for (int k = 0; k < N; ++k)
                if (d[k] > 0.0f)
                    for (int c = 0; c < N; ++c)
                        dsum[k][c] = dsum[k][c] + d[c];
        }
        auto dotn = [](const float* a) {
            float s = a[0] * a[0];
            for (int c = 1; c < N; ++c)
                s = s + a[c] * a[c];
            return s;
        };
        int best = 0;
        float best_len = dotn(dsum[0]);
        for (int k = 1; k < N; ++k) {
            const float l = dotn(dsum[k]);
            // The longest sum is the direction. The comparison is strict, so on a tie the lowest
            // slot wins.
            if (l > best_len) {
                best_len = l;
                best = k;
            }
        }
        float dir[4];
        for (int c = 0; c < N; ++c)
            dir[c] = dsum[best][c];
        // Under plain_direction a partition of one flat colour can leave here with a zero vector,
        // which the caller must handle before normalising. Under ones_when_tiny such a vector is
        // replaced by all ones.
        if (rule == ones_when_tiny) {
            double l = 0;
            // The test is made in double precision.
            l = double(dotn(dir));
            if (l < 1e-18)
                for (int c = 0; c < N; ++c)
                    dir[c] = 1.0f;
        }
        for (int c = 0; c < N; ++c)
            dir_out[p][c] = dir[c];
    }
}

} // namespace

// Fits the direction once over four channels. The four without_ outputs are that same direction
// with one component left out, not new fits over three channels. Directions are not normalised and
// may be zero.
void compute_averages_and_directions_rgba(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb,
                                          const float4* scale, float4* averages, float4* directions,
                                          float3* without_r, float3* without_g, float3* without_b,
                                          float3* without_a) {
    static const int ch[4] = {0, 1, 2, 3};
    // Entries past the partition count stay null. The shared routine reads only the first
    // pt.count() of them.
    const float* sc[4] = {};
    for (int p = 0; p < pt.count(); ++p)
        sc[p] = &scale[p].x;
    float avg[4][4], dir[4][4];
    averages_and_directions<4>(pt, blk, ewb.weight_rgba, ch, sc, avg, dir, plain_direction);
    for (int p = 0; p < pt.count(); ++p) {
        averages[p] = float4(avg[p][0], avg[p][1], avg[p][2], avg[p][3]);
        const float* d = dir[p];
        directions[p] = float4(d[0], d[1], d[2], d[3]);
        without_r[p] = float3(d[1], d[2], d[3]);
        without_g[p] = float3(d[0], d[2], d[3]);
        without_b[p] = float3(d[0], d[1], d[3]);
        without_a[p] = float3(d[0], d[1], d[2]);
    }
}

// The three-channel counterpart, which never reads alpha. Each two-channel output again drops one
// component of the fitted direction: rg lacks blue, rb lacks green and gb lacks red.
void compute_averages_and_directions_rgb(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb,
                                         const float4* scale, float3* averages, float3* directions, float2* rg,
                                         float2* rb, float2* gb) {
    static const int ch[3] = {0, 1, 2};
    const float* sc[4] = {};
    for (int p = 0; p < pt.count(); ++p)
        sc[p] = &scale[p].x;
    float avg[4][4], dir[4][4];
    averages_and_directions<3>(pt, blk, ewb.weight_rgb, ch, sc, avg, dir, plain_direction);
    for (int p = 0; p < pt.count(); ++p) {
        averages[p] = float3(avg[p][0], avg[p][1], avg[p][2]);
        const float* d = dir[p];
        directions[p] = float3(d[0], d[1], d[2]);
        rg[p] = float2(d[0], d[1]);
        rb[p] = float2(d[0], d[2]);
        gb[p] = float2(d[1], d[2]);
    }
}

namespace {
// Channel numbers are added to 4 * t to index the texel data, so a number outside 0 to 3 would
// read another texel or run off the array.
bool in_texel(const int* ch, int n) {
    for (int i = 0; i < n; ++i)
        if (ch[i] < 0 || ch[i] > 3)
            return false;
    return true;
}

// The weights of a listed three-channel set, given in increasing order; null for any other set.
const float* weights_of_set(const error_weight_block& ewb, const int* ch) {
    // The rows and the weights array below are parallel: row k names the channels that weights[k]
    // covers, so both must be changed together.
    static const int sets[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    const float* const weights[4] = {ewb.weight_gba, ewb.weight_rba, ewb.weight_rga, ewb.weight_rgb};
    for (int k = 0; k < 4; ++k)
        if (ch[0] == sets[k][0] && ch[1] == sets[k][1] && ch[2] == sets[k][2])
            return weights[k];
    return nullptr;
}
} // namespace

// scale and the outputs follow the order of c1, c2, c3 and not channel numbers: scale[p].x applies
// to channel c1. Directions too short to be useful come back as all ones, unlike in the
// two-channel form.
void compute_averages_and_directions_3_components(const partitioning& pt, const imageblock& blk,
                                                  const error_weight_block& ewb, const float3* scale, int c1, int c2,
                                                  int c3, float3* averages, float3* directions, const sink* s) {
    int ch[3] = {c1, c2, c3};
    const float* w = weights_of_set(ewb, ch);
    if (!w) {
        // Reported; the channels asked for are kept, with the first listed set's weights. A
        // channel number outside 0 to 3 names no channel of a texel: the first set is used.
        internal_error(s);
        if (!in_texel(ch, 3))
            ch[0] = 1, ch[1] = 2, ch[2] = 3;
        w = ewb.weight_gba;
    }
    const float* sc[4] = {};
    for (int p = 0; p < pt.count(); ++p)
        sc[p] = &scale[p].x;
    float avg[4][4], dir[4][4];
    averages_and_directions<3>(pt, blk, w, ch, sc, avg, dir, ones_when_tiny);
    for (int p = 0; p < pt.count(); ++p) {
        averages[p] = float3(avg[p][0], avg[p][1], avg[p][2]);
        directions[p] = float3(dir[p][0], dir[p][1], dir[p][2]);
    }
}

void compute_averages_and_directions_2_components(const partitioning& pt, const imageblock& blk,
                                                  const error_weight_block& ewb, const float2* scale, int c1, int c2,
                                                  float2* averages, float2* directions, const sink* s) {
    // Only red-green, red-blue and green-blue in increasing order are listed. A pair with alpha,
    // or a reversed pair, takes the reporting branch. As in the three-channel form, scale follows
    // the order of the arguments.
    int ch[2] = {c1, c2};
    const float* w;
    if (c1 == 0 && c2 == 1)
        w = ewb.weight_rg;
    else if (c1 == 0 && c2 == 2)
        w = ewb.weight_rb;
    else if (c1 == 1 && c2 == 2)
        w = ewb.weight_gb;
    else {
        // Unlisted: reported, and gone on with as the three-channel form does.
        internal_error(s);
        if (!in_texel(ch, 2))
            ch[0] = 0, ch[1] = 1;
        w = ewb.weight_rg;
    }
    const float* sc[4] = {};
    for (int p = 0; p < pt.count(); ++p)
        sc[p] = &scale[p].x;
    float avg[4][4], dir[4][4];
    averages_and_directions<2>(pt, blk, w, ch, sc, avg, dir, plain_direction);
    for (int p = 0; p < pt.count(); ++p) {
        averages[p] = float2(avg[p][0], avg[p][1]);
        directions[p] = float2(dir[p][0], dir[p][1]);
    }
}

// ---- Line-fit errors ----
namespace {

template <typename L>
float line_error(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb, const int* ch,
                 const float* scalar, bool double_test, const L* lines, float* lengths) {
    using V = decltype(L::base_point);
    // The channel count comes from the line type's vector, so ch must hold as many entries as that
    // vector has components.
    constexpr int N = dim<V>();
    float error = 0;
    for (int p = 0; p < pt.count(); ++p) {
        // Start values beyond any expected parameter, so that the first counted texel sets both
        // ends.
        float low = 1e10f, high = -1e10f;
        const L& l = lines[p];
        const uint8_t* texels = pt.texels(p);
        const int n = pt.texel_count(p);
        for (int i = 0; i < n; ++i) {
            const int t = texels[i];
            // The per-texel weight only decides whether a texel is skipped; the error itself is
            // weighted by channel_weight. When the block has no texel of zero weight, the test is
            // left out and every texel counts.
            if (ewb.has_zero_weight_texel) {
                // The two forms can differ only for a weight equal to the float nearest 1e-20,
                // because that float is not exactly the double 1e-20.
                const bool counts = double_test ? double(scalar[t]) > 1e-20 : scalar[t] > 1e-20f;
                if (!counts)
                    continue;
            }
            V point, cw;
            for (int c = 0; c < N; ++c) {
                at(point, c) = blk.work[4 * t + ch[c]];
                at(cw, c) = at(ewb.channel_weight[t], ch[c]);
            }
            // param is the texel's position along the line. The line's point at that position is
            // compared with the texel channel by channel, and the squared differences are weighted
            // and summed.
            const float param = dot(point, l.param_vector);
            const V d = (l.base_point + l.step_vector * param) - point;
            error += dot(cw, d * d);
            if (param < low)
                low = param;
            if (param > high)
                high = param;
        }
        // The spread of the parameters is the used length of the line. With no counted texel it is
        // 1e10 subtracted from -1e10, a negative number, and with one texel it is 0. Both become
        // 1e-7, and so does a NaN, because the test is negated.
        float length = high - low;
        if (!(length > 1e-7f))
            length = 1e-7f;
        lengths[p] = length;
    }
    return error;
}

} // namespace

// Generates one named function per channel set. The weight argument is a field name of the error
// weight block, and the channels come last because their commas make them a variable argument
// list.
#define ASTC_LINE_ERROR(name, line, weight, dbl, ...)                                                                \
    float name(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb, const line* lines,      \
               float* lengths) {                                                                                     \
        static const int ch[] = {__VA_ARGS__};                                                                       \
        return line_error(pt, blk, ewb, ch, ewb.weight, dbl, lines, lengths);                                       \
    }
// In each row the channel list, the weight field and the size of the line type must agree. Only
// the four-channel row uses the double-precision test.
ASTC_LINE_ERROR(compute_error_squared_rg, processed_line2, weight_rg, false, 0, 1)
ASTC_LINE_ERROR(compute_error_squared_rb, processed_line2, weight_rb, false, 0, 2)
ASTC_LINE_ERROR(compute_error_squared_gb, processed_line2, weight_gb, false, 1, 2)
ASTC_LINE_ERROR(compute_error_squared_ra, processed_line2, weight_ra, false, 0, 3)
ASTC_LINE_ERROR(compute_error_squared_gba, processed_line3, weight_gba, false, 1, 2, 3)
ASTC_LINE_ERROR(compute_error_squared_rba, processed_line3, weight_rba, false, 0, 2, 3)
ASTC_LINE_ERROR(compute_error_squared_rga, processed_line3, weight_rga, false, 0, 1, 3)
ASTC_LINE_ERROR(compute_error_squared_rgb, processed_line3, weight_rgb, false, 0, 1, 2)
ASTC_LINE_ERROR(compute_error_squared_rgba, processed_line4, weight_rgba, true, 0, 1, 2, 3)
#undef ASTC_LINE_ERROR

float compute_error_squared_rgb_single_partition(int partition, int xdim, int ydim, int zdim, const partitioning& pt,
                                                 const imageblock& blk, const error_weight_block& ewb,
                                                 const processed_line3& l) {
    // Walks the whole block and selects texels by their partition number instead of using the
    // partition's texel list. The weight test applies whether or not the block is marked as having
    // zero-weight texels, and no line length is produced.
    const int n = xdim * ydim * zdim;
    float error = 0;
    for (int t = 0; t < n; ++t) {
        if (pt.info->texel_partition[t] != partition || ewb.weight_rgb[t] < 1e-20f)
            continue;
        const float3 point = {blk.work[4 * t], blk.work[4 * t + 1], blk.work[4 * t + 2]};
        const float param = dot(point, l.param_vector);
        const float3 d = (l.base_point + l.step_vector * param) - point;
        error += dot(ewb.channel_weight[t].xyz(), d * d);
    }
    return error;
}

// ---- k-means ordering ----
namespace {
// kSeed[count][i] is the fraction of the summed distance at which centre i is picked, for counts 2
// to 4. Column 0 is not read, because the first centre is chosen another way. Fixed fractions make
// the clustering repeatable for the same block.
const float kSeed[5][5] = {{0}, {0}, {0, 0.626220f}, {0, 0.318558f, 0.240113f}, {0, 0.347661f, 0.731960f, 0.156391f}};
float4 colour(const imageblock& b, int t) {
    return {b.work[4 * t], b.work[4 * t + 1], b.work[4 * t + 2], b.work[4 * t + 3]};
}
// Squared distance over all four channels, alpha included, without any error weights.
float dist2(const float4& a, const float4& b) { return dot(a - b, a - b); }
int count_bits_64(uint64_t v) { return __builtin_popcountll(v); }
int smallest_of_three(int a, int b, int c) {
    const int m = a < b ? a : b;
    return m < c ? m : c;
}
// Counts the texels that belong to exactly one of the two sets.
int xbits(uint64_t a, uint64_t b) { return count_bits_64(a ^ b); }
// Cluster numbers are arbitrary, so both ways of pairing clusters with partitions are tried and
// the lower count is kept. For a = {0011, 1100} and p = {0111, 1000} the direct pairing gives 1 +
// 1 = 2 and the swapped one 3 + 3 = 6, so the result is 2. A misplaced texel counts twice: once
// where it is lacking and once where it is extra.
int least_mismatch_2(const uint64_t* a, const uint64_t* p) {
    const int s0 = xbits(a[0], p[0]) + xbits(a[1], p[1]);
    const int s1 = xbits(a[0], p[1]) + xbits(a[1], p[0]);
    return s0 < s1 ? s0 : s1;
}
int least_mismatch_3(const uint64_t* a, const uint64_t* p) {
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    int best = 1 << 30;
    for (const auto& q : perms) {
        const int s = xbits(a[0], p[q[0]]) + xbits(a[1], p[q[1]]) + xbits(a[2], p[q[2]]);
        if (s < best)
            best = s;
    }
    return best;
}
// Covers all 24 pairings without listing them: a[0] takes each p[i], a[1] each of the three left
// over, and a[2] and a[3] the final two in the better order. The sums for a[2] and a[3] serve both
// orders, so the minimum is exact.
int least_mismatch_4(const uint64_t* a, const uint64_t* p) {
    int best = 1 << 30;
    for (int i = 0; i < 4; ++i) {
        int rest[3], k = 0;
        for (int j = 0; j < 4; ++j)
            if (j != i)
                rest[k++] = j;
        int opt[3];
        for (int j = 0; j < 3; ++j) {
            const int b = rest[j], c = rest[(j + 1) % 3], d = rest[(j + 2) % 3];
            const int two = xbits(a[2], p[c]) + xbits(a[3], p[d]);
            const int two2 = xbits(a[2], p[d]) + xbits(a[3], p[c]);
            opt[j] = xbits(a[1], p[b]) + (two < two2 ? two : two2);
        }
        const int s = xbits(a[0], p[i]) + smallest_of_three(opt[0], opt[1], opt[2]);
        if (s < best)
            best = s;
    }
    return best;
}
} // namespace

// Picks the starting centres from the block's own texels, spread apart by distance. Needs 1 to 216
// texels, the size of the local array, and a count of at most 4.
void kpp_initialize(int x, int y, int z, int count, const imageblock& blk, float4* centres) {
    const int n = x * y * z;
    float d[216];
    // A fixed number reduced to the block size, so the first centre does not vary between runs.
    // For 16 texels it gives texel 9.
    int chosen = 145897 % n;
    centres[0] = colour(blk, chosen);
    float total = 0;
    for (int t = 0; t < n; ++t) {
        d[t] = dist2(colour(blk, t), centres[0]);
        total += d[t];
    }
    for (int i = 1; i < count; ++i) {
        // Walks the running sum of distances until it reaches the cutoff, so distant texels, which
        // cover more of the sum, are likelier picks. With d = {0, 4, 0, 6} and count 2 the cutoff
        // is 6.2622; the sums are 0, 4, 4, 10, so texel 3 is chosen. In a block of one colour the
        // total is 0 and texel 0 is chosen each time.
        const float cutoff = kSeed[count][i] * total;
        float run = 0;
        // Stands when no running sum reaches the cutoff, as happens when a NaN makes each
        // comparison false.
        chosen = n - 1;
        for (int t = 0; t < n; ++t) {
            run += d[t];
            if (run >= cutoff) {
                chosen = t;
                break;
            }
        }
        centres[i] = colour(blk, chosen);
        // Distances are refreshed only when another centre is still to be picked; after the last
        // one nothing reads them.
        if (i + 1 < count) {
            total = 0;
            for (int t = 0; t < n; ++t) {
                const float e = dist2(colour(blk, t), centres[i]);
                // d[t] is kept as the distance to the nearest centre so far, so a texel already
                // close to any centre adds little to the next total.
                if (e < d[t])
                    d[t] = e;
                total += d[t];
            }
        }
    }
}

// Gives each texel to its nearest centre and then makes sure no cluster is empty. Needs at least
// as many texels as clusters, since the repair hands texel c to cluster c.
void basic_kmeans_assign_pass(int x, int y, int z, int count, const imageblock& blk, const float4* centres,
                              int* assignment) {
    const int n = x * y * z;
    float d[216];
    // All texels start in cluster 0, and the sizes are kept up to date with each move so that the
    // repair below needs no recount.
    int sizes[4] = {n, 0, 0, 0};
    for (int t = 0; t < n; ++t) {
        assignment[t] = 0;
        d[t] = dist2(colour(blk, t), centres[0]);
    }
    for (int c = 1; c < count; ++c)
        for (int t = 0; t < n; ++t) {
            const float e = dist2(colour(blk, t), centres[c]);
            // A strict comparison leaves a texel that is equally near two centres in the
            // lower-numbered cluster.
            if (e < d[t]) {
                --sizes[assignment[t]];
                ++sizes[c];
                assignment[t] = c;
                d[t] = e;
            }
        }
    bool changed = true;
    // Moving a texel can empty the cluster it came from, so the scan repeats until nothing
    // changes. It ends because texel c is only ever moved into cluster c, so a repaired cluster
    // cannot become empty again. With 16 equal texels and two clusters, sizes {16, 0} become {15,
    // 1}.
    while (changed) {
        changed = false;
        for (int c = 0; c < count; ++c)
            if (sizes[c] == 0) {
                --sizes[assignment[c]];
                ++sizes[c];
                assignment[c] = c;
                changed = true;
            }
    }
}

// Moves each centre to the plain mean of its texels. An empty cluster would get a centre of zero
// instead of a division by zero, though the assignment pass leaves none empty.
void basic_kmeans_update(int x, int y, int z, int count, const imageblock& blk, const int* assignment,
                         float4* centres) {
    const int n = x * y * z;
    float4 sums[4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    int sizes[4] = {0, 0, 0, 0};
    for (int t = 0; t < n; ++t) {
        sums[assignment[t]] = sums[assignment[t]] + colour(blk, t);
        ++sizes[assignment[t]];
    }
    for (int c = 0; c < count; ++c)
        centres[c] = sums[c] * (1.0f / float(sizes[c] ? sizes[c] : 1));
}

// Scores all 1024 table entries against the clustering, so mismatch must have room for 1024
// values. For a count outside 2 to 4 it returns with mismatch unwritten.
void count_partition_mismatch_bits(int x, int y, int z, int count, const uint64_t* bitmaps, int* mismatch) {
    if (count < 2 || count > 4)
        return;
    const partition_info* table = get_partition_table(x, y, z, count);
    for (int i = 0; i < 1024; ++i) {
        // An entry recorded with a different number of partitions gets 255, which the ordering
        // step puts in its last bucket.
        if (table[i].partition_count != count) {
            mismatch[i] = 255;
            continue;
        }
        const uint64_t* p = table[i].coverage_bitmaps;
        mismatch[i] = count == 2 ? least_mismatch_2(bitmaps, p)
                      : count == 3 ? least_mismatch_3(bitmaps, p)
                                   : least_mismatch_4(bitmaps, p);
    }
}

// A counting sort by mismatch that writes a permutation of 0 to 1023, best matches first. It is
// stable: if entries 7 and 9 both have mismatch 4, 7 comes before 9. The mask keeps the value
// inside the 256 buckets.
void get_partition_ordering_by_mismatch_bits(const int* mismatch, int* ordering) {
    int counts[256] = {};
    for (int i = 0; i < 1024; ++i)
        ++counts[mismatch[i] & 255];
    // start[v] is the number of entries with a mismatch below v, which is the first output place
    // for bucket v. It then advances by one for each entry placed.
    int start[256], run = 0;
    for (int v = 0; v < 256; ++v) {
        start[v] = run;
        run += counts[v];
    }
    for (int i = 0; i < 1024; ++i)
        ordering[start[mismatch[i] & 255]++] = i;
}

// Clusters the block's colours and ranks the partitionings by how closely they match the clusters.
// count must be 2 to 4, since otherwise the mismatch array is not filled.
void kmeans_compute_partition_ordering(int x, int y, int z, int count, const imageblock& blk, int* ordering) {
    float4 centres[4];
    int assignment[216];
    kpp_initialize(x, y, z, count, blk, centres);
    for (int pass = 0; pass < 2; ++pass) {
        basic_kmeans_assign_pass(x, y, z, count, blk, centres, assignment);
        basic_kmeans_update(x, y, z, count, blk, assignment, centres);
    }
    // The update moved the centres after the last assignment, so one more pass brings the
    // assignment in line with them. It also guarantees that each cluster holds a texel.
    basic_kmeans_assign_pass(x, y, z, count, blk, centres, assignment);
    const block_size_descriptor* d = get_block_size_descriptor(x, y, z);
    uint64_t bitmaps[4] = {0, 0, 0, 0};
    // Only the texels listed in the block size descriptor are compared. Bit i stands for
    // bitmap_texels[i] and not for texel i, and the 64-bit one keeps shifts past bit 31 valid.
    for (int i = 0; i < d->bitmap_texel_count; ++i)
        bitmaps[assignment[d->bitmap_texels[i]]] |= uint64_t(1) << i;
    int mismatch[1024];
    count_partition_mismatch_bits(x, y, z, count, bitmaps, mismatch);
    get_partition_ordering_by_mismatch_bits(mismatch, ordering);
}

// ---- Partition search ----

float weight_imprecision_estim(int texels) {
    // The estimate grows in steps with the texel count: 16 texels give 0.03 and 36 give 0.05. The
    // search uses its square as a factor on squared ranges.
    return texels <= 20 ? 0.03f : texels <= 31 ? 0.04f : texels <= 41 ? 0.05f : 0.055f;
}

// Averages the channel weights within each partition and takes square roots as scale factors.
// Scaling by the root makes a squared difference carry the weight: with weight 4 the scale is 2, a
// difference of 3 becomes 6, and 36 equals 4 times 9.
void compute_partition_error_color_weightings(int x, int y, int z, const error_weight_block& ewb,
                                              const partitioning& pt, float4* weightings, float4* scale) {
    const int n = x * y * z, pc = pt.count();
    // A tiny start value keeps the averages and their roots above zero even when all of a
    // partition's weights are zero.
    for (int p = 0; p < pc; ++p)
        weightings[p] = float4(1e-12f, 1e-12f, 1e-12f, 1e-12f);
    for (int t = 0; t < n; ++t) {
        const int p = pt.info->texel_partition[t];
        weightings[p] = weightings[p] + ewb.channel_weight[t];
    }
    for (int p = 0; p < pc; ++p) {
        // Divides by the number of texels, so every partition must hold at least one.
        weightings[p] = weightings[p] * (1.0f / float(pt.texel_count(p)));
        for (int c = 0; c < 4; ++c)
            at(scale[p], c) = std::sqrt(at(weightings[p], c));
    }
}

// Tells whether alpha varies, not whether the block is opaque: a constant alpha gives 0 whatever
// its value.
int imageblock_uses_alpha(int, int, int, const imageblock& blk) { return blk.alpha_max != blk.alpha_min ? 1 : 0; }

namespace {

// Handles channels c0 up to but not including c1 and leaves the other columns of mn and mx
// unwritten. The combined RGBA weight decides which texels count, for the colour channels too.
void find_extents(const partitioning& pt, const imageblock& blk, const error_weight_block& ewb, int n, int c0,
                  int c1, bool double_test, float (*mn)[4], float (*mx)[4]) {
    for (int p = 0; p < pt.count(); ++p)
        for (int c = c0; c < c1; ++c) {
            mn[p][c] = 1e38f;
            mx[p][c] = -1e38f;
        }
    for (int t = 0; t < n; ++t) {
        const bool counts = double_test ? double(ewb.weight_rgba[t]) > 1e-10 : ewb.weight_rgba[t] > 1e-10f;
        if (!counts)
            continue;
        const int p = pt.info->texel_partition[t];
        for (int c = c0; c < c1; ++c) {
            const float v = blk.work[4 * t + c];
            if (v < mn[p][c])
                mn[p][c] = v;
            if (v > mx[p][c])
                mx[p][c] = v;
        }
    }
    // A channel that is flat or has no counted texel becomes the range 0 to 1e-10, so the maximum
    // always exceeds the minimum. The flat value itself is lost: a channel that is 500 throughout
    // also reports 0 and 1e-10.
    for (int p = 0; p < pt.count(); ++p)
        for (int c = c0; c < c1; ++c)
            if (!(mn[p][c] < mx[p][c])) {
                mn[p][c] = 0;
                mx[p][c] = 1e-10f;
            }
}

// Normalising a zero vector would divide by zero, so the equal-channel diagonal is used instead;
// with three channels each component is about 0.577. Only an exact zero takes this path.
template <typename V> V unit_or_ones(const V& v) {
    if (dot(v, v) == 0.0f) {
        V ones;
        for (int c = 0; c < dim<V>(); ++c)
            at(ones, c) = 1.0f;
        return normalize(ones);
    }
    return normalize(v);
}

// The prepared line over the channels `ch` of the scale factors.
template <typename V, typename P> P prepare(const V& a, const V& b, const float4& s, const float4& r, const int* ch) {
    V sv, rv;
    for (int c = 0; c < dim<V>(); ++c) {
        at(sv, c) = at(s, ch[c]);
        at(rv, c) = at(r, ch[c]);
    }
    // a and b are in scaled space and b has unit length. The first value is the part of a at right
    // angles to b, taken back to unscaled space: for a = (3,4) and b = (1,0) it is (0,4) before
    // unscaling. b * sv projects an unscaled texel onto the scaled line, and b * rv steps along
    // the line in unscaled space, so texels need no scaling themselves.
    return P{(a - b * dot(a, b)) * rv, b * sv, b * rv};
}

// The quantised-weight allowance of a line: sum over its channels of v_c^2 e_c.
template <typename V> float allowance(const V& b, float len, const float4& r, const float4& e, const int* ch) {
    float s = 0;
    for (int c = 0; c < dim<V>(); ++c) {
        // len was measured in scaled space, so the reciprocal scale turns the channel's span back
        // into texel units. With a span of 10 and e = 0.0144 the channel adds 1.44.
        const float v = (at(b, c) * len) * at(r, ch[c]);
        s = s + (v * v) * at(e, ch[c]);
    }
    return s;
}

// Leaves out component c and keeps the rest in increasing order, the same order as the channel
// lists that evaluate passes to prepare.
float3 drop(const float4& v, int c) {
    return c == 0 ? float3(v.y, v.z, v.w) : c == 1 ? float3(v.x, v.z, v.w) : c == 2 ? float3(v.x, v.y, v.w) : v.xyz();
}
float2 drop(const float3& v, int c) { return c == 0 ? float2(v.y, v.z) : c == 1 ? float2(v.x, v.z) : v.xy(); }

// Errors of one partitioning: uncorrelated, same-chroma and one per separate channel.
void evaluate(int x, int y, int z, const partitioning& pt, const imageblock& blk, const error_weight_block& ewb,
              bool alpha, float q, float* unc, float* chroma, float* sep) {
    // Each total is the distance of the texels from the fitted lines plus an allowance for coarse
    // weights. With alpha four values are written to sep, without it only three. W holds the mean
    // weights, S their roots and R the reciprocals of S.
    const int pc = pt.count(), n = x * y * z;
    float4 W[4], S[4], R[4];
    compute_partition_error_color_weightings(x, y, z, ewb, pt, W, S);
    for (int p = 0; p < pc; ++p)
        for (int c = 0; c < 4; ++c)
            at(R[p], c) = at(S[p], c) > 1e-7f ? 1.0f / at(S[p], c) : 1e7f;
    float mn[4][4], mx[4][4];
    float4 e[4];
    // The factor for a squared range: mean channel weight times texels times squared imprecision.
    // Weight 2 with 8 texels and q = 0.0009 gives 0.0144.
    for (int p = 0; p < pc; ++p)
        e[p] = W[p] * (float(pt.texel_count(p)) * q);
    static const int all[4] = {0, 1, 2, 3};
    static const int others[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    if (alpha) {
        float4 A[4], D[4];
        float3 wo[4][4];
        compute_averages_and_directions_rgba(pt, blk, ewb, S, A, D, wo[0], wo[1], wo[2], wo[3]);
        processed_line4 pu[4], ps[4];
        processed_line3 psep[4][4];
        float4 bu[4], bs[4];
        float3 bsep[4][4];
        for (int p = 0; p < pc; ++p) {
            // The uncorrelated line runs through the average along the fitted direction.
            bu[p] = unit_or_ones(D[p]);
            // The same-chroma line runs through the origin along the average colour, hence the
            // zero point given to prepare below.
            bs[p] = unit_or_ones(A[p]);
            pu[p] = prepare<float4, processed_line4>(A[p], bu[p], S[p], R[p], all);
            ps[p] = prepare<float4, processed_line4>(float4(0, 0, 0, 0), bs[p], S[p], R[p], all);
            for (int c = 0; c < 4; ++c) {
                bsep[c][p] = unit_or_ones(wo[c][p]);
                // The separate-channel line covers the three channels other than c. The dropped
                // average, the shortened direction and others[c] must all leave out the same
                // channel.
                psep[c][p] = prepare<float3, processed_line3>(drop(A[p], c), bsep[c][p], S[p], R[p], others[c]);
            }
        }
        float lu[4], ls[4], lsep[4][4];
        // These calls also fill the length arrays, which the allowances below read, so they have
        // to come first.
        float eu = compute_error_squared_rgba(pt, blk, ewb, pu, lu);
        float es = compute_error_squared_rgba(pt, blk, ewb, ps, ls);
        float esep[4] = {compute_error_squared_gba(pt, blk, ewb, psep[0], lsep[0]),
                         compute_error_squared_rba(pt, blk, ewb, psep[1], lsep[1]),
                         compute_error_squared_rga(pt, blk, ewb, psep[2], lsep[2]),
                         compute_error_squared_rgb(pt, blk, ewb, psep[3], lsep[3])};
        // Alpha and colour are scanned separately because alpha uses the double-precision weight
        // test.
        find_extents(pt, blk, ewb, n, 3, 4, true, mn, mx);
        find_extents(pt, blk, ewb, n, 0, 3, false, mn, mx);
        for (int p = 0; p < pc; ++p) {
            eu += allowance(bu[p], lu[p], R[p], e[p], all);
            es += allowance(bs[p], ls[p], R[p], e[p], all);
            for (int c = 0; c < 4; ++c) {
                esep[c] += allowance(bsep[c][p], lsep[c][p], R[p], e[p], others[c]);
                // The channel set apart has no line to fit, so it adds only the allowance for its
                // own full range.
                const float range = mx[p][c] - mn[p][c];
                esep[c] += at(e[p], c) * (range * range);
            }
        }
        *unc = eu;
        *chroma = es;
        for (int c = 0; c < 4; ++c)
            sep[c] = esep[c];
        return;
    }
    float3 A[4], D[4];
    float2 wo[3][4];
    // The outputs come in the order rg, rb, gb, so the arrays are passed in reverse to make wo[c]
    // the direction without channel c.
    compute_averages_and_directions_rgb(pt, blk, ewb, S, A, D, wo[2], wo[1], wo[0]);
    static const int rgb[3] = {0, 1, 2};
    static const int others3[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    processed_line3 pu[4], ps[4];
    processed_line2 psep[3][4];
    float3 bu[4], bs[4];
    float2 bsep[3][4];
    for (int p = 0; p < pc; ++p) {
        bu[p] = unit_or_ones(D[p]);
        bs[p] = unit_or_ones(A[p]);
        pu[p] = prepare<float3, processed_line3>(A[p], bu[p], S[p], R[p], rgb);
        ps[p] = prepare<float3, processed_line3>(float3(0, 0, 0), bs[p], S[p], R[p], rgb);
        for (int c = 0; c < 3; ++c) {
            bsep[c][p] = unit_or_ones(wo[c][p]);
            psep[c][p] = prepare<float2, processed_line2>(drop(A[p], c), bsep[c][p], S[p], R[p], others3[c]);
        }
    }
    float lu[4], ls[4], lsep[3][4];
    float eu = compute_error_squared_rgb(pt, blk, ewb, pu, lu);
    float es = compute_error_squared_rgb(pt, blk, ewb, ps, ls);
    float esep[3] = {compute_error_squared_gb(pt, blk, ewb, psep[0], lsep[0]),
                     compute_error_squared_rb(pt, blk, ewb, psep[1], lsep[1]),
                     compute_error_squared_rg(pt, blk, ewb, psep[2], lsep[2])};
    find_extents(pt, blk, ewb, n, 0, 3, false, mn, mx);
    for (int p = 0; p < pc; ++p) {
        eu += allowance(bu[p], lu[p], R[p], e[p], rgb);
        es += allowance(bs[p], ls[p], R[p], e[p], rgb);
        for (int c = 0; c < 3; ++c) {
            esep[c] += allowance(bsep[c][p], lsep[c][p], R[p], e[p], others3[c]);
            const float range = mx[p][c] - mn[p][c];
            esep[c] += at(e[p], c) * (range * range);
        }
    }
    *unc = eu;
    *chroma = es;
    // The fourth element of sep is not written here, so the caller must set it beforehand.
    for (int c = 0; c < 3; ++c)
        sep[c] = esep[c];
}

} // namespace

// A partition with flat alpha or no counted texel reports 0 and 1e-10, not its actual alpha.
void find_alpha_extents_per_partition(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                      const error_weight_block& ewb, float* alpha_min, float* alpha_max) {
    float mn[4][4], mx[4][4];
    find_extents(pt, blk, ewb, x * y * z, 3, 4, true, mn, mx);
    for (int p = 0; p < pt.count(); ++p) {
        alpha_min[p] = mn[p][3];
        alpha_max[p] = mx[p][3];
    }
}

// Writes one value per partition to each array, with the same substitute range for flat channels
// as the alpha form.
void find_rgb_extents_per_partition(int x, int y, int z, const partitioning& pt, const imageblock& blk,
                                    const error_weight_block& ewb, float* red_min, float* red_max, float* green_min,
                                    float* green_max, float* blue_min, float* blue_max) {
    float mn[4][4], mx[4][4];
    find_extents(pt, blk, ewb, x * y * z, 0, 3, false, mn, mx);
    for (int p = 0; p < pt.count(); ++p) {
        red_min[p] = mn[p][0];
        red_max[p] = mx[p][0];
        green_min[p] = mn[p][1];
        green_max[p] = mx[p][1];
        blue_min[p] = mn[p][2];
        blue_max[p] = mx[p][2];
    }
}

// Evaluates the partitionings that best match the clustering, up to limit of them, and returns the
// best by three measures. uncorrelated and same_chroma receive n table indices each and dual
// receives 2 * n coded values. For a count outside 2 to 4 the outputs are left unwritten.
void find_best_partitionings(int limit, int x, int y, int z, int count, const imageblock& blk,
                             const error_weight_block& ewb, int n, int* uncorrelated, int* same_chroma, int* dual) {
    if (count < 2 || count > 4)
        return;
    int ordering[1024];
    kmeans_compute_partition_ordering(x, y, z, count, blk, ordering);
    const bool alpha = imageblock_uses_alpha(x, y, z, blk) != 0;
    const partition_info* table = get_partition_table(x, y, z, count);
    const float est = weight_imprecision_estim(x * y * z);
    const float q = est * est;
    // Errors are stored by position in the ordering, not by table index. sep holds one run of 1024
    // positions per channel.
    float unc[1024], chroma[1024], sep[4096];
    int last = 1023;
    for (int pos = 0; pos < 1024; ++pos) {
        const int index = ordering[pos];
        // Zero means the entry is to be evaluated. Both marks lie above 1e30, the starting value
        // of the selections below, so a marked position is never chosen on its error.
        float mark = 0;
        if (table[index].partition_count < count)
            mark = 1e35f;
        else if (pos >= limit)
            mark = 1e34f;
        if (mark != 0) {
            unc[pos] = chroma[pos] = mark;
            for (int c = 0; c < 4; ++c)
                sep[c * 1024 + pos] = mark;
            // The ordering is cut off here, and the error arrays hold nothing past this position.
            // last keeps the selection loops from reading there.
            if (mark == 1e34f) {
                last = pos;
                break;
            }
            continue;
        }
        partitioning pt;
        get_partitioning(x, y, z, count, index, &pt);
        // Zeroed because evaluate writes only three values when alpha is constant, and all four
        // are copied below.
        float s4[4] = {0, 0, 0, 0};
        evaluate(x, y, z, pt, blk, ewb, alpha, q, &unc[pos], &chroma[pos], s4);
        for (int c = 0; c < 4; ++c)
            sep[c * 1024 + pos] = s4[c];
    }
    // Picks alternate between the two measures, and each pick is struck from both lists so that it
    // is not returned twice. With uncorrelated errors {5, 3} and same-chroma errors {2, 1},
    // position 1 goes to uncorrelated, so same_chroma gets position 0 although position 1 had the
    // lower error. If nothing below 1e30 remains, position 0 is returned.
    for (int i = 0; i < n; ++i) {
        int best = 0;
        float bv = 1e30f;
        for (int pos = 0; pos <= last; ++pos)
            if (unc[pos] < bv) {
                bv = unc[pos];
                best = pos;
            }
        uncorrelated[i] = ordering[best];
        unc[best] = chroma[best] = 1e30f;
        best = 0;
        bv = 1e30f;
        for (int pos = 0; pos <= last; ++pos)
            if (chroma[pos] < bv) {
                bv = chroma[pos];
                best = pos;
            }
        same_chroma[i] = ordering[best];
        unc[best] = chroma[best] = 1e30f;
    }
    // With constant alpha the fourth run of sep holds zeros, which would win every comparison, so
    // it must stay out of the search.
    const int channels = alpha ? 4 : 3;
    for (int i = 0; i < 2 * n; ++i) {
        int best = 0, best_c = 0;
        float bv = 1e30f;
        for (int pos = 0; pos < last; ++pos)
            for (int c = 0; c < channels; ++c)
                if (sep[c * 1024 + pos] < bv) {
                    bv = sep[c * 1024 + pos];
                    best = pos;
                    best_c = c;
                }
        // Packs the separate channel and the table index into one number: channel 2 with index 37
        // gives 2085. Dividing by 1024 returns the channel and the remainder the index.
        dual[i] = best_c * 1024 + ordering[best];
        // Only this pair of channel and position is struck out, so the same partitioning can be
        // returned again with another channel.
        sep[best_c * 1024 + best] = 1e30f;
    }
}

} // namespace astc
