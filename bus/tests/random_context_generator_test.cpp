// The random-context generator's status forms over the context forms a generator implements.
#include <gtest/gtest.h>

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

} // namespace
