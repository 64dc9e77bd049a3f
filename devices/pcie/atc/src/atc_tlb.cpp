#include "atc/atc_tlb.h"

#include <iomanip>

using SMMU::field_kind;
using SMMU::trace_field_row_t;

namespace {
const trace_field_row_t k_overlap[] = {
    {"index_of_new_entry", field_kind::u64, "Index of new entry."},
    {"start_address_of_new_entry", field_kind::u64, "Start address of new entry."},
    {"end_address_of_new_entry", field_kind::u64, "End address of new entry."},
    {"index_of_old_entry", field_kind::u64, "Index of old entry."},
    {"start_address_of_old_entry", field_kind::u64, "Start address of old entry."},
    {"end_address_of_old_entry", field_kind::u64, "End address of old entry."},
};
const trace_field_row_t k_allocated[] = {
    {"atc_entry_id", field_kind::u64, "Index of ATC entry."},
    {"substreamid", field_kind::u32, "The SubstreamID of the entry."},
    {"input_address_begin", field_kind::u64, "The input address range covered by this entry."},
    {"input_address_end_incl", field_kind::u64, "The input address range covered by this entry."},
    {"output_address_begin", field_kind::u64, "The output address range covered by this entry."},
    {"output_address_end_incl", field_kind::u64, "The output address range covered by this entry."},
    {"nugrwxrwx", field_kind::string,
     "N, U, G bits and which permissions are unknown ('?'), granted (r/w/x) and denied ('-').", nullptr, 10},
};
const SMMU::trace_source_row_t r_overlap =
    SMMU::make_row("error_atc_entries_overlap",
                   "An ATC entry was attempted to be inserted into the ATC and was determined that it overlaps an "
                   "existing entry.  This check is not perfect but will catch simple errors.",
                   k_overlap);
const SMMU::trace_source_row_t r_allocated =
    SMMU::make_row("atc_entry_allocated", "An ATC entry has been allocated.", k_allocated);

template <class S>
bool active(S& s) {
    return s.isActive();
}

bool overlaps(const atc_entry_t& e, uint64_t b, uint64_t end) {
    return !e.input_empty() && e.input_address_begin <= end && e.input_address_end_incl >= b;
}

const atc_entry_t& entry_of(atc_tlb_t::map_t::const_iterator it) { return *static_cast<const atc_entry_t*>(it->second); }
} // namespace

atc_tlb_t::atc_tlb_t(smmuv3::hazard_container* hazards, SMMU::wait_and_signal_if* pool)
    : pool_(pool), overlap_(r_overlap), allocated_(r_allocated) {
    set_names("atc", "");
    // The ATC's commentary keeps the blank piece of every line end.
    commentary().set_blank_pieces(mfw::blank_pieces::kept);
    set_hazard_container(hazards);
    set_pool_size(kSparePoolLimit);
}

atc_tlb_t::~atc_tlb_t() {
    tracing_ = false;
    teardown();
}

qevatc::entry_base_t* atc_tlb_t::new_entry() { return new atc_entry_t(hazards()); }

void atc_tlb_t::delete_entry(entry_base_t* e) { delete e; }

atc_entry_t* atc_tlb_t::lookup(uint32_t substreamid, uint64_t page) const {
    const map_t& m = map(0).map;
    map_t::const_iterator it = m.lower_bound(atc_key_t{substreamid, page});
    while (it != m.end() && it->second->is_zombie())
        ++it;
    if (it == m.end() || it->first.substreamid != substreamid)
        return nullptr;
    atc_entry_t* e = static_cast<atc_entry_t*>(it->second);
    return e->covers(page) ? e : nullptr;
}

void atc_tlb_t::insert(atc_entry_t* e, SMMU::conditions_t* requester) {
    static const smmuv3::hazard_set none;
    SMMU::conditions_t local;
    fill(false, e, 0, requester ? *requester : local, none, 0);
}

void atc_tlb_t::on_entry_placed(entry_base_t& placed, map_t& m, map_t::iterator node, uint64_t) {
    static_cast<atc_entry_t&>(placed).generation = generation_;
    check_overlaps(m, node, nullptr);
}

void atc_tlb_t::check_overlaps(const map_t& m, map_t::const_iterator node, overlap_result_t* result) {
    const atc_entry_t& e = entry_of(node);
    if (e.is_zombie() || (!active(overlap_) && !result))
        return;
    const uint32_t p = e.substreamid;
    const uint64_t b = e.input_address_begin, end = e.input_address_end_incl;
    map_t::const_iterator first = node, last = node;
    for (map_t::const_iterator it = std::next(node); it != m.end() && it->first.substreamid == p; ++it) {
        const atc_entry_t& o = entry_of(it);
        if (o.input_address_begin > end)
            break;
        last = it;
        if (!o.is_zombie() && overlaps(o, b, end))
            overlap_.fire(e.id(), b, end, o.id(), o.input_address_begin, o.input_address_end_incl);
    }
    for (map_t::const_iterator it = node; it != m.begin();) {
        --it;
        const atc_entry_t& o = entry_of(it);
        if (o.substreamid != p || o.input_address_end_incl < b)
            break;
        first = it;
        if (!o.is_zombie() && overlaps(o, b, end))
            overlap_.fire(e.id(), b, end, o.id(), o.input_address_begin, o.input_address_end_incl);
    }
    if (result) {
        result->node = node;
        result->first = first;
        result->last = last;
        result->valid = true;
    }
}

void atc_tlb_t::trace_entry_allocated(uint64_t id, entry_base_t& placed) {
    if (!active(allocated_))
        return;
    const atc_entry_t& e = static_cast<const atc_entry_t&>(placed);
    allocated_.fire(id, e.substreamid, e.input_address_begin, e.input_address_end_incl, e.output_address_begin,
                    e.output_address_end_incl, e.permission_text().c_str());
}

void atc_tlb_t::invalidate_range(uint32_t p_lo, uint32_t p_hi, uint64_t a_lo, uint64_t a_hi,
                                 smmuv3::thing_being_inv_hazarded_if* hazard) {
    const map_t& m = map(0).map;
    uint64_t c = p_lo;
    for (;;) {
        map_t::const_iterator it = m.lower_bound(atc_key_t{uint32_t(c), a_lo});
        if (it == m.end() || it->first.substreamid > p_hi)
            return;
        if (it->first.substreamid != c) {
            // The seek landed on a later PASID: its entries below a_lo were passed over.
            c = it->first.substreamid;
            continue;
        }
        while (it != m.end() && it->first.substreamid == c) {
            atc_entry_t& e = *static_cast<atc_entry_t*>(it->second);
            if (a_lo > a_hi || !overlaps(e, a_lo, a_hi))
                break;
            ++it;  // the entry may leave the index once invalidated
            trace_entry_invalidated(e.id(), smmuv3::invalidation_reason::explicit_invalidate);
            if (hazard)
                smmuv3::hazard_set_add(e.hazards(), hazard);
            make_zombie(e);
        }
        if (it == m.end())
            return;
        if (it->first.substreamid != c) {
            c = it->first.substreamid;
            continue;
        }
        if (c > 0xFFFFF || c >= p_hi)
            return;
        c = c == 0xFFFFF ? 0xFFFFFFFFull : c + 1;
    }
}

void atc_tlb_t::register_trace_sources(mfw::ComponentTrace& trace) {
    qevatc::cache_base_t::register_trace_sources(trace);
    overlap_.defineFields();
    allocated_.defineFields();
    trace.addTraceSource(&overlap_);
    trace.addTraceSource(&allocated_);
}

atc_thing_being_hazarded_t* atc_tlb_t::take_hazard() {
    if (!idle_hazards_.empty()) {
        atc_thing_being_hazarded_t* h = idle_hazards_.back();
        idle_hazards_.pop_back();
        return h;
    }
    all_hazards_.emplace_back(new atc_thing_being_hazarded_t(pool_));
    return all_hazards_.back().get();
}
