// The card's write-completion action.
#include <gtest/gtest.h>

#include <cstdint>

#include "gen/companions.h"

namespace {

// The count 0x01020304 must land as 04 03 02 01 in bytes 242 to 245.
TEST(Companions, WriteCompletionStoresTheBlockCountLittleEndian) {
    uint8_t extCsd[emmc_writemultipleblocks_callback::kExtCsdSize] = {};
    // Marks on both sides of the field show a write that strays by one byte.
    extCsd[241] = 0xAA;
    extCsd[246] = 0xBB;
    emmc_callback* action = new emmc_writemultipleblocks_callback(0x01020304u, extCsd);
    action->run();
    // Deletes through the base type, as an owner of emmc_callback would.
    delete action;
    EXPECT_EQ(extCsd[242], 0x04);
    EXPECT_EQ(extCsd[243], 0x03);
    EXPECT_EQ(extCsd[244], 0x02);
    EXPECT_EQ(extCsd[245], 0x01);
    EXPECT_EQ(extCsd[241], 0xAA);
    EXPECT_EQ(extCsd[246], 0xBB);
    emmc_writemultipleblocks_callback(1, nullptr).run(); // no register: nothing to write
}

} // namespace
