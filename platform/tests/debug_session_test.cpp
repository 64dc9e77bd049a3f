// A debugger of the whole board through the real platform's debug server (-I): python3
// sockets, python3-websockets and curl as clients of a stand-in core running a test program.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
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
    explicit Board(const Program& program, std::vector<std::string> more = {}, const std::string& workDir = "")
        : platform(vp_testing::platformPath(), args(program, more), options(workDir)),
          port(vp_testing::waitForServerPort(platform)) {}
    static std::vector<std::string> args(const Program& program, const std::vector<std::string>& more) {
        std::vector<std::string> a = vp_testing::withBoardDemoSettings(
            {"-I", "-p", "-a", "css.cluster0.cpu0=" + program.elf()});
        const std::vector<std::string> range = vp_testing::ownServerPort();
        a.insert(a.end(), range.begin(), range.end());
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    static ChildOptions options(const std::string& workDir = "") {
        ChildOptions o;
        o.workDir = workDir;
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
    return vp_testing::runChild("/usr/bin/curl", {"-s", "-m", "30", "--json", body, "http://127.0.0.1:" + port + "/"})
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

// A breakpoint set with dontStop reports its hit and the core runs on; every breakpoint at one
// address is reported, in the order they were set, and the one without dontStop stops there.
TEST(DebugSession, ABreakpointThatDoesNotStopLetsTheCoreRunOn) {
    Program program;
    Board board(program);
    const std::string port = board.port;
    ASSERT_FALSE(port.empty());
    const std::string out = session(port, "passing");
    EXPECT_TRUE(has(out, "hit 0x8000018 0 True\nhit 0x8000020 1 True\nhit 0x8000020 2 None\nstopped 0x8000020 832\n"))
        << out;
    EXPECT_TRUE(has(out, "shutdown null\n")) << out;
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
// directory, holding the engine's own callback registration and the debug-server instance's
// calls; every log is a well-formed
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
    // The debug-server instance of the target, made first, asks through the logger too.
    EXPECT_TRUE(has(log, "    <HUVE.CAInterface.ObtainInterface call_num=\"1\"\n")) << log;
    EXPECT_TRUE(has(log, "    <HUVEXfaceAddCallback call_num=\"")) << log;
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

// The records of the call log of `instance` in `dir` (check_call_log.py --records: number, call,
// values after the call), once xmllint and the checker have passed every log there.
std::vector<std::string> callRecords(const std::string& dir, const std::string& instance, int pid) {
    std::vector<std::string> logs;
    for (const auto& f : std::filesystem::directory_iterator(dir))
        if (f.path().filename().string().rfind("HUVElog-", 0) == 0) logs.push_back(f.path().string());
    std::vector<std::string> lint = {"--noout"};
    lint.insert(lint.end(), logs.begin(), logs.end());
    const ChildResult x = vp_testing::runChild("/usr/bin/xmllint", lint);
    EXPECT_EQ(x.exitCode, 0) << x.err;
    const std::string checker = vp_testing::sourceDir() + "/huvelog/tests/check_call_log.py";
    std::vector<std::string> check = {checker};
    check.insert(check.end(), logs.begin(), logs.end());
    const ChildResult py = vp_testing::runChild("/usr/bin/python3", check);
    EXPECT_EQ(py.exitCode, 0) << py.out << py.err;
    const std::string log = dir + "/HUVElog-" + instance + "-" + std::to_string(pid) + ".xml";
    const ChildResult records = vp_testing::runChild("/usr/bin/python3", {checker, "--records", log});
    EXPECT_EQ(records.exitCode, 0) << records.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = records.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(records.out.substr(at, end - at));
    return lines;
}

// The first record from `from` on that holds every one of `parts`; records.size() when none.
size_t findRecord(const std::vector<std::string>& records, size_t from, const std::vector<std::string>& parts) {
    for (size_t i = from; i < records.size(); ++i)
        if (std::all_of(parts.begin(), parts.end(), [&](const std::string& p) { return has(records[i], p); }))
            return i;
    return records.size();
}

// With -L the debug server's calls on the core go through the core's call logger: the
// breakpoint set, its hit reported to the logged callback (the server's read of the PC from
// inside it nested with the two comments), the three registers named after the map the server
// read, the memory read with one byte per unit, and the breakpoint deleted, in the order the
// client made them, in a well-formed log.
TEST(DebugSession, TheDebugServersCallsOnATargetAreInItsCallLog) {
    Program program;
    vp_testing::TempDir dir;
    Board board(program, {"-L"}, dir.path());
    ASSERT_FALSE(board.port.empty());
    const std::string out = session(board.port, "logged");
    for (const char* line : {"hit 0x8000020\n", "registers [6, 13] 0x8000020\n", "memory 0x600000101\n",
                             "delete null\nshutdown null\n"})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    const ChildResult r = board.platform.wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string core = "Quorvel_Top.css.cluster0.cpu0";
    const std::vector<std::string> records = callRecords(dir.path(), core, board.platform.pid());
    std::string all;
    for (const std::string& l : records) all += l.substr(0, 300) + "\n";
    const std::string location = "request_in_.address.location.spaceId=0 request_in_.address.location.spaceName=Memory "
                                 "request_in_.address.location.addr=0x0000000008000020 ";
    const size_t set = findRecord(records, 0, {" HUVEBptSet request_in_.address.overlay=0 " + location,
                                               " request_in_.type=HUVE_BPT_PROGRAM ", " breakpoint_out_=1 return=HUVE_STATUS_OK"});
    EXPECT_LT(set, records.size()) << all;
    const size_t hit = findRecord(records, set, {" HUVECallbackObj.modeChange newMode_in_=HUVE_EXECMODE_Bpt bptNumber_in_=1"});
    ASSERT_LT(hit + 1, records.size()) << all;
    EXPECT_TRUE(has(records[hit + 1], " HUVEGetPC return=0x0000000008000020")) << all;
    const std::string callback = records[hit].substr(0, records[hit].find(' '));
    const std::string log = vp_testing::TempDir::read(dir.file("HUVElog-" + core + "-" +
                                                              std::to_string(board.platform.pid()) + ".xml"));
    EXPECT_TRUE(has(log, "\n<!-- Call " + callback + " (\"HUVECallbackObj.modeChange\") interrupted -->\n\n    <HUVEGetPC "))
        << log;
    EXPECT_TRUE(has(log, "\n<!-- Continuing call " + callback + " (\"HUVECallbackObj.modeChange\") -->\n\n"
                         "    <HUVECallbackObj.modeChange call_num=\"" + callback + "\">\n"))
        << log;
    size_t at = hit;
    for (const char* reg : {"R1.regNumber=1 reg_in_out__actualNumber_.R1.bytes=00000000 00000000 00000000 00000006 ",
                            "R3.regNumber=3 reg_in_out__actualNumber_.R3.bytes=00000000 00000000 00000000 0000000d ",
                            "PC.regNumber=16 reg_in_out__actualNumber_.PC.bytes=00000000 00000000 00000000 08000020 "}) {
        at = findRecord(records, at, {std::string(" HUVERegRead regCount_in_=1 reg_in_out__actualNumber_.") + reg,
                                      " numRegsRead_out_=1 doSideEffects_in_=1 return=HUVE_STATUS_OK"});
        EXPECT_LT(at, records.size()) << reg << "\n" << all;
    }
    // One unit of 8 bytes read: its data shows one byte per unit, the first.
    at = findRecord(records, at,
                    {" HUVEMemRead startAddress_in_.overlay=0 startAddress_in_.location.spaceId=0 "
                     "startAddress_in_.location.spaceName=Memory startAddress_in_.location.addr=0x0000000008000000 "
                     "unitsToRead_in_=1 unitSizeInBytes_in_=8 data_out__actualNumber_.value=0x01 "
                     "actualNumOfUnitsRead_out_=1 doSideEffects_in_=0 return=HUVE_STATUS_OK"});
    EXPECT_LT(at, records.size()) << all;
    EXPECT_LT(findRecord(records, at, {" HUVEBptClear breakpointId_in_=1 return=HUVE_STATUS_OK"}), records.size()) << all;
}

// With -L the GDB stub's calls on its core go through the core's call logger: its callback
// registration, the registers GDB reads (the PC among them, named after the register map the
// stub read) and then the memory it examines, with the bytes read, in a well-formed log.
TEST(DebugSession, TheGdbStubsCallsOnItsCoreAreInItsCallLog) {
    Program program;
    vp_testing::TempDir dir;
    const std::string stub = std::to_string(vp_testing::reservedLoopbackPort());
    Board board(program,
                {"-L", "--plugin", "stub=" + vp_testing::buildDir() + "/bin/plugins/libstublink.so", "-C",
                 "REMOTE_CONNECTION.stub.port=" + stub, "-C", "REMOTE_CONNECTION.stub.core_selection=4"},
                dir.path());
    ASSERT_TRUE(board.platform.waitForOutput("GDBServer: Listening on:127.0.0.1 port:" + stub,
                                             std::chrono::milliseconds(60000)))
        << board.platform.out();
    ChildOptions o;
    o.timeout = std::chrono::milliseconds(60000);
    const ChildResult g = vp_testing::runChild(
        "/usr/bin/gdb-multiarch",
        {"-nx", "-batch", "-ex", "set remotetimeout 10", "-ex", "set architecture aarch64", "-ex",
         "target remote 127.0.0.1:" + stub, "-ex", "info registers pc", "-ex", "x/2gx 0x8000000", "-ex", "detach"},
        o);
    // The PC GDB shows (the core may still be held in reset at attach), as the log's 16 bytes.
    const size_t shown = g.out.find("\npc ");
    ASSERT_NE(shown, std::string::npos) << g.out << g.err;
    const uint64_t pcValue = std::stoull(g.out.substr(g.out.find("0x", shown)), nullptr, 16);
    char pcBytes[64];
    std::snprintf(pcBytes, sizeof pcBytes, "00000000 00000000 %08x %08x ", static_cast<unsigned>(pcValue >> 32),
                  static_cast<unsigned>(pcValue & 0xffffffffu));
    EXPECT_TRUE(has(g.out, "0x8000000:\t0x0000000600000101\t")) << g.out << g.err;
    board.platform.signal(SIGINT); // Ctrl+C ends the run in order, the logs closed
    const ChildResult r = board.platform.wait();
    EXPECT_EQ(r.termSignal, SIGINT) << r.err;
    const std::vector<std::string> records = callRecords(dir.path(), "Quorvel_Top.css.cluster0.cpu0", board.platform.pid());
    std::string all;
    for (const std::string& l : records) all += l.substr(0, 300) + "\n";
    // The stub asks for application opens, mode changes, resets and its other callbacks (kinds 0
    // and 5 to 12).
    std::string enable;
    for (int kind = 0; kind < 16; ++kind)
        enable += std::string("enable_in_.enable_in_=\\x0") +
                  ((kind == 0 || (kind >= 5 && kind <= 12)) ? "1 " : "0 ");
    const size_t added = findRecord(records, 0, {" HUVEXfaceAddCallback callback_in_=0x", enable + "return=HUVE_STATUS_OK"});
    EXPECT_LT(added, records.size()) << all;
    const size_t pc = findRecord(records, added,
                                 {" HUVERegRead regCount_in_=1 reg_in_out__actualNumber_.PC.regNumber=16 "
                                  "reg_in_out__actualNumber_.PC.bytes=" + std::string(pcBytes),
                                  " numRegsRead_out_=1 ", " return=HUVE_STATUS_OK"});
    EXPECT_LT(pc, records.size()) << all;
    std::string bytes;
    for (const char* b : {"01", "01", "00", "00", "06", "00", "00", "00"})
        bytes += std::string("data_out__actualNumber_.value=0x") + b + " ";
    EXPECT_LT(findRecord(records, pc,
                         {" HUVEMemRead startAddress_in_.overlay=0 startAddress_in_.location.spaceId=0 "
                          "startAddress_in_.location.spaceName=Memory startAddress_in_.location.addr=0x0000000008000000 "
                          "unitsToRead_in_=8 unitSizeInBytes_in_=1 " + bytes +
                          "actualNumOfUnitsRead_out_=8 doSideEffects_in_=0 return=HUVE_STATUS_OK"}),
              records.size())
        << all;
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

// The user's own debug-server plugins load as named: by a name relative to the working folder,
// and from a file a build under umask 002 leaves group-writable.
TEST(DebugSession, TheUsersPluginsLoadByARelativeNameAndAtAnyMode) {
    vp_testing::TempDir dir;
    const std::string plugin = vp_testing::buildDir() + "/bin/plugins/oniv_plugin.so";
    for (const char* name : {"relative.so", "group_writable.so"})
        std::filesystem::copy_file(plugin, dir.file(name), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dir.file("relative.so"), std::filesystem::perms(0755));
    std::filesystem::permissions(dir.file("group_writable.so"), std::filesystem::perms(0775));
    ChildOptions o = Board::options(dir.path());
    const ChildResult r = vp_testing::runPlatform(
        {"--plugin", "./relative.so", "--plugin", dir.file("group_writable.so"), "--simlimit", "0.0001"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(has(r.err, "plugin load failed")) << r.err;
    EXPECT_FALSE(has(r.out, "loading plug-in")) << r.out;
}

} // namespace
