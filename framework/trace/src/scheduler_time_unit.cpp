/*
 * Maps a scheduler's time resolution in seconds to a unit name by exact comparison with six powers
 * of ten; no scheduler, or a value between them such as 1e-10, gives "tic".
 */
#include "mfw/scheduler_time_unit.h"

#include "mfw/v1_scheduler.h"

namespace mfw {

const char* schedulerTimeUnitName(v1_scheduler::SchedulerInterfaceForComponents* scheduler) {
    if (!scheduler)
        return "tic";
    const double r = scheduler->getSimulatedTimeResolution();
    static const struct {
        double seconds;
        const char* name;
    } kUnits[] = {{1e-15, "fs"}, {1e-12, "ps"}, {1e-9, "ns"}, {1e-6, "us"}, {1e-3, "ms"}, {1.0, "s"}};
    for (const auto& u : kUnits)
        if (r == u.seconds)
            return u.name;
    return "tic";
}

} // namespace mfw
