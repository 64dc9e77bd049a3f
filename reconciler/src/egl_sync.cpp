// EGL sync objects. The handle the target sees is a sync object of the shim, on which target
// threads block inside the target; the reconciler keeps type, status, waiters and references.
// Every check that leads to a count, and every signal with the waiters it wakes, is one
// operation under the process-data lock, so no wake-up is lost between a check and a count.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <map>
#include <mutex>

#include "gles2/frame.h"
#include "reconciler/egl_handlers.h"
#include "reconciler/egl_objects.h"
#include "reconciler/egl_sync.h"
#include "reconciler/helpers.h"
#include "reconciler/process_data.h"

using namespace recon;
using recon::gles2::gl;


namespace {

// The descriptor under the lock the caller holds; null (with the FATAL line when `missing` is
// given) when the process or handle has none.
_reconciler_sync_khr_descriptor* find(int pid, _reconciler_target_shim_egl_sync handle, const char* missing) {
    auto p = recon::pid_to_process_data_map().find(pid);
    if (p == recon::pid_to_process_data_map().end())
        return nullptr;
    auto it = p->second.syncs.find(handle);
    if (it == p->second.syncs.end()) {
        if (missing)
            log(kFatal, missing, (unsigned long)handle);
        return nullptr;
    }
    return &it->second;
}

// Drops one reference under the held lock; true when the descriptor went with it.
bool dropReference(int pid, _reconciler_target_shim_egl_sync handle) {
    static const char* const missing = "Cannot release sync khr object for [%#lx] due to mapping does not exist.";
    if (!recon::pid_to_process_data_map().count(pid)) {
        log(kFatal, missing, (unsigned long)handle);
        return false;
    }
    _reconciler_sync_khr_descriptor* d = find(pid, handle, missing);
    if (!d)
        return false;
    if (--d->ref_counter > 0)
        return false;
    log(kTrace, "Releasing sync khr object descriptor [%#lx].", (unsigned long)handle);
    // The deletion's own step, under the lock already held.
    log(kTrace, "%s", "reconciler_object_manager_delete_sync_khr_object");
    recon::pid_to_process_data_map()[pid].syncs.erase(handle);
    return true;
}

} // namespace

bool reconciler_object_manager_add_sync_khr_object(int pid, int32_t type, _reconciler_target_shim_egl_sync handle) {
    log(kTrace, "%s", "reconciler_object_manager_add_sync_khr_object");
    recon::ProcessDataLock g;
    auto& syncs = recon::pid_to_process_data_map()[pid].syncs;
    if (syncs.count(handle)) {
        log(kError, "Cannot add sync khr object to object manager - object [%#lx] is already known!",
            (unsigned long)handle);
        return false;
    }
    log(kTrace, "Adding sync khr [%#lx] of type [%d]", (unsigned long)handle, type);
    syncs[handle].type = type;
    return true;
}

// A copy of the descriptor: the stored one may go as soon as the lock is left.
bool reconciler_object_manager_get_sync_khr_object(int pid, _reconciler_target_shim_egl_sync handle,
                                                   _reconciler_sync_khr_descriptor* out) {
    log(kTrace, "%s", "reconciler_object_manager_get_sync_khr_object");
    recon::ProcessDataLock g;
    if (!recon::pid_to_process_data_map().count(pid))
        return false;
    _reconciler_sync_khr_descriptor* d = find(pid, handle, "Cannot find mapping for shim sync object [%#lx].");
    if (!d)
        return false;
    *out = *d;
    return true;
}

void reconciler_object_manager_retain_sync_khr_object(int pid, uint64_t, _reconciler_target_shim_egl_sync handle) {
    recon::ProcessDataLock g;
    if (!recon::pid_to_process_data_map().count(pid))
        return;
    if (_reconciler_sync_khr_descriptor* d =
            find(pid, handle, "Cannot retain sync khr object for [%#lx] due to mapping does not exist."))
        ++d->ref_counter;
}

void reconciler_object_manager_release_sync_khr_object(int pid, uint64_t tid, _reconciler_target_shim_egl_sync handle) {
    bool gone = false;
    {
        recon::ProcessDataLock g;
        gone = dropReference(pid, handle);
    }
    // The request waits for the target: never under the lock.
    if (gone)
        reconciler_shim_dispatch_shim_sync_object_destroy(pid, tid, handle);
}

bool reconciler_object_manager_delete_sync_khr_object(int pid, _reconciler_target_shim_egl_sync handle) {
    log(kTrace, "%s", "reconciler_object_manager_delete_sync_khr_object");
    recon::ProcessDataLock g;
    auto p = recon::pid_to_process_data_map().find(pid);
    if (p == recon::pid_to_process_data_map().end() || !p->second.syncs.erase(handle))
        log(kFatal, "Cannot delete mapping for [%#lx] due to mapping does not exist.", (unsigned long)handle);
    return false;
}

void reconciler_object_manager_forget_sync_khr_objects(int pid) {
    recon::ProcessDataLock g;
    if (_reconciler_object_manager_process_data* p = recon::processDataOf(pid))
        p->syncs.clear();
}

namespace {

enum class Found { Yes, Missing, Destroyed };

// Runs `f` on the valid descriptor under the lock.
template <typename F>
Found withValid(int pid, _reconciler_target_shim_egl_sync handle, F f) {
    recon::ProcessDataLock g;
    _reconciler_sync_khr_descriptor* d = find(pid, handle, nullptr);
    if (!d)
        return Found::Missing;
    if (!d->valid)
        return Found::Destroyed;
    f(*d);
    return Found::Yes;
}

bool targetOn() { return gles2::targetExecution(); }
void debugLine(const GlCall& c) {
    if (logOn(kDebug))
        log(kDebug, "%s", describeCall(c.row->handler, c).c_str());
}
void answer32(const GlCall& c, uint32_t v) { reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &v); }
void record(const GlCall& c, EGLint e) {
    reconciler_object_manager_set_and_check_egl_error_code(c.pid, c.tid, c.row->handler, c.error, uint32_t(e));
}
bool display(const GlCall& c, const char* line, EGLint* error) {
    void* host = nullptr;
    if (reconciler_object_manager_get_host_display(c.pid, c.tid, c.u64(0), &host))
        return true;
    log(kError, line, long(c.u64(0)), EGL_BAD_DISPLAY);
    *error = EGL_BAD_DISPLAY;
    return false;
}
// The ". Reporting error code" lines of a missing or destroyed sync.
bool reportFound(Found found, _reconciler_target_shim_egl_sync handle, EGLint* error) {
    if (found == Found::Yes)
        return true;
    log(kError,
        found == Found::Missing ? "Invalid target sync object specified [%#lx]. Reporting error code [%#x]."
                                : "Deleted sync object was specified [%#lx]. Reporting error code [%#x].",
        (unsigned long)handle, EGL_BAD_PARAMETER);
    *error = EGL_BAD_PARAMETER;
    return false;
}

void egl_eglCreateSyncKHR(const GlCall& c) {
    debugLine(c);
    const int32_t type = c.i32(1);
    EGLint error = EGLint(c.error);
    uint64_t result = 0; // EGL_NO_SYNC_KHR
    bool answer = !targetOn();
    [&] {
        if (type != EGL_SYNC_FENCE_KHR && type != EGL_SYNC_REUSABLE_KHR && type != EGL_SYNC_NATIVE_FENCE_ANDROID) {
            log(kError, "Unsupported sync object type specified [%#x]. Reporting error code [%#x].", type,
                EGL_BAD_ATTRIBUTE);
            error = EGL_BAD_ATTRIBUTE;
            answer = false;
            return;
        }
        if (targetOn()) {
            if (gles2::gl())
                RECON_HOST(glFlush);
            return;
        }
        if (!display(c, "Could not find host display for target display specified [%ld]. Reporting error code [%#x].",
                     &error))
            return;
        if (c.u64(2)) {
            int32_t* list = reconciler_helpers_get_targetside_egl_attribute_list(c.pid, c.tid, c.u64(2));
            const int32_t first = list ? list[0] : EGL_NONE;
            free(list);
            if (first != EGL_NONE) {
                log(kError, "Unsupported attribute list parameter specified [%#x]", first);
                return;
            }
        }
        _reconciler_target_shim_egl_sync handle = 0;
        reconciler_shim_dispatch_shim_sync_object_create(c.pid, c.tid, &handle);
        if (handle == 0) {
            log(kFatal, "Failed to create shim sync object on target side. Returning EGL_NO_SYNC_KHR.");
            return;
        }
        if (!reconciler_object_manager_add_sync_khr_object(c.pid, type, handle)) {
            reconciler_shim_dispatch_shim_sync_object_destroy(c.pid, c.tid, handle);
            log(kFatal, "Failed to create shim sync object <=> sync khr object mapping on host. Returning "
                        "EGL_NO_SYNC_KHR.");
            return;
        }
        if (type == EGL_SYNC_FENCE_KHR) {
            if (gles2::gl()) {
                RECON_HOST(glFlush);
                if (gles2::hostError() != 0)
                    log(kError, "glFlush() failed on host side.");
            }
            if (withValid(c.pid, handle, [](auto& d) { d.status = EGL_SIGNALED_KHR; }) != Found::Yes)
                log(kFatal, "Just created object was not found in mapping [%#lx].", (unsigned long)handle);
        }
        result = handle;
    }();
    // A refused type gets no answer, as a call without context data.
    if (answer)
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 8, &result);
    record(c, error);
}

void egl_eglDestroySyncKHR(const GlCall& c) {
    debugLine(c);
    if (targetOn()) {
        record(c, EGLint(c.error));
        return;
    }
    EGLint error = EGL_SUCCESS;
    uint32_t answer = EGL_FALSE;
    const _reconciler_target_shim_egl_sync handle = c.u64(1);
    if (display(c, "Could not find host display for target display specified [%ld]", &error)) {
        uint32_t waiters = 0;
        const Found found = withValid(c.pid, handle, [&](auto& d) {
            d.valid = false;
            waiters = d.waiters;
        });
        if (found == Found::Missing) {
            log(kError, "Invalid target sync object specified [%#lx]", (unsigned long)handle);
            error = EGL_BAD_PARAMETER;
        } else if (found == Found::Destroyed) {
            log(kError, "Deleted sync object was specified [%#lx]", (unsigned long)handle);
            error = EGL_BAD_PARAMETER;
        } else {
            answer = EGL_TRUE;
            if (waiters)
                reconciler_shim_dispatch_shim_sync_object_signal(c.pid, c.tid, handle, waiters);
            reconciler_object_manager_release_sync_khr_object(c.pid, c.tid, handle);
        }
    }
    answer32(c, answer);
    record(c, error);
}

void egl_eglClientWaitSyncKHR(const GlCall& c) {
    debugLine(c);
    const _reconciler_target_shim_egl_sync handle = c.u64(1), timeout = c.u64(3), control = c.u64(4);
    EGLint error = EGL_SUCCESS;
    uint32_t answer = EGL_FALSE;
    if (control) {
        uint32_t block = 0;
        if (targetOn()) {
            block = 1;
        } else if (display(c, "Could not find host display for target display specified [%ld]. Reporting error code "
                              "[%#x].",
                           &error)) {
            int32_t type = 0;
            const Found found = withValid(c.pid, handle, [&](auto& d) {
                type = d.type;
                if (d.type != EGL_SYNC_FENCE_KHR && d.type != EGL_SYNC_REUSABLE_KHR)
                    return;
                if (d.status == EGL_SIGNALED_KHR) {
                    answer = EGL_CONDITION_SATISFIED_KHR;
                } else if (timeout != 0) {
                    // Counted in the same step as the check: a signal after it wakes this waiter.
                    block = 1;
                    ++d.ref_counter;
                    ++d.waiters;
                } else {
                    answer = EGL_TIMEOUT_EXPIRED_KHR;
                }
            });
            if (reportFound(found, handle, &error) && type != EGL_SYNC_FENCE_KHR && type != EGL_SYNC_REUSABLE_KHR) {
                log(kError, "Unsupported sync object type [%#x]. Reporting error code [%#x].", type,
                    EGL_BAD_PARAMETER);
                error = EGL_BAD_PARAMETER;
            }
        }
        reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 4, &block, control);
    } else if (targetOn()) {
        answer = uint32_t(c.result);
        error = EGLint(c.error);
    } else {
        void* host = nullptr;
        if (!reconciler_object_manager_get_host_display(c.pid, c.tid, c.u64(0), &host)) {
            log(kFatal, "Could not find host display for target display specified [%ld]. Reporting error code [%#x].",
                long(c.u64(0)), EGL_BAD_DISPLAY);
            error = EGL_BAD_DISPLAY;
        } else {
            bool gone = false, found = false;
            {
                recon::ProcessDataLock g;
                if (_reconciler_sync_khr_descriptor* d = find(c.pid, handle, nullptr)) {
                    found = true;
                    if (d->waiters)
                        --d->waiters;
                    gone = dropReference(c.pid, handle);
                }
            }
            if (!found) {
                log(kFatal, "Invalid target sync object specified [%#lx]. Reporting error code [%#x].",
                    (unsigned long)handle, EGL_BAD_PARAMETER);
                error = EGL_BAD_PARAMETER;
            } else {
                if (gone)
                    reconciler_shim_dispatch_shim_sync_object_destroy(c.pid, c.tid, handle);
                answer = EGL_CONDITION_SATISFIED_KHR;
            }
        }
    }
    answer32(c, answer);
    record(c, error);
}

void egl_eglGetSyncAttribKHR(const GlCall& c) {
    debugLine(c);
    if (targetOn()) {
        record(c, EGLint(c.error));
        return;
    }
    EGLint error = EGLint(c.error);
    uint32_t answer = EGL_FALSE;
    const _reconciler_target_shim_egl_sync handle = c.u64(1);
    const int32_t attribute = c.i32(2);
    if (display(c, "Could not find host display for target display specified [%ld]. Reporting error code [%#x].",
                &error)) {
        _reconciler_sync_khr_descriptor copy;
        if (reportFound(withValid(c.pid, handle, [&](auto& d) { copy = d; }), handle, &error)) {
            int32_t value = 0;
            bool known = true;
            if (attribute == EGL_SYNC_TYPE_KHR)
                value = copy.type;
            else if (attribute == EGL_SYNC_STATUS_KHR)
                value = copy.status;
            else if (attribute == EGL_SYNC_CONDITION_KHR &&
                     (copy.type == EGL_SYNC_FENCE_KHR || copy.type == EGL_SYNC_NATIVE_FENCE_ANDROID))
                value = EGL_SYNC_PRIOR_COMMANDS_COMPLETE_KHR;
            else
                known = false;
            if (known) {
                if (c.u64(3))
                    reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &value, c.u64(3));
                answer = EGL_TRUE;
            } else {
                log(kError, "Unsupported attribute specified [%#x]. Reporting error code [%#x].", attribute,
                    EGL_BAD_ATTRIBUTE);
                error = EGL_BAD_ATTRIBUTE;
            }
        }
    }
    answer32(c, answer);
    record(c, error);
}

void egl_eglSignalSyncKHR(const GlCall& c) {
    debugLine(c);
    if (targetOn()) {
        record(c, EGLint(c.error));
        return;
    }
    EGLint error = EGLint(c.error);
    uint32_t answer = EGL_FALSE;
    const _reconciler_target_shim_egl_sync handle = c.u64(1);
    const int32_t mode = c.i32(2);
    if (display(c, "Could not find host display for target display specified [%ld]. Reporting error code [%#x].",
                &error)) {
        int32_t type = 0;
        uint32_t wake = 0;
        bool signal = false;
        bool badMode = false;
        // The status change and the waiters it wakes are read together.
        const Found found = withValid(c.pid, handle, [&](auto& d) {
            type = d.type;
            if (d.type != EGL_SYNC_REUSABLE_KHR)
                return;
            if (mode != EGL_SIGNALED_KHR && mode != EGL_UNSIGNALED_KHR) {
                badMode = true;
                return;
            }
            if (mode == EGL_SIGNALED_KHR && d.status != EGL_SIGNALED_KHR) {
                signal = true;
                wake = d.waiters;
            }
            d.status = mode;
        });
        if (reportFound(found, handle, &error)) {
            if (type != EGL_SYNC_REUSABLE_KHR) {
                log(kError, "Unsupported sync object type [%#x]. Reporting error code [%#x].", type, EGL_BAD_MATCH);
                error = EGL_BAD_MATCH;
            } else if (badMode) {
                log(kError, "Unsupported mode specified [%#x]. Returning result EGL_FALSE.", mode);
            } else {
                // The shim hears of the change even with no thread waiting on it.
                if (signal)
                    reconciler_shim_dispatch_shim_sync_object_signal(c.pid, c.tid, handle, wake);
                answer = EGL_TRUE;
                error = EGL_SUCCESS;
            }
        }
    }
    answer32(c, answer);
    record(c, error);
}

void egl_eglWaitSyncKHR(const GlCall& c) {
    debugLine(c);
    uint32_t answer = EGL_FALSE;
    if (settings()->reconciler_settings.callOnTargetAPI != 2)
        log(kFatal, "EGLWaitSyncKHR is not supported for host mode");
    else
        answer = uint32_t(c.result);
    if (!targetOn())
        answer32(c, answer);
}

void egl_eglDupNativeFenceFDANDROID(const GlCall& c) {
    debugLine(c);
    if (!targetOn()) {
        log(kWarn, "eglDupNativeFenceFDANDROID is not supported when running in host-only mode.");
        answer32(c, 0);
    }
    record(c, EGL_SUCCESS);
}

} // namespace

namespace recon {
void registerEglSyncHandlers() {
    setEglHandler("egl_eglCreateSyncKHR", onInitialisedDisplay<egl_eglCreateSyncKHR>);
    setEglHandler("egl_eglDestroySyncKHR", onInitialisedDisplay<egl_eglDestroySyncKHR>);
    setEglHandler("egl_eglClientWaitSyncKHR", onInitialisedDisplay<egl_eglClientWaitSyncKHR>);
    setEglHandler("egl_eglGetSyncAttribKHR", onInitialisedDisplay<egl_eglGetSyncAttribKHR>);
    setEglHandler("egl_eglSignalSyncKHR", onInitialisedDisplay<egl_eglSignalSyncKHR>);
    setEglHandler("egl_eglWaitSyncKHR", onInitialisedDisplay<egl_eglWaitSyncKHR>);
    setEglHandler("egl_eglDupNativeFenceFDANDROID", onInitialisedDisplay<egl_eglDupNativeFenceFDANDROID>);
}
} // namespace recon
