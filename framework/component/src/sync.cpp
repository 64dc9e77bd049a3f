/*
 * Wraps pthread mutexes and condition variables, POSIX semaphores and the Linux futex call in
 * small classes that mostly report failure as an errno-style code. Relative timeouts become
 * absolute CLOCK_MONOTONIC deadlines, so setting the wall clock does not stretch or cut a wait.
 * Mutex throws when it cannot be built, while Condition and Semaphore store the failure in
 * initResult_. Event must pass init() before use. It keeps its flag under its own mutex, though
 * spinUntilSet() reads that flag without locking.
 */
#include "mfw/sync.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <stdexcept>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace mfw {

namespace {

std::runtime_error initError(const char* call, int rc) {
    char text[64];
    std::snprintf(text, sizeof text, "%s() returned %d\n", call, rc);
    return std::runtime_error(text);
}

// A condition variable whose timed waits measure against CLOCK_MONOTONIC.
int initMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0)
        return pthread_cond_init(cond, nullptr);
    // Must be set before pthread_cond_init, which takes the clock from the attribute. It has to
    // match the clock monotonicDeadline() reads, since the deadline is absolute.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

} // namespace

// Splits the delay into whole seconds and a remainder so that tv_nsec stays below 1000000000, as
// the timed waits require. At 5 s 999999999 ns, a delay of 1999 ms sums to 1998999999 ns, which
// gives 5 + 1 + 1 = 7 s and 998999999 ns.
struct timespec monotonicDeadline(uint32_t milliseconds) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 64-bit arithmetic: 999 ms on top of 999999999 ns carries into the next second.
    uint64_t nsec = static_cast<uint64_t>(now.tv_nsec) +
                    static_cast<uint64_t>(milliseconds % 1000u) * 1000000u;
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(milliseconds / 1000u) +
                      static_cast<time_t>(nsec / 1000000000u);
    deadline.tv_nsec = static_cast<long>(nsec % 1000000000u);
    return deadline;
}

// --- Mutex -------------------------------------------------------------------------------

Mutex::Mutex() {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        throw initError("pthread_mutexattr_init", rc);
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!m) {
        pthread_mutexattr_destroy(&attr);
        throw std::bad_alloc();
    }
    rc = pthread_mutex_init(m, &attr);
    // The mutex does not need the attribute once initialised, so it is released here for both the
    // success and the failure path.
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        std::free(m);
        throw initError("pthread_mutex_init", rc);
    }
    // Stored last: a constructor that throws runs no destructor, so each failure path above frees
    // what it took itself.
    mutex_ = m;
}

Mutex::~Mutex() {
    if (mutex_) {
        pthread_mutex_destroy(mutex_);
        std::free(mutex_);
        mutex_ = nullptr;
    }
}

int Mutex::lock() { return pthread_mutex_lock(mutex_); }
int Mutex::unlock() { return pthread_mutex_unlock(mutex_); }
int Mutex::tryLock() { return pthread_mutex_trylock(mutex_); }

// --- MutexLock ---------------------------------------------------------------------------

MutexLock::MutexLock(Mutex& mutex, const char*) : mutex_(&mutex) { mutex_->lock(); }
// Only a pointer to the mutex is kept, so the mutex must outlive this object.
MutexLock::~MutexLock() { mutex_->unlock(); }

// --- Condition ---------------------------------------------------------------------------

Condition::Condition() {
    cond_ = static_cast<pthread_cond_t*>(std::malloc(sizeof(pthread_cond_t)));
    // Nothing is thrown here. A failure stays in initResult_, and every wait, signal or broadcast
    // then returns it without touching cond_.
    initResult_ = cond_ ? initMonotonicCond(cond_) : ENOMEM;
}

Condition::~Condition() {
    if (cond_) {
        if (initResult_ == 0)
            pthread_cond_destroy(cond_);
        std::free(cond_);
        cond_ = nullptr;
    }
}

// The caller must hold the mutex. It is released while blocked and held again on return, and since
// wakeups can be spurious the caller should re-test its condition in a loop.
int Condition::wait(Mutex& mutex) {
    if (initResult_ != 0)
        return initResult_;
    return pthread_cond_wait(cond_, mutex.native());
}

int Condition::timedWait(Mutex& mutex, uint32_t milliseconds) {
    if (initResult_ != 0)
        return initResult_;
    // Each call starts a fresh period, so a caller that loops after early wakeups waits longer in
    // total than one timeout.
    struct timespec deadline = monotonicDeadline(milliseconds);
    return pthread_cond_timedwait(cond_, mutex.native(), &deadline);
}

int Condition::signal() { return initResult_ != 0 ? initResult_ : pthread_cond_signal(cond_); }
int Condition::broadcast() {
    return initResult_ != 0 ? initResult_ : pthread_cond_broadcast(cond_);
}

// --- Event -------------------------------------------------------------------------------

int Event::init(int manualReset, int initiallySet) {
    // Allows repeated initialisation, provided no thread is still using the event. If a later step
    // fails, mutex_ stays null and the other calls answer EINVAL.
    destroy();
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    auto* c = static_cast<pthread_cond_t*>(std::malloc(sizeof(pthread_cond_t)));
    if (!m || !c) {
        std::free(m);
        std::free(c);
        return ENOMEM;
    }
    int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
        std::free(m);
        std::free(c);
        return rc;
    }
    rc = initMonotonicCond(c);
    if (rc != 0) {
        pthread_mutex_destroy(m);
        std::free(m);
        std::free(c);
        return rc;
    }
    // Assigned only once both objects are initialised, so a non-null mutex_ implies a usable
    // cond_. destroy() relies on that.
    mutex_ = m;
    cond_ = c;
    manualReset_ = manualReset ? 1 : 0;
    signalled_ = initiallySet ? 1 : 0;
    return 0;
}

void Event::destroy() {
    if (mutex_) {
        pthread_cond_destroy(cond_);
        pthread_mutex_destroy(mutex_);
        std::free(cond_);
        std::free(mutex_);
        cond_ = nullptr;
        mutex_ = nullptr;
    }
}

int Event::set() {
    if (!mutex_)
        return EINVAL;
    int rc = pthread_mutex_lock(mutex_);
    if (rc != 0)
        return rc;
    // Changed under the mutex, so a waiter cannot miss it between testing the flag and blocking. A
    // manual-reset event stays set and releases all waiters; otherwise one is woken and its wait
    // clears the flag.
    signalled_ = 1;
    if (manualReset_)
        pthread_cond_broadcast(cond_);
    else
        pthread_cond_signal(cond_);
    return pthread_mutex_unlock(mutex_);
}

int Event::reset() {
    if (!mutex_)
        return EINVAL;
    // A reset wakes waiters too, so a caller can end a wait without setting the event.
    int rc = pthread_mutex_lock(mutex_);
    if (rc != 0)
        return rc;
    signalled_ = 0;
    if (manualReset_)
        pthread_cond_broadcast(cond_);
    else
        pthread_cond_signal(cond_);
    return pthread_mutex_unlock(mutex_);
}

int Event::wait() {
    if (!mutex_)
        return EINVAL;
    int rc = pthread_mutex_lock(mutex_);
    if (rc != 0)
        return rc;
    // Whatever wakes the wait ends it; callers judge by their own state.
    if (signalled_ == 0)
        pthread_cond_wait(cond_, mutex_);
    if (!manualReset_)
        signalled_ = 0;
    return pthread_mutex_unlock(mutex_);
}

int Event::timedWait(uint32_t milliseconds) {
    if (!mutex_)
        return EINVAL;
    // Taken before locking, so time spent getting the mutex counts against the timeout.
    struct timespec deadline = monotonicDeadline(milliseconds);
    int rc = pthread_mutex_lock(mutex_);
    if (rc != 0)
        return rc;
    int result = 0;
    if (signalled_ == 0)
        result = pthread_cond_timedwait(cond_, mutex_, &deadline);
    if (!manualReset_)
        signalled_ = 0;
    pthread_mutex_unlock(mutex_);
    return result;
}

// Polls without the mutex and never clears the flag, so an auto-reset event still needs a wait to
// consume it. The clock is read once per 64 polls to keep the loop cheap; a limit of 0 still polls
// 65 times.
bool Event::spinUntilSet(uint32_t microseconds) const {
    if (signalled_.load(std::memory_order_acquire) != 0)
        return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (signalled_.load(std::memory_order_acquire) != 0)
                return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

// A state of 0 means free, and the exchange that sees 0 has taken the lock. The futex sleeps only
// while the state is still 2, so a release just before the call is not missed. The winner leaves 2
// behind even with nobody waiting, which costs at most a needless wake.
void RecursiveMutex::lockContended() {
    // Marked contended while anyone waits, so that the unlock that frees it wakes one waiter.
    while (state_.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, 2u, nullptr, nullptr, 0);
}

// The woken thread does not own the lock yet; it must still win the exchange in lockContended().
void RecursiveMutex::wakeOne() {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

Semaphore::Semaphore(unsigned start) {
    if (sem_init(&sem_, 0, start) != 0)
        initResult_ = errno;
}

Semaphore::~Semaphore() {
    if (initResult_ == 0)
        sem_destroy(&sem_);
}

int Semaphore::post() { return sem_post(&sem_) == 0 ? 0 : errno; }

int Semaphore::wait() {
    // A signal handler that interrupts the wait does not end it; other errors are returned.
    while (sem_wait(&sem_) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// Returns EAGAIN at once when the count is zero.
int Semaphore::tryWait() {
    while (sem_trywait(&sem_) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int Semaphore::timedWait(uint64_t nanoseconds) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return errno;
    uint64_t base = uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
    // Tested before adding, because a wrapped sum would be a deadline in the past. A huge timeout
    // therefore gives EOVERFLOW rather than an endless wait.
    if (nanoseconds > UINT64_MAX - base)
        return EOVERFLOW;
    uint64_t at = base + nanoseconds;
    struct timespec deadline;
    deadline.tv_sec = time_t(at / 1000000000ull);
    deadline.tv_nsec = long(at % 1000000000ull);
    return waitUntil(CLOCK_MONOTONIC, deadline);
}

// The deadline is absolute, so retrying after EINTR does not lengthen the wait.
int Semaphore::waitUntil(clockid_t clock, const struct timespec& deadline) {
    while (sem_clockwait(&sem_, clock, &deadline) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

// A snapshot only: other threads may change the count before the caller looks at it.
int Semaphore::value() const {
    int v = 0;
    sem_getvalue(&sem_, &v);
    return v;
}

} // namespace mfw
