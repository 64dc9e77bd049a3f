// Multi-threading domain requests of a generated component type and the direct
// instantiation that domain wrappers ask for.
#pragma once

#include "mfw/parameters.h"

#include <cstddef>
#include <string>
#include <vector>

struct MTDomainToolConfig {
    struct ToolOptionValue {
        std::string text;
        std::size_t position = 0; // offset in the substituted text
    };
    struct ToolOption {
        std::string name;
        std::size_t position = 0;
        std::vector<ToolOptionValue> values;
    };
    std::string toolConfigText;
    std::string substitutedToolConfig;
    std::vector<ToolOption> toolOptions;
    bool hasErrors = false;
};

namespace mfw {

class ComponentBase;
class ComponentFactory;
class SimulationContext;

struct DirectInstantiation {
    uint8_t wrapped = 0;
    ComponentBase* component = nullptr;
    ComponentBase* target = nullptr;
};

// Creates the component unless a domain tool is to wrap it: created when the
// configuration has errors, the domain name is empty, or the first "tool" option's
// first value is "no_wrap" (an option without values throws std::out_of_range).
DirectInstantiation instantiateUnlessWrapped(ComponentFactory& factory, const MTDomainToolConfig& config,
                                             const std::string& domainName, const std::string& instanceName,
                                             SimulationContext* context, const Params& params);
// The same step as the generated domain wrappers call it: the component made directly, or null
// when a domain tool is to wrap it.
ComponentBase* mtDomainTextFor(ComponentFactory& factory, const MTDomainToolConfig& config,
                               const std::string& domainName, SimulationContext* context,
                               const std::string& instanceName, const Params& params);

} // namespace mfw
