// The KW209 watchdog: a 32-bit down-count on `clk_in` whose first expiry raises the
// interrupt and whose second, uncleared, raises the reset (or stops the simulation under
// `simhalt`). A lock register guards every other register against writes.
#pragma once

#include <cstdint>
#include <functional>

#include "gen/bus_protocols.h"
#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"

namespace timers {

// The word that unlocks the watchdog's registers (written to the lock register).
constexpr uint32_t kWatchdogUnlockKey = 0x1ACCE551u;

class KW209WatchdogCore {
public:
    KW209WatchdogCore();
    KW209WatchdogCore(const KW209WatchdogCore&) = delete;
    KW209WatchdogCore& operator=(const KW209WatchdogCore&) = delete;

    Quorvel_Top_NMS::Signal_93 irq_out;
    Quorvel_Top_NMS::Signal_93 reset_out;
    Quorvel_Top_NMS::PVDevice_93 device;                        // from the bus slave
    Quorvel_Top_NMS::TimerCallback_93 timer_callback_handler;   // from the clock timer
    Quorvel_Top_NMS::TimerControl_93 timer_control;             // to the clock timer

    // Asked at the second expiry under `simhalt`.
    std::function<void()> stopSimulation;
    void setSimHalt(bool halt) { simhalt_ = halt; }
    bool simHalt() const { return simhalt_; }

    // init: registers to their reset values only. reset: registers, cancel, outputs.
    void init();
    void reset();

    uint32_t readRegister(uint32_t offset);
    void writeRegister(uint32_t offset, uint32_t value);
    pv::Tx_Result read(pv::ReadTransaction t);
    pv::Tx_Result write(pv::WriteTransaction t);
    uint32_t expired();

    // Stores the two enables alone: no count restart, no output update.
    void setEnables(bool interrupt, bool reset) {
        intEnable_ = interrupt;
        resetEnable_ = reset;
    }

    bool interruptFlag() const { return intFlag_; }
    bool resetFlag() const { return resetFlag_; }
    bool locked() const { return lock_; }

private:
    void resetRegisters();
    void restart();
    void updateIrq();
    void updateReset();

    uint32_t load_ = 0xFFFFFFFFu;
    bool intFlag_ = false;
    bool intEnable_ = false;
    bool resetEnable_ = false;
    bool resetFlag_ = false;
    bool lock_ = false;
    bool simhalt_ = false;
};

} // namespace timers
