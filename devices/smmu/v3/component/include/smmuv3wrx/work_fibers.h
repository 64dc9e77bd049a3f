// The SMMU's background work on ten cooperative fibers: the queue side rings a doorbell with a
// work mask, a fiber takes the mask and hands it back from its own stack (where the queue side
// may block on the pool while it reads or writes memory). Optional pauses before each unit, fixed
// or drawn, vary the interleaving. A reset abandons every fiber: each leaves at its next
// generation check, and the next wake launches ten fresh ones beside any still blocked.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mfw/v1_scheduler.h"
#include "smmuv3/arch_model.h"
#include "smmu/message_stream.h"
#include "smmu/trace_classes.h"
#include "smmu/wait_and_signal.h"

namespace SMMUv3WRX {

// The component's generator (drand48), seeded from the "seed" parameter: the fibers' pauses and
// the component's own choices draw from it, so one seed gives one run.
class component_random_t {
public:
    explicit component_random_t(uint32_t seed) : state_((uint64_t(seed ^ 0x08BD5EA7u) << 16) | 0x330E) {}
    uint32_t next();

private:
    uint64_t state_;
};

// The queue side of the model as the fibers see it; index 0 Secure, 1 Non-secure. Work that a
// reset overtakes ends by throwing smmuv3::reset_exception, which the fiber catches.
class work_target_if {
public:
    virtual ~work_target_if() = default;
    virtual void process_some_commands(unsigned ns, uint32_t mask) = 0;
    virtual void process_some_events(unsigned ns, uint32_t mask, bool) = 0;
    virtual void process_some_msis(unsigned ns, uint32_t mask) = 0;
    // Answers the world's address-translation groups that still wait.
    virtual uint32_t process_some_atos(unsigned ns, uint32_t mask) = 0;
    virtual void process_some_priq(uint32_t mask) = 0;
    virtual bool runnable_unstalled() = 0;
};

// A test bench's view of the fibers (both optional).
class fiber_observer_if {
public:
    virtual ~fiber_observer_if() = default;
    virtual void fiber_started(const void* token) = 0;
    virtual void fiber_ended(const void* token) = 0;
};
class work_observer_if {
public:
    virtual ~work_observer_if() = default;
    virtual void did_some_work() = 0;
};

class work_fibers_t : public SMMU::wait_and_signal_if::run_from_scheduler_if,
                     public smmuv3::smmuv3_signal_mechanism_if {
public:
    static constexpr uint32_t kFibers = 10;
    // The pause settings by name ("wait_cmdq_ticks", ...): bit 32 random mode, bits 31:0 ticks
    // or the random limit. `clock` is the clock of clk_in (may answer null).
    work_fibers_t(SMMU::wait_and_signal_if& pool, uint32_t seed, SMMU::streams_if& streams,
                  std::function<uint64_t(const char*)> setting,
                  std::function<mfw::v1_scheduler::FrequencySource*()> clock);
    // Drawing from the owner's generator `random` in place of one of its own.
    work_fibers_t(SMMU::wait_and_signal_if& pool, component_random_t& random, SMMU::streams_if& streams,
                  std::function<uint64_t(const char*)> setting,
                  std::function<mfw::v1_scheduler::FrequencySource*()> clock);
    ~work_fibers_t() override;

    void set_target(work_target_if* t) { target_ = t; }
    void set_observers(fiber_observer_if* f, work_observer_if* w) {
        fiber_observer_ = f;
        work_observer_ = w;
    }

    // Doorbells, the model's signal mechanism: an unchanged or zero mask wakes nobody.
    void signal_process_some_commands(bool ns, uint32_t mask) override;
    void signal_process_some_events(bool ns, uint32_t mask) override;
    void signal_process_some_msis(bool ns, uint32_t mask) override;
    void signal_process_some_atos(bool ns, uint32_t mask) override;
    void signal_process_some_priq(uint32_t mask) override;
    // Work that fibers 1 to 9 deliver, oldest first: ATC invalidations, then PRI responses.
    void queue_atc_invalidate(std::function<void()> work);
    void queue_pri_response(std::function<void()> work);
    void queue_imp_def_work(bool ns, std::function<void()> work);

    void wake_work_fibers();
    void launch_work_fibers();
    void launch_work_fibers_if_none();
    void ensure_work_fibers() { launch_work_fibers_if_none(); }
    // Abandons every fiber; `reset_ports` runs between the counters and the queues.
    void reset_work(const std::function<void()>& reset_ports = {});
    // Low byte: work can start now; second byte: a fiber is pausing.
    uint16_t work_to_do();

    uint32_t next_random();
    // The test bench hears that work was done outside a fiber (a page request taken).
    void notify_did_some_work() {
        if (work_observer_) work_observer_->did_some_work();
    }
    uint64_t reset_generation() const { return reset_generation_; }
    uint32_t number_of_fibers() const { return number_of_fibers_; }
    uint32_t fibers_waiting_to_launch() const { return waiting_to_launch_; }
    uint32_t fibers_doing_work() const { return doing_work_; }
    // Fibers whose bodies have not returned, whatever their generation.
    uint32_t live_fibers() const { return live_; }
    SMMU::thread_wait_wake_trace_t& trace() { return *trace_in_use_; }
    // The waits and wakes are fired on `t` from now on (the owner's registered source).
    void set_trace(SMMU::thread_wait_wake_trace_t* t) { trace_in_use_ = t ? t : &trace_; }

    void run_from_scheduler(void* argument) override;

private:
    struct fiber_start_record {
        uint64_t generation;
        uint32_t index;
    };
    void spawn(uint32_t index);
    void fiber_body(uint32_t n, uint64_t g);
    void wait_before_work(uint32_t n, uint64_t g, SMMU::thread_event_t e, const char* setting);
    void check(uint64_t g) const {
        if (g != reset_generation_) throw smmuv3::reset_exception();
    }
    void fire(uint32_t n, uint32_t e, uint64_t ticks);
    bool signal_mask(uint32_t& stored, uint32_t mask);
    std::ostream* debug();

    SMMU::wait_and_signal_if& pool_;
    SMMU::streams_if& streams_;
    std::function<uint64_t(const char*)> setting_;
    std::function<mfw::v1_scheduler::FrequencySource*()> clock_;
    work_target_if* target_ = nullptr;
    fiber_observer_if* fiber_observer_ = nullptr;
    work_observer_if* work_observer_ = nullptr;
    SMMU::thread_wait_wake_trace_t trace_;
    SMMU::thread_wait_wake_trace_t* trace_in_use_ = &trace_;

    // The last mask the model signalled per kind and world (0 Secure, 1 Non-secure).
    struct pending_work_bits_t {
        uint32_t commands[2] = {}, events[2] = {}, msis[2] = {}, atos[2] = {}, priq[2] = {};
    } pending_work_bits;
    std::vector<std::function<void()>> imp_def_work[2];
    std::deque<std::function<void()>> atc_invalidate_queue, pri_response_queue;
    SMMU::pool_signal_t* work_signal_;
    SMMU::pool_signal_t* slice_signal_;
    bool wake_pending = false;
    uint64_t work_request_sequence = 0;
    uint32_t number_of_fibers_ = 0, waiting_to_launch_ = 0, doing_work_ = 0;
    std::vector<bool> fiber_busy;
    uint32_t waiting_for_ticks_ = 0, waiting_for_slice_ = 0;
    bool slice_wanted = false;
    uint64_t reset_generation_ = 0;
    component_random_t own_random_;
    component_random_t* random_;
    uint32_t live_ = 0;
};

} // namespace SMMUv3WRX
