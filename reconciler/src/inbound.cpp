/*
 * Takes raw messages from the target, reads type, process and thread from the header, and hands
 * each one to the worker of its thread together with the decoder for its type. Confirmations are
 * the exception: they run their registered callback right here, on the receiving thread. The
 * decoder table is filled at load from defaults, a few fixed handlers and the GL decoders, and a
 * type without a decoder is dropped with an answer. Messages that cannot be delivered still
 * release the waiting shim thread when their header is long enough to name it.
 */
#include "reconciler/inbound.h"

#include <atomic>
#include <cstring>

#include "reconciler/calls.h"
#include "reconciler/channel.h"
#include "reconciler/gl_decode.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/worker.h"


using namespace recon;

namespace recon {
hostwire_message_header header(uint32_t size, uint32_t type, int pid, uint64_t tid) {
    hostwire_message_header h;
    h.size = size;
    h.type = type;
    h.pid = pid;
    h.tid = tid;
    return h;
}
} // namespace recon

namespace {

// One flag a type, indexed by the type itself. Types run from 1 to 603, so entry 0 is unused and
// the size is 604.
std::atomic<bool> g_reported[604];

// The decoder of type t sits at t - 1, so type 1 is entry 0 and type 603 is entry 602. Every entry
// starts as the "not available" handler and the special types then replace theirs.
struct Table {
    reconciler_decoder entries[603];
    constexpr Table() : entries() {
        for (int t = 1; t <= 603; ++t)
            entries[t - 1] = &reconciler_inbound_traffic_not_available;
        entries[kTypeBatch - 1] = &_reconciler_inbound_traffic_batch_commands;
        entries[kTypeSettings - 1] = &_reconciler_inbound_traffic_get_settings;
        entries[kTypeConsole - 1] = &_reconciler_inbound_traffic_report_shim_message;
        entries[4 - 1] = nullptr;
        entries[5 - 1] = nullptr;
        entries[7 - 1] = nullptr;
    }
};

const Table kTable;

} // namespace

reconciler_decoder reconciler_LUT[603];
reconciler_decoder* pReconciler_LUT = reconciler_LUT;

namespace {
// The table is constant data made at load, before any message can arrive.
struct FillTable {
    FillTable() {
        memcpy(reconciler_LUT, kTable.entries, sizeof reconciler_LUT);
        // A GL decoder wins over whatever the constant table holds for its type; where there is
        // none, the constant entry stays.
        for (int t = 1; t <= 603; ++t) {
            if (calls::kGlDecoderByType[t])
                reconciler_LUT[t - 1] = calls::kGlDecoderByType[t];
        }
    }
} g_fill;
} // namespace

void reconciler_inbound_traffic_not_available(int pid, uint64_t tid, const uint8_t* message, uint32_t length) {
    int type = hostwire_message_header_get_type(message, length);
    // exchange returns the old flag, so only the first message of a type is logged even when
    // several workers arrive together. The shim is released for every one.
    if (type > 0 && !g_reported[type].exchange(true))
        log(kError, "%s (type %d) is not available on this host yet; the call is dropped.\n", calls::kInboundName[type],
            type);
    reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
}

// The header takes 20 bytes: size at 0, type at 4, pid at 8 and tid at 12, eight bytes long.
// Fields are copied out because a message need not be aligned. A short message, type 0 or a type
// above 603 gives -1.
int hostwire_message_header_get_type(const uint8_t* message, uint32_t length) {
    if (!message || length < 20)
        return -1;
    uint32_t type;
    memcpy(&type, message + 4, 4);
    return type == 0 || type > 603 ? -1 : int(type);
}

void hostwire_message_header_get_process_and_thread_id(const uint8_t* message, uint32_t length, int* pid,
                                                       uint64_t* tid) {
    // On a short message the outputs are left alone, so the caller must preset them; the
    // dispatcher sets both to 0.
    if (!message || !pid || !tid || length < 20)
        return;
    memcpy(pid, message + 8, 4);
    memcpy(tid, message + 12, 8);
}

void reconciler_inbound_traffic_api_host_data_callback(const uint8_t* message, uint32_t length) {
    reconciler_inbound_traffic_dispatch(nullptr, message, length);
}

void reconciler_inbound_traffic_dispatch(ChannelInterfaceWrapper* channel, const uint8_t* message, uint32_t length) {
    int type = hostwire_message_header_get_type(message, length);
    int pid = 0;
    uint64_t tid = 0;
    hostwire_message_header_get_process_and_thread_id(message, length, &pid, &tid);
    log(kTrace, "reconciler_inbound_traffic_api_host_data_callback(): pid=%d tid=%ld msg_type=0x%08x len=%d\n\n", pid,
        long(tid), unsigned(type), int(length));
    if (type == kTypeConfirmation) {
        // After the header come the error code at 20, the payload length at 24 and the payload at
        // 25. A payload of 3 bytes therefore needs a message of 28.
        uint32_t n = length >= 25 ? message[24] : 0;
        if (length < 25 || length < 25 + n) {
            log(kError, "Confirmation of %u bytes refused: it needs %u.\n", length, 25 + n);
            return;
        }
        uint32_t error;
        memcpy(&error, message + 20, 4);
        command_executed_callback callback = nullptr;
        void* user = nullptr;
        // Fetching the callback also removes it, so one registration answers one confirmation.
        if (reconciler_object_manager_get_callback_for_command_executed_message(pid, tid, &callback, &user) && callback)
            callback(message + 25, n, user, error);
        else
            log(kError, "Potential error: No call-back set but API command execution confirmation message was received.");
        return;
    }
    if (type == -1) {
        log(kError, "Unknown message type - ignoring incoming message");
        // The shim waits for an answer to whatever it sent.
        if (length >= 20)
            reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
        return;
    }
    // The lookup makes the worker on a thread's first message. It fails when the process has its
    // full number of workers or the worker cannot be made.
    _reconciler_context_worker* worker = nullptr;
    if (!reconciler_object_manager_get_worker_for_target_tid_pid(pid, tid, uint32_t(type), &worker)) {
        log(kFatal, "Could not retrieve context worker instance for <%d, %ld> pid/tid pair\n", pid, long(tid));
        reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
        return;
    }
    reconciler_context_worker_enqueue_for(worker, reconciler_LUT[type - 1], pid, tid, message, length, channel);
}
