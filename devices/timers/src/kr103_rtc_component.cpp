/*
 * Wraps the clock core as a simulation component with a bus slave child and a timer child. Bus
 * accesses pass from the pvbus port through the slave to the core's device port, and the timer's
 * callback and control ports are joined to the core so that it can arm the timer and be ticked by
 * it. The two start-value parameters are handed to the core at init and again at every reset, so a
 * changed value takes effect at the next of these.
 */
#include "timers/components.h"

namespace Quorvel_Top_NMS {

namespace {

gen::ShellProperties rtcProperties() {
    gen::ShellProperties p;
    p.componentName = "KR103_RTC";
    p.componentType = "SystemIP";
    p.description = "QEV Quintor Real Time Clock(KR103)";
    return p;
}

std::vector<gen::ShellRegister> rtcRegisters() {
    return {
        {"RTCDR", 0, 32, "Data Register", 0},          {"RTCMR", 4, 32, "Match Register", 0},
        {"RTCLR", 8, 32, "Load Register", 0},          {"RTCCR", 12, 32, "Control Register", 0},
        {"RTCIMSC", 16, 32, "Interrupt Mask", 0},      {"RTCRIS", 20, 32, "Raw interrupt status", 0},
        {"RTCMIS", 24, 32, "Masked interrupt status", 0},
    };
}

} // namespace

Component__KR103_RTC::Component__KR103_RTC(const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params)
    : gen::ComponentShell("KR103_RTC", name, context, params, rtcProperties(), rtcRegisters()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    mfw::ComponentBase* busslave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* timer = createChild("timer");
    // The children are created before the wiring below, because childPort() looks up their ports.
    finishControl();
    publishPort("intr", &core_.intr);
    publishPort("clock", &clock);
    publishPort("pvbus", &pvbus);
    using timers::childPort;
    using timers::connectPorts;
    connectPorts(clock, childPort(timer, "clk_in"));
    connectPorts(childPort(timer, "timer_callback"), core_.timer_callback_handler);
    connectPorts(core_.timer_control, childPort(timer, "timer_control"));
    connectPorts(pvbus, childPort(busslave, "pvbus_s"));
    connectPorts(childPort(busslave, "device"), core_.device);
    reapplyParameters();
}

// The reset value is a 32-bit register value: keep only its low 32 bits.
void Component__KR103_RTC::parameterWritten(uint32_t id) {
    if (id != parameter_name_to_id("RTCDR_reset_value")) return;
    const int64_t v = intParameter("RTCDR_reset_value");
    // As an example, 0x100000005 becomes 5 and -1 becomes 0xFFFFFFFF. The value is written back
    // only when it differs, so a nested call for the corrected value would end here.
    const int64_t low = v & 0xFFFFFFFFll;
    if (v != low) parameter_write_func(id, &low);
}

void Component__KR103_RTC::takeParameters() {
    core_.setResetValue(intParameter("RTCDR_reset_value"));
    core_.setUseCurrentTime(boolParameter("RTCDR_use_current_time"));
}

void Component__KR103_RTC::initCode() {
    forwardInit();
    // This has to come before the core's init, which loads the count register from these settings.
    takeParameters();
    core_.init();
}

void Component__KR103_RTC::resetCode(int level) {
    forwardReset(level);
    // The parameters are read again before the core's reset, since that reset reloads the count
    // from them.
    takeParameters();
    core_.reset();
}

} // namespace Quorvel_Top_NMS
