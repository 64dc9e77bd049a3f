// Fake dispatch and call registration: switches, queues of fake results the reconciler asks
// before real work, call counters and lists of registered calls. All off and empty in a run.
#pragma once

#include <atomic>
#include <cstdint>

#include "reconciler/calls.h"
#include "reconciler/os.h"

enum _reconciler_internal_call : uint32_t {
    INTERNAL_IS_EGL_EXTENSION_SUPPORTED = 0,
    INTERNAL_IS_GL_EXTENSION_SUPPORTED = 1,
    INTERNAL_ADD_CONTEXT = 2,
    INTERNAL_BIND_CONTEXT_TO_THREAD = 6,
    INTERNAL_LOCK_CONTEXT_DATA = 37,
    INTERNAL_UNLOCK_CONTEXT_DATA = 44,
};
enum _reconciler_data_model_call : uint32_t {
    DATA_MODEL_FILL_VALUE = 0,
    DATA_MODEL_PROGRAM_POSTLINK = 1,
    DATA_MODEL_FILL_VALUES = 2,
};

extern "C" {
RECON_EXPORT bool reconciler_test_support_enable_fake_reconciler_data_model_calls(bool on);
RECON_EXPORT bool reconciler_test_support_enable_fake_reconciler_internal_calls(bool on);
RECON_EXPORT bool reconciler_test_support_enable_fake_targetside_calls(bool on);
RECON_EXPORT bool reconciler_test_support_enable_host_call_registration(bool on);
RECON_EXPORT bool reconciler_test_support_enable_fake_targetside_call_registration(bool on);
RECON_EXPORT bool reconciler_test_support_get_fake_dispatch_mode_status();
RECON_EXPORT bool reconciler_test_support_is_reconciler_built_in_debug_mode();

RECON_EXPORT bool reconciler_test_support_enqueue_fake_targetside_call_result(
    uint32_t call, const void* gl_egl_error, uint32_t gl_egl_error_length, const void* stack, uint32_t stack_length,
    const void* arg1, uint32_t arg1_length, const void* arg2, uint32_t arg2_length, const void* arg3,
    uint32_t arg3_length, const void* arg4, uint32_t arg4_length);
RECON_EXPORT bool reconciler_test_support_enqueue_fake_reconciler_internal_call_result(
    uint32_t call, const void* stack, uint32_t stack_length, const void* arg1, uint32_t arg1_length, const void* ignored);
RECON_EXPORT bool reconciler_test_support_enqueue_reconciler_data_model_call_result(
    uint32_t call, const void* stack, uint32_t stack_length, const void* arg1, uint32_t arg1_length,
    const void* arg2, uint32_t arg2_length);
RECON_EXPORT bool reconciler_test_support_enable_internal_call_fail(uint32_t call, bool enable);
RECON_EXPORT bool reconciler_test_support_enqueue_internal_call_fail_result(uint32_t call, bool answer);
RECON_EXPORT bool reconciler_test_support_enqueue_data_model_call(uint32_t call, bool answer);

RECON_EXPORT uint32_t reconciler_test_support_get_hostside_call_counter(uint32_t call);
RECON_EXPORT uint32_t reconciler_test_support_get_fake_targetside_call_counter(uint32_t call);
RECON_EXPORT uint32_t reconciler_test_support_get_and_reset_hostside_call_counter(uint32_t call);
RECON_EXPORT uint32_t reconciler_test_support_get_and_reset_fake_targetside_call_counter(uint32_t call);

// The fifteen (pointer, length) pairs both registration entries take, one per argument of the
// call; null for one not given.
#define RECON_TEST_SUPPORT_ARGUMENT_PAIRS \
    const void* a1, uint32_t l1, \
    const void* a2, uint32_t l2, \
    const void* a3, uint32_t l3, \
    const void* a4, uint32_t l4, \
    const void* a5, uint32_t l5, \
    const void* a6, uint32_t l6, \
    const void* a7, uint32_t l7, \
    const void* a8, uint32_t l8, \
    const void* a9, uint32_t l9, \
    const void* a10, uint32_t l10, \
    const void* a11, uint32_t l11, \
    const void* a12, uint32_t l12, \
    const void* a13, uint32_t l13, \
    const void* a14, uint32_t l14, \
    const void* a15, uint32_t l15

// The call, then a (pointer, length) pair for each of its fifteen arguments.
RECON_EXPORT void reconciler_test_support_register_hostside_call(
    uint32_t call,
    RECON_TEST_SUPPORT_ARGUMENT_PAIRS);
RECON_EXPORT void reconciler_test_support_register_fake_targetside_call(
    uint32_t call, const void* gl_egl_error, uint32_t gl_egl_error_length,
    RECON_TEST_SUPPORT_ARGUMENT_PAIRS);
RECON_EXPORT uint32_t reconciler_test_support_get_number_of_registered_calls(bool host_side);
RECON_EXPORT bool reconciler_test_support_get_registered_call_type(bool host_side, uint32_t index, uint32_t* out);
RECON_EXPORT bool reconciler_test_support_get_registered_call_argument(bool host_side, uint32_t index,
                                                                       uint32_t argument, uint32_t* out_length,
                                                                       void* out_value);
RECON_EXPORT bool reconciler_test_support_get_registered_call_argument_storage(bool host_side, uint32_t index,
                                                                               uint32_t* out_size, void* out_data);

RECON_EXPORT void reconciler_test_support_init();
RECON_EXPORT void reconciler_test_support_imports_init(const hostwire_egl_imports* egl, const hostwire_gles_imports* gles);
RECON_EXPORT void reconciler_test_support_reset();
// Runs `decoder` on the worker of (pid, tid) as if a message of the pid's channel had brought
// it: the channel counts it until it has run. False when there is no worker.
RECON_EXPORT bool reconciler_test_support_run_on_worker(int pid, uint64_t tid,
                                                        void (*decoder)(int, uint64_t, const uint8_t*, uint32_t),
                                                        const uint8_t* message, uint32_t length);
}

// Asked by the reconciler's own code (ordinary C++ names).
namespace recon {
// The registrations with their arguments gathered in arrays, as the reconciler's own requests make them.
void registerHostsideCall(uint32_t call, const void* const args[15], const uint32_t lengths[15]);
void registerTargetsideCall(uint32_t call, const void* gl_egl_error, uint32_t gl_egl_error_length,
                            const void* const args[15], const uint32_t lengths[15]);
} // namespace recon
RECON_EXPORT bool reconciler_test_support_is_fake_reconciler_internal_calls_enabled();
RECON_EXPORT void reconciler_test_support_increment_hostside_call_counter(_reconciler_call call);
RECON_EXPORT void reconciler_test_support_increment_targetside_call_counter(_reconciler_call call);
RECON_EXPORT bool reconciler_test_support_dequeue_fake_targetside_call_result(_reconciler_call call, void* gl_egl_error,
                                                                              void* stack, void* arg1, void* arg2,
                                                                              void* arg3, void* arg4);
RECON_EXPORT bool reconciler_test_support_dequeue_fake_reconciler_internal_call_result(_reconciler_internal_call call,
                                                                                       void* stack, void* arg1);
RECON_EXPORT bool reconciler_test_support_dequeue_reconciler_data_model_call_result(_reconciler_data_model_call call,
                                                                                    void* stack, void* arg1, void* arg2);
RECON_EXPORT bool reconciler_test_support_dequeue_internal_call_fail_result(_reconciler_internal_call call);
// Whether any internal-call failure was ever queued: the per-call check, inline and one load.
extern std::atomic<bool> reconciler_test_support_internal_fail_queued;
inline bool reconciler_test_support_internal_call_fails(_reconciler_internal_call call) {
    return reconciler_test_support_internal_fail_queued.load(std::memory_order_acquire) &&
           reconciler_test_support_dequeue_internal_call_fail_result(call);
}
RECON_EXPORT bool reconciler_test_support_dequeue_data_model_call(_reconciler_data_model_call call);
