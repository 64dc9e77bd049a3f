// Work handed from any host thread to the simulation thread. The simulation
// thread calls execute() (or discard() when the work is dropped) exactly once.
//
// Ownership: a fire-and-forget event belongs to the queue as soon as it is
// posted and frees itself in execute()/discard(); its poster must not touch it
// again. A blocking event is freed by exactly one side: by its poster in wait()
// when it finished in time, otherwise by the simulation thread once the poster
// has given up.
#pragma once

#include <cstdint>
#include <functional>

#include "mfw/sync.h"

namespace mfw {

class Runnable;

class AsyncEvent {
public:
    virtual ~AsyncEvent() = default;
    // Simulation thread; returns the work's result.
    virtual int execute() = 0;
    // Drops the work without running it.
    virtual void discard() = 0;
};

} // namespace mfw

class MFWAsyncEvent : public mfw::AsyncEvent {
public:
    enum State : int32_t { PENDING = 0, DONE = 1, DISCARDED = 2, ABANDONED = 3 };
    // Results of wait().
    // A discarded event answers WAIT_DONE as a done one does: work that must
    // report whether it ran does so through its own fields.
    enum WaitResult : int { WAIT_DONE = 0, WAIT_TIMED_OUT = 1 };

    explicit MFWAsyncEvent(bool blocking);
    ~MFWAsyncEvent() override;

    int execute() override;
    void discard() override;
    // Blocking events only, by their poster, once. timeoutMs > 0 waits at most
    // that long, 0 waits without limit, < 0 does not wait. WAIT_DONE (done or
    // discarded) frees the event; WAIT_TIMED_OUT leaves it to the simulation
    // thread, which then frees it without running it (unless it already runs).
    virtual int wait(int32_t timeoutMs);

    bool isBlocking() const { return blocking_ != 0; }

    MFWAsyncEvent(const MFWAsyncEvent&) = delete;
    MFWAsyncEvent& operator=(const MFWAsyncEvent&) = delete;

protected:
    virtual int action() = 0;

private:
    const uint32_t blocking_;   // 0 or 1
    int32_t state_ = PENDING;   // guarded by lock_
    mfw::Mutex lock_;
    mfw::Condition done_;
};

// Runs a debug-interface runnable owned by the poster; always blocking.
class MFWRunnableHUVEEvent : public MFWAsyncEvent {
public:
    explicit MFWRunnableHUVEEvent(mfw::Runnable* runnable) : MFWAsyncEvent(true), runnable_(runnable) {}

protected:
    int action() override;

private:
    mfw::Runnable* runnable_;
};

namespace vdl {

// A function run on the simulation thread.
class FunctionAsyncEvent : public MFWAsyncEvent {
public:
    FunctionAsyncEvent(std::function<void()> fn, bool blocking) : MFWAsyncEvent(blocking), fn_(std::move(fn)) {}

protected:
    int action() override {
        if (fn_)
            fn_();
        return 0;
    }

private:
    std::function<void()> fn_;
};

} // namespace vdl
