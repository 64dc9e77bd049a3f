#include "reconciler/shim_dispatch.h"

#include <cstring>
#include <vector>

#include "reconciler/channel.h"
#include "reconciler/entry.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/test_support.h"

using namespace recon;

namespace {

// Appends one whole message to the process's channel and lets the simulation thread send it.
bool sendToShim(int pid, const void* message, uint32_t length) {
    PluginInterfaceWrapperSandbox* sandbox = hostwire_get_plugin_interface_sandbox_ptr();
    ChannelInterfaceWrapper* channel = sandbox ? sandbox->getHostwireInterface(pid) : nullptr;
    if (!channel)
        return false;
    bool ok = channel->writeHostwire(uint64_t(reinterpret_cast<uintptr_t>(message)), length, nullptr) == int(length);
    channel->allowMainThreadToSendMessage();
    channel->release();
    return ok;
}

void confirmed(const uint8_t* result, uint32_t n, void* user, uint32_t error) {
    auto* context = static_cast<ThreadContext*>(user);
    context->error = error;
    context->resultLength = n;
    memcpy(context->result, result, n);
    semaphore_raise(context->answered);
}

// Sends a request and waits for the shim's confirmation; false when it cannot be sent.
bool request(ThreadContext* context, const std::vector<uint8_t>& message) {
    semaphore_lower_if(context->answered);
    reconciler_object_manager_register_callback_for_command_executed_message(context->pid, context->tid, &confirmed,
                                                                            context);
    if (!sendToShim(context->pid, message.data(), uint32_t(message.size()))) {
        command_executed_callback cb;
        void* user;
        reconciler_object_manager_get_callback_for_command_executed_message(context->pid, context->tid, &cb, &user);
        return false;
    }
    semaphore_lower(context->answered);
    return true;
}

std::vector<uint8_t> message(uint32_t id, int pid, uint64_t tid, const void* payload, uint32_t length) {
    std::vector<uint8_t> m(20 + length);
    hostwire_message_header h = header(uint32_t(m.size()), id, pid, tid);
    memcpy(m.data(), &h, 20);
    if (length)
        memcpy(m.data() + 20, payload, length);
    return m;
}

void registerCall(_reconciler_call call, const void* a1, uint32_t l1, const void* a2, uint32_t l2, const void* a3,
                  uint32_t l3) {
    const void* args[15] = {a1, a2, a3};
    uint32_t lengths[15] = {l1, l2, l3};
    reconciler_test_support_register_fake_targetside_call(call, nullptr, 0, args, lengths);
}

} // namespace

void reconciler_shim_dispatch_leave_message_processing_loop(int pid, uint64_t tid) {
    reconciler_test_support_increment_targetside_call_counter(CALL_LEAVE_MESSAGE_PROCESSING_LOOP);
    registerCall(CALL_LEAVE_MESSAGE_PROCESSING_LOOP, &pid, 4, &tid, 8, nullptr, 0);
    if (reconciler_test_support_dequeue_fake_targetside_call_result(CALL_LEAVE_MESSAGE_PROCESSING_LOOP, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr, nullptr))
        return;
    hostwire_message_header h = header(20, kOutLeave, pid, tid);
    sendToShim(pid, &h, sizeof h);
}

void reconciler_shim_dispatch_allocate_memory_block(int pid, uint64_t tid, uint32_t size, uint64_t* address) {
    reconciler_test_support_increment_targetside_call_counter(CALL_ALLOCATE_MEMORY_BLOCK);
    registerCall(CALL_ALLOCATE_MEMORY_BLOCK, &size, 4, nullptr, 0, nullptr, 0);
    if (reconciler_test_support_dequeue_fake_targetside_call_result(CALL_ALLOCATE_MEMORY_BLOCK, nullptr, nullptr,
                                                                    address, nullptr, nullptr, nullptr))
        return;
    ThreadContext* context = reconciler_object_manager_lock_thread_context(pid, tid);
    if (!context) {
        log(kError, "Could not retrieve context data for pid=%d tid=%ld\n", pid, long(tid));
        return;
    }
    if (request(context, message(kOutAllocate, pid, tid, &size, 4)) && address) {
        uint64_t value = 0;
        memcpy(&value, context->result, context->resultLength < 8 ? context->resultLength : 8);
        *address = value;
    }
    reconciler_object_manager_unlock_thread_context(context);
}

void reconciler_shim_dispatch_write_to_shim_address_space_force(int pid, uint64_t tid, uint32_t size,
                                                               const void* source, uint64_t target_address) {
    reconciler_test_support_increment_targetside_call_counter(CALL_WRITE_TO_SHIM_ADDRESS_SPACE_FORCE);
    registerCall(CALL_WRITE_TO_SHIM_ADDRESS_SPACE_FORCE, &size, 4, source, size, &target_address, 8);
    if (reconciler_test_support_dequeue_fake_targetside_call_result(CALL_WRITE_TO_SHIM_ADDRESS_SPACE_FORCE, nullptr,
                                                                    nullptr, nullptr, nullptr, nullptr, nullptr))
        return;
    ThreadContext* context = reconciler_object_manager_lock_thread_context(pid, tid);
    if (!context) {
        log(kError, "Could not retrieve context data for pid=%d tid=%ld\n", pid, long(tid));
        return;
    }
    bool ready = true;
    if (!settings()->only.directTargetMemoryWrites) {
        uint8_t payload[12];
        memcpy(payload, &target_address, 8);
        memcpy(payload + 8, &size, 4);
        ready = request(context, message(kOutWriteRequest, pid, tid, payload, sizeof payload));
    }
    if (ready) {
        if (scModelInterface* model = hostwire_model_interface_lock_and_get(pid)) {
            int written = model->writeVAddr(target_address, static_cast<const uint8_t*>(source), size);
            hostwire_model_interface_unlock(pid);
            if (written != int(size))
                StackDump();
        }
    }
    reconciler_object_manager_unlock_thread_context(context);
}
