// Draw and read buffer selection, per-buffer clears and blits.
#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

constexpr uint32_t GL_COLOR_ = 0x1800, GL_DEPTH_ = 0x1801, GL_STENCIL_ = 0x1802, GL_BACK_ = 0x0405;
constexpr uint32_t GL_READ_FRAMEBUFFER_ = 0x8CA8, GL_DRAW_FRAMEBUFFER_ = 0x8CA9, GL_FRAMEBUFFER_COMPLETE_ = 0x8CD5;

enum ClearKind : int { CLEAR_IV = 0, CLEAR_UIV = 1, CLEAR_FV = 2, CLEAR_FI = 3 };

// The bytes the host reads from a clear's values: four components for colour, one otherwise.
uint64_t clearBytes(uint32_t buffer) {
    return buffer == GL_COLOR_ ? 16 : (buffer == GL_DEPTH_ || buffer == GL_STENCIL_) ? 4 : 0;
}

// The vector kinds take the carried values, checked against what the host reads: a short copy
// makes no host call. A buffer the host reads nothing for is the host's to refuse.
void clearBuffer(int kind, const char* name, int pid, uint64_t tid, uint32_t buffer, int32_t drawbuffer, float depth,
                 uint64_t address, const void* values, uint64_t carried, int32_t stencil, uint32_t target_error) {
    log(kTrace, "gles30_shared_clear_buffer(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] buffer=[%x] "
                "drawbuffer=[%x] value=[0x%ld] depth=[%f] stencil=[%x])\n",
        kind, pid, long(tid), buffer, drawbuffer, long(address), double(depth), stencil);
    Frame f(pid, tid, name, target_error);
    if (!gl())
        return;
    if (kind != CLEAR_FI) {
        const uint64_t need = clearBytes(buffer);
        if (need > 0 && (!values || carried < need)) {
            log(kError, "%s: the message carries %llu of the %llu bytes of values, GL_INVALID_VALUE is generated.\n",
                name, (unsigned long long)carried, (unsigned long long)need);
            f.fail(kInvalidValue);
            return;
        }
    }
    switch (kind) {
    case CLEAR_IV: RECON_HOST(glClearBufferiv, buffer, drawbuffer, static_cast<const GLint*>(values)); break;
    case CLEAR_UIV: RECON_HOST(glClearBufferuiv, buffer, drawbuffer, static_cast<const GLuint*>(values)); break;
    case CLEAR_FV: RECON_HOST(glClearBufferfv, buffer, drawbuffer, static_cast<const GLfloat*>(values)); break;
    case CLEAR_FI: RECON_HOST(glClearBufferfi, buffer, drawbuffer, depth, stencil); break;
    default: log(kError, "Unrecognized clear buffer handler [%d], host side call will not be executed.\n", kind);
    }
    f.fail(hostError());
}

template <int Kind>
void clearBufferV(const GlCall& c) {
    clearBuffer(Kind, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), 0.0f, c.u64(2), c.trailer[0],
                c.trailerBytes[0], 0, c.error);
}
void clearBufferfi(const GlCall& c) {
    clearBuffer(CLEAR_FI, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), c.f32(2), 0, nullptr, 0, c.i32(3),
                c.error);
}

void drawBuffers(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glDrawBuffers", c.error);
    const int32_t n = c.i32(0);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glDrawBuffers() will not "
                "execute.\n"))
        return;
    const bool onDefault = f.data->bound_draw_framebuffer == 0;
    if (onDefault && n != 1) {
        log(kError, "GL is bound to the default framebuffer and n is not 1, GL_INVALID_OPERATION is generated. "
                    "glDrawBuffers() will not execute.");
        f.fail(kInvalidOperation);
        return;
    }
    if (n < 0) {
        log(kError, " n is less than 0, GL_INVALID_VALUE is generated. glDrawBuffers() will not execute.");
        f.fail(kInvalidValue);
        return;
    }
    // The decoder carries exactly n enums.
    const GLenum* bufs = reinterpret_cast<const GLenum*>(c.trailer[0]);
    if (n > 0 && (!bufs || c.trailerBytes[0] < uint64_t(n) * 4)) {
        log(kError, "glDrawBuffers: the message carries too few buffers, GL_INVALID_VALUE is generated.");
        f.fail(kInvalidValue);
        return;
    }
    RECON_HOST(glDrawBuffers, n, bufs);
    f.fail(hostError());
    // The default framebuffer's back buffer: the target's library judges its own surface.
    if (targetExecution() && onDefault && n == 1 && bufs[0] == GL_BACK_)
        f.error = c.error;
}

// GL_BACK on the default draw framebuffer is the target library's own surface to judge.
void readBuffer(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glReadBuffer", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glReadBuffer() will not "
                "execute.\n"))
        return;
    RECON_HOST(glReadBuffer, c.u32(0));
    f.fail(hostError());
    if (targetExecution() && f.data->bound_draw_framebuffer == 0 && c.u32(0) == GL_BACK_)
        f.error = c.error;
}

void blitFramebuffer(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glBlitFramebuffer", c.error);
    if (!gl())
        return;
    const struct {
        uint32_t target;
        const char* text;
    } sides[] = {{GL_READ_FRAMEBUFFER_, "GL_READ_FRAMEBUFFER is not framebuffer complete."},
                 {GL_DRAW_FRAMEBUFFER_, "GL_DRAW_FRAMEBUFFER is not framebuffer complete."}};
    for (const auto& side : sides) {
        if (RECON_HOST(glCheckFramebufferStatus, side.target) != GL_FRAMEBUFFER_COMPLETE_) {
            log(kError, "%s", side.text);
            f.fail(kInvalidFramebufferOperation);
            return;
        }
    }
    RECON_HOST(glBlitFramebuffer, c.i32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6), c.i32(7),
               c.u32(8), c.u32(9));
    f.fail(hostError());
}

} // namespace

namespace recon::gles3 {
void registerDrawBufferHandlers() {
    setGlHandler("gles30_glClearBufferiv", clearBufferV<CLEAR_IV>);
    setGlHandler("gles30_glClearBufferuiv", clearBufferV<CLEAR_UIV>);
    setGlHandler("gles30_glClearBufferfv", clearBufferV<CLEAR_FV>);
    setGlHandler("gles30_glClearBufferfi", clearBufferfi);
    setGlHandler("gles30_glDrawBuffers", drawBuffers);
    setGlHandler("gles30_glReadBuffer", readBuffer);
    setGlHandler("gles30_glBlitFramebuffer", blitFramebuffer);
}
} // namespace recon::gles3
