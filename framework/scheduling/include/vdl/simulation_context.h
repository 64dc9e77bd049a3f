// The engine's simulation context: the handle every component receives. The
// engine owns the interface registry and the component registry; the context
// only refers to them.
#pragma once

#include "mfw/simulation_context.h"

namespace vdl {

class SimulationEngine;

class SimulationContext : public mfw::SimulationContext {
public:
    SimulationContext(SimulationEngine* engine, vrtapi::CAInterfaceRegistry* registry)
        : engine_(engine), registry_(registry) {}
    ~SimulationContext() override = default;

    // The engine's component (ports "huveExec", "simExec", "$analytics").
    mfw::ComponentBase* getSimulationEngine() override;
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return registry_; }

    SimulationEngine* getEngine() const { return engine_; }

private:
    SimulationEngine* engine_;
    vrtapi::CAInterfaceRegistry* registry_;
};

} // namespace vdl
