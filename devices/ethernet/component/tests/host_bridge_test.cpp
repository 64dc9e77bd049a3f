// The host bridge built through its registered factory: the state protocol and its warnings,
// frames without a backend, and the ethernet controller's reset handshake over its real
// "state" and "eth" ports (the backend is a recording one of the test's own).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ethernet/controller.h"
#include "bridge_log.h"
#include "ethernet/host_bridge.h"
#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/huve_base.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

// In-memory backend that records what the bridge asks of it. A test sets opens or sendOk before
// the bridge acts to force a failed open or send, and reads the counters and frames afterwards.
struct Recorder : eth::VEPBackend {
    std::vector<std::vector<uint8_t>> sent;
    bool isRunning = false, opens = true, sendOk = true;
    uint64_t flags = 0, mac = 0;
    int offloadChanges = 0, starts = 0, stops = 0;
    bool open() override { return opens; }
    bool sendFrame(const uint8_t* d, size_t n) override {
        // The bytes are copied, so a test can check them after the caller's buffer is gone.
        sent.emplace_back(d, d + n);
        return sendOk;
    }
    void startProcess() override { ++starts; isRunning = true; }
    void stopProcess() override { ++stops; isRunning = false; }
    bool running() const override { return isRunning; }
    uint64_t offload() const override { return flags; }
    void setOffload(uint64_t f) override { ++offloadChanges; flags = f; }
    // Bit 0x10 of the flags alone decides the size: 0x11 gives 12, 0x01 gives 0.
    uint64_t getVnetHeaderSize() const override { return flags & 0x10 ? 12 : 0; }
    uint64_t getMacAddress() const override { return mac; }
};

// Owns one component and the control protocol that drives it. The constructor stops after
// connecting "$control", so a test can still swap the backend with setBackend before start runs
// configure, init and interconnect in that order.
struct Part {
    std::unique_ptr<mfw::ComponentBase> component;
    mfw::MFWControlProtocol control;
    Part(vp_testing::ModelContext& ctx, const char* type, const std::string& name, const mfw::Params& params) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        // Throwing here leaves the Part unconstructed, so its destructor does not run and
        // terminate is not called on a control that was never connected.
        if (!f) throw std::runtime_error(std::string("no factory for ") + type);
        component.reset(f->instantiate(name, &ctx, params));
        f->release();
        BridgeLog::listen(control);
        control.connectTo(component->findPort("$control"));
    }
    void start(const mfw::Params& params) {
        control.configure(params);
        control.init();
        control.interconnect();
    }
    // The destructor body runs before the members are destroyed, so the component still exists
    // when terminate is called.
    ~Part() { control.terminate(); }
};

// Members are built in this order: kernel and controller before the context that uses the
// scheduler mapping, and the log before the bridge whose messages it collects. Destruction runs
// backwards, so both ports go before the bridge.
struct Bench {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vp_testing::ModelContext ctx{ctrl.get_scheduler_mapping()};
    BridgeLog log;
    Part bridge;
    mfw::ValueStatePort64 state;
    VirtualEthernet eth;
    // With connect false the bridge's "state" and "eth" ports stay free for a real controller.
    explicit Bench(const mfw::Params& params = {}, bool connect = true)
        : bridge(ctx, "HostBridge", "board.hostbridge", params) {
        // The member named eth does not hide the namespace here, because name lookup before ::
        // ignores variables.
        eth::linkModels();
        if (!connect) return;
        state.connectTo(bridge.component->findPort("state"));
        eth.connectTo(bridge.component->findPort("eth"));
    }
    eth::HostBridgeComponent& hb() { return *dynamic_cast<eth::HostBridgeComponent*>(bridge.component.get()); }
    std::string text() { return log.text(); }
};

} // namespace

TEST(HostBridge, WithoutBackendWarnsOnceAndReadsZero) {
    Bench b;
    b.bridge.start({});
    uint8_t bytes[60] = {};
    EthernetFrame f(bytes, 60);
    // Two frames and a state access find no backend, yet the exact comparison below admits a
    // single warning.
    b.eth.sendToSlave(&f);
    b.eth.sendToSlave(&f);
    // The read gives 0 here, which differs from both answers of a present backend: 1 when stopped,
    // 2 when running.
    b.state.setValue(1);
    EXPECT_EQ(b.state.getValue(), 0u);
    EXPECT_EQ(b.text(), "WARNING: hostbridge: No TAP device is specified\n");
    EXPECT_EQ(b.log.printed(), "") << "the receiver has it; nothing is printed besides";
}

// A write to the idle port selects a state; the next access, read or write, uses that state and
// returns the port to idle. So 3 selects, 7 is refused as a setting for state 3, and the following
// 4 is a new selection, not a value.
TEST(HostBridge, StateProtocolMisuseWarnings) {
    Bench b;
    // The bridge takes ownership. The raw pointer is for observing and is valid while the bridge
    // keeps this backend.
    auto* rec = new Recorder;
    b.hb().setBackend(std::unique_ptr<eth::VEPBackend>(rec));
    b.bridge.start({});
    // The steps must stay in order, since each starts in the state the one before it left. The
    // expect field matters for reads alone, and a null warning demands silence.
    struct Step {
        bool write;
        uint64_t value;
        uint64_t expect;
        const char* warning;
    } steps[] = {
        {true, 5, 0, "WARNING: hostbridge: Specify invalid state #5\n"},
        {false, 0, 0, "WARNING: hostbridge: Retrieve invalid state #0\n"},
        {true, 3, 0, nullptr},
        {true, 7, 0, "WARNING: hostbridge: Ignore setting on state #3\n"},
        {true, 4, 0, nullptr},
        {true, 1, 0, "WARNING: hostbridge: Ignore setting on state #4\n"},
        {true, 1, 0, nullptr},
        {true, 9, 0, "WARNING: hostbridge: Ignore setting on state #1\n"},
    };
    for (const Step& s : steps) {
        // Clearing before each step ties a warning to the access that caused it.
        b.log.clear();
        if (s.write) b.state.setValue(s.value);
        else EXPECT_EQ(b.state.getValue(), s.expect);
        EXPECT_EQ(b.text(), s.warning ? s.warning : "") << s.value;
    }
}

TEST(HostBridge, RunningOffloadsAndHeaderSize) {
    Bench b;
    auto* rec = new Recorder;
    b.hb().setBackend(std::unique_ptr<eth::VEPBackend>(rec));
    b.bridge.start({});
    b.state.setValue(1);
    // 1 means stopped. The read also ends the selection, so the next write of 1 selects the state
    // again instead of setting it.
    EXPECT_EQ(b.state.getValue(), 1u);
    b.state.setValue(1);
    // As the second write of a pair, 2 is the setting that starts the backend; the read below
    // confirms it by returning 2.
    b.state.setValue(2);
    b.state.setValue(1);
    EXPECT_EQ(b.state.getValue(), 2u);
    // The first 1 selects the state, the second stops the backend.
    b.state.setValue(1);
    b.state.setValue(1);
    EXPECT_FALSE(rec->isRunning);
    // State 2 holds the offload flags. The recorder starts at 0, so the first 0x11 is a change and
    // the second is not, which leaves the counter at 1.
    b.state.setValue(2);
    b.state.setValue(0x11);
    b.state.setValue(2);
    b.state.setValue(0x11);
    EXPECT_EQ(rec->offloadChanges, 1) << "the same flags do not reconfigure";
    // State 3 reads the header size; the 0x11 set above contains bit 0x10, so the recorder answers
    // 12.
    b.state.setValue(3);
    EXPECT_EQ(b.state.getValue(), 12u);
    EXPECT_EQ(b.text(), "");
}

TEST(HostBridge, FailedOpenLeavesNoBackendAndFailedSendWarns) {
    {
        // The inner scope destroys this bench before the second one below builds its own kernel.
        Bench b(mfw::Params{{"interfaceName", "tapE"}});
        auto* rec = new Recorder;
        rec->opens = false;
        b.hb().setBackend(std::unique_ptr<eth::VEPBackend>(rec));
        // configure is called apart from init so the drop can be seen at this point. The recorder
        // is destroyed with it, so rec must not be used from here on.
        b.bridge.control.configure({});
        EXPECT_EQ(b.hb().backend(), nullptr) << "opened, and dropped, at configure";
        b.bridge.control.init();
        b.bridge.control.interconnect();
        b.state.setValue(1);
        EXPECT_EQ(b.state.getValue(), 0u);
        EXPECT_EQ(b.text(), "") << "an interface was named: no TAP warning";
    }
    Bench b;
    auto* rec = new Recorder;
    rec->sendOk = false;
    b.hb().setBackend(std::unique_ptr<eth::VEPBackend>(rec));
    b.bridge.start({});
    uint8_t bytes[64] = {1};
    EthernetFrame f(bytes, 64);
    // This time the open succeeds and the send fails, so the warning comes from the frame path and
    // carries the frame's length.
    b.eth.sendToSlave(&f);
    EXPECT_EQ(b.text(), "WARNING: hostbridge: Failed to send ethernet frame, size=64\n");
}

// The bridge builds the backend a debugger reads back: "off", "no" and "FALSE" are the
// framework's words for false, and give no user-mode network.
TEST(HostBridge, UserNetworkingIsTheValueADebuggerReadsBack) {
    struct Case {
        const char* text;
        int64_t back;
    } cases[] = {{"off", 0}, {"no", 0}, {"FALSE", 0}, {"0", 0}, {"on", 1}, {"True", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // There is no start call: the parameter given at instantiation already decides whether a
        // backend exists.
        Bench b(mfw::Params{{"userNetworking", c.text}});
        // -1 differs from both expected results, so a read that stores nothing is caught.
        int64_t back = -1;
        ASSERT_EQ(b.hb().parameter_read_func(b.hb().parameter_name_to_id("userNetworking"), &back), 0u);
        EXPECT_EQ(back, c.back);
        EXPECT_EQ(b.hb().backend() != nullptr, c.back == 1);
    }
}

// The ports user-mode networking exposes, as a text register of the bridge's debug view.
TEST(HostBridge, UserNetPortsRegisterText) {
    Bench off;
    off.bridge.start({});
    ASSERT_NE(off.hb().debugObject(), nullptr);
    mfw::HUVEBase& h = *off.hb().debugObject();
    vrtapi::HUVERegGroup_t group;
    uint32_t n = 0;
    ASSERT_EQ(h.HUVERegGetGroups(0, 1, &n, &group), 0u);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(group.name, "Default");
    // The group's own count sizes the buffer, and the register is then looked up by name, so its
    // position in the map does not matter.
    std::vector<vrtapi::HUVERegInfo_t> regs(group.numRegsInGroup);
    ASSERT_EQ(h.HUVERegGetMap(group.groupID, 0, group.numRegsInGroup, &n, regs.data()), 0u);
    const vrtapi::HUVERegInfo_t* ports = nullptr;
    for (uint32_t i = 0; i < n; ++i)
        if (std::string(regs[i].name) == "actualUserNetPorts") ports = &regs[i];
    ASSERT_NE(ports, nullptr);
    EXPECT_STREQ(ports->description, "Listening ports exposed in user-mode networking.");
    EXPECT_EQ(ports->display, uint32_t(vrtapi::HUVE_REGTYPE_STRING));
    EXPECT_EQ(ports->attribute, uint32_t(vrtapi::HUVE_REG_READ_ONLY));
    // The text in slices of 16 bytes, up to its terminating zero.
    std::string text;
    // The 35 characters arrive as 16, 16 and 3, and the short third slice ends the loop. Sixteen
    // slices cap the text at 256 bytes.
    for (uint16_t slice = 0; slice < 16; ++slice) {
        vrtapi::HUVEReg_t r;
        r.regNumber = ports->regNumber;
        r.offset128 = slice;
        uint32_t count = 0;
        ASSERT_EQ(h.HUVERegRead(1, &r, &count, 0), 0u);
        // A full slice holds no terminating zero, so the length search must be bounded by 16.
        const size_t len = strnlen(reinterpret_cast<const char*>(r.bytes), 16);
        text.append(reinterpret_cast<const char*>(r.bytes), len);
        if (len < 16) break;
    }
    EXPECT_EQ(text, "Only valid for user-mode networking");
    // The view's own read, as the debugger's string read reaches it.
    auto* view = dynamic_cast<eth::HostBridgeComponentHUVE*>(off.hb().debugObject());
    ASSERT_NE(view, nullptr);
    char whole[256];
    EXPECT_EQ(view->readRegister(0, whole), 0u);
    EXPECT_STREQ(whole, "Only valid for user-mode networking");
    // Register 1 also reads with status 0, and its empty string must replace the text the previous
    // read left in the buffer.
    EXPECT_EQ(view->readRegister(1, whole), 0u);
    EXPECT_STREQ(whole, "");
}

// The type's factory is the bridge's own class; a backend's messages start with the bridge's
// path past its first '.', and a backend without a queue refuses frames.
TEST(HostBridge, FactoryAndBackendBasics) {
    mfw::ComponentFactory* f = makeHostBridgeComponentFactory();
    EXPECT_NE(dynamic_cast<eth::HostBridgeComponentFactory*>(f), nullptr);
    f->release();
    // Later dots stay in the prefix, and a path without a dot is used whole.
    struct Case {
        const char* path;
        const char* prefix;
    } cases[] = {{"board.hostbridge", "hostbridge: "}, {"top.board.hb", "board.hb: "}, {"alone", "alone: "}};
    for (const Case& c : cases) {
        std::ostringstream os;
        eth::VEPBackend::writeMessagePrefix(os, c.path);
        EXPECT_EQ(os.str(), c.prefix) << c.path;
    }
    Recorder r;
    const uint8_t frame[60] = {};
    EXPECT_FALSE(r.queueFrame(frame, sizeof frame));
    std::ostringstream os;
    r.messagePrefix(os);
    EXPECT_EQ(os.str(), ": ") << "a backend made without its owner's path";
}

TEST(HostBridge, ControllerResetTakesTheBridgeMacAndStartsItsBackend) {
    Bench b(mfw::Params{}, false);
    auto* rec = new Recorder;
    // The first octet sits in the lowest byte: 0x02 becomes macAddress()[0] and 0x56 becomes
    // macAddress()[5].
    rec->mac = 0x563412EF7C02ull; // 02:7c:ef:12:34:56
    b.hb().setBackend(std::unique_ptr<eth::VEPBackend>(rec));
    b.bridge.start({});
    unsetenv("KELVANE_ETH_INTERFACE");
    const mfw::Params params{{"enabled", "true"}};
    // Declared after the bench, so it is terminated and destroyed before the bridge it is
    // connected to.
    Part controller(b.ctx, "SMSC_91C111", "board.smsc_91c111", params);
    // Both ports must be joined before the reset, which takes the MAC from the bridge and starts
    // its backend.
    ASSERT_TRUE(controller.component->findPort("state").connectTo(b.bridge.component->findPort("state")));
    ASSERT_TRUE(controller.component->findPort("eth").connectTo(b.bridge.component->findPort("eth")));
    controller.start(params);
    controller.control.reset(0);
    EXPECT_EQ(rec->starts, 1);
    auto& c = *dynamic_cast<eth::EthController*>(controller.component.get());
    EXPECT_EQ(c.macAddress()[0], 0x02);
    EXPECT_EQ(c.macAddress()[5], 0x56);

    // A frame the controller transmits reaches the backend through the "eth" port.
    pv::BusMaster master("top.cpu", nullptr);
    master.pvbus_m.connectTo(controller.component->findPort("pvbus"));
    pv::TransactionGenerator* bus = master.control.createTransactionGenerator();
    // Offset 0xE selects the register bank, which decides what the other offsets mean: bank 1 has
    // the station address at 0x4, bank 0 the transmit control at 0x0, bank 2 the memory commands
    // and the data window.
    ASSERT_TRUE(bus->write16(0xE, 1));
    uint16_t ia = 0;
    ASSERT_TRUE(bus->read16(0x4, &ia));
    EXPECT_EQ(ia, 0x7C02);
    ASSERT_TRUE(bus->write16(0xE, 0));
    ASSERT_TRUE(bus->write16(0x0, 1)); // TXENA
    ASSERT_TRUE(bus->write16(0xE, 2));
    ASSERT_TRUE(bus->write8(0x0, 1 << 5)); // allocate
    // Bit 7 reports a failed allocation. Starting with it set makes a read that stores nothing
    // fail the check too.
    uint8_t arr = 0x80;
    ASSERT_TRUE(bus->read8(0x3, &arr));
    ASSERT_EQ(arr & 0x80, 0) << "allocation failed";
    // The allocated packet number has to be in place before the pointer and data window can
    // address that packet.
    ASSERT_TRUE(bus->write8(0x2, arr));
    ASSERT_TRUE(bus->write16(0x6, 0x4000)); // AUTO INCR, offset 0
    // Status, byte count 66, 60 data bytes, 0x00, control 0x00.
    std::vector<uint8_t> packet = {0, 0, 66, 0};
    // The count covers the status, count and control words as well as the data: 2 + 2 + 60 + 2 =
    // 66.
    for (int i = 0; i < 60; ++i) packet.push_back(uint8_t(0x30 + i));
    packet.push_back(0);
    packet.push_back(0);
    // Words go in low byte first while the pointer advances by itself. Stepping by two needs an
    // even packet size, here 66.
    for (size_t i = 0; i < packet.size(); i += 2) ASSERT_TRUE(bus->write16(0x8, uint16_t(packet[i] | packet[i + 1] << 8)));
    ASSERT_TRUE(bus->write8(0x0, 6 << 5)); // enqueue
    // The frame is expected as soon as the enqueue write returns, without waiting, and holds the
    // data bytes without the status, count and control words.
    ASSERT_EQ(rec->sent.size(), 1u);
    EXPECT_EQ(rec->sent[0].size(), 60u);
    EXPECT_EQ(rec->sent[0][0], 0x30);
    EXPECT_EQ(rec->sent[0][59], 0x30 + 59);
    controller.control.disconnect();
}

// SystemC's library refers to an sc_main that the program must supply. The tests are run by
// GoogleTest, so this one does nothing; default visibility lets a shared library resolve it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
