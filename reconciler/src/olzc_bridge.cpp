// The Olzc encoder behind a small interface: the codec's option types stay out of the files that
// see the settings.
#include "olzc/olzc.h"
#include "reconciler/host_renderer.h"
#include "winsys_olzc.h"

namespace recon {

bool olzcEncode(const OlzcRequest& r, const uint8_t* pixels, std::vector<uint8_t>* out, uint64_t* bodyStart,
                uint64_t* encodedSize) {
    olzc_opts opts;
    opts.crop_top = r.crop[0];
    opts.crop_left = r.crop[1];
    opts.crop_height = r.crop[2];
    opts.crop_width = r.crop[3];
    opts.yuv_trans = r.yuv;
    opts.sparse_alloc = r.sparse;
    opts.version = r.version;
    opts.block_split = r.split;
    opts.tiled = r.tiled;
    opts.wide_block = r.wide;
    OlzcEncoder encoder(r.format, int(r.width), int(r.height), &opts, olzcMessages());
    if (!encoder.isValid())
        return false;
    out->assign(encoder.getMaxFrameSize(), 0);
    *bodyStart = encoder.getBodyBufferStart();
    const bool ok = encoder.encode(pixels, out->data(), out->size(), r.reverse);
    if (encodedSize)
        *encodedSize = encoder.encodedSize();
    return ok;
}

bool olzcDecode(const OlzcRequest& r, const uint8_t* encoded, uint64_t size, uint8_t* pixels) {
    olzc_opts opts;
    opts.crop_top = r.crop[0];
    opts.crop_left = r.crop[1];
    opts.crop_height = r.crop[2];
    opts.crop_width = r.crop[3];
    opts.yuv_trans = r.yuv;
    opts.sparse_alloc = r.sparse;
    opts.version = r.version;
    opts.block_split = r.split;
    opts.tiled = r.tiled;
    opts.wide_block = r.wide;
    OlzcDecoder decoder(r.format, int(r.width), int(r.height), &opts, olzcMessages());
    return decoder.isValid() && decoder.decode(encoded, size, pixels);
}

} // namespace recon
