/*
 * Records what stage 1 and stage 2 granted to an access, then tells which stage denied it and what
 * reason to trace. One flags word holds both stages: three permission bits each, stage 2's shifted
 * up by three, with marks for recorded and MMU off. Call initialise first, since the record
 * functions merge into the existing flags.
 */
#include "smmuv2/stage_permission_record.h"

#include "smmu/assert.h"

namespace SMMU {

void stage_permission_record_t::initialise(uint64_t value) {
    flags = 0;
    initial_word = value;
    stages[0].context_bank = 0xFAFA;
    stages[1].context_bank = 0xFAFA;
}

void stage_permission_record_t::fill(unsigned stage, const stage_permission_entry_t& entry) {
    // Stages are numbered from 1, the array from 0.
    stages[stage - 1] = entry;
}

void stage_permission_record_t::record_permissions(unsigned stage, uint32_t a, uint32_t b,
                                                   const stage_permission_entry_t& entry) {
    SMMU_ASSERT(stage == 1 || stage == 2);
    // A permission counts if either word grants it: 1 and 4 give 5, stored for stage 2 as 0x28.
    const uint32_t p = (a | b) & 7u;
    if (stage == 1)
        flags = (flags & ~kStage1Permissions) | p | kModelMask | kStage1Recorded;
    else
        flags = (flags & ~kStage2Permissions) | (p << 3) | kModelMask | kStage2Recorded;
    fill(stage, entry);
}

void stage_permission_record_t::record_mmu_off(unsigned stage, const stage_permission_entry_t& entry) {
    SMMU_ASSERT(stage == 1 || stage == 2);
    flags |= stage == 1 ? (kStage1Permissions | kModelMask | kStage1Recorded | kStage1MmuOff)
                        : (kStage2Permissions | kModelMask | kStage2Recorded | kStage2MmuOff);
    fill(stage, entry);
}

// Returns an array index, 0 or 1, or -1 when neither stage denies; stage 1 is checked first. A
// stage with its MMU off cannot deny.
int stage_permission_record_t::denying_stage() const {
    if ((flags & (kStage1Recorded | kStage1MmuOff)) == kStage1Recorded && (flags & kStage1Permissions) == 0)
        return 0;
    if ((flags & (kStage2Recorded | kStage2MmuOff)) == kStage2Recorded && (flags & kStage2Permissions) == 0)
        return 1;
    return -1;
}

uint32_t stage_permission_record_t::trace_reason(unsigned stage) const {
    const bool two = stage == 2;
    if (!(flags & (two ? kStage2Recorded : kStage1Recorded)))
        return kReasonNotValid;
    if (flags & (two ? kStage2MmuOff : kStage1MmuOff))
        return kReasonMmuOff;
    return two ? (flags >> 3) & 7u : flags & 7u;
}

} // namespace SMMU
