// Instances, physical devices and what the host offers: the host instance behind the target's,
// the physical device paired with the host's first, the device queries answered from the host,
// and the layer, extension and entry-point questions.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "vk_handlers.h"

extern "C" RECON_EXPORT void reconciler_helper_convert_format(int32_t* format);

namespace recon::vk {

namespace {

const char kNoLibrary[] = "Could not find Vulkan library on host.\n";
const char kNoPhysical[] = "Could not find a host<=>target vulkan physical device mapping for target device [%p] \n";
const char kNoInstance[] = "Could not find a host<=>target vulkan instance mapping for target instance [%p] \n";

VkBool32 VKAPI_PTR debugReport(VkDebugReportFlagsEXT flags, VkDebugReportObjectTypeEXT, uint64_t, size_t, int32_t,
                               const char* prefix, const char* message, void*) {
    const char* kind = flags & VK_DEBUG_REPORT_ERROR_BIT_EXT                 ? "Error"
                       : flags & VK_DEBUG_REPORT_WARNING_BIT_EXT             ? "Warning"
                       : flags & VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT ? "Performance warning"
                                                                             : "Information";
    log(kFatal, "Validation Layer: %s: %s: %s\n\n", kind, prefix ? prefix : "", message ? message : "");
    return VK_FALSE;
}

bool physical(const GlCall& c, uint64_t target, VkPhysicalDevice* host) {
    uint64_t h = 0;
    if (!reconciler_object_manager_vk_get_host_physical_device(c.pid, target, &h)) {
        log(kFatal, kNoPhysical, asPtr(target));
        return false;
    }
    *host = handleOf<VkPhysicalDevice>(h);
    return true;
}

// A plain or forced 4-byte count into target memory.
void writeCount(const GlCall& c, uint64_t at, uint32_t count, bool force) {
    if (!at)
        return;
    if (force)
        reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 4, &count, at);
    else
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &count, at);
}

// The extension enumerations' result message: also when the target saw VK_INCOMPLETE where the
// host's answer is complete.
void extensionResult(const GlCall& c, int32_t result) {
    const bool send = (!targetRuns() && result != VK_SUCCESS) ||
                      (int32_t(uint32_t(c.result)) == VK_INCOMPLETE && result == VK_SUCCESS);
    if (send)
        reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, 4, &result);
}

void createInstance(const GlCall& c, uint64_t, VkInstanceCreateInfo* info, uint64_t, VkAllocationCallbacks*, uint64_t,
                    uint64_t* pInstance, uint32_t) {
    HandlerFrame f(c, "vk_vkCreateInstance", true, VK_ERROR_INCOMPATIBLE_DRIVER);
    hostwire_vk_imports* t = vkt();
    if (!t->vkCreateInstance) {
        log(kError, kNoLibrary);
    } else if (!info || !pInstance || !*pInstance) {
        f.mappingFailed(info ? "pInstance" : "pCreateInfo");
    } else {
        VkInstanceCreateInfo host = *info;
        host.pNext = nullptr;
        // The host answers for the names it lacks itself.
        const std::vector<const char*> extensions = namedOnly(info->enabledExtensionCount, info->ppEnabledExtensionNames);
        const std::vector<const char*> layers = namedOnly(info->enabledLayerCount, info->ppEnabledLayerNames);
        host.enabledExtensionCount = uint32_t(extensions.size());
        host.ppEnabledExtensionNames = extensions.empty() ? nullptr : extensions.data();
        host.enabledLayerCount = uint32_t(layers.size());
        host.ppEnabledLayerNames = layers.empty() ? nullptr : layers.data();
        VkInstance instance = VK_NULL_HANDLE;
        f.result = t->vkCreateInstance(&host, nullptr, &instance);
        if (f.result == VK_SUCCESS) {
            VkDebugReportCallbackEXT callback = VK_NULL_HANDLE;
            for (const char* e : extensions) {
                if (strcmp(e, VK_EXT_DEBUG_REPORT_EXTENSION_NAME) != 0)
                    continue;
                auto create = reinterpret_cast<PFN_vkCreateDebugReportCallbackEXT>(
                    t->vkGetInstanceProcAddr(instance, "vkCreateDebugReportCallbackEXT"));
                if (create) {
                    VkDebugReportCallbackCreateInfoEXT ci{};
                    ci.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
                    ci.flags = VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT |
                               VK_DEBUG_REPORT_ERROR_BIT_EXT;
                    ci.pfnCallback = debugReport;
                    create(instance, &ci, nullptr, &callback);
                }
                break;
            }
            if (!reconciler_object_manager_vk_add_instance(c.pid, *pInstance, word(instance), uint64_t(callback)))
                f.pairRefused(*pInstance, word(instance), "instance", VK_ERROR_INITIALIZATION_FAILED);
        }
    }
    f.finish();
}

void destroyInstance(const GlCall& c, uint64_t instance, uint64_t, VkAllocationCallbacks*) {
    uint64_t host = 0, callback = 0;
    if (!reconciler_object_manager_vk_get_host_instance(c.pid, instance, &host) ||
        !reconciler_object_manager_vk_get_instance_debug_callback(c.pid, instance, &callback)) {
        log(kFatal, kNoInstance, asPtr(instance));
        return;
    }
    destroyHostInstance(handleOf<VkInstance>(host), callback);
    if (reconciler_object_manager_vk_delete_instance(c.pid, instance))
        reconciler_object_manager_delete_all_worker_for_pid(c.pid);
    else
        log(kFatal, "Could not delete a host<=>target vulkan instance mapping for target instance [%p] \n",
            asPtr(instance));
}

void enumeratePhysicalDevices(const GlCall& c, uint64_t instance, uint64_t, uint32_t* pCount, uint64_t pDevices_ptr,
                              uint64_t* pDevices, uint32_t) {
    HandlerFrame f(c, "vk_vkEnumeratePhysicalDevices", true, VK_ERROR_INITIALIZATION_FAILED);
    uint64_t host = 0;
    if (!reconciler_object_manager_vk_get_host_instance(c.pid, instance, &host)) {
        log(kFatal, kNoInstance, asPtr(instance));
    } else if (!pCount) {
        f.mappingFailed("pPhysicalDeviceCount");
    } else {
        hostwire_vk_imports* t = vkt();
        uint32_t have = 0;
        f.result = t->vkEnumeratePhysicalDevices(handleOf<VkInstance>(host), &have, nullptr);
        if (f.result == VK_SUCCESS && pDevices_ptr) {
            // Never more room than the host has devices; a room of 0 holds none of them.
            uint32_t n = *pCount < have ? *pCount : have;
            std::vector<VkPhysicalDevice> devices(n);
            f.result = n ? t->vkEnumeratePhysicalDevices(handleOf<VkInstance>(host), &n, devices.data())
                         : (have ? VK_INCOMPLETE : VK_SUCCESS);
            if ((f.result == VK_SUCCESS || f.result == VK_INCOMPLETE) && n && *pCount >= have) {
                if (!pDevices || !pDevices[0] ||
                    !reconciler_object_manager_vk_add_physical_device(c.pid, instance, pDevices[0], word(devices[0]))) {
                    log(kFatal,
                        "Could not create a host<=>target vulkan physical device mapping for host-side physical "
                        "device [%p] and target-side physical device [%p]\n",
                        static_cast<void*>(devices[0]), asPtr(pDevices ? pDevices[0] : 0));
                    f.result = VK_ERROR_INITIALIZATION_FAILED;
                }
            }
        }
    }
    f.finish();
}

void getQueueFamilyProperties(const GlCall& c, uint64_t physicalDevice, uint64_t pCount_ptr, uint32_t* pCount,
                              uint64_t pProperties_ptr, VkQueueFamilyProperties*) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceQueueFamilyProperties", false);
    VkPhysicalDevice host;
    if (!physical(c, physicalDevice, &host))
        return;
    if (!pCount)
        return f.mappingFailed("pQueueFamilyPropertyCount");
    uint32_t have = 0;
    vkt()->vkGetPhysicalDeviceQueueFamilyProperties(host, &have, nullptr);
    // The room the target offers, never more than the host fills.
    uint32_t n = pProperties_ptr ? (*pCount < have ? *pCount : have) : have;
    std::vector<VkQueueFamilyProperties> families(n);
    if (pProperties_ptr && n)
        vkt()->vkGetPhysicalDeviceQueueFamilyProperties(host, &n, families.data());
    if (targetRuns())
        return;
    writeCount(c, pCount_ptr, n, false);
    f.writeList(pProperties_ptr, structId("VkQueueFamilyProperties"), families.data(), n, false);
}

void getSparseProperties(const GlCall& c, uint64_t physicalDevice, uint32_t format, uint32_t type, uint32_t samples,
                         uint32_t usage, uint32_t tiling, uint64_t pCount_ptr, uint32_t* pCount,
                         uint64_t pProperties_ptr, VkSparseImageFormatProperties*) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceSparseImageFormatProperties", false);
    VkPhysicalDevice host;
    if (!physical(c, physicalDevice, &host))
        return;
    if (!pCount)
        return f.mappingFailed("pPropertyCount");
    int32_t hostFormat = int32_t(format);
    reconciler_helper_convert_format(&hostFormat);
    auto query = [&](uint32_t* n, VkSparseImageFormatProperties* out) {
        vkt()->vkGetPhysicalDeviceSparseImageFormatProperties(host, VkFormat(hostFormat), VkImageType(type),
                                                              VkSampleCountFlagBits(samples), usage,
                                                              VkImageTiling(tiling), n, out);
    };
    uint32_t have = 0;
    query(&have, nullptr);
    uint32_t n = pProperties_ptr ? (*pCount < have ? *pCount : have) : have;
    std::vector<VkSparseImageFormatProperties> all(n);
    if (pProperties_ptr && n)
        query(&n, all.data());
    if (targetRuns())
        return;
    writeCount(c, pCount_ptr, n, false);
    f.writeList(pProperties_ptr, structId("VkSparseImageFormatProperties"), all.data(), n, false);
}

void getInstanceProcAddr(const GlCall& c, uint64_t instance, uint64_t, const char* name, uint64_t target) {
    uint64_t host = 0;
    if (!reconciler_object_manager_vk_get_host_instance(c.pid, instance, &host)) {
        log(kFatal, kNoInstance, asPtr(instance));
        return;
    }
    PFN_vkVoidFunction fn = name ? vkt()->vkGetInstanceProcAddr(handleOf<VkInstance>(host), name) : nullptr;
    if (targetRuns()) {
        if (!target != !fn)
            log(kError, "vkGetInstanceProcAddr for %s on target returns %p, while on host returns %p.\n",
                name ? name : "", asPtr(target), reinterpret_cast<void*>(fn));
    } else if (fn) {
        uint32_t present = 1;
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &present);
    }
}

void getDeviceProcAddr(const GlCall& c, uint64_t device, uint64_t, const char* name, uint64_t target) {
    HandlerFrame f(c, "vk_vkGetDeviceProcAddr", false);
    if (!f.lockDevice(device))
        return;
    const VkDevice host = handleOf<VkDevice>(f.device->host_device);
    f.finish();
    PFN_vkVoidFunction fn = name ? vkt()->vkGetDeviceProcAddr(host, name) : nullptr;
    // Served here, whatever the host has.
    static const char* const kOwn[] = {"vkGetSwapchainGrallocUsageANDROID", "vkAcquireImageANDROID",
                                       "vkQueueSignalReleaseImageANDROID"};
    bool present = fn != nullptr;
    for (const char* own : kOwn)
        present = present || (name && strcmp(name, own) == 0);
    if (targetRuns()) {
        if (!target != !present)
            log(kError, "vkGetDeviceProcAddr for %s on target returns %p, while on host returns %p.\n",
                name ? name : "", asPtr(target), reinterpret_cast<void*>(fn));
    } else if (present) {
        uint32_t one = 1;
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &one);
    } else {
        log(kWarn, "vkGetDeviceProcAddr for %s on host returns %p.\n", name ? name : "", reinterpret_cast<void*>(fn));
    }
}

void enumerateInstanceExtensions(const GlCall& c, uint64_t, const char* layer, uint64_t pCount_ptr, uint32_t*,
                                 uint64_t pProperties_ptr, VkExtensionProperties*, uint32_t targetResult) {
    int32_t result = VK_ERROR_OUT_OF_HOST_MEMORY;
    hostwire_vk_imports* t = vkt();
    if (!t->vkEnumerateInstanceExtensionProperties) {
        result = VK_ERROR_INCOMPATIBLE_DRIVER;
        log(kError, kNoLibrary);
    } else {
        uint32_t n = 0;
        result = t->vkEnumerateInstanceExtensionProperties(layer, &n, nullptr);
        if (result == VK_SUCCESS || result == VK_INCOMPLETE) {
            std::vector<VkExtensionProperties> all(n);
            result = t->vkEnumerateInstanceExtensionProperties(layer, &n, all.data());
        }
        // None of the host's is passed on: the target's window system is served here.
        if (result == VK_SUCCESS || result == VK_INCOMPLETE) {
            writeCount(c, pCount_ptr, 0, true);
            // The empty list itself: a write of no bytes.
            if (pProperties_ptr) {
                const uint8_t none = 0;
                reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, 0, &none, pProperties_ptr);
            }
        }
    }
    extensionResult(c, result);
    const int32_t target = int32_t(targetResult);
    if (!(target == result && (result == VK_SUCCESS || result == VK_INCOMPLETE)))
        check_vk_result("vk_vkEnumerateInstanceExtensionProperties", target, result);
}

void enumerateDeviceExtensions(const GlCall& c, uint64_t physicalDevice, uint64_t, const char*, uint64_t pCount_ptr,
                               uint32_t* pCount, uint64_t pProperties_ptr, VkExtensionProperties*,
                               uint32_t targetResult) {
    HandlerFrame f(c, "vk_vkEnumerateDeviceExtensionProperties", false);
    int32_t result = VK_ERROR_OUT_OF_HOST_MEMORY;
    VkPhysicalDevice host;
    if (physical(c, physicalDevice, &host)) {
        result = VK_SUCCESS;
        const uint32_t asked = pCount ? *pCount : 0;
        VkExtensionProperties own{};
        strcpy(own.extensionName, "VK_ANDROID_native_buffer");
        own.specVersion = 1;
        uint32_t count = 1;
        if (pProperties_ptr && asked == 0) {
            result = VK_INCOMPLETE;
            count = 0;
        }
        writeCount(c, pCount_ptr, count, true);
        f.writeList(pProperties_ptr, structId("VkExtensionProperties"), &own, count, true);
    }
    extensionResult(c, result);
    check_vk_result(f.name, int32_t(targetResult), result);
}

// The layer enumerations: the host's layers, as many as the target has room for.
void layers(const GlCall& c, const char* name, VkPhysicalDevice device, uint64_t pCount_ptr, uint32_t* pCount,
            uint64_t pProperties_ptr, uint32_t targetResult) {
    HandlerFrame f(c, name, true);
    hostwire_vk_imports* t = vkt();
    uint32_t have = 0;
    f.result = device ? t->vkEnumerateDeviceLayerProperties(device, &have, nullptr)
                      : t->vkEnumerateInstanceLayerProperties(&have, nullptr);
    uint32_t n = pProperties_ptr ? (pCount && *pCount < have ? *pCount : have) : have;
    if (pProperties_ptr && !pCount)
        n = 0;
    std::vector<VkLayerProperties> all(n);
    // No room is no array: the host would take an empty one for a question of the count.
    if (f.result == VK_SUCCESS && pProperties_ptr && n)
        f.result = device ? t->vkEnumerateDeviceLayerProperties(device, &n, all.data())
                          : t->vkEnumerateInstanceLayerProperties(&n, all.data());
    if (pProperties_ptr && n > all.size())
        n = uint32_t(all.size());
    if (pProperties_ptr && f.result == VK_SUCCESS && n < have)
        f.result = VK_INCOMPLETE;
    // The count and the entries go back whatever the host answered.
    if (!targetRuns()) {
        writeCount(c, pCount_ptr, n, false);
        f.writeList(pProperties_ptr, structId("VkLayerProperties"), all.data(), n, false);
    }
    const int32_t target = int32_t(targetResult);
    if ((f.result == VK_SUCCESS || f.result == VK_INCOMPLETE) && (!targetRuns() || target == f.result)) {
        f.hasResult = false; // no check, but the message rule still holds
        if (f.result != VK_SUCCESS)
            reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &f.result);
    }
    f.finish();
}

void enumerateInstanceLayers(const GlCall& c, uint64_t pCount_ptr, uint32_t* pCount, uint64_t pProperties_ptr,
                             VkLayerProperties*, uint32_t targetResult) {
    if (!vkt()->vkCreateInstance || !vkt()->vkEnumerateInstanceLayerProperties) {
        log(kError, kNoLibrary);
        int32_t result = VK_ERROR_INCOMPATIBLE_DRIVER;
        if (!targetRuns())
            reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &result);
        check_vk_result("vk_vkEnumerateInstanceLayerProperties", int32_t(targetResult), result);
        return;
    }
    layers(c, "vk_vkEnumerateInstanceLayerProperties", VK_NULL_HANDLE, pCount_ptr, pCount, pProperties_ptr,
           targetResult);
}

void enumerateDeviceLayers(const GlCall& c, uint64_t physicalDevice, uint64_t pCount_ptr, uint32_t* pCount,
                           uint64_t pProperties_ptr, VkLayerProperties*, uint32_t targetResult) {
    VkPhysicalDevice host;
    if (!physical(c, physicalDevice, &host)) {
        HandlerFrame f(c, "vk_vkEnumerateDeviceLayerProperties", true);
        f.finish();
        return;
    }
    layers(c, "vk_vkEnumerateDeviceLayerProperties", host, pCount_ptr, pCount, pProperties_ptr, targetResult);
}

void createDebugReportCallback(const GlCall&, uint64_t, uint64_t, VkDebugReportCallbackCreateInfoEXT*, uint64_t,
                               VkAllocationCallbacks*, uint64_t, uint64_t*, uint32_t targetResult) {
    // Host reports go to the reconciler's own callback, never to the target's.
    check_vk_result("vk_vkCreateDebugReportCallbackEXT", int32_t(targetResult), VK_SUCCESS);
}

// The line the decoder printed is all they do.
void destroyDebugReportCallback(const GlCall&, uint64_t, uint64_t, uint64_t, VkAllocationCallbacks*) {}
void debugReportMessage(const GlCall&, uint64_t, uint32_t, uint32_t, uint64_t, uint64_t, int32_t, uint64_t,
                        const char*, uint64_t, const char*) {}

} // namespace

std::vector<const char*> namedOnly(uint32_t count, const char* const* names) {
    std::vector<const char*> kept;
    for (uint32_t i = 0; names && i < count; ++i)
        if (names[i])
            kept.push_back(names[i]);
    return kept;
}

void destroyHostInstance(VkInstance instance, uint64_t callback) {
    hostwire_vk_imports* t = vkt();
    if (callback) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugReportCallbackEXT>(
            t->vkGetInstanceProcAddr(instance, "vkDestroyDebugReportCallbackEXT"));
        if (destroy)
            destroy(instance, VkDebugReportCallbackEXT(callback), nullptr);
    }
    t->vkDestroyInstance(instance, nullptr);
}

void registerInstanceHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkCreateInstance>(createInstance);
    setTypedGlHandler<k_vk_vkDestroyInstance>(destroyInstance);
    setTypedGlHandler<k_vk_vkEnumeratePhysicalDevices>(enumeratePhysicalDevices);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceQueueFamilyProperties>(getQueueFamilyProperties);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceSparseImageFormatProperties>(getSparseProperties);
    setTypedGlHandler<k_vk_vkGetInstanceProcAddr>(getInstanceProcAddr);
    setTypedGlHandler<k_vk_vkGetDeviceProcAddr>(getDeviceProcAddr);
    setTypedGlHandler<k_vk_vkEnumerateInstanceExtensionProperties>(enumerateInstanceExtensions);
    setTypedGlHandler<k_vk_vkEnumerateDeviceExtensionProperties>(enumerateDeviceExtensions);
    setTypedGlHandler<k_vk_vkEnumerateInstanceLayerProperties>(enumerateInstanceLayers);
    setTypedGlHandler<k_vk_vkEnumerateDeviceLayerProperties>(enumerateDeviceLayers);
    setTypedGlHandler<k_vk_vkCreateDebugReportCallbackEXT>(createDebugReportCallback);
    setTypedGlHandler<k_vk_vkDestroyDebugReportCallbackEXT>(destroyDebugReportCallback);
    setTypedGlHandler<k_vk_vkDebugReportMessageEXT>(debugReportMessage);
}

} // namespace recon::vk
