// Plugins that the debug server loads and instantiates itself.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mfw/trace_plugin_manager_impl.h"

namespace mfw {

namespace {

template <size_t N>
void setCut(char (&dst)[N], const std::string& text) {
    std::memset(dst, 0, N);
    std::memcpy(dst, text.data(), std::min(text.size(), N - 1));
}

uint32_t dataTypeOf(const OnivResource& r) {
    if (r.type == "string")
        return vrtapi::HUVE_PARAM_STRING;
    if (r.type == "numeric" || r.type.empty())
        return r.bitWidth == 1 ? vrtapi::HUVE_PARAM_BOOL : vrtapi::HUVE_PARAM_INT;
    return vrtapi::HUVE_PARAM_INVALID;
}

// The published limits and default are the low 32 bits of the first word, unsigned.
int64_t firstWord(const std::vector<uint64_t>& words) { return words.empty() ? 0 : static_cast<uint32_t>(words[0]); }

} // namespace

bool TracePluginManagerImpl::loadOnivPlugin(const std::string& path) {
    if (!onivHost_)
        return false;
    std::vector<std::pair<uint64_t, std::string>> instances;
    if (!onivHost_->pluginLoad(path, instances))
        return false;
    std::vector<uint64_t>& factories = onivFactoryInstances_[path];
    std::vector<OnivResource>& descriptions = onivDescriptions_[path];
    for (const auto& inst : instances) {
        bool supported = false;
        if (!onivHost_->supportsInstantiate(inst.first, supported))
            supported = false;
        if (!supported)
            continue;
        factories.push_back(inst.first);
        if (descriptions.empty()) {
            std::vector<OnivResource> got;
            if (onivHost_->getInstantiationParameterInfo(inst.first, got))
                descriptions = got;
        }
    }
    return true;
}

bool TracePluginManagerImpl::addOnivInstance(LoadedPlugin& plugin, const std::string& instanceName) {
    const std::string& path = plugin.path;
    if (!onivInstance_ && !onivHost_) {
        std::fprintf(stderr,
                     "When loading plugin \"%s\":\nNo simlulation engine Oniv instance provided to "
                     "TracePluginManager.\nForgot to call setOnivInstance()?\n",
                     path.c_str());
        return false;
    }
    if (!onivDescriptions_.count(path) && !loadOnivPlugin(path)) {
        std::fprintf(stderr, "When loading plugin \"%s\":\nplugin load failed!\n", path.c_str());
        return false;
    }
    Range& range = ranges_[instanceName];
    range.first = static_cast<uint32_t>(descriptions_.size());
    for (const OnivResource& r : onivDescriptions_[path]) {
        vrtapi::HUVEParameterInfo_t info;
        info.id = static_cast<uint32_t>(r.rscId);
        setCut(info.name, instanceName + "." + r.name);
        setCut(info.description, instanceName + "." + r.description);
        info.dataType = dataTypeOf(r);
        info.isRunTime = r.initOnly ? 0 : 1;
        info.minValue = firstWord(r.min);
        info.maxValue = firstWord(r.max);
        info.defaultValue = firstWord(r.defaultData);
        setCut(info.defaultString, r.defaultString);
        descriptions_.push_back(info);
    }
    range.count = static_cast<uint32_t>(descriptions_.size()) - range.first;
    return true;
}

void TracePluginManagerImpl::recordOnivValue(const std::string& path, const std::string& name,
                                             const vrtapi::HUVEParameterValue_t& value) {
    // Every value sends an entry; one that no description names goes out empty.
    std::vector<OnivParameterValue>& entries = onivValues_[path];
    entries.push_back(OnivParameterValue{});
    for (const OnivResource& r : onivDescriptions_[path]) {
        if (r.name != name)
            continue;
        std::string text;
        switch (value.dataType) {
        case vrtapi::HUVE_PARAM_BOOL:
            text = value.intValue ? "true" : "false";
            break;
        case vrtapi::HUVE_PARAM_INT:
            text = std::to_string(value.intValue);
            break;
        case vrtapi::HUVE_PARAM_STRING:
            text = vrtapi::getText(value.stringValue);
            break;
        default:
            std::fprintf(stderr, "Internal Error: invalid parameter value for param |%s|\n", name.c_str());
            break;
        }
        entries.back() = OnivParameterValue{r.name, text, r.type};
    }
}

bool TracePluginManagerImpl::instantiateOnivPlugin(const std::string& path, const std::string& instanceName) {
    const std::vector<OnivParameterValue>& values = onivValues_[path];
    // A plugin that never loaded was reported then: it has no factory and nothing to say now.
    const std::vector<uint64_t>& factories = onivFactoryInstances_[path];
    if (factories.empty())
        return true;
    if (!onivHost_)
        return false;
    for (uint64_t id : factories) {
        bool success = false;
        std::vector<OnivError> errors; // read with the answer; the caller prints the failure
        if (!onivHost_->instantiate(id, instanceName, values, success, errors) || !success)
            return false;
    }
    return true;
}

} // namespace mfw
