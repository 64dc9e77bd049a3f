// The decoder on arbitrary buffers: a description from the first four bytes (format, options,
// width, height), the rest as the encoded frame. Nothing reads outside the buffer, the picture
// is complete, and re-encoding the decoded picture gives it back exactly.
#include "olzc/olzc.h"
#include "replay_main.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int format = 1 + data[0] % 3;
    const uint8_t flags = data[1];
    olzc_opts o;
    o.yuv_trans = flags & 1;
    o.tiled = (flags >> 1) & 1;
    o.block_split = (flags >> 2) & 1;
    o.wide_block = (flags >> 3) & 1;
    o.version = 3 + ((flags >> 4) & 3) % 3;
    const int w = 1 + data[2] % 72, h = 1 + data[3] % 40;
    std::vector<uint8_t> buf(data + 4, data + size);
    if (flags & 0x40) {
        // The sub-sampled layouts, through the superblock functions.
        static const int layouts[4] = {1, 2, 5, 6};
        const int depths[3] = {8 + 2 * (flags >> 7), 8 + 2 * (flags >> 7), 8 + 2 * (flags >> 7)};
        olzc_frame_info fi{};
        fi.sink = &olzc_discard_sink;
        if (!olzc_init_frame_info(&fi, w, h, 3, layouts[data[0] / 3 % 4], 0, o.tiled, depths)) std::abort();
        fi.block_split = o.block_split;
        fi.frame_size = olzc_get_max_frame_size(&fi);
        uint32_t samples[4][OLZC_SB_SAMPLES];
        for (int y = 0; y < fi.sbh; ++y)
            for (int x = 0; x < fi.sbw; ++x) olzc_decode_superblock_ext(&fi, buf.data(), buf.size(), x, y, samples);
        return 0;
    }
    OlzcDecoder dec(format, w, h, &o, &olzc_discard_sink);
    if (!dec.isValid()) std::abort();
    const size_t bpp = size_t(format) + 1;
    std::vector<uint8_t> px(size_t(w) * h * bpp, 0x11), again(px.size(), 0x22);
    if (!dec.decode(buf.data(), buf.size(), px.data())) std::abort();
    if (!dec.decode(buf.data(), buf.size(), again.data()) || px != again) std::abort(); // complete picture
    (void)dec.getEncodedFrameSize(buf.data(), buf.size());
    OlzcEncoder enc(format, w, h, &o, &olzc_discard_sink);
    std::vector<uint8_t> out(enc.getMaxFrameSize());
    if (!enc.encode(px.data(), out.data(), out.size(), false)) std::abort();
    OlzcDecoder clean(format, w, h, &o, &olzc_discard_sink);
    if (!clean.decode(out.data(), out.size(), again.data()) || clean.damaged()) std::abort();
    if (px != again) std::abort();
    return 0;
}
