// Small helpers the generated component types share with their models: the card's
// write-completion action, the scheduler-thread runnable, the frequency probe's observer,
// a root-object checkpoint driver and the once-per-master report of invalid accesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "cp/checkpoint.h"
#include "gen/signal_protocols.h"
#include "mfw/v1_scheduler.h"

// ---- card write completion -------------------------------------------------------------------

// An action the card runs once when a transfer ends or is reset.
class emmc_callback {
public:
    virtual void run() = 0;
    virtual ~emmc_callback() = default;
};

// Stores the block count of a multiple-block write into EXT_CSD bytes 242..245 (the number of
// correctly programmed sectors), least significant byte first.
class emmc_writemultipleblocks_callback : public emmc_callback {
public:
    static constexpr std::size_t kSectorCountOffset = 242;
    static constexpr std::size_t kExtCsdSize = 512;

    // extCsd: the card's 512-byte EXT_CSD register (owned by the card); null: run does nothing.
    emmc_writemultipleblocks_callback(uint32_t blockCount, uint8_t* extCsd)
        : blockCount_(blockCount), extCsd_(extCsd) {}
    void run() override;

private:
    uint32_t blockCount_;
    uint8_t* extCsd_;
};

namespace gen {

// ---- scheduler-thread runnable ---------------------------------------------------------------

// What a scheduler-thread component offers the runnable of one of its threads.
class SchedulerThreadOwner {
public:
    virtual ~SchedulerThreadOwner() = default;
    // The component's instance path (name of its runnables).
    virtual const std::string& runnableName() const = 0;
    // A wait of zero ticks: frees runnables that finished before.
    virtual void waitZeroTicks() = 0;
    // "threadProc" of the component's control port; an unbound one is skipped.
    virtual bool threadProcBound() = 0;
    virtual void callThreadProc(uint32_t thread, void* user) = 0;
    // The body returned; the owner frees the runnable later (never from inside run()).
    virtual void runnableFinished(class SchedulerThreadRunnable* runnable) = 0;
};

class SchedulerThreadRunnable : public mfw::v1_scheduler::SchedulerRunnable {
public:
    static constexpr uint64_t kDefaultStackSize = 0x200000;

    SchedulerThreadRunnable(SchedulerThreadOwner& owner, uint32_t thread, void* user, uint64_t stackSize);
    ~SchedulerThreadRunnable() override; // deletes the thread object it holds

    const char* getName() override { return name_.c_str(); }
    void threadProc() override;
    // Key 128 (stack size): the size and true; any other key: 0 and false.
    bool getThreadProperty(uint32_t property, uint64_t* value) override;

    // Takes ownership of the scheduler's thread object that runs this runnable.
    void setThread(mfw::v1_scheduler::SchedulerThread* thread) { thread_ = thread; }
    mfw::v1_scheduler::SchedulerThread* thread() const { return thread_; }
    bool notStarted() const { return notStarted_; }
    uint32_t threadNumber() const { return number_; }
    uint64_t stackSize() const { return stackSize_; }

private:
    SchedulerThreadOwner& owner_;
    std::string name_;
    uint32_t number_;
    void* user_;
    bool notStarted_ = true;
    uint64_t stackSize_;
    mfw::v1_scheduler::SchedulerThread* thread_ = nullptr;
};

// ---- frequency probe observer ----------------------------------------------------------------

// Follows one frequency source and calls the handler when its frequency changes (NaN on either
// side counts as a change). Detaches itself from the source when destroyed.
class FrequencyProbeObserver : public mfw::v1_scheduler::FrequencyObserver {
public:
    using Handler = std::function<void(double hz)>;

    FrequencyProbeObserver(std::string name, Handler handler)
        : name_(std::move(name)), handler_(std::move(handler)) {}
    ~FrequencyProbeObserver() override;

    const char* getName() override { return name_.c_str(); }
    void notifyFrequencyChanged(mfw::v1_scheduler::FrequencySource* source) override;
    void notifyFrequencySourceDestroyed(mfw::v1_scheduler::FrequencySource* source) override;

    // Follows `source` (null detaches); reads nothing until the next notification.
    void attach(mfw::v1_scheduler::FrequencySource* source);
    mfw::v1_scheduler::FrequencySource* source() const { return source_; }
    double lastFrequency() const { return last_; }

private:
    std::string name_;
    Handler handler_;
    mfw::v1_scheduler::FrequencySource* source_ = nullptr;
    double last_ = 0.0;
};

// ---- checkpoint driver -----------------------------------------------------------------------

// Saves and restores a component as the stream's root object: serialize(nullptr, s).
template <class ComponentT>
class RootCheckpoint : public cp::BaseCheckpoint {
public:
    RootCheckpoint(vrtapi::CAInterface* owner, ComponentT* component)
        : cp::BaseCheckpoint(owner), component_(component) {}
    void serialize(cp::StreamInterface*, int32_t) override { component_->serialize(nullptr, openStream("root")); }
    ComponentT* component() const { return component_; }

private:
    ComponentT* component_;
};

// ---- invalid-access report -------------------------------------------------------------------

// Reports each master ID once through a value line ("setValue" with the ID).
class MasterIdReporter {
public:
    explicit MasterIdReporter(protocol_Value* report) : report_(report) {}
    // True when this call reported the ID.
    bool report(uint32_t masterId);
    bool reported(uint32_t masterId) const { return reported_.count(masterId) != 0; }

private:
    protocol_Value* report_;
    std::unordered_set<uint32_t> reported_;
};

} // namespace gen
