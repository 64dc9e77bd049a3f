// A simulation context for model tests: a component registry holding the scheduler, reached
// through the global interface registry the way models look it up in the platform.
// Header only: the test already links the component framework.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "mfw/component.h"
#include "mfw/component_registry.h"
#include "mfw/exec_protocols.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"
#include "vrtapi/huve_types.h"

namespace vp_testing {

class TestComponentRegistry : public mfw::ComponentRegistry {
public:
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (!name || std::strcmp(name, IFNAME()) != 0 || minRev > 0) return nullptr;
        if (revOut) *revOut = 0;
        return this;
    }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        auto it = name ? entries.find(name) : entries.end();
        return it == entries.end() ? nullptr : it->second;
    }
    void registerComponent(const char* name, vrtapi::CAInterface* c) override {
        if (name && c) entries[name] = c;
    }
    void unregisterComponent(const char* name) override { entries.erase(name ? name : ""); }
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }
    std::map<std::string, vrtapi::CAInterface*> entries;
};

// `scheduler` may be null for tests that register it later (components.registerComponent).
class ModelContext : public mfw::SimulationContext {
public:
    explicit ModelContext(vrtapi::CAInterface* scheduler) {
        global.registerInterface("mfw.ComponentRegistry", 0, &components);
        if (scheduler) components.registerComponent("scheduler", scheduler);
    }
    mfw::ComponentBase* getSimulationEngine() override { return engine; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return &global; }
    TestComponentRegistry components;
    vrtapi::CAInterfaceRegistry global{"global"};
    // None unless a test sets one before the components it serves are configured.
    mfw::ComponentBase* engine = nullptr;
};

// The engine's two stop requests, counted apart: the debugger's ("huveExec") and the model's
// own ("simExec").
struct StopCountingEngine : mfw::ComponentWithPorts {
    StopCountingEngine() : mfw::ComponentWithPorts("engine") {
        huveExec.stop.bindFunction([this]() -> vrtapi::HUVEReturn_t {
            ++debuggerStops;
            return vrtapi::HUVE_STATUS_OK;
        });
        simExec.stop.bindFunction([this]() { ++simulationStops; });
        publishPort("huveExec", &huveExec);
        publishPort("simExec", &simExec);
    }
    mfw::HUVEExecutionControlProtocolModelForge huveExec;
    mfw::SimExecutionControlProtocolModelForge simExec;
    int debuggerStops = 0, simulationStops = 0;
};

} // namespace vp_testing
