#include <gtest/gtest.h>

#include <iostream>

#include <cstring>
#include <string>
#include <vector>

#include "interconnect/msi_rewriter.h"
#include "interconnect_test_util.h"

using ictest::Harness;
using Quorvel_Top_NMS::Component__MSIRewriter;

namespace {
struct Events : Component__MSIRewriter::Listener {
    struct Record {
        uint64_t original, rewritten;
        uint32_t deviceId;
        bool ns;
        int action;
        uint64_t data;
    };
    std::vector<Record> rewrittenRecords, aborts, strange;
    void rewritten(uint64_t o, uint64_t r, uint32_t d, bool ns, Component__MSIRewriter::Action a,
                   uint64_t v) override {
        rewrittenRecords.push_back({o, r, d, ns, int(a), v});
    }
    void msiAbort(uint64_t o, uint64_t r, uint32_t d, bool ns, uint64_t v) override {
        aborts.push_back({o, r, d, ns, -1, v});
    }
    void msiStrange(uint64_t o, uint64_t r, uint32_t d, bool ns, uint64_t v) override {
        strange.push_back({o, r, d, ns, -1, v});
    }
};

struct Msi {
    explicit Msi(const mfw::Params& extra = {}, const std::string& name = "css:msi_rewriter_pcie")
        : h("MSIRewriter", params(extra), name) {
        rewriter = dynamic_cast<Component__MSIRewriter*>(h.component.get());
        rewriter->setListener(&events);
        h.start();
        h.bus();
    }
    static mfw::Params params(const mfw::Params& extra) {
        mfw::Params p{{"ITS0-base", "0x300A0000"}, {"GITS_TRANSLATE64R_OFFSET", "0x10040"}, {"label", "1"}};
        for (const auto& e : extra) p[e.first] = e.second;
        return p;
    }
    void attributes(uint32_t word, uint64_t deviceId, uint32_t masterId = 0xABCD) {
        pv::TransactionAttributes a;
        a.attributeWord = word;
        a.extraWord = deviceId;
        a.masterId = masterId;
        h.generator->setTransactionAttributes(a);
    }
    Harness h;
    Component__MSIRewriter* rewriter = nullptr;
    Events events;
};
} // namespace

TEST(MsiRewriter, TranslaterWriteBecomesOneWideWriteWithTheDeviceId) {
    Msi m;
    EXPECT_EQ(m.rewriter->translaterPage(), 0x300B0000u);
    m.attributes(pv::TransactionAttributes::NON_SECURE | 0x1, 0xFFFF00001234ull);
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 0x55));
    ASSERT_EQ(m.h.sink.accesses.size(), 1u);
    const auto& w = m.h.sink.last();
    EXPECT_FALSE(w.read);
    EXPECT_EQ(w.address, 0x300B0040u);
    EXPECT_EQ(w.bytes, 8u);
    EXPECT_EQ(w.data, 0x0000123400000055ull);
    EXPECT_EQ(w.masterId, 0x1ABCDu); // label in bits 31:16
    EXPECT_EQ(w.attributes, pv::TransactionAttributes::NON_SECURE | 0x1);
    ASSERT_EQ(m.events.rewrittenRecords.size(), 1u);
    EXPECT_EQ(m.events.rewrittenRecords[0].action, 0);
    EXPECT_EQ(m.events.rewrittenRecords[0].deviceId, 0x1234u);
    EXPECT_TRUE(m.events.rewrittenRecords[0].ns);
    EXPECT_TRUE(m.events.strange.empty());
    // The next MSI on the cached route is rewritten again.
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 0x56));
    EXPECT_EQ(m.h.sink.last().data, 0x0000123400000056ull);
}

TEST(MsiRewriter, MalformedWritesAbortOthersPassUntouched) {
    Msi m;
    m.attributes(0, 7);
    EXPECT_FALSE(m.h.generator->write32(0x300B0044, 1));
    EXPECT_FALSE(m.h.generator->write16(0x300B0040, 1));
    EXPECT_TRUE(m.h.sink.accesses.empty());
    ASSERT_EQ(m.events.rewrittenRecords.size(), 2u);
    EXPECT_EQ(m.events.rewrittenRecords[0].action, 1);
    EXPECT_EQ(m.events.rewrittenRecords[1].action, 2);
    uint32_t v = 0;
    m.h.sink.readValue = 0x77;
    ASSERT_TRUE(m.h.generator->read32(0x300B0040, &v)); // reads are not rewritten
    EXPECT_EQ(v, 0x77u);
    EXPECT_EQ(m.h.sink.last().bytes, 4u);
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 9, true)); // nor debug writes
    EXPECT_EQ(m.h.sink.last().bytes, 4u);
    EXPECT_EQ(m.h.sink.last().data, 9u);
    ASSERT_TRUE(m.h.generator->write32(0x300C0040, 3)); // outside the page
    EXPECT_EQ(m.h.sink.last().address, 0x300C0040u);
    EXPECT_EQ(m.h.sink.last().masterId, 0x1ABCDu);
}

TEST(MsiRewriter, DownstreamFailureIsReturnedAndReported) {
    Msi m;
    m.attributes(0x5, 3); // inner type 5: not device memory
    m.h.sink.result = pv::Tx_Result::ABORT;
    EXPECT_FALSE(m.h.generator->write32(0x300B0040, 1));
    EXPECT_EQ(m.events.strange.size(), 1u);
    EXPECT_EQ(m.events.aborts.size(), 1u);
    EXPECT_EQ(m.events.aborts[0].data, 0x0000000300000001ull);
}

TEST(MsiRewriter, DisabledRewritingOnlyLabels) {
    Msi m(mfw::Params{{"enable_rewriting", "false"}, {"label", "0x10000"}});
    m.attributes(0, 3);
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 1));
    EXPECT_EQ(m.h.sink.last().bytes, 4u);
    EXPECT_EQ(m.h.sink.last().masterId, 0xABCDu); // a label above 0xFFFF is not applied
}

// A base written after init moves where rewritten MSIs go, not the page they are recognised in.
TEST(MsiRewriter, RunTimeBaseMovesTheTargetButNotThePage) {
    Msi m;
    m.attributes(0, 3);
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 1));
    int64_t base = 0x30020000;
    ASSERT_EQ(m.rewriter->parameter_write_func(0x10000014, &base), 0u);
    EXPECT_EQ(m.rewriter->translaterPage(), 0x300B0000u);
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 2)); // still the translater page
    EXPECT_EQ(m.h.sink.last().bytes, 8u);
    EXPECT_EQ(m.h.sink.last().address, 0x30030040u); // the new base plus the offset
    EXPECT_EQ(m.h.sink.last().data, 0x0000000300000002ull);
    ASSERT_TRUE(m.h.generator->write32(0x30030040, 3)); // the new base's page is plain memory
    EXPECT_EQ(m.h.sink.last().bytes, 4u);
    EXPECT_EQ(m.h.sink.last().address, 0x30030040u);
}

// The parameters are read when a route is decided: a label written after init reaches new
// routes, while a route the mapper already keeps goes on with the label it was decided with.
TEST(MsiRewriter, RunTimeLabelReachesOnlyNewRoutes) {
    Msi m;
    m.attributes(0, 3);
    ASSERT_TRUE(m.h.generator->write32(0x300C0040, 1));
    EXPECT_EQ(m.h.sink.last().masterId, 0x1ABCDu);
    int64_t label = 2;
    ASSERT_EQ(m.rewriter->parameter_write_func(0x10000084, &label), 0u);
    ASSERT_TRUE(m.h.generator->write32(0x300C0044, 2));
    EXPECT_EQ(m.h.sink.last().masterId, 0x1ABCDu) << "the kept route";
    ASSERT_TRUE(m.h.generator->write32(0x300C1040, 3));
    EXPECT_EQ(m.h.sink.last().masterId, 0x2ABCDu) << "a route decided after the write";
}

TEST(MsiRewriter, TraceSourcesNamedWithTheirFieldsInOrder) {
    Msi m;
    struct Case {
        mfw::EventSourceBase* source;
        const char* name;
        std::vector<const char*> fields;
    } cases[] = {{&m.rewriter->rewrittenTrace(),
                  "rewritten",
                  {"original_address", "rewritten_address", "device_id", "ns", "action", "rewritten_data", "data"}},
                 {&m.rewriter->abortTrace(),
                  "ArchMsg.Warning.msi_abort",
                  {"original_address", "rewritten_address", "device_id", "ns", "rewritten_data", "data"}},
                 {&m.rewriter->strangeTrace(),
                  "ArchMsg.Warning.msi_strange",
                  {"original_address", "rewritten_address", "device_id", "ns", "rewritten_data", "data"}}};
    for (const Case& c : cases) {
        EXPECT_STREQ(c.source->getName(), c.name);
        ASSERT_EQ(c.source->getNumFields(), c.fields.size()) << c.name;
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_STREQ(c.source->getField(uint32_t(i))->getName(), c.fields[i]) << c.name;
    }
    const auto* action = m.rewriter->rewrittenTrace().getFieldByName("action");
    ASSERT_NE(action, nullptr);
    EXPECT_STREQ(action->getEnumName(3), "aborted-as-not-a-single-beat");
    // Firing with nobody listening changes nothing on the data path.
    m.attributes(0, 1);
    EXPECT_TRUE(m.h.generator->write32(0x300B0040, 1));
}

// With `log`, a pass-through decision says which trace sources would stay silent; a decision
// that sends the write to be rewritten does not. Every line names the rewriter by its full
// path, the one its children's names start with.
TEST(MsiRewriter, LogNamesTheTraceSourcesNotEnabled) {
    testing::internal::CaptureStderr();
    Msi m(mfw::Params{{"log", "1"}}, "Quorvel_Top.css:msi_rewriter_pcie");
    m.attributes(0, 3);
    std::string out = testing::internal::GetCapturedStderr();
    const std::string path = "Quorvel_Top.css.msi_rewriter_pcie";
    EXPECT_NE(out.find(path + ": ITS0_BASE = 0x300a0000 GITS_TRANSLATER 64 KiB page is 0x300b0000\n"),
              std::string::npos)
        << out;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.h.generator->write32(0x300C0124, 3));
    out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(path + ": Applying label 1\n"), 0u) << out;
    EXPECT_NE(out.find(path + ": Request's 64 KiB aligned address : 300c0000 (from 300c0000)  not interested in "
                              "rewriting (debug:0 read:0)\n attributes:"),
              std::string::npos)
        << out;
    const std::string btw = "BTW the " + path + ".rewritten trace source is not enabled\nBTW the " + path +
                            ".msi_abort trace source is not enabled\n";
    ASSERT_GE(out.size(), btw.size());
    EXPECT_EQ(out.substr(out.size() - btw.size()), btw) << out;

    testing::internal::CaptureStderr();
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 3));
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(path + ": Request's 64 KiB aligned address : 300b0000 might have to be rewritten (debug:0 "
                              "read:0)\n attributes:"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("BTW"), std::string::npos) << out;
}

namespace {
// What a plugin subscribed to "rewritten" hears: each record's address, action and data bytes.
struct RewrittenRecords {
    struct Record {
        uint64_t original;
        uint32_t action;
        std::vector<uint8_t> data;
    };
    std::vector<Record> records;
    RZO::v1::EventClass* ec = nullptr;
    explicit RewrittenRecords(mfw::EventSourceBase& s) {
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&RewrittenRecords::on, this);
    }
    ~RewrittenRecords() { ec->UnregisterCallback(&RewrittenRecords::on, this); }
    static void on(void* u, const RZO::v1::EventClass* ec, const uint8_t* rec) {
        Record r{};
        std::memcpy(&r.original, rec + ec->getFieldOffset(0), 8);
        std::memcpy(&r.action, rec + ec->getFieldOffset(4), 4);
        const uint8_t* d = rec + ec->getFieldOffset(6);
        uint16_t n = 0;
        std::memcpy(&n, d - 2, 2);
        r.data.assign(d, d + n);
        static_cast<RewrittenRecords*>(u)->records.push_back(r);
    }
};
} // namespace

// A burst into the translater page is one write: one record naming its first address and
// reason, carrying the burst's own bytes and no byte from beyond it; nothing goes downstream.
// The label is logged in decimal, whatever format another part of the program left the stream in.
TEST(MsiRewriter, LoggedLabelIsDecimalWhateverTheStreamsFormat) {
    Msi m(mfw::Params{{"log", "1"}, {"label", "26"}}, "Quorvel_Top.css:msi_rewriter_pcie");
    testing::internal::CaptureStderr();
    std::cerr << std::hex;
    ASSERT_TRUE(m.h.generator->write32(0x300C0124, 3));
    std::cerr << std::dec;
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("Quorvel_Top.css.msi_rewriter_pcie: Applying label 26\n"), 0u) << out;
}

TEST(MsiRewriter, BurstIsOneRefusedWriteWithItsOwnBytes) {
    Msi m;
    RewrittenRecords heard(m.rewriter->rewrittenTrace());
    m.attributes(0, 3);
    struct Case {
        uint64_t address;
        uint32_t beats;
        uint32_t action;
    } cases[] = {{0x300B0040, 2, 3}, {0x300B003C, 2, 1}, {0x300B0040, 3, 3}};
    for (const Case& c : cases) {
        heard.records.clear();
        // The burst's words, then bytes that belong to no beat.
        const uint8_t buffer[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_FALSE(m.h.generator->writeBurst(c.address, buffer, 2, c.beats, false, nullptr));
        EXPECT_TRUE(m.h.sink.accesses.empty());
        ASSERT_EQ(heard.records.size(), 1u) << std::hex << c.address << " x" << c.beats;
        EXPECT_EQ(heard.records[0].original, c.address);
        EXPECT_EQ(heard.records[0].action, c.action);
        EXPECT_EQ(heard.records[0].data, std::vector<uint8_t>(buffer, buffer + 8));
    }
    // A single beat on the same route is still an MSI.
    heard.records.clear();
    ASSERT_TRUE(m.h.generator->write32(0x300B0040, 0x21));
    ASSERT_EQ(heard.records.size(), 1u);
    EXPECT_EQ(heard.records[0].action, 0u);
    EXPECT_EQ(m.h.sink.last().data, 0x0000000300000021ull);
}

// An access the rewriter passes through is passed through for reads and writes alike: a read's
// direct access into memory behind it serves writes too.
TEST(MsiRewriter, PassedThroughRoutesKeepDirectAccessBothWays) {
    Harness h("MSIRewriter", Msi::params({}), "css:msi_rewriter_pcie");
    h.start();
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("css.ram", nullptr, 0x10000, 3));
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    pv::TransactionGenerator& g = h.bus("pvbus_s", "");
    h.component->findPort("pvbus_m").connectTo(ram->pvbus_s);
    ASSERT_TRUE(g.write32(0x3010, 0x5A));
    uint32_t v = 0;
    ASSERT_TRUE(g.read32(0x3010, &v));
    EXPECT_EQ(v, 0x5Au);
    pv::TransactionAttributes attributes;
    pv::CoherentOperationRecord op;
    pv::DirectAccessRegion region;
    ASSERT_TRUE(g.requestDirectAccess(true, &attributes, &op, 0x3010, &region));
    EXPECT_EQ(region.access, 3u);
}
