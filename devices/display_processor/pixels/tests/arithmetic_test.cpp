// Blending, lookup tables, bit strings and the packet FIFO.
#include "dplib/bits.h"
#include "dplib/blend.h"
#include "dplib/packet_fifo.h"

#include <gtest/gtest.h>

#include <vector>

using namespace DPU_V1;
using dplib::pixel_t;

namespace {

TEST(PixelBlend, Examples) {
    const pixel_t white128{0xFFF0, 0xFFF0, 0xFFF0, 0x8000}, black{0, 0, 0, 0xFF00};
    const pixel_t opaqueFg{0x1230, 0x4560, 0x7890, 0xFF00}, clearFg{0x1230, 0x4560, 0x7890, 0x0000};
    const pixel_t bg{0x0100, 0x0200, 0x0300, 0x4400};
    struct Case {
        const char* name;
        bool single;
        pixel_t fg, bg;
        uint8_t a, m, p;
        pixel_t expect;
    } cases[] = {
        {"alpha 255 keeps the foreground", false, opaqueFg, bg, 255, 0, 0, opaqueFg},
        {"alpha 0 keeps the background", false, clearFg, bg, 255, 0, 0, bg},
        {"alpha 128 over black", false, white128, black, 255, 0, 0, {0x8070, 0x8070, 0x8070, 0}},
        // e = 128 * 128 >> 8 = 64: weights 1028 and 3067.
        {"alpha 128 with plane alpha 128", false, white128, black, 128, 0, 0,
         {uint16_t((0xFFF0 * 1028u) >> 16 << 4), uint16_t((0xFFF0 * 1028u) >> 16 << 4),
          uint16_t((0xFFF0 * 1028u) >> 16 << 4), 0}},
        // The ignore flag: the plane alpha alone, whatever the pixel's.
        {"ignore flag", false, {0xFFF0, 0, 0, 0x0000}, black, 64, 1, 0,
         {uint16_t((0xFFF0 * expandWeight(64)) >> 16 << 4), 0, 0, 0}},
        {"ignore flag, opaque pixel", false, {0xFFF0, 0, 0, 0xFF00}, black, 64, 1, 0,
         {uint16_t((0xFFF0 * expandWeight(64)) >> 16 << 4), 0, 0, 0}},
        // Premultiplied: the foreground weight is the plane alpha's (4095), the background's 2039.
        {"premultiplied", false, white128, {0x1000, 0, 0, 0xFF00}, 255, 0, 1,
         {uint16_t(std::min<uint32_t>((0xFFF0u * 4095 + 0x1000u * 2039) >> 16, 4095) << 4),
          uint16_t((0xFFF0u * 4095) >> 16 << 4), uint16_t((0xFFF0u * 4095) >> 16 << 4), 0}},
        {"single alpha, plane alpha", true, {0xFFF0, 0xFFF0, 0xFFF0, 0}, black, 128, 1, 0,
         {0x8070, 0x8070, 0x8070, 0}},
        {"single alpha, pixel alpha", true, white128, black, 0, 0, 0, {0x8070, 0x8070, 0x8070, 0}},
        {"single alpha, premultiplied", true, white128, black, 0, 0, 1,
         {uint16_t((0xFFF0u * 4095) >> 16 << 4), uint16_t((0xFFF0u * 4095) >> 16 << 4),
          uint16_t((0xFFF0u * 4095) >> 16 << 4), 0}},
        {"single alpha, opaque", true, opaqueFg, bg, 0, 0, 0, opaqueFg},
        {"single alpha, plane alpha 0", true, opaqueFg, bg, 0, 1, 0, bg},
    };
    for (const Case& c : cases) {
        pixel_t out{9, 9, 9, 9};
        if (c.single)
            blendOverSingleAlpha(c.fg, c.bg, out, c.a, c.m, c.p);
        else
            blendOver(c.fg, c.bg, out, c.a, c.m, c.p);
        EXPECT_EQ(c.expect, out) << c.name << std::hex << " got " << out.c0 << " " << out.c1 << " " << out.c2 << " "
                                 << out.c3;
    }
    EXPECT_EQ(0x808u, expandWeight(128));
    EXPECT_EQ(0x7F7u, expandWeight(127));
    EXPECT_EQ(4095u, expandWeight(255));
    // The output may be the background itself.
    pixel_t acc = black;
    blendOver(white128, acc, acc, 255, 0, 0);
    EXPECT_EQ((pixel_t{0x8070, 0x8070, 0x8070, 0}), acc);
}

TEST(PixelLut, UniformAndSegmented) {
    std::vector<uint16_t> table(65);
    for (int i = 0; i < 65; ++i) table[i] = uint16_t(i * 64);
    table[64] = 4095;
    // 4095 interpolates between entries 63 and 64 with fraction 63.
    const int32_t low = 63 * 64, t = (4095 - low) * 63;
    EXPECT_EQ(uint16_t(low + (t >> 6) + ((t >> 5) & 1)), lookupUniformLut(4095, table.data()));
    EXPECT_EQ(0, lookupUniformLut(0, table.data()));
    EXPECT_EQ(100, lookupUniformLut(100, table.data()));
    // Bits above 12 of an entry do not count; results above 4095 clamp.
    std::vector<uint16_t> high(65, 0xFFFF);
    EXPECT_EQ(4095, lookupUniformLut(1000, high.data()));
    // Halfway rounds up: entries 0 and 3, fraction 32 -> 1.5 -> 2.
    std::vector<uint16_t> small(65, 0);
    small[1] = 3;
    EXPECT_EQ(2, lookupUniformLut(32, small.data()));
    // A falling table: entries 10 and 0 at fraction 32 give 5.
    std::vector<uint16_t> fall(65, 0);
    fall[0] = 10;
    EXPECT_EQ(5, lookupUniformLut(32, fall.data()));
    const uint64_t px = dplib::toWord({0x0640, 0xFFF0, 0x0000, 0xAB00});
    const uint64_t mapped = applyUniformLut(px, table.data());
    EXPECT_EQ(0xAB00u, mapped >> 48);
    EXPECT_EQ(0x0640u, mapped & 0xFFFF);
    EXPECT_EQ(uint64_t(lookupUniformLut(4095, table.data())) << 4, (mapped >> 16) & 0xFFFF);

    LutSegments segs{8, {{16, 4}, {16, 4}, {32, 4}, {64, 4}, {128, 4}, {256, 4}, {512, 16}, {3072, 24}}};
    std::vector<uint16_t> st(4 + 4 + 4 + 4 + 4 + 4 + 16 + 24 + 1, 0);
    // Input 100: fourth segment (width 64, step 16), base 12, v = 36: index 14, fraction 0x40.
    st[14] = 1000;
    st[15] = 2000;
    const int32_t t2 = 1000 * 0x40;
    EXPECT_EQ(uint16_t(1000 + (t2 >> 8) + ((t2 >> 7) & 1)), lookupSegmentedLut(100, segs, st.data()));
    // Equal entries: that entry whatever the fraction.
    st[16] = 777;
    st[17] = 777;
    for (uint16_t v : {128, 140, 159}) EXPECT_EQ(777, lookupSegmentedLut(v, segs, st.data())) << v;
    // The last input of the table and an input beyond every segment stay inside the table.
    EXPECT_EQ(st[64], lookupSegmentedLut(4095, segs, st.data()));
    LutSegments tiny{1, {{16, 4}}};
    std::vector<uint16_t> tt = {1, 2, 3, 4, 99};
    EXPECT_EQ(99, lookupSegmentedLut(5000, tiny, tt.data()));
    const uint64_t seg = applySegmentedLut(dplib::toWord({100 << 4, 0, 0, 0x1200}), segs, st.data());
    EXPECT_EQ(uint64_t(lookupSegmentedLut(100, segs, st.data())) << 4, seg & 0xFFFF);
    EXPECT_EQ(0x1200u, seg >> 48);
}

TEST(PixelBits, PopcountsAndBitStrings) {
    EXPECT_EQ(8u, popcount8(0xFF));
    EXPECT_EQ(10u, popcount16(0x81FF));
    EXPECT_EQ(32u, popcount32(0xFFFFFFFFu));
    EXPECT_EQ(64u, popcount64(~0ull));
    const uint8_t a[4] = {0xAA, 0x0F, 0xF0, 0x00}, b[4] = {0xAA, 0x1F, 0xF0, 0x00};
    struct Case {
        size_t n;
        bool differ;
    } cases[] = {{0, false}, {8, false}, {12, false}, {13, true}, {32, true}};
    for (const Case& c : cases) EXPECT_EQ(c.differ, dplib::bitsDiffer(a, b, c.n)) << c.n;
    // Offsets: bits 4..11 of a equal bits 0..7 of {0xFA}.
    const uint8_t c1[1] = {0xFA};
    EXPECT_FALSE(dplib::bitsDifferAt(a, c1, 8, 4, 0));
    EXPECT_TRUE(dplib::bitsDifferAt(a, c1, 8, 5, 0));
    // A long range, compared in pieces.
    std::vector<uint8_t> x(40, 0x5A), y(41, 0);
    dplib::copyBitsAt(y.data(), x.data(), 300, 3, 0);
    EXPECT_FALSE(dplib::bitsDifferAt(x.data(), y.data(), 300, 0, 3));
    EXPECT_EQ(0u, y[0] & 7u);

    uint8_t d[3] = {0xFF, 0xFF, 0xFF};
    const uint8_t s[3] = {0x00, 0x00, 0x00};
    dplib::copyBits(d, s, 12);
    EXPECT_EQ(0x00, d[0]);
    EXPECT_EQ(0xF0, d[1]);
    EXPECT_EQ(0xFF, d[2]);
    // copyBitsAt touches only the bytes of its range: the guard bytes around it stay.
    struct At {
        size_t n, dstOff, srcOff;
    } ats[] = {{1, 0, 0}, {8, 4, 0}, {13, 3, 7}, {57, 7, 1}, {64, 0, 0}};
    for (const At& t : ats) {
        std::vector<uint8_t> dst(16, 0x00), src(16, 0xFF);
        dst[0] = 0xEE;
        dplib::copyBitsAt(dst.data() + 1, src.data(), t.n, t.dstOff, t.srcOff);
        EXPECT_EQ(0xEE, dst[0]);
        const size_t last = (t.dstOff + t.n + 7) / 8; // bytes touched
        for (size_t i = 1 + last; i < dst.size(); ++i) ASSERT_EQ(0, dst[i]) << t.n << " " << i;
        size_t ones = 0;
        for (size_t i = 1; i < dst.size(); ++i) ones += popcount8(dst[i]);
        EXPECT_EQ(t.n, ones);
        EXPECT_FALSE(dplib::bitsDifferAt(dst.data() + 1, src.data(), t.n, t.dstOff, t.srcOff));
    }
}

TEST(PacketFifo, EdgesAndGuards) {
    PacketFIFO f;
    EXPECT_TRUE(f.empty());
    EXPECT_FALSE(f.full());
    EXPECT_EQ(0xCCCCCCCCu, f.front());
    f.pop(); // nothing happens when empty
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(0, f.size());
    for (uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(f.push(100 + i));
    EXPECT_TRUE(f.full());
    EXPECT_FALSE(f.push(999)); // refused: the oldest word stays
    EXPECT_EQ(64, f.size());
    EXPECT_EQ(100u, f.front());
    for (uint32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(100 + i, f.front());
        f.pop();
    }
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(100u, f.front()); // the read position is back at slot 0, which keeps its word
    // Push and pop 64 times wraps both positions; words come out in push order.
    for (uint32_t i = 0; i < 200; ++i) {
        EXPECT_TRUE(f.push(i));
        EXPECT_EQ(i, f.front());
        f.pop();
    }
    // The 64th word after a wrap lands just before the read position.
    for (uint32_t i = 0; i < 10; ++i) f.push(i);
    for (uint32_t i = 0; i < 10; ++i) f.pop();
    for (uint32_t i = 0; i < 64; ++i) f.push(1000 + i);
    EXPECT_TRUE(f.full());
    for (uint32_t i = 0; i < 64; ++i, f.pop()) ASSERT_EQ(1000 + i, f.front());
    f.push(5);
    f.reset();
    EXPECT_TRUE(f.empty());
    EXPECT_EQ(0xCCCCCCCCu, f.front());
}

} // namespace
