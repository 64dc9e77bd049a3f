// The wide port masks: hexadecimal parsing and printing, shifts and low-bit fills.
#include <gtest/gtest.h>

#include <sstream>

#include "hln310/port_mask.h"

using namespace HLN310Interconnect;

namespace {

// Exercises the 128-bit and 256-bit port masks and the text helpers beside them, comparing single
// 64-bit words with literals so that a bit landing in the wrong word shows. The first test drives
// tables of accepted and refused text through the parsers; the second follows printing, shifts,
// fills and bitwise operations on small patterns. Objects are reused within a test, so several
// checks depend on what an earlier step left behind.
template <class M>
std::string printed(const M& m) {
    std::ostringstream o;
    o << m;
    return o.str();
}

} // namespace

TEST(PortMask, ParseHexTable) {
    const struct {
        const char* text;
        // Number of low bits kept, 0 meaning no limit: width 4 cuts 0xff to 0xf, and width 100
        // leaves 64 bits in word 0 and 36 in word 1.
        uint32_t width;
        bool ok;
        uint64_t w0, w1, w3;
    } cases[] = {
        {"0xff", 4, true, 0xf, 0, 0},
        {"0xff", 0, true, 0xff, 0, 0},
        {"12 ", 256, true, 0x12, 0, 0},
        {"12g", 256, false, 0, 0, 0},
        {" 12", 256, false, 0, 0, 0},
        {"-1", 256, false, 0, 0, 0},
        {"", 256, false, 0, 0, 0},
        {"0x", 256, false, 0, 0, 0},
        {"0XAbC", 256, true, 0xabc, 0, 0},
        {"10000000000000000", 256, true, 0, 1, 0},
        {"1000000000000000000000000000000000000000000000000000000000000000", 256, true, 0, 0, 0x1000000000000000},
        // 65 digits: the leading one is dropped.
        {"10000000000000000000000000000000000000000000000000000000000000000", 256, true, 0, 0, 0},
        {"ffffffffffffffffffffffffffffffff", 100, true, ~uint64_t(0), 0xfffffffff, 0},
    };
    for (const auto& c : cases) {
        PortMask256 m;
        // Every word starts non-zero, so the zeros expected of refused rows show that a failed
        // parse clears the wide mask, even for empty text.
        m.fill(0x5555);
        EXPECT_EQ(m.parseHex(c.text, c.width), c.ok) << c.text;
        EXPECT_EQ(m.word(0), c.w0) << c.text;
        EXPECT_EQ(m.word(1), c.w1) << c.text;
        EXPECT_EQ(m.word(3), c.w3) << c.text;
    }
    PortMask128 h;
    h.orWord(7);
    EXPECT_FALSE(h.parseHex("", 0));
    EXPECT_EQ(h.word(0), 7u) << "empty text leaves a 128-bit mask as it was";
    EXPECT_FALSE(h.parseHex("x", 0));
    EXPECT_EQ(h.word(0), 0u);
    EXPECT_TRUE(h.parseHex("123456789abcdef0123456789abcdef0f", 0));
    EXPECT_EQ(h.word(1), 0x23456789abcdef01u) << "33 digits keep 32";
    // parseHex64 tells whether the whole text was consumed; a failure leaves the value.
    const struct {
        const char* text;
        bool ok;
        uint64_t value;
    } hex64[] = {{"0x1F", true, 0x1f},
                 {"1f", true, 0x1f},
                 {"0XfFfFfFfFfFfFfFfF", true, ~0ull},
                 {"000000000000000000001", true, 1},
                 {"1F!", false, 7},
                 {"12 ", false, 7},
                 {" 12", false, 7},
                 {"", false, 7},
                 {"0x", false, 7},
                 {"10000000000000000", false, 7}};
    for (const auto& c : hex64) {
        // The 7 must survive a refusal. Leading zeros do not count towards the 16 digits, so 21
        // digits pass when they hold 1, while a 1 with 16 zeros would overflow and is refused.
        uint64_t v = 7;
        EXPECT_EQ(parseHex64(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    std::string t = "ab  ";
    trimTrailingSpaces(t);
    EXPECT_EQ(t, "ab");
}

TEST(PortMask, PrintShiftsAndFills) {
    PortMask256 m;
    // Bit 200 is hex digit 200 / 4 = 50, hence 50 zeros after the 1 and 13 before it.
    m.set(200);
    std::ostringstream o;
    o << std::dec << 10 << " ";
    m.print(o);
    o << " " << 10;
    EXPECT_EQ(o.str(), "10 " + std::string(13, '0') + "1" + std::string(50, '0') + " a")
        << "the wide mask leaves the stream in hexadecimal";
    PortMask128 n;
    n.set(4);
    std::ostringstream p;
    p << std::dec;
    p << n << " " << 10;
    EXPECT_EQ(p.str(), std::string(30, '0') + "10 10") << "the narrow one keeps the stream's base";

    PortMask256 s;
    // Bits 0 and 63: a shift by 1 must carry bit 63 into word 1, and a shift by 191 puts them at
    // 191 and 254, still inside the mask, so shifting back loses nothing.
    s.orWord(0x8000000000000001);
    PortMask256 l = s;
    l.shiftLeft(128);
    EXPECT_EQ(l.word(0), 0u);
    EXPECT_EQ(l.word(2), 0x8000000000000001u);
    l = s;
    l.shiftLeft(0);
    EXPECT_EQ(l, s);
    EXPECT_EQ(s.shiftedLeft(1).word(1), 1u);
    EXPECT_EQ(s.shiftedLeft(256).isZero(), true) << "full-width shifts give 0";
    EXPECT_EQ(s.shiftedRight(300).isZero(), true);
    EXPECT_EQ(l.shiftedLeft(191).shiftedRight(191), s);

    PortMask256 f;
    f.setLowBits(192);
    EXPECT_EQ(f.word(2), ~uint64_t(0));
    EXPECT_EQ(f.word(3), 0u);
    f.clear();
    f.setLowBits(65);
    EXPECT_EQ(f.word(1), 1u);
    // Low-bit fills only add: 0 bits leaves word 1 at the 1 that 65 bits gave it, and 999 is cut
    // to the full 256.
    f.setLowBits(0);
    EXPECT_EQ(f.word(1), 1u);
    f.setLowBits(999);
    EXPECT_EQ(f.word(3), ~uint64_t(0));
    EXPECT_EQ(printed(f), std::string(64, 'f'));
    PortMask128 h;
    h.setLowBits(4);
    EXPECT_EQ(printed(h), std::string(31, '0') + "f");
    PortMask256 a;
    a.fill(0xf0);
    PortMask256 b;
    b.fill(0x3c);
    a.andAssign(b);
    EXPECT_EQ(a.word(3), 0x30u);
    EXPECT_EQ(a.half(1).word(1), 0x30u);
    a.orAssign(b);
    EXPECT_EQ(a.word(0), 0x3cu);
    EXPECT_EQ(a.portSet().count(), 16u);
}
