// The host bridge's TAP backend, only inside a network namespace this test makes for itself
// (skipped where that is not permitted): the controller's ARP request reaches the kernel through
// tapE and the answer comes back into the controller's receive FIFO; a datagram socat sends
// arrives there too, and tshark on tapE decodes what the controller sent; offload flags; open errors.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ethernet/controller.h"
#include "bridge_log.h"
#include "ethernet/host_bridge.h"
#include "ethernet/vep_tun.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

// A network namespace of this test process only; false (with the reason) where not permitted.
bool ownNetworkNamespace(std::string& why) {
    // unshare moves the calling thread, and threads and child processes started later inherit the
    // namespace. It must come before the bridge is built, so that the backend's thread, ip, socat
    // and tshark all see the same tapE. Each call makes a new namespace, so every test can reuse
    // the interface name and the addresses.
    if (::unshare(CLONE_NEWNET) != 0) {
        why = "cannot make a network namespace (needs CAP_SYS_ADMIN)";
        return false;
    }
    // Opened just to learn whether the device is usable, then closed again. On failure here the
    // thread is already in the new namespace.
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open /dev/net/tun";
        return false;
    }
    ::close(fd);
    return true;
}

// GTEST_SKIP returns from the function that contains it, so this belongs directly in a test body;
// inside a helper it would leave just the helper.
#define REQUIRE_NAMESPACE()                                                                         \
    do {                                                                                            \
        std::string why;                                                                            \
        if (!ownNetworkNamespace(why)) GTEST_SKIP() << "TAP test skipped: " << why;                 \
    } while (0)

// Takes its component through configure, init and interconnect in the constructor, so the
// parameters alone decide the bridge's backend and a finished Part is ready to be connected.
struct Part {
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    Part(vp_testing::ModelContext& ctx, const char* type, const std::string& name, const mfw::Params& params) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        component.reset(f->instantiate(name, &ctx, params));
        f->release();
        // The listener is attached before configure, where the bridge opens its backend, so
        // messages about a failed open are caught.
        BridgeLog::listen(control);
        control.connectTo(component->findPort("$control"));
        control.configure(params);
        control.init();
        control.interconnect();
    }
    ~Part() { control.terminate(); }
};

// Everything a Part runs on. Declare it before the parts, so that it is destroyed after them.
struct Sim {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    Sim() { eth::linkModels(); }
};

// Null when the bridge has no backend or one of another type. A component that is not a host
// bridge makes the reference cast throw std::bad_cast instead.
eth::VEPTun* tunOf(Part& bridge) {
    return dynamic_cast<eth::VEPTun*>(dynamic_cast<eth::HostBridgeComponent&>(*bridge.component).backend());
}

} // namespace

TEST(TapBackend, KernelAnswersTheControllersArpRequest) {
    REQUIRE_NAMESPACE();
    unsetenv("KELVANE_ETH_INTERFACE");
    Sim s;
    // The TAP is opened while this Part is constructed, so tapE already exists when the ip
    // commands below configure it.
    Part bridge(s.ctx, "HostBridge", "board.hostbridge", {{"interfaceName", "tapE"}});
    eth::VEPTun* tun = tunOf(bridge);
    ASSERT_NE(tun, nullptr) << "the bridge said why on standard error";
    // IFF_NO_PI drops the four-byte packet information prefix, and without offload flags there is
    // no virtio header either, so frames on the descriptor start at the Ethernet header.
    EXPECT_EQ(tun->interfaceFlags() & (IFF_TAP | IFF_NO_PI | IFF_VNET_HDR), IFF_TAP | IFF_NO_PI);
    // No IPv6 on the link: its multicast reports would reach the FIFO before the ARP reply.
    ASSERT_EQ(std::system("(echo 1 > /proc/sys/net/ipv6/conf/tapE/disable_ipv6 || true) 2>/dev/null && "
                          "ip link set tapE up && ip addr add 10.77.0.1/24 dev tapE"), 0);

    // This address must match the sender address in the ARP request below, because the kernel
    // sends its reply to that address.
    const mfw::Params params{{"enabled", "true"}, {"mac_address", "02:3a:7c:ef:00:05"}};
    Part controller(s.ctx, "SMSC_91C111", "board.smsc_91c111", params);
    ASSERT_TRUE(controller.component->findPort("state").connectTo(bridge.component->findPort("state")));
    ASSERT_TRUE(controller.component->findPort("eth").connectTo(bridge.component->findPort("eth")));
    controller.control.reset(0);
    ASSERT_TRUE(tun->running()) << "the controller's reset starts the backend";

    pv::BusMaster master("top.cpu", nullptr);
    master.pvbus_m.connectTo(controller.component->findPort("pvbus"));
    pv::TransactionGenerator* bus = master.control.createTransactionGenerator();
    ASSERT_TRUE(bus->write16(0xE, 0));
    // The receiver is enabled before the request goes out, otherwise the answer could arrive while
    // it is off.
    ASSERT_TRUE(bus->write16(0x4, 0x0100)); // RXEN
    ASSERT_TRUE(bus->write16(0x0, 1));      // TXENA
    // Bank 2 stays selected from here on; allocation, pointer, data window and FIFO registers are
    // all in it.
    ASSERT_TRUE(bus->write16(0xE, 2));
    ASSERT_TRUE(bus->write8(0x0, 1 << 5));
    uint8_t pn = 0x80;
    ASSERT_TRUE(bus->read8(0x3, &pn));
    ASSERT_EQ(pn & 0x80, 0);
    ASSERT_TRUE(bus->write8(0x2, pn));
    ASSERT_TRUE(bus->write16(0x6, 0x4000));
    // Who has 10.77.0.1? Tell 10.77.0.2.
    std::vector<uint8_t> arp = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x3a, 0x7c, 0xef, 0x00, 0x05, 0x08, 0x06,
                                0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x3a, 0x7c, 0xef, 0x00, 0x05,
                                10, 77, 0, 2, 0, 0, 0, 0, 0, 0, 10, 77, 0, 1};
    // The Ethernet header's 14 bytes and ARP's 28 make 42; zeros fill the frame to 60, the
    // Ethernet minimum without the checksum.
    arp.resize(60, 0);
    std::vector<uint8_t> packet = {0, 0, 66, 0};
    packet.insert(packet.end(), arp.begin(), arp.end());
    packet.push_back(0);
    packet.push_back(0);
    for (size_t i = 0; i < packet.size(); i += 2) ASSERT_TRUE(bus->write16(0x8, uint16_t(packet[i] | packet[i + 1] << 8)));
    ASSERT_TRUE(bus->write8(0x0, 6 << 5));

    // The backend's thread queues the answer; the simulation thread delivers it.
    uint8_t rx = 0x80;
    // Offset 0x5 shows the head of the receive FIFO, with bit 7 set while it is empty. The loop
    // gives up after 500 rounds of 10 ms, about 5 seconds. Sleeping alone would not bring the
    // frame in, since it stays queued until deliverFrames runs on this thread.
    for (int i = 0; i < 500 && (rx & 0x80); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tun->deliverFrames();
        ASSERT_TRUE(bus->read8(0x5, &rx));
    }
    ASSERT_EQ(rx & 0x80, 0) << "no answer in the receive FIFO";
    // With the receive bit set, the pointer addresses the packet at the head of the receive FIFO,
    // so no packet number is written first.
    ASSERT_TRUE(bus->write16(0x6, 0xE000)); // RCV, AUTO INCR, READ
    std::vector<uint8_t> got;
    // 24 words are 48 bytes: 4 of status and count, the 42 of the ARP frame, and 2 of what follows
    // it.
    for (int i = 0; i < 24; ++i) {
        uint16_t w = 0;
        ASSERT_TRUE(bus->read16(0x8, &w));
        got.push_back(uint8_t(w));
        got.push_back(uint8_t(w >> 8));
    }
    // Status, count, then the frame: to our address, an ARP reply from 10.77.0.1.
    const std::vector<uint8_t> to(got.begin() + 4, got.begin() + 10);
    EXPECT_EQ(to, (std::vector<uint8_t>{0x02, 0x3a, 0x7c, 0xef, 0x00, 0x05}));
    EXPECT_EQ(got[4 + 12], 0x08);
    EXPECT_EQ(got[4 + 13], 0x06);
    // The low byte of the ARP opcode is byte 7 of the ARP part, so 14 + 7 = 21 in the frame; the
    // sender's IP address starts at 14 + 14 = 28. The extra 4 skips status and count.
    EXPECT_EQ(got[4 + 21], 0x02) << "ARP reply";
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4 + 28, got.begin() + 4 + 32), (std::vector<uint8_t>{10, 77, 0, 1}));
    controller.control.disconnect();
}

// The controller on tapE (10.77.0.1 on the host side), driven through its bus window.
struct TapRig {
    // Members are destroyed in reverse: bus master, controller, bridge, then the simulation under
    // them. The parts are pointers because start builds them, with the interface set up between
    // the two.
    Sim s;
    std::unique_ptr<Part> bridge, controller;
    eth::VEPTun* tun = nullptr;
    pv::BusMaster master{"top.cpu", nullptr};
    pv::TransactionGenerator* bus = nullptr;

    // Empty on success, else what went wrong.
    std::string start(const std::string& mac) {
        // Errors come back as text because GoogleTest's ASSERT macros need a void function. After
        // an error bus may still be null, so the caller must not go on to send or receive.
        unsetenv("KELVANE_ETH_INTERFACE");
        bridge = std::make_unique<Part>(s.ctx, "HostBridge", "board.hostbridge", mfw::Params{{"interfaceName", "tapE"}});
        tun = tunOf(*bridge);
        if (!tun) return "no TAP backend (the bridge said why on standard error)";
        if (std::system("(echo 1 > /proc/sys/net/ipv6/conf/tapE/disable_ipv6 || true) 2>/dev/null && "
                        "ip link set tapE up && ip addr add 10.77.0.1/24 dev tapE") != 0)
            return "ip failed";
        controller = std::make_unique<Part>(s.ctx, "SMSC_91C111", "board.smsc_91c111",
                                            mfw::Params{{"enabled", "true"}, {"mac_address", mac}});
        if (!controller->component->findPort("state").connectTo(bridge->component->findPort("state")) ||
            !controller->component->findPort("eth").connectTo(bridge->component->findPort("eth")))
            return "ports";
        controller->control.reset(0);
        master.pvbus_m.connectTo(controller->component->findPort("pvbus"));
        bus = master.control.createTransactionGenerator();
        // Bank 0 first, to switch on receiver and transmitter. The last write leaves bank 2
        // selected, which send and receive rely on without selecting it themselves.
        bool ok = bus->write16(0xE, 0) && bus->write16(0x4, 0x0100) && bus->write16(0x0, 1) && bus->write16(0xE, 2);
        return ok ? "" : "window";
    }
    // Allocates a packet, fills it through the data window and transmits it. False means that a
    // bus access or the allocation failed; the steps after the failure are not tried.
    bool send(std::vector<uint8_t> frame) {
        uint8_t pn = 0x80;
        if (!bus->write8(0x0, 1 << 5) || !bus->read8(0x3, &pn) || (pn & 0x80) || !bus->write8(0x2, pn) ||
            !bus->write16(0x6, 0x4000))
            return false;
        // The window is written in whole words, so an odd frame gains a zero byte: 61 bytes go out
        // as 62.
        if (frame.size() % 2) frame.push_back(0);
        // The count is stored low byte first: 60 + 6 = 66 gives 66, 0, and 300 + 6 = 306 gives
        // 0x32, 0x01.
        std::vector<uint8_t> packet = {0, 0, uint8_t(frame.size() + 6), uint8_t((frame.size() + 6) >> 8)};
        packet.insert(packet.end(), frame.begin(), frame.end());
        packet.push_back(0);
        packet.push_back(0);
        for (size_t i = 0; i < packet.size(); i += 2)
            if (!bus->write16(0x8, uint16_t(packet[i] | packet[i + 1] << 8))) return false;
        // Command 6 transmits the packet; command 5 then releases the one still named in the
        // packet number register. Without the release, repeated sends would use up the packet
        // memory.
        return bus->write8(0x0, 6 << 5) && bus->write8(0x0, 5 << 5);
    }
    // The next received frame (without status, count and control words), or empty after ~5 s.
    std::vector<uint8_t> receive() {
        uint8_t rx = 0x80;
        for (int i = 0; i < 500 && (rx & 0x80); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Delivery happens on the calling thread, so a frame can reach the FIFO just before
            // the register read below.
            tun->deliverFrames();
            if (!bus->read8(0x5, &rx)) return {};
        }
        if (rx & 0x80) return {};
        uint16_t status = 0, count = 0;
        // The count includes six bytes of status, count and control words. A smaller value cannot
        // describe a frame and would make the subtraction below negative.
        if (!bus->write16(0x6, 0xE000) || !bus->read16(0x8, &status) || !bus->read16(0x8, &count) || count < 6)
            return {};
        std::vector<uint8_t> got;
        // A count of 56 gives (56 - 6) / 2 = 25 words, or 50 bytes; if the control word then has
        // its ODD bit set, its low byte makes 51.
        for (int i = 0; i < (count - 6) / 2; ++i) {
            uint16_t w = 0;
            if (!bus->read16(0x8, &w)) return {};
            got.push_back(uint8_t(w));
            got.push_back(uint8_t(w >> 8));
        }
        uint16_t control = 0;
        if (!bus->read16(0x8, &control)) return {};
        if (control & 0x2000) got.push_back(uint8_t(control)); // ODD: the last byte sits in the control word
        // Removes the packet from the FIFO and frees its memory, so the next call sees the next
        // frame. The early returns above leave it at the head.
        bus->write8(0x0, 4 << 5);
        return got;
    }
    ~TapRig() {
        // The controller is null if start failed before building it.
        if (controller) controller->control.disconnect();
    }
};

TEST(TapBackend, SocatDatagramArrivesAndTsharkDecodesTheSentFrame) {
    REQUIRE_NAMESPACE();
    if (access("/usr/bin/socat", X_OK) != 0 || access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "socat and tshark are needed";
    TapRig rig;
    ASSERT_EQ(rig.start("02:3a:7c:ef:00:06"), "");
    // The kernel knows the controller's address without asking.
    ASSERT_EQ(std::system("ip neigh add 10.77.0.2 lladdr 02:3a:7c:ef:00:06 dev tapE"), 0);

    // socat ends when its input text does, so the datagram has been sent before receive starts
    // polling; the backend's thread picks it up meanwhile.
    const vp_testing::ChildResult sent = vp_testing::runChild(
        "/usr/bin/socat", {"-u", "STDIN", "UDP4-SENDTO:10.77.0.2:5000,sourceport=4000"}, [] {
            vp_testing::ChildOptions o;
            o.stdinText = "hello tap";
            o.timeout = std::chrono::seconds(20);
            return o;
        }());
    ASSERT_EQ(sent.exitCode, 0) << sent.err;
    std::vector<uint8_t> f = rig.receive();
    // 14 bytes of Ethernet, 20 of IPv4 without options and 8 of UDP put the payload at offset 42;
    // the text adds 9.
    ASSERT_GE(f.size(), 42u + 9u) << "no datagram in the receive FIFO";
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 6), (std::vector<uint8_t>{0x02, 0x3a, 0x7c, 0xef, 0x00, 0x06}));
    EXPECT_EQ(f[12], 0x08);
    EXPECT_EQ(f[13], 0x00);
    // The protocol is byte 9 of the IPv4 header, so 14 + 9 = 23; the source address starts at byte
    // 12, so at 26.
    EXPECT_EQ(f[23], 17) << "UDP";
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 26, f.begin() + 30), (std::vector<uint8_t>{10, 77, 0, 1}));
    // Ports are big-endian: 4000 arrives as 0x0F, 0xA0.
    EXPECT_EQ((f[34] << 8 | f[35]), 4000);
    EXPECT_EQ((f[36] << 8 | f[37]), 5000);
    EXPECT_EQ(std::string(f.begin() + 42, f.begin() + 51), "hello tap");

    vp_testing::ChildOptions o;
    o.timeout = std::chrono::seconds(30);
    // The capture filter passes just the controller's own frames, and a count of 1 makes tshark
    // exit after the first, which is what lets wait return.
    vp_testing::ChildProcess tshark("/usr/bin/tshark", {"-i", "tapE", "-l", "-c", "1", "-f", "ether src 02:3a:7c:ef:00:06",
                                                        "-T", "fields", "-e", "eth.dst", "-e", "arp.opcode", "-e",
                                                        "arp.src.proto_ipv4", "-e", "arp.dst.proto_ipv4"},
                                    o);
    // The frame must not go out before the capture runs, or tshark would miss it and wait until
    // its timeout.
    ASSERT_TRUE(tshark.waitForOutput("Capture started", std::chrono::seconds(20)));
    // A gratuitous-looking request for 10.77.0.1 from 10.77.0.2.
    std::vector<uint8_t> arp = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x3a, 0x7c, 0xef, 0x00, 0x06, 0x08, 0x06,
                                0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x3a, 0x7c, 0xef, 0x00, 0x06,
                                10, 77, 0, 2, 0, 0, 0, 0, 0, 0, 10, 77, 0, 1};
    arp.resize(60, 0);
    ASSERT_TRUE(rig.send(arp));
    const vp_testing::ChildResult seen = tshark.wait();
    // The fields are separated by tabs in the order requested; opcode 1 is an ARP request.
    EXPECT_EQ(seen.out, "ff:ff:ff:ff:ff:ff\t1\t10.77.0.2\t10.77.0.1\n") << seen.err;
}

// A process with many files open: the TAP's descriptor lies beyond what an fd_set holds, and
// the kernel's ARP answer still reaches the receive FIFO (the sanitized build sees an fd_set
// written past its end).
TEST(TapBackend, ADescriptorBeyondTheFdSetLimitStillReceives) {
    REQUIRE_NAMESPACE();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Kept from before the change, so that the end of the test can restore it.
    const rlimit saved = limit;
    // The soft limit can be raised to the hard limit, so a lower hard limit ends the test here.
    // The extra 64 leave room for the descriptors opened after the fillers, the TAP's among them.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < FD_SETSIZE + 64)
        GTEST_SKIP() << "the descriptor limit is below " << FD_SETSIZE + 64;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < FD_SETSIZE + 64) limit.rlim_cur = FD_SETSIZE + 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Descriptors are numbered lowest first: once these reach the limit every lower one is taken.
    std::vector<int> held;
    // The last filler is at least FD_SETSIZE and the numbers below it are taken, so the TAP's
    // descriptor comes out strictly greater, as checked below. O_CLOEXEC keeps the fillers out of
    // the shell that runs ip.
    while (held.empty() || held.back() < FD_SETSIZE) {
        held.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_GE(held.back(), 0);
    }
    {
        // The inner scope takes the rig down while the fillers are still open.
        TapRig rig;
        ASSERT_EQ(rig.start("02:3a:7c:ef:00:07"), "");
        ASSERT_GT(rig.tun->descriptor(), FD_SETSIZE);
        std::vector<uint8_t> arp = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0x3a, 0x7c, 0xef, 0x00, 0x07, 0x08, 0x06,
                                    0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01, 0x02, 0x3a, 0x7c, 0xef, 0x00, 0x07,
                                    10, 77, 0, 2, 0, 0, 0, 0, 0, 0, 10, 77, 0, 1};
        arp.resize(60, 0);
        ASSERT_TRUE(rig.send(arp));
        // receive has already removed status and count, so the offsets below count from the
        // frame's first byte.
        const std::vector<uint8_t> f = rig.receive();
        ASSERT_GE(f.size(), 42u) << "no answer in the receive FIFO";
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 6),
                  (std::vector<uint8_t>{0x02, 0x3a, 0x7c, 0xef, 0x00, 0x07}));
        EXPECT_EQ(f[12], 0x08);
        EXPECT_EQ(f[13], 0x06);
        EXPECT_EQ(f[21], 0x02) << "ARP reply";
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 28, f.begin() + 32), (std::vector<uint8_t>{10, 77, 0, 1}));
    }
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(TapBackend, OffloadFlagsGiveTheVirtioHeader) {
    REQUIRE_NAMESPACE();
    Sim s;
    // The virtio header is chosen when the interface is set up, so the offload flags have to be
    // known before the bridge opens the TAP.
    Part bridge(s.ctx, "HostBridge", "board.hostbridge", {{"interfaceName", "tapE"}, {"offload", "0x14"}});
    eth::VEPTun* tun = tunOf(bridge);
    ASSERT_NE(tun, nullptr) << "the bridge said why on standard error";
    EXPECT_NE(tun->interfaceFlags() & IFF_VNET_HDR, 0);
    mfw::ValueStatePort64 state;
    ASSERT_TRUE(state.connectTo(bridge.component->findPort("state")));
    // A read ends the selection, so each one below follows a write that names its state: 3 for the
    // header size, 2 for the flags, 1 for running or stopped.
    state.setValue(3);
    EXPECT_EQ(state.getValue(), 12u);
    state.setValue(2);
    EXPECT_EQ(state.getValue(), 0x14u) << "the flags the TAP kept";
    // No controller is built in this test, so nothing has started the backend.
    state.setValue(1);
    EXPECT_EQ(state.getValue(), 1u) << "not running";
}

TEST(TapBackend, OpenErrorsLeaveTheBridgeWithoutBackend) {
    REQUIRE_NAMESPACE();
    Sim s;
    // A null message marks a name that must open. The loopback interface exists in each network
    // namespace but is no TAP, so the kernel refuses to attach to it.
    struct Case {
        const char* name;
        const char* message;
    } cases[] = {
        {"lo", "ERROR: hostbridge: Failed to setup TAP 'lo'\n"},
        {"tapEEEEEEEEEEEEEEEEEEE", nullptr}, // cut to 15 characters, then opened
    };
    for (const Case& c : cases) {
        // A new log for each case, made before the bridge because the error is raised while the
        // Part is being constructed.
        BridgeLog log;
        Part bridge(s.ctx, "HostBridge", "board.hostbridge", {{"interfaceName", c.name}});
        eth::VEPTun* tun = tunOf(bridge);
        if (c.message) {
            EXPECT_EQ(tun, nullptr);
            EXPECT_EQ(log.text(), c.message);
            // The bridge still serves its state port after the failed open, and the running state
            // reads 0 rather than 1 or 2.
            mfw::ValueStatePort64 state;
            ASSERT_TRUE(state.connectTo(bridge.component->findPort("state")));
            state.setValue(1);
            EXPECT_EQ(state.getValue(), 0u);
        } else {
            ASSERT_NE(tun, nullptr) << "the bridge said why on standard error";
            // Linux interface names have room for 15 characters and a terminator, so "tap" and
            // twelve of the E's remain.
            EXPECT_EQ(tun->interfaceName(), "tapEEEEEEEEEEEE");
        }
    }
}

// SystemC's library expects the program to define sc_main. GoogleTest runs these tests, so the
// body is empty apart from its result, and the symbol is exported for shared libraries that refer
// to it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
