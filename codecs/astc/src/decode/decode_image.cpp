// The whole-image decode: every block into a separate image first, so the destination may be
// the source itself. UNORM and sRGB formats decode alike; the host format tells sRGB apart.
#include <cstring>

#include "astc/astc.h"

namespace astc {

std::atomic<int32_t> perform_srgb_transform{0};

astc_codec_image* decode_image(const decode_request& r, const sink* s) {
    uint8_t bw = 0, bh = 0;
    if (!get_astc_blockdim(r.format, &bw, &bh, s))
        return nullptr;
    // Set for the codec; the blocks themselves are stored without the transfer.
    perform_srgb_transform.store(get_srgb_transform(r.format, s), std::memory_order_relaxed);
    if (r.width <= 0 || r.height <= 0) {
        report(s, "Astc decode of a %dx%d image refused\n", r.width, r.height);
        return nullptr;
    }
    if (uint64_t(r.width) * uint64_t(r.height) * 4 > kImageCap) {
        report(s, "Astc decode of a %dx%d image refused: above %llu bytes\n", r.width, r.height,
               static_cast<unsigned long long>(kImageCap));
        return nullptr;
    }
    const uint64_t xblocks = (uint64_t(r.width) + bw - 1) / bw, yblocks = (uint64_t(r.height) + bh - 1) / bh;
    const uint64_t pitch = r.src_pitch ? r.src_pitch : xblocks * 16;
    // Divided, not multiplied: a pitch from the caller may be any 64-bit value.
    const uint64_t row = xblocks * 16;
    if (pitch < row || !r.src || r.src_len < row || (yblocks > 1 && pitch > (r.src_len - row) / (yblocks - 1))) {
        report(s, "Astc decode of a %dx%d image refused: the source holds %llu bytes\n", r.width, r.height,
               static_cast<unsigned long long>(r.src_len));
        return nullptr;
    }
    astc_codec_image* img = allocate_image(8, r.width, r.height, 1, 0, s);
    if (!img)
        return nullptr;

    imageblock blk;
    symbolic_compressed_block sym;
    for (uint64_t by = 0; by < yblocks; ++by)
        for (uint64_t bx = 0; bx < xblocks; ++bx) {
            physical_compressed_block pb;
            std::memcpy(pb.data, r.src + by * pitch + bx * 16, 16);
            physical_to_symbolic(bw, bh, 1, pb, &sym);
            const int x = int(bx * bw), y = int(by * bh);
            decompress_symbolic_block(decode_ldr, bw, bh, 1, x, y, 0, sym, &blk, s);
            write_decoded_imageblock(img, &blk, bw, bh, 1, x, y, 0, kIdentity);
        }
    return img;
}

bool copy_image_rgba8(const astc_codec_image& img, uint8_t* dst, uint64_t dst_len, uint64_t dst_pitch, const sink* s) {
    const uint64_t row = uint64_t(img.xsize) * 4;
    const uint64_t pitch = dst_pitch ? dst_pitch : row;
    const uint64_t rows = uint64_t(img.ysize);
    if (img.bitness != 8 || !dst || pitch < row || dst_len < row || (rows > 1 && pitch > (dst_len - row) / (rows - 1))) {
        report(s, "Astc decode of a %dx%d image refused: the destination holds %llu bytes\n", img.xsize, img.ysize,
               static_cast<unsigned long long>(dst_len));
        return false;
    }
    for (int y = 0; y < img.ysize; ++y)
        std::memcpy(dst + uint64_t(y) * pitch, img.data8.data() + img.index(img.padding, y + img.padding, 0), row);
    return true;
}

} // namespace astc
