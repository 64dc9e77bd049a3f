// The GLES 2.0 rows of the handler table: the thin handlers are rows over the shared routines;
// the others register from their own files.
#include "rows.h"

using namespace recon;
using namespace recon::gles2;

namespace recon::gles2 {
// These declarations stand in for a header, so each must match its definition in recon::gles2
// exactly; a renamed function or a changed parameter list shows up as an unresolved symbol at link
// time.
void registerObjectHandlers();
void registerDrawHandlers();
void registerProgramHandlers();
void registerStateQueryHandlers();
void registerDebugLines();
void registerTextureHandlers();
void registerFramebufferHandlers();
void registerImageTargetHandlers();
} // namespace recon::gles2

namespace {

// The template argument is the variant that the shared routine receives, and for scalars it also
// sets how many fields are read: glUniform3i uses 6, and 6 % 4 + 1 gives 3 values. The vector
// forms go to the same uniform routine, so their selectors start at 12 to stay apart from the
// scalars; matrices, getters and attributes go to other routines and count from 0 again.
const Row kRows[] = {
    {"gles20_glGenBuffers", genDelete<GEN_BUFFER, true>},
    {"gles20_glDeleteBuffers", genDelete<GEN_BUFFER, false>},
    {"gles20_glGenFramebuffers", genDelete<GEN_FRAMEBUFFER, true>},
    {"gles20_glGenRenderbuffers", genDelete<GEN_RENDERBUFFER, true>},
    {"gles20_glGenVertexArraysOES", genDelete<GEN_VERTEX_ARRAY_OES, true>},
    {"gles20_glDeleteVertexArraysOES", genDelete<GEN_VERTEX_ARRAY_OES, false>},
    {"gles20_glGenQueriesEXT", genDelete<GEN_QUERY_EXT, true>},
    {"gles20_glDeleteQueriesEXT", genDelete<GEN_QUERY_EXT, false>},
    {"gles20_glUniform1f", uniformScalar<0>},
    {"gles20_glUniform2f", uniformScalar<1>},
    {"gles20_glUniform3f", uniformScalar<2>},
    {"gles20_glUniform4f", uniformScalar<3>},
    {"gles20_glUniform1i", uniformScalar<4>},
    {"gles20_glUniform2i", uniformScalar<5>},
    {"gles20_glUniform3i", uniformScalar<6>},
    {"gles20_glUniform4i", uniformScalar<7>},
    {"gles20_glUniform1fv", uniformVector<12>},
    {"gles20_glUniform2fv", uniformVector<13>},
    {"gles20_glUniform3fv", uniformVector<14>},
    {"gles20_glUniform4fv", uniformVector<15>},
    {"gles20_glUniform1iv", uniformVector<16>},
    {"gles20_glUniform2iv", uniformVector<17>},
    {"gles20_glUniform3iv", uniformVector<18>},
    {"gles20_glUniform4iv", uniformVector<19>},
    {"gles20_glUniformMatrix2fv", uniformMatrix<0>},
    {"gles20_glUniformMatrix3fv", uniformMatrix<1>},
    {"gles20_glUniformMatrix4fv", uniformMatrix<2>},
    {"gles20_glGetUniformfv", getUniform<0>},
    {"gles20_glGetUniformiv", getUniform<1>},
    {"gles20_glVertexAttrib1f", vertexAttrib<0>},
    {"gles20_glVertexAttrib2f", vertexAttrib<1>},
    {"gles20_glVertexAttrib3f", vertexAttrib<2>},
    {"gles20_glVertexAttrib4f", vertexAttrib<3>},
    {"gles20_glVertexAttrib1fv", vertexAttribV<0>},
    {"gles20_glVertexAttrib2fv", vertexAttribV<1>},
    {"gles20_glVertexAttrib3fv", vertexAttribV<2>},
    {"gles20_glVertexAttrib4fv", vertexAttribV<3>},
};

// Handlers with their own typed arguments, as the rows' adaptors pass them.
void vertexAttribPointer(const GlCall& c, uint32_t index, uint32_t size, uint32_t type, uint8_t normalized,
                         uint32_t stride, uint64_t target_ptr) {
    log(kDebug, "gles20_glVertexAttribPointer(target_process_id=[%d] target_thread_id=[%ld] index=[%d] size=[%d] "
                "type=[%d] normalized=[%d] stride=[%d] target_ptr=[%16ld])\n",
        c.pid, long(c.tid), int(index), int(size), int(type), normalized, int(stride), long(target_ptr));
    // size and stride arrive as unsigned fields and are turned back into signed numbers here, so a
    // stride of -1, carried as 0xFFFFFFFF, reaches the shared routine as -1 and not as 4294967295.
    // target_ptr is an address or offset of the target process and is passed on as a plain number.
    gles20_shared_vertex_attrib_pointer(VERTEX_ATTRIB_POINTER, "gles20_glVertexAttribPointer", c.pid, c.tid, index,
                                        int32_t(size), type, normalized, int32_t(stride), target_ptr, c.error);
}

void getVertexAttribiv(const GlCall& c, uint32_t target_index, uint32_t pname, uint64_t target_params,
                       GlBytes params) {
    log(kDebug, "gles20_glGetVertexAttribiv(target_process_id=[%d] target_thread_id=[%ld] target_index=[%d] "
                "pname=[%d] target_params=[%16ld])\n",
        c.pid, long(c.tid), int(target_index), int(pname), long(target_params));
    // Sixteen bytes are four 32-bit integers, the longest answer this query has (the current
    // attribute value). A shorter trailer, say 12 bytes, is passed as null, so that the shared
    // routine is not given a pointer to fewer than four values.
    const int32_t* target = params.size >= 16 ? reinterpret_cast<const int32_t*>(params.data) : nullptr;
    // Both forms of the result go along: target_params is where the target wants it, in its own
    // address space, and target is the copy that came with the message.
    gles20_shared_get_vertex_attrib_handle(GET_VERTEX_ATTRIB_IV, "gles20_glGetVertexAttribiv", c.pid, c.tid,
                                           target_index, pname, target_params, target, c.error);
}

void bindVertexArrayOES(const GlCall& c, uint32_t target_array) {
    log(kDebug, "gles20_glBindVertexArrayOES(target_process_id=[%d] target_thread_id=[%ld] target_array=[%d])\n",
        c.pid, long(c.tid), int(target_array));
    // The array name is the target's own; no translation to a host name happens before this call.
    gles20_shared_bind_vertex_array(BIND_VERTEX_ARRAY_OES, "gles20_glBindVertexArrayOES", c.pid, c.tid, target_array,
                                    c.error);
}

void isVertexArrayOES(const GlCall& c, uint32_t array) {
    log(kDebug, "gles20_glIsVertexArrayOES(target_process_id=[%d] target_thread_id=[%ld] array=[%d])\n", c.pid,
        long(c.tid), int(array));
    // The target's answer is a GLboolean, so the low byte of the call's result is what counts; the
    // cast drops whatever the upper bytes hold.
    gles20_shared_is_vertex_array(IS_VERTEX_ARRAY_OES, "gles20_glIsVertexArrayOES", c.pid, c.tid, array,
                                  uint8_t(c.result), c.error);
}

} // namespace

// Fills the handler table in three steps: the rows, the typed handlers above, then the groups with
// their own registration functions. A new thin call needs just a row in kRows, while one with its
// own argument handling goes through one of the other two ways.
void reconciler_gles2_register_handlers() {
    for (const Row& r : kRows)
        setGlHandler(r.name, r.fn);
    // The typed form is keyed by a handler constant and not by a string, and its function takes
    // the decoded arguments after the GlCall, so the parameter list must agree with that handler's
    // fields.
    setTypedGlHandler<handlers::k_gles20_glVertexAttribPointer>(vertexAttribPointer);
    setTypedGlHandler<handlers::k_gles20_glGetVertexAttribiv>(getVertexAttribiv);
    setTypedGlHandler<handlers::k_gles20_glBindVertexArrayOES>(bindVertexArrayOES);
    setTypedGlHandler<handlers::k_gles20_glIsVertexArrayOES>(isVertexArrayOES);
    registerObjectHandlers();
    registerDrawHandlers();
    registerProgramHandlers();
    // Adds glGetBooleanv, glGetFloatv and glGetIntegerv, which also hand on the length of the
    // target's answer and so do not fit the row templates.
    registerStateQueryHandlers();
    registerDebugLines();
    registerTextureHandlers();
    registerFramebufferHandlers();
    registerImageTargetHandlers();
}
