// The network plugins loaded by the real platform: the plugin manager instantiates and
// registers them, the stub finds the simulation's debug targets through the engine's broker
// and serves a client; the trace server refuses a platform without traced components.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

std::string plugin(const char* name) { return vp_testing::buildDir() + "/bin/plugins/" + name; }

// A loopback port no other test takes: port 0 is outside the servers' range.
std::string freePort() { return std::to_string(vp_testing::reservedLoopbackPort()); }

// Two such ports for the two servers of one run: the first is held while the second is chosen.
std::pair<std::string, std::string> twoFreePorts() {
    const uint32_t first = vp_testing::reservedLoopbackPort();
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(first));
    ::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const uint32_t second = vp_testing::reservedLoopbackPort();
    ::close(held);
    return {std::to_string(first), std::to_string(second)};
}


std::string exchange(int fd, const std::string& frame) {
    ::send(fd, frame.data(), frame.size(), 0);
    std::string got;
    char buf[512];
    while (got.find('#', got.find('$')) == std::string::npos || got.size() < got.find('#', got.find('$')) + 3) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(NetworkPlugins, TheStubServesAClientOfThePlatform) {
    const uint32_t port = vp_testing::reservedLoopbackPort();
    vp_testing::ChildOptions opts;
    opts.setEnv = {{"SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1"}};
    opts.timeout = std::chrono::milliseconds(90000);
    // The run lasts 20 s of host time: long enough for the client's exchange on a loaded host.
    vp_testing::ChildProcess platform(vp_testing::platformPath(),
                                      vp_testing::withBoardDemoSettings(
                                          {"--plugin", "stub=" + plugin("libstublink.so"), "-C",
                                           "REMOTE_CONNECTION.stub.port=" + std::to_string(port), "-a",
                                           "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                           "-C", "board.uart0.shutdown_tag=", "--timelimit", "20"}),
                                      opts);
    ASSERT_TRUE(platform.waitForOutput("GDBServer: Listening on:127.0.0.1 port:" + std::to_string(port),
                                       std::chrono::milliseconds(20000)));
    int fd = vp_testing::connectLoopback(port, 5);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "$?#3f"), "+$S05#b8");
    // The first core: its registers, and the demo's first instruction (LI r1) in the board's DDR3.
    const std::string registers = exchange(fd, "$g#67");
    EXPECT_EQ(0u, registers.rfind("+$", 0)) << registers;
    EXPECT_GT(registers.size(), 64u) << registers;
    EXPECT_EQ(exchange(fd, "$m8000000,4#25"), "+$01010000#82");
    ::close(fd);
    vp_testing::ChildResult r = platform.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("WARNING: Could not find executable core 0"), std::string::npos) << r.err;
}

// The demo on the first cluster's first core, the stub on it (the fifth core that executes
// software: the control processors' cores come first), and the simulation waiting for the
// debugger (-I).
struct DebuggedDemo {
    uint32_t port = vp_testing::reservedLoopbackPort();
    std::unique_ptr<vp_testing::ChildProcess> platform;
    explicit DebuggedDemo(const std::vector<std::string>& more = {},
                          const std::string& program = vp_testing::buildDir() + "/bin/board_demo.elf") {
        vp_testing::ChildOptions opts;
        opts.setEnv = {{"SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1"}};
        opts.timeout = std::chrono::milliseconds(120000);
        std::vector<std::string> args = {"-I", "--plugin", "stub=" + plugin("libstublink.so"), "-C",
                                         "REMOTE_CONNECTION.stub.port=" + std::to_string(port), "-C",
                                         "REMOTE_CONNECTION.stub.core_selection=4", "-a",
                                         "css.cluster0.cpu0=" + program};
        args.insert(args.end(), more.begin(), more.end());
        platform.reset(new vp_testing::ChildProcess(vp_testing::platformPath(), vp_testing::withBoardDemoSettings(args),
                                                    opts));
    }
    bool listening() {
        return platform->waitForOutput("GDBServer: Listening on:127.0.0.1 port:" + std::to_string(port),
                                       std::chrono::milliseconds(60000));
    }
    // The program's symbols and lines from `file` when given.
    std::vector<std::string> gdb(const std::vector<std::string>& commands, const std::string& file = "") const {
        std::vector<std::string> args = {"-nx", "-batch", "-ex", "set remotetimeout 10"};
        if (!file.empty())
            args.insert(args.end(), {"-ex", "file " + file});
        args.insert(args.end(), {"-ex", "set architecture aarch64", "-ex",
                                 "target remote 127.0.0.1:" + std::to_string(port)});
        for (const std::string& c : commands) {
            args.push_back("-ex");
            args.push_back(c);
        }
        return args;
    }
    // Ctrl+C ends the run in order once the debugger has gone (the process ends by the signal).
    vp_testing::ChildResult end() {
        platform->signal(SIGINT);
        return platform->wait();
    }
};

// The address of the demo's text loop: its first instruction, LDB r3, [r1], followed by
// CMPI r3, 0.
uint64_t demoTextLoop() {
    std::ifstream in(vp_testing::buildDir() + "/bin/board_demo.elf", std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string loop("\x10\x03\x01\x00\x00\x00\x00\x00\x31\x00\x03\x00\x00\x00\x00\x00", 16);
    const std::size_t at = image.find(loop);
    const std::size_t code = 64 + 56; // the ELF and program headers before the one segment
    return at == std::string::npos || at < code ? 0 : 0x08000000 + (at - code);
}

std::string hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Every line of `text` that starts with `prefix`, in order.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST(NetworkPlugins, GdbStepsAndContinuesAClusterCoreOfThePlatform) {
    const uint64_t loop = demoTextLoop();
    ASSERT_NE(loop, 0u);
    DebuggedDemo demo;
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(90000);
    // The demo starts at 0x8000000; its third instruction is a load, then CMPI, BNE (not taken
    // on the first core) and LI: one instruction of 8 bytes per stepi.
    vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/gdb-multiarch",
        demo.gdb({"break *0x8000010", "continue", "stepi", "info registers pc", "stepi", "info registers pc", "stepi",
                  "info registers pc", "maint packet i0,3", "maint flush register-cache", "info registers pc", "break *" + hex(loop), "continue",
                  "info registers x1", "continue",
                  "info registers x1", "info registers", "detach"}),
        opts);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(r.out.find("Breakpoint 1, 0x0000000008000010 in ?? ()"), std::string::npos) << all;
    const std::vector<std::string> pcs = linesStarting(r.out, "pc ");
    ASSERT_GE(pcs.size(), 3u) << all;
    EXPECT_NE(pcs[0].find("0x8000018"), std::string::npos) << all;
    EXPECT_NE(pcs[1].find("0x8000020"), std::string::npos) << all;
    EXPECT_NE(pcs[2].find("0x8000028"), std::string::npos) << all;
    // A step by three cycles is three instructions on the stand-in; its stop answers it.
    EXPECT_NE(r.out.find("received: \"T05\""), std::string::npos) << all;
    ASSERT_GE(pcs.size(), 5u) << all;
    EXPECT_NE(pcs[3].find("0x8000040"), std::string::npos) << all;
    // Continued from a breakpoint: the loop's breakpoint is hit again, one character on.
    const std::vector<std::string> x1 = linesStarting(r.out, "x1 ");
    ASSERT_GE(x1.size(), 3u) << all;
    EXPECT_NE(x1[0], x1[1]) << all;
    char hit[64];
    std::snprintf(hit, sizeof hit, "Breakpoint 2, 0x%016llx", static_cast<unsigned long long>(loop));
    EXPECT_EQ(linesStarting(r.out, hit).size(), 2u) << all;
    // "info registers" lists the whole 64-bit view without a refused register.
    for (const char* name : {"x30 ", "sp ", "cpsr ", "fpsr ", "fpcr "})
        EXPECT_EQ(linesStarting(r.out, name).size(), 1u) << name << "\n" << all;
    EXPECT_EQ(all.find("E01"), std::string::npos) << all;
    // The stub offers multiprocess packets, so GDB names the inferior by its process.
    EXPECT_NE(r.out.find("[Inferior 1 (process "), std::string::npos) << all;
    EXPECT_NE(r.out.find(") detached]"), std::string::npos) << all;
    vp_testing::ChildResult p = demo.end();
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err; // ended in order by the Ctrl+C
    EXPECT_NE(p.err.find("Debugging core 4\n"), std::string::npos) << p.err;
    EXPECT_EQ(p.err.find("core 4 is"), std::string::npos) << p.err;
}

TEST(NetworkPlugins, GdbStepsByLinesAndOverCallsWithTheProgramsLineTable) {
    vp_testing::TempDir dir;
    const std::string program = dir.file("calls.elf");
    vp_testing::ChildResult a = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "-g", "--base", "0x08000000", "-o",
                             program, vp_testing::sourceDir() + "/platform/tests/peers/gdb_calls.s"});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    DebuggedDemo demo({}, program);
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(90000);
    vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/gdb-multiarch",
        demo.gdb({"break loop", "continue", "next", "info registers x2", "next", "next", "step", "info registers pc",
                  "bt", "step", "bt", "step", "info registers x1 x2", "delete", "break add_two", "continue", "bt",
                  "info frame", "info all-registers", "finish", "detach"},
                 program),
        opts);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    const std::string& o = r.out;
    const std::string all = o + r.err;
    // The loop is a label inside main: its lines are main's.
    const std::size_t hit = o.find("Breakpoint 1, main () at ");
    ASSERT_NE(hit, std::string::npos) << all;
    // next: over the call, to the next line, with the subroutine's effect in r2.
    const std::size_t over = o.find("\n12\t        ADDI r1, r1, 1\nx2             0x2 ", hit);
    EXPECT_NE(over, std::string::npos) << all;
    // next, next: round the loop to the call again; step: into the subroutine, at its first line.
    const std::size_t in = o.find("add_two () at ", over);
    ASSERT_NE(in, std::string::npos) << all;
    const std::string first = "gdb_calls.s:16\n16\t        ADDI r2, r2, 2\npc             0x8000038 ";
    const std::size_t stop = o.find(first, in);
    ASSERT_NE(stop, std::string::npos) << all;
    EXPECT_EQ(o.find('\n', in), stop + 14) << all; // the stop that entered it
    // bt: the subroutine and its caller, and the unwinding ends at main without a complaint;
    // once more after a step within the subroutine.
    for (const char* line : {"\n#0  add_two () at ", "\n#1  0x0000000008000028 in main () at "}) {
        std::size_t at = in;
        for (int times = 0; times < 3; ++times, ++at) {
            at = o.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << " " << times << "\n" << all;
        }
    }
    EXPECT_NE(o.find("\n17\t        RET\n"), std::string::npos) << all;
    EXPECT_EQ(all.find("#2 "), std::string::npos) << all;
    EXPECT_EQ(all.find("Backtrace stopped"), std::string::npos) << all;
    // step: back out to the caller's next line.
    const std::size_t out = o.find("main () at ", o.find("\n17\t"));
    EXPECT_NE(out, std::string::npos) << all;
    EXPECT_NE(o.find("x2             0x4 ", out), std::string::npos) << all;
    // bt and finish from a breakpoint at the subroutine's first line, back to main.
    const std::size_t again = o.find("Breakpoint 2, add_two () at ");
    EXPECT_NE(again, std::string::npos) << all;
    const std::size_t back = o.find("\nmain () at ", again);
    EXPECT_NE(back, std::string::npos) << all;
    EXPECT_NE(o.find("\n12\t        ADDI r1, r1, 1\n", back), std::string::npos) << all;
    EXPECT_EQ(all.find("not meaningful in the outermost frame"), std::string::npos) << all;
    // The frame's registers, and every register GDB's AArch64 set has, read from the core.
    EXPECT_NE(o.find("saved pc = 0x8000028\n called by frame at "), std::string::npos) << all;
    EXPECT_NE(o.find("\nv31            {"), std::string::npos) << all;
    EXPECT_NE(o.find("\nfpcr "), std::string::npos) << all;
    EXPECT_EQ(all.find("Could not fetch register"), std::string::npos) << all;
    EXPECT_NE(o.find("detached]"), std::string::npos) << all;
    vp_testing::ChildResult p = demo.end();
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

// A line with each run of blanks (a terminal shows a tab as blanks) as one blank.
std::string blanksAsOne(const std::string& line) {
    std::string out;
    for (const char c : line) {
        const bool blank = c == ' ' || c == '\t';
        if (!blank || out.empty() || out.back() != ' ')
            out += blank ? ' ' : c;
    }
    return out;
}

// The stub's README shows a session of stepping by lines: run as it is written, on a terminal,
// gdb-multiarch shows what the README says it does, line for line.
TEST(NetworkPlugins, TheStubsLineSteppingSessionRunsAsItsReadmeShowsIt) {
    const std::string readme = vp_testing::sourceDir() + "/plugins/stublink/README.md";
    std::vector<std::string> shownInReadme;
    {
        std::ifstream in(readme);
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            if (line == "    (gdb) break loop")
                inside = true;
            if (inside && !line.empty() && line.rfind("    ", 0) != 0)
                break;
            if (inside)
                shownInReadme.push_back(blanksAsOne(line.empty() ? line : line.substr(4)));
        }
        while (!shownInReadme.empty() && shownInReadme.back().empty())
            shownInReadme.pop_back();
    }
    ASSERT_GE(shownInReadme.size(), 5u) << readme;
    vp_testing::TempDir dir;
    vp_testing::ChildResult a = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "-g", "--base", "0x08000000", "-o",
                             dir.file("calls.elf"), vp_testing::sourceDir() + "/platform/tests/peers/gdb_calls.s"});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    DebuggedDemo demo({}, dir.file("calls.elf"));
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(90000);
    opts.workDir = dir.path(); // where the README's session finds calls.elf
    // A GDB of its own: no start-up files of the user's, no question about debuginfod.
    opts.setEnv = {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.path()}};
    opts.unsetEnv = {"DEBUGINFOD_URLS"};
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/platform/tests/peers/gdb_recipe.py", readme, "break loop",
         std::to_string(demo.port), vp_testing::sourceDir()},
        opts);
    const vp_testing::ChildResult p = demo.end();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> shownByGdb;
    for (const std::string& line : linesStarting(r.out, ""))
        shownByGdb.push_back(blanksAsOne(line));
    while (!shownByGdb.empty() && shownByGdb.back().empty())
        shownByGdb.pop_back();
    EXPECT_EQ(shownByGdb, shownInReadme) << r.out;
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

TEST(NetworkPlugins, GdbStepsACoreOutOfResetAndIsRefusedOnceItHalted) {
    vp_testing::TempDir dir;
    dir.write("halt.s", "start:\n        NOP\n        HALT\n");
    const std::string program = dir.file("halt.elf");
    vp_testing::ChildResult a = vp_testing::assembleCoreProgram(dir.file("halt.s"), program);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    DebuggedDemo demo({}, program);
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(90000);
    // Held in reset until the system control processor powers the cluster on: the first step
    // ends after the core's first instruction; the third finds it halted.
    vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/gdb-multiarch",
        demo.gdb({"stepi", "info registers pc", "stepi", "info registers pc", "stepi", "info registers pc", "detach"}),
        opts);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    const std::vector<std::string> pcs = linesStarting(r.out, "pc ");
    ASSERT_EQ(pcs.size(), 3u) << r.out << r.err;
    EXPECT_NE(pcs[0].find("0x8000008"), std::string::npos) << r.out;
    EXPECT_NE(pcs[1].find("0x8000010"), std::string::npos) << r.out;
    EXPECT_NE(pcs[2].find("0x8000010"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Remote failure reply: E01"), std::string::npos) << r.err;
    vp_testing::ChildResult p = demo.end();
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

TEST(NetworkPlugins, GdbInterruptsTheRunningPlatform) {
    DebuggedDemo demo({"-C", "board.uart0.shutdown_tag="});
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(90000);
    vp_testing::ChildProcess gdb("/usr/bin/gdb-multiarch", demo.gdb({"continue", "info registers pc", "detach"}), opts);
    // The demo prints only while the simulation runs: then Ctrl+C reaches a running core.
    if (!demo.platform->waitForOutput("tick 1", std::chrono::milliseconds(60000))) {
        gdb.signal(SIGKILL);
        vp_testing::ChildResult g = gdb.wait();
        FAIL() << g.out << g.err << demo.platform->out();
    }
    gdb.signal(SIGINT);
    vp_testing::ChildResult r = gdb.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_NE(r.out.find("Program received signal SIGTRAP"), std::string::npos) << r.out << r.err;
    const std::vector<std::string> pcs = linesStarting(r.out, "pc ");
    ASSERT_EQ(pcs.size(), 1u) << r.out << r.err;
    EXPECT_NE(pcs[0].find("0x80"), std::string::npos) << r.out; // in the demo's code
    EXPECT_NE(r.out.find("detached]"), std::string::npos) << r.out << r.err;
    vp_testing::ChildResult p = demo.end();
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

TEST(NetworkPlugins, TheStubAnswersWithMoreThanAThousandDescriptorsOpen) {
    // The platform inherits 1,100 open descriptors, so its listener's sockets lie above the
    // 1,024 that a select()-based wait can watch.
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < 1200)
        GTEST_SKIP() << "the hard descriptor limit " << lim.rlim_max << " is below 1200";
    const rlimit saved = lim;
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? 4096 : std::min<rlim_t>(lim.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
    std::vector<int> held;
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY); // inherited by the platform
        ASSERT_GE(fd, 0) << i;
        held.push_back(fd);
    }
    DebuggedDemo demo({"-C", "board.uart0.shutdown_tag="});
    for (int fd : held)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    const int fd = vp_testing::connectLoopback(demo.port, 10);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "$?#3f"), "+$S05#b8");
    EXPECT_EQ(exchange(fd, "$m8000000,4#25"), "+$01010000#82");
    ::close(fd);
    vp_testing::ChildResult p = demo.end();
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

TEST(NetworkPlugins, AStubWithoutItsCoreWarnsWithOneLine) {
    vp_testing::ChildResult r = vp_testing::runPlatform(
        {"--plugin", "stub=" + plugin("libstublink.so"), "-C", "REMOTE_CONNECTION.stub.port=" + freePort(),
         "-C", "REMOTE_CONNECTION.stub.core_selection=99", "--simlimit", "0.0001"});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: Could not find executable core 99\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("core_selection="), std::string::npos) << r.err;
}

// A number outside a network plugin's range is kept as it is set, and the plugin gets its default
// with a warning instead of the number cut down to another one (a port of 70000 listening on 4464).
TEST(NetworkPlugins, ValuesOutsideAPluginsRangeLeaveThePluginItsDefault) {
    const struct {
        const char* setting;
        bool outside;
    } cases[] = {
        {"REMOTE_CONNECTION.stub.port=65536", true},
        {"REMOTE_CONNECTION.stub.core_selection=129", true},
        {"REMOTE_CONNECTION.stub.memory_access_size=0", true},
        {"REMOTE_CONNECTION.stub.memory_access_size=9", true},
        {"TRACE.dock.QT7_trace_port=70000", true},
        {"REMOTE_CONNECTION.stub.memory_access_size=8", false},
        {"REMOTE_CONNECTION.stub.memory_access_size=3", false},
        {"REMOTE_CONNECTION.stub.core_selection=128", false},
    };
    for (const auto& c : cases) {
        const std::string setting = c.setting;
        const std::string name = setting.substr(0, setting.find('='));
        const std::vector<std::string> plugins = {"--plugin", "stub=" + plugin("libstublink.so"), "--plugin",
                                                  "dock=" + plugin("libtracedock.so")};
        std::vector<std::string> listing = plugins;
        listing.insert(listing.end(), {"-C", setting, "-l"});
        vp_testing::ChildResult r = vp_testing::runPlatform(listing);
        ASSERT_TRUE(r.exited) << setting << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << setting << "\n" << r.err;
        EXPECT_EQ(r.out.find("value is out of range"), std::string::npos) << setting << "\n" << r.out;
        EXPECT_NE(r.out.find("\n" + setting + " "), std::string::npos) << setting << "\n" << r.out;
        // Started with ports no other test takes (an outside port would fall back to a fixed one).
        if (name.find("port") != std::string::npos)
            continue;
        std::vector<std::string> started = plugins;
        const auto ports = twoFreePorts();
        started.insert(started.end(), {"-C", "REMOTE_CONNECTION.stub.port=" + ports.first, "-C",
                                       "TRACE.dock.QT7_trace_port=" + ports.second, "-C", setting, "--list-instances"});
        r = vp_testing::runPlatform(started);
        ASSERT_TRUE(r.exited) << setting << r.out << r.err;
        EXPECT_EQ(r.exitCode, 0) << setting << "\n" << r.err;
        const std::string warning = "Warning: parameter error: '" + name + "': invalid parameter value: '" +
                                    setting.substr(name.size() + 1) + "', default value will be used instead\n";
        EXPECT_EQ(r.out.find(warning) != std::string::npos, c.outside) << setting << "\n" << r.out;
    }
}

// Both servers' ports run from 1: port 0 is outside the range and leaves the default (here on an
// address that cannot listen, so the run holds no port).
TEST(NetworkPlugins, TheServersPortZeroIsOutsideTheirRange) {
    const struct {
        const char* name;
        const char* file;
        const char* port;
        const char* address;
        const char* failure;
    } cases[] = {
        {"dock", "libtracedock.so", "TRACE.dock.QT7_trace_port", "TRACE.dock.QT7_trace_listen_address",
         "Failed to open socket:not-an-address port:31628 error:2\n"},
        {"stub", "libstublink.so", "REMOTE_CONNECTION.stub.port", "REMOTE_CONNECTION.stub.listen_address",
         "Failed to open socket:not-an-address port:31627 error:2\n"},
    };
    for (const auto& c : cases) {
        const std::string port = c.port;
        const vp_testing::ChildResult r =
            vp_testing::runPlatform({"--plugin", std::string(c.name) + "=" + plugin(c.file), "-C", port + "=0", "-C",
                                     std::string(c.address) + "=not-an-address", "--list-instances"});
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_NE(r.out.find("Warning: parameter error: '" + port +
                             "': invalid parameter value: '0', default value will be used instead\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.failure), std::string::npos) << r.out;
    }
}

TEST(NetworkPlugins, TheTraceServerServesTheTreesTracedCores) {
    vp_testing::ChildResult r = vp_testing::runPlatform(
        {"--plugin", "dock=" + plugin("libtracedock.so"), "-C",
         "TRACE.dock.QT7_trace_port=" + freePort(), "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_NE(r.out.find("Tavro Models v0.11.34 TRACEDOCK trace server\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tavro Models Trace: Listening on:127.0.0.1 port:"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("No components provide trace"), std::string::npos) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}


// A packet longer than the stub's buffer, sent whole, then "?" until the stub answers it (once
// it has taken what came before, as GDB retries); what came back.
std::string overlongThenAsk(int fd, std::size_t length) {
    const std::string overlong = "$" + std::string(length, '\x07') + "#00";
    for (std::size_t sent = 0; sent < overlong.size();) {
        const ssize_t n = ::send(fd, overlong.data() + sent, overlong.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return "send failed";
        sent += static_cast<std::size_t>(n);
    }
    std::string got;
    for (int i = 0; i < 300 && got.find("$S05#b8") == std::string::npos; ++i) {
        ::send(fd, "$?#3f", 5, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        while (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    return got;
}

// Damaged and overlong packets are told on standard output, every one, with the client's control
// bytes escaped; the stub goes on serving.
TEST(NetworkPlugins, TheStubTellsOfDamagedAndOverlongPacketsOnStandardOutput) {
    DebuggedDemo demo;
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    int fd = vp_testing::connectLoopback(demo.port, 10);
    ASSERT_GE(fd, 0);
    std::string damaged;
    for (int i = 0; i < 40; ++i)
        damaged += std::string("$\x1b[2J\x01g#00", 10);
    const std::string frames = damaged + "$?#3f";
    EXPECT_EQ(exchange(fd, frames), std::string(40, '-') + "+$S05#b8");
    EXPECT_NE(overlongThenAsk(fd, 1 << 20).find("+$S05#b8"), std::string::npos);
    ::close(fd);
    // A client after it is served the same way.
    int next = vp_testing::connectLoopback(demo.port, 10);
    ASSERT_GE(next, 0);
    EXPECT_NE(overlongThenAsk(next, 12000).find("+$S05#b8"), std::string::npos);
    ::close(next);
    const vp_testing::ChildResult r = demo.end();
    const std::string line = "\nchecksum failed calc:5a != 0 data:$\\x1b[2J\\x01g#00";
    std::size_t lines = 0;
    for (std::size_t at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 40u) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find("packet buffer overrun, data lost"), std::string::npos) << r.out.substr(0, 4000);
    for (const char c : {'\x1b', '\x07', '\x01'}) {
        EXPECT_EQ(r.err.find(c), std::string::npos) << int(c);
        EXPECT_EQ(r.out.find(c), std::string::npos) << int(c);
    }
    EXPECT_EQ(r.err.find("checksum"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("overrun"), std::string::npos) << r.err;
}

// At the end of a run no client came to, each server tries its shut listener once and tells
// of that try, but of no connection and no accept error.
TEST(NetworkPlugins, TheServersTellOfNoConnectionAtTheEndOfARunNoClientCameTo) {
    const auto ports = twoFreePorts();
    const vp_testing::ChildResult r = vp_testing::runPlatform(
        {"--plugin", "stub=" + plugin("libstublink.so"), "-C", "REMOTE_CONNECTION.stub.port=" + ports.first,
         "--plugin", "dock=" + plugin("libtracedock.so"), "-C", "TRACE.dock.QT7_trace_port=" + ports.second,
         "--simlimit", "0.001"});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("GDBServer: Listening on:127.0.0.1 port:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Tavro Models Trace: Listening on:127.0.0.1 port:"), std::string::npos) << r.out;
    for (const char* line :
         {"GDBServer: accepting inbound connection\n", "Tavro Models Trace: accepting inbound connection\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    for (const char* line : {"Connected!", "socket accept error"}) {
        EXPECT_EQ(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        EXPECT_EQ(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
}

// A frame of the remote serial protocol around `payload`.
std::string framed(const std::string& payload) {
    unsigned sum = 0;
    for (const char c : payload)
        sum += static_cast<unsigned char>(c);
    char check[4];
    std::snprintf(check, sizeof check, "#%02x", sum & 0xFF);
    return "$" + payload + check;
}

std::string toHex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (const char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        out += two;
    }
    return out;
}

std::string fromHex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// What the stub answered each item of the raw client (platform/tests/peers/stub_packets.py), and
// what it printed for each on the platform's standard output: the client turns the stub's debug
// lines on and follows every item with a debug-control packet, whose status line ends the
// item's lines.
struct StubItems {
    std::vector<std::string> answers;
    std::vector<std::string> printed;
    std::string clientOutput;
};

StubItems sendItems(DebuggedDemo& demo, const std::vector<std::string>& items) {
    std::vector<std::string> args = {vp_testing::sourceDir() + "/platform/tests/peers/stub_packets.py",
                                     std::to_string(demo.port)};
    args.insert(args.end(), items.begin(), items.end());
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(90000);
    const vp_testing::ChildResult c = vp_testing::runChild("/usr/bin/python3", args, opts);
    const vp_testing::ChildResult p = demo.end();
    StubItems got;
    got.clientOutput = c.out + c.err + "\nthe platform's output:\n" + p.out + p.err;
    for (const std::string& line : linesStarting(c.out, "GOT "))
        got.answers.push_back(fromHex(line.substr(4)));
    const std::string status = "debug logging:On RSP logging:Off\n";
    std::size_t at = p.out.find(status);
    while (at != std::string::npos) {
        at += status.size();
        const std::size_t next = p.out.find(status, at);
        if (next == std::string::npos)
            break;
        got.printed.push_back(p.out.substr(at, next - at));
        at = next;
    }
    return got;
}

std::string shown(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20)
            out += "\\x" + toHex(std::string(1, c));
        else
            out += c;
    }
    return out;
}

// The engine's mode changes are told as they happen, on the simulation thread, so one may land
// among any packet's lines, even after a line without its end (a stop the run reaches while the
// client talks): they are not the packet's own.
std::string withoutModeChanges(const std::string& printed) {
    static const std::regex told("Mode change callback mode:HUVE_EXECMODE_[A-Za-z]+ HUVEBptNumber_t:-?[0-9]+\n");
    return std::regex_replace(printed, told, "");
}

// Every packet kind the stub does not carry out names itself among the debug lines ("maint
// packet d3" in GDB turns them on), each with exactly its line end or none, and is answered
// with the empty packet, or with the acknowledgement alone where the protocol wants no answer;
// so do the queries it does not know and the registers the core lacks. The resumes show the
// lines that have no line end followed at once by the next line.
TEST(NetworkPlugins, TheStubsDebugLinesNameThePacketsItDoesNotCarryOut) {
    enum Match { kExact, kContains };
    struct Case {
        char kind; // 'f' a frame, 'r' raw bytes, 'w' a resume whose stop answers it, 'c' reconnect
        std::string packet;
        std::string lines;  // printed for it
        std::string answer; // the bytes that came back for it
        Match match;
    };
    const std::string empty = "+" + framed("");
    const std::string ok = "+" + framed("OK");
    const std::string selected = "+" + framed("Ok"); // a thread selection's own answer
    const std::string e01 = "+" + framed("E01");
    const std::string nul(1, '\0');
    std::vector<Case> cases;
    for (const char c : std::string("BIrt"))
        cases.push_back({'f', std::string(1, c), std::string(1, c) + " - not implemented\n", empty, kExact});
    for (const char c : std::string("EFJaefhj"))
        cases.push_back({'f', std::string(1, c), "reserved for future use", empty, kExact});
    for (const char c : std::string("LNOWYlnowy"))
        cases.push_back({'f', std::string(1, c), std::string(1, c) + " reserved for future use\n", empty, kExact});
    for (const char c : std::string("Uu"))
        cases.push_back({'f', std::string(1, c), std::string(1, c) + " reserved for future use", empty, kExact});
    const std::vector<Case> more = {
        {'f', "bc", "bc - not implemented\n", empty, kExact},
        {'f', "bs", "bs - not implemented\n", empty, kExact},
        {'f', "b", "", empty, kExact},
        {'f', "bx", "", empty, kExact},
        {'f', "C05", "Unknown command C\n", empty, kExact},
        {'f', "S05", "Unknown command S\n", empty, kExact},
        {'f', "A", "Unknown command A\n", empty, kExact},
        {'f', "K", "Unknown command K\n", empty, kExact},
        {'f', "", "Unknown command " + nul + "\n", empty, kExact},
        {'r', "-", "- failure request retransmission", "+", kExact},
        {'f', "D", "Detach", ok, kExact},
        {'f', "k", "kill request - not implemented", "+", kExact},
        {'f', "R", "R - remote restart", "+", kExact},
        {'f', "Hx0", "Not expecting H followed by x\nHx thread:0\n", selected, kExact},
        {'f', "Hg1", "Hg thread:1\n", selected, kExact},
        {'f', "H", "Not expecting H followed by " + nul + "\nH" + nul + " thread:1\n", selected, kExact},
        {'f', "vRun;61", "vRun not yet supported", empty, kExact},
        {'f', "vStopped", "vStopped not yet supported", empty, kExact},
        {'f', "vKill;1", "vKill not yet supported", empty, kExact},
        {'f', "vFile:open:x", "", empty, kExact},
        // Queries.
        {'f', "qFoo", "Unknown general query qFoo", empty, kExact},
        {'f', "qsThreadInfo", "Unknown general query qsThreadInfo", empty, kExact},
        {'f', "qGetTLSAddr:1,0,0", "Unknown general query qGetTLSAddr:1,0,0", empty, kExact},
        {'f', "qXfer:features:read:other.xml:0,fff", "Unknown general query qXfer:features:read:other.xml:0,fff",
         empty, kExact},
        {'f', "qThreadExtraInfo,1", "Unknown tracepoint packet qThreadExtraInfo,1", "+" + framed("what?"), kExact},
        {'f', "QTinit", "Unknown tracepoint packet QTinit", "+" + framed("what?"), kExact},
        {'f', "qSymbol::", "", ok, kExact},
        // Registers before the first target description: the 32-bit numbering, whose F0 the
        // board's cores lack and whose numbers end at 58.
        {'f', "p3b",
         "Error unknown QEVv7 register 59\ngetRegisterNumberFromName cannot find name:\n"
         "getRegisterWidthFromName cannot find name:\n",
         e01, kExact},
        {'f', "p10", "getRegisterNumberFromName cannot find name:F0\ngetRegisterWidthFromName cannot find name:F0\n",
         e01, kExact},
        {'f', "P10=00000000",
         "getRegisterNumberFromName cannot find name:F0\ngetRegisterWidthFromName cannot find name:F0\n", e01, kExact},
        // The description: the core has no MVFR0 to tell its floating point by.
        {'f', "qXfer:features:read:target.xml:0,fff",
         "getRegisterNumberFromName cannot find name:MVFR0\nHUVEXfaceGetFeatures:", "", kContains},
        {'f', "p44",
         "Error unknown QEVv8 register 68\ngetRegisterNumberFromName cannot find name:\n"
         "getRegisterWidthFromName cannot find name:\n",
         e01, kExact},
        // The switches outlive the connection.
        {'c', "", "GDBServer: accepting inbound connection\nRspMessageHandler Connected!GDBServer: Connected!\n", "",
         kContains},
        {'f', "Z0,8000020,4", "Set breakpoint 1 type 0 at 0x08000020\n", ok, kExact},
        // The core, held in reset, runs once the system control processor releases it; the
        // simulation thread's lines follow the resume's. The steps' stops come last of their
        // mode changes, so they go first; the continue ends at the breakpoint, two instructions on.
        {'w', "s", "step at current addressMode change callback mode:", "+" + framed("T05"), kContains},
        {'w', "i", "Cycle step addr:0 step:1\nMode change callback mode:", "+" + framed("T05"), kContains},
        {'w', "c", "resume at current addressMode change callback mode:", "+" + framed("S05"), kContains},
    };
    cases.insert(cases.end(), more.begin(), more.end());

    DebuggedDemo demo;
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    std::vector<std::string> items;
    for (const Case& c : cases)
        items.push_back(c.kind == 'c' ? std::string("reconnect") : std::string(1, c.kind) + ":" + toHex(c.packet));
    const StubItems got = sendItems(demo, items);
    ASSERT_EQ(got.answers.size(), cases.size()) << got.clientOutput;
    ASSERT_EQ(got.printed.size(), cases.size()) << got.clientOutput;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string printed = got.printed[i];
        if (c.match == kExact) {
            EXPECT_EQ(shown(withoutModeChanges(printed)), shown(c.lines)) << "packet " << shown(c.packet);
        } else {
            EXPECT_NE(printed.find(c.lines), std::string::npos)
                << "packet " << shown(c.packet) << " printed " << shown(printed);
        }
        if (!c.answer.empty()) {
            EXPECT_EQ(shown(got.answers[i]), shown(c.answer)) << "packet " << shown(c.packet);
        }
    }
}

// Any memory unit of 1 to 8 bytes serves: a length that is no multiple of it, and a unit the
// core's memory does not take in one access (3 bytes), go byte by byte, so every size reads and
// writes what one byte at a time does.
TEST(NetworkPlugins, EveryMemoryUnitOfTheStubReadsAndWritesWhatBytesDo) {
    const std::vector<std::string> packets = {"m8000000,4",  "m8000000,6",   "m8000000,18",
                                              "M8000100,6:112233445566", "m8000100,6", "m8000100,3"};
    std::vector<std::string> items;
    for (const std::string& packet : packets)
        items.push_back("f:" + toHex(packet));
    std::vector<std::string> byBytes;
    for (const char* size : {"1", "3", "8"}) {
        DebuggedDemo demo({"-C", std::string("REMOTE_CONNECTION.stub.memory_access_size=") + size});
        ASSERT_TRUE(demo.listening()) << size << demo.platform->out();
        const StubItems got = sendItems(demo, items);
        ASSERT_EQ(got.answers.size(), packets.size()) << size << got.clientOutput;
        if (byBytes.empty()) {
            byBytes = got.answers;
            EXPECT_EQ(byBytes[0], "+" + framed("01010000")); // the demo's first instruction
            EXPECT_EQ(byBytes[3], "+" + framed("OK"));
            EXPECT_EQ(byBytes[4], "+" + framed("112233445566"));
            EXPECT_EQ(byBytes[5], "+" + framed("112233"));
        } else {
            EXPECT_EQ(got.answers, byBytes) << "memory_access_size=" << size;
        }
    }
}

// GDB's switch to no acknowledgements: the stub acknowledges the request itself, which GDB
// waits for before it reads the answer, and nothing after it.
TEST(NetworkPlugins, GdbTurnsTheStubsAcknowledgementsOff) {
    DebuggedDemo demo;
    ASSERT_TRUE(demo.listening()) << demo.platform->out();
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(90000);
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/gdb-multiarch",
        {"-nx", "-batch", "-ex", "set remotetimeout 10", "-ex", "set remote noack-packet on", "-ex",
         "set debug remote 1", "-ex", "set architecture aarch64", "-ex", "target remote 127.0.0.1:" + std::to_string(demo.port),
         "-ex", "info registers pc", "-ex", "detach"},
        opts);
    const vp_testing::ChildResult p = demo.end();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    const std::size_t request = r.err.find("Sending packet: $QStartNoAckMode#b0\n");
    ASSERT_NE(request, std::string::npos) << r.err;
    const std::size_t ack = r.err.find("Received Ack\n", request);
    const std::size_t answer = r.err.find("Packet received: OK\n", request);
    ASSERT_NE(ack, std::string::npos) << r.err;
    EXPECT_LT(ack, answer) << r.err;
    EXPECT_EQ(r.err.find("Received Ack", ack + 1), std::string::npos) << r.err; // none after it
    EXPECT_EQ(r.err.find("Packet instead of Ack"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Ignoring packet error"), std::string::npos) << r.err;
    EXPECT_EQ(linesStarting(r.out, "pc ").size(), 1u) << r.out << r.err;
    EXPECT_NE(r.out.find("detached]"), std::string::npos) << r.out;
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

// The number after `marker` in `text`, once its line has ended ("" before).
std::string numberAfter(const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return "";
    return text.substr(at + marker.size(), end - at - marker.size());
}

// The trace server's README walk-through, as written: the demo held by the debug server, its
// client first, then the run through the debug server's port to a breakpoint before the demo's
// last line, which would end the run; the client captures the demo, and a second run ends it.
TEST(NetworkPlugins, TheTraceServersWalkThroughCapturesTheHeldDemo) {
    vp_testing::ChildOptions opts;
    opts.setEnv = {{"SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1"}};
    opts.timeout = std::chrono::milliseconds(90000);
    vp_testing::ChildProcess platform(
        vp_testing::platformPath(),
        vp_testing::withBoardDemoSettings({"-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf",
                                           "--plugin", plugin("libtracedock.so"), "-C",
                                           "TRACE.libtracedock.QT7_trace_port=" + freePort(), "-I", "-p", "-b",
                                           "Quorvel_Top.css.cluster0.cpu0=0x080002b8"}),
        opts);
    const std::string traced = "Tavro Models Trace: Listening on:127.0.0.1 port:";
    ASSERT_TRUE(platform.waitForOutput(traced, std::chrono::milliseconds(60000))) << platform.out();
    std::string tracePort, onivPort;
    for (int i = 0; i < 100 && (tracePort.empty() || onivPort.empty()); ++i) {
        tracePort = numberAfter(platform.out(), traced);
        onivPort = numberAfter(platform.out(), "Oniv server started listening to port ");
        if (tracePort.empty() || onivPort.empty()) platform.waitForOutput(traced + "\x01", std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(tracePort.empty()) << platform.out();
    ASSERT_FALSE(onivPort.empty()) << platform.out();
    vp_testing::ChildOptions clientOpts;
    clientOpts.timeout = std::chrono::milliseconds(60000);
    vp_testing::ChildProcess client(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/plugins/tracedock/tests/trace_client.py", tracePort, "--wrapped"},
        clientOpts);
    ASSERT_TRUE(client.waitForOutput("STARTED\n", std::chrono::milliseconds(30000))) << client.out();
    const auto call = [&](const std::string& method) {
        return vp_testing::runChild("/usr/bin/curl",
                                    {"-s", "-m", "30", "--json",
                                     "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method +
                                         "\",\"params\":{\"instId\":1}}",
                                     "http://127.0.0.1:" + onivPort + "/"})
            .out;
    };
    const std::string ran = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null}";
    EXPECT_EQ(call("simulationTime_run"), ran);
    const vp_testing::ChildResult c = client.wait();
    // The last tick is printed just before the breakpoint; the run goes on once it has stopped there.
    ASSERT_TRUE(platform.waitForOutput("tick 5\n", std::chrono::milliseconds(60000))) << platform.out();
    bool stopped = false;
    for (int i = 0; i < 600 && !stopped; ++i) {
        stopped = call("simulationTime_get").find("\"running\":false") != std::string::npos;
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(stopped) << platform.out();
    EXPECT_EQ(platform.out().find("Demo done."), std::string::npos) << platform.out();
    EXPECT_EQ(call("simulationTime_run"), ran);
    const vp_testing::ChildResult p = platform.wait();
    EXPECT_EQ(c.exitCode, 0) << c.out << c.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(c.out, m, std::regex("BUFFER wrapped=True records=(\\d+)\n"))) << c.out;
    EXPECT_GE(std::stoi(m[1].str()), 4) << c.out;
    EXPECT_NE(c.out.find("REC type=0x20 len=20 items=0x8000"), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("DONE\n"), std::string::npos) << c.out;
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_NE(p.out.find("Demo done."), std::string::npos) << p.out;
}

TEST(NetworkPlugins, TheTraceClientReadsTheBoardsRecordsWholeAcrossItsReads) {
    // A loop on the first cluster's core whose first instruction lies at 0x08001420: in a record
    // its address reads 20 14, like the head of a record, so the server starts some windows
    // inside records.
    vp_testing::TempDir dir;
    dir.write("spin.s", "start:\n        B    spin\n        .org 0x08001420\nspin:\n        ADDI r1, r1, 1\n"
                        "        ADDI r2, r2, 3\n        B    spin\n");
    ASSERT_EQ(vp_testing::assembleCoreProgram(dir.file("spin.s"), dir.file("spin.elf")).exitCode, 0);
    vp_testing::ChildOptions opts;
    opts.setEnv = {{"SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1"}};
    opts.timeout = std::chrono::milliseconds(90000);
    const std::string port = freePort();
    vp_testing::ChildProcess platform(
        vp_testing::platformPath(),
        vp_testing::withBoardDemoSettings({"--plugin", "dock=" + plugin("libtracedock.so"), "-C",
                                           "TRACE.dock.QT7_trace_port=" + port, "-a",
                                           "css.cluster0.cpu0=" + dir.file("spin.elf"), "--timelimit", "60"}),
        opts);
    ASSERT_TRUE(platform.waitForOutput("Tavro Models Trace: Listening on:127.0.0.1 port:" + port + "\n",
                                       std::chrono::milliseconds(30000)))
        << platform.out();
    vp_testing::ChildOptions client;
    client.timeout = std::chrono::milliseconds(60000);
    // 64 blocks that stop when full: 819 records of 20 bytes, 51 of them across a block's end.
    const vp_testing::ChildResult r = vp_testing::runChild(
        "/usr/bin/python3",
        {vp_testing::sourceDir() + "/plugins/tracedock/tests/trace_client.py", port, "--capture", "64", "0x08001420",
         "0x08001430"},
        client);
    platform.signal(SIGINT);
    const vp_testing::ChildResult p = platform.wait();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* line : {"FULL pos=16380\n", "RECORDS count=819 end=16380 crossing=51\n",
                             "PCS 0x8001420,0x8001428,0x8001430\n", "KINDS 1:819\n", "MALFORMED 0\n",
                             "SAME_AS_WHOLE True\n", "EVENT STOP pos=16380 bits=0x200102\n", "DONE\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out << r.err;
    const std::size_t windows = r.out.find("WINDOWS reads=");
    ASSERT_NE(windows, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" inside_records=0\n", windows), std::string::npos) << r.out;
    EXPECT_EQ(p.termSignal, SIGINT) << p.out << p.err;
}

} // namespace
