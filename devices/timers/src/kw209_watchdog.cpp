/*
 * Models a watchdog that counts down from a load value and acts in two stages. The first expiry
 * latches the interrupt flag; if software has not cleared it by the next expiry, the reset flag is
 * latched too. Enable bits decide whether these flags reach the outputs, and a lock register
 * guards the other registers against writes. Bus writes change the state, restart or cancel the
 * timer as needed, and then refresh the interrupt and reset outputs.
 */
#include "timers/kw209_watchdog.h"

#include "gen/component_shell.h"
#include "timers/bus_access.h"

namespace timers {

namespace {
constexpr uint32_t kIdentification[8] = {0x09, 0x12, 0x15, 0x00, 0x0D, 0xF0, 0x05, 0xB1};
}

KW209WatchdogCore::KW209WatchdogCore() {
    device.read.bindImplementation(this, &KW209WatchdogCore::read);
    device.write.bindImplementation(this, &KW209WatchdogCore::write);
    device.debugRead.bindImplementation(this, &KW209WatchdogCore::read);
    device.debugWrite.bindImplementation(this, &KW209WatchdogCore::write);
    timer_callback_handler.signal.bindImplementation(this, &KW209WatchdogCore::expired);
}

void KW209WatchdogCore::resetRegisters() {
    load_ = 0xFFFFFFFFu;
    intFlag_ = false;
    intEnable_ = false;
    resetEnable_ = false;
    resetFlag_ = false;
    lock_ = false;
}

void KW209WatchdogCore::init() { resetRegisters(); }

// The outputs are refreshed after the flags are cleared, so lines still asserted from before the
// reset are dropped.
void KW209WatchdogCore::reset() {
    resetRegisters();
    timer_control.cancel();
    updateIrq();
    updateReset();
}

// A load value of 0 leaves nothing to count, so the timer is stopped and the interrupt flag is
// latched at once.
void KW209WatchdogCore::restart() {
    if (load_ != 0) {
        timer_control.set(load_);
    } else {
        timer_control.cancel();
        intFlag_ = true;
        updateIrq();
    }
}

// With load_ = 100, the interrupt flag is set after 100 ticks and the reset flag after another 100
// unless the interrupt is cleared in between. The returned load value starts the next period.
uint32_t KW209WatchdogCore::expired() {
    if (!intFlag_) {
        intFlag_ = true;
        updateIrq();
    } else {
        resetFlag_ = true;
        updateReset();
    }
    return load_;
}

void KW209WatchdogCore::updateIrq() {
    if (!irq_out.setValue.isUnbound())
        irq_out.setValue(intFlag_ && intEnable_ ? mfw::Signal::Set : mfw::Signal::Clear);
}

void KW209WatchdogCore::updateReset() {
    const bool asserted = resetFlag_ && resetEnable_;
    // In this mode an asserted reset asks the simulation to stop, and reset_out is not driven at
    // all.
    if (simhalt_) {
        if (asserted && stopSimulation) stopSimulation();
        return;
    }
    if (!reset_out.setValue.isUnbound()) reset_out.setValue(asserted ? mfw::Signal::Set : mfw::Signal::Clear);
}

uint32_t KW209WatchdogCore::readRegister(uint32_t offset) {
    offset &= 0xFFC;
    if (offset >= 0xFE0) return kIdentification[(offset - 0xFE0) / 4];
    switch (offset) {
    case 0x000: return load_;
    case 0x004: return timer_control.remaining();
    case 0x008: return (intEnable_ ? 1u : 0u) | (resetEnable_ ? 2u : 0u);
    case 0x010: return intFlag_ ? 1u : 0u;
    case 0x014: return (intFlag_ && intEnable_) ? 1u : 0u;
    case 0xC00: return lock_ ? 1u : 0u;
    default: return 0;
    }
}

void KW209WatchdogCore::writeRegister(uint32_t offset, uint32_t value) {
    // The lock register is handled before the lock test; otherwise a locked watchdog could not be
    // unlocked. Refused writes still complete with OK on the bus.
    if (offset == 0xC00) {
        lock_ = value != kWatchdogUnlockKey;
        return;
    }
    if (lock_) return;
    switch (offset) {
    case 0x000:
        load_ = value;
        restart();
        break;
    case 0x008: {
        const bool enable = (value & 1) != 0;
        // Only a change from disabled to enabled restarts the count, so intEnable_ must keep its
        // old value until this test is done.
        if (!enable)
            timer_control.cancel();
        else if (!intEnable_)
            restart();
        intEnable_ = enable;
        resetEnable_ = (value & 2) != 0;
        updateIrq();
        updateReset();
        break;
    }
    case 0x00C:
        // The flags are cleared before restart(), because with a load value of 0 restart() latches
        // the interrupt flag again, and clearing afterwards would lose it.
        intFlag_ = false;
        resetFlag_ = false;
        if (intEnable_) restart();
        updateIrq();
        updateReset();
        break;
    default:
        break;
    }
}

pv::Tx_Result KW209WatchdogCore::read(pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    if (bytes == 0 || bytes > 4 || !isAligned(t.getAddress(), bytes)) return pv::Tx_Result::ABORT;
    gen::setData32(t, readRegister(static_cast<uint32_t>(t.getAddress())));
    return pv::Tx_Result::OK;
}

pv::Tx_Result KW209WatchdogCore::write(pv::WriteTransaction t) {
    if (accessBytes(t) != 4 || !isAligned(t.getAddress(), 4)) return pv::Tx_Result::ABORT;
    writeRegister(static_cast<uint32_t>(t.getAddress() & 0xFFF), gen::getData32(t));
    return pv::Tx_Result::OK;
}

} // namespace timers
