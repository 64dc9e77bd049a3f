#include "power/debug_pik.h"

#include <iostream>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {

enum class Rule : uint8_t { Masked, Status, TargetApp, TargetScp, Instance, Select, Divider, ApbDivider, Constant };

struct Row {
    const char* name;
    uint32_t offset;
    Rule rule;
    uint32_t value; // masked words: the stored bits; constants: the value a reset loads
};

constexpr Row kRows[] = {
    {"DEBUG_CTRL", 0x000, Rule::Masked, 0x7},
    {"DEBUG_STATUS", 0x004, Rule::Status, 0},
    {"DEBUG_CONFIG", 0x008, Rule::Masked, 0x1},
    {"APP_DAP_TARGET_ID", 0x010, Rule::TargetApp, 0},
    {"SCP_DAP_TARGET_ID", 0x014, Rule::TargetScp, 0},
    {"DAP_INSTANCE_ID", 0x018, Rule::Instance, 0},
    {"TRACECLK_CTRL", 0x810, Rule::Select, 0},
    {"TRACECLK_DIV1", 0x814, Rule::Divider, 0},
    {"PCLKDBG_CTRL", 0x820, Rule::ApbDivider, 0},
    {"ATCLKDBG_CTRL", 0x830, Rule::Select, 0},
    {"ATCLKDBG_DIV1", 0x834, Rule::Divider, 0},
    {"PIK_CONFIG", 0xFC0, Rule::Constant, 0x00300001},
    {"PID4", 0xFD0, Rule::Constant, 0x44},
    {"PID5", 0xFD4, Rule::Constant, 0x00},
    {"PID6", 0xFD8, Rule::Constant, 0x00},
    {"PID7", 0xFDC, Rule::Constant, 0x00},
    {"PID0", 0xFE0, Rule::Constant, 0xB8},
    {"PID1", 0xFE4, Rule::Constant, 0xB0},
    {"PID2", 0xFE8, Rule::Constant, 0x0B},
    {"PID3", 0xFEC, Rule::Constant, 0x00},
    {"ID0", 0xFF0, Rule::Constant, 0x0D},
    {"ID1", 0xFF4, Rule::Constant, 0xF0},
    {"ID2", 0xFF8, Rule::Constant, 0x05},
    {"ID3", 0xFFC, Rule::Constant, 0xB1},
};
constexpr int kCount = sizeof kRows / sizeof kRows[0];
static_assert(kCount == 24, "the debug block has 24 registers");

int rowOf(uint32_t offset) {
    for (int i = 0; i < kCount; ++i)
        if (kRows[i].offset == offset) return i;
    return -1;
}

std::vector<gen::ShellRegister> debugView() {
    std::vector<gen::ShellRegister> v;
    for (const Row& r : kRows) v.push_back({r.name, r.offset, 32, "", 0});
    return v;
}

gen::ShellProperties debugProperties() {
    gen::ShellProperties p = power::peripheralProperties("Vanda3_PIK_Debug", "Vanda3 Debug Power Integration Kit");
    p.version = "0.10.0";
    return p;
}

} // namespace

Component__Vanda3_PIK_Debug::Component__Vanda3_PIK_Debug(const char* name, mfw::SimulationContext* context,
                                                         const mfw::Params& params)
    : power::PowerBlock("Vanda3_PIK_Debug", name, context, params, debugProperties(), debugView()) {
    createWindow(tmpAddressMapControl_);
    mfw::ComponentBase* ppu = createChild(
        "ppu_debug_top", {{"device_channels", "1"}, {"mem_ret", "0"}, {"logic_ret", "0"}, {"full_ret", "0"},
                          {"mem_off", "0"}, {"func_ret", "0"}, {"dynamic_off", "0"}, {"dynamic_on", "0"},
                          {"dynamic_warm_reset", "0"}, {"use_active_signal", "0"},
                          {"revision", stringParameter("ppu_revision")}});
    finishControl();
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        if (verbose()) std::cout << getInstancePath() << "::reset_in(" << power::stateName(s) << ") enter" << std::endl;
        if (s == mfw::Signal::Set) resetBody(0);
    });
    publishPort("reset_in", &reset_in);
    publishPort("pvbus_s", &pvbus_s);
    connectWindow(pvbus_s);
    mapWindowRange(0x1000, 0x1FFF, 0x0, ppu->findPort("pvbus_s"));
    reapplyParameters();
}

void Component__Vanda3_PIK_Debug::initCode() {
    if (verbose()) info(getInstancePath() + "::init() enter\n");
    forwardInit();
    if (verbose()) info(getInstancePath() + "::init() leave\n");
}

void Component__Vanda3_PIK_Debug::resetCode(int level) { resetBody(level); }

void Component__Vanda3_PIK_Debug::resetBody(int level) {
    if (verbose()) info(getInstancePath() + "::reset() enter\n");
    forwardReset(level);
    for (int i = 0; i < kCount; ++i) {
        const Row& r = kRows[i];
        uint32_t& word = registerStorage(i);
        switch (r.rule) {
        case Rule::TargetApp: word = static_cast<uint32_t>(intParameter("targetidapp")); break;
        case Rule::TargetScp: word = static_cast<uint32_t>(intParameter("targetidscp")); break;
        case Rule::Instance: word = static_cast<uint32_t>(intParameter("instanceid")); break;
        case Rule::Select: clockWrite(i, 1); break;
        case Rule::Divider: clockWrite(i, 0x1F); break;
        case Rule::ApbDivider: clockWrite(i, 0xF0); break;
        case Rule::Constant: word = r.value; break;
        default: word = 0; break;
        }
    }
    if (verbose()) info(getInstancePath() + "::reset() leave\n");
}

void Component__Vanda3_PIK_Debug::report(const char* name, uint32_t value, const std::string& detail) {
    info(getInstancePath() + ": " + name + " set to 0x" + power::hex(value) + " (" + detail + ")\n");
}

void Component__Vanda3_PIK_Debug::clockWrite(int index, uint32_t v) {
    const Row& r = kRows[index];
    uint32_t& word = registerStorage(index);
    const bool quiet = diagnostics() == 0;
    switch (r.rule) {
    case Rule::Select: {
        const uint32_t s = v & 3u;
        word = s | (s << 8);
        if (quiet) break;
        const std::string line = getInstancePath() + ": " + r.name + " set to 0x" + power::hex(v) + " (" +
                                 (s ? "clksel: " + power::hex(s) + ")\n" : std::string("Gated)\n"));
        info(line);
        if (s == 3) message(line + "Writing a RESERVED value : 3 to clksel, allowed: 0,1,2\n", 0);
        break;
    }
    case Rule::Divider: {
        const uint32_t d = v & 0x1Fu;
        word = d | (d << 16);
        if (!quiet) report(r.name, v, "divider: " + power::hex(d + 1));
        break;
    }
    default: {
        const uint32_t d = (v >> 4) & 0xFu;
        word = (d << 4) | (d << 12);
        if (!quiet) report(r.name, v, "divider: " + power::hex(d + 1));
        break;
    }
    }
}

uint32_t Component__Vanda3_PIK_Debug::registerRead(uint32_t offset) {
    traceRead(offset);
    const int i = rowOf(offset);
    if (i < 0) {
        invalidRead(offset);
        return 0;
    }
    return registerStorage(i);
}

void Component__Vanda3_PIK_Debug::registerWrite(uint32_t offset, uint32_t value) {
    traceWrite(offset, value);
    const int i = rowOf(offset);
    const Rule rule = i < 0 ? Rule::Constant : kRows[i].rule;
    switch (rule) {
    case Rule::Masked: registerStorage(i) = value & kRows[i].value; break;
    case Rule::Select:
    case Rule::Divider:
    case Rule::ApbDivider: clockWrite(i, value); break;
    default: invalidWrite(offset); break;
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(Vanda3_PIK_Debug, Quorvel_Top_NMS::Component__Vanda3_PIK_Debug);
