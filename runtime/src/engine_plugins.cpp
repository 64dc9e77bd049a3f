// Plugin loading and instancing of the engine.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "engine_impl.h"
#include "mfw/huve_parameters.h"
#include "vqm/environment.h"

namespace vdl {

namespace {

bool pluginsVerbose() {
    return VQMEnvironmentVariables::is_env_present("VQM_PLUGINS_VERBOSE") ||
           VQMEnvironmentVariables::is_env_present("VQM_TRACE_PLUGINS_VERBOSE");
}

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

const char* const kHuveServerEntry = "HUVEServer=<<internal><HUVEIPCRemoteConnection>>";

std::atomic<SimulationEngine::PluginManagerFactory> g_pluginManagerFactory{nullptr};

// An integer parameter takes an unsigned number: the conversion would read "-5" as 2^64 - 5.
// A number outside the range the plugin declares would reach it cut down to another one (a port
// of 70000 listening on 4464).
bool integerFits(const vrtapi::HUVEParameterInfo_t& p, const std::string& text) {
    if (p.dataType != vrtapi::HUVE_PARAM_INT)
        return true;
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos && text[first] == '-')
        return false;
    int64_t number = 0;
    return !(p.minValue < p.maxValue && mfw::readParameterInteger(text, &number) &&
             !mfw::parameterValueInRange(p, number));
}

} // namespace

void SimulationEngine::loadPlugin(const std::string& spec) {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "loadPlugin('%s')", spec.c_str());
    if (d.pluginManager) {
        current_report_handler()->warning(spec.c_str(), kEngineFile, 0, "%s",
                                          "plug-in not loaded: vdl_get_parameter() or vdl_set_parameter() already called?");
        return;
    }
    std::string value;
    // A set but empty list keeps its empty entry, which the manager reports.
    if (VQMEnvironmentVariables::get_env_optional("VQM_PLUGINS", value))
        value += ";" + spec;
    else
        value = spec;
    VQMEnvironmentVariables::set_env_nonempty("VQM_PLUGINS", value);
    VDL_ENGINE_TRACE(0, "loadPlugin('%s'): VQM_PLUGINS='%s'", spec.c_str(), value.c_str());
}

void SimulationEngine::loadPlugins() {
    Impl& d = *impl_;
    if (d.pluginManager)
        return;
    loadPlugin(kHuveServerEntry);
    std::string plugins, tracePlugins;
    bool hasPlugins = VQMEnvironmentVariables::get_env_optional("VQM_PLUGINS", plugins);
    bool hasTrace = VQMEnvironmentVariables::get_env_optional("VQM_TRACE_PLUGINS", tracePlugins);
    VDL_ENGINE_TRACE(0, "loadPlugins(): VQM_PLUGINS='%s', VQM_TRACE_PLUGINS='%s'",
                     hasPlugins ? plugins.c_str() : "(null)", hasTrace ? tracePlugins.c_str() : "(null)");
    SimulationEngine::PluginManagerFactory factory = g_pluginManagerFactory.load();
    d.pluginManager = factory ? factory() : mfw::TracePluginManager::create();
    if (!d.pluginManager) {
        current_report_handler()->warning("load plug-ins failed", kEngineFile, 0, "%s", d.name.c_str());
        return;
    }
    // Plugins the debug server hosts are asked for through the engine's own instance.
    d.pluginManager->setOnivInstance(d.onivInstance.get());
    d.pluginManager->loadPluginsFromEnvironment();
    d.failedPlugins = d.pluginManager->failedEntries();
    for (const vrtapi::HUVEParameterInfo_t& p : d.pluginManager->getPluginParameterInfos()) {
        const std::string n = vrtapi::getText(p.name);
        if (!d.pluginParameterInfos.count(n))
            d.pluginParameterOrder.push_back(n);
        d.pluginParameterInfos[n] = p;
        d.pluginParameterValues[n] =
            p.dataType == vrtapi::HUVE_PARAM_STRING ? vrtapi::getText(p.defaultString) : std::to_string(p.defaultValue);
    }
}

bool SimulationEngine::instantiatePlugins() {
    Impl& d = *impl_;
    VDL_ENGINE_TRACE(0, "instantiatePlugins()");
    if (!d.pluginManager)
        return false;
    if (d.pluginInstances)
        return true;
    std::vector<vrtapi::HUVEParameterValue_t> values;
    for (const vrtapi::HUVEParameterInfo_t& p : d.pluginManager->getPluginParameterInfos()) {
        vrtapi::HUVEParameterValue_t v(p.id, p.dataType, p.defaultValue, p.defaultString);
        const std::string n = vrtapi::getText(p.name);
        auto cur = d.pluginParameterValues.find(n);
        if (cur != d.pluginParameterValues.end() &&
            (!integerFits(p, cur->second) ||
             mfw::setParameterValueFromText(&v, cur->second) != vrtapi::HUVE_STATUS_OK))
            current_report_handler()->warning("parameter error", kEngineFile, 0,
                                              "'%s': invalid parameter value: '%s', default value will be used instead",
                                              n.c_str(), cur->second.c_str());
        values.push_back(v);
    }
    std::vector<RZO::v0::PluginInstance*> created = d.pluginManager->createInstances(values);
    std::vector<RZO::v0::PluginInstance*> kept;
    const bool verbose = pluginsVerbose();
    for (RZO::v0::PluginInstance* inst : created) {
        if (!inst)
            continue;
        const std::string n = inst->getName() ? inst->getName() : "";
        // An instance this run does not use is given back at once: nothing else releases it.
        if ((startsWith(n, "REMOTE_CONNECTION.HUVEServer") && !d.startHuveServer) ||
            (startsWith(n, "InstPrefetch.InstPrefetch") && d.subsystems.empty())) {
            inst->release();
            continue;
        }
        if (verbose) {
            std::fputs(("Registering plug-in '" + n + "'.\n").c_str(), stdout);
            std::fflush(stdout);
        }
        kept.push_back(inst);
    }
    d.pluginInstances = new TracePluginInstancesManager(kept);
    if (d.debugEnabled) {
        for (const auto& target : d.pluginInstances->createParameterAdapters()) {
            auto* info = new vrtapi::HUVETargetInfo_t();
            vrtapi::setText(info->targetName, target.first);
            vrtapi::setText(info->instanceName, target.first);
            vrtapi::setText(info->componentType, "Plugin");
            if (verbose) {
                std::fputs(("Adding plug-in '" + target.first + "' as target.\n").c_str(), stdout);
                std::fflush(stdout);
            }
            registerTargetOwned(info);
            if (target.second) {
                std::lock_guard<std::recursive_mutex> lock(d.targetMutex);
                d.targetInterfaces[target.first] = target.second;
                d.targetInterfaceNames[target.second] = target.first;
            }
        }
    }
    return true;
}

void SimulationEngine::releasePlugins() {
    VDL_ENGINE_TRACE(0, "releasePlugins()");
    if (impl_->pluginInstances)
        impl_->pluginInstances->releaseInstances();
}

void SimulationEngine::deletePlugins() {
    Impl& d = *impl_;
    if (is_initialized())
        VDL_ENGINE_TRACE(0, "deletePlugins()");
    delete d.pluginInstances;
    d.pluginInstances = nullptr;
    delete d.pluginManager;
    d.pluginManager = nullptr;
    if (d.systemTraceManager) {
        d.rzoRegistry.unregisterInterface("SystemTraceInterface1");
        delete d.systemTraceManager;
        d.systemTraceManager = nullptr;
    }
}

bool SimulationEngine::isPluginParameter(const std::string& name) {
    loadPlugins();
    return impl_->pluginParameterInfos.count(name) != 0;
}

bool SimulationEngine::getPluginParameter(const std::string& name, std::string& value) {
    loadPlugins();
    auto it = impl_->pluginParameterValues.find(name);
    if (it == impl_->pluginParameterValues.end())
        return false;
    value = it->second;
    return true;
}

bool SimulationEngine::setPluginParameter(const std::string& name, const std::string& value) {
    loadPlugins();
    if (!impl_->pluginParameterInfos.count(name)) {
        current_report_handler()->warning("parameter error", kEngineFile, 0, "'%s': parameter not found", name.c_str());
        return false;
    }
    impl_->pluginParameterValues[name] = value;
    return true;
}

void SimulationEngine::setPluginManagerFactory(PluginManagerFactory factory) { g_pluginManagerFactory.store(factory); }

bool SimulationEngine::pluginsFailed() const {
    // The engine's own entry of the remote component-debug server counts only when that server
    // was asked for: otherwise its instance is dropped unused.
    for (const std::string& entry : impl_->failedPlugins)
        if (entry != kHuveServerEntry || impl_->startHuveServer)
            return true;
    return false;
}

std::map<std::string, std::string> SimulationEngine::getPluginParameterDescriptions() {
    loadPlugins();
    std::map<std::string, std::string> out;
    for (const auto& kv : impl_->pluginParameterInfos)
        out[kv.first] = vrtapi::getText(kv.second.description);
    return out;
}

std::map<std::string, std::string> SimulationEngine::getPluginParameterValues() {
    loadPlugins();
    return impl_->pluginParameterValues;
}

} // namespace vdl
