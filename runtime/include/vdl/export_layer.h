// Export layer: the free functions through which a SystemC program brings the
// simulation up and drives the engine. vdl_initialize must run first.
#pragma once

#include <cstdint>

namespace mfw { namespace v1_scheduler { class SchedulerInterfaceForComponents; } }

namespace vdl {

class vdl_simcontrol_if;
class vdl_report_handler_if;

// Records the controller's report handler, defaults the proxying and TA
// switches, logs the auto-sync environment and creates the engine.
// Ends the process (status 1) on a null controller or a missing handler.
void vdl_initialize(const char* topName, vdl_simcontrol_if* controller);

// The report handler recorded by vdl_initialize. Before that it writes
// "Fatal: simulation not properly initialized: ..." and exits with status 1.
vdl_report_handler_if* current_report_handler();

// True once vdl_initialize has recorded a handler (never ends the process).
bool is_initialized();

// The run has exactly one exported subsystem.
void vdl_set_single_qpx();

// One verbosity-500 report "NAME=value" (or "NAME=<not set>").
void log_environment_setting(const char* msgType, const char* varName);

void vdl_set_min_sync_latency(double seconds);
void vdl_set_min_sync_latency_ticks(uint64_t ticks);
double vdl_get_min_sync_latency();
uint64_t vdl_get_min_sync_latency_ticks();

// Deprecated: warns and otherwise has no effect.
void vdl_sync(double seconds);

// Starts the simulated-time limit on the first positive value; later calls
// and values <= 0 (or NaN) do nothing.
void vdl_set_simlimit(double seconds);

// The engine's "mfw.SchedulerInterfaceForComponents" rev 1.
mfw::v1_scheduler::SchedulerInterfaceForComponents* vdl_get_scheduler();

// Conversions between seconds and scheduler ticks (round half up).
// Negative, NaN and infinite inputs give 0 rather than wrapping.
uint64_t seconds_to_ticks(double seconds, double resolution);
double ticks_to_seconds(uint64_t ticks, double resolution);

} // namespace vdl

// The same entry points in the global namespace, as SystemC programs call them.
using vdl::vdl_initialize;
using vdl::vdl_set_min_sync_latency;
using vdl::vdl_set_min_sync_latency_ticks;
using vdl::vdl_get_min_sync_latency;
using vdl::vdl_get_min_sync_latency_ticks;
using vdl::vdl_set_simlimit;
using vdl::vdl_get_scheduler;
