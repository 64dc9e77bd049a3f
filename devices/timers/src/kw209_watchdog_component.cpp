/*
 * Wraps the watchdog core as a simulation component with a bus slave child and a clock timer
 * child. Bus accesses reach the core through the slave, and the core arms the timer and receives
 * its expiries through the connected control and callback ports. The core can be reset by the
 * framework or by the reset_in signal, and both ways forward the reset before resetting the core.
 * The simhalt parameter is passed on at construction, on parameter writes and at init.
 */
#include "timers/components.h"

namespace Quorvel_Top_NMS {

namespace {

gen::ShellProperties watchdogProperties() {
    gen::ShellProperties p;
    p.componentName = "KW209_Watchdog";
    p.componentType = "SystemIP";
    p.description = "QEV Watchdog Module(KW209)";
    return p;
}

std::vector<gen::ShellRegister> watchdogRegisters() {
    return {
        {"KW209_WDOG_Load", 0x000, 32, "Load Register", 0},
        {"KW209_WDOG_VALUE", 0x004, 32, "Value Register", 0},
        {"KW209_WDOG_CONTROL", 0x008, 32, "Control Register", 0},
        {"KW209_WDOG_INT_CLR", 0x00C, 32, "Interrupt Clear Register", 0},
        {"KW209_WDOG_RAW_INT_STATUS", 0x010, 32, "Raw Interrupt Status Register", 0},
        {"KW209_WDOG_MASKED_INT_STATUS", 0x014, 32, "Masked Interrupt Status Register", 0},
        {"KW209_WDOG_LOCK", 0xC00, 32, "Lock Register", 0},
    };
}

} // namespace

Component__KW209_Watchdog::Component__KW209_Watchdog(const char* name, mfw::SimulationContext* context,
                                                     const mfw::Params& params)
    : gen::ComponentShell("KW209_Watchdog", name, context, params, watchdogProperties(), watchdogRegisters()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* timer = createChild("clocktimer");
    finishControl();
    // Only assertion of the signal resets the device; releasing it does nothing, so one pulse
    // gives one reset.
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        if (s != mfw::Signal::Set) return;
        forwardReset(1);
        core_.reset();
    });
    publishPort("irq_out", &core_.irq_out);
    publishPort("reset_out", &core_.reset_out);
    publishPort("clk_in", &clk_in);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("reset_in", &reset_in);
    using timers::childPort;
    using timers::connectPorts;
    connectPorts(pvbus_s, childPort(busslave, "pvbus_s"));
    connectPorts(childPort(busslave, "device"), core_.device);
    connectPorts(clk_in, childPort(timer, "clk_in"));
    connectPorts(childPort(timer, "timer_callback"), core_.timer_callback_handler);
    connectPorts(core_.timer_control, childPort(timer, "timer_control"));
    // The core calls this when its reset fires in simhalt mode. Without a debug object the request
    // is dropped.
    core_.stopSimulation = [this]() {
        if (mfw::HUVEBase* huve = debugObject()) huve->requestSimulationStop();
    };
    reapplyParameters();
    // Set explicitly here so that the core has the setting by the end of construction, without
    // waiting for init.
    core_.setSimHalt(boolParameter("simhalt"));
}

// The id is ignored: whichever parameter was written, simhalt is simply read again.
void Component__KW209_Watchdog::parameterWritten(uint32_t) { core_.setSimHalt(boolParameter("simhalt")); }

void Component__KW209_Watchdog::initCode() {
    forwardInit();
    core_.setSimHalt(boolParameter("simhalt"));
    core_.init();
}

void Component__KW209_Watchdog::resetCode(int level) {
    // There is no need to pass simhalt again, because the core's reset leaves that setting alone.
    forwardReset(level);
    core_.reset();
}

} // namespace Quorvel_Top_NMS
