#include "exerciser_endpoint.h"

#include <cstdlib>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
const char* const kType = "ExerciserEndpoint";

uint32_t numberOr(const mfw::Params& p, const std::string& name, uint32_t absent) {
    auto it = p.find(name);
    return it == p.end() ? absent : uint32_t(std::strtoul(it->second.c_str(), nullptr, 0));
}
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
    // The caller's sets decide, not the table's defaults: a BAR size not given reads as 14.
    const uint32_t bar = numberOr(childParameters("exerciser"), "memory_bar", 1);
    const uint32_t log2 = numberOr(childParameters("endpoint"), "bar" + std::to_string(int32_t(bar)) + "_log2_size", 14);
    return {{"memory_log2_size", std::to_string(log2)}};
}

} // namespace Quorvel_Top_NMS

mfw::ComponentFactory* new_ExerciserEndpoint_ComponentFactoryClass() {
    return new gen::ComponentFactoryClass<Quorvel_Top_NMS::Component__ExerciserEndpoint>("ExerciserEndpoint");
}
