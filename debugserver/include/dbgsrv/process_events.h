// The thread that runs a socket loop (the TCP server's, the service client's): wait, then
// process, until stopped. Work that has started is never interrupted.
#pragma once

#include "dbgsrv/oniv_log.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace oniv {
namespace impl {

class OnivProcessEventsInterface {
public:
    virtual ~OnivProcessEventsInterface() = default;
    virtual void processEvents() = 0;
    virtual void waitForEvent() = 0;
    // Any thread: ends the current or the next wait.
    virtual void stopWaitForEvent() = 0;
};

class OnivProcessEventsThread {
public:
    // Starts the thread (its system name is `name`, cut to what the system keeps).
    OnivProcessEventsThread(OnivProcessEventsInterface& driven, const std::string& name);
    // Stops and joins it, unless called on the thread itself, which cannot join itself.
    ~OnivProcessEventsThread();
    OnivProcessEventsThread(const OnivProcessEventsThread&) = delete;
    OnivProcessEventsThread& operator=(const OnivProcessEventsThread&) = delete;

    // Waits until the thread has started, asks it to stop after its pass and joins it.
    void stop();
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    OnivProcessEventsInterface& driven_;
    OnivLogger logger_;
    std::atomic<bool> stop_{false};
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable startedCondition_;
    std::thread thread_;
};

} // namespace impl
} // namespace oniv
