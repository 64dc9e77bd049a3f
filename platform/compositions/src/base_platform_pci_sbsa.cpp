/*
 * Assembles the PCI add-on from its children and joins them to the outside through published
 * ports. Values come from the component's own parameters and are used twice: as text handed to the
 * children, and as numbers for three address windows that lead from the decoder to the root
 * complex. The constructor's order matters, since wiring looks ports up by name and the windows
 * need the children to exist. Windows that cannot be made are recorded, and construction carries
 * on.
 */
#include "base_platform_pci_sbsa.h"

#include <string>

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "mfw/port.h"
#include "pv/bus_ports.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "BasePlatformPCISBSA";

std::string flag(bool v) { return v ? "true" : "false"; }

} // namespace

Component__BasePlatformPCISBSA::Component__BasePlatformPCISBSA(const char* name, mfw::SimulationContext* context,
                                                               const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params,
                          compositions::systemProperties(kType, "PCI addon for the Base Platform")) {
    // The interrupt ports need their behaviour and protocol before they are published and the
    // connection rows reach them.
    buildInterruptPorts();
    compositions::createChildren(*this, kType, [this](const std::string& i) { return fixedValuesFor(i); });
    finishControl();
    publishPorts();
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        compositions::MissingPorts::ChildReports);
    // After the fixed windows, so the root complex's windows take precedence where they overlap.
    mapParameterWindow(uintParameter("cfg_start"), uintParameter("cfg_end"), "pcie_rc", "pvbus_config_s");
    mapParameterWindow(uintParameter("mem0_start"), uintParameter("mem0_end"), "pcie_rc", "pvbus_mem_s");
    mapParameterWindow(uintParameter("mem1_start"), uintParameter("mem1_end"), "pcie_rc", "pvbus_mem_s");
    reapplyParameters();
}

Component__BasePlatformPCISBSA::~Component__BasePlatformPCISBSA() = default;

std::vector<std::pair<std::string, std::string>>
Component__BasePlatformPCISBSA::fixedValuesFor(const std::string& instance) const {
    // Numbers are handed on as decimal text, so a parameter of 0x1000 arrives as "4096".
    const auto num = [this](const char* n) { return std::to_string(uintParameter(n)); };
    if (instance == "pci_smmuv3_msirewriter")
        return {{"ITS0-base", num("ITS0-base")}, {"label", "1"}, {"GITS_TRANSLATE64R_OFFSET", num("GITS_TRANSLATE64R_OFFSET")}};
    if (instance == "pci_smmuv3") return {{"enable_device_id_checks", flag(boolParameter("enable_device_id_checks"))}};
    // The root complex gets the same bounds that the constructor maps in the decoder, with mem0 as
    // its 32-bit window and mem1 as its 64-bit one. The ends are passed on unchanged under "_incl"
    // names, so a change to how an end is counted must be made in both places.
    if (instance == "pcie_rc")
        return {{"cfg_start", num("cfg_start")},     {"cfg_end_incl", num("cfg_end")},
                {"mem32_start", num("mem0_start")},  {"mem32_end_incl", num("mem0_end")},
                {"mem64_start", num("mem1_start")},  {"mem64_end_incl", num("mem1_end")},
                {"ur_rao_wi", flag(boolParameter("ur_rao_wi"))}};
    return {};
}

mfw::ComponentBase* Component__BasePlatformPCISBSA::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

void Component__BasePlatformPCISBSA::mapParameterWindow(uint64_t start, uint64_t end, const char* instance,
                                                        const char* port) {
    // Both lookups may give null, so each is tested before its port is asked for.
    mfw::ComponentBase* decoder = child("pvbusdecoder");
    mfw::ComponentBase* target = child(instance);
    mfw::Port* range = decoder ? decoder->lookupPort("pvbus_m_range") : nullptr;
    mfw::Port* slave = target ? target->lookupPort(port) : nullptr;
    if (!range || !slave) {
        // Counted under the target's instance name, whichever of the two ports was not found.
        // Nothing has been connected yet, so there is nothing to undo.
        ++connections_.placeholderMisses[instance];
        return;
    }
    // The control port is shared by the connection runner and each window, so it is joined to the
    // decoder only for this call; both ways out below disconnect it again.
    tmpAddressMapControl_.connectTo(*range);
    // The range is given twice, as input and as output, so addresses pass through unshifted: with
    // a start of 0x40000000, an access to 0x40001000 keeps that address.
    mfw::Port* window = tmpAddressMapControl_.mapRange.invokeA(start, end, start, end);
    if (!window) {
        // The decoder has reported why; those addresses stay with the catch-all window.
        tmpAddressMapControl_.disconnectFrom(*range);
        // Both memory windows lead to the same port, so a refusal of either is stored as
        // "pcie_rc.pvbus_mem_s".
        refused_.push_back(std::string(instance) + "." + port);
        return;
    }
    window->connectTo(*slave);
    tmpAddressMapControl_.disconnectFrom(*range);
    ++connections_.made;
}

// Each element is a plain port whose only behaviour is a peer "setValue" connector, under the
// signal protocol, so it connects to any signal port as a Signal_93 would.
void Component__BasePlatformPCISBSA::buildInterruptPorts() {
    for (mfw::Port& line : interrupts) {
        // The connector is allocated here and not deleted here, so the port is made its owner
        // before it is added.
        line.setOwnsBehaviours(true);
        line.reserveBehaviors(1);
        line.addBehavior("setValue", new mfw::PeerConnector<void(mfw::Signal::State)>);
        line.trySetProtocolId("QEV::mfw.Signal");
    }
}

// Runs before the wiring, which finds the component's own ports by these names through ownPort.
// Each interrupt is published as an element of one array, under its index.
void Component__BasePlatformPCISBSA::publishPorts() {
    publishPort("pvbus_address_map_s", &pvbus_address_map_s);
    publishPort("pvbus_address_map_m", &pvbus_address_map_m);
    publishPort("system_reset", &system_reset);
    publishPort("sev_out", &sev_out);
    for (unsigned i = 0; i < kInterrupts; ++i) publishPortArrayElement("interrupts", &interrupts[i], i);
    publishPort("pvbus_pci_dma_m", &pvbus_pci_dma_m);
    publishPort("smmu_tbu_pvbus_m", &smmu_tbu_pvbus_m);
    publishPort("pvbus_id_routed_s", &pvbus_id_routed_s);
    publishPort("clk_in", &clk_in);
}

mfw::Port* Component__BasePlatformPCISBSA::ownPort(const std::string& name) { return lookupPort(name); }

} // namespace Quorvel_Top_NMS

GEN_NAMED_FACTORY_CLASS(BasePlatformPCISBSA, Quorvel_Top_NMS::Component__BasePlatformPCISBSA);

// Registered by the platform's factory table at model rank (it replaces the placeholder).

mfw::ComponentFactory* new_BasePlatformPCISBSA_ComponentFactoryClass() {
    return new BasePlatformPCISBSA_ComponentFactoryClass();
}
