// The clock tree blocks: gate, selector, the three composite clock controls, the two PLL
// controls and the frequency probe. Each is the shared component shell around children
// that are framework clock dividers; no block generates a clock of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "mfw/v1_scheduler.h"

namespace mfw {
class ClockDivider;
}

namespace clocks {

// A frequency as a ratio argument: whole hertz, truncated toward zero. Below 1 Hz, negative
// or not a number gives 0; beyond 2^64 saturates.
uint64_t wholeHertz(double hz);

// Connects two ports or fails construction (a wiring fault of the type itself).
void connectPorts(mfw::Port& a, mfw::Port& b);
// The named port (or port-array element when index >= 0) of a child; throws when absent.
mfw::Port& childPort(mfw::ComponentBase* child, const std::string& name, int index = -1);

// Keeps the factory registrations of this library in a test executable.
void linkModels();

} // namespace clocks

namespace Quorvel_Top_NMS {

// Passes the clock through its divider; an enable change re-applies 1:1 and drives `halt`
// (Clear raises it, Set lowers it). The clock itself never stops.
class Component__ClockGate : public gen::ComponentShell {
public:
    Component__ClockGate(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void clkEnable(mfw::Signal::State state);

private:
    ClockSignal_93 clk_in;
    Signal_93 clk_enable;
    ClockSignal_93 clk_out;
    Signal_93 halt;
    ClockRateControl_93 rate_; // to divider.rate
};

// The output is always input 0 through `clkdivider`; a selection sets that divider's ratio
// to rate(selected) / rate(0), both in whole hertz as they are at that moment.
class Component__ClockSelector : public gen::ComponentShell {
public:
    static constexpr uint32_t kSources = 11;
    Component__ClockSelector(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void clkSel(mfw::Signal::State state);
    void clkSelNum(uint32_t n);
    // Whole-hertz rate of source n (n < kSources).
    uint64_t sourceRate(uint32_t n);

private:
    // Sends the ratio; values that do not fit 32 bits go through set64 so they stay exact.
    void setRatio(uint64_t mul, uint64_t div);

    std::array<ClockSignal_93, kSources> clk_in;
    ClockSignal_93 clk_out;
    Signal_93 clk_sel;
    Value_93 clk_sel_num;
    ClockRateControl_93 rate_;                    // to clkdivider.rate
    std::array<ClockSignal_93, kSources> source_; // from clkdivN.clk_out
};

// Ten rate-controlled inputs and a reference, a selector and a gate; no logic of its own.
class Component__ScalableClockControl : public gen::ComponentShell {
public:
    Component__ScalableClockControl(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

private:
    ClockSignal_93 refClk_in;
    std::array<ClockSignal_93, 10> clock_in;
    std::array<ClockRateControl_93, 10> clock_rate;
    Value_93 clkSel;
    Signal_93 clkEnable;
    ClockSignal_93 clk_out;
    Signal_93 halt;
};

// Reference, system and external paths, each behind a divider (`clkDivSys` drives two).
class Component__ClusterClockControl : public gen::ComponentShell {
public:
    Component__ClusterClockControl(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

private:
    ClockSignal_93 xClk_in;
    ClockSignal_93 sysClk_in;
    ClockSignal_93 refClk_in;
    ClockRateControl_93 clkDivExt;
    ClockRateControl_93 clkDivSys;
    Value_93 clkSel;
    Signal_93 clkEnable;
    ClockSignal_93 clk_out;
    Signal_93 halt;
};

// Reference passed straight to the selector, system and external clocks behind dividers.
class Component__SwitchedClockControl : public gen::ComponentShell {
public:
    Component__SwitchedClockControl(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

private:
    ClockSignal_93 xClk_in;
    ClockSignal_93 sysClk_in;
    ClockSignal_93 refClk_in;
    ClockRateControl_93 clkDivExt;
    ClockRateControl_93 clkDivSys;
    Value_93 clkSel;
    Signal_93 clkEnable;
    ClockSignal_93 clk_out;
    Signal_93 halt;
};

// Ratio through `rate` (announced on `intr`: Clear when asserted, then Set) or `control`.
class Component__PLLControl : public gen::ComponentShell {
public:
    Component__PLLControl(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    // The handlers of rate.set and control.setValue.
    void onRateSet(uint32_t mul, uint32_t div);
    // mul v, div the present output rate: from 1:1 the output becomes v hertz.
    void onControlValue(uint32_t v);
    // True while the component holds intr Set (since the last rate change after init).
    bool interruptRaised() const { return intrAsserted; }

private:
    // intr has been driven Set since the last init; the one byte before the ports.
    bool intrAsserted = false;
    Signal_93 intr;
    ClockSignal_93 clk_in;
    ClockSignal_93 clk_out;
    ClockRateControl_93 rate;
    Value_93 control;
    ClockRateControl_93 rate_;  // to clkdiv.rate
    ClockSignal_93 divOut_;     // from clkdiv.clk_out
};

// Multiplier 0 means unlocked (ratio 1/d); any other ratio is applied and shows as locked.
class Component__Basal1_PLLControl : public gen::ComponentShell {
public:
    Component__Basal1_PLLControl(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    void resetCode(int level) override;
    void setRate(uint32_t mul, uint32_t div);
    bool lockAsserted() const { return lockAsserted_; }
    bool unlockAsserted() const { return unlockAsserted_; }

private:
    void release(Signal_93& port, bool& flag);
    void assertSignal(Signal_93& port, bool& flag);

    Signal_93 lock;
    Signal_93 unlock;
    ClockSignal_93 clk_in;
    ClockSignal_93 clk_out;
    ClockRateControl_93 rate;
    ClockRateControl_93 rate_; // to clkdiv.rate
    bool lockAsserted_ = false;
    bool unlockAsserted_ = false;
};

// Reports the frequency of `clk_in` on `freq_changed` (and as a message with diagnostics):
// silent until the first reset, then at every reset and every change.
class Component__FrequencyProbe : public gen::ComponentShell {
public:
    Component__FrequencyProbe(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__FrequencyProbe() override;
    void resetCode(int level) override;
    void setClock(mfw::v1_scheduler::FrequencySource* source);
    double frequency() const { return observer_.frequency; }

    class FreqObserver : public mfw::v1_scheduler::FrequencyObserver {
    public:
        explicit FreqObserver(Component__FrequencyProbe& probe) : probe_(probe) {}
        // The scheduler's observer calls, each the observer's own operation below.
        const char* getName() override { return observerName(); }
        void notifyFrequencyChanged(mfw::v1_scheduler::FrequencySource*) override { onFrequencyChanged(); }
        void notifyFrequencySourceDestroyed(mfw::v1_scheduler::FrequencySource*) override { onSourceGone(); }

        // The owning probe's instance path.
        const char* observerName();
        // The source's frequency (0 without a source), reported when it differs and the owner is set.
        void onFrequencyChanged();
        // The source is being destroyed: forget it, frequency 0, nothing reported.
        void onSourceGone();

        mfw::v1_scheduler::FrequencySource* source = nullptr;
        double frequency = 0.0;
        Component__FrequencyProbe* owner = nullptr;

    private:
        Component__FrequencyProbe& probe_;
        std::string name_;
    };

private:
    void report(double hz);
    void takeFrequency(double hz);

    ClockSignal_93 clk_in;
    ValueState_93 freq_changed;
    FreqObserver observer_{*this};
};

} // namespace Quorvel_Top_NMS
