// Render passes and framebuffers: host objects paired on the device record. An attachment the
// target describes as ASTC is an RGBA8 image on the host, so its render pass says so too.
#include "vk_rows.h"
#include "vk_handlers.h"

extern "C" {
RECON_EXPORT void reconciler_helper_convert_format(int32_t* format);
}

namespace recon::vk {

namespace {

// The arrays a render pass names travelled with it; attachments take their host format.
bool hostRenderPass(VkRenderPassCreateInfo* info) {
    if ((info->attachmentCount && !info->pAttachments) || !info->subpassCount || !info->pSubpasses ||
        (info->dependencyCount && !info->pDependencies))
        return false;
    for (uint32_t s = 0; s < info->subpassCount; ++s) {
        const VkSubpassDescription& d = info->pSubpasses[s];
        if ((d.inputAttachmentCount && !d.pInputAttachments) || (d.colorAttachmentCount && !d.pColorAttachments) ||
            (d.preserveAttachmentCount && !d.pPreserveAttachments))
            return false;
    }
    // The descriptions lie in this call's message, which the handler owns.
    auto* attachments = const_cast<VkAttachmentDescription*>(info->pAttachments);
    for (uint32_t a = 0; a < info->attachmentCount; ++a) {
        int32_t format = int32_t(attachments[a].format);
        reconciler_helper_convert_format(&format);
        attachments[a].format = VkFormat(format);
    }
    return true;
}

void createRenderPass(const GlCall& c, uint64_t device, uint64_t, VkRenderPassCreateInfo* info, uint64_t,
                      VkAllocationCallbacks*, uint64_t, uint64_t* pRenderPass, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkRenderPass, VkRenderPassCreateInfo, VkRenderPass>(
        c, "vk_vkCreateRenderPass", "VkRenderPassCreateInfo", "renderpass", device, info, pRenderPass, "pRenderPass",
        t->vkCreateRenderPass, hostRenderPass);
}

void destroyRenderPass(const GlCall& c, uint64_t device, uint64_t renderPass, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkRenderPass, VkRenderPass>(c, "vk_vkDestroyRenderPass", "render pass", "renderpass", device,
                                            renderPass, vkt()->vkDestroyRenderPass);
}

// A framebuffer names its render pass and a view for every attachment; without all of them
// there is nothing for the host to make.
bool hostFramebuffer(VkFramebufferCreateInfo* info) {
    if (!info->renderPass || (info->attachmentCount && !info->pAttachments))
        return false;
    for (uint32_t a = 0; a < info->attachmentCount; ++a)
        if (!info->pAttachments[a])
            return false;
    return true;
}

void createFramebuffer(const GlCall& c, uint64_t device, uint64_t, VkFramebufferCreateInfo* info, uint64_t,
                       VkAllocationCallbacks*, uint64_t, uint64_t* pFramebuffer, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkFramebuffer, VkFramebufferCreateInfo, VkFramebuffer>(
        c, "vk_vkCreateFramebuffer", "VkFramebufferCreateInfo", "framebuffer", device, info, pFramebuffer,
        "pFramebuffer", t->vkCreateFramebuffer, hostFramebuffer);
}

void destroyFramebuffer(const GlCall& c, uint64_t device, uint64_t framebuffer, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkFramebuffer, VkFramebuffer>(c, "vk_vkDestroyFramebuffer", "framebuffer", "framebuffer", device,
                                              framebuffer, vkt()->vkDestroyFramebuffer);
}

void getRenderAreaGranularity(const GlCall& c, uint64_t device, uint64_t renderPass, uint64_t pGranularity_ptr,
                              VkExtent2D*) {
    HandlerFrame f(c, "vk_vkGetRenderAreaGranularity", false);
    if (!f.lockDevice(device))
        return;
    uint64_t host = 0;
    if (!renderPass || !reconciler_object_manager_vk_get_host_render_pass(f.device, renderPass, &host)) {
        log(kFatal, "Could not find a host<=>target vulkan render pass mapping for target [%p] \n", asPtr(renderPass));
        return;
    }
    VkExtent2D granularity{};
    vkt()->vkGetRenderAreaGranularity(handleOf<VkDevice>(f.device->host_device), handleOf<VkRenderPass>(host),
                                      &granularity);
    // While the target runs its calls too, it keeps its own driver's answer.
    f.writeOut(pGranularity_ptr, structId("VkExtent2D"), &granularity, 1, false);
}

} // namespace

void registerRenderPassHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkCreateRenderPass>(createRenderPass);
    setTypedGlHandler<k_vk_vkDestroyRenderPass>(destroyRenderPass);
    setTypedGlHandler<k_vk_vkCreateFramebuffer>(createFramebuffer);
    setTypedGlHandler<k_vk_vkDestroyFramebuffer>(destroyFramebuffer);
    setTypedGlHandler<k_vk_vkGetRenderAreaGranularity>(getRenderAreaGranularity);
}

} // namespace recon::vk
