// Context workers: one thread per target thread, decoding that thread's messages in order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reconciler/inbound.h"
#include "reconciler/os.h"

struct _reconciler_context_worker;

extern "C" {
RECON_EXPORT _reconciler_context_worker* reconciler_context_worker_create();
RECON_EXPORT void reconciler_context_worker_enqueue(_reconciler_context_worker* worker, reconciler_decoder decoder,
                                                    int pid, uint64_t tid, const uint8_t* message, uint32_t length);
RECON_EXPORT void reconciler_context_worker_release(_reconciler_context_worker* worker, bool on_new_thread);
// Workers released on threads of their own that have not yet ended (their host state is torn
// down there): a process that is about to exit waits for none to be left.
RECON_EXPORT int reconciler_context_worker_releases_in_flight();
// Waits up to `ms` for those releases to end; false when some are still running.
RECON_EXPORT bool reconciler_context_worker_wait_for_releases(uint32_t ms);
// Tests: each release on a thread of its own first sleeps this long.
RECON_EXPORT void reconciler_context_worker_delay_releases(uint32_t ms);
}
// As enqueue, for a message of `channel` (may be null), counted there until decoded.
void reconciler_context_worker_enqueue_for(_reconciler_context_worker* worker, reconciler_decoder decoder, int pid,
                                           uint64_t tid, const uint8_t* message, uint32_t length,
                                           ChannelInterfaceWrapper* channel);
int reconciler_context_worker_stop_and_free(_reconciler_context_worker* worker);
// The worker's thread (tests).
void* reconciler_context_worker_thread_handle(_reconciler_context_worker* worker);

void _reconciler_inbound_traffic_batch_commands(int pid, uint64_t tid, const uint8_t* message, uint32_t length);
void _reconciler_inbound_traffic_report_shim_message(int pid, uint64_t tid, const uint8_t* message, uint32_t length);
