// Compute dispatch, image units and indirect draws. A dispatch may write every shader-storage
// buffer bound to an indexed point: each one's data copy is read back from the host after every
// successful dispatch, so later readers (element and indirect draws, buffer copies) see what the
// shaders wrote. Indirect draws check their command in the data copy, then forward to the GLES 2.0
// draw routines, whose host call reads the host's own buffer.
#include "gles2/frame.h"
#include "reconciler/names.h"

using namespace recon;
using namespace recon::gles2;

namespace {

enum DispatchKind { kDirect = 0, kIndirect = 1 };

void gles31_shared_dispatch_compute(int kind, const char* name, int pid, uint64_t tid, uint32_t x, uint32_t y,
                                    uint32_t z, uint64_t indirect, uint32_t target_error) {
    log(kTrace, "gles31_glDispatchCompute(target_process_id=[%d] target_thread_id=[%ld] handler=[%d] "
                "num_groups_x=[%x] num_groups_y=[%x] num_groups_z=[%x] indirect=[%ld])\n",
        pid, long(tid), kind, x, y, z, long(indirect));
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    const _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. Host-side will NOT be "
                    "aware of the call\n",
            f.data->bound_vertex_array);
        return;
    }
    if (kind == kDirect)
        RECON_HOST(glDispatchCompute, x, y, z);
    else
        RECON_HOST(glDispatchComputeIndirect, GLintptr(indirect));
    if (f.fail(hostError()) != 0)
        return;
    // In buffer-name order; a refused step ends the call with its error, the copies read so far kept.
    for (const auto& bound : va->indexedShaderStorage) {
        _reconciler_buffer_object_descriptor* b = findBuffer(f.data, bound.first);
        if (!b) {
            log(kFatal, "Host buffer id not found or invalid, DSYNC ahead.");
            return;
        }
        uint32_t error = 0;
        if (!readBackStorage(f.data, b, &error)) {
            f.fail(error);
            return;
        }
    }
}

void gles31_glDispatchCompute(const GlCall& c) {
    gles31_shared_dispatch_compute(kDirect, "gles31_glDispatchCompute", c.pid, c.tid, c.u32(0), c.u32(1), c.u32(2), 0,
                                   c.error);
}

void gles31_glDispatchComputeIndirect(const GlCall& c) {
    gles31_shared_dispatch_compute(kIndirect, "gles31_glDispatchComputeIndirect", c.pid, c.tid, 0, 0, 0, c.u64(0),
                                   c.error);
}

void gles31_glBindImageTexture(const GlCall& c) {
    const uint32_t texture = c.u32(1);
    Frame f(c.pid, c.tid, "gles31_glBindImageTexture", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glBindImageTexture() will not "
                "execute.\n"))
        return;
    uint32_t host = 0;
    if (texture) {
        auto it = f.data->data_shared->textures.find(texture);
        if (it == f.data->data_shared->textures.end()) {
            log(kFatal, "Could not find host-side texture object for target-side texture object id [%d] for process "
                        "id [%d], GL_INVALID_VALUE is generated.\n",
                texture, c.pid);
            f.fail(kInvalidValue);
            return;
        }
        host = it->second.host;
    }
    RECON_HOST(glBindImageTexture, c.u32(0), host, GLint(c.i32(2)), GLboolean(c.u8(3)), GLint(c.i32(4)), c.u32(5),
               c.u32(6));
    f.fail(hostError());
}

// The command of an indirect draw, read from the data copy of the bound draw-indirect buffer:
// false (with the error in the frame, 0 for a desync) when the draw must not run.
bool indirectCommand(Frame& f, bool elements, uint64_t offset, uint32_t words[5]) {
    const uint64_t size = elements ? 20 : 16;
    const char* call = elements ? "glDrawElementsIndirect()" : "glDrawArraysIndirect()";
    if (f.data->bound_vertex_array == 0) {
        log(kError, "glDrawElementsIndirect() may not be called when the default vertex array object is bound. "
                    "GL_INVALID_OPERATION is generated.");
        f.fail(kInvalidOperation);
        return false;
    }
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. Host-side will NOT be "
                    "aware of the call\n",
            f.data->bound_vertex_array);
        return false;
    }
    uint32_t buffer = 0;
    reconciler_data_get_target_bind_buffer(va, 0x8F3F /* GL_DRAW_INDIRECT_BUFFER */, &buffer);
    if (buffer == 0) {
        log(kError, "No buffer bound to DRAW_INDIRECT_BUFFER, GL_INVALID_OPERATION is generated.");
        f.fail(kInvalidOperation);
        return false;
    }
    _reconciler_buffer_object_descriptor* b = findBuffer(f.data, buffer);
    if (!b) {
        log(kFatal, "Can't find target buffer[%d], %s will not execute.\n", buffer, call);
        return false;
    }
    if (!b->cached) {
        log(kError, "Can't find data cache for target buffer[%d], probably because buffer data didn't specified. "
                    "GL_INVALID_OPERATION is generated.\n",
            buffer);
        f.fail(kInvalidOperation);
        return false;
    }
    const uint64_t known = b->cache.size();
    if (known < size || known - size < offset) {
        log(kError, "Target buffer[%d] size is less than indirect, GL_INVALID_OPERATION is generated.\n", buffer);
        f.fail(kInvalidOperation);
        return false;
    }
    memcpy(words, b->cache.data() + offset, size_t(size));
    if (words[elements ? 4 : 3] != 0)
        log(kWarn, "%s: The reserved member of the DrawArraysIndirectCommand structure is not zero, behavior is "
                   "undefined",
            call);
    // Without an element buffer the index offset would be taken for a target address.
    if (elements && va->elementBuffer == 0) {
        log(kError, "glDrawElementsIndirect() without an element array buffer, GL_INVALID_OPERATION is generated.");
        f.fail(kInvalidOperation);
        return false;
    }
    return true;
}

void drawArraysIndirect(const GlCall& c) {
    uint32_t w[5] = {};
    {
        Frame f(c.pid, c.tid, "gles31_glDrawArraysIndirect", c.error);
        if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair.\n"))
            return;
        if (!indirectCommand(f, false, c.u64(1), w))
            return;
        f.report = false;
    }
    // count, instance count, first.
    gles20_shared_draw_array(DRAW_ARRAYS_INDIRECT, "gles31_glDrawArraysIndirect", c.pid, c.tid, c.u32(0),
                             int32_t(w[2]), int32_t(w[0]), int32_t(w[1]), c.u64(1), c.error);
}

void drawElementsIndirect(const GlCall& c) {
    const uint32_t type = c.u32(1);
    uint32_t w[5] = {};
    {
        Frame f(c.pid, c.tid, "gles31_glDrawElementsIndirect", c.error);
        if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair.\n"))
            return;
        if (!indirectCommand(f, true, c.u64(2), w))
            return;
        f.report = false;
    }
    // count, instance count, first index, base vertex.
    const uint64_t indices = uint64_t(w[2]) * reconciler_data_get_type_size(type, 1);
    gles20_shared_draw_element(DRAW_ELEMENTS_INDIRECT, "gles31_glDrawElementsIndirect", c.pid, c.tid, c.u32(0), 0, 0,
                               int32_t(w[0]), type, indices, int32_t(w[1]), int32_t(w[3]), c.u64(2), c.error);
}

} // namespace

namespace recon::gles3 {
void registerComputeHandlers() {
    setGlHandler("gles31_glDispatchCompute", gles31_glDispatchCompute);
    setGlHandler("gles31_glDispatchComputeIndirect", gles31_glDispatchComputeIndirect);
    setGlHandler("gles31_glBindImageTexture", gles31_glBindImageTexture);
    setGlHandler("gles31_glDrawArraysIndirect", drawArraysIndirect);
    setGlHandler("gles31_glDrawElementsIndirect", drawElementsIndirect);
}
} // namespace recon::gles3
