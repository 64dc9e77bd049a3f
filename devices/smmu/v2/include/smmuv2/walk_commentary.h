// The registers a walk is about to use, as the TLB's commentary shows them before a context
// bank's stages run. The text is composed from the register rows; nothing here is called
// unless the commentary is heard.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmuv2/context_banks.h"

namespace SMMU {

// The walk text of `bank` by its SMMU_CBARn.TYPE; a nested bank's text goes on with the
// stage-2 part of `stage2` (when given). TYPE 2 writes nothing.
void write_walk_commentary(std::ostream& os, const context_bank_t& bank, const context_bank_t* stage2);

}  // namespace SMMU
