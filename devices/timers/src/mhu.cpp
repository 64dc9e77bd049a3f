/*
 * Models a bank of message channels: each holds a 32-bit status word that bus writes set or clear,
 * and each change is signalled on that channel's interrupt line. Accesses arrive in read and
 * write, which check size and alignment, then go to readRegister and writeRegister, where the
 * offset is decoded to a channel and an action. Both first call violates, which can itself change
 * a status word and raise a line. Debug accesses are bound to the same handlers, so they have the
 * same side effects as bus accesses.
 */
#include "timers/mhu.h"

#include <cstdio>

#include "gen/component_shell.h"
#include "timers/bus_access.h"

namespace timers {

namespace {

// Channel of a status/set/clear offset, and which of the three registers it is.
struct Decoded {
    // Both fields stay -1 for an offset that names no channel register, and callers test channel
    // for that.
    int channel = -1;
    int kind = -1; // 0 status, 1 set, 2 clear
};

// The table index becomes the channel number that is cast to Channel and indexes status_, so its
// order must match that enum. Offset 0x208 is bases[2] + 0x08 and gives {2, 1}, the set register
// of channel 2.
Decoded decode(uint64_t offset) {
    static const uint64_t bases[MhuCore::kChannels] = {0x000, 0x020, 0x200, 0x100, 0x120, 0x300};
    for (int c = 0; c < MhuCore::kChannels; ++c) {
        if (offset == bases[c]) return {c, 0};
        if (offset == bases[c] + 0x08) return {c, 1};
        if (offset == bases[c] + 0x10) return {c, 2};
    }
    return {};
}

bool identification(uint64_t offset, uint32_t& value) {
    switch (offset) {
    case 0xFD0: value = 0x00; return true;
    case 0xFE0: value = 0xC7; return true;
    case 0xFE4: value = 0x10; return true;
    case 0xFE8: value = 0x1D; return true;
    case 0xFEC: value = 0x00; return true;
    case 0xFF0: value = 0x0D; return true;
    case 0xFF4: value = 0xF0; return true;
    case 0xFF8: value = 0x05; return true;
    case 0xFFC: value = 0xB1; return true;
    default: return false;
    }
}

constexpr uint64_t kScfg = 0x400;
constexpr uint32_t kViolation = 0x80000000u;

} // namespace

MhuCore::MhuCore() {
    device.read.bindImplementation(this, &MhuCore::read);
    device.write.bindImplementation(this, &MhuCore::write);
    device.debugRead.bindImplementation(this, &MhuCore::read);
    device.debugWrite.bindImplementation(this, &MhuCore::write);
    mhu_reset.setValue.bindFunction([this](mfw::Signal::State s) {
        if (s == mfw::Signal::Set) reset();
    });
}

void MhuCore::reset() {
    status_.fill(0);
    scfg_ = 0;
}

Quorvel_Top_NMS::Signal_93& MhuCore::output(Channel c) {
    switch (c) {
    case ScpL: return SCP_INTR_L;
    case ScpH: return SCP_INTR_H;
    case ScpS: return SCP_INTR_S;
    case CpuL: return CPU_INTR_L;
    case CpuH: return CPU_INTR_H;
    default: return CPU_INTR_S;
    }
}

void MhuCore::drive(Channel c, mfw::Signal::State s) {
    Quorvel_Top_NMS::Signal_93& out = output(c);
    if (!out.setValue.isUnbound()) out.setValue(s);
}

// With bit 0 of scfg_ set, a non-secure write to 0x208 puts bit 31 in status_[ScpS], raises that
// line and returns true, which makes writeRegister drop the value.
bool MhuCore::violates(uint64_t offset, bool secure) {
    const Decoded d = decode(offset);
    const bool secureOnly = offset == kScfg || d.channel == ScpS || d.channel == CpuS;
    if (!secureOnly || (scfg_ & 1) == 0 || secure) return false;
    status_[ScpS] |= kViolation;
    drive(ScpS, mfw::Signal::Set);
    return true;
}

uint32_t MhuCore::readRegister(uint64_t offset, bool secure) {
    // Narrow reads are allowed, so the offset is rounded down to its word before decoding: 0x20A
    // becomes 0x208.
    offset &= ~uint64_t(3);
    violates(offset, secure);
    if (offset == kScfg) return scfg_;
    const Decoded d = decode(offset);
    if (d.channel >= 0) return d.kind == 0 ? status_[d.channel] : 0;
    uint32_t value = 0;
    if (identification(offset, value)) return value;
    std::printf("%s: Access(read) Error: Invalid address 0x%x\n", name_.c_str(), static_cast<unsigned>(offset));
    std::fflush(stdout);
    return 0;
}

void MhuCore::writeRegister(uint64_t offset, uint32_t value, bool secure) {
    if (violates(offset, secure)) return;
    if (offset == kScfg) {
        scfg_ = value & 1;
        return;
    }
    const Decoded d = decode(offset);
    if (d.channel < 0) {
        std::printf("%s: Access(write) Error: Invalid address 0x%x\n", name_.c_str(), static_cast<unsigned>(offset));
        std::fflush(stdout);
        return;
    }
    const Channel c = static_cast<Channel>(d.channel);
    if (c == ScpS) value &= ~kViolation;
    // Writing 0 leaves the line alone as well as the status, since drive is not reached.
    if (d.kind == 0 || value == 0) return;
    if (d.kind == 1) {
        status_[c] |= value;
        drive(c, mfw::Signal::Set);
    } else {
        status_[c] &= ~value;
        drive(c, mfw::Signal::Clear);
    }
}

pv::Tx_Result MhuCore::read(pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    if (bytes == 0 || bytes > 4 || !isAligned(t.getAddress(), bytes)) return pv::Tx_Result::ABORT;
    gen::setData32(t, readRegister(t.getAddress(), !isNonSecure(t)));
    return pv::Tx_Result::OK;
}

pv::Tx_Result MhuCore::write(pv::WriteTransaction t) {
    if (accessBytes(t) != 4 || !isAligned(t.getAddress(), 4)) return pv::Tx_Result::ABORT;
    writeRegister(t.getAddress(), gen::getData32(t), !isNonSecure(t));
    return pv::Tx_Result::OK;
}

} // namespace timers
