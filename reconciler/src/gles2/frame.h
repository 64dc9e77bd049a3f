// What every GLES 2.0 handler shares: the host table and its counted calls, the locked context
// data with the error report at the end, target memory within a cap, and the records' lookups.
#pragma once

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "reconciler/calls.h"
#include "reconciler/context_data.h"
#include "reconciler/deferral.h"
#include "reconciler/gl_decode.h"
#include "reconciler/gles2.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/pixel_transfer.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"

namespace recon::gles2 {

// The most a single call moves between target and host memory, and the most one draw streams.
constexpr uint64_t kMaxTransfer = 256ull << 20;

constexpr uint32_t kInvalidEnum = 0x0500;
constexpr uint32_t kInvalidValue = 0x0501;
constexpr uint32_t kInvalidOperation = 0x0502;
constexpr uint32_t kOutOfMemory = 0x0505;
constexpr uint32_t kInvalidFramebufferOperation = 0x0506;

inline hostwire_gles_imports* gl() { return reconciler_imports_get_gles_ptrs(); }

// A host call through the table, counted for the test support. An entry the host lacks answers
// zero (nothing for a call without a result) instead of being called.
template <typename F, typename... A>
inline auto hostCall(F f, _reconciler_call id, A... a) -> decltype(f(a...)) {
    reconciler_test_support_increment_hostside_call_counter(id);
    if (!f)
        return decltype(f(a...))();
    return f(a...);
}
#define RECON_HOST(fn, ...) ::recon::gles2::hostCall(gl()->fn, CALL_HOST_##fn, ##__VA_ARGS__)

inline uint32_t hostError() {
    if (!gl() || !gl()->glGetError)
        return 0;
    return RECON_HOST(glGetError);
}

// Whether the target's own library runs every call (and answers it).
inline bool targetExecution() {
    auto s = settings();
    return s->reconciler_settings.callOnTargetAPI != 0 || s->reconciler_settings.ignoreHostRenderer != 0;
}
// Whether the target's generated names and handles arrive in the message: the same test, since a
// target whose host renderer is ignored names its objects as one that runs its calls.
inline bool targetNames() { return targetExecution(); }

// The handler frame from lock to error report: the report runs on every path.
class Frame {
public:
    Frame(int pid, uint64_t tid, const char* name, uint32_t targetError)
        : pid(pid), tid(tid), name(name), targetError(targetError) {}
    ~Frame() {
        if (data)
            reconciler_object_manager_unlock_context_data(data);
        if (report)
            reconciler_object_manager_set_and_check_error_code(pid, tid, name, targetError, error);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    // Locks the calling thread's context data; prints the FATAL text without it.
    bool lock(const char* fatal) {
        data = reconciler_object_manager_lock_context_data(pid, tid);
        if (!data) {
            log(kFatal, fatal, pid, long(tid));
            return false;
        }
        if (!gl()) {
            log(kError, "%s: no host GLES library.", name);
            return false;
        }
        return true;
    }
    void unlock() {
        if (data)
            reconciler_object_manager_unlock_context_data(data);
        data = nullptr;
    }
    uint32_t fail(uint32_t code) { return error = code; }

    const int pid;
    const uint64_t tid;
    const char* const name;
    const uint32_t targetError;
    uint32_t error = 0;
    bool report = true;
    _reconciler_context_data* data = nullptr;
};

// Reads `bytes` of target memory; false when the size passes the cap.
inline bool readTarget(int pid, uint64_t tid, uint64_t address, uint64_t bytes, std::vector<uint8_t>& out) {
    if (bytes > kMaxTransfer)
        return false;
    out.assign(size_t(bytes), 0);
    if (bytes && address)
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(bytes), address, out.data());
    return true;
}

// Makes `out` `bytes` zeroed bytes; false, with `out` empty, when the host cannot allocate them.
inline bool allocateBlock(std::vector<uint8_t>& out, uint64_t bytes) {
    try {
        if (bytes > out.max_size())
            throw std::bad_alloc();
        out.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(out);
        return false;
    }
    return true;
}

// Reads `bytes` of target memory with no bound but what the host can allocate; false when it
// cannot. One shim request counts its bytes in 32 bits, so a larger read goes in pieces.
inline bool readTargetWhole(int pid, uint64_t tid, uint64_t address, uint64_t bytes, std::vector<uint8_t>& out) {
    if (!allocateBlock(out, bytes))
        return false;
    constexpr uint64_t kPiece = 0x80000000ull;
    for (uint64_t at = 0; address && at < bytes;) {
        const uint64_t piece = bytes - at <= 0xFFFFFFFFull ? bytes - at : kPiece;
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(piece), address + at,
                                                              out.data() + at);
        at += piece;
    }
    return true;
}

// Texture and sampler parameters move four values for GL_TEXTURE_BORDER_COLOR, one otherwise; the
// vector setters read them from target memory (zeros where the address is 0).
inline uint32_t parameterValueCount(uint32_t pname) { return pname == 0x1004 ? 4 : 1; }
inline void readParameterValues(int pid, uint64_t tid, uint32_t pname, uint64_t address, uint32_t values[4]) {
    if (address)
        reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, 4 * parameterValueCount(pname), address,
                                                              values);
}

_reconciler_vertex_array_object_descriptor* boundVertexArray(_reconciler_context_data* data);
// The binding point's slot, or -1 for an enum that is not one of the thirteen.
int bindingSlot(uint32_t target);
// A vertex array's field for a binding slot; null for a slot outside the thirteen.
uint32_t* vertexArrayBinding(_reconciler_vertex_array_object_descriptor* va, int slot);
// The bound vertex array's field for a slot: null for a slot outside the thirteen, or when the
// bound vertex array has no record.
uint32_t* bufferBindingAt(_reconciler_context_data* data, int slot);
// Binding another vertex array takes the context's twelve points (all but the element array
// buffer) and the indexed shader-storage record along from the one bound before.
void carryContextBindings(_reconciler_context_data* data, uint32_t from, _reconciler_vertex_array_object_descriptor* to);
_reconciler_buffer_object_descriptor* findBuffer(_reconciler_context_data* data, uint32_t name);
// Gives a buffer made without data its zeroed copy of `cachedSize` bytes; false, with the FATAL
// line, when that copy cannot be had.
bool ensureDataCopy(_reconciler_buffer_object_descriptor* b);
_reconciler_program_descriptor* findProgram(_reconciler_context_data* data, uint32_t name);
_reconciler_shader_descriptor* findShader(_reconciler_context_data* data, uint32_t name);
// What GL would say of a name that is not a program (shader): 0 when it is one, GL_INVALID_OPERATION
// when it names the other kind, GL_INVALID_VALUE otherwise.
uint32_t programErrorCheck(_reconciler_context_data* data, uint32_t name);
uint32_t shaderErrorCheck(_reconciler_context_data* data, uint32_t name);
// Whether the context shows the target a GL extension: one the reconciler knows that the host
// (and, while the target runs its calls, the target's library) offers.
bool supportedExtension(const Frame& f, const char* name);

// The host object of a target name of the kind (GEN_*), made on the host and recorded when the
// name is new: buffers, textures, framebuffers and renderbuffers bound before generation. Name 0
// is host name 0. False (with the call's error in the frame and `failure` logged with the name)
// when the host cannot make one.
bool createUponBinding(Frame& f, int type, uint32_t name, uint32_t* host, const char* failure);

// The one preparation of shader text from the target: the strings joined, the layout qualifiers
// checked, comments, blank runs and #include lines dropped, and foreign #version lines when the
// shader filter is on. `merged` is the text as the target gave it. With `printed`, printShaderSource
// prints the strings and the fixed text (glShaderSource's, not a separable program's).
struct PreparedSource {
    std::string merged, fixed;
};
PreparedSource prepareShaderSource(const std::vector<std::string>& texts, bool printed);
// A program binary the host loads in place of a link (glProgramBinary): its host format and bytes.
struct HostBinary {
    uint32_t format = 0;
    const void* bytes = nullptr;
    int32_t length = 0;
};
// The link road of a host program under a target name whose descriptor exists (the frame holds
// the lock): the target's attribute locations first when its own library runs the calls, the host
// link, the link statuses, the attribute list and the post-link records. With a binary, the host
// loads it instead of linking, and its attribute locations are the binary's own in either mode.
void linkHostProgram(Frame& f, uint32_t program, const HostBinary* binary = nullptr);
// glCreateShaderProgramv's road for the separable program it made: the target's attribute
// locations first when its own library runs the calls, the host link (none when the host's
// glCreateShaderProgramv has linked it), the attribute list, the post-link records and last the
// link status. False when the target is to get no name.
bool linkSeparableProgram(Frame& f, uint32_t program, bool linkedByHost = false);

// Replaces the buffer's data copy with the host's store, read through the generic shader-storage
// binding point, which is then restored. False when the host could not give it (the old copy stays;
// *error is the refusing host call's error, 0 when none was reported).
bool readBackStorage(_reconciler_context_data* data, _reconciler_buffer_object_descriptor* buffer, uint32_t* error);

// The compressed image uploads by kind: 0 glCompressedTexImage2D, 1 the OES 3D form, 2 the 2D
// sub-image, 3 the OES 3D sub-image, 4 glCompressedTexImage3D, 5 glCompressedTexSubImage3D.
void compressedImage(const GlCall& c, int kind);

// The copies and mipmap generation call the host without the context data; the deferred texture
// state reaches the host first.
template <typename Call>
void unlocked(const GlCall& c, Call call) {
    gles20_deferral_sync_texture_state(c.pid, c.tid);
    Frame f(c.pid, c.tid, c.row->handler, c.error);
    if (!gl())
        return;
    call();
    f.fail(hostError());
}


} // namespace recon::gles2
