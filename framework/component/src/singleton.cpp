#include "mfw/singleton.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "mfw/sync.h"
#include "vqm/environment.h"

namespace mfw {

struct SingletonEntry {
    void* object;
    const void* owner; // owner token of the module that added the entry
    uint64_t usage;
};

// Shared by every module of the process and read directly by each: keep the field order.
// The header is a plain record at the start, so it can be copied and checked before the
// address it came from is trusted.
struct SingletonTableHeader {
    uint64_t size;
    uint32_t version;
    uint32_t layoutTag;
    uint64_t refCount;
    uint8_t exitReleased;
    // A record names itself and the process that created it, so a stale address inherited
    // through exec (same pid, new image) is not adopted.
    const void* self;
    int64_t pid;
};

struct SingletonTableRecord : SingletonTableHeader {
    std::unordered_map<std::string, SingletonEntry> singletons;
    Mutex lock;
};

namespace {

constexpr uint32_t kVersion = 1;
constexpr uint32_t kLayoutTag = 0x6004;

std::atomic<SingletonTableRecord*> g_table{nullptr};
// The record lives until the process ends, also after this module forgot it.
SingletonTableRecord* g_lastTable = nullptr;
std::mutex g_moduleInit; // guards this module's first adoption only
bool g_exitHookRegistered = false;
char g_ownerToken; // its address identifies this module

// True when [addr, addr + size) lies in readable and writable mappings of this process.
bool isMappedReadWrite(const void* addr, size_t size) {
    uintptr_t begin = reinterpret_cast<uintptr_t>(addr);
    uintptr_t end = begin + size;
    if (end < begin)
        return false;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    uintptr_t covered = begin;
    char line[512];
    while (covered < end && std::fgets(line, sizeof line, maps)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {0};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3)
            continue;
        if (lo <= covered && covered < hi) {
            if (perms[0] != 'r' || perms[1] != 'w')
                break;
            covered = hi;
        }
    }
    std::fclose(maps);
    return covered >= end;
}

__attribute__((no_sanitize("address"))) void copyUnchecked(void* to, const void* from,
                                                            size_t n) {
    auto* d = static_cast<volatile unsigned char*>(to);
    auto* s = static_cast<const volatile unsigned char*>(from);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
}

// Copies the header at `addr` without trusting the address: the kernel does the read and
// reports an unmapped address instead of faulting.
bool copyHeader(const void* addr, SingletonTableHeader& out) {
    struct iovec local = {&out, sizeof out};
    struct iovec remote = {const_cast<void*>(addr), sizeof out};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n == static_cast<ssize_t>(sizeof out))
        return true;
    if (n >= 0 || errno == EFAULT)
        return false;
    // The call is not available here (seccomp, old kernel): check the mappings instead.
    if (!isMappedReadWrite(addr, sizeof out))
        return false;
    copyUnchecked(&out, addr, sizeof out);
    return true;
}

bool isUsableRecord(void* addr) {
    if (reinterpret_cast<uintptr_t>(addr) % alignof(SingletonTableRecord) != 0)
        return false;
    SingletonTableHeader h;
    if (!copyHeader(addr, h))
        return false;
    return h.size == sizeof(SingletonTableRecord) && h.version == kVersion &&
           h.layoutTag == kLayoutTag && h.self == addr && h.pid == static_cast<int64_t>(getpid());
}

void registerExitHook() {
    if (!g_exitHookRegistered) {
        g_exitHookRegistered = true;
        // In a shared object this runs when the object is unloaded.
        std::atexit(&singletonTableModuleExit);
    }
}

// Drops one table reference; the caller holds the table's lock. When the last reference
// goes the module forgets the table (the record itself lives on).
void dropReferenceLocked(SingletonTableRecord* rec) {
    if (rec->refCount > 0 && --rec->refCount == 0) {
        SingletonTableRecord* expected = rec;
        g_table.compare_exchange_strong(expected, nullptr);
    }
}

} // namespace

namespace {
// Every module obtains the table while it loads; its exit hook goes with it.
struct AtLoad {
    AtLoad() { singletonTable(); }
} g_atLoad;
} // namespace

std::string singletonTableVariableName() {
    return "VQM_SINGLETON_REGISTRY_" + std::to_string(static_cast<long long>(getpid()));
}

SingletonTableRecord* singletonTable() {
    if (SingletonTableRecord* rec = g_table.load(std::memory_order_acquire))
        return rec;
    std::lock_guard<std::mutex> guard(g_moduleInit);
    if (SingletonTableRecord* rec = g_table.load(std::memory_order_acquire))
        return rec;

    const std::string var = singletonTableVariableName();
    std::string value;
    // Not under EnvMutex: that mutex is itself found through this table.
    if (VQMEnvironmentVariables::get_env_optional(var.c_str(), value, false)) {
        void* addr = nullptr;
        int consumed = 0;
        if (std::sscanf(value.c_str(), "%p%n", &addr, &consumed) != 1 ||
            static_cast<size_t>(consumed) != value.size() || addr == nullptr) {
            std::fprintf(stderr, "ERROR: Invalid environment var %s value: %s", var.c_str(),
                         value.c_str());
            std::exit(1);
        }
        if (isUsableRecord(addr)) {
            auto* rec = static_cast<SingletonTableRecord*>(addr);
            {
                MutexLock lock(rec->lock);
                ++rec->refCount;
            }
            g_lastTable = rec;
            g_table.store(rec, std::memory_order_release);
            registerExitHook();
            return rec;
        }
        // Anything else is ignored: this module creates its own table and publishes it.
    }

    auto* rec = new SingletonTableRecord();
    rec->size = sizeof(SingletonTableRecord);
    rec->version = kVersion;
    rec->layoutTag = kLayoutTag;
    rec->refCount = 1;
    rec->exitReleased = 0;
    rec->self = rec;
    rec->pid = static_cast<int64_t>(getpid());
    g_lastTable = rec;
    g_table.store(rec, std::memory_order_release);
    registerExitHook();

    std::ostringstream address;
    address << static_cast<const void*>(rec);
    VQMEnvironmentVariables::set_env_nonempty(var.c_str(), address.str().c_str());
    return rec;
}

void* singletonLookup(const char* name, bool addReference) {
    SingletonTableRecord* rec = singletonTable();
    MutexLock lock(rec->lock);
    auto it = rec->singletons.find(name);
    if (it == rec->singletons.end())
        return nullptr;
    if (addReference)
        ++it->second.usage;
    return it->second.object;
}

void singletonAdd(const char* name, void* object) {
    SingletonTableRecord* rec = singletonTable();
    MutexLock lock(rec->lock);
    rec->singletons[name] = SingletonEntry{object, &g_ownerToken, 1};
    ++rec->refCount; // the entry's reference on the table
}

std::recursive_mutex& singletonObtainLock() {
    static std::recursive_mutex serial;
    return serial;
}

bool singletonRelease(const char* name) {
    SingletonTableRecord* rec = singletonTable();
    MutexLock lock(rec->lock);
    auto it = rec->singletons.find(name);
    if (it == rec->singletons.end())
        return false;
    if (it->second.usage > 0 && --it->second.usage > 0)
        return false;
    bool mine = it->second.owner == &g_ownerToken;
    rec->singletons.erase(it);
    dropReferenceLocked(rec);
    return mine;
}

uint64_t singletonUsageCount(const char* name) {
    SingletonTableRecord* rec = singletonTable();
    MutexLock lock(rec->lock);
    auto it = rec->singletons.find(name);
    return it == rec->singletons.end() ? 0 : it->second.usage;
}

uint64_t singletonTableReferences() {
    SingletonTableRecord* rec = singletonTable();
    MutexLock lock(rec->lock);
    return rec->refCount;
}

void singletonTableModuleExit() {
    SingletonTableRecord* rec = g_table.load(std::memory_order_acquire);
    if (!rec)
        return;
    MutexLock lock(rec->lock);
    // The flag is shared: only the first module whose exit hook runs drops a reference.
    if (!rec->exitReleased) {
        rec->exitReleased = 1;
        dropReferenceLocked(rec);
    }
}

} // namespace mfw
