#include <gtest/gtest.h>

#include "memory_test_util.h"
#include "memory/capability_tag_invalidator.h"
#include "pv/bus_slave.h"
#include "pv/metadata.h"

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

namespace {
struct FakeContext : pv::RemapContextTransactionGenerator {
    pv::Tx_Result accessDownstream(uint64_t, pv::TransactionRecord& tx, bool keep) override {
        ops.push_back(tx.metadataOp != nullptr);
        kept.push_back(keep);
        return pv::Tx_Result::OK;
    }
    void addRef() override {}
    void release() override {}
    std::vector<bool> ops, kept;
};
} // namespace

TEST(CapabilityTagInvalidator, ReportsEachMasterWithAStrayOperationOnce) {
    Harness h("CapabilityTagInvalidator", {});
    h.start();
    auto* c = dynamic_cast<Quorvel_Top_NMS::Component__CapabilityTagInvalidator*>(h.component.get());
    ASSERT_NE(c, nullptr);
    FakeContext ctx;
    pv::TransactionRecord tx;
    pv::MetaData::details::SetMetaDataSingleOp_t single(1);
    pv::MetaData::SetCapabilityValidOp op(single, 32);
    for (uint32_t master : {3u, 3u, 4u}) {
        ctx.incoming.masterId = master;
        tx.metadataOp = &op;
        EXPECT_EQ(c->intermediary.handleWrite(0, tx, &ctx), pv::Tx_Result::OK);
        EXPECT_EQ(tx.metadataOp, &op); // passed on unchanged
    }
    ASSERT_EQ(h.messages.size(), 2u);
    EXPECT_EQ(h.messages[0].text,
              "dev: Invalid transaction with MetaData operation but without hasMetaData attribute from master ID 0x3");
    EXPECT_EQ(h.messages[1].severity, 0);
    // Without an operation one is attached for the access and removed afterwards.
    tx.metadataOp = nullptr;
    c->intermediary.handleWrite(0, tx, &ctx);
    EXPECT_TRUE(ctx.ops.back());
    EXPECT_FALSE(ctx.kept.back());
    EXPECT_EQ(tx.metadataOp, nullptr);
}
