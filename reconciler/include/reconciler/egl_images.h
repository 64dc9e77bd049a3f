// The EGL images of each target process and what backs them on the host: the host image, the
// kind of source, the display, the client buffer with its service texture and description, and
// the textures and renderbuffers made from each image (its siblings). An image the target
// destroyed waits, under a serial of its own, until no sibling uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "reconciler/os.h"
#include "reconciler/shim_dispatch.h"

struct _reconciler_context_data;

struct _reconciler_object_manager_egl_image_data {
    void* host_egl_image = nullptr;
    uint32_t target = 0;
    uint64_t target_display = 0;
    uint64_t client_buffer = 0;
    // (GL name, GL_TEXTURE or GL_RENDERBUFFER) to orphaned.
    std::map<std::pair<uint32_t, uint32_t>, bool> target_siblings;
    uint32_t service_texture = 0;
    winsys_buffer_object_descriptor winsys_buffer{};
    bool delete_postponed = false;
};

// Kinds whose pixels live in target memory and reach the host through a service texture.
bool reconciler_is_buffer_backed_image_kind(uint32_t kind);

RECON_EXPORT bool reconciler_object_manager_add_egl_image(int pid, void* host_image, uint64_t handle);
RECON_EXPORT uint64_t reconciler_object_manager_generate_target_egl_image();
RECON_EXPORT bool reconciler_object_manager_set_egl_image_target(int pid, uint64_t handle, uint32_t kind);
RECON_EXPORT bool reconciler_object_manager_set_egl_image_target_display(int pid, uint64_t handle, uint64_t display);
RECON_EXPORT bool reconciler_object_manager_set_egl_image_service_texture(int pid, uint64_t handle, uint32_t texture);
RECON_EXPORT bool reconciler_object_manager_set_egl_image_native_window_buffer_parameters(
    int pid, uint64_t handle, uint64_t client_buffer, const winsys_buffer_object_descriptor& buffer);
RECON_EXPORT bool reconciler_object_manager_get_egl_image_target(int pid, uint64_t handle, uint32_t* kind);
RECON_EXPORT bool reconciler_object_manager_get_egl_image_target_display(int pid, uint64_t handle, uint64_t* display);
RECON_EXPORT bool reconciler_object_manager_get_egl_image_service_texture(int pid, uint64_t handle,
                                                                          uint32_t* texture);
RECON_EXPORT bool reconciler_object_manager_get_winsys_buffer_parameters(int pid, uint64_t handle,
                                                                         uint64_t* client_buffer,
                                                                         winsys_buffer_object_descriptor* buffer);
RECON_EXPORT bool reconciler_object_manager_get_host_egl_image(int pid, uint64_t handle, void** host_image);
RECON_EXPORT bool reconciler_object_manager_get_egl_image_data(const int* pid, const uint64_t* handle,
                                                               _reconciler_object_manager_egl_image_data* out);
// The live image of which (name, type) is a sibling, orphaned or not.
RECON_EXPORT bool reconciler_object_manager_get_egl_image(int pid, uint32_t name, uint32_t type, uint64_t* handle);
RECON_EXPORT bool reconciler_object_manager_set_egl_image_target_sibling(int pid, uint64_t handle, uint32_t name,
                                                                         uint32_t type);
// Marks the names orphaned wherever they are siblings (live or postponed images), then destroys
// the postponed images no sibling uses any more. False when no name was a sibling.
RECON_EXPORT bool reconciler_object_manager_set_egl_image_sibling_orphaned(int pid, uint64_t tid,
                                                                           const uint32_t* names, uint32_t type,
                                                                           int32_t count);
// The target destroyed the image: it leaves the target's handles and waits for its siblings.
RECON_EXPORT bool reconciler_object_manager_set_egl_image_delete_postponed(int pid, uint64_t tid, uint64_t display,
                                                                           uint64_t handle);
RECON_EXPORT bool reconciler_object_manager_clean_eglimage_structures(int pid, uint64_t tid);
// Destroys one image (live or postponed) on the host and removes its record; the host's
// eglDestroyImageKHR answer goes to `host_result` once it is asked. The last argument is unused.
RECON_EXPORT bool reconciler_object_manager_destroy_eglimage_common(int pid, uint64_t tid, uint64_t target_display,
                                                                    uint64_t handle, uint32_t* host_result,
                                                                    void* unused);
// Removes the record of the handle (live or postponed); false without a word for an unknown
// process.
RECON_EXPORT bool reconciler_object_manager_delete_target_egl_image(int pid, uint64_t handle);
// Images waiting for their siblings, for tests and listings.
RECON_EXPORT uint32_t reconciler_object_manager_postponed_egl_image_count(int pid);
// Every record of the process goes, without host calls (the process ended).
RECON_EXPORT void reconciler_object_manager_forget_egl_images(int pid);
// The library ends: the service-texture list and the buffer pixel cache, which outlive processes,
// are emptied.
void reconciler_object_manager_forget_egl_image_tables();

// The host texture names serving as service textures, by image kind.
RECON_EXPORT bool reconciler_object_manager_is_image_sibling(uint32_t kind, uint32_t texture);
RECON_EXPORT void reconciler_object_manager_set_image_sibling(uint32_t kind, uint32_t texture);
RECON_EXPORT void reconciler_object_manager_delete_image_sibling(uint32_t kind, uint32_t texture);

namespace recon {
// Copies the client buffer of a buffer-backed image into its service texture, in the host
// context current on this thread. `swizzle`, when given, receives whether (and which) channel
// swizzle the texture's users must set. False after the line of the failing step; a texture
// given the image (`imageTarget`) words its misses, reports what it uploads and fails when the
// upload does, a binding does not. `uploaded` runs once the pixels are in the texture.
// `context`, the binding context's data, tells the upload that context's version; without it
// (the service context is current) the host is asked.
bool refreshServiceTexture(int pid, uint64_t tid, _reconciler_context_data* context, uint64_t image,
                           int32_t* swizzle, bool imageTarget = false, const std::function<void()>& uploaded = {});
// Keeps a frame rendered for a window-system buffer (tightly packed rows) as the cached copy of
// every buffer of its width, height and bits per pixel, with a use count of 0.
void cacheBufferPixels(uint32_t width, uint32_t height, uint32_t bitsPerPixel, std::vector<uint8_t>&& pixels);
} // namespace recon
