/*
 * Builds threads, an auto-reset event and timers with blocking callbacks on the simulation
 * scheduler. A Runnable belongs to itself while its thread runs, lists itself in
 * finished_runnables when its body ends, and is destroyed by a later reap. In the 64-bit timer an
 * expiry only sets signal_pending and notifies the event; threadBody then calls the owner's
 * callback and re-arms the timer. The 32-bit timer wraps the 64-bit one and narrows its counts.
 * The scheduler is obtained at init, so waiting or creating a thread before that is refused with a
 * message.
 */
#include <stdexcept>

#include "clocks/clock_controls.h"
#include "clocks/scheduler_threads.h"
#include "mfw/clock.h"
#include "mfw/scheduler_access.h"
#include "shell_properties.h"

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::connectPorts;

// ---- SchedulerThread ------------------------------------------------------------------------

Component__SchedulerThread::Component__SchedulerThread(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : gen::ComponentShell(
          "SchedulerThread", name, context, params,
          clocks::properties("SchedulerThread", "Other",
                             "A SchedulerThread instance represents a co-routine thread in the simulation.",
                             "0.11.34")) {
    finishControl();
    control.waitTicks.bindFunction([this](unsigned long ticks) { waitTicks(ticks); });
    control.setupThread.bindFunction(
        [this](unsigned int id, void* user, const mfw::SchedulerThreadParameters* p) { setupThread(id, user, p); });
    publishPort("clk_in", &clk_in);
    publishPort("control", &control);
    reapplyParameters();
}

Component__SchedulerThread::~Component__SchedulerThread() {
    // Finished runnables go; a running one is reachable only through its thread and stays.
    reap();
}

void Component__SchedulerThread::initCode() {
    scheduler_ = mfw::obtainSchedulerInterface(context(), "behavior init", getInstancePath().c_str());
    // Every instance starts with one thread, id 0, no user data and the default stack. Further
    // ones come from calls to the control port's setupThread.
    if (scheduler_) setupThread(0, nullptr, nullptr);
    else message(getInstancePath() + ": no scheduler, the component's threads cannot run", -2);
    forwardInit();
}

void Component__SchedulerThread::terminateCode() {
    reap();
    forwardTerminate();
}

// Turns a call made before init, or after a failed one, into a message naming the caller, instead
// of a null dereference.
bool Component__SchedulerThread::haveScheduler(const char* caller) {
    if (scheduler_) return true;
    message(getInstancePath() + ": " + caller + " called without a scheduler (before init)", -2);
    return false;
}

// Popping an entry destroys the Runnable and its thread, so this must not run on a thread that is
// already in the list.
void Component__SchedulerThread::reap() {
    while (!finished_runnables.empty()) finished_runnables.pop_back();
}

// Called at init for the first thread and through the control port for others. A null p means the
// default stack size.
void Component__SchedulerThread::setupThread(uint32_t id, void* user, const mfw::SchedulerThreadParameters* p) {
    if (!haveScheduler("setupThread")) return;
    auto runnable = std::make_unique<Runnable>(*this, id, user, p ? p->stackSize : kDefaultStackSize);
    runnable->thread.reset(scheduler_->createThread(getInstancePath().c_str(), runnable.get()));
    if (!runnable->thread) {
        // The runnable is still held by the unique_ptr here, so returning destroys it and running_
        // is not touched.
        message(getInstancePath() + ": the scheduler created no thread", -1);
        return;
    }
    // From here the thread owns the runnable until its body returns and lists it as finished.
    Runnable* r = runnable.release();
    ++running_;
    // Ownership is given up before the start: a body that finished while the unique_ptr still held
    // the runnable would give it two owners. After this line r must not be used, since the reap
    // below may destroy it.
    r->thread->start();
    reap();
}

// Without a clock the call returns at once, whatever the number of ticks. Otherwise the ticks are
// converted once, from the clock connected at this moment, and the caller sleeps for that time.
void Component__SchedulerThread::waitTicks(uint64_t ticks) {
    if (!haveScheduler("waitTicks")) return;
    if (clk_in.getClock.isUnbound()) {
        reap();
        return;
    }
    mfw::v1_scheduler::FrequencySource* source = clk_in.getClock();
    scheduler_->wait(mfw::clockCyclesToTimeUnits(ticks, source, scheduler_));
    // Frees the runnables that finished while this thread was asleep.
    reap();
}

// The instance path is stored at construction, so getName can return a pointer that lasts as long
// as the runnable.
Component__SchedulerThread::Runnable::Runnable(Component__SchedulerThread& o, uint32_t id, void* u, uint64_t stack)
    : owner(o), threadId(id), user(u), stackSize(stack), name_(o.getInstancePath()) {}

// The thread is destroyed explicitly while the other members still exist, since it was created
// with a pointer to this object and may use it until then.
Component__SchedulerThread::Runnable::~Runnable() { thread.reset(); }

const char* Component__SchedulerThread::Runnable::getName() { return name_.c_str(); }

// Only the stack size is known; other properties give 0 and false. value may be null when the
// caller wants just the answer whether a property is supported.
bool Component__SchedulerThread::Runnable::getThreadProperty(uint32_t property, uint64_t* value) {
    if (property == mfw::v1_scheduler::TP_STACK_SIZE) {
        if (value) *value = stackSize;
        return true;
    }
    if (value) *value = 0;
    return false;
}

// Runs on the new thread: it first yields through a zero-length wait, then calls the owner's body,
// and lists itself as finished as its last act.
void Component__SchedulerThread::Runnable::threadProc() {
    notStarted = false;
    if (owner.clk_in.getClock.isUnbound()) {
        // The cast selects the overload that takes a time. A plain 0 is also a null pointer
        // constant, and wait accepts a signal pointer as well.
        owner.scheduler_->wait(uint64_t(0));
        owner.reap();
    } else {
        owner.waitTicks(0);
    }
    if (!owner.control.threadProc.isUnbound()) owner.control.threadProc(threadId, user);
    // Destroyed by the next reap of another activity, never by its own thread.
    --owner.running_;
    // The list takes ownership with this line, so nothing after it may touch the object.
    owner.finished_runnables.emplace_back(this);
}

// ---- SchedulerThreadEvent -------------------------------------------------------------------

Component__SchedulerThreadEvent::Component__SchedulerThreadEvent(const char* name, mfw::SimulationContext* context,
                                                                 const mfw::Params& params)
    : gen::ComponentShell("SchedulerThreadEvent", name, context, params,
                          clocks::properties("SchedulerThreadEvent", "Other",
                                             "A SchedulerThreadEvent instance is an auto-reset boolean condition "
                                             "variable other threads can wait on.",
                                             "0.11.34")) {
    finishControl();
    control.wait.bindFunction([this]() { wait(); });
    control.notify.bindFunction([this]() { notify(); });
    publishPort("control", &control);
    reapplyParameters();
}

Component__SchedulerThreadEvent::~Component__SchedulerThreadEvent() = default;

void Component__SchedulerThreadEvent::initCode() {
    scheduler_ = mfw::obtainSchedulerInterface(context(), "behavior init", getInstancePath().c_str());
    if (scheduler_) {
        // Cleared again here so that an event that was terminated can be used after another init.
        terminated_ = false;
        wake_signal.reset(scheduler_->createThreadSignal(getInstancePath().c_str()));
    } else {
        message(getInstancePath() + ": no scheduler, the event cannot be waited on", -2);
    }
    forwardInit();
}

void Component__SchedulerThreadEvent::terminateCode() {
    // The terminate call is forwarded while the signal still exists; only then is the event closed
    // to new waits and the signal dropped.
    forwardTerminate();
    terminated_ = true;
    // Safe with a thread asleep on it: the scheduler leaves the kernel event to its waiters.
    wake_signal.reset();
}

// Both conditions are needed: the signal is missing before init, and terminated_ closes the event
// for good until the next init.
bool Component__SchedulerThreadEvent::haveSignal(const char* caller) {
    if (wake_signal && !terminated_) return true;
    message(getInstancePath() + ": " + caller + " called without a thread signal (outside init to terminate)", -2);
    return false;
}

// Returns at once, after a message, when there is no signal. A caller that waits in a loop must
// therefore test for the signal itself, as threadBody does.
void Component__SchedulerThreadEvent::wait() {
    if (!haveSignal("wait")) return;
    ++waiters_;
    scheduler_->wait(wake_signal.get());
    // Only the counter is touched after waking, because the signal may have been dropped while
    // this thread slept.
    --waiters_;
}

// Stays silent without a signal, unlike wait, so a late notification produces no message.
void Component__SchedulerThreadEvent::notify() {
    // Nobody can be waiting without a signal, so there is nothing to wake.
    if (wake_signal && !terminated_) wake_signal->notify();
}

// ---- ClockTimerThread64 ---------------------------------------------------------------------

namespace {
const char* const kClockTimerThread64Text =
    "A ClockTimerThread64 is a drop-in replacement for ClockTimer64. The main difference to the ClockTimer "
    "component is that the ClockTimerThread runs the signal() callback from a proper scheduler thread. This mean "
    "that the signal() function may directly or indirectly invoke wait() functions to wait for time or events. "
    "This is not allowed for the ClockTimer component which does not use a thread. Components which issue bus "
    "transactions from within the timer signal() callback must use ClockTimerThread(64) rather than "
    "ClockTimer(64).";
const char* const kClockTimerThreadText =
    "A ClockTimerThread(64) is a drop-in replacement for a ClockTimer(64) component. The main difference to the "
    "ClockTimer component is that the ClockTimerThread runs the signal() callback from a proper scheduler thread. "
    "This mean that the signal() function may directly or indirectly invoke wait() functions to wait for time or "
    "events. This is not allowed for the ClockTimer component which does not use a thread. Components which issue "
    "bus transactions from within the timer signal() callback must use ClockTimerThread(64) rather than "
    "ClockTimer(64).";
} // namespace

Component__ClockTimerThread64::Component__ClockTimerThread64(const char* name, mfw::SimulationContext* context,
                                                             const mfw::Params& params)
    : gen::ComponentShell("ClockTimerThread64", name, context, params,
                          clocks::properties("ClockTimerThread64", "Clocking", kClockTimerThread64Text, "0.11.34")) {
    mfw::ComponentBase* timer = createChild("timer");
    mfw::ComponentBase* thread = createChild("thread");
    mfw::ComponentBase* event = createChild("thread_event");
    // Kept beside the port connection because threadBody has to ask hasSignal, which it calls on
    // the object directly. The cast gives null for a child of another type, and threadBody then
    // returns instead of waiting.
    event_ = dynamic_cast<Component__SchedulerThreadEvent*>(event);
    finishControl();
    timer_control.cancel.bindFunction([this]() { cancel(); });
    timer_control.set.bindFunction([this](unsigned long ticks) { set(ticks); });
    timer_control.isSet.bindFunction([this]() { return isSet(); });
    timer_control.remaining.bindFunction([this]() -> unsigned long { return remaining(); });
    // The thread child calls this once from its own thread, and threadBody stays in its loop for
    // the life of that thread.
    thread_control.threadProc.bindFunction([this](unsigned int, void*) { threadBody(); });
    child_timer_callback.signal.bindFunction([this]() -> unsigned long { return expired(); });
    publishPort("timer_callback", &timer_callback);
    publishPort("timer_control", &timer_control);
    publishPort("clk_in", &clk_in);
    // The thread and the timer share one clock, so ticks mean the same for both.
    connectPorts(clk_in, childPort(thread, "clk_in"));
    connectPorts(clk_in, childPort(timer, "clk_in"));
    connectPorts(thread_control, childPort(thread, "control"));
    connectPorts(thread_event_control, childPort(event, "control"));
    connectPorts(childPort(timer, "timer_callback"), child_timer_callback);
    connectPorts(child_timer_control, childPort(timer, "timer_control"));
    reapplyParameters();
}

// Stops the child timer only. An expiry that has already set signal_pending is still served by the
// thread.
void Component__ClockTimerThread64::cancel() { child_timer_control.cancel(); }
void Component__ClockTimerThread64::set(uint64_t ticks) { mfw::callBoundBehaviourValue(child_timer_control.set, ticks); }
bool Component__ClockTimerThread64::isSet() { return child_timer_control.isSet(); }
uint64_t Component__ClockTimerThread64::remaining() { return child_timer_control.remaining(); }

void Component__ClockTimerThread64::resetCode(int level) {
    // An expiry not yet served stays pending: the thread serves it after the reset.
    forwardReset(level);
}

void Component__ClockTimerThread64::terminateCode() {
    // No expiry may reach the event once its signal is being taken down.
    stopping_ = true;
    child_timer_control.cancel();
    forwardTerminate();
}

// Called by the child timer, not on the serving thread, so it must not block. The flag is set
// before the notification because the thread decides by the flag and not by the wake itself. Two
// expiries before the thread runs are served as one.
uint64_t Component__ClockTimerThread64::expired() {
    signal_pending = true;
    thread_event_control.notify();
    return 0; // re-armed by the thread once the owner's callback has returned
}

// Sleeps until an expiry is pending, serves it, and begins again. The flag is tested before
// sleeping, so an expiry that arrived before the first wait or during a callback is served without
// waiting for another notification.
void Component__ClockTimerThread64::threadBody() {
    for (;;) {
        // A wake without a pending expiry (one cleared by a reset) sleeps again.
        while (!signal_pending) {
            // Checked before each wait, because wait returns at once without a signal and this
            // loop would then spin without giving up control.
            if (stopping_ || !event_ || !event_->hasSignal()) return;
            thread_event_control.wait();
        }
        // An expiry that is still pending when termination begins is dropped; the owner is not
        // called any more.
        if (stopping_) return;
        // Cleared before the callback, which may itself set the timer and block. An expiry during
        // that time sets the flag again and is served next; clearing afterwards would lose it.
        signal_pending = false;
        const uint64_t next = timer_callback.signal();
        // The new count starts when the callback returns, not at the expiry: a return of 100 after
        // a callback that waited 30 ticks puts the next expiry 130 ticks after the call. Zero
        // leaves the timer as the callback left it.
        if (next != 0) mfw::callBoundBehaviourValue(child_timer_control.set, next);
    }
}

// ---- ClockTimerThread -----------------------------------------------------------------------

Component__ClockTimerThread::Component__ClockTimerThread(const char* name, mfw::SimulationContext* context,
                                                         const mfw::Params& params)
    : gen::ComponentShell("ClockTimerThread", name, context, params,
                          clocks::properties("ClockTimerThread", "Clocking", kClockTimerThreadText, "0.11.34")) {
    mfw::ComponentBase* child = createChild("timer");
    timer_ = dynamic_cast<Component__ClockTimerThread64*>(child);
    // The handlers below call timer_ directly and without a check, so a child of another type is
    // refused here.
    if (!timer_) throw std::logic_error(getHierarchicalName() + ": child 'timer' is not a ClockTimerThread64");
    finishControl();
    timer_control.cancel.bindFunction([this]() { timer_->cancel(); });
    timer_control.set.bindFunction([this](unsigned int ticks) { timer_->set(static_cast<uint64_t>(ticks)); });
    timer_control.isSet.bindFunction([this]() { return timer_->isSet(); });
    // Cutting to 32 bits loses nothing, since the count is only ever set from a 32-bit value, by
    // set or by the callback's return.
    timer_control.remaining.bindFunction([this]() -> unsigned int { return static_cast<uint32_t>(timer_->remaining()); });
    // Runs on the child's thread, so the owner's callback may block here too. The result is
    // narrowed before it is widened, which leaves the upper half zero; a 0 still means no
    // re-arming.
    child_timer_callback.signal.bindFunction(
        [this]() -> unsigned long { return static_cast<uint64_t>(static_cast<uint32_t>(timer_callback.signal())); });
    publishPort("timer_callback", &timer_callback);
    publishPort("timer_control", &timer_control);
    publishPort("clk_in", &clk_in);
    connectPorts(clk_in, childPort(child, "clk_in"));
    connectPorts(childPort(child, "timer_callback"), child_timer_callback);
    reapplyParameters();
}

} // namespace Quorvel_Top_NMS
