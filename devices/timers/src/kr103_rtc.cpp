/*
 * Models a real-time clock as a small set of 32-bit registers behind a bus device port. A timer
 * callback advances the count by one and latches an interrupt when it reaches the match value,
 * while bus writes load the count, set the match value and mask, and start the timer. The
 * interrupt output is worked out from raw status and mask in updateInterrupt(). Reset reloads the
 * count from a configured value or the host clock and stops the timer until a bus write starts it
 * again.
 */
#include "timers/kr103_rtc.h"

#include <sys/time.h>

#include "gen/component_shell.h"

namespace timers {

namespace {

constexpr uint32_t kIdentification[8] = {0x03, 0x11, 0x05, 0x00, 0x0D, 0xF0, 0x05, 0xB1};

bool hostTimeOfDay(uint64_t& seconds) {
    struct timeval tv {};
    if (gettimeofday(&tv, nullptr) != 0) return false;
    seconds = static_cast<uint64_t>(tv.tv_sec);
    return true;
}

} // namespace

KR103RtcCore::KR103RtcCore(DeviceReporter& reporter) : reporter_(reporter), hostTime_(&hostTimeOfDay) {
    device.read.bindImplementation(this, &KR103RtcCore::read);
    device.write.bindImplementation(this, &KR103RtcCore::write);
    device.debugRead.bindImplementation(this, &KR103RtcCore::read);
    device.debugWrite.bindImplementation(this, &KR103RtcCore::write);
    timer_callback_handler.signal.bindImplementation(this, &KR103RtcCore::tick);
}

// If the host clock cannot be read, dr_ keeps the value it had, which is 0 when the call comes
// from reset(). Host seconds are cut to their low 32 bits.
void KR103RtcCore::loadRegisters() {
    if (!useCurrentTime_) {
        dr_ = resetValue_;
    } else {
        uint64_t seconds = 0;
        if (hostTime_ && hostTime_(seconds))
            dr_ = static_cast<uint32_t>(seconds);
        else
            reporter_.message("\ngettimeofday returned with an error\n", -2);
    }
    mr_ = lr_ = cr_ = imsc_ = ris_ = mis_ = 0;
}

void KR103RtcCore::init() { loadRegisters(); }

void KR103RtcCore::reset() {
    dr_ = mr_ = lr_ = cr_ = imsc_ = ris_ = mis_ = 0;
    loadRegisters();
    timer_control.cancel();
    updateInterrupt();
}

void KR103RtcCore::updateInterrupt() {
    mis_ = ris_ & imsc_;
    if (!intr.setValue.isUnbound()) intr.setValue(mis_ != 0 ? mfw::Signal::Set : mfw::Signal::Clear);
}

// The returned 1 asks for the next callback one tick later. The match is tested only after an
// increment: with mr_ = 5 the step from 4 to 5 latches the interrupt, but loading dr_ with 5 does
// not.
uint32_t KR103RtcCore::tick() {
    ++dr_;
    if (dr_ == mr_) {
        ris_ = 1;
        updateInterrupt();
    }
    return 1;
}

uint32_t KR103RtcCore::readRegister(uint32_t offset) const {
    offset &= 0xFFC;
    // Eight words from 0xFE0 to 0xFFC each yield one table entry: offset 0xFE8 gives index 8 / 4 =
    // 2.
    if (offset >= 0xFE0) return kIdentification[(offset - 0xFE0) / 4];
    switch (offset) {
    case 0x000: return dr_;
    case 0x004: return mr_;
    case 0x008: return lr_;
    case 0x00C: return cr_;
    case 0x010: return imsc_;
    case 0x014: return ris_;
    case 0x018: return mis_;
    default: return 0;
    }
}

void KR103RtcCore::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case 0x004: mr_ = value; break;
    case 0x008:
        lr_ = value;
        dr_ = value;
        break;
    case 0x00C:
        // Only the first start arms the timer, so writing 1 again does not disturb a tick in
        // progress. Writing 0 is ignored; reset() is what stops the clock.
        if ((value & 1) && cr_ != 1) {
            cr_ = 1;
            timer_control.set(1);
        }
        break;
    case 0x010:
        imsc_ = value & 1;
        updateInterrupt();
        break;
    case 0x01C:
        if (value & 1) {
            ris_ = 0;
            updateInterrupt();
        }
        break;
    default: break;
    }
}

pv::Tx_Result KR103RtcCore::read(pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    if (bytes == 0 || bytes > 4 || !isAligned(t.getAddress(), bytes)) return pv::Tx_Result::ABORT;
    gen::setData32(t, readRegister(static_cast<uint32_t>(t.getAddress())));
    return pv::Tx_Result::OK;
}

pv::Tx_Result KR103RtcCore::write(pv::WriteTransaction t) {
    // Writes must be whole aligned words, whereas reads may also be narrower. A refused write
    // aborts before a register changes.
    if (accessBytes(t) != 4 || !isAligned(t.getAddress(), 4)) return pv::Tx_Result::ABORT;
    writeRegister(static_cast<uint32_t>(t.getAddress() & 0xFFF), gen::getData32(t));
    return pv::Tx_Result::OK;
}

} // namespace timers
