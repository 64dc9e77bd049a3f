// WebSocket frames (RFC 6455): decoding from received bytes and encoding for sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oniv {

// The largest payload taken from a peer, as for every other form of message; a larger one is
// refused with close code 1009.
constexpr uint64_t kMaxWebSocketPayload = 0x10400000;

struct WebSocketFrame {
    WebSocketFrame() = default;
    WebSocketFrame(uint8_t opcode, std::string payload) : opcode(opcode), payload(std::move(payload)) {}
    bool fin = true, rsv1 = false, rsv2 = false, rsv3 = false, masked = false;
    // 15, no opcode a peer sends: a record that holds no frame yet reads as none.
    uint8_t opcode = 15;
    uint8_t maskingKey[4] = {0, 0, 0, 0}; // meaningful when masked
    std::string payload; // unmasked
    bool isControl() const { return opcode & 0x8; }
};

enum class FrameStatus { Incomplete, Complete, TooLarge };

// One frame from the start of `data`; `consumed` is its size when complete (0 otherwise).
FrameStatus parseWebSocketFrame(const uint8_t* data, size_t size, WebSocketFrame& out, size_t& consumed);

// The frames of one message: data frames up to the first final one. Control frames that arrive
// between the fragments are put in `controls` in their order instead of ending the message.
// Nothing is consumed until the message is whole.
FrameStatus parseWebSocketFrameSet(const uint8_t* data, size_t size, std::vector<WebSocketFrame>& fragments,
                                  std::vector<WebSocketFrame>& controls, size_t& consumed);

std::string encodeWebSocketFrame(const WebSocketFrame& frame);

} // namespace oniv
