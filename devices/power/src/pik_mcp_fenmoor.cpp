// The MCP's power integration block.
#include "gen/component_factory.h"
#include "power/control_kits.h"

namespace Quorvel_Top_NMS {

namespace {

using power::Kind;

const power::KitRegister kRegisters[] = {
    {"RESET_SYNDROME", 0x010, 0x010, Kind::Syndrome, 0x1F},
    {"SURVIVAL", 0x020, 0x020, Kind::Word, 0xFFFFFFFF},
    {"ADDR_TRANS", 0x034, 0x034, Kind::AddrTrans, 0},
    {"WS1_TIMER_MATCH", 0x040, 0x040, Kind::TimerMatch, 0},
    {"WS1_TIMER_EN", 0x044, 0x044, Kind::TimerEnable, 0},
    {"SS_RESET_STATUS", 0x200, 0x200, Kind::SsStatus, 0},
    {"SS_RESET_SET", 0x204, 0x204, Kind::SsSet, 0},
    {"SS_RESET_CLR", 0x208, 0x208, Kind::SsClear, 0},
    {"CORECLK_CTRL", 0x810, 0x810, Kind::ClockSelect, 0},
    {"CORECLK_DIV1", 0x814, 0x814, Kind::ClockDivider, 0},
    {"ACLK_CTRL", 0x820, 0x820, Kind::ClockSelect, 1, "AXICLK_CTRL"},
    {"ACLK_DIV1", 0x824, 0x824, Kind::ClockDivider, 1, "AXICLK_DIV1"},
    {"CLKFORCE_STATUS", 0xA00, 0xA00, Kind::ForceStatus, 0},
    {"CLKFORCE_SET", 0xA04, 0xA04, Kind::ForceSet, 0},
    {"CLKFORCE_CLR", 0xA08, 0xA08, Kind::ForceClear, 0},
    {"PLL_STATUS0", 0xA10, 0xA10, Kind::PllStatus, 0},
    {"PWR_CTRL_CONFIG", 0xFC0, 0xFC0, Kind::PowerConfig, 0},
};

const power::KitSpec kSpec = {
    "PIK_MCP_Fenmoor",
    "Fenmoor MCP Power Integration Kit",
    kRegisters,
    sizeof kRegisters / sizeof kRegisters[0],
    0x00720000,
    false,
    {"poreset", "mcp_watchdog_reset", "ws1_timer_irq", "scp_ws1_reset_in", "scp_ss_reset_in", "mcp_sysresetreq",
     "mcp_m7lockup"},
    {"poreset", "wdogresetreq", "ws1_timer_irq", "scp_ws1_reset_in", "scp_ss_reset_in", "sysresetreq", "mcp_m7lockup"},
    {"mcp_ws1_reset_out", "mcp_ss_reset_out", "mcp_ss_reg_reset_out"},
    ": MCP_WS1 fired & WS1_Delay_Timer is enabled. Starting the Timer now...",
    "::MCP_SS_RESETREQ Fired",
};

} // namespace

Component__PIK_MCP_Fenmoor::Component__PIK_MCP_Fenmoor(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : power::ControlKit(kSpec, name, context, params) {
    pll_lock.setValue.bindFunction([this](unsigned int v) { pllLock(0, v, false); });
    bindAndPublishInputs();
    publishPort("pll_lock", &pll_lock);
    publishPort("clock_in", &clock_in);
    publishPort("core_clksel", &clksel_[0]);
    publishPort("core_clken", &clken_[0]);
    publishPort("core_clkdiv", &clkdiv_[0]);
    publishPort("axi_clksel", &clksel_[1]);
    publishPort("axi_clken", &clken_[1]);
    publishPort("axi_clkdiv", &clkdiv_[1]);
    publishOutputs();
    connectChildren();
    reapplyParameters();
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(PIK_MCP_Fenmoor, Quorvel_Top_NMS::Component__PIK_MCP_Fenmoor);
