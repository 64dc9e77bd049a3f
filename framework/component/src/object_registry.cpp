#include "mfw/object_registry.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <time.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif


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

constexpr uint64_t kMagic1 = 0x3E91C7D05B24A86Full;
constexpr uint64_t kMagic2 = 0x5a8aec05a8aec05ull;
constexpr uint64_t kSegmentBytes = 16368;
constexpr uint64_t kTableBytes = 32696;
constexpr std::size_t kMaxProcesses = 680;
constexpr std::size_t kNameChars = 24;

// The per-user segment: which object table each live process of the user has.
struct ProcessEntry {
    uint64_t pid;
    uint64_t startTime;
    uint64_t table;
};
struct Segment {
    uint64_t magic1;
    uint64_t magic2;
    uint64_t segmentSize;
    uint64_t tableSize;
    uint64_t semaphore;
    uint64_t count;
    ProcessEntry entries[kMaxProcesses];
};
static_assert(sizeof(Segment) == kSegmentBytes, "segment layout");

// A process's object table, shared by its modules only (a private anonymous mapping).
struct ObjectEntry {
    char name[kNameChars]; // not necessarily terminated
    uint64_t size;
    uint64_t references;
    void* object;
};
struct Table {
    pthread_mutex_t lock; // all-zero default state
    uint8_t closed;
    // Tells this program's table from whatever lies at an address an entry kept across exec
    // (which keeps the pid and start time).
    uint8_t check[7];
    uint64_t count;
    ObjectEntry entries[kMaxObjects];
};
static_assert(sizeof(pthread_mutex_t) == 40 && offsetof(Table, closed) == 40 && offsetof(Table, count) == 48 &&
                  offsetof(Table, entries) == 56 && sizeof(Table) == kTableBytes,
              "object table layout");

// This module's own: its lock and the table it attached to.
std::mutex g_moduleLock;
Table* g_table = nullptr;
bool g_exitHookRegistered = false;

[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "FATAL ERROR: KELVANE - ObjectRegistry \"%s\"\n", what);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void tableFatal(const char* what) {
    std::fprintf(stderr, "FATAL ERROR: KELVANE - GlobalPointer \"%s\"\n", what);
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void callFailed(const char* call, int error) {
    std::fprintf(stderr, "FATAL ERROR: call to %s() failed [%d - %s]\n", call, error, std::strerror(error));
    std::fflush(stderr);
    std::exit(1);
}

std::string userName(const char* suffix) {
    char text[64];
    std::snprintf(text, sizeof text, "VQM_GLB_ObjectRegistry%u%s", static_cast<unsigned>(getuid()), suffix);
    return text;
}

uint64_t startTime() {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(getpid()));
    FILE* f = std::fopen(path, "r");
    if (!f)
        callFailed("fopen(\"/proc/<pid>/stat\"...)", errno);
    unsigned long long t = 0;
    int n = std::fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                        &t);
    int e = errno;
    std::fclose(f);
    if (n != 1)
        callFailed("fscanf", n == EOF ? e : EINVAL);
    return t;
}

// Holds the user's semaphore; one held past a second is taken as left by a dead process.
sem_t* lockSegment() {
    const std::string name = userName("_lk");
    for (;;) {
        sem_t* sem = sem_open(name.c_str(), O_CREAT, 0600, 1);
        if (sem == SEM_FAILED)
            callFailed("sem_open", errno);
        struct timespec deadline;
        if (clock_gettime(CLOCK_REALTIME, &deadline) != 0)
            callFailed("clock_gettime", errno);
        deadline.tv_sec += 1;
        int rc;
        while ((rc = sem_timedwait(sem, &deadline)) != 0 && errno == EINTR) {
        }
        if (rc == 0)
            return sem;
        if (errno != ETIMEDOUT)
            callFailed("sem_timedwait", errno);
        if (sem_post(sem) != 0)
            callFailed("sem_post", errno);
        if (sem_close(sem) != 0)
            callFailed("sem_close", errno);
        sem_unlink(name.c_str());
    }
}

void unlockSegment(sem_t* sem) {
    if (sem_post(sem) != 0)
        callFailed("sem_post", errno);
    if (sem_close(sem) != 0)
        callFailed("sem_close", errno);
}

std::size_t segmentMapping() {
    const std::size_t page = static_cast<std::size_t>(mfw::osPageSize());
    return (kSegmentBytes + page - 1) / page * page;
}

// Maps the user's segment, validates its header and stores the caller's semaphore in it.
Segment* mapSegment(sem_t* sem) {
    const std::string name = userName("");
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0)
        callFailed("shm_open", errno);
    struct stat st;
    if (fstat(fd, &st) != 0)
        callFailed("fstat", errno);
    // Only a segment of this user that nobody else may open: its addresses are taken as ours.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        callFailed("shm_open", EACCES);
    }
    const std::size_t bytes = segmentMapping();
    if (static_cast<uint64_t>(st.st_size) != bytes && ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
        int e = errno;
        shm_unlink(name.c_str());
        callFailed("ftruncate", e);
    }
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        int e = errno;
        shm_unlink(name.c_str());
        callFailed("mmap", e);
    }
    ::close(fd);
    auto* seg = static_cast<Segment*>(m);
    if (seg->magic1 == kMagic1 && seg->magic2 == kMagic2) {
        if (seg->segmentSize != kSegmentBytes)
            tableFatal("table type mismatch");
        if (seg->tableSize != kTableBytes)
            tableFatal("pointer type mismatch");
    } else {
        std::memset(m, 0, bytes);
        seg->magic1 = kMagic1;
        seg->magic2 = kMagic2;
        seg->segmentSize = kSegmentBytes;
        seg->tableSize = kTableBytes;
        seg->count = 0;
    }
    // A count beyond the list is read as a full list.
    if (seg->count > kMaxProcesses)
        seg->count = kMaxProcesses;
    seg->semaphore = reinterpret_cast<uint64_t>(sem);
    return seg;
}

void removeEntry(Segment* seg, std::size_t i) { seg->entries[i] = seg->entries[--seg->count]; }

// Drops the entries of processes that are gone and of an earlier process with this pid.
void purge(Segment* seg, uint64_t pid, uint64_t start) {
    for (std::size_t i = 0; i < seg->count;) {
        const ProcessEntry& e = seg->entries[i];
        bool gone = false;
        if (e.pid != pid) {
            char path[32];
            std::snprintf(path, sizeof path, "/proc/%llu", static_cast<unsigned long long>(e.pid));
            struct stat st;
            gone = stat(path, &st) != 0 && errno == ENOENT;
        } else {
            gone = e.startTime != start;
        }
        if (gone)
            removeEntry(seg, i);
        else
            ++i;
    }
}

void releaseSegment(Segment* seg, sem_t* sem) {
    seg->semaphore = 0;
    munmap(seg, segmentMapping());
    unlockSegment(sem);
}

// Removes this process's entry (its last object is gone, or it ends).
void leaveSegment() {
    sem_t* sem = lockSegment();
    Segment* seg = mapSegment(sem);
    const uint64_t pid = static_cast<uint64_t>(getpid());
    purge(seg, pid, startTime());
    for (std::size_t i = 0; i < seg->count; ++i)
        if (seg->entries[i].pid == pid) {
            removeEntry(seg, i);
            break;
        }
    releaseSegment(seg, sem);
}

void processExit() { leaveSegment(); }

// This program's mark of its tables: the same in every module of the process, new at each exec.
void programCheck(uint8_t out[7]) {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    if (const auto* r = reinterpret_cast<const uint8_t*>(getauxval(AT_RANDOM)))
        for (int i = 0; i < 16; ++i)
            h = (h ^ r[i]) * 0x100000001b3ull;
    h ^= h >> 29;
    for (int i = 0; i < 7; ++i)
        out[i] = static_cast<uint8_t>(h >> (8 * i));
}

// Whether a table address kept for this process is one of this program's tables, read
// without trusting the address.
bool isOwnTable(uint64_t address) {
    if (address == 0 || address % alignof(Table) != 0)
        return false;
    uint8_t head[offsetof(Table, count)];
    struct iovec local = {head, sizeof head};
    struct iovec remote = {reinterpret_cast<void*>(address), sizeof head};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && errno != EFAULT)
        return true; // no way to look here: the entry is taken as it is
    if (n != static_cast<ssize_t>(sizeof head))
        return false;
    uint8_t check[7];
    programCheck(check);
    return std::memcmp(head + offsetof(Table, check), check, sizeof check) == 0;
}

// Caller holds the module lock.
void attach() {
    sem_t* sem = lockSegment();
    Segment* seg = mapSegment(sem);
    const uint64_t pid = static_cast<uint64_t>(getpid());
    const uint64_t start = startTime();
    purge(seg, pid, start);
    Table* t = nullptr;
    for (std::size_t i = 0; i < seg->count; ++i) {
        if (seg->entries[i].pid != pid)
            continue;
        if (isOwnTable(seg->entries[i].table))
            t = reinterpret_cast<Table*>(seg->entries[i].table);
        else
            removeEntry(seg, i);
        break;
    }
    if (!t) {
        if (seg->count == kMaxProcesses)
            tableFatal("process list full");
        void* m = mfw::osMapMemory(kTableBytes, 2);
        if (!m)
            callFailed("mmap", errno);
        t = static_cast<Table*>(m);
        programCheck(t->check);
        seg->entries[seg->count++] = ProcessEntry{pid, start, reinterpret_cast<uint64_t>(t)};
        if (!g_exitHookRegistered) {
            g_exitHookRegistered = true;
            std::atexit(&processExit);
        }
    }
    releaseSegment(seg, sem);
    g_table = t;
}

bool sameName(const ObjectEntry& e, const char* name) { return std::strncmp(e.name, name, kNameChars) == 0; }

} // namespace

void PointerBase::acquire(const char* name, uint64_t size) {
    if (!name)
        name = "";
    std::lock_guard<std::mutex> module(g_moduleLock);
    for (;;) {
        if (!g_table)
            attach();
        pthread_mutex_lock(&g_table->lock);
        if (!g_table->closed)
            break;
        pthread_mutex_unlock(&g_table->lock);
        g_table = nullptr;
    }
    Table& t = *g_table;
    name_ = name;
    size_ = size;
    for (std::size_t i = 0; i < t.count; ++i) {
        ObjectEntry& e = t.entries[i];
        if (!sameName(e, name))
            continue;
        if (e.size != size)
            fatal("type mismatch");
        ++e.references;
        object = e.object;
        pthread_mutex_unlock(&t.lock);
        return;
    }
    void* mem = mfw::osMapMemory(size ? size : 1, 2);
    if (!mem)
        callFailed("mmap", errno);
    object = mem;
    constructObject();
    if (t.count == kMaxObjects)
        fatal("registry full");
    ObjectEntry& e = t.entries[t.count++];
    std::strncpy(e.name, name, kNameChars);
    e.size = size;
    e.references = 1;
    e.object = mem;
    pthread_mutex_unlock(&t.lock);
}

void PointerBase::release(const char*, uint64_t) {
    std::lock_guard<std::mutex> module(g_moduleLock);
    if (!g_table)
        throw std::system_error(EPERM, std::generic_category(), "no object table in this module");
    Table& t = *g_table;
    pthread_mutex_lock(&t.lock);
    for (std::size_t i = 0; object && i < t.count; ++i) {
        ObjectEntry& e = t.entries[i];
        if (e.object != object)
            continue;
        if (--e.references > 0) {
            object = nullptr;
            break;
        }
        uint64_t size = e.size;
        t.entries[i] = t.entries[--t.count];
        destroyObject();
        mfw::osUnmapMemory(object, size ? size : 1);
        object = nullptr;
        if (t.count == 0) {
            // The table stays mapped: modules that still point to it see it closed.
            leaveSegment();
            t.closed = 1;
        }
        break;
    }
    pthread_mutex_unlock(&t.lock);
}

uint64_t referenceCount(const char* name) {
    std::lock_guard<std::mutex> module(g_moduleLock);
    if (!g_table)
        return 0;
    pthread_mutex_lock(&g_table->lock);
    uint64_t n = 0;
    if (!g_table->closed)
        for (std::size_t i = 0; i < g_table->count; ++i)
            if (sameName(g_table->entries[i], name)) {
                n = g_table->entries[i].references;
                break;
            }
    pthread_mutex_unlock(&g_table->lock);
    return n;
}

std::size_t objectCount() {
    std::lock_guard<std::mutex> module(g_moduleLock);
    if (!g_table)
        return 0;
    pthread_mutex_lock(&g_table->lock);
    std::size_t n = g_table->closed ? 0 : g_table->count;
    pthread_mutex_unlock(&g_table->lock);
    return n;
}

} // namespace ProcessSingleton
