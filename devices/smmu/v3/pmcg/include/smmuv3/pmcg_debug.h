// The counter groups' registers for debuggers: one register group per counter group, after the
// SMMU's own groups (`imp_def_pmu_distributed_0_t::add_debug_descriptions`).
#pragma once

#include "smmu/debug_register_visitor.h"
#include "smmuv3/pmcg_placement.h"
