// The critical section behind the handles of reconciler/os.h, for the lock pair every GLES call
// takes on its context data: entered and left inline while the detail log is off.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "reconciler/os.h"

namespace recon {

// A recursive POSIX mutex, with its owner and depth kept beside it so that any thread can ask
// whether someone holds it. Only the holder writes them, while it holds the mutex.
class PosixRecursiveMutex {
public:
    PosixRecursiveMutex() {
        pthread_mutexattr_t a;
        initResult_ = pthread_mutexattr_init(&a);
        if (initResult_ != 0)
            return;
        initResult_ = pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        if (initResult_ == 0)
            initResult_ = pthread_mutex_init(&mutex_, &a);
        pthread_mutexattr_destroy(&a);
    }
    ~PosixRecursiveMutex() {
        if (initResult_ == 0)
            pthread_mutex_destroy(&mutex_);
    }
    int initResult() const { return initResult_; }
    int lock() {
        const int r = pthread_mutex_lock(&mutex_);
        if (r != 0)
            return r;
        const uint32_t d = depth_.load(std::memory_order_relaxed);
        if (d == 0)
            owner_.store(pthread_self(), std::memory_order_relaxed);
        depth_.store(d + 1, std::memory_order_release);
        return 0;
    }
    // EPERM, from the mutex itself, when the calling thread does not hold it.
    int unlock() {
        if (!heldByCaller())
            return pthread_mutex_unlock(&mutex_);
        const uint32_t d = depth_.load(std::memory_order_relaxed);
        depth_.store(d - 1, std::memory_order_release);
        const int r = pthread_mutex_unlock(&mutex_);
        if (r != 0)
            depth_.store(d, std::memory_order_release);
        return r;
    }
    bool held() const { return depth_.load(std::memory_order_acquire) != 0; }
    bool heldByCaller() const {
        return held() && pthread_equal(owner_.load(std::memory_order_relaxed), pthread_self());
    }

    PosixRecursiveMutex(const PosixRecursiveMutex&) = delete;
    PosixRecursiveMutex& operator=(const PosixRecursiveMutex&) = delete;

private:
    pthread_mutex_t mutex_;
    int initResult_ = 0;
    std::atomic<pthread_t> owner_{};
    std::atomic<uint32_t> depth_{0};
};

struct CriticalSection {
    PosixRecursiveMutex mutex;
    int rank = kRankNone;
};

// As critical_section_enter and critical_section_leave. Debug builds keep the lock-order
// records, which only the out-of-line forms write.
inline int enterSectionInline(void* handle) {
#ifdef NDEBUG
    if (handle && !logOn(kTraceDetail))
        return static_cast<CriticalSection*>(handle)->mutex.lock();
#endif
    return critical_section_enter(handle);
}

inline int leaveSectionInline(void* handle) {
#ifdef NDEBUG
    // A section the caller does not hold takes the out-of-line form, which reports it.
    if (handle && !logOn(kTraceDetail) && static_cast<CriticalSection*>(handle)->mutex.unlock() == 0)
        return 0;
#endif
    return critical_section_leave(handle);
}

} // namespace recon
