// The user-mode network's paths, side by side with their baselines in one run:
//   GuestToHost/large:0|1  64 MiB from a guest (frames built by the test harness) through the
//                  network's TCP proxy into a host socket on 127.0.0.1, against the same bytes
//                  over a plain loopback TCP pair: ratio_to_loopback (goal <= 5 with large segments).
//   AckInput       one ACK-only segment through Ethernet, IPv4 and TCP input of an established
//                  connection, against copying the frame: ratio_to_copy (report).
//   ReadinessPass  one pass of the host world's loop with 1 and with 256 idle established
//                  connections, against an empty pass: ns_per_socket (report; linear).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "best_time.h"
#include "usernet/host_world.h"
#include "usernet_harness.h"

namespace {

using namespace harness;
using namespace UserNetProxy;
constexpr uint32_t kLoop = ip(127, 0, 0, 1);
constexpr size_t kBytes = size_t(64) << 20;

// Binds to port 0, so the kernel picks a free port, and getsockname reads it back into port in
// host byte order. The caller owns the returned descriptor.
int listener(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoop);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 512);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Reads and discards until `bytes` arrived on one accepted connection.
std::thread sink(int fd, size_t bytes) {
    // The thread accepts a single connection and closes it, but leaves the listener fd to the
    // caller, who must join before closing it. End of stream or an error ends the loop before the
    // full count.
    return std::thread([fd, bytes] {
        const int c = ::accept(fd, nullptr, nullptr);
        std::vector<char> buf(1 << 20);
        size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::read(c, buf.data(), buf.size());
            if (n <= 0) break;
            got += size_t(n);
        }
        ::close(c);
    });
}

double loopbackSeconds() {
    uint16_t port;
    const int l = listener(port);
    std::thread t = sink(l, kBytes);
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLoop);
    a.sin_port = htons(port);
    ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::vector<char> chunk(65536, 'x');
    // The clock starts once the connection stands, leaving the set-up out.
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t sent = 0; sent < kBytes;) {
        // A write may take less than asked, so sent grows by what was taken and the next write is
        // capped at the rest.
        const ssize_t n = ::write(c, chunk.data(), std::min(chunk.size(), kBytes - sent));
        if (n <= 0) break;
        sent += size_t(n);
    }
    ::shutdown(c, SHUT_WR);
    // Waiting for the reader makes the time cover delivery of the last byte, not just its entry
    // into the socket buffer.
    t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(c);
    ::close(l);
    return s;
}

struct Guest {
    std::vector<Out> frames;
    // The callback captures this and appends to frames, so a Guest must stay where it was built.
    // Frames pile up until the caller clears them.
    UserNetWorld world{[this](const uint8_t* f, unsigned n) {
                           frames.push_back(Out{Bytes(f, f + n)});
                           return true;
                       },
                       nullptr, ""};
    std::unique_ptr<Stack> stack;
    // The read end is what the callers pass to world.poll. Nothing here writes to the other end.
    int wake[2];
    explicit Guest(unsigned offload) {
        (void)::pipe2(wake, O_NONBLOCK | O_CLOEXEC);
        stack = std::make_unique<Stack>(world, offload);
        stack->ipv4.set_subnet(ip(172, 20, 51, 0), 24);
        // With the guest's hardware address already known, no ARP exchange has to come before the
        // first frame to it.
        stack->arp.cache[kGuest] = kGuestMac;
        // Leaves ample room for the 256 connections of ReadinessPass.
        stack->limits.tcpConnections = 4096;
        world.setStack(stack.get());
    }
    ~Guest() {
        // The stack was built on world and goes first, before the pipe is closed and before world
        // itself is destroyed as a member.
        stack.reset();
        ::close(wake[0]);
        ::close(wake[1]);
    }
    void input(const Bytes& f) {
        PacketCursor c(f.data(), int(f.size()));
        stack->ethernet.input(c);
    }
};

// Plays the guest's side of TCP by hand: open a connection to the host listener, send kBytes
// within the advertised window, and count acknowledgements from the frames the network sends back.
// The data clock starts after the handshake and stops after the sink has read everything, as in
// loopbackSeconds.
double natSeconds(bool large) {
    uint16_t port;
    const int l = listener(port);
    std::thread t = sink(l, kBytes);
    Guest g(large ? 1u | 4u : 0u);
    const uint16_t seg = large ? 65000 : 1460;
    TcpSeg s;
    s.sport = 42000;
    s.dport = port;
    s.seq = 1;
    // TCP options: maximum segment size (kind 2, length 4, value high byte first), a no-op, and
    // window scale 7 (kind 3, length 3). For 1460 the size bytes are 5 and 0xb4, for 65000 they
    // are 0xfd and 0xe8.
    s.options = Bytes{2, 4, uint8_t(seg >> 8), uint8_t(seg), 1, 3, 3, 7};
    g.input(ipFrame(kGuest, kLoop, 6, tcp(kGuest, kLoop, s)));
    uint32_t acked = 0, window = 0;
    int shift = 0;
    // acked doubles as the found mark: it stays 0 until a SYN from the network is seen, and the
    // wait ends after 1000 polls at the latest.
    for (int i = 0; i < 1000 && !acked; ++i) {
        g.world.poll(g.wake[0], 1);
        for (auto& f : g.frames)
            if (f.proto() == 6 && (f.flags() & SYN)) {
                acked = f.seq() + 1;
                // The shift is taken from a fixed place, 26 bytes into the TCP header. That fits a
                // 20-byte header, a 4-byte segment size option and then the window scale's kind
                // and length; another option order would need another offset.
                shift = f.frame.at(f.l4() + 26);
                window = uint32_t(f.window()) << shift;
            }
        g.frames.clear();
    }
    s.options.clear();
    s.flags = ACK;
    // The SYN used up sequence number 1, so the data starts at 2.
    s.seq = 2;
    s.ack = acked;
    g.input(ipFrame(kGuest, kLoop, 6, tcp(kGuest, kLoop, s)));
    uint32_t hostAcked = 2; // the guest's bytes the network acknowledged
    const uint32_t first = 2;
    uint32_t next = first;
    TcpSeg d = s;
    d.flags = ACK | PSH;
    d.data.assign(seg, 'x');
    const auto t0 = std::chrono::steady_clock::now();
    while (hostAcked - first < kBytes) {
        // Sends while a full segment still fits the window, even if the last one is shorter. With
        // seg 1460 and a window of 4000, two segments go out (2920 in flight) and a third would
        // make 4380, so the loop stops.
        while (next - first < kBytes && next - hostAcked + seg <= window) {
            // Cuts the last segment to the rest: 1424 bytes when seg is 1460, 28864 when it is
            // 65000.
            const size_t n = std::min<size_t>(seg, kBytes - (next - first));
            d.data.resize(n);
            d.seq = next;
            g.input(ipFrame(kGuest, kLoop, 6, tcp(kGuest, kLoop, d)));
            next += uint32_t(n);
        }
        // Having left the loop above with room in the window means that all data is sent, so the
        // poll does not wait; with a full window it waits for acknowledgements.
        g.world.poll(g.wake[0], next - hostAcked + seg <= window ? 0 : 1);
        for (auto& f : g.frames) {
            if (f.proto() != 6) continue;
            // The signed difference lets hostAcked only move forward, so an older acknowledgement
            // cannot pull it back.
            if (int32_t(f.ack() - hostAcked) > 0) hostAcked = f.ack();
            window = uint32_t(f.window()) << shift;
        }
        g.frames.clear();
    }
    t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(l);
    return secs;
}

void GuestToHost(benchmark::State& state) {
    const bool large = state.range(0) != 0;
    double nat = 0, loop = 0;
    for (auto _ : state) {
        loop = loopbackSeconds();
        nat = natSeconds(large);
    }
    // 64 is kBytes in MiB. The ratio divides times, so a value above 1 means that the proxy is
    // slower than loopback.
    state.counters["nat_MiB_per_s"] = 64 / nat;
    state.counters["loopback_MiB_per_s"] = 64 / loop;
    state.counters["ratio_to_loopback"] = nat / loop;
}
BENCHMARK(GuestToHost)->Arg(0)->Arg(1)->ArgName("large")->Iterations(1)->Unit(benchmark::kMillisecond);

void AckInput(benchmark::State& state) {
    Net n;
    TcpSeg s;
    s.options = Bytes{2, 4, 5, 0xb4};
    n.input(ipFrame(kGuest, ip(93, 184, 216, 34), 6, tcp(kGuest, ip(93, 184, 216, 34), s)));
    // The host side of the connection is completed by this call, and the pass after it yields the
    // network's answer to the guest, whose sequence number plus one is what the guest
    // acknowledges.
    n.world.finishConnect(n.world.tcp.back(), kConnected);
    n.world.pass();
    const uint32_t una = n.world.take().at(0).seq() + 1;
    s.options.clear();
    s.flags = ACK;
    s.seq = 1001;
    s.ack = una;
    const Bytes frame = ipFrame(kGuest, ip(93, 184, 216, 34), 6, tcp(kGuest, ip(93, 184, 216, 34), s));
    // This first copy finishes the handshake. The timed loop repeats the same frame, which then
    // carries neither data nor a new acknowledgement.
    n.input(frame);
    Bytes copy(frame.size());
    double mine = 0, base = 0;
    for (auto _ : state) {
        mine = bench::bestNs(200000, [&] {
            // A new cursor per call, so that parsing starts at the frame's first byte each time.
            PacketCursor c(frame.data(), int(frame.size()));
            n.stack.ethernet.input(c);
        });
        base = bench::bestNs(200000, [&] {
            std::memcpy(copy.data(), frame.data(), frame.size());
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        });
    }
    state.counters["ns_per_ack"] = mine;
    state.counters["copy_ns"] = base;
    state.counters["ratio_to_copy"] = mine / base;
}
BENCHMARK(AckInput)->Iterations(1);

// Idle established connections, made through a port forward and the guest's SYN-ACKs.
void ReadinessPass(benchmark::State& state) {
    const int count = int(state.range(0));
    Guest g(0);
    // Host port 0 leaves the choice to the system; the port returned is the one the clients
    // connect to, and it leads to the guest's port 80.
    const int port = g.world.add_tcp_listener(kLoop, 0, kGuest, 80);
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoop);
        a.sin_port = htons(uint16_t(port));
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        clients.push_back(c);
        // Polls until the network has a frame for the guest, at most 100 times, so the connections
        // are made one after another.
        for (int k = 0; k < 100 && g.frames.empty(); ++k) g.world.poll(g.wake[0], 1);
        for (auto& f : g.frames) {
            TcpSeg s;
            s.sport = 80;
            s.dport = f.dport();
            s.seq = 7;
            // The reply acknowledges the network's SYN, which takes up one sequence number.
            s.ack = f.seq() + 1;
            s.flags = SYN | ACK;
            s.options = Bytes{2, 4, 5, 0xb4};
            g.input(ipFrame(kGuest, kAlias, 6, tcp(kGuest, kAlias, s)));
        }
        g.frames.clear();
    }
    // The same set-up without the forward or connections. The difference between the two passes
    // therefore also holds whatever the listener costs, which weighs more with 1 connection than
    // with 256.
    Guest empty(0);
    double mine = 0, base = 0;
    for (auto _ : state) {
        mine = bench::bestNs(2000, [&] { g.world.poll(g.wake[0], 0); });
        base = bench::bestNs(2000, [&] { empty.world.poll(empty.wake[0], 0); });
    }
    // Shows how many connections the table really holds, to be compared with the argument, since
    // ns_per_socket divides by the argument.
    state.counters["connections"] = double(g.stack->tcp.table.size());
    state.counters["ns_per_pass"] = mine;
    state.counters["empty_pass_ns"] = base;
    state.counters["ns_per_socket"] = (mine - base) / count;
    // The clients stay open until the timing is over, so that the connections remain established
    // and idle.
    for (int c : clients) ::close(c);
}
BENCHMARK(ReadinessPass)->Arg(1)->Arg(256)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
