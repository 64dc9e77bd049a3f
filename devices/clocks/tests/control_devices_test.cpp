// The control processors' small devices through their real bus slaves and ports: watchdog,
// tick timer, time-synchronisation registers, security control unit and temperature.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iostream>

#include "clocks_harness.h"
#include "timers/components.h"
#include "vrtapi/huve_types.h"

using namespace clocks_test;
using namespace Quorvel_Top_NMS;

namespace {

// Probe stamps are in the simulation's picosecond units, so expected times are products of this
// constant. The ull suffix keeps them in 64 bits: 200 * kPsPerMs is 2 * 10^11, far past 32 bits.
constexpr uint64_t kPsPerMs = 1000000000ull;
using S = mfw::Signal::State;

// Bench for one watchdog, already started. The clock and both probes are connected before start(),
// so the levels that the first reset drives are the first entries recorded. A test that only cares
// about later changes clears the probe's levels first.
struct Watchdog : Bench {
    Probe irq, rst;
    explicit Watchdog(const mfw::Params& p = {}) : Bench("PLOVK_Watchdog", p) {
        clockInto("clk_in", 1000); // 1 tick = 1 ms
        port("irq_out").connectTo(irq.port);
        port("reset_out").connectTo(rst.port);
        start();
    }
    // ASSERT_TRUE leaves only this helper when the bus refuses the write. The calling test records
    // the failure and carries on. bus() returns the same generator on later calls, so all accesses
    // go through one bus master.
    void write(uint32_t offset, uint32_t value) { ASSERT_TRUE(bus("pvbus_s").write32(offset, value)); }
    uint32_t read(uint32_t offset) {
        uint32_t v = 0;
        // EXPECT is used because gtest's fatal assertions cannot stand in a function that returns
        // a value.
        EXPECT_TRUE(bus("pvbus_s").read32(offset, &v));
        return v;
    }
};

using W = Component__PLOVK_Watchdog;

// The debugger's number of a register, found by name in the register groups.
uint32_t registerNumber(mfw::HUVEBase& huve, const char* name) {
    // Tries group numbers 0 to 3 and skips those that give an error. At most 64 registers of a
    // group are looked at, so one further down a larger group would be reported as not found.
    for (uint32_t group = 0; group < 4; ++group) {
        vrtapi::HUVERegInfo_t info[64];
        uint32_t n = 0;
        if (huve.HUVERegGetMap(group, 0, 64, &n, info) != vrtapi::HUVE_STATUS_OK) continue;
        for (uint32_t i = 0; i < n; ++i)
            if (std::string(info[i].name) == name) return info[i].regNumber;
    }
    // This failure does not stop the test: the caller goes on with register number 0, so its later
    // checks may fail as a consequence.
    ADD_FAILURE() << "no register " << name;
    return 0;
}

} // namespace

// Follows one watchdog through reset, first expiry, second expiry and clearing. The phases build
// on each other: the second expiry only escalates because the interrupt of the first is left
// uncleared.
TEST(PLOVKWatchdog, CountsFromResetAndEscalatesToReset) {
    Watchdog w;
    EXPECT_EQ(w.read(W::kLoad), 0xFFFFFFFFu);
    EXPECT_EQ(w.read(W::kControl), 0u);
    EXPECT_EQ(w.read(0xFE0), 0x24u);
    EXPECT_EQ(w.read(0xFD0), 0x04u);
    EXPECT_EQ(w.read(0xFFC), 0xB1u);
    EXPECT_EQ(w.irq.states(), std::vector<S>{S::Clear}) << "reset drives both outputs inactive";
    EXPECT_EQ(w.rst.states(), std::vector<S>{S::Clear});
    // 5 ms at 1000 Hz is 5 ticks, which gives the all-ones load value minus 5 although the control
    // register still reads 0.
    w.runFor(0.005);
    EXPECT_EQ(w.read(W::kValue), 0xFFFFFFFFu - 5) << "a reset starts the count although nothing is enabled";
    w.write(W::kLoad, 100);
    // Value 3 sets both enables: bit 0 for the interrupt and bit 1 for the reset output. The count
    // of 100 starts over here, which is why t0 is taken right after this write.
    w.write(W::kControl, 3);
    const uint64_t t0 = nowPs();
    // The run only has to pass the expiry at 100 ticks and stop before the one at 200. The exact
    // moment comes from the time stamp in the probe, not from the length of the run.
    w.runFor(0.150);
    EXPECT_EQ(w.irq.levels.back(), (std::pair<uint64_t, S>{t0 + 100 * kPsPerMs, S::Set}));
    EXPECT_EQ(w.read(W::kMasked), 1u);
    // The total is now 210 ms, past the second expiry at t0 + 200 ms. With the interrupt still
    // pending, that expiry sets the reset output.
    w.runFor(0.060);
    EXPECT_EQ(w.rst.levels.back(), (std::pair<uint64_t, S>{t0 + 200 * kPsPerMs, S::Set}));
    // One write to the clear register drops both outputs and reloads the count, hence the value
    // 100 below with no time run in between.
    w.write(W::kIntClr, 0);
    EXPECT_FALSE(w.irq.set());
    EXPECT_FALSE(w.rst.set());
    EXPECT_EQ(w.read(W::kValue), 100u);
}

TEST(PLOVKWatchdog, IntegrationTestRegistersDriveOutputsDirectly) {
    Watchdog w;
    w.write(W::kLoad, 50);
    // Forgets the Clear that the reset drove, so that an empty list below means that entering the
    // test mode sent nothing.
    w.irq.levels.clear();
    w.write(W::kTestControl, 1);
    EXPECT_EQ(w.read(W::kTestControl), 1u);
    EXPECT_EQ(w.read(W::kRaw), 1u);
    EXPECT_TRUE(w.irq.levels.empty()) << "entering the mode sets the flags without output updates";
    // Bit 0 stands for the interrupt output and bit 1 for the reset output. The raw flag was set
    // by entering the mode, so turning the enable on is enough to raise the output.
    w.write(W::kTestOutput, 1);
    EXPECT_TRUE(w.irq.set());
    EXPECT_FALSE(w.rst.set());
    EXPECT_EQ(w.read(W::kValue), 50u) << "enabling through the test output does not restart the count";
    w.write(W::kTestOutput, 2);
    EXPECT_TRUE(w.rst.set());
    // The enables add up: the write of 1 and then of 2 leaves 3 in the control register, while the
    // test output register itself reads back as 0.
    EXPECT_EQ(w.read(W::kControl), 3u);
    EXPECT_EQ(w.read(W::kTestOutput), 0u);
    w.write(W::kTestControl, 0);
    EXPECT_EQ(w.read(W::kRaw), 1u) << "leaving the mode keeps the flags";
}

TEST(PLOVKWatchdog, TestOutputSetsTheEnablesWithoutAReload) {
    Watchdog w;
    w.write(W::kLoad, 0); // stopped, raw flag set
    w.write(W::kTestControl, 1);
    w.write(W::kIntClr, 0); // both flags clear; the interrupt is not enabled, so no reload
    ASSERT_EQ(w.read(W::kRaw), 0u);
    // The same write raised the interrupt in the test above because the raw flag was set there.
    // Here the flag has been cleared first, so the enable appears in the control register but the
    // output stays low.
    w.write(W::kTestOutput, 1);
    EXPECT_EQ(w.read(W::kControl), 1u);
    EXPECT_EQ(w.read(W::kRaw), 0u) << "a reload with load 0 would have set the flag";
    EXPECT_FALSE(w.irq.set());
    EXPECT_EQ(w.read(W::kValue), 0u) << "still stopped";
}

TEST(PLOVKWatchdog, LockAccessWidthsAndResetInput) {
    Watchdog w;
    pv::TransactionGenerator& bus = w.bus("pvbus_s");
    uint8_t b = 0;
    // A byte read picks its byte out of the 32-bit register: 0xFE4 gives the low byte, 0xFE5 the
    // next one, which is 0.
    EXPECT_TRUE(bus.read8(0xFE4, &b));
    EXPECT_EQ(b, 0xB8);
    EXPECT_TRUE(bus.read8(0xFE5, &b));
    EXPECT_EQ(b, 0);
    uint16_t h = 0;
    // A halfword read at an odd address is refused, and so is a halfword write even at an aligned
    // one. The load register must still hold its reset value after the refused write.
    EXPECT_FALSE(bus.read16(0xFE5, &h));
    EXPECT_FALSE(bus.write16(0x000, 5));
    EXPECT_EQ(w.read(W::kLoad), 0xFFFFFFFFu);

    // A value other than the key locks the registers, and the lock register then reads 1. Writes
    // under the lock still complete on the bus, as write() asserts, but change nothing.
    w.write(W::kLock, 1);
    EXPECT_EQ(w.read(W::kLock), 1u);
    w.write(W::kLoad, 5);
    w.write(W::kTestControl, 1);
    EXPECT_EQ(w.read(W::kLoad), 0xFFFFFFFFu);
    EXPECT_EQ(w.read(W::kTestControl), 0u) << "the lock guards the integration registers too";
    w.write(W::kLock, timers::kWatchdogUnlockKey);
    EXPECT_EQ(w.read(W::kLock), 0u);

    Signal_93 resetIn;
    resetIn.connectTo(w.port("reset_in"));
    // Gives the load register a value that differs from its reset value, so that the two levels
    // can be told apart: Clear leaves the 7 in place, Set brings back all ones.
    w.write(W::kLoad, 7);
    resetIn.setValue(S::Clear);
    EXPECT_EQ(w.read(W::kLoad), 7u);
    resetIn.setValue(S::Set);
    EXPECT_EQ(w.read(W::kLoad), 0xFFFFFFFFu);
    EXPECT_FALSE(w.irq.set());
}

TEST(PLOVKWatchdog, SimhaltStopsInsteadOfDrivingReset) {
    Watchdog w(mfw::Params{{"simhalt", "true"}});
    // Drops the level recorded during start(), so the list stays empty only if the expiry does not
    // drive the output.
    w.rst.levels.clear();
    w.write(W::kLoad, 10);
    w.write(W::kControl, 3);
    // With a load of 10 the expiries come at 10 and 20 ms, so 25 ms covers the second one. The
    // device's own reset flag is set by it, although the output port is left alone.
    w.runFor(0.025);
    EXPECT_TRUE(w.rst.levels.empty());
    EXPECT_EQ(w.as<W>().core().resetFlag(), true);
}

// The stop request goes to the engine's "simExec" port, the model's own request, not the
// debugger's.
TEST(PLOVKWatchdog, SimhaltAsksTheEngineThroughItsSimulationPort) {
    // Declared before the bench, so the engine that the context points to outlives the device
    // using it.
    vp_testing::StopCountingEngine engine;
    // A plain Bench is used because the Watchdog helper calls start() in its constructor. Here the
    // engine has to be put into the context between construction and start.
    Bench b("PLOVK_Watchdog", mfw::Params{{"simhalt", "true"}});
    b.ctx.engine = &engine;
    b.clockInto("clk_in", 1000);
    Probe rst;
    b.port("reset_out").connectTo(rst.port);
    b.start();
    ASSERT_TRUE(b.bus("pvbus_s").write32(W::kLoad, 10));
    ASSERT_TRUE(b.bus("pvbus_s").write32(W::kControl, 3));
    // 25 ms contains just one second expiry, at 20 ms, so exactly one stop request is expected.
    b.runFor(0.025);
    EXPECT_EQ(engine.simulationStops, 1);
    EXPECT_EQ(engine.debuggerStops, 0);
    // The probe was connected before start() and not cleared, so with simhalt on not even the
    // reset may drive this output.
    EXPECT_TRUE(rst.levels.empty());
}

TEST(Vanda2Timer, CallsBeforeTheFirstResetAreReplayedThere) {
    Bench b("Vanda2_Timer", {{"timer_interval", "33"}, {"diagnostics", "4"}});
    b.clockInto("clock", 1000);
    Probe irq;
    b.port("irq_out").connectTo(irq.port);
    Values drive;
    drive.port.connectTo(b.port("timer_value"));
    Signal_93 enable;
    enable.connectTo(b.port("enable"));
    // configure() and init() are called without start(), which would reset at once. This opens the
    // span before the first reset, where the value port already answers with the timer_interval of
    // 33.
    b.control.configure({});
    b.control.init();
    EXPECT_EQ(drive.port.getValue(), 33u);
    testing::internal::CaptureStdout();
    // Both calls are held back: the new value can be read at once, but nothing is printed until
    // the reset replays them.
    drive.port.setValue(0x1F);
    enable.setValue(S::Set);
    EXPECT_EQ(drive.port.getValue(), 0x1Fu);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    b.control.reset(0);
    // The replay sets the value first, while the timer is still disabled, and enables it
    // afterwards. The order of the three lines shows this.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dev: Timer value set to 0x1f\ndev: Timer is disabled\ndev: Setting timer to enable\n");
    // No time has run before the reset, so 0x1F = 31 ticks of the 1000 Hz clock end at an absolute
    // time of 31 ms.
    b.runFor(0.040);
    EXPECT_EQ(irq.levels.back(), (std::pair<uint64_t, S>{31 * kPsPerMs, S::Set}));
    drive.port.setValue(10);
    enable.setValue(S::Clear);
    EXPECT_TRUE(irq.set()) << "only a reset clears the interrupt";
    b.control.reset(0);
    EXPECT_FALSE(irq.set());
    // The second reset brings the value to 0. Neither the parameter's 33 nor the calls replayed by
    // the first reset come back.
    EXPECT_EQ(drive.port.getValue(), 0u);
}

// Both parameters are held as 32-bit words: a debugger's wider write keeps its low 32 bits.
TEST(Vanda2Timer, ParametersAreHeldAs32BitWords) {
    Bench b("Vanda2_Timer", {{"timer_interval", "0x100000021"}});
    b.start();
    auto& timer = b.as<gen::ComponentShell>();
    int64_t back = 0;
    // The parameter text 0x100000021 was already cut to its low 32 bits, 0x21, when the device was
    // built. The accessor returns 0 for success.
    EXPECT_EQ(timer.parameter_read_func(0x100000B6, &back), 0);
    EXPECT_EQ(back, 0x21);
    for (uint32_t id : {0x10000000u, 0x100000B6u}) {
        const int64_t wide = 0x1FFFFFFFFll;
        EXPECT_EQ(timer.parameter_write_func(id, &wide), 0) << std::hex << id;
        EXPECT_EQ(timer.parameter_read_func(id, &back), 0) << std::hex << id;
        // The value reads back zero-extended: 0x1FFFFFFFF becomes 0xFFFFFFFF, a positive number in
        // the 64-bit result and not -1.
        EXPECT_EQ(back, 0xFFFFFFFFll) << std::hex << id;
    }
}

TEST(Vanda2Timer, CountsTheScaledClockAfterReset) {
    Bench b("Vanda2_Timer");
    b.clockInto("clock", 2000);
    ClockRateControl_93 freq;
    freq.connectTo(b.port("timer_freq"));
    Probe irq;
    b.port("irq_out").connectTo(irq.port);
    Values drive;
    drive.port.connectTo(b.port("timer_value"));
    Signal_93 enable;
    enable.connectTo(b.port("enable"));
    b.start();
    // The ratio 1/2 turns the 2000 Hz input into 1000 Hz, so a tick lasts 1 ms. Without it, the
    // count of 10 would be over after 5 ms instead of standing at 5.
    freq.set(1, 2);
    drive.port.setValue(10);
    enable.setValue(S::Set);
    EXPECT_EQ(drive.port.getValue(), 10u);
    b.runFor(0.005);
    EXPECT_EQ(drive.port.getValue(), 5u);
    // Brings the total to 11 ms, just past the expiry expected at 10 ms.
    b.runFor(0.006);
    EXPECT_EQ(irq.levels.back(), (std::pair<uint64_t, S>{10 * kPsPerMs, S::Set}));
}

// Another part of the program may leave standard output in hexadecimal: the timer's value
// stays hexadecimal, the temperature and core number decimal, and the stream keeps its format.
TEST(Vanda2Timer, DiagnosticLinesKeepTheirOwnNumberFormat) {
    Bench b("Vanda2_Timer", {{"diagnostics", "4"}});
    Values drive;
    drive.port.connectTo(b.port("timer_value"));
    b.start();
    testing::internal::CaptureStdout();
    // Leaves the stream in hexadecimal on purpose. The 255 printed after the timer's line must
    // come out as ff, which shows that the timer did not change the stream's own format.
    std::cout << std::hex;
    drive.port.setValue(0x1F);
    std::cout << 255 << '\n';
    // The stream is shared by the whole test program, so decimal is restored for the tests that
    // follow.
    std::cout << std::dec;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dev: Timer value set to 0x1f\ndev: Timer is disabled\nff\n");
}

// One access to the register block. If write is set, value is written first; the same offset is
// then read and compared with expectRead. An empty message means that the row must cause no
// message at all.
struct SyncCase {
    uint32_t offset;
    bool write;
    uint32_t value;
    uint32_t expectRead;
    const char* message; // expected warning text, or ""
};

TEST(SystemTimeSyncControl, PlainStorageAndIdentification) {
    Bench b("Vanda4_System_Time_Synchronization_Control");
    b.start();
    pv::TransactionGenerator& bus = b.bus("pvbus_s");
    const SyncCase cases[] = {
        {0x00C, true, 0xFFFFFFFF, 0xFFFFFFFF, ""},
        {0x00C, true, 0, 0, ""},
        {0x018, true, 0x1234, 0x1234, ""},
        {0xFE0, true, 5, 0x98, "dev: Write access error: Invalid address 0xfe0\n"},
        {0xFE8, false, 0, 0x1B, ""},
        {0x01C, false, 0, 0, "dev: Read access error: Invalid address 0x1c\n"},
    };
    for (const SyncCase& c : cases) {
        // Cleared for each row, so a warning from an earlier row can neither satisfy nor spoil
        // this one.
        b.messages.clear();
        if (c.write) { EXPECT_TRUE(bus.write32(c.offset, c.value)); }
        // Starts from a value that no row expects, so a result of 0 must have come from the read
        // itself. The bus access succeeds even at an invalid address; the error shows only as a
        // message.
        uint32_t v = 0xDEAD;
        EXPECT_TRUE(bus.read32(c.offset, &v));
        EXPECT_EQ(v, c.expectRead) << std::hex << c.offset;
        if (c.message[0]) EXPECT_TRUE(b.hasMessage(c.message, 0)) << c.message;
        else EXPECT_TRUE(b.messages.empty()) << b.messages.front().second;
    }
    uint8_t byte = 0;
    EXPECT_TRUE(bus.write32(0, 0xAABBCCDD));
    EXPECT_TRUE(bus.read8(1, &byte));
    // Bytes are numbered from the low end: byte 1 of 0xAABBCCDD is 0xCC.
    EXPECT_EQ(byte, 0xCC);
    uint16_t half = 0;
    EXPECT_FALSE(bus.read16(1, &half));
    EXPECT_FALSE(bus.write16(0, 1));
    // Offset 0x018 still holds 0x1234 from the table, so reading 0 afterwards shows that the reset
    // clears the storage.
    b.control.reset(0);
    uint32_t v = 1;
    EXPECT_TRUE(bus.read32(0x018, &v));
    EXPECT_EQ(v, 0u);
}

TEST(SystemTimeSyncControl, TracesAtLevelFour) {
    Bench b("Vanda4_System_Time_Synchronization_Control", {{"diagnostics", "4"}});
    b.start();
    EXPECT_TRUE(b.hasMessage("dev::reset() about to trigger composition.reset()", 1));
    uint32_t v = 0;
    EXPECT_TRUE(b.bus("pvbus_s").write32(0x004, 0xab));
    EXPECT_TRUE(b.bus("pvbus_s").read32(0x004, &v));
    EXPECT_TRUE(b.hasMessage("dev: write of ab to 4\n", 1));
    EXPECT_TRUE(b.hasMessage("dev: read from 4\n", 1));
    // A debugger write traces as the one bus write, with no read before it.
    mfw::HUVEBase* huve = b.as<Component__Vanda4_System_Time_Synchronization_Control>().debugObject();
    ASSERT_NE(huve, nullptr);
    // The braces zero the whole record, so setting the first byte alone makes the written word
    // 0x000000cd.
    vrtapi::HUVEReg_t reg{};
    reg.regNumber = registerNumber(*huve, "SLVCHIP_GCNT_SYNC_CTRL");
    reg.bytes[0] = 0xcd;
    uint32_t written = 0;
    // Cleared so that the whole list can be compared: a hidden read in the debugger's path would
    // add a second entry.
    b.messages.clear();
    ASSERT_EQ(huve->HUVERegWrite(1, &reg, &written, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(b.messages, (std::vector<std::pair<int, std::string>>{{1, "dev: write of cd to 4\n"}}));
    EXPECT_TRUE(b.bus("pvbus_s").read32(0x004, &v));
    EXPECT_EQ(v, 0xcdu);
}

TEST(SecurityControlUnit, OnlySecureAccessesTakeEffect) {
    Bench b("Vanda4_SecurityControlUnit", {{"css_version", "0x12030"}, {"multi_chip_mode", "true"},
                                            {"chip_id", "2"}});
    std::array<Probe, 8> out;
    // The order matches the register bits from the top: names[i] belongs to bit 7 - i, so
    // spiden_sel is bit 7 and niden_int is bit 0. The checks below rely on this pairing with
    // out[i].
    const char* names[8] = {"spiden_sel",   "spiden_int",   "spniden_sel", "spniden_int",
                            "deviceen_sel", "deviceen_int", "niden_sel",   "niden_int"};
    for (int i = 0; i < 8; ++i) b.port(names[i]).connectTo(out[i].port);
    // The reset is left out at first, so that the value set at construction can be read before the
    // reset replaces it with the css_version parameter.
    b.control.configure({});
    b.control.init();
    pv::TransactionGenerator& sec = b.bus("pvbus_s");
    pv::TransactionGenerator& ns = b.bus("pvbus_s", true);
    uint32_t v = 0;
    EXPECT_TRUE(sec.read32(0x040, &v));
    EXPECT_EQ(v, 0x10041030u) << "construction value";
    b.control.reset(0);
    EXPECT_TRUE(sec.read32(0x040, &v));
    EXPECT_EQ(v, 0x12030u);
    EXPECT_TRUE(sec.read32(0xFE8, &v));
    EXPECT_EQ(v, 0x0Bu);
    // With chip_id 2 and multi_chip_mode on, the register shows the 2 in its low bits and bit 8
    // set.
    EXPECT_TRUE(sec.read32(0x500, &v));
    EXPECT_EQ(v, 0x102u);
    // A non-secure access is not refused on the bus: the read completes with 0, and the write
    // completes without changing an output. The probes being empty also shows that the reset drove
    // none of them.
    EXPECT_TRUE(ns.read32(0xFE0, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(ns.write32(0x014, 0xFF));
    for (auto& p : out) EXPECT_TRUE(p.levels.empty());
    // Offset 0x014 sets bits and 0x010 shows the result. Of 0xFF only 0xFC is kept, so the two
    // outputs of bits 1 and 0 receive no level.
    EXPECT_TRUE(sec.write32(0x014, 0xFF));
    EXPECT_TRUE(sec.read32(0x010, &v));
    EXPECT_EQ(v, 0xFCu);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i].states(), std::vector<S>{S::Set}) << names[i];
    EXPECT_TRUE(out[6].levels.empty());
    EXPECT_TRUE(out[7].levels.empty());
    // Offset 0x018 clears the bits written as 1: 0xFC without 0x4 is 0xF8. Bit 2 belongs to
    // out[5], which alone gets a new level; out[4] must not be sent its old one again.
    EXPECT_TRUE(sec.write32(0x018, 0x4));
    EXPECT_TRUE(sec.read32(0x010, &v));
    EXPECT_EQ(v, 0xF8u);
    EXPECT_EQ(out[5].states(), (std::vector<S>{S::Set, S::Clear}));
    EXPECT_EQ(out[4].states(), std::vector<S>{S::Set});
    // This register keeps 16 bits, so 0x12345 becomes 0x2345. The one at 0x028 keeps two, so 7
    // becomes 3.
    EXPECT_TRUE(sec.write32(0x030, 0x12345));
    EXPECT_TRUE(sec.read32(0x030, &v));
    EXPECT_EQ(v, 0x2345u);
    EXPECT_TRUE(sec.write32(0x028, 7));
    EXPECT_TRUE(sec.read32(0x028, &v));
    EXPECT_EQ(v, 3u);
    uint8_t byte = 1;
    EXPECT_TRUE(sec.read8(0xFE1, &byte));
    EXPECT_EQ(byte, 0);
    uint16_t half = 0;
    EXPECT_FALSE(sec.read16(0xFE1, &half));
    EXPECT_FALSE(sec.write16(0x030, 1));
}

TEST(SecurityControlUnit, ErrorsAndDebuggerAccess) {
    Bench b("Vanda4_SecurityControlUnit");
    Probe spiden;
    b.port("spiden_sel").connectTo(spiden.port);
    b.start();
    pv::TransactionGenerator& sec = b.bus("pvbus_s");
    uint32_t v = 1;
    // Invalid addresses are reported on standard output, whereas the write to the read-only
    // register further down arrives through the control side's message port. The two are therefore
    // checked in different ways.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sec.read32(0x00C, &v));
    EXPECT_TRUE(sec.write32(0x010, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dev: Access(read) Error: Invalid address 0xc\ndev: Access(write) Error: Invalid address 0x10\n");
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(sec.write32(0x500, 1));
    EXPECT_TRUE(b.hasMessage("Write to read only register SSC_CHIPID_ST", 0));
    EXPECT_TRUE(sec.read32(0xFE8, &v));
    EXPECT_EQ(v, 0x1Bu);
    // The debugger's register view has no security check.
    mfw::HUVEBase* huve = b.as<Component__Vanda4_SecurityControlUnit>().debugObject();
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVEReg_t reg;
    reg.regNumber = registerNumber(*huve, "SSC_DBGCFG_SET");
    // 0x80 is bit 7, the one that drives spiden_sel.
    reg.bytes[0] = 0x80;
    uint32_t written = 0;
    EXPECT_EQ(huve->HUVERegWrite(1, &reg, &written, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(spiden.states(), std::vector<S>{S::Set});
    // css_version and chip_id are held as 32-bit words: a wider write keeps its low 32 bits.
    auto& scu = b.as<Component__Vanda4_SecurityControlUnit>();
    for (const char* name : {"css_version", "chip_id"}) {
        const uint32_t id = scu.parameter_name_to_id(name);
        const int64_t wide = 0x1FFFFFFFFll;
        int64_t back = 0;
        EXPECT_EQ(scu.parameter_write_func(id, &wide), 0) << name;
        EXPECT_EQ(scu.parameter_read_func(id, &back), 0) << name;
        EXPECT_EQ(back, 0xFFFFFFFFll) << name;
    }
}

// The sensor with every input driven and its output read, started.
struct Sensor : Bench {
    Values temp;
    Signal_93 cluster;
    std::array<Signal_93, 8> cores;
    Values freq;
    explicit Sensor(const mfw::Params& p) : Bench("Temperature", p) {
        port("temperature").connectTo(temp.port);
        cluster.connectTo(port("cluster_powerdown"));
        for (int i = 0; i < 8; ++i) cores[i].connectTo(port("core_powerdown", i));
        freq.port.connectTo(port("freq_changed"));
        start();
    }
};

// One row for the formula test. Cores not listed in running stay powered down, and the text in
// what serves both as failure message and as source of the test's name.
struct TempCase {
    const char* what;
    int64_t coefficient;
    uint32_t hz;
    std::vector<uint32_t> running; // core indices powered up
    bool clusterOn;
    uint32_t expect;
};

class TemperatureCases : public testing::TestWithParam<TempCase> {};

TEST_P(TemperatureCases, Formula) {
    const TempCase& c = GetParam();
    Sensor b({{"core_coefficient", std::to_string(c.coefficient)}});
    b.freq.port.setValue(c.hz);
    // The ports carry power-down levels, so Clear means running and Set means off.
    for (uint32_t i : c.running) b.cores[i].setValue(S::Clear);
    // The cluster level comes last, after frequency and cores. Only the last temperature sent is
    // compared, so values sent during the set-up do not matter.
    b.cluster.setValue(c.clusterOn ? S::Clear : S::Set);
    ASSERT_FALSE(b.temp.seen.empty());
    EXPECT_EQ(b.temp.seen.back(), c.expect) << c.what;
}

// The result is MHz * coefficient / 100 * running cores / core count / 50 + 25 in unsigned whole
// numbers. For two of four cores at 2 GHz: 2000 * 100 / 100 = 2000, * 2 / 4 = 1000, / 50 = 20, +
// 25 = 45. With nothing running only 25 is left. A coefficient of -1 becomes 0xFFFFFFFF; times 100
// it wraps to 4294967196, and the remaining steps give 859018.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemperatureCases,
    testing::Values(TempCase{"two of four at 2 GHz", 100, 2000000000u, {0, 1}, true, 45},
                    TempCase{"coefficient 0", 0, 1000000000u, {0, 1, 2, 3}, true, 25},
                    TempCase{"cluster down", 100, 2000000000u, {0, 1, 2, 3}, false, 25},
                    TempCase{"index 5 beyond num_cores", 100, 2000000000u, {5}, true, 25},
                    TempCase{"negative coefficient wraps", -1, 100000000u, {0, 1, 2, 3}, true,
                             (0xFFFFFFFFu * 100u) / 100u * 4u / 4u / 50u + 25u}),
    [](const testing::TestParamInfo<TempCase>& info) {
        std::string s;
        // gtest accepts only letters, digits and underscores here, so "two of four at 2 GHz"
        // becomes two_of_four_at_2_GHz. Two rows must not end up with the same name. The cast
        // avoids passing a negative char to isalnum.
        for (const char* p = info.param.what; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return s;
    });

TEST(Temperature, RaisingNumCoresAfterInitStaysInBounds) {
    Sensor b({{"core_coefficient", "100"}, {"diagnostics", "2"}});
    int64_t eight = 8;
    auto& t = b.as<Component__Temperature>();
    // This id is num_cores. The write succeeds, but the per-core flags were sized at init for the
    // earlier count and do not grow with it.
    EXPECT_EQ(t.parameter_write_func(0x10000002, &eight), 0);
    testing::internal::CaptureStdout();
    b.cores[6].setValue(S::Clear); // no flag exists for core 6
    b.cluster.setValue(S::Clear);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dev: Cluster ON\ndev: temperature = 25\n");
    // One value in total: neither start() nor the change of core 6 sent a temperature, only the
    // cluster coming on did.
    EXPECT_EQ(b.temp.seen, std::vector<uint32_t>{25});
}

TEST(Temperature, NumbersAreDecimalWhateverTheStreamsFormat) {
    Sensor b({{"core_coefficient", "1000"}, {"diagnostics", "2"}, {"num_cores", "8"}});
    // Cluster and frequency are set before the capture starts, so their own diagnostic lines stay
    // out of the compared text.
    b.cluster.setValue(S::Clear);
    b.freq.port.setValue(3000000000u);
    testing::internal::CaptureStdout();
    std::cout << std::hex;
    b.cores[7].setValue(S::Clear); // 3000 MHz x 1000 / 100 / 8 / 50 + 25
    std::cout << 255 << '\n';
    std::cout << std::dec;
    // The number 100 would print as 64 if the device used the stream's hexadecimal setting, while
    // the 255 written by the test must still appear as ff.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dev: core number 7 ON\ndev: temperature = 100\nff\n");
    EXPECT_EQ(b.temp.seen.back(), 100u);
}

// The coefficient, the core count and the level are held as 32-bit words.
TEST(Temperature, ParametersAreHeldAs32BitWords) {
    Bench b("Temperature", {{"core_coefficient", "0x100000046"}});
    b.start();
    auto& t = b.as<Component__Temperature>();
    int64_t back = 0;
    EXPECT_EQ(t.parameter_read_func(0x1000005E, &back), 0);
    EXPECT_EQ(back, 0x46);
    // These are the ids of core_coefficient, num_cores and diagnostics, in that order. 0x100000003
    // loses its bit 32 and reads back as 3 in each.
    for (uint32_t id : {0x1000005Eu, 0x10000002u, 0x10000000u}) {
        const int64_t wide = 0x100000003ll;
        EXPECT_EQ(t.parameter_write_func(id, &wide), 0) << std::hex << id;
        EXPECT_EQ(t.parameter_read_func(id, &back), 0) << std::hex << id;
        EXPECT_EQ(back, 3) << std::hex << id;
    }
}

// A diagnostics level is a 32-bit word in every type: a wider write keeps its low 32 bits, and
// a level read back is zero-extended.
TEST(GeneratedDevicesShell, DiagnosticsLevelIsHeldAsA32BitWord) {
    for (const char* type : {"ClockGate", "ClockSelector", "FrequencyProbe",
                             "Vanda4_System_Time_Synchronization_Control", "Vanda2_Timer", "Temperature"}) {
        SCOPED_TRACE(type);
        Bench b(type);
        b.start();
        auto& shell = b.as<gen::ComponentShell>();
        const uint32_t id = shell.parameter_name_to_id("diagnostics");
        ASSERT_EQ(id, 0x10000000u);
        // A start value that no case expects, so a read that left it alone would be noticed.
        int64_t back = -7;
        // Each pair is the value written and the value read back: 2^32 leaves 0, -1 comes back as
        // the positive 0xFFFFFFFF, and 0x100000004 leaves 4.
        for (const auto& c : {std::pair<int64_t, int64_t>{0x100000000ll, 0}, {-1, 0xFFFFFFFFll}, {0x100000004ll, 4}}) {
            EXPECT_EQ(shell.parameter_write_func(id, &c.first), 0);
            EXPECT_EQ(shell.parameter_read_func(id, &back), 0);
            EXPECT_EQ(back, c.second) << std::hex << c.first;
        }
    }
}

// None of these types has a text parameter: each text accessor answers any id with its
// undefined-id line and 1, also when no value is given.
TEST(GeneratedDevicesShell, TextAccessorsReportTheIdEvenWithoutAValue) {
    for (const char* type :
         {"ClockGate", "ClockSelector", "ScalableClockControl", "ClusterClockControl", "SwitchedClockControl",
          "PLLControl", "Basal1_PLLControl", "FrequencyProbe", "SchedulerThread", "SchedulerThreadEvent",
          "ClockTimerThread64", "ClockTimerThread", "PLOVK_Watchdog", "Vanda2_Timer",
          "Vanda4_System_Time_Synchronization_Control", "Vanda4_SecurityControlUnit", "Temperature"}) {
        SCOPED_TRACE(type);
        // The device is only built, not started: the accessors have to answer before configure()
        // and init() as well.
        Bench b(type);
        auto* made = dynamic_cast<gen::ComponentShell*>(b.device.get());
        ASSERT_NE(made, nullptr);
        auto& shell = *made;
        const std::string text = "x";
        std::string back;
        const std::string t = type;
        // The first id is that of the integer parameter diagnostics where a type has one, the
        // second is undefined. The text accessors must treat both alike.
        for (const uint32_t id : {0x10000000u, 0x1FFFFFFFu}) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", id);
            testing::internal::CaptureStdout();
            // The calls without a value come first, then the same pair with one. Each pair prints
            // a read line and a write line, which is why the expected text is compared twice over.
            EXPECT_EQ(shell.parameter_read_string_func(id, nullptr), 1);
            EXPECT_EQ(shell.parameter_write_string_func(id, nullptr), 1);
            EXPECT_EQ(shell.parameter_read_string_func(id, &back), 1);
            EXPECT_EQ(shell.parameter_write_string_func(id, &text), 1);
            std::string expected;
            for (const char* f : {"parameter_read_string_func", "parameter_write_string_func"})
                expected += "error: Component__" + t + "::" + f + ": undefined parameter id '" + hex + "'\n";
            EXPECT_EQ(testing::internal::GetCapturedStdout(), expected + expected);
        }
        // The integer accessors still refuse a missing value before the id, without a line.
        testing::internal::CaptureStdout();
        // Id and value are both bad here. The result 3 with no output shows that the missing value
        // is noticed before the id is looked up.
        EXPECT_EQ(shell.parameter_read_func(0x1FFFFFFFu, nullptr), 3);
        EXPECT_EQ(shell.parameter_write_func(0x1FFFFFFFu, nullptr), 3);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

CLOCKS_TEST_SC_MAIN

// What every generated device of the timer family and of the control processors gets from the
// shell, seen as a debugger and a checkpointing tool see it: the one text register "ETFR" in its
// own group under the number the target advertises, the refusal to save a state the type does not
// checkpoint, and a child behind a parameter filter listed in the debug map as itself, the parent
// keeping a parameter proxy over it (an unfiltered child as itself, with no proxy).
TEST(GeneratedDevicesShell, ExtendedFeaturesRegisterCheckpointRefusalAndFilteredChildren) {
    // Bench links only the clock models itself, so the timer family has to be linked before the
    // first of its factories is looked up.
    timers::linkModels();
    const struct {
        const char* type;
        uint32_t ownRegisters; // 1: registers of its own in "Default"
        const char* filtered; // null: no child is filtered
        const char* plain;    // a child reached without a filter, or null
    } cases[] = {
        {"KT208_Timer", 1, "busslave", "counter0"},
        {"CounterModule", 0, nullptr, nullptr},
        {"KR103_RTC", 1, "busslave", nullptr},
        {"KW209_Watchdog", 1, "busslave", nullptr},
        {"MemoryMappedGenericTimer", 0, "busbase15", nullptr},
        {"MemoryMappedGenericWatchdog", 0, "busrefbase", nullptr},
        {"Doru_SCP_MHU", 1, nullptr, "pvbusslave"},
        {"PLOVK_Watchdog", 1, "busslave", nullptr},
        {"Vanda2_Timer", 0, nullptr, "counter"},
        {"Vanda4_System_Time_Synchronization_Control", 1, "pvbusslave", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        Bench b(c.type);
        b.start();
        mfw::MFWControlProtocol::HUVEMap map;
        b.control.populateHUVEMap(map, "");
        // Looks up a component by its path in the debug map and asks it for the debug interface.
        // It gives null if the path is absent, its entry is null or the interface is not offered.
        auto huveOf = [&](const std::string& key) -> vrtapi::HUVE* {
            auto it = map.find(key);
            if (it == map.end() || !it->second) return nullptr;
            return static_cast<vrtapi::HUVE*>(it->second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
        };
        vrtapi::HUVE* huve = huveOf("dev");
        ASSERT_NE(huve, nullptr);
        vrtapi::HUVETargetFeatures_t features;
        ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
        std::vector<std::string> groups;
        bool found = false;
        // Asks for one group at a time and has no upper limit of its own: an error status or an
        // empty answer ends the loop.
        for (uint32_t g = 0;; ++g) {
            vrtapi::HUVERegGroup_t group;
            uint32_t n = 0;
            if (huve->HUVERegGetGroups(g, 1, &n, &group) != vrtapi::HUVE_STATUS_OK || n == 0) break;
            groups.push_back(group.name);
            if (std::string(group.name) != "ExtendedTargetFeatureRegisterGroup") continue;
            ASSERT_EQ(group.numRegsInGroup, 1u);
            vrtapi::HUVERegInfo_t reg;
            uint32_t got = 0;
            // Registers are fetched by the group's own id, which need not equal its position g in
            // the list.
            ASSERT_EQ(huve->HUVERegGetMap(group.groupID, 0, 1, &got, &reg), vrtapi::HUVE_STATUS_OK);
            ASSERT_EQ(got, 1u);
            EXPECT_STREQ(reg.name, "ETFR");
            // Debuggers read the register by the number the target advertises.
            EXPECT_EQ(reg.regNumber, features.nExtendedTargetFeaturesRegNum);
            EXPECT_STREQ(reg.description, "Extended Target Features");
            EXPECT_EQ(reg.display, uint32_t(vrtapi::HUVE_REGTYPE_STRING));
            found = true;
        }
        EXPECT_TRUE(found);
        // Types with registers of their own list them in "Default", before the text register.
        ASSERT_FALSE(groups.empty());
        EXPECT_EQ(groups.back(), "ExtendedTargetFeatureRegisterGroup");
        EXPECT_EQ(groups.size(), c.ownRegisters ? 2u : 1u);
        if (c.ownRegisters) {
            EXPECT_EQ(groups.front(), "Default");
        }

        b.messages.clear();
        b.control.serializeState("root", nullptr);
        // The size is asserted first because the next line reads element 0. It also shows that the
        // refusal is reported once.
        ASSERT_EQ(b.messages.size(), 1u);
        EXPECT_EQ(b.messages[0], (std::pair<int, std::string>{-1, "dev : component needs serialization, but it "
                                                                  "hasn't been implemented yet!\n"}));

        auto* shell = dynamic_cast<gen::ComponentShell*>(b.device.get());
        ASSERT_NE(shell, nullptr);
        std::size_t proxies = 0;
        // Adds 1 for each child that has a proxy, so the sum can be compared with the number of
        // filtered children.
        for (const auto& child : shell->childComponents()) proxies += shell->parameterProxy(child->getName()) != nullptr;
        // The generic timer and watchdog filter each of their bus slaves; the others at most one child.
        const std::size_t filteredChildren = std::string(c.type) == "MemoryMappedGenericTimer"      ? 17u
                                             : std::string(c.type) == "MemoryMappedGenericWatchdog" ? 2u
                                             : c.filtered                                           ? 1u
                                                                                                    : 0u;
        EXPECT_EQ(proxies, filteredChildren);
        if (c.filtered) {
            auto it = map.find(std::string("dev.") + c.filtered);
            ASSERT_NE(it, map.end());
            ASSERT_NE(shell->parameterProxy(c.filtered), nullptr);
            // The map must hold the very object the proxy points to, that is the filtered child
            // and not the proxy in front of it.
            EXPECT_EQ(it->second, static_cast<vrtapi::CAInterface*>(shell->parameterProxy(c.filtered)->getTarget()));
            EXPECT_NE(huveOf(std::string("dev.") + c.filtered), nullptr);
        }
        if (c.plain) {
            EXPECT_NE(huveOf(std::string("dev.") + c.plain), nullptr);
            EXPECT_EQ(shell->parameterProxy(c.plain), nullptr);
        }
    }
}
