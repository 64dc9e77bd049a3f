/*
 * Builds an endpoint component around an exerciser child and offers its factory and parameter
 * table. The constructor creates the children, then publishes and wires, then reapplies the
 * parameters. The one value it fixes is the exerciser's memory size, taken from the endpoint's own
 * BAR size so that the two agree.
 */
#include "exerciser_endpoint.h"

#include "gen/component_factory.h"
#include "mfw/parameters.h"

namespace exerciser_ns {

namespace {
const char* const kType = "ExerciserEndpoint";
} // namespace

ExerciserEndpoint::ExerciserEndpoint(const char* name, mfw::SimulationContext* context,
                                                           const mfw::Params& params)
    : Quorvel_Top_NMS::PCIeFunctionShell(kType, name, context, params) {
    buildChildren([this](const std::string& i) { return fixedValuesFor(i); });
    publishAndWire();
    reapplyParameters();
}

ExerciserEndpoint::~ExerciserEndpoint() = default;

std::vector<std::pair<std::string, std::string>>
ExerciserEndpoint::fixedValuesFor(const std::string& instance) const {
    // Other children get no fixed values.
    if (instance != "exerciser") return {};
    // The texts as given, read unclamped: the exerciser and the endpoint apply their own limits.
    const mfw::Params device = childParameters("exerciser");
    const mfw::Params endpoint = childParameters("endpoint");
    uint32_t bar = 1;
    ParameterEntry(device, "memory_bar").getUInt32Wide(bar);
    uint32_t log2 = 14;
    // The chosen BAR number forms the parameter name: with memory_bar 2 the size is read from
    // "bar2_log2_size". BAR 1 and 14, which means 16 KiB, are the starting values.
    ParameterEntry(endpoint, "bar" + std::to_string(static_cast<int32_t>(bar)) + "_log2_size").getUInt32Wide(log2);
    return {{"memory_log2_size", std::to_string(log2)}};
}

class Exerciser_PCI_Factory : public gen::ComponentFactoryClass<ExerciserEndpoint> {
public:
    Exerciser_PCI_Factory() : gen::ComponentFactoryClass<ExerciserEndpoint>("ExerciserEndpoint") {
        // Made with its entries in place: its own, the endpoint's and the device's.
        gen::registerFrameworkFactories();
        // The count is dropped; the call is made for its effect, after the framework factories are
        // registered.
        getSubcomponentCount();
    }
};

} // namespace exerciser_ns

mfw::ComponentFactory* makeExerciser_PCI_Factory() {
    return new exerciser_ns::Exerciser_PCI_Factory();
}

std::map<std::string, vrtapi::HUVEParameterInfo_t> buildExerciserEndpointParameterMap() {
    // Built on the first call and kept; callers receive a copy.
    static const std::map<std::string, vrtapi::HUVEParameterInfo_t> table =
        pcie::buildParameterInfoMap(&makeExerciser_PCI_Factory, {}, {});
    return table;
}
