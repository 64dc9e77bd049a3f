// Parameters by full name across plugins, outside debug targets and the
// exported subsystems, and the reader of parameter configuration files.
#include "engine_impl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "mfw/huve_parameters.h"
#include "vdl/config_file.h"
#include "vdl/report_capture.h"
#include "vdl/exported_subsystem.h"

namespace vdl {

namespace {

#define PARAM_WARN(type, ...) current_report_handler()->warning(type, kEngineFile, __LINE__, __VA_ARGS__)
#define CONFIG_ERROR(...) current_report_handler()->error("configuration file error", kEngineFile, __LINE__, __VA_ARGS__)

vrtapi::HUVE* huveOf(vrtapi::CAInterface* object) {
    return object ? dynamic_cast<vrtapi::HUVE*>(object->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr))
                  : nullptr;
}

} // namespace

// ---------------------------------------------------------------- external targets

// The parameters of every outside target, under the name the target gives itself and ".".
// Entries are added or replaced, never dropped.
static void collectExternalParameters(SimulationEngine::Impl& d) {
    std::map<std::string, vrtapi::CAInterface*> external;
    {
        std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
        external = d.externalTargets;
    }
    for (const auto& [instance, object] : external) {
        vrtapi::HUVE* huve = huveOf(object);
        if (!huve) {
            PARAM_WARN("target instance not found", "'%s'", instance.c_str());
            continue;
        }
        vrtapi::HUVETargetInfo_t info;
        if (huve->HUVEGetTargetInfo(&info) != vrtapi::HUVE_STATUS_OK) {
            PARAM_WARN("parameter error", "'%s': cannot retrieve target information", instance.c_str());
            continue;
        }
        std::string prefix = vrtapi::getText(info.instanceName);
        if (!prefix.empty())
            prefix += ".";
        for (uint32_t i = 0; i < info.numberOfParameters; ++i) {
            vrtapi::HUVEParameterInfo_t p;
            uint32_t actual = 0;
            if (huve->HUVEGetParameters(i, 1, &actual, &p) != vrtapi::HUVE_STATUS_OK || actual != 1) {
                PARAM_WARN("parameter error", "'%s': cannot retrieve parameter information", instance.c_str());
                continue;
            }
            const std::string name = vrtapi::getText(p.name);
            const std::string full = prefix + name;
            d.externalParameterInfos[full] = p;
            d.externalParameterOwners[full] = {instance, name};
            switch (p.dataType) {
            case vrtapi::HUVE_PARAM_STRING: d.externalParameterValues[full] = vrtapi::getText(p.defaultString); break;
            case vrtapi::HUVE_PARAM_BOOL:
            case vrtapi::HUVE_PARAM_INT: d.externalParameterValues[full] = std::to_string(p.defaultValue); break;
            default: break;
            }
        }
    }
}

// The outside target that holds a full parameter name; the path becomes the parameter's own
// name when one is found, and is left as it was otherwise.
static vrtapi::HUVE* findExternalTarget(SimulationEngine::Impl& d, std::string& path) {
    const std::string name = path;
    std::string& parameter = path;
    std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
    if (auto owner = d.externalParameterOwners.find(name); owner != d.externalParameterOwners.end()) {
        auto target = d.externalTargets.find(owner->second.first);
        if (target != d.externalTargets.end())
            if (vrtapi::HUVE* h = huveOf(target->second)) {
                parameter = owner->second.second;
                return h;
            }
    }
    vrtapi::HUVE* found = nullptr;
    size_t longest = 0;
    for (const auto& [instance, object] : d.externalTargets) {
        if (instance.size() < longest || name.size() <= instance.size() + 1 ||
            name.compare(0, instance.size(), instance) != 0 || name[instance.size()] != '.')
            continue;
        if (vrtapi::HUVE* h = huveOf(object)) {
            found = h;
            longest = instance.size();
            parameter = name.substr(instance.size() + 1);
        }
    }
    return found;
}

bool SimulationEngine::isExternalParameter(const std::string& name) {
    return impl_->externalParameterInfos.count(name) != 0;
}

bool SimulationEngine::getExternalParameter(const std::string& name, std::string& value) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(__LINE__, "getExternalParameter('%s')", name.c_str());
    std::string parameter = name;
    vrtapi::HUVE* huve = findExternalTarget(d, parameter);
    if (!huve) {
        PARAM_WARN("target instance not found", "'%s'", name.c_str());
        return false;
    }
    vrtapi::HUVEParameterInfo_t info;
    if (huve->HUVEGetParameterInfo(parameter.c_str(), &info) != vrtapi::HUVE_STATUS_OK) {
        PARAM_WARN("parameter error", "'%s': cannot retrieve parameter information", name.c_str());
        return false;
    }
    vrtapi::HUVEParameterValue_t v;
    v.parameterID = info.id;
    v.dataType = info.dataType;
    uint32_t read = 0;
    std::string text;
    if (huve->HUVEGetParameterValues(1, &read, &v) != vrtapi::HUVE_STATUS_OK || read != 1 ||
        mfw::parameterValueToText(v, text) != vrtapi::HUVE_STATUS_OK) {
        PARAM_WARN("parameter error", "'%s': cannot get parameter value", name.c_str());
        return false;
    }
    d.externalParameterValues[name] = text;
    value = text;
    current_report_handler()->info_verbose(500, "ExportedVirtualSubsystem", kEngineFile, __LINE__,
                                           "getExternalParameter('%s'): '%s'", name.c_str(), text.c_str());
    return true;
}

bool SimulationEngine::setExternalParameter(const std::string& name, const std::string& value) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(__LINE__, "setExternalParameter('%s', '%s')", name.c_str(), value.c_str());
    std::string parameter = name;
    vrtapi::HUVE* huve = findExternalTarget(d, parameter);
    if (!huve) {
        PARAM_WARN("target instance not found", "'%s'", name.c_str());
        return false;
    }
    vrtapi::HUVEParameterInfo_t info;
    if (huve->HUVEGetParameterInfo(parameter.c_str(), &info) != vrtapi::HUVE_STATUS_OK) {
        PARAM_WARN("parameter error", "'%s': cannot retrieve parameter information", name.c_str());
        return false;
    }
    if (d.resetDone && !info.isRunTime) {
        PARAM_WARN("parameter error", "'%s': cannot set init-time parameter", name.c_str());
        return false;
    }
    vrtapi::HUVEFactoryErrorMessage_t error;
    if (!mfw::validateParameterText(info, value, &error)) {
        PARAM_WARN("parameter error", "'%s': %s: '%s'", name.c_str(), vrtapi::getText(error.message).c_str(),
                   value.c_str());
        return false;
    }
    vrtapi::HUVEParameterValue_t v;
    v.parameterID = info.id;
    v.dataType = info.dataType;
    if (mfw::setParameterValueFromText(&v, value) != vrtapi::HUVE_STATUS_OK) {
        PARAM_WARN("parameter error", "'%s': %s: '%s'", name.c_str(), "invalid value", value.c_str());
        return false;
    }
    vrtapi::HUVEFactoryErrorMessage_t targetError;
    if (huve->HUVESetParameters(1, &v, &targetError) != vrtapi::HUVE_STATUS_OK) {
        PARAM_WARN("parameter error", "'%s': %s: '%s'", name.c_str(), vrtapi::getText(targetError.message).c_str(),
                   value.c_str());
        return false;
    }
    d.externalParameterValues[name] = value;
    return true;
}

std::map<std::string, std::string> SimulationEngine::getExternalParameterValues() {
    collectExternalParameters(*impl_);
    std::map<std::string, std::string> out;
    std::vector<std::string> names;
    for (const auto& entry : impl_->externalParameterInfos)
        names.push_back(entry.first);
    for (const std::string& n : names) {
        std::string v;
        if (getExternalParameter(n, v))
            out.emplace(n, v);
    }
    return out;
}

std::map<std::string, std::string> SimulationEngine::getExternalParameterDescriptions() {
    collectExternalParameters(*impl_);
    std::map<std::string, std::string> out;
    for (const auto& [n, info] : impl_->externalParameterInfos)
        out.emplace(n, vrtapi::getText(info.description));
    return out;
}

// ---------------------------------------------------------------- by full name

bool SimulationEngine::setParameter(const std::string& name, const std::string& value) {
    Impl& d = *impl_;
    loadPlugins();
    if (isPluginParameter(name))
        return setPluginParameter(name, value);
    collectExternalParameters(d);
    if (isExternalParameter(name))
        return setExternalParameter(name, value);
    if (name.compare(0, 2, "*.") == 0) {
        const std::string rest = name.substr(2);
        for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(d.subsystems))
            if (!s->setParameter(rest, value))
                return false;
        return true;
    }
    std::string path = name;
    ExportedVirtualSubsystem* s = findSubsystem(path);
    if (!s) {
        PARAM_WARN("parameter error", "'%s': parameter not found", name.c_str());
        return false;
    }
    return s->setParameter(path, value);
}

bool SimulationEngine::getParameter(const std::string& name, std::string& value) {
    Impl& d = *impl_;
    loadPlugins();
    if (isPluginParameter(name))
        return getPluginParameter(name, value);
    collectExternalParameters(d);
    if (isExternalParameter(name))
        return getExternalParameter(name, value);
    std::string path = name;
    ExportedVirtualSubsystem* s = findSubsystem(path);
    return s && s->getParameter(path, value);
}

std::map<std::string, std::string> SimulationEngine::getParameterValues() {
    Impl& d = *impl_;
    std::map<std::string, std::string> out = getPluginParameterValues();
    for (auto& [n, v] : getExternalParameterValues())
        out.emplace(n, v);
    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(d.subsystems)) {
        const std::string prefix = d.standalonePlatform ? std::string() : s->getName() + ".";
        for (auto& [n, v] : s->getParameterValues())
            out.emplace(prefix + n, v);
    }
    return out;
}

std::vector<vrtapi::HUVEParameterInfo_t> SimulationEngine::getParameterInfos() {
    Impl& d = *impl_;
    loadPlugins();
    collectExternalParameters(d);
    std::vector<vrtapi::HUVEParameterInfo_t> out;
    for (ExportedVirtualSubsystem* s : std::vector<ExportedVirtualSubsystem*>(d.subsystems))
        for (vrtapi::HUVEParameterInfo_t info : s->getParameterInfos()) {
            if (!d.standalonePlatform)
                vrtapi::setText(info.name, s->getName() + "." + vrtapi::getText(info.name));
            out.push_back(info);
        }
    for (const auto& [n, info] : d.pluginParameterInfos) {
        vrtapi::HUVEParameterInfo_t p = info;
        vrtapi::setText(p.name, n);
        out.push_back(p);
    }
    for (const auto& [n, info] : d.externalParameterInfos) {
        vrtapi::HUVEParameterInfo_t p = info;
        vrtapi::setText(p.name, n);
        out.push_back(p);
    }
    return out;
}

// ---------------------------------------------------------------- configuration files

void SimulationEngine::readConfigurationFile(const std::string& path,
                                             const std::function<void(const std::string&)>& say) {
    if (path.empty())
        return;
    bool failed = false;
    std::ifstream in(path);
    if (!in) {
        if (say)
            say(path + ": Opening file: " + std::strerror(errno));
        else
            CONFIG_ERROR("%s: Opening file", path.c_str());
        failed = true;
    } else {
        std::string why;
        auto set = [this, &say, &why](const std::string& name, const std::string& value) {
            if (!say)
                return setParameter(name, value);
            ReportCapture capture;
            const bool done = setParameter(name, value);
            why = done ? std::string() : joined_reasons(capture.take(kParameterReports));
            return done;
        };
        failed = !readConfigurationLines(in, set, [&](unsigned number, const std::string& reason) {
            if (say)
                say(path + ":" + std::to_string(number) + ": " + reason + why);
            else
                CONFIG_ERROR("%s:%u: %s", path.c_str(), number, reason.c_str());
            why.clear();
        });
    }
    if (failed) {
        if (say)
            say(path + ": Error(s) occured when reading");
        else
            current_report_handler()->fatal("configuration file error", kEngineFile, __LINE__,
                                            "%s: Error(s) occured when reading", path.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
        std::exit(1);
    }
}

} // namespace vdl
