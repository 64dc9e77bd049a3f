// The syndrome a faulting transaction gives its bank's SMMU_CBn_FSYNR0, shared by every context
// fault the model records.
#pragma once

#include <cstdint>

#include "pv/transaction_attributes.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/transaction.h"

namespace SMMU {

// The syndrome bits a transaction gives SMMU_CBn_FSYNR0 from the word it leaves with; a stage-1
// bank reports itself (S1CBNDX, NESTED) when asked. NSSTATE stays clear.
inline uint32_t fsynr0_syndrome(const transaction_t& t, const context_bank_t& bank, bool report_stage1_bank) {
    uint32_t s = (t.mapped_non_secure() ? 1u << 8 : 0) | (t.mapped_instruction() ? 1u << 6 : 0) |
                 (t.mapped_privileged() ? 1u << 5 : 0) | (t.is_read ? 0 : 1u << 4);
    if (report_stage1_bank && bank.type() != 0)
        s |= ((bank.bank_index() & 0xFFu) << 16) | (1u << 2);
    return s;
}

}  // namespace SMMU
