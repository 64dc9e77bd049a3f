// Plugin instances: registration with the simulation, parameter adapters, release.
#include "mfw/trace_plugin_instances_manager.h"

#include <cstdio>

#include "mfw/component_registry.h"
#include "mfw/parameter_adapter.h"
#include "vqm/environment.h"

TracePluginInstancesManager::TracePluginInstancesManager(std::vector<RZO::v0::PluginInstance*> instances)
    : instances_(std::move(instances)),
      verbose_(VQMEnvironmentVariables::is_env_present("VQM_TRACE_PLUGINS_VERBOSE") ||
               VQMEnvironmentVariables::is_env_present("VQM_PLUGINS_VERBOSE")) {}

TracePluginInstancesManager::~TracePluginInstancesManager() = default;

const char* TracePluginInstancesManager::statusName(uint32_t status) {
    static const char* const names[] = {"OK",
                                        "GeneralError",
                                        "UnknownCommand",
                                        "IllegalArgument",
                                        "CmdNotSupported",
                                        "ArgNotSupported",
                                        "InsufficientResources",
                                        "TargetNotResponding",
                                        "TargetBusy",
                                        "BufferSize",
                                        "SecurityViolation",
                                        "PermissionDenied",
                                        "(unknown)"};
    return names[status > 12 ? 12 : status];
}

void TracePluginInstancesManager::AddInterface(vrtapi::CAInterfaceRegistry* registry,
                                               vrtapi::CAInterface* globalRegistry, const char* componentName,
                                               const char* interfaceName, uint32_t minRevision) {
    if (!registry || !globalRegistry || !interfaceName)
        return;
    uint32_t revision = 0;
    vrtapi::CAInterface* iface = nullptr;
    const char* componentText = "(global interface registry)";
    if (componentName) {
        auto* components = static_cast<mfw::ComponentRegistry*>(
            globalRegistry->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr));
        if (!components) {
            std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): component registry not found in "
                                 "global interface registry\n");
            return;
        }
        vrtapi::CAInterface* component = components->lookupComponent(componentName);
        if (!component) {
            std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): component '%s' not found\n",
                         componentName);
            return;
        }
        componentText = componentName;
        iface = component->ObtainInterface(interfaceName, minRevision, &revision);
    } else {
        iface = globalRegistry->ObtainInterface(interfaceName, minRevision, &revision);
    }
    if (!iface) {
        std::fprintf(stderr, "TracePluginInstancesManager::AddInterface(): interface '%s' not found (in component %s)\n",
                     interfaceName, componentText);
        return;
    }
    registry->registerInterface(interfaceName, revision, iface);
}

bool TracePluginInstancesManager::RegisterInstances(vrtapi::CAInterface* globalRegistry) {
    bool error = false;
    {
        // The plugins see this table only as "vrtapi.CAInterface".
        vrtapi::CAInterfaceRegistry registry("TracePluginInstancesManager::RegisterInstances::pluginInterfaceRegistry",
                                             false);
        if (globalRegistry) {
            AddInterface(&registry, globalRegistry, nullptr, "mfw.ComponentRegistry", 0);
            AddInterface(&registry, globalRegistry, "rzoRegistry", "SystemTraceInterface1", 0);
        }
        for (RZO::v0::PluginInstance* instance : instances_) {
            const uint32_t status = instance->RegisterSimulation(&registry);
            const char* name = instance->getName() ? instance->getName() : "";
            if (status != vrtapi::HUVE_STATUS_OK) {
                std::fprintf(stderr, "RegisterSimulation() call of plugin instance \"%s\" returned error HUVE_STATUS_%s.\n",
                             name, statusName(status));
                error = true;
            } else if (verbose_) {
                std::fprintf(stdout, "Successfully registered plugin \"%s\" with simulation.\n", name);
                std::fflush(stdout);
            }
        }
    }
    if (error) {
        std::fprintf(stderr, "Error in plugin detected, aborting.\n");
        return false;
    }
    return true;
}

const std::vector<TracePluginInstancesManager::PluginTarget>& TracePluginInstancesManager::createParameterAdapters() {
    if (!adapters_.empty())
        return adapters_;
    for (RZO::v0::PluginInstance* instance : instances_) {
        auto* parameters = static_cast<RZO::v0::ParameterInterface*>(
            instance->ObtainInterface(RZO::v0::ParameterInterface::IFNAME(), 0, nullptr));
        if (!parameters)
            continue;
        const char* name = instance->getName() ? instance->getName() : "";
        adapters_.emplace_back(name, new ParameterIFtoHUVE2Adapter(parameters));
        if (verbose_) {
            std::fprintf(stdout, "Adding HUVE interface for plugin %s\n", name);
            std::fflush(stdout);
        }
    }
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
        instance->release();
}
