/*
 * Holds the register side of a legacy virtio device with a single queue, reached through a
 * memory-mapped layout (readRegister, writeRegister) or a PCI layout (pciRead, pciWrite) over the
 * same fields. A nonzero queue address builds the ring from the size and alignment set by then,
 * zero drops it, and a notify passes through queueUsable before notifyQueue runs. Interrupts go
 * out through the model, either as cause bits in intr_state with a raised line or as MSI-X pulses.
 * Memory-mapped accesses that succeed are reported to debuggers, and checkpoints rebuild the ring
 * from the saved address.
 */
#include "virtio/legacy.h"

#include <exception>
#include <vector>

#include "cp/serialization.h"
// Register accesses reach debuggers through the debug server's instance services: its client
// headers only, as the debug shell uses them.
#include "dbgsrv/event_stream.h"
#include "dbgsrv/instance_breakpoint.h"
#include "dbgsrv/instance_services.h"
#include "virtio/debug_shell.h"

namespace mfw_virtio {

namespace {
// v & (v - 1) clears the lowest set bit, so nothing is left of a power of two: 4096 & 4095 is 0,
// while 6 & 5 leaves 4. Zero passes as well, since 0 & 0xFFFFFFFF is 0.
bool powerOfTwoOrZero(uint32_t v) { return (v & (v - 1)) == 0; }

// The time stamp of an event; 0 when no engine answers.
uint64_t ticksOf(oniv::RegisterEventEmitter& e) {
    // A failing clock must not break a register access, so the exception ends here and the event
    // still goes out.
    try {
        return e.getCurrentTicks();
    } catch (const std::exception&) {
        return 0;
    }
}
} // namespace

Device::Device(VirtioModel& model, uint32_t device_id, uint32_t vendor_id, bool pci_transport)
    : model_(model), device_id(device_id), vendor_id(vendor_id), pci_transport(pci_transport) {}

// The ring gives its areas back while the device can still take them.
Device::~Device() { ring_.reset(); }

// Features are kept for selector 0 alone; a write under selector 1 is dropped. The mask stops a
// guest from accepting what was not offered: with 0x5 offered, a write of 0x7 stores 0x5.
void Device::setGuestFeatures(uint32_t v) {
    if (guest_features_sel != 0) return;
    guest_features = v & getHostFeatures();
}

// Queue size and alignment are passed to the ring as they stand now, so they have to be set before
// the address. The queue index is not used: there is one queue, whichever index was selected.
void Device::setQueueAddress(uint32_t, uint64_t address) {
    queue_addr = address;
    // The old ring is destroyed before its successor is constructed, so two rings never exist for
    // the device at once.
    ring_.reset();
    queue_ready = true;
    // Lets queueUsable report a size of 0 again for the new ring.
    sizeReported_ = false;
    ring_ = std::make_unique<Ring>(address, queue_size, alignment_, *this, model_);
}

// Afterwards queueUsable refuses notifies, and a checkpoint stores no queue because the address is
// 0.
void Device::releaseQueue(uint32_t) {
    queue_addr = 0;
    ring_.reset();
    queue_ready = false;
}

// Reached when the guest writes 0 to the status register. page_shift, queue_sel and
// msix_is_enabled keep their values.
void Device::reset() {
    ring_.reset();
    // Has to come before intr_state is cleared below, since a pending cause is what tells that the
    // line needs lowering.
    if (intr_state != 0) model_.lowerInterrupt();
    status = 0;
    msix_config_vector = msix_queue_vector = 0xFFFF;
    intr_state = 0;
    queue_ready = false;
    host_features_sel = guest_features = guest_features_sel = 0;
    queue_addr = 0;
    last_queue_notified = last_interrupt_ack = 0;
    // The PCI layout has no write for alignment or queue size, so both get fixed values here. A
    // memory-mapped guest sets them itself through 0x03C and 0x038, and they start from 0.
    alignment_ = pci_transport ? 4096 : 0;
    queue_size = pci_transport ? 256 : 0;
}

// Gate for a notify. The message about a size of 0 appears once per queue address, however often
// the guest notifies.
bool Device::queueUsable() {
    if (!queue_ready || !ring_) return false;
    if (ring_->size() != 0) return true;
    // The ring works modulo its size: a ring of size 0 is never processed.
    if (!sizeReported_)
        model_.report(0, "%s: Queue size 0 is not usable. Queue not processed.\n", model_.modelName().c_str());
    sizeReported_ = true;
    return false;
}

// With MSI-X enabled the vector is pulsed and intr_state stays untouched; vector 0xFFFF means none
// is assigned and the interrupt is dropped. Otherwise bit 0 records the cause until an acknowledge
// or a reset clears it.
void Device::raiseQueueInterrupt() {
    if (msix_is_enabled) {
        if (msix_queue_vector != 0xFFFF) model_.pulseMsix(msix_queue_vector);
        return;
    }
    intr_state |= 1;
    model_.raiseInterrupt();
}

// Works as raiseQueueInterrupt does, with its own vector and with bit 1 as the cause, so the guest
// can tell the two apart when both are pending.
void Device::raiseConfigInterrupt() {
    if (msix_is_enabled) {
        if (msix_config_vector != 0xFFFF) model_.pulseMsix(msix_config_vector);
        return;
    }
    intr_state |= 2;
    model_.raiseInterrupt();
}

// Returns false with value 0 for an offset it does not serve; such a read is not reported.
bool Device::readRegister(uint32_t offset, uint32_t& value, bool debug) {
    value = 0;
    bool ok = true;
    switch (offset) {
    case 0x000: value = 0x74726976; break;
    case 0x004: value = 1; break;
    case 0x008: value = device_id; break;
    case 0x00C: value = vendor_id; break;
    case 0x010: value = host_features_sel == 0 ? getHostFeatures() : 0; break;
    case 0x034: value = getQueueNumMax(queue_sel); break;
    // The register holds a page number, not an address: 0x80000000 with a page_shift of 12 reads
    // as 0x80000. The mask keeps the shift below 64, beyond which it would be undefined.
    case 0x040: value = uint32_t(getQueueAddress(queue_sel) >> (page_shift & 63)); break;
    case 0x060: value = intr_state; break;
    case 0x070: value = getStatus(); break;
    // A bus read of these registers fails; a debugger can still see what was last stored in them.
    case 0x014: case 0x020: case 0x024: case 0x028: case 0x030: case 0x038: case 0x03C: case 0x050: case 0x064:
        if (!debug) {
            ok = false;
            break;
        }
        switch (offset) {
        case 0x014: value = host_features_sel; break;
        case 0x020: value = guest_features_sel != 0 ? 0 : guest_features; break;
        case 0x024: value = guest_features_sel; break;
        // Shows the page size rather than the stored shift: 12 gives 4096. The modulo keeps the
        // shift inside the 32-bit width, as page_shift can be 32.
        case 0x028: value = 1u << (page_shift % 32); break;
        case 0x030: value = queue_sel; break;
        case 0x038: value = queue_size; break;
        case 0x03C: value = alignment_; break;
        case 0x050: value = last_queue_notified; break;
        default: value = last_interrupt_ack; break;
        }
        break;
    default: ok = false; break;
    }
    if (ok) reportRead(offset, value, debug);
    return ok;
}

// Has to be called before the write changes anything, as reportWrite shows old and new value side
// by side. Offsets without an entry give 0.
uint32_t Device::oldValueOf(uint32_t offset) {
    switch (offset) {
    case 0x014: return host_features_sel;
    case 0x020: return guest_features_sel != 0 ? 0 : guest_features;
    case 0x024: return guest_features_sel;
    case 0x028: return page_shift;
    case 0x030: return queue_sel;
    case 0x038: return queue_size;
    case 0x03C: return alignment_;
    case 0x040: return uint32_t(getQueueAddress(queue_sel) >> (page_shift & 63));
    case 0x050: return last_queue_notified;
    case 0x064: return last_interrupt_ack;
    case 0x070: return getStatus();
    default: return 0;
    }
}

// Returns false, without a report to debuggers, for an unknown offset or for a page size or
// alignment that is no power of two. A selector above 1 is also ignored with a message, but still
// returns true and is reported.
bool Device::writeRegister(uint32_t offset, uint32_t value, bool debug) {
    const char* name = model_.modelName().c_str();
    uint32_t oldValue = oldValueOf(offset);
    uint32_t shown = value;
    bool notify = false;
    switch (offset) {
    case 0x014:
    case 0x024: {
        uint32_t& sel = offset == 0x014 ? host_features_sel : guest_features_sel;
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
        // Stores the exponent: 4096 gives 12. Zero is handled apart because __builtin_ctz(0) is
        // undefined.
        page_shift = value == 0 ? 32 : uint32_t(__builtin_ctz(value));
        break;
    case 0x030: queue_sel = value; break;
    case 0x038: setQueueSize(queue_sel, value); break;
    case 0x03C:
        if (!powerOfTwoOrZero(value)) {
            model_.report(0, "%s: Ignored write to QUEUE_ALIGN with a non power of two : 0x%08x\n", name, value);
            return false;
        }
        alignment_ = value;
        break;
    case 0x040:
        // The guest writes a page number, so the page size must have been set before: 0x80000 with
        // a shift of 12 becomes 0x80000000. Widening to 64 bits first keeps the bits that move
        // past bit 31.
        if (value != 0) setQueueAddress(queue_sel, uint64_t(value) << (page_shift & 63));
        else releaseQueue(queue_sel);
        break;
    case 0x050:
        last_queue_notified = value;
        notify = true;
        break;
    case 0x064:
        last_interrupt_ack = value;
        if (value & ~3u) {
            model_.report(0,
                          "%s: INTERRUPT_ACK written with 1's not in the VRING and CONFIG positions : 0x%08x\nOther bit "
                          "positions will be ignored.\n",
                          name, value);
        }
        // Only the two defined cause bits count, both for clearing and for the value debuggers
        // see: 0x7 is treated as 3.
        shown = value & 3;
        intr_state &= ~shown;
        // The line falls once no cause is left. With both pending (3), acknowledging 1 leaves 2
        // and the line stays raised.
        if (intr_state == 0) model_.lowerInterrupt();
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
    reportWrite(offset, oldValue, shown, debug);
    return true;
}

// width counts bytes. A combination of width and offset that matches no register is reported and
// reads as 0; the two vector registers exist only while MSI-X is enabled.
uint64_t Device::pciRead(uint32_t offset, uint32_t width) {
    const bool msix = msix_is_enabled;
    if (width == 4) {
        if (offset == 0) return getHostFeatures();
        if (offset == 4) return guest_features;
        // The PCI layout counts in fixed pages of 4096 bytes and does not look at page_shift.
        if (offset == 8) return getQueueAddress(queue_sel) / 4096;
    } else if (width == 2) {
        if (offset == 12) return queue_size;
        if (offset == 14) return queue_sel;
        if (offset == 16) return last_queue_notified;
        if (msix && offset == 20) return msix_config_vector;
        if (msix && offset == 22) return msix_queue_vector;
    } else if (width == 1) {
        if (offset == 18) return getStatus();
        if (offset == 19) {
            if (intr_state != 0) model_.lowerInterrupt();
            return intr_state & 0xFF;
        }
    }
    model_.report(0, "Virtio PCI is not yet spec conformant. Ignoring %u bit read at 0x%016lx\n", unsigned(width * 8),
                  (unsigned long)offset);
    return 0;
}

void Device::pciWrite(uint32_t offset, uint32_t width, uint64_t value) {
    const bool msix = msix_is_enabled;
    if (width == 4 && offset == 4) {
        setGuestFeatures(uint32_t(value));
        return;
    }
    if (width == 4 && offset == 8) {
        // Inverse of the read: page number 0x80000 gives address 0x80000000. The product is formed
        // in 64 bits so a high page number does not overflow.
        if (value != 0) setQueueAddress(queue_sel, uint64_t(uint32_t(value)) * 4096);
        else releaseQueue(queue_sel);
        return;
    }
    if (width == 2 && offset == 14) {
        queue_sel = uint32_t(value & 0xFFFF);
        return;
    }
    if (width == 2 && offset == 16) {
        // Recorded even when the queue turns out not to be usable, so a read of offset 16 returns
        // the last index written.
        last_queue_notified = uint32_t(value & 0xFFFF);
        if (queueUsable()) notifyQueue(last_queue_notified);
        return;
    }
    if (width == 1 && offset == 18) {
        if (value & 0xFF) setStatus(uint8_t(value));
        else reset();
        return;
    }
    if (width == 2 && msix && (offset == 20 || offset == 22)) {
        // Vectors 0 and 1 are accepted. Any other value, 5 for instance, is stored as 0xFFFF,
        // which the raise functions treat as no vector and the guest can read back.
        const uint16_t v = (value & 0xFFFF) <= 1 ? uint16_t(value) : 0xFFFF;
        (offset == 20 ? msix_config_vector : msix_queue_vector) = v;
        return;
    }
    model_.report(0, "Virtio PCI is not yet spec conformant. Ignoring %u bit write at 0x%016lx\n", unsigned(width * 8),
                  (unsigned long)offset);
}

// With a null name the contents go straight into the object the caller has already opened.
void Device::serialize(const char* name, cp::SerializationInterface* s) {
    if (name) s->start_object(name);
    serialize(s);
    if (name) s->end_object(name);
}

// The same calls save and restore, so their order and names are the checkpoint's format. The
// registers come first because restoring the queue needs the alignment.
void Device::serialize(cp::SerializationInterface* s) {
    const bool saving = s->takesFromComponent();
    s->start_object("registers");
    s->field("page_shift", &page_shift);
    s->field("alignment", &alignment_);
    s->field("status", &status);
    s->field("intr_state", &intr_state);
    s->field("host_features_sel", &host_features_sel);
    s->field("guest_features", &guest_features);
    s->field("guest_features_sel", &guest_features_sel);
    s->field("queue_sel", &queue_sel);
    s->field("last_queue_notified", &last_queue_notified);
    s->field("last_interrupt_ack", &last_interrupt_ack);
    if (pci_transport) {
        s->field("msix_config_vector", &msix_config_vector);
        s->field("msix_queue_vector", &msix_queue_vector);
        s->field("msix_is_enabled", &msix_is_enabled);
    }
    s->end_object("registers");
    uint64_t count = 0;
    s->start_array("queues", saving ? nullptr : &count);
    // When saving, a queue is written if it has an address; when loading, the element count read
    // from the array decides.
    if (saving ? queue_addr != 0 : count > 0) {
        s->start_object(nullptr);
        s->field("queue_size", &queue_size);
        uint64_t address = queue_addr;
        s->field("queue_addr", &address);
        // Queue size and alignment are already restored at this point, as the ring is built from
        // them. The ring has to exist before its own state can be read into it below.
        if (!saving) setQueueAddress(0, address);
        if (ring_) ring_->serialize(s);
        s->end_object(nullptr);
    }
    s->end_array("queues");
}

// Serves two listeners: event streams get bus and debugger reads alike, breakpoints are hit by bus
// reads alone. It returns before asking for the time when neither is interested.
void Device::reportRead(uint32_t offset, uint32_t value, bool debug) {
    if (!register_view || !read_event) return;
    const uint64_t id = register_view->resourceIdOf(offset);
    if (id == DeviceComponentOniv::kNoResource) return;
    oniv::r0master::EnabledStreamSet& set = read_event->enabledStreams();
    const bool hits = !debug && read_event->hasBreakpoints();
    if (set.empty() && !hits) return;
    const uint64_t time = ticksOf(*read_event);
    if (!set.empty()) {
        oniv::emitEventBeginAll(set, time, ~uint64_t(0));
        for (size_t i = 0; i < set.size(); ++i) {
            set[i]->addFieldU64("REGISTER", id);
            set[i]->addFieldBool("DEBUG", debug);
            set[i]->addFieldU64("VALUE", value);
        }
        oniv::emitEventEndAll(set);
    }
    if (!hits || !read_event->breakpointService) return;
    // Iterates over a copy, so a notification that changes the breakpoint list cannot invalidate
    // the loop.
    for (const oniv::BreakpointInfo& b : std::vector<oniv::BreakpointInfo>(read_event->registerBreakpoints))
        if (b.rscId == id && b.rwMode != "w")
            read_event->breakpointService->notifyBreakpointHitRegister(b.bptId, time, ~uint64_t(0), ~uint64_t(0), "r", {value});
}

// Follows the same path as reportRead. Streams receive both values, a breakpoint hit just the new
// one, and a breakpoint needs mode "w" or "rw" to match.
void Device::reportWrite(uint32_t offset, uint32_t oldValue, uint32_t newValue, bool debug) {
    if (!register_view || !write_event) return;
    const uint64_t id = register_view->resourceIdOf(offset);
    if (id == DeviceComponentOniv::kNoResource) return;
    oniv::r0master::EnabledStreamSet& set = write_event->enabledStreams();
    const bool hits = !debug && write_event->hasBreakpoints();
    if (set.empty() && !hits) return;
    const uint64_t time = ticksOf(*write_event);
    if (!set.empty()) {
        oniv::emitEventBeginAll(set, time, ~uint64_t(0));
        for (size_t i = 0; i < set.size(); ++i) {
            set[i]->addFieldU64("REGISTER", id);
            set[i]->addFieldBool("DEBUG", debug);
            set[i]->addFieldU64("OLD_VALUE", oldValue);
            set[i]->addFieldU64("NEW_VALUE", newValue);
        }
        oniv::emitEventEndAll(set);
    }
    if (!hits || !write_event->breakpointService) return;
    for (const oniv::BreakpointInfo& b : std::vector<oniv::BreakpointInfo>(write_event->registerBreakpoints))
        if (b.rscId == id && (b.rwMode == "w" || b.rwMode == "rw"))
            write_event->breakpointService->notifyBreakpointHitRegister(b.bptId, time, ~uint64_t(0), ~uint64_t(0), "w", {newValue});
}

} // namespace mfw_virtio
