// The composite clock controls: children and wiring only.
#include <string>

#include "clocks/clock_controls.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

namespace {
// Handed to every divider child created below, so an input passes at its own rate until something
// is written to its rate port.
const std::vector<std::pair<std::string, std::string>> kUnity = {{"mul", "1"}, {"div", "1"}};
const char* const kClockControlText = "Clock control allows input selection, rate control and gating";
} // namespace

// The clock path is input, divider, selector, gate, clk_out. Each of the ten inputs has its own
// divider and its own rate port, while refClk_in goes to the selector undivided. The class adds no
// logic of its own: selection, scaling and enabling happen in the children that its ports are
// connected to.
Component__ScalableClockControl::Component__ScalableClockControl(const char* name, mfw::SimulationContext* context,
                                                                 const mfw::Params& params)
    : gen::ComponentShell("ScalableClockControl", name, context, params,
                          clocks::properties("ScalableClockControl", "", kClockControlText)) {
    std::array<mfw::ComponentBase*, 10> div{};
    // Child names count from 1 and the array from 0, so clkDiv4 is div[3].
    for (int n = 1; n <= 10; ++n) div[n - 1] = createChild("clkDiv" + std::to_string(n), kUnity);
    mfw::ComponentBase* select = createChild("clkSelect");
    mfw::ComponentBase* gate = createChild("clkGate");
    // Children are created before this call, and ports are published and connected after it; the
    // other constructors here keep the same order.
    finishControl();
    publishPort("refClk_in", &refClk_in);
    for (unsigned n = 0; n < 10; ++n) publishPortArrayElement("clock_in", &clock_in[n], n);
    for (unsigned n = 0; n < 10; ++n) publishPortArrayElement("clock_rate", &clock_rate[n], n);
    publishPort("clkSel", &clkSel);
    publishPort("clkEnable", &clkEnable);
    publishPort("clk_out", &clk_out);
    publishPort("halt", &halt);
    // The reference takes selector input 0, which lets divider n and selector input n share a
    // number.
    connectPorts(refClk_in, childPort(select, "clk_in", 0));
    for (int n = 1; n <= 10; ++n) {
        connectPorts(clock_in[n - 1], childPort(div[n - 1], "clk_in"));
        connectPorts(clock_rate[n - 1], childPort(div[n - 1], "rate"));
        // For example, clock_in[3] and clock_rate[3] feed clkDiv4, whose output is selector input
        // 4, so a 4 written to clkSel picks that clock. The selector must offer elements 0 to 10,
        // because childPort throws for one that is not found.
        connectPorts(childPort(div[n - 1], "clk_out"), childPort(select, "clk_in", n));
    }
    connectPorts(clkSel, childPort(select, "clk_sel_num"));
    connectPorts(childPort(select, "clk_out"), childPort(gate, "clk_in"));
    connectPorts(clkEnable, childPort(gate, "clk_enable"));
    connectPorts(childPort(gate, "clk_out"), clk_out);
    // The gate drives halt itself; it leaves the component unchanged, beside the clock and not as
    // part of it.
    connectPorts(childPort(gate, "halt"), halt);
    // Kept last, so that the parameters are applied again to a component whose children and wiring
    // are complete.
    reapplyParameters();
}

// Selector input 0 is the reference clock, 1 the system clock and 2 xClk_in, and all three pass
// through a divider first. There are only two rate ports for the three dividers, so the reference
// and system clocks share one.
Component__ClusterClockControl::Component__ClusterClockControl(const char* name, mfw::SimulationContext* context,
                                                               const mfw::Params& params)
    : gen::ComponentShell("ClusterClockControl", name, context, params,
                          clocks::properties("ClusterClockControl", "",
                                             "Cluster clock control allows input selection, rate control and gating")) {
    mfw::ComponentBase* xDiv = createChild("xClkDiv", kUnity);
    mfw::ComponentBase* sysDiv = createChild("sysClkDiv", kUnity);
    mfw::ComponentBase* refDiv = createChild("refClkDiv", kUnity);
    mfw::ComponentBase* select = createChild("clkSelector");
    mfw::ComponentBase* gate = createChild("clkGate");
    finishControl();
    publishPort("xClk_in", &xClk_in);
    publishPort("sysClk_in", &sysClk_in);
    publishPort("refClk_in", &refClk_in);
    publishPort("clkDivExt", &clkDivExt);
    publishPort("clkDivSys", &clkDivSys);
    publishPort("clkSel", &clkSel);
    publishPort("clkEnable", &clkEnable);
    publishPort("clk_out", &clk_out);
    publishPort("halt", &halt);
    connectPorts(refClk_in, childPort(refDiv, "clk_in"));
    // clkDivSys is connected here and again to sysDiv below, so one write changes both ratios: at
    // 1:2 a 24 MHz reference and a 100 MHz system clock reach the selector as 12 MHz and 50 MHz.
    connectPorts(clkDivSys, childPort(refDiv, "rate"));
    connectPorts(childPort(refDiv, "clk_out"), childPort(select, "clk_in", 0));
    connectPorts(sysClk_in, childPort(sysDiv, "clk_in"));
    connectPorts(clkDivSys, childPort(sysDiv, "rate"));
    connectPorts(childPort(sysDiv, "clk_out"), childPort(select, "clk_in", 1));
    connectPorts(xClk_in, childPort(xDiv, "clk_in"));
    // clkDivExt reaches this divider alone, so xClk_in is scaled independently of the other two.
    connectPorts(clkDivExt, childPort(xDiv, "rate"));
    connectPorts(childPort(xDiv, "clk_out"), childPort(select, "clk_in", 2));
    connectPorts(clkSel, childPort(select, "clk_sel_num"));
    connectPorts(childPort(select, "clk_out"), childPort(gate, "clk_in"));
    connectPorts(clkEnable, childPort(gate, "clk_enable"));
    connectPorts(childPort(gate, "clk_out"), clk_out);
    connectPorts(childPort(gate, "halt"), halt);
    reapplyParameters();
}

// Uses the same selector numbers as the cluster control, 0 for reference, 1 for system and 2 for
// xClk_in, but the reference has no divider here. A write to clkDivSys therefore changes the
// system clock only.
Component__SwitchedClockControl::Component__SwitchedClockControl(const char* name, mfw::SimulationContext* context,
                                                                 const mfw::Params& params)
    : gen::ComponentShell("SwitchedClockControl", name, context, params,
                          clocks::properties("SwitchedClockControl", "", kClockControlText)) {
    // clkDiv1 serves sysClk_in and clkDiv2 serves xClk_in; each number matches the selector input
    // that the divider feeds.
    mfw::ComponentBase* div1 = createChild("clkDiv1", kUnity);
    mfw::ComponentBase* div2 = createChild("clkDiv2", kUnity);
    mfw::ComponentBase* select = createChild("clkSelect");
    mfw::ComponentBase* gate = createChild("clkGate");
    finishControl();
    publishPort("xClk_in", &xClk_in);
    publishPort("sysClk_in", &sysClk_in);
    publishPort("refClk_in", &refClk_in);
    publishPort("clkDivExt", &clkDivExt);
    publishPort("clkDivSys", &clkDivSys);
    publishPort("clkSel", &clkSel);
    publishPort("clkEnable", &clkEnable);
    publishPort("clk_out", &clk_out);
    publishPort("halt", &halt);
    connectPorts(refClk_in, childPort(select, "clk_in", 0));
    connectPorts(sysClk_in, childPort(div1, "clk_in"));
    connectPorts(clkDivSys, childPort(div1, "rate"));
    connectPorts(childPort(div1, "clk_out"), childPort(select, "clk_in", 1));
    connectPorts(xClk_in, childPort(div2, "clk_in"));
    connectPorts(clkDivExt, childPort(div2, "rate"));
    connectPorts(childPort(div2, "clk_out"), childPort(select, "clk_in", 2));
    connectPorts(clkSel, childPort(select, "clk_sel_num"));
    connectPorts(childPort(select, "clk_out"), childPort(gate, "clk_in"));
    connectPorts(clkEnable, childPort(gate, "clk_enable"));
    connectPorts(childPort(gate, "clk_out"), clk_out);
    connectPorts(childPort(gate, "halt"), halt);
    reapplyParameters();
}

} // namespace Quorvel_Top_NMS
