// The simulation controller: the run state of the whole simulation and the one
// place where the simulation thread stops, waits while stopped and resumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mfw { namespace v1_scheduler { class SchedulerRunnable; } }

namespace vdl {

class scheduler_mapping;
class vdl_report_handler_if;

// Key of the controller's lock record in the process-wide singleton registry.
extern const char* const SIMULATION_CONTROLLER_MUTEXES_KEY;  // "29simulation_controller_mutexes"

// Hears of the controller's transitions.
class vdl_simcallback_if {
public:
    // The simulation thread resumes after a stop.
    virtual void notify_running() = 0;
    // The simulation thread has acknowledged a stop.
    virtual void notify_stopped() = 0;
    // Every wake-up of the stopped simulation thread, and notify_debuggable_all.
    virtual void notify_debuggable() {}
    // Idle processing while stopped, and process_idle.
    virtual void notify_idle() = 0;
    virtual ~vdl_simcallback_if() = default;
};

class vdl_simcontrol_if {
public:
    // Created on the first call with the controller as its argument.
    virtual scheduler_mapping* get_scheduler_mapping() = 0;
    virtual vdl_report_handler_if* get_report_handler() = 0;
    // Any thread.
    virtual void run() = 0;
    virtual void stop() = 0;
    virtual bool is_running() = 0;
    // True while running with a stop asked for that the simulation thread has not taken yet
    // (and no run since): the run is as good as stopped for whoever asks what to do next.
    virtual bool is_stopping() { return false; }
    // Simulation thread only; returns when the simulation may continue.
    virtual void stop_acknowledge(mfw::v1_scheduler::SchedulerRunnable* runnable) = 0;
    virtual void notify_debuggable_all() = 0;
    virtual void wake_waiting_thread() {}
    virtual void process_idle() = 0;
    // Any thread. The kernel is stopped on the simulation thread.
    virtual void shutdown() = 0;
    virtual void add_callback(vdl_simcallback_if* cb) = 0;
    virtual void remove_callback(vdl_simcallback_if* cb) = 0;
    virtual ~vdl_simcontrol_if() = default;
};

class vdl_simcontroller : public vdl_simcontrol_if {
public:
    enum Status : int32_t {
        SHUTDOWN = 0,       // the simulation is ending; no further transition
        RUNNING = 1,
        RUN_REQUESTED = 2,  // run while stopped; the stopped thread has not yet resumed
        STOPPED = 3,        // waiting in stop_acknowledge
    };

    // Reads VQM_VDL_DISABLE_IDLE and VQM_VDL_STOP_PERIOD.
    vdl_simcontroller();
    ~vdl_simcontroller() override;

    scheduler_mapping* get_scheduler_mapping() override;
    vdl_report_handler_if* get_report_handler() override;
    void run() override;
    void stop() override;
    bool is_running() override;
    bool is_stopping() override;
    void stop_acknowledge(mfw::v1_scheduler::SchedulerRunnable* runnable) override;
    void notify_debuggable_all() override;
    void wake_waiting_thread() override;
    void process_idle() override;
    void shutdown() override;
    void add_callback(vdl_simcallback_if* cb) override;
    void remove_callback(vdl_simcallback_if* cb) override;

    // Observers, mainly for tests and statistics.
    Status get_status();
    bool get_run_pending();
    int32_t get_stop_period() const { return stop_period; }
    bool get_idle_disabled() const { return idle_disabled; }
    // Number of registered callbacks (a pointer registered twice counts twice).
    std::size_t callback_count();

    // Runs a pending kernel stop (from a shutdown on another thread) when
    // called on the simulation thread; the scheduler mapping calls it.
    void execute_pending_kernel_stop();

    vdl_simcontroller(const vdl_simcontroller&) = delete;
    vdl_simcontroller& operator=(const vdl_simcontroller&) = delete;

private:
    void notify_stopped_all();
    void notify_running_all();
    void notify_idle_all();
    std::vector<vdl_simcallback_if*> copy_callbacks();
    void stop_kernel();  // sc_stop with "already called" silenced; simulation thread

    struct state;  // wake event, callback list, flags
    std::unique_ptr<state> d;
    Status status = RUNNING;         // guarded by the status mutex
    scheduler_mapping* mapping = nullptr;
    bool run_pending = false;        // guarded by the status mutex
    bool stop_requested = false;     // a stop while RUNNING, not yet acknowledged; status mutex
    int32_t stop_period = 20;        // ms
    bool idle_disabled = false;
};

// The process's single controller, constructed on the first call.
vdl_simcontroller* vdl_simcontroller_instance();

} // namespace vdl
