// The debug server's TCP transport. Ratios reported as counters, each against a baseline
// measured in the same run:
//   ratio_to_echo        a loopback call and answer in the word form (OnivU64Json frames,
//                        tcpServer_getPort) / a raw TCP echo of the same byte counts (goal <= 2)
//   ratio_to_u64         the same call over OnivJson, JSON-RPC over HTTP and WebSocket / the
//                        word form
//   ratio_10000_to_100   per-frame intake time of 10,000 small frames arriving in one buffer /
//                        of 100 (goal about 1: consumption stays linear)
#include "dbgsrv/global_instance.h"
#include "dbgsrv/handshake.h"
#include "dbgsrv/rpc_adapter_tcp.h"
#include "dbgsrv/tcp_server.h"
#include "dbgsrv/u64_json_reader.h"
#include "dbgsrv/u64_json_writer.h"
#include "dbgsrv/websocket_frame.h"

#include "vp_testing/loopback.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace oniv;


void sendAllBlocking(int fd, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += size_t(n);
    }
}

// Reads until `whole` says how long the first message is and it has all arrived; returns it.
std::string readMessage(int fd, std::string& buf, const std::function<size_t(const std::string&)>& whole) {
    char chunk[65536];
    for (;;) {
        const size_t n = whole(buf);
        if (n != 0 && buf.size() >= n) {
            std::string m = buf.substr(0, n);
            buf.erase(0, n);
            return m;
        }
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return std::string();
        buf.append(chunk, size_t(got));
    }
}

size_t u64Frame(const std::string& b) {
    if (b.size() < 16) return 0;
    uint32_t len = 0;
    std::memcpy(&len, b.data() + 12, 4);
    return 17 + size_t(len);
}
size_t jsonFrame(const std::string& b) {
    const size_t colon = b.find(':', 9);
    if (b.compare(0, 9, "OnivJson:") != 0 || colon == std::string::npos) return 0;
    return colon + 2 + std::stoul(b.substr(9, colon - 9));
}
size_t httpMessage(const std::string& b) {
    const size_t end = b.find("\r\n\r\n");
    const size_t cl = b.find("Content-Length: ");
    if (end == std::string::npos || cl == std::string::npos) return 0;
    return end + 4 + std::stoul(b.substr(cl + 16));
}
size_t wsFrame(const std::string& b) {
    WebSocketFrame f;
    size_t n = 0;
    return parseWebSocketFrame(reinterpret_cast<const uint8_t*>(b.data()), b.size(), f, n) == FrameStatus::Complete
               ? n
               : 0;
}
size_t headerEnd(const std::string& b) {
    const size_t end = b.find("\r\n\r\n");
    return end == std::string::npos ? 0 : end + 4;
}

std::string jsonCall(uint64_t id, const char* method, const std::string& params) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params +
           "}";
}
const std::string kRegister =
    jsonCall(1, "instanceRegistry_registerInstance", "{\"instId\":0,\"instName\":\"client.bench\",\"uniquify\":true}");

std::string onivJson(const std::string& text) { return "OnivJson:" + std::to_string(text.size()) + ":" + text + "\n"; }
std::string httpPost(const std::string& text) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}
std::string wsText(const std::string& text) {
    WebSocketFrame f(1, text);
    f.masked = true;
    const uint8_t key[4] = {1, 2, 3, 4};
    std::memcpy(f.maskingKey, key, 4);
    return encodeWebSocketFrame(f);
}

// The registered client's instId, read from the answer text.
uint64_t instIdOf(const std::string& answer) {
    const size_t at = answer.find("\"instId\":");
    return at == std::string::npos ? 0 : std::stoull(answer.substr(at + 9));
}

struct Form {
    const char* name;
    std::string open;                        // handshake (empty: none)
    std::function<std::string(const std::string&)> frameText;
    std::function<size_t(const std::string&)> whole;
};

// One form's round trip, ns per call; the request and answer sizes of the word form in `bytes`.
double roundTrip(uint16_t port, const Form& form, bool words, size_t n, size_t* requestBytes, size_t* answerBytes) {
    const int fd = vp_testing::connectLoopback(port);
    std::string buf;
    if (!form.open.empty()) {
        sendAllBlocking(fd, form.open);
        readMessage(fd, buf, headerEnd);
    }
    sendAllBlocking(fd, form.frameText(kRegister));
    const std::string registered = readMessage(fd, buf, form.whole);
    uint64_t instId = 0;
    if (words && registered.size() > 16 + 32) {
        // The answer's words: header, id, requester, code, then the result object.
        std::vector<uint64_t> m((registered.size() - 17) / 8);
        std::memcpy(m.data(), registered.data() + 16, m.size() * 8);
        r0master::OnivU64JsonReader r(m.data() + 4, m.data() + m.size());
        U64JsonReader o = r.openObject();
        if (r.findMember(o, U64JsonMemberKey::make("instId"))) instId = r.readU64();
    } else {
        instId = instIdOf(registered);
    }
    std::string request;
    if (words) {
        OnivU64Buffer m;
        OnivU64JsonWriter w;
        w.beginRequest(m, "tcpServer_getPort", 0);
        w.notification = false; // a request: it has an id
        w.endMessage();
        m[1] = (instId << 32) | 2;
        const std::string body(reinterpret_cast<const char*>(m.data()), m.size() * 8);
        const uint32_t len = uint32_t(body.size());
        request = "OnivU64Json:" + std::string(reinterpret_cast<const char*>(&len), 4) + body + "\n";
    } else {
        request = form.frameText(jsonCall((instId << 32) | 2, "tcpServer_getPort", "{\"instId\":0}"));
    }
    const auto t0 = Clock::now();
    size_t answer = 0;
    for (size_t i = 0; i < n; ++i) {
        sendAllBlocking(fd, request);
        answer = readMessage(fd, buf, form.whole).size();
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
    if (requestBytes) *requestBytes = request.size();
    if (answerBytes) *answerBytes = answer;
    ::close(fd);
    return ns;
}

// The same byte counts echoed by a bare TCP peer on its own thread.
double echo(size_t requestBytes, size_t answerBytes, size_t n) {
    const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listenFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&a), &len);
    ::listen(listenFd, 1);
    std::thread peer([&] {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string answer(answerBytes, 'a');
        std::string buf;
        for (size_t i = 0; i < n; ++i) {
            readMessage(fd, buf, [&](const std::string&) { return requestBytes; });
            sendAllBlocking(fd, answer);
        }
        ::close(fd);
    });
    const int fd = vp_testing::connectLoopback(ntohs(a.sin_port));
    const std::string request(requestBytes, 'r');
    std::string buf;
    const auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) {
        sendAllBlocking(fd, request);
        readMessage(fd, buf, [&](const std::string&) { return answerBytes; });
    }
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
    peer.join();
    ::close(fd);
    ::close(listenFd);
    return ns;
}

const Form kU64{"OnivU64Json", "CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivU64Json\r\n\r\n", onivJson, u64Frame};
const Form kForms[] = {
    {"OnivJson", "CONNECT / OnivRpc/1.0\r\nSupported-Formats: OnivJson\r\n\r\n", onivJson, jsonFrame},
    {"HTTP", "", httpPost, httpMessage},
    {"WebSocket",
     "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
     "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: OnivJson\r\n\r\n",
     wsText, wsFrame},
};

void BM_LoopbackCall(benchmark::State& state) {
    const size_t n = 4000;
    r0master::OnivGlobalInstance gi;
    impl::OnivTcpServer server(&gi);
    if (server.bindAndListen(7100, 7163) != 0) {
        state.SkipWithError("no free port");
        return;
    }
    size_t requestBytes = 0, answerBytes = 0;
    // Rounds taking turns, the best of each kept: the machine's other load comes and goes.
    const int rounds = 5;
    double mine = 1e30, base = 1e30;
    std::vector<double> forms(sizeof kForms / sizeof kForms[0], 1e30);
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            mine = std::min(mine, roundTrip(server.port(), kU64, true, n, &requestBytes, &answerBytes));
            base = std::min(base, echo(requestBytes, answerBytes, n));
            for (size_t f = 0; f < forms.size(); ++f)
                forms[f] = std::min(forms[f], roundTrip(server.port(), kForms[f], false, n, nullptr, nullptr));
        }
    }
    state.counters["ns_per_call"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_echo"] = mine / base;
    for (size_t f = 0; f < forms.size(); ++f)
        state.counters[std::string("ratio_to_u64_") + kForms[f].name] = forms[f] / mine;
}
BENCHMARK(BM_LoopbackCall)->Iterations(1)->Unit(benchmark::kMillisecond);

// Messages taken from the intake and dropped.
struct Sink : r0master::OnivInterface {
    size_t count = 0;
    void onivHandleMessage(const uint64_t*) override { ++count; }
};

double intakeNsPerFrame(size_t frames, size_t repeats) {
    OnivU64Buffer m;
    OnivU64JsonWriter w;
    w.beginRequest(m, "ec_bench", 5); // a notification: no id, no answer
    w.endMessage();
    const std::string body(reinterpret_cast<const char*>(m.data()), m.size() * 8);
    const uint32_t len = uint32_t(body.size());
    const std::string frame = "OnivU64Json:" + std::string(reinterpret_cast<const char*>(&len), 4) + body + "\n";
    std::string all;
    for (size_t i = 0; i < frames; ++i) all += frame;
    Sink sink;
    impl::OnivRpcAdapterTcp adapter(-1, FormatOnivU64Json, &sink);
    double total = 0;
    for (size_t r = 0; r < repeats; ++r) {
        std::string received = all;
        const auto t0 = Clock::now();
        adapter.handleIncomingMessages(received);
        total += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    }
    benchmark::DoNotOptimize(sink.count);
    return total / double(frames * repeats);
}

void BM_IntakeOfManyFrames(benchmark::State& state) {
    double small = 0, large = 0;
    for (auto _ : state) {
        small = intakeNsPerFrame(100, 2000);
        large = intakeNsPerFrame(10000, 20);
    }
    state.counters["ns_per_frame_100"] = small;
    state.counters["ns_per_frame_10000"] = large;
    state.counters["ratio_10000_to_100"] = large / small;
}
BENCHMARK(BM_IntakeOfManyFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
