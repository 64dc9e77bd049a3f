// Buffers, images, their views and samplers: the host objects behind the target's, paired on the
// device record. ASTC images and views are made in the uncompressed format their data is decoded
// into, while the image record keeps the target's format; an image of the target's window system
// (a native buffer chained to its create info) gets host memory of its own.
#include <cstring>

#include "reconciler/imports.h"
#include "reconciler/os.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "reconciler/vk_native_buffer.h"
#include "vk_capabilities.h"
#include "vk_handlers.h"
#include "vk_rows.h"

extern "C" {
// Rewrites the format in place, so a caller that still needs the target's value has to save it
// first.
RECON_EXPORT void reconciler_helper_convert_format(int32_t* format);
// Meant for the target's format: once a format has been converted for the host, the question can
// no longer be answered from it.
RECON_EXPORT bool is_astc_format(int32_t format);
RECON_EXPORT void get_astc_blockdim(int32_t format, uint8_t* blockWidth, uint8_t* blockHeight);
}

namespace recon::vk {

namespace {

// The helper takes an int32_t pointer, so the enum goes through a local integer instead of being
// cast by pointer. The old value is lost; createImage therefore fills its record before calling
// this.
void hostFormat(VkFormat* format) {
    int32_t f = int32_t(*format);
    reconciler_helper_convert_format(&f);
    *format = VkFormat(f);
}

// Written out instead of going through createOne because a buffer is paired with a data record,
// not just a handle. destroyBuffer later reads the host handle and the bound memory from that
// record.
void createBuffer(const GlCall& c, uint64_t device, uint64_t, VkBufferCreateInfo* info, uint64_t,
                  VkAllocationCallbacks*, uint64_t, uint64_t* pBuffer, uint32_t) {
    HandlerFrame f(c, "vk_vkCreateBuffer", true);
    VkBufferCreateInfo host{};
    // The order matters: hostInfo works with the device that lockDevice finds. If either one
    // fails, no host call is made and control falls through to finish.
    if (f.lockDevice(device) && hostInfo(f, "VkBufferCreateInfo", info, pBuffer, "pBuffer", &host)) {
        const VkDevice d = handleOf<VkDevice>(f.device->host_device);
        VkBuffer made = VK_NULL_HANDLE;
        f.result = vkt()->vkCreateBuffer(d, &host, nullptr, &made);
        if (f.result == VK_SUCCESS) {
            _reconciler_object_manager_data_vk_buffer record;
            record.host_buffer = word(made);
            // The pair is keyed by the handle found at pBuffer, which is the name the target uses
            // for this buffer in later calls such as destroyBuffer.
            if (!reconciler_object_manager_vk_add_buffer_with_data(f.device, *pBuffer, record))
                f.pairRefused(*pBuffer, word(made), "buffer", VK_ERROR_OUT_OF_HOST_MEMORY);
        }
    }
    f.finish();
}

// The memory a destroyed buffer or image was bound to no longer names it.
void unbind(_reconciler_object_manager_data_vk_device* device, uint64_t memory, bool image) {
    // Zero means the object has no memory bound, so there is no back reference to clear.
    if (!memory)
        return;
    _reconciler_object_manager_data_vk_device_memory* m = nullptr;
    // A missing memory record is logged as an error and nothing more; the destroy handler that
    // called goes on to delete its own pair.
    if (!reconciler_object_manager_vk_get_host_device_memory_data(device, memory, &m)) {
        log(kError, "Can't find mapping for target memory [%p], data desync ahead.\n", asPtr(memory));
        return;
    }
    (image ? m->bound_image : m->bound_buffer) = 0;
}

// The order is lookup, host destroy, staging, memory back reference, pair. The pair goes last
// because the steps before it still work from the target's handle or from what the record held. An
// unknown handle ends the call before the host is touched.
void destroyBuffer(const GlCall& c, uint64_t device, uint64_t buffer, uint64_t, VkAllocationCallbacks*) {
    HandlerFrame f(c, "vk_vkDestroyBuffer", false);
    if (!f.lockDevice(device))
        return;
    _reconciler_object_manager_data_vk_buffer* record = nullptr;
    if (!reconciler_object_manager_vk_get_host_buffer_data(f.device, buffer, &record)) {
        log(kFatal, "Could not find a host<=>target vulkan buffer mapping for target [%p] \n", asPtr(buffer));
        return;
    }
    // A copy by value, so the host handle and the bound memory stay readable whatever the steps
    // below do to the entry that record points to.
    const _reconciler_object_manager_data_vk_buffer gone = *record;
    vkt()->vkDestroyBuffer(handleOf<VkDevice>(f.device->host_device), handleOf<VkBuffer>(gone.host_buffer), nullptr);
    releaseStaging(f.device, buffer, false);
    unbind(f.device, gone.bound_memory, false);
    if (!reconciler_object_manager_vk_delete_buffer(f.device, buffer))
        log(kFatal, "Could not delete a host<=>target vulkan instance mapping for target buffer [%p]\n", asPtr(buffer));
}

// The format is converted in the create info that createOne hands to the host. The lambda returns
// nothing, so unlike the check for pipeline layouts it cannot refuse a create info.
void createBufferView(const GlCall& c, uint64_t device, uint64_t, VkBufferViewCreateInfo* info, uint64_t,
                      VkAllocationCallbacks*, uint64_t, uint64_t* pView, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkBufferView, VkBufferViewCreateInfo, VkBufferView>(
        c, "vk_vkCreateBufferView", "VkBufferViewCreateInfo", "bufferview", device, info, pView, "pView",
        t->vkCreateBufferView, [](VkBufferViewCreateInfo* i) { hostFormat(&i->format); });
}

// Views and samplers have no memory binding to undo, so destroyOne is enough for them, without the
// unbind step that buffers and images need.
void destroyBufferView(const GlCall& c, uint64_t device, uint64_t view, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkBufferView, VkBufferView>(c, "vk_vkDestroyBufferView", "buffer view", "bufferview", device, view,
                                            vkt()->vkDestroyBufferView);
}

// The view has to go through the same conversion as createImage. A view left in an ASTC format
// over an image the host made as RGBA8 would name an incompatible format.
void createImageView(const GlCall& c, uint64_t device, uint64_t, VkImageViewCreateInfo* info, uint64_t,
                     VkAllocationCallbacks*, uint64_t, uint64_t* pView, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkImageView, VkImageViewCreateInfo, VkImageView>(
        c, "vk_vkCreateImageView", "VkImageViewCreateInfo", "imageview", device, info, pView, "pView",
        t->vkCreateImageView, [](VkImageViewCreateInfo* i) { hostFormat(&i->format); });
}

void destroyImageView(const GlCall& c, uint64_t device, uint64_t view, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkImageView, VkImageView>(c, "vk_vkDestroyImageView", "image view", "imageview", device, view,
                                          vkt()->vkDestroyImageView);
}

// A sampler's create info has no format to convert, so the adjusting step is empty.
void createSampler(const GlCall& c, uint64_t device, uint64_t, VkSamplerCreateInfo* info, uint64_t,
                   VkAllocationCallbacks*, uint64_t, uint64_t* pSampler, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkSampler, VkSamplerCreateInfo, VkSampler>(c, "vk_vkCreateSampler", "VkSamplerCreateInfo", "sampler",
                                                          device, info, pSampler, "pSampler", t->vkCreateSampler, [](VkSamplerCreateInfo*) {});
}

void destroySampler(const GlCall& c, uint64_t device, uint64_t sampler, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkSampler, VkSampler>(c, "vk_vkDestroySampler", "sampler", "sampler", device, sampler,
                                      vkt()->vkDestroySampler);
}

// Host memory of its own for an image of the target's window system, bound at offset 0; false,
// with its FATAL line and nothing left allocated, when it cannot be had.
bool ownMemory(HandlerFrame& f, VkDevice d, VkImage image, _reconciler_object_manager_data_vk_image* record) {
    // The steps run from requirements to type, allocation and binding, and the record is touched
    // only after the last one succeeds. On failure the image itself still exists; only the memory
    // is cleaned up here.
    hostwire_vk_imports* t = vkt();
    VkMemoryRequirements needs{};
    t->vkGetImageMemoryRequirements(d, image, &needs);
    const uint32_t type = reconciler_object_manager_vk_find_properties(&f.device->host_memory_properties(),
                                                                       needs.memoryTypeBits, 0);
    // This value is the lookup's answer for no suitable type. It has to be caught here, or it
    // would go to the host as a memory type index.
    if (type == 0xFFFFFFFFu) {
        log(kFatal, "Could not find memory heap with %d memory type, create image for swapchain failed.\n",
            int(needs.memoryTypeBits | 2));
        return false;
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (t->vkAllocateMemory(d, &allocate, nullptr, &memory) != VK_SUCCESS) {
        log(kFatal, "Could not allocate memory for swapchain image\n");
        return false;
    }
    if (t->vkBindImageMemory(d, image, memory, 0) != VK_SUCCESS) {
        log(kFatal, "Could not bind swapchain image to host memory\n");
        // The record does not name this memory yet, so no later destroy would free it.
        t->vkFreeMemory(d, memory, nullptr);
        return false;
    }
    // A nonzero handle here is what makes destroyImage free the memory along with the image.
    record->own_memory() = word(memory);
    record->own_memory_size() = needs.size;
    return true;
}

// One create info serves two readers: the record keeps the target's view of the image, and the
// host gets the converted one. The steps between hostInfo and vkCreateImage therefore depend on
// their order.
void createImage(const GlCall& c, uint64_t device, uint64_t, VkImageCreateInfo* info, uint64_t,
                 VkAllocationCallbacks*, uint64_t, uint64_t* pImage, uint32_t) {
    HandlerFrame f(c, "vk_vkCreateImage", true);
    hostwire_vk_imports* t = vkt();
    VkImageCreateInfo host{};
    if (!f.lockDevice(device) || !hostInfo(f, "VkImageCreateInfo", info, pImage, "pImage", &host)) {
        f.finish();
        return;
    }
    _reconciler_object_manager_data_vk_image record;
    const auto* chained = static_cast<const VkNativeBufferANDROID*>(info->pNext);
    // The null check comes before sType is read, and the test looks at the first chained
    // structure.
    const bool native = chained && chained->sType == VK_STRUCTURE_TYPE_NATIVE_BUFFER_ANDROID_VALUE;
    // This comes before the create info is recorded, so the recorded usage includes the transfer
    // bit too.
    if (native) {
        // Its pixels are copied out to the target's window system.
        host.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        // With equal sizes, the memcpy below neither cuts the structure short nor reads past its
        // end.
        static_assert(sizeof record.native_buffer_info() == sizeof *chained, "the native buffer as the target chained it");
        memcpy(record.native_buffer_info(), chained, sizeof record.native_buffer_info());
    }
    // The target's format; the family indices lie in this call's message, gone after it.
    record.create_info = host;
    // Only the record drops the indices; host keeps its count and pointer for the create call
    // below.
    record.create_info.queueFamilyIndexCount = 0;
    record.create_info.pQueueFamilyIndices = nullptr;
    // Must follow the copy into the record. Converted earlier, the record would hold the host's
    // format, and getSubresourceLayout would no longer recognise an ASTC image.
    hostFormat(&host.format);
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    VkImage image = VK_NULL_HANDLE;
    f.result = t->vkCreateImage(d, &host, nullptr, &image);
    if (f.result != VK_SUCCESS) {
        f.finish();
        return;
    }
    record.host_image = word(image);
    // Runs before the pair is added, so the stored record already names the memory. Images without
    // a native buffer skip it and leave own_memory unset.
    if (native && !ownMemory(f, d, image, &record)) {
        // Left alive unrecorded, as an image whose pair is refused.
        f.result = VK_ERROR_OUT_OF_HOST_MEMORY;
    } else if (!reconciler_object_manager_vk_add_image_with_data(f.device, *pImage, record)) {
        f.pairRefused(*pImage, word(image), "image", VK_ERROR_OUT_OF_HOST_MEMORY);
    }
    f.finish();
}

void destroyImage(const GlCall& c, uint64_t device, uint64_t image, uint64_t, VkAllocationCallbacks*) {
    HandlerFrame f(c, "vk_vkDestroyImage", false);
    if (!f.lockDevice(device))
        return;
    _reconciler_object_manager_data_vk_image* record = nullptr;
    if (!reconciler_object_manager_vk_get_host_image_data(f.device, image, &record)) {
        log(kFatal, "Could not find a host<=>target vulkan image mapping for target [%p] \n", asPtr(image));
        return;
    }
    // Copied for the same reason as in destroyBuffer: the handles are needed after the host image
    // is gone.
    const _reconciler_object_manager_data_vk_image gone = *record;
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    vkt()->vkDestroyImage(d, handleOf<VkImage>(gone.host_image), nullptr);
    // Set only by ownMemory. The image is destroyed first, so no live image is left bound to freed
    // memory.
    if (gone.own_memory())
        vkt()->vkFreeMemory(d, handleOf<VkDeviceMemory>(gone.own_memory()), nullptr);
    // The flag picks bound_image, leaving the bound_buffer field of the same memory record alone.
    unbind(f.device, gone.bound_memory, true);
    if (!reconciler_object_manager_vk_delete_image(f.device, image))
        log(kFatal, "Could not delete a host<=>target vulkan instance mapping for target image [%p]\n", asPtr(image));
}

// The host answers for the image it really holds; for an ASTC image the row pitch is then replaced
// by one computed from the target's format and width.
void getSubresourceLayout(const GlCall& c, uint64_t device, uint64_t image, uint64_t, VkImageSubresource* subresource,
                          uint64_t pLayout_ptr, VkSubresourceLayout*) {
    HandlerFrame f(c, "vk_vkGetImageSubresourceLayout", false);
    if (!f.lockDevice(device))
        return;
    _reconciler_object_manager_data_vk_image* record = nullptr;
    if (!reconciler_object_manager_vk_get_host_image_data(f.device, image, &record)) {
        log(kFatal, "Could not find a host<=>target vulkan image mapping for target [%p] \n", asPtr(image));
        return;
    }
    if (!subresource) {
        f.mappingFailed("pSubresource");
        return;
    }
    VkImageSubresource which = *subresource;
    if (!prepareHost(prepare_host_VkImageSubresource, f.device, &which))
        f.mappingFailed("pSubresource");
    // The host's driver reads its level and layer tables at these indices.
    const VkImageCreateInfo& made = record->create_info;
    // Indices count from zero: with 5 levels, 0 to 4 pass and 5 is refused.
    if (which.mipLevel >= made.mipLevels || which.arrayLayer >= made.arrayLayers) {
        log(kError, "%s: image [%p] has no level %u of layer %u (%u levels, %u layers); nothing is written.\n",
            f.name, asPtr(image), which.mipLevel, which.arrayLayer, made.mipLevels, made.arrayLayers);
        return;
    }
    VkSubresourceLayout layout{};
    vkt()->vkGetImageSubresourceLayout(handleOf<VkDevice>(f.device->host_device), handleOf<VkImage>(record->host_image),
                                       &which, &layout);
    // Taken from the record, which still has the target's format although the host image was made
    // in the converted one.
    const int32_t format = int32_t(record->create_info.format);
    if (is_astc_format(format)) {
        // The target writes ASTC blocks of 16 bytes, a row of blocks across its level's width.
        uint8_t bw = 0, bh = 0;
        get_astc_blockdim(format, &bw, &bh);
        const uint64_t base = record->create_info.extent.width;
        // Each level halves the width, rounding down, but never below 1: a base of 100 gives 12 at
        // level 3 and 1 at level 7. The test against 32 keeps the shift count in range.
        const uint64_t width = which.mipLevel < 32 && (base >> which.mipLevel) ? base >> which.mipLevel : 1;
        // Guards the division, since bw starts at 0. The sum rounds up to whole blocks: a width of
        // 12 with blocks 8 wide gives (12 + 7) / 8 = 2 blocks, so 32 bytes a row.
        if (bw)
            layout.rowPitch = (width + bw - 1) / bw * 16;
    }
    f.writeOut(pLayout_ptr, structId("VkSubresourceLayout"), &layout, 1, false);
}

} // namespace

// The handlers have internal linkage, so this table is how calls reach them. Each identifier must
// be matched with the function whose parameters follow that call's arguments.
void registerResourceHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkCreateBuffer>(createBuffer);
    setTypedGlHandler<k_vk_vkDestroyBuffer>(destroyBuffer);
    setTypedGlHandler<k_vk_vkCreateBufferView>(createBufferView);
    setTypedGlHandler<k_vk_vkDestroyBufferView>(destroyBufferView);
    setTypedGlHandler<k_vk_vkCreateImage>(createImage);
    setTypedGlHandler<k_vk_vkDestroyImage>(destroyImage);
    setTypedGlHandler<k_vk_vkGetImageSubresourceLayout>(getSubresourceLayout);
    setTypedGlHandler<k_vk_vkCreateImageView>(createImageView);
    setTypedGlHandler<k_vk_vkDestroyImageView>(destroyImageView);
    setTypedGlHandler<k_vk_vkCreateSampler>(createSampler);
    setTypedGlHandler<k_vk_vkDestroySampler>(destroySampler);
}

} // namespace recon::vk
