/*
 * Wraps the register core as a component that can be created by name, and gives the shell its
 * descriptive properties and register list. Construction creates a bus slave child, publishes the
 * core's signals as ports of the component, and joins the chain from the outer bus port through
 * the slave to the core's device port. A reset clears the core first and is then passed on.
 */
#include "timers/components.h"

namespace Quorvel_Top_NMS {

namespace {

gen::ShellProperties mhuProperties() {
    gen::ShellProperties p;
    p.componentName = "Doru_SCP_MHU";
    p.componentType = "Peripheral";
    p.description = "Doru Message Handling Unit";
    p.version = "unreleased";
    return p;
}

// These offsets repeat the ones decoded in mhu.cpp, and nothing ties the two lists together, so a
// register added or moved there has to be changed here by hand. Each channel has a status, set and
// clear entry at +0x00, +0x08 and +0x10.
std::vector<gen::ShellRegister> mhuRegisters() {
    std::vector<gen::ShellRegister> r = {
        {"SCP_INTR_L_ST", 0x000, 32, "", 0},  {"SCP_INTR_L_SET", 0x008, 32, "", 0},
        {"SCP_INTR_L_CLR", 0x010, 32, "", 0}, {"SCP_INTR_H_ST", 0x020, 32, "", 0},
        {"SCP_INTR_H_SET", 0x028, 32, "", 0}, {"SCP_INTR_H_CLR", 0x030, 32, "", 0},
        {"CPU_INTR_L_ST", 0x100, 32, "", 0},  {"CPU_INTR_L_SET", 0x108, 32, "", 0},
        {"CPU_INTR_L_CLR", 0x110, 32, "", 0}, {"CPU_INTR_H_ST", 0x120, 32, "", 0},
        {"CPU_INTR_H_SET", 0x128, 32, "", 0}, {"CPU_INTR_H_CLR", 0x130, 32, "", 0},
        {"SCP_INTR_S_ST", 0x200, 32, "", 0},  {"SCP_INTR_S_SET", 0x208, 32, "", 0},
        {"SCP_INTR_S_CLR", 0x210, 32, "", 0}, {"CPU_INTR_S_ST", 0x300, 32, "", 0},
        {"CPU_INTR_S_SET", 0x308, 32, "", 0}, {"CPU_INTR_S_CLR", 0x310, 32, "", 0},
        {"SCFG", 0x400, 32, "", 0},           {"PID_4", 0xFD0, 32, "", 0},
        {"PID_0", 0xFE0, 32, "", 0},          {"PID_1", 0xFE4, 32, "", 0},
        {"PID_2", 0xFE8, 32, "", 0},          {"PID_3", 0xFEC, 32, "", 0},
        {"COMPID_0", 0xFF0, 32, "", 0},       {"COMPID_1", 0xFF4, 32, "", 0},
        {"COMPID_2", 0xFF8, 32, "", 0},       {"COMPID_3", 0xFFC, 32, "", 0},
    };
    return r;
}

} // namespace

Component__Doru_SCP_MHU::Component__Doru_SCP_MHU(const char* name, mfw::SimulationContext* context,
                                                 const mfw::Params& params)
    : gen::ComponentShell("Doru_SCP_MHU", name, context, params, mhuProperties(), mhuRegisters()) {
    endResetAtPriorErrors(); // a device that failed to set itself up is not reset
    using timers::childPort;
    using timers::connectPorts;
    // The unit leaves the child's size to its own parameters.
    mfw::ComponentBase* slave = createChild("pvbusslave");
    finishControl();
    // The core prints this name in front of its invalid-address messages.
    core_.setName(getName());
    publishPort("SCP_INTR_L", &core_.SCP_INTR_L);
    publishPort("SCP_INTR_H", &core_.SCP_INTR_H);
    publishPort("SCP_INTR_S", &core_.SCP_INTR_S);
    publishPort("CPU_INTR_L", &core_.CPU_INTR_L);
    publishPort("CPU_INTR_H", &core_.CPU_INTR_H);
    publishPort("CPU_INTR_S", &core_.CPU_INTR_S);
    publishPort("mhu_reset", &core_.mhu_reset);
    publishPort("pvbus_s", &pvbus_s);
    // Incoming transactions enter the slave child here, and the next connection carries them on to
    // the core's read and write handlers.
    connectPorts(pvbus_s, childPort(slave, "pvbus_s"));
    connectPorts(childPort(slave, "device"), core_.device);
    reapplyParameters();
}

void Component__Doru_SCP_MHU::resetCode(int level) {
    core_.reset();
    forwardReset(level);
}

} // namespace Quorvel_Top_NMS
