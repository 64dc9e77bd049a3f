// The network over real host sockets on 127.0.0.1: a guest played by frames fetches a page from
// python3's HTTP server, echoes datagrams through socat, and is reached through a port forward;
// the platform's own listeners stay out of its reach. Every loop is bounded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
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
    s.sport = 41000;
    s.dport = port;
    s.seq = 5000;
    s.options = {2, 4, 0x05, 0xb4};
    n.input(ipFrame(kGuest, kLoopback, 6, tcp(kGuest, kLoopback, s)));
    auto synAck = n.until([](const Out& f) { return f.proto() == 6 && (f.flags() & SYN); });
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
