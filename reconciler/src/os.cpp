#include "reconciler/os.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "mfw/sync.h"
#include "mfw/text.h"
#include "critical_section.h"
#include "reconciler/check.h"
#include "vqm/os.h"

uint32_t hostwire_log_level = 1;

namespace recon {

namespace {

const char* word(uint32_t level) {
    switch (level) {
    case kFatal: return "FATAL";
    case kError: return "ERROR";
    case kWarn: return "WARN";
    case kInfo: return "INFO";
    case kDebug: return "DEBUG";
    default: return "TRACE";
    }
}

void emit(uint32_t level, const char* format, va_list args) {
    char inline_buffer[512];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(inline_buffer, sizeof inline_buffer, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    std::string text;
    if (size_t(n) < sizeof inline_buffer) {
        text.assign(inline_buffer, size_t(n));
    } else {
        text.resize(size_t(n) + 1);
        vsnprintf(&text[0], text.size(), format, args);
        text.resize(size_t(n));
    }
    std::string line = std::string(word(level)) + " [RECONCILER] " + text;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
    fflush(stdout);
}

} // namespace

void log(uint32_t level, const char* format, ...) {
    if (!logOn(level))
        return;
    va_list args;
    va_start(args, format);
    emit(level, format, args);
    va_end(args);
}

void logAlways(uint32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    emit(level, format, args);
    va_end(args);
}

void logRaw(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F)
            out += char(c);
        else
            out += mfw::escapeChar(c, i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0, false);
    }
    return out;
}

void checkFailed(const char* file, const char* what) {
    fprintf(stdout, "FATAL [RECONCILER] %s: internal error: %s\n", file, what);
    fflush(stdout);
    fprintf(stderr, "FATAL [RECONCILER] %s: internal error: %s\n", file, what);
    abort();
}

namespace {

// The ranked sections the calling thread holds, in the order taken.
struct Held {
    const void* cs;
    int rank;
};
constexpr int kMaxHeld = 32;
thread_local Held t_held[kMaxHeld];
thread_local int t_heldCount = 0;

void noteEnter(const CriticalSection* cs) {
#ifndef NDEBUG
    if (cs->rank == kRankNone)
        return;
    // Re-entering a section the thread already holds never waits (they are recursive): only a
    // section it does not hold yet must rank at or above every one it holds.
    bool reentered = false;
    for (int i = 0; i < t_heldCount && !reentered; ++i)
        reentered = t_held[i].cs == cs;
    for (int i = 0; i < t_heldCount && !reentered; ++i) {
        if (t_held[i].rank > cs->rank)
            checkFailed("reconciler/src/os.cpp", "lock taken against the lock order");
    }
    if (t_heldCount < kMaxHeld)
        t_held[t_heldCount++] = Held{cs, cs->rank};
#else
    (void)cs;
#endif
}

void noteLeave(const CriticalSection* cs) {
#ifndef NDEBUG
    for (int i = t_heldCount - 1; i >= 0; --i) {
        if (t_held[i].cs == cs) {
            for (int j = i; j + 1 < t_heldCount; ++j)
                t_held[j] = t_held[j + 1];
            --t_heldCount;
            return;
        }
    }
#else
    (void)cs;
#endif
}

// Nobody waits while holding a channel or leaf lock.
void noteWait() {
#ifndef NDEBUG
    for (int i = 0; i < t_heldCount; ++i) {
        if (t_held[i].rank >= kRankChannel)
            checkFailed("reconciler/src/os.cpp", "wait while holding a channel or leaf lock");
    }
#endif
}

} // namespace

int heldRanks(int* out, int max) {
    int n = 0;
    for (int i = 0; i < t_heldCount && n < max; ++i)
        out[n++] = t_held[i].rank;
    return n;
}

} // namespace recon

using namespace recon;

void hostwire_set_log_level(int level) { hostwire_log_level = uint32_t(level); }

void* critical_section_create_ranked(int rank) {
    log(kTraceDetail, "critical_section_create() enter");
    auto* cs = new (std::nothrow) CriticalSection;
    if (!cs) {
        log(kFatal, "Out of memory while allocating space for a critical section");
        return nullptr;
    }
    if (cs->mutex.initResult() != 0) {
        log(kFatal, "Error creating a mutex for internal critical section implementation.");
        delete cs;
        return nullptr;
    }
    cs->rank = rank;
    log(kTraceDetail, "critical_section_create()=[%p] leave\n", static_cast<void*>(cs));
    return cs;
}

void* critical_section_create() { return critical_section_create_ranked(kRankNone); }

int critical_section_release(void* handle) {
    log(kTraceDetail, "critical_section_release(cs=[%p]) enter\n", handle);
    if (!handle) {
        log(kError, "Cannot release a NULL critical section.");
        return -1;
    }
    // The line comes first: the handle means nothing once freed.
    log(kTraceDetail, "critical_section_release(cs=[%p]) leave\n", handle);
    delete static_cast<CriticalSection*>(handle);
    return 0;
}

static int enterSection(void* handle, bool record) {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "critical_section_enter(cs=[%p]) enter\n", handle);
    if (!handle) {
        log(kError, "Cannot lock a NULL critical section.");
        return -1;
    }
    auto* cs = static_cast<CriticalSection*>(handle);
    if (record)
        noteEnter(cs);
    if (cs->mutex.lock() != 0) {
        log(kError, "Error locking critical section.");
        if (record)
            noteLeave(cs);
        return -1;
    }
    if (logOn(kTraceDetail))
        log(kTraceDetail, "critical_section_enter(cs=[%p]) leave\n", handle);
    return 0;
}

static int leaveSection(void* handle, bool record) {
    if (logOn(kTraceDetail))
        log(kTraceDetail, "critical_section_leave(cs=[%p]) enter\n", handle);
    if (!handle) {
        log(kError, "Cannot leave a NULL critical section.");
        return -1;
    }
    auto* cs = static_cast<CriticalSection*>(handle);
    if (cs->mutex.unlock() != 0) {
        log(kError, "Error unlocking critical section.");
        return -1;
    }
    if (record)
        noteLeave(cs);
    if (logOn(kTraceDetail))
        log(kTraceDetail, "critical_section_leave(cs=[%p]) leave\n", handle);
    return 0;
}

int critical_section_enter(void* handle) { return enterSection(handle, true); }
int critical_section_leave(void* handle) { return leaveSection(handle, true); }
int critical_section_enter_parked(void* handle) { return enterSection(handle, false); }
int critical_section_leave_parked(void* handle) { return leaveSection(handle, false); }

bool critical_section_held_by_caller(void* handle) {
    return handle && static_cast<CriticalSection*>(handle)->mutex.heldByCaller();
}

bool critical_section_verify(void* handle) {
    if (!handle) {
        log(kError, "Cannot lock a NULL critical section.");
        return true;
    }
    return !static_cast<CriticalSection*>(handle)->mutex.held();
}

void* semaphore_create(int start_value) {
    log(kTraceDetail, "semaphore_create(start_value=%d) enter.\n", start_value);
    int start = start_value == 2147483647 ? 2147483646 : start_value;
    if (start < 0) {
        log(kError, "semaphore_create(start_value=%d) - errno=%d\n", start_value, EINVAL);
        log(kError, "semaphore_create(start_value=%d) leaves with error\n", start_value);
        return nullptr;
    }
    auto* sem = new (std::nothrow) mfw::Semaphore(unsigned(start));
    if (!sem || sem->initResult() != 0) {
        log(kError, "semaphore_create(start_value=%d) - errno=%d\n", start_value, sem ? sem->initResult() : ENOMEM);
        log(kError, "semaphore_create(start_value=%d) leaves with error\n", start_value);
        delete sem;
        return nullptr;
    }
    log(kTraceDetail, "semaphore_create(start_value=%d)=%p leaves with success\n", start_value, static_cast<void*>(sem));
    return sem;
}

int semaphore_release(void* handle) {
    log(kTraceDetail, "semaphore_release(%p) enter.\n", handle);
    if (!handle) {
        log(kError, "semaphore_release is NULL.");
        log(kError, "semaphore_release() leaves with error.");
        return -1;
    }
    log(kTraceDetail, "semaphore_release(%p) leaves with success.\n", handle);
    delete static_cast<mfw::Semaphore*>(handle);
    return 0;
}

// The pattern every semaphore operation shares: entry line, the operation, success or the
// errno line, and the closing error line.
template <typename Op>
static int semaphoreOp(const char* name, const char* entry, void* handle, Op op) {
    log(kTraceDetail, entry, name, handle);
    if (handle) {
        int rc = op(static_cast<mfw::Semaphore*>(handle));
        if (rc == 0) {
            log(kTraceDetail, "%s(%p) leaves with success.\n", name, handle);
            return 0;
        }
        if (rc != ETIMEDOUT && rc != EAGAIN)
            log(kError, "%s(%p) - errno=%d\n", name, handle, rc);
    }
    log(kError, "%s(%p) leaves with error.\n", name, handle);
    return -1;
}

int semaphore_raise(void* handle) {
    return semaphoreOp("semaphore_raise", "%s(%p) enter.\n", handle, [](mfw::Semaphore* s) { return s->post(); });
}

int semaphore_lower(void* handle) {
    noteWait();
    return semaphoreOp("semaphore_lower", "%s(%p)\n", handle, [](mfw::Semaphore* s) { return s->wait(); });
}

int semaphore_lower_timed(void* handle, uint64_t timeout_ns) {
    noteWait();
    log(kTraceDetail, "semaphore_lower_timed(%p)\n", handle);
    if (handle) {
        // The deadline: the real-time clock's now plus the time-out.
        struct timespec now;
        if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
            log(kError, "clock_gettime(CLOCK_REALTIME) for semaphore %p failed\n", handle);
            log(kError, "semaphore_lower_timed(%p) leaves with error.\n", handle);
            return -1;
        }
        const uint64_t base = uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
        int rc = EOVERFLOW;
        if (timeout_ns <= UINT64_MAX - base) {
            const uint64_t at = base + timeout_ns;
            struct timespec deadline;
            deadline.tv_sec = time_t(at / 1000000000ull);
            deadline.tv_nsec = long(at % 1000000000ull);
            rc = static_cast<mfw::Semaphore*>(handle)->waitUntil(CLOCK_REALTIME, deadline);
        }
        if (rc == 0) {
            log(kTraceDetail, "semaphore_lower_timed(%p) leaves with success.\n", handle);
            return 0;
        }
        if (rc == ETIMEDOUT) {
            log(kError, "semaphore_lower_timed(%p) leaves with error.\n", handle);
            return -2;
        }
        if (rc == EOVERFLOW)
            log(kError, "semaphore_lower_timed(%p) failed - absolute timeout exceeds timer upper limit.\n", handle);
        else
            log(kError, "semaphore_lower_timed(%p) - errno=%d\n", handle, rc);
    }
    log(kError, "semaphore_lower_timed(%p) leaves with error.\n", handle);
    return -1;
}

int semaphore_check(void* handle) {
    noteWait();
    return semaphoreOp("semaphore_check", "%s(0x%8p)\n", handle, [](mfw::Semaphore* s) {
        int rc = s->wait();
        return rc == 0 ? s->post() : rc;
    });
}

int semaphore_lower_if(void* handle) {
    log(kTraceDetail, "semaphore_lower_if(%p)\n", handle);
    if (!handle) {
        log(kError, "semaphore_lower_if(%p) leaves with error.\n", handle);
        return -1;
    }
    static_cast<mfw::Semaphore*>(handle)->tryWait(); // a zero count is not an error
    log(kTraceDetail, "semaphore_lower_if(%p) leaves with success.\n", handle);
    return 0;
}

int semaphore_value(void* handle) { return handle ? static_cast<mfw::Semaphore*>(handle)->value() : 0; }

void* hostwire_threads_create(hostwire_thread_routine routine, void* argument) {
    log(kTrace, "hostwire_threads_create()");
    pthread_t thread;
    if (pthread_create(&thread, nullptr, routine, argument) != 0) {
        log(kError, "Could not spawn worker thread");
        return nullptr;
    }
    static_assert(sizeof(pthread_t) <= sizeof(void*), "thread ids fit a handle");
    void* handle = nullptr;
    memcpy(&handle, &thread, sizeof thread);
    return handle;
}

static pthread_t threadOf(void* handle) {
    pthread_t thread;
    memcpy(&thread, &handle, sizeof thread);
    return thread;
}

int hostwire_threads_wait_for_death(void* handle) {
    log(kTrace, "hostwire_threads_wait_for_death()");
    if (handle && pthread_join(threadOf(handle), nullptr) != 0)
        log(kError, "Could not wait on thread - system error occurred.");
    return 0;
}

int hostwire_threads_detach(void* handle) { return handle ? pthread_detach(threadOf(handle)) : 0; }

#if defined(__SANITIZE_ADDRESS__)
#define RECONCILER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECONCILER_ADDRESS_SANITIZER 1
#endif
#endif

// The address sanitizer's runtime refuses deep binding, so sanitized builds leave it out.
int ldrOpenFlags() {
#ifdef RECONCILER_ADDRESS_SANITIZER
    return RTLD_LAZY | RTLD_GLOBAL;
#else
    return RTLD_LAZY | RTLD_GLOBAL | RTLD_DEEPBIND;
#endif
}

void* ldrOpen(const char* path) {
    if (!path || !*path)
        return nullptr;
    return openSharedLibraryLocked(path, ldrOpenFlags());
}

// Sanitized builds keep a library mapped: what the host's graphics libraries keep for the
// process is then reported under their own names, which the leak suppressions list.
bool ldrClose(void* library) {
#ifdef RECONCILER_ADDRESS_SANITIZER
    return library != nullptr;
#else
    return closeSharedLibrary(library);
#endif
}

void* ldrSym(void* library, const char* name) { return dlsym(library, name); }
