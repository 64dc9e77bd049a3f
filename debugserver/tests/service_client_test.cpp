// Connections out to other debug servers: a python3 server that is silent, refuses or serves
// and then goes, and this process's own TCP server.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/handshake.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/rpc_adapter_tcp.h"
#include "dbgsrv/service_client.h"
#include "dbgsrv/tcp_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using namespace oniv;

namespace {
// The python server, started in the background; its port is its first line.
struct Peer {
    explicit Peer(const std::string& mode) {
        pipe = ::popen(("timeout 20 /usr/bin/python3 " VP_SERVICE_PEER " " + mode + " 2>&1").c_str(), "r");
        char line[64] = {0};
        if (pipe && std::fgets(line, sizeof line, pipe)) port = uint16_t(std::atoi(line));
    }
    std::string rest() {
        std::string out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        return out;
    }
    ~Peer() {
        if (pipe) ::pclose(pipe);
    }
    FILE* pipe = nullptr;
    uint16_t port = 0;
};

template <class F>
bool eventually(F f) {
    for (int i = 0; i < 500; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
} // namespace

TEST(ServiceClient, FailedConnectsLeaveNothingBehind) {
    r0master::OnivGlobalInstance gi;
    impl::OnivServiceClient client(&gi);
    struct Case {
        const char* mode;
        int32_t code;
        const char* answer;
    } cases[] = {
        {"silent", E_timeout, ""},
        // A server that goes without answering is waited out as a silent one is.
        {"close", E_timeout, ""},
        {"refuse", E_not_compatible, "OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\nAllow: CONNECT"},
        {"upgrade", E_not_compatible,
         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: OnivJson"},
    };
    for (const Case& c : cases) {
        Peer peer(c.mode);
        ASSERT_NE(peer.port, 0) << c.mode;
        std::string answer = "old";
        const auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        EXPECT_EQ(client.connectService("127.0.0.1", peer.port, 1000, answer), c.code) << c.mode;
        const std::string warned = testing::internal::GetCapturedStdout();
        // An accept value that answers no key of this side is named.
        EXPECT_EQ(warned.find("OnivRpcAdapterTcp::parseHeaderLines(): unpected accept key; expected  but got "
                              "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\n") != std::string::npos,
                  std::string(c.mode) == "upgrade")
            << c.mode << " " << warned;
        if (c.code == E_timeout) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        }
        EXPECT_EQ(answer, c.answer) << c.mode;
        EXPECT_EQ(client.connectionCount(), 0u) << c.mode;
        EXPECT_NE(peer.rest().find("header 'CONNECT / OnivRpc/1.0\\r\\nSupported-Formats: OnivU64Json, OnivJson'"),
                  std::string::npos)
            << c.mode;
    }
    // Nothing listens on the port the refusing peer had.
    std::string answer;
    Peer gone("none");
    const uint16_t port = gone.port;
    gone.rest();
    EXPECT_EQ(client.connectService("127.0.0.1", port, 1000, answer), E_connection_refused);
    EXPECT_EQ(client.connectionCount(), 0u);
    // At the client's own level each attempt is told, ending with its code's name.
    ::setenv("ONIV_TCP_CLIENT_VERBOSE", "1", 1);
    testing::internal::CaptureStdout();
    {
        impl::OnivServiceClient told(&gi);
        EXPECT_EQ(told.connectService("127.0.0.1", port, 1000, answer), E_connection_refused);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    ::unsetenv("ONIV_TCP_CLIENT_VERBOSE");
    const std::string p = "onivLogInfo: framework.ServiceClient ";
    for (const std::string& line :
         {p + "OnivServiceClient::OnivServiceClient(): verbose logging enabled (level 1)\n",
          p + "OnivServiceClient::connectService(hostname=127.0.0.1, port=" + std::to_string(port) +
              ", timeout=1000) enter\n",
          p + "OnivServiceClient::connectService(): leave (E_connection_refused)\n",
          p + "OnivServiceClient: stopping and disconnecting from all servers.\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

// The adapter's own state through the client side of the handshake: only a Disconnected adapter
// on a connected socket starts one, and each outcome leaves the state and socket the peer sees.
TEST(ServiceClient, TheHandshakeMovesTheAdapterThroughItsStates) {
    r0master::OnivGlobalInstance gi;
    struct Case {
        const char* mode;
        int32_t code;
        int32_t state;
        bool socketOpen;
        uint64_t peerFormats;
    } cases[] = {
        {"silent", E_timeout, impl::Disconnected, true, 0},
        {"refuse", E_not_compatible, impl::Disconnected, false, 0},
        {"upgrade", E_not_compatible, impl::Disconnected, false, 0},
        {"serve", E_ok, impl::Connected, true, 0x04},
    };
    for (const Case& c : cases) {
        Peer peer(c.mode);
        ASSERT_NE(peer.port, 0) << c.mode;
        OnivLogger logger("test");
        impl::OnivTcpSocket socket(logger, 0);
        ASSERT_EQ(socket.create(), E_ok);
        ASSERT_EQ(socket.connect("127.0.0.1", peer.port, 1000), E_ok) << c.mode;
        impl::OnivRpcAdapterTcp adapter(&socket, FormatOnivU64Json, &gi);
        EXPECT_EQ(adapter.connectionState(), impl::Disconnected);
        std::string answer;
        testing::internal::CaptureStdout();
        EXPECT_EQ(adapter.handshakeClient(answer, 500), c.code) << c.mode;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(adapter.connectionState(), c.state) << c.mode;
        EXPECT_EQ(socket.isConnected(), c.socketOpen) << c.mode;
        EXPECT_EQ(adapter.peerFormats(), c.peerFormats) << c.mode;
        // A connected adapter does not shake hands again.
        if (c.code == E_ok) {
            EXPECT_EQ(adapter.format(), FormatOnivJson);
            EXPECT_EQ(adapter.handshakeClient(answer, 500), E_socket_error);
        }
        adapter.disconnect();
        if (socket.isConnected()) socket.close();
        peer.rest();
    }
}

// The server's end of a connection never runs the client's handshake.
TEST(ServiceClient, AServerAdapterDoesNotShakeHandsAsAClient) {
    r0master::OnivGlobalInstance gi;
    Peer peer("serve");
    ASSERT_NE(peer.port, 0);
    OnivLogger logger("test");
    impl::OnivTcpSocket socket(logger, 0);
    ASSERT_EQ(socket.create(), E_ok);
    ASSERT_EQ(socket.connect("127.0.0.1", peer.port, 1000), E_ok);
    impl::OnivRpcAdapterTcp adapter(&socket, FormatOnivU64Json, &gi);
    EXPECT_EQ(adapter.adapterRole(), 0);
    EXPECT_EQ(adapter.channelConnection(), nullptr);
    adapter.registerAs(impl::OnivRpcAdapterTcp::Server, &gi, 7);
    EXPECT_EQ(adapter.adapterRole(), impl::OnivRpcAdapterTcp::Server);
    EXPECT_EQ(adapter.channelConnection(), &gi);
    EXPECT_EQ(adapter.channelId(), 7u);
    std::string answer;
    EXPECT_EQ(adapter.handshakeClient(answer, 500), E_socket_error);
    EXPECT_EQ(adapter.connectionState(), impl::Disconnected);
    adapter.disconnect();
    socket.close();
    peer.rest();
}

TEST(ServiceClient, InstancesOfTheServerAreReachedAndTheirCallsAnsweredWhenItGoes) {
    r0master::OnivGlobalInstance gi;
    impl::OnivServiceClient client(&gi);
    Peer peer("serve");
    std::string answer;
    ASSERT_EQ(client.connectService("127.0.0.1", peer.port, 1000, answer), E_ok);
    // The server registered an instance through the connection; it is called like any other.
    uint64_t remote = 0;
    ASSERT_TRUE(eventually([&] {
        for (const InstanceInfo& i : gi.listInstances("client.remote")) remote = i.instId;
        return remote != 0;
    }));
    r0master::OnivLocalInstance local(gi, "client.local");
    r0master::OnivRequest ping;
    ping.beginWithMethodName("instance_ping", remote);
    EXPECT_FALSE(sendRequestAndWaitForResponse(*local.caller().channel, ping, false));
    EXPECT_EQ(ping.errorCode, E_not_connected);
    EXPECT_NE(local.caller().channel->lastErrorText.find("Connection lost while waiting for a response"),
              std::string::npos)
        << local.caller().channel->lastErrorText;
    const std::string out = peer.rest();
    EXPECT_NE(out.find("registered {\"id\": 1, \"jsonrpc\": \"2.0\", \"result\": {\"instId\": "), std::string::npos)
        << out;
    EXPECT_NE(out.find("asked instance_ping"), std::string::npos) << out;
    // The connection and its instance are gone: the key can be connected again.
    EXPECT_TRUE(eventually([&] { return client.connectionCount() == 0; }));
    EXPECT_TRUE(gi.listInstances("client.remote").empty());
}

TEST(ServiceClient, ConnectsToAServerOncePerHostAsWritten) {
    r0master::OnivGlobalInstance served;
    impl::OnivTcpServer server(&served);
    ASSERT_EQ(server.bindAndListen(7100, 7163), E_ok);
    r0master::OnivGlobalInstance gi;
    std::string answer;
    {
        impl::OnivServiceClient client(&gi);
        EXPECT_EQ(client.connectService("localhost", server.port(), 1000, answer), E_ok);
        EXPECT_EQ(client.connectService("localhost", server.port(), 1000, answer), E_already_connected);
        EXPECT_EQ(client.connectService("127.0.0.1", server.port(), 1000, answer), E_ok);
        EXPECT_EQ(client.connectionCount(), 2u);
        // The client's adapters: registered channels of its global instance, as the client end,
        // with the forms this server offers (OnivU64Json, OnivJson, JsonRpcOverHttp).
        size_t adapters = 0;
        for (uint64_t id = 0; id < 8; ++id) {
            if (!gi.hasChannel(id)) continue;
            auto* a = dynamic_cast<impl::OnivRpcAdapterTcp*>(gi.getChannelInterface(id));
            if (!a) continue;
            ++adapters;
            EXPECT_EQ(a->adapterRole(), impl::OnivRpcAdapterTcp::Client);
            EXPECT_EQ(a->channelConnection(), &gi);
            EXPECT_EQ(a->channelId(), id);
            EXPECT_EQ(a->peerFormats(), 0x0Du);
        }
        EXPECT_EQ(adapters, 2u);
        EXPECT_TRUE(eventually([&] { return server.connectionCount() == 2; }));
        EXPECT_EQ(client.disconnectService("localhost", server.port()), E_ok);
        EXPECT_EQ(client.disconnectService("example", server.port()), E_not_connected);
        EXPECT_TRUE(eventually([&] { return client.connectionCount() == 1 && server.connectionCount() == 1; }));
    }
    // The client's end closed the rest.
    EXPECT_TRUE(eventually([&] { return server.connectionCount() == 0; }));
}
