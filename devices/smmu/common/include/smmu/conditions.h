// Validity conditions of cached bus decisions. A translation collects the facts it rests on
// (cache entries, register values, acknowledgements) in a condition set and hands the set to
// the remap request; the bus records the decision in each condition's group. Revoking a
// condition drops every decision recorded in its group, and decisions still in progress are
// not recorded when they end (the group's generation moves on).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pv/remap.h"
#include "smmu/print.h"

namespace SMMU {

class conditions_t;
class deferred_revoke_if;

class condition_t : public print_t {
public:
    // The bus framework's group for one condition. It may outlive its condition, and is
    // recycled through the thread's pool rather than freed.
    class ConditionRemapDecisionGroup : public pv::RemapDecisionGroup {
    public:
        ConditionRemapDecisionGroup* hold() {
            ++holds;
            return this;
        }
        void release_hold();
        void all_decisions_released() override;
        void finish_deferred_revoke();

        // No set lists it, nobody holds it, no decision recorded or in progress.
        bool is_free() const { return listeners.empty() && holds == 0 && isIdle(); }
        bool is_detached() const { return condition == nullptr; }

        std::vector<conditions_t*> listeners;
        deferred_revoke_if* deferral_owner = nullptr;
        bool pooled = false;
        condition_t* condition = nullptr;
        uint32_t holds = 0;
        bool deferral_pending = false;
        bool revoked = false;
        uint32_t busy = 0;

    private:
        friend class condition_t;
        friend class conditions_t;
        void completion_step();
        void recycle_step();
        void completion_then_recycle();
        void hand_to_deferral_owner();
    };

    condition_t();
    ~condition_t() override;
    condition_t(const condition_t&) = delete;
    condition_t& operator=(const condition_t&) = delete;

    // A revoke has taken full effect: no decision depends on the condition any more.
    virtual void revoke_completed() {}
    // The same hook under the name the register conditions call it by.
    void revoke_complete() { revoke_completed(); }

    // A group that is free and has no deferral owner completes the revoke at once: the
    // generation moves, the mark ends cleared and the hook runs; done here without the steps.
    void revoke() {
        ConditionRemapDecisionGroup* g = group_; // the hook may destroy this condition
        if (g->deferral_owner || !g->is_free()) {
            revoke_with_steps();
            return;
        }
        ++g->busy;
        g->revokeAll();
        g->revoked = false;
        revoke_completed();
        --g->busy;
        if (!g->condition && g->busy == 0)
            g->recycle_step();
    }
    // Without a deferral owner and without a revoke mark there is nothing to complete, and a
    // group with its condition is not recycled: the register cells call this on every change.
    void process_pending_revoke() {
        if (group_->deferral_owner || group_->revoked)
            revoke_steps(true);
    }
    // Drops every recorded decision at once; decisions in progress are not recorded.
    void invalidate_decisions() { group_->revokeAll(); }
    // The caches' name for it: the group keeps no decision made before a reset.
    void pin_group() { invalidate_decisions(); }
    bool is_revoked() const { return group_->revoked; }
    bool is_free() const { return group_->is_free(); }
    ConditionRemapDecisionGroup* group() const { return group_; }

    // Deletes the calling thread's spare groups.
    static void drain_group_pool();
    // Spare groups the calling thread keeps (for tests and statistics).
    static std::size_t pooled_group_count();
    // How many spare groups a thread keeps; read from KELVANE_SMMU_CONDITIONS_POOL_SIZE when a
    // thread creates its pool.
    static uint32_t group_pool_capacity();

private:
    void revoke_with_steps();
    void revoke_steps(bool completion_needs_mark);
    ConditionRemapDecisionGroup* group_;
};

// Told when a revoke of one of a set's conditions is handed to a deferral owner.
class revoke_notifiee_if {
public:
    virtual ~revoke_notifiee_if() = default;
    virtual void notify_revoke() = 0;
};

// An owner that postpones revokes until a critical section of its own ends; it then calls
// finish_deferred_revoke on each deferred group, newest first.
class deferred_revoke_if {
public:
    virtual ~deferred_revoke_if() = default;
    virtual void defer(condition_t::ConditionRemapDecisionGroup* group) = 0;
};

// The conditions one translation rests on.
class conditions_t : public print_t {
public:
    using group_t = condition_t::ConditionRemapDecisionGroup;

    conditions_t() = default;
    // Lets go of its groups, so no group lists a set that is gone.
    ~conditions_t() override { clear(); }
    conditions_t(const conditions_t&) = delete;
    conditions_t& operator=(const conditions_t&) = delete;

    bool contains(const condition_t& c) const;
    conditions_t& add(condition_t& c);
    // Lets go of every group, keeping the list; true when one of them was marked revoked.
    bool release_all();
    void clear();
    // Hands the groups to the request (each counts a decision in progress), then lets go of
    // them; a revoked group marks the route not to be cached.
    void attach_to_request(pv::RemapRequest& request);
    std::ostream& print(std::ostream& os) const override;

    bool empty() const { return groups_.empty(); }
    std::size_t size() const { return groups_.size(); }
    // Trades the group list's storage with `spare`, so a caller can keep one list's capacity
    // across short-lived sets.
    void swap_storage(std::vector<group_t*>& spare) { groups_.swap(spare); }

    revoke_notifiee_if* revoke_notifiee = nullptr;
    deferred_revoke_if* deferral_owner = nullptr;

private:
    std::vector<group_t*> groups_;
};

// The capacity a text of KELVANE_SMMU_CONDITIONS_POOL_SIZE gives: a C-notation unsigned
// number (decimal, 0x hexadecimal, leading 0 octal; blanks and "+" before it as C reads them)
// of at most 32 bits, 0 meaning 1. Other text is refused (false, with the reason in `error`).
bool parse_pool_size(const std::string& text, uint32_t& capacity, std::string& error);

} // namespace SMMU
