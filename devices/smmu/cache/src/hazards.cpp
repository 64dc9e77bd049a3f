/*
 * Keeps count of who still holds back an invalidation. A hazard set stores runs, each a hazard
 * with a number of references, and giving the runs back drops those references one by one. A
 * container threads its sets on two intrusive lists, one of all sets and one of walk sets, so an
 * invalidation can add its hazard to the walks and a new generation can release everything. A set
 * must be attached to a container before it takes hazards. Deferred revokes are collected
 * separately and finished last in, first out.
 */
#include "smmu/hazards.h"

namespace smmuv3 {

namespace {
// Pushes at the head, so the list runs from the newest set to the oldest. The set must already be
// off the list, because its old links are overwritten.
void link_all(hazard_set& s, hazard_container& c) {
    s.all_prev = nullptr;
    s.all_next = c.all_head;
    if (c.all_head)
        c.all_head->all_prev = &s;
    c.all_head = &s;
    s.all_linked = true;
}
void link_walk(hazard_set& s, hazard_container& c) {
    s.walk_prev = nullptr;
    s.walk_next = c.walks_head;
    if (c.walks_head)
        c.walks_head->walk_prev = &s;
    c.walks_head = &s;
    s.walk_linked = true;
}
// Does nothing for a set that is not linked. A set without a predecessor is the head, and the head
// is moved through `owner`, so callers clear `owner` only after unlinking.
void unlink_all(hazard_set& s) {
    if (!s.all_linked)
        return;
    if (s.all_prev)
        s.all_prev->all_next = s.all_next;
    else if (s.owner)
        s.owner->all_head = s.all_next;
    if (s.all_next)
        s.all_next->all_prev = s.all_prev;
    s.all_prev = s.all_next = nullptr;
    s.all_linked = false;
}
void unlink_walk(hazard_set& s) {
    if (!s.walk_linked)
        return;
    if (s.walk_prev)
        s.walk_prev->walk_next = s.walk_next;
    else if (s.owner)
        s.owner->walks_head = s.walk_next;
    if (s.walk_next)
        s.walk_next->walk_prev = s.walk_prev;
    s.walk_prev = s.walk_next = nullptr;
    s.walk_linked = false;
}
} // namespace

void hazard_set::drop_all_runs(bool across_generations) {
    std::vector<run_t> held;
    // The runs are moved out before the first drop, so code set off by a drop finds this set empty
    // and may append to it without disturbing the loops below.
    held.swap(references);
    // Every hazard is marked before any reference goes, so one that loses its last reference part
    // way through already carries the reset flag.
    if (across_generations)
        for (const run_t& r : held)
            r.hazard->because_of_reset_ = true;
    const auto drop = [](const run_t& r) {
        for (std::size_t i = 0; i < r.count; ++i)
            r.hazard->drop_reference();
    };
    if (owner && owner->release_newest_first)
        for (auto r = held.rbegin(); r != held.rend(); ++r)
            drop(*r);
    else
        for (const run_t& r : held)
            drop(r);
    // If a drop has appended new runs, the swap is skipped; it would move them into `held` and
    // lose them with their references still counted.
    if (references.empty()) {  // keep the storage for the next invalidation
        held.clear();
        references.swap(held);
    }
}

// Unlike drop_all_runs, this goes from the last run to the first whatever the owner's setting, and
// marks no hazard as reset.
void hazard_set::drop_all_newest_first() {
    std::vector<run_t> held;
    held.swap(references);
    for (auto r = held.rbegin(); r != held.rend(); ++r)
        for (std::size_t i = 0; i < r->count; ++i)
            r->hazard->drop_reference();
    if (references.empty()) {
        held.clear();
        references.swap(held);
    }
}

hazard_set::~hazard_set() {
    generation = kUnset;
    drop_all(false);
    unlink_walk(*this);
    unlink_all(*this);
}

hazard_container::~hazard_container() { hazard_set_list_destroy(*this); }

void hazard_set_init(hazard_set& set) {
    set.drop_all(false);
    unlink_walk(set);
    unlink_all(set);
    set.owner = nullptr;
    set.generation = hazard_set::kUnset;
}

// Works for linked and unlinked sets alike and leaves the runs already held in place. A walk set
// goes on both lists.
void hazard_set_attach(hazard_set& set, hazard_container& container, bool is_walk) {
    unlink_walk(set);
    unlink_all(set);
    set.owner = &container;
    set.generation = hazard_set::kUnset;
    link_all(set, container);
    if (is_walk)
        link_walk(set, container);
}

// Returns true only when a reference was added: an unattached set, a null hazard or one already in
// a run gives false.
bool hazard_set_add_once(hazard_set& set, thing_being_inv_hazarded_if* hazard) {
    if (!set.owner || !hazard)
        return false;
    for (const hazard_set::run_t& r : set.references)
        if (r.hazard == hazard)
            return false;
    set.take_generation();
    set.append(hazard);
    return true;
}

// Makes no search for duplicates, so a second call with the same hazard adds a second reference.
// The result counts the walk sets, even for a null hazard.
uint32_t hazard_sets_add_to_all(hazard_container& container, thing_being_inv_hazarded_if* hazard) {
    uint32_t n = 0;
    for (hazard_set* s = container.walks_head; s; s = s->walk_next) {
        s->take_generation();
        ++n;
        if (hazard)
            s->append(hazard);
    }
    return n;
}

// Copies the runs with their counts and leaves `other` as it was. Merging a set with itself is
// refused, as it would double its own references.
void hazard_set_merge(hazard_set& set, const hazard_set& other) {
    if (&set == &other || !set.owner)
        return;
    set.take_generation();
    set.references.reserve(set.references.size() + other.references.size());
    for (std::size_t i = 0, n = other.references.size(); i < n; ++i)
        set.append(other.references[i].hazard, other.references[i].count);
}

void hazard_container_new_generation(hazard_container& container) {
    ++container.generation;
    for (hazard_set* s = container.all_head; s;) {
        // Read before the release, so the loop can go on even if the release leads to `s` being
        // unlinked.
        hazard_set* next = s->all_next;
        hazard_set_release_all(*s);
        s = next;
    }
    // The walk sets leave the walks list but stay on the all-sets list, so later invalidations no
    // longer reach those walks until they are attached again. Unlinking first is what moves the
    // loop on.
    while (hazard_set* s = container.walks_head) {
        unlink_walk(*s);
        hazard_set_release_all(*s);
    }
}

// Takes the hazard out of every set by lowering its count directly, without drop_reference. After
// an erase the index stays, because the next run has moved into its place.
void hazard_container_forget(hazard_container& container, thing_being_inv_hazarded_if* hazard) {
    for (hazard_set* s = container.all_head; s; s = s->all_next) {
        std::vector<hazard_set::run_t>& runs = s->references;
        for (std::size_t i = 0; i < runs.size();) {
            if (runs[i].hazard != hazard) {
                ++i;
                continue;
            }
            hazard->references_ -= int32_t(runs[i].count);
            runs.erase(runs.begin() + std::ptrdiff_t(i));
        }
    }
}

// Sets may outlive their container: each is left unlinked and without an owner, after which adding
// and merging do nothing.
void hazard_set_list_destroy(hazard_container& container) {
    while (hazard_set* s = container.all_head) {
        hazard_set_release_all(*s);
        unlink_walk(*s);
        unlink_all(*s);
        s->owner = nullptr;
    }
    // Walk sets are on the all-sets list too; this only guards a list left inconsistent.
    while (hazard_set* s = container.walks_head) {
        unlink_walk(*s);
        s->owner = nullptr;
    }
}

first_base_with_deferred_revoke_and_hazard_container_t::~first_base_with_deferred_revoke_and_hazard_container_t() {
    process_deferred_revokes();
}

void first_base_with_deferred_revoke_and_hazard_container_t::process_deferred_revokes() {
    while (!deferred_.empty()) {
        SMMU::condition_t::ConditionRemapDecisionGroup* g = deferred_.back();
        // Popped before it is finished, so a revoke deferred meanwhile is simply picked up by the
        // next turn of the loop.
        deferred_.pop_back();
        g->finish_deferred_revoke();
    }
}

} // namespace smmuv3
