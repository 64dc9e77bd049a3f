// One 32-bit down-counter with load value, prescaler, free-running, periodic and one-shot
// modes and a raw and masked interrupt. Time is counted by a clock timer bound to
// `timer_control` / `timer_callback_handler`; the value is computed when read.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gen/signal_protocols.h"
#include "gen/timer_protocols.h"

namespace timers {

class CounterModuleCore {
public:
    CounterModuleCore();
    CounterModuleCore(const CounterModuleCore&) = delete;
    CounterModuleCore& operator=(const CounterModuleCore&) = delete;

    // Ports: interrupt out, clock-timer control (to the timer's "timer_control") and the
    // timer's expiry (from its "timer_callback").
    Quorvel_Top_NMS::Signal_93 intr_out;
    Quorvel_Top_NMS::TimerControl_93 timer_control;
    Quorvel_Top_NMS::TimerCallback_93 timer_callback_handler;

    // Life cycle: init sets pending ticks and interrupt enable; reset restores the reset
    // values, clears the interrupt and on the first call replays the deferred calls.
    void init();
    void reset();

    void setLoad(uint32_t value);
    uint32_t getLoad() const { return load_; }
    void setBGLoad(uint32_t value) { load_ = value; }
    uint32_t getBGLoad() const { return load_; }
    uint32_t getValue();
    void writeControl(uint32_t value);
    uint32_t readControl() const;
    void setEnable(bool enable);
    bool isEnabled() const { return enable_; }
    void setMode(uint8_t mode);
    bool isPeriodic() const { return mode_ == 1; }
    void setIntEnable(bool enable) { intEnable_ = enable; }
    bool getIntEnable() const { return intEnable_; }
    uint32_t getRIS() const { return raw_ ? 1 : 0; }
    uint32_t getMIS() const { return (raw_ && intEnable_) ? 1 : 0; }
    void clearInterrupt();
    // Offsets of one counter's block (low 8 bits used).
    uint32_t readCounterRegister(uint32_t offset);
    void writeCounterRegister(uint32_t offset, uint32_t value);

    // The clock timer's expiry: ticks to the next call, 0 for none.
    uint32_t timerExpired();

    bool started() const { return started_; }
    uint64_t pendingTicks() const { return pending_; }

private:
    void restart();
    void reload();
    void raiseInterrupt();

    uint32_t load_ = 0;
    uint64_t pending_ = 0xFFFFFFFFull;
    uint32_t prescale_ = 0;
    uint32_t shift_ = 0;
    uint32_t mode_ = 0;
    bool enable_ = false;
    bool intEnable_ = true;
    bool size32_ = false;
    bool oneShot_ = false;
    bool raw_ = false;
    bool started_ = false;
    // setLoad (false) and setEnable (true) calls made before the first reset.
    std::vector<std::pair<bool, uint32_t>> deferred_;
};

} // namespace timers
