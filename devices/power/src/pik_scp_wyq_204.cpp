// The SCP's power integration block: the MCP's twin with one set of clock ports, the MCP
// security line, 17 PLL words and the compute subsystem's interrupt status.
#include "gen/component_factory.h"
#include "power/control_kits.h"

namespace Quorvel_Top_NMS {

namespace {

using power::Kind;
using power::Side;

constexpr const char* kRazWi = "Read access RESERVED RAZ/WI";

const power::KitRegister kRegisters[] = {
    {"RESET_SYNDROME", 0x010, 0x010, Kind::Syndrome, 0x3B},
    {"SURVIVAL", 0x020, 0x020, Kind::Word, 0xFFFFFFFF},
    {"MCP_SEC_CTRL", 0x030, 0x030, Kind::McpSecure, 0},
    {"ADDR_TRANS", 0x034, 0x034, Kind::AddrTrans, 0},
    {"DBG_ADDR_TRANS", 0x038, 0x038, Kind::ResetWord, 0xFFFFFFFF},
    {"WS1_TIMER_MATCH", 0x040, 0x040, Kind::TimerMatch, 0},
    {"WS1_TIMER_EN", 0x044, 0x044, Kind::TimerEnable, 0},
    {"SS_RESET_STATUS", 0x200, 0x200, Kind::SsStatus, 0},
    {"SS_RESET_SET", 0x204, 0x204, Kind::SsSet, 0},
    {"SS_RESET_CLR", 0x208, 0x208, Kind::SsClear, 0},
    // Both clock-selection registers drive the one set of clock ports: the last write wins.
    {"CORECLK_CTRL", 0x810, 0x810, Kind::ClockSelect, 0},
    {"CORECLK_DIV1", 0x814, 0x814, Kind::ClockDivider, 0},
    {"ACLK_CTRL", 0x820, 0x820, Kind::ClockSelect, 0},
    {"ACLK_DIV1", 0x824, 0x824, Kind::ClockDivider, 0},
    {"GTSYNCCLK_CTRL", 0x830, 0x830, Kind::Word, 0xFFFFFFFF},
    {"GTSYNCCLK_DIV1", 0x834, 0x834, Kind::Word, 0xFFFFFFFF},
    {"PLL_STATUS", 0xA10, 0xA10, Kind::PllStatus, 0},
    // Listed in the debug view without a register behind it: unmapped, for the debugger too.
    {"CONS_MMU_INT_STATUS", 0xA60, 0xA60, Kind::Gap, 0, nullptr, Side::Unmapped, nullptr, Side::Unmapped},
    {"MHU_NS_INT_STATUS", 0xB00, 0xB00, Kind::LineStatus, 0},
    {"MHU_S_INT_STATUS", 0xB04, 0xB04, Kind::LineStatus, 0},
    {"CPU_PPU_INT_STATUS0", 0xB20, 0xB20, Kind::LineStatus, 0},
    {"CLUS_PPU_INT_STATUS", 0xB40, 0xB40, Kind::LineStatus, 0},
    {"TIMER_INT_STATUS0", 0xB60, 0xB60, Kind::LineStatus, 0},
    {"CPU_PLLA_LOCK_STATUS0", 0xB80, 0xB80, Kind::LineStatusW1C, 0},
    {"CPU_PLLA_UNLOCK_STATUS0", 0xBC0, 0xBC0, Kind::LineStatusW1C, 0},
    {"CLUS_FAULT_INT_STATUS", 0xC00, 0xC00, Kind::Status, 0},
    // Listed under 0xC40, so the debugger meets the reserved word there.
    {"CLUS_ECCERR_INT_STATUS", 0xC30, 0xC30, Kind::Status, 0, nullptr, Side::Unmapped, nullptr, Side::Unmapped,
     nullptr, 0xC40},
    {"TMK0_4_INT_STATUS", 0xD00, 0xD00, Kind::TmkPair, 0},
    {"TMK1_5_INT_STATUS", 0xD04, 0xD04, Kind::TmkPair, 1},
    {"TMK2_6_INT_STATUS", 0xD08, 0xD08, Kind::TmkPair, 2},
    {"TMK3_7_INT_STATUS", 0xD0C, 0xD0C, Kind::TmkPair, 3},
    {"PWR_CTRL_CONFIG", 0xFC0, 0xFC0, Kind::PowerConfig, 0},
    // Outside the debug view.
    {nullptr, 0xA14, 0xA50, Kind::PllStatus, 1},
    {nullptr, 0xB24, 0xB24, Kind::Gap, 0, nullptr, Side::Unmapped, nullptr, Side::Silent},
    {nullptr, 0xB28, 0xB3C, Kind::Gap, 0, nullptr, Side::Reserved,
     "Read access RESERVED for CPU_PPU_INT_STATUS 2 - 7 in WYQ_204", Side::Silent},
    {nullptr, 0xB64, 0xB64, Kind::Gap, 0, nullptr, Side::Unmapped, nullptr, Side::Silent},
    {nullptr, 0xB68, 0xB7C, Kind::Gap, 0, nullptr, Side::Reserved,
     "Read access RESERVED for TIMER_INT_STATUS 2 - 7 in WYQ_204", Side::Silent},
    {nullptr, 0xB84, 0xB9C, Kind::Gap, 0, nullptr, Side::Reserved,
     "Read access RESERVED for CPU_PLLA_LOCK_STATUS 1 - 7 in WYQ_204", Side::Reserved,
     "Write access RESERVED for CPU_PLLA_LOCK_STATUS 1 - 7 in Fenmoor"},
    {nullptr, 0xBC4, 0xBDC, Kind::Gap, 0, nullptr, Side::Reserved,
     "Read access RESERVED for CPU_PLLA_UNLOCK_STATUS 1 - 7 in WYQ_204", Side::Reserved,
     "Write access RESERVED for CPU_PLLA_UNLOCK_STATUS 1 - 7 in Fenmoor"},
    {nullptr, 0xC04, 0xC20, Kind::Gap, 0, nullptr, Side::Reserved, kRazWi, Side::Silent},
    {nullptr, 0xC34, 0xC40, Kind::Gap, 0, nullptr, Side::Reserved, kRazWi, Side::Silent},
    {nullptr, 0xC44, 0xC50, Kind::Gap, 0, nullptr, Side::Reserved, kRazWi, Side::Unmapped},
};

const power::KitSpec kSpec = {
    "PIK_SCP_WYQ_204",
    "WYQ_204 SCP Power Integration Kit",
    kRegisters,
    sizeof kRegisters / sizeof kRegisters[0],
    0x00710000,
    true,
    {"poreset", "scp_watchdog_reset", "ws1_timer_irq", "mcp_ws1_reset_in", "mcp_ss_reset_in", "sysresetreq",
     "scp_m7lockup"},
    {"poreset", "scp_watchdog_reset", "ws1_timer_irq", "mcp_ws1_reset_in", "mcp_ss_reset_in", "sysresetreq",
     "scp_m7lockup"},
    {"scp_ws1_reset_out", "scp_ss_reset_out", "scp_ss_reg_reset_out"},
    ": SCP_WS1 fired & WS1_Delay_Timer is enabled. Starting the Timer now...",
    "::SCP_SS_RESETREQ Fired",
};

} // namespace

const Component__PIK_SCP_WYQ_204::StatusLines Component__PIK_SCP_WYQ_204::kStatusLines[7] = {
    {"mhu_ns_int_status", "::mhu_ns_int_status[", 0xB00, 2},
    {"mhu_s_int_status", "::mhu_s_int_status[", 0xB04, 2},
    {"cpu_ppu_int_status", "::cpu_ppu_int_status[", 0xB20, 8},
    {"clus_ppu_int_status", "::clus_ppu_int_status[", 0xB40, 2},
    {"timer_int_status", "::timer_int_status[", 0xB60, 8},
    {"cpu_plla_lock_status", "::cpu_plla_lock_status[", 0xB80, 8},
    {"cpu_plla_unlock_status", "::cpu_plla_unlock_status[", 0xBC0, 8},
};

const Component__PIK_SCP_WYQ_204::LevelLines Component__PIK_SCP_WYQ_204::kLevelLines[4] = {
    {"cpu_fault_int_status", 0, 8},
    {"clus_fault_int_status", 8, 2},
    {"cpu_eccerr_int_status", 10, 8},
    {"clus_eccerr_int_status", 18, 2},
};

Component__PIK_SCP_WYQ_204::Component__PIK_SCP_WYQ_204(const char* name, mfw::SimulationContext* context,
                                                       const mfw::Params& params)
    : power::ControlKit(kSpec, name, context, params) {
    for (unsigned n = 0; n < kPlls; ++n)
        pll_lock[n].setValue.bindFunction([this, n](unsigned int v) { pllLock(n, v, true); });
    for (unsigned k = 0; k < 7; ++k) {
        const StatusLines& lines = kStatusLines[k];
        const std::size_t row = rowIndex(lines.offset);
        for (unsigned n = 0; n < lines.count; ++n)
            statusPorts_[k][n].setValue.bindFunction(
                [this, b = statusBit(row, lines.text, n)](mfw::Signal::State s) { statusLine(b, s); });
    }
    for (unsigned n = 0; n < kTmkValues; ++n)
        tmk_int_status[n].setValue.bindFunction([this, n](unsigned int v) { tmkValue(n, v); });
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned first = kLevelLines[k].first;
        for (unsigned n = 0; n < kLevelLines[k].count; ++n)
            levelPorts_[k][n].setValue.bindFunction(
                [this, at = first + n](mfw::Signal::State s) { levels_[at] = s == mfw::Signal::Set ? 1 : 0; });
    }

    bindAndPublishInputs();
    for (unsigned n = 0; n < kPlls; ++n) publishPortArrayElement("pll_lock", &pll_lock[n], n);
    for (unsigned k = 0; k < 7; ++k)
        for (unsigned n = 0; n < kStatusLines[k].count; ++n)
            publishPortArrayElement(kStatusLines[k].port, &statusPorts_[k][n], n);
    for (unsigned n = 0; n < kTmkValues; ++n) publishPortArrayElement("tmk_int_status", &tmk_int_status[n], n);
    for (unsigned k = 0; k < 4; ++k)
        for (unsigned n = 0; n < kLevelLines[k].count; ++n)
            publishPortArrayElement(kLevelLines[k].port, &levelPorts_[k][n], n);
    publishPort("clock_in", &clock_in);
    publishPort("scp_clksel", &clksel_[0]);
    publishPort("scp_clken", &clken_[0]);
    publishPort("scp_clkdiv", &clkdiv_[0]);
    publishOutputs();
    publishPort("set_mcp_secure", &set_mcp_secure);
    connectChildren();
    reapplyParameters();
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(PIK_SCP_WYQ_204, Quorvel_Top_NMS::Component__PIK_SCP_WYQ_204);
