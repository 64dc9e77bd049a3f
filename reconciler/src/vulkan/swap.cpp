// How frames leave the host: window-system images of the target (native buffers) read back at
// their release and written into the target's buffer by the frame combiner; host swapchains on
// host surfaces; and the host's displays. Host handles never reach the target: swapchain images
// and displays are known to it by values the reconciler chose.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "reconciler/frame.h"
#include "reconciler/imports.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "reconciler/vk_native_buffer.h"
#include "vk_handlers.h"

namespace recon::vk {

namespace {

// Tested with a bitwise and against zero, so one shared bit is enough to ask for compression. All
// its bits lie above bit 31, so a format narrowed to 32 bits would never match.
constexpr uint64_t kOlzcFormatBits = 0xD00000000ull;
// Swapchain images are tagged so that they never meet the target's own image handles.
constexpr uint64_t kSwapchainImageTag = 0x5C00000000000000ull;

// Each of these lines takes one pointer, passed through asPtr. Logging one at kFatal does not end
// the handler: the code after it still has to finish its frame or return by itself.
const char kNoSemaphore[] = "Could not find a host<=>target vulkan semaphore mapping for target [%p] \n";
const char kNoFence[] = "Could not find a host<=>target vulkan fence mapping for target [%p] \n";
const char kNoImage[] = "Could not find a host<=>target vulkan image mapping for target [%p] \n";
const char kNoSwapchain[] = "Could not find a host<=>target vulkan swapchain khr mapping for target [%p] \n";
const char kNoPhysical[] = "Could not find a host<=>target vulkan physical device mapping for target device [%p] \n";
const char kNoSurface[] = "Could not find a host<=>target vulkan surface khr mapping for target [%p] \n";
const char kNoMode[] = "Could not find a host<=>target vulkan display mode khr mapping for target [%p] \n";
const char kNoDisplay[] = "Could not find a host<=>target vulkan display khr mapping for target [%p] \n";

// One flag for the whole process, not one per device or image: the first frame size mismatch in
// releaseImage prints the warning, and later ones stay silent.
std::atomic<bool> sizeMismatchReported{false};

// ---- Native buffers ---------------------------------------------------------------------

void acquireImage(const GlCall& c, uint64_t device, uint64_t image, int32_t, uint64_t semaphore, uint64_t fence,
                  uint32_t) {
    // No host Vulkan call is made here. The handler only sets flags on the reconciler's records,
    // and releaseImage and queuePresent later read the semaphore's flag to leave it out of the
    // host's wait list. Success is stored only near the end, so an early exit keeps the result the
    // frame started with.
    HandlerFrame f(c, "vk_vkAcquireImageANDROID", true);
    if (!f.lockDevice(device)) {
        f.finish();
        return;
    }
    // The host image is looked up only to check that the target's handle is known; its value is
    // not used further.
    uint64_t host = 0;
    if (!reconciler_object_manager_vk_get_host_image(f.device, image, &host)) {
        log(kFatal, kNoImage, asPtr(image));
        f.finish();
        return;
    }
    // The image is the target's to render into at once: waits on these count them as signalled.
    // The semaphore is flagged before the fence is looked up: the target may wait on it even when
    // its fence is unknown, and nothing on the host will ever signal it.
    _reconciler_object_manager_data_vk_semaphore* s = nullptr;
    if (semaphore) {
        if (!reconciler_object_manager_vk_get_host_semaphore_data(f.device, semaphore, &s)) {
            log(kFatal, kNoSemaphore, asPtr(semaphore));
            f.finish();
            return;
        }
        s->acquire_signalled() = true;
    }
    _reconciler_object_manager_data_vk_fence* fr = nullptr;
    // A null fence is allowed and simply succeeds. An unknown one is logged and leaves the result
    // untouched, though the semaphore above stays flagged.
    if (!fence) {
        f.result = VK_SUCCESS;
    } else if (reconciler_object_manager_vk_get_host_fence_data(f.device, fence, &fr)) {
        fr->acquire_signalled() = true;
        f.result = VK_SUCCESS;
    } else {
        log(kFatal, kNoFence, asPtr(fence));
    }
    f.finish();
}

// Answers from the device lookup alone: a known device gets success without the host being asked,
// and an unknown one keeps the frame's starting result.
void grallocUsage(const GlCall& c, uint64_t device, uint32_t, uint32_t, uint64_t, uint32_t*, uint32_t) {
    HandlerFrame f(c, "vk_vkGetSwapchainGrallocUsageANDROID", true);
    if (f.lockDevice(device))
        f.result = VK_SUCCESS;
    f.finish();
}

// Bytes per texel of an uncompressed single-plane color format; 0 for any other.
uint32_t texelBytes(VkFormat format) {
    // Runs of formats of one size, as the format enumeration numbers them.
    static const struct {
        // Both ends belong to the run. The runs do not overlap, so their order in the table does
        // not matter, but a run must never span formats of different sizes.
        VkFormat first, last;
        uint32_t bytes;
    } runs[] = {
        {VK_FORMAT_R4G4_UNORM_PACK8, VK_FORMAT_R4G4_UNORM_PACK8, 1},
        {VK_FORMAT_R4G4B4A4_UNORM_PACK16, VK_FORMAT_A1R5G5B5_UNORM_PACK16, 2},
        {VK_FORMAT_R8_UNORM, VK_FORMAT_R8_SRGB, 1},
        {VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_SRGB, 2},
        {VK_FORMAT_R8G8B8_UNORM, VK_FORMAT_B8G8R8_SRGB, 3},
        {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_A2B10G10R10_SINT_PACK32, 4},
        {VK_FORMAT_R16_UNORM, VK_FORMAT_R16_SFLOAT, 2},
        {VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_SFLOAT, 4},
        {VK_FORMAT_R16G16B16_UNORM, VK_FORMAT_R16G16B16_SFLOAT, 6},
        {VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_SFLOAT, 8},
        {VK_FORMAT_R32_UINT, VK_FORMAT_R32_SFLOAT, 4},
        {VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SFLOAT, 8},
        {VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SFLOAT, 12},
        {VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
        {VK_FORMAT_R64_UINT, VK_FORMAT_R64_SFLOAT, 8},
        {VK_FORMAT_R64G64_UINT, VK_FORMAT_R64G64_SFLOAT, 16},
        {VK_FORMAT_R64G64B64_UINT, VK_FORMAT_R64G64B64_SFLOAT, 24},
        {VK_FORMAT_R64G64B64A64_UINT, VK_FORMAT_R64G64B64A64_SFLOAT, 32},
        {VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4},
    };
    // VK_FORMAT_R8G8B8A8_SRGB, for example, lies between R8G8B8A8_UNORM and
    // A2B10G10R10_SINT_PACK32 and gives 4. VK_FORMAT_D16_UNORM comes right after the last run and
    // gives 0, which linearImage takes as a sign to key by the format itself.
    for (const auto& r : runs)
        if (format >= r.first && format <= r.last)
            return r.bytes;
    return 0;
}

// Undoes what one release made and did not keep.
struct LinearParts {
    VkDevice device;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    bool mapped = false;
    // There is no destructor, so linearImage has to call this on each failure once the image
    // exists. On success it must not be called, because the handles then belong to the device's
    // map until releaseLinearImages. Null members are skipped, which is why a failed step sets its
    // handle back to null first.
    void release() {
        hostwire_vk_imports* t = vkt();
        if (mapped)
            t->vkUnmapMemory(device, memory);
        if (memory)
            t->vkFreeMemory(device, memory, nullptr);
        if (image)
            t->vkDestroyImage(device, image, nullptr);
    }
};

// The host-visible linear image of an extent and texel size, made on first use and kept.
swapchain_linear_image_data* linearImage(_reconciler_object_manager_data_vk_device* dev, const VkImageCreateInfo& made) {
    // Formats with the same texel size share one linear image, since an image copy moves raw
    // texels between size-compatible formats. R8G8B8A8_UNORM and B8G8R8A8_UNORM at 1280x720 both
    // give texel 4 and a last field of 0, so the second finds the first's image. A format of size
    // 0 puts its own number in that field and shares with no other format.
    const uint32_t texel = texelBytes(made.format);
    const VkLinearKey key{made.extent, texel, texel ? 0 : int32_t(made.format)};
    // The pointer returned points into the device's map, so the caller does not own it and must
    // not free what it names.
    auto it = dev->swapchain_linear_images().find(key);
    if (it != dev->swapchain_linear_images().end())
        return &it->second;
    hostwire_vk_imports* t = vkt();
    LinearParts parts{handleOf<VkDevice>(dev->host_device)};
    // Extent, format, image type and flags carry over from the released image; the fields set
    // below replace the rest. The result is a plain copy destination with one level, one layer and
    // one sample, and nothing of the target's pNext chain reaches the host.
    VkImageCreateInfo info = made;
    info.pNext = nullptr;
    // Linear tiling is what makes the pixels readable through a pointer: the driver reports an
    // offset and a row pitch for it, while an optimally tiled image has an opaque layout.
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.queueFamilyIndexCount = 0;
    info.pQueueFamilyIndices = nullptr;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (t->vkCreateImage(parts.device, &info, nullptr, &parts.image) != VK_SUCCESS) {
        log(kFatal, "Can't create linear image for spliting swapchain image.");
        parts.image = VK_NULL_HANDLE;
        return nullptr;
    }
    VkMemoryRequirements needs{};
    t->vkGetImageMemoryRequirements(parts.device, parts.image, &needs);
    // Host-visible memory can be mapped, and host-coherent memory needs no
    // vkInvalidateMappedMemoryRanges before each read. Dropping the coherent bit would mean adding
    // that call after every copy.
    const uint32_t type = reconciler_object_manager_vk_find_properties(
        &dev->host_memory_properties(), needs.memoryTypeBits,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    // All ones is the answer for no suitable memory type. It has to be caught here, because it
    // would otherwise go to the allocation as a type index.
    if (type == 0xFFFFFFFFu) {
        log(kFatal, "Could not find memory heap with %d memory type, create linear image for swapchain failed.\n",
            int(needs.memoryTypeBits | 6));
        parts.release();
        return nullptr;
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = type;
    if (t->vkAllocateMemory(parts.device, &allocate, nullptr, &parts.memory) != VK_SUCCESS) {
        log(kFatal, "Could not allocate memory for linear image");
        parts.memory = VK_NULL_HANDLE;
        parts.release();
        return nullptr;
    }
    if (t->vkBindImageMemory(parts.device, parts.image, parts.memory, 0) != VK_SUCCESS) {
        log(kFatal, "Could not bind linear image to host memory");
        parts.release();
        return nullptr;
    }
    // Offset and pitch are the driver's choice and cannot be worked out from the width. A row of
    // 100 four-byte pixels is 400 bytes, yet the pitch may well be 512, and releaseImage has to
    // step by the pitch.
    VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout{};
    t->vkGetImageSubresourceLayout(parts.device, parts.image, &sub, &layout);
    void* mapped = nullptr;
    // The memory is mapped once and stays mapped for as long as the entry lives, so later releases
    // read through the same pointer. releaseLinearImages unmaps it.
    if (t->vkMapMemory(parts.device, parts.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS || !mapped) {
        log(kFatal, "Can't map swapchain image to host memory.");
        parts.release();
        return nullptr;
    }
    // The entry is added only after every step has succeeded. The lookup at the top takes whatever
    // it finds as complete, so a half-made entry would be used by the next release.
    swapchain_linear_image_data& kept = dev->swapchain_linear_images()[key];
    kept.linear_image() = word(parts.image);
    kept.linear_memory() = word(parts.memory);
    // The pixel pointer already includes the layout's offset, so readers start at row 0. The size
    // kept next to it is that of the whole memory requirement, which can be more than pitch times
    // height.
    kept.linear_pixels() = static_cast<const uint8_t*>(mapped) + layout.offset;
    kept.linear_size() = needs.size;
    kept.row_pitch = layout.rowPitch;
    return &kept;
}

// Covers only the first mip level and first layer of the color aspect, which is all the read-back
// touches. Queue family ownership is not transferred, so image use and copy must share a queue
// family. With equal `from` and `to` it is a pure memory barrier, as copyOut uses it at its end.
void imageBarrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
                  VkAccessFlags dst, VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src;
    b.dstAccessMask = dst;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkt()->vkCmdPipelineBarrier(cb, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Runs `run` with the device's lock let go; false when the device was deleted meanwhile.
template <typename Run>
bool holdReadBackUnlocked(HandlerFrame& f, Run& run) {
    // A lambda without captures converts to a plain function pointer, so the callable travels as
    // its address. That address is the caller's local object, which stays alive because this call
    // is waited for. After a false answer the caller must not touch f.device again.
    return reconciler_object_manager_vk_unlocked(
        f.device, [](void* a) { (*static_cast<Run*>(a))(); }, &run);
}

// Copies the released image into its linear image and waits for the copy; false with the line.
bool copyOut(HandlerFrame& f, VkQueue queue, VkImage source, const VkImageCreateInfo& made, const swapchain_linear_image_data& linear,
             const std::vector<VkSemaphore>& waits) {
    // One command buffer and one fence serve all read-backs of a device. The caller must therefore
    // hold the read-back mutex: resetting a command buffer that is still executing is not allowed,
    // and the mutex keeps a second release out until the first one's wait is over.
    hostwire_vk_imports* t = vkt();
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    VkCommandBuffer cb = handleOf<VkCommandBuffer>(f.device->swapchain_command_buffer());
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    if (t->vkResetCommandBuffer(cb, 0) != VK_SUCCESS || t->vkBeginCommandBuffer(cb, &begin) != VK_SUCCESS) {
        log(kFatal, "Can't begin command buffer for copying swapchain image.");
        return false;
    }
    // Everything drawn before, on this queue, is what is read; the target believes the image
    // stays presentable, so it goes back to that layout.
    const VkImage dst = handleOf<VkImage>(linear.linear_image());
    imageBarrier(cb, source, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Starting from the undefined layout discards the old pixels, which is fine because the whole
    // extent is overwritten. The general layout is chosen because the host may read a linear
    // image's memory in it.
    imageBarrier(cb, dst, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = made.extent;
    // A raw texel copy with no scaling or conversion. It relies on the linear image having the
    // same extent and a format of the same texel size, which the key in linearImage ensures.
    t->vkCmdCopyImage(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    // Nothing later in this command buffer uses the source, so the barrier back has no destination
    // access and ends at the bottom of the pipe; it is there for the layout change.
    imageBarrier(cb, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                 VK_ACCESS_TRANSFER_READ_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    // The layout stays the same; the barrier is here for the memory. Waiting on the fence tells
    // that the copy has finished, but only this makes its writes visible to host reads, and
    // releaseImage reads the mapped pixels straight afterwards.
    imageBarrier(cb, dst, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_ACCESS_HOST_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT);
    if (t->vkEndCommandBuffer(cb) != VK_SUCCESS) {
        log(kFatal, "Can't begin command buffer for copying swapchain image.");
        return false;
    }
    // The release waits for what the target asked it to wait for; those semaphores are consumed.
    std::vector<VkPipelineStageFlags> stages(waits.size(), VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = uint32_t(waits.size());
    submit.pWaitSemaphores = waits.data();
    // Vulkan reads one stage mask for each wait semaphore, so both arrays must have the same
    // length. With no waits both are empty, the count is 0 and neither pointer is read.
    submit.pWaitDstStageMask = stages.data();
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cb;
    VkFence fence = handleOf<VkFence>(f.device->swapchain_fence);
    if (t->vkQueueSubmit(queue, 1, &submit, fence) != VK_SUCCESS) {
        log(kFatal, "Can't submit queue for copying swapchain image.");
        return false;
    }
    // The copy may wait on work other threads still have to submit, so the device is let go; the
    // held read-back keeps the fence, command buffer and host device until this returns.
    bool done = false;
    // The lambda uses only locals (the function table, host device and fence), never the device
    // record, because the record may change or go away while the lock is released. The timeout is
    // the largest value, so anything but success is a host error and not an expired wait.
    auto wait = [&] { done = t->vkWaitForFences(d, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS; };
    if (!holdReadBackUnlocked(f, wait)) {
        log(kFatal, "The device was destroyed while copying its swapchain image.");
        return false;
    }
    // vkQueueSubmit needs an unsignalled fence, and the next release of this device submits with
    // this same one.
    t->vkResetFences(d, 1, &fence);
    if (!done)
        log(kFatal, "Can't wait queue idle for copying swapchain image.");
    return done;
}

// The command buffer and fence of the device's own read-back, made on first use.
bool readBackTools(_reconciler_object_manager_data_vk_device* dev) {
    // Each tool is made only when its field is 0, so a later release reuses them and a failed
    // creation is tried again. releaseImage depends on this when it frees the command buffer and
    // writes 0 back.
    hostwire_vk_imports* t = vkt();
    const VkDevice d = handleOf<VkDevice>(dev->host_device);
    if (!dev->swapchain_command_buffer()) {
        VkCommandBufferAllocateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        info.commandPool = VkCommandPool(dev->swapchain_command_pool());
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        // The pool is checked first, so a device without one never reaches the allocation; both
        // cases give the same line.
        if (!dev->swapchain_command_pool() || t->vkAllocateCommandBuffers(d, &info, &cb) != VK_SUCCESS) {
            log(kFatal, "Can't allocate command buffer for copying swapchain image.");
            return false;
        }
        dev->swapchain_command_buffer() = word(cb);
    }
    if (!dev->swapchain_fence) {
        VkFenceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VkFence fence = VK_NULL_HANDLE;
        if (t->vkCreateFence(d, &info, nullptr, &fence) != VK_SUCCESS) {
            log(kFatal, "Can't allocate command buffer for copying swapchain image.");
            return false;
        }
        dev->swapchain_fence = word(fence);
    }
    return true;
}

// Takes the device's lock, then the read-back mutex, sorts the wait semaphores, copies the host
// image into linear memory and waits for it. Only then does it map the target's buffer and hand
// the pixels to combineFrame. The lock is released inside takeReadBack and copyOut, so pointers
// into the device's records taken before either call cannot simply be used after it.
void releaseImage(const GlCall& c, uint64_t queue, uint32_t waitCount, uint64_t, uint64_t* waits, uint64_t image,
                  uint64_t, int32_t*, uint32_t) {
    HandlerFrame f(c, "vk_vkQueueSignalReleaseImageANDROID", true);
    uint64_t hostQueue = 0;
    if (!f.lockQueue(queue, &hostQueue)) {
        f.finish();
        return;
    }
    // Kept by this frame, so it outlives the device's record; released after the frame's unlock.
    std::shared_ptr<std::mutex> readback = f.device->readback;
    // Declared after the shared pointer on purpose: locals are destroyed in reverse order, so the
    // mutex is unlocked while something still keeps it alive.
    std::unique_lock<std::mutex> own;
    if (!takeReadBack(f, own)) {
        log(kFatal, "The device was destroyed before its swapchain image could be copied.");
        f.finish();
        return;
    }
    // Every wait semaphore is known before any host work; acquired ones are consumed here.
    std::vector<VkSemaphore> hostWaits;
    std::vector<uint64_t> consumed;
    // A null array counts as an empty list, and zero entries are skipped. For waits {A, 0, B},
    // with A flagged by acquireImage and B signalled by host work, consumed becomes {A} and
    // hostWaits gets only B's host semaphore.
    for (uint32_t i = 0; waits && i < waitCount; ++i) {
        if (!waits[i])
            continue;
        _reconciler_object_manager_data_vk_semaphore* s = nullptr;
        if (!reconciler_object_manager_vk_get_host_semaphore_data(f.device, waits[i], &s)) {
            log(kFatal, kNoSemaphore, asPtr(waits[i]));
            f.finish();
            return;
        }
        // A flagged semaphore has no signal coming on the host, so passing it to the submission
        // would leave the copy, and with it the fence wait, hanging forever.
        if (s->acquire_signalled())
            consumed.push_back(waits[i]);
        else
            hostWaits.push_back(handleOf<VkSemaphore>(s->host_semaphore));
    }
    _reconciler_object_manager_data_vk_image* record = nullptr;
    if (!reconciler_object_manager_vk_get_host_image_data(f.device, image, &record)) {
        log(kFatal, kNoImage, asPtr(image));
        f.finish();
        return;
    }
    // A copy, not a reference: copyOut releases the device's lock, and another thread may delete
    // the image's record while it waits. The extent is still needed afterwards.
    const _reconciler_object_manager_data_vk_image img = *record;
    VkNativeBufferANDROID native{};
    // The native buffer's description is kept in the record as bytes and copied into a proper
    // struct before use. Its handle later names the buffer to map, and its stride gives the
    // target's row length.
    memcpy(&native, img.native_buffer_info(), sizeof native);
    if (!readBackTools(f.device)) {
        f.finish();
        return;
    }
    const swapchain_linear_image_data* linear = linearImage(f.device, img.create_info);
    if (!linear) {
        // The command buffer goes with what this release could not make; the next one starts afresh.
        VkCommandBuffer cb = handleOf<VkCommandBuffer>(f.device->swapchain_command_buffer());
        vkt()->vkFreeCommandBuffers(handleOf<VkDevice>(f.device->host_device), VkCommandPool(f.device->swapchain_command_pool()), 1,
                                    &cb);
        f.device->swapchain_command_buffer() = 0;
        f.finish();
        return;
    }
    // Both the linear image and the tools must exist before this point. A false answer may mean
    // that the device is gone, so this path does nothing but finish the frame.
    if (!copyOut(f, handleOf<VkQueue>(hostQueue), handleOf<VkImage>(img.host_image), img.create_info, *linear,
                 hostWaits)) {
        f.finish();
        return;
    }
    // Looked up again: the copy's wait let the device go, and a semaphore may have gone with it.
    for (uint64_t h : consumed) {
        // The flags are cleared only after the copy has succeeded. A release that fails earlier
        // leaves them set, so the same semaphores still count as signalled on a later try. One
        // that is no longer found needs nothing.
        _reconciler_object_manager_data_vk_semaphore* s = nullptr;
        if (reconciler_object_manager_vk_get_host_semaphore_data(f.device, h, &s))
            s->acquire_signalled() = false;
    }
    // Zeroed before the call, so a mapping that fills in nothing leaves a null data address, which
    // the checks below turn into a dropped frame.
    winsys_buffer_vk_data_descriptor buffer{};
    reconciler_shim_dispatch_winsys_map_buffer_object_vk(c.pid, c.tid, uint64_t(uintptr_t(native.handle)), &buffer);
    // This only warns. The host's figure is the Vulkan memory size with the driver's padding, so
    // it can differ from the buffer's without harm; whether the rows fit is decided further down.
    if (!sizeMismatchReported.load() && linear->linear_size() != buffer.size) {
        sizeMismatchReported = true;
        printf("WARN [RECONCILER] vkQueueSignalReleaseImageANDROID(): frame buffer size mismatch between host and "
               "target. Host_size=[%d], target_size=[%d]\n",
               int(linear->linear_size()), int(buffer.size));
        fflush(stdout);
    }
    buffer_info target;
    target.address = buffer.target_data_ptr;
    target.format = buffer.alloc_format;
    target.attributes = buffer.attrs_ptr;
    target.length = buffer.size;
    // Goes together with the factor 4 in the row, frame and copy sizes below and with the 4 passed
    // to frameBufferHolds; a different pixel size would have to change all of them.
    target.bitsPerPixel = 32;
    target.width = img.create_info.extent.width;
    target.height = img.create_info.extent.height;
    // The buffer's own stride (pixels), never less than a row.
    target.stride = native.stride > 0 && uint32_t(native.stride) >= target.width ? uint32_t(native.stride)
                                                                                 : target.width;
    std::shared_ptr<const Settings> s = settings();
    target.compress = s->reconciler_only_settings.olzcForHostRenderer || (target.format & kOlzcFormatBits) != 0;
    // The row counts visible pixels, the frame counts the stride. With width 1080, stride 1088 and
    // height 2, a row is 4320 bytes and the frame 1088 * 4 * 2 = 8704. The casts come first so
    // that large sizes are multiplied in 64 bits.
    const uint64_t row = uint64_t(target.width) * 4;
    const uint64_t frameBytes = uint64_t(target.stride) * 4 * target.height;
    // A frame that cannot be written is dropped with its line; the image is released all the same.
    if (!buffer.target_data_ptr) {
        log(kError, "vkQueueSignalReleaseImageANDROID(): the target mapped no buffer for [%p].\n", native.handle);
    } else if (linear->row_pitch < row || (target.height && linear->row_pitch * (target.height - 1) + row >
                                                                 linear->linear_size())) {
        // The last row needs only its pixels, not a full pitch: with pitch 4352, row 4320 and
        // height 3, the image must hold 4352 * 2 + 4320 = 13024 bytes. Height 0 is tested first
        // because height - 1 would wrap around.
        log(kError, "vkQueueSignalReleaseImageANDROID(): the host image's rows do not hold %u pixels.\n", target.width);
    } else if (frameBufferHolds(target, 4, frameBytes)) { // before the frame at the target's stride is built
        // The host pads its rows; the buffer has rows of its stride.
        std::vector<uint8_t> frame(frameBytes, 0);
        // Source and destination step differently: with pitch 4352 and stride 1100, row 1 is read
        // at byte 4352 and written at byte 4400. The bytes between the width and the stride keep
        // the zeros the vector was made with.
        for (uint32_t y = 0; y < target.height; ++y)
            memcpy(frame.data() + uint64_t(y) * target.stride * 4, linear->linear_pixels() + uint64_t(y) * linear->row_pitch,
                   row);
        // The pixels are moved, not copied, so the vector must not be used after this call.
        combineFrame(c.pid, c.tid, target, std::move(frame), false, true);
    }
    f.result = VK_SUCCESS;
    // Comes after combineFrame, which is given the mapped address as its destination. The answer
    // starts at 0, so a call that reports nothing counts as a failed unmap. That is only logged
    // and does not change the release's success.
    if (buffer.unmap_required) {
        uint32_t unmapped = 0;
        reconciler_shim_dispatch_winsys_unmap_buffer_object(c.pid, c.tid, buffer.target_data_ptr, buffer.size,
                                                            &unmapped);
        if (!unmapped)
            log(kError, "Target side has failed to unmap buffer [%p].\n", native.handle);
    }
    f.finish();
}

// ---- Surfaces and host swapchains ---------------------------------------------------------

bool physical(uint64_t target, int pid, VkPhysicalDevice* host) {
    // Logs the failure itself, so callers add no line of their own. The output is written only on
    // success and must not be read after a false answer.
    uint64_t h = 0;
    if (!reconciler_object_manager_vk_get_host_physical_device(pid, target, &h)) {
        log(kFatal, kNoPhysical, asPtr(target));
        return false;
    }
    *host = handleOf<VkPhysicalDevice>(h);
    return true;
}

// Zero is refused before the lookup and logged like an unknown handle. The result is left to the
// caller, and the surface queries answer VK_ERROR_SURFACE_LOST_KHR.
bool surfaceOf(int pid, uint64_t target, VkSurfaceKHR* host) {
    uint64_t h = 0;
    if (!target || !reconciler_object_manager_vk_get_host_surface(pid, target, &h)) {
        log(kFatal, kNoSurface, asPtr(target));
        return false;
    }
    *host = handleOf<VkSurfaceKHR>(h);
    return true;
}

// A host that answers more entries than the room it was given is held to the room.
uint32_t roomFor(uint32_t n, size_t room) { return n < room ? n : uint32_t(room); }

// Plain values into the target's array; an empty list is still a write, of no bytes.
void writeRaw(const GlCall& c, uint64_t at, const void* values, size_t bytes) {
    // The data pointer of an empty vector may be null, so a zero-length write points at this byte
    // instead.
    const uint8_t none = 0;
    reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(bytes), bytes ? values : &none, at);
}

void writeCount(const GlCall& c, uint64_t at, uint32_t count) {
    // A zero address means that the target asked for no value. The write is always four bytes,
    // which also suits the VkBool32 of surfaceSupport and the image index of acquireNextImage.
    if (at && !targetRuns())
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &count, at);
}

// Surfaces are recorded per process and not per device, so no device is locked here. The instance
// is checked before the null surface, so an unknown instance is logged even when there is nothing
// to destroy.
void destroySurface(const GlCall& c, uint64_t instance, uint64_t surface, uint64_t, VkAllocationCallbacks*) {
    uint64_t host = 0, hostInstance = 0;
    if (!reconciler_object_manager_vk_get_host_instance(c.pid, instance, &hostInstance)) {
        log(kFatal, "Could not find a host<=>target vulkan instance mapping for target instance [%p] \n",
            asPtr(instance));
        return;
    }
    if (!surface)
        return; // nothing to destroy, as on any driver
    if (!reconciler_object_manager_vk_get_host_surface(c.pid, surface, &host)) {
        log(kFatal, kNoSurface, asPtr(surface));
        return;
    }
    // No allocator is passed on, in line with createDisplaySurface, which creates with none;
    // Vulkan requires the two to be compatible. The pair is dropped only after the host's surface
    // is gone.
    vkt()->vkDestroySurfaceKHR(handleOf<VkInstance>(hostInstance), VkSurfaceKHR(host), nullptr);
    reconciler_object_manager_vk_delete_surface(c.pid, surface);
}

void surfaceSupport(const GlCall& c, uint64_t physicalDevice, uint32_t family, uint64_t surface, uint64_t at,
                    uint32_t*, uint32_t) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceSurfaceSupportKHR", true);
    VkPhysicalDevice p;
    VkSurfaceKHR s;
    if (physical(physicalDevice, c.pid, &p)) {
        if (!surfaceOf(c.pid, surface, &s)) {
            f.result = VK_ERROR_SURFACE_LOST_KHR;
        } else {
            // Starts as false, so a failed query reports an unsupported queue family to the target
            // instead of an indeterminate value.
            VkBool32 supported = VK_FALSE;
            f.result = vkt()->vkGetPhysicalDeviceSurfaceSupportKHR(p, family, s, &supported);
            writeCount(c, at, supported);
        }
    }
    f.finish();
}

void surfaceCapabilities(const GlCall& c, uint64_t physicalDevice, uint64_t surface, uint64_t at,
                         VkSurfaceCapabilitiesKHR*, uint32_t) {
    HandlerFrame f(c, "vk_vkGetPhysicalDeviceSurfaceCapabilitiesKHR", true);
    VkPhysicalDevice p;
    VkSurfaceKHR s;
    if (physical(physicalDevice, c.pid, &p)) {
        if (!surfaceOf(c.pid, surface, &s)) {
            f.result = VK_ERROR_SURFACE_LOST_KHR;
        } else {
            // Zeroed first because the struct is sent whatever the host answers; after a failed
            // query the target gets zeros and not stack contents.
            VkSurfaceCapabilitiesKHR caps{};
            f.result = vkt()->vkGetPhysicalDeviceSurfaceCapabilitiesKHR(p, s, &caps);
            // Whole in the target's layout: the packed form is as long as the host's.
            f.writeOut(at, structId("VkSurfaceCapabilitiesKHR"), &caps, 1, false);
        }
    }
    f.finish();
}

// The count-and-array queries of a surface: never more room than the host fills.
template <typename T, typename Query>
void surfaceList(const GlCall& c, const char* name, uint64_t physicalDevice, uint64_t surface, uint64_t countAt,
                 uint32_t* count, uint64_t arrayAt, int id, Query query) {
    // The host is first asked for its count, then for at most as many entries as the target has
    // room for. `id` picks the way back: a struct id goes through writeList, which is given the
    // type to lay out, and a negative one sends the values as plain bytes.
    HandlerFrame f(c, name, true);
    VkPhysicalDevice p;
    VkSurfaceKHR s;
    if (!physical(physicalDevice, c.pid, &p)) {
        f.finish();
        return;
    }
    if (!surfaceOf(c.pid, surface, &s)) {
        f.result = VK_ERROR_SURFACE_LOST_KHR;
        f.finish();
        return;
    }
    uint32_t have = 0;
    f.result = query(p, s, &have, nullptr);
    if (arrayAt) {
        // If the host has 5 entries and the target room for 3, n is 3 and the host itself answers
        // VK_INCOMPLETE. With room for 8, n is 5.
        uint32_t n = count ? (*count < have ? *count : have) : 0; // a room not told holds none
        std::vector<T> items(n);
        // With no room, the host is not called again: an empty vector's data pointer may be null,
        // which the host would take as a question for the count and answer with success.
        // VK_INCOMPLETE is therefore given here when entries exist.
        if (f.result == VK_SUCCESS)
            f.result = n ? query(p, s, &n, items.data()) : (have ? VK_INCOMPLETE : VK_SUCCESS);
        n = roomFor(n, items.size());
        have = n;
        // The count, then whatever the host answered: a failed query's entries are those it left,
        // zeros past them.
        writeCount(c, countAt, have);
        if (id >= 0)
            f.writeList(arrayAt, id, items.data(), n, false);
        else if (!targetRuns())
            writeRaw(c, arrayAt, items.data(), n * sizeof(T));
    } else {
        writeCount(c, countAt, have);
    }
    f.finish();
}

void surfaceFormats(const GlCall& c, uint64_t physicalDevice, uint64_t surface, uint64_t countAt, uint32_t* count,
                    uint64_t arrayAt, VkSurfaceFormatKHR*, uint32_t) {
    surfaceList<VkSurfaceFormatKHR>(c, "vk_vkGetPhysicalDeviceSurfaceFormatsKHR", physicalDevice, surface, countAt,
                                    count, arrayAt, structId("VkSurfaceFormatKHR"),
                                    vkt()->vkGetPhysicalDeviceSurfaceFormatsKHR);
}

void presentModes(const GlCall& c, uint64_t physicalDevice, uint64_t surface, uint64_t countAt, uint32_t* count,
                  uint64_t arrayAt, uint32_t*, uint32_t) {
    // Present modes are plain 32-bit values without a struct layout, hence the id of -1 that sends
    // surfaceList down its raw path.
    surfaceList<VkPresentModeKHR>(c, "vk_vkGetPhysicalDeviceSurfacePresentModesKHR", physicalDevice, surface, countAt,
                                  count, arrayAt, -1, vkt()->vkGetPhysicalDeviceSurfacePresentModesKHR);
}

// A swapchain create info as the host gets it; false when a handle it needs has no pair (the
// result then says why).
bool hostSwapchainInfo(HandlerFrame& f, const VkSwapchainCreateInfoKHR* info, const char* argument,
                       VkSwapchainCreateInfoKHR* out) {
    if (!info) {
        f.mappingFailed(argument);
        return false;
    }
    *out = *info;
    // The copy is shallow: the queue family array still points to the caller's data, so `info` has
    // to stay alive until the host call has returned.
    out->pNext = nullptr;
    if (!surfaceOf(f.call.pid, uint64_t(info->surface), &out->surface)) {
        f.result = VK_ERROR_SURFACE_LOST_KHR;
        return false;
    }
    // An old swapchain the host does not hold retires nothing: the new one is made all the same.
    uint64_t old = 0;
    // The failure is reported, yet the function still returns true. Both callers then overwrite
    // the result with the host's own answer to the creation.
    if (info->oldSwapchain && !reconciler_object_manager_vk_get_host_swapchain_khr(f.device, uint64_t(info->oldSwapchain), &old)) {
        f.mappingFailed(argument);
        old = 0;
    }
    out->oldSwapchain = VkSwapchainKHR(old);
    return true;
}

void createSwapchain(const GlCall& c, uint64_t device, uint64_t, VkSwapchainCreateInfoKHR* info, uint64_t,
                     VkAllocationCallbacks*, uint64_t, uint64_t* pSwapchain, uint32_t) {
    HandlerFrame f(c, "vk_vkCreateSwapchainKHR", true);
    VkSwapchainCreateInfoKHR host{};
    // The order matters: hostSwapchainInfo looks handles up in f.device, which is only usable once
    // lockDevice has succeeded.
    if (f.lockDevice(device) && hostSwapchainInfo(f, info, "pCreateInfo", &host)) {
        // The target's handle value is already in *pSwapchain when the call arrives. It is checked
        // before the host creates anything, so no swapchain is made that the target could not
        // name.
        if (!pSwapchain || !*pSwapchain) {
            f.mappingFailed("pSwapchain");
        } else {
            const VkDevice d = handleOf<VkDevice>(f.device->host_device);
            VkSwapchainKHR made = VK_NULL_HANDLE;
            f.result = vkt()->vkCreateSwapchainKHR(d, &host, nullptr, &made);
            if (f.result == VK_SUCCESS)
                f.record<kVkSwapchain>(*pSwapchain, uint64_t(made), "swapchainkhr");
        }
    }
    f.finish();
}

void createSharedSwapchains(const GlCall& c, uint64_t device, uint32_t count, uint64_t, VkSwapchainCreateInfoKHR* infos,
                            uint64_t, VkAllocationCallbacks*, uint64_t, uint64_t* targets, uint32_t) {
    HandlerFrame f(c, "vk_vkCreateSharedSwapchainsKHR", true);
    if (!f.lockDevice(device)) {
        f.finish();
        return;
    }
    // The host would read arrays that never came, or make swapchains no target handle names:
    // each refusal names its argument, as the single create does.
    const char* missing = !count || !infos ? "pCreateInfos" : !targets ? "pSwapchains" : nullptr;
    if (missing) {
        f.mappingFailed(missing);
        f.finish();
        return;
    }
    // All infos and target handles are checked before the host is called, so one bad entry refuses
    // the whole call and leaves nothing to undo.
    std::vector<VkSwapchainCreateInfoKHR> host(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The longest text, "pCreateInfos[4294967295]", has 24 characters and a terminator, so 32
        // bytes are enough. The buffer is used again for the pSwapchains name.
        char argument[32];
        snprintf(argument, sizeof argument, "pCreateInfos[%u]", i);
        if (!hostSwapchainInfo(f, &infos[i], argument, &host[i])) {
            f.finish();
            return;
        }
        if (!targets[i]) {
            snprintf(argument, sizeof argument, "pSwapchains[%u]", i);
            f.mappingFailed(argument);
            f.finish();
            return;
        }
    }
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    std::vector<VkSwapchainKHR> made(count, VK_NULL_HANDLE);
    f.result = vkt()->vkCreateSharedSwapchainsKHR(d, count, host.data(), nullptr, made.data());
    // Each created swapchain gets its pair; a refused one stays on the host and makes the result -1.
    const bool created = f.result == VK_SUCCESS;
    for (uint32_t i = 0; created && i < count; ++i)
        f.record<kVkSwapchain>(targets[i], uint64_t(made[i]), "swapchainkhr");
    f.finish();
}

// Forgets the values the target knows a swapchain's images by.
void forgetSwapchainImages(_reconciler_object_manager_data_vk_device* dev, uint64_t hostSwapchain) {
    // Entries are matched by the host's swapchain handle, so images that belong elsewhere stay.
    // Stale entries matter because a driver may reuse handle values, and swapchainImages would
    // then hand out an old swapchain's values for new images.
    auto& images = recon::vkMapOf<kVkImage>(dev);
    for (auto it = images.begin(); it != images.end();)
        it = it->second.swapchain == hostSwapchain ? images.erase(it) : std::next(it);
}

void destroySwapchain(const GlCall& c, uint64_t device, uint64_t swapchain, uint64_t, VkAllocationCallbacks*) {
    // vkDestroySwapchainKHR returns nothing, so the frame is opened with false and no path here
    // sets a result or calls finish().
    HandlerFrame f(c, "vk_vkDestroySwapchainKHR", false);
    if (!f.lockDevice(device))
        return;
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    // The null swapchain goes to the host as null, which destroys nothing; only a device with
    // swapchains has the entry (calling a device's missing one would crash).
    if (!swapchain) {
        if (vkt()->vkGetDeviceProcAddr(d, "vkDestroySwapchainKHR"))
            vkt()->vkDestroySwapchainKHR(d, VK_NULL_HANDLE, nullptr);
        return;
    }
    uint64_t host = 0;
    if (!reconciler_object_manager_vk_get_host_swapchain_khr(f.device, swapchain, &host)) {
        log(kFatal, kNoSwapchain, asPtr(swapchain));
        return;
    }
    // The host handle was read before the pair is deleted, and forgetSwapchainImages needs it to
    // find the images. Destroying a swapchain also destroys its images, so their entries must not
    // outlive it.
    vkt()->vkDestroySwapchainKHR(d, VkSwapchainKHR(host), nullptr);
    forgetSwapchainImages(f.device, host);
    if (!reconciler_object_manager_vk_delete_swapchain_khr(f.device, swapchain))
        log(kFatal, "Could not delete a host<=>target vulkan instance mapping for target swapchainkhr [%p]\n",
            asPtr(swapchain));
}

void swapchainImages(const GlCall& c, uint64_t device, uint64_t swapchain, uint64_t countAt, uint32_t* count,
                     uint64_t arrayAt, uint64_t*, uint32_t) {
    HandlerFrame f(c, "vk_vkGetSwapchainImagesKHR", true);
    uint64_t host = 0;
    if (!f.lockDevice(device)) {
        f.finish();
        return;
    }
    // A null swapchain has no host images: the host's driver would read through it.
    if (!swapchain || !reconciler_object_manager_vk_get_host_swapchain_khr(f.device, swapchain, &host)) {
        log(kFatal, kNoSwapchain, asPtr(swapchain));
        f.finish();
        return;
    }
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    uint32_t have = 0;
    f.result = vkt()->vkGetSwapchainImagesKHR(d, VkSwapchainKHR(host), &have, nullptr);
    std::vector<uint64_t> values;
    if (arrayAt) {
        // The same clamping as in surfaceList: for 3 host images and room for 2, two values are
        // returned with VK_INCOMPLETE.
        uint32_t n = count ? (*count < have ? *count : have) : 0; // a room not told holds none
        std::vector<VkImage> images(n);
        if (f.result == VK_SUCCESS)
            f.result = n ? vkt()->vkGetSwapchainImagesKHR(d, VkSwapchainKHR(host), &n, images.data())
                         : (have ? VK_INCOMPLETE : VK_SUCCESS);
        n = roomFor(n, images.size());
        have = n;
        // Each host image under a value of the reconciler's, the same one each time it is asked;
        // an entry a failed query left null stays 0.
        auto& map = recon::vkMapOf<kVkImage>(f.device);
        for (uint32_t i = 0; i < n; ++i) {
            if (!images[i]) {
                values.push_back(0);
                continue;
            }
            uint64_t value = 0;
            // Both the image and its swapchain must match, so a record left by another swapchain,
            // or an image the target made itself, is not taken for this one. Zero stands for not
            // found.
            for (const auto& e : map)
                if (e.second.host_image == uint64_t(images[i]) && e.second.swapchain == host)
                    value = e.first;
            if (!value) {
                // The low byte of the host's swapchain handle is cleared to make room for the
                // index, which keeps indexes 0 to 255 apart. Host 0x7F1234567800 with index 2
                // gives 0x5C007F1234567802.
                value = kSwapchainImageTag | (host & 0xFFFFFFFFFF00ull) | i;
                _reconciler_object_manager_data_vk_image record;
                // The record holds the host image for later lookups by the target's value, and the
                // host swapchain so that destroySwapchain can find and remove it.
                record.host_image = uint64_t(images[i]);
                record.swapchain = host;
                if (!reconciler_object_manager_vk_add_image_with_data(f.device, value, record)) {
                    f.pairRefused(value, uint64_t(images[i]), "image", VK_ERROR_OUT_OF_HOST_MEMORY);
                    break;
                }
            }
            values.push_back(value);
        }
        writeCount(c, countAt, have);
        if (!targetRuns())
            writeRaw(c, arrayAt, values.data(), values.size() * 8);
    } else {
        writeCount(c, countAt, have);
    }
    f.finish();
}

void acquireNextImage(const GlCall& c, uint64_t device, uint64_t swapchain, uint64_t timeout, uint64_t semaphore,
                      uint64_t fence, uint64_t at, uint32_t*, uint32_t) {
    HandlerFrame f(c, "vk_vkAcquireNextImageKHR", true);
    // A null semaphore or fence skips its lookup and reaches the host as 0, Vulkan's null handle.
    uint64_t host = 0, s = 0, fh = 0;
    if (!f.lockDevice(device)) {
        f.finish();
        return;
    }
    if (!swapchain || !reconciler_object_manager_vk_get_host_swapchain_khr(f.device, swapchain, &host)) {
        log(kFatal, kNoSwapchain, asPtr(swapchain));
    } else if (semaphore && !reconciler_object_manager_vk_get_host_semaphore(f.device, semaphore, &s)) {
        log(kFatal, kNoSemaphore, asPtr(semaphore));
    } else if (fence && !reconciler_object_manager_vk_get_host_fence(f.device, fence, &fh)) {
        log(kFatal, kNoFence, asPtr(fence));
    } else {
        uint32_t index = 0;
        // Unlike in acquireImage, the host signals the semaphore and fence itself, so no acquired
        // flag is set. The host's answer goes back unchanged, including successes such as
        // VK_SUBOPTIMAL_KHR, and the index is written as 0 if the host did not set it.
        f.result = vkt()->vkAcquireNextImageKHR(handleOf<VkDevice>(f.device->host_device), VkSwapchainKHR(host),
                                                timeout, VkSemaphore(s), VkFence(fh), &index);
        writeCount(c, at, index);
    }
    f.finish();
}

void queuePresent(const GlCall& c, uint64_t queue, uint64_t, VkPresentInfoKHR* info, uint32_t) {
    HandlerFrame f(c, "vk_vkQueuePresentKHR", true);
    uint64_t hostQueue = 0;
    if (!f.lockQueue(queue, &hostQueue)) {
        f.finish();
        return;
    }
    if (!info) {
        f.mappingFailed("pPresentInfo");
        f.finish();
        return;
    }
    // Swapchain count and image indices are kept from the target's info, while the arrays that
    // hold target handles are replaced below.
    VkPresentInfoKHR host = *info;
    host.pNext = nullptr;
    // A null array gives an empty list whatever its count says, so nothing is read through a null
    // pointer.
    std::vector<uint64_t> waits(info->pWaitSemaphores ? info->waitSemaphoreCount : 0);
    for (size_t i = 0; i < waits.size(); ++i)
        waits[i] = uint64_t(info->pWaitSemaphores[i]);
    uint32_t waitCount = uint32_t(waits.size());
    std::vector<uint64_t> swapchains(info->pSwapchains ? info->swapchainCount : 0);
    // The wait list consumes what an acquisition signalled; a present refused here gives it back.
    std::vector<_reconciler_object_manager_data_vk_semaphore*> flagged;
    for (uint64_t h : waits) {
        // Collected before the wait list is processed, because that call rewrites the array and
        // the target's handles are then lost. The record pointers stay usable because this handler
        // does not release the device's lock on the way.
        _reconciler_object_manager_data_vk_semaphore* r = nullptr;
        if (h && reconciler_object_manager_vk_get_host_semaphore_data(f.device, h, &r) && r->acquire_signalled())
            flagged.push_back(r);
    }
    // Works in place: afterwards the array holds host semaphores and the count says how many are
    // left to wait for, so hostWaits is sized from the new count and not from the vector.
    bool ok = reconciler_object_manager_vk_get_valid_semaphone(f.device, &waitCount, waits.data());
    for (size_t i = 0; ok && i < swapchains.size(); ++i)
        if (!info->pSwapchains[i] ||
            !reconciler_object_manager_vk_get_host_swapchain_khr(f.device, uint64_t(info->pSwapchains[i]), &swapchains[i])) {
            log(kFatal, kNoSwapchain, asPtr(uint64_t(info->pSwapchains[i])));
            ok = false;
        }
    // The size comparison catches a null swapchain array with a nonzero count: a count of 2 gives
    // an empty vector, and 0 differs from 2.
    if (!ok || !info->pImageIndices || swapchains.size() != info->swapchainCount) {
        for (_reconciler_object_manager_data_vk_semaphore* r : flagged)
            r->acquire_signalled() = true;
        f.mappingFailed("pPresentInfo");
        f.finish();
        return;
    }
    std::vector<VkSemaphore> hostWaits(waitCount);
    for (uint32_t i = 0; i < waitCount; ++i)
        hostWaits[i] = VkSemaphore(waits[i]);
    std::vector<VkSwapchainKHR> hostSwapchains(swapchains.size());
    for (size_t i = 0; i < swapchains.size(); ++i)
        hostSwapchains[i] = VkSwapchainKHR(swapchains[i]);
    host.waitSemaphoreCount = waitCount;
    host.pWaitSemaphores = hostWaits.data();
    host.pSwapchains = hostSwapchains.data();
    // The host gets no place for results per swapchain, so it writes nothing through the target's
    // pointer; the target receives the one overall result.
    host.pResults = nullptr;
    f.result = vkt()->vkQueuePresentKHR(handleOf<VkQueue>(hostQueue), &host);
    f.finish();
}

// ---- Displays ----------------------------------------------------------------------------

uint64_t displayValue(int pid, uint64_t host, bool mode = false) {
    // Displays and display modes are told apart by the flag. A value made with true must also be
    // looked up with true, as planeCapabilities and createDisplaySurface do.
    return reconciler_object_manager_vk_display_value(pid, host, mode);
}
// displayList picks the overload by its struct type, so a new display struct that holds host
// handles needs its own. A null handle stays null and is given no value.
void fixDisplay(int pid, VkDisplayPropertiesKHR* d) {
    if (d->display)
        d->display = VkDisplayKHR(displayValue(pid, uint64_t(d->display)));
    d->displayName = nullptr; // a host string address
}
// A plane may have no display attached, in which case its null is passed on as it is.
void fixDisplay(int pid, VkDisplayPlanePropertiesKHR* d) {
    if (d->currentDisplay)
        d->currentDisplay = VkDisplayKHR(displayValue(pid, uint64_t(d->currentDisplay)));
}
void fixDisplay(int pid, VkDisplayModePropertiesKHR* m) {
    if (m->displayMode)
        m->displayMode = VkDisplayModeKHR(displayValue(pid, uint64_t(m->displayMode), true));
}

// The count-and-array display queries: the host's answers, displays under the reconciler's values.
template <typename T, typename Query>
void displayList(const GlCall& c, const char* name, uint64_t physicalDevice, uint64_t countAt, uint32_t* count,
                 uint64_t arrayAt, int id, Query query) {
    // Like surfaceList but without a surface, and with one more step: fixDisplay replaces the host
    // handles in place before the list is sent, which keeps them from reaching the target.
    HandlerFrame f(c, name, true);
    VkPhysicalDevice p;
    if (!physical(physicalDevice, c.pid, &p)) {
        f.finish();
        return;
    }
    uint32_t have = 0;
    f.result = query(p, &have, nullptr);
    if (arrayAt) {
        uint32_t n = count ? (*count < have ? *count : have) : 0; // a room not told holds none
        std::vector<T> items(n);
        if (f.result == VK_SUCCESS)
            f.result = n ? query(p, &n, items.data()) : (have ? VK_INCOMPLETE : VK_SUCCESS);
        n = roomFor(n, items.size());
        have = n;
        // Goes over the whole vector, including entries the host did not fill. Those are still
        // zero from construction, and fixDisplay leaves null handles alone.
        for (T& item : items)
            fixDisplay(c.pid, &item);
        // The count, then whatever the host answered: a failed query's entries are those it left,
        // zeros past them.
        writeCount(c, countAt, have);
        f.writeList(arrayAt, id, items.data(), n, false);
    } else {
        writeCount(c, countAt, have);
    }
    f.finish();
}

void displayProperties(const GlCall& c, uint64_t physicalDevice, uint64_t countAt, uint32_t* count, uint64_t arrayAt,
                       VkDisplayPropertiesKHR*, uint32_t) {
    displayList<VkDisplayPropertiesKHR>(c, "vk_vkGetPhysicalDeviceDisplayPropertiesKHR", physicalDevice, countAt,
                                        count, arrayAt, structId("VkDisplayPropertiesKHR"),
                                        vkt()->vkGetPhysicalDeviceDisplayPropertiesKHR);
}

void planeProperties(const GlCall& c, uint64_t physicalDevice, uint64_t countAt, uint32_t* count, uint64_t arrayAt,
                     VkDisplayPlanePropertiesKHR*, uint32_t) {
    displayList<VkDisplayPlanePropertiesKHR>(c, "vk_vkGetPhysicalDeviceDisplayPlanePropertiesKHR", physicalDevice,
                                             countAt, count, arrayAt, structId("VkDisplayPlanePropertiesKHR"),
                                             vkt()->vkGetPhysicalDeviceDisplayPlanePropertiesKHR);
}

bool displayOf(int pid, uint64_t target, VkDisplayKHR* host) {
    uint64_t h = 0;
    if (!target || !reconciler_object_manager_vk_get_host_display(pid, target, false, &h)) {
        log(kFatal, kNoDisplay, asPtr(target));
        return false;
    }
    *host = VkDisplayKHR(h);
    return true;
}

void planeDisplays(const GlCall& c, uint64_t physicalDevice, uint32_t plane, uint64_t countAt, uint32_t* count,
                   uint64_t arrayAt, uint64_t*, uint32_t) {
    // Does not go through displayList because the answer is an array of bare handles. They are
    // translated into 64-bit values and sent raw, eight bytes each.
    HandlerFrame f(c, "vk_vkGetDisplayPlaneSupportedDisplaysKHR", true);
    VkPhysicalDevice p;
    if (!physical(physicalDevice, c.pid, &p)) {
        f.finish();
        return;
    }
    hostwire_vk_imports* t = vkt();
    uint32_t have = 0;
    f.result = t->vkGetDisplayPlaneSupportedDisplaysKHR(p, plane, &have, nullptr);
    if (arrayAt) {
        uint32_t n = count ? (*count < have ? *count : have) : 0; // a room not told holds none
        std::vector<VkDisplayKHR> displays(n);
        if (f.result == VK_SUCCESS)
            f.result = n ? t->vkGetDisplayPlaneSupportedDisplaysKHR(p, plane, &n, displays.data())
                         : (have ? VK_INCOMPLETE : VK_SUCCESS);
        n = roomFor(n, displays.size());
        have = n;
        std::vector<uint64_t> values(n);
        for (uint32_t i = 0; i < n; ++i)
            values[i] = displays[i] ? displayValue(c.pid, uint64_t(displays[i])) : 0;
        // The count, then whatever the host answered: a display a failed query left null stays 0.
        writeCount(c, countAt, have);
        if (!targetRuns())
            writeRaw(c, arrayAt, values.data(), size_t(n) * 8);
    } else {
        writeCount(c, countAt, have);
    }
    f.finish();
}

void modeProperties(const GlCall& c, uint64_t physicalDevice, uint64_t display, uint64_t countAt, uint32_t* count,
                    uint64_t arrayAt, VkDisplayModePropertiesKHR*, uint32_t) {
    // displayList has no parameter for a display, so the host's display is looked up first and
    // carried in the lambda. displayList opens its own frame, so one is opened here only to report
    // an unknown display; each call thus gets exactly one.
    VkDisplayKHR host = VK_NULL_HANDLE;
    if (!displayOf(c.pid, display, &host)) {
        HandlerFrame f(c, "vk_vkGetDisplayModePropertiesKHR", true);
        f.finish();
        return;
    }
    displayList<VkDisplayModePropertiesKHR>(
        c, "vk_vkGetDisplayModePropertiesKHR", physicalDevice, countAt, count, arrayAt,
        structId("VkDisplayModePropertiesKHR"), [host](VkPhysicalDevice p, uint32_t* n, VkDisplayModePropertiesKHR* m) {
            return vkt()->vkGetDisplayModePropertiesKHR(p, host, n, m);
        });
}

void planeCapabilities(const GlCall& c, uint64_t physicalDevice, uint64_t mode, uint32_t plane, uint64_t at,
                       VkDisplayPlaneCapabilitiesKHR*, uint32_t) {
    HandlerFrame f(c, "vk_vkGetDisplayPlaneCapabilitiesKHR", true);
    VkPhysicalDevice p;
    uint64_t host = 0;
    // The empty branch is intended: physical() has already logged the failure, and the frame keeps
    // its starting result.
    if (!physical(physicalDevice, c.pid, &p)) {
    } else if (!mode || !reconciler_object_manager_vk_get_host_display(c.pid, mode, true, &host)) {
        log(kFatal, kNoMode, asPtr(mode));
    } else {
        VkDisplayPlaneCapabilitiesKHR caps{};
        f.result = vkt()->vkGetDisplayPlaneCapabilitiesKHR(p, VkDisplayModeKHR(host), plane, &caps);
        // Whole in the target's layout: the packed form is as long as the host's.
        f.writeOut(at, structId("VkDisplayPlaneCapabilitiesKHR"), &caps, 1, false);
    }
    f.finish();
}

void createDisplayMode(const GlCall& c, uint64_t physicalDevice, uint64_t display, uint64_t,
                       VkDisplayModeCreateInfoKHR* info, uint64_t, VkAllocationCallbacks*, uint64_t pMode, uint64_t*,
                       uint32_t) {
    HandlerFrame f(c, "vk_vkCreateDisplayModeKHR", true);
    VkPhysicalDevice p;
    VkDisplayKHR host;
    // displayOf runs only if the physical device was found, so at most one of the two failures is
    // logged. Both helpers log for themselves, and this branch has nothing to add.
    if (!physical(physicalDevice, c.pid, &p) || !displayOf(c.pid, display, &host)) {
    } else if (!info) {
        f.mappingFailed("pCreateInfo");
    } else {
        VkDisplayModeCreateInfoKHR hostInfo = *info;
        hostInfo.pNext = nullptr;
        VkDisplayModeKHR made = VK_NULL_HANDLE;
        f.result = vkt()->vkCreateDisplayModeKHR(p, host, &hostInfo, nullptr, &made);
        // The target supplies an address here and not a ready handle value as in createSwapchain,
        // so the value is written back as eight bytes. A failed creation writes nothing.
        if (f.result == VK_SUCCESS && pMode && !targetRuns()) {
            // The target knows the new mode by a value of the reconciler's.
            const uint64_t value = displayValue(c.pid, uint64_t(made), true);
            reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 8, &value, pMode);
        }
    }
    f.finish();
}

void createDisplaySurface(const GlCall& c, uint64_t instance, uint64_t, VkDisplaySurfaceCreateInfoKHR* info, uint64_t,
                          VkAllocationCallbacks*, uint64_t, uint64_t* pSurface, uint32_t) {
    HandlerFrame f(c, "vk_vkCreateDisplayPlaneSurfaceKHR", true);
    uint64_t hostInstance = 0, mode = 0;
    // All checks come before the host call, so a refused request leaves no host surface behind.
    // Instance and mode are looked up by process, without locking a device.
    if (!reconciler_object_manager_vk_get_host_instance(c.pid, instance, &hostInstance)) {
        log(kFatal, "Could not find a host<=>target vulkan instance mapping for target instance [%p] \n",
            asPtr(instance));
    } else if (!info) {
        f.mappingFailed("pCreateInfo");
    } else if (!info->displayMode ||
               !reconciler_object_manager_vk_get_host_display(c.pid, uint64_t(info->displayMode), true, &mode)) {
        log(kFatal, kNoMode, asPtr(uint64_t(info->displayMode)));
    } else if (!pSurface || !*pSurface) {
        f.mappingFailed("pSurface");
    } else {
        VkDisplaySurfaceCreateInfoKHR hostInfo = *info;
        hostInfo.pNext = nullptr;
        // Only the mode is translated; plane, transform, alpha and extent go to the host as the
        // target gave them.
        hostInfo.displayMode = VkDisplayModeKHR(mode);
        VkSurfaceKHR made = VK_NULL_HANDLE;
        f.result = vkt()->vkCreateDisplayPlaneSurfaceKHR(handleOf<VkInstance>(hostInstance), &hostInfo, nullptr, &made);
        // The surface is recorded for the process, under the value the target already holds in
        // *pSurface. surfaceOf finds it there for later queries and swapchains, and destroySurface
        // removes it.
        if (f.result == VK_SUCCESS && !reconciler_object_manager_vk_add_surface(c.pid, *pSurface, uint64_t(made)))
            f.pairRefused(*pSurface, uint64_t(made), "surfacekhr", VK_ERROR_OUT_OF_HOST_MEMORY);
    }
    f.finish();
}

} // namespace

// Takes the device's read-back, waiting for another release's with the device's lock let go.
bool takeReadBack(HandlerFrame& f, std::unique_lock<std::mutex>& own) {
    // The free case is tried without releasing the device. Blocking here with the device's lock
    // held could deadlock, because a release that holds the read-back needs the device again after
    // its fence wait.
    own = std::unique_lock<std::mutex>(*f.device->readback, std::try_to_lock);
    if (own.owns_lock())
        return true;
    // The failed try left `own` tied to the mutex but not owning it, so it can be locked here. The
    // caller keeps `own` until its read-back is over, and after a false answer must not use
    // f.device.
    auto take = [&] { own.lock(); };
    return holdReadBackUnlocked(f, take);
}

// The counterpart of linearImage and of the fence made in readBackTools. No copy may still be
// running, since the images and the fence are destroyed at once. A second call does nothing, as
// the map is then empty and the fence field 0.
void releaseLinearImages(VkDevice device, _reconciler_object_manager_data_vk_device* record) {
    hostwire_vk_imports* t = vkt();
    for (auto& e : record->swapchain_linear_images()) {
        // An entry is only kept once its memory has been mapped, so each can be unmapped and freed
        // without a check.
        t->vkUnmapMemory(device, handleOf<VkDeviceMemory>(e.second.linear_memory()));
        t->vkFreeMemory(device, handleOf<VkDeviceMemory>(e.second.linear_memory()), nullptr);
        t->vkDestroyImage(device, handleOf<VkImage>(e.second.linear_image()), nullptr);
    }
    record->swapchain_linear_images().clear();
    if (record->swapchain_fence)
        t->vkDestroyFence(device, handleOf<VkFence>(record->swapchain_fence), nullptr);
    record->swapchain_fence = 0;
}

// The handlers sit in an unnamed namespace and cannot be named from other source files, so a
// handler without a line here is never called.
void registerSwapHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkAcquireImageANDROID>(acquireImage);
    setTypedGlHandler<k_vk_vkQueueSignalReleaseImageANDROID>(releaseImage);
    setTypedGlHandler<k_vk_vkGetSwapchainGrallocUsageANDROID>(grallocUsage);
    setTypedGlHandler<k_vk_vkDestroySurfaceKHR>(destroySurface);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceSurfaceSupportKHR>(surfaceSupport);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceSurfaceCapabilitiesKHR>(surfaceCapabilities);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceSurfaceFormatsKHR>(surfaceFormats);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceSurfacePresentModesKHR>(presentModes);
    setTypedGlHandler<k_vk_vkCreateSwapchainKHR>(createSwapchain);
    setTypedGlHandler<k_vk_vkCreateSharedSwapchainsKHR>(createSharedSwapchains);
    setTypedGlHandler<k_vk_vkDestroySwapchainKHR>(destroySwapchain);
    setTypedGlHandler<k_vk_vkGetSwapchainImagesKHR>(swapchainImages);
    setTypedGlHandler<k_vk_vkAcquireNextImageKHR>(acquireNextImage);
    setTypedGlHandler<k_vk_vkQueuePresentKHR>(queuePresent);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceDisplayPropertiesKHR>(displayProperties);
    setTypedGlHandler<k_vk_vkGetPhysicalDeviceDisplayPlanePropertiesKHR>(planeProperties);
    setTypedGlHandler<k_vk_vkGetDisplayPlaneSupportedDisplaysKHR>(planeDisplays);
    setTypedGlHandler<k_vk_vkGetDisplayModePropertiesKHR>(modeProperties);
    setTypedGlHandler<k_vk_vkGetDisplayPlaneCapabilitiesKHR>(planeCapabilities);
    setTypedGlHandler<k_vk_vkCreateDisplayModeKHR>(createDisplayMode);
    setTypedGlHandler<k_vk_vkCreateDisplayPlaneSurfaceKHR>(createDisplaySurface);
}

} // namespace recon::vk

// No call of the target makes a host surface: the host's window system (or a test) enters it.
extern "C" RECON_EXPORT bool TEST_ONLY_reconciler_vk_enter_surface(int pid, uint64_t target, uint64_t host) {
    // Entering a surface also hands over its lifetime: when the target destroys its handle,
    // destroySurface destroys the host surface paired here, so the host side must not destroy it a
    // second time.
    return reconciler_object_manager_vk_add_surface(pid, target, host);
}
