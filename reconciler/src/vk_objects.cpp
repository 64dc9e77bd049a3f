#include "reconciler/vk_objects.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

#include "reconciler/settings.h"

using namespace recon;

namespace {

constexpr const char* kKindNames[kVkKinds] = {
    "buffer",          "buffer_view",    "command_pool",    "debug_report_callback_ext",
    "descriptor_pool", "descriptor_set", "descriptor_set_layout", "device_memory",
    "display_khr",     "display_mode_khr", "event",         "fence",
    "framebuffer",     "image",          "image_view",      "pipeline",
    "pipeline_cache",  "pipeline_layout", "query_pool",     "render_pass",
    "sampler",         "semaphore",      "shader_module",   "surface_khr",
    "swapchain_khr",
};

using Device = _reconciler_object_manager_data_vk_device;
using DevicePtr = std::shared_ptr<Device>;


std::atomic<void (*)(Device*)> g_deviceEnd{nullptr};
std::atomic<void (*)(const VkEndedInstances&)> g_instancesEnd{nullptr};

// What the last holder of a process's instances does once the process has ended: its host
// surfaces and instances go. Held by the process's record, by every Vulkan call while it runs and
// by the devices of an ended process.
struct Ending {
    VkEndedInstances ended;
    bool taken = false; // filled when the record was taken out, before the record let go
};
std::shared_ptr<Ending> makeEnding() {
    return std::shared_ptr<Ending>(new Ending, [](Ending* e) {
        if (e->taken)
            if (auto end = g_instancesEnd.load(std::memory_order_acquire))
                end(e->ended);
        delete e;
    });
}

struct _reconciler_object_manager_process_data_vk {
    std::shared_ptr<Ending> ending = makeEnding(); // first: let go after the devices
    std::map<uint64_t, _reconciler_object_manager_data_vk_instance> instances;
    std::map<uint64_t, _reconciler_object_manager_data_vk_physical_device> physical_devices;
    std::map<uint64_t, DevicePtr> devices;
    std::map<uint64_t, _reconciler_object_manager_data_vk_queue> queues;
    std::map<uint64_t, _reconciler_object_manager_data_vk_command_buffer> command_buffers;
    std::map<uint64_t, uint64_t> surfaces;
    std::map<uint64_t, uint64_t> displays; // the value the target sees, host display
    std::map<uint64_t, uint64_t> displayModes;
};

// The process records by target process id and their lock, made when the library is loaded and
// never destroyed: workers may still look up at exit.
std::map<int, _reconciler_object_manager_process_data_vk>& pid_to_process_data_map_vk =
    *new std::map<int, _reconciler_object_manager_process_data_vk>;
void* const pid_to_process_data_map_vk_cs = critical_section_create_ranked(kRankLeaf);

struct Guard {
    explicit Guard(void* cs) : cs_(cs) { critical_section_enter(cs_); }
    ~Guard() { critical_section_leave(cs_); }
    void* cs_;
};

// The process map's scoped lock, traced one step beyond TRACE.
class Autolock {
public:
    explicit Autolock(void* cs) : cs_(cs) {
        if (logOn(kTraceDetail))
            log(kTraceDetail, "Autolock(cs=[%p]) enter", cs_);
        if (!cs_)
            log(kError, "Cannot lock a NULL critical section.");
        else
            critical_section_enter(cs_);
        if (logOn(kTraceDetail))
            log(kTraceDetail, "Autolock(cs=[%p]) leave", cs_);
    }
    ~Autolock() {
        if (logOn(kTraceDetail))
            log(kTraceDetail, "~Autolock(cs=[%p]) enter", cs_);
        if (cs_)
            critical_section_leave(cs_);
        if (logOn(kTraceDetail))
            log(kTraceDetail, "~Autolock(cs=[%p]) leave", cs_);
    }
    Autolock(const Autolock&) = delete;
    Autolock& operator=(const Autolock&) = delete;

private:
    void* cs_;
};

void trace(const char* name) {
    if (logOn(kTrace))
        log(kTrace, "%s()", name);
}

_reconciler_object_manager_process_data_vk* processOf(int pid) {
    auto it = pid_to_process_data_map_vk.find(pid);
    if (it == pid_to_process_data_map_vk.end()) {
        log(kError, "Could not find process data instance for process id [%d]\n", pid);
        return nullptr;
    }
    return &it->second;
}

void* asPtr(uint64_t h) {
    return reinterpret_cast<void*>(uintptr_t(h));
}

// The one lookup of a target handle in a per-process map; a miss means the two sides disagree.
template <typename Map>
typename Map::mapped_type* mapped(Map& map, uint64_t target, const char* kind) {
    auto it = map.find(target);
    if (it == map.end()) {
        log(kError, "Can't find mapping for target %s [%p], data desync ahead.\n", kind, asPtr(target));
        return nullptr;
    }
    return &it->second;
}

// A device record outlives its registry entry while any thread holds or waits for its lock: the
// holder's references sit here, keyed by the record, dropped by the last unlock.
struct Holds {
    void* cs = critical_section_create_ranked(kRankLeaf);
    std::map<Device*, std::pair<DevicePtr, int>> held;
};
Holds& holds() {
    static Holds* h = new Holds;
    return *h;
}

Device* lockDevice(DevicePtr device) {
    {
        Guard g(holds().cs);
        auto& h = holds().held[device.get()];
        if (!h.first)
            h.first = device;
        ++h.second;
    }
    critical_section_enter(device->lock);
    if (device->dead) {
        reconciler_object_manager_vk_unlock_host_device(device.get());
        return nullptr;
    }
    return device.get();
}

// Looks a device up under the registry lock and enters its lock after leaving that one.
uint64_t hostOfEntry(const _reconciler_object_manager_data_vk_queue& q) {
    return q.host_queue;
}
uint64_t hostOfEntry(const _reconciler_object_manager_data_vk_command_buffer& c) {
    return c.host_command_buffer;
}

template <typename R>
Device* lockFound(int pid, const uint64_t* device, const char* viaName,
                  std::map<uint64_t, R> _reconciler_object_manager_process_data_vk::*via, uint64_t handle,
                  uint64_t* host) {
    DevicePtr found;
    {
        Autolock g(pid_to_process_data_map_vk_cs);
        _reconciler_object_manager_process_data_vk* p = processOf(pid);
        if (!p)
            return nullptr;
        uint64_t target = device ? *device : 0;
        if (via) {
            R* v = mapped(p->*via, handle, viaName);
            if (!v)
                return nullptr;
            if (host)
                *host = hostOfEntry(*v);
            target = v->target_device;
        }
        DevicePtr* d = mapped(p->devices, target, "device");
        if (!d)
            return nullptr;
        found = *d;
    }
    return lockDevice(std::move(found));
}

template <int K>
auto& mapOf(Device* d) {
    return recon::vkMapOf<K>(d);
}

template <typename R>
void setHost(R& r, uint64_t host) {
    static_assert(std::is_trivially_copyable<R>::value && std::is_standard_layout<R>::value,
                  "a record is plain data that starts with its host handle");
    r = R{};
    std::memcpy(static_cast<void*>(&r), &host, sizeof host);
}
template <typename R>
uint64_t hostOf(const R& r) {
    uint64_t host;
    std::memcpy(&host, &r, sizeof host);
    return host;
}

} // namespace

const char* recon::vkKindName(VkKind kind) {
    return kind >= 0 && kind < kVkKinds ? kKindNames[kind] : "unknown";
}

namespace {

// An operation of a kind, traced by the name it has for that kind (add_buffer_with_data).
void traceKind(const char* operation, int kind, const char* suffix = "") {
    if (logOn(kTrace))
        log(kTrace, "reconciler_object_manager_vk_%s%s%s()", operation, kKindNames[kind], suffix);
}

template <int K>
bool addRecord(Device* device, uint64_t target, const VkRecord<K>& record) {
    auto& map = mapOf<K>(device);
    if (map.count(target)) {
        log(kError, "Target %s[%p] is already known.\n", kKindNames[K], asPtr(target));
        return false;
    }
    map.emplace(target, record);
    return true;
}

} // namespace

template <int K>
bool recon::vkAddWithData(Device* device, uint64_t target, const VkRecord<K>& record) {
    traceKind("add_", K, "_with_data");
    return addRecord<K>(device, target, record);
}

template <int K>
bool recon::vkAdd(Device* device, uint64_t target, uint64_t host) {
    traceKind("add_", K);
    VkRecord<K> record;
    setHost(record, host);
    return addRecord<K>(device, target, record);
}

template <int K>
bool recon::vkGetHost(Device* device, uint64_t target, uint64_t* host) {
    traceKind("get_host_", K);
    if (target == 0) {
        *host = 0;
        return true;
    }
    auto& map = mapOf<K>(device);
    auto it = map.find(target);
    if (it == map.end()) {
        log(kWarn, "Can't find mapping for target %s[%p], data desync ahead.\n", kKindNames[K], asPtr(target));
        *host = 0;
        return false;
    }
    *host = hostOf(it->second);
    return true;
}

template <int K>
bool recon::vkGetHostData(Device* device, uint64_t target, VkRecord<K>** record) {
    traceKind("get_host_", K, "_data");
    auto& map = mapOf<K>(device);
    auto it = map.find(target);
    if (it == map.end()) {
        log(kWarn, "Can't find mapping for target %s[%p], data desync ahead.\n", kKindNames[K], asPtr(target));
        return false;
    }
    *record = &it->second;
    return true;
}

template <int K>
bool recon::vkDelete(Device* device, uint64_t target) {
    traceKind("delete_", K);
    if (target == 0)
        return true;
    auto& map = mapOf<K>(device);
    if (map.erase(target) == 0) {
        log(kError, "Can't find mapping for target %s[%p], data desync ahead.\n", kKindNames[K], asPtr(target));
        return false;
    }
    return true;
}

// One instance of each operation per kind.
#define RECON_VK_KIND(K)                                                                                             \
    template bool recon::vkAdd<K>(Device*, uint64_t, uint64_t);                                                      \
    template bool recon::vkAddWithData<K>(Device*, uint64_t, const VkRecord<K>&);                                    \
    template bool recon::vkGetHost<K>(Device*, uint64_t, uint64_t*);                                                 \
    template bool recon::vkGetHostData<K>(Device*, uint64_t, VkRecord<K>**);                                         \
    template bool recon::vkDelete<K>(Device*, uint64_t);
RECON_VK_KIND(0)
RECON_VK_KIND(1)
RECON_VK_KIND(2)
RECON_VK_KIND(3)
RECON_VK_KIND(4)
RECON_VK_KIND(5)
RECON_VK_KIND(6)
RECON_VK_KIND(7)
RECON_VK_KIND(8)
RECON_VK_KIND(9)
RECON_VK_KIND(10)
RECON_VK_KIND(11)
RECON_VK_KIND(12)
RECON_VK_KIND(13)
RECON_VK_KIND(14)
RECON_VK_KIND(15)
RECON_VK_KIND(16)
RECON_VK_KIND(17)
RECON_VK_KIND(18)
RECON_VK_KIND(19)
RECON_VK_KIND(20)
RECON_VK_KIND(21)
RECON_VK_KIND(22)
RECON_VK_KIND(23)
RECON_VK_KIND(24)
#undef RECON_VK_KIND
static_assert(kVkKinds == 25, "one instance line per kind");

// Each kind's operations under their names.
#define RECON_VK_KIND_DEFINE(K, word)                                                                                  \
    bool reconciler_object_manager_vk_add_##word(Device* device, uint64_t target, uint64_t host) {                    \
        return recon::vkAdd<recon::K>(device, target, host);                                                           \
    }                                                                                                                  \
    bool reconciler_object_manager_vk_add_##word##_with_data(Device* device, uint64_t target,                          \
                                                             const recon::VkRecord<recon::K>& record) {               \
        return recon::vkAddWithData<recon::K>(device, target, record);                                                 \
    }                                                                                                                  \
    bool reconciler_object_manager_vk_get_host_##word(Device* device, uint64_t target, uint64_t* host) {              \
        return recon::vkGetHost<recon::K>(device, target, host);                                                       \
    }                                                                                                                  \
    bool reconciler_object_manager_vk_get_host_##word##_data(Device* device, uint64_t target,                          \
                                                             recon::VkRecord<recon::K>** record) {                    \
        return recon::vkGetHostData<recon::K>(device, target, record);                                                 \
    }                                                                                                                  \
    bool reconciler_object_manager_vk_delete_##word(Device* device, uint64_t target) {                                \
        return recon::vkDelete<recon::K>(device, target);                                                              \
    }
extern "C" {
RECON_VK_KINDS(RECON_VK_KIND_DEFINE)
}
#undef RECON_VK_KIND_DEFINE

#define RECON_VK_KIND_OPS(K, word)                                                                                     \
    {reconciler_object_manager_vk_add_##word, reconciler_object_manager_vk_get_host_##word,                           \
     reconciler_object_manager_vk_delete_##word},
const recon::VkKindOps recon::kVkKindOps[kVkKinds] = {RECON_VK_KINDS(RECON_VK_KIND_OPS)};
#undef RECON_VK_KIND_OPS

void reconciler_object_manager_vk_make_process(int pid) {
    Autolock g(pid_to_process_data_map_vk_cs);
    pid_to_process_data_map_vk[pid];
}

bool reconciler_object_manager_vk_has_process(int pid) {
    Autolock g(pid_to_process_data_map_vk_cs);
    return pid_to_process_data_map_vk.count(pid) != 0;
}

void reconciler_object_manager_vk_on_end(void (*device)(Device*), void (*instances)(const VkEndedInstances&)) {
    g_deviceEnd.store(device, std::memory_order_release);
    g_instancesEnd.store(instances, std::memory_order_release);
}

std::shared_ptr<void> reconciler_object_manager_vk_take_process(int pid) {
    auto taken = std::make_shared<_reconciler_object_manager_process_data_vk>();
    {
        Autolock g(pid_to_process_data_map_vk_cs);
        auto it = pid_to_process_data_map_vk.find(pid);
        if (it == pid_to_process_data_map_vk.end())
            return nullptr;
        *taken = std::move(it->second);
        pid_to_process_data_map_vk.erase(it);
    }
    // The instances go after the last of the devices made from them, and after every call still
    // running on one.
    Ending& e = *taken->ending;
    for (const auto& i : taken->instances)
        e.ended.instances.emplace_back(i.second.host_instance, i.second.debug_report_callback);
    for (const auto& s : taken->surfaces)
        e.ended.surfaces.push_back(s.second);
    e.taken = true;
    // Read by the last let-go of each device only, which follows this one.
    for (auto& d : taken->devices) {
        d.second->host_end = 2;
        d.second->outlives = taken->ending;
    }
    return taken;
}

std::shared_ptr<void> reconciler_object_manager_vk_hold_instances(int pid) {
    Autolock g(pid_to_process_data_map_vk_cs);
    auto it = pid_to_process_data_map_vk.find(pid);
    return it == pid_to_process_data_map_vk.end() ? nullptr : it->second.ending;
}

void reconciler_object_manager_vk_forget_all() {
    std::map<int, _reconciler_object_manager_process_data_vk> gone;
    Autolock g(pid_to_process_data_map_vk_cs);
    gone.swap(pid_to_process_data_map_vk);
}

bool reconciler_object_manager_vk_add_instance(int pid, uint64_t target, uint64_t host, uint64_t debug_callback) {
    trace("reconciler_object_manager_vk_add_instance");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    if (p->instances.count(target))
        log(kError, "Target instance [%p] is already known, data desync ahead.\n", asPtr(target));
    p->instances[target] = _reconciler_object_manager_data_vk_instance{host, 0, debug_callback};
    return true;
}

bool reconciler_object_manager_vk_get_host_instance(int pid, uint64_t target, uint64_t* host) {
    trace("reconciler_object_manager_vk_get_host_instance");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    _reconciler_object_manager_data_vk_instance* i = mapped(p->instances, target, "instance");
    if (!i)
        return false;
    *host = i->host_instance;
    return true;
}

bool reconciler_object_manager_vk_get_host_instance_data(int pid, uint64_t target,
                                                        _reconciler_object_manager_data_vk_instance* record) {
    trace("reconciler_object_manager_vk_get_host_instance_data");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    _reconciler_object_manager_data_vk_instance* i = mapped(p->instances, target, "instance");
    if (!i)
        return false;
    *record = *i;
    return true;
}

bool reconciler_object_manager_vk_get_host_physical_device_data(
    int pid, uint64_t target, _reconciler_object_manager_data_vk_physical_device* record) {
    trace("reconciler_object_manager_vk_get_host_physical_device_data");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    auto* d = mapped(p->physical_devices, target, "physical device");
    if (!d)
        return false;
    *record = *d;
    return true;
}

bool reconciler_object_manager_vk_get_instance_debug_callback(int pid, uint64_t target, uint64_t* callback) {
    trace("reconciler_object_manager_vk_get_instance_debug_callback");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    _reconciler_object_manager_data_vk_instance* i = mapped(p->instances, target, "instance");
    if (!i)
        return false;
    *callback = i->debug_report_callback;
    return true;
}

bool reconciler_object_manager_vk_set_physical_device_features(int pid, uint64_t target,
                                                                const VkPhysicalDeviceFeatures& features) {
    trace("reconciler_object_manager_vk_set_physical_device_features");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    auto* d = mapped(p->physical_devices, target, "physical device");
    if (!d)
        return false;
    d->features = features;
    return true;
}

bool reconciler_object_manager_vk_get_physical_device_features(int pid, uint64_t target,
                                                                VkPhysicalDeviceFeatures* features) {
    trace("reconciler_object_manager_vk_get_physical_device_features");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    auto* d = mapped(p->physical_devices, target, "physical device");
    if (!d)
        return false;
    *features = d->features;
    return true;
}

bool reconciler_object_manager_vk_delete_instance(int pid, uint64_t target) {
    trace("reconciler_object_manager_vk_delete_instance");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    if (!mapped(p->instances, target, "instance"))
        return false;
    p->instances.erase(target);
    // The host's physical devices end with its instance: a later query must not reach them.
    for (auto it = p->physical_devices.begin(); it != p->physical_devices.end();)
        it = it->second.target_instance == target ? p->physical_devices.erase(it) : std::next(it);
    return true;
}

bool reconciler_object_manager_vk_add_physical_device(int pid, uint64_t instance, uint64_t target, uint64_t host) {
    trace("reconciler_object_manager_vk_add_physical_device");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    _reconciler_object_manager_data_vk_instance* i = mapped(p->instances, instance, "instance");
    if (!i)
        return false;
    _reconciler_object_manager_data_vk_physical_device record;
    record.host_physical_device = host;
    record.target_instance = instance;
    p->physical_devices[target] = record;
    i->target_physical_device = target;
    return true;
}

bool reconciler_object_manager_vk_get_host_physical_device(int pid, uint64_t target, uint64_t* host) {
    trace("reconciler_object_manager_vk_get_host_physical_device");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    auto* d = mapped(p->physical_devices, target, "physical device");
    if (!d)
        return false;
    *host = d->host_physical_device;
    return true;
}

bool reconciler_object_manager_vk_add_device_data(int pid, uint64_t target, const Device& record) {
    trace("reconciler_object_manager_vk_add_device");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    if (p->devices.count(target))
        log(kError, "Target physical device [%p] is already known, data desync ahead.\n", asPtr(target));
    auto copy = std::make_shared<Device>(record);
    copy->dead = false;
    copy->lock = critical_section_create_ranked(kRankContext);
    // The lock goes with the last reference, never under a waiter; so does the host device of a
    // record taken out, since no thread is on it any more.
    DevicePtr made(copy.get(), [copy](Device* d) mutable {
        if (d->host_end)
            if (auto end = g_deviceEnd.load(std::memory_order_acquire))
                end(d);
        critical_section_release(d->lock);
        copy.reset();
    });
    p->devices[target] = made;
    return true;
}

bool reconciler_object_manager_vk_delete_device(int pid, uint64_t target) {
    trace("reconciler_object_manager_vk_delete_device");
    DevicePtr gone;
    {
        Autolock g(pid_to_process_data_map_vk_cs);
        _reconciler_object_manager_process_data_vk* p = processOf(pid);
        if (!p)
            return false;
        DevicePtr* found = mapped(p->devices, target, "device");
        if (!found)
            return false;
        gone = *found;
        p->devices.erase(target);
    }
    // Marked under its own lock: a thread waiting for it finds it dead; the calling handler's
    // hold stays valid until its unlock.
    critical_section_enter(gone->lock);
    gone->dead = true;
    critical_section_leave(gone->lock);
    return true;
}

Device* reconciler_object_manager_vk_lock_host_device(int pid, uint64_t target) {
    trace("reconciler_object_manager_vk_lock_host_device");
    return lockFound<_reconciler_object_manager_data_vk_queue>(pid, &target, nullptr, nullptr, 0, nullptr);
}

Device* reconciler_object_manager_vk_lock_host_device_with_queue(int pid, uint64_t queue, uint64_t* host_queue) {
    trace("reconciler_object_manager_vk_lock_host_device_with_queue");
    return lockFound(pid, nullptr, "queue", &_reconciler_object_manager_process_data_vk::queues, queue, host_queue);
}

Device* reconciler_object_manager_vk_lock_host_device_with_cmd_buffer(int pid, uint64_t command_buffer,
                                                                      uint64_t* host) {
    trace("reconciler_object_manager_vk_lock_host_device_with_cmd_buffer");
    return lockFound(pid, nullptr, "command buffer", &_reconciler_object_manager_process_data_vk::command_buffers, command_buffer, host);
}

void reconciler_object_manager_vk_unlock_host_device(Device* device) {
    trace("reconciler_object_manager_vk_unlock_host_device");
    if (!device)
        return;
    DevicePtr last; // released after both locks are left
    critical_section_leave(device->lock);
    Guard g(holds().cs);
    auto it = holds().held.find(device);
    if (it != holds().held.end() && --it->second.second == 0) {
        last = std::move(it->second.first);
        holds().held.erase(it);
    }
}

bool reconciler_object_manager_vk_add_queue(int pid, uint64_t device, uint64_t target, uint64_t host) {
    trace("reconciler_object_manager_vk_add_device_queue");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    if (p->queues.count(target))
        log(kWarn, "Target queue [%p] is already known.\n", asPtr(target));
    p->queues[target] = _reconciler_object_manager_data_vk_queue{device, host};
    return true;
}

bool reconciler_object_manager_vk_get_host_queue(int pid, uint64_t target, uint64_t* host) {
    trace("reconciler_object_manager_vk_get_host_queue");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    _reconciler_object_manager_data_vk_queue* q = mapped(p->queues, target, "queue");
    if (!q)
        return false;
    *host = q->host_queue;
    return true;
}

bool reconciler_object_manager_vk_delete_queue(int pid, uint64_t target) {
    trace("reconciler_object_manager_vk_delete_queue");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    if (!mapped(p->queues, target, "queue"))
        return false;
    p->queues.erase(target);
    return true;
}

bool reconciler_object_manager_vk_add_command_buffers(int pid, uint64_t device, const uint64_t* targets,
                                                      const uint64_t* hosts, uint32_t count, uint64_t pool) {
    trace("reconciler_object_manager_vk_add_command_buffer");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (p->command_buffers.count(targets[i]))
            log(kError, "Target command buffer [%p] is already known, data desync ahead.\n", asPtr(targets[i]));
        p->command_buffers[targets[i]] = _reconciler_object_manager_data_vk_command_buffer{device, hosts[i], pool};
    }
    return true;
}

bool reconciler_object_manager_vk_get_host_command_buffers(int pid, const uint64_t* targets, uint64_t* hosts,
                                                           uint32_t count) {
    trace("reconciler_object_manager_vk_get_host_command_buffer");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto it = p->command_buffers.find(targets[i]);
        if (it == p->command_buffers.end()) {
            log(kError, "Could not find target command buffer [%p].\n", asPtr(targets[i]));
            return false;
        }
        hosts[i] = it->second.host_command_buffer;
    }
    return true;
}

bool reconciler_object_manager_vk_get_host_command_buffers_of(int pid, uint64_t device, const uint64_t* targets,
                                                              uint64_t* hosts, uint32_t count) {
    trace("reconciler_object_manager_vk_get_host_command_buffer");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto it = p->command_buffers.find(targets[i]);
        if (it == p->command_buffers.end() || it->second.target_device != device) {
            log(kError, "Could not find target command buffer [%p].\n", asPtr(targets[i]));
            return false;
        }
        hosts[i] = it->second.host_command_buffer;
    }
    return true;
}

uint32_t reconciler_object_manager_vk_delete_pool_command_buffers(int pid, uint64_t device, uint64_t pool) {
    trace("reconciler_object_manager_vk_delete_pool_command_buffers");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return 0;
    uint32_t n = 0;
    for (auto it = p->command_buffers.begin(); it != p->command_buffers.end();) {
        if (it->second.target_device == device && it->second.pool == pool) {
            it = p->command_buffers.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

bool reconciler_object_manager_vk_get_queue_device(int pid, uint64_t queue, uint64_t* device) {
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    _reconciler_object_manager_data_vk_queue* q = mapped(p->queues, queue, "queue");
    if (!q)
        return false;
    *device = q->target_device;
    return true;
}

bool reconciler_object_manager_vk_unlocked(Device* device, void (*run)(void*), void* argument) {
    // The caller's hold keeps the record; only its lock is let go.
    critical_section_leave(device->lock);
    run(argument);
    critical_section_enter(device->lock);
    return !device->dead;
}

bool reconciler_object_manager_vk_delete_command_buffers(int pid, const uint64_t* targets, uint32_t count) {
    trace("reconciler_object_manager_vk_delete_command_buffer");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (p->command_buffers.erase(targets[i]) == 0) {
            log(kError, "Could not find target command buffer [%p].\n", asPtr(targets[i]));
            return false;
        }
    }
    return true;
}

namespace {

template <int K>
bool validWaitList(Device* device, uint32_t* count, uint64_t* handles, const char* word) {
    if (!device || !count || (*count && !handles))
        return false;
    auto& map = mapOf<K>(device);
    const uint32_t n = *count;
    uint32_t j = 0;
    bool ok = true;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t h = handles[i];
        if (h == 0) {
            handles[j++] = 0;
            continue;
        }
        auto it = map.find(h);
        if (it == map.end()) {
            log(kError, "Can't find mapping for target %s [%p], data desync ahead.\n", word, asPtr(h));
            ok = false;
        } else if (!it->second.signalled) {
            handles[j++] = hostOf(it->second);
        } else if (K == kVkSemaphore) {
            // An acquired semaphore that a wait list drops has been consumed by that wait.
            it->second.signalled = false;
        }
    }
    *count = j;
    return ok;
}

} // namespace

bool reconciler_object_manager_vk_get_valid_semaphone(Device* device, uint32_t* count, uint64_t* handles) {
    trace("reconciler_object_manager_vk_get_valid_semaphone");
    return validWaitList<kVkSemaphore>(device, count, handles, "semaphone");
}

bool reconciler_object_manager_vk_get_valid_fence(Device* device, uint32_t* count, uint64_t* handles) {
    trace("reconciler_object_manager_vk_get_valid_fence");
    return validWaitList<kVkFence>(device, count, handles, "fence");
}

bool reconciler_object_manager_vk_add_surface(int pid, uint64_t target, uint64_t host) {
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    return p && target && host && p->surfaces.emplace(target, host).second;
}

bool reconciler_object_manager_vk_get_host_surface(int pid, uint64_t target, uint64_t* host) {
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    auto* h = p ? mapped(p->surfaces, target, "surface") : nullptr;
    if (!h)
        return false;
    *host = *h;
    return true;
}

bool reconciler_object_manager_vk_delete_surface(int pid, uint64_t target) {
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    return p && p->surfaces.erase(target) != 0;
}

uint64_t reconciler_object_manager_vk_display_value(int pid, uint64_t host, bool mode) {
    // Tagged, so that they never meet the values the target's own driver chooses.
    const uint64_t tag = mode ? 0xD15C000000000000ull : 0xD15B000000000000ull;
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p || !host)
        return 0;
    auto& values = mode ? p->displayModes : p->displays;
    for (const auto& d : values)
        if (d.second == host)
            return d.first;
    const uint64_t value = tag | (values.size() + 1);
    values.emplace(value, host);
    return value;
}

bool reconciler_object_manager_vk_get_host_display(int pid, uint64_t target, bool mode, uint64_t* host) {
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    auto* h = p ? mapped(mode ? p->displayModes : p->displays, target, mode ? "display mode" : "display") : nullptr;
    if (!h)
        return false;
    *host = *h;
    return true;
}

namespace {

// Counts from the host or the target are clamped to the arrays' sizes.
uint32_t typeCount(const VkPhysicalDeviceMemoryProperties& p) {
    return p.memoryTypeCount < VK_MAX_MEMORY_TYPES ? p.memoryTypeCount : VK_MAX_MEMORY_TYPES;
}

VkPhysicalDeviceMemoryProperties clamped(VkPhysicalDeviceMemoryProperties p) {
    p.memoryTypeCount = typeCount(p);
    if (p.memoryHeapCount > VK_MAX_MEMORY_HEAPS)
        p.memoryHeapCount = VK_MAX_MEMORY_HEAPS;
    return p;
}

} // namespace

bool reconciler_object_manager_vk_add_memory_index_mapping(int pid, uint64_t physical_device,
                                                           VkPhysicalDeviceMemoryProperties host,
                                                           VkPhysicalDeviceMemoryProperties target) {
    trace("reconciler_object_manager_vk_add_memory_index_mapping");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    auto* d = mapped(p->physical_devices, physical_device, "physical device");
    if (!d)
        return false;
    d->host_memory_properties = clamped(host);
    d->target_memory_properties = clamped(target);
    return true;
}

bool reconciler_object_manager_vk_record_last_mem_req(int pid, uint64_t device, VkMemoryRequirements requirements) {
    trace("reconciler_object_manager_vk_record_last_mem_req");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return false;
    DevicePtr* d = mapped(p->devices, device, "device");
    if (!d)
        return false;
    (*d)->last_memory_requirements = requirements;
    return true;
}

uint32_t reconciler_object_manager_vk_get_memory_index_mapping(int pid, uint64_t device, uint32_t host_index) {
    trace("reconciler_object_manager_vk_get_memory_index_mapping");
    Autolock g(pid_to_process_data_map_vk_cs);
    _reconciler_object_manager_process_data_vk* p = processOf(pid);
    if (!p)
        return 0xFFFFFFFFu;
    DevicePtr* d = mapped(p->devices, device, "device");
    if (!d)
        return 0xFFFFFFFFu;
    auto* pd = mapped(p->physical_devices, (*d)->target_physical_device, "physical device");
    if (!pd)
        return 0xFFFFFFFFu;
    if (host_index < VK_MAX_MEMORY_TYPES) {
        const uint32_t wanted =
            pd->host_memory_properties.memoryTypes[host_index].propertyFlags & ~uint32_t(0x8);
        const uint32_t bits = (*d)->last_memory_requirements.memoryTypeBits;
        const auto& target = pd->target_memory_properties;
        for (uint32_t i = 0; i < typeCount(target); ++i) {
            if (bits != 0 && !(bits & (1u << i)))
                continue;
            if ((target.memoryTypes[i].propertyFlags & wanted) == wanted)
                return i;
        }
    }
    log(kWarn, "Can't find mapping for host memory type index [%d], try to use target memory index [0]\n",
        int(host_index));
    return 0;
}

uint32_t reconciler_object_manager_vk_find_properties(const VkPhysicalDeviceMemoryProperties* properties,
                                                      uint32_t allowed_bits, uint32_t wanted) {
    if (!properties)
        return 0xFFFFFFFFu;
    for (uint32_t i = 0; i < typeCount(*properties); ++i) {
        if ((allowed_bits & (1u << i)) && (properties->memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    }
    return 0xFFFFFFFFu;
}

void check_vk_result(const char* name, int32_t target_result, int32_t host_result) {
    if (host_result != 0)
        log(kError, "%s on host returns %d\n", name, host_result);
    auto s = settings();
    if (s->reconciler_settings.callOnTargetAPI == 0 || !hostwire_error_check_support(*s, name))
        return;
    if (target_result != 0)
        log(kError, "%s on target returns %d\n", name, target_result);
    if (target_result != host_result)
        log(kError, "%s Inconsistent result detected. host=%d, target=%d\n", name, host_result, target_result);
}
