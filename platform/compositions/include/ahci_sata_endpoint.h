// "AHCISATAEndpoint": the AHCI SATA controller as a PCIe function. Its child `endpoint` carries the
// controller's identity (vendor 0xABC, device 0xACED, class 01/06/01, revision 1), six BARs
// (8, 8, 4, 8, 4 and 8 KiB; the registers behind BAR 0) and one MSI-X vector in BAR 2 with its
// pending bit in BAR 4, whatever the creator gives; its child `ahci_sata` takes the parameters
// given under "ahci.".
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pcie/endpoint.h"
#include "pcie_function_shell.h"

namespace ahci_ns {

// The wrapper's debug interface: trace sources only, no registers and no memory.
class ahci_pcie_huve_t : public qzs::HUVETraceStub {
public:
    using qzs::HUVETraceStub::HUVETraceStub;
};

class AHCISATAEndpoint : public Quorvel_Top_NMS::PCIeFunctionShell {
public:
    AHCISATAEndpoint(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~AHCISATAEndpoint() override;

    // The identity, interrupts and MSI-X layout the wrapper forces on its endpoint.
    static std::vector<std::pair<std::string, std::string>> forcedEndpointValues();

protected:
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override { return debugObjectOf<ahci_pcie_huve_t>(); }
};

} // namespace ahci_ns

// A fresh factory of the wrapper; the caller releases it. Its entries are the endpoint's under
// "endpoint" and the device's under its prefix.
mfw::ComponentFactory* makeAHCI_PCI_Factory();
// The wrapper's parameters by full name with their descriptions, the endpoint's defaults as the
// wrapper gives them; built once, each call a copy.
std::map<std::string, vrtapi::HUVEParameterInfo_t> buildAHCIEndpointParameterMap();
