// Scheduler threads for generated models: co-routine threads that call the owner back and
// may wait, a wake-up event, and the clock timers that run their owner's `signal` on such a
// thread so that it may wait (bus transactions, for example).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"
#include "mfw/v1_scheduler.h"

namespace Quorvel_Top_NMS {

class Component__SchedulerThread : public gen::ComponentShell {
public:
    static constexpr uint64_t kDefaultStackSize = 0x200000;

    Component__SchedulerThread(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__SchedulerThread() override;
    void initCode() override;
    void terminateCode() override;

    void setupThread(uint32_t id, void* user, const mfw::SchedulerThreadParameters* parameters);
    void waitTicks(uint64_t ticks);

    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler() const { return scheduler_; }
    std::size_t finishedRunnables() const { return finished_runnables.size(); }
    // Threads started whose body has not returned: a count, the threads are not kept.
    std::size_t liveRunnables() const { return running_; }

    class Runnable : public mfw::v1_scheduler::SchedulerRunnable {
    public:
        Runnable(Component__SchedulerThread& owner, uint32_t id, void* user, uint64_t stackSize);
        ~Runnable() override;
        const char* getName() override;
        void threadProc() override;
        bool setThreadProperty(uint32_t, uint64_t) override { return false; }
        bool getThreadProperty(uint32_t property, uint64_t* value) override;

        Component__SchedulerThread& owner;
        uint32_t threadId;
        void* user;
        bool notStarted = true; // until the body begins
        uint64_t stackSize;
        std::unique_ptr<mfw::v1_scheduler::SchedulerThread> thread;

    private:
        std::string name_;
    };

private:
    // Calls that need the scheduler before init (or after a failed lookup) end the run with
    // a fatal message instead of dereferencing nothing.
    bool haveScheduler(const char* caller);
    void reap();

    ClockSignal_93 clk_in;
    SchedulerThreadControl_93 control;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::vector<std::unique_ptr<Runnable>> finished_runnables;
    std::size_t running_ = 0;
};

// An auto-reset condition: `wait` sleeps until the next `notify`; a notify with nobody
// waiting is not remembered.
class Component__SchedulerThreadEvent : public gen::ComponentShell {
public:
    Component__SchedulerThreadEvent(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    ~Component__SchedulerThreadEvent() override;
    void initCode() override;
    void terminateCode() override;

    void wait();
    void notify();
    bool hasSignal() const { return wake_signal != nullptr; }
    int waiters() const { return waiters_; }

private:
    bool haveSignal(const char* caller);

    SchedulerThreadEventControl_93 control;
    mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler_ = nullptr;
    std::unique_ptr<mfw::v1_scheduler::ThreadSignal> wake_signal;
    int waiters_ = 0;
    bool terminated_ = false;
};

// mfw::ClockTimer64 whose expiries are served on a scheduler thread: edge-triggered and
// coalescing through `signal_pending`; a nonzero result re-arms after the callback returns.
class Component__ClockTimerThread64 : public gen::ComponentShell {
public:
    Component__ClockTimerThread64(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    void resetCode(int level) override;
    void terminateCode() override;

    void cancel();
    void set(uint64_t ticks);
    bool isSet();
    uint64_t remaining();
    bool signalPending() const { return signal_pending; }

private:
    uint64_t expired();
    void threadBody();

    TimerCallback64_93 timer_callback;
    TimerControl64_93 timer_control;
    ClockSignal_93 clk_in;
    SchedulerThreadControl_93 thread_control;
    SchedulerThreadEventControl_93 thread_event_control;
    TimerCallback64_93 child_timer_callback;
    TimerControl64_93 child_timer_control;
    Component__SchedulerThreadEvent* event_ = nullptr;
    bool signal_pending = false;
    bool stopping_ = false;
};

// The 32-bit front end of ClockTimerThread64: same ports as mfw::ClockTimer.
class Component__ClockTimerThread : public gen::ComponentShell {
public:
    Component__ClockTimerThread(const char* name, mfw::SimulationContext* context, const mfw::Params& params);
    Component__ClockTimerThread64& timer() { return *timer_; }

private:
    TimerCallback_93 timer_callback;
    TimerControl_93 timer_control;
    ClockSignal_93 clk_in;
    TimerCallback64_93 child_timer_callback;
    Component__ClockTimerThread64* timer_ = nullptr;
};

} // namespace Quorvel_Top_NMS
