// A component through which any thread makes something happen on the simulation
// thread: each "async_control" "signal" queues one scheduler callback, which calls
// "async_callback" "signal" on the simulation thread.
#pragma once

#include "mfw/scheduler_access.h"

#include <atomic>
#include <mutex>
#include <string>

namespace mfw {

class AsyncCallback : public Port {
public:
    AsyncCallback();
    SlaveConnector<void()> signal;
};

class AsyncControl : public Port {
public:
    AsyncControl();
    SlaveConnector<void()> signal;
};

class AsyncSignal;

class AsyncSignalSchedulerCallback : public v1_scheduler::SchedulerCallback {
public:
    AsyncSignalSchedulerCallback(AsyncSignal* owner, const std::string& name) : owner_(owner), name_(name) {}
    const char* getName() override { return name_.c_str(); }
    void schedulerCallback() override;

private:
    AsyncSignal* owner_;
    std::string name_;
};

class AsyncSignal : public ComponentWithSchedulerAccess {
public:
    AsyncSignal(const std::string& name, SimulationContext* context);
    ~AsyncSignal() override;

    // Any thread. Without a scheduler the request is dropped and reported once.
    void signal();

    AsyncCallback& callbackPort() { return asyncCallback_; }
    AsyncControl& asyncControlPort() { return asyncControl_; }

private:
    friend class AsyncSignalSchedulerCallback;
    void deliver();
    void nothingConnected() {}

    AsyncSignalSchedulerCallback* callback_;
    AsyncCallback asyncCallback_;
    AsyncControl asyncControl_;
    std::mutex lock_;          // shared by signal() and destruction
    bool alive_ = true;
    std::atomic<bool> reportedNoScheduler_{false};
};

using AsyncSignalFactory = SchedulerComponentFactory0<AsyncSignal>;

} // namespace mfw
