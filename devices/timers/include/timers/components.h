// The generated component types of this family: each is the one shared shell around the
// register block and counting logic of its core (include/timers/).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "timers/counter_module.h"
#include "timers/dual_timer.h"
#include "timers/generic_timer.h"
#include "timers/generic_watchdog.h"
#include "timers/kr103_rtc.h"
#include "timers/kw209_watchdog.h"
#include "timers/mhu.h"

namespace timers {

// Sends a core's reports through the component's message channel.
class ShellReporter : public DeviceReporter {
public:
    // Binding the owner is all that happens here, which lets a component build this from `*this`
    // while its own members are still being constructed.
    explicit ShellReporter(ModelForgeComponent& owner) : owner_(owner) {}
    // Text and severity pass through unchanged, so the DeviceReporter codes (0 warning, 1 info, -2
    // fatal) reach the owner's `message` as they are.
    void message(const std::string& text, int severity) override { owner_.message(text, severity); }

private:
    // Not owned: the reporter must not be used after its component is gone, which holds while it
    // is a member of that component.
    ModelForgeComponent& owner_;
};

// Connects two ports, or fails construction loudly (a wiring fault of the type itself).
void connectPorts(mfw::Port& a, mfw::Port& b);
// The named port of a child; throws when the child lacks it.
mfw::Port& childPort(mfw::ComponentBase* child, const std::string& name);

} // namespace timers

namespace Quorvel_Top_NMS {

// One counter wrapped as a component. It overrides neither `registerRead` nor `registerWrite`; the
// dual timer's window reaches the counter through a reference to its core instead.
class Component__CounterModule : public gen::ComponentShell {
public:
    Component__CounterModule(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    timers::CounterModuleCore& core() { return core_; }
    // What a parent that embeds the module calls on it directly.
    void setLoadRegister(uint32_t value) { core_.setLoad(value); }
    // Before the core's first reset this call and `setLoadRegister` are only queued. Both kinds
    // share one list, so a load of 1000 followed by an enable waits there until that reset replays
    // it.
    void setEnabled(bool enable) { core_.setEnable(enable); }
    // Not const because the core computes the value at the moment of the read; no running count is
    // stored to return.
    uint32_t currentValue() { return core_.getValue(); }
    void initCode() override;
    void resetCode(int level) override;

private:
    timers::CounterModuleCore core_;
    ClockSignal_93 clk_in;
};

// The dual timer: two counter modules behind one register window, where offsets 0x00-0x18 select
// counter 0 and 0x20-0x38 counter 1.
class Component__KT208_Timer : public gen::ComponentShell {
public:
    Component__KT208_Timer(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__KT208_Timer() override;
    // Dereferences `core_` without a check, so it may be called only once the core has been
    // created.
    timers::DualTimerCore& core() { return *core_; }
    uint32_t registerRead(uint32_t address) override { return core_->readRegister(address); }
    // Runs the core's write function rather than storing a word, so a debugger's write acts on the
    // counters.
    void registerWrite(uint32_t address, uint32_t value) override { core_->writeRegister(address, value); }

private:
    Signal_93 irq_out0;
    Signal_93 irq_out1;
    ClockSignal_93 clock;
    std::array<ClockRateControl_93, 2> timer_en;
    PVBus_93 pvbus;
    // Null until the child modules are created.
    Component__CounterModule* counter0_ = nullptr;
    Component__CounterModule* counter1_ = nullptr;
    // Held by pointer because DualTimerCore binds references to both counter cores in its
    // constructor, so it cannot exist before they do. Being the last member, it is destroyed
    // first, while the ports above are still alive.
    std::unique_ptr<timers::DualTimerCore> core_;
};

class Component__KR103_RTC : public gen::ComponentShell {
public:
    Component__KR103_RTC(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    timers::KR103RtcCore& core() { return core_; }
    void initCode() override;
    void resetCode(int level) override;
    void parameterWritten(uint32_t id) override;
    uint32_t registerRead(uint32_t address) override { return core_.readRegister(address); }
    void registerWrite(uint32_t address, uint32_t value) override { core_.writeRegister(address, value); }

private:
    void takeParameters();

    // Must stay declared before `core_`: members are initialised in declaration order, and the
    // core's initialiser uses this object. Destruction runs in reverse, so the reporter also
    // outlives the core.
    timers::ShellReporter reporter_{*this};
    timers::KR103RtcCore core_{reporter_};
    ClockSignal_93 clock;
    PVBus_93 pvbus;
};

class Component__KW209_Watchdog : public gen::ComponentShell {
public:
    Component__KW209_Watchdog(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    timers::KW209WatchdogCore& core() { return core_; }
    void initCode() override;
    void resetCode(int level) override;
    void parameterWritten(uint32_t id) override;
    uint32_t registerRead(uint32_t address) override { return core_.readRegister(address); }
    void registerWrite(uint32_t address, uint32_t value) override { core_.writeRegister(address, value); }

private:
    // This core takes no reporter, so no other member has to be built ahead of it.
    timers::KW209WatchdogCore core_;
    ClockSignal_93 clk_in;
    PVBus_93 pvbus_s;
    Signal_93 reset_in;
};

// The memory-mapped generic timer. All eight frames have both of their ports, even when the
// configured number of timers is lower.
class Component__MemoryMappedGenericTimer : public gen::ComponentShell {
public:
    Component__MemoryMappedGenericTimer(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    timers::GenericTimerCore& core() { return core_; }
    // The core's `init` belongs after the children's, since it checks the `frame_security` length
    // and then resets the timer state.
    void initCode() override;
    void resetCode(int level) override;
    void parameterWritten(uint32_t id) override;

private:
    // The core works from its own copy of GenericTimerConfig. A changed parameter reaches it only
    // through another `setConfig`, which stores the values without checking them.
    void takeParameters();

    timers::ShellReporter reporter_{*this};
    timers::GenericTimerCore core_{"", reporter_};
    PVBus_93 pvbus_ctlbase_s;
    // Indexed by frame number; the size has to match GenericTimerCore::kFrames.
    std::array<PVBus_93, 8> pvbus_base_s;
    // The EL0 views of the same eight frames. Both views use the same offsets and one shared Frame
    // state; the `fullView` argument of the core's frame accessors tells them apart.
    std::array<PVBus_93, 8> pvbus_el0base_s;
};

// Has two bus ports, one for each register frame, and no debug register overrides.
class Component__MemoryMappedGenericWatchdog : public gen::ComponentShell {
public:
    Component__MemoryMappedGenericWatchdog(const char* name, mfw::SimulationContext* context,
                                           const mfw::Params& params);
    timers::GenericWatchdogCore& core() { return core_; }
    // The model keeps its own state and there are no debug register words: nothing to set.
    void initVariables() override {}
    void initCode() override;
    void resetCode(int level) override;
    void parameterWritten(uint32_t id) override;

private:
    void takeParameters();

    timers::ShellReporter reporter_{*this};
    timers::GenericWatchdogCore core_{"", reporter_};
    PVBus_93 ctl_pvbus_s;
    PVBus_93 ref_pvbus_s;
};

class Component__Doru_SCP_MHU : public gen::ComponentShell {
public:
    Component__Doru_SCP_MHU(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    timers::MhuCore& core() { return core_; }
    void resetCode(int level) override;
    // Debug accesses are secure.
    uint32_t registerRead(uint32_t address) override { return core_.readRegister(address, true); }
    // A debug access has no bus transaction to take a security attribute from, so the flag is
    // fixed. This agrees with `isNonSecure`, which treats missing attributes as Secure.
    void registerWrite(uint32_t address, uint32_t value) override { core_.writeRegister(address, value, true); }

private:
    timers::MhuCore core_;
    PVBus_93 pvbus_s;
};

} // namespace Quorvel_Top_NMS

namespace timers {
// Keeps the factory registrations of this library in a test executable.
void linkModels();
} // namespace timers
