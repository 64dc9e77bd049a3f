#include "timers/generic_watchdog.h"

#include <sstream>

namespace timers {

using namespace watchdog_control_regs;

namespace {

std::string hex(uint64_t v) {
    std::ostringstream os;
    os << std::hex << v;
    return os.str();
}

bool validRead(uint32_t bytes, uint64_t address) {
    return (bytes == 1 || bytes == 2 || bytes == 4 || bytes == 8) && isAligned(address, bytes);
}

// Identification words common to both frames; PIDR0 differs (0xB0 refresh, 0xB1 control).
bool identification(uint64_t offset, uint32_t pidr0, uint32_t iidr, uint32_t& value) {
    switch (offset) {
    case 0xFCC: value = iidr; return true;
    case 0xFD0: value = 0x00; return true;
    case 0xFE0: value = pidr0; return true;
    case 0xFE4: value = 0x10; return true;
    case 0xFE8: value = 0x2D; return true;
    case 0xFEC: value = 0x00; return true;
    case 0xFF0: value = 0x0D; return true;
    case 0xFF4: value = 0xF0; return true;
    case 0xFF8: value = 0x05; return true;
    case 0xFFC: value = 0xB1; return true;
    default: return false;
    }
}

} // namespace

GenericWatchdogCore::GenericWatchdogCore(std::string name, DeviceReporter& reporter)
    : name_(std::move(name)), reporter_(reporter) {
    cntvalueb.signalUpdate.bindImplementation(this, &GenericWatchdogCore::signalUpdate);
    cntvalueb.setEnabled.bindImplementation(this, &GenericWatchdogCore::setEnabled);
    cntvalueb.eventUpdate.bindImplementation(this, &GenericWatchdogCore::eventUpdate);
    reset_in.setValue.bindFunction([this](mfw::Signal::State s) {
        if (s == mfw::Signal::Set) reset();
    });
    ctlDevice.read.bindImplementation(this, &GenericWatchdogCore::readControlFrame);
    ctlDevice.debugRead.bindImplementation(this, &GenericWatchdogCore::readControlFrame);
    ctlDevice.write.bindImplementation(this, &GenericWatchdogCore::writeControlFrame);
    ctlDevice.debugWrite.bindImplementation(this, &GenericWatchdogCore::writeControlFrame);
    refDevice.read.bindImplementation(this, &GenericWatchdogCore::readRefreshFrame);
    refDevice.debugRead.bindImplementation(this, &GenericWatchdogCore::readRefreshFrame);
    refDevice.write.bindImplementation(this, &GenericWatchdogCore::writeRefreshFrame);
    refDevice.debugWrite.bindImplementation(this, &GenericWatchdogCore::writeRefreshFrame);
}

void GenericWatchdogCore::init() {
    secureOnly_ = !nonSecureParam_;
    if (diagnostics_ != 0)
        reporter_.message(name_ + ": device is configured " + (secureOnly_ ? "Secure" : "Non-Secure") + "\n", 1);
}

void GenericWatchdogCore::reset() {
    ctrl_ = 0;
    offset_ = 0;
    compare_ = 0;
    if (!WS0.setValue.isUnbound()) WS0.setValue(mfw::Signal::Clear);
    if (!WS1.setValue.isUnbound()) WS1.setValue(mfw::Signal::Clear);
}

void GenericWatchdogCore::drive(Quorvel_Top_NMS::Signal_93& s, mfw::Signal::State state) {
    if (!s.setValue.isUnbound()) s.setValue(state);
}

void GenericWatchdogCore::request(uint64_t value) {
    mfw::callBoundBehaviourValue(cntvalueb.requestSignalUpdate, value);
}

void GenericWatchdogCore::refresh() {
    ctrl_ &= ~0x6u;
    drive(WS0, mfw::Signal::Clear);
    drive(WS1, mfw::Signal::Clear);
    compare_ = cntvalueb.getCounterValue() + offset_;
    request(compare_);
}

void GenericWatchdogCore::signalUpdate() {
    if (diagnostics_ != 0)
        reporter_.message(name_ + ": CounterInterface::signalUpdate() invoked: watchdog is " +
                              ((ctrl_ & 1) ? "enabled" : "disabled") + "\n",
                          0);
    if (ctrl_ & 1) timeout();
}

void GenericWatchdogCore::timeout() {
    if (cntvalueb.getCounterValue() < compare_) return;
    if (ctrl_ & 2) {
        drive(WS1, mfw::Signal::Set);
        ctrl_ |= 4;
        return;
    }
    drive(WS0, mfw::Signal::Set);
    ctrl_ |= 2;
    compare_ = cntvalueb.getCounterValue() + offset_;
    request(compare_);
}

void GenericWatchdogCore::setEnabled(bool enabled) {
    if (diagnostics_ != 0)
        reporter_.message(name_ + ": CounterInterface::setEnabled(" + (enabled ? "1" : "0") + ") has been invoked\n",
                          0);
}

void GenericWatchdogCore::eventUpdate() {
    if (diagnostics_ != 0)
        reporter_.message(name_ + ": CounterInterface::eventUpdate() unexpectedly invoked: watchdog is " +
                              ((ctrl_ & 1) ? "enabled" : "disabled") + "\n",
                          0);
}

bool GenericWatchdogCore::refused(const pv::TransactionBase& t) const { return secureOnly_ && isNonSecure(t); }

pv::Tx_Result GenericWatchdogCore::readRefreshFrame(pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    warn(name_ + ": Refresh Frame read at offset 0x" + hex(address) + ", width=" + std::to_string(widthCode(bytes)) +
         "\n");
    if (refused(t)) {
        putValue(t, 0);
        return pv::Tx_Result::OK;
    }
    if (!validRead(bytes, address)) {
        if (diagnostics_ != 0) reporter_.message("==> generating Abort\n", 0);
        return pv::Tx_Result::ABORT;
    }
    const uint64_t offset = address & ~uint64_t(3);
    uint32_t value = 0;
    if (offset != 0x000 && !identification(offset, 0xB0, iidr(), value))
        reporter_.message(name_ + ": Refresh Frame access(read) error: Invalid address 0x" +
                              hex(static_cast<uint32_t>(address)) + "\n",
                          0);
    putValue(t, value);
    return pv::Tx_Result::OK;
}

pv::Tx_Result GenericWatchdogCore::writeRefreshFrame(pv::WriteTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    const uint64_t data = writtenValue(t);
    warn(name_ + ": Refresh Frame write at offset 0x" + hex(address) + ", width=" + std::to_string(widthCode(bytes)) +
         ", data=0x" + hex(data) + "\n");
    if (refused(t)) return pv::Tx_Result::OK;
    if (bytes != 4 || !isAligned(address, 4)) {
        if (diagnostics_ != 0) reporter_.message("==> generating Abort\n", 0);
        return pv::Tx_Result::ABORT;
    }
    if (address == 0x000)
        refresh();
    else
        reporter_.message(name_ + ": Refresh Frame access(write) error: invalid address 0x" +
                              hex(static_cast<uint32_t>(address)) + "\n",
                          0);
    return pv::Tx_Result::OK;
}

pv::Tx_Result GenericWatchdogCore::readControlFrame(pv::ReadTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    warn(name_ + ": Control Frame read at offset 0x" + hex(address) + ", width=" + std::to_string(widthCode(bytes)) +
         "\n");
    if (refused(t)) {
        putValue(t, 0);
        return pv::Tx_Result::OK;
    }
    if (!validRead(bytes, address)) {
        if (diagnostics_ != 0) reporter_.message("==> generating Abort\n", 0);
        return pv::Tx_Result::ABORT;
    }
    const uint64_t offset = address & ~uint64_t(3);
    uint32_t value = 0;
    switch (offset) {
    case CTRL_STATUS: value = ctrl_; break;
    case OFFSET: value = offset_; break;
    case COMPARE_LO: value = static_cast<uint32_t>(compare_); break;
    case COMPARE_HI: value = static_cast<uint32_t>(compare_ >> 32); break;
    default:
        if (!identification(offset, 0xB1, iidr(), value))
            reporter_.message(name_ + ": Control Frame access(read) error: Invalid address 0x" +
                                  hex(static_cast<uint32_t>(offset)) + "\n",
                              0);
        break;
    }
    putValue(t, value);
    return pv::Tx_Result::OK;
}

pv::Tx_Result GenericWatchdogCore::writeControlFrame(pv::WriteTransaction t) {
    const uint32_t bytes = accessBytes(t);
    const uint64_t address = t.getAddress();
    const uint64_t data = writtenValue(t);
    warn(name_ + ": Control Frame write at offset 0x" + hex(address) + ", width=" + std::to_string(widthCode(bytes)) +
         ", data=0x" + hex(data) + "\n");
    if (refused(t)) return pv::Tx_Result::OK;
    if (!(bytes == 4 || bytes == 8) || !isAligned(address, bytes)) {
        if (diagnostics_ != 0) reporter_.message("==> generating Abort\n", 0);
        return pv::Tx_Result::ABORT;
    }
    const uint32_t word = static_cast<uint32_t>(data);
    switch (address) {
    case CTRL_STATUS:
        ctrl_ = word;
        if (ctrl_ & 1) {
            refresh();
        } else {
            ctrl_ &= ~0x6u;
            drive(WS0, mfw::Signal::Clear);
            drive(WS1, mfw::Signal::Clear);
        }
        break;
    case OFFSET:
        offset_ = word;
        refresh();
        break;
    case COMPARE_LO:
        compare_ = (compare_ & ~uint64_t(0xFFFFFFFFu)) | word;
        if (bytes == 8) compare_ = data;
        if (ctrl_ & 1) request(compare_);
        break;
    case COMPARE_HI:
        compare_ = (compare_ & 0xFFFFFFFFu) | (uint64_t(word) << 32);
        if (ctrl_ & 1) request(compare_);
        break;
    default:
        break;
    }
    return pv::Tx_Result::OK;
}

} // namespace timers
