// Requests to the target-side shim: one frame for all of them (the message composed in the
// request's own storage, the channel found before anything is registered, one whole append,
// the release of the simulation thread and a wait for the shim's answer), and the requests
// built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "reconciler/os.h"

class ChannelInterfaceWrapper;

namespace recon {
// Outbound message ids.
constexpr uint32_t kOutReturnValue = 438;
constexpr uint32_t kOutLeave = 439;
constexpr uint32_t kOutRead = 440;
constexpr uint32_t kOutWriteRequest = 441;
constexpr uint32_t kOutAllocate = 442;
constexpr uint32_t kOutFree = 443;
constexpr uint32_t kOutStringLength = 447;
constexpr uint32_t kOutPointerSize = 448;
constexpr uint32_t kOutProcessName = 471;
// The longest target string read whole.
constexpr uint32_t kMaxTargetString = 16u << 20;

// One outbound message, built in place: header, then the fields in order, packed.
class ShimMessage {
public:
    static constexpr size_t kCapacity = 512;
    ShimMessage(uint32_t id, int pid, uint64_t tid);
    ShimMessage& u8(uint8_t v) { return bytes(&v, 1); }
    ShimMessage& u32(uint32_t v) { return bytes(&v, 4); }
    ShimMessage& u64(uint64_t v) { return bytes(&v, 8); }
    ShimMessage& bytes(const void* data, size_t n);
    // The size field, when it must say other than the bytes sent.
    void declareSize(uint32_t size) { declared_ = size; }
    const uint8_t* data();
    uint32_t length() const { return uint32_t(length_); }
    bool overflowed() const { return overflowed_; }

private:
    uint8_t storage_[kCapacity];
    size_t length_ = 20;
    uint32_t declared_ = 0;
    bool overflowed_ = false;
};

} // namespace recon

typedef void (*reconciler_shim_error_callback)(void* destination, uint32_t error);

// The completion record: lives in the waiting request's frame for as long as it waits.
struct _reconciler_shim_callback_data {
    void* result_ptr = nullptr;
    uint32_t result_ptr_size = 0;
    void* error_code_ptr = nullptr;
    reconciler_shim_error_callback error_callback = nullptr;
    void* semaphore = nullptr;
    bool answered = false; // with exactly the expected bytes
};

extern "C" {
RECON_EXPORT void _reconciler_shim_message_execution_callback(const uint8_t* result, uint32_t n_result_bytes,
                                                              void* user_arg, uint32_t error);
RECON_EXPORT void _reconciler_shim_message_egl_error_callback(void* destination, uint32_t error);
RECON_EXPORT void _reconciler_shim_message_gles_error_callback(void* destination, uint32_t error);
}
RECON_EXPORT void reconciler_shim_dispatch_wait_for_target_response(ChannelInterfaceWrapper* channel, void* semaphore);

namespace recon {

enum class NoChannel { Quiet, Fatal };

// The context data of (pid, tid), locked for the scope: a request that waits keeps it across
// the wait and the memory access after it.
class ShimRequest {
public:
    ShimRequest(int pid, uint64_t tid);
    ~ShimRequest();
    bool ready() const { return context_ != nullptr; }
    // Sends `message` and waits for its answer: true when the answer came with `resultSize`
    // bytes (copied to `result`). False, with every destination unchanged, when it could not
    // be sent or the answer had another size.
    bool send(ShimMessage& message, void* result, uint32_t resultSize, NoChannel noChannel = NoChannel::Quiet,
              void* errorDestination = nullptr, reconciler_shim_error_callback errorCallback = nullptr);

private:
    int pid_;
    uint64_t tid_;
    void* context_;
};

// A message that does not wait: appended, and delivered with the next release.
bool sendWithoutWaiting(int pid, ShimMessage& message, bool release);

} // namespace recon

RECON_EXPORT void reconciler_shim_dispatch_set_return_value_message(int pid, uint64_t tid, unsigned char size,
                                                                   void* data);
RECON_EXPORT void reconciler_shim_dispatch_set_return_value_message_force(int pid, uint64_t tid, unsigned char size,
                                                                         void* data);
RECON_EXPORT void reconciler_shim_dispatch_leave_message_processing_loop(int pid, uint64_t tid);
RECON_EXPORT void reconciler_shim_dispatch_read_from_shim_address_space(int pid, uint64_t tid, uint32_t size,
                                                                       uint64_t shim_pt, void* dst_ptr);
RECON_EXPORT void reconciler_shim_dispatch_write_to_shim_address_space(int pid, uint64_t tid, uint32_t size,
                                                                      const void* src_ptr, uint64_t ptr);
RECON_EXPORT void reconciler_shim_dispatch_write_to_shim_address_space_force(int pid, uint64_t tid, uint32_t size,
                                                                            const void* source,
                                                                            uint64_t target_address);
RECON_EXPORT void reconciler_shim_dispatch_allocate_memory_block(int pid, uint64_t tid, uint32_t size,
                                                                 uint64_t* address);
RECON_EXPORT void reconciler_shim_dispatch_deallocate_memory_block(int pid, uint64_t tid, uint64_t shim_ptr);
RECON_EXPORT void reconciler_shim_dispatch_get_string_length(int pid, uint64_t tid, uint64_t shim_ptr,
                                                             uint32_t* out_result);
RECON_EXPORT void reconciler_shim_dispatch_get_target_pointer_size(int pid, uint64_t tid, uint32_t* out_result);
RECON_EXPORT void reconciler_shim_dispatch_get_target_process_name_address(int pid, uint64_t tid,
                                                                          uint64_t* out_result);
RECON_EXPORT void reconciler_shim_dispatch_get_string(int pid, uint64_t tid, uint64_t shim_ptr, std::string& text);
RECON_EXPORT void reconciler_shim_dispatch_get_target_process_name(int pid, uint64_t tid, std::string& name);
