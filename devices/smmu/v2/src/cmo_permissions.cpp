// The permission of a cache maintenance operation. A translated stage records what it grants
// instead of checking it (an operation needs no particular right); once the stages have run, a
// stage that grants nothing at either privilege level faults it, and an invalidate that goes ahead
// becomes a clean-and-invalidate, so no data the stage could not see is thrown away.
#include "smmuv2/model.h"

#include "syndromes.h"

#include "smmuv2/trace_enumerations.h"

namespace SMMU {

namespace {

constexpr uint32_t kPrivilegedBit = 1u << 10, kInstructionBit = 1u << 12;
constexpr uint32_t kModel1 = 1u << 6, kModel2 = 2u << 6;

// A level's rights in read, write, execute order (4, 2, 1) from its nibble of denied rights.
uint32_t granted(uint8_t denied_nibble) {
    return (denied_nibble & 1u ? 0 : 4u) | (denied_nibble & 2u ? 0 : 2u) | (denied_nibble & 4u ? 0 : 1u);
}

}  // namespace

void smmu_t::note_cmo_bypass(transaction_t& t) {
    if (!(t.original_attributes.attributeWord & (1u << 19)))
        return;
    stage_permission_record_t& r = t.cmo_permission_record;
    r.flags = (r.flags & ~stage_permission_record_t::kModelMask) | (architecture_version() == 8 ? kModel1 : kModel2);
}

bool smmu_t::note_cmo_stage_permissions(transaction_t& t, context_bank_t& bank, int stage,
                                        const walk_result_t& result, uint64_t address) {
    stage_permission_record_t& r = t.cmo_permission_record;
    if (architecture_version() == 7) {
        r.flags = (r.flags & ~stage_permission_record_t::kModelMask) | kModel2;
        return true;
    }
    const uint8_t denied = result.permissions.denied;
    const uint32_t unprivileged = granted(denied & 0xF), privileged = granted((denied >> 4) & 0xF);
    const bool priv = t.original_attributes.attributeWord & kPrivilegedBit;
    // What the stage's permission fault would record: the syndrome every context fault takes.
    stage_permission_entry_t e;
    e.fault_address = t.input_address;
    e.ipa = address;
    e.fsynr0 = fsynr0_syndrome(t, bank, false) | (result.level & 3u);
    e.fsynr1 = 0;
    e.cbfrsynra = t.cbfrsynra_value();
    e.context_bank = uint16_t(bank.bank_index());
    r.record_permissions(unsigned(stage), priv ? privileged : unprivileged, priv ? unprivileged : privileged, e);
    return !apply_cmo_permission_model(nullptr, t, false);
}

void smmu_t::note_cmo_stage_fault(transaction_t& t, context_bank_t& bank, int stage, uint64_t address) {
    stage_permission_record_t& r = t.cmo_permission_record;
    if (architecture_version() == 7) {
        r.flags = (r.flags & ~stage_permission_record_t::kModelMask) | kModel2;
        return;
    }
    stage_permission_entry_t e;
    e.fault_address = t.input_address;
    e.ipa = address;
    e.fsynr0 = fsynr0_syndrome(t, bank, false) | (bank.cba2r.get() & 1u ? 0 : 1u);
    e.cbfrsynra = t.cbfrsynra_value();
    e.context_bank = uint16_t(bank.bank_index());
    r.record_mmu_off(unsigned(stage), e);
}

transaction_t* smmu_t::apply_cmo_permission_model(pv::RemapRequest* request, transaction_t& t,
                                                  bool keep_operation) {
    if (t.state > 63)
        return &t;
    stage_permission_record_t& r = t.cmo_permission_record;
    ACE::ace_operation_t* op = t.ace_operation;
    const uint32_t model = r.permission_model();
    if (model == 1 || (model == 2 && architecture_version() == 8)) {
        if (request)
            request->cmoDowngraded = true;
        if (op && *op == ACE::MakeInvalid)
            *op = ACE::CleanInvalid;
        return nullptr;
    }
    if (model != 3)
        return nullptr;
    // A bus request carries no ACE-Lite operation: it is decided as a clean-and-invalidate.
    uint32_t operation = op ? uint32_t(*op) : uint32_t(ACE::CleanInvalid);
    const uint32_t before = operation;
    const cmo_fault_action_t action = r.cmo_fault_action(operation, t).action;
    const bool denied = action != cmo_ok;
    if (op && keep_operation)
        *op = static_cast<ACE::ace_operation_t>(operation);
    if (other_sources_) {
        const uint16_t first = r.stages[0].context_bank != 0xFAFA ? r.stages[0].context_bank : r.stages[1].context_bank;
        const bool va64 = first < numcb() && (banks_.bank(first).cba2r.get() & 1u);
        other_sources_->cmo_permission_model_being_applied.fire(
            uint8_t(before), r.trace_reason(1), r.trace_reason(2), (t.mapped_attributes->attributeWord & kPrivilegedBit) != 0,
            (t.mapped_attributes->attributeWord & kInstructionBit) != 0, va64, uint8_t(action),
            uint8_t(keep_operation ? operation : before));
    }
    return denied ? &t : nullptr;
}

}  // namespace SMMU
