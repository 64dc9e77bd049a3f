/*
 * Works the device's side of a virtqueue held in target memory. nextChain takes the next available
 * head and gathers its descriptors into a stream; once that is served, putUsed publishes its id
 * and length and keeps the stream for reuse. Both indexes are free-running 16-bit counters,
 * reduced by the queue size only to find a slot. A malformed ring is reported and the queue marked
 * not ready, after which no chain is handed out and no used element is published.
 */
#include "cp/serialization.h"
#include "virtio/legacy.h"

namespace mfw_virtio {

namespace ring_layout {

// Rounds up to the alignment, which must be a power of two; 0 means no gap. An end of 0x1094 with
// alignment 0x1000 gives 0x2000.
uint64_t usedAddress(uint64_t base, uint32_t n, uint32_t alignment) {
    const uint64_t end = base + descriptorBytes(n) + availableBytes(n);
    if (alignment == 0) return end;
    // Widened first: the inverted 32-bit mask would clear the upper half of the address.
    const uint64_t a = alignment;
    return (end + a - 1) & ~(a - 1);
}

// Stored byte by byte, lowest first, so the result does not depend on the host's byte order.
void encodeDescriptor(const Descriptor& d, uint8_t* p) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(d.address >> (8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = uint8_t(d.length >> (8 * i));
    p[12] = uint8_t(d.flags);
    p[13] = uint8_t(d.flags >> 8);
    p[14] = uint8_t(d.next);
    p[15] = uint8_t(d.next >> 8);
}

} // namespace ring_layout

Ring::Ring(uint64_t base, uint16_t queueSize, uint32_t alignment, Device& device, VirtioModel& model)
    : device_(device), model_(model), usedAt_(ring_layout::usedAddress(base, queueSize, alignment)), base_(base),
      n_(queueSize) {
    descriptors_ = device_.createMemory(base, ring_layout::descriptorBytes(n_), false);
    available_ = device_.createMemory(base + ring_layout::descriptorBytes(n_), ring_layout::availableBytes(n_), false);
    used_ = device_.createMemory(usedAt_, ring_layout::usedBytes(n_), true);
}

Ring::~Ring() {
    spare_.reset();
    device_.destroyMemory(std::move(descriptors_));
    device_.destroyMemory(std::move(available_));
    device_.destroyMemory(std::move(used_));
}

// The result tells whether the queue is still ready after the read; on false the bytes must not be
// used.
bool Ring::readField(Memory& area, uint64_t offset, void* out, uint32_t bytes) {
    area.readField(offset, static_cast<uint8_t*>(out), bytes);
    return device_.queueReady();
}

namespace {
uint16_t le16(const uint8_t* b) { return uint16_t(b[0] | (b[1] << 8)); }
} // namespace

// Returns 0xFFFF for "nothing to fetch". No real head can equal it, since heads are below n_,
// itself at most 0xFFFF.
uint16_t Ring::nextAvailable() {
    if (n_ == 0) return 0xFFFF;
    uint8_t flags[2] = {}, idx[2] = {};
    readField(*available_, 0, flags, 2);
    readField(*available_, 2, idx, 2);
    if (!device_.queueReady()) return 0xFFFF;
    const uint16_t f = le16(flags);
    if (f > 1) {
        model_.report(0, "Virtio available ring flags unrecognised (0x%04x). Not fetching descriptor.\n", f);
        device_.setQueueReady(false);
        return 0xFFFF;
    }
    // Compared for equality, not order, so the counters may wrap from 65535 to 0.
    if (availableIndex == le16(idx)) return 0xFFFF;
    // With index 9 and a queue of 8 this is slot 1, read at offset 4 + 2 = 6.
    const uint32_t slot = availableIndex % n_;
    ++availableIndex;
    uint8_t head[2] = {};
    if (!readField(*available_, 4 + 2ull * slot, head, 2)) return 0xFFFF;
    const uint16_t h = le16(head);
    if (h < n_) return h;
    model_.report(0, "Invalid ring index(%u), too large (max %u)!", unsigned(h), unsigned(n_));
    device_.setQueueReady(false);
    return 0xFFFF;
}

std::unique_ptr<MemoryStream> Ring::nextChain() {
    const uint16_t head = nextAvailable();
    if (head == 0xFFFF) return nullptr;
    std::unique_ptr<MemoryStream> stream = std::move(spare_);
    if (stream) stream->restart(head);
    else stream = std::make_unique<MemoryStream>(device_, head);
    uint32_t d = head;
    // A chain holds at most N descriptors; a longer walk loops.
    for (uint32_t visited = 0;; ++visited) {
        // Checked before the read: in a queue of 4, a fifth descriptor is refused.
        if (visited >= n_) {
            model_.report(0, "Virtio descriptor chain at %u is longer than the queue (%u). Ignoring chain.\n", unsigned(head),
                          unsigned(n_));
            device_.setQueueReady(false);
            return nullptr;
        }
        uint8_t raw[16] = {};
        // A next beyond the table reads past the area's end, at the same place in target memory.
        if (!readField(*descriptors_, 16ull * d, raw, 16)) return nullptr;
        const ring_layout::Descriptor desc = ring_layout::decodeDescriptor(raw);
        // Flag bits: 1 means another descriptor follows, 2 that the device writes the buffer, 4 an
        // indirect table.
        if (desc.flags & 4) {
            model_.report(0, "Virtio descriptor %d has unsupported INDIRECT flag set. Ignoring descriptor.\n", int(d));
            device_.setQueueReady(false);
            return nullptr;
        }
        if (desc.flags > 3) {
            model_.report(0, "Virtio descriptor %d has unknown flags set (0x%04x). Ignoring descriptor.\n", int(d),
                          unsigned(desc.flags));
            device_.setQueueReady(false);
            return nullptr;
        }
        stream->addArea(desc.address, desc.length, (desc.flags & 2) != 0);
        if (!device_.queueReady()) return nullptr;
        if (!(desc.flags & 1)) break;
        // The walk's bound above ends a chain that never stops.
        d = desc.next;
    }
    return device_.queueReady() ? std::move(stream) : nullptr;
}

// The order matters: the element is written first and the index last, because the new index is
// what tells the target that the element is there.
void Ring::putUsedElement(uint32_t id, uint32_t length) {
    if (!device_.queueReady() || n_ == 0) return;
    // With index 10 and a queue of 8 this is slot 2, at offset 4 + 16 = 20.
    const uint32_t slot = usedIndex % n_;
    uint8_t e[8];
    const uint32_t id16 = id & 0xFFFF;
    for (int i = 0; i < 4; ++i) {
        e[i] = uint8_t(id16 >> (8 * i));
        e[4 + i] = uint8_t(length >> (8 * i));
    }
    used_->writeField(4 + 8ull * slot, e, 8);
    if (!device_.queueReady()) return;
    ++usedIndex;
    uint8_t idx[2] = {uint8_t(usedIndex), uint8_t(usedIndex >> 8)};
    used_->writeField(2, idx, 2);
}

void Ring::putUsed(std::unique_ptr<MemoryStream> stream) {
    if (!stream) return;
    // Must precede the restart, which resets the stream for another chain.
    putUsedElement(stream->id(), stream->usedLength);
    // Emptied now, its areas given back as its destruction would, and kept for the next chain:
    // a request then allocates no stream.
    stream->restart(0);
    spare_ = std::move(stream);
}

// The two indexes are the only state saved; base address and size come from the constructor.
void Ring::serialize(cp::SerializationInterface* s) {
    s->field("available_index", &availableIndex);
    s->field("used_index", &usedIndex);
}

void Ring::serialize(const char* name, cp::SerializationInterface* s) {
    // Without a name the fields go directly into the object already open.
    if (name) s->start_object(name);
    serialize(s);
    if (name) s->end_object(name);
}

} // namespace mfw_virtio
