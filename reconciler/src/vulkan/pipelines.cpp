// Shader modules, pipeline caches, pipelines and pipeline layouts: host objects paired on the
// device record. SPIR-V, cache data and create infos go to the host as the target sent them, but
// with their handles translated; vertex attributes in an ASTC format read the RGBA8 data the
// host holds instead.
#include <cstring>
#include <vector>

#include "reconciler/object_manager.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "vk_rows.h"
#include "vk_handlers.h"

extern "C" {
RECON_EXPORT void reconciler_helper_convert_format(int32_t* format);
}

namespace recon::vk {

namespace {

// What a call may write into target memory at once.
constexpr uint64_t kMaxCacheData = 256u << 20;
constexpr uint32_t kSpirvMagic = 0x07230203;

const char kNoCache[] = "Could not find a host<=>target vulkan pipeline cache mapping for target [%p] \n";

// The SPIR-V the host's compiler reads: whole words, starting with the magic number.
bool wholeModule(VkShaderModuleCreateInfo* info) {
    uint32_t magic = 0;
    if (!info->pCode || info->codeSize < 20 || info->codeSize % 4)
        return false;
    memcpy(&magic, info->pCode, 4);
    return magic == kSpirvMagic;
}

void createShaderModule(const GlCall& c, uint64_t device, uint64_t, VkShaderModuleCreateInfo* info, uint64_t,
                        VkAllocationCallbacks*, uint64_t, uint64_t* pModule, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkShaderModule, VkShaderModuleCreateInfo, VkShaderModule>(
        c, "vk_vkCreateShaderModule", "VkShaderModuleCreateInfo", "shadermodule", device, info, pModule,
        "pShaderModule", t->vkCreateShaderModule, wholeModule);
}

void destroyShaderModule(const GlCall& c, uint64_t device, uint64_t module, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkShaderModule, VkShaderModule>(c, "vk_vkDestroyShaderModule", "shader module", "shadermodule", device,
                                                module, vkt()->vkDestroyShaderModule);
}

void createPipelineCache(const GlCall& c, uint64_t device, uint64_t, VkPipelineCacheCreateInfo* info, uint64_t,
                         VkAllocationCallbacks*, uint64_t, uint64_t* pCache, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkPipelineCache, VkPipelineCacheCreateInfo, VkPipelineCache>(
        c, "vk_vkCreatePipelineCache", "VkPipelineCacheCreateInfo", "pipelinecache", device, info, pCache,
        "pPipelineCache", t->vkCreatePipelineCache, [](VkPipelineCacheCreateInfo* i) {
            // Data that did not travel is no data.
            if (!i->pInitialData)
                i->initialDataSize = 0;
        });
}

void destroyPipelineCache(const GlCall& c, uint64_t device, uint64_t cache, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkPipelineCache, VkPipelineCache>(c, "vk_vkDestroyPipelineCache", "pipeline cache", "pipelinecache",
                                                  device, cache, vkt()->vkDestroyPipelineCache);
}

void createPipelineLayout(const GlCall& c, uint64_t device, uint64_t, VkPipelineLayoutCreateInfo* info, uint64_t,
                          VkAllocationCallbacks*, uint64_t, uint64_t* pLayout, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkPipelineLayout, VkPipelineLayoutCreateInfo, VkPipelineLayout>(
        c, "vk_vkCreatePipelineLayout", "VkPipelineLayoutCreateInfo", "pipelinelayout", device, info, pLayout,
        "pPipelineLayout", t->vkCreatePipelineLayout, [](VkPipelineLayoutCreateInfo* i) {
            for (uint32_t k = 0; i->pSetLayouts && k < i->setLayoutCount; ++k)
                if (!i->pSetLayouts[k])
                    return false;
            return (!i->setLayoutCount || i->pSetLayouts) && (!i->pushConstantRangeCount || i->pPushConstantRanges);
        });
}

void destroyPipelineLayout(const GlCall& c, uint64_t device, uint64_t layout, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkPipelineLayout, VkPipelineLayout>(c, "vk_vkDestroyPipelineLayout", "pipeline layout",
                                                    "pipelinelayout", device, layout, vkt()->vkDestroyPipelineLayout);
}

// A stage the host can compile: a module and its entry point.
bool wholeStage(const VkPipelineShaderStageCreateInfo& s) { return s.module && s.pName; }

// After translation, what the host needs of a graphics pipeline is there; its vertex attributes
// in an ASTC format read the decoded data.
bool hostGraphics(VkGraphicsPipelineCreateInfo* info) {
    if (!info->stageCount || !info->pStages || !info->layout || !info->renderPass)
        return false;
    for (uint32_t s = 0; s < info->stageCount; ++s)
        if (!wholeStage(info->pStages[s]))
            return false;
    // The state the host's driver reads for every pipeline, and for one that rasterizes.
    if (!info->pVertexInputState || !info->pInputAssemblyState || !info->pRasterizationState)
        return false;
    if (!info->pRasterizationState->rasterizerDiscardEnable) {
        const VkPipelineViewportStateCreateInfo* v = info->pViewportState;
        if (!v || !info->pMultisampleState)
            return false;
        if (!info->pDynamicState && ((v->viewportCount && !v->pViewports) || (v->scissorCount && !v->pScissors)))
            return false;
    }
    if (info->pColorBlendState && info->pColorBlendState->attachmentCount && !info->pColorBlendState->pAttachments)
        return false;
    if (info->pDynamicState && info->pDynamicState->dynamicStateCount && !info->pDynamicState->pDynamicStates)
        return false;
    // The state lies in this call's message, which the handler owns.
    auto* input = const_cast<VkPipelineVertexInputStateCreateInfo*>(info->pVertexInputState);
    {
        if ((input->vertexBindingDescriptionCount && !input->pVertexBindingDescriptions) ||
            (input->vertexAttributeDescriptionCount && !input->pVertexAttributeDescriptions))
            return false;
        auto* attributes = const_cast<VkVertexInputAttributeDescription*>(input->pVertexAttributeDescriptions);
        for (uint32_t a = 0; a < input->vertexAttributeDescriptionCount; ++a) {
            int32_t format = int32_t(attributes[a].format);
            reconciler_helper_convert_format(&format);
            attributes[a].format = VkFormat(format);
        }
    }
    return true;
}

bool hostCompute(VkComputePipelineCreateInfo* info) { return info->layout && wholeStage(info->stage); }

// Both kinds of pipeline creation: every create info translated (one that cannot be means no host
// call), one host call, then the pairs in order; what the target cannot name is let go again.
template <typename Info, typename Create, typename Ready>
void createPipelines(const GlCall& c, const char* name, const char* type, uint64_t device, uint64_t cache,
                     uint32_t count, Info* infos, uint64_t* pPipelines, Create create, Ready ready) {
    HandlerFrame f(c, name, true);
    if (!f.lockDevice(device))
        return void(f.finish());
    uint64_t hostCache = 0;
    if (!reconciler_object_manager_vk_get_host_pipeline_cache(f.device, cache, &hostCache)) {
        log(kFatal, kNoCache, asPtr(cache));
        return void(f.finish());
    }
    // No create info at all is the host's to answer.
    if (count && (!infos || !pPipelines)) {
        f.mappingFailed(!infos ? "pCreateInfos" : "pPipelines");
        return void(f.finish());
    }
    std::vector<Info> host(infos, infos + count);
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i) {
        host[i].pNext = nullptr;
        // The base is read only for a derivative.
        if (!(host[i].flags & VK_PIPELINE_CREATE_DERIVATIVE_BIT))
            host[i].basePipelineHandle = VK_NULL_HANDLE;
        if (!prepareHost(kStructRoutines[structId(type)].prepare, f.device, &host[i]) || !ready(&host[i]) || !pPipelines[i]) {
            char argument[40];
            snprintf(argument, sizeof argument, "pCreateInfos[%u]", i);
            f.mappingFailed(argument);
            ok = false;
        }
    }
    if (!ok)
        return void(f.finish());
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    std::vector<VkPipeline> made(count, VK_NULL_HANDLE);
    f.result = create(d, handleOf<VkPipelineCache>(hostCache), count, host.data(), nullptr, made.data());
    if (f.result == VK_SUCCESS) {
        // From a refused pair on, the host pipelines stay alive without pairs.
        for (uint32_t paired = 0; paired < count; ++paired)
            if (!reconciler_object_manager_vk_add_pipeline(f.device, pPipelines[paired], word(made[paired]))) {
                log(kFatal,
                    "Could not create a host<=>target vulkan instance mapping for host-side pipeline[%d] [%p] and "
                    "target-side pipeline[%d] [%p]\n",
                    int(paired), asPtr(word(made[paired])), int(paired), asPtr(pPipelines[paired]));
                f.result = VK_ERROR_OUT_OF_HOST_MEMORY;
                break;
            }
    } else {
        // A failed call may still have made some; none of them was ever handed to the target.
        for (VkPipeline p : made)
            if (p)
                vkt()->vkDestroyPipeline(d, p, nullptr);
    }
    f.finish();
}

void createGraphicsPipelines(const GlCall& c, uint64_t device, uint64_t cache, uint32_t count, uint64_t,
                             VkGraphicsPipelineCreateInfo* infos, uint64_t, VkAllocationCallbacks*, uint64_t,
                             uint64_t* pPipelines, uint32_t) {
    createPipelines(c, "vk_vkCreateGraphicsPipelines", "VkGraphicsPipelineCreateInfo", device, cache, count, infos,
                    pPipelines, vkt()->vkCreateGraphicsPipelines, hostGraphics);
}

void createComputePipelines(const GlCall& c, uint64_t device, uint64_t cache, uint32_t count, uint64_t,
                            VkComputePipelineCreateInfo* infos, uint64_t, VkAllocationCallbacks*, uint64_t,
                            uint64_t* pPipelines, uint32_t) {
    createPipelines(c, "vk_vkCreateComputePipelines", "VkComputePipelineCreateInfo", device, cache, count, infos,
                    pPipelines, vkt()->vkCreateComputePipelines, hostCompute);
}

void destroyPipeline(const GlCall& c, uint64_t device, uint64_t pipeline, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkPipeline, VkPipeline>(c, "vk_vkDestroyPipeline", "pipeline", "pipeline", device, pipeline,
                                        vkt()->vkDestroyPipeline);
}

// The cache's data, no more than the target has room for, nor than the host holds, nor than a
// call may write; the host fills a zeroed buffer, so nothing else of this process goes out.
void getPipelineCacheData(const GlCall& c, uint64_t device, uint64_t cache, uint64_t pSize_ptr, uint64_t* pSize,
                          uint64_t pData_ptr, void*, uint32_t) {
    HandlerFrame f(c, "vk_vkGetPipelineCacheData", false);
    int32_t result = VK_ERROR_OUT_OF_HOST_MEMORY;
    if (!pSize) {
        f.mappingFailed("pDataSize");
    } else if (f.lockDevice(device)) {
        uint64_t hostCache = 0;
        if (!cache || !reconciler_object_manager_vk_get_host_pipeline_cache(f.device, cache, &hostCache)) {
            log(kFatal, kNoCache, asPtr(cache));
        } else {
            const int width = reconciler_object_manager_get_target_bit(c.pid, c.tid, nullptr);
            const VkDevice d = handleOf<VkDevice>(f.device->host_device);
            const VkPipelineCache h = handleOf<VkPipelineCache>(hostCache);
            // A 32-bit target's size_t holds no more than its low half.
            const uint64_t capacity = width == 64 ? *pSize : uint32_t(*pSize);
            size_t size = 0;
            result = vkt()->vkGetPipelineCacheData(d, h, &size, nullptr);
            std::vector<uint8_t> data;
            uint64_t room = 0;
            if (pData_ptr) {
                room = capacity < size ? capacity : size;
                if (room > kMaxCacheData)
                    room = kMaxCacheData;
                // Never a null buffer: no room is an answer of its own, not a question of the size.
                data.assign(size_t(room) + 1, 0);
                if (result == VK_SUCCESS) {
                    size = size_t(room);
                    result = vkt()->vkGetPipelineCacheData(d, h, &size, data.data());
                    if (size > room)
                        size = size_t(room);
                }
            }
            // The size and the data go back whatever the host answered; a failed query's data is
            // the zeroed buffer, never more than the room.
            if (!targetRuns()) {
                const uint64_t answer = size;
                reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, width == 64 ? 8 : 4, &answer,
                                                                     pSize_ptr);
                const uint64_t bytes = size < room ? size : room;
                // No data is still a write, of no bytes.
                if (pData_ptr)
                    reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(bytes), data.data(),
                                                                         pData_ptr);
            }
        }
    }
    f.finish();
    if (result != VK_SUCCESS)
        reconciler_shim_dispatch_set_return_value_message(c.pid, c.tid, 4, &result);
    // Room for part of the data is an answer, not a fault.
    const int32_t target = int32_t(uint32_t(c.result));
    if ((result == VK_SUCCESS || result == VK_INCOMPLETE) && (!targetRuns() || target == result))
        return;
    check_vk_result(f.name, target, result);
}

void mergePipelineCaches(const GlCall& c, uint64_t device, uint64_t destination, uint32_t count, uint64_t,
                         uint64_t* sources, uint32_t) {
    HandlerFrame f(c, "vk_vkMergePipelineCaches", true);
    if (!f.lockDevice(device))
        return void(f.finish());
    uint64_t hostDestination = 0;
    if (!destination || !reconciler_object_manager_vk_get_host_pipeline_cache(f.device, destination, &hostDestination)) {
        log(kFatal, kNoCache, asPtr(destination));
        return void(f.finish());
    }
    if (count && !sources) {
        f.mappingFailed("pSrcCaches");
        return void(f.finish());
    }
    std::vector<VkPipelineCache> hosts(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t h = 0;
        if (!sources[i] || !reconciler_object_manager_vk_get_host_pipeline_cache(f.device, sources[i], &h)) {
            log(kFatal, kNoCache, asPtr(sources[i]));
            return void(f.finish());
        }
        hosts[i] = handleOf<VkPipelineCache>(h);
    }
    f.result = vkt()->vkMergePipelineCaches(handleOf<VkDevice>(f.device->host_device),
                                            handleOf<VkPipelineCache>(hostDestination), count, hosts.data());
    f.finish();
}

} // namespace

void registerPipelineHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkCreateShaderModule>(createShaderModule);
    setTypedGlHandler<k_vk_vkDestroyShaderModule>(destroyShaderModule);
    setTypedGlHandler<k_vk_vkCreatePipelineCache>(createPipelineCache);
    setTypedGlHandler<k_vk_vkDestroyPipelineCache>(destroyPipelineCache);
    setTypedGlHandler<k_vk_vkGetPipelineCacheData>(getPipelineCacheData);
    setTypedGlHandler<k_vk_vkMergePipelineCaches>(mergePipelineCaches);
    setTypedGlHandler<k_vk_vkCreateGraphicsPipelines>(createGraphicsPipelines);
    setTypedGlHandler<k_vk_vkCreateComputePipelines>(createComputePipelines);
    setTypedGlHandler<k_vk_vkDestroyPipeline>(destroyPipeline);
    setTypedGlHandler<k_vk_vkCreatePipelineLayout>(createPipelineLayout);
    setTypedGlHandler<k_vk_vkDestroyPipelineLayout>(destroyPipelineLayout);
}

} // namespace recon::vk
