// The SMMUv2 model's state as text for a person debugging a platform: the register file's global
// state (geometry, the global registers with their values, fixed bits and fields, the security
// state determination and stream-mapping tables, the emulated errata), then every context bank.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmuv2/register_file.h"

namespace SMMU {

// `flags` is not consulted. Changes nothing.
std::ostream& print_global_state(std::ostream& os, const register_file_t& file, uint32_t flags);
// The global state, then each existing context bank.
std::ostream& print_state(std::ostream& os, register_file_t& file);

}  // namespace SMMU
