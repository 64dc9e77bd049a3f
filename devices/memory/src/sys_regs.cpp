#include "memory/sys_regs.h"

#include <cstdio>

#include "gen/component_factory.h"

namespace Quorvel_Top_NMS {

namespace {
gen::ShellProperties sysRegsProperties() {
    gen::ShellProperties p;
    p.componentName = "K4TLM_Quorvel_SysRegs";
    p.componentType = "Peripheral";
    p.description = "Quorvel Development Board System Registers";
    p.version = "unreleased";
    return p;
}

// The debug view's access attributes are its own, not the register map's: the flags and the GbE
// halves are shown read-only although software may write them, the 100 Hz counter read-write
// although a write of it only reports the invalid access.
std::vector<gen::ShellRegister> sysRegsRegisters() {
    return {
        {"SYS_ID", 0x000, 32, "", 1},         {"SYS_SW", 0x004, 32, "", 0},
        {"SYS_LED", 0x008, 32, "", 0},        {"SYS_100HZ", 0x024, 32, "", 0},
        {"SYS_FLAGS", 0x030, 32, "", 1},      {"SYS_FLAGSCLR", 0x034, 32, "", 2},
        {"SYS_NVFLAGS", 0x038, 32, "", 1},    {"SYS_NVFLAGSCLR", 0x03C, 32, "", 2},
        {"SYS_CFGSW", 0x058, 32, "", 0},      {"SYS_24MHZ", 0x05C, 32, "", 1},
        {"SYS_PCIE_CNTL", 0x070, 32, "", 0},  {"SYS_PCIE_GBE_L", 0x074, 32, "", 1},
        {"SYS_PCIE_GBE_H", 0x078, 32, "", 1}, {"SYS_PROC_ID0", 0x084, 32, "", 0},
        {"SYS_FAN_SPEED", 0x120, 32, "", 0},
    };
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
} // namespace

Component__K4TLM_Quorvel_SysRegs::Component__K4TLM_Quorvel_SysRegs(const char* name, mfw::SimulationContext* context,
                                                                   const mfw::Params& params)
    : gen::ComponentShell("K4TLM_Quorvel_SysRegs", name, context, params, sysRegsProperties(), sysRegsRegisters()) {
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::setupDebugInterface);
    // A debugger's write is the map's write whatever access the view shows.
    debugAnswersAccessKinds();
    mfw::ComponentBase* slave = createChild("busslave", {{"size", "4096"}});
    mfw::ComponentBase* timer24 = createChild("timer_24mhz");
    mfw::ComponentBase* timer100 = createChild("timer_100Hz");
    finishControl();
    clearRegisters();
    bindRegisterDevice(device);
    leds.getValue.bindFunction([this]() { return led_; });
    callback24.signal.bindFunction([this]() {
        base24_ += period24_;
        return period24_;
    });
    callback100.signal.bindFunction([this]() {
        base100_ += period100_;
        return period100_;
    });
    mmc_presence.setValue.bindFunction([this](mfw::Signal::State state) {
        cardPresent_ = static_cast<int>(state) == 0;
        if (diagnostics() >= 2)
            message(getInstancePath() + ": mmc_present set to " + (cardPresent_ ? "1" : "0") + "\n", 1);
    });
    publishPort("pvbus_s", &pvbus_s);
    publishPort("leds", &leds);
    publishPort("clk_24mhz_in", &clk_24mhz_in);
    publishPort("clk_100hz_in", &clk_100hz_in);
    publishPort("mmc_presence", &mmc_presence);
    pvbus_s.connectTo(slave->findPort("pvbus_s"));
    slave->findPort("device").connectTo(device);
    clk_24mhz_in.connectTo(timer24->findPort("clk_in"));
    clk_100hz_in.connectTo(timer100->findPort("clk_in"));
    timer24->findPort("timer_callback").connectTo(callback24);
    timer100->findPort("timer_callback").connectTo(callback100);
    control24.connectTo(timer24->findPort("timer_control"));
    control100.connectTo(timer100->findPort("timer_control"));
    reapplyParameters();
}

void Component__K4TLM_Quorvel_SysRegs::clearRegisters() {
    sw_ = led_ = flags_ = cfgsw_ = 0;
    pcieCntl_ = pcieGbeL_ = pcieGbeH_ = procId0_ = fanSpeed_ = 0;
    base24_ = base100_ = 0;
}

void Component__K4TLM_Quorvel_SysRegs::registerReset(bool atInit) {
    base100_ = 0;
    flags_ = 0;
    nvflags_ = 0;
    cfgsw_ = 0;
    base24_ = 0;
    period24_ = 24000000u;
    period100_ = 100u;
    control24.set(period24_);
    control100.set(period100_);
    if (atInit) cardPresent_ = false;
}

void Component__K4TLM_Quorvel_SysRegs::initCode() {
    if (diagnostics() > 3) std::printf("%s::init() enter\n", getInstancePath().c_str());
    forwardInit();
    registerReset(true);
    if (diagnostics() > 3) std::printf("%s::init() leave\n", getInstancePath().c_str());
}

void Component__K4TLM_Quorvel_SysRegs::resetCode(int level) {
    // The LEDs keep what they were last driven with: only a write of SYS_LED drives them.
    clearRegisters();
    if (diagnostics() > 3) {
        std::printf("%s::reset() enter\n", getInstancePath().c_str());
        std::printf("%s::reset() about to trigger composition.reset()\n", getInstancePath().c_str());
    }
    forwardReset(level);
    registerReset(false);
}

uint32_t Component__K4TLM_Quorvel_SysRegs::registerRead(uint32_t offset) {
    offset &= ~3u;
    if (diagnostics() == 4) message(getInstancePath() + ": read from " + hex(offset) + "\n", 1);
    switch (offset) {
    case 0x000:
        return static_cast<uint32_t>(intParameter("board_rev") << 28 | intParameter("board_hbi") << 16 |
                                     intParameter("board_build") << 12 | intParameter("iofpga_bus_arch") << 8 |
                                     intParameter("board_fpga"));
    case 0x004: return sw_ & 0x300000FFu;
    case 0x008: return led_;
    case 0x024: return base100_ + period100_ - control100.remaining();
    case 0x030: return flags_;
    case 0x038: return nvflags_;
    case 0x058: return cfgsw_;
    case 0x05C: return base24_ + period24_ - control24.remaining();
    case 0x070: return pcieCntl_;
    case 0x074: return pcieGbeL_;
    case 0x078: return pcieGbeH_;
    case 0x084: return procId0_;
    case 0x120: return fanSpeed_;
    default:
        std::printf("%s: Access(read) Error: Invalid address 0x%x\n", getInstancePath().c_str(), offset);
        std::fflush(stdout);
        return 0;
    }
}

void Component__K4TLM_Quorvel_SysRegs::registerWrite(uint32_t offset, uint32_t value) {
    offset &= ~3u;
    if (diagnostics() == 4)
        message(getInstancePath() + ": write of 0x" + hex(value) + " to 0x" + hex(offset) + "\n", 1);
    switch (offset) {
    case 0x004: sw_ = value & 0xFF; break;
    case 0x008:
        led_ = value & 0xFF;
        if (!leds.setValue.isUnbound()) leds.setValue(led_);
        break;
    case 0x030: flags_ |= value; break;
    case 0x034: flags_ &= ~value; break;
    case 0x038: nvflags_ |= value; break;
    case 0x03C: nvflags_ &= ~value; break;
    case 0x058: cfgsw_ = value & 0xFF; break;
    case 0x070: pcieCntl_ = value; break;
    case 0x074: pcieGbeL_ = value; break;
    case 0x078: pcieGbeH_ = value; break;
    case 0x084: procId0_ = value; break;
    case 0x120: fanSpeed_ = value; break;
    default:
        std::printf("%s: Access(write) Error: Invalid address 0x%x\n", getInstancePath().c_str(), offset);
        std::fflush(stdout);
        break;
    }
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(K4TLM_Quorvel_SysRegs, Quorvel_Top_NMS::Component__K4TLM_Quorvel_SysRegs);
