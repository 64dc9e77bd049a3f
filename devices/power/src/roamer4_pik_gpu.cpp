/*
 * Sets up the GPU power block from a register table and a layout record, which the constructor
 * passes to power::DomainPik. The one piece of behaviour defined here is a capability word
 * computed from two boolean parameters.
 */
#include "gen/component_factory.h"
#include "power/domain_pik.h"

namespace Quorvel_Top_NMS {

namespace {

using power::DomainRule;

constexpr power::DomainRow kRows[] = {
    {"GPUCLK_CTRL", 0x810, DomainRule::Select, 0, nullptr},
    {"GPUCLK_DIV1", 0x814, DomainRule::Divider, 0, nullptr},
    {"GPUCLK_DIV2", 0x818, DomainRule::Divider, 0, nullptr},
    {"ACLKGPU_CTRL", 0x820, DomainRule::Aclk, 0, nullptr},
    {"CLKFORCE_STATUS", 0xA00, DomainRule::ForceStatus, 0, nullptr},
    {"CLKFORCE_SET", 0xA04, DomainRule::ForceSet, 0, nullptr},
    {"CLKFORCE_CLR", 0xA08, DomainRule::ForceClear, 0, nullptr},
    {"CAP", 0xFBC, DomainRule::Cap, 0, nullptr},
    {"PIK_CONFIG", 0xFC0, DomainRule::Constant, 0x00400001, nullptr},
};
// Checks the row count that kLayout repeats as a literal 9, so a new row means changing both
// numbers.
static_assert(sizeof kRows / sizeof kRows[0] == 9, "the GPU block has 9 registers of its own");

const power::DomainLayout kLayout{"Roamer4_PIK_GPU", "Roamer4 GPU Power Integration Kit", kRows, 9, 0x4,
                                  false, "ppu_gpu_top", "ppu_gpu_top_pch_listener"};

} // namespace

Component__Roamer4_PIK_GPU::Component__Roamer4_PIK_GPU(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : power::DomainPik(kLayout, name, context, params) {}

// Taken at each reset: a later parameter change shows only after the next one.
uint32_t Component__Roamer4_PIK_GPU::capability() {
    // Bit 0 follows GPUCLK_Gating and bit 1 follows ELA_Support: both on give 3, ELA_Support alone
    // gives 2.
    return (boolParameter("GPUCLK_Gating") ? 1u : 0u) | (boolParameter("ELA_Support") ? 2u : 0u);
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(Roamer4_PIK_GPU, Quorvel_Top_NMS::Component__Roamer4_PIK_GPU);
