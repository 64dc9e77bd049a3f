// The handle every component constructor receives.
#pragma once

namespace vrtapi {
class CAInterface;
class CAInterfaceRegistry;
} // namespace vrtapi

namespace mfw {

class ComponentBase;

class SimulationContext {
public:
    virtual ~SimulationContext() = default;
    // The object that owns the simulation (the engine component, with its "simExec" port).
    virtual ComponentBase* getSimulationEngine() = 0;
    // The global interface registry.
    virtual vrtapi::CAInterfaceRegistry* getGlobalInterface() = 0;
};

} // namespace mfw
