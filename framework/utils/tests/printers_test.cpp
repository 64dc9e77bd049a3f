#include "vqm/printers.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace {

template <class F>
std::string render(F f) {
    std::ostringstream os;
    f(os);
    return os.str();
}

TEST(ValuePrinters, Notations) {
    EXPECT_EQ(render([](std::ostream& os) { printHex32(os, {0x1F}); }), "0x0000001f");
    EXPECT_EQ(render([](std::ostream& os) { print_hex64(os, {0xABC}); }), "0x0000000000000abc");
    EXPECT_EQ(render([](std::ostream& os) { print_hex16_u64(os, {0x1}); }), "0000000000000001");
    EXPECT_EQ(render([](std::ostream& os) { print_0x_hex_u32(os, {0x12345, 4}); }), "0x12345");
    EXPECT_EQ(render([](std::ostream& os) { print_0x_hex_u32(os, {0x5, 4}); }), "0x0005");
    EXPECT_EQ(render([](std::ostream& os) { print_0x_hex_u32(os, {0x1, 70}); }), "0x" + std::string(69, '0') + "1");
    EXPECT_EQ(render([](std::ostream& os) { print_0b_u32(os, {5, 3}); }), "0b101");
    EXPECT_EQ(render([](std::ostream& os) { print_0b_u32(os, {5, 9}); }), "0b0_00000101");
    EXPECT_EQ(render([](std::ostream& os) { print_binary_u32(os, {0xFFF, 12}); }), "1111_11111111");
    EXPECT_EQ(render([](std::ostream& os) { print_binary_u32(os, {0xFFF, 0}); }), "");
    EXPECT_EQ(render([](std::ostream& os) { print_0b_u64(os, {1ULL << 63, 64}); }),
              "0b10000000_00000000_00000000_00000000_00000000_00000000_00000000_00000000");
    EXPECT_EQ(render([](std::ostream& os) { print_masked_bits(os, {0b1010, 0b0110, 4}); }), "-01-");
    EXPECT_EQ(render([](std::ostream& os) { print_masked_bits(os, {0x100, 0x1FF, 9}); }), "1_00000000");
    // The 64-bit form reaches bits above 31; widths beyond 64 print 64 places.
    EXPECT_EQ(render([](std::ostream& os) { print_masked_bits_u64(os, {1ULL << 63, 0xFFFF000000000007ULL, 64}); }),
              "10000000_00000000_--------_--------_--------_--------_--------_-----000");
    EXPECT_EQ(render([](std::ostream& os) { print_masked_bits_u64(os, {~0ULL, ~0ULL, 70}); }),
              render([](std::ostream& os) { print_masked_bits_u64(os, {~0ULL, ~0ULL, 64}); }));
    EXPECT_EQ(render([](std::ostream& os) { print_masked_bits_u64(os, {0x100000000ULL, 0x100000000ULL, 33}); }),
              "1_--------_--------_--------_--------");
    EXPECT_EQ(render([](std::ostream& os) { print_masked_hex_u64(os, {0, 0}); }), "0x" + std::string(16, '-'));
    EXPECT_EQ(render([](std::ostream& os) { print_masked_hex_u64(os, {0x05, 0x0F}); }),
              "0x" + std::string(15, '-') + "5");
    EXPECT_EQ(render([](std::ostream& os) { print_masked_hex_u64(os, {0x01, 0x03}); }),
              "0x" + std::string(15, '-') + "[--01]");
    EXPECT_EQ(render([](std::ostream& os) { print_masked_hex_u64(os, {0xA0, ~0ULL}); }), "0x00000000000000a0");
}

TEST(ValuePrinters, LeaveStreamStateAlone) {
    std::ostringstream os;
    os << std::setfill('*') << std::left << std::setw(6);
    printHex32(os, {0x1F});
    os << 7; // the caller's width was consumed by no one: still 6, fill '*', left
    EXPECT_EQ(os.str(), "0x0000001f7*****");

    // The fixed forms keep lower-case digits and no second prefix on a stream set otherwise.
    std::ostringstream up;
    up << std::uppercase << std::showbase;
    print_hex64(up, {0xAB});
    up << ' ';
    printHex32(up, {0xCD});
    up << ' ';
    print_hex16_u64(up, {0xEF});
    up << ' ' << 255 << ' ' << std::hex << 255;
    EXPECT_EQ(up.str(), "0x00000000000000ab 0x000000cd 00000000000000ef 255 0XFF"); // the caller's state afterwards

    std::ostringstream oct;
    oct << std::oct;
    print_masked_hex_u64(oct, {0xF, 0xF});
    oct << ' ' << 8;
    EXPECT_EQ(oct.str(), "0x" + std::string(15, '-') + "f 10");
}

TEST(IntParameterReader, Table) {
    const mfw::Params params{{"t", "TRUE"}, {"h", "0x10"}, {"o", "010"}, {"junk", "abc"},
                             {"big", "0x1FFFFFFFF"}, {"d", "12kB"}, {"e", ""}};
    struct {
        const char* name;
        uint32_t value;
    } cases[] = {{"t", 1}, {"h", 16}, {"o", 8}, {"junk", 0}, {"big", 0xFFFFFFFF}, {"d", 12}, {"e", 0}, {"none", 77}};
    for (auto& c : cases)
        EXPECT_EQ(getIntParameterByName(params, c.name, 77), c.value) << c.name;
}

} // namespace
