// Stand-in until plugin loading exists: see standin_plugin_manager.h.
#include "standin_plugin_manager.h"

mfw::TracePluginManager* mfw::TracePluginManager::create() { return new StandinTracePluginManager(); }

bool StandinTracePluginManager::loadPlugins(const std::string& plugins, const std::string& tracePlugins) {
    plugins_ = plugins;
    tracePlugins_ = tracePlugins;
    return true;
}

std::vector<vrtapi::HUVEParameterInfo_t> StandinTracePluginManager::getPluginParameterInfos() { return {}; }

std::vector<RZO::v0::PluginInstance*>
StandinTracePluginManager::createInstances(const std::vector<vrtapi::HUVEParameterValue_t>&) {
    return {};
}

void StandinTracePluginManager::setOnivInstance(oniv::r0master::OnivInstance* instance) { onivInstance_ = instance; }

bool StandinTracePluginManager::loadOnivPlugin(const std::string&) { return false; }

bool StandinTracePluginManager::instantiateOnivPlugin(const std::string&, const std::string&) { return false; }

TracePluginInstancesManager::TracePluginInstancesManager(std::vector<RZO::v0::PluginInstance*> instances)
    : instances_(std::move(instances)) {}

// Neither releases the instances nor deletes adapters: the plugins own them.
TracePluginInstancesManager::~TracePluginInstancesManager() = default;

bool TracePluginInstancesManager::RegisterSimulation(vrtapi::CAInterface* globalRegistry) {
    bool ok = true;
    for (RZO::v0::PluginInstance* instance : instances_)
        if (instance && instance->RegisterSimulation(globalRegistry) != vrtapi::HUVE_STATUS_OK)
            ok = false;
    return ok;
}

const std::vector<TracePluginInstancesManager::PluginTarget>& TracePluginInstancesManager::createParameterAdapters() {
    return adapters_;
}

vrtapi::HUVE* TracePluginInstancesManager::getParameterAdapter(std::size_t index) const {
    return index < adapters_.size() ? adapters_[index].second : nullptr;
}

void TracePluginInstancesManager::releaseInstances() {
    if (released_)
        return;
    released_ = true;
    for (RZO::v0::PluginInstance* instance : instances_)
        if (instance)
            instance->release();
}
