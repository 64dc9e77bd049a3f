// The network over real host sockets on 127.0.0.1: a guest played by frames fetches a page from
// python3's HTTP server, echoes datagrams through socat, and is reached through a port forward;
// the platform's own listeners stay out of its reach. Every loop is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "usernet/host_world.h"
#include "usernet_harness.h"
#include "vp_testing/child_process.h"

using namespace harness;
using namespace UserNetProxy;

namespace {

constexpr uint32_t kLoopback = ip(127, 0, 0, 1);

vp_testing::ChildOptions peerOptions() {
    vp_testing::ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    return o;
}

// A python3 peer on the loopback whose script prints "port N" once it listens.
struct Peer {
    vp_testing::ChildProcess process;
    explicit Peer(const char* script) : process("/usr/bin/python3", {"-u", "-c", script}, peerOptions()) {}
    // 0 when it never said its port.
    uint16_t port() {
        if (!process.waitForOutput("\n", std::chrono::milliseconds(20000))) return 0;
        return uint16_t(std::stoi(process.out().substr(5)));
    }
};

struct RealNet {
    std::vector<Out> frames;
    std::vector<std::string> messages;
    UserNetWorld world{[this](const uint8_t* f, unsigned n) {
                           frames.push_back(Out{Bytes(f, f + n)});
                           return true;
                       },
                       [this](int, const std::string& t) { messages.push_back(t); }, ""};
    std::unique_ptr<Stack> stack;
    int wake[2] = {-1, -1};
    RealNet() {
        EXPECT_EQ(::pipe2(wake, O_NONBLOCK | O_CLOEXEC), 0);
        stack = std::make_unique<Stack>(world, 0);
        stack->ipv4.set_subnet(ip(172, 20, 51, 0), 24);
        stack->arp.cache[kGuest] = kGuestMac;
        world.setStack(stack.get());
    }
    ~RealNet() {
        stack.reset();
        ::close(wake[0]);
        ::close(wake[1]);
    }
    void input(const Bytes& f) {
        PacketCursor c(f.data(), int(f.size()));
        stack->ethernet.input(c);
    }
    // Passes of the loop until pred holds for a frame (which is taken), or about 10 s.
    // The guest's SYN from `sport` (sequence 5000, MSS 1460) to the loopback's `port`, and the answer.
    std::optional<Out> open(TcpSeg& s, uint16_t sport, uint16_t port) {
        s.sport = sport;
        s.dport = port;
        s.seq = 5000;
        s.options = {2, 4, 0x05, 0xb4};
        input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
        return until([](const Out& f) { return f.proto() == 6 && (f.flags() & SYN); });
    }
    std::optional<Out> until(const std::function<bool(const Out&)>& pred, int passes = 1000) {
        for (int i = 0; i < passes; ++i) {
            for (size_t k = 0; k < frames.size(); ++k)
                if (pred(frames[k])) {
                    Out o = frames[k];
                    frames.erase(frames.begin(), frames.begin() + long(k) + 1);
                    return o;
                }
            if (!world.poll(wake[0], 10)) return std::nullopt;
        }
        return std::nullopt;
    }
};

TEST(UserNetHostWorld, GuestFetchesAPageFromAHostServer) {
    vp_testing::ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    vp_testing::ChildProcess server("/usr/bin/python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"}, o);
    ASSERT_TRUE(server.waitForOutput(") ...", std::chrono::milliseconds(20000))) << server.out();
    const std::string banner = server.out();
    const size_t at = banner.find("port ");
    ASSERT_NE(at, std::string::npos) << banner;
    const uint16_t port = uint16_t(std::stoi(banner.substr(at + 5)));

    RealNet n;
    TcpSeg s;
    auto synAck = n.open(s, 41000, port);
    ASSERT_TRUE(synAck);
    EXPECT_EQ(synAck->flags(), SYN | ACK);
    EXPECT_TRUE(synAck->checksumsHold());

    s.flags = ACK | PSH;
    s.seq = 5001;
    s.ack = synAck->seq() + 1;
    s.options.clear();
    const std::string get = "GET / HTTP/1.0\r\nHost: x\r\n\r\n";
    s.data.assign(get.begin(), get.end());
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    std::string body;
    uint32_t next = s.ack;
    bool fin = false;
    for (int i = 0; i < 200 && !fin; ++i) {
        auto f = n.until([](const Out& x) { return x.proto() == 6; });
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->checksumsHold());
        const Bytes p = f->payload();
        if (f->seq() == next && !p.empty()) {
            body.append(p.begin(), p.end());
            next += uint32_t(p.size());
        }
        if ((f->flags() & FIN) && f->seq() + p.size() == next) {
            fin = true;
            next += 1;
        }
        TcpSeg a;
        a.sport = 41000;
        a.dport = port;
        a.seq = 5001 + uint32_t(get.size());
        a.ack = next;
        a.flags = ACK;
        n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, a)));
    }
    EXPECT_TRUE(fin);
    EXPECT_EQ(body.rfind("HTTP/1.0 200", 0), 0u) << body.substr(0, 200);
    EXPECT_NE(body.find("Directory listing"), std::string::npos);
    server.signal(SIGTERM);
}

// A guest that sends its data again with the FIN on it (a collapsed retransmission) closes
// the host side: the server sees the end of the stream and answers.
TEST(UserNetHostWorld, AFinOnDataSentAgainEndsTheHostStream) {
    const char* script = "import socket\n"
                         "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
                         "print('port', s.getsockname()[1], flush=True)\n"
                         "c, _ = s.accept(); n = 0\n"
                         "while True:\n"
                         "    b = c.recv(100)\n"
                         "    if not b: break\n"
                         "    n += len(b)\n"
                         "c.sendall(b'n=%d' % n); c.close()\n";
    Peer server(script);
    const uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.process.out();

    RealNet n;
    TcpSeg s;
    auto synAck = n.open(s, 41001, port);
    ASSERT_TRUE(synAck);
    s.options.clear();
    s.seq = 5001;
    s.ack = synAck->seq() + 1;
    s.flags = ACK | PSH;
    s.data = {'a', 'b', 'c'};
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    ASSERT_TRUE(n.until([](const Out& f) { return f.proto() == 6 && f.ack() == 5004; }));
    s.flags = ACK | PSH | FIN;
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    auto finAck = n.until([](const Out& f) { return f.proto() == 6 && f.ack() == 5005; });
    ASSERT_TRUE(finAck) << "the FIN is acknowledged";
    std::string answer;
    bool fin = false;
    uint32_t next = s.ack;
    for (int i = 0; i < 50 && !fin; ++i) {
        auto f = n.until([](const Out& x) { return x.proto() == 6 && (!x.payload().empty() || (x.flags() & FIN)); });
        ASSERT_TRUE(f) << "the server saw no end of stream";
        const Bytes p = f->payload();
        if (f->seq() == next) {
            answer.append(p.begin(), p.end());
            next += uint32_t(p.size());
            fin = (f->flags() & FIN) != 0;
        }
        TcpSeg a = s;
        a.seq = 5005;
        a.ack = next + (fin ? 1 : 0);
        a.flags = ACK;
        a.data.clear();
        n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, a)));
    }
    EXPECT_EQ(answer, "n=3") << "the data once, then the end";
    EXPECT_TRUE(fin);
}

// A guest that shuts its window while the server's greeting waits is probed with the first
// waiting byte, numbered just before the window.
TEST(UserNetHostWorld, AClosedWindowIsProbedWithTheFirstWaitingByte) {
    const char* script = "import socket, time\n"
                         "s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)\n"
                         "print('port', s.getsockname()[1], flush=True)\n"
                         "c, _ = s.accept(); c.sendall(b'hello'); c.recv(1)\n";
    Peer server(script);
    const uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.process.out();

    RealNet n;
    TcpSeg s;
    auto synAck = n.open(s, 41002, port);
    ASSERT_TRUE(synAck);
    const uint32_t una = synAck->seq() + 1;
    s.options.clear();
    s.seq = 5001;
    s.ack = una;
    s.flags = ACK;
    s.window = 0;
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    auto probe = n.until([](const Out& f) { return f.proto() == 6 && !f.payload().empty(); });
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->seq(), una - 1);
    EXPECT_EQ(probe->flags(), PSH | ACK);
    EXPECT_EQ(probe->payload(), (Bytes{'h'}));
    EXPECT_TRUE(probe->checksumsHold());
    // The window opens: the greeting arrives whole at the next unsent byte.
    s.window = 65535;
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    auto data = n.until([una](const Out& f) { return f.proto() == 6 && f.seq() == una && !f.payload().empty(); });
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload(), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    server.process.signal(SIGTERM);
}

// A guest's small window gives the host socket small buffers: the kernel's own floor, not more.
TEST(UserNetHostWorld, TheHostSocketTakesTheGuestsWindowAsItsBuffers) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const uint16_t port = ntohs(a.sin_port);
    RealNet n;
    TcpSeg s;
    s.sport = 41003;
    s.dport = port;
    s.window = 1000;
    s.options = {2, 4, 0x05, 0xb4};
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    // The proxy's socket is the one of this process whose peer is the listener.
    int sndbuf = -1, rcvbuf = -1;
    for (int fd = 0; fd < 4096 && sndbuf < 0; ++fd) {
        sockaddr_in peer{};
        socklen_t pl = sizeof peer;
        if (fd == listener || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
        socklen_t ol = sizeof sndbuf;
        ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &ol);
        ol = sizeof rcvbuf;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &ol);
    }
    ASSERT_GT(rcvbuf, 0) << "no host socket connected to the listener";
    // The kernel doubles what it is given and keeps a floor of its own; 4096 would read 8192.
    EXPECT_LT(rcvbuf, 8192);
    EXPECT_LT(sndbuf, 8192);
    ::close(listener);
}

TEST(UserNetHostWorld, DatagramsEchoThroughSocat) {
    const uint16_t port = uint16_t(vp_testing::reservedLoopbackPort());
    vp_testing::ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    vp_testing::ChildProcess echo(
        "/usr/bin/socat", {"-T", "30", "UDP4-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,fork", "PIPE"}, o);
    RealNet n;
    std::optional<Out> reply;
    // socat binds shortly after it starts: ask again until it answers.
    for (int i = 0; i < 50 && !reply; ++i) {
        n.input(ipFrame(kGuest, kLoopback, 17, udp(kGuest, kLoopback, 6000, port, {'p', 'i', 'n', 'g'})));
        reply = n.until([](const Out& f) { return f.proto() == 17; }, 20);
    }
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->checksumsHold());
    EXPECT_EQ(reply->src(), kLoopback);
    EXPECT_EQ(reply->sport(), port);
    EXPECT_EQ(reply->dport(), 6000);
    EXPECT_EQ(reply->payload(), (Bytes{'p', 'i', 'n', 'g'}));
    EXPECT_EQ(n.world.udpSockets(), 1u);
    echo.signal(SIGTERM);
}

// A server that answers from another port, as TFTP does, reaches the guest.
TEST(UserNetHostWorld, AnAnswerFromAnotherPortReachesTheGuest) {
    const char* script = "import socket\n"
                         "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', 0))\n"
                         "print('port', s.getsockname()[1], flush=True)\n"
                         "b, peer = s.recvfrom(100)\n"
                         "t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); t.bind(('127.0.0.1', 0))\n"
                         "t.sendto(b'from ' + str(t.getsockname()[1]).encode(), peer)\n";
    Peer server(script);
    const uint16_t port = server.port();
    ASSERT_NE(port, 0) << server.process.out();
    RealNet n;
    n.input(ipFrame(kGuest, kLoopback, 17, udp(kGuest, kLoopback, 6001, port, {'r', 'r', 'q'})));
    auto reply = n.until([](const Out& f) { return f.proto() == 17; });
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->checksumsHold());
    EXPECT_EQ(reply->src(), kLoopback);
    EXPECT_NE(reply->sport(), port);
    EXPECT_EQ(reply->dport(), 6001);
    const Bytes p = reply->payload();
    EXPECT_EQ(std::string(p.begin(), p.end()), "from " + std::to_string(reply->sport()));
}

TEST(UserNetHostWorld, ForwardsBindTheirPortAndAreNoTargetForTheGuest) {
    RealNet n;
    const int bound = n.world.add_tcp_listener(kLoopback, 0, kGuest, 80);
    ASSERT_NE(bound, 0) << "port 0: the port the host chose is reported";
    EXPECT_TRUE(vqm::isOwnListener("127.0.0.1", uint16_t(bound)));
    EXPECT_TRUE(vqm::isOwnListener("127.0.0.2", uint16_t(bound)));

    // A busy port: a later one (the next that is free), with a warning per busy port.
    const int next = n.world.add_tcp_listener(kLoopback, bound, kGuest, 81);
    if (bound < 65535) {
        EXPECT_GT(next, bound);
        EXPECT_LT(next, bound + 100);
        EXPECT_EQ(n.messages.size(), size_t(next - bound));
    }
    ASSERT_GE(n.messages.size(), 1u);
    EXPECT_EQ(n.messages[0], "Unable to bind to '127.0.0.1:" + std::to_string(bound) + "'");
    n.messages.clear();

    // The guest cannot reach it: reset, one log line.
    TcpSeg s;
    s.dport = uint16_t(bound);
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    auto rst = n.until([](const Out& f) { return f.proto() == 6; });
    ASSERT_TRUE(rst);
    EXPECT_EQ(rst->flags(), RST | ACK);
    EXPECT_EQ(n.world.tcpSockets(), 0u);
    ASSERT_EQ(n.messages.size(), 1u);
    EXPECT_NE(n.messages[0].find("127.0.0.1:" + std::to_string(bound)), std::string::npos);

    // A host client reaches the guest from the host alias address.
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(kLoopback);
    to.sin_port = htons(uint16_t(bound));
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto syn = n.until([](const Out& f) { return f.proto() == 6; });
    ASSERT_TRUE(syn);
    EXPECT_EQ(syn->flags(), SYN);
    EXPECT_EQ(syn->src(), kAlias);
    EXPECT_EQ(syn->dstIp(), kGuest);
    EXPECT_EQ(syn->dport(), 80);
    ::close(c);
}

// A connection's initial sequence number is two draws of the C library's generator, the first in
// the upper half: the SYN of a forwarded connection, then the SYN-ACK of one the guest opens.
TEST(UserNetHostWorld, InitialSequenceNumbersAreDrawsOfTheCLibrarysGenerator) {
    RealNet n;
    const int bound = n.world.add_tcp_listener(kLoopback, 0, kGuest, 80);
    ASSERT_NE(bound, 0);
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(kLoopback);
    socklen_t len = sizeof at;
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&at), &len), 0);
    std::srand(4242);
    uint32_t draws[4];
    for (uint32_t& d : draws) d = uint32_t(std::rand()) & 0xffff;
    std::srand(4242);

    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = at;
    to.sin_port = htons(uint16_t(bound));
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto syn = n.until([](const Out& f) { return f.proto() == 6 && (f.flags() & SYN); });
    ASSERT_TRUE(syn);
    EXPECT_EQ(syn->flags(), SYN);
    EXPECT_EQ(syn->seq(), draws[0] << 16 | draws[1]);

    TcpSeg s;
    s.sport = 41001;
    s.dport = ntohs(at.sin_port);
    s.seq = 9000;
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    auto synAck = n.until([](const Out& f) { return f.proto() == 6 && f.flags() == (SYN | ACK); });
    ASSERT_TRUE(synAck);
    EXPECT_EQ(synAck->ack(), 9001u);
    EXPECT_EQ(synAck->seq(), draws[2] << 16 | draws[3]);
    ::close(c);
    ::close(l);
}

// A receiver of the test's own on a real datagram socket.
struct Timed : socket_callback_receiver {
    uint64_t deadline = 0;
    int timers = 0;
    std::unique_ptr<host_udp_socket> socket;
    void on_connected() override {}
    void on_readable(bool) override {}
    void on_writable() override {}
    void on_timer() override {
        ++timers;
        deadline = 0;
    }
    bool wants_read() override { return true; }
    bool wants_write() override { return false; }
    bool next_deadline(uint64_t* when) override {
        *when = deadline;
        return deadline != 0;
    }
};

TEST(UserNetHostWorld, TheLoopWaitsForTheNearestDeadlineOrTheWakeByte) {
    RealNet n;
    // Nothing to wait for but the wake descriptor.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!::write(n.wake[1], "!", 1);
    });
    EXPECT_TRUE(n.world.poll(n.wake[0]));
    waker.join();

    Timed a, b;
    a.socket.reset(n.world.create_udp_socket(&a));
    b.socket.reset(n.world.create_udp_socket(&b));
    const uint64_t start = n.world.now();
    a.deadline = start + 250;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(n.world.poll(n.wake[0]));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(n.world.now(), start + 250) << "a time-out moves the clock by the wait exactly";
    EXPECT_EQ(a.timers, 1);
    EXPECT_GE(waited, std::chrono::milliseconds(240));
    EXPECT_LT(waited, std::chrono::seconds(5));

}

// A host peer of the test's own sends one urgent byte: a receive without room leaves the buffer
// alone and the byte waits for a receive that has room.
TEST(UserNetHostWorld, AnUrgentByteWaitsForRoom) {
    RealNet n;
    const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoopback);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
    Timed r;
    std::unique_ptr<host_tcp_socket> s(n.world.create_tcp_socket(kLoopback, ntohs(a.sin_port), &r, 65536));
    const int peer = ::accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "!", 1, MSG_OOB), 1);

    uint8_t buffer[4] = {0xaa, 0xaa, 0xaa, 0xaa};
    bool urgent = true;
    int status = 7;
    EXPECT_EQ(s->recv(buffer, 0, &urgent, &status), 0u);
    EXPECT_FALSE(urgent);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(buffer[0], 0xaa) << "nothing written without room";
    // Bounded only to catch a hang: the byte is on its way over the loopback.
    for (int i = 0; i < 1000 && !urgent; ++i) {
        if (s->recv(buffer, 1, &urgent, &status) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(urgent);
    EXPECT_EQ(buffer[0], '!');
    EXPECT_EQ(buffer[1], 0xaa);
    ::close(peer);
    ::close(l);
}

namespace {

// A socket of the test's own on 127.0.0.1 (or any address), bound and, when asked, listening.
int boundSocket(uint32_t address, uint16_t port, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && ::listen(fd, 1) != 0)) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Listening sockets on `count` ports from `first` on, all or none.
std::vector<int> occupy(uint32_t address, uint16_t first, int count) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = boundSocket(address, uint16_t(first + i), true);
        if (fd < 0) {
            for (int f : fds) ::close(f);
            return {};
        }
        fds.push_back(fd);
    }
    return fds;
}

// The connection state and the connect callbacks a receiver of the test's own sees.
struct Connecting : socket_callback_receiver {
    std::unique_ptr<host_tcp_socket> socket;
    std::vector<int> connected; // the state at each on_connected
    void on_connected() override { connected.push_back(socket->state()); }
    void on_readable(bool) override {}
    void on_writable() override {}
    void on_timer() override {}
    bool wants_read() override { return false; }
    bool wants_write() override { return false; }
    bool next_deadline(uint64_t*) override { return false; }
};

} // namespace

// A host connect to a port of 127.0.0.1 that is bound but not listening is refused: at once
// (state 2, no callback) or when the loop sees it finish (one on_connected with state 2). The
// guest's SYN to such a port is answered with RST and ACK, acknowledging its sequence number + 1,
// and no host socket stays.
TEST(UserNetHostWorld, ARefusedHostConnectResetsTheGuest) {
    RealNet n;
    const int closed = boundSocket(kLoopback, 0, false);
    ASSERT_GE(closed, 0);
    const uint16_t port = portOf(closed);

    Connecting r;
    r.socket.reset(n.world.create_tcp_socket(htonl(kLoopback), port, &r, 65536));
    const int first = r.socket->state();
    ASSERT_TRUE(first == 0 || first == 2) << first;
    // Bounded only to catch a hang: the refusal is on its way over the loopback.
    for (int i = 0; i < 1000 && r.socket->state() == 0; ++i) ASSERT_TRUE(n.world.poll(n.wake[0], 10));
    EXPECT_EQ(2, r.socket->state());
    EXPECT_EQ(first == 0 ? std::vector<int>{2} : std::vector<int>{}, r.connected);
    r.socket.reset();

    TcpSeg s;
    s.sport = 41002;
    s.dport = port;
    s.seq = 7000;
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    auto rst = n.until([](const Out& f) { return f.proto() == 6; });
    ASSERT_TRUE(rst);
    EXPECT_TRUE(rst->checksumsHold());
    EXPECT_EQ(rst->flags(), RST | ACK);
    EXPECT_EQ(rst->seq(), 0u);
    EXPECT_EQ(rst->ack(), 7001u);
    EXPECT_EQ(rst->sport(), port);
    EXPECT_EQ(n.world.tcpSockets(), 0u);
    EXPECT_TRUE(n.stack->tcp.table.empty());
    EXPECT_TRUE(n.messages.empty()) << n.messages[0];
    ::close(closed);
}

// A forward whose host port and the 99 after it are busy gets no listener: one warning per port,
// in order, and 0.
TEST(UserNetHostWorld, AListenerSearchEndsAfterAHundredBusyPorts) {
    std::vector<int> busy;
    uint16_t first = 0;
    // A run of 100 free ports, looked for in a bounded number of places below the ports other
    // tests' platforms take (21000 and up) and the host's ephemeral ones, so the port after the run
    // stays free for the second search.
    for (uint32_t base = 10000 + uint32_t(::getpid()) % 97 * 100, i = 0; i < 40 && busy.empty(); ++i) {
        first = uint16_t(10000 + (base - 10000 + i * 1000) % 10800);
        busy = occupy(kLoopback, first, 100);
    }
    ASSERT_EQ(busy.size(), 100u) << "no run of 100 free ports";
    RealNet n;
    EXPECT_EQ(n.world.add_tcp_listener(kLoopback, first, kGuest, 80), 0);
    ASSERT_EQ(n.messages.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(n.messages[size_t(i)], "Unable to bind to '127.0.0.1:" + std::to_string(first + i) + "'") << i;
    // The port after them is free again: a search from the last busy one binds it.
    n.messages.clear();
    EXPECT_EQ(n.world.add_tcp_listener(kLoopback, first + 99, kGuest, 80), first + 100);
    EXPECT_EQ(n.messages.size(), 1u);
    for (int f : busy) ::close(f);
}

namespace {

// Runs `body` in a child process in a network namespace of its own with only loopback up; the
// child's report, empty when all held. `skipped` when this host gives no namespace.
std::string inNetworkOfItsOwn(const std::function<std::string()>& body, bool& skipped) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::string said;
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            said = "skip";
        } else {
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq lo{};
            std::strcpy(lo.ifr_name, "lo");
            lo.ifr_flags = IFF_UP;
            said = ::ioctl(s, SIOCSIFFLAGS, &lo) == 0 ? body() : "skip";
            ::close(s);
        }
        (void)!::write(report[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string said;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(got));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    skipped = said == "skip";
    if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
    return skipped ? std::string() : said;
}

} // namespace

// A forward on the any address (0.0.0.0) in a network of the test's own: a busy port is said as
// "Unable to bind to port '…'" and the next one is bound and reached from 127.0.0.1; a hundred
// busy ports end the search with 0.
TEST(UserNetHostWorld, AnAnyAddressListenerNamesItsPortsOnly) {
    bool skipped = false;
    const std::string said = inNetworkOfItsOwn(
        [] {
            std::string wrong;
            const auto check = [&wrong](bool holds, const std::string& what) {
                if (!holds) wrong += what + "\n";
            };
            RealNet n;
            const std::vector<int> one = occupy(kLoopback, 8080, 1);
            check(one.size() == 1, "port 8080 of 127.0.0.1 taken");
            const int bound = n.world.add_tcp_listener(0, 8080, kGuest, 80);
            check(bound == 8081, "bound " + std::to_string(bound));
            check(n.messages == std::vector<std::string>{"Unable to bind to port '8080'"},
                  "warnings: " + (n.messages.empty() ? std::string("none") : n.messages[0]));
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(kLoopback);
            to.sin_port = htons(8081);
            check(::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0, "connect to 127.0.0.1:8081");
            auto syn = n.until([](const Out& f) { return f.proto() == 6; });
            check(syn && syn->flags() == SYN && syn->src() == kAlias && syn->dport() == 80, "the guest's SYN");
            ::close(c);

            n.messages.clear();
            const std::vector<int> hundred = occupy(kLoopback, 9000, 100);
            check(hundred.size() == 100, "ports 9000 to 9099 taken");
            check(n.world.add_tcp_listener(0, 9000, kGuest, 80) == 0, "a listener past 100 busy ports");
            check(n.messages.size() == 100, std::to_string(n.messages.size()) + " warnings");
            for (size_t i = 0; i < n.messages.size(); ++i)
                check(n.messages[i] == "Unable to bind to port '" + std::to_string(9000 + i) + "'", n.messages[i]);
            for (int f : one) ::close(f);
            for (int f : hundred) ::close(f);
            return wrong;
        },
        skipped);
    if (skipped) GTEST_SKIP() << "no network namespace of its own here";
    EXPECT_EQ("", said);
}

TEST(UserNetHostWorld, DumpPrintsRowsOfSixteenBytes) {
    UserNetWorld world(nullptr, nullptr, "arpin,etherin");
    Bytes f(20);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t('A' + i);
    f[3] = 0;
    testing::internal::CaptureStdout();
    world.dump(f.data(), int(f.size()), "etherin");
    world.dump(f.data(), int(f.size()), "etherout");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "#0 etherin:\n"
              "000000   41 42 43 00 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 | ABC.EFGHIJKLMNOP |\n"
              "000010   51 52 53 54" + std::string(36, ' ') + " | QRST |\n");
}

} // namespace
