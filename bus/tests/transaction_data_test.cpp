// Register values placed into read data by byte lane.
#include "pv/transaction.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pv;

namespace {

std::vector<uint8_t> place(int width, uint64_t value, uint64_t address, int32_t sizeCode) {
    std::vector<uint8_t> buf(20, 0xEE); // 16 bytes of access room and a guard
    TransactionRecord tx;
    tx.data = buf.data();
    tx.sizeCode = sizeCode;
    TransactionAttributes a;
    ReadTransaction t(address, &tx, &a);
    if (width == 8) t.setData64(value);
    if (width == 4) t.setData32(uint32_t(value));
    if (width == 2) t.setData16(uint16_t(value));
    return buf;
}

TEST(TransactionData, SettersPlaceTheLaneAndNeverReachPastTheValue) {
    const std::vector<uint8_t> E(20, 0xEE);
    auto with = [&](std::initializer_list<uint8_t> head) {
        std::vector<uint8_t> v = E;
        std::copy(head.begin(), head.end(), v.begin());
        return v;
    };
    struct Case {
        int width;
        uint64_t value;
        uint64_t address;
        int32_t size;
        std::vector<uint8_t> want;
    } cases[] = {
        {8, 0x8877665544332211ull, 0x1005, 0, with({0x66})},                  // byte 5 of the register
        {8, 0x8877665544332211ull, 0x1000, 3, with({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
        {4, 0xB3B2B1B0, 0x2003, 0, with({0xB3})},
        {4, 0xB3B2B1B0, 0x2000, 2, with({0xB0, 0xB1, 0xB2, 0xB3})},
        {4, 0xB3B2B1B0, 0x2002, 1, with({0xB2, 0xB3})},
        {2, 0xC1C0, 0x3001, 0, with({0xC1})},
        {8, 0x8877665544332211ull, 0x1000, -1, E},                            // no size: untouched
        // Past the value's end: the rest reads as zero, nothing beyond the access.
        {8, 0x8877665544332211ull, 0x1000, 4, with({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0,
                                                   0, 0, 0, 0})},
        {4, 0xB3B2B1B0, 0x2002, 2, with({0xB2, 0xB3, 0, 0})},
        {2, 0xC1C0, 0x3000, 3, with({0xC0, 0xC1, 0, 0, 0, 0, 0, 0})},
        {8, 0x8877665544332211ull, 0x1000, 9, E}, // not an access size
    };
    for (const Case& c : cases)
        EXPECT_EQ(place(c.width, c.value, c.address, c.size), c.want) << c.width << " " << std::hex << c.address;
}

TEST(TransactionData, NoBufferIsNotWritten) {
    TransactionRecord tx;
    tx.sizeCode = 2;
    TransactionAttributes a;
    ReadTransaction t(0, &tx, &a);
    t.setData32(5); // must not crash
    SUCCEED();
}

} // namespace
