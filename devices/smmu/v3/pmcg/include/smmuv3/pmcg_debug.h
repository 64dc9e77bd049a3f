// The counter groups' registers for debuggers: one register group per counter group, after the
// SMMU's own groups.
#pragma once

#include "smmu/debug_register_visitor.h"
#include "smmuv3/pmcg_placement.h"

namespace smmuv3 {

// "TCU PMCG [0x2000-0x2fff][0x22000-0x22fff]", then "TBU<p> PMCG [...]" for every port with a
// group; identifiers carry the size in bits 30:27 and the register file offset.
void describe_pmcg_registers(const imp_def_pmu_distributed_0_t& placement, SMMU::debug_register_visitor_if& visitor);

} // namespace smmuv3
