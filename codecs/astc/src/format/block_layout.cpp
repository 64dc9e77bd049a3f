// The 128-bit block layout: reading checks every encoding rule, writing packs a valid block.
#include <cstring>

#include "astc/astc.h"

namespace astc {

namespace {
constexpr int color_bits_budget[5] = {-1, 111, 99, 99, 99};
// The lower halves of a written void-extent block, UNORM16 then FP16: no extent, reserved bits set.
constexpr uint8_t void_extent_header[2][8] = {{0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                              {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
}

int bitrev8(int v) {
    v &= 0xFF;
    v = ((v & 0x0F) << 4) | ((v >> 4) & 0x0F);
    v = ((v & 0x33) << 2) | ((v >> 2) & 0x33);
    v = ((v & 0x55) << 1) | ((v >> 1) & 0x55);
    return v;
}

void physical_to_symbolic(int x, int y, int z, const physical_compressed_block& pb, symbolic_compressed_block* s) {
    const uint8_t* blk = pb.data;
    std::memset(s, 0, sizeof *s);
    auto bits = [&](int width, int pos) { return int(extract_bits(width, pos, blk, 16)); };
    const int m = bits(11, 0);
    if ((m & 0x1FF) == 0x1FC) {
        s->block_mode = (m & 0x200) ? -1 : -2;
        s->partition_count = 0;
        for (int i = 0; i < 4; ++i)
            s->void_color[i] = blk[8 + 2 * i] | (blk[9 + 2 * i] << 8);
        if (z <= 1) {
            if (bits(2, 10) != 3)
                s->is_error_block = 1;
            const int c[4] = {bits(13, 12), bits(13, 25), bits(13, 38), bits(13, 51)};
            const bool all = c[0] == 0x1FFF && c[1] == 0x1FFF && c[2] == 0x1FFF && c[3] == 0x1FFF;
            if (!all && !(c[0] < c[1] && c[2] < c[3]))
                s->is_error_block = 1;
        } else {
            int c[6];
            bool all = true;
            for (int i = 0; i < 6; ++i) {
                c[i] = bits(9, 10 + 9 * i);
                all = all && c[i] == 0x1FF;
            }
            if (!all && !(c[0] < c[1] && c[2] < c[3] && c[4] < c[5]))
                s->is_error_block = 1;
        }
        return;
    }
    const block_size_descriptor* d = get_block_size_descriptor(x, y, z);
    if (!d || !d->modes[m].decode_allowed) {
        s->is_error_block = 1;
        return;
    }
    const block_mode_entry& e = d->modes[m];
    const int n = d->grid_weight_count[e.grid_index], q = e.weight_quant, dual = e.dual_plane;
    const int total = n * (dual + 1);
    s->block_mode = m;
    const int P = bits(2, 11) + 1;
    s->partition_count = P;

    uint8_t rev[16];
    for (int i = 0; i < 16; ++i)
        rev[i] = uint8_t(bitrev8(blk[15 - i]));
    const int W = compute_ise_bitcount(total, q);
    int below = 128 - W;
    if (dual) {
        uint8_t tmp[64];
        decode_ise(q, total, rev, 16, tmp, 0);
        for (int i = 0; i < n; ++i) {
            s->weights_first_plane[i] = tmp[2 * i];
            s->weights_second_plane[i] = tmp[2 * i + 1];
        }
    } else {
        decode_ise(q, n, rev, 16, s->weights_first_plane, 0);
    }
    if (dual && P == 4)
        s->is_error_block = 1;

    int H = 0;
    int modes[4] = {0, 0, 0, 0};
    if (P == 1) {
        modes[0] = bits(4, 13);
        s->partition_index = 0;
    } else {
        H = 3 * P - 4;
        below -= H;
        const int e6 = bits(6, 23) | (bits(H, below) << 6);
        int base = e6 & 3;
        if (base == 0) {
            for (int i = 0; i < P; ++i)
                modes[i] = (e6 >> 2) & 15;
            below += H;
            s->endpoint_modes_matched = 1;
            H = 0;
        } else {
            base -= 1;
            int cls[4];
            for (int i = 0; i < P; ++i)
                cls[i] = base + ((e6 >> (2 + i)) & 1);
            for (int i = 0; i < P; ++i)
                modes[i] = 4 * cls[i] + ((e6 >> (2 + P + 2 * i)) & 3);
        }
        s->partition_index = bits(6, 13) | (bits(4, 19) << 6);
    }
    int V = 0;
    for (int i = 0; i < P; ++i) {
        s->endpoint_modes[i] = modes[i];
        V += 2 * (modes[i] / 4) + 2;
    }
    // Still read on: rows up to 16 of the mode table and 32 values exist.
    if (V > 18)
        s->is_error_block = 1;
    int C = color_bits_budget[P] - W - H - (dual ? 2 : 0);
    if (C < 0)
        C = 0;
    const int L = C > 127 ? quant().quantization_mode_table[V / 2][127] : quant().quantization_mode_table[V / 2][C];
    s->endpoint_quant_level = L;
    if (L < 4)
        s->is_error_block = 1;
    uint8_t values[32] = {0};
    if (L >= 0)
        decode_ise(L, V, blk, 16, values, P == 1 ? 17 : 29);
    int k = 0;
    for (int i = 0; i < P; ++i)
        for (int j = 0; j < 2 * (modes[i] / 4) + 2; ++j)
            s->endpoint_values[i][j] = values[k++];
    if (dual)
        s->second_plane_channel = bits(2, below - 2);
}

physical_compressed_block symbolic_to_physical(int x, int y, int z, const symbolic_compressed_block& s) {
    physical_compressed_block pb;
    std::memset(pb.data, 0, 16);
    uint8_t* blk = pb.data;
    if (s.block_mode < 0) {
        std::memcpy(blk, void_extent_header[s.block_mode == -2 ? 0 : 1], 8);
        for (int i = 0; i < 4; ++i) {
            blk[8 + 2 * i] = uint8_t(s.void_color[i]);
            blk[9 + 2 * i] = uint8_t(s.void_color[i] >> 8);
        }
        return pb;
    }
    const block_size_descriptor* d = get_block_size_descriptor(x, y, z);
    if (!d || s.block_mode > 2047 || d->modes[s.block_mode].grid_index < 0)
        return pb;  // outside the contract: all zeros, an error block
    const block_mode_entry& e = d->modes[s.block_mode];
    const int n = d->grid_weight_count[e.grid_index], q = e.weight_quant, dual = e.dual_plane;
    const int total = n * (dual + 1);
    const int W = compute_ise_bitcount(total, q);
    uint8_t buf[16] = {0};
    if (dual) {
        uint8_t tmp[64];
        for (int i = 0; i < n; ++i) {
            tmp[2 * i] = s.weights_first_plane[i];
            tmp[2 * i + 1] = s.weights_second_plane[i];
        }
        encode_ise(q, total, tmp, buf, 16, 0);
    } else {
        encode_ise(q, n, s.weights_first_plane, buf, 16, 0);
    }
    for (int i = 0; i < 16; ++i)
        blk[i] = uint8_t(bitrev8(buf[15 - i]));
    const int P = s.partition_count < 1 ? 1 : s.partition_count;
    insert_bits(uint32_t(s.block_mode), 11, 0, blk, 16);
    insert_bits(uint32_t(P - 1), 2, 11, blk, 16);
    int below = 128 - W;
    if (P == 1) {
        insert_bits(uint32_t(s.endpoint_modes[0]), 4, 13, blk, 16);
    } else {
        insert_bits(uint32_t(s.partition_index & 63), 6, 13, blk, 16);
        insert_bits(uint32_t(s.partition_index >> 6), 4, 19, blk, 16);
        if (s.endpoint_modes_matched) {
            insert_bits(uint32_t(s.endpoint_modes[0] << 2), 6, 23, blk, 16);
        } else {
            int low = 4;
            for (int i = 0; i < P; ++i)
                if (s.endpoint_modes[i] / 4 < low)
                    low = s.endpoint_modes[i] / 4;
            if (low == 3)
                low = 2;
            int e6 = low + 1;
            for (int i = 0; i < P; ++i)
                e6 |= ((s.endpoint_modes[i] / 4 - low) & 1) << (2 + i);
            for (int i = 0; i < P; ++i)
                e6 |= (s.endpoint_modes[i] & 3) << (2 + P + 2 * i);
            const int H = 3 * P - 4;
            insert_bits(uint32_t(e6 & 63), 6, 23, blk, 16);
            insert_bits(uint32_t(e6 >> 6), H, 128 - W - H, blk, 16);
            below -= H;
        }
    }
    if (dual)
        insert_bits(uint32_t(s.second_plane_channel), 2, below - 2, blk, 16);
    uint8_t values[32];
    int k = 0;
    for (int i = 0; i < P; ++i)
        for (int j = 0; j < 2 * (s.endpoint_modes[i] / 4) + 2 && k < 32; ++j)
            values[k++] = uint8_t(s.endpoint_values[i][j]);
    encode_ise(s.endpoint_quant_level, k, values, blk, 16, P == 1 ? 17 : 29);
    return pb;
}

} // namespace astc
