// Bring-up of the export layer and its time functions.
#include "vdl/export_layer.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mfw/v1_scheduler.h"
#include "vdl/report_handler.h"
#include "vdl/simcontroller.h"
#include "vdl/simlimit.h"
#include "vdl/simulation_engine.h"
#include "vqm/environment.h"

namespace vdl {

namespace {

// Null until vdl_initialize() stores the controller's handler. The release store pairs with the
// acquire loads, so a thread that sees the pointer also sees what was written to the handler
// before it.
std::atomic<vdl_report_handler_if*> g_reportHandler{nullptr};

const char* const kSimConfigFile = "Framework/Runtime/vdl_simconfig";
const char* const kSchedFile = "Framework/Runtime/vdl_sched";

// Logged once at start-up, in this order (each is read by the code that uses it).
const char* const kLoggedVariables[] = {
    "KELVANE_DISABLE_TA",
    "KELVANE_AUTO_SYNC",
    "KELVANE_DISABLE_NON_DMI_AUTO_SYNC",
    "KELVANE_DISABLE_GENERIC_TIMERS_AUTO_SYNC",
    "KELVANE_DISABLE_BARRIER_AUTO_SYNC",
    "KELVANE_ICACHE_PREFETCH_ENABLED",
    "KELVANE_ICACHE_PREFETCH_LEVEL",
    "KELVANE_ICACHE_NPREFETCH",
    "KELVANE_ENABLE_DCACHE_PREFETCH",
    "VQM_VDL_ENABLE_TIMER_LOCAL_TIME",
    "MFW_ENABLE_HUVE_LOG",
    "VQM_ALLOW_DEBUG_PLUGIN",
    "VQM_PLUGINS",
    "VQM_PLUGINS_VERBOSE",
    "VQM_TRACE_PLUGINS_VERBOSE",
    "VQM_VDL_DEPRECATION_WARNINGS",
    "VQM_VDL_VERBOSITY_LEVEL",
    "VQM_VDL_ENABLE_ASYNC_REPORT",
    "VQM_VDL_ASYNC_REPORT_MAX_SIZE",
    "VDL_QPX_VERBOSE",
    "VQM_VDL_DISABLE_IDLE",
    "VQM_VDL_STOP_PERIOD",
    "VQM_VDL_DISABLE_HUVE_PROXYING",
    "VQM_VDL_DISABLE_NON_DEFAULT_SYSC_ACTIONS",
    "QEV_DISABLE_ANALYTICS",
};

// Absent or empty: set to "0". Returns the value in force afterwards.
std::string defaultToZero(const char* name) {
    std::string value;
    if (!VQMEnvironmentVariables::get_env_optional(name, value) || value.empty()) {
        VQMEnvironmentVariables::set_env_nonempty(name, "0");
        value = "0";
    }
    return value;
}

// Writes straight to stderr because it is used before a report handler is in place.
[[noreturn]] void fatalStartup(const char* what, const char* func, const char* name) {
    std::fprintf(stderr, "\nFatal: %s%s(%s)\n", what, func, name ? name : "");
    std::fflush(stderr);
    std::exit(1);
}

// Falls back to 1 ps when there is no scheduler to ask.
double resolutionOf(mfw::v1_scheduler::SchedulerInterfaceForComponents* s) {
    return s ? s->getSimulatedTimeResolution() : 1e-12;
}

} // namespace

// Rounds to the nearest tick: 1e-6 s at a resolution of 1e-12 s gives 1000000. A finite time that
// is too long becomes UINT64_MAX, whereas an infinite one gives 0, as does a resolution of zero.
uint64_t seconds_to_ticks(double seconds, double resolution) {
    if (resolution == 0.0)
        return 0;
    double t = seconds / resolution + 0.5;
    // Negative, NaN and infinite times would wrap to huge tick counts.
    if (!(t >= 0.0) || std::isinf(t))
        return 0;
    // As a double this constant is exactly 2^64, the first value the cast below could not hold.
    if (t >= 18446744073709551615.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(t);
}

// A double holds whole numbers exactly only up to 2^53, so larger tick counts may not survive a
// round trip through seconds.
double ticks_to_seconds(uint64_t ticks, double resolution) {
    return static_cast<double>(ticks) * resolution;
}

// Ends the process when no handler is set, so callers may use the result without a null check.
vdl_report_handler_if* current_report_handler() {
    vdl_report_handler_if* h = g_reportHandler.load(std::memory_order_acquire);
    if (!h) {
        std::fprintf(stderr, "Fatal: simulation not properly initialized: did you forget to call vdl_initialize()?\n");
        std::fflush(stderr);
        std::exit(1);
    }
    return h;
}

bool is_initialized() { return g_reportHandler.load(std::memory_order_acquire) != nullptr; }

namespace {
// The controller's and the scheduler mapping's reports go through this layer's accessor.
const bool g_accessorInstalled = (install_report_handler_accessor(&current_report_handler), true);
} // namespace

// Tells an unset variable, shown as "<not set>", from an empty one, which shows nothing after the
// '='. The text is passed through "%s" so that a '%' in a value is not read as a format.
void log_environment_setting(const char* msgType, const char* varName) {
    std::string value;
    std::string text = varName;
    text += "=";
    if (VQMEnvironmentVariables::get_env_optional(varName, value))
        text += value;
    else
        text += "<not set>";
    current_report_handler()->info_verbose(500, msgType, kSimConfigFile, 144, "%s", text.c_str());
}

// The order matters: the handler is stored first because logging goes through it, and the two
// defaults are set before the loop so that the log shows the values in force.
void vdl_initialize(const char* topName, vdl_simcontrol_if* controller) {
    if (!controller)
        fatalStartup("simulation control pointer must not be NULL", "initialize", topName);
    vdl_report_handler_if* handler = controller->get_report_handler();
    if (!handler)
        fatalStartup("get report handler failed", "vdl_initialize", topName);
    g_reportHandler.store(handler, std::memory_order_release);

    defaultToZero("VQM_VDL_DISABLE_HUVE_PROXYING");
    const std::string disableTa = defaultToZero("KELVANE_DISABLE_TA");

    for (const char* var : kLoggedVariables)
        log_environment_setting(topName, var);

    SimulationEngine* engine = SimulationEngine::create(topName, controller);

    // Only the exact text "1" keeps the plugin from loading; an unset or empty variable has become
    // "0" by now and loads it. run_platform() sets "1" beforehand when the variable is absent.
    if (disableTa != "1" && engine)
        engine->loadPlugin("InstPrefetch=<<internal><InstPrefetch>>");
}

void vdl_set_single_qpx() { SimulationEngine::get()->setStandalonePlatform(true); }

// Converts with the scheduler's own resolution; negative and NaN times become 0. Without a
// scheduler the call has no effect.
void vdl_set_min_sync_latency(double seconds) {
    auto* s = SimulationEngine::get()->getScheduler();
    if (s)
        s->setMinSyncLatency(seconds_to_ticks(seconds, resolutionOf(s)));
}

// These ticks are units of the scheduler's resolution, not the 10 ns ticks of the -M option.
void vdl_set_min_sync_latency_ticks(uint64_t ticks) {
    auto* s = SimulationEngine::get()->getScheduler();
    if (s)
        s->setMinSyncLatency(ticks);
}

// A result of 0 can mean either no latency or no scheduler.
double vdl_get_min_sync_latency() {
    auto* s = SimulationEngine::get()->getScheduler();
    return s ? ticks_to_seconds(s->getMinSyncLatency(), resolutionOf(s)) : 0.0;
}

uint64_t vdl_get_min_sync_latency_ticks() {
    auto* s = SimulationEngine::get()->getScheduler();
    return s ? s->getMinSyncLatency() : 0;
}

void vdl_sync(double seconds) {
    auto* engine = SimulationEngine::get();
    current_report_handler()->warning(VDL_ID_VQM_DEPRECATION, kSchedFile, 103, "%s",
                                      "vdl::vdl_sync(): deprecated, use sc_core::sc_prim_channel::async_request_update() instead.");
    auto* s = engine->getScheduler();
    if (s)
        s->reservedTicks(seconds_to_ticks(seconds, resolutionOf(s)));
}

void vdl_set_simlimit(double seconds) {
    auto* engine = SimulationEngine::get();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // limits; no limit is started for them.
    if (!(seconds > 0.0))
        return;
    start_simlimit(engine->getScheduler(), engine->getController(), seconds);
}

// The result can be null, which is why the functions above test it before use.
mfw::v1_scheduler::SchedulerInterfaceForComponents* vdl_get_scheduler() {
    return SimulationEngine::get()->getScheduler();
}

} // namespace vdl
