#include "mfw/object_registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "mfw/singleton.h"

namespace mfw {

namespace {
int protFor(int code) {
    switch (code) {
    case 1: return PROT_READ;
    case 2: return PROT_READ | PROT_WRITE;
    case 3: return PROT_EXEC;
    case 4: return PROT_READ | PROT_EXEC;
    default: return PROT_NONE;
    }
}
} // namespace

void* osMapMemory(std::size_t length, int protection) {
    void* p = mmap(nullptr, length, protFor(protection), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool osUnmapMemory(void* address, std::size_t length) { return munmap(address, length) == 0; }

bool osProtectMemory(void* address, std::size_t length, int protection) {
#ifdef VALGRIND_DISCARD_TRANSLATIONS
    VALGRIND_DISCARD_TRANSLATIONS(address, length);
#endif
    return mprotect(address, length, protFor(protection)) == 0;
}

bool osAdviseMemory(void* address, std::size_t length, bool normal) {
#ifdef MADV_HUGEPAGE
    return madvise(address, length, normal ? MADV_NORMAL : MADV_HUGEPAGE) == 0;
#else
    return madvise(address, length, MADV_NORMAL) == 0;
#endif
}

int osLastError() { return errno; }
long osPageSize() { return sysconf(_SC_PAGESIZE); }
uint64_t osPhysicalMemorySize() {
    long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(osPageSize()) : 0;
}

} // namespace mfw

namespace ProcessSingleton {

namespace {

// Shared by every module of the process through the singleton table, so its layout is
// plain data and never changes (a new layout takes a new key). Names are copies on the C heap,
// which every module of the process shares.
struct Table {
    std::mutex lock;
    std::size_t count = 0;
    struct Entry {
        char* name;
        uint64_t size;
        uint64_t references;
        void* object;
    } entries[kMaxObjects];
};

Table& table() {
    static Table* t = mfw::singletonObtain<Table>("ProcessSingleton.ObjectTable.v2");
    return *t;
}

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "FATAL ERROR: KELVANE - ObjectRegistry \"%s\"\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void PointerBase::acquire(const char* name, uint64_t size) {
    if (!name)
        name = "";
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    for (std::size_t i = 0; i < t.count; ++i) {
        Table::Entry& e = t.entries[i];
        if (std::strcmp(e.name, name) != 0)
            continue;
        if (e.size != size)
            fatal("type mismatch");
        ++e.references;
        object = e.object;
        name_ = name;
        size_ = size;
        return;
    }
    void* mem = mfw::osMapMemory(size ? size : 1, 2);
    if (!mem) {
        std::fprintf(stderr, "FATAL ERROR: call to %s() failed [%d - %s]\n", "mmap", errno, std::strerror(errno));
        std::exit(1);
    }
    object = mem;
    name_ = name;
    size_ = size;
    constructObject();
    if (t.count == kMaxObjects)
        fatal("registry full");
    char* copy = strdup(name);
    if (!copy) {
        std::fprintf(stderr, "FATAL ERROR: call to %s() failed [%d - %s]\n", "strdup", errno, std::strerror(errno));
        std::exit(1);
    }
    Table::Entry& e = t.entries[t.count++];
    e.name = copy;
    e.size = size;
    e.references = 1;
    e.object = mem;
}

void PointerBase::release(const char*, uint64_t) {
    if (!object)
        return;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    for (std::size_t i = 0; i < t.count; ++i) {
        Table::Entry& e = t.entries[i];
        if (e.object != object)
            continue;
        if (--e.references > 0) {
            object = nullptr;
            return;
        }
        uint64_t size = e.size;
        std::free(e.name);
        t.entries[i] = t.entries[--t.count];
        destroyObject();
        mfw::osUnmapMemory(object, size ? size : 1);
        object = nullptr;
        return;
    }
}

uint64_t referenceCount(const char* name) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    for (std::size_t i = 0; i < t.count; ++i)
        if (std::strcmp(t.entries[i].name, name) == 0)
            return t.entries[i].references;
    return 0;
}

std::size_t objectCount() {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.count;
}

} // namespace ProcessSingleton
