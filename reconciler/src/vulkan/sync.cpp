// Fences, semaphores, events and query pools, and the submissions that signal them. A fence or
// semaphore the target handed to an image acquisition counts as signalled until it is reset or
// waited on, since the host never signals it. Host calls that block (fence waits, the idle wait
// of a submission with coherent memory) run with the device's lock let go, so that another
// target thread can still submit the work they wait for.
#include <cstring>
#include <vector>

#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "vk_handlers.h"
#include "vk_rows.h"

namespace recon::vk {

namespace {

// The frame's close for calls whose non-success results are answers: the result still reaches
// the shim, and the check is skipped when `answer` accepts it.
template <typename Answer>
int32_t finishAnswering(HandlerFrame& f, Answer answer) {
    f.hasResult = false;
    f.finish();
    if (f.result != VK_SUCCESS)
        reconciler_shim_dispatch_set_return_value_message(f.call.pid, f.call.tid, 4, &f.result);
    const int32_t target = int32_t(uint32_t(f.call.result));
    if (!answer(f.result, target))
        check_vk_result(f.name, target, f.result);
    return f.result;
}

// A host call that may block, made with the device's lock let go.
template <typename Run>
bool unlocked(HandlerFrame& f, Run run) {
    return reconciler_object_manager_vk_unlocked(
        f.device, [](void* a) { (*static_cast<Run*>(a))(); }, &run);
}

void createFence(const GlCall& c, uint64_t device, uint64_t, VkFenceCreateInfo* info, uint64_t, VkAllocationCallbacks*,
                 uint64_t, uint64_t* pFence, uint32_t) {
    createOne<kVkFence, VkFenceCreateInfo, VkFence>(c, "vk_vkCreateFence", "VkFenceCreateInfo", "fence", device, info,
                                                    pFence, "pFence", vkt()->vkCreateFence,
                                                    [](VkFenceCreateInfo*) {});
}
void destroyFence(const GlCall& c, uint64_t device, uint64_t fence, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkFence, VkFence>(c, "vk_vkDestroyFence", "fence", "fence", device, fence, vkt()->vkDestroyFence);
}
void createSemaphore(const GlCall& c, uint64_t device, uint64_t, VkSemaphoreCreateInfo* info, uint64_t,
                     VkAllocationCallbacks*, uint64_t, uint64_t* pSemaphore, uint32_t) {
    createOne<kVkSemaphore, VkSemaphoreCreateInfo, VkSemaphore>(
        c, "vk_vkCreateSemaphore", "VkSemaphoreCreateInfo", "semaphore", device, info, pSemaphore, "pSemaphore",
        vkt()->vkCreateSemaphore, [](VkSemaphoreCreateInfo*) {});
}
void destroySemaphore(const GlCall& c, uint64_t device, uint64_t semaphore, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkSemaphore, VkSemaphore>(c, "vk_vkDestroySemaphore", "semaphore", "semaphore", device, semaphore,
                                          vkt()->vkDestroySemaphore);
}
void createEvent(const GlCall& c, uint64_t device, uint64_t, VkEventCreateInfo* info, uint64_t, VkAllocationCallbacks*,
                 uint64_t, uint64_t* pEvent, uint32_t) {
    createOne<kVkEvent, VkEventCreateInfo, VkEvent>(c, "vk_vkCreateEvent", "VkEventCreateInfo", "event", device, info,
                                                    pEvent, "pEvent", vkt()->vkCreateEvent,
                                                    [](VkEventCreateInfo*) {});
}
void destroyEvent(const GlCall& c, uint64_t device, uint64_t event, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkEvent, VkEvent>(c, "vk_vkDestroyEvent", "event", "event", device, event, vkt()->vkDestroyEvent);
}
void createQueryPool(const GlCall& c, uint64_t device, uint64_t, VkQueryPoolCreateInfo* info, uint64_t,
                     VkAllocationCallbacks*, uint64_t, uint64_t* pQueryPool, uint32_t) {
    createOne<kVkQueryPool, VkQueryPoolCreateInfo, VkQueryPool>(
        c, "vk_vkCreateQueryPool", "VkQueryPoolCreateInfo", "querypool", device, info, pQueryPool, "pQueryPool",
        vkt()->vkCreateQueryPool, [](VkQueryPoolCreateInfo*) {});
}
void destroyQueryPool(const GlCall& c, uint64_t device, uint64_t pool, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkQueryPool, VkQueryPool>(c, "vk_vkDestroyQueryPool", "query pool", "querypool", device, pool,
                                          vkt()->vkDestroyQueryPool);
}

const char kNoFence[] = "Could not find a host<=>target vulkan fence mapping for target [%p] \n";
const char kNoFenceRecord[] = "Could not get a host<=>target vulkan fence mapping for target fence [%p] \n";
const char kNoEvent[] = "Could not find a host<=>target vulkan event mapping for target [%p] \n";

void resetFences(const GlCall& c, uint64_t device, uint32_t count, uint64_t, uint64_t* fences, uint32_t) {
    HandlerFrame f(c, "vk_vkResetFences", true);
    const bool locked = f.lockDevice(device);
    // A count with no array names no fence the host could reset.
    if (locked && count && !fences) {
        f.mappingFailed("pFences");
    } else if (locked) {
        // Null entries reset nothing, and the host is not handed them.
        std::vector<VkFence> host;
        std::vector<_reconciler_object_manager_data_vk_fence*> records;
        bool ok = true;
        for (uint32_t i = 0; i < count && ok; ++i) {
            _reconciler_object_manager_data_vk_fence* r = nullptr;
            if (!fences[i])
                continue;
            if (!reconciler_object_manager_vk_get_host_fence_data(f.device, fences[i], &r)) {
                log(kFatal, kNoFence, asPtr(fences[i]));
                ok = false;
            } else {
                host.push_back(handleOf<VkFence>(r->host_fence));
                records.push_back(r);
            }
        }
        if (ok) {
            f.result = host.empty() ? VK_SUCCESS
                                    : vkt()->vkResetFences(handleOf<VkDevice>(f.device->host_device),
                                                           uint32_t(host.size()), host.data());
            // Unsignalled again: the next submission signals it on the host.
            for (_reconciler_object_manager_data_vk_fence* r : records)
                if (f.result == VK_SUCCESS)
                    r->acquire_signalled() = false;
        }
    }
    f.finish();
}

void getFenceStatus(const GlCall& c, uint64_t device, uint64_t fence, uint32_t) {
    HandlerFrame f(c, "vk_vkGetFenceStatus", true);
    _reconciler_object_manager_data_vk_fence* r = nullptr;
    if (f.lockDevice(device)) {
        if (!reconciler_object_manager_vk_get_host_fence_data(f.device, fence, &r) || !fence)
            log(kFatal, kNoFenceRecord, asPtr(fence));
        else
            f.result = r->acquire_signalled() ? VK_SUCCESS
                                    : vkt()->vkGetFenceStatus(handleOf<VkDevice>(f.device->host_device),
                                                              handleOf<VkFence>(r->host_fence));
    }
    // Unlike an event's or a query's, a fence's answer is quiet only where the target's matches
    // it: alone on the host the target's is success, so a fence not yet signalled is told of.
    finishAnswering(f, [](int32_t host, int32_t target) {
        return (host == VK_SUCCESS || host == VK_NOT_READY) && host == target;
    });
}

void waitForFences(const GlCall& c, uint64_t device, uint32_t count, uint64_t, uint64_t* fences, uint32_t waitAll,
                   uint64_t timeout, uint32_t) {
    HandlerFrame f(c, "vk_vkWaitForFences", true);
    if (f.lockDevice(device)) {
        std::vector<uint64_t> host(fences ? fences : nullptr, fences ? fences + count : nullptr);
        uint32_t left = uint32_t(host.size());
        const bool ok = reconciler_object_manager_vk_get_valid_fence(f.device, &left, host.data());
        if (!ok) {
            log(kFatal, "Could not find mapping for parameter pFences\n");
        } else if (left == 0 || (!waitAll && left < host.size())) {
            // All count as signalled, or any does and any is enough.
            f.result = VK_SUCCESS;
        } else {
            const VkDevice d = handleOf<VkDevice>(f.device->host_device);
            int32_t r = VK_ERROR_DEVICE_LOST;
            if (unlocked(f, [&] { r = vkt()->vkWaitForFences(d, left, reinterpret_cast<VkFence*>(host.data()),
                                                             waitAll ? VK_TRUE : VK_FALSE, timeout); }))
                f.result = r;
            else
                f.result = VK_ERROR_DEVICE_LOST;
        }
    }
    finishAnswering(f, [](int32_t host, int32_t target) { return host >= 0 && (!targetRuns() || host == target); });
}

template <typename Call>
void onEvent(const GlCall& c, const char* name, uint64_t device, uint64_t event, Call call, bool answers) {
    HandlerFrame f(c, name, true);
    uint64_t host = 0;
    if (f.lockDevice(device)) {
        if (!reconciler_object_manager_vk_get_host_event(f.device, event, &host) || !event)
            log(kFatal, kNoEvent, asPtr(event));
        else
            f.result = call(handleOf<VkDevice>(f.device->host_device), handleOf<VkEvent>(host));
    }
    if (!answers) {
        f.finish();
        return;
    }
    finishAnswering(f, [](int32_t h, int32_t target) {
        return (h == VK_EVENT_SET || h == VK_EVENT_RESET) && (!targetRuns() || h == target);
    });
}
void getEventStatus(const GlCall& c, uint64_t device, uint64_t event, uint32_t) {
    onEvent(c, "vk_vkGetEventStatus", device, event, vkt()->vkGetEventStatus, true);
}
void setEvent(const GlCall& c, uint64_t device, uint64_t event, uint32_t) {
    onEvent(c, "vk_vkSetEvent", device, event, vkt()->vkSetEvent, false);
}
void resetEvent(const GlCall& c, uint64_t device, uint64_t event, uint32_t) {
    onEvent(c, "vk_vkResetEvent", device, event, vkt()->vkResetEvent, false);
}

// What one call may hand the target, as for the GLES reads.
constexpr uint64_t kMaxResults = 256u << 20;

void getQueryPoolResults(const GlCall& c, uint64_t device, uint64_t pool, uint32_t first, uint32_t count,
                         uint64_t dataSize, uint64_t pData, void*, uint64_t stride, uint32_t flags, uint32_t) {
    HandlerFrame f(c, "vk_vkGetQueryPoolResults", true);
    if (f.lockDevice(device)) {
        // The host writes count results at the stride, each up to eleven statistics and the
        // availability word, whatever dataSize says: the buffer holds that much, zeroed.
        const uint64_t each = (flags & VK_QUERY_RESULT_64_BIT) ? 8 : 4;
        const uint64_t reach = count ? (uint64_t(count) - 1) * stride + 12 * each : 0;
        const uint64_t room = reach > dataSize ? reach : dataSize;
        _reconciler_object_manager_data_vk_query_pool* r = nullptr;
        if (!pool || !reconciler_object_manager_vk_get_host_query_pool_data(f.device, pool, &r)) {
            log(kFatal, "Could not find a host<=>target vulkan query pool mapping for target [%p] \n", asPtr(pool));
        } else if (!queriesInPool(f.name, pool, *r, first, count)) {
            // nothing is asked of the host
        } else if (room > kMaxResults || (count && stride > kMaxResults)) {
            log(kError, "vk_vkGetQueryPoolResults: %llu bytes of results pass the 256 MiB a call may write; nothing is "
                        "written.\n",
                (unsigned long long)room);
        } else {
            std::vector<uint8_t> data(size_t(room), 0);
            f.result = vkt()->vkGetQueryPoolResults(handleOf<VkDevice>(f.device->host_device),
                                                    handleOf<VkQueryPool>(r->host), first, count, size_t(dataSize),
                                                    data.data(), stride, flags);
            // No room is still a write, of no bytes.
            const uint8_t none = 0;
            if (pData && !targetRuns())
                reconciler_shim_dispatch_write_to_shim_address_space(c.pid, c.tid, uint32_t(dataSize),
                                                                     dataSize ? data.data() : &none, pData);
        }
    }
    finishAnswering(f, [](int32_t h, int32_t target) {
        return (h == VK_SUCCESS || h == VK_NOT_READY) && (!targetRuns() || h == target);
    });
}

// The host fence of a submission: null for none, and for one the host never signals.
bool submitFence(HandlerFrame& f, uint64_t fence, VkFence* host) {
    *host = VK_NULL_HANDLE;
    if (!fence)
        return true;
    _reconciler_object_manager_data_vk_fence* r = nullptr;
    if (!reconciler_object_manager_vk_get_host_fence_data(f.device, fence, &r)) {
        log(kFatal, kNoFenceRecord, asPtr(fence));
        return false;
    }
    *host = r->acquire_signalled() ? VK_NULL_HANDLE : handleOf<VkFence>(r->host_fence);
    return true;
}

// One submit info as the host takes it, in arrays of its own: wait semaphores that count as
// signalled go together with their stage masks, and are consumed; command buffers must all be
// paired on the queue's device.
struct HostSubmit {
    std::vector<VkSemaphore> waits;
    std::vector<VkPipelineStageFlags> stages;
    std::vector<VkCommandBuffer> buffers;
    std::vector<uint64_t> signals;
    // Semaphores an acquisition signalled that this submission consumes: signalled again when
    // the submission never reaches the host.
    std::vector<_reconciler_object_manager_data_vk_semaphore*> consumed;
};

void giveBack(std::vector<HostSubmit>& held) {
    for (HostSubmit& h : held)
        for (_reconciler_object_manager_data_vk_semaphore* r : h.consumed)
            r->acquire_signalled() = true;
}

bool convertSubmit(HandlerFrame& f, uint64_t queueDevice, VkSubmitInfo* info, HostSubmit* out) {
    bool whole = true;
    const auto* waits = reinterpret_cast<const uint64_t*>(info->pWaitSemaphores);
    for (uint32_t i = 0; waits && i < info->waitSemaphoreCount; ++i) {
        _reconciler_object_manager_data_vk_semaphore* r = nullptr;
        if (!reconciler_object_manager_vk_get_host_semaphore_data(f.device, waits[i], &r) || !waits[i]) {
            log(kError, "Can't find mapping for target semaphone [%p], data desync ahead.\n", asPtr(waits[i]));
            whole = false;
            continue;
        }
        if (r->acquire_signalled()) {
            r->acquire_signalled() = false; // the wait consumes it
            out->consumed.push_back(r);
            continue;
        }
        out->waits.push_back(handleOf<VkSemaphore>(r->host_semaphore));
        out->stages.push_back(info->pWaitDstStageMask ? info->pWaitDstStageMask[i]
                                                      : VkPipelineStageFlags(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT));
    }
    const auto* signals = reinterpret_cast<const uint64_t*>(info->pSignalSemaphores);
    out->signals.assign(signals ? signals : nullptr, signals ? signals + info->signalSemaphoreCount : nullptr);
    for (uint64_t target : out->signals) {
        _reconciler_object_manager_data_vk_semaphore* r = nullptr;
        if (target && reconciler_object_manager_vk_get_host_semaphore_data(f.device, target, &r) && r->acquire_signalled())
            out->consumed.push_back(r);
    }
    uint32_t n = uint32_t(out->signals.size());
    if (!reconciler_object_manager_vk_get_valid_semaphone(f.device, &n, out->signals.data()))
        whole = false;
    out->signals.resize(n);
    if (!whole)
        f.mappingFailed("pCreateInfo");
    const auto* buffers = reinterpret_cast<const uint64_t*>(info->pCommandBuffers);
    if (info->commandBufferCount && buffers) {
        std::vector<uint64_t> host(info->commandBufferCount);
        if (!reconciler_object_manager_vk_get_host_command_buffers_of(f.call.pid, queueDevice, buffers, host.data(),
                                                                      info->commandBufferCount)) {
            log(kFatal, "Could not find a host<=>target vulkan command buffer mapping\n");
            return false;
        }
        for (uint64_t h : host)
            out->buffers.push_back(handleOf<VkCommandBuffer>(h));
    }
    info->waitSemaphoreCount = uint32_t(out->waits.size());
    info->pWaitSemaphores = out->waits.data();
    info->pWaitDstStageMask = out->stages.data();
    info->commandBufferCount = uint32_t(out->buffers.size());
    info->pCommandBuffers = out->buffers.data();
    info->signalSemaphoreCount = n;
    info->pSignalSemaphores = reinterpret_cast<const VkSemaphore*>(out->signals.data());
    info->pNext = nullptr;
    return true;
}

// The mapped coherent memories of the device, the target's view or the host's taken across.
void coherentCopies(HandlerFrame& f, bool toHost) {
    for (uint64_t memory : f.device->coherent_memories) {
        _reconciler_object_manager_data_vk_device_memory* m = nullptr;
        if (!reconciler_object_manager_vk_get_host_device_memory_data(f.device, memory, &m)) {
            log(kError, "Can't find mapping for target memory [%p], data desync ahead.\n", asPtr(memory));
            continue;
        }
        if (!m->target_mapped_address() || !m->host_mapped_pointer())
            continue;
        uint8_t* host = reinterpret_cast<uint8_t*>(uintptr_t(m->host_mapped_pointer()));
        if (toHost)
            readFromTarget(f.call, m->target_mapped_address(), host, m->mapped_size());
        else
            writeToTarget(f.call, m->target_mapped_address(), host, m->mapped_size());
    }
}

void queueSubmit(const GlCall& c, uint64_t queue, uint32_t count, uint64_t, VkSubmitInfo* submits, uint64_t fence,
                 uint32_t) {
    HandlerFrame f(c, "vk_vkQueueSubmit", true);
    uint64_t hostQueue = 0, queueDevice = 0;
    if (!f.lockQueue(queue, &hostQueue) || !reconciler_object_manager_vk_get_queue_device(c.pid, queue, &queueDevice)) {
        f.finish();
        return;
    }
    std::vector<HostSubmit> held(submits ? count : 0);
    bool ok = submits || !count;
    for (uint32_t i = 0; ok && i < held.size(); ++i)
        ok = convertSubmit(f, queueDevice, &submits[i], &held[i]);
    VkFence hostFence = VK_NULL_HANDLE;
    if (!ok || !submitFence(f, fence, &hostFence)) {
        giveBack(held);
        f.finish();
        return;
    }
    const bool coherent = !f.device->coherent_memories.empty();
    if (coherent)
        coherentCopies(f, true);
    const VkQueue q = handleOf<VkQueue>(hostQueue);
    // No submission: the target's address beside it is not the host's to read.
    f.result = vkt()->vkQueueSubmit(q, count, count ? submits : nullptr, hostFence);
    if (f.result != VK_SUCCESS) {
        log(kError, "vkQueueSubmit on host returns %d\n", f.result);
        giveBack(held);
    } else if (coherent) {
        int32_t idle = VK_ERROR_DEVICE_LOST;
        if (!unlocked(f, [&] { idle = vkt()->vkQueueWaitIdle(q); }))
            log(kError, "vkQueueWaitIdle on host returns %d\n", VK_ERROR_DEVICE_LOST);
        else if (idle != VK_SUCCESS)
            log(kError, "vkQueueWaitIdle on host returns %d\n", idle);
        else
            coherentCopies(f, false);
    }
    f.finish();
}

void queueBindSparse(const GlCall& c, uint64_t queue, uint32_t count, uint64_t, VkBindSparseInfo* infos,
                     uint64_t fence, uint32_t) {
    HandlerFrame f(c, "vk_vkQueueBindSparse", true);
    uint64_t hostQueue = 0;
    if (!f.lockQueue(queue, &hostQueue)) {
        f.finish();
        return;
    }
    // A handle without a pair would reach the host as null: the binding is refused whole.
    bool ok = infos || !count;
    for (uint32_t i = 0; infos && i < count; ++i) {
        if (!prepareHost(prepare_host_VkBindSparseInfo, f.device, &infos[i])) {
            log(kWarn, "%s: could not accomplish a host<=>target mapping for argument pBindInfo[%d]\n", f.name, int(i));
            ok = false;
        }
        infos[i].pNext = nullptr;
    }
    VkFence hostFence = VK_NULL_HANDLE;
    if (ok && submitFence(f, fence, &hostFence))
        f.result = vkt()->vkQueueBindSparse(handleOf<VkQueue>(hostQueue), count, count ? infos : nullptr, hostFence);
    f.finish();
}

} // namespace

bool queriesInPool(const char* name, uint64_t pool, const _reconciler_object_manager_data_vk_query_pool& record, uint32_t first, uint32_t count) {
    if (uint64_t(first) + count <= record.query_count)
        return true;
    log(kError, "%s: queries %u to %llu pass the %u of query pool [%p]; nothing is asked of the host.\n", name, first,
        (unsigned long long)(uint64_t(first) + count) - 1, record.query_count, asPtr(pool));
    return false;
}

void registerSyncHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkCreateFence>(createFence);
    setTypedGlHandler<k_vk_vkDestroyFence>(destroyFence);
    setTypedGlHandler<k_vk_vkResetFences>(resetFences);
    setTypedGlHandler<k_vk_vkGetFenceStatus>(getFenceStatus);
    setTypedGlHandler<k_vk_vkWaitForFences>(waitForFences);
    setTypedGlHandler<k_vk_vkCreateSemaphore>(createSemaphore);
    setTypedGlHandler<k_vk_vkDestroySemaphore>(destroySemaphore);
    setTypedGlHandler<k_vk_vkCreateEvent>(createEvent);
    setTypedGlHandler<k_vk_vkDestroyEvent>(destroyEvent);
    setTypedGlHandler<k_vk_vkGetEventStatus>(getEventStatus);
    setTypedGlHandler<k_vk_vkSetEvent>(setEvent);
    setTypedGlHandler<k_vk_vkResetEvent>(resetEvent);
    setTypedGlHandler<k_vk_vkCreateQueryPool>(createQueryPool);
    setTypedGlHandler<k_vk_vkDestroyQueryPool>(destroyQueryPool);
    setTypedGlHandler<k_vk_vkGetQueryPoolResults>(getQueryPoolResults);
    setTypedGlHandler<k_vk_vkQueueSubmit>(queueSubmit);
    setTypedGlHandler<k_vk_vkQueueBindSparse>(queueBindSparse);
}

} // namespace recon::vk
