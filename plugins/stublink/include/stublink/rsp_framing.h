// Framing of the GDB remote serial protocol: "$payload#xx" packets, "+", "-" and the
// interrupt byte 0x03. Fixed buffers; nothing is allocated.
#pragma once

#include <cstdint>

namespace stublink {

constexpr uint32_t kFrameBytes = 8192;

class RspPacketDecoder {
public:
    virtual ~RspPacketDecoder() = default;
    // Appends a received chunk; false when it does not fit: it is dropped whole (the caller
    // says "packet buffer overrun, data lost").
    bool addData(const uint8_t* bytes, uint32_t count);
    // True when the pending data holds a complete, intact packet after the bytes stepped over;
    // sets packetStart, packetEnd, packetLength and consumeLength. A frame whose checksum
    // fails prints "checksum failed ..." and answers false, and damaged() then says so: the
    // caller drops it with consumePacket() so that it does not hold up the frames behind it.
    bool findPacket();
    // A failed frame is the only miss that leaves something to consume.
    bool damaged() const { return consumeLength_ != 0; }
    const uint8_t* pendingData() const { return rx_; }
    const char* getPacket() const { return packet_; }
    uint32_t getPacketLength() const { return packetLength_; }
    uint32_t packetStart() const { return packetStart_; }
    uint32_t packetEnd() const { return packetEnd_; }
    void consumePacket();
    void clear() { rxFill_ = packetLength_ = consumeLength_ = 0; }
    uint32_t pending() const { return rxFill_; }

private:
    uint8_t rx_[kFrameBytes];
    uint32_t rxFill_ = 0;
    char packet_[kFrameBytes];
    uint32_t packetLength_ = 0;
    uint32_t consumeLength_ = 0;
    uint32_t packetStart_ = 0;
    uint32_t packetEnd_ = 0;
};

class RspPacketEncoder {
public:
    virtual ~RspPacketEncoder() = default;
    // "$", the payload, "#" and the checksum; false when the frame would exceed the buffer.
    bool encode(const char* payload, uint32_t n);
    const uint8_t* frame() const { return frame_; }
    uint32_t frameLength() const { return frameLength_; }

private:
    uint8_t frame_[kFrameBytes];
    uint32_t frameLength_ = 0;
};

} // namespace stublink
