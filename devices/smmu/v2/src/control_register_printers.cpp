/*
 * Prints four SMMU control and identification registers as text, each printer passing its own row
 * of the v2 register table, with the value, to the shared SMMUv3 register printer.
 */
#include "smmuv2/control_register_printers.h"

#include "smmu_registers.h"
#include "smmuv3/register_access.h"

namespace SMMU {

namespace {
// The row indexes the table directly, so it must be one of the v2 constants.
std::ostream& print_row(std::ostream& os, int row, uint32_t value) {
    return smmuv3::print_register(os, smmuv3::v2::table().rows[row], value);
}
}  // namespace

std::ostream& print_SMMU_IDR1(std::ostream& os, uint32_t value) { return print_row(os, smmuv3::v2::kSMMU_IDR1, value); }
std::ostream& print_SMMU_CR0(std::ostream& os, uint32_t value) { return print_row(os, smmuv3::v2::kSMMU_CR0, value); }
std::ostream& print_SMMU_SCR0(std::ostream& os, uint32_t value) { return print_row(os, smmuv3::v2::kSMMU_SCR0, value); }
std::ostream& print_SMMU_SCR1(std::ostream& os, uint32_t value) { return print_row(os, smmuv3::v2::kSMMU_SCR1, value); }

}  // namespace SMMU
