// Sampler objects: target names paired with host samplers; no parameter is recorded.
#include "gles2/frame.h"
#include "reconciler/deferral.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// SAMPLER_F and SAMPLER_I are the scalar forms, whose call argument 2 is the value itself. In the
// other four, argument 2 is a target address the values are read from. The trace and error logs
// print the kind as its number, so SAMPLER_IIV shows up as 4.
enum _shared_sampler_parameter_handler_type : int {
    SAMPLER_F = 0, SAMPLER_FV = 1, SAMPLER_I = 2, SAMPLER_IV = 3, SAMPLER_IIV = 4, SAMPLER_IUIV = 5
};
// Getters have no scalar form: argument 2 is the target address the result is written to, whatever
// the kind.
enum _shared_get_sampler_parameter_handler_type : int {
    GET_SAMPLER_FV = 0, GET_SAMPLER_IV = 1, GET_SAMPLER_IIV = 2, GET_SAMPLER_IUIV = 3
};

// The host sampler of a target name; GL_INVALID_OPERATION in the frame when the table lacks it.
bool hostSampler(Frame& f, uint32_t sampler, uint32_t* host, const char* text) {
    // The table is reached through f.data, so callers lock the frame first and come here only if
    // that succeeded. On a miss *host keeps the caller's value, and the caller must return without
    // making the host call. The text needs one %d, which is filled with the target name.
    auto it = f.data->data_shared->samplers.find(sampler);
    if (it == f.data->data_shared->samplers.end()) {
        log(kError, text, sampler);
        f.fail(kInvalidOperation);
        return false;
    }
    *host = it->second.host;
    return true;
}

void gles30_shared_sampler_parameter(_shared_sampler_parameter_handler_type kind, const GlCall& c) {
    const uint32_t sampler = c.u32(0), pname = c.u32(1);
    log(kTrace, "gles30_shared_sampler_parameter(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
                "sampler=[%d] pname=[%d])\n",
        kind, c.pid, long(c.tid), sampler, pname);
    // Texture state the sampler meets is the host's before the call.
    gles20_deferral_sync_texture_state(c.pid, c.tid);
    // One body serves six registered entry points, so the handler name comes from the call's row
    // and not from a literal as in gles30_glBindSampler.
    Frame f(c.pid, c.tid, c.row->handler, c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glSamplerParameter*() will not "
                "execute.\n"))
        return;
    uint32_t host = 0;
    if (!hostSampler(f, sampler, &host, "Could not find target sampler id [%d], GL_INVALID_OPERATION is generated\n"))
        return;
    // Four 32-bit slots, zeroed, hold the vector forms' values. The scalar forms skip the read
    // because their argument 2 is no address: a GL_LINEAR passed to glSamplerParameteri would
    // otherwise be taken for a pointer.
    uint32_t values[4] = {};
    if (kind != SAMPLER_F && kind != SAMPLER_I)
        readParameterValues(c.pid, c.tid, pname, c.u64(2), values);
    // The values are raw 32-bit words, and the casts reinterpret them without converting. A target
    // float of 1.0 arrives as 0x3F800000 and the fv call sees 1.0 again, whereas a numeric
    // conversion would give 1065353216.0. The kind alone decides how the words are understood.
    switch (kind) {
    case SAMPLER_F: RECON_HOST(glSamplerParameterf, host, pname, c.f32(2)); break;
    case SAMPLER_FV: RECON_HOST(glSamplerParameterfv, host, pname, reinterpret_cast<const GLfloat*>(values)); break;
    case SAMPLER_I: RECON_HOST(glSamplerParameteri, host, pname, c.i32(2)); break;
    case SAMPLER_IV: RECON_HOST(glSamplerParameteriv, host, pname, reinterpret_cast<const GLint*>(values)); break;
    case SAMPLER_IIV: RECON_HOST(glSamplerParameterIiv, host, pname, reinterpret_cast<const GLint*>(values)); break;
    case SAMPLER_IUIV: RECON_HOST(glSamplerParameterIuiv, host, pname, values); break;
    default:
        log(kError, "Unrecognized sampler_parameter handler [%d], host side call will not be executed.\n", kind);
    }
    // The host validates pname and the values; whatever error it raises is handed to the frame
    // here.
    f.fail(hostError());
}

void gles30_shared_get_sampler_parameter(_shared_get_sampler_parameter_handler_type kind, const GlCall& c) {
    const uint32_t sampler = c.u32(0), pname = c.u32(1);
    log(kTrace, "gles30_shared_get_sampler_parameter(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
                "sampler=[%d] pname=[%d])\n",
        kind, c.pid, long(c.tid), sampler, pname);
    // As in the setter, the sync comes before the frame is created and locked.
    gles20_deferral_sync_texture_state(c.pid, c.tid);
    Frame f(c.pid, c.tid, c.row->handler, c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetSamplerParameter*() will "
                "not execute.\n"))
        return;
    uint32_t host = 0;
    if (!hostSampler(f, sampler, &host, "Could not find target sampler id [%d], GL_INVALID_OPERATION is generated\n"))
        return;
    uint32_t values[4] = {};
    switch (kind) {
    case GET_SAMPLER_FV: RECON_HOST(glGetSamplerParameterfv, host, pname, reinterpret_cast<GLfloat*>(values)); break;
    case GET_SAMPLER_IV: RECON_HOST(glGetSamplerParameteriv, host, pname, reinterpret_cast<GLint*>(values)); break;
    case GET_SAMPLER_IIV: RECON_HOST(glGetSamplerParameterIiv, host, pname, reinterpret_cast<GLint*>(values)); break;
    case GET_SAMPLER_IUIV: RECON_HOST(glGetSamplerParameterIuiv, host, pname, values); break;
    default:
        log(kError, "Unrecognized get sampler parameter handler [%d], host side call will not be executed.\n", kind);
    }
    // The target's buffer is written only if the host reported no error and the address is not
    // zero, so a failed query leaves it untouched. Each value takes 4 bytes: a count of 1 writes 4
    // bytes and a count of 4 writes 16, which is all of the local array. A pname with more than
    // four values would need a larger array.
    if (f.fail(hostError()) == 0 && c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4 * parameterValueCount(pname), values,
                                                             c.u64(2));
}

// Fixing the kind at compile time gives each instantiation the plain void(const GlCall&) signature
// that the other handlers have, so it can be registered by itself.
template <_shared_sampler_parameter_handler_type Kind>
void setter(const GlCall& c) {
    gles30_shared_sampler_parameter(Kind, c);
}
template <_shared_get_sampler_parameter_handler_type Kind>
void getter(const GlCall& c) {
    gles30_shared_get_sampler_parameter(Kind, c);
}

void gles30_glBindSampler(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glBindSampler", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glBindSampler() will not "
                "execute.\n"))
        return;
    // Name 0 is GL's way to unbind, so it skips the lookup and goes to the host as 0:
    // glBindSampler(2, 0) reaches the host unchanged. Any other name must be in the table. The
    // unit in argument 0 is passed on as it is, and a bad one surfaces through the host error.
    uint32_t host = 0;
    if (c.u32(1) && !hostSampler(f, c.u32(1), &host,
                                 "Could not find target sampler id [%d], GL_INVALID_OPERATION is generated.\n"))
        return;
    RECON_HOST(glBindSampler, c.u32(0), host);
    f.fail(hostError());
}

void gles30_glIsSampler(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glIsSampler", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsSampler() will not "
                "execute.\n"))
        return;
    // An unknown name is a valid question here, so hostSampler is not used: it would raise
    // GL_INVALID_OPERATION where GL expects a plain GL_FALSE. The initial 0 is that answer.
    uint8_t answer = 0;
    auto it = f.data->data_shared->samplers.find(c.u32(0));
    if (it == f.data->data_shared->samplers.end()) {
        log(kDebug, "Could not find target sampler id [%d], glIsSampler() returned GL_FALSE.\n", c.u32(0));
    } else {
        // Being in the table does not settle the answer; the host decides for its own sampler
        // name.
        answer = RECON_HOST(glIsSampler, it->second.host);
        f.fail(hostError());
    }
    // Both branches meet here, so a name missing from the table still gets its reply. The size of
    // 1 matches the one-byte GLboolean.
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
}

} // namespace

namespace recon::gles3 {
// Every handler has the same signature, so the compiler cannot catch a name paired with the wrong
// kind; check each pair by eye when editing. The Iiv and Iuiv forms are registered under the
// gles32_ prefix, the rest under gles30_.
void registerSamplerHandlers() {
    setGlHandler("gles30_glBindSampler", gles30_glBindSampler);
    setGlHandler("gles30_glIsSampler", gles30_glIsSampler);
    setGlHandler("gles30_glSamplerParameterf", setter<SAMPLER_F>);
    setGlHandler("gles30_glSamplerParameterfv", setter<SAMPLER_FV>);
    setGlHandler("gles30_glSamplerParameteri", setter<SAMPLER_I>);
    setGlHandler("gles30_glSamplerParameteriv", setter<SAMPLER_IV>);
    setGlHandler("gles32_glSamplerParameterIiv", setter<SAMPLER_IIV>);
    setGlHandler("gles32_glSamplerParameterIuiv", setter<SAMPLER_IUIV>);
    setGlHandler("gles30_glGetSamplerParameterfv", getter<GET_SAMPLER_FV>);
    setGlHandler("gles30_glGetSamplerParameteriv", getter<GET_SAMPLER_IV>);
    setGlHandler("gles32_glGetSamplerParameterIiv", getter<GET_SAMPLER_IIV>);
    setGlHandler("gles32_glGetSamplerParameterIuiv", getter<GET_SAMPLER_IUIV>);
}
} // namespace recon::gles3
