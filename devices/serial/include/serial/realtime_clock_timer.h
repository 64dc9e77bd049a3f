// A 64-bit timer whose intervals run in host time: a set of n ticks at the frequency on
// "set_frequency" waits n / f seconds on the host's steady clock in a thread of its own, then
// calls "timer_callback" "signal" on the simulation thread (through an asynchronous signal).
// Type "RealtimeClockTimer".
#pragma once

#include "gen/component_factory.h"
#include "mfw/async_signal.h"
#include "mfw/clock_timer.h"
#include "mfw/component.h"
#include "mfw/huve_interface.h"
#include "mfw/parameters.h"
#include "mfw/standard_ports.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace realtime_timer {

// Steady-clock time in nanoseconds.
int64_t steadyNanoseconds();

struct Event {
    enum Type : uint32_t { Set = 0, Cancel = 1, Timeout = 2, Exit = 3 };
    uint32_t type = Timeout;
    int64_t time = 0;        // Set: the deadline in steady-clock nanoseconds
    uint64_t generation = 0; // Set: which set it belongs to
};

// From the simulation thread to the timer thread; when full the oldest event is dropped.
class EventQueue {
public:
    explicit EventQueue(std::size_t capacity = 1) : capacity_(capacity ? capacity : 1) {}
    void push(const Event& event);
    // Waits for an event.
    Event pop();
    // An event if one arrives before `deadline` (steady-clock nanoseconds), else Timeout.
    Event optional_pop_return_front(int64_t deadline);

private:
    std::size_t capacity_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Event> events_;
};

// The longest interval: 2^63 ns.
constexpr uint64_t kMaxInterval = uint64_t(1) << 63;
// Ticks at `frequency` as nanoseconds, rounded up to the clock's whole nanoseconds so an
// expiry is never early; at most kMaxInterval.
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency);
// Nanoseconds as whole ticks at `frequency` (rounded down); saturates.
uint64_t nanosecondsToTicks(uint64_t ns, uint64_t frequency);

} // namespace realtime_timer

class RealtimeClockTimer;

class RealtimeClockTimerHUVE : public qzs::HUVEInterface {
public:
    RealtimeClockTimerHUVE(RealtimeClockTimer* timer, const std::string& name, mfw::SimulationContext* context);
};

class RealtimeClockTimer : public mfw::Component {
public:
    static constexpr uint64_t kDefaultFrequency = 100000000; // assumed while none was given

    RealtimeClockTimer(const std::string& name, mfw::SimulationContext* context);
    RealtimeClockTimer(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~RealtimeClockTimer() override;

    // Behaviours (simulation thread).
    void setFrequency(uint64_t hz);
    void set(uint64_t ticks);
    void cancel();
    bool isSet() const { return active_; }
    uint64_t remaining() const;
    // The asynchronous signal's callback: runs the client's "signal" unless the expiry is stale.
    void expire();

    void onInit();
    void onTerminate();

    mfw::ValuePort64& frequencyPort() { return setFrequency_; }
    mfw::TimerControl64& controlPort64() { return timerControl_; }
    mfw::TimerCallback64Port& callbackPort() { return timerCallback_; }
    uint64_t frequency() const { return frequency_; }
    bool threadRunning() const { return thread_.joinable(); }

private:
    void threadMain();
    void stopThread();

    mfw::ValuePort64 setFrequency_;
    mfw::TimerCallback64Port timerCallback_;
    mfw::TimerControl64 timerControl_;
    std::unique_ptr<RealtimeClockTimerHUVE> huve_;
    uint64_t frequency_ = 0;
    bool active_ = false;
    // The deadline is setTime_ + interval_: an interval of 2^63 ns ends beyond int64.
    int64_t setTime_ = 0;
    uint64_t interval_ = 0;
    uint64_t generation_ = 0;
    realtime_timer::EventQueue queue_{1};
    std::atomic<uint64_t> firedGeneration_{0};
    std::thread thread_;
    std::unique_ptr<mfw::AsyncSignal> async_signal_handler;
};

// Describes the component; its instantiate builds a timer. Nothing in the platform makes one.
class RealtimeClockTimerComponentFactory : public gen::ComponentFactoryClass<RealtimeClockTimer> {
public:
    RealtimeClockTimerComponentFactory() : gen::ComponentFactoryClass<RealtimeClockTimer>("RealtimeClockTimer") {}
};
mfw::ComponentFactory* new_RealtimeClockTimerComponentFactory();
