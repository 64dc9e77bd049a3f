// Debug output and object labels. They reach the host only while the calls run there alone; with
// the target's own library the target keeps its debug state and labels, and these handlers only
// run the error check. Texts are read from target memory as the host is given them, and only what
// the host wrote goes back.
#include <algorithm>

#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// A text the host reads: `length` bytes, or with a negative length the string the shim measures
// and its NUL; the host answers a text past its own limit. False with the frame's error when the
// text passes the transfer cap.
bool readText(Frame& f, uint64_t address, int32_t length, std::vector<uint8_t>& out) {
    uint64_t characters = 0;
    if (length >= 0) {
        characters = uint64_t(length);
    } else {
        uint32_t measured = 0;
        reconciler_shim_dispatch_get_string_length(f.pid, f.tid, address, &measured);
        characters = measured;
    }
    const uint64_t bytes = characters + (length < 0 ? 1 : 0);
    if (!readTarget(f.pid, f.tid, address, bytes, out)) {
        log(kError, "%s: %llu bytes pass the limit, GL_OUT_OF_MEMORY is generated.", f.name,
            (unsigned long long)bytes);
        f.fail(kOutOfMemory);
        return false;
    }
    out.push_back(0); // beyond the length the host reads; a text without its NUL stays one
    return true;
}

void debugMessageControl(const GlCall& c) {
    const int32_t count = c.i32(3);
    const uint64_t ids = c.u64(4);
    Frame f(c.pid, c.tid, "gles32_glDebugMessageControl", c.error);
    if (targetNames() || !gl())
        return;
    if (count < 0) {
        log(kError, "glDebugMessageControl(): count [%d] is negative, GL_INVALID_VALUE is generated.", count);
        f.fail(kInvalidValue);
        return;
    }
    std::vector<uint8_t> list;
    if (!readTarget(c.pid, c.tid, ids, uint64_t(count) * 4, list)) {
        log(kError, "glDebugMessageControl(): %d ids pass the limit, GL_OUT_OF_MEMORY is generated.", count);
        f.fail(kOutOfMemory);
        return;
    }
    RECON_HOST(glDebugMessageControl, c.u32(0), c.u32(1), c.u32(2), count,
               count ? reinterpret_cast<const GLuint*>(list.data()) : nullptr, GLboolean(c.u8(5)));
    f.fail(hostError());
}

// glDebugMessageInsert and glPushDebugGroup: the message read from target memory (zeros at address
// 0), whatever its length; the host answers a message past its limit.
void debugText(const GlCall& c, bool insert) {
    const int32_t length = c.i32(insert ? 4 : 2);
    const uint64_t text = c.u64(insert ? 5 : 3);
    Frame f(c.pid, c.tid, insert ? "gles32_glDebugMessageInsert" : "gles32_glPushDebugGroup", c.error);
    if (targetNames() || !gl())
        return;
    std::vector<uint8_t> bytes;
    if (!readText(f, text, length, bytes))
        return;
    const GLchar* message = reinterpret_cast<const GLchar*>(bytes.data());
    if (insert)
        RECON_HOST(glDebugMessageInsert, c.u32(0), c.u32(1), c.u32(2), c.u32(3), length, message);
    else
        RECON_HOST(glPushDebugGroup, c.u32(0), c.u32(1), length, message);
    f.fail(hostError());
}

void popDebugGroup(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles32_glPopDebugGroup", c.error);
    if (targetNames() || !gl())
        return;
    RECON_HOST(glPopDebugGroup);
    f.fail(hostError());
}

void getDebugMessageLog(const GlCall& c) {
    const int32_t count = c.i32(0), size = c.i32(1);
    const uint64_t arrays[5] = {c.u64(2), c.u64(3), c.u64(4), c.u64(5), c.u64(6)}, text = c.u64(7);
    Frame f(c.pid, c.tid, "gles32_glGetDebugMessageLog", c.error);
    if (targetNames() || !gl())
        return;
    // A refusal or a host error returns and writes nothing.
    if (size < 0 || count < 0) {
        log(kError, size < 0 ? "glGetDebugMessageLog() does not accept negative string buffer size"
                             : "glGetDebugMessageLog() does not accept a negative count");
        f.fail(kInvalidValue);
        return;
    }
    // The target gets its whole arrays and text buffer back, zero past what the host fetched.
    if (uint64_t(count) * 20 + uint64_t(size) > kMaxTransfer) {
        log(kError, "glGetDebugMessageLog(): the log passes the limit, GL_OUT_OF_MEMORY is generated.");
        f.fail(kOutOfMemory);
        return;
    }
    std::vector<GLuint> values[5];
    for (auto& v : values)
        v.assign(size_t(count), 0);
    std::vector<GLchar> log_(size_t(size) + 1, 0);
    // A null log fetches messages whatever their length, as it does on the target.
    uint32_t fetched = RECON_HOST(glGetDebugMessageLog, GLuint(count), GLsizei(size), values[0].data(), values[1].data(),
                         values[2].data(), values[3].data(), reinterpret_cast<GLsizei*>(values[4].data()),
                         text ? log_.data() : nullptr);
    if (f.fail(hostError()) != 0) {
        log(kError, "glGetDebugMessageLog(): Error (%d) is generated. No log is returned.\n", int(f.error));
        return;
    }
    fetched = std::min<uint32_t>(fetched, uint32_t(count));
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &fetched);
    for (int k = 0; k < 5; ++k) {
        if (arrays[k] && count > 0)
            reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(count) * 4, values[k].data(),
                                                                 arrays[k]);
    }
    if (text && size > 0)
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(size), log_.data(), text);
}

// The host name of a labelled object; false with the frame's error when there is none.
bool labelledObject(Frame& f, uint32_t identifier, uint32_t name, uint32_t* host) {
    _reconciler_context_data* d = f.data;
    bool known = true, found = false;
    auto look = [&](const auto& map) {
        auto it = map.find(name);
        if (it != map.end()) {
            found = true;
            *host = it->second.host;
        }
    };
    switch (identifier) {
    case 0x1702: look(d->data_shared->textures); break;           // GL_TEXTURE
    case 0x8074: look(d->nonshared.vertexArrays); break;     // GL_VERTEX_ARRAY
    case 0x82E0: look(d->data_shared->buffers); break;            // GL_BUFFER
    case 0x82E1: look(d->data_shared->shaders); break;            // GL_SHADER
    case 0x82E2: look(d->data_shared->programs); break;           // GL_PROGRAM
    case 0x82E3: look(d->nonshared.queries); break;          // GL_QUERY
    case 0x82E4: look(d->nonshared.pipelines); break;        // GL_PROGRAM_PIPELINE
    case 0x82E6: look(d->data_shared->samplers); break;           // GL_SAMPLER
    case 0x8D40: look(d->nonshared.framebuffers); break;     // GL_FRAMEBUFFER
    case 0x8D41: look(d->data_shared->renderbuffers); break;      // GL_RENDERBUFFER
    case 0x8E22: look(d->data_shared->transformFeedbacks); break; // GL_TRANSFORM_FEEDBACK
    default: known = false;
    }
    if (!known) {
        log(kError, "Unknown namespace [0x%x] for object [%d]\n", identifier, name);
        f.fail(kInvalidEnum);
        return false;
    }
    if (!found || *host == 0) {
        log(kError, "Unknown object name [%d] for namespace [0x%x].\n", name, identifier);
        f.fail(kInvalidOperation);
        return false;
    }
    return true;
}

bool syncObject(Frame& f, uint64_t handle, GLsync* host, const char* unknown) {
    auto it = f.data->data_shared->syncs.find(handle);
    if (it == f.data->data_shared->syncs.end()) {
        log(kError, unknown, (unsigned long)handle);
        f.fail(kInvalidValue);
        return false;
    }
    *host = reinterpret_cast<GLsync>(uintptr_t(it->second.host));
    return true;
}

// glObjectLabel (sync false) and glObjectPtrLabel (sync true); a null label removes the host's.
void objectLabel(const GlCall& c, bool sync) {
    const int32_t length = c.i32(sync ? 1 : 2);
    const uint64_t label = c.u64(sync ? 2 : 3);
    Frame f(c.pid, c.tid, sync ? "gles32_glObjectPtrLabel" : "gles32_glObjectLabel", c.error);
    if (targetNames()) {
        log(kError, sync ? "In the host+target mode, reconciler should not be called. glObjectPtrLabel() will not "
                           "execute"
                         : "In the host+target mode, reconciler should not be called. glObjectLabel() will not "
                           "execute");
        return;
    }
    if (!f.lock(sync ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glObjectPtrLabel() will "
                       "not execute.\n"
                     : "Could not retrieve context data for current <%d, %ld> pid/tid pair. glObjectLabel() will not "
                       "execute.\n"))
        return;
    uint32_t host = 0;
    GLsync hostSync = nullptr;
    if (sync ? !syncObject(f, c.u64(0), &hostSync, "The given pointer [[0x%lx]] is not a valid sync object\n")
             : !labelledObject(f, c.u32(0), c.u32(1), &host))
        return;
    std::vector<uint8_t> bytes;
    if (label && !readText(f, label, length, bytes))
        return;
    const GLchar* text = label ? reinterpret_cast<const GLchar*>(bytes.data()) : nullptr;
    if (sync)
        RECON_HOST(glObjectPtrLabel, hostSync, length, text);
    else
        RECON_HOST(glObjectLabel, c.u32(0), host, length, text);
    f.fail(hostError());
}

void getObjectLabel(const GlCall& c, bool sync) {
    const int32_t size = c.i32(sync ? 1 : 2);
    const uint64_t lengthAt = c.u64(sync ? 2 : 3), labelAt = c.u64(sync ? 3 : 4);
    Frame f(c.pid, c.tid, sync ? "gles32_glGetObjectPtrLabel" : "gles32_glGetObjectLabel", c.error);
    if (targetNames()) {
        log(kError, sync ? "In the host+target mode, reconciler should not be called. glGetObjectPtrLabel will not "
                           "execute"
                         : "In the host+target mode, reconciler should not be called. glGetObjectLabel will not "
                           "execute");
        return;
    }
    if (size < 0) {
        log(kError, sync ? "glGetObjectPtrLabel() does not accept negative string buffer size"
                         : "glGetObjectLabel() does not accept negative string buffer size");
        f.fail(kInvalidValue);
        return;
    }
    if (uint64_t(size) > kMaxTransfer) {
        log(kError, "Label buffer size [%d] passes the limit, GL_OUT_OF_MEMORY is generated.", size);
        f.fail(kOutOfMemory);
        return;
    }
    if (!f.lock(sync ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetObjectPtrLabel() "
                       "will not execute.\n"
                     : "Could not retrieve context data for current <%d, %ld> pid/tid pair. glGetObjectLabel() will "
                       "not execute.\n"))
        return;
    uint32_t host = 0;
    GLsync hostSync = nullptr;
    if (sync ? !syncObject(f, c.u64(0), &hostSync, "The given pointer [0x%lx] is not a valid sync object\n")
             : !labelledObject(f, c.u32(0), c.u32(1), &host))
        return;
    // The whole buffer goes back, zero past the label.
    const GLsizei room = size;
    std::vector<GLchar> text(size_t(room) + 1, 0);
    GLsizei length = 0;
    // The host always gets a buffer of the size asked for, label address or not: the length is
    // its answer for that buffer.
    if (sync)
        RECON_HOST(glGetObjectPtrLabel, hostSync, room, &length, text.data());
    else
        RECON_HOST(glGetObjectLabel, c.u32(0), host, room, &length, text.data());
    if (f.fail(hostError()) != 0) {
        log(kError, sync ? "glGetObjectPtrLabel: Error (0x%x) is generated. No label is returned.\n"
                         : "glGetObjectLabel: Error (0x%x) is generated. No label is returned.\n",
            f.error);
        return;
    }
    if (lengthAt)
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &length, lengthAt);
    if (labelAt && room > 0) {
        text[size_t(room) - 1] = 0;
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(room), text.data(), labelAt);
    }
}

void debugMessageCallback(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles32_glDebugMessageCallback", c.error);
    if (!targetNames()) {
        log(kError, "host-only mode does not support glDebugMessageCallback()");
        reconciler_object_manager_set_gles_error(c.pid, c.tid, kInvalidOperation);
    }
}

void getPointerv(const GlCall& c) {
    log(kFatal, "OpenGLES 3.2 is currently unsupported by the Tavro Models reconciler. Setting error code to "
                "GL_INVALID_OPERATION - gles32_glGetPointerv(target_process_id=[%d] target_thread_id=[%ld] "
                "pname=[%x] params=[[0x%ld]])\n",
        c.pid, long(c.tid), c.u32(0), long(c.u64(1)));
    reconciler_object_manager_set_gles_error(c.pid, c.tid, kInvalidOperation);
}

} // namespace

namespace recon::gles3 {
void registerDebugOutputHandlers() {
    setGlHandler("gles32_glDebugMessageControl", debugMessageControl);
    setGlHandler("gles32_glDebugMessageInsert", [](const GlCall& c) { debugText(c, true); });
    setGlHandler("gles32_glPushDebugGroup", [](const GlCall& c) { debugText(c, false); });
    setGlHandler("gles32_glPopDebugGroup", popDebugGroup);
    setGlHandler("gles32_glGetDebugMessageLog", getDebugMessageLog);
    setGlHandler("gles32_glObjectLabel", [](const GlCall& c) { objectLabel(c, false); });
    setGlHandler("gles32_glObjectPtrLabel", [](const GlCall& c) { objectLabel(c, true); });
    setGlHandler("gles32_glGetObjectLabel", [](const GlCall& c) { getObjectLabel(c, false); });
    setGlHandler("gles32_glGetObjectPtrLabel", [](const GlCall& c) { getObjectLabel(c, true); });
    setGlHandler("gles32_glDebugMessageCallback", debugMessageCallback);
    setGlHandler("gles32_glGetPointerv", getPointerv);
}
} // namespace recon::gles3
