/*
 * Models a 4 KiB block of 32-bit registers behind a bus slave. Bus accesses arrive at
 * registerRead() and registerWrite(): the seven words from 0x000 to 0x018 are plain storage, the
 * identification words near the top of the range read as constants, and other addresses are
 * reported as errors. Writes have no effect beyond the stored word, and reset adds only trace
 * lines and the forwarding to the children.
 */
#include <cstdio>
#include <string>

#include "clocks/clock_controls.h"
#include "clocks/control_devices.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

namespace {

// The first seven rows lie four bytes apart from 0, so address / 4 equals the row position that
// the read and write handlers use: 0x014 gives 5, the sixth row. Inserting a row among them would
// break that match.
std::vector<gen::ShellRegister> syncRegisters() {
    return {
        {"MST_GCNT_SYNC_CTRL", 0x000, 32, "", 0},
        {"SLVCHIP_GCNT_SYNC_CTRL", 0x004, 32, "", 0},
        {"SLVCHIP_GCNT_OFFSET_THRESHOLD", 0x008, 32, "", 0},
        {"SLVCHIP_GCNT_INT_STATUS", 0x00C, 32, "", 0},
        {"SLVCHIP_GCNT_TIMEOUT", 0x010, 32, "", 0},
        {"SLVCHIP_GCNT_SYNC_INTERVAL", 0x014, 32, "", 0},
        {"SLVCHIP_GCNT_UPDT_TVALUE", 0x018, 32, "", 0},
        {"PID4", 0xFD0, 32, "", 0},
        {"PID0", 0xFE0, 32, "", 0},
        {"PID1", 0xFE4, 32, "", 0},
        {"PID2", 0xFE8, 32, "", 0},
        {"PID3", 0xFEC, 32, "", 0},
        {"COMPID0", 0xFF0, 32, "", 0},
        {"COMPID1", 0xFF4, 32, "", 0},
        {"COMPID2", 0xFF8, 32, "", 0},
        {"COMPID3", 0xFFC, 32, "", 0},
    };
}

// Lower-case digits without a prefix. A 32-bit value needs at most eight digits and a terminator,
// so the buffer has room to spare.
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

} // namespace

Component__Vanda4_System_Time_Synchronization_Control::Component__Vanda4_System_Time_Synchronization_Control(
    const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("Vanda4_System_Time_Synchronization_Control", name, context, params,
                          clocks::properties("Vanda4_System_Time_Synchronization_Control", "Peripheral",
                                             "Vanda4 System Time Synchronization Control"),
                          syncRegisters()) {
    // A debugger write traces as the one bus write, with no read before it.
    debugWritesAreBusWrites();
    // 4096 bytes reach just past the last register, the word at 0xFFC.
    mfw::ComponentBase* slave = createChild("pvbusslave", {{"size", "4096"}});
    finishControl();
    bindRegisterDevice(device_);
    publishPort("pvbus_s", &pvbus_s);
    connectPorts(pvbus_s, childPort(slave, "pvbus_s"));
    connectPorts(childPort(slave, "device"), device_);
    reapplyParameters();
}

void Component__Vanda4_System_Time_Synchronization_Control::trace(const char* text) {
    if (diagnostics() > 3) printMessage(1, "%s%s", getInstancePath().c_str(), text);
}

void Component__Vanda4_System_Time_Synchronization_Control::initCode() {
    trace("::init() enter");
    forwardInit();
    trace("::init() leave");
}

void Component__Vanda4_System_Time_Synchronization_Control::resetCode(int level) {
    // The shell has cleared the sixteen storage words.
    trace("::reset() enter");
    trace("::reset() about to trigger composition.reset()");
    forwardReset(level);
    trace("::common_reset() enter");
    trace("::common_reset() leave");
    trace("::reset() leave");
}

uint32_t Component__Vanda4_System_Time_Synchronization_Control::registerRead(uint32_t address) {
    if (diagnostics() == 4) message(getInstancePath() + ": read from " + hex(address) + "\n", 1);
    // The division rounds down to the containing word, so 0x006 would read word 1.
    if (address <= 0x018) return registerStorage(address / 4);
    // These values are not taken from storage, so neither a write nor a reset changes them.
    switch (address) {
    case 0xFD0: return 0x04;
    case 0xFE0: return 0x98;
    case 0xFE4: return 0xB0;
    case 0xFE8: return 0x1B;
    case 0xFEC: return 0x00;
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0xF0;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: break;
    }
    // Reported at any diagnostics level; the reader still gets a defined value, 0.
    message(getInstancePath() + ": Read access error: Invalid address 0x" + hex(address) + "\n", 0);
    return 0;
}

void Component__Vanda4_System_Time_Synchronization_Control::registerWrite(uint32_t address, uint32_t value) {
    if (diagnostics() == 4)
        message(getInstancePath() + ": write of " + hex(value) + " to " + hex(address) + "\n", 1);
    // The identification words lie above this limit, so a write to 0xFD0 ends in the error message
    // below and stores nothing.
    if (address <= 0x018) {
        registerStorage(address / 4) = value;
        return;
    }
    message(getInstancePath() + ": Write access error: Invalid address 0x" + hex(address) + "\n", 0);
}

} // namespace Quorvel_Top_NMS
