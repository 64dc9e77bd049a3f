// Robustness, sample shading, vertex buffer bindings and multisample state.
#include <cmath>

#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// Runs a handful of GLES 3.1 and 3.2 calls made by the target on the host, and settles whose
// answer counts. A handler opens a Frame, stops if the host table or the context data it needs is
// missing, turns a target object name into the host's, and makes the call through RECON_HOST.
// Queries send their result back to the target; for the reset status and the sample positions, a
// target that ran the call keeps its own result and a difference is only logged. Other queries
// just reorder arguments for routines shared with GLES 2.0. registerStateHandlers ties the
// functions to their handler names.
constexpr uint32_t GL_SAMPLE_SHADING_ = 0x8C36, GL_SAMPLE_BUFFERS_ = 0x80A8;

// The host's status goes to the target unless the target's own library answered.
void getGraphicsResetStatus(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles32_glGetGraphicsResetStatus", c.error);
    if (!gl())
        return;
    // The status is read before deciding who answers, because the comparison with the target's own
    // result needs it too. Zero means no reset and logs nothing.
    uint32_t status = RECON_HOST(glGetGraphicsResetStatus);
    if (status != 0)
        log(kInfo, "glGetGraphicsResetStatus() reports 0x%x reset status from the host driver", status);
    if (targetExecution()) {
        if (status != uint32_t(c.result))
            log(kWarn, "glGetGraphicsResetStatus(): host result (0x%x) has diverged from vesk result (0x%x). Using "
                       "vesk result",
                status, uint32_t(c.result));
        return;
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &status);
}

void minSampleShading(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles32_glMinSampleShading", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glMinSampleShading() will not "
                "execute.\n"))
        return;
    // The bit is the one enableOrDisable records for index 0, so the host need not be asked.
    // capBit must know the token: it answers -1 for an untracked one, and a shift by that is
    // undefined. Both checks here only log. The host call is made either way, because GL keeps the
    // value and uses it once sample shading is enabled.
    if (!((f.data->fixed.caps >> capBit(GL_SAMPLE_SHADING_)) & 1))
        log(kDebug, "GL_SAMPLE_SHADING is not enabled. glMinSampleShading will do nothing.");
    GLint buffers = 0;
    RECON_HOST(glGetIntegerv, GL_SAMPLE_BUFFERS_, &buffers);
    if (buffers == 0)
        log(kDebug, "GL_SAMPLE_BUFFERS == 0. glMinSampleShading will do nothing.");
    RECON_HOST(glMinSampleShading, c.f32(0));
    f.fail(hostError());
}

void bindVertexBuffer(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles31_glBindVertexBuffer", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    uint32_t host = 0;
    // Name 0 is no error: it skips the lookup and reaches the host as 0, which detaches the buffer
    // from the binding point. An unknown name ends the call with the host's binding untouched.
    if (c.u32(1)) {
        const _reconciler_buffer_object_descriptor* b = findBuffer(f.data, c.u32(1));
        if (!b) {
            log(kError, "Target buffer object[%d] not found. Reporting error code [%#x].\n", c.u32(1),
                kInvalidOperation);
            f.fail(kInvalidOperation);
            return;
        }
        host = b->host;
    }
    RECON_HOST(glBindVertexBuffer, c.u32(0), host, GLintptr(c.u64(2)), c.i32(3));
    f.fail(hostError());
}

// An attribute attached to a vertex buffer binding is no client-side array for the draws.
void vertexAttribBinding(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles31_glVertexAttribBinding", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. Host-side will NOT be "
                    "aware of the call\n",
            f.data->bound_vertex_array);
        return;
    }
    auto a = va->attributes.find(c.u32(0));
    if (a == va->attributes.end()) {
        log(kError, "Vertex attribute array index [%d] not found. Reporting error code [%#x].\n", c.u32(0),
            kInvalidValue);
        f.fail(kInvalidValue);
        return;
    }
    // The host goes first and the flag follows only on success. Set after a refused call, it would
    // make the draws stop treating the attribute as a client-side array although the host attached
    // nothing.
    RECON_HOST(glVertexAttribBinding, c.u32(0), c.u32(1));
    if (f.fail(hostError()) == 0)
        a->second.separateBinding = true;
    else
        log(kError, "Host-side glVertexAttribBinding() call failed with error [%d]. \n", f.error);
}

void getFramebufferParameteriv(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles31_glGetFramebufferParameteriv", c.error);
    if (!gl())
        return;
    GLint value = 0;
    RECON_HOST(glGetFramebufferParameteriv, c.u32(0), c.u32(1), &value);
    // After a host error or for a null target address nothing is written, so the target's variable
    // keeps its old value.
    if (f.fail(hostError()) == 0 && c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &value, c.u64(2));
}

// The target keeps its own sample positions; a difference is reported only.
void getMultisamplefv(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles31_glGetMultisamplefv", c.error);
    if (!gl())
        return;
    GLfloat host[2] = {};
    RECON_HOST(glGetMultisamplefv, c.u32(0), c.u32(1), host);
    if (f.fail(hostError()) != 0)
        return;
    if (!targetExecution()) {
        if (c.u64(2))
            reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 8, host, c.u64(2));
        return;
    }
    // The trailer carries the target's own two floats, 8 bytes in all. With fewer there is no full
    // pair to compare, and the copy would read past the end.
    if (c.trailerBytes[0] < 8)
        return;
    float mine[2];
    memcpy(mine, c.trailer[0], 8);
    // The comparison is exact, without a tolerance: 0.5 against 0.4999 is reported, and so is a
    // NaN on either side.
    if (!(host[0] == mine[0]) || !(host[1] == mine[1]))
        log(kError, "Host-side result (%f, %f) is not equal to the Target-side result (%f, %f).\n", double(host[0]),
            double(host[1]), double(mine[0]), double(mine[1]));
}

template <int Kind>
void getTexLevelParameter(const GlCall& c) {
    // The GL call passes target, level, pname and pointer, but the shared input wants the pname
    // ahead of the level, hence the order 0, 2, 1, 3.
    _shared_get_tex_parameter_handler_input in{c.u32(0), c.u32(2), c.u32(1), c.u64(3)};
    gles20_shared_get_tex_parameter_handle(Kind, c.row->handler, c.pid, c.tid, in, c.error);
}

template <int Selector>
void getnUniform(const GlCall& c) {
    gles20_shared_get_uniform_handle(Selector, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), c.i32(2), c.u64(3),
                                     c.error);
}

} // namespace

namespace recon::gles3 {
void registerStateHandlers() {
    setGlHandler("gles32_glGetGraphicsResetStatus", getGraphicsResetStatus);
    setGlHandler("gles32_glMinSampleShading", minSampleShading);
    setGlHandler("gles32_glReadnPixels", [](const GlCall& c) {
        gles20_shared_read_pixels(READ_N_PIXELS, c.pid, c.tid, c.i32(0), c.i32(1), c.i32(2), c.i32(3), c.u32(4),
                                  c.u32(5), c.i32(6), c.u64(7), c.error);
    });
    // The selector must fit the type in the handler name: 3 for floats, 4 for signed and 5 for
    // unsigned integers. A swapped pair would still compile.
    setGlHandler("gles32_glGetnUniformfv", getnUniform<3>);
    setGlHandler("gles32_glGetnUniformiv", getnUniform<4>);
    setGlHandler("gles32_glGetnUniformuiv", getnUniform<5>);
    setGlHandler("gles31_glBindVertexBuffer", bindVertexBuffer);
    setGlHandler("gles31_glVertexAttribBinding", vertexAttribBinding);
    setGlHandler("gles31_glGetFramebufferParameteriv", getFramebufferParameteriv);
    setGlHandler("gles31_glGetMultisamplefv", getMultisamplefv);
    setGlHandler("gles31_glGetTexLevelParameterfv", getTexLevelParameter<GET_TEX_LEVEL_PARAMETER_FV>);
    setGlHandler("gles31_glGetTexLevelParameteriv", getTexLevelParameter<GET_TEX_LEVEL_PARAMETER_IV>);
    setGlHandler("gles31_glGetBooleani_v", [](const GlCall& c) {
        gles20_shared_get_handle(GET_BOOLEANI_V, c.row->handler, c.pid, c.tid, c.u32(0), c.u32(1), c.u64(2),
                                 c.trailer[0], c.trailerBytes[0], c.error);
    });
}
} // namespace recon::gles3
