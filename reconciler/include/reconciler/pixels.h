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

struct winsys_buffer_object_descriptor;
enum _reconciler_helpers_graphics_language : uint32_t { GRAPHICS_LANGUAGE_GL = 0, GRAPHICS_LANGUAGE_HOST_RENDERER = 1 };
// Writes bpp, format, type and remove_alpha of a DRM FourCC colour code; false (ERROR line) for
// an unknown code, writing nothing.
RECON_EXPORT bool reconciler_helper_breakdown_fourcc_color(int32_t fourcc, winsys_buffer_object_descriptor& out,
                                                           _reconciler_helpers_graphics_language language);
// The texture swizzle that shows a 32-bit buffer's true colours when sampled as RGBA bytes.
RECON_EXPORT bool reconciler_helpers_get_color_swizzle(const winsys_buffer_object_descriptor& buffer, int32_t out[4]);

namespace recon {
// The same, refusing (false, ERROR line) buffers smaller than the pixels need, counted in 64 bits.
bool swizzlePixelsChecked(uint32_t format, uint32_t type, uint32_t native_format, uint32_t native_type,
                          uint32_t height, uint32_t width, uint32_t bpp_in, uint32_t bpp_out, uint8_t* source,
                          uint64_t source_bytes, uint8_t* destination, uint64_t destination_bytes);
} // namespace recon
