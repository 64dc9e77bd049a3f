// Conversions between clock cycles, seconds and scheduler time units. Integer results are
// rounded to nearest with halves up. The forms taking a simulation context find the
// simulation's scheduler ("scheduler" in its component registry) and cache it per simulation;
// without a scheduler they answer 0. The scheduler forms of clockCyclesToTimeUnits and the
// frequency form of timeUnitsToClockCycles live in mfw/clock.h.
#pragma once

#include <cstdint>
#include <string>

#include "mfw/clock.h"

namespace mfw {

class SimulationContext;

uint64_t clockCyclesToTimeUnits(uint64_t cycles, v1_scheduler::FrequencySource* source,
                                SimulationContext* context);
uint64_t clockCyclesToTimeUnits(uint64_t cycles, double frequency, SimulationContext* context);
uint64_t secondsToTimeUnits(double seconds, v1_scheduler::SchedulerInterfaceForComponents* scheduler);
uint64_t secondsToTimeUnits(double seconds, SimulationContext* context);
uint64_t timeUnitsToClockCycles(uint64_t units, v1_scheduler::FrequencySource* source,
                                v1_scheduler::SchedulerInterfaceForComponents* scheduler);
uint64_t timeUnitsToClockCycles(uint64_t units, v1_scheduler::FrequencySource* source,
                                SimulationContext* context);
uint64_t timeUnitsToClockCycles(uint64_t units, double frequency, SimulationContext* context);
double timeUnitsToSeconds(uint64_t units, v1_scheduler::SchedulerInterfaceForComponents* scheduler);
double timeUnitsToSeconds(uint64_t units, SimulationContext* context);
// Seconds per time unit; 0 without a scheduler.
double timeResolution(SimulationContext* context);
// "fs", "ps", "ns", "us", "ms", "s" for those exact resolutions, else (and for null) "tic".
const char* timeResolutionUnitName(v1_scheduler::SchedulerInterfaceForComponents* scheduler);
// units x resolution as %.9g writes it.
std::string timeUnitsToString(uint64_t units, v1_scheduler::SchedulerInterfaceForComponents* scheduler);
std::string timeUnitsToString(uint64_t units, SimulationContext* context);

// The scheduler of the context's simulation (cached once found), or null.
v1_scheduler::SchedulerInterfaceForComponents* schedulerOfSimulation(SimulationContext* context);
// Drops the cached scheduler of the simulation whose global interface registry is
// `globalRegistry` (all when null); the engine calls it when a simulation ends.
void forgetSimulationScheduler(const void* globalRegistry);

} // namespace mfw
