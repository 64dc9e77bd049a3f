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
    }
    startedCondition_.notify_all();
    while (!stop_) {
        driven_.waitForEvent();
        if (stop_) break;
        driven_.processEvents();
    }
}

void OnivProcessEventsThread::stop() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        startedCondition_.wait(lock, [this] { return started_; });
    }
    stop_ = true;
    driven_.stopWaitForEvent();
    if (thread_.joinable()) thread_.join();
}

} // namespace impl
} // namespace oniv
