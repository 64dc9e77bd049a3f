// The board's ethernet controller on the user-mode network behind board.hostbridge, driven by a
// python3 driver through the real platform's debug server: a DHCP offer and a SYN-ACK from a
// host server on 127.0.0.1 come back into the controller's receive FIFO. And driven by a
// program on the first core: the platform's own debug server refuses it, a host server answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>
#include <csignal>

#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using namespace std::chrono_literals;

std::string peersDir() { return vp_testing::sourceDir() + "/platform/tests/peers"; }

// The board with an idle first core and its controller on the user-mode network, `more` settings
// and environment added, driven by ethernet_driver.py: a DHCP DISCOVER and a SYN to a python3
// http.server on 127.0.0.1. `driven` is what the driver printed, `run` the platform's output.
struct DrivenBoard {
    std::string httpPort;
    vp_testing::ChildResult driven, run;
    DrivenBoard(const std::vector<std::string>& more, const std::map<std::string, std::string>& env) {
        vp_testing::TempDir dir;
        const vp_testing::ChildResult asm_ = vp_testing::runChild(
            "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                                 dir.file("idle.elf"), peersDir() + "/idle_program.s"});
        EXPECT_EQ(asm_.exitCode, 0) << asm_.out << asm_.err;

        vp_testing::ChildOptions bg;
        bg.timeout = 90s;
        vp_testing::ChildProcess http("/usr/bin/python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"}, bg);
        EXPECT_TRUE(http.waitForOutput(") ...", 20s));
        std::smatch m;
        const std::string banner = http.out();
        if (!std::regex_search(banner, m, std::regex("port ([0-9]+)"))) {
            ADD_FAILURE() << "no port in " << banner;
            return;
        }
        httpPort = m[1];

        std::vector<std::string> args = vp_testing::withBoardDemoSettings(
            {"-I", "-p", "-a", "css.cluster0.cpu0=" + dir.file("idle.elf"), "-C", "board.smsc_91c111.enabled=true", "-C",
             "board.hostbridge.userNetworking=1"});
        args.insert(args.end(), more.begin(), more.end());
        const std::vector<std::string> range = vp_testing::ownServerPort();
        args.insert(args.end(), range.begin(), range.end());
        vp_testing::ChildOptions o = bg;
        o.setEnv = env;
        o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
        o.unsetEnv = {"KELVANE_ETH_INTERFACE", "KELVANE_ETH_DUMP"};
        vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
        const std::string port = vp_testing::waitForServerPort(platform);
        EXPECT_FALSE(port.empty()) << platform.out();
        if (!port.empty()) {
            vp_testing::ChildOptions d;
            d.timeout = 60s;
            driven = vp_testing::runChild("/usr/bin/python3", {peersDir() + "/ethernet_driver.py", port, httpPort}, d);
        }
        platform.signal(SIGTERM);
        run = platform.wait();
        http.signal(SIGTERM);
    }
};

TEST(UserNetwork, TheControllerGetsAnOfferAndASynAckThroughTheBoard) {
    const DrivenBoard b({}, {});
    const vp_testing::ChildResult& r = b.driven;
    EXPECT_NE(r.out.find("offer 172.20.51.1 from 172.20.51.254\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("gateway 02:3a:7c:ef:ff:ff\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("synack 0x12 from 127.0.0.1:" + b.httpPort + "\n"), std::string::npos) << r.out << r.err;
}

// With the user-mode network's packet dump on standard output, the bridge's warnings (a bad
// subnet, a bad port forward) reach the simulation engine through the component's message
// stream, once each; the dump rows stay whole, and text2pcap turns them into the capture tshark
// decodes, the DHCP offer among its frames.
TEST(UserNetwork, WarningsReachTheEngineAndTheDumpStaysWhole) {
    for (const char* tool : {"/usr/bin/text2pcap", "/usr/bin/tshark"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is needed (scripts/setup.sh installs it)";
    const DrivenBoard b({"-C", "board.hostbridge.userNetSubnet=bogus", "-C",
                         "board.hostbridge.userNetPorts=bad,70000=22,127.0.0.1:8080=172.20.51.9:99999"},
                        {{"KELVANE_USERNET_DUMP", "etherin,etherout"}});
    EXPECT_NE(b.driven.out.find("offer 172.20.51.1 from 172.20.51.254\n"), std::string::npos) << b.driven.out << b.driven.err;
    const vp_testing::ChildResult& r = b.run;
    for (const char* line : {"Warning: Quorvel_Top: hostbridge: Unable to parse subnet specifier 'bogus', using default "
                             "'172.20.51.0/24'.\n",
                             "Warning: Quorvel_Top: hostbridge: Unable to find '=' in port specification 'bad'\n",
                             // A port beyond 65535 is refused, not taken as "any free port".
                             "Warning: Quorvel_Top: hostbridge: Unable to parse IP & Port specification '70000'\n",
                             "Warning: Quorvel_Top: hostbridge: Unable to parse IP & Port specification "
                             "'172.20.51.9:99999'\n"}) {
        const std::size_t at = r.out.find(line);
        EXPECT_NE(at, std::string::npos) << line << r.out.substr(0, 4000);
        EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << "said once: " << line;
    }
    EXPECT_EQ(r.err.find("hostbridge"), std::string::npos) << r.err.substr(0, 4000);
    // Every row of the dump is whole: its offset, its bytes and their text between bars.
    const std::regex header("#[0-9]+ ether(in|out):"), row("[0-9a-f]{6}  ( [0-9a-f]{2}){1,16}( {3})* \\| .{1,16} \\|");
    std::istringstream lines(r.out);
    std::string dump;
    int headers = 0;
    bool inDump = false;
    for (std::string l; std::getline(lines, l);) {
        if (std::regex_match(l, header)) {
            ++headers;
            inDump = true;
        } else if (inDump && !std::regex_match(l, row)) {
            // A dump ends with its last row; what follows is the platform's own output.
            EXPECT_FALSE(std::regex_match(l.substr(0, 8), std::regex("[0-9a-f]{6}  "))) << "a broken row: " << l;
            inDump = false;
            continue;
        }
        if (inDump) dump += l + "\n";
    }
    EXPECT_GE(headers, 2) << r.out.substr(0, 4000);
    vp_testing::TempDir dir;
    dir.write("dump.txt", dump);
    const vp_testing::ChildResult pcap =
        vp_testing::runChild("/usr/bin/text2pcap", {"-q", dir.file("dump.txt"), dir.file("dump.pcap")});
    ASSERT_EQ(pcap.exitCode, 0) << pcap.err;
    const vp_testing::ChildResult decoded =
        vp_testing::runChild("/usr/bin/tshark", {"-r", dir.file("dump.pcap"), "-Y", "dhcp.option.dhcp == 2"});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_NE(decoded.out.find("DHCP Offer"), std::string::npos) << decoded.out << decoded.err;
}

// The program sends its SYNs itself; the debugger only tells it the debug server's port, which
// is known once the platform listens.
TEST(UserNetwork, AProgramIsRefusedByThePlatformsOwnListenerAndAnsweredByAHostServer) {
    vp_testing::TempDir dir;
    vp_testing::ChildOptions bg;
    bg.timeout = 90s;
    vp_testing::ChildProcess http("/usr/bin/python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"}, bg);
    ASSERT_TRUE(http.waitForOutput(") ...", 20s));
    std::smatch m;
    const std::string banner = http.out();
    ASSERT_TRUE(std::regex_search(banner, m, std::regex("port ([0-9]+)")));
    const std::string httpPort = m[1];

    const vp_testing::ChildResult frames = vp_testing::runChild(
        "/usr/bin/python3", {peersDir() + "/usernet_core.py", "frames", dir.file("frames.inc"), httpPort});
    ASSERT_EQ(frames.exitCode, 0) << frames.out << frames.err;
    dir.write("core.s", "        .include \"" + peersDir() + "/usernet_core.s\"\n        .include \"" +
                            dir.file("frames.inc") + "\"\n");
    const vp_testing::ChildResult asm_ = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("core.elf"), dir.file("core.s")});
    ASSERT_EQ(asm_.exitCode, 0) << asm_.out << asm_.err;

    std::vector<std::string> args = vp_testing::withBoardDemoSettings(
        {"-I", "-p", "-a", "css.cluster0.cpu0=" + dir.file("core.elf"), "-C", "board.smsc_91c111.enabled=true", "-C",
         "board.hostbridge.userNetworking=1"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    vp_testing::ChildOptions o = bg;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.unsetEnv.push_back("KELVANE_ETH_INTERFACE");
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty()) << platform.out();

    vp_testing::ChildOptions d;
    d.timeout = 60s;
    const vp_testing::ChildResult told =
        vp_testing::runChild("/usr/bin/python3", {peersDir() + "/usernet_core.py", "port", port}, d);
    EXPECT_EQ(told.out, "write {}\n") << told.err;
    // The program ends the run with its last line.
    const vp_testing::ChildResult r = platform.wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_NE(r.out.find("own listener: reset\nhost service: syn-ack\nDemo done.\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("hostbridge: refused a guest TCP flow to 127.0.0.1:" + port +
                                   ", a listener of the platform itself"),
              std::string::npos)
        << r.out << r.err;
    http.signal(SIGTERM);
}

} // namespace
