/*
 * Gives the walk over one regime's tags its bounds and steps: global, global with ASET 1, then
 * ASIDs upward.
 */
#include "smmu/tlb_walks.h"

namespace SMMU {

namespace {
constexpr page_table_id_t kNsMmuOffVmid0 = 0x2000000004ull;
constexpr page_table_id_t kSMmuOffVmid0 = 0x800000200000000Dull;
} // namespace

// The end is a tag past the regime's own: for a VMID, the MMU-off tag of the next one. Non-secure
// VMID 1 ends at 0x2000400004. VMID 0xFFFF has no next, so the following group bounds it.
bool tlb_regime_end(page_table_id_t start, page_table_id_t& end) {
    const uint32_t kind = ptid::kind_of(start);
    const uint64_t vmid = ptid::vmid_of(start);
    if (kind >= ptid::hyp && kind <= ptid::hyp_asid)
        end = kNsMmuOffVmid0;
    else if (kind >= ptid::ns_global && kind <= ptid::ns_asid)
        end = vmid == 0xFFFF ? ptid::kEl3 : kNsMmuOffVmid0 | ((vmid + 1) << 21);
    else if (kind >= ptid::s_hyp && kind <= ptid::s_hyp_asid)
        end = kSMmuOffVmid0;
    else if (kind >= ptid::s_global && kind <= ptid::s_asid)
        end = vmid == 0xFFFF ? ptid::kLast : kSMmuOffVmid0 | ((vmid + 1) << 21);
    else
        return false;
    return true;
}

page_table_id_t tlb_regime_successor(page_table_id_t tag, bool& last) {
    last = false;
    switch (ptid::kind_of(tag)) {
    case ptid::hyp: case ptid::ns_global: case ptid::s_hyp: case ptid::s_global:
        return tag + 1;  // to the ASET 1 kind
    case ptid::hyp_aset1: case ptid::ns_global_aset1: case ptid::s_hyp_aset1: case ptid::s_global_aset1:
        // Clears kind and ASID but keeps the VMID and world bits.
        return (tag & ~uint64_t(0x1FFFFF)) | (ptid::kind_of(tag) + 1);  // to the ASID kind, ASID 0
    default:
        // ASID 65535 must not be stepped, as the carry would run into the VMID.
        if (ptid::asid_of(tag) == 0xFFFF) {
            last = true;
            return tag;
        }
        return tag + (uint64_t(1) << 5);
    }
}

} // namespace SMMU
