// 3D, array, compressed 3D, immutable and buffer textures, image copies and the integer parameters:
// rows over the GLES 2.0 texture routines.
#include <algorithm>
#include <iterator>

#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

// Carries the GLES 3.x texture calls to the host, mostly by moving numbered call arguments into
// the input of a routine shared with GLES 2.0. The numbers follow the order of the GL signature,
// so each handler has its own mapping. Image copies and buffer textures are handled here in full:
// they lock the context data, look the target's names up in the tables, and call the host only
// when every name given is known. registerTextureHandlers binds all of them, with template
// arguments or small lambdas choosing the variant.
void texImage3D(const GlCall& c) {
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
    gles20_shared_tex_handle(TEX_IMAGE_3D, c.row->handler, c.pid, c.tid, in, c.error);
}

// The offsets occupy arguments 2 to 4, so the sizes start at 5 instead of 3. The call has no
// internal format and no border, and those two fields are not assigned here.
void texSubImage3D(const GlCall& c) {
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
    gles20_shared_tex_handle(TEX_SUB_IMAGE_3D, c.row->handler, c.pid, c.tid, in, c.error);
}

// Arguments 2 to 4 are the offsets in the texture and 5 to 8 the rectangle in the read
// framebuffer. They are read as signed, since the rectangle's origin may be negative.
void copyTexSubImage3D(const GlCall& c) {
    unlocked(c, [&] {
        RECON_HOST(glCopyTexSubImage3D, c.u32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                   c.i32(7), c.i32(8));
    });
}

// Dimensions tells how many sizes the call carries. With 2 the depth is fixed at 1 and argument 5
// is not read, because glTexStorage2D ends at argument 4: a width of 64 and a height of 32 give
// {64, 32, 1}.
template <int Kind, int Dimensions>
void texStorage(const GlCall& c) {
    int32_t sizes[3] = {c.i32(3), c.i32(4), Dimensions == 3 ? c.i32(5) : 1};
    gles20_shared_tex_storage_ext_handle(Kind, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), c.u32(2), sizes,
                                         c.error);
}

constexpr uint32_t GL_RENDERBUFFER_ = 0x8D41;

// The texture targets an image copy may name (2D, 3D, cube map, 2D array; not cube-map arrays,
// multisample or buffer textures), and renderbuffers. False (the code in the frame) for another
// target or an unknown name.
bool imageName(Frame& f, uint32_t name, uint32_t target, bool source, uint32_t* host) {
    static const uint32_t kTextureTargets[] = {0x0DE1, 0x806F, 0x8513, 0x8C1A};
    const char* side = source ? "source" : "destination";
    uint32_t found = 0;
    // Renderbuffers and textures have separate tables, so the same number can name one of each.
    // The target token decides which table is searched.
    if (target == GL_RENDERBUFFER_) {
        auto it = f.data->data_shared->renderbuffers.find(name);
        found = it == f.data->data_shared->renderbuffers.end() ? 0 : it->second.host;
    } else if (std::find(std::begin(kTextureTargets), std::end(kTextureTargets), target) != std::end(kTextureTargets)) {
        auto it = f.data->data_shared->textures.find(name);
        found = it == f.data->data_shared->textures.end() ? 0 : it->second.host;
    } else {
        log(kError, "Unknown %s target [0x%x] for object [%d]\n", side, target, name);
        f.fail(kInvalidEnum);
        return false;
    }
    // An entry whose host name is 0 ends here just like a missing one. The caller's variable is
    // written only on success.
    if (found == 0) {
        log(kError, "Unknown %s object name [%d] for target [0x%x].\n", side, name, target);
        f.fail(kInvalidValue);
        return false;
    }
    *host = found;
    return true;
}

void copyImageSubData(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles32_glCopyImageSubData", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glCopyImageSubData() will not "
                "execute.\n"))
        return;
    uint32_t src = 0, dst = 0;
    // The test stops at the first bad side, so a bad source is the only error given and the
    // destination is not looked up. Arguments 0 to 5 describe the source, 6 to 11 the destination,
    // and 12 to 14 the size they share.
    if (!imageName(f, c.u32(0), c.u32(1), true, &src) || !imageName(f, c.u32(6), c.u32(7), false, &dst))
        return;
    RECON_HOST(glCopyImageSubData, src, c.u32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), dst, c.u32(7), c.i32(8),
               c.i32(9), c.i32(10), c.i32(11), c.i32(12), c.i32(13), c.i32(14));
    f.fail(hostError());
}

// glTexBuffer (range false) and glTexBufferRange: buffer 0 detaches.
void texBuffer(const GlCall& c, bool range) {
    Frame f(c.pid, c.tid, c.row->handler, c.error);
    if (!f.lock(range ? "Could not acquire context data for <%d, %ld> pid/tid pair. glTexBufferRange() will not "
                        "execute.\n"
                      : "Could not acquire context data for <%d, %ld> pid/tid pair. glTexBuffer() will not "
                        "execute.\n"))
        return;
    uint32_t host = 0;
    // An unknown name must end the call here. Passed on as host name 0, it would detach the buffer
    // the texture already has.
    if (c.u32(2)) {
        const _reconciler_buffer_object_descriptor* b = findBuffer(f.data, c.u32(2));
        if (!b) {
            log(kError, "Could not find buffer id [%d].\n", c.u32(2));
            f.fail(kInvalidOperation);
            return;
        }
        host = b->host;
    }
    // Offset and size are read for the range form only, as glTexBuffer carries no arguments past
    // 2.
    if (range)
        RECON_HOST(glTexBufferRange, c.u32(0), c.u32(1), host, GLintptr(c.u64(3)), GLsizeiptr(c.u64(4)));
    else
        RECON_HOST(glTexBuffer, c.u32(0), c.u32(1), host);
    f.fail(hostError());
}

template <int Kind>
void texParameterI(const GlCall& c) {
    // The braces list argument 1 before argument 0, while getTexParameterI keeps the call's order.
    // Both are filled by position and both values are plain integers, so the compiler would not
    // notice a swap.
    gles20_shared_tex_parameter_handle(Kind, c.row->handler, c.pid, c.tid, {c.u32(1), c.u32(0), c.u64(2)}, c.error);
}
template <int Kind>
void getTexParameterI(const GlCall& c) {
    // The third field is the level. These queries have none and pass 0, where getTexLevelParameter
    // in state.cpp passes a real one.
    _shared_get_tex_parameter_handler_input in{c.u32(0), c.u32(1), 0, c.u64(2)};
    gles20_shared_get_tex_parameter_handle(Kind, c.row->handler, c.pid, c.tid, in, c.error);
}

// The call names no texture target, so the level is argument 3 and not 4 as in
// glFramebufferTexture2D.
void framebufferTexture(const GlCall& c) {
    _shared_framebuffer_handler_input in;
    in.target = c.u32(0);
    in.attachment = c.u32(1);
    in.texture = c.u32(2);
    in.level = c.u32(3);
    gles20_shared_framebuffer_handle(FRAMEBUFFER_TEXTURE, c.row->handler, c.pid, c.tid, in, c.error);
}

} // namespace

namespace recon::gles3 {
void registerTextureHandlers() {
    setGlHandler("gles30_glTexImage3D", texImage3D);
    setGlHandler("gles30_glTexSubImage3D", texSubImage3D);
    setGlHandler("gles30_glCopyTexSubImage3D", copyTexSubImage3D);
    setGlHandler("gles30_glCompressedTexImage3D", [](const GlCall& c) { compressedImage(c, 4); });
    setGlHandler("gles30_glCompressedTexSubImage3D", [](const GlCall& c) { compressedImage(c, 5); });
    setGlHandler("gles30_glTexStorage2D", texStorage<TEX_STORAGE_2D, 2>);
    setGlHandler("gles30_glTexStorage3D", texStorage<TEX_STORAGE_3D, 3>);
    setGlHandler("gles32_glCopyImageSubData", copyImageSubData);
    setGlHandler("gles32_glTexBuffer", [](const GlCall& c) { texBuffer(c, false); });
    setGlHandler("gles32_glTexBufferRange", [](const GlCall& c) { texBuffer(c, true); });
    setGlHandler("gles32_glTexParameterIiv", texParameterI<TEX_PARAMETER_IIV>);
    setGlHandler("gles32_glTexParameterIuiv", texParameterI<TEX_PARAMETER_IUIV>);
    setGlHandler("gles32_glGetTexParameterIiv", getTexParameterI<GET_TEX_PARAMETER_IIV>);
    setGlHandler("gles32_glGetTexParameterIuiv", getTexParameterI<GET_TEX_PARAMETER_IUIV>);
    setGlHandler("gles32_glFramebufferTexture", framebufferTexture);
}
} // namespace recon::gles3
