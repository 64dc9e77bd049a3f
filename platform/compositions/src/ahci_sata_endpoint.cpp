#include "ahci_sata_endpoint.h"

#include "gen/component_factory.h"
#include "pcie/bridge.h"
#include "sata/ahci.h"

namespace Quorvel_Top_NMS {

namespace {
const char* const kType = "AHCISATAEndpoint";
} // namespace

std::vector<std::pair<std::string, std::string>> Component__AHCISATAEndpoint::forcedEndpointValues() {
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

Component__AHCISATAEndpoint::Component__AHCISATAEndpoint(const char* name, mfw::SimulationContext* context,
                                                         const mfw::Params& params)
    : PCIeFunctionShell(kType, name, context, params) {
    buildChildren([](const std::string& instance) {
        return instance == "endpoint" ? forcedEndpointValues() : compositions::FixedValues{};
    });
    publishAndWire();
    reapplyParameters();
}

Component__AHCISATAEndpoint::~Component__AHCISATAEndpoint() = default;

} // namespace Quorvel_Top_NMS

GEN_FACTORY_CLASS(AHCISATAEndpoint, Quorvel_Top_NMS::Component__AHCISATAEndpoint)

mfw::ComponentFactory* new_AHCISATAEndpoint_ComponentFactoryClass() {
    // The controller's factory registers with its model: keep it in every program with the wrapper.
    ahci_ns::linkModels();
    return new AHCISATAEndpoint_ComponentFactoryClass();
}
