// The system power-integration block: a 64 KiB window whose pages 1 and 5 reach the power
// policy units of the system logic and the system SRAM (each watched by a P-Channel listener),
// and whose rest is the block's clock-control, reset-delay and identification registers.
#pragma once

#include <cstdint>

#include "gen/builtin_protocols.h"
#include "gen/signal_protocols.h"
#include "power/power_block.h"

namespace Quorvel_Top_NMS {

class Component__PIK_System_WYQ_204 : public power::PowerBlock {
public:
    static constexpr uint32_t kDiagnosticsId = 0x10000000u;

    Component__PIK_System_WYQ_204(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    void initCode() override;
    void resetCode(int level) override;
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    // The register values a reset gives, each through its value rule.
    void resetBody(int level);
    // The value rules of the clock registers: each stores its word in `word` and reports it.
    void writeClockControl(const char* name, uint32_t& word, uint32_t value);
    void writeClockSelect(const char* name, uint32_t& word, uint32_t value);
    void writeClockDivider(const char* name, uint32_t& word, uint32_t value);

    Signal_93 reset_in;
    Signal_93 m3_warm_reset;
    Signal_93 trusted_watchdog_reset;
    PVBus_93 pvbus_s;
    Signal_93 sys_powerdown;

private:
    mfw::Port* ownPort(const std::string& name);
    void report(const char* name, uint32_t value, const std::string& detail);

    Builtin__AddressablePortProtocol_93 tmpAddressMapControl_;
};

} // namespace Quorvel_Top_NMS
