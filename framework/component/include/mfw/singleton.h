// Process-wide table of named, reference-counted singletons.
//
// The executable and every plugin carry their own copy of this code and of its statics. The
// first module that needs the table creates it and publishes its address in the environment
// variable VQM_SINGLETON_REGISTRY_<pid>; later modules adopt it from there, so every module
// reaches the same objects under the same names. Keys are fixed strings (e.g. "8EnvMutex"),
// identical in every module. Any thread may use the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace mfw {

struct SingletonTableRecord;

// The module's table, adopted or created on first use. Never null.
SingletonTableRecord* singletonTable();

// The object registered under `name`, or null. With `addReference` the caller becomes a user
// (release it later with singletonRelease).
void* singletonLookup(const char* name, bool addReference);

// Registers `object` under `name`, owned by the calling module, with one user. An entry of the
// same name is overwritten (object, owner, one user): of two adds the later wins.
void singletonAdd(const char* name, void* object);

// Drops one user. True only when this removed the entry and the calling module added it, so
// the caller may destroy the object. An unknown name changes nothing and gives false.
bool singletonRelease(const char* name);

// "VQM_SINGLETON_REGISTRY_" and the process id.
std::string singletonTableVariableName();

// The module's exit hook (registered automatically on first use of the table).
void singletonTableModuleExit();

// Usage count of an entry, 0 when absent (diagnostics and tests).
uint64_t singletonUsageCount(const char* name);
// The table's reference count: one per adopting module and one per entry (diagnostics).
uint64_t singletonTableReferences();

// Serialises this module's get-or-create steps (recursive: a constructor may obtain another).
std::recursive_mutex& singletonObtainLock();

// Get-or-create of a process-wide T under `key`: looks the key up with a reference, else
// creates a T and adds it. The module's threads take these steps one at a time, so they share
// one object; the reference is kept for the process's lifetime.
template <typename T>
T* singletonObtain(const char* key) {
    std::lock_guard<std::recursive_mutex> serial(singletonObtainLock());
    if (void* found = singletonLookup(key, true))
        return static_cast<T*>(found);
    T* mine = new T();
    singletonAdd(key, mine);
    return mine;
}

// A holder's registry reference to a process-wide T, obtained (made when absent) with the
// holder and dropped with it; the object itself stays for the process's lifetime.
template <typename T>
class SingletonDependency {
public:
    explicit SingletonDependency(const char* key) : key_(key), object_(singletonObtain<T>(key)) {}
    ~SingletonDependency() { singletonRelease(key_); }
    SingletonDependency(const SingletonDependency&) = delete;
    SingletonDependency& operator=(const SingletonDependency&) = delete;
    T* dependency() const { return object_; }

private:
    const char* key_;
    T* object_;
};

// A module's cached handle on a process-wide T; the first get() resolves it.
template <typename T>
class Singleton {
public:
    explicit Singleton(const char* key) : key_(key) {}
    T* get() {
        T* p = ptr_.load(std::memory_order_acquire);
        if (!p) {
            p = singletonObtain<T>(key_); // both racers get the same object
            ptr_.store(p, std::memory_order_release);
        }
        return p;
    }
    T* operator->() { return get(); }
    T& operator*() { return *get(); }

private:
    const char* key_;
    std::atomic<T*> ptr_{nullptr};
};

} // namespace mfw
