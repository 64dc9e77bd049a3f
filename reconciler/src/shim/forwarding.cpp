// Calls forwarded to the target's own library: every member is one generated line over this.
#include <cstring>

#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"
#include "reconciler_forwarding.h"

namespace recon {

void forwardCall(int index, int pid, uint64_t tid, const void* const* fields, const uint8_t* widths, int count,
                 void* result, uint32_t resultSize, void* error) {
    const calls::ForwardRow& row = calls::kForwardRows[index];
    log(kTrace, "reconciler_shim_dispatch_%s_call()", row.member);
    std::shared_ptr<const Settings> s = settings();
    if (row.family == calls::ForwardFamily::Query) {
        reconciler_test_support_increment_targetside_call_counter(CALL_EGL_GLES_QUERY_GET_WINDOWS_DC_CALL);
        // The fake is the test support's own: no destination of the caller's is handed to it.
        if (reconciler_test_support_dequeue_fake_targetside_call_result(CALL_EGL_GLES_QUERY_GET_WINDOWS_DC_CALL, nullptr,
                                                                        nullptr, nullptr, nullptr, nullptr, nullptr))
            return;
    } else if (!s->reconciler_settings.callOnTargetAPIEnabled) {
        log(kFatal, "reconciler_shim_dispatch_%s_call() should not be called.\n", row.member);
    }
    ShimRequest request(pid, tid);
    if (!request.ready())
        return;
    ShimMessage m(row.id, pid, tid);
    for (int i = 0; i < count; ++i)
        m.bytes(fields[i], widths[i]);
    bool gles = row.family == calls::ForwardFamily::Gles;
    if (gles && s->reconciler_settings.batchTargetCommands) {
        // Batched: no answer comes; the message goes with the next release. Unsent, the error
        // destination keeps what it held.
        if (sendWithoutWaiting(pid, m, false) && error) {
            uint32_t zero = 0;
            memcpy(error, &zero, 4);
        }
        return;
    }
    reconciler_shim_error_callback callback = nullptr;
    if (row.hasErrorDestination)
        callback = gles ? &_reconciler_shim_message_gles_error_callback : &_reconciler_shim_message_egl_error_callback;
    request.send(m, result, resultSize, NoChannel::Quiet, row.hasErrorDestination ? error : nullptr, callback);
}

} // namespace recon
