// The KR103 real-time clock: loading from the host clock or a value, counting on the clock
// input once started, the match interrupt and the register window.
#include <gtest/gtest.h>

#include "gen/component_factory.h"
#include "timers_harness.h"

using namespace timers_test;
using Quorvel_Top_NMS::Component__KR103_RTC;

namespace {

constexpr uint32_t kDR = 0x000, kMR = 0x004, kLR = 0x008, kCR = 0x00C, kIMSC = 0x010, kRIS = 0x014, kMIS = 0x018,
                   kICR = 0x01C;

// Bench around one RTC: the last Bench argument gives a 1 Hz clock, so one tick is one simulated
// second. The clock and the interrupt probe are connected before start().
struct Rtc : Bench {
    Probe intr;
    explicit Rtc(const mfw::Params& p = {}, const std::string& type = "KR103_RTC") : Bench(type, p, 1) {
        connectClock("clock");
        device->findPort("intr").connectTo(intr.port);
        start();
    }
    timers::KR103RtcCore& core() { return as<Component__KR103_RTC>()->core(); }
    // ASSERT_TRUE returns from this helper only, so a refused write marks the test failed but the
    // test body carries on.
    void write(uint32_t offset, uint32_t value) { ASSERT_TRUE(bus("pvbus").write32(offset, value)); }
    // ASSERT_* needs a void function, so this uses EXPECT_TRUE; v starts at 0 to give a failed
    // read a defined result.
    uint32_t read(uint32_t offset) {
        uint32_t v = 0;
        EXPECT_TRUE(bus("pvbus").read32(offset, &v));
        return v;
    }
};

// An RTC whose construction reported an error, as a failed thread-domain setting leaves it.
struct FailedRtc : Component__KR103_RTC {
    FailedRtc(const char* name, mfw::SimulationContext* c, const mfw::Params& p) : Component__KR103_RTC(name, c, p) {
        errorsReported = true;
    }
};
// The initializer runs before main, so the type name is already known when a test builds a bench
// with it.
const bool kFailedRtcRegistered = gen::registerComponentFactory("FailedKR103_RTC", [] {
    return static_cast<mfw::ComponentFactory*>(new gen::ComponentFactoryClass<FailedRtc>("KR103_RTC"));
});

} // namespace

// A device that failed to set itself up is not driven further: after the fatal report none of
// its reset runs, where a sound one clears its registers.
TEST(KR103Rtc, APriorErrorEndsTheResetAtItsFatalReport) {
    ASSERT_TRUE(kFailedRtcRegistered);
    for (const bool failed : {false, true}) {
        Rtc r({}, failed ? "FailedKR103_RTC" : "KR103_RTC");
        // Nonzero values let the reads after the reset tell "cleared" from "untouched".
        r.write(kMR, 5);
        r.write(kIMSC, 1);
        // Drops whatever construction and start reported, so the comparison sees only the messages
        // of this reset.
        r.messages.clear();
        r.control.reset(0);
        using Messages = std::vector<std::pair<int, std::string>>;
        const Messages expected = failed ? Messages{{-2, "Shutting down due to prior errors."}} : Messages{};
        EXPECT_EQ(r.messages, expected) << failed;
        EXPECT_EQ(r.read(kMR), failed ? 5u : 0u) << failed;
        EXPECT_EQ(r.read(kIMSC), failed ? 1u : 0u) << failed;
    }
}

TEST(KR103Rtc, StartsFromTheHostClockAndCountsOncePerTick) {
    // Taken before construction, so it is a lower bound for the loaded time; the upper bound
    // leaves two seconds for the host clock moving on meanwhile.
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    Rtc r; // 1 Hz
    const uint32_t loaded = r.read(kDR);
    EXPECT_GE(loaded, before);
    EXPECT_LE(loaded, before + 2);
    r.runFor(5.0);
    EXPECT_EQ(r.read(kDR), loaded) << "stopped until started";
    r.write(kMR, loaded + 3);
    r.write(kIMSC, 0xFFFFFFFF);
    EXPECT_EQ(r.read(kIMSC), 1u);
    // No simulated time passes between the three writes. The count starts at 5 s, ticks at 6, 7
    // and 8 s, and so reaches loaded + 3 at 8000 ms.
    r.write(kCR, 1);
    r.write(kCR, 0);
    r.write(kCR, 1);
    r.runFor(3.5);
    EXPECT_EQ(r.read(kDR), loaded + 3);
    EXPECT_EQ(r.intr.firstSetAt(), int64_t(8000 * kPsPerMs)) << "the match at the third tick";
    EXPECT_EQ(r.read(kRIS), 1u);
    EXPECT_EQ(r.read(kMIS), 1u);
    // A zero bit clears nothing; the flag falls only when bit 0 is written as 1.
    r.write(kICR, 0);
    EXPECT_EQ(r.read(kRIS), 1u);
    r.write(kICR, 1);
    EXPECT_EQ(r.read(kRIS), 0u);
    EXPECT_FALSE(r.intr.set());
    // A load changes the count at once; counting continues from it.
    r.write(kLR, 100);
    EXPECT_EQ(r.read(kDR), 100u);
    EXPECT_EQ(r.read(kLR), 100u);
    r.runFor(1.0);
    EXPECT_EQ(r.read(kDR), 101u);
    // Reset stops the counter, reloads the host time and clears the interrupt.
    r.control.reset(0);
    EXPECT_GE(r.read(kDR), before);
    EXPECT_EQ(r.read(kCR), 0u);
    const uint32_t atReset = r.read(kDR);
    r.runFor(2.0);
    EXPECT_EQ(r.read(kDR), atReset);
}

TEST(KR103Rtc, ConfiguredResetValueWrapsAndMaskedMatches) {
    // -1 becomes 0xFFFFFFFF, one tick short of the wrap.
    Rtc r(mfw::Params{{"RTCDR_use_current_time", "false"}, {"RTCDR_reset_value", "-1"}});
    EXPECT_EQ(r.read(kDR), 0xFFFFFFFFu);
    int64_t stored = 0;
    auto* rtc = r.as<Component__KR103_RTC>();
    ASSERT_EQ(rtc->parameter_read_func(0x10000040, &stored), 0u);
    EXPECT_EQ(stored, 0xFFFFFFFFll) << "the low 32 bits, zero-extended";
    r.write(kMR, 0xFFFFFFFF);
    EXPECT_EQ(r.intr.count(mfw::Signal::Set), 0u) << "writing the match value tests nothing";
    r.write(kMR, 1);
    r.write(kCR, 1);
    // The tick at 1 s wraps 0xFFFFFFFF to 0; the one at 2 s reaches the match value 1 and sets the
    // raw flag.
    r.runFor(1.5);
    EXPECT_EQ(r.read(kDR), 0u);
    r.runFor(1.0);
    EXPECT_EQ(r.read(kRIS), 1u);
    EXPECT_EQ(r.read(kMIS), 0u);
    EXPECT_FALSE(r.intr.set()) << "masked: driven clear";
    // The raw flag is still set, so unmasking raises the output at once, without another tick.
    r.write(kIMSC, 1);
    EXPECT_TRUE(r.intr.set());
    // Register window.
    uint64_t v = 0;
    auto& core = r.core();
    // Byte lanes are little-endian: offset 0 holds 0x44 and offset 1 holds 0x33. Narrow reads
    // work, while 8-byte reads and 2-byte writes abort.
    r.write(kLR, 0x11223344);
    ASSERT_EQ(readAt([&](pv::ReadTransaction t) { return core.read(t); }, 0x001, 1, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x33u);
    EXPECT_EQ(readAt([&](pv::ReadTransaction t) { return core.read(t); }, 0x000, 8, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(writeAt([&](pv::WriteTransaction t) { return core.write(t); }, 0x004, 2, 1), pv::Tx_Result::ABORT);
    EXPECT_EQ(r.read(0xFE0), 0x03u);
    EXPECT_EQ(r.read(0xFEC), 0x00u);
    EXPECT_EQ(r.read(0x020), 0u);
    // The bus accepts this write but the count ignores it; no simulated time has passed since the
    // load, so the value is exact.
    r.write(kDR, 5);
    EXPECT_EQ(r.read(kDR), 0x11223344u);
    EXPECT_TRUE(r.messages.empty()) << r.messageText();
}

TEST(KR103Rtc, HostClockFailureIsFatal) {
    Reports reports;
    timers::KR103RtcCore core(reports);
    // Must come before init(), which reads the host time; returning false signals the failure, and
    // the count stays 0.
    core.setHostTime([](uint64_t&) { return false; });
    core.init();
    EXPECT_TRUE(reports.has("\ngettimeofday returned with an error\n", -2));
    EXPECT_EQ(core.rtcdr(), 0u);
}

// The SystemC library refers to this symbol, so it must exist and be visible even though the tests
// run the kernel themselves.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
