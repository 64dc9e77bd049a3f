#include "base_platform_pci_sbsa.h"

#include <cstdlib>
#include <string>

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "mfw/port.h"
#include "pv/bus_ports.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "BasePlatformPCISBSA";

std::string flag(bool v) { return v ? "true" : "false"; }

// The interrupt elements a system-MMU or root-complex output also drives.
bool sharedInterrupt(unsigned element) {
    return (element >= 71 && element <= 79) || (element >= 168 && element <= 171) || element == 175;
}

// The DMA block's interrupt bases: each selects `lines` consecutive elements from base - 32.
struct DmaBase {
    const char* parameter;
    unsigned lines;
};
const DmaBase kDmaBases[] = {{"dmac0_intack_id_base", 32},
                             {"dmac1_intack_id_base", 32},
                             {"dmac2_intack_id_base", 32},
                             {"dmac3_intack_id_base", 32},
                             {"master_dmac_intack_id_base", 4}};

} // namespace

Component__BasePlatformPCISBSA::Component__BasePlatformPCISBSA(const char* name, mfw::SimulationContext* context,
                                                               const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params,
                          compositions::systemProperties(kType, "PCI addon for the Base Platform")) {
    compositions::createChildren(*this, kType, [this](const std::string& i) { return fixedValuesFor(i); });
    finishControl();
    warnSharedDmaInterrupts();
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
    const auto num = [this](const char* n) { return std::to_string(uintParameter(n)); };
    if (instance == "pci_smmuv3_msirewriter")
        return {{"ITS0-base", num("ITS0-base")}, {"label", "1"}, {"GITS_TRANSLATE64R_OFFSET", num("GITS_TRANSLATE64R_OFFSET")}};
    if (instance == "pci_smmuv3") return {{"enable_device_id_checks", flag(boolParameter("enable_device_id_checks"))}};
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
    mfw::ComponentBase* decoder = child("pvbusdecoder");
    mfw::ComponentBase* target = child(instance);
    mfw::Port* range = decoder ? decoder->lookupPort("pvbus_m_range") : nullptr;
    mfw::Port* slave = target ? target->lookupPort(port) : nullptr;
    if (!range || !slave) {
        ++connections_.placeholderMisses[instance];
        return;
    }
    tmpAddressMapControl_.connectTo(*range);
    mfw::Port* window = tmpAddressMapControl_.mapRange(start, end, start, end);
    tmpAddressMapControl_.disconnectFrom(*range);
    if (!window) {
        // The decoder has said why; an unmapped window leaves those addresses to the catch-all.
        refused_.push_back(std::string(instance) + "." + port);
        printMessage(0, "%s: window 0x%llx to 0x%llx for %s.%s refused by the decoder; not connected",
                     getName().c_str(), static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
                     instance, port);
        return;
    }
    window->connectTo(*slave);
    ++connections_.made;
}

void Component__BasePlatformPCISBSA::warnSharedDmaInterrupts() {
    const mfw::Params dma = childParameters("dma133x4");
    for (const DmaBase& b : kDmaBases) {
        auto it = dma.find(b.parameter);
        if (it == dma.end()) continue;
        long long base = std::strtoll(it->second.c_str(), nullptr, 0);
        if (base > 255) base = 255;
        if (base < 32) continue; // 0 drives nothing; 1 to 31 the DMA block refuses
        const unsigned first = static_cast<unsigned>(base - 32);
        for (unsigned e = first; e < first + b.lines && e < kInterrupts; ++e) {
            if (!sharedInterrupt(e)) continue;
            printMessage(0,
                         "%s: dma133x4.%s = %lld drives interrupts[%u], which the system MMU or the root complex "
                         "also drives",
                         getName().c_str(), b.parameter, base, e);
            break;
        }
    }
}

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

// Registered by the platform's factory table at model rank (it replaces the placeholder).
mfw::ComponentFactory* new_BasePlatformPCISBSA_ComponentFactoryClass() {
    return new gen::ComponentFactoryClass<Quorvel_Top_NMS::Component__BasePlatformPCISBSA>("BasePlatformPCISBSA");
}
