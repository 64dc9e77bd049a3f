// The host side the reconciler benchmarks run on: one host context of 64 x 64 pixels, current on
// the benchmark's thread and known to the object manager as the thread's target context 1.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "reconciler/gles2.h"
#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"

namespace bench {

// Brings up EGL and a current GLES context, then registers that context with the object manager
// and installs the handlers. A step that fails its check returns early with ready still false, so
// callers test ready before they touch gl. The pid and thread id below are the keys under which
// the context is recorded; benchmarks must pass the same pair to the handlers to reach it.
constexpr int kReconcilerPid = 5;
constexpr uint64_t kReconcilerTid = 6;

struct ReconcilerHost {
    hostwire_egl_imports* egl = nullptr;
    hostwire_gles_imports* gl = nullptr;
    bool ready = false;
};

// `directMemory` turns direct target-memory reads and writes on; `registerMore` adds handlers
// beside the GLES 2.0 ones.
inline ReconcilerHost makeReconcilerHost(bool directMemory, void (*registerMore)() = nullptr) {
    ReconcilerHost made;
    hostwire_log_level = 0;
    reconciler_imports_init();
    made.egl = reconciler_imports_get_egl_ptrs();
    made.gl = reconciler_imports_get_gles_ptrs();
    // Both import tables and two draw entry points must be present before any EGL call is made
    // through them.
    if (!made.egl || !made.egl->eglGetDisplay || !made.gl || !made.gl->glDrawArrays || !made.gl->glDrawElements)
        return made;
    EGLDisplay d = made.egl->eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint a, b;
    if (d == EGL_NO_DISPLAY || !made.egl->eglInitialize(d, &a, &b))
        return made;
    made.egl->eglBindAPI(EGL_OPENGL_ES_API);
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                           EGL_RED_SIZE, 8, EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    // eglChooseConfig can succeed with no match, so the count is checked as well.
    if (!made.egl->eglChooseConfig(d, want, &config, 1, &n) || n < 1)
        return made;
    const EGLint size[] = {EGL_WIDTH, 64, EGL_HEIGHT, 64, EGL_NONE};
    EGLSurface s = made.egl->eglCreatePbufferSurface(d, config, size);
    const EGLint version[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
    EGLContext c = made.egl->eglCreateContext(d, config, EGL_NO_CONTEXT, version);
    if (!made.egl->eglMakeCurrent(d, s, s, c))
        return made;
    if (directMemory) {
        // The current settings are copied, changed and published as a new const object, leaving
        // the published one unmodified.
        recon::Settings copy = *recon::settings();
        copy.reconciler_only_settings.directTargetMemoryReads = 1;
        copy.reconciler_only_settings.directTargetMemoryWrites = 1;
        recon::publishSettings(std::make_shared<const recon::Settings>(std::move(copy)));
    }
    reconciler_object_manager_init(true);
    reconciler_object_manager_add_context(kReconcilerPid, d, c, config, 1, 0, 2, 0, 3, 1);
    // The handle 1 matches the one given to add_context just above, so the context must be added
    // first.
    reconciler_object_manager_bind_context_to_thread(kReconcilerPid, 1, kReconcilerTid, s, s, 0);
    reconciler_gles2_register_handlers();
    if (registerMore)
        registerMore();
    made.ready = true;
    return made;
}

} // namespace bench
