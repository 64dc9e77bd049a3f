#include "memory/sys_ctrl.h"

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties sysCtrlProperties() {
    gen::ShellProperties p;
    p.componentName = "KS210_SysCtrl";
    p.componentType = "SystemIP";
    p.description = "Velnor System Controller(KS210) NB: Only Sorvik relevant functionalities are fully implemented.";
    p.documentationFile = "KS210_SysCtrl.pdf";
    return p;
}

std::vector<gen::ShellRegister> sysCtrlRegisters() {
    return {
        {"SCCTRL", 0x000, 32, "System Control (RW)", 0},
        {"SCSYSSTAT", 0x004, 32, "System Status (RW)", 0},
        {"SCIMCTRL", 0x008, 8, "Interrupt Mode Control (RW)", 0},
        {"SCIMSTAT", 0x00C, 8, "Interrupt Mode Status (RW)", 0},
        {"SCXTALCTRL", 0x010, 32, "Crystal Control (RW)", 0},
        {"SCPLLCTRL", 0x014, 32, "PLL Control (RW)", 0},
        {"SCPLLFCTRL", 0x018, 32, "PLL Frequency Control (RW)", 0},
        {"SCPERCTRL0", 0x01C, 32, "Peripheral Control (RW)", 0},
        {"SCPERCTRL1", 0x020, 32, "Peripheral Control (RW)", 0},
        {"SCPEREN", 0x024, 32, "Peripheral Clock Enable (WO)", 0},
        {"SCPERDIS", 0x028, 32, "Peripheral Clock Disable (WO)", 0},
        {"SCPERCLKEN", 0x02C, 32, "Peripheral Clock Enable Status (RO)", 0},
        {"SCPERSTAT", 0x030, 32, "Peripheral Clock Status (RO)", 0},
        {"SCSysID0", 0xEE0, 8, "System Identification 0 (RO)", 0},
        {"SCSysID1", 0xEE4, 8, "System Identification 1 (RO)", 0},
        {"SCSysID2", 0xEE8, 8, "System Identification 2 (RO)", 0},
        {"SCSysID3", 0xEEC, 8, "System Identification 3 (RO)", 0},
        {"SCITCR", 0xF00, 8, "Integration Test Control (RW)", 0},
        {"SCITIR0", 0xF04, 16, "Integration Test Input 0 (RW)", 0},
        {"SCITIR1", 0xF08, 32, "Integration Test Input 1 (RW)", 0},
        {"SCITOR", 0xF0C, 16, "Integration Test Output (RW)", 0},
        {"SCCNTCTRL", 0xF10, 8, "Counter Test Control (RW)", 0},
        {"SCCNTDATA", 0xF14, 32, "Counter Data (RW)", 0},
        {"SCCNTSTEP", 0xF18, 32, "Counter Step (WO)", 0},
        {"SCPeriphID0", 0xFE0, 8, "Peripheral Identification 0(RO)", 0},
        {"SCPeriphID1", 0xFE4, 8, "Peripheral Identification 1(RO)", 0},
        {"SCPeriphID2", 0xFE8, 8, "Peripheral Identification 2(RO)", 0},
        {"SCPeriphID3", 0xFEC, 8, "Peripheral Identification 3(RO)", 0},
        {"SCPCellID0", 0xFF0, 8, "Quintor Identification 0(RO)", 0},
        {"SCPCellID1", 0xFF4, 8, "Quintor Identification 1(RO)", 0},
        {"SCPCellID2", 0xFF8, 8, "Quintor Identification 2(RO)", 0},
        {"SCPCellID3", 0xFFC, 8, "Quintor Identification 3(RO)", 0},
    };
}
} // namespace

Component__KS210_SysCtrl::Component__KS210_SysCtrl(const char* name, mfw::SimulationContext* context,
                                                   const mfw::Params& params)
    : gen::ComponentShell("KS210_SysCtrl", name, context, params, sysCtrlProperties(), sysCtrlRegisters()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    mfw::ComponentBase* slave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* dividers[4];
    for (int k = 0; k < 4; ++k) dividers[k] = createChild("clkdiv_clk" + std::to_string(k));
    finishControl();
    bindRegisterDevice(device);
    remap_stat.setValue.bindFunction([this](mfw::Signal::State s) {
        if (static_cast<int>(s) == 0) remap_ = false;
    });
    remap_stat.getValue.bindFunction(
        [this]() { return remap_ ? static_cast<mfw::Signal::State>(0) : static_cast<mfw::Signal::State>(1); });
    publishPort("pvbus", &pvbus);
    publishPort("clk_in", &clk_in);
    publishPort("ref_clk_in", &ref_clk_in);
    publishPort("npor", &npor);
    publishPort("sys_id", &sys_id);
    publishPort("sys_stat", &sys_stat);
    publishPort("wd_en", &wd_en);
    publishPort("sys_mode", &sys_mode);
    publishPort("remap_stat", &remap_stat);
    for (unsigned k = 0; k < 4; ++k) publishPortArrayElement("timer_clk_en", &timer_clk_en[k], k);
    publishPort("remap_clear", &remap_clear);
    publishPort("wd_clk_en", &wd_clk_en);
    publishPort("hclkdivsel", &hclkdivsel);
    publishPort("sleep_mode", &sleep_mode);
    publishPort("pll_en", &pll_en);
    pvbus.connectTo(slave->findPort("pvbus_s"));
    slave->findPort("device").connectTo(device);
    for (auto* d : dividers) ref_clk_in.connectTo(d->findPort("clk_in"));
    reapplyParameters();
}

void Component__KS210_SysCtrl::initCode() {
    scxtalctrl_ = scpllctrl_ = scpllfctrl_ = scperctrl0_ = scperctrl1_ = 0;
    scimstat_ = false;
    remap_ = true;
    modeStatus_ = 0x20;
    timerDivisor_ = 35000000u;
    forwardInit();
}

void Component__KS210_SysCtrl::resetCode(int level) {
    forwardReset(level);
    scctrl_ = 0x00000009u;
    scimctrl_ = 0;
    scperclken_ = 0xFFFFFFFFu;
    sysId_ = static_cast<uint32_t>(uintParameter("sysid"));
    periphId_ = 0x00041810u;
    cellId_ = 0xB105F00Du;
    if (boolParameter("use_s8")) {
        // Called even when unconnected: a board that asks for the switch and leaves the output
        // open hears of it from the framework's report.
        remap_clear.setValue(static_cast<mfw::Signal::State>(1));
        scctrl_ |= 1u << 9;
    }
    timerDivisor_ = 35000000u;
    controlUpdate();
}

void Component__KS210_SysCtrl::controlUpdate() {
    for (int k = 3; k >= 0; --k) {
        if (timer_clk_en[k].set.isUnbound()) continue;
        bool override = (scctrl_ >> (16 + 2 * k)) & 1u;
        bool select = (scctrl_ >> (15 + 2 * k)) & 1u;
        if (override)
            timer_clk_en[k].set(1, 1);
        else if (select)
            timer_clk_en[k].set(1, 35);
        else
            timer_clk_en[k].set(32768, timerDivisor_);
    }
    if (scctrl_ & (1u << 8)) {
        if (!remap_clear.setValue.isUnbound()) remap_clear.setValue(static_cast<mfw::Signal::State>(0));
        scctrl_ &= ~(1u << 9);
    } else {
        scctrl_ |= 1u << 9;
    }
    if (scctrl_ & 0x78u) scctrl_ |= modeStatus_;
}

namespace {
uint32_t byteOf(uint32_t word, unsigned i) { return (word >> (8 * i)) & 0xFFu; }
} // namespace

uint32_t Component__KS210_SysCtrl::registerRead(uint32_t offset) {
    switch (offset) {
    case 0x000: return scctrl_;
    case 0x004: return scsysstat_;
    case 0x008: return scimctrl_;
    case 0x00C: return scimstat_ ? 1 : 0;
    case 0x010: return scxtalctrl_;
    case 0x014: return scpllctrl_;
    case 0x018: return scpllfctrl_;
    case 0x01C: return scperctrl0_;
    case 0x020: return scperctrl1_;
    case 0x02C: return scperclken_;
    case 0x030: return scperstat_;
    case 0xEE0: case 0xEE4: case 0xEE8: case 0xEEC: return byteOf(sysId_, (offset - 0xEE0) / 4);
    case 0xFE0: case 0xFE4: case 0xFE8: case 0xFEC: return byteOf(periphId_, (offset - 0xFE0) / 4);
    case 0xFF0: case 0xFF4: case 0xFF8: case 0xFFC: return byteOf(cellId_, (offset - 0xFF0) / 4);
    default: return 0;
    }
}

void Component__KS210_SysCtrl::registerWrite(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x000:
        scctrl_ = value;
        controlUpdate();
        break;
    case 0x004: scsysstat_ = value; break;
    case 0x008: scimctrl_ = value; break;
    case 0x00C: scimstat_ = value != 0; break;
    case 0x010: scxtalctrl_ = value; break;
    case 0x014: scpllctrl_ = value; break;
    case 0x018: scpllfctrl_ = value; break;
    case 0x01C: scperctrl0_ = value; break;
    case 0x020: scperctrl1_ = value; break;
    case 0xEE0: case 0xEE4: case 0xEE8: case 0xEEC:
        sysId_ |= (value & 0xFFu) << (8 * ((offset - 0xEE0) / 4));
        break;
    default: break;
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(KS210_SysCtrl, Quorvel_Top_NMS::Component__KS210_SysCtrl);
