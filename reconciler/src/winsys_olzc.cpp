#include "winsys_olzc.h"

#include "olzc/drm_fourcc_utils.h"
#include "olzc/olzc.h"

namespace recon {

namespace {
winsys_buffer_object_descriptor described(const uint8_t d[64]) { return winsys_buffer_object_descriptor::fromBytes(d); }
} // namespace

uint64_t winsysBufferSize(const uint8_t description[64]) {
    return described(description).get_buffer_size(&olzc_discard_sink);
}

WinsysOlzcLayout winsysOlzcLayout(const uint8_t description[64]) {
    const winsys_buffer_object_descriptor b = described(description);
    olzc_opts o;
    b.initialize_olzc_opts(&o);
    WinsysOlzcLayout l;
    l.format = b.get_olzc_pixel_format();
    l.split = o.block_split;
    l.tiled = o.tiled;
    l.wide = o.wide_block;
    l.sparse = o.sparse_alloc;
    l.yuv = o.yuv_trans;
    return l;
}

bool winsysOlzcDecode(const uint8_t description[64], const uint8_t* encoded, uint64_t size,
                      std::vector<uint8_t>* pixels) {
    const winsys_buffer_object_descriptor b = described(description);
    if (b.width == 0 || b.height == 0 || b.width > 0x7FFFFFFFu || b.height > 0x7FFFFFFFu)
        return false;
    olzc_opts o;
    b.initialize_olzc_opts(&o);
    OlzcDecoder decoder(b.get_olzc_pixel_format(), int(b.width), int(b.height), &o, &olzc_discard_sink);
    if (!decoder.isValid())
        return false;
    const uint64_t linear = uint64_t(b.width) * b.height * ((b.bits_per_pixel + 7u) / 8u);
    pixels->assign(size_t(linear > decoder.getMaxFrameSize() ? linear : decoder.getMaxFrameSize()), 0);
    if (!decoder.decode(encoded, size, pixels->data()))
        return false;
    pixels->resize(size_t(linear));
    return true;
}

} // namespace recon
