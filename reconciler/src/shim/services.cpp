// The requests of the request table: display and pixmap queries, shim sync objects, program
// attribute indices, window-system buffers and windows, and the target's Vulkan allocation.
#include <cstring>

#include "reconciler/calls.h"
#include "reconciler/check.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/test_support.h"

using namespace recon;

namespace recon {

void serviceRequest(uint32_t id, int pid, uint64_t tid, const uint64_t* args, void* result, void* errorDestination,
                    reconciler_shim_error_callback errorCallback) {
    const calls::ShimRequestRow* row = calls::shimRequest(id);
    RECON_CHECK(row != nullptr, "reconciler/src/shim/services.cpp");
    if (row->kind >= 0) {
        auto kind = _reconciler_call(row->kind);
        reconciler_test_support_increment_targetside_call_counter(kind);
        if (reconciler_test_support_dequeue_fake_targetside_call_result(kind, nullptr, row->resultBytes ? result : nullptr,
                                                                        nullptr, nullptr, nullptr, nullptr))
            return;
    }
    ShimRequest request(pid, tid);
    if (!request.ready())
        return;
    ShimMessage m(id, pid, tid);
    for (int i = 0; i < row->fieldCount; ++i) {
        if (row->fields[i] == 64)
            m.bytes(reinterpret_cast<const void*>(uintptr_t(args[i])), 64);
        else
            m.bytes(&args[i], row->fields[i]); // little-endian: the low bytes first
    }
    if (row->declaredSize)
        m.declareSize(row->declaredSize);
    request.send(m, result, row->resultBytes, row->fatalWithoutChannel ? NoChannel::Fatal : NoChannel::Quiet,
                 errorDestination, errorCallback);
}

} // namespace recon

#define TRACE(...) log(kTrace, __VA_ARGS__)

void reconciler_shim_dispatch_get_egl_attribute_list_length(int pid, uint64_t tid, uint64_t shim_ptr, uint32_t* out) {
    TRACE("reconciler_shim_dispatch_get_egl_attribute_list_length(process_id=[%d] thread_id=[%ld] shim_ptr=[0x%08lx] out_result=[%8p])\n",
          pid, long(tid), long(shim_ptr), static_cast<void*>(out));
    uint64_t a[] = {shim_ptr};
    serviceRequest(444, pid, tid, a, out);
}

void reconciler_shim_dispatch_get_fb_height(int pid, uint64_t tid, uint32_t* out) {
    TRACE("reconciler_shim_dispatch_get_fb_height(process_id=[%d] thread_id=[%ld] out_result=[%8p])\n", pid, long(tid),
          static_cast<void*>(out));
    serviceRequest(445, pid, tid, nullptr, out);
}

void reconciler_shim_dispatch_get_fb_width(int pid, uint64_t tid, uint32_t* out) {
    TRACE("reconciler_shim_dispatch_get_fb_width(process_id=[%d] thread_id=[%ld] out_result=[%8p])\n", pid, long(tid),
          static_cast<void*>(out));
    serviceRequest(446, pid, tid, nullptr, out);
}

void reconciler_shim_dispatch_get_pixmap_data(int pid, uint64_t tid, uint64_t pixmap, uint64_t shim_ptr, uint64_t dc,
                                              uint32_t* out) {
    TRACE("reconciler_shim_dispatch_get_pixmap_data(process_id=[%d] thread_id=[%ld] pixmap_handle=[%ld] shim_ptr=[%ld] windows_dc_ptr=[%ld] out_result=[%p]\n",
          pid, long(tid), long(pixmap), long(shim_ptr), long(dc), static_cast<void*>(out));
    uint64_t a[] = {pixmap, shim_ptr, dc};
    serviceRequest(449, pid, tid, a, out);
}

void reconciler_shim_dispatch_get_pixmap_properties(int pid, uint64_t tid, uint64_t pixmap, uint64_t dc,
                                                    _reconciler_to_shim_pixmap_object_descriptor* out) {
    TRACE("reconciler_shim_dispatch_get_pixmap_properties(process_id=[%d] thread_id=[%ld] pixmap_handle=[%08lx] windows_dc_ptr=[%ld] out_result=[%8p])\n",
          pid, long(tid), long(pixmap), long(dc), static_cast<void*>(out));
    uint64_t a[] = {pixmap, dc};
    serviceRequest(450, pid, tid, a, out);
}

void reconciler_shim_dispatch_get_proc_address(int pid, uint64_t tid, uint64_t proc_name, uint64_t* out) {
    TRACE("reconciler_shim_dispatch_get_proc_address(process_id=[%d] thread_id=[%ld] proc_name=[%ld] out_result=[%p])\n",
          pid, long(tid), long(proc_name), static_cast<void*>(out));
    uint64_t a[] = {proc_name};
    serviceRequest(451, pid, tid, a, out);
}

void reconciler_shim_dispatch_set_fb_depth(int pid, uint64_t tid, uint32_t new_bpp) {
    TRACE("reconciler_shim_dispatch_set_fb_depth(process_id=[%d] thread_id=[%ld] new_bpp=[%d])\n", pid, long(tid),
          int(new_bpp));
    uint64_t a[] = {new_bpp};
    serviceRequest(452, pid, tid, a, nullptr);
}

void reconciler_shim_dispatch_set_cursor_visibility(int pid, uint64_t tid, unsigned char v) {
    TRACE("reconciler_shim_dispatch_set_cursor_visibility(process_id=[%d] thread_id=[%ld] new_visibility=[%d])\n", pid,
          long(tid), int(v));
    uint64_t a[] = {v};
    serviceRequest(453, pid, tid, a, nullptr);
}

void reconciler_shim_dispatch_set_screensaver_status(int pid, uint64_t tid, unsigned char s) {
    TRACE("reconciler_shim_dispatch_set_screensaver_status(process_id=[%d] thread_id=[%ld] new_status=[%d])\n", pid,
          long(tid), int(s));
    uint64_t a[] = {s};
    serviceRequest(454, pid, tid, a, nullptr);
}

void reconciler_shim_dispatch_shim_sync_object_create(int pid, uint64_t tid, uint64_t* out) {
    TRACE("reconciler_shim_dispatch_shim_sync_object_create(process_id=[%d] thread_id=[%ld])\n", pid, long(tid));
    serviceRequest(455, pid, tid, nullptr, out);
}

void reconciler_shim_dispatch_shim_sync_object_destroy(int pid, uint64_t tid, uint64_t sync) {
    TRACE("reconciler_shim_dispatch_shim_sync_object_destroy(process_id=[%d] thread_id=[%ld] target_shim_egl_sync=[%ld])\n",
          pid, long(tid), long(sync));
    uint64_t a[] = {sync};
    serviceRequest(456, pid, tid, a, nullptr);
}

void reconciler_shim_dispatch_shim_sync_object_signal(int pid, uint64_t tid, uint64_t sync, uint32_t count) {
    TRACE("reconciler_shim_dispatch_shim_sync_object_signal(process_id=[%d] thread_id=[%ld] target_shim_egl_sync=[%ld] signal_count=%u)\n",
          pid, long(tid), long(sync), count);
    uint64_t a[] = {sync, count};
    serviceRequest(457, pid, tid, a, nullptr);
}

void reconciler_shim_dispatch_shim_sync_object_wait(int pid, uint64_t tid, uint64_t sync, uint64_t timeout,
                                                    int32_t* result_ptr) {
    TRACE("reconciler_shim_dispatch_shim_sync_object_wait(process_id=[%d] thread_id=[%ld] target_shim_egl_sync=[%ld] timeout=[%lu] result_ptr=%p)\n",
          pid, long(tid), long(sync), static_cast<unsigned long>(timeout), static_cast<void*>(result_ptr));
    uint64_t a[] = {sync, timeout};
    serviceRequest(458, pid, tid, a, result_ptr);
}

void reconciler_shim_dispatch_store_attribute_index_used_by_program_in_shim_context(int pid, uint64_t tid,
                                                                                  uint32_t program, uint32_t index) {
    TRACE("reconciler_shim_dispatch_store_attribute_index_used_by_program_in_shim_context(process_id=[%d] thread_id=[%ld] program=[%d] attrib_index=[%d])\n",
          pid, long(tid), int(program), int(index));
    uint64_t a[] = {program, index};
    serviceRequest(459, pid, tid, a, nullptr);
}

void reconciler_shim_dispatch_winsys_buffer_object_begin_use(int pid, uint64_t tid, uint64_t handle, uint32_t target,
                                                             winsys_buffer_object_descriptor* out) {
    TRACE("reconciler_shim_dispatch_winsys_buffer_object_begin_use(process_id=[%d] thread_id=[%ld] egl_client_buffer_handle=[%08lx] out_result=[%8p])\n",
          pid, long(tid), long(handle), static_cast<void*>(out));
    uint64_t a[] = {handle, target};
    serviceRequest(460, pid, tid, a, out);
}

void reconciler_shim_dispatch_winsys_buffer_object_end_use(int pid, uint64_t tid, uint64_t handle, uint32_t* out) {
    TRACE("reconciler_shim_dispatch_winsys_buffer_object_end_use(process_id=[%d] thread_id=[%ld] egl_client_buffer_handle=[%08lx])\n",
          pid, long(tid), long(handle));
    uint64_t a[] = {handle};
    serviceRequest(461, pid, tid, a, out);
}

void reconciler_shim_dispatch_winsys_connect_window(int pid, uint64_t tid, uint64_t win, uint64_t surface, bool* result) {
    TRACE("reconciler_shim_dispatch_winsys_connect_window(process_id=[%d] thread_id=[%ld] win=[%#lx] surface_ptr=[%#lx] result=[%p])\n",
          pid, long(tid), long(win), long(surface), static_cast<void*>(result));
    uint64_t a[] = {win, surface};
    uint8_t byte = result ? uint8_t(*result) : 0;
    serviceRequest(462, pid, tid, a, &byte);
    // Only 1 says connected.
    if (result)
        *result = byte == 1;
}

void reconciler_shim_dispatch_winsys_disconnect_window(int pid, uint64_t tid, uint64_t surface) {
    TRACE("reconciler_shim_dispatch_winsys_disconnect_window(process_id=[%d] thread_id=[%ld] surface=[%#lx])\n", pid,
          long(tid), long(surface));
    uint64_t a[] = {surface};
    serviceRequest(463, pid, tid, a, nullptr);
}

void reconciler_shim_dispatch_winsys_get_target_os_version(int pid, uint64_t tid, uint32_t* out) {
    TRACE("reconciler_shim_dispatch_winsys_get_target_os_version(process_id=[%d] thread_id=[%ld] out_result=[%8p])\n",
          pid, long(tid), static_cast<void*>(out));
    serviceRequest(464, pid, tid, nullptr, out);
}

void reconciler_shim_dispatch_winsys_get_window_height(int pid, uint64_t tid, uint64_t win, uint32_t* out) {
    TRACE("reconciler_shim_dispatch_winsys_get_window_height(process_id=[%d] thread_id=[%ld] out_result=[%8p])\n", pid,
          long(tid), static_cast<void*>(out));
    uint64_t a[] = {win};
    serviceRequest(465, pid, tid, a, out);
}

void reconciler_shim_dispatch_winsys_get_window_width(int pid, uint64_t tid, uint64_t win, uint32_t* out) {
    TRACE("reconciler_shim_dispatch_winsys_get_window_width(process_id=[%d] thread_id=[%ld] out_result=[%8p])\n", pid,
          long(tid), static_cast<void*>(out));
    uint64_t a[] = {win};
    serviceRequest(466, pid, tid, a, out);
}

void reconciler_shim_dispatch_winsys_map_buffer_object(int pid, uint64_t tid, uint64_t handle,
                                                       winsys_buffer_object_descriptor* out) {
    TRACE("reconciler_shim_dispatch_winsys_map_buffer_object(process_id=[%d] thread_id=[%ld] egl_client_buffer_handle=[%08lx] out_result=[%8p])\n",
          pid, long(tid), long(handle), static_cast<void*>(out));
    if (!out)
        return;
    // The description goes out as it was when asked; the answer replaces it in place.
    winsys_buffer_object_descriptor sent = *out;
    uint64_t a[] = {handle, uint64_t(reinterpret_cast<uintptr_t>(&sent))};
    serviceRequest(467, pid, tid, a, out);
}

void reconciler_shim_dispatch_winsys_unmap_buffer_object(int pid, uint64_t tid, uint64_t address, uint32_t size,
                                                         uint32_t* out) {
    TRACE("reconciler_shim_dispatch_winsys_unmap_buffer_object(process_id=[%d]thread_id=[%ld] mapped_pixels_address=[%08lx] mapped_pixels_size=[%d])\n",
          pid, long(tid), long(address), int(size));
    uint64_t a[] = {address, size};
    serviceRequest(468, pid, tid, a, out);
}

void reconciler_shim_dispatch_winsys_map_buffer_object_vk(int pid, uint64_t tid, uint64_t handle,
                                                          winsys_buffer_vk_data_descriptor* out) {
    TRACE("reconciler_shim_dispatch_winsys_map_buffer_object_vk(process_id=[%d] thread_id=[%ld]  out_result=[%8p])\n",
          pid, long(tid), static_cast<void*>(out));
    uint64_t a[] = {handle};
    serviceRequest(469, pid, tid, a, out);
}

void reconciler_shim_dispatch_vkAllocateMemory(int pid, uint64_t tid, void* device, uint64_t info, uint64_t allocator,
                                               uint64_t memory, uint32_t index, void** pMemory, int32_t* pResult) {
    TRACE("reconciler_shim_dispatch_vkAllocateMemory()");
    uint64_t a[] = {uint64_t(reinterpret_cast<uintptr_t>(device)), info, allocator, memory, index};
    serviceRequest(470, pid, tid, a, pMemory, pResult, &_reconciler_shim_message_egl_error_callback);
}
