#include "smmu/print.h"

#include <iostream>

namespace SMMU {

void print_t::dump() const { print(std::cerr); }

}  // namespace SMMU
