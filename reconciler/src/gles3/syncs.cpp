// Fence sync objects: target handles paired with host syncs in the share group's table.
#include "gles2/frame.h"
#include "reconciler/names.h"

using namespace recon;
using namespace recon::gles2;

namespace {

constexpr uint32_t GL_TIMEOUT_EXPIRED_ = 0x911B, GL_WAIT_FAILED_ = 0x911D;
constexpr int32_t kMaxSyncValues = 64;

GLsync hostSync(uint64_t host) { return reinterpret_cast<GLsync>(uintptr_t(host)); }

// The host sync of a target handle; GL_INVALID_VALUE in the frame when the table lacks it.
const _reconciler_gles_sync_descriptor* findSync(Frame& f, uint64_t sync) {
    auto it = f.data->data_shared->syncs.find(sync);
    if (it != f.data->data_shared->syncs.end())
        return &it->second;
    log(kError, "Can't find target fence sync object [0x%ld], GL_INVALID_VALUE is returned.\n", long(sync));
    f.fail(kInvalidValue);
    return nullptr;
}

// The handle is the target's before the host is asked, and goes back whatever the host says: a
// refused fence leaves no entry, so every later use of its handle is refused in turn.
void fenceSync(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glFenceSync", c.error);
    // Without context data the call ends at its error check: no handle goes back.
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glFenceSync() will not "
                "execute.\n"))
        return;
    uint64_t handle = targetNames() ? c.result : reconciler_object_manager_generate_fence_sync(f.data);
    GLsync host = RECON_HOST(glFenceSync, c.u32(0), c.u32(1));
    if (f.fail(hostError()) == 0 && host) {
        // An exhausted generator's 0 names no sync: the host's would never be deleted.
        if (handle)
            reconciler_data_model_init_gles_sync_object_descriptor(f.data, handle, uint64_t(uintptr_t(host)), c.u32(1),
                                                                   &f.data->data_shared->syncs[handle]);
        else
            RECON_HOST(glDeleteSync, host);
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 8, &handle);
}

// The wait runs outside the context's lock (and so the share group's): another thread of the
// group is never held for a timeout the target chose. GL keeps a sync deleted meanwhile alive
// until the wait ends.
void clientWaitSync(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glClientWaitSync", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glClientWaitSync() will not "
                "execute.\n"))
        return;
    const _reconciler_gles_sync_descriptor* s = findSync(f, c.u64(0));
    if (!s)
        return;
    const GLsync host = hostSync(s->host);
    f.unlock();
    uint32_t result = RECON_HOST(glClientWaitSync, host, c.u32(1), c.u64(2));
    f.fail(hostError());
    const uint32_t mine = uint32_t(c.result);
    if (targetExecution() && mine != result) {
        logAlways(kWarn, "Inconsistent happens on glClientWaitSync(), target returns [%d], host returns [%d]. Try to "
                         "sync.\n",
                  mine, result);
        if (mine == GL_WAIT_FAILED_ || result == GL_WAIT_FAILED_)
            logAlways(kError, "Sync failed. Inconsistent error state.");
        else if (mine == GL_TIMEOUT_EXPIRED_ || result == GL_TIMEOUT_EXPIRED_)
            logAlways(kWarn, "Sync success. GL_TIMEOUT_EXPIRED is returned.");
        else
            logAlways(kWarn, "Sync success. GL_CONDITION_SATISFIED is returned.");
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &result);
}

void waitSync(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glWaitSync", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glWaitSync() will not "
                "execute.\n"))
        return;
    if (const _reconciler_gles_sync_descriptor* s = findSync(f, c.u64(0))) {
        RECON_HOST(glWaitSync, hostSync(s->host), c.u32(1), c.u64(2));
        f.fail(hostError());
    }
}

void deleteSync(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glDeleteSync", c.error);
    if (c.u64(0) == 0)
        return;
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glDeleteSync() will not "
                "execute.\n"))
        return;
    if (const _reconciler_gles_sync_descriptor* s = findSync(f, c.u64(0))) {
        RECON_HOST(glDeleteSync, hostSync(s->host));
        if (f.fail(hostError()) == 0)
            f.data->data_shared->syncs.erase(c.u64(0));
    }
}

void isSync(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glIsSync", c.error);
    uint8_t answer = 0;
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsSync() will not "
                "execute.\n"))
        return;
    auto it = f.data->data_shared->syncs.find(c.u64(0));
    if (it == f.data->data_shared->syncs.end()) {
        log(kDebug, "Can't find target fence sync object [0x%ld], GL_FALSE is returned.\n", long(c.u64(0)));
    } else {
        answer = RECON_HOST(glIsSync, hostSync(it->second.host));
        f.fail(hostError());
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
}

// The target's whole values buffer is written, as bufSize values.
void getSynciv(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glGetSynciv", c.error);
    const int32_t bufSize = c.i32(2);
    if (bufSize < 0) {
        log(kError, "bufSize[%d] is negative, GL_INVALID_VALUE error is generated.\n", bufSize);
        f.fail(kInvalidValue);
        return;
    }
    if (uint64_t(bufSize) * 4 > kMaxTransfer) {
        log(kError, "bufSize[%d] passes the limit of %llu bytes, GL_OUT_OF_MEMORY is generated.\n", bufSize,
            (unsigned long long)kMaxTransfer);
        f.fail(kOutOfMemory);
        return;
    }
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetSynciv() will not "
                "execute.\n"))
        return;
    const _reconciler_gles_sync_descriptor* s = findSync(f, c.u64(0));
    if (!s)
        return;
    // A sync property is one value: the host is never given more than a small block. The target
    // gets all bufSize values, zero past the ones the host wrote.
    const int32_t room = bufSize < kMaxSyncValues ? bufSize : kMaxSyncValues;
    std::vector<GLint> values(size_t(bufSize), 0);
    GLsizei length = 0;
    RECON_HOST(glGetSynciv, hostSync(s->host), c.u32(1), room, &length, values.data());
    if (f.fail(hostError()) != 0)
        return;
    if (length < 0 || length > room)
        length = 0;
    if (c.u64(4) && bufSize > 0)
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(bufSize) * 4, values.data(),
                                                            c.u64(4));
    if (c.u64(3))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &length, c.u64(3));
}

} // namespace

namespace recon::gles3 {
void registerSyncHandlers() {
    setGlHandler("gles30_glFenceSync", fenceSync);
    setGlHandler("gles30_glClientWaitSync", clientWaitSync);
    setGlHandler("gles30_glWaitSync", waitSync);
    setGlHandler("gles30_glDeleteSync", deleteSync);
    setGlHandler("gles30_glIsSync", isSync);
    setGlHandler("gles30_glGetSynciv", getSynciv);
}
} // namespace recon::gles3
