// The PCIe add-on "BasePlatformPCISBSA" (the top's child "pci"): a root complex, its own system
// MMU with the MSI rewriter behind it, a four-channel DMA block, a decoder and two bus loggers,
// shown to the parent as nine ports. The decoder sends the root complex's configuration and
// memory windows, the SMMU's and the DMA block's register windows to them and every other address
// back out; the parameter windows are mapped last, so they win where they overlap.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "gen/builtin_protocols.h"
#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"

namespace Quorvel_Top_NMS {

class Component__BasePlatformPCISBSA : public gen::ComponentShell {
public:
    static constexpr unsigned kInterrupts = 224;

    Component__BasePlatformPCISBSA(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__BasePlatformPCISBSA() override;

    mfw::ComponentBase* child(const std::string& instance) const;
    const compositions::ConnectionReport& connectionReport() const { return connections_; }
    // Parameter windows the decoder refused (reversed or misaligned), by child port.
    const std::vector<std::string>& refusedWindows() const { return refused_; }

    // The values the add-on gives a child from its own parameters, in the order it writes them.
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;

private:
    void buildInterruptPorts();
    void publishPorts();
    mfw::Port* ownPort(const std::string& name);
    void mapParameterWindow(uint64_t start, uint64_t end, const char* instance, const char* port);

    compositions::ConnectionReport connections_;
    std::vector<std::string> refused_;

    // Published ports, in publication order.
    PVBus_93 pvbus_address_map_s, pvbus_address_map_m;
    Signal_93 system_reset, sev_out;
    // Built one by one (see buildInterruptPorts), each the same as a Signal_93 port.
    mfw::Port interrupts[kInterrupts];
    PVBus_93 pvbus_pci_dma_m, smmu_tbu_pvbus_m, pvbus_id_routed_s;
    ClockSignal_93 clk_in;
    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the add-on; the caller releases it.
mfw::ComponentFactory* new_BasePlatformPCISBSA_ComponentFactoryClass();
