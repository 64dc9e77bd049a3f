// Sizes of GLSL uniform types as GLES reports them, and the flags of a window-system buffer's
// 64-bit format word.
#pragma once

#include <cstdint>

// Bytes of one component; 0 (with an ERROR line) for a type GLES does not have.
int glsl_type_size(uint32_t type);
// Components of one value; 1 (with an ERROR line) for an unknown type.
int glsl_type_component_count(uint32_t type);
// The same two tables under the names the object manager's callers know them by.
int get_GLSL_type_size(uint32_t type);
int get_GLSL_type_component_count(uint32_t type);
// Whether the type is one of the OpenGL ES 3.2 shading language's (or GL_SAMPLER_EXTERNAL_OES).
bool glsl_type_known(uint32_t type);

namespace recon {
// The buffer holds compressed data: any of bits 32, 34 and 35.
bool bufferFormatCompressed(uint64_t format);
bool bufferFormatFlag34(uint64_t format);
bool bufferFormatFlag35(uint64_t format);
bool bufferFormatFlag36(uint64_t format);
bool bufferFormatFlag40(uint64_t format);
bool bufferFormatFlag41(uint64_t format);
} // namespace recon
