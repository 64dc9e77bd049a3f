// What the physical device can do, as the target is told: the host's answers, and, while the
// target runs its calls too, only what both sides can do, since the application's commands run on
// both. Features stay where both agree, limits take the stricter side, format feature words are
// intersected, image-format limits are clamped and the memory properties folded onto one heap.
#include <cstring>

#include "reconciler/imports.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "vk_capabilities.h"
#include "vk_handlers.h"

extern "C" RECON_EXPORT void reconciler_helper_convert_format(int32_t* format);

namespace recon::vk {

namespace {

bool physical(const GlCall& c, uint64_t target, VkPhysicalDevice* host) {
    uint64_t h = 0;
    if (!reconciler_object_manager_vk_get_host_physical_device(c.pid, target, &h)) {
        log(kFatal, "Could not find a host<=>target vulkan physical device mapping for target device [%p] \n",
            reinterpret_cast<void*>(uintptr_t(target)));
        return false;
    }
    *host = handleOf<VkPhysicalDevice>(h);
    return true;
}

// The target's value when strictly smaller (larger), else the host's; the types compare as they
// are declared (unsigned, signed or float).
template <typename T>
T smaller(T target, T host) { return target < host ? target : host; }
template <typename T>
T larger(T target, T host) { return target > host ? target : host; }

} // namespace

void collect_union_feature(const VkPhysicalDeviceFeatures& target, const VkPhysicalDeviceFeatures& host,
                           VkPhysicalDeviceFeatures* merged) {
    static_assert(sizeof(VkPhysicalDeviceFeatures) == 55 * sizeof(VkBool32), "55 feature words");
    const StructRow& row = kStructs[structId("VkPhysicalDeviceFeatures")];
    const VkBool32* t = &target.robustBufferAccess;
    const VkBool32* h = &host.robustBufferAccess;
    VkBool32* m = &merged->robustBufferAccess;
    for (int i = 0; i < 55; ++i) {
        if (t[i] == h[i])
            continue;
        log(kWarn, "Physical device feature support mismatched between target and host, have to disable it:\n");
        log(kWarn, "\t feature=%s, host_support=%d, target_support=%d\n", row.members[i].name, int(h[i]), int(t[i]));
        m[i] = VK_FALSE;
    }
}

void collect_union_properties(const VkPhysicalDeviceFeatures& features, const VkPhysicalDeviceProperties& target,
                              const VkPhysicalDeviceProperties& host, VkPhysicalDeviceProperties* merged) {
    const VkPhysicalDeviceLimits& t = target.limits;
    const VkPhysicalDeviceLimits& h = host.limits;
    VkPhysicalDeviceLimits& m = merged->limits;
#define RECON_SMALLER(x) m.x = smaller(t.x, h.x)
#define RECON_LARGER(x) m.x = larger(t.x, h.x)
#define RECON_SMALLER_IF(x, feature, none) m.x = features.feature ? smaller(t.x, h.x) : (none)
#define RECON_LARGER_IF(x, feature, none) m.x = features.feature ? larger(t.x, h.x) : (none)
    RECON_SMALLER(maxImageDimension1D);
    RECON_SMALLER(maxImageDimension2D);
    RECON_SMALLER(maxImageDimension3D);
    RECON_SMALLER(maxImageDimensionCube);
    RECON_SMALLER(maxImageArrayLayers);
    RECON_SMALLER(maxTexelBufferElements);
    RECON_SMALLER(maxUniformBufferRange);
    RECON_SMALLER(maxStorageBufferRange);
    RECON_SMALLER(maxPushConstantsSize);
    RECON_SMALLER(maxMemoryAllocationCount);
    RECON_SMALLER(maxSamplerAllocationCount);
    RECON_LARGER(bufferImageGranularity);
    RECON_SMALLER_IF(sparseAddressSpaceSize, sparseBinding, 0);
    RECON_SMALLER(maxBoundDescriptorSets);
    RECON_SMALLER(maxPerStageDescriptorSamplers);
    RECON_SMALLER(maxPerStageDescriptorUniformBuffers);
    RECON_SMALLER(maxPerStageDescriptorStorageBuffers);
    RECON_SMALLER(maxPerStageDescriptorSampledImages);
    RECON_SMALLER(maxPerStageDescriptorStorageImages);
    RECON_SMALLER(maxPerStageDescriptorInputAttachments);
    RECON_SMALLER(maxPerStageResources);
    RECON_SMALLER(maxDescriptorSetSamplers);
    RECON_SMALLER(maxDescriptorSetUniformBuffers);
    RECON_SMALLER(maxDescriptorSetUniformBuffersDynamic);
    RECON_SMALLER(maxDescriptorSetStorageBuffers);
    RECON_SMALLER(maxDescriptorSetStorageBuffersDynamic);
    RECON_SMALLER(maxDescriptorSetSampledImages);
    RECON_SMALLER(maxDescriptorSetStorageImages);
    RECON_SMALLER(maxDescriptorSetInputAttachments);
    RECON_SMALLER(maxVertexInputAttributes);
    RECON_SMALLER(maxVertexInputBindings);
    RECON_SMALLER(maxVertexInputAttributeOffset);
    RECON_SMALLER(maxVertexInputBindingStride);
    RECON_SMALLER(maxVertexOutputComponents);
    RECON_SMALLER_IF(maxTessellationGenerationLevel, tessellationShader, 0);
    RECON_SMALLER_IF(maxTessellationPatchSize, tessellationShader, 0);
    RECON_SMALLER_IF(maxTessellationControlPerVertexInputComponents, tessellationShader, 0);
    RECON_SMALLER_IF(maxTessellationControlPerVertexOutputComponents, tessellationShader, 0);
    RECON_SMALLER_IF(maxTessellationControlPerPatchOutputComponents, tessellationShader, 0);
    RECON_SMALLER_IF(maxTessellationControlTotalOutputComponents, tessellationShader, 0);
    RECON_SMALLER_IF(maxTessellationEvaluationInputComponents, tessellationShader, 0);
    RECON_SMALLER_IF(maxTessellationEvaluationOutputComponents, tessellationShader, 0);
    RECON_SMALLER_IF(maxGeometryShaderInvocations, geometryShader, 0);
    RECON_SMALLER_IF(maxGeometryInputComponents, geometryShader, 0);
    RECON_SMALLER_IF(maxGeometryOutputComponents, geometryShader, 0);
    RECON_SMALLER_IF(maxGeometryOutputVertices, geometryShader, 0);
    RECON_SMALLER_IF(maxGeometryTotalOutputComponents, geometryShader, 0);
    RECON_SMALLER(maxFragmentInputComponents);
    RECON_SMALLER(maxFragmentOutputAttachments);
    RECON_SMALLER_IF(maxFragmentDualSrcAttachments, dualSrcBlend, 0);
    RECON_SMALLER(maxFragmentCombinedOutputResources);
    RECON_SMALLER(maxComputeSharedMemorySize);
    for (int i = 0; i < 3; ++i) {
        RECON_SMALLER(maxComputeWorkGroupCount[i]);
        RECON_SMALLER(maxComputeWorkGroupSize[i]);
    }
    RECON_SMALLER(maxComputeWorkGroupInvocations);
    RECON_SMALLER(subPixelPrecisionBits);
    RECON_SMALLER(subTexelPrecisionBits);
    RECON_SMALLER(mipmapPrecisionBits);
    RECON_SMALLER(maxDrawIndexedIndexValue);
    RECON_SMALLER_IF(maxDrawIndirectCount, multiDrawIndirect, 1);
    RECON_SMALLER(maxSamplerLodBias);
    RECON_SMALLER_IF(maxSamplerAnisotropy, samplerAnisotropy, 1.0f);
    RECON_SMALLER_IF(maxViewports, multiViewport, 1);
    RECON_SMALLER(maxViewportDimensions[0]);
    RECON_SMALLER(maxViewportDimensions[1]);
    RECON_LARGER(viewportBoundsRange[0]);
    RECON_SMALLER(viewportBoundsRange[1]);
    RECON_SMALLER(viewportSubPixelBits);
    RECON_LARGER(minMemoryMapAlignment);
    RECON_LARGER(minTexelBufferOffsetAlignment);
    RECON_LARGER(minUniformBufferOffsetAlignment);
    RECON_LARGER(minStorageBufferOffsetAlignment);
    RECON_LARGER(minTexelOffset);
    RECON_SMALLER(maxTexelOffset);
    RECON_LARGER_IF(minTexelGatherOffset, shaderImageGatherExtended, 0);
    RECON_SMALLER_IF(maxTexelGatherOffset, shaderImageGatherExtended, 0);
    RECON_LARGER_IF(minInterpolationOffset, sampleRateShading, 0.0f);
    RECON_SMALLER_IF(maxInterpolationOffset, sampleRateShading, 0.0f);
    RECON_SMALLER_IF(subPixelInterpolationOffsetBits, sampleRateShading, 0);
    RECON_SMALLER(maxFramebufferWidth);
    RECON_SMALLER(maxFramebufferHeight);
    RECON_SMALLER(maxFramebufferLayers);
    RECON_SMALLER(framebufferColorSampleCounts);
    RECON_SMALLER(framebufferDepthSampleCounts);
    RECON_SMALLER(framebufferStencilSampleCounts);
    RECON_SMALLER(framebufferNoAttachmentsSampleCounts);
    RECON_SMALLER(maxColorAttachments);
    RECON_SMALLER(sampledImageColorSampleCounts);
    RECON_SMALLER(sampledImageIntegerSampleCounts);
    RECON_SMALLER(sampledImageDepthSampleCounts);
    RECON_SMALLER(sampledImageStencilSampleCounts);
    RECON_SMALLER_IF(storageImageSampleCounts, shaderStorageImageMultisample, VkSampleCountFlags(VK_SAMPLE_COUNT_1_BIT));
    RECON_SMALLER(maxSampleMaskWords);
    // Merged only while the target runs its calls too: its query results are its own driver's
    // timestamps, which tick at its own period.
    m.timestampComputeAndGraphics = t.timestampComputeAndGraphics;
    m.timestampPeriod = t.timestampPeriod;
    RECON_SMALLER_IF(maxClipDistances, shaderClipDistance, 0);
    RECON_SMALLER_IF(maxCullDistances, shaderClipDistance, 0);
    RECON_SMALLER_IF(maxCombinedClipAndCullDistances, shaderClipDistance, 0);
    RECON_SMALLER(discreteQueuePriorities);
    RECON_LARGER_IF(pointSizeRange[0], largePoints, 1.0f);
    RECON_SMALLER_IF(pointSizeRange[1], largePoints, 1.0f);
    RECON_LARGER_IF(pointSizeGranularity, largePoints, 0.0f);
    RECON_LARGER_IF(lineWidthRange[0], wideLines, 1.0f);
    RECON_SMALLER_IF(lineWidthRange[1], wideLines, 1.0f);
    RECON_LARGER_IF(lineWidthGranularity, wideLines, 0.0f);
    RECON_LARGER(nonCoherentAtomSize);
#undef RECON_SMALLER
#undef RECON_LARGER
#undef RECON_SMALLER_IF
#undef RECON_LARGER_IF
    const VkPhysicalDeviceSparseProperties& ts = target.sparseProperties;
    const VkPhysicalDeviceSparseProperties& hs = host.sparseProperties;
    VkPhysicalDeviceSparseProperties& ms = merged->sparseProperties;
    ms.residencyStandard2DBlockShape = ts.residencyStandard2DBlockShape == hs.residencyStandard2DBlockShape
                                           ? ts.residencyStandard2DBlockShape : VK_FALSE;
    ms.residencyStandard2DMultisampleBlockShape =
        ts.residencyStandard2DMultisampleBlockShape == hs.residencyStandard2DMultisampleBlockShape
            ? ts.residencyStandard2DMultisampleBlockShape : VK_FALSE;
    ms.residencyStandard3DBlockShape = ts.residencyStandard3DBlockShape == hs.residencyStandard3DBlockShape
                                           ? ts.residencyStandard3DBlockShape : VK_FALSE;
    ms.residencyAlignedMipSize =
        ts.residencyAlignedMipSize == hs.residencyAlignedMipSize ? ts.residencyAlignedMipSize : VK_FALSE;
    ms.residencyNonResidentStrict =
        ts.residencyNonResidentStrict == hs.residencyNonResidentStrict ? ts.residencyNonResidentStrict : VK_FALSE;
}

bool mergeImageFormatProperties(const VkImageFormatProperties& target, const VkImageFormatProperties& host,
                                int32_t format, uint32_t type, uint32_t tiling, VkImageFormatProperties* merged) {
    bool write = false;
    auto clamp = [&](const char* member, uint64_t t, uint64_t h) {
        if (h < t) {
            log(kWarn, "Image format properties mismatch between target and host, override target value with host:\n\n");
            log(kWarn, "\t format=%d, type=%d, tiling=%d, host_%s=%lu, target_%s=%lu\n", int(format), int(type),
                int(tiling), member, (unsigned long)h, member, (unsigned long)t);
            write = true;
            return h;
        }
        return t;
    };
    merged->maxExtent.width = uint32_t(clamp("maxExtent.width", target.maxExtent.width, host.maxExtent.width));
    merged->maxExtent.height = uint32_t(clamp("maxExtent.height", target.maxExtent.height, host.maxExtent.height));
    merged->maxExtent.depth = uint32_t(clamp("maxExtent.depth", target.maxExtent.depth, host.maxExtent.depth));
    merged->maxMipLevels = uint32_t(clamp("maxMipLevels", target.maxMipLevels, host.maxMipLevels));
    merged->maxArrayLayers = uint32_t(clamp("maxArrayLayers", target.maxArrayLayers, host.maxArrayLayers));
    merged->sampleCounts = uint32_t(clamp("sampleCounts", target.sampleCounts, host.sampleCounts));
    merged->maxResourceSize = clamp("maxResourceSize", target.maxResourceSize, host.maxResourceSize);
    if (merged->sampleCounts != target.sampleCounts) {
        log(kWarn, "Image format properties mismatch between target and host, merge target and host result:\n\n");
        log(kWarn, "\t format=%d, type=%d, tiling=%d, host_sampleCounts=%u, target_sampleCounts=%u\n", int(format),
            int(type), int(tiling), host.sampleCounts, target.sampleCounts);
        merged->sampleCounts = host.sampleCounts & target.sampleCounts;
        write = true;
    }
    return write;
}

bool mergeMemoryProperties(const VkPhysicalDeviceMemoryProperties& target, VkPhysicalDeviceMemoryProperties* host) {
    if (target.memoryHeapCount != 1) {
        log(kFatal, "Target driver returns more than 1 memory heap, can't support this currently\n");
        return false;
    }
    const uint32_t types = host->memoryTypeCount < VK_MAX_MEMORY_TYPES ? host->memoryTypeCount : VK_MAX_MEMORY_TYPES;
    for (uint32_t i = 0; i < types; ++i) {
        host->memoryTypes[i].propertyFlags |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        host->memoryTypes[i].heapIndex = 0;
    }
    host->memoryHeapCount = 1;
    host->memoryHeaps[0].size = smaller(target.memoryHeaps[0].size, host->memoryHeaps[0].size);
    host->memoryHeaps[0].flags = target.memoryHeaps[0].flags;
    return true;
}

namespace {

void getFeatures(const GlCall& c, uint64_t physicalDevice, uint64_t pFeatures_ptr, VkPhysicalDeviceFeatures* target) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceFeatures", false);
    VkPhysicalDeviceFeatures features{};
    VkPhysicalDevice host;
    // Without a pair the target still gets an answer: none of the features.
    if (!physical(c, physicalDevice, &host))
        return void(f.writeOut(pFeatures_ptr, structId("VkPhysicalDeviceFeatures"), &features, 1, true));
    vkt()->vkGetPhysicalDeviceFeatures(host, &features);
    // ASTC images are decoded on this side, so the target may always use them.
    features.textureCompressionASTC_LDR = VK_TRUE;
    if (targetRuns() && target) {
        const VkPhysicalDeviceFeatures hostOnly = features;
        collect_union_feature(*target, hostOnly, &features);
    }
    reconciler_object_manager_vk_set_physical_device_features(c.pid, physicalDevice, features);
    f.writeOut(pFeatures_ptr, structId("VkPhysicalDeviceFeatures"), &features, 1, true);
}

void getProperties(const GlCall& c, uint64_t physicalDevice, uint64_t pProperties_ptr,
                   VkPhysicalDeviceProperties* target) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceProperties", false);
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDevice host;
    if (!physical(c, physicalDevice, &host))
        return void(f.writeOut(pProperties_ptr, structId("VkPhysicalDeviceProperties"), &properties, 1, true));
    vkt()->vkGetPhysicalDeviceProperties(host, &properties);
    if (targetRuns() && target) {
        VkPhysicalDeviceFeatures features{};
        reconciler_object_manager_vk_get_physical_device_features(c.pid, physicalDevice, &features);
        VkPhysicalDeviceProperties merged = *target;
        collect_union_properties(features, *target, properties, &merged);
        properties = merged;
    }
    f.writeOut(pProperties_ptr, structId("VkPhysicalDeviceProperties"), &properties, 1, true);
}

void getFormatProperties(const GlCall& c, uint64_t physicalDevice, uint32_t format, uint64_t pFormatProperties_ptr,
                         VkFormatProperties* target) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceFormatProperties", false);
    VkFormatProperties properties{};
    VkPhysicalDevice host;
    if (!physical(c, physicalDevice, &host))
        return void(f.writeOut(pFormatProperties_ptr, structId("VkFormatProperties"), &properties, 1, true));
    int32_t hostFormat = int32_t(format);
    reconciler_helper_convert_format(&hostFormat);
    vkt()->vkGetPhysicalDeviceFormatProperties(host, VkFormat(hostFormat), &properties);
    if (targetRuns() && target) {
        properties.linearTilingFeatures &= target->linearTilingFeatures;
        properties.optimalTilingFeatures &= target->optimalTilingFeatures;
        properties.bufferFeatures &= target->bufferFeatures;
    }
    f.writeOut(pFormatProperties_ptr, structId("VkFormatProperties"), &properties, 1, true);
}

void getImageFormatProperties(const GlCall& c, uint64_t physicalDevice, uint32_t format, uint32_t type,
                              uint32_t tiling, uint32_t usage, uint32_t flags, uint64_t pProperties_ptr,
                              VkImageFormatProperties* target, uint32_t targetResult) {
    const char* name = "vk_vkGetPhysicalDeviceImageFormatProperties";
    HandlerFrame f(c, name, false);
    const bool runs = targetRuns();
    const int32_t theirs = int32_t(targetResult);
    int32_t hostFormat = int32_t(format);
    reconciler_helper_convert_format(&hostFormat);
    VkImageFormatProperties properties{};
    // Without a pair nothing is asked of the host, but the answer still follows the result rules
    // below, so a target that runs its calls learns that the host cannot take the format.
    VkPhysicalDevice host;
    const bool paired = physical(c, physicalDevice, &host);
    const int32_t result = paired ? int32_t(vkt()->vkGetPhysicalDeviceImageFormatProperties(
                                        host, VkFormat(hostFormat), VkImageType(type), VkImageTiling(tiling),
                                        usage, flags, &properties))
                                  : int32_t(VK_ERROR_OUT_OF_HOST_MEMORY);
    bool write = !runs;
    // A host that refuses the format answers all zeros, and the target must see those too: the
    // application reads them whatever the result says.
    if (paired && runs && theirs == VK_SUCCESS && target) {
        VkImageFormatProperties merged{};
        write = mergeImageFormatProperties(*target, properties, hostFormat, type, tiling, &merged);
        properties = merged;
    }
    if (write)
        f.writeOut(pProperties_ptr, structId("VkImageFormatProperties"), &properties, 1, true);
    if (runs && theirs != result) {
        log(kWarn,
            "Image format support mismatch between target and host, return VK_ERROR_FORMAT_NOT_SUPPORTED: "
            "format=%d, type=%d, host_result=%d, target_result=%d\n",
            int(hostFormat), int(type), int(result), int(theirs));
        int32_t refused = VK_ERROR_FORMAT_NOT_SUPPORTED;
        reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, 4, &refused);
    } else if (!runs) {
        int32_t sent = result;
        reconciler_shim_dispatch_set_return_value_message_force(c.pid, c.tid, 4, &sent);
    }
    const bool quiet = result == VK_ERROR_FORMAT_NOT_SUPPORTED ||
                       (result == VK_SUCCESS && (!runs || theirs == VK_SUCCESS));
    if (!quiet)
        check_vk_result(name, theirs, result);
}

void getMemoryProperties(const GlCall& c, uint64_t physicalDevice, uint64_t pMemoryProperties_ptr,
                         VkPhysicalDeviceMemoryProperties* target) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceMemoryProperties", false);
    VkPhysicalDeviceMemoryProperties properties{};
    VkPhysicalDevice host;
    if (!physical(c, physicalDevice, &host))
        return void(f.writeOut(pMemoryProperties_ptr, structId("VkPhysicalDeviceMemoryProperties"), &properties, 1,
                               true));
    vkt()->vkGetPhysicalDeviceMemoryProperties(host, &properties);
    if (targetRuns() && target) {
        // The memory-type translation reads the host's answer as the host gave it.
        reconciler_object_manager_vk_add_memory_index_mapping(c.pid, physicalDevice, properties, *target);
        mergeMemoryProperties(*target, &properties);
    }
    f.writeOut(pMemoryProperties_ptr, structId("VkPhysicalDeviceMemoryProperties"), &properties, 1, true);
}

} // namespace

void registerCapabilityHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceFeatures>(getFeatures);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceProperties>(getProperties);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceFormatProperties>(getFormatProperties);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceImageFormatProperties>(getImageFormatProperties);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceMemoryProperties>(getMemoryProperties);
}

} // namespace recon::vk
