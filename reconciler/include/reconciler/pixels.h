// Pixel rows between GL format/type pairs: what the host read gives and what the target wants.
#pragma once

#include <cstdint>

#include "reconciler/os.h"

// Converts height x width pixels from the native pair to the wanted one; the equal-depth
// conversions work in place on `source`. False (with an ERROR line) when no conversion applies.
RECON_EXPORT bool reconciler_helpers_swizzle_pixels(uint32_t format, uint32_t type, uint32_t native_format,
                                                    uint32_t native_type, uint32_t height, uint32_t width,
                                                    uint32_t bpp_in, uint32_t bpp_out, uint8_t* source,
                                                    uint8_t* destination);

namespace recon {
// The same, refusing (false, ERROR line) buffers smaller than the pixels need, counted in 64 bits.
bool swizzlePixelsChecked(uint32_t format, uint32_t type, uint32_t native_format, uint32_t native_type,
                          uint32_t height, uint32_t width, uint32_t bpp_in, uint32_t bpp_out, uint8_t* source,
                          uint64_t source_bytes, uint8_t* destination, uint64_t destination_bytes);
} // namespace recon
