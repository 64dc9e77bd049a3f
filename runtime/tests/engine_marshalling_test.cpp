// Work and debug calls handed from host threads to the simulation thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_test_helpers.h"
#include "dbgsrv/oniv_request.h"
#include "mfw/huve_protocols.h"
#include "vdl/async_event.h"
#include "vdl/oniv_proxy.h"
#include "vdl/vdl_params.h"
#include "vp_testing/fresh_process.h"

using engine_test::At;
using engine_test::bringUp;
using engine_test::tearDown;
using vdl::SimulationEngine;
using namespace std::chrono_literals;

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The debug server's handler of a message, and the route its error answers take back.
struct FakeConnection : oniv::r0master::OnivInterface {
    std::mutex m;
    std::vector<std::vector<uint64_t>> handled;
    std::vector<std::thread::id> handledOn;
    std::vector<int32_t> rejected;
    std::vector<uint64_t> answeredIds;
    void onivHandleMessage(const uint64_t* msg) override {
        std::lock_guard<std::mutex> l(m);
        if ((msg[0] >> 56) == 0xE2) { // an error answer
            answeredIds.push_back(msg[1]);
            rejected.push_back(int32_t(uint32_t(msg[3])));
            return;
        }
        const uint64_t words = msg[0] & 0xFFFFFFFFFFFFull;
        handled.emplace_back(msg, msg + words);
        handledOn.push_back(std::this_thread::get_id());
    }
};
uint64_t header(uint64_t words) { return (uint64_t(0xE) << 60) | words; }

struct CountingRunnable : mfw::Runnable {
    std::function<void()> body;
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    vrtapi::HUVEReturn_t run() override {
        ranOn = std::this_thread::get_id();
        if (body)
            body();
        ++runs;
        return vrtapi::HUVE_STATUS_OK;
    }
};

} // namespace

// The engine, its queue and the SystemC kernel are the process's, and a run leaves them started:
// each case runs in a process of its own.
TEST(Marshalling, WorkFromAnyThreadRunsOnTheSimulationThreadWhileRunning) {
    vp_testing::inFreshProcess([&] {
        auto* top = bringUp();
        SimulationEngine* e = SimulationEngine::get();
        std::thread poster;
        std::thread::id simId, blockedOn, forgotOn;
        std::atomic<bool> blockedOk{false}, forgotRan{false};
        CountingRunnable runnable;
        std::atomic<uint32_t> runnableStatus{99};
        CountingRunnable own;
        uint32_t ownStatus = 99;
        At starter("starter", sc_core::sc_time(5, sc_core::SC_US), [&] {
            simId = std::this_thread::get_id();
            // From the simulation thread itself: at once, never waiting for itself.
            ownStatus = e->huveExecPortRunRunnable(own);
            poster = std::thread([&] {
                blockedOk = e->callOnSimulationThread([&] { blockedOn = std::this_thread::get_id(); }, true);
                e->callOnSimulationThread(
                    [&] {
                        forgotOn = std::this_thread::get_id();
                        forgotRan = true;
                    },
                    false);
                runnableStatus = e->huveExecPortRunRunnable(runnable);
                waitFor([&] { return forgotRan.load(); });
                EXPECT_TRUE(e->getProxyingOK()); // a debugger thread must go through the queue
                e->requestShutdown();
            });
        });

        sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_SEC));
        poster.join();

        EXPECT_LT(sc_core::sc_time_stamp(), sc_core::sc_time(100, sc_core::SC_SEC));
        EXPECT_TRUE(blockedOk);
        EXPECT_EQ(blockedOn, simId);
        EXPECT_TRUE(forgotRan);
        EXPECT_EQ(forgotOn, simId);
        EXPECT_EQ(runnableStatus.load(), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(runnable.ranOn, simId);
        EXPECT_FALSE(e->getProxyingOK()); // the simulation thread calls directly
        EXPECT_EQ(ownStatus, vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(own.runs.load(), 1);
        tearDown(top);
    });
}

// A processor-like thread running a quantum ahead at a time; it publishes the simulated time at
// which each of its quanta starts, one tick of time resolution before that quantum begins: at
// a boundary the queue may be served before or after the core's own step in the same instant,
// and a time published then would lag behind a boundary already passed.
struct QuantumCore : sc_core::sc_module {
    SC_HAS_PROCESS(QuantumCore);
    QuantumCore(sc_core::sc_module_name n, sc_core::sc_time q) : sc_core::sc_module(n), quantum(q) { SC_THREAD(body); }
    void body() {
        const sc_core::sc_time tick = sc_core::sc_get_time_resolution();
        published.store(0, std::memory_order_release);
        for (;;) {
            sc_core::wait(quantum - tick);
            published.store((sc_core::sc_time_stamp() + tick).value(), std::memory_order_release);
            sc_core::wait(tick);
        }
    }
    sc_core::sc_time quantum;
    std::atomic<uint64_t> published{0};
};

// Whatever the host does to the posting thread, a call is queued by the time postOnivMessage returns,
// and the simulation thread runs it at the latest at the quantum boundary after the one the core
// had reached then: never a quantum later.
TEST(Marshalling, ACallQueuedWhileRunningRunsByTheNextQuantumBoundary) {
    vp_testing::inFreshProcess([&] {
        const sc_core::sc_time quantum(100, sc_core::SC_US);
        auto* top = bringUp(quantum);
        SimulationEngine* e = SimulationEngine::get();
        QuantumCore core("core", quantum);
        constexpr int kCalls = 300;
        std::vector<uint64_t> posted, queued, ran;
        std::vector<int> waits;
        std::thread poster;
        At starter("starter", sc_core::sc_time(5, sc_core::SC_US), [&] {
            poster = std::thread([&] {
                for (int i = 0; i < kCalls; ++i) {
                    uint64_t at = 0;
                    auto* ev = new vdl::FunctionAsyncEvent([&at] { at = sc_core::sc_time_stamp().value(); }, true);
                    posted.push_back(core.published.load(std::memory_order_acquire));
                    e->postOnivMessage(ev);
                    queued.push_back(core.published.load(std::memory_order_acquire));
                    waits.push_back(ev->wait(0));
                    ran.push_back(at);
                }
                e->requestShutdown();
            });
        });

        sc_core::sc_start();
        poster.join();

        ASSERT_EQ(ran.size(), size_t(kCalls));
        int late = 0, early = 0;
        for (int i = 0; i < kCalls; ++i) {
            EXPECT_EQ(waits[size_t(i)], MFWAsyncEvent::WAIT_DONE) << "call " << i;
            // The time posted is that of the quantum about to begin, one tick ahead.
            if (ran[size_t(i)] + 1 < posted[size_t(i)]) ++early;
            if (ran[size_t(i)] > queued[size_t(i)] + quantum.value()) ++late;
        }
        EXPECT_EQ(early, 0) << "calls that ran before their quantum";
        EXPECT_EQ(late, 0) << "calls that waited past the next quantum boundary";
        tearDown(top);
    });
}

TEST(Marshalling, AStoppedSimulationServesTheQueueAndShutsDownOnRequest) {
    vp_testing::inFreshProcess([&] {
        auto* top = bringUp();
        SimulationEngine* e = SimulationEngine::get();
        e->enableDebug(false); // a stop waits for a debugger instead of ending the run
        vdl::vdl_simcontroller* c = vdl::vdl_simcontroller_instance();
        // The start of the run stops too, for a moment, until the reset's run request resumes it:
        // the host waits for this stop.
        std::atomic<bool> stopAsked{false};
        At stopper("stopper", sc_core::sc_time(5, sc_core::SC_US), [e, &stopAsked] {
            stopAsked = true;
            e->huveExecPortStop();
        });

        std::atomic<bool> parked{false}, workRan{false}, nestedRan{false};
        std::thread::id workOn;
        uint32_t resetBad = 0, resetOk = 99, runnableStatus = 99;
        CountingRunnable runnable;
        // A runnable that queues more work must not deadlock on the queue.
        runnable.body = [&] {
            e->callOnSimulationThread([&] { nestedRan = true; }, false);
        };
        std::thread host([&] {
            parked = waitFor([&] { return stopAsked && c->get_status() == vdl::vdl_simcontroller::STOPPED; });
            if (!parked) {
                e->requestShutdown();
                return;
            }
            workRan = e->callOnSimulationThread([&] { workOn = std::this_thread::get_id(); }, true);
            runnableStatus = e->huveExecPortRunRunnable(runnable);
            resetBad = e->huveExecPortReset(1);
            resetOk = e->huveExecPortReset(0);
            waitFor([&] { return nestedRan.load(); });
            // The known trouble spot: a shutdown while the thread waits stopped.
            e->requestShutdown();
        });

        sc_core::sc_start();
        host.join();

        ASSERT_TRUE(parked);
        EXPECT_TRUE(workRan);
        EXPECT_EQ(workOn, e->simulationThreadId());
        EXPECT_EQ(runnableStatus, vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(runnable.ranOn, e->simulationThreadId());
        EXPECT_TRUE(nestedRan);
        EXPECT_EQ(resetBad, vrtapi::HUVE_STATUS_IllegalArgument);
        EXPECT_EQ(resetOk, vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(5, sc_core::SC_US));
        EXPECT_EQ(c->get_status(), vdl::vdl_simcontroller::SHUTDOWN);
        EXPECT_TRUE(e->isShuttingDown());
        EXPECT_TRUE(e->isEnded());
        // After the end nothing more is run, and nobody is left waiting.
        bool late = true;
        std::thread([&] { late = e->callOnSimulationThread([] {}, true); }).join();
        EXPECT_FALSE(late);
        EXPECT_EQ(e->huveExecPortRunRunnable(runnable), vrtapi::HUVE_STATUS_TargetBusy);
        EXPECT_EQ(e->huveExecPortReset(0), vrtapi::HUVE_STATUS_TargetBusy);
        tearDown(top);
    });
}

TEST(Marshalling, SynchronousThreadsBypassTheQueueAndDrainItThemselves) {
    vp_testing::inFreshProcess([&] {
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();

        std::thread other([e] {
            EXPECT_TRUE(e->getProxyingOK());
            EXPECT_EQ(e->processOnivMessages(false), vdl::E_current_thread_does_not_have_a_message_queue);
        });
        other.join();

        std::atomic<bool> waiting{false};
        std::thread::id ranOn, self;
        std::thread sync([&] {
            self = std::this_thread::get_id();
            vdl::vdl_register_synchronous_thread(self);
            EXPECT_FALSE(e->getProxyingOK());
            std::thread::id direct;
            EXPECT_TRUE(e->callOnSimulationThread([&] { direct = std::this_thread::get_id(); }, true));
            EXPECT_EQ(direct, self);
            EXPECT_EQ(e->processOnivMessages(false), 0u); // nothing queued: returns at once
            waiting = true;
            EXPECT_EQ(e->processOnivMessages(true), 0u); // blocks until work arrives
        });
        ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
        std::this_thread::sleep_for(20ms);
        std::thread producer([&] { e->callOnSimulationThread([&] { ranOn = std::this_thread::get_id(); }, false); });
        producer.join();
        sync.join();
        EXPECT_EQ(ranOn, self);
        SimulationEngine::destroy();
    });
}

TEST(Marshalling, DebugServerRequestsAreBoundedAndAlwaysAnswered) {
    vp_testing::inFreshProcess([&] {
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();
        const std::thread::id main = std::this_thread::get_id(); // constructed the engine: synchronous

        struct Case {
            const char* what;
            std::vector<uint64_t> msg;
            size_t received;
            bool fromOther;
            bool reject; // drain with reject
            size_t handledWords; // 0: not handled
            int32_t error;       // 0: none
        };
        // A request without a readable id (no header, fewer than two words) cannot be answered.
        const Case cases[] = {
            {"no header", {0x1234, 1, 2}, 3, false, false, 0, 0},
            {"declared longer than received", {header(4), 1}, 2, false, false, 0, vdl::E_malformatted_request},
            {"absurd length", {header(uint64_t(1) << 40), 6}, 2, true, false, 0, vdl::E_malformatted_request},
            {"nothing received", {header(1)}, 0, true, false, 0, 0},
            {"synchronous thread: at once", {header(3), 7, 8, 9, 10}, 5, false, false, 3, 0},
            {"other thread: queued, run on the draining thread", {header(2), 5}, 2, true, false, 2, 0},
            {"queued, then dropped: answered with an error", {header(2), 5}, 2, true, true, 0,
             static_cast<int32_t>(vdl::E_operation_interrupted)},
        };
        for (const Case& c : cases) {
            FakeConnection conn;
            if (c.fromOther) {
                std::thread t([&] { e->deliverOnivMessage(&conn, c.msg.data(), c.received, &conn); });
                t.join();
                EXPECT_TRUE(conn.handled.empty()) << c.what; // not on the delivering thread
                e->processDebug(c.reject);
            } else {
                e->deliverOnivMessage(&conn, c.msg.data(), c.received, &conn);
            }
            if (c.handledWords) {
                ASSERT_EQ(conn.handled.size(), 1u) << c.what;
                EXPECT_EQ(conn.handled[0], std::vector<uint64_t>(c.msg.begin(), c.msg.begin() + c.handledWords))
                    << c.what;
                EXPECT_EQ(conn.handledOn[0], main) << c.what;
            } else {
                EXPECT_TRUE(conn.handled.empty()) << c.what;
            }
            if (c.error) {
                ASSERT_EQ(conn.rejected.size(), 1u) << c.what;
                EXPECT_EQ(conn.rejected[0], c.error) << c.what;
                EXPECT_EQ(conn.answeredIds[0], c.msg[1]) << c.what; // to the sender of the request
            } else {
                EXPECT_TRUE(conn.rejected.empty()) << c.what;
            }
        }
        FakeConnection conn;
        EXPECT_EQ(e->deliverOnivMessage(&conn, nullptr, 4, &conn), uint32_t(vdl::E_malformatted_request));
        const uint64_t request[] = {header(2), 9};
        EXPECT_EQ(e->deliverOnivMessage(nullptr, request, 2, &conn), uint32_t(vdl::E_malformatted_request));
        EXPECT_EQ(conn.rejected.size(), 1u);
        SimulationEngine::destroy();
    });
}

TEST(Marshalling, DisabledProxyingHandlesRequestsOnTheCallingThread) {
    vp_testing::inFreshProcess([&] {
        ::setenv("VQM_VDL_DISABLE_HUVE_PROXYING", "on", 1);
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();
        EXPECT_FALSE(e->isMarshallingEnabled());
        FakeConnection conn;
        std::thread::id caller;
        const uint64_t msg[] = {header(1)};
        std::thread t([&] {
            caller = std::this_thread::get_id();
            e->deliverOnivMessage(&conn, msg, 1, &conn);
        });
        t.join();
        ASSERT_EQ(conn.handled.size(), 1u);
        EXPECT_EQ(conn.handledOn[0], caller);
        SimulationEngine::destroy();
        ::unsetenv("VQM_VDL_DISABLE_HUVE_PROXYING");
    });
}

TEST(Marshalling, ADroppedRunnableReportsBusyNotSuccess) {
    vp_testing::inFreshProcess([&] {
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();
        CountingRunnable r;
        std::atomic<uint32_t> status{99};
        std::atomic<bool> done{false};
        std::thread debugger([&] {
            status = e->huveExecPortRunRunnable(r);
            done = true;
        });
        // The engine's thread drops whatever is queued.
        ASSERT_TRUE(waitFor([&] {
            e->processDebug(true);
            return done.load();
        }));
        debugger.join();
        EXPECT_EQ(status.load(), vrtapi::HUVE_STATUS_TargetBusy);
        EXPECT_EQ(r.runs.load(), 0);
        // A blocking function that is dropped reports failure too.
        std::atomic<int> ok{-1};
        std::thread poster([&] { ok = e->callOnSimulationThread([] {}, true) ? 1 : 0; });
        ASSERT_TRUE(waitFor([&] {
            e->processDebug(true);
            return ok.load() >= 0;
        }));
        poster.join();
        EXPECT_EQ(ok.load(), 0);
        SimulationEngine::destroy();
    });
}
