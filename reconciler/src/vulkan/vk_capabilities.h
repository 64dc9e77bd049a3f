// The merges of the target's and the host's answers about a physical device, for the queries
// that answer while the target runs its calls too.
#pragma once

#include <cstdint>
#include <vulkan/vulkan_core.h>

namespace recon::vk {

// Features both sides have: merged starts as the host's; each member the target's answer
// differs in is disabled, with a WARN line naming it.
void collect_union_feature(const VkPhysicalDeviceFeatures& target, const VkPhysicalDeviceFeatures& host,
                           VkPhysicalDeviceFeatures* merged);
// Limits of the stricter side, feature-gated limits at their unsupported value where the merged
// features lack the feature; merged starts as the target's properties.
void collect_union_properties(const VkPhysicalDeviceFeatures& features, const VkPhysicalDeviceProperties& target,
                              const VkPhysicalDeviceProperties& host, VkPhysicalDeviceProperties* merged);
// The target's limits, each clamped to the host's with a WARN line, the sample counts both
// have; true when the answer differs from the target's and so must be written.
bool mergeImageFormatProperties(const VkImageFormatProperties& target, const VkImageFormatProperties& host,
                                int32_t format, uint32_t type, uint32_t tiling, VkImageFormatProperties* merged);
// The host's memory types on the target's one heap; false, with the FATAL line and the host's
// answer unchanged, when the target has another number of heaps.
bool mergeMemoryProperties(const VkPhysicalDeviceMemoryProperties& target, VkPhysicalDeviceMemoryProperties* host);

void registerCapabilityHandlers();
void registerResourceHandlers();

} // namespace recon::vk
