#include "cp/serialization.h"
#include "virtio/legacy.h"

namespace mfw_virtio {

namespace {
bool powerOfTwoOrZero(uint32_t v) { return (v & (v - 1)) == 0; }
} // namespace

Device::Device(VirtioModel& model, uint32_t deviceId, uint32_t vendorId, bool pciTransport)
    : model_(model), deviceId_(deviceId), vendorId_(vendorId), pci_(pciTransport) {}

// The ring gives its areas back while the device can still take them.
Device::~Device() { ring_.reset(); }

void Device::setGuestFeatures(uint32_t v) {
    if (guestFeaturesSel_ != 0) return;
    guestFeatures_ = v & getHostFeatures();
}

void Device::setQueueAddress(uint32_t, uint64_t address) {
    queueAddr_ = address;
    ring_.reset();
    queueReady_ = true;
    sizeReported_ = false;
    ring_ = std::make_unique<Ring>(address, queueSize_, alignment_, *this, model_);
}

void Device::releaseQueue(uint32_t) {
    queueAddr_ = 0;
    ring_.reset();
    queueReady_ = false;
}

void Device::reset() {
    ring_.reset();
    if (intrState_ != 0) model_.lowerInterrupt();
    status_ = 0;
    msixConfigVector_ = msixQueueVector_ = 0xFFFF;
    intrState_ = 0;
    queueReady_ = false;
    hostFeaturesSel_ = guestFeatures_ = guestFeaturesSel_ = 0;
    queueAddr_ = 0;
    lastQueueNotified_ = lastInterruptAck_ = 0;
    alignment_ = pci_ ? 4096 : 0;
    queueSize_ = pci_ ? 256 : 0;
}

bool Device::queueUsable() {
    if (!queueReady_ || !ring_) return false;
    if (ring_->size() != 0) return true;
    // The ring works modulo its size: a ring of size 0 is never processed.
    if (!sizeReported_)
        model_.report(0, "%s: Queue size 0 is not usable. Queue not processed.\n", model_.modelName().c_str());
    sizeReported_ = true;
    return false;
}

void Device::raiseQueueInterrupt() {
    if (msixEnabled_) {
        if (msixQueueVector_ != 0xFFFF) model_.pulseMsix(msixQueueVector_);
        return;
    }
    intrState_ |= 1;
    model_.raiseInterrupt();
}

void Device::raiseConfigInterrupt() {
    if (msixEnabled_) {
        if (msixConfigVector_ != 0xFFFF) model_.pulseMsix(msixConfigVector_);
        return;
    }
    intrState_ |= 2;
    model_.raiseInterrupt();
}

bool Device::readRegister(uint32_t offset, uint32_t& value, bool debug) {
    value = 0;
    bool ok = true;
    switch (offset) {
    case 0x000: value = 0x74726976; break;
    case 0x004: value = 1; break;
    case 0x008: value = deviceId_; break;
    case 0x00C: value = vendorId_; break;
    case 0x010: value = hostFeaturesSel_ == 0 ? getHostFeatures() : 0; break;
    case 0x034: value = getQueueNumMax(queueSel_); break;
    case 0x040: value = uint32_t(getQueueAddress(queueSel_) >> (pageShift_ & 63)); break;
    case 0x060: value = intrState_; break;
    case 0x070: value = getStatus(); break;
    case 0x014: case 0x020: case 0x024: case 0x028: case 0x030: case 0x038: case 0x03C: case 0x050: case 0x064:
        if (!debug) {
            ok = false;
            break;
        }
        switch (offset) {
        case 0x014: value = hostFeaturesSel_; break;
        case 0x020: value = guestFeaturesSel_ != 0 ? 0 : guestFeatures_; break;
        case 0x024: value = guestFeaturesSel_; break;
        case 0x028: value = 1u << (pageShift_ % 32); break;
        case 0x030: value = queueSel_; break;
        case 0x038: value = queueSize_; break;
        case 0x03C: value = alignment_; break;
        case 0x050: value = lastQueueNotified_; break;
        default: value = lastInterruptAck_; break;
        }
        break;
    default: ok = false; break;
    }
    if (ok && observer_) observer_->registerRead(offset, value, debug);
    return ok;
}

uint32_t Device::oldValueOf(uint32_t offset) {
    switch (offset) {
    case 0x014: return hostFeaturesSel_;
    case 0x020: return guestFeaturesSel_ != 0 ? 0 : guestFeatures_;
    case 0x024: return guestFeaturesSel_;
    case 0x028: return pageShift_;
    case 0x030: return queueSel_;
    case 0x038: return queueSize_;
    case 0x03C: return alignment_;
    case 0x040: return uint32_t(getQueueAddress(queueSel_) >> (pageShift_ & 63));
    case 0x050: return lastQueueNotified_;
    case 0x064: return lastInterruptAck_;
    case 0x070: return getStatus();
    default: return 0;
    }
}

bool Device::writeRegister(uint32_t offset, uint32_t value, bool debug) {
    const char* name = model_.modelName().c_str();
    uint32_t oldValue = oldValueOf(offset);
    uint32_t shown = value;
    bool notify = false;
    switch (offset) {
    case 0x014:
    case 0x024: {
        uint32_t& sel = offset == 0x014 ? hostFeaturesSel_ : guestFeaturesSel_;
        if (value < 2) {
            sel = value;
        } else {
            model_.report(0, offset == 0x014 ? "%s: HOST_FEATURES_SEL written 0x%08x.  Write ignored.\n"
                                             : "%s: GUEST_FEATURES_SEL written 0x%08x.  Write ignored.\n",
                          name, value);
            oldValue = 0;
        }
        break;
    }
    case 0x020: setGuestFeatures(value); break;
    case 0x028:
        if (!powerOfTwoOrZero(value)) {
            model_.report(0, "%s: Ignored write to GUEST_PAGE_SIZE with a non power of two : 0x%08x\n", name, value);
            return false;
        }
        pageShift_ = value == 0 ? 32 : uint32_t(__builtin_ctz(value));
        break;
    case 0x030: queueSel_ = value; break;
    case 0x038: setQueueSize(queueSel_, value); break;
    case 0x03C:
        if (!powerOfTwoOrZero(value)) {
            model_.report(0, "%s: Ignored write to QUEUE_ALIGN with a non power of two : 0x%08x\n", name, value);
            return false;
        }
        alignment_ = value;
        break;
    case 0x040:
        if (value != 0) setQueueAddress(queueSel_, uint64_t(value) << (pageShift_ & 63));
        else releaseQueue(queueSel_);
        break;
    case 0x050:
        lastQueueNotified_ = value;
        notify = true;
        break;
    case 0x064:
        lastInterruptAck_ = value;
        if (value & ~3u) {
            model_.report(0,
                          "%s: INTERRUPT_ACK written with 1's not in the VRING and CONFIG positions : 0x%08x\nOther bit "
                          "positions will be ignored.\n",
                          name, value);
        }
        shown = value & 3;
        intrState_ &= ~shown;
        if (intrState_ == 0) model_.lowerInterrupt();
        break;
    case 0x070:
        if (value != 0) setStatus(uint8_t(value & 0xFF));
        else reset();
        break;
    default:
        model_.report(0, "%s: Unrecognised write to virtio device at offset : 0x%08x\n", name, offset);
        return false;
    }
    // Debuggers hear of the write once it is done: a notify's queue has been served by then.
    if (notify && queueUsable()) notifyQueue(value);
    if (observer_) observer_->registerWritten(offset, oldValue, shown, debug);
    return true;
}

uint64_t Device::pciRead(uint32_t offset, uint32_t width) {
    const bool msix = msixEnabled_;
    if (width == 4) {
        if (offset == 0) return getHostFeatures();
        if (offset == 4) return guestFeatures_;
        if (offset == 8) return getQueueAddress(queueSel_) / 4096;
    } else if (width == 2) {
        if (offset == 12) return queueSize_;
        if (offset == 14) return queueSel_;
        if (offset == 16) return lastQueueNotified_;
        if (msix && offset == 20) return msixConfigVector_;
        if (msix && offset == 22) return msixQueueVector_;
    } else if (width == 1) {
        if (offset == 18) return getStatus();
        if (offset == 19) {
            if (intrState_ != 0) model_.lowerInterrupt();
            return intrState_ & 0xFF;
        }
    }
    model_.report(0, "Virtio PCI is not yet spec conformant. Ignoring %u bit read at 0x%016lx\n", unsigned(width * 8),
                  (unsigned long)offset);
    return 0;
}

void Device::pciWrite(uint32_t offset, uint32_t width, uint64_t value) {
    const bool msix = msixEnabled_;
    if (width == 4 && offset == 4) {
        setGuestFeatures(uint32_t(value));
        return;
    }
    if (width == 4 && offset == 8) {
        if (value != 0) setQueueAddress(queueSel_, uint64_t(uint32_t(value)) * 4096);
        else releaseQueue(queueSel_);
        return;
    }
    if (width == 2 && offset == 14) {
        queueSel_ = uint32_t(value & 0xFFFF);
        return;
    }
    if (width == 2 && offset == 16) {
        lastQueueNotified_ = uint32_t(value & 0xFFFF);
        if (queueUsable()) notifyQueue(lastQueueNotified_);
        return;
    }
    if (width == 1 && offset == 18) {
        if (value & 0xFF) setStatus(uint8_t(value));
        else reset();
        return;
    }
    if (width == 2 && msix && (offset == 20 || offset == 22)) {
        const uint16_t v = (value & 0xFFFF) <= 1 ? uint16_t(value) : 0xFFFF;
        (offset == 20 ? msixConfigVector_ : msixQueueVector_) = v;
        return;
    }
    model_.report(0, "Virtio PCI is not yet spec conformant. Ignoring %u bit write at 0x%016lx\n", unsigned(width * 8),
                  (unsigned long)offset);
}

void Device::serialize(const char* name, cp::SerializationInterface* s) {
    if (name) s->start_object(name);
    serialize(s);
    if (name) s->end_object(name);
}

void Device::serialize(cp::SerializationInterface* s) {
    const bool saving = s->takesFromComponent();
    s->start_object("registers");
    s->field("page_shift", &pageShift_);
    s->field("alignment", &alignment_);
    s->field("status", &status_);
    s->field("intr_state", &intrState_);
    s->field("host_features_sel", &hostFeaturesSel_);
    s->field("guest_features", &guestFeatures_);
    s->field("guest_features_sel", &guestFeaturesSel_);
    s->field("queue_sel", &queueSel_);
    s->field("last_queue_notified", &lastQueueNotified_);
    s->field("last_interrupt_ack", &lastInterruptAck_);
    if (pci_) {
        s->field("msix_config_vector", &msixConfigVector_);
        s->field("msix_queue_vector", &msixQueueVector_);
        s->field("msix_is_enabled", &msixEnabled_);
    }
    s->end_object("registers");
    uint64_t count = 0;
    s->start_array("queues", saving ? nullptr : &count);
    if (saving ? queueAddr_ != 0 : count > 0) {
        s->start_object(nullptr);
        s->field("queue_size", &queueSize_);
        uint64_t address = queueAddr_;
        s->field("queue_addr", &address);
        if (!saving) setQueueAddress(0, address);
        if (ring_) ring_->serialize(s);
        s->end_object(nullptr);
    }
    s->end_array("queues");
}

} // namespace mfw_virtio
