#include "stepscribe/line_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

using stepscribe::LineBuffer;

TEST(LineBuffer, HexAppendersGiveEveryDigitAtEveryPlace) {
    // Each digit value at each place, beside digits of every other value, and both sides of 48 bits.
    std::vector<uint64_t> values{0, ~0ull, 0xffffffffffffull, 0x1000000000000ull, 0x0123456789abcdefull,
                                 0xfedcba9876543210ull};
    for (unsigned place = 0; place < 16; ++place)
        for (uint64_t d = 0; d < 16; ++d) {
            values.push_back(d << (4 * place));
            values.push_back(0x9a5f0e3c7b1d2684ull ^ (d << (4 * place)));
        }
    char want[40];
    for (uint64_t v : values) {
        LineBuffer b32(4), b48(4), b64(4);
        b32.appendHex32(static_cast<uint32_t>(v));
        std::snprintf(want, sizeof want, "%08x", static_cast<unsigned>(v));
        EXPECT_EQ(want, b32.str());
        b48.appendHex48(v);
        std::snprintf(want, sizeof want, v > 0xffffffffffffull ? "%016llx" : "%012llx",
                      static_cast<unsigned long long>(v));
        EXPECT_EQ(want, b48.str());
        b64.appendHex64(v);
        std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(v));
        EXPECT_EQ(want, b64.str());
    }
}

TEST(LineBuffer, AppendersWriteFixedWidthHexAndPlainDecimal) {
    const struct {
        std::function<void(LineBuffer&)> append;
        const char* text;
    } cases[] = {
        {[](LineBuffer& b) { b.appendHex48(0xffffffffffffull); }, "ffffffffffff"},
        {[](LineBuffer& b) { b.appendHex48(0x1000000000000ull); }, "0001000000000000"},
        {[](LineBuffer& b) { b.appendHex32(0); }, "00000000"},
        {[](LineBuffer& b) { b.appendHex8(0x1ab); }, "ab"},
        {[](LineBuffer& b) { b.appendHex64(0x0123456789abcdefull); }, "0123456789abcdef"},
        {[](LineBuffer& b) { b.appendHex32Prefixed(0xdeadbeef); }, "0xdeadbeef"},
        {[](LineBuffer& b) { b.appendHex64Prefixed(1); }, "0x0000000000000001"},
        {[](LineBuffer& b) { b.appendDecimal32(0); }, "0"},
        {[](LineBuffer& b) { b.appendDecimal32(4294967295u); }, "4294967295"},
        {[](LineBuffer& b) { b.appendDecimal32(100000000); }, "100000000"},
        {[](LineBuffer& b) { b.appendDecimal8(256); }, "0"},
        {[](LineBuffer& b) { b.appendDecimal8(255); }, "255"},
        {[](LineBuffer& b) { b.appendDecimal64(18446744073709551615ull); }, "18446744073709551615"},
        {[](LineBuffer& b) { b.appendAccessFlags(0x13); }, "WR__S"},
        {[](LineBuffer& b) { b.appendAccessFlags(0x1f); }, "WRCBS"},
        {[](LineBuffer& b) { b.appendBit(0x100); }, "0"},
        {[](LineBuffer& b) { b.appendBit(2); }, "1"},
        {[](LineBuffer& b) {
             b.appendChar('I');
             b.appendString("T (");
             b.appendBytes("12)", 3);
         },
         "IT (12)"},
    };
    for (const auto& c : cases) {
        LineBuffer b(4);
        c.append(b);
        EXPECT_EQ(b.str(), c.text);
    }
}

TEST(LineBuffer, GrowsWhenTheTextWouldReachTheCapacityAndFromZero) {
    LineBuffer b(4);
    b.appendBytes("abc", 3);
    b.appendChar('d'); // ends exactly at the capacity
    EXPECT_EQ(b.capacity(), 4u);
    b.appendChar('e');
    EXPECT_EQ(b.capacity(), 8u);
    EXPECT_EQ(b.str(), "abcde");

    LineBuffer c(4);
    c.appendBytes("0123456789abcdef", 16);
    EXPECT_EQ(c.capacity(), 16u);
    EXPECT_EQ(c.length(), 16u);

    LineBuffer empty(0); // doubling from nothing would never end
    empty.appendString("hello");
    EXPECT_EQ(empty.str(), "hello");
    EXPECT_GE(empty.capacity(), 5u);
    empty.clear();
    EXPECT_EQ(empty.length(), 0u);
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
