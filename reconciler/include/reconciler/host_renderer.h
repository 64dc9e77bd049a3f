// The interface the GPU model of the platform asks for the pixels rendered on the host: one
// cache of host pixels per target surface, filled at each swap, handed out as reference-counted
// snapshots in the layout the model asks for (or Olzc-compressed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reconciler/os.h"
#include "reconciler/shim_dispatch.h"

// What a request's pixels come from: a target surface's read-back cached at its swap, or a
// target framebuffer read when asked for.
enum hostRenderer_originEvent_t : uint32_t {
    HOST_RENDERER_ORIGIN_SURFACE = 1,
    HOST_RENDERER_ORIGIN_FBO = 4,
};

#pragma pack(push, 1)
struct hostRenderer_renderRequest_t {
    uint32_t major, minor, reserved8;
    int32_t pid;
    uint64_t tid;
    uint64_t handle;
    uint32_t reserved32;
    hostRenderer_originEvent_t label_type;
    uint32_t drm_format;
    uint32_t bpp;
    uint32_t stride;
    uint32_t width, height;
    uint32_t crop[4];
    uint64_t context;
    uint8_t reserved84[24];
    uint32_t olzc_format;
    uint8_t olzc_tiled, olzc_split_block, olzc_yuv_transform, olzc_wide_block;
    uint32_t reserved116;
};
struct hostRenderer_renderReply_t {
    uint32_t major, minor;
    uint64_t pixels;
    uint64_t handle;
    uint8_t bottom_up;
    uint8_t reserved25[3];
    uint32_t frame_size;
    uint32_t body_offset;
    uint32_t reserved36;
};
#pragma pack(pop)
static_assert(sizeof(hostRenderer_renderRequest_t) == 120, "render request");
static_assert(sizeof(hostRenderer_renderReply_t) == 40, "render reply");

extern "C" {
RECON_EXPORT bool hostRenderer_getHostPixels(const hostRenderer_renderRequest_t* request,
                                             hostRenderer_renderReply_t* reply);
RECON_EXPORT void hostRenderer_releaseHostPixels(uint64_t handle);
RECON_EXPORT void* egl_getNextImage(uint64_t handle, int32_t pid, uint32_t drm_format);
}

// The checkerboard of 8 x 8 cells a model can ask for instead of the frame: the request's width
// x height pixels of its depth (32, 24 or 16 bits; none of another) packed into `destination`.
void write_host_cross_hatch(uint8_t* destination, hostRenderer_renderRequest_t request, uint32_t pattern);

// A surface's (origin 1, context 0) or a target framebuffer's (origin 4) host pixels, by process,
// origin, handle and context. Get makes one only when asked to (and tells it); a swap sets its
// depth (0 taken as 32; the GL format and type follow it while it has none), its size and stride,
// then its read-back, which replaces the picture it held. Update brings its picture to another
// layout for a model; delete drops it.
struct reconciler_host_pixel_container;
reconciler_host_pixel_container* reconciler_object_manager_get_host_pixel_container(int pid, int origin,
                                                                                    uint64_t handle, uint64_t context,
                                                                                    bool create);
void reconciler_object_manager_set_host_pixel_container_desc(reconciler_host_pixel_container* container, uint32_t bpp);
void reconciler_object_manager_update_host_pixel_container_desc(reconciler_host_pixel_container* container,
                                                                winsys_buffer_object_descriptor desc);
void reconciler_object_manager_set_host_pixel_container_data(reconciler_host_pixel_container* container,
                                                             std::vector<uint8_t>&& pixels);
void reconciler_object_manager_set_host_pixel_container_width(reconciler_host_pixel_container* container,
                                                              uint32_t width);
void reconciler_object_manager_set_host_pixel_container_height(reconciler_host_pixel_container* container,
                                                               uint32_t height);
void reconciler_object_manager_set_host_pixel_container_stride(reconciler_host_pixel_container* container,
                                                               uint32_t stride);
void reconciler_object_manager_delete_host_pixel_container_data(int pid, int origin, uint64_t handle,
                                                                uint64_t context);

namespace recon {
// The GL format and type a container keeps for its bits per pixel (0 and 0 for a depth it has
// none for).
void hostPixelsLayout(uint32_t bits, uint32_t* format, uint32_t* type);
// A container's description (its depth, GL format and type, size and stride), read under its lock.
winsys_buffer_object_descriptor hostPixelsDescription(const reconciler_host_pixel_container* container);
// The pixels a surface's container holds (null before any).
const void* hostPixelsData(int pid, uint64_t surface);
// Every surface's pictures (a teardown); delivered buffers stay until their release.
void forgetAllHostPixels();
// Delivered buffers not yet released (tests).
size_t deliveredBuffers();

// The Olzc encoder for the host renderer and the combiner (kept apart from the settings types).
struct OlzcRequest {
    int format = 3; // 1: 5:6:5, 2: 8:8:8, 3: 8:8:8:8
    uint32_t width = 0, height = 0;
    uint32_t crop[4] = {};
    uint32_t yuv = 0, sparse = 0, version = 5, split = 0, tiled = 0, wide = 0;
    bool reverse = false; // the lowest bits of a pixel go to the last component
};
// Encodes top-down rows; false when the encoder refuses. `bodyStart` and the frame's maximum size
// come with it.
bool olzcEncode(const OlzcRequest& r, const uint8_t* pixels, std::vector<uint8_t>* out, uint64_t* bodyStart,
                uint64_t* encodedSize = nullptr);
// Decodes into width x height pixels; false when the decoder refuses.
bool olzcDecode(const OlzcRequest& r, const uint8_t* encoded, uint64_t size, uint8_t* pixels);
} // namespace recon
