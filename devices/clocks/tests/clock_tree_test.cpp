// The clock tree blocks on real framework dividers: what frequency reaches the output after
// enables, selections and rate changes, and what the halt, lock and probe outputs see.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <iostream>

#include <cctype>
#include "clocks_harness.h"
#include "mfw/event_source.h"
#include "rzo/trace_interface.h"
#include "vp_testing/trace_listener.h"
#include "vrtapi/huve_proxy.h"

using namespace clocks_test;
using namespace Quorvel_Top_NMS;

namespace {

// 64 bits wide, so that 5000 * MHz, which is above 2^32, does not wrap.
constexpr uint64_t MHz = 1000000;

// A test-name form of a case description.
std::string caseName(const char* what) {
    // Characters other than letters and digits become underscores, as test names allow nothing
    // else: "source 0 is 1:1" gives "source_0_is_1_1". The cast to unsigned char matters because
    // isalnum is undefined for negative char values.
    std::string s;
    for (const char* p = what; *p; ++p) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

// The upstream ends a test uses to drive a block's inputs. A test connects just the ones it needs
// and leaves the others unwired.
struct Drivers {
    Value_93 value;
    Signal_93 signal;
    ClockRateControl_93 rate;
};

} // namespace

TEST(ClockGate, EnableOnlyDrivesHaltAndForcesOneToOne) {
    // A multiplier of 3 makes the configured ratio visible: 30 MHz before the first enable change,
    // 10 MHz once that change has forced 1:1.
    Bench b("ClockGate", {{"divider.mul", "3"}});
    b.clockInto("clk_in", 10 * MHz);
    RateReader& out = b.reader("clk_out");
    Probe halt;
    b.port("halt").connectTo(halt.port);
    Drivers d;
    d.signal.connectTo(b.port("clk_enable"));
    b.start();
    EXPECT_DOUBLE_EQ(out.hz(), 30.0 * MHz) << "the divider's own parameters hold until the first enable change";
    EXPECT_TRUE(halt.levels.empty());

    testing::internal::CaptureStdout();
    d.signal.setValue(mfw::Signal::Clear);
    // The repeated level is deliberate: halt has to show an entry for both calls, which the
    // four-entry list below checks.
    d.signal.setValue(mfw::Signal::Clear);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "diagnostics 0 prints nothing";
    EXPECT_DOUBLE_EQ(out.hz(), 10.0 * MHz);
    d.signal.setValue(mfw::Signal::Set);
    d.signal.setValue(mfw::Signal::Set);
    EXPECT_DOUBLE_EQ(out.hz(), 10.0 * MHz) << "gating never stops the clock";
    // Halt is the inverse of the enable: the two Clear calls give two Set levels, and the two Set
    // calls give two Clear levels.
    EXPECT_EQ(halt.states(), (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Set,
                                                               mfw::Signal::Clear, mfw::Signal::Clear}))
        << "repeated levels are not filtered";
}

TEST(ClockGate, DiagnosticLinesNameTheInstance) {
    Bench b("ClockGate", {{"diagnostics", "1"}});
    Drivers d;
    d.signal.connectTo(b.port("clk_enable"));
    b.start();
    testing::internal::CaptureStdout();
    d.signal.setValue(mfw::Signal::Clear);
    d.signal.setValue(mfw::Signal::Set);
    // The whole output is compared, so the order is checked too: the line for the input comes
    // before the line for the halt signal, on both edges.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dev::clk_enable Clear\ndev::clk_enable raising halt signal\n"
              "dev::clk_enable Set\ndev::clk_enable lowering halt signal\n");
}

// Inputs 0, 1, 2 at 100, 50 and 25 MHz, input 3 stopped, input 4 at 5 GHz.
struct SelectCase {
    const char* what;
    // Chooses the input to drive: clk_sel_num when true, clk_sel when false.
    bool byNumber;
    uint32_t n;           // number, or the clk_sel state
    double expectHz;      // output afterwards (starting from the 1:1 of construction)
    const char* stdoutHas; // a line the selector prints, or ""
};

// An empty fixture that carries the parameter; each case builds its own bench in the test body.
class ClockSelectorCases : public testing::TestWithParam<SelectCase> {};

TEST_P(ClockSelectorCases, OutputFollowsTheSelectionOfThatMoment) {
    const SelectCase& c = GetParam();
    Bench b("ClockSelector");
    // The index is the input number. Inputs from 5 upwards stay unconnected in this test.
    const uint64_t rates[] = {100 * MHz, 50 * MHz, 25 * MHz, 0, 5000 * MHz};
    for (int n = 0; n < 5; ++n) b.clockInto("clk_in", rates[n], n);
    RateReader& out = b.reader("clk_out");
    Drivers d;
    d.value.connectTo(b.port("clk_sel_num"));
    d.signal.connectTo(b.port("clk_sel"));
    b.start();
    // Capture begins after start(), so that the text checked below comes from the selection alone.
    testing::internal::CaptureStdout();
    if (c.byNumber) d.value.setValue(c.n);
    else d.signal.setValue(static_cast<mfw::Signal::State>(c.n));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(out.hz(), c.expectHz) << c.what;
    // An empty expectation is strict: the selection must then print nothing at all. Otherwise the
    // given line has to appear somewhere in the output.
    if (c.stdoutHas[0] != '\0') EXPECT_NE(printed.find(c.stdoutHas), std::string::npos) << printed;
    else EXPECT_EQ(printed, "");
}

// The output is input 0 times a ratio, so source 2 needs 25/100 and source 0 needs 1:1. A stopped
// or unknown source leaves the 100 MHz already there. 4294967295 has all 32 bits set and so prints
// as -1. The last case would show 705032704 Hz if 5 GHz were cut to 32 bits. The error lines
// appear although no diagnostics parameter is given.
INSTANTIATE_TEST_SUITE_P(
    Selections, ClockSelectorCases,
    testing::Values(SelectCase{"source 2", true, 2, 25.0 * MHz, ""},
                    SelectCase{"source 0 is 1:1", true, 0, 100.0 * MHz, ""},
                    SelectCase{"stopped source changes nothing", true, 3, 100.0 * MHz, ""},
                    SelectCase{"unknown source", true, 11, 100.0 * MHz, "Error: dev:  unknown source 11 selected\n"},
                    SelectCase{"number shown signed", true, 4294967295u, 100.0 * MHz,
                               "Error: dev:  unknown source -1 selected\n"},
                    SelectCase{"clk_sel Clear picks source 1", false, mfw::Signal::Clear, 50.0 * MHz, ""},
                    SelectCase{"clk_sel Set is 1:1", false, mfw::Signal::Set, 100.0 * MHz, ""},
                    SelectCase{"5 GHz is not cut to 32 bits", true, 4, 5000.0 * MHz, ""}),
    [](const testing::TestParamInfo<SelectCase>& info) { return caseName(info.param.what); });

TEST(ClockSelector, LastSelectionWinsAndInputZeroScalesTheOutput) {
    Bench b("ClockSelector", {{"diagnostics", "1"}});
    Clock& ref = b.clockInto("clk_in", 100 * MHz, 0);
    b.clockInto("clk_in", 50 * MHz, 1);
    Clock& five = b.clockInto("clk_in", 20 * MHz, 5);
    RateReader& out = b.reader("clk_out");
    Drivers d;
    d.value.connectTo(b.port("clk_sel_num"));
    d.signal.connectTo(b.port("clk_sel"));
    b.start();
    testing::internal::CaptureStdout();
    // Selects source 1 first, so the 20 MHz expected below proves that the later choice on the
    // other input replaces it.
    d.signal.setValue(mfw::Signal::Clear);
    d.value.setValue(5);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_DOUBLE_EQ(out.hz(), 20.0 * MHz);
    EXPECT_NE(printed.find("dev::clk_sel Clear\n"), std::string::npos);
    EXPECT_NE(printed.find("dev::clk_sel_num is 5\ndev::clk_sel_num selected a clock rate of 20000000Hz\n"),
              std::string::npos);
    // The ratio was fixed at 20/100 when source 5 was selected, so doubling that source has no
    // effect until another selection is made.
    five.setHz(40 * MHz);
    EXPECT_DOUBLE_EQ(out.hz(), 20.0 * MHz) << "a selected source is not followed";
    // The stored ratio of 1/5 now applies to 50 MHz, which gives 10 MHz.
    ref.setHz(50 * MHz);
    EXPECT_DOUBLE_EQ(out.hz(), 10.0 * MHz) << "the output derives from input 0";
}

// Another part of the program may leave standard output in hexadecimal: the lines still give
// decimal numbers, and the stream keeps its own format afterwards.
TEST(ClockSelector, DiagnosticNumbersAreDecimalWhateverTheStreamsFormat) {
    Bench b("ClockSelector", {{"diagnostics", "1"}});
    b.clockInto("clk_in", 100 * MHz, 0);
    // Input 10 is used because its number looks different in the two bases: in hexadecimal it
    // would print as "a".
    b.clockInto("clk_in", 20 * MHz, 10);
    Drivers d;
    d.value.connectTo(b.port("clk_sel_num"));
    b.start();
    testing::internal::CaptureStdout();
    std::cout << std::hex;
    d.value.setValue(10);
    // Prints as "ff" only if the selector has left the stream in hexadecimal.
    std::cout << 255 << '\n';
    // Standard output is shared by the whole test program, so decimal is restored for the tests
    // that follow.
    std::cout << std::dec;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "dev::clk_sel_num is 10\ndev::clk_sel_num selected a clock rate of 20000000Hz\nff\n");
}

TEST(ScalableClockControl, RateChangesReachTheOutputAtTheNextSelection) {
    // The multiplier of 7 would show up as 350 MHz on source 3 if the dividers took it from the
    // parameter.
    Bench b("ScalableClockControl", {{"clkDiv3.mul", "7"}});
    Clock& ref = b.clockInto("refClk_in", 100 * MHz);
    // Selection n uses clock_in[n - 1], because 0 stands for the reference; selection 3 therefore
    // reads element 2, and its divider is driven by clock_rate element 2.
    b.clockInto("clock_in", 50 * MHz, 2);
    RateReader& out = b.reader("clk_out");
    Probe halt;
    b.port("halt").connectTo(halt.port);
    Drivers d;
    d.value.connectTo(b.port("clkSel"));
    d.rate.connectTo(b.port("clock_rate", 2));
    d.signal.connectTo(b.port("clkEnable"));
    b.start();
    EXPECT_DOUBLE_EQ(out.hz(), 100.0 * MHz);
    d.value.setValue(3);
    EXPECT_DOUBLE_EQ(out.hz(), 50.0 * MHz) << "dividers start at 1:1 whatever the map says";
    // Halves the divided input to 25 MHz, but the output keeps the ratio taken at the last
    // selection until 3 is written again.
    d.rate.set(1, 2);
    EXPECT_DOUBLE_EQ(out.hz(), 50.0 * MHz);
    d.value.setValue(3);
    EXPECT_DOUBLE_EQ(out.hz(), 25.0 * MHz);
    // The selected ratio is 25/100, so halving the reference to 50 MHz gives 12.5 MHz.
    ref.setHz(50 * MHz);
    EXPECT_DOUBLE_EQ(out.hz(), 12.5 * MHz);
    testing::internal::CaptureStdout();
    // An unknown number reports an error and keeps the ratio in force.
    d.value.setValue(11);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("unknown source 11"), std::string::npos);
    EXPECT_DOUBLE_EQ(out.hz(), 12.5 * MHz);
    d.signal.setValue(mfw::Signal::Clear);
    EXPECT_TRUE(halt.set());
    // The reference was lowered to 50 MHz above, so 1:1 now means 50 MHz, not the 100 MHz of the
    // start.
    d.value.setValue(0);
    EXPECT_DOUBLE_EQ(out.hz(), 50.0 * MHz) << "source 0 is the reference; halt leaves the clock running";
}

// The output is the divided reference times the ratio found at the last selection. Selecting the
// system clock gives 100/50 = 2. With clkDivSys at 1/2 the divided reference drops to 25 MHz, and
// 25 * 2 = 50 MHz appears at once, without a new selection.
TEST(ClusterClockControl, SystemDividerScalesReferenceAndSystemPaths) {
    Bench b("ClusterClockControl");
    b.clockInto("refClk_in", 50 * MHz);
    b.clockInto("sysClk_in", 100 * MHz);
    b.clockInto("xClk_in", 30 * MHz);
    RateReader& out = b.reader("clk_out");
    Drivers d;
    ClockRateControl_93 ext;
    d.value.connectTo(b.port("clkSel"));
    d.rate.connectTo(b.port("clkDivSys"));
    ext.connectTo(b.port("clkDivExt"));
    b.start();
    EXPECT_DOUBLE_EQ(out.hz(), 50.0 * MHz);
    d.value.setValue(1);
    EXPECT_DOUBLE_EQ(out.hz(), 100.0 * MHz);
    d.rate.set(1, 2);
    EXPECT_DOUBLE_EQ(out.hz(), 50.0 * MHz) << "both paths halve, so the output follows the system clock";
    d.value.setValue(2);
    // Measured against the divided reference of 25 MHz, the ratio is 30/25, which restores the
    // full 30 MHz.
    EXPECT_DOUBLE_EQ(out.hz(), 30.0 * MHz);
    // This divider is not in the reference path, so its change waits for the next selection, which
    // then finds 15 MHz.
    ext.set(1, 2);
    EXPECT_DOUBLE_EQ(out.hz(), 30.0 * MHz);
    d.value.setValue(2);
    EXPECT_DOUBLE_EQ(out.hz(), 15.0 * MHz);
    d.value.setValue(0);
    // Source 0 is the reference after its divider: 50 MHz halved.
    EXPECT_DOUBLE_EQ(out.hz(), 25.0 * MHz);
}

// Every divider inside a clock block is in the block's debug map as its own debug interface, as
// debuggers and trace plugins walk it, with its rate trace; the block keeps a parameter proxy over
// each filtered one.
struct DividerEntryCase {
    // Used both as the component type to build and as the test name.
    const char* type;
    std::vector<std::string> filtered; // children the block filters
    std::vector<std::string> own;      // children without a filter
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const DividerEntryCase& c, std::ostream* os) { *os << c.type; }

class ClockBlockDividers : public testing::TestWithParam<DividerEntryCase> {};

TEST_P(ClockBlockDividers, ReachableThroughTheBlocksDebugMapWithTheirRateTrace) {
    const DividerEntryCase& c = GetParam();
    Bench b(c.type);
    b.start();
    mfw::MFWControlProtocol::HUVEMap map;
    // The prefix is put in front of the instance path, so a child appears as "top.dev." plus its
    // name.
    b.control.populateHUVEMap(map, "top.");
    std::string keys;
    // Collected only to list what the map does hold when a child is missing.
    for (const auto& e : map) keys += e.first + " ";
    auto& shell = b.as<gen::ComponentShell>();
    // The assertions inside return from the lambda alone, so a missing child fails the test while
    // the remaining children are still checked. They also stop the code from using an absent map
    // entry or a null pointer.
    auto check = [&](const std::string& child, bool filtered) {
        auto it = map.find("top.dev." + child);
        ASSERT_NE(it, map.end()) << child << " missing from " << keys;
        EXPECT_EQ(dynamic_cast<vrtapi::HUVE2Proxy*>(it->second), nullptr) << child << ": not a proxy";
        if (filtered) {
            HUVEParameterProxy* kept = shell.parameterProxy(child);
            ASSERT_NE(kept, nullptr) << child;
            // The proxy's target is brought to the base type of the map entry, so that the two
            // addresses can be compared.
            EXPECT_EQ(static_cast<vrtapi::CAInterface*>(kept->getTarget()), it->second) << child;
        }
        // The lookup hands back an untyped pointer, so the cast must name the same interface as
        // the request.
        auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
            it->second->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 0, nullptr));
        ASSERT_NE(trace, nullptr) << child;
        EXPECT_NE(trace->getTraceSourceByName("rate"), nullptr) << child;
        EXPECT_NE(trace->getTraceSourceByName("frequency"), nullptr) << child;
    };
    for (const std::string& child : c.filtered) check(child, true);
    for (const std::string& child : c.own) check(child, false);
}

// Both ends are included: numbered("clkDiv", 1, 10) yields ten names, clkDiv1 to clkDiv10.
std::vector<std::string> numbered(const std::string& stem, int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back(stem + std::to_string(i));
    return out;
}

// The type names hold only letters, digits and underscores, so they serve as test names without
// going through caseName().
INSTANTIATE_TEST_SUITE_P(
    Blocks, ClockBlockDividers,
    testing::Values(DividerEntryCase{"ClusterClockControl", {"xClkDiv", "sysClkDiv", "refClkDiv"}, {"clkGate.divider"}},
                    DividerEntryCase{"ScalableClockControl", numbered("clkDiv", 1, 10), {"clkGate.divider"}},
                    DividerEntryCase{"SwitchedClockControl", {"clkDiv1", "clkDiv2"}, {"clkGate.divider"}},
                    DividerEntryCase{"PLLControl", {"clkdiv"}, {}},
                    DividerEntryCase{"Basal1_PLLControl", {"clkdiv"}, {}},
                    DividerEntryCase{"ClockGate", {}, {"divider"}},
                    DividerEntryCase{"ClockSelector", [] {
                                         // The list is built by a lambda called on the spot:
                                         // "clkdivider" followed by clkdiv0 to clkdiv10, twelve
                                         // names in all.
                                         std::vector<std::string> v{"clkdivider"};
                                         for (const std::string& n : numbered("clkdiv", 0, 10)) v.push_back(n);
                                         return v;
                                     }(),
                                     {}}),
    [](const testing::TestParamInfo<DividerEntryCase>& i) { return std::string(i.param.type); });

// A rate request on a block's input is recorded on the trace of each divider it reaches, as a
// plugin subscribed through the block's debug map hears it.
TEST(ClusterClockControl, RateRequestsReachTheDividersTraceThroughTheBlock) {
    Bench b("ClusterClockControl");
    ClockRateControl_93 sys, ext;
    sys.connectTo(b.port("clkDivSys"));
    ext.connectTo(b.port("clkDivExt"));
    // Runs before the listeners are attached, so rates set during start-up are not among the
    // recorded events.
    b.start();
    mfw::MFWControlProtocol::HUVEMap map;
    // With an empty prefix the keys start at "dev.", unlike in the test above.
    b.control.populateHUVEMap(map, "");
    // Map nodes keep their address as more are added, so a listener already attached stays where
    // it is. Being declared after the bench, the listeners are also destroyed before it.
    std::map<std::string, vp_testing::TraceListener> heard;
    for (const char* child : {"xClkDiv", "sysClkDiv", "refClkDiv"}) {
        auto it = map.find(std::string("dev.") + child);
        ASSERT_NE(it, map.end()) << child;
        auto* trace = static_cast<RZO::v1::ComponentTraceInterface*>(
            it->second->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 0, nullptr));
        ASSERT_NE(trace, nullptr) << child;
        auto* rate = static_cast<mfw::EventSourceBase*>(trace->getTraceSourceByName("rate"));
        ASSERT_NE(rate, nullptr) << child;
        heard[child].listen(*rate);
    }
    // No clock is connected here: the trace records the requested ratio, whatever frequency
    // results from it.
    sys.set(3, 2);
    ext.set(1, 4);
    // Fields: simulated time, multiplier, divider.
    auto ratios = [&](const char* child) {
        std::vector<std::string> r;
        for (const auto& e : heard[child].events) r.push_back(e.at(1) + "/" + e.at(2));
        return r;
    };
    using Texts = std::vector<std::string>;
    // Comparing the whole list also proves that one request gives one event per divider, and that
    // a request on one input does not show on the other input's divider.
    EXPECT_EQ(ratios("sysClkDiv"), (Texts{"3/2"}));
    EXPECT_EQ(ratios("refClkDiv"), (Texts{"3/2"}));
    EXPECT_EQ(ratios("xClkDiv"), (Texts{"1/4"}));
}

TEST(SwitchedClockControl, DividedSystemClockAtTheSelection) {
    // A multiplier of 9 that must not show: the system path is expected at exactly 2/5 of 100 MHz.
    Bench b("SwitchedClockControl", {{"clkDiv1.mul", "9"}});
    b.clockInto("refClk_in", 50 * MHz);
    b.clockInto("sysClk_in", 100 * MHz);
    RateReader& out = b.reader("clk_out");
    Drivers d;
    d.value.connectTo(b.port("clkSel"));
    d.rate.connectTo(b.port("clkDivSys"));
    b.start();
    d.rate.set(2, 5);
    // The reference is selected and has no part in clkDivSys, so the output does not move.
    EXPECT_DOUBLE_EQ(out.hz(), 50.0 * MHz);
    d.value.setValue(1);
    EXPECT_DOUBLE_EQ(out.hz(), 40.0 * MHz);
    // The output stays at 40 MHz because source 1 is not selected again after this change.
    d.rate.set(1, 1);
    EXPECT_DOUBLE_EQ(out.hz(), 40.0 * MHz);
    d.value.setValue(0);
    EXPECT_DOUBLE_EQ(out.hz(), 50.0 * MHz);
}

TEST(PLLControl, EveryRateChangeIsAnnouncedOnIntr) {
    Bench b("PLLControl");
    b.clockInto("clk_in", 10 * MHz);
    RateReader& out = b.reader("clk_out");
    Probe intr;
    b.port("intr").connectTo(intr.port);
    Drivers d;
    d.rate.connectTo(b.port("rate"));
    d.value.connectTo(b.port("control"));
    b.start();
    EXPECT_DOUBLE_EQ(out.hz(), 10.0 * MHz);
    d.rate.set(2, 1);
    EXPECT_DOUBLE_EQ(out.hz(), 20.0 * MHz);
    // The first change finds the line low and just sets it. Later changes clear it first, so that
    // a listener sees a new edge.
    EXPECT_EQ(intr.states(), std::vector<mfw::Signal::State>{mfw::Signal::Set});
    b.control.reset(0);
    d.rate.set(3, 2);
    EXPECT_DOUBLE_EQ(out.hz(), 15.0 * MHz);
    EXPECT_EQ(intr.states(), (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear,
                                                               mfw::Signal::Set}))
        << "reset keeps the asserted flag";
    // Unlike reset, init drops the asserted flag, so the next change gives a lone Set with no
    // Clear before it.
    b.control.init();
    intr.levels.clear();
    // A multiplier of 0 is taken literally here: the output stops, and the change is announced all
    // the same.
    d.rate.set(0, 4);
    EXPECT_DOUBLE_EQ(out.hz(), 0.0);
    EXPECT_EQ(intr.states(), std::vector<mfw::Signal::State>{mfw::Signal::Set}) << "init forgets the flag";
    // control: v hertz from the ratio 1:1.
    d.rate.set(1, 1);
    // Emptied after the rate change above, which itself raised the interrupt, so what follows is
    // due to the control write alone.
    intr.levels.clear();
    d.value.setValue(4 * MHz);
    EXPECT_DOUBLE_EQ(out.hz(), 4.0 * MHz);
    EXPECT_TRUE(intr.levels.empty());
}

// With intr unconnected a rate change still takes effect and still counts as raised: the
// first change seen once intr is wired clears the line before setting it again.
TEST(PLLControl, UnwiredIntrStillRecordsTheRaise) {
    Bench b("PLLControl");
    b.clockInto("clk_in", 10 * MHz);
    RateReader& out = b.reader("clk_out");
    Drivers d;
    d.rate.connectTo(b.port("rate"));
    b.start();
    d.rate.set(2, 1);
    EXPECT_DOUBLE_EQ(out.hz(), 20.0 * MHz);
    // Read from the component itself, since no port can show the flag while intr is unwired.
    EXPECT_TRUE(b.as<Quorvel_Top_NMS::Component__PLLControl>().interruptRaised());
    Probe intr;
    b.port("intr").connectTo(intr.port);
    d.rate.set(1, 1);
    EXPECT_DOUBLE_EQ(out.hz(), 10.0 * MHz);
    EXPECT_EQ(intr.states(), (std::vector<mfw::Signal::State>{mfw::Signal::Clear, mfw::Signal::Set}));
}

// The pixel PLL of the board: a control write divides by the present output rate, so from 1:1
// the output becomes that many hertz and a later write scales the output it finds.
TEST(PLLControl, ControlWritesDivideByThePresentOutputRate) {
    Bench b("PLLControl");
    Clock& in = b.clockInto("clk_in", 23750000);
    RateReader& out = b.reader("clk_out");
    Probe intr;
    b.port("intr").connectTo(intr.port);
    Drivers d;
    d.value.connectTo(b.port("control"));
    d.rate.connectTo(b.port("rate"));
    b.start();
    EXPECT_DOUBLE_EQ(out.hz(), 23750000.0) << "1:1 passes the input through";
    d.value.setValue(25000000);
    EXPECT_DOUBLE_EQ(out.hz(), 25000000.0) << "25000000/23750000 of the input";
    // The divisor is the present output of 25 MHz, so the ratio becomes 2 and the output 2 * 23.75
    // = 47.5 MHz.
    d.value.setValue(50000000);
    EXPECT_DOUBLE_EQ(out.hz(), 47500000.0) << "50000000/25000000 of the input, not 50 MHz";
    // The ratio is 3/47500000 of 23.75 MHz, or 1.5 Hz; the output may be a fraction although the
    // divisor is whole.
    d.value.setValue(3);
    EXPECT_DOUBLE_EQ(out.hz(), 23750000.0 * 3 / 47500000) << "the divisor is the output in whole hertz";
    EXPECT_TRUE(intr.levels.empty()) << "control writes raise no interrupt";
    // Stopping the input takes the output to 0 Hz, which makes the next control write divide by 0.
    in.setHz(0);
    EXPECT_DOUBLE_EQ(out.hz(), 0.0);
    // Earlier messages are dropped so that the count of one covers just the write that follows.
    b.messages.clear();
    d.value.setValue(10000000);
    ASSERT_EQ(1u, b.messages.size()) << "only the divider's own report of its divisor 0";
    EXPECT_EQ(0, b.messages[0].first) << "a warning";
    EXPECT_NE(std::string::npos,
              b.messages[0].second.find("ClockDivider::setRate(mul=10000000, div=0): div=0 implies inifinite"))
        << b.messages[0].second;
    in.setHz(47500000);
    EXPECT_DOUBLE_EQ(out.hz(), 0.0) << "the divisor 0 left a 0 Hz ratio, not the one before";
    intr.levels.clear();
    // While the output is 0 Hz another control write would again have 0 as its divisor, so the
    // rate input is needed to set the ratio anew.
    d.rate.set(1, 1);
    EXPECT_DOUBLE_EQ(out.hz(), 47500000.0) << "the rate input sets the ratio again";
    d.value.setValue(10000000);
    EXPECT_DOUBLE_EQ(out.hz(), 10000000.0) << "and control writes work from there";
    EXPECT_EQ(intr.states(), (std::vector<mfw::Signal::State>{mfw::Signal::Set}))
        << "only the rate input raised the interrupt";
    // 5 GHz in whole hertz keeps its low 32 bits, 705032704, as the divisor.
    d.rate.set(1, 1);
    in.setHz(5000000000.0);
    // Writing the same number as the cut divisor gives 1:1, so the output stays at the full 5 GHz.
    // 5000000000 - 4294967296 = 705032704.
    d.value.setValue(705032704);
    EXPECT_NEAR(out.hz(), 5000000000.0, 1.0);
}

struct LockCase {
    uint32_t mul, div;
    double expectHz;
    // Holds the levels this row adds, not the whole history; an empty list means that the output
    // is not driven.
    std::vector<mfw::Signal::State> lock, unlock; // new levels on each output
};

TEST(Basal1PLLControl, LockAndUnlockFollowTheMultiplier) {
    Bench b("Basal1_PLLControl");
    b.clockInto("clk_in", 8 * MHz);
    RateReader& out = b.reader("clk_out");
    Probe lock, unlock;
    b.port("lock").connectTo(lock.port);
    b.port("unlock").connectTo(unlock.port);
    Drivers d;
    d.rate.connectTo(b.port("rate"));
    b.start();
    const mfw::Signal::State S = mfw::Signal::Set, C = mfw::Signal::Clear;
    // The rows depend on their order, as each starts from the flags the one before it left. 2/1
    // sets lock; 3/1 finds it set and pulses it; 0/4 means unlocked, drops lock, raises unlock and
    // runs at 1/4 of 8 MHz; 5/1 reverses both.
    const LockCase cases[] = {
        {2, 1, 16.0 * MHz, {S}, {}},
        {3, 1, 24.0 * MHz, {C, S}, {}},
        {0, 4, 2.0 * MHz, {C}, {S}},
        {5, 1, 40.0 * MHz, {S}, {C}},
    };
    for (const LockCase& c : cases) {
        lock.levels.clear();
        unlock.levels.clear();
        d.rate.set(c.mul, c.div);
        EXPECT_DOUBLE_EQ(out.hz(), c.expectHz) << c.mul << "/" << c.div;
        EXPECT_EQ(lock.states(), c.lock) << c.mul << "/" << c.div;
        EXPECT_EQ(unlock.states(), c.unlock) << c.mul << "/" << c.div;
    }
    // Lock is asserted after the last row. The next change shows a lone Set, without the Clear
    // that a flag still held would cause.
    b.control.reset(0);
    lock.levels.clear();
    d.rate.set(2, 1);
    EXPECT_EQ(lock.states(), std::vector<mfw::Signal::State>{S}) << "reset clears the flags without driving";
}

// With `lock` and `unlock` unwired the indications are only recorded: no call reaches the
// framework's report of an undefined behaviour, and the ratio is applied as ever.
TEST(Basal1PLLControl, UnwiredIndicationsAreRecordedWithoutAReport) {
    Bench b("Basal1_PLLControl");
    b.clockInto("clk_in", 8 * MHz);
    RateReader& out = b.reader("clk_out");
    Drivers d;
    d.rate.connectTo(b.port("rate"));
    b.start();
    auto& pll = b.as<Component__Basal1_PLLControl>();
    testing::internal::CaptureStdout();
    // Both streams are captured, as either could carry an unwanted report.
    testing::internal::CaptureStderr();
    d.rate.set(2, 1);
    EXPECT_TRUE(pll.lockAsserted());
    // Multiplier 0 selects the unlocked state, which swaps the two flags and divides 8 MHz by 4.
    d.rate.set(0, 4);
    EXPECT_FALSE(pll.lockAsserted());
    EXPECT_TRUE(pll.unlockAsserted());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_DOUBLE_EQ(out.hz(), 2.0 * MHz);
}

TEST(FrequencyProbe, SilentUntilResetThenReportsEachChange) {
    // 7 is above the accepted range; the parameter read below expects it to come back as 4.
    Bench b("FrequencyProbe", {{"diagnostics", "7"}});
    Clock& clk = b.clockInto("clk_in", 100 * MHz);
    Values freq;
    b.port("freq_changed").connectTo(freq.port);
    // Changes before the first reset must not be reported. The clock then returns to 100 MHz,
    // which is the value the reset has to report.
    clk.setHz(90 * MHz);
    EXPECT_TRUE(freq.seen.empty());
    clk.setHz(100 * MHz);
    b.start();
    EXPECT_EQ(freq.seen, std::vector<uint32_t>{100000000u});
    EXPECT_TRUE(b.hasMessage("dev: frequency = 100MHz\n", 1));
    int64_t diag = 0;
    b.as<Component__FrequencyProbe>().parameter_read_func(0x10000000, &diag);
    EXPECT_EQ(diag, 4) << "clamped at construction";
    clk.setHz(50 * MHz);
    // The same rate again: the list below holds a single entry for 50 MHz.
    clk.setHz(50 * MHz);
    // 100 MHz / 3 is 33333333.33 Hz. The port carries the whole hertz, while the message shows six
    // significant digits in MHz.
    clk.divider.setRate(100000000, 3);
    EXPECT_TRUE(b.hasMessage("dev: frequency = 33.3333MHz\n", 1));
    EXPECT_EQ(freq.port.getValue(), 33333333u);
    clk.setHz(5000 * MHz);
    EXPECT_EQ(freq.seen, (std::vector<uint32_t>{100000000u, 50000000u, 33333333u, 705032704u}))
        << "one report per change; whole hertz, 2^32 Hz and more keep their low 32 bits";
    EXPECT_EQ(freq.port.getValue(), 705032704u) << "the listener's read agrees with the report";
    EXPECT_TRUE(b.hasMessage("dev: frequency = 5000MHz\n", 1));
    // The frequency has not changed, yet the reset adds a fifth report that repeats the last
    // value.
    b.control.reset(0);
    EXPECT_EQ(freq.seen.back(), 705032704u) << "every reset reports";
    EXPECT_EQ(freq.seen.size(), 5u);
}

TEST(FrequencyProbe, GoneSourceLeavesZeroForTheNextReset) {
    Bench b("FrequencyProbe");
    // Held by pointer so that the source can be destroyed while the probe is still alive.
    auto clk = std::make_unique<Clock>(&b.ctx, b.master, "top:gone", 100 * MHz);
    clk->out().connectTo(b.port("clk_in"));
    Values freq;
    b.port("freq_changed").connectTo(freq.port);
    b.start();
    clk.reset();
    // The divider's input is disconnected first: its clock falls to 0 Hz while the probe still
    // watches it, and only then is the probe told there is no source.
    EXPECT_EQ(freq.seen, (std::vector<uint32_t>{100000000u, 0u}));
    EXPECT_DOUBLE_EQ(b.as<Component__FrequencyProbe>().frequency(), 0.0);
    b.control.reset(0);
    EXPECT_EQ(freq.seen.back(), 0u);
}
namespace {
// A frequency source of any value, NaN included, as no clock of the tree gives.
struct AnySource : mfw::v1_scheduler::FrequencySource {
    const char* getName() override { return "src"; }
    double getFrequency() override { return hz; }
    void addObserver(mfw::v1_scheduler::FrequencyObserver* o) override { observers.push_back(o); }
    // Removes all entries for this observer; one that was not registered leaves the list as it is.
    void removeObserver(mfw::v1_scheduler::FrequencyObserver* o) override {
        observers.erase(std::remove(observers.begin(), observers.end(), o), observers.end());
    }
    void change(double to) {
        // Stored before the calls, because the notification carries no value and an observer has
        // to ask getFrequency() for it.
        hz = to;
        // Walks a copy of the list, so an observer may add or remove itself during its own
        // notification.
        for (auto* o : std::vector<mfw::v1_scheduler::FrequencyObserver*>(observers)) o->notifyFrequencyChanged(this);
    }
    double hz = 0.0;
    std::vector<mfw::v1_scheduler::FrequencyObserver*> observers;
};
} // namespace

TEST(FrequencyProbe, NaNOnEitherSideIsAChangeAndTheProbeDetachesWhenDestroyed) {
    Bench b("FrequencyProbe");
    ClockSignal_93 upstream;
    ASSERT_TRUE(upstream.connectTo(b.port("clk_in")));
    Values freq;
    b.port("freq_changed").connectTo(freq.port);
    b.start();
    ASSERT_EQ(freq.seen.size(), 1u) << "the reset reports";
    AnySource src;
    src.hz = 100.0;
    upstream.setClock(&src);
    ASSERT_EQ(src.observers.size(), 1u);
    EXPECT_STREQ(src.observers[0]->getName(), "dev");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal to itself, so the second NaN counts as a change too. The reset's report plus
    // 100, 0, NaN, NaN and 5 makes six.
    for (double hz : {100.0, 0.0, nan, nan, 5.0}) src.change(hz);
    EXPECT_EQ(freq.seen.size(), 6u) << "100 once, then 0, NaN, NaN and 5";
    EXPECT_EQ(freq.seen.back(), 5u);

    // A source gone leaves 0 Hz; a later notification reads 0 again and reports nothing.
    mfw::v1_scheduler::FrequencyObserver* observer = src.observers[0];
    src.observers.clear();
    observer->notifyFrequencySourceDestroyed(&src);
    EXPECT_DOUBLE_EQ(b.as<Component__FrequencyProbe>().frequency(), 0.0);
    // The source still holds 5 Hz, so a probe that kept reading it would add a seventh report
    // here.
    observer->notifyFrequencyChanged(&src);
    EXPECT_EQ(freq.seen.size(), 6u);

    // Connects the source again, so that there is a registration for the destructor to remove.
    upstream.setClock(&src);
    ASSERT_EQ(src.observers.size(), 1u);
    b.control.terminate();
    // The source outlives the probe here, so an entry left in its list would point to a destroyed
    // object.
    b.device.reset();
    EXPECT_TRUE(src.observers.empty()) << "the destroyed probe detaches";
}

CLOCKS_TEST_SC_MAIN

TEST(ClockTree, RateChangesReachADownstreamTimerAndProbe) {
    Bench b("Basal1_PLLControl");
    b.clockInto("clk_in", 10 * MHz);
    // Builds a component that the bench does not manage. The factory is released once it has made
    // the instance, which the caller then owns; as locals declared after the bench, these go
    // before its context does.
    auto make = [&](const char* type, const char* name) {
        mfw::ComponentFactory* f = gen::newComponentFactory(type);
        std::unique_ptr<mfw::ComponentBase> c(f->instantiate(name, &b.ctx, {}));
        f->release();
        return c;
    };
    auto gate = make("ClockGate", "top:gate");
    auto probe = make("FrequencyProbe", "top:probe");
    auto timer = make("mfw::ClockTimer", "top:timer");
    b.port("clk_out").connectTo(gate->findPort("clk_in"));
    // The gate's output feeds two consumers, so one rate change at the PLL has to reach both the
    // probe and the timer.
    gate->findPort("clk_out").connectTo(probe->findPort("clk_in"));
    gate->findPort("clk_out").connectTo(timer->findPort("clk_in"));
    Values freq;
    probe->findPort("freq_changed").connectTo(freq.port);
    TimerCallback_93 owner;
    std::vector<uint64_t> expiries;
    // Records the simulated time in picoseconds. The returned 0 goes with the single expiry
    // expected below.
    owner.signal.bindFunction([&]() -> unsigned int { expiries.push_back(nowPs()); return 0; });
    owner.connectTo(timer->findPort("timer_callback"));
    TimerControl_93 control;
    control.connectTo(timer->findPort("timer_control"));
    Drivers d;
    d.rate.connectTo(b.port("rate"));
    // The extra probe reports nothing before its own reset, so the test takes it through
    // configure, init and reset by hand, in that order.
    mfw::MFWControlProtocol probeControl;
    probeControl.connectTo(probe->findPort("$control"));
    b.start();
    probeControl.configure({});
    probeControl.init();
    probeControl.reset(0);
    EXPECT_EQ(freq.seen, std::vector<uint32_t>{10000000u});
    d.rate.set(4, 1);
    EXPECT_EQ(freq.seen.back(), 40000000u);
    // Set after the change to 40 MHz: 40 ticks of 25 ns end at 1 µs, which is 1000000 ps. At the
    // earlier 10 MHz they would take 4 µs and miss the 2 µs run.
    control.set(40);
    b.runFor(2e-6);
    EXPECT_EQ(expiries, std::vector<uint64_t>{1000000u}) << "40 ticks at 40 MHz";
    d.rate.set(0, 2); // unlocked: 1/2
    // Half of the 10 MHz input, seen through the gate.
    EXPECT_EQ(freq.seen.back(), 5000000u);
    probeControl.terminate();
}
