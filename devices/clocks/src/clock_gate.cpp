/*
 * Passes a clock through a child divider and tells listeners on a separate halt line whether the
 * clock is enabled. A write to clk_enable lands in clkEnable, which writes the divider's ratio
 * through the private rate_ port and then drives halt to the opposite level. The ratio written is
 * 1:1 for both levels, so the difference between them shows on halt.
 */
#include <iostream>

#include "clocks/clock_controls.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

Component__ClockGate::Component__ClockGate(const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params)
    : gen::ComponentShell("ClockGate", name, context, params,
                          clocks::properties("ClockGate", "", "Clock gate for dis/enabling the clock")) {
    mfw::ComponentBase* divider = createChild("divider");
    finishControl();
    // The handler is bound before the port is published, so nothing can reach clk_enable while it
    // has no function behind it.
    clk_enable.setValue.bindFunction([this](mfw::Signal::State s) { clkEnable(s); });
    publishPort("clk_in", &clk_in);
    publishPort("clk_enable", &clk_enable);
    publishPort("clk_out", &clk_out);
    publishPort("halt", &halt);
    connectPorts(clk_in, childPort(divider, "clk_in"));
    connectPorts(childPort(divider, "clk_out"), clk_out);
    connectPorts(rate_, childPort(divider, "rate"));
    reapplyParameters();
}

void Component__ClockGate::clkEnable(mfw::Signal::State state) {
    const bool diag = intParameter("diagnostics") != 0;
    const bool set = state == mfw::Signal::Set;
    if (diag) std::cout << getInstancePath() << "::clk_enable " << (set ? "Set" : "Clear") << std::endl;
    rate_.set(1, 1);
    if (!set) {
        if (diag) std::cout << getInstancePath() << "::clk_enable raising halt signal" << std::endl;
        // halt may be left unconnected, and it is invoked only when something is bound to it. The
        // ratio is written before halt changes in both branches.
        if (!halt.setValue.isUnbound()) halt.setValue.invokeA(mfw::Signal::Set);
    } else {
        // Repeated on purpose: the divider only records a request for the ratio it holds.
        rate_.set(1, 1);
        if (diag) std::cout << getInstancePath() << "::clk_enable lowering halt signal" << std::endl;
        if (!halt.setValue.isUnbound()) halt.setValue.invokeA(mfw::Signal::Clear);
    }
}

} // namespace Quorvel_Top_NMS
