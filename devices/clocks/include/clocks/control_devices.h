// Small devices of the control processors: the PLOVK watchdog (the KW209 watchdog's logic
// with integration-test registers), the tick timer, the system-time synchronisation
// control, the security control unit and the temperature sensor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "timers/kw209_watchdog.h"

namespace Quorvel_Top_NMS {

class Component__CounterModule;

// The KW209 core does the counting, flags, lock and outputs. This type adds the
// integration-test registers, its own identification bytes and the restart at reset.
// Integration-test writes change the core's flags and enables without output updates or
// timer calls, so the core's outputs pass through gates here that can be held shut.
class Component__PLOVK_Watchdog : public gen::ComponentShell {
public:
    static constexpr uint32_t kLoad = 0x000, kValue = 0x004, kControl = 0x008, kIntClr = 0x00C, kRaw = 0x010,
                              kMasked = 0x014, kLock = 0xC00, kTestControl = 0xF00, kTestOutput = 0xF04;

    Component__PLOVK_Watchdog(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    void resetCode(int level) override;
    void parameterWritten(uint32_t id) override;
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    timers::KW209WatchdogCore& core() { return core_; }
    bool integrationTestMode() const { return testMode_; }

private:
    void commonReset(int level);
    // Runs f with the core's outputs and stop requests (and its timer calls) held back.
    template <class F> void quietly(F f, bool outputsToo = true) {
        quietTimer_ = true;
        quietOutputs_ = outputsToo;
        f();
        quietTimer_ = quietOutputs_ = false;
    }
    // Drives both outputs from the core's flags and enables, changing nothing else.
    void updateOutputs();

    timers::KW209WatchdogCore core_;
    Signal_93 irq_out;
    Signal_93 reset_out;
    ClockSignal_93 clk_in;
    PVBus_93 pvbus_s;
    Signal_93 reset_in;
    PVDevice_93 device_;
    Signal_93 coreIrq_;         // from core.irq_out
    Signal_93 coreReset_;       // from core.reset_out
    TimerControl_93 coreTimer_; // from core.timer_control
    TimerControl_93 timer_;     // to clocktimer.timer_control
    bool testMode_ = false;
    bool quietTimer_ = false;
    bool quietOutputs_ = false;
};

// A parent-driven down-counter: value and enable go to the counter module child, queued
// until the first reset.
class Component__Vanda2_Timer : public gen::ComponentShell {
public:
    Component__Vanda2_Timer(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    void resetCode(int level) override;
    void set_timer_value(uint32_t v);
    void set_enable_signal(mfw::Signal::State s);
    uint32_t getValue();
    bool initialised() const { return initialised_; }
    std::size_t queuedCalls() const { return queue_.size(); }

private:
    struct Call {
        bool isValue;
        uint32_t argument;
    };
    int32_t diagnostics() const { return static_cast<int32_t>(intParameter("diagnostics")); }

    Signal_93 irq_out;
    ClockSignal_93 clock;
    ClockRateControl_93 timer_freq;
    ValueState_93 timer_value;
    Signal_93 enable;
    Component__CounterModule* counter_ = nullptr;
    bool enabled_ = false;
    uint32_t value_ = 0;
    bool initialised_ = false;
    std::vector<Call> queue_;
};

// Seven plain storage registers and identification constants.
class Component__Vanda4_System_Time_Synchronization_Control : public gen::ComponentShell {
public:
    Component__Vanda4_System_Time_Synchronization_Control(const char* name, mfw::SimulationContext* context,
                                                          const mfw::Params& params);
    void initCode() override;
    void resetCode(int level) override;
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;

private:
    void trace(const char* text);
    int32_t diagnostics() const { return static_cast<int32_t>(intParameter("diagnostics")); }

    PVBus_93 pvbus_s;
    PVDevice_93 device_;
};

// Secure-only register block driving six debug-enable outputs. Debug accesses (through the
// debug interface) run the same register code without the security check.
class Component__Vanda4_SecurityControlUnit : public gen::ComponentShell {
public:
    static constexpr uint32_t kDbgCfgStat = 0x010, kDbgCfgSet = 0x014, kDbgCfgClr = 0x018, kSwdhod = 0x024,
                              kAuxDbgCfg = 0x028, kGpretn = 0x030, kVersion = 0x040, kChipIdSt = 0x500;
    static constexpr uint32_t kConstructionVersion = 0x10041030u;

    Component__Vanda4_SecurityControlUnit(const char* name, mfw::SimulationContext* context,
                                          const mfw::Params& params);
    void resetCode(int level) override;
    uint32_t registerRead(uint32_t address) override;
    void registerWrite(uint32_t address, uint32_t value) override;
    pv::Tx_Result deviceRead(pv::ReadTransaction tx) override;
    pv::Tx_Result deviceWrite(pv::WriteTransaction tx) override;

private:
    void storageReset();
    uint32_t& word(uint32_t offset);
    int index(uint32_t offset) const;

    PVBus_93 pvbus_s;
    std::array<Signal_93, 8> outputs_; // spiden_sel .. niden_int in publication order
    PVDevice_93 device_;
    std::array<uint32_t, 20> words_{};
};

// Synthesised cluster temperature from running cores, frequency and a coefficient.
class Component__Temperature : public gen::ComponentShell {
public:
    static constexpr uint32_t kMaxCores = 8;
    Component__Temperature(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void initCode() override;
    void resetCode(int level) override;
    void clusterPowerdown(mfw::Signal::State s);
    void corePowerdown(uint32_t index, mfw::Signal::State s);
    void frequencyChanged(uint32_t hz);
    uint32_t temperature() const;

private:
    void publish();
    uint32_t diagnostics() const { return static_cast<uint32_t>(intParameter("diagnostics")); }
    uint32_t numCores() const { return static_cast<uint32_t>(intParameter("num_cores")); }

    ValueState_93 temperature_;
    Signal_93 cluster_powerdown;
    std::array<Signal_93, kMaxCores> core_powerdown;
    ValueState_93 freq_changed;
    bool clusterOff_ = true;
    uint32_t frequency_ = 0;
    std::vector<uint32_t> coreOff_;
};

} // namespace Quorvel_Top_NMS
