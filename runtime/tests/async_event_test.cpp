// The hand-shake of events handed to the simulation thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "mfw/huve_protocols.h"
#include "vdl/async_event.h"

// Linked against the runtime, which brings SystemC and its entry point.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

using namespace std::chrono_literals;

struct Counters {
    std::atomic<int> ran{0};
    std::atomic<int> freed{0};
};

class CountingEvent : public MFWAsyncEvent {
public:
    CountingEvent(bool blocking, Counters& c, std::chrono::milliseconds work = 0ms)
        : MFWAsyncEvent(blocking), c_(c), work_(work) {}
    ~CountingEvent() override { ++c_.freed; }

protected:
    int action() override {
        std::this_thread::sleep_for(work_);
        return ++c_.ran + 41;
    }

private:
    Counters& c_;
    std::chrono::milliseconds work_;
};

enum class Before { Nothing, Execute, Discard };
enum class After { Nothing, Execute, Discard };

} // namespace

TEST(AsyncEvent, OwnershipAndResultsOfEveryPath) {
    struct Case {
        const char* what;
        bool blocking;
        Before before;
        int32_t timeout; // INT32_MIN: no wait
        int waitResult;
        After after;
        int ran, freed;
    };
    const int none = INT32_MIN;
    const Case cases[] = {
        {"blocking, done before an unlimited wait", true, Before::Execute, 0, MFWAsyncEvent::WAIT_DONE, After::Nothing, 1, 1},
        {"blocking, done, no-wait poll", true, Before::Execute, -1, MFWAsyncEvent::WAIT_DONE, After::Nothing, 1, 1},
        {"blocking, pending, no-wait poll gives up", true, Before::Nothing, -1, MFWAsyncEvent::WAIT_TIMED_OUT,
         After::Execute, 0, 1},
        {"blocking, times out, then executed without running", true, Before::Nothing, 10,
         MFWAsyncEvent::WAIT_TIMED_OUT, After::Execute, 0, 1},
        {"blocking, times out, then discarded", true, Before::Nothing, 10, MFWAsyncEvent::WAIT_TIMED_OUT,
         After::Discard, 0, 1},
        // The poster cannot tell a dropped event from a done one: its work says whether it ran.
        {"blocking, discarded before an unlimited wait", true, Before::Discard, 0, MFWAsyncEvent::WAIT_DONE,
         After::Nothing, 0, 1},
        {"blocking, discarded, no-wait poll", true, Before::Discard, -1, MFWAsyncEvent::WAIT_DONE, After::Nothing,
         0, 1},
        {"fire and forget, executed", false, Before::Execute, none, 0, After::Nothing, 1, 1},
        {"fire and forget, discarded", false, Before::Discard, none, 0, After::Nothing, 0, 1},
    };
    for (const Case& c : cases) {
        Counters k;
        auto* ev = new CountingEvent(c.blocking, k);
        if (c.before == Before::Execute)
            EXPECT_EQ(ev->execute(), 42) << c.what;
        else if (c.before == Before::Discard)
            ev->discard();
        if (c.timeout != none) {
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(ev->wait(c.timeout), c.waitResult) << c.what;
            if (c.timeout > 0 && c.waitResult == MFWAsyncEvent::WAIT_TIMED_OUT) {
                EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(c.timeout)) << c.what;
            }
        }
        if (c.after == After::Execute)
            EXPECT_EQ(ev->execute(), 0) << c.what;
        else if (c.after == After::Discard)
            ev->discard();
        EXPECT_EQ(k.ran.load(), c.ran) << c.what;
        EXPECT_EQ(k.freed.load(), c.freed) << c.what;
    }
}

TEST(AsyncEvent, APosterWaitsForAnotherThreadAndForWorkAlreadyRunning) {
    {
        Counters k;
        auto* ev = new CountingEvent(true, k);
        std::thread sim([ev] {
            std::this_thread::sleep_for(20ms);
            ev->execute();
        });
        EXPECT_EQ(ev->wait(0), MFWAsyncEvent::WAIT_DONE);
        sim.join();
        EXPECT_EQ(k.ran.load(), 1);
        EXPECT_EQ(k.freed.load(), 1);
    }
    {
        // The time-out passes while the work runs: the poster sees it finish
        // rather than abandoning work that is under way.
        Counters k;
        auto* ev = new CountingEvent(true, k, 80ms);
        std::atomic<bool> started{false};
        std::thread sim([ev, &started] {
            started = true;
            ev->execute();
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(ev->wait(5), MFWAsyncEvent::WAIT_DONE);
        sim.join();
        EXPECT_EQ(k.freed.load(), 1);
    }
}

TEST(AsyncEvent, TheRunnableEventRunsItsRunnableAndIsBlocking) {
    struct R : mfw::Runnable {
        int runs = 0;
        vrtapi::HUVEReturn_t run() override { return ++runs, vrtapi::HUVE_STATUS_OK; }
    } r;
    auto* ev = new MFWRunnableHUVEEvent(&r);
    EXPECT_TRUE(ev->isBlocking());
    EXPECT_EQ(ev->execute(), 0);
    EXPECT_EQ(ev->wait(0), MFWAsyncEvent::WAIT_DONE);
    EXPECT_EQ(r.runs, 1);
    auto* none = new MFWRunnableHUVEEvent(nullptr);
    EXPECT_EQ(none->execute(), 0);
    EXPECT_EQ(none->wait(-1), MFWAsyncEvent::WAIT_DONE);
}
