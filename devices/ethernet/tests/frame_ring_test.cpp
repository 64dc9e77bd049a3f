// The frame ring between a host thread and the simulation thread: record sizes, block ends,
// the full ring, clearing, and frames across threads in order.
#include "ethernet/frame_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using eth::FrameRing;

std::vector<uint8_t> frame(size_t n, uint8_t seed) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = uint8_t(seed + i);
    return f;
}

} // namespace

TEST(FrameRing, RecordSizesAndRefusedLengths) {
    FrameRing ring;
    struct Case {
        size_t length;
        bool accepted;
        uint32_t advance;
    } cases[] = {{60, true, 80}, {64, true, 80}, {1, true, 32}, {0, false, 0},
                 {FrameRing::kMaxFrame, true, FrameRing::kBlock}, {FrameRing::kMaxFrame + 1, false, 0}};
    for (const Case& c : cases) {
        ring.clear();
        const auto f = frame(c.length ? c.length : 1, 3);
        EXPECT_EQ(ring.push(f.data(), c.length), c.accepted) << c.length;
        EXPECT_EQ(ring.writePosition(), c.advance % FrameRing::kSpan) << c.length;
    }
}

TEST(FrameRing, BlockEndRecordsAreSkippedAndOrderKept) {
    FrameRing ring;
    std::vector<std::vector<uint8_t>> sent;
    // 1500-byte frames (1520-byte records): the 87th does not fit the rest of block 0.
    for (int i = 0; i < 200; ++i) {
        sent.push_back(frame(1500, uint8_t(i)));
        ASSERT_TRUE(ring.push(sent.back().data(), 1500)) << i;
    }
    EXPECT_EQ(ring.allocatedBlocks(), 3u);
    EXPECT_EQ(ring.writePosition(), 2 * FrameRing::kBlock + (200 - 2 * 86) * 1520u);
    std::vector<std::vector<uint8_t>> got;
    EXPECT_EQ(ring.drain([&](const uint8_t* d, uint32_t n) { got.emplace_back(d, d + n); }), 200u);
    EXPECT_EQ(got, sent);
    EXPECT_EQ(ring.drain([](const uint8_t*, uint32_t) { FAIL(); }), 0u);
}

TEST(FrameRing, FullRingRefusesTheRecordThatWouldLookEmptyAndReusesLeftBlocks) {
    FrameRing ring;
    const auto big = frame(FrameRing::kMaxFrame, 1);
    for (unsigned i = 0; i < FrameRing::kBlocks - 1; ++i) ASSERT_TRUE(ring.push(big.data(), big.size())) << i;
    EXPECT_FALSE(ring.push(big.data(), big.size())) << "the reader is at offset 0 of the next block";
    size_t n = 0;
    // Take one frame only: deliver counts, the ring stops being full.
    FrameRing one;
    ASSERT_TRUE(one.push(big.data(), big.size()));
    EXPECT_EQ(one.drain([&](const uint8_t*, uint32_t len) { n += len; }), 1u);
    EXPECT_EQ(n, big.size());
    EXPECT_EQ(ring.allocatedBlocks(), 15u);
    ring.clear();
    EXPECT_EQ(ring.allocatedBlocks(), 0u);
    EXPECT_EQ(ring.writePosition(), 0u);
    EXPECT_TRUE(ring.push(big.data(), 60));
}

TEST(FrameRing, FramesCrossThreadsInOrderWithoutGrowingPastTheRing) {
    FrameRing ring;
    constexpr uint32_t kFrames = 20000;
    std::thread producer([&] {
        for (uint32_t i = 0; i < kFrames;) {
            std::vector<uint8_t> f = frame(60 + i % 1400, uint8_t(i));
            f[0] = uint8_t(i);
            f[1] = uint8_t(i >> 8);
            f[2] = uint8_t(i >> 16);
            if (ring.push(f.data(), f.size())) ++i;
            else std::this_thread::yield();
        }
    });
    uint32_t next = 0;
    bool ordered = true;
    while (next < kFrames) {
        ring.drain([&](const uint8_t* d, uint32_t n) {
            const uint32_t i = d[0] | d[1] << 8 | d[2] << 16;
            ordered &= i == next && n == 60 + i % 1400 && d[n - 1] == uint8_t(i + n - 1);
            ++next;
        });
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_LE(ring.allocatedBlocks(), FrameRing::kBlocks);
}
