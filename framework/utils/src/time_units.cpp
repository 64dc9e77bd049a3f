#include "vqm/time_units.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "mfw/component_registry.h"
#include "mfw/simulation_context.h"
#include "vrtapi/ca_interface_registry.h"

namespace mfw {

using v1_scheduler::FrequencySource;
using v1_scheduler::SchedulerInterfaceForComponents;

namespace {

// One scheduler for the process: once found it serves every context form, whatever context
// (or none) is passed. The owner is kept only so that the engine can drop it when its
// simulation ends, before the scheduler is freed.
std::atomic<SchedulerInterfaceForComponents*> cachedScheduler{nullptr};
std::mutex cacheLock;
const void* cachedOwner = nullptr;

uint64_t nearest(double x) {
    // Halves go up; the rules leave negative and out-of-range results open, so clamp them.
    double v = x + 0.5;
    if (!(v > 0.0))
        return 0;
    if (v >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

double resolutionOf(SchedulerInterfaceForComponents* s) { return s ? s->getSimulatedTimeResolution() : 0.0; }

uint64_t cyclesToUnits(uint64_t cycles, double f, SchedulerInterfaceForComponents* s) {
    if (cycles == 0 || f == 0.0 || !s)
        return 0;
    double r = s->getSimulatedTimeResolution();
    if (r == 0.0)
        return 0;
    return nearest((static_cast<double>(cycles) / f) / r);
}

} // namespace

SchedulerInterfaceForComponents* schedulerOfSimulation(SimulationContext* context) {
    if (SchedulerInterfaceForComponents* s = cachedScheduler.load(std::memory_order_acquire))
        return s;
    if (!context)
        return nullptr;
    vrtapi::CAInterfaceRegistry* global = context->getGlobalInterface();
    if (!global)
        return nullptr;
    auto* components =
        static_cast<ComponentRegistry*>(global->ObtainInterface(ComponentRegistry::IFNAME(), 0, nullptr));
    if (!components)
        return nullptr;
    vrtapi::CAInterface* component = components->lookupComponent("scheduler");
    if (!component)
        return nullptr;
    auto* s = static_cast<SchedulerInterfaceForComponents*>(
        component->ObtainInterface(SchedulerInterfaceForComponents::IFNAME(), 1, nullptr));
    if (!s)
        return nullptr; // nothing cached: a later call may find it
    std::lock_guard<std::mutex> g(cacheLock);
    // Of two concurrent first lookups, the first stored wins.
    if (SchedulerInterfaceForComponents* first = cachedScheduler.load(std::memory_order_relaxed))
        return first;
    cachedOwner = global;
    cachedScheduler.store(s, std::memory_order_release);
    return s;
}

void forgetSimulationScheduler(const void* globalRegistry) {
    std::lock_guard<std::mutex> g(cacheLock);
    if (globalRegistry && globalRegistry != cachedOwner)
        return;
    cachedOwner = nullptr;
    cachedScheduler.store(nullptr, std::memory_order_release);
}

uint64_t clockCyclesToTimeUnits(uint64_t cycles, FrequencySource* source, SimulationContext* context) {
    // The frequency is read before the resolution.
    double f = source ? source->getFrequency() : 0.0;
    return cyclesToUnits(cycles, f, schedulerOfSimulation(context));
}

uint64_t clockCyclesToTimeUnits(uint64_t cycles, double frequency, SimulationContext* context) {
    return cyclesToUnits(cycles, frequency, schedulerOfSimulation(context));
}

uint64_t secondsToTimeUnits(double seconds, SchedulerInterfaceForComponents* scheduler) {
    double r = resolutionOf(scheduler);
    return r == 0.0 ? 0 : nearest(seconds / r);
}

uint64_t secondsToTimeUnits(double seconds, SimulationContext* context) {
    return secondsToTimeUnits(seconds, schedulerOfSimulation(context));
}

uint64_t timeUnitsToClockCycles(uint64_t units, FrequencySource* source, SchedulerInterfaceForComponents* scheduler) {
    double f = source ? source->getFrequency() : 0.0;
    return nearest((static_cast<double>(units) * resolutionOf(scheduler)) * f);
}

uint64_t timeUnitsToClockCycles(uint64_t units, FrequencySource* source, SimulationContext* context) {
    return timeUnitsToClockCycles(units, source, schedulerOfSimulation(context));
}

uint64_t timeUnitsToClockCycles(uint64_t units, double frequency, SimulationContext* context) {
    SchedulerInterfaceForComponents* s = schedulerOfSimulation(context);
    return nearest((static_cast<double>(units) * resolutionOf(s)) * frequency);
}

double timeUnitsToSeconds(uint64_t units, SchedulerInterfaceForComponents* scheduler) {
    return static_cast<double>(units) * resolutionOf(scheduler);
}

double timeUnitsToSeconds(uint64_t units, SimulationContext* context) {
    return timeUnitsToSeconds(units, schedulerOfSimulation(context));
}

double timeResolution(SimulationContext* context) { return resolutionOf(schedulerOfSimulation(context)); }

const char* timeResolutionUnitName(SchedulerInterfaceForComponents* scheduler) {
    if (!scheduler)
        return "tic";
    double r = scheduler->getSimulatedTimeResolution();
    if (r == 1e-15) return "fs";
    if (r == 1e-12) return "ps";
    if (r == 1e-9) return "ns";
    if (r == 1e-6) return "us";
    if (r == 0.001) return "ms";
    if (r == 1.0) return "s";
    return "tic";
}

std::string timeUnitsToString(uint64_t units, SchedulerInterfaceForComponents* scheduler) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", timeUnitsToSeconds(units, scheduler));
    return buf;
}

std::string timeUnitsToString(uint64_t units, SimulationContext* context) {
    return timeUnitsToString(units, schedulerOfSimulation(context));
}

} // namespace mfw
