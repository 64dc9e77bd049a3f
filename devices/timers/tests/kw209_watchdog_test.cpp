// The KW209 watchdog on the real clock tree: interrupt at the first expiry, reset (or a
// stop request) at the second, the lock, and the register window.
#include <gtest/gtest.h>

#include "timers_harness.h"

using namespace timers_test;
using Quorvel_Top_NMS::Component__KW209_Watchdog;

namespace {

constexpr uint32_t kLoad = 0x000, kValue = 0x004, kControl = 0x008, kIntClr = 0x00C, kRaw = 0x010,
                   kMasked = 0x014, kLock = 0xC00;

struct Kw209 : Bench {
    Probe irq, rst;
    explicit Kw209(const mfw::Params& p = {}) : Bench("KW209_Watchdog", p) {
        connectClock("clk_in");
        device->findPort("irq_out").connectTo(irq.port);
        device->findPort("reset_out").connectTo(rst.port);
        start();
    }
    void write(uint32_t offset, uint32_t value) { ASSERT_TRUE(bus("pvbus_s").write32(offset, value)); }
    uint32_t read(uint32_t offset) {
        uint32_t v = 0;
        EXPECT_TRUE(bus("pvbus_s").read32(offset, &v));
        return v;
    }
};

} // namespace

TEST(KW209Watchdog, InterruptAtTheFirstExpiryAndResetAtTheSecond) {
    Kw209 w; // 1 tick = 1 ms
    EXPECT_EQ(w.read(kLoad), 0xFFFFFFFFu);
    EXPECT_EQ(w.read(kValue), 0u);
    EXPECT_EQ(w.read(kControl), 0u);
    EXPECT_FALSE(w.irq.set());
    w.write(kLoad, 100);
    w.write(kControl, 0x3); // interrupt and reset enabled
    w.runFor(0.150);
    EXPECT_EQ(w.irq.firstSetAt(), int64_t(100 * kPsPerMs));
    EXPECT_EQ(w.read(kValue), 50u) << "counting down again from the load value";
    EXPECT_EQ(w.read(kRaw), 1u);
    EXPECT_EQ(w.read(kMasked), 1u);
    EXPECT_FALSE(w.rst.set());
    w.runFor(0.060);
    EXPECT_EQ(w.rst.firstSetAt(), int64_t(200 * kPsPerMs));
    // Clearing restarts the period and drops both flags.
    w.write(kIntClr, 0);
    EXPECT_FALSE(w.irq.set());
    EXPECT_FALSE(w.rst.set());
    EXPECT_EQ(w.read(kValue), 100u);
    w.runFor(0.101);
    EXPECT_EQ(w.irq.firstSetAt(211 * kPsPerMs), int64_t(310 * kPsPerMs));
}

TEST(KW209Watchdog, LoadStartsTheCountEvenWithInterruptsDisabled) {
    Kw209 w;
    w.write(kLoad, 10);
    w.runFor(0.011);
    EXPECT_EQ(w.read(kRaw), 1u);
    EXPECT_EQ(w.read(kMasked), 0u);
    EXPECT_FALSE(w.irq.set());
    // Enabling with the flag set restarts the count and drives the interrupt.
    w.write(kControl, 0x1);
    EXPECT_TRUE(w.irq.set());
    EXPECT_EQ(w.read(kValue), 10u);
    // Load 0: the flag at once, the count stopped.
    w.write(kIntClr, 0);
    w.write(kLoad, 0);
    EXPECT_TRUE(w.irq.set());
    EXPECT_EQ(w.read(kValue), 0u);
}

TEST(KW209Watchdog, LockGuardsEveryOtherRegister) {
    Kw209 w;
    w.write(kLock, 0);
    EXPECT_EQ(w.read(kLock), 1u);
    w.write(kLoad, 5);
    w.write(kControl, 0x3);
    EXPECT_EQ(w.read(kLoad), 0xFFFFFFFFu);
    EXPECT_EQ(w.read(kControl), 0u);
    w.write(kLock, timers::kWatchdogUnlockKey);
    EXPECT_EQ(w.read(kLock), 0u);
    w.write(kLoad, 5);
    EXPECT_EQ(w.read(kLoad), 5u);
    // Register window: identification lanes and refused accesses.
    auto& core = w.as<Component__KW209_Watchdog>()->core();
    uint64_t v = 0;
    auto rd = [&](uint64_t off, uint32_t bytes) {
        return readAt([&](pv::ReadTransaction t) { return core.read(t); }, off, bytes, v);
    };
    ASSERT_EQ(rd(0xFE4, 1), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x12u);
    ASSERT_EQ(rd(0xFE5, 1), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x00u);
    ASSERT_EQ(rd(0xFE0, 4), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x09u);
    w.write(kLoad, 0xABCD1234);
    ASSERT_EQ(rd(0x002, 2), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xABCDu);
    EXPECT_EQ(rd(0x000, 8), pv::Tx_Result::ABORT);
    EXPECT_EQ(writeAt([&](pv::WriteTransaction t) { return core.write(t); }, 0x000, 2, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(writeAt([&](pv::WriteTransaction t) { return core.write(t); }, 0x002, 4, 1), pv::Tx_Result::ABORT);
}

TEST(KW209Watchdog, SimHaltStopsInsteadOfDrivingTheReset) {
    Kw209 w(mfw::Params{{"simhalt", "true"}});
    auto& core = w.as<Component__KW209_Watchdog>()->core();
    int stops = 0;
    core.stopSimulation = [&] { ++stops; };
    w.write(kLoad, 20);
    w.write(kControl, 0x3);
    w.runFor(0.039);
    EXPECT_EQ(stops, 0);
    w.runFor(0.002);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(w.rst.count(mfw::Signal::Set), 0u);
    // simhalt is a run-time parameter: switching it off drives the reset at the next update.
    auto* dev = w.as<Component__KW209_Watchdog>();
    int64_t off = 0;
    ASSERT_EQ(dev->parameter_write_func(dev->parameter_name_to_id("simhalt"), &off), 0u);
    w.write(kControl, 0x3);
    EXPECT_TRUE(w.rst.set());
    // The reset input resets the device and its children.
    Quorvel_Top_NMS::Signal_93 line;
    line.connectTo(w.device->findPort("reset_in"));
    line.setValue(mfw::Signal::Set);
    EXPECT_FALSE(w.rst.set());
    EXPECT_EQ(w.read(kControl), 0u);
    EXPECT_EQ(w.read(kValue), 0u);
}

// initVariables clears the seven words the debug tables point at, at every reset too, and
// leaves the model alone: the registers a bus read shows are the model's.
TEST(KW209Watchdog, InitVariablesClearsOnlyTheDebugWords) {
    Kw209 w;
    auto* wd = w.as<Component__KW209_Watchdog>();
    auto mark = [&] {
        for (std::size_t i = 0; i < 7; ++i) wd->registerStorage(i) = 0xA0u + static_cast<uint32_t>(i);
    };
    auto cleared = [&] {
        for (std::size_t i = 0; i < 7; ++i)
            if (wd->registerStorage(i) != 0) return false;
        return true;
    };
    w.write(kLoad, 100);
    mark();
    wd->initVariables();
    EXPECT_TRUE(cleared());
    EXPECT_EQ(w.read(kLoad), 100u) << "the model keeps its load value";
    mark();
    w.control.reset(0);
    EXPECT_TRUE(cleared()) << "reset runs initVariables";
    EXPECT_EQ(w.read(kLoad), 0xFFFFFFFFu) << "and then the model's own reset";
    EXPECT_TRUE(w.messages.empty()) << w.messageText();
}

// With simhalt the second expiry asks the engine to stop through the debug object's "simExec"
// port, the model's own request, not the debugger's.
TEST(KW209Watchdog, SimHaltAsksTheEngineThroughItsSimulationPort) {
    vp_testing::StopCountingEngine engine;
    Bench b("KW209_Watchdog", {{"simhalt", "true"}});
    b.ctx.engine = &engine;
    b.connectClock("clk_in");
    Probe rst;
    b.device->findPort("reset_out").connectTo(rst.port);
    b.start();
    ASSERT_TRUE(b.bus("pvbus_s").write32(kLoad, 20));
    ASSERT_TRUE(b.bus("pvbus_s").write32(kControl, 0x3));
    b.runFor(0.041);
    EXPECT_EQ(engine.simulationStops, 1);
    EXPECT_EQ(engine.debuggerStops, 0);
    EXPECT_EQ(rst.count(mfw::Signal::Set), 0u);
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
