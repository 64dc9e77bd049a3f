// The end of a call (return value, leave) and target memory: reads, writes, blocks, strings.
#include <cstring>
#include <vector>

#include "reconciler/channel.h"
#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"

using namespace recon;

namespace {

// Counts the request and asks the fake dispatch; true when a fake result stands in.
bool faked(_reconciler_call kind, void* returnValue = nullptr, void* arg1 = nullptr) {
    reconciler_test_support_increment_targetside_call_counter(kind);
    return reconciler_test_support_dequeue_fake_targetside_call_result(kind, nullptr, returnValue, arg1, nullptr,
                                                                       nullptr, nullptr);
}

void registerCall(_reconciler_call call, const void* a1, uint32_t l1, const void* a2, uint32_t l2, const void* a3,
                  uint32_t l3) {
    const void* args[15] = {a1, a2, a3};
    uint32_t lengths[15] = {l1, l2, l3};
    recon::registerTargetsideCall(call, nullptr, 0, args, lengths);
}

// Target memory through the channel's model interface, which the simulation thread lends while
// it waits in a read.
void readDirect(int pid, uint64_t address, void* destination, uint32_t size) {
    if (scModelInterface* model = hostwire_model_interface_lock_and_get(pid)) {
        model->readVAddr(address, static_cast<uint8_t*>(destination), size);
        hostwire_model_interface_unlock(pid);
    }
}

void writeDirect(int pid, uint64_t address, const void* source, uint32_t size) {
    if (scModelInterface* model = hostwire_model_interface_lock_and_get(pid)) {
        int written = model->writeVAddr(address, static_cast<const uint8_t*>(source), size);
        // Told while the target is still held, before the simulation may resume it.
        if (written != int(size))
            StackDump();
        hostwire_model_interface_unlock(pid);
    }
}

} // namespace

void reconciler_shim_dispatch_set_return_value_message(int pid, uint64_t tid, unsigned char size, void* data) {
    if (!settings()->reconciler_settings.callOnTargetAPIEnabled)
        reconciler_shim_dispatch_set_return_value_message_force(pid, tid, size, data);
}

void reconciler_shim_dispatch_set_return_value_message_force(int pid, uint64_t tid, unsigned char size, void* data) {
    log(kTrace, "reconciler_shim_dispatch_set_return_value_message(process_id=[%d] thread_id=[%ld] size=[%d] data=[%8p])\n",
        pid, long(tid), int(size), data);
    if (faked(CALL_SET_RETURN_VALUE_MESSAGE_FORCE, data))
        return;
    ShimMessage m(kOutReturnValue, pid, tid);
    m.u8(size).bytes(data, size);
    sendWithoutWaiting(pid, m, false);
}

void reconciler_shim_dispatch_leave_message_processing_loop(int pid, uint64_t tid) {
    log(kTrace, "reconciler_shim_dispatch_leave_message_processing_loop(process_id=[%d] thread_id=[%ld])\n", pid,
        long(tid));
    reconciler_object_manager_verify_context_data_lock(pid, tid);
    registerCall(CALL_LEAVE_MESSAGE_PROCESSING_LOOP, &pid, 4, &tid, 8, nullptr, 0);
    if (faked(CALL_LEAVE_MESSAGE_PROCESSING_LOOP))
        return;
    ShimMessage m(kOutLeave, pid, tid);
    sendWithoutWaiting(pid, m, true);
}

void reconciler_shim_dispatch_read_from_shim_address_space(int pid, uint64_t tid, uint32_t size, uint64_t shim_pt,
                                                          void* dst_ptr) {
    log(kTrace, "reconciler_shim_dispatch_read_from_shim_address_space(process_id=[%d] thread_id=[%ld] size=[%d] shim_pt=[%ld] dst_ptr=[%8p])\n",
        pid, long(tid), int(size), long(shim_pt), dst_ptr);
    if (faked(CALL_READ_FROM_SHIM_ADDRESS_SPACE, nullptr, dst_ptr))
        return;
    if (settings()->reconciler_only_settings.directTargetMemoryReads) {
        readDirect(pid, shim_pt, dst_ptr, size);
        return;
    }
    log(kDebug, "Slow read from shim [0x%lx-0x%lx]:%d\n\n", long(shim_pt), long(shim_pt + size), int(size));
    ShimRequest request(pid, tid);
    ShimMessage m(kOutRead, pid, tid);
    m.u32(size).u64(shim_pt);
    if (request.send(m, nullptr, 0))
        readDirect(pid, shim_pt, dst_ptr, size);
}

void reconciler_shim_dispatch_write_to_shim_address_space(int pid, uint64_t tid, uint32_t size, const void* src_ptr,
                                                         uint64_t ptr) {
    if (!settings()->reconciler_settings.callOnTargetAPIEnabled)
        reconciler_shim_dispatch_write_to_shim_address_space_force(pid, tid, size, src_ptr, ptr);
}

void reconciler_shim_dispatch_write_to_shim_address_space_force(int pid, uint64_t tid, uint32_t size,
                                                               const void* source, uint64_t target_address) {
    log(kTrace, "reconciler_shim_dispatch_write_to_shim_address_space(process_id=[%d] thread_id=[%ld] size=[%d] src_ptr=[%8p] ptr=[%08ld])\n",
        pid, long(tid), int(size), source, long(target_address));
    registerCall(CALL_WRITE_TO_SHIM_ADDRESS_SPACE, &size, 4, source, size, &target_address, 8);
    if (faked(CALL_WRITE_TO_SHIM_ADDRESS_SPACE))
        return;
    if (settings()->reconciler_only_settings.directTargetMemoryWrites) {
        writeDirect(pid, target_address, source, size);
        return;
    }
    ShimRequest request(pid, tid);
    ShimMessage m(kOutWriteRequest, pid, tid);
    m.u64(target_address).u32(size);
    if (request.send(m, nullptr, 0))
        writeDirect(pid, target_address, source, size);
}

void reconciler_shim_dispatch_allocate_memory_block(int pid, uint64_t tid, uint32_t size, uint64_t* address) {
    log(kTrace, "reconciler_shim_dispatch_allocate_memory_block(process_id=[%d] thread_id=[%ld] size=[%d] out_targetside_ptr=[%16p)\n",
        pid, long(tid), int(size), static_cast<void*>(address));
    registerCall(CALL_ALLOCATE_MEMORY_BLOCK, &size, 4, nullptr, 0, nullptr, 0);
    if (faked(CALL_ALLOCATE_MEMORY_BLOCK, address))
        return;
    ShimRequest request(pid, tid);
    ShimMessage m(kOutAllocate, pid, tid);
    m.u32(size);
    request.send(m, address, 8);
}

void reconciler_shim_dispatch_deallocate_memory_block(int pid, uint64_t tid, uint64_t shim_ptr) {
    log(kTrace, "reconciler_shim_dispatch_deallocate_memory_block(process_id=[%d] thread_id=[%ld] shim_ptr=%ld)\n", pid,
        long(tid), long(shim_ptr));
    if (faked(CALL_DEALLOCATE_MEMORY_BLOCK))
        return;
    ShimMessage m(kOutFree, pid, tid);
    m.u64(shim_ptr);
    sendWithoutWaiting(pid, m, false);
}

void reconciler_shim_dispatch_get_string_length(int pid, uint64_t tid, uint64_t shim_ptr, uint32_t* out_result) {
    log(kTrace, "reconciler_shim_dispatch_get_string_length(process_id=[%d] thread_id=[%ld] shim_ptr=[0x%08lx] out_result=[%8p])\n",
        pid, long(tid), long(shim_ptr), static_cast<void*>(out_result));
    if (faked(CALL_GET_STRING_LENGTH, out_result))
        return;
    ShimRequest request(pid, tid);
    ShimMessage m(kOutStringLength, pid, tid);
    m.u64(shim_ptr);
    request.send(m, out_result, 4, NoChannel::Fatal);
}

void reconciler_shim_dispatch_get_target_pointer_size(int pid, uint64_t tid, uint32_t* out_result) {
    log(kTrace, "reconciler_shim_dispatch_get_target_pointer_size(process_id=[%d] thread_id=[%ld] out_result=[%8p])\n",
        pid, long(tid), static_cast<void*>(out_result));
    if (faked(CALL_GET_TARGET_POINTER_SIZE, out_result))
        return;
    ShimRequest request(pid, tid);
    ShimMessage m(kOutPointerSize, pid, tid);
    request.send(m, out_result, 4);
}

void reconciler_shim_dispatch_get_target_process_name_address(int pid, uint64_t tid, uint64_t* out_result) {
    log(kDebug, "reconciler_shim_dispatch_get_process_name_address(process_id=[%d] thread_id=[%ld] out_result=[%8p])\n",
        pid, long(tid), static_cast<void*>(out_result));
    ShimRequest request(pid, tid);
    ShimMessage m(kOutProcessName, pid, tid);
    request.send(m, out_result, 8, NoChannel::Fatal);
}

void reconciler_shim_dispatch_get_string(int pid, uint64_t tid, uint64_t shim_ptr, std::string& text) {
    uint32_t length = 0;
    reconciler_shim_dispatch_get_string_length(pid, tid, shim_ptr, &length);
    if (length == 0)
        return;
    // The shim's count is not trusted with an allocation of its choosing.
    if (length > kMaxTargetString) {
        log(kError, "Target string at 0x%lx claims %u bytes; longer than %u, not read.\n", long(shim_ptr), length,
            kMaxTargetString);
        return;
    }
    std::vector<char> buffer(size_t(length) + 1, 0);
    reconciler_shim_dispatch_read_from_shim_address_space(pid, tid, length + 1, shim_ptr, buffer.data());
    text.assign(buffer.data(), strnlen(buffer.data(), length));
}

void reconciler_shim_dispatch_get_target_process_name(int pid, uint64_t tid, std::string& name) {
    uint64_t address = 0;
    reconciler_shim_dispatch_get_target_process_name_address(pid, tid, &address);
    reconciler_shim_dispatch_get_string(pid, tid, address, name);
}
