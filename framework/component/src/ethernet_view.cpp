#include "mfw/ethernet_view.h"

#include "vrtapi/huve_types.h"

SMSC_91C111::~SMSC_91C111() = default;

namespace {
const EthControllerHUVE::RegisterRow kRegisters[] = {
    {"Bank0", "TCR", 0, 16, "Transmit control", 0, 1},
    {"Bank0", "EPH", 2, 16, "Status of last transmitted frame", 1, 1},
    {"Bank0", "RCR", 4, 16, "Receive control", 0, 1},
    {"Bank0", "COUNTER", 6, 16, "Counts of MAC statistics", 0, 1},
    {"Bank0", "MIR", 8, 16, "Memory information", 0, 1},
    {"Bank0", "RPCR", 10, 16, "Receive/Phy control", 0, 1},
    {"Bank0", "BANK", 14, 16, "Bank select", 0, 1},
    {"Bank1", "CONFIG", 16, 16, "Configuration", 0, 1},
    {"Bank1", "BASE", 18, 16, "Base address", 0, 1},
    {"Bank1", "IA0_1", 20, 16, "MAC address 0,1", 0, 1},
    {"Bank1", "IA2_3", 22, 16, "MAC address 2,3", 0, 1},
    {"Bank1", "IA4_5", 24, 16, "MAC address 4,5", 0, 1},
    {"Bank1", "GP", 26, 16, "General purpose", 0, 1},
    {"Bank1", "CONTROL", 28, 16, "Control", 0, 1},
    {"Bank1", "BANK", 14, 16, "Bank select", 0, 1},
    {"Bank2", "MMU_COMMAND", 32, 16, "MMU commands", 0, 1},
    {"Bank2", "PNR", 34, 8, "Packet number", 0, 1},
    {"Bank2", "ALLOCATED", 35, 8, "Allocated packet number", 0, 1},
    {"Bank2", "FIFO_PORTS", 36, 16, "TX/RX fifo packet number", 0, 1},
    {"Bank2", "POINTER", 38, 16, "Address to access in tx/rx", 0, 1},
    {"Bank2", "DATA", 40, 16, "Data register", 0, 1},
    {"Bank2", "INTERRUPT", 44, 8, "Interrupt status", 0, 1},
    {"Bank2", "INTERRUPT_MASK", 45, 8, "Interrupt masks", 0, 1},
    {"Bank2", "BANK", 14, 16, "Bank select", 0, 1},
    {"Bank3", "MT0_1", 48, 16, "Multicast table 0,1", 0, 1},
    {"Bank3", "MT2_3", 50, 16, "Multicast table 2,3", 0, 1},
    {"Bank3", "MT4_5", 52, 16, "Multicast table 4,5", 0, 1},
    {"Bank3", "MT6_7", 54, 16, "Multicast table 6,7", 0, 1},
    {"Bank3", "MGMT", 56, 16, "Management interface", 0, 1},
    {"Bank3", "REVISION", 58, 16, "chip revision id", 1, 0},
    {"Bank3", "ERCV", 60, 16, "Early receive", 0, 1},
    {"Bank3", "BANK", 14, 16, "Bank select", 0, 1},
};
} // namespace

const EthControllerHUVE::RegisterRow* EthControllerHUVE::registerTable(uint32_t* count) {
    if (count) *count = static_cast<uint32_t>(sizeof kRegisters / sizeof kRegisters[0]);
    return kRegisters;
}

EthControllerHUVE::EthControllerHUVE(mfw::ComponentBase* controller, mfw::SimulationContext* context)
    : mfw::HUVEBase(controller ? controller->getName() : std::string(), context), controller_(controller) {
    vrtapi::setText(features.targetName, "SMSC_91C111");
    vrtapi::setText(features.targetVersion, "1.00");
    for (const RegisterRow& r : kRegisters)
        AddRegister(r.name, r.group, static_cast<int32_t>(r.offset), r.bits, vrtapi::HUVE_REGTYPE_HEX, r.description,
                    r.readOnly ? vrtapi::HUVE_REG_READ_ONLY : vrtapi::HUVE_REG_READ_WRITE, r.sideEffects, 0, -1);
}
