// The target's EGLSyncKHR objects of each target process: their state on the host side, filed
// under the shim's sync object that is also the handle the target sees.
#pragma once

#include <cstdint>

#include "reconciler/os.h"

// A sync object of the target's shim, which is also the target's handle of the EGL sync.
typedef uint64_t _reconciler_target_shim_egl_sync;

struct _reconciler_sync_khr_descriptor {
    bool valid = true;
    uint32_t ref_counter = 1; // the object's own reference and one per waiting thread
    int32_t status = 0x30F3;  // EGL_UNSIGNALED_KHR
    int32_t type = 0;
    uint32_t waiters = 0;
};

RECON_EXPORT bool reconciler_object_manager_add_sync_khr_object(int pid, int32_t type,
                                                                _reconciler_target_shim_egl_sync handle);
// A copy of the descriptor (the stored one may go once the table's lock is left).
RECON_EXPORT bool reconciler_object_manager_get_sync_khr_object(int pid, _reconciler_target_shim_egl_sync handle,
                                                                _reconciler_sync_khr_descriptor* out);
RECON_EXPORT void reconciler_object_manager_retain_sync_khr_object(int pid, uint64_t tid,
                                                                   _reconciler_target_shim_egl_sync handle);
// Drops a reference; the last one removes the descriptor and destroys the shim's object.
RECON_EXPORT void reconciler_object_manager_release_sync_khr_object(int pid, uint64_t tid,
                                                                    _reconciler_target_shim_egl_sync handle);
RECON_EXPORT bool reconciler_object_manager_delete_sync_khr_object(int pid, _reconciler_target_shim_egl_sync handle);
// Every descriptor of the process goes, without shim requests (the process ended).
RECON_EXPORT void reconciler_object_manager_forget_sync_khr_objects(int pid);
