/*
 * Checks how HUVEBase passes events on to the debuggers registered with it. Each test builds a
 * fresh HUVEBase, registers Debugger objects with a flag array from enable(), raises events
 * through the callback object or the notify and callback methods, and compares what arrived.
 * Debuggers in one test usually share a log, so a single vector comparison proves who was called,
 * with what and in which order. The threaded tests watch from inside a delivery through the
 * onModeChange and onRefresh hooks.
 */
#include "mfw/huve_base.h"
#include "mfw/component_trace.h"
#include "mfw/shuve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vrtapi;
using mfw::HUVEBase;

namespace {

// Builds the flag array that registration takes: one byte per callback kind, indexed by the kind,
// with 1 for wanted and 0 for the rest. The index is not checked, so a kind must be below
// HUVE_CB_Count.
std::vector<uint8_t> enable(std::initializer_list<uint32_t> kinds) {
    std::vector<uint8_t> e(HUVE_CB_Count, 0);
    for (uint32_t k : kinds)
        e[k] = 1;
    return e;
}

// Records each delivery as "name event" and answers with results a test can set beforehand. The
// log is borrowed, must outlive the object and has no lock, so tests that deliver from several
// threads pass nullptr and use the hooks instead.
class Debugger : public HUVECallbackObj {
public:
    explicit Debugger(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    uint32_t appliOpen(const char* f, const char*) override {
        note(std::string("open:") + f);
        return openResult;
    }
    void appliInput(uint32_t, uint32_t count, uint32_t* actual, char* buffer) override {
        note("input");
        std::memset(buffer, 'i', count);
        *actual = count;
    }
    void appliOutput(uint32_t s, uint32_t count, uint32_t* actual, const char* b) override {
        // The text is bounded by count, not by a terminator: "hello, world" with a count of 5 is
        // logged as "hello".
        note("output:" + std::to_string(s) + ":" + std::string(b, count));
        *actual = count;
    }
    uint32_t appliClose(uint32_t) override {
        note("close");
        return 4;
    }
    void doString(const char* s) override { note(std::string("string:") + s); }
    void modeChange(uint32_t m, uint32_t b) override {
        note("mode:" + std::to_string(m) + "," + std::to_string(b));
        // The hook runs after the entry is logged but before the delivery returns, so it can call
        // back into the sending object from inside the delivery.
        if (onModeChange)
            onModeChange();
    }
    void reset(uint32_t l) override { note("reset:" + std::to_string(l)); }
    void cycleTick() override { note("tick"); }
    void killInterface() override { note("kill"); }
    uint32_t bypass(uint32_t, const char* c, uint32_t, char*) override {
        note(std::string("bypass:") + c);
        return bypassResult;
    }
    uint32_t lookupSymbol(uint32_t, const char* s, uint32_t, char*) override {
        note(std::string("lookup:") + s);
        return lookupResult;
    }
    void refresh(uint32_t r) override {
        note("refresh:" + std::to_string(r));
        if (onRefresh)
            onRefresh();
    }

    // Differs from the 0xFFFFFFFF that appliOpen gives when nobody handles it, so a test can tell
    // an answer from the default.
    uint32_t openResult = 3;
    uint32_t bypassResult = 0;
    // 1 is also what lookupSymbol gives with no debugger registered; a debugger that returns 0
    // ends up as the overall answer.
    uint32_t lookupResult = 1;
    std::function<void()> onModeChange;
    std::function<void()> onRefresh;

private:
    void note(const std::string& what) {
        if (log_)
            log_->push_back(name_ + " " + what);
    }
    std::string name_;
    std::vector<std::string>* log_;
};

TEST(HUVECallbacks, RegistrationRules) {
    HUVEBase h("top.dev", nullptr);
    std::vector<std::string> log;
    Debugger a("a", &log);
    auto all = enable({HUVE_CB_String, HUVE_CB_Reset});
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEXfaceAddCallback(nullptr, all.data()));
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEXfaceAddCallback(&a, nullptr));
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&a, all.data()));
    // Registering the same object again keeps one entry. Had the flags been merged, the String
    // flag from the first call would put "a string:ignored" in the log.
    auto onlyReset = enable({HUVE_CB_Reset});
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&a, onlyReset.data())); // replaces the flags
    EXPECT_EQ(1u, h.callbackObject().registrationCount());
    h.callbackObject().doString("ignored");
    h.callbackObject().reset(0);
    EXPECT_EQ((std::vector<std::string>{"a reset:0"}), log);

    Debugger never("never", nullptr);
    // Removal tells two errors apart: an object that was never registered is an illegal argument,
    // while null is reported as not supported.
    EXPECT_EQ(HUVE_STATUS_IllegalArgument, h.HUVEXfaceRemoveCallback(&never));
    EXPECT_EQ(HUVE_STATUS_ArgNotSupported, h.HUVEXfaceRemoveCallback(nullptr));
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEXfaceRemoveCallback(&a));
    EXPECT_EQ(0u, h.callbackObject().registrationCount());

    // Starts at 9 so that the 0 expected below must have been written by the query.
    uint32_t rev = 9;
    CAInterface* cb = h.callbackObject().ObtainInterface("vrtapi.HUVECallbackObj2", 0, &rev);
    EXPECT_EQ(static_cast<CAInterface*>(&h.callbackObject()), cb);
    EXPECT_EQ(0u, rev);
}

TEST(HUVECallbacks, ForwardingByKind) {
    HUVEBase h("top.dev", nullptr);
    std::vector<std::string> log;
    Debugger a("a", &log), b("b", &log);
    // The two sets overlap on purpose. Kinds enabled in both show the order and how results
    // combine; tick and refresh go to a alone, close and kill to b alone.
    auto ea = enable({HUVE_CB_AppliOpen, HUVE_CB_ModeChange, HUVE_CB_Bypass, HUVE_CB_LookupSymbol, HUVE_CB_Refresh,
                      HUVE_CB_CycleTick});
    auto eb = enable({HUVE_CB_AppliOpen, HUVE_CB_AppliClose, HUVE_CB_ModeChange, HUVE_CB_Bypass,
                      HUVE_CB_LookupSymbol, HUVE_CB_KillInterface});
    h.HUVEXfaceAddCallback(&a, ea.data());
    h.HUVEXfaceAddCallback(&b, eb.data());
    auto& cb = h.callbackObject();

    EXPECT_EQ(3u, cb.appliOpen("file", "r")); // first enabled only
    // A null file name is refused before any debugger sees it, which is why the log holds a single
    // open entry.
    EXPECT_EQ(0xFFFFFFFFu, cb.appliOpen(nullptr, "r"));
    EXPECT_EQ(4u, cb.appliClose(1));
    h.notifyModeChange(HUVE_EXECMODE_Bpt, 7);
    // Both debuggers are asked each time. With a at 5 and b at 0 the result is 5, so a later zero
    // does not wipe out an earlier answer; with b at 6 the result is 6.
    a.bypassResult = 5;
    EXPECT_EQ(5u, cb.bypass(3, "cmd", 0, nullptr));
    b.bypassResult = 6;
    EXPECT_EQ(6u, cb.bypass(3, "cmd", 0, nullptr));
    // a still answers 1, so the query moves on to b, whose 0 becomes the result.
    b.lookupResult = 0;
    EXPECT_EQ(0u, cb.lookupSymbol(4, "main", 0, nullptr));
    h.callbackKillInterface();
    cb.cycleTick();
    cb.refresh(HUVE_REFRESH_BREAKPOINTS);
    EXPECT_EQ((std::vector<std::string>{"a open:file", "b close", "a mode:2,7", "b mode:2,7", "a bypass:cmd",
                                        "b bypass:cmd", "a bypass:cmd", "b bypass:cmd", "a lookup:main",
                                        "b lookup:main", "b kill", "a tick", "a refresh:4"}),
              log);
    // With the table empty the callback object still answers, using a fixed default for each call:
    // 1 for a lookup, all ones for an open and 0 for a close.
    h.HUVEXfaceRemoveCallback(&a);
    h.HUVEXfaceRemoveCallback(&b);
    EXPECT_EQ(1u, cb.lookupSymbol(4, "main", 0, nullptr)); // nobody asked
    EXPECT_EQ(0xFFFFFFFFu, cb.appliOpen("file", "r"));
    EXPECT_EQ(0u, cb.appliClose(1));
}

TEST(HUVECallbacks, ConsoleOutputFallsBackToText) {
    HUVEBase h("top.dev", nullptr);
    std::vector<std::string> log;
    Debugger text("t", &log);
    auto e = enable({HUVE_CB_String});
    // This debugger enables String but not AppliOutput, so stream 1 output reaches it as a string
    // of the first 5 characters.
    h.HUVEXfaceAddCallback(&text, e.data());
    uint32_t actual = 0;
    h.callbackObject().appliOutput(1, 5, &actual, "hello, world");
    EXPECT_EQ(5u, actual);
    // Cleared because the 5 left by the previous call would fail the next check if the count
    // stayed untouched.
    actual = 0;
    h.callbackObject().appliOutput(3, 5, &actual, "hello");
    EXPECT_EQ(0u, actual); // stream 3 reaches nobody
    Debugger stream("s", &log);
    auto es = enable({HUVE_CB_AppliOutput});
    h.HUVEXfaceAddCallback(&stream, es.data());
    // Once a debugger takes AppliOutput, the text listener gets no copy: the log gains an "s"
    // entry and no second "t" entry.
    h.callbackObject().appliOutput(2, 2, &actual, "ok");
    EXPECT_EQ((std::vector<std::string>{"t string:hello", "s output:2:ok"}), log);
    h.HUVEXfaceRemoveCallback(&text);
    h.HUVEXfaceRemoveCallback(&stream);
}

TEST(HUVECallbacks, UserModeChangeBehaviourComesFirst) {
    HUVEBase h("top.dev", nullptr);
    std::vector<std::string> log;
    struct User {
        std::vector<std::string>* log;
        void mode(uint32_t m, uint32_t) { log->push_back("user mode:" + std::to_string(m)); }
    } user{&log};
    // The user's function is bound to the port and not registered as a debugger, so it needs no
    // flags, and its entry must come before the debugger's.
    h.userImplementationPort().callbackModeChange.bindImplementation(&user, &User::mode);
    Debugger d("d", &log);
    auto e = enable({HUVE_CB_ModeChange});
    h.HUVEXfaceAddCallback(&d, e.data());
    h.callbackModeChangeStop();
    EXPECT_EQ((std::vector<std::string>{"user mode:0", "d mode:0,0"}), log);
    h.HUVEXfaceRemoveCallback(&d);
}

// A model that prints a message while a mode change is being delivered, with no debugger
// listening for text (one stopped listening by registering again), is not held up: the
// message only looks. Host time bounds the wait only to catch a hang.
TEST(HUVECallbacks, MessageRaisedInsideADeliveryWithNoTextListener) {
    HUVEBase h("top.dev", nullptr);
    std::vector<std::string> log;
    Debugger d("d", &log), later("later", &log);
    auto withText = enable({HUVE_CB_ModeChange, HUVE_CB_String});
    auto modesOnly = enable({HUVE_CB_ModeChange});
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&d, withText.data()));
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&d, modesOnly.data()));
    // Raises the message on the delivering thread while d's modeChange is still running, which
    // would hang if the message had to wait for that delivery to end.
    d.onModeChange = [&] { h.callbackMessage("from inside"); };
    // Shared with the thread, so the promise stays alive until both sides are done with it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detached because joining a stuck thread would hang the test as well. The thread uses h by
    // reference, so the test may not leave this scope while it runs.
    std::thread([&h, done] {
        h.callbackModeChangeStop();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "a message raised inside a mode change never returned\n");
        std::fflush(stderr);
        // Ends the process without running destructors; returning would destroy h and d under the
        // stuck thread.
        std::_Exit(1);
    }
    EXPECT_EQ((std::vector<std::string>{"d mode:0,0"}), log);

    // Listening for text again: the message outside a delivery reaches it.
    auto textOnly = enable({HUVE_CB_String});
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceAddCallback(&later, textOnly.data()));
    h.callbackMessage("outside");
    ASSERT_EQ(HUVE_STATUS_OK, h.HUVEXfaceRemoveCallback(&later));
    // d is still registered here, but for mode changes only, so this text is not logged.
    h.callbackMessage("nobody");
    EXPECT_EQ((std::vector<std::string>{"d mode:0,0", "later string:outside"}), log);
    h.HUVEXfaceRemoveCallback(&d);
}

// A fresh object tells its user implementation of a mode change before any debugger has
// registered; refreshes, messages and the end of the interface reach no one and change nothing.
TEST(HUVECallbacks, UserHearsModeChangesBeforeAnyRegistration) {
    // The using-declarations take over the constructors and let the test call refreshCallbacks
    // directly.
    struct Open : HUVEBase {
        using HUVEBase::HUVEBase;
        using HUVEBase::refreshCallbacks;
    } h("top.dev", nullptr);
    std::vector<std::string> log;
    struct User {
        std::vector<std::string>* log;
        void mode(uint32_t m, uint32_t) { log->push_back("user mode:" + std::to_string(m)); }
    } user{&log};
    h.userImplementationPort().callbackModeChange.bindImplementation(&user, &User::mode);
    h.refreshCallbacks(1);
    h.callbackMessage("nobody listens");
    h.callbackKillInterface();
    h.callbackModeChangeRun();
    h.callbackReset(0);
    // The refresh, the message and the kill leave no entry; the run and the reset leave modes 1
    // and 5.
    EXPECT_EQ((std::vector<std::string>{"user mode:1", "user mode:5"}), log);
    EXPECT_EQ(0u, h.callbackObject().registrationCount());
}

// The object's own interfaces, asked for first from several threads at once: every thread gets
// the same ones, and a model's registration lands in the same table.
TEST(HUVEInterfaces, FirstQueriesFromManyThreadsShareOneTable) {
    // A first query happens once per object, so each round needs a new one to give the threads
    // another chance to collide.
    for (int round = 0; round < 20; ++round) {
        HUVEBase h("top.dev", nullptr);
        constexpr int kThreads = 6;
        std::vector<std::thread> threads;
        // Each thread writes only its own element, so the vectors need no lock; they are read
        // after the joins.
        std::vector<CAInterface*> views(kThreads), traces(kThreads), selves(kThreads);
        std::atomic<int> ready{0};
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Start gate: each thread spins until all six have arrived, so that the first
                // queries come close together.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                views[std::size_t(i)] = h.ObtainInterface("vrtapi.SHUVE2", 0, nullptr);
                traces[std::size_t(i)] = h.ObtainInterface("ComponentTraceInterface1", 2, nullptr);
                selves[std::size_t(i)] = h.ObtainInterface(HUVE::IFNAME(), 0, nullptr);
            });
        for (auto& t : threads) t.join();
        for (int i = 0; i < kThreads; ++i) {
            EXPECT_EQ(static_cast<CAInterface*>(&h.systemView()), views[std::size_t(i)]);
            EXPECT_EQ(static_cast<CAInterface*>(&h.componentTrace()), traces[std::size_t(i)]);
            EXPECT_EQ(static_cast<CAInterface*>(&h), selves[std::size_t(i)]);
        }
        // The revision is part of the match: 2 was answered above, 3 gives null.
        EXPECT_EQ(nullptr, h.ObtainInterface("ComponentTraceInterface1", 3, nullptr));
        h.interfaceRegistry().registerInterface("CheckpointInterface0", 0, &h);
        EXPECT_EQ(static_cast<CAInterface*>(&h), h.ObtainInterface("CheckpointInterface0", 0, nullptr));
        // Its five, the table itself and the checkpoint driver.
        EXPECT_EQ(7u, h.interfaceRegistry().size());
    }
}

// Deliveries from several threads (the engine's stops and runs, a model's breakpoint hits, a
// debugger's register writes) reach each debugger one at a time: a debugger that keeps state
// without a lock of its own never sees two calls at once.
TEST(HUVECallbacks, DeliveriesFromManyThreadsNeverOverlapInADebugger) {
    HUVEBase h("top.dev", nullptr);
    uint32_t storage = 0;
    mfw::HUVERegisterHooks hooks;
    // Backs the register with real storage, so the writes below succeed and are announced to the
    // debuggers.
    hooks.storage = &storage;
    h.AddRegister("R", "g", 1, 32, HUVE_REGTYPE_HEX, "", HUVE_REG_READ_WRITE, hooks);
    std::atomic<int> inside{0}, most{0};
    int calls = 0; // counted without a lock, as a debugger keeps its own state
    // Runs inside each delivery of both debuggers. The counter is shared, so a call to a
    // overlapping one to b would count as well.
    auto visit = [&] {
        const int now = ++inside;
        int m = most.load();
        // Raises the recorded maximum to now. A failed exchange reloads m, so the loop ends when
        // the value is stored or another thread has stored one at least as large.
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        // Gives other threads a chance to run while this call is still open, making an overlap
        // more likely to show.
        for (int i = 0; i < 3; ++i) std::this_thread::yield();
        ++calls;
        --inside;
    };
    Debugger a("a", nullptr), b("b", nullptr);
    a.onModeChange = b.onModeChange = visit;
    a.onRefresh = b.onRefresh = visit;
    auto e = enable({HUVE_CB_ModeChange, HUVE_CB_Refresh});
    h.HUVEXfaceAddCallback(&a, e.data());
    h.HUVEXfaceAddCallback(&b, e.data());

    constexpr int kThreads = 4, kRounds = 500;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                // Offsetting by the thread number mixes the operations: for i = 0 the four threads
                // do a stop, a run, a breakpoint hit and a register write.
                switch ((t + i) % 4) {
                case 0: h.callbackModeChangeStop(); break;
                case 1: h.callbackModeChangeRun(); break;
                case 2: h.notifyBreakpointHit(7); break;
                default: {
                    HUVEReg_t r;
                    r.regNumber = 0;
                    r.bytes[0] = uint8_t(i);
                    uint32_t n = 0;
                    h.HUVERegWrite(1, &r, &n, 0);
                }
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(1, most.load());
    // 2 * 4 * 500 = 4000: each operation must reach both debuggers exactly once, and an unlocked
    // increment lost to an overlap would also lower the total.
    EXPECT_EQ(2 * kThreads * kRounds, calls);
    h.HUVEXfaceRemoveCallback(&a);
    h.HUVEXfaceRemoveCallback(&b);
}

// Once removal has returned, the removed callback is never called again, even
// while another thread is in the middle of a fan-out.
TEST(HUVECallbacks, NoCallAfterRemovalReturns) {
    HUVEBase h("top.dev", nullptr);
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    std::promise<void> entered;
    std::atomic<bool> first{true};
    std::atomic<bool> firstCallFinished{false};
    Debugger d("d", nullptr);
    d.onRefresh = [&] {
        if (removed)
            ++lateCalls;
        ++calls;
        // Only the first call signals and sleeps; setting the promise a second time would throw.
        if (first.exchange(false)) {
            entered.set_value();
            // Holds the first call open for 100 ms, so that the removal starts while it is in
            // progress.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            firstCallFinished = true;
        }
    };
    auto e = enable({HUVE_CB_Refresh});
    h.HUVEXfaceAddCallback(&d, e.data());
    std::thread sender([&] {
        for (int i = 0; i < 200; ++i)
            h.callbackObject().refresh(1);
    });
    // Without this wait the removal could finish before any refresh was sent, and nothing would be
    // tested.
    entered.get_future().wait();
    EXPECT_EQ(HUVE_STATUS_OK, h.HUVEXfaceRemoveCallback(&d));
    removed = true;
    // The removal waited for the call in progress.
    EXPECT_TRUE(firstCallFinished.load());
    // The sender keeps refreshing after the removal; it must finish before the late calls are
    // counted and before d is destroyed.
    sender.join();
    EXPECT_EQ(0, lateCalls.load());
    // How many calls get in before the removal depends on timing, so only the first is certain.
    EXPECT_GE(calls.load(), 1);
}

} // namespace
