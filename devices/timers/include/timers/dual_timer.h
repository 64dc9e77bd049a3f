// The register window of the dual timer: two counter modules behind one 4 KiB window
// (0x00-0x18 counter 0, 0x20-0x38 counter 1) and the identification bytes.
#pragma once

#include <cstdint>

#include "gen/bus_protocols.h"
#include "timers/counter_module.h"

namespace timers {

class DualTimerCore {
public:
    DualTimerCore(CounterModuleCore& counter0, CounterModuleCore& counter1);
    DualTimerCore(const DualTimerCore&) = delete;
    DualTimerCore& operator=(const DualTimerCore&) = delete;

    // Bound from the bus slave's "device" port.
    Quorvel_Top_NMS::PVDevice_93 device;

    uint32_t readRegister(uint32_t offset);
    void writeRegister(uint32_t offset, uint32_t value);

    pv::Tx_Result read(pv::ReadTransaction t);
    pv::Tx_Result write(pv::WriteTransaction t);

private:
    CounterModuleCore& counter0_;
    CounterModuleCore& counter1_;
};

} // namespace timers
