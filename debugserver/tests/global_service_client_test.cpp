// Instance 0's service_connect and service_disconnect, called from inside the process.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/tcp_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace oniv;
using namespace oniv::r0master;

namespace {
struct Call {
    const char* method;
    const char* host;
    uint64_t port; // 0: the server's
    int32_t code;
    const char* text; // of the error
};
} // namespace

TEST(GlobalServiceClient, ConnectsAndDisconnectsForCallersInTheProcess) {
    OnivGlobalInstance served;
    impl::OnivTcpServer server(&served);
    ASSERT_EQ(server.bindAndListen(7100, 7163), E_ok);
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
    const uint16_t unused = ntohs(at.sin_port);
    OnivGlobalInstance gi;
    OnivLocalInstance local(gi, "client.local");
    const Call calls[] = {
        {"service_disconnect", "127.0.0.1", 0, E_internal_error, "Cannot disconnect Oniv Client.Oniv client not created"},
        {"service_connect", "127.0.0.1", 0x10000, E_data_size_error, "Port is too large"},
        {"service_connect", "127.0.0.1", unused, E_connection_refused, "Failed to connect to OnivService"},
        {"service_connect", "127.0.0.1", 0, E_ok, ""},
        {"service_connect", "127.0.0.1", 0, E_already_connected, "Failed to connect to OnivService"},
        {"service_disconnect", "localhost", 0, E_not_connected, "Failed to disconnect from OnivService."},
        {"service_disconnect", "127.0.0.1", 0, E_ok, ""},
    };
    for (const Call& c : calls) {
        OnivRequest r;
        r.beginWithMethodName(c.method, 0);
        r.writer.putMemberString(U64JsonMemberKey::make("hostname"), c.host);
        r.writer.addMemberU64(U64JsonMemberKey::make("port"), c.port ? c.port : server.port());
        local.caller().channel->lastErrorText.clear();
        EXPECT_EQ(sendRequestAndWaitForResponse(*local.caller().channel, r, false), c.code == E_ok) << c.method;
        EXPECT_EQ(r.errorCode, c.code) << c.method << " " << c.port;
        EXPECT_EQ(local.caller().channel->lastErrorText, c.text) << c.method << " " << c.port;
    }
    ::close(held);
}
