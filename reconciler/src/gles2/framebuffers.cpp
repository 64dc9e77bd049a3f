// Framebuffers and renderbuffers: binding (made on the host at first bind), attachments recorded
// under target names, completeness, storage, attachment and renderbuffer queries answered with
// target names, discarding, deletion and name queries.
#include <algorithm>

#include "frame.h"
#include "reconciler/egl_images.h"
#include "reconciler/host_renderer.h"

using namespace recon;
using namespace recon::gles2;

namespace {

const char* const kUnknownBinding = "Unkown frame buffer binding point [%d].\n";

// The attachment record of a point, or null for an attachment enum that is none.
_reconciler_framebuffer_attachment* attachmentPoint(_reconciler_framebuffer_object_descriptor& fb, uint32_t a) {
    if (a >= GL_COLOR_ATTACHMENT0 && a <= GL_COLOR_ATTACHMENT31)
        return &fb.colour[a - GL_COLOR_ATTACHMENT0];
    switch (a) {
    case GL_DEPTH_ATTACHMENT: return &fb.depth;
    case GL_STENCIL_ATTACHMENT: return &fb.stencil;
    case GL_DEPTH_STENCIL_ATTACHMENT: return &fb.depthStencil;
    }
    return nullptr;
}

void bindFramebuffer(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glBindFramebuffer", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glBindFramebuffer() will not execute.\n"))
        return;
    const uint32_t target = c.u32(0), name = c.u32(1);
    uint32_t host = 0;
    if (!createUponBinding(f, GEN_FRAMEBUFFER, name, &host,
                           "Error while executing create-upon-binding path for target-side framebuffer object id "
                           "[%d]. Host-side will NOT execute the call!\n"))
        return;
    RECON_HOST(glBindFramebuffer, target, host);
    if (f.fail(hostError()) != 0)
        return;
    if (name)
        f.data->nonshared.framebuffers[name].bound = true;
    if (target == GL_FRAMEBUFFER || target == GL_DRAW_FRAMEBUFFER)
        f.data->bound_draw_framebuffer = name;
    if (target == GL_FRAMEBUFFER || target == GL_READ_FRAMEBUFFER)
        f.data->bound_read_framebuffer = name;
    if (target != GL_FRAMEBUFFER && target != GL_DRAW_FRAMEBUFFER && target != GL_READ_FRAMEBUFFER)
        log(kError, kUnknownBinding, target);
}

void bindRenderbuffer(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glBindRenderbuffer", c.error);
    if (!f.lock("Could not acquire context data for <%d, %ld> pid/tid pair. glBindRenderbuffer() will not "
                "execute.\n"))
        return;
    const uint32_t name = c.u32(1);
    uint32_t host = 0;
    if (!createUponBinding(f, GEN_RENDERBUFFER, name, &host,
                           "Error while executing create-upon-binding path for target-side renderbuffer object id "
                           "[%d]. Host-side will NOT execute the call!\n"))
        return;
    RECON_HOST(glBindRenderbuffer, c.u32(0), host);
    if (f.fail(hostError()) != 0)
        return;
    if (name)
        f.data->data_shared->renderbuffers[name].bound = true;
    f.data->bound_renderbuffer = name;
}

// The target name of a host object of the attachment's type: the live objects first, then the
// deleted ones; false when neither knows it.
bool targetNameOf(_reconciler_context_data* d, int type, uint32_t host, uint32_t* target) {
    if (gles20_shared_lookup_target_name(d, type, host, target))
        return true;
    auto& deleted = type == GEN_RENDERBUFFER ? d->data_shared->deletedRenderbuffers : d->data_shared->deletedTextures;
    return deleted.find(host, target);
}

void getAttachmentParameter(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles20_glGetFramebufferAttachmentParameteriv", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. "
                "glGetFramebufferAttachmentParameteriv() will not execute.\n"))
        return;
    const uint32_t target = c.u32(0), attachment = c.u32(1), pname = c.u32(2);
    int32_t value = 0;
    RECON_HOST(glGetFramebufferAttachmentParameteriv, target, attachment, pname, &value);
    if (f.fail(hostError()) != 0) {
        log(kError, "glGetFramebufferAttachmentParameteriv() failed, host side context data won't be updated.");
        return;
    }
    if (pname == GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME) {
        int32_t kind = 0;
        RECON_HOST(glGetFramebufferAttachmentParameteriv, target, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                   &kind);
        hostError();
        uint32_t name = 0;
        if (uint32_t(kind) == GL_RENDERBUFFER) {
            if (targetNameOf(f.data, GEN_RENDERBUFFER, uint32_t(value), &name))
                value = int32_t(name);
            else
                log(kFatal, "Can't find target id for host renderbuffer [%d]\n", value);
        } else if (uint32_t(kind) == GL_TEXTURE) {
            if (targetNameOf(f.data, GEN_TEXTURE, uint32_t(value), &name))
                value = int32_t(name);
            else
                log(kFatal, "Can't find target id for host texture [%d]\n", value);
        } else {
            log(kFatal, "Can't identify the object type %d from glGetFramebufferAttachmentParameteriv().\n", kind);
        }
    }
    if (c.u64(3))
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &value, c.u64(3));
}

void nameQuery(const GlCall& c, bool framebuffer) {
    Frame f(c.pid, c.tid, c.row->handler, c.error);
    uint8_t answer = 0;
    if (f.lock(framebuffer ? "Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsFramebuffer() "
                             "will not execute.\n"
                           : "Could not retrieve context data for current <%d, %ld> pid/tid pair. glIsRenderbuffer() "
                             "will not execute.\n")) {
        const uint32_t name = c.u32(0);
        if (framebuffer) {
            auto it = f.data->nonshared.framebuffers.find(name);
            answer = name && it != f.data->nonshared.framebuffers.end() && it->second.bound;
        } else {
            auto it = f.data->data_shared->renderbuffers.find(name);
            answer = name && it != f.data->data_shared->renderbuffers.end() && it->second.bound;
        }
    }
    reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 1, &answer);
}

const uint32_t* decodedNames(const GlCall& c) {
    const int32_t n = c.i32(0);
    return n > 0 && c.trailerBytes[0] >= uint64_t(n) * 4 ? reinterpret_cast<const uint32_t*>(c.trailer[0]) : nullptr;
}

} // namespace

bool gles20_shared_framebuffer_handle(int type, const char* name, int pid, uint64_t tid,
                                      _shared_framebuffer_handler_input in, uint32_t target_error) {
    log(kTrace, "gles20_shared_framebuffer_handle(handler=[%d] target_process_id=[%d] target_thread_id=[%ld] input)\n",
        type, pid, long(tid));
    Frame f(pid, tid, name, target_error);
    if (!f.lock("Could not retrieve context data for <%d, %ld> pid/tid pair.\n"))
        return false;
    if (type == FRAMEBUFFER_TEXTURE_2D_MULTISAMPLE_EXT && !supportedExtension(f, "GL_EXT_multisampled_render_to_texture")) {
        log(kError, "GLES_EXTENSION_GL_EXT_MULTISAMPLED_RENDER_TO_TEXTURE extension not supported.");
        f.fail(kInvalidOperation);
        return false;
    }
    if (type == FRAMEBUFFER_TEXTURE_3D_OES && !supportedExtension(f, "GL_OES_texture_3D")) {
        log(kError, "GLES_EXTENSION_GL_OES_TEXTURE_3D extension not supported.");
        f.fail(kInvalidOperation);
        return false;
    }
    bool known = false;
    uint32_t host = 0;
    if (type == FRAMEBUFFER_RENDERBUFFER) {
        auto it = f.data->data_shared->renderbuffers.find(in.renderbuffer);
        known = in.renderbuffer == 0 || it != f.data->data_shared->renderbuffers.end();
        host = in.renderbuffer && known ? it->second.host : 0;
    } else if (type >= FRAMEBUFFER_TEXTURE_2D_MULTISAMPLE_EXT && type <= FRAMEBUFFER_TEXTURE_LAYER) {
        auto it = f.data->data_shared->textures.find(in.texture);
        known = in.texture == 0 || it != f.data->data_shared->textures.end();
        host = in.texture && known ? it->second.host : 0;
    } else {
        log(kFatal, "Unrecognized handler [%d]\n", type);
    }
    if (!known) {
        log(kError, "RBO/TO iterator not found. Host-side will NOT execute the call. GL_INVALID_OPERATION is "
                    "generated.");
        f.fail(kInvalidOperation);
        return false;
    }
    switch (type) {
    case FRAMEBUFFER_RENDERBUFFER:
        RECON_HOST(glFramebufferRenderbuffer, in.target, in.attachment, in.renderbuffertarget, host);
        break;
    case FRAMEBUFFER_TEXTURE_2D_MULTISAMPLE_EXT:
        RECON_HOST(glFramebufferTexture2DMultisampleEXT, in.target, in.attachment, in.textarget, host,
                   int32_t(in.level), int32_t(in.samples));
        break;
    case FRAMEBUFFER_TEXTURE: RECON_HOST(glFramebufferTexture, in.target, in.attachment, host, int32_t(in.level)); break;
    case FRAMEBUFFER_TEXTURE_2D:
        RECON_HOST(glFramebufferTexture2D, in.target, in.attachment, in.textarget, host, int32_t(in.level));
        break;
    case FRAMEBUFFER_TEXTURE_3D_OES:
        RECON_HOST(glFramebufferTexture3DOES, in.target, in.attachment, in.textarget, host, int32_t(in.level),
                   int32_t(in.layer));
        break;
    case FRAMEBUFFER_TEXTURE_LAYER:
        RECON_HOST(glFramebufferTextureLayer, in.target, in.attachment, host, int32_t(in.level), int32_t(in.layer));
        break;
    }
    if (f.fail(hostError()) != 0)
        return false;
    uint32_t bound = f.data->bound_draw_framebuffer;
    if (in.target == GL_READ_FRAMEBUFFER) {
        bound = f.data->bound_read_framebuffer;
    } else if (in.target != GL_FRAMEBUFFER && in.target != GL_DRAW_FRAMEBUFFER) {
        log(kError, kUnknownBinding, in.target);
        bound = 0;
    }
    auto fb = f.data->nonshared.framebuffers.find(bound);
    if (fb == f.data->nonshared.framebuffers.end()) {
        log(kFatal, "Reconciler context data appears to lack info on FBO with target-side id [%d] ! Desync ahead.\n",
            f.data->bound_draw_framebuffer);
        return true;
    }
    _reconciler_framebuffer_attachment* point = attachmentPoint(fb->second, in.attachment);
    if (!point) {
        log(kFatal, "Unrecognized attachment type [%d]\n", in.attachment);
        log(kFatal, "Cannot update context data with updated FBO information - could not retrieve attachment "
                    "pointers. Desync ahead.");
        return true;
    }
    if (type == FRAMEBUFFER_RENDERBUFFER) {
        point->kind = kAttachRenderbuffer;
        point->renderbuffer = in.renderbuffer;
        return true;
    }
    // name, level, texture target, layer, samples; a whole-texture attachment has neither target nor layer.
    point->kind = kAttachTexture;
    point->texture[0] = in.texture;
    point->texture[1] = in.level;
    point->texture[2] = type == FRAMEBUFFER_TEXTURE_LAYER || type == FRAMEBUFFER_TEXTURE ? 0 : in.textarget;
    point->texture[3] = type == FRAMEBUFFER_TEXTURE_3D_OES || type == FRAMEBUFFER_TEXTURE_LAYER ? in.layer : 0;
    point->texture[4] = type == FRAMEBUFFER_TEXTURE_2D_MULTISAMPLE_EXT ? in.samples : 0;
    return true;
}

namespace recon::gles2 {

void registerFramebufferHandlers() {
    setGlHandler("gles20_glBindFramebuffer", bindFramebuffer);
    setGlHandler("gles20_glBindRenderbuffer", bindRenderbuffer);
    setGlHandler("gles20_glFramebufferRenderbuffer", [](const GlCall& c) {
        _shared_framebuffer_handler_input in;
        in.target = c.u32(0);
        in.attachment = c.u32(1);
        in.renderbuffertarget = c.u32(2);
        in.renderbuffer = c.u32(3);
        gles20_shared_framebuffer_handle(FRAMEBUFFER_RENDERBUFFER, "gles20_glFramebufferRenderbuffer", c.pid, c.tid, in,
                                         c.error);
    });
    // target, attachment, textarget, texture, level, then samples or the z offset.
    auto texture = [](const GlCall& c, int type) {
        _shared_framebuffer_handler_input in;
        in.target = c.u32(0);
        in.attachment = c.u32(1);
        in.textarget = c.u32(2);
        in.texture = c.u32(3);
        in.level = c.u32(4);
        if (type == FRAMEBUFFER_TEXTURE_2D_MULTISAMPLE_EXT)
            in.samples = c.u32(5);
        if (type == FRAMEBUFFER_TEXTURE_3D_OES)
            in.layer = c.u32(5);
        gles20_shared_framebuffer_handle(type, c.row->handler, c.pid, c.tid, in, c.error);
    };
    static decltype(texture) attach = texture;
    setGlHandler("gles20_glFramebufferTexture2D", [](const GlCall& c) { attach(c, FRAMEBUFFER_TEXTURE_2D); });
    setGlHandler("gles20_glFramebufferTexture2DMultisampleEXT",
                 [](const GlCall& c) { attach(c, FRAMEBUFFER_TEXTURE_2D_MULTISAMPLE_EXT); });
    setGlHandler("gles20_glFramebufferTexture3DOES", [](const GlCall& c) { attach(c, FRAMEBUFFER_TEXTURE_3D_OES); });
    setGlHandler("gles20_glCheckFramebufferStatus", [](const GlCall& c) {
        Frame f(c.pid, c.tid, "gles20_glCheckFramebufferStatus", c.error);
        if (!gl())
            return;
        uint32_t status = RECON_HOST(glCheckFramebufferStatus, c.u32(0));
        if (f.fail(hostError()) == 0)
            reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &status);
    });
    setGlHandler("gles20_glRenderbufferStorage", [](const GlCall& c) {
        Frame f(c.pid, c.tid, "gles20_glRenderbufferStorage", c.error);
        if (!gl())
            return;
        RECON_HOST(glRenderbufferStorage, c.u32(0), c.u32(1), c.i32(2), c.i32(3));
        f.fail(hostError());
    });
    setGlHandler("gles20_glRenderbufferStorageMultisampleEXT", [](const GlCall& c) {
        Frame f(c.pid, c.tid, "gles20_glRenderbufferStorageMultisampleEXT", c.error);
        if (!gl())
            return;
        RECON_HOST(glRenderbufferStorageMultisample, c.u32(0), c.i32(1), c.u32(2), c.i32(3), c.i32(4));
        f.fail(hostError());
    });
    setGlHandler("gles20_glGetRenderbufferParameteriv", [](const GlCall& c) {
        Frame f(c.pid, c.tid, "gles20_glGetRenderbufferParameteriv", c.error);
        if (!gl())
            return;
        int32_t value = 0;
        RECON_HOST(glGetRenderbufferParameteriv, c.u32(0), c.u32(1), &value);
        if (f.fail(hostError()) == 0 && c.u64(2))
            reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &value, c.u64(2));
    });
    setGlHandler("gles20_glGetFramebufferAttachmentParameteriv", getAttachmentParameter);
    setGlHandler("gles20_glDiscardFramebufferEXT", [](const GlCall& c) {
        Frame f(c.pid, c.tid, "gles20_glDiscardFramebufferEXT", c.error);
        const int32_t n = c.i32(1);
        if (n < 0) {
            log(kError, "numAttachments is less than zero, GL_INVALID_VALUE is generated.");
            f.fail(kInvalidValue);
            return;
        }
        if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glDiscardFramebufferEXT() "
                    "will not execute.\n"))
            return;
        // Only the attachments the message really carries reach the host.
        const int32_t carried = int32_t(std::min<uint64_t>(uint64_t(n), c.trailerBytes[0] / 4));
        RECON_HOST(glDiscardFramebufferEXT, c.u32(0), carried, reinterpret_cast<const uint32_t*>(c.trailer[0]));
        f.fail(hostError());
    });
    setGlHandler("gles20_glDeleteFramebuffers", [](const GlCall& c) {
        // Pixels a model would read from a framebuffer that goes away are dropped with it.
        const int32_t n = c.i32(0);
        std::vector<uint8_t> read;
        if (n > 0)
            readTarget(c.pid, c.tid, c.u64(1), uint64_t(n) * 4, read);
        void* host = nullptr;
        uint64_t context = 0;
        if (!reconciler_object_manager_get_bound_host_context(c.pid, c.tid, &host) ||
            !reconciler_object_manager_get_target_context(c.pid, host, &context)) {
            log(kError, "Could not retrieve target context handle in glDeleteFramebuffers - will not attempt to "
                        "retrieve host pixel containers");
        } else {
            for (size_t i = 0; i + 4 <= read.size(); i += 4) {
                uint32_t name;
                memcpy(&name, read.data() + i, 4);
                if (!reconciler_object_manager_get_host_pixel_container(c.pid, 4, name, context, false))
                    continue;
                log(kWarn, "glDeleteFramebuffers called - deleting the cached host pixels associated with FBO 0x%d - if "
                           "a model requests these pixels via hostRenderer_getHostPixels, it will drop the frame.\n",
                    name);
                reconciler_object_manager_delete_host_pixel_container_data(c.pid, 4, name, context);
            }
        }
        gles20_shared_delete_handle(GEN_FRAMEBUFFER, "gles20_glDeleteFramebuffers", c.pid, c.tid, c.i32(0), c.u64(1),
                                    decodedNames(c), c.error);
    });
    setGlHandler("gles20_glDeleteRenderbuffers", [](const GlCall& c) {
        const uint32_t* names = decodedNames(c);
        if (names)
            reconciler_object_manager_set_egl_image_sibling_orphaned(c.pid, c.tid, names, GL_RENDERBUFFER, c.i32(0));
        gles20_shared_delete_handle(GEN_RENDERBUFFER, "gles20_glDeleteRenderbuffers", c.pid, c.tid, c.i32(0),
                                    c.u64(1), names, c.error);
    });
    setGlHandler("gles20_glIsFramebuffer", [](const GlCall& c) { nameQuery(c, true); });
    setGlHandler("gles20_glIsRenderbuffer", [](const GlCall& c) { nameQuery(c, false); });

    static const struct {
        const char* handler;
        const char* format;
    } kLines[] = {
        {"gles20_glBindFramebuffer",
         "gles20_glBindFramebuffer(target_process_id=[%d] target_thread_id=[%ld] target=[%d] "
         "target_framebuffer=[%d])"},
        {"gles20_glBindRenderbuffer",
         "gles20_glBindRenderbuffer(target_process_id=[%d] target_thread_id=[%ld] target=[%d] "
         "target_renderbuffer=[%d])"},
        {"gles20_glFramebufferTexture2D",
         "gles20_glFramebufferTexture2D(target_process_id=[%d] target_thread_id=[%ld] target=[%d] attachment=[%d] "
         "textarget=[%d] texture=[%d] level=[%d])"},
        {"gles20_glFramebufferRenderbuffer",
         "gles20_glFramebufferRenderbuffer(target_process_id=[%d] target_thread_id=[%ld] target=[%d] "
         "attachment=[%d] renderbuffertarget=[%d] renderbuffer=[%d])"},
        {"gles20_glCheckFramebufferStatus",
         "gles20_glCheckFramebufferStatus(target_process_id=[%d] target_thread_id=[%ld] target=[%d])"},
    };
    for (const auto& l : kLines)
        setGlDebugLine(l.handler, l.format);
}

} // namespace recon::gles2
