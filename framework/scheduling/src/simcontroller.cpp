#include "vdl/simcontroller.h"

#include <systemc>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "mfw/singleton.h"
#include "mfw/sync.h"
#include "mfw/v1_scheduler.h"
#include "vdl/report_handler.h"
#include "vdl/scheduler_mapping.h"
#include "vqm/environment.h"

namespace vdl {

const char* const SIMULATION_CONTROLLER_MUTEXES_KEY = "29simulation_controller_mutexes";

namespace {

const char* const kType = "vdl_simcontroller";
const char* const kFile = "gen/vdl_simcontroller";
// How long a stopped simulation thread looks for the next debug call before it sleeps.
constexpr uint32_t kStoppedSpinMicroseconds = 200;

// Shared by every module of the process through the singleton table.
struct simulation_controller_mutexes {
    mfw::Mutex callbacks;
    mfw::Mutex status;
};

simulation_controller_mutexes& locks()
{
    static mfw::Singleton<simulation_controller_mutexes> record(SIMULATION_CONTROLLER_MUTEXES_KEY);
    return *record.get();
}

// Obtained while the program loads; the reference goes at exit, the mutexes stay.
struct LocksAtLoad {
    LocksAtLoad()
    {
        locks();
        std::atexit([] { mfw::singletonRelease(SIMULATION_CONTROLLER_MUTEXES_KEY); });
    }
} g_locksAtLoad;

vdl_report_handler_if& reporter()
{
    return framework_report_handler();
}

#define VDL_SC_TRACE(...) reporter().info_verbose(500, kType, kFile, __LINE__, __VA_ARGS__)

std::atomic<vdl_simcontroller*> g_instance{nullptr};
std::atomic<bool> g_idle_report_done{false};

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class status_lock {
public:
    status_lock() { locks().status.lock(); }
    ~status_lock()
    {
        if (held_)
            locks().status.unlock();
    }
    void lock()
    {
        locks().status.lock();
        held_ = true;
    }
    void unlock()
    {
        locks().status.unlock();
        held_ = false;
    }

private:
    bool held_ = true;
};

} // namespace

struct vdl_simcontroller::state {
    mfw::Event wake_event{0, 0};  // auto-reset, not signalled
    std::vector<vdl_simcallback_if*> callbacks;
    std::atomic<bool> kernel_stop_pending{false};
};

vdl_simcontroller::vdl_simcontroller() : d(new state)
{
    locks();  // every later lock finds the record
    idle_disabled = VQMEnvironmentVariables::is_env_present("VQM_VDL_DISABLE_IDLE");
    std::string value;
    if (VQMEnvironmentVariables::get_env_optional("VQM_VDL_STOP_PERIOD", value)) {
        const long period = std::strtol(value.c_str(), nullptr, 10);
        stop_period = period <= 0 ? 1 : static_cast<int32_t>(std::min<long>(period, INT32_MAX));
    }
}

vdl_simcontroller::~vdl_simcontroller()
{
    delete mapping;
    mapping = nullptr;
    vdl_simcontroller* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

scheduler_mapping* vdl_simcontroller::get_scheduler_mapping()
{
    if (!mapping)
        mapping = new scheduler_mapping(this);
    return mapping;
}

vdl_report_handler_if* vdl_simcontroller::get_report_handler()
{
    return &vdl_report_handler::instance();
}

std::vector<vdl_simcallback_if*> vdl_simcontroller::copy_callbacks()
{
    mfw::MutexLock lock(locks().callbacks);
    return d->callbacks;
}

void vdl_simcontroller::notify_stopped_all()
{
    for (vdl_simcallback_if* cb : copy_callbacks())
        cb->notify_stopped();
}

void vdl_simcontroller::notify_running_all()
{
    for (vdl_simcallback_if* cb : copy_callbacks())
        cb->notify_running();
}

void vdl_simcontroller::notify_debuggable_all()
{
    for (vdl_simcallback_if* cb : copy_callbacks())
        cb->notify_debuggable();
}

void vdl_simcontroller::notify_idle_all()
{
    for (vdl_simcallback_if* cb : copy_callbacks())
        cb->notify_idle();
}

void vdl_simcontroller::add_callback(vdl_simcallback_if* cb)
{
    if (!cb)
        return;
    mfw::MutexLock lock(locks().callbacks);
    d->callbacks.push_back(cb);
}

void vdl_simcontroller::remove_callback(vdl_simcallback_if* cb)
{
    mfw::MutexLock lock(locks().callbacks);
    d->callbacks.erase(std::remove(d->callbacks.begin(), d->callbacks.end(), cb), d->callbacks.end());
}

std::size_t vdl_simcontroller::callback_count()
{
    mfw::MutexLock lock(locks().callbacks);
    return d->callbacks.size();
}

vdl_simcontroller::Status vdl_simcontroller::get_status()
{
    mfw::MutexLock lock(locks().status);
    return status;
}

bool vdl_simcontroller::get_run_pending()
{
    mfw::MutexLock lock(locks().status);
    return run_pending;
}

void vdl_simcontroller::run()
{
    VDL_SC_TRACE("run()");
    mfw::MutexLock lock(locks().status);
    if (status == STOPPED) {
        status = RUN_REQUESTED;
        d->wake_event.set();
    } else if (status == RUNNING) {
        run_pending = true;
        stop_requested = false;  // the acknowledgement resumes at once
    }
}

void vdl_simcontroller::stop()
{
    VDL_SC_TRACE("stop()");
    mfw::MutexLock lock(locks().status);
    if (status != RUNNING)
        return;
    if (mapping)
        mapping->stopRequest();
    run_pending = false;
    stop_requested = true;
}

bool vdl_simcontroller::is_running()
{
    Status s;
    {
        mfw::MutexLock lock(locks().status);
        s = status;
    }
    return s == RUNNING && sc_core::sc_is_running();
}

bool vdl_simcontroller::is_stopping()
{
    mfw::MutexLock lock(locks().status);
    return status == RUNNING && stop_requested;
}

void vdl_simcontroller::wake_waiting_thread()
{
    d->wake_event.set();
}

void vdl_simcontroller::process_idle()
{
    if (!idle_disabled) {
        notify_idle_all();
        return;
    }
    if (!g_idle_report_done.exchange(true))
        reporter().info(kType, kFile, __LINE__, "process_idle() disabled as VQM_VDL_DISABLE_IDLE was defined");
}

void vdl_simcontroller::stop_kernel()
{
    const sc_core::sc_actions saved =
        sc_core::sc_report_handler::set_actions("sc_stop has already been called", sc_core::SC_DO_NOTHING);
    sc_core::sc_stop();
    sc_core::sc_report_handler::set_actions("sc_stop has already been called", saved);
}

void vdl_simcontroller::execute_pending_kernel_stop()
{
    if (mapping && !mapping->on_simulation_thread())
        return;
    if (d->kernel_stop_pending.exchange(false))
        stop_kernel();
}

void vdl_simcontroller::shutdown()
{
    VDL_SC_TRACE("shutdown()");
    mfw::MutexLock lock(locks().status);
    if (status == SHUTDOWN)
        return;
    if (status == RUNNING) {
        if (mapping)
            mapping->stopRequest();
    } else if (status == STOPPED) {
        d->wake_event.set();
    }
    status = SHUTDOWN;
    // The kernel may only be stopped on its own thread. From another thread the
    // stop is carried out there: by the parked thread leaving stop_acknowledge,
    // or by the asynchronous channel when the simulation is running.
    if (!mapping || mapping->on_simulation_thread()) {
        d->kernel_stop_pending.store(false);
        stop_kernel();
    } else {
        d->kernel_stop_pending.store(true);
        mapping->post_to_simulation_thread([this] { execute_pending_kernel_stop(); });
    }
}

void vdl_simcontroller::stop_acknowledge(mfw::v1_scheduler::SchedulerRunnable* runnable)
{
    VDL_SC_TRACE("stop_acknowledge(runnable=%p)", static_cast<void*>(runnable));
    status_lock lock;
    stop_requested = false;
    if (status == RUNNING) {
        status = STOPPED;
        if (!run_pending) {
            lock.unlock();
            VDL_SC_TRACE("stopped");
            notify_stopped_all();
            lock.lock();
        }
    }
    lock.unlock();
    if (runnable)
        runnable->clearStopRequest();
    lock.lock();

    bool resume = false;
    if (status == STOPPED) {
        if (run_pending) {
            resume = true;
        } else {
            VDL_SC_TRACE("debuggable");
            int64_t idle_mark = now_ms();
            bool woken = false;
            while (status == STOPPED) {
                lock.unlock();
                // A debugger's next call mostly follows its answer at once: look for it a moment
                // before sleeping, which spares each call of a burst the thread's wake-up.
                if (!(woken && d->wake_event.spinUntilSet(kStoppedSpinMicroseconds)))
                    woken = d->wake_event.timedWait(static_cast<uint32_t>(stop_period)) == 0;
                else
                    d->wake_event.timedWait(0);
                notify_debuggable_all();
                if (!idle_disabled && now_ms() - idle_mark > stop_period) {
                    notify_idle_all();
                    idle_mark = now_ms();
                }
                lock.lock();
            }
            VDL_SC_TRACE("running");
            resume = status == RUN_REQUESTED || status == STOPPED;
        }
    } else if (status == RUN_REQUESTED) {
        resume = true;
    }
    // A shutdown that arrived meanwhile stays a shutdown: never resume from it.
    if (resume) {
        status = RUNNING;
        lock.unlock();
        notify_running_all();
        lock.lock();
    }
    run_pending = false;
    if (status != SHUTDOWN)
        return;

    VDL_SC_TRACE("shutdown");
    lock.unlock();
    execute_pending_kernel_stop();
    // Let the sc_stop take effect before the caller goes on.
    if (sc_core::sc_is_running()) {
        sc_core::sc_process_handle current = sc_core::sc_get_current_process_handle();
        if (current.valid() && current.proc_kind() != sc_core::SC_METHOD_PROC_)
            sc_core::wait(sc_core::SC_ZERO_TIME);
    }
}

vdl_simcontroller* vdl_simcontroller_instance()
{
    vdl_simcontroller* cached = g_instance.load(std::memory_order_acquire);
    if (cached)
        return cached;
    static vdl_simcontroller controller;
    g_instance.store(&controller, std::memory_order_release);
    return &controller;
}

} // namespace vdl
