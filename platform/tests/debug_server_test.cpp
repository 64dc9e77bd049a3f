// The debug server of the real platform (-I): python3 sockets, python3-websockets,
// http.client and curl as its clients, a second platform as the service it connects to.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <sstream>
#include <string>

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
    };
    for (const auto& post : posts) {
        const ChildResult answer =
            vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "30", "--json", post.request, "http://127.0.0.1:" + port + "/"});
        EXPECT_TRUE(has(answer.out, post.answer)) << post.request << "\n" << answer.out << answer.err;
    }
    // The server's own thread serves the stop: the client is answered, then the port closes.
    const std::string stop = peer(port, "stop");
    EXPECT_TRUE(has(stop, "stopped {\"id\": ")) << stop;
    EXPECT_TRUE(has(stop, "\"result\": null}\nport closed")) << stop;
    // Interrupted, it ends in order, by its signal.
    const ChildResult r = s.stop();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGINT) << r.out << r.err;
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

TEST(DebugServer, ServiceConnectAndPluginLoadAreForTheProcessUnlessAllowed) {
    Served service(Served::ownPort());
    const std::string servicePort = service.port();
    ASSERT_FALSE(servicePort.empty());
    {
        Served s(Served::ownPort());
        const std::string port = s.port();
        ASSERT_FALSE(port.empty());
        const std::string out = peer(port, "service", servicePort);
        for (const std::string form : {"onivjson", "websocket", "http"}) {
            EXPECT_TRUE(has(out, form + " service_connect {\"code\": 57612, \"message\": \"Connecting to services is "
                                        "not allowed for this caller\"}"))
                << form << "\n" << out;
            EXPECT_TRUE(has(out, form + " plugin_load {\"code\": 57612, \"message\": \"Loading plug-ins is not "
                                        "allowed for this caller\"}"))
                << form << "\n" << out;
        }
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
