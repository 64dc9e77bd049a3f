// Pixels read back from the host GPU for the target, with the pack state the target context
// believes in put aside around the read.
#pragma once

#include <cstdint>
#include <vector>

#include "reconciler/calls.h"
#include "reconciler/os.h"

struct current_pack_params {
    uint32_t row_length = 0;
    uint32_t image_height = 0;
    uint32_t skip_pixels = 0;
    uint32_t skip_rows = 0;
    uint32_t skip_images = 0;
    uint32_t alignment = 4;
};

RECON_EXPORT void reconciler_helpers_reset_pack_params(const hostwire_gles_imports* gles, const current_pack_params& p);
RECON_EXPORT void reconciler_helpers_set_pack_params_value_back(const hostwire_gles_imports* gles,
                                                                const current_pack_params& p);
RECON_EXPORT bool reconciler_helpers_is_gles3_context(const hostwire_gles_imports* gles, int32_t major_version);
// Reads the bound read framebuffer; on true *out holds width x height x bytes_per_pixel bytes
// (malloc'd, the caller frees).
RECON_EXPORT bool reconciler_helpers_read_pixels_from_host_GPU(void** out, uint32_t width, uint32_t height,
                                                               uint32_t bytes_per_pixel, uint32_t gles_major_version,
                                                               const current_pack_params& pack, uint32_t format,
                                                               uint32_t type);

namespace recon {
struct PixelStore;
// The pack state a context recorded, as a read that puts it aside takes it.
current_pack_params packParams(const PixelStore& store);
// Where one transfer's bytes lie in client memory under a pixel-store state, as GL addresses
// them: `from` is the first byte GL touches, `to` one past the last; rows are `stride` apart and
// images `imageStride` (image height and skipped images count for 3D transfers only). Counted in
// 64 bits; TooLarge when the span passes `cap`.
struct PixelSpan {
    uint64_t pixel = 0, stride = 0, imageStride = 0, from = 0, to = 0;
};
enum class SpanResult { Ok, Empty, BadSize, BadFormat, TooLarge };
SpanResult pixelSpan(const PixelStore& store, int32_t alignment, uint32_t format, uint32_t type, int64_t width,
                     int64_t height, int64_t depth, bool threeD, uint64_t cap, PixelSpan* out);
// The same into a block the caller keeps from frame to frame (grown when short): a steady swap
// touches no fresh memory. With `redBlueSwapped` given, RGBA bytes may come in the host's own
// blue-first order when that is how it keeps the surface: then it is set, and the caller swaps
// red and blue (swapRedAndBlue) as it reads them.
bool readPixelsInto(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, uint32_t bpp, uint32_t version,
                    const current_pack_params& pack, uint32_t format, uint32_t type, bool* redBlueSwapped = nullptr);
} // namespace recon

// Makes (context, draw, read) current on this thread's host EGL; on true the previous binding is
// stored through the three out pointers, so a second call with them restores it.
RECON_EXPORT bool reconciler_helpers_swap_host_current_context(void* display, void* draw, void* read, void* context,
                                                               void** previous_draw, void** previous_read,
                                                               void** previous_context);

struct winsys_buffer_object_descriptor;
struct _reconciler_context_data;
// A target window-system buffer's pixels (malloc'd, the caller frees), or null: mapped through
// the shim (the answer refreshes *buffer), read, Olzc frames decoded into tightly packed rows,
// unmapped. Descriptions whose rows do not fit their stride or the transfer limit are refused.
RECON_EXPORT uint8_t* reconciler_helpers_read_winsys_buffer_pixels(int pid, uint64_t tid, uint64_t handle,
                                                                   winsys_buffer_object_descriptor* buffer);
// Uploads rows `stride` bytes apart into level 0 of a host texture on the current context; the
// binding and unpack state are put back. The context record (may be null) gives the host version.
RECON_EXPORT bool reconciler_helpers_update_texture_pixel_data(_reconciler_context_data* context, uint32_t texture,
                                                               int32_t width, int32_t height, uint32_t format,
                                                               uint32_t type, int32_t stride, int32_t bits_per_pixel,
                                                               const void* pixels);
namespace recon {
// The same into a vector; the row stride of its result is winsysRowStride().
bool readWinsysBuffer(int pid, uint64_t tid, uint64_t handle, winsys_buffer_object_descriptor* buffer,
                      std::vector<uint8_t>& out);
uint32_t winsysRowStride(const winsys_buffer_object_descriptor& buffer);
} // namespace recon

// Reads a host texture's level 0 through a temporary framebuffer; true when the read had no error.
RECON_EXPORT bool reconciler_helper_get_texture_pixels(void* out_pixels, uint32_t width, uint32_t height,
                                                       uint32_t format, uint32_t type, uint32_t texture);
