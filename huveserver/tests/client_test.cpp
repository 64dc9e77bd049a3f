// The client side against the real front door: connecting with the greeting, refusals, a scan
// of a port range, and the comm log of one connection's life at level 2.
#include "huve_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include "vp_testing/fresh_process.h"

using namespace vrtapi;
using namespace huveclient;

namespace {

constexpr int kBase = 47700;

// A plain listener that greets every client with `greeting` (a whole frame) and closes.
struct Foreign {
    int fd = -1;
    int port = 0;
    std::thread t;
    // On the first port from `p` that it can bind (0: any port).
    Foreign(int p, std::vector<uint8_t> greeting) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        for (int q = p; !ok && q <= (p ? p + 50 : 0); ++q) {
            sockaddr_in a = Connection::address(q);
            ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        }
        ok = ok && ::listen(fd, 4) == 0;
        sockaddr_in got{};
        socklen_t len = sizeof got;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&got), &len);
        port = ntohs(got.sin_port);
        if (ok)
            t = std::thread([this, greeting] {
                const int c = ::accept(fd, nullptr, nullptr);
                if (c < 0) return;
                (void)!::send(c, greeting.data(), greeting.size(), MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::close(c);
            });
    }
    ~Foreign() {
        ::shutdown(fd, SHUT_RDWR);
        if (t.joinable()) t.join();
        ::close(fd);
    }
    bool ok = false;
};

std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

// Ports of the ranges may be held by other processes; each test has a range of its own.
struct Running {
    ConnServer& conn = ConnServer::getInstance();
    explicit Running(int first) {
        conn.initialize("127.0.0.1", first, first + 9, nullptr);
        EXPECT_TRUE(conn.start());
        conn.enableConnections();
    }
    ~Running() {
        conn.stop();
        ConnServer::deleteInstance();
    }
};

TEST(HuveClient, ConnectsWithTheGreeting) {
    vp_testing::inFreshProcess([&] {
        Running s(kBase + 10);
        Connection c;
        ASSERT_TRUE(c.connectWithGreeting(s.conn.getPort()));
        EXPECT_EQ(c.channelId(), 1u);
        Connection d;
        ASSERT_TRUE(d.connectWithGreeting(s.conn.getPort()));
        EXPECT_EQ(d.channelId(), 2u);
    });
}

TEST(HuveClient, NobodyListeningMeansTenAttempts) {
    vp_testing::inFreshProcess([&] {
        commlog::setLevel(1);
        testing::internal::CaptureStderr();
        const auto t0 = std::chrono::steady_clock::now();
        // A port that was just free and has no listener.
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Connection::address(0);
        ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(probe);
        Connection c;
        EXPECT_FALSE(c.connectWithGreeting(ntohs(a.sin_port)));
        const auto waited = std::chrono::steady_clock::now() - t0;
        commlog::setLevel(0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("server:HUVEComm: Failed to connect to server: 127.0.0.1"),
                  std::string::npos);
        EXPECT_GE(waited, std::chrono::milliseconds(450)); // 10 + 20 + ... + 90 ms between attempts
    });
}

TEST(HuveClient, GreetingsThatAreNotOursAreRefused) {
    vp_testing::inFreshProcess([&] {
        const std::pair<const char*, std::vector<uint8_t>> cases[] = {
            {"refused for the limit", frame(words({kAcceptCode + 1, 5}))},
            {"a 12-byte first message", frame(words({kAcceptCode, 5, 0}))},
            {"another code", frame(words({1, 5}))},
        };
        for (const auto& [what, greeting] : cases) {
            Foreign f(0, greeting);
            ASSERT_TRUE(f.ok);
            Connection c;
            EXPECT_FALSE(c.connectWithGreeting(f.port)) << what;
        }
    });
}

TEST(HuveClient, FindServersSkipsFreePortsAndStrangers) {
    vp_testing::inFreshProcess([&] {
        Running s(kBase + 30);
        const int ours = s.conn.getPort();
        Foreign stranger(ours + 1, frame(words({7, 7, 7})));
        ASSERT_TRUE(stranger.ok);
        Connection first;
        ASSERT_TRUE(first.connectWithGreeting(ours)); // channel 1
        commlog::setLevel(2);
        testing::internal::CaptureStdout();
        auto found = findServers(ours, stranger.port);
        const std::string out = testing::internal::GetCapturedStdout();
        commlog::setLevel(0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].port(), ours);
        EXPECT_EQ(found[0].channelId(), 2u);
        EXPECT_NE(out.find("Port connected " + std::to_string(ours)), std::string::npos) << out;
        EXPECT_NE(out.find("Not our server at port " + std::to_string(stranger.port)), std::string::npos) << out;
    });
}

TEST(HuveClient, CommLogOfOneConnection) {
    vp_testing::inFreshProcess([&] {
        int port = 0;
        commlog::setLevel(2);
        testing::internal::CaptureStdout();
        {
            Running s(kBase + 40);
            port = s.conn.getPort();
            Connection c;
            ASSERT_TRUE(c.connectWithGreeting(port));
            c = Connection(); // closes
            ASSERT_TRUE([&] {
                for (int i = 0; i < 1000 && s.conn.receiver()->channelCount() != 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return s.conn.receiver()->channelCount() == 0;
            }());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        commlog::setLevel(0);
        EXPECT_NE(out.find("server:HUVEComm: Server listening on port = " + std::to_string(port) + "\n"),
                  std::string::npos);
        for (const char* line : {"server:HUVEComm: ConnServer initialized successfully\n",
                                 "server:HUVEComm: ConnServer started successfully\n",
                                 "server:HUVEComm: New client connected, Channel ID = 1\n",
                                 "server:HUVEComm: After select, received signal on socket(s)\n",
                                 "server:HUVEComm: recv returned 0 size, client closed gracefully\n",
                                 "server:HUVEComm: Client Disconnected, channel id = 1\n",
                                 "server:HUVEComm: Disconnecting channel id = 1\n", "server:HUVEComm: ConnServer stopped\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line << out;
    });
}

} // namespace
