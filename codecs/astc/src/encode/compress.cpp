// The block compressor: weight realignment against the packed endpoints, the trials of one
// fixed partitioning, and the driver that scores every candidate by decoding it.
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "astc/encode.h"

namespace astc {

// Turns one block of texels into a symbolic block by trying many encodings and keeping the one
// whose decoded texels differ least from the source. compress_symbolic_block drives the search
// from cheap to costly: one partition, then a second weight plane, then two to four partitions,
// stopping once the error ratio falls under the target. Each trial fits endpoints and weights,
// picks up to four block modes and alternates endpoint packing with realign_weights. Trials share
// scratch memory per thread, while the mode counters declared here are shared by all threads and
// therefore atomic.
std::atomic<int> block_mode_histogram[2048];

// ---- Weight realignment ----

int realign_weights(astc_decode_mode mode, int x, int y, int z, const imageblock& blk, const error_weight_block& ewb,
                    const symbolic_compressed_block& scb, uint8_t* plane1, uint8_t* plane2, const sink* s) {
    // Greedy descent on the stored weight indices, with the packed endpoints held fixed. plane1
    // and plane2 are edited in place and the number of accepted steps is returned, so 0 means that
    // nothing changed, which is also the answer for an unusable mode, partitioning or grid. plane2
    // is read only for dual-plane modes and may be null otherwise.
    const block_size_descriptor* bsd = get_block_size_descriptor(x, y, z);
    partitioning pt;
    // The mode range is tested before bsd->modes is indexed, as void-extent blocks carry negative
    // modes.
    if (!bsd || scb.block_mode < 0 || scb.block_mode > 2047 ||
        !get_partitioning(x, y, z, scb.partition_count, scb.partition_index, &pt))
        return 0;
    const block_mode_entry& bm = bsd->modes[scb.block_mode];
    decimation dec;
    if (bm.grid_index < 0 || !get_decimation(x, y, z, bm.grid_index, &dec))
        return 0;
    const decimation_table& t = *dec.table;
    const weight_quant_entry& q = quant().quant_and_xfer_tables[bm.weight_quant];
    const bool dual = bm.dual_plane != 0;
    ushort4 e0[4], e1[4];
    // The endpoints are unpacked from their quantized form, so errors are measured against the
    // colours a decoder will see, not the ideal ones.
    for (int p = 0; p < scb.partition_count; ++p) {
        int rh, ah, nan;
        unpack_color_endpoints(mode, scb.endpoint_modes[p], scb.endpoint_quant_level, scb.endpoint_values[p], &rh,
                               &ah, &nan, &e0[p], &e1[p], s);
    }
    // Fractional twins of the stored indices. They must follow each accepted or rejected step,
    // because error_of interpolates from them.
    float u1[64], u2[64];
    for (int i = 0; i < t.weight_count; ++i) {
        u1[i] = q.weight_fraction[plane1[i]];
        u2[i] = dual ? q.weight_fraction[plane2[i]] : 0.0f;
    }
    const int channel = dual ? scb.second_plane_channel : -1;
    // Sums the weighted squared error over just the texels that weight w influences. The other
    // texels do not change when w moves, so comparing these partial sums is enough to judge a
    // step.
    auto error_of = [&](int w) {
        float e = 0;
        for (int k = 0; k < dec.table->weight_texel_count[w]; ++k) {
            const int tx = dec.table->weight_texel_index[w][k];
            const int p = pt.info->texel_partition[tx];
            const float w1 = compute_value_of_texel_flt(tx, t, u1);
            const float w2 = dual ? compute_value_of_texel_flt(tx, t, u2) : 0.0f;
            // Rounds the interpolated weight to the 0 to 64 integer scale used for blending: 0.5
            // becomes 32.
            const int i1 = checked_index(std::floor(w1 * 64.0f + 0.5f), 0, 64);
            const int i2 = checked_index(std::floor(w2 * 64.0f + 0.5f), 0, 64);
            const ushort4 c = lerp_color_int(mode, e0[p], e1[p], i1, i2, channel);
            const float4 d(float(c.x) - blk.work[4 * tx], float(c.y) - blk.work[4 * tx + 1],
                           float(c.z) - blk.work[4 * tx + 2], float(c.w) - blk.work[4 * tx + 3]);
            e = e + dot(d * d, ewb.channel_weight[tx]);
        }
        return e;
    };
    int moves = 0;
    auto plane = [&](float* u, uint8_t* stored) {
        for (int i = 0; i < t.weight_count; ++i) {
            int s = stored[i];
            float e = error_of(i);
            // Direction 0 climbs while the error drops, direction 1 then descends from wherever
            // the climb ended.
            for (int dir = 0; dir < 2; ++dir) {
                for (;;) {
                    const int n = dir == 0 ? q.step_up[s] : q.step_down[s];
                    // A step that leads to itself marks the end of the quantization ladder.
                    if (n == s)
                        break;
                    u[i] = q.weight_fraction[n];
                    const float en = error_of(i);
                    // Strictly smaller, so equal errors cannot make a weight wander and the loop
                    // has to end.
                    if (en < e) {
                        s = n;
                        e = en;
                        ++moves;
                    } else {
                        // Puts the fraction back, otherwise later weights would be judged against
                        // a step that was refused.
                        u[i] = q.weight_fraction[s];
                        break;
                    }
                }
            }
            stored[i] = uint8_t(s);
        }
    };
    // The second plane is adjusted after the first and sees its final weights, since error_of
    // combines both.
    plane(u1, plane1);
    if (dual)
        plane(u2, plane2);
    return moves;
}

// ---- Trials ----

namespace {

// Per-thread scratch of the trials, kept across calls so that no block allocates.
struct trial_scratch {
    endpoints_and_weights fit[2];
    // One copy of the fit per decimation grid and plane.
    endpoints_and_weights slot_fit[87][2];
    // Weights of plane pl in grid g start at stride * g + 64 * pl. With two planes the stride is
    // 128, so plane 1 of grid 3 starts at 448. One-plane trials pack the grids 64 apart.
    float slot_weights[87 * 128];
    float slot_scales[87 * 128];
    float mode_weights[2048][2][64];
    uint8_t mode_symbols[2048][2][64];
    // Together with mode_bits this is reset for each mode in every trial that reaches the mode
    // loop. Other arrays can still hold an earlier block's values in skipped slots, so they may be
    // read only for modes that passed the filters.
    float mode_error[2048];
    int mode_bits[2048];
    float low[2][2048], high[2][2048];
};
trial_scratch& scratch() {
    // Allocated on a thread's first trial and freed when the thread ends. Two trials on one thread
    // must not overlap.
    static thread_local std::unique_ptr<trial_scratch> s(new trial_scratch);
    return *s;
}

// Bits shared by the weights and the endpoint values, by plane count and then partition count. A
// second plane costs two bits in each column.
const int kBudget[2][4] = {{111, 97, 94, 91}, {109, 95, 92, 89}};

// For each channel, finds the smallest weight beyond 0.5 at which the line between the endpoints
// reaches 1.0. A channel that never does so keeps the default 10.
void weight_cutoff(const endpoints& ep, float4* cut) {
    *cut = float4(10, 10, 10, 10);
    for (int p = 0; p < ep.partition_count; ++p)
        for (int c = 0; c < 4; ++c) {
            // Endpoints 0.2 and 1.2 give 0.8 / 1.0 = 0.8. Equal endpoints divide by zero, and the
            // resulting infinity or NaN fails the test below, so such a channel sets no limit.
            const float r = (1.0f - ep.endpoint0[p][c]) / (ep.endpoint1[p][c] - ep.endpoint0[p][c]);
            if (0.5f < r && r < (*cut)[c])
                (*cut)[c] = r;
        }
}

} // namespace

// Reduces the channel limits to one per plane. Without a second plane cut2 stays so large that it
// never applies.
void compute_weight_cutoffs(const endpoints& plane1, const endpoints* plane2, int separate, float* cut1,
                            float* cut2) {
    float4 c1, c2;
    weight_cutoff(plane1, &c1);
    *cut2 = 1e30f;
    if (plane2) {
        weight_cutoff(*plane2, &c2);
        if (separate >= 0 && separate <= 3) {
            *cut2 = c2[separate];
            // The separate channel is driven by the second plane, so it must not limit the first.
            c1[separate] = 1e30f;
        }
    }
    *cut1 = fmin(fmin(c1.x, c1.y), fmin(c1.z, c1.w));
}

namespace {

// Runs one fixed partitioning, with one or two planes, in stages: fit ideal endpoints and weights,
// reduce the weights to each allowed grid, quantize them for each allowed mode, choose up to four
// mode and format pairs, then refine and pack those into out.
void trial(astc_decode_mode mode, float cutoff, int passes, int x, int y, int z, int P, int index, int separate,
           bool two, const imageblock& blk, const error_weight_block& ewb, symbolic_compressed_block* out,
           const sink* sk) {
    // Marked as errors up front, so an early return or an unfilled slot leaves nothing that the
    // scoring would decode.
    for (int k = 0; k < 4; ++k)
        out[k].is_error_block = 1;
    const block_size_descriptor* bsd = get_block_size_descriptor(x, y, z);
    partitioning pt;
    if (!bsd || !get_partitioning(x, y, z, P, index, &pt) || pt.count() != P)
        return;
    trial_scratch& S = scratch();
    const int planes = two ? 2 : 1;
    if (two)
        compute_endpoints_and_ideal_weights_2_planes(x, y, z, pt, blk, ewb, separate, &S.fit[0], &S.fit[1], sk);
    else
        compute_endpoints_and_ideal_weights_1_plane(x, y, z, pt, blk, ewb, &S.fit[0], sk);
    const int stride = two ? 128 : 64;
    for (int g = 0; g < bsd->grid_count && g < 87; ++g) {
        const int maxq = two ? bsd->grid_max_quant_two_planes[g] : bsd->grid_max_quant_one_plane[g];
        // Skips grids that do not fit the block, have no usable quantization for this plane count,
        // or lie above the percentile cutoff. A lower cutoff thus buys speed with fewer
        // candidates.
        if (!bsd->grid_within_block[g] || maxq < 0 || bsd->grid_min_percentile[g] > cutoff)
            continue;
        decimation d;
        if (!get_decimation(x, y, z, g, &d))
            continue;
        for (int pl = 0; pl < planes; ++pl) {
            S.slot_fit[g][pl] = S.fit[pl];
            compute_ideal_weights_for_decimation_table(S.slot_fit[g][pl], d, S.slot_weights + stride * g + 64 * pl,
                                                       S.slot_scales + stride * g + 64 * pl);
        }
    }
    float cut1, cut2;
    compute_weight_cutoffs(S.fit[0].endpoint_set, two ? &S.fit[1].endpoint_set : nullptr, separate, &cut1, &cut2);
    if (two)
        compute_angular_endpoints_2planes(cutoff, *bsd, S.slot_weights, S.slot_scales, S.low[0], S.high[0], S.low[1],
                                          S.high[1], sk);
    else
        compute_angular_endpoints_1plane(cutoff, *bsd, S.slot_weights, S.slot_scales, S.low[0], S.high[0], sk);
    const int budget = kBudget[two ? 1 : 0][P - 1];
    for (int m = 0; m < 2048; ++m) {
        const block_mode_entry& bm = bsd->modes[m];
        // A mode rejected below keeps this huge error and zero bits.
        S.mode_error[m] = 1e38f;
        S.mode_bits[m] = 0;
        if (!bm.encode_allowed || bm.dual_plane != (two ? 1 : 0) || bm.percentile > cutoff || bm.grid_index < 0)
            continue;
        const int g = bm.grid_index, q = bm.weight_quant;
        // The grid loop left the slots of such a grid unfilled, so a mode that passes the cutoff
        // while its grid does not is reported.
        if (!two && bsd->grid_min_percentile[g] > cutoff)
            internal_error(sk);
        // Weights beyond the cutoff would push a channel past 1.0. With a cutoff of 0.8 the
        // threshold is 0.816, so a high end of 0.9 is replaced by 1.0 while 0.81 stays.
        if (S.high[0][m] > 1.02f * cut1)
            S.high[0][m] = 1.0f;
        if (two && S.high[1][m] > 1.02f * cut2)
            S.high[1][m] = 1.0f;
        // Both planes go into one integer sequence, so the count is taken for their weights
        // together. Adding two separate counts could round differently.
        const int bits = compute_ise_bitcount(planes * bsd->grid_weight_count[g], q);
        const int remaining = budget - bits;
        // The format allows 24 to 96 weight bits, and something must be left for the endpoints. A
        // one-plane, one-partition mode with 50 weight bits leaves 111 - 50 = 61.
        if (remaining <= 0 || bits < 24 || bits > 96)
            continue;
        S.mode_bits[m] = remaining;
        decimation d;
        get_decimation(x, y, z, g, &d);
        float err = 0;
        for (int pl = 0; pl < planes; ++pl) {
            compute_ideal_quantized_weights_for_decimation_table(S.slot_fit[g][pl], d, S.low[pl][m], S.high[pl][m],
                                                                 S.slot_weights + stride * g + 64 * pl,
                                                                 S.mode_weights[m][pl], S.mode_symbols[m][pl], q);
            err = err + compute_error_of_weight_set(S.slot_fit[g][pl], *d.table, S.mode_weights[m][pl]);
        }
        S.mode_error[m] = err;
    }
    // The format choice works on a single endpoint set, so a two-plane fit is merged first.
    endpoints merged;
    if (two)
        merge_endpoints(S.fit[0].endpoint_set, S.fit[1].endpoint_set, separate, &merged);
    else
        merged = S.fit[0].endpoint_set;
    int formats[4][4], modes[4], levels[4], levels_mod[4];
    determine_optimal_set_of_endpoint_formats_to_use(x, y, z, pt, blk, ewb, merged, two ? separate : -1, S.mode_bits,
                                                     S.mode_error, formats, modes, levels, levels_mod, sk);
    for (int k = 0; k < 4; ++k) {
        symbolic_compressed_block& b = out[k];
        // Fewer than four usable modes may come back, and the slot then stays an error block.
        if (modes[k] < 0)
            continue;
        const block_mode_entry& bm = bsd->modes[modes[k]];
        const int g = bm.grid_index, q = bm.weight_quant;
        decimation d;
        get_decimation(x, y, z, g, &d);
        endpoints local;
        // Starts from the endpoints belonging to the chosen mode's grid, not from the
        // full-resolution fit.
        endpoints* ep = &S.slot_fit[g][0].endpoint_set;
        if (two) {
            merge_endpoints(S.slot_fit[g][0].endpoint_set, S.slot_fit[g][1].endpoint_set, separate, &local);
            ep = &local;
        }
        uint8_t* w1 = S.mode_symbols[modes[k]][0];
        uint8_t* w2 = two ? S.mode_symbols[modes[k]][1] : nullptr;
        // Each pass refits the colours to the current weights, packs them, then moves the weights
        // to suit the packed colours. It ends early once no weight moves, as another pass would
        // start from the same weights.
        for (int pass = 0; pass < passes; ++pass) {
            float4 rgbs[4], rgbo[4];
            float2 lum[4];
            recompute_ideal_colors(x, y, z, q, ep, rgbs, rgbo, lum, w1, w2, two ? separate : -1, pt, *d.table, blk,
                                   ewb);
            for (int p = 0; p < P; ++p)
                b.endpoint_modes[p] = pack_color_endpoints(mode, ep->endpoint0[p], ep->endpoint1[p], rgbs[p], rgbo[p],
                                                           lum[p], formats[k][p], b.endpoint_values[p], levels[k], sk);
            b.endpoint_modes_matched = 0;
            // When all partitions end up with the same endpoint mode, the format can store that
            // mode once, and the bits saved may permit the quantization level in levels_mod.
            bool same = P > 1;
            for (int p = 1; p < P; ++p)
                same = same && b.endpoint_modes[p] == b.endpoint_modes[0];
            if (same) {
                // The second packing goes into local arrays, because at another level a partition
                // may come out with a different mode. In that case the first packing has to remain
                // intact.
                int vals[4][8], fm[4];
                bool again = true;
                for (int p = 0; p < P; ++p) {
                    fm[p] = pack_color_endpoints(mode, ep->endpoint0[p], ep->endpoint1[p], rgbs[p], rgbo[p], lum[p],
                                                 formats[k][p], vals[p], levels_mod[k], sk);
                    again = again && fm[p] == fm[0];
                }
                if (again) {
                    b.endpoint_modes_matched = 1;
                    for (int p = 0; p < P; ++p) {
                        b.endpoint_modes[p] = fm[p];
                        std::memcpy(b.endpoint_values[p], vals[p], sizeof vals[p]);
                    }
                }
            }
            b.partition_count = P;
            b.partition_index = index;
            // The level must be the one the stored values were packed with, or they would be
            // unpacked wrongly.
            b.endpoint_quant_level = b.endpoint_modes_matched ? levels_mod[k] : levels[k];
            b.block_mode = modes[k];
            if (two)
                b.second_plane_channel = separate;
            // Too coarse a level makes the candidate unusable, and the scoring passes over it.
            b.is_error_block = b.endpoint_quant_level < 4 ? 1 : 0;
            // realign_weights reads the partition, mode, level and endpoint values from b, so all
            // of them are set before this call.
            if (!realign_weights(mode, x, y, z, blk, ewb, b, w1, w2, sk))
                break;
        }
        // Copied after the loop, since w1 and w2 point into the scratch that realign_weights
        // edits.
        const int n = bsd->grid_weight_count[g];
        std::memcpy(b.weights_first_plane, w1, size_t(n));
        if (two)
            std::memcpy(b.weights_second_plane, w2, size_t(n));
    }
}

} // namespace

void trial_partitioning_one_plane(astc_decode_mode mode, float cutoff, int passes, int x, int y, int z, int count,
                                  int index, const imageblock& blk, const error_weight_block& ewb,
                                  symbolic_compressed_block* out, const sink* s) {
    // At least one pass is forced, because the endpoints are packed only inside the pass loop.
    trial(mode, cutoff, passes < 1 ? 1 : passes, x, y, z, count, index, -1, false, blk, ewb, out, s);
}

void trial_partitioning_two_planes(astc_decode_mode mode, float cutoff, int passes, int x, int y, int z, int count,
                                   int index, int separate, const imageblock& blk, const error_weight_block& ewb,
                                   symbolic_compressed_block* out, const sink* s) {
    trial(mode, cutoff, passes < 1 ? 1 : passes, x, y, z, count, index, separate, true, blk, ewb, out, s);
}

// ---- The driver ----

float compute_imageblock_difference(int x, int y, int z, const imageblock& a, const imageblock& b,
                                    const error_weight_block& ewb) {
    // Weighted sum of squared differences on the work scale, the measure by which candidates
    // compete.
    float sum = 0;
    const int n = x * y * z;
    for (int t = 0; t < n; ++t) {
        float d[4];
        for (int c = 0; c < 4; ++c) {
            d[c] = std::fabs(a.work[4 * t + c] - b.work[4 * t + c]);
            // Catches NaN and infinity as well as huge values. The square of 1e15 is 1e30, which
            // still fits a float, so one bad texel gives a very large error and not a NaN that
            // would defeat every comparison.
            if (!(d[c] < 1e15f))
                d[c] = 1e15f;
        }
        const float4 w = ewb.channel_weight[t];
        sum = sum + ((((d[0] * d[0]) * w.x + (d[1] * d[1]) * w.y) + (d[2] * d[2]) * w.z) + (d[3] * d[3]) * w.w);
    }
    return sum;
}

// Builds a void-extent block from the average colour under the error weights. The first texel's
// LNS flags stand for the whole block.
void compress_constant_color_block(int x, int y, int z, const imageblock& blk, const error_weight_block& ewb,
                                   symbolic_compressed_block* scb) {
    const int n = x * y * z;
    float4 cs(0, 0, 0, 0), ws(0, 0, 0, 0);
    for (int t = 0; t < n; ++t) {
        const float4 w = ewb.channel_weight[t];
        const float4 v(blk.work[4 * t], blk.work[4 * t + 1], blk.work[4 * t + 2], blk.work[4 * t + 3]);
        cs = cs + w * v;
        ws = ws + w;
    }
    float4 avg;
    for (int c = 0; c < 4; ++c)  // a channel without weight takes the plain first texel's value
        avg[c] = ws[c] > 0.0f ? cs[c] / ws[c] : blk.work[c];
    const bool rgb_lns = blk.rgb_lns[0] != 0, alpha_lns = blk.alpha_lns[0] != 0;
    for (int c = 0; c < 4; ++c) {
        const bool lns = c < 3 ? rgb_lns : alpha_lns;
        if (!lns) {
            // Multiplying by 1/65535 brings the average back from the work scale to 0..1.
            avg[c] = avg[c] * 1.5259022e-05f;
        } else {
            // Rounds and clamps to 16 bits before the LNS value is converted through its
            // half-float form.
            const int i = checked_index(std::floor(avg[c] + 0.5f), 0, 65535);
            avg[c] = sf16_to_float(lns_to_sf16(uint16_t(i)));
        }
    }
    std::memset(scb, 0, sizeof *scb);
    scb->partition_count = 0;
    if (!rgb_lns) {
        // Mode -2 holds the colour as 16-bit normalized integers, mode -1 as half floats, so the
        // branch also fixes how void_color must be read.
        scb->block_mode = -2;
        for (int c = 0; c < 4; ++c) {
            const float v = avg[c] > 1.0f ? 1.0f : avg[c] > 0.0f ? avg[c] : 0.0f;
            scb->void_color[c] = checked_index(std::floor(v * 65535.0f + 0.5f), 0, 65535);
        }
    } else {
        scb->block_mode = -1;
        for (int c = 0; c < 4; ++c)
            scb->void_color[c] = float_to_sf16(avg[c], kRoundNearestEven);
    }
}

namespace {
// Sends the block through its physical form and back, so the caller holds exactly what will be
// read from the stored bits.
void repack(int x, int y, int z, symbolic_compressed_block* scb) {
    const physical_compressed_block pb = symbolic_to_physical(x, y, z, *scb);
    physical_to_symbolic(x, y, z, pb, scb);
}
} // namespace

// Writes the best block found to scb and returns its error per texel, or 0 for a constant block.
// The block's minima and maxima must be up to date on entry, because the constant test relies on
// them.
float compress_symbolic_block(const astc_codec_image& img, astc_decode_mode mode, int x, int y, int z,
                              const error_weighting_params& ewp, const imageblock& blk, symbolic_compressed_block* scb,
                              const sink* sk) {
    if (blk.red_min == blk.red_max && blk.green_min == blk.green_max && blk.blue_min == blk.blue_max &&
        blk.alpha_min == blk.alpha_max) {
        std::memset(scb, 0, sizeof *scb);
        scb->block_mode = -2;
        scb->partition_count = 0;
        for (int c = 0; c < 4; ++c) {
            // All texels are equal here, so the first one speaks for the block. Values outside
            // 0..1 are clamped, as this path writes the normalized form only.
            float v = blk.orig[c];
            v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
            scb->void_color[c] = checked_index(std::floor(v * 65535.0f + 0.5f), 0, 65535);
        }
        repack(x, y, z, scb);
        return 0.0f;
    }
    struct driver_scratch {
        error_weight_block ewb;
        error_weight_block_orig ewbo;
        symbolic_compressed_block cand[4];
        imageblock decoded;
    };
    // The call's own, gone on return: nothing of one block can reach the next.
    driver_scratch D;
    const float total = prepare_error_weight_block(img, x, y, z, ewp, blk, &D.ewb, &D.ewbo);
    // The void extent of the weighted average colour stands only when no trial yields a usable
    // candidate: it is no rival of the candidates (it would beat the quick pass's block, whose error
    // counts 2.5 times, with a worse block of its own).
    compress_constant_color_block(x, y, z, blk, D.ewb, scb);
    // Stays 1e20 when nothing usable is found, so the caller can tell the fallback block apart.
    float best = 1e20f;
    const int uses_alpha = imageblock_uses_alpha(x, y, z, blk);
    // Decodes each usable candidate, keeps the best of all trials so far in best and scb, and
    // returns the best of this trial alone, which the partition loop uses for its decisions. On a
    // tie the earlier candidate stays.
    auto score = [&](float factor) {
        float tb = 1e30f;
        for (int k = 0; k < 4; ++k) {
            if (D.cand[k].is_error_block)
                continue;
            decompress_symbolic_block(mode, x, y, z, blk.xpos, blk.ypos, blk.zpos, D.cand[k], &D.decoded, sk);
            const float e = compute_imageblock_difference(x, y, z, blk, D.decoded, D.ewb) * factor;
            if (e < tb)
                tb = e;
            if (e < best) {
                best = e;
                *scb = D.cand[k];
            }
        }
        return tb;
    };
    // Compares the error relative to the block's total weight, so blocks with different weights
    // meet the same target.
    auto done = [&]() { return best / total < ewp.target_error_ratio; };
    const int passes = ewp.refinement_passes;
    float e1 = 1e30f;
    bool finished = false;
    // The first pass admits only modes with percentile 0, the second those up to the configured
    // cutoff. With the factor 2.5 a quick error of 100 counts as 250, so a full-pass error of 200
    // replaces it, and the quick block must be clearly good to end the search.
    for (int pass = 0; pass < 2 && !finished; ++pass) {
        trial_partitioning_one_plane(mode, pass == 0 ? 0.0f : ewp.mode_percentile_cutoff, passes, x, y, z, 1, 0, blk,
                                     D.ewb, D.cand, sk);
        e1 = score(pass == 0 ? 2.5f : 1.0f);
        finished = done();
    }
    int normal_map = 0;
    float lowest = 1;
    if (!finished) {
        prepare_block_statistics(x, y, z, blk, D.ewb, &normal_map, &lowest, sk);
        // For normal maps the correlation is raised to at least 0.99, which rules out two-plane
        // trials unless the configured cutoff is that high.
        if (normal_map && lowest < 0.99f)
            lowest = 0.99f;
    }
    for (int c = 0; c < 4 && !finished; ++c) {
        // A second plane pays off only when channels are poorly correlated. Grey blocks have just
        // alpha to separate, and a block that makes no use of alpha gains nothing from separating
        // it.
        if (!(lowest <= ewp.dual_plane_correlation_cutoff) || (blk.grayscale && c != 3) || (!uses_alpha && c == 3))
            continue;
        trial_partitioning_two_planes(mode, ewp.mode_percentile_cutoff, passes, x, y, z, 1, 0, c, blk, D.ewb, D.cand,
                                      sk);
        score(1.0f);
        finished = done();
    }
    for (int P = 2; P <= 4 && !finished; ++P) {
        int uncorrelated = 0, same_chroma = 0, dual[2] = {0, 0};
        find_best_partitionings(ewp.partition_trial_limit, x, y, z, P, blk, D.ewb, 1, &uncorrelated, &same_chroma,
                                dual);
        const int singles[2] = {uncorrelated, same_chroma};
        float e2[2] = {1e30f, 1e30f};
        for (int i = 0; i < 2 && !finished; ++i) {
            trial_partitioning_one_plane(mode, ewp.mode_percentile_cutoff, passes, x, y, z, P, singles[i], blk, D.ewb,
                                         D.cand, sk);
            e2[i] = score(1.0f);
            finished = done();
        }
        if (finished)
            break;
        // If two partitions hardly improve on one, three or four are not tried. With a ratio of
        // 0.9 and e1 = 100, a best two-partition error of 95 ends the search. Normal maps are
        // exempt.
        if (P == 2 && !normal_map && fmin(e2[0], e2[1]) > ewp.partition_escalation_ratio * e1)
            break;
        // The format does not permit two weight planes with four partitions.
        if (P == 4)
            break;
        const int* duals = dual;
        for (int i = 0; i < 2 && !finished; ++i) {
            if (!(lowest <= ewp.dual_plane_correlation_cutoff))
                continue;
            // Each entry packs the partition index in its low ten bits and the separate channel
            // above them: 2085 is 2 * 1024 + 37, so index 37 and channel 2.
            trial_partitioning_two_planes(mode, ewp.mode_percentile_cutoff, passes, x, y, z, P, duals[i] & 1023,
                                          duals[i] >> 10, blk, D.ewb, D.cand, sk);
            score(1.0f);
            finished = done();
        }
    }
    // Void-extent results have negative modes and are not counted. Relaxed order suffices because
    // the counters guard no other data.
    if (scb->block_mode >= 0)
        block_mode_histogram[scb->block_mode & 2047].fetch_add(1, std::memory_order_relaxed);
    repack(x, y, z, scb);
    // The fallback block returns 1e20 divided by the texel count, still far above any real error.
    return best / ((float(x) * float(y)) * float(z));
}

} // namespace astc
