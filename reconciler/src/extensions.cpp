#include "reconciler/extensions.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>

#include "reconciler/context_data.h"
#include "reconciler/egl_objects.h"
#include "reconciler/imports.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "reconciler_forwarding.h"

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

// The fixed lists by name: a name's position in its kind's list, and the sets it may be in.
struct ExtensionLists {
    std::map<std::string, int> egl, gl, eglClient;
    std::set<std::string> eglHostIndependent;
};

const ExtensionLists& _init_extension_lists() {
    static const ExtensionLists lists = [] {
        ExtensionLists made;
        for (int i = 0; i < kEglExtensionCount; ++i)
            made.egl.emplace(kEglExtensions[i], i);
        for (int i = 0; i < kGlExtensionCount; ++i)
            made.gl.emplace(kGlExtensions[i], i);
        for (int i = 0; i < kEglClientExtensionCount; ++i)
            made.eglClient.emplace(kEglClientExtensions[i], i);
        made.eglHostIndependent.insert(std::begin(kEglHostIndependent), std::end(kEglHostIndependent));
        return made;
    }();
    return lists;
}
// Built when the library is loaded, never changed after.
const ExtensionLists& g_lists = _init_extension_lists();

int indexIn(const std::map<std::string, int>& list, const std::string& name) {
    auto it = list.find(name);
    return it == list.end() ? -1 : it->second;
}
} // namespace

void _split_extension_string(const char* text, std::vector<std::string>* list) {
    if (!text)
        return;
    const char* p = text;
    while (*p) {
        while (*p == ' ')
            ++p;
        const char* start = p;
        while (*p && *p != ' ')
            ++p;
        if (p > start)
            list->emplace_back(start, size_t(p - start));
    }
}

void _classify_extensions(ExtensionKind kind, _reconciler_extensions* record, std::vector<std::string> host,
                          std::vector<std::string> target) {
    std::sort(host.begin(), host.end());
    std::sort(target.begin(), target.end());
    const bool egl = kind == ExtensionKind::Egl;
    const std::map<std::string, int>& list = egl ? g_lists.egl : g_lists.gl;
    record->flags.assign(size_t(egl ? kEglExtensionCount : kGlExtensionCount), 0);
    std::string shown, ignored;
    int supported = 0, skipped = 0;
    for (const std::string& name : target) {
        const bool onHost = std::binary_search(host.begin(), host.end(), name);
        const bool independent = egl && g_lists.eglHostIndependent.count(name) != 0;
        const int at = indexIn(list, name);
        if ((onHost || independent) && at >= 0) {
            shown += name + " ";
            record->flags[size_t(at)] = 1;
            ++supported;
        } else {
            ignored += name + " ";
            ++skipped;
        }
    }
    record->text += shown;
    if (!g_printed[egl ? 0 : 1].exchange(true))
        logAlways(kInfo, "\n%s extensions info:\nSummary: Total(%d), Supported(%d), Ignored(%d)\nSupported:\n%s\nIgnored:\n%s",
                  egl ? "EGL" : "GLES", supported + skipped, supported, skipped,
                  supported ? shown.c_str() : "N/A", skipped ? ignored.c_str() : "N/A");
}

std::string filterClientExtensions(const std::string& target) {
    std::string out;
    std::vector<std::string> names;
    _split_extension_string(target.c_str(), &names);
    for (const std::string& name : names) {
        if (indexIn(g_lists.eglClient, name) >= 0)
            out += name + " ";
    }
    return out;
}

} // namespace recon

namespace {

constexpr uint32_t kMaxTargetList = 1u << 20; // a longer list is no list of names

bool targetExecution() {
    std::shared_ptr<const Settings> s = settings();
    return s->reconciler_settings.callOnTargetAPI != 0 || s->reconciler_settings.ignoreHostRenderer != 0;
}

// The target's own list at `address` (its library's answer): read whole, split; false when it
// cannot be read.
bool targetList(int pid, uint64_t tid, uint64_t address, bool gl, std::vector<std::string>* out) {
    uint32_t length = 0;
    if (address)
        reconciler_shim_dispatch_get_string_length(pid, tid, address, &length);
    if (length == 0) {
        if (gl)
            logAlways(kWarn, "Target returned 0 length GL extensions string!?");
        return true;
    }
    if (length > kMaxTargetList) {
        log(kError, "Extensions string on target side has not been retrieved!");
        return false;
    }
    std::vector<char> text(size_t(length) + 1, 0);
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, length + 1, address, text.data());
    text[length] = 0;
    out->clear();
    _split_extension_string(text.data(), out);
    return true;
}

// The record's flags and names from the two lists, its earlier names replaced.
void keep(_reconciler_extensions* record, ExtensionKind kind, const std::vector<std::string>& host,
          const std::vector<std::string>& target) {
    record->text.clear();
    _classify_extensions(kind, record, host, target);
    record->names.clear();
    _split_extension_string(record->text.c_str(), &record->names);
}

} // namespace

void reconciler_data_model_init_reconciler_extensions(_reconciler_extensions* record) {
    record->flags.clear();
    record->targetString = 0;
    std::fill(std::begin(record->indexStrings), std::end(record->indexStrings), 0);
}

void reconciler_data_model_init_egl_extensions_data(int pid, uint64_t tid, uint64_t target_display,
                                                    _reconciler_extensions* record) {
    log(kTrace, "reconciler_data_model_init_extensions_data()\n\n");
    if (!record) {
        log(kFatal, "Pointer to extensions data is NULL!");
        return;
    }
    reconciler_data_model_init_reconciler_extensions(record);
    record->flags.assign(size_t(kEglExtensionCount), 0);
    void* host = nullptr;
    const char* hostText = nullptr;
    EGLint error = EGL_SUCCESS;
    hostwire_egl_imports* egl = reconciler_imports_get_egl_ptrs();
    if (!reconciler_object_manager_get_host_display(pid, tid, target_display, &host)) {
        log(kFatal, "Could not find host-side display for target-side display [%16ld].", long(target_display));
    } else if (egl && egl->eglQueryString && egl->eglGetError) {
        hostText = egl->eglQueryString(host, EGL_EXTENSIONS);
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglQueryString);
        error = egl->eglGetError();
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_eglGetError);
    }
    if (error != EGL_SUCCESS) {
        log(kError, "reconciler_data_model_init_extensions_data(): eglQueryString() on host returns error 0x%x", error);
        return;
    }
    if (!hostText) {
        log(kError, "Extensions string on host side has not been retrieved!");
        return;
    }
    std::vector<std::string> hostNames;
    _split_extension_string(hostText, &hostNames);
    std::vector<std::string> targetNames = hostNames;
    if (targetExecution()) {
        uint64_t address = 0;
        int32_t targetError = EGL_SUCCESS;
        reconciler_shim_dispatch_egl_query_string_call(pid, tid, target_display, EGL_EXTENSIONS, &address, 8,
                                                       &targetError);
        if (targetError != EGL_SUCCESS) {
            log(kError, "reconciler_data_model_init_extensions_data(): eglQueryString() on target returns error 0x%x\n",
                targetError);
            return;
        }
        targetNames.clear();
        if (!targetList(pid, tid, address, false, &targetNames))
            return;
    }
    keep(record, ExtensionKind::Egl, hostNames, targetNames);
}

void reconciler_data_model_init_gl_extensions_data(int pid, uint64_t tid, _reconciler_extensions* record) {
    log(kTrace, "reconciler_data_model_init_extensions_data()\n\n");
    if (!record) {
        log(kFatal, "Pointer to extensions data is NULL!");
        return;
    }
    reconciler_data_model_init_reconciler_extensions(record);
    record->flags.assign(size_t(kGlExtensionCount), 0);
    hostwire_gles_imports* gles = reconciler_imports_get_gles_ptrs();
    const GLubyte* hostText = nullptr;
    GLenum error = GL_NO_ERROR;
    if (gles && gles->glGetString && gles->glGetError) {
        hostText = gles->glGetString(GL_EXTENSIONS);
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetString);
        error = gles->glGetError();
        reconciler_test_support_increment_hostside_call_counter(CALL_HOST_glGetError);
    }
    if (error != GL_NO_ERROR) {
        log(kError, "reconciler_data_model_init_gl_extensions_data(): glGetString() on host returns error 0x%x", error);
        return;
    }
    if (!hostText) {
        log(kError, "Extensions string on host side has not been retrieved!");
        return;
    }
    std::vector<std::string> hostNames;
    _split_extension_string(reinterpret_cast<const char*>(hostText), &hostNames);
    std::vector<std::string> targetNames = hostNames;
    if (targetExecution()) {
        uint64_t address = 0;
        uint32_t targetError = 0;
        reconciler_shim_dispatch_gles20_get_string_call(pid, tid, GL_EXTENSIONS, &address, 8, &targetError);
        if (targetError != 0) {
            log(kError, "reconciler_data_model_init_gl_extensions_data(): glGetString() on target returns error 0x%x",
                targetError);
            return;
        }
        targetNames.clear();
        if (!targetList(pid, tid, address, true, &targetNames))
            return;
    }
    std::sort(hostNames.begin(), hostNames.end());
    std::sort(targetNames.begin(), targetNames.end());
    if (logOn(kTrace)) {
        log(kTrace, "  host GL ext : ");
        for (const std::string& n : hostNames)
            log(kTrace, "%s", n.c_str());
        log(kTrace, "target GL ext : ");
        for (const std::string& n : targetNames)
            log(kTrace, "%s", n.c_str());
    }
    keep(record, ExtensionKind::Gl, hostNames, targetNames);
}

namespace {
_reconciler_extensions* glRecord(int pid, uint64_t tid, _reconciler_context_data* data) {
    if (!data)
        return nullptr;
    if (data->gl_extensions.flags.empty())
        reconciler_data_model_init_gl_extensions_data(pid, tid, &data->gl_extensions);
    return &data->gl_extensions;
}
} // namespace

bool reconciler_data_is_gl_extension_supported(int pid, uint64_t tid, _reconciler_context_data* data, int index) {
    log(kTrace, "reconciler_data_is_gl_extension_supported");
    uint64_t fake = 0;
    if (reconciler_test_support_dequeue_fake_reconciler_internal_call_result(INTERNAL_IS_GL_EXTENSION_SUPPORTED, &fake, nullptr))
        return fake != 0;
    _reconciler_extensions* r = glRecord(pid, tid, data);
    return r && index >= 0 && size_t(index) < r->flags.size() && r->flags[size_t(index)] != 0;
}

uint32_t reconciler_data_num_of_gl_extension_supported(int pid, uint64_t tid, _reconciler_context_data* data) {
    log(kTrace, "reconciler_data_num_of_gl_extension_supported");
    _reconciler_extensions* r = glRecord(pid, tid, data);
    return r ? uint32_t(std::count(r->flags.begin(), r->flags.end(), uint8_t(1))) : 0;
}

void reconciler_data_model_get_extension_by_index(const _reconciler_extensions& record, uint32_t index,
                                                  const char** out) {
    std::vector<std::string> names;
    _split_extension_string(record.text.c_str(), &names);
    const int at = index < names.size() ? indexIn(g_lists.gl, names[index]) : -1;
    if (at < 0) {
        log(kError, "GL extension with index [%d] is not found.\n", int(index));
        return;
    }
    *out = kGlExtensions[at];
}

bool reconciler_data_model_get_filtered_egl_client_extensions(int pid, uint64_t tid, uint64_t address,
                                                              std::string* out) {
    std::string own;
    if (address)
        reconciler_shim_dispatch_get_string(pid, tid, address, own);
    *out = filterClientExtensions(own);
    return true;
}
