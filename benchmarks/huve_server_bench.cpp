// The remote debug server, each beside a baseline in the same run:
//  S1 ZOBI_REG_READ of 16 registers over loopback through the connection server and the server,
//     against HUVERegRead of the same 16 registers on the target directly;
//  S2 HUVE_CB_ModeChange posted to 4 channels, against the same to 1 channel (about 4x).
#include "huveserver/receiver.h"
#include "huveserver/server.h"
#include "mfw/shuve.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace vrtapi;

struct Core : ::HUVEAllUnsupported {
    uint32_t regs[16] = {};
    HUVEReturn_t HUVERegRead(uint32_t count, HUVEReg_t* r, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) std::memcpy(r[i].bytes, &regs[r[i].regNumber & 15], 4);
        *read = count;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceAddCallback(HUVECallbackObj*, const uint8_t*) override { return HUVE_STATUS_OK; }
    HUVEReturn_t HUVEXfaceRemoveCallback(HUVECallbackObj*) override { return HUVE_STATUS_OK; }
};

bool io(int fd, uint8_t* p, size_t n, bool out) {
    while (n) {
        const ssize_t k = out ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool readFrame(int fd, std::vector<uint8_t>& out) {
    uint8_t len[4];
    if (!io(fd, len, 4, false)) return false;
    out.resize(len[0] | len[1] << 8 | len[2] << 16 | uint32_t(len[3]) << 24);
    return io(fd, out.data(), out.size(), false);
}

std::vector<uint8_t> regReadRequest() {
    HUVEMarshaller m;
    m.setVersion(0x70000);
    WireWriter w;
    m.putU32(w, 0);
    m.putU32(w, 31);
    m.putU32(w, 16);
    for (uint32_t i = 0; i < 16; ++i) {
        m.putU32(w, i);
        w.fill(0, 16);
        m.putU16(w, 0);
        m.putU8(w, 0);
        m.putU32(w, 3);
    }
    m.putU8(w, 0);
    return w.bytes();
}

void BM_S1_RegReadOverLoopback(benchmark::State& state) {
    Core core;
    HUVEServer server;
    server.attach(&core);
    HUVEMarshaller marshaller;
    HUVECallSender sender{3000, marshaller};
    HUVECallReceiver front;
    HUVEStandaloneCallReceiver worker{front};
    HUVEConnectionCB route{marshaller, sender, worker};
    ConnServer& conn = ConnServer::getInstance();
    conn.initialize("127.0.0.1", 47900, 47999, &route);
    conn.registerServer("top.cpu0", &server);
    conn.start();
    conn.enableConnections();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(conn.getPort()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    std::vector<uint8_t> in;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && readFrame(fd, in);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto sendFrame = [&](const std::vector<uint8_t>& p) {
        std::vector<uint8_t> f = frame(p);
        return io(fd, f.data(), f.size(), true);
    };
    std::vector<uint8_t> bind = {7, 0, 0, 0};
    for (char ch : std::string("top.cpu0")) bind.push_back(uint8_t(ch));
    bind.push_back(0);
    ok = ok && sendFrame(bind) && readFrame(fd, in);
    const std::string version = "ZOBI_VERSION 7.0";
    std::vector<uint8_t> announce = {0, 0, 0, 0, 6, 0, 0, 0, uint8_t(version.size() + 1), 0, 0, 0};
    for (char ch : version) announce.push_back(uint8_t(ch));
    announce.insert(announce.end(), {0, 0, 0, 0, 0});
    ok = ok && sendFrame(announce) && readFrame(fd, in);
    const std::vector<uint8_t> request = regReadRequest();
    if (!ok) state.SkipWithError("no session");
    for (auto _ : state) {
        if (!ok) break;
        sendFrame(request);
        readFrame(fd, in);
    }
    ::close(fd);
    conn.stop();
    ConnServer::deleteInstance();
}
BENCHMARK(BM_S1_RegReadOverLoopback)->UseRealTime();

void BM_S1_Baseline_RegReadDirect(benchmark::State& state) {
    Core core;
    HUVE& target = core;
    HUVEReg_t regs[16];
    for (uint32_t i = 0; i < 16; ++i) regs[i].regNumber = i;
    uint32_t read = 0;
    for (auto _ : state) {
        target.HUVERegRead(16, regs, &read, 0);
        benchmark::DoNotOptimize(regs);
    }
}
BENCHMARK(BM_S1_Baseline_RegReadDirect);

// A channel that frames what it is given, as the socket channel does before writing.
struct FramingChannel : IChannel {
    size_t bytes = 0;
    uint32_t id() const override { return 1; }
    uint32_t getVersion() const override { return 0x70000; }
    void setVersion(uint32_t) override {}
    IRequestServer* getRequestServer() const override { return nullptr; }
    bool send(const std::vector<uint8_t>& p) override {
        bytes += frame(p).size();
        return true;
    }
    bool disconnect() override { return true; }
};

void postModeChanges(benchmark::State& state, int channels) {
    Core core;
    HUVEMarshaller marshaller;
    HUVECallSender sender{3000, marshaller};
    HUVEServer server(nullptr, &sender);
    server.attach(&core);
    std::vector<FramingChannel> list(static_cast<size_t>(channels));
    uint8_t flags[HUVE_CB_Count] = {};
    flags[HUVE_CB_ModeChange] = 1;
    for (FramingChannel& c : list) server.findOrCreateCallback(c, flags);
    HUVECallbackObj& cb = server;
    for (auto _ : state) cb.modeChange(1, 0);
    benchmark::DoNotOptimize(list.front().bytes);
}

void BM_S2_ModeChangeTo4Channels(benchmark::State& state) { postModeChanges(state, 4); }
BENCHMARK(BM_S2_ModeChangeTo4Channels);

void BM_S2_Baseline_ModeChangeTo1Channel(benchmark::State& state) { postModeChanges(state, 1); }
BENCHMARK(BM_S2_Baseline_ModeChangeTo1Channel);

} // namespace

BENCHMARK_MAIN();
