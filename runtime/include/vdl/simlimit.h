// Simulated-time limit: a scheduler thread "$simlimit" that waits the limit
// out in simulated time, reports "Simulated time has been exceeded." and shuts
// the simulation down through the controller. At most one per process.
#pragma once

#include <cstdint>

namespace mfw { namespace v1_scheduler { class SchedulerInterfaceForComponents; } }

namespace vdl {

class vdl_simcontrol_if;

// Creates and starts the limit on the first call with seconds > 0 (finite);
// later calls and other values do nothing. Returns true when it was created.
// vdl_set_simlimit (export_layer.h) forwards here.
bool start_simlimit(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                    vdl_simcontrol_if* controller, double seconds);

// The limit in scheduler ticks, 0 when none was started.
uint64_t simlimit_ticks();

// Deletes the limit's scheduler thread (the run's teardown, before the kernel
// goes away); harmless when none exists.
void destroy_simlimit();

} // namespace vdl
