#include "dbgsrv/process_events.h"

#include <pthread.h>

namespace oniv {
namespace impl {

OnivProcessEventsThread::OnivProcessEventsThread(OnivProcessEventsInterface& driven, const std::string& name)
    : driven_(driven), logger_(name) {
    thread_ = std::thread([this] { run(); });
    // Linux keeps 15 characters of a thread's name.
    ::pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

OnivProcessEventsThread::~OnivProcessEventsThread() {
    if (!thread_.joinable()) return;
    if (isCurrentThread()) {
        stop_ = true;
        thread_.detach();
        return;
    }
    stop();
}

void OnivProcessEventsThread::run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        driven_.threadStartHook();
    }
    startedCondition_.notify_all();
    for (;;) {
        driven_.stopCheckHook();
        if (stop_) break;
        driven_.waitForEvent();
        driven_.afterWaitHook();
        // The pass that began is finished, stop or not.
        driven_.processEvents();
    }
    driven_.afterWaitHook();
}

void OnivProcessEventsThread::stop() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        startedCondition_.wait(lock, [this] { return started_; });
        driven_.stopCheckHook();
        stop_ = true;
        driven_.stopWaitForEvent();
        driven_.afterWaitHook();
    }
    if (thread_.joinable()) thread_.join();
}

} // namespace impl
} // namespace oniv
