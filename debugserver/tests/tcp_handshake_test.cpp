// The TCP server's handshake against real peers: python3 sockets, python3-websockets and curl.
#include "dbgsrv/tcp_server.h"
#include "run_command.h"
#include "vp_testing/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {
std::string run(const std::string& command) { return runCommand(command); }
} // namespace

TEST(TcpHandshake, RealPeersGetTheirAnswers) {
    oniv::impl::OnivTcpServer server;
    ASSERT_EQ(server.bindAndListen(7100, 7163), 0);
    const std::string port = std::to_string(server.port());
    // Debian's own python3, which has python3-websockets.
    const std::string peer = run("timeout 20 /usr/bin/python3 " VP_HANDSHAKE_PEER " " + port + " 2>&1");
    EXPECT_NE(peer.find("'OnivRpc/1.0 200 OK\\r\\nSupported-Formats: OnivU64Json, OnivJson, JsonRpcOverHttp\\r\\n"
                        "\\r\\n'"),
              std::string::npos)
        << peer;
    EXPECT_NE(peer.find("'OnivRpc/1.0 505 OnivRpc version not supported\\r\\n\\r\\n'"), std::string::npos) << peer;
    EXPECT_NE(peer.find("websocket OnivJson\npong\nclosed 1000 Client close requested"), std::string::npos) << peer;
    for (const char* close : {"unmasked 88 1000 Client close requested", "continuation 88 1002 Unexpected continuation frame",
                              "mixed 88 1002 Mixed binary/text data", "opcode 88 1002 Unexpected frame type",
                              "close 88 1000 Client close requested"})
        EXPECT_NE(peer.find(close), std::string::npos) << close << "\n" << peer;
    const std::string curl = run("timeout 40 curl -s -i -m 30 -H 'Content-Type: text/plain' --data '{}' "
                                 "http://127.0.0.1:" + port + "/ 2>&1");
    EXPECT_EQ(curl.rfind("HTTP/1.1 415 Unsupported Media Type (use application/json or application/json-rpc)\r\n", 0),
              0u)
        << curl;
    const std::string origin = run("timeout 40 curl -s -i -m 30 -H 'Origin: http://evil.example' --json '{}' "
                                   "http://127.0.0.1:" + port + "/ 2>&1");
    EXPECT_EQ(origin.rfind("HTTP/1.1 403 Forbidden (Origin not allowed)\r\n", 0), 0u) << origin;
}

// Stopping a started server closes each connected client, as the clients see it, and keeps none.
TEST(TcpHandshake, StopServerClosesEveryClient) {
    oniv::impl::OnivTcpServer server;
    ASSERT_EQ(server.bindAndListen(7100, 7163), 0);
    const std::string script =
        "import socket,sys\n"
        "cs=[socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=10) for _ in range(3)]\n"
        "for c in cs:\n"
        "    c.sendall(b'CONNECT / OnivRpc/1.0\\r\\nSupported-Formats: OnivJson\\r\\n\\r\\n')\n"
        "    b=b''\n"
        "    while not b.endswith(b'\\r\\n\\r\\n'): b+=c.recv(1)\n"
        "print('ready',flush=True)\n"
        "n=0\n"
        "for c in cs:\n"
        "    if c.recv(100)==b'': n+=1\n"
        "print('closed',n,flush=True)\n";
    const vp_testing::TempDir dir; // a folder of this run: no other run writes the script there
    const std::string path = dir.file("stop_server_peer.py");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(script.c_str(), file);
    std::fclose(file);
    FILE* peer = ::popen(("timeout 20 /usr/bin/python3 " + path + " " + std::to_string(server.port()) + " 2>&1").c_str(),
                         "r");
    ASSERT_NE(peer, nullptr);
    char line[128] = {0};
    ASSERT_NE(std::fgets(line, sizeof line, peer), nullptr);
    EXPECT_STREQ(line, "ready\n");
    EXPECT_EQ(server.connectionCount(), 3u);
    server.stopServer();
    EXPECT_EQ(server.connectionCount(), 0u);
    std::string rest;
    while (std::fgets(line, sizeof line, peer)) rest += line;
    ::pclose(peer);
    EXPECT_EQ(rest, "closed 3\n");
    server.stopServer(); // once only: a second call finds nothing to stop
}
