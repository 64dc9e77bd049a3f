// KK105 keyboard/mouse interface with a scripted PS/2 device, and the PS/2 keyboard and
// mouse behind a real interface, paced by a 1 MHz clock.
#include "serial/ps2.h"

#include "input_harness.h"

#include <gtest/gtest.h>

#include <systemc>

using namespace ps2;
using Quorvel_Top_NMS::Component__KK105_KMI;
using Quorvel_Top_NMS::Component__PS2Keyboard;
using Quorvel_Top_NMS::Component__PS2Mouse;

using Bytes = std::vector<uint8_t>;

namespace {

struct Kmi {
    std::unique_ptr<Component__KK105_KMI> kmi;
    mfw::MFWControlProtocol parent;
    uart_test::Interrupt irq;
    std::vector<uint64_t> irqTimes;

    void build(input_test::Rig& rig) {
        kmi = std::make_unique<Component__KK105_KMI>("board:kmi", &rig.ctx, mfw::Params{});
        kmi->clock.connectTo(rig.clock.clockOut());
        irq.port.setValue.unbindImplementation(irq.port.setValue.implementations().front());
        irq.port.setValue.bindFunction([this](mfw::Signal::State s) {
            irq.changes.push_back(s);
            irqTimes.push_back(sc_core::sc_time_stamp().value());
        });
        kmi->intr.connectTo(irq.port);
    }
    uint32_t read(uint32_t offset) {
        uint64_t v = 0;
        EXPECT_EQ(input_test::busRead(*kmi, offset, 4, v), pv::Tx_Result::OK);
        return static_cast<uint32_t>(v);
    }
    void write(uint32_t offset, uint32_t v) { EXPECT_EQ(input_test::busWrite(*kmi, offset, 4, v), pv::Tx_Result::OK); }
};

// The interface alone, its device end scripted by the test.
struct KmiRig : input_test::Rig, Kmi {
    Quorvel_Top_NMS::PS2Data_93 device;
    std::vector<uint32_t> states;
    KmiRig() {
        build(*this);
        device.setClockData.bindFunction([this](::ps2clockdata_state s) { states.push_back(s); });
        kmi->ps2device.connectTo(device);
        start(parent, *kmi, {});
    }
    ~KmiRig() { parent.terminate(); }
};

// An interface and a device of type D.
template <class D> struct LinkRig : input_test::Rig, Kmi {
    std::unique_ptr<D> dev;
    mfw::MFWControlProtocol devParent;
    explicit LinkRig(const char* name) {
        build(*this);
        dev = std::make_unique<D>(name, &ctx, mfw::Params{});
        dev->clk_in.connectTo(clock.clockOut());
        dev->ps2.connectTo(kmi->ps2device);
        start(devParent, *dev, {});
        start(parent, *kmi, {});
    }
    ~LinkRig() {
        parent.terminate();
        devParent.terminate();
    }
    // Both ends back to their reset state (the kernel starts once per test, so cases share a rig).
    void resetBoth() {
        devParent.reset(0);
        parent.reset(0);
    }
    // Bytes the device sends, read as software would, until the link has been quiet for 0.5 ms.
    Bytes collect() {
        Bytes out;
        for (int quiet = 0; quiet < 5;) {
            sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_US));
            if (read(KMISTAT) & 0x10) {
                out.push_back(static_cast<uint8_t>(read(KMIDATA)));
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        return out;
    }
    // A host byte to the device, then its replies.
    Bytes command(uint8_t b) {
        write(KMIDATA, b);
        return collect();
    }
};

} // namespace

TEST(KK105Kmi, ResetStateInterruptsAndLineStates) {
    KmiRig r;
    EXPECT_EQ(r.read(KMISTAT), 0x47u);
    EXPECT_EQ(r.read(KMIIR), 0u);
    EXPECT_TRUE(r.irq.changes.empty());
    EXPECT_EQ(r.states, (std::vector<uint32_t>{Idle})); // the KMICR write of reset
    r.write(KMICR, 0x08); // the transmit interrupt is pending from reset
    EXPECT_EQ(r.irq.changes, (std::vector<mfw::Signal::State>{mfw::Signal::Set}));
    EXPECT_EQ(r.read(KMIIR), 2u);
    EXPECT_EQ(r.read(KMICR), 0x08u);

    struct Case {
        uint32_t control;
        uint32_t state;
        uint32_t stat;
    };
    const Case cases[] = {{0x01, ClockInhibit, 0x45}, {0x02, HostRequest, 0x46}, {0x03, HostRequest, 0x44},
                          {0x00, Idle, 0x47}, {0xE4, Idle, 0x47}};
    for (const auto& c : cases) {
        r.states.clear();
        r.write(KMICR, c.control);
        EXPECT_EQ(r.states, (std::vector<uint32_t>{c.state})) << c.control;
        EXPECT_EQ(r.read(KMISTAT), c.stat) << c.control;
        EXPECT_EQ(r.read(KMICR), c.control);
    }
}

TEST(KK105Kmi, TransmitAndReceiveThroughTheLink) {
    KmiRig r;
    r.write(KMICR, 0x18); // both interrupts enabled
    r.irq.changes.clear();
    r.states.clear();
    r.write(KMIDATA, 0xF4);
    EXPECT_EQ(r.states, (std::vector<uint32_t>{HostRequest}));
    EXPECT_EQ(r.read(KMISTAT) & 0x60, 0x20u); // busy, not empty
    EXPECT_EQ(r.irq.changes, (std::vector<mfw::Signal::State>{mfw::Signal::Clear}));
    r.write(KMIDATA, 0xF5); // replaces the waiting byte
    EXPECT_EQ(r.device.getData(), 0xF5);
    EXPECT_EQ(r.read(KMISTAT) & 0x60, 0x40u);
    EXPECT_EQ(r.read(KMIIR), 2u);
    EXPECT_EQ(r.irq.changes.back(), mfw::Signal::Set);
    EXPECT_EQ(r.states.back(), static_cast<uint32_t>(Idle));

    r.states.clear();
    r.device.putData(0xFA);
    r.device.putData(0x55); // lost: the first is still waiting
    EXPECT_EQ(r.states, (std::vector<uint32_t>{ClockInhibit, ClockInhibit}));
    EXPECT_EQ(r.read(KMIIR), 3u);
    EXPECT_EQ(r.kmi->registerRead(KMIDATA), 0xFAu); // debugger view: no side effects
    EXPECT_EQ(r.read(KMISTAT) & 0x10, 0x10u);
    r.states.clear();
    EXPECT_EQ(r.read(KMIDATA), 0xFAu);
    EXPECT_EQ(r.states, (std::vector<uint32_t>{Idle}));
    EXPECT_EQ(r.read(KMISTAT) & 0x10, 0u);
    EXPECT_EQ(r.read(KMIDATA), 0xFAu); // again, without side effects
    EXPECT_EQ(r.states.size(), 1u);
    EXPECT_EQ(r.read(KMIIR), 2u);

    // Parity bit 2: set for an even number of ones.
    for (auto [byte, bit] : std::vector<std::pair<uint8_t, uint32_t>>{{0x00, 4}, {0x01, 0}, {0xFF, 4}, {0x07, 0}}) {
        r.device.putData(byte);
        EXPECT_EQ(r.read(KMISTAT) & 4, bit) << int(byte);
        r.read(KMIDATA);
    }
    // KMICR 0x02 without a data write: the device fetches the old transmit data.
    r.write(KMICR, 0x02);
    EXPECT_EQ(r.device.getData(), 0xF5);
}

TEST(KK105Kmi, BusAccessWidthsAndIdentification) {
    KmiRig r;
    uint64_t v = 0;
    EXPECT_EQ(input_test::busRead(*r.kmi, 0x005, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u); // bits 15:8 of KMISTAT
    EXPECT_EQ(input_test::busRead(*r.kmi, 0x004, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x47u);
    EXPECT_EQ(input_test::busRead(*r.kmi, 0x003, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(input_test::busRead(*r.kmi, 0x000, 8, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(input_test::busWrite(*r.kmi, 0x001, 1, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(input_test::busWrite(*r.kmi, 0x000, 8, 1), pv::Tx_Result::ABORT);
    r.states.clear();
    EXPECT_EQ(input_test::busWrite(*r.kmi, 0x008, 1, 0x5A), pv::Tx_Result::OK);
    EXPECT_EQ(r.device.getData(), 0x5A);
    const std::pair<uint32_t, uint32_t> ids[] = {{0xFE0, 0x05}, {0xFE4, 0x11}, {0xFE8, 0x15}, {0xFEC, 0x00},
                                                 {0xFF0, 0x0D}, {0xFF4, 0xF0}, {0xFF8, 0x05}, {0xFFC, 0xB1},
                                                 {0x100, 0}};
    for (auto [o, id] : ids) EXPECT_EQ(r.read(o), id) << std::hex << o;
    r.write(0xFE0, 0x77); // read-only: ignored
    EXPECT_EQ(r.read(0xFE0), 0x05u);
    r.write(KMICLKDIV, 0x1F);
    EXPECT_EQ(r.read(KMICLKDIV), 0xFu);
}

TEST(PS2Keyboard, ScanCodesOfTheThreeSetsWithPacing) {
    LinkRig<Component__PS2Keyboard> r("board:kbd");
    Quorvel_Top_NMS::KeyboardStatus_93 keys;
    keys.connectTo(r.dev->keyboard);
    r.write(KMICR, 0x10); // receive interrupt
    r.irq.changes.clear();
    r.irqTimes.clear();
    uint64_t t0 = sc_core::sc_time_stamp().value();
    keys.keyDown(static_cast<ATKeyCode>(49)); // A
    sc_core::sc_start(sc_core::sc_time(50, sc_core::SC_US));
    ASSERT_EQ(r.irqTimes.size(), 1u);
    EXPECT_EQ(r.irqTimes[0] - t0, 8000000u); // 8 ticks of 1 us, in picoseconds
    EXPECT_EQ(r.read(KMIDATA), 0x1Cu);
    EXPECT_EQ(r.collect(), Bytes{});

    struct Case {
        uint8_t set;
        uint32_t key;
        Bytes make, brk;
    };
    const std::vector<Case> cases = {
        {2, 49, {0x1C}, {0xF0, 0x1C}},           {1, 49, {0x1E}, {0x9E}},
        {2, 84, {0xE0, 0x75}, {0xE0, 0xF0, 0x75}}, {1, 84, {0xE0, 0x48}, {0xE0, 0xC8}},
        {3, 84, {0x63}, {0xF0, 0x63}},           {3, 77, {0x58}, {0xF0, 0x58}},
        {2, 47, {0x61}, {0xF0, 0x61}},           {1, 91, {}, {}},
        {2, 91, {0x5D}, {0xF0, 0x5D}},           {2, 0, {}, {}},
        {2, 130, {}, {}},                        {3, 118, {}, {}},
        {1, 14, {0xE0, 0x37}, {0xE0, 0xB7}},     {2, 8, {0x83}, {0xF0, 0x83}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(r.command(0xF0), Bytes{0xFA});
        EXPECT_EQ(r.command(c.set), Bytes{0xFA});
        EXPECT_EQ(r.dev->scanCodeSet(), c.set);
        keys.keyDown(static_cast<ATKeyCode>(c.key));
        EXPECT_EQ(r.collect(), c.make) << "set " << int(c.set) << " key " << c.key;
        keys.keyUp(static_cast<ATKeyCode>(c.key));
        EXPECT_EQ(r.collect(), c.brk) << "set " << int(c.set) << " key " << c.key;
    }
}

TEST(PS2Keyboard, HostCommands) {
    struct Case {
        Bytes sent;
        Bytes replies;
        uint8_t setAfter;
    };
    const std::vector<Case> cases = {
        {{0xF0, 0x02}, {0xFA, 0xFA}, 2},     {{0xF0, 0x00}, {0xFA, 0xFA, 0x02}, 2},
        {{0xF0, 0x07}, {0xFA, 0xFA}, 1},     {{0xF0, 0x03, 0xF0, 0x00}, {0xFA, 0xFA, 0xFA, 0xFA, 0x03}, 3},
        {{0xF2}, {0xAB, 0x83}, 2},           {{0xEE}, {0xEE}, 2},
        {{0xF0, 0x01, 0xFF}, {0xFA, 0xFA, 0xFA, 0xAA}, 1},
        {{0xF4}, {0xFA}, 2},                 {{0xFE}, {0x00}, 2},
        {{0xED, 0xF4}, {0xFA, 0xFA}, 2},     {{0xF3, 0x00}, {0xFA, 0xFA}, 2},
    };
    LinkRig<Component__PS2Keyboard> r("board:kbd");
    for (const auto& c : cases) {
        r.resetBoth();
        Bytes got;
        for (uint8_t b : c.sent) {
            Bytes reply = r.command(b);
            got.insert(got.end(), reply.begin(), reply.end());
        }
        EXPECT_EQ(got, c.replies) << "first byte " << std::hex << int(c.sent[0]);
        EXPECT_EQ(r.dev->scanCodeSet(), c.setAfter);
    }
    // The resend command answers the byte last sent; a fetched host byte takes 64 ticks and
    // its first reply leaves in the same callback.
    r.resetBoth();
    r.dev->keyDown(49);
    EXPECT_EQ(r.collect(), Bytes{0x1C});
    r.write(KMICR, 0x10);
    r.irqTimes.clear();
    uint64_t t0 = sc_core::sc_time_stamp().value();
    r.write(KMIDATA, 0xFE);
    sc_core::sc_start(sc_core::sc_time(100, sc_core::SC_US));
    ASSERT_FALSE(r.irqTimes.empty());
    EXPECT_EQ(r.irqTimes[0] - t0, 64000000u);
    EXPECT_EQ(r.read(KMIDATA), 0x1Cu);
}

TEST(PS2Keyboard, QueueDropsWholeCodesAndHostBytesDiscardIt) {
    LinkRig<Component__PS2Keyboard> r("board:kbd");
    r.write(KMICR, 0x01); // clock held low: nothing may leave
    for (int i = 0; i < 43; ++i) r.dev->keyUp(84); // E0 F0 75: 42 fit in 127 bytes, the 43rd not
    r.dev->keyDown(49);                           // one byte still fits
    EXPECT_EQ(r.dev->queued(), 127u);
    r.write(KMICR, 0x00);
    Bytes got = r.collect();
    ASSERT_EQ(got.size(), 127u);
    for (int i = 0; i < 42; ++i) EXPECT_EQ(Bytes(got.begin() + 3 * i, got.begin() + 3 * i + 3), (Bytes{0xE0, 0xF0, 0x75}));
    EXPECT_EQ(got.back(), 0x1C);

    // Bytes still queued when a host byte arrives are discarded.
    r.write(KMICR, 0x01);
    r.dev->keyDown(49);
    r.dev->keyDown(50);
    r.write(KMICR, 0x00);
    EXPECT_EQ(r.command(0xEE), Bytes{0xEE});
    // A reset empties the queue; the link state received before survives.
    r.write(KMICR, 0x01);
    r.dev->keyDown(49);
    r.devParent.reset(0);
    EXPECT_EQ(r.dev->queued(), 0u);
}

TEST(PS2Mouse, PacketsClampAndFlagOverflow) {
    LinkRig<Component__PS2Mouse> r("board:mouse");
    Quorvel_Top_NMS::MouseStatus_93 m;
    m.connectTo(r.dev->mouse);
    m.mouseMove(10, -5);
    EXPECT_EQ(r.collect(), Bytes{}); // reporting is off after reset
    m.mouseButton(1, true);          // no packet, but the state follows
    EXPECT_EQ(r.command(0xF4), Bytes{0xFA});
    m.mouseButton(4, true); // no such button: state unchanged, still a packet
    EXPECT_EQ(r.collect(), (Bytes{0x09, 0x00, 0x00}));
    m.mouseMove(1, 1);
    EXPECT_EQ(r.collect(), (Bytes{0x29, 0x01, 0xFF}));
    m.mouseButton(1, false);
    EXPECT_EQ(r.collect(), (Bytes{0x08, 0x00, 0x00}));
    struct Case {
        int dx, dy;
        Bytes packet;
    };
    const Case cases[] = {{10, -5, {0x08, 0x0A, 0x05}},  {-300, 300, {0xF8, 0x01, 0x01}},
                          {256, 0, {0x48, 0xFF, 0x00}},  {0, 255, {0x28, 0x00, 0x01}},
                          {0, -256, {0x88, 0x00, 0xFF}}, {-1, 0, {0x18, 0xFF, 0x00}}};
    for (const auto& c : cases) {
        m.mouseMove(c.dx, c.dy);
        EXPECT_EQ(r.collect(), c.packet) << c.dx << "," << c.dy;
    }
    m.mouseButton(3, true);
    m.mouseButton(2, true);
    EXPECT_EQ(r.collect(), (Bytes{0x0A, 0, 0, 0x0E, 0, 0}));
}

TEST(PS2Mouse, HostCommandsAndStatus) {
    struct Case {
        Bytes sent;
        Bytes replies;
    };
    // Mode bit (0x40): set in remote mode, that is after reset and F0; clear after EA or F6.
    const std::vector<Case> cases = {
        {{0xF6, 0xE9}, {0xFA, 0x00, 0x02, 0x64}},
        {{0xF4, 0xE9}, {0xFA, 0x60, 0x00, 0x00}},
        {{0xEA, 0xE9}, {0xFA, 0x00, 0x00, 0x00}},
        {{0xEA, 0xF0, 0xE9}, {0xFA, 0xFA, 0x40, 0x00, 0x00}},
        {{0xE7, 0xE9}, {0xFA, 0x50, 0x00, 0x00}},
        {{0xE7, 0xE6, 0xE9}, {0xFA, 0xFA, 0x40, 0x00, 0x00}},
        {{0xE8, 0x03, 0xE9}, {0xFA, 0xFA, 0x40, 0x03, 0x00}},
        {{0xF3, 0xC8, 0xE9}, {0xFA, 0xFA, 0x40, 0x00, 0xC8}},
        {{0xE8, 0xF4, 0xE9}, {0xFA, 0xFA, 0x40, 0xF4, 0x00}}, // F4 taken as the argument
        {{0xF2}, {0xFA, 0x00}},
        {{0xF6, 0xF4, 0xFF, 0xE9}, {0xFA, 0xFA, 0xFA, 0xAA, 0x00, 0x00, 0x02, 0x64}},
        {{0xFE}, {}},
        {{0xEC, 0xEE, 0xF5}, {0xFA, 0xFA, 0xFA}},
        {{0x00, 0xED, 0xF7}, {}},
    };
    LinkRig<Component__PS2Mouse> r("board:mouse");
    for (const auto& c : cases) {
        r.resetBoth();
        Bytes got;
        for (uint8_t b : c.sent) {
            Bytes reply = r.command(b);
            got.insert(got.end(), reply.begin(), reply.end());
        }
        EXPECT_EQ(got, c.replies) << "first byte " << std::hex << int(c.sent[0]);
    }
    r.resetBoth();
    r.command(0xF4);
    EXPECT_TRUE(r.dev->reporting());
    r.devParent.reset(0);
    EXPECT_FALSE(r.dev->reporting());
    EXPECT_EQ(r.dev->statusByte(), 0x40);
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
