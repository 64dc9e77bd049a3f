#include "dbgsrv/websocket_frame.h"

namespace oniv {

FrameStatus parseWebSocketFrame(const uint8_t* data, size_t size, WebSocketFrame& out, size_t& consumed) {
    consumed = 0;
    if (size < 2) return FrameStatus::Incomplete;
    out.fin = data[0] & 0x80;
    out.rsv1 = data[0] & 0x40;
    out.rsv2 = data[0] & 0x20;
    out.rsv3 = data[0] & 0x10;
    out.opcode = data[0] & 0x0F;
    out.masked = data[1] & 0x80;
    size_t header = 2;
    uint64_t length = data[1] & 0x7F;
    if (length == 126) {
        header += 2;
        if (size < header) return FrameStatus::Incomplete;
        length = (uint64_t(data[2]) << 8) | data[3];
    } else if (length == 127) {
        header += 8;
        if (size < header) return FrameStatus::Incomplete;
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | data[i];
    }
    // Checked before any sum: a 64-bit length must not wrap the frame's size.
    if (length > kMaxWebSocketPayload) return FrameStatus::TooLarge;
    if (out.masked) {
        if (size < header + 4) return FrameStatus::Incomplete;
        for (int i = 0; i < 4; ++i) out.maskingKey[i] = data[header + i];
        header += 4;
    }
    if (size - header < length) return FrameStatus::Incomplete;
    out.payload.assign(reinterpret_cast<const char*>(data + header), size_t(length));
    if (out.masked)
        for (size_t i = 0; i < out.payload.size(); ++i) out.payload[i] = char(out.payload[i] ^ out.maskingKey[i % 4]);
    consumed = header + size_t(length);
    return FrameStatus::Complete;
}

FrameStatus parseWebSocketFrameSet(const uint8_t* data, size_t size, std::vector<WebSocketFrame>& fragments,
                                  std::vector<WebSocketFrame>& controls, size_t& consumed) {
    fragments.clear();
    controls.clear();
    consumed = 0;
    uint64_t total = 0;
    size_t at = 0;
    // A loop, not a recursion: a peer decides how many fragments there are.
    for (;;) {
        WebSocketFrame f;
        size_t n = 0;
        const FrameStatus s = parseWebSocketFrame(data + at, size - at, f, n);
        if (s != FrameStatus::Complete) {
            fragments.clear();
            controls.clear();
            return s;
        }
        at += n;
        if (f.isControl() && !fragments.empty()) {
            controls.push_back(std::move(f));
            continue;
        }
        total += f.payload.size();
        if (total > kMaxWebSocketPayload) return FrameStatus::TooLarge;
        const bool fin = f.fin;
        fragments.push_back(std::move(f));
        if (fin) break;
    }
    consumed = at;
    return FrameStatus::Complete;
}

std::string encodeWebSocketFrame(const WebSocketFrame& f) {
    std::string out;
    out += char((f.fin ? 0x80 : 0) | (f.rsv1 ? 0x40 : 0) | (f.rsv2 ? 0x20 : 0) | (f.rsv3 ? 0x10 : 0) | (f.opcode & 0x0F));
    const uint64_t l = f.payload.size();
    const uint8_t mask = f.masked ? 0x80 : 0;
    if (l <= 125) {
        out += char(mask | l);
    } else if (l <= 0xFFFF) {
        out += char(mask | 126);
        out += char(l >> 8);
        out += char(l & 0xFF);
    } else {
        out += char(mask | 127);
        for (int i = 7; i >= 0; --i) out += char((l >> (8 * i)) & 0xFF);
    }
    if (!f.masked) return out + f.payload;
    out.append(reinterpret_cast<const char*>(f.maskingKey), 4);
    for (size_t i = 0; i < f.payload.size(); ++i) out += char(f.payload[i] ^ f.maskingKey[i % 4]);
    return out;
}

} // namespace oniv
