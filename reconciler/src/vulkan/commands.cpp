// Command pools, command buffers and the recording into them. The recording calls are rows over
// one routine: the handle arguments to translate with their kinds, the structure arrays to
// prepare, and the host call. A copy from a buffer the target filled into an ASTC image records
// a copy from pixels decoded into a staging buffer of the reconciler's own.
#include <array>
#include <cstring>
#include <vector>

#include "reconciler/object_manager.h"
#include "vk_handlers.h"
#include "vk_rows.h"

extern "C" {
// Together with the two helpers below this is the whole ASTC side seen here. copyBufferToImage
// asks it about the format the target gave the image, and only a yes leads to decoding.
RECON_EXPORT bool is_astc_format(int32_t format);
// Answers through the two pointers. decodeRegions clears both bytes first and takes a zero in
// either as a format it cannot decode, because both are divisors later.
RECON_EXPORT void get_astc_blockdim(int32_t format, uint8_t* blockWidth, uint8_t* blockHeight);
// Called once per slice, never for a whole region: srcSize is the bytes of one slice, srcRowPitch
// the bytes from one row of blocks to the next. The first false ends the copy.
RECON_EXPORT bool reconciler_helpers_decodeASTCtoRGBA8888(int32_t format, int32_t width, int32_t height,
                                                          const void* src, uint64_t srcSize, uint64_t srcRowPitch,
                                                          void* dst, uint64_t dstSize, uint64_t dstRowPitch);
}

namespace recon::vk {

namespace {

// Shared by the destroy, reset and free handlers below; it takes the target's handle, not the
// host's.
const char kNoPool[] = "Could not find a host<=>target vulkan command pool mapping for target [%p] \n";
// Names no handle, since the lookups that lead here translate a whole array at once and only
// answer yes or no.
const char kNoCommandBuffers[] = "Could not find a host<=>target vulkan command buffer mapping\n";

// Creation goes through createOne, which gets the host entry point and the output pointer. The
// closing lambda does nothing: this structure gets no further change here.
void createCommandPool(const GlCall& c, uint64_t device, uint64_t, VkCommandPoolCreateInfo* info, uint64_t,
                       VkAllocationCallbacks*, uint64_t, uint64_t* pPool, uint32_t) {
    createOne<kVkCommandPool, VkCommandPoolCreateInfo, VkCommandPool>(
        c, "vk_vkCreateCommandPool", "VkCommandPoolCreateInfo", "commandpool", device, info, pPool, "pCommandPool",
        vkt()->vkCreateCommandPool, [](VkCommandPoolCreateInfo*) {});
}

// Destroys the host pool first and drops the pairs afterwards, all with the device locked. The
// target's allocator is ignored and the host is given a null one.
void destroyCommandPool(const GlCall& c, uint64_t device, uint64_t pool, uint64_t, VkAllocationCallbacks*) {
    HandlerFrame f(c, "vk_vkDestroyCommandPool", false);
    uint64_t host = 0;
    if (!f.lockDevice(device))
        return;
    if (!reconciler_object_manager_vk_get_host_command_pool(f.device, pool, &host)) {
        log(kFatal, kNoPool, asPtr(pool));
        return;
    }
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    // The device may hold this same host pool for its swapchain, with one command buffer from it.
    // That buffer is freed while the pool still exists, and both fields are cleared so that
    // nothing later uses handles that died with the pool.
    if (host && host == f.device->swapchain_command_pool()) {
        if (f.device->swapchain_command_buffer()) {
            const VkCommandBuffer own = handleOf<VkCommandBuffer>(f.device->swapchain_command_buffer());
            vkt()->vkFreeCommandBuffers(d, handleOf<VkCommandPool>(host), 1, &own);
        }
        f.device->swapchain_command_buffer() = 0;
        f.device->swapchain_command_pool() = 0;
    }
    vkt()->vkDestroyCommandPool(d, handleOf<VkCommandPool>(host), nullptr);
    // A null pool has gone through the host call, where Vulkan makes it a no-op, but it has no
    // pair to delete.
    if (!pool)
        return;
    if (!reconciler_object_manager_vk_delete_command_pool(f.device, pool))
        log(kFatal, "Could not delete a host<=>target vulkan instance mapping for target commandpool [%p]\n",
            asPtr(pool));
    // Its command buffers went with it on the host: their pairs go too.
    reconciler_object_manager_vk_delete_pool_command_buffers(c.pid, device, pool);
}

// Unlike destruction, a reset of a null pool is refused, whatever the lookup says about it.
// finish() runs on each path because this call has a result to return, even when the device was
// not found.
void resetCommandPool(const GlCall& c, uint64_t device, uint64_t pool, uint32_t flags, uint32_t) {
    HandlerFrame f(c, "vk_vkResetCommandPool", true);
    uint64_t host = 0;
    if (f.lockDevice(device)) {
        if (!reconciler_object_manager_vk_get_host_command_pool(f.device, pool, &host) || !pool)
            log(kFatal, kNoPool, asPtr(pool));
        else
            f.result = vkt()->vkResetCommandPool(handleOf<VkDevice>(f.device->host_device),
                                                 handleOf<VkCommandPool>(host), flags);
    }
    f.finish();
}

// Allocates on the host, then pairs each new command buffer with an entry of the target's array.
// The checks come first, so a call that cannot be translated allocates nothing.
void allocateCommandBuffers(const GlCall& c, uint64_t device, uint64_t, VkCommandBufferAllocateInfo* info, uint64_t,
                            uint64_t* targets, uint32_t) {
    HandlerFrame f(c, "vk_vkAllocateCommandBuffers", true);
    if (!f.lockDevice(device)) {
        f.finish();
        return;
    }
    // A null output array is acceptable only with a count of 0. The message names whichever of the
    // two arguments is missing.
    if (!info || (info->commandBufferCount && !targets)) {
        f.mappingFailed(info ? "pCommandBuffers" : "pAllocateInfo");
        f.finish();
        return;
    }
    // The structure is translated in a copy. The target's own pool handle is read from the
    // original, because the pairs are filed under it and destroyCommandPool later removes them by
    // that same value.
    VkCommandBufferAllocateInfo host = *info;
    const uint64_t pool = uint64_t(reinterpret_cast<uintptr_t>(info->commandPool));
    // Preparing may succeed and still leave a null pool, which the host cannot allocate from, so
    // that is refused too.
    if (!prepareHost(prepare_host_VkCommandBufferAllocateInfo, f.device, &host) || !host.commandPool) {
        f.mappingFailed("pAllocateInfo");
        f.finish();
        return;
    }
    // No extension chain goes to the host with this call.
    host.pNext = nullptr;
    const uint32_t n = host.commandBufferCount;
    std::vector<VkCommandBuffer> made(n);
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    f.result = vkt()->vkAllocateCommandBuffers(d, &host, made.data());
    if (f.result == VK_SUCCESS) {
        // The object manager stores handles as 64-bit words, so the host's handles are converted
        // before the pairs are added in one call.
        std::vector<uint64_t> words(n);
        for (uint32_t i = 0; i < n; ++i)
            words[i] = word(made[i]);
        // Refused pairs leave the host command buffers allocated.
        if (!reconciler_object_manager_vk_add_command_buffers(c.pid, device, targets, words.data(), n, pool))
            f.result = VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    f.finish();
}

// Works on all entries or none: the whole array is translated before the host call, and the pairs
// are deleted only after it, since the translation depends on them.
void freeCommandBuffers(const GlCall& c, uint64_t device, uint64_t pool, uint32_t count, uint64_t, uint64_t* targets) {
    HandlerFrame f(c, "vk_vkFreeCommandBuffers", false);
    uint64_t hostPool = 0;
    if (!f.lockDevice(device))
        return;
    if (!reconciler_object_manager_vk_get_host_command_pool(f.device, pool, &hostPool) || !pool) {
        log(kFatal, kNoPool, asPtr(pool));
        return;
    }
    // A null entry has no pair either: one entry the host cannot be given frees none of them.
    std::vector<uint64_t> host(count);
    // With a count of 0 the array is not looked at, so a null one passes; with any other count it
    // must be there and each entry must resolve.
    if (count && (!targets || !reconciler_object_manager_vk_get_host_command_buffers_of(c.pid, device, targets,
                                                                                        host.data(), count))) {
        log(kFatal, kNoCommandBuffers);
        return;
    }
    // The translated 64-bit words are read directly as VkCommandBuffer handles. Those are
    // pointers, so this relies on a host with 8-byte pointers.
    vkt()->vkFreeCommandBuffers(handleOf<VkDevice>(f.device->host_device), handleOf<VkCommandPool>(hostPool), count,
                                reinterpret_cast<VkCommandBuffer*>(host.data()));
    if (count)
        reconciler_object_manager_vk_delete_command_buffers(c.pid, targets, count);
}

// The begin structure is built locally, so the target's view is left as it came. lockCommandBuffer
// has to run first: it supplies both the host handle and the f.device that the preparation uses.
void beginCommandBuffer(const GlCall& c, uint64_t buffer, uint64_t, VkCommandBufferBeginInfo* info, uint32_t) {
    HandlerFrame f(c, "vk_vkBeginCommandBuffer", true);
    uint64_t host = 0;
    if (f.lockCommandBuffer(buffer, &host)) {
        // Vulkan wants a begin structure in any case. A call without one is given this default,
        // with no flags and no inheritance.
        VkCommandBufferBeginInfo begin{};
        begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        if (info) {
            begin = *info;
            if (!prepareHost(prepare_host_VkCommandBufferBeginInfo, f.device, &begin))
                f.mappingFailed("pBeginInfo");
            // Extension structures of the target are cut off here; the host sees the core
            // structure alone.
            begin.pNext = nullptr;
        }
        f.result = vkt()->vkBeginCommandBuffer(handleOf<VkCommandBuffer>(host), &begin);
    }
    f.finish();
}

// Needs only the command buffer translated. When the lock fails the host is not called, and
// finish() returns the result the frame already holds.
void endCommandBuffer(const GlCall& c, uint64_t buffer, uint32_t) {
    HandlerFrame f(c, "vk_vkEndCommandBuffer", true);
    uint64_t host = 0;
    if (f.lockCommandBuffer(buffer, &host))
        f.result = vkt()->vkEndCommandBuffer(handleOf<VkCommandBuffer>(host));
    f.finish();
}

// The flags pass through unchanged, as their bits mean the same on both sides.
void resetCommandBuffer(const GlCall& c, uint64_t buffer, uint32_t flags, uint32_t) {
    HandlerFrame f(c, "vk_vkResetCommandBuffer", true);
    uint64_t host = 0;
    if (f.lockCommandBuffer(buffer, &host))
        f.result = vkt()->vkResetCommandBuffer(handleOf<VkCommandBuffer>(host), flags);
    f.finish();
}

// ---- Recording ----

// What a recording row does with one of its call's arguments.
enum class Take : uint8_t {
    Handle,         // a handle of a kind, null staying null
    Handles,        // an array of them, by a count argument, into an array of the handler's own
    CommandBuffers, // an array of the process's command buffers
    Structs,        // structures prepared in place, by a count argument or one
};
// One argument that needs work before the host call. Arguments without an Arg, such as offsets,
// counts and flags, go through as they came. Arguments are named by text, and registration turns
// the names into positions once.
struct Arg {
    Take take;
    const char* field; // the argument (its pointer word for arrays)
    int kind;          // handles: their kind; structures: unused
    const char* what;  // handles: the kind in the FATAL line; structures: their type
    const char* count; // the count argument, or null for one structure
};
// One recording command: which arguments to translate and what to call afterwards. Only the first
// argCount entries of args mean anything; the rest are zero-filled and would read as a Handle with
// a null name.
struct Row {
    int handler;
    std::array<Arg, 4> args;
    int argCount;
    // A typed lambda from kRows with its type erased; recordOne hands it to the adapter of the
    // same handler, which has to agree with it on the signature.
    calls::TypedFn host;
    // Resolved from the decoder row at registration.
    std::array<int, 4> at{}, countAt{}, type{};
};



// Indexed by the position of a handler in the decoder's table, and null where no recording row was
// registered. The pointers lead into resolved, not into kRows, because only the copies there have
// their positions filled in.
std::array<const Row*, calls::kDecodeCount> rowByHandler{};

// Logs only. The caller has to return by itself so that the command is dropped.
void noHandle(const char* what, uint64_t target) {
    log(kFatal, "Could not find a host<=>target vulkan %s mapping for target [%p] \n", what, asPtr(target));
}

// Declared early because queriesOfRow looks up positions by name too, not just the registration.
int fieldIndex(const calls::DecodeRow& row, const char* name);

// A recording row's query pool, which must be one (the host's driver reads through it) holding
// the queries the command names; its host handle goes in place of the target's.
bool queriesOfRow(HandlerFrame& f, GlCall& c, int at) {
    // c is recordOne's working copy here, so the pool's word is still the target's until the end
    // of this function replaces it.
    const uint64_t pool = c.field[at];
    _reconciler_object_manager_data_vk_query_pool* r = nullptr;
    if (!pool || !reconciler_object_manager_vk_get_host_query_pool_data(f.device, pool, &r)) {
        noHandle("query pool", pool);
        return false;
    }
    // Commands name their queries in two ways: a single one as query, or a range as firstQuery and
    // queryCount. A row with query counts as a range of one. So query 5 is checked as first 5,
    // count 1, and a reset of 8 queries from 16 as first 16, count 8.
    const int one = fieldIndex(*c.row, "query");
    const int first = one >= 0 ? one : fieldIndex(*c.row, "firstQuery");
    const uint32_t count = one >= 0 ? 1 : uint32_t(c.field[fieldIndex(*c.row, "queryCount")]);
    // The range is checked before the handle is replaced, against the record of the pool just
    // found. A refusal makes recordOne drop the command.
    if (!queriesInPool(f.name, pool, *r, uint32_t(c.field[first]), count))
        return false;
    c.field[at] = r->host;
    return true;
}

// The one routine of every recording row: the command buffer's device locked, the handles its
// host, the structures prepared, then the host call on a copy of the call that names them.
// Anything without a pair drops the command: the host never sees a target value as a handle.
void recordOne(const GlCall& c) {
    // c.row points into the decoder's table, so the difference is the handler's index, the same
    // number that kRows stores in handler.
    const Row* row = rowByHandler[size_t(c.row - calls::kDecodeRows)];
    HandlerFrame f(c, c.row->handler, false);
    uint64_t buffer = 0;
    if (!row || !f.lockCommandBuffer(c.field[0], &buffer))
        return;
    // Translations go into this copy while lookups keep reading the target's values from c. Only
    // structures are changed in place, through the view that both share.
    GlCall host = c;
    // Each row depends on the command buffer being the first argument; no Arg describes it.
    host.field[0] = buffer;
    // A target address is never handed to the host's driver, not even beside a count of 0.
    for (int i = 0; i < c.row->fieldCount; ++i)
        if (c.row->fields[i].kind == calls::FieldKind::Pointer && !c.viewBytes[i])
            host.view[i] = nullptr;
    // Owns the translated handle arrays. host.view points into these vectors, so they must live
    // until the host call at the end of the function.
    std::array<std::vector<uint64_t>, 4> arrays;
    for (int i = 0; i < row->argCount; ++i) {
        const Arg& a = row->args[size_t(i)];
        const int at = row->at[size_t(i)];
        // Counts are 32-bit in Vulkan but travel in 64-bit words, so the upper half is masked off.
        // Without a count argument there is exactly one element.
        const uint64_t n = a.count ? c.field[row->countAt[size_t(i)]] & 0xFFFFFFFFu : 1;
        switch (a.take) {
        case Take::Handle:
            // Query pools leave the general path because the query numbers have to be checked with
            // the handle; queriesOfRow also writes the host handle.
            if (a.kind == kVkQueryPool) {
                if (!queriesOfRow(f, host, at))
                    return;
                break;
            }
            // A failed lookup matters only for a handle that is not null. Null passes on as null,
            // and whether the command accepts it is left to Vulkan's rules.
            if (!kVkKindOps[size_t(a.kind)].getHost(f.device, c.field[at], &host.field[at]) && c.field[at]) {
                noHandle(a.what, c.field[at]);
                return;
            }
            break;
        case Take::Handles:
        case Take::CommandBuffers: {
            const auto* targets = static_cast<const uint64_t*>(c.view[at]);
            // A missing array is an error only when the count promises elements; with a count of 0
            // the loop below does nothing.
            if (n && !targets) {
                f.mappingFailed(c.row->fields[at].name);
                return;
            }
            std::vector<uint64_t>& out = arrays[size_t(i)];
            out.assign(size_t(n), 0);
            if (a.take == Take::CommandBuffers) {
                // Command buffers are looked up by process and in one call, not through the
                // device's kind table, so a single unknown entry refuses the lot.
                if (!reconciler_object_manager_vk_get_host_command_buffers(c.pid, targets, out.data(), uint32_t(n))) {
                    log(kFatal, kNoCommandBuffers);
                    return;
                }
            } else {
                // The same rule as for a single handle, applied to each entry: null stays null,
                // and the first unknown one drops the whole command and is named in the log.
                for (uint64_t e = 0; e < n; ++e)
                    if (!kVkKindOps[size_t(a.kind)].getHost(f.device, targets[e], &out[e]) && targets[e]) {
                        noHandle(a.what, targets[e]);
                        return;
                    }
            }
            // From here on the host call sees the translated array in place of the target's.
            host.view[at] = out.data();
            break;
        }
        case Take::Structs: {
            uint8_t* p = static_cast<uint8_t*>(c.view[at]);
            if (n && !p) {
                f.mappingFailed(c.row->fields[at].name);
                return;
            }
            const int id = row->type[size_t(i)];
            // The elements already lie in the host's layout, so the step is hostSize. With a size
            // of 24, element 2 is at byte 48.
            for (uint64_t e = 0; e < n; ++e) {
                if (prepareHost(kStructRoutines[id].prepare, f.device, p + e * kStructs[id].hostSize))
                    continue;
                // An array reports the index that failed, a single structure only its name. Either
                // way the command is dropped, so elements already prepared are never used half
                // translated.
                if (a.count)
                    log(kWarn, "%s: could not accomplish a host<=>target mapping for argument %s[%d]\n", f.name,
                        c.row->fields[at].name, int(e));
                else
                    f.mappingFailed(c.row->fields[at].name);
                return;
            }
            break;
        }
        }
    }
    // The handler's adapter takes the translated words and views and calls the row's lambda with
    // them as typed arguments.
    calls::kHandlerRows[size_t(c.row - calls::kDecodeRows)].adapt(host, row->host);
}

// K fixes the parameter type, so a lambda whose signature differs from the handler's does not
// compile. After the cast that check is gone, which is why K must be the same constant as the
// row's handler. The lambdas cannot capture, since they have to convert to plain function
// pointers.
template <int K>
calls::TypedFn hostCall(typename handlers::Typed<K>::Fn fn) {
    return reinterpret_cast<calls::TypedFn>(fn);
}
// Short forms for the rows below: the adapter delivers handles as 64-bit words, by then already
// the host's.
VkCommandBuffer cmd(uint64_t v) { return handleOf<VkCommandBuffer>(v); }
template <typename T>
T h(uint64_t v) { return handleOf<T>(v); }

// These three build an Arg with the fields in the order each kind of argument needs. A null count,
// possible with structs, means one structure.
constexpr Arg handle(const char* field, int kind, const char* what) { return {Take::Handle, field, kind, what, nullptr}; }
constexpr Arg handles(const char* field, const char* count, int kind, const char* what) {
    return {Take::Handles, field, kind, what, count};
}
constexpr Arg structs(const char* field, const char* type, const char* count) {
    return {Take::Structs, field, 0, type, count};
}
// Shared by the pipeline barrier and the event wait, whose barrier arguments carry the same names.
// A change here affects both rows.
const Arg kBarriers[3] = {structs("pMemoryBarriers", "VkMemoryBarrier", "memoryBarrierCount"),
                          structs("pBufferMemoryBarriers", "VkBufferMemoryBarrier", "bufferMemoryBarrierCount"),
                          structs("pImageMemoryBarriers", "VkImageMemoryBarrier", "imageMemoryBarrierCount")};

using namespace handlers;

// For a new row, the field names must match the decoder's, argCount must equal the number of Args
// given, and four is the most that fit. In the lambdas an array or structure normally takes two
// parameters: the target's address, left unnamed, and then the view that is used.
const Row kRows[] = {
    {k_vk_vkCmdBeginQuery, {handle("queryPool", kVkQueryPool, "query pool")}, 1,
     hostCall<k_vk_vkCmdBeginQuery>([](const GlCall&, uint64_t b, uint64_t pool, uint32_t q, uint32_t flags) {
         vkt()->vkCmdBeginQuery(cmd(b), h<VkQueryPool>(pool), q, flags);
     })},
    {k_vk_vkCmdBeginRenderPass, {structs("pRenderPassBegin", "VkRenderPassBeginInfo", nullptr)}, 1,
     hostCall<k_vk_vkCmdBeginRenderPass>([](const GlCall&, uint64_t b, uint64_t, VkRenderPassBeginInfo* begin,
                                            uint32_t contents) {
         // begin can be used without a test: with no count the row asks for one structure, and
         // recordOne drops a call that has no view of it. The extension chain is cut before the
         // host reads it.
         begin->pNext = nullptr;
         vkt()->vkCmdBeginRenderPass(cmd(b), begin, VkSubpassContents(contents));
     })},
    {k_vk_vkCmdBindDescriptorSets,
     {handle("layout", kVkPipelineLayout, "pipeline layout"),
      handles("pDescriptorSets", "descriptorSetCount", kVkDescriptorSet, "descriptor set")},
     2,
     hostCall<k_vk_vkCmdBindDescriptorSets>([](const GlCall&, uint64_t b, uint32_t point, uint64_t layout,
                                               uint32_t first, uint32_t count, uint64_t, uint64_t* sets,
                                               uint32_t dynamicCount, uint64_t, uint32_t* offsets) {
         // The dynamic offsets have no Arg because they are plain numbers; only the layout and the
         // sets are translated.
         vkt()->vkCmdBindDescriptorSets(cmd(b), VkPipelineBindPoint(point), h<VkPipelineLayout>(layout), first,
                                        count, reinterpret_cast<VkDescriptorSet*>(sets), dynamicCount, offsets);
     })},
    {k_vk_vkCmdBindIndexBuffer, {handle("buffer", kVkBuffer, "buffer")}, 1,
     hostCall<k_vk_vkCmdBindIndexBuffer>([](const GlCall&, uint64_t b, uint64_t buffer, uint64_t offset, uint32_t type) {
         vkt()->vkCmdBindIndexBuffer(cmd(b), h<VkBuffer>(buffer), offset, VkIndexType(type));
     })},
    {k_vk_vkCmdBindPipeline, {handle("pipeline", kVkPipeline, "pipeline")}, 1,
     hostCall<k_vk_vkCmdBindPipeline>([](const GlCall&, uint64_t b, uint32_t point, uint64_t pipeline) {
         vkt()->vkCmdBindPipeline(cmd(b), VkPipelineBindPoint(point), h<VkPipeline>(pipeline));
     })},
    {k_vk_vkCmdBindVertexBuffers, {handles("pBuffers", "bindingCount", kVkBuffer, "buffer")}, 1,
     hostCall<k_vk_vkCmdBindVertexBuffers>([](const GlCall&, uint64_t b, uint32_t first, uint32_t count, uint64_t,
                                              uint64_t* buffers, uint64_t, uint64_t* offsets) {
         // Here too the offsets go through untouched, beside an array of buffers that has been
         // replaced.
         vkt()->vkCmdBindVertexBuffers(cmd(b), first, count, reinterpret_cast<VkBuffer*>(buffers), offsets);
     })},
    {k_vk_vkCmdBlitImage,
     {handle("srcImage", kVkImage, "image"), handle("dstImage", kVkImage, "image"),
      structs("pRegions", "VkImageBlit", "regionCount")},
     3,
     hostCall<k_vk_vkCmdBlitImage>([](const GlCall&, uint64_t b, uint64_t src, uint32_t srcLayout, uint64_t dst,
                                      uint32_t dstLayout, uint32_t count, uint64_t, VkImageBlit* regions,
                                      uint32_t filter) {
         vkt()->vkCmdBlitImage(cmd(b), h<VkImage>(src), VkImageLayout(srcLayout), h<VkImage>(dst),
                               VkImageLayout(dstLayout), count, regions, VkFilter(filter));
     })},
    {k_vk_vkCmdClearAttachments,
     {structs("pAttachments", "VkClearAttachment", "attachmentCount"), structs("pRects", "VkClearRect", "rectCount")},
     2,
     hostCall<k_vk_vkCmdClearAttachments>([](const GlCall&, uint64_t b, uint32_t n, uint64_t, VkClearAttachment* a,
                                             uint32_t rects, uint64_t, VkClearRect* r) {
         vkt()->vkCmdClearAttachments(cmd(b), n, a, rects, r);
     })},
    {k_vk_vkCmdClearColorImage,
     {handle("image", kVkImage, "image"), structs("pRanges", "VkImageSubresourceRange", "rangeCount")},
     2,
     hostCall<k_vk_vkCmdClearColorImage>([](const GlCall&, uint64_t b, uint64_t image, uint32_t layout, uint64_t,
                                            void* color, uint32_t n, uint64_t, VkImageSubresourceRange* ranges) {
         // The colour is copied into a local value, so a call without one clears with zeros
         // instead of giving the host a null pointer.
         VkClearColorValue value{};
         if (color)
             memcpy(&value, color, sizeof value);
         vkt()->vkCmdClearColorImage(cmd(b), h<VkImage>(image), VkImageLayout(layout), &value, n, ranges);
     })},
    {k_vk_vkCmdClearDepthStencilImage,
     {handle("image", kVkImage, "image"), structs("pDepthStencil", "VkClearDepthStencilValue", nullptr),
      structs("pRanges", "VkImageSubresourceRange", "rangeCount")},
     3,
     hostCall<k_vk_vkCmdClearDepthStencilImage>([](const GlCall&, uint64_t b, uint64_t image, uint32_t layout, uint64_t,
                                                   VkClearDepthStencilValue* value, uint32_t n, uint64_t,
                                                   VkImageSubresourceRange* ranges) {
         vkt()->vkCmdClearDepthStencilImage(cmd(b), h<VkImage>(image), VkImageLayout(layout), value, n, ranges);
     })},
    {k_vk_vkCmdCopyBuffer,
     {handle("srcBuffer", kVkBuffer, "buffer"), handle("dstBuffer", kVkBuffer, "buffer"),
      structs("pRegions", "VkBufferCopy", "regionCount")},
     3,
     hostCall<k_vk_vkCmdCopyBuffer>([](const GlCall&, uint64_t b, uint64_t src, uint64_t dst, uint32_t n, uint64_t,
                                       VkBufferCopy* regions) {
         vkt()->vkCmdCopyBuffer(cmd(b), h<VkBuffer>(src), h<VkBuffer>(dst), n, regions);
     })},
    {k_vk_vkCmdCopyImage,
     {handle("srcImage", kVkImage, "image"), handle("dstImage", kVkImage, "image"),
      structs("pRegions", "VkImageCopy", "regionCount")},
     3,
     hostCall<k_vk_vkCmdCopyImage>([](const GlCall&, uint64_t b, uint64_t src, uint32_t srcLayout, uint64_t dst,
                                      uint32_t dstLayout, uint32_t n, uint64_t, VkImageCopy* regions) {
         vkt()->vkCmdCopyImage(cmd(b), h<VkImage>(src), VkImageLayout(srcLayout), h<VkImage>(dst),
                               VkImageLayout(dstLayout), n, regions);
     })},
    {k_vk_vkCmdCopyImageToBuffer,
     {handle("srcImage", kVkImage, "image"), handle("dstBuffer", kVkBuffer, "buffer"),
      structs("pRegions", "VkBufferImageCopy", "regionCount")},
     3,
     hostCall<k_vk_vkCmdCopyImageToBuffer>([](const GlCall&, uint64_t b, uint64_t src, uint32_t layout, uint64_t dst,
                                              uint32_t n, uint64_t, VkBufferImageCopy* regions) {
         vkt()->vkCmdCopyImageToBuffer(cmd(b), h<VkImage>(src), VkImageLayout(layout), h<VkBuffer>(dst), n, regions);
     })},
    {k_vk_vkCmdCopyQueryPoolResults,
     {handle("queryPool", kVkQueryPool, "query pool"), handle("dstBuffer", kVkBuffer, "buffer")},
     2,
     hostCall<k_vk_vkCmdCopyQueryPoolResults>([](const GlCall&, uint64_t b, uint64_t pool, uint32_t first,
                                                 uint32_t count, uint64_t dst, uint64_t offset, uint64_t stride,
                                                 uint32_t flags) {
         // The range first and count has already been checked against the pool by queriesOfRow;
         // the destination buffer was translated separately after it.
         vkt()->vkCmdCopyQueryPoolResults(cmd(b), h<VkQueryPool>(pool), first, count, h<VkBuffer>(dst), offset,
                                          stride, flags);
     })},
    {k_vk_vkCmdDispatch, {}, 0,
     hostCall<k_vk_vkCmdDispatch>([](const GlCall&, uint64_t b, uint32_t x, uint32_t y, uint32_t z) {
         // Rows without Args still pass through recordOne, which translates the command buffer and
         // drops the call when it is unknown.
         vkt()->vkCmdDispatch(cmd(b), x, y, z);
     })},
    {k_vk_vkCmdDispatchIndirect, {handle("buffer", kVkBuffer, "buffer")}, 1,
     hostCall<k_vk_vkCmdDispatchIndirect>([](const GlCall&, uint64_t b, uint64_t buffer, uint64_t offset) {
         vkt()->vkCmdDispatchIndirect(cmd(b), h<VkBuffer>(buffer), offset);
     })},
    {k_vk_vkCmdDraw, {}, 0,
     hostCall<k_vk_vkCmdDraw>([](const GlCall&, uint64_t b, uint32_t vertices, uint32_t instances, uint32_t first,
                                 uint32_t firstInstance) {
         vkt()->vkCmdDraw(cmd(b), vertices, instances, first, firstInstance);
     })},
    {k_vk_vkCmdDrawIndexed, {}, 0,
     hostCall<k_vk_vkCmdDrawIndexed>([](const GlCall&, uint64_t b, uint32_t indices, uint32_t instances,
                                        uint32_t first, int32_t vertexOffset, uint32_t firstInstance) {
         vkt()->vkCmdDrawIndexed(cmd(b), indices, instances, first, vertexOffset, firstInstance);
     })},
    {k_vk_vkCmdDrawIndexedIndirect, {handle("buffer", kVkBuffer, "buffer")}, 1,
     hostCall<k_vk_vkCmdDrawIndexedIndirect>([](const GlCall&, uint64_t b, uint64_t buffer, uint64_t offset,
                                                uint32_t count, uint32_t stride) {
         vkt()->vkCmdDrawIndexedIndirect(cmd(b), h<VkBuffer>(buffer), offset, count, stride);
     })},
    {k_vk_vkCmdDrawIndirect, {handle("buffer", kVkBuffer, "buffer")}, 1,
     hostCall<k_vk_vkCmdDrawIndirect>([](const GlCall&, uint64_t b, uint64_t buffer, uint64_t offset, uint32_t count,
                                         uint32_t stride) {
         vkt()->vkCmdDrawIndirect(cmd(b), h<VkBuffer>(buffer), offset, count, stride);
     })},
    {k_vk_vkCmdEndQuery, {handle("queryPool", kVkQueryPool, "query pool")}, 1,
     hostCall<k_vk_vkCmdEndQuery>([](const GlCall&, uint64_t b, uint64_t pool, uint32_t q) {
         vkt()->vkCmdEndQuery(cmd(b), h<VkQueryPool>(pool), q);
     })},
    {k_vk_vkCmdEndRenderPass, {}, 0,
     hostCall<k_vk_vkCmdEndRenderPass>([](const GlCall&, uint64_t b) { vkt()->vkCmdEndRenderPass(cmd(b)); })},
    {k_vk_vkCmdExecuteCommands, {{{Take::CommandBuffers, "pCommandBuffers", 0, nullptr, "commandBufferCount"}}}, 1,
     hostCall<k_vk_vkCmdExecuteCommands>([](const GlCall&, uint64_t b, uint32_t n, uint64_t, uint64_t* buffers) {
         // These are the secondary command buffers. Their array was replaced by host handles under
         // the CommandBuffers rule, which accepts no unknown entry.
         vkt()->vkCmdExecuteCommands(cmd(b), n, reinterpret_cast<VkCommandBuffer*>(buffers));
     })},
    {k_vk_vkCmdFillBuffer, {handle("dstBuffer", kVkBuffer, "buffer")}, 1,
     hostCall<k_vk_vkCmdFillBuffer>([](const GlCall&, uint64_t b, uint64_t dst, uint64_t offset, uint64_t size,
                                       uint32_t data) {
         vkt()->vkCmdFillBuffer(cmd(b), h<VkBuffer>(dst), offset, size, data);
     })},
    {k_vk_vkCmdNextSubpass, {}, 0,
     hostCall<k_vk_vkCmdNextSubpass>([](const GlCall&, uint64_t b, uint32_t contents) {
         vkt()->vkCmdNextSubpass(cmd(b), VkSubpassContents(contents));
     })},
    {k_vk_vkCmdPipelineBarrier, {kBarriers[0], kBarriers[1], kBarriers[2]}, 3,
     hostCall<k_vk_vkCmdPipelineBarrier>([](const GlCall&, uint64_t b, uint32_t src, uint32_t dst, uint32_t flags,
                                            uint32_t nm, uint64_t, VkMemoryBarrier* m, uint32_t nb, uint64_t,
                                            VkBufferMemoryBarrier* bb, uint32_t ni, uint64_t, VkImageMemoryBarrier* ib) {
         // Each barrier array has its own count, and each may be empty; a count of 0 prepares
         // nothing and brings no error.
         vkt()->vkCmdPipelineBarrier(cmd(b), src, dst, flags, nm, m, nb, bb, ni, ib);
     })},
    {k_vk_vkCmdPushConstants, {handle("layout", kVkPipelineLayout, "pipeline layout")}, 1,
     hostCall<k_vk_vkCmdPushConstants>([](const GlCall&, uint64_t b, uint64_t layout, uint32_t stages, uint32_t offset,
                                          uint32_t size, uint64_t, void* values) {
         // Vulkan requires a size above 0 and real data, so a call with either missing records
         // nothing.
         if (size && values)
             vkt()->vkCmdPushConstants(cmd(b), h<VkPipelineLayout>(layout), stages, offset, size, values);
     })},
    {k_vk_vkCmdResetEvent, {handle("event", kVkEvent, "event")}, 1,
     hostCall<k_vk_vkCmdResetEvent>([](const GlCall&, uint64_t b, uint64_t event, uint32_t stages) {
         vkt()->vkCmdResetEvent(cmd(b), h<VkEvent>(event), stages);
     })},
    {k_vk_vkCmdResetQueryPool, {handle("queryPool", kVkQueryPool, "query pool")}, 1,
     hostCall<k_vk_vkCmdResetQueryPool>([](const GlCall&, uint64_t b, uint64_t pool, uint32_t first, uint32_t count) {
         vkt()->vkCmdResetQueryPool(cmd(b), h<VkQueryPool>(pool), first, count);
     })},
    {k_vk_vkCmdResolveImage,
     {handle("srcImage", kVkImage, "image"), handle("dstImage", kVkImage, "image"),
      structs("pRegions", "VkImageResolve", "regionCount")},
     3,
     hostCall<k_vk_vkCmdResolveImage>([](const GlCall&, uint64_t b, uint64_t src, uint32_t srcLayout, uint64_t dst,
                                         uint32_t dstLayout, uint32_t n, uint64_t, VkImageResolve* regions) {
         vkt()->vkCmdResolveImage(cmd(b), h<VkImage>(src), VkImageLayout(srcLayout), h<VkImage>(dst),
                                  VkImageLayout(dstLayout), n, regions);
     })},
    {k_vk_vkCmdSetBlendConstants, {}, 0,
     hostCall<k_vk_vkCmdSetBlendConstants>([](const GlCall&, uint64_t b, const float* constants) {
         // A fixed array of floats arrives as one parameter, without the separate address word
         // that the counted arrays have.
         vkt()->vkCmdSetBlendConstants(cmd(b), constants);
     })},
    {k_vk_vkCmdSetDepthBias, {}, 0,
     hostCall<k_vk_vkCmdSetDepthBias>([](const GlCall&, uint64_t b, float constant, float clamp, float slope) {
         vkt()->vkCmdSetDepthBias(cmd(b), constant, clamp, slope);
     })},
    {k_vk_vkCmdSetDepthBounds, {}, 0,
     hostCall<k_vk_vkCmdSetDepthBounds>([](const GlCall&, uint64_t b, float lo, float hi) {
         vkt()->vkCmdSetDepthBounds(cmd(b), lo, hi);
     })},
    {k_vk_vkCmdSetEvent, {handle("event", kVkEvent, "event")}, 1,
     hostCall<k_vk_vkCmdSetEvent>([](const GlCall&, uint64_t b, uint64_t event, uint32_t stages) {
         vkt()->vkCmdSetEvent(cmd(b), h<VkEvent>(event), stages);
     })},
    {k_vk_vkCmdSetLineWidth, {}, 0,
     hostCall<k_vk_vkCmdSetLineWidth>([](const GlCall&, uint64_t b, float width) { vkt()->vkCmdSetLineWidth(cmd(b), width); })},
    {k_vk_vkCmdSetScissor, {structs("pScissors", "VkRect2D", "scissorCount")}, 1,
     hostCall<k_vk_vkCmdSetScissor>([](const GlCall&, uint64_t b, uint32_t first, uint32_t n, uint64_t, VkRect2D* r) {
         vkt()->vkCmdSetScissor(cmd(b), first, n, r);
     })},
    {k_vk_vkCmdSetStencilCompareMask, {}, 0,
     hostCall<k_vk_vkCmdSetStencilCompareMask>([](const GlCall&, uint64_t b, uint32_t face, uint32_t mask) {
         vkt()->vkCmdSetStencilCompareMask(cmd(b), face, mask);
     })},
    {k_vk_vkCmdSetStencilReference, {}, 0,
     hostCall<k_vk_vkCmdSetStencilReference>([](const GlCall&, uint64_t b, uint32_t face, uint32_t reference) {
         vkt()->vkCmdSetStencilReference(cmd(b), face, reference);
     })},
    {k_vk_vkCmdSetStencilWriteMask, {}, 0,
     hostCall<k_vk_vkCmdSetStencilWriteMask>([](const GlCall&, uint64_t b, uint32_t face, uint32_t mask) {
         vkt()->vkCmdSetStencilWriteMask(cmd(b), face, mask);
     })},
    {k_vk_vkCmdSetViewport, {structs("pViewports", "VkViewport", "viewportCount")}, 1,
     hostCall<k_vk_vkCmdSetViewport>([](const GlCall&, uint64_t b, uint32_t first, uint32_t n, uint64_t, VkViewport* v) {
         vkt()->vkCmdSetViewport(cmd(b), first, n, v);
     })},
    {k_vk_vkCmdUpdateBuffer, {handle("dstBuffer", kVkBuffer, "buffer")}, 1,
     hostCall<k_vk_vkCmdUpdateBuffer>([](const GlCall&, uint64_t b, uint64_t dst, uint64_t offset, uint64_t size,
                                         uint64_t, void* data) {
         // Same guard as for push constants: without bytes to write there is no command to record.
         if (size && data)
             vkt()->vkCmdUpdateBuffer(cmd(b), h<VkBuffer>(dst), offset, size, data);
     })},
    {k_vk_vkCmdWaitEvents,
     {handles("pEvents", "eventCount", kVkEvent, "event"), kBarriers[0], kBarriers[1], kBarriers[2]},
     4,
     hostCall<k_vk_vkCmdWaitEvents>([](const GlCall&, uint64_t b, uint32_t n, uint64_t, uint64_t* events, uint32_t src,
                                       uint32_t dst, uint32_t nm, uint64_t, VkMemoryBarrier* m, uint32_t nb, uint64_t,
                                       VkBufferMemoryBarrier* bb, uint32_t ni, uint64_t, VkImageMemoryBarrier* ib) {
         // The fullest row, using all four Arg slots: the events as translated handles, then the
         // three barrier arrays.
         vkt()->vkCmdWaitEvents(cmd(b), n, reinterpret_cast<VkEvent*>(events), src, dst, nm, m, nb, bb, ni, ib);
     })},
    {k_vk_vkCmdWriteTimestamp, {handle("queryPool", kVkQueryPool, "query pool")}, 1,
     hostCall<k_vk_vkCmdWriteTimestamp>([](const GlCall&, uint64_t b, uint32_t stage, uint64_t pool, uint32_t q) {
         vkt()->vkCmdWriteTimestamp(cmd(b), VkPipelineStageFlagBits(stage), h<VkQueryPool>(pool), q);
     })},
};

// A linear search by exact name, -1 when absent. Registration uses it once per argument,
// queriesOfRow on each query command.
int fieldIndex(const calls::DecodeRow& row, const char* name) {
    for (int i = 0; i < row.fieldCount; ++i)
        if (!strcmp(row.fields[i].name, name))
            return i;
    return -1;
}

// Must not grow once rowByHandler has been filled, because that table holds pointers to its
// elements and a reallocation would leave them dangling.
std::vector<Row> resolved;

// ---- The copy into ASTC images ----

const char kNoMemory[] = "Could not find a host<=>target vulkan device memory mapping for target [%p] \n";

// The decoded pixels' staging objects, made host-visible and coherent; false with nothing left.
bool makeStaging(_reconciler_object_manager_data_vk_device* device, uint64_t size, VkBuffer* buffer,
                 VkDeviceMemory* memory, void** mapped) {
    // The buffer is only ever a copy source on the GPU, so transfer source is the one usage asked
    // for.
    hostwire_vk_imports* t = vkt();
    const VkDevice d = handleOf<VkDevice>(device->host_device);
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (t->vkCreateBuffer(d, &info, nullptr, buffer) != VK_SUCCESS) {
        log(kError, "Could not create buffer for ASTC support\n");
        return false;
    }
    VkMemoryRequirements needs{};
    t->vkGetBufferMemoryRequirements(d, *buffer, &needs);
    // Host-visible so the decoder can write through a mapping, coherent so that no flush is needed
    // before the GPU reads.
    const uint32_t want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    const uint32_t type = reconciler_object_manager_vk_find_properties(&device->host_memory_properties(),
                                                                       needs.memoryTypeBits, want);
    // This value is the lookup's answer for no suitable type. The buffer already exists by then
    // and is destroyed before returning.
    if (type == 0xFFFFFFFFu) {
        log(kFatal, "Could not find memory heap with %d memory type, create buffer for astc support failed.\n",
            int(needs.memoryTypeBits | want));
        t->vkDestroyBuffer(d, *buffer, nullptr);
        return false;
    }
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The driver may ask for more than the buffer's size, for alignment for instance. The
    // allocation follows its figure, while the mapping below covers only the bytes that will be
    // written.
    allocate.allocationSize = needs.size;
    allocate.memoryTypeIndex = type;
    *memory = VK_NULL_HANDLE;
    if (t->vkAllocateMemory(d, &allocate, nullptr, memory) != VK_SUCCESS ||
        t->vkBindBufferMemory(d, *buffer, *memory, 0) != VK_SUCCESS ||
        t->vkMapMemory(d, *memory, 0, size, 0, mapped) != VK_SUCCESS) {
        log(kError, "Map buffer failed for ASTC support\n");
        t->vkDestroyBuffer(d, *buffer, nullptr);
        if (*memory)
            t->vkFreeMemory(d, *memory, nullptr);
        return false;
    }
    return true;
}

// Decodes each region from its own place in the source buffer into its own part of a staging
// buffer, and points the regions there; false, with the line that says why, when a region's
// blocks leave the source's memory or the host objects cannot be had.
bool decodeRegions(HandlerFrame& f, uint64_t srcBuffer, const _reconciler_object_manager_data_vk_buffer& src, const _reconciler_object_manager_data_vk_image& image,
                   uint32_t count, VkBufferImageCopy* regions, VkBuffer* staging) {
    // The decoder reads the buffer's memory from the CPU, so the record of the memory bound to the
    // buffer is needed, not just the buffer's handle.
    _reconciler_object_manager_data_vk_device_memory* m = nullptr;
    if (!reconciler_object_manager_vk_get_host_device_memory_data(f.device, src.bound_memory, &m)) {
        log(kFatal, kNoMemory, asPtr(src.bound_memory));
        return false;
    }
    hostwire_vk_imports* t = vkt();
    const VkDevice d = handleOf<VkDevice>(f.device->host_device);
    // The source's bytes: the target's mapping where the host holds one, else the whole memory.
    const uint8_t* base = nullptr;
    // from is where the readable window starts in the memory object and reach is its length in
    // bytes. base points at the start of that window, so offsets into the memory need from
    // subtracted.
    uint64_t from = 0, reach = 0;
    void* temporary = nullptr;
    if (m->host_mapped_pointer()) {
        base = reinterpret_cast<const uint8_t*>(uintptr_t(m->host_mapped_pointer()));
        from = m->mapped_offset();
        reach = m->mapped_size();
    } else if (t->vkMapMemory(d, handleOf<VkDeviceMemory>(m->host_memory), 0, VK_WHOLE_SIZE, 0, &temporary) ==
               VK_SUCCESS) {
        base = static_cast<const uint8_t*>(temporary);
        // The temporary mapping covers the whole allocation, so from stays 0 and offsets in the
        // window equal offsets in the memory.
        reach = m->allocation_size;
    } else {
        log(kError, "Could not map buffer for ASTC support\n");
        return false;
    }
    const int32_t format = int32_t(image.create_info.format);
    uint8_t bw = 0, bh = 0;
    get_astc_blockdim(format, &bw, &bh);
    // A region covers its layers, or its depth, as slices of blocks one after the other in the
    // buffer; each slice is decoded into its own width x height pixels of the staging buffer.
    struct Place {
        // at is relative to base, slice is the bytes of one compressed slice, pitch those of one
        // row of blocks, and out is the region's start in the staging buffer.
        uint64_t at, slice, slices, pitch, out;
    };
    std::vector<Place> places(count);
    uint64_t total = 0;
    // With a zero block dimension the loop never starts, which keeps the divisions below from
    // dividing by zero.
    bool ok = bw && bh;
    for (uint32_t i = 0; ok && i < count; ++i) {
        const VkBufferImageCopy& r = regions[i];
        const uint64_t w = r.imageExtent.width, hgt = r.imageExtent.height;
        // Vulkan lets a row length or image height of 0 mean tightly packed, so the extent stands
        // in for it.
        const uint64_t rowTexels = r.bufferRowLength ? r.bufferRowLength : w;
        const uint64_t rows = r.bufferImageHeight ? r.bufferImageHeight : hgt;
        // Depth and layers are multiplied, so one formula serves both. A volume 4 deep with one
        // layer gives 4 slices, and so does a flat image with 4 layers.
        const uint64_t slices = uint64_t(r.imageExtent.depth) * r.imageSubresource.layerCount;
        // Empty extents and rows shorter than the region are refused. This also guarantees that
        // pitch and blockRows are at least one block, so the divisions by them below are valid.
        if (!w || !hgt || !slices || rowTexels < w || rows < hgt) {
            log(kError, "vk_vkCmdCopyBufferToImage: region %u of %llux%llu ASTC texels in %llu slices in rows of %llu "
                        "texels is no copy; nothing is copied.\n",
                i, (unsigned long long)w, (unsigned long long)hgt, (unsigned long long)slices,
                (unsigned long long)rowTexels);
            ok = false;
            break;
        }
        // In the memory: the buffer's place, the region's offset, its blocks, all in 64 bits and
        // each product checked against what the memory holds before it is taken.
        const uint64_t pitch = (rowTexels + bw - 1) / bw * 16;
        const uint64_t blockRows = (rows + bh - 1) / bh;
        // If this addition wraps, the sum is smaller than memory_offset, which the next two
        // statements test for.
        const uint64_t at = src.memory_offset + r.bufferOffset;
        // What remains in the window after the region's start. With memory_offset 4096,
        // bufferOffset 256, from 1024 and reach 8192, at is 4352, the region starts 3328 bytes
        // into the window, and room is 4864.
        const uint64_t room = at >= src.memory_offset && at >= from && at - from <= reach ? reach - (at - from) : 0;
        // Dividing room instead of multiplying the sizes keeps the test from overflowing. The
        // order matters: pitch * blockRows is formed only after it is known to fit in room. With
        // the 144-byte slice and 4864 bytes of room, up to 33 slices pass.
        const bool inside = at >= src.memory_offset && at >= from && at - from <= reach && pitch <= room &&
                            blockRows <= room / pitch && slices <= room / (pitch * blockRows);
        if (!inside) {
            log(kError, "vk_vkCmdCopyBufferToImage: region %u of %llux%llu ASTC texels at offset %llu does not lie "
                        "in the source buffer's memory; nothing is copied.\n",
                i, (unsigned long long)w, (unsigned long long)hgt, (unsigned long long)r.bufferOffset);
            ok = false;
            break;
        }
        // Regions are laid out one after the other in the staging buffer, each starting where the
        // total stood before it.
        places[i] = {at - from, pitch * blockRows, slices, pitch, total};
        // Four bytes per decoded pixel, without row padding. A region of 8x8 with 2 layers adds 8
        // * 8 * 4 * 2 = 512, so the next region starts at byte 512.
        total += w * hgt * 4 * slices;
    }
    // Coherent memory the target has mapped needs no flush: its latest blocks are in its mapping.
    if (ok && m->host_mapped_pointer() && m->target_mapped_address() && f.device->coherent_memories.count(src.bound_memory))
        for (uint32_t i = 0; i < count; ++i)
            readFromTarget(f.call, m->target_mapped_address() + places[i].at,
                           reinterpret_cast<uint8_t*>(uintptr_t(m->host_mapped_pointer())) + places[i].at,
                           places[i].slice * places[i].slices);
    // Made only after all regions have passed, when total is final, so one buffer serves the whole
    // command.
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* pixels = nullptr;
    if (ok && !makeStaging(f.device, total, staging, &memory, &pixels))
        ok = false;
    for (uint32_t i = 0; ok && i < count; ++i) {
        VkBufferImageCopy& r = regions[i];
        // Bytes of one decoded slice, the step between slices in the staging buffer. It uses the
        // region's own width and height, not the padded row length of the source.
        const uint64_t out = uint64_t(r.imageExtent.width) * r.imageExtent.height * 4;
        // Slice k is read k compressed slices after the region's start and written k decoded
        // slices after its place in the staging buffer. A failure stops this loop and the outer
        // one.
        for (uint64_t k = 0; ok && k < places[i].slices; ++k)
            ok = reconciler_helpers_decodeASTCtoRGBA8888(format, int32_t(r.imageExtent.width),
                                                         int32_t(r.imageExtent.height),
                                                         base + places[i].at + k * places[i].slice, places[i].slice,
                                                         places[i].pitch,
                                                         static_cast<uint8_t*>(pixels) + places[i].out + k * out, out,
                                                         0);
        // The region now describes decoded pixels: its place in the staging buffer, and zeros for
        // row length and height, since the pixels are tightly packed. The image side of the region
        // stays as it was.
        r.bufferOffset = places[i].out;
        r.bufferRowLength = 0;
        r.bufferImageHeight = 0;
    }
    // Set only if this function made the mapping itself. A mapping that the host already held
    // stays in place for its owner.
    if (temporary)
        t->vkUnmapMemory(d, handleOf<VkDeviceMemory>(m->host_memory));
    if (memory) {
        t->vkUnmapMemory(d, memory);
        if (ok) {
            // The command is only being recorded, so the GPU has yet to read these objects. They
            // are kept under the target's source buffer handle until releaseStaging is called for
            // that buffer or for all.
            f.device->astc_staging.emplace(srcBuffer, std::make_pair(word(*staging), word(memory)));
        } else {
            // After a failed decode the caller records nothing, so no command refers to the buffer
            // and it can go at once.
            t->vkDestroyBuffer(d, *staging, nullptr);
            t->vkFreeMemory(d, memory, nullptr);
        }
    }
    return ok;
}

// Has a handler of its own because it may replace the source buffer and rewrite the regions. Both
// objects are fetched as full records instead of bare handles: the buffer's memory and the image's
// format decide which way the copy goes.
void copyBufferToImage(const GlCall& c, uint64_t buffer, uint64_t srcBuffer, uint64_t dstImage, uint32_t layout,
                       uint32_t count, uint64_t, VkBufferImageCopy* regions) {
    HandlerFrame f(c, "vk_vkCmdCopyBufferToImage", false);
    uint64_t host = 0;
    if (!f.lockCommandBuffer(buffer, &host))
        return;
    _reconciler_object_manager_data_vk_buffer* src = nullptr;
    _reconciler_object_manager_data_vk_image* image = nullptr;
    if (!reconciler_object_manager_vk_get_host_buffer_data(f.device, srcBuffer, &src) || !srcBuffer) {
        log(kFatal, "Could not find a host<=>target vulkan buffer mapping for target [%p] \n", asPtr(srcBuffer));
        return;
    }
    if (!reconciler_object_manager_vk_get_host_image_data(f.device, dstImage, &image) || !dstImage) {
        log(kFatal, "Could not find a host<=>target vulkan image mapping for target [%p] \n", asPtr(dstImage));
        return;
    }
    if (count && !regions) {
        f.mappingFailed("pRegions");
        return;
    }
    // Preparation comes before decoding, which reads and rewrites these same regions in place.
    for (uint32_t i = 0; i < count; ++i)
        if (!prepareHost(prepare_host_VkBufferImageCopy, f.device, &regions[i])) {
            log(kWarn, "%s: could not accomplish a host<=>target mapping for argument pRegions[%d]\n", f.name, int(i));
            return;
        }
    // The ordinary source. decodeRegions overwrites it with the staging buffer; in any other case
    // the copy runs from the target's own buffer.
    VkBuffer from = handleOf<VkBuffer>(src->host_buffer);
    // The target's data: flushed or unmapped, or in a coherent mapping it writes without either.
    _reconciler_object_manager_data_vk_device_memory* bound = nullptr;
    // The tests are in order: memory must be bound and known as coherent before its record is
    // fetched, and bound is read only after that lookup succeeded.
    const bool coherentMapped =
        src->bound_memory && f.device->coherent_memories.count(src->bound_memory) &&
        reconciler_object_manager_vk_get_host_device_memory_data(f.device, src->bound_memory, &bound) &&
        bound->target_mapped_address();
    // Decoding needs regions, bytes from the target, bound memory and an ASTC image; if one is
    // missing the copy is recorded as it stands. The blocks are read now, during recording, from
    // what the memory holds at this moment. A failed decode drops the command.
    if (count && (src->target_written || coherentMapped) && src->bound_memory &&
        is_astc_format(int32_t(image->create_info.format)) &&
        !decodeRegions(f, srcBuffer, *src, *image, count, regions, &from))
        return;
    vkt()->vkCmdCopyBufferToImage(handleOf<VkCommandBuffer>(host), from, handleOf<VkImage>(image->host_image),
                                  VkImageLayout(layout), count, count ? regions : nullptr);
}

} // namespace

// Frees the staging pairs of one source buffer, or of the whole device when all is set, in which
// case buffer is ignored. Vulkan forbids destroying a buffer that pending work still uses, so the
// caller must pick a moment when the copies are done.
void releaseStaging(_reconciler_object_manager_data_vk_device* device, uint64_t buffer, bool all) {
    const VkDevice d = handleOf<VkDevice>(device->host_device);
    auto& staging = device->astc_staging;
    // One source buffer can have several entries, one for each decoded copy. Equal keys lie next
    // to each other, so the walk starts at the first and stops at the first different key.
    for (auto it = all ? staging.begin() : staging.lower_bound(buffer);
         it != staging.end() && (all || it->first == buffer);) {
        vkt()->vkDestroyBuffer(d, handleOf<VkBuffer>(it->second.first), nullptr);
        vkt()->vkFreeMemory(d, handleOf<VkDeviceMemory>(it->second.second), nullptr);
        // erase returns the next entry, so the loop header has no increment; advancing the erased
        // iterator would be invalid.
        it = staging.erase(it);
    }
}

// Installs the handlers written out above by their typed signatures, then recordOne for each row
// of kRows. The copy from buffer to image belongs to the first group and has no row.
void registerCommandHandlers() {
    setTypedGlHandler<k_vk_vkCreateCommandPool>(createCommandPool);
    setTypedGlHandler<k_vk_vkDestroyCommandPool>(destroyCommandPool);
    setTypedGlHandler<k_vk_vkResetCommandPool>(resetCommandPool);
    setTypedGlHandler<k_vk_vkAllocateCommandBuffers>(allocateCommandBuffers);
    setTypedGlHandler<k_vk_vkFreeCommandBuffers>(freeCommandBuffers);
    setTypedGlHandler<k_vk_vkBeginCommandBuffer>(beginCommandBuffer);
    setTypedGlHandler<k_vk_vkEndCommandBuffer>(endCommandBuffer);
    setTypedGlHandler<k_vk_vkResetCommandBuffer>(resetCommandBuffer);
    setTypedGlHandler<k_vk_vkCmdCopyBufferToImage>(copyBufferToImage);
    // The rows are resolved on the first call only. A repeated call reuses them, so the vector
    // never grows under the pointers already handed out.
    if (resolved.empty()) {
        for (const Row& r : kRows) {
            // kRows is constant, so the positions are written into a copy.
            Row row = r;
            const calls::DecodeRow& decode = calls::kDecodeRows[r.handler];
            for (int i = 0; i < r.argCount; ++i) {
                const Arg& a = r.args[size_t(i)];
                // After this the name comparisons for these arguments are over; recordOne indexes
                // the call's words and views directly by these numbers.
                row.at[size_t(i)] = fieldIndex(decode, a.field);
                row.countAt[size_t(i)] = a.count ? fieldIndex(decode, a.count) : -1;
                row.type[size_t(i)] = a.take == Take::Structs ? structId(a.what) : -1;
                // A name that does not match the decoder's table, or an unknown structure type, is
                // reported here at start-up with the handler and the argument, before any command
                // is recorded.
                if (row.at[size_t(i)] < 0 || (a.count && row.countAt[size_t(i)] < 0) ||
                    (a.take == Take::Structs && row.type[size_t(i)] < 0))
                    log(kFatal, "%s: no argument %s\n", decode.handler, a.field);
            }
            resolved.push_back(row);
        }
    }
    // A separate loop, run after all rows have been pushed, because only then do the elements have
    // their final addresses.
    for (const Row& r : resolved) {
        rowByHandler[size_t(r.handler)] = &r;
        // The same routine is installed under each handler's name; it finds out which command it
        // serves from c.row.
        setGlHandler(calls::kDecodeRows[r.handler].handler, recordOne);
    }
}

} // namespace recon::vk
