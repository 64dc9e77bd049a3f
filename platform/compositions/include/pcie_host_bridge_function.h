// "PCIeHostBridgeFunction": the PCI function that names the host bridge on a root bus. Its child
// `endpoint` does all the PCIe work under the host bridge's identity (device 0xBA, class
// 06/00/01, revision 1, a root-complex integrated endpoint without ATS or page requests), and
// the accesses that hit its BAR 0 (4 KiB by default) end in the 4 KiB `ignore_slave`.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gen/component_factory.h"
#include "pcie/tracer.h"
#include "pcie_function_shell.h"
#include "vrtapi/huve_types.h"

namespace pv { class BusSlave; }

namespace Quorvel_Top_NMS {

class Component__PCIeHostBridgeFunction : public PCIeFunctionShell {
public:
    Component__PCIeHostBridgeFunction(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__PCIeHostBridgeFunction() override;

    pv::BusSlave* ignoreSlave() const { return ignoreSlave_; }
    // The fabric's trace-only debug interface.
    std::unique_ptr<mfw::HUVEBase> createDebugObject() override { return debugObjectOf<pcie::pcie_huve_t>(); }
    // The identity the function forces on its endpoint, whatever the caller gave.
    static std::vector<std::pair<std::string, std::string>> forcedEndpointValues();

private:
    pv::BusSlave* ignoreSlave_ = nullptr; // owned through the component tree
};

} // namespace Quorvel_Top_NMS

namespace pcie {
// The factory of "PCIeHostBridgeFunction".
class HostBridge_PCI_Factory : public gen::ComponentFactoryClass<Quorvel_Top_NMS::Component__PCIeHostBridgeFunction> {
public:
    HostBridge_PCI_Factory()
        : gen::ComponentFactoryClass<Quorvel_Top_NMS::Component__PCIeHostBridgeFunction>("PCIeHostBridgeFunction") {
        // Made with its entries in place: its own and the endpoint's.
        gen::registerFrameworkFactories();
        getSubcomponentCount();
    }
};
} // namespace pcie

// A fresh factory of the host bridge function (`pcie::HostBridge_PCI_Factory`); the caller
// releases it.
mfw::ComponentFactory* makeHostBridge_PCI_Factory();

// Every parameter of the host bridge function under its full name, with its endpoint's BAR 0 of
// 4 KiB; a copy the caller may change.
std::map<std::string, vrtapi::HUVEParameterInfo_t> buildHostBridgeParameterMap();
