// Debugging the whole board over the debug server's TCP transport, against the real
// `platform -I` running a stand-in core; ratios against baselines of the same run:
//   ratio_to_loopback  a register read of the core (a call its instance serves on the
//                      simulation thread), stopped / a bare request and answer of the same byte
//                      counts over a loopback socket (goal <= 2, BM_CoreRegisterReadRatio's:
//                      the two in turns)
//   ratio_to_quantum   the same call while the simulation runs / the host time of one quantum,
//                      from the simulated time the run advanced meanwhile (goal <= 1); beside it
//                      the call's bare loopback round trip (round_trip_us): a read whose round trip
//                      outlasts the simulation's gap between core executes is answered once a quantum
//   huve_read16_vs_debug_server_read  a 16-register read through `platform -S`'s remote
//                      component-debug server / the stopped register read above (reported)
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "best_time.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200; ++i) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    return -1;
}

void sendAll(int fd, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

// One OnivJson frame's body ("OnivJson:<n>:<body>\n"), keeping what followed.
std::string readFrame(int fd, std::string& buf) {
    for (;;) {
        const size_t colon = buf.size() > 9 ? buf.find(':', 9) : std::string::npos;
        if (buf.compare(0, 9, "OnivJson:") == 0 && colon != std::string::npos) {
            const size_t n = std::stoul(buf.substr(9, colon - 9));
            if (buf.size() >= colon + 1 + n + 1) {
                std::string body = buf.substr(colon + 1, n);
                buf.erase(0, colon + 1 + n + 1);
                return body;
            }
        }
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return std::string();
        buf.append(chunk, size_t(got));
    }
}

std::string frame(const std::string& body) { return "OnivJson:" + std::to_string(body.size()) + ":" + body + "\n"; }

// A client of the platform's server with an instance of its own.
struct Client {
    int fd = -1;
    std::string buf;
    uint64_t base = 0;
    uint64_t n = 1;
    bool open(int port) {
        fd = connectLoopback(port);
        if (fd < 0) return false;
        sendAll(fd, "CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n\r\n");
        while (buf.find("\r\n\r\n") == std::string::npos) {
            char c[4096];
            const ssize_t got = ::recv(fd, c, sizeof c, 0);
            if (got <= 0) return false;
            buf.append(c, size_t(got));
        }
        buf.erase(0, buf.find("\r\n\r\n") + 4);
        const std::string reg = call("instanceRegistry_registerInstance", "{\"instId\":0,\"instName\":\"client.bench\"}", 1);
        const size_t at = reg.find("\"instId\":");
        if (at == std::string::npos) return false;
        base = std::stoull(reg.substr(at + 9)) << 32;
        return true;
    }
    // The answer's text; requestBytes/answerBytes get the frame sizes.
    std::string call(const std::string& method, const std::string& params, uint64_t id = 0,
                     size_t* requestBytes = nullptr, size_t* answerBytes = nullptr) {
        if (!id) id = base | ++n;
        const std::string ident = "\"id\":" + std::to_string(id);
        const std::string req =
            frame("{\"jsonrpc\":\"2.0\"," + ident + ",\"method\":\"" + method + "\",\"params\":" + params + "}");
        sendAll(fd, req);
        for (;;) {
            std::string body = readFrame(fd, buf);
            if (body.empty()) return body;
            if (body.find("\"method\"") != std::string::npos) {
                // A request to this client (the program's in-band listing asks every instance):
                // answered, or the simulation thread would wait for it.
                const size_t at = body.find("\"id\":");
                if (at != std::string::npos)
                    sendAll(fd, frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(std::stoull(body.substr(at + 5))) +
                                      ",\"result\":null}"));
                continue;
            }
            if (body.find(ident + ",") != std::string::npos) {
                if (requestBytes) *requestBytes = req.size();
                if (answerBytes) *answerBytes = body.size() + 20;
                return body;
            }
        }
    }
    uint64_t ticks() {
        const std::string t = call("simulationTime_get", "{}");
        const size_t at = t.find("\"ticks\":");
        return at == std::string::npos ? 0 : std::stoull(t.substr(at + 8));
    }
};

struct Board {
    vp_testing::TempDir dir;
    std::unique_ptr<vp_testing::ChildProcess> platform;
    Client client;
    std::string coreCall, coreParams;
    int port = 0;
    bool start() {
        const std::string elf = dir.file("session.elf");
        vp_testing::runChild("/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base",
                                                  "0x08000000", "-o", elf,
                                                  vp_testing::sourceDir() + "/platform/tests/peers/session_program.s"});
        port = static_cast<int>(vp_testing::freeLoopbackPort());
        vp_testing::ChildOptions o;
        o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        o.timeout = std::chrono::minutes(10);
        platform.reset(new vp_testing::ChildProcess(
            vp_testing::platformPath(),
            vp_testing::withBoardDemoSettings({"-I", "-p", "--oniv-port", std::to_string(port), "-a",
                                               "css.cluster0.cpu0=" + elf, "-C", "board.uart0.out_file="}),
            o));
        if (!platform->waitForOutput("listening to port", std::chrono::seconds(30)) || !client.open(port)) return false;
        client.call("simulation_waitForInstantiation", "{}");
        const std::string info = client.call(
            "instanceRegistry_getInstanceInfoByName",
            "{\"instId\":0,\"instName\":\"component.Quorvel_Top.css.cluster0.cpu0\"}");
        const size_t at = info.find("\"instId\":");
        if (at == std::string::npos) return false;
        const std::string core = std::to_string(std::stoull(info.substr(at + 9)));
        // The register read where the resource service serves it; else a call of the same
        // path (the core's instance, on the simulation thread).
        coreParams = "{\"instId\":" + core + ",\"rscIds\":[0]}";
        coreCall = "resource_read";
        if (client.call(coreCall, coreParams).find("\"error\"") != std::string::npos) {
            coreCall = "breakpoint_getList";
            coreParams = "{\"instId\":" + core + "}";
        }
        return true;
    }
    ~Board() {
        if (client.fd >= 0) {
            client.call("simulation_requestShutdown", "{}");
            ::close(client.fd);
        }
        if (platform) platform->wait();
    }
};

// Null when the platform did not start: each benchmark then reports the error instead of
// waiting on a board that is not there.
Board* board() {
    static Board b;
    static bool started = b.start();
    if (!started) std::fprintf(stderr, "the platform did not start\n");
    return started ? &b : nullptr;
}

size_t g_requestBytes = 0, g_answerBytes = 0;
double g_loopbackNs = 0.0;

// A bare request and answer of given byte counts over a loopback socket, to a thread that
// echoes them.
struct LoopbackEcho {
    int listener = -1, fd = -1;
    size_t req = 0, ans = 0;
    std::string out, in;
    std::thread echo;
    LoopbackEcho(size_t requestBytes, size_t answerBytes) : req(requestBytes), ans(answerBytes), out(req, 'x'), in(ans, 'y') {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        echo = std::thread([this] {
            const int peer = ::accept(listener, nullptr, nullptr);
            int one = 1;
            ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string got(req, 'x'), answer(ans, 'y');
            for (;;) {
                size_t at = 0;
                while (at < req) {
                    const ssize_t n = ::recv(peer, &got[at], req - at, 0);
                    if (n <= 0) { ::close(peer); return; }
                    at += size_t(n);
                }
                sendAll(peer, answer);
            }
        });
        fd = connectLoopback(ntohs(a.sin_port));
    }
    void roundTrip() {
        sendAll(fd, out);
        size_t got = 0;
        while (got < ans) got += size_t(std::max<ssize_t>(0, ::recv(fd, &in[got], ans - got, 0)));
    }
    ~LoopbackEcho() {
        ::close(fd);
        echo.join();
        ::close(listener);
    }
};

// Baseline: a bare request and answer of the call's byte counts over a loopback socket.
void BM_LoopbackRoundTrip(benchmark::State& state) {
    Board* board_ = board();
    if (!board_) return state.SkipWithError("the platform did not start");
    Board& b = *board_;
    b.client.call(b.coreCall, b.coreParams, 0, &g_requestBytes, &g_answerBytes);
    LoopbackEcho loop(g_requestBytes, g_answerBytes);
    auto t0 = Clock::now();
    for (auto _ : state) loop.roundTrip();
    g_loopbackNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(state.iterations());
    state.counters["request_bytes"] = double(loop.req);
    state.counters["answer_bytes"] = double(loop.ans);
}
BENCHMARK(BM_LoopbackRoundTrip)->MinTime(1.0);

double g_coreReadNs = 0.0;

void BM_CoreRegisterReadStopped(benchmark::State& state) {
    Board* board_ = board();
    if (!board_) return state.SkipWithError("the platform did not start");
    Board& b = *board_;
    auto t0 = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(b.client.call(b.coreCall, b.coreParams));
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(state.iterations());
    g_coreReadNs = ns;
    state.SetLabel(b.coreCall);
    state.counters["ratio_to_loopback"] = g_loopbackNs > 0 ? ns / g_loopbackNs : 0.0;
}
BENCHMARK(BM_CoreRegisterReadStopped)->MinTime(1.0);

// The two above in short turns, each keeping its best, for their ratio: timed in loops a second
// apart, a stretch of the shared machine's load (on the platform's threads or the echo's) falls
// on one side only.
void BM_CoreRegisterReadRatio(benchmark::State& state) {
    Board* board_ = board();
    if (!board_) return state.SkipWithError("the platform did not start");
    Board& b = *board_;
    size_t req = 0, ans = 0;
    b.client.call(b.coreCall, b.coreParams, 0, &req, &ans);
    LoopbackEcho loop(req, ans);
    double mine = 0, base = 0;
    for (auto _ : state) {
        const auto best = bench::bestNsTurns(
            50, 40, [&] { benchmark::DoNotOptimize(b.client.call(b.coreCall, b.coreParams)); },
            [&] { loop.roundTrip(); });
        mine = best[0];
        base = best[1];
    }
    state.SetLabel(b.coreCall);
    state.counters["read_ns"] = mine;
    state.counters["loopback_ns"] = base;
    state.counters["ratio_to_loopback"] = mine / base;
}
BENCHMARK(BM_CoreRegisterReadRatio)->Iterations(1);

// The same board under the remote component-debug server (-S): a client bound to the core's
// channel at protocol 2.0 (no sequence prefix), reading 16 registers per request.
struct HuveBoard {
    std::unique_ptr<vp_testing::ChildProcess> platform;
    int fd = -1;
    std::string buf;
    std::string regRead;
    static std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
    void send(const std::string& payload) { sendAll(fd, u32(uint32_t(payload.size())) + payload); }
    std::string recv() {
        for (;;) {
            if (buf.size() >= 4) {
                uint32_t n = 0;
                std::memcpy(&n, buf.data(), 4);
                if (buf.size() >= 4 + n) {
                    std::string out = buf.substr(4, n);
                    buf.erase(0, 4 + n);
                    return out;
                }
            }
            char chunk[65536];
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) return std::string();
            buf.append(chunk, size_t(got));
        }
    }
    bool start() {
        vp_testing::ChildOptions o;
        o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        o.timeout = std::chrono::minutes(10);
        platform.reset(new vp_testing::ChildProcess(
            vp_testing::platformPath(),
            vp_testing::withBoardDemoSettings(
                {"-S", "-p", "-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf", "-C",
                 "board.uart0.out_file=",
                 // A port of its own: the default range belongs to the test that finds it full.
                 "-C", "REMOTE_CONNECTION.HUVEServer.enable_remote_huve=1", "-C",
                 "REMOTE_CONNECTION.HUVEServer.port=" + std::to_string(vp_testing::freeLoopbackPort()), "-C",
                 "REMOTE_CONNECTION.HUVEServer.range=100"}),
            o));
        const std::string line = "HUVE server started listening to port ";
        if (!platform->waitForOutput(line, std::chrono::seconds(30))) return false;
        platform->waitForOutput(line + '\x01', std::chrono::milliseconds(200));
        const std::string& out = platform->out();
        fd = connectLoopback(std::stoi(out.substr(out.find(line) + line.size())));
        if (fd < 0 || recv().size() != 8) return false;
        send(u32(7) + "css.cluster0.cpu0" + std::string(1, '\0'));
        if (recv() != u32(7) + u32(0)) return false;
        regRead = u32(0) + u32(31) + u32(16);
        for (uint32_t r = 0; r < 16; ++r) regRead += u32(r) + std::string(16, '\0');
        regRead += std::string(1, '\0');
        return true;
    }
    ~HuveBoard() {
        if (fd >= 0) ::close(fd);
        // Ctrl+C once ends the run in order.
        if (platform) {
            platform->signal(SIGINT);
            platform->wait();
        }
    }
};

HuveBoard* huveBoard() {
    static HuveBoard b;
    static bool started = b.start();
    if (!started) std::fprintf(stderr, "the platform with -S did not start\n");
    return started ? &b : nullptr;
}

void BM_R1_HuveRegRead16Stopped(benchmark::State& state) {
    HuveBoard* board_ = huveBoard();
    if (!board_) return state.SkipWithError("the platform with -S did not start");
    HuveBoard& b = *board_;
    uint32_t status = 0;
    auto t0 = Clock::now();
    for (auto _ : state) {
        b.send(b.regRead);
        const std::string reply = b.recv();
        if (reply.size() >= 4) std::memcpy(&status, reply.data() + reply.size() - 4, 4);
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(state.iterations());
    state.counters["status"] = double(status);
    state.counters["huve_read16_vs_debug_server_read(report)"] = g_coreReadNs > 0 ? ns / g_coreReadNs : 0.0;
}
BENCHMARK(BM_R1_HuveRegRead16Stopped)->MinTime(1.0);

void BM_CoreRegisterReadRunning(benchmark::State& state) {
    Board* board_ = board();
    if (!board_) return state.SkipWithError("the platform did not start");
    Board& b = *board_;
    size_t req = 0, ans = 0;
    b.client.call(b.coreCall, b.coreParams, 0, &req, &ans);
    double tripNs = 0;
    {
        LoopbackEcho loop(req, ans);
        constexpr int kTrips = 2000;
        const auto s0 = Clock::now();
        for (int i = 0; i < kTrips; ++i) loop.roundTrip();
        tripNs = std::chrono::duration<double, std::nano>(Clock::now() - s0).count() / kTrips;
    }
    b.client.call("simulationTime_run", "{}");
    const uint64_t ticks0 = b.client.ticks();
    auto t0 = Clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(b.client.call(b.coreCall, b.coreParams));
    const double wallNs = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    const uint64_t ticks1 = b.client.ticks();
    b.client.call("simulationTime_stop", "{}");
    // One quantum is 10000 ticks of 10 ns, 10^8 ps of simulated time.
    const double quantumHostNs = ticks1 > ticks0 ? wallNs * 1e8 / double(ticks1 - ticks0) : 0.0;
    state.SetLabel(b.coreCall);
    const double perRead = wallNs / double(state.iterations());
    state.counters["quantum_host_us"] = quantumHostNs / 1000.0;
    state.counters["round_trip_us"] = tripNs / 1000.0;
    state.counters["running_read_us"] = perRead / 1000.0;
    state.counters["ratio_to_quantum"] = quantumHostNs > 0 ? perRead / quantumHostNs : 0.0;
}
BENCHMARK(BM_CoreRegisterReadRunning)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
