/*
 * Translates compression flags between a 64-bit modifier, a native internal-format word and an
 * olzc_opts record, and packs or unpacks the 64-byte descriptor that carries such a word. The
 * conversions first check that their input is OLZC or compressed, and answer 0 or false otherwise.
 * The descriptor's size query looks at its internal format: a linear buffer is stride times
 * height, while a compressed one is turned into options and a format code from which OlzcBase
 * computes the largest frame size. No state is kept between calls.
 */
#include "olzc/drm_fourcc_utils.h"

#include "olzc/olzc.h"

#include <cstring>

namespace drm_fourcc_utils {

bool is_modifier_olzc(uint64_t modifier) { return (modifier >> 56) == kOlzcVendor; }
bool is_modifier_olzc_yuv_transform(uint64_t m) { return is_modifier_olzc(m) && (m & kModYuvTransform); }
bool is_modifier_olzc_wideblock(uint64_t m) { return is_modifier_olzc(m) && (m & kModWideBlock); }
bool is_modifier_olzc_sparse(uint64_t m) { return is_modifier_olzc(m) && (m & kModSparse); }
bool is_modifier_olzc_tiled(uint64_t m) { return is_modifier_olzc(m) && (m & kModTiled); }
bool is_modifier_olzc_splitblock(uint64_t m) { return is_modifier_olzc(m) && (m & kModSplitBlock); }

bool fourcc_mod_to_olzc_opts(uint64_t modifier, olzc_opts* opts, const olzc_sink* sink) {
    if (!is_modifier_olzc(modifier)) {
        // A refused modifier is reported and leaves opts untouched.
        olzc_report_to(sink, "ERROR [RECONCILER] Cannot convert drm modifier %lx. Is not OLZC.\n",
                       (unsigned long)modifier);
        return false;
    }
    if (modifier & kModYuvTransform) opts->yuv_trans = 1;
    if (modifier & kModWideBlock) opts->wide_block = 1;
    if (modifier & kModSparse) opts->sparse_alloc = 1;
    if (modifier & kModTiled) opts->tiled = 1;
    if (modifier & kModSplitBlock) opts->block_split = 1;
    return true;
}

// Modifier 8 << 56 with 0x10 and 0x20 set gives bits 32, 40 and 34, which is 0x10500000000.
// Another vendor's modifier gives 0.
uint64_t fourcc_mod_to_native_intfmt(uint64_t modifier) {
    if (!is_modifier_olzc(modifier)) return 0;
    uint64_t w = kFmtCompressed;
    if (modifier & kModYuvTransform) w |= kFmtYuvTransform;
    if (modifier & kModSparse) w |= kFmtSparse;
    if (modifier & kModSplitBlock) w |= kFmtSplitBlock;
    return w;
}

bool is_native_intfmt_compressed(uint64_t w) { return (w & kFmtCompressedMask) != 0; }

// A word with none of the mask bits gives 0, which is_modifier_olzc rejects, so 0 serves as the
// answer for a linear buffer.
uint64_t fourcc_mod_from_native_intfmt(uint64_t w) {
    if (!is_native_intfmt_compressed(w)) return 0;
    uint64_t m = kOlzcVendor << 56;
    if (w & kFmtSplitBlock) m |= kModSplitBlock;
    if (w & kFmtYuvTransform) m |= kModYuvTransform;
    if (w & kFmtSparse) m |= kModSparse;
    // The inverse of the modifier-to-options conversion: tiled and wide block are carried too.
    if (w & kFmtTiled) m |= kModTiled;
    if (w & kFmtWideBlock) m |= kModWideBlock;
    return m;
}

} // namespace drm_fourcc_utils

namespace {
// The upper bytes are widened to unsigned before the shift: a byte promoted to int and shifted by
// 24 could reach the sign bit.
uint32_t get32(const uint8_t* p) { return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}
} // namespace

// Fields are taken from fixed offsets byte by byte, so struct padding and host byte order do not
// matter. The offsets have to stay equal to those in toBytes.
winsys_buffer_object_descriptor winsys_buffer_object_descriptor::fromBytes(const uint8_t b[kSize]) {
    winsys_buffer_object_descriptor d;
    d.kind = get32(b);
    d.gl_format = get32(b + 4);
    d.height = get32(b + 8);
    d.gl_type = get32(b + 12);
    d.width = get32(b + 16);
    d.stride = get32(b + 20);
    d.remove_alpha = b[24];
    d.bits_per_pixel = b[25];
    std::memcpy(d.reserved, b + 26, sizeof d.reserved);
    d.address = get64(b + 40);
    d.mapped = get64(b + 48);
    d.internal_format = get64(b + 56);
    return d;
}

void winsys_buffer_object_descriptor::toBytes(uint8_t b[kSize]) const {
    put32(b, kind);
    put32(b + 4, gl_format);
    put32(b + 8, height);
    put32(b + 12, gl_type);
    put32(b + 16, width);
    put32(b + 20, stride);
    b[24] = remove_alpha;
    b[25] = bits_per_pixel;
    std::memcpy(b + 26, reserved, sizeof reserved);
    put64(b + 40, address);
    put64(b + 48, mapped);
    put64(b + 56, internal_format);
}

// 0 stands for a depth without a format code; get_buffer_size reports that case.
int winsys_buffer_object_descriptor::get_olzc_pixel_format() const {
    switch (bits_per_pixel) {
    case 32: return 3;
    case 24: return 2;
    case 16: return 1;
    default: return 0;
    }
}

void winsys_buffer_object_descriptor::initialize_olzc_opts(olzc_opts* o) const {
    using namespace drm_fourcc_utils;
    o->crop_top = 0;
    o->crop_left = 0;
    o->crop_height = height - 1;
    // Below 8 bits per pixel there is no byte size to divide by: the format is unknown anyway.
    const uint32_t bytes = bits_per_pixel / 8;
    // Index of the last pixel a row can hold, taken from the stride and not from width: a stride
    // of 7680 at 32 bits per pixel gives 7680 / 4 - 1 = 1919.
    o->crop_width = bytes ? stride / bytes - 1 : 0;
    o->yuv_trans = (internal_format & kFmtYuvTransform) ? 1 : 0;
    o->sparse_alloc = (internal_format & kFmtSparse) ? 1 : 0;
    o->version = OLZC_VERSION_1_2;
    o->block_split = (internal_format & kFmtSplitBlock) ? 1 : 0;
    o->tiled = (internal_format & kFmtTiled) ? 1 : 0;
    o->wide_block = (internal_format & kFmtWideBlock) ? 1 : 0;
    o->subsampling = 0;
}

uint64_t winsys_buffer_object_descriptor::get_buffer_size(const olzc_sink* sink) const {
    // Widened to 64 bits before multiplying, so a large linear buffer does not wrap at 32 bits.
    if (!drm_fourcc_utils::is_native_intfmt_compressed(internal_format)) return uint64_t(stride) * height;
    olzc_opts o;
    initialize_olzc_opts(&o);
    const int format = get_olzc_pixel_format();
    // The report does not end the query: format 0 still goes to OlzcBase below, whose maximum
    // frame size is the answer.
    if (format == 0) olzc_report_to(sink, "ERROR [RECONCILER] OLZC pixel format unknown: %d\n", int(bits_per_pixel));
    // Dimensions beyond the codec's int range describe no frame.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return 0;
    OlzcBase base(format, int(width), int(height), &o, sink);
    return base.getMaxFrameSize();
}
