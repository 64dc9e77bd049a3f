// STAND-IN plugin manager until plugin loading exists: it loads and
// instantiates nothing, publishes no parameters, and registering the (empty)
// instance list with the simulation succeeds. mfw::TracePluginManager::create()
// returns a StandinTracePluginManager.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "mfw/trace_plugin_manager.h"
#include "rzo/plugin_interfaces.h"
#include "vrtapi/huve.h"

class StandinTracePluginManager : public mfw::TracePluginManager {
public:
    // Keeps the lists; loads nothing.
    bool loadPlugins(const std::string& plugins, const std::string& tracePlugins) override;
    std::vector<vrtapi::HUVEParameterInfo_t> getPluginParameterInfos() override;
    std::vector<RZO::v0::PluginInstance*>
    createInstances(const std::vector<vrtapi::HUVEParameterValue_t>& values) override;
    void setOnivInstance(oniv::r0master::OnivInstance* instance) override;
    bool loadOnivPlugin(const std::string& path) override;
    bool instantiateOnivPlugin(const std::string& path, const std::string& instanceName) override;

    oniv::r0master::OnivInstance* onivInstance() const { return onivInstance_; }
    const std::string& pluginList() const { return plugins_; }
    const std::string& tracePluginList() const { return tracePlugins_; }

private:
    std::string plugins_, tracePlugins_;
    oniv::r0master::OnivInstance* onivInstance_ = nullptr;
};

// STAND-IN holder of the plugin instances for the rest of the run.
class TracePluginInstancesManager {
public:
    // (instance name, debug interface) of a plugin that offers one.
    using PluginTarget = std::pair<std::string, vrtapi::HUVE*>;

    explicit TracePluginInstancesManager(std::vector<RZO::v0::PluginInstance*> instances);
    ~TracePluginInstancesManager();

    // Registers every instance with the simulation's interface registry; true
    // when all succeed (also when there are none).
    bool RegisterSimulation(vrtapi::CAInterface* globalRegistry);
    bool RegisterInstances(vrtapi::CAInterface* globalRegistry) { return RegisterSimulation(globalRegistry); }

    // The plugin targets; none in the stand-in.
    const std::vector<PluginTarget>& createParameterAdapters();
    vrtapi::HUVE* getParameterAdapter(std::size_t index) const;

    // Releases every instance once, in creation order; later calls do nothing.
    void releaseInstances();

    const std::vector<RZO::v0::PluginInstance*>& instances() const { return instances_; }

private:
    std::vector<RZO::v0::PluginInstance*> instances_;
    std::vector<PluginTarget> adapters_;
    bool released_ = false;
};
