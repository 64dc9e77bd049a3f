// The development board's system registers: identification, switches, LEDs, flags, the 24 MHz
// and 100 Hz counters and plain storage words.
#pragma once

#include <cstdint>

#include "gen/bus_protocols.h"
#include "gen/component_shell.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"

namespace Quorvel_Top_NMS {

class Component__K4TLM_Quorvel_SysRegs : public gen::ComponentShell {
public:
    Component__K4TLM_Quorvel_SysRegs(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    void initCode() override;
    void resetCode(int level) override;

    bool cardPresent() const { return cardPresent_; }

    PVBus_93 pvbus_s;
    PVDevice_93 device; // internal
    ValueState_93 leds;
    ClockSignal_93 clk_24mhz_in;
    ClockSignal_93 clk_100hz_in;
    TimerCallback_93 callback24;  // internal
    TimerCallback_93 callback100; // internal
    StateSignal_93 mmc_presence;
    TimerControl_93 control24;  // internal
    TimerControl_93 control100; // internal

private:
    void clearRegisters();
    void registerReset(bool atInit);
    uint32_t diagnostics() const { return static_cast<uint32_t>(intParameter("diagnostics")); }

    uint32_t sw_ = 0, led_ = 0, flags_ = 0, nvflags_ = 0, cfgsw_ = 0;
    uint32_t pcieCntl_ = 0, pcieGbeL_ = 0, pcieGbeH_ = 0, procId0_ = 0, fanSpeed_ = 0;
    uint32_t base24_ = 0, period24_ = 24000000u;
    uint32_t base100_ = 0, period100_ = 100u;
    bool cardPresent_ = false;
};

} // namespace Quorvel_Top_NMS
