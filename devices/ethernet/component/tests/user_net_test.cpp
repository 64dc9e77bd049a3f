// The host bridge with userNetworking=true, built through its factory: its texts (subnet, options,
// forwards and their register), the frame limits, the rebuild at every start, and the ethernet
// controller getting a DHCP offer through its packet memory from the network behind the bridge.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ethernet/controller.h"
#include "ethernet/host_bridge.h"
#include "ethernet/user_net.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "bridge_log.h"
#include "usernet_harness.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

using namespace harness;

namespace {

// Same life cycle as a component in a running platform: configure, init, interconnect, and
// terminate while the component still exists.
struct Part {
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    Part(vp_testing::ModelContext& ctx, const char* type, const std::string& name, const mfw::Params& params) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        component.reset(f->instantiate(name, &ctx, params));
        f->release();
        BridgeLog::listen(control);
        control.connectTo(component->findPort("$control"));
        control.configure(params);
        control.init();
        control.interconnect();
    }
    ~Part() { control.terminate(); }
};

// A resolver file of the test's own, named through the variable the platform reads.
struct Resolver {
    // The process id keeps test processes that run at the same time from sharing a file.
    std::string path = ::testing::TempDir() + "usernet_resolv_" + std::to_string(::getpid());
    explicit Resolver(const std::string& text) {
        // The temporary stream is closed at the semicolon, so the text is complete before the
        // variable names the file.
        std::ofstream(path) << text;
        ::setenv("KELVANE_USERNET_RESOLV_CONF", path.c_str(), 1);
    }
    ~Resolver() {
        ::unsetenv("KELVANE_USERNET_RESOLV_CONF");
        std::remove(path.c_str());
    }
};

// A bridge with its surroundings. Member order matters: the kernel, scheduler, resolver file and
// log exist before the component is built and outlive it, while the ports declared after it are
// destroyed first.
struct Bridge {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    Resolver resolver;
    BridgeLog log;
    std::unique_ptr<Part> bridge;
    mfw::ValueStatePort64 state;
    VirtualEthernet eth;
    std::vector<Out> received;
    // The parameters are taken by value because userNetworking is added to them. Building the
    // bridge does not start its network; run(2) does.
    Bridge(mfw::Params params, const std::string& resolv = "nameserver 127.0.0.1\nsearch example.test\n")
        : resolver(resolv) {
        eth::linkModels();
        params["userNetworking"] = "true";
        bridge = std::make_unique<Part>(ctx, "HostBridge", "board.hostbridge", params);
        state.connectTo(bridge->component->findPort("state"));
        eth.connectTo(bridge->component->findPort("eth"));
        // The bytes are copied, so what is kept does not depend on the frame after the callback
        // returns.
        eth.sendToMaster.bindFunction([this](EthernetFrame* f) {
            received.push_back(Out{Bytes(f->data, f->data + f->length)});
        });
    }
    eth::HostBridgeComponent& hb() { return dynamic_cast<eth::HostBridgeComponent&>(*bridge->component); }
    // Null when the backend is of another type, which is why tests check it before use.
    eth::UserNet* net() { return dynamic_cast<eth::UserNet*>(hb().backend()); }
    // Writes 1 before the wanted value, so run(2) on a running bridge is a restart and not a
    // repeat of the same value.
    void run(uint64_t v) {
        state.setValue(1);
        state.setValue(v);
    }
    // Success is judged by the log: a refused frame adds a warning, so any growth of the text
    // during the call gives false. The copy is there because the frame takes a pointer to writable
    // bytes.
    bool send(const Bytes& f) {
        Bytes copy = f;
        EthernetFrame frame(copy.data(), int32_t(copy.size()));
        const size_t before = log.text().size();
        eth.sendToSlave(&frame);
        return log.text().size() == before;
    }
    // Delivers frames for the guest until one matches (bounded, about 10 s).
    std::optional<Out> until(const std::function<bool(const Out&)>& pred) {
        // 1000 rounds with a 10 ms sleep make the 10 s. Frames are delivered on the calling
        // thread, so received needs no lock.
        for (int i = 0; i < 1000; ++i) {
            net()->deliverFrames();
            for (size_t k = 0; k < received.size(); ++k)
                if (pred(received[k])) {
                    Out o = received[k];
                    // Drops the match and everything older. With a match at index 2, three frames
                    // go, so a later call sees newer frames only; after a timeout nothing is
                    // dropped.
                    received.erase(received.begin(), received.begin() + long(k) + 1);
                    return o;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
    // Broadcasts a DHCP discover from the given MAC and returns the reply. A timeout records a
    // test failure and gives an empty Out.
    Out offer(const MAC& mac) {
        EXPECT_TRUE(send(ether(UserNetProxy::kBroadcastMac, 0x0800,
                               ipv4(0, 0xffffffffu, 17, udp(0, 0xffffffffu, 68, 67, dhcp(1, 7, {{55, {1, 3, 6, 119}}}, 0, mac))),
                               mac)));
        // Takes the first frame from the DHCP server port, whatever its kind or receiver. An
        // earlier reply still waiting in received would be mistaken for this offer, so callers
        // must consume it first.
        auto o = until([](const Out& f) { return f.type() == 0x0800 && f.proto() == 17 && f.sport() == 67; });
        EXPECT_TRUE(o);
        return o ? *o : Out{};
    }
};

// Each backend's async signal is named "async": without a scheduler it says so under that name.
TEST(UserNetBridge, TheBackendsSignalIsNamedAsync) {
    eth::linkModels();
    for (const mfw::Params& params : {mfw::Params{{"userNetworking", "true"}}, mfw::Params{{"interfaceName", "tapNone"}}}) {
        SCOPED_TRACE(params.begin()->first);
        // The null scheduler is what provokes the message; the components are only instantiated,
        // never configured or started.
        vp_testing::ModelContext ctx{nullptr};
        BridgeLog log;
        testing::internal::CaptureStdout();
        {
            // The inner block destroys the bridge before the captured output is read.
            mfw::ComponentFactory* f = gen::newComponentFactory("HostBridge");
            std::unique_ptr<mfw::ComponentBase> bridge(f->instantiate("board.hostbridge", &ctx, params));
            f->release();
        }
        EXPECT_EQ("Fatal internal error: ComponentWithSchedulerAccess::ComponentWithSchedulerAccess(instance=async): "
                  "global 'scheduler' component not available!\n",
                  testing::internal::GetCapturedStdout());
    }
}

TEST(UserNetBridge, TextsOfTheBridgeAndTheRegister) {
    // One bridge takes a shortened subnet, a malformed forward between two good ones, and options
    // with odd spacing and an empty item.
    Bridge b({{"userNetSubnet", "10.1/16"},
              {"userNetPorts", "0=80,bad,127.0.0.1:0=10.1.0.9:22"},
              {"userNetOptions", " TCP.Recv_Buffer = 64K ,,tcp.dack"}});
    ASSERT_NE(b.net(), nullptr) << b.log.text();
    // Names and values alternate in one flat list, in lower case. Spaces at the outer ends of an
    // item are dropped but those around '=' stay, the empty item between the commas vanishes, and
    // an option without '=' gets an empty value.
    EXPECT_EQ(b.net()->optionList(), (std::vector<std::string>{"tcp.recv_buffer ", " 64k", "tcp.dack", ""}));
    EXPECT_EQ(b.hb().actualUserNetPorts(), "") << "nothing bound before the first start";
    b.run(2);
    // A single 1 during a run does not show: the value read back is still 2.
    b.state.setValue(1);
    EXPECT_EQ(b.state.getValue(), 2u);
    const std::string ports = b.hb().actualUserNetPorts();
    std::smatch m;
    // The bad item is left out and the others keep their order. Host port 0 has become the bound
    // port, and the host address is not part of the text.
    ASSERT_TRUE(std::regex_match(ports, m, std::regex("([0-9]+)=80,([0-9]+)=10\\.1\\.0\\.9:22"))) << ports;
    EXPECT_GT(std::stoi(m[1]), 0);
    const std::string text = b.log.text();
    EXPECT_NE(text.find("WARNING: hostbridge: Unable to find '=' in port specification 'bad'\n"), std::string::npos) << text;
    // stoi stops at the first '=', so for "41234=80,..." it gives the first forward's host port.
    EXPECT_NE(text.find("INFO: hostbridge: ...binding to port " + std::to_string(std::stoi(ports)) + " instead\n"),
              std::string::npos)
        << text;

    // The offer comes from the configured subnet, with the resolver's nameserver and search list.
    Out o = b.offer(kGuestMac);
    // Offset 16 of the DHCP message is the address offered to the client.
    EXPECT_EQ(o.dhcpField(16), ip(10, 1, 0, 1));
    EXPECT_EQ(o.src(), ip(10, 1, 255, 254));
    bool dns = false, search = false;
    for (auto& opt : o.dhcpOptions()) {
        dns |= opt.first == 6 && opt.second == addr(ip(10, 1, 255, 254));
        // example.test takes 14 bytes in DNS form: 1+7 for "example", 1+4 for "test" and a closing
        // zero byte.
        search |= opt.first == 119 && opt.second.size() == 14;
    }
    EXPECT_TRUE(dns);
    EXPECT_TRUE(search);
    b.run(1);
}

// A forward listens on the address it names, and on 127.0.0.1 alone when it names none.
TEST(UserNetBridge, AForwardListensOnItsAddressOrOnTheLoopback) {
    Bridge b(mfw::Params{{"userNetPorts", "127.0.0.2:0=80,0=81"}});
    ASSERT_NE(b.net(), nullptr) << b.log.text();
    b.run(2);
    const std::string ports = b.hb().actualUserNetPorts();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(ports, m, std::regex("([0-9]+)=80,([0-9]+)=81"))) << ports;
    // The kernel completes a connection to a listening socket by itself, so this works without
    // delivering any frames to the guest.
    const auto reaches = [](const char* address, int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    };
    const int named = std::stoi(m[1]), unnamed = std::stoi(m[2]);
    EXPECT_TRUE(reaches("127.0.0.2", named));
    EXPECT_FALSE(reaches("127.0.0.1", named)) << "bound to the address it names only";
    EXPECT_TRUE(reaches("127.0.0.1", unnamed));
    EXPECT_FALSE(reaches("127.0.0.2", unnamed)) << "no address named: the loopback, not every address";
    b.run(1);
}

// A busy host port is told by its port alone for a forward that named no address, and with the
// address for one that named it, though both listen on the loopback.
TEST(UserNetBridge, ABusyForwardPortIsToldAsTheItemNamedIt) {
    const int port = int(vp_testing::reservedLoopbackPort());
    const int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This socket holds the port through both cases, so the forward's own bind has to fail each
    // time.
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    const std::string p = std::to_string(port);
    struct Case {
        std::string item, warning;
    };
    for (const Case& c : {Case{p + "=80", "Unable to bind to port '" + p + "'"},
                          Case{"127.0.0.1:" + p + "=80", "Unable to bind to '127.0.0.1:" + p + "'"}}) {
        SCOPED_TRACE(c.item);
        Bridge b(mfw::Params{{"userNetPorts", c.item}});
        ASSERT_NE(b.net(), nullptr) << b.log.text();
        b.run(2);
        const std::string first = "WARNING: hostbridge: " + c.warning + "\n";
        // Compares the start of the log only; lines after the warning are left open.
        EXPECT_EQ(b.log.text().substr(0, first.size()), first) << b.log.text();
        b.run(1);
    }
    ::close(busy);
}

// A forward's host address off the loopback is taken as asked: no line beyond the bridge's own.
TEST(UserNetBridge, AForwardOffTheLoopbackIsTakenAsAsked) {
    Bridge b(mfw::Params{{"userNetPorts", "192.0.2.7:0=80"}});
    ASSERT_NE(b.net(), nullptr) << b.log.text();
    // The bridge's log holds the standard error already; this start's goes to a file of its own.
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // Text still buffered from before would otherwise land in the file.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(::fileno(file), 2);
    b.run(2);
    // Flushed again before descriptor 2 is restored, so output of the start can't slip past the
    // file.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // The duplicated descriptor shares its file offset with the stream, so the position equals the
    // number of bytes written during the start, 0 if there were none.
    std::string err(size_t(std::ftell(file)), '\0');
    std::rewind(file);
    err.resize(std::fread(&err[0], 1, err.size(), file));
    std::fclose(file);
    EXPECT_EQ(err, "");
    // An exact match: the failed bind gives this one line and no second line about another port.
    EXPECT_EQ(b.log.text(), "WARNING: hostbridge: Unable to bind to '192.0.2.7:0'\n");
    b.run(1);
}

TEST(UserNetBridge, FrameLimitsBadSubnetAndRebuildAtEveryStart) {
    Bridge b({{"userNetSubnet", "10.0.0.0"}}, "nameserver fe80::1\n");
    // The subnet has no prefix length, yet nothing is said here: the text is parsed at the start,
    // not at construction.
    EXPECT_EQ(b.log.text(), "");
    b.run(2);
    EXPECT_EQ(b.log.text(),
              "WARNING: hostbridge: Unable to parse subnet specifier '10.0.0.0', using default '172.20.51.0/24'.\n");
    b.log.clear();
    // 65568 bytes is the largest frame accepted; one more is refused with a warning.
    EXPECT_FALSE(b.send(Bytes(65569, 0)));
    EXPECT_EQ(b.log.text(), "WARNING: hostbridge: Failed to send ethernet frame, size=65569\n");
    EXPECT_TRUE(b.send(Bytes(65568, 0)));

    const MAC other = {2, 0, 0, 0, 0, 2};
    EXPECT_EQ(b.offer(kGuestMac).dhcpField(16), kGuest);
    // The request turns the offer into a lease on kGuest, so the second MAC is then offered the
    // next address, 172.20.51.2.
    ASSERT_TRUE(b.send(ipFrame(0, 0xffffffffu, 17, udp(0, 0xffffffffu, 68, 67, dhcp(3, 8, {{50, addr(kGuest)}})))));
    // Consumes the reply to the request; left in received, it would be taken for the next offer.
    ASSERT_TRUE(b.until([](const Out& f) { return f.proto() == 17 && f.sport() == 67; }));
    EXPECT_EQ(b.offer(other).dhcpField(16), ip(172, 20, 51, 2));
    // A restart forgets the lease.
    b.run(2);
    // The second MAC now gets the address leased to the first before the restart.
    EXPECT_EQ(b.offer(other).dhcpField(16), kGuest);
    b.run(1);
    b.state.setValue(1);
    EXPECT_EQ(b.state.getValue(), 1u);
}

// Sends a discover by programming the controller's registers as a driver would, then reads the
// offer back from its receive memory.
TEST(UserNetBridge, ControllerGetsAnOfferThroughItsPacketMemory) {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    eth::linkModels();
    // Keeps the result independent of the environment the test is started from.
    unsetenv("KELVANE_ETH_INTERFACE");
    Resolver resolver("nameserver 127.0.0.1\n");
    Part bridge(ctx, "HostBridge", "board.hostbridge", {{"userNetworking", "true"}});
    const mfw::Params params{{"enabled", "true"}, {"mac_address", "02:00:00:00:00:01"}};
    Part controller(ctx, "SMSC_91C111", "board.smsc_91c111", params);
    // Here the controller drives the bridge's state port, so no test code writes the start values.
    ASSERT_TRUE(controller.component->findPort("state").connectTo(bridge.component->findPort("state")));
    ASSERT_TRUE(controller.component->findPort("eth").connectTo(bridge.component->findPort("eth")));
    controller.control.reset(0);
    auto* net = dynamic_cast<eth::UserNet*>(dynamic_cast<eth::HostBridgeComponent&>(*bridge.component).backend());
    ASSERT_NE(net, nullptr);
    ASSERT_TRUE(net->running()) << "the controller's reset starts the network";

    pv::BusMaster master("top.cpu", nullptr);
    master.pvbus_m.connectTo(controller.component->findPort("pvbus"));
    pv::TransactionGenerator* bus = master.control.createTransactionGenerator();
    // Register 0xE selects the bank, and the same offset means another register in another bank:
    // offset 0 is transmit control in bank 0 and the memory command in bank 2.
    ASSERT_TRUE(bus->write16(0xE, 0));
    ASSERT_TRUE(bus->write16(0x4, 0x0100)); // RXEN
    ASSERT_TRUE(bus->write16(0x0, 1));      // TXENA
    ASSERT_TRUE(bus->write16(0xE, 2));
    ASSERT_TRUE(bus->write8(0x0, 1 << 5));
    // Starts with the failure bit set, so only a real allocation result can clear it.
    uint8_t pn = 0x80;
    ASSERT_TRUE(bus->read8(0x3, &pn));
    ASSERT_EQ(pn & 0x80, 0);
    ASSERT_TRUE(bus->write8(0x2, pn));
    ASSERT_TRUE(bus->write16(0x6, 0x4000));
    const Bytes frame = ether(UserNetProxy::kBroadcastMac, 0x0800,
                              ipv4(0, 0xffffffffu, 17, udp(0, 0xffffffffu, 68, 67, dhcp(1, 0x51, {{55, {1, 3, 6, 28}}}))));
    // The packet is written in 16-bit words, and an even length lets the closing control word stay
    // zero.
    ASSERT_EQ(frame.size() % 2, 0u);
    // The length counts the status word, itself and the control word, 6 bytes beyond the frame. A
    // 300-byte frame gives 306, stored as 0x32, 0x01.
    Bytes packet = {0, 0, uint8_t(frame.size() + 6), uint8_t((frame.size() + 6) >> 8)};
    packet.insert(packet.end(), frame.begin(), frame.end());
    packet.push_back(0);
    packet.push_back(0);
    for (size_t i = 0; i < packet.size(); i += 2) ASSERT_TRUE(bus->write16(0x8, uint16_t(packet[i] | packet[i + 1] << 8)));
    // Queues the filled packet for sending; until then the network has seen nothing.
    ASSERT_TRUE(bus->write8(0x0, 6 << 5));

    // Bit 7 means the receive FIFO is empty. Up to 500 rounds of 10 ms allow about 5 s.
    uint8_t rx = 0x80;
    for (int i = 0; i < 500 && (rx & 0x80); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        net->deliverFrames();
        ASSERT_TRUE(bus->read8(0x5, &rx));
    }
    ASSERT_EQ(rx & 0x80, 0) << "no offer in the receive FIFO";
    ASSERT_TRUE(bus->write16(0x6, 0xE000)); // RCV, AUTO INCR, READ
    uint16_t status = 0, count = 0;
    ASSERT_TRUE(bus->read16(0x8, &status));
    ASSERT_TRUE(bus->read16(0x8, &count));
    // The sum is the 6 framing bytes, the Ethernet, IP and UDP headers, and the 240 bytes of a
    // DHCP message before its options.
    ASSERT_GT(count, 6 + 14 + 20 + 8 + 240);
    Bytes got;
    // The status and count words are already read, hence the 4. The control word is still
    // included, so got ends with two bytes beyond the frame.
    for (int i = 0; i < (count - 4) / 2; ++i) {
        uint16_t w = 0;
        ASSERT_TRUE(bus->read16(0x8, &w));
        got.push_back(uint8_t(w));
        got.push_back(uint8_t(w >> 8));
    }
    Out offer{got};
    EXPECT_EQ(offer.type(), 0x0800);
    EXPECT_EQ(offer.sport(), 67);
    // The transaction id of the request ties this reply to it.
    EXPECT_EQ(offer.dhcpField(4), 0x51u) << "xid";
    EXPECT_EQ(offer.dhcpField(16), kGuest);
    // The first option is the message type, and 2 is an offer.
    EXPECT_EQ(offer.dhcpOptions().at(0).second, Bytes{2});
    controller.control.disconnect();
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
