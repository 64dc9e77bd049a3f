// The EGL and GLES record of one target process, as every part of the object manager keeps it:
// one record per process in one registry, under the process-data lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "reconciler/context_data.h"
#include "reconciler/egl_images.h"
#include "reconciler/egl_objects.h"
#include "reconciler/egl_sync.h"

// One target context, or a thread's placeholder (object_manager.cpp).
struct _reconciler_object_manager_context;

// The host display behind a target display, and whether the target initialised it.
struct _reconciler_target_display_parameters {
    void* host = nullptr;
    bool initialized = false;
};

// The surfaces a thread last bound.
struct _reconciler_bound_target_surfaces {
    uint64_t display = 0, draw = 0, read = 0;
};

struct _reconciler_object_manager_process_data {
    std::map<uint64_t, std::shared_ptr<_reconciler_object_manager_context>> contexts;
    std::map<uint64_t, std::shared_ptr<_reconciler_object_manager_context>> placeholders; // by thread
    // By display, then target configuration.
    std::map<uint64_t, std::map<uint64_t, _reconciler_object_manager_config>> configs;
    std::map<uint64_t, _reconciler_extensions> extensions; // EGL, by initialised display
    std::map<uint64_t, _reconciler_target_display_parameters> displays;
    std::map<uint64_t, _reconciler_object_manager_egl_image_data> images;
    // Destroyed by the target, waiting for their siblings: under the old handle with a
    // generation in its top 16 bits, so the handle is free again at once. Still found under that
    // key (a sibling's search hands it out).
    std::map<uint64_t, _reconciler_object_manager_egl_image_data> postponed_images;
    std::map<uint64_t, _reconciler_surface> surfaces;
    std::map<uint64_t, _reconciler_bound_target_surfaces> bound_surfaces; // by thread
    std::map<_reconciler_target_shim_egl_sync, _reconciler_sync_khr_descriptor> syncs;
    // The service context other work borrows: made once, one owner at a time.
    uint64_t service_owner = 0;
    bool service_in_use = false;
    void* service_context = nullptr;
    void* service_draw = nullptr;
    void* service_read = nullptr;
    void* service_display = nullptr;
    uint32_t os_version = 0; // 0 while unknown
    std::set<uint64_t> framebuffers; // written before: later frames may go compressed
    uint64_t client_extension_address = 0;
    std::string client_extension_text;
    std::string name; // empty while the shim has not told it
};

namespace recon {
// `pid_to_process_data_map` and its lock `pid_to_process_data_map_cs`.
std::map<int, _reconciler_object_manager_process_data>& pid_to_process_data_map();
void* pid_to_process_data_map_cs();
// The thread-data lock `process_thread_id_pair_to_thread_data_map_cs`, which also guards the
// service-texture lists.
void* process_thread_id_pair_to_thread_data_map_cs();

// The process-data lock, held for a scope.
struct ProcessDataLock {
    ProcessDataLock();
    ~ProcessDataLock();
    ProcessDataLock(const ProcessDataLock&) = delete;
    ProcessDataLock& operator=(const ProcessDataLock&) = delete;
};

// The process's record, or null; under the process-data lock.
_reconciler_object_manager_process_data* processDataOf(int pid);

// The next buffer swap learns that the draw surface changed (every bind and surface update).
void noteDrawSurfaceChanged();
} // namespace recon
