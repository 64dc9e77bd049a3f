// Sockets and the socket set over loopback: port search, refusals, misuse, a peer's close and
// the wakes of the set; the server's listening address.
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/tcp_server.h"
#include "dbgsrv/tcp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace oniv;
using oniv::impl::OnivTcpSocket;
using oniv::impl::OnivTcpSocketSet;

namespace {
const OnivLogger kLog("test.Socket");

std::unique_ptr<OnivTcpSocket> listening(uint16_t lo, uint16_t hi, int32_t* rc = nullptr) {
    std::unique_ptr<OnivTcpSocket> s(new OnivTcpSocket(kLog, 0));
    EXPECT_EQ(s->create(), E_ok);
    const int32_t r = s->bindAndListen(lo, hi, false);
    if (rc) *rc = r;
    return s;
}

template <class F>
void expectInternalError(F f, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no error: " << text;
    } catch (const r0master::OnivErrorException& e) {
        EXPECT_EQ(e.getErrorCode(), E_internal_error);
        EXPECT_EQ(e.getMessage(), text);
    }
}
} // namespace

TEST(TcpSocket, PortSearchTakesTheNextFreePortAndStopsAtTheHighest) {
    auto first = listening(7100, 7163);
    ASSERT_TRUE(first->isListening());
    const uint16_t taken = first->localPort();
    auto second = listening(taken, 7163);
    EXPECT_GT(second->localPort(), taken);
    int32_t rc = 0;
    auto none = listening(taken, taken, &rc);
    EXPECT_EQ(rc, E_socket_error);
    EXPECT_FALSE(none->isListening());
}

// A server that closed its accepted connection first leaves the port in TIME_WAIT: the next
// listener passes over it, as over any port in use.
TEST(TcpSocket, APortInTimeWaitCountsAsInUse) {
    uint16_t port = 0;
    {
        auto first = listening(7100, 7163);
        ASSERT_TRUE(first->isListening());
        port = first->localPort();
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
        std::unique_ptr<OnivTcpSocket> accepted;
        for (int i = 0; i < 1000 && !accepted; ++i) {
            accepted = first->accept();
            if (!accepted) std::this_thread::yield();
        }
        ASSERT_TRUE(accepted);
        // The server's side closes first and keeps the TIME_WAIT; the peer's close follows.
        EXPECT_EQ(accepted->close(), E_ok);
        char byte;
        EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
        ::close(peer);
    }
    auto second = listening(port, uint16_t(port + 36));
    ASSERT_TRUE(second->isListening());
    EXPECT_GT(second->localPort(), port);
}

// Servers starting together race for the same ports: each takes a free one rather than fail.
TEST(TcpSocket, ServersStartingTogetherEachFindAPort) {
    constexpr int kServers = 8;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::unique_ptr<OnivTcpSocket>> sockets;
        for (int i = 0; i < kServers; ++i) {
            sockets.emplace_back(new OnivTcpSocket(kLog, 0));
            ASSERT_EQ(sockets.back()->create(), E_ok);
        }
        std::atomic<int> ready{0};
        std::vector<int32_t> rc(kServers, -1);
        std::vector<std::thread> threads;
        for (int i = 0; i < kServers; ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (ready.load() < kServers) {
                }
                rc[i] = sockets[i]->bindAndListen(7164, 7199, false);
            });
        for (auto& t : threads) t.join();
        std::set<uint16_t> ports;
        for (int i = 0; i < kServers; ++i) {
            ASSERT_EQ(rc[i], E_ok) << "round " << round << ", server " << i;
            ports.insert(sockets[i]->localPort());
        }
        EXPECT_EQ(ports.size(), size_t(kServers));
    }
}

TEST(TcpSocket, MisuseIsAnInternalError) {
    OnivTcpSocket s(kLog, 0);
    expectInternalError([&] { s.connect("127.0.0.1", 1, 10); }, "OnivTcpSocket::connect(): Socket not yet created.");
    expectInternalError([&] { s.bindAndListen(1, 2, false); },
                        "OnivTcpSocket::bindAndListen(): Socket not yet created.");
    expectInternalError([&] { s.accept(); }, "OnivTcpSocket::accept(): Socket must be a server socket (call "
                                             "bindAndListen() before accepting connections).");
    EXPECT_EQ(s.close(), E_socket_error);
    ASSERT_EQ(s.create(), E_ok);
    expectInternalError([&] { s.create(); }, "OnivTcpSocket::create(): Socket was already created.");
    expectInternalError([&] { s.bindAndListen(0, 10, false); },
                        "OnivTcpSocket::bindAndListen(): Invalid ports specified");
    expectInternalError([&] { s.bindAndListen(10, 9, false); },
                        "OnivTcpSocket::bindAndListen(): Invalid ports specified");
}

TEST(TcpSocket, ConnectsSendsReceivesAndSeesThePeerClose) {
    auto server = listening(7100, 7163);
    OnivTcpSocket client(kLog, 0);
    ASSERT_EQ(client.create(), E_ok);
    ASSERT_EQ(client.connect("127.0.0.1", server->localPort(), 1000), E_ok);
    std::unique_ptr<OnivTcpSocket> accepted;
    OnivTcpSocketSet set(kLog, 0);
    set.addSocket(server.get());
    set.addSocket(server.get()); // once only
    EXPECT_EQ(set.sockets().size(), 1u);
    for (int i = 0; i < 100 && !accepted; ++i) {
        set.waitForEvent(100);
        accepted = server->accept();
    }
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->peerText().rfind("127.0.0.1:", 0), 0u);
    // Exactly one full chunk, then nothing: read at once, without blocking.
    client.queueSendData(std::string(4096, 'x'));
    EXPECT_EQ(client.sendPendingData(), E_ok);
    set.addSocket(accepted.get());
    for (int i = 0; i < 100 && accepted->peekPendingReceivedData().size() < 4096; ++i) {
        set.waitForEvent(100);
        EXPECT_EQ(accepted->sendReceive(), E_ok);
    }
    EXPECT_EQ(accepted->peekPendingReceivedData(), std::string(4096, 'x'));
    accepted->consumeReceivedData(4000);
    EXPECT_EQ(accepted->peekPendingReceivedData().size(), 96u);
    client.close();
    for (int i = 0; i < 100 && accepted->isConnected(); ++i) {
        set.waitForEvent(100);
        EXPECT_EQ(accepted->sendReceive(), E_ok);
    }
    EXPECT_FALSE(accepted->isConnected());
    EXPECT_FALSE(accepted->hasDescriptor());
}

TEST(TcpSocket, ConnectFailuresAreCodes) {
    // A port bound but not listening refuses connections, and no other test can take it
    // meanwhile, as one freed from the servers' range could be.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const uint16_t port = ntohs(at.sin_port);
    OnivTcpSocket s(kLog, 0);
    ASSERT_EQ(s.create(), E_ok);
    EXPECT_EQ(s.connect("127.0.0.1", port, 1000), E_connection_refused);
    ::close(held);
    OnivTcpSocket unresolved(kLog, 0);
    ASSERT_EQ(unresolved.create(), E_ok);
    EXPECT_EQ(unresolved.connect("no-such-host.invalid", 7100, 100), E_socket_error);
}

// What the system refuses is a code, never misuse: a socket() over the descriptor limit leaves
// connect and bindAndListen failing as system calls, and a port this user may not take ends the
// port search instead of being passed over.
TEST(TcpSocket, SystemRefusalsAreCodes) {
    {
        // The next descriptor number is the limit: socket() is refused with EMFILE.
        const int next = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(next, 0);
        ::close(next);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit low = old;
        low.rlim_cur = rlim_t(next);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        OnivTcpSocket refused(kLog, 0), listener(kLog, 0);
        const int32_t created = refused.create();
        const int32_t listenerCreated = listener.create();
        int32_t connected = -1, bound = -1;
        try {
            connected = refused.connect("127.0.0.1", 7100, 100);
            bound = listener.bindAndListen(7100, 7163, false);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        ::setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_EQ(created, E_socket_error);
        EXPECT_EQ(listenerCreated, E_socket_error);
        EXPECT_EQ(connected, E_socket_error);
        EXPECT_EQ(bound, E_socket_error);
        EXPECT_FALSE(listener.isListening());
        // The port range is still checked first.
        expectInternalError([&] { listener.bindAndListen(0, 10, false); },
                            "OnivTcpSocket::bindAndListen(): Invalid ports specified");
    }
    int firstFree = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> firstFree;
    if (firstFree < 25) GTEST_SKIP() << "every port may be taken by every user";
    // A user that may not take ports below firstFree asks for a range that crosses it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        OnivTcpSocket s(kLog, 0);
        if (s.create() != E_ok) ::_exit(4);
        const int32_t rc = s.bindAndListen(uint16_t(firstFree - 24), uint16_t(firstFree + 5), false);
        ::_exit(rc == E_socket_error && !s.isListening() ? 0 : s.isListening() ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no user without the right to take low ports";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a port at or above " << firstFree << " was taken";
}

TEST(TcpSocketSet, EachWakeEndsOneWait) {
    OnivTcpSocketSet set(kLog, 0);
    set.stopWaitForEvent();
    set.stopWaitForEvent();
    EXPECT_EQ(set.waitForEvent(5000), E_ok);
    EXPECT_EQ(set.waitForEvent(5000), E_ok);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(set.waitForEvent(50), E_timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

namespace {
// An IPv4 address of this machine other than loopback; empty without one.
std::string externalAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::string();
    std::string found;
    for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN];
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}
} // namespace

TEST(TcpServer, OtherHostsOnlyWhenRemoteConnectionsAreAllowed) {
    const std::string external = externalAddress();
    if (external.empty()) GTEST_SKIP() << "no address but loopback";
    struct Case {
        const char* allow; // null: unset
        int32_t externalResult;
    } cases[] = {{nullptr, E_connection_refused}, {"0", E_connection_refused}, {"1", E_ok}, {"0x1", E_ok}};
    for (const Case& c : cases) {
        if (c.allow)
            ::setenv("ONIV_ALLOW_REMOTE_CONNECTION", c.allow, 1);
        else
            ::unsetenv("ONIV_ALLOW_REMOTE_CONNECTION");
        impl::OnivTcpServer server;
        ASSERT_EQ(server.bindAndListen(7100, 7163), E_ok);
        for (const std::string& host : {std::string("127.0.0.1"), external}) {
            OnivTcpSocket s(kLog, 0);
            ASSERT_EQ(s.create(), E_ok);
            EXPECT_EQ(s.connect(host, server.port(), 1000), host == external ? c.externalResult : E_ok)
                << host << " " << (c.allow ? c.allow : "unset");
        }
    }
    ::unsetenv("ONIV_ALLOW_REMOTE_CONNECTION");
}
