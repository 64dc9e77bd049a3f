// Descriptor set layouts, pools and sets: host objects paired on the device record. Each set pair
// remembers the target pool it came from, so that a pool's reset or end takes its sets' pairs
// with it and the target may hand out the same set handles again. Updates reach the host only
// when every handle their writes name has a pair.
#include <cstring>
#include <vector>

#include "vk_rows.h"
#include "vk_handlers.h"

namespace recon::vk {

namespace {

// Both formats take one %p argument, so callers pass the 64-bit handle through asPtr. The handle
// printed is the target's, since no host handle was found to print.
const char kNoPool[] = "Could not find a host<=>target vulkan descriptor pool mapping for target [%p] \n";
const char kNoSet[] = "Could not find a host<=>target vulkan descriptor set mapping for target [%p] \n";

// createOne does the pairing, so this handler supplies only the names for messages, the host
// function and a check of the create info. The target's allocation callbacks are left unused.
void createSetLayout(const GlCall& c, uint64_t device, uint64_t, VkDescriptorSetLayoutCreateInfo* info, uint64_t,
                     VkAllocationCallbacks*, uint64_t, uint64_t* pLayout, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkDescriptorSetLayout, VkDescriptorSetLayoutCreateInfo, VkDescriptorSetLayout>(
        c, "vk_vkCreateDescriptorSetLayout", "VkDescriptorSetLayoutCreateInfo", "descriptorsetlayout", device, info,
        pLayout, "pSetLayout", t->vkCreateDescriptorSetLayout,
        [](VkDescriptorSetLayoutCreateInfo* i) { return !i->bindingCount || i->pBindings; });
}

// Records of sets already allocated do not hold this handle: they carry the layout's serial, which
// inLayout uses to find the bindings.
void destroySetLayout(const GlCall& c, uint64_t device, uint64_t layout, uint64_t, VkAllocationCallbacks*) {
    destroyOne<kVkDescriptorSetLayout, VkDescriptorSetLayout>(c, "vk_vkDestroyDescriptorSetLayout",
                                                              "descriptor set layout", "descriptorsetlayout", device,
                                                              layout, vkt()->vkDestroyDescriptorSetLayout);
}

// Built like createSetLayout: the check lets a null pPoolSizes pass only when poolSizeCount is 0.
void createPool(const GlCall& c, uint64_t device, uint64_t, VkDescriptorPoolCreateInfo* info, uint64_t,
                VkAllocationCallbacks*, uint64_t, uint64_t* pPool, uint32_t) {
    hostwire_vk_imports* t = vkt();
    createOne<kVkDescriptorPool, VkDescriptorPoolCreateInfo, VkDescriptorPool>(
        c, "vk_vkCreateDescriptorPool", "VkDescriptorPoolCreateInfo", "descriptorpool", device, info, pPool,
        "pDescriptorPool", t->vkCreateDescriptorPool,
        [](VkDescriptorPoolCreateInfo* i) { return !i->poolSizeCount || i->pPoolSizes; });
}

// The sets of a pool went with its reset or end; so do their pairs.
void forgetSetsOf(_reconciler_object_manager_data_vk_device* device, uint64_t pool) {
    auto& sets = recon::vkMapOf<kVkDescriptorSet>(device);
    // erase returns the iterator after the removed pair, so the loop advances by exactly one of
    // the two ways. Stepping an erased iterator would be undefined behaviour.
    for (auto it = sets.begin(); it != sets.end();)
        it = it->second.pool == pool ? sets.erase(it) : std::next(it);
}

// Has no result to send back, so failures show only in the log and the handler returns without
// calling f.finish().
void destroyPool(const GlCall& c, uint64_t device, uint64_t pool, uint64_t, VkAllocationCallbacks*) {
    HandlerFrame f(c, "vk_vkDestroyDescriptorPool", false);
    if (!f.lockDevice(device))
        return;
    uint64_t host = 0;
    if (!reconciler_object_manager_vk_get_host_descriptor_pool(f.device, pool, &host)) {
        log(kFatal, kNoPool, asPtr(pool));
        return;
    }
    // Vulkan frees a pool's sets along with the pool, so the host needs no separate call for them.
    // Their pairs must go too, or later lookups would yield host handles that no longer exist.
    vkt()->vkDestroyDescriptorPool(handleOf<VkDevice>(f.device->host_device), handleOf<VkDescriptorPool>(host), nullptr);
    // Vulkan ignores the destruction of a null handle, and a null pool has neither sets nor a pair
    // to remove.
    if (!pool)
        return;
    forgetSetsOf(f.device, pool);
    if (!reconciler_object_manager_vk_delete_descriptor_pool(f.device, pool))
        log(kFatal, "Could not delete a host<=>target vulkan instance mapping for target descriptorpool [%p]\n",
            asPtr(pool));
}

// The pool keeps its own pair, because a reset pool stays usable; only the pairs of its sets go.
// Every path ends in f.finish(), including a failed device lookup.
void resetPool(const GlCall& c, uint64_t device, uint64_t pool, uint32_t flags, uint32_t) {
    HandlerFrame f(c, "vk_vkResetDescriptorPool", true);
    uint64_t host = 0;
    if (f.lockDevice(device)) {
        if (!pool || !reconciler_object_manager_vk_get_host_descriptor_pool(f.device, pool, &host)) {
            log(kFatal, kNoPool, asPtr(pool));
        } else {
            f.result = vkt()->vkResetDescriptorPool(handleOf<VkDevice>(f.device->host_device),
                                                    handleOf<VkDescriptorPool>(host), flags);
            // After a failed reset the set pairs stay as they were.
            if (f.result == VK_SUCCESS)
                forgetSetsOf(f.device, pool);
        }
    }
    f.finish();
}

// The target handles arrive already chosen in targets. The handler allocates as many host sets and
// pairs the two lists by index, storing with each pair what later calls need: the pool for
// forgetSetsOf and the layout's serial for inLayout.
void allocateSets(const GlCall& c, uint64_t device, uint64_t, VkDescriptorSetAllocateInfo* info, uint64_t,
                  uint64_t* targets, uint32_t) {
    HandlerFrame f(c, "vk_vkAllocateDescriptorSets", true);
    if (!f.lockDevice(device))
        return void(f.finish());
    if (!info || !info->descriptorSetCount || !info->pSetLayouts) {
        f.mappingFailed("pAllocateInfo");
        return void(f.finish());
    }
    const uint32_t count = info->descriptorSetCount;
    if (!targets) {
        f.mappingFailed("pDescriptorSets");
        return void(f.finish());
    }
    // The target's pool handle is kept for the records, because the prepared copy holds the host's
    // handle instead.
    const uint64_t pool = word(info->descriptorPool);
    // The layouts as the target names them: the preparation turns the array into host handles.
    std::vector<uint64_t> layouts(count, 0);
    for (uint32_t i = 0; info->pSetLayouts && i < count; ++i) {
        // What is stored is the serial found for the layout's handle, with 0 when there is none.
        // inLayout looks up set_layout_bindings by this value, so the two maps must agree on it.
        const auto serial = f.device->set_layout_serials.find(word(info->pSetLayouts[i]));
        layouts[i] = serial == f.device->set_layout_serials.end() ? 0 : serial->second;
    }
    // The copy is shallow: host has its own descriptorPool field, but pSetLayouts still points at
    // the array info uses. The serials must therefore be read before the preparation runs.
    VkDescriptorSetAllocateInfo host = *info;
    host.pNext = nullptr;
    // A null pool is refused even if the preparation accepts it. In the loop below, ok is tested
    // first, so the prepared array is not read after a failure; a null layout or a null target
    // handle refuses the whole allocation.
    bool ok = prepareHost(prepare_host_VkDescriptorSetAllocateInfo, f.device, &host) && host.descriptorPool;
    for (uint32_t i = 0; i < count; ++i)
        ok = ok && host.pSetLayouts[i] && targets[i];
    if (!ok) {
        f.mappingFailed("pAllocateInfo");
        return void(f.finish());
    }
    std::vector<VkDescriptorSet> made(count, VK_NULL_HANDLE);
    f.result = vkt()->vkAllocateDescriptorSets(handleOf<VkDevice>(f.device->host_device), &host, made.data());
    // The made handles are read only on success, since a failed allocation yields no usable sets.
    if (f.result == VK_SUCCESS) {
        for (uint32_t i = 0; i < count; ++i) {
            _reconciler_object_manager_data_vk_descriptor_set record;
            record.host = word(made[i]);
            record.pool = pool;
            record.layout = layouts[i];
            if (!reconciler_object_manager_vk_add_descriptor_set_with_data(f.device, targets[i], record)) {
                // The host sets stay in their pool, which lets them go at its reset or end.
                log(kFatal,
                    "Could not create a host<=>target vulkan instance mapping for host-side descriptor set [%p] and "
                    "target-side descriptor set [%p]\n",
                    asPtr(record.host), asPtr(targets[i]));
                f.result = VK_ERROR_OUT_OF_HOST_MEMORY;
                break;
            }
        }
    }
    f.finish();
}

// Works in three passes: translate every handle, free on the host, then drop the pairs. An unknown
// handle in the first pass ends the call before the host has freed anything, so a list with one
// bad entry changes nothing.
void freeSets(const GlCall& c, uint64_t device, uint64_t pool, uint32_t count, uint64_t, uint64_t* targets, uint32_t) {
    HandlerFrame f(c, "vk_vkFreeDescriptorSets", true);
    if (!f.lockDevice(device))
        return void(f.finish());
    uint64_t hostPool = 0;
    if (!pool || !reconciler_object_manager_vk_get_host_descriptor_pool(f.device, pool, &hostPool)) {
        log(kFatal, kNoPool, asPtr(pool));
        return void(f.finish());
    }
    // A count of 0 needs no array; with any other count a null one would be read in the loop
    // below.
    if (count && !targets) {
        f.mappingFailed("pDescriptorSets");
        return void(f.finish());
    }
    std::vector<VkDescriptorSet> hosts(count, VK_NULL_HANDLE);
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t h = 0;
        if (!reconciler_object_manager_vk_get_host_descriptor_set(f.device, targets[i], &h)) {
            log(kFatal, kNoSet, asPtr(targets[i]));
            return void(f.finish());
        }
        hosts[i] = handleOf<VkDescriptorSet>(h);
    }
    f.result = vkt()->vkFreeDescriptorSets(handleOf<VkDevice>(f.device->host_device),
                                           handleOf<VkDescriptorPool>(hostPool), count, hosts.data());
    // The pairs are removed only once the host has freed the sets. If it refuses, the target's
    // handles still resolve.
    if (f.result == VK_SUCCESS)
        for (uint32_t i = 0; i < count; ++i)
            if (!reconciler_object_manager_vk_delete_descriptor_set(f.device, targets[i])) {
                log(kFatal,
                    "Could not delete a host<=>target vulkan instance mapping for target-side descriptor set [%p]\n",
                    asPtr(targets[i]));
                f.result = VK_ERROR_OUT_OF_HOST_MEMORY;
                break;
            }
    f.finish();
}

// Which of a write's arrays its type reads.
enum Reads { kSamplers = 1, kViews = 2, kBuffers = 4, kTexels = 8 };
// A caller must test for a negative result before masking, because -1 has every bit set and would
// seem to read all the arrays. hostWrite returns early for that reason.
int readsOf(VkDescriptorType type) {
    switch (type) {
    case VK_DESCRIPTOR_TYPE_SAMPLER: return kSamplers;
    case VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER: return kSamplers | kViews;
    case VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE:
    case VK_DESCRIPTOR_TYPE_STORAGE_IMAGE:
    case VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT: return kViews;
    case VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER: return kTexels;
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER:
    case VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC:
    case VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC: return kBuffers;
    default: return -1; // its descriptors may lie in a chained structure the message does not carry
    }
}

// One handle of a write's arrays: every array present is translated, whatever the type. One the
// type reads must not be null (a null sampler stands for the layout's immutable one); in an array
// the type ignores a null stays null.
template <int K, typename H>
bool descriptorHandle(_reconciler_object_manager_data_vk_device* device, bool read, bool nullAllowed, H* slot) {
    // The target handle is taken out first and the slot cleared, so a failed lookup leaves null
    // behind and not a target handle. A non-null handle without a pair fails even when the type
    // ignores that array.
    const uint64_t target = word(*slot);
    uint64_t host = 0;
    *slot = VK_NULL_HANDLE;
    if (!target)
        return nullAllowed || !read;
    if (!kVkKindOps[K].getHost(device, target, &host))
        return false;
    *slot = handleOf<H>(host);
    return true;
}

// Whether elements from element on, count of them, lie in the set's layout from binding on
// (an update runs on into the bindings that follow); an ERROR line names them when not.
bool inLayout(_reconciler_object_manager_data_vk_device* device, uint64_t target, uint32_t binding, uint32_t element,
              uint32_t count) {
    _reconciler_object_manager_data_vk_descriptor_set* r = nullptr;
    if (!target || !reconciler_object_manager_vk_get_host_descriptor_set_data(device, target, &r))
        return true; // the set's own lookup tells
    const auto layout = device->set_layout_bindings.find(r->layout);
    uint64_t room = 0;
    // Tells a missing binding from one that holds no descriptors. Without it, a zero-length update
    // of an absent binding would pass as 0 <= 0.
    bool named = false;
    if (layout != device->set_layout_bindings.end()) {
        // Kept in 64 bits so that stepping past the highest 32-bit binding number cannot wrap to
        // 0.
        uint64_t next = binding;
        for (auto it = layout->second.find(binding); it != layout->second.end() && it->first == next; ++it, ++next) {
            named = true;
            room += it->second;
        }
    }
    // The sum is widened first: in 32 bits, element 4294967295 with count 2 would wrap to 1 and
    // seem to fit.
    if (named && uint64_t(element) + count <= room)
        return true;
    log(kError, "vk_vkUpdateDescriptorSets: elements %u to %llu of binding %u pass the layout of descriptor set [%p].\n",
        element, (unsigned long long)(uint64_t(element) + count) - 1, binding, asPtr(target));
    return false;
}

// Turns one write into host terms in place and returns whether all of it resolved. w is the
// caller's copy, but its arrays are shared with the message and are overwritten, so a write can be
// translated only once.
bool hostWrite(_reconciler_object_manager_data_vk_device* device, VkWriteDescriptorSet* w) {
    w->pNext = nullptr;
    uint64_t set = 0;
    const int reads = readsOf(w->descriptorType);
    // The lookup and inLayout both need the target's set handle, so they run before dstSet is
    // replaced below. If a test fails before the lookup, set stays 0 and dstSet becomes null.
    bool ok = reads >= 0 && w->dstSet && reconciler_object_manager_vk_get_host_descriptor_set(device, word(w->dstSet), &set) &&
              inLayout(device, word(w->dstSet), w->dstBinding, w->dstArrayElement, w->descriptorCount);
    w->dstSet = handleOf<VkDescriptorSet>(set);
    if (reads < 0)
        return false;
    // The arrays lie in this call's message, which the handler owns.
    if (w->descriptorCount && (reads & (kSamplers | kViews)) && !w->pImageInfo)
        ok = false;
    if (w->descriptorCount && (reads & kBuffers) && !w->pBufferInfo)
        ok = false;
    if (w->descriptorCount && (reads & kTexels) && !w->pTexelBufferView)
        ok = false;
    auto* images = const_cast<VkDescriptorImageInfo*>(w->pImageInfo);
    auto* buffers = const_cast<VkDescriptorBufferInfo*>(w->pBufferInfo);
    auto* texels = const_cast<VkBufferView*>(w->pTexelBufferView);
    // Each call stands to the left of && ok, so it still runs after an earlier failure. With the
    // operands swapped, later slots would keep target handles.
    for (uint32_t i = 0; i < w->descriptorCount; ++i) {
        if (images) {
            ok = descriptorHandle<kVkSampler>(device, reads & kSamplers, true, &images[i].sampler) && ok;
            // A view may be null only where the type does not read it, as in a plain sampler
            // write.
            ok = descriptorHandle<kVkImageView>(device, reads & kViews, false, &images[i].imageView) && ok;
        }
        if (buffers)
            ok = descriptorHandle<kVkBuffer>(device, reads & kBuffers, false, &buffers[i].buffer) && ok;
        if (texels)
            ok = descriptorHandle<kVkBufferView>(device, reads & kTexels, false, &texels[i]) && ok;
    }
    return ok;
}

// All writes and copies are translated before the host is called, and one failure holds back the
// whole batch. If only the second of three writes fails, pDescriptorWrites[1] is reported, the
// other two are still examined, and none is applied.
void updateSets(const GlCall& c, uint64_t device, uint32_t writeCount, uint64_t, VkWriteDescriptorSet* writes,
                uint32_t copyCount, uint64_t, VkCopyDescriptorSet* copies) {
    HandlerFrame f(c, "vk_vkUpdateDescriptorSets", false);
    if (!f.lockDevice(device))
        return;
    if ((writeCount && !writes) || (copyCount && !copies)) {
        f.mappingFailed(writeCount && !writes ? "pDescriptorWrites" : "pDescriptorCopies");
        return;
    }
    bool ok = true;
    // The longest text, pDescriptorWrites[4294967295], takes 29 characters and a terminator, so 48
    // bytes suffice.
    char argument[48];
    std::vector<VkWriteDescriptorSet> hostWrites(writes, writes + writeCount);
    for (uint32_t i = 0; i < writeCount; ++i)
        if (!hostWrite(f.device, &hostWrites[i])) {
            snprintf(argument, sizeof argument, "pDescriptorWrites[%u]", i);
            f.mappingFailed(argument);
            ok = false;
        }
    std::vector<VkCopyDescriptorSet> hostCopies(copies, copies + copyCount);
    for (uint32_t i = 0; i < copyCount; ++i) {
        VkCopyDescriptorSet& k = hostCopies[i];
        k.pNext = nullptr;
        // Checked before prepareHost, which swaps the set handles for host ones that inLayout
        // could not look up. Both ends of the copy must fit their own set's layout.
        const bool named = k.srcSet && k.dstSet &&
                           inLayout(f.device, word(k.srcSet), k.srcBinding, k.srcArrayElement, k.descriptorCount) &&
                           inLayout(f.device, word(k.dstSet), k.dstBinding, k.dstArrayElement, k.descriptorCount);
        if (!prepareHost(prepare_host_VkCopyDescriptorSet, f.device, &k) || !named) {
            snprintf(argument, sizeof argument, "pDescriptorCopies[%u]", i);
            f.mappingFailed(argument);
            ok = false;
        }
    }
    // A descriptor naming what the host does not hold would be read by the host's driver.
    if (ok)
        vkt()->vkUpdateDescriptorSets(handleOf<VkDevice>(f.device->host_device), writeCount, hostWrites.data(),
                                      copyCount, hostCopies.data());
}

} // namespace

// The handlers have internal linkage, so other source files can reach them only through this
// registration. Each one's parameters must match the call it is registered for.
void registerDescriptorHandlers() {
    using namespace handlers;
    setTypedGlHandler<k_vk_vkCreateDescriptorSetLayout>(createSetLayout);
    setTypedGlHandler<k_vk_vkDestroyDescriptorSetLayout>(destroySetLayout);
    setTypedGlHandler<k_vk_vkCreateDescriptorPool>(createPool);
    setTypedGlHandler<k_vk_vkDestroyDescriptorPool>(destroyPool);
    setTypedGlHandler<k_vk_vkResetDescriptorPool>(resetPool);
    setTypedGlHandler<k_vk_vkAllocateDescriptorSets>(allocateSets);
    setTypedGlHandler<k_vk_vkFreeDescriptorSets>(freeSets);
    setTypedGlHandler<k_vk_vkUpdateDescriptorSets>(updateSets);
}

} // namespace recon::vk
