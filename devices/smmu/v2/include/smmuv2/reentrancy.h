// The SMMUv2 model's reentrancy controller. Model code runs on the simulation thread, one fiber
// at a time; a fiber gives up control only around a table read on the bus and a stall wait.
// Each entry operation holds a guard for as long as it runs. A transaction that regains control
// after another fiber entered, or after the conditions it was building were revoked, is
// unwound to be replayed (code 1); after a reset it is aborted (code 4). Revokes reported while
// a fiber holds control wait for the next hand-over, and a walk in flight holds every TLB
// invalidation queue committed meanwhile, once per queue.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "smmu/conditions.h"
#include "smmu/hazards.h"
#include "smmu/walk_records.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/ptw_replay_trace.h"
#include "smmuv2/tlb_invalidation_queues.h"
#include "smmuv2/trace_rows.h"

namespace SMMU {

class pool_signal_t;
class wait_and_signal_if;

// Thrown from regain_control; transaction entry catches it.
struct unwind_exception : std::exception {
    static constexpr uint32_t kReplay = 1, kResetAbort = 4;
    explicit unwind_exception(uint32_t c) : code(c) {}
    const char* what() const noexcept override { return code == kReplay ? "replay" : "reset abort"; }
    uint32_t code;
};

// The DVM completion wait: when the DVM queue's last walk is gone it signals the "dvm_complete"
// event of the pool it was bound to. The reset sequence marks it waiting before the register
// file's reset hands it to the TLB.
class wait_for_dvm_complete_t : public ptw_and_zombie_hazards_dropped_if {
public:
    void ptw_and_zombie_hazards_dropped(uint32_t queue_number) override;

    wait_and_signal_if* pool = nullptr;  // bound by the first pool given
    pool_signal_t* handle = nullptr;      // "dvm_complete" in that pool
    bool waiting = false;
};

// Told that the conditions a transaction is building were revoked while it was being built.
class being_built_transaction_conditions_revoked_if : public revoke_notifiee_if {
public:
    virtual void conditions_revoked() = 0;
    void notify_revoke() final { conditions_revoked(); }
};

class reentrancy_controller_t : public smmuv3::first_base_with_deferred_revoke_and_hazard_container_t,
                                public wait_for_dvm_complete_t {
public:
    // The two sources of replays, delivered at once.
    SMMUV2_REENTRANCY_TRACE_CLASSES(SMMUV2_NAME_TRACE_CLASS)
    enum entry_kind_t : uint32_t {
        kTransaction = 1,       // remap_transaction, ask_for_translation, inject_barrier
        kPageSize = 2,          // set_pagesize_64KiB
        kRegisterAccess = 3,    // bus register accesses, set_cttw
        kDebugRegisterAccess = 4,
        kReset = 5,
        kIntermediary = 6,      // downstream accesses of translated routes
        kTlbMaintenance = 7,    // invalidate_all_tlb, DVM messages
    };
    enum phase_t : uint32_t { kRunning = 0, kBlockedInTableRead = 1, kStalled = 2 };

    class fiber_gains_control final : public being_built_transaction_conditions_revoked_if {
    public:
        fiber_gains_control(reentrancy_controller_t& controller, uint32_t kind);
        ~fiber_gains_control() override;
        fiber_gains_control(const fiber_gains_control&) = delete;
        fiber_gains_control& operator=(const fiber_gains_control&) = delete;

        // A revoke of the conditions being built: noted unless this fiber is in control.
        void conditions_revoked() override;

        uint32_t kind() const { return kind_; }
        uint32_t phase() const { return phase_; }
        bool revoked() const { return revoked_; }
        per_trace_allocator_t& store() { return replay_.store(); }
        // The table reads of this entry's attempts, per walk tag, and its deferred records.
        ptw_replay_trace_t& replay() { return replay_; }
        const ptw_replay_trace_t& replay() const { return replay_; }
        // The table reads recorded under the current walk tag.
        uint32_t recorded_table_reads() const { return replay_.count(replay_.current_tag()); }
        // The TLB invalidation queues this walk holds.
        const smmuv3::hazard_set& queue_attachments() const { return queues_; }
        // Before a replay: read back from the first record on.
        void rewind_replay_reads() { replay_.rewind(); }
        // After a stall: every read is made afresh.
        void forget_replay_reads() { replay_.forget(); }

    private:
        friend class reentrancy_controller_t;
        void link();
        void unlink();
        void detach_queues();

        reentrancy_controller_t& controller_;
        ptw_replay_trace_t replay_;
        tlb_invalidate_queue_id_set_t queues_;
        fiber_gains_control* newer_ = nullptr;
        fiber_gains_control* older_ = nullptr;
        bool linked_ = false;
        uint32_t kind_;
        uint32_t phase_ = kRunning;
        bool revoked_ = false;
    };

    // What a fiber notes when it gives up control.
    struct release_record_t {
        uint64_t generation = 0;
        fiber_gains_control* guard = nullptr;
        uint32_t kind = 0;  // 1 a table read, 2 a stall wait
    };

    reentrancy_controller_t();
    ~reentrancy_controller_t() override;
    reentrancy_controller_t(const reentrancy_controller_t&) = delete;
    reentrancy_controller_t& operator=(const reentrancy_controller_t&) = delete;

    // ---- deferred revokes ----
    // Postponed while a fiber holds control; finished at once otherwise.
    void defer_revoke(condition_t::ConditionRemapDecisionGroup* group);
    void defer(condition_t::ConditionRemapDecisionGroup* group) override { defer_revoke(group); }
    void drain_deferred_revokes() { process_deferred_revokes(); }

    // ---- hand-over ----
    void release_control(release_record_t& record, uint32_t kind);
    // Throws unwind_exception (code 4 after a reset, code 1 for a replay of a table read).
    void regain_control(release_record_t& record);

    // ---- TLB invalidation queues ----
    // The queues whose commands wait for walks in flight; null detaches nothing later.
    void set_invalidation_queues(tlb_invalidation_command_queues_t* queues) { queues_ = queues; }
    // A command committed to queue n waits for every walk now in flight.
    void attach_ptw(uint32_t queue);

    // ---- the DVM completion wait ----
    // The first pool given binds the "dvm_complete" signal; every call names the last pool.
    void bind_wait_and_signal(wait_and_signal_if* pool);
    wait_and_signal_if* last_pool() const { return last_pool_; }
    wait_and_signal_if* bound_pool() const { return pool; }
    pool_signal_t* dvm_complete() const { return handle; }

    // ---- reset ----
    // After the reset's guard is gone: fibers that gave up control before now are aborted.
    void end_of_reset();

    // ---- random replays ----
    // A non-zero seed replays clean resumptions of table reads, 99 of 100.
    void set_random_replays(uint32_t seed);
    uint32_t next32();

    // ---- state ----
    fiber_gains_control* in_control() const { return in_control_; }
    uint64_t control_generation() const { return generation_; }
    uint64_t last_reset_generation() const { return last_reset_generation_; }
    uint64_t reset_count() const { return reset_count_; }
    int32_t nesting_depth() const { return nesting_; }
    void raise_nesting() { ++nesting_; }
    void lower_nesting() { --nesting_; }
    bool replay_requested() const { return replay_requested_; }
    void clear_replay_request() { replay_requested_ = false; }
    bool entry_mark() const { return entry_mark_; }
    void set_entry_mark() { entry_mark_ = true; }
    // The guards of the transactions in flight, newest first.
    fiber_gains_control* newest_walk() const { return walks_; }
    unsigned walk_count() const;
    smmu_allocator_t trace_allocator;
    // Where the replay records report; null until the model registers its sources.
    row_trace_sources_t* replay_trace_sources = nullptr;

private:
    fiber_gains_control* in_control_ = nullptr;
    fiber_gains_control* walks_ = nullptr;
    tlb_invalidation_command_queues_t* queues_ = nullptr;
    wait_and_signal_if* last_pool_ = nullptr;
    uint64_t generation_ = 0;
    uint64_t last_reset_generation_ = 0;
    uint64_t reset_count_ = 0;
    uint64_t random_ = 0x1234ABCD330Eull;
    int32_t nesting_ = 0;
    bool replay_requested_ = false;
    bool entry_mark_ = false;
    bool random_replays_ = false;
};

// The walk tag of one stage's table walk, from its start until it returns or is left by an
// exception; nothing outside an entry.
class walk_tag_scope_t {
public:
    walk_tag_scope_t(reentrancy_controller_t& controller, uint32_t tag) : guard_(controller.in_control()) {
        if (guard_)
            previous_ = guard_->replay().set_tag(tag);
    }
    ~walk_tag_scope_t() {
        if (!guard_)
            return;
        try {
            guard_->replay().set_tag(previous_);
        } catch (...) {
            // Out of memory for the marker: the attempts compare as if the walk went on.
        }
    }
    walk_tag_scope_t(const walk_tag_scope_t&) = delete;
    walk_tag_scope_t& operator=(const walk_tag_scope_t&) = delete;

private:
    reentrancy_controller_t::fiber_gains_control* guard_;
    uint32_t previous_ = ptw_replay_trace_t::kNoWalk;
};

}  // namespace SMMU
