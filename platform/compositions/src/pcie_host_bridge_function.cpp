/*
 * Builds a host bridge function from the common PCIe function shell plus a bus slave that ignores
 * the accesses it receives. The constructor makes the described children first, adds the slave,
 * publishes and wires the ports, and only then joins the endpoint's bus output to the slave. The
 * parameter map is made separately, through the type's factory.
 */
#include "pcie_host_bridge_function.h"

#include "gen/component_factory.h"
#include "pcie/endpoint.h"
#include "pv/bus_slave.h"

namespace Quorvel_Top_NMS {

namespace {
const char* const kType = "PCIeHostBridgeFunction";
} // namespace

std::vector<std::pair<std::string, std::string>> Component__PCIeHostBridgeFunction::forcedEndpointValues() {
    return {{"device_id", "186"},
            {"base_class", "6"},
            {"sub_class", "0"},
            {"prog_iface", "1"},
            {"rev_id", "1"},
            {"express_capability_device_type", "9"},
            {"pri_supported", "0"},
            {"ats_supported", "0"}};
}

Component__PCIeHostBridgeFunction::Component__PCIeHostBridgeFunction(const char* name,
                                                                     mfw::SimulationContext* context,
                                                                     const mfw::Params& params)
    : PCIeFunctionShell(kType, name, context, params) {
    buildChildren([](const std::string& instance) {
        // Only the endpoint has values forced on it; another child gets an empty list.
        return instance == "endpoint" ? forcedEndpointValues() : compositions::FixedValues{};
    });
    ignoreSlave_ = pv::BusSlave::create(childInstanceName("ignore_slave"), context, 0x1000, 8);
    adoptChild("ignore_slave", ignoreSlave_);
    publishAndWire();
    ignoreSlave_->setAccess(0, 0x1000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_IGNORE); // end exclusive
    // The BAR space goes nowhere else: the slave is built in code, so it is wired here.
    child("endpoint")->findPort("pvbus_m").connectTo(ignoreSlave_->pvbus_s);
    reapplyParameters();
}

Component__PCIeHostBridgeFunction::~Component__PCIeHostBridgeFunction() = default;

} // namespace Quorvel_Top_NMS

mfw::ComponentFactory* makeHostBridge_PCI_Factory() { return new pcie::HostBridge_PCI_Factory(); }

std::map<std::string, vrtapi::HUVEParameterInfo_t> buildHostBridgeParameterMap() {
    // Built on the first call, then copied out to each caller. The 12 matches the slave made in
    // the constructor: 2^12 is 0x1000 bytes, so change both together.
    static const std::map<std::string, vrtapi::HUVEParameterInfo_t> table =
        pcie::buildParameterInfoMap(&makeHostBridge_PCI_Factory, {{"endpoint.bar0_log2_size", 12}}, {});
    return table;
}
