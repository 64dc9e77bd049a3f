// The Vulkan half of the registry: per process the instances, physical devices, devices,
// queues and command buffers the target named; per device the host handles of 25 object kinds.
// Handles are the 64-bit values the target chose.
#pragma once

#include <vulkan/vulkan_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "reconciler/os.h"

namespace recon {

// The kinds a device holds, in the order of its maps.
enum VkKind : int {
    kVkBuffer,
    kVkBufferView,
    kVkCommandPool,
    kVkDebugReportCallback,
    kVkDescriptorPool,
    kVkDescriptorSet,
    kVkDescriptorSetLayout,
    kVkDeviceMemory,
    kVkDisplay,
    kVkDisplayMode,
    kVkEvent,
    kVkFence,
    kVkFramebuffer,
    kVkImage,
    kVkImageView,
    kVkPipeline,
    kVkPipelineCache,
    kVkPipelineLayout,
    kVkQueryPool,
    kVkRenderPass,
    kVkSampler,
    kVkSemaphore,
    kVkShaderModule,
    kVkSurface,
    kVkSwapchain,
    kVkKinds
};

// The kind's name in messages ("buffer", "debug_report_callback_ext", ...).
const char* vkKindName(VkKind kind);

} // namespace recon

// The kinds with the word the object manager names each by.
#define RECON_VK_KINDS(X)                                                                                              \
    X(kVkBuffer, buffer) X(kVkBufferView, buffer_view) X(kVkCommandPool, command_pool)                                \
    X(kVkDebugReportCallback, debug_report_callback_ext) X(kVkDescriptorPool, descriptor_pool)                        \
    X(kVkDescriptorSet, descriptor_set) X(kVkDescriptorSetLayout, descriptor_set_layout)                              \
    X(kVkDeviceMemory, device_memory) X(kVkDisplay, display_khr) X(kVkDisplayMode, display_mode_khr)                  \
    X(kVkEvent, event) X(kVkFence, fence) X(kVkFramebuffer, framebuffer) X(kVkImage, image)                           \
    X(kVkImageView, image_view) X(kVkPipeline, pipeline) X(kVkPipelineCache, pipeline_cache)                          \
    X(kVkPipelineLayout, pipeline_layout) X(kVkQueryPool, query_pool) X(kVkRenderPass, render_pass)                   \
    X(kVkSampler, sampler) X(kVkSemaphore, semaphore) X(kVkShaderModule, shader_module) X(kVkSurface, surface_khr)    \
    X(kVkSwapchain, swapchain_khr)

// Each kind's map in a device record, in the record's order.
#define RECON_VK_MAPS(X)                                                                                               \
    X(kVkBuffer, buffer, buffers) X(kVkBufferView, buffer_view, buffer_views)                                         \
    X(kVkCommandPool, command_pool, command_pools)                                                                    \
    X(kVkDebugReportCallback, debug_report_callback_ext, debug_report_callbacks)                                      \
    X(kVkDescriptorPool, descriptor_pool, descriptor_pools) X(kVkDescriptorSet, descriptor_set, descriptor_sets)      \
    X(kVkDescriptorSetLayout, descriptor_set_layout, descriptor_set_layouts)                                          \
    X(kVkDeviceMemory, device_memory, device_memories) X(kVkDisplay, display_khr, displays)                           \
    X(kVkDisplayMode, display_mode_khr, display_modes) X(kVkEvent, event, events) X(kVkFence, fence, fences)          \
    X(kVkFramebuffer, framebuffer, framebuffers) X(kVkImage, image, images) X(kVkImageView, image_view, image_views) \
    X(kVkPipeline, pipeline, pipelines) X(kVkPipelineCache, pipeline_cache, pipeline_caches)                          \
    X(kVkPipelineLayout, pipeline_layout, pipeline_layouts) X(kVkQueryPool, query_pool, query_pools)                  \
    X(kVkRenderPass, render_pass, render_passes) X(kVkSampler, sampler, samplers)                                     \
    X(kVkSemaphore, semaphore, semaphores) X(kVkShaderModule, shader_module, shader_modules)                          \
    X(kVkSurface, surface_khr, surfaces) X(kVkSwapchain, swapchain_khr, swapchains)

// The records of a device's maps, one type per kind, each starting with its host handle. The
// kinds that hold only that handle:
#define RECON_VK_HANDLE_ONLY_KINDS(X)                                                                                  \
    X(buffer_view) X(command_pool) X(debug_report_callback_ext) X(descriptor_pool) X(descriptor_set_layout)           \
    X(display_khr) X(display_mode_khr) X(event) X(framebuffer) X(image_view) X(pipeline) X(pipeline_cache)            \
    X(pipeline_layout) X(render_pass) X(sampler) X(shader_module) X(surface_khr) X(swapchain_khr)
#define RECON_VK_HANDLE_RECORD(word)                                                                                   \
    struct _reconciler_object_manager_data_vk_##word {                                                                 \
        uint64_t host = 0;                                                                                             \
    };
RECON_VK_HANDLE_ONLY_KINDS(RECON_VK_HANDLE_RECORD)
#undef RECON_VK_HANDLE_RECORD

struct _reconciler_object_manager_data_vk_buffer {
    uint64_t host_buffer = 0;
    uint64_t bound_memory = 0;
    bool target_written = false;
    uint64_t memory_offset = 0; // where it lies in bound_memory
};
// A record's field under the second name the Vulkan handlers know it by.
#define RECON_VK_ALSO(type, name, field)                                                                               \
    type& name() { return field; }                                                                                     \
    const type& name() const { return field; }

struct _reconciler_object_manager_data_vk_device_memory {
    uint64_t host_memory = 0;
    uint64_t allocation_size = 0;
    uint64_t bound_image = 0;
    uint64_t bound_buffer = 0;
    uint64_t target_address = 0; // 0 while not mapped
    uint64_t host_pointer = 0;
    uint64_t map_offset = 0;
    uint64_t map_size = 0;
    uint64_t image_offset = 0; // where bound_image lies in the memory
    RECON_VK_ALSO(uint64_t, target_mapped_address, target_address)
    RECON_VK_ALSO(uint64_t, host_mapped_pointer, host_pointer)
    RECON_VK_ALSO(uint64_t, mapped_offset, map_offset)
    RECON_VK_ALSO(uint64_t, mapped_size, map_size)
};
struct _reconciler_object_manager_data_vk_fence {
    uint64_t host_fence = 0;
    bool signalled = false;
    RECON_VK_ALSO(bool, acquire_signalled, signalled)
};
struct _reconciler_object_manager_data_vk_semaphore {
    uint64_t host_semaphore = 0;
    bool signalled = false;
    RECON_VK_ALSO(bool, acquire_signalled, signalled)
};
struct _reconciler_object_manager_data_vk_image {
    uint64_t host_image = 0;
    uint64_t bound_memory = 0;
    uint64_t host_memory = 0; // bound here for a native-buffer image
    uint64_t host_memory_size = 0;
    uint8_t native_buffer[40] = {};
    VkImageCreateInfo create_info{};
    uint64_t swapchain = 0; // the host swapchain that owns host_image, 0 for the target's own images
    RECON_VK_ALSO(uint64_t, own_memory, host_memory)
    RECON_VK_ALSO(uint64_t, own_memory_size, host_memory_size)
    using NativeBuffer = uint8_t[40];
    RECON_VK_ALSO(NativeBuffer, native_buffer_info, native_buffer)
};
struct _reconciler_object_manager_data_vk_query_pool {
    uint64_t host = 0;
    uint32_t query_count = 0; // the host's driver reads any index past it beside its pool
};
struct _reconciler_object_manager_data_vk_descriptor_set {
    uint64_t host = 0;
    uint64_t pool = 0; // the target pool it came from: its reset or end takes the pair with it
    uint64_t layout = 0; // the serial of the set layout it was allocated with
};

// The host-visible copy a released window-system image is read back through.
struct swapchain_linear_image_data {
    uint64_t image = 0;
    uint64_t memory = 0;
    const uint8_t* pixels = nullptr; // the mapped first pixel
    uint64_t size = 0;
    uint64_t row_pitch = 0;
    RECON_VK_ALSO(uint64_t, linear_image, image)
    RECON_VK_ALSO(uint64_t, linear_memory, memory)
    using Pixels = const uint8_t*;
    RECON_VK_ALSO(Pixels, linear_pixels, pixels)
    RECON_VK_ALSO(uint64_t, linear_size, size)
};

// Extents by height first, then width, then depth.
inline bool operator<(const VkExtent3D& a, const VkExtent3D& b) {
    return std::tie(a.height, a.width, a.depth) < std::tie(b.height, b.width, b.depth);
}

namespace recon {

// Linear images are kept per extent and texel size: the host copies only between formats of one
// size. A format of unknown size (texelBytes 0) keeps an image of its own. Ordered by extent, then
// texel size, then format.
struct VkLinearKey {
    VkExtent3D extent;
    uint32_t texelBytes;
    int32_t format; // 0 unless texelBytes is 0
    bool operator<(const VkLinearKey& o) const {
        return extent < o.extent ||
               (!(o.extent < extent) && std::tie(texelBytes, format) < std::tie(o.texelBytes, o.format));
    }
};

// A descriptor set layout's bindings (number to descriptor count), by the serial it was made
// under: the host's driver reads any binding or element an update names, in the set's own layout.
using VkSetLayoutBindings = std::map<uint32_t, uint32_t>;

template <int K>
struct VkRecordOf;
#define RECON_VK_RECORD_OF(K, word)                                                                                    \
    template <>                                                                                                        \
    struct VkRecordOf<K> {                                                                                             \
        using type = ::_reconciler_object_manager_data_vk_##word;                                                      \
    };
RECON_VK_KINDS(RECON_VK_RECORD_OF)
#undef RECON_VK_RECORD_OF
template <int K>
using VkRecord = typename VkRecordOf<K>::type;

} // namespace recon

struct _reconciler_object_manager_data_vk_device {
    void* lock = nullptr;
    uint64_t host_device = 0;
    uint64_t target_physical_device = 0;
    VkPhysicalDeviceMemoryProperties memory_properties{};
    uint32_t queue_family_index = 0xFFFFFFFFu;
    uint64_t command_pool = 0; // the reconciler's own, for copies of window-system images
    uint64_t command_buffer = 0;
    std::map<recon::VkLinearKey, swapchain_linear_image_data> linear_images;
#define RECON_VK_MAP_MEMBER(K, word, field) std::map<uint64_t, _reconciler_object_manager_data_vk_##word> field;
    RECON_VK_MAPS(RECON_VK_MAP_MEMBER)
#undef RECON_VK_MAP_MEMBER
    std::set<uint64_t> coherent_memories;
    VkMemoryRequirements last_memory_requirements{};
    std::map<uint64_t, uint64_t> set_layout_serials; // target layout to the serial of its bindings
    std::map<uint64_t, recon::VkSetLayoutBindings> set_layout_bindings;
    uint64_t set_layout_serial = 0;
    uint64_t swapchain_fence = 0; // waits for the read-back copy of a released image
    // Host buffers and memories of decoded ASTC copies, by the target buffer they came from: they
    // live while that buffer does, since recorded copies read them.
    std::multimap<uint64_t, std::pair<uint64_t, uint64_t>> astc_staging;
    bool dead = false; // deleted: a thread that waited for the lock finds it so
    // What the record's last let-go does on the host once it is taken out: nothing (0), the
    // reconciler's own objects and the host device (1), and also what the target left on it,
    // its process having ended (2). A thread that waits on the host with the lock let go keeps
    // its hold, so the host device never goes under its wait.
    int host_end = 0;
    std::shared_ptr<void> outlives; // kept until the host device is gone (its process's instances)
    // One release's read-back at a time, and a destroy waits for it: taken only with the device's
    // lock let go (a try under it), so never waited on by a holder of that lock.
    std::shared_ptr<std::mutex> readback = std::make_shared<std::mutex>();
    RECON_VK_ALSO(VkPhysicalDeviceMemoryProperties, host_memory_properties, memory_properties)
    using Memories = std::map<uint64_t, _reconciler_object_manager_data_vk_device_memory>;
    RECON_VK_ALSO(Memories, memories, device_memories)
    RECON_VK_ALSO(uint32_t, graphics_queue_family, queue_family_index)
    RECON_VK_ALSO(uint64_t, swapchain_command_pool, command_pool)
    RECON_VK_ALSO(uint64_t, swapchain_command_buffer, command_buffer)
    using LinearImages = std::map<recon::VkLinearKey, swapchain_linear_image_data>;
    RECON_VK_ALSO(LinearImages, swapchain_linear_images, linear_images)
};

namespace recon {
// A kind's map in a device record.
template <int K>
struct VkMapMember;
#define RECON_VK_MAP_OF(K, word, field)                                                                                \
    template <>                                                                                                        \
    struct VkMapMember<K> {                                                                                            \
        static constexpr auto member = &_reconciler_object_manager_data_vk_device::field;                              \
    };
RECON_VK_MAPS(RECON_VK_MAP_OF)
#undef RECON_VK_MAP_OF
template <int K>
auto& vkMapOf(_reconciler_object_manager_data_vk_device* device) {
    return device->*VkMapMember<K>::member;
}
} // namespace recon

// The process-level records: an instance, a queue and a command buffer of the target.
struct _reconciler_object_manager_data_vk_instance {
    uint64_t host_instance = 0;
    uint64_t target_physical_device = 0; // the one most recently registered under it
    uint64_t debug_report_callback = 0;
    RECON_VK_ALSO(uint64_t, last_physical_device, target_physical_device)
    RECON_VK_ALSO(uint64_t, host_debug_callback, debug_report_callback)
};
struct _reconciler_object_manager_data_vk_queue {
    uint64_t target_device = 0;
    uint64_t host_queue = 0;
};
struct _reconciler_object_manager_data_vk_command_buffer {
    uint64_t target_device = 0;
    uint64_t host_command_buffer = 0;
    uint64_t pool = 0; // its target pool
};

struct _reconciler_object_manager_data_vk_physical_device {
    uint64_t host_physical_device = 0;
    VkPhysicalDeviceMemoryProperties host_memory_properties{};
    VkPhysicalDeviceMemoryProperties target_memory_properties{};
    VkPhysicalDeviceFeatures features{};
    // The target instance it was enumerated under: the pair goes with that instance.
    uint64_t target_instance = 0;
    RECON_VK_ALSO(VkPhysicalDeviceFeatures, merged_features, features)
};

namespace recon {

// The five operations of every kind, over the device record its caller holds locked.
template <int K>
bool vkAdd(_reconciler_object_manager_data_vk_device* device, uint64_t target, uint64_t host);
template <int K>
bool vkAddWithData(_reconciler_object_manager_data_vk_device* device, uint64_t target, const VkRecord<K>& record);
template <int K>
bool vkGetHost(_reconciler_object_manager_data_vk_device* device, uint64_t target, uint64_t* host);
template <int K>
bool vkGetHostData(_reconciler_object_manager_data_vk_device* device, uint64_t target, VkRecord<K>** record);
template <int K>
bool vkDelete(_reconciler_object_manager_data_vk_device* device, uint64_t target);

} // namespace recon


// Each kind's five operations by name (reconciler_object_manager_vk_get_host_image_view,
// reconciler_object_manager_vk_add_image_with_data and the like), over the device record its
// caller holds locked. The record get_host_KIND_data hands out is the map's own, good while that
// lock is held.
#define RECON_VK_KIND_DECLARE(K, word)                                                                                 \
    RECON_EXPORT bool reconciler_object_manager_vk_add_##word(_reconciler_object_manager_data_vk_device* device,      \
                                                              uint64_t target, uint64_t host);                        \
    RECON_EXPORT bool reconciler_object_manager_vk_add_##word##_with_data(                                             \
        _reconciler_object_manager_data_vk_device* device, uint64_t target, const recon::VkRecord<recon::K>& record);  \
    RECON_EXPORT bool reconciler_object_manager_vk_get_host_##word##_data(                                             \
        _reconciler_object_manager_data_vk_device* device, uint64_t target, recon::VkRecord<recon::K>** record);       \
    RECON_EXPORT bool reconciler_object_manager_vk_get_host_##word(                                                    \
        _reconciler_object_manager_data_vk_device* device, uint64_t target, uint64_t* host);                          \
    RECON_EXPORT bool reconciler_object_manager_vk_delete_##word(_reconciler_object_manager_data_vk_device* device,   \
                                                                 uint64_t target);
extern "C" {
RECON_VK_KINDS(RECON_VK_KIND_DECLARE)
}
#undef RECON_VK_KIND_DECLARE

namespace recon {
// The named operations by kind.
struct VkKindOps {
    bool (*add)(_reconciler_object_manager_data_vk_device* device, uint64_t target, uint64_t host);
    bool (*getHost)(_reconciler_object_manager_data_vk_device* device, uint64_t target, uint64_t* host);
    bool (*remove)(_reconciler_object_manager_data_vk_device* device, uint64_t target);
};
extern const VkKindOps kVkKindOps[kVkKinds];
} // namespace recon

RECON_EXPORT bool reconciler_object_manager_vk_add_instance(int pid, uint64_t target, uint64_t host,
                                                            uint64_t debug_callback);
RECON_EXPORT bool reconciler_object_manager_vk_get_host_instance(int pid, uint64_t target, uint64_t* host);
RECON_EXPORT bool reconciler_object_manager_vk_delete_instance(int pid, uint64_t target);
// Copies of the stored records: another target thread may erase the entry once the lock is left.
RECON_EXPORT bool reconciler_object_manager_vk_get_host_instance_data(int pid, uint64_t target,
                                                                     _reconciler_object_manager_data_vk_instance* record);
RECON_EXPORT bool reconciler_object_manager_vk_get_host_physical_device_data(
    int pid, uint64_t target, _reconciler_object_manager_data_vk_physical_device* record);
// The host debug-report callback made with the instance, 0 when none.
RECON_EXPORT bool reconciler_object_manager_vk_get_instance_debug_callback(int pid, uint64_t target,
                                                                           uint64_t* callback);
RECON_EXPORT bool reconciler_object_manager_vk_set_physical_device_features(int pid, uint64_t target,
                                                                            const VkPhysicalDeviceFeatures& features);
// The merged features stored by the features query; all false before it ran.
RECON_EXPORT bool reconciler_object_manager_vk_get_physical_device_features(int pid, uint64_t target,
                                                                            VkPhysicalDeviceFeatures* features);
RECON_EXPORT bool reconciler_object_manager_vk_add_physical_device(int pid, uint64_t instance, uint64_t target,
                                                                   uint64_t host);
RECON_EXPORT bool reconciler_object_manager_vk_get_host_physical_device(int pid, uint64_t target, uint64_t* host);
// Stores a copy of `record` with a lock of its own.
RECON_EXPORT bool reconciler_object_manager_vk_add_device_data(int pid, uint64_t target,
                                                               const _reconciler_object_manager_data_vk_device& record);
// Takes the device out; a thread holding or waiting for its lock keeps the record until it lets go.
RECON_EXPORT bool reconciler_object_manager_vk_delete_device(int pid, uint64_t target);
RECON_EXPORT _reconciler_object_manager_data_vk_device* reconciler_object_manager_vk_lock_host_device(int pid,
                                                                                                   uint64_t target);
RECON_EXPORT _reconciler_object_manager_data_vk_device*
reconciler_object_manager_vk_lock_host_device_with_queue(int pid, uint64_t queue, uint64_t* host_queue);
RECON_EXPORT _reconciler_object_manager_data_vk_device*
reconciler_object_manager_vk_lock_host_device_with_cmd_buffer(int pid, uint64_t command_buffer, uint64_t* host);
RECON_EXPORT void reconciler_object_manager_vk_unlock_host_device(_reconciler_object_manager_data_vk_device* device);
RECON_EXPORT bool reconciler_object_manager_vk_add_queue(int pid, uint64_t device, uint64_t target, uint64_t host);
RECON_EXPORT bool reconciler_object_manager_vk_get_host_queue(int pid, uint64_t target, uint64_t* host);
// No handler erases a queue: a queue lives as long as its device does.
RECON_EXPORT bool reconciler_object_manager_vk_delete_queue(int pid, uint64_t target);
RECON_EXPORT bool reconciler_object_manager_vk_add_command_buffers(int pid, uint64_t device, const uint64_t* targets,
                                                                   const uint64_t* hosts, uint32_t count,
                                                                   uint64_t pool = 0);
// As the plain look-up, but a command buffer of another device counts as unknown.
RECON_EXPORT bool reconciler_object_manager_vk_get_host_command_buffers_of(int pid, uint64_t device,
                                                                           const uint64_t* targets, uint64_t* hosts,
                                                                           uint32_t count);
// Forgets the command buffers allocated from a pool of a device; returns how many.
RECON_EXPORT uint32_t reconciler_object_manager_vk_delete_pool_command_buffers(int pid, uint64_t device, uint64_t pool);
RECON_EXPORT bool reconciler_object_manager_vk_get_queue_device(int pid, uint64_t queue, uint64_t* device);
// Runs a blocking host call with the device's lock let go and taken again; false when the
// device was deleted meanwhile. The caller keeps its hold on the record.
RECON_EXPORT bool reconciler_object_manager_vk_unlocked(_reconciler_object_manager_data_vk_device* device,
                                                        void (*run)(void*), void* argument);
RECON_EXPORT bool reconciler_object_manager_vk_get_host_command_buffers(int pid, const uint64_t* targets,
                                                                        uint64_t* hosts, uint32_t count);
RECON_EXPORT bool reconciler_object_manager_vk_delete_command_buffers(int pid, const uint64_t* targets,
                                                                      uint32_t count);
// Rewrite a wait list in place into the host's: nulls stay, signalled entries and unknown ones go.
RECON_EXPORT bool reconciler_object_manager_vk_get_valid_semaphone(_reconciler_object_manager_data_vk_device* device,
                                                                   uint32_t* count, uint64_t* handles);
RECON_EXPORT bool reconciler_object_manager_vk_get_valid_fence(_reconciler_object_manager_data_vk_device* device,
                                                               uint32_t* count, uint64_t* handles);

// Host surfaces, per process (no call of the target makes one: they are entered by the host's
// window system, or by a test), and the host displays under values the reconciler chose.
RECON_EXPORT bool reconciler_object_manager_vk_add_surface(int pid, uint64_t target, uint64_t host);
RECON_EXPORT bool reconciler_object_manager_vk_get_host_surface(int pid, uint64_t target, uint64_t* host);
RECON_EXPORT bool reconciler_object_manager_vk_delete_surface(int pid, uint64_t target);
// The value the target sees for a host display (or display mode), made on first sight; 0 when
// the process is unknown.
RECON_EXPORT uint64_t reconciler_object_manager_vk_display_value(int pid, uint64_t host, bool mode);
RECON_EXPORT bool reconciler_object_manager_vk_get_host_display(int pid, uint64_t target, bool mode, uint64_t* host);

RECON_EXPORT bool reconciler_object_manager_vk_add_memory_index_mapping(int pid, uint64_t physical_device,
                                                                        VkPhysicalDeviceMemoryProperties host,
                                                                        VkPhysicalDeviceMemoryProperties target);
RECON_EXPORT bool reconciler_object_manager_vk_record_last_mem_req(int pid, uint64_t device,
                                                                   VkMemoryRequirements requirements);
// The target memory type standing for a host one: 0 when none fits, 0xFFFFFFFF for unknown records.
RECON_EXPORT uint32_t reconciler_object_manager_vk_get_memory_index_mapping(int pid, uint64_t device,
                                                                            uint32_t host_index);
RECON_EXPORT uint32_t reconciler_object_manager_vk_find_properties(const VkPhysicalDeviceMemoryProperties* properties,
                                                                   uint32_t allowed_bits, uint32_t wanted);
RECON_EXPORT void check_vk_result(const char* name, int32_t target_result, int32_t host_result);

// What an ended process leaves for the host: its instances (host instance, debug-report callback)
// and its surfaces, let go once its devices are gone.
struct VkEndedInstances {
    std::vector<std::pair<uint64_t, uint64_t>> instances;
    std::vector<uint64_t> surfaces;
};
// The host side of an ended device and of an ended process's instances, given by the handlers.
RECON_EXPORT void reconciler_object_manager_vk_on_end(void (*device)(_reconciler_object_manager_data_vk_device*),
                                                      void (*instances)(const VkEndedInstances&));

// The process's Vulkan record, made by its first Vulkan message; all forgotten at the end.
void reconciler_object_manager_vk_make_process(int pid);
bool reconciler_object_manager_vk_has_process(int pid);
void reconciler_object_manager_vk_forget_all();
// Takes an ended process's record out: what it holds goes on the host when the returned holder
// and every thread still on one of its devices or in one of its calls let go (devices first, then
// the instances).
std::shared_ptr<void> reconciler_object_manager_vk_take_process(int pid);
// Held by a Vulkan call while it runs: a process that ends meanwhile keeps its host instances
// (and what was made from them) until the call lets go. Null for an unknown process.
std::shared_ptr<void> reconciler_object_manager_vk_hold_instances(int pid);
