/*
 * Produces one output clock from several inputs by scaling input 0 instead of switching between
 * wires. One divider sits between clk_in[0] and clk_out; the others start at 1:1 and give a place
 * where each input's rate can be read through source_. Selecting an input sets the main divider to
 * that input's rate over the rate of input 0. The ratio is worked out at the moment of selection,
 * so a later change of the selected input's rate takes effect only with the next selection.
 */
#include <cstdio>
#include <iostream>
#include <string>

#include "clocks/clock_controls.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

Component__ClockSelector::Component__ClockSelector(const char* name, mfw::SimulationContext* context,
                                                   const mfw::Params& params)
    : gen::ComponentShell("ClockSelector", name, context, params,
                          clocks::properties("ClockSelector", "", "ClockSignal Selector")) {
    const std::vector<std::pair<std::string, std::string>> unity = {{"mul", "1"}, {"div", "1"}};
    mfw::ComponentBase* clkdivider = createChild("clkdivider", unity);
    std::array<mfw::ComponentBase*, kSources> div{};
    for (uint32_t n = 0; n < kSources; ++n) div[n] = createChild("clkdiv" + std::to_string(n), unity);
    finishControl();
    clk_sel.setValue.bindFunction([this](mfw::Signal::State s) { clkSel(s); });
    clk_sel_num.setValue.bindFunction([this](unsigned int n) { clkSelNum(n); });
    for (uint32_t n = 0; n < kSources; ++n) publishPortArrayElement("clk_in", &clk_in[n], n);
    publishPort("clk_out", &clk_out);
    publishPort("clk_sel", &clk_sel);
    publishPort("clk_sel_num", &clk_sel_num);
    connectPorts(clk_in[0], childPort(clkdivider, "clk_in"));
    // Input 0 feeds two dividers: the one that makes clk_out, and this one, whose output keeps the
    // unscaled rate for use as the divisor.
    connectPorts(clk_in[0], childPort(div[0], "clk_in"));
    for (uint32_t n = 1; n < kSources; ++n) connectPorts(clk_in[n], childPort(div[n], "clk_in"));
    connectPorts(childPort(clkdivider, "clk_out"), clk_out);
    connectPorts(rate_, childPort(clkdivider, "rate"));
    for (uint32_t n = 0; n < kSources; ++n) connectPorts(source_[n], childPort(div[n], "clk_out"));
    reapplyParameters();
}

// Returns 0 for an index out of range, for an unbound source and for a rate below 1 Hz, so callers
// can take 0 as having no usable rate.
uint64_t Component__ClockSelector::sourceRate(uint32_t n) {
    if (n >= kSources || source_[n].rateInHz.isUnbound()) return 0;
    return clocks::wholeHertz(source_[n].rateInHz());
}

void Component__ClockSelector::setRatio(uint64_t mul, uint64_t div) {
    // Clocks of 2^32 Hz and more would lose their high bits in the 32-bit form.
    if (mul > 0xFFFFFFFFull || div > 0xFFFFFFFFull)
        rate_.set64(mul, div);
    else
        rate_.set(static_cast<uint32_t>(mul), static_cast<uint32_t>(div));
}

void Component__ClockSelector::clkSel(mfw::Signal::State state) {
    const bool set = state == mfw::Signal::Set;
    if (intParameter("diagnostics") != 0)
        std::cout << getInstancePath() << "::clk_sel " << (set ? "Set" : "Clear") << std::endl;
    // Set stays at 1:1, which is input 0. Clear replaces this at once with input 1 over input 0:
    // 50 MHz against 200 MHz gives 50000000:200000000, a quarter of input 0.
    rate_.set(1, 1);
    if (!set) setRatio(sourceRate(1), sourceRate(0));
}

void Component__ClockSelector::clkSelNum(uint32_t n) {
    const bool diag = intParameter("diagnostics") != 0;
    if (diag) std::cout << getInstancePath() << "::clk_sel_num is " << std::to_string(n) << std::endl;
    uint64_t c = 0;
    if (n < kSources) {
        c = sourceRate(n);
    } else {
        std::printf("Error: %s:  unknown source %d selected\n", getInstancePath().c_str(), static_cast<int>(n));
        std::fflush(stdout);
    }
    // With input 0 at 100 MHz and input 2 at 25 MHz, n = 2 sets 25000000:100000000 and clk_out
    // runs at 25 MHz. When c is 0, from an unknown number or an input without a rate, the previous
    // ratio stays in force.
    if (c != 0) setRatio(c, sourceRate(0));
    if (diag) std::cout << getInstancePath() << "::clk_sel_num selected a clock rate of " << std::to_string(c) << "Hz"
                        << std::endl;
}

} // namespace Quorvel_Top_NMS
