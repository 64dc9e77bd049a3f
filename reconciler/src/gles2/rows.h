// The thin handlers' templates: rows of the handler table over the shared routines, for the
// GLES 2.0 and the GLES 3.x calls alike.
#pragma once

#include "frame.h"

namespace recon::gles2 {

// Generation and deletion: the kind, then the handler's own name.
template <int Kind, bool Generate>
void genDelete(const GlCall& c) {
    const uint32_t* names = reinterpret_cast<const uint32_t*>(c.trailer[0]);
    // The message carries the names only when the array was given and n is positive.
    if (c.trailerBytes[0] < uint64_t(c.i32(0) > 0 ? c.i32(0) : 0) * 4)
        names = nullptr;
    if (Generate)
        gles20_shared_gen_handle(Kind, c.row->handler, c.pid, c.tid, c.i32(0), c.u64(1), names, c.error);
    else
        gles20_shared_delete_handle(Kind, c.row->handler, c.pid, c.tid, c.i32(0), c.u64(1), names, c.error);
}

// glUniform{1,2,3,4}{f,i}: the values are the call's own fields.
template <int Selector>
void uniformScalar(const GlCall& c) {
    uint32_t values[4] = {};
    for (int i = 0; i < Selector % 4 + 1; ++i)
        values[i] = c.u32(1 + i);
    gles20_shared_uniform_handle(Selector, c.row->handler, c.pid, c.tid, c.i32(0), 1, 0, values, c.error);
}

// glUniform{1,2,3,4}{f,i}v: count, then the values the message carries.
template <int Selector>
void uniformVector(const GlCall& c) {
    gles20_shared_uniform_handle(Selector, c.row->handler, c.pid, c.tid, c.i32(0), c.i32(1), c.u64(2), c.trailer[0],
                                 c.error);
}

template <int Selector>
void uniformMatrix(const GlCall& c) {
    gles20_shared_uniform_matrix_handle(Selector, c.row->handler, c.pid, c.tid, c.i32(0), c.i32(1), c.u8(2), c.u64(3),
                                        reinterpret_cast<const float*>(c.trailer[0]), c.error);
}

template <int Selector>
void getUniform(const GlCall& c) {
    gles20_shared_get_uniform_handle(Selector, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), 0, c.u64(2),
                                     c.error);
}

template <int Type>
void vertexAttrib(const GlCall& c) {
    float values[4] = {0, 0, 0, 1};
    for (int i = 0; i <= Type; ++i)
        values[i] = c.f32(1 + i);
    gles20_shared_vertex_attribfi_handle(Type, c.row->handler, c.pid, c.tid, c.u32(0), values, c.error);
}

template <int Type>
void vertexAttribV(const GlCall& c) {
    gles20_shared_vertex_attribfiv_handle(Type, c.row->handler, c.pid, c.tid, c.u32(0), c.u64(1), c.trailer[0],
                                          c.error);
}

struct Row {
    const char* name;
    GlHandler fn;
};

} // namespace recon::gles2
