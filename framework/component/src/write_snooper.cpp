#include "mfw/write_snooper.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "mfw/object_registry.h"
#include "mfw/random.h"
#include "mfw/singleton.h"
#include "mfw/text.h"
#include "vqm/environment.h"

namespace mfw {
namespace WriteSnooper_MT_AS {

namespace {

constexpr uint64_t kPageMask = ~(kPageSize - 1);
constexpr uint64_t kCountMask = 0xfff;
constexpr uint64_t kSeqMask = ~kBusy;
// Faults on a page that no slot explains are retried this often before they are taken as
// genuine: the write may have raced with the page's release on another thread.
constexpr uint64_t kMaxRetries = 25;
constexpr unsigned kRetryRecords = 20;

const Slot kNeverChangedSlot = {kNeverChanged, 0};
const Slot kAlwaysChangedSlot = {0, 0};

} // namespace

// The process-wide record, shared by every module through the singleton table under the
// type-information name of this type, which any module can spell.
struct WriteSnooperSingleton {
    bool warn = false;
    bool active = false;
    bool configured = false;
    bool handlerInstalled = false;
    int mode = 0;
    // Picks the retry record a new page overwrites.
    AtomicXorShift64Star random{0x1caf6809fd6cd5c2ull};
    Slot* slots = nullptr;
    uint64_t mask = 0xfffff;
    // The action before the tracer handler (installed while a debugger is attached).
    struct sigaction savedBeforeTracer {};
    // The action before the fault handler.
    struct sigaction saved {};
    // Serialises configuration, watches and disabling between threads.
    std::mutex configLock;
};

namespace {

using Record = WriteSnooperSingleton;

// This module's retry records: 0, or a page with its retry count in the low 12 bits. Changed
// only while the page's slot is held busy.
uint64_t g_retryRecords[kRetryRecords] = {};

// A function, not a constant: other modules' start-up may need it before this one's.
const char* recordKey() { return typeid(WriteSnooperSingleton).name(); }

Record* record() {
    static Record* r = singletonObtain<Record>(recordKey());
    return r;
}

// Obtained while the program loads; the reference goes at exit, the record stays.
struct RecordAtLoad {
    RecordAtLoad() {
        record();
        std::atexit([] { singletonRelease(recordKey()); });
    }
} g_recordAtLoad;

// The record as seen by the fault handler of the module that installed it.
Record* volatile g_handlerRecord = nullptr;

inline bool cas16(Slot* s, Slot& expected, const Slot& desired) {
    bool ok;
    __asm__ __volatile__("lock cmpxchg16b %1"
                         : "=@ccz"(ok), "+m"(*s), "+a"(expected.sequence), "+d"(expected.page)
                         : "b"(desired.sequence), "c"(desired.page)
                         : "memory");
    return ok;
}

inline Slot load16(Slot* s) {
    Slot e{0, 0};
    cas16(s, e, Slot{0, 0});
    return e;
}

inline void cpuRelax() { __builtin_ia32_pause(); }

// The first retry record of the page, or null.
uint64_t* retryRecordOf(uint64_t page) {
    for (uint64_t& rec : g_retryRecords)
        if ((__atomic_load_n(&rec, __ATOMIC_ACQUIRE) & kPageMask) == page)
            return &rec;
    return nullptr;
}

uint64_t slotIndex(uint64_t p, uint64_t mask) {
    uint64_t h = ((p >> 29) ^ (p >> 12)) * 0x1870ff448b6fb45dull;
    h ^= h >> 23;
    h ^= __builtin_bswap64(h);
    h = (h ^ (h >> 37)) * 0xd3e855cf4c8b1cd9ull;
    return h & mask;
}

void writeAll(const char* text) {
    std::size_t n = std::strlen(text);
    while (n) {
        ssize_t w = ::write(2, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

[[noreturn]] void writeSnooperFatal(const char* reason) {
    int e = errno;
    char tail[48];
    std::snprintf(tail, sizeof tail, " [errno=%d]\n", e);
    writeAll("ERROR - WriteSnooper: ");
    writeAll(reason);
    writeAll(tail);
    std::abort();
}

bool protect(uint64_t page, int code) {
    return osProtectMemory(reinterpret_cast<void*>(page), kPageSize, code);
}

void tracerHandler(int sig, siginfo_t* info, void* context);

// While a debugger is attached, every fault goes on to the action the program had before.
void installTracerHandler(Record& r) {
    g_handlerRecord = &r;
    struct sigaction sa {};
    sa.sa_sigaction = tracerHandler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSEGV, &sa, &r.savedBeforeTracer) != 0)
        writeSnooperFatal("sigaction() failed");
}

void configureLocked(Record& r) {
    if (r.configured || r.active)
        return;
    r.warn = true;
    std::string v;
    if (VQMEnvironmentVariables::get_env_optional("KELVANE_WRITE_SNOOPER_NO_WARN", v)) {
        bool err = false;
        bool b = parseBool(v, &err);
        if (!err)
            r.warn = !b;
    }
    int mode = 0;
    if (VQMEnvironmentVariables::get_env_optional("KELVANE_WRITE_SNOOPER", v)) {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = v.empty() ? 0 : std::strtoull(v.c_str(), &end, 0);
        if (v.empty() || errno != 0 || *end != '\0' || n > 3) {
            std::fprintf(stderr,
                         "WARNING: Environment variable 'KELVANE_WRITE_SNOOPER' set to '%s'\n"
                         "This value is unsupported.  Values 0..%d are supported.\n",
                         v.c_str(), 3);
        } else {
            mode = static_cast<int>(n);
            if (r.warn)
                std::fprintf(stderr,
                             "WARNING: Environment variable 'KELVANE_WRITE_SNOOPER' set to '%s'\n"
                             "The functionality this enables is deprecated.\n",
                             v.c_str());
        }
    }
    if (VQMEnvironmentVariables::get_env_optional("KELVANE_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES", v) && !v.empty()) {
        char* end = nullptr;
        unsigned long n = std::strtoul(v.c_str(), &end, 10);
        if (*end == '\0' && n >= 4 && n <= 27)
            r.mask = (1ull << n) / 16 - 1;
    }
    if (mode != 0) {
        r.active = true;
        r.mode = mode;
        if (!r.slots) {
            std::size_t bytes = ((r.mask + 1) * sizeof(Slot) + kPageSize - 1) & kPageMask;
            void* mem = nullptr;
            if (posix_memalign(&mem, kPageSize, bytes) != 0 || !mem)
                writeSnooperFatal("Failed to allocate enough memory for WriteSnooper.\nYou can control the size through the "
                      "environment variable:-\n    KELVANE_WRITE_SNOOPER_LOG2_SIZE_IN_BYTES\n");
            std::memset(mem, 0, bytes);
            r.slots = static_cast<Slot*>(mem);
        }
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[1024];
            while (std::fgets(line, sizeof line, f)) {
                if (std::strncmp(line, "TracerPid", 9) != 0)
                    continue;
                const char* colon = std::strchr(line, ':');
                if (!colon || std::strtol(colon + 1, nullptr, 10) == 0)
                    break;
                if (r.warn)
                    std::fprintf(stderr,
                                 "\nWARNING: The WriteSnooper signal handler is enabled. It is recommended\n"
                                 "         that signal handling in the attached debugger is reconfigured.\n"
                                 "         In gdb use the command 'handle SIGSEGV nostop noprint'.\n"
                                 "         This command can be placed in your '~/.gdbinit' file.\n\n"
                                 "         NOTE: The WriteSnooper can be disabled by setting the environment\n"
                                 "         variable KELVANE_WRITE_SNOOPER=0. This warning can be hidden\n"
                                 "         by setting the environment variable KELVANE_WRITE_SNOOPER_NO_WARN=1\n\n");
                installTracerHandler(r);
                break;
            }
            std::fclose(f);
        }
    }
    r.configured = true;
}

Record& configured() {
    Record& r = *record();
    if (!__atomic_load_n(&r.configured, __ATOMIC_ACQUIRE)) {
        std::lock_guard<std::mutex> g(r.configLock);
        configureLocked(r);
    }
    return r;
}

// ---- fault handling ----

void passOn(int sig, siginfo_t* info, void* context, const struct sigaction& prev) {
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
        prev.sa_sigaction(sig, info, context);
        return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN && prev.sa_handler) {
        prev.sa_handler(sig);
        return;
    }
    // No handler before ours (default or ignored): returning would fault again without end.
    // The address as the C library's %p writes it, with no call that is unsafe in a handler.
    char text[96] = "Program received signal SIGSEGV for ";
    char* p = text + std::strlen(text);
    uint64_t a = reinterpret_cast<uint64_t>(info ? info->si_addr : nullptr);
    if (a == 0) {
        std::strcpy(p, "(nil)");
        p += 5;
    } else {
        *p++ = '0';
        *p++ = 'x';
        char digits[17];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[a & 15];
            a >>= 4;
        } while (a);
        while (n)
            *p++ = digits[--n];
    }
    std::strcpy(p, ", Segmentation fault.\n");
    writeAll(text);
    std::abort();
}

void tracerHandler(int sig, siginfo_t* info, void* context) {
    int savedErrno = errno;
    Record* r = g_handlerRecord;
    passOn(sig, info, context, r ? r->savedBeforeTracer : (struct sigaction){});
    errno = savedErrno;
}

void faultHandler(int sig, siginfo_t* info, void* context) {
    int savedErrno = errno;
    Record* r = g_handlerRecord;
    uint64_t addr = reinterpret_cast<uint64_t>(info->si_addr);
    uint64_t page = addr & kPageMask;
    // Without a slot table there is nothing to look up (the handler outlived its table).
    if (!r || !r->slots || page == 0) {
        passOn(sig, info, context, r ? r->saved : (struct sigaction){});
        errno = savedErrno;
        return;
    }
    Slot* s = &r->slots[slotIndex(page, r->mask)];
    uint64_t token = reinterpret_cast<uint64_t>(&token);
    Slot cur;
    for (;;) {
        cur = load16(s);
        if (cur.sequence & kBusy) {
            cpuRelax();
            continue;
        }
        Slot expected = cur;
        if (cas16(s, expected, Slot{cur.sequence | kBusy, token}))
            break;
    }
    Slot busy{cur.sequence | kBusy, token};
    if ((cur.page & kPageMask) == page) {
        if (!protect(page, 2))
            writeSnooperFatal("mfw:mmap::protect(READ_WRITE) failed");
        cas16(s, busy, Slot{(cur.sequence + 1) & kSeqMask, 0});
        errno = savedErrno;
        return;
    }
    // The slot does not hold the page: the write may have raced with its release, so it is
    // retried a bounded number of times before it is taken as a genuine fault.
    // Each record changes by one compare-and-swap: a fault on a page of another slot may take
    // the same record at the same time, and neither change may undo the other.
    bool genuine = false;
    for (;;) {
        if (uint64_t* rec = retryRecordOf(page)) {
            uint64_t v = __atomic_load_n(rec, __ATOMIC_ACQUIRE);
            if ((v & kPageMask) != page)
                continue;  // taken for another page meanwhile: look again
            const bool last = (v & kCountMask) >= kMaxRetries;
            if (!__atomic_compare_exchange_n(rec, &v, last ? 0 : v + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                continue;
            genuine = last;
            break;
        }
        uint64_t* rec = &g_retryRecords[r->random.next() % kRetryRecords];
        uint64_t v = __atomic_load_n(rec, __ATOMIC_ACQUIRE);
        if (__atomic_compare_exchange_n(rec, &v, page | 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            break;
    }
    cas16(s, busy, cur);
    if (genuine)
        passOn(sig, info, context, r->saved);
    errno = savedErrno;
}

void installHandler(Record& r) {
    std::lock_guard<std::mutex> g(r.configLock);
    if (r.handlerInstalled)
        return;
    g_handlerRecord = &r;
    struct sigaction sa {};
    sa.sa_sigaction = faultHandler;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGSEGV, &sa, &r.saved) != 0)
        writeSnooperFatal("sigaction() failed");
    r.handlerInstalled = true;
}

// ---- slots ----

Slot* slotFor(Record& r, uint64_t page) { return &r.slots[slotIndex(page, r.mask)]; }

WriteQuery watch(Record& r, uint64_t page) {
    Slot* s = slotFor(r, page);
    for (;;) {
        Slot cur = load16(s);
        if (cur.sequence & kBusy) {
            sched_yield();
            continue;
        }
        if ((cur.page & kPageMask) == page) {
            Slot next = cur;
            if ((cur.page & kCountMask) != kCountMask)
                next.page = cur.page + 1;
            Slot expected = cur;
            if (!cas16(s, expected, next))
                continue;
            return WriteQuery{cur.sequence, page, s};
        }
        uint64_t token = reinterpret_cast<uint64_t>(&cur);
        Slot expected = cur;
        if (!cas16(s, expected, Slot{cur.sequence | kBusy, token}))
            continue;
        // A fault on the page from now on is explained by the slot again.
        for (uint64_t* rec = retryRecordOf(page); rec; rec = retryRecordOf(page)) {
            uint64_t v = __atomic_load_n(rec, __ATOMIC_ACQUIRE);
            if ((v & kPageMask) == page &&
                __atomic_compare_exchange_n(rec, &v, 0, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
                break;
        }
        uint64_t old = cur.page & kPageMask;
        if (old && !protect(old, 2))
            writeSnooperFatal("mfw:mmap::protect(READ_WRITE) failed");
        if (!protect(page, 1))
            writeSnooperFatal("mfw:mmap::protect(READ) failed");
        uint64_t seq = (cur.sequence + 1) & kSeqMask;
        Slot busy{cur.sequence | kBusy, token};
        cas16(s, busy, Slot{seq, page | 1});
        return WriteQuery{seq, page, s};
    }
}

// all: drop every watcher at once (system writes).
void unwatch(Record& r, uint64_t page, bool all) {
    Slot* s = slotFor(r, page);
    for (;;) {
        Slot cur = load16(s);
        if (cur.sequence & kBusy) {
            sched_yield();
            continue;
        }
        if ((cur.page & kPageMask) != page)
            return;
        if (!all && (cur.page & kCountMask) > 1) {
            Slot expected = cur;
            if (cas16(s, expected, Slot{cur.sequence, cur.page - 1}))
                return;
            continue;
        }
        uint64_t token = reinterpret_cast<uint64_t>(&cur);
        Slot expected = cur;
        if (!cas16(s, expected, Slot{cur.sequence | kBusy, token}))
            continue;
        protect(page, 2);
        Slot busy{cur.sequence | kBusy, token};
        cas16(s, busy, Slot{(cur.sequence + 1) & kSeqMask, 0});
        return;
    }
}

} // namespace

bool isActive() { return configured().active; }
int mode() { return configured().mode; }

WriteQuery watchPage(const void* address) {
    Record& r = configured();
    uint64_t page = reinterpret_cast<uint64_t>(address) & kPageMask;
    if (!r.active)
        return WriteQuery{kNeverChanged, page, &kAlwaysChangedSlot};
    if (page == 0)
        return WriteQuery::neverChanging(0);
    installHandler(r);
    return watch(r, page);
}

void unwatchPage(const void* address) {
    Record& r = configured();
    uint64_t page = reinterpret_cast<uint64_t>(address) & kPageMask;
    if (r.active && r.slots && page)
        unwatch(r, page, false);
}

void prepareForSystemWrite(const void* address, std::size_t length) {
    Record& r = configured();
    if (!r.active || !r.slots || length == 0)
        return;
    uint64_t first = reinterpret_cast<uint64_t>(address) & kPageMask;
    uint64_t last = (reinterpret_cast<uint64_t>(address) + length - 1) & kPageMask;
    for (uint64_t p = first; p && p <= last; p += kPageSize)
        unwatch(r, p, true);
}

void WriteQuery::moveTo(const void* address) {
    Record& r = configured();
    uint64_t target = reinterpret_cast<uint64_t>(address) & kPageMask;
    if (!r.active) {
        *this = WriteQuery{kNeverChanged, target, &kAlwaysChangedSlot};
        return;
    }
    installHandler(r);
    const bool ownSlot = registered();
    if (target == 0) {
        if (ownSlot)
            unwatch(r, page, false);
        *this = neverChanging(0);
        return;
    }
    if (!ownSlot) {
        *this = watch(r, target);
        return;
    }
    if (page == target) {
        if (hasChanged())
            *this = watch(r, target);
        return;
    }
    unwatch(r, page, false);
    *this = watch(r, target);
}

bool WriteQuery::registered() const { return slot != &kNeverChangedSlot && slot != &kAlwaysChangedSlot && page != 0; }

WriteQuery WriteQuery::neverChanging(uint64_t page) { return WriteQuery{kNeverChanged, page, &kNeverChangedSlot}; }
WriteQuery WriteQuery::alwaysChanging(uint64_t page) { return WriteQuery{kNeverChanged, page, &kAlwaysChangedSlot}; }

std::string WriteQuery::toString() const {
    return "WriteQuery[seq_id:" + std::to_string(sequence) + ", page:" + std::to_string(page) + "]";
}

std::string slotToString(const Slot& s) {
    if (s.sequence & kBusy)
        return "<*BUSY*:" + std::to_string(s.sequence & kSeqMask) + ", " + std::to_string(s.page) + ">";
    if (s.sequence == kNeverChanged)
        return "<BIG,                       " + std::to_string(s.page) + ">";
    return "<seq_id:" + std::to_string(s.sequence) + ", " + std::to_string(s.page) + ">";
}

std::string retryRecordToString(uint64_t value) {
    char text[40];
    std::snprintf(text, sizeof text, "retry_record:0x%llx", static_cast<unsigned long long>(value));
    return text;
}

uint64_t retryRecord(unsigned index) {
    return index < kRetryRecords ? __atomic_load_n(&g_retryRecords[index], __ATOMIC_ACQUIRE) : 0;
}

const Slot* slotOf(const void* address) {
    Record& r = configured();
    if (!r.slots)
        return nullptr;
    return slotFor(r, reinterpret_cast<uint64_t>(address) & kPageMask);
}

void disable() {
    Record& r = configured();
    std::lock_guard<std::mutex> g(r.configLock);
    if (r.handlerInstalled) {
        sigaction(SIGSEGV, &r.saved, nullptr);
        r.handlerInstalled = false;
        g_handlerRecord = nullptr;
    }
    if (r.slots) {
        for (uint64_t i = 0; i <= r.mask; ++i) {
            Slot* s = &r.slots[i];
            for (;;) {
                Slot cur = load16(s);
                if (cur.sequence & kBusy) {
                    sched_yield();
                    continue;
                }
                if (cur.page == 0)
                    break;
                Slot expected = cur;
                if (!cas16(s, expected, Slot{cur.sequence | kBusy, 1}))
                    continue;
                protect(cur.page & kPageMask, 2);
                Slot busy{cur.sequence | kBusy, 1};
                cas16(s, busy, Slot{(cur.sequence + 1) & kSeqMask, 0});
                break;
            }
        }
    }
    // The table is kept: queries on other threads may still read their slots.
    r.active = false;
}

void* allocatePages(std::size_t count) {
    void* p = nullptr;
    // A count whose byte size does not fit is refused, never wrapped to a small block. No pages
    // is an empty block of its own, freed like any other.
    if (count > SIZE_MAX / kPageSize ||
        posix_memalign(&p, kPageSize, count == 0 ? 1 : count * kPageSize) != 0)
        return nullptr;
    return p;
}

void* allocateBytes(std::size_t n) {
    // Rounding up must not wrap a huge size to no pages at all.
    if (n > SIZE_MAX - (kPageSize - 1))
        return nullptr;
    return allocatePages((n + kPageSize - 1) / kPageSize);
}

void freePages(void* pointer) { std::free(pointer); }

} // namespace WriteSnooper_MT_AS
} // namespace mfw
