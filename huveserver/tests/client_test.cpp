// The client side against the real front door: connecting with and without the greeting,
// refusals, a scan of a port range, whole messages both ways, and the comm log of one
// connection's life at level 2.
#include "huveserver/client.h"
#include "huveserver/receiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include "vp_testing/fresh_process.h"

using namespace vrtapi;

namespace {

constexpr int kBase = 47700;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A port that was just free and has no listener.
int freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    return ntohs(a.sin_port);
}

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
            sockaddr_in a = loopback(q);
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

// A request server that is never asked anything: a bind to its name is answered.
struct Silent : IRequestServer {
    void handleRequest(const RequestPacket&) override {}
    void connectionClosed(IChannel*) override {}
};

// Ports of the ranges may be held by other processes; each test has a range of its own.
struct Running {
    ConnServer& conn = ConnServer::getInstance();
    Silent silent;
    explicit Running(int first) {
        conn.initialize("127.0.0.1", first, first + 9, nullptr);
        conn.registerServer("top.cpu0", &silent);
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
        TCPIPConnection c;
        ASSERT_TRUE(c.connectWithGreeting("127.0.0.1", s.conn.getPort()));
        EXPECT_EQ(c.channelId(), 1u);
        EXPECT_EQ(c.host(), "127.0.0.1");
        TCPIPConnection d;
        ASSERT_TRUE(d.connectWithGreeting("localhost", s.conn.getPort()));
        EXPECT_EQ(d.channelId(), 2u);
        EXPECT_EQ(d.port(), s.conn.getPort());
    });
}

// Messages both ways through the real server: a bind answered as one message, which is a view
// of the connection's buffer; an empty message is its four length bytes alone.
TEST(HuveClient, WholeMessagesBothWays) {
    vp_testing::inFreshProcess([&] {
        Running s(kBase + 20);
        TCPIPConnection c;
        ASSERT_TRUE(c.connectWithGreeting("127.0.0.1", s.conn.getPort()));
        MessageBuffer m;
        EXPECT_FALSE(c.receiveMessageWithin(m, 100)); // nothing is sent unasked
        // The name in two pieces of the wire: the server still reads one message. The whole
        // buffer goes, wherever its cursor stands.
        MessageBuffer bind = MessageBuffer::sized(13);
        bind.writeU32(7);
        bind.writeString("top.cpu0");
        ASSERT_NE(bind.cursor(), bind.data());
        ASSERT_TRUE(c.sendMessage(bind));
        ASSERT_TRUE(c.receiveMessageWithin(m, 5000));
        EXPECT_EQ(std::vector<uint8_t>(m.data(), m.data() + m.size()), (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
        // A plain peer that answers an empty message and then two at once.
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        std::thread peer([&] {
            const int p = ::accept(listener, nullptr, nullptr);
            uint8_t got[4];
            (void)!::recv(p, got, 4, MSG_WAITALL); // the client's empty message
            const uint8_t answer[] = {0, 0, 0, 0, 1, 0, 0, 0, 'x', 2, 0, 0, 0, 'y', 'z'};
            (void)!::send(p, got, 4, MSG_NOSIGNAL);
            (void)!::send(p, answer, sizeof answer, MSG_NOSIGNAL);
            uint8_t end;
            (void)!::recv(p, &end, 1, 0);
            ::close(p);
        });
        TCPIPConnection plain;
        ASSERT_TRUE(plain.connectTo("localhost", ntohs(a.sin_port))); // no greeting read
        ASSERT_TRUE(plain.sendMessage(MessageBuffer()));
        std::vector<std::string> texts;
        for (int i = 0; i < 4 && plain.receiveMessage(m); ++i)
            texts.emplace_back(reinterpret_cast<const char*>(m.data()), size_t(m.size()));
        EXPECT_EQ(texts, (std::vector<std::string>{"", "", "x", "yz"}));
        EXPECT_TRUE(plain.shutdownSocket());
        EXPECT_TRUE(plain.shutdownSocket()); // the second does nothing
        EXPECT_TRUE(plain.closeSocket());
        EXPECT_TRUE(plain.closeSocket());
        EXPECT_FALSE(plain.hasSocket());
        EXPECT_FALSE(plain.sendMessage(MessageBuffer()));
        peer.join();
        ::close(listener);
    });
}

TEST(HuveClient, NobodyListeningMeansTenAttempts) {
    vp_testing::inFreshProcess([&] {
        commlog::setLogLevel(1);
        testing::internal::CaptureStderr();
        const auto t0 = std::chrono::steady_clock::now();
        TCPIPConnection c;
        EXPECT_FALSE(c.connectWithGreeting("localhost", freePort()));
        const auto waited = std::chrono::steady_clock::now() - t0;
        TCPIPConnection d;
        EXPECT_FALSE(d.connectTo("name.invalid", 7000));
        commlog::setLogLevel(0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("server:HUVEComm: Failed to connect to server: localhost, errno = "), std::string::npos)
            << err;
        EXPECT_NE(err.find("server:HUVEComm: getInetAddress(server.c_str(), source_sin.sin_addr.s_addr) failed, "
                           "errno = "),
                  std::string::npos)
            << err;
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
        commlog::setLogLevel(1);
        for (const auto& [what, greeting] : cases) {
            Foreign f(0, greeting);
            ASSERT_TRUE(f.ok);
            testing::internal::CaptureStderr();
            TCPIPConnection c;
            EXPECT_FALSE(c.connectWithGreeting("127.0.0.1", f.port)) << what;
            EXPECT_NE(testing::internal::GetCapturedStderr().find(
                          "Handshake failed: Server: 127.0.0.1, port: " + std::to_string(f.port)),
                      std::string::npos)
                << what;
            EXPECT_FALSE(c.hasSocket()) << what;
            EXPECT_EQ(c.port(), 0) << what;
        }
        commlog::setLogLevel(0);
    });
}

// On "localhost" free ports are passed over by a bind; on an address every port is tried.
TEST(HuveClient, FindServersSkipsFreePortsAndStrangers) {
    vp_testing::inFreshProcess([&] {
        Running s(kBase + 30);
        const int ours = s.conn.getPort();
        Foreign stranger(ours + 1, frame(words({7, 7, 7})));
        ASSERT_TRUE(stranger.ok);
        TCPIPConnection first;
        ASSERT_TRUE(first.connectWithGreeting("localhost", ours)); // channel 1
        commlog::setLogLevel(2);
        testing::internal::CaptureStdout();
        const int freeOne = freePort();
        std::vector<TCPIPConnection> found, none;
        EXPECT_TRUE(TCPIPConnection::findServers("localhost", freeOne, freeOne, none));
        EXPECT_TRUE(TCPIPConnection::findServers("localhost", ours, stranger.port, found));
        EXPECT_TRUE(TCPIPConnection::findServers("127.0.0.1", freeOne, freeOne, none));
        EXPECT_TRUE(TCPIPConnection::findServers("127.0.0.1", ours, ours - 1, none));
        const std::string out = testing::internal::GetCapturedStdout();
        commlog::setLogLevel(0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].port(), ours);
        EXPECT_EQ(found[0].channelId(), 2u);
        EXPECT_TRUE(none.empty());
        const std::string free = std::to_string(freeOne);
        EXPECT_NE(out.find("Successful bind to port " + free + " - continuing search\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Error connecting to port " + free + ": 111\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Port connected " + std::to_string(ours)), std::string::npos) << out;
        EXPECT_NE(out.find("Not our server at port " + std::to_string(stranger.port)), std::string::npos) << out;
        std::vector<TCPIPConnection> unresolved;
        EXPECT_FALSE(TCPIPConnection::findServers("name.invalid", ours, ours, unresolved));
    });
}

TEST(HuveClient, CommLogOfOneConnection) {
    vp_testing::inFreshProcess([&] {
        int port = 0;
        commlog::setLogLevel(2);
        testing::internal::CaptureStdout();
        {
            Running s(kBase + 40);
            port = s.conn.getPort();
            TCPIPConnection c;
            ASSERT_TRUE(c.connectWithGreeting("127.0.0.1", port));
            c = TCPIPConnection(); // closes
            ASSERT_TRUE([&] {
                for (int i = 0; i < 1000 && s.conn.receiver()->channelCount() != 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return s.conn.receiver()->channelCount() == 0;
            }());
        }
        const std::string out = testing::internal::GetCapturedStdout();
        commlog::setLogLevel(0);
        EXPECT_NE(out.find("server:HUVEComm: Server listening on port = " + std::to_string(port) + "\n"),
                  std::string::npos);
        const std::string isValid = "server:HUVEComm: isValid " + std::to_string(port) + "\n";
        for (const char* line : {"server:HUVEComm: ConnServer initialized successfully\n",
                                 "server:HUVEComm: ConnServer started successfully\n", isValid.c_str(),
                                 "server:HUVEComm: Received size 8\n",
                                 "server:HUVEComm: New client connected, Channel ID = 1\n",
                                 "server:HUVEComm: After select, received signal on socket(s)\n",
                                 "server:HUVEComm: recv returned 0 size, client closed gracefully\n",
                                 "server:HUVEComm: Client Disconnected, channel id = 1\n",
                                 "server:HUVEComm: Disconnecting channel id = 1\n", "server:HUVEComm: ConnServer stopped\n"})
            EXPECT_NE(out.find(line), std::string::npos) << line << out;
    });
}

} // namespace
