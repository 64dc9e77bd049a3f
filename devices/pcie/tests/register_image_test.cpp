// A configuration image's fields: little-endian values, the write mask and write-one-to-clear
// bits, and fields that run past the end of the image or start far beyond it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "pcie/register_image.h"

using pcie::register_image_t;

TEST(RegisterImage, WritesMergeThroughTheMaskAndClearOnOne) {
    struct Case {
        const char* what;
        uint32_t offset, bytes;
        uint64_t value, mask;
        bool w1c;
        uint64_t written, expected;
    } cases[] = {
        {"masked dword", 0x10, 4, 0x11223344, 0xFFFF0000, false, 0xAABBCCDD, 0xAABB3344},
        {"dword write one to clear", 0x20, 4, 0xF0F0F0F0, 0xFFFF00FF, true, 0x0F0000F0, 0xF0F0F000},
        {"last dword", 0xFFC, 4, 0x11223344, 0x00FFFF00, false, 0xAABBCCDD, 0x11BBCC44},
        {"read-only byte", 0x3D, 1, 0x01, 0x00, false, 0xFF, 0x01},
        {"write one to clear", 0x06, 2, 0xF0F0, 0xFFFF, true, 0x00F0, 0xF000},
        {"clear only what the mask lets", 0x06, 2, 0xFFFF, 0x00FF, true, 0xFFFF, 0xFF00},
        {"quadword", 0x100, 8, 0x0123456789ABCDEFull, ~0ull, false, 0xFEDCBA9876543210ull, 0xFEDCBA9876543210ull},
        {"three bytes", 0x41, 3, 0x00ABCDEF, 0x00FF00FF, false, 0x00112233, 0x0011CD33},
    };
    for (const Case& c : cases) {
        register_image_t img;
        img.set(c.offset, c.bytes, c.value, c.mask, c.w1c);
        EXPECT_EQ(img.get(c.offset, c.bytes), c.value) << c.what;
        uint8_t data[8];
        for (uint32_t k = 0; k < 8; ++k) data[k] = uint8_t(c.written >> (8 * k));
        img.writeBytes(c.offset, c.bytes, data);
        EXPECT_EQ(img.get(c.offset, c.bytes), c.expected) << c.what;
        // The neighbours stay untouched.
        EXPECT_EQ(img.get(c.offset + c.bytes, 1), 0u) << c.what;
        if (c.offset) { EXPECT_EQ(img.get(c.offset - 1, 1), 0u) << c.what; }
        uint8_t out[8] = {};
        img.readBytes(c.offset, c.bytes, out);
        for (uint32_t k = 0; k < c.bytes; ++k) EXPECT_EQ(out[k], uint8_t(c.expected >> (8 * k))) << c.what << " " << k;
    }
}

TEST(RegisterImage, FieldsPastTheEndKeepOnlyTheBytesInside) {
    register_image_t img(16);
    img.setValue(14, 4, 0x11223344);
    EXPECT_EQ(img.get(14, 4), 0x3344u);
    EXPECT_EQ(img.get(12, 4), 0x33440000u);
    img.set(8, 8, 0, ~0ull);
    const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    img.writeBytes(12, 8, ones);
    EXPECT_EQ(img.get(8, 8), 0xFFFFFFFF00000000ull);
    // The last dword, then a dword that runs past the end: only its bytes inside change.
    const uint8_t zeros[4] = {};
    img.setValue(12, 4, 0x01020304);
    EXPECT_EQ(img.get(12, 4), 0x01020304u);
    img.writeBytes(14, 4, zeros);
    EXPECT_EQ(img.get(12, 4), 0x00000304u);
    img.writeBytes(12, 8, ones);
    // Far beyond the image nothing is read or written.
    EXPECT_EQ(img.get(std::numeric_limits<uint32_t>::max() - 2, 8), 0u);
    img.setValue(std::numeric_limits<uint32_t>::max() - 2, 8, ~0ull);
    img.writeBytes(std::numeric_limits<uint64_t>::max() - 3, 8, ones);
    for (uint32_t o = 0; o < 16; o += 8) EXPECT_EQ(img.get(o, 8), o ? 0xFFFFFFFF00000000ull : 0u) << o;
    // A field set across the end keeps its value, mask and flags for the bytes inside.
    img.set(14, 4, 0xAABBCCDD, 0xFFFF00F0, true);
    img.set(std::numeric_limits<uint32_t>::max() - 2, 8, ~0ull, ~0ull, true);
    EXPECT_EQ(img.get(14, 2), 0xCCDDu);
    EXPECT_EQ(img.maskByte(14), 0xF0);
    EXPECT_EQ(img.maskByte(15), 0x00);
    EXPECT_TRUE(img.w1cByte(14) && img.w1cByte(15) && !img.w1cByte(13));
    EXPECT_EQ(img.get(0, 8), 0u);
}
