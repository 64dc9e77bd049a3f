// A debugger of the whole board through the real platform's debug server (-I): python3
// sockets, python3-websockets and curl as clients of a stand-in core running a test program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildProcess;
using vp_testing::ChildResult;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string peersDir() { return vp_testing::sourceDir() + "/platform/tests/peers"; }

// The session's program, assembled by the stand-in cores' assembler; its breakpoint label is
// the fifth instruction.
struct Program {
    Program() {
        const ChildResult r = vp_testing::runChild(
            "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                                 dir.file("session.elf"), peersDir() + "/session_program.s"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    std::string elf() const { return dir.file("session.elf"); }
    static constexpr const char* kBreakpoint = "0x08000020";
    vp_testing::TempDir dir;
};

// The board with the program on the first core, waiting for debuggers on `port`.
struct Board {
    explicit Board(const Program& program, std::vector<std::string> more = {})
        : platform(vp_testing::platformPath(), args(program, more), options()),
          port(vp_testing::waitForServerPort(platform)) {}
    static std::vector<std::string> args(const Program& program, const std::vector<std::string>& more) {
        std::vector<std::string> a = vp_testing::withBoardDemoSettings(
            {"-I", "-p", "-a", "css.cluster0.cpu0=" + program.elf()});
        const std::vector<std::string> range = vp_testing::ownServerPort();
        a.insert(a.end(), range.begin(), range.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    static ChildOptions options() {
        ChildOptions o;
        o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        o.timeout = std::chrono::milliseconds(90000);
        return o;
    }
    ChildProcess platform;
    const std::string port;   // taken by the platform itself from its range; "" when it never listened
};

std::string session(const std::string& port, const std::string& mode, const std::string& checkpointDir = "") {
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult r = vp_testing::runChild(
        "/usr/bin/python3", {peersDir() + "/debug_session.py", port, mode, Program::kBreakpoint, checkpointDir}, o);
    return r.out + r.err;
}

std::string curl(const std::string& port, const std::string& body) {
    return vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "10", "--json", body, "http://127.0.0.1:" + port + "/"})
        .out;
}

// Instances listed, a code breakpoint set on the core, run to it (the hit arrives as an
// event at the breakpoint's address), the core's registers and memory read and written, a
// checkpoint of every instance saved, the core's instruction trace read from there, the
// program's in-band UART command answered by the server, the run ended by the client; then a
// second run restores the checkpoint with --restore.
TEST(DebugSession, ABreakpointOnTheCoreIsHitAndTracedThenTheClientEndsTheRun) {
    Program program;
    Board board(program);
    const std::string port = board.port;
    ASSERT_FALSE(port.empty());
    const std::string ws = session(port, "websocket");
    EXPECT_TRUE(has(ws, "ws core component.Quorvel_Top.css.cluster0.cpu0\nws sources True True\n")) << ws;
    // curl over HTTP: one POST per request, answered with the client's own ids.
    const std::string listed = curl(port, "{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"instanceRegistry_getInstanceInfoByName\","
                                          "\"params\":{\"instId\":0,\"instName\":\"component.Quorvel_Top.css.cluster0.cpu0\"}}");
    EXPECT_TRUE(has(listed, "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{\"instId\":")) << listed;
    vp_testing::TempDir checkpoint;
    const std::string out = session(port, "sockets", checkpoint.path());
    for (const char* line : {"wait null\n", "components True True\n", "core component.Quorvel_Top.css.cluster0.cpu0\n",
                             "executesSoftware 1\n", "time False\n", "bpt 0\nbpts 1\nrun null\n",
                             "hit True 0x8000020\n", "registers [6, 13, 832] 0x8000020\n",
                             "write {}\nread back 0x1234\n", "memory 0x600000101\n",
                             "poke {}\npeek 0xc0ffee\n", "checkpoint saved True\n",
                             "inst fields True\ndelete null\nrun again null\n", "traced 0x8000020\n",
                             "stop null\nshutdown null\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    const ChildResult r = board.platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // After the breakpoint the program asked the debug server through the UART's in-band
    // command, which went through the UART's own instance.
    EXPECT_TRUE(has(r.out + r.err, "core QEVTobrunx2CT_core        component.Quorvel_Top.css.cluster0.cpu0\n"))
        << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "(1 instances)")) << r.out << r.err;

    // The checkpoint saved through the server restores with --restore: the poked word is back.
    Board restored(program, {"--restore", checkpoint.path()});
    const std::string again = restored.port;
    ASSERT_FALSE(again.empty());
    const std::string back = session(again, "restored");
    EXPECT_TRUE(has(back, "restored 0xc0ffee\nshutdown null\n")) << back;
    const ChildResult r2 = restored.platform.wait();
    EXPECT_EQ(r2.exitCode, 0) << r2.err;
    EXPECT_FALSE(has(r2.err, "did not restore correctly")) << r2.err;
}

// Stopped at the breakpoint, the core steps through its instance: one instruction moves the PC
// by one instruction and writes r5 (ADDI r5, r4, 1), two more leave the PC two further and r2
// loaded, the step counter follows, each end arrives as the stop of simulated time, and cycles
// are not a unit the core steps by.
TEST(DebugSession, TheCoreStepsByInstructionsAfterTheBreakpoint) {
    Program program;
    Board board(program);
    const std::string port = board.port;
    ASSERT_FALSE(port.empty());
    const std::string out = session(port, "step");
    for (const char* line : {"before 0x8000020 0\n", "step null\nafter 0x8000028 833 1\n",
                             "two null\nafter two 0x8000038 0x1c090000 2\n", "cycle 57638\n", "time False\n",
                             "shutdown null\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    const ChildResult r = board.platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// Clients that leave with calls still queued for the simulation thread change nothing: the
// simulation keeps running and answers the next client, and the leavers' instances are gone.
TEST(DebugSession, ClientsLeavingInTheMiddleOfCallsLeaveTheSimulationRunning) {
    Program program;
    Board board(program);
    const std::string port = board.port;
    ASSERT_FALSE(port.empty());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(has(session(port, "disconnect"), "left\n"));
    const std::string out = session(port, "alive");
    EXPECT_TRUE(has(out, "alive True True\nclients ['client.after']\n")) << out;
    board.platform.signal(SIGINT);
    const ChildResult r = board.platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.termSignal, SIGINT) << r.err;
}

// --huve-log puts a call logger in front of every target: one log per target in the working
// directory, holding the engine's own callback registration; every log is a well-formed
// document whose calls are numbered in sequence and all closed.
TEST(DebugSession, HuveLogWritesOneCallLogPerTarget) {
    vp_testing::TempDir dir;
    ChildOptions o = Board::options();
    o.workDir = dir.path();
    ChildProcess p(vp_testing::platformPath(), {"--huve-log", "--simlimit", "0.0001"}, o);
    const std::string suffix = "-" + std::to_string(p.pid()) + ".xml";
    const ChildResult r = p.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> logs;
    std::string core;
    for (const auto& f : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = f.path().filename().string();
        if (name.rfind("HUVElog-", 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            logs.push_back(f.path().string());
        if (name == "HUVElog-Quorvel_Top.css.cluster0.cpu0" + suffix) core = f.path().string();
    }
    EXPECT_GT(logs.size(), 100u);
    ASSERT_FALSE(core.empty());
    const std::string log = vp_testing::TempDir::read(core);
    const std::string root = "HUVElog-Quorvel_Top.css.cluster0.cpu0-" + std::to_string(p.pid());
    EXPECT_TRUE(has(log, "<" + root + "\n time=\"")) << log;
    EXPECT_TRUE(has(log, " HUVE_version=\"HUVE 2.0\"\n")) << log;
    EXPECT_TRUE(has(log, "    <HUVEXfaceAddCallback call_num=\"1\"\n")) << log;
    EXPECT_TRUE(has(log, "<return>HUVE_STATUS_OK</return>\n    </HUVEXfaceAddCallback>\n")) << log;
    EXPECT_EQ(log.size() - log.rfind("</" + root + ">\n"), root.size() + 4) << log;
    std::vector<std::string> lint = {"--noout"};
    lint.insert(lint.end(), logs.begin(), logs.end());
    const ChildResult x = vp_testing::runChild("/usr/bin/xmllint", lint);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    std::vector<std::string> check = {vp_testing::sourceDir() + "/huvelog/tests/check_call_log.py"};
    check.insert(check.end(), logs.begin(), logs.end());
    const ChildResult py = vp_testing::runChild("/usr/bin/python3", check);
    EXPECT_EQ(py.exitCode, 0) << py.out << py.err;
    EXPECT_EQ(std::count(py.out.begin(), py.out.end(), '\n'), static_cast<long>(logs.size())) << py.out;
}

// A plugin the debug server hosts is asked for through the engine's instance; one that never
// answers costs the engine's bound on its calls, not the run.
TEST(DebugSession, AHostedPluginThatNeverAnswersDoesNotHoldTheRun) {
    ChildOptions o = Board::options();
    o.timeout = std::chrono::milliseconds(30000);
    const ChildResult r = vp_testing::runPlatform(
        {"--plugin", vp_testing::buildDir() + "/debugserver/oniv_test_plugin.so", "--simlimit", "0.0001"}, o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(has(r.err, "No simlulation engine Oniv instance provided")) << r.err;
    EXPECT_FALSE(has(r.err, "plugin load failed")) << r.err;
}

} // namespace
