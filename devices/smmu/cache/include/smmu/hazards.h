// Invalidation hazards. An invalidation in progress is an object that stays hazarded while any
// hazard set holds a reference to it; each table walk in flight and each cache entry owns a
// set, and an invalidation puts a reference into every set that must drain before it may
// complete. It is told once when the last reference goes. A new generation (a model reset)
// releases every reference and tells each object that the reset released it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "smmu/conditions.h"
#include "smmu/intrusive_ptr_base.h"
#include "smmu/print_base.h"

namespace smmuv3 {

struct hazard_container;
class thing_being_inv_hazarded_if;
// Takes the thing out of every set of the container without telling it: its count is then 0.
void hazard_container_forget(hazard_container& container, thing_being_inv_hazarded_if* hazard);

class thing_being_inv_hazarded_if : public qzs::intrusive_ptr_personalised_base_t,
                                    public qzs::print_base<thing_being_inv_hazarded_if>,
                                    public SMMU::print_t {
public:
    thing_being_inv_hazarded_if() = default;
    thing_being_inv_hazarded_if(const thing_being_inv_hazarded_if&) = delete;
    thing_being_inv_hazarded_if& operator=(const thing_being_inv_hazarded_if&) = delete;
    ~thing_being_inv_hazarded_if() override = default;

    // Takes (and clears) the because-of-reset flag and tells the owner.
    virtual void hazards_dropped() {
        const bool r = because_of_reset_;
        because_of_reset_ = false;
        on_hazards_dropped(r);
    }
    virtual void on_hazards_dropped(bool because_of_reset) = 0;
    // The same two hooks under the names the address translation caches use.
    void last_reference_dropped() { hazards_dropped(); }
    void on_dropped(bool because_of_reset) { on_hazards_dropped(because_of_reset); }

    bool is_hazarded() const { return references_ != 0; }
    using qzs::intrusive_ptr_personalised_base_t::reference_count;

private:
    friend struct hazard_set;
    friend void hazard_container_forget(hazard_container&, thing_being_inv_hazarded_if*);
    void add_references(std::size_t n) { references_ += int32_t(n); }
    void drop_reference() {
        if (--references_ == 0)
            hazards_dropped();
    }
    bool because_of_reset_ = false;
};

struct hazard_container;

struct hazard_set {
    static constexpr uint64_t kUnset = ~uint64_t(0);

    hazard_set() = default;
    // Drops its references (not as a reset) and leaves its container's lists.
    ~hazard_set();
    hazard_set(const hazard_set&) = delete;
    hazard_set& operator=(const hazard_set&) = delete;

    bool empty() const { return references.empty(); }
    bool on_walks_list() const { return walk_linked; }

    // References in the order they were added, repeats of one object in a row as one run (an
    // entry held through many invalidations of one batch gains one reference from each).
    struct run_t {
        thing_being_inv_hazarded_if* hazard;
        std::size_t count;
    };
    hazard_container* owner = nullptr;
    std::vector<run_t> references;
    uint64_t generation = kUnset;

    // List links (the all-sets list and the walks list of the owner).
    hazard_set* all_prev = nullptr;
    hazard_set* all_next = nullptr;
    hazard_set* walk_prev = nullptr;
    hazard_set* walk_next = nullptr;
    bool all_linked = false;
    bool walk_linked = false;

    void append(thing_being_inv_hazarded_if* h, std::size_t count = 1) {
        h->add_references(count);
        if (!references.empty() && references.back().hazard == h)
            references.back().count += count;
        else
            references.push_back(run_t{h, count});
    }
    inline void take_generation();
    // Drops every reference in the order they were added (the last added first where the
    // container asks for it), marking each object first when the release crosses a generation
    // change. A hazards-dropped hook may add to this set again: the drops work on the
    // references taken before them.
    void drop_all(bool across_generations) {
        if (references.size() != 1) {
            if (!references.empty())
                drop_all_runs(across_generations);
            return;
        }
        // An entry's usual one invalidation, its storage kept.
        const run_t r = references.front();
        references.clear();
        if (across_generations)
            r.hazard->because_of_reset_ = true;
        for (std::size_t i = 0; i < r.count; ++i)
            r.hazard->drop_reference();
    }
    void drop_all_runs(bool across_generations);
    // Drops every reference, the last added first.
    void drop_all_newest_first();
};

// A transaction group's set of invalidation hazards, as the translation path names it.
using holds_inv_hazard_t = hazard_set;

struct hazard_container {
    hazard_container() = default;
    // Detaches every set still attached.
    ~hazard_container();
    hazard_container(const hazard_container&) = delete;
    hazard_container& operator=(const hazard_container&) = delete;

    hazard_set* all_head = nullptr;
    hazard_set* walks_head = nullptr;
    uint64_t generation = 0;
    // Its sets let go of their references the last added first.
    bool release_newest_first = false;
};

void hazard_set_init(hazard_set& set);
void hazard_set_attach(hazard_set& set, hazard_container& container, bool is_walk);
inline void hazard_set::take_generation() {
    if (generation == kUnset && owner)
        generation = owner->generation;
}

inline void hazard_set_add(hazard_set& set, thing_being_inv_hazarded_if* hazard) {
    if (!set.owner)
        return;  // a detached set takes no references
    set.take_generation();
    if (hazard)
        set.append(hazard);
}
// As hazard_set_add, unless the set already holds the object: a set then holds each object
// once. Answers whether it added.
bool hazard_set_add_once(hazard_set& set, thing_being_inv_hazarded_if* hazard);
// Adds one reference to every walk set; answers how many walk sets there are.
uint32_t hazard_sets_add_to_all(hazard_container& container, thing_being_inv_hazarded_if* hazard);
void hazard_set_merge(hazard_set& set, const hazard_set& other);
inline void hazard_set_release_all(hazard_set& set) {
    if (set.references.empty())
        return;
    const bool across = set.owner && set.owner->generation != set.generation;
    set.generation = hazard_set::kUnset;
    set.drop_all(across);
}
void hazard_container_new_generation(hazard_container& container);
void hazard_set_list_destroy(hazard_container& container);

// The owner to which conditions hand their revokes while a translation or a command is under
// way, and the container of hazard sets; built before, and gone after, everything that uses them.
class first_base_with_deferred_revoke_and_hazard_container_t : public SMMU::deferred_revoke_if {
public:
    first_base_with_deferred_revoke_and_hazard_container_t() = default;
    // Finishes every group still deferred (newest first), then detaches the hazard sets.
    ~first_base_with_deferred_revoke_and_hazard_container_t() override;

    void defer(SMMU::condition_t::ConditionRemapDecisionGroup* group) override { deferred_.push_back(group); }
    // Ends a deferral: each group, newest first, leaves the list before it is finished.
    void process_deferred_revokes();
    std::size_t deferred_count() const { return deferred_.size(); }
    hazard_container& hazards() { return hazards_; }

private:
    std::vector<SMMU::condition_t::ConditionRemapDecisionGroup*> deferred_;
    hazard_container hazards_;
};

} // namespace smmuv3
