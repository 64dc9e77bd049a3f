// The front door over real loopback sockets: greetings and channel ids, binding by name, calls
// served on the request worker while callback answers come straight back, the connection
// limit, oversized frames, and the python3 client's walk through it all.
#include "huveserver/receiver.h"

#include "huveserver/client.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/tcp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include "vp_testing/fresh_process.h"

using namespace vrtapi;

namespace {

constexpr int32_t kFirstPort = 47200;
constexpr int32_t kLastPort = 47399;

std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> b;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return b;
}

uint32_t wordAt(const std::vector<uint8_t>& b, size_t i) {
    return b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | uint32_t(b[4 * i + 3]) << 24;
}

// Waits for a condition of another thread, at most ten seconds (only to catch a hang).
template <class F> bool eventually(F f) {
    for (int i = 0; i < 1000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Standard output goes to a file that the test reads while the server thread writes to it.
class LiveStdout {
public:
    LiveStdout() {
        char name[] = "/tmp/vp_huve_stdout_XXXXXX";
        file_ = ::mkstemp(name);
        ::unlink(name);
        std::fflush(stdout);
        saved_ = ::dup(1);
        ::dup2(file_, 1);
    }
    ~LiveStdout() {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        ::close(file_);
    }
    std::string text() const {
        std::fflush(stdout);
        std::string out;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = ::pread(file_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, size_t(n));
        return out;
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    void sendRaw(const std::vector<uint8_t>& b) { (void)!::send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }
    void sendFrame(const std::vector<uint8_t>& p) { sendRaw(frame(p)); }
    void sendUrgent(char c) { (void)!::send(fd_, &c, 1, MSG_OOB | MSG_NOSIGNAL); }
    // A whole frame within the time, or false (time-out or the server closed).
    bool recvFrame(std::vector<uint8_t>& out, int ms = 5000) {
        for (;;) {
            if (buf_.size() >= 4) {
                const uint32_t n = wordAt(buf_, 0);
                if (buf_.size() >= 4 + n) {
                    out.assign(buf_.begin() + 4, buf_.begin() + 4 + n);
                    buf_.erase(buf_.begin(), buf_.begin() + 4 + n);
                    return true;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) return false;
            uint8_t chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closedByPeer_ = true;
                return false;
            }
            buf_.insert(buf_.end(), chunk, chunk + n);
        }
    }
    bool closedByPeer() {
        std::vector<uint8_t> ignored;
        while (recvFrame(ignored, 5000)) {
        }
        return closedByPeer_;
    }
    uint32_t greet() {
        std::vector<uint8_t> g;
        if (!recvFrame(g) || g.size() != 8) return 0;
        code_ = wordAt(g, 0);
        return wordAt(g, 1);
    }
    uint32_t code() const { return code_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closedByPeer_ = false;
    uint32_t code_ = 0;
    std::vector<uint8_t> buf_;
};

// The target side: answers ZOBI_EXEC_GETMODE with mode 5; call 0xABC makes it send a callback
// and answer with the client's result; call 0xDEAD disconnects the channel.
struct Target : IRequestServer {
    HUVECallSender& sender;
    std::atomic<int> closed{0};
    std::atomic<int> served{0};
    std::atomic<bool> onWorker{true};
    HUVEStandaloneCallReceiver* worker = nullptr;
    std::vector<std::shared_ptr<IChannel>> kept;
    std::atomic<int> disconnects{-1}; // the first and the second result, as two bits
    std::function<void(IChannel&)> onD1C;
    std::atomic<int> sentThroughFront{-1};
    explicit Target(HUVECallSender& s) : sender(s) {}
    void handleRequest(const RequestPacket& p) override {
        if (worker && !worker->isWorkerThread()) onWorker = false;
        ++served;
        PayloadHeader h;
        if (!readHeader(p.data, p.size, p.channel->getVersion(), h)) return;
        if (h.type == 0xDEAD) {
            p.channel->disconnect();
            return;
        }
        if (h.type == 0x5E5) {
            const std::vector<uint8_t> answer = words({0, 0x5E5, 9});
            HUVECallReceiver front;
            sentThroughFront = front.sendResponse({uint32_t(answer.size()), answer.data(), p.channel}) ? 1 : 0;
            return;
        }
        if (h.type == 0xD1C && onD1C) {
            onD1C(*p.channel);
            return;
        }
        if (h.type == 0xD15) {
            // Held on, as a server's forwarders hold their channel.
            kept.push_back(p.channel->share());
            const bool first = p.channel->disconnect();
            const bool second = p.channel->disconnect();
            disconnects = int(first) * 2 + int(second);
            return;
        }
        if (h.type == 0xB16) {
            std::vector<uint8_t> big = words({0, 0xB16});
            for (size_t i = 0; i < (8u << 20); ++i) big.push_back(static_cast<uint8_t>(i));
            p.channel->sendResponse(big);
            p.channel->sendResponse(words({0, 0xB16, 7}));
            return;
        }
        if (h.type == 0xABC) {
            HUVEMarshaller m;
            WireWriter w;
            m.putU32(w, 1);
            m.putU32(w, 0);
            m.putStdString(w, "a.txt");
            m.putStdString(w, "r");
            const auto answer = sender.call(w.bytes(), *p.channel);
            const uint32_t result = answer.size() >= 12 ? wordAt(answer, 2) : 0xFFFFFFFF;
            p.channel->sendResponse(words({0, 0xABC, result}));
            return;
        }
        p.channel->sendResponse(words({0, h.type, 5, 0}));
    }
    void connectionClosed(IChannel*) override { ++closed; }
};

struct Server {
    HUVEMarshaller marshaller;
    HUVECallSender sender{3000, marshaller};
    Target target{sender};
    HUVECallReceiver front;
    HUVEStandaloneCallReceiver worker{front};
    HUVEConnectionCB route{marshaller, sender, worker};
    ConnServer& conn = ConnServer::getInstance();
    Server() {
        target.worker = &worker;
        conn.initialize("127.0.0.1", kFirstPort, kLastPort, &route);
        conn.registerServer("top.cpu0", &target);
        conn.registerServer("_BROKER_CHANNEL_", &target);
        EXPECT_TRUE(conn.start());
        conn.enableConnections();
    }
    ~Server() {
        EXPECT_TRUE(conn.stop());
        ConnServer::deleteInstance();
    }
    int port() const { return conn.getPort(); }
};

// Failed system calls on the server's sockets are told in the transport log; a send failure only
// from level 1. Each call is made to fail for real: a second bind of a bound socket, and sockets
// whose descriptor has become a file.
TEST(HuveReceiver, SocketFailuresAreToldInTheCommLog) {
    vp_testing::inFreshProcess([&] {
        using oniv::impl::OnivTcpSocket;
        const oniv::OnivLogger logger("HUVEComm");
        auto socket = [&] {
            auto s = std::make_unique<OnivTcpSocket>(logger, 0);
            s->setFailureHook(reportSocketFailure);
            EXPECT_EQ(s->create(), oniv::E_ok);
            return s;
        };
        auto notASocket = [](OnivTcpSocket& s) {
            const int file = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::dup3(file, s.descriptor(), O_CLOEXEC), s.descriptor());
            ::close(file);
        };
        auto listener = socket();
        ASSERT_EQ(listener->bindAndListenAt(kFirstPort, kLastPort, INADDR_LOOPBACK), oniv::E_ok);
        auto client = socket();
        ASSERT_EQ(client->connect("127.0.0.1", listener->localPort(), 5000), oniv::E_ok);
        auto clientOfNone = socket();
        ASSERT_EQ(clientOfNone->connect("127.0.0.1", listener->localPort(), 5000), oniv::E_ok);
        notASocket(*clientOfNone);

        const int saved = commlog::level();
        struct Case {
            const char* what;
            int level;
            std::function<void()> run;
            const char* line; // null: nothing told
        } cases[] = {
            {"a second bind", 0, [&] { listener->bindAndListenAt(kFirstPort, kLastPort, INADDR_LOOPBACK); },
             "server:HUVEComm: Binding socket failed, errno = 22\n"},
            {"no-delay on a file", 0, [&] { EXPECT_FALSE(clientOfNone->setNoDelay()); },
             "server:HUVEComm: Could not setsockopt(NO_DELAY), errno = 88\n"},
            {"a send on a file", 1, [&] { EXPECT_FALSE(clientOfNone->sendNow("x")); },
             "server:HUVEComm: error during send, 88, errno = 88\n"},
            {"a send on a file, level 0", 0, [&] { EXPECT_FALSE(clientOfNone->sendNow("x")); }, nullptr},
            {"an accept on a file", 0, [&] {
                 notASocket(*listener);
                 EXPECT_EQ(listener->accept(), nullptr);
             },
             "server:HUVEComm: accept on socket failed, errno = 88\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            commlog::setLogLevel(c.level);
            testing::internal::CaptureStderr();
            c.run();
            const std::string err = testing::internal::GetCapturedStderr();
            if (c.line)
                EXPECT_NE(err.find(c.line), std::string::npos) << err;
            else
                EXPECT_EQ(err, "");
        }
        commlog::setLogLevel(saved);
    });
}

TEST(HuveReceiver, PythonClientWalksThroughTheFrontDoor) {
    vp_testing::inFreshProcess([&] {
        Server s;
        testing::internal::CaptureStdout();
        FILE* p = ::popen(("cd " VP_HUVE_TESTS " && timeout 20 python3 huve_transport_peer.py " + std::to_string(s.port()) +
                           " top.cpu0 2>&1")
                              .c_str(),
                          "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
        EXPECT_TRUE(eventually([&] { return s.target.closed.load() == 1; }));
        const std::string server = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
                  "greeting accepted=1 id=1\n"
                  "bind 0700000000000000\n"
                  "reply kind=0 type=14 mode=5 status=0\n"
                  "callback kind=1 type=0 file=a.txt mode=r\n"
                  "callback answered kind=0 type=2748 result=42\n"
                  "still served kind=0 type=14\n");
        EXPECT_NE(server.find("HUVEServer: Dropping malformed CALLBACK packet\n"), std::string::npos) << server;
        EXPECT_TRUE(s.target.onWorker.load()); // requests never ran on the receiving thread
    });
}

// A client that pauses while a large answer is on its way still gets it whole, and the next
// answer after it: the stream stays in step.
TEST(HuveReceiver, AClientThatPausesGetsEveryAnswerWhole) {
    vp_testing::inFreshProcess([&] {
        Server s;
        FILE* p = ::popen(("cd " VP_HUVE_TESTS " && timeout 60 python3 huve_slow_reader.py " + std::to_string(s.port()) +
                           " top.cpu0 2>&1")
                              .c_str(),
                          "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
        EXPECT_EQ(out, "first 8388616 intact=1\n"
                       "second 00000000160b000007000000\n");
    });
}

size_t openDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// A channel disconnected by the request side gives up its descriptor, also while something
// still holds the channel; a second disconnect does nothing and says so.
TEST(HuveReceiver, ADisconnectedChannelClosesItsSocket) {
    vp_testing::inFreshProcess([&] {
        Server s;
        const size_t before = openDescriptors();
        Client a(s.port());
        EXPECT_EQ(a.greet(), 1u);
        a.sendFrame({7, 0, 0, 0, 't', 'o', 'p', '.', 'c', 'p', 'u', '0', 0});
        std::vector<uint8_t> bound;
        ASSERT_TRUE(a.recvFrame(bound));
        a.sendFrame(words({0, 0xD15}));
        EXPECT_TRUE(a.closedByPeer());
        // Only the client's own descriptor is left.
        EXPECT_TRUE(eventually([&] { return openDescriptors() == before + 1; })) << openDescriptors() - before;
        EXPECT_TRUE(eventually([&] { return s.target.disconnects.load() >= 0; }));
        EXPECT_EQ(s.target.disconnects.load(), 2); // true, then false
    });
}

// The request side disconnects a channel through the receiver, from its worker thread: the
// receiver thread is woken and tells of it at level 2; a channel no longer in the set is not
// disconnected again.
TEST(HuveReceiver, DisconnectingAChannelThroughTheReceiverWakesIt) {
    vp_testing::inFreshProcess([&] {
        Server s;
        std::shared_ptr<IChannel> kept;
        std::atomic<int> result{-1};
        s.target.onD1C = [&](IChannel& c) {
            kept = c.share();
            result = s.conn.receiver()->disconnectChannel(static_cast<ChannelInfo*>(&c)) ? 1 : 0;
        };
        const int saved = commlog::level();
        bool closed = false;
        std::string seen;
        {
            LiveStdout out;
            commlog::setLogLevel(2);
            Client a(s.port());
            a.greet();
            a.sendFrame({7, 0, 0, 0, 't', 'o', 'p', '.', 'c', 'p', 'u', '0', 0});
            std::vector<uint8_t> bound;
            a.recvFrame(bound);
            a.sendFrame(words({0, 0xD1C}));
            closed = a.closedByPeer();
            eventually([&] { return s.conn.receiver()->channelCount() == 0; });
            // The wake may be seen in the pass after the one that let the channel go.
            eventually([&] { return out.text().find("update pipe") != std::string::npos; });
            commlog::setLogLevel(saved);
            seen = out.text();
        }
        EXPECT_TRUE(closed);
        EXPECT_EQ(result.load(), 1);
        EXPECT_NE(seen.find("server:HUVEComm: Received event on update pipe: Update\n"), std::string::npos) << seen;
        EXPECT_NE(seen.find("server:HUVEComm: Disconnecting channel id = 1\n"), std::string::npos) << seen;
        EXPECT_FALSE(s.conn.receiver()->disconnectChannel(static_cast<ChannelInfo*>(kept.get())));
        EXPECT_TRUE(kept->isOpen());
    });
}

// A response handed to the call receiver goes out on the packet's channel.
TEST(HuveReceiver, TheCallReceiverSendsAResponseOnItsChannel) {
    vp_testing::inFreshProcess([&] {
        Server s;
        Client a(s.port());
        a.greet();
        a.sendFrame({7, 0, 0, 0, 't', 'o', 'p', '.', 'c', 'p', 'u', '0', 0});
        std::vector<uint8_t> got;
        ASSERT_TRUE(a.recvFrame(got));
        a.sendFrame(words({0, 0x5E5}));
        ASSERT_TRUE(a.recvFrame(got));
        EXPECT_EQ(got, words({0, 0x5E5, 9}));
        EXPECT_TRUE(eventually([&] { return s.target.sentThroughFront.load() == 1; }));
    });
}

TEST(HuveReceiver, GreetingsCountUpAndWaitForAccepting) {
    vp_testing::inFreshProcess([&] {
        Server s;
        s.conn.disableConnections();
        Client a(s.port());
        ASSERT_TRUE(a.connected());
        std::vector<uint8_t> g;
        EXPECT_FALSE(a.recvFrame(g, 300)); // waits in the listener's queue
        s.conn.enableConnections();
        EXPECT_EQ(a.greet(), 1u);
        EXPECT_EQ(a.code(), kAcceptCode);
        Client b(s.port());
        EXPECT_EQ(b.greet(), 2u);
        EXPECT_TRUE(eventually([&] { return s.conn.receiver()->channelCount() == 2; }));
    });
}

// The listener stays in the wait while accepting is off: a client in its queue ends every wait
// at once, and is taken in the pass after accepting comes on.
TEST(HuveReceiver, AClientQueuedWhileAcceptingIsOffEndsEveryWait) {
    vp_testing::inFreshProcess([&] {
        Server s;
        s.conn.disableConnections();
        const int saved = commlog::level();
        bool connected = false, spun = false;
        uint32_t id = 0;
        std::string seen;
        {
            // Failures are told after it: the test's output goes to the file meanwhile.
            LiveStdout out;
            commlog::setLogLevel(2);
            Client a(s.port());
            connected = a.connected();
            spun = eventually([&] {
                return occurrences(out.text(), "server:HUVEComm: Before select on all sockets\n") >= 20;
            });
            s.conn.enableConnections();
            id = a.greet();
            // The server tells of the client once it is in the set, after its greeting.
            eventually([&] { return s.conn.receiver()->channelCount() == 1; });
            commlog::setLogLevel(saved);
            seen = out.text();
        }
        ASSERT_TRUE(connected);
        EXPECT_TRUE(spun) << seen;
        EXPECT_EQ(id, 1u);
        EXPECT_EQ(occurrences(seen, "server:HUVEComm: New client connected, Channel ID = 1\n"), 1u) << seen.size();
    });
}

// Clients queued together are taken one a pass: each under its own listener line, with a wait
// between them.
TEST(HuveReceiver, QueuedClientsAreTakenOnePerPass) {
    vp_testing::inFreshProcess([&] {
        Server s;
        s.conn.disableConnections();
        const int saved = commlog::level();
        std::vector<uint32_t> ids;
        std::string seen;
        {
            LiveStdout out;
            Client a(s.port()), b(s.port()), c(s.port());
            ASSERT_TRUE(a.connected() && b.connected() && c.connected());
            commlog::setLogLevel(2);
            s.conn.enableConnections();
            for (Client* k : {&a, &b, &c}) ids.push_back(k->greet());
            eventually([&] { return s.conn.receiver()->channelCount() == 3; });
            commlog::setLogLevel(saved);
            seen = out.text();
        }
        EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
        // The lines of the three accepts, in order.
        std::string steps;
        for (size_t at = 0; at < seen.size();) {
            const size_t end = seen.find('\n', at);
            const std::string line = seen.substr(at, end - at);
            if (line == "server:HUVEComm: Received signal on listener socket") steps += "L";
            if (line.rfind("server:HUVEComm: New client connected, Channel ID = ", 0) == 0) steps += line.back();
            if (line == "server:HUVEComm: Before select on all sockets" && !steps.empty() && steps.back() != 'W')
                steps += "W";
            if (end == std::string::npos) break;
            at = end + 1;
        }
        EXPECT_EQ(steps.substr(0, 8), "L1WL2WL3") << seen;
    });
}

// A receiver given one channel instead of a listener serves it; once it has closed the thread
// waits on the semaphore (the unit initialize left is taken at once), and stop wakes it.
TEST(HuveReceiver, AReceiverOfOneChannelWaitsOnItsSemaphoreOnceItIsGone) {
    vp_testing::inFreshProcess([&] {
        struct Seen : IReceiveMessageCB, IUpdateConnectionCB {
            std::atomic<int> messages{0}, closed{0};
            std::vector<uint8_t> last;
            void messageReceived(ChannelInfo&, const uint8_t* d, size_t n) override {
                last.assign(d, d + n);
                ++messages;
            }
            void channelOpened(ChannelInfo&) override {}
            void channelClosed(ChannelInfo& c) override { closed += int(c.id()); }
        } seen;
        const int saved = commlog::level();
        std::string text;
        bool stopped = false;
        {
            LiveStdout out;
            commlog::setLogLevel(2);
            std::unique_ptr<TCPIPConnection> listener = TCPIPConnection::createListener("127.0.0.1", kFirstPort, kLastPort);
            ASSERT_TRUE(listener);
            Client client(listener->port());
            ASSERT_TRUE(client.connected());
            std::unique_ptr<TCPIPConnection> connection = listener->accept();
            ASSERT_TRUE(connection);
            listener.reset();
            IPCReceiver r;
            EXPECT_FALSE(r.start()); // nothing to serve before initialize
            ASSERT_TRUE(r.initialize(std::make_shared<ChannelInfo>(r, std::move(connection), 77)));
            r.setMessageCallback(&seen);
            r.setUpdateCallback(&seen);
            ASSERT_TRUE(r.start());
            client.sendFrame(words({0, 0x1234}));
            EXPECT_TRUE(eventually([&] { return seen.messages == 1; }));
            client.close();
            EXPECT_TRUE(eventually([&] {
                return occurrences(out.text(), "server:HUVEComm: Before semaphore acquire, waiting for connection\n") == 2;
            }));
            stopped = r.stop();
            commlog::setLogLevel(saved);
            text = out.text();
        }
        EXPECT_TRUE(stopped);
        EXPECT_EQ(seen.last, words({0, 0x1234}));
        EXPECT_EQ(seen.closed, 77);
        const std::string wait = "server:HUVEComm: Before semaphore acquire, waiting for connection\n"
                                 "server:HUVEComm: Acquired semaphore, new connection added\n";
        EXPECT_EQ(occurrences(text, wait), 2u) << text;
    });
}

// A pass hands on at most one message of a channel: messages that arrive together are handed on
// in as many passes, in order; an end or an oversized length behind them is seen after the last.
TEST(HuveReceiver, MessagesThatArriveTogetherAreHandedOnOnePerPass) {
    vp_testing::inFreshProcess([&] {
        Server s;
        const std::vector<uint8_t> bind = {7, 0, 0, 0, 't', 'o', 'p', '.', 'c', 'p', 'u', '0', 0};
        {
            Client c(s.port());
            const uint32_t id = c.greet();
            ASSERT_NE(id, 0u);
            std::vector<uint8_t> burst;
            for (int i = 0; i < 3; ++i) {
                const auto f = frame(words({9})); // ignored: not a first message the server knows
                burst.insert(burst.end(), f.begin(), f.end());
            }
            const auto b = frame(bind);
            burst.insert(burst.end(), b.begin(), b.end());
            const int saved = commlog::level();
            commlog::setLogLevel(2);
            testing::internal::CaptureStdout();
            c.sendRaw(burst);
            std::vector<uint8_t> got;
            const bool bound = c.recvFrame(got);
            const std::string out = testing::internal::GetCapturedStdout();
            commlog::setLogLevel(saved);
            ASSERT_TRUE(bound);
            EXPECT_EQ(got, words({7, 0}));
            const std::string received = "server:HUVEComm: Received data on Channel ID = " + std::to_string(id) + "\n";
            const std::string pass = "server:HUVEComm: Before select on all sockets\n";
            std::vector<size_t> at;
            for (size_t p = out.find(received); p != std::string::npos; p = out.find(received, p + 1)) at.push_back(p);
            ASSERT_EQ(at.size(), 4u) << out;
            for (size_t i = 1; i < at.size(); ++i) {
                const size_t between = out.find(pass, at[i - 1]);
                EXPECT_LT(between, at[i]) << "message " << i + 1 << " in the pass of the one before:\n" << out;
            }
        }
        {
            // Bound, two requests and the end, in one piece: both are served before the close.
            ASSERT_TRUE(eventually([&] { return s.target.closed.load() == 1; })); // the client above
            Client c(s.port());
            ASSERT_NE(c.greet(), 0u);
            std::vector<uint8_t> burst = frame(bind);
            for (int i = 0; i < 2; ++i) {
                const auto f = frame(words({0, 14}));
                burst.insert(burst.end(), f.begin(), f.end());
            }
            c.sendRaw(burst);
            c.close();
            EXPECT_TRUE(eventually([&] { return s.target.closed.load() == 2 && s.target.served.load() == 2; }))
                << s.target.served.load();
        }
        {
            // A bind, then a length beyond the largest message: the bind is answered, then the
            // channel closes.
            Client c(s.port());
            ASSERT_NE(c.greet(), 0u);
            std::vector<uint8_t> burst = frame(bind);
            const auto big = words({kMaxMessageSize + 1, 0});
            burst.insert(burst.end(), big.begin(), big.end());
            testing::internal::CaptureStderr();
            c.sendRaw(burst);
            std::vector<uint8_t> got;
            EXPECT_TRUE(c.recvFrame(got));
            EXPECT_EQ(got, words({7, 0}));
            EXPECT_TRUE(c.closedByPeer());
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("server:HUVEComm: Refusing a message of 16777217 bytes"), std::string::npos) << err;
            EXPECT_TRUE(eventually([&] { return s.target.closed.load() == 3; }));
        }
    });
}

// At level 2 a new client's greeting is told as the send it is, before the client is told as
// connected.
TEST(HuveReceiver, GreetingsAreToldAsSends) {
    vp_testing::inFreshProcess([&] {
        Server s;
        const int saved = commlog::level();
        commlog::setLogLevel(2);
        testing::internal::CaptureStdout();
        Client c(s.port());
        const uint32_t id = c.greet();
        ASSERT_TRUE(eventually([&] { return s.conn.receiver()->channelCount() == 1; }));
        const std::string out = testing::internal::GetCapturedStdout();
        commlog::setLogLevel(saved);
        ASSERT_NE(id, 0u);
        const std::string n = std::to_string(id);
        const size_t sent = out.find("server:HUVEComm: Sending data size 8 on channel " + n + "\n");
        const size_t connected = out.find("server:HUVEComm: New client connected, Channel ID = " + n + "\n");
        ASSERT_NE(sent, std::string::npos) << out;
        ASSERT_NE(connected, std::string::npos) << out;
        EXPECT_LT(sent, connected) << out;
    });
}

TEST(HuveReceiver, FirstMessagesThatAreNotRequestsAreIgnored) {
    vp_testing::inFreshProcess([&] {
        Server s;
        Client c(s.port());
        ASSERT_EQ(c.greet(), 1u);
        const std::vector<std::vector<uint8_t>> ignored = {
            {7, 0},                                   // shorter than a word
            {7, 0, 0, 0, 'a', 'b', 'c'},              // a name without its NUL
            words({5}),                               // no such request
            {7, 0, 0, 0, 'n', 'o', 'n', 'e', 0},      // an unknown name
            {7, 0, 0, 0, 't', 'o', 'p', 0},           // a prefix of a known name
        };
        std::vector<uint8_t> got;
        for (const auto& m : ignored) {
            c.sendFrame(m);
            EXPECT_FALSE(c.recvFrame(got, 200));
        }
        c.sendFrame({7, 0, 0, 0, '_', 'B', 'R', 'O', 'K', 'E', 'R', '_', 'C', 'H', 'A', 'N', 'N', 'E', 'L', '_', 0});
        ASSERT_TRUE(c.recvFrame(got));
        EXPECT_EQ(got, words({7, 0}));
        // Bound: a message starting with 7 now goes to the request side like any other.
        c.sendFrame(words({0, 7}));
        ASSERT_TRUE(c.recvFrame(got));
        EXPECT_EQ(got, words({0, 7, 5, 0}));
    });
}

TEST(HuveReceiver, OversizedFramesCloseOnlyTheirChannel) {
    vp_testing::inFreshProcess([&] {
        Server s;
        Client bad(s.port()), good(s.port());
        ASSERT_EQ(bad.greet(), 1u);
        ASSERT_EQ(good.greet(), 2u);
        testing::internal::CaptureStderr();
        bad.sendRaw(words({kMaxMessageSize + 1, 0}));
        EXPECT_TRUE(bad.closedByPeer());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("server:HUVEComm: Refusing a message of 16777217 bytes on channel 1"), std::string::npos) << err;
        std::vector<uint8_t> got;
        good.sendFrame({7, 0, 0, 0, 't', 'o', 'p', '.', 'c', 'p', 'u', '0', 0});
        ASSERT_TRUE(good.recvFrame(got));
        EXPECT_EQ(got, words({7, 0}));
        EXPECT_EQ(s.target.closed.load(), 0); // the bad channel was never bound
    });
}

TEST(HuveReceiver, RequestSideDisconnectFreesTheSlot) {
    vp_testing::inFreshProcess([&] {
        Server s;
        Client c(s.port());
        ASSERT_EQ(c.greet(), 1u);
        std::vector<uint8_t> got;
        c.sendFrame({7, 0, 0, 0, 't', 'o', 'p', '.', 'c', 'p', 'u', '0', 0});
        ASSERT_TRUE(c.recvFrame(got));
        c.sendFrame(words({0, 0xDEAD}));
        EXPECT_TRUE(c.closedByPeer());
        EXPECT_TRUE(eventually([&] { return s.conn.receiver()->channelCount() == 0; }));
        EXPECT_EQ(s.target.closed.load(), 0); // no closure reported for it
    });
}

// Urgent data is a channel socket's exceptional condition: told from level 1 on, once, and the
// channel goes on (the bind behind it is answered).
TEST(HuveReceiver, UrgentDataIsToldFromLevelOne) {
    vp_testing::inFreshProcess([&] {
        Server s;
        const int saved = commlog::level();
        for (int level : {1, 0, 2}) {
            SCOPED_TRACE(level);
            Client c(s.port());
            const uint32_t id = c.greet();
            ASSERT_NE(id, 0u);
            commlog::setLogLevel(level);
            testing::internal::CaptureStderr();
            c.sendUrgent('!');
            c.sendFrame({7, 0, 0, 0, 't', 'o', 'p', '.', 'c', 'p', 'u', '0', 0});
            std::vector<uint8_t> got;
            const bool answered = c.recvFrame(got);
            c.sendFrame({9, 0, 0, 0});
            c.sendFrame(words({0, 14}));
            const bool again = c.recvFrame(got);
            const std::string err = testing::internal::GetCapturedStderr();
            commlog::setLogLevel(saved);
            ASSERT_TRUE(answered);
            ASSERT_TRUE(again);
            const std::string line =
                "server:HUVEComm: Exception Received on socket, channel id: " + std::to_string(id) + ", errno = ";
            const size_t at = err.find(line);
            EXPECT_EQ(at != std::string::npos, level >= 1) << err;
            if (at != std::string::npos) {
                EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
            }
        }
    });
}

TEST(HuveReceiver, ConnectionLimit) {
    vp_testing::inFreshProcess([&] {
        Server s;
        std::vector<std::unique_ptr<Client>> clients;
        for (size_t i = 0; i < kMaxChannels; ++i) {
            clients.push_back(std::make_unique<Client>(s.port()));
            ASSERT_EQ(clients.back()->greet(), i + 1);
        }
        const int saved = commlog::level();
        commlog::setLogLevel(2);
        testing::internal::CaptureStdout();
        Client refused(s.port());
        const uint32_t refusedId = refused.greet();
        const std::string out = testing::internal::GetCapturedStdout();
        commlog::setLogLevel(saved);
        EXPECT_EQ(refusedId, kMaxChannels + 1);
        EXPECT_EQ(refused.code(), kAcceptCode + 1);
        EXPECT_TRUE(refused.closedByPeer());
        // The refusal is told, then its greeting goes out like every other message.
        const std::string id = std::to_string(kMaxChannels + 1);
        const size_t told = out.find("server:HUVEComm: Refusing new client connection attempt due to connection limit, "
                                     "Channel ID = " + id + "\n");
        EXPECT_NE(told, std::string::npos) << out;
        EXPECT_NE(out.find("server:HUVEComm: Sending data size 8 on channel " + id + "\n", told), std::string::npos)
            << out;
        clients.front()->close();
        EXPECT_TRUE(eventually([&] { return s.conn.receiver()->channelCount() == kMaxChannels - 1; }));
        Client next(s.port());
        EXPECT_EQ(next.greet(), kMaxChannels + 2); // ids are never reused
        EXPECT_EQ(next.code(), kAcceptCode);
    });
}

// An exception on the receiving thread (here from the port-map answer it builds) is told with
// "tcp crash" and ends that thread alone: the process goes on, the channels are closed so their
// peers do not wait for answers, and the server still stops.
TEST(HuveReceiver, AnExceptionOnTheReceivingThreadIsToldAndEndsOnlyThatThread) {
    vp_testing::inFreshProcess([&] {
        Server s;
        std::atomic<bool> thrown{false};
        s.conn.setPortMapHandler([&](const uint8_t*, size_t) -> std::vector<uint8_t> {
            thrown = true;
            throw std::runtime_error("no port map");
        });
        Client asking(s.port()), other(s.port());
        ASSERT_EQ(asking.greet(), 1u);
        ASSERT_EQ(other.greet(), 2u);
        ASSERT_TRUE(eventually([&] { return s.conn.receiver()->channelCount() == 2; }));
        testing::internal::CaptureStdout();
        asking.sendFrame(words({0, 2}));
        EXPECT_TRUE(eventually([&] { return thrown.load(); }));
        EXPECT_TRUE(asking.closedByPeer());
        EXPECT_TRUE(other.closedByPeer());
        EXPECT_TRUE(s.conn.stop());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "tcp crash\n");
    });
}

TEST(HuveReceiver, ListenersTakeTheFirstFreePort) {
    vp_testing::inFreshProcess([&] {
        // Any port of the range may be held by another process (or its client's TIME_WAIT), so the
        // ranges start where the last listener bound.
        IPCReceiver a, b;
        ASSERT_TRUE(a.initialize("127.0.0.1", kFirstPort, kLastPort));
        const int32_t pa = a.getListenPort();
        ASSERT_TRUE(b.initialize("localhost", pa, kLastPort));
        EXPECT_GT(b.getListenPort(), pa);
        struct Case {
            const char* address;
            int32_t first, last;
        };
        // A name goes through the system's resolver: "127.1" is no dotted quad, but the resolver
        // reads it as 127.0.0.1.
        IPCReceiver named;
        ASSERT_TRUE(named.initialize("127.1", pa, kLastPort));
        std::string literal;
        EXPECT_TRUE(resolveListenAddress("127.1", literal));
        EXPECT_EQ(literal, "127.0.0.1");
        const Case refused[] = {{"127.0.0.1", pa, pa},       // taken
                                {"127.0.0.1", 47010, 47009}, // an empty range
                                {"192.0.2.1", 47010, 47011}, // an address this host does not have
                                {"name.invalid", 47010, 47011},
                                {"255.255.255.255", 47010, 47011}}; // counts as unresolved
        for (const Case& c : refused) {
            IPCReceiver r;
            testing::internal::CaptureStderr();
            commlog::setLogLevel(1);
            EXPECT_FALSE(r.initialize(c.address, c.first, c.last)) << c.address << " " << c.first;
            commlog::setLogLevel(0);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_NE(err.find("server:HUVEComm: "), std::string::npos);
            const bool unresolved = c.address[0] == 'n' || c.address[0] == '2';
            EXPECT_EQ(err.find("Could not resolve address of host: " + std::string(c.address) + ", errno = ") !=
                          std::string::npos,
                      unresolved)
                << err;
        }
    });
}

int procValue(const char* path) {
    std::ifstream in(path);
    int v = -1;
    in >> v;
    return v;
}

// A listener takes no address-reuse option: its port stays in use while the connections the
// server closed first linger, and a second listener on it fails as for any port in use.
// The listener is a connection of its own: bound port, host "localhost", channel id 0. Each
// client it accepts is a connection with the listener's port and host and the next channel id
// of the process, the first ever being 1.
TEST(HuveReceiver, TheListenerAndTheClientsItAcceptsAreConnections) {
    vp_testing::inFreshProcess([&] {
        std::unique_ptr<TCPIPConnection> listener = TCPIPConnection::createListener("127.0.0.1", kFirstPort, kLastPort);
        ASSERT_TRUE(listener);
        EXPECT_GE(listener->port(), kFirstPort);
        EXPECT_LE(listener->port(), kLastPort);
        EXPECT_EQ(listener->host(), "localhost");
        EXPECT_EQ(listener->channelId(), 0u);
        EXPECT_TRUE(listener->hasSocket());
        EXPECT_EQ(listener->accept(), nullptr); // nobody is waiting
        for (uint32_t id : {1u, 2u}) {
            TCPIPConnection client;
            ASSERT_TRUE(client.connectTo("127.0.0.1", listener->port()));
            pollfd p{listener->serverSocket()->descriptor(), POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 5000), 1); // hang guard
            std::unique_ptr<TCPIPConnection> peer = listener->accept();
            ASSERT_TRUE(peer);
            EXPECT_EQ(peer->port(), listener->port());
            EXPECT_EQ(peer->host(), "localhost");
            EXPECT_EQ(peer->channelId(), id);
            EXPECT_EQ(client.port(), listener->port());
        }
    });
}

TEST(HuveReceiver, APortWhoseConnectionsLingerIsInUse) {
    vp_testing::inFreshProcess([&] {
        int32_t port = 0;
        {
            IPCReceiver r;
            ASSERT_TRUE(r.initialize("127.0.0.1", kFirstPort, kLastPort));
            port = r.getListenPort();
            r.setAccepting(true);
            ASSERT_TRUE(r.start());
            TCPIPConnection c;
            ASSERT_TRUE(c.connectWithGreeting("127.0.0.1", port));
            ASSERT_TRUE(eventually([&] { return r.channelCount() == 1; }));
            r.stop(); // the server's side closes first, and waits in TIME_WAIT
            MessageBuffer m;
            EXPECT_FALSE(c.receiveMessage(m));
        }
        IPCReceiver again;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(again.initialize("127.0.0.1", port, port));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("server:HUVEComm: Failed to connect to any port in range, errno = "), std::string::npos)
            << err;
    });
}

// A port this process may not bind ends the search with "Binding socket failed" alone.
TEST(HuveReceiver, APortThisUserMayNotTakeIsToldOnce) {
    if (procValue("/proc/sys/net/ipv4/ip_unprivileged_port_start") < 2)
        GTEST_SKIP() << "every user may bind every port here";
    vp_testing::inFreshProcess([&] {
        // Without the capability to bind the ports below 1024, when this process has it.
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2] = {};
        ASSERT_EQ(::syscall(SYS_capget, &head, caps), 0);
        caps[CAP_NET_BIND_SERVICE / 32].effective &= ~(1u << (CAP_NET_BIND_SERVICE % 32));
        ASSERT_EQ(::syscall(SYS_capset, &head, caps), 0);
        IPCReceiver r;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.initialize("127.0.0.1", 1, 2));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("server:HUVEComm: Binding socket failed, errno = 13\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("Failed to connect to any port in range"), std::string::npos) << err;
    });
}

// While accepting is off, clients wait in the listener's queue of 128: the kernel completes the
// handshake of one more, and the next client's is not answered.
TEST(HuveReceiver, TheListenerQueuesAtMost128Clients) {
    if (procValue("/proc/sys/net/core/somaxconn") < 128) GTEST_SKIP() << "the host caps listen queues below 128";
    vp_testing::inFreshProcess([&] {
        IPCReceiver r;
        ASSERT_TRUE(r.initialize("127.0.0.1", kFirstPort, kLastPort));
        ASSERT_TRUE(r.start());
        std::vector<int> clients;
        int connected = 0;
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            clients.push_back(fd);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(r.getListenPort()));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool atOnce = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ASSERT_TRUE(atOnce || errno == EINPROGRESS) << std::strerror(errno);
            // A handshake the queue takes is done at once; the bound is only for a busy host.
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 2000) != 1) break;
            int error = 0;
            socklen_t len = sizeof error;
            ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len), 0);
            ASSERT_EQ(error, 0);
            ++connected;
        }
        EXPECT_EQ(connected, 129);
        for (int fd : clients) ::close(fd);
    });
}

TEST(HuveReceiver, ConnServerStartAndStop) {
    vp_testing::inFreshProcess([&] {
        ConnServer& c = ConnServer::getInstance();
        commlog::setLogLevel(2);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(c.stop());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "server:HUVEComm: ConnServer wasn't running\n");
        commlog::setLogLevel(0);
        c.initialize("127.0.0.1", kFirstPort, kLastPort, nullptr);
        ASSERT_TRUE(c.start());
        const int32_t port = c.getPort();
        EXPECT_TRUE(c.start()); // no second listener
        EXPECT_EQ(c.getPort(), port);
        // The guest network is kept off the listener while it is open, at any loopback address.
        EXPECT_TRUE(vqm::isOwnListener("127.0.0.1", static_cast<uint16_t>(port)));
        EXPECT_TRUE(vqm::isOwnListener("127.0.0.2", static_cast<uint16_t>(port)));
        EXPECT_TRUE(c.stop());
        EXPECT_FALSE(vqm::isOwnListener("127.0.0.1", static_cast<uint16_t>(port)));
        EXPECT_FALSE(c.running());
        ConnServer::deleteInstance();
    });
}

// The listener is made first and handed to the receiver; when the receiver cannot make its wake
// pipe, that step is told by its own line, not as a port failure, and a later start succeeds.
TEST(HuveReceiver, ConnServerToldWhenTheReceiverCannotTakeTheListener) {
    const std::string tooMany = std::string(", errno = 24\n") + std::strerror(24) + "\n";
    // Room for one more descriptor: the listener's socket, not the channel lock's semaphore;
    // for two: the listener and the semaphore (whose descriptor is closed once it is mapped),
    // not the pipe's two.
    const std::pair<int, std::string> cases[] = {
        {1, "server:HUVEComm: m_rwlockChannels.create(makeUniqueName(\"WJQ_RWLockChannels\").c_str(), true) failed" +
                tooMany},
        {2, "server:HUVEComm: pipe(m_updatePipe) != -1 failed" + tooMany}};
    for (const auto& [room, first] : cases) {
        vp_testing::inFreshProcess([&, room = room, first = first] {
            ConnServer& c = ConnServer::getInstance();
            c.initialize("127.0.0.1", kFirstPort, kLastPort, nullptr);
            testing::internal::CaptureStderr(); // opens a file of its own before the count
            rlimit saved{};
            ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
            rlim_t limit = 0;
            int free = 0;
            while (free < room && limit < saved.rlim_cur) {
                if (::fcntl(static_cast<int>(limit), F_GETFD) == -1) ++free;
                ++limit;
            }
            ASSERT_EQ(free, room);
            rlimit tight = saved;
            tight.rlim_cur = limit;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
            const bool started = c.start();
            ::setrlimit(RLIMIT_NOFILE, &saved);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_FALSE(started);
            EXPECT_FALSE(c.running());
            EXPECT_EQ(err, first + "server:HUVEComm: init() failed" + tooMany +
                               "server:HUVEComm: m_ipcReceiver->initialize(conn) failed" + tooMany);
            ASSERT_TRUE(c.start());
            c.enableConnections();
            TCPIPConnection client;
            EXPECT_TRUE(client.connectWithGreeting("127.0.0.1", c.getPort()));
            EXPECT_TRUE(c.stop());
            ConnServer::deleteInstance();
        });
    }
}

} // namespace
