// What the Vulkan handler files share: the names the host offers, the host instance's end and
// the registration of each family.
#pragma once

#include <mutex>
#include <string>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "reconciler/gl_decode.h"
#include "reconciler/imports.h"
#include "reconciler/settings.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_objects.h"

namespace recon::vk {

inline hostwire_vk_imports* vkt() { return reconciler_imports_get_vk_ptrs(); }
// The target's own driver runs each call too: the mode in which the messages carry its answers
// and the plain requests do nothing, whichever setting turned it on.
inline bool targetRuns() { return settings()->reconciler_settings.callOnTargetAPIEnabled != 0; }
inline void* asPtr(uint64_t v) { return reinterpret_cast<void*>(uintptr_t(v)); }
template <typename T>
uint64_t word(T handle) { return uint64_t(reinterpret_cast<uintptr_t>(handle)); }
template <typename T>
T handleOf(uint64_t v) { return reinterpret_cast<T>(uintptr_t(v)); }

// The names as the target gave them, in order, less entries that carried no name (the host's
// loader would read through a null one).
std::vector<const char*> namedOnly(uint32_t count, const char* const* names);
void destroyHostInstance(VkInstance instance, uint64_t callback);

// Copies between target memory and the host through the shim's read and forced write requests,
// in pieces that their 32-bit sizes hold.
void readFromTarget(const GlCall& c, uint64_t target, uint8_t* host, uint64_t bytes);
void writeToTarget(const GlCall& c, uint64_t target, const uint8_t* host, uint64_t bytes);

// Frees the staging objects of decoded copies from a target buffer, or all of the device's.
void releaseStaging(_reconciler_object_manager_data_vk_device* device, uint64_t buffer, bool all);

void registerInstanceHandlers();
void registerDeviceHandlers();
void registerMemoryHandlers();
void registerSyncHandlers();
void registerCommandHandlers();

void registerPipelineHandlers();
void registerDescriptorHandlers();
void registerRenderPassHandlers();
// Window-system frames, host swapchains and displays; the device's read-back images go with it.
void registerSwapHandlers();
void releaseLinearImages(VkDevice device, _reconciler_object_manager_data_vk_device* record);
// Whether queries first to first + count - 1 lie in the pool; an ERROR line names them when not.
bool queriesInPool(const char* name, uint64_t pool, const _reconciler_object_manager_data_vk_query_pool& record, uint32_t first, uint32_t count);
// The frame's device's read-back, waited for with its lock let go; false when it died meanwhile.
bool takeReadBack(HandlerFrame& f, std::unique_lock<std::mutex>& own);

} // namespace recon::vk
