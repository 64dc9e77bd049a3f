/*
 * Wraps the "mmu" child and its companions as one SMMU component for PCIe. The constructor creates
 * the children with values taken from the wrapper's parameters, binds the identification callback,
 * publishes the wrapper's ports and then makes the connection rows. Those rows find the wrapper's
 * ports through a lookup that adds the identification port to the published ones, so binding and
 * publishing have to come before wiring.
 */
#include "smmuv3_for_pcie.h"

#include <cstdint>

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "stream_identity.h"

namespace Quorvel_Top_NMS {

namespace {
const char* const kType = "SMMUv3_FOR_PCIE";

// Category, description and version come from the type's description data.
gen::ShellProperties wrapperProperties() {
    gen::ShellProperties p;
    p.componentName = kType;
    return p;
}
} // namespace

Component__SMMUv3_FOR_PCIE::Component__SMMUv3_FOR_PCIE(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params, wrapperProperties()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::installDebugTables);
    compositions::createChildren(*this, kType, [this](const std::string& i) { return fixedValuesFor(i); });
    finishControl();
    // The callback uses no state of the wrapper and drops its first argument. The answer depends
    // on the transaction attributes alone and comes back through the three output pointers.
    identify_port.identify.bindFunction([](unsigned int, const pv::TransactionAttributes* a, bool* nonSecure,
                                           unsigned int* streamId, unsigned int* substreamId) {
        compositions::identify(a, nonSecure, streamId, substreamId);
    });
    // Must stay ahead of the wiring call, whose lookup relies on published names for every port
    // but identify_port.
    publishPorts();
    // A port of the wiring step, not of the type: it lives only while the rows are made.
    Builtin__AddressablePortProtocol_93 windows;
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, windows,
        compositions::MissingPorts::ChildReports);
    reapplyParameters();
}

Component__SMMUv3_FOR_PCIE::~Component__SMMUv3_FOR_PCIE() = default;

std::vector<std::pair<std::string, std::string>>
Component__SMMUv3_FOR_PCIE::fixedValuesFor(const std::string& instance) const {
    // Children other than the MMU keep their own settings.
    if (instance != "mmu") return {};
    // Every other identification value is the filter's default unless the user gives one.
    return {{"SMMU_IDR1", std::to_string(static_cast<uint32_t>(uintParameter("mmu.SMMU_IDR1")))},
            {"enable_device_id_checks", boolParameter("enable_device_id_checks") ? "1" : "0"},
            {"smmu_msi_device_id", std::to_string(static_cast<uint32_t>(uintParameter("mmu.smmu_msi_device_id")))}};
}

mfw::ComponentBase* Component__SMMUv3_FOR_PCIE::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

void Component__SMMUv3_FOR_PCIE::publishPorts() {
    // Elements are published under one array name with their index, from 0 to kPorts - 1, and both
    // arrays use the same count.
    for (unsigned i = 0; i < kPorts; ++i) publishPortArrayElement("pvbus_s", &pvbus_s[i], i);
    for (unsigned i = 0; i < kPorts; ++i) publishPortArrayElement("pvbus_m", &pvbus_m[i], i);
    const std::pair<const char*, mfw::Port*> ports[] = {
        {"pvbus_m_tw_msi_qs", &pvbus_m_tw_msi_qs},
        {"comb_irpt_ns", &comb_irpt_ns},
        {"comb_irpt_s", &comb_irpt_s},
        {"irq_out_event_queue_s", &irq_out_event_queue_s},
        {"irq_out_event_queue_ns", &irq_out_event_queue_ns},
        {"irq_out_pri_queue", &irq_out_pri_queue},
        {"irq_out_command_queue_sync_s", &irq_out_command_queue_sync_s},
        {"irq_out_command_queue_sync_ns", &irq_out_command_queue_sync_ns},
        {"irq_out_gerror_s", &irq_out_gerror_s},
        {"irq_out_gerror_ns", &irq_out_gerror_ns},
        {"reset_in", &reset_in},
        {"clk_in", &clk_in},
        {"pvbus_control_s", &pvbus_control_s},
        {"sev_out", &sev_out},
        {"pvbus_id_routed_m", &pvbus_id_routed_m}};
    // Each name equals its member's name and is what the connection rows look up, so renaming one
    // breaks the rows that use it.
    for (const auto& p : ports) publishPort(p.first, p.second);
}

mfw::Port* Component__SMMUv3_FOR_PCIE::ownPort(const std::string& name) {
    // This port is not among the published ones, so it is matched here before the ordinary lookup;
    // without this line a row naming it would not find it.
    if (name == "identify_port") return &identify_port;
    return lookupPort(name);
}

} // namespace Quorvel_Top_NMS

GEN_NAMED_FACTORY_CLASS(SMMUv3_FOR_PCIE, Quorvel_Top_NMS::Component__SMMUv3_FOR_PCIE);

// Registered by the platform's factory table at model rank (it replaces the placeholder).

mfw::ComponentFactory* new_SMMUv3_FOR_PCIE_ComponentFactoryClass() {
    // Returns a new factory on each call and registers nothing itself, unlike the maker of the top
    // component.
    return new SMMUv3_FOR_PCIE_ComponentFactoryClass();
}
