// The random-context generator's status forms over the context forms a generator implements.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "pv/bus_master.h"
#include "pv/bus_slave.h"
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

// Implements only the status forms, over a master's own generator (a generator that counts the
// accesses it passes on, say): the context forms a device adaptor calls reach them.
struct StatusOnly : RandomContextTransactionGenerator {
    explicit StatusOnly(RandomContextTransactionGenerator* inner) : inner(inner) {}
    RandomContextTransactionGenerator* inner;
    int reads = 0, writes = 0;
    // Accesses here are refused before they reach the bus, with no status given back.
    uint64_t refused = ~uint64_t(0);
    const bool* lastStatus = nullptr;
    bool requestDirectAccess(bool r, const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                             DirectAccessRegion* d) override {
        return inner->requestDirectAccess(r, t, o, a, d);
    }
    bool requestDirectAccess(bool r, const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a,
                             DirectAccessRegion* d, UserPayloadBase* p) override {
        return inner->requestDirectAccess(r, t, o, a, d, p);
    }
    void setBusMasterObserver(BusMasterObserver* o) override { inner->setBusMasterObserver(o); }
    void reportBusDeadlock(bool m, bool i, bool s) override { inner->reportBusDeadlock(m, i, s); }
    Tx_Result read(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a, AccessContext& c,
                   bool* direct) override {
        ++reads;
        lastStatus = direct;
        if (a == refused) return Tx_Result::ABORT;
        return inner->read(t, o, a, c, direct);
    }
    Tx_Result write(const TransactionAttributes* t, CoherentOperationRecord* o, uint64_t a, const AccessContext& c,
                    bool* direct) override {
        ++writes;
        lastStatus = direct;
        if (a == refused) return Tx_Result::ABORT;
        return inner->write(t, o, a, c, direct);
    }
    Tx_Result readRecord(const TransactionAttributes* t, uint64_t a, TransactionRecord& tx) override {
        return inner->readRecord(t, a, tx);
    }
    Tx_Result writeRecord(const TransactionAttributes* t, uint64_t a, TransactionRecord& tx) override {
        return inner->writeRecord(t, a, tx);
    }
    bool sendServiceRequest(uint64_t n, void* r, const TransactionAttributes* t, uint64_t a,
                            MetaData::MetaDataOpInterface* op) override {
        return inner->sendServiceRequest(n, r, t, a, op);
    }
};

// A master's generator over a RAM whose bytes 0x2000..0x2FFF are `mem`, wrapped in StatusOnly.
struct StatusOnlyRig {
    std::unique_ptr<BusMaster> master{new BusMaster("top.cpu", nullptr)};
    std::unique_ptr<BusSlave> ram{BusSlave::create("top.ram", nullptr, 0x10000, 3)};
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x1000);
    StatusOnly g{connect()};

    RandomContextTransactionGenerator* connect() {
        master->pvbus_m.connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), ACCESSTYPE_READWRITE, ACCESSMODE_MEMORY);
        ram->setProvidedStorage(0x2000, 0x3000, mem.data(), 3, 10, 0);
        return master->control.createRandomContextTransactionGenerator();
    }
};

TEST(RandomContextGenerator, ContextFormsAdaptToTheStatusForms) {
    StatusOnlyRig rig;
    StatusOnly& g = rig.g;
    std::vector<uint8_t>& mem = rig.mem;
    TransactionAttributes t;
    uint64_t v = 0x0102030405060708ull, back = 0;
    AccessContext w;
    w.sizeCode = 3;
    w.data = reinterpret_cast<uint8_t*>(&v);
    ASSERT_EQ(g.writeWithContext(&t, nullptr, 0x2010, w), Tx_Result::OK);
    EXPECT_TRUE(w.direct) << "the write's direct flag comes back in the context";
    EXPECT_EQ(w.accumulatedLatency, 0u);
    AccessContext r;
    r.sizeCode = 3;
    r.data = reinterpret_cast<uint8_t*>(&back);
    ASSERT_EQ(g.readWithContext(&t, nullptr, 0x2010, r), Tx_Result::OK);
    EXPECT_EQ(back, v);
    EXPECT_TRUE(r.direct);
    EXPECT_EQ(r.accumulatedLatency, 80u) << "a read passes the caller's context itself";
    EXPECT_EQ(g.reads, 1);
    EXPECT_EQ(g.writes, 1);
    uint64_t word = 0;
    std::memcpy(&word, mem.data() + 0x10, 8);
    EXPECT_EQ(word, v);
}

// The context forms hand the status forms the context's own direct flag, so one that gives no
// status back leaves the flag as the caller had it.
TEST(RandomContextGenerator, ContextFormsLeaveTheDirectFlagToTheStatusForms) {
    StatusOnlyRig rig;
    StatusOnly& g = rig.g;
    std::vector<uint8_t>& mem = rig.mem;
    g.refused = 0x2040;
    TransactionAttributes t;
    uint64_t v = 0x1122334455667788ull;
    for (bool write : {true, false}) {
        const char* what = write ? "write" : "read";
        for (bool before : {true, false}) {
            AccessContext c;
            c.sizeCode = 3;
            c.data = reinterpret_cast<uint8_t*>(&v);
            c.direct = before;
            Tx_Result r = write ? g.writeWithContext(&t, nullptr, 0x2040, c) : g.readWithContext(&t, nullptr, 0x2040, c);
            EXPECT_EQ(r, Tx_Result::ABORT) << what;
            EXPECT_EQ(g.lastStatus, &c.direct) << what << ": the status pointer is the context's own flag";
            EXPECT_EQ(c.direct, before) << what << ": a refused access leaves the flag alone";
        }
        // An access that goes on to the bus still sets the flag.
        AccessContext c;
        c.sizeCode = 3;
        c.data = reinterpret_cast<uint8_t*>(&v);
        Tx_Result r = write ? g.writeWithContext(&t, nullptr, 0x2048, c) : g.readWithContext(&t, nullptr, 0x2048, c);
        EXPECT_EQ(r, Tx_Result::OK) << what;
        EXPECT_TRUE(c.direct) << what;
    }
    uint64_t word = 0;
    std::memcpy(&word, mem.data() + 0x48, 8);
    EXPECT_EQ(word, v);
    std::memcpy(&word, mem.data() + 0x40, 8);
    EXPECT_EQ(word, 0u) << "the refused write reached no memory";
}

// The metadata window handed back is the record's, narrowed to where it meets the grant window;
// windows that do not meet hand back an empty one, its pointer advanced towards the empty range's
// first address 1 as any other.
TEST(MetadataWindowOut, NarrowedToTheGrantWindow) {
    static uint8_t tags[0x200];
    struct Case {
        const char* what;
        Range grant, meta;
        uint64_t first, last;
        uint64_t advance;
    } cases[] = {
        {"overlapping", {0x1000, 0x1FFF}, {0x1800, 0x27FF}, 0x1800, 0x1FFF, 0},
        {"inside", {0x1880, 0x18FF}, {0x1800, 0x27FF}, 0x1880, 0x18FF, 8},
        {"no grant", {}, {0x1800, 0x27FF}, 0x1800, 0x27FF, 0},
        {"disjoint", {0x1000, 0x17FF}, {0x2000, 0x27FF}, 1, 0, (uint64_t(1) - 0x2000) / 16},
        {"disjoint, first not on 16", {0x1000, 0x17FF}, {0x2008, 0x27FF}, 1, 0, (uint64_t(1) - 0x2000) / 16},
    };
    for (const Case& c : cases) {
        TransactionRecord tx;
        tx.grantWindow = c.grant;
        tx.metadataWindow = c.meta;
        tx.metadataWindowPtr = tags;
        tx.metadataPermissions = 3;
        uint64_t out[4] = {};
        restrictedMetadataWindow(tx, out);
        EXPECT_EQ(out[0], uint64_t(reinterpret_cast<uintptr_t>(tags)) + c.advance) << c.what;
        EXPECT_EQ(out[1], c.first) << c.what;
        EXPECT_EQ(out[2], c.last) << c.what;
        EXPECT_EQ(out[3], 3u) << c.what;
    }
}

} // namespace
