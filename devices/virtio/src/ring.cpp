#include "cp/serialization.h"
#include "virtio/legacy.h"

namespace mfw_virtio {

namespace ring_layout {

uint64_t usedAddress(uint64_t base, uint32_t n, uint32_t alignment) {
    const uint64_t end = base + descriptorBytes(n) + availableBytes(n);
    if (alignment == 0) return end;
    const uint64_t a = alignment;
    return (end + a - 1) & ~(a - 1);
}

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
    : device_(device), model_(model), descriptorsAt_(base), availableAt_(base + ring_layout::descriptorBytes(queueSize)),
      usedAt_(ring_layout::usedAddress(base, queueSize, alignment)), base_(base), n_(queueSize) {}

bool Ring::readField(uint64_t address, void* out, uint32_t bytes) {
    model_.readMemory(address, bytes, static_cast<uint8_t*>(out));
    return device_.queueReady();
}

namespace {
uint16_t le16(const uint8_t* b) { return uint16_t(b[0] | (b[1] << 8)); }
} // namespace

uint16_t Ring::nextAvailable() {
    if (n_ == 0) return 0xFFFF;
    uint8_t flags[2] = {}, idx[2] = {};
    readField(availableAt_, flags, 2);
    readField(availableAt_ + 2, idx, 2);
    if (!device_.queueReady()) return 0xFFFF;
    const uint16_t f = le16(flags);
    if (f > 1) {
        model_.report(0, "Virtio available ring flags unrecognised (0x%04x). Not fetching descriptor.\n", f);
        device_.setQueueReady(false);
        return 0xFFFF;
    }
    if (availableIndex == le16(idx)) return 0xFFFF;
    const uint32_t slot = availableIndex % n_;
    ++availableIndex;
    uint8_t head[2] = {};
    if (!readField(availableAt_ + 4 + 2ull * slot, head, 2)) return 0xFFFF;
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
        if (visited >= n_) {
            model_.report(0, "Virtio descriptor chain at %u is longer than the queue (%u). Ignoring chain.\n", unsigned(head),
                          unsigned(n_));
            device_.setQueueReady(false);
            return nullptr;
        }
        uint8_t raw[16] = {};
        if (!readField(descriptorsAt_ + 16ull * d, raw, 16)) return nullptr;
        const ring_layout::Descriptor desc = ring_layout::decodeDescriptor(raw);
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
        // A next beyond the table is the descriptor at its place past it; the bound above ends the walk.
        d = desc.next;
    }
    return device_.queueReady() ? std::move(stream) : nullptr;
}

void Ring::putUsedElement(uint32_t id, uint32_t length) {
    if (!device_.queueReady() || n_ == 0) return;
    const uint32_t slot = usedIndex % n_;
    uint8_t e[8];
    const uint32_t id16 = id & 0xFFFF;
    for (int i = 0; i < 4; ++i) {
        e[i] = uint8_t(id16 >> (8 * i));
        e[4 + i] = uint8_t(length >> (8 * i));
    }
    model_.writeMemory(usedAt_ + 4 + 8ull * slot, 8, e);
    if (!device_.queueReady()) return;
    ++usedIndex;
    uint8_t idx[2] = {uint8_t(usedIndex), uint8_t(usedIndex >> 8)};
    model_.writeMemory(usedAt_ + 2, 2, idx);
}

void Ring::putUsed(std::unique_ptr<MemoryStream> stream) {
    if (!stream) return;
    putUsedElement(stream->id(), stream->usedLength);
    // Emptied now, as its destruction would, and kept for the next chain: a request then
    // allocates no stream and no areas.
    stream->restart(0);
    spare_ = std::move(stream);
}

void Ring::serialize(cp::SerializationInterface* s) {
    s->field("available_index", &availableIndex);
    s->field("used_index", &usedIndex);
}

} // namespace mfw_virtio
