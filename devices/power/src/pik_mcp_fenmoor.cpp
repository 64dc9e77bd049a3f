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
    {"PID4", 0xFD0, 0xFD0, Kind::Constant, 0x44},
    {"PID5", 0xFD4, 0xFD4, Kind::Constant, 0x00},
    {"PID6", 0xFD8, 0xFD8, Kind::Constant, 0x00},
    {"PID7", 0xFDC, 0xFDC, Kind::Constant, 0x00},
    {"PID0", 0xFE0, 0xFE0, Kind::Constant, 0xB8},
    {"PID1", 0xFE4, 0xFE4, Kind::Constant, 0xB0},
    {"PID2", 0xFE8, 0xFE8, Kind::Constant, 0x0B},
    {"PID3", 0xFEC, 0xFEC, Kind::Constant, 0x00},
    {"CID0", 0xFF0, 0xFF0, Kind::Constant, 0x0D},
    {"CID1", 0xFF4, 0xFF4, Kind::Constant, 0xF0},
    {"CID2", 0xFF8, 0xFF8, Kind::Constant, 0x05},
    {"CID3", 0xFFC, 0xFFC, Kind::Constant, 0xB1},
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
    ": MCP_WS1 fired & WS1_Delay_Timer is enabled. Starting the Timer now...",
    "::MCP_SS_RESETREQ Fired",
};

} // namespace

Component__PIK_MCP_Fenmoor::Component__PIK_MCP_Fenmoor(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : power::ControlKit(kSpec, name, context, params) {
    bindInputs();
    pll_lock.setValue.bindFunction([this](unsigned int v) { pllLock(0, v, false); });
    publishPort("poreset", &inputs_[power::kPoreset]);
    publishPort("wdogresetreq", &inputs_[power::kWatchdog]);
    publishPort("ws1_timer_irq", &inputs_[power::kTimerIrq]);
    publishPort("scp_ws1_reset_in", &inputs_[power::kOtherWs1]);
    publishPort("scp_ss_reset_in", &inputs_[power::kOtherSs]);
    publishPort("sysresetreq", &inputs_[power::kSysResetReq]);
    publishPort("mcp_m7lockup", &inputs_[power::kLockup]);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("pll_lock", &pll_lock);
    publishPort("clock_in", &clock_in);
    publishPort("core_clksel", &clksel_[0]);
    publishPort("core_clken", &clken_[0]);
    publishPort("core_clkdiv", &clkdiv_[0]);
    publishPort("axi_clksel", &clksel_[1]);
    publishPort("axi_clken", &clken_[1]);
    publishPort("axi_clkdiv", &clkdiv_[1]);
    publishPort("addr_tran_value", &addr_tran_value);
    publishPort("addr_tran_en", &addr_tran_en);
    publishPort("mcp_ws1_reset_out", &ws1_reset_out);
    publishPort("mcp_ss_reset_out", &ss_reset_out);
    publishPort("mcp_ss_reg_reset_out", &ss_reg_reset_out);
    connectChildren();
    reapplyParameters();
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(PIK_MCP_Fenmoor, Quorvel_Top_NMS::Component__PIK_MCP_Fenmoor);
