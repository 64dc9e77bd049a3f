// "AHCISATAEndpoint": the AHCI SATA controller as a PCIe function. Its child `endpoint` carries the
// controller's identity (vendor 0xABC, device 0xACED, class 01/06/01, revision 1), six BARs
// (8, 8, 4, 8, 4 and 8 KiB; the registers behind BAR 0) and one MSI-X vector in BAR 2 with its
// pending bit in BAR 4, whatever the creator gives; its child `ahci_sata` takes the parameters
// given under "ahci.".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pcie_function_shell.h"

namespace Quorvel_Top_NMS {

class Component__AHCISATAEndpoint : public PCIeFunctionShell {
public:
    Component__AHCISATAEndpoint(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__AHCISATAEndpoint() override;

    // The identity, interrupts and MSI-X layout the wrapper forces on its endpoint.
    static std::vector<std::pair<std::string, std::string>> forcedEndpointValues();
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the SATA endpoint; the caller releases it.
mfw::ComponentFactory* new_AHCISATAEndpoint_ComponentFactoryClass();
