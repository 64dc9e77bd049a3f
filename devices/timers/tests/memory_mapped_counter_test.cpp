// The system counter: counting with simulated and host time, the frames, scaling, compare
// requests served to a real generic timer, the counter reset line and the checkpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cp/serialization.h"
#include "mfw/factory.h"
#include "rzo/trace_interface.h"
#include "vp_testing/trace_listener.h"
#include "serial/realtime_clock_timer.h"
#include "timers/memory_mapped_counter.h"
#include "timers_harness.h"

using namespace timers_test;

namespace {

// Keeps the model's registration linked into the test.
// Links the model (and its registration by type name) into this program.
const char* counterType() {
    new_MemoryMappedCounterModuleComponentFactory()->release();
    return "MemoryMappedCounterModule";
}

constexpr uint64_t kCNTCR = 0x000, kCNTSR = 0x004, kCNTCV = 0x008, kCNTCV_HI = 0x00C, kCNTSCR = 0x010,
                   kCNTID = 0x01C, kCNTFID0 = 0x020;

// The counter on a 1 kHz clock (one tick per simulated millisecond), with a timer-side probe
// on its counter port.
struct Counter : Bench {
    Quorvel_Top_NMS::CounterInterface_93 client;
    std::vector<uint64_t> signalTimesPs, eventTimesPs;
    std::vector<bool> enables;

    explicit Counter(const mfw::Params& params = {}, bool withClient = true) : Bench(counterType(), params) {
        connectClock("clk_in");
        if (withClient) {
            client.signalUpdate.bindFunction([this]() { signalTimesPs.push_back(nowPs()); });
            client.eventUpdate.bindFunction([this]() { eventTimesPs.push_back(nowPs()); });
            client.setEnabled.bindFunction([this](bool e) { enables.push_back(e); });
            // The counter side connects, as a composition does.
            device->findPort("cntvalueb").connectTo(client);
        }
        start();
    }
    MemoryMappedCounterModule& module() { return *as<MemoryMappedCounterModule>(); }
    uint32_t ctl(uint64_t off) {
        uint32_t v = 0;
        EXPECT_TRUE(bus("pvbus_control_s").read32(off, &v)) << std::hex << off;
        return v;
    }
    void setCtl(uint64_t off, uint32_t v) { ASSERT_TRUE(bus("pvbus_control_s").write32(off, v)) << std::hex << off; }
    uint64_t count() { return client.getCounterValue(); }
};

} // namespace

TEST(MemoryMappedCounter, StaysDisabledAtZeroByDefault) {
    Counter k;
    k.runFor(1.0);
    EXPECT_EQ(k.ctl(kCNTCV), 0u);
    EXPECT_EQ(k.count(), 0u);
    EXPECT_EQ(k.ctl(kCNTSR), 0u);
    EXPECT_EQ(k.ctl(kCNTCR), 0u);
    EXPECT_EQ(k.ctl(kCNTFID0), 100000000u);
}

TEST(MemoryMappedCounter, StartsFromResetWithStartAtDefault) {
    Counter k(mfw::Params{{"non_arch_start_at_default", "1"}});
    k.runFor(1.0);
    EXPECT_EQ(k.ctl(kCNTCV), 1000u);
    EXPECT_EQ(k.ctl(kCNTSR), 0x100u);
    EXPECT_EQ(k.ctl(kCNTCR), 0x101u);
    ASSERT_FALSE(k.enables.empty());
    EXPECT_TRUE(k.enables.back());
}

TEST(MemoryMappedCounter, DisableKeepsTheCountAndCntcvSetsTheNextStart) {
    Counter k;
    k.setCtl(kCNTCR, 1);
    k.runFor(0.5);
    k.setCtl(kCNTCR, 0);
    EXPECT_EQ(k.count(), 500u);
    k.runFor(0.5);
    EXPECT_EQ(k.ctl(kCNTCV), 500u) << "a disabled counter stands";
    k.setCtl(kCNTCR, 1);
    k.runFor(0.25);
    EXPECT_EQ(k.count(), 750u) << "enabling again continues";

    // Writes of the count and scale while enabled are refused with a warning, bus OK.
    k.setCtl(kCNTCV, 7);
    k.setCtl(kCNTCV_HI, 7);
    k.setCtl(kCNTSCR, 7);
    uint64_t v = 7;
    EXPECT_TRUE(k.bus("pvbus_control_s").write64(kCNTCV, v));
    EXPECT_EQ(k.count(), 750u);
    EXPECT_EQ(k.ctl(kCNTSCR), 0u);
    EXPECT_EQ(k.module().warnings(),
              (std::vector<std::string>{"a write to CNTCV_LO when counter is enabled",
                                        "a write to CNTCV_HI when counter is enabled",
                                        "a write to CNTSCR when counter is enabled",
                                        "a write to CNTCV when counter is enabled"}));

    k.setCtl(kCNTCR, 0);
    k.setCtl(kCNTCV, 0x10);
    k.setCtl(kCNTCV_HI, 0x2);
    uint64_t whole = 0;
    ASSERT_TRUE(k.bus("pvbus_control_s").read64(kCNTCV, &whole));
    EXPECT_EQ(whole, 0x200000010ull);
    k.setCtl(kCNTCR, 1);
    k.runFor(0.1);
    EXPECT_EQ(k.count(), 0x200000010ull + 100);
    EXPECT_EQ(k.ctl(kCNTCV_HI), 2u);
}

// A trace plugin finds the warning source on the counter's debug interface and hears each
// refused write with its reason.
TEST(MemoryMappedCounter, RefusedWritesAreHeardOnTheWarningTraceThroughTheDebugMap) {
    Counter k(mfw::Params{{"has_counter_scaling", "1"}});
    mfw::MFWControlProtocol::HUVEMap map;
    k.control.populateHUVEMap(map, "");
    ASSERT_EQ(map.count("dev"), 1u);
    auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
        map["dev"]->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 0, nullptr));
    ASSERT_NE(trace, nullptr);
    auto* source = static_cast<mfw::EventSourceBase*>(trace->getTraceSourceByName("ArchMsg.Warning.UnknownBehaviour"));
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->getDescription(),
                 "Behaviour is architecturally UNKNOWN.\nDISPLAY UNKNOWN behaviour triggered due to %{REASON}");
    ASSERT_EQ(source->getNumFields(), 1u);
    EXPECT_STREQ(source->getField(0)->getName(), "REASON");
    EXPECT_STREQ(source->getField(0)->getDescription(), "The reason for the UNKNOWN behaviour");
    vp_testing::TraceListener heard;
    heard.listen(*source);
    k.setCtl(kCNTCR, 1);
    k.setCtl(kCNTCV_HI, 7);
    k.setCtl(kCNTCR, 5);
    using Events = std::vector<std::vector<std::string>>;
    EXPECT_EQ(heard.events, (Events{{"a write to CNTCV_HI when counter is enabled"},
                                   {"changing CNTCR.SCEN while CNTCR.EN is set"}}));
}

TEST(MemoryMappedCounter, FrameWidthsAlignmentAndIdentification) {
    Counter k(mfw::Params{{"cntpidr4567_C", "0x04000000"}, {"cntpidr0123_C", "0x9CB00B00"}, {"cntcidr0123_C", "0x0DF005B1"},
               {"cntpidr0123_R", "0x9DB00B00"}});
    Counter wi(mfw::Params{{"readonly_is_WI", "true"}});
    auto& c = k.bus("pvbus_control_s");
    uint64_t v64 = 0;
    uint16_t v16 = 0;
    uint8_t v8 = 0;
    EXPECT_FALSE(c.read64(kCNTCV_HI, &v64)) << "a 64-bit read must be aligned to 8";
    EXPECT_FALSE(c.read16(0x001, &v16));
    EXPECT_FALSE(c.write16(kCNTCR, 1)) << "writes are 32 bits (or 64 at CNTCV)";
    EXPECT_FALSE(c.write64(kCNTCR, 1));
    EXPECT_TRUE(c.read64(kCNTFID0, &v64));
    EXPECT_EQ(v64, 100000000u) << "other 64-bit reads give the register zero-extended";
    EXPECT_TRUE(c.read8(kCNTFID0 + 3, &v8));
    EXPECT_EQ(v8, 0x05) << "byte lanes of the 32-bit register";
    EXPECT_EQ(k.ctl(0x024), 0u) << "the frequency table ends after CNTFID0";
    EXPECT_EQ(k.ctl(kCNTID), 0u);
    const std::pair<uint64_t, uint32_t> ids[] = {{0xFD0, 0x04}, {0xFD4, 0x00}, {0xFE0, 0x9C}, {0xFE4, 0xB0},
                                                  {0xFE8, 0x0B}, {0xFEC, 0x00}, {0xFF0, 0x0D}, {0xFFC, 0xB1}};
    for (const auto& id : ids) EXPECT_EQ(k.ctl(id.first), id.second) << std::hex << id.first;
    k.setCtl(kCNTCR, 0x105);
    EXPECT_EQ(k.ctl(kCNTCR), 0x101u) << "SCEN needs counter scaling";
    EXPECT_EQ(k.ctl(kCNTSR), 0x100u) << "FCREQ[0] is acknowledged";

    auto& r = k.bus("pvbus_read_s");
    uint32_t v32 = 0;
    EXPECT_FALSE(r.write32(0x000, 1)) << "the read frame refuses writes";
    EXPECT_TRUE(r.read32(0xFE0, &v32));
    EXPECT_EQ(v32, 0x9Du);
    k.runFor(0.01);
    EXPECT_TRUE(r.read64(0x000, &v64));
    EXPECT_EQ(v64, 10u);

    EXPECT_TRUE(wi.bus("pvbus_read_s").write32(0x000, 1));
    EXPECT_EQ(wi.count(), 0u);
}

// Integer parameters are 32-bit words: a wider value keeps its low 32 bits.
TEST(MemoryMappedCounter, IntegerParametersKeepTheirLow32Bits) {
    Counter k(mfw::Params{{"base_frequency", "0x100000005"}, {"cntpidr0123_C", "0x1A1B2C3D4"}});
    EXPECT_EQ(k.ctl(kCNTFID0), 5u);
    EXPECT_EQ(k.ctl(0xFE0), 0xA1u) << "PIDR0: bits 31:24";
}

TEST(MemoryMappedCounter, ScalingAppliesToTicksAfterTheStartAndArmsComparesOnTime) {
    Counter k(mfw::Params{{"has_counter_scaling", "1"}});
    EXPECT_EQ(k.ctl(kCNTID), 1u);
    k.setCtl(kCNTSCR, 0x02000000); // 2.0
    k.setCtl(kCNTCV, 100);
    k.setCtl(kCNTCR, 0x5);
    EXPECT_EQ(k.ctl(kCNTCR), 0x5u);
    k.runFor(0.1);
    EXPECT_EQ(k.count(), 100u + 2 * 100) << "the start value is not scaled";
    // Half speed from here on; a compare 50 counts ahead is 100 ticks away.
    k.setCtl(kCNTCR, 0);
    k.setCtl(kCNTSCR, 0x00800000);
    k.setCtl(kCNTCR, 0x5);
    const uint64_t from = k.count();
    k.client.requestSignalUpdate(from + 50);
    k.runFor(0.0995);
    EXPECT_TRUE(k.signalTimesPs.empty()) << "never early";
    k.runFor(0.001);
    ASSERT_EQ(k.signalTimesPs.size(), 1u);
    EXPECT_EQ(k.signalTimesPs[0], 200 * kPsPerMs);
    EXPECT_EQ(k.count(), from + 50);

    // SCEN with CNTSCR 0: the count stands and no compare is armed.
    k.setCtl(kCNTCR, 0);
    k.setCtl(kCNTSCR, 0);
    k.setCtl(kCNTCR, 0x5);
    const uint64_t standing = k.count();
    k.client.requestSignalUpdate(standing + 1);
    k.runFor(0.1);
    EXPECT_EQ(k.count(), standing);
    EXPECT_EQ(k.signalTimesPs.size(), 1u);
}

TEST(MemoryMappedCounter, CompareRequestsFireInOrderOnceEachAndAtOnceWhenReached) {
    Counter k;
    k.setCtl(kCNTCR, 1);
    k.runFor(0.01);
    k.client.requestSignalUpdate(5);
    ASSERT_EQ(k.signalTimesPs.size(), 1u) << "a reached value is answered at once";
    EXPECT_TRUE(k.module().pendingSignalValues().empty());
    for (uint64_t at : {200, 100, 100, 200, 100}) k.client.requestSignalUpdate(at);
    EXPECT_EQ(k.module().pendingSignalValues(), (std::vector<uint64_t>{100, 100, 100, 200, 200}))
        << "every request is held, repeats too";
    k.client.requestEventUpdate(150);
    k.runFor(0.5);
    EXPECT_EQ(k.signalTimesPs, (std::vector<uint64_t>{10 * kPsPerMs, 100 * kPsPerMs, 200 * kPsPerMs}));
    EXPECT_EQ(k.eventTimesPs, (std::vector<uint64_t>{150 * kPsPerMs}));
    EXPECT_TRUE(k.module().pendingSignalValues().empty());

    // Disabled, the requests wait; they are served after the next enable.
    k.setCtl(kCNTCR, 0);
    k.client.requestSignalUpdate(600);
    k.runFor(0.2);
    EXPECT_EQ(k.signalTimesPs.size(), 3u);
    k.setCtl(kCNTCR, 1);
    k.runFor(0.2);
    ASSERT_EQ(k.signalTimesPs.size(), 4u);
    EXPECT_EQ(k.signalTimesPs[3], (700 + 100) * kPsPerMs);
}

// An expiry takes the value it fired for before telling the timer and the rest it reached after:
// a checkpoint taken from inside the callback still holds the other requests.
TEST(MemoryMappedCounter, AnExpiryTakesItsOwnValueBeforeTheCallback) {
    Counter k;
    std::vector<uint64_t> heldInCallback;
    k.client.signalUpdate.bindFunction([&]() {
        cp::SaveSerializer save(nullptr);
        k.module().serialize("root", &save);
        const mfw::JSONValue& points = save.document().getMember("internal").getMember("signalcbpoints");
        for (uint64_t i = 0; i < points.arraySize(); ++i) heldInCallback.push_back(points.at(i).rawUnsigned());
    });
    k.setCtl(kCNTCR, 1);
    for (uint64_t at : {100, 100, 200}) k.client.requestSignalUpdate(at);
    k.runFor(0.15);
    EXPECT_EQ(heldInCallback, (std::vector<uint64_t>{100, 200}));
    EXPECT_EQ(k.module().pendingSignalValues(), (std::vector<uint64_t>{200})) << "the repeat is reached too";
}

// A real generic timer whose count comes from the counter's `cntvalueb`, its first frame's
// physical interrupt probed.
struct RealTimer {
    Reports reports;
    timers::GenericTimerCore timer{"top.timer", reports};
    Probe irq;
    explicit RealTimer(Counter& k) {
        timer.cntpsirq[0].connectTo(irq.port);
        EXPECT_TRUE(k.device->findPort("cntvalueb").connectTo(timer.cntvalueb));
        timer.init();
    }
    pv::Tx_Result ctlWrite(uint64_t off, uint64_t v) {
        return writeAt([&](pv::WriteTransaction t) { return timer.writeControlFrame(t); }, off, 4, v);
    }
    pv::Tx_Result frameWrite(uint64_t off, uint64_t v, uint32_t bytes) {
        return writeAt([&](pv::WriteTransaction t) { return timer.writeTimerFrame(0, true, t); }, off, bytes, v);
    }
    uint64_t frameRead(uint64_t off) {
        uint64_t v = 0;
        EXPECT_EQ(readAt([&](pv::ReadTransaction t) { return timer.readTimerFrame(0, true, t); }, off, 8, v),
                  pv::Tx_Result::OK);
        return v;
    }
};

TEST(MemoryMappedCounter, ServesARealGenericTimer) {
    Counter k({}, false);
    RealTimer rt(k);
    Probe& irq = rt.irq;
    auto ctlWrite = [&](uint64_t off, uint64_t v) { return rt.ctlWrite(off, v); };
    auto frameWrite = [&](uint64_t off, uint64_t v, uint32_t bytes) { return rt.frameWrite(off, v, bytes); };
    auto frameRead = [&](uint64_t off) { return rt.frameRead(off); };
    ASSERT_EQ(ctlWrite(0x040, 0x3F), pv::Tx_Result::OK);
    ASSERT_EQ(frameWrite(0x02C, 1, 4), pv::Tx_Result::OK);
    ASSERT_EQ(frameWrite(0x020, 300, 8), pv::Tx_Result::OK);
    k.setCtl(kCNTCR, 1);
    k.runFor(0.25);
    EXPECT_EQ(frameRead(0x000), 250u) << "the timer's CNTPCT is the system count";
    EXPECT_EQ(irq.count(mfw::Signal::Set), 0u);
    k.runFor(0.1);
    EXPECT_EQ(irq.firstSetAt(), static_cast<int64_t>(300 * kPsPerMs));
    // Every write of a compare value is requested, repeats too, and each is held until reached.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(frameWrite(0x020, 1000, 8), pv::Tx_Result::OK);
    EXPECT_EQ(k.module().pendingSignalValues(), std::vector<uint64_t>(100, 1000));
}

TEST(MemoryMappedCounter, AReplacedCompareValueOfARealTimerStillCallsBack) {
    Counter k({}, false);
    RealTimer rt(k);
    Probe& irq = rt.irq;
    auto ctlWrite = [&](uint64_t off, uint64_t v) { return rt.ctlWrite(off, v); };
    auto frameWrite = [&](uint64_t off, uint64_t v, uint32_t bytes) { return rt.frameWrite(off, v, bytes); };
    ASSERT_EQ(ctlWrite(0x040, 0x3F), pv::Tx_Result::OK);
    // The frame is disabled while its compare value moves to 100, 300 and back to 200.
    for (uint64_t v : {100u, 300u, 200u}) ASSERT_EQ(frameWrite(0x020, v, 8), pv::Tx_Result::OK);
    k.setCtl(kCNTCR, 1);
    k.runFor(0.25);
    ASSERT_EQ(frameWrite(0x02C, 1, 4), pv::Tx_Result::OK);
    EXPECT_EQ(irq.count(mfw::Signal::Set), 0u) << "enabling does not evaluate";
    k.runFor(0.2);
    EXPECT_EQ(irq.firstSetAt(), static_cast<int64_t>(300 * kPsPerMs)) << "the callback for 300 evaluates";
}

TEST(MemoryMappedCounter, EveryRequestOfARealWatchdogCallsBack) {
    Counter k({}, false);
    Reports reports;
    timers::GenericWatchdogCore dog("top.dog", reports);
    dog.setDiagnostics(1);
    Probe ws0;
    dog.WS0.connectTo(ws0.port);
    ASSERT_TRUE(k.device->findPort("cntvalueb").connectTo(dog.cntvalueb));
    dog.init();
    dog.reset();
    auto ctlWrite = [&](uint64_t off, uint64_t v) {
        return writeAt([&](pv::WriteTransaction t) { return dog.writeControlFrame(t); }, off, 4, v);
    };
    k.setCtl(kCNTCR, 1);
    // Each offset write refreshes, disabled or not: compare values 100, then 200.
    ASSERT_EQ(ctlWrite(0x008, 100), pv::Tx_Result::OK);
    ASSERT_EQ(ctlWrite(0x008, 200), pv::Tx_Result::OK);
    k.runFor(0.5);
    std::size_t callbacks = 0;
    for (const auto& m : reports.all)
        callbacks += m.second == "top.dog: CounterInterface::signalUpdate() invoked: watchdog is disabled\n";
    EXPECT_EQ(callbacks, 2u) << reports.text();
    EXPECT_FALSE(ws0.set());
}

TEST(MemoryMappedCounter, ServesARealGenericWatchdog) {
    Counter k({}, false);
    Reports reports;
    timers::GenericWatchdogCore dog("top.dog", reports);
    Probe ws0, ws1;
    dog.WS0.connectTo(ws0.port);
    dog.WS1.connectTo(ws1.port);
    ASSERT_TRUE(k.device->findPort("cntvalueb").connectTo(dog.cntvalueb));
    dog.init();
    dog.reset();
    auto ctlWrite = [&](uint64_t off, uint64_t v) {
        return writeAt([&](pv::WriteTransaction t) { return dog.writeControlFrame(t); }, off, 4, v);
    };
    k.setCtl(kCNTCR, 1);
    k.runFor(0.05);
    ASSERT_EQ(ctlWrite(0x008, 100), pv::Tx_Result::OK); // offset
    ASSERT_EQ(ctlWrite(0x000, 1), pv::Tx_Result::OK);   // enable: compare = 50 + 100
    k.runFor(0.3);
    EXPECT_EQ(ws0.firstSetAt(), static_cast<int64_t>(150 * kPsPerMs));
    EXPECT_EQ(ws1.firstSetAt(), static_cast<int64_t>(250 * kPsPerMs));
}

TEST(MemoryMappedCounter, CounterResetLineAndResetKeepTheCountOfARunningCounter) {
    // A reset disables the counter, which saves the running count as the start of the next
    // enable; with start-at-default the counter runs on from there.
    {
        Counter k(mfw::Params{{"non_arch_start_at_default", "1"}});
        k.runFor(0.3);
        Quorvel_Top_NMS::Signal_93 line;
        ASSERT_TRUE(line.connectTo(k.device->findPort("counter_reset")));
        line.setValue(mfw::Signal::Clear);
        EXPECT_EQ(k.count(), 300u) << "Clear does nothing";
        k.enables.clear();
        line.setValue(mfw::Signal::Set);
        EXPECT_EQ(k.enables, (std::vector<bool>{false, true})) << "stopped, then started again";
        EXPECT_EQ(k.ctl(kCNTSR), 0x100u);
        EXPECT_EQ(k.count(), 300u);
        k.runFor(0.1);
        EXPECT_EQ(k.count(), 400u);
        k.control.reset(0);
        EXPECT_EQ(k.ctl(kCNTCV), 400u);
    }

    // Without start-at-default the reset leaves it stopped at the count it had.
    Counter m;
    m.setCtl(kCNTCR, 1);
    m.runFor(0.25);
    m.control.reset(0);
    EXPECT_EQ(m.ctl(kCNTCR), 0u);
    m.runFor(0.1);
    EXPECT_EQ(m.ctl(kCNTCV), 250u) << "stopped at the count of the reset";
    m.setCtl(kCNTCR, 1);
    m.runFor(0.05);
    EXPECT_EQ(m.count(), 300u) << "the next enable continues from it";
}

// A counter that is already stopped has no running count to keep: a reset, by the control port
// or the reset line, brings it back to 0, whether firmware stopped it or wrote its count.
TEST(MemoryMappedCounter, ResetsBringAStoppedCounterBackToZero) {
    for (bool byLine : {false, true}) {
        for (bool written : {false, true}) {
            SCOPED_TRACE(std::string(byLine ? "counter_reset line" : "reset") +
                         (written ? ", CNTCV written while disabled" : ", stopped by firmware"));
            Counter k;
            if (written) {
                k.setCtl(kCNTCV, 0x1234);
                EXPECT_EQ(k.ctl(kCNTCV), 0x1234u);
            } else {
                k.setCtl(kCNTCR, 1);
                k.runFor(0.5);
                k.setCtl(kCNTCR, 0);
                EXPECT_EQ(k.ctl(kCNTCV), 500u);
            }
            Quorvel_Top_NMS::Signal_93 line;
            ASSERT_TRUE(line.connectTo(k.device->findPort("counter_reset")));
            if (byLine)
                line.setValue(mfw::Signal::Set);
            else
                k.control.reset(0);
            EXPECT_EQ(k.ctl(kCNTCV), 0u);
            EXPECT_EQ(k.ctl(kCNTCV_HI), 0u);
            EXPECT_EQ(k.count(), 0u);
            k.setCtl(kCNTCR, 1);
            k.runFor(0.05);
            EXPECT_EQ(k.count(), 50u) << "the next enable starts from 0";
        }
    }
}

TEST(MemoryMappedCounter, CheckpointRestoresEnableCountAndPendingValues) {
    Counter a, b; // both before the kernel starts
    a.setCtl(kCNTFID0, 24000000);
    a.setCtl(kCNTCR, 1);
    a.runFor(0.2);
    a.client.requestSignalUpdate(900);
    a.client.requestSignalUpdate(400);
    a.client.requestSignalUpdate(400);
    a.client.requestEventUpdate(500);
    cp::SaveSerializer save(nullptr);
    a.module().serialize("root", &save);
    const mfw::JSONValue& doc = save.document();
    EXPECT_EQ(doc.getMember("registers").getMember("cntcr"), 1);
    EXPECT_EQ(doc.getMember("registers").getMember("cntfid0"), 24000000);
    // Every pending request, smallest first, repeats included.
    const mfw::JSONValue& points = doc.getMember("internal").getMember("signalcbpoints");
    ASSERT_EQ(points.arraySize(), 3u);
    EXPECT_EQ(points.at(0), 400);
    EXPECT_EQ(points.at(1), 400);
    EXPECT_EQ(points.at(2), 900);

    cp::RestoreSerializer restore(nullptr, doc);
    b.module().serialize("root", &restore);
    EXPECT_TRUE(b.module().enabled());
    EXPECT_EQ(b.ctl(kCNTFID0), 24000000u);
    EXPECT_EQ(b.count(), 200u);
    EXPECT_EQ(b.module().pendingSignalValues(), (std::vector<uint64_t>{400, 400, 900}));
    EXPECT_EQ(b.module().pendingEventValues(), (std::vector<uint64_t>{500}));
    // Saved again at once, the restored counter gives the same record, its main timer included.
    cp::SaveSerializer again(nullptr);
    b.module().serialize("root", &again);
    EXPECT_TRUE(again.document() == doc);
    b.runFor(0.35); // the kernel is shared: the restore happened at 200 ms
    EXPECT_EQ(b.signalTimesPs, (std::vector<uint64_t>{400 * kPsPerMs})) << "400 is reached 200 ticks later, once";
    EXPECT_EQ(b.eventTimesPs, (std::vector<uint64_t>{500 * kPsPerMs}));
}

TEST(MemoryMappedCounter, RealTimeCountsHostNanosecondsWithoutAJump) {
    Counter k(mfw::Params{{"use_real_time", "1"}, {"non_arch_fixed_frequency", "1000000"}});
    k.setCtl(kCNTCV, 5000);
    const auto t0 = std::chrono::steady_clock::now();
    k.setCtl(kCNTCR, 1);
    const uint64_t first = k.count();
    const auto enabledUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(first, 5000u);
    // No more counts than host microseconds passed since the enable, however long a loaded
    // host took between the two.
    EXPECT_LE(first - 5000, static_cast<uint64_t>(enabledUs) + 1) << "no jump at enable";
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t second = k.count();
    const auto hostUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(second - 5000, 30000u);
    EXPECT_LE(second - 5000, static_cast<uint64_t>(hostUs) + 1) << "1 MHz: one count per host microsecond";
    // One count a microsecond: a read at least two microseconds later has moved on.
    std::this_thread::sleep_for(std::chrono::microseconds(2));
    EXPECT_GT(k.count(), second) << "full resolution: every read moves on";

    // A compare value 20 ms ahead is served on the simulation thread, never before it.
    const uint64_t at = k.count() + 20000;
    k.client.requestSignalUpdate(at);
    uint64_t seenAt = 0;
    k.client.signalUpdate.bindFunction([&]() { seenAt = k.count(); });
    for (int i = 0; i < 60000 && seenAt == 0; ++i) { // at least a minute: a hang guard only
        k.runFor(0.001);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(seenAt, at);
}

// With use_real_time the wall-clock trio does the work: the main wall-clock timer runs while the
// counter is enabled and its simulated-time twin stays idle.
TEST(MemoryMappedCounter, RealTimeRunsTheMainWallClockTimerWhileEnabled) {
    Counter k(mfw::Params{{"use_real_time", "1"}});
    auto child = [&](const std::string& name) -> mfw::ComponentBase* {
        for (mfw::ComponentBase* c : k.module().getChildren())
            if (c->getName() == name) return c;
        ADD_FAILURE() << "no child " << name;
        return nullptr;
    };
    auto* wallClock = dynamic_cast<RealtimeClockTimer*>(child("timer_realtime"));
    auto* simulated = dynamic_cast<mfw::ClockTimer64*>(child("timer"));
    ASSERT_TRUE(wallClock && simulated);
    EXPECT_FALSE(wallClock->isSet()) << "disabled";
    k.setCtl(kCNTCV, 5000);
    k.setCtl(kCNTCR, 1);
    EXPECT_TRUE(wallClock->isSet());
    EXPECT_TRUE(wallClock->threadRunning());
    EXPECT_EQ(wallClock->frequency(), 100000000u) << "CNTFID0";
    EXPECT_FALSE(simulated->timerControlPort().isSet());
    const uint64_t first = k.count();
    EXPECT_GE(first, 5000u);
    EXPECT_LT(first, 5000u + (uint64_t(1) << 48)) << "counted from the start, not from the capped interval";

    // A new rate applies from here on: the count neither goes back nor jumps.
    const uint64_t before = k.count();
    k.setCtl(kCNTFID0, 1000000);
    EXPECT_EQ(wallClock->frequency(), 1000000u);
    const uint64_t after = k.count();
    EXPECT_GE(after, before);
    EXPECT_LT(after, before + (uint64_t(1) << 40));

    k.setCtl(kCNTCR, 0);
    EXPECT_FALSE(wallClock->isSet()) << "stopped with the counter";
    const uint64_t held = k.count();
    EXPECT_GE(held, after);
    EXPECT_EQ(k.count(), held) << "a stopped counter stands";
    k.setCtl(kCNTCR, 1);
    EXPECT_TRUE(wallClock->isSet());
    EXPECT_GE(k.count(), held) << "continues from where it stopped";
}

// The tests drive the kernel themselves; libsystemc still wants the symbol.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

// A debugger finds the counter in the debug map under its own name, with its parameters, and
// its two frames' bus slaves beside it.
TEST(MemoryMappedCounter, ListedInTheDebugMapWithItsParameters) {
    Counter c(mfw::Params{{"base_frequency", "24000000"}});
    mfw::MFWControlProtocol::HUVEMap map;
    c.control.populateHUVEMap(map, "top.");
    std::string keys;
    for (const auto& e : map) keys += e.first + " ";
    auto it = map.find("top.dev");
    ASSERT_NE(it, map.end()) << keys;
    auto* huve = static_cast<vrtapi::HUVE*>(it->second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "MemoryMappedCounterModule");
    vrtapi::HUVEParameterInfo_t info;
    ASSERT_EQ(huve->HUVEGetParameterInfo("base_frequency", &info), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(info.id, 1u);
    EXPECT_EQ(info.defaultValue, 100000000);
    ASSERT_EQ(huve->HUVEGetParameterInfo("has_counter_scaling", &info), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(info.id, 12u);
    EXPECT_EQ(map.count("top.dev.pvbus_control_s"), 1u) << keys;
    EXPECT_EQ(map.count("top.dev.pvbus_read_s"), 1u) << keys;
}

// The factory is a reference-counted hand-written one: its one entry is the type's own record,
// and it lives until its last reference is given back.
TEST(MemoryMappedCounter, TheFactoryIsReferenceCountedWithTheTypesOwnEntry) {
    mfw::ComponentFactory* f = new_MemoryMappedCounterModuleComponentFactory();
    auto* counted = dynamic_cast<mfw::FSComponentFactory*>(f);
    ASSERT_NE(counted, nullptr);
    ASSERT_EQ(f->getSubcomponentCount(), 1u);
    const mfw::SubcomponentInfo* own = f->getSubcomponent(0);
    EXPECT_EQ(own->instancePath, "");
    EXPECT_EQ(own->parameterCount, 13u);
    EXPECT_EQ(f->findSubcomponent(""), own);
    counted->addReference();
    f->release(); // one reference left
    EXPECT_EQ(f->getSubcomponentCount(), 1u);
    f->release();
}
