// The judgement of a fetched STE or CD against the model's identification and control
// registers: every broken rule explained on the commentary, the verdict kept in the entry.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmuv3/config_caches.h"

namespace smmuv3 {

class smmuv3_arch_model_t;

// Verdict 1 legal or 2 ILLEGAL; also the effective S1CDMax and stage-2 output size, and a
// truncated S1ContextPtr where the implementation choice says so.
void check_ste_legality(smmuv3_arch_model_t& model, bool non_secure, uint64_t streamtag, ste_cc_t::entry_t& ste);
// The page-table identifier of the security's regime (no output security override): bit 8 set
// when it tags with an ASID (regime codes 3, 8, 12, 18), bits 7:0 whether the StreamWorld
// selected the regime. `el2` is SMMU_IDR0.Hyp, `s2p` SMMU_IDR0.S2P, `sel2` SMMU_S_IDR1.SEL2.
uint32_t pti_is_asid_tagged(bool non_secure, const uint64_t (&ste)[8], uint64_t cd0, bool el2, bool e2h, bool s2p,
                            bool sel2);
// Verdict, effective IPS, regime word and the unused table bases.
void check_cd_legality(smmuv3_arch_model_t& model, bool non_secure, const ste_cc_t::entry_t& ste,
                       cd_cc_t::entry_t& cd);

// The fields of SMMU_(S_)STRTAB_BASE_CFG and SMMU_(S_)STRTAB_BASE through a describer context
// (the two register sets print alike).
std::ostream& describe_STRTAB_BASE_CFG(const field_print_context& c, uint64_t value, bool non_secure = true);
std::ostream& describe_STRTAB_BASE(const field_print_context& c, uint64_t value, bool non_secure = true);
// The stream-table base settings of one register set explained on `os` (a base beyond the output
// size, a reserved format, odd two-level sizes, a misaligned level-1 table); nothing changes.
// True when something was printed.
bool check_stream_table_base(std::ostream& os, bool non_secure, uint64_t idr1, uint64_t cr1, uint64_t strtab_base,
                             uint64_t strtab_base_cfg, uint64_t oas_mask, uint64_t width_mask, uint64_t base_offset);

} // namespace smmuv3
