// "ExerciserEndpoint": the exerciser as a PCIe function. Its child `endpoint` gives it the
// exerciser's identity (device 0xED01, class EDh) and BARs (4 KiB registers, 16 KiB memory,
// the MSI-X table of 2048 entries in BAR 2 and its pending bits in BAR 4); its child
// `exerciser` gets a memory as large as the BAR its "memory_bar" names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "connection_runner.h"
#include "gen/builtin_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "pcie/device_port.h"

namespace Quorvel_Top_NMS {

class Component__ExerciserEndpoint : public gen::ComponentShell {
public:
    Component__ExerciserEndpoint(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__ExerciserEndpoint() override;

    mfw::ComponentBase* child(const std::string& instance) const;
    const compositions::ConnectionReport& connectionReport() const { return connections_; }
    // The exerciser's memory follows the size of the BAR it sits behind.
    std::vector<std::pair<std::string, std::string>> fixedValuesFor(const std::string& instance) const;

private:
    mfw::Port* ownPort(const std::string& name) { return lookupPort(name); }

    compositions::ConnectionReport connections_;
    // Published ports, in publication order.
    mfw::PVBus2PCI2PCIDevicePort aggregate;
    Signal_93 reset_in;
    ClockSignal_93 clk_in;
    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the exerciser endpoint; the caller releases it.
mfw::ComponentFactory* new_ExerciserEndpoint_ComponentFactoryClass();
