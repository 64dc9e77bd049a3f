// Buffer objects beyond GLES 2.0: copies between buffers, mapping with its two-stage unmap, and
// the 3.0 buffer queries. The host's buffer is the master; the target sees a copy of a mapped
// range, whose bytes come back at a flush or an unmap, and the data copy follows both.

#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// The one access bit that matters to the model: targetBytes brings the target's copy back for
// mappings that carry it and returns nothing for the rest.
constexpr uint32_t GL_MAP_WRITE_BIT_ = 0x2;
constexpr uint32_t GL_BUFFER_MAP_POINTER_ = 0x88BD;

// The buffer at a binding point, or the GL error of an empty (known) or unknown point.
uint32_t boundOrError(_reconciler_context_data* d, uint32_t target, uint32_t* error) {
    // The slot decides between the two errors. A negative slot gives kInvalidEnum, a known slot
    // with no buffer or buffer 0 gives kInvalidOperation, and a bound buffer gives 0. Callers test
    // the error rather than the returned name.
    const int slot = bindingSlot(target);
    if (slot < 0)
        log(kError, "Unrecognized buffer binding point [%d]\n", int(target));
    const uint32_t* b = bufferBindingAt(d, slot);
    *error = slot < 0 ? kInvalidEnum : (!b || *b == 0) ? kInvalidOperation : 0;
    return b ? *b : 0;
}

// On false the callers stop without setting a GL error: this is a gap in the model, not a mistake
// of the target's call, so it shows up in the log alone.
bool vertexArrayKnown(Frame& f) {
    if (boundVertexArray(f.data))
        return true;
    log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
        f.data->bound_vertex_array);
    return false;
}

// Brings `bytes` into the buffer's data copy at `offset`, never beyond the buffer's size.
void updateDataCopy(_reconciler_context_data* d, uint32_t buffer, uint64_t offset, const std::vector<uint8_t>& bytes,
                    const char* unknownSize) {
    _reconciler_buffer_object_descriptor* b = findBuffer(d, buffer);
    if (!b) {
        log(kFatal, "Could not find currently bound buffer array object descriptor. Cached array data may be lost.");
        return;
    }
    // No data copy and no recorded size means there is nothing to check the range against, so the
    // bytes are dropped. A buffer that lacks the copy but has a size goes on to ensureDataCopy.
    // The message comes from the caller, to tell which call met the gap.
    if (!b->cached && b->cachedSize == 0) {
        log(kFatal, "%s", unknownSize);
        return;
    }
    if (!ensureDataCopy(b))
        return;
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow. With 100 bytes known, offset 90 and 20 bytes, 20 > 10 refuses the whole
    // update; no part of it is written.
    if (offset > b->cache.size() || bytes.size() > b->cache.size() - offset) {
        log(kFatal, "Mapped range [%llu, +%zu) passes the %zu bytes known of buffer [%d]. DESYNC AHEAD.",
            (unsigned long long)offset, bytes.size(), b->cache.size(), buffer);
        return;
    }
    memcpy(b->cache.data() + offset, bytes.data(), bytes.size());
}

// What the target wrote into its copy of a mapped range, for a mapping that may write; empty
// otherwise (the host's bytes stay).
std::vector<uint8_t> targetBytes(Frame& f, const _reconciler_mapped_area_object_descriptor& a) {
    // An empty result is the signal to leave things alone: flush and unmap then skip both the
    // write into the host's mapping and the data copy. A read-only mapping gives it, and so does
    // one recorded with block 0.
    std::vector<uint8_t> bytes;
    if ((a.access & GL_MAP_WRITE_BIT_) && a.targetBlock)
        readTarget(f.pid, f.tid, a.targetBlock, uint64_t(a.length), bytes);
    return bytes;
}

void mapBufferRange(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glMapBufferRange", c.error);
    const uint32_t target = c.u32(0), access = c.u32(3);
    const int64_t offset = int64_t(c.u64(1)), length = int64_t(c.u64(2));
    // When the target runs its own GL, the call's result is the address its library mapped, and
    // the host's bytes are written there. Otherwise it stays 0 and a block is allocated further
    // down.
    const uint64_t targetMapping = targetExecution() ? c.result : 0;
    // The signs are checked while the values are still signed. Cast to uint64_t, a length of -1
    // would become a huge number and be answered as out of memory instead of GL_INVALID_VALUE.
    if (offset < 0 || length < 0) {
        log(kError, "Offset [%lld] or length [%lld] is negative, GL_INVALID_VALUE is generated.\n",
            (long long)offset, (long long)length);
        f.fail(kInvalidValue);
        return;
    }
    if (uint64_t(length) > kMaxTransfer) {
        log(kError, "Length [%lld] passes the limit of %llu bytes, GL_OUT_OF_MEMORY is generated.\n",
            (long long)length, (unsigned long long)kMaxTransfer);
        f.fail(kOutOfMemory);
        return;
    }
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glMapBufferRange() will not "
                "execute.\n"))
        return;
    uint32_t width = 8;
    reconciler_shim_dispatch_get_target_pointer_size(c.pid, c.tid, &width);
    if (!vertexArrayKnown(f))
        return;
    uint32_t error = 0;
    const uint32_t buffer = boundOrError(f.data, target, &error);
    if (error) {
        log(kError, "Invalid target buffer specified [%d].\n", target);
        f.fail(error);
        return;
    }
    // Zero length is refused only after the binding check, so a zero-length call on an unknown
    // target reports GL_INVALID_ENUM, not this error.
    if (length == 0) {
        log(kError, "Length is [%d], INVALID_OPERATION is generated.\n", int(length));
        f.fail(kInvalidOperation);
        return;
    }
    // This must come before the host call: a buffer without a descriptor is refused while the
    // host's buffer is still unmapped, so no host mapping is left without an entry in mappedAreas.
    if (!findBuffer(f.data, buffer)) {
        log(kFatal, "Host buffer id not found or invalid");
        f.fail(kOutOfMemory);
        return;
    }
    void* host = RECON_HOST(glMapBufferRange, target, GLintptr(offset), GLsizeiptr(length), access);
    // A host error or a null mapping leaves before anything is recorded, so an entry made here
    // holds a host pointer that flush and unmap can write through.
    if (f.fail(hostError()) != 0 || !host)
        return;
    // Every mapping shows the host's bytes: the whole block comes back at a flush or an unmap, so
    // bytes the target leaves alone must already hold the buffer's own.
    uint64_t block = 0;
    if (targetExecution()) {
        block = targetMapping;
        if (block)
            reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, uint32_t(length), host, block);
    } else {
        // With the calls on the host alone, the target has no mapping of its own. The block
        // allocated here stands in for it, and its address becomes the call's return value.
        reconciler_shim_dispatch_allocate_memory_block(c.pid, c.tid, uint32_t(length), &block);
        if (block)
            reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, uint32_t(length), host, block);
        // The answer is as wide as a target pointer, 4 or 8 bytes. It is sent even when block is
        // still 0, so a failed allocation reaches the target as a null pointer.
        reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, uint8_t(width == 4 ? 4 : 8), &block);
    }
    // The entry is keyed by buffer name, not by target, so flush, unmap and the pointer query find
    // it through whichever binding point holds the buffer at that time. The offset kept is the one
    // within the buffer, which places the bytes in the data copy later.
    f.data->data_shared->mappedAreas[buffer] = {offset, length, access, host, block};
}

void flushMappedBufferRange(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glFlushMappedBufferRange", c.error);
    const uint32_t target = c.u32(0);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glFlushMappedBufferRange() "
                "will not execute.\n"))
        return;
    if (!vertexArrayKnown(f))
        return;
    uint32_t error = 0;
    const uint32_t buffer = boundOrError(f.data, target, &error);
    if (error) {
        log(kError, "Invalid target buffer specified [%d]. Returning error code for glGetError [%d]\n", target, error);
        f.fail(error);
        return;
    }
    auto area = f.data->data_shared->mappedAreas.find(buffer);
    if (area == f.data->data_shared->mappedAreas.end()) {
        log(kError, "Could not find mapped area for buffer id [%d], or buffer is already in an unmapped state. "
                    "GL_INVALID_OPERATION is generated.\n",
            buffer);
        f.fail(kInvalidOperation);
        return;
    }
    // For a mapping at offset 64 of length 32, flushing (8, 4) passes 8 and 4 to the host, since
    // flush offsets count from the start of the mapping. All 32 bytes are still read and land at
    // 64 to 95 of the data copy, hence a.offset in the update.
    const _reconciler_mapped_area_object_descriptor a = area->second;
    // The whole mapped range travels, not only the flushed part.
    const std::vector<uint8_t> bytes = targetBytes(f, a);
    // The bytes must be in the host's mapping before the host's flush, which makes public what the
    // mapping holds at that moment.
    if (!bytes.empty())
        memcpy(a.hostMapping, bytes.data(), bytes.size());
    RECON_HOST(glFlushMappedBufferRange, target, GLintptr(c.u64(1)), GLsizeiptr(c.u64(2)));
    if (f.fail(hostError()) == 0 && !bytes.empty())
        updateDataCopy(f.data, buffer, uint64_t(a.offset), bytes, "Don't know buffer length. DESYNC is ahead.");
}

// The two stages of an unmap belong to one target thread, whose calls all run on this worker.
struct UnmapStage {
    // The pid and tid let stage 2 check that the record belongs to its own target thread before it
    // uses the result or the error.
    int pid = 0;
    uint64_t tid = 0;
    // Tells a stage 1 that ran and was refused, where result is 0, from one that found no context
    // data or never came.
    bool ran = false;
    uint8_t result = 0;
    uint32_t error = 0;
};
// One record per worker: stage 1 clears and refills it, stage 2 consumes it.
thread_local UnmapStage t_unmap;

void unmapStage1(const GlCall& c, Frame& f) {
    const uint32_t target = c.u32(0);
    // A stage that found no context data did not run: it reports itself, and stage 2 finds none.
    t_unmap = {};
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glUnmapBuffer() will not "
                "execute.\n"))
        return;
    // Marked as run before the checks below, so a stage refused by them still counts and stage 2
    // does not log a skipped stage. Result and error start at 0.
    t_unmap = {c.pid, c.tid, true, 0, 0};
    // Stage 2 reports; a refused stage also reports itself while only the host runs the calls.
    f.report = false;
    if (!vertexArrayKnown(f)) {
        f.report = true;
        return;
    }
    uint32_t error = 0;
    const uint32_t buffer = boundOrError(f.data, target, &error);
    // The lookup also runs when boundOrError failed; the branches below test the error first, so
    // its outcome does not matter then.
    auto area = f.data->data_shared->mappedAreas.find(buffer);
    if (!error && area == f.data->data_shared->mappedAreas.end()) {
        log(kError, "Could not find mapped area for buffer id [%d], or buffer is already in an unmapped state. "
                    "GL_INVALID_OPERATION is generated.\n",
            buffer);
        error = kInvalidOperation;
    } else if (error) {
        log(kError, "Invalid target buffer specified [%d]. Returning error code for glGetError [%d]\n", target, error);
    }
    // A refused stage answers nothing: with the target's calls on, stage 2 reports it.
    if (error) {
        // Kept in the record as well as in this frame, because stage 2 works in a new Frame and
        // has no other way to learn of the refusal.
        t_unmap.error = error;
        f.fail(error);
        f.report = !targetExecution();
        return;
    }
    const _reconciler_mapped_area_object_descriptor a = area->second;
    const std::vector<uint8_t> bytes = targetBytes(f, a);
    // This has to precede the host's unmap, after which hostMapping is no longer a valid pointer.
    if (!bytes.empty())
        memcpy(a.hostMapping, bytes.data(), bytes.size());
    t_unmap.result = RECON_HOST(glUnmapBuffer, target);
    t_unmap.error = hostError();
    // A false result without a GL error means that the buffer's contents were lost while it was
    // mapped. The target's bytes are therefore not taken into the data copy unless the host
    // returned true.
    if (t_unmap.result && t_unmap.error == 0) {
        if (!bytes.empty())
            updateDataCopy(f.data, buffer, uint64_t(a.offset), bytes, "Don't know buffer length. DESYNC AHEAD.");
        gles20_shared_remove_mapped_area_mapping(c.pid, c.tid, buffer, f.data->data_shared->mappedAreas);
    } else {
        log(kError, "Buffer unmapped failed on host, returns [%d], error_code [%d]. Desync ahead!\n", t_unmap.result,
            t_unmap.error);
    }
    f.unlock();
    // One byte, the size of a GLboolean. A failed host unmap is answered too, with the value the
    // host gave.
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &t_unmap.result);
}

void unmapBuffer(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glUnmapBuffer", c.error);
    const uint32_t stage = c.u32(1);
    if (stage == 1) {
        unmapStage1(c, f);
        return;
    }
    // All three must match. Without the pid and tid test, a stage 2 could report the outcome of
    // another target thread's unmap.
    const bool ran = t_unmap.ran && t_unmap.pid == c.pid && t_unmap.tid == c.tid;
    if (stage == 2) {
        if (!ran)
            log(kFatal, "Unexpected enter gles30_glUnmapBuffer() stage 2 by skipping stage 1.");
        else if (targetExecution() && uint8_t(c.result) != t_unmap.result)
            log(kError, "glUnmapBuffer() generated inconsistent result. host=%d, target=%d\n", t_unmap.result,
                int(uint8_t(c.result)));
    } else {
        log(kFatal, "Unrecognized stage %d\n", stage);
    }
    // Reports the error that stage 1 stored, or 0 when no matching stage 1 ran.
    f.fail(ran ? t_unmap.error : 0);
    // Cleared once used, so a second stage 2 without a new stage 1 is logged as unexpected. An
    // unrecognized stage leaves the record in place.
    if (stage == 2)
        t_unmap = {};
}

// The data copies follow a copy the host made; a binding or a buffer the model lost gives the
// call an error of its own.
void copyBufferSubData(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glCopyBufferSubData", c.error);
    const uint32_t readTarget = c.u32(0), writeTarget = c.u32(1);
    const uint64_t readOffset = c.u64(2), writeOffset = c.u64(3), size = c.u64(4);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glCopyBufferSubData() will "
                "not execute.\n"))
        return;
    // The host goes first and judges the targets, signs, ranges and overlap. The model is touched
    // only after it accepts, so a refused copy leaves the data copies as they were.
    RECON_HOST(glCopyBufferSubData, readTarget, writeTarget, GLintptr(readOffset), GLintptr(writeOffset),
               GLsizeiptr(size));
    if (f.fail(hostError()) != 0 || !vertexArrayKnown(f))
        return;
    // The variable failed names the binding point the log should blame: the read target until its
    // lookup succeeds, then the write target.
    uint32_t error = 0, failed = readTarget, to = 0;
    const uint32_t from = boundOrError(f.data, readTarget, &error);
    if (!error) {
        failed = writeTarget;
        to = boundOrError(f.data, writeTarget, &error);
    }
    if (error) {
        log(kError, "Invalid target buffer specified [%d]. Returning error code for glGetError [%d]\n", failed,
            error);
        f.fail(error);
        return;
    }
    _reconciler_buffer_object_descriptor* r = findBuffer(f.data, from);
    // Looked up only when the read buffer exists, so the message below can name the side that is
    // missing, the read side first.
    _reconciler_buffer_object_descriptor* w = r ? findBuffer(f.data, to) : nullptr;
    if (!r || !w) {
        log(kFatal, r ? "Host write buffer id not found or invalid" : "Host read buffer id not found or invalid");
        f.fail(kOutOfMemory);
        return;
    }
    if (!r->cached) {
        log(kFatal, "Can't find cached host read buffer data. DESYNC AHEAD.");
        return;
    }
    // Same overflow-proof form as in updateDataCopy. It also keeps the iterator arithmetic below
    // inside the cache: with 100 bytes known, offset 60 and size 40 just pass, as 40 > 40 is
    // false.
    if (readOffset > r->cache.size() || size > r->cache.size() - readOffset) {
        log(kFatal, "Copied range [%llu, +%llu) passes the %zu bytes known of buffer [%d]. DESYNC AHEAD.",
            (unsigned long long)readOffset, (unsigned long long)size, r->cache.size(), from);
        return;
    }
    // The bytes go through a vector of their own because both targets may name the same buffer,
    // and updateDataCopy works on the destination's cache while reading them.
    const std::vector<uint8_t> bytes(r->cache.begin() + long(readOffset), r->cache.begin() + long(readOffset + size));
    updateDataCopy(f.data, to, writeOffset, bytes, "Don't know write buffer length. DESYNC AHEAD.");
}

void getBufferPointerv(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glGetBufferPointerv", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetBufferPointerv() will "
                "not execute.\n"))
        return;
    uint32_t width = 8;
    reconciler_shim_dispatch_get_target_pointer_size(c.pid, c.tid, &width);
    // Stays 0, a null pointer, unless a mapping is found.
    uint64_t answer = 0;
    uint32_t error = 0;
    uint32_t buffer = 0;
    if (!boundVertexArray(f.data)) {
        log(kError, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
            f.data->bound_vertex_array);
    } else if (c.u32(1) != GL_BUFFER_MAP_POINTER_) {
        // The pname is judged before the target, so a call with both wrong gives the error for the
        // pname.
        log(kError, "Unrecognized pname [%d]\n", c.u32(1));
        error = kInvalidEnum;
    } else {
        buffer = boundOrError(f.data, c.u32(0), &error);
    }
    if (error) {
        log(kError, "Invalid target [%d] or buffer id [%d] specified. Setting host glGetError as [%d].\n", c.u32(0),
            buffer, error);
        f.fail(error);
    } else if (buffer) {
        // A buffer that is not mapped is no GL error: the answer is simply null. For a mapped one
        // it is targetBlock, the address the target can use, never the host's own pointer.
        auto area = f.data->data_shared->mappedAreas.find(buffer);
        if (area == f.data->data_shared->mappedAreas.end())
            log(kError, "Could not find mapped area for buffer id [%d].\n", buffer);
        else
            answer = area->second.targetBlock;
    }
    if (c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, width == 4 ? 4 : 8, &answer, c.u64(2));
}

void getBufferParameteri64v(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glGetBufferParameteri64v", c.error);
    // No context lock here: the host answers the query from its own binding and the model is not
    // consulted, so a GL library is enough.
    if (!gl())
        return;
    GLint64 value = 0;
    RECON_HOST(glGetBufferParameteri64v, c.u32(0), c.u32(1), &value);
    // On a host error nothing is written, and the target's variable keeps its old value.
    if (f.fail(hostError()) == 0 && c.u64(2))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 8, &value, c.u64(2));
}

} // namespace

namespace recon::gles3 {
void registerBufferHandlers() {
    setGlHandler("gles30_glMapBufferRange", mapBufferRange);
    setGlHandler("gles30_glFlushMappedBufferRange", flushMappedBufferRange);
    // Both stages of an unmap arrive at this one handler, which tells them apart by the call's
    // second argument.
    setGlHandler("gles30_glUnmapBuffer", unmapBuffer);
    setGlHandler("gles30_glCopyBufferSubData", copyBufferSubData);
    setGlHandler("gles30_glGetBufferPointerv", getBufferPointerv);
    setGlHandler("gles30_glGetBufferParameteri64v", getBufferParameteri64v);
}
} // namespace recon::gles3
