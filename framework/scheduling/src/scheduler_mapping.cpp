// Scheduler mapping: the object, the interface, framework threads and the quantum.
#include "scheduler_mapping_impl.h"

#include <tlm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <typeinfo>

#include "vdl/coroutine_stack.h"
#include "vdl/simcontroller.h"
#include "vqm/environment.h"

namespace vdl {

const char* const kMappingFile = "gen/vdl_scheduler_mapping";

namespace {
const char* const kMap = "vdl::scheduler_mapping";
const char* const kThreadType = "vdl::scheduler_mapping_Thread";
const char* const kScThreadType = "vdl::scheduler_mapping_sc_thread";

constexpr uint32_t kDefaultStack = 0x20000;

bool env_is_one(const char* name)
{
    std::string value;
    return VQMEnvironmentVariables::get_env_optional(name, value) && value == "1";
}

uint64_t to_u64_saturated(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}
} // namespace

uint32_t scheduler_thread_stack_size(bool answered, uint64_t requested)
{
    // sc_spawn_options takes an int; larger requests are clamped.
    constexpr uint64_t kMaxStack = 0x7FFFF000u;
    if (!answered || requested < kDefaultStack)
        return kDefaultStack;
    if (requested > kMaxStack)
        return static_cast<uint32_t>(kMaxStack);
    return static_cast<uint32_t>((requested + 0xFFF) & ~static_cast<uint64_t>(0xFFF));
}

// ---------------------------------------------------------------------------
// impl

scheduler_mapping::impl::impl(scheduler_mapping* s) : self(s)
{
    simulation_thread.store(std::this_thread::get_id());
}

inline sc_thread_entry* scheduler_mapping::impl::caller_entry(sc_core::sc_simcontext* simc)
{
    if (!on_simulation_thread() || !sc_core::sc_is_running(simc))
        return nullptr;
    return waiting_entry(simc);
}

inline sc_thread_entry* scheduler_mapping::impl::waiting_entry(sc_core::sc_simcontext* simc)
{
    const sc_core::sc_process_b* current = simc->get_curr_proc_info()->process_handle;
    if (resumed->key == current)
        return resumed;  // with no process, a keyless entry: neither record nor runnable
    if (!current)
        return nullptr;
    return sc_thread_map.find_entry(current);
}

scheduler_mapping_sc_thread* scheduler_mapping::impl::current_sc_thread() const
{
    const sc_thread_entry* e = const_cast<impl*>(this)->caller_entry(sc_core::sc_get_curr_simcontext());
    return e ? e->value.rec.get() : nullptr;
}

scheduler_mapping_Thread* scheduler_mapping::impl::current_thread_owner() const
{
    scheduler_mapping_sc_thread* rec = current_sc_thread();
    return rec ? rec->owner : nullptr;
}

const char* scheduler_mapping::impl::current_thread_name() const
{
    scheduler_mapping_sc_thread* rec = current_sc_thread();
    if (!rec)
        return "(unkown)";
    return rec->owner ? rec->owner->getName() : "";
}

void scheduler_mapping::impl::add_sc_thread(const std::shared_ptr<scheduler_mapping_sc_thread>& rec)
{
    VDL_SM_TRACE(*this, SCHED_VERBOSE_THREAD, kMap, "add_sc_thread(): sc_thread_map[%p] -> %p",
                 static_cast<void*>(rec->process_key), static_cast<void*>(rec.get()));
    sc_thread_map.insert(rec->process_key, sc_thread_slot{rec});
    refresh_sc_thread_slot(rec.get());
}

void scheduler_mapping::impl::refresh_sc_thread_slot(const scheduler_mapping_sc_thread* rec)
{
    sc_thread_slot* slot = sc_thread_map.find(rec->process_key);
    if (!slot || slot->rec.get() != rec)
        return;
    slot->runnable = rec->owner ? rec->owner->runnable : nullptr;
    slot->frequency = rec->owner ? rec->owner->frequency : 0.0;
    slot->last_next_count = 0;
}

void scheduler_mapping::impl::remove_sc_thread(scheduler_mapping_sc_thread* rec)
{
    const sc_thread_slot* found = sc_thread_map.find(rec->process_key);
    if (!found || found->rec.get() != rec)
        return;
    VDL_SM_TRACE(*this, SCHED_VERBOSE_THREAD, kMap, "remove_sc_thread(): erasing sc_thread_map[%p] -> %p",
                 static_cast<void*>(rec->process_key), static_cast<void*>(rec));
    sc_thread_map.erase(rec->process_key);
}

// Ends a record from the thread object's side: its process is suspended for good, so nothing of
// it runs again. Called from that very process, the call does not return.
void scheduler_mapping::impl::terminate_sc_thread(const std::shared_ptr<scheduler_mapping_sc_thread>& rec)
{
    VDL_SM_TRACE(*this, SCHED_VERBOSE_THREAD, kScThreadType, "terminate() name=%s", rec->name.c_str());
    if (!rec->started) {
        // Its process still runs once; thread_proc then finds no owner and ends.
        if (rec->owner)
            rec->owner->sc_thread_terminated();
        rec->owner = nullptr;
        refresh_sc_thread_slot(rec.get());
        return;
    }
    VDL_SM_TRACE(*this, SCHED_VERBOSE_THREAD, kScThreadType, "~scheduler_mapping_sc_thread() name=%s",
                 rec->name.c_str());
    remove_sc_thread(rec.get());
    if (rec->owner)
        rec->owner->sc_thread_terminated();
    rec->owner = nullptr;
    refresh_sc_thread_slot(rec.get());
    sc_core::sc_process_handle process = rec->process;
    rec->process = sc_core::sc_process_handle();
    if (!process.valid() || process.terminated())
        return;
    try {
        if (sc_core::sc_get_status() != sc_core::SC_STOPPED &&
            sc_core::sc_get_status() != sc_core::SC_END_OF_SIMULATION)
            process.suspend();
    } catch (const sc_core::sc_report&) {
        // The kernel refused (it is being torn down): the process cannot run again anyway.
    }
}

void scheduler_mapping_sc_thread::thread_proc()
{
    const vdl::CoroutineStackRoot root(stack_size);
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kScThreadType, "thread_proc() name=%s: enter", name.c_str());
    started = true;
    if (m.disable_ta && owner) {
        const double q = tlm::tlm_global_quantum::instance().get().to_seconds();
        VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kScThreadType,
                     "set_default_quantum_size() name=%s: tlm::tlm_global_quantum::instance().get()=%.9fs",
                     name.c_str(), q);
        owner->set_default_quantum_size(q);
    }
    if (owner) {
        try {
            owner->threadProc();
            VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kScThreadType,
                         "thread_proc() name=%s: thread terminated because thread function returned", name.c_str());
        } catch (const sc_core::sc_unwind_exception&) {
            throw;  // the kernel is killing or resetting this process
        } catch (const std::exception& e) {
            framework_report_handler().warning(owner ? name.c_str() : "", kMappingFile, __LINE__,
                                                   "Uncaught exception, thread terminated - %s", e.what());
        } catch (...) {
            framework_report_handler().warning(owner ? name.c_str() : "", kMappingFile, __LINE__,
                                                   "Uncaught exception, thread terminated");
        }
    }
    // Terminate the record; returning ends the process and frees its stack.
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kScThreadType, "terminate() name=%s", name.c_str());
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kScThreadType, "~scheduler_mapping_sc_thread() name=%s", name.c_str());
    m.remove_sc_thread(this);
    if (owner)
        owner->sc_thread_terminated();
    owner = nullptr;
    process = sc_core::sc_process_handle();
}

// The verbose messages of the wait path, kept out of line so that the path itself stays short.
namespace {
[[gnu::cold, gnu::noinline]] void trace_next_sync_point(const scheduler_mapping::impl& m, uint64_t local, uint64_t q)
{
    VDL_SM_TRACE(m, SCHED_VERBOSE_KERNEL, kMap,
                 "getNextSyncPoint(): tlm::tlm_global_quantum::instance().compute_local_quantum()=%llu",
                 static_cast<unsigned long long>(local));
    VDL_SM_TRACE(m, SCHED_VERBOSE_SYNC, kMap, "getNextSyncPoint(): %llu", static_cast<unsigned long long>(q));
}

[[gnu::cold, gnu::noinline]] void trace_wait(const scheduler_mapping::impl& m, uint64_t ticks)
{
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kMap, "wait(%llu, thread='%s')", static_cast<unsigned long long>(ticks),
                 m.current_thread_name());
    VDL_SM_TRACE(m, SCHED_VERBOSE_KERNEL, kMap, "wait(): sc_core::wait(%llu)", static_cast<unsigned long long>(ticks));
}

[[gnu::cold, gnu::noinline]] void trace_not_our_thread(const scheduler_mapping::impl& m)
{
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kMap,
                 "wait(): not setting next quantum size because not in one of our sc_threads");
}

[[gnu::cold, gnu::noinline]] void trace_next_quantum(const scheduler_mapping::impl& m, const sc_thread_slot& slot,
                                                     uint64_t ticks, uint64_t count)
{
    const double s = m.ticks_to_seconds(ticks);
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kScThreadType,
                 "set_next_quantum_size() name=%s: scheduler_mapping::getNextSyncPoint()=%.9fs",
                 slot.rec->name.c_str(), s);
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kThreadType,
                 "set_next_quantum_size(%.9fs) name=%s: runnable->setThreadProperty(TP_BREAK_QUANTUM, ticks=%llu)", s,
                 slot.rec->owner->name.c_str(), static_cast<unsigned long long>(count));
}
} // namespace

// The kernel's queue of timed notifications, read in place: sc_simcontext::next_time is an
// out-of-line call for what is two loads when the earliest notification is live, and the wait
// path asks for it after every wait. The members are private; explicit instantiation of a
// template may name them, and the friend it defines hands out the member pointers.
static_assert(SC_VERSION_MAJOR == 2 && SC_VERSION_MINOR == 3,
              "next_timed_event mirrors SystemC 2.3's sc_simcontext::next_time: check it against this kernel");
namespace {
template <typename Tag, typename Tag::type Member>
struct kernel_member {
    friend typename Tag::type member_of(Tag) { return Member; }
};
struct timed_events_tag {
    using type = sc_core::sc_ppq<sc_core::sc_event_timed*>* sc_core::sc_simcontext::*;
    friend type member_of(timed_events_tag);
};
struct timed_event_tag {
    using type = sc_core::sc_event* sc_core::sc_event_timed::*;
    friend type member_of(timed_event_tag);
};
struct timed_time_tag {
    using type = sc_core::sc_time sc_core::sc_event_timed::*;
    friend type member_of(timed_time_tag);
};
template struct kernel_member<timed_events_tag, &sc_core::sc_simcontext::m_timed_events>;
template struct kernel_member<timed_event_tag, &sc_core::sc_event_timed::m_event>;
template struct kernel_member<timed_time_tag, &sc_core::sc_event_timed::m_notify_time>;

// As sc_simcontext::next_time: the time of the earliest live timed notification.
inline bool next_timed_event(sc_core::sc_simcontext* simc, sc_core::sc_time& result)
{
    const sc_core::sc_ppq<sc_core::sc_event_timed*>* queue = simc->*member_of(timed_events_tag{});
    if (queue->size()) {
        const sc_core::sc_event_timed* top = queue->top();
        if (top->*member_of(timed_event_tag{})) {
            result = top->*member_of(timed_time_tag{});
            return true;
        }
    }
    return simc->next_time(result);  // a cancelled one on top: the kernel drops it
}
} // namespace

// The next synchronisation point in ticks. Activity pending now only matters when a timed
// event would bring the point forward, so the event comes first: an event at or past the end
// of the quantum (the common case) decides without asking for the activity.
[[gnu::noinline]] uint64_t scheduler_mapping::impl::next_sync_point_full(sc_core::sc_simcontext* simc)
{
    // The global quantum's local quantum: what is left of the current quantum.
    const uint64_t quantum = global_quantum->get().value();
    if (!quantum) {
        if (verbose)
            trace_next_sync_point(*this, 0, 0);
        return 0;
    }
    const uint64_t now = simc->time_stamp().value();
    // Most calls fall in the same quantum as the last one: spare the division. With verbose
    // messages on, the quantum is never kept, so that every call comes here and reports.
    uint64_t local = cached_quantum_end - now;
    if (quantum != cached_quantum || local - 1 >= quantum) {
        local = quantum - now % quantum;
        if (!verbose) {
            cached_quantum = quantum;
            cached_quantum_end = now + local;
        }
    }
    uint64_t q = local;
    if (local / 2 >= min_sync_latency && next_timed_event(simc, sync_next_event)) {
        const uint64_t t = sync_next_event.value() - now;
        const uint64_t latency = min_sync_latency;
        // Brought forward to the next timed event (none when activity is pending now).
        if (t < q && t > 0 && t >= latency && q >= t + latency && !sc_core::sc_pending_activity_at_current_time(simc))
            q = t;
    }
    if (verbose)
        trace_next_sync_point(*this, local, q);
    return q;
}

// The common case without a call, so without a stack frame: the quantum already known, and no
// timed event that could bring the point forward. Everything else takes the full computation
// above, and so does every call of a zero quantum or with verbose messages on, since neither
// is ever kept as the known quantum.
inline uint64_t scheduler_mapping::impl::next_sync_point(sc_core::sc_simcontext* simc)
{
    const uint64_t quantum = global_quantum->get().value();
    const uint64_t now = simc->time_stamp().value();
    // Within the known quantum, what is left of it is 1 to quantum ticks.
    const uint64_t local = cached_quantum_end - now;
    if (quantum != cached_quantum || local - 1 >= quantum)
        return next_sync_point_full(simc);
    const sc_core::sc_ppq<sc_core::sc_event_timed*>* queue = simc->*member_of(timed_events_tag{});
    if (!queue->size())
        return local;
    // The earliest notification mostly lies at or past the quantum's end: then neither the
    // latency matters nor whether it was cancelled, since every other one lies later still.
    const sc_core::sc_event_timed* top = queue->top();
    const uint64_t at = (top->*member_of(timed_time_tag{})).value();
    if (at >= cached_quantum_end)
        return local;
    if (!(top->*member_of(timed_event_tag{})))
        return next_sync_point_full(simc);  // a cancelled notification on top
    // local is at least 1 here, so one unsigned compare says t == 0 or t >= local.
    const uint64_t t = at - now;
    if (t - 1 >= local - 1)
        return local;
    const uint64_t latency = min_sync_latency;
    if (local / 2 < latency || t < latency || local < t + latency)
        return local;
    return next_sync_point_full(simc);  // brought forward unless activity is pending now
}

// The next-quantum count of a slot for a new tick count, remembered in the slot. With verbose
// messages on, it is never remembered, so that every wait comes here and reports.
[[gnu::noinline]] static uint64_t next_quantum_count(const scheduler_mapping::impl& m, sc_thread_slot& slot,
                                                     uint64_t ticks)
{
    const uint64_t count = scheduler_mapping_Thread::seconds_to_cycles(m.ticks_to_seconds(ticks), slot.frequency);
    if (m.verbose) {
        trace_next_quantum(m, slot, ticks, count);
    } else {
        slot.last_next_ticks = ticks;
        slot.last_next_count = count;
    }
    return count;
}

// After a wait: hand the next synchronisation point to the calling thread's runnable. The
// caller has checked disable_ta.
inline void scheduler_mapping::impl::after_wait_inline(sc_core::sc_simcontext* simc, sc_thread_entry* entry)
{
    // An entry freed during the wait has neither key nor runnable.
    if (!entry || !entry->value.runnable) {
        if (verbose && (!entry || !entry->key))
            trace_not_our_thread(*this);
        return;  // not ours, or its owner is gone
    }
    resumed = entry;
    sc_thread_slot* slot = &entry->value;
    const uint64_t ticks = next_sync_point(simc);
    // The count is a function of the ticks and the slot's frequency; a frequency change
    // clears the remembered count.
    uint64_t count = slot->last_next_count;
    if (ticks != slot->last_next_ticks || count == 0)
        count = next_quantum_count(*this, *slot, ticks);
    slot->runnable->setThreadProperty(mfw::v1_scheduler::TP_BREAK_QUANTUM, count);
}

uint64_t scheduler_mapping::impl::cycles_to_ticks(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source) const
{
    if (!source)
        return 0;
    const double f = source->getFrequency();
    if (!(f > 0.0))
        return 0;
    return to_u64_saturated(static_cast<double>(cycles) / f / resolution() + 0.5);
}

double scheduler_mapping::impl::ticks_to_seconds(uint64_t ticks) const
{
    return static_cast<double>(ticks) * resolution();
}

uint64_t scheduler_mapping::impl::local_time_of_caller() const
{
    if (disable_ta || !timer_local_time)
        return 0;
    scheduler_mapping_Thread* owner = current_thread_owner();
    if (!owner || !owner->runnable)
        return 0;
    uint64_t value = 0;
    if (!owner->runnable->getThreadProperty(mfw::v1_scheduler::TP_LOCAL_TIME, &value))
        return 0;
    return value;
}

// ---------------------------------------------------------------------------
// scheduler_mapping_Thread

scheduler_mapping_Thread::scheduler_mapping_Thread(scheduler_mapping* m, const char* n,
                                                   mfw::v1_scheduler::SchedulerRunnable* r)
    : name(n ? n : "(anonymous thread)"), mapping(m), runnable(r)
{
}

scheduler_mapping_Thread::~scheduler_mapping_Thread()
{
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kThreadType, "~scheduler_mapping_Thread() name=%s", name.c_str());
    if (frequency_source)
        frequency_source->unregisterObserver(this);
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kMap, "remove_thread()");
    m.threads.erase(this);
    if (std::shared_ptr<scheduler_mapping_sc_thread> rec = sc_thread)
        m.terminate_sc_thread(rec);
}

void scheduler_mapping_Thread::start()
{
    scheduler_mapping::impl& m = mapping->internals();
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kThreadType, "start() name=%s", name.c_str());
    if (sc_thread || finished)
        return;
    if (m.disable_ta)
        set_default_quantum_size(tlm::tlm_global_quantum::instance().get().to_seconds());

    auto rec = std::make_shared<scheduler_mapping_sc_thread>();
    rec->mapping = mapping;
    rec->owner = this;
    rec->name = name;
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kScThreadType, "scheduler_mapping_sc_thread() name=%s", name.c_str());

    uint64_t requested = 0;
    const bool answered = runnable->getThreadProperty(mfw::v1_scheduler::TP_STACK_SIZE, &requested);
    const uint32_t stack = scheduler_thread_stack_size(answered, requested);

    rec->stack_size = stack;
    sc_core::sc_spawn_options opts;
    opts.set_stack_size(static_cast<int>(stack));
    VDL_SM_TRACE(m, SCHED_VERBOSE_KERNEL, kScThreadType,
                 "scheduler_mapping_sc_thread('%s'): sc_core::sc_spawn(thread_proc, stack_size=%d)", name.c_str(),
                 static_cast<int>(stack));
    std::shared_ptr<scheduler_mapping_sc_thread> keep = rec;
    rec->process = sc_core::sc_spawn([keep] { keep->thread_proc(); }, nullptr, &opts);
    rec->process_key = static_cast<sc_core::sc_process_b*>(rec->process);
    m.add_sc_thread(rec);
    sc_thread = rec;
    VDL_SM_TRACE(m, SCHED_VERBOSE_THREAD, kThreadType, "start() name=%s returned", name.c_str());
}

void scheduler_mapping_Thread::sc_thread_terminated()
{
    sc_thread.reset();
    finished = true;
}

uint64_t scheduler_mapping_Thread::seconds_to_cycles(double seconds, double frequency)
{
    if (seconds == 0.0)
        return 0;
    const double x = seconds * frequency;
    if (!(x < 9223372036854775808.0))
        return x > 0.0 ? to_u64_saturated(x) : 1;  // huge, or NaN (gives 1)
    if (!(x > 0.0))
        return 1;
    // ceil without the library call: truncate, then step up when a fraction was cut.
    uint64_t count = static_cast<uint64_t>(x);
    if (static_cast<double>(count) < x)
        ++count;
    return count == 0 ? 1 : count;
}

void scheduler_mapping_Thread::set_default_quantum_size(double seconds)
{
    const uint64_t count = seconds_to_cycles(seconds);
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_THREAD, kThreadType,
                 "set_default_quantum_size(%.9fs) name=%s: runnable->setThreadProperty(TP_DEFAULT_QUANTUM_SIZE, "
                 "ticks=%llu)",
                 seconds, name.c_str(), static_cast<unsigned long long>(count));
    runnable->setThreadProperty(mfw::v1_scheduler::TP_DEFAULT_QUANTUM_SIZE, count);
}

void scheduler_mapping_Thread::set_next_quantum_size(double seconds)
{
    const uint64_t count = seconds_to_cycles(seconds);
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_THREAD, kThreadType,
                 "set_next_quantum_size(%.9fs) name=%s: runnable->setThreadProperty(TP_BREAK_QUANTUM, ticks=%llu)",
                 seconds, name.c_str(), static_cast<unsigned long long>(count));
    runnable->setThreadProperty(mfw::v1_scheduler::TP_BREAK_QUANTUM, count);
}

void scheduler_mapping_Thread::break_quantum(double seconds)
{
    const uint64_t count = seconds_to_cycles(seconds);
    VDL_SM_TRACE(mapping->internals(), SCHED_VERBOSE_THREAD, kThreadType,
                 "break_quantum(%.9fs) name=%s: runnable->breakQuantum(ticks=%llu)", seconds, name.c_str(),
                 static_cast<unsigned long long>(count));
    runnable->breakQuantum(count);
}

// ---------------------------------------------------------------------------
// scheduler_mapping

scheduler_mapping::scheduler_mapping(vdl_simcontroller* controller) : d(new impl(this))
{
    std::string value;
    if (VQMEnvironmentVariables::get_env_optional("VDL_QPX_VERBOSE", value))
        d->verbose = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    if (d->verbose)
        framework_report_handler().info_verbose(500, kMap, kMappingFile, __LINE__,
                                                    "scheduler_mapping(): enabled verbose messages (flags 0x%04X)",
                                                    d->verbose);
    d->controller = controller;
    // Always true with SystemC 2.3: a debug trace only.
    framework_report_handler().info_verbose(500, "vdl::vdl_report_sc_time_has_from_value()",
                                                "gen/vdl_sc_time_from_value", __LINE__,
                                                "SystemC implementation has sc_core::sc_time::from_value(sc_dt::uint64)");
    d->simulation_thread.store(std::this_thread::get_id());

    d->stop_request_channel.reset(new async_request("vdl::async_stop_request", this));
    d->clear_stop_request_proxy.reset(new clear_stop_request_proxy_class(this));
    d->callback_channel.reset(new async_request("vdl::pending_async_callbacks", this));
    impl* state = d.get();
    d->async_thread = sc_core::sc_spawn([state] { state->async_thread_proc(); }, "vdl::async_thread");
    VDL_SM_TRACE(*d, SCHED_VERBOSE_STOP, kMap, "scheduler_mapping(): created async_thread...");

    d->registry.registerInterface(IFNAME(), IFREVISION(), this);
    d->global_quantum = &tlm::tlm_global_quantum::instance();
    d->disable_ta = env_is_one("KELVANE_DISABLE_TA");
    d->quiet_ta = d->disable_ta && !d->verbose;
    d->timer_local_time = env_is_one("VQM_VDL_ENABLE_TIMER_LOCAL_TIME");
}

scheduler_mapping::~scheduler_mapping()
{
    // Threads, timers and signals belong to their creators; only forget them.
    d->drop_posted_functions();
}

vrtapi::CAInterface* scheduler_mapping::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut)
{
    return d->registry.ObtainInterface(name, minRev, revOut);
}

mfw::v1_scheduler::SchedulerThread* scheduler_mapping::createThread(const char* name,
                                                                    mfw::v1_scheduler::SchedulerRunnable* runnable)
{
    if (!runnable)
        return nullptr;
    if (d->verbose & (SCHED_VERBOSE_THREAD | SCHED_VERBOSE_ALL)) {
        const char* rname = runnable->getName();
        VDL_SM_TRACE(*d, SCHED_VERBOSE_THREAD, kMap, "createThread(name=%s, runnable=%s)",
                     name ? name : "(anonymous thread)", rname ? rname : "(NULL)");
    }
    auto* thread = new scheduler_mapping_Thread(this, name, runnable);
    d->threads.insert(thread);
    return thread;
}

mfw::v1_scheduler::SchedulerThread* scheduler_mapping::getCurrentThread()
{
    return d->current_thread_owner();
}

// Out of line, so that the wait keeps no local of its own and its frame stays small.
[[gnu::noinline]] static void set_last_wait(scheduler_mapping::impl& m, uint64_t ticks)
{
    m.last_wait_time = sc_core::sc_time::from_value(ticks);
    m.last_wait_ticks = ticks;
}

// The timed wait; Quiet when disable_ta is set and verbose messages are off, as the mapping's
// threads mostly run, so that form tests neither.
template <bool Quiet>
static inline void timed_wait(scheduler_mapping::impl& m, uint64_t ticks)
{
    if (!Quiet && m.verbose)
        trace_wait(m, ticks);
    // Threads mostly wait the same quantum again: keep its time object (zero ticks match the
    // first, zero, time).
    if (ticks != m.last_wait_ticks)
        set_last_wait(m, ticks);
    // The kernel context exists: the constructor spawned the async thread in it.
    sc_core::sc_simcontext* simc = sc_core::sc_curr_simcontext;
    if (!Quiet && !m.disable_ta) {
        sc_core::wait(m.last_wait_time, simc);
        return;
    }
    sc_thread_entry* entry = m.waiting_entry(simc);
    sc_core::wait(m.last_wait_time, simc);
    m.after_wait_inline(simc, entry);  // the same kernel context and process after the switch back
}

[[gnu::noinline]] static void timed_wait_general(scheduler_mapping::impl& m, uint64_t ticks)
{
    timed_wait<false>(m, ticks);
}

void scheduler_mapping::wait(uint64_t ticks)
{
    impl& m = *d;  // held across the switch, not read again through this
    if (m.quiet_ta)
        timed_wait<true>(m, ticks);
    else
        timed_wait_general(m, ticks);
}

void scheduler_mapping::wait(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source)
{
    wait(d->cycles_to_ticks(cycles, source));
}

void scheduler_mapping::wait(mfw::v1_scheduler::ThreadSignal* signal)
{
    if (d->verbose & (SCHED_VERBOSE_SIGNAL | SCHED_VERBOSE_ALL)) {
        const char* sname = signal ? signal->getName() : nullptr;
        VDL_SM_TRACE(*d, SCHED_VERBOSE_SIGNAL, kMap, "wait(threadSignal=%s, thread='%s')", sname ? sname : "(NULL)",
                     d->current_thread_name());
    }
    // The mapping's own signals are of one final class: an exact type test, cheaper than a cast.
    if (!signal || typeid(*signal) != typeid(scheduler_mapping_ThreadSignal))
        return;
    auto* ours = static_cast<scheduler_mapping_ThreadSignal*>(signal);
    thread_signal_core& core = *ours->core;
    VDL_SM_TRACE(*d, SCHED_VERBOSE_KERNEL, kMap, "wait(): sc_core::wait(thread_signal_event)");
    struct waiter {
        thread_signal_core& c;
        explicit waiter(thread_signal_core& core) : c(core) { ++c.waiters; }
        ~waiter()
        {
            if (--c.waiters == 0 && c.orphaned)
                delete &c;
        }
    } counted(core);
    // As the timed wait: the caller's entry is found before the switch, while it is still the
    // one last resumed, so that the hand-over between two threads never searches the table.
    sc_core::sc_simcontext* simc = sc_core::sc_curr_simcontext;
    if (!d->disable_ta) {
        sc_core::wait(core.event, simc);
        return;
    }
    sc_thread_entry* entry = d->waiting_entry(simc);
    sc_core::wait(core.event, simc);
    d->after_wait_inline(simc, entry);
}

void scheduler_mapping::setGlobalQuantum(uint64_t ticks)
{
    VDL_SM_TRACE(*d, SCHED_VERBOSE_SYNC, kMap, "setGlobalQuantum(ticks=%llu)", static_cast<unsigned long long>(ticks));
    d->global_quantum->set(sc_core::sc_time::from_value(ticks));
}

void scheduler_mapping::setGlobalQuantum(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source)
{
    setGlobalQuantum(d->cycles_to_ticks(cycles, source));
}

uint64_t scheduler_mapping::getGlobalQuantum()
{
    return d->global_quantum->get().value();
}

double scheduler_mapping::getGlobalQuantumSeconds()
{
    return d->ticks_to_seconds(getGlobalQuantum());
}

void scheduler_mapping::setMinSyncLatency(uint64_t ticks)
{
    VDL_SM_TRACE(*d, SCHED_VERBOSE_SYNC, kMap, "setMinSyncLatency(ticks=%llu)", static_cast<unsigned long long>(ticks));
    d->min_sync_latency = sc_core::sc_time::from_value(ticks).value();
}

void scheduler_mapping::setMinSyncLatency(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source)
{
    setMinSyncLatency(d->cycles_to_ticks(cycles, source));
}

uint64_t scheduler_mapping::getMinSyncLatency()
{
    return d->min_sync_latency;
}

double scheduler_mapping::getMinSyncLatencySeconds()
{
    return d->ticks_to_seconds(d->min_sync_latency);
}

void scheduler_mapping::reservedTicks(uint64_t) {}

void scheduler_mapping::reservedTicks(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source)
{
    reservedTicks(d->cycles_to_ticks(cycles, source));
}

uint64_t scheduler_mapping::getNextSyncPoint()
{
    // The kernel context exists: the constructor spawned the async thread in it.
    return d->next_sync_point(sc_core::sc_curr_simcontext);
}

double scheduler_mapping::getNextSyncPointSeconds()
{
    return d->ticks_to_seconds(getNextSyncPoint());
}

void scheduler_mapping::getSyncInfoSeconds(double* latency, double* next)
{
    const double l = getMinSyncLatencySeconds();
    if (latency)
        *latency = l;
    const double n = getNextSyncPointSeconds();
    if (next)
        *next = n;
}

void scheduler_mapping::getSyncInfo(uint64_t* latency, uint64_t* next)
{
    if (latency)
        *latency = d->min_sync_latency;
    const uint64_t n = getNextSyncPoint();
    if (next)
        *next = n;
}

uint64_t scheduler_mapping::getCurrentSimulatedTime()
{
    return sc_core::sc_get_curr_simcontext()->time_stamp().value();
}

double scheduler_mapping::getCurrentSimulatedTimeSeconds()
{
    return d->ticks_to_seconds(getCurrentSimulatedTime());
}

double scheduler_mapping::getSimulatedTimeResolution()
{
    return sc_core::sc_get_time_resolution().to_seconds();
}

void scheduler_mapping::setSimulatedTimeResolution(double seconds)
{
    sc_core::sc_set_time_resolution(seconds, sc_core::SC_SEC);
    d->resolution_seconds = 0.0;
}

bool scheduler_mapping::on_simulation_thread() const
{
    return d->on_simulation_thread();
}

vdl_simcontroller* scheduler_mapping::get_simcontroller() const
{
    return d->controller;
}

uint32_t scheduler_mapping::get_verbose_flags() const
{
    return d->verbose;
}

bool scheduler_mapping::get_disable_ta() const
{
    return d->disable_ta;
}

bool scheduler_mapping::get_timer_local_time() const
{
    return d->timer_local_time;
}

} // namespace vdl
