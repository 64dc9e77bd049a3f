// The remote-debug transport over loopback, each beside a baseline in the same run:
//  T1 a heartbeat round trip through the connection server, against an echo of the same bytes
//     between two plain sockets (the debug server's BM_LoopbackCall, in tcp_transport_bench,
//     measures its own call against the same kind of echo);
//  T2 intake of 10,000 back-to-back 64-byte frames, against 10,000 recv calls of 68 bytes on a
//     plain socket.
#include "huveserver/portmap.h"
#include "huveserver/receiver.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace vrtapi;
using Clock = std::chrono::steady_clock;

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool readAll(int fd, uint8_t* p, size_t n) {
    while (n) {
        const ssize_t k = ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// A plain listening socket and its one accepted peer.
struct Pair {
    int listenFd = -1, client = -1, server = -1;
    Pair() {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd, 1);
        socklen_t len = sizeof a;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
        client = connectTo(ntohs(a.sin_port));
        server = ::accept(listenFd, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Pair() {
        ::close(client);
        ::close(server);
        ::close(listenFd);
    }
};

struct FrontDoor {
    PortmapDb db{"target.xml"};
    HUVEConnServer requests{db, ConnServerHooks{}};
    std::atomic<size_t> seen{0};
    ConnServer& conn = ConnServer::getInstance();
    FrontDoor() {
        conn.initialize("127.0.0.1", 47600, 47699, nullptr);
        conn.setPortMapHandler([this](const uint8_t* d, size_t n) {
            ++seen;
            return n >= 8 && d[4] == 3 ? requests.handleRequest(d, n) : std::vector<uint8_t>();
        });
        conn.start();
        conn.enableConnections();
    }
    ~FrontDoor() {
        conn.stop();
        ConnServer::deleteInstance();
    }
};

void BM_T1_HeartbeatRoundTrip(benchmark::State& state) {
    FrontDoor door;
    const int fd = connectTo(door.conn.getPort());
    uint8_t greeting[12];
    if (fd < 0 || !readAll(fd, greeting, sizeof greeting)) {
        state.SkipWithError("no greeting");
        return;
    }
    const std::vector<uint8_t> beat = frame({0, 0, 0, 0, 3, 0, 0, 0});
    uint8_t answer[16];
    for (auto _ : state) {
        writeAll(fd, beat.data(), beat.size());
        readAll(fd, answer, sizeof answer);
    }
    ::close(fd);
}
BENCHMARK(BM_T1_HeartbeatRoundTrip)->UseRealTime();

void BM_T1_Baseline_Echo(benchmark::State& state) {
    Pair p;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t in[12];
        uint8_t out[16] = {12};
        while (readAll(p.server, in, sizeof in)) writeAll(p.server, out, sizeof out);
    });
    const uint8_t beat[12] = {8, 0, 0, 0, 0, 0, 0, 0, 3};
    uint8_t answer[16];
    for (auto _ : state) {
        writeAll(p.client, beat, sizeof beat);
        readAll(p.client, answer, sizeof answer);
    }
    ::shutdown(p.client, SHUT_WR);
    echo.join();
    (void)stop;
}
BENCHMARK(BM_T1_Baseline_Echo)->UseRealTime();

constexpr size_t kFrames = 10000;

void BM_T2_FrameIntake(benchmark::State& state) {
    FrontDoor door;
    const int fd = connectTo(door.conn.getPort());
    uint8_t greeting[12];
    if (fd < 0 || !readAll(fd, greeting, sizeof greeting)) {
        state.SkipWithError("no greeting");
        return;
    }
    // Unbound port-map requests of 64 bytes that are not answered: intake and routing alone.
    std::vector<uint8_t> one(64, 0);
    one[4] = 5;
    const std::vector<uint8_t> f = frame(one);
    std::vector<uint8_t> burst;
    for (size_t i = 0; i < kFrames; ++i) burst.insert(burst.end(), f.begin(), f.end());
    for (auto _ : state) {
        const size_t start = door.seen.load();
        writeAll(fd, burst.data(), burst.size());
        while (door.seen.load() < start + kFrames) std::this_thread::yield();
    }
    ::close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_T2_FrameIntake)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_T2_Baseline_Recv68(benchmark::State& state) {
    Pair p;
    std::vector<uint8_t> burst(kFrames * 68, 1);
    for (auto _ : state) {
        std::thread sender([&] { writeAll(p.client, burst.data(), burst.size()); });
        uint8_t buf[68];
        for (size_t i = 0; i < kFrames; ++i) ::recv(p.server, buf, sizeof buf, MSG_WAITALL);
        sender.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_T2_Baseline_Recv68)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
