// Holds the plugin instances for the rest of the run: gives them the
// simulation's interfaces, wraps their parameters as debug targets and
// releases them at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rzo/plugin_interfaces.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve.h"

class TracePluginInstancesManager {
public:
    // (instance name, debug interface) of a plugin that offers "ParameterInterface0".
    using PluginTarget = std::pair<std::string, vrtapi::HUVE*>;

    explicit TracePluginInstancesManager(std::vector<RZO::v0::PluginInstance*> instances);
    // Neither releases the instances nor deletes the adapters (the engine keeps them).
    ~TracePluginInstancesManager();

    // Hands every instance a registry holding "vrtapi.CAInterface",
    // "mfw.ComponentRegistry" and "SystemTraceInterface1" (from the component
    // "rzoRegistry"); false when any instance failed.
    bool RegisterInstances(vrtapi::CAInterface* globalRegistry);
    bool RegisterSimulation(vrtapi::CAInterface* globalRegistry) { return RegisterInstances(globalRegistry); }

    // Copies one interface from the global registry (or a component of its
    // component registry) into registry.
    static void AddInterface(vrtapi::CAInterfaceRegistry* registry, vrtapi::CAInterface* globalRegistry,
                             const char* componentName, const char* interfaceName, uint32_t minRevision);

    const std::vector<PluginTarget>& createParameterAdapters();
    vrtapi::HUVE* getParameterAdapter(std::size_t index) const;

    // Once, in creation order; later calls do nothing.
    void releaseInstances();

    const std::vector<RZO::v0::PluginInstance*>& instances() const { return instances_; }

    // "OK", "GeneralError", ... "(unknown)" above 12.
    static const char* statusName(uint32_t status);

private:
    std::vector<RZO::v0::PluginInstance*> instances_;
    std::vector<PluginTarget> adapters_;
    bool released_ = false;
    bool verbose_ = false;
};
