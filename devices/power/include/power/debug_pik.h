// The debug domain's power-integration block: debug control words, the debug access ports'
// target identification, the trace and debug clock bookkeeping, and page 1 of its window onto
// its own power policy unit, whose signals stay unconnected.
#pragma once

#include <cstdint>
#include <string>

#include "gen/signal_protocols.h"
#include "power/power_block.h"

namespace Quorvel_Top_NMS {

class Component__Vanda3_PIK_Debug : public power::PowerBlock {
public:
    Component__Vanda3_PIK_Debug(const char* name, mfw::SimulationContext* context, const mfw::Params& params);

    void initCode() override;
    void resetCode(int level) override;
    uint32_t registerRead(uint32_t offset) override;
    void registerWrite(uint32_t offset, uint32_t value) override;
    void resetBody(int level);

    Quorvel_Top_NMS::Signal_93 reset_in;
    Quorvel_Top_NMS::PVBus_93 pvbus_s;

private:
    // The clock handlers, run by bus writes and by reset alike.
    void clockWrite(int index, uint32_t value);
    void report(const char* name, uint32_t value, const std::string& detail);
    bool verbose() const { return static_cast<uint32_t>(diagnostics()) > 3; }

    Quorvel_Top_NMS::Builtin__AddressablePortProtocol_93 tmpAddressMapControl_; // the window's ranges
};

} // namespace Quorvel_Top_NMS
