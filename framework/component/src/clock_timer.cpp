#include "mfw/clock_timer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace mfw {

using v1_scheduler::FrequencySource;
using v1_scheduler::SchedulerInterfaceForComponents;

TimerCallbackPort::TimerCallbackPort() { addBehavior("signal", signal); }
TimerCallback64Port::TimerCallback64Port() { addBehavior("signal", signal); }

TimerControl::TimerControl() {
    addBehavior("cancel", cancel);
    addBehavior("set", set);
    addBehavior("isSet", isSet);
    addBehavior("remaining", remaining);
}

TimerControl64::TimerControl64() {
    addBehavior("cancel", cancel);
    addBehavior("set", set);
    addBehavior("isSet", isSet);
    addBehavior("remaining", remaining);
}

// ---- one-shot start-up callback -------------------------------------------------------

TimerAt0::TimerAt0(SchedulerInterfaceForComponents* scheduler, const std::string& name, Time0Callback* cb)
    : name_(name), callback_(cb) {
    if (scheduler) timer_ = scheduler->createTimer(name_.c_str(), this);
    if (timer_) timer_->set(0);
}

TimerAt0::~TimerAt0() { delete timer_; }

uint64_t TimerAt0::timerCallback() {
    if (callback_) callback_->atTime0();
    return 0;
}

// ---- shared implementation --------------------------------------------------------------

ClockTimer64_Impl::ClockTimer64_Impl(const std::string& name, SchedulerInterfaceForComponents* scheduler)
    : name_(name), scheduler_(scheduler) {
    timerAt0.reset(new TimerAt0(scheduler_, name_ + "_at_0", this));
    if (scheduler_) timer_ = scheduler_->createTimer(name_.c_str(), this);
}

ClockTimer64_Impl::~ClockTimer64_Impl() {
    if (observed_) observed_->removeObserver(this);
    observed_ = nullptr;
    source_ = nullptr;
    timerAt0.reset();
    delete timer_;
}

uint64_t ClockTimer64_Impl::cyclesToUnits(uint64_t ticks) {
    uint64_t units = clockCyclesToTimeUnits(ticks, frequency_, scheduler_);
    // At expiry a step of ticks shorter than one time unit still has to expire: 0 would stop the
    // count before it is done.
    return (ticks != 0 && units == 0) ? 1 : units;
}

void ClockTimer64_Impl::set(uint64_t ticks) {
    lastSet_ = ticks;
    if (!timer_) {
        // No scheduler: the count can only wait.
        if (!reportedNoTimer_) {
            reportedNoTimer_ = true;
            std::printf("%s: clock timer has no scheduler; the count waits\n", name_.c_str());
            std::fflush(stdout);
        }
        pendingTicks_ = ticks;
        pending_ = true;
        remainder_ = 0;
        return;
    }
    if (source_ && frequency_ != 0.0) {
        uint64_t step = std::min(ticks, maxChunk);
        remainder_ = ticks - step;
        pending_ = false;
        // Rounded to the nearest unit: a step shorter than half a unit calls back at once.
        timer_->set(clockCyclesToTimeUnits(step, frequency_, scheduler_));
    } else if (ticks == 0) {
        pending_ = false;
        remainder_ = 0;
        timer_->set(0);
    } else {
        timer_->cancel();
        pendingTicks_ = ticks;
        pending_ = true;
        remainder_ = 0;
    }
}

void ClockTimer64_Impl::cancel() {
    remainder_ = 0;
    pending_ = false;
    if (timer_) timer_->cancel();
}

bool ClockTimer64_Impl::isSet() { return (timer_ && timer_->isSet()) || pending_; }

uint64_t ClockTimer64_Impl::remaining() {
    if (pending_) return pendingTicks_;
    if (source_ && timer_) return timeUnitsToClockCycles(timer_->remaining(), frequency_, scheduler_) + remainder_;
    return 0;
}

uint64_t ClockTimer64_Impl::timerCallback() {
    uint64_t step;
    if (remainder_ != 0) {
        step = std::min(remainder_, maxChunk);
        remainder_ -= step;
    } else {
        uint64_t ticks = callUser();
        step = std::min(ticks, maxChunk);
        remainder_ = ticks - step;
    }
    if ((frequency_ == 0.0 || !source_) && step != 0) {
        // The clock stands: the whole outstanding count waits for it.
        pendingTicks_ = step + remainder_;
        remainder_ = 0;
        pending_ = true;
        return 0;
    }
    return cyclesToUnits(step);
}

void ClockTimer64_Impl::adoptClock(FrequencySource* s) {
    if (!s) {
        if (!source_) return;
        // Losing the clock while counting: keep the ticks still to go and wait for a clock. The
        // timer stays an observer of the source it lost, so that source's destruction (which a
        // clock's own destruction brings right after this push) still drops the count.
        bool active = isSet();
        uint64_t ticks = pending_ ? pendingTicks_ : remaining();
        pending_ = false;
        remainder_ = 0;
        if (timer_) timer_->cancel();
        source_ = nullptr;
        frequency_ = 0.0;
        if (active) set(ticks);
        return;
    }
    if (observed_) observed_->removeObserver(this);
    observed_ = nullptr;
    source_ = s;
    notifyFrequencyChanged(s);
    s->addObserver(this);
    observed_ = s;
}

void ClockTimer64_Impl::notifyFrequencyChanged(FrequencySource*) {
    if (!source_) return;
    double newFrequency = source_->getFrequency();
    uint64_t ticks;
    if (newFrequency == frequency_) {
        if (!pending_) return;
        ticks = pendingTicks_;
    } else {
        ticks = pending_ ? pendingTicks_ : remaining();
    }
    bool active = isSet();
    pending_ = false;
    remainder_ = 0;
    if (timer_) timer_->cancel();
    frequency_ = newFrequency;
    if (active) set(ticks);
}

void ClockTimer64_Impl::notifyFrequencySourceDestroyed(FrequencySource*) {
    source_ = nullptr;
    observed_ = nullptr;
    remainder_ = 0;
    pending_ = false;
    if (timer_) timer_->cancel();
}

// ---- components ------------------------------------------------------------------------

template <class CallbackPort, class ControlPort, class Tick>
ClockTimerT<CallbackPort, ControlPort, Tick>::ClockTimerT(const std::string& name, SimulationContext* context)
    : ComponentWithSchedulerAccess(name, context) {
    impl_.reset(new Impl(this, getHierarchicalName(), scheduler));
    publishSlavePort("clk_in", &clkIn_);
    publishMasterPort("timer_callback", &timerCallback_);
    publishSlavePort("timer_control", &timerControl_);
    clkIn_.setClock.bindImplementation(this, &ClockTimerT::setClock);
    timerCallback_.signal.bindDefaultImplementation(this, &ClockTimerT::noCallback);
    timerControl_.cancel.bindImplementation(this, &ClockTimerT::cancelImpl);
    timerControl_.set.bindImplementation(this, &ClockTimerT::setImpl);
    timerControl_.isSet.bindImplementation(this, &ClockTimerT::isSetImpl);
    timerControl_.remaining.bindImplementation(this, &ClockTimerT::remainingImpl);
    controlPort().serializeState.bindImplementation(this, &ClockTimerT::serializeState);
}

template <class CallbackPort, class ControlPort, class Tick>
ClockTimerT<CallbackPort, ControlPort, Tick>::~ClockTimerT() {
    clkIn_.disconnectAll();
}

template <class CallbackPort, class ControlPort, class Tick>
void ClockTimerT<CallbackPort, ControlPort, Tick>::serialize(const char* name, cp::SerializationInterface* s) {
    std::string t;
    bool saving = s->takesFromComponent();
    if (saving) t = impl_->isSet() ? std::to_string(static_cast<Tick>(impl_->remaining())) : "None";
    s->field(name, &t);
    if (saving) return;
    if (t == "None") {
        impl_->cancel();
        return;
    }
    bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit((unsigned char)c); });
    if (!digits) {
        std::string m = getHierarchicalName() + ": timer state '" + t + "' is not a tick count; timer cancelled";
        s->message(m.c_str());
        impl_->cancel();
        return;
    }
    impl_->set(static_cast<Tick>(std::strtoull(t.c_str(), nullptr, 10)));
}

template class ClockTimerT<TimerCallbackPort, TimerControl, uint32_t>;
template class ClockTimerT<TimerCallback64Port, TimerControl64, uint64_t>;

} // namespace mfw
