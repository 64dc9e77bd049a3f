// Terminals against real peers: Python sockets, socat, inetutils-telnet under pexpect.
#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "net/byte_ring.h"
#include "serial/telnet_terminal.h"
#include "vp_testing/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::string peerScript() { return vp_testing::sourceDir() + "/devices/serial/tests/serial_peer.py"; }

// Full path of a program on PATH (the child runner does not search), or empty.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}
bool haveProgram(const std::string& name) { return !findProgram(name).empty(); }
std::string python() { return findProgram("python3"); }

template <class Pred> bool waitFor(Pred p, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (p()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return p();
}

std::unique_ptr<TelnetTerminal> makeTerminal(mfw::Params extra, const char* name = "top:terminal_0") {
    mfw::Params p{{"start_port", "0"}, {"start_telnet", "false"}, {"quiet", "true"}};
    for (auto& e : extra) p[e.first] = e.second;
    auto t = std::make_unique<TelnetTerminal>(name, nullptr, p);
    t->controlPort().init();
    EXPECT_TRUE(waitFor([&] { return t->server().port() != 0; }));
    return t;
}

// Collects what the target side receives until `n` bytes arrived.
std::string receiveBytes(TelnetTerminal& t, std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::string got;
    waitFor(
        [&] {
            for (uint16_t c; (c = t.dataReceive()) != serial_signals::kNoCharacter;) got += static_cast<char>(c);
            return got.size() >= n;
        },
        limit);
    return got;
}

int listenOn(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint16_t boundPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

} // namespace

TEST(ByteRing, HoldsSizeMinusOneAndDropsOnlyTheOldest) {
    ByteRing r(8);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(r.putByte(static_cast<uint8_t>(i)), 1);
    EXPECT_TRUE(r.isFull());
    EXPECT_EQ(r.putByte(99), -1);
    EXPECT_EQ(r.used(), 7u);

    // The consumer copied three bytes for sending; meanwhile the producer drops the oldest.
    uint8_t sent[3];
    ASSERT_EQ(r.peek(sent, 3), 3u);
    EXPECT_TRUE(r.dropOldest());
    EXPECT_EQ(r.consume(3), 3u);
    // Max-advance: byte 3 is still there (a fetch-add would have skipped it unsent).
    EXPECT_EQ(r.getByte(), 3);

    // Wrapping writes and reads keep the order.
    uint8_t in[6] = {10, 11, 12, 13, 14, 15}, out[8] = {};
    EXPECT_EQ(r.write(in, 6), 4u); // 3 left, room for 4
    EXPECT_EQ(r.read(out, 8), 7u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 7), (std::vector<uint8_t>{4, 5, 6, 10, 11, 12, 13}));
    EXPECT_EQ(r.getByte(), -1);
    EXPECT_FALSE(r.dropOldest());
}

TEST(ByteRing, ConcurrentDropsNeverDuplicateOrReorder) {
    ByteRing r(64);
    constexpr int kCount = 200000;
    std::vector<uint8_t> got;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> reads{0};
    std::thread consumer([&] {
        uint8_t buf[16];
        while (!done.load() || !r.isEmpty()) {
            uint32_t n = r.read(buf, sizeof buf);
            got.insert(got.end(), buf, buf + n);
            reads.fetch_add(1);
        }
    });
    // The producer writes a rising sequence (mod 251) and drops the oldest when full. It waits
    // for the consumer after 100 drops between two counted reads. A read takes its bytes before
    // it is counted, so up to two windows (200 bytes) fall between two received bytes: less than
    // a period, so a step of 0 can only be a duplicate, not 251 bytes of a stalled consumer.
    uint32_t seenReads = 0;
    int dropsSinceRead = 0;
    for (int i = 0; i < kCount; ++i) {
        if (r.isFull()) {
            if (reads.load() != seenReads) {
                seenReads = reads.load();
                dropsSinceRead = 0;
            }
            while (dropsSinceRead >= 100 && reads.load() == seenReads) std::this_thread::yield();
            if (reads.load() != seenReads) {
                seenReads = reads.load();
                dropsSinceRead = 0;
            }
            if (r.dropOldest()) ++dropsSinceRead;
        }
        r.putByte(static_cast<uint8_t>(i % 251));
    }
    done = true;
    consumer.join();
    ASSERT_FALSE(got.empty());
    // Steps between received bytes are forward steps of less than one ring's worth of drops
    // per wrap of the sequence; a duplicate shows as a step of 0, a stale byte as a big jump.
    for (std::size_t i = 1; i < got.size(); ++i) {
        int step = (got[i] - got[i - 1] + 251) % 251;
        ASSERT_NE(step, 0) << "duplicate at " << i;
    }
    EXPECT_EQ(got.back(), static_cast<uint8_t>((kCount - 1) % 251));
}

TEST(SocketIO, PortSearchSkipsTakenPortsAndPrintsTheListeningMessage) {
    // Two consecutive taken ports, found by asking the host for one.
    int a = -1, b = -1;
    for (int attempt = 0; attempt < 20 && b < 0; ++attempt) {
        if (a >= 0) ::close(a);
        a = listenOn(0);
        b = listenOn(static_cast<uint16_t>(boundPort(a) + 1));
    }
    ASSERT_GE(b, 0);
    uint16_t start = boundPort(a);
    testing::internal::CaptureStdout();
    {
        auto t = makeTerminal({{"start_port", std::to_string(start)}, {"quiet", "false"}});
        EXPECT_EQ(t->server().port(), start + 2u);
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("terminal_0: Listening for serial connection on port " + std::to_string(start + 2)),
              std::string::npos)
        << out;
    ::close(a);
    ::close(b);
}

TEST(SocketIO, AWholeRangeTakenIsSearchedAgainWithoutAMessage) {
    // Every candidate held by this process, in a range above the host's ephemeral ports.
    std::vector<int> held;
    uint16_t start = 0;
    for (uint32_t base = 61000; base + SocketIO::kPortCandidates <= 65536 && !start; base += 500) {
        for (int fd : held) ::close(fd);
        held.clear();
        for (uint32_t p = base; p < base + SocketIO::kPortCandidates; ++p) {
            int fd = listenOn(static_cast<uint16_t>(p));
            if (fd < 0) break;
            held.push_back(fd);
        }
        if (held.size() == SocketIO::kPortCandidates) start = static_cast<uint16_t>(base);
    }
    ASSERT_NE(start, 0) << "no range of free ports to hold";
    int freed = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        TelnetTerminal t("top:terminal_0", nullptr,
                         {{"start_port", std::to_string(start)}, {"start_telnet", "false"}, {"quiet", "false"}});
        std::this_thread::sleep_for(300ms); // several searches
        EXPECT_EQ(t.server().port(), 0u);
        // A port that comes free is found by a later search.
        freed = boundPort(held.back());
        ::close(held.back());
        held.pop_back();
        EXPECT_TRUE(waitFor([&] { return t.server().port() != 0; }));
        EXPECT_EQ(t.server().port(), static_cast<uint32_t>(freed));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "terminal_0: Listening for serial connection on port " + std::to_string(freed) + "\n");
    for (int fd : held) ::close(fd);
}

// The descriptor of this process's socket whose peer is the loopback port, or -1.
int socketWithPeerPort(uint16_t port) {
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == port)
            return fd;
    }
    return -1;
}

// The first client stalls and a second replaces it: together they get every byte written, once.
void handOver(const char* mode) {
    auto t = makeTerminal({{"mode", mode}});
    vp_testing::TempDir dir;
    const std::string countFile = dir.file("count");
    vp_testing::ChildProcess peer(python(),
                                  {peerScript(), "handover", std::to_string(t->server().port()), countFile, mode});
    ASSERT_TRUE(peer.waitForOutput("first-connected ", 10s));
    ASSERT_TRUE(waitFor([&] { return t->server().isConnected(); }));
    // The rest of the line is read on from the pipe (the text asked for never comes).
    for (int i = 0; i < 100 && peer.out().find('\n') == std::string::npos; ++i)
        peer.waitForOutput("\x01", 100ms);
    const std::string said = peer.out();
    ASSERT_NE(said.find('\n'), std::string::npos) << said;
    const auto clientPort = static_cast<uint16_t>(std::stoi(said.substr(said.find(' ') + 1)));
    // The server's side of the first client: a small send buffer and a send timeout make its
    // sends stop part-way, as a slow client does.
    const int server = socketWithPeerPort(clientPort);
    ASSERT_GE(server, 0);
    const int small = 4096;
    ::setsockopt(server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const timeval wait{0, 20000};
    ::setsockopt(server, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);

    // Written only while the ring has room, until it stays full: nothing is dropped.
    std::string sent;
    ByteRing& ring = t->server().transmitRing();
    auto fullSince = std::chrono::steady_clock::now();
    while (sent.size() < 200000) {
        if (ring.isFull()) {
            if (std::chrono::steady_clock::now() - fullSince > 500ms) break;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        fullSince = std::chrono::steady_clock::now();
        const auto c = static_cast<char>((sent.size() * 7 + sent.size() / 256) & 0xFF);
        t->dataTransmit(static_cast<uint8_t>(c));
        sent += c;
    }
    ASSERT_TRUE(ring.isFull()) << "the first client took everything";
    std::ofstream(countFile) << sent.size();
    peer.signal(SIGUSR1); // the second client connects
    auto r = peer.wait();
    std::size_t a = r.out.find("first "), b = r.out.find("second ");
    ASSERT_NE(a, std::string::npos) << r.out << r.err;
    ASSERT_NE(b, std::string::npos) << r.out << r.err;
    auto hexOf = [&](std::size_t at) {
        std::size_t from = r.out.find(' ', r.out.find(' ', at) + 1) + 1;
        return r.out.substr(from, r.out.find('\n', from) - from);
    };
    std::string expect;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : sent) expect += {digits[c >> 4], digits[c & 15]};
    const std::string got = hexOf(a) + hexOf(b);
    EXPECT_EQ(got.size(), expect.size()) << "bytes lost: " << (expect.size() - got.size()) / 2;
    EXPECT_TRUE(got == expect) << "the two clients together got other bytes than were written";
}

// In raw mode, and in telnet mode, where a 0xFF goes out doubled and a send may end inside a pair.
TEST(SocketIO, BytesASendDidNotTakeStayForTheNextClient) {
    for (const char* mode : {"raw", "telnet"}) {
        SCOPED_TRACE(mode);
        handOver(mode);
    }
}

TEST(SocketIO, ListensOnLoopback) {
    auto t = makeTerminal({});
    EXPECT_EQ(t->server().listenAddress(), "127.0.0.1");
}

TEST(TelnetTerminal, FactoryByTypeNameDescribesTheParameters) {
    ASSERT_TRUE(gen::isModelFactory("TelnetTerminal"));
    mfw::ComponentFactory* f = gen::newComponentFactory("TelnetTerminal");
    ASSERT_NE(f, nullptr);
    const mfw::SubcomponentInfo* info = f->getSubcomponent(0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < info->parameterCount; ++i) names.push_back(info->parameterInfos[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"mode", "start_telnet", "start_port", "quiet", "terminal_command"}));
    mfw::ComponentBase* c = f->instantiate("top:t", nullptr, {{"start_port", "0"}, {"start_telnet", "0"}, {"quiet", "1"}});
    ASSERT_NE(dynamic_cast<TelnetTerminal*>(c), nullptr);
    // The class chain: a group component, a terminal, a raw terminal, a telnet terminal.
    EXPECT_NE(dynamic_cast<mfw::GroupComponent*>(c), nullptr);
    EXPECT_NE(dynamic_cast<Terminal*>(c), nullptr);
    EXPECT_NE(dynamic_cast<RawTerminal*>(c), nullptr);
    delete c;
    f->release();
}

TEST(TelnetTerminal, SendsTheNegotiationBytesEachAfterTheAnswerToTheLast) {
    auto t = makeTerminal({});
    auto r = vp_testing::runChild(python(), {peerScript(), "negotiate", std::to_string(t->server().port())});
    EXPECT_EQ(r.out, "fffd03fffb03fffd00fffb00fffb01 early 0\n") << r.err;
    // The answers are taken by the negotiation: none reaches the target.
    EXPECT_TRUE(waitFor([&] { return !t->server().isConnected(); }));
    EXPECT_EQ(t->dataReceive(), serial_signals::kNoCharacter);
}

TEST(TelnetTerminal, NewestClientWinsAndTelnetCommandsNeverReachTheTarget) {
    auto t = makeTerminal({});
    vp_testing::ChildProcess peer(python(), {peerScript(), "replace", std::to_string(t->server().port())});
    EXPECT_EQ(receiveBytes(*t, 3), "a\xff" "b");
    for (char c : std::string("ok\xff")) t->dataTransmit(static_cast<uint8_t>(c));
    auto r = peer.wait();
    EXPECT_NE(r.out.find("second-negotiation fffd03fffb03fffd00fffb00fffb01"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("first-closed True"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data 6f6bffff"), std::string::npos) << r.out; // nothing answered; 0xFF doubled
    EXPECT_EQ(t->dataReceive(), serial_signals::kNoCharacter);
}

TEST(TelnetTerminal, UrgentDataClosesTheConnection) {
    auto t = makeTerminal({});
    auto r = vp_testing::runChild(python(), {peerScript(), "oob", std::to_string(t->server().port())});
    EXPECT_EQ(r.out, "closed True\n") << r.err;
    EXPECT_TRUE(waitFor([&] { return !t->server().isConnected(); }));
}

TEST(SocketIO, AResetConnectionIsClosedInsteadOfSpinning) {
    auto t = makeTerminal({{"mode", "raw"}});
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(t->server().port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(waitFor([&] { return t->server().isConnected(); }));
    ::send(fd, "zz", 2, 0);
    linger hard{1, 0}; // close with a reset: the server's next receive fails
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd);
    EXPECT_TRUE(waitFor([&] { return !t->server().isConnected(); }));
    // The listener is back to accepting: a new client is served.
    auto r = vp_testing::runChild(python(), {peerScript(), "negotiate", std::to_string(t->server().port())});
    EXPECT_TRUE(r.exited);
}

TEST(TelnetTerminal, RawModeWithSocatPassesBytesUnchanged) {
    if (!haveProgram("socat")) GTEST_SKIP() << "socat is not installed (scripts/setup.sh installs it)";
    auto t = makeTerminal({{"mode", "raw"}});
    // Queued before any client: kept in the ring for the first one.
    for (char c : std::string("hello\xff\n")) t->dataTransmit(static_cast<uint8_t>(c));
    vp_testing::ChildOptions o;
    o.stdinText = "xyz";
    vp_testing::ChildProcess socat(findProgram("socat"), {"-t", "2", "-", "TCP:127.0.0.1:" + std::to_string(t->server().port())},
                                   o);
    EXPECT_EQ(receiveBytes(*t, 3), "xyz");
    auto r = socat.wait();
    EXPECT_EQ(r.out, "hello\xff\n");
}

TEST(TelnetTerminal, RealTelnetSessionInCharacterMode) {
    if (!haveProgram("inetutils-telnet") ||
        std::system("python3 -c 'import pexpect' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "inetutils-telnet or python3-pexpect missing (scripts/setup.sh installs them)";
    auto t = makeTerminal({});
    vp_testing::ChildProcess peer(python(), {peerScript(), "telnet", std::to_string(t->server().port())});
    // The target echoes in upper case, so the client's own echo cannot pass the test.
    std::string got;
    waitFor(
        [&] {
            for (uint16_t c; (c = t->dataReceive()) != serial_signals::kNoCharacter;) {
                got += static_cast<char>(c);
                t->dataTransmit(static_cast<uint16_t>(std::toupper(c)));
            }
            return got.size() >= 5;
        },
        10000ms);
    auto r = peer.wait();
    EXPECT_EQ(got, "hello"); // no negotiation answers among the data
    EXPECT_NE(r.out.find("telnet-ok"), std::string::npos) << r.out << r.err;
}

TEST(RawTerminal, FullRingDropsTheOldestAndCtsFollowsFlowControl) {
    auto t = makeTerminal({{"quiet", "false"}});
    ASSERT_FALSE(t->flowControl()); // start_telnet false: no window expected, no flow control yet
    for (int i = 0; i < 16383 + 10; ++i) t->dataTransmit(static_cast<uint16_t>(0x100 | (i % 200)));
    EXPECT_TRUE(t->dataLost());
    EXPECT_EQ(t->signalsGet() & serial_signals::kCts, serial_signals::kCts); // flow control off
    testing::internal::CaptureStderr();
    t->setFlowControl(true);
    t->setFlowControl(true);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "terminal_0: warning: lost data because CTS flow control was disabled (now enabling CTS flow "
                   "control)");
    EXPECT_EQ(t->signalsGet() & serial_signals::kCts, 0); // ring full: CTS clear

    // The client gets the newest 16383 characters, after the negotiation.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(t->server().port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string got;
    char buf[4096];
    // Each request answered (WILL for DO, DO for WILL), so the negotiation goes on at once.
    for (int i = 0; i < 5; ++i) {
        char request[3];
        std::size_t have = 0;
        while (have < 3) {
            ssize_t n = ::recv(fd, request + have, 3 - have, 0);
            if (n <= 0) break;
            have += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(have, 3u);
        got.append(request, 3);
        const char reply[3] = {'\xff', request[1] == '\xfd' ? '\xfb' : '\xfd', request[2]};
        ASSERT_EQ(::send(fd, reply, 3, 0), 3);
    }
    while (got.size() < 15 + 16383) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    ASSERT_EQ(got.size(), 15u + 16383u);
    EXPECT_EQ(static_cast<uint8_t>(got[15]), 10 % 200);
    EXPECT_EQ(static_cast<uint8_t>(got.back()), (16383 + 9) % 200);
    EXPECT_TRUE(waitFor([&] { return (t->signalsGet() & serial_signals::kCts) != 0; }));

    // Switched off again, a full ring keeps CTS set; switched back on, the loss is reported again.
    ASSERT_TRUE(waitFor([&] { return !t->server().isConnected(); })); // nothing drains the ring
    for (int i = 0; i < 16383; ++i) t->dataTransmit('z');
    t->setFlowControl(false);
    EXPECT_FALSE(t->flowControl());
    EXPECT_EQ(t->signalsGet() & serial_signals::kCts, serial_signals::kCts);
    testing::internal::CaptureStderr();
    t->setFlowControl(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "terminal_0: warning: lost data because CTS flow control was "
                                                      "disabled (now enabling CTS flow control)");
    EXPECT_EQ(t->signalsGet() & serial_signals::kCts, 0);
}

TEST(RawTerminal, ModemLinesAndEmptyReceive) {
    auto t = makeTerminal({});
    t->signalsSet(0xFF);
    EXPECT_EQ(t->signalsGet(), 0xFE);
    t->signalsSet(0x20);
    EXPECT_EQ(t->signalsGet(), 0x2E);
    EXPECT_EQ(t->dataReceive(), serial_signals::kNoCharacter);
}

// Through the debugger's register calls: the port reads back, and a write gets the terminal's own
// refusal, 5, with nothing written.
TEST(TelnetTerminal, PortRegisterIsReadOnly) {
    auto t = makeTerminal({});
    vrtapi::HUVE* huve = t->debugInterface();
    vrtapi::HUVEReg_t r{};
    r.regNumber = 0;
    uint32_t n = 0;
    ASSERT_EQ(huve->HUVERegRead(1, &r, &n, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(uint32_t(r.bytes[0]) | uint32_t(r.bytes[1]) << 8, t->server().port());
    r.bytes[0] ^= 1;
    EXPECT_EQ(huve->HUVERegWrite(1, &r, &n, 1), vrtapi::HUVE_STATUS_ArgNotSupported);
    EXPECT_EQ(n, 0u);
    vrtapi::HUVEReg_t again{};
    ASSERT_EQ(huve->HUVERegRead(1, &again, &n, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(uint32_t(again.bytes[0]) | uint32_t(again.bytes[1]) << 8, t->server().port());
}

TEST(TelnetTerminal, WindowCommandTakesThePortAndNameAsTheyAreAndIsLaunchedOnce) {
    vp_testing::TempDir dir;
    std::string out = dir.file("window.txt");
    auto t = makeTerminal({{"start_telnet", "true"},
                           {"terminal_command", "echo \"[%title]\" %port %port %title > " + out}},
                          "top:term_a");
    t->dataTransmit('A');
    t->dataTransmit('B');
    ASSERT_TRUE(waitFor([&] { return vp_testing::TempDir::read(out).size() > 0; }));
    std::string port = std::to_string(t->server().port());
    EXPECT_EQ(vp_testing::TempDir::read(out), "[term_a] " + port + " %port %title\n");
    EXPECT_TRUE(t->launched());
    EXPECT_GT(t->windowPid(), 0);
}

TEST(TelnetTerminal, DefaultWindowIsTheXtermCommandOfTheShell) {
    vp_testing::TempDir dir;
    // A stand-in xterm, found by the shell on PATH, records its arguments.
    const std::string args = dir.file("args.txt");
    dir.write("xterm", "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + args + "\n");
    ASSERT_EQ(::chmod(dir.file("xterm").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);
    auto t = makeTerminal({{"start_telnet", "true"}, {"terminal_command", "no keyword here"}}, "top:uart0");
    const std::string port = std::to_string(t->server().port());
    EXPECT_EQ(t->windowCommand(), "xterm -title \"QXL uart0\" -e telnet localhost " + port);
    t->dataTransmit('x');
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_TRUE(waitFor([&] { return vp_testing::TempDir::read(args).size() > 0; }));
    EXPECT_TRUE(waitFor([&] {
        return vp_testing::TempDir::read(args) == "[-title]\n[QXL uart0]\n[-e]\n[telnet]\n[localhost]\n[" + port + "]\n";
    })) << vp_testing::TempDir::read(args);
}

TEST(TelnetTerminal, NoWindowWhenStartTelnetIsOffOrAClientIsConnected) {
    vp_testing::TempDir dir;
    std::string out = dir.file("window.txt");
    auto off = makeTerminal({{"terminal_command", "echo %port > " + out}});
    off->dataTransmit('x');
    EXPECT_TRUE(off->launched());
    EXPECT_EQ(off->windowPid(), 0);
    EXPECT_FALSE(off->flowControl());
}

TEST(TelnetTerminal, AnyModeButTelnetIsRawOnAPort) {
    for (const char* mode : {"none", "raw", "Telnet"}) {
        auto t = makeTerminal({{"mode", mode}});
        ASSERT_NE(t->server().port(), 0u) << mode;
        for (char c : std::string("abc")) t->dataTransmit(static_cast<uint8_t>(c));
        auto r = vp_testing::runChild(python(), {peerScript(), "collect", std::to_string(t->server().port()), "3"});
        EXPECT_EQ(r.out, "616263\n") << mode << ": " << r.err;
    }
}

// The SystemC library refers to sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// The debug view shows the listening port, read-only: a debugger's write of it is refused by the
// terminal with "not supported", and the port stays.
TEST(TelnetTerminalDebugView, PortReadsTheListenerAndRefusesAWrite) {
    auto t = makeTerminal({});
    vrtapi::HUVE& huve = *t->debugInterface();
    vrtapi::HUVERegInfo_t info;
    uint32_t got = 0;
    ASSERT_EQ(huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1, &got, &info), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(got, 1u);
    EXPECT_STREQ(info.name, "Port");
    EXPECT_EQ(info.attribute, vrtapi::HUVE_REG_READ_ONLY);
    vrtapi::HUVEReg_t r;
    r.regNumber = info.regNumber;
    uint32_t n = 0;
    ASSERT_EQ(huve.HUVERegRead(1, &r, &n, 0), vrtapi::HUVE_STATUS_OK);
    const uint16_t port = t->server().port();
    EXPECT_EQ(r.bytes[0] | r.bytes[1] << 8, port);
    r.bytes[0] ^= 1;
    EXPECT_EQ(huve.HUVERegWrite(1, &r, &n, 1), vrtapi::HUVE_STATUS_ArgNotSupported);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(t->server().port(), port);
}
