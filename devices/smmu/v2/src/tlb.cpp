/*
 * Caches translation results in two maps, one for ordinary and one for debug transactions, and
 * removes them as queued invalidation commands execute. A walk result enters through insert and is
 * found again by lookup; a command is queued, then synced, and runs when a sync or a status read
 * commits its queue. Invalidated entries become zombies, which searches skip, and hazards tie them
 * to the queues that hit them. Sequence numbers decide whether a command applies to an entry, and
 * bit 63 of a transaction id marks it as debug throughout.
 */
#include "smmuv2/tlb.h"

#include <algorithm>
#include <iomanip>
#include <vector>

#include "smmu/pool_size.h"
#include "smmu/printers.h"
#include "smmu/tlb_walks.h"
#include "smmuv2/range_map_printer.h"
#include "smmuv2/tlb_self_test.h"
#include "vqm/environment.h"
#include "vqm/printers.h"

namespace SMMU {

namespace {
using map_t = v2_tlb_pattern::cache_base_t::map_t;

template <class S>
bool heard(S& s) {
    return s.isActive() || s.isBypassActive();
}
// The cast relies on new_entry, which creates every pooled entry as a tlb_entry_t.
tlb_entry_t& entry_of(map_t::const_iterator it) { return static_cast<tlb_entry_t&>(*it->second); }
// Function objects, so that the walks inline them.
constexpr auto contains = [](map_t::const_iterator it, uint64_t address) {
    // Both ends are inclusive, so a result whose usable_lo lies above its usable_hi contains no
    // address.
    const walk_result_t& r = entry_of(it).result;
    return r.usable_lo <= address && address <= r.usable_hi;
};
constexpr auto is_zombie = [](map_t::const_iterator it) { return it->second->is_zombie(); };
std::ostream& hex64(std::ostream& os, uint64_t v) {
    return ::print_hex64(os, ::Hex64{v});
}
// An inverted usable range counts as staying inside. A usable range of 0 to 0xFFFF with allowed_hi
// at 0x7FFF gives true.
bool leaves_txsz(const walk_result_t& r) {
    return r.usable_lo <= r.usable_hi && (r.usable_lo < r.allowed_lo || r.usable_hi > r.allowed_hi);
}
// The queue type of the queued and executed sources: the two global queues cross over.
uint8_t queue_type_of(int32_t q) {
    switch (q) {
    case int32_t(kDvmQueue): return 0;
    case int32_t(kGlobalSecureQueue): return 2;
    case int32_t(kGlobalNonSecureQueue): return 1;
    default: return 3;
    }
}
// Zero stands both for bank 0 and for a queue that belongs to no bank, so the value has meaning
// only beside the type from queue_type_of.
uint8_t bank_of(int32_t q) { return q >= int32_t(kFirstBankQueue) ? uint8_t(q - int32_t(kFirstBankQueue)) : 0; }
// The pattern's reasons as the source names them: 0 victim, 1 reset, 2 infinite_size_reached,
// 3 hit_by_tlbi_command.
uint8_t v2_reason(uint8_t pattern_reason) {
    switch (pattern_reason) {
    case smmuv3::invalidation_reason::victim: return 0;
    case smmuv3::invalidation_reason::reset: return 1;
    case smmuv3::invalidation_reason::infinite_size_reached: return 2;
    default: return 3;
    }
}
constexpr uint8_t kHitByCommand = 3;
} // namespace

// ---- entries ----

tlb_entry_t::tlb_entry_t(smmuv3::hazard_container* hazards) : v2_tlb_pattern::entry_base_t(hazards) {
    reset_fields();
}

void tlb_entry_t::reset_fields() {
    result = walk_result_t();
    trans_id = 0;
    context_id = kNoContextBank;
    level = 0;
    asidpne = false;
}

// A walk that ended in a fault is not kept; insert hands such an entry back instead of placing it.
bool tlb_entry_t::is_cacheable() const { return result.attributes.outer() != memory_type::FAULT; }

void tlb_entry_t::invalidate() {
    // An entry in no TLB has nothing to take it out of, and retiring it would free it.
    if (owner())
        owner()->make_zombie(*this);
}

// Invalidates on behalf of queue q, where -1 means that no queue is to be recorded.
void tlb_entry_t::invalidate_for_queue(int32_t q) {
    tlb_t* tlb = static_cast<tlb_t*>(owner());
    if (!tlb)
        return;
    // The hazard is added before the entry turns zombie, because invalidating may retire the
    // entry, and its hazards must not be touched after that.
    if (q != -1 && !is_free())
        tlb->queues_.add_hazard(hazards(), uint32_t(q));
    invalidate();
}

std::ostream& tlb_entry_t::print(std::ostream& os) const {
    saved_stream_format_t keep(os);
    os << std::dec << (is_zombie() ? "[" : " ");
    const uint64_t index = id();
    // The no-id value is tested ahead of bit 63, which marks debug ids, so that an unplaced entry
    // is not printed as a debug one. is_filed_correctly draws the same distinction.
    if (index == smmuv3::cache_detail::kNoId)
        os << "tlb:invalid";
    else if (index >> 63)
        os << "debug_tlb:" << (index & ~smmuv3::cache_detail::kDebugIds);
    else
        os << "tlb:" << index;
    os << "-";
    if (context_id == kNoContextBank)
        os << "invalid_context_id";
    else
        os << "context_id:" << context_id;
    os << "-";
    if (trans_id >> 63)
        os << "trans_id_dbg:" << (trans_id & ~smmuv3::cache_detail::kDebugIds);
    else
        os << "trans_id:" << trans_id;
    os << "-" << (asidpne ? "asidpne-" : "") << "l" << unsigned(level) << "-" << result;
    const smmuv3::hazard_set& set = const_cast<tlb_entry_t*>(this)->hazards();
    const char* separator = " ";
    for (const smmuv3::hazard_set::run_t& r : set.references) {
        // An entry may carry hazards of other kinds; only those that are invalidation queues have
        // a name to print here.
        if (const auto* q = dynamic_cast<const tlb_invalidation_command_queue_t*>(r.hazard)) {
            print_invalidation_queue_name(os << separator, q->number());
            separator = ", ";
        }
    }
    return os << (is_zombie() ? "]" : " ");
}

// ---- the TLB ----

uint32_t tlb_t::pool_size_from_environment() {
    // Text that is no number reads as C's strtoull would read it, 0, and so keeps one spare entry.
    return smmuv3::pool_size_from_environment("KELVANE_SMMUv2_TLB_POOL_SIZE", 1000, 1);
}

tlb_t::tlb_t() {
    // The hazard container is installed before the pool is sized and reset, so both steps run with
    // the queues' hazards in place. The first reset leaves the DVM queue without a notifiee.
    set_hazard_container(&queues_.hazards());
    set_pool_size(pool_size_from_environment(), true);
    reset(nullptr);
    // Its own objects only: the TLB being built is left as it is.
    if (VQMEnvironmentVariables::is_env_present("SELF_TEST"))
        run_tlb_invalidate_self_test();
}

tlb_t::~tlb_t() {
    // The notifiee goes first, so that starting a new generation cannot call out to an object that
    // may already be gone. Teardown then runs in the destructor's body, while the queues_ member
    // that the entries' hazards refer to still exists.
    queues_.queue(kDvmQueue).set_notifiee(nullptr);
    queues_.new_generation();
    teardown();
}

v2_tlb_pattern::entry_base_t* tlb_t::new_entry() { return new tlb_entry_t(&queues_.hazards()); }
void tlb_t::delete_entry(entry_base_t* e) { delete static_cast<tlb_entry_t*>(e); }

void tlb_t::trace_entry_allocated(uint64_t id, entry_base_t& placed) {
    const tlb_entry_t& e = static_cast<const tlb_entry_t&>(placed);
    tlb_entry_allocated.fire(id, e.result.usable_lo, e.result.usable_hi, e.result.output_lo, e.result.output_hi);
}

void tlb_t::trace_entry_invalidated(uint64_t id, uint8_t reason) { tlb_entry_invalidated.fire(id, v2_reason(reason)); }

bool tlb_t::thinning_evicts(uint64_t first_step, uint64_t second_step) {
    // The draw takes its low bits from the first step and adds bit 31 of the second. One value in
    // fifteen evicts: a first step of 0x1E0000 gives 15 and evicts if that bit is clear, but with
    // it set the remainder is 8 and the entry stays.
    const uint32_t draw = uint32_t(first_step >> 17) | uint32_t(second_step & 0x80000000u);
    return draw % 15 == 0;
}

void tlb_t::comment_allocation(entry_base_t& e) {
    if (!tlb_commentary.enabled())
        return;
    e.print(tlb_commentary.stream() << "TLB entry allocated : ") << std::endl;
}

uint64_t tlb_t::insert(uint64_t trans_id, tlb_entry_t* e, uint16_t context_id, bool asidpne) {
    // A fault result goes back to the pool and the caller gets kTlbNoIndex, so e must not be used
    // after this call returns that value.
    if (!e->is_cacheable()) {
        release_entry(e);
        return kTlbNoIndex;
    }
    // Widening comes before place_entry, so that the entry already has its final range when it is
    // placed and compared with its neighbours.
    if (options_ && options_->widen_contiguous_regions)
        e->result.apply_contiguous_size();
    e->context_id = context_id;
    e->asidpne = asidpne;
    // Bit 63 of the transaction id selects the debug map, which an ordinary lookup does not
    // search.
    place_entry((trans_id >> 63) != 0, *e, trans_id, 0);
    return e->id();
}

// The overlap check sees the neighbours before a victim or the thinning takes any of them.
void tlb_t::on_entry_inserted(entry_base_t& placed, map_t& m, map_t::iterator node) {
    tlb_entry_t& fresh = static_cast<tlb_entry_t&>(placed);
    if (fresh.is_zombie())
        return;
    // The neighbour walk is worth its cost only if the trace source or the error stream has a
    // listener.
    if (!heard(error_tlb_entries_overlap) && !(streams_ && streams_->error_stream_active()))
        return;
    const page_table_id_t tag = node->first.tag;
    // Nodes are ordered by tag and then by last address, so the next live one ends no earlier than
    // the new entry. It overlaps if it contains the new end: for a new 0x1000-0x1FFF, a neighbour
    // 0x0-0xFFFF is reported and 0x2000-0x2FFF is not.
    map_t::iterator next = std::next(node);
    while (next != m.end() && next->second->is_zombie())
        ++next;
    if (next != m.end() && next->first.tag == tag && contains(next, fresh.result.usable_hi))
        report_overlap(fresh, entry_of(next));
    map_t::iterator before = node;
    bool found = false;
    while (before != m.begin()) {
        --before;
        if (!before->second->is_zombie()) {
            found = true;
            break;
        }
    }
    if (found && before->first.tag == tag) {
        // The previous live entry ends no later than the new one, so it overlaps if its end falls
        // inside the new range. Against 0x1000-0x1FFF, an end of 0x17FF is reported and 0x0FFF is
        // not. Only the nearest live neighbour on each side is examined, so one insertion gives at
        // most two reports.
        const uint64_t end = entry_of(before).result.usable_hi;
        if (fresh.result.usable_lo <= end && end <= fresh.result.usable_hi)
            report_overlap(fresh, entry_of(before));
    }
}

void tlb_t::report_overlap(tlb_entry_t& fresh, tlb_entry_t& extant) {
    error_tlb_entries_overlap.fire(fresh.id(), fresh.result.usable_lo, fresh.result.usable_hi, extant.id(),
                                   extant.result.usable_lo, extant.result.usable_hi);
    // The trace event has fired by now; the text below depends only on the error stream.
    if (!streams_ || !streams_->error_stream_active())
        return;
    std::ostream& os = streams_->error_stream();
    os << "*** ERROR *** : A new TLB entry:-\n    ";
    fresh.print(os) << "\nis covered by an extant entry:-\n    ";
    extant.print(os) << "\n"
                     << "This is a programmer error, one of the following occurred:\n"
                     << "    - a TLB invalidate was not used when it was required\n"
                     << "    - a contig bit was not used correctly\n";
    if (leaves_txsz(fresh.result))
        os << "    - the descriptor used to make the new TLB entry has an input address range\n"
              "      larger than the TxSZ fields encoded.\n";
    if (leaves_txsz(extant.result))
        os << "    - the descriptor used to make the extant TLB entry has an input address\n"
              "      range larger than the TxSZ fields encoded.\n";
    os << std::endl;
}

tlb_entry_t* tlb_t::lookup(uint64_t trans_id, page_table_id_t searched, uint64_t address) {
    const bool debug = (trans_id >> 63) != 0;
    // Stage-1-off entries are filed under the stage-2-only tag: a search with their own finds them.
    const page_table_id_t tag = tlb_key_tag(searched);
    // Within one map the entry's own tag is tried first and the matching global tag second; a zero
    // global tag means there is none to try.
    const auto search = [&](const map_t& m) -> tlb_entry_t* {
        map_t::const_iterator it = tlb_find_covering(m, tag, address, is_zombie, contains);
        if (it == m.end()) {
            const page_table_id_t global = tlb_global_tag(tag, false);
            if (global)
                it = tlb_find_covering(m, global, address, is_zombie, contains);
        }
        return it == m.end() ? nullptr : &entry_of(it);
    };
    tlb_entry_t* found = search(map(0).map);
    // A debug search prefers ordinary entries and turns to the debug map only on a miss. An
    // ordinary search never returns a debug entry.
    if (!found && debug)
        found = search(map(1).map);
    // The source's gate is one load while nobody listens.
    if (tlb_commentary.mayBeHeard() && tlb_commentary.enabled() && (!found || found->trans_id != trans_id)) {
        // Commentary covers misses and matches made by another transaction; a transaction that
        // finds the entry it placed itself stays silent.
        std::ostream& os = tlb_commentary.stream();
        os << (found ? "Found a match for " : "Failed to find a match for ") << (debug ? "a debug " : "");
        hex64(print_tlb_tag(searched, os) << " ", address);
        if (found)
            found->print(os << " -> ");
        os << std::endl;
    }
    return found;
}

void tlb_t::inherit_hazards_and_invalidate(tlb_entry_t& e, const smmuv3::hazard_set& walk) {
    if (!e.owner())
        return;  // not cached: nothing to hold the queues
    // The queues that the walk was subject to are copied onto the entry before it is invalidated,
    // so the zombie is held by the same queues. Hazards of other kinds are left behind.
    for (const smmuv3::hazard_set::run_t& r : walk.references)
        if (auto* q = dynamic_cast<tlb_invalidation_command_queue_t*>(r.hazard))
            queues_.add_hazard(e.hazards(), q->number());
    e.invalidate();
}

void tlb_t::reset(ptw_and_zombie_hazards_dropped_if* dvm_notifiee) {
    // The new notifiee is installed before the generation changes, so the previous one is no
    // longer attached when new_generation runs. Null means that nobody is told.
    queues_.queue(kDvmQueue).set_notifiee(dvm_notifiee);
    queues_.new_generation();
    // The entries' own pass reports only while a record buffer of the model's is bound.
    const smmu_allocator_t* deferral = tlb_entry_invalidated.deferral_context;
    reset_by_slots_then_maps(deferral && deferral->store);
}

// ---- text ----

std::ostream& tlb_t::print_status(std::ostream& os) {
    saved_stream_format_t keep(os);
    os << std::dec << "TLB: percent_tlbstatus_commits = " << percent_tlbstatus_commits_ << "\n";
    const char* const titles[2] = {"     Entries:-\n", "     Debug entries:-\n"};
    for (uint32_t m = 0; m < 2; ++m) {
        os << titles[m];
        for (const map_t::value_type& v : map(m).map) {
            print_tlb_tag_range(os << "         ", v.first.tag, v.first.last) << " : ";
            v.second->print(os) << "\n";
        }
    }
    os << "TLB Invalidate Command Queues:-\n";
    return queues_.print(os);
}

bool tlb_t::is_filed_correctly(const tlb_entry_t& e, page_table_id_t searched, uint64_t address) const {
    const page_table_id_t tag = tlb_key_tag(searched);
    const auto found_in = [&](const map_t& m) {
        const auto under = [&](page_table_id_t t) {
            // The scan starts at the first node whose last address reaches the searched one and
            // continues to the end of the tag. It looks for this very object, so another entry
            // covering the same address does not count, nor does a zombie.
            for (map_t::const_iterator it = m.lower_bound(tlb_entry_key_t{address, t}); it != m.end() && it->first.tag == t;
                 ++it)
                if (it->second == &e && !it->second->is_zombie())
                    return true;
            return false;
        };
        const page_table_id_t global = tlb_global_tag(tag, false);
        return under(tag) || (global && under(global));
    };
    const bool debug = (e.id() >> 63) != 0 && e.id() != smmuv3::cache_detail::kNoId;
    // The entry must be in the map its id belongs to and absent from the other one.
    return found_in(map(debug ? 1 : 0).map) && !found_in(map(debug ? 0 : 1).map);
}

void tlb_t::print_keys(std::ostream& os, uint32_t index) const {
    for (const map_t::value_type& v : map(index).map)
        print_tlb_tag_range(os << "    ", v.first.tag, v.first.last) << "\n";
}

// ---- invalidation ----

void tlb_t::hit(tlb_entry_t& e, const execution_t& x) {
    // A command reaches only entries that are no newer than itself. With sequence 7, an entry
    // stamped 8 survives while those stamped 7 or 6 are hit.
    if (e.inv_seq_id() > x.sequence)
        return;  // placed after the command was queued
    // The event is fired while the entry still has its id, since invalidating may retire it.
    tlb_entry_invalidated.fire(e.id(), kHitByCommand);
    e.invalidate_for_queue(x.queue);
}

void tlb_t::invalidate_tag_range(id_interval_t tags, const execution_t& x) {
    // The interval is half-open, so tags 5 to 8 cover 5, 6 and 7 over all addresses. Leaving early
    // on an empty one also keeps the subtraction below from wrapping when the upper bound is 0.
    if (!(tags.first < tags.second))
        return;
    for_each_in_range(tlb_entry_key_t{0, tags.first}, tlb_entry_key_t{~uint64_t(0), tags.second - 1},
                      [&](entry_base_t& e) { hit(static_cast<tlb_entry_t&>(e), x); });
}

void tlb_t::invalidate_address_in(const map_t& m, page_table_id_t tag, uint64_t address, const execution_t& x) {
    // The action gets a run of nodes rather than a single one, so several entries sharing a key
    // and covering the address are all offered to hit.
    do_op_by_va(
        m, address, tag, [&](map_t::const_iterator it) { return same_key_covering_end(m, it, address, contains); },
        [&](map_t::const_iterator first, map_t::const_iterator end) {
            // Invalidating may retire entries and so erase nodes: take the run first.
            std::vector<tlb_entry_t*> run;
            for (map_t::const_iterator it = first; it != end; ++it)
                run.push_back(&entry_of(it));
            for (tlb_entry_t* e : run)
                hit(*e, x);
        });
}

void tlb_t::invalidate_address(page_table_id_t tag, uint64_t address, const execution_t& x) {
    // Both maps are visited, so debug entries are subject to the same commands as ordinary ones.
    for (uint32_t m = 0; m < 2; ++m)
        invalidate_address_in(map(m).map, tag, address, x);
}

void tlb_t::invalidate_address_and_globals(bool ns, uint64_t address, uint16_t asid, uint16_t vmid,
                                           const execution_t& x) {
    for (uint32_t m = 0; m < 2; ++m) {
        // Global entries are filed under a tag of their own with ASID 0, so a command naming an
        // ASID needs the second pass to reach them. This mirrors the two tags that lookup tries.
        invalidate_address_in(map(m).map, ptid::make(ns ? ptid::ns_asid : ptid::s_asid, asid, vmid), address, x);
        invalidate_address_in(map(m).map, ptid::make(ns ? ptid::ns_global : ptid::s_global, 0, vmid), address, x);
    }
}

void tlb_t::do_op_by_va_for_all_asid_all_global(bool ns, uint64_t address, uint16_t vmid, const execution_t& x) {
    const page_table_id_t start = ptid::make(ns ? ptid::ns_global : ptid::s_global, 0, vmid);
    for (uint32_t m = 0; m < 2; ++m) {
        const map_t& mm = map(m).map;
        // The callback works from a tag and searches again, since its hits may erase nodes and
        // leave an iterator held across them dangling.
        for_each_regime_at_address(mm, address, start,
                                   [&](page_table_id_t tag) { invalidate_address_in(mm, tag, address, x); });
    }
}

void tlb_t::do_tlb_invalidate_command(const tlb_invalidate_command_t& c, uint64_t sequence) {
    // The event precedes the dispatch, so it is fired even for a command that the switch does not
    // recognise.
    tlb_invalidate_command_executed.fire(sequence, queue_type_of(c.queue_number), bank_of(c.queue_number),
                                         uint8_t(c.command), c.asid, c.vmid, c.address, c.ns, c.last_level);
    const execution_t x{sequence, c.queue_number};
    namespace b = bracketing;
    switch (c.command) {
    case tlbi_vmid: invalidate_tag_range(b::vmid(c.ns, c.vmid), x); break;
    case tlbi_allh: invalidate_tag_range(b::hyp(), x); break;
    case stlbi_allm: invalidate_tag_range(b::el3(), x); break;
    case tlbi_asid: invalidate_tag_range(b::asid_vmid(c.ns, c.asid, c.vmid), x); break;
    case tlbi_va: invalidate_address_and_globals(c.ns, c.address, c.asid, c.vmid, x); break;
    case tlbi_vaa: do_op_by_va_for_all_asid_all_global(c.ns, c.address, c.vmid, x); break;
    case tlbi_vah: invalidate_address(ptid::make(ptid::hyp), c.address, x); break;
    case stlbi_vam: invalidate_address(ptid::kEl3, c.address, x); break;
    case tlbi_allnsnh: invalidate_tag_range(b::ns_non_hyp(), x); break;
    case tlbi_vmids1: invalidate_tag_range(b::vmid_s1(c.ns, c.vmid), x); break;
    // Only the stage-2-only tag is searched, so entries filed under an ASID or global tag are not
    // touched by this command.
    case tlbi_ipas2: invalidate_address(ptid::make(ptid::stage2_only, 0, c.vmid), c.address, x); break;
    case stlbi_all: invalidate_tag_range(b::world(false), x); break;
    default: return;  // prints as "ERROR" and does nothing
    }
    // A negative queue number means the command came from no queue, so there is no commit to
    // announce. An unrecognised command has returned already and is not announced either.
    if (committed_listener_ && c.queue_number >= 0)
        committed_listener_->tlb_invalidate_command_committed(queues_, uint32_t(c.queue_number), sequence);
}

// ---- queues ----

void tlb_t::queue_command(uint32_t queue_number, const tlb_invalidate_command_t& c) {
    const int32_t q = int32_t(queue_number);
    // The sequence is read before the push, so the event carries the number this command is about
    // to receive.
    tlb_invalidate_command_queued.fire(queues_.next_sequence(), queue_type_of(q), bank_of(q), uint8_t(c.command),
                                       c.asid, c.vmid, c.address, c.ns, c.last_level);
    queues_.push(queue_number, c);
}

uint8_t tlb_t::queue_global_command(bool ns, const tlb_invalidate_command_t& c, bool immediate) {
    queue_command(ns ? kGlobalNonSecureQueue : kGlobalSecureQueue, c);
    // An immediate command is synced and committed by force in this one call. Otherwise 0 is
    // returned and the command stays queued.
    return immediate ? sync_global(ns, true) : 0;
}

uint8_t tlb_t::queue_context_bank_command(uint16_t bank, const tlb_invalidate_command_t& c, bool immediate) {
    queue_command(kFirstBankQueue + bank, c);
    return immediate ? sync_context_bank(bank, false, true) : 0;
}

uint8_t tlb_t::sync_global(bool ns, bool immediate) {
    if (!immediate)
        tlb_sync.fire(uint8_t(ns ? 1 : 2), 0, ns);
    // The clamp keeps the split within the implemented banks. With 8 banks and a split of 5, the
    // non-secure sync covers banks 0-4 and the secure one 5-7; a split of 10 becomes 8 and leaves
    // the secure range empty.
    const uint32_t nsnumcbo = std::min(nsnumcbo_, numcb_);
    queues_.sync_queue(ns ? kGlobalNonSecureQueue : kGlobalSecureQueue);
    if (ns)
        queues_.sync_range(kFirstBankQueue, kFirstBankQueue + nsnumcbo);
    else
        queues_.sync_range(kFirstBankQueue + nsnumcbo, kFirstBankQueue + numcb_);
    return immediate ? read_global_status(ns, true) : 0;
}

uint8_t tlb_t::sync_context_bank(uint16_t bank, bool ns, bool immediate) {
    // The ns argument serves only this event; the bank number alone selects the queue.
    if (!immediate)
        tlb_sync.fire(uint8_t(3), bank, ns);
    queues_.sync_queue(kFirstBankQueue + bank);
    return immediate ? read_context_bank_status(bank, true) : 0;
}

void tlb_t::sync_dvm() {
    tlb_sync.fire(uint8_t(0), 0, false);
    queues_.sync_queue(kDvmQueue);
    // A DVM sync commits its one queue at once, without the percentage draw that a status read may
    // make.
    queues_.commit_range(kDvmQueue, kDvmQueue + 1, *this);
}

// Peeking leaves the queues as they are, while read_global_status may commit commands.
uint8_t tlb_t::peek_global_status(bool ns) const { return status_byte(queues_.group_status(ns, nsnumcbo_, numcb_)); }

uint8_t tlb_invalidation_command_queue_t::bank_sync_active(const tlb_t& tlb, uint16_t bank) {
    return tlb.peek_context_bank_status(bank);
}

uint8_t tlb_invalidation_command_queue_t::advance_bank_sync(tlb_t& tlb, uint16_t bank, bool force) {
    return tlb.read_context_bank_status(bank, force);
}

uint8_t tlb_t::peek_context_bank_status(uint16_t bank) const {
    const uint32_t n = kFirstBankQueue + bank;
    return status_byte(queues_.status(n, n + 1));
}

uint8_t tlb_t::read_status(uint32_t first, uint32_t last, bool group, bool ns, bool force) {
    const auto status = [&] { return group ? queues_.group_status(ns, nsnumcbo_, numcb_) : queues_.status(first, last); };
    // A zero low byte means there is nothing to advance, and the high byte is the answer: 0x0100
    // returns 1 without committing, while 0x0001 goes on to the draw.
    const uint16_t before = status();
    if ((before & 0xFF) == 0)
        return uint8_t(before >> 8);
    // An unforced read commits only on some polls, so software may have to poll repeatedly. At 30
    // percent, draws 0-29 commit and 30-99 return 1; at 0 only a forced read commits. A forced
    // read skips the draw and so leaves the random state unchanged.
    if (!force && pv::drand48Draw(random_state_ref()) % 100 >= percent_tlbstatus_commits_)
        return 1;
    if (group)
        queues_.commit_group(ns, nsnumcbo_, numcb_, *this);
    else
        queues_.commit_range(first, last, *this);
    // The status is computed afresh because the commit has just changed the queues.
    return status_byte(status());
}

uint8_t tlb_t::read_global_status(bool ns, bool force) { return read_status(0, 0, true, ns, force); }

uint8_t tlb_t::read_context_bank_status(uint16_t bank, bool force) {
    const uint32_t n = kFirstBankQueue + bank;
    // One bank is the range from n to n + 1; the ns argument is ignored when group is false.
    return read_status(n, n + 1, false, false, force);
}

} // namespace SMMU
