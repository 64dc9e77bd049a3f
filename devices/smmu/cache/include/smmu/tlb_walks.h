// The walks the system-MMU TLBs make over a multimap keyed by tlb_entry_key_t: the covering
// search of a lookup, a bracket of tags, the run at one address of one tag, and every stage-1
// tag of one regime (global, global-aset1, each ASID) at one address. They are templates over
// the map, so the TLBs and their tests walk their own maps; a visitor that erases may do so
// only within the run it is handed.
#pragma once

#include <cstdint>

#include "smmu/page_table_identifier.h"
#include "smmu/tlb_key.h"

namespace SMMU {

// The first node at or after (tag, address), past the nodes `skip` passes over, if it has the
// tag and `contains(node, address)`; the map's end otherwise.
template <class Map, class Skip, class Contains>
typename Map::const_iterator tlb_find_covering(const Map& map, page_table_id_t tag, uint64_t address, Skip skip,
                                               Contains contains) {
    typename Map::const_iterator it = map.lower_bound(tlb_entry_key_t{address, tag});
    while (it != map.end() && skip(it))
        ++it;
    if (it == map.end() || it->first.tag != tag || !contains(it, address))
        return map.end();
    return it;
}

// Every node whose tag lies in the half-open bracket, handed over as one run (an empty one too).
template <class Map, class Visit>
void do_op_in_bracket(const Map& map, id_interval_t bracket, Visit visit) {
    const typename Map::const_iterator first = map.lower_bound(tlb_entry_key_t{0, bracket.first});
    const typename Map::const_iterator end =
        bracket.second <= bracket.first ? first : map.lower_bound(tlb_entry_key_t{0, bracket.second});
    visit(first, end);
}

// The end of the run from `it` of nodes with `it`'s key that contain the address.
template <class Map, class Contains>
typename Map::const_iterator same_key_covering_end(const Map& map, typename Map::const_iterator it,
                                                   uint64_t address, Contains contains) {
    const tlb_entry_key_t key = it->first;
    while (it != map.end() && it->first == key && contains(it, address))
        ++it;
    return it;
}

// The run at (tag, address): from the first node not below that key, if it has the tag, up to
// `run_end(first)`; nothing when that node has another tag or the run is empty.
template <class Map, class RunEnd, class Visit>
void do_op_by_va(const Map& map, uint64_t address, page_table_id_t tag, RunEnd run_end, Visit visit) {
    const typename Map::const_iterator first = map.lower_bound(tlb_entry_key_t{address, tag});
    if (first == map.end() || first->first.tag != tag)
        return;
    const typename Map::const_iterator end = run_end(first);
    if (end != first)
        visit(first, end);
}

// The end of a regime's stage-1 tags, given its first tag: hyp (kind 1), a non-secure VMID's
// global tag (kind 6), s-hyp (kind 10) or a secure VMID's global tag (kind 16); the later
// kinds of a regime give the same end. False for any other kind.
bool tlb_regime_end(page_table_id_t start, page_table_id_t& end);
// The regime's next tag after `tag`: global to global-aset1, that to ASID 0, an ASID to the
// next one; `last` is set after ASID 65535.
page_table_id_t tlb_regime_successor(page_table_id_t tag, bool& last);

// Every tag of the regime present in the map with a node not below (tag, address), in order:
// `at_tag(tag)` is called once for each, and may erase that tag's nodes. Each tag of the
// regime without such a node costs one search.
template <class Map, class AtTag>
void for_each_regime_at_address(const Map& map, uint64_t address, page_table_id_t start, AtTag at_tag) {
    page_table_id_t end = 0;
    if (!tlb_regime_end(start, end))
        return;
    typename Map::const_iterator it = map.lower_bound(tlb_entry_key_t{address, start});
    for (;;) {
        if (it == map.end() || !(it->first.tag < end))
            return;
        const page_table_id_t tag = it->first.tag;
        if (it->first.last < address) {
            it = map.lower_bound(tlb_entry_key_t{address, tag});
            continue;
        }
        bool last = false;
        const page_table_id_t next = tlb_regime_successor(tag, last);
        at_tag(tag);
        if (last)
            return;
        it = map.lower_bound(tlb_entry_key_t{address, next});
    }
}

} // namespace SMMU
