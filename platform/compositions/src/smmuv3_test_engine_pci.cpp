#include "smmuv3_test_engine_pci.h"

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/parameters.h"
#include "pcie/bridge.h"
#include "smmuv3testengine/test_engine.h"

namespace SMMUv3TestEngine {

namespace {
const char* const kType = "SMMUv3TestEnginePCI";
} // namespace

std::vector<std::pair<std::string, std::string>>
SMMUv3TestEnginePCI::forcedEndpointValues(const mfw::Params& engine) {
    // The engine declares no page-pair count: only a creator that adds one sizes BAR 0 otherwise.
    uint64_t bar0 = 18;
    uint32_t pairs = 0;
    if (ParameterEntry(engine, "log2_number_of_pairs_of_pages").getUInt32Wide(pairs)) bar0 = 17 + uint64_t(pairs);
    const std::string vendor = std::to_string(pcie::kPlatformVendorId);
    return {{"vendor_id", vendor},
            {"msix_support", "1"},
            {"msix_table_bar", "2"},
            {"msix_pba_bar", "4"},
            {"msix_table_size", "2048"},
            {"uses_interrupt", "0"},
            {"base_class", "255"},
            {"sub_class", "0"},
            {"subsys_vendor_id", vendor},
            {"subsys_id", "0"},
            {"rev_id", "0"},
            {"prog_iface", "0"},
            {"bar0_log2_size", std::to_string(bar0)},
            {"bar0_64bit", "1"},
            {"bar1_log2_size", "0"},
            {"bar2_log2_size", "15"},
            {"bar2_64bit", "1"},
            {"bar3_log2_size", "0"},
            {"bar4_log2_size", "12"},
            {"bar4_64bit", "1"},
            {"bar5_log2_size", "0"}};
}

SMMUv3TestEnginePCI::SMMUv3TestEnginePCI(const char* name, mfw::SimulationContext* context,
                                                               const mfw::Params& params)
    : Quorvel_Top_NMS::PCIeFunctionShell(kType, name, context, params) {
    buildChildren([this](const std::string& instance) {
        return instance == "endpoint" ? forcedEndpointValues(childParameters("smmuv3testengine"))
                                      : compositions::FixedValues{};
    });
    publishAndWire();
    reapplyParameters();
}

SMMUv3TestEnginePCI::~SMMUv3TestEnginePCI() = default;

class SMMUv3TestEngine_PCI_Factory : public gen::ComponentFactoryClass<SMMUv3TestEnginePCI> {
public:
    SMMUv3TestEngine_PCI_Factory() : gen::ComponentFactoryClass<SMMUv3TestEnginePCI>("SMMUv3TestEnginePCI") {
        // Made with its entries in place: its own, the endpoint's and the device's.
        gen::registerFrameworkFactories();
        getSubcomponentCount();
    }
};

} // namespace SMMUv3TestEngine

mfw::ComponentFactory* makeSMMUv3TestEngine_PCI_Factory() {
    // The engine's factory registers with its model; naming it here keeps it in every program
    // with the wrapper (a second registration at the same rank changes nothing).
    gen::registerComponentFactory("SMMUv3TestEngine", &makeSMMUv3TestEngineFactory, gen::kModelRank);
    return new SMMUv3TestEngine::SMMUv3TestEngine_PCI_Factory();
}

std::map<std::string, vrtapi::HUVEParameterInfo_t> buildSMMUv3TestEngineEndpointParameterMap() {
    static const std::map<std::string, vrtapi::HUVEParameterInfo_t> table =
        pcie::buildParameterInfoMap(&makeSMMUv3TestEngine_PCI_Factory, {}, {});
    return table;
}
