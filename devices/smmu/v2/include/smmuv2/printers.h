// The SMMUv2 model's value printers: a context bank's SCTLR as a
// stage 1 and a stage 2 bank reads it, SMMU_S2CRn in its TYPE's layout (rows of the SMMU register
// data), the stream identity texts, and the 32-bit address-range clamp around bit 31.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <ostream>

#include "smmu/print.h"

namespace SMMU {

std::ostream& print_SMMU_CBn_SCTLR_stage1(std::ostream& os, uint32_t value);
std::ostream& print_SMMU_CBn_SCTLR_stage2(std::ostream& os, uint32_t value);
// The layout follows TYPE (bits 17:16): translation, bypass, fault; TYPE 3 prints "<error>".
std::ostream& print_SMMU_S2CRn(std::ostream& os, const uint32_t& value);

constexpr uint16_t kInvalidStreamId = 0xFFFF;
constexpr uint16_t kInvalidSsdIndex = 0xFFFF;
std::ostream& print_stream_id(std::ostream& os, uint16_t stream_id);
std::ostream& print_ssd_index(std::ostream& os, uint16_t ssd_index);
// 0 secure "s", 1 non-secure "ns".
std::ostream& print_security_state(std::ostream& os, unsigned ns);

// The range [begin, end_incl] around `point` as a 32-bit address seen sign-extended at bit 31.
std::ostream& print_address_range_clamp(std::ostream& os, uint64_t begin, uint64_t point, uint64_t end_incl);

// The printing self tests: what they write, and the check that ends the process on a mismatch.
std::ostream& address_range_clamp_self_test(std::ostream& os);
std::ostream& stream_id_printing_self_test(std::ostream& os);
// The remap-decision bookkeeping: one decision begun, attached to a request and recorded when the
// request dies. Answers how often the group said it became idle.
unsigned remap_decision_bookkeeping_self_test();
void smmu_model_self_test();

}  // namespace SMMU
