// The ethernet controller component: a 4 KiB bus window onto the register file, the interrupt
// line, the frame and state ports toward the host bridge, and the host packet interface chosen
// at interconnect. Simulation thread only, except packetAvailable (any thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ethernet/host_interface.h"
#include "ethernet/registers.h"
#include "gen/component_factory.h"
#include "gen/component_shell.h"
#include "mfw/async_signal.h"
#include "mfw/standard_ports.h"

namespace pv {
class BusSlave;
}

namespace eth {

class EthController : public gen::ComponentShell, public EthRegistersOwner, public PktInterface::Listener {
public:
    EthController(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~EthController() override;

    void resetCode(int level) override;
    // Chooses, initialises and starts the host packet interface.
    void interconnectCode() override;

    pv::Tx_Result busRead(pv::ReadTransaction tx);
    pv::Tx_Result busWrite(const pv::WriteTransaction& tx);

    // EthRegistersOwner.
    void setInterrupt(bool asserted) override;
    // The controller's own diagnostics (MAC address choices, unsupported bits, packet-memory
    // errors, interface set-up): nothing is printed.
    void debugMessage(const std::string&) override {}
    void raiseEvent(int code) override;
    void mmuCommandDone() override { regs_->completeMmuCommand(); }
    void eepromDone() override { regs_->finishEepromOperation(); }
    void deliverReceivedPackets() override;
    HSIF& hostInterface() override { return *hsif_; }
    size_t packetMemoryBytes() const override { return memorySize_; }

    // The MAC address from a parameter text (a generated one for "auto" and the like), and the
    // receive filter's promiscuous setting.
    void setMacAddress(const std::string& text);
    void setPromiscuous(bool promiscuous) { promiscuous_ = promiscuous; }
    bool promiscuous() const { return promiscuous_; }

    // PktInterface::Listener, through the controller's own two operations.
    void packetAvailable();
    VirtualEthernet* ethernetPort() { return &eth_; }
    void PacketAvailable() override { packetAvailable(); }
    VirtualEthernet* EthernetPort() override { return ethernetPort(); }

    // The 32-row register view (four banks, the bank select closing each).
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override;

    bool enabled() const { return enabled_; }
    const uint8_t* macAddress() const { return mac_; }
    EthRegisters& registers() { return *regs_; }

private:
    void hardReset();
    pv::Tx_Result busWriteOther(const pv::WriteTransaction& tx);
    // The line's change after a data word, out of line.
    pv::Tx_Result changeLevel();

    pv::BusSlave* slave_ = nullptr;
    pv::Bus pvbus_;
    pv::Device device_;
    mfw::ClockSignal clock_;
    mfw::Signal intr_;
    VirtualEthernet eth_;
    mfw::ValueStatePort64 state_;
    std::unique_ptr<mfw::AsyncSignal> received_;
    std::unique_ptr<HSIF> hsif_;
    std::unique_ptr<EthRegisters> regs_;
    bool enabled_ = false;
    bool promiscuous_ = true;
    bool notLan911x_ = false;
    bool macConfigured_ = false;
    uint8_t mac_[6] = {};
    uint32_t memorySize_ = 8192;
};

// The controller's factory over the "SMSC_91C111" description, registered at model rank.
class EthControllerFactory : public gen::ComponentFactoryClass<EthController> {
public:
    EthControllerFactory();
    // Sends the usage record ("QevIP", "SMSC_91C111") to the engine's analytics port first.
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext* context,
                                    const mfw::Params& params) override;
};
mfw::ComponentFactory* makeEthControllerFactory();

// Keeps the factory registration in a test executable.
void linkModels();

} // namespace eth
