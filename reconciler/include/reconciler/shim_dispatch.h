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
class scChannelInterface;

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
// Releases what the channel holds to the simulation thread and waits for the answer's count.
// The channel is always the reconciler's own wrapper, the only one that can release.
RECON_EXPORT void reconciler_shim_dispatch_wait_for_target_response(scChannelInterface* channel, semaphore__* semaphore);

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
    void* data_;    // the locked context data of the pair
    void* context_; // the thread's conversation, locked inside it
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

// The window-system buffer and Vulkan buffer descriptions the shim writes back.
#pragma pack(push, 1)
struct winsys_buffer_object_descriptor {
    uint32_t image_target;
    uint32_t format;
    uint32_t height;
    uint32_t type;
    uint32_t width;
    uint32_t stride;
    uint8_t remove_alpha;
    uint8_t bpp;
    uint8_t reserved26;
    uint8_t padding27[5];
    uint64_t reserved32;
    uint64_t target_data_address;
    uint8_t mapped; // one byte: the padding after it is the shim's and says nothing
    uint8_t padding49[7];
    uint64_t alloc_format;
};
struct winsys_buffer_vk_data_descriptor {
    uint64_t target_data_ptr;
    uint64_t alloc_format;
    uint64_t attrs_ptr;
    uint32_t size;
    uint8_t unmap_required;
    uint8_t padding29[3];
};
struct _reconciler_to_shim_pixmap_object_descriptor {
    uint32_t data_size;
    uint32_t format;
    uint32_t height;
    uint32_t width;
};
#pragma pack(pop)
static_assert(sizeof(winsys_buffer_object_descriptor) == 64, "buffer description");
static_assert(offsetof(winsys_buffer_object_descriptor, target_data_address) == 40, "target_data_address");
static_assert(offsetof(winsys_buffer_object_descriptor, mapped) == 48, "mapped");
static_assert(offsetof(winsys_buffer_object_descriptor, alloc_format) == 56, "alloc_format");
static_assert(sizeof(winsys_buffer_vk_data_descriptor) == 32, "Vulkan buffer description");
static_assert(sizeof(_reconciler_to_shim_pixmap_object_descriptor) == 16, "pixmap record");

namespace recon {
// A request of the table: the fields from `args` (a 64-byte field from the address in its
// slot), the answer into `result`.
void serviceRequest(uint32_t id, int pid, uint64_t tid, const uint64_t* args, void* result,
                    void* errorDestination = nullptr, reconciler_shim_error_callback errorCallback = nullptr);
} // namespace recon

#define RECON_SHIM(name) RECON_EXPORT void reconciler_shim_dispatch_##name
RECON_SHIM(get_egl_attribute_list_length)(int pid, uint64_t tid, uint64_t shim_ptr, uint32_t* out_result);
RECON_SHIM(get_fb_height)(int pid, uint64_t tid, uint32_t* out_result);
RECON_SHIM(get_fb_width)(int pid, uint64_t tid, uint32_t* out_result);
RECON_SHIM(get_pixmap_data)(int pid, uint64_t tid, uint64_t pixmap_handle, uint64_t shim_ptr, uint64_t windows_dc_ptr,
                            uint32_t* out_result);
RECON_SHIM(get_pixmap_properties)(int pid, uint64_t tid, uint64_t pixmap_handle, uint64_t windows_dc_ptr,
                                  _reconciler_to_shim_pixmap_object_descriptor* out_result);
RECON_SHIM(get_proc_address)(int pid, uint64_t tid, uint64_t proc_name, uint64_t* out_result);
RECON_SHIM(set_fb_depth)(int pid, uint64_t tid, uint32_t new_bpp);
RECON_SHIM(set_cursor_visibility)(int pid, uint64_t tid, unsigned char new_visibility);
RECON_SHIM(set_screensaver_status)(int pid, uint64_t tid, unsigned char new_status);
RECON_SHIM(shim_sync_object_create)(int pid, uint64_t tid, uint64_t* out_result);
RECON_SHIM(shim_sync_object_destroy)(int pid, uint64_t tid, uint64_t target_shim_egl_sync);
RECON_SHIM(shim_sync_object_signal)(int pid, uint64_t tid, uint64_t target_shim_egl_sync, uint32_t signal_count);
RECON_SHIM(shim_sync_object_wait)(int pid, uint64_t tid, uint64_t target_shim_egl_sync, uint64_t timeout,
                                  int32_t* result_ptr);
RECON_SHIM(store_attribute_index_used_by_program_in_shim_context)(int pid, uint64_t tid, uint32_t program,
                                                                  uint32_t attrib_index);
RECON_SHIM(winsys_buffer_object_begin_use)(int pid, uint64_t tid, uint64_t egl_client_buffer_handle,
                                           uint32_t egl_image_target, winsys_buffer_object_descriptor* out_result);
RECON_SHIM(winsys_buffer_object_end_use)(int pid, uint64_t tid, uint64_t egl_client_buffer_handle, uint32_t* out_result);
RECON_SHIM(winsys_connect_window)(int pid, uint64_t tid, uint64_t win, uint64_t surface_ptr, bool* result);
RECON_SHIM(winsys_disconnect_window)(int pid, uint64_t tid, uint64_t surface);
RECON_SHIM(winsys_get_target_os_version)(int pid, uint64_t tid, uint32_t* out_result);
RECON_SHIM(winsys_get_window_height)(int pid, uint64_t tid, uint64_t win, uint32_t* out_result);
RECON_SHIM(winsys_get_window_width)(int pid, uint64_t tid, uint64_t win, uint32_t* out_result);
RECON_SHIM(winsys_map_buffer_object)(int pid, uint64_t tid, uint64_t egl_client_buffer_handle,
                                     winsys_buffer_object_descriptor* out_result);
RECON_SHIM(winsys_unmap_buffer_object)(int pid, uint64_t tid, uint64_t mapped_pixels_address,
                                       uint32_t mapped_pixels_size, uint32_t* out_result);
RECON_SHIM(winsys_map_buffer_object_vk)(int pid, uint64_t tid, uint64_t egl_client_buffer_handle,
                                        winsys_buffer_vk_data_descriptor* out_result);
RECON_SHIM(vkAllocateMemory)(int pid, uint64_t tid, void* target_device, uint64_t target_pAllocateInfo_ptr,
                             uint64_t target_pAllocator_ptr, uint64_t target_pMemory_ptr, uint32_t memory_type_index,
                             void** pMemory, int32_t* pResult);
#undef RECON_SHIM
