// The constant-answer slave behind real channels and transaction views.
#include "pv/channel.h"
#include "pv/far_atomic.h"
#include "pv/single_value_slave.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pv;

namespace {

// Owns the buffers of one transaction. The record holds raw pointers into the two vectors, so a
// copied Access would still point at the buffers of the one it was copied from.
struct Access {
    TransactionRecord tx;
    TransactionAttributes attrs;
    std::vector<uint8_t> data;
    std::vector<uint8_t> status;
    // Both buffers are one element longer than the burst. The spare data byte keeps its 0xEE fill
    // unless the slave writes too far, and with zero beats the pointers still lead to real
    // storage.
    Access(uint32_t beats, uint32_t bytes) : data(beats * bytes + 1, 0xEE), status(beats + 1, 0) {
        tx.beatCount = beats;
        setTransactionAccessSize(tx, bytes);
        tx.data = data.data();
        tx.beatStatus = status.data();
    }
};

Tx_Result readVia(Bus& s, uint64_t a, Access& x) { return s.read(ReadTransaction(a, &x.tx, &x.attrs)); }

TEST(SingleValueSlave, PatternRepeatsAcrossThePage) {
    std::unique_ptr<Bus> s{makeSingleValueSlave(SingleValueSlaveConfig({0xA, 0xB, 0xC}, 0))};
    Access x(1, 4);
    // Offset 2 in the page falls on the third pattern byte, so the four bytes read are pattern
    // indexes 2, 0, 1 and 2.
    EXPECT_EQ(readVia(*s, 0x1002, x), Tx_Result::OK);
    EXPECT_EQ(std::vector<uint8_t>(x.data.begin(), x.data.begin() + 4), (std::vector<uint8_t>{0xC, 0xA, 0xB, 0xC}));
    Access last(1, 1);
    readVia(*s, 0xFFF, last);
    EXPECT_EQ(last.data[0], 0xA); // 4095 = 3 * 1365: the cut-short copy's first byte
    std::unique_ptr<Bus> z{makeSingleValueSlave(SingleValueSlaveConfig(0))};
    Access zx(2, 8);
    readVia(*z, 0x40, zx);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zx.data[i], 0);
    EXPECT_EQ(zx.data[16], 0xEE);
}

TEST(SingleValueSlave, BurstPastThePageEndStaysInsideIt) {
    std::vector<uint8_t> pattern(4096);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint8_t(i * 13);
    std::unique_ptr<Bus> s{makeSingleValueSlave(SingleValueSlaveConfig(pattern, 0))};
    // Only 4096 - 3968 = 128 bytes remain before the page end. The other 128 must come from the
    // start of the page, not from the memory behind it.
    Access x(32, 8); // 256 bytes from offset 0xF80
    EXPECT_EQ(readVia(*s, 0xF80, x), Tx_Result::OK);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(x.data[i], pattern[0xF80 + i]);
    for (int i = 128; i < 256; ++i) EXPECT_EQ(x.data[i], pattern[i - 128]);
    EXPECT_EQ(x.data[256], 0xEE);
}

TEST(SingleValueSlave, ResponsesAndBeatStatuses) {
    struct Case {
        uint32_t code;
        Tx_Result r;
    } cases[] = {{0, Tx_Result::OK}, {1, Tx_Result::ABORT}, {2, Tx_Result::DECODEABORT}, {7, Tx_Result::Undefined}};
    for (const Case& k : cases) {
        std::unique_ptr<Bus> s{makeSingleValueSlave(SingleValueSlaveConfig({0x5A}, k.code))};
        Access w(2, 4);
        EXPECT_EQ(s->write(WriteTransaction(0, &w.tx, &w.attrs)), k.r) << k.code;
        // A failing code still runs the burst to its end: the second beat carries the response as
        // its status and both beats count as completed.
        EXPECT_EQ(w.status[1], uint8_t(k.r.value()));
        EXPECT_EQ(w.tx.completedBeats, 2u);
    }
    std::unique_ptr<Bus> abort{makeSingleValueSlave(SingleValueSlaveConfig(1))};
    Access x(1, 4);
    EXPECT_EQ(readVia(*abort, 0, x), Tx_Result::ABORT);
    EXPECT_EQ(x.data[0], 0); // still filled from the page
    // With no beats the configured abort is not what comes back; the answer is WONTPREFETCH.
    Access none(0, 4);
    EXPECT_EQ(readVia(*abort, 0, none), Tx_Result::WONTPREFETCH);
}

TEST(SingleValueSlave, FarAtomicGetsThePriorValue) {
    std::unique_ptr<Bus> s{makeSingleValueSlave(SingleValueSlaveConfig({1, 2, 3, 4, 5, 6, 7, 8}, 0))};
    uint8_t operand[8] = {};
    FarAtomicRequest req(far_atomic::atomic_add, false, true, operand, 4);
    // The request travels as the transaction's extension, and its kind, 2, is the same as the
    // service kind set in the attributes.
    UserPayloadBase payload(sizeof req, &req, 2);
    Access x(1, 4);
    x.tx.extension = &payload;
    x.attrs.setServiceKind(2);
    // Offset 0x104 is 260 = 8 * 32 + 4, so the prior value starts at the fifth pattern byte. It
    // comes back through the request, while the read itself answers WONTPREFETCH.
    EXPECT_EQ(readVia(*s, 0x104, x), Tx_Result::WONTPREFETCH);
    EXPECT_TRUE(req.serviceFound);
    ASSERT_TRUE(req.priorValueValid);
    EXPECT_EQ(std::memcmp(req.priorValue, "\x05\x06\x07\x08", 4), 0);
    EXPECT_EQ(x.status[0], uint8_t(Tx_Result::WONTPREFETCH));
    std::unique_ptr<Bus> bad{makeSingleValueSlave(SingleValueSlaveConfig(2))};
    FarAtomicRequest req2(far_atomic::atomic_add, false, true, operand, 4);
    UserPayloadBase payload2(sizeof req2, &req2, 2);
    x.tx.extension = &payload2;
    readVia(*bad, 0, x);
    // A slave that answers with an error puts that error in the request and leaves the prior value
    // marked invalid.
    EXPECT_EQ(req2.result, Tx_Result::DECODEABORT);
    EXPECT_FALSE(req2.priorValueValid);
}

TEST(SingleValueSlave, ChannelsEndAtTheSlaveAndGrantsAreReadOnly) {
    SingleValueSlaveConfig cfg({0x77}, 0);
    cfg.grantDirectAccess = true;
    std::unique_ptr<Bus> s{makeSingleValueSlave(cfg)};
    auto* c = new Channel<AccessRead>(nullptr, TransactionAttributes{});
    // The test's own reference keeps the channel alive until the release at the end, whatever the
    // route does in between.
    c->addRef();
    Access x(1, 4);
    x.tx.wantsGrant = true;
    // The window asks for the whole address space; the slave narrows it to the 4 KiB page that
    // holds 0x3008.
    x.tx.grantWindow = Range{0, ~uint64_t(0)};
    DownstreamRequest<AccessRead> r{0x3008, &x.tx, c, 0};
    EXPECT_EQ(s->doReadAccess(&r), Tx_Result::OK);
    EXPECT_EQ(c->targetBase, 0x3000u);
    EXPECT_EQ(c->targetEnd, 0x3FFFu);
    EXPECT_EQ(c->handlerState, uint32_t(Channel<AccessRead>::Installed));
    ASSERT_NE(x.tx.readGrant, nullptr);
    EXPECT_EQ(x.tx.readGrant[5], 0x77);
    EXPECT_EQ(x.tx.writeGrant, nullptr);
    EXPECT_EQ(x.tx.grantWindow.first, 0x3000u);
    // An exclusive read gets the range without a pointer.
    auto* e = new Channel<AccessRead>(nullptr, TransactionAttributes{});
    e->addRef();
    e->key.setBit(TransactionAttributes::EXCLUSIVE, true);
    Access y(1, 4);
    y.tx.wantsGrant = true;
    DownstreamRequest<AccessRead> q{0x3008, &y.tx, e, 0};
    s->doReadAccess(&q);
    EXPECT_EQ(y.tx.readGrant, nullptr);
    EXPECT_EQ(y.tx.grantWindow.last, 0x3FFFu);
    // An empty channel is answered but does not stay a route to the slave.
    c->resetRoute();
    Access z(1, 4);
    DownstreamRequest<AccessRead> rz{0x10, &z.tx, c, 0};
    EXPECT_EQ(s->doReadAccess(&rz), Tx_Result::OK);
    EXPECT_TRUE(c->handlers.empty());
    c->release();
    e->release();
}

TEST(SingleValueSlave, AceOperationNames) {
    std::vector<std::string> names;
    addAceOperationEnumNames([&](uint32_t code, const char* n) {
        // Codes must come in order from 0 without gaps, so that the vector index equals the code
        // in the look-ups below.
        EXPECT_EQ(code, names.size());
        names.push_back(n);
    });
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names[19], "Memory_Barrier");
    EXPECT_EQ(names[23], "DebugWrite");
}

} // namespace
