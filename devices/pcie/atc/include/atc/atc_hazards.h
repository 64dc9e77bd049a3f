// What an invalidation of the address translation cache leaves behind in the entries it hit.
// An ATC Invalidate must not complete while a transaction still uses one of its entries: its
// hazard object sits in the hazard set of each entry and the invalidation sleeps on the object's
// waiter until the last entry lets go (or a reset releases them all). The invalidate-all of an
// ATS enable only counts its users; Stop PASID only names itself in hazard listings.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/hazards.h"
#include "smmu/trace_classes.h"
#include "smmu/wait_and_signal.h"

namespace mfw {
class ComponentTrace;
}

// The wait and the wake of an ATC Invalidate that found its entries in use.
struct atc_thing_being_hazarded_trace_t {
    using atc_inv_wait_trace_t = SMMU::table_trace_t<void(uint64_t)>;
    using atc_inv_woke_trace_t = SMMU::table_trace_t<void(uint64_t, bool)>;
    atc_thing_being_hazarded_trace_t();
    void define_fields();
    atc_inv_wait_trace_t inv_wait;
    atc_inv_woke_trace_t inv_woke;
};

// The hazard objects that nobody waits for.
class atc_unwatched_hazard_t : public smmuv3::thing_being_inv_hazarded_if {
public:
    void on_hazards_dropped(bool) override {}
};

// The text of both "Invalidate all" hazards, and of the Stop PASID one.
std::ostream& atc_print_invalidate_all(std::ostream& os);
inline std::ostream& atc_print_stop_pasid(std::ostream& os) { return os << "Stop PASID"; }

// One ATC Invalidate in progress; recycled by the cache, never freed while it lives.
class atc_thing_being_hazarded_t : public smmuv3::thing_being_inv_hazarded_if {
public:
    explicit atc_thing_being_hazarded_t(SMMU::wait_and_signal_if* pool) : pool_(pool) {}
    std::ostream& print(std::ostream& os) const override;
    void on_hazards_dropped(bool because_of_reset) override;

    // Sleeps the calling fiber until no entry holds the object; returns at once (and traces
    // nothing) when none does. The pool's waiter is made on first need and kept.
    void wait_until_unused(uint64_t inv_id, atc_thing_being_hazarded_trace_t& trace);

    bool killed_by_reset() const { return killed_by_reset_; }
    bool has_waiter() const { return waiter_ != nullptr; }
    bool waiting() const { return waiting_; }

private:
    SMMU::wait_and_signal_if* pool_;
    SMMU::pool_signal_t* waiter_ = nullptr;
    bool waiting_ = false;
    bool killed_by_reset_ = false;
};
