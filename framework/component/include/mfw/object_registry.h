// Process object registry: named objects shared by the modules of one process (the
// executable and each plugin, each with its own copy of this code), each object in its own
// anonymous mapping. The process's table is private memory; its modules find it through the
// user's shared-memory segment "VQM_GLB_ObjectRegistry<uid>" (0600, guarded by the semaphore
// "VQM_GLB_ObjectRegistry<uid>_lk"), which maps each live process to its table.
// Also the memory helpers of the operating-system layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace mfw {

// Protection codes: 1 read, 2 read and write, 3 execute, 4 read and execute, other: none.
void* osMapMemory(std::size_t length, int protection);
bool osUnmapMemory(void* address, std::size_t length);
// Announces the range to Valgrind (discard translations) before changing the protection.
bool osProtectMemory(void* address, std::size_t length, int protection);
// Huge-page advice when normal is false, normal advice when true.
bool osAdviseMemory(void* address, std::size_t length, bool normal);
int osLastError();
long osPageSize();
uint64_t osPhysicalMemorySize();

} // namespace mfw

namespace ProcessSingleton {

// Names are kept and compared in their first 24 characters.
// Objects one process can hold at once.
constexpr std::size_t kMaxObjects = 680;

class PointerBase {
public:
    virtual ~PointerBase() = default;
    // Construct / destroy the object in the memory that `object` points to.
    virtual void constructObject() = 0;
    virtual void destroyObject() = 0;

    // The process's object of that name, created (zero-filled, then constructed) when absent.
    // An existing object of another size or a full registry end the process with
    // "FATAL ERROR: KELVANE - ObjectRegistry \"...\"".
    void acquire(const char* name, uint64_t size);
    // Drops one reference; the last one destroys and unmaps the object. The name is not
    // used: the entry is found by the object's address. Unknown objects are ignored; a module
    // that never acquired anything throws std::system_error (EPERM).
    void release(const char* name, uint64_t size);

    void* object = nullptr;

protected:
    std::string name_;
    uint64_t size_ = 0;
};

template <class T>
class Pointer : public PointerBase {
public:
    Pointer() = default;
    explicit Pointer(const char* name, uint64_t size = sizeof(T)) { acquire(name, size); }
    ~Pointer() override {
        if (object)
            release(name_.c_str(), size_);
    }
    void constructObject() override {
        if (object)
            new (object) T();
    }
    void destroyObject() override {
        if (object)
            static_cast<T*>(object)->~T();
    }
    T* get() const { return static_cast<T*>(object); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }

    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;
};

// Diagnostics: reference count of a named object, 0 when absent; number of objects.
uint64_t referenceCount(const char* name);
std::size_t objectCount();

} // namespace ProcessSingleton
