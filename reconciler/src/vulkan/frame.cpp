#include "reconciler/vk_frame.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <vector>

#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/vk_layouts.h"

namespace recon::vk {

namespace {
constexpr uint64_t kMaxWrite = 256u << 20;

// A host structure as a 64-bit target receives it: its pointers, host addresses, cleared.
void clearPointers(int id, uint8_t* at) {
    const StructRow& s = kStructs[id];
    for (int i = 0; i < s.memberCount; ++i) {
        const MemberRow& m = s.members[i];
        for (int e = 0; e < m.count; ++e) {
            uint8_t* p = at + m.hostOffset + size_t(e) * m.hostSize;
            if (m.kind == MemberKind::Pointer)
                memset(p, 0, 8);
            else if (m.kind == MemberKind::Struct)
                clearPointers(m.type, p);
        }
    }
}
} // namespace

HandlerFrame::HandlerFrame(const GlCall& c, const char* n, bool r, int32_t start)
    : call(c), name(n), hasResult(r), result(start), targetResult(int32_t(uint32_t(c.result))) {}

HandlerFrame::~HandlerFrame() {
    reconciler_object_manager_vk_unlock_host_device(device);
    device = nullptr;
}

bool HandlerFrame::lockDevice(uint64_t target) {
    device = reconciler_object_manager_vk_lock_host_device(call.pid, target);
    if (!device)
        log(kFatal, "Could not retrieve device data for target device [%p]\n", reinterpret_cast<void*>(uintptr_t(target)));
    return device != nullptr;
}

bool HandlerFrame::lockQueue(uint64_t target, uint64_t* hostQueue) {
    device = reconciler_object_manager_vk_lock_host_device_with_queue(call.pid, target, hostQueue);
    if (!device)
        log(kFatal, "Could not retrieve device data for target queue [%p]\n", reinterpret_cast<void*>(uintptr_t(target)));
    return device != nullptr;
}

bool HandlerFrame::lockCommandBuffer(uint64_t target, uint64_t* hostCommandBuffer) {
    device = reconciler_object_manager_vk_lock_host_device_with_cmd_buffer(call.pid, target, hostCommandBuffer);
    if (!device)
        log(kFatal, "Could not retrieve device data for target command buffer [%p]\n",
            reinterpret_cast<void*>(uintptr_t(target)));
    return device != nullptr;
}

void HandlerFrame::mappingFailed(const char* argument) const {
    log(kWarn, "%s: could not accomplish a host<=>target mapping for argument %s\n", name, argument);
}

void HandlerFrame::pairRefused(uint64_t target, uint64_t host, const char* kindWord, int32_t r) {
    log(kFatal, "Could not create a host<=>target vulkan instance mapping for host-side %s [%p] and target-side %s [%p]\n",
        kindWord, reinterpret_cast<void*>(uintptr_t(host)), kindWord, reinterpret_cast<void*>(uintptr_t(target)));
    result = r;
}

bool HandlerFrame::writeOut(uint64_t targetAddress, int id, const void* host, uint64_t count, bool force) {
    const StructRow& s = kStructs[id];
    const int width = reconciler_object_manager_get_target_bit(call.pid, call.tid, nullptr);
    const uint64_t each = width == 64 ? s.hostSize : s.targetSize;
    if (!targetAddress || !count)
        return true;
    if (count > kMaxWrite / each) {
        log(kError, "%s: %llu results of %llu bytes pass the 256 MiB a call may write; nothing is written.\n", name,
            (unsigned long long)count, (unsigned long long)each);
        return false;
    }
    // Zeroed first, so that the padding the target reads is defined.
    std::vector<uint8_t> out(size_t(count * each), 0);
    const uint8_t* from = static_cast<const uint8_t*>(host);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* to = out.data() + i * each;
        if (width == 64) {
            memcpy(to, from + i * s.hostSize, s.hostSize);
            clearPointers(id, to);
        } else {
            kStructRoutines[id].pack(to, from + i * s.hostSize);
        }
    }
    if (force)
        reconciler_shim_dispatch_write_to_shim_address_space_force(call.pid, call.tid, uint32_t(out.size()), out.data(),
                                                                   targetAddress);
    else
        reconciler_shim_dispatch_write_to_shim_address_space(call.pid, call.tid, uint32_t(out.size()), out.data(),
                                                             targetAddress);
    return true;
}

bool HandlerFrame::writeList(uint64_t targetAddress, int id, const void* host, uint64_t count, bool force) {
    if (!targetAddress)
        return true;
    if (count)
        return writeOut(targetAddress, id, host, count, force);
    const uint8_t none = 0;
    if (force)
        reconciler_shim_dispatch_write_to_shim_address_space_force(call.pid, call.tid, 0, &none, targetAddress);
    else
        reconciler_shim_dispatch_write_to_shim_address_space(call.pid, call.tid, 0, &none, targetAddress);
    return true;
}

int32_t HandlerFrame::finish() {
    reconciler_object_manager_vk_unlock_host_device(device);
    device = nullptr;
    if (!hasResult)
        return 0;
    if (result != VK_SUCCESS)
        reconciler_shim_dispatch_set_return_value_message(call.pid, call.tid, 4, &result);
    check_vk_result(name, targetResult, result);
    return result;
}

std::string describeCall(const GlCall& call) {
    std::string s = call.row->handler;
    char item[192];
    snprintf(item, sizeof item, "(target_process_id=[%d] target_thread_id=[%ld]", call.pid, long(call.tid));
    s += item;
    for (int i = 0; i < call.row->fieldCount; ++i) {
        const calls::DecodeField& f = call.row->fields[i];
        switch (f.kind) {
        case calls::FieldKind::Pointer:
            snprintf(item, sizeof item, " target_%s_ptr=[0x%lx] target_%s=[0x%ld]", f.name, (unsigned long)call.field[i],
                     f.name, long(uintptr_t(call.view[i])));
            break;
        case calls::FieldKind::F32:
            snprintf(item, sizeof item, " target_%s=[%f]", f.name, double(call.f32(i)));
            break;
        case calls::FieldKind::F32x4:
            // The array's first value, as a float argument prints; all four reach the host.
            snprintf(item, sizeof item, " target_%s=[%f]", f.name, double(call.floats[0]));
            break;
        case calls::FieldKind::U32: snprintf(item, sizeof item, " target_%s=[%d]", f.name, call.i32(i)); break;
        default: snprintf(item, sizeof item, " target_%s=[0x%ld]", f.name, long(call.field[i])); break;
        }
        s += item;
    }
    return s + ")\n";
}

bool loudCall(const GlCall& call) {
    // The surface, swapchain-image and display members, sorted.
    static const char* const kLoud[] = {
        "vk_vkAcquireNextImageKHR",
        "vk_vkCreateDisplayModeKHR",
        "vk_vkCreateDisplayPlaneSurfaceKHR",
        "vk_vkCreateSharedSwapchainsKHR",
        "vk_vkDestroySurfaceKHR",
        "vk_vkGetDisplayModePropertiesKHR",
        "vk_vkGetDisplayPlaneCapabilitiesKHR",
        "vk_vkGetDisplayPlaneSupportedDisplaysKHR",
        "vk_vkGetPhysicalDeviceDisplayPlanePropertiesKHR",
        "vk_vkGetPhysicalDeviceDisplayPropertiesKHR",
        "vk_vkGetPhysicalDeviceSurfaceCapabilitiesKHR",
        "vk_vkGetPhysicalDeviceSurfaceFormatsKHR",
        "vk_vkGetPhysicalDeviceSurfacePresentModesKHR",
        "vk_vkGetPhysicalDeviceSurfaceSupportKHR",
        "vk_vkGetSwapchainImagesKHR",
    };
    // Marked once per row, so that a call asks no more than an index.
    static const std::vector<bool> loud = [] {
        std::vector<bool> rows(calls::kDecodeCount);
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i] = std::binary_search(std::begin(kLoud), std::end(kLoud), calls::kDecodeRows[i].handler,
                                         [](const char* a, const char* b) { return strcmp(a, b) < 0; });
        return rows;
    }();
    return loud[size_t(call.row - calls::kDecodeRows)];
}

} // namespace recon::vk
