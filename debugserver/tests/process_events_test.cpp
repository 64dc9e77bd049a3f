// The socket loops' thread: when it calls the hooks of what it drives, on its own thread and on
// the one that stops it, around each wait and pass.
#include "dbgsrv/process_events.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {
struct Recording : oniv::impl::OnivProcessEventsInterface {
    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false;
    std::thread::id loop;
    std::string onLoop, onStopper;
    void note(char c) {
        std::lock_guard<std::mutex> lock(mutex);
        if (loop == std::thread::id()) loop = std::this_thread::get_id();
        (std::this_thread::get_id() == loop ? onLoop : onStopper) += c;
    }
    void threadStartHook() override { note('S'); }
    void processEvents() override { note('P'); }
    void waitForEvent() override {
        note('W');
        std::unique_lock<std::mutex> lock(mutex);
        woken.wait(lock, [this] { return wake; });
    }
    void stopWaitForEvent() override {
        note('X');
        std::lock_guard<std::mutex> lock(mutex);
        wake = true;
        woken.notify_all();
    }
    void stopCheckHook() override { note('C'); }
    void afterWaitHook() override { note('A'); }
};
} // namespace

TEST(ProcessEventsThread, CallsItsHooksAroundEachWaitAndWhenStopped) {
    Recording r;
    {
        oniv::impl::OnivProcessEventsThread thread(r, "HookTest");
        // The loop is in its first wait before the stop (a bound that only catches a hang).
        for (int i = 0; i < 20000; ++i) {
            {
                std::lock_guard<std::mutex> lock(r.mutex);
                if (r.onLoop == "SCW") break;
            }
            std::this_thread::yield();
        }
        thread.stop();
    }
    // Start, then each pass: the stop check, the wait, the hook after it, the events; once stopped,
    // the check that ends the loop and the hook after it.
    EXPECT_EQ(r.onLoop, "SCWAPCA");
    // The stopping thread: the check before the flag, the wake, the hook after it.
    EXPECT_EQ(r.onStopper, "CXA");
}
