#include <cstring>

#include "reconciler/channel.h"
#include "reconciler/check.h"
#include "reconciler/inbound.h"
#include "reconciler/object_manager.h"
#include "reconciler/shim_dispatch.h"

using namespace recon;

namespace recon {

ShimMessage::ShimMessage(uint32_t id, int pid, uint64_t tid) {
    hostwire_message_header h = header(0, id, pid, tid);
    memcpy(storage_, &h, 20);
}

ShimMessage& ShimMessage::bytes(const void* data, size_t n) {
    if (n > kCapacity - length_) {
        overflowed_ = true;
        return *this;
    }
    if (n)
        memcpy(storage_ + length_, data, n);
    length_ += n;
    return *this;
}

const uint8_t* ShimMessage::data() {
    uint32_t size = declared_ ? declared_ : uint32_t(length_);
    memcpy(storage_, &size, 4);
    return storage_;
}

namespace {

// The process's channel, retained for the caller; null when there is none.
ChannelInterfaceWrapper* channelOf(int pid) {
    ChannelInterfaceWrapper* channel = nullptr;
    reconciler_object_manager_get_channel_interface(pid, &channel);
    return channel;
}

bool append(ChannelInterfaceWrapper* channel, ShimMessage& message) {
    if (message.overflowed()) {
        log(kError, "A request of %u bytes does not fit its message; not sent.\n", message.length());
        return false;
    }
    const uint8_t* bytes = message.data();
    return channel->writeHostwire(uint64_t(reinterpret_cast<uintptr_t>(bytes)), message.length(), nullptr) ==
           int(message.length());
}

} // namespace

// The pair's context data is held from here to the end of the request; the thread's own
// conversation (its lock and the semaphore its answers raise) is taken inside it.
ShimRequest::ShimRequest(int pid, uint64_t tid)
    : pid_(pid), tid_(tid), data_(reconciler_object_manager_lock_context_data(pid, tid)), context_(nullptr) {
    if (data_)
        context_ = reconciler_object_manager_lock_thread_context(pid, tid);
    if (!context_) {
        log(kError, "Could not retrieve context data for pid=%d tid=%ld\n", pid, long(tid));
        if (data_)
            reconciler_object_manager_unlock_context_data(static_cast<_reconciler_context_data*>(data_));
        data_ = nullptr;
    }
}

ShimRequest::~ShimRequest() {
    if (!context_)
        return;
    reconciler_object_manager_unlock_thread_context(static_cast<ThreadContext*>(context_));
    reconciler_object_manager_unlock_context_data(static_cast<_reconciler_context_data*>(data_));
}

bool ShimRequest::send(ShimMessage& message, void* result, uint32_t resultSize, NoChannel noChannel,
                       void* errorDestination, reconciler_shim_error_callback errorCallback) {
    if (!context_)
        return false;
    auto* context = static_cast<ThreadContext*>(context_);
    _reconciler_shim_callback_data record;
    record.result_ptr = result;
    record.result_ptr_size = resultSize;
    record.error_code_ptr = errorDestination;
    record.error_callback = errorCallback;
    record.semaphore = context->answered;
    // A count an earlier answer left must not end this wait.
    semaphore_lower_if(record.semaphore);
    // Found before registering: nothing is left registered for an answer that cannot come.
    ChannelInterfaceWrapper* channel = channelOf(pid_);
    if (!channel) {
        if (noChannel == NoChannel::Fatal)
            log(kFatal, "Cannot handle request - channel interface pointer is NULL.");
        return false;
    }
    reconciler_object_manager_set_callback_for_command_executed_message(pid_, tid_,
                                                                       &_reconciler_shim_message_execution_callback,
                                                                       &record);
    if (!append(channel, message)) {
        command_executed_callback callback;
        void* user;
        reconciler_object_manager_get_callback_for_command_executed_message(pid_, tid_, &callback, &user);
        channel->release();
        return false;
    }
    reconciler_shim_dispatch_wait_for_target_response(channel, static_cast<semaphore__*>(record.semaphore));
    channel->release();
    return record.answered;
}

bool sendWithoutWaiting(int pid, ShimMessage& message, bool release) {
    ChannelInterfaceWrapper* channel = channelOf(pid);
    if (!channel)
        return false;
    bool ok = append(channel, message);
    if (release)
        channel->allowMainThreadToSendMessage();
    channel->release();
    return ok;
}

} // namespace recon

void _reconciler_shim_message_execution_callback(const uint8_t* result, uint32_t n, void* user, uint32_t error) {
    log(kTrace, "_reconciler_shim_message_execution_callback(result=[%16p] n_result_bytes=%d user_arg=[%16p] error=[0x%x])\n",
        static_cast<const void*>(result), int(n), user, unsigned(error));
    auto* record = static_cast<_reconciler_shim_callback_data*>(user);
    void* semaphore = record->semaphore;
    if (n != record->result_ptr_size) {
        // A broken answer fails its request alone (results as they were); the run goes on. The
        // line is FATAL (shown at every log level but 0), which by itself stops nothing.
        log(kFatal, "Expected [%d] bytes result, retrieved [%d] bytes\n", int(record->result_ptr_size), int(n));
    } else {
        if (n && record->result_ptr)
            memcpy(record->result_ptr, result, n);
        if (record->error_callback)
            record->error_callback(record->error_code_ptr, error);
        record->answered = true;
    }
    // The record belongs to the waiting request from here on.
    semaphore_raise(semaphore);
}

void _reconciler_shim_message_egl_error_callback(void* destination, uint32_t error) {
    if (destination)
        memcpy(destination, &error, 4);
}

void _reconciler_shim_message_gles_error_callback(void* destination, uint32_t error) {
    if (destination)
        memcpy(destination, &error, 4);
}

void reconciler_shim_dispatch_wait_for_target_response(scChannelInterface* channel, semaphore__* semaphore) {
    static_cast<ChannelInterfaceWrapper*>(channel)->allowMainThreadToSendMessage();
    // Resumed until the count arrives: the record must not die while the answer can reach it.
    while (semaphore_lower(semaphore) != 0) {
    }
}
