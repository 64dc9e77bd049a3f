#include "timers/components.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties genericTimerProperties() {
    gen::ShellProperties p;
    p.componentName = "MemoryMappedGenericTimer";
    p.componentType = "Peripheral";
    p.description = "QEV Generic Timer";
    p.version = "unreleased";
    return p;
}
} // namespace

Component__MemoryMappedGenericTimer::Component__MemoryMappedGenericTimer(const char* name,
                                                                         mfw::SimulationContext* context,
                                                                         const mfw::Params& params)
    : gen::ComponentShell("MemoryMappedGenericTimer", name, context, params, genericTimerProperties()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    using timers::childPort;
    using timers::connectPorts;
    mfw::ComponentBase* ctl = createChild("busctlbase", {{"size", "4096"}});
    std::array<mfw::ComponentBase*, 16> frames{};
    for (unsigned i = 0; i < 16; ++i) frames[i] = createChild("busbase" + std::to_string(i), {{"size", "4096"}});
    finishControl();
    publishPort("pvbus_ctlbase_s", &pvbus_ctlbase_s);
    for (unsigned n = 0; n < 8; ++n) publishPortArrayElement("pvbus_base_s", &pvbus_base_s[n], n);
    for (unsigned n = 0; n < 8; ++n) publishPortArrayElement("pvbus_el0base_s", &pvbus_el0base_s[n], n);
    for (unsigned n = 0; n < 8; ++n) publishPortArrayElement("cntpsirq", &core_.cntpsirq[n], n);
    publishPort("timer_reset", &core_.timer_reset);
    publishPort("cntvalueb", &core_.cntvalueb);
    connectPorts(pvbus_ctlbase_s, childPort(ctl, "pvbus_s"));
    connectPorts(childPort(ctl, "device"), core_.ctlDevice);
    for (unsigned n = 0; n < 8; ++n) {
        connectPorts(pvbus_base_s[n], childPort(frames[n], "pvbus_s"));
        connectPorts(childPort(frames[n], "device"), core_.baseDevice[n]);
        connectPorts(pvbus_el0base_s[n], childPort(frames[n + 8], "pvbus_s"));
        connectPorts(childPort(frames[n + 8], "device"), core_.el0Device[n]);
    }
    reapplyParameters();
}

void Component__MemoryMappedGenericTimer::takeParameters() {
    timers::GenericTimerConfig c;
    c.diagnostics = intParameter("diagnostics");
    c.num_timers = intParameter("num_timers");
    c.frame_security = stringParameter("frame_security");
    c.cntel0acr_implemented = static_cast<uint32_t>(intParameter("cntel0acr_implemented"));
    c.bypass_ctlbase = boolParameter("bypass_ctlbase");
    core_.setConfig(c);
    core_.setName(getInstancePath());
}

// A debugger's write reaches the running timer at once: each access reads what is stored now;
// the frame masks and CNTTIDR still follow it only at the next reset, where they are computed.
void Component__MemoryMappedGenericTimer::parameterWritten(uint32_t) { takeParameters(); }

void Component__MemoryMappedGenericTimer::initCode() {
    forwardInit();
    takeParameters();
    core_.init();
}

void Component__MemoryMappedGenericTimer::resetCode(int level) {
    forwardReset(level);
    takeParameters();
    core_.reset();
}

} // namespace Quorvel_Top_NMS
