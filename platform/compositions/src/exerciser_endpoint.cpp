#include "exerciser_endpoint.h"

#include "gen/component_factory.h"
#include "mfw/parameters.h"

namespace Quorvel_Top_NMS {

namespace {
const char* const kType = "ExerciserEndpoint";
} // namespace

Component__ExerciserEndpoint::Component__ExerciserEndpoint(const char* name, mfw::SimulationContext* context,
                                                           const mfw::Params& params)
    : PCIeFunctionShell(kType, name, context, params) {
    buildChildren([this](const std::string& i) { return fixedValuesFor(i); });
    publishAndWire();
    reapplyParameters();
}

Component__ExerciserEndpoint::~Component__ExerciserEndpoint() = default;

std::vector<std::pair<std::string, std::string>>
Component__ExerciserEndpoint::fixedValuesFor(const std::string& instance) const {
    if (instance != "exerciser") return {};
    // The texts as given, read unclamped: the exerciser and the endpoint apply their own limits.
    const mfw::Params device = childParameters("exerciser");
    const mfw::Params endpoint = childParameters("endpoint");
    uint32_t bar = 1;
    ParameterEntry(device, "memory_bar").getUInt32Wide(bar);
    uint32_t log2 = 14;
    ParameterEntry(endpoint, "bar" + std::to_string(static_cast<int32_t>(bar)) + "_log2_size").getUInt32Wide(log2);
    return {{"memory_log2_size", std::to_string(log2)}};
}

} // namespace Quorvel_Top_NMS

GEN_FACTORY_CLASS(ExerciserEndpoint, Quorvel_Top_NMS::Component__ExerciserEndpoint)

mfw::ComponentFactory* new_ExerciserEndpoint_ComponentFactoryClass() {
    return new ExerciserEndpoint_ComponentFactoryClass();
}
