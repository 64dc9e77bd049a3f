// The kits' sequences in simulated time with the real delay timer: the watchdog's first
// stage, the reset inputs, the SCP's status inputs, and the diagnostics channels.
#include "kit_bench.h"

#include <tuple>

// Drives the MCP and SCP control kits with scripted inputs and compares what their outputs,
// registers and reports show. A table row is a list of steps: runScenario builds and starts a
// fresh Kit, hands the steps in order to play, then checks the outputs, the registers and, where a
// row gives one, the time of the last request. KitPorts supplies the port names that differ
// between the two blocks, so a row is written once and runs on both. The plain tests after the
// tables build their own Kit for what a row cannot express, such as port arrays, message texts and
// flag accessors.
CLOCKS_TEST_SC_MAIN

using namespace power_test;

namespace {

// The Other* operations, Watchdog and Lockup go through names that depend on the block; TimerIrq,
// Poreset and SysResetReq use the same port name on both.
enum class Op { Write, Watchdog, TimerIrq, OtherWs1, OtherSs, Lockup, Poreset, SysResetReq, RunMs };

// The meaning of a and v depends on op, and a field that the operation does not use stays 0.
struct Step {
    Op op;
    uint32_t a = 0; // register offset, or the level (0 Set, 1 Clear)
    uint32_t v = 0; // value written, or milliseconds
};

Step W(uint32_t offset, uint32_t v) { return {Op::Write, offset, v}; }
// The level travels as a number in Step::a and play casts it back, so both casts must agree on the
// enum's values.
Step In(Op op, S s) { return {op, static_cast<uint32_t>(s), 0}; }
Step RunMs(uint32_t ms) { return {Op::RunMs, 0, ms}; }

struct Scenario {
    const char* what;
    std::vector<Step> steps;
    // Compared with the Set levels on the request line, one entry per request, so {} demands that
    // no request came.
    std::vector<S> ssOut;
    // Holds the whole history of the WS1 output, releases included: a watchdog that is Set and
    // then released needs {Set, Clear}.
    std::vector<S> ws1Out;
    // Read after the last step, so these are final values; a row cannot check a register between
    // two steps. Left empty, no register is read.
    std::vector<std::pair<uint32_t, uint32_t>> reads = {}; // offset, value
    int resets = 0;        // common resets run by the steps
    // In whole milliseconds; the default -1 skips the time check.
    int64_t ssAtMs = -1;   // when the last subsystem-reset request came
};

void play(Kit& k, const Step& s) {
    // The cast is made for every operation, but for Write and RunMs the result means nothing and
    // is not used.
    const S level = static_cast<S>(s.a);
    switch (s.op) {
    case Op::Write: k.write(s.a, s.v); break;
    case Op::Watchdog: k.in(k.names.watchdog, level); break;
    case Op::TimerIrq: k.in("ws1_timer_irq", level); break;
    case Op::OtherWs1: k.in(k.names.otherWs1, level); break;
    case Op::OtherSs: k.in(k.names.otherSs, level); break;
    case Op::Lockup: k.in(k.names.lockup, level); break;
    case Op::Poreset: k.in("poreset", level); break;
    case Op::SysResetReq: k.in("sysresetreq", level); break;
    // Simulated time moves only through this step in a scenario's list, and runFor takes seconds:
    // 20 ms is passed as 0.02.
    case Op::RunMs: k.bench.runFor(s.v / 1000.0); break;
    }
}

// Shared by both parameterized suites. The trace names the block and the row's text, because the
// generated test name holds only a row number.
void runScenario(const KitPorts& ports, const Scenario& c) {
    SCOPED_TRACE(testing::Message() << ports.type << ": " << c.what);
    Kit k(ports);
    k.start();
    for (const Step& s : c.steps) play(k, s);
    Probe& ss = k.signal(ports.ssOut);
    // Only Set levels are collected here, so a stray Clear does not shift the comparison; the loop
    // further down reports it as a failure of its own.
    std::vector<S> requests;
    for (const auto& l : ss.levels)
        if (l.second == S::Set) requests.push_back(l.second);
    EXPECT_EQ(requests, c.ssOut) << "subsystem-reset requests";
    EXPECT_EQ(k.states(ports.ws1Out), c.ws1Out);
    for (const auto& r : c.reads) EXPECT_EQ(k.read(r.first), r.second) << std::hex << "0x" << r.first;
    // A reset drives neither subsystem-reset line: only a register write drives the one, only a
    // request the other, and only to Set.
    EXPECT_TRUE(k.states(ports.ssRegOut).empty());
    for (const auto& l : ss.levels) EXPECT_EQ(l.second, S::Set) << "subsystem-reset request";
    // The assertion comes first because back() on an empty list is undefined. The match is exact,
    // with no tolerance: 30 ms must equal 30 * kPsPerMs.
    if (c.ssAtMs >= 0) {
        ASSERT_FALSE(ss.levels.empty());
        EXPECT_EQ(ss.levels.back().first, static_cast<uint64_t>(c.ssAtMs) * kPsPerMs);
    }
}

// Rows run in simulated time, so each (block, row) pair is a case of its own.
using RowParam = std::tuple<int, int>; // block (0 MCP, 1 SCP), row
// Gives names such as mcp_3 and scp_3. The block prefix is needed because both blocks run the same
// row numbers and GoogleTest requires unique names within a suite.
std::string rowName(const testing::TestParamInfo<RowParam>& info) {
    return std::string(std::get<0>(info.param) ? "scp_" : "mcp_") + std::to_string(std::get<1>(info.param));
}
const KitPorts& kitOf(const RowParam& p) { return std::get<0>(p) ? kScp : kMcp; }

// kEnable reads 1 after a reset although the timer is not yet armed; a write of 1 is what arms it,
// so rows that need the timer write it explicitly.
constexpr uint32_t kSyndrome = 0x010, kSurvival = 0x020, kAddrTrans = 0x034, kMatch = 0x040, kEnable = 0x044;
// The two values of the survival word that the rows tell apart: kCafe once the lockup input has
// been driven, kBeef otherwise. They come from the kit's own constants, so a change there carries
// over to the rows.
constexpr uint32_t kBeef = power::ControlKit::kSurvivalMarker, kCafe = power::ControlKit::kSurvivalAfterLockup;

} // namespace

// A subsystem request needs the watchdog to have fired plus a second condition, either the timer's
// expiry or the other processor's WS1, in either order; the other's subsystem request acts alone.
// In the first row 20 ms pass with the timer unarmed, then the write of 1 starts a count of 10, so
// the request comes at 20 + 10 = 30 ms and not at 10. Rows that write 0 to kEnable and never 1
// keep the timer out of the result.
const std::vector<Scenario>& watchdogRows() {
    // Row numbers are positions in this list and appear in the test names, so a row inserted in
    // the middle renames those after it.
    static const std::vector<Scenario> rows = {
        {"after reset the delay timer waits for WS1_TIMER_EN to be written, though it reads 1",
         {W(kMatch, 10), In(Op::Watchdog, S::Set), RunMs(20), W(kEnable, 1), RunMs(20)},
         {S::Set},
         {S::Set},
         {{kSurvival, kBeef}, {kSyndrome, 0x1}, {kEnable, 0x1}},
         0,
         30},
        {"a disabled timer does not run until it is enabled",
         {W(kEnable, 0), W(kMatch, 10), In(Op::Watchdog, S::Set), RunMs(20), W(kEnable, 1), RunMs(20)},
         {S::Set},
         {S::Set},
         {},
         0,
         30},
        {"a lockup marks the survival word", {W(kEnable, 0), In(Op::Lockup, S::Set), In(Op::Watchdog, S::Set)}, {},
         {S::Set}, {{kSurvival, kCafe}, {kSyndrome, 0x10}}},
        // The line's release records a lockup too: the syndrome names the last cause.
        {"a released lockup marks the survival word too",
         {W(kEnable, 0), In(Op::Lockup, S::Clear), In(Op::Watchdog, S::Set)}, {}, {S::Set},
         {{kSurvival, kCafe}, {kSyndrome, 0x10}}},
        {"the other processor's subsystem request alone", {In(Op::OtherSs, S::Set)}, {S::Set}, {}},
        {"the other processor's WS1 before the watchdog",
         {W(kEnable, 0), In(Op::OtherWs1, S::Set), In(Op::Watchdog, S::Set)},
         {S::Set},
         {S::Set}},
        {"the other processor's WS1 after the watchdog",
         {W(kEnable, 0), In(Op::Watchdog, S::Set), In(Op::OtherWs1, S::Set)},
         {S::Set},
         {S::Set}},
        {"a withdrawn WS1 of the other processor does not count",
         {W(kEnable, 0), In(Op::OtherWs1, S::Set), In(Op::OtherWs1, S::Clear), In(Op::Watchdog, S::Set)},
         {},
         {S::Set}},
        {"a released watchdog stops the timer; the other's WS1 still counts",
         {W(kMatch, 10), In(Op::Watchdog, S::Set), RunMs(5), In(Op::Watchdog, S::Clear), RunMs(20),
          In(Op::OtherWs1, S::Set)},
         {S::Set},
         {S::Set, S::Clear},
         {},
         0,
         25},
        {"an expiry before the watchdog fired is remembered",
         {W(kEnable, 0), In(Op::TimerIrq, S::Set), In(Op::Watchdog, S::Set)},
         {S::Set},
         {S::Set}},
    };
    return rows;
}

// Poreset adds 0x1 to the syndrome and sysresetreq adds 0x20, without clearing other bits: 0x8
// becomes 0x9, and one reset from each gives 0x21. Rows therefore write the syndrome first, so
// that the bits read back come from their own steps. An input that rises while a reset is held
// adds nothing, which is why sysresetreq under a held poreset leaves 0x1. The last row drives the
// same inputs as the watchdog row that ends in a request, with a poreset between them, and must
// give none.
const std::vector<Scenario>& resetInputRows() {
    static const std::vector<Scenario> rows = {
        {"a held poreset resets once", {W(kSyndrome, 0), In(Op::Poreset, S::Set), In(Op::Poreset, S::Set)}, {}, {},
         {{kSyndrome, 0x1}}, 1},
        {"each new poreset resets and keeps the syndrome",
         {W(kSyndrome, 0x8), In(Op::Poreset, S::Set), In(Op::Poreset, S::Clear), In(Op::Poreset, S::Set)},
         {},
         {},
         {{kSyndrome, 0x9}},
         2},
        {"sysresetreq while poreset holds does nothing",
         {W(kSyndrome, 0), In(Op::Poreset, S::Set), In(Op::SysResetReq, S::Set)},
         {},
         {},
         {{kSyndrome, 0x1}},
         1},
        {"a Clear on either input re-arms both",
         {W(kSyndrome, 0), In(Op::SysResetReq, S::Set), In(Op::Poreset, S::Set), In(Op::Poreset, S::Clear),
          In(Op::Poreset, S::Set)},
         {},
         {},
         {{kSyndrome, 0x21}},
         2},
        {"one after the other, two resets",
         {W(kSyndrome, 0), In(Op::SysResetReq, S::Set), In(Op::SysResetReq, S::Clear), In(Op::Poreset, S::Set)},
         {},
         {},
         {{kSyndrome, 0x21}},
         2},
        {"the survival word and syndrome survive; the rest is reset",
         {W(kEnable, 0), W(kAddrTrans, 0x5), W(kMatch, 7), In(Op::Watchdog, S::Set), In(Op::Poreset, S::Set)},
         {},
         {S::Set},
         {{kSurvival, kBeef}, {kSyndrome, 0x1}, {kAddrTrans, 0}, {kMatch, 0}, {kEnable, 0x1}},
         1},
        {"a reset input clears the WS1 state",
         {W(kEnable, 0), In(Op::Watchdog, S::Set), In(Op::Poreset, S::Set), In(Op::OtherWs1, S::Set)},
         {},
         {S::Set},
         {},
         1},
    };
    return rows;
}

class WatchdogSequence : public testing::TestWithParam<RowParam> {};
TEST_P(WatchdogSequence, Row) { runScenario(kitOf(GetParam()), watchdogRows().at(std::get<1>(GetParam()))); }
// Range excludes its end, so 0 to 10 covers the ten rows. The bound is not tied to the table: a
// new row runs only once it is raised, and a bound that is too high makes at() throw.
INSTANTIATE_TEST_SUITE_P(PowerKits, WatchdogSequence,
                         testing::Combine(testing::Values(0, 1), testing::Range(0, 10)), rowName);

class ResetInputs : public testing::TestWithParam<RowParam> {};
TEST_P(ResetInputs, Row) { runScenario(kitOf(GetParam()), resetInputRows().at(std::get<1>(GetParam()))); }
// Seven rows on two blocks give fourteen cases; this bound must also grow with its table.
INSTANTIATE_TEST_SUITE_P(PowerKits, ResetInputs, testing::Combine(testing::Values(0, 1), testing::Range(0, 7)),
                         rowName);

TEST(PowerKits, ScpStatusInputs) {
    Kit k(kScp, {{"diagnostics", "1"}});
    k.start();
    // The driving port lives only for the call, so the reads that follow see what the device has
    // stored, not a port that is still held.
    auto value = [&](const char* port, int n, uint32_t v) {
        Quorvel_Top_NMS::Value_93 d;
        d.connectTo(k.bench.port(port, n));
        d.setValue(v);
    };
    auto line = [&](const char* port, int n, S s) {
        Signal_93 d;
        d.connectTo(k.bench.port(port, n));
        d.setValue(s);
    };
    // Bit 0 of word 0 reads 1 even when the input is 0. Word 16 lies at 0xA10 + 16 * 4 = 0xA50 and
    // returns 0xABC unchanged, so the forced bit belongs to word 0 alone.
    value("pll_lock", 0, 0);
    EXPECT_EQ(k.read(0xA10), 0x1u);
    value("pll_lock", 16, 0xABC);
    EXPECT_EQ(k.read(0xA50), 0xABCu);
    EXPECT_EQ(k.messages(1), (std::vector<std::string>{"dev: PLL_Lock[0] updated to 0x0, PLL_STATUS is 0x1\n",
                                                       "dev: PLL_Lock[16] updated to 0xabc, PLL_STATUS is 0xabc\n"}));
    // Inputs n and n + 4 share a word. The high one gives only its low byte, so 0x1FF becomes
    // 0xFF00, and the 3 written afterwards to the low one leaves that byte in place: 0xFF03.
    value("tmk_int_status", 4, 0x1FF);
    value("tmk_int_status", 0, 3);
    EXPECT_EQ(k.read(0xD00), 0xFF03u);
    value("tmk_int_status", 1, 0x1234);
    EXPECT_EQ(k.read(0xD04), 0x1234u) << "the low value of a pair is taken whole";
    value("tmk_int_status", 5, 0x1FF);
    EXPECT_EQ(k.read(0xD04), 0xFF34u) << "the high value fills bits 15:8 only";
    line("cpu_plla_lock_status", 3, S::Set);
    EXPECT_EQ(k.read(0xB80), 0x8u);
    k.write(0xB80, 0x8);
    EXPECT_EQ(k.read(0xB80), 0x0u) << "write 1 to clear, while the line stays Set";
    line("cpu_plla_unlock_status", 7, S::Set);
    line("cpu_plla_unlock_status", 0, S::Set);
    k.write(0xBC0, 0x1);
    EXPECT_EQ(k.read(0xBC0), 0x80u);
    line("mhu_ns_int_status", 1, S::Set);
    line("mhu_s_int_status", 0, S::Set);
    line("cpu_ppu_int_status", 7, S::Set);
    line("clus_ppu_int_status", 1, S::Set);
    line("timer_int_status", 5, S::Set);
    EXPECT_EQ(k.read(0xB00), 0x2u);
    EXPECT_EQ(k.read(0xB04), 0x1u);
    EXPECT_EQ(k.read(0xB20), 0x80u);
    EXPECT_EQ(k.read(0xB40), 0x2u);
    EXPECT_EQ(k.read(0xB60), 0x20u);
    // This bit follows its line down without a register write, unlike the lock bits above, which
    // were cleared by writing 1.
    line("mhu_ns_int_status", 1, S::Clear);
    EXPECT_EQ(k.read(0xB00), 0x0u);
    line("cpu_fault_int_status", 0, S::Set);
    line("clus_eccerr_int_status", 1, S::Set);
    EXPECT_EQ(k.read(0xC00), 0x0u);
    EXPECT_EQ(k.read(0xC30), 0x0u);
    // Valid indexes are 0 to 16, so 17 is the first one past the end, and the lookup answers with
    // a null pointer.
    EXPECT_EQ(k.bench.device->lookupPortArrayElement("pll_lock", 17), nullptr) << "17 PLL words";
    EXPECT_EQ(k.bench.device->lookupPortArrayElement("mhu_ns_int_status", 2), nullptr);
    // Several of these words were nonzero just before, and their lines were never driven Clear, so
    // the zeros show that a reset drops stored bits without sampling the inputs again. PLL word 0
    // returns to 1 rather than 0.
    k.bench.control.reset(0);
    for (uint32_t off : {0xA50u, 0xB20u, 0xB60u, 0xB80u, 0xBC0u, 0xD00u}) EXPECT_EQ(k.read(off), 0u) << off;
    EXPECT_EQ(k.read(0xA10), 0x1u);
}

TEST(PowerKits, ScpStatusLinesTraceAboveThreeAndKeepTheirBits) {
    // Level 3 is the highest that must stay silent and 4 the first that traces; the register
    // checks are the same for both, so tracing must not alter the bits.
    for (const char* level : {"3", "4"}) {
        SCOPED_TRACE(testing::Message() << "diagnostics " << level);
        Kit k(kScp, {{"diagnostics", level}});
        k.start();
        Signal_93 ns, s;
        ns.connectTo(k.bench.port("mhu_ns_int_status", 1));
        s.connectTo(k.bench.port("mhu_s_int_status", 0));
        // Capture begins after start(), which keeps the traces of init and reset out of the
        // expected text.
        testing::internal::CaptureStdout();
        ns.setValue(S::Set);
        s.setValue(S::Set);
        EXPECT_EQ(k.read(0xB00), 0x2u);
        ns.setValue(S::Clear);
        EXPECT_EQ(k.read(0xB00), 0x0u);
        EXPECT_EQ(k.read(0xB04), 0x1u);
        // Index 5 is the high half of the second word, so 0x12 reads as 0x1200, while the trace
        // prints the raw input in decimal, 18.
        Quorvel_Top_NMS::Value_93 tmk;
        tmk.connectTo(k.bench.port("tmk_int_status", 5));
        tmk.setValue(0x12);
        EXPECT_EQ(k.read(0xD04), 0x1200u);
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(text, std::string(level) == "4" ? "dev::mhu_ns_int_status[1](Set) enter\n"
                                                    "dev::mhu_s_int_status[0](Set) enter\n"
                                                    "dev::mhu_ns_int_status[1](Clear) enter\n"
                                                    "dev::tmk_int_status[5]Set to value18\n"
                                                  : "");
    }
}

TEST(PowerKits, McpPllLock) {
    Kit k(kMcp, {{"diagnostics", "1"}});
    k.start();
    Quorvel_Top_NMS::Value_93 d;
    d.connectTo(k.bench.port("pll_lock"));
    d.setValue(0);
    EXPECT_EQ(k.read(0xA10), 0x1u);
    // The input 6 reads back as 7 because bit 0 stays forced to 1; the message shows both numbers.
    d.setValue(6);
    EXPECT_EQ(k.read(0xA10), 0x7u);
    EXPECT_EQ(k.messages(1).back(), "dev: PLL_Lock updated to 0x6, PLL_STATUS is 0x7\n");
    k.bench.control.reset(0);
    EXPECT_EQ(k.read(0xA10), 0x1u);
}

TEST(PowerKits, DiagnosticsChannels) {
    // stdoutText is the call trace printed to standard output, and infos are the reports of
    // severity 1; the two channels switch on at different levels.
    struct Case {
        const KitPorts* ports;
        const char* level;
        const char* stdoutText;
        std::vector<std::string> infos;
    };
    // The text follows the loop's steps in order. A poreset produces the same timer and common
    // reset lines as the first reset, nested between its own enter and leave lines.
    const std::string mcpLines =
        "dev::init() enter\ndev::init() leave\n"
        "dev::reset() enter\ndev::reset() about to trigger composition.reset()\n"
        "dev::ws1_timer_irq(Clear) enter\ndev::ws1_timer_irq() leave\n"
        "dev::common_reset() enter\ndev::common_reset() leave\ndev::reset() leave\n"
        "dev::mcp_watchdog_reset(Set) enter\n"
        "dev: MCP_WS1 fired & WS1_Delay_Timer is enabled. Starting the Timer now...\n"
        "dev::mcp_watchdog_reset() leave\n"
        "dev::scp_ss_reset_in(Set) enter\ndev::MCP_SS_RESETREQ Fired\ndev::scp_ss_reset_in() leave\n"
        "dev::poreset(Set) enter\ndev::handle_reset_signal() about to trigger composition.reset()\n"
        "dev::ws1_timer_irq(Clear) enter\ndev::ws1_timer_irq() leave\n"
        "dev::common_reset() enter\ndev::common_reset() leave\ndev::poreset() leave\n"
        "dev::mcp_m7lockup(Clear) enter\ndev::mcp_m7lockup() leave\n";
    // The same sequence with the processors' names exchanged: on this block the incoming request
    // is mcp_ss_reset_in and the one it fires is SCP_SS_RESETREQ.
    const std::string scpLines =
        "dev::init() enter\ndev::init() leave\n"
        "dev::reset() enter\ndev::reset() about to trigger composition.reset()\n"
        "dev::ws1_timer_irq(Clear) enter\ndev::ws1_timer_irq() leave\n"
        "dev::common_reset() enter\ndev::common_reset() leave\ndev::reset() leave\n"
        "dev::scp_watchdog_reset(Set) enter\n"
        "dev: SCP_WS1 fired & WS1_Delay_Timer is enabled. Starting the Timer now...\n"
        "dev::scp_watchdog_reset() leave\n"
        "dev::mcp_ss_reset_in(Set) enter\ndev::SCP_SS_RESETREQ Fired\ndev::mcp_ss_reset_in() leave\n"
        "dev::poreset(Set) enter\ndev::handle_reset_signal() about to trigger composition.reset()\n"
        "dev::ws1_timer_irq(Clear) enter\ndev::ws1_timer_irq() leave\n"
        "dev::common_reset() enter\ndev::common_reset() leave\ndev::poreset() leave\n"
        "dev::scp_m7lockup(Clear) enter\ndev::scp_m7lockup() leave\n";
    const std::vector<std::string> mcpClocks = {
        "dev: CORECLK_CTRL set to 0x1 (clksel: 1)\n", "dev: CORECLK_DIV1 set to 0x1 (divider: 2)\n",
        "dev: AXICLK_CTRL set to 0x1 (clksel: 1)\n", "dev: AXICLK_DIV1 set to 0x1 (divider: 2)\n"};
    const std::vector<std::string> scpClocks = {
        "dev: CORECLK_CTRL set to 0x1 (clksel: 1)\n", "dev: CORECLK_DIV1 set to 0x1 (divider: 2)\n",
        "dev: ACLK_CTRL set to 0x1 (clksel: 1)\n", "dev: ACLK_DIV1 set to 0x1 (divider: 2)\n"};
    // The clock texts of both resets, with the trace of the WS1_TIMER_EN write between them at 4.
    auto twice = [](std::vector<std::string> v, bool traced) {
        std::vector<std::string> w = v;
        if (traced) w.push_back("dev: write of 1 to 44\n");
        w.insert(w.end(), v.begin(), v.end());
        return w;
    };
    // Level 3 expects the same as level 1, which pins the start of the traces at 4. The c_str()
    // pointers stay valid because both strings outlive this array.
    const Case cases[] = {
        {&kMcp, "0", "", {}},
        {&kMcp, "1", "", twice(mcpClocks, false)},
        {&kMcp, "3", "", twice(mcpClocks, false)},
        {&kMcp, "4", mcpLines.c_str(), twice(mcpClocks, true)},
        {&kScp, "0", "", {}},
        {&kScp, "4", scpLines.c_str(), twice(scpClocks, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ports->type << " diagnostics " << c.level);
        Kit k(*c.ports, {{"diagnostics", c.level}});
        // Capture must start before init, since the expected text opens with the init lines; that
        // is why the start-up calls are made one by one here.
        testing::internal::CaptureStdout();
        k.bench.control.configure({});
        k.bench.control.init();
        k.bench.control.reset(0);
        k.write(0x044, 1); // WS1_TIMER_EN: the timer starts when the watchdog fires
        k.in(c.ports->watchdog, S::Set);
        k.in(c.ports->otherSs, S::Set);
        k.in("poreset", S::Set);
        k.in(c.ports->lockup, S::Clear);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText);
        EXPECT_EQ(k.messages(1), c.infos);
        // Dropping the earlier reports lets the two counts below cover the single read that
        // follows.
        k.bench.messages.clear();
        k.read(0x1000);
        EXPECT_EQ(k.messages(0).size(), 1u) << "warnings whatever the level";
        EXPECT_EQ(k.messages(1).size(), std::string(c.level) == "4" ? 1u : 0u) << "the access trace at 4 only";
    }
}

// The WS1 flags as each block names them, driven through the ports and the register.
TEST(PowerKits, Ws1FlagsFollowTheirInputsUnderEachBlocksNames) {
    using Mcp = Quorvel_Top_NMS::Component__PIK_MCP_Fenmoor;
    using Scp = Quorvel_Top_NMS::Component__PIK_SCP_WYQ_204;
    for (const KitPorts* ports : {&kMcp, &kScp}) {
        SCOPED_TRACE(ports->type);
        Kit k(*ports);
        k.start();
        // Compares addresses, so the loop has to point at kScp itself and not at a copy.
        const bool scp = ports == &kScp;
        // The accessor is named after the other processor, so its name and the component type both
        // change with the block; the conditional evaluates only the matching cast.
        auto ws1Pending = [&] {
            return scp ? k.bench.as<Scp>().mcp_ws1_reset_pending() : k.bench.as<Mcp>().scp_ws1_reset_pending();
        };
        auto ssPending = [&] {
            return scp ? k.bench.as<Scp>().mcp_ss_reset_pending() : k.bench.as<Mcp>().scp_ss_reset_pending();
        };
        power::ControlKit& c = k.kit();
        EXPECT_FALSE(ws1Pending());
        k.in(ports->otherWs1, S::Set);
        EXPECT_TRUE(ws1Pending());
        k.in(ports->otherWs1, S::Clear);
        EXPECT_FALSE(ws1Pending());
        k.in(ports->otherSs, S::Set);
        EXPECT_TRUE(ssPending());
        k.in(ports->otherSs, S::Clear);
        EXPECT_FALSE(ssPending());
        // The enabled flag needs this write: it is false after a reset even though the register
        // then reads 1.
        k.write(kEnable, 1);
        EXPECT_TRUE(c.ws1TimerEnabled());
        k.in(ports->watchdog, S::Set);
        EXPECT_TRUE(c.ws1Fired());
        k.in("ws1_timer_irq", S::Set);
        EXPECT_TRUE(c.ws1TimerExpired());
        EXPECT_EQ(c.lastResetLevel(), S::Clear);
        // The first reset input driven in this test, so the recorded level changes here from Clear
        // to Set.
        k.in("sysresetreq", S::Set);
        EXPECT_EQ(c.lastResetLevel(), S::Set);
        EXPECT_EQ(c.pllStatus(0), 1u);
        // The request flag was last left cleared, so it is raised again; otherwise the check after
        // the reset would hold without the reset clearing anything.
        k.in(ports->otherSs, S::Set);
        k.bench.control.reset(0);
        // The common reset clears the flags and leaves the reset level.
        EXPECT_FALSE(c.ws1TimerEnabled());
        EXPECT_FALSE(c.ws1TimerExpired());
        EXPECT_FALSE(ssPending());
        EXPECT_EQ(c.lastResetLevel(), S::Set);
    }
}
