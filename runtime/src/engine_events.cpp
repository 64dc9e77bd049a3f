// Events handed to the simulation thread: the blocking hand-shake between a
// poster and the simulation thread.
#include "vdl/async_event.h"

#include <ctime>

#include "mfw/huve_protocols.h"

MFWAsyncEvent::MFWAsyncEvent(bool blocking) : blocking_(blocking ? 1u : 0u) {}

MFWAsyncEvent::~MFWAsyncEvent() = default;

int MFWAsyncEvent::execute() {
    if (!blocking_) {
        int result = 0;
        if (state_ == PENDING) {
            result = action();
            state_ = DONE;
        }
        delete this;
        return result;
    }
    lock_.lock();
    if (state_ == ABANDONED) {
        lock_.unlock();
        delete this;
        return 0;
    }
    // The action runs under the event's own lock, so a poster that times out
    // meanwhile waits for it instead of abandoning work that is running.
    const int result = action();
    state_ = DONE;
    done_.signal();
    lock_.unlock();
    return result;
}

void MFWAsyncEvent::discard() {
    if (!blocking_) {
        delete this;
        return;
    }
    lock_.lock();
    if (state_ != ABANDONED) {
        state_ = DISCARDED;
        done_.signal();
        lock_.unlock();
        return;
    }
    lock_.unlock();
    delete this;
}

int MFWAsyncEvent::wait(int32_t timeoutMs) {
    if (!blocking_)
        return WAIT_DONE;
    lock_.lock();
    if (timeoutMs == 0) {
        while (state_ == PENDING)
            done_.wait(lock_);
    } else if (timeoutMs > 0) {
        struct timespec deadline = mfw::monotonicDeadline(static_cast<uint32_t>(timeoutMs));
        while (state_ == PENDING) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
                break;
            const int64_t leftMs = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
            done_.timedWait(lock_, static_cast<uint32_t>(leftMs > 0 ? leftMs : 1));
        }
    }
    if (state_ == DONE || state_ == DISCARDED) {
        lock_.unlock(); // never free an event whose lock is held
        delete this;
        return WAIT_DONE;
    }
    state_ = ABANDONED;
    lock_.unlock();
    return WAIT_TIMED_OUT;
}

int MFWRunnableHUVEEvent::action() {
    if (runnable_)
        runnable_->run();
    return 0;
}
