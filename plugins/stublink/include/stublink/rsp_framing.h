// Framing of the GDB remote serial protocol: "$payload#xx" packets, "+", "-" and the
// interrupt byte 0x03. Fixed buffers; nothing is allocated, nothing is printed.
#pragma once

#include <cstdint>
#include <utility>

namespace stublink {

constexpr uint32_t kFrameBytes = 8192;

class RspPacketDecoder {
public:
    enum Result { kNone, kPacket, kBadChecksum };

    // Appends a received chunk; false when it does not fit: it is dropped whole (the caller
    // says "packet buffer overrun, data lost").
    bool addData(const uint8_t* bytes, uint32_t count);
    // Finds the next packet of the pending data. kBadChecksum: a damaged frame, which
    // consumePacket() drops like a packet; its sums are checksums() until the next call.
    Result findPacket();
    // The computed and the received checksum of the damaged frame found last.
    std::pair<unsigned, unsigned> checksums() const { return {computed_, received_}; }
    const uint8_t* pendingData() const { return rx_; }
    const char* getPacket() const { return packet_; }
    uint32_t getPacketLength() const { return packetLength_; }
    void consumePacket();
    void clear() { rxFill_ = packetLength_ = consumeLength_ = 0; }
    uint32_t pending() const { return rxFill_; }

private:
    uint8_t rx_[kFrameBytes];
    uint32_t rxFill_ = 0;
    char packet_[kFrameBytes];
    uint32_t packetLength_ = 0;
    uint32_t consumeLength_ = 0;
    unsigned computed_ = 0, received_ = 0;
};

class RspPacketEncoder {
public:
    // "$", the payload, "#" and the checksum; false when the frame would exceed the buffer.
    bool encode(const char* payload, uint32_t n);
    const uint8_t* frame() const { return frame_; }
    uint32_t frameLength() const { return frameLength_; }

private:
    uint8_t frame_[kFrameBytes];
    uint32_t frameLength_ = 0;
};

} // namespace stublink
