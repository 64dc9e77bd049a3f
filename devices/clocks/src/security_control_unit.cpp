#include <cstdio>

#include "clocks/clock_controls.h"
#include "clocks/control_devices.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

namespace {

// Register order is storage order. Every entry is read-write for the debugger: its accesses run
// the register code, errors included.
const gen::ShellRegister kRegisters[20] = {
    {"SSC_ICCFG_STAT", 0x000, 32, "", 0}, {"SSC_ICCFG_SET", 0x004, 32, "", 0},
    {"SSC_ICCFG_CLR", 0x008, 32, "", 0},  {"SSC_DBGCFG_STAT", 0x010, 32, "", 0},
    {"SSC_DBGCFG_SET", 0x014, 32, "", 0}, {"SSC_DBGCFG_CLR", 0x018, 32, "", 0},
    {"SSC_SWDHOD", 0x024, 32, "", 0},     {"SSC_AUXDBGCFG", 0x028, 32, "", 0},
    {"SSC_GPRETN", 0x030, 32, "", 0},     {"SSC_VERSION", 0x040, 32, "", 0},
    {"SSC_CHIPID_ST", 0x500, 32, "", 0},  {"PID_4", 0xFD0, 32, "", 0},
    {"PID_0", 0xFE0, 32, "", 0},          {"PID_1", 0xFE4, 32, "", 0},
    {"PID_2", 0xFE8, 32, "", 0},          {"PID_3", 0xFEC, 32, "", 0},
    {"COMPID_0", 0xFF0, 32, "", 0},       {"COMPID_1", 0xFF4, 32, "", 0},
    {"COMPID_2", 0xFF8, 32, "", 0},       {"COMPID_3", 0xFFC, 32, "", 0},
};

const char* const kOutputs[8] = {"spiden_sel",   "spiden_int",  "spniden_sel", "spniden_int",
                                 "deviceen_sel", "deviceen_int", "niden_sel",   "niden_int"};

} // namespace

Component__Vanda4_SecurityControlUnit::Component__Vanda4_SecurityControlUnit(const char* name,
                                                                             mfw::SimulationContext* context,
                                                                             const mfw::Params& params)
    : gen::ComponentShell("Vanda4_SecurityControlUnit", name, context, params,
                          clocks::properties("Vanda4_SecurityControlUnit", "Peripheral",
                                             "Security Control Unit in Vanda4(Bruneth)"),
                          std::vector<gen::ShellRegister>(std::begin(kRegisters), std::end(kRegisters))) {
    mfw::ComponentBase* slave = createChild("pvbusslave");
    finishControl();
    storageReset();
    bindRegisterDevice(device_);
    publishPort("pvbus_s", &pvbus_s);
    for (int i = 0; i < 8; ++i) publishPort(kOutputs[i], &outputs_[i]);
    connectPorts(pvbus_s, childPort(slave, "pvbus_s"));
    connectPorts(childPort(slave, "device"), device_);
    reapplyParameters();
}

int Component__Vanda4_SecurityControlUnit::index(uint32_t offset) const {
    for (int i = 0; i < 20; ++i)
        if (kRegisters[i].offset == offset) return i;
    return -1;
}

uint32_t& Component__Vanda4_SecurityControlUnit::word(uint32_t offset) { return words_[index(offset)]; }

void Component__Vanda4_SecurityControlUnit::storageReset() {
    words_.fill(0);
    word(kVersion) = kConstructionVersion;
}

void Component__Vanda4_SecurityControlUnit::resetCode(int level) {
    storageReset();
    word(kVersion) = static_cast<uint32_t>(intParameter("css_version"));
    word(0x000) = 0;
    word(kDbgCfgStat) = 0;
    word(kGpretn) = 0;
    forwardReset(level);
}

uint32_t Component__Vanda4_SecurityControlUnit::registerRead(uint32_t address) {
    switch (address) {
    case 0x000:
    case 0x004:
    case 0x008:
    case kDbgCfgSet:
    case kDbgCfgClr: return 0;
    case kDbgCfgStat: return word(kDbgCfgStat);
    case kSwdhod: return boolParameter("has_swdhod") ? (word(kSwdhod) & 0x3) : 0;
    case kAuxDbgCfg: return word(kAuxDbgCfg) & 0x3;
    case kGpretn: return word(kGpretn) & 0xFFFF;
    case kVersion: return word(kVersion);
    case kChipIdSt:
        word(kChipIdSt) = (boolParameter("multi_chip_mode") ? 0x100u : 0u) |
                          static_cast<uint32_t>(intParameter("chip_id"));
        return word(kChipIdSt);
    case 0xFD0: return 0x04;
    case 0xFE0: return 0x44;
    case 0xFE4: return 0xB8;
    case 0xFE8: return (static_cast<uint32_t>(intParameter("css_version")) & 0xFFF) == 0x030 ? 0x0B : 0x1B;
    case 0xFEC: return 0x00;
    case 0xFF0: return 0x0D;
    case 0xFF4: return 0xF0;
    case 0xFF8: return 0x05;
    case 0xFFC: return 0xB1;
    default: break;
    }
    std::printf("%s: Access(read) Error: Invalid address 0x%x\n", getName().c_str(), address);
    std::fflush(stdout);
    return 0;
}

void Component__Vanda4_SecurityControlUnit::registerWrite(uint32_t address, uint32_t value) {
    switch (address) {
    case 0x004:
    case 0x008:
    case kSwdhod:
    case kVersion: return;
    case kDbgCfgSet:
    case kDbgCfgClr: {
        const bool set = address == kDbgCfgSet;
        for (int bit = 7; bit >= 2; --bit) {
            if (!(value & (1u << bit))) continue;
            if (set) word(kDbgCfgStat) |= 1u << bit;
            else word(kDbgCfgStat) &= ~(1u << bit);
            Signal_93& out = outputs_[7 - bit];
            if (!out.setValue.isUnbound()) out.setValue.invokeA(set ? mfw::Signal::Set : mfw::Signal::Clear);
        }
        return;
    }
    case kAuxDbgCfg: word(kAuxDbgCfg) = value & 0x3; return;
    case kGpretn: word(kGpretn) = value & 0xFFFF; return;
    case kChipIdSt: printMessage(0, "%s", "Write to read only register SSC_CHIPID_ST"); return;
    default: break;
    }
    std::printf("%s: Access(write) Error: Invalid address 0x%x\n", getName().c_str(), address);
    std::fflush(stdout);
}

// Bus accesses: only secure ones reach the registers; non-secure reads see 0, writes drop.
pv::Tx_Result Component__Vanda4_SecurityControlUnit::deviceRead(pv::ReadTransaction tx) {
    const uint32_t width = tx.getBeatBytes();
    if (width == 0 || width > 4 || (tx.getAddress() % width) != 0) return pv::Tx_Result::ABORT;
    const pv::TransactionAttributes* a = tx.getAttributes();
    if (a && a->isNonSecure()) {
        gen::setData32(tx, 0);
        return pv::Tx_Result::OK;
    }
    return gen::ComponentShell::deviceRead(tx);
}

pv::Tx_Result Component__Vanda4_SecurityControlUnit::deviceWrite(pv::WriteTransaction tx) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3u) != 0) return pv::Tx_Result::ABORT;
    const pv::TransactionAttributes* a = tx.getAttributes();
    if (a && a->isNonSecure()) return pv::Tx_Result::OK;
    return gen::ComponentShell::deviceWrite(tx);
}

} // namespace Quorvel_Top_NMS
