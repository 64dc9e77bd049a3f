// The object manager's operations the core needs, in least form: process and thread records,
// each thread's worker and context data, the pointer width, and the confirmation callbacks.
#pragma once

#include <cstdint>
#include <string>

#include "reconciler/context_data.h"
#include "reconciler/os.h"

struct _reconciler_context_worker;

// A target thread's id, as the target's system gives it.
typedef uint64_t tid_t;

// The conversation state of one target thread: its lock (rank conversation; held across a wait
// for the shim) and the semaphore its confirmations raise.
struct ThreadContext {
    int pid = 0;
    tid_t tid = 0;
    void* lock = nullptr;
    void* answered = nullptr;
    uint32_t error = 0;
    uint32_t resultLength = 0;
    uint8_t result[255] = {};
};

typedef void (*command_executed_callback)(const uint8_t* result, uint32_t n_result_bytes, void* user_arg,
                                          uint32_t error);

namespace recon {
constexpr int kMaxWorkersPerProcess = 256;
// Message types from here on are Vulkan calls; below it, from 8, EGL and GLES ones.
constexpr int kFirstVulkanType = 443;
} // namespace recon

RECON_EXPORT void reconciler_object_manager_init(bool test_mode);
RECON_EXPORT void reconciler_object_manager_deinit();
// The worker of (pid, tid), made with its records on first use; false (and null) when refused.
RECON_EXPORT bool reconciler_object_manager_get_worker_for_target_tid_pid(int pid, tid_t tid, uint32_t type,
                                                                          _reconciler_context_worker** worker);
// Releases every worker of a process (each on a thread of its own) and forgets the process.
void reconciler_object_manager_release_process(int pid);
// The process behind a channel that closed has ended: its Vulkan objects go, on the host too,
// so that a later process of the same pid starts with none.
void reconciler_object_manager_process_ended(int pid);
// The target process's name and operating-system version, asked of the shim until it gives one
// and kept with the process from then on.
bool reconciler_object_manager_initialize_target_process_name(int pid, tid_t tid, std::string* out);
// The name the process already gave, without asking the shim; false while it has given none.
bool reconciler_object_manager_get_target_process_name(int pid, std::string* out);
bool reconciler_object_manager_get_target_os_version(int pid, tid_t tid, uint32_t* out);
void reconciler_object_manager_set_callback_for_command_executed_message(int pid, tid_t tid,
                                                                       command_executed_callback callback,
                                                                       void* user_arg);
// Takes the callback out of the registry.
bool reconciler_object_manager_get_callback_for_command_executed_message(int pid, tid_t tid,
                                                                       command_executed_callback* callback,
                                                                       void** user_arg);
RECON_EXPORT void reconciler_object_manager_set_target_bit(int pid, tid_t tid, int bits);
RECON_EXPORT int32_t reconciler_object_manager_get_target_bit(int pid, tid_t tid, void** scratch);
// The thread's context with its lock held, or null; unlock with the same pair.
ThreadContext* reconciler_object_manager_lock_thread_context(int pid, tid_t tid);
void reconciler_object_manager_unlock_thread_context(ThreadContext* context);
RECON_EXPORT bool reconciler_object_manager_add_context(int pid, void* host_display, void* host_context,
                                                        void* host_config, uint64_t target_context,
                                                        uint64_t shared_context, int32_t a, int32_t b, int32_t c,
                                                        int32_t d);
RECON_EXPORT bool reconciler_object_manager_bind_context_to_thread(int pid, uint64_t target_context, tid_t tid,
                                                                   void* draw, void* read, uint32_t mode);
class ChannelInterfaceWrapper;
// The process's channel, retained for the caller (null when none); false without a plugin
// interface.
bool reconciler_object_manager_get_channel_interface(int pid, ChannelInterfaceWrapper** channel);
// One channel per process opened through a plugin for a socket, and let go by that socket; the
// library itself does not use this pair.
class PluginInterfaceWrapperSandbox;
class scPluginInterface;
RECON_EXPORT bool reconciler_object_manager_register_channel_interface_for_current_communication_thread(
    int pid, int socket, PluginInterfaceWrapperSandbox* sandbox, scPluginInterface* wrapper);
RECON_EXPORT bool reconciler_object_manager_unregister_channel_interface_for_current_communication_thread(int socket);
RECON_EXPORT bool reconciler_object_manager_get_target_pid_for_socket(int socket, int* pid);
// A handler must have unlocked its thread's context data before its call ends: stops otherwise.
RECON_EXPORT void reconciler_object_manager_verify_context_data_lock(int pid, tid_t tid);
// Number of workers a process has (tests).
RECON_EXPORT int reconciler_object_manager_worker_count(int pid);

RECON_EXPORT bool reconciler_object_manager_is_test_mode_active();
// Releases every worker of a process; its width and record flags stay.
RECON_EXPORT void reconciler_object_manager_delete_all_worker_for_pid(int pid);
// Whether the process has its GLES or its Vulkan record (tests).
bool reconciler_object_manager_has_gles_record(int pid);
bool reconciler_object_manager_has_vk_record(int pid);

// The calling thread's context data, locked: its current context, or a placeholder of its own.
RECON_EXPORT _reconciler_context_data* reconciler_object_manager_lock_context_data(int pid, tid_t tid);
RECON_EXPORT bool reconciler_object_manager_unlock_context_data(_reconciler_context_data* data);
RECON_EXPORT _reconciler_context_data* reconciler_object_manager_lock_context_data_by_target_context(
    int pid, uint64_t target_context);
RECON_EXPORT void reconciler_object_manager_lock_process_data();
RECON_EXPORT void reconciler_object_manager_unlock_process_data();

RECON_EXPORT bool reconciler_object_manager_get_bound_target_thread(int pid, uint64_t target_context, uint64_t* tid);
RECON_EXPORT bool reconciler_object_manager_get_bound_host_context(int pid, tid_t tid, void** host_context);
RECON_EXPORT bool reconciler_object_manager_get_host_context(int pid, uint64_t target_context, void** host_context);
RECON_EXPORT bool reconciler_object_manager_get_target_context(int pid, void* host_context, uint64_t* target_context);
RECON_EXPORT int32_t reconciler_object_manager_get_host_context_major_version(int pid, uint64_t target_context);
RECON_EXPORT int32_t reconciler_object_manager_get_target_context_major_version(int pid, uint64_t target_context);
// Whether the context is current on its bound thread (tests).
bool reconciler_object_manager_is_context_current(int pid, uint64_t target_context);
RECON_EXPORT bool reconciler_object_manager_delete_target_context(int pid, uint64_t target_context, bool flag);
RECON_EXPORT void reconciler_object_manager_delete_all_contexts_for_pid(int pid, bool flag);
RECON_EXPORT void reconciler_object_manager_delete_contexts();
// Number of context entries of a process, placeholders included (tests).
int reconciler_object_manager_context_count(int pid);
// A context copied a string into this target block: the block is counted for every context that
// holds it, and given back when a context is deleted (or empties its query strings); the last
// one to let go queues it to be freed.
void reconciler_object_manager_hold_target_block(int pid, uint64_t address);
// Frees, once each, the blocks of the process that no context holds any more. Called where no
// registry lock is held: around every handler call, after a deletion and at the process's end.
RECON_EXPORT void reconciler_object_manager_free_given_back_target_blocks(int pid);
// Empties the calling thread's query-string cache for a display (its current context, or the
// placeholder it has; none is made) and gives its blocks back.
void reconciler_object_manager_forget_query_strings(int pid, tid_t tid, uint64_t target_display);

RECON_EXPORT bool reconciler_object_manager_set_egl_error(int pid, tid_t tid, uint32_t error);
RECON_EXPORT bool reconciler_object_manager_get_egl_error(int pid, tid_t tid, uint32_t* error);
RECON_EXPORT bool reconciler_object_manager_set_gles_error(int pid, tid_t tid, uint32_t error);
RECON_EXPORT bool reconciler_object_manager_get_gles_error(int pid, tid_t tid, uint32_t* error);
RECON_EXPORT void reconciler_object_manager_set_and_check_error_code(int pid, tid_t tid, const char* name,
                                                                     uint32_t target_error, uint32_t host_error);
RECON_EXPORT void reconciler_object_manager_set_and_check_egl_error_code(int pid, tid_t tid, const char* name,
                                                                         uint32_t target_error, uint32_t host_error);

// The process's host service context (GLES 3, a 16 x 16 pixel buffer), made once per process and
// lent to one target thread at a time.
RECON_EXPORT bool reconciler_object_manager_initialize_service_host_egl_context(int pid);
RECON_EXPORT bool reconciler_object_manager_checkout_service_host_egl_context(int pid, tid_t tid,
                                                                              void* host_display, void** draw,
                                                                              void** read, void** context);
RECON_EXPORT bool reconciler_object_manager_checkin_service_host_egl_context(int pid, tid_t tid);
