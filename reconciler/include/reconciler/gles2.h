// The GLES 2.0 handlers' shared routines, which the GLES 3.x handlers reuse with their own
// selectors, and the registration of the GLES 2.0 handlers in the handler table.
#pragma once

#include <cstdint>
#include <map>

#include "reconciler/context_data.h"
#include "reconciler/os.h"

// Object kinds of generation and deletion; the values are shared with the GLES 3.x handlers.
enum _shared_gen_handler_type : int {
    GEN_BUFFER = 0,
    GEN_FRAMEBUFFER = 1,
    GEN_QUERY = 2,
    GEN_QUERY_EXT = 3,
    GEN_RENDERBUFFER = 4,
    GEN_TEXTURE = 5,
    GEN_VERTEX_ARRAY_OES = 6,
    GEN_VERTEX_ARRAY = 7,
    GEN_TRANSFORM_FEEDBACK = 8,
    GEN_SAMPLER = 9,
    GEN_PROGRAM_PIPELINE = 10,
};
// Deletion takes the kinds of generation.
using _shared_delete_handler_type = _shared_gen_handler_type;
// Programs have no generation call; answers that name one go through the same reverse lookup.
enum : int { LOOKUP_PROGRAM = 11 };
enum _shared_get_handler_type : int {
    GET_BOOLEANV = 0,
    GET_BOOLEANI_V = 1,
    GET_FLOATV = 2,
    GET_INTEGERV = 3,
    GET_INTEGER64V = 4,
    GET_INTEGERI_V = 5,
    GET_INTEGER64I_V = 6,
};
enum _shared_bindbuffer_handler_type : int { BIND_BUFFER = 0, BIND_BUFFER_BASE = 1, BIND_BUFFER_RANGE = 2 };
enum _shared_bind_vertex_array_type : int { BIND_VERTEX_ARRAY = 0, BIND_VERTEX_ARRAY_OES = 1 };
enum _shared_is_vertex_array_type : int { IS_VERTEX_ARRAY_OES = 0, IS_VERTEX_ARRAY = 1 };
// 0 to 3: glVertexAttrib1f..4f (1fv..4fv); 4, 5: the I4i and I4ui forms.
enum _shared_vertex_attribf_handler_type : int { VERTEX_ATTRIB_I4I = 4, VERTEX_ATTRIB_I4UI = 5 };
// 0 to 3: glVertexAttrib1fv..4fv; 4, 5: the I4iv and I4uiv forms.
enum _shared_vertex_attribfv_handler_type : int { VERTEX_ATTRIB_I4IV = 4, VERTEX_ATTRIB_I4UIV = 5 };
// glColorMask (index ignored) and glColorMaski.
enum _shared_color_mask_handler_type : int { COLOR_MASK = 0, COLOR_MASKI = 1 };
enum _shared_vertex_attrib_pointer_type : int { VERTEX_ATTRIB_POINTER = 0, VERTEX_ATTRIB_IPOINTER = 1 };
enum _shared_get_vertex_attrib_type : int { GET_VERTEX_ATTRIB_IV = 0, GET_VERTEX_ATTRIB_IIV = 1, GET_VERTEX_ATTRIB_IUIV = 2 };
enum _shared_draw_array_type : int { DRAW_ARRAYS = 0, DRAW_ARRAYS_INSTANCED = 1, DRAW_ARRAYS_INDIRECT = 2 };
enum _shared_draw_element_type : int {
    DRAW_ELEMENTS = 0,
    DRAW_RANGE_ELEMENTS = 1,
    DRAW_ELEMENTS_INSTANCED = 2,
    DRAW_ELEMENTS_INDIRECT = 3,
    DRAW_ELEMENTS_BASE_VERTEX = 4,
    DRAW_RANGE_ELEMENTS_BASE_VERTEX = 5,
    DRAW_ELEMENTS_INSTANCED_BASE_VERTEX = 6,
};
enum _shared_read_pixel_handler_type : int { READ_PIXELS = 0, READ_N_PIXELS = 1 };
// 0 to 3 glUniform1f..4f, 4 to 7 1i..4i, 8 to 11 1ui..4ui, 12 to 15 1fv..4fv, 16 to 19 1iv..4iv,
// 20 to 23 1uiv..4uiv.
enum _uniform_handler : int { UNIFORM_HANDLERS = 24 };
// 0 to 2 glUniformMatrix2fv..4fv, then 2x3, 3x2, 2x4, 4x2, 3x4, 4x3.
enum _uniform_matrix_handler : int { UNIFORM_MATRIX_HANDLERS = 9 };
// 0 to 2 glGetUniformfv, iv, uiv; 3 to 5 the glGetnUniform forms.
enum _get_uniform_handler : int { GET_UNIFORM_HANDLERS = 6 };

// Image uploads, parameter setters and queries, immutable storage; the 3D and integer forms serve
// the GLES 3.x handlers.
enum _shared_tex_handler_type : int {
    TEX_IMAGE_2D = 0,
    TEX_IMAGE_3D = 1,
    TEX_IMAGE_3D_OES = 2,
    TEX_SUB_IMAGE_2D = 3,
    TEX_SUB_IMAGE_3D = 4,
    TEX_SUB_IMAGE_3D_OES = 5,
};
enum _shared_tex_parameter_handler_type : int {
    TEX_PARAMETER_F = 0,
    TEX_PARAMETER_FV = 1,
    TEX_PARAMETER_I = 2,
    TEX_PARAMETER_IV = 3,
    TEX_PARAMETER_IIV = 4,
    TEX_PARAMETER_IUIV = 5,
};
enum _shared_get_tex_parameter_handler_type : int {
    GET_TEX_PARAMETER_FV = 0,
    GET_TEX_LEVEL_PARAMETER_FV = 1,
    GET_TEX_PARAMETER_IV = 2,
    GET_TEX_PARAMETER_IIV = 3,
    GET_TEX_PARAMETER_IUIV = 4,
    GET_TEX_LEVEL_PARAMETER_IV = 5,
};
enum _tex_storage_ext_handler : int {
    TEX_STORAGE_1D_EXT = 0,
    TEX_STORAGE_2D = 1,
    TEX_STORAGE_2D_EXT = 2,
    TEX_STORAGE_3D = 3,
    TEX_STORAGE_3D_EXT = 4,
};
struct _shared_tex_handler_input {
    uint32_t border = 0, depth = 0, format = 0, height = 0, internalformat = 0, level = 0, target = 0;
    uint64_t pixels = 0; // a target address, or an offset into the bound unpack buffer
    uint32_t type = 0, width = 0, xoffset = 0, yoffset = 0, zoffset = 0;
};
struct _shared_tex_parameter_handler_input {
    uint32_t pname;
    uint32_t target;
    uint64_t value; // scalar setters: the value's address here; vector setters: the target address
};
struct _shared_get_tex_parameter_handler_input {
    uint32_t target;
    uint32_t pname;
    uint32_t level;
    uint64_t params;
};
// Attachments: renderbuffer, multisampled 2D, whole texture, 2D, 3D, layer.
enum _shared_framebuffer_handler_type : int {
    FRAMEBUFFER_RENDERBUFFER = 0,
    FRAMEBUFFER_TEXTURE_2D_MULTISAMPLE_EXT = 1,
    FRAMEBUFFER_TEXTURE = 2,
    FRAMEBUFFER_TEXTURE_2D = 3,
    FRAMEBUFFER_TEXTURE_3D_OES = 4,
    FRAMEBUFFER_TEXTURE_LAYER = 5,
};
struct _shared_framebuffer_handler_input {
    uint32_t attachment = 0, level = 0, renderbuffer = 0, renderbuffertarget = 0, target = 0, textarget = 0,
             texture = 0, samples = 0, layer = 0;
};

extern "C" RECON_EXPORT void gles20_glBindTexture(int pid, uint64_t tid, uint32_t target, uint32_t texture,
                                                  uint32_t target_error);
RECON_EXPORT void gles20_shared_tex_handle(int type, const char* name, int pid, uint64_t tid,
                                           const _shared_tex_handler_input& input, uint32_t target_error);
// The result of the error check (true when the host accepted the call).
RECON_EXPORT bool gles20_shared_tex_parameter_handle(int type, const char* name, int pid, uint64_t tid,
                                                     const _shared_tex_parameter_handler_input& input,
                                                     uint32_t target_error);
RECON_EXPORT void gles20_shared_get_tex_parameter_handle(int type, const char* name, int pid, uint64_t tid,
                                                         const _shared_get_tex_parameter_handler_input& input,
                                                         uint32_t target_error);
RECON_EXPORT void gles20_shared_tex_storage_ext_handle(int type, const char* name, int pid, uint64_t tid,
                                                       uint32_t target, int32_t levels, uint32_t internalformat,
                                                       const int32_t* sizes, uint32_t target_error);
RECON_EXPORT bool gles20_shared_framebuffer_handle(int type, const char* name, int pid, uint64_t tid,
                                                   _shared_framebuffer_handler_input input, uint32_t target_error);

RECON_EXPORT void gles20_shared_gen_handle(int type, const char* name, int pid, uint64_t tid, int32_t n,
                                           uint64_t target_array, const uint32_t* names, uint32_t target_error);
RECON_EXPORT void gles20_shared_delete_handle(int type, const char* name, int pid, uint64_t tid, int32_t n,
                                              uint64_t target_array, const uint32_t* names, uint32_t target_error);
RECON_EXPORT bool gles20_shared_lookup_target_name(_reconciler_context_data* data, int type, uint32_t host,
                                                   uint32_t* target);
RECON_EXPORT void gles20_shared_bindbuffer_handle(int type, const char* name, int pid, uint64_t tid, uint32_t target,
                                                  uint32_t index, uint32_t buffer, int64_t offset, int64_t size,
                                                  uint32_t target_error);
RECON_EXPORT void gles20_shared_bind_vertex_array(int type, const char* name, int pid, uint64_t tid, uint32_t array,
                                                  uint32_t target_error);
RECON_EXPORT void gles20_shared_is_vertex_array(int type, const char* name, int pid, uint64_t tid, uint32_t array,
                                                uint8_t target_result, uint32_t target_error);
RECON_EXPORT void gles20_shared_vertex_attribfi_handle(int type, const char* name, int pid, uint64_t tid,
                                                       uint32_t index, const void* values, uint32_t target_error);
RECON_EXPORT void gles20_shared_vertex_attribfiv_handle(int type, const char* name, int pid, uint64_t tid,
                                                        uint32_t index, uint64_t target_values, const void* values,
                                                        uint32_t target_error);
RECON_EXPORT void gles20_shared_vertex_attrib_pointer(int type, const char* name, int pid, uint64_t tid,
                                                      uint32_t index, int32_t size, uint32_t gl_type,
                                                      uint8_t normalized, int32_t stride, uint64_t pointer,
                                                      uint32_t target_error);
RECON_EXPORT void gles20_shared_get_vertex_attrib_handle(int type, const char* name, int pid, uint64_t tid,
                                                         uint32_t index, uint32_t pname, uint64_t params,
                                                         const int32_t* target_values, uint32_t target_error);
RECON_EXPORT void gles20_shared_draw_array(int type, const char* name, int pid, uint64_t tid, uint32_t mode,
                                           int32_t first, int32_t count, int32_t instances, uint64_t indirect,
                                           uint32_t target_error);
RECON_EXPORT void gles20_shared_draw_element(int type, const char* name, int pid, uint64_t tid, uint32_t mode,
                                             uint32_t start, uint32_t end, int32_t count, uint32_t index_type,
                                             uint64_t indices, int32_t instances, int32_t base_vertex,
                                             uint64_t indirect, uint32_t target_error);
RECON_EXPORT void gles20_shared_read_pixels(int type, int pid, uint64_t tid, int32_t x, int32_t y, int32_t width,
                                            int32_t height, uint32_t format, uint32_t gl_type, int32_t buf_size,
                                            uint64_t pixels, uint32_t target_error);
// target_data holds target_bytes of the target's own answer (in the kind's element type) while the
// target's library runs the calls too.
RECON_EXPORT void gles20_shared_get_handle(int type, const char* name, int pid, uint64_t tid, uint32_t pname,
                                           uint32_t index, uint64_t target_array, const uint8_t* target_data,
                                           uint64_t target_bytes, uint32_t target_error);
// glColorMask (kind 0, index ignored) or glColorMaski (kind 1) on the host, reported under
// "gles20_shared_color_mask".
extern "C" RECON_EXPORT void gles20_shared_color_mask(int kind, int pid, uint64_t tid, uint32_t index, uint8_t red,
                                                      uint8_t green, uint8_t blue, uint8_t alpha,
                                                      uint32_t target_error);
// One model value written as the kind's element (1, 4 or 8 bytes at `out`); false for a kind
// outside 0 to 6, which writes nothing.
RECON_EXPORT bool gles20_shared_get_convert_from_uint(int kind, uint32_t value, uint8_t* out);
RECON_EXPORT bool gles20_shared_get_convert_from_int(int kind, int32_t value, uint8_t* out);
RECON_EXPORT bool gles20_shared_get_convert_from_float(int kind, float value, uint8_t* out);
RECON_EXPORT bool gles20_shared_get_convert_from_int64(int kind, int64_t value, uint8_t* out);
// Euclid's greatest common divisor; -1 when either value is negative.
RECON_EXPORT int64_t gles20_shared_get_gcd(int64_t a, int64_t b);
RECON_EXPORT void gles20_shared_uniform_handle(int selector, const char* name, int pid, uint64_t tid,
                                               int32_t location, int32_t count, uint64_t target_values,
                                               const void* values, uint32_t target_error);
RECON_EXPORT void gles20_shared_uniform_matrix_handle(int selector, const char* name, int pid, uint64_t tid,
                                                      int32_t location, int32_t count, uint8_t transpose,
                                                      uint64_t target_values, const float* values,
                                                      uint32_t target_error);
RECON_EXPORT void gles20_shared_get_uniform_handle(int selector, const char* name, int pid, uint64_t tid,
                                                   uint32_t program, int32_t location, int32_t buf_size,
                                                   uint64_t params, uint32_t target_error);

// Forgets the buffer's mapped area, giving back the target block the reconciler allocated for it
// (the target's own mapping's block stays the target's); false when there was none.
RECON_EXPORT bool gles20_shared_remove_mapped_area_mapping(
    int pid, uint64_t tid, uint32_t buffer, std::map<uint32_t, _reconciler_mapped_area_object_descriptor>& areas);

// Program records (the attribute locations and uniform tables after a link).
RECON_EXPORT void reconciler_data_model_init_program_descriptor_prelink(_reconciler_context_data* data,
                                                                        uint32_t program, uint32_t host);
RECON_EXPORT void reconciler_data_model_init_program_descriptor_postlink(int pid, uint64_t tid,
                                                                         _reconciler_context_data* data,
                                                                         uint32_t program);
RECON_EXPORT bool reconciler_data_model_init_attributes_location(int pid, uint64_t tid, _reconciler_context_data* data,
                                                                 uint32_t program);
// The entry of the target uniform-location map whose uniform's elements cover a target
// location (its end when none).
std::map<int32_t, uint32_t>::const_iterator find_target_location(_reconciler_program_map_iterator program,
                                                                  int32_t location);
// The same for a program of the context by name: the uniform, or null; *element gets the element.
const _reconciler_program_uniform_descriptor* reconciler_find_target_location(_reconciler_context_data* data,
                                                                              uint32_t program, int32_t location,
                                                                              int32_t* element);
// Hands out the next program whose attribute locations apply to a draw: the current program,
// else each distinct program of the bound pipeline's stages. Every draw starts with cursor 0 and
// an empty visited set; false when none is left.
// Where the walk is: 0 before the first program, 1 after the current one, 2 to 7 after the
// pipeline's vertex, fragment, tessellation control, tessellation evaluation, geometry and
// compute stages.
typedef int32_t _program_object_type;
bool get_target_program_object(_reconciler_context_data* data, _program_object_type& cursor,
                               std::map<uint32_t, bool>& visited, _reconciler_program_map_iterator* program);
// The program's uniform-block records, matched by name (the host's own numbering on both sides
// when the target runs no library); part of the post-link road.
RECON_EXPORT void reconciler_data_model_init_uniform_blocks(int pid, uint64_t tid, _reconciler_context_data* data,
                                                            uint32_t program);
// The translations between the target's and the host's numbering of a program's blocks, uniforms
// and uniform locations: true with the other side's number, or false (output untouched) with a
// WARN line.
RECON_EXPORT bool reconciler_data_model_get_host_uniform_block_index_by_target_uniform_block_index(
    const _reconciler_program_descriptor* p, uint32_t target, uint32_t* host);
RECON_EXPORT bool reconciler_data_model_get_target_uniform_block_index_by_host_uniform_block_index(
    const _reconciler_program_descriptor* p, uint32_t host, uint32_t* target);
RECON_EXPORT bool reconciler_data_model_get_host_uniform_index_by_target_uniform_index(
    const _reconciler_program_descriptor* p, uint32_t target, uint32_t* host);
RECON_EXPORT bool reconciler_data_model_get_target_uniform_index_by_host_uniform_index(
    const _reconciler_program_descriptor* p, uint32_t host, uint32_t* target);
RECON_EXPORT bool reconciler_data_model_get_target_uniform_location_by_host_uniform_location(
    const _reconciler_program_descriptor* p, int32_t host, int32_t* target);
// The uniform setters of a named program (glProgramUniform*): the GLES 2.0 uniform routine, given
// the program.
RECON_EXPORT void gles31_shared_program_uniform_handle(int selector, const char* name, int pid, uint64_t tid,
                                                       uint32_t program, int32_t location, int32_t count,
                                                       uint64_t target_values, const void* values,
                                                       uint32_t target_error);
RECON_EXPORT void gles31_shared_program_uniform_matrix_handle(int selector, const char* name, int pid, uint64_t tid,
                                                              uint32_t program, int32_t location, int32_t count,
                                                              uint8_t transpose, uint64_t target_values,
                                                              const float* values, uint32_t target_error);
// The locations one attribute of a GLSL type takes.
RECON_EXPORT uint32_t reconciler_get_n_indice_from_GLSL_type(uint32_t type);

// Puts every GLES 2.0 handler into the handler table.
void reconciler_gles2_register_handlers();
// Puts the GLES 3.x handlers into the handler table (after the GLES 2.0 ones).
void reconciler_gles3_register_handlers();
