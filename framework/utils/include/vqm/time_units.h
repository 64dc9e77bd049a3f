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

// The scheduler of the context's simulation, or null. The first one found is cached for the
// process and answers every later call, whatever context (or null) is passed.
v1_scheduler::SchedulerInterfaceForComponents* schedulerOfSimulation(SimulationContext* context);
// Drops the cached scheduler when it was found through `globalRegistry` (always when null);
// the engine calls it when a simulation ends, so no later call reaches a freed scheduler.
void forgetSimulationScheduler(const void* globalRegistry);

} // namespace mfw
