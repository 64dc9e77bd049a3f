// Scheduler interfaces offered to components: threads, timers, thread signals,
// callbacks run on the simulation thread, frequency sources and the quantum.
// Components obtain "mfw.SchedulerInterfaceForComponents" revision 1 from the
// global component "scheduler"; the runtime implements it on SystemC.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"

namespace mfw {
namespace v1_scheduler {

class FrequencySource;
class FrequencyObserver;

// Root of every scheduler object.
class SchedulerObject {
public:
    virtual const char* getName() = 0;  // may be null
    virtual ~SchedulerObject() = default;
};

class FrequencyObserver : public SchedulerObject {
public:
    virtual void notifyFrequencyChanged(FrequencySource* source) = 0;
    virtual void notifyFrequencySourceDestroyed(FrequencySource* source) = 0;
};

// A clock: its frequency in Hz and the observers it tells of changes.
class FrequencySource : public SchedulerObject {
public:
    virtual void addObserver(FrequencyObserver*) {}
    virtual void removeObserver(FrequencyObserver*) {}
    virtual double getFrequency() = 0;
    // -1.0 when the source knows its frequency is invalid.
    virtual double getValidFrequency() { return getFrequency(); }
    // The chain of sources down to this one.
    virtual const char* getPath() { return ""; }
    virtual void notifyObservers() {}

    // Older spelling used by the scheduler side.
    void registerObserver(FrequencyObserver* o) { addObserver(o); }
    void unregisterObserver(FrequencyObserver* o) { removeObserver(o); }
};

// Properties passed to and asked of a runnable.
enum ThreadProperty : uint32_t {
    TP_BREAK_QUANTUM = 0,         // cycles up to the next synchronisation point
    TP_DEFAULT_QUANTUM_SIZE = 1,  // the runnable's default quantum, in cycles
    TP_LOCAL_TIME = 7,            // ticks the local time is ahead of simulated time
    TP_STACK_SIZE = 128,          // bytes
};

// What a framework thread runs. Every hook but threadProc has a neutral default.
class SchedulerRunnable : public SchedulerObject {
public:
    using Property = ThreadProperty;
    static constexpr uint32_t kBreakQuantum = TP_BREAK_QUANTUM;
    static constexpr uint32_t kDefaultQuantumSize = TP_DEFAULT_QUANTUM_SIZE;
    static constexpr uint32_t kLocalTime = TP_LOCAL_TIME;
    static constexpr uint32_t kStackSize = TP_STACK_SIZE;

    // The thread's body; returning ends the thread.
    virtual void threadProc() = 0;
    virtual void breakQuantum(uint64_t /*cycles*/) {}
    // True: the runnable takes the stop request and calls the scheduler's
    // stopAcknowledge itself at its next safe point.
    virtual bool stopRequest() { return false; }
    // Called once by the controller when it acknowledges a stop for this runnable.
    virtual void clearStopRequest() {}
    virtual bool setThreadProperty(uint32_t /*property*/, uint64_t /*value*/) { return false; }
    // False (and *value untouched) for a property the runnable does not know.
    virtual bool getThreadProperty(uint32_t /*property*/, uint64_t* /*value*/) { return false; }
};

class SchedulerThread : public SchedulerObject {
public:
    virtual void setFrequency(FrequencySource* source) = 0;
    virtual void start() = 0;
    virtual SchedulerRunnable* getRunnable() = 0;
};

class Timer : public SchedulerObject {
public:
    virtual void setFrequency(FrequencySource* source) = 0;
    virtual void cancel() = 0;
    virtual bool set(uint64_t ticks) = 0;
    virtual bool isSet() = 0;
    virtual uint64_t remaining() = 0;
};

class TimerCallback : public SchedulerObject {
public:
    // Ticks after which the timer expires again; 0 for none.
    virtual uint64_t timerCallback() = 0;
};

class ThreadSignal : public SchedulerObject {
public:
    virtual void notify() = 0;
};

// Called back by the scheduler on the simulation thread.
class SchedulerCallback : public SchedulerObject {
public:
    virtual void schedulerCallback() = 0;
};

// Ticks are unsigned 64-bit counts of the simulated-time resolution. Every
// operation has a neutral default so that test doubles override only what they
// need; the runtime's scheduler mapping overrides all of them.
class SchedulerInterfaceForComponents : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "mfw.SchedulerInterfaceForComponents"; }
    static constexpr uint32_t IFREVISION() { return 1; }

    // One cycle per tick.
    class GlobalFrequencySource : public FrequencySource {
    public:
        explicit GlobalFrequencySource(double hz) : frequency(hz) {}
        const char* getName() override { return "mfw.GlobalFrequencySource"; }
        double getFrequency() override { return frequency; }
        void addObserver(FrequencyObserver*) override {}
        void removeObserver(FrequencyObserver*) override {}
        double frequency;
    };

    ~SchedulerInterfaceForComponents() override = default;

    // Answers this interface (revision 1) and "vrtapi.CAInterface" (revision 0).
    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;

    virtual Timer* createTimer(const char* /*name*/, TimerCallback* /*callback*/) { return nullptr; }
    virtual ThreadSignal* createThreadSignal(const char* /*name*/) { return nullptr; }
    // A literal 0 is ambiguous with the signal form: write wait(uint64_t(0)).
    virtual void wait(uint64_t /*ticks*/) {}
    virtual void wait(uint64_t /*cycles*/, FrequencySource* /*source*/) {}
    virtual void wait(ThreadSignal* /*signal*/) {}
    // Default: the frequency form with the global frequency source.
    virtual void setGlobalQuantum(uint64_t ticks);
    virtual void setGlobalQuantum(uint64_t /*cycles*/, FrequencySource* /*source*/) {}
    // Default: getGlobalQuantumSeconds() / resolution, rounded.
    virtual uint64_t getGlobalQuantum();
    virtual double getGlobalQuantumSeconds() { return 0.0; }
    virtual void setMinSyncLatency(uint64_t /*ticks*/) {}
    virtual void setMinSyncLatency(uint64_t /*cycles*/, FrequencySource* /*source*/) {}
    virtual uint64_t getMinSyncLatency() { return 0; }
    virtual double getMinSyncLatencySeconds() { return 0.0; }
    virtual void reservedTicks(uint64_t /*ticks*/) {}
    virtual void reservedTicks(uint64_t /*cycles*/, FrequencySource* /*source*/) {}
    virtual uint64_t getNextSyncPoint() { return 0; }
    virtual double getNextSyncPointSeconds() { return 0.0; }
    virtual void getSyncInfoSeconds(double* latency, double* next);
    virtual void getSyncInfo(uint64_t* latency, uint64_t* next);
    // Any thread.
    virtual void addCallback(SchedulerCallback* /*callback*/) {}
    virtual void removeCallback(SchedulerCallback* /*callback*/) {}
    // Defaults: each derives from the other (seconds / resolution, rounded;
    // ticks x resolution); an implementation overrides at least one.
    virtual uint64_t getCurrentSimulatedTime();
    virtual double getCurrentSimulatedTimeSeconds();
    // Seconds per tick; 1e-12 by default.
    virtual double getSimulatedTimeResolution() { return 1e-12; }
    virtual void setSimulatedTimeResolution(double /*seconds*/) {}
    virtual SchedulerThread* getCurrentThread() { return nullptr; }
    virtual SchedulerThread* createThread(const char* /*name*/, SchedulerRunnable* /*runnable*/) { return nullptr; }
    // Any thread.
    virtual void stopRequest() {}
    // Simulation thread.
    virtual void stopAcknowledge(SchedulerRunnable* /*runnable*/) {}

    // Short spellings used by some components.
    uint64_t getCurrentSimTime() { return getCurrentSimulatedTime(); }
    double getSimTimeResolution() { return getSimulatedTimeResolution(); }
    double timeResolutionSeconds() { return getSimulatedTimeResolution(); }

    // The process-wide global frequency source, created on first use with
    // 1 / getSimulatedTimeResolution() Hz.
    FrequencySource* globalFrequencySource();
};

} // namespace v1_scheduler

// Ticks for a time in seconds: seconds / tick period + 0.5, truncated. The
// period is the interface's resolution (1e-12 without an interface); 0 when the
// period is 0. Negative or NaN times give 0; times beyond the range saturate.
uint64_t secondsToTicks(v1_scheduler::SchedulerInterfaceForComponents* scheduler, double seconds);

} // namespace mfw
