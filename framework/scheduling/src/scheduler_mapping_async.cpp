// Scheduler mapping: asynchronous callbacks, posted work and stop requests.
#include "scheduler_mapping_impl.h"

#include <algorithm>
#include <utility>

#include "vdl/simcontroller.h"

namespace vdl {

namespace {
// Carries work and stop requests from other threads to the SystemC simulation thread. Requests go
// through two channels, one for callbacks and one for stops, each pairing an atomic pending flag
// with a kernel event. post() sets the flag and arranges the event, and async_thread_proc() tests
// the flags, stops first, and waits when both are clear. The callback queue is guarded by
// callback_lock, and its flag is cleared only under that lock.
const char* const kMap = "vdl::scheduler_mapping";

// A one-shot function queued with the scheduler callbacks; frees itself once run.
class posted_function : public mfw::v1_scheduler::SchedulerCallback {
public:
    explicit posted_function(std::function<void()> fn) : fn_(std::move(fn)) {}
    const char* getName() override { return "vdl::posted_function"; }
    void schedulerCallback() override
    {
        // Takes ownership before the call, so the object is freed even if the function throws. It
        // must therefore come from new and run at most once.
        std::unique_ptr<posted_function> self(this);
        if (fn_)
            fn_();
    }

private:
    std::function<void()> fn_;
};
} // namespace

async_request::async_request(const char* name, scheduler_mapping* m) : sc_core::sc_prim_channel(name), mapping(m) {}

void async_request::update()
{
    // Runs in the kernel's update phase after async_request_update(). The request may have been
    // served since it was posted, and then a leftover notification is cancelled.
    if (pending.load(std::memory_order_acquire))
        event.notify(sc_core::SC_ZERO_TIME);
    else
        event.cancel();
}

// Any thread. Only the first post of a pending channel reaches the kernel; the
// test-and-set is one atomic exchange.
void scheduler_mapping::impl::post(async_request& channel, uint32_t bit, const char* text)
{
    if (channel.pending.load(std::memory_order_acquire))
        return;
    VDL_SM_TRACE(*this, bit, kMap, "%s", text);
    if (channel.pending.exchange(true, std::memory_order_acq_rel))
        return;
    // sc_event::notify() may not be called from a foreign thread, so other threads ask the kernel
    // to run update(), which notifies on their behalf.
    if (on_simulation_thread())
        channel.event.notify(sc_core::SC_ZERO_TIME);
    else
        channel.async_request_update();
}

void scheduler_mapping::addCallback(mfw::v1_scheduler::SchedulerCallback* callback)
{
    VDL_SM_TRACE(*d, SCHED_VERBOSE_CALLBACK, kMap, "addCallback()");
    if (!callback)
        return;
    // The lock spans both the push and the post. process_async_callbacks() clears the flag under
    // the same lock, so a new entry is either seen by its loop or posted after the clearing.
    mfw::MutexLock lock(d->callback_lock);
    d->pending_callbacks.push_back(callback);
    d->post(*d->callback_channel, SCHED_VERBOSE_CALLBACK, "addCallback(): setting pending_callbacks...");
}

void scheduler_mapping::removeCallback(mfw::v1_scheduler::SchedulerCallback* callback)
{
    VDL_SM_TRACE(*d, SCHED_VERBOSE_CALLBACK, kMap, "removeCallback()");
    mfw::MutexLock lock(d->callback_lock);
    auto& q = d->pending_callbacks;
    // Removes every occurrence, since a callback added twice is queued twice. The pending flag
    // stays set; the async thread then finds an empty queue and clears it.
    q.erase(std::remove(q.begin(), q.end(), callback), q.end());
}

void scheduler_mapping::post_to_simulation_thread(std::function<void()> fn)
{
    addCallback(new posted_function(std::move(fn)));
}

void scheduler_mapping::call_on_simulation_thread(std::function<void()> fn)
{
    // On the simulation thread the function runs at once, ahead of anything queued, and its
    // exceptions reach the caller. Elsewhere the call returns without waiting for it.
    if (d->on_simulation_thread())
        fn();
    else
        post_to_simulation_thread(std::move(fn));
}

void scheduler_mapping::impl::drop_posted_functions()
{
    mfw::MutexLock lock(callback_lock);
    // Only posted_function objects are owned by the queue; other callbacks are dropped without
    // being deleted.
    for (mfw::v1_scheduler::SchedulerCallback*& cb : pending_callbacks)
        if (auto* fn = dynamic_cast<posted_function*>(cb)) {
            delete fn;
            cb = nullptr;
        }
    pending_callbacks.clear();
}

void scheduler_mapping::impl::process_async_callbacks()
{
    callback_lock.lock();
    VDL_SM_TRACE(*this, SCHED_VERBOSE_CALLBACK, kMap, "process_async_callbacks()");
    while (!pending_callbacks.empty()) {
        mfw::v1_scheduler::SchedulerCallback* cb = pending_callbacks.front();
        pending_callbacks.pop_front();
        // Callbacks run unlocked, so they can add or remove entries. If A and B are queued and A
        // adds C, the flag is still set and post() returns early, but this loop runs C after B.
        callback_lock.unlock();
        try {
            cb->schedulerCallback();
        } catch (...) {
            callback_lock.lock();
            // Leave the channel consistent for the callbacks still queued.
            if (pending_callbacks.empty()) {
                callback_channel->pending.store(false);
                callback_channel->event.cancel();
            } else {
                // The flag stays set here, so later posts return early and would not notify; the
                // remaining entries need this notification.
                callback_channel->event.notify(sc_core::SC_ZERO_TIME);
            }
            callback_lock.unlock();
            throw;
        }
        callback_lock.lock();
    }
    VDL_SM_TRACE(*this, SCHED_VERBOSE_CALLBACK, kMap, "clear_pending_async_callbacks()");
    callback_channel->pending.store(false, std::memory_order_release);
    callback_channel->event.cancel();
    callback_lock.unlock();
}

void scheduler_mapping::impl::async_thread_proc()
{
    simulation_thread.store(std::this_thread::get_id());
    for (;;) {
        // The flags, not the events, decide what to do, so a request posted while this thread was
        // busy is found on the next pass. A stop is acknowledged before queued callbacks run.
        if (stop_request_channel->pending.load(std::memory_order_acquire)) {
            VDL_SM_TRACE(*this, SCHED_VERBOSE_STOP, kMap, "stop_acknowledge_from_async_stop_thread()");
            self->stopAcknowledge(clear_stop_request_proxy.get());
        } else if (callback_channel->pending.load(std::memory_order_acquire)) {
            process_async_callbacks();
        } else {
            VDL_SM_TRACE(*this, SCHED_VERBOSE_STOP, kMap, "async_thread_proc(): waiting for async request...");
            // The kernel owns the sc_event_or_list the expression builds and frees it; a named
            // list would stay with this thread's stack, which ends waiting and is never unwound.
            sc_core::wait(stop_request_channel->event | callback_channel->event);
        }
    }
}

void scheduler_mapping::stopRequest()
{
    if (!d->on_simulation_thread()) {
        VDL_SM_TRACE(*d, SCHED_VERBOSE_STOP, kMap, "stopRequest() from non-simulation thread");
        d->post(*d->stop_request_channel, SCHED_VERBOSE_STOP, "push_stop_request(): setting stop_request...");
        return;
    }
    // The current process is looked up only on the simulation thread and while the kernel runs;
    // otherwise the stop goes to the channel.
    scheduler_mapping_Thread* owner = sc_core::sc_is_running() ? d->current_thread_owner() : nullptr;
    if (owner && owner->runnable) {
        VDL_SM_TRACE(*d, SCHED_VERBOSE_STOP, kMap, "stopRequest() from simulation thread (sending stop request to %s)",
                     "current runnable");
        if (owner->stopRequest())
            return;  // the runnable acknowledges at its next safe point
    } else {
        VDL_SM_TRACE(*d, SCHED_VERBOSE_STOP, kMap, "stopRequest() from simulation thread (sending stop request to %s)",
                     "scheduler adapter itself");
    }
    // Also reached when the runnable's stopRequest() returned false, leaving the async thread to
    // acknowledge the stop.
    d->post(*d->stop_request_channel, SCHED_VERBOSE_STOP, "push_stop_request(): setting stop_request...");
}

void scheduler_mapping::stopAcknowledge(mfw::v1_scheduler::SchedulerRunnable* runnable)
{
    if (d->verbose & (SCHED_VERBOSE_STOP | SCHED_VERBOSE_ALL)) {
        const char* n = runnable ? runnable->getName() : nullptr;
        VDL_SM_TRACE(*d, SCHED_VERBOSE_STOP, kMap,
                     "stopAcknowledge(runnable->getName()=%s) enter (pausing (blocking) simulation)", n ? n : "(NULL)");
    }
    // Without a controller the stop is cleared at once. For the async thread's proxy,
    // clearStopRequest() leads to clear_stop_request(), which resets the channel.
    if (d->controller)
        d->controller->stop_acknowledge(runnable);
    else if (runnable)
        runnable->clearStopRequest();
    if (d->verbose & (SCHED_VERBOSE_STOP | SCHED_VERBOSE_ALL)) {
        const char* n = runnable ? runnable->getName() : nullptr;
        VDL_SM_TRACE(*d, SCHED_VERBOSE_STOP, kMap, "stopAcknowledge(runnable->getName()=%s) leave (resuming simulation)",
                     n ? n : "(NULL)");
    }
}

void scheduler_mapping::clear_stop_request()
{
    VDL_SM_TRACE(*d, SCHED_VERBOSE_STOP, kMap, "clear_stop_request()");
    // Until this store, further stop posts return early and async_thread_proc() keeps finding the
    // request.
    d->stop_request_channel->pending.store(false, std::memory_order_release);
    d->stop_request_channel->event.cancel();
}

} // namespace vdl
