// The default run: the bundled demo image on the whole board, run against the real binary with
// the settings scripts/run.sh gives it; its checkpoint continued, and a second core.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_env.h"
#include "vp_testing/child_process.h"
#include "vp_testing/process_sockets.h"

namespace {

using vp_testing::ChildResult;
using vp_testing::runPlatform;
using vp_testing::TempDir;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The command line of scripts/run.sh without arguments, with `more` after it.
ChildResult demoRun(const std::vector<std::string>& more = {}, const std::string& cores = "css.cluster0.cpu0") {
    std::vector<std::string> args =
        vp_testing::withBoardDemoSettings({"-a", cores + "=" + vp_testing::buildDir() + "/bin/board_demo.elf", "--stat"});
    args.insert(args.end(), more.begin(), more.end());
    vp_testing::ChildOptions opts;
    opts.timeout = std::chrono::milliseconds(60000);
    return runPlatform(args, opts);
}

// The lines "tick N" of a run's output, in order.
std::vector<int> ticksOf(const std::string& out) {
    std::vector<int> ticks;
    for (std::size_t at = out.find("tick "); at != std::string::npos; at = out.find("tick ", at + 1))
        if (at == 0 || out[at - 1] == '\n') ticks.push_back(std::stoi(out.substr(at + 5)));
    return ticks;
}

// The first number after `key` in `text` (-1 when there is none).
long long numberAfterKey(const std::string& text, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\" : ([0-9]+)"))) return -1;
    return std::stoll(m[1].str());
}

// The demo's UART steps a character at its baud rate, 38400 (3840 characters of ten bits a second),
// not at its 24 MHz reference: the character steps its checkpoint counts, over the time the run
// reached.
TEST(BoardDemo, TheDemosUartStepsAtItsBaudRate) {
    TempDir dir;
    ChildResult r = demoRun({"--save", dir.path()});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string uart = TempDir::read(dir.file("Quorvel_Top.board.uart0-root"));
    const long long picoseconds =
        numberAfterKey(TempDir::read(dir.file("SIMULATIONENGINE-root")), "current_simulated_time");
    const long long steps = numberAfterKey(uart, "ticks");
    ASSERT_GT(picoseconds, 0);
    EXPECT_EQ(numberAfterKey(uart, "ibrd"), 39) << uart;
    EXPECT_GT(steps, 0) << uart;
    EXPECT_LE(steps, picoseconds * 3840 / 1000000000000LL + 1) << uart;
}

TEST(BoardDemo, TheDefaultRunPrintsTheBannerAndTicksAndEndsByItself) {
    ChildResult r = demoRun();
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string banner = "Quorvel board demo: a stand-in core of the first cluster, the board's dual timer and "
                               "interrupt controller\nReal-time clock: 0x";
    ASSERT_TRUE(contains(r.out, banner)) << r.out;
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), ticksOf(r.out)) << r.out;
    // The UART's shutdown tag ends the run, after five 10 ms ticks of the dual timer.
    const std::size_t done = r.out.find("tick 5\nDemo done.\n");
    ASSERT_NE(done, std::string::npos) << r.out;
    EXPECT_LT(done, r.out.find("--- Quorvel_Top statistics: "));
    EXPECT_TRUE(contains(r.out, "Simulated time                          : 0.05")) << r.out;
    EXPECT_TRUE(contains(r.out, "Quorvel_Top.css.cluster0.cpu0           :")) << r.out;
    // No terminal told of a port; no placeholder is left in the tree, so no summary line.
    EXPECT_FALSE(contains(r.out + r.err, "Listening for serial connection")) << r.out;
    std::size_t lines = 0;
    for (std::size_t at = (r.out + r.err).find("placeholders (models not built yet"); at != std::string::npos;
         at = (r.out + r.err).find("placeholders (models not built yet", at + 1))
        ++lines;
    EXPECT_EQ(0u, lines) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, " is a placeholder (")) << r.out << r.err;
    // Every port the run calls is connected: the UARTs' serial ports have their terminals.
    EXPECT_FALSE(contains(r.out + r.err, "*** Call to undefined behaviour:")) << r.err;
}

// The cores start only when the system control processor's firmware powers them on.
TEST(BoardDemo, WithoutTheSystemControlFirmwareTheCoresStayOff) {
    ChildResult r = demoRun({"-C", "css.scp.ROMloader.fname=(none)", "--simlimit", "0.02"});
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.out, "Quorvel board demo")) << r.out;
    for (const char* core : {"css.cluster0.cpu0 ", "css.scp.qevtrevikm7ct "})
        EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string("Quorvel_Top.") + core + " *: +0.00 MIPS \\( +0 Inst\\)")))
            << core << r.out;
}

// scripts/run.sh's own default command line (its "set --" line), from the checkout's top, where
// the script runs it.
TEST(BoardDemo, TheSettingsFileNamesTheBootImageOfTheCheckoutsBuild) {
    char* built = ::realpath(vp_testing::buildDir().c_str(), nullptr);
    char* expected = ::realpath((vp_testing::sourceDir() + "/build").c_str(), nullptr);
    const bool same = built && expected && std::string(built) == expected;
    std::free(built);
    std::free(expected);
    if (!same) GTEST_SKIP() << "this build is not the checkout's build/ that scripts/run.sh uses";
    std::vector<std::string> args;
    {
        std::istringstream script(TempDir::read(vp_testing::sourceDir() + "/scripts/run.sh"));
        for (std::string line; std::getline(script, line);)
            if (line.rfind("  set -- ", 0) == 0) {
                std::istringstream words(line.substr(9));
                for (std::string w; words >> w;) args.push_back(w);
            }
    }
    ASSERT_FALSE(args.empty()) << "scripts/run.sh has no default command line";
    vp_testing::ChildOptions opts;
    opts.workDir = vp_testing::sourceDir();
    ChildResult r = runPlatform(args, opts);
    ASSERT_TRUE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "FlashLoader: Loaded 512 kB from file '")) << r.out;
    EXPECT_TRUE(contains(r.out, "tick 5\nDemo done.\n")) << r.out << r.err;
}

// The default run's terminals listen, quietly, on this host only; nothing else is open.
TEST(BoardDemo, TheDefaultRunListensOnlyOnLoopbackForItsTerminals) {
    vp_testing::ChildOptions opts;
    opts.setEnv = {{"SYSTEMC_DISABLE_COPYRIGHT_MESSAGE", "1"}};
    opts.timeout = std::chrono::milliseconds(90000);
    // The demo's settings without its end, so that the run is still going when looked at; it
    // ends after 2 s of simulated time (the ticks come at 50 ms), however loaded the host.
    vp_testing::ChildProcess p(vp_testing::platformPath(),
                               vp_testing::withBoardDemoSettings(
                                   {"-a", "css.cluster0.cpu0=" + vp_testing::buildDir() + "/bin/board_demo.elf", "-C",
                                    "board.uart0.shutdown_tag=", "--simlimit", "2"}),
                               opts);
    ASSERT_TRUE(p.waitForOutput("tick 5\n", std::chrono::milliseconds(60000)));
    const vp_testing::ProcessSockets sockets = vp_testing::socketsOfProcess(p.pid());
    EXPECT_EQ(sockets.inodes.size(), 8u); // the board's, the compute subsystem's and its processors' terminals
    EXPECT_EQ(sockets.listeners.size(), sockets.inodes.size());
    for (const auto& [inode, at] : sockets.listeners) EXPECT_EQ(at.rfind("0100007F:", 0), 0u) << at;
    ChildResult r = p.wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Listening for serial connection")) << r.out;
}

TEST(BoardDemo, ARestoredRunContinuesTheTickCount) {
    TempDir saved;
    ChildResult first = demoRun({"--save", saved.path()});
    ASSERT_TRUE(first.exited) << first.err;
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), ticksOf(first.out)) << first.out;

    ChildResult second = demoRun({"--restore", saved.path()});
    ASSERT_TRUE(second.exited) << second.err;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_FALSE(contains(second.out + second.err, "did not restore correctly")) << second.err;
    EXPECT_EQ((std::vector<int>{6, 7, 8, 9, 10}), ticksOf(second.out)) << second.out;
    EXPECT_TRUE(contains(second.out, "tick 10\nDemo done.\n")) << second.out;
}

TEST(BoardDemo, ASecondCoreStartedByTheDemoPrintsOnTheSecondUart) {
    TempDir dir;
    ChildResult r = demoRun({"-C", "board.uart1.out_file=" + dir.file("uart1.txt")}, "css.cluster0.cpu*");
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), ticksOf(r.out)) << r.out;
    EXPECT_EQ("Second core: started by the demo, printing on the second UART\n", TempDir::read(dir.file("uart1.txt")));
    EXPECT_FALSE(contains(r.out, "Second core")) << r.out;
    EXPECT_TRUE(contains(r.out, "Quorvel_Top.css.cluster0.cpu1           :")) << r.out;
}

} // namespace
