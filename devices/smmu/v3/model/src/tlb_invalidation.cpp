/*
 * Retires TLB entries by address for invalidation commands. The EL2 and EL1 entry points make the
 * address canonical, work out which tags could hold it and go through both maps. For each tag the
 * matching entries are collected first and then handed to apply_invalidation, which filters them
 * and makes them zombies. The request carries the TLB, the hazard and the options between these
 * steps, and the EL2 path may clear its broadcast flag.
 */
#include "smmuv3/tlb_invalidation.h"

#include <vector>

#include "smmu/tlb_walks.h"

namespace SMMU {

namespace {
// Copies bit 55 into the top byte, so 0x0080000000001000 becomes 0xFF80000000001000. Unlike
// lookup, this does not depend on the TBI flags.
uint64_t canonical(uint64_t a) { return ((a >> 55) & 1) ? (a | 0xFF00000000000000ull) : (a & 0x00FFFFFFFFFFFFFFull); }
const v3_tlb_entry_t& entry_of(tlb_map_t::const_iterator it) { return static_cast<const v3_tlb_entry_t&>(*it->second); }

// The nodes of `identifier` that hold the address (or, with a range code, overlap the
// range). Nodes are ordered by their last address, so a block that holds the address can sit
// behind a page that does not: every later node of the identifier is looked at, or a block
// would stay valid and keep answering after its invalidation.
std::vector<tlb_map_t::const_iterator> find_tlb_entries_in_range(const tlb_map_t& map, uint64_t address,
                                                                 page_table_id_t identifier,
                                                                 tlbi_range_operand_t range_word) {
    const smmuv3::ril_fields ril = smmuv3::ril_fields::from_word(range_word);
    std::pair<uint64_t, uint64_t> iv(address, address);
    // A granule code of 0 means no range: the interval stays the single address, first and last
    // alike.
    if (ril.tg != 0)
        iv = smmuv3::tlbi_range_interval(ril, address, nullptr);
    std::vector<tlb_map_t::const_iterator> nodes;
    if (iv.second < iv.first)
        return nodes;
    // The key is an entry's last address, so lower_bound skips exactly those nodes of the tag that
    // end before the interval begins.
    for (tlb_map_t::const_iterator it = map.lower_bound(tlb_entry_key_t{iv.first, identifier});
         it != map.end() && it->first.tag == identifier; ++it) {
        const walk_result_t& r = entry_of(it).result;
        if (r.usable_lo <= r.usable_hi && r.usable_lo <= iv.second && r.usable_hi >= iv.first)
            nodes.push_back(it);
    }
    return nodes;
}

// Filters the collected entries and retires the rest. A broadcast request spares entries with ASET
// 1. The hazard is attached before make_zombie, which may retire the entry.
void apply_invalidation(tlb_invalidation_request_t& c, const std::vector<v3_tlb_entry_t*>& run,
                        tlbi_range_operand_t range_word) {
    const smmuv3::ril_fields ril = smmuv3::ril_fields::from_word(range_word);
    // Granule sizes as powers of two for the range codes: 1 is 4KiB (12), 2 is 16KiB (14), 3 is
    // 64KiB (16).
    static const uint8_t kGranule[4] = {0, 12, 14, 16};
    for (v3_tlb_entry_t* e : run) {
        if (c.broadcast && e->aset == 1)
            continue;
        // A range command hits only entries of its own granule and, unless its TTL is 0, its own
        // level. With code 1 and TTL 3, a 4KiB level 2 entry stays valid and is traced.
        if (ril.tg != 0 && (e->result.granule != kGranule[ril.tg & 3] ||
                            (ril.effective_ttl != 0 && e->result.level != ril.effective_ttl))) {
            c.tlb->trace_not_invalidated_due_to_ril(e->id(), ril, *e);
            continue;
        }
        if (c.tlb->is_tracing())
            c.tlb->trace_explicit_invalidate(e->id());
        if (c.hazard)
            smmuv3::hazard_set_add(e->hazards(), c.hazard);
        c.tlb->make_zombie(*e);
    }
}

} // namespace

// VMID bits to ignore. Setting 2 gives 0x3, and settings 5 to 7 give 0, an exact match. Secure
// requests get a mask only with Secure EL2.
uint32_t vmid_wildcard_mask(bool idr0_vmw, uint32_t cr0_vmw, bool non_secure, bool s_idr1_sel2) {
    if (!idr0_vmw || (!non_secure && !s_idr1_sel2))
        return 0;
    static const uint32_t kMask[8] = {0, 0x1, 0x3, 0x7, 0xF, 0, 0, 0};
    return kMask[cr0_vmw & 7];
}

void invalidate_tlb_run(tlb_invalidation_request_t& c, const tlb_map_t&, tlb_map_t::const_iterator first,
                        tlb_map_t::const_iterator end, tlbi_range_operand_t range_word) {
    // Invalidating may retire entries and so erase nodes: take the run first.
    std::vector<v3_tlb_entry_t*> run;
    for (tlb_map_t::const_iterator it = first; it != end; ++it)
        run.push_back(static_cast<v3_tlb_entry_t*>(it->second));
    apply_invalidation(c, run, range_word);
}

void invalidate_tlb_tag_at(const tlb_map_t& map, uint64_t address, page_table_id_t identifier,
                           tlbi_range_operand_t range_word, tlb_invalidation_request_t& c) {
    std::vector<v3_tlb_entry_t*> run;
    for (tlb_map_t::const_iterator it : find_tlb_entries_in_range(map, address, identifier, range_word))
        run.push_back(static_cast<v3_tlb_entry_t*>(it->second));
    apply_invalidation(c, run, range_word);
}

void invalidate_tlb_regime_at(const tlb_map_t& map, uint64_t address, page_table_id_t first,
                              tlbi_range_operand_t range_word, tlb_invalidation_request_t& c) {
    for_each_regime_at_address(map, address, first,
                               [&](page_table_id_t id) { invalidate_tlb_tag_at(map, address, id, range_word, c); });
}

void invalidate_tlb_el2_va(tlb_invalidation_request_t& c, uint64_t address,
                           tlbi_range_operand_t range_word, page_table_id_t world_identifier) {
    address = canonical(address);
    const bool secure = world_identifier >> 63;
    if (secure ? c.e2h_secure : c.e2h_non_secure) {
        // With E2H, entries of both ASETs must go, so the filter in apply_invalidation is switched
        // off. The change remains in the caller's request.
        c.broadcast = false;
        for (uint32_t m = 0; m < 2; ++m)
            invalidate_tlb_regime_at(c.tlb->map(m).map, address, world_identifier, range_word, c);
        return;
    }
    for (uint32_t m = 0; m < 2; ++m) {
        invalidate_tlb_tag_at(c.tlb->map(m).map, address, world_identifier, range_word, c);
        // The identifier one higher is the ASET1 partner, as hyp-aset1 follows hyp; a broadcast
        // leaves it alone.
        if (!c.broadcast)
            invalidate_tlb_tag_at(c.tlb->map(m).map, address, world_identifier + 1, range_word, c);
    }
}

// Covers the ASID's own tag and both global tags for each matching VMID. VMID 0x12 with mask 0x3
// visits 0x10 to 0x13.
void invalidate_tlb_el1_va(uint16_t vmid, uint16_t asid, uint64_t address, tlbi_range_operand_t range_word,
                           tlb_invalidation_request_t& c) {
    address = canonical(address);
    const uint32_t mask = c.vmid_wildcard_mask & 0xF;
    const uint32_t base = (c.non_secure || c.sel2) ? (vmid & ~mask) : 0;
    // The counter is wider than a VMID, so the loop can pass 0xFFFF and end instead of wrapping to
    // 0.
    for (uint32_t v = base; v <= base + mask && v <= 0xFFFF; ++v) {
        const uint16_t vm = uint16_t(v);
        const page_table_id_t ids[3] = {
            ptid::make(c.non_secure ? ptid::ns_asid : ptid::s_asid, asid, vm),
            ptid::make(c.non_secure ? ptid::ns_global : ptid::s_global, 0, vm),
            ptid::make(c.non_secure ? ptid::ns_global_aset1 : ptid::s_global_aset1, 0, vm)};
        for (uint32_t m = 0; m < 2; ++m)
            for (page_table_id_t id : ids)
                invalidate_tlb_tag_at(c.tlb->map(m).map, address, id, range_word, c);
    }
}

} // namespace SMMU
