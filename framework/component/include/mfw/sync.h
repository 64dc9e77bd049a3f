// Thin POSIX-thread primitives shared by the framework, the engine and the process-wide tables.
// Every operation returns 0 or the POSIX error code; only the Mutex constructor throws.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace mfw {

// Plain, non-recursive mutex; the POSIX object lives on the heap.
class Mutex {
public:
    // Throws std::runtime_error "pthread_mutexattr_init() returned %d\n" or
    // "pthread_mutex_init() returned %d\n", std::bad_alloc when out of memory.
    Mutex();
    ~Mutex();
    int lock();
    int unlock();
    int tryLock(); // 0 when locked, else EBUSY (or another POSIX code)

    pthread_mutex_t* native() { return mutex_; }

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
    pthread_mutex_t* mutex_ = nullptr;
};

// Scoped lock. The label is accepted for diagnostics and not kept.
class MutexLock {
public:
    explicit MutexLock(Mutex& mutex, const char* label = nullptr);
    explicit MutexLock(Mutex* mutex, const char* label = nullptr) : MutexLock(*mutex, label) {}
    ~MutexLock();

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    std::string name_;
    Mutex* mutex_;
};

// Condition variable used with one mfw::Mutex at a time. Timed waits run on the monotonic
// clock, so a change of the wall clock does not stretch or cut them. Waits may wake
// spuriously: callers re-check their predicate.
class Condition {
public:
    Condition();
    ~Condition();
    int initResult() const { return initResult_; }
    int wait(Mutex& mutex);
    int timedWait(Mutex& mutex, uint32_t milliseconds); // 0, or ETIMEDOUT
    int signal();
    int broadcast();

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

private:
    pthread_cond_t* cond_ = nullptr;
    int initResult_ = 0;
};

// Event with manual or automatic reset. A wait returns only once the event is set (never
// on a spurious wake-up or a reset); an automatic-reset event is cleared by the wait that
// consumed it. Timed waits run on the monotonic clock.
class Event {
public:
    Event() = default;
    Event(int manualReset, int initiallySet) { init(manualReset, initiallySet); }
    ~Event() { destroy(); }

    int init(int manualReset, int initiallySet);
    void destroy(); // also done by the destructor; a second call does nothing
    int set();
    int reset(); // clears the event and wakes waiters (all of a manual-reset event, else one)
    // A wait ends at the first wake-up, whatever caused it (a set, a reset, a spurious one):
    // a caller that needs the event set tests isSet() or its own state after it.
    int wait();
    int timedWait(uint32_t milliseconds); // 0 when woken in time or set already, ETIMEDOUT otherwise
    // Looks for the event, without consuming it, for up to `microseconds` before the caller
    // sleeps: whether it is set.
    bool spinUntilSet(uint32_t microseconds) const;
    bool isSet() const { return signalled_ != 0; }

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

private:
    pthread_mutex_t* mutex_ = nullptr;
    pthread_cond_t* cond_ = nullptr;
    int32_t manualReset_ = 0;
    std::atomic<int32_t> signalled_{0};
};

// Recursive mutex: the owning thread may lock it again and it is free once unlocked as often.
// Keeps its owner and depth so that callers can ask whether anyone holds it. A futex word:
// an uncontended lock and unlock are one atomic exchange each, a re-entry none.
class RecursiveMutex {
public:
    RecursiveMutex() = default;
    int initResult() const { return 0; }
    int lock() {
        const pthread_t self = pthread_self();
        if (heldBy(self)) {
            // Only the holder changes the depth.
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return 0;
        }
        uint32_t free = 0;
        if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed))
            lockContended();
        owner_.store(self, std::memory_order_relaxed);
        depth_.store(1, std::memory_order_release);
        return 0;
    }
    // EPERM when the calling thread does not hold it.
    int unlock() {
        if (!heldBy(pthread_self()))
            return EPERM;
        const uint32_t left = depth_.load(std::memory_order_relaxed) - 1;
        depth_.store(left, std::memory_order_release);
        if (left == 0 && state_.exchange(0, std::memory_order_release) == 2)
            wakeOne();
        return 0;
    }
    bool held() const { return depth_.load(std::memory_order_acquire) != 0; }
    bool heldByCaller() const { return heldBy(pthread_self()); }
    uint32_t depth() const { return depth_.load(std::memory_order_acquire); }

    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

private:
    // The owner is read after a depth the holder stored last: a stale owner never pairs with a
    // live depth of another holder.
    bool heldBy(pthread_t t) const { return held() && pthread_equal(owner_.load(std::memory_order_relaxed), t); }
    void lockContended();
    void wakeOne();

    std::atomic<uint32_t> state_{0}; // 0 free, 1 held, 2 held with waiters
    std::atomic<pthread_t> owner_{};
    std::atomic<uint32_t> depth_{0};
};

// Counting semaphore, private to the process. Waits resume after a signal interrupts them;
// timed waits run on the monotonic clock.
class Semaphore {
public:
    explicit Semaphore(unsigned start = 0); // initResult() is 0 or the errno of sem_init
    ~Semaphore();
    int initResult() const { return initResult_; }
    int post();
    int wait();
    int tryWait(); // 0 when one was taken, EAGAIN when the count was 0
    int timedWait(uint64_t nanoseconds); // 0, ETIMEDOUT, or EOVERFLOW for a deadline past 64 bits
    int waitUntil(clockid_t clock, const struct timespec& deadline); // 0 or ETIMEDOUT (or another errno)
    int value() const;

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

private:
    mutable sem_t sem_;
    int initResult_ = 0;
};

// Absolute CLOCK_MONOTONIC deadline `milliseconds` from now (carries into the seconds).
struct timespec monotonicDeadline(uint32_t milliseconds);

} // namespace mfw
