// Clock timers: call a component back after a number of ticks of the clock on
// "clk_in"; the callback's answer is the number of ticks to the next call (0 stops).
// A running count keeps its remaining ticks across frequency changes, waits while
// the clock stands or is missing, and is scheduled in steps of at most 2^30 ticks.
#pragma once

#include "cp/serialization.h"
#include "mfw/clock.h"
#include "mfw/scheduler_access.h"
#include "mfw/standard_ports.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mfw {

class TimerCallbackPort : public Port {
public:
    TimerCallbackPort();
    PeerConnector<uint32_t()> signal;
};

class TimerCallback64Port : public Port {
public:
    TimerCallback64Port();
    PeerConnector<uint64_t()> signal;
};

class TimerControl : public Port {
public:
    TimerControl();
    SlaveConnector<void()> cancel;
    SlaveConnector<void(uint32_t)> set;
    SlaveConnector<bool()> isSet;
    SlaveConnector<uint32_t()> remaining;
};

class TimerControl64 : public Port {
public:
    TimerControl64();
    SlaveConnector<void()> cancel;
    SlaveConnector<void(uint64_t)> set;
    SlaveConnector<bool()> isSet;
    SlaveConnector<uint64_t()> remaining;
};

// A one-shot zero-delay callback at start-up.
class TimerAt0 : public v1_scheduler::TimerCallback {
public:
    class Time0Callback {
    public:
        virtual ~Time0Callback() = default;
        virtual void atTime0() = 0;
    };
    TimerAt0(v1_scheduler::SchedulerInterfaceForComponents* scheduler, const std::string& name, Time0Callback* cb);
    ~TimerAt0() override;
    const char* getName() override { return name_.c_str(); }
    uint64_t timerCallback() override;

private:
    v1_scheduler::Timer* timer_ = nullptr;
    std::string name_;
    Time0Callback* callback_;
};

// The shared implementation of both timer widths.
class ClockTimer64_Impl : public v1_scheduler::TimerCallback,
                          public TimerAt0::Time0Callback,
                          public v1_scheduler::FrequencyObserver {
public:
    static constexpr uint64_t kMaxChunk = 0x40000000ull;

    ClockTimer64_Impl(const std::string& name, v1_scheduler::SchedulerInterfaceForComponents* scheduler);
    ~ClockTimer64_Impl() override;

    const char* getName() override { return name_.c_str(); }
    uint64_t timerCallback() override;
    void atTime0() override {}
    void notifyFrequencyChanged(v1_scheduler::FrequencySource* source) override;
    void notifyFrequencySourceDestroyed(v1_scheduler::FrequencySource* source) override;

    void set(uint64_t ticks);
    void cancel();
    bool isSet();
    uint64_t remaining();
    // "clk_in" "setClock": losing the clock parks the outstanding ticks until a clock comes, or
    // drops them when the lost source is destroyed.
    void adoptClock(v1_scheduler::FrequencySource* source);

    double frequency() const { return frequency_; }
    bool isParked() const { return pending_; }
    uint64_t lastSet() const { return lastSet_; }

protected:
    virtual uint64_t callUser() = 0;

private:
    uint64_t cyclesToUnits(uint64_t ticks);

    uint64_t maxChunk = kMaxChunk;
    std::string name_;
    v1_scheduler::SchedulerInterfaceForComponents* scheduler_;
    v1_scheduler::Timer* timer_ = nullptr;
    v1_scheduler::FrequencySource* source_ = nullptr;
    // The source whose observers hold this timer: its clock, or the one it lost while parked.
    v1_scheduler::FrequencySource* observed_ = nullptr;
    std::unique_ptr<TimerAt0> timerAt0;
    double frequency_ = 0.0;
    uint64_t remainder_ = 0;
    uint64_t pendingTicks_ = 0;
    bool pending_ = false;
    uint64_t lastSet_ = 0;
    bool reportedNoTimer_ = false;
};

template <class CallbackPort, class ControlPort, class Tick>
class ClockTimerT : public ComponentWithSchedulerAccess, public cp::Serializable {
public:
    ClockTimerT(const std::string& name, SimulationContext* context);
    ~ClockTimerT() override;

    void serialize(const char* name, cp::SerializationInterface* s) override;

    ClockSignal& clockIn() { return clkIn_; }
    CallbackPort& timerCallbackPort() { return timerCallback_; }
    ControlPort& timerControlPort() { return timerControl_; }
    ClockTimer64_Impl& impl() { return *impl_; }

private:
    class Impl : public ClockTimer64_Impl {
    public:
        Impl(ClockTimerT* owner, const std::string& name, v1_scheduler::SchedulerInterfaceForComponents* s)
            : ClockTimer64_Impl(name, s), owner_(owner) {}

    protected:
        uint64_t callUser() override { return static_cast<uint64_t>(owner_->timerCallback_.signal()); }

    private:
        ClockTimerT* owner_;
    };

    Tick noCallback() { return 0; }
    void cancelImpl() { impl_->cancel(); }
    void setImpl(Tick ticks) { impl_->set(static_cast<uint64_t>(ticks)); }
    bool isSetImpl() { return impl_->isSet(); }
    Tick remainingImpl() { return static_cast<Tick>(impl_->remaining()); }
    void setClock(v1_scheduler::FrequencySource* s) { impl_->adoptClock(s); }
    void serializeState(const char* name, cp::SerializationInterface* s) { serialize(name, s); }

    std::unique_ptr<Impl> impl_;
    ClockSignal clkIn_;
    CallbackPort timerCallback_;
    ControlPort timerControl_;
};

class ClockTimer : public ClockTimerT<TimerCallbackPort, TimerControl, uint32_t> {
public:
    ClockTimer(const std::string& name, SimulationContext* context) : ClockTimerT(name, context) {}
};

class ClockTimer64 : public ClockTimerT<TimerCallback64Port, TimerControl64, uint64_t> {
public:
    ClockTimer64(const std::string& name, SimulationContext* context) : ClockTimerT(name, context) {}
};

using ClockTimerFactory = SchedulerComponentFactory0<ClockTimer>;
inline ComponentFactory* newClockTimerFactory() { return ClockTimerFactory::create(); }
using ClockTimer64Factory = SchedulerComponentFactory0<ClockTimer64>;

extern template class ClockTimerT<TimerCallbackPort, TimerControl, uint32_t>;
extern template class ClockTimerT<TimerCallback64Port, TimerControl64, uint64_t>;

} // namespace mfw
