// The memory-mapped generic timer: control frame, frame security, timer frames against a
// counter with a settable count, interrupts, auto-increment, EL0 view and diagnostics.
#include <cstdio>

#include <gtest/gtest.h>

#include "timers_harness.h"
#include "vrtapi/huve.h"

using namespace timers_test;
using timers::GenericTimerConfig;
using timers::GenericTimerCore;

namespace {

using namespace timers::frame_regs;
// Short names for the timer frame's register offsets. The two counter names and kAIVAL stand for
// the low words, and their high words lie 4 bytes above.
constexpr uint64_t kCNTPCT = CNTPCT_L, kCNTVCT = CNTVCT_L, kFRQ = CNTFRQ, kEL0ACR = CNTEL0ACR, kCVAL = CNTP_CVAL,
                   kTVAL = CNTP_TVAL, kCTL = CNTP_CTL, kAIVAL = CNTP_AUTOINC_VAL_L, kAIRELOAD = CNTP_AUTOINC_RELOAD,
                   kAICTL = CNTP_AUTOINC_CTL, kAICFG = CNTP_AUTOINC_CFG;

// A timer core with its counter and interrupt probes; Secure accesses unless told.
struct Timer {
    // The core is constructed with this object, so it has to be declared, and therefore built,
    // before the core.
    Reports reports;
    GenericTimerCore core{"board.ap_refclk", reports};
    FakeCounter counter;
    std::array<Probe, 8> irq;

    // The configuration is set and the ports are connected before init(). Leaving the interrupts
    // unconnected is a case of its own, because an output without a peer changes what the frame
    // records.
    explicit Timer(GenericTimerConfig c = {}, bool connectIrqs = true) {
        core.setConfig(c);
        counter.port.connectTo(core.cntvalueb);
        if (connectIrqs)
            for (unsigned n = 0; n < 8; ++n) core.cntpsirq[n].connectTo(irq[n].port);
        core.init();
    }
    // The helpers with a result code pass refusals on to the test. The ns argument marks the
    // access as Non-secure and is false by default.
    pv::Tx_Result ctlRead(uint64_t off, uint32_t bytes, uint64_t& v, bool ns = false) {
        return readAt([&](pv::ReadTransaction t) { return core.readControlFrame(t); }, off, bytes, v, ns);
    }
    // For reads that must succeed: the result is checked here and only the value is returned.
    uint64_t ctl(uint64_t off, bool ns = false) {
        uint64_t v = 0;
        EXPECT_EQ(ctlRead(off, 4, v, ns), pv::Tx_Result::OK);
        return v;
    }
    pv::Tx_Result ctlWrite(uint64_t off, uint64_t v, uint32_t bytes = 4, bool ns = false) {
        return writeAt([&](pv::WriteTransaction t) { return core.writeControlFrame(t); }, off, bytes, v, ns);
    }
    // full chooses between the two views of a frame: true is the full view, false is the EL0 view
    // whose contents depend on CNTEL0ACR.
    pv::Tx_Result frameRead(unsigned n, uint64_t off, uint32_t bytes, uint64_t& v, bool ns = false,
                            bool full = true) {
        return readAt([&](pv::ReadTransaction t) { return core.readTimerFrame(n, full, t); }, off, bytes, v, ns);
    }
    uint64_t frame(unsigned n, uint64_t off, uint32_t bytes = 4, bool full = true) {
        uint64_t v = 0;
        EXPECT_EQ(frameRead(n, off, bytes, v, false, full), pv::Tx_Result::OK);
        return v;
    }
    pv::Tx_Result frameWrite(unsigned n, uint64_t off, uint64_t v, uint32_t bytes = 4, bool ns = false,
                             bool full = true) {
        return writeAt([&](pv::WriteTransaction t) { return core.writeTimerFrame(n, full, t); }, off, bytes, v, ns);
    }
    // Opens frame n to every access and enables its timer unmasked.
    void open(unsigned n, bool enable = true) {
        // CNTACRn lies at 0x040 + 4 * n and has six access bits, so 0x3F grants the lot. A frame
        // that is not opened reads its gated registers as 0 and drops writes to them, unless
        // bypass_ctlbase is set.
        ASSERT_EQ(ctlWrite(0x040 + 4 * n, 0x3F), pv::Tx_Result::OK);
        if (enable) {
            // Writing 1 sets ENABLE and leaves the mask bit clear.
            ASSERT_EQ(frameWrite(n, kCTL, 1), pv::Tx_Result::OK);
        }
    }
};

// security holds one letter per frame, the first for frame 0: N fixes it Non-secure, S fixes it
// Secure, and X leaves it to software. An empty string skips the length check.
GenericTimerConfig frames(int64_t n, const std::string& security = "") {
    GenericTimerConfig c;
    c.num_timers = n;
    c.frame_security = security;
    return c;
}

} // namespace

TEST(GenericTimerControlFrame, RegistersSecurityAndWidths) {
    Timer t;
    EXPECT_EQ(t.ctl(0x008), 0x1u) << "CNTTIDR for one frame";
    EXPECT_EQ(t.ctl(0x004), 0u) << "frame 0 is configurable and starts Secure-only";
    ASSERT_EQ(t.ctlWrite(0x004, 0xFFFFFFFF), pv::Tx_Result::OK);
    // Ones were written to the whole register, but with a single frame just bit 0 is kept.
    EXPECT_EQ(t.ctl(0x004), 0x1u);
    ASSERT_EQ(t.ctlWrite(0x000, 24000000), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x000), 24000000u);
    EXPECT_EQ(t.ctl(0x000, true), 0u) << "Non-secure reads of CNTFRQ give 0";
    EXPECT_EQ(t.ctl(0x004, true), 0u);
    // Non-secure writes to CNTFRQ and CNTNSAR complete with OK and change nothing. Software sees
    // no abort, and the refusal is visible just in the reports checked below.
    ASSERT_EQ(t.ctlWrite(0x000, 5, 4, true), pv::Tx_Result::OK);
    ASSERT_EQ(t.ctlWrite(0x004, 0, 4, true), pv::Tx_Result::OK);
    ASSERT_EQ(t.ctlWrite(0x008, 0x77), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x000), 24000000u);
    EXPECT_EQ(t.ctl(0x004), 0x1u);
    EXPECT_EQ(t.ctl(0x008), 0x1u);
    EXPECT_TRUE(t.reports.has("board.ap_refclk: attempt to write CNTFRQ from non-secure mode\n", 0));
    EXPECT_TRUE(t.reports.has("board.ap_refclk: attempt to write CNTNSAR from non-secure mode\n", 0));
    EXPECT_TRUE(t.reports.has("board.ap_refclk: Attempt to write read-only register CNTTIDR\n", 0));
    // CNTACR: six bits, only for frames below num_timers.
    ASSERT_EQ(t.ctlWrite(0x040, 0xFFFFFFFF), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x040), 0x3Fu);
    // 0x044 belongs to frame 1, which does not exist with one timer, so the write is ignored and
    // the register stays 0.
    ASSERT_EQ(t.ctlWrite(0x044, 0x3F), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x044), 0u);
    // Widths.
    uint64_t v = 0;
    // Control frame writes of two bytes are refused, while reads of two, four and eight bytes
    // succeed when aligned. Sixteen bytes are too wide, and a word at 0x002 is misaligned.
    EXPECT_EQ(t.ctlWrite(0x000, 1, 2), pv::Tx_Result::ABORT);
    ASSERT_EQ(t.ctlRead(0x008, 2, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x1u);
    ASSERT_EQ(t.ctlRead(0x000, 8, v), pv::Tx_Result::OK);
    EXPECT_EQ(v, 24000000u) << "zero-extended";
    EXPECT_EQ(t.ctlRead(0x000, 16, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(t.ctlRead(0x002, 4, v), pv::Tx_Result::ABORT);
    // Identification and undecoded offsets.
    EXPECT_EQ(t.ctl(0xFE0), 0xA0u);
    EXPECT_EQ(t.ctl(0xFFC), 0xB1u);
    // Undecoded offsets in the control frame read 0 and ignore writes silently, unlike the timer
    // frames, which report an invalid address. Comparing the number of reports shows that nothing
    // was added.
    const std::size_t reports = t.reports.all.size();
    EXPECT_EQ(t.ctl(0x010), 0u);
    EXPECT_EQ(t.ctl(0x100), 0u);
    EXPECT_EQ(t.ctlWrite(0x100, 1), pv::Tx_Result::OK);
    EXPECT_EQ(t.reports.all.size(), reports);
}

// With NSX, bit 0 of CNTNSAR is fixed at 1, bit 1 is fixed at 0 and bit 2 is writable. Writing 0
// therefore leaves 0x1, and writing 0x7 gives 0x5. CNTTIDR uses four bits per frame, so three
// frames read 0x111.
TEST(GenericTimerControlFrame, FrameSecurityMasks) {
    Timer t(frames(3, "NSX"));
    EXPECT_EQ(t.ctl(0x008), 0x111u);
    EXPECT_EQ(t.ctl(0x004), 0x1u);
    ASSERT_EQ(t.ctlWrite(0x004, 0), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x004), 0x1u);
    ASSERT_EQ(t.ctlWrite(0x004, 0x7), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x004), 0x5u);
    // A Non-secure access to CNTACR of a frame whose CNTNSAR bit is clear reads 0 and is ignored.
    ASSERT_EQ(t.ctlWrite(0x044, 0x3F), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x044, true), 0u);
    ASSERT_EQ(t.ctlWrite(0x044, 0x1, 4, true), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x044), 0x3Fu);
    // Frame 0 is fixed Non-secure, so the same kind of access that was ignored for frame 1 takes
    // effect here.
    ASSERT_EQ(t.ctlWrite(0x040, 0x5, 4, true), pv::Tx_Result::OK);
    EXPECT_EQ(t.ctl(0x040, true), 0x5u);
    EXPECT_TRUE(t.reports.all.empty()) << t.reports.text();
}

TEST(GenericTimerControlFrame, BadFrameSecurityIsFatal) {
    {
        // Two letters for three frames fail the length check. Constructing the timer is enough to
        // raise the report, and each block builds its own timer so that the reports do not mix.
        Timer t(frames(3, "NS"));
        EXPECT_TRUE(t.reports.has("board.ap_refclk: frame_security parameter specified, but the value doesn't "
                                  "define N/S/X security for precisely 3 frames\n",
                                  -2))
            << t.reports.text();
    }
    {
        // The length is right here, so the lower-case letter is what is refused: the letters are
        // case-sensitive.
        Timer t(frames(3, "nSX"));
        EXPECT_TRUE(t.reports.has("board.ap_refclk: unexpected character 'n' in frame_security string nSX\n", -2))
            << t.reports.text();
    }
}

TEST(GenericTimerControlFrame, FrameSecurityLengthIsCheckedOnItsOwn) {
    Timer t(frames(2, "NS"));
    ASSERT_TRUE(t.reports.all.empty()) << t.reports.text();
    ASSERT_EQ(t.ctlWrite(0x000, 24000000), pv::Tx_Result::OK);
    // setConfig and the length check run on a timer already in use. CNTFRQ was written first, so
    // that a hidden reset would show as a lost value.
    t.core.setConfig(frames(2, "N"));
    t.core.checkFrameSecurityLength();
    EXPECT_TRUE(t.reports.has("board.ap_refclk: frame_security parameter specified, but the value doesn't "
                              "define N/S/X security for precisely 2 frames\n",
                              -2))
        << t.reports.text();
    EXPECT_EQ(t.ctl(0x000), 24000000u) << "the check resets nothing";
    t.core.setConfig(frames(2));
    const std::size_t before = t.reports.all.size();
    t.core.checkFrameSecurityLength();
    EXPECT_EQ(t.reports.all.size(), before) << "no frame_security, nothing to check";
}

// Every named frame register at its offset: what a read gives and whether a write is
// refused as invalid (the CNTV_ registers are the missing virtual timer's).
TEST(GenericTimerFrames, NamedRegistersDecodeAtTheirOffsets) {
    GenericTimerConfig c;
    c.diagnostics = 1;
    c.cntel0acr_implemented = 1;
    Timer t(c);
    // The count needs more than 32 bits so that the low and high halves differ: 0x23456789 and
    // 0x1.
    t.counter.count = 0x123456789ull;
    t.open(0);
    ASSERT_EQ(t.ctlWrite(0x000, 50000000), pv::Tx_Result::OK);
    ASSERT_EQ(t.frameWrite(0, CNTEL0ACR, 0x303), pv::Tx_Result::OK);
    // An eight-byte write sets both halves of the compare value at once. The timer value is then
    // 0x200000000 - 0x123456789 = 0xDCBA9877, which is the read expected of CNTP_TVAL.
    ASSERT_EQ(t.frameWrite(0, CNTP_CVAL, 0x200000000ull, 8), pv::Tx_Result::OK);
    ASSERT_EQ(t.frameWrite(0, CNTP_AUTOINC_RELOAD, 7), pv::Tx_Result::OK);
    // writeInvalid marks the registers whose write must be reported as an invalid address,
    // although their read is accepted quietly.
    struct Row {
        const char* name;
        uint64_t offset;
        uint64_t read;
        bool writeInvalid;
    } rows[] = {
        {"CNTPCT_L", CNTPCT_L, 0x23456789, false},  {"CNTPCT_H", CNTPCT_H, 0x1, false},
        {"CNTVCT_L", CNTVCT_L, 0x23456789, false},  {"CNTVCT_H", CNTVCT_H, 0x1, false},
        {"CNTFRQ", CNTFRQ, 50000000, false},        {"CNTEL0ACR", CNTEL0ACR, 0x303, false},
        {"CNTP_CVAL", CNTP_CVAL, 0, false},         {"CNTP_CVAL high", CNTP_CVAL + 4, 0x2, false},
        {"CNTP_TVAL", CNTP_TVAL, 0xDCBA9877, false}, {"CNTP_CTL", CNTP_CTL, 0x1, false},
        {"CNTV_CVAL", CNTV_CVAL, 0, true},          {"CNTV_CVAL high", CNTV_CVAL + 4, 0, true},
        {"CNTV_CTL", CNTV_CTL, 0, true},            {"CNTP_AUTOINC_VAL_L", CNTP_AUTOINC_VAL_L, 0, false},
        {"CNTP_AUTOINC_VAL_H", CNTP_AUTOINC_VAL_H, 0, false},
        {"CNTP_AUTOINC_RELOAD", CNTP_AUTOINC_RELOAD, 7, false},
        {"CNTP_AUTOINC_CTL", CNTP_AUTOINC_CTL, 0, false}, {"CNTP_AUTOINC_CFG", CNTP_AUTOINC_CFG, 1, true},
    };
    for (const Row& r : rows) {
        // Clearing before each row ties a report to the register just read.
        t.reports.all.clear();
        EXPECT_EQ(t.frame(0, r.offset), r.read) << r.name;
        EXPECT_TRUE(t.reports.all.empty()) << r.name << " reads without a report: " << t.reports.text();
    }
    // CNTV_TVAL is no register at all: its read is an invalid address too.
    t.reports.all.clear();
    // 0x38 is the one named offset here whose read is itself reported, so it cannot be a row of
    // the table.
    EXPECT_EQ(t.frame(0, CNTV_TVAL), 0u);
    EXPECT_TRUE(t.reports.has("board.ap_refclk: CNTBase0 access(read) error: invalid address 0x38\n", 0))
        << t.reports.text();
    for (const Row& r : rows) {
        if (!r.writeInvalid) continue;
        t.reports.all.clear();
        ASSERT_EQ(t.frameWrite(0, r.offset, 0x5), pv::Tx_Result::OK) << r.name;
        char line[96];
        std::snprintf(line, sizeof line, "board.ap_refclk: CNTBase0 access(write) error: invalid address 0x%llx\n",
                      static_cast<unsigned long long>(r.offset));
        EXPECT_TRUE(t.reports.has(line, 0)) << r.name << ": " << t.reports.text();
        // A refused write still completes with OK, so the value is read back to show that nothing
        // was stored.
        EXPECT_EQ(t.frame(0, r.offset), r.read) << r.name << " unchanged";
    }
}

TEST(GenericTimerFrames, TimerValueFiresAtTheCountAndOnlyOnce) {
    Timer t;
    t.counter.count = 5000;
    t.open(0);
    // Writing the timer value sets the compare value relative to the count: 5000 + 100 = 5100. The
    // one request recorded also shows that opening and enabling the frame asked the counter for
    // nothing.
    ASSERT_EQ(t.frameWrite(0, kTVAL, 100), pv::Tx_Result::OK);
    EXPECT_EQ(t.frame(0, kCVAL, 8), 5100u);
    ASSERT_EQ(t.counter.requests, std::vector<uint64_t>{5100});
    // One count short of the compare value must not fire, which pins the condition to count >=
    // compare.
    t.counter.advanceTo(5099);
    EXPECT_EQ(t.irq[0].count(mfw::Signal::Set), 0u);
    t.counter.advanceTo(5100);
    EXPECT_EQ(t.irq[0].count(mfw::Signal::Set), 1u);
    EXPECT_EQ(t.frame(0, kCTL), 0x5u) << "ENABLE and ISTATUS";
    // A further evaluation with the condition still true must not drive the output a second time.
    t.core.signalUpdate();
    EXPECT_EQ(t.irq[0].count(mfw::Signal::Set), 1u) << "asserted once";
    // The count is changed directly, without callbacks. The timer value is compare minus count,
    // 5100 - 5110 = -10, which shows that it goes on below zero after firing.
    t.counter.count = 5110;
    EXPECT_EQ(t.frame(0, kTVAL), 0xFFFFFFF6u) << "-10 as 32 bits";
    EXPECT_EQ(t.frame(0, kTVAL, 8), 0xFFFFFFFFFFFFFFF6ull) << "sign-extended";
    EXPECT_EQ(t.frame(0, kCNTPCT, 8), 5110u);
    EXPECT_EQ(t.frame(0, kCNTVCT + 4), 0u);
    // 5110 is 0x13F6, so the result is 0xF6 even though the byte offset is 1.
    EXPECT_EQ(t.frame(0, 0x001, 1), 5110u & 0xFF) << "a byte read takes the low byte";
    // A new compare value clears the condition and the interrupt.
    ASSERT_EQ(t.frameWrite(0, kCVAL, 9000, 8), pv::Tx_Result::OK);
    EXPECT_FALSE(t.irq[0].set());
    EXPECT_EQ(t.frame(0, kCTL), 0x1u);
}

TEST(GenericTimerFrames, ReachedCompareFiresDuringTheWrite) {
    Timer t;
    t.counter.count = 1000;
    t.open(0);
    // The timer value is signed, so 0xFFFFFFFF is -1 and the compare value becomes 999. The count
    // is already past it, so the interrupt rises before the write returns and no request stays
    // pending.
    ASSERT_EQ(t.frameWrite(0, kTVAL, 0xFFFFFFFF), pv::Tx_Result::OK);
    EXPECT_EQ(t.frame(0, kCVAL, 8), 999u);
    EXPECT_TRUE(t.irq[0].set());
    EXPECT_EQ(t.counter.pending.size(), 0u);
}

TEST(GenericTimerFrames, MaskEnableAndLateEnable) {
    Timer t;
    t.counter.count = 10;
    t.open(0, false);
    // In this register bit 0 enables, bit 1 masks the output and bit 2 is the read-only status.
    // The masked frame therefore reads 0x7 at count 20 while its interrupt stays low.
    ASSERT_EQ(t.frameWrite(0, kCTL, 0x3), pv::Tx_Result::OK); // enabled, masked
    ASSERT_EQ(t.frameWrite(0, kCVAL, 20), pv::Tx_Result::OK);
    t.counter.advanceTo(20);
    EXPECT_EQ(t.frame(0, kCTL), 0x7u);
    EXPECT_EQ(t.irq[0].count(mfw::Signal::Set), 0u);
    ASSERT_EQ(t.frameWrite(0, kCTL, 0x1), pv::Tx_Result::OK);
    EXPECT_TRUE(t.irq[0].set()) << "unmasking a pending condition asserts at once";
    ASSERT_EQ(t.frameWrite(0, kCTL, 0x0), pv::Tx_Result::OK);
    EXPECT_FALSE(t.irq[0].set());
    EXPECT_EQ(t.frame(0, kCTL), 0x4u) << "ISTATUS stays";
    // A compare value reached while disabled fires only at the next callback.
    ASSERT_EQ(t.frameWrite(0, kCVAL, 25), pv::Tx_Result::OK);
    t.counter.advanceTo(30);
    ASSERT_EQ(t.frameWrite(0, kCTL, 0x1), pv::Tx_Result::OK);
    EXPECT_FALSE(t.irq[0].set());
    t.core.signalUpdate();
    EXPECT_TRUE(t.irq[0].set());
}

TEST(GenericTimerFrames, AccessControlGatesRegisters) {
    GenericTimerConfig c;
    c.diagnostics = 1;
    Timer t(c);
    t.counter.count = 77;
    // Accesses blocked by CNTACR are traced on standard output, not through the report object, so
    // the output is captured around them.
    testing::internal::CaptureStdout();
    EXPECT_EQ(t.frame(0, kCNTPCT), 0u);
    EXPECT_EQ(t.frame(0, kFRQ), 0u);
    EXPECT_EQ(t.frame(0, kCVAL), 0u);
    EXPECT_EQ(t.frame(0, kCTL), 0u);
    for (uint64_t off : {kCVAL, kTVAL, kCTL, kAIRELOAD, kAICTL}) EXPECT_EQ(t.frameWrite(0, off, 1), pv::Tx_Result::OK);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("board.ap_refclk: CNTBase0.cntpctl read blocked by cntacr0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("board.ap_refclk: CNTBase0.cntpctl write blocked by cntacr0\n"), std::string::npos) << out;
    // The blocked writes to the compare and timer values must not reach the counter, and the
    // blocked reload must not reach the frame's state.
    EXPECT_TRUE(t.counter.requests.empty());
    EXPECT_EQ(t.core.frame(0).autoincInterval, 0u);
    // The configuration register can be read although CNTACR0 is still 0.
    EXPECT_EQ(t.frame(0, kAICFG), 1u);
    // These writes complete with OK too. The first two offsets are known but not writable and the
    // third is unknown, and the reports tell the two cases apart.
    ASSERT_EQ(t.frameWrite(0, kCNTPCT, 1), pv::Tx_Result::OK);
    ASSERT_EQ(t.frameWrite(0, kAIVAL, 1), pv::Tx_Result::OK);
    ASSERT_EQ(t.frameWrite(0, 0x100, 1), pv::Tx_Result::OK);
    EXPECT_TRUE(t.reports.has("board.ap_refclk: CNTBase0 access(write) error: register 0x0 (CNTPCT_L) is read-only\n", 0));
    EXPECT_TRUE(t.reports.has("board.ap_refclk: CNTBase0 access(write) error: register 0x40 () is read-only\n", 0));
    EXPECT_TRUE(t.reports.has("board.ap_refclk: CNTBase0 access(write) error: invalid address 0x100\n", 0));
    EXPECT_EQ(t.frame(0, 0x018), 0u);
    EXPECT_TRUE(t.reports.has("board.ap_refclk: CNTBase0 access(read) error: invalid address 0x18\n", 0));
    // A narrow read names the offset it was made at, not the word that holds it.
    uint64_t v = 0;
    ASSERT_EQ(t.frameRead(0, 0x019, 1, v), pv::Tx_Result::OK);
    ASSERT_EQ(t.frameRead(0, 0x01E, 2, v), pv::Tx_Result::OK);
    EXPECT_TRUE(t.reports.has("board.ap_refclk: CNTBase0 access(read) error: invalid address 0x19\n", 0));
    EXPECT_TRUE(t.reports.has("board.ap_refclk: CNTBase0 access(read) error: invalid address 0x1e\n", 0));
    // RPCT alone opens the count.
    ASSERT_EQ(t.ctlWrite(0x040, 0x1), pv::Tx_Result::OK);
    EXPECT_EQ(t.frame(0, kCNTPCT), 77u);
    EXPECT_EQ(t.frame(0, kCNTVCT), 0u);
}

TEST(GenericTimerFrames, NonSecureGateComesBeforeTheWidthCheck) {
    Timer t;
    t.open(0);
    // v starts non-zero so that the 0 expected below cannot be its initial value.
    uint64_t v = 1;
    // The frame is closed to Non-secure accesses, which read 0 with OK before size or alignment is
    // looked at. The same misaligned and sixteen-byte reads abort when made Secure.
    EXPECT_EQ(t.frameRead(0, 0x002, 4, v, true), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(t.frameRead(0, 0x000, 16, v, true), pv::Tx_Result::OK);
    EXPECT_EQ(t.frameRead(0, 0x002, 4, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(t.frameRead(0, 0x000, 16, v), pv::Tx_Result::ABORT);
    EXPECT_EQ(t.frameWrite(0, kCTL, 1, 2), pv::Tx_Result::ABORT);
    // Opened to Non-secure software through CNTNSAR.
    ASSERT_EQ(t.ctlWrite(0x004, 1), pv::Tx_Result::OK);
    t.counter.count = 0x1234;
    EXPECT_EQ(t.frameRead(0, kCNTPCT, 4, v, true), pv::Tx_Result::OK);
    EXPECT_EQ(v, 0x1234u);
}

TEST(GenericTimerFrames, El0ViewFollowsCntel0acr) {
    GenericTimerConfig c;
    c.cntel0acr_implemented = 0x1;
    Timer t(c);
    t.open(0);
    t.counter.count = 42;
    ASSERT_EQ(t.ctlWrite(0x000, 100), pv::Tx_Result::OK);
    // Writing ones to the whole register shows which bits exist: bits 0, 1, 8 and 9, read back as
    // 0x303.
    ASSERT_EQ(t.frameWrite(0, kEL0ACR, 0xFFFFFFFF), pv::Tx_Result::OK);
    EXPECT_EQ(t.frame(0, kEL0ACR), 0x303u);
    // With bit 0 alone, the EL0 view shows the physical count and the frequency. The virtual
    // count, the timer control and CNTEL0ACR itself read 0 there.
    ASSERT_EQ(t.frameWrite(0, kEL0ACR, 0x1), pv::Tx_Result::OK);
    EXPECT_EQ(t.frame(0, kCNTPCT, 4, false), 42u);
    EXPECT_EQ(t.frame(0, kFRQ, 4, false), 100u);
    EXPECT_EQ(t.frame(0, kCNTVCT, 4, false), 0u);
    EXPECT_EQ(t.frame(0, kCTL, 4, false), 0u);
    EXPECT_EQ(t.frame(0, kEL0ACR, 4, false), 0u);
    ASSERT_EQ(t.frameWrite(0, kEL0ACR, 0, 4, false, false), pv::Tx_Result::OK);
    // The EL0 view reads this register as 0 in any case, so the stored value is taken from the
    // core to prove that the write was ignored.
    EXPECT_EQ(t.core.cntel0acr(0), 0x1u);
    EXPECT_EQ(t.frame(0, 0xFE0, 4, false), 0xA2u);
    // Frame 1 has no CNTEL0ACR.
    Timer u(frames(2));
    ASSERT_EQ(u.frameWrite(1, kEL0ACR, 0xFFFFFFFF), pv::Tx_Result::OK);
    EXPECT_EQ(u.frame(1, kEL0ACR), 0u);
}

TEST(GenericTimerFrames, AutoIncrementRestartsFromTheCurrentCount) {
    Timer t;
    t.open(0);
    t.counter.count = 1000;
    ASSERT_EQ(t.frameWrite(0, kAIRELOAD, 50), pv::Tx_Result::OK);
    // Starting auto-increment sets the next compare point to the current count plus the reload
    // value: 1000 + 50 = 1050.
    ASSERT_EQ(t.frameWrite(0, kAICTL, 1), pv::Tx_Result::OK);
    EXPECT_EQ(t.frame(0, kAIVAL, 8), 1050u);
    EXPECT_EQ(t.frame(0, kAICTL), 1u);
    t.counter.advanceTo(1050);
    EXPECT_TRUE(t.irq[0].set());
    // The count moves 10 past the expiry before the interrupt is cleared. The next point is then
    // 1060 + 50 = 1110, not the 1100 that adding to the old point would give.
    t.counter.count = 1060;
    const std::size_t levels = t.irq[0].levels.size();
    ASSERT_EQ(t.frameWrite(0, kAICTL, 1), pv::Tx_Result::OK); // bit 1 clear: the clear step
    EXPECT_FALSE(t.irq[0].set());
    EXPECT_EQ(t.frame(0, kAIVAL), 1110u);
    t.counter.advanceTo(1110);
    EXPECT_TRUE(t.irq[0].set());
    EXPECT_GT(t.irq[0].levels.size(), levels);
    // This write has bit 1 set, unlike the clear step before it, yet it restarts as well: 1110 +
    // 50 = 1160.
    ASSERT_EQ(t.frameWrite(0, kAICTL, 3), pv::Tx_Result::OK);
    EXPECT_FALSE(t.irq[0].set()) << "the restart deasserts through the new compare value";
    EXPECT_EQ(t.frame(0, kAIVAL), 1160u);
}

TEST(GenericTimerFrames, FramesAboveNumTimersNeverFireAndUnboundOutputsKeepNoStatus) {
    GenericTimerConfig c;
    c.num_timers = 2;
    // Frame 3 lies above num_timers, so its CNTACR cannot be written. Bypassing the access checks
    // is the way to reach its registers here.
    c.bypass_ctlbase = true;
    Timer t(c);
    ASSERT_EQ(t.frameWrite(3, kCTL, 1), pv::Tx_Result::OK);
    ASSERT_EQ(t.frameWrite(3, kCVAL, 5), pv::Tx_Result::OK);
    t.counter.advanceTo(10);
    t.core.signalUpdate();
    EXPECT_EQ(t.irq[3].count(mfw::Signal::Set), 0u);
    // The enable was stored, but status bit 2 is missing because frames from num_timers upward are
    // not evaluated.
    EXPECT_EQ(t.frame(3, kCTL), 0x1u);

    Timer u(GenericTimerConfig{}, false);
    u.open(0);
    // Compare value 0 is due at once at count 0, so a connected output would have fired during
    // this write.
    ASSERT_EQ(u.frameWrite(0, kCVAL, 0), pv::Tx_Result::OK);
    EXPECT_EQ(u.frame(0, kCTL), 0x1u) << "no peer, no ISTATUS";
}

TEST(GenericTimerFrames, EveryCompareWriteIsRequestedAndOnlyTheLastValueFires) {
    Timer t;
    t.open(0);
    t.counter.count = 100;
    // Earlier requests are dropped so that the indexes below count from the first write of the
    // loop.
    t.counter.requests.clear();
    for (uint64_t v = 1000; v < 1100; ++v) ASSERT_EQ(t.frameWrite(0, kCVAL, v), pv::Tx_Result::OK);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(t.frameWrite(0, kCVAL, 1099), pv::Tx_Result::OK);
    // 100 different values and 50 repeats of 1099 make 150 requests: equal values are not merged.
    // Indexes 99 and 149 are the last of each group.
    ASSERT_EQ(t.counter.requests.size(), 150u);
    EXPECT_EQ(t.counter.requests[0], 1000u);
    EXPECT_EQ(t.counter.requests[99], 1099u);
    EXPECT_EQ(t.counter.requests[149], 1099u);
    // The callbacks of the replaced values come and find the frame not yet due.
    t.counter.advanceTo(1000);
    // The callback for 1000 arrives, but the frame now compares with 1099 and stays low. Each
    // callback evaluates the present compare value, not the one it was requested for.
    EXPECT_EQ(t.counter.updates, 1);
    EXPECT_FALSE(t.irq[0].set());
    t.counter.advanceTo(1098);
    EXPECT_FALSE(t.irq[0].set());
    t.counter.advanceTo(1099);
    EXPECT_TRUE(t.irq[0].set());
    EXPECT_EQ(t.counter.pending.size(), 0u);
    // A compare value in the past is still requested, and answered at once.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(t.frameWrite(0, kCVAL, 0), pv::Tx_Result::OK);
    EXPECT_EQ(t.counter.requests.size(), 170u);
    EXPECT_EQ(t.counter.pending.size(), 0u);
    EXPECT_TRUE(t.irq[0].set());
}

TEST(GenericTimerFrames, AReplacedCompareValueStillCallsBackForAFrameEnabledLate) {
    Timer t;
    t.open(0, false);
    // The last write leaves 1500 as the compare value, yet the requests for 1000 and 2000 are not
    // withdrawn.
    for (uint64_t v : {1000u, 2000u, 1500u}) ASSERT_EQ(t.frameWrite(0, kCVAL, v, 8), pv::Tx_Result::OK);
    EXPECT_EQ(t.counter.requests, (std::vector<uint64_t>{1000, 2000, 1500}));
    t.counter.advanceTo(1600);
    // The move to 1600 passes both 1000 and 1500, and the fake counter answers the two with a
    // single update. The frame is still disabled then, so nothing fires.
    EXPECT_EQ(t.counter.updates, 1);
    ASSERT_EQ(t.frameWrite(0, kCTL, 1), pv::Tx_Result::OK);
    EXPECT_FALSE(t.irq[0].set()) << "enabling does not evaluate";
    t.counter.advanceTo(2000);
    EXPECT_EQ(t.counter.updates, 2);
    // 2000 is beyond the compare value 1500, so the leftover callback finds the frame due.
    EXPECT_TRUE(t.irq[0].set()) << "the callback for 2000 evaluates the frame";
}

TEST(GenericTimerFrames, TimerResetDeassertsAndClearsEverything) {
    Timer t;
    t.open(0);
    ASSERT_EQ(t.ctlWrite(0x000, 50), pv::Tx_Result::OK);
    // The compare value equals the starting count of 0, so the interrupt is high before the reset
    // line is touched.
    ASSERT_EQ(t.frameWrite(0, kCVAL, 0), pv::Tx_Result::OK);
    ASSERT_TRUE(t.irq[0].set());
    Quorvel_Top_NMS::Signal_93 line;
    line.connectTo(t.core.timer_reset);
    // Clear on the reset line does nothing. Set is what performs the reset.
    line.setValue(mfw::Signal::Clear);
    EXPECT_TRUE(t.irq[0].set());
    line.setValue(mfw::Signal::Set);
    EXPECT_FALSE(t.irq[0].set());
    EXPECT_EQ(t.ctl(0x000), 0u);
    EXPECT_EQ(t.ctl(0x040), 0u);
    EXPECT_EQ(t.core.frame(0).enable, false);
    // CNTTIDR comes from the configuration, not from software writes, so it survives the reset.
    EXPECT_EQ(t.ctl(0x008), 0x1u);
}

TEST(GenericTimerFrames, DiagnosticTracesOnStandardOutput) {
    GenericTimerConfig c;
    // Level 4 is used so that the access traces, the state changes and the evaluation of the frame
    // are printed together.
    c.diagnostics = 4;
    Timer t(c);
    t.open(0, false);
    testing::internal::CaptureStdout();
    uint64_t v = 0;
    t.ctlRead(0x008, 4, v, true);
    // A two-byte read at offset 1 is misaligned, so its trace line must be followed by the abort
    // note.
    t.ctlRead(0x001, 2, v);
    t.frameWrite(0, kCTL, 1);
    // Count and compare value are both 0, so the evaluation, the firing and the interrupt are
    // traced within this one write.
    t.frameWrite(0, kCVAL, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const char* expected[] = {
        "board.ap_refclk: CNTCTLBase 4-byte Non-Secure read at offset 0x8\n",
        "board.ap_refclk: CNTCTLBase 2-byte Secure read at offset 0x1\n==> generating Abort\n",
        "board.ap_refclk: CNTBase0 4-byte write of 0x1 at offset 0x2c\n",
        "board.ap_refclk: CNTBase0 timer is enabled, unmasked\n",
        "board.ap_refclk: CNTBase0: compare value updated to 0x0\n",
        ("board.ap_refclk: CounterInterface::signalUpdate: counter value 0x0\n==> CNTBase0 compare value 0x0\n"
         "board.ap_refclk: CNTBase0 timer firing\nboard.ap_refclk: CNTBase0 interrupt fired\n"),
    };
    // Each text is searched for on its own, so the order of the entries is not checked. The last
    // entry spans several lines and does fix their order.
    for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n--- in ---\n" << out;
}

TEST(GenericTimerComponent, BuiltByTypeNameWithFramesOnTheBus) {
    // Parameters are given as text, as a platform would pass them. XN leaves frame 0 to software
    // and fixes frame 1 as Non-secure, so CNTNSAR starts at 0x2.
    Bench b("MemoryMappedGenericTimer", {{"num_timers", "2"}, {"frame_security", "XN"}, {"busbase0.size", "16"}});
    FakeCounter counter;
    counter.port.connectTo(b.device->findPort("cntvalueb"));
    Probe irq1;
    b.device->findPortArrayElement("cntpsirq", 1).connectTo(irq1.port);
    b.start();
    auto* timer = b.as<Quorvel_Top_NMS::Component__MemoryMappedGenericTimer>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->core().cnttidr(), 0x11u);
    EXPECT_EQ(timer->core().cntnsar(), 0x2u);
    pv::BusMaster cpu("top.cpu", nullptr);
    // The bus master for the CPU is joined to frame 1's port and a second one to the control
    // frame, so each access goes through the component's own bus wiring.
    cpu.pvbus_m.connectTo(b.device->findPortArrayElement("pvbus_base_s", 1));
    pv::TransactionGenerator* g = cpu.control.createTransactionGenerator();
    pv::BusMaster ctl("top.ctl", nullptr);
    ctl.pvbus_m.connectTo(b.device->findPort("pvbus_ctlbase_s"));
    pv::TransactionGenerator* cg = ctl.control.createTransactionGenerator();
    // 0x044 is CNTACR1. Without this write the accesses to frame 1 below would be blocked.
    ASSERT_TRUE(cg->write32(0x044, 0x3F));
    counter.count = 7;
    ASSERT_TRUE(g->write32(kCTL, 1));
    // 7 + 3 = 10, the count at which the interrupt is expected.
    ASSERT_TRUE(g->write32(kTVAL, 3));
    uint32_t id = 0;
    ASSERT_TRUE(g->read32(0xFE0, &id)) << "the frame window is 4 KiB whatever the map says";
    EXPECT_EQ(id, 0xA2u);
    counter.advanceTo(10);
    EXPECT_TRUE(irq1.set());
    EXPECT_EQ(timer->getPropertyText("description"), "QEV Generic Timer");
    EXPECT_TRUE(b.messages.empty()) << b.messageText();
}

// A debugger's parameter writes reach the running timer: the next control-frame read is traced
// and the frames' access checks are bypassed with no reset in between; a frame count of 0 is
// kept as written and takes effect at the next reset.
TEST(GenericTimerComponent, DebuggerParameterWritesTakeEffectAtOnce) {
    Bench b("MemoryMappedGenericTimer");
    FakeCounter counter;
    counter.port.connectTo(b.device->findPort("cntvalueb"));
    Probe irq0;
    b.device->findPortArrayElement("cntpsirq", 0).connectTo(irq0.port);
    b.start();
    auto* timer = b.as<Quorvel_Top_NMS::Component__MemoryMappedGenericTimer>();
    ASSERT_NE(timer->debugObject(), nullptr);
    vrtapi::HUVE& huve = *timer->debugObject();
    // Writes one integer parameter by its identifier through the debug interface, and fails the
    // test if the status is not OK.
    auto set = [&](uint32_t id, int64_t value) {
        vrtapi::HUVEParameterValue_t v(id, vrtapi::HUVE_PARAM_INT, value, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        EXPECT_EQ(huve.HUVESetParameters(1, &v, &error), vrtapi::HUVE_STATUS_OK) << std::hex << id;
    };
    auto& ctl = b.bus("pvbus_ctlbase_s");
    pv::BusMaster cpu("top.cpu", nullptr);
    cpu.pvbus_m.connectTo(b.device->findPortArrayElement("pvbus_base_s", 0));
    pv::TransactionGenerator& frame0 = *cpu.control.createTransactionGenerator();
    uint32_t v = 0;
    counter.count = 1234;
    ASSERT_TRUE(frame0.read32(kCNTPCT, &v));
    EXPECT_EQ(v, 0u) << "CNTACR0 is 0";
    set(0x1000009C, 1); // bypass_ctlbase
    // The same read now returns the count although CNTACR0 is still 0 and no reset took place.
    ASSERT_TRUE(frame0.read32(kCNTPCT, &v));
    EXPECT_EQ(v, 1234u);
    set(0x10000000, 4); // diagnostics
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ctl.read32(0x008, &v));
    const std::string out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so one read must print this line and nothing more.
    EXPECT_EQ(out, "dev: CNTCTLBase 4-byte Secure read at offset 0x8\n");
    EXPECT_EQ(v, 0x1u);
    set(0x10000000, 0);
    set(0x10000098, 0); // num_timers
    // The frame count of 0 takes effect here, and CNTTIDR then reads 0.
    b.control.reset(0);
    ASSERT_TRUE(ctl.read32(0x008, &v));
    EXPECT_EQ(v, 0u) << "CNTTIDR names no frame";
    ASSERT_TRUE(frame0.write32(kCTL, 1));
    // The count is already 1234, so a frame that was evaluated would fire at once with compare
    // value 0. The advance to 2000 adds a further chance.
    ASSERT_TRUE(frame0.write32(kCVAL, 0));
    counter.advanceTo(2000);
    EXPECT_FALSE(irq0.set()) << "no frame is evaluated";
    EXPECT_TRUE(b.messages.empty()) << b.messageText();
}

// SystemC expects this symbol in the program. It returns at once because the tests do their work
// elsewhere.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
