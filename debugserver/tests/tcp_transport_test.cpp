// Calls of the global instance from real clients over TCP: python3 sockets with OnivJson
// frames, curl with JSON-RPC over HTTP, python3-websockets.
#include "dbgsrv/global_instance.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/tcp_server.h"
#include "run_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <unistd.h>
#include <string>
#include <vector>

namespace {
std::string run(const std::string& command) { return runCommand(command); }

struct Served {
    oniv::r0master::OnivGlobalInstance gi;
    oniv::impl::OnivTcpServer server{&gi};
    std::string port;
    Served() {
        EXPECT_EQ(server.bindAndListen(7100, 7163), 0);
        port = std::to_string(server.port());
    }
    std::string peer(const std::string& mode, const std::string& extra = "/nonexistent.so") {
        // Debian's own python3, which has python3-websockets.
        return run("timeout 20 /usr/bin/python3 " VP_TRANSPORT_PEER " " + port + " " + mode + " " + extra + " 2>&1");
    }
};
} // namespace

TEST(TcpTransport, RegistersAndListsOverEachForm) {
    for (const char* mode : {"onivjson", "websocket"}) {
        Served s;
        const std::string out = s.peer(mode);
        // The registration names the connection's channel, not the client's 99.
        EXPECT_NE(out.find("registered {\"id\": 1, \"jsonrpc\": \"2.0\", \"result\": {\"instId\": 2, \"instName\": "
                           "\"client.py_" + std::string(mode) + "\"}}"),
                  std::string::npos)
            << mode << "\n" << out;
        EXPECT_NE(out.find("listed {\"id\": 8589934594, \"jsonrpc\": \"2.0\", \"result\": [{\"instId\": 0, "
                           "\"instName\": \"framework.GlobalInstance\"}, {\"instId\": 2, \"instName\": \"client.py_" +
                           std::string(mode) + "\"}]}"),
                  std::string::npos)
            << mode << "\n" << out;
    }
    // The malformed frame before the listing was logged and dropped: the listing is the next answer.
    Served s;
    testing::internal::CaptureStdout();
    const std::string out = s.peer("onivjson");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("}}\nlisted {"), std::string::npos) << out;
    EXPECT_NE(log.find("OnivJson: Error while parsing JSON:\n"), std::string::npos) << log;
}

TEST(TcpTransport, AFrameLengthIsOneDecimalNumberWhateverItsDigits) {
    Served s;
    testing::internal::CaptureStdout();
    const std::string out = s.peer("lengths");
    const std::string log = testing::internal::GetCapturedStdout();
    // Leading zeros are part of the number; a number past the limit is too large, not unreadable,
    // and its frame is dropped unanswered. A text ends at a zero byte that the length counts.
    EXPECT_NE(out.find("zeros True\nterminated True\nlong then 3 True\nhttp then HTTP/1.1 200 OK 4\n"),
              std::string::npos)
        << out;
    EXPECT_NE(log.find("Received message of with implausible size (18446744073709551615). Ignoring.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Received message of with implausible size (99999999999). Ignoring.\n"), std::string::npos)
        << log;
}

// A response whose id no request of this connection carries is handed to the routing all the same.
TEST(TcpTransport, AResponseToARequestNeverSentGoesToTheRouting) {
    Served s;
    testing::internal::CaptureStdout();
    const std::string out = s.peer("stray");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("stray then 2 True\n"), std::string::npos) << out;
    EXPECT_NE(log.find("OnivGlobalInstance::onivHandleMessage(): unknown instance id 5\n"), std::string::npos) << log;
}

TEST(TcpTransport, ARegistrationThatDoesNotReadRegistersNothing) {
    Served s;
    const std::string out = s.peer("registrations");
    EXPECT_NE(out.find("flag 10 61200 Cannot convert value to bool. {\"name\": \"__sendIntegersAsObjects\"}\n"
                       "names ['framework.GlobalInstance']\n"),
              std::string::npos)
        << out;
}

TEST(TcpTransport, PluginsAreNotLoadedForClients) {
    Served s;
    const std::string out = s.peer("onivjson", VP_TRANSPORT_PLUGIN);
    EXPECT_NE(out.find("plugin_load {\"error\": {\"code\": "), std::string::npos) << out;
    EXPECT_NE(out.find("\"message\": \"Loading plug-ins is not allowed for this caller\"}"), std::string::npos)
        << out;
    // Neither the notification nor the request registered anything.
    EXPECT_LE(s.gi.listInstances("").size(), 2u); // itself and, until its close is seen, the client
}

TEST(TcpTransport, AnswersInTheWordFormWhenAgreed) {
    Served s;
    const std::string out = s.peer("u64");
    EXPECT_NE(out.find("u64 OnivU64Json: True 0xe2 1 True"), std::string::npos) << out;
}

TEST(TcpTransport, CurlRegistersOverHttp) {
    Served s;
    const std::string out =
        run("timeout 40 curl -s -i -m 30 --json '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":"
            "\"instanceRegistry_registerInstance\",\"params\":{\"instId\":0,\"instName\":\"client.curl\"}}' "
            "http://127.0.0.1:" + s.port + "/ 2>&1");
    EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json-rpc\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"instId\":2,\"instName\":\"client.curl\"}}"),
              std::string::npos)
        << out;
}

// Clients that come, register and go, over OnivJson and HTTP, some with a reset: once the
// server has seen them leave it keeps nothing of them, however many there were.
TEST(TcpTransport, ClientsThatLeaveLeaveNothingBehind) {
    Served s;
    const std::string script =
        "import socket,struct,sys,json\n"
        "p=int(sys.argv[1])\n"
        "for i in range(150):\n"
        "  s=socket.create_connection(('127.0.0.1',p),timeout=10)\n"
        "  if i%3==2:\n"
        "    b=json.dumps({'jsonrpc':'2.0','id':1,'method':'instanceRegistry_getList','params':{'instId':0}})\n"
        "    s.sendall(b'POST / HTTP/1.1\\r\\nContent-Type: application/json\\r\\nContent-Length: %d\\r\\n\\r\\n%s'"
        " % (len(b), b.encode()))\n"
        "  else:\n"
        "    s.sendall(b'CONNECT / OnivRpc/1.0\\r\\nSupported-Formats: OnivJson\\r\\n\\r\\n')\n"
        "    b=json.dumps({'jsonrpc':'2.0','id':1,'method':'instanceRegistry_registerInstance',"
        "'params':{'instId':0,'instName':'client.c%d'%i}}).encode()\n"
        "    s.sendall(b'OnivJson:%d:'%len(b)+b+b'\\n')\n"
        "  got=b''\n"
        "  while b'result' not in got:\n"
        "    c=s.recv(4096)\n"
        "    if not c: break\n"
        "    got+=c\n"
        "  if i%5==0: s.setsockopt(socket.SOL_SOCKET,socket.SO_LINGER,struct.pack('ii',1,0))\n"
        "  s.close()\n"
        "print('done')\n";
    const std::string out = run("timeout 60 /usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\" " + s.port + " 2>&1");
    EXPECT_EQ(out, "done\n");
    for (int i = 0; i < 400 && s.server.connectionCount() != 0; ++i)
        ::usleep(50000);  // a bound that only catches a hang
    EXPECT_EQ(s.server.connectionCount(), 0u);
    EXPECT_LE(s.server.retiredCount(), 1u);
    EXPECT_EQ(s.gi.listInstances("client.").size(), 0u);
}

// An answer on its way to a client that has left never reaches the client that takes its id
// next, even to a call of the same id; once it has passed, the id is free again.
TEST(TcpTransport, ALateAnswerDoesNotReachTheNextHolderOfTheId) {
    using namespace oniv;
    using namespace oniv::r0master;
    Served s;
    // An instance of this process that answers the first call only when the second comes.
    struct Slow : OnivInterface {
        OnivGlobalInstance* gi = nullptr;
        OnivRequestChannel channel;
        std::mutex mutex;
        std::vector<std::vector<uint64_t>> held;
        void onivHandleMessage(const uint64_t* m) override {
            if ((m[0] >> 56) == 0xE2) return channel.pending.onivHandleMessage(m);
            std::vector<uint64_t> first;
            {
                std::lock_guard<std::mutex> lock(mutex);
                held.emplace_back(m, m + (m[0] & 0xFFFFFFFFFFFFull));
                if (held.size() != 2) return;
                first = held[0];
            }
            OnivReceivedRequest late(first.data());
            gi->onivHandleMessage(late.setErrorResponse(E_internal_error, "for the client that left", std::string()));
            OnivReceivedRequest own(m);
            gi->onivHandleMessage(own.setResponseVoid());
        }
    } slow;
    slow.gi = &s.gi;
    slow.channel.peer = &s.gi;
    slow.channel.connection = &s.gi;
    slow.channel.idPrefix = 0;
    OnivRequest reg;
    reg.beginWithMethodName("instanceRegistry_registerInstance", 0);
    reg.writer.putMemberString(U64JsonMemberKey::make("instName"), "component.slow");
    reg.writer.addMemberU64(U64JsonMemberKey::make("channelId"), s.gi.registerChannel(&slow));
    ASSERT_TRUE(sendRequestAndWaitForResponse(slow.channel, reg, false)) << reg.errorCode;
    OnivU64JsonReader reader(reg.resultBegin, reg.resultEnd);
    U64JsonReader info = reader.openObject();
    InstanceInfo slowInfo;
    readInstanceInfo(info, slowInfo);

    const std::string out = s.peer("late_answer", std::to_string(slowInfo.instId));
    EXPECT_EQ(out, "answered null\nfreed again True\n");
    EXPECT_EQ(slow.held.size(), 2u);
}
