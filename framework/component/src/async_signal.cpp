#include "mfw/async_signal.h"

#include <cstdio>

namespace mfw {

AsyncCallback::AsyncCallback() { addBehavior("signal", signal); }
AsyncControl::AsyncControl() { addBehavior("signal", signal); }

void AsyncSignalSchedulerCallback::schedulerCallback() { owner_->deliver(); }

AsyncSignal::AsyncSignal(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context) {
    publishSlavePort("async_callback", &asyncCallback_);
    publishSlavePort("async_control", &asyncControl_);
    asyncControl_.signal.bindImplementation(this, &AsyncSignal::signal);
    callback_ = new AsyncSignalSchedulerCallback(this, getHierarchicalName());
    asyncCallback_.signal.bindDefaultImplementation(this, &AsyncSignal::nothingConnected);
}

AsyncSignal::~AsyncSignal() {
    {
        // Producers on other threads see alive_ false from here on, so nothing is
        // queued after the pending entries are removed.
        std::lock_guard<std::mutex> g(lock_);
        alive_ = false;
        if (scheduler) scheduler->removeCallback(callback_);
    }
    delete callback_;
}

void AsyncSignal::signal() {
    std::lock_guard<std::mutex> g(lock_);
    if (!alive_) return;
    if (!scheduler) {
        if (!reportedNoScheduler_.exchange(true)) {
            std::printf("%s: AsyncSignal has no scheduler; signals are dropped\n", getHierarchicalName().c_str());
            std::fflush(stdout);
        }
        return;
    }
    scheduler->addCallback(callback_);
}

void AsyncSignal::deliver() { asyncCallback_.signal(); }

} // namespace mfw
