// Scheduler mapping: timers, thread signals and thread frequencies.
#include "scheduler_mapping_impl.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace vdl {

namespace {
const char* const kMap = "vdl::scheduler_mapping";
const char* const kTimerType = "vdl::scheduler_mapping_Timer";
const char* const kMethodType = "vdl::scheduler_mapping_sc_method";
const char* const kEventType = "vdl::scheduler_mapping_sc_event";
const char* const kSignalType = "vdl::scheduler_mapping_ThreadSignal";
const char* const kThreadType = "vdl::scheduler_mapping_Thread";

const char* source_name(mfw::v1_scheduler::FrequencySource* source)
{
    if (!source)
        return "(NULL)";
    const char* n = source->getName();
    return n ? n : "(NULL)";
}

double source_frequency(mfw::v1_scheduler::FrequencySource* source)
{
    return source ? source->getFrequency() : 0.0;
}
} // namespace

// ---------------------------------------------------------------------------
// method records

void scheduler_mapping::impl::add_sc_method(const std::shared_ptr<scheduler_mapping_sc_method>& rec)
{
    VDL_SM_TRACE(*this, SCHED_VERBOSE_THREAD, kMap, "add_sc_method(): sc_method_map[%p] -> %p",
                 static_cast<void*>(rec->process_key), static_cast<void*>(rec.get()));
    sc_method_map.insert(rec->process_key, rec);
}

void scheduler_mapping::impl::remove_sc_method(scheduler_mapping_sc_method* rec)
{
    const std::shared_ptr<scheduler_mapping_sc_method>* found = sc_method_map.find(rec->process_key);
    if (!found || found->get() != rec)
        return;
    VDL_SM_TRACE(*this, SCHED_VERBOSE_THREAD, kMap, "remove_sc_method(): erasing sc_method_map[%p] -> %p",
                 static_cast<void*>(rec->process_key), static_cast<void*>(rec));
    sc_method_map.erase(rec->process_key);
}

// The record's process is suspended for good; its event stays alive with the
// process, which holds the record.
void scheduler_mapping::impl::terminate_sc_method(const std::shared_ptr<scheduler_mapping_sc_method>& rec)
{
    remove_sc_method(rec.get());
    if (rec->owner)
        rec->owner->sc_method_terminated();
    rec->owner = nullptr;
    rec->event.cancel();
    sc_core::sc_process_handle process = rec->process;
    rec->process = sc_core::sc_process_handle();
    if (!process.valid() || process.terminated())
        return;
    // Also from inside its own callback: a method process may suspend itself, and returns.
    try {
        const sc_core::sc_status st = sc_core::sc_get_status();
        if (st != sc_core::SC_STOPPED && st != sc_core::SC_END_OF_SIMULATION)
            process.suspend();
    } catch (const sc_core::sc_report&) {
    }
}

void scheduler_mapping_sc_method::method_proc(const std::shared_ptr<scheduler_mapping_sc_method>& self)
{
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kMethodType, "method_proc() name=%s: enter", name.c_str());
    started = true;
    if (owner)
        owner->timer_expired(self);
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kMethodType, "method_proc() name=%s: leave", name.c_str());
}

// ---------------------------------------------------------------------------
// timers

mfw::v1_scheduler::Timer* scheduler_mapping::createTimer(const char* name, mfw::v1_scheduler::TimerCallback* callback)
{
    if (!callback)
        return nullptr;
    VDL_SM_TRACE(*d, SCHED_VERBOSE_TIMER, kMap, "createTimer(name=%s)", name ? name : "(anonymous timer)");
    auto* timer = new scheduler_mapping_Timer(this, name, callback);
    d->timers.insert(timer);
    return timer;
}

scheduler_mapping_Timer::scheduler_mapping_Timer(scheduler_mapping* m, const char* n,
                                                 mfw::v1_scheduler::TimerCallback* cb)
    : name(n ? n : "(anonymous timer)"), mapping(m), callback(cb)
{
    scheduler_mapping::impl& im = mapping->internals();
    VDL_SM_TRACE(im, SCHED_VERBOSE_TIMER, kTimerType, "scheduler_mapping_Timer() name=%s", name.c_str());
    auto rec = std::make_shared<scheduler_mapping_sc_method>();
    rec->mapping = mapping;
    rec->owner = this;
    rec->name = name;
    VDL_SM_TRACE(im, SCHED_VERBOSE_THREAD, kMethodType, "scheduler_mapping_sc_method() name=%s", name.c_str());

    sc_core::sc_spawn_options opts;
    opts.spawn_method();
    opts.set_sensitivity(&rec->event);
    opts.dont_initialize();
    opts.set_stack_size(0x20000);
    VDL_SM_TRACE(im, SCHED_VERBOSE_KERNEL, kMethodType,
                 "scheduler_mapping_sc_method('%s'): sc_core::sc_spawn(method_proc, stack_size=%d)", name.c_str(),
                 0x20000);
    std::shared_ptr<scheduler_mapping_sc_method> keep = rec;
    rec->process = sc_core::sc_spawn([keep] { keep->method_proc(keep); }, nullptr, &opts);
    rec->process_key = static_cast<sc_core::sc_process_b*>(rec->process);
    im.add_sc_method(rec);
    method = rec;
}

scheduler_mapping_Timer::~scheduler_mapping_Timer()
{
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_TIMER, kTimerType, "~scheduler_mapping_Timer() name=%s", name.c_str());
    if (is_set)
        cancel_event();
    is_set = false;
    interval = 0;
    VDL_SM_TRACE(m, SCHED_VERBOSE_TIMER, kMap, "remove_timer()");
    m.timers.erase(this);
    if (std::shared_ptr<scheduler_mapping_sc_method> rec = method) {
        if (rec->started) {
            m.terminate_sc_method(rec);
        } else {
            sc_method_terminated();
            rec->owner = nullptr;
        }
    }
}

// An interval past the end of simulated time never expires; added to the current time unclamped it
// would wrap around to the past, and the kernel would run the timer again and again at once.
static uint64_t clamp_to_end_of_time(uint64_t ticks)
{
    const uint64_t room = std::numeric_limits<uint64_t>::max() - sc_core::sc_time_stamp().value();
    return std::min(ticks, room);
}

void scheduler_mapping_Timer::notify_event(uint64_t ticks)
{
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_KERNEL, kEventType, "notify('%s'): sc_event::notify(%llu)",
                 "timer_loop_event", static_cast<unsigned long long>(ticks));
    if (method)
        method->event.notify(sc_core::sc_time::from_value(ticks));
}

void scheduler_mapping_Timer::cancel_event()
{
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_KERNEL, kEventType, "notify('%s'): sc_event::cancel()",
                 "timer_loop_event");
    if (method)
        method->event.cancel();
}

void scheduler_mapping_Timer::setFrequency(mfw::v1_scheduler::FrequencySource*)
{
    framework_report_handler().warning(VDL_ID_VQM_DEPRECATION, kMappingFile, __LINE__,
                                           "%s: mfw::Timer::setFrequency() is not supported", name.c_str());
}

bool scheduler_mapping_Timer::set(uint64_t ticks)
{
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_TIMER, kTimerType, "set(ticks=%llu)=%d name=%s",
                 static_cast<unsigned long long>(ticks), 1, name.c_str());
    const uint64_t local = m.local_time_of_caller();
    ticks = clamp_to_end_of_time(ticks > std::numeric_limits<uint64_t>::max() - local ? ticks : ticks + local);
    if (is_set)
        cancel_event();
    interval = ticks;
    is_set = true;
    start_time = sc_core::sc_time_stamp().value();
    notify_event(interval);
    return true;
}

void scheduler_mapping_Timer::cancel()
{
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_TIMER, kTimerType, "cancel() name=%s", name.c_str());
    if (!is_set)
        return;
    cancel_event();
    is_set = false;
    interval = 0;
}

bool scheduler_mapping_Timer::isSet()
{
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_TIMER, kTimerType, "isSet()=%d name=%s (timer_interval=%llu)",
                 is_set ? 1 : 0, name.c_str(), static_cast<unsigned long long>(interval));
    return is_set;
}

uint64_t scheduler_mapping_Timer::remaining()
{
    scheduler_mapping::impl& m = mapping->internals();
    const uint64_t now = sc_core::sc_time_stamp().value();
    uint64_t r = 0;
    if (is_set && start_time + interval > now)
        r = start_time + interval - now;
    const uint64_t local = m.local_time_of_caller();
    r -= std::min(r, local);
    VDL_SM_TRACE(m, SCHED_VERBOSE_TIMER, kTimerType, "remaining()=%llu name=%s current=%llu",
                 static_cast<unsigned long long>(r), name.c_str(), static_cast<unsigned long long>(now));
    return r;
}

void scheduler_mapping_Timer::sc_method_terminated()
{
    if (is_set)
        cancel_event();
    is_set = false;
    interval = 0;
    method.reset();
}

void scheduler_mapping_Timer::timer_expired(const std::shared_ptr<scheduler_mapping_sc_method>& rec)
{
    if (!is_set)
        return;
    cancel_event();
    is_set = false;
    interval = 0;
    scheduler_mapping::impl& m = mapping->internals();
    uint64_t r = 0;
    try {
        r = callback->timerCallback();
    } catch (const std::exception& e) {
        if (rec->owner != this)
            return;  // the callback destroyed its timer
        framework_report_handler().warning(name.c_str(), kMappingFile, __LINE__,
                                               "Uncaught exception, thread terminated - %s", e.what());
        m.terminate_sc_method(rec);
        return;
    } catch (...) {
        if (rec->owner != this)
            return;
        framework_report_handler().warning(name.c_str(), kMappingFile, __LINE__,
                                               "Uncaught exception, method terminated");
        m.terminate_sc_method(rec);
        return;
    }
    if (rec->owner != this)
        return;  // the callback destroyed its timer: touch nothing of it
    if (r == 0)
        return;
    if (is_set)
        cancel_event();
    r = clamp_to_end_of_time(r);
    interval = r;
    is_set = true;
    start_time = sc_core::sc_time_stamp().value();
    notify_event(r);
}

// ---------------------------------------------------------------------------
// thread signals

mfw::v1_scheduler::ThreadSignal* scheduler_mapping::createThreadSignal(const char* name)
{
    VDL_SM_TRACE(*d, SCHED_VERBOSE_SIGNAL, kMap, "createThreadSignal(name=%s)", name ? name : "(anonymous thread signal)");
    auto* signal = new scheduler_mapping_ThreadSignal(this, name);
    d->thread_signals.insert(signal);
    return signal;
}

scheduler_mapping_ThreadSignal::scheduler_mapping_ThreadSignal(scheduler_mapping* m, const char* n)
    : name(n ? n : "(anonymous thread signal)"), mapping(m), core(new thread_signal_core)
{
}

scheduler_mapping_ThreadSignal::~scheduler_mapping_ThreadSignal()
{
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_SIGNAL, kSignalType, "~scheduler_mapping_ThreadSignal() name=%s", name.c_str());
    VDL_SM_TRACE(m, SCHED_VERBOSE_SIGNAL, "scheduler_mapping", "remove_thread_signal()");
    m.thread_signals.erase(this);
    // Waiters keep the event alive: they are not woken, but nothing is destroyed under them.
    if (core->waiters > 0)
        core->orphaned = true;
    else
        delete core;
    core = nullptr;
}

void scheduler_mapping_ThreadSignal::notify()
{
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_SIGNAL, kSignalType, "notify() name=%s", name.c_str());
    if (!sc_core::sc_is_running())
        return;
    VDL_SM_TRACE(m, SCHED_VERBOSE_KERNEL, kEventType, "notify('%s'): sc_event::notify()", core->event_name.c_str());
    core->event.notify();
}

// ---------------------------------------------------------------------------
// thread frequency

void scheduler_mapping_Thread::setFrequency(mfw::v1_scheduler::FrequencySource* source)
{
    scheduler_mapping::impl& m = mapping->internals();
    if (!m.disable_ta)
        framework_report_handler().warning(VDL_ID_VQM_DEPRECATION, kMappingFile, __LINE__,
                                               "%s: mfw::SchedulerThread::setFrequency() is not supported",
                                               name.c_str());
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kThreadType, "setFrequency(%s:%.1fHz) name=%s", source_name(source),
                 source_frequency(source), name.c_str());
    if (frequency_source)
        frequency_source->unregisterObserver(this);
    frequency_source = source;
    if (source) {
        frequency = source->getFrequency();
        source->registerObserver(this);
    } else {
        frequency = 0.0;
    }
    if (sc_thread)
        m.refresh_sc_thread_slot(sc_thread.get());
}

void scheduler_mapping_Thread::notifyFrequencyChanged(mfw::v1_scheduler::FrequencySource* source)
{
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_THREAD, kThreadType, "notifyFrequencyChanged(%s:%.1fHz) name=%s",
                 source_name(source), source_frequency(source), name.c_str());
    frequency = frequency_source ? frequency_source->getFrequency() : 0.0;
    if (sc_thread)
        mapping->internals().refresh_sc_thread_slot(sc_thread.get());
}

void scheduler_mapping_Thread::notifyFrequencySourceDestroyed(mfw::v1_scheduler::FrequencySource* source)
{
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_THREAD, kThreadType,
                 "notifyFrequencySourceDestroyed(%s:%.1fHz) name=%s", source_name(source), source_frequency(source),
                 name.c_str());
    frequency_source = nullptr;
    frequency = 0.0;
    if (sc_thread)
        mapping->internals().refresh_sc_thread_slot(sc_thread.get());
}

} // namespace vdl
