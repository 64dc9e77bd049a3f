// The text of SMMU_IDR1 and of the global control registers (rows of the SMMU register data),
// as the register file's cells and its configuration reports print them.
#pragma once

#include <cstdint>
#include <ostream>

namespace SMMU {

std::ostream& print_SMMU_IDR1(std::ostream& os, uint32_t value);
std::ostream& print_SMMU_CR0(std::ostream& os, uint32_t value);
std::ostream& print_SMMU_SCR0(std::ostream& os, uint32_t value);
std::ostream& print_SMMU_SCR1(std::ostream& os, uint32_t value);

}  // namespace SMMU
