// The board's ethernet controller on the packet pipe of a python3 server, driven by a python3
// driver through the real platform's debug server: the frame it sends, from the address derived
// from the host's interfaces, reaches the server, the server's answer comes back into the receive
// FIFO and raises interrupt 13, and the frame dump on standard error reads back through text2pcap
// and tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ethernet/controller_config.h"
#include "vp_testing/child_process.h"
#include "vp_testing/loopback.h"

namespace {

using namespace std::chrono_literals;

std::string peersDir() { return vp_testing::sourceDir() + "/platform/tests/peers"; }

// Only the dump's lines: text2pcap must not see the platform's other messages.
std::string dumpLines(const std::string& err) {
    static const std::regex line("^(#[0-9]{6} (Send|Recv) Packet len=[0-9]{4}|[0-9a-f]{4}  [0-9a-f ]+)$");
    std::istringstream in(err);
    std::string l, out;
    while (std::getline(in, l))
        if (std::regex_match(l, line)) out += l + "\n";
    return out;
}

TEST(EthernetPipe, AFrameGoesOutAndOneComesBackWithInterrupt13AndADecodableDump) {
    if (access("/usr/bin/text2pcap", X_OK) != 0 || access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "text2pcap and tshark are needed";
    vp_testing::TempDir dir;
    const vp_testing::ChildResult asm_ = vp_testing::runChild(
        "/usr/bin/python3", {vp_testing::sourceDir() + "/outside/tools/qasm.py", "--base", "0x08000000", "-o",
                             dir.file("idle.elf"), peersDir() + "/idle_program.s"});
    ASSERT_EQ(asm_.exitCode, 0) << asm_.out << asm_.err;

    vp_testing::ChildOptions bg;
    bg.timeout = 90s;
    vp_testing::ChildProcess server(
        "/usr/bin/python3", {"-u", vp_testing::sourceDir() + "/devices/ethernet/tests/pipe_server.py", "reply"}, bg);
    ASSERT_TRUE(server.waitForOutput("\n", 20s));
    const std::string pipePort = server.out().substr(0, server.out().find('\n'));

    std::vector<std::string> args = vp_testing::withBoardDemoSettings(
        {"-I", "-p", "-a", "css.cluster0.cpu0=" + dir.file("idle.elf"), "-C", "board.smsc_91c111.enabled=true"});
    const std::vector<std::string> range = vp_testing::ownServerPort();
    args.insert(args.end(), range.begin(), range.end());
    vp_testing::ChildOptions o = bg;
    o.setEnv["SYSTEMC_DISABLE_COPYRIGHT_MESSAGE"] = "1";
    o.setEnv["KELVANE_ETH_INTERFACE"] = "pipe:127.0.0.1:" + pipePort;
    o.setEnv["KELVANE_ETH_DUMP"] = "stderr";
    vp_testing::ChildProcess platform(vp_testing::platformPath(), args, o);
    const std::string port = vp_testing::waitForServerPort(platform);
    ASSERT_FALSE(port.empty()) << platform.out();

    vp_testing::ChildOptions d;
    d.timeout = 60s;
    const vp_testing::ChildResult r =
        vp_testing::runChild("/usr/bin/python3", {peersDir() + "/ethernet_pipe_driver.py", port}, d);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("mac ([0-9a-f:]{17})\n"))) << r.out << r.err;
    const std::string mac = m[1];
    // The platform hands the controller the listed default text: the address is still the one
    // derived from the host's interfaces.
    uint8_t derived[6];
    eth::defaultMacAddress(derived);
    EXPECT_EQ(mac, eth::macText(derived));
    std::string macHex = mac;
    macHex.erase(std::remove(macHex.begin(), macHex.end(), ':'), macHex.end());
    EXPECT_NE(r.out.find("irq13 before 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("irq13 after 1\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("irq13 released 0\n"), std::string::npos) << r.out << r.err;
    // The server's answer: back to the sender, from its broadcast destination.
    EXPECT_NE(r.out.find("received " + macHex + "ffffffffffff88b5" + "706f6e67" + std::string(92, '0') + "\n"),
              std::string::npos)
        << r.out << r.err;

    platform.signal(SIGTERM);
    const vp_testing::ChildResult pr = platform.wait();
    const vp_testing::ChildResult sr = server.wait();
    // The frame as the server got it: status word, then the bytes.
    EXPECT_NE(sr.out.find("msg 3 66 0000ffffffffffff" + macHex + "88b570696e67" + std::string(92, '0') + "\n"),
              std::string::npos)
        << sr.out << sr.err;

    {
        std::ofstream(dir.file("dump.txt")) << dumpLines(pr.err);
    }
    const vp_testing::ChildResult t2p =
        vp_testing::runChild("/usr/bin/text2pcap", {"-q", dir.file("dump.txt"), dir.file("dump.pcap")});
    ASSERT_EQ(t2p.exitCode, 0) << t2p.err << pr.err;
    const vp_testing::ChildResult ts = vp_testing::runChild(
        "/usr/bin/tshark", {"-r", dir.file("dump.pcap"), "-T", "fields", "-e", "eth.src", "-e", "eth.dst", "-e",
                            "eth.type", "-e", "frame.len"});
    ASSERT_EQ(ts.exitCode, 0) << ts.err;
    EXPECT_EQ(mac + "\tff:ff:ff:ff:ff:ff\t0x88b5\t64\n" + "ff:ff:ff:ff:ff:ff\t" + mac + "\t0x88b5\t64\n", ts.out)
        << dumpLines(pr.err);
}

} // namespace
