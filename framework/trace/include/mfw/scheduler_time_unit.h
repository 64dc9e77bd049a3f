// The abbreviation of a scheduler's time resolution, for trace lines stamped with
// simulated time.
#pragma once

namespace mfw {
namespace v1_scheduler {
class SchedulerInterfaceForComponents;
}

// "fs", "ps", "ns", "us", "ms" or "s" for exactly those resolutions; "tic" for any
// other resolution and without a scheduler.
const char* schedulerTimeUnitName(v1_scheduler::SchedulerInterfaceForComponents* scheduler);
// The name the trace writers use for it.
inline const char* simulatedTimeUnitName(v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    return schedulerTimeUnitName(scheduler);
}

} // namespace mfw
