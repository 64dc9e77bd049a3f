// Fibers of the SMMU models: scheduler threads that block on named signals or for clock
// ticks. Every choice between ready fibers is drawn from a seeded generator, so one seed
// repeats one interleaving and another seed explores another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mfw/v1_scheduler.h"

namespace SMMU {

class pool_signal_t;

class wait_and_signal_if {
public:
    // The body of a fiber. `context` is the clock (a frequency source) wait_ticks counts.
    class run_from_scheduler_if {
    public:
        virtual ~run_from_scheduler_if() = default;
        virtual void run_from_scheduler(void* argument) = 0;
        void* context = nullptr;
    };

    // A fiber's stack when spawn is given no size.
    static constexpr uint64_t kDefaultStackSize = 0x200000;

    virtual ~wait_and_signal_if() = default;
    // Makes every fiber waiting on the signal ready and resumes one ready fiber.
    virtual void signal(pool_signal_t* s) = 0;
    // Signals live as long as the pool.
    virtual pool_signal_t* new_signal(const std::string& name) = 0;
    virtual void wait(pool_signal_t* s) = 0;
    // Blocks for `ticks` cycles of the clock in r.context.
    virtual void wait_ticks(uint32_t ticks, run_from_scheduler_if* r) = 0;
    // Starts a fiber running target->run_from_scheduler(argument); a null size takes the default.
    virtual void spawn(run_from_scheduler_if* target, void* argument, const uint64_t* stack_size, void* context) = 0;
    // Simulated time in scheduler units.
    virtual uint64_t now() = 0;

    // The names the test engine's work engine uses: a fiber started with its clock, a waitable
    // (a signal one fiber blocks on) and a wait of clock cycles.
    void start_fiber(run_from_scheduler_if* target, void* argument, const uint64_t* stack_size, void* clock) {
        spawn(target, argument, stack_size, clock);
    }
    pool_signal_t* new_waitable(const std::string& name) { return new_signal(name); }
    void wait_cycles(uint32_t cycles, run_from_scheduler_if* r) { wait_ticks(cycles, r); }
};

std::unique_ptr<wait_and_signal_if> wait_and_signal_new(mfw::v1_scheduler::SchedulerInterfaceForComponents* scheduler,
                                                        uint32_t seed);

} // namespace SMMU
