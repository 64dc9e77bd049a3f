// The memory-mapped generic watchdog: two stages against the system counter, refresh,
// security, the frames' registers and messages.
#include <gtest/gtest.h>

#include "timers_harness.h"
#include "vrtapi/huve.h"

using namespace timers_test;
using timers::GenericWatchdogCore;

namespace {

using namespace timers::watchdog_control_regs;
constexpr uint64_t kCtrl = CTRL_STATUS, kOffset = OFFSET, kCompareLo = COMPARE_LO, kCompareHi = COMPARE_HI;

struct Watchdog {
    Reports reports;
    GenericWatchdogCore core{"css.generic_watchdog", reports};
    FakeCounter counter;
    Probe ws0, ws1;
    explicit Watchdog(bool nonSecure = true, int64_t diagnostics = 0, int64_t productId = 0) {
        core.setNonSecure(nonSecure);
        core.setDiagnostics(diagnostics);
        core.setProductId(productId);
        counter.port.connectTo(core.cntvalueb);
        core.WS0.connectTo(ws0.port);
        core.WS1.connectTo(ws1.port);
        core.init();
        core.reset();
    }
    pv::Tx_Result ctlWrite(uint64_t off, uint64_t v, uint32_t bytes = 4, bool ns = false) {
        return writeAt([&](pv::WriteTransaction t) { return core.writeControlFrame(t); }, off, bytes, v, ns);
    }
    pv::Tx_Result refWrite(uint64_t off, uint64_t v, uint32_t bytes = 4, bool ns = false) {
        return writeAt([&](pv::WriteTransaction t) { return core.writeRefreshFrame(t); }, off, bytes, v, ns);
    }
    uint64_t ctl(uint64_t off, uint32_t bytes = 4, bool ns = false) {
        uint64_t v = 0;
        EXPECT_EQ(readAt([&](pv::ReadTransaction t) { return core.readControlFrame(t); }, off, bytes, v, ns),
                  pv::Tx_Result::OK);
        return v;
    }
    pv::Tx_Result refRead(uint64_t off, uint32_t bytes, uint64_t& v, bool ns = false) {
        return readAt([&](pv::ReadTransaction t) { return core.readRefreshFrame(t); }, off, bytes, v, ns);
    }
};

} // namespace

TEST(GenericWatchdog, TwoStagesThenRefreshStartsAFullPeriod) {
    Watchdog w;
    EXPECT_FALSE(w.ws0.set());
    EXPECT_FALSE(w.ws1.set());
    w.counter.count = 1000;
    ASSERT_EQ(w.ctlWrite(kOffset, 100), pv::Tx_Result::OK);
    ASSERT_EQ(w.ctlWrite(kCtrl, 1), pv::Tx_Result::OK);
    EXPECT_EQ(w.ctl(kCompareLo), 1100u);
    w.counter.advanceTo(1099);
    EXPECT_FALSE(w.ws0.set());
    w.counter.advanceTo(1100);
    EXPECT_TRUE(w.ws0.set());
    EXPECT_EQ(w.ctl(kCtrl), 0x3u);
    EXPECT_EQ(w.ctl(kCompareLo), 1200u);
    // A refresh in the first stage clears it and starts again from the count.
    w.counter.count = 1150;
    ASSERT_EQ(w.refWrite(0x000, 0xDEAD), pv::Tx_Result::OK);
    EXPECT_FALSE(w.ws0.set());
    EXPECT_EQ(w.ctl(kCtrl), 0x1u);
    EXPECT_EQ(w.ctl(kCompareLo), 1250u);
    w.counter.advanceTo(1200); // the old request: ignored
    EXPECT_FALSE(w.ws0.set());
    w.counter.advanceTo(1250);
    EXPECT_TRUE(w.ws0.set());
    w.counter.advanceTo(1349);
    EXPECT_FALSE(w.ws1.set());
    w.counter.advanceTo(1350);
    EXPECT_TRUE(w.ws1.set());
    EXPECT_EQ(w.ctl(kCtrl), 0x7u);
    // Disabling clears both stages and both signals.
    ASSERT_EQ(w.ctlWrite(kCtrl, 0), pv::Tx_Result::OK);
    EXPECT_FALSE(w.ws0.set());
    EXPECT_FALSE(w.ws1.set());
    EXPECT_EQ(w.ctl(kCtrl), 0u);
}

TEST(GenericWatchdog, OffsetZeroRunsBothStagesAtOnce) {
    Watchdog w;
    w.counter.count = 50;
    ASSERT_EQ(w.ctlWrite(kCtrl, 1), pv::Tx_Result::OK);
    EXPECT_TRUE(w.ws0.set());
    EXPECT_TRUE(w.ws1.set());
    EXPECT_EQ(w.ctl(kCtrl), 0x7u);
    // Upper control bits are kept; the refresh clears the status bits.
    Watchdog u;
    ASSERT_EQ(u.ctlWrite(kOffset, 10), pv::Tx_Result::OK);
    ASSERT_EQ(u.ctlWrite(kCtrl, 0xFFFFFFFF), pv::Tx_Result::OK);
    EXPECT_EQ(u.ctl(kCtrl), 0xFFFFFFF9u);
}

TEST(GenericWatchdog, DisabledWatchdogIgnoresItsCallbacks) {
    Watchdog w;
    ASSERT_EQ(w.ctlWrite(kOffset, 5), pv::Tx_Result::OK); // refresh while disabled
    EXPECT_EQ(w.counter.requests, std::vector<uint64_t>{5});
    w.counter.advanceTo(10);
    EXPECT_FALSE(w.ws0.set());
    EXPECT_EQ(w.ctl(kCtrl), 0u);
}

TEST(GenericWatchdog, EveryRefreshAndCompareWriteIsRequested) {
    Watchdog w;
    ASSERT_EQ(w.ctlWrite(kOffset, 1000), pv::Tx_Result::OK);
    ASSERT_EQ(w.ctlWrite(kCtrl, 1), pv::Tx_Result::OK);
    for (uint64_t c = 0; c < 200; ++c) {
        w.counter.count = c;
        ASSERT_EQ(w.refWrite(0, 1), pv::Tx_Result::OK);
    }
    ASSERT_EQ(w.counter.requests.size(), 202u) << "the offset write, the enabling and each refresh";
    EXPECT_EQ(w.counter.requests[2], 1000u);
    EXPECT_EQ(w.counter.requests[201], 1199u);
    EXPECT_EQ(w.ctl(kCompareLo), 1199u);
    w.counter.advanceTo(1000);
    EXPECT_FALSE(w.ws0.set()) << "an early callback is ignored";
    w.counter.advanceTo(1199);
    EXPECT_TRUE(w.ws0.set());
    ASSERT_EQ(w.counter.requests.size(), 203u) << "the second stage";
    EXPECT_EQ(w.counter.requests.back(), 2199u);
    // Compare writes request while enabled.
    ASSERT_EQ(w.ctlWrite(kCompareLo, 5000), pv::Tx_Result::OK);
    ASSERT_EQ(w.ctlWrite(kCompareHi, 0), pv::Tx_Result::OK);
    EXPECT_EQ(w.counter.requests.size(), 205u);
    // An 8-byte write sets both compare words; an 8-byte read returns only the low one.
    ASSERT_EQ(w.ctlWrite(kCompareLo, 0x0000000500000010ull, 8), pv::Tx_Result::OK);
    EXPECT_EQ(w.core.compare(), 0x0000000500000010ull);
    EXPECT_EQ(w.ctl(kCompareLo, 8), 0x10u);
    EXPECT_EQ(w.ctl(kCompareHi), 0x5u);
    EXPECT_EQ(w.ctlWrite(kCompareHi, 1, 8), pv::Tx_Result::ABORT);
}

TEST(GenericWatchdog, SecureOnlyDeviceAndRegisterWindows) {
    Watchdog w(false, 0, 0x1AB);
    EXPECT_TRUE(w.core.secureOnly());
    EXPECT_EQ(w.ctl(0xFCC), 0xAB000051u);
    EXPECT_EQ(w.ctl(0xFCC, 4, true), 0u);
    ASSERT_EQ(w.ctlWrite(kCtrl, 1, 4, true), pv::Tx_Result::OK);
    EXPECT_EQ(w.ctl(kCtrl), 0u);
    uint64_t v = 0;
    EXPECT_EQ(w.refRead(0x002, 4, v, true), pv::Tx_Result::OK) << "no width check for a refused access";
    EXPECT_EQ(w.refWrite(0x000, 1, 2), pv::Tx_Result::ABORT);
    ASSERT_EQ(w.refRead(0xFE2, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0xB0u) << "the low half whatever the lane";
    EXPECT_EQ(w.ctl(0xFE0), 0xB1u);
    EXPECT_EQ(w.ctl(0xFE8), 0x2Du);
    ASSERT_EQ(w.refRead(0x004, 4, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(w.reports.has("css.generic_watchdog: Refresh Frame access(read) error: Invalid address 0x4\n", 0));
    ASSERT_EQ(w.refWrite(0x008, 1), pv::Tx_Result::OK);
    EXPECT_TRUE(w.reports.has("css.generic_watchdog: Refresh Frame access(write) error: invalid address 0x8\n", 0));
    EXPECT_EQ(w.ctl(0x022, 2), 0u);
    EXPECT_TRUE(w.reports.has("css.generic_watchdog: Control Frame access(read) error: Invalid address 0x20\n", 0));
    const std::size_t n = w.reports.all.size();
    ASSERT_EQ(w.ctlWrite(0x100, 1), pv::Tx_Result::OK);
    EXPECT_EQ(w.reports.all.size(), n) << "control-frame writes elsewhere are silent";
}

TEST(GenericWatchdog, DiagnosticsReportEveryAccessAndCallback) {
    Watchdog w(true, 1);
    EXPECT_TRUE(w.reports.has("css.generic_watchdog: device is configured Non-Secure\n", 1));
    w.ctl(kOffset, 8);
    w.refWrite(0, 0x12);
    w.refWrite(0, 0x12, 2);
    w.core.setEnabled(true);
    w.core.eventUpdate();
    w.core.signalUpdate();
    const char* expected[] = {
        "css.generic_watchdog: Control Frame read at offset 0x8, width=3\n",
        "css.generic_watchdog: Refresh Frame write at offset 0x0, width=2, data=0x12\n",
        "css.generic_watchdog: Refresh Frame write at offset 0x0, width=1, data=0x12\n",
        "==> generating Abort\n",
        "css.generic_watchdog: CounterInterface::setEnabled(1) has been invoked\n",
        "css.generic_watchdog: CounterInterface::eventUpdate() unexpectedly invoked: watchdog is disabled\n",
        "css.generic_watchdog: CounterInterface::signalUpdate() invoked: watchdog is disabled\n",
    };
    for (const char* e : expected) EXPECT_TRUE(w.reports.has(e, 0)) << e << "\n" << w.reports.text();
}

TEST(GenericWatchdogComponent, ResetInputAndParametersThroughTheShell) {
    Bench b("MemoryMappedGenericWatchdog", {{"NONSECURE", "true"}, {"product_id", "0x1AB"}});
    FakeCounter counter;
    counter.port.connectTo(b.device->findPort("cntvalueb"));
    Probe ws0, ws1;
    b.device->findPort("WS0").connectTo(ws0.port);
    b.device->findPort("WS1").connectTo(ws1.port);
    b.start();
    auto& ctl = b.bus("ctl_pvbus_s", true);
    auto& ref = b.bus("ref_pvbus_s", true);
    uint32_t v = 0;
    ASSERT_TRUE(ref.read32(0xFCC, &v));
    EXPECT_EQ(v, 0xAB000051u);
    ASSERT_TRUE(ctl.write32(kOffset, 0));
    ASSERT_TRUE(ctl.write32(kCtrl, 1));
    EXPECT_TRUE(ws1.set()) << "offset 0 runs both stages at once";
    Quorvel_Top_NMS::Signal_93 line;
    line.connectTo(b.device->findPort("reset_in"));
    line.setValue(mfw::Signal::Set);
    EXPECT_FALSE(ws0.set());
    EXPECT_FALSE(ws1.set());
    ASSERT_TRUE(ctl.read32(kCtrl, &v));
    EXPECT_EQ(v, 0u);
    auto* wd = b.as<Quorvel_Top_NMS::Component__MemoryMappedGenericWatchdog>();
    int64_t id = 0;
    ASSERT_EQ(wd->parameter_read_func(0x100000a5, &id), 0u);
    EXPECT_EQ(id, 0xAB);
    EXPECT_EQ(wd->getPropertyText("component_type"), "Peripheral");
    EXPECT_EQ(wd->getPropertyText("version"), "unreleased");
    EXPECT_TRUE(b.messages.empty()) << b.messageText();
}

// The shell's initVariables has nothing to set for this type: the model keeps its state.
TEST(GenericWatchdogComponent, InitVariablesLeavesTheModelAlone) {
    Bench b("MemoryMappedGenericWatchdog");
    FakeCounter counter;
    counter.port.connectTo(b.device->findPort("cntvalueb"));
    b.start();
    auto& ctl = b.bus("ctl_pvbus_s");
    ASSERT_TRUE(ctl.write32(kOffset, 40));
    ASSERT_TRUE(ctl.write32(kCtrl, 1));
    ASSERT_TRUE(ctl.write32(kCompareHi, 7));
    auto* wd = b.as<Quorvel_Top_NMS::Component__MemoryMappedGenericWatchdog>();
    wd->initVariables();
    uint32_t v = 0;
    ASSERT_TRUE(ctl.read32(kCtrl, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_TRUE(ctl.read32(kOffset, &v));
    EXPECT_EQ(v, 40u);
    ASSERT_TRUE(ctl.read32(kCompareHi, &v));
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(b.messages.empty()) << b.messageText();
}

// A debugger's parameter write reaches the running device: IIDR shows the new product identifier
// and the diagnostics report the next access, with no reset in between; NONSECURE waits for init.
TEST(GenericWatchdogComponent, DebuggerParameterWritesTakeEffectAtOnce) {
    Bench b("MemoryMappedGenericWatchdog", {{"product_id", "0x1AB"}});
    b.start();
    auto* wd = b.as<Quorvel_Top_NMS::Component__MemoryMappedGenericWatchdog>();
    ASSERT_NE(wd->debugObject(), nullptr);
    vrtapi::HUVE& huve = *wd->debugObject();
    auto set = [&](uint32_t id, int64_t value) {
        vrtapi::HUVEParameterValue_t v(id, vrtapi::HUVE_PARAM_INT, value, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        EXPECT_EQ(huve.HUVESetParameters(1, &v, &error), vrtapi::HUVE_STATUS_OK) << std::hex << id;
    };
    auto& ref = b.bus("ref_pvbus_s");
    auto& nsRef = b.bus("ref_pvbus_s", true);
    uint32_t v = 0;
    ASSERT_TRUE(ref.read32(0xFCC, &v));
    EXPECT_EQ(v, 0xAB000051u);
    set(0x100000a5, 0x312); // product_id
    ASSERT_TRUE(ref.read32(0xFCC, &v));
    EXPECT_EQ(v, 0x12000051u);
    EXPECT_TRUE(b.messages.empty()) << b.messageText();
    set(0x10000000, 1); // diagnostics
    ASSERT_TRUE(ref.read32(0xFCC, &v));
    EXPECT_EQ(b.messageText(), "dev: Refresh Frame read at offset 0xfcc, width=2\n");
    // The device stays secure-only until the next init.
    set(0x10000096, 1); // NONSECURE
    b.messages.clear();
    v = 7;
    ASSERT_TRUE(nsRef.read32(0xFCC, &v));
    EXPECT_EQ(v, 0u);
    b.control.init();
    ASSERT_TRUE(nsRef.read32(0xFCC, &v));
    EXPECT_EQ(v, 0x12000051u);
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
