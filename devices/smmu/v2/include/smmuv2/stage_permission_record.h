// What each stage of an SMMUv2 translation granted, kept with the transaction for a cache
// maintenance operation, whose permission is decided once both stages have run: a stage that
// was recorded, ran with its MMU on and grants nothing denies the operation.
#pragma once

#include <cstdint>

#include "pv/transaction_attributes.h"

namespace SMMU {

// A stage's details for the permission fault it would report.
struct stage_permission_entry_t {
    uint64_t fault_address = 0;  // the report takes its page and the transaction's page offset
    uint64_t ipa = 0;
    uint32_t fsynr0 = 0;
    uint32_t fsynr1 = 0;
    uint32_t cbfrsynra = 0;
    uint16_t context_bank = 0xFAFA;  // 0xFAFA until the stage is recorded
};

// The value names of the fault action in the model's trace.
enum cmo_fault_action_t : uint8_t { permission_fault_stage1 = 0, permission_fault_stage2 = 1, cmo_ok = 2 };

template <class Transaction>
struct cmo_decision_t {
    cmo_fault_action_t action;
    Transaction* transaction;  // what the fault report answered; null when the operation goes ahead
};

struct stage_permission_record_t {
    // Flags: bits 2:0 and 5:3 the permissions of stage 1 and 2 (4 read, 2 write, 1 execute), bits
    // 7:6 the permission model, then per stage whether it was recorded and whether its MMU was off.
    static constexpr uint32_t kStage1Permissions = 7u;
    static constexpr uint32_t kStage2Permissions = 7u << 3;
    static constexpr uint32_t kModelMask = 3u << 6;
    static constexpr uint32_t kStage1Recorded = 1u << 12;
    static constexpr uint32_t kStage2Recorded = 1u << 13;
    static constexpr uint32_t kStage1MmuOff = 1u << 14;
    static constexpr uint32_t kStage2MmuOff = 1u << 15;
    // The trace's reasons for a stage without permissions to show.
    static constexpr uint32_t kReasonMmuOff = 0xFFFFFFFEu;
    static constexpr uint32_t kReasonNotValid = 0xFFFFFFFFu;

    uint32_t flags = 0;
    stage_permission_entry_t stages[2];  // stage 1, stage 2
    uint64_t initial_word = 0;           // the transaction's id

    void initialise(uint64_t value);
    // `stage` is 1 or 2; the stage's permissions become (a | b) & 7.
    void record_permissions(unsigned stage, uint32_t a, uint32_t b, const stage_permission_entry_t& entry);
    // The stage ran untranslated: it grants everything.
    void record_mmu_off(unsigned stage, const stage_permission_entry_t& entry);

    uint32_t permission_model() const { return (flags & kModelMask) >> 6; }
    // 0 stage 1 denies, 1 stage 2 denies (stage 1 first), -1 neither.
    int denying_stage() const;
    // The stage's reason as the permission-model trace shows it: its permissions, mmu-off or not-valid.
    uint32_t trace_reason(unsigned stage) const;

    // The decision for a cache maintenance operation `operation` (an ACE::ace_operation_t). A
    // denying stage is reported through the transaction's
    // `Transaction* record_permission_fault_from(bool stage2, const stage_permission_entry_t&)`
    // and the operation kept; otherwise MakeInvalid becomes CleanInvalid.
    template <class Transaction>
    cmo_decision_t<Transaction> cmo_fault_action(uint32_t& operation, Transaction& transaction) const {
        const int s = denying_stage();
        if (s >= 0)
            return {static_cast<cmo_fault_action_t>(s), transaction.record_permission_fault_from(s == 1, stages[s])};
        if (operation == ACE::MakeInvalid)
            operation = ACE::CleanInvalid;
        return {cmo_ok, nullptr};
    }

private:
    void fill(unsigned stage, const stage_permission_entry_t& entry);
};

} // namespace SMMU
