// The operating-system wrappers: semaphores, critical sections, threads, the loader and the log.
#include <dlfcn.h>
#include <pthread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "reconciler/os.h"

// The host's mutex set-up, seen (and made to fail) from here: this program's definition comes
// first for every caller in the process.
namespace {
std::atomic<int> g_mutexInitFailure{0}; // the error the next set-up returns, 0 for none
// Grows over the whole process and is never set back, so a test has to compare it with a reading
// taken just before its own step.
std::atomic<int> g_recursiveMutexInits{0};
} // namespace

// An armed failure is taken with exchange, so one call gets the error and the call after it
// succeeds again. The refused call returns before the count and before the host's function, which
// means it leaves the mutex untouched and does not show in g_recursiveMutexInits.
extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) {
    using Init = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);
    // RTLD_NEXT asks for the definition that follows this one in the search order. Looking the
    // name up without it would find this very function again and recurse without end. The static
    // makes the lookup happen once.
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
    if (const int e = g_mutexInitFailure.exchange(0))
        return e;
    int type = 0;
    // A null attr asks for the default kind of mutex and goes uncounted; type is read only once
    // gettype has succeeded.
    if (attr && pthread_mutexattr_gettype(attr, &type) == 0 && type == PTHREAD_MUTEX_RECURSIVE)
        ++g_recursiveMutexInits;
    return real(mutex, attr);
}

namespace {

// Sets a log level for one scope. The old level is stored in the initializer list, before the body
// changes it, and the destructor puts it back even when a failed ASSERT leaves the test early.
struct LogLevel {
    explicit LogLevel(uint32_t level) : saved(hostwire_log_level) { hostwire_set_log_level(int(level)); }
    ~LogLevel() { hostwire_log_level = saved; }
    uint32_t saved;
};

// semaphore_lower_if returns 0 both with and without a count to take, so semaphore_value has to
// tell the cases apart: after one raise and one lower_if it reads 0, where an untaken count would
// read 1. A timed wait is clearer, with -2 for time run out and 0 for a count taken.
TEST(ReconcilerSemaphore, CountsAsTheShimRequestsExpect) {
    void* s = semaphore_create(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(semaphore_lower_if(s), 0);
    EXPECT_EQ(semaphore_value(s), 0);
    semaphore_raise(s);
    EXPECT_EQ(semaphore_lower_if(s), 0);
    EXPECT_EQ(semaphore_value(s), 0);
    EXPECT_EQ(semaphore_lower_timed(s, 0), -2);
    semaphore_raise(s);
    EXPECT_EQ(semaphore_lower_timed(s, 0), 0);
    EXPECT_EQ(semaphore_value(s), 0);
    semaphore_raise(s);
    semaphore_check(s);
    EXPECT_EQ(semaphore_value(s), 1);
    semaphore_release(s);

    void* big = semaphore_create(2147483647);
    ASSERT_NE(big, nullptr);
    // A starting count of 2147483647, the largest 32-bit int, is held as one less.
    EXPECT_EQ(semaphore_value(big), 2147483646);
    semaphore_release(big);
}

TEST(ReconcilerSemaphore, AnOverflowingDeadlineIsRefused) {
    LogLevel level(2);
    void* s = semaphore_create(0);
    testing::internal::CaptureStdout();
    // Any current time added to UINT64_MAX passes 64 bits. The refusal is -1, distinct from the -2
    // of a wait that ran out.
    EXPECT_EQ(semaphore_lower_timed(s, UINT64_MAX), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("absolute timeout exceeds timer upper limit"), std::string::npos) << out;
    semaphore_release(s);
}

// The deadline is the real-time clock's now plus the time-out: a time-out that passes 64 bits
// only on top of the real-time clock (not on top of the time since boot) is refused, even with
// a count to take.
TEST(ReconcilerSemaphore, TheDeadlineIsOnTheRealTimeClock) {
    LogLevel level(2);
    void* s = semaphore_create(0);
    semaphore_raise(s);
    struct timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    const uint64_t realtime = uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
    testing::internal::CaptureStdout();
    // Adding the real-time reading r to UINT64_MAX - r/2 lands r/2 past the limit. Time since boot
    // would have to exceed r/2, which is decades, to overflow as well, so a refusal here shows
    // which clock was added.
    EXPECT_EQ(semaphore_lower_timed(s, UINT64_MAX - realtime / 2), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("absolute timeout exceeds timer upper limit"), std::string::npos) << out;
    EXPECT_EQ(semaphore_value(s), 1) << "nothing taken";
    semaphore_release(s);
}

// At the detail level every operation names itself and the handle on entry and on leaving.
TEST(ReconcilerSemaphore, EntryAndLeavingLinesNameTheOperation) {
    void* s = semaphore_create(1);
    ASSERT_NE(s, nullptr);
    char p[32];
    std::snprintf(p, sizeof p, "%p", s);
    LogLevel level(6568);
    testing::internal::CaptureStdout();
    semaphore_check(s);
    semaphore_raise(s);
    semaphore_lower(s);
    std::string out = testing::internal::GetCapturedStdout();
    char wide[40];
    // The entry line of semaphore_check prints the handle with 0x%8p while the other lines use a
    // plain %p. Where %p writes its own 0x, the prefix appears twice, as in 0x0x5581, and the
    // expected text has to repeat that form.
    std::snprintf(wide, sizeof wide, "0x%8p", s);
    const std::string t = "TRACE [RECONCILER] ";
    EXPECT_EQ(out, t + "semaphore_check(" + wide + ")\n" + t + "semaphore_check(" + p + ") leaves with success.\n" + t +
                       "semaphore_raise(" + p + ") enter.\n" + t + "semaphore_raise(" + p + ") leaves with success.\n" + t +
                       "semaphore_lower(" + p + ")\n" + t + "semaphore_lower(" + p + ") leaves with success.\n");
    semaphore_release(s);
}

// The raise may come before or after the wait begins; both orders pass because a raise with nobody
// waiting is kept as a count. The join has to precede the release, or the thread could still be
// inside semaphore_raise on a released handle.
TEST(ReconcilerSemaphore, AWaitEndsWhenAnotherThreadRaises) {
    void* s = semaphore_create(0);
    std::thread t([s] { semaphore_raise(s); });
    EXPECT_EQ(semaphore_lower(s), 0);
    t.join();
    semaphore_release(s);
}

// The section is entered twice, so it is free again only after two leaves, and verify must say so
// between them. A bare try-lock would not do: on a recursive mutex it succeeds for the thread that
// already holds it, yet verify has to answer false to the holder too.
TEST(ReconcilerCriticalSection, VerifyTellsWhetherAnyThreadHoldsIt) {
    void* cs = critical_section_create();
    ASSERT_NE(cs, nullptr);
    EXPECT_TRUE(critical_section_verify(cs));
    critical_section_enter(cs);
    critical_section_enter(cs); // re-entry by the holder does not block
    std::atomic<bool> seen{true};
    std::thread([&] { seen = critical_section_verify(cs); }).join();
    EXPECT_FALSE(seen);
    critical_section_leave(cs);
    EXPECT_FALSE(critical_section_verify(cs));
    critical_section_leave(cs);
    EXPECT_TRUE(critical_section_verify(cs));
    critical_section_release(cs);
}

// A section is a recursive mutex of the host's: one set up per section, and a set-up the host
// refuses gives no section and its FATAL line.
TEST(ReconcilerCriticalSection, EachIsARecursiveMutexOfTheHost) {
    const int before = g_recursiveMutexInits.load();
    void* cs = critical_section_create();
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(g_recursiveMutexInits.load(), before + 1);
    EXPECT_EQ(critical_section_enter(cs), 0);
    EXPECT_EQ(critical_section_enter(cs), 0);
    EXPECT_EQ(critical_section_leave(cs), 0);
    EXPECT_FALSE(critical_section_verify(cs));
    EXPECT_EQ(critical_section_leave(cs), 0);
    EXPECT_TRUE(critical_section_verify(cs));
    critical_section_release(cs);

    LogLevel level(1);
    // The armed error goes to whichever set-up comes next in the process, so arming stays close to
    // the create. The reset after the capture keeps an unused failure from reaching a later test.
    g_mutexInitFailure = EAGAIN;
    testing::internal::CaptureStdout();
    void* none = critical_section_create();
    const std::string out = testing::internal::GetCapturedStdout();
    g_mutexInitFailure = 0;
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(out, "FATAL [RECONCILER] Error creating a mutex for internal critical section implementation.\n");
}

TEST(ReconcilerCriticalSection, NullHandlesAreReportedNotFollowed) {
    LogLevel level(2);
    testing::internal::CaptureStdout();
    // A null handle counts as not held, so verify answers true while still printing an ERROR line.
    EXPECT_TRUE(critical_section_verify(nullptr));
    critical_section_enter(nullptr);
    critical_section_leave(nullptr);
    critical_section_release(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "ERROR [RECONCILER] Cannot lock a NULL critical section.\n"
              "ERROR [RECONCILER] Cannot lock a NULL critical section.\n"
              "ERROR [RECONCILER] Cannot leave a NULL critical section.\n"
              "ERROR [RECONCILER] Cannot release a NULL critical section.\n");
}

TEST(ReconcilerLog, EachLevelPrintsFromItsValueUp) {
    struct Case {
        uint32_t level;
        bool error, warn, trace, detail;
    } cases[] = {{0, false, false, false, false},
                 {2, true, false, false, false},
                 {3, true, true, false, false},
                 {6567, true, true, true, false},
                 {6568, true, true, true, true}};
    // Each level is tried at the value where a kind of line starts to print or just below it: 6567
    // shows trace without detail, 6568 shows both. The warning is passed with its own line end and
    // the others without, and each still comes out as a single line.
    for (const Case& c : cases) {
        LogLevel level(c.level);
        testing::internal::CaptureStdout();
        recon::log(recon::kError, "e");
        recon::log(recon::kWarn, "w\n");
        recon::log(recon::kTrace, "t");
        recon::log(recon::kTraceDetail, "d");
        std::string out = testing::internal::GetCapturedStdout();
        std::string want = std::string(c.error ? "ERROR [RECONCILER] e\n" : "") + (c.warn ? "WARN [RECONCILER] w\n" : "") +
                           (c.trace ? "TRACE [RECONCILER] t\n" : "") + (c.detail ? "TRACE [RECONCILER] d\n" : "");
        EXPECT_EQ(out, want) << "level " << c.level;
    }
}

TEST(ReconcilerThreads, ARoutineRunsAndIsWaitedFor) {
    static std::atomic<int> ran{0};
    static int seven = 7;
    // The routine is passed as a plain function pointer, so the lambda cannot capture; ran is
    // reachable because it is static. Waiting for the thread's death before reading ran makes the
    // value 7 certain.
    void* t = hostwire_threads_create([](void* a) -> void* {
        ran = *static_cast<int*>(a);
        return nullptr;
    }, &seven);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hostwire_threads_wait_for_death(t), 0);
    EXPECT_EQ(ran, 7);
}

// gcc and clang tell of the address sanitizer differently.
#if defined(__SANITIZE_ADDRESS__)
#define RECONCILER_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECONCILER_TEST_ADDRESS_SANITIZER 1
#endif
#endif

TEST(ReconcilerLoader, DeepBindingExceptUnderTheAddressSanitizer) {
    int flags = ldrOpenFlags();
    // RTLD_NODELETE is part of the mask so that its absence is checked too: with it, a closed
    // library would stay mapped and the unload check further down could not hold.
    EXPECT_EQ(flags & (RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE), RTLD_LAZY | RTLD_GLOBAL);
#ifdef RECONCILER_TEST_ADDRESS_SANITIZER
    EXPECT_EQ(flags & RTLD_DEEPBIND, 0);
#else
    EXPECT_EQ(flags & RTLD_DEEPBIND, RTLD_DEEPBIND);
#endif
    EXPECT_EQ(ldrOpen(""), nullptr);
    EXPECT_EQ(ldrOpen(nullptr), nullptr);
    EXPECT_FALSE(ldrClose(nullptr));
    void* lib = ldrOpen(RECON_MODULE);
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(ldrSym(lib, "scPluginEntryPoint"), nullptr);
    EXPECT_EQ(ldrSym(lib, "no_such_entry"), nullptr);
    // Closing the last reference unloads a library; sanitized builds keep it mapped so that what
    // it leaked is still reported under its name.
    const std::string plain = std::string(RECON_NO_VULKAN_DIR) + "/libvulkan.so";
    void* other = ldrOpen(plain.c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(ldrClose(other));
    // RTLD_NOLOAD loads nothing and gives a handle only if the library is still mapped, which
    // makes it a probe for whether ldrClose unloaded it.
    void* still = dlopen(plain.c_str(), RTLD_LAZY | RTLD_NOLOAD);
#ifdef RECONCILER_TEST_ADDRESS_SANITIZER
    EXPECT_NE(still, nullptr);
#else
    EXPECT_EQ(still, nullptr);
#endif
    // A successful probe adds a reference of its own, which has to be given back.
    if (still)
        dlclose(still);
}

} // namespace
