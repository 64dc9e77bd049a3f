#include "power/system_pik.h"

#include <array>
#include <stdexcept>

#include "connection_runner.h"
#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {

enum class Rule : uint8_t { Control, Select, Divider, ForceStatus, ForceSet, ForceClear, ResetDelay, Config, Id };

struct Row {
    const char* name;
    uint32_t offset;
    Rule rule;
    uint32_t value; // identification registers: the value read
};

constexpr Row kRows[] = {
    {"PPUCLK_CTRL", 0x800, Rule::Control, 0},     {"PPUCLK_DIV1", 0x804, Rule::Divider, 0},
    {"XKPCLK_CTRL", 0x820, Rule::Control, 0},     {"XKPCLK_DIV1", 0x824, Rule::Divider, 0},
    {"TCU1CLK_CTRL", 0x830, Rule::Control, 0},    {"TCU1CLK_DIV1", 0x834, Rule::Divider, 0},
    {"TCU2CLK_CTRL", 0x838, Rule::Control, 0},    {"TCU2CLK_DIV1", 0x83C, Rule::Divider, 0},
    {"TCU3CLK_CTRL", 0x840, Rule::Control, 0},    {"TCU3CLK_DIV1", 0x844, Rule::Divider, 0},
    {"TCU4CLK_CTRL", 0x848, Rule::Control, 0},    {"TCU4CLK_DIV1", 0x84C, Rule::Divider, 0},
    {"GICCLK_CTRL", 0x850, Rule::Select, 0},      {"GICCLK_DIV1", 0x854, Rule::Divider, 0},
    {"PCLKSCP_CTRL", 0x860, Rule::Control, 0},    {"PCLKSCP_DIV1", 0x864, Rule::Divider, 0},
    {"SYSPERCLK_CTRL", 0x870, Rule::Control, 0},  {"SYSPERCLK_DIV1", 0x874, Rule::Divider, 0},
    {"TMKCLK_CTRL", 0x880, Rule::Control, 0},     {"TMKCLK_DIV1", 0x884, Rule::Divider, 0},
    {"SYSPCLKDBG_CTRL", 0x890, Rule::Control, 0}, {"SYSPCLKDBG_DIV1", 0x894, Rule::Divider, 0},
    {"UARTCLK_CTRL", 0x8A0, Rule::Select, 0},     {"UARTCLK_DIV1", 0x8A4, Rule::Divider, 0},
    {"CLKFORCE_STATUS", 0xA00, Rule::ForceStatus, 0},
    {"CLKFORCE_SET", 0xA04, Rule::ForceSet, 0},
    {"CLKFORCE_CLR", 0xA08, Rule::ForceClear, 0},
    {"SYSTOP_RST_DLY", 0xB0C, Rule::ResetDelay, 0},
    {"PIK_CONFIG", 0xFC0, Rule::Config, 0},
    {"PID4", 0xFD0, Rule::Id, 0x44},  {"PID5", 0xFD4, Rule::Id, 0x00}, {"PID6", 0xFD8, Rule::Id, 0x00},
    {"PID7", 0xFDC, Rule::Id, 0x00},  {"PID0", 0xFE0, Rule::Id, 0xB8}, {"PID1", 0xFE4, Rule::Id, 0xB0},
    {"PID2", 0xFE8, Rule::Id, 0x0B},  {"PID3", 0xFEC, Rule::Id, 0x00}, {"CID0", 0xFF0, Rule::Id, 0x0D},
    {"CID1", 0xFF4, Rule::Id, 0xF0},  {"CID2", 0xFF8, Rule::Id, 0x05}, {"CID3", 0xFFC, Rule::Id, 0xB1},
};
constexpr std::size_t kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 41, "the block has 41 registers");

constexpr uint32_t kForceMask = 0x1EB;
constexpr uint32_t kFirst = 0x800, kLast = 0xFFC;

// Row index + 1 of each word of 0x800..0xFFC (0: no register).
struct Index {
    std::array<uint8_t, (kLast - kFirst) / 4 + 1> rowOfWord{};
    constexpr Index() {
        for (std::size_t i = 0; i < kCount; ++i) rowOfWord[(kRows[i].offset - kFirst) / 4] = uint8_t(i + 1);
    }
};
constexpr Index kIndex;

int rowOf(uint32_t offset) {
    if (offset < kFirst || offset > kLast || (offset & 3u)) return -1;
    return int(kIndex.rowOfWord[(offset - kFirst) / 4]) - 1;
}

std::vector<gen::ShellRegister> debugView() {
    std::vector<gen::ShellRegister> v;
    for (const Row& r : kRows) v.push_back({r.name, r.offset, 32, "", 0});
    return v;
}

gen::ShellProperties systemProperties() {
    gen::ShellProperties p;
    p.componentName = "PIK_System_WYQ_204";
    p.componentType = "Peripheral";
    p.description = "WYQ-204 System Power Control";
    p.version = "unreleased";
    return p;
}

std::string selectText(uint32_t value) {
    return (value & 3u) ? "clksel: " + power::hex(value & 3u) : std::string("Gated");
}

} // namespace

Component__PIK_System_WYQ_204::Component__PIK_System_WYQ_204(const char* name, mfw::SimulationContext* context,
                                                             const mfw::Params& params)
    : power::PowerBlock("PIK_System_WYQ_204", name, context, params, systemProperties(), debugView()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::installDebugTables);
    const std::string revision = stringParameter("ppu_revision");
    createWindow(tmpAddressMapControl_);
    createChild("ppu_sys_logic", {{"device_channels", "0"}, {"mem_ret", "0"}, {"logic_ret", "0"},
                                  {"full_ret", "0"}, {"mem_off", "0"}, {"func_ret", "0"},
                                  {"dynamic_off", "0"}, {"dynamic_on", "1"}, {"dynamic_warm_reset", "0"},
                                  {"use_active_signal", "0"}, {"num_opmode_cfg", "4"}, {"revision", revision}});
    createChild("ppu_sys_sram", {{"device_channels", "1"}, {"mem_ret", "0"}, {"logic_ret", "0"},
                                 {"full_ret", "0"}, {"mem_off", "0"}, {"func_ret", "1"},
                                 {"dynamic_off", "0"}, {"dynamic_on", "1"}, {"dynamic_warm_reset", "0"},
                                 {"use_active_signal", "0"}, {"num_opmode_cfg", "4"}, {"revision", revision}});
    createChild("syslogic_pchannel_listener");
    createChild("syssram_pchannel_listener");
    finishControl();
    bindRegisterDevice(device_);
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        // Level 4 only, like the block's other reports (a debugger may write a level above 4).
        if (diagnostics() == 4) stateLine("::reset_in(", s, ") enter");
        if (s == mfw::Signal::Set) resetBody(0);
    });
    // Published, never driven by the block.
    m3_warm_reset.setValue.bindFunction([](mfw::Signal::State) {});
    trusted_watchdog_reset.setValue.bindFunction([](mfw::Signal::State) {});
    publishPort("reset_in", &reset_in);
    publishPort("m3_warm_reset", &m3_warm_reset);
    publishPort("trusted_watchdog_reset", &trusted_watchdog_reset);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("sys_powerdown", &sys_powerdown);
    compositions::runConnections(
        *this, "PIK_System_WYQ_204", [this](const std::string& n) { return ownPort(n); }, tmpAddressMapControl_,
        [this](const std::string& line) { message(line, 1); }, compositions::MissingPorts::ChildReports);
    reapplyParameters();
}

mfw::Port* Component__PIK_System_WYQ_204::ownPort(const std::string& name) {
    if (name == "device") return &device_;
    return lookupPort(name);
}

void Component__PIK_System_WYQ_204::initCode() {
    if (diagnostics() == 4) info(getInstancePath() + "::init() enter\n");
    forwardInit();
    if (diagnostics() == 4) info(getInstancePath() + "::init() leave\n");
}

void Component__PIK_System_WYQ_204::resetCode(int level) { resetBody(level); }

void Component__PIK_System_WYQ_204::resetBody(int level) {
    if (diagnostics() == 4) info(getInstancePath() + "::reset() enter\n");
    forwardReset(level);
    for (const Row& r : kRows) {
        if (r.rule == Rule::Control || r.rule == Rule::Select) registerWrite(r.offset, 1);
        else if (r.rule == Rule::Divider) registerWrite(r.offset, 31);
    }
    registerStorage(rowOf(0xA00)) = 0;
    registerStorage(rowOf(0xB0C)) = 24 & 0x1F;
    registerStorage(rowOf(0xFC0)) = 0x00210005;
    if (diagnostics() == 4) info(getInstancePath() + "::reset() leave\n");
}

void Component__PIK_System_WYQ_204::report(const char* name, uint32_t value, const std::string& detail) {
    info(getInstancePath() + ": " + name + " set to 0x" + power::hex(value) + " (" + detail + ")\n");
}

uint32_t Component__PIK_System_WYQ_204::registerRead(uint32_t offset) {
    traceRead(offset);
    const int row = rowOf(offset);
    if (row < 0) {
        invalidRead(offset);
        return 0;
    }
    switch (kRows[row].rule) {
    case Rule::Id: return kRows[row].value;
    case Rule::ForceSet:
    case Rule::ForceClear: return 0;
    default: return registerStorage(row);
    }
}

void Component__PIK_System_WYQ_204::writeClockControl(const char* name, uint32_t& word, uint32_t value) {
    word = (value & 0xFF000003u) | ((value & 3u) << 8);
    if (diagnostics() != 0) report(name, value, selectText(value) + ", delay: " + power::hex(value >> 24));
}

void Component__PIK_System_WYQ_204::writeClockSelect(const char* name, uint32_t& word, uint32_t value) {
    word = (value & 3u) * 0x101u;
    if (diagnostics() != 0) report(name, value, selectText(value));
}

void Component__PIK_System_WYQ_204::writeClockDivider(const char* name, uint32_t& word, uint32_t value) {
    word = (value & 0x1Fu) | ((value & 0x1Fu) << 16);
    if (diagnostics() != 0) report(name, value, "divider: " + power::hex((value & 0x1Fu) + 1));
}

void Component__PIK_System_WYQ_204::registerWrite(uint32_t offset, uint32_t value) {
    const int row = rowOf(offset);
    if (row < 0 || kRows[row].rule == Rule::Id) {
        invalidWrite(offset);
        return;
    }
    const Row& r = kRows[row];
    uint32_t& word = registerStorage(row);
    switch (r.rule) {
    case Rule::Control: writeClockControl(r.name, word, value); break;
    case Rule::Select: writeClockSelect(r.name, word, value); break;
    case Rule::Divider: writeClockDivider(r.name, word, value); break;
    case Rule::ForceSet: registerStorage(rowOf(0xA00)) |= value & kForceMask; break;
    case Rule::ForceClear: registerStorage(rowOf(0xA00)) &= ~(value & kForceMask); break;
    case Rule::ResetDelay: word = value & 0x1Fu; break;
    default: break; // CLKFORCE_STATUS and PIK_CONFIG keep their value, quietly
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(PIK_System_WYQ_204, Quorvel_Top_NMS::Component__PIK_System_WYQ_204);
