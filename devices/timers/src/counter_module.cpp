/*
 * Counts down a prescaled 16-bit or 32-bit timer without stepping each tick. The whole count, in
 * input ticks, is split between pending_ and the interval armed in the clock timer, and
 * timerExpired hands over the next piece until pending_ is empty. Changes to load, enable, mode or
 * control go through restart, which begins the count again from load_. Load and enable calls made
 * before the first reset are queued and replayed by it.
 */
#include "timers/counter_module.h"

namespace timers {

namespace {
// Longest interval one 32-bit timer request can carry. A load of 0xFFFFFFFF with a shift of 8 is
// 0xFFFFFFFF00 ticks, which takes 256 such pieces.
constexpr uint64_t kChunk = 0xFFFFFFFFull;
// Prescale codes 0 and 1 divide by 1 and 16; codes 2 and 3 both divide by 256.
uint32_t shiftOf(uint32_t prescale) { return prescale == 0 ? 0 : prescale == 1 ? 4 : 8; }
} // namespace

CounterModuleCore::CounterModuleCore() {
    timer_callback_handler.signal.bindImplementation(this, &CounterModuleCore::timerExpired);
}

void CounterModuleCore::init() {
    pending_ = 0xFFFFFFFFull;
    intEnable_ = true;
}

void CounterModuleCore::reset() {
    // The clock timer keeps an armed expiry across a reset; a stale one would count on.
    if (!timer_control.cancel.isUnbound()) timer_control.cancel();
    load_ = 0;
    pending_ = 0xFFFFFFFFull;
    mode_ = 0;
    enable_ = false;
    intEnable_ = true;
    prescale_ = 0;
    shift_ = 0;
    size32_ = false;
    oneShot_ = false;
    raw_ = false;
    if (!intr_out.setValue.isUnbound()) intr_out.setValue(mfw::Signal::Clear);
    if (!started_) {
        // Set before the replay, because setEnable and setLoad would otherwise queue the calls
        // again. The registers were cleared above, so the replay must come last.
        started_ = true;
        std::vector<std::pair<bool, uint32_t>> calls;
        calls.swap(deferred_);
        for (const auto& c : calls) {
            if (c.first)
                setEnable(c.second != 0);
            else
                setLoad(c.second);
        }
    }
}

void CounterModuleCore::restart() {
    pending_ = uint64_t(load_) << shift_;
    if (enable_) {
        const uint64_t chunk = pending_ < kChunk ? pending_ : kChunk;
        pending_ -= chunk;
        timer_control.set(static_cast<uint32_t>(chunk));
    } else {
        timer_control.cancel();
    }
}

// Mode 1 repeats from load_; otherwise the counter wraps to its full width. A 16-bit counter with
// a shift of 4 gets 0xFFFF0 ticks.
void CounterModuleCore::reload() {
    if (mode_ == 1)
        pending_ = uint64_t(load_) << shift_;
    else
        pending_ = (size32_ ? 0xFFFFFFFFull : 0xFFFFull) << shift_;
}

void CounterModuleCore::raiseInterrupt() {
    raw_ = true;
    if (intEnable_ && !intr_out.setValue.isUnbound()) intr_out.setValue(mfw::Signal::Set);
}

uint32_t CounterModuleCore::timerExpired() {
    // A non-zero pending_ means that just one piece of a long count has ended, so no interrupt is
    // due yet.
    if (pending_ == 0) {
        raiseInterrupt();
        if (oneShot_) return 0;
        reload();
    }
    const uint64_t chunk = pending_ < kChunk ? pending_ : kChunk;
    pending_ -= chunk;
    return static_cast<uint32_t>(chunk);
}

void CounterModuleCore::setLoad(uint32_t value) {
    load_ = value;
    if (started_)
        restart();
    else
        deferred_.emplace_back(false, value);
}

void CounterModuleCore::setEnable(bool enable) {
    enable_ = enable;
    if (started_)
        restart();
    else
        deferred_.emplace_back(true, enable ? 1u : 0u);
}

void CounterModuleCore::setMode(uint8_t mode) {
    mode_ = mode;
    restart();
}

// Adds the unarmed and armed ticks before scaling, rounding down: 40 ticks left with a shift of 4
// read as 2.
uint32_t CounterModuleCore::getValue() {
    const uint64_t left = pending_ + timer_control.remaining();
    return static_cast<uint32_t>(left >> shift_);
}

void CounterModuleCore::writeControl(uint32_t value) {
    oneShot_ = (value & 0x1) != 0;
    size32_ = (value & 0x2) != 0;
    prescale_ = (value >> 2) & 0x3;
    // Must precede restart, which scales the load by it. Writing 0xE6 selects an enabled,
    // periodic, 32-bit count with a shift of 4 and the interrupt on.
    shift_ = shiftOf(prescale_);
    intEnable_ = (value & 0x20) != 0;
    mode_ = (value >> 6) & 0x1;
    enable_ = (value & 0x80) != 0;
    restart();
}

uint32_t CounterModuleCore::readControl() const {
    return (oneShot_ ? 0x1u : 0u) | (size32_ ? 0x2u : 0u) | (prescale_ << 2) | (intEnable_ ? 0x20u : 0u) |
           (mode_ == 1 ? 0x40u : 0u) | (enable_ ? 0x80u : 0u);
}

void CounterModuleCore::clearInterrupt() {
    raw_ = false;
    if (!intr_out.setValue.isUnbound()) intr_out.setValue(mfw::Signal::Clear);
}

uint32_t CounterModuleCore::readCounterRegister(uint32_t offset) {
    switch (offset & 0xFF) {
    case 0x00: return getLoad();
    case 0x04: return getValue();
    case 0x08: return readControl();
    case 0x10: return getRIS();
    case 0x14: return getMIS();
    case 0x18: return getBGLoad();
    default: return 0;
    }
}

void CounterModuleCore::writeCounterRegister(uint32_t offset, uint32_t value) {
    switch (offset & 0xFF) {
    case 0x00: setLoad(value); break;
    case 0x08: writeControl(value); break;
    case 0x0C: clearInterrupt(); break;
    case 0x18: setBGLoad(value); break;
    default: break;
    }
}

} // namespace timers
