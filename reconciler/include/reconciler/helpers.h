// What the EGL and GLES handlers ask while they replay a call: glGet sizes and sources, the
// size of a target texture image, attribute lists and strings from target memory, item copies.
#pragma once

#include <cstdint>

#include "reconciler/os.h"
#include "reconciler/shim_dispatch.h"

enum _reconciler_helpers_pname_data_source : uint32_t {
    PNAME_DATA_SOURCE_HOST = 1,
    PNAME_DATA_SOURCE_DATA_MODEL = 3,
};

struct _reconciler_context_data;

// Of the context (held locked by the caller) only its compressed-format list is read; a null
// context lists none.
RECON_EXPORT bool reconciler_helpers_get_number_of_pname_components(uint32_t pname,
                                                                    const _reconciler_context_data* context,
                                                                    uint32_t* out_count);
// The GL error of a call naming a program (or a shader): none when the name is one, a wrong kind
// of object when it names the other kind, else an unknown name. Null context: 0, with a FATAL line.
RECON_EXPORT uint32_t reconciler_helpers_get_gl_error_code_checking_as_program(const _reconciler_context_data* context,
                                                                               uint32_t name);
RECON_EXPORT uint32_t reconciler_helpers_get_gl_error_code_checking_as_shader(const _reconciler_context_data* context,
                                                                              uint32_t name);
RECON_EXPORT bool reconciler_helpers_get_pname_data_source(uint32_t pname, _reconciler_helpers_pname_data_source* out);
RECON_EXPORT uint32_t reconciler_helpers_get_vertex_attrib_components_returned(uint32_t pname);
RECON_EXPORT void reconciler_helpers_get_targetside_gl_tex_image_pixels_array_size(int32_t format, int32_t width,
                                                                                  int32_t height, int32_t depth,
                                                                                  uint32_t type, int32_t* out_size);
// Words up to and including EGL_NONE; null for a null address or a list longer than
// kMaxAttributeWords. The caller frees the array with free().
constexpr uint32_t kMaxAttributeWords = 4096;
RECON_EXPORT int32_t* reconciler_helpers_get_targetside_egl_attribute_list(int pid, uint64_t tid, uint64_t address);
RECON_EXPORT int32_t reconciler_helpers_get_targetside_egl_attribute_list_length(const int32_t* list,
                                                                                int32_t* out_length);
// A copy of the target's string (the caller frees it), or null; strings of
// more than recon::kMaxTargetString bytes are refused.
RECON_EXPORT char* reconciler_helpers_get_targetside_string(int pid, uint64_t tid, uint64_t address);
// True when the target runs the native-buffer window system (operating-system version 2).
RECON_EXPORT bool reconciler_helpers_is_native_buffer_target(int pid, uint64_t tid);
RECON_EXPORT bool reconciler_helpers_copy_aligned(void* destination, uint64_t destination_item_size, const void* source,
                                                  uint64_t source_item_size, uint64_t count);
RECON_EXPORT void reconciler_helpers_register_shader_source_strings(int32_t count, const char* const* strings,
                                                                    const int32_t* lengths);
