// Packet buffers, the bounded read cursor and the checksums every layer of the user-mode network
// uses. Addresses are host-order uint32 inside the stack (ordering them numerically is ordering
// their network-order bytes); they become network order only on the wire and at host sockets.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace UserNetProxy {

// Thrown by the cursor when a field lies beyond the received bytes; Ethernet input drops the frame.
struct DecodingFailure {};

class PacketCursor {
public:
    PacketCursor(const uint8_t* data, int length) : p_(data), n_(length < 0 ? 0 : length) {}
    int remaining() const { return n_; }
    const uint8_t* data() const { return p_; }
    void need(int count) const {
        if (count < 0 || count > n_) throw DecodingFailure();
    }
    const uint8_t* take(int count) {
        need(count);
        const uint8_t* at = p_;
        p_ += count;
        n_ -= count;
        return at;
    }
    uint8_t u8() { return *take(1); }
    uint16_t u16() {
        const uint8_t* b = take(2);
        return uint16_t(b[0] << 8 | b[1]);
    }
    uint32_t u32() {
        const uint8_t* b = take(4);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    // Keeps only the first count bytes (count above the remaining keeps all).
    void limit(int count) {
        if (count >= 0 && count < n_) n_ = count;
    }
    uint16_t checksum(int count) const;

private:
    const uint8_t* p_;
    int n_;
};

class PacketBuffer {
public:
    PacketBuffer() { bytes_.reserve(1600); }
    int length() const { return int(bytes_.size()); }
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }
    // Room for count bytes at position (-1: at the end); the length grows to cover it.
    uint8_t* reserve(int count, int position = -1) {
        const size_t at = position < 0 ? bytes_.size() : size_t(position);
        if (at + size_t(count) > bytes_.size()) bytes_.resize(at + size_t(count));
        return bytes_.data() + at;
    }
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v) {
        bytes_.push_back(uint8_t(v >> 8));
        bytes_.push_back(uint8_t(v));
    }
    void u32(uint32_t v) {
        u16(uint16_t(v >> 16));
        u16(uint16_t(v));
    }
    void append(const uint8_t* data, int count) {
        if (count > 0) bytes_.insert(bytes_.end(), data, data + count);
    }
    void put16(int at, uint16_t v) {
        bytes_[size_t(at)] = uint8_t(v >> 8);
        bytes_[size_t(at) + 1] = uint8_t(v);
    }
    uint16_t checksum(int count) const;

private:
    std::vector<uint8_t> bytes_;
};

// The leading bytes of an arriving datagram (header and up to 64 bytes of data), quoted by ICMP errors.
struct SavedHeader {
    uint8_t bytes[124] = {};
    uint32_t count = 0;
};

// RFC 1071 over the first count bytes; 0xffff for count <= 0. Throws past available.
uint16_t internet_checksum(const uint8_t* data, int available, int count);
// TCP or UDP checksum with the IPv4 pseudo-header (addresses in host order); 0 for a sound segment.
uint16_t transport_checksum(uint32_t source, uint32_t destination, uint8_t protocol, const uint8_t* segment,
                            int length);

inline uint16_t PacketCursor::checksum(int count) const { return internet_checksum(p_, n_, count); }
inline uint16_t PacketBuffer::checksum(int count) const { return internet_checksum(data(), length(), count); }

inline uint32_t get32(const uint8_t* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline uint16_t get16(const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); }

} // namespace UserNetProxy
