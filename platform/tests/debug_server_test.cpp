// The debug server of the real platform (-I): python3 sockets, python3-websockets,
// http.client and curl as its clients, a second platform as the service it connects to.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <csignal>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

// A platform serving debuggers until it is interrupted.
struct Served {
    explicit Served(std::vector<std::string> args, std::map<std::string, std::string> env = {})
        : platform(vp_testing::platformPath(), withServer(args), options(env)) {}
    static std::vector<std::string> withServer(std::vector<std::string> args) {
        args.insert(args.begin(), {"-I", "-p"});
        return args;
    }
    // Served on a port of the range that it takes itself.
    static std::vector<std::string> ownPort() { return vp_testing::ownServerPort(); }
    std::string port() { return vp_testing::waitForServerPort(platform); }
    static ChildOptions options(std::map<std::string, std::string> env) {
        ChildOptions o;
        o.setEnv = env;
        o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        o.timeout = std::chrono::milliseconds(60000);
        return o;
    }
    ChildResult stop() {
        platform.signal(SIGINT);
        return platform.wait();
    }
    ChildProcess platform;
};

std::string peer(const std::string& port, const std::string& mode, const std::string& extra = "/nonexistent.so") {
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(30000);
    // Debian's own python3, which has python3-websockets.
    ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/debugserver/tests/transport_peer.py", port, mode, extra}, o);
    return r.out + r.err;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string limitsPeer(const std::string& port, const std::vector<std::string>& args) {
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> all = {vp_testing::sourceDir() + "/debugserver/tests/limits_peer.py", port};
    all.insert(all.end(), args.begin(), args.end());
    const ChildResult r = vp_testing::runChild("/usr/bin/python3", all, o);
    return r.out + r.err;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string timePeer(const std::string& port, const std::string& mode) {
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(40000);
    ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/debugserver/tests/time_peer.py", port, mode}, o);
    return r.out + r.err;
}

// The engine's simulated time as a client sees it: the three global functions with strict
// descriptions, ticks of 1 ps, and an event at each start and stop.
TEST(DebugServer, SimulatedTimeRunsStopsAndReportsEachChange) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = timePeer(port, "sockets");
    for (const char* name : {"simulationTime_get", "simulationTime_run", "simulationTime_stop"})
        EXPECT_TRUE(has(out, std::string("info ") + name + " ['description', 'args', 'retval'] True"))
            << name << "\n" << out;
    EXPECT_TRUE(has(out, "info simulationTime_get ['description', 'args', 'retval'] True "
                         "SimulationTimeObject\n"))
        << out;
    EXPECT_TRUE(has(out, "get ['running', 'tickHz', 'ticks'] 1000000000000 False\n")) << out;
    EXPECT_TRUE(has(out, "get1 ['running', 'tickHz', 'ticks']\nstop null\n")) << out;
    const std::string ws = timePeer(port, "websocket");
    EXPECT_TRUE(has(ws, "source ['TICKS', 'TICK_HZ', 'RUNNING', 'REASON', 'INST_ID']\nstream int\n")) << ws;
    EXPECT_TRUE(has(ws, "simulationTime_run null\nevent ec_time RUNNING True ['RUNNING', 'TICKS', 'TICK_HZ'] "
                        "1000000000000\nsimulationTime_stop null\nevent ec_time RUNNING False ['RUNNING', 'TICKS', "
                        "'TICK_HZ'] 1000000000000\n"))
        << ws;
    s.stop();
}

// The simulation as a client sees it once started: instantiated, its twenty phases as event
// sources, simulation_reset in place of simulation_instantiate, and a shutdown on request.
TEST(DebugServer, TheSimulationIsInstantiatedAndEndsWhenAClientAsks) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = timePeer(port, "simulation");
    EXPECT_TRUE(has(out, "wait null\nphases 20 1\n")) << out;
    for (const char* name : {"simulation_requestShutdown", "simulation_reset", "simulation_waitForInstantiation"})
        EXPECT_TRUE(has(out, std::string("info ") + name + " ['args', 'description', 'retval']")) << name << "\n" << out;
    EXPECT_FALSE(has(out, "info simulation_instantiate")) << out;
    EXPECT_TRUE(has(out, "shutdown null\n")) << out;
    const ChildResult r = s.platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, 0) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// The engine's checkpoint as a client saves and restores it, in a directory of its choosing.
TEST(DebugServer, TheEngineCheckpointIsSavedAndRestoredByAClient) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = timePeer(port, "checkpoint");
    // 57681: E_error_saving_checkpoint, for a directory that is not there.
    EXPECT_TRUE(has(out, "save null\nfiles True\nrestore null\nmissing 57681\n")) << out;
    s.stop();
}

TEST(DebugServer, ServesEachFormAndStopsForOneOfItsClients) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    for (const char* mode : {"onivjson", "websocket"}) {
        const std::string out = peer(port, mode);
        EXPECT_TRUE(has(out, "\"instName\": \"client.py_" + std::string(mode) + "\"}}")) << mode << "\n" << out;
        EXPECT_TRUE(has(out, "{\"instId\": 1, \"instName\": \"framework.SimulationEngine\"}")) << mode << "\n" << out;
    }
    EXPECT_TRUE(has(peer(port, "u64"), "u64 OnivU64Json: True 0xe2 1 True"));
    const ChildResult curl = vp_testing::runChild(
        "/usr/bin/curl", {"-s", "-m", "30", "--json",
                          "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"instanceRegistry_registerInstance\",\"params\":"
                          "{\"instId\":0,\"instName\":\"client.curl\"}}",
                          "http://127.0.0.1:" + port + "/"});
    EXPECT_TRUE(has(curl.out, "\"result\":{\"instId\":")) << curl.out << curl.err;
    // A client that registers nothing is answered too, with its own ids: by instance 0, and by
    // the engine's instance on the simulation thread.
    const struct {
        const char* request;
        const char* answer;
    } posts[] = {
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"instanceRegistry_getList\",\"params\":{\"instId\":0}}",
         "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[{\"instId\":0,\"instName\":\"framework.GlobalInstance\"}"},
        {"{\"jsonrpc\":\"2.0\",\"id\":77,\"method\":\"instance_ping\",\"params\":{\"instId\":1}}",
         "{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":null}"},
        // The relaxed form (bare names, single quotes, a trailing comma, a hexadecimal id) is
        // answered as its strict form is.
        {"{jsonrpc:'2.0',id:0x4e,method:'instance_ping',params:{instId:1,},}",
         "{\"jsonrpc\":\"2.0\",\"id\":78,\"result\":null}"},
        // Form feed and vertical tab are white space too (a blank after a list's last comma is
        // no element: TextThatGivesNoMessageIsLoggedAndDroppedOverEachForm).
        {"{\f\"jsonrpc\":\"2.0\",\v\"id\":79,\"method\":\"instance_ping\",\"params\":{\"instId\":1}}",
         "{\"jsonrpc\":\"2.0\",\"id\":79,\"result\":null}"},
    };
    for (const auto& post : posts) {
        const ChildResult answer =
            vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "30", "--json", post.request, "http://127.0.0.1:" + port + "/"});
        EXPECT_TRUE(has(answer.out, post.answer)) << post.request << "\n" << answer.out << answer.err;
    }
    // The server's own thread serves the stop: the client's connection goes with the server, so
    // its answer finds no instance and is dropped; then the port closes.
    const std::string stop = peer(port, "stop");
    EXPECT_TRUE(has(stop, "stopped, then closed after b''\nport closed")) << stop;
    // Interrupted, it ends in order, by its signal.
    const ChildResult r = s.stop();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGINT) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "OnivGlobalInstance::onivHandleMessage(): unknown instance id ")) << r.out;
}

TEST(DebugServer, TakesTheFirstFreePortFromTheRangeAndTheLogLevelFirst) {
    Served s({"-i", "-i", "-i"});
    ASSERT_TRUE(s.platform.waitForOutput("Oniv server started listening to port 71", std::chrono::milliseconds(20000)));
    const ChildResult r = s.stop();
    // Three -i give the transport verbosity 2, read when the server starts.
    EXPECT_TRUE(has(r.out, "onivLogInfo: framework.TcpServer OnivTcpServer::OnivTcpServer(): verbose logging "
                           "enabled (level 2)\n"))
        << r.out;
    const size_t at = r.out.find("Oniv server started listening to port ");
    ASSERT_NE(at, std::string::npos);
    const int port = std::stoi(r.out.substr(at + 38));
    EXPECT_GE(port, 7100);
    EXPECT_LE(port, 7163);
}

// A debugger connected over TCP connects the simulator to a service as one in the process does;
// loading a plug-in, which runs code as the user, needs ONIV_ALLOW_PLUGIN_LOAD=1.
TEST(DebugServer, ServiceConnectServesEveryCallerAndPluginLoadTheProcessUnlessAllowed) {
    Served service(Served::ownPort());
    const std::string servicePort = service.port();
    ASSERT_FALSE(servicePort.empty());
    {
        Served s(Served::ownPort());
        const std::string port = s.port();
        ASSERT_FALSE(port.empty());
        const std::string out = peer(port, "service", servicePort);
        EXPECT_TRUE(has(out, "onivjson service_connect null\nonivjson service_connect {\"code\": 57654, \"message\": "
                             "\"Failed to connect to OnivService\"}\nonivjson service_disconnect null\n"))
            << out;
        for (const std::string form : {"onivjson", "websocket", "http"})
            EXPECT_TRUE(has(out, form + " plugin_load {\"code\": 57612, \"message\": \"Loading plug-ins is not "
                                        "allowed for this caller\"}"))
                << form << "\n" << out;
        EXPECT_FALSE(has(out, "Connecting to services is not allowed")) << out;
        s.stop();
    }
    Served s(Served::ownPort(), {{"ONIV_ALLOW_PLUGIN_LOAD", "1"}});
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = peer(port, "service", servicePort);
    EXPECT_TRUE(has(out, "onivjson service_connect null\nonivjson service_connect {\"code\": 57654, \"message\": "
                         "\"Failed to connect to OnivService\"}\nonivjson service_disconnect null\n"))
        << out;
    EXPECT_FALSE(has(out, "not allowed")) << out;
    s.stop();
    service.stop();
}

// Text that gives no JSON-RPC message is logged and dropped unanswered in every form: over HTTP
// POSTs, OnivJson frames (python3 sockets) and both WebSocket forms (python3 websockets); the
// connection is served on, and the first answer is the one to the request after them.
TEST(DebugServer, TextThatGivesNoMessageIsLoggedAndDroppedOverEachForm) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = peer(port, "malformed");
    EXPECT_TRUE(has(out, "onivjson first 9 True\nonivjson frame then 9 True\nhttp first HTTP/1.1 200 OK 9\n"
                         "OnivJson first 9 True\nOnivU64Json first 0xe2 9\n"))
        << out;
    const ChildResult r = s.stop();
    // Each of the four forms: the three texts that do not convert (a params that is no object
    // among them), and the four that are no message.
    EXPECT_EQ(count(r.out, "OnivJson: Error while parsing JSON:\n"), 12u) << r.out;
    EXPECT_EQ(count(r.out, "Ignoring malformatted message.\n"), 16u) << r.out;
    // A blank after a list's last comma is no element.
    EXPECT_EQ(count(r.out, "syntax error at ']}}', expected JSON value"), 4u) << r.out;
    EXPECT_TRUE(has(r.out, "Parse error in parsing length of OnivJson message.\n")) << r.out;
    EXPECT_FALSE(has(r.err, "Error while parsing JSON")) << r.err;
}

// A large body that does not parse is dropped unanswered and quoted only in part in the log;
// every line, the waits for the rest of the body among them, stays short, and the POST after it
// is answered.
TEST(DebugServer, ALargeBadBodyIsDroppedAndQuotedOnlyInPart) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    vp_testing::TempDir dir;
    dir.write("body.json", "{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"m\",\"params\":{x:" + std::string(10 << 20, '!'));
    const std::string answer = limitsPeer(port, {"large", dir.file("body.json")});
    EXPECT_TRUE(has(answer, "large then HTTP/1.1 200 OK {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":null}\n"))
        << answer.substr(0, 2000);
    const ChildResult r = s.stop();
    EXPECT_TRUE(has(r.out, "Error while parsing JSON")) << r.out.size();
    std::istringstream lines(r.out + r.err);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
}

// Raw bytes to the server and what comes back until `end` is in it (or the socket's receive
// bound passes); the second part is sent once `go` is set.
std::string postInTwoParts(uint32_t port, const std::string& first, const std::string& rest,
                           std::shared_future<void> go, const std::string& end) {
    const int fd = vp_testing::connectLoopback(port, 30);
    if (fd < 0) return "refused";
    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    go.wait_for(std::chrono::seconds(30));
    ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    ssize_t n;
    while (!has(got, end) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
    ::close(fd);
    return got;
}

std::string postHead(size_t length) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":77,\"method\":\"instance_ping\",\"params\":{\"instId\":1}}";

// The transport's per-request lines are for the levels that ask for them; "Waiting for full
// content.", for a body that arrives in two parts, is told at every level, the default's only one.
TEST(DebugServer, TransportLinesAppearAtTheLevelsThatAskForThemAndTheWaitAtEvery) {
    for (const int level : {0, 2, 4}) {
        std::vector<std::string> args = Served::ownPort();
        for (int i = 0; i < level; ++i) args.push_back("-i");
        Served s(args);
        const std::string port = s.port();
        ASSERT_FALSE(port.empty());
        std::promise<void> go;
        // The client on its own thread: this one reads the platform's output meanwhile, which a
        // verbose platform would otherwise block on.
        std::future<std::string> answer =
            std::async(std::launch::async, postInTwoParts, uint32_t(std::stoul(port)),
                       postHead(kPing.size()) + kPing.substr(0, 20), kPing.substr(20), go.get_future().share(),
                       "\"result\":null}");
        EXPECT_TRUE(s.platform.waitForOutput("Waiting for full content.", std::chrono::seconds(20))) << level;
        go.set_value();
        // A bound that only catches a server that never answers.
        for (int i = 0; i < 600 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i)
            s.platform.waitForOutput("\x01", std::chrono::milliseconds(100));
        const std::string got = answer.get();
        EXPECT_TRUE(has(got, "HTTP/1.1 200 OK\r\n")) << level << " " << got;
        EXPECT_TRUE(has(got, "{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":null}")) << got;
        const ChildResult r = s.stop();
        const std::string wait =
            "onivLogInfo: framework.TcpServer OnivTcpServer::handleIncomingMessagesFromClient(): Waiting for full "
            "content.\n";
        EXPECT_TRUE(has(r.out, wait)) << level << "\n" << r.out.substr(0, 4000);
        if (level == 0) {
            size_t infos = 0, waits = 0;
            for (size_t at = r.out.find("onivLogInfo"); at != std::string::npos; at = r.out.find("onivLogInfo", at + 1))
                ++infos;
            for (size_t at = r.out.find(wait); at != std::string::npos; at = r.out.find(wait, at + 1))
                ++waits;
            EXPECT_EQ(infos, waits) << r.out;
        }
        // From four -i on, each message the transport sends, in its word form.
        EXPECT_EQ(has(r.out, "OnivRpcAdapterTcp::onivHandleMessage(): sending over TCP (message={jsonrpc:\"2.0\", id:77"),
                  level >= 4)
            << level << "\n" << r.out.substr(0, 4000);
        // And each message taken, and the data it was cut from.
        EXPECT_EQ(has(r.out, "OnivRpcAdapterTcp::handleIncomingMessage(message={jsonrpc:\"2.0\", id:77"), level >= 4)
            << level;
        EXPECT_EQ(has(r.out, "OnivRpcAdapterTcp::handleIncomingMessages(): data='POST / HTTP/1.1\\x0d\\x0a"), level >= 4)
            << level;
        // And each wait of the server's thread, with its descriptors 0 to 63 as bits.
        const std::regex before("onivLogInfo: framework.TcpServer OnivTcpSocketSet::waitForEvent\\(\\): before "
                                "select\\(maxFd=[0-9]+, readset=0x[0-9A-F]{8,16}, writeset=0x[0-9A-F]{8,16}\\) "
                                "\\(wakeFd=[0-9]+\\)\n");
        const std::regex after("onivLogInfo: framework.TcpServer OnivTcpSocketSet::waitForEvent\\(\\): after "
                               "select\\(\\): numReady=[1-9][0-9]*, readset=0x[0-9A-F]{8,16}, "
                               "writeset=0x[0-9A-F]{8,16}\\)\n");
        // Whole lines only: other threads' lines never cut one.
        auto anyLine = [&](const std::regex& form, const std::string& marker) {
            for (size_t at = r.out.find(marker); at != std::string::npos; at = r.out.find(marker, at + 1)) {
                const size_t start = r.out.rfind('\n', at) + 1, end = r.out.find('\n', at);
                if (end != std::string::npos && std::regex_match(r.out.substr(start, end + 1 - start), form)) return true;
            }
            return false;
        };
        EXPECT_EQ(anyLine(before, "waitForEvent(): before select("), level >= 4) << level;
        EXPECT_EQ(anyLine(after, "waitForEvent(): after select("), level >= 4) << level;
    }
}

// A WebSocket message that arrives in two parts waits with its line at the default level, and a
// client's frame is taken whether it is masked or not.
TEST(DebugServer, AWebSocketFrameInTwoPartsWaitsAndAnUnmaskedOneIsTaken) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Protocol: OnivJson\r\n\r\n";
    // A final text frame, unmasked: FIN and opcode 1, then the length.
    const std::string frame = std::string{char(0x81), char(kPing.size())} + kPing;
    std::promise<void> go;
    std::future<std::string> answer =
        std::async(std::launch::async, postInTwoParts, uint32_t(std::stoul(port)), upgrade + frame.substr(0, 3),
                   frame.substr(3), go.get_future().share(), "\"result\":null}");
    EXPECT_TRUE(s.platform.waitForOutput("Waiting for full WebSockets frame (set).", std::chrono::seconds(20)));
    go.set_value();
    // A bound that only catches a server that never answers.
    for (int i = 0; i < 600 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i)
        s.platform.waitForOutput("\x01", std::chrono::milliseconds(100));
    const std::string got = answer.get();
    EXPECT_TRUE(has(got, "HTTP/1.1 101 Switching Protocols\r\n")) << got;
    EXPECT_TRUE(has(got, "{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":null}")) << got;
    const ChildResult r = s.stop();
    EXPECT_TRUE(has(r.out, "onivLogInfo: framework.TcpServer OnivTcpServer::handleIncomingMessagesFromClient(): "
                           "Waiting for full WebSockets frame (set).\n"))
        << r.out.substr(0, 4000);
}

// A WebSocket client's data goes through the intake as every form's does: with two -i its enter
// and leave lines, with four the data it was cut from (python3 websockets).
TEST(DebugServer, AWebSocketClientsDataIsTakenWithTheIntakesLines) {
    for (const int level : {2, 4}) {
        std::vector<std::string> args = Served::ownPort();
        for (int i = 0; i < level; ++i) args.push_back("-i");
        Served s(args);
        const std::string port = s.port();
        ASSERT_FALSE(port.empty());
        // The client on its own thread: this one reads the verbose platform's output meanwhile.
        std::future<std::string> answer = std::async(std::launch::async, peer, port, "websocket", "");
        for (int i = 0; i < 600 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i)
            s.platform.waitForOutput("\x01", std::chrono::milliseconds(100));
        const std::string out = answer.get();
        EXPECT_TRUE(has(out, "\nlisted {")) << out;
        const ChildResult r = s.stop();
        EXPECT_TRUE(has(r.out, "onivLogInfo: framework.TcpServer OnivRpcAdapterTcp::handleIncomingMessages(): enter\n"))
            << level << "\n" << r.out.substr(0, 4000);
        EXPECT_TRUE(has(r.out, "onivLogInfo: framework.TcpServer OnivRpcAdapterTcp::handleIncomingMessages(): leave\n"))
            << level << "\n" << r.out.substr(0, 4000);
        // A masked client frame: FIN and opcode 1, the mask bit and a 7-bit length.
        EXPECT_EQ(has(r.out, "OnivRpcAdapterTcp::handleIncomingMessages(): data='\\x81"), level >= 4)
            << level << "\n" << r.out.substr(0, 4000);
    }
}

// A first header the server cannot serve is answered in the connection protocol's own words,
// whatever the request's version field, byte for byte, and the connection closed; with two -i the handshake's steps are logged.
TEST(DebugServer, RefusesFirstHeadersByteForByteAndLogsTheHandshakeAtTheLevelThatAsks) {
    std::vector<std::string> args = Served::ownPort();
    args.insert(args.end(), {"-i", "-i"});
    Served s(args);
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    // The client on its own thread: this one reads the verbose platform's output meanwhile.
    std::future<std::string> answer = std::async(std::launch::async, peer, port, "refusals", "");
    for (int i = 0; i < 600 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i)
        s.platform.waitForOutput("\x01", std::chrono::milliseconds(100));
    const std::string out = answer.get();
    const std::string k501 =
        "501 Not implemented (server does not support any of the formats supported by the client)\\r\\n\\r\\n";
    const std::string expected[] = {
        "refused b'OnivRpc/1.0 400 Bad Request (missing start-line)\\r\\n\\r\\n'\n",
        "refused b'OnivRpc/1.0 400 Bad Request (invalid start-line)\\r\\n\\r\\n'\n",
        "refused b'OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\\r\\nAllow: CONNECT\\r\\n\\r\\n'\n",
        // Every refusal is told in the connection protocol, whatever version the request names.
        "refused b\"OnivRpc/1.0 404 Not found (please always specify '/' as path)\\r\\n\\r\\n\"\n",
        "refused b'OnivRpc/1.0 400 HTTP version not supported\\r\\n\\r\\n'\n",
        "refused b'OnivRpc/1.0 400 HTTP version not supported\\r\\n\\r\\n'\n",
        "refused b'OnivRpc/1.0 505 Only supporting OnivRpc protocol\\r\\n\\r\\n'\n",
        "refused b'OnivRpc/1.0 505 OnivRpc version not supported\\r\\n\\r\\n'\n",
        "refused b'OnivRpc/1.0 " + k501 + "'\n",
        "refused b'OnivRpc/1.0 " + k501 + "'\n",
        "refused b'OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\\r\\nAllow: CONNECT\\r\\n\\r\\n'\n",
        "refused b'OnivRpc/1.0 " + k501 + "'\n",
        "upgraded b'HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: websocket\\r\\nConnection: upgrade\\r\\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\\r\\nSec-WebSocket-Protocol: OnivU64Json\\r\\n\\r\\n'\n",
        "upgraded b'HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: websocket\\r\\nConnection: upgrade\\r\\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\\r\\nSec-WebSocket-Protocol: OnivJson\\r\\n\\r\\n'\n",
        "upgraded b'HTTP/1.1 101 Switching Protocols\\r\\nUpgrade: websocket\\r\\nConnection: upgrade\\r\\n"
        "Sec-WebSocket-Accept: s3mCG3XUBfFRrUGpYOBQiHm5i8g=\\r\\nSec-WebSocket-Protocol: OnivJson\\r\\n\\r\\n'\n"};
    std::string all;
    for (const std::string& e : expected) all += e;
    EXPECT_EQ(out, all);
    const ChildResult r = s.stop();
    const std::string log = "onivLogInfo: framework.TcpServer OnivRpcAdapterTcp::";
    for (const std::string line :
         {"tryToEstablishConnectionFromServerSide(): enter (state=0)\n",
          "parseHeader(): got headerText='CONNECT / OnivRpc/1.1'\n",
          "parseHeader(): formatsSupportedByPeer=0x0 (bitfield)\n",
          "parseHeader(): formatsSupportedByPeer=0x30 (bitfield)\n",
          "tryToEstablishConnectionFromServerSide(): parseHeader()=E_not_compatible, errorResponse='OnivRpc/1.0 505 "
          "OnivRpc version not supported\\x0d\\x0a\\x0d\\x0a'\n",
          "tryToEstablishConnectionFromServerSide(): parseHeader()=E_ok, errorResponse=''\n",
          "tryToEstablishConnectionFromServerSide(): state=2\n", "tryToEstablishConnectionFromServerSide(): state=1\n",
          "tryToEstablishConnectionFromServerSide(): leave (state=1)\n"})
        EXPECT_TRUE(has(r.out, log + line)) << line << r.out.substr(0, 6000);
    EXPECT_TRUE(has(r.out, "onivLogInfo: framework.TcpServer OnivTcpServer::handleIncomingMessagesFromClient(): "
                           "Waiting for full WebSockets frame (set).\n"))
        << r.out.substr(0, 6000);
}

// The bytes the host lets a socket hold for sending at most (the server's side of a connection
// grows to it): the last field of tcp_wmem, 4 MiB when it cannot be read.
size_t hostSendBufferMax() {
    std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
    size_t least = 0, initial = 0, most = 0;
    return in >> least >> initial >> most && most > 0 ? most : size_t(4) << 20;
}

// How a late reader's reading went: the answers that arrived whole, and how the reading ended
// (-1: every answer came; 0: the server closed; else the errno of the failed read).
struct LateRead {
    size_t asked = 0;
    size_t answers = 0;
    int end = -1;
};

// Answers of `count` descriptions of the registry's functions, asked for at once by one thread
// while nothing is read until `go` is set. The client's receive buffer is
// kept small, so the answers wait at the server whatever the host's socket settings, and its
// requests leave on a thread of their own: a server that stops reading while it is held back
// does not keep the reader from starting.
LateRead answersReadLate(uint32_t port, size_t count, std::shared_future<void> go) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    LateRead read;
    read.asked = count;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        read.end = errno;
        return read;
    }
    // Only against a hang: a read that waits this long ends the count.
    const timeval bound{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const std::string body =
        "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"instance_getFunctionInfo\",\"params\":{\"instId\":0}}";
    std::string all;
    for (size_t i = 0; i < count; ++i) all += postHead(body.size()) + body;
    std::thread sender([fd, &all] {
        for (size_t at = 0; at < all.size();) {
            const ssize_t n = ::send(fd, all.data() + at, all.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += size_t(n);
        }
    });
    go.wait_for(std::chrono::seconds(60));
    std::string got;
    size_t& answers = read.answers;
    char buf[65536];
    while (answers < count) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            read.end = n == 0 ? 0 : errno;
            break;
        }
        got.append(buf, size_t(n));
        // Whole answers: a header and its Content-Length of body.
        for (;;) {
            const size_t end = got.find("\r\n\r\n");
            const size_t at = got.find("Content-Length: ");
            if (end == std::string::npos || at == std::string::npos || at > end) break;
            const size_t total = end + 4 + std::stoul(got.substr(at + 16));
            if (got.size() < total) break;
            got.erase(0, total);
            ++answers;
        }
    }
    // A sender still held by a server that gave up is let go.
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);
    return read;
}

// A late reader of the platform `s` serves on `port`, let go to read once `held` is in the
// platform's output (or `bound` has passed). It asks for twice the answers (each over 10 kB) that
// the server's socket and a limit of 0x100000 hold, at least 1000.
LateRead readOnceHeld(Served& s, const std::string& port, const std::string& held, std::chrono::seconds bound) {
    std::promise<void> go;
    const size_t count = std::max<size_t>(1000, 2 * (hostSendBufferMax() + 0x100000) / 10000);
    std::future<LateRead> answers =
        std::async(std::launch::async, answersReadLate, uint32_t(std::stoul(port)), count, go.get_future().share());
    EXPECT_TRUE(s.platform.waitForOutput(held, bound)) << held;
    go.set_value();
    // This thread reads the platform's output meanwhile, which a verbose platform would block on.
    for (int i = 0; i < 1200 && answers.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++i)
        s.platform.waitForOutput("\x01", std::chrono::milliseconds(100));
    return answers.get();
}

// A client that reads nothing while its answers pile up holds the server back once more than
// ONIV_TCP_SEND_BUFFER_LIMIT bytes wait (logged with two -i, the line whole among the message
// log's lines of other threads); what waits below the limit is sent by the server's event loop
// once the client reads, and every answer arrives.
TEST(DebugServer, HoldsTheSenderBackWhileMoreThanTheSendBufferLimitWaits) {
    std::vector<std::string> args = Served::ownPort();
    args.insert(args.end(), {"-i", "-i"});
    Served s(args, {{"ONIV_TCP_SEND_BUFFER_LIMIT", "0x100000"}});
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const LateRead got = readOnceHeld(s, port, "exceeds limit 1048576, throttling", std::chrono::seconds(60));
    EXPECT_EQ(got.answers, got.asked);
    const ChildResult r = s.stop();
    const size_t at = r.out.find("exceeds limit 1048576, throttling");
    EXPECT_TRUE(has(r.out, "onivLogInfo: framework.TcpServer OnivRpcAdapterTcp: pendingSendDataSize ("))
        << (at == std::string::npos ? r.out.substr(0, 3000) : r.out.substr(at > 2000 ? at - 2000 : 0, 2100));
}

// A client that takes nothing while the server is held back for it is given up after half a
// minute without progress: its connection is closed, and said so once on standard error, not kept
// open with the answers that follow dropped.
TEST(DebugServer, ClosesAConnectionThatTakesNothingForHalfAMinute) {
    Served s(Served::ownPort(), {{"ONIV_TCP_SEND_BUFFER_LIMIT", "0x100000"}});
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    // The bound only catches a hang: the server waits half a minute.
    const LateRead got =
        readOnceHeld(s, port, "OnivRpcAdapterTcp: the peer took nothing for 30 s while ", std::chrono::seconds(100));
    EXPECT_LT(got.answers, got.asked);
    // What the kernel held arrives, then the end: a close or a reset, never a read that waits.
    EXPECT_TRUE(got.end == 0 || got.end == ECONNRESET) << std::strerror(got.end);
    const ChildResult r = s.stop();
    EXPECT_TRUE(has(r.out, "onivLogError: framework.TcpServer OnivRpcAdapterTcp: the peer took nothing for 30 s "
                           "while "))
        << r.out.substr(0, 2000);
}

// A port that is taken fails the server's start with its code's name, and a run asked to
// serve debuggers stops with status 1 instead of running without its server.
TEST(DebugServer, ABusyPortFailsTheStartAndTheRunStops) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-I", "-p", "--oniv-port", port},
          std::vector<std::string>{"-I", "--oniv-port-range", port + ":" + port}}) {
        const ChildResult r = vp_testing::runPlatform(args, o);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out + r.err, "start Oniv TCP server failed: E_socket_error\n"))
            << r.out << r.err;
        EXPECT_TRUE(has(r.err, "platform: --oniv-server: the debug server did not start; the run stops\n")) << r.err;
        EXPECT_FALSE(has(r.out, "Oniv server started listening")) << r.out;
    }
    ::close(taken);
}

// The server's port, left in TIME_WAIT by the connection it closed first, is in use for the next
// run: a range goes on to the next port, and the port alone fails the start.
TEST(DebugServer, APortLeftByTheLastRunIsPassedOver) {
    const std::string port = std::to_string(vp_testing::reservedLoopbackPort());
    {
        Served s({"--oniv-port", port});
        ASSERT_EQ(s.port(), port);
        const int fd = vp_testing::connectLoopback(uint32_t(std::stoul(port)), 30);
        ASSERT_GE(fd, 0);
        const std::string post = postHead(kPing.size()) + kPing;
        ::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
        std::string got;
        char buf[4096];
        ssize_t n;
        while (!has(got, "\"result\":null}") && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
        EXPECT_TRUE(has(got, "\"result\":null}")) << got;
        // The server ends first; its side of the connection waits in TIME_WAIT once this one closes.
        s.stop();
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        }
        ::close(fd);
    }
    const std::string last = std::to_string(std::stoul(port) + 20);
    Served again({"--oniv-port-range", port + ":" + last});
    const std::string next = again.port();
    ASSERT_FALSE(next.empty());
    EXPECT_GT(std::stoul(next), std::stoul(port));
    again.stop();
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runPlatform({"-I", "-p", "--oniv-port", port}, o);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "start Oniv TCP server failed: E_socket_error\n")) << r.out << r.err;
}


// The listening socket queues 10 connections that wait to be taken, as `ss` shows its backlog: a
// burst of clients beyond them (the soak's fifty) connects again, as clients do.
TEST(DebugServer, ListensWithAQueueOf10WaitingConnections) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(10000);
    const ChildResult r = vp_testing::runChild("/usr/bin/ss", {"-ltnH", "sport = :" + port}, o);
    std::istringstream line(r.out);
    std::string state, queued, backlog, local;
    line >> state >> queued >> backlog >> local;
    EXPECT_EQ(state, "LISTEN") << r.out << r.err;
    EXPECT_EQ(backlog, "10") << r.out;
    EXPECT_EQ(local, "127.0.0.1:" + port) << r.out;
    s.stop();
}


// Every connection is held and served, however many come: ONIV_MAX_CONNECTIONS bounds nothing.
TEST(DebugServer, HoldsAndServesEveryConnectionThatComes) {
    Served s(Served::ownPort(), {{"ONIV_MAX_CONNECTIONS", "6"}});
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = limitsPeer(port, {"many", "140"});
    EXPECT_TRUE(has(out, "served 140 ['{\"id\": 7, \"jsonrpc\": \"2.0\", \"result\": null}']\n")) << out;
    const ChildResult r = s.stop();
    EXPECT_FALSE(has(r.out + r.err, "new ones are closed")) << r.out;
}

// A connection is waited for however long its handshake takes, silent or with half a header
// (ONIV_HANDSHAKE_TIMEOUT_MS bounds nothing), and served once it is done.
TEST(DebugServer, WaitsForAHandshakeHoweverLongItTakes) {
    Served s(Served::ownPort(), {{"ONIV_HANDSHAKE_TIMEOUT_MS", "300"}});
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = limitsPeer(port, {"idle"});
    const std::string ping = "{\"id\": 7, \"jsonrpc\": \"2.0\", \"result\": null}";
    EXPECT_TRUE(has(out, "still open True\nsilent ['" + ping + "']\nhalf connect " + ping +
                             "\nhalf http HTTP/1.1 200 OK {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":null}\n"))
        << out;
    s.stop();
}

// An HTTP request of another method than POST, a browser's preflight among them, gets 405 and
// nothing that lets a page go on at the start of a connection, in the connection protocol's words
// (CONNECT is the method there is); after a POST on it, it is garbage skipped unanswered and the
// connection is served on.
TEST(DebugServer, AnswersOtherHttpMethodsFirstWithAStatusLineAndSkipsThemAfterAPost) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = limitsPeer(port, {"options"});
    EXPECT_TRUE(has(out, "preflight b'OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\\r\\n"
                         "Allow: CONNECT\\r\\n\\r\\n'\n"))
        << out;
    EXPECT_TRUE(has(out, "post 200 OK {\"jsonrpc\":\"2.0\",\"id\":7,\"result\":null}\n"
                         "options then 200 OK {\"jsonrpc\":\"2.0\",\"id\":8,\"result\":null}\n"))
        << out;
    const ChildResult curl = vp_testing::runChild(
        "/usr/bin/curl", {"-s", "-i", "-m", "30", "--http0.9", "-X", "OPTIONS", "-H", "Origin: http://evil.example",
                          "http://127.0.0.1:" + port + "/"});
    EXPECT_EQ(curl.out.rfind("OnivRpc/1.0 405 Method Not Allowed (please specify CONNECT)\r\n", 0), 0u)
        << curl.out << curl.err;
    EXPECT_FALSE(has(curl.out, "Access-Control")) << curl.out;
    const ChildResult r = s.stop();
    EXPECT_TRUE(has(r.out, "OnivTcpServer::handleIncomingMessagesFromClient(): Skipping ")) << r.out;
    EXPECT_TRUE(has(r.out, " bytes of received garbage. Re-syncing.\n")) << r.out;
}

// Every answer parses as its protocol says, whatever bytes the client sent: text that does not
// parse is not answered and the answers after it are JSON (and UTF-8) over OnivJson frames and
// HTTP; a refused first request gets the connection protocol's own status line, whole, whatever
// version it named. A client from outside registers any name as it is, and a taken one is refused.
TEST(DebugServer, EveryAnswerParsesAsItsProtocolSays) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = limitsPeer(port, {"answers"});
    EXPECT_TRUE(has(out, "onivjson 3 result \"audit.client\"\nonivjson 3 result \"client.ok\"\n"
                         "onivjson 3 result \"client.a\\u00e9\"\nonivjson 3 result \"a..b\"\n"
                         "onivjson 3 result \".x\"\nonivjson 3 57615 \"instance \\\"framework.SimulationEngine\\\" "
                         "already registered and uniquify=false\"\n"))
        << out;
    // The texts that do not parse got nothing: the first answer on each connection is the registration's.
    EXPECT_EQ(out.rfind("onivjson 3 result \"audit.client\"\n", 0), 0u) << out;
    EXPECT_TRUE(has(out, "\"\nhttp 200 3 result \"audit.client\"\n")) << out;
    EXPECT_TRUE(has(out, "get / b'OnivRpc/1.0 501 Not implemented (server does not support any of the formats "
                         "supported by the client)\\r\\n\\r\\n'\nget /x b\"OnivRpc/1.0 404 Not found (please always "
                         "specify '/' as path)\\r\\n\\r\\n\"\n"
                         "http/1.0 b'OnivRpc/1.0 400 HTTP version not supported\\r\\n\\r\\n'\n"
                         "connect b'OnivRpc/1.0 501 Not implemented (server does not support any of the formats "
                         "supported by the client)\\r\\n\\r\\n'\n"))
        << out;
    // curl, taking what it gets as it stands, reads the whole refusal.
    const ChildResult curl =
        vp_testing::runChild("/usr/bin/curl", {"-sS", "-m", "30", "--http0.9", "http://127.0.0.1:" + port + "/"});
    EXPECT_EQ(curl.exitCode, 0) << curl.err;
    EXPECT_EQ(curl.out, "OnivRpc/1.0 501 Not implemented (server does not support any of the formats supported by "
                        "the client)\r\n\r\n")
        << curl.out << curl.err;
    s.stop();
}

// The intake reads a body's length from "Content-Length:" in that letter case only, and hands a
// message of any kind 0xE_ on to the routing.
TEST(DebugServer, IntakeReadsTheLengthInItsOwnCaseAndHandsEveryMessageKindOn) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = limitsPeer(port, {"intake"});
    EXPECT_TRUE(has(out, "content-length HTTP/1.1 200 OK 8\nContent-Length HTTP/1.1 200 OK 7\n")) << out;
    EXPECT_TRUE(has(out, "after kind 0xE5 {\"id\": 7, \"jsonrpc\": \"2.0\", \"result\": null}\n")) << out;
    const ChildResult r = s.stop();
    EXPECT_FALSE(has(r.out, "Ignoring malformatted message.\n")) << r.out;
}

// What a client sends that gives errors is told on standard output, like every log line of the
// server: its bytes escaped and cut, one line for each error, however many a connection causes.
TEST(DebugServer, AClientsErrorsGoToStandardOutputEscapedOneLineEach) {
    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    const std::string out = limitsPeer(port, {"garbage", "40"});
    EXPECT_TRUE(has(out, "unanswered 40 7 True\ndone\n")) << out;
    const ChildResult r = s.stop();
    EXPECT_EQ(count(r.out, "OnivJson: Error while parsing JSON:\n"), 40u) << r.out;
    EXPECT_FALSE(has(r.out, "further errors")) << r.out;
    // The body ends the record: no line end of its own follows it (the stop's message begins with one).
    EXPECT_TRUE(has(r.out, "Receive HTTP error code 404 Not\\x1b[31mFound\nMessage: \\x1b[2J\\x0d\\x0a")) << r.out;
    EXPECT_FALSE(has(r.out, "Message: \\x1b[2J\\x0d\\x0a\n\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Message: \\x1b[2J\\x0d\\x0a\nonivLog")) << r.out;
    EXPECT_TRUE(has(r.out, "syntax error at '\\x1b[2J\\x1b[H\\x07{")) << r.out;
    for (const char c : {'\x1b', '\x07', '\x01', '\xff', '\r'}) {
        EXPECT_EQ(r.err.find(c), std::string::npos) << int(c);
        EXPECT_EQ(r.out.find(c), std::string::npos) << int(c);
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1000u) << line.substr(0, 200);
    EXPECT_FALSE(has(r.err, "onivLogError")) << r.err;
}
} // namespace

namespace {

// The parameter names `platform -l` lists under "<instance>.", joined by commas in name order.
std::string listedParameters(const std::string& listing, const std::string& instance) {
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const std::string start = instance + ".";
        const std::size_t eq = line.find('=');
        if (line.compare(0, start.size(), start) != 0 || eq == std::string::npos) continue;
        const std::string name = line.substr(start.size(), eq - start.size());
        if (name.find('.') == std::string::npos) names.insert(name);
    }
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : ",") + n;
    return joined;
}

} // namespace

// A child whose parent filters its parameters, as a debugger sees it through the server: the
// parameters the parent sets itself are not there (as -l lists them), a shown one carries the
// parent's range and default, and integer writes are brought into that range.
TEST(DebugServer, FilteredChildrenShowTheirParentsViewOfTheirParameters) {
    const ChildResult listing = vp_testing::runPlatform({"-l"});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    const std::string rom = listedParameters(listing.out, "css.mcp.ROM");
    EXPECT_EQ(rom, "diagnostics,model_blocklock,unphysical_writes");
    const std::string itc = listedParameters(listing.out, "css.mcp.ITCRAM");

    Served s(Served::ownPort());
    const std::string port = s.port();
    ASSERT_FALSE(port.empty());
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(40000);
    const ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/platform/tests/peers/filtered_params.py", port, "board:ref_clk_frequency",
         "css.mcp.ROM", "css.mcp.ITCRAM"},
        o);
    const std::string out = r.out + r.err;
    EXPECT_TRUE(has(out, "params css.mcp.ROM " + rom + "\n")) << out;
    EXPECT_TRUE(has(out, "params css.mcp.ITCRAM " + itc + "\n")) << out;
    EXPECT_FALSE(has(out, "size")) << out;
    EXPECT_FALSE(has(out, "trapwrite")) << out;
    // The board's reference clock as the top presents it: its range and default, and writes
    // beyond either end of the range brought to that end.
    EXPECT_TRUE(has(out, "range board.ref_clk_frequency 25000000 1000000000 50000000\n")) << out;
    EXPECT_TRUE(has(out, "wrote 1099511627776 read 1000000000\n")) << out;
    EXPECT_TRUE(has(out, "wrote 18446744073709551611 read 25000000\n")) << out;
    EXPECT_TRUE(has(out, "shutdown null\n")) << out;
    const ChildResult end = s.platform.wait();
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

// The ethernet controller's packet memory size: a number outside 8192 to 131072 is refused like
// any out-of-range setting, never taken as another; one let through by --skip-value-check is
// used as given (at most the 255 units of 2 KiB that MIR counts), and a debugger reads back the
// memory in use, as MIR shows it.
TEST(DebugServer, TheEthernetControllersPacketMemoryReadsBackAsUsed) {
    const char* refused[] = {"-1", "4294967295", "4096", "131073", "4294975488"};
    for (const char* value : refused) {
        const ChildResult r = vp_testing::runPlatform({"-C", std::string("board.smsc_91c111.cache_size=") + value, "-l"});
        EXPECT_EQ(r.exitCode, 1) << value;
        EXPECT_TRUE(has(r.out + r.err, std::string("Warning: parameter error: 'board.smsc_91c111.cache_size': value is "
                                                   "out of range: '") +
                                           value + "'\n"))
            << r.out << r.err;
    }
    const struct {
        const char* value;
        bool skipCheck;
        const char* readBack; // cache_size and MIR as the debugger reads them
    } cases[] = {
        {"8192", false, "cache_size 8192 MIR 0x404"},
        {"0x1E000", false, "cache_size 122880 MIR 0x3c3c"},
        {"131072", false, "cache_size 131072 MIR 0x4040"},
        {"-1", true, "cache_size 522240 MIR 0xffff"},
        {"4294967295", true, "cache_size 522240 MIR 0xffff"},
        {"4096", true, "cache_size 4096 MIR 0x202"},
        {"200000", true, "cache_size 200000 MIR 0x6262"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::vector<std::string> args = Served::ownPort();
        if (c.skipCheck) args.push_back("--skip-value-check");
        args.insert(args.end(), {"-C", "board.smsc_91c111.enabled=1", "-C",
                                 std::string("board.smsc_91c111.cache_size=") + c.value});
        Served s(args, {{"KELVANE_ETH_INTERFACE", "none"}});
        const std::string port = s.port();
        ASSERT_FALSE(port.empty()) << s.platform.out();
        ChildOptions o;
        o.timeout = std::chrono::milliseconds(40000);
        const ChildResult r = vp_testing::runChild(
            "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/ethernet_cache_size.py", port}, o);
        EXPECT_EQ(r.out, std::string(c.readBack) + "\nshutdown null\n") << r.err;
        const ChildResult end = s.platform.wait();
        EXPECT_FALSE(end.timedOut);
        EXPECT_EQ(end.exitCode, 0) << end.err;
    }
}
