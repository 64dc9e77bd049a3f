#include "stublink/rsp_framing.h"

#include <cstdio>
#include <cstring>

#include "vqm/peer_text.h"

namespace stublink {

namespace {

unsigned hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

} // namespace

bool RspPacketDecoder::addData(const uint8_t* bytes, uint32_t count) {
    if (uint64_t(rxFill_) + count >= kFrameBytes) {
        // What is pending can no longer become a packet the client may send (the packet
        // size it was told is half the buffer): drop it too, so later packets get through.
        clear();
        return false;
    }
    std::memcpy(rx_ + rxFill_, bytes, count);
    rxFill_ += count;
    return true;
}

bool RspPacketDecoder::findPacket() {
    consumeLength_ = 0;
    for (uint32_t i = 0; i < rxFill_; ++i) {
        const uint8_t c = rx_[i];
        if (c == '+' || c == '-' || c == 0x03) {
            packet_[0] = static_cast<char>(c);
            packet_[1] = 0;
            packetStart_ = i;
            packetEnd_ = i + 1;
            packetLength_ = 1;
            consumeLength_ = i + 1;
            return true;
        }
        if (c != '$')
            continue;
        const void* hash = std::memchr(rx_ + i + 1, '#', rxFill_ - i - 1);
        if (!hash)
            return false;
        const uint32_t e = static_cast<uint32_t>(static_cast<const uint8_t*>(hash) - rx_);
        if (e + 2 >= rxFill_)
            return false;
        packetStart_ = i;
        packetEnd_ = e;
        const uint32_t n = e - i - 1;
        unsigned sum = 0;
        for (uint32_t k = i + 1; k < e; ++k)
            sum += rx_[k];
        sum &= 0xFF;
        const unsigned got = hexDigit(rx_[e + 1]) << 4 | hexDigit(rx_[e + 2]);
        consumeLength_ = e + 3; // also what damaged() tells when the sum fails
        if (sum != got) {
            // What is pending is the client's: its control bytes are shown escaped.
            std::printf("\nchecksum failed calc:%x != %x data:%s\n", sum, got,
                        vqm::PeerText(reinterpret_cast<const char*>(rx_), rxFill_, rxFill_).c_str());
            packetLength_ = 0;
            return false;
        }
        std::memcpy(packet_, rx_ + i + 1, n);
        packet_[n] = 0;
        packetLength_ = n;
        return true;
    }
    return false;
}

void RspPacketDecoder::consumePacket() {
    if (consumeLength_ > rxFill_)
        consumeLength_ = rxFill_;
    std::memmove(rx_, rx_ + consumeLength_, rxFill_ - consumeLength_);
    rxFill_ -= consumeLength_;
    consumeLength_ = 0;
    packetLength_ = 0;
}

bool RspPacketEncoder::encode(const char* payload, uint32_t n) {
    if (uint64_t(n) + 4 > kFrameBytes)
        return false;
    static const char kHex[] = "0123456789abcdef";
    frame_[0] = '$';
    unsigned sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        frame_[1 + i] = static_cast<uint8_t>(payload[i]);
        sum += static_cast<uint8_t>(payload[i]);
    }
    frame_[n + 1] = '#';
    frame_[n + 2] = static_cast<uint8_t>(kHex[(sum >> 4) & 0xF]);
    frame_[n + 3] = static_cast<uint8_t>(kHex[sum & 0xF]);
    frameLength_ = n + 4;
    if (frameLength_ < kFrameBytes)
        frame_[frameLength_] = 0;
    return true;
}

} // namespace stublink
