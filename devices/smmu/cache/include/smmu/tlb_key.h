// The key under which the system-MMU TLBs file a walk result: its page-table identifier (the
// tag) and the last input address it covers, ordered by tag first. One ASID and VMID of one
// world form a key group, so an invalidation of one ASID visits only that group's entries.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/cache_pattern.h"
#include "smmu/page_table_identifier.h"

namespace SMMU {

struct tlb_entry_key_t {
    uint64_t last = 0;  // the last input address of the entry's range
    page_table_id_t tag = 0;
    bool operator<(const tlb_entry_key_t& o) const { return tag != o.tag ? tag < o.tag : last < o.last; }
    bool operator==(const tlb_entry_key_t& o) const { return tag == o.tag && last == o.last; }
};
// "ns-asid:1-vmid:1 0x000000000000000a", the pattern's commentary form.
std::ostream& print_cache_key(std::ostream& os, const tlb_entry_key_t& k);

// The tag a kind-4 (stage 1 disabled) entry is keyed and found with: the stage-2-only tag of
// the same VMID.
page_table_id_t tlb_key_tag(page_table_id_t tag);
// The global tag of the same ASET for the ASID-tagged kinds 3, 8, 12, 18; 0 for the others.
page_table_id_t tlb_global_tag(page_table_id_t tag, bool aset);

} // namespace SMMU

// One ASID and VMID of one world: the tags an ASID invalidation covers.
template <>
struct smmuv3::cache_key_group<SMMU::tlb_entry_key_t> {
    static constexpr bool enabled = true;
    static uint64_t of(const SMMU::tlb_entry_key_t& k) { return k.tag >> 5; }
};
