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
#include <string>

namespace mfw {

struct SingletonTableRecord;

// The module's table, adopted or created on first use. Never null.
SingletonTableRecord* singletonTable();

// The object registered under `name`, or null. With `addReference` the caller becomes a user
// (release it later with singletonRelease).
void* singletonLookup(const char* name, bool addReference);

// Registers `object` under `name`, owned by the calling module, with one user, and returns it.
// When the name is already registered (another thread or module won the race), nothing is
// overwritten: the existing entry gains one user and its object is returned; the caller then
// drops its own object and uses the returned one.
void* singletonAdd(const char* name, void* object);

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

// Get-or-create of a process-wide T under `key`: looks the key up with a reference, else
// creates a T and adds it; when another module or thread added one first, the new object is
// deleted and the registered one used. The reference is kept for the process's lifetime.
template <typename T>
T* singletonObtain(const char* key) {
    if (void* found = singletonLookup(key, true))
        return static_cast<T*>(found);
    T* mine = new T();
    void* registered = singletonAdd(key, mine);
    if (registered != mine)
        delete mine;
    return static_cast<T*>(registered);
}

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
