// Devices and queues: the host device behind the target's with the record every later call on
// it locks, the queues paired with the host's, and the idle waits.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/vk_frame.h"
#include "vk_capabilities.h"
#include "vk_handlers.h"

namespace recon::vk {

namespace {

std::vector<VkQueueFamilyProperties> families(VkPhysicalDevice device) {
    uint32_t n = 0;
    vkt()->vkGetPhysicalDeviceQueueFamilyProperties(device, &n, nullptr);
    std::vector<VkQueueFamilyProperties> out(n);
    vkt()->vkGetPhysicalDeviceQueueFamilyProperties(device, &n, out.data());
    out.resize(n);
    return out;
}

// Every queue asked for exists on the host.
bool queuesExist(const char* name, const VkDeviceCreateInfo& info, const std::vector<VkQueueFamilyProperties>& have) {
    if (info.queueCreateInfoCount && !info.pQueueCreateInfos) {
        log(kError, "%s: %u queue create infos did not travel.\n", name, info.queueCreateInfoCount);
        return false;
    }
    for (uint32_t i = 0; i < info.queueCreateInfoCount; ++i) {
        const VkDeviceQueueCreateInfo& q = info.pQueueCreateInfos[i];
        if (q.queueFamilyIndex >= have.size() || q.queueCount > have[q.queueFamilyIndex].queueCount ||
            (q.queueCount && !q.pQueuePriorities)) {
            log(kError, "%s: the host has no %u queues of family %u.\n", name, q.queueCount, q.queueFamilyIndex);
            return false;
        }
    }
    return true;
}

void destroyHostDevice(VkDevice device, VkCommandPool pool) {
    if (pool)
        vkt()->vkDestroyCommandPool(device, pool, nullptr);
    vkt()->vkDestroyDevice(device, nullptr);
}

void createDevice(const GlCall& c, uint64_t physicalDevice, uint64_t, VkDeviceCreateInfo* info, uint64_t,
                  VkAllocationCallbacks*, uint64_t, uint64_t* pDevice, uint32_t) {
    HandlerFrame f(c, "vk_vkCreateDevice", true, VK_ERROR_INITIALIZATION_FAILED);
    hostwire_vk_imports* t = vkt();
    uint64_t hostPhysical = 0;
    if (!reconciler_object_manager_vk_get_host_physical_device(c.pid, physicalDevice, &hostPhysical)) {
        log(kFatal, "Could not find a host<=>target vulkan physical device mapping for target device [%p] \n",
            asPtr(physicalDevice));
        f.finish();
        return;
    }
    if (!info || !pDevice || !*pDevice) {
        f.mappingFailed(info ? "pDevice" : "pCreateInfo");
        f.finish();
        return;
    }
    const VkPhysicalDevice physical = handleOf<VkPhysicalDevice>(hostPhysical);
    const std::vector<VkQueueFamilyProperties> have = families(physical);
    if (!queuesExist(f.name, *info, have)) {
        f.result = VK_ERROR_OUT_OF_HOST_MEMORY;
        f.finish();
        return;
    }
    // The native-buffer extension is served here; the host answers for the others.
    std::vector<const char*> extensions;
    for (const char* e : namedOnly(info->enabledExtensionCount, info->ppEnabledExtensionNames))
        if (strcmp(e, "VK_ANDROID_native_buffer") != 0)
            extensions.push_back(e);
    VkDeviceCreateInfo host = *info;
    host.pNext = nullptr;
    host.enabledExtensionCount = uint32_t(extensions.size());
    host.ppEnabledExtensionNames = extensions.empty() ? nullptr : extensions.data();
    // The layers go as received (the host ignores device layers), less entries that carried no name.
    const std::vector<const char*> layers = namedOnly(info->enabledLayerCount, info->ppEnabledLayerNames);
    host.enabledLayerCount = uint32_t(layers.size());
    host.ppEnabledLayerNames = layers.empty() ? nullptr : layers.data();
    VkPhysicalDeviceFeatures features{};
    if (info->pEnabledFeatures) {
        // ASTC images are decoded here; the host is never asked for them.
        features = *info->pEnabledFeatures;
        features.textureCompressionASTC_LDR = VK_FALSE;
        host.pEnabledFeatures = &features;
    }
    VkDevice device = VK_NULL_HANDLE;
    f.result = t->vkCreateDevice(physical, &host, nullptr, &device);
    if (f.result != VK_SUCCESS) {
        f.finish();
        return;
    }
    _reconciler_object_manager_data_vk_device record;
    record.host_device = word(device);
    record.target_physical_device = physicalDevice;
    t->vkGetPhysicalDeviceMemoryProperties(physical, &record.host_memory_properties());
    for (size_t i = 0; i < have.size(); ++i) {
        if (have[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            record.graphics_queue_family() = uint32_t(i);
            break;
        }
    }
    VkCommandPoolCreateInfo pool{};
    pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = record.graphics_queue_family();
    VkCommandPool hostPool = VK_NULL_HANDLE;
    f.result = record.graphics_queue_family() == 0xFFFFFFFFu ? VK_ERROR_INITIALIZATION_FAILED
                                                         : t->vkCreateCommandPool(device, &pool, nullptr, &hostPool);
    if (f.result != VK_SUCCESS) {
        log(kFatal, "Can't create command pool for swapchain.\n");
        f.finish();
        return;
    }
    record.swapchain_command_pool() = uint64_t(hostPool);
    if (!reconciler_object_manager_vk_add_device_data(c.pid, *pDevice, record)) {
        log(kFatal,
            "Could not create a host<=>target vulkan instance mapping for host-side device [%p] and target-side "
            "device [%p]\n",
            static_cast<void*>(device), asPtr(*pDevice));
        f.result = VK_ERROR_INITIALIZATION_FAILED;
    }
    f.finish();
}

void destroyDevice(const GlCall& c, uint64_t device, uint64_t, VkAllocationCallbacks*) {
    HandlerFrame f(c, "vk_vkDestroyDevice", false);
    if (!f.lockDevice(device))
        return;
    if (!reconciler_object_manager_vk_delete_device(c.pid, device)) {
        log(kFatal, "Could not delete a host<=>target vulkan device mapping for target device [%p] \n", asPtr(device));
        return;
    }
    // The host device goes with the last hold on the record: this call's, or that of a thread
    // still waiting on the host with the lock let go (a fence wait, a release's copy), whose wait
    // must not lose its device.
    f.device->host_end = 1;
}

// What the target left on a device of a process that ended, let go on the host before it.
template <int K, typename Handle>
uint32_t destroyAll(_reconciler_object_manager_data_vk_device* record, VkDevice device,
                    void (*destroy)(VkDevice, Handle, const VkAllocationCallbacks*)) {
    uint32_t n = 0;
    for (const auto& e : recon::vkMapOf<K>(record)) {
        uint64_t host;
        memcpy(&host, &e.second, sizeof host);
        if (host) {
            destroy(device, handleOf<Handle>(host), nullptr);
            ++n;
        }
    }
    recon::vkMapOf<K>(record).clear();
    return n;
}

uint32_t destroyLeftovers(_reconciler_object_manager_data_vk_device* record, VkDevice d) {
    hostwire_vk_imports* t = vkt();
    uint32_t n = destroyAll<kVkPipeline, VkPipeline>(record, d, t->vkDestroyPipeline);
    n += destroyAll<kVkPipelineLayout, VkPipelineLayout>(record, d, t->vkDestroyPipelineLayout);
    // Sets go with their pools.
    recon::vkMapOf<kVkDescriptorSet>(record).clear();
    n += destroyAll<kVkDescriptorPool, VkDescriptorPool>(record, d, t->vkDestroyDescriptorPool);
    n += destroyAll<kVkDescriptorSetLayout, VkDescriptorSetLayout>(record, d, t->vkDestroyDescriptorSetLayout);
    n += destroyAll<kVkFramebuffer, VkFramebuffer>(record, d, t->vkDestroyFramebuffer);
    n += destroyAll<kVkRenderPass, VkRenderPass>(record, d, t->vkDestroyRenderPass);
    n += destroyAll<kVkImageView, VkImageView>(record, d, t->vkDestroyImageView);
    n += destroyAll<kVkBufferView, VkBufferView>(record, d, t->vkDestroyBufferView);
    n += destroyAll<kVkSampler, VkSampler>(record, d, t->vkDestroySampler);
    // After the views of their images.
    n += destroyAll<kVkSwapchain, VkSwapchainKHR>(record, d, t->vkDestroySwapchainKHR);
    n += destroyAll<kVkShaderModule, VkShaderModule>(record, d, t->vkDestroyShaderModule);
    n += destroyAll<kVkPipelineCache, VkPipelineCache>(record, d, t->vkDestroyPipelineCache);
    n += destroyAll<kVkQueryPool, VkQueryPool>(record, d, t->vkDestroyQueryPool);
    n += destroyAll<kVkEvent, VkEvent>(record, d, t->vkDestroyEvent);
    n += destroyAll<kVkSemaphore, VkSemaphore>(record, d, t->vkDestroySemaphore);
    n += destroyAll<kVkFence, VkFence>(record, d, t->vkDestroyFence);
    // Command buffers go with their pools.
    n += destroyAll<kVkCommandPool, VkCommandPool>(record, d, t->vkDestroyCommandPool);
    for (const auto& e : recon::vkMapOf<kVkImage>(record)) {
        // A swapchain's images went with it.
        if (e.second.swapchain)
            continue;
        t->vkDestroyImage(d, handleOf<VkImage>(e.second.host_image), nullptr);
        if (e.second.own_memory())
            t->vkFreeMemory(d, handleOf<VkDeviceMemory>(e.second.own_memory()), nullptr);
        ++n;
    }
    recon::vkMapOf<kVkImage>(record).clear();
    releaseStaging(record, 0, true);
    n += destroyAll<kVkBuffer, VkBuffer>(record, d, t->vkDestroyBuffer);
    n += destroyAll<kVkDeviceMemory, VkDeviceMemory>(record, d, t->vkFreeMemory);
    return n;
}

// The host side of a device record taken out, once no thread is on it.
void endHostDevice(_reconciler_object_manager_data_vk_device* record) {
    const VkDevice host = handleOf<VkDevice>(record->host_device);
    if (record->host_end == 2) {
        const uint32_t left = destroyLeftovers(record, host);
        if (left)
            log(kWarn, "Device [%p] of an ended process still had %u objects; they are destroyed with it.\n",
                static_cast<void*>(host), left);
    }
    const VkCommandPool pool = VkCommandPool(record->swapchain_command_pool());
    const VkCommandBuffer buffer = handleOf<VkCommandBuffer>(record->swapchain_command_buffer());
    releaseLinearImages(host, record);
    if (pool && buffer)
        vkt()->vkFreeCommandBuffers(host, pool, 1, &buffer);
    releaseStaging(record, 0, true);
    destroyHostDevice(host, pool);
}

// The surfaces and instances of an ended process, after its devices.
void endHostInstances(const VkEndedInstances& ended) {
    for (uint64_t surface : ended.surfaces)
        if (!ended.instances.empty())
            vkt()->vkDestroySurfaceKHR(handleOf<VkInstance>(ended.instances.front().first), VkSurfaceKHR(surface),
                                       nullptr);
    for (const auto& i : ended.instances)
        destroyHostInstance(handleOf<VkInstance>(i.first), i.second);
}

void getDeviceQueue(const GlCall& c, uint64_t device, uint32_t family, uint32_t index, uint64_t, uint64_t* pQueue) {
    HandlerFrame f(c, "vk_vkGetDeviceQueue", false);
    if (!f.lockDevice(device))
        return;
    const VkDevice host = handleOf<VkDevice>(f.device->host_device);
    const uint64_t targetPhysical = f.device->target_physical_device;
    f.finish();
    if (!pQueue || !*pQueue) {
        f.mappingFailed("pQueue");
        return;
    }
    uint64_t hostPhysical = 0;
    std::vector<VkQueueFamilyProperties> have;
    if (reconciler_object_manager_vk_get_host_physical_device(c.pid, targetPhysical, &hostPhysical))
        have = families(handleOf<VkPhysicalDevice>(hostPhysical));
    if (family >= have.size() || index >= have[family].queueCount) {
        log(kError, "vk_vkGetDeviceQueue: the host has no queue %u of family %u.\n", index, family);
        return;
    }
    VkQueue queue = VK_NULL_HANDLE;
    vkt()->vkGetDeviceQueue(host, family, index, &queue);
    if (!reconciler_object_manager_vk_add_queue(c.pid, device, *pQueue, word(queue)))
        log(kFatal, "Could not create a host<=>target vulkan queue mapping for target queue [%p] \n", asPtr(*pQueue));
}

void deviceWaitIdle(const GlCall& c, uint64_t device, uint32_t) {
    HandlerFrame f(c, "vk_vkDeviceWaitIdle", true);
    if (f.lockDevice(device)) {
        const VkDevice host = handleOf<VkDevice>(f.device->host_device);
        // Not under the lock: the work waited for may need another thread's call on this device.
        // The hold stays, so the host device outlives the wait.
        int32_t r = VK_ERROR_DEVICE_LOST;
        auto wait = [&] { r = vkt()->vkDeviceWaitIdle(host); };
        f.result = reconciler_object_manager_vk_unlocked(
                       f.device, [](void* a) { (*static_cast<decltype(wait)*>(a))(); }, &wait)
                       ? r
                       : VK_ERROR_DEVICE_LOST;
    }
    f.finish();
}

void queueWaitIdle(const GlCall& c, uint64_t queue, uint32_t) {
    HandlerFrame f(c, "vk_vkQueueWaitIdle", true, VK_ERROR_DEVICE_LOST);
    uint64_t host = 0;
    // Through its device: the queue of a destroyed device is no host queue any more. The wait
    // runs with the lock let go and the hold kept, as the device's own idle wait does.
    f.device = reconciler_object_manager_vk_lock_host_device_with_queue(c.pid, queue, &host);
    if (!f.device) {
        log(kFatal, "Could not find a host<=>target vulkan queue mapping for target queue [%p] \n", asPtr(queue));
    } else {
        int32_t r = VK_ERROR_DEVICE_LOST;
        auto wait = [&] { r = vkt()->vkQueueWaitIdle(handleOf<VkQueue>(host)); };
        f.result = reconciler_object_manager_vk_unlocked(
                       f.device, [](void* a) { (*static_cast<decltype(wait)*>(a))(); }, &wait)
                       ? r
                       : VK_ERROR_DEVICE_LOST;
    }
    f.finish();
}

} // namespace

void registerDeviceHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkCreateDevice>(createDevice);
    setTypedGlHandler<k_vk_vkDestroyDevice>(destroyDevice);
    setTypedGlHandler<k_vk_vkGetDeviceQueue>(getDeviceQueue);
    setTypedGlHandler<k_vk_vkDeviceWaitIdle>(deviceWaitIdle);
    setTypedGlHandler<k_vk_vkQueueWaitIdle>(queueWaitIdle);
}

} // namespace recon::vk

void reconciler_vk_register_handlers() {
    reconciler_object_manager_vk_on_end(recon::vk::endHostDevice, recon::vk::endHostInstances);
    // What the device offers, and the objects made on it.
    recon::vk::registerCapabilityHandlers();
    recon::vk::registerResourceHandlers();
    recon::vk::registerInstanceHandlers();
    recon::vk::registerDeviceHandlers();
    recon::vk::registerMemoryHandlers();
    recon::vk::registerSwapHandlers();
    // Recording, submission and what waits on it.
    recon::vk::registerSyncHandlers();
    recon::vk::registerCommandHandlers();
    // Pipelines, descriptors and render passes.
    recon::vk::registerPipelineHandlers();
    recon::vk::registerDescriptorHandlers();
    recon::vk::registerRenderPassHandlers();
}
