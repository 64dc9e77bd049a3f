/*
 * Models up to eight memory-mapped timer frames that share one system counter. The control frame
 * decides which frames Non-secure masters may reach and which registers a frame exposes; each
 * frame has a full view and a restricted EL0 view onto the same state. Writing a compare value
 * clears the old status and asks the counter for a callback; when the counter calls signalUpdate,
 * enabled frames are compared with the current count and those that are due raise their interrupt.
 * irqAsserted follows the output line, while istatus remembers a firing even when it is masked.
 */
#include "timers/generic_timer.h"

#include <iostream>
#include <sstream>

namespace timers {

namespace {

// Gives lowercase digits without a prefix; the callers write the 0x themselves.
std::string hex(uint64_t v) {
    std::ostringstream os;
    os << std::hex << v;
    return os.str();
}

using namespace frame_regs;

const char* frameRegisterName(uint64_t offset) {
    switch (offset) {
    case CNTPCT_L: return "CNTPCT_L";
    case CNTPCT_H: return "CNTPCT_H";
    case CNTVCT_L: return "CNTVCT_L";
    case CNTVCT_H: return "CNTVCT_H";
    default: return "";
    }
}

// Permission bits of cntacr_, tested on accesses to a timer frame unless bypass_ctlbase is set.
constexpr uint32_t kRPCT = 1u << 0, kRVCT = 1u << 1, kRFRQ = 1u << 2, kRWPT = 1u << 5;
// Permission bits of cntel0acr_, tested for the EL0 view. Together they make up the 0x303 mask
// applied when that register is written.
constexpr uint32_t kEL0PCTEN = 1u << 0, kEL0VCTEN = 1u << 1, kEL0VTEN = 1u << 8, kEL0PTEN = 1u << 9;

// Returns false and leaves value untouched when the offset is not an identification register.
bool controlIdentification(uint64_t offset, uint32_t& value) {
    switch (offset) {
    case 0xFD0: value = 0x00; return true;
    case 0xFE0: value = 0xA0; return true;
    case 0xFE4: value = 0x10; return true;
    case 0xFE8: value = 0x0D; return true;
    case 0xFEC: value = 0x00; return true;
    case 0xFF0: value = 0x0D; return true;
    case 0xFF4: value = 0xF0; return true;
    case 0xFF8: value = 0x05; return true;
    case 0xFFC: value = 0xB1; return true;
    default: return false;
    }
}

} // namespace

GenericTimerCore::GenericTimerCore(std::string name, DeviceReporter& reporter)
    : name_(std::move(name)), reporter_(reporter) {
    cntvalueb.signalUpdate.bindImplementation(this, &GenericTimerCore::signalUpdate);
    cntvalueb.setEnabled.bindImplementation(this, &GenericTimerCore::setEnabled);
    cntvalueb.eventUpdate.bindImplementation(this, &GenericTimerCore::eventUpdate);
    // The reset acts when the line is set; clearing the line does nothing.
    timer_reset.setValue.bindFunction([this](mfw::Signal::State s) {
        if (s == mfw::Signal::Set) resetTimerState();
    });
    ctlDevice.read.bindImplementation(this, &GenericTimerCore::readControlFrame);
    ctlDevice.write.bindImplementation(this, &GenericTimerCore::writeControlFrame);
    ctlDevice.debugRead.bindImplementation(this, &GenericTimerCore::readControlFrame);
    ctlDevice.debugWrite.bindImplementation(this, &GenericTimerCore::writeControlFrame);
    for (unsigned n = 0; n < kFrames; ++n) {
        // Both views of a frame run the same handlers and differ just in the full flag. The
        // lambdas capture n and full by value because the loop variables are gone by the time a
        // transaction arrives.
        for (bool full : {true, false}) {
            Quorvel_Top_NMS::PVDevice_93& d = full ? baseDevice[n] : el0Device[n];
            d.read.bindFunction([this, n, full](pv::ReadTransaction t) { return readTimerFrame(n, full, t); });
            d.debugRead.bindFunction([this, n, full](pv::ReadTransaction t) { return readTimerFrame(n, full, t); });
            d.write.bindFunction([this, n, full](pv::WriteTransaction t) { return writeTimerFrame(n, full, t); });
            d.debugWrite.bindFunction([this, n, full](pv::WriteTransaction t) { return writeTimerFrame(n, full, t); });
        }
    }
}

unsigned GenericTimerCore::numTimers() const {
    const int64_t n = config_.num_timers;
    // No frame below 0; only eight frame records exist.
    return n < 0 ? 0u : n > 8 ? 8u : static_cast<unsigned>(n);
}

// Flushing at every line keeps the trace complete up to the last message if the simulation ends
// abruptly.
void GenericTimerCore::print(const std::string& line) const { std::cout << line << '\n' << std::flush; }

uint64_t GenericTimerCore::count() { return cntvalueb.getCounterValue(); }

// Records the level even when no interrupt port is bound, so the rest of the class can rely on
// irqAsserted alone.
void GenericTimerCore::drive(unsigned n, bool asserted) {
    frames_[n].irqAsserted = asserted;
    if (!cntpsirq[n].setValue.isUnbound()) cntpsirq[n].setValue(asserted ? mfw::Signal::Set : mfw::Signal::Clear);
}

// ---- life cycle ---------------------------------------------------------------------------

void GenericTimerCore::init() {
    checkFrameSecurityLength();
    resetTimerState();
}

// A wrong length is reported but does not stop the set-up. resetTimerState ignores surplus
// characters, and frames past the end of a short string stay secure, as if marked S.
void GenericTimerCore::checkFrameSecurityLength() {
    if (!config_.frame_security.empty() && config_.frame_security.size() != numTimers())
        reporter_.message(name_ + ": frame_security parameter specified, but the value doesn't define N/S/X "
                                  "security for precisely " +
                              std::to_string(numTimers()) + " frames\n",
                          -2);
}

void GenericTimerCore::resetTimerState() {
    cntfrq_ = 0;
    cntnsar_ = 0;
    cnttidr_ = 0;
    const unsigned frames = numTimers();
    // One nibble per frame with its lowest bit set: three frames give 0x111.
    for (unsigned n = 0; n < frames; ++n) cnttidr_ |= 1u << (4 * n);
    for (unsigned n = 0; n < kFrames; ++n) {
        cntacr_[n] = 0;
        cntel0acr_[n] = 0;
        // The line has to be lowered before the record is replaced; afterwards nothing would
        // remember that it was still high.
        if (frames_[n].irqAsserted) drive(n, false);
        frames_[n] = Frame{};
    }
    const std::string& fs = config_.frame_security;
    if (fs.empty()) {
        // Without a security string software may open any implemented frame: four frames give the
        // mask 0xF.
        configurableMask_ = (1u << frames) - 1;
        fixedNonSecureMask_ = 0;
    } else {
        configurableMask_ = 0;
        fixedNonSecureMask_ = 0;
        for (unsigned i = 0; i < frames && i < fs.size(); ++i) {
            // S sets neither mask, so the frame's cntnsar_ bit stays 0. X lets software change the
            // bit and N fixes it at 1. For "NSX" the fixed mask is 1 and the configurable mask 4,
            // so a later write of 7 to CNTNSAR stores 5.
            switch (fs[i]) {
            case 'S': break;
            case 'X': configurableMask_ |= 1u << i; break;
            case 'N': fixedNonSecureMask_ |= 1u << i; break;
            default:
                // The frame with the unknown character is in neither mask and therefore behaves
                // like S.
                reporter_.message(name_ + ": unexpected character '" + std::string(1, fs[i]) +
                                      "' in frame_security string " + fs + "\n",
                                  -2);
                break;
            }
        }
    }
    // Frames marked N are open from reset, while configurable ones start secure until software
    // writes CNTNSAR.
    cntnsar_ = fixedNonSecureMask_;
}

// ---- control frame ------------------------------------------------------------------------

pv::Tx_Result GenericTimerCore::readControlFrame(pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    const bool ns = isNonSecure(t);
    if (config_.diagnostics >= 4)
        print(name_ + ": CNTCTLBase " + std::to_string(bytes) + "-byte " + (ns ? "Non-Secure" : "Secure") +
              " read at offset 0x" + hex(address));
    // This test comes before the security checks below, so a badly sized or misaligned access
    // aborts for secure and Non-secure masters alike.
    if (!(bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) || !isAligned(address, bytes)) {
        if (config_.diagnostics >= 1) print("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    const uint64_t offset = address & ~uint64_t(3);
    uint32_t value = 0;
    if (offset == 0x000) {
        // Non-secure reads of this register and the next get 0 with a normal response, not an
        // abort. CNTTIDR at 0x008 is readable by both.
        value = ns ? 0 : cntfrq_;
    } else if (offset == 0x004) {
        value = ns ? 0 : cntnsar_;
    } else if (offset == 0x008) {
        value = cnttidr_;
    } else if (offset >= 0x040 && offset < 0x060) {
        const unsigned n = static_cast<unsigned>((offset - 0x040) / 4);
        // Offset 0x048 is the access register of frame 2. For a Non-secure master it reads as 0
        // until that frame's cntnsar_ bit is set; so do the registers of frames beyond numTimers.
        if (n < numTimers() && (!ns || (cntnsar_ >> n) & 1)) value = cntacr_[n];
    } else if (!controlIdentification(offset, value)) {
        value = 0;
    }
    putValue(t, value);
    return pv::Tx_Result::OK;
}

pv::Tx_Result GenericTimerCore::writeControlFrame(pv::WriteTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    const bool ns = isNonSecure(t);
    const uint32_t value = static_cast<uint32_t>(writtenValue(t));
    if (config_.diagnostics >= 4)
        print(name_ + ": CNTCTLBase " + std::to_string(bytes) + "-byte " + (ns ? "Non-Secure" : "Secure") +
              " write of 0x" + hex(value) + " at offset 0x" + hex(address));
    // Reads may be narrower or wider, but a write must be one whole aligned word.
    if (bytes != 4 || !isAligned(address, 4)) {
        if (config_.diagnostics >= 4) print("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    if (address == 0x000) {
        // A Non-secure write is reported and dropped, and the bus still gets OK.
        if (ns)
            reporter_.message(name_ + ": attempt to write CNTFRQ from non-secure mode\n", 0);
        else
            cntfrq_ = value;
    } else if (address == 0x004) {
        // The stored value mixes the written bits of configurable frames with the fixed ones, so
        // software can neither close an N frame nor open an S frame.
        if (ns)
            reporter_.message(name_ + ": attempt to write CNTNSAR from non-secure mode\n", 0);
        else
            cntnsar_ = (value & configurableMask_) | fixedNonSecureMask_;
    } else if (address == 0x008) {
        reporter_.message(name_ + ": Attempt to write read-only register CNTTIDR\n", 0);
    } else if (address >= 0x040 && address < 0x060) {
        const unsigned n = static_cast<unsigned>((address - 0x040) / 4);
        // Keeps the six low permission bits. A write to an absent frame, or a Non-secure one to a
        // secure frame, is ignored without a message.
        if (n < numTimers() && (!ns || (cntnsar_ >> n) & 1)) cntacr_[n] = value & 0x3F;
    }
    return pv::Tx_Result::OK;
}

// ---- timer frames -------------------------------------------------------------------------

bool GenericTimerCore::isEl0AccessAllowed(uint64_t offset, unsigned n, bool isRead) const {
    // Folds the offset into the first 256 bytes, so the checks below apply to the low byte of the
    // address alone.
    uint64_t o = offset % 0x100;
    // Reads may be narrower than a word, so a byte read at 0x12 is judged as register 0x10. Writes
    // reach this point already word-aligned.
    if (isRead) o &= ~uint64_t(3);
    const uint32_t acr = cntel0acr_[n];
    if (o == 0x00 || o == 0x04) return (acr & kEL0PCTEN) != 0;
    if (o == 0x08 || o == 0x0C) return (acr & kEL0VCTEN) != 0;
    // The frequency is readable once either counter is opened to EL0, and is not writable through
    // this view.
    if (o == 0x10) return isRead && (acr & (kEL0PCTEN | kEL0VCTEN)) != 0;
    if (o == 0x14) return false;
    if (o >= CNTP_CVAL && o <= CNTP_CTL) return (acr & kEL0PTEN) != 0;
    if (o >= CNTV_CVAL && o <= CNTV_CTL) return (acr & kEL0VTEN) != 0;
    // Offsets without a permission bit pass here; the register switch still decides whether
    // anything exists there.
    return true;
}

// Gates the physical timer's compare, value and control registers. When it fails, reads give 0 and
// writes are dropped.
bool GenericTimerCore::rwpt(unsigned n) const { return config_.bypass_ctlbase || (cntacr_[n] & kRWPT) != 0; }

pv::Tx_Result GenericTimerCore::readTimerFrame(unsigned n, bool fullView, pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    if (config_.diagnostics >= 4)
        print(name_ + ": CNTBase" + std::to_string(n) + " " + std::to_string(bytes) + "-byte read at offset 0x" +
              hex(address));
    // Checked before size and alignment, so a Non-secure access to a closed frame sees 0 and OK
    // even where a permitted one would abort.
    if (!config_.bypass_ctlbase && isNonSecure(t) && !((cntnsar_ >> n) & 1)) {
        putValue(t, 0);
        return pv::Tx_Result::OK;
    }
    if (!(bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) || !isAligned(address, bytes)) {
        if (config_.diagnostics >= 4) print("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    uint64_t value = 0;
    // A read refused by the EL0 view leaves value at 0 and still completes with OK. bypass_ctlbase
    // does not lift this check.
    if (fullView || isEl0AccessAllowed(address, n, true)) {
        const uint64_t offset = address & ~uint64_t(3);
        if (!frameRegisterRead(n, offset, bytes, value)) {
            value = 0;
            if (config_.diagnostics >= 1)
                reporter_.message(name_ + ": CNTBase" + std::to_string(n) + " access(read) error: invalid address 0x" +
                                      hex(static_cast<uint32_t>(address)) + "\n",
                                  0);
        }
    }
    putValue(t, value);
    return pv::Tx_Result::OK;
}

// Returns false just for offsets that hold no register. A register blocked by a permission bit
// returns true with value 0, so the caller does not report it as an invalid address.
bool GenericTimerCore::frameRegisterRead(unsigned n, uint64_t offset, uint32_t bytes, uint64_t& value) {
    const Frame& f = frames_[n];
    const bool bypass = config_.bypass_ctlbase;
    const uint32_t acr = cntacr_[n];
    value = 0;
    switch (offset) {
    case CNTPCT_L:
    case CNTVCT_L:
        // Physical and virtual counts come from the same counter and differ just in their
        // permission bit. The full 64 bits are returned, so an 8-byte read gets both halves from
        // one sample, while two 4-byte reads sample the counter twice.
        if (bypass || (acr & (offset == 0 ? kRPCT : kRVCT))) value = count();
        return true;
    case CNTPCT_H:
    case CNTVCT_H:
        if (bypass || (acr & (offset == 4 ? kRPCT : kRVCT))) value = count() >> 32;
        return true;
    case CNTFRQ:
        if (bypass || (acr & kRFRQ)) value = cntfrq_;
        return true;
    case CNTEL0ACR:
        if ((config_.cntel0acr_implemented >> n) & 1) value = cntel0acr_[n];
        return true;
    case CNTP_CVAL:
        if (rwpt(n)) value = f.cval;
        return true;
    case CNTP_CVAL + 4:
        if (rwpt(n)) value = f.cval >> 32;
        return true;
    case CNTP_TVAL:
        if (rwpt(n)) {
            // The 32-bit subtraction wraps and is then taken as signed. With a compare value of
            // 0x100 and a count of 0x130 the result is -0x30, read as 0xFFFFFFD0; the next line
            // extends the sign for an 8-byte read.
            const int32_t tval = static_cast<int32_t>(static_cast<uint32_t>(f.cval) - static_cast<uint32_t>(count()));
            value = static_cast<uint64_t>(static_cast<int64_t>(tval));
        }
        return true;
    case CNTP_CTL:
        if (rwpt(n))
            value = (f.enable ? 1u : 0u) | (f.imask ? 2u : 0u) | (f.istatus ? 4u : 0u);
        else if (config_.diagnostics >= 1)
            print(name_ + ": CNTBase" + std::to_string(n) + ".cntpctl read blocked by cntacr" + std::to_string(n));
        return true;
    // These virtual timer registers are recognised but have no state behind them, so they read as
    // 0 without an error.
    case CNTV_CVAL:
    case CNTV_CVAL + 4:
    case CNTV_CTL:
        return true;
    case CNTP_AUTOINC_VAL_L:
        if (rwpt(n)) value = f.autoincValue;
        return true;
    case CNTP_AUTOINC_VAL_H:
        if (rwpt(n)) value = f.autoincValue >> 32;
        return true;
    case CNTP_AUTOINC_RELOAD:
        if (rwpt(n)) value = f.autoincInterval;
        return true;
    case CNTP_AUTOINC_CTL:
        value = f.autoincEnable ? 1 : 0;
        return true;
    case CNTP_AUTOINC_CFG:
        value = 1;
        return true;
    case 0xFD0: value = 0x00; return true;
    case 0xFE0: value = 0xA2; return true;
    case 0xFE4: value = 0x10; return true;
    case 0xFE8: value = 0x0D; return true;
    case 0xFEC: value = 0x00; return true;
    case 0xFF0: value = 0x0D; return true;
    case 0xFF4: value = 0xF0; return true;
    case 0xFF8: value = 0x05; return true;
    case 0xFFC: value = 0xB1; return true;
    default:
        (void)bytes;
        return false;
    }
}

pv::Tx_Result GenericTimerCore::writeTimerFrame(unsigned n, bool fullView, pv::WriteTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    const uint64_t value = writtenValue(t);
    if (config_.diagnostics >= 4)
        print(name_ + ": CNTBase" + std::to_string(n) + " " + std::to_string(bytes) + "-byte write of 0x" +
              hex(bytes == 4 ? (value & 0xFFFFFFFFu) : value) + " at offset 0x" + hex(address));
    // A Non-secure write to a closed frame is dropped before its size is examined, and the master
    // sees OK.
    if (!config_.bypass_ctlbase && isNonSecure(t) && !((cntnsar_ >> n) & 1)) return pv::Tx_Result::OK;
    if (!(bytes == 4 || bytes == 8) || !isAligned(address, bytes)) {
        if (config_.diagnostics >= 4) print("==> generating Abort");
        return pv::Tx_Result::ABORT;
    }
    // Writes refused by the EL0 view vanish in the same way, without a message.
    if (!fullView && !isEl0AccessAllowed(address, n, false)) return pv::Tx_Result::OK;
    frameRegisterWrite(n, address, bytes, value);
    return pv::Tx_Result::OK;
}

void GenericTimerCore::frameRegisterWrite(unsigned n, uint64_t offset, uint32_t bytes, uint64_t value) {
    Frame& f = frames_[n];
    const std::string frameName = name_ + ": CNTBase" + std::to_string(n);
    switch (offset) {
    case CNTPCT_L:
    case CNTPCT_H:
    case CNTVCT_L:
    case CNTVCT_H:
    case CNTP_AUTOINC_VAL_L:
    case CNTP_AUTOINC_VAL_H:
        reporter_.message(frameName + " access(write) error: register 0x" + hex(offset) + " (" +
                              frameRegisterName(offset) + ") is read-only\n",
                          0);
        return;
    // The frequency is set through the control frame; a write here is ignored silently.
    case CNTFRQ:
        return;
    case CNTEL0ACR:
        if ((config_.cntel0acr_implemented >> n) & 1) cntel0acr_[n] = static_cast<uint32_t>(value) & 0x303;
        return;
    case CNTP_CVAL:
        if (!rwpt(n)) return;
        // A 4-byte write replaces the low half and keeps the high one. Setting a 64-bit value in
        // two steps therefore submits an intermediate compare value, against which an enabled
        // frame can fire; the second write clears that status again.
        f.cval = bytes == 8 ? value : (f.cval & ~uint64_t(0xFFFFFFFFu)) | (value & 0xFFFFFFFFu);
        setCompareValue(n, f.cval);
        return;
    case CNTP_CVAL + 4:
        if (!rwpt(n)) return;
        f.cval = (f.cval & 0xFFFFFFFFu) | ((value & 0xFFFFFFFFu) << 32);
        setCompareValue(n, f.cval);
        return;
    case CNTP_TVAL:
        if (!rwpt(n)) return;
        // The written word is a signed distance from now. Writing 0xFFFFFFF0 at count 0x1000 gives
        // a compare value of 0xFF0, which is already due.
        f.cval = count() + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
        setCompareValue(n, f.cval);
        return;
    case CNTP_CTL:
        if (rwpt(n))
            writeCntpCtl(n, value);
        else if (config_.diagnostics >= 1)
            print(frameName + ".cntpctl write blocked by cntacr" + std::to_string(n));
        return;
    case CNTP_AUTOINC_RELOAD:
        // The new interval is not applied at once; writeAutoincCtl reads it when it next computes
        // a compare value.
        if (rwpt(n)) f.autoincInterval = static_cast<uint32_t>(value);
        return;
    case CNTP_AUTOINC_CTL:
        if (rwpt(n)) writeAutoincCtl(n, value);
        return;
    default:
        reporter_.message(frameName + " access(write) error: invalid address 0x" + hex(static_cast<uint32_t>(offset)) +
                              "\n",
                          0);
        return;
    }
}

// Stores the two control bits and then brings the interrupt line into agreement with them. No
// comparison with the count happens here: a frame that has just been enabled fires when the
// counter next calls back.
void GenericTimerCore::writeCntpCtl(unsigned n, uint64_t value) {
    Frame& f = frames_[n];
    const std::string frameName = name_ + ": CNTBase" + std::to_string(n);
    f.imask = (value & 2) != 0;
    f.enable = (value & 1) != 0;
    if (config_.diagnostics >= 1)
        print(frameName + " timer is " + (f.enable ? "enabled" : "disabled") + ", " + (f.imask ? "masked" : "unmasked"));
    // Disabling or masking lowers the line but keeps istatus, so the firing is not forgotten.
    if ((!f.enable || f.imask) && f.irqAsserted) {
        drive(n, false);
        if (config_.diagnostics >= 1) print(frameName + " IRQ cleared");
    }
    // If the timer fired while control was 3, istatus is set and the line low; writing 1 then
    // raises the line at once.
    if (f.enable && !f.imask && !f.irqAsserted && f.istatus) {
        drive(n, true);
        if (config_.diagnostics >= 1) print(frameName + " IRQ set: imask cleared and uncovered it");
    }
}

void GenericTimerCore::writeAutoincCtl(unsigned n, uint64_t value) {
    Frame& f = frames_[n];
    // Bit 1 written as 0 acknowledges the interrupt. This tests the mode in force before the
    // write, so it must run before autoincEnable is updated.
    if ((value & 2) == 0 && f.irqAsserted && f.autoincEnable) {
        drive(n, false);
        if (config_.diagnostics >= 1) print(name_ + ": CNTBase" + std::to_string(n) + " auto-increment mode IRQ cleared");
    }
    f.autoincEnable = (value & 1) != 0;
    // Needs the frame to be enabled already; enabling it later through CNTP_CTL computes no
    // auto-increment value. The interval runs from the count at this write: at count 1000 with an
    // interval of 500 the next compare value is 1500.
    if (f.autoincEnable && f.enable) {
        f.autoincValue = count() + f.autoincInterval;
        setCompareValue(n, f.autoincValue);
    }
}

// The caller must have stored the value in the frame already, since evaluateTimers compares
// against the frame and not this argument.
void GenericTimerCore::setCompareValue(unsigned n, uint64_t value) {
    Frame& f = frames_[n];
    std::string note;
    if (config_.diagnostics >= 1)
        note = name_ + ": CNTBase" + std::to_string(n) + ": compare value updated to 0x" + hex(value);
    // Status and line are cleared before the request goes out; clearing them afterwards could
    // erase a firing that the counter reports during the request.
    f.istatus = false;
    if (f.irqAsserted) {
        drive(n, false);
        note += ", IRQ cleared";
    }
    if (config_.diagnostics >= 1) print(note);
    // Every value goes to the counter: a value replaced before it came due still calls back,
    // and that callback is what evaluates a frame enabled after its compare value passed.
    mfw::callBoundBehaviourValue(cntvalueb.requestSignalUpdate, value);
}

// ---- counter interface --------------------------------------------------------------------

void GenericTimerCore::signalUpdate() {
    // The line is left open on purpose of evaluateTimers, which completes it with the counter
    // value at the same diagnostics level.
    if (config_.diagnostics >= 2) std::cout << name_ << ": CounterInterface::signalUpdate: ";
    evaluateTimers();
}

void GenericTimerCore::evaluateTimers() {
    // Sampled once so that the frames are judged against the same count.
    const uint64_t now = count();
    if (config_.diagnostics >= 2) print("counter value 0x" + hex(now));
    const unsigned frames = numTimers();
    for (unsigned n = 0; n < frames; ++n) {
        Frame& f = frames_[n];
        if (!f.enable) continue;
        // In auto-increment mode the CNTP_CVAL value is kept but plays no part in the comparison.
        const uint64_t compare = f.autoincEnable ? f.autoincValue : f.cval;
        const std::string frameName = name_ + ": CNTBase" + std::to_string(n);
        if (config_.diagnostics >= 3) print("==> CNTBase" + std::to_string(n) + " compare value 0x" + hex(compare));
        // A late callback still fires because passed values count as due, and an early one does
        // nothing. A line already high is not raised again, and a frame whose interrupt port is
        // unbound is skipped, so its istatus stays clear too.
        if (compare <= now && !f.irqAsserted && !cntpsirq[n].setValue.isUnbound()) {
            if (config_.diagnostics >= 1) print(frameName + " timer firing");
            // Set even when masked, so that CNTP_CTL reads show bit 2 and a later unmasking can
            // raise the line.
            f.istatus = true;
            if (!f.imask) {
                drive(n, true);
                if (config_.diagnostics >= 4) print(frameName + " interrupt fired");
            } else if (config_.diagnostics >= 4) {
                print(frameName + " interrupt not fired, because IMASK bit in CNTP_CTL is set");
            }
        }
    }
}

// Traces the call and changes no frame, so compare values and pending status survive the counter
// being switched on or off.
void GenericTimerCore::setEnabled(bool enabled) {
    if (config_.diagnostics >= 4)
        print(name_ + ": CounterInterface::setEnabled(" + (enabled ? "1" : "0") + ") has been invoked");
}

// Compare values are submitted through requestSignalUpdate, so no event callback is expected here
// and none is acted on.
void GenericTimerCore::eventUpdate() {
    if (config_.diagnostics >= 2) print(name_ + ": CounterInterface::eventUpdate called unexpectedly");
}

} // namespace timers
