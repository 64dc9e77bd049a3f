/*
 * Keeps translation results as entries in maps ordered by tag and last input address, and answers
 * lookups from them. A lookup tries the caller's tag, then the matching global tag, and still
 * returns an entry whose ASET differs. When an entry is placed, on_entry_placed remembers the run
 * of neighbours around it as map iterators; check_overlaps uses that run once, compares each live
 * neighbour with the new entry, reports the pair and may retire the older one. Retired entries
 * become zombies, which lookups and overlap checks skip. bbml_ and conflict_mode_ decide which
 * overlaps are errors and what follows.
 */
#include "smmuv3/tlb.h"

#include <iomanip>
#include <sstream>

#include "smmu/conditions.h"
#include "smmuv3/config_caches.h"
#include "smmuv3/model_support.h"
#include "smmu/printers.h"
#include "smmu/tlb_walks.h"
#include "vqm/environment.h"
#include "vqm/printers.h"

namespace SMMU {


namespace {

// The numbering of the TLB's tagging schemes.
const value_name_t tlb_tag_scheme_values[] = {
    {1, "hyp"},       {2, "hyp-aset1"},   {3, "e2h"},      {5, "st2"},      {6, "global"},       {7, "global-aset1"},
    {8, "asid-vmid"}, {9, "el3"},         {10, "s-hyp"},   {11, "s-hyp-aset1"}, {12, "s-e2h"},  {14, "s-ns-st2"},
    {15, "s-s-st2"},  {16, "global"},     {17, "global-aset1"}, {18, "asid"}};
const value_name_t k_ssd_ns[] = {{0, "ssd_s"}, {1, "ssd_ns"}};
// Codes for the "why" column of the overlap error event. check_overlaps passes these numbers as
// literals, so renumbering here means changing its switch too.
const value_name_t k_why[] = {{0, "no-support-for-bbml"}, {1, "needed-to-use-nT"}, {2, "cacheability-changed"},
                              {3, "output-address-changed"}};
// Codes for the "how_inserted" column of the overlap info event. The numbers are separate from
// k_why: code 3 is "duplicate" here but "output-address-changed" there.
const value_name_t k_how[] = {{0, "bbml_l2_always_works"}, {1, "uses_nT"}, {2, "doesnt_require_bbm"}, {3, "duplicate"}};
const value_name_t k_ril_tg[] = {{0, "riltg_no_tg_no_range_no_ttl_hint"}, {1, "riltg_4KiB"}, {2, "riltg_16KiB"},
                                 {3, "riltg_64KiB"}};
const value_list_t tlb_tag_scheme = list_of(tlb_tag_scheme_values);
const value_list_t l_ssd_ns = list_of(k_ssd_ns), l_why = list_of(k_why), l_how = list_of(k_how),
                   l_ril_tg = list_of(k_ril_tg);

// The six leading columns shared by both overlap events. check_overlaps passes id, first and last
// address of the new entry, then the same three of the old one, so the order here must stay in
// step with both fire calls.
#define OVERLAP_FIELDS                                                                        \
    {"index_of_new_entry", field_kind::u64, "Index of new entry."},                           \
        {"start_address_of_new_entry", field_kind::u64, "Start address of new entry."},       \
        {"end_address_of_new_entry", field_kind::u64, "End address of new entry."},           \
        {"index_of_old_entry", field_kind::u64, "Index of old entry."},                       \
        {"start_address_of_old_entry", field_kind::u64, "Start address of old entry."},       \
        {"end_address_of_old_entry", field_kind::u64, "End address of old entry."}
const trace_field_row_t k_error[] = {
    OVERLAP_FIELDS,
    {"why", field_kind::enum32, "Why it is an error for these two entries to overlap.", &l_why},
    {"do_f_tlb_conflict", field_kind::boolean, "Chosen to perform an F_TLB_CONFLICT."},
};
const trace_field_row_t k_info[] = {
    OVERLAP_FIELDS,
    {"how_inserted", field_kind::enum32, "How the entry was inserted.", &l_how},
};
#undef OVERLAP_FIELDS
// Row order matters twice: trace_entry_allocated fires its arguments in this order, and k_aset
// below copies rows by position.
const trace_field_row_t k_allocated[] = {
    {"index", field_kind::u64, "Index of TLB entry."},
    {"input_start_address", field_kind::u64, "The start address of the input range that this matches."},
    {"input_end_incl_address", field_kind::u64, "The end inclusive address of the input range that this matches."},
    {"output_start_address", field_kind::u64, "The start address of the output range."},
    {"output_end_incl_address", field_kind::u64, "The end inclusive address of the output range."},
    {"aset", field_kind::u8, "The ASET of this entry.\n"},
    {"tbi", field_kind::boolean, "Was the entry formed using Top Byte Ignore (TBI)."},
    {"asid", field_kind::u16, "ASID if appropriate."},
    {"vmid", field_kind::u16, "VMID if appropriate."},
    {"ssd_ns", field_kind::enum8, "Security State", &l_ssd_ns},
    {"scheme", field_kind::enum8, "The tagging scheme used", &tlb_tag_scheme},
};
// Picks index, input start, ASET, ASID, VMID, security state and scheme out of k_allocated, in the
// order lookup fires them. A row inserted into k_allocated ahead of any of these shifts the
// numbers and would put the wrong names on the values.
const trace_field_row_t k_aset[] = {k_allocated[0], k_allocated[1], k_allocated[5], k_allocated[7],
                                    k_allocated[8], k_allocated[9], k_allocated[10]};
const trace_field_row_t k_ril[] = {
    {"entry_id", field_kind::u64, "The entry id that is being invalidated."},
    {"cmd_ril_ttl", field_kind::u32, "The TTL field of the RIL part of the command, zero means any level."},
    {"cmd_ril_tg", field_kind::enum32, "The RIL_TG field of the RIL part of the command.", &l_ril_tg},
    {"cmd_scale", field_kind::u32, "The SCALE field of the RIL part of the command."},
    {"cmd_num", field_kind::u32, "The NUM field of the RIL part of the command."},
    {"tlb_entry", field_kind::string, "The TLB entry.", nullptr, 256},
};
const trace_source_row_t r_error = make_row(
    "ArchMsg.Error.tlb_entries_overlap",
    "A TLB entry was attempted to be inserted into the TLB and was determined that it overlaps an existing entry.  "
    "This check is not perfect but will catch simple errors.",
    k_error);
const trace_source_row_t r_info = make_row(
    "tlb_info_tlb_entries_overlap",
    "A TLB entry was inserted into the TLB and it overlaps an existing entry.  This isn't a problem\nas it was "
    "inserted in such a way that it architecturally works.",
    k_info);
const trace_source_row_t r_allocated = make_row("tlb_entry_allocated", "A TLB entry has been allocated.", k_allocated);
const trace_source_row_t r_aset = make_row(
    "found_tlb_entry_has_different_aset",
    "Architecturally, a particular ASID either should be ASET0 or ASET1.\nHowever, we have managed to find a TLB entry "
    "that has a different ASET\nthan that which we were searching for. This indicates a programming\nerror. You "
    "should examine all contexts with this particular ASID/VMID\nand ensure they are consistent.\n",
    k_aset);
const trace_source_row_t r_ril = make_row(
    "ArchMsg.Error.tlb_entry_not_invalidated_due_to_ril",
    "An entry in the cache was not invalidated even though in the right address range because\nof the RIL fields of "
    "the command the entry do not match.",
    k_ril);

// Gives the ASID only for the schemes that are tagged with one: 3 (e2h), 8 (asid-vmid), 12 (s-e2h)
// and 18 (asid). For other kinds the trace shows 0, so a 0 may mean either ASID 0 or no ASID at
// all.
uint16_t trace_asid(page_table_id_t tag) {
    const uint32_t k = ptid::kind_of(tag);
    return (k == 3 || k == 8 || k == 12 || k == 18) ? ptid::asid_of(tag) : 0;
}
// Same idea for the VMID: kinds 4 to 8 and 13 to 18 carry one. The hyp, e2h and el3 kinds lie
// outside both ranges and report 0.
uint16_t trace_vmid(page_table_id_t tag) {
    const uint32_t k = ptid::kind_of(tag);
    return ((k >= 4 && k <= 8) || (k >= 13 && k <= 18)) ? ptid::vmid_of(tag) : 0;
}
// Bit 63 of a tag is set for the Secure side, so it is inverted to fit the k_ssd_ns numbering,
// where 1 is Non-secure.
uint8_t trace_ssd_ns(page_table_id_t tag) { return (tag >> 63) ? 0 : 1; }

std::ostream& hex64(std::ostream& os, uint64_t v) {
    return ::print_hex64(os, ::Hex64{v});
}
// Kinds 5, 14 and 15 are st2, s-ns-st2 and s-s-st2 in the scheme table. lookup uses this to leave
// their addresses untouched by top byte handling.
bool is_stage2_only(uint32_t kind) { return kind == 5 || kind == 14 || kind == 15; }
} // namespace

uint32_t tlb_pool_size_from_environment() {
    // Text that is no number counts as 0, and so as a pool of one, as the caches' does.
    return smmuv3::pool_size_from_environment("KELVANE_SMMUv3_TLB_POOL_SIZE", 100, 1);
}

// ---- entries ----

v3_tlb_entry_t::v3_tlb_entry_t(v3_tlb_t* tlb, smmuv3::hazard_container* hazards)
    : tlb_pattern::entry_base_t(hazards), tlb_(tlb) {
    reset_fields();
}

// Brings an entry to the empty state. The ranges are set to first 1, last 0, so no address can
// satisfy first <= a <= last and an unfilled entry never covers a lookup. Granule 255 likewise
// equals none of the sizes a range invalidation compares against.
void v3_tlb_entry_t::reset_fields() {
    result.reset();
    result.usable_lo = result.output_lo = 1;
    result.usable_hi = result.output_hi = 0;
    result.tbi = 0;
    result.unpredictable = 0;
    result.level = 255;
    result.granule = 255;
    result.nt = 0;
    trans_id = 0;
    needs_rewalk = false;
    walk_completed = false;
}

std::ostream& v3_tlb_entry_t::print(std::ostream& os) const {
    // The printing below switches number bases; without this the caller's stream would keep the
    // changed format.
    saved_stream_format_t keep(os);
    if (is_zombie())
        os << "zombie-";
    os << "tlb_";
    print_entry_id(id(), os) << "-" << result << "-pbha[";
    // The descriptor's PBHA bits 62:59, each shown only where its HWU enable cares for it.
    print_masked_bits(os, MaskedBits32{uint32_t(result.upper_attributes >> 3) & 0xF, uint32_t(result.hwu_enables) & 0xF, 4});
    os << "]-aset" << unsigned(aset) << "-inv_seq_id:" << std::dec << int64_t(inv_seq_id()) << "-";
    print_trans_id(trans_id, os);
    // hazards() is reached through a const_cast because print is const; the set is only tested for
    // emptiness, not changed.
    if (!const_cast<v3_tlb_entry_t*>(this)->hazards().empty())
        os << "-is_hazarding_something";
    return os;
}

// Retires the entry on behalf of an invalidation. The hazard is attached before make_zombie,
// because that call may retire the entry. An entry that is already a zombie still gets the new
// hazard and a trace, but is not made a zombie twice. Without an owning TLB only the rewalk flag
// and the hazard set change.
void v3_tlb_entry_t::invalidate(smmuv3::thing_being_inv_hazarded_if* hazard, uint8_t reason) {
    if (tlb_ && tlb_->is_tracing())
        tlb_->trace_entry_invalidated(id(), reason);
    clear_needs_rewalk();
    if (hazard)
        smmuv3::hazard_set_add(hazards(), hazard);
    if (!is_zombie() && tlb_)
        tlb_->make_zombie(*this);
}

// Used by check_overlaps for the older entry of a pair. Unlike invalidate it attaches no hazard
// and leaves needs_rewalk as it was.
void v3_tlb_entry_t::drop_overlapped() {
    if (tlb_ && tlb_->is_tracing())
        tlb_->trace_entry_invalidated(id(), 0x83);
    if (!is_zombie() && tlb_)
        tlb_->make_zombie(*this);
}

// ---- the TLB ----

tlb_trace_t::tlb_trace_t()
    : error_tlb_entries_overlap(r_error), tlb_info_entries_overlap(r_info), tlb_entry_allocated(r_allocated),
      found_tlb_entry_has_different_aset(r_aset), tlb_entry_not_invalidated_due_to_ril(r_ril) {}

void v3_tlb_t::register_trace_sources(mfw::ComponentTrace& trace) {
    tlb_pattern::cache_base_t::register_trace_sources(trace);
    // Sets the order in which the sources are added after those of the base class. Each source has
    // its fields defined before it is added, so a registered source already has its columns.
    mfw::EventSourceBase* const order[] = {&traces_.error_tlb_entries_overlap, &traces_.tlb_info_entries_overlap,
                                           &traces_.tlb_entry_allocated, &traces_.found_tlb_entry_has_different_aset,
                                           &traces_.tlb_entry_not_invalidated_due_to_ril};
    traces_.error_tlb_entries_overlap.defineFields();
    traces_.tlb_info_entries_overlap.defineFields();
    traces_.tlb_entry_allocated.defineFields();
    traces_.found_tlb_entry_has_different_aset.defineFields();
    traces_.tlb_entry_not_invalidated_due_to_ril.defineFields();
    for (mfw::EventSourceBase* s : order)
        trace.addTraceSource(s);
}

// Leaves before any decoding of the tag when nobody listens, since this runs for entry placement.
// The ASID, VMID, security state and scheme are all derived from the one identifier.
void v3_tlb_t::trace_entry_allocated(uint64_t id, entry_base_t& placed) {
    if (!smmuv3::trace_event_is_active(traces_.tlb_entry_allocated))
        return;
    const v3_tlb_entry_t& e = static_cast<const v3_tlb_entry_t&>(placed);
    const page_table_id_t tag = e.result.identifier;
    traces_.tlb_entry_allocated.fire(id, e.result.usable_lo, e.result.usable_hi, e.result.output_lo,
                                     e.result.output_hi, e.aset, e.result.tbi != 0, trace_asid(tag), trace_vmid(tag),
                                     trace_ssd_ns(tag), uint8_t(ptid::kind_of(tag)));
}

void v3_tlb_t::trace_not_invalidated_due_to_ril(uint64_t id, const smmuv3::ril_fields& ril, const v3_tlb_entry_t& e) {
    if (!smmuv3::trace_event_is_active(traces_.tlb_entry_not_invalidated_due_to_ril))
        return;
    std::ostringstream os;
    e.print(os);
    std::string text = os.str();
    // The tlb_entry column is declared with size 256, so the text is cut at 255 characters to
    // leave room for the terminating null.
    if (text.size() > 255)
        text.resize(255);
    traces_.tlb_entry_not_invalidated_due_to_ril.fire(id, ril.effective_ttl, uint32_t(ril.tg), ril.scale, ril.num,
                                                      text.c_str());
}

v3_tlb_t::v3_tlb_t() = default;

// Tracing goes off first, so that emptying the TLB does not emit events. teardown is called here,
// while the object is still a whole v3_tlb_t and its entries can be deleted as their real type.
v3_tlb_t::~v3_tlb_t() {
    tracing_ = false;
    conflict_state_ = 0x5A67B53E330Eull;
    overlap_errors_[0] = overlap_errors_[1] = 0;
    run_valid_ = false;
    teardown();
}

// Entries are created here as v3_tlb_entry_t, which is what makes the static_casts from
// entry_base_t throughout this class valid.
tlb_pattern::entry_base_t* v3_tlb_t::new_entry() { return new v3_tlb_entry_t(this, hazards()); }
void v3_tlb_t::delete_entry(entry_base_t* e) { delete static_cast<v3_tlb_entry_t*>(e); }

// Puts the random state back to the same start value as the destructor uses, so the sequence of
// conflict decisions repeats after a reset. The remembered run is dropped before the base class
// resets, because its iterators point into the maps.
void v3_tlb_t::reset() {
    conflict_state_ = 0x5A67B53E330Eull;
    overlap_errors_[0] = overlap_errors_[1] = 0;
    run_valid_ = false;
    tlb_pattern::cache_base_t::reset();
}

// A hit's cost is the map's descent. GCC's conditional moves there make every level wait for
// the key it has just loaded, where a predicted branch lets the next node's load start early.
#if defined(__GNUC__) && !defined(__clang__)
#define TLB_DESCENT_KEEPS_BRANCHES __attribute__((optimize("no-if-conversion", "no-if-conversion2")))
#else
#define TLB_DESCENT_KEEPS_BRANCHES
#endif

// Finds the live entry covering an address, or returns null. The order is the first map by own
// tag, then by global tag; a debug lookup goes on to the second map in the same way. A hit with
// the other ASET is still returned: the mismatch is only reported, and the caller gets the entry.
TLB_DESCENT_KEEPS_BRANCHES v3_tlb_entry_t* v3_tlb_t::lookup(bool is_debug, bool aset, page_table_id_t tag,
                                                            uint64_t address, bool tbi0, bool tbi1) {
    // Top byte ignore for tags other than pure stage 2. Bit 55 picks the half of the address space
    // and so which flag applies. With tbi0, 0xAB00000000001000 has bit 55 clear and becomes
    // 0x1000; with tbi1, 0x12FF000000001000 has it set and becomes 0xFFFF000000001000. The
    // entries' ranges could not match the address with its tag byte left in.
    if (!is_stage2_only(ptid::kind_of(tag))) {
        if (((address >> 55) & 1) && tbi1)
            address |= 0xFF00000000000000ull;
        else if (!((address >> 55) & 1) && tbi0)
            address &= 0x00FFFFFFFFFFFFFFull;
    }
    // The map key holds only an entry's last address, so a node at or after the wanted address may
    // still begin above it. The second callback therefore checks both ends, and the first one
    // makes the search pass over zombies.
    const auto search = [&](const map_t& m, page_table_id_t t) -> v3_tlb_entry_t* {
        const map_t::const_iterator it = tlb_find_covering(
            m, t, address, [](map_t::const_iterator i) { return i->second->is_zombie(); },
            [](map_t::const_iterator i, uint64_t a) {
                const walk_result_t& r = static_cast<const v3_tlb_entry_t*>(i->second)->result;
                return r.usable_lo <= a && a <= r.usable_hi;
            });
        return it == m.end() ? nullptr : static_cast<v3_tlb_entry_t*>(it->second);
    };
    v3_tlb_entry_t* hit = search(map(0).map, tag);
    if (!hit) {
        // The global tag only matters once the tag itself has missed.
        const page_table_id_t global = tlb_global_tag(tag, aset);
        // The own tag was already tried in map 0, so it is searched again only for map 1, which
        // just debug lookups reach. A global tag of 0 means there is none to try.
        for (uint32_t m = 0; m < (is_debug ? 2u : 1u) && !hit; ++m) {
            if (m != 0)
                hit = search(map(m).map, tag);
            if (!hit && global)
                hit = search(map(m).map, global);
        }
    }
    const bool comment = commentary().active();
    std::ostream& os = commentary().stream();
    if (!hit) {
        if (comment) {
            os << "Cache/TLB did not find a match for " << (is_debug ? "a debug " : "");
            print_tlb_tag(tag, os) << "-aset" << (aset ? 1 : 0) << " ";
            hex64(os, address) << std::endl;
        }
        return nullptr;
    }
    const bool same = bool(hit->aset) == aset;
    if (comment) {
        os << "Found a " << (same ? "match for " : "mismatched ASET for ") << (is_debug ? "a debug " : "");
        print_tlb_tag(tag, os) << "-aset" << (aset ? 1 : 0) << " ";
        hex64(os, address) << " -> ";
        hit->print(os) << std::endl;
    }
    if (!same && smmuv3::trace_event_is_active(traces_.found_tlb_entry_has_different_aset)) {
        // The event describes the entry that was found, not the request: after a hit through the
        // global tag the identifier here differs from the one passed in.
        const page_table_id_t t = hit->result.identifier;
        traces_.found_tlb_entry_has_different_aset.fire(hit->id(), hit->result.usable_lo, hit->aset, trace_asid(t),
                                                        trace_vmid(t), trace_ssd_ns(t), uint8_t(ptid::kind_of(t)));
    }
    if (!same && streams_ && streams_->error_stream_active()) {
        std::ostream& e = streams_->error_stream();
        e << "Found a mismatched ASET entry for " << (is_debug ? "a debug " : "");
        print_tlb_tag(tag, e) << "-aset" << (aset ? 1 : 0) << " ";
        hex64(e, address) << "\n    -> ";
        hit->print(e) << "\n"
                      << "For a particular, ASID/VMID TLB tagging scheme then ASET has to be\n"
                      << "either ASET0 or ASET1 for all CDs.\n"
                      << std::flush;
    }
    return hit;
}

// Records the half-open run [run_first_, run_end_) of same-tag neighbours that overlap a newly
// placed entry, for check_overlaps to work through. With a new entry 0x4000-0x7FFF, an old page
// 0x4000-0x4FFF lies before it and joins the run, 0x3000-0x3FFF stops the backward walk, and a
// block 0x0-0xFFFF directly behind it joins at the other end. The run always includes the new node
// itself.
void v3_tlb_t::on_entry_placed(entry_base_t& placed, map_t& m, map_t::iterator node, uint64_t) {
    // Cleared up front, so that a run left from an earlier placement cannot survive when the new
    // entry is a zombie and the method returns early.
    run_valid_ = false;
    v3_tlb_entry_t& fresh = static_cast<v3_tlb_entry_t&>(placed);
    if (fresh.is_zombie())
        return;
    const page_table_id_t tag = node->first.tag;
    const uint64_t lo = fresh.result.usable_lo, hi = fresh.result.usable_hi;
    map_t::iterator first = node, end = std::next(node);
    // Later nodes end at or beyond the new entry's last address, so they overlap it when they hold
    // that address. A zombie that does so is stepped over but does not extend the run by itself.
    for (map_t::iterator it = std::next(node); it != m.end() && it->first.tag == tag; ++it) {
        const v3_tlb_entry_t& e = static_cast<const v3_tlb_entry_t&>(*it->second);
        if (!(e.result.usable_lo <= hi && hi <= e.result.usable_hi))
            break;
        if (!e.is_zombie())
            end = std::next(it);
    }
    // Earlier nodes are judged by their own last address, which must fall inside the new range.
    // The iterator is moved back before it is used, so begin() is examined too and never
    // decremented.
    for (map_t::iterator it = node; it != m.begin();) {
        --it;
        if (it->first.tag != tag)
            break;
        const v3_tlb_entry_t& e = static_cast<const v3_tlb_entry_t&>(*it->second);
        if (!(lo <= e.result.usable_hi && e.result.usable_hi <= hi))
            break;
        if (!e.is_zombie())
            first = it;
    }
    run_map_ = &m;
    run_node_ = node;
    run_first_ = first;
    run_end_ = end;
    run_valid_ = true;
}

// Decides whether an overlap error is to raise a conflict: mode 0 never, mode 1 about half the
// time, other modes always. Only mode 1 draws from conflict_state_, so there each decision depends
// on how many were drawn since the last reset.
bool v3_tlb_t::conflict_decision() {
    if (conflict_mode_ == 0)
        return false;
    if (conflict_mode_ != 1)
        return true;
    return pv::drand48Draw(conflict_state_) % 100 < 50;
}

// Explains an overlap error on the error stream, if one is attached and active. The class is the
// number compare returned. Both entries are printed in every case; the advice that follows depends
// on the class and on the supported break-before-make level.
void v3_tlb_t::overlap_message(v3_tlb_entry_t& fresh, v3_tlb_entry_t& older, int cls) {
    if (!streams_ || !streams_->error_stream_active())
        return;
    std::ostream& os = streams_->error_stream();
    os << "A new TLB entry:-\n    ";
    fresh.print(os) << "\nis covered by an existing entry:-\n    ";
    older.print(os) << "\n";
    if (cls == 1 && bbml_ <= 1) {
        os << "This type of change is not supported by the implementation without a\n";
        if (bbml_ == 1)
            os << "a sequence using the nT bit or ";
        os << "break-before-makes sequence.\n"
           << "This is a programmer error, some possible reasons are:\n"
           << "    - a TLB invalidate was not used when it was required\n"
           << "    - a contig bit was not used correctly\n";
        // True when a non-empty range reaches past the limits allowed for it, for example usable
        // 0x0-0x1FFFFF with allowed 0x0-0x3FFF. The first test keeps an empty entry (first 1, last
        // 0) from being blamed.
        const auto leaves_txsz = [](const walk_result_t& r) {
            return r.usable_lo <= r.usable_hi && (r.usable_lo < r.allowed_lo || r.usable_hi > r.allowed_hi);
        };
        if (leaves_txsz(fresh.result))
            os << "    - the descriptor used to make the new TLB entry has an input address range\n"
                  "      larger than the TxSZ fields encoded.\n";
        if (leaves_txsz(older.result))
            os << "    - the descriptor used to make the extant TLB entry has an input address\n"
                  "      range larger than the TxSZ fields encoded.\n";
        if (bbml_ == 1)
            os << "    - the nT bit was not set correctly when changing the descriptor, or\n"
               << "      a missing TLB invalidate to make it visible to the SMMU.\n";
    } else if (cls == 2 && bbml_ == 0) {
        os << "NOTE that the nT bit has no effect as this implementation does not support\n"
           << "it.  A break-before-make sequence is necessary.\n";
    } else if (cls == 4 || cls == 5) {
        os << "This type of change always requires a break-before-make sequence in order to\n"
           << "change the mappings.\n"
           << "This is a programmer error, some possible reasons are:\n"
           << "    - a break-before-make sequence was not used, or\n"
           << "    - a TLB invalidate was not used when it was required during the\n"
           << "      break-before-make sequence.\n";
    }
    os << std::flush;
}

// Judges the new entry against each live neighbour in the recorded run. A true result asks for a
// conflict and, if out is not null, stores the new entry there; on false *out is left alone. It
// must follow the placement closely, since the run consists of iterators that are good only while
// their nodes stay in the map.
bool v3_tlb_t::check_overlaps(v3_tlb_entry_t** out) {
    if (!run_valid_)
        return false;
    // The run is used up here: a second call returns false until another entry is placed.
    run_valid_ = false;
    v3_tlb_entry_t& fresh = static_cast<v3_tlb_entry_t&>(*run_node_->second);
    if (fresh.is_zombie())
        return false;
    bool decision = false;
    for (map_t::iterator it = run_first_; it != run_end_;) {
        map_t::iterator here = it++;  // a dropped entry may leave the map
        if (here == run_node_ || here->second->is_zombie())
            continue;
        v3_tlb_entry_t& older = static_cast<v3_tlb_entry_t&>(*here->second);
        const int cls = fresh.result.compare(older.result);
        enum { none, info, error } what = none;
        const char* why = "";
        // Indexes k_why when the pair is an error and k_how when it is information, so the same
        // number has two meanings.
        uint32_t code = 0;
        bool drop = false;
        // The older entry is replaced quietly when the change needs no break-before-make, or when
        // the supported level covers it. For instance, class 1 is an error at levels 0 and 1 but
        // only information at level 2, while class 2 is already accepted at level 1.
        switch (cls) {
        case 0: what = info, why = "doesnt_require_bbm", code = 2, drop = true; break;
        case 1:
            if (bbml_ == 0) what = error, why = "no-support-for-bbml", code = 0;
            else if (bbml_ == 1) what = error, why = "needed-to-use-nT", code = 1;
            else if (bbml_ == 2) what = info, why = "bbml_l2_always_works", code = 0, drop = true;
            break;
        case 2:
            if (bbml_ == 0) what = error, why = "no-support-for-bbml", code = 0;
            else if (bbml_ <= 2) what = info, why = "uses_nT", code = 1, drop = true;
            break;
        // An identical entry is reported but not dropped, so the older copy stays in the map.
        case 3: what = info, why = "duplicate", code = 3; break;
        case 4: what = error, why = "output-address-changed", code = 3; break;
        default: what = error, why = "cacheability-changed", code = 2; break;
        }
        last_why_ = why;
        last_error_ = what == error;
        bool pair_decision = false;
        if (what == error) {
            ++overlap_errors_[(older.trans_id >> 63) ? 1 : 0];
            pair_decision = decision = conflict_decision();
            // After an error the older entry normally goes. Only when conflict_mode_ and bbml_ are
            // both 0 do the two stay side by side.
            drop = conflict_mode_ != 0 || bbml_ != 0;
            overlap_message(fresh, older, cls);
            if (smmuv3::trace_event_is_active(traces_.error_tlb_entries_overlap))
                traces_.error_tlb_entries_overlap.fire(fresh.id(), fresh.result.usable_lo, fresh.result.usable_hi,
                                                       older.id(), older.result.usable_lo, older.result.usable_hi, code,
                                                       pair_decision);
        } else if (what == info && smmuv3::trace_event_is_active(traces_.tlb_info_entries_overlap)) {
            traces_.tlb_info_entries_overlap.fire(fresh.id(), fresh.result.usable_lo, fresh.result.usable_hi,
                                                  older.id(), older.result.usable_lo, older.result.usable_hi, code);
        }
        // Comes last because the message and the events above still read the older entry, and
        // dropping it may take it out of the map. It also means the message prints it without the
        // zombie prefix.
        if (drop)
            older.drop_overlapped();
    }
    if (decision && out)
        *out = &fresh;
    return decision;
}

} // namespace SMMU
