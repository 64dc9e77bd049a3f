// The network plugins loaded by the real platform: the plugin manager instantiates and
// registers them, the stub finds the simulation's debug targets through the engine's broker
// and serves a client; the trace server refuses a platform without traced components.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

std::string plugin(const char* name) { return vp_testing::buildDir() + "/bin/plugins/" + name; }


std::string exchange(int fd, const std::string& frame) {
    ::send(fd, frame.data(), frame.size(), 0);
    std::string got;
    char buf[512];
    while (got.find('#', got.find('$')) == std::string::npos || got.size() < got.find('#', got.find('$')) + 3) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(NetworkPlugins, TheStubServesAClientOfThePlatform) {
    const uint32_t port = vp_testing::reservedLoopbackPort();
    vp_testing::ChildOptions opts;
    opts.setEnv = {{"SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1"}};
    opts.timeout = std::chrono::milliseconds(90000);
    // The run lasts 20 s of host time: long enough for the client's exchange on a loaded host.
    vp_testing::ChildProcess platform(vp_testing::platformPath(),
                                      vp_testing::withBoardDemoSettings(
                                          {"--plugin", "stub=" + plugin("libstublink.so"), "-C",
                                           "REMOTE_CONNECTION.stub.port=" + std::to_string(port), "-a",
                                           "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                           "-C", "board.uart0.shutdown_tag=", "--timelimit", "20"}),
                                      opts);
    ASSERT_TRUE(platform.waitForOutput("GDBServer: Listening on:127.0.0.1 port:" + std::to_string(port),
                                       std::chrono::milliseconds(20000)));
    int fd = vp_testing::connectLoopback(port, 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "$?#3f"), "+$S05#b8");
    // The first core: its registers, and the demo's first instruction (LI r1) in the board's DDR3.
    const std::string registers = exchange(fd, "$g#67");
    EXPECT_EQ(0u, registers.rfind("+$", 0)) << registers;
    EXPECT_GT(registers.size(), 64u) << registers;
    EXPECT_EQ(exchange(fd, "$m8000000,4#25"), "+$01010000#82");
    ::close(fd);
    vp_testing::ChildResult r = platform.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("WARNING: Could not find executable core 0"), std::string::npos) << r.err;
}

TEST(NetworkPlugins, TheTraceServerServesTheTreesTracedCores) {
    vp_testing::ChildResult r = vp_testing::runPlatform(
        {"--plugin", "dock=" + plugin("libtracedock.so"), "-C", "TRACE.dock.QT7_trace_port=0", "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_NE(r.out.find("Tavro Models v0.11.34 TRACEDOCK trace server\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tavro Models Trace: Listening on:127.0.0.1 port:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("No components provide trace"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

} // namespace
