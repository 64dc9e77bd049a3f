// The fixed-port listener the network plugins use, against real loopback clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "net/listen_address.h"
#include "net/socket_io.h"
#include "vqm/own_listeners.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

int connectTo(uint32_t port) { return vp_testing::connectLoopback(port, 5); }

// Echoes what it receives with a prefix, through the transmit ring.
struct Echo : Socket::EventHandler {
    Socket* socket = nullptr;
    int connects = 0;
    bool failed = false;
    void onConnect(int) override { ++connects; }
    void onListenFailed() override { failed = true; }
    bool onReceive(uint8_t* bytes, std::size_t len) override {
        std::string reply = "got:" + std::string(reinterpret_cast<char*>(bytes), len);
        socket->queueWhole(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
        return true;
    }
};

struct Server {
    Socket socket;
    Echo echo;
    std::thread thread;
    explicit Server(const std::string& address = "127.0.0.1", uint16_t port = 0, uint32_t ring = 4096)
        : socket("Test", ring) {
        echo.socket = &socket;
        socket.setFixedListener(address, port);
        socket.setHandler(&echo);
        thread = std::thread([this] { socket.run(); });
    }
    ~Server() {
        socket.stop();
        thread.join();
    }
};

std::string receive(int fd, std::size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
        ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(k));
    }
    return out;
}

TEST(FixedListener, PortZeroListensOnAChosenPortAndServesTheHandler) {
    testing::internal::CaptureStdout();
    Server s;
    ASSERT_EQ(s.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    const uint32_t port = s.socket.port();
    EXPECT_NE(port, 0u);
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "abc", 3, 0), 3);
    EXPECT_EQ(receive(fd, 7), "got:abc");
    ::close(fd);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Test: Listening on:127.0.0.1 port:" + std::to_string(port)),
              std::string::npos);
}

// The connection lines follow one switch for the whole process, on unless turned off; the
// listener itself is not asked to print them.
TEST(FixedListener, ConnectionLinesFollowTheProcessWideSwitch) {
    ASSERT_TRUE(Socket::diagnostics()) << "on from the start";
    for (bool on : {true, false}) {
        Socket::setDiagnostics(on);
        testing::internal::CaptureStdout();
        {
            Server s;
            ASSERT_EQ(s.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
            int fd = connectTo(s.socket.port());
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::send(fd, "a", 1, 0), 1);
            EXPECT_EQ(receive(fd, 5), "got:a");
            ::close(fd);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        for (const char* line : {"Test: accepting inbound connection\n", "Test: Connected!\n"})
            EXPECT_EQ(out.find(line) != std::string::npos, on) << line << out;
        EXPECT_NE(out.find("Test: Listening on:"), std::string::npos) << "printed whatever the switch says";
    }
    Socket::setDiagnostics(true);
}

TEST(FixedListener, TheListenerIsRecordedAsThePlatformsOwnWhileItListens) {
    testing::internal::CaptureStdout();
    uint32_t port = 0;
    {
        Server s;
        ASSERT_EQ(s.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
        port = s.socket.port();
        EXPECT_TRUE(vqm::isOwnListener("127.0.0.1", uint16_t(port)));
    }
    EXPECT_FALSE(vqm::isOwnListener("127.0.0.1", uint16_t(port)));
    testing::internal::GetCapturedStdout();
}

TEST(FixedListener, ATakenPortOrABadAddressFailsForGood) {
    Server first;
    ASSERT_EQ(first.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    const uint16_t port = static_cast<uint16_t>(first.socket.port());
    // A second listener on the same port (SO_REUSEADDR does not share a listening port).
    // The failure lines are on standard output, with every line of the listener.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Server taken("127.0.0.1", port);
        EXPECT_EQ(taken.socket.waitWhileNotListening(5000), uint32_t(Socket::kOpenFailed));
        EXPECT_TRUE(taken.echo.failed);
    }
    {
        Server bad("127.0.0.300", 0);
        EXPECT_EQ(bad.socket.waitWhileNotListening(5000), uint32_t(Socket::kOpenFailed));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to open socket:127.0.0.1 port:" + std::to_string(port) + " error:2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Failed to open socket:127.0.0.300 port:0 error:2\n"), std::string::npos) << out;
    EXPECT_EQ(err.find("Failed"), std::string::npos) << err;
}

// The server closes its client first when it stops, so its end of that connection waits out
// TIME_WAIT on the fixed port: a restart on the same port must still listen.
TEST(FixedListener, AFixedPortListensAgainAfterTheServerClosedItsClient) {
    testing::internal::CaptureStdout();
    uint16_t port = 0;
    int fd = -1;
    {
        Server first;
        ASSERT_EQ(first.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
        port = static_cast<uint16_t>(first.socket.port());
        fd = connectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "a", 1, 0), 1);
        EXPECT_EQ(receive(fd, 5), "got:a");
    }
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0); // closed by the server
    ::close(fd);
    Server again("127.0.0.1", port);
    EXPECT_EQ(again.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    EXPECT_EQ(again.socket.port(), port);
    testing::internal::GetCapturedStdout();
}

TEST(FixedListener, NewestClientWinsAndStopOnDisconnectEndsTheLoop) {
    Server s;
    ASSERT_EQ(s.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    int a = connectTo(s.socket.port());
    for (int i = 0; i < 200 && !s.socket.isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int b = connectTo(s.socket.port());
    char c;
    EXPECT_EQ(::recv(a, &c, 1, 0), 0); // the first client was closed
    ::send(b, "x", 1, 0);
    EXPECT_EQ(receive(b, 5), "got:x");
    s.socket.setStopOnDisconnect(true);
    ::close(b);
    ::close(a);
    for (int i = 0; i < 300 && !s.socket.stopping(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(s.socket.stopping());
    EXPECT_EQ(s.echo.connects, 2);
}

TEST(FixedListener, ServesClientsWhenDescriptorsAboveTheSelectLimitAreInUse) {
    // Past 1024 open descriptors a select()-based wait no longer sees the sockets.
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1200)
        GTEST_SKIP() << "the hard descriptor limit " << lim.rlim_max << " is below 1200";
    const rlimit saved = lim;
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(lim.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> held;
    for (int i = 0; i < 1100; ++i) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    {
        testing::internal::CaptureStdout();
        Server s;
        ASSERT_EQ(s.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
        int a = connectTo(s.socket.port());
        ASSERT_GT(a, 1100);
        ASSERT_EQ(::send(a, "abc", 3, 0), 3);
        EXPECT_EQ(receive(a, 7), "got:abc");
        int b = connectTo(s.socket.port()); // the newest client wins, seen by the same wait
        char c;
        EXPECT_EQ(::recv(a, &c, 1, 0), 0);
        ASSERT_EQ(::send(b, "de", 2, 0), 2);
        EXPECT_EQ(receive(b, 6), "got:de");
        ::close(a);
        ::close(b);
        testing::internal::GetCapturedStdout();
    }
    for (int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(FixedListener, QueueingIsWholeOrNothing) {
    Socket socket("Ring", 8);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(socket.queueWhole(bytes, 8)); // more than the ring holds
    EXPECT_TRUE(socket.queueWhole(bytes, 5));
    EXPECT_FALSE(socket.queueWhole(bytes, 3)); // no client to make room: refused at once
    EXPECT_EQ(socket.transmitRing().used(), 5u);
    EXPECT_TRUE(socket.queueWhole(bytes, 2));
}

// A chunk peeked for sending stays pending while the producer drops the oldest bytes and queues
// more than a lap of the ring: removing the chunk afterwards takes none of the newer bytes, which
// an index wrapped at the ring's size could not tell from the chunk's own.
TEST(TransmitRing, AChunkRemovedAfterALapOfDropsTakesNoNewerBytes) {
    TransmitRing ring(16);
    uint8_t first[10], newer[15], got[16];
    for (uint8_t i = 0; i < 10; ++i) first[i] = i;
    for (uint8_t i = 0; i < 15; ++i) newer[i] = uint8_t(100 + i);
    ASSERT_EQ(ring.write(first, 10), 10u);
    uint64_t position = 0;
    ASSERT_EQ(ring.peekAt(got, 10, position), 10u); // the pending chunk
    ASSERT_EQ(ring.write(newer, 5), 5u);
    while (ring.dropOldest()) {
    }
    ASSERT_EQ(ring.write(newer, 15), 15u);
    ring.consumeTo(position + 10);
    EXPECT_EQ(ring.used(), 15u);
    ASSERT_EQ(ring.read(got, 16), 15u);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 15), std::vector<uint8_t>(newer, newer + 15));
}

// A socket given its owner's ring queues into whichever ring the owner holds at the time, and a
// client receives what that ring holds.
TEST(FixedListener, TheOwnersTransmitRingIsReadOnEveryUse) {
    std::unique_ptr<TransmitRing> ring(new TransmitRing(16, false));
    Socket socket("Owned", 16, ring);
    EXPECT_EQ(&socket.transmitRing(), ring.get());
    const uint8_t bytes[4] = {'a', 'b', 'c', 'd'};
    ASSERT_TRUE(socket.queueWhole(bytes, 4));
    EXPECT_EQ(ring->used(), 4u);
    // Replaced before the loop runs: the queued bytes go with the old ring.
    ring.reset(new TransmitRing(64, false));
    EXPECT_EQ(&socket.transmitRing(), ring.get());
    EXPECT_TRUE(socket.transmitRing().isEmpty());
    const uint8_t more[20] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
                              'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'};
    ASSERT_TRUE(socket.queueWhole(more, 20)); // more than the first ring held
    EXPECT_EQ(ring->used(), 20u);
    socket.setFixedListener("127.0.0.1", 0);
    testing::internal::CaptureStdout();
    std::thread thread([&] { socket.run(); });
    ASSERT_EQ(socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    int fd = connectTo(socket.port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(receive(fd, 20), "0123456789ABCDEFGHIJ");
    socket.stop();
    thread.join();
    ::close(fd);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ring->isEmpty());
}

// Bytes queued before the client came leave in chunks of up to 32 768 bytes, each seen whole by
// the handler's outgoing filter, and arrive in order.
TEST(FixedListener, QueuedBytesLeaveInChunksOf32768) {
    struct Chunks : Socket::EventHandler {
        std::vector<std::size_t> sizes;
        std::size_t filterOutgoing(const uint8_t* bytes, std::size_t len, uint8_t* out) override {
            sizes.push_back(len);
            return Socket::EventHandler::filterOutgoing(bytes, len, out);
        }
    } chunks;
    Socket socket("Chunks", 65536, false);
    socket.setFixedListener("127.0.0.1", 0);
    socket.setHandler(&chunks);
    std::vector<uint8_t> bytes(40000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(socket.queueWhole(bytes.data(), static_cast<uint32_t>(bytes.size())));
    testing::internal::CaptureStdout();
    std::thread thread([&] { socket.run(); });
    ASSERT_EQ(socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    int fd = connectTo(socket.port());
    ASSERT_GE(fd, 0);
    const std::string got = receive(fd, bytes.size());
    socket.stop();
    thread.join();
    ::close(fd);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, std::string(bytes.begin(), bytes.end()));
    ASSERT_FALSE(chunks.sizes.empty());
    EXPECT_EQ(chunks.sizes.front(), 32768u);
    EXPECT_EQ(*std::max_element(chunks.sizes.begin(), chunks.sizes.end()), 32768u);
}

// The handler sees each chunk before it goes out: it may rewrite it in place, write a zero in
// the spare byte behind it and send only part of it; what it does not send stays queued.
TEST(FixedListener, TheTransmitHandlerRewritesAndShortensEachChunk) {
    struct Shouting : Socket::EventHandler {
        std::vector<uint32_t> counts;
        bool terminated = true;
        uint32_t onTransmit(uint8_t* bytes, uint32_t count) override {
            counts.push_back(count);
            bytes[count] = 0;
            terminated = terminated && std::strlen(reinterpret_cast<char*>(bytes)) == count;
            for (uint32_t i = 0; i < count; ++i)
                bytes[i] = static_cast<uint8_t>(std::toupper(bytes[i]));
            return std::min(count, 5u);
        }
    } shouting;
    Socket socket("Shouting", 4096, false);
    socket.setPort(0);
    ASSERT_TRUE(socket.setAddress("127.0.0.1"));
    EXPECT_FALSE(Socket("Bad", 64).setAddress("localhost")) << "dotted form only";
    socket.setHandler(&shouting);
    const std::string text = "queued trace packets";
    ASSERT_TRUE(socket.queueWhole(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size())));
    testing::internal::CaptureStdout();
    std::thread thread([&] { socket.run(); });
    ASSERT_EQ(socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    int fd = connectTo(socket.port());
    ASSERT_GE(fd, 0);
    const std::string got = receive(fd, text.size());
    socket.stop();
    thread.join();
    ::close(fd);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, "QUEUED TRACE PACKETS");
    EXPECT_TRUE(shouting.terminated);
    ASSERT_GE(shouting.counts.size(), 4u);
    EXPECT_EQ(shouting.counts[0], text.size());
    EXPECT_EQ(shouting.counts[1], text.size() - 5) << "the unsent rest is offered again";
}

// The terminals' port-searching server, with an owner that reads its rings.
struct Watcher : SocketIO::EventHandler {
    bool shutWrite = false; // the server's own side stops sending: every send then fails
    std::atomic<int> disconnects{0};
    void onConnect(int fd) override {
        if (shutWrite) ::shutdown(fd, SHUT_WR);
    }
    void onDisconnect() override { ++disconnects; }
};

struct Terminal {
    SocketIO socket;
    Watcher watcher;
    std::thread thread;
    std::string received;
    Terminal(uint32_t ring, bool shutWrite) : socket("terminal", ring) {
        socket.setQuiet(true);
        socket.setStartPort(static_cast<uint16_t>(vp_testing::reservedLoopbackPort()));
        watcher.shutWrite = shutWrite;
        socket.setHandler(&watcher);
        thread = std::thread([this] { socket.run(); });
    }
    ~Terminal() {
        socket.stop();
        thread.join();
    }
    // Drains the receive ring until `done` holds (or a hang is caught).
    template <class Pred> bool drainUntil(Pred done) {
        for (int i = 0; i < 5000; ++i) {
            uint8_t buf[256];
            for (uint32_t n; (n = socket.receiveRing().read(buf, sizeof buf)) > 0;)
                received.append(reinterpret_cast<char*>(buf), n);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    int connect() {
        for (int i = 0; i < 5000 && socket.port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int fd = connectTo(socket.port());
        for (int i = 0; i < 5000 && !socket.isConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return fd;
    }
};

TEST(SocketIO, AFailedReceiveWaitsForTheEndOfStream) {
    Terminal t(64, false);
    int fd = t.connect();
    ASSERT_TRUE(t.socket.isConnected());
    const std::string fill(63, 'a');
    ::send(fd, fill.data(), fill.size(), 0);
    for (int i = 0; i < 5000 && !t.socket.receiveRing().isFull(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(t.socket.receiveRing().isFull());
    // Bytes behind a full ring, then a reset: the server's receives meet the bytes, the
    // reset's error and the end of stream, in that order, once the ring has room again.
    ::send(fd, "abc", 3, MSG_NOSIGNAL);
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    EXPECT_TRUE(t.drainUntil([&] { return !t.socket.isConnected(); }));
    t.drainUntil([] { return true; });
    EXPECT_EQ(t.received, fill + "abc");
    EXPECT_EQ(t.watcher.disconnects.load(), 1);
}

TEST(SocketIO, AFailedSendKeepsTheClientAndOffersTheBytesAgain) {
    Terminal t(64, true);
    int fd = t.connect();
    ASSERT_TRUE(t.socket.isConnected());
    const uint8_t out[] = {'o', 'u', 't'};
    ASSERT_TRUE(t.socket.queueWhole(out, 3));
    // Every pass from now on tries the send and fails; the client is still read from.
    std::string sent;
    for (const char* ping : {"p1 ", "p2 ", "p3 "}) {
        sent += ping;
        ::send(fd, ping, 3, MSG_NOSIGNAL);
        EXPECT_TRUE(t.drainUntil([&] { return t.received == sent || t.watcher.disconnects > 0; }));
    }
    EXPECT_EQ(t.received, "p1 p2 p3 ");
    EXPECT_EQ(t.watcher.disconnects.load(), 0);
    EXPECT_TRUE(t.socket.isConnected());
    EXPECT_EQ(t.socket.transmitRing().used(), 3u) << "nothing is removed by a failed send";
    ::close(fd);
}

TEST(ListenAddress, Loopback) {
    EXPECT_TRUE(net::isLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(net::isLoopbackAddress("127.1.2.3"));
    EXPECT_FALSE(net::isLoopbackAddress("0.0.0.0"));
}

} // namespace
