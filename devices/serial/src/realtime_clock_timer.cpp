#include "serial/realtime_clock_timer.h"

#include "gen/component_factory.h"
#include "vrtapi/huve_types.h"

#include <chrono>
#include <limits>

namespace realtime_timer {

namespace {
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
constexpr uint64_t kNsPerSecond = 1000000000u;
} // namespace

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void EventQueue::push(const Event& event) {
    {
        std::lock_guard<std::mutex> g(lock_);
        while (events_.size() >= capacity_) events_.pop_front();
        events_.push_back(event);
    }
    wake_.notify_one();
}

Event EventQueue::pop() {
    std::unique_lock<std::mutex> l(lock_);
    wake_.wait(l, [this] { return !events_.empty(); });
    Event e = events_.front();
    events_.pop_front();
    return e;
}

Event EventQueue::optional_pop_return_front(int64_t deadline) {
    std::unique_lock<std::mutex> l(lock_);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    for (;;) {
        if (!events_.empty()) {
            Event e = events_.front();
            events_.pop_front();
            return e;
        }
        if (steadyNanoseconds() >= deadline) return Event{Event::Timeout, 0, 0};
        wake_.wait_until(l, until);
    }
}

uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency) {
    if (frequency == 0) return kMaxInterval;
    unsigned __int128 ns = (static_cast<unsigned __int128>(ticks) * kNsPerSecond + frequency - 1) / frequency;
    return ns > kMaxInterval ? kMaxInterval : static_cast<uint64_t>(ns);
}

uint64_t nanosecondsToTicks(uint64_t ns, uint64_t frequency) {
    if (ns == 0) return 0;
    unsigned __int128 t = static_cast<unsigned __int128>(ns) * frequency / kNsPerSecond;
    return t > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(t);
}

} // namespace realtime_timer

using realtime_timer::Event;

RealtimeClockTimerHUVE::RealtimeClockTimerHUVE(RealtimeClockTimer*, const std::string& name,
                                               mfw::SimulationContext* context)
    : qzs::HUVEInterface(name, context) {
    vrtapi::setText(features.targetName, "RealtimeClockTimer");
    vrtapi::setText(features.targetVersion, "0.11.34");
}

RealtimeClockTimer::RealtimeClockTimer(const char* name, mfw::SimulationContext* context, const mfw::Params&)
    : RealtimeClockTimer(std::string(name), context) {}

RealtimeClockTimer::RealtimeClockTimer(const std::string& name, mfw::SimulationContext* context)
    : mfw::Component(name, context),
      huve_(new RealtimeClockTimerHUVE(this, "RealtimeClockTimer", context)),
      async_signal_handler(new mfw::AsyncSignal(name + ":async_signal_handler", context)) {
    publishPeerPort("set_frequency", &setFrequency_);
    publishPeerPort("timer_control", &timerControl_);
    publishPeerPort("timer_callback", &timerCallback_);
    setFrequency_.setValue.bindFunction([this](unsigned long hz) { setFrequency(hz); });
    timerControl_.set.bindFunction([this](uint64_t ticks) { set(ticks); });
    timerControl_.cancel.bindFunction([this]() { cancel(); });
    timerControl_.isSet.bindFunction([this]() { return isSet(); });
    timerControl_.remaining.bindFunction([this]() { return remaining(); });
    async_signal_handler->callbackPort().signal.bindImplementation(this, &RealtimeClockTimer::expire);
    controlPort().init.bindImplementation(this, &RealtimeClockTimer::onInit);
    controlPort().terminate.bindImplementation(this, &RealtimeClockTimer::onTerminate);
    addHUVEInterface("", huve_.get());
}

RealtimeClockTimer::~RealtimeClockTimer() {
    stopThread();
    removeHUVEInterface("");
}

void RealtimeClockTimer::setFrequency(uint64_t hz) { frequency_ = hz; }

void RealtimeClockTimer::set(uint64_t ticks) {
    if (frequency_ == 0) {
        frequency_ = kDefaultFrequency;
    } else if (1000000000u / frequency_ * frequency_ != 1000000000u) {
        printMessage(0, "%s: accuracy problem - frequency should be a divisor of 10^9\n",
                     getHierarchicalName().c_str());
    }
    interval_ = realtime_timer::ticksToNanoseconds(ticks, frequency_);
    setTime_ = realtime_timer::steadyNanoseconds();
    // The timer thread's wait: a deadline beyond int64 is never reached anyway.
    const int64_t deadline = interval_ > static_cast<uint64_t>(realtime_timer::kNever - setTime_) ? realtime_timer::kNever
                                                                                   : setTime_ + static_cast<int64_t>(interval_);
    active_ = true;
    ++generation_;
    queue_.push(Event{Event::Set, deadline, generation_});
    if (!thread_.joinable()) thread_ = std::thread(&RealtimeClockTimer::threadMain, this);
}

void RealtimeClockTimer::cancel() {
    if (!active_) return;
    active_ = false;
    queue_.push(Event{Event::Cancel, 0, 0});
}

uint64_t RealtimeClockTimer::remaining() const {
    if (!active_) return 0;
    const int64_t elapsed = realtime_timer::steadyNanoseconds() - setTime_;
    if (elapsed < 0) return realtime_timer::nanosecondsToTicks(interval_, frequency_);
    if (static_cast<uint64_t>(elapsed) >= interval_) return 0;
    return realtime_timer::nanosecondsToTicks(interval_ - static_cast<uint64_t>(elapsed), frequency_);
}

void RealtimeClockTimer::threadMain() {
    bool pending = false;
    int64_t deadline = 0;
    uint64_t generation = 0;
    for (;;) {
        Event e = pending ? queue_.optional_pop_return_front(deadline) : queue_.pop();
        switch (e.type) {
        case Event::Set:
            pending = true;
            deadline = e.time;
            generation = e.generation;
            break;
        case Event::Cancel: pending = false; break;
        case Event::Timeout:
            pending = false;
            firedGeneration_.store(generation, std::memory_order_release);
            async_signal_handler->signal();
            break;
        case Event::Exit: return;
        default: break;
        }
    }
}

void RealtimeClockTimer::expire() {
    if (!active_) return; // cancelled after the deadline passed
    // An expiry of an earlier set that was replaced before this callback ran.
    if (firedGeneration_.load(std::memory_order_acquire) != generation_) return;
    active_ = false;
    uint64_t next = timerCallback_.signal.isUnbound() ? 0 : timerCallback_.signal();
    if (next != 0) timerControl_.set(next);
}

void RealtimeClockTimer::onInit() {
    // The thread, once started, stays until terminate.
    frequency_ = 0;
}

void RealtimeClockTimer::onTerminate() {
    timerControl_.cancel();
    stopThread();
}

void RealtimeClockTimer::stopThread() {
    if (!thread_.joinable()) return;
    queue_.push(Event{Event::Exit, 0, 0});
    thread_.join();
}

mfw::ComponentFactory* new_RealtimeClockTimerComponentFactory() { return new RealtimeClockTimerComponentFactory(); }
static gen::ComponentFactoryRegistration gRealtimeClockTimerRegistration("RealtimeClockTimer",
                                                                          &new_RealtimeClockTimerComponentFactory);
