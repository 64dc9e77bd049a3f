// Blocks from the target: any 16 bytes of any block size decode under every profile without a
// read or write out of bounds; an accepted block packs back to the same symbolic block; the
// whole-image entry decodes exactly when the source is long enough and writes only its rows.
// Input: a size selector, the image's width, height and source-length bytes, then the blocks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "astc/astc.h"
#include "replay_main.h"

using namespace astc;

namespace {

const int kSizes[][3] = {{4, 4, 1},  {5, 4, 1},  {5, 5, 1},   {6, 5, 1},   {6, 6, 1},   {8, 5, 1},
                         {8, 6, 1},  {8, 8, 1},  {10, 5, 1},  {10, 6, 1},  {10, 8, 1},  {10, 10, 1},
                         {12, 10, 1}, {12, 12, 1}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}, {4, 5, 6}};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

void same_or_abort(const symbolic_compressed_block& a, const symbolic_compressed_block& b, int n, int dual) {
    if (b.is_error_block || a.block_mode != b.block_mode || a.partition_count != b.partition_count ||
        a.partition_index != b.partition_index || a.endpoint_quant_level != b.endpoint_quant_level)
        std::abort();
    for (int p = 0; p < a.partition_count; ++p) {
        if (a.endpoint_modes[p] != b.endpoint_modes[p])
            std::abort();
        for (int j = 0; j < 2 * (a.endpoint_modes[p] / 4) + 2; ++j)
            if (a.endpoint_values[p][j] != b.endpoint_values[p][j])
                std::abort();
    }
    if (memcmp(a.weights_first_plane, b.weights_first_plane, size_t(n)) ||
        (dual && (memcmp(a.weights_second_plane, b.weights_second_plane, size_t(n)) ||
                  a.second_plane_channel != b.second_plane_channel)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const int* dim = kSizes[data[0] % kSizeCount];
    const int x = dim[0], y = dim[1], z = dim[2], n = x * y * z;
    const uint8_t* blocks = data + 4;
    const size_t count = (size - 4) / 16;
    // The block stores follow the codec's sRGB flag; each input sets it, so no input depends on
    // the one before.
    perform_srgb_transform = data[1] & 1;
    astc_codec_image* img8 = allocate_image(8, x, y, z, 0);
    astc_codec_image* img16 = allocate_image(16, x, y, z, 1);
    imageblock blk;
    for (size_t i = 0; i < count && i < 64; ++i) {
        physical_compressed_block pb;
        memcpy(pb.data, blocks + 16 * i, 16);
        symbolic_compressed_block s;
        physical_to_symbolic(x, y, z, pb, &s);
        for (astc_decode_mode profile : {decode_ldr_srgb, decode_ldr, decode_hdr}) {
            decompress_symbolic_block(profile, x, y, z, 0, 0, 0, s, &blk);
            write_imageblock(img8, &blk, x, y, z, 0, 0, 0, kIdentity);
            write_imageblock(img16, &blk, x, y, z, 0, 0, 0, kIdentity);
            if (s.is_error_block && profile == decode_ldr)
                for (int t = 0; t < n; ++t)
                    if (!blk.nan_texel[t] || img8->data8[4 * size_t(t) + 1] != 0)
                        std::abort();
        }
        if (!s.is_error_block && s.block_mode >= 0) {
            const block_mode_entry& e = get_block_size_descriptor(x, y, z)->modes[s.block_mode];
            const int weights = get_block_size_descriptor(x, y, z)->grid_weight_count[e.grid_index];
            symbolic_compressed_block back;
            physical_to_symbolic(x, y, z, symbolic_to_physical(x, y, z, s), &back);
            same_or_abort(s, back, weights, e.dual_plane);
        }
    }
    destroy_image(img8);
    destroy_image(img16);

    // The whole-image entry over the 2D sizes.
    const int format = 157 + data[0] % 28;
    uint8_t bw = 0, bh = 0;
    get_astc_blockdim(format, &bw, &bh, nullptr);
    const int width = 1 + data[1] % 40, height = 1 + data[2] % 40;
    const uint64_t need = uint64_t((width + bw - 1) / bw) * uint64_t((height + bh - 1) / bh) * 16;
    const uint64_t have = std::min<uint64_t>(size - 4, data[3] < 128 ? need : uint64_t(data[3] - 128) * 16);
    astc_codec_image* img = decode_image({format, width, height, blocks, have, 0}, nullptr);
    if ((img != nullptr) != (have >= need))
        std::abort();
    if (img) {
        std::vector<uint8_t> dst(size_t(width * height * 4) + 16, 0xEE);
        if (!copy_image_rgba8(*img, dst.data(), dst.size() - 16, 0, nullptr))
            std::abort();
        for (size_t i = dst.size() - 16; i < dst.size(); ++i)
            if (dst[i] != 0xEE)
                std::abort();
        destroy_image(img);
    }
    return 0;
}
