// DRM format modifiers and native-buffer internal-format words of OLZC buffers, and the
// descriptor of one window-system buffer exchanged with the target-side shim.
#pragma once

#include "olzc/olzc_core.h"

#include <cstddef>
#include <cstdint>

namespace drm_fourcc_utils {

// Compared with bits 56 to 63 of a modifier; the mode bits below mean something only when this
// byte matches.
constexpr uint64_t kOlzcVendor = 8;
constexpr uint64_t kModWideBlock = 0x2, kModYuvTransform = 0x10, kModSplitBlock = 0x20, kModSparse = 0x40,
                   kModTiled = 0x100;
// Each flag is a single bit above the low 32, so flags are joined with OR and tested one by one.
constexpr uint64_t kFmtCompressed = 1ull << 32, kFmtSplitBlock = 1ull << 34, kFmtWideBlock = 1ull << 35,
                   kFmtTiled = 1ull << 36, kFmtYuvTransform = 1ull << 40, kFmtSparse = 1ull << 41;
// Bits 32, 34 and 35: the compressed, split-block and wide-block flags. One of them is enough to
// mark a word as compressed, while tiled, YUV or sparse alone is not.
constexpr uint64_t kFmtCompressedMask = 0xD00000000ull;

bool is_modifier_olzc(uint64_t modifier);
bool is_modifier_olzc_yuv_transform(uint64_t modifier);
bool is_modifier_olzc_wideblock(uint64_t modifier);
bool is_modifier_olzc_sparse(uint64_t modifier);
bool is_modifier_olzc_tiled(uint64_t modifier);
bool is_modifier_olzc_splitblock(uint64_t modifier);
// Only raises options to 1 and never clears one, so the record passed in must already hold the
// wanted values for the rest.
bool fourcc_mod_to_olzc_opts(uint64_t modifier, olzc_opts* opts, const olzc_sink* sink = nullptr);
uint64_t fourcc_mod_to_native_intfmt(uint64_t modifier);
uint64_t fourcc_mod_from_native_intfmt(uint64_t internal_format);
bool is_native_intfmt_compressed(uint64_t internal_format);

} // namespace drm_fourcc_utils

// 64 bytes, little-endian, as the shim sends it.
struct winsys_buffer_object_descriptor {
    static constexpr size_t kSize = 64;
    uint32_t kind = 0;
    uint32_t gl_format = 0;
    uint32_t height = 0;
    uint32_t gl_type = 0;
    uint32_t width = 0;
    uint32_t stride = 0;
    uint8_t remove_alpha = 0;
    uint8_t bits_per_pixel = 0;
    // Bytes 26 to 39, carried through unchanged; they bring address to offset 40.
    uint8_t reserved[14] = {};
    uint64_t address = 0;
    uint64_t mapped = 0;
    uint64_t internal_format = 0;

    static winsys_buffer_object_descriptor fromBytes(const uint8_t bytes[kSize]);
    void toBytes(uint8_t bytes[kSize]) const;

    int get_olzc_pixel_format() const;
    void initialize_olzc_opts(olzc_opts* opts) const;
    uint64_t get_buffer_size(const olzc_sink* sink = nullptr) const;
};
