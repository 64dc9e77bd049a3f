// The packet pipe against a python3 pipe server on 127.0.0.1, and the host-interface holder with
// its loopback ring and fallback.
#include "ethernet/packet_pipe.h"
#include "mfw/standard_ports.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace eth;

// Messages come from the receiver's thread.
struct Capture : MsgInterface {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;
    void Message(int, const std::string& t) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(t);
        }
        arrived.notify_all();
    }
    // Waits for the first message (the bound only catches a hang); what has come by then.
    std::vector<std::string> first() {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !texts.empty(); });
        return texts;
    }
};

struct Listener : PktInterface::Listener {
    std::atomic<int> available{0};
    void PacketAvailable() override { ++available; }
};

// The server process: its port, and at the end every message it received.
struct Server {
    FILE* out = nullptr;
    uint16_t port = 0;
    explicit Server(const char* mode) {
        out = popen((std::string("python3 ") + PIPE_SERVER + " " + mode).c_str(), "r");
        char line[64] = {};
        if (out && std::fgets(line, sizeof line, out)) port = uint16_t(std::atoi(line));
    }
    std::vector<std::string> finish() {
        std::vector<std::string> lines;
        char line[8192];
        while (out && std::fgets(line, sizeof line, out)) lines.emplace_back(line);
        if (out) pclose(out);
        out = nullptr;
        return lines;
    }
    ~Server() { finish(); }
};

// The process's standard output into a pipe while it lives, read a line at a time.
struct StdoutPipe {
    int saved = -1;
    int fds[2] = {-1, -1};
    std::string pending;
    StdoutPipe() {
        std::fflush(stdout);
        if (::pipe(fds) != 0) return;
        saved = ::dup(1);
        ::dup2(fds[1], 1);
    }
    // The next line written, waiting for it (the bound only catches a hang).
    std::string line() {
        for (;;) {
            const size_t eol = pending.find('\n');
            if (eol != std::string::npos) {
                const std::string l = pending.substr(0, eol + 1);
                pending.erase(0, eol + 1);
                return l;
            }
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return pending;
            char buffer[256];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) return pending;
            pending.append(buffer, size_t(n));
        }
    }
    ~StdoutPipe() {
        std::fflush(stdout);
        if (saved >= 0) ::dup2(saved, 1);
        for (int fd : {saved, fds[0], fds[1]})
            if (fd >= 0) ::close(fd);
    }
};

// Waits, bounded, for the pipe to hold n frames.
bool waitFrames(PktPipe& p, Listener& l, int n) {
    for (int i = 0; i < 1000 && l.available < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return l.available >= n && p.HasPacket();
}

TEST(EthPacketPipe, AddressesAndPorts) {
    struct Case {
        const char* argument;
        bool ok;
        const char* host;
        uint32_t port;
    } cases[] = {{"9000", true, "127.0.0.1", 9000},   {":9000", true, "127.0.0.1", 9000},
                 {"", true, "127.0.0.1", 4152},       {"myhost:", true, "myhost", 4152},
                 {"80", false, "127.0.0.1", 80},      {"pipe", false, "127.0.0.1", 0},
                 {"70000", false, "127.0.0.1", 70000}, {" 2000x", true, "127.0.0.1", 2000},
                 {"h:65535", true, "h", 65535},       {"h:65536", false, "h", 65536},
                 {"+5000", true, "127.0.0.1", 5000},  {"h: +5000", true, "h", 5000},
                 {"-5", false, "127.0.0.1", 0},       {"+", false, "127.0.0.1", 0}};
    for (const Case& c : cases) {
        std::string host;
        uint32_t port = 0;
        EXPECT_EQ(c.ok, PktPipe::ParseAddress(c.argument, host, port)) << c.argument;
        EXPECT_EQ(c.host, host) << c.argument;
        EXPECT_EQ(c.port, port) << c.argument;
    }
    Capture sink;
    PktPipe pipe(nullptr, &sink);
    EXPECT_FALSE(pipe.Init("80", false));
    ASSERT_EQ(1u, sink.texts.size());
    EXPECT_EQ("Invalid port number 80. Use a number between MIN_PORT and MAX_PORT", sink.texts[0]);
    // Messages: a 60-byte frame goes out as 66 bytes.
    DataPacket d(0, std::vector<uint8_t>(60, 1).data(), 60);
    EXPECT_EQ(66u, d.Length());
    EXPECT_EQ(std::vector<uint8_t>({'S', 3, 62, 0, 0, 0}), std::vector<uint8_t>(d.Bytes(), d.Bytes() + 6));
    ClientSetupData setup;
    setup.bytes[4] = 27;
    EXPECT_THROW(ClientSetupPacket p(setup.bytes), ClientSetupSizeError);
}

TEST(EthPacketPipe, ExchangeWithAServer) {
    Server server("exchange");
    ASSERT_NE(0, server.port);
    Listener listener;
    Capture sink;
    PktPipe pipe(&listener, &sink);
    ASSERT_TRUE(pipe.Init(":" + std::to_string(server.port), false));
    ASSERT_TRUE(pipe.Start());
    ASSERT_TRUE(waitFrames(pipe, listener, 1));
    EXPECT_EQ(60u, pipe.NextPacketSize());
    PktBuffer* b = pipe.TakePacket();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0x1234, b->status);
    EXPECT_EQ(59, b->data[59]);
    pipe.ReleasePacket(b);
    EXPECT_FALSE(pipe.HasPacket()); // the early frame before the welcome was ignored
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
    pipe.SetMacAddress(mac);
    pipe.SetReceiveEnable(true);
    std::vector<uint8_t> frame(60, 0xAB);
    EXPECT_TRUE(pipe.Send(frame.data(), frame.size()));
    pipe.Stop();
    std::vector<std::string> got = server.finish();
    ASSERT_EQ(3u, got.size());
    // Setup blocks: format 1, length 28, receive enable 1, the MAC at 19.
    EXPECT_EQ("msg 1 28 010000001c0000000001000000000000000000020000000009000000\n", got[0]);
    EXPECT_EQ("msg 1 28 010000001c0000000001000000000000000000020000000009000000\n", got[1]);
    EXPECT_EQ("msg 3 62 0000" + std::string(120, 'a').replace(0, 120, [] {
                  std::string s;
                  for (int i = 0; i < 60; ++i) s += "ab";
                  return s;
              }()) + "\n",
              got[2]);
}

TEST(EthPacketPipe, MalformedStreamsEndTheReceiver) {
    for (const char* mode : {"oversize", "nomagic", "close", "cut"}) {
        SCOPED_TRACE(mode);
        Server server(mode);
        ASSERT_NE(0, server.port);
        Listener listener;
        Capture sink;
        PktPipe pipe(&listener, &sink);
        ASSERT_TRUE(pipe.Init(std::to_string(server.port), false));
        const std::string m = mode;
        std::unique_ptr<StdoutPipe> out(m == "oversize" || m == "cut" ? new StdoutPipe : nullptr);
        ASSERT_TRUE(pipe.Start());
        // The receiver ends on its own, saying why; no frame from after the bad message is queued.
        const std::string line = out ? out->line() : std::string();
        if (m == "nomagic") {
            const std::vector<std::string> said = sink.first();
            ASSERT_EQ(1u, said.size());
            EXPECT_EQ("Invalid message received. Aborting connection.", said[0]);
        }
        // A close message ends it without a word.
        if (m == "close") std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pipe.Stop();
        out.reset(); // before any failure is printed
        if (m == "oversize" || m == "cut") {
            EXPECT_EQ(m == "oversize" ? "Message too long at 2049. Only space for 2048\n" : "Connection Closed.\n", line);
        }
        EXPECT_FALSE(pipe.HasPacket());
        EXPECT_EQ(0, listener.available);
    }
}

TEST(EthPacketPipe, FullRingDropsAndReportsOnce) {
    Server server("flood");
    Listener listener;
    Capture sink;
    PktPipe pipe(&listener, &sink);
    ASSERT_TRUE(pipe.Init(std::to_string(server.port), false));
    ASSERT_TRUE(pipe.Start());
    ASSERT_TRUE(waitFrames(pipe, listener, 127));
    // The 128th frame finds the ring full: dropped, and said once.
    const std::vector<std::string> said = sink.first();
    EXPECT_EQ(127, listener.available);
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ("Receive lost due to full buffer", said[0]);
    PktBuffer* first = pipe.TakePacket();
    EXPECT_EQ(0, first->status);
    pipe.ReleasePacket(first);
    // Enabling the receiver discards what waits.
    pipe.SetReceiveEnable(true);
    EXPECT_FALSE(pipe.HasPacket());
    pipe.Stop();
}

struct Holder : PktInterface::Listener {
    std::vector<std::string> debug;
    VirtualEthernet port;
    std::vector<std::vector<uint8_t>> bridge; // frames that reached the bridge side
    int available = 0;
    HSIF* hsif = nullptr;
    std::vector<std::vector<uint8_t>> drained;
    static void log(void* self, const std::string& t) { static_cast<Holder*>(self)->debug.push_back(t); }
    VirtualEthernet* EthernetPort() override { return &port; }
    void PacketAvailable() override {
        ++available;
        // The synchronous drain: take the frame during the notification.
        if (hsif && hsif->HasPacket()) {
            PktBuffer* b = hsif->TakePacket();
            drained.emplace_back(b->data, b->data + b->length);
            hsif->ReleasePacket(b);
        }
    }
    void toBridge(EthernetFrame* f) { bridge.emplace_back(f->data, f->data + f->length); }
};

TEST(EthHostInterface, TypesFallbackAndLoopback) {
    struct Case {
        const char* type;
        const char* argument;
        bool synchronous;
        const char* debug;
    } cases[] = {{"none", "", false, ""},
                 {"vep", "", true, ""},
                 {"pipe", "80", false, "Unable to initialise packet interface"},
                 {"pipe", "1025", false, "Unable to start packet interface"},
                 {"other", "", false, "Unable to initialise packet interface"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Holder h;
        HSIF hsif(&h, Holder::log, &h);
        testing::internal::CaptureStderr();
        hsif.Init(c.type, c.argument, false);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.synchronous, hsif.synchronous());
        EXPECT_EQ(*c.debug ? 1u : 0u, h.debug.size());
        if (*c.debug) {
            EXPECT_EQ(c.debug, h.debug[0]);
            EXPECT_NE(nullptr, dynamic_cast<PktNone*>(hsif.interface()));
        }
        h.port.sendToSlave.bindImplementation(&h, &Holder::toBridge);
        const uint8_t f[4] = {1, 2, 3, 4};
        EXPECT_TRUE(hsif.Send(f, 4));
        EXPECT_EQ(c.synchronous ? 1u : 0u, h.bridge.size()) << "only the frame port sends to the bridge";
        EXPECT_FALSE(hsif.HasPacket());
    }
    // Loopback: a sent frame comes back at the next drain with status 0; nothing leaves.
    Holder h;
    HSIF hsif(&h, Holder::log, &h);
    hsif.Init("vep", "", false);
    h.port.sendToSlave.bindImplementation(&h, &Holder::toBridge);
    const uint8_t f[6] = {9, 8, 7, 6, 5, 4};
    hsif.Send(f, 6);
    EXPECT_EQ(1u, h.bridge.size());
    hsif.SetReceiveEnable(true);
    hsif.SetLoopback(true);
    for (int i = 0; i < 130; ++i) hsif.Send(f, 6); // the ring holds 127
    EXPECT_EQ(1u, h.bridge.size());
    int n = 0;
    while (hsif.HasPacket()) {
        PktBuffer* b = hsif.TakePacket();
        EXPECT_EQ(0, b->status);
        EXPECT_EQ(6u, b->length);
        hsif.ReleasePacket(b);
        ++n;
    }
    EXPECT_EQ(127, n);
    // A frame the bridge offers while loopback is on is dropped for good.
    h.hsif = &hsif;
    uint8_t in[8] = {1, 1, 1, 1, 1, 1, 2, 2};
    EthernetFrame frame(in, 8);
    h.port.sendToMaster(&frame);
    EXPECT_TRUE(h.drained.empty());
    hsif.SetLoopback(false);
    EXPECT_FALSE(hsif.HasPacket());
    // Without loopback the bridge's frame is drained during the notification.
    h.port.sendToMaster(&frame);
    ASSERT_EQ(1u, h.drained.size());
    EXPECT_EQ(8u, h.drained[0].size());
    EXPECT_FALSE(hsif.HasPacket()); // not kept after the call
    EXPECT_TRUE(frame.isFor(std::vector<uint8_t>{1, 1, 1, 1, 1, 1}.data()));
    uint8_t bc[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EthernetFrame broadcast(bc, 6);
    EXPECT_TRUE(broadcast.isFor(std::vector<uint8_t>{5, 5, 5, 5, 5, 5}.data()));
    EXPECT_EQ(nullptr, EthernetFrame(bc, 3).fcs());
    // An unconnected port's default handler reports the call; the send still succeeds.
    Holder lone;
    HSIF alone(&lone, Holder::log, &lone);
    alone.Init("vep", "", false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(alone.Send(f, 6));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"));
}

TEST(EthHostInterface, HostMacAddresses) {
    uint8_t macs[4][6] = {};
    // This host may have no interface but the loopback one; the call answers either way.
    const bool found = getHostMACAddresses(macs, 4);
    EXPECT_FALSE(getHostMACAddresses(macs, 0));
    (void)found;
}

} // namespace
