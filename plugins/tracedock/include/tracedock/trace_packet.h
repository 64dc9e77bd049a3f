// The small tagged packets of the trace server: what its capture buffer holds and what
// crosses its connection. A packet is a type byte, a length byte (header included) and
// items of (tag, size, value); at most 99 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace tracedock {

enum PacketType : uint8_t {
    kNamedEvent = 0x10,
    kSetConfig = 0x11,
    kStatusEvent = 0x12,
    kReset = 0x13,
    kStart = 0x14,
    kStop = 0x15,
    kRequestData = 0x16,
    kSlotRecord = 0x20, // + slot 0..15
};

enum ItemTag : uint8_t { kTagInt = 2, kTagBool = 3, kTagText = 22 };

constexpr uint32_t kMaxPacketBytes = 99;

// Builds one packet on the stack. A refused append leaves the packet as it was.
class TraceEncoder {
public:
    TraceEncoder() = default;
    void begin(uint8_t type) {
        bytes_[0] = type;
        bytes_[1] = 2;
        length_ = 2;
    }
    bool addInt8(uint8_t value) { return addInt(value, 1); }
    bool addInt32(uint32_t value) { return addInt(value, 4); }
    bool addInt64(uint64_t value) { return addInt(value, 8); }
    bool addBool(bool value);
    bool addBytes(const void* data, uint32_t n);
    bool addText(const char* text);
    bool addTextZ(const char* text);
    const uint8_t* data() const { return bytes_; }
    uint32_t size() const { return length_; }
    void dump() const;

private:
    // Inline: the record callback builds a packet for every executed instruction.
    bool addInt(uint64_t value, unsigned bytes) {
        if (length_ < 2 || length_ + 2 + bytes > kMaxPacketBytes)
            return false;
        uint8_t* p = bytes_ + length_;
        p[0] = kTagInt;
        p[1] = static_cast<uint8_t>(bytes);
        for (unsigned i = 0; i < bytes; ++i)
            p[2 + i] = static_cast<uint8_t>(value >> (8 * i));
        length_ += 2 + bytes;
        bytes_[1] = static_cast<uint8_t>(length_);
        return true;
    }
    bool append(uint8_t tag, const void* value, uint32_t n);

    uint8_t bytes_[104];
    uint32_t length_ = 0;
};

// Reads one packet in place, never beyond the bytes present.
class TraceDecoder {
public:
    TraceDecoder(const uint8_t* data, uint32_t available) : data_(data), available_(available) {}

    static bool isDecodableType(uint8_t t) { return (t >= 0x20 && t <= 0x2F) || (t >= 0x10 && t <= 0x16); }
    static bool isPacketStart(uint8_t t, uint8_t len) { return len >= 8 && isDecodableType(t); }

    // 0 when nothing is available or byte 0 is no decodable type; else min(byte 1, available).
    uint32_t packetLength() const;
    uint8_t type() const { return available_ ? data_[0] : 0; }
    bool isComplete() const;
    // Offset of item i, or 0 when it does not lie wholly inside the packet.
    uint32_t itemOffset(uint32_t i) const;
    // Integer item i as a 32-bit sum of its bytes, byte k shifted by 8 x (k mod 4): the
    // little-endian value for items of up to 4 bytes; 0 when absent.
    uint32_t itemInt(uint32_t i) const;
    // Text item i up to its size (a terminating zero inside it ends it); "not_found" when absent.
    std::string itemText(uint32_t i) const;

private:
    const uint8_t* data_;
    uint32_t available_;
};

} // namespace tracedock
