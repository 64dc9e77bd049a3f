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
    {"PID4", 0xFD0, DomainRule::Constant, 0x44, nullptr},
    {"PID5", 0xFD4, DomainRule::Constant, 0x00, nullptr},
    {"PID6", 0xFD8, DomainRule::Constant, 0x00, nullptr},
    {"PID7", 0xFDC, DomainRule::Constant, 0x00, nullptr},
    {"PID0", 0xFE0, DomainRule::Constant, 0xB8, nullptr},
    {"PID1", 0xFE4, DomainRule::Constant, 0xB0, nullptr},
    {"PID2", 0xFE8, DomainRule::Constant, 0x0B, nullptr},
    {"PID3", 0xFEC, DomainRule::Constant, 0x00, nullptr},
    {"ID0", 0xFF0, DomainRule::Constant, 0x0D, nullptr},
    {"ID1", 0xFF4, DomainRule::Constant, 0xF0, nullptr},
    {"ID2", 0xFF8, DomainRule::Constant, 0x05, nullptr},
    {"ID3", 0xFFC, DomainRule::Constant, 0xB1, nullptr},
};
static_assert(sizeof kRows / sizeof kRows[0] == 21, "the GPU block has 21 registers");

const power::DomainLayout kLayout{"Roamer4_PIK_GPU", "Roamer4 GPU Power Integration Kit", kRows, 21, 0x4,
                                  false, "ppu_gpu_top", "ppu_gpu_top_pch_listener"};

} // namespace

Component__Roamer4_PIK_GPU::Component__Roamer4_PIK_GPU(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : power::DomainPik(kLayout, name, context, params) {}

// Taken at each reset: a later parameter change shows only after the next one.
uint32_t Component__Roamer4_PIK_GPU::capability() {
    return (boolParameter("GPUCLK_Gating") ? 1u : 0u) | (boolParameter("ELA_Support") ? 2u : 0u);
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(Roamer4_PIK_GPU, Quorvel_Top_NMS::Component__Roamer4_PIK_GPU);
