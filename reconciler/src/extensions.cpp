#include "reconciler/extensions.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace recon;

namespace recon {

const char* const kEglExtensions[kEglExtensionCount] = {
    "EGL_ANDROID_image_native_buffer", "EGL_KHR_create_context", "EGL_KHR_gl_renderbuffer_image",
    "EGL_KHR_gl_texture_2D_image", "EGL_KHR_gl_texture_cubemap_image", "EGL_KHR_image", "EGL_KHR_image_base",
    "EGL_KHR_image_pixmap", "EGL_ANDROID_recordable", "EGL_ANDROID_native_fence_sync",
    "EGL_ANDROID_framebuffer_target", "EGL_ANDROID_image_crop", "EGL_ANDROID_blob_cache", "EGL_KHR_fence_sync",
    "EGL_WL_bind_wayland_display", "EGL_EXT_image_dma_buf_import", "EGL_EXT_image_dma_buf_import_modifiers",
    "EGL_KHR_wait_sync",
};

const char* const kGlExtensions[kGlExtensionCount] = {
    "GL_QEV_rgba8", "GL_EXT_blend_minmax", "GL_EXT_discard_framebuffer", "GL_EXT_multisampled_render_to_texture",
    "GL_EXT_occlusion_query_boolean", "GL_EXT_read_format_bgra", "GL_EXT_texture_format_BGRA8888",
    "GL_EXT_texture_rg", "GL_EXT_texture_storage", "GL_EXT_texture_type_2_10_10_10_REV",
    "GL_OES_compressed_ETC1_RGB8_texture", "GL_OES_compressed_paletted_texture", "GL_OES_depth24",
    "GL_OES_depth_texture", "GL_OES_EGL_image", "GL_OES_EGL_image_external", "GL_OES_EGL_image_external_essl3",
    "GL_OES_element_index_uint", "GL_OES_fbo_render_mipmap", "GL_OES_packed_depth_stencil", "GL_OES_read_format",
    "GL_OES_required_internalformat", "GL_OES_rgb8_rgba8", "GL_OES_standard_derivatives", "GL_OES_texture_3D",
    "GL_OES_texture_npot", "GL_OES_vertex_array_object", "GL_OES_vertex_half_float",
};

const char* const kEglClientExtensions[kEglClientExtensionCount] = {
    "EGL_EXT_platform_base", "EGL_EXT_client_extensions", "EGL_KHR_platform_gbm", "EGL_KHR_platform_wayland"};

namespace {
// Supported when the target offers them, whatever the host does.
const char* const kEglHostIndependent[] = {
    "EGL_ANDROID_image_native_buffer", "EGL_ANDROID_recordable", "EGL_ANDROID_native_fence_sync",
    "EGL_ANDROID_framebuffer_target", "EGL_KHR_fence_sync", "EGL_WL_bind_wayland_display",
    "EGL_EXT_image_dma_buf_import", "EGL_EXT_image_dma_buf_import_modifiers", "EGL_KHR_wait_sync",
};
std::atomic<bool> g_printed[2];

int indexIn(const char* const* list, int n, const std::string& name) {
    for (int i = 0; i < n; ++i) {
        if (name == list[i])
            return i;
    }
    return -1;
}
} // namespace

std::vector<std::string> splitExtensions(const char* text) {
    std::vector<std::string> out;
    if (!text)
        return out;
    const char* p = text;
    while (*p) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        if (p > start)
            out.emplace_back(start, size_t(p - start));
    }
    return out;
}

ExtensionSet classifyExtensions(ExtensionKind kind, std::vector<std::string> host, std::vector<std::string> target) {
    std::sort(host.begin(), host.end());
    std::sort(target.begin(), target.end());
    const bool egl = kind == ExtensionKind::Egl;
    const char* const* list = egl ? kEglExtensions : kGlExtensions;
    const int n = egl ? kEglExtensionCount : kGlExtensionCount;
    ExtensionSet out;
    out.flags.assign(size_t(n), 0);
    std::string ignored;
    int supported = 0, skipped = 0;
    for (const std::string& name : target) {
        const bool onHost = std::binary_search(host.begin(), host.end(), name);
        const bool independent = egl && indexIn(kEglHostIndependent, 9, name) >= 0;
        const int at = indexIn(list, n, name);
        if ((onHost || independent) && at >= 0) {
            out.text += name + " ";
            out.flags[size_t(at)] = 1;
            ++supported;
        } else {
            ignored += name + " ";
            ++skipped;
        }
    }
    if (!g_printed[egl ? 0 : 1].exchange(true))
        logAlways(kInfo, "\n%s extensions info:\nSummary: Total(%d), Supported(%d), Ignored(%d)\nSupported:\n%s\nIgnored:\n%s",
                  egl ? "EGL" : "GLES", supported + skipped, supported, skipped,
                  supported ? out.text.c_str() : "N/A", skipped ? ignored.c_str() : "N/A");
    return out;
}

std::string filterClientExtensions(const std::string& target) {
    std::string out;
    for (const std::string& name : splitExtensions(target.c_str())) {
        if (indexIn(kEglClientExtensions, kEglClientExtensionCount, name) >= 0)
            out += name + " ";
    }
    return out;
}

} // namespace recon
