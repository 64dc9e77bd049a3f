// The attributes of a stage-1 walk's own descriptor reads when no stage 2 translates them, settled
// once per TLB fill before anything is read: a reserved encoding shows in the result flags, and
// one set to fault ends the transaction without a walk.
#include "smmuv2/model.h"

namespace SMMU {

bool smmu_t::walk_read_attributes_usable(transaction_t& t, context_bank_t& bank) {
    attribute_override_t o;
    if (!bank.walk_read_override(o))
        return true;
    const bool bypass = bank.type() == 1;
    if (o.flags & attribute_override_t::reserved_seen) {
        t.result_flags |= bypass ? 1u << 0 : 1u << 5;  // bad_CBARn_st2, bad_SCTLR_st2
        merge_override_flags(t.result_flags, o);
    }
    if (!(o.flags & attribute_override_t::fault))
        return true;
    // These are stage-2 attributes: TYPE 1 has no bank to record in (an invalid context fault),
    // a nested bank records in its stage-2 bank.
    t.record_reserved_encoding_fault(true);
    return false;
}

}  // namespace SMMU
