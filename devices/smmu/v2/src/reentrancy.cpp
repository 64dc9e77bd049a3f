/*
 * Tracks which entry operation is in control and decides whether one that gave up control may
 * carry on when it returns. A guard takes control when built and gives it up when destroyed; in
 * between, release_control notes the current generation in a record and regain_control compares
 * it, then goes on or throws to ask for a replay or an abort. New guards and the end of a reset
 * advance the generation. Revokes deferred while a guard is in control are drained once it lets
 * go.
 */
#include "smmuv2/reentrancy.h"

#include "smmu/random.h"
#include "smmu/wait_and_signal.h"

namespace SMMU {

// ---- the guard ----

reentrancy_controller_t::fiber_gains_control::fiber_gains_control(reentrancy_controller_t& controller, uint32_t kind)
    : controller_(controller), replay_(controller), kind_(kind) {
    // Advancing the generation makes operations that released control earlier see that another
    // entry ran meanwhile.
    ++controller_.generation_;
    controller_.in_control_ = this;
    controller_.trace_allocator.store = &replay_.store();
    controller_.entry_mark_ = false;
    if (kind_ >= kPageSize && kind_ <= kDebugRegisterAccess)
        ++controller_.nesting_;
    else if (kind_ == kTransaction)
        link();
}

reentrancy_controller_t::fiber_gains_control::~fiber_gains_control() {
    // Another guard may be in control by now; its pointer and trace store must then stay as they
    // are.
    if (controller_.in_control_ == this) {
        controller_.in_control_ = nullptr;
        controller_.trace_allocator.store = nullptr;
    }
    if (kind_ >= kPageSize && kind_ <= kDebugRegisterAccess)
        --controller_.nesting_;
    controller_.entry_mark_ = false;
    // Control is given up first, then revokes are drained, and only then does this guard leave its
    // queues and the walk list.
    controller_.drain_deferred_revokes();
    replay_.store().deliver();
    detach_queues();
    unlink();
}

void reentrancy_controller_t::fiber_gains_control::conditions_revoked() {
    // The guard in control is not marked; the others find the mark in regain_control and replay.
    if (controller_.in_control_ != this)
        revoked_ = true;
}

void reentrancy_controller_t::fiber_gains_control::link() {
    if (linked_)
        return;
    older_ = controller_.walks_;
    newer_ = nullptr;
    if (older_)
        older_->newer_ = this;
    controller_.walks_ = this;
    linked_ = true;
    if (controller_.queues_)
        smmuv3::hazard_set_attach(queues_, controller_.queues_->hazards(), true);
}

void reentrancy_controller_t::fiber_gains_control::unlink() {
    // Makes a second call harmless: a stalled guard is unlinked on release and again by its
    // destructor.
    if (!linked_)
        return;
    if (newer_)
        newer_->older_ = older_;
    else
        controller_.walks_ = older_;
    if (older_)
        older_->newer_ = newer_;
    newer_ = older_ = nullptr;
    linked_ = false;
}

void reentrancy_controller_t::fiber_gains_control::detach_queues() {
    // A set released across a new generation touches no queue: the reset let go of them.
    // The queue attached last is let go first.
    queues_.drop_all_newest_first();
    smmuv3::hazard_set_init(queues_);
}

// ---- the controller ----

reentrancy_controller_t::reentrancy_controller_t() = default;

reentrancy_controller_t::~reentrancy_controller_t() {
    // Every entry operation has returned; forget any guard left listed rather than touch it.
    walks_ = nullptr;
    in_control_ = nullptr;
}

void reentrancy_controller_t::defer_revoke(condition_t::ConditionRemapDecisionGroup* group) {
    first_base_with_deferred_revoke_and_hazard_container_t::defer(group);
    // With nobody in control there is no later release to wait for, so the group is drained at
    // once.
    if (!in_control_)
        drain_deferred_revokes();
}

void reentrancy_controller_t::release_control(release_record_t& record, uint32_t kind) {
    record.generation = generation_;
    record.guard = in_control_;
    record.kind = kind;
    fiber_gains_control* g = in_control_;
    in_control_ = nullptr;
    trace_allocator.store = nullptr;
    if (g) {
        g->phase_ = kind;
        if (kind == kStalled) {
            // A stalled transaction holds up neither a DVM sync nor an invalidation queue.
            g->detach_queues();
            g->unlink();
        }
    }
    drain_deferred_revokes();
    if (g)
        g->replay_.store().deliver();
}

void reentrancy_controller_t::regain_control(release_record_t& record) {
    drain_deferred_revokes();
    fiber_gains_control* g = record.guard;
    // Control is restored before anything can throw, so the guard's destructor finds itself in
    // control while unwinding and clears it.
    in_control_ = g;
    trace_allocator.store = g ? &g->replay_.store() : nullptr;
    if (g)
        g->phase_ = kRunning;
    // A record taken at generation 7 is older than a reset that ended at 8, so the operation
    // aborts. This is tested first and applies to stalled operations too.
    if (record.generation < last_reset_generation_)
        throw unwind_exception(unwind_exception::kResetAbort);
    if (record.kind == kStalled) {
        if (g)
            g->link();
        return;
    }
    // Once a replay has been requested, later regains go on without asking again while the flag
    // stays set.
    if (replay_requested_)
        return;
    if (record.generation != generation_ || (g && g->revoked_)) {
        replay_requested_ = true;
        throw unwind_exception(unwind_exception::kReplay);
    }
    // With random replays on, a remainder of 99 goes on; 0 to 98 ask for a replay.
    if (!random_replays_ || next32() % 100 == 99)
        return;
    replay_requested_ = true;
    throw unwind_exception(unwind_exception::kReplay);
}

void reentrancy_controller_t::attach_ptw(uint32_t queue) {
    if (!queues_)
        return;
    // A reset let go of every walk's queues; a walk still in flight across it holds what is
    // committed afterwards until it ends.
    for (fiber_gains_control* g = walks_; g; g = g->older_)
        if (!g->queues_.on_walks_list())
            smmuv3::hazard_set_attach(g->queues_, queues_->hazards(), true);
    queues_->add_hazard_to_walks(queue);
}

void reentrancy_controller_t::bind_wait_and_signal(wait_and_signal_if* given) {
    last_pool_ = given;
    // The first pool given is kept and its signal created once; later ones are only noted in
    // last_pool_.
    if (pool || !given)
        return;
    pool = given;
    handle = given->new_signal("dvm_complete");
}

void wait_for_dvm_complete_t::ptw_and_zombie_hazards_dropped(uint32_t) {
    if (pool && handle)
        pool->signal(handle);
}

void reentrancy_controller_t::end_of_reset() {
    ++generation_;
    ++reset_count_;
    // Taken after the increment, so records from before the reset are strictly older and those
    // made after it are not.
    last_reset_generation_ = generation_;
    if (pool && handle)
        pool->signal(handle);
}

void reentrancy_controller_t::set_random_replays(uint32_t seed) {
    random_replays_ = seed != 0;
    if (random_replays_)
        random_ = rand48_seed_state(seed);
}

uint32_t reentrancy_controller_t::next32() { return random32(random_); }

unsigned reentrancy_controller_t::walk_count() const {
    unsigned n = 0;
    for (const fiber_gains_control* g = walks_; g; g = g->older_)
        ++n;
    return n;
}

}  // namespace SMMU
