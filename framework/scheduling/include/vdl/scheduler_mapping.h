// The scheduler interface for components, mapped onto the SystemC kernel:
// framework threads on SystemC thread processes, timers on method processes,
// thread signals on events, the TLM global quantum, and the asynchronous
// channels through which other host threads reach the simulation thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "mfw/v1_scheduler.h"

namespace vdl {

class vdl_simcontroller;

// Bits of VDL_QPX_VERBOSE (verbose traces also need verbosity level 500).
enum scheduler_verbose_bits : uint32_t {
    SCHED_VERBOSE_ALL = 0x1,
    SCHED_VERBOSE_KERNEL = 0x2,   // waits, notifications, spawns, quantum computation
    SCHED_VERBOSE_TIMER = 0x10,
    SCHED_VERBOSE_THREAD = 0x20,  // threads, thread and method records, frequencies
    SCHED_VERBOSE_SIGNAL = 0x40,
    SCHED_VERBOSE_CALLBACK = 0x80,
    SCHED_VERBOSE_STOP = 0x100,
    SCHED_VERBOSE_SYNC = 0x800,
};

// Stack sizes of framework threads: the runnable's TP_STACK_SIZE when it is at
// least 0x20000, rounded up to 4 KiB; else 0x20000. SystemC takes the size as
// an int: larger requests are clamped to 0x7FFFF000.
uint32_t scheduler_thread_stack_size(bool answered, uint64_t requested);

class scheduler_mapping : public mfw::v1_scheduler::SchedulerInterfaceForComponents {
public:
    // Spawns "vdl::async_thread"; call during elaboration (before sc_start).
    explicit scheduler_mapping(vdl_simcontroller* controller);
    ~scheduler_mapping() override;

    // --- mfw::v1_scheduler::SchedulerInterfaceForComponents
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    mfw::v1_scheduler::Timer* createTimer(const char* name, mfw::v1_scheduler::TimerCallback* callback) override;
    mfw::v1_scheduler::ThreadSignal* createThreadSignal(const char* name) override;
    void wait(uint64_t ticks) override;
    void wait(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source) override;
    void wait(mfw::v1_scheduler::ThreadSignal* signal) override;
    void setGlobalQuantum(uint64_t ticks) override;
    void setGlobalQuantum(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source) override;
    uint64_t getGlobalQuantum() override;
    double getGlobalQuantumSeconds() override;
    void setMinSyncLatency(uint64_t ticks) override;
    void setMinSyncLatency(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source) override;
    uint64_t getMinSyncLatency() override;
    double getMinSyncLatencySeconds() override;
    void reservedTicks(uint64_t ticks) override;
    void reservedTicks(uint64_t cycles, mfw::v1_scheduler::FrequencySource* source) override;
    uint64_t getNextSyncPoint() override;
    double getNextSyncPointSeconds() override;
    void getSyncInfoSeconds(double* latency, double* next) override;
    void getSyncInfo(uint64_t* latency, uint64_t* next) override;
    void addCallback(mfw::v1_scheduler::SchedulerCallback* callback) override;
    void removeCallback(mfw::v1_scheduler::SchedulerCallback* callback) override;
    uint64_t getCurrentSimulatedTime() override;
    double getCurrentSimulatedTimeSeconds() override;
    double getSimulatedTimeResolution() override;
    void setSimulatedTimeResolution(double seconds) override;
    mfw::v1_scheduler::SchedulerThread* getCurrentThread() override;
    mfw::v1_scheduler::SchedulerThread* createThread(const char* name,
                                                     mfw::v1_scheduler::SchedulerRunnable* runnable) override;
    void stopRequest() override;
    void stopAcknowledge(mfw::v1_scheduler::SchedulerRunnable* runnable) override;

    // --- Posting work to the simulation thread (any thread)
    // True when the caller runs on the host thread of the SystemC kernel.
    bool on_simulation_thread() const;
    // Queues `fn` to run once on the simulation thread, in order with the
    // queued scheduler callbacks. Kernel calls (sc_stop, report-action
    // changes) and calls into models made from other threads go through here.
    void post_to_simulation_thread(std::function<void()> fn);
    // Runs `fn` now when called on the simulation thread, else posts it.
    void call_on_simulation_thread(std::function<void()> fn);

    vdl_simcontroller* get_simcontroller() const;
    uint32_t get_verbose_flags() const;
    bool get_disable_ta() const;
    bool get_timer_local_time() const;

    // Clears the pending stop request (the controller, through the proxy runnable).
    void clear_stop_request();

    struct impl;
    impl& internals() { return *d; }

    scheduler_mapping(const scheduler_mapping&) = delete;
    scheduler_mapping& operator=(const scheduler_mapping&) = delete;

private:
    std::unique_ptr<impl> d;
};

} // namespace vdl
