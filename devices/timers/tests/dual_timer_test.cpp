// The dual timer and its counter modules on the real clock tree: interrupts at the exact
// tick, prescaling, clock-rate control, modes, long counts and the register window.
#include <gtest/gtest.h>

#include <cstring>

#include "pv/bus_slave.h"
#include "timers_harness.h"

using namespace timers_test;
using Quorvel_Top_NMS::Component__CounterModule;
using Quorvel_Top_NMS::Component__KT208_Timer;

namespace {

// Offsets inside one counter's register block. The second counter has the same layout 0x20 higher,
// hence the 0x20 + kLoad form in the tests.
constexpr uint32_t kLoad = 0x00, kValue = 0x04, kControl = 0x08, kIntClr = 0x0C, kRIS = 0x10, kMIS = 0x14,
                   kBGLoad = 0x18;
// Control register bits. The prescale field sits in bits 2 and 3 and is written in place as a
// shifted number, such as 1u << 2 for division by 16.
constexpr uint32_t kEnable = 0x80, kPeriodic = 0x40, kIntEnable = 0x20, kOneShot = 0x01, kSize32 = 0x02;

// A dual timer with a probe on each interrupt output. The clock and the probes are connected
// before start(), so the level driven by the reset is recorded as the first entry of each probe.
struct DualTimer : Bench {
    Probe irq0, irq1;
    explicit DualTimer(uint64_t hz = 1000) : Bench("KT208_Timer", {}, hz) {
        connectClock("clock");
        device->findPort("irq_out0").connectTo(irq0.port);
        device->findPort("irq_out1").connectTo(irq1.port);
        start();
    }
    // A failed ASSERT leaves this helper but not the calling test, which carries on with its next
    // statement.
    void write(uint32_t offset, uint32_t value) { ASSERT_TRUE(bus("pvbus").write32(offset, value)); }
    uint32_t read(uint32_t offset) {
        uint32_t v = 0;
        // ASSERT macros need a void function, so a refused read is recorded with EXPECT and the
        // initial 0 of v is returned unless the read changed it.
        EXPECT_TRUE(bus("pvbus").read32(offset, &v));
        return v;
    }
};

} // namespace

// At 1000 Hz a load of 10 expires at 10, 20 and 30 ms. Entry 0 of the probe is the reset's Clear,
// so the expiries are entries 1 to 3. They are Set again each time although nothing cleared the
// interrupt in between.
TEST(DualTimer, PeriodicCountRaisesTheInterruptAtEveryLoadTicksUntilCleared) {
    DualTimer t; // 1 tick = 1 ms
    EXPECT_EQ(t.irq0.levels.size(), 1u) << "reset clears the output";
    t.write(kLoad, 10);
    t.write(kControl, kEnable | kPeriodic | kIntEnable);
    t.runFor(0.035);
    ASSERT_GE(t.irq0.levels.size(), 4u);
    EXPECT_EQ(t.irq0.levels[1], std::make_pair(10 * kPsPerMs, mfw::Signal::Set));
    EXPECT_EQ(t.irq0.levels[2], std::make_pair(20 * kPsPerMs, mfw::Signal::Set));
    EXPECT_EQ(t.irq0.levels[3], std::make_pair(30 * kPsPerMs, mfw::Signal::Set));
    // At 35 ms the period that began at 30 ms has used 5 of its 10 ticks.
    EXPECT_EQ(t.read(kValue), 5u) << "computed from the clock timer's remaining ticks";
    EXPECT_EQ(t.read(kRIS), 1u);
    EXPECT_EQ(t.read(kMIS), 1u);
    // The value written to the clear register does not matter, so an arbitrary one is used.
    t.write(kIntClr, 0x1234);
    EXPECT_EQ(t.irq0.levels.back().second, mfw::Signal::Clear);
    EXPECT_EQ(t.read(kRIS), 0u);
    // Counter 1 is untouched by counter 0's programming.
    EXPECT_EQ(t.read(0x20 + kValue), 0xFFFFFFFFu);
    EXPECT_EQ(t.read(0x20 + kControl), 0x20u);
    EXPECT_EQ(t.irq1.count(mfw::Signal::Set), 0u);
    // A background load changes the next period, not the current one.
    t.write(kBGLoad, 4);
    t.runFor(0.010); // to 45 ms: the period that began at 30 ms still ends at 40
    EXPECT_EQ(t.irq0.firstSetAt(36 * kPsPerMs), int64_t(40 * kPsPerMs));
    // The period starting at 40 ms is the first to use the background value 4, so it ends at 44
    // ms. The search starts at 41 ms to step over the expiry at 40.
    EXPECT_EQ(t.irq0.firstSetAt(41 * kPsPerMs), int64_t(44 * kPsPerMs));
    EXPECT_EQ(t.read(kLoad), 4u);
}

TEST(DualTimer, PrescaleAndClockRateControlStretchTheCount) {
    DualTimer t;
    // The rate control acts on element 1 of timer_en, so counter 0 keeps its full clock.
    mfw::ClockRateControl rate;
    rate.connectTo(t.device->findPortArrayElement("timer_en", 1));
    rate.set(1, 2); // counter 1 at 500 Hz
    // Prescale 16, one-shot: 3 * 16 ticks of 2 ms.
    t.write(0x20 + kLoad, 3);
    t.write(0x20 + kControl, kEnable | kIntEnable | kOneShot | (1u << 2));
    t.runFor(0.050);
    // At 50 ms, 25 of the 48 clock ticks have passed. The 23 left, divided by 16 and rounded down,
    // give 1, not the 2 that subtracting one finished step from 3 would suggest.
    EXPECT_EQ(t.read(0x20 + kValue), 1u) << "one step per 16 ticks";
    t.runFor(0.100);
    // 3 steps of 16 ticks at 2 ms each make 96 ms.
    EXPECT_EQ(t.irq1.firstSetAt(), int64_t(96 * kPsPerMs));
    EXPECT_EQ(t.irq1.count(mfw::Signal::Set), 1u) << "one-shot halts";
    EXPECT_EQ(t.read(0x20 + kValue), 0u);
    EXPECT_EQ(t.read(0x20 + kControl) & kEnable, kEnable) << "the enable stays set after the run-out";
    EXPECT_EQ(t.irq0.count(mfw::Signal::Set), 0u);
    // Prescale field 3 divides by 256 as 2 does and reads back as 3.
    t.write(kControl, 3u << 2);
    EXPECT_EQ(t.read(kControl), 0x0Cu);
}

// With neither periodic nor one-shot set, the load value counts for the first period and later
// periods use the wrap value. Without kSize32 that is 0xFFFF, so counter 0 fires at 3 ms and then
// at 3 + 65535 = 65538 ms.
TEST(DualTimer, FreeRunningModesReloadWithTheirWrapValue) {
    DualTimer t;
    // Counter 0: 16-bit wrap. Counter 1: 16-bit wrap with prescale 16.
    t.write(kLoad, 3);
    t.write(kControl, kEnable | kIntEnable);
    t.write(0x20 + kLoad, 3);
    t.write(0x20 + kControl, kEnable | kIntEnable | (1u << 2));
    // The run ends 1 ms after counter 1's second expiry at 48 + 65535 * 16 = 1048608 ms.
    t.runFor(double(48 + 0xFFFF * 16 + 1) / 1000.0);
    EXPECT_EQ(t.irq0.firstSetAt(), int64_t(3 * kPsPerMs));
    // Starting the search 1 ps after the first expiry keeps it from being found again.
    EXPECT_EQ(t.irq0.firstSetAt(3 * kPsPerMs + 1), int64_t((3 + 0xFFFF) * kPsPerMs));
    EXPECT_EQ(t.irq1.firstSetAt(), int64_t(48 * kPsPerMs));
    EXPECT_EQ(t.irq1.firstSetAt(48 * kPsPerMs + 1), int64_t((48 + 0xFFFF * 16) * kPsPerMs));
}

// 0xFFFFFFFF steps of 256 ticks need 40 bits of ticks, about 1099.5 s at 1 GHz. After 600 s no
// interrupt may have been seen, because the end of an inner chunk must not look like the end of
// the count. At 1100 s there must be exactly one.
TEST(DualTimer, LongCountRunsInChunksAndInterruptsOnlyAtTheEnd) {
    DualTimer t(1000000000); // 1 GHz: 1 tick = 1 ns
    t.write(kLoad, 0xFFFFFFFFu);
    t.write(kControl, kEnable | kIntEnable | kSize32 | (2u << 2));
    t.runFor(600.0);
    EXPECT_EQ(t.irq0.count(mfw::Signal::Set), 0u);
    const uint32_t v = t.read(kValue);
    // 600 s are 2343750000 steps, which leaves about 1951217295. The margin of 2 allows for
    // rounding.
    EXPECT_NEAR(double(v), double(0xFFFFFFFFull - 600000000000ull / 256), 2.0);
    t.runFor(500.0);
    EXPECT_EQ(t.irq0.count(mfw::Signal::Set), 1u);
    // The tick total is in nanoseconds here, and the factor 1000 turns it into the probe's
    // picoseconds.
    EXPECT_EQ(t.irq0.firstSetAt(), int64_t(0xFFFFFFFF00ull * 1000));
}

TEST(DualTimer, RegisterWindowDecodingIdentificationAndRefusedAccesses) {
    DualTimer t;
    // Through the bus and the timer's bus slave, as software reaches the window.
    auto rd = [&](uint64_t off, uint32_t bytes, uint64_t& v) {
        uint8_t data[8];
        // The buffer starts with a non-zero pattern so that bytes the read leaves unwritten show
        // up as wrong values instead of passing as 0.
        std::memset(data, 0xEE, sizeof data);
        const bool ok = t.bus("pvbus").read(off, pv::accessWidthCode(bytes), data, false, nullptr);
        v = 0;
        // The bytes are put together lowest address first, matching the order in which wr splits
        // its value.
        for (uint32_t i = 0; i < bytes; ++i) v |= uint64_t(data[i]) << (8 * i);
        return ok ? pv::Tx_Result::OK : pv::Tx_Result::ABORT;
    };
    auto wr = [&](uint64_t off, uint32_t bytes, uint64_t v) {
        uint8_t data[8];
        for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(v >> (8 * i));
        return t.bus("pvbus").write(off, pv::accessWidthCode(bytes), data, false, nullptr) ? pv::Tx_Result::OK
                                                                                           : pv::Tx_Result::ABORT;
    };
    // The narrow rows check lane selection: the word at 0x0C reads 0xFF, so the byte at 0x0D is 0,
    // and the halfword at 0xFE2 is the empty upper half of the word at 0xFE0.
    struct ReadCase {
        uint64_t offset;
        uint32_t bytes;
        uint64_t value;
    } reads[] = {
        {0x04, 4, 0xFFFFFFFF}, {0x08, 4, 0x20}, {0x28, 4, 0x20}, {0x0C, 4, 0xFF}, {0x0D, 1, 0},
        {0x2C, 4, 0xFF},       {0xFE0, 1, 0x08}, {0xFE2, 2, 0},   {0xFE4, 4, 0x12}, {0xFF0, 4, 0x0D},
        {0xFFC, 4, 0xB1},      {0x1C, 4, 0},     {0x3C, 4, 0},    {0x800, 4, 0},
    };
    for (const auto& c : reads) {
        uint64_t v = 0;
        ASSERT_EQ(rd(c.offset, c.bytes, v), pv::Tx_Result::OK) << std::hex << c.offset;
        EXPECT_EQ(v, c.value) << std::hex << c.offset;
    }
    uint64_t v = 0;
    // An eight-byte read is refused, and so are reads not aligned to their own size. Writes are
    // stricter: one and two bytes are refused even when aligned.
    EXPECT_EQ(rd(0x00, 8, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(rd(0x02, 4, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(rd(0x01, 2, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(wr(0x00, 8, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(wr(0x00, 1, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(wr(0x00, 2, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(wr(0x02, 4, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(t.read(0x00), 0u) << "refused writes change nothing";
    // Writes to read-only and unassigned offsets complete and change nothing.
    for (uint64_t off : {0x04ull, 0x10ull, 0x14ull, 0xFE0ull, 0x1Cull, 0x400ull})
        EXPECT_EQ(wr(off, 4, 0x5A5A5A5A), pv::Tx_Result::OK);
    EXPECT_EQ(t.read(0x04), 0xFFFFFFFFu);
    EXPECT_EQ(t.read(0xFE0), 0x08u);
    // Load and BGLoad are one value.
    ASSERT_EQ(wr(0x20, 4, 77), pv::Tx_Result::OK);
    // 0x38 is the second counter's block at 0x20 plus kBGLoad. Writing through either offset is
    // seen through the other, while the first counter's load stays 0.
    EXPECT_EQ(t.read(0x38), 77u);
    ASSERT_EQ(wr(0x38, 4, 99), pv::Tx_Result::OK);
    EXPECT_EQ(t.read(0x20), 99u);
    EXPECT_EQ(t.read(0x00), 0u);
    // Byte and halfword reads take the addressed lanes.
    ASSERT_EQ(wr(0x00, 4, 0xA1B2C3D4), pv::Tx_Result::OK);
    // In little-endian order 0xA1B2C3D4 lies in memory as D4 C3 B2 A1, so the halfword at 2 is
    // 0xA1B2 and the byte at 1 is 0xC3.
    ASSERT_EQ(rd(0x02, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xA1B2u);
    ASSERT_EQ(rd(0x01, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xC3u);
    EXPECT_TRUE(t.messages.empty()) << t.messageText();
}

TEST(DualTimer, DebugRegistersGoThroughTheRegisterLogic) {
    DualTimer t;
    auto* dev = t.as<Component__KT208_Timer>();
    // Seven registers for each of two counters. The second counter's entries start at index 7, so
    // index 11 is its fifth register, the raw status.
    ASSERT_EQ(dev->debugRegisters().size(), 14u);
    EXPECT_STREQ(dev->debugRegisters()[0].name, "Timer1Load");
    EXPECT_STREQ(dev->debugRegisters()[13].name, "Timer2BGLoad");
    EXPECT_STREQ(dev->debugRegisters()[11].description, "Raw Interrupt Status register");
    ASSERT_NE(dev->debugObject(), nullptr);
    dev->registerWrite(kLoad, 2);
    dev->registerWrite(kControl, kEnable | kIntEnable | kPeriodic);
    // The load of 2 expires at 2 ms, so 2.5 ms is past the first expiry and before the second.
    t.runFor(0.0025);
    EXPECT_TRUE(t.irq0.set());
    EXPECT_EQ(dev->registerRead(kRIS), 1u);
    dev->registerWrite(kIntClr, 0);
    EXPECT_FALSE(t.irq0.set()) << "a debug write has the bus write's side effects";
    EXPECT_EQ(dev->registerRead(kIntClr), 0xFFu);
}

TEST(CounterModule, PublishesItsFourPorts) {
    Bench b("CounterModule");
    for (const char* name : {"intr_out", "clk_in", "timer_control", "timer_callback_handler"})
        EXPECT_NE(b.device->lookupPort(name), nullptr) << name;
}

TEST(CounterModule, CallsBeforeTheFirstResetTakeEffectRightAfterIt) {
    Bench b("CounterModule");
    b.connectClock("clk_in");
    Probe irq;
    b.device->findPort("intr_out").connectTo(irq.port);
    auto& core = b.as<Component__CounterModule>()->core();
    b.control.configure({});
    // The module is configured and initialised but not yet reset, which is why this test does not
    // use start(). The load and enable set now must survive the reset that follows.
    b.control.init();
    core.setLoad(4);
    core.setEnable(true);
    EXPECT_EQ(core.getLoad(), 4u) << "the value is stored at once";
    b.control.reset(0);
    EXPECT_TRUE(core.isEnabled());
    b.runFor(0.0045);
    EXPECT_EQ(irq.firstSetAt(), int64_t(4 * kPsPerMs));
    // Disabling discards the elapsed count; the value then reads the load value.
    core.setEnable(false);
    EXPECT_EQ(core.getValue(), 4u);
    // Interrupt enable clear: only the raw flag rises, and setting it later does not drive.
    core.setIntEnable(false);
    core.setMode(1);
    core.setEnable(true);
    const std::size_t before = irq.levels.size();
    b.runFor(0.0045);
    // The raw flag is set by the expiry whatever the interrupt enable says. The masked status
    // follows the enable at the time of the read, so it turns to 1 later without a new level on
    // the output.
    EXPECT_EQ(core.getRIS(), 1u);
    EXPECT_EQ(core.getMIS(), 0u);
    EXPECT_EQ(irq.levels.size(), before);
    core.setIntEnable(true);
    EXPECT_EQ(core.getMIS(), 1u);
    EXPECT_EQ(irq.levels.size(), before);
}

// No load value is written, so the count starts from 0 and expires at time 0. A periodic reload of
// 0 must not fire again without end, hence exactly one Set in 10 ms.
TEST(CounterModule, LoadZeroExpiresAtOnceAndPeriodicModeThenStops) {
    Bench b("CounterModule");
    b.connectClock("clk_in");
    Probe irq;
    b.device->findPort("intr_out").connectTo(irq.port);
    b.start();
    auto& core = b.as<Component__CounterModule>()->core();
    core.writeControl(kEnable | kPeriodic | kIntEnable);
    b.runFor(0.010);
    EXPECT_EQ(irq.count(mfw::Signal::Set), 1u);
    EXPECT_EQ(irq.firstSetAt(), 0);
}

TEST(CounterModule, ResetWhileCountingStopsTheCount) {
    Bench b("CounterModule");
    b.connectClock("clk_in");
    Probe irq;
    b.device->findPort("intr_out").connectTo(irq.port);
    b.start();
    auto& core = b.as<Component__CounterModule>()->core();
    core.setLoad(10);
    core.writeControl(kEnable | kPeriodic | kIntEnable);
    // The reset comes halfway through a count of 10. The 50 ms run after it is long enough for a
    // leftover expiry to show.
    b.runFor(0.005);
    b.control.reset(0);
    EXPECT_EQ(core.getValue(), 0xFFFFFFFFu);
    EXPECT_EQ(core.readControl(), 0x20u);
    b.runFor(0.050);
    EXPECT_EQ(irq.count(mfw::Signal::Set), 0u);
    EXPECT_EQ(core.getValue(), 0xFFFFFFFFu);
}

// SystemC expects the program to supply sc_main, so an empty one is defined although the tests do
// not run through it.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
