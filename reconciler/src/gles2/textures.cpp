// Textures: binding (made on the host at first bind), uploads from target memory under the
// recorded unpack state, compressed images, copies, parameters and their queries, immutable
// storage and name queries. Re-specified and deleted textures stop being EGL image siblings.
#include <algorithm>
#include <memory>

#include "frame.h"
#include "reconciler/deferral.h"
#include "reconciler/egl_images.h"
#include "reconciler/names.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// Tells pixelSpan() whether the depth counts. The two 2D kinds give false and both the core and
// the OES 3D kinds give true, so a new 3D upload kind has to be added here or its image would be
// measured as a 2D one.
bool threeDimensional(int type) {
    return type == TEX_IMAGE_3D || type == TEX_IMAGE_3D_OES || type == TEX_SUB_IMAGE_3D || type == TEX_SUB_IMAGE_3D_OES;
}


} // namespace


// Translates the target's texture name into the host's, binds that name on the host, and records
// the binding under the target's own name once the host has accepted it. The host name is used for
// the host call alone; the maps written at the end hold target names.
void gles20_glBindTexture(int pid, uint64_t tid, uint32_t target, uint32_t texture, uint32_t target_error) {
    // The frame carries the error code the target got for the same call. f.data may be used once
    // lock() has returned true; when it returns false there is no context to work on and the call
    // ends.
    Frame f(pid, tid, "gles20_glBindTexture", target_error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glBindTexture() will not execute.\n"))
        return;
    // The external target exists in GLES only through this extension, so the call is refused with
    // GL_INVALID_OPERATION before a host texture is made for the name.
    if (target == GL_TEXTURE_EXTERNAL_OES && !supportedExtension(f, "GL_OES_EGL_image_external")) {
        log(kError, "Cannot execute glBindTexture() as GL_OES_EGL_image_external extension is not supported on both: "
                    "target and host");
        f.fail(kInvalidOperation);
        return;
    }
    uint32_t host = 0;
    // Runs before the image lookup and the bind because both need the texture to exist. If no host
    // name can be had, nothing is bound and no record changes.
    if (!createUponBinding(f, GEN_TEXTURE, texture, &host,
                           "Could not execute generate-upon-binding path for target-side texture object id [%d]! "
                           "Host-side will NOT execute the call\n"))
        return;
    uint64_t image = 0;
    // Only a nonzero name bound to the external target can have an EGL image behind it that needs
    // refreshing. The refresh comes before the bind, and when it returns false the bind is not
    // sent. A plain GL_TEXTURE_2D bind takes the else branch, which just logs.
    if (target == GL_TEXTURE_EXTERNAL_OES && texture &&
        reconciler_object_manager_get_egl_image(pid, texture, GL_TEXTURE, &image)) {
        if (!recon::refreshServiceTexture(pid, tid, f.data, image, nullptr, false))
            return;
    } else {
        log(kDebug, "In glBindTexture - Either this isn't an External Texture, or we can't get the egl image used to "
                    "create the texture.");
    }
    // Bound at once on the host, also while commands are deferred: a bind the host refuses must
    // reach the target as an error and leave no record. Its active unit must be the target's first.
    gles20_deferral_sync_texture_state(pid, tid);
    RECON_HOST(glBindTexture, target, host);
    // fail() hands back the code it was given, with 0 standing for no error, so one call both
    // passes on the host's answer and decides whether the records below are updated.
    if (f.fail(hostError()) != 0) {
        log(kError, "glBindTexture() failed, host side context data won't be updated.");
        return;
    }
    // GL counts a generated name as a texture only after its first bind, and glIsTexture answers
    // from this flag. Name 0 is the default texture and not an object, so it must not get an
    // entry: the [] lookup would create one.
    if (texture)
        f.data->data_shared->textures[texture].bound = true;
    // Keyed by active unit and then by target. With unit 2 active, binding name 7 to GL_TEXTURE_2D
    // leaves that unit's external binding and the other units alone. Binding 0 stores 0 and does
    // not erase the entry.
    f.data->texture_bindings[f.data->active_texture][target] = texture;
    // The deferred record answers the target's queries of the binding.
    if (f.data->deferred_global && recon::deferredTextureTarget(target))
        gles20_deferral_global_state_set_texture_binding(f.data->deferred_global, target, texture);
}

// One path for the pixel uploads, whole and partial. It checks the OES 3D extension, finds out
// whether the pixels come from an unpack buffer or from target memory, copies them over in the
// latter case, and then makes the host call chosen by type. The sub-image kinds use the offsets,
// the whole-image kinds use internalformat and border.
void gles20_shared_tex_handle(int type, const char* name, int pid, uint64_t tid, const _shared_tex_handler_input& in,
                              uint32_t target_error) {
    log(kTrace, "gles20_shared_tex_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld])\n", type, pid,
        long(tid));
    // The upload acts on the texture bound to the host's active unit, so deferred texture state
    // has to reach the host first. Otherwise the pixels could land in another texture.
    gles20_deferral_sync_texture_state(pid, tid);
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glTex*Image*OES() will not execute.\n"))
        return;
    // Only the OES entry points depend on the extension. The core 3D kinds share this function and
    // pass without the test.
    if ((type == TEX_IMAGE_3D_OES || type == TEX_SUB_IMAGE_3D_OES) && !supportedExtension(f, "GL_OES_texture_3D")) {
        log(kError, "OES_texture_3D extension not supported.");
        f.fail(kInvalidOperation);
        return;
    }
    // The unpack buffer binding is looked up through this descriptor. Without it there is no
    // telling whether in.pixels is an address or a buffer offset, so the host is not called.
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
            f.data->bound_vertex_array);
        return;
    }
    // Declared outside the branch so that the copied pixels live until the host call below has
    // returned. GL takes client pixels during the call, so the block can be freed on leaving the
    // function.
    std::unique_ptr<uint8_t[]> block;
    // This value goes to the host unchanged in two cases: with an unpack buffer bound it is a byte
    // offset into that buffer, and when it is 0 without a buffer it is a null pointer, with which
    // a whole-image call allocates storage and uploads nothing. In the remaining case it is a
    // target address, meaningless to the host, and is replaced below.
    const void* pixels = reinterpret_cast<const void*>(uintptr_t(in.pixels));
    uint32_t unpackBuffer = 0;
    reconciler_data_get_target_bind_buffer(va, GL_PIXEL_UNPACK_BUFFER, &unpackBuffer);
    if (!unpackBuffer && in.pixels) {
        // The block covers every byte the host reads under the full unpack state; it is read
        // from the target in one read, from the first byte GL touches.
        PixelSpan span;
        // The span is counted in bytes from in.pixels: from is the first byte GL takes and to is
        // one past the last. With from 16 and to 80, the block has 80 bytes, bytes 0 to 15 are
        // cleared, and 64 bytes are read from in.pixels + 16 into block + 16.
        switch (pixelSpan(f.data->fixed.unpack, f.data->unpack_alignment, in.format, in.type, int32_t(in.width),
                          int32_t(in.height), int32_t(in.depth), threeDimensional(type), kMaxTransfer, &span)) {
        case SpanResult::Ok:
            // Only the bytes before the first one GL takes are never read: no need to clear the rest.
            block.reset(new uint8_t[size_t(span.to)]);
            memset(block.get(), 0, size_t(span.from));
            reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, uint32_t(span.to - span.from),
                                                                  in.pixels + span.from, block.get() + span.from);
            // The host gets the start of the block, not the first byte read, because it applies
            // the unpack skips itself. Passing block + from would make it skip twice.
            pixels = block.get();
            break;
        case SpanResult::TooLarge:
            log(kFatal, "Out of memory while trying to allocate space for host-side data storage. Host-side will NOT "
                        "execute the call\n");
            f.fail(kOutOfMemory);
            return;
        // A format and type pair without a known size cannot be measured, so nothing can be read
        // from the target. The error is raised here and the host is not asked.
        case SpanResult::BadFormat:
            log(kError, "%s: format [0x%x] and type [0x%x] have no size, GL_INVALID_ENUM is generated.", name,
                in.format, in.type);
            f.fail(kInvalidEnum);
            return;
        case SpanResult::Empty:
        case SpanResult::BadSize:
            // Nothing to read: the host answers the sizes itself.
            pixels = nullptr;
            break;
        }
    }
    // Core glTexImage3D takes internalformat as a signed value while the OES form takes it
    // unsigned, hence the different casts. The sizes are cast back to signed, so a negative width
    // from the target reaches the host as negative and is judged there.
    switch (type) {
    case TEX_IMAGE_2D:
        RECON_HOST(glTexImage2D, in.target, int32_t(in.level), int32_t(in.internalformat), int32_t(in.width),
                   int32_t(in.height), int32_t(in.border), in.format, in.type, pixels);
        break;
    case TEX_IMAGE_3D:
        RECON_HOST(glTexImage3D, in.target, int32_t(in.level), int32_t(in.internalformat), int32_t(in.width),
                   int32_t(in.height), int32_t(in.depth), int32_t(in.border), in.format, in.type, pixels);
        break;
    case TEX_IMAGE_3D_OES:
        RECON_HOST(glTexImage3DOES, in.target, int32_t(in.level), in.internalformat, int32_t(in.width),
                   int32_t(in.height), int32_t(in.depth), int32_t(in.border), in.format, in.type, pixels);
        break;
    case TEX_SUB_IMAGE_2D:
        RECON_HOST(glTexSubImage2D, in.target, int32_t(in.level), int32_t(in.xoffset), int32_t(in.yoffset),
                   int32_t(in.width), int32_t(in.height), in.format, in.type, pixels);
        break;
    case TEX_SUB_IMAGE_3D:
        RECON_HOST(glTexSubImage3D, in.target, int32_t(in.level), int32_t(in.xoffset), int32_t(in.yoffset),
                   int32_t(in.zoffset), int32_t(in.width), int32_t(in.height), int32_t(in.depth), in.format, in.type,
                   pixels);
        break;
    case TEX_SUB_IMAGE_3D_OES:
        RECON_HOST(glTexSubImage3DOES, in.target, int32_t(in.level), int32_t(in.xoffset), int32_t(in.yoffset),
                   int32_t(in.zoffset), int32_t(in.width), int32_t(in.height), int32_t(in.depth), in.format, in.type,
                   pixels);
        break;
    default: log(kFatal, "Unrecognized handler [%d]\n", type); break; // the host's error is still read
    }
    // Reached by every type, including an unknown one. A result of 0 means that the upload went
    // through.
    f.fail(hostError());
}

namespace {

// The bound texture of the call's target on the active unit is no image sibling any more.
void orphanBound(int pid, uint64_t tid, uint32_t target) {
    // Takes and releases the context by hand instead of through a Frame, since the upload that
    // follows takes its own lock. A null result means that nothing was locked, so there is nothing
    // to release on that path.
    _reconciler_context_data* d = reconciler_object_manager_lock_context_data(pid, tid);
    if (!d) {
        log(kFatal, "Could not retrieve context data for current <%d, %ld> pid/tid pair. gles20_glTexImage2D will not "
                    "execute.\n",
            pid, long(tid));
        return;
    }
    // The name is copied to a local while the context is held, because the marking runs after the
    // unlock and needs the address of the name as an array of one. If the marking fails, only a
    // warning is logged and the caller still goes on to the upload.
    uint32_t bound = recon::boundTexture(d, target);
    reconciler_object_manager_unlock_context_data(d);
    if (!reconciler_object_manager_set_egl_image_sibling_orphaned(pid, tid, &bound, GL_TEXTURE, 1))
        log(kWarn, "In glTexImage2D current texture unit's target texture handle could not be marked as orphaned.");
}

} // namespace

// The compressed uploads (2D, OES 3D and core 3D, whole and sub-images): the size is the target's,
// refused when negative; nothing is read from address 0.
void recon::gles2::compressedImage(const GlCall& c, int kind) {
    // Indexed by kind, so the row order is tied to the switch at the end of this function and to
    // the kind numbers passed at registration. Rows 0 to 3 are the GLES2 forms, 4 and 5 the core
    // 3D ones. A new row belongs at the end, together with its own case.
    static const struct {
        const char* handler;
        // Format for the message logged when the context cannot be locked. It has to take the pid
        // as %d and the tid as %ld, in that order.
        const char* missing;
        // Whether a failed read of the image gives the target GL_OUT_OF_MEMORY. Where it is false
        // the failure is logged and the call ends without raising that error. Only the two OES 3D
        // forms set it.
        bool failOnMemory;
        // Argument index of the image size; the data address is the next argument. For
        // glCompressedTexImage2D the arguments 0 to 5 are target, level, internalformat, width,
        // height and border, so the size is 6 and the address 7. The sub-image form has two
        // offsets and a format instead of internalformat and border, which moves the size to 7.
        int sizeField;
    } kCompressed[] = {
        {"gles20_glCompressedTexImage2D", "Could not acquire context data for <%d, %ld> pid/tid pair.\n", false, 6},
        {"gles20_glCompressedTexImage3DOES",
         "Could not acquire context data for <%d, %ld> pid/tid pair. glCompressedTexImage3DOES() will not execute.\n",
         true, 7},
        {"gles20_glCompressedTexSubImage2D", "Could not acquire context data for <%d, %ld> pid/tid pair.\n", false, 7},
        {"gles20_glCompressedTexSubImage3DOES",
         "Could not acquire context data for <%d, %ld> pid/tid pair. glCompressedTexSubImage3DOES() will not "
         "execute.\n",
         true, 9},
        {"gles30_glCompressedTexImage3D", "Could not acquire context data for <%d, %ld> pid/tid pair.\n", false, 7},
        {"gles30_glCompressedTexSubImage3D", "Could not acquire context data for <%d, %ld> pid/tid pair.\n", false, 9},
    };
    // There is no range check on kind: it must be 0 to 5.
    const auto& k = kCompressed[kind];
    // The core 3D forms read their image under the lock and call the host without it.
    const bool core3D = kind >= 4;
    Frame f(c.pid, c.tid, k.handler, c.error);
    const int32_t size = c.i32(k.sizeField);
    const uint64_t address = c.u64(k.sizeField + 1);
    // Done before the lock and before any conversion, as fail() works on a frame that is not
    // locked. The size is later widened to an unsigned 64-bit length, where -1 would turn into an
    // enormous read. A size of 0 is let through for the host to judge.
    if (size < 0) {
        if (kind == 4)
            log(kError, "glCompressedTexImage3D() report error code [0x%04x]. Host-side will NOT execute the call.\n",
                kInvalidValue);
        else if (kind == 5)
            log(kError, "glCompressedTexSubImage3D() report error code [%d]. Host-side will NOT execute the call.\n",
                kInvalidValue);
        else
            log(kError, "Imagesize is less than zero, GL_INVALID_VALUE is generated.");
        f.fail(kInvalidValue);
        return;
    }
    // As in the other uploads, the host's active unit and its binding must be the target's before
    // the image is sent.
    gles20_deferral_sync_texture_state(c.pid, c.tid);
    if (!f.lock(k.missing))
        return;
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d].\n",
            f.data->bound_vertex_array);
        // A desync: the core forms leave the target's code unchecked.
        if (core3D)
            f.report = false;
        return;
    }
    // Holds the copied image and has to outlive the host call, since data may point into it.
    std::vector<uint8_t> block;
    const void* data = reinterpret_cast<const void*>(uintptr_t(address));
    uint32_t unpackBuffer = 0;
    reconciler_data_get_target_bind_buffer(va, GL_PIXEL_UNPACK_BUFFER, &unpackBuffer);
    // Three cases. With an unpack buffer bound, data stays the target's value, which is an offset
    // into that buffer. Without one, address 0 or size 0 gives the host a null pointer along with
    // the unchanged size. Otherwise the bytes are copied: size 8 at address 0x1000 reads the 8
    // bytes from 0x1000 on, and data points at the copy.
    if (!unpackBuffer) {
        data = nullptr;
        if (address && size > 0) {
            if (!readTarget(c.pid, c.tid, address, uint64_t(size), block)) {
                log(kind == 3 ? kError : kFatal,
                    "Out of memory (%d bytes needed) while trying to allocate space for host-side data storage. "
                    "Host-side will NOT execute the call\n",
                    size);
                if (k.failOnMemory)
                    f.fail(kOutOfMemory);
                return;
            }
            data = block.data();
        }
    }
    // From here on only the call's arguments, size and data are used. Nothing below may touch
    // f.data, because for the core forms the context is no longer held.
    if (core3D)
        f.unlock();
    // The argument numbers follow each GL signature up to the size field. Whole images carry
    // internalformat at 2 and a border last; sub-images carry offsets from 2 on and the format
    // last, which is argument 6 in 2D and 8 in 3D. The default branch is kind 5.
    switch (kind) {
    case 0:
        RECON_HOST(glCompressedTexImage2D, c.u32(0), c.i32(1), c.u32(2), c.i32(3), c.i32(4), c.i32(5), size, data);
        break;
    case 1:
        RECON_HOST(glCompressedTexImage3DOES, c.u32(0), c.i32(1), c.u32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                   size, data);
        break;
    case 2:
        RECON_HOST(glCompressedTexSubImage2D, c.u32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), c.u32(6),
                   size, data);
        break;
    case 3:
        RECON_HOST(glCompressedTexSubImage3DOES, c.u32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5),
                   c.i32(6), c.i32(7), c.u32(8), size, data);
        break;
    case 4:
        RECON_HOST(glCompressedTexImage3D, c.u32(0), c.i32(1), c.u32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                   size, data);
        break;
    default:
        RECON_HOST(glCompressedTexSubImage3D, c.u32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                   c.i32(7), c.u32(8), size, data);
        break;
    }
    f.fail(hostError());
}

namespace {


// Unpacks the glTexImage2D arguments in signature order. The offsets are left alone, as the
// TEX_IMAGE_2D case does not read them.
_shared_tex_handler_input image2D(const GlCall& c) {
    _shared_tex_handler_input in;
    in.target = c.u32(0);
    in.level = c.u32(1);
    in.internalformat = c.u32(2);
    in.width = c.u32(3);
    in.height = c.u32(4);
    // A 2D image is a single layer. The upload passes depth on to pixelSpan() for 2D kinds as
    // well, so it needs a value here although the target sends none.
    in.depth = 1;
    in.border = c.u32(5);
    in.format = c.u32(6);
    in.type = c.u32(7);
    in.pixels = c.u64(8);
    return in;
}

} // namespace

bool gles20_shared_tex_parameter_handle(int type, const char* name, int pid, uint64_t tid,
                                        const _shared_tex_parameter_handler_input& in, uint32_t target_error) {
    log(kTrace, "gles20_shared_tex_parameter_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld])\n",
        type, pid, long(tid));
    gles20_deferral_sync_texture_state(pid, tid);
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glTexParameter*() will not "
                "execute.\n"))
        return false;
    // Room for the longest parameter, such as a border colour with its four components. Entries
    // that are not filled in stay 0. The same 32-bit words serve the float, signed and unsigned
    // calls, which only view them differently.
    uint32_t values[4] = {};
    if (type == TEX_PARAMETER_FV || type == TEX_PARAMETER_IV || type == TEX_PARAMETER_IIV ||
        type == TEX_PARAMETER_IUIV)
        readParameterValues(pid, tid, in.pname, in.value, values);
    const void* scalar = reinterpret_cast<const void*>(uintptr_t(in.value));
    switch (type) {
    case TEX_PARAMETER_F: RECON_HOST(glTexParameterf, in.target, in.pname, *static_cast<const float*>(scalar)); break;
    case TEX_PARAMETER_FV: RECON_HOST(glTexParameterfv, in.target, in.pname, reinterpret_cast<float*>(values)); break;
    case TEX_PARAMETER_I: RECON_HOST(glTexParameteri, in.target, in.pname, *static_cast<const int32_t*>(scalar)); break;
    case TEX_PARAMETER_IV: RECON_HOST(glTexParameteriv, in.target, in.pname, reinterpret_cast<int32_t*>(values)); break;
    case TEX_PARAMETER_IIV:
        RECON_HOST(glTexParameterIiv, in.target, in.pname, reinterpret_cast<int32_t*>(values));
        break;
    case TEX_PARAMETER_IUIV: RECON_HOST(glTexParameterIuiv, in.target, in.pname, values); break;
    default: log(kFatal, "Unrecognized handler [%d]\n", type); break; // the host's error is still read
    }
    const uint32_t error = hostError();
    // Anisotropy is an optional filter setting, so an error on it is treated apart: it is logged
    // as a warning, the frame's report is turned off, and the error is recorded for the target
    // through the object manager. The context is released before that call, in the same order as
    // in orphanBound(). The return value is then the manager's, not the host's.
    if (error != 0 && in.pname == GL_TEXTURE_MAX_ANISOTROPY_EXT) {
        log(kWarn, "Cannot execute glTexParameter*v(), as GL_TEXTURE_MAX_ANISOTROPY_EXT, as the "
                   "EXT_texture_filter_anisotropic is not supported. ");
        f.report = false;
        f.unlock();
        return reconciler_object_manager_set_gles_error(pid, tid, error);
    }
    f.fail(error);
    return error == 0;
}

// Has the host write the answer into a local array and copies it to the target's memory
// afterwards, since the host cannot write to a target address itself. Only the two level kinds use
// in.level.
void gles20_shared_get_tex_parameter_handle(int type, const char* name, int pid, uint64_t tid,
                                            const _shared_get_tex_parameter_handler_input& in,
                                            uint32_t target_error) {
    log(kTrace, "gles20_shared_get_tex_parameter_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld])\n",
        type, pid, long(tid));
    gles20_deferral_sync_texture_state(pid, tid);
    Frame f(pid, tid, name, target_error);
    if (!f.lock("gles20_shared_get_tex_parameter_handle: Could not retrieve context data for current <%d, %ld>.\n"))
        return;
    // This parameter name comes from the external image extension, so the query is refused without
    // it. Other names go to the host unchecked.
    if (in.pname == GL_REQUIRED_TEXTURE_IMAGE_UNITS_OES && !supportedExtension(f, "GL_OES_EGL_image_external")) {
        log(kError, "Cannot execute glGetTexParameterfv() as GL_OES_EGL_image_external extension is not supported on "
                    "both: target and host");
        f.fail(kInvalidOperation);
        return;
    }
    // Each value takes 4 bytes, whether float or integer: a single-valued parameter writes 4 bytes
    // back, a four-valued one 16, which is all that result holds. A parameter with more values
    // would need a larger array here.
    const uint32_t bytes = 4 * parameterValueCount(in.pname);
    uint32_t result[4] = {};
    switch (type) {
    case GET_TEX_PARAMETER_FV:
        RECON_HOST(glGetTexParameterfv, in.target, in.pname, reinterpret_cast<float*>(result));
        break;
    case GET_TEX_LEVEL_PARAMETER_FV:
        RECON_HOST(glGetTexLevelParameterfv, in.target, int32_t(in.level), in.pname, reinterpret_cast<float*>(result));
        break;
    case GET_TEX_PARAMETER_IV:
        RECON_HOST(glGetTexParameteriv, in.target, in.pname, reinterpret_cast<int32_t*>(result));
        break;
    case GET_TEX_PARAMETER_IIV:
        RECON_HOST(glGetTexParameterIiv, in.target, in.pname, reinterpret_cast<int32_t*>(result));
        break;
    case GET_TEX_PARAMETER_IUIV: RECON_HOST(glGetTexParameterIuiv, in.target, in.pname, result); break;
    case GET_TEX_LEVEL_PARAMETER_IV:
        RECON_HOST(glGetTexLevelParameteriv, in.target, int32_t(in.level), in.pname,
                   reinterpret_cast<int32_t*>(result));
        break;
    default:
        // Nothing to write; the host's error is still read.
        log(kFatal, "Unrecognized handler [%d]\n", type);
        f.fail(hostError());
        return;
    }
    // The target's memory is left untouched after a host error, as GL leaves params unchanged
    // then. Nothing is written either while targetNames() is true or when the target gave address
    // 0.
    if (f.fail(hostError()) == 0 && !targetNames() && in.params)
        reconciler_shim_dispatch_write_to_shim_address_space(pid, tid, bytes, result, in.params);
}

// Allocates immutable storage on the host. sizes must hold as many entries as the type has
// dimensions: width for 1D, width and height for 2D, and the depth as well for 3D. Its length is
// not passed, so an array of two given with a 3D type would be read past its end.
void gles20_shared_tex_storage_ext_handle(int type, const char* name, int pid, uint64_t tid, uint32_t target,
                                          int32_t levels, uint32_t internalformat, const int32_t* sizes,
                                          uint32_t target_error) {
    log(kTrace, "gles20_shared_tex_storage_ext_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] "
                "target=[%d] levels=[%d] internalformat=[%d] value=[%8p])\n",
        type, pid, long(tid), target, levels, internalformat, static_cast<const void*>(sizes));
    gles20_deferral_sync_texture_state(pid, tid);
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair.\n"))
        return;
    // Only the EXT entry points need the extension. TEX_STORAGE_2D and TEX_STORAGE_3D are the core
    // calls and go straight to the host.
    if ((type == TEX_STORAGE_1D_EXT || type == TEX_STORAGE_2D_EXT || type == TEX_STORAGE_3D_EXT) &&
        !supportedExtension(f, "GL_EXT_texture_storage")) {
        log(kError, "GLES_EXTENSION_GL_EXT_TEXTURE_STORAGE extensions not supported.");
        f.fail(kInvalidOperation);
        return;
    }
    switch (type) {
    case TEX_STORAGE_1D_EXT: RECON_HOST(glTexStorage1DEXT, target, levels, internalformat, sizes[0]); break;
    case TEX_STORAGE_2D: RECON_HOST(glTexStorage2D, target, levels, internalformat, sizes[0], sizes[1]); break;
    case TEX_STORAGE_2D_EXT: RECON_HOST(glTexStorage2DEXT, target, levels, internalformat, sizes[0], sizes[1]); break;
    case TEX_STORAGE_3D:
        RECON_HOST(glTexStorage3D, target, levels, internalformat, sizes[0], sizes[1], sizes[2]);
        break;
    case TEX_STORAGE_3D_EXT:
        RECON_HOST(glTexStorage3DEXT, target, levels, internalformat, sizes[0], sizes[1], sizes[2]);
        break;
    default: log(kFatal, "Unrecognized handler [%d]\n", type); break; // the host's error is still read
    }
    f.fail(hostError());
}

namespace recon::gles2 {

// Connects each call name with the code that replays it. The index given to u32(), i32(), f32() or
// u64() is the position of the argument in the GL signature, counted from 0; pid, tid and the
// target's error code travel beside the arguments. A wrong index would still compile and would
// pass another argument's value.
void registerTextureHandlers() {
    setGlHandler("gles20_glBindTexture",
                 [](const GlCall& c) { gles20_glBindTexture(c.pid, c.tid, c.u32(0), c.u32(1), c.error); });
    // The bound texture stops being an image sibling before its image is specified again. The two
    // steps each take the context themselves, and orphanBound() has let go of it by the time the
    // upload asks for it.
    setGlHandler("gles20_glTexImage2D", [](const GlCall& c) {
        orphanBound(c.pid, c.tid, c.u32(0));
        gles20_shared_tex_handle(TEX_IMAGE_2D, "gles20_glTexImage2D", c.pid, c.tid, image2D(c), c.error);
    });
    // The depth at 5 moves everything behind it up by one compared with glTexImage2D: border is 6
    // instead of 5, and the pixel address 9 instead of 8.
    setGlHandler("gles20_glTexImage3DOES", [](const GlCall& c) {
        _shared_tex_handler_input in;
        in.target = c.u32(0);
        in.level = c.u32(1);
        in.internalformat = c.u32(2);
        in.width = c.u32(3);
        in.height = c.u32(4);
        in.depth = c.u32(5);
        in.border = c.u32(6);
        in.format = c.u32(7);
        in.type = c.u32(8);
        in.pixels = c.u64(9);
        gles20_shared_tex_handle(TEX_IMAGE_3D_OES, "gles20_glTexImage3DOES", c.pid, c.tid, in, c.error);
    });
    // Sub-images have two offsets at 2 and 3 and neither internalformat nor border. The pixel
    // address is at 8 as for the whole image, but width and height are at 4 and 5. As there, depth
    // is set to 1 for the size calculation.
    setGlHandler("gles20_glTexSubImage2D", [](const GlCall& c) {
        _shared_tex_handler_input in;
        in.target = c.u32(0);
        in.level = c.u32(1);
        in.xoffset = c.u32(2);
        in.yoffset = c.u32(3);
        in.width = c.u32(4);
        in.height = c.u32(5);
        in.depth = 1;
        in.format = c.u32(6);
        in.type = c.u32(7);
        in.pixels = c.u64(8);
        gles20_shared_tex_handle(TEX_SUB_IMAGE_2D, "gles20_glTexSubImage2D", c.pid, c.tid, in, c.error);
    });
    // The third offset and the depth put the pixel address at 10, the highest index among the
    // uploads.
    setGlHandler("gles20_glTexSubImage3DOES", [](const GlCall& c) {
        _shared_tex_handler_input in;
        in.target = c.u32(0);
        in.level = c.u32(1);
        in.xoffset = c.u32(2);
        in.yoffset = c.u32(3);
        in.zoffset = c.u32(4);
        in.width = c.u32(5);
        in.height = c.u32(6);
        in.depth = c.u32(7);
        in.format = c.u32(8);
        in.type = c.u32(9);
        in.pixels = c.u64(10);
        gles20_shared_tex_handle(TEX_SUB_IMAGE_3D_OES, "gles20_glTexSubImage3DOES", c.pid, c.tid, in, c.error);
    });
    // The second argument is the row of kCompressed, which has to name the same call as the
    // handler does.
    setGlHandler("gles20_glCompressedTexImage2D", [](const GlCall& c) { compressedImage(c, 0); });
    setGlHandler("gles20_glCompressedTexImage3DOES", [](const GlCall& c) { compressedImage(c, 1); });
    setGlHandler("gles20_glCompressedTexSubImage2D", [](const GlCall& c) { compressedImage(c, 2); });
    setGlHandler("gles20_glCompressedTexSubImage3DOES", [](const GlCall& c) { compressedImage(c, 3); });
    // A copy takes its pixels from the host's own framebuffer, so no target memory is read and the
    // arguments can go to the host as they are. The closure holds c by reference and is valid only
    // while this handler runs.
    setGlHandler("gles20_glCopyTexImage2D", [](const GlCall& c) {
        unlocked(c, [&] {
            RECON_HOST(glCopyTexImage2D, c.u32(0), c.i32(1), c.u32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                       c.i32(7));
        });
    });
    setGlHandler("gles20_glCopyTexSubImage2D", [](const GlCall& c) {
        unlocked(c, [&] {
            RECON_HOST(glCopyTexSubImage2D, c.u32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                       c.i32(7));
        });
    });
    setGlHandler("gles20_glCopyTexSubImage3DOES", [](const GlCall& c) {
        unlocked(c, [&] {
            RECON_HOST(glCopyTexSubImage3DOES, c.u32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                       c.i32(7), c.i32(8));
        });
    });
    // The levels are computed by the host from its own base image, so the target is the sole
    // argument.
    setGlHandler("gles20_glGenerateMipmap",
                 [](const GlCall& c) { unlocked(c, [&] { RECON_HOST(glGenerateMipmap, c.u32(0)); }); });
    // The value is passed as the address of the local v, which stays alive until the handler
    // returns. Note the order of the initializer: pname, argument 1, comes before target, argument
    // 0.
    setGlHandler("gles20_glTexParameterf", [](const GlCall& c) {
        const float v = c.f32(2);
        gles20_shared_tex_parameter_handle(TEX_PARAMETER_F, "gles20_glTexParameterf", c.pid, c.tid,
                                           {c.u32(1), c.u32(0), uint64_t(uintptr_t(&v))}, c.error);
    });
    setGlHandler("gles20_glTexParameteri", [](const GlCall& c) {
        const int32_t v = c.i32(2);
        gles20_shared_tex_parameter_handle(TEX_PARAMETER_I, "gles20_glTexParameteri", c.pid, c.tid,
                                           {c.u32(1), c.u32(0), uint64_t(uintptr_t(&v))}, c.error);
    });
    // Unlike in the scalar forms, the third field here is the target's own address, and the values
    // are fetched from there.
    setGlHandler("gles20_glTexParameterfv", [](const GlCall& c) {
        gles20_shared_tex_parameter_handle(TEX_PARAMETER_FV, "gles20_glTexParameterfv", c.pid, c.tid,
                                           {c.u32(1), c.u32(0), c.u64(2)}, c.error);
    });
    setGlHandler("gles20_glTexParameteriv", [](const GlCall& c) {
        gles20_shared_tex_parameter_handle(TEX_PARAMETER_IV, "gles20_glTexParameteriv", c.pid, c.tid,
                                           {c.u32(1), c.u32(0), c.u64(2)}, c.error);
    });
    // The initializer starts with target here, the reverse of the setters. The 0 fills the level,
    // which this kind of query does not use.
    setGlHandler("gles20_glGetTexParameterfv", [](const GlCall& c) {
        gles20_shared_get_tex_parameter_handle(GET_TEX_PARAMETER_FV, "gles20_glGetTexParameterfv", c.pid, c.tid,
                                               {c.u32(0), c.u32(1), 0, c.u64(2)}, c.error);
    });
    setGlHandler("gles20_glGetTexParameteriv", [](const GlCall& c) {
        gles20_shared_get_tex_parameter_handle(GET_TEX_PARAMETER_IV, "gles20_glGetTexParameteriv", c.pid, c.tid,
                                               {c.u32(0), c.u32(1), 0, c.u64(2)}, c.error);
    });
    // The sizes start at argument 3, after target, levels and internalformat. The array has one
    // entry to match the 1D type; the 2D and 3D forms below add arguments 4 and 5.
    setGlHandler("gles20_glTexStorage1DEXT", [](const GlCall& c) {
        const int32_t sizes[1] = {c.i32(3)};
        gles20_shared_tex_storage_ext_handle(TEX_STORAGE_1D_EXT, "gles20_glTexStorage1DEXT", c.pid, c.tid, c.u32(0),
                                             c.i32(1), c.u32(2), sizes, c.error);
    });
    setGlHandler("gles20_glTexStorage2DEXT", [](const GlCall& c) {
        const int32_t sizes[2] = {c.i32(3), c.i32(4)};
        gles20_shared_tex_storage_ext_handle(TEX_STORAGE_2D_EXT, "gles20_glTexStorage2DEXT", c.pid, c.tid, c.u32(0),
                                             c.i32(1), c.u32(2), sizes, c.error);
    });
    setGlHandler("gles20_glTexStorage3DEXT", [](const GlCall& c) {
        const int32_t sizes[3] = {c.i32(3), c.i32(4), c.i32(5)};
        gles20_shared_tex_storage_ext_handle(TEX_STORAGE_3D_EXT, "gles20_glTexStorage3DEXT", c.pid, c.tid, c.u32(0),
                                             c.i32(1), c.u32(2), sizes, c.error);
    });
    // Answered from the shared records without asking the host, whose names differ from the
    // target's. A name that was generated but not yet bound gives 0, the same name after a
    // successful glBindTexture gives 1, and name 0 gives 0.
    setGlHandler("gles20_glIsTexture", [](const GlCall& c) {
        Frame f(c.pid, c.tid, "gles20_glIsTexture", c.error);
        uint8_t answer = 0;
        if (f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsTexture() will not "
                   "execute.\n")) {
            auto it = f.data->data_shared->textures.find(c.u32(0));
            answer = c.u32(0) && it != f.data->data_shared->textures.end() && it->second.bound;
        }
        // Sent outside the condition so that the target gets its one-byte reply even when the
        // context could not be locked; the answer is 0 in that case.
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
    });
    setGlHandler("gles20_glGenTextures", [](const GlCall& c) {
        // The names the target received come along behind the call. They are used only if there
        // are enough bytes for the count: 3 names need 12. A negative count is taken as 0 for this
        // test, but is handed on as it came. With too few bytes, names is null.
        const uint32_t* names = c.trailerBytes[0] >= uint64_t(c.i32(0) > 0 ? c.i32(0) : 0) * 4
                                    ? reinterpret_cast<const uint32_t*>(c.trailer[0])
                                    : nullptr;
        gles20_shared_gen_handle(GEN_TEXTURE, "gles20_glGenTextures", c.pid, c.tid, c.i32(0), c.u64(1), names,
                                 c.error);
    });
    setGlHandler("gles20_glDeleteTextures", [](const GlCall& c) {
        const int32_t n = c.i32(0);
        // Stricter than for glGenTextures: a count of 0 or less also gives null, so the marking
        // below is never handed an empty or negative range.
        const uint32_t* names = n > 0 && c.trailerBytes[0] >= uint64_t(n) * 4
                                    ? reinterpret_cast<const uint32_t*>(c.trailer[0])
                                    : nullptr;
        // Has to come before the deletion, while the names still stand for live textures. Without
        // names the marking is left out and the delete handler is still called.
        if (names)
            reconciler_object_manager_set_egl_image_sibling_orphaned(c.pid, c.tid, names, GL_TEXTURE, n);
        gles20_shared_delete_handle(GEN_TEXTURE, "gles20_glDeleteTextures", c.pid, c.tid, n, c.u64(1), names,
                                    c.error);
    });

    // Debug formats, one for each call that has one; glGenTextures and glDeleteTextures have none
    // here. Each begins with pid and tid, followed by the arguments in signature order, and the
    // conversions have to fit them: %f for the float of glTexParameterf, %16ld for target
    // addresses, %d for the 32-bit values.
    static const struct {
        const char* handler;
        const char* format;
    } kLines[] = {
        {"gles20_glBindTexture",
         "gles20_glBindTexture(target_process_id=[%d] target_thread_id=[%ld] target=[%d] target_texture=[%d])"},
        {"gles20_glTexImage2D",
         "gles20_glTexImage2D(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "internalformat=[%d] width=[%d] height=[%d] border=[%d] format=[%d] type=[%d] target_pixels=[%16ld])"},
        {"gles20_glTexSubImage2D",
         "gles20_glTexSubImage2D(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] xoffset=[%d] "
         "yoffset=[%d] width=[%d] height=[%d] format=[%d] type=[%d] target_pixels=[%16ld])"},
        {"gles20_glTexParameteri",
         "gles20_glTexParameteri(target_process_id=[%d] target_thread_id=[%ld] target=[%d] pname=[%d] param=[%d])"},
        {"gles20_glIsTexture", "gles20_glIsTexture(target_process_id=[%d] target_thread_id=[%ld] texture=[%d])"},
        {"gles20_glTexImage3DOES",
         "gles20_glTexImage3DOES(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "internalformat=[%d] width=[%d] height=[%d] depth=[%d] border=[%d] format=[%d] type=[%d] "
         "target_pixels=[%16ld])"},
        {"gles20_glTexSubImage3DOES",
         "gles20_glTexSubImage3DOES(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "xoffset=[%d] yoffset=[%d] zoffset=[%d] width=[%d] height=[%d] depth=[%d] format=[%d] type=[%d] "
         "target_pixels=[%16ld])"},
        {"gles20_glCompressedTexImage2D",
         "gles20_glCompressedTexImage2D(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "internalformat=[%d] width=[%d] height=[%d] border=[%d] imageSize=[%d] target_data=[%16ld])"},
        {"gles20_glCompressedTexImage3DOES",
         "gles20_glCompressedTexImage3DOES(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "internalformat=[%d] width=[%d] height=[%d] depth=[%d] border=[%d] imageSize=[%d] target_data=[%16ld])"},
        {"gles20_glCompressedTexSubImage2D",
         "gles20_glCompressedTexSubImage2D(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "xoffset=[%d] yoffset=[%d] width=[%d] height=[%d] format=[%d] imageSize=[%d] target_data=[%16ld])"},
        {"gles20_glCompressedTexSubImage3DOES",
         "gles20_glCompressedTexSubImage3DOES(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "xoffset=[%d] yoffset=[%d] zoffset=[%d] width=[%d] height=[%d] depth=[%d] format=[%d] imageSize=[%d] "
         "target_data=[%16ld])"},
        {"gles20_glCopyTexImage2D",
         "gles20_glCopyTexImage2D(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "internalformat=[%d] x=[%d] y=[%d] width=[%d] height=[%d] border=[%d])"},
        {"gles20_glCopyTexSubImage2D",
         "gles20_glCopyTexSubImage2D(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "xoffset=[%d] yoffset=[%d] x=[%d] y=[%d] width=[%d] height=[%d])"},
        {"gles20_glCopyTexSubImage3DOES",
         "gles20_glCopyTexSubImage3DOES(target_process_id=[%d] target_thread_id=[%ld] target=[%d] level=[%d] "
         "xoffset=[%d] yoffset=[%d] zoffset=[%d] x=[%d] y=[%d] width=[%d] height=[%d])"},
        {"gles20_glGenerateMipmap", "gles20_glGenerateMipmap(target_process_id=[%d] target_thread_id=[%ld] target=[%d])"},
        {"gles20_glTexParameterf",
         "gles20_glTexParameterf(target_process_id=[%d] target_thread_id=[%ld] target=[%d] pname=[%d] param=[%f])"},
        {"gles20_glTexParameterfv",
         "gles20_glTexParameterfv(target_process_id=[%d] target_thread_id=[%ld] target=[%d] pname=[%d] "
         "target_params=[%16ld])"},
        {"gles20_glTexParameteriv",
         "gles20_glTexParameteriv(target_process_id=[%d] target_thread_id=[%ld] target=[%d] pname=[%d] "
         "target_params=[%16ld])"},
        {"gles20_glGetTexParameterfv",
         "gles20_glGetTexParameterfv(target_process_id=[%d] target_thread_id=[%ld] target=[%d] pname=[%d] "
         "target_params=[%16ld])"},
        {"gles20_glGetTexParameteriv",
         "gles20_glGetTexParameteriv(target_process_id=[%d] target_thread_id=[%ld] target=[%d] pname=[%d] "
         "target_params=[%16ld])"},
        {"gles20_glTexStorage1DEXT",
         "gles20_glTexStorage1DEXT(target_process_id=[%d] target_thread_id=[%ld] target=[%d] levels=[%d] "
         "internalformat=[%d] width=[%d])"},
        {"gles20_glTexStorage2DEXT",
         "gles20_glTexStorage2DEXT(target_process_id=[%d] target_thread_id=[%ld] target=[%d] levels=[%d] "
         "internalformat=[%d] width=[%d] height=[%d])"},
        {"gles20_glTexStorage3DEXT",
         "gles20_glTexStorage3DEXT(target_process_id=[%d] target_thread_id=[%ld] target=[%d] levels=[%d] "
         "internalformat=[%d] width=[%d] height=[%d] depth=[%d])"},
    };
    // Only pointers are handed over. They stay valid after this function returns because string
    // literals last as long as the program.
    for (const auto& l : kLines)
        setGlDebugLine(l.handler, l.format);
}

} // namespace recon::gles2
