// "PCIeHostBridgeFunction": the PCI function that names the host bridge on a root bus. Its child
// `endpoint` does all the PCIe work under the host bridge's identity (device 0xBA, class
// 06/00/01, revision 1, a root-complex integrated endpoint without ATS or page requests), and
// the accesses that hit its BAR 0 (4 KiB by default) end in the 4 KiB `ignore_slave`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pcie_function_shell.h"

namespace pv { class BusSlave; }

namespace Quorvel_Top_NMS {

class Component__PCIeHostBridgeFunction : public PCIeFunctionShell {
public:
    Component__PCIeHostBridgeFunction(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__PCIeHostBridgeFunction() override;

    pv::BusSlave* ignoreSlave() const { return ignoreSlave_; }
    // The identity the function forces on its endpoint, whatever the caller gave.
    static std::vector<std::pair<std::string, std::string>> forcedEndpointValues();

private:
    pv::BusSlave* ignoreSlave_ = nullptr; // owned through the component tree
};

} // namespace Quorvel_Top_NMS

// A fresh factory of the host bridge function; the caller releases it.
mfw::ComponentFactory* new_PCIeHostBridgeFunction_ComponentFactoryClass();
