#include "smmu/print.h"

#include <iostream>

namespace SMMU {

void print_t::debug_print() const { print(std::cerr); }

}  // namespace SMMU
