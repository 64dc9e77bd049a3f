#include <gtest/gtest.h>

#include "memory/ram_device.h"
#include "memory/warning_memory.h"
#include "memory_test_util.h"

using memtest::Harness;
using Quorvel_Top_NMS::Component__RAMDevice;

TEST(RAMDevice, ReadsFillPatternAndKeepsWrites) {
    Harness h("RAMDevice", {{"size", "0x10000"}, {"bus_slave.size", "0x10"}});
    h.start();
    auto& bus = h.bus();
    uint64_t v = 0;
    ASSERT_TRUE(bus.read64(0x100, &v));
    EXPECT_EQ(v, 0xcfdfdfdfdfdfdfcfull);
    ASSERT_TRUE(bus.write32(0x204, 0x12345678u));
    uint32_t w = 0;
    ASSERT_TRUE(bus.read32(0x204, &w));
    EXPECT_EQ(w, 0x12345678u);
    // The child takes the RAM's size whatever the map says: the top of the range is memory.
    ASSERT_TRUE(bus.write8(0xFFFF, 0xAB));
    uint8_t b = 0;
    ASSERT_TRUE(bus.read8(0xFFFF, &b));
    EXPECT_EQ(b, 0xAB);
}

TEST(RAMDevice, DebugCopyWrapsAtSizeAndReportsShortCopies) {
    Harness h("RAMDevice", {{"size", "0x1000"}, {"fill1", "0x11111111"}, {"fill2", "0x22222222"}});
    h.start();
    auto* ram = dynamic_cast<Component__RAMDevice*>(h.component.get());
    ASSERT_NE(ram, nullptr);
    ASSERT_TRUE(h.bus().write32(0, 0xA1B2C3D4u));
    uint8_t buf[8] = {};
    // 0x1000 wraps to 0.
    EXPECT_EQ(ram->debugCopy(0x1000, buf, 4, false), 4u);
    EXPECT_EQ(buf[0], 0xD4);
    EXPECT_EQ(buf[3], 0xA1);
    // A copy running past the end continues at 0.
    EXPECT_EQ(ram->debugCopy(0xFFC, buf, 8, false), 8u);
    EXPECT_EQ(buf[0], 0x22); // fill2 at 0xFFC
    EXPECT_EQ(buf[4], 0xD4);
    EXPECT_EQ(ram->debugCopy(0, buf, 0, false), 0u);

    // The memory-space hooks: one unit per byte; writes land in the bus view.
    uint64_t values[4] = {0x01, 0x02, 0x03, 0x04};
    mfw::HUVEMemAccessInfo info{4, 1, nullptr};
    EXPECT_EQ(ram->debugWrite(1, 0, 0x10, 4, values, false, info), 0u);
    uint32_t w = 0;
    ASSERT_TRUE(h.bus().read32(0x10, &w));
    EXPECT_EQ(w, 0x04030201u);
    uint64_t out[4] = {};
    EXPECT_EQ(ram->debugRead(1, 0, 0x10, 4, out, false, info), 0u);
    EXPECT_EQ(out[3], 0x04u);
}

TEST(RAMDevice, ParameterAccessorsAndDebugObject) {
    Harness h("RAMDevice", {});
    auto* ram = dynamic_cast<Component__RAMDevice*>(h.component.get());
    int64_t v = 0;
    EXPECT_EQ(ram->parameter_read_func(0x10000029, &v), 0u);
    EXPECT_EQ(v, 0xdfdfdfcfll); // zero-extended
    EXPECT_EQ(ram->parameter_read_func(0x1000001d, &v), 0u);
    EXPECT_EQ(v, 0x100000000ll);
    EXPECT_EQ(ram->parameter_name_to_id("fill2"), 0x1000002au);
    // The fill patterns are 32-bit words: a wider value keeps only its low word.
    const int64_t wide = 0x1A5A5A5A5ll;
    EXPECT_EQ(ram->parameter_write_func(0x1000002a, &wide), 0u);
    EXPECT_EQ(ram->parameter_read_func(0x1000002a, &v), 0u);
    EXPECT_EQ(v, 0xA5A5A5A5ll);
    EXPECT_EQ(ram->parameter_write_func(0x1000001d, &wide), 0u);
    EXPECT_EQ(ram->parameter_read_func(0x1000001d, &v), 0u);
    EXPECT_EQ(v, wide); // size is 64-bit
    h.start();
    ASSERT_NE(ram->debugObject(), nullptr);
    EXPECT_EQ(ram->ownDebugMap().count("dev"), 1u);
    ASSERT_NE(ram->checkpoint(), nullptr);
    EXPECT_EQ(ram->debugObject()->interfaceRegistry().ObtainInterface("CheckpointInterface0", 0, nullptr),
              static_cast<vrtapi::CAInterface*>(ram->checkpoint()));
    h.control.terminate();
    EXPECT_EQ(ram->checkpoint(), nullptr);
    EXPECT_EQ(ram->debugObject(), nullptr);
}
