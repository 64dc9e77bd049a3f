#include <gtest/gtest.h>

#include "memory_test_util.h"
#include "memory/capability_tag_invalidator.h"
#include "pv/bus_slave.h"
#include "pv/metadata.h"

#include <memory>
#include <vector>

using memtest::Harness;

namespace {
// What reaches the device behind the invalidator.
struct Seen {
    uint32_t attributes = 0;
    bool metadataOp = false;
    int writes = 0, reads = 0;
};
} // namespace

TEST(CapabilityTagInvalidator, WritesGainTagInvalidationReadsPassUnchanged) {
    Harness h("CapabilityTagInvalidator", {});
    std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("board.dev_s", &h.context, 0x1000, 3)};
    h.component->findPort("pvbus_m").connectTo(dev->pvbus_s);
    pv::Device device;
    Seen seen;
    device.write.bindFunction([&](pv::WriteTransaction tx) {
        ++seen.writes;
        seen.attributes = tx.getAttributes() ? tx.getAttributes()->attributeWord : 0;
        seen.metadataOp = tx.record()->metadataOp != nullptr;
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    device.read.bindFunction([&](pv::ReadTransaction tx) {
        ++seen.reads;
        seen.attributes = tx.getAttributes() ? tx.getAttributes()->attributeWord : 0;
        seen.metadataOp = tx.record()->metadataOp != nullptr;
        uint32_t v = 0x1234;
        return tx.setData(&v, 4);
    });
    dev->device.connectTo(device);
    h.start();
    auto& bus = h.bus("pvbus_s");
    ASSERT_TRUE(bus.write32(0x10, 7));
    EXPECT_EQ(seen.writes, 1);
    EXPECT_TRUE(seen.metadataOp);
    EXPECT_NE(seen.attributes & (1u << 25), 0u);
    uint32_t v = 0;
    ASSERT_TRUE(bus.read32(0x10, &v));
    EXPECT_EQ(v, 0x1234u);
    EXPECT_EQ(seen.reads, 1);
    EXPECT_FALSE(seen.metadataOp);
    EXPECT_EQ(seen.attributes & (1u << 25), 0u);
    EXPECT_TRUE(h.messages.empty());
}

// A master that attaches an operation of its own without the metadata attribute, through the
// invalidator's mapper to the device: the operation reaches the device as it was sent, each
// master is reported once, and a plain write still gets the invalidating operation.
TEST(CapabilityTagInvalidator, ReportsEachMasterWithAStrayOperationOnce) {
    Harness h("CapabilityTagInvalidator", {});
    std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("board.dev_s", &h.context, 0x1000, 3)};
    h.component->findPort("pvbus_m").connectTo(dev->pvbus_s);
    pv::Device device;
    std::vector<pv::MetaData::MetaDataOpInterface*> ops;
    std::vector<uint32_t> masters;
    int tagValue = -1;
    uint64_t word = 0;
    device.write.bindFunction([&](pv::WriteTransaction tx) {
        ops.push_back(tx.record()->metadataOp);
        // The invalidator's own operation lives only during the write.
        if (auto* cap = dynamic_cast<pv::MetaData::SetCapabilityValidOp*>(tx.record()->metadataOp)) {
            tagValue = cap->single.value;
            word = cap->word;
        }
        masters.push_back(tx.getAttributes() ? tx.getAttributes()->masterId : 0);
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    dev->device.connectTo(device);
    h.start();
    auto& bus = h.bus("pvbus_s");
    pv::MetaData::details::SetMetaDataSingleOp_t single(1);
    pv::MetaData::SetCapabilityValidOp op(single, 32);
    const uint32_t value = 7;
    for (uint32_t master : {3u, 3u, 4u}) {
        bus.setMasterID(master);
        ASSERT_TRUE(bus.writeWithMetaData(0x20, 2, &value, nullptr, &op));
    }
    ASSERT_EQ(ops.size(), 3u);
    for (auto* seen : ops) EXPECT_EQ(seen, &op); // passed on unchanged
    EXPECT_EQ(masters, (std::vector<uint32_t>{3, 3, 4}));
    ASSERT_EQ(h.messages.size(), 2u);
    EXPECT_EQ(h.messages[0].text,
              "dev: Invalid transaction with MetaData operation but without hasMetaData attribute from master ID 0x3");
    EXPECT_EQ(h.messages[1].text,
              "dev: Invalid transaction with MetaData operation but without hasMetaData attribute from master ID 0x4");
    EXPECT_EQ(h.messages[1].severity, 0);
    // Without an operation of its own the write gets one that clears the capability tag.
    ASSERT_TRUE(bus.write32(0x30, value));
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_NE(ops.back(), nullptr);
    EXPECT_NE(ops.back(), &op);
    EXPECT_EQ(tagValue, 0);
    EXPECT_EQ(word, 32u);
    EXPECT_EQ(h.messages.size(), 2u);
}
