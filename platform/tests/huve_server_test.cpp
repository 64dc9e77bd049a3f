// A debugger in another process through the real platform's remote component-debug server
// (-S -p): a python3 client of the wire lists the targets, runs the demo's core to a
// breakpoint and ends the run through the broker channel; the same with -L leaves call logs
// xmllint accepts. Ports that are taken make the plugin fail with its own line.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kListening = "HUVE server started listening to port ";
const std::string kPlugin = "REMOTE_CONNECTION.HUVEServer";

std::vector<std::string> demoArgs(const std::vector<std::string>& more) {
    std::vector<std::string> a = vp_testing::withBoardDemoSettings(
        {"-S", "-p", "-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf"});
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

ChildOptions options(const std::string& dir = "", int seconds = 90) {
    ChildOptions o;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.timeout = std::chrono::milliseconds(seconds * 1000);
    o.workDir = dir;
    return o;
}

// The engine's word that the board is reset and loaded and the debugger is served from now on.
const std::string kServing = "HUVE Debug Server started for QEV Models...";

// The port, once the board is ready for a debugger. The server listens, and serves, as soon as
// the plugins register, before the board's reset: a register written then is reset again.
std::string portOf(ChildProcess& p) {
    // Hang guards only: the child's own bound.
    if (!p.waitForOutput(kListening, std::chrono::milliseconds(90000))) return "";
    std::string port;
    for (int i = 0; i < 50 && port.empty(); ++i) {
        const std::string& out = p.out();
        const size_t at = out.find(kListening) + kListening.size();
        const size_t eol = out.find('\n', at);
        if (eol != std::string::npos) port = out.substr(at, eol - at);
        else p.waitForOutput(kListening + '\x01', std::chrono::milliseconds(100));
    }
    if (port.empty() || !p.waitForOutput(kServing, std::chrono::milliseconds(90000))) return "";
    return port;
}

// Ports of the plugin's own parameters, away from the debug server's test range.
int32_t ownPort() { return 23100 + static_cast<int32_t>(::getpid() % 800) * 2; }

std::vector<std::string> remoteEnabled(int32_t port, int32_t range) {
    return {"-C", kPlugin + ".enable_remote_huve=1", "-C", kPlugin + ".port=" + std::to_string(port), "-C",
            kPlugin + ".range=" + std::to_string(range)};
}

const char* const kSession = "targets status=0 core listed=True ports=True\n"
                             "features 'SUPPORTS_HUVE20_FACTORY' head=True rest=0\n"
                             "factories [] head=True rest=0\n"
                             "bind 0700000000000000\n"
                             "version 7.1 status=0\n"
                             "features status=0\n"
                             "disassembler offered=1 status=0\n"
                             "groups status=0 count>0=True\n"
                             "map status=0 count>0=True\n"
                             "pc read status=0\n"
                             "bpt set status=0\n"
                             "add callback status=0\n"
                             "continue status=0\n"
                             "mode change at the breakpoint\n"
                             "pc at label=True status=0\n"
                             "broker bind 0700000000000000\n"
                             "select handle=1\n"
                             "after release targets status=0 listed=True\n"
                             "closed\n";

// Runs the session against a platform started with `more`; the platform's result.
// `host`: the loopback address the server listens on; `atListening` runs once the port is known.
ChildResult session(const std::vector<std::string>& more, const std::string& dir, int* pid = nullptr,
                    std::string* port = nullptr, const std::string& host = "127.0.0.1",
                    const std::function<void(int32_t)>& atListening = nullptr, ChildOptions platformOptions = {}) {
    ChildOptions po = options(dir);
    for (const auto& kv : platformOptions.setEnv) po.setEnv[kv.first] = kv.second;
    ChildProcess p(vp_testing::platformPath(), demoArgs(more), po);
    if (pid) *pid = p.pid();
    const std::string listening = portOf(p);
    EXPECT_FALSE(listening.empty()) << p.out();
    if (port) *port = listening;
    if (!listening.empty() && atListening) atListening(std::stoi(listening));
    if (!listening.empty()) {
        ChildOptions o;
        o.timeout = std::chrono::milliseconds(60000);
        o.setEnv["HUVE_HOST"] = host;
        const ChildResult py = vp_testing::runChild(
            "/usr/bin/python3",
            {vp_testing::sourceDir() + "/platform/tests/peers/huve_session.py", listening,
             vp_testing::sourceDir() + "/platform/demo/board_demo.s", "wait_tick"},
            o);
        EXPECT_EQ(py.out, kSession) << py.err;
    }
    return p.wait();
}

// A listener that holds a port of 127.0.0.1 (false when another process already does).
struct Holder {
    int fd = -1;
    explicit Holder(int32_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // As the platform's listener does: a port whose last connections linger is still free.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Holder() {
        if (fd >= 0) ::close(fd);
    }
};

// The host's one user of the default range at a time: every run of the case below, from any
// checkout or test run on this host, takes this lock first and keeps it to its end.
struct DefaultRangeLock {
    int fd = ::open("/tmp/vp-huve-default-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    DefaultRangeLock() {
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~DefaultRangeLock() {
        if (fd >= 0) ::close(fd);
    }
};

// The default: the first free port from 7000 on 127.0.0.1; with every port of 7000-7063 taken
// the plugin fails and the run does not start. (One case, so no other test of this program
// competes for that range, and a lock, so no other run of it does.)
TEST(HuveServer, DefaultRangeServesTheSessionAndFailsWhenFull) {
    DefaultRangeLock lock;
    ASSERT_GE(lock.fd, 0) << "the lock of the default range cannot be opened";
    std::string port;
    const ChildResult r = session({}, "", nullptr, &port);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GE(std::stoi(port.empty() ? "0" : port), 7000);
    EXPECT_LE(std::stoi(port.empty() ? "0" : port), 7063);

    // Another program of the run (a board with the plugin on its default) may hold a port of
    // the range for a while; it could let go during the full run below, so wait until every port
    // is ours (the bound only catches a hang).
    std::vector<std::unique_ptr<Holder>> held(64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        bool all = true;
        for (int32_t p = 7000; p <= 7063; ++p) {
            auto& h = held[static_cast<std::size_t>(p - 7000)];
            if (!h || h->fd < 0) h = std::make_unique<Holder>(p);
            all = all && h->fd >= 0;
        }
        if (all) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "a port of 7000-7063 stays taken";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const ChildResult full = vp_testing::runPlatform(demoArgs({}), options("", 30));
    EXPECT_EQ(full.exitCode, 1);
    // The transport's own lines, then the plugin's one line.
    EXPECT_TRUE(has(full.err, "server:HUVEComm: Failed to connect to any port in range, errno = "));
    EXPECT_TRUE(has(full.err, "\nError: " + kPlugin + ": failed to bind to any port in range\n"
                              "RegisterSimulation() call of plugin instance \"" + kPlugin +
                              "\" returned error HUVE_STATUS_GeneralError.\n"))
        << full.err;
    EXPECT_FALSE(has(full.err, "cannot listen")) << full.err;
}

// A debugger on the board's ethernet controller: register writes and reads that ask for side
// effects act as the target's accesses in the register's bank (a packet allocated, filled and
// read back through DATA); a read without them moves nothing; the target's bank stays.
TEST(HuveServer, EthernetControllerViewWithSideEffects) {
    std::vector<std::string> more = remoteEnabled(ownPort(), 100);
    more.insert(more.end(), {"-C", "board.smsc_91c111.enabled=true"});
    ChildOptions po = options();
    po.unsetEnv.push_back("KELVANE_ETH_INTERFACE");
    ChildProcess p(vp_testing::platformPath(), demoArgs(more), po);
    const std::string listening = portOf(p);
    ASSERT_FALSE(listening.empty()) << p.out();
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult py = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/ethernet_view_session.py", listening}, o);
    EXPECT_EQ(py.out, "bind 0700000000000000\n"
                      "version 7.1 status=0\n"
                      "write 15 with side effects written=1 status=0\n"
                      "allocated packet below 64=True status=0\n"
                      "write 16 with side effects written=1 status=0\n"
                      "write 19 with side effects written=1 status=0\n"
                      "write 20 with side effects written=1 status=0\n"
                      "write 20 with side effects written=1 status=0\n"
                      "write 19 with side effects written=1 status=0\n"
                      "DATA side_effects=1 0x2211 status=0\n"
                      "DATA side_effects=1 0x4433 status=0\n"
                      "DATA side_effects=0 0x4444 status=0\n"
                      "POINTER 0x6004 status=0\n"
                      "bank 0 status=0\n"
                      "closed\n")
        << py.err;
    EXPECT_EQ(p.wait().exitCode, 0);
}

// A debugger on the system control processor's power integration block: a read of a listed
// register with no register behind it answers OK with 0 (the block's own warning is the only sign),
// and a write with side effects is the one bus write, its trace and its clock selection, with no
// read before it.
TEST(HuveServer, PowerBlockRegistersAnswerAsTheirBusDoes) {
    std::vector<std::string> more = remoteEnabled(ownPort(), 100);
    more.insert(more.end(), {"-C", "css.scp.scp_pik.diagnostics=4"});
    ChildProcess p(vp_testing::platformPath(), demoArgs(more), options());
    const std::string listening = portOf(p);
    ASSERT_FALSE(listening.empty()) << p.out();
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult py = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/power_block_registers.py", listening}, o);
    EXPECT_EQ(py.out, "version 7.1 status=0\n"
                      "CONS_MMU_INT_STATUS read=1 value=0 status=0\n"
                      "CORECLK_CTRL write written=1 status=0\n"
                      "CORECLK_CTRL read=1 value=771 status=0\n"
                      "closed\n")
        << py.err;
    EXPECT_EQ(p.wait().exitCode, 0);
    // The block's own lines once the debugger is served.
    const std::string out = p.out();
    std::vector<std::string> lines;
    size_t at = out.find(kServing);
    ASSERT_NE(at, std::string::npos) << out;
    for (size_t eol; (eol = out.find('\n', at)) != std::string::npos; at = eol + 1) {
        const std::string line = out.substr(at, eol - at);
        for (const char* kind : {"Info: ", "Warning: "})
            if (line.rfind(std::string(kind) + "Quorvel_Top: css.scp.scp_pik: ", 0) == 0) lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Info: Quorvel_Top: css.scp.scp_pik: read from a60",
                         "Warning: Quorvel_Top: css.scp.scp_pik: Access error: Invalid address 0xa60",
                         "Info: Quorvel_Top: css.scp.scp_pik: write of 3 to 810",
                         "Info: Quorvel_Top: css.scp.scp_pik: CORECLK_CTRL set to 0x3 (clksel: 3)",
                         "Info: Quorvel_Top: css.scp.scp_pik: read from 810",
                     }))
        << out;
}

// A client of each protocol version on a fresh connection of the real server: the greeting, the
// bind and the version command, then every reply whose records change with the version decoded in
// that version's layouts to its last byte (addresses of 4 bytes at 2.0 only, 14 callback flags at
// 2.0, parameter records and types from 6.0, the instruction count's status from 7.0, the sequence
// prefix from 7.1, the identifiers of parameter values from 7.2); two clients of one core keep
// their own versions, and both hear a single step's mode changes, each in its own frame.
TEST(HuveServer, EachProtocolVersionIsServedInItsOwnLayouts) {
    ChildProcess p(vp_testing::platformPath(), demoArgs(remoteEnabled(ownPort() + 1, 100)), options());
    const std::string listening = portOf(p);
    ASSERT_FALSE(listening.empty()) << p.out();
    // 1.9 and 8.0 too: any version is taken, in the layouts its gates give.
    const std::vector<std::string> versions = {"1.9", "2.0", "2.1", "3.0", "4.0", "5.0",
                                               "6.0", "6.1", "7.0", "7.1", "7.2", "8.0"};
    std::vector<std::string> args = {vp_testing::sourceDir() + "/platform/tests/peers/huve_versions.py", listening};
    args.insert(args.end(), versions.begin(), versions.end());
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult py = vp_testing::runChild("/usr/bin/python3", args, o);
    std::string want;
    int channel = 2; // after the client's first look at the memory device's parameters
    for (const std::string& v : versions) {
        const bool v20 = v == "2.0", from60 = v >= "6.0", from70 = v >= "7.0", above71 = v > "7.1";
        const std::string top = v20 ? "ffffffff" : "ffffffffffffffff", end = v20 ? "fffffffe" : "fffffffffffffffe";
        std::string spaces;
        const char* const names[] = {"Memory", "Guest", "NS Hyp", "Secure", "Normal"};
        for (int i = 0; i < 5; ++i) spaces += std::string(i ? "," : "") + names[i] + ":" + std::to_string(i) + ":" + top + ":1";
        const std::string l = v + " ", ok = " status=0 left=0";
        want += l + "greeting accepted=True id=" + std::to_string(channel) + "\n" + l +
                "heartbeat 000000000300000000000000\n" + l + "bind 0700000000000000\n" + l +
                "version answer 000000000600000000000000\n" + l + "features" + ok + " spaces=5 groups=3 pc=16\n" + l +
                "spaces" + ok + " " + spaces + "\n" + l + "blocks" + ok + " Memory:0-" + end + "\n" + l + "groups" + ok +
                " 0:Core:19,1:Vexa64 view:67,2:Semihosting:3\n" + l + "map" + ok + " R0:0:64,R1:1:64,R2:2:64,R3:3:64\n" +
                l + "pc" + ok + " 16=8000000\n" + l + "get pc" + ok + " pc=8000000\n" + l + "instructions" + ok +
                " count=0\n" + l + "cycles" + ok + " count=0\n" + l + "instructions executed status=" + (from70 ? "4" : "0") +
                " left=0 count=0\n" + l + "memory" + ok + " units=8 as first=True\n" + l + "modes" + ok +
                " 0:Stop,1:Run,2:Bpt,3:Error,4:HighLevelStep,5:ResetDone\n" + l + "exceptions status=4 left=0 count=0\n" +
                l + "target" + ok + " name=QEVTobrunx2CT_core instance=Quorvel_Top.css.cluster0.cpu0\n" + l +
                "add callback" + ok + " flags=" + (v20 ? "14" : "16") + "\n" + l + "remove callback" + ok + "\n" + l +
                "parameters" + ok + " count=2" + (from60 ? " size fill1" : "") + "\n" + l +
                // Before 7.2 no identifier is sent: the device refuses parameter 0 of type 0.
                (above71 ? "parameter values" + ok + " count=1 1000001d:3:c000000\n"
                         : "parameter values status=1 left=0 count=0\n");
        channel += 2; // the core's connection and the memory device's
    }
    want += "shared 2.0 get pc pc=8000000 left=0\nshared 7.1 get pc pc=8000000 left=0\n"
            "shared single step status=0\nshared 2.0 heard the run and the stop\nshared 7.1 heard the run and the stop\n"
            "shared 2.0 get pc pc=8000008 left=0\nclosed\n";
    EXPECT_EQ(py.out, want) << py.err;
    EXPECT_EQ(p.wait().exitCode, 0);
}

// The engine's own word on each selection and release of the simulation: a client's release of
// the simulation and a client that leaves with its selection open let go of nothing; only the
// shut-down request releases it.
TEST(HuveServer, OnlyAShutDownRequestReleasesTheSimulation) {
    ChildOptions po = options();
    po.setEnv["VQM_VDL_VERBOSITY_LEVEL"] = "500"; // the engine's call trace
    ChildProcess p(vp_testing::platformPath(), demoArgs(remoteEnabled(ownPort() + 1, 100)), po);
    const std::string listening = portOf(p);
    ASSERT_FALSE(listening.empty()) << p.out();
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult py = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/huve_selections.py", listening}, o);
    EXPECT_EQ(py.out, "released, then targets status=0\nselected handle=1, gone\nselected handle=1, shut down\nclosed\n")
        << py.err;
    const ChildResult r = p.wait();
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line, calls;
    while (std::getline(lines, line))
        if (has(line, "SimulationEngine: SelectSimulation(") || has(line, "SimulationEngine: Release("))
            calls += line + "\n";
    EXPECT_EQ(calls, "Info: SimulationEngine: SelectSimulation(simulationId=0)\n"
                     "Info: SimulationEngine: SelectSimulation(simulationId=0)\n"
                     "Info: SimulationEngine: SelectSimulation(simulationId=0)\n"
                     "Info: SimulationEngine: Release(shutdown=true)\n");
}

// A client's payload is routed by its kind word alone: a callback or an answer no call waits
// for is dropped with its own line, whether or not a type follows.
TEST(HuveServer, PayloadsOfOnlyAKindWordAreDroppedWithTheirKindsLines) {
    ChildProcess p(vp_testing::platformPath(), demoArgs(remoteEnabled(ownPort() + 1, 100)), options());
    const std::string listening = portOf(p);
    ASSERT_FALSE(listening.empty()) << p.out();
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult py = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/huve_short_payloads.py", listening}, o);
    EXPECT_EQ(py.out, "answered after them, status=0\nclosed\n") << py.err;
    const ChildResult r = p.wait();
    EXPECT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    std::string line, dropped;
    while (std::getline(lines, line))
        if (has(line, "Dropping") || has(line, "unexpected response"))
            dropped += line + "\n";
    EXPECT_EQ(dropped, "HUVEServer: Dropping malformed CALLBACK packet\n"
                       "HUVECallSender: Received unexpected response; discarding\n"
                       "HUVEServer: Dropping malformed CALLBACK packet\n"
                       "HUVECallSender: Received unexpected response; discarding\n");
}

// With -L every call the debugger makes is logged too, in the engine's one log per target.
TEST(HuveServer, SessionWithCallLogs) {
    vp_testing::TempDir dir;
    int pid = 0;
    std::string port;
    std::vector<std::string> more = remoteEnabled(ownPort(), 100);
    more.push_back("-L");
    const ChildResult r = session(more, dir.path(), &pid, &port);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(has(r.err, "WARNING")) << r.err; // 127.0.0.1 by default
    const std::string suffix = "-" + std::to_string(pid) + ".xml";
    std::vector<std::string> logs;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = f.path().filename().string();
        if (name.rfind("HUVElog-", 0) == 0) logs.push_back(f.path().string());
        EXPECT_TRUE(name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            << name;
    }
    ASSERT_GT(logs.size(), 100u);
    std::vector<std::string> lint = {"--noout"};
    lint.insert(lint.end(), logs.begin(), logs.end());
    const ChildResult x = vp_testing::runChild("/usr/bin/xmllint", lint);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    const std::string core = vp_testing::TempDir::read(dir.file("HUVElog-Quorvel_Top.css.cluster0.cpu0" + suffix));
    EXPECT_TRUE(has(core, "<HUVERegRead ")) << core.substr(0, 2000);
    EXPECT_TRUE(has(core, "<HUVEBptSet ")) << core.substr(0, 2000);
    EXPECT_TRUE(has(core, "<HUVEExecContinue ")) << core.substr(0, 2000);
    // The server asks the target nothing of its own: every call logged is the debugger's.
    EXPECT_FALSE(has(core, "<HUVEGetTargetInfo")) << core.substr(0, 2000);
}

// The addresses "a.b.c.d:port" at which process `pid` listens on `port` (its sockets in
// /proc/net/tcp), so that no other process's listener is counted.
std::vector<std::string> listenersOf(int pid, int32_t port) {
    std::vector<std::string> inodes;
    for (const auto& f : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(f.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) inodes.push_back(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> found;
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line); // the header
    while (std::getline(tcp, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const size_t colon = local.find(':');
        if (state != "0A" || colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port ||
            std::find(inodes.begin(), inodes.end(), inode) == inodes.end())
            continue;
        in_addr a{};
        a.s_addr = static_cast<in_addr_t>(std::stoul(local.substr(0, colon), nullptr, 16));
        found.push_back(std::string(inet_ntoa(a)) + ":" + std::to_string(port));
    }
    return found;
}

// Another loopback address is served as given, and a name as the address the resolver gives
// for it ("127.3" is no dotted quad): the session reaches the server there, the server listens
// there only, and nothing warns of other hosts.
TEST(HuveServer, AnotherLoopbackAddressServesTheSession) {
    const std::pair<const char*, const char*> cases[] = {{"127.0.0.2", "127.0.0.2"}, {"127.3", "127.0.0.3"}};
    for (const auto& [given, address] : cases) {
        SCOPED_TRACE(given);
        std::vector<std::string> more = remoteEnabled(ownPort(), 100);
        more.insert(more.end(), {"-C", kPlugin + ".listen_address=" + given});
        int pid = 0;
        std::vector<std::string> listeners;
        int32_t bound = 0;
        const ChildResult r = session(more, "", &pid, nullptr, address, [&](int32_t port) {
            bound = port;
            listeners = listenersOf(pid, port);
        });
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(listeners, (std::vector<std::string>{std::string(address) + ":" + std::to_string(bound)}));
        EXPECT_FALSE(has(r.err, "WARNING")) << r.err;
    }
}

// The factory list is asked of the engine's broker on the running platform (its trace line
// shows the call), which lists none.
TEST(HuveServer, TheFactoryListAsksTheEnginesBroker) {
    const std::string asked = "Info: SimulationEngine: GetSimulationFactories()";
    ChildOptions o = options();
    o.setEnv["VQM_VDL_VERBOSITY_LEVEL"] = "500"; // the engine's traces
    ChildProcess p(vp_testing::platformPath(), demoArgs(remoteEnabled(ownPort(), 100)), o);
    const std::string port = portOf(p);
    ASSERT_FALSE(port.empty()) << p.out();
    EXPECT_FALSE(has(p.out(), asked));
    ChildOptions c;
    c.timeout = std::chrono::milliseconds(30000);
    const ChildResult py = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/platform/tests/peers/huve_session.py", port, "--factories"},
        c);
    EXPECT_EQ(py.out, "features 'SUPPORTS_HUVE20_FACTORY' head=True rest=0\n"
                      "factories [] head=True rest=0\n")
        << py.err;
    EXPECT_TRUE(p.waitForOutput(asked, std::chrono::milliseconds(30000)));
    p.signal(SIGINT); // stops in order, then ends by the signal
    const ChildResult r = p.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGINT) << r.err;
}

// What the receiving thread tells at level 2 of the transport log, pass by pass, as a python3
// client makes it serve requests, fail its waits (the platform holds fewer descriptors than it
// waits on) and refuse a client over the connection limit: the listener is told only on passes
// it has a client for, a failed wait is told and the pass ends there, serving nothing until the
// waits work again, and the refused client is let go without a word.
TEST(HuveServer, TheReceiversPassesAreToldAsTheyGo) {
#ifdef VP_TESTING_ADDRESS_SANITIZER
    // The sanitizers' own checks take descriptors (a readable-memory probe opens a pipe): held to
    // two, the platform's run would end in their false reports, not in what is tested here.
    GTEST_SKIP() << "the sanitizers need the descriptors this test takes from the platform";
#endif
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 2400)
        GTEST_SKIP() << "1024 clients and their server need more descriptors than this host allows";
    rlimit raised = saved;
    raised.rlim_cur = std::max<rlim_t>(saved.rlim_cur, 2400);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0); // inherited by the platform and the client
    vp_testing::TempDir dir;
    ChildOptions po = options();
    po.setEnv["HUVE_COMM_LOG"] = "2";
    ChildProcess p(vp_testing::platformPath(), demoArgs(remoteEnabled(ownPort(), 100)), po);
    const std::string port = portOf(p);
    ASSERT_FALSE(port.empty()) << p.out();
    ChildOptions c;
    c.timeout = std::chrono::milliseconds(100000);
    ChildProcess client("/usr/bin/python3",
                        {vp_testing::sourceDir() + "/platform/tests/peers/huve_receiver_passes.py", port,
                         std::to_string(p.pid()), vp_testing::sourceDir() + "/platform/demo/board_demo.s",
                         "wait_tick", dir.file("go")},
                        c);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // The platform's log is read meanwhile, so that it never waits for room to write it; once the
    // client has lowered the limit and the platform has told of a failed wait, the client goes on.
    bool goAhead = false;
    for (int i = 0; i < 2000 && !client.waitForOutput("closed\n", std::chrono::milliseconds(20)); ++i) {
        p.waitForOutput("\x01", std::chrono::milliseconds(20));
        if (!goAhead && has(client.out(), "lowered\n") && has(p.out(), "server:HUVEComm: select failed!\n")) {
            dir.write("go", "");
            goAhead = true;
        }
    }
    const ChildResult py = client.wait();
    EXPECT_EQ(py.out, "stopped at wait_tick\n"
                      "greeting accepted=True id=2\n"
                      "three answers True\n"
                      "lowered\n"
                      "answered while the waits fail False\n"
                      "answered once they work True\n"
                      "over the limit accepted=False id=1024 closed=True\n"
                      "closed\n")
        << py.err;
    p.signal(SIGINT);
    const ChildResult r = p.wait();
    EXPECT_FALSE(r.timedOut);
    const std::string& log = r.out;
    const std::string pass = "Before select on all sockets", woke = "After select, received signal on socket(s)";
    // One walk through the log's lines: a pass that told of the listener must accept or refuse a
    // client before the next pass, and a failed wait must end its pass.
    size_t listenerLines = 0, idleListener = 0, failedWaits = 0, wentOn = 0;
    bool listenerOpen = false, failedOpen = false;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = "server:HUVEComm: ";
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string text = line.substr(prefix.size());
        if (text == "Received signal on listener socket") {
            ++listenerLines;
            listenerOpen = true;
        } else if (text.rfind("New client connected, ", 0) == 0 || text.rfind("Refusing new client ", 0) == 0) {
            listenerOpen = false;
        } else if (text == "select failed!") {
            ++failedWaits;
            failedOpen = true;
        } else if (text == pass) {
            idleListener += listenerOpen ? 1 : 0;
            listenerOpen = failedOpen = false;
        } else if (text == woke) {
            wentOn += failedOpen ? 1 : 0;
            failedOpen = false;
        }
    }
    EXPECT_GE(listenerLines, 1u);
    EXPECT_LE(listenerLines, 1024u);
    EXPECT_EQ(idleListener, 0u) << "passes that told of the listener and accepted nobody";
    EXPECT_GE(failedWaits, 1u) << log.substr(0, 4000);
    EXPECT_EQ(wentOn, 0u) << "passes that went on after their failed wait";
    EXPECT_TRUE(has(log, "server:HUVEComm: Refusing new client connection attempt due to connection limit, Channel "
                         "ID = 1024\n"));
    EXPECT_FALSE(has(log, "Disconnecting channel id = 1024\n")) << "a refused client is let go without a word";
    EXPECT_TRUE(has(log, "server:HUVEComm: Disconnecting channel id = 2\n")) << "a client that closed is told";
}

// A specified port that is taken, with or without a range that is taken too.
TEST(HuveServer, SpecifiedPortTaken) {
    struct Case {
        int32_t range;
    };
    for (const Case& c : {Case{0}, Case{2}}) {
        // Ports this test holds itself for the whole run: one another process listens on may be
        // let go before the platform looks for it.
        int32_t first = ownPort() + 1;
        std::vector<std::unique_ptr<Holder>> held;
        for (int attempt = 0; attempt < 100; ++attempt, first += 7) {
            held.clear();
            for (int32_t p = first; p <= first + c.range; ++p) held.push_back(std::make_unique<Holder>(p));
            if (std::all_of(held.begin(), held.end(), [](const std::unique_ptr<Holder>& h) { return h->fd >= 0; }))
                break;
        }
        ASSERT_TRUE(std::all_of(held.begin(), held.end(), [](const std::unique_ptr<Holder>& h) { return h->fd >= 0; }));
        const ChildResult r = vp_testing::runPlatform(demoArgs(remoteEnabled(first, c.range)), options("", 30));
        EXPECT_EQ(r.exitCode, 1) << c.range;
        EXPECT_TRUE(has(r.err, "server:HUVEComm: Failed to connect to any port in range, errno = ")) << r.err;
        EXPECT_TRUE(has(r.err, "\nError: " + kPlugin + ": failed to bind to specified port (" + std::to_string(first) +
                                   ")\nRegisterSimulation() call of plugin instance \"" + kPlugin +
                                   "\" returned error HUVE_STATUS_GeneralError.\n"))
            << c.range << r.err;
        EXPECT_FALSE(has(r.err, "cannot listen")) << c.range << r.err;
        EXPECT_FALSE(has(r.out, kListening)) << c.range;
    }
}

} // namespace
