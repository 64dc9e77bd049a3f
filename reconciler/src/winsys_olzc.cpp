#include "winsys_olzc.h"

#include "olzc/drm_fourcc_utils.h"
#include "olzc/olzc.h"
#include "reconciler/os.h"

#include <cstring>

namespace recon {

namespace {
winsys_buffer_object_descriptor described(const uint8_t d[64]) { return winsys_buffer_object_descriptor::fromBytes(d); }

void report(void*, const char* text) {
    static const char kOwn[] = "ERROR [RECONCILER] ";
    if (strncmp(text, kOwn, sizeof kOwn - 1) == 0) {
        if (logOn(kError))
            logRaw(text);
        return;
    }
    logRaw(text);
}
const olzc_sink kMessages = {report, nullptr};
} // namespace

const olzc_sink* olzcMessages() { return &kMessages; }

uint64_t winsysBufferSize(const uint8_t description[64]) {
    return described(description).get_buffer_size(&kMessages);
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
                      std::vector<uint8_t>* pixels, bool* damaged) {
    const winsys_buffer_object_descriptor b = described(description);
    if (b.width == 0 || b.height == 0 || b.width > 0x7FFFFFFFu || b.height > 0x7FFFFFFFu)
        return false;
    olzc_opts o;
    b.initialize_olzc_opts(&o);
    OlzcDecoder decoder(b.get_olzc_pixel_format(), int(b.width), int(b.height), &o, &kMessages);
    if (!decoder.isValid())
        return false;
    const uint64_t linear = uint64_t(b.width) * b.height * ((b.bits_per_pixel + 7u) / 8u);
    pixels->assign(size_t(linear > decoder.getMaxFrameSize() ? linear : decoder.getMaxFrameSize()), 0);
    if (!decoder.decode(encoded, size, pixels->data()))
        return false;
    if (damaged)
        *damaged = decoder.damaged();
    pixels->resize(size_t(linear));
    return true;
}

} // namespace recon
