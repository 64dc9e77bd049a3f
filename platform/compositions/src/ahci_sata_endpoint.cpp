/*
 * Makes an AHCI controller appear as a PCIe function by fixing the endpoint's identity and leaving
 * children, ports and wiring to the shared function shell. The constructor builds the children
 * first, then publishes and wires, then applies the parameters again, each step relying on the one
 * before. The factory and the parameter table at the end describe the same component without
 * building one.
 */
#include "ahci_sata_endpoint.h"

#include "gen/component_factory.h"
#include "pcie/bridge.h"
#include "sata/ahci.h"

namespace ahci_ns {

namespace {
const char* const kType = "AHCISATAEndpoint";
} // namespace

std::vector<std::pair<std::string, std::string>> AHCISATAEndpoint::forcedEndpointValues() {
    // Values travel as text, and the hexadecimal ones become decimal: 0xACED is passed as "44269".
    // The MSI-X table and its pending bits name different BARs, 2 and 4.
    return {{"vendor_id", std::to_string(0xABC)},
            {"msix_support", "1"},
            {"msix_table_bar", "2"},
            {"msix_pba_bar", "4"},
            {"msix_table_size", "1"},
            {"msix_upsize", "0"},
            {"uses_interrupt", "1"},
            {"device_id", std::to_string(0xACED)},
            {"base_class", "1"},
            {"sub_class", "6"},
            {"subsys_vendor_id", std::to_string(pcie::kPlatformVendorId)},
            {"subsys_id", "2"},
            {"rev_id", "1"},
            {"prog_iface", "1"},
            {"ats_supported", "0"},
            {"pri_supported", "0"}};
}

AHCISATAEndpoint::AHCISATAEndpoint(const char* name, mfw::SimulationContext* context,
                                                         const mfw::Params& params)
    : Quorvel_Top_NMS::PCIeFunctionShell(kType, name, context, params) {
    // Only `endpoint` is forced; any other child gets an empty list.
    buildChildren([](const std::string& instance) {
        return instance == "endpoint" ? forcedEndpointValues() : compositions::FixedValues{};
    });
    publishAndWire();
    reapplyParameters();
}

AHCISATAEndpoint::~AHCISATAEndpoint() = default;

class AHCI_PCI_Factory : public gen::ComponentFactoryClass<AHCISATAEndpoint> {
public:
    AHCI_PCI_Factory() : gen::ComponentFactoryClass<AHCISATAEndpoint>("AHCISATAEndpoint") {
        // Made with its entries in place: its own, the endpoint's and the device's.
        gen::registerFrameworkFactories();
        getSubcomponentCount();
    }
};

} // namespace ahci_ns

mfw::ComponentFactory* makeAHCI_PCI_Factory() {
    // The controller's factory registers with its model: keep it in every program with the wrapper.
    ahci_ns::linkModels();
    return new ahci_ns::AHCI_PCI_Factory();
}

std::map<std::string, vrtapi::HUVEParameterInfo_t> buildAHCIEndpointParameterMap() {
    // Filled on the first call only; returning by value keeps a caller's edits out of later calls.
    static const std::map<std::string, vrtapi::HUVEParameterInfo_t> table =
        pcie::buildParameterInfoMap(&makeAHCI_PCI_Factory, {}, {});
    return table;
}
