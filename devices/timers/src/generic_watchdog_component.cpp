#include "timers/components.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties genericWatchdogProperties() {
    gen::ShellProperties p;
    p.componentName = "MemoryMappedGenericWatchdog";
    p.componentType = "Peripheral";
    p.description = "QEV Generic Watchdog";
    p.version = "unreleased";
    return p;
}
} // namespace

Component__MemoryMappedGenericWatchdog::Component__MemoryMappedGenericWatchdog(const char* name,
                                                                               mfw::SimulationContext* context,
                                                                               const mfw::Params& params)
    : gen::ComponentShell("MemoryMappedGenericWatchdog", name, context, params, genericWatchdogProperties()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    using timers::childPort;
    using timers::connectPorts;
    mfw::ComponentBase* ctl = createChild("busctlbase", {{"size", "4096"}});
    mfw::ComponentBase* ref = createChild("busrefbase", {{"size", "4096"}});
    finishControl();
    publishPort("ctl_pvbus_s", &ctl_pvbus_s);
    publishPort("ref_pvbus_s", &ref_pvbus_s);
    publishPort("WS0", &core_.WS0);
    publishPort("WS1", &core_.WS1);
    publishPort("reset_in", &core_.reset_in);
    publishPort("cntvalueb", &core_.cntvalueb);
    connectPorts(ctl_pvbus_s, childPort(ctl, "pvbus_s"));
    connectPorts(childPort(ctl, "device"), core_.ctlDevice);
    connectPorts(ref_pvbus_s, childPort(ref, "pvbus_s"));
    connectPorts(childPort(ref, "device"), core_.refDevice);
    reapplyParameters();
}

// A debugger's write reaches the device at once; NONSECURE still decides only at the next init.
// Only the product identifier's low 8 bits exist in the device.
void Component__MemoryMappedGenericWatchdog::parameterWritten(uint32_t id) {
    if (id == parameter_name_to_id("product_id")) {
        const int64_t v = intParameter("product_id");
        const int64_t low = v & 0xFF;
        if (v != low) parameter_write_func(id, &low);
    }
    takeParameters();
}

void Component__MemoryMappedGenericWatchdog::takeParameters() {
    core_.setNonSecure(boolParameter("NONSECURE"));
    core_.setProductId(intParameter("product_id"));
    core_.setDiagnostics(intParameter("diagnostics"));
    core_.setName(getName());
}

void Component__MemoryMappedGenericWatchdog::initCode() {
    forwardInit();
    takeParameters();
    core_.init();
}

void Component__MemoryMappedGenericWatchdog::resetCode(int level) {
    forwardReset(level);
    takeParameters();
    core_.reset();
}

} // namespace Quorvel_Top_NMS
