// What the plugin manager needs of the debug server for plugins that the debug
// server loads and instantiates itself ("onivInitPlugin").
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mfw {

// One instantiation parameter as the debug server describes it.
struct OnivResource {
    uint64_t rscId = 0;
    std::string name;
    std::string description;
    uint64_t bitWidth = 0;
    std::string type; // "noValue", "string", "numeric", ...
    std::vector<uint64_t> defaultData;
    std::string defaultString;
    std::vector<uint64_t> min, max;
    bool initOnly = false;
};

struct OnivError {
    std::string code, message, parameterName, severity;
};

// Each call returns false when the request itself failed.
class OnivPluginHost {
public:
    virtual ~OnivPluginHost() = default;
    // "plugin_load": (instId, instName) of every instance the plugin registered.
    virtual bool pluginLoad(const std::string& path, std::vector<std::pair<uint64_t, std::string>>& instances) = 0;
    // "instance_checkFunctionSupport" for "plugin_instantiate".
    virtual bool supportsInstantiate(uint64_t instId, bool& supported) = 0;
    // "plugin_getInstantiationParameterInfo".
    virtual bool getInstantiationParameterInfo(uint64_t instId, std::vector<OnivResource>& out) = 0;
    // "plugin_instantiate".
    virtual bool instantiate(uint64_t instId, const std::string& instName,
                             const std::vector<std::pair<std::string, std::string>>& paramValues, bool& success,
                             std::vector<OnivError>& errors) = 0;
};

} // namespace mfw
