// WebSocket frames: the standard's own sample, header sizes at the length steps, partial data,
// fragments with control frames between them, and lengths a peer must not get away with.
#include "dbgsrv/websocket_frame.h"

#include <gtest/gtest.h>

using namespace oniv;

namespace {
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
} // namespace

TEST(WebSocketFrame, TheMaskedSampleAndTheLengthSteps) {
    const std::string sample("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
    WebSocketFrame f;
    size_t n = 0;
    ASSERT_EQ(parseWebSocketFrame(bytes(sample), sample.size(), f, n), FrameStatus::Complete);
    EXPECT_EQ(f.payload, "Hello");
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(encodeWebSocketFrame(f), sample);
    for (size_t length : {size_t(125), size_t(126), size_t(65535), size_t(65536)}) {
        for (bool masked : {false, true}) {
            WebSocketFrame out(2, std::string(length, 'x'));
            out.masked = masked;
            out.maskingKey[0] = 9;
            const std::string wire = encodeWebSocketFrame(out);
            const size_t header = (length <= 125 ? 2 : length <= 65535 ? 4 : 10) + (masked ? 4 : 0);
            EXPECT_EQ(wire.size(), header + length) << length << masked;
            WebSocketFrame back;
            ASSERT_EQ(parseWebSocketFrame(bytes(wire), wire.size(), back, n), FrameStatus::Complete);
            EXPECT_EQ(back.payload, out.payload);
            // One byte short: wait for more, nothing taken.
            EXPECT_EQ(parseWebSocketFrame(bytes(wire), wire.size() - 1, back, n), FrameStatus::Incomplete);
            EXPECT_EQ(n, 0u);
        }
    }
}

// A record that holds no frame yet is a final one of opcode 15 with nothing in it: no text frame.
TEST(WebSocketFrame, ARecordWithoutAFrameHasOpcode15AndNoPayload) {
    const WebSocketFrame f;
    EXPECT_EQ(f.opcode, 15);
    EXPECT_TRUE(f.payload.empty());
    EXPECT_EQ(encodeWebSocketFrame(f), std::string("\x8f\x00", 2));
}

TEST(WebSocketFrame, FragmentsMakeOneMessageAndControlFramesBetweenThemAreKeptApart) {
    WebSocketFrame first(1, "Hel"), ping(9, "p"), last(0, "lo");
    first.fin = false;
    const std::string wire = encodeWebSocketFrame(first) + encodeWebSocketFrame(ping) + encodeWebSocketFrame(last);
    std::vector<WebSocketFrame> parts, controls;
    size_t n = 0;
    ASSERT_EQ(parseWebSocketFrameSet(bytes(wire), wire.size(), parts, controls, n), FrameStatus::Complete);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].payload + parts[1].payload, "Hello");
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].opcode, 9);
    EXPECT_EQ(n, wire.size());
    const std::string unfinished = encodeWebSocketFrame(first) + encodeWebSocketFrame(ping);
    EXPECT_EQ(parseWebSocketFrameSet(bytes(unfinished), unfinished.size(), parts, controls, n), FrameStatus::Incomplete);
    EXPECT_EQ(n, 0u);
    // Many fragments: no recursion to run out of stack.
    std::string many;
    WebSocketFrame fragment(1, "a");
    fragment.fin = false;
    many += encodeWebSocketFrame(fragment);
    fragment.opcode = 0;
    for (int i = 0; i < 200000; ++i) many += encodeWebSocketFrame(fragment);
    fragment.fin = true;
    many += encodeWebSocketFrame(fragment);
    ASSERT_EQ(parseWebSocketFrameSet(bytes(many), many.size(), parts, controls, n), FrameStatus::Complete);
    EXPECT_EQ(parts.size(), 200002u);
}

TEST(WebSocketFrame, LengthsBeyondTheCapAreRefusedNotWrapped) {
    // A 64-bit length that would wrap the frame's size, and one just over the cap.
    const std::string wrap("\x82\x7f\xff\xff\xff\xff\xff\xff\xff\xf8", 10);
    WebSocketFrame f;
    size_t n = 0;
    EXPECT_EQ(parseWebSocketFrame(bytes(wrap), wrap.size(), f, n), FrameStatus::TooLarge);
    std::string over("\x82\x7f\x00\x00\x00\x00\x10\x40\x00\x01", 10);
    EXPECT_EQ(parseWebSocketFrame(bytes(over), over.size(), f, n), FrameStatus::TooLarge);
}
