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

// One value of "plugin_instantiate": the description's name and type, and the value as text.
struct OnivParameterValue {
    std::string name;
    std::string text;
    std::string type; // of the description: a "string" value is sent as text, whatever it reads like
    bool operator==(const OnivParameterValue& o) const {
        return name == o.name && text == o.text && type == o.type;
    }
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
                             const std::vector<OnivParameterValue>& paramValues, bool& success,
                             std::vector<OnivError>& errors) = 0;
};

} // namespace mfw
