// Device memory: the host allocation behind each target one, and the two mappings kept in step.
// The host mapping's bytes go to the target's when memory is mapped or invalidated; the target's
// come back when it is flushed or unmapped. Every copy stays inside the current mapping.
#include <cstring>
#include <vector>

#include "reconciler/imports.h"
#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "vk_handlers.h"

extern "C" {
// These helpers are declared here with C linkage, so a name or parameter list changed in their
// definition must be changed here by hand.
RECON_EXPORT bool is_astc_format(int32_t format);
RECON_EXPORT void get_astc_blockdim(int32_t format, uint8_t* blockWidth, uint8_t* blockHeight);
RECON_EXPORT bool reconciler_helpers_decodeASTCtoRGBA8888(int32_t format, int32_t width, int32_t height,
                                                          const void* src, uint64_t srcSize, uint64_t srcRowPitch,
                                                          void* dst, uint64_t dstSize, uint64_t dstRowPitch);
}

namespace recon::vk {

namespace {

// The host pointer already stands for the byte at mapped_offset, so delta counts from the start of
// the mapping and not from the start of the memory. The record has to be mapped, and the caller
// has to have checked delta against mapped_size.
uint8_t* hostAt(const _reconciler_object_manager_data_vk_device_memory& m, uint64_t delta) { return reinterpret_cast<uint8_t*>(uintptr_t(m.host_mapped_pointer())) + delta; }

// Each text takes one %p, filled through asPtr. This one is logged as an ERROR by findMemory; the
// three below it go out as FATAL.
const char kNoMemory[] = "Can't find mapping for target memory [%p], data desync ahead.\n";
const char kNoBuffer[] = "Could not find a host<=>target vulkan buffer mapping for target [%p] \n";
const char kNoImage[] = "Could not find a host<=>target vulkan image mapping for target [%p] \n";
const char kNoDeviceMemory[] = "Could not find a host<=>target vulkan device memory mapping for target [%p] \n";

} // namespace

// The requests carry 32-bit sizes: a larger range goes in pieces.
constexpr uint64_t kPiece = 1ull << 30;

// Copies from the target's address space into host, which must have room for all the bytes. Zero
// bytes send no request. It has external linkage, unlike the helpers in the unnamed namespaces
// around it.
void readFromTarget(const GlCall& c, uint64_t target, uint8_t* host, uint64_t bytes) {
    for (uint64_t done = 0; done < bytes; done += kPiece) {
        // The last piece takes what is left: 2.5 GiB goes as two pieces of 1 GiB and one of 512
        // MiB. The piece size fits in 32 bits, so the cast below loses nothing, while done and the
        // addresses stay 64-bit.
        const uint64_t n = bytes - done < kPiece ? bytes - done : kPiece;
        reconciler_shim_dispatch_read_from_shim_address_space(c.pid, c.tid, uint32_t(n), target + done, host + done);
    }
}

// The opposite direction, cut into the same pieces. The target must already have its own mapping
// at the address, for nothing here creates one.
void writeToTarget(const GlCall& c, uint64_t target, const uint8_t* host, uint64_t bytes) {
    for (uint64_t done = 0; done < bytes; done += kPiece) {
        const uint64_t n = bytes - done < kPiece ? bytes - done : kPiece;
        reconciler_shim_dispatch_write_to_shim_address_space_force(c.pid, c.tid, uint32_t(n), host + done,
                                                                   target + done);
    }
}

namespace {

// Returns the record itself and not a copy, so what a handler writes through the pointer is what
// later calls see. The failure is logged here, and callers need only leave on null. The device
// must have been locked through the frame first.
_reconciler_object_manager_data_vk_device_memory* findMemory(HandlerFrame& f, uint64_t memory) {
    _reconciler_object_manager_data_vk_device_memory* m = nullptr;
    if (!f.device || !reconciler_object_manager_vk_get_host_device_memory_data(f.device, memory, &m)) {
        log(kError, kNoMemory, asPtr(memory));
        return nullptr;
    }
    return m;
}

// A range of a flush or invalidation as a place in the current mapping: its start from the
// mapping's and its length. VK_WHOLE_SIZE runs to the mapping's end. False with the ERROR line
// for memory that is not mapped or a range that leaves the mapping (checked in 64 bits).
bool placeRange(const char* name, uint64_t memory, const _reconciler_object_manager_data_vk_device_memory& m, uint64_t offset, uint64_t size,
                uint64_t* delta, uint64_t* bytes) {
    // A host pointer of zero is the sign of unmapped memory; mapMemory sets it and unmapMemory
    // clears it. The other mapping fields mean nothing without it.
    if (!m.host_mapped_pointer()) {
        log(kError, "%s: memory [%p] is not mapped; nothing is copied.\n", name, asPtr(memory));
        return false;
    }
    // The first test keeps the subtraction in the second from wrapping. An offset exactly at the
    // mapping's end passes, and with VK_WHOLE_SIZE it gives a range of zero bytes.
    if (offset < m.mapped_offset() || offset - m.mapped_offset() > m.mapped_size()) {
        log(kError, "%s: offset %llu of memory [%p] lies outside its mapping [%llu, +%llu); nothing is copied.\n",
            name, (unsigned long long)offset, asPtr(memory), (unsigned long long)m.mapped_offset(),
            (unsigned long long)m.mapped_size());
        return false;
    }
    *delta = offset - m.mapped_offset();
    *bytes = size == VK_WHOLE_SIZE ? m.mapped_size() - *delta : size;
    // With a mapping of 8192 bytes from offset 4096, a range at 6144 gives a delta of 2048;
    // VK_WHOLE_SIZE then means 6144 bytes, and an explicit 7000 is refused. Comparing with what
    // remains, instead of adding delta and size, keeps a huge size from wrapping past the test.
    if (*bytes > m.mapped_size() - *delta) {
        log(kError, "%s: %llu bytes at offset %llu of memory [%p] pass its mapping [%llu, +%llu); nothing is copied.\n",
            name, (unsigned long long)size, (unsigned long long)offset, asPtr(memory),
            (unsigned long long)m.mapped_offset(), (unsigned long long)m.mapped_size());
        return false;
    }
    return true;
}

// The ASTC blocks the target wrote for an image become RGBA8 pixels, in place: a linear image's
// at the host's row pitch, an optimal one's (whose layout the host does not tell) tightly packed
// from where the image is bound. Only what lies inside the mapping is touched.
void decodeBoundImage(HandlerFrame& f, const _reconciler_object_manager_data_vk_device_memory& m, uint64_t target, const _reconciler_object_manager_data_vk_image& image) {
    // The format and extent are those of the create info kept in the image's record, so they are
    // still the ASTC ones the target's blocks were written for.
    const VkImageCreateInfo& info = image.create_info;
    // Zero until the helper fills them. A dimension left at zero makes the block count below zero,
    // which is refused before anything is divided by it.
    uint8_t bw = 0, bh = 0;
    get_astc_blockdim(int32_t(info.format), &bw, &bh);
    const uint64_t w = info.extent.width, h = info.extent.height;
    // Starts as the tightly packed case: offset 0 and four bytes a pixel. For a linear image the
    // driver's answer replaces it.
    VkSubresourceLayout layout{};
    layout.rowPitch = w * 4;
    if (info.tiling == VK_IMAGE_TILING_LINEAR) {
        // Asks for mip level 0 of array layer 0, the one that info.extent measures.
        VkImageSubresource sub{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
        vkt()->vkGetImageSubresourceLayout(handleOf<VkDevice>(f.device->host_device),
                                           handleOf<VkImage>(image.host_image), &sub, &layout);
    }
    // ASTC spends 16 bytes on a block whatever its dimensions, and a partial block at an edge
    // counts as a whole one. For 100x50 pixels in 8x8 blocks that is 13 * 7 blocks, or 1456 bytes.
    const uint64_t blocks = bw && bh ? ((w + bw - 1) / bw) * ((h + bh - 1) / bh) * 16 : 0;
    // The last row counts only its pixels and not its padding, since a mapping may end right after
    // them. With 100x50 pixels and a row pitch of 512 this is 512 * 49 + 400 = 25488 bytes. A
    // height of zero is caught first, because h - 1 would wrap.
    const uint64_t pixels = h ? layout.rowPitch * (h - 1) + w * 4 : 0;
    const uint64_t end = m.mapped_offset() + m.mapped_size();
    // Both are offsets in the memory, not in the mapping. The blocks are read from where the image
    // is bound, while the pixels go to the driver's offset for the subresource, so the two places
    // can differ for a linear image.
    const uint64_t from = m.image_offset, to = m.image_offset + layout.offset;
    // The order matters: both starts are shown to lie between the mapping's start and end before
    // they are subtracted from end, so the unsigned differences cannot wrap. An image that is only
    // partly mapped is left as it is, with no partial decode.
    if (!blocks || !pixels || layout.rowPitch < w * 4 || from < m.mapped_offset() || to < m.mapped_offset() || from > end ||
        to > end || blocks > end - from || pixels > end - to) {
        log(kError, "%s: the %llux%llu pixels of image [%p] do not fit the mapping of its memory; not decoded.\n",
            f.name, (unsigned long long)w, (unsigned long long)h, asPtr(target));
        return;
    }
    // Subtracting mapped_offset turns the offsets in the memory into the deltas hostAt takes. The
    // byte counts passed are the ones just checked against the mapping.
    reconciler_helpers_decodeASTCtoRGBA8888(int32_t(info.format), int32_t(w), int32_t(h), hostAt(m, from - m.mapped_offset()),
                                            blocks, 0, hostAt(m, to - m.mapped_offset()), pixels, layout.rowPitch);
}

// What target data reaching a memory means for what is bound to it: an ASTC image is decoded,
// a buffer is marked. False with the FATAL line when the bound object has no record.
bool targetDataArrived(HandlerFrame& f, const _reconciler_object_manager_data_vk_device_memory& m) {
    // A zero handle means nothing is bound. An image takes precedence: when the memory has one,
    // the buffer branch is not reached.
    if (m.bound_image) {
        _reconciler_object_manager_data_vk_image* image = nullptr;
        if (!reconciler_object_manager_vk_get_host_image_data(f.device, m.bound_image, &image)) {
            log(kFatal, kNoImage, asPtr(m.bound_image));
            return false;
        }
        if (is_astc_format(int32_t(image->create_info.format)))
            decodeBoundImage(f, m, m.bound_image, *image);
    } else if (m.bound_buffer) {
        _reconciler_object_manager_data_vk_buffer* buffer = nullptr;
        if (!reconciler_object_manager_vk_get_host_buffer_data(f.device, m.bound_buffer, &buffer)) {
            log(kFatal, kNoBuffer, asPtr(m.bound_buffer));
            return false;
        }
        // The mark stays on the buffer's record after this call; in this file freeMemory takes it
        // off again when the memory goes.
        buffer->target_written = true;
    }
    return true;
}

void allocateMemory(const GlCall& c, uint64_t device, uint64_t pAllocateInfo, VkMemoryAllocateInfo* info,
                    uint64_t pAllocator, VkAllocationCallbacks*, uint64_t pMemory, uint64_t* memory,
                    uint32_t targetResult) {
    // Handlers whose Vulkan call returns a VkResult pass true here and end every path in finish(),
    // early returns included. Those for void calls pass false and simply return. A new early
    // return has to follow its handler's kind.
    HandlerFrame f(c, "vk_vkAllocateMemory", true);
    if (!f.lockDevice(device))
        return void(f.finish());
    // The handle found in *memory is the target's own and becomes the key of the record, so
    // without it the host memory could not be found again.
    if (!info || !memory || !*memory) {
        f.mappingFailed(info ? "pMemory" : "pAllocateInfo");
        f.finish();
        return;
    }
    const VkPhysicalDeviceMemoryProperties& types = f.device->host_memory_properties();
    // The index is used on the host's memoryTypes array further down, so it is held to both the
    // reported count and the array's fixed length.
    if (info->memoryTypeIndex >= types.memoryTypeCount || info->memoryTypeIndex >= VK_MAX_MEMORY_TYPES) {
        log(kError, "%s: memory type %u is not one of the host's %u.\n", f.name, info->memoryTypeIndex,
            types.memoryTypeCount);
        f.finish();
        return;
    }
    // The driver gets a copy without the extension chain. The size and the type index stay as
    // requested, and info itself is not changed.
    VkMemoryAllocateInfo host = *info;
    host.pNext = nullptr;
    VkDeviceMemory hostMemory = VK_NULL_HANDLE;
    const VkDevice hostDevice = handleOf<VkDevice>(f.device->host_device);
    f.result = vkt()->vkAllocateMemory(hostDevice, &host, nullptr, &hostMemory);
    if (f.result != VK_SUCCESS) {
        f.finish();
        return;
    }
    if (targetRuns()) {
        // The requested index counts in the host's table of memory types, so the target's
        // allocation needs an index looked up for its own.
        const uint32_t index = reconciler_object_manager_vk_get_memory_index_mapping(c.pid, device, info->memoryTypeIndex);
        // Goes in as the handle that came with the call and is stored back after the dispatch, so
        // the record below is keyed by whatever handle the target's allocation ends up with.
        void* answer = asPtr(*memory);
        int32_t result = int32_t(targetResult);
        reconciler_shim_dispatch_vkAllocateMemory(c.pid, c.tid, asPtr(device), pAllocateInfo, pAllocator, pMemory,
                                                  index, &answer, &result);
        *memory = uint64_t(uintptr_t(answer));
        f.targetResult = result;
        if (result != VK_SUCCESS) {
            log(kError, "Target executes vkAllocateMemory() returns %d\n", result);
            f.finish();
            return;
        }
    }
    // Nothing is mapped or bound yet. allocation_size is kept because mapMemory measures its
    // ranges against it.
    _reconciler_object_manager_data_vk_device_memory record;
    record.host_memory = uint64_t(hostMemory);
    record.allocation_size = info->allocationSize;
    if (!reconciler_object_manager_vk_add_device_memory_with_data(f.device, *memory, record)) {
        log(kFatal,
            "Could not create a host<=>target vulkan instance mapping for host-side memory [%p] and target-side memory "
            "[%p]\n",
            asPtr(uint64_t(hostMemory)), asPtr(*memory));
        f.result = VK_ERROR_OUT_OF_HOST_MEMORY;
        f.finish();
        return;
    }
    // The set holds target handles, the same keys as the records, and freeMemory erases from it by
    // that key.
    if (types.memoryTypes[info->memoryTypeIndex].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
        f.device->coherent_memories.insert(*memory);
    f.finish();
}

void freeMemory(const GlCall& c, uint64_t device, uint64_t memory, uint64_t, VkAllocationCallbacks*) {
    HandlerFrame f(c, "vk_vkFreeMemory", false);
    // A null memory is looked up as any other, and frees nothing.
    if (!f.lockDevice(device))
        return;
    // The bindings below are read through this pointer, so the record may be deleted only after
    // them.
    _reconciler_object_manager_data_vk_device_memory* m = findMemory(f, memory);
    if (!m)
        return;
    vkt()->vkFreeMemory(handleOf<VkDevice>(f.device->host_device), handleOf<VkDeviceMemory>(m->host_memory), nullptr);
    // The bound object outlives its memory. Its back link is cleared so that it no longer names a
    // handle that is gone, and the mark for target data goes with the bytes it spoke of. A missing
    // record is logged and does not stop the cleanup.
    if (m->bound_buffer) {
        _reconciler_object_manager_data_vk_buffer* buffer = nullptr;
        if (reconciler_object_manager_vk_get_host_buffer_data(f.device, m->bound_buffer, &buffer)) {
            buffer->bound_memory = 0;
            buffer->target_written = false;
        } else {
            log(kFatal, kNoBuffer, asPtr(m->bound_buffer));
        }
    }
    if (m->bound_image) {
        _reconciler_object_manager_data_vk_image* image = nullptr;
        if (reconciler_object_manager_vk_get_host_image_data(f.device, m->bound_image, &image))
            image->bound_memory = 0;
        else
            log(kFatal, kNoImage, asPtr(m->bound_image));
    }
    // The host memory is gone either way, so its record goes too.
    f.device->coherent_memories.erase(memory);
    if (!reconciler_object_manager_vk_delete_device_memory(f.device, memory))
        log(kError, "Can't delete mapping for target memory [%p], data desync ahead.\n", asPtr(memory));
}

void mapMemory(const GlCall& c, uint64_t device, uint64_t memory, uint64_t offset, uint64_t size, uint32_t flags,
               uint64_t, uint64_t* ppData, uint32_t) {
    HandlerFrame f(c, "vk_vkMapMemory", true, VK_ERROR_MEMORY_MAP_FAILED);
    if (!f.lockDevice(device))
        return void(f.finish());
    _reconciler_object_manager_data_vk_device_memory* m = findMemory(f, memory);
    if (!m) {
        f.finish();
        return;
    }
    // An offset past the allocation makes this difference wrap, but the test of offset comes first
    // in the condition below and refuses it. For 65536 bytes of memory and an offset of 16384,
    // VK_WHOLE_SIZE becomes 49152, the length the later copies need.
    const uint64_t mapped = size == VK_WHOLE_SIZE ? m->allocation_size - offset : size;
    // The record has room for one mapping, and Vulkan too allows a memory object to be mapped only
    // once at a time.
    if (m->host_mapped_pointer()) {
        log(kError, "%s: memory [%p] is mapped already.\n", f.name, asPtr(memory));
    } else if (offset >= m->allocation_size || mapped == 0 || mapped > m->allocation_size - offset) {
        log(kError, "%s: %llu bytes at offset %llu pass the %llu bytes of memory [%p].\n", f.name,
            (unsigned long long)size, (unsigned long long)offset, (unsigned long long)m->allocation_size,
            asPtr(memory));
    } else if (!ppData || !*ppData) {
        log(kError, "%s: the target's mapping of memory [%p] did not travel.\n", f.name, asPtr(memory));
    } else {
        void* host = nullptr;
        f.result = vkt()->vkMapMemory(handleOf<VkDevice>(f.device->host_device), handleOf<VkDeviceMemory>(m->host_memory),
                                      offset, size, flags, &host);
        // A null pointer counts as a failure even if the driver reports success, because a zero
        // host_mapped_pointer would make the memory look unmapped to the other handlers.
        if (f.result == VK_SUCCESS && !host)
            f.result = VK_ERROR_MEMORY_MAP_FAILED;
        if (f.result == VK_SUCCESS) {
            // The four fields describe one mapping and are set together, only after the host call
            // has succeeded. Both addresses stand for the same byte, the one at offset, so one
            // delta serves both sides.
            m->target_mapped_address() = *ppData;
            m->host_mapped_pointer() = uint64_t(uintptr_t(host));
            m->mapped_offset() = offset;
            m->mapped_size() = mapped;
            // The target's mapping starts with what the host memory holds.
            writeToTarget(c, m->target_mapped_address(), hostAt(*m, 0), m->mapped_size());
        }
    }
    f.finish();
}

void unmapMemory(const GlCall& c, uint64_t device, uint64_t memory) {
    HandlerFrame f(c, "vk_vkUnmapMemory", false);
    if (!f.lockDevice(device))
        return;
    _reconciler_object_manager_data_vk_device_memory* m = findMemory(f, memory);
    if (!m)
        return;
    if (!m->host_mapped_pointer()) {
        log(kError, "%s: memory [%p] is not mapped; nothing is copied.\n", f.name, asPtr(memory));
        return;
    }
    // The host pointer is valid only until vkUnmapMemory, so the copy and any decoding have to
    // come first. The whole mapping is read, whatever was flushed before.
    readFromTarget(c, m->target_mapped_address(), hostAt(*m, 0), m->mapped_size());
    // If the bound object has no record, the handler leaves here, and both the host mapping and
    // its fields stay in place.
    if (!targetDataArrived(f, *m))
        return;
    vkt()->vkUnmapMemory(handleOf<VkDevice>(f.device->host_device), handleOf<VkDeviceMemory>(m->host_memory));
    // The zeroed host pointer is what tells later flushes, invalidations and maps that the memory
    // is free to be mapped again.
    m->target_mapped_address() = m->host_mapped_pointer() = m->mapped_offset() = m->mapped_size() = 0;
}

// The host's ranges for the target's, each checked against its memory's mapping; with `copy`,
// each range's target bytes go to the host as it is checked.
bool hostRanges(HandlerFrame& f, uint32_t count, const VkMappedMemoryRange* ranges, bool copy,
                std::vector<VkMappedMemoryRange>* out) {
    // A count without an array would be read through a null pointer in the loop.
    if (count && !ranges) {
        log(kError, "%s: %u memory ranges did not travel.\n", f.name, count);
        return false;
    }
    // Value-initialised entries leave pNext null, so no extension chain reaches the driver.
    out->assign(count, VkMappedMemoryRange{});
    for (uint32_t i = 0; i < count; ++i) {
        const VkMappedMemoryRange& r = ranges[i];
        // The memory in the incoming range is the target's handle, used as a key; the host's
        // handle replaces it in the output. Offset and size carry over, VK_WHOLE_SIZE included,
        // because the host memory is mapped from the same offset.
        const uint64_t target = uint64_t(r.memory);
        _reconciler_object_manager_data_vk_device_memory* m = findMemory(f, target);
        uint64_t delta = 0, bytes = 0;
        // One bad range fails the whole call, and the callers then leave the driver alone. Ranges
        // before it may have been copied already when copy is set.
        if (!m || !placeRange(f.name, target, *m, r.offset, r.size, &delta, &bytes))
            return false;
        (*out)[i].sType = r.sType;
        (*out)[i].memory = handleOf<VkDeviceMemory>(m->host_memory);
        (*out)[i].offset = r.offset;
        (*out)[i].size = r.size;
        if (copy) {
            // The bytes have to be in the host mapping, and ASTC blocks decoded there, before the
            // caller flushes; otherwise the flush would publish the old contents.
            readFromTarget(f.call, m->target_mapped_address() + delta, hostAt(*m, delta), bytes);
            if (!targetDataArrived(f, *m))
                return false;
        }
    }
    return true;
}

void flushRanges(const GlCall& c, uint64_t device, uint32_t count, uint64_t, VkMappedMemoryRange* ranges, uint32_t) {
    HandlerFrame f(c, "vk_vkFlushMappedMemoryRanges", true);
    if (!f.lockDevice(device))
        return void(f.finish());
    std::vector<VkMappedMemoryRange> host;
    // A false return leaves f.result as the frame set it, and the driver is not called.
    if (hostRanges(f, count, ranges, true, &host))
        f.result = vkt()->vkFlushMappedMemoryRanges(handleOf<VkDevice>(f.device->host_device), count, host.data());
    f.finish();
}

void invalidateRanges(const GlCall& c, uint64_t device, uint32_t count, uint64_t, VkMappedMemoryRange* ranges,
                      uint32_t) {
    HandlerFrame f(c, "vk_vkInvalidateMappedMemoryRanges", true);
    if (!f.lockDevice(device))
        return void(f.finish());
    std::vector<VkMappedMemoryRange> host;
    // No copying in this pass: the host mapping may not show the device's writes until the driver
    // has invalidated it. The ranges are only checked and translated here.
    if (hostRanges(f, count, ranges, false, &host)) {
        f.result =
            vkt()->vkInvalidateMappedMemoryRanges(handleOf<VkDevice>(f.device->host_device), count, host.data());
        // Runs after the driver's call so that the target gets the fresh bytes, and not at all if
        // that call failed. The places are worked out again because hostRanges hands back the
        // host's ranges but not the deltas and byte counts.
        for (uint32_t i = 0; f.result == VK_SUCCESS && i < count; ++i) {
            _reconciler_object_manager_data_vk_device_memory* m = findMemory(f, uint64_t(ranges[i].memory));
            uint64_t delta = 0, bytes = 0;
            if (m && placeRange(f.name, uint64_t(ranges[i].memory), *m, ranges[i].offset, ranges[i].size, &delta,
                                &bytes))
                writeToTarget(c, m->target_mapped_address() + delta, hostAt(*m, delta), bytes);
        }
    }
    f.finish();
}

void memoryCommitment(const GlCall& c, uint64_t device, uint64_t memory, uint64_t pCommitted, uint64_t*) {
    HandlerFrame f(c, "vk_vkGetDeviceMemoryCommitment", false);
    if (!f.lockDevice(device))
        return;
    uint64_t host = 0;
    // Only the host handle is needed here, so this lookup skips the full record.
    if (!reconciler_object_manager_vk_get_host_device_memory(f.device, memory, &host)) {
        log(kFatal, kNoDeviceMemory, asPtr(memory));
        return;
    }
    VkDeviceSize committed = 0;
    vkt()->vkGetDeviceMemoryCommitment(handleOf<VkDevice>(f.device->host_device), handleOf<VkDeviceMemory>(host),
                                       &committed);
    // Eight bytes is the size of a VkDeviceSize. The result goes straight to the target's address,
    // as the call has no return value to carry it.
    if (pCommitted)
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 8, &committed, pCommitted);
}

// K selects the record type and the Vulkan call for one body shared by images and buffers. The
// object and the memory must both have records before the driver is asked.
template <int K>
void bindMemory(const GlCall& c, uint64_t device, uint64_t object, uint64_t memory, uint64_t offset) {
    const bool isImage = K == kVkImage;
    HandlerFrame f(c, isImage ? "vk_vkBindImageMemory" : "vk_vkBindBufferMemory", true);
    if (!f.lockDevice(device))
        return void(f.finish());
    VkRecord<K>* record = nullptr;
    _reconciler_object_manager_data_vk_device_memory* m = nullptr;
    if (!vkGetHostData<K>(f.device, object, &record)) {
        log(kFatal, isImage ? kNoImage : kNoBuffer, asPtr(object));
    } else if (!reconciler_object_manager_vk_get_host_device_memory_data(f.device, memory, &m)) {
        log(kFatal, kNoDeviceMemory, asPtr(memory));
    } else {
        const VkDevice host = handleOf<VkDevice>(f.device->host_device);
        const VkDeviceMemory hostMemory = handleOf<VkDeviceMemory>(m->host_memory);
        // This has to be a compile-time choice: each branch names a field of its own record type,
        // host_image or host_buffer, and the branch not taken is discarded without being compiled
        // for the other type.
        if constexpr (K == kVkImage) {
            f.result = vkt()->vkBindImageMemory(host, handleOf<VkImage>(record->host_image), hostMemory, offset);
            if (f.result == VK_SUCCESS) {
                m->bound_image = object;
                // The image's offset is kept on the memory's record, where decodeBoundImage reads
                // it when target data arrives. A buffer's offset goes on the buffer's own record
                // instead.
                m->image_offset = offset;
            }
        } else {
            f.result = vkt()->vkBindBufferMemory(host, handleOf<VkBuffer>(record->host_buffer), hostMemory, offset);
            if (f.result == VK_SUCCESS) {
                m->bound_buffer = object;
                record->memory_offset = offset;
            }
        }
        // The link is kept in both directions: the memory finds its object when data arrives, and
        // freeMemory uses it to clear this field. Neither side is written when the driver refuses
        // the bind.
        if (f.result == VK_SUCCESS)
            record->bound_memory = memory;
    }
    f.finish();
}

// The wrappers give the template the parameter list of the registered call by dropping the last
// argument.
void bindBufferMemory(const GlCall& c, uint64_t device, uint64_t buffer, uint64_t memory, uint64_t offset, uint32_t) {
    bindMemory<kVkBuffer>(c, device, buffer, memory, offset);
}
void bindImageMemory(const GlCall& c, uint64_t device, uint64_t image, uint64_t memory, uint64_t offset, uint32_t) {
    bindMemory<kVkImage>(c, device, image, memory, offset);
}

// The host's requirements, merged with the target's while it runs its calls too (the larger size
// and alignment, the host's types; the target's types steer its next allocation), always written.
void writeRequirements(HandlerFrame& f, uint64_t device, uint64_t at, const VkMemoryRequirements* targets,
                       VkMemoryRequirements req) {
    // req is a copy, so the merge touches only what is written out and recorded. A host asking for
    // 65536 bytes aligned to 256 and a target asking for 70000 aligned to 1024 give 70000 and
    // 1024.
    if (targetRuns() && targets) {
        req.size = req.size > targets->size ? req.size : targets->size;
        // Vulkan alignments are powers of two, so the larger one is a multiple of the smaller and
        // satisfies both sides.
        req.alignment = req.alignment > targets->alignment ? req.alignment : targets->alignment;
        reconciler_object_manager_vk_record_last_mem_req(f.call.pid, device,
                                                         {req.size, req.alignment, targets->memoryTypeBits});
    }
    // The id is looked up on the first call and kept for the later ones.
    static const int id = structId("VkMemoryRequirements");
    f.writeOut(at, id, &req, 1, true);
}

void bufferRequirements(const GlCall& c, uint64_t device, uint64_t buffer, uint64_t at, VkMemoryRequirements* target) {
    HandlerFrame f(c, "vk_vkGetBufferMemoryRequirements", false);
    if (!f.lockDevice(device))
        return;
    uint64_t host = 0;
    // A null buffer has no requirements: the host's driver would read through it.
    if (!buffer || !reconciler_object_manager_vk_get_host_buffer(f.device, buffer, &host)) {
        log(kFatal, kNoBuffer, asPtr(buffer));
        return;
    }
    // Zeroed first, then filled by the driver with the host's own figures; the target's come in
    // separately and are merged afterwards.
    VkMemoryRequirements req{};
    vkt()->vkGetBufferMemoryRequirements(handleOf<VkDevice>(f.device->host_device), handleOf<VkBuffer>(host), &req);
    writeRequirements(f, device, at, target, req);
}

void imageRequirements(const GlCall& c, uint64_t device, uint64_t image, uint64_t at, VkMemoryRequirements* target) {
    HandlerFrame f(c, "vk_vkGetImageMemoryRequirements", false);
    if (!f.lockDevice(device))
        return;
    _reconciler_object_manager_data_vk_image* record = nullptr;
    if (!reconciler_object_manager_vk_get_host_image_data(f.device, image, &record)) {
        log(kFatal, kNoImage, asPtr(image));
        return;
    }
    VkMemoryRequirements req{};
    vkt()->vkGetImageMemoryRequirements(handleOf<VkDevice>(f.device->host_device),
                                        handleOf<VkImage>(record->host_image), &req);
    writeRequirements(f, device, at, target, req);
}

void sparseRequirements(const GlCall& c, uint64_t device, uint64_t image, uint64_t pCount, uint32_t* count,
                        uint64_t pArray, VkSparseImageMemoryRequirements*) {
    HandlerFrame f(c, "vk_vkGetImageSparseMemoryRequirements", false);
    if (!f.lockDevice(device))
        return;
    _reconciler_object_manager_data_vk_image* record = nullptr;
    if (!reconciler_object_manager_vk_get_host_image_data(f.device, image, &record)) {
        log(kFatal, kNoImage, asPtr(image));
        return;
    }
    const VkDevice host = handleOf<VkDevice>(f.device->host_device);
    const VkImage hostImage = handleOf<VkImage>(record->host_image);
    uint32_t n = 0;
    // The first call, with a null array, asks only how many entries the host has. That count is
    // the answer itself when the target passed no array.
    vkt()->vkGetImageSparseMemoryRequirements(host, hostImage, &n, nullptr);
    std::vector<VkSparseImageMemoryRequirements> out;
    if (pArray) {
        // No more than the target has room for, nor than the host has.
        n = count ? (*count < n ? *count : n) : 0;
        out.assign(n, VkSparseImageMemoryRequirements{});
        if (n) // an empty array would be a question of the count
            vkt()->vkGetImageSparseMemoryRequirements(host, hostImage, &n, out.data());
    }
    // After a count query this is the host's total; after a fill it is the number of entries the
    // driver wrote, since the second call updates n.
    if (pCount)
        reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, 4, &n, pCount);
    static const int id = structId("VkSparseImageMemoryRequirements");
    f.writeList(pArray, id, out.data(), n, false);
}

} // namespace

// Ties each call's id to its handler. The template argument fixes the signature the handler is
// registered under, so a handler's parameters have to follow the call's, including those it leaves
// unnamed.
void registerMemoryHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkAllocateMemory>(allocateMemory);
    setTypedGlHandler<k_vk_vkFreeMemory>(freeMemory);
    setTypedGlHandler<k_vk_vkMapMemory>(mapMemory);
    setTypedGlHandler<k_vk_vkUnmapMemory>(unmapMemory);
    setTypedGlHandler<k_vk_vkFlushMappedMemoryRanges>(flushRanges);
    setTypedGlHandler<k_vk_vkInvalidateMappedMemoryRanges>(invalidateRanges);
    setTypedGlHandler<k_vk_vkGetDeviceMemoryCommitment>(memoryCommitment);
    setTypedGlHandler<k_vk_vkBindBufferMemory>(bindBufferMemory);
    setTypedGlHandler<k_vk_vkBindImageMemory>(bindImageMemory);
    setTypedGlHandler<k_vk_vkGetBufferMemoryRequirements>(bufferRequirements);
    setTypedGlHandler<k_vk_vkGetImageMemoryRequirements>(imageRequirements);
    setTypedGlHandler<k_vk_vkGetImageSparseMemoryRequirements>(sparseRequirements);
}

} // namespace recon::vk
