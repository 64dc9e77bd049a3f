#include "exerciser_endpoint.h"

#include "gen/component_factory.h"
#include "gen/component_shell.h"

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
    // The BAR the exerciser will list as its memory_bar, at the size the endpoint (built first)
    // keeps for it. The caller's sets decide, not the table's defaults: a size not given is 14.
    const int64_t bar = gen::describedParameter("Exerciser", childParameters("exerciser"), "memory_bar");
    const std::string size = "bar" + std::to_string(bar) + "_log2_size";
    const auto* endpoint = dynamic_cast<const gen::ComponentShell*>(child("endpoint"));
    const bool given = endpoint && childParameters("endpoint").count(size) != 0;
    return {{"memory_log2_size", std::to_string(given ? endpoint->intParameter(size.c_str()) : 14)}};
}

} // namespace Quorvel_Top_NMS

mfw::ComponentFactory* new_ExerciserEndpoint_ComponentFactoryClass() {
    return new gen::ComponentFactoryClass<Quorvel_Top_NMS::Component__ExerciserEndpoint>("ExerciserEndpoint");
}
