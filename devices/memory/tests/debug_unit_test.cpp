#include <gtest/gtest.h>

#include "memory/debug_unit.h"
#include "memory_test_util.h"

using memtest::Harness;

TEST(DebugUnit, AddressMapServesStubsWarningsAndReservedHoles) {
    Harness h("Fenmoor_DebugUnit", {{"dummy_sysprof_abm_0.periphid_24", "ffffffffffffffffffffffff"}});
    h.start();
    auto* unit = dynamic_cast<Quorvel_Top_NMS::Component__Fenmoor_DebugUnit*>(h.component.get());
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->mappedRanges(), 25u);
    auto& bus = h.bus("pvbus_s");
    struct Id {
        uint64_t address;
        uint32_t value;
    } ids[] = {{0x2B200FD0, 0x04}, {0x2B200FE0, 0xB2}, {0x2B200FFC, 0xB1}, {0x2B2B0FE0, 0xB3},
               {0x2B2C0FE0, 0xB4}, {0x2B2FFFD0, 0x84}, {0x2B2FFFE0, 0xB0}, {0x2B60FFD0, 0x44},
               {0x2B60FFE0, 0x82}, {0x2B60FFF4, 0xF0}, {0x2B61FFD0, 0x44}, {0x2B6FFFD0, 0x44}};
    for (const Id& id : ids) {
        uint32_t v = 0xFFFFFFFF;
        ASSERT_TRUE(bus.read32(id.address, &v)) << std::hex << id.address;
        EXPECT_EQ(v, id.value) << std::hex << id.address;
    }
    EXPECT_TRUE(h.messages.empty());
    uint32_t v = 1;
    EXPECT_FALSE(bus.read32(0x20030010, &v));
    EXPECT_FALSE(bus.write32(0x24000000, 0x12345678));
    ASSERT_TRUE(bus.read32(0x21000000, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(bus.read32(0x2A000000, &v));
    EXPECT_FALSE(bus.read32(0x2B300000, &v));
    ASSERT_EQ(h.messages.size(), 3u);
    EXPECT_EQ(h.messages[0].text, "Access to reserved memory region: Read 4 bytes from 0x10. Aborting.\n");
    EXPECT_EQ(h.messages[1].text, "Access to reserved memory region: Write 4 bytes 0x12345678 to 0x0. Aborting.\n");
    EXPECT_EQ(h.messages[2].text, "Invalid access: Read 4 bytes from 0x21000000.\n");
}
