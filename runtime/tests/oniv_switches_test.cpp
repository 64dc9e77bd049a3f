// The debug server's switches on a real engine: the verbosity the log level gives, the port
// range, and the server started and stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "engine_test_helpers.h"
#include "vdl/oniv_switches.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

// The tests bring the kernel up themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "(unset)";
}
bool listening(uint32_t port) {
    const int fd = vp_testing::connectLoopback(port, 1);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}
} // namespace

TEST(OnivSwitches, LogLevelPortRangeAndServer) {
    auto* top = engine_test::bringUp();
    for (const auto& level : {std::make_pair(0u, "0"), std::make_pair(1u, "0"), std::make_pair(3u, "2")}) {
        vdl_set_oniv_log_level(level.first);
        EXPECT_EQ(env("ONIV_TCP_SERVER_VERBOSE"), level.second) << level.first;
        EXPECT_EQ(env("ONIV_TCP_CLIENT_VERBOSE"), level.second) << level.first;
    }
    vdl_set_oniv_log_level(0);
    EXPECT_NE(vdl_oniv_connection_interface(), nullptr);
    const uint32_t port = vp_testing::reservedLoopbackPort();
    vdl_set_oniv_port_range(uint16_t(port), uint16_t(port));
    vdl_set_oniv_server_enabled(false); // not running: nothing to say
    EXPECT_FALSE(listening(port));
    vdl_set_oniv_server_enabled(true);
    EXPECT_TRUE(listening(port));
    vdl_set_oniv_server_enabled(true); // already running: not an error
    EXPECT_TRUE(listening(port));
    vdl_set_oniv_server_enabled(false);
    EXPECT_FALSE(listening(port));
    engine_test::tearDown(top);
}

// The range goes to the server as it was set, 0 included: the server's own refusal of the
// ports is reported, not a range that never arrived.
TEST(OnivSwitches, ThePortRangeReachesTheServerAsSet) {
    auto* top = engine_test::bringUp();
    const std::pair<uint16_t, uint16_t> ranges[] = {{0, 0}, {7300, 0}, {0, 7301}};
    for (const auto& range : ranges) {
        vdl_set_oniv_port_range(range.first, range.second);
        testing::internal::CaptureStdout();
        const bool started = vdl_set_oniv_server_enabled(true);
        const std::string report = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(started) << range.first << ":" << range.second;
        EXPECT_NE(report.find("start Oniv TCP server failed: E_internal_error\n"), std::string::npos)
            << report;
        vdl_set_oniv_server_enabled(false);
    }
    engine_test::tearDown(top);
}

// A server started before init puts the engine in debug mode; one started after init takes it
// out again, so that the next stop with no debugger selecting the simulation ends the run.
TEST(OnivSwitches, AServerStartedAfterInitLeavesDebugModeAndAStopThenEndsTheRun) {
    auto* top = engine_test::bringUp();
    vdl::SimulationEngine* e = vdl::SimulationEngine::get();
    const uint32_t port = vp_testing::reservedLoopbackPort();
    vdl_set_oniv_port_range(uint16_t(port), uint16_t(port));
    ASSERT_FALSE(e->isDebugEnabled());
    ASSERT_TRUE(vdl_set_oniv_server_enabled(true));
    EXPECT_TRUE(e->isDebugEnabled());
    bool initialized = false, debugAfter = true, started = false;
    std::atomic<bool> stopAsked{false}, runEnded{false}, forced{false};
    engine_test::At at("starter", sc_core::sc_time(5, sc_core::SC_US), [&] {
        initialized = e->isInitialized();
        started = vdl_set_oniv_server_enabled(true); // already running
        debugAfter = e->isDebugEnabled();
        e->huveExecPortStop();
        stopAsked = true;
    });
    // Bounds a run that the stop parks instead of ending.
    std::thread watchdog([&] {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!runEnded.load() && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!runEnded.load()) {
            forced = true;
            e->requestShutdown();
        }
    });
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
    runEnded = true;
    watchdog.join();
    EXPECT_TRUE(initialized);
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopAsked.load());
    EXPECT_FALSE(debugAfter);
    EXPECT_FALSE(forced.load()); // the stop ended the run
    EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(5, sc_core::SC_US));
    vdl_set_oniv_server_enabled(false);
    EXPECT_FALSE(listening(port));
    engine_test::tearDown(top);
}

// The debug server's global instance lives until the process ends, not only as long as the
// engine: after the engine is gone, its server still takes connections.
TEST(OnivSwitches, TheServerOutlivesTheEngineUntilTheProcessEnds) {
    auto* top = engine_test::bringUp();
    const uint32_t port = vp_testing::reservedLoopbackPort();
    vdl_set_oniv_port_range(uint16_t(port), uint16_t(port));
    ASSERT_TRUE(vdl_set_oniv_server_enabled(true));
    const int client = vp_testing::connectLoopback(port, 1);
    ASSERT_GE(client, 0);
    engine_test::tearDown(top); // the engine is destroyed
    EXPECT_TRUE(listening(port));
    ::close(client);
}
