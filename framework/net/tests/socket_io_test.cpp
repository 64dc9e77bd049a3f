// The fixed-port listener the network plugins use, against real loopback clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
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
    int onReceive(uint8_t* bytes, uint32_t count) override {
        std::string reply = "got:" + std::string(reinterpret_cast<char*>(bytes), count);
        socket->queueWhole(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<uint32_t>(reply.size()));
        return 0;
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
        socket.requestStop();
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

std::string peerScript() { return vp_testing::sourceDir() + "/framework/net/tests/socket_peer.py"; }

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// A python3 client sends `send` and prints in hexadecimal the first `count` bytes it gets.
std::string peerExchange(uint32_t port, const std::string& send, std::size_t count) {
    const vp_testing::ChildResult r =
        vp_testing::runChild("/usr/bin/python3", {peerScript(), std::to_string(port), hex(send), std::to_string(count)});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

TEST(FixedListener, PortZeroListensOnAChosenPortAndServesTheHandler) {
    testing::internal::CaptureStdout();
    Server s;
    ASSERT_EQ(s.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    const uint32_t port = s.socket.getPort();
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
            int fd = connectTo(s.socket.getPort());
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
        port = s.socket.getPort();
        EXPECT_TRUE(vqm::isOwnListener("127.0.0.1", uint16_t(port)));
    }
    EXPECT_FALSE(vqm::isOwnListener("127.0.0.1", uint16_t(port)));
    testing::internal::GetCapturedStdout();
}

TEST(FixedListener, ATakenPortOrABadAddressFailsForGood) {
    Server first;
    ASSERT_EQ(first.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    const uint16_t port = static_cast<uint16_t>(first.socket.getPort());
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
        port = static_cast<uint16_t>(first.socket.getPort());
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
    EXPECT_EQ(again.socket.getPort(), port);
    testing::internal::GetCapturedStdout();
}

TEST(FixedListener, NewestClientWinsAndStopOnDisconnectEndsTheLoop) {
    Server s;
    ASSERT_EQ(s.socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    int a = connectTo(s.socket.getPort());
    for (int i = 0; i < 200 && !s.socket.isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int b = connectTo(s.socket.getPort());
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
        int a = connectTo(s.socket.getPort());
        ASSERT_GT(a, 1100);
        ASSERT_EQ(::send(a, "abc", 3, 0), 3);
        EXPECT_EQ(receive(a, 7), "got:abc");
        int b = connectTo(s.socket.getPort()); // the newest client wins, seen by the same wait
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
    EXPECT_EQ(socket.transmitRing().free(), 2u);
    EXPECT_TRUE(socket.queueWhole(bytes, 2));
    EXPECT_TRUE(socket.transmitRing().isFull());
}

// A send queues what fits and tells how many; the client gets those. The default handler (put
// back by a null one) sends them unchanged and discards what it receives.
TEST(FixedListener, SendQueuesWhatFits) {
    Socket socket("Ring", 8, false);
    socket.setHandler(nullptr);
    const std::string bytes = "0123456789";
    EXPECT_EQ(socket.send(reinterpret_cast<const uint8_t*>(bytes.data()), 10), 7u);
    EXPECT_EQ(socket.send(reinterpret_cast<const uint8_t*>(bytes.data()), 1), 0u) << "a full ring";
    socket.setFixedListener("127.0.0.1", 0);
    testing::internal::CaptureStdout();
    std::thread thread([&] { socket.run(); });
    ASSERT_EQ(socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    EXPECT_EQ(peerExchange(socket.getPort(), "abc", 7), hex("0123456"));
    for (int i = 0; i < 5000 && socket.isConnected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(socket.isConnected());
    EXPECT_TRUE(socket.receiveRing().isEmpty());
    socket.requestStop();
    thread.join();
    testing::internal::GetCapturedStdout();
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

// An owner's ring has its storage from init to release: before init and after release it holds
// nothing and takes nothing; init(8) takes 7 bytes (one slot stays empty) from the position 0,
// which a python3 client of the socket then receives.
TEST(FixedListener, AnOwnersRingHoldsBytesFromInitToRelease) {
    std::unique_ptr<TransmitRing> ring(new TransmitRing);
    Socket socket("Owned", 16, ring);
    const uint8_t bytes[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EXPECT_EQ(ring->free(), 0u);
    EXPECT_EQ(socket.send(bytes, 8), 0u);
    EXPECT_EQ(ring->putByte('x'), -1);
    EXPECT_EQ(ring->getByte(), -1);
    ring->init(8);
    EXPECT_EQ(ring->size(), 8u);
    EXPECT_EQ(ring->free(), 7u);
    EXPECT_EQ(socket.send(bytes, 8), 7u);
    EXPECT_EQ(ring->putByte('x'), -1);
    socket.setFixedListener("127.0.0.1", 0);
    testing::internal::CaptureStdout();
    std::thread thread([&] { socket.run(); });
    ASSERT_EQ(socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    EXPECT_EQ(peerExchange(socket.getPort(), "", 7), hex("abcdefg"));
    socket.requestStop();
    thread.join();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ring->isEmpty());
    ring->release();
    EXPECT_EQ(ring->size(), 0u);
    EXPECT_EQ(ring->free(), 0u);
    EXPECT_EQ(socket.send(bytes, 1), 0u);
    ring->init(4);
    EXPECT_TRUE(ring->isEmpty());
    EXPECT_EQ(socket.send(bytes, 8), 3u);
    ring->release();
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
    int fd = connectTo(socket.getPort());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(receive(fd, 20), "0123456789ABCDEFGHIJ");
    socket.requestStop();
    thread.join();
    ::close(fd);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ring->isEmpty());
}

// Bytes queued before the client came leave in chunks of up to 32 768 bytes, each seen whole by
// the handler's transmit operation, and arrive in order.
TEST(FixedListener, QueuedBytesLeaveInChunksOf32768) {
    struct Chunks : Socket::EventHandler {
        std::vector<std::size_t> sizes;
        uint32_t onTransmit(uint8_t* bytes, uint32_t count) override {
            sizes.push_back(count);
            return Socket::EventHandler::onTransmit(bytes, count);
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
    int fd = connectTo(socket.getPort());
    ASSERT_GE(fd, 0);
    const std::string got = receive(fd, bytes.size());
    socket.requestStop();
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
    int fd = connectTo(socket.getPort());
    ASSERT_GE(fd, 0);
    const std::string got = receive(fd, text.size());
    socket.requestStop();
    thread.join();
    ::close(fd);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, "QUEUED TRACE PACKETS");
    EXPECT_TRUE(shouting.terminated);
    ASSERT_GE(shouting.counts.size(), 4u);
    EXPECT_EQ(shouting.counts[0], text.size());
    EXPECT_EQ(shouting.counts[1], text.size() - 5) << "the unsent rest is offered again";
}

// The plugins' handler, with exactly its operations: each is called through the listener.
TEST(FixedListener, TheHandlersOperationsAreCalledThroughTheListener) {
    struct Plugin : Socket::EventHandler {
        Socket* socket = nullptr;
        std::vector<std::string> calls;
        std::mutex lock;
        void note(const std::string& what) {
            std::lock_guard<std::mutex> g(lock);
            calls.push_back(what);
        }
        void onConnect(int fd) override { note(fd >= 0 ? "connect" : "connect without a descriptor"); }
        void onListenFailed() override { note("listen failed"); }
        std::string received;
        int onReceive(uint8_t* bytes, uint32_t count) override {
            received.append(reinterpret_cast<char*>(bytes), count);
            if (received == "ping") {
                note("receive ping");
                socket->queueWhole(reinterpret_cast<const uint8_t*>("pong!"), 5);
            }
            return 0;
        }
        uint32_t onTransmit(uint8_t* bytes, uint32_t count) override {
            note("transmit " + std::string(reinterpret_cast<char*>(bytes), count));
            return std::min(count, 4u); // the rest stays queued
        }
    } plugin;
    Socket socket("Plugin", 4096, false);
    plugin.socket = &socket;
    socket.setFixedListener("127.0.0.1", 0);
    socket.setHandler(&plugin);
    testing::internal::CaptureStdout();
    std::thread thread([&] { socket.run(); });
    ASSERT_EQ(socket.waitWhileNotListening(5000), uint32_t(Socket::kListening));
    EXPECT_EQ(peerExchange(socket.getPort(), "ping", 5), hex("pong!"));
    // A second server on the same port cannot open.
    Plugin refused;
    Socket taken("Taken", 64, false);
    taken.setFixedListener("127.0.0.1", static_cast<uint16_t>(socket.getPort()));
    taken.setHandler(&refused);
    EXPECT_EQ(taken.getPort(), socket.getPort()) << "the port to bind, before it is bound";
    taken.run();
    EXPECT_EQ(taken.getState(), uint32_t(Socket::kOpenFailed));
    socket.requestStop();
    thread.join();
    testing::internal::GetCapturedStdout();
    ASSERT_GE(plugin.calls.size(), 4u);
    EXPECT_EQ(plugin.calls[0], "connect");
    EXPECT_EQ(plugin.calls[1], "receive ping");
    EXPECT_EQ(plugin.calls[2], "transmit pong!");
    EXPECT_EQ(plugin.calls[3], "transmit !") << "what the handler kept back is offered again";
    EXPECT_EQ(refused.calls, std::vector<std::string>{"listen failed"});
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

// The terminals' handler, with exactly its operations: each is called through the server, and
// the filters rewrite in place. An outgoing filter may lengthen the bytes up to twice (a telnet
// escape doubles 0xFF): every byte of the longer form reaches the client, over several chunks.
TEST(SocketIO, TheHandlersOperationsAreCalledThroughTheServer) {
    struct Terminal : SocketIO::EventHandler {
        std::string mode;
        std::atomic<int> connects{0}, disconnects{0};
        void onConnect(int fd) override { connects += fd >= 0; }
        void onDisconnect() override { ++disconnects; }
        std::size_t filterIncoming(uint8_t* bytes, std::size_t len) override {
            std::size_t kept = 0; // drops 'x', capitals the rest
            for (std::size_t i = 0; i < len; ++i)
                if (bytes[i] != 'x') bytes[kept++] = static_cast<uint8_t>(std::toupper(bytes[i]));
            return kept;
        }
        std::size_t filterOutgoing(uint8_t* bytes, std::size_t len) override {
            if (mode == "shorten") {
                std::size_t kept = 0;
                for (std::size_t i = 0; i < len; ++i)
                    if (bytes[i] != '-') bytes[kept++] = bytes[i];
                return kept;
            }
            if (mode == "lengthen") {
                std::size_t out = len + static_cast<std::size_t>(std::count(bytes, bytes + len, 0xFF));
                for (std::size_t from = len, to = out; from > 0;) {
                    bytes[--to] = bytes[--from];
                    if (bytes[from] == 0xFF) bytes[--to] = 0xFF;
                }
                return out;
            }
            return len;
        }
    };
    std::string sent;
    for (std::size_t i = 0; i < 9000; ++i) sent += static_cast<char>(i % 3 ? 0xFF : i % 2 ? '-' : 'a' + i % 26);
    struct Case {
        const char* mode;
        char drop;    // what the filter takes out
        char doubled; // what it sends twice
    };
    for (const Case& c : {Case{"as queued", 0, 0}, Case{"shorten", '-', 0}, Case{"lengthen", 0, '\xff'}}) {
        SCOPED_TRACE(c.mode);
        std::string expect;
        for (char b : sent) {
            if (b == c.drop) continue;
            expect += b;
            if (b == c.doubled) expect += b;
        }
        Terminal handler;
        handler.mode = c.mode;
        SocketIO socket("terminal", 16384);
        socket.setQuiet(true);
        socket.setStartPort(static_cast<uint16_t>(vp_testing::reservedLoopbackPort()));
        socket.setHandler(&handler);
        ASSERT_EQ(socket.transmitRing().write(reinterpret_cast<const uint8_t*>(sent.data()), uint32_t(sent.size())),
                  sent.size());
        std::thread thread([&] { socket.run(); });
        for (int i = 0; i < 5000 && socket.port() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(peerExchange(socket.port(), "axbxc", expect.size()), hex(expect));
        std::string received;
        for (int i = 0; i < 5000 && (received.size() < 3 || handler.disconnects == 0); ++i) {
            uint8_t buf[16];
            for (uint32_t n; (n = socket.receiveRing().read(buf, sizeof buf)) > 0;)
                received.append(reinterpret_cast<char*>(buf), n);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        socket.stop();
        thread.join();
        EXPECT_EQ(received, "ABC");
        EXPECT_EQ(handler.connects.load(), 1);
        EXPECT_EQ(handler.disconnects.load(), 1);
        EXPECT_TRUE(socket.transmitRing().isEmpty());
    }
}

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
