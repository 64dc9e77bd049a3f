// The board's system controller: timer clock ratios through SCCTRL, identification words and
// the remap handshake; the rest of its registers are storage.
#pragma once

#include <cstdint>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"

namespace Quorvel_Top_NMS {

class Component__KS210_SysCtrl : public gen::ComponentShell {
public:
    Component__KS210_SysCtrl(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    void initCode() override;
    void resetCode(int level) override;

    PVBus_93 pvbus;
    ClockSignal_93 clk_in;
    ClockSignal_93 ref_clk_in;
    Signal_93 npor;
    ValueState_93 sys_id;
    ValueState_93 sys_stat;
    Signal_93 wd_en;
    ValueState_93 sys_mode;
    StateSignal_93 remap_stat;
    ClockRateControl_93 timer_clk_en[4];
    StateSignal_93 remap_clear;
    Signal_93 wd_clk_en;
    ValueState_93 hclkdivsel;
    Signal_93 sleep_mode;
    Signal_93 pll_en;
    PVDevice_93 device; // internal

private:
    void controlUpdate();

    uint32_t scctrl_ = 0, scsysstat_ = 0, scimctrl_ = 0, scxtalctrl_ = 0, scpllctrl_ = 0, scpllfctrl_ = 0;
    uint32_t scperctrl0_ = 0, scperctrl1_ = 0, scperclken_ = 0, scperstat_ = 0;
    bool scimstat_ = false;
    uint32_t sysId_ = 0, periphId_ = 0, cellId_ = 0;
    bool remap_ = false;
    uint32_t modeStatus_ = 0x20;
    uint32_t timerDivisor_ = 35000000u;
};

} // namespace Quorvel_Top_NMS
