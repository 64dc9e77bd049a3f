// Target names the reconciler hands out while no graphics library runs on the target, and
// sizes of GL data types and pixels.
#pragma once

#include <cstdint>

#include "reconciler/context_data.h"
#include "reconciler/os.h"

namespace recon {

// The one search every generator uses: resumes after `last`, skips 0, wraps, and gives up when
// it comes back to `last`. `taken(name)` tells whether a name has a descriptor.
template <typename Name, typename Taken>
bool findFreeName(Name& last, Taken taken, Name* out) {
    const Name stop = last;
    Name candidate = last;
    for (;;) {
        ++candidate;
        // Back at the start, 0 included: a search from 0 ends after the largest name.
        if (candidate == stop)
            return false;
        if (candidate == 0)
            continue;
        if (!taken(candidate)) {
            last = candidate;
            *out = candidate;
            return true;
        }
    }
}

} // namespace recon

// Each writes up to n new names into `names`; elements it could not fill keep their value.
RECON_EXPORT void reconciler_object_manager_generate_target_buffer(_reconciler_context_data* data, int n,
                                                                   uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_target_framebuffer(_reconciler_context_data* data, int n,
                                                                        uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_target_query(_reconciler_context_data* data, int n,
                                                                  uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_target_renderbuffer(_reconciler_context_data* data, int n,
                                                                         uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_target_texture(_reconciler_context_data* data, int n,
                                                                    uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_target_vertex_array(_reconciler_context_data* data, int n,
                                                                         uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_target_sampler(_reconciler_context_data* data, int n,
                                                                    uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_target_program_pipeline(_reconciler_context_data* data, int n,
                                                                             uint32_t* names);
RECON_EXPORT void reconciler_object_manager_generate_transform_feedback(_reconciler_context_data* data, int n,
                                                                        uint32_t* names);
// One new GLES sync handle; 0 when none is left or the target names them.
RECON_EXPORT uint64_t reconciler_object_manager_generate_fence_sync(_reconciler_context_data* data);
// The id of an identical binary already known, else a new one; false when none is left.
RECON_EXPORT bool reconciler_object_manager_generate_target_program_binary_id(_reconciler_context_data* data,
                                                                              uint32_t length, uint32_t format,
                                                                              const uint8_t* bytes, uint32_t* id);
// Programs and shaders share one name space; 0 on failure.
RECON_EXPORT uint32_t reconciler_object_manager_create_target_program(_reconciler_context_data* data);
RECON_EXPORT uint32_t reconciler_object_manager_create_target_shader(_reconciler_context_data* data);

// The target name of the first texture (renderbuffer), in name order, with that host name.
RECON_EXPORT bool reconciler_data_model_get_target_texture_from_host_texture(uint32_t host,
                                                                             _reconciler_context_data* data,
                                                                             uint32_t* target);
RECON_EXPORT bool reconciler_data_model_get_target_renderbuffer_from_host_renderbuffer(uint32_t host,
                                                                                       _reconciler_context_data* data,
                                                                                       uint32_t* target);

// Bytes of `count` elements of a GL type (one packed pixel for the packed types), and of one pixel
// of a format and type. An unknown type counts one byte an element and an unknown format one
// component, after a FATAL line; 0 only when the size passes 4 GiB.
RECON_EXPORT uint32_t reconciler_data_get_type_size(uint32_t type, uint32_t count);
RECON_EXPORT uint32_t reconciler_data_get_pixel_size(uint32_t format, uint32_t type);

namespace recon {
// Whether both are in the tables: a host buffer sized from a fallback size may be smaller than
// what the host reads from it or writes into it.
bool typeSizeKnown(uint32_t type);
bool pixelSizeKnown(uint32_t format, uint32_t type);
} // namespace recon
