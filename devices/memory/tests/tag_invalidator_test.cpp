#include <gtest/gtest.h>

#include "memory_test_util.h"
#include "memory/capability_tag_invalidator.h"
#include "pv/bus_slave.h"
#include "pv/metadata_controller.h"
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
        if (auto* cap = dynamic_cast<pv::MetaData::MetaDataMultipleOp_t<pv::MetaData::details::SetMetaDataSingleOp_t<pv::MetaData::capability_valid_t>&>*>(tx.record()->metadataOp)) {
            tagValue = cap->single.value;
            word = cap->word;
        }
        masters.push_back(tx.getAttributes() ? tx.getAttributes()->masterId : 0);
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    dev->device.connectTo(device);
    h.start();
    auto& bus = h.bus("pvbus_s");
    pv::MetaData::details::SetMetaDataSingleOp_t<pv::MetaData::capability_valid_t> single(1);
    pv::MetaData::MetaDataMultipleOp_t op(single, 32);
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

// With the metadata controller and a memory behind it, a plain write through the invalidator
// clears the capability tag of each granule it covers, and of no other, and its data lands.
TEST(CapabilityTagInvalidator, WritesClearTheTagsOfTheGranulesTheyCoverInTheMetadataStore) {
    Harness h("CapabilityTagInvalidator", {});
    pv::MetaData::MetaDataController ctl("board.mdc", &h.context, {{"is_enabled", "true"}});
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("board.ram", &h.context, 0x1000, 3)};
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    ASSERT_TRUE(h.component->findPort("pvbus_m").connectTo(ctl.pvbus_s()));
    ASSERT_TRUE(ctl.pvbus_m().connectTo(ram->pvbus_s));
    h.start();
    auto element = [&](uint64_t a) {
        uint8_t v = 0;
        ctl.debugRead(a, &v, 1);
        return v;
    };
    const uint8_t valid = 0x6D, cleared = 0x4D; // bit 5 the tag, bit 6 its written mark
    for (uint64_t g = 0; g < 6; ++g) ctl.debugWrite(g * 16, &valid, 1);
    auto& bus = h.bus("pvbus_s");
    ASSERT_TRUE(bus.write32(0x14, 0x11223344));         // inside granule 1
    ASSERT_TRUE(bus.write64(0x38, 0x5566778899AABBCCull)); // granule 3, up to its end
    EXPECT_EQ((std::vector<uint8_t>{element(0x00), element(0x10), element(0x20), element(0x30), element(0x40),
                                    element(0x50)}),
              (std::vector<uint8_t>{valid, cleared, valid, cleared, valid, valid}));
    uint32_t v = 0;
    ASSERT_TRUE(bus.read32(0x14, &v));
    EXPECT_EQ(v, 0x11223344u);
    uint64_t w = 0;
    ASSERT_TRUE(bus.read64(0x38, &w));
    EXPECT_EQ(w, 0x5566778899AABBCCull);
    EXPECT_EQ(element(0x10), cleared) << "a read leaves the tags alone";
    EXPECT_TRUE(h.messages.empty());
}

// A report that leads, while it is made, to another stray write of the same master (a listener
// on the report line that writes through the invalidator): the master is not yet marked
// reported, so that write is reported as well, and only then is the master marked.
TEST(CapabilityTagInvalidator, AMasterIsMarkedReportedAfterItsReport) {
    Harness h("CapabilityTagInvalidator", {});
    std::unique_ptr<pv::BusSlave> dev{pv::BusSlave::create("board.dev_s", &h.context, 0x1000, 3)};
    h.component->findPort("pvbus_m").connectTo(dev->pvbus_s);
    pv::Device device;
    int writes = 0;
    device.write.bindFunction([&](pv::WriteTransaction) {
        ++writes;
        return pv::Tx_Result(pv::Tx_Result::OK);
    });
    dev->device.connectTo(device);
    auto* invalidator = dynamic_cast<Quorvel_Top_NMS::Component__CapabilityTagInvalidator*>(h.component.get());
    ASSERT_NE(invalidator, nullptr);
    h.start();
    auto& bus = h.bus("pvbus_s");
    pv::MetaData::details::SetMetaDataSingleOp_t<pv::MetaData::capability_valid_t> single(1);
    pv::MetaData::MetaDataMultipleOp_t op(single, 32);
    const uint32_t value = 7;
    int reports = 0;
    bool nestedOk = false;
    invalidator->value.setValue.bindFunction([&](unsigned) {
        if (++reports == 1) nestedOk = bus.writeWithMetaData(0x24, 2, &value, nullptr, &op);
    });
    bus.setMasterID(5);
    ASSERT_TRUE(bus.writeWithMetaData(0x20, 2, &value, nullptr, &op));
    EXPECT_TRUE(nestedOk);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(reports, 2);
    ASSERT_EQ(h.messages.size(), 2u);
    EXPECT_EQ(h.messages[1].text,
              "dev: Invalid transaction with MetaData operation but without hasMetaData attribute from master ID 0x5");
    // Marked now: a further stray write of that master is passed on without a report.
    ASSERT_TRUE(bus.writeWithMetaData(0x28, 2, &value, nullptr, &op));
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(h.messages.size(), 2u);
}
