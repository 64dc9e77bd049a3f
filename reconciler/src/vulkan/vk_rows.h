// The routines the handlers of objects recorded with their host handle share: creation and
// destruction over the device record, with the handle words as the registry keeps them.
#pragma once

#include <cstdint>
#include <type_traits>

#include "reconciler/imports.h"
#include "reconciler/os.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "vk_handlers.h"

namespace recon::vk {

// The create info as the host gets it: its handles translated (a required one without a pair
// means no host call) and no extension chain.
template <typename Info>
bool hostInfo(HandlerFrame& f, const char* type, Info* info, uint64_t* pHandle, const char* handleName, Info* out) {
    if (!info) {
        f.mappingFailed("pCreateInfo");
        return false;
    }
    if (!pHandle || !*pHandle) {
        f.mappingFailed(handleName);
        return false;
    }
    *out = *info;
    if (!prepareHost(kStructRoutines[structId(type)].prepare, f.device, out)) {
        f.mappingFailed("pCreateInfo");
        return false;
    }
    out->pNext = nullptr;
    return true;
}

// What a record keeps of its create info besides the host handle.
template <int K, typename Info>
void keepCreateInfo(_reconciler_object_manager_data_vk_device*, uint64_t, const Info&) {}
template <>
inline void keepCreateInfo<kVkQueryPool, VkQueryPoolCreateInfo>(_reconciler_object_manager_data_vk_device* device,
                                                                 uint64_t target, const VkQueryPoolCreateInfo& info) {
    _reconciler_object_manager_data_vk_query_pool* r = nullptr;
    if (reconciler_object_manager_vk_get_host_query_pool_data(device, target, &r))
        r->query_count = info.queryCount;
}

template <>
inline void keepCreateInfo<kVkDescriptorSetLayout, VkDescriptorSetLayoutCreateInfo>(
    _reconciler_object_manager_data_vk_device* device, uint64_t target, const VkDescriptorSetLayoutCreateInfo& info) {
    VkSetLayoutBindings bindings;
    for (uint32_t i = 0; info.pBindings && i < info.bindingCount; ++i)
        bindings[info.pBindings[i].binding] = info.pBindings[i].descriptorCount;
    const uint64_t serial = ++device->set_layout_serial;
    device->set_layout_serials[target] = serial;
    device->set_layout_bindings[serial] = std::move(bindings);
}

// What the record kept of its create info goes with it; a set whose layout went is updated no
// more, as Vulkan has it.
template <int K>
void forgetCreateInfo(_reconciler_object_manager_data_vk_device*, uint64_t) {}
template <>
inline void forgetCreateInfo<kVkDescriptorSetLayout>(_reconciler_object_manager_data_vk_device* device,
                                                     uint64_t target) {
    const auto serial = device->set_layout_serials.find(target);
    if (serial == device->set_layout_serials.end())
        return;
    device->set_layout_bindings.erase(serial->second);
    device->set_layout_serials.erase(serial);
}

// Creation of the kinds recorded with their host handle only; a pair refused leaves the new host
// object alive and reports -1.
template <int K, typename Info, typename Handle, typename Create, typename Adjust>
void createOne(const GlCall& c, const char* name, const char* type, const char* kindWord, uint64_t device,
               Info* info, uint64_t* pHandle, const char* handleName, Create create, Adjust adjust) {
    HandlerFrame f(c, name, true);
    Info host{};
    if (f.lockDevice(device) && hostInfo(f, type, info, pHandle, handleName, &host)) {
        // An adjustment that answers false found the create info unfit for the host.
        if constexpr (std::is_same<decltype(adjust(&host)), bool>::value) {
            if (!adjust(&host)) {
                f.mappingFailed("pCreateInfo");
                f.finish();
                return;
            }
        } else {
            adjust(&host);
        }
        const VkDevice d = handleOf<VkDevice>(f.device->host_device);
        Handle made = VK_NULL_HANDLE;
        f.result = create(d, &host, nullptr, &made);
        if (f.result == VK_SUCCESS && f.record<K>(*pHandle, word(made), kindWord))
            keepCreateInfo<K>(f.device, *pHandle, host);
    }
    f.finish();
}

// Destruction of those kinds: a null handle goes to the host as null; one without a pair makes
// no host call.
template <int K, typename Handle, typename Destroy>
void destroyOne(const GlCall& c, const char* name, const char* mapWord, const char* kindWord, uint64_t device,
                uint64_t target, Destroy destroy) {
    HandlerFrame f(c, name, false);
    if (!f.lockDevice(device))
        return;
    uint64_t host = 0;
    if (!kVkKindOps[K].getHost(f.device, target, &host)) {
        log(kFatal, "Could not find a host<=>target vulkan %s mapping for target [%p] \n", mapWord, asPtr(target));
        return;
    }
    destroy(handleOf<VkDevice>(f.device->host_device), handleOf<Handle>(host), nullptr);
    forgetCreateInfo<K>(f.device, target);
    if (target && !kVkKindOps[K].remove(f.device, target))
        log(kFatal, "Could not delete a host<=>target vulkan instance mapping for target %s [%p]\n", kindWord,
            asPtr(target));
}

} // namespace recon::vk
