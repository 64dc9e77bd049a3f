// Framebuffer layers, invalidation and the internal-format query.
#include <algorithm>

#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

constexpr uint32_t GL_COLOR_ = 0x1800, GL_DEPTH_ = 0x1801, GL_STENCIL_ = 0x1802;
constexpr uint32_t GL_NUM_SAMPLE_COUNTS_ = 0x9380, GL_SAMPLES_ = 0x80A9;

void framebufferTextureLayer(const GlCall& c) {
    _shared_framebuffer_handler_input in;
    in.target = c.u32(0);
    in.attachment = c.u32(1);
    in.texture = c.u32(2);
    in.level = c.u32(3);
    in.layer = c.u32(4);
    gles20_shared_framebuffer_handle(FRAMEBUFFER_TEXTURE_LAYER, c.row->handler, c.pid, c.tid, in, c.error);
}

// Both invalidations (sub: with the rectangle). The draw binding alone tells whether the default
// framebuffer is meant, whatever the call's target.
void invalidate(const GlCall& c, bool sub) {
    Frame f(c.pid, c.tid, c.row->handler, c.error);
    const uint32_t target = c.u32(0);
    const int32_t n = c.i32(1);
    const int32_t width = sub ? c.i32(5) : 0, height = sub ? c.i32(6) : 0;
    if (n < 0 || width < 0 || height < 0) {
        if (sub)
            log(kError, "numAttachments[%d], width[%d] or height[%d] is negative, glInvalidateSubFramebuffer() may "
                        "go wrong\n",
                n, width, height);
        else
            log(kError, "numAttachments[%d] is negative, glInvalidateFramebuffer() may go wrong\n", n);
        f.fail(kInvalidValue);
        return;
    }
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glInvalidateFramebuffer() will not "
                "execute.\n"))
        return;
    // The decoder carries exactly n attachments.
    const GLenum* attachments = reinterpret_cast<const GLenum*>(c.trailer[0]);
    if (n > 0 && (!attachments || c.trailerBytes[0] < uint64_t(n) * 4)) {
        log(kError, "%s: the message carries too few attachments, GL_INVALID_VALUE is generated.", c.row->handler);
        f.fail(kInvalidValue);
        return;
    }
    const uint32_t bound = f.data->bound_draw_framebuffer;
    for (int32_t i = 0; bound == 0 && i < n; ++i) {
        if (attachments[i] != GL_COLOR_ && attachments[i] != GL_DEPTH_ && attachments[i] != GL_STENCIL_) {
            log(kError, "An INVALID_ENUM error is generated if the default framebuffer is bound to target and "
                        "attachments are not one of GL_COLOR, GL_DEPTH, GL_STENCIL.");
            f.fail(kInvalidEnum);
            return;
        }
    }
    if (sub)
        RECON_HOST(glInvalidateSubFramebuffer, target, n, attachments, c.i32(3), c.i32(4), width, height);
    else
        RECON_HOST(glInvalidateFramebuffer, target, n, attachments);
    f.fail(hostError());
}

// The buffer starts as -1, which no sample count is: the sample list ends at the first -1.
void getInternalformativ(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glGetInternalformativ", c.error);
    const uint32_t pname = c.u32(2);
    const int32_t bufSize = c.i32(3);
    if (bufSize < 0) {
        log(kError, "bufSize[%d] is negative, GL_INVALID_VALUE is generated\n", bufSize);
        f.fail(kInvalidValue);
        return;
    }
    if (uint64_t(bufSize) * 4 > kMaxTransfer) {
        log(kError, "bufSize[%d] passes the limit, GL_OUT_OF_MEMORY is generated\n", bufSize);
        f.fail(kOutOfMemory);
        return;
    }
    if (!gl())
        return;
    std::vector<GLint> values(size_t(bufSize), -1);
    RECON_HOST(glGetInternalformativ, c.u32(0), c.u32(1), pname, bufSize, values.data());
    if (f.fail(hostError()) != 0 || !c.u64(4))
        return;
    // GL_SAMPLES: the sample counts the host has; any other property: bufSize values.
    size_t written = values.size();
    if (pname == GL_NUM_SAMPLE_COUNTS_)
        written = bufSize > 0 ? 1 : 0;
    else if (pname == GL_SAMPLES_)
        written = size_t(std::find(values.begin(), values.end(), -1) - values.begin());
    if (written)
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(written * 4), values.data(),
                                                             c.u64(4));
}

} // namespace

namespace recon::gles3 {
void registerFramebufferHandlers() {
    setGlHandler("gles30_glFramebufferTextureLayer", framebufferTextureLayer);
    setGlHandler("gles30_glInvalidateFramebuffer", [](const GlCall& c) { invalidate(c, false); });
    setGlHandler("gles30_glInvalidateSubFramebuffer", [](const GlCall& c) { invalidate(c, true); });
    setGlHandler("gles30_glGetInternalformativ", getInternalformativ);
}
} // namespace recon::gles3
