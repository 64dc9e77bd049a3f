// Cost of the context forms of the time conversions once the scheduler is cached, against
// the scheduler forms (the clock timers and bus callbacks call them on every event).
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "vqm/time_units.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

struct Scheduler : mfw::v1_scheduler::SchedulerInterfaceForComponents {
    double getSimulatedTimeResolution() override { return 1e-12; }
};

// Stands in for the simulation's component table. Its one component is the scheduler member, which
// it hands out as a plain interface pointer and goes on owning, so such a pointer is good only
// while this object lives.
struct Components : mfw::ComponentRegistry {
    // The revision arguments are ignored: a match on the interface name alone yields this object.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return std::strcmp(name, IFNAME()) == 0 ? this : nullptr;
    }
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        return std::strcmp(name, "scheduler") == 0 ? &scheduler : nullptr;
    }
    void registerComponent(const char*, vrtapi::CAInterface*) override {}
    void unregisterComponent(const char*) override {}
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }
    Scheduler scheduler;
};

struct Simulation : mfw::SimulationContext {
    // The body runs after both members are built, and global is destroyed before components, so
    // the registry does not outlive the object it points to.
    Simulation() : global("global") { global.registerInterface("mfw.ComponentRegistry", 0, &components); }
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return &global; }
    Components components;
    vrtapi::CAInterfaceRegistry global;
};

void BM_CyclesToUnitsScheduler(benchmark::State& state) {
    Simulation sim;
    // A new count per pass keeps the conversion from being folded into a constant.
    uint64_t cycles = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(mfw::clockCyclesToTimeUnits(cycles++, 100e6, &sim.components.scheduler));
}
BENCHMARK(BM_CyclesToUnitsScheduler);

void BM_CyclesToUnitsContext(benchmark::State& state) {
    Simulation sim;
    uint64_t cycles = 1;
    for (auto _ : state)
        benchmark::DoNotOptimize(mfw::clockCyclesToTimeUnits(cycles++, 100e6, static_cast<mfw::SimulationContext*>(&sim)));
    // sim is a local, so its scheduler must be forgotten before the stack slot can hold another
    // Simulation at the same address.
    mfw::forgetSimulationScheduler(&sim.global);
}
// With four threads, each has its own Simulation and count.
BENCHMARK(BM_CyclesToUnitsContext)->Threads(1)->Threads(4);

} // namespace

BENCHMARK_MAIN();
