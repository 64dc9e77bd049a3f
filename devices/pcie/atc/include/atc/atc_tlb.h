// The store of an address translation cache: entries keyed by (PASID, last input address) on the
// generic system-MMU cache pattern, at most `atc_size` live entries in randomly drawn slots (0:
// unlimited, thinned at random above 10000), range invalidation by PASID and address, and the
// hazard objects its invalidations leave in the entries they hit.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "atc/atc_entry.h"
#include "atc/atc_hazards.h"
#include "mfw/component_trace.h"
#include "smmu/wait_and_signal.h"

class atc_tlb_t : public qevatc::cache_base_t {
public:
    using error_atc_entries_overlap_trace_t =
        SMMU::table_trace_t<void(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)>;
    using atc_entry_allocated_trace_t = SMMU::table_trace_t<void(uint64_t, uint32_t, uint64_t, uint64_t, uint64_t,
                                                                 uint64_t, trace_fixed_length_string<10>)>;
    using map_t = qevatc::cache_base_t::map_t;
    // The invalidate-all of an ATS enable: only its count is asked.
    class inv_all_thing_being_hazarded_t : public atc_unwatched_hazard_t {
    public:
        std::ostream& print(std::ostream& os) const override { return atc_print_invalidate_all(os); }
    };

    // What the overlap check walked, when a caller asks.
    struct overlap_result_t {
        map_t::const_iterator node, first, last;
        bool valid = false;
    };

    // Returned entries kept for reuse by a TLB of its own; the cache that owns one keeps two.
    static constexpr uint32_t kSparePoolLimit = 1000, kCacheSparePoolLimit = 2;

    // `hazards` holds every entry's hazard set; `pool` is where ATC Invalidates wait.
    atc_tlb_t(smmuv3::hazard_container* hazards, SMMU::wait_and_signal_if* pool);
    ~atc_tlb_t() override;

    entry_base_t* new_entry() override;
    void delete_entry(entry_base_t* e) override;
    bool tracing_enabled() override { return tracing_; }
    void trace_entry_allocated(uint64_t id, entry_base_t& e) override;
    void on_entry_placed(entry_base_t& e, map_t& map, map_t::iterator node, uint64_t extra) override;
    // The cache's hooks under the names the translation cache uses.
    void trace_invalidated(uint64_t id) { trace_explicit_invalidate(id); }
    void trace_invalidated(uint64_t id, uint8_t reason) { trace_entry_invalidated(id, reason); }
    void free_entry(entry_base_t* e) { delete_entry(e); }
    void trace_allocated(uint64_t id, entry_base_t& e) { trace_entry_allocated(id, e); }

    // The live entry of `substreamid` covering `page`, or none.
    atc_entry_t* lookup(uint32_t substreamid, uint64_t page) const;
    atc_entry_t* take_entry() { return static_cast<atc_entry_t*>(acquire_entry()); }
    void return_entry(atc_entry_t* e) { release_entry(e); }
    // Enters a filled entry; `requester` (if any) then rests on its condition.
    void insert(atc_entry_t* e, SMMU::conditions_t* requester = nullptr);
    // Every entry of a PASID in [p_lo, p_hi] whose input range meets [a_lo, a_hi]; each one
    // holds `hazard` (if any) until it is released.
    void invalidate_range(uint32_t p_lo, uint32_t p_hi, uint64_t a_lo, uint64_t a_hi,
                          smmuv3::thing_being_inv_hazarded_if* hazard);
    void set_atc_size(uint32_t n) { resize(n); }
    void flush() { reset(); }
    // Reports (and describes in `result`) the live entries of the same PASID that overlap `node`.
    void check_overlaps(const map_t& index, map_t::const_iterator node, overlap_result_t* result);

    // The names the cache's sources carry, and their registration.
    void register_trace_sources(mfw::ComponentTrace& trace);
    error_atc_entries_overlap_trace_t& overlap_source() { return overlap_; }
    atc_entry_allocated_trace_t& allocated_source() { return allocated_; }

    uint64_t generation() const { return generation_; }
    void new_generation() { ++generation_; }

    // The recycle list of ATC Invalidate hazards: the object given back last is taken first.
    atc_thing_being_hazarded_t* take_hazard();
    void give_back_hazard(atc_thing_being_hazarded_t* h) { idle_hazards_.push_back(h); }
    inv_all_thing_being_hazarded_t& inv_all_hazard() { return inv_all_; }

private:
    SMMU::wait_and_signal_if* pool_;
    std::vector<atc_thing_being_hazarded_t*> idle_hazards_;
    std::vector<std::unique_ptr<atc_thing_being_hazarded_t>> all_hazards_;
    error_atc_entries_overlap_trace_t overlap_;
    atc_entry_allocated_trace_t allocated_;
    inv_all_thing_being_hazarded_t inv_all_;
    uint64_t generation_ = 0;
    bool tracing_ = true;
};
