// The interface the GPU model of the platform asks for the pixels rendered on the host: one
// cache of host pixels per target surface, filled at each swap, handed out as reference-counted
// snapshots in the layout the model asks for (or Olzc-compressed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reconciler/os.h"

#pragma pack(push, 1)
struct hostRenderer_renderRequest_t {
    uint32_t major, minor, reserved8;
    int32_t pid;
    uint64_t tid;
    uint64_t handle;
    uint32_t reserved32;
    uint32_t label_type;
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

namespace recon {
// A swap's read-back of a surface (rows bottom-up, in the GL format and type given); replaces what
// the surface held.
void setHostPixels(int pid, uint64_t surface, std::vector<uint8_t>&& pixels, uint32_t width, uint32_t height,
                   uint32_t bits, uint32_t format, uint32_t type);
// The GL format and type a surface's container keeps for its bits per pixel (0 and 0 for a depth
// it has none for).
void hostPixelsLayout(uint32_t bits, uint32_t* format, uint32_t* type);
void forgetHostPixels(int pid, uint64_t surface);
// Whether a framebuffer of a target context has pixels cached, and their removal.
bool framebufferPixelsCached(int pid, uint64_t framebuffer, uint64_t context);
void forgetFramebufferPixels(int pid, uint64_t framebuffer, uint64_t context);
// The bits per pixel of a surface's target configuration kept with its pixels (0 before its first
// swap), and the pixels the surface's container holds (null before any).
uint32_t hostPixelsBits(int pid, uint64_t surface);
void setHostPixelsBits(int pid, uint64_t surface, uint32_t bits);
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
