/*
 * Builds and reads the tagged packets in fixed memory without allocating for the packet itself.
 * The encoder needs begin() first, then keeps the length byte in step with each accepted item, so
 * its bytes form a valid packet after every append. The decoder only borrows its bytes, which must
 * outlive it, and finds every item by walking from offset 2.
 */
#include "tracedock/trace_packet.h"

#include <cstdio>
#include <cstring>

namespace tracedock {

bool TraceEncoder::append(uint8_t tag, const void* value, uint32_t n) {
    // A length below 2 means begin() has not run. Testing n against 255 first keeps the sum from
    // overflowing. One item after the header can carry 95 bytes, as 2 + 2 + 95 = 99.
    if (length_ < 2 || n > 255 || length_ + 2 + n > kMaxPacketBytes)
        return false;
    bytes_[length_] = tag;
    bytes_[length_ + 1] = static_cast<uint8_t>(n);
    if (n)
        std::memcpy(bytes_ + length_ + 2, value, n);
    length_ += 2 + n;
    bytes_[1] = static_cast<uint8_t>(length_);
    return true;
}

bool TraceEncoder::addBool(bool value) {
    uint8_t v = value ? 1 : 0;
    return append(kTagBool, &v, 1);
}

bool TraceEncoder::addBytes(const void* data, uint32_t n) { return append(kTagText, data, n); }

bool TraceEncoder::addText(const char* text) {
    return append(kTagText, text, static_cast<uint32_t>(std::strlen(text)));
}

bool TraceEncoder::addTextZ(const char* text) {
    return append(kTagText, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

void TraceEncoder::dump() const {
    std::printf("Trace packet");
    for (uint32_t i = 0; i < length_; ++i)
        std::printf(" %02x", bytes_[i]);
    std::printf("\n");
}

uint32_t TraceDecoder::packetLength() const {
    if (!available_ || !isDecodableType(data_[0]) || available_ < 2)
        return 0;
    return data_[1] < available_ ? data_[1] : available_;
}

bool TraceDecoder::isComplete() const {
    // Stricter than packetLength(), which also accepts a packet that is cut off or shorter than 8
    // bytes.
    return available_ >= 2 && isDecodableType(data_[0]) && data_[1] >= 8 && available_ >= data_[1];
}

uint32_t TraceDecoder::itemOffset(uint32_t i) const {
    if (!packetLength())
        return 0;
    uint32_t off = 2;
    for (uint32_t k = 0;; ++k) {
        // An item belongs to the packet when it begins before the length byte's end; its bytes
        // are read only where they have arrived.
        if (off >= data_[1] || off + 2 > available_)
            return 0;
        // Each step moves on by at least 2, so the walk ends even over items of size 0.
        const uint32_t size = data_[off + 1];
        if (k == i)
            return off + 2 + size <= available_ ? off : 0;
        off += 2 + size;
    }
}

uint32_t TraceDecoder::itemInt(uint32_t i) const {
    const uint32_t off = itemOffset(i);
    if (!off)
        return 0;
    // Every value byte is added in, folded onto 32 bits: bytes 4 to 7 of an 8-byte item land
    // on bytes 0 to 3.
    const uint32_t n = data_[off + 1];
    // An 8-byte item holding 0x0000000100000002 therefore gives 2 + 1 = 3.
    uint32_t v = 0;
    for (uint32_t k = 0; k < n; ++k)
        v += uint32_t(data_[off + 2 + k]) << (8 * (k % 4));
    return v;
}

std::string TraceDecoder::itemText(uint32_t i) const {
    const uint32_t off = itemOffset(i);
    if (!off)
        return "not_found";
    const char* p = reinterpret_cast<const char*>(data_ + off + 2);
    const uint32_t n = data_[off + 1];
    const void* z = std::memchr(p, 0, n);
    return std::string(p, z ? static_cast<const char*>(z) - p : n);
}

} // namespace tracedock
