// One symbolic block to the texels of an image block, in integers up to the final conversion.
#include "astc/astc.h"

namespace astc {

int compute_value_of_texel_int(int texel, const decimation_table& t, const int* weights) {
    int s = 8;
    for (int i = 0; i < t.texel_weight_count[texel]; ++i)
        s += weights[t.texel_weight_index[texel][i]] * t.texel_weight_frac[texel][i];
    return s >> 4;
}

ushort4 lerp_color_int(astc_decode_mode profile, ushort4 c0, ushort4 c1, int w, int w2, int channel) {
    int a[4] = {c0.x, c0.y, c0.z, c0.w}, b[4] = {c1.x, c1.y, c1.z, c1.w};
    int wt[4] = {w, w, w, w};
    if (channel >= 0 && channel <= 3)
        wt[channel] = w2;
    ushort4 r;
    for (int c = 0; c < 4; ++c) {
        if (profile == decode_ldr_srgb) {
            a[c] >>= 8;
            b[c] >>= 8;
        }
        int v = (a[c] * (64 - wt[c]) + b[c] * wt[c] + 32) >> 6;
        if (profile == decode_ldr_srgb)
            v = (v << 8) | v;
        r[c] = uint16_t(v);
    }
    return r;
}

namespace {

void fill_constant(imageblock* out, int n, float4 c, int lns, int nan) {
    for (int t = 0; t < n; ++t) {
        out->orig[4 * t + 0] = c.x;
        out->orig[4 * t + 1] = c.y;
        out->orig[4 * t + 2] = c.z;
        out->orig[4 * t + 3] = c.w;
        out->rgb_lns[t] = uint8_t(lns);
        out->alpha_lns[t] = uint8_t(lns);
        out->nan_texel[t] = uint8_t(nan);
    }
}

} // namespace

void decompress_symbolic_block(astc_decode_mode profile, int xdim, int ydim, int zdim, int xpos, int ypos, int zpos,
                               const symbolic_compressed_block& s, imageblock* out, const sink* sk) {
    out->xpos = xpos;
    out->ypos = ypos;
    out->zpos = zpos;
    const int n = xdim * ydim * zdim;
    const block_size_descriptor* d = get_block_size_descriptor(xdim, ydim, zdim);
    const partition_info* pt =
        d && !s.is_error_block && s.block_mode >= 0 ? get_partition_table(xdim, ydim, zdim, s.partition_count) : nullptr;
    const bool error = s.is_error_block || !d || (s.block_mode >= 0 && !pt) || s.block_mode > 2047;
    if (error) {
        if (profile == decode_ldr_srgb)
            fill_constant(out, n, {1, 0, 1, 1}, 0, 0);
        else
            fill_constant(out, n, {0, 0, 0, 0}, 0, 1);
        imageblock_initialize_work_from_orig(out, n);
        update_imageblock_flags(out, xdim, ydim, zdim);
        return;
    }
    if (s.block_mode < 0) {
        if (s.block_mode == -2) {
            // Only the top byte of each component counts under the sRGB profile.
            const int mask = profile == decode_ldr_srgb ? 0xFF00 : 0xFFFF;
            float4 c;
            for (int i = 0; i < 4; ++i) {
                const int v = s.void_color[i] & mask;
                c[i] = sf16_to_float(unorm16_to_sf16(uint16_t(v)));
            }
            fill_constant(out, n, c, 0, 0);
        } else if (profile == decode_ldr_srgb) {
            fill_constant(out, n, {1, 0, 1, 1}, 0, 0);
        } else if (profile == decode_ldr) {
            fill_constant(out, n, {0, 0, 0, 0}, 0, 1);
        } else {
            float4 c;
            for (int i = 0; i < 4; ++i)
                c[i] = sf16_to_float(uint16_t(s.void_color[i]));
            fill_constant(out, n, c, 1, 0);
        }
        imageblock_initialize_work_from_orig(out, n);
        update_imageblock_flags(out, xdim, ydim, zdim);
        return;
    }
    const partition_info& part = pt[s.partition_count == 1 ? 0 : (s.partition_index & 1023)];
    const block_mode_entry& e = d->modes[s.block_mode];
    const decimation_table& grid = *d->grid_tables[e.grid_index];
    ushort4 ep0[4], ep1[4];
    int rgb_hdr[4], alpha_hdr[4], nan_ep[4];
    for (int p = 0; p < s.partition_count; ++p)
        unpack_color_endpoints(profile, s.endpoint_modes[p], s.endpoint_quant_level, s.endpoint_values[p],
                               &rgb_hdr[p], &alpha_hdr[p], &nan_ep[p], &ep0[p], &ep1[p], sk);
    const weight_quant_entry& wq = quant().quant_and_xfer_tables[e.weight_quant];
    int w1[64], w2[64];
    for (int i = 0; i < grid.weight_count; ++i) {
        w1[i] = wq.weight_value[s.weights_first_plane[i] & 31];
        w2[i] = e.dual_plane ? wq.weight_value[s.weights_second_plane[i] & 31] : 0;
    }
    const int channel = e.dual_plane ? s.second_plane_channel : -1;
    for (int t = 0; t < n; ++t) {
        const int p = part.texel_partition[t];
        const int a = compute_value_of_texel_int(t, grid, w1);
        const int b = e.dual_plane ? compute_value_of_texel_int(t, grid, w2) : 0;
        const ushort4 c = lerp_color_int(profile, ep0[p], ep1[p], a, b, channel);
        out->rgb_lns[t] = uint8_t(rgb_hdr[p]);
        out->alpha_lns[t] = uint8_t(alpha_hdr[p]);
        out->nan_texel[t] = uint8_t(nan_ep[p]);
        out->work[4 * t + 0] = float(c.x);
        out->work[4 * t + 1] = float(c.y);
        out->work[4 * t + 2] = float(c.z);
        out->work[4 * t + 3] = float(c.w);
    }
    imageblock_initialize_orig_from_work(out, n);
    update_imageblock_flags(out, xdim, ydim, zdim);
}

} // namespace astc
