// The random-context generator's status forms over the context forms a generator implements.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pv/random_context_generator.h"

namespace {

using namespace pv;

// Implements only the context forms, as every generator does.
struct ContextOnly : RandomContextTransactionGenerator {
    std::vector<uint64_t> reads, writes;
    bool requestDirectAccess(bool, const TransactionAttributes*, CoherentOperationRecord*, uint64_t,
                             DirectAccessRegion*) override { return false; }
    bool requestDirectAccess(bool, const TransactionAttributes*, CoherentOperationRecord*, uint64_t,
                             DirectAccessRegion*, UserPayloadBase*) override { return false; }
    void setBusMasterObserver(BusMasterObserver*) override {}
    void reportBusDeadlock(bool, bool, bool) override {}
    Tx_Result readWithContext(const TransactionAttributes*, CoherentOperationRecord*, uint64_t a,
                              AccessContext& c) override {
        reads.push_back(a);
        c.direct = true;
        return Tx_Result::OK;
    }
    Tx_Result writeWithContext(const TransactionAttributes*, CoherentOperationRecord*, uint64_t a,
                               AccessContext& c) override {
        writes.push_back(a);
        c.direct = true;
        return a == 0xdead ? Tx_Result::ABORT : Tx_Result::OK;
    }
    Tx_Result readRecord(const TransactionAttributes*, uint64_t, TransactionRecord&) override { return Tx_Result::OK; }
    Tx_Result writeRecord(const TransactionAttributes*, uint64_t, TransactionRecord&) override { return Tx_Result::OK; }
    bool sendServiceRequest(uint64_t, void*, const TransactionAttributes*, uint64_t, MetaData::MetaDataOpInterface*) override {
        return true;
    }
};

TEST(RandomContextGenerator, StatusFormsAdaptToTheContextForms) {
    ContextOnly g;
    AccessContext c;
    bool direct = false;
    // A write works on a copy: the caller's context keeps its flag, the status pointer gets the copy's.
    EXPECT_EQ(g.write(nullptr, nullptr, 0x10, c, &direct), Tx_Result::OK);
    EXPECT_TRUE(direct);
    EXPECT_FALSE(c.direct);
    EXPECT_EQ(g.write(nullptr, nullptr, 0xdead, c, nullptr), Tx_Result::ABORT);
    // A read passes the caller's context itself.
    direct = false;
    EXPECT_EQ(g.read(nullptr, nullptr, 0x20, c, nullptr), Tx_Result::OK);
    EXPECT_TRUE(c.direct);
    EXPECT_EQ(g.read(nullptr, nullptr, 0x30, c, &direct), Tx_Result::OK);
    EXPECT_TRUE(direct);
    EXPECT_EQ(g.writes, (std::vector<uint64_t>{0x10, 0xdead}));
    EXPECT_EQ(g.reads, (std::vector<uint64_t>{0x20, 0x30}));
}

// The metadata window handed back is the record's, narrowed to where it meets the grant window;
// windows that do not meet hand back an empty one.
TEST(MetadataWindowOut, NarrowedToTheGrantWindow) {
    static uint8_t tags[0x200];
    struct Case {
        const char* what;
        Range grant, meta;
        uint64_t first, last;
        ptrdiff_t advance;
    } cases[] = {
        {"overlapping", {0x1000, 0x1FFF}, {0x1800, 0x27FF}, 0x1800, 0x1FFF, 0},
        {"inside", {0x1880, 0x18FF}, {0x1800, 0x27FF}, 0x1880, 0x18FF, 8},
        {"no grant", {}, {0x1800, 0x27FF}, 0x1800, 0x27FF, 0},
        {"disjoint", {0x1000, 0x17FF}, {0x2000, 0x27FF}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        TransactionRecord tx;
        tx.grantWindow = c.grant;
        tx.metadataWindow = c.meta;
        tx.metadataWindowPtr = tags;
        tx.metadataPermissions = 3;
        uint64_t out[4] = {};
        restrictedMetadataWindow(tx, out);
        EXPECT_EQ(out[0], uint64_t(reinterpret_cast<uintptr_t>(tags + c.advance))) << c.what;
        EXPECT_EQ(out[1], c.first) << c.what;
        EXPECT_EQ(out[2], c.last) << c.what;
        EXPECT_EQ(out[3], 3u) << c.what;
    }
}

} // namespace
