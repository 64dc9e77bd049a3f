#include "reconciler/pixel_transfer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reconciler/fixed_state.h"
#include "reconciler/imports.h"
#include "reconciler/names.h"
#include "reconciler/pixels.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"

using namespace recon;

namespace {

inline void counted(_reconciler_call c) { reconciler_test_support_increment_hostside_call_counter(c); }

GLenum hostError(const hostwire_gles_imports* g) {
    if (!g->glGetError)
        return GL_INVALID_OPERATION;
    GLenum e = g->glGetError();
    counted(CALL_HOST_glGetError);
    return e;
}

struct PackField {
    GLenum pname;
    const char* name;
    uint32_t current_pack_params::*field;
    uint32_t defaultValue;
};

const PackField kPack[] = {
    {0x0D02, "GL_PACK_ROW_LENGTH", &current_pack_params::row_length, 0},
    {0x806C, "GL_PACK_IMAGE_HEIGHT", &current_pack_params::image_height, 0},
    {0x0D04, "GL_PACK_SKIP_PIXELS", &current_pack_params::skip_pixels, 0},
    {0x0D03, "GL_PACK_SKIP_ROWS", &current_pack_params::skip_rows, 0},
    {0x806B, "GL_PACK_SKIP_IMAGES", &current_pack_params::skip_images, 0},
    {0x0D05, "GL_PACK_ALIGNMENT", &current_pack_params::alignment, 4},
};

bool nonDefault(const current_pack_params& p) {
    for (const PackField& f : kPack) {
        if (p.*f.field != f.defaultValue)
            return true;
    }
    return false;
}

void storePack(const hostwire_gles_imports* g, const current_pack_params& p, bool toDefaults) {
    if (!g || !g->glPixelStorei)
        return;
    for (const PackField& f : kPack) {
        if (p.*f.field == f.defaultValue)
            continue;
        g->glPixelStorei(f.pname, GLint(toDefaults ? f.defaultValue : p.*f.field));
        counted(CALL_HOST_glPixelStorei);
        GLenum e = hostError(g);
        if (e == GL_NO_ERROR)
            continue;
        if (toDefaults)
            log(kError, "FAIL to reset the %s param. glPixelStorei failed with error code %#x\n, the later glReadPixels() call may lead the Combiner to crash.\n",
                f.name, e);
        else
            log(kError, "FAIL to set the value of %s back. glPixelStorei failed with error code %#x\n.\n", f.name, e);
    }
}

} // namespace

void reconciler_helpers_reset_pack_params(const hostwire_gles_imports* gles, const current_pack_params& p) {
    storePack(gles, p, true);
}

void reconciler_helpers_set_pack_params_value_back(const hostwire_gles_imports* gles, const current_pack_params& p) {
    storePack(gles, p, false);
}

bool reconciler_helpers_is_gles3_context(const hostwire_gles_imports* gles, int32_t major) {
    if (major != 0)
        return major >= 3;
    if (!gles || !gles->glGetString)
        return false;
    const char* v = reinterpret_cast<const char*>(gles->glGetString(GL_VERSION));
    counted(CALL_HOST_glGetString);
    hostError(gles);
    int n = 0, m = 0;
    return v && sscanf(v, "OpenGL ES %d.%d", &n, &m) >= 1 && n >= 3;
}

namespace {
constexpr GLint kBgra = 0x80E1; // GL_BGRA_EXT

// Whether the bound read frame buffer's own read format is blue-first bytes.
bool prefersBgra(const hostwire_gles_imports* g) {
    GLint format = 0, type = 0;
    g->glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &format);
    counted(CALL_HOST_glGetIntegerv);
    g->glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_TYPE, &type);
    counted(CALL_HOST_glGetIntegerv);
    return hostError(g) == GL_NO_ERROR && format == kBgra && type == GL_UNSIGNED_BYTE;
}

// Into `given` (of at least the pixels' size) when set, else a block of its own.
// `swapped`, when given, may receive true: the rows were read in the host's own blue-first
// order instead of RGBA bytes, and the caller puts red and blue back.
bool readPixels(void** out, uint8_t* given, uint32_t width, uint32_t height, uint32_t bpp, uint32_t version,
                const current_pack_params& pack, uint32_t format, uint32_t type, bool* swapped = nullptr) {
    if (swapped)
        *swapped = false;
    const hostwire_gles_imports* g = reconciler_imports_get_gles_ptrs();
    uint64_t size = uint64_t(width) * height * bpp;
    if (!out || size == 0 || size > (uint64_t(1) << 32)) {
        log(kError, "Cannot read buffer from host gpu - received invalid dimension w: %d h: %d bytes per pixel: %d\n",
            int(width), int(height), int(bpp));
        return false;
    }
    if (!g || !g->glGetIntegerv || !g->glCheckFramebufferStatus || !g->glReadPixels || !g->glGetError)
        return false;
    GLint readBuffer = 0;
    g->glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    counted(CALL_HOST_glGetIntegerv);
    if (readBuffer == GL_NONE) {
        log(kError, "Cannot read buffer from host gpu - the host read buffer is GL_NONE");
        return false;
    }
    GLenum status = g->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    counted(CALL_HOST_glCheckFramebufferStatus);
    if (hostError(g) != GL_NO_ERROR || status != GL_FRAMEBUFFER_COMPLETE) {
        log(kError, "Currently bound framebuffer is not framebuffer complete, host_status is 0x%04X.\n", status);
        return false;
    }
    bool bindingKnown = false;
    GLint binding = 0;
    if (reconciler_helpers_is_gles3_context(g, int32_t(version))) {
        g->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &binding);
        counted(CALL_HOST_glGetIntegerv);
        bindingKnown = hostError(g) == GL_NO_ERROR;
    }
    GLint samples = 0;
    g->glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
    counted(CALL_HOST_glGetIntegerv);
    if (hostError(g) == GL_NO_ERROR && samples > 0 && (!bindingKnown || binding > 0)) {
        log(kWarn, "Combiner to skip the coming ReadPixels call, since FBO has associated sample buffers.");
        return false;
    }
    bool restore = nonDefault(pack);
    if (restore)
        reconciler_helpers_reset_pack_params(g, pack);
    // Every exit from here puts the target's pack state back.
    struct Restore {
        const hostwire_gles_imports* g;
        const current_pack_params& p;
        bool on;
        ~Restore() {
            if (on)
                reconciler_helpers_set_pack_params_value_back(g, p);
        }
    } guard{g, pack, restore};

    if (given && settings()->reconciler_only_settings.forceHostDRM4CC)
        return false;
    uint8_t* buffer = given ? given : static_cast<uint8_t*>(calloc(1, size));
    if (!buffer) {
        log(kFatal, "reconciler_helpers_read_pixels_from_host_GPU(): Could not allocate memory for pixel_data.");
        return false;
    }
    *out = buffer;
    if (bpp < 2 || bpp > 4) {
        log(kFatal, "reconciler_helpers_read_pixels_from_host_GPU(): bytesPerPixel %d not supported\n", int(bpp));
        // A buffer the caller gave holds an earlier read: nothing of it may pass for this one.
        memset(buffer, 0, size);
        return true;
    }
    std::shared_ptr<const Settings> s = settings();
    int32_t force = s->reconciler_only_settings.forceHostDRM4CC;
    if (!force && (format == 0 || type == 0)) {
        log(kError, "In Reading Pixels from host for image pixels at %lx format passed in was : %x type passed in was: %x.\nThis means that when the reconciler originally rendered the pixels, we guessed the wrong format.\nSetting all pixels to 0 for now\n\n",
            (unsigned long)uintptr_t(buffer), format, type);
        memset(buffer, 0, size);
        return true;
    }
    log(kDebug, "Calling Read pixels with address %lx format: %x type: %x\n", (unsigned long)uintptr_t(buffer), format,
        type);
    uint32_t readFormat = format, readType = type, readBytesPerPixel = bpp;
    if (force) {
        log(kWarn, "We're forcing DRM4CC value 0x%x on HOST_GL_READ_PIXELS\n", unsigned(force));
        winsys_buffer_object_descriptor d{};
        if (reconciler_helper_breakdown_fourcc_color(force, d, GRAPHICS_LANGUAGE_GL)) {
            readFormat = d.format;
            readType = d.type;
            readBytesPerPixel = d.bpp / 8;
            if (d.bpp != bpp * 8) {
                uint64_t forced = uint64_t(width) * height * (d.bpp / 8);
                free(buffer);
                buffer = static_cast<uint8_t*>(calloc(1, forced ? forced : 1));
                *out = buffer;
                if (!buffer) {
                    log(kFatal, "reconciler_helpers_read_pixels_from_host_GPU(): Could not allocate memory for pixel_data, with settings.forceHostDRM4CC format.");
                    return false;
                }
            }
        }
    }
    // Rows are packed tightly in the buffer; under the default alignment of 4 a row of another
    // length would be padded and the read would run past the buffer's end.
    const uint64_t readRow = uint64_t(width) * readBytesPerPixel;
    const bool tight = readRow % 4 != 0 && g->glPixelStorei;
    if (tight) {
        g->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        counted(CALL_HOST_glPixelStorei);
    }
    // RGBA bytes from a surface the host keeps blue first make it convert every pixel; its own
    // order comes out as a plain copy, and the caller swaps the two channels as it reads them.
    if (swapped && !force && bpp == 4 && format == GL_RGBA && type == GL_UNSIGNED_BYTE && prefersBgra(g)) {
        g->glReadPixels(0, 0, GLsizei(width), GLsizei(height), kBgra, GL_UNSIGNED_BYTE, buffer);
        counted(CALL_HOST_glReadPixels);
        if (hostError(g) == GL_NO_ERROR) {
            *swapped = true;
            return true;
        }
    }
    g->glReadPixels(0, 0, GLsizei(width), GLsizei(height), readFormat, readType, buffer);
    counted(CALL_HOST_glReadPixels);
    GLenum e = hostError(g);
    if (tight) {
        g->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        counted(CALL_HOST_glPixelStorei);
    }
    if (e == GL_NO_ERROR)
        return true;
    if (e == GL_INVALID_OPERATION || e == GL_INVALID_ENUM) {
        // The host cannot give this pair: read RGBA bytes and convert them.
        uint8_t* rgba = bpp == 4 ? buffer : static_cast<uint8_t*>(malloc(uint64_t(width) * height * 4));
        bool ok = rgba != nullptr;
        if (ok) {
            g->glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            counted(CALL_HOST_glReadPixels);
            GLenum e2 = hostError(g);
            if (e2 != GL_NO_ERROR) {
                log(kError, "HOST_GL_READ_PIXELS failed during swizzling: %x native format: %x native type: %x\n", e2,
                    GL_RGBA, GL_UNSIGNED_BYTE);
                ok = false;
            } else {
                ok = reconciler_helpers_swizzle_pixels(format, type, GL_RGBA, GL_UNSIGNED_BYTE, height, width, 32,
                                                       bpp * 8, rgba, buffer);
            }
        }
        if (rgba && rgba != buffer)
            free(rgba);
        if (ok)
            return true;
    } else {
        log(kError, "unknown error from HOST_GL_READ_PIXELS: %x format: %x type: %x\n", e, format, type);
    }
    if (!given)
        free(buffer);
    *out = nullptr;
    return false;
}
} // namespace

bool reconciler_helpers_read_pixels_from_host_GPU(void** out, uint32_t width, uint32_t height, uint32_t bpp,
                                                  uint32_t version, const current_pack_params& pack, uint32_t format,
                                                  uint32_t type) {
    return readPixels(out, nullptr, width, height, bpp, version, pack, format, type);
}

namespace recon {
bool readPixelsInto(std::vector<uint8_t>& buffer, uint32_t width, uint32_t height, uint32_t bpp, uint32_t version,
                    const current_pack_params& pack, uint32_t format, uint32_t type, bool* redBlueSwapped) {
    if (redBlueSwapped)
        *redBlueSwapped = false;
    const uint64_t size = uint64_t(width) * height * bpp;
    if (size == 0 || size > (uint64_t(1) << 32))
        return false;
    if (buffer.size() < size)
        buffer.resize(size);
    void* out = nullptr;
    return readPixels(&out, buffer.data(), width, height, bpp, version, pack, format, type, redBlueSwapped) &&
           out == buffer.data();
}
} // namespace recon

bool reconciler_helpers_swap_host_current_context(void* display, void* draw, void* read, void* context,
                                                  void** previous_draw, void** previous_read, void** previous_context) {
    log(kDebug, "reconciler_helpers_swap_host_current_context(host_new_context=[%p], host_new_draw_surface=[%p], host_new_read_surface=[%p])\n",
        context, draw, read);
    const hostwire_egl_imports* e = reconciler_imports_get_egl_ptrs();
    if (!e || !e->eglGetCurrentContext || !e->eglGetCurrentSurface || !e->eglMakeCurrent || !e->eglGetError)
        return false;
    auto error = [&] {
        EGLint v = e->eglGetError();
        counted(CALL_HOST_eglGetError);
        return v;
    };
    EGLContext oldContext = e->eglGetCurrentContext();
    counted(CALL_HOST_eglGetCurrentContext);
    EGLint err = error();
    if (err != EGL_SUCCESS) {
        log(kError, "Failed to get current context with error [%d].\n", err);
        return false;
    }
    EGLSurface oldDraw = e->eglGetCurrentSurface(EGL_DRAW);
    counted(CALL_HOST_eglGetCurrentSurface);
    if ((err = error()) != EGL_SUCCESS) {
        log(kError, "Failed to get current draw surface with error [%d].\n", err);
        return false;
    }
    EGLSurface oldRead = e->eglGetCurrentSurface(EGL_READ);
    counted(CALL_HOST_eglGetCurrentSurface);
    if ((err = error()) != EGL_SUCCESS) {
        log(kError, "Failed to get current read surface with error [%d].\n", err);
        return false;
    }
    EGLBoolean made = e->eglMakeCurrent(display, draw, read, context);
    counted(CALL_HOST_eglMakeCurrent);
    err = error();
    if (!made || err != EGL_SUCCESS) {
        log(kError, "Failed to make current context with error [%d], draw surface [%p], read surface [%p], context [%p].\n",
            err, draw, read, context);
        return false;
    }
    if (previous_draw)
        *previous_draw = oldDraw;
    if (previous_read)
        *previous_read = oldRead;
    if (previous_context)
        *previous_context = oldContext;
    return true;
}

bool reconciler_helper_get_texture_pixels(void* out, uint32_t width, uint32_t height, uint32_t format, uint32_t type,
                                          uint32_t texture) {
    const hostwire_gles_imports* g = reconciler_imports_get_gles_ptrs();
    if (!g || !g->glGenFramebuffers || !g->glBindFramebuffer || !g->glFramebufferTexture2D || !g->glReadPixels ||
        !g->glDeleteFramebuffers || !g->glGetIntegerv || !g->glGetError)
        return false;
    GLint saved = 0;
    g->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved);
    counted(CALL_HOST_glGetIntegerv);
    GLuint fb = 0;
    g->glGenFramebuffers(1, &fb);
    counted(CALL_HOST_glGenFramebuffers);
    g->glBindFramebuffer(GL_FRAMEBUFFER, fb);
    counted(CALL_HOST_glBindFramebuffer);
    g->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    counted(CALL_HOST_glFramebufferTexture2D);
    g->glReadPixels(0, 0, GLsizei(width), GLsizei(height), format, type, out);
    counted(CALL_HOST_glReadPixels);
    bool ok = hostError(g) == GL_NO_ERROR;
    g->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(saved));
    counted(CALL_HOST_glBindFramebuffer);
    g->glDeleteFramebuffers(1, &fb);
    counted(CALL_HOST_glDeleteFramebuffers);
    return ok;
}

namespace recon {

SpanResult pixelSpan(const PixelStore& store, int32_t alignment, uint32_t format, uint32_t type, int64_t width,
                     int64_t height, int64_t depth, bool threeD, uint64_t cap, PixelSpan* out) {
    *out = PixelSpan();
    if (width < 0 || height < 0 || depth < 0)
        return SpanResult::BadSize;
    const uint64_t pixel = reconciler_data_get_pixel_size(format, type);
    // The block is sized from this: a fallback size would let the host read or write past it.
    if (pixel == 0 || !pixelSizeKnown(format, type))
        return SpanResult::BadFormat;
    out->pixel = pixel;
    if (width == 0 || height == 0 || depth == 0)
        return SpanResult::Empty;
    typedef unsigned __int128 Wide; // products of target values never wrap
    const Wide a = alignment == 1 || alignment == 2 || alignment == 4 || alignment == 8 ? Wide(alignment) : 4;
    auto positive = [](int32_t v) { return v > 0 ? Wide(v) : Wide(0); };
    const Wide rowLength = store.rowLength > 0 ? Wide(store.rowLength) : Wide(width);
    const Wide rows = threeD && store.imageHeight > 0 ? Wide(store.imageHeight) : Wide(height);
    const Wide stride = (Wide(pixel) * rowLength + a - 1) / a * a;
    const Wide imageStride = stride * rows;
    const Wide from = (threeD ? positive(store.skipImages) : 0) * imageStride + positive(store.skipRows) * stride +
                      positive(store.skipPixels) * pixel;
    const Wide to = from + (threeD ? Wide(depth) - 1 : 0) * imageStride + (Wide(height) - 1) * stride +
                    Wide(pixel) * Wide(width);
    if (to > cap)
        return SpanResult::TooLarge;
    out->stride = uint64_t(stride);
    out->imageStride = uint64_t(imageStride);
    out->from = uint64_t(from);
    out->to = uint64_t(to);
    return SpanResult::Ok;
}

} // namespace recon
