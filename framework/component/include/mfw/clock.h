// The clock tree: frequency sources with observers, the 1 Hz master clock and
// clock dividers (output = input x mul / div), plus the tick/time conversions.
// Simulation thread only; notifications run synchronously down the tree.
#pragma once

#include "mfw/scheduler_access.h"
#include "mfw/standard_ports.h"
#include "mfw/v1_scheduler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mfw {

// Clock cycles to scheduler time units: cycles / frequency / resolution, rounded;
// 0 for a missing source or a frequency that is not positive.
uint64_t clockCyclesToTimeUnits(uint64_t cycles, v1_scheduler::FrequencySource* source,
                                v1_scheduler::SchedulerInterfaceForComponents* scheduler);
uint64_t clockCyclesToTimeUnits(uint64_t cycles, double frequency,
                                v1_scheduler::SchedulerInterfaceForComponents* scheduler);
// Time units to cycles: units x resolution x frequency, rounded; 0 at 0 Hz.
uint64_t timeUnitsToClockCycles(uint64_t units, double frequency,
                                v1_scheduler::SchedulerInterfaceForComponents* scheduler);

// Observers are told in the order they were added, so runs repeat exactly.
class FrequencySourceWithObservers : public v1_scheduler::FrequencySource {
public:
    ~FrequencySourceWithObservers() override;
    void addObserver(v1_scheduler::FrequencyObserver* o) override;
    void removeObserver(v1_scheduler::FrequencyObserver* o) override;
    void notifyObservers() override;
    std::size_t observerCount() const { return index_.size(); }

protected:
    // Tells every observer that this source goes away; derived destructors call it
    // while their own state is still intact.
    void destroyObservers();

private:
    void compact();

    // Insertion order; removed entries are left as null until no pass is running.
    std::vector<v1_scheduler::FrequencyObserver*> observers_;
    std::unordered_map<v1_scheduler::FrequencyObserver*, std::size_t> index_;
    std::size_t removed_ = 0;
    int passes_ = 0;
    bool destroying_ = false;
};

class FrequencyConstant1Hz : public FrequencySourceWithObservers {
public:
    explicit FrequencyConstant1Hz(const std::string& name) : name_(name) {}
    ~FrequencyConstant1Hz() override { destroyObservers(); }
    const char* getName() override { return name_.c_str(); }
    const char* getPath() override { return name_.c_str(); }
    double getFrequency() override { return 1.0; }

private:
    std::string name_;
};

class ClockTraceSources;

class FrequencyMultiplier : public FrequencySourceWithObservers, public v1_scheduler::FrequencyObserver {
public:
    FrequencyMultiplier(const std::string& name, ClockTraceSources* trace) : name_(name), trace_(trace) {}
    ~FrequencyMultiplier() override;

    const char* getName() override { return name_.c_str(); }
    const char* getPath() override;
    double getFrequency() override { return outputFrequency; }
    double getValidFrequency() override { return inputValid ? outputFrequency : -1.0; }
    void notifyFrequencyChanged(v1_scheduler::FrequencySource* source) override;
    void notifyFrequencySourceDestroyed(v1_scheduler::FrequencySource* source) override;

    // Adopts a new input (none allowed) and re-evaluates.
    void setSource(v1_scheduler::FrequencySource* source);
    v1_scheduler::FrequencySource* getSource() const { return source_; }
    // Changes the ratio and re-evaluates when it differs.
    void setRatio(double ratio);
    double getRatio() const { return ratio_; }
    double getInputFrequency() const { return inputFrequency; }
    bool isInputValid() const { return inputValid; }
    void setTrace(ClockTraceSources* trace) { trace_ = trace; }
    // Fires "frequency" when there is a source, a trace bundle and a subscriber.
    void emitFrequency();

private:
    void update();

    std::string name_;
    std::string pathText;
    v1_scheduler::FrequencySource* source_ = nullptr;
    double outputFrequency = 0.0;
    double ratio_ = 1.0;
    ClockTraceSources* trace_;
    double inputFrequency = 0.0;
    bool inputValid = false;
};

class ClockRateControl : public Port {
public:
    ClockRateControl();
    PeerConnector<void(uint32_t, uint32_t)> set;
    PeerConnector<void(uint64_t, uint64_t)> set64;
};

// The root of the clock tree: exactly 1 Hz on "clk_out".
class MasterClock : public ComponentWithSchedulerAccess {
public:
    MasterClock(const std::string& name, SimulationContext* context);
    ~MasterClock() override;

    ClockSignal& clockOut() { return clkOut_; }
    FrequencyConstant1Hz* getSource() { return source_.get(); }

private:
    double rateInHz() { return 1.0; }
    unsigned long currentTicks();
    v1_scheduler::FrequencySource* getClock() { return source_.get(); }
    void connectionChanging();
    void connectionChanged();
    void reset(int level);

    ClockSignal clkOut_;
    std::unique_ptr<FrequencyConstant1Hz> source_;
};

// Output clock = input clock x mul / div, exact in double arithmetic.
class ClockDivider : public ComponentWithSchedulerAccess {
public:
    ClockDivider(const std::string& name, SimulationContext* context, uint64_t mul = 1, uint64_t div = 1);
    ~ClockDivider() override;

    void setRate(uint64_t mul, uint64_t div);
    FrequencyMultiplier& multiplier() { return *multiplier_; }
    ClockSignal& clockIn() { return clkIn_; }
    ClockSignal& clockOut() { return clkOut_; }
    ClockRateControl& ratePort() { return rate_; }
    // The "rate" and "frequency" trace sources (null after terminate).
    ClockTraceSources* traceSources() { return trace_.get(); }

private:
    void setClockIn(v1_scheduler::FrequencySource* source);
    double rateInHz();
    unsigned long currentTicks();
    v1_scheduler::FrequencySource* getClockOut();
    void connectionChanging();
    void connectionChanged();
    void setRate32(uint32_t mul, uint32_t div) { setRate(mul, div); }
    void setRate64(uint64_t mul, uint64_t div) { setRate(mul, div); }
    void reset(int level);
    void terminate();

    std::unique_ptr<FrequencyMultiplier> multiplier_;
    // Declared before the ports, so they outlive them.
    std::unique_ptr<ClockTraceSources> trace_;
    std::unique_ptr<ClockTraceSources> retiredTrace;
    ClockSignal clkIn_;
    ClockSignal clkOut_;
    ClockRateControl rate_;
};

// "mul" and "div": unsigned 64-bit, 1 when absent.
class ClockDividerFactory : public BasicComponentFactory {
public:
    class ThisTargetInfo; // the divider's description, one static instance built on first use
    static ComponentFactory* create() { return new ClockDividerFactory(); }
    ClockDividerFactory();
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& name, SimulationContext* context, const Params& params) override;
};

inline ComponentFactory* newClockDividerFactory() { return ClockDividerFactory::create(); }

using MasterClockFactory = SchedulerComponentFactory0<MasterClock>;

} // namespace mfw
