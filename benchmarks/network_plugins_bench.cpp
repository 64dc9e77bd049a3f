// The network plugins' hot paths, each timed beside its baseline in the same run:
//   B5 the transmit ring moving 4 KiB chunks against memcpy of the same bytes (goal <= 2x);
//   B6 the trace server's record callback, without filters and with 16 trace points, against
//      a callback that only counts (ratios; no allocation);
//   B7 a loopback "m1000,4" round trip through the stub against a bare echo on the same
//      socket class (goal <= 1.5x).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <memory>
#include <new>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fake_core.h"
#include "fake_trace.h"
#include "net/byte_ring.h"
#include "net/socket_io.h"
#include "vp_testing/loopback.h"
#include "stublink/rsp_handler.h"
#include "tracedock/tracedock_plugin.h"

#include "allocation_count.h"

using bench::gAllocations;

namespace {

using Clock = std::chrono::steady_clock;
double ns(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

// ---- B5 --------------------------------------------------------------------------------

void BM_B5_RingChunksOverMemcpy(benchmark::State& state) {
    constexpr uint32_t kChunk = 4096;
    ByteRing ring(16384, false); // the stub's transmit ring
    // Page-aligned, as the ring's own storage is: both sides then copy between buffers of the
    // same alignment (a destination a few bytes past its source's page offset would measure
    // the host's 4 KiB aliasing, not the ring).
    struct alignas(4096) Page { uint8_t bytes[kChunk]; };
    std::unique_ptr<Page[]> pages(new Page[3]);
    struct View { uint8_t* p; uint8_t* data() { return p; } };
    View src{pages[0].bytes}, dst{pages[1].bytes}, mid{pages[2].bytes};
    std::memset(src.p, 0x5a, kChunk);
    volatile uint32_t chunkSize = kChunk;
    const uint32_t chunk = chunkSize;
    double ringNs = 0, copyNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < 256; ++i) {
            ring.write(src.data(), kChunk);
            ring.read(dst.data(), kChunk);
        }
        benchmark::DoNotOptimize(dst.data());
        auto t1 = Clock::now();
        // The same two copies, into the ring and out of it, through the C library's memcpy
        // as the ring's are (a constant size would let the compiler copy inline).
        for (int i = 0; i < 256; ++i) {
            std::memcpy(mid.data(), src.data(), chunk);
            benchmark::ClobberMemory();
            std::memcpy(dst.data(), mid.data(), chunk);
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        ringNs += ns(t0, t1);
        copyNs += ns(t1, t2);
    }
    state.counters["ring_ns_per_chunk"] = ringNs / (state.iterations() * 256.0);
    state.counters["memcpy_ns_per_chunk"] = copyNs / (state.iterations() * 256.0);
    state.counters["ratio"] = ringNs / copyNs;
}
BENCHMARK(BM_B5_RingChunksOverMemcpy);

// ---- B6 --------------------------------------------------------------------------------

uint64_t g_counted = 0;
void countingCallback(void*, const RZO::v1::EventClass*, const uint8_t*) { ++g_counted; }

void recordLoop(int points, benchmark::State& state) {
    fake::System system;
    fake::Component* core = system.add("top.cpu", fake::Component::core("QEVTest"));
    vrtapi::HUVEParameterValue_t values[] = {{1, vrtapi::HUVE_PARAM_INT, 0, ""}, {2, vrtapi::HUVE_PARAM_BOOL, 0, ""}};
    std::unique_ptr<tracedock::TracedockPlugin> plugin(static_cast<tracedock::TracedockPlugin*>(
        static_cast<RZO::v0::PluginInstance*>(tracedock::factory()->instantiate("TRACE.bench", 2, values))));
    plugin->RegisterSimulation(&system);
    for (int i = 0; i < points; ++i)
        plugin->setConfigItem("tracepoint_start", "ON,0," + std::to_string(0x100000 + 8 * i) + ",0");
    plugin->setConfigItem("tracepoint_range", "ON,0,0,1048575"); // every instruction recorded
    if (points == 0)
        plugin->setConfigItem("tracepoint_range_clearall", "");
    plugin->start();
    // The server's own thread allocates while it opens its listener; let it settle first so
    // the count below is the callback's alone (allocations it causes on any thread still count).
    Socket& socket = plugin->server().socket();
    for (int i = 0; i < 10000 && socket.getState() == Socket::kNotListening; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fake::Class* inst = core->inst();
    // One prebuilt record, as the source would hand it over.
    std::vector<uint8_t> record(inst->getRecordSize(), 0);
    const uint64_t off = inst->getFieldOffset(static_cast<uint32_t>(inst->GetValueIndex("PC")));
    double pluginNs = 0, countNs = 0;
    constexpr int kN = 1 << 16;
    uint64_t allocs = 0;
    for (auto _ : state) {
        const uint64_t allocs0 = gAllocations;
        auto t0 = Clock::now();
        for (int k = 0; k < kN; ++k) {
            const uint32_t pc = 0x1000 + 8u * (k & 0xFFF);
            std::memcpy(record.data() + off, &pc, 4);
            tracedock::TracedockPlugin::recordCallback(plugin.get(), inst, record.data());
        }
        auto t1 = Clock::now();
        allocs += gAllocations - allocs0;
        for (int k = 0; k < kN; ++k) {
            const uint32_t pc = 0x1000 + 8u * (k & 0xFFF);
            std::memcpy(record.data() + off, &pc, 4);
            countingCallback(nullptr, inst, record.data());
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        pluginNs += ns(t0, t1);
        countNs += ns(t1, t2);
    }
    state.counters["callback_ns"] = pluginNs / (state.iterations() * double(kN));
    state.counters["counting_ns"] = countNs / (state.iterations() * double(kN));
    state.counters["ratio"] = pluginNs / countNs;
    state.counters["allocs"] = double(allocs);
}

void BM_B6_TraceCallbackNoFilters(benchmark::State& state) { recordLoop(0, state); }
void BM_B6_TraceCallback16Points(benchmark::State& state) { recordLoop(16, state); }
BENCHMARK(BM_B6_TraceCallbackNoFilters);
BENCHMARK(BM_B6_TraceCallback16Points);

// ---- B7 --------------------------------------------------------------------------------

struct BareEcho : Socket::EventHandler {
    Socket* socket = nullptr;
    int onReceive(uint8_t*, uint32_t count) override {
        static const char kReply[] = "$00000000#80";
        socket->queueWhole(reinterpret_cast<const uint8_t*>(kReply), sizeof kReply - 1);
        return static_cast<int>(count);
    }
};

int connectTo(uint32_t port) { return vp_testing::connectLoopback(port); }

// One request, then bytes until the reply's checksum has arrived.
void roundTrip(int fd, const char* frame, std::size_t n) {
    ::send(fd, frame, n, 0);
    char buf[256];
    std::size_t got = 0;
    for (;;) {
        ssize_t k = ::recv(fd, buf + got, sizeof buf - got, 0);
        if (k <= 0)
            return;
        got += static_cast<std::size_t>(k);
        const void* hash = std::memchr(buf, '#', got);
        if (hash && static_cast<const char*>(hash) + 3 <= buf + got)
            return;
    }
}

struct Listener {
    Socket socket;
    std::thread thread;
    explicit Listener(Socket::EventHandler* h) : socket("bench", 16384) {
        socket.setFixedListener("127.0.0.1", 0);
        socket.setHandler(h);
        thread = std::thread([this] { socket.run(); });
        socket.waitWhileNotListening(5000);
    }
    ~Listener() {
        socket.requestStop();
        thread.join();
    }
};

void BM_B7_StubReadOverBareEcho(benchmark::State& state) {
    BareEcho echo;
    Listener bare(&echo);
    echo.socket = &bare.socket;
    fake::Core core("QEVTrevikM7CT");
    Socket stubSocket("stub", 16384);
    stublink::RspMessageHandler stubHandler(&stubSocket);
    stubHandler.setDebugTarget(&core);
    stubSocket.setFixedListener("127.0.0.1", 0);
    stubSocket.setHandler(&stubHandler);
    std::thread stubThread([&] { stubSocket.run(); });
    stubSocket.waitWhileNotListening(5000);

    int bareFd = connectTo(bare.socket.getPort());
    int stubFd = connectTo(stubSocket.getPort());
    const std::string noAck = "$QStartNoAckMode#b0";
    ::send(stubFd, noAck.data(), noAck.size(), 0);
    char ack[16];
    ::recv(stubFd, ack, sizeof ack, 0); // "+$OK#9a", perhaps split
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::recv(stubFd, ack, sizeof ack, MSG_DONTWAIT);
    const char request[] = "$m1000,4#8e";
    double stubNs = 0, bareNs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < 100; ++i)
            roundTrip(stubFd, request, sizeof request - 1);
        auto t1 = Clock::now();
        for (int i = 0; i < 100; ++i)
            roundTrip(bareFd, request, sizeof request - 1);
        auto t2 = Clock::now();
        stubNs += ns(t0, t1);
        bareNs += ns(t1, t2);
    }
    ::close(bareFd);
    ::close(stubFd);
    stubSocket.requestStop();
    stubThread.join();
    state.counters["stub_us"] = stubNs / (state.iterations() * 100.0) / 1000.0;
    state.counters["echo_us"] = bareNs / (state.iterations() * 100.0) / 1000.0;
    state.counters["ratio"] = stubNs / bareNs;
}
BENCHMARK(BM_B7_StubReadOverBareEcho)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
