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

// The slots in this order: a plug-in built against this table finds each where it expects it.
class OnivProcessEventsInterface {
public:
    // On the thread, once, before its first wait.
    virtual void threadStartHook() {}
    virtual void processEvents() = 0;
    virtual void waitForEvent() = 0;
    // Any thread: ends the current or the next wait.
    virtual void stopWaitForEvent() = 0;
    // Before each test of the stop flag: on the thread, and on the stopping one before it sets it.
    virtual void stopCheckHook() {}
    // After each wait, once more when the loop ends, and on the stopping thread after it wakes it.
    virtual void afterWaitHook() {}
    virtual ~OnivProcessEventsInterface() = default;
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
