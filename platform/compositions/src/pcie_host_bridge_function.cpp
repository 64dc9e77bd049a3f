#include "pcie_host_bridge_function.h"

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "pv/bus_slave.h"

namespace Quorvel_Top_NMS {

namespace {
const char* const kType = "PCIeHostBridgeFunction";

gen::ShellProperties functionProperties() {
    gen::ShellProperties p;
    p.componentName = kType;
    return p;
}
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
    : gen::ComponentShell(kType, name, context, params, functionProperties()) {
    compositions::createChildren(*this, kType, [](const std::string& instance) {
        return instance == "endpoint" ? forcedEndpointValues() : compositions::FixedValues{};
    });
    ignoreSlave_ = pv::BusSlave::create(childInstanceName("ignore_slave"), context, 0x1000, 8);
    adoptChild("ignore_slave", ignoreSlave_);
    finishControl();
    ignoreSlave_->setAccess(0, 0x1000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_IGNORE); // end exclusive
    publishPort("aggregate", &aggregate);
    publishPort("reset_in", &reset_in);
    publishPort("clk_in", &clk_in);
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_);
    // The BAR space goes nowhere else: the slave is built in code, so it is wired here.
    child("endpoint")->findPort("pvbus_m").connectTo(ignoreSlave_->pvbus_s);
    reapplyParameters();
}

Component__PCIeHostBridgeFunction::~Component__PCIeHostBridgeFunction() = default;

mfw::ComponentBase* Component__PCIeHostBridgeFunction::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

mfw::Port* Component__PCIeHostBridgeFunction::ownPort(const std::string& name) { return lookupPort(name); }

} // namespace Quorvel_Top_NMS

mfw::ComponentFactory* new_PCIeHostBridgeFunction_ComponentFactoryClass() {
    return new gen::ComponentFactoryClass<Quorvel_Top_NMS::Component__PCIeHostBridgeFunction>(
        "PCIeHostBridgeFunction");
}
