// The attributes of a stage-1 walk's own descriptor reads when no stage 2 translates them, settled
// once per TLB fill before anything is read: a reserved encoding shows in the result flags, and
// one set to fault ends the transaction without a walk.
#include "smmuv2/model.h"

#include "syndromes.h"

namespace SMMU {

namespace {
constexpr uint32_t kICF = 1u << 0;  // SMMU_sGFSR
constexpr uint32_t kTF = 1u << 1;   // SMMU_CBn_FSR
}  // namespace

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
    walk_read_reserved_encoding_fault(t, bank);
    return false;
}

void smmu_t::walk_read_reserved_encoding_fault(transaction_t& t, context_bank_t& bank) {
    if (bank.type() == 1) {
        // A bypassed stage 2 has no bank to record in: a global invalid context fault.
        if (t.debug)
            t.fault_at_stage2 = true;
        return global_fault(t, kICF, ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2, 0, false);
    }
    // A nested bank's stage 2 with its MMU off: a translation fault of that stage-2 bank.
    context_bank_t& stage2 = banks_.bank(unsigned(bank.cbar.get() >> 8) & 0xFF);
    t.state = ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage2;
    t.output_address = kFaultedOutputAddress;
    if (t.debug) {
        t.faulted = true;
        t.fault_at_stage2 = true;
        return;
    }
    const uint32_t fsynr0 = (fsynr0_syndrome(t, bank, true) & 0xFF0F7Cu) | ((stage2.cba2r.get() & 1u) ? 0u : 1u);
    stage2.record_fault(*this, kTF, t.input_address, 0, fsynr0, 0, t.stream_id);
}

}  // namespace SMMU
