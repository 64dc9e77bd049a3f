// The frame file reader: a 64-byte header and the encoded frame after it. An accepted header
// describes a frame the decoder can read from the data that follows, and writes back the same.
#include "olzc/olzc.h"
#include "replay_main.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    olzc_frame_info fi{};
    fi.sink = &olzc_discard_sink;
    const int r = olzc_parse_fileheader(data, size, &fi);
    if (r != 0) {
        if (r > 0) std::abort();
        return 0;
    }
    if (fi.frame_size > size - OLZC_FILEHEADER_SIZE) std::abort();
    // The grid may differ from the image's; its header blocks always lie inside the frame.
    if (16 * uint64_t(fi.sbw) * uint64_t(fi.sbh) > fi.frame_size) std::abort();
    uint8_t back[OLZC_FILEHEADER_SIZE];
    if (!olzc_write_fileheader(&fi, back)) std::abort();
    olzc_frame_info again{};
    again.sink = &olzc_discard_sink;
    if (olzc_parse_fileheader(back, sizeof back, &again) != (fi.frame_size ? OLZC_FILEHEADER_REFUSED : 0))
        std::abort(); // the header alone holds no frame data
    OlzcDecoder dec(fi);
    if (!dec.isValid()) return 0;
    const uint64_t pixels = uint64_t(fi.width) * fi.height;
    if (pixels > (1u << 16)) return 0; // bounded memory per input
    int bits = 0;
    for (int c = 0; c < fi.num_comps; ++c) bits += fi.comps[c].raw_depth;
    std::vector<uint8_t> frame(data + OLZC_FILEHEADER_SIZE, data + OLZC_FILEHEADER_SIZE + fi.frame_size);
    std::vector<uint8_t> px(size_t(pixels) * size_t((bits + 7) / 8));
    if (!dec.decode(frame.data(), frame.size(), px.data())) std::abort();
    return 0;
}
