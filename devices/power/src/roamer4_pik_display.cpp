/*
 * Builds the display power block from data alone: a table gives each register a name, an offset
 * and a rule, and a layout record joins that table to the block's own names. The constructor hands
 * the record to power::DomainPik, and no behaviour is added here.
 */
#include "gen/component_factory.h"
#include "power/domain_pik.h"

namespace Quorvel_Top_NMS {

namespace {

using power::DomainRule;

constexpr power::DomainRow kRows[] = {
    {"ACLKDP_CTRL", 0x830, DomainRule::SelectDelay, 0, nullptr},
    {"ACLKDP_DIV1", 0x834, DomainRule::Divider, 0, "M1CLK_DIV1"},
    {"ACLKDP_DIV2", 0x838, DomainRule::Divider, 0, "M1CLK_DIV2"},
    {"CLKFORCE_STATUS", 0xA00, DomainRule::ForceStatus, 0, nullptr},
    {"CLKFORCE_SET", 0xA04, DomainRule::ForceSet, 0, nullptr},
    {"CLKFORCE_CLR", 0xA08, DomainRule::ForceClear, 0, nullptr},
    {"PIK_CONFIG", 0xFC0, DomainRule::Constant, 0x00520001, nullptr},
};
// Adding or removing a row stops the build here; the 7 passed in kLayout has to change together
// with this one.
static_assert(sizeof kRows / sizeof kRows[0] == 7, "the display block has 7 registers of its own");

const power::DomainLayout kLayout{"Roamer4_PIK_Display", "Roamer4 Display Power Integration Kit", kRows, 7, 0xE,
                                  true, "ppu_dpu_top", "ppu_dpu_top_pch_listener"};

} // namespace

Component__Roamer4_PIK_Display::Component__Roamer4_PIK_Display(const char* name, mfw::SimulationContext* context,
                                                               const mfw::Params& params)
    : power::DomainPik(kLayout, name, context, params) {}

Component__Roamer4_PIK_Display::~Component__Roamer4_PIK_Display() = default;

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(Roamer4_PIK_Display, Quorvel_Top_NMS::Component__Roamer4_PIK_Display);
