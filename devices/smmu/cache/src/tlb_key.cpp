/*
 * Prints TLB keys and maps a tag to the one its entries are filed under or to its regime's global
 * tag.
 */
#include "smmu/tlb_key.h"

#include "smmu/printers.h"
#include "vqm/printers.h"

namespace SMMU {

std::ostream& print_cache_key(std::ostream& os, const tlb_entry_key_t& k) {
    return ::print_hex64(print_tlb_tag(k.tag, os) << " ", ::Hex64{k.last});
}

// The non-secure MMU-off tag is refiled as stage 2 only; the mask keeps its VMID and ASID bits.
page_table_id_t tlb_key_tag(page_table_id_t tag) {
    if (ptid::kind_of(tag) != ptid::ns_mmu_off)
        return tag;
    return (tag & 0x1FFFFFFFE0ull) | (uint64_t(1) << 37) | ptid::stage2_only;
}

// Hyp kinds drop the VMID; a tag without an ASID gives 0.
page_table_id_t tlb_global_tag(page_table_id_t tag, bool aset) {
    const uint16_t vmid = ptid::vmid_of(tag);
    switch (ptid::kind_of(tag)) {
    case ptid::hyp_asid: return ptid::make(aset ? ptid::hyp_aset1 : ptid::hyp);
    case ptid::ns_asid: return ptid::make(aset ? ptid::ns_global_aset1 : ptid::ns_global, 0, vmid);
    case ptid::s_hyp_asid: return ptid::make(aset ? ptid::s_hyp_aset1 : ptid::s_hyp);
    case ptid::s_asid: return ptid::make(aset ? ptid::s_global_aset1 : ptid::s_global, 0, vmid);
    default: return 0;
    }
}

} // namespace SMMU
