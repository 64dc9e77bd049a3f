// 3D, array, compressed 3D and immutable textures: rows over the GLES 2.0 texture routines.
#include "gles2/frame.h"

using namespace recon;
using namespace recon::gles2;

namespace {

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

void copyTexSubImage3D(const GlCall& c) {
    unlocked(c, [&] {
        RECON_HOST(glCopyTexSubImage3D, c.u32(0), c.i32(1), c.i32(2), c.i32(3), c.i32(4), c.i32(5), c.i32(6),
                   c.i32(7), c.i32(8));
    });
}

template <int Kind, int Dimensions>
void texStorage(const GlCall& c) {
    int32_t sizes[3] = {c.i32(3), c.i32(4), Dimensions == 3 ? c.i32(5) : 1};
    gles20_shared_tex_storage_ext_handle(Kind, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), c.u32(2), sizes,
                                         c.error);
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
}
} // namespace recon::gles3
