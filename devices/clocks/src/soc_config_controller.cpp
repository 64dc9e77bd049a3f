#include "clocks/soc_config_controller.h"

#include <cstdio>
#include <vector>

#include "clocks/clock_controls.h"
#include "gen/component_factory.h"
#include "shell_properties.h"

namespace clocks {

const char* const kSccDomainNames[kSccDomains] = {
    "pmclk",     "sysapbclk", "iofpga_tmif2xclk", "iofpga_tsif2xclk", "scpnicclk",
    "scpi2cclk", "scpqspiclk", "sensorclk",       "mcpnicclk",        "mcpi2cclk",
    "mcpqspiclk", "pcieaxiclk", "ccixaxiclk",     "pcieapbclk",       "ccixapbclk"};

namespace {

// Name, offset, reset value (the constant of an identification word), description.
const std::array<SccRegister, kSccRegisterCount> kMap = {{
    {"PMCLK_DIV", 0x004, 0x00010001, "Clock divider register"},
    {"SYSAPBCLK_CTRL", 0x00C, 0x00000101, "Clock control register"},
    {"SYSAPBCLK_DIV", 0x010, 0x00130013, "Clock divider register"},
    {"IOFPGA_TMIF2XCLK_CTRL", 0x018, 0x00000101, "Clock control register"},
    {"IOFPGA_TMIF2XCLK_DIV", 0x01C, 0x00000000, "Clock divider register"},
    {"IOFPGA_TSIF2XCLK_CTRL", 0x024, 0x00000101, "Clock control register"},
    {"IOFPGA_TSIF2XCLK_DIV", 0x028, 0x000B000B, "Clock divider register"},
    {"SCPNICCLK_CTRL", 0x030, 0x00000101, "Clock control register"},
    {"SCPNICCLK_DIV", 0x034, 0x00000000, "Clock divider register"},
    {"SCPI2CCLK_CTRL", 0x03C, 0x00000101, "Clock control register"},
    {"SCPI2CCLK_DIV", 0x040, 0x00170017, "Clock divider register"},
    {"SCPQSPICLK_CTRL", 0x048, 0x00000101, "Clock control register"},
    {"SCPQSPICLK_DIV", 0x04C, 0x00000000, "Clock divider register"},
    {"SENSORCLK_CTRL", 0x054, 0x00000101, "Clock control register"},
    {"SENSORCLK_DIV", 0x058, 0x00170017, "Clock divider register"},
    {"MCPNICCLK_CTRL", 0x060, 0x00000101, "Clock control register"},
    {"MCPNICCLK_DIV", 0x064, 0x00000000, "Clock divider register"},
    {"MCPI2CCLK_CTRL", 0x06C, 0x00000101, "Clock control register"},
    {"MCPI2CCLK_DIV", 0x070, 0x00170017, "Clock divider register"},
    {"MCPQSPICLK_CTRL", 0x078, 0x00000101, "Clock control register"},
    {"MCPQSPICLK_DIV", 0x07C, 0x00000000, "Clock divider register"},
    {"PCIEAXICLK_CTRL", 0x084, 0x00000101, "Clock control register"},
    {"PCIEAXICLK_DIV", 0x088, 0x00010001, "Clock divider register"},
    {"CCIXAXICLK_CTRL", 0x090, 0x00000101, "Clock control register"},
    {"CCIXAXICLK_DIV", 0x094, 0x00010001, "Clock divider register"},
    {"PCIEAPBCLK_CTRL", 0x09C, 0x00000101, "Clock control register"},
    {"PCIEAPBCLK_DIV", 0x0A0, 0x000B000B, "Clock divider register"},
    {"CCIXAPBCLK_CTRL", 0x0A8, 0x00000101, "Clock control register"},
    {"CCIXAPBCLK_DIV", 0x0AC, 0x000B000B, "Clock divider register"},
    {"SYS_CLK_EN", 0x0F0, 0x00003FF7, "System clock enable register"},
    {"CPU0_PLL_CTRL0", 0x100, 0x00103C00, "CPU0 PLL control register 0"},
    {"CPU0_PLL_CTRL1", 0x104, 0x11000000, "CPU0 PLL control register 1"},
    {"CPU1_PLL_CTRL0", 0x108, 0x00103C00, "CPU1 PLL control register 0"},
    {"CPU1_PLL_CTRL1", 0x10C, 0x11000000, "CPU1 PLL control register 1"},
    {"CLUS_PLL_CTRL0", 0x110, 0x00102400, "CLUS PLL control register 0"},
    {"CLUS_PLL_CTRL1", 0x114, 0x11000000, "CLUS PLL control register 1"},
    {"SYS_PLL_CTRL0", 0x118, 0x00103000, "SYS PLL control register 0"},
    {"SYS_PLL_CTRL1", 0x11C, 0x11000000, "SYS PLL control register 1"},
    {"TMK_PLL_CTRL0", 0x120, 0x00102000, "TMK PLL control register 0"},
    {"TMK_PLL_CTRL1", 0x124, 0x11000000, "TMK PLL control register 1"},
    {"INT_PLL_CTRL0", 0x128, 0x00102400, "INT PLL control register 0"},
    {"INT_PLL_CTRL1", 0x12C, 0x11000000, "INT PLL control register 1"},
    {"GPU_PLL_CTRL0", 0x130, 0x00102400, "GPU PLL control register 0"},
    {"GPU_PLL_CTRL1", 0x134, 0x11000000, "GPU PLL control register 1"},
    {"DPU_PLL_CTRL0", 0x138, 0x00102400, "DPU PLL control register 0"},
    {"DPU_PLL_CTRL1", 0x13C, 0x11000000, "DPU PLL control register 1"},
    {"PXL_PLL_CTRL0", 0x140, 0x00102400, "PXL PLL control register 0"},
    {"PXL_PLL_CTRL1", 0x144, 0x11000000, "PXL PLL control register 1"},
    {"SYS_MAN_RESET", 0x150, 0x00000C00, "System manual reset control"},
    {"BOOT_CTRL", 0x160, 0x00000000, "Boot control"},
    {"BOOT_CTRL_STA", 0x164, 0x00000000, "Boot control status"},
    {"SCP_BOOT_ADR", 0x168, 0x00000000, "SCP boot address"},
    {"MCP_BOOT_ADR", 0x16C, 0x00000000, "MCP boot address"},
    {"PLATFORM_CTRL", 0x170, 0x00000000, "SoC platform control"},
    {"TARGETIDAPP", 0x174, 0x07B30477, "AP Target ID register"},
    {"TARGETIDSCP", 0x178, 0x07B40477, "SCP Target ID register"},
    {"TARGETIDMCP", 0x17C, 0x07B50477, "MCP Target ID register"},
    {"BOOT_GPR0", 0x180, 0x00000000, "Boot general register 0"},
    {"BOOT_GPR1", 0x184, 0x00000000, "Boot general register 1"},
    {"BOOT_GPR2", 0x188, 0x00000000, "Boot general register 2"},
    {"BOOT_GPR3", 0x18C, 0x00000000, "Boot general register 3"},
    {"BOOT_GPR4", 0x190, 0x00000000, "Boot general register 4"},
    {"BOOT_GPR5", 0x194, 0x00000000, "Boot general register 5"},
    {"BOOT_GPR6", 0x198, 0x00000000, "Boot general register 6"},
    {"BOOT_GPR7", 0x19C, 0x00000000, "Boot general register 7"},
    {"INSTANCE_ID", 0x1A0, 0x0000000C, "SWJ-DP instance ID register"},
    {"PCIE_BOOT_CTRL", 0x1A4, 0x00000003, "PCIe/CCIX boot control"},
    {"MISC_BOOT_CTRL", 0x1A8, 0x00000000, "Miscellaneous boot control register. This is for control PWR Q-channels at CCIX/PCIe side of Kit."},
    {"GPU_CTRL", 0x1AC, 0x00000018, "GPU controls"},
    {"TEST_MUX_CTRL", 0x1B0, 0x00000400, "Test MUX control register"},
    {"DBG_AUTHN_CTRL", 0x1B4, 0x00000007, "Debug authentication control register"},
    {"CTI0_CTRL", 0x1B8, 0x00000000, "CTI trigger mask registers"},
    {"CTI1_CTRL", 0x1BC, 0x00000000, "CTI trigger mask registers"},
    {"CTI0TO3_CTRL", 0x1C0, 0x00000000, "CTI trigger mask registers"},
    {"MCP_WDOGCTI_CTRL", 0x1C4, 0x00000000, "CTI trigger mask registers"},
    {"SCP_WDOGCTI_CTRL", 0x1C8, 0x00000000, "CTI trigger mask registers"},
    {"DBGEXPCTI_CTRL", 0x1CC, 0x00000000, "CTI trigger mask registers"},
    {"PCIE_PM_CTRL", 0x1D0, 0x00000000, "PCIe power control register"},
    {"CCIX_PM_CTRL", 0x1D4, 0x00000000, "CCIX power control register"},
    {"SCDBG_CTRL_", 0x1D8, 0x00000000, "SCD control register"},
    {"EXP_IF_CTRL", 0x1DC, 0x00000000, "Expansion interface control register"},
    {"PCIE_TEST_MUX_CTRL", 0x1E0, 0x00000000, "PCIe test MUX control"},
    {"RO_CTRL", 0x1E4, 0x00000001, "Ring oscillator control"},
    {"HLN_CCIX_CTRL", 0x1E8, 0x01010000, "HLN CCIX control"},
    {"STM_CTRL", 0x1EC, 0x00000000, "STM control"},
    {"AXI_OVRD_PCIE", 0x1F0, 0x00303030, "PCIe AXI slave expansion interface override"},
    {"AXI_OVRD_CCIX", 0x1F4, 0x00303030, "CCIX AXI slave expansion interface override"},
    {"AXI_OVRD_TSIF", 0x1F8, 0x00003030, "TSIF AXI slave expansion interface override"},
    {"GPU_TEXFMTENABLE", 0x1FC, 0x00000000, "GPU Compressed texture format support"},
    {"TRACE_PAD_CTRL0", 0x200, 0x11111111, "Trace output pad control register 0"},
    {"TRACE_PAD_CTRL1", 0x204, 0x00001111, "Trace output pad control register 1"},
    {"IOFPGA_TMIF_PAD_CTRL", 0x208, 0x00111111, "IOFPGA TMIF output pad control register"},
    {"IOFPGA_TSIF_PAD_CTRL", 0x20C, 0x00111111, "IOFPGA TSIF output pad control register"},
    {"DISPLAY_PAD_CTRL0", 0x210, 0x01010101, "DPU output pad control register 0"},
    {"DISPLAY_PAD_CTRL1", 0x214, 0x00010101, "DPU output pad control register 1"},
    {"CPU0_FCISRAMSPUHD_EMA_CTRL", 0x260, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_BRISEL_FCIRFSPHD_HS_EMA_CTRL", 0x264, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_FCIRFSPHD_EMA_CTRL", 0x26C, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_RFSPHDS_EMA_CTRL", 0x270, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_FCIRF2PHS_EMA_CTRL", 0x274, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_FCISRAMSPUHD_EMA_CTRL", 0x278, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_BRISEL_FCIRFSPHD_HS_EMA_CTRL", 0x27C, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_FCIRFSPHD_EMA_CTRL", 0x284, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_RFSPHDS_EMA_CTRL", 0x288, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_FCIRF2PHS_EMA_CTRL", 0x28C, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_BRISEL_FCIRF2PHS_EMA_CTRL", 0x290, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_BRISEL_FCISRAMSPUHD_EMA_CTRL", 0x294, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_BRISEL_FCIRFSPHD_TULN_EMA_CTRL", 0x298, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_BRISEL_FCIRFSPHD_EMA_CTRL", 0x29C, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU0_BRISEL_RFSPHDS_EMA_CTRL", 0x2A0, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_BRISEL_FCIRF2PHS_EMA_CTRL", 0x2A4, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_BRISEL_FCISRAMSPUHD_EMA_CTRL", 0x2A8, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_BRISEL_FCIRFSPHD_TULN_EMA_CTRL", 0x2AC, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_BRISEL_FCIRFSPHD_EMA_CTRL", 0x2B0, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CPU1_BRISEL_RFSPHDS_EMA_CTRL", 0x2B4, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"TMK_RFSPHDE_EMA_CTRL", 0x2B8, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"DEBUG_SRAMSPHDE_EMA_CTRL", 0x2BC, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"MSCP_RFSPHDE_EMA_CTRL", 0x2C0, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"MSCP_SRAMSPHDE_EMA_CTRL", 0x2C4, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"MSCP_ROM_EMA_CTRL", 0x2C8, 0x00000002, "Memory Extra Margin Adjustment (EMA) register"},
    {"MMU_RFSPHDE_EMA_CTRL", 0x2CC, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"BASE_SRAMSPHDE_EMA_CTRL", 0x2D0, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"BASE_ROM_EMA_CTRL", 0x2D4, 0x00000002, "Memory Extra Margin Adjustment (EMA) register"},
    {"GIC_RFSPHDE_EMA_CTRL", 0x2E0, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"PCIE_RFSPHDE_EMA_CTRL", 0x2E4, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"PCIE_RF2PHSC_EMA_CTRL", 0x2E8, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"CCIX_RFSPHDE_EMA_CTRL", 0x2EC, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"CCIX_RF2PHSC_EMA_CTRL", 0x2F0, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"POR_RF2PHSC_EMA_CTRL", 0x2F4, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"POR_FCISRAMSPUHD_FCM_EMA_CTRL", 0x2F8, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"POR_FCIRFSPHD_FCM_EMA_CTRL", 0x2FC, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"DPU_FCIRFSPHD_EMA_CTRL", 0x300, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"DPU_RFSPHDE_EMA_CTRL", 0x304, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"DPU_RF2PHSC_EMA_CTRL", 0x308, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"DPU_SRAMSPHDE_EMA_CTRL", 0x30C, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"DPU_SRAM2PUHDE_EMA_CTRL", 0x310, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"GPU_RFSPHDE_EMA_CTRL", 0x314, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"GPU_RF2PHSC_EMA_CTRL", 0x318, 0x00000012, "Memory Extra Margin Adjustment (EMA) register"},
    {"GPU_SRAMSPHDE_EMA_CTRL", 0x31C, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"GPU_SRAM2PUHDE_EMA_CTRL", 0x320, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"MMU_FCIRFSPHD_FCM_EMA_CTRL", 0x324, 0x0000000A, "Memory Extra Margin Adjustment (EMA) register"},
    {"DSO_FRAMSP_EMA_CTRL", 0x328, 0x00120012, "Memory Extra Margin Adjustment (EMA) register"},
    {"APB_Control_Clear", 0xE00, 0x00000000, "Write the clear pattern in bits 31:12 together with a register's base offset in bits 11:0 to return that register to serial control"},
    {"Peripheral_ID_4", 0xFD0, 0x00000004, "Peripheral ID 4"},
    {"Peripheral_ID_0", 0xFE0, 0x000000AF, "Peripheral ID 0"},
    {"Peripheral_ID_1", 0xFE4, 0x000000B0, "Peripheral ID 1"},
    {"Peripheral_ID_2", 0xFE8, 0x0000000B, "Peripheral ID 2"},
    {"Peripheral_ID_3", 0xFEC, 0x00000000, "Peripheral ID 3"},
    {"Component_ID_0", 0xFF0, 0x0000000D, "Component ID 0"},
    {"Component_ID_1", 0xFF4, 0x000000F0, "Component ID 1"},
    {"Component_ID_2", 0xFF8, 0x00000005, "Component ID 2"},
    {"Component_ID_3", 0xFFC, 0x000000B1, "Component ID 3"},
}};

const char* const kPllPorts[kSccPlls] = {"cpu_pllctrl", "cpu_pllctrl", "clus_pllctrl", "sys_pllctrl", "tmk_pllctrl",
                                          "int_pllctrl", "gpu_pllctrl", "dpu_pllctrl",  "pxl_pllctrl"};

// SYS_CLK_EN: the bit of each driven enable, with its domain, in the order they are sent.
const std::pair<unsigned, std::size_t> kEnableBits[13] = {{0, 1},  {1, 2},  {2, 3},   {4, 5},   {5, 6},
                                                          {6, 7},  {7, 8},  {8, 9},   {9, 10},  {10, 11},
                                                          {11, 13}, {12, 12}, {13, 14}};

constexpr uint32_t kPmclkDiv = 0x004;
constexpr uint32_t kSysClkEn = 0x0F0;
constexpr uint32_t kPllBase = 0x100;
constexpr uint32_t kSysManReset = 0x150;
constexpr uint32_t kBootCtrl = 0x160;
constexpr uint32_t kBootCtrlSta = 0x164;
constexpr uint32_t kScpBootAdr = 0x168;
constexpr uint32_t kMcpBootAdr = 0x16C;
constexpr uint32_t kPlatformCtrl = 0x170;
constexpr uint32_t kBootGpr0 = 0x180;
constexpr uint32_t kInstanceId = 0x1A0;
constexpr uint32_t kScdbgCtrl = 0x1D8;
constexpr uint32_t kFirstIdWord = 0xFD0;
constexpr std::size_t kFirstIdRow = 143;

bool inBootBlock(uint32_t offset) { return offset >= kScpBootAdr && offset <= kInstanceId; }

std::vector<gen::ShellRegister> shellRegisters() {
    std::vector<gen::ShellRegister> r;
    r.reserve(kSccRegisterCount);
    for (const SccRegister& s : kMap) r.push_back({s.name, s.offset, 32, s.description, 0});
    return r;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

} // namespace

const std::array<SccRegister, kSccRegisterCount>& sccRegisterMap() { return kMap; }

int sccRegisterIndex(uint32_t offset) {
    std::size_t lo = 0, hi = kMap.size();
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (kMap[mid].offset < offset) lo = mid + 1;
        else hi = mid;
    }
    return lo < kMap.size() && kMap[lo].offset == offset ? static_cast<int>(lo) : -1;
}

} // namespace clocks

namespace Quorvel_Top_NMS {

using clocks::childPort;
using clocks::kMap;

Component__K4TLM_Quorvel_SoC_SCC::Component__K4TLM_Quorvel_SoC_SCC(const char* name, mfw::SimulationContext* context,
                                                                   const mfw::Params& params)
    : gen::ComponentShell("K4TLM_Quorvel_SoC_SCC", name, context, params,
                          clocks::properties("K4TLM_Quorvel_SoC_SCC", "Peripheral",
                                             "Quorvel SoC System Configuration Controller"),
                          clocks::shellRegisters()) {
    // The slave spans the whole mapped window unfolded: an offset beyond the frame reaches the
    // register functions as itself and is reported there, instead of aliasing a register.
    createChild("busslave", {{"size", "0"}});
    finishControl();
    // Debuggers see the features text as a register with side effects, in a pseudo group.
    markExtendedFeaturesPseudo();
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::registerDebugDescription);
    childHUVEsFoundByOwnLookUp();
    bindRegisterDevice(device);
    publishPorts();
    connectPorts();
    reapplyParameters();
}

void Component__K4TLM_Quorvel_SoC_SCC::publishPorts() {
    publishPort("pvbus_s", &pvbus_s);
    for (std::size_t d = 0; d < clocks::kSccDomains; ++d)
        publishPort(std::string(clocks::kSccDomainNames[d]) + "_div_set", &div_set[d]);
    for (std::size_t d = 0; d < clocks::kSccDomains; ++d)
        publishPort(std::string(clocks::kSccDomainNames[d]) + "_div_sel", &div_sel[d]);
    for (std::size_t d = 0; d < clocks::kSccDomains; ++d)
        publishPort(std::string(clocks::kSccDomainNames[d]) + "_en", &en[d]);
    publishPortArrayElement("cpu_pllctrl", &pllctrl[0], 0);
    publishPortArrayElement("cpu_pllctrl", &pllctrl[1], 1);
    for (std::size_t p = 2; p < clocks::kSccPlls; ++p) publishPort(clocks::kPllPorts[p], &pllctrl[p]);
    publishPortArrayElement("cpu_pllctrl_en", &pllctrl_en[0], 0);
    publishPortArrayElement("cpu_pllctrl_en", &pllctrl_en[1], 1);
    for (std::size_t p = 2; p < clocks::kSccPlls; ++p)
        publishPort(std::string(clocks::kPllPorts[p]) + "_en", &pllctrl_en[p]);
    publishPort("mscp_boot_type_set", &mscp_boot_type_set);
    publishPort("scp_initvtor", &scp_initvtor);
    publishPort("mcp_initvtor", &mcp_initvtor);
}

void Component__K4TLM_Quorvel_SoC_SCC::connectPorts() {
    mfw::ComponentBase* slave = childComponents().front();
    clocks::connectPorts(pvbus_s, childPort(slave, "pvbus_s"));
    clocks::connectPorts(childPort(slave, "device"), device);
}

uint32_t& Component__K4TLM_Quorvel_SoC_SCC::word(uint32_t offset) {
    return registerStorage(static_cast<std::size_t>(clocks::sccRegisterIndex(offset)));
}

uint32_t Component__K4TLM_Quorvel_SoC_SCC::storedWord(uint32_t offset) {
    return clocks::sccRegisterIndex(offset) < 0 ? 0 : word(offset);
}

void Component__K4TLM_Quorvel_SoC_SCC::invalid(const char* what, uint32_t offset) const {
    std::printf("%s: Access(%s) Error: Invalid address 0x%x\n", getInstancePath().c_str(), what, offset);
    std::fflush(stdout);
}

uint32_t Component__K4TLM_Quorvel_SoC_SCC::sccRegisterRead(uint32_t offset) {
    const int i = clocks::sccRegisterIndex(offset);
    uint32_t value = 0;
    if (i < 0) invalid("read", offset);
    else if (static_cast<std::size_t>(i) >= clocks::kFirstIdRow) value = kMap[i].resetValue;
    else if (offset == clocks::kPmclkDiv) value = word(offset) & 0x001F001F;
    else value = word(offset);
    if (diagnostics() == 4) message(getInstancePath() + ": read " + clocks::hex(value) + " from " + clocks::hex(offset) + "\n", 1);
    return value;
}

void Component__K4TLM_Quorvel_SoC_SCC::sccRegisterWrite(uint32_t offset, uint32_t value) {
    if (diagnostics() == 4)
        message(getInstancePath() + ": write of 0x" + clocks::hex(value) + " to 0x" + clocks::hex(offset) + "\n", 1);
    const int i = clocks::sccRegisterIndex(offset);
    if (i < 0 || clocks::inBootBlock(offset) || offset >= clocks::kFirstIdWord) {
        invalid("write", offset);
        return;
    }
    switch (offset) {
    case 0x004: writeDiv(0, offset, value); return;
    case 0x010: writeDiv(1, offset, value); return;
    case 0x034: writeDiv(4, offset, value); return;
    case 0x058: writeDiv(7, offset, value); return;
    case 0x00C: writeCtrl(1, offset, value); return;
    case 0x030: writeCtrl(4, offset, value); return;
    case 0x054: writeCtrl(7, offset, value); return;
    case clocks::kSysClkEn: writeEnables(value); return;
    case clocks::kSysManReset: word(offset) = value & 0x00003FFF; return;
    case clocks::kBootCtrl:
        word(offset) = value & 0x80000001;
        if (!mscp_boot_type_set.setValue.isUnbound()) mscp_boot_type_set.setValue.invokeC((value & 1) ? 0 : 1);
        return;
    case clocks::kBootCtrlSta: word(offset) = value & 0xFF000000; return;
    default: break;
    }
    if (offset >= clocks::kPllBase && offset < clocks::kPllBase + 8 * clocks::kSccPlls && (offset & 7) == 0) {
        writePll((offset - clocks::kPllBase) / 8, offset, value);
        return;
    }
    word(offset) = value;
}

void Component__K4TLM_Quorvel_SoC_SCC::writeDiv(std::size_t domain, uint32_t offset, uint32_t value) {
    const uint32_t n = (value & 0x1F) + 1;
    word(offset) = (n << 16) | n;
    if (!div_set[domain].set.isUnbound()) div_set[domain].set(1, n);
}

void Component__K4TLM_Quorvel_SoC_SCC::writeCtrl(std::size_t domain, uint32_t offset, uint32_t value) {
    const uint32_t s = value & 0xF;
    word(offset) = (s << 8) | s;
    if (!div_sel[domain].setValue.isUnbound()) div_sel[domain].setValue.invokeC(s);
}

void Component__K4TLM_Quorvel_SoC_SCC::writeEnables(uint32_t value) {
    word(clocks::kSysClkEn) = value & 0x3FFF;
    for (const auto& b : clocks::kEnableBits) {
        Signal_93& port = en[b.second];
        if (!port.setValue.isUnbound()) port.setValue.invokeA((value >> b.first) & 1 ? mfw::Signal::Set : mfw::Signal::Clear);
    }
}

void Component__K4TLM_Quorvel_SoC_SCC::writePll(std::size_t pll, uint32_t offset, uint32_t value) {
    word(offset) = value;
    ClockRateControl_93& ratio = pllctrl[pll];
    if (!ratio.set.isUnbound()) {
        if (value & 1) ratio.set(1, 1);
        else ratio.set((value >> 8) & 0xFFF, (value >> 20) & 0x3F);
    }
    Signal_93& enable = pllctrl_en[pll];
    if (value & 0x80000000u) {
        if (!enable.setValue.isUnbound()) enable.setValue.invokeA(mfw::Signal::Set);
        word(offset + 4) |= 0x80000000u;
    } else if (!enable.setValue.isUnbound()) {
        enable.setValue.invokeA(mfw::Signal::Clear);
    }
}

void Component__K4TLM_Quorvel_SoC_SCC::sendVector(Value_93& port, uint32_t address) {
    if (!port.setValue.isUnbound()) port.setValue.invokeC(address & 0xFFFFFF80u);
}

void Component__K4TLM_Quorvel_SoC_SCC::sccDebugRegisterWrite(uint32_t offset, uint32_t value) {
    if (!clocks::inBootBlock(offset) || clocks::sccRegisterIndex(offset) < 0) {
        sccRegisterWrite(offset, value);
        return;
    }
    word(offset) = offset == clocks::kInstanceId ? (value & 0xF) : value;
    if (offset == clocks::kScpBootAdr) sendVector(scp_initvtor, value);
    if (offset == clocks::kMcpBootAdr) sendVector(mcp_initvtor, value);
}

vrtapi::HUVEReturn_t Component__K4TLM_Quorvel_SoC_SCC::debugRegisterRead(uint32_t id, uint64_t* out) {
    *out = sccDebugRegisterRead(id);
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::HUVEReturn_t Component__K4TLM_Quorvel_SoC_SCC::debugRegisterWrite(uint32_t id, uint64_t value) {
    sccDebugRegisterWrite(id, static_cast<uint32_t>(value));
    return vrtapi::HUVE_STATUS_OK;
}

bool Component__K4TLM_Quorvel_SoC_SCC::registerReadChecked(uint32_t address, uint32_t& value) {
    uint64_t out = 0;
    debugRegisterRead(address, &out);
    value = static_cast<uint32_t>(out);
    return true;
}

bool Component__K4TLM_Quorvel_SoC_SCC::registerWriteChecked(uint32_t address, uint32_t value) {
    debugRegisterWrite(address, value);
    return true;
}

void Component__K4TLM_Quorvel_SoC_SCC::buildHUVERegisterMap() { gen::ComponentShell::buildDebugRegisterMap(); }

void Component__K4TLM_Quorvel_SoC_SCC::registerWrite(uint32_t address, uint32_t value) {
    if (busWrite_) sccRegisterWrite(address, value);
    else sccDebugRegisterWrite(address, value);
}

pv::Tx_Result Component__K4TLM_Quorvel_SoC_SCC::deviceRead(pv::ReadTransaction tx) {
    const uint32_t width = tx.getBeatBytes();
    const uint64_t a = tx.getAddress();
    // Register offsets are 32 bits wide; a wider one must not wrap onto a register.
    if ((width != 1 && width != 2 && width != 4) || (a % width) != 0 || a > 0xFFFFFFFFu) return pv::Tx_Result::ABORT;
    gen::setData32(tx, sccRegisterRead(static_cast<uint32_t>(a & ~uint64_t(3))));
    return pv::Tx_Result::OK;
}

pv::Tx_Result Component__K4TLM_Quorvel_SoC_SCC::deviceWrite(pv::WriteTransaction tx) {
    const uint64_t a = tx.getAddress();
    if (tx.getBeatBytes() != 4 || (a & 3u) != 0 || a > 0xFFFFFFFFu) return pv::Tx_Result::ABORT;
    struct BusScope {
        bool& flag;
        explicit BusScope(bool& f) : flag(f) { flag = true; }
        ~BusScope() { flag = false; }
    } scope(busWrite_);
    sccRegisterWrite(static_cast<uint32_t>(a), gen::getData32(tx));
    return pv::Tx_Result::OK;
}

void Component__K4TLM_Quorvel_SoC_SCC::sccLoadResetValues() {
    for (const clocks::SccRegister& r : kMap)
        if (r.offset <= 0x144) word(r.offset) = r.resetValue;
    word(clocks::kSysManReset) = 0x00000C00;
    word(clocks::kBootCtrl) = param("mscp_boot_type");
    word(clocks::kBootCtrlSta) = 0;
    word(clocks::kScpBootAdr) = param("scp_boot_address");
    sendVector(scp_initvtor, word(clocks::kScpBootAdr));
    word(clocks::kMcpBootAdr) = param("mcp_boot_address");
    sendVector(mcp_initvtor, word(clocks::kMcpBootAdr));
    word(clocks::kPlatformCtrl) = (param("multichip_mode") << 8) | param("chipid");
    word(0x174) = 0x07B30477;
    word(0x178) = 0x07B40477;
    word(0x17C) = 0x07B50477;
    for (uint32_t n = 0; n < 8; ++n)
        word(clocks::kBootGpr0 + 4 * n) = param(("boot_gpr_" + std::to_string(n)).c_str());
    word(clocks::kInstanceId) = 0x0000000C;
    for (const clocks::SccRegister& r : kMap)
        if (r.offset >= 0x1A4 && r.offset <= 0x328 && r.offset != clocks::kScdbgCtrl) word(r.offset) = r.resetValue;
}

void Component__K4TLM_Quorvel_SoC_SCC::initCode() {
    if (diagnostics() > 3) std::printf("%s::init() enter\n", getInstancePath().c_str());
    forwardInit();
    sccLoadResetValues();
    if (diagnostics() > 3) std::printf("%s::init() leave\n", getInstancePath().c_str());
    std::fflush(stdout);
}

void Component__K4TLM_Quorvel_SoC_SCC::resetCode(int level) {
    if (diagnostics() > 3) {
        std::printf("%s::reset() enter\n", getInstancePath().c_str());
        std::printf("%s::reset() about to trigger composition.reset()\n", getInstancePath().c_str());
        std::fflush(stdout);
    }
    forwardReset(level);
    sccLoadResetValues();
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(K4TLM_Quorvel_SoC_SCC, Quorvel_Top_NMS::Component__K4TLM_Quorvel_SoC_SCC);
