// Real clients on the user-mode network, as root in network namespaces this test makes (skipped
// otherwise). Two production host bridges, one user-mode and one on the TAP device tapU, are
// joined by a relay; tapU lives in a guest namespace where busybox, curl and dig run. The test's
// own namespace holds only loopback: its HTTP server, dnsmasq and the network's host sockets.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ethernet/controller.h"
#include "bridge_log.h"
#include "ethernet/host_bridge.h"
#include "ethernet/user_net.h"
#include "ethernet/vep_tun.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"
#include "vqm/own_listeners.h"

namespace {

using namespace std::chrono_literals;

// Owns one component and drives it through its control port. The destructor body runs before the
// members are destroyed, so terminate() reaches a component that still exists.
struct Part {
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    Part(vp_testing::ModelContext& ctx, const char* type, const std::string& name, const mfw::Params& params) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        component.reset(f->instantiate(name, &ctx, params));
        f->release();
        // Listening starts before the control is connected, so lines the component says during
        // configure and init can be heard as well.
        BridgeLog::listen(control);
        control.connectTo(component->findPort("$control"));
        control.configure(params);
        control.init();
        control.interconnect();
    }
    ~Part() { control.terminate(); }
    // The cast is to a reference, so a component of another type throws std::bad_cast rather than
    // giving null.
    eth::VEPBackend* backend() { return dynamic_cast<eth::HostBridgeComponent&>(*component).backend(); }
};

// Gives the raw status of system(), where 0 is success; on Linux an exit code of 1 comes back as
// 256, so compare with 0 only.
int sh(const std::string& command) { return std::system(command.c_str()); }

// A file that can't be opened gives an empty string, so a missing record shows up later as a
// failed search.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Blocks the calling thread until the command ends, with a limit of 30 s. Going through the shell
// allows pipes and quoting in the command.
vp_testing::ChildResult run(const std::string& shell) {
    vp_testing::ChildOptions o;
    o.timeout = 30s;
    vp_testing::ChildProcess p("/bin/sh", {"-c", shell}, o);
    return p.wait();
}

// Starts the servers and both bridges, runs the clients one after another while a pump thread
// moves frames, and checks results only once the pump has stopped. The DHCP client has to come
// first, because the later guest commands need the address and route it sets.
TEST(UserNetClients, DhcpPingHttpDnsForwardsAndCleanDumps) {
    // First, before any thread: a namespace of this process only.
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root to make network namespaces";
    for (const char* tool : {"/usr/bin/busybox", "/usr/sbin/dnsmasq", "/usr/bin/dig", "/usr/bin/curl",
                             "/usr/bin/socat", "/usr/bin/text2pcap", "/usr/bin/tshark"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (scripts/setup.sh installs it)";
    // A new network namespace starts with its loopback down, and each server below binds to
    // 127.0.0.1.
    ASSERT_EQ(sh("ip link set lo up"), 0);
    const std::string dir = ::testing::TempDir() + "usernet_clients_" + std::to_string(::getpid());
    const std::string ns = "ug" + std::to_string(::getpid());
    ASSERT_EQ(sh("mkdir -p " + dir), 0);
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // used. The file serves twice: as the network's resolver configuration and as the page the
    // guest fetches.
    std::ofstream(dir + "/resolv.conf") << "nameserver 127.0.0.1\nsearch example.test\n";
    ::setenv("KELVANE_USERNET_RESOLV_CONF", (dir + "/resolv.conf").c_str(), 1);
    ::setenv("KELVANE_USERNET_DUMP", "etherin,etherout", 1);

    vp_testing::ChildOptions bg;
    bg.timeout = 120s;
    // Port 0 lets the kernel choose, and -u leaves the banner unbuffered so that it arrives at
    // once.
    vp_testing::ChildProcess http("/usr/bin/python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0",
                                                       "--directory", dir},
                                  bg);
    // Waits for the end of the banner line, so the port number in front of it is complete when
    // parsed.
    ASSERT_TRUE(http.waitForOutput(") ...", 20s));
    std::smatch m;
    // The match keeps iterators into the searched string, so the banner needs a named copy that
    // outlives it.
    const std::string banner = http.out();
    ASSERT_TRUE(std::regex_search(banner, m, std::regex("port ([0-9]+)")));
    const std::string httpPort = m[1];
    vp_testing::ChildProcess own("/usr/bin/python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "0"}, bg);
    ASSERT_TRUE(own.waitForOutput(") ...", 20s));
    const std::string ownBanner = own.out();
    ASSERT_TRUE(std::regex_search(ownBanner, m, std::regex("port ([0-9]+)")));
    const std::string ownPort = m[1];
    // As if it were the debug server: one of the platform's own listeners.
    vqm::OwnListenerEntry ownEntry("127.0.0.1", uint16_t(std::stoi(ownPort)));
    vp_testing::ChildProcess dns("/usr/sbin/dnsmasq",
                                 {"-k", "--no-resolv", "--no-hosts", "--listen-address=127.0.0.1", "--bind-interfaces",
                                  "--address=/example.test/192.0.2.7", "--pid-file=", "--user=root", "--port=53"},
                                 bg);

    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    eth::linkModels();
    BridgeLog log;
    // Host port 0 asks for a free port, forwarded to port 80 of the guest; the number chosen is
    // read back after the start.
    Part user(ctx, "HostBridge", "board.hostbridge", {{"userNetworking", "true"}, {"userNetPorts", "0=80"}});
    Part tap(ctx, "HostBridge", "board.tapbridge", {{"interfaceName", "tapU"}});
    auto* net = dynamic_cast<eth::UserNet*>(user.backend());
    auto* tun = dynamic_cast<eth::VEPTun*>(tap.backend());
    ASSERT_NE(net, nullptr);
    if (!tun) GTEST_SKIP() << "no TAP device here: " << log.text();

    // The relay: what one bridge gives its device goes to the other.
    VirtualEthernet toUser, toTap;
    ASSERT_TRUE(toUser.connectTo(user.component->findPort("eth")));
    ASSERT_TRUE(toTap.connectTo(tap.component->findPort("eth")));
    // Each frame is passed on within the callback itself, so the relay keeps no queue and no copy.
    toUser.sendToMaster.bindFunction([&](EthernetFrame* f) { toTap.sendToSlave(f); });
    toTap.sendToMaster.bindFunction([&](EthernetFrame* f) { toUser.sendToSlave(f); });

    if (sh("ip netns add " + ns) != 0) GTEST_SKIP() << "cannot add a named network namespace";
    // A failed ASSERT returns from the test early; the destructor removes the namespace then too.
    struct Cleanup {
        std::string ns;
        ~Cleanup() { (void)!std::system(("ip netns del " + ns + " 2>/dev/null").c_str()); }
    } cleanup{ns};
    const std::string in = "ip netns exec " + ns + " ";
    // Only the interface moves. The bridge's open TAP descriptor stays in this process and keeps
    // working.
    ASSERT_EQ(sh("ip link set tapU netns " + ns), 0);
    ASSERT_EQ(sh(in + "sh -c 'echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; "
                      "echo 1 > /proc/sys/net/ipv4/conf/all/route_localnet; ip link set tapU up; "
                      "echo 1 > /proc/sys/net/ipv4/conf/tapU/route_localnet'"),
              0);

    // The capture begins before the bridges start, so the dump holds the first frames too.
    testing::internal::CaptureStdout();
    mfw::ValueStatePort64 userState, tapState;
    userState.connectTo(user.component->findPort("state"));
    tapState.connectTo(tap.component->findPort("state"));
    // Writing 1 and then 2 starts a bridge.
    for (auto* s : {&userState, &tapState}) {
        s->setValue(1);
        s->setValue(2);
    }
    const std::string forward = dynamic_cast<eth::HostBridgeComponent&>(*user.component).actualUserNetPorts();
    std::atomic<bool> stop{false};
    // The main thread is blocked in run() while a client works, so frames need a thread of their
    // own to keep moving.
    std::thread pump([&] {
        while (!stop) {
            net->deliverFrames();
            tun->deliverFrames();
            std::this_thread::sleep_for(1ms);
        }
    });

    const std::string script = dir + "/udhcpc.sh", record = dir + "/lease";
    // The eval prints each variable by its name: for v=ip it runs echo "ip=$ip" and records
    // ip=172.20.51.1.
    std::ofstream(script) << "#!/bin/sh\ncase \"$1\" in bound|renew)\n"
                             "  ip addr add \"$ip/$mask\" dev \"$interface\"\n"
                             "  ip route add default via \"$router\" dev \"$interface\"\n"
                             "  for v in ip subnet router dns domain search broadcast lease serverid; do\n"
                             "    eval echo \"$v=\\$$v\"; done > " + record + "\n;;\nesac\n";
    ASSERT_EQ(sh("chmod +x " + script), 0);
    // With -n and -q the client exits either way, and exit code 0 means that a lease was obtained.
    const auto dhcp = run(in + "busybox udhcpc -i tapU -n -q -t 5 -T 2 -O search -s " + script);
    const auto ping = run(in + "busybox ping -c 1 -W 5 172.20.51.254");
    // The guest's own loopback is never brought up, so this address follows the default route out
    // of tapU and reaches the server on the host side.
    const auto page = run(in + "curl -s -m 10 http://127.0.0.1:" + httpPort + "/resolv.conf");
    const auto dig = run(in + "dig +short +time=3 +tries=2 @172.20.51.254 host.example.test");
    const auto digTcp = run(in + "dig +tcp +short +time=3 +tries=2 @172.20.51.254 host.example.test");
    const auto refused = run(in + "curl -s -m 10 http://127.0.0.1:" + ownPort + "/");
    // Answers each connection with the address it came from. The single quotes keep the variable
    // for socat's own shell.
    vp_testing::ChildProcess peerEcho("/bin/sh", {"-c", "exec " + in + "socat TCP-LISTEN:80,fork,reuseaddr SYSTEM:'echo $SOCAT_PEERADDR'"}, bg);
    std::this_thread::sleep_for(300ms);
    // For "41234=80" this is "41234".
    const std::string hostPort = forward.substr(0, forward.find('='));
    vp_testing::ChildResult fwd;
    // The guest's listener may not be ready yet, so an empty answer is retried up to 20 times. The
    // reply is a bare line without HTTP headers, hence --http0.9.
    for (int i = 0; i < 20 && fwd.out.empty(); ++i) {
        fwd = run("curl -s --http0.9 -m 5 http://127.0.0.1:" + hostPort + "/");
        if (fwd.out.empty()) std::this_thread::sleep_for(200ms);
    }
    // The pump has to end before the bridges are stopped, so that no frame is being delivered
    // meanwhile.
    stop = true;
    pump.join();
    for (auto* s : {&userState, &tapState}) {
        s->setValue(1);
        s->setValue(1);
    }
    const std::string dump = testing::internal::GetCapturedStdout();

    EXPECT_EQ(dhcp.exitCode, 0) << dhcp.out << dhcp.err;
    const std::string lease = slurp(record);
    for (const char* line : {"ip=172.20.51.1\n", "router=172.20.51.254\n", "dns=172.20.51.254\n",
                             "search=example.test\n", "serverid=172.20.51.254\n", "subnet=255.255.255.0\n"})
        EXPECT_NE(lease.find(line), std::string::npos) << line << " in\n" << lease;
    EXPECT_EQ(ping.exitCode, 0) << ping.out << ping.err;
    EXPECT_EQ(page.out, "nameserver 127.0.0.1\nsearch example.test\n") << page.err;
    EXPECT_EQ(dig.out, "192.0.2.7\n") << dig.err;
    EXPECT_EQ(digTcp.out, "192.0.2.7\n") << digTcp.err;
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.out.empty());
    // A forwarded connection appears to the guest as coming from .253, neither the router's .254
    // nor the host's 127.0.0.1.
    EXPECT_EQ(fwd.out, "172.20.51.253\n") << "forward " << forward;
    const std::string said = log.text();
    EXPECT_NE(said.find("WARNING: hostbridge: refused a guest TCP flow to 127.0.0.1:" + ownPort), std::string::npos)
        << said;
    // The bridges' lines are on standard error: the dump on standard output is the dump alone.
    EXPECT_EQ(dump.find("hostbridge"), std::string::npos) << dump.substr(0, 2000);

    // The dumped frames decode with sound checksums, and the DHCP search option is among them.
    std::ofstream(dir + "/dump.txt") << dump;
    ASSERT_EQ(sh("text2pcap -q " + dir + "/dump.txt " + dir + "/dump.pcap"), 0);
    // Checksum validation has to be switched on, or bad sums would go unreported. Status 0 is
    // tshark's value for a bad checksum, so no output means no bad frame.
    const auto bad = run("tshark -r " + dir + "/dump.pcap -o ip.check_checksum:TRUE -o tcp.check_checksum:TRUE "
                         "-o udp.check_checksum:TRUE -Y 'ip.checksum.status==0 || tcp.checksum.status==0 || "
                         "udp.checksum.status==0 || _ws.malformed'");
    EXPECT_EQ(bad.exitCode, 0) << bad.err;
    EXPECT_EQ(bad.out, "");
    const auto search = run("tshark -r " + dir + "/dump.pcap -Y 'dhcp.option.type == 119' -T fields -e dhcp.option.dhcp_dns_domain_search_list_fqdn");
    EXPECT_NE(search.out.find("example.test"), std::string::npos) << search.out << search.err;
    // Guards the check above, which an empty dump would pass too.
    const auto total = run("tshark -r " + dir + "/dump.pcap | wc -l");
    EXPECT_GT(std::stoi(total.out), 20);
    (void)sh("rm -rf " + dir);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
