// The SMMUv3 model's TLB: walk results keyed by page-table identifier (the tag) and the last
// input address they cover, on the generic cache pattern. Lookups apply TBI and fall back to
// the global tag of the same ASET; each insertion is checked against the overlapping entries of
// its tag under the break-before-make level, which may ask for an F_TLB_CONFLICT.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/cache_pattern.h"
#include "smmu/message_stream.h"
#include "smmu/page_table_identifier.h"
#include "smmu/tlb_key.h"
#include "smmu/walk_records.h"
#include "smmuv3/tlb_ranges.h"

namespace SMMU {

// KELVANE_SMMUv3_TLB_POOL_SIZE, default 100 (as the configuration caches read theirs).
uint32_t tlb_pool_size_from_environment();

} // namespace SMMU

namespace SMMU {

using tlb_pattern = smmuv3::generic_cache_pattern<tlb_entry_key_t>;
// The TLB's instance of the cache pattern, which its cache and entry classes name.
struct qevtlb : tlb_pattern {};
class v3_tlb_t;

class v3_tlb_entry_t : public tlb_pattern::entry_base_t, public qevtlb, public httu_committed_if {
public:
    using entry_base_t = tlb_pattern::entry_base_t;
    using cache_base_t = tlb_pattern::cache_base_t;
    v3_tlb_entry_t(v3_tlb_t* tlb, smmuv3::hazard_container* hazards);

    std::ostream& print(std::ostream& os) const override;
    void reset_fields() override;
    void record_trans_id(uint64_t id) override { trans_id = id; }
    bool is_cacheable() const override { return result.attributes.outer() != memory_type::FAULT; }
    tlb_entry_key_t key() const override { return {result.usable_hi, tlb_key_tag(result.identifier)}; }
    void on_reset() override {}

    void set_needs_rewalk() override { needs_rewalk = true; }
    void clear_needs_rewalk() override { needs_rewalk = false; }
    void invalidate(smmuv3::thing_being_inv_hazarded_if* hazard, uint8_t reason) override;
    void httu_committed() override {
        clear_needs_rewalk();
        result.permissions.flags &= uint8_t(~access_permissions_t::kWriteableClean);
    }
    // An older entry an overlapping insertion replaces.
    void drop_overlapped();

    // The flags ahead of the result: a hit reads aset and the range beside the base's zombie flag.
    uint8_t aset = 0;
    bool walk_completed = false;
    bool needs_rewalk = false;
    walk_result_t result;
    uint64_t trans_id = 0;

private:
    v3_tlb_t* tlb_;
};

// The TLB's own five sources.
using error_tlb_entries_overlap_trace_t =
    table_trace_t<void(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, bool)>;
using tlb_info_entries_overlap_trace_t =
    table_trace_t<void(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint32_t)>;
using tlb_entry_allocated_trace_t =
    table_trace_t<void(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint8_t, bool, uint16_t, uint16_t, uint8_t,
                       uint8_t)>;
using found_tlb_entry_has_different_aset_trace_t =
    table_trace_t<void(uint64_t, uint64_t, uint8_t, uint16_t, uint16_t, uint8_t, uint8_t)>;
using tlb_entry_not_invalidated_due_to_ril_trace_t =
    table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, trace_fixed_length_string<256>)>;

struct tlb_trace_t {
    tlb_trace_t();
    error_tlb_entries_overlap_trace_t error_tlb_entries_overlap;
    tlb_info_entries_overlap_trace_t tlb_info_entries_overlap;
    tlb_entry_allocated_trace_t tlb_entry_allocated;
    found_tlb_entry_has_different_aset_trace_t found_tlb_entry_has_different_aset;
    tlb_entry_not_invalidated_due_to_ril_trace_t tlb_entry_not_invalidated_due_to_ril;
};

class v3_tlb_t : public tlb_pattern::cache_base_t, public qevtlb {
public:
    using entry_base_t = tlb_pattern::entry_base_t;
    using map_t = tlb_pattern::cache_base_t::map_t;
    v3_tlb_t();
    ~v3_tlb_t() override;

    void set_names(const std::string& instance) { tlb_pattern::cache_base_t::set_names("tlb", instance); }
    void set_streams(streams_if* s) { streams_ = s; }
    void set_conflict_mode(uint32_t m) { conflict_mode_ = m; }
    void set_bbml(uint32_t b) { bbml_ = b & 3; }
    bool tracing_enabled() override { return tracing_; }
    void set_tracing(bool on) { tracing_ = on; }

    entry_base_t* new_entry() override;
    void delete_entry(entry_base_t* e) override;
    void trace_entry_allocated(uint64_t id, entry_base_t& e) override;
    // An entry of the invalidated range left because the command's range hints do not match it.
    using tlb_pattern::cache_base_t::trace_not_invalidated_due_to_ril;
    void trace_not_invalidated_due_to_ril(uint64_t id, const smmuv3::ril_fields& ril, const v3_tlb_entry_t& e);
    // The pattern's sources and the TLB's five.
    void register_trace_sources(mfw::ComponentTrace& trace);
    tlb_trace_t& traces() { return traces_; }
    void on_entry_placed(entry_base_t& e, map_t& map, map_t::iterator node, uint64_t extra) override;

    v3_tlb_entry_t* acquire() { return static_cast<v3_tlb_entry_t*>(acquire_entry()); }
    v3_tlb_entry_t* lookup(bool is_debug, bool aset, page_table_id_t tag, uint64_t address, bool tbi0, bool tbi1);
    // Checks the entry placed last against its neighbourhood; true asks for an F_TLB_CONFLICT
    // (and names the new entry in `out`).
    bool check_overlaps(v3_tlb_entry_t** out = nullptr);
    void reset();

    uint64_t overlap_errors(bool debug) const { return overlap_errors_[debug ? 1 : 0]; }
    uint64_t conflict_state() const { return conflict_state_; }
    // The "why" of the last overlap pair checked, and whether it was an error.
    const char* last_why() const { return last_why_; }
    bool last_was_error() const { return last_error_; }

private:
    bool conflict_decision();
    void overlap_message(v3_tlb_entry_t& fresh, v3_tlb_entry_t& older, int cls);

    tlb_trace_t traces_;
    streams_if* streams_ = nullptr;
    bool tracing_ = true;
    uint64_t conflict_state_ = 0x1234ABCD330Eull;
    uint32_t conflict_mode_ = 0;
    uint32_t bbml_ = 0;
    uint64_t overlap_errors_[2] = {0, 0};
    // The neighbourhood of the entry placed last.
    map_t* run_map_ = nullptr;
    map_t::iterator run_node_{}, run_first_{}, run_end_{};
    bool run_valid_ = false;
    const char* last_why_ = "";
    bool last_error_ = false;
};

} // namespace SMMU
