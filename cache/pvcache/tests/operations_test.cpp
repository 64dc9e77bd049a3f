// The cache component's answer to each coherent operation from an upstream port: the result,
// the response bits, what goes downstream, which snoops the other holders see and what the
// cache keeps of the line afterwards. A line's state before is set through "debug_ram".
#include "cache_rig.h"
#include "../../tests/answering_hook.h"
#include "trace_events.h"

#include <gtest/gtest.h>

#include "mfw/component_trace.h"
#include "pv/metadata.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

using rig::Rig;
using namespace ACE;

constexpr uint64_t kAt = 0x4000;
constexpr uint32_t kWB = rig::kWB, kIsh = rig::kWBIsh, kOsh = rig::kWB | (2u << 8);
constexpr uint8_t kData = RespDataTransfer, kDirty = RespPassDirty, kShared = RespIsShared, kUnique = RespWasUnique;

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) out += s + "; ";
    return out;
}

// A cache of 8 sets of 2 ways with 64-byte lines; the requester on upstream port 0, a holder
// that answers snoops on port 1; every broadcast input asserted unless a case says otherwise.
struct Bench {
    Rig rig;
    mfw::Signal impreciseLine;
    uint32_t imprecise = 0;

    explicit Bench(mfw::Params p = {}, const char* type = "PVCache") : rig(std::move(p), type, 2) {
        impreciseLine.setValue.bindFunction([this](mfw::Signal::State s) { imprecise += s == mfw::Signal::Set; });
        impreciseLine.connectTo(rig.component->findPort("imprecise_error"));
        rig.cache->recomputeSnoopTargets();
    }
    void broadcast(bool inner, bool outer, bool maint) {
        rig.signal("broadcastinner", inner ? mfw::Signal::Set : mfw::Signal::Clear);
        rig.signal("broadcastouter", outer ? mfw::Signal::Set : mfw::Signal::Clear);
        rig.signal("broadcastcachemaint", maint ? mfw::Signal::Set : mfw::Signal::Clear);
    }
    // "UC", "UD", "SC", "SD" (unique or shared, clean or dirty) of the master's making in the
    // domain (0 or 1), or "-" for none; the traffic of the making is forgotten.
    void hold(const char* state, uint32_t domain) {
        if (state[0] == '-') return;
        const uint32_t word = domain ? kIsh : kWB;
        uint8_t line[64];
        std::memset(line, 0xC0, sizeof line);
        if (state[1] == 'D')
            send(false, domain ? WriteUnique : WriteNoSnoop, word, line, 64);
        else
            send(true, state[0] == 'U' ? ReadOnce : ReadShared, word, line, 64);
        if (state[0] == 'S' && state[1] == 'D') send(true, ReadShared, word, line, 64);
        ASSERT_EQ(this->state(), state);
        rig.memory.log.clear();
        rig.memory.words.clear();
        rig.holders[1]->snoops.clear();
    }
    std::string state() {
        cache::GCache& g = rig.cache->engine();
        const uint32_t e = g.findEntry(kAt);
        if (e == cache::kNoEntry) return "-";
        const uint64_t t = g.ram().tagOf(e);
        return std::string(t & cache::tag::Unique ? "U" : "S") + (t & cache::tag::Dirty ? "D" : "C");
    }
    struct Outcome {
        pv::Tx_Result result = pv::Tx_Result::OK;
        uint8_t response = 0;
    };
    Outcome send(bool isRead, ace_operation_t op, uint32_t word, uint8_t* data, uint32_t bytes) {
        Outcome out;
        out.result = rig.access(isRead, op, word, kAt, data, bytes, 0, nullptr, &out.response);
        return out;
    }
};

struct Row {
    const char* what;
    const char* before;  // the line's state ("-" none)
    uint32_t lineDomain; // of the line held before
    uint8_t answer;      // the holder's snoop response
    bool isRead;
    ace_operation_t op;
    uint32_t word;
    pv::Tx_Result result;
    uint8_t response;
    const char* below;  // the downstream log
    const char* snoops; // what the holder saw
    const char* after;
};

void runRows(const std::vector<Row>& rows, const mfw::Params& p = {}) {
    for (const Row& c : rows) {
        Bench b(p);
        b.broadcast(true, true, true);
        b.hold(c.before, c.lineDomain);
        b.rig.holders[1]->answer = c.answer;
        uint8_t data[64] = {};
        const Bench::Outcome o = b.send(c.isRead, c.op, c.word, data, 64);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(unsigned(o.response), unsigned(c.response)) << c.what;
        EXPECT_EQ(joined(b.rig.memory.log), c.below) << c.what;
        EXPECT_EQ(joined(b.rig.holders[1]->snoops), c.snoops) << c.what;
        EXPECT_EQ(b.state(), c.after) << c.what;
        EXPECT_EQ(b.imprecise, 0u) << c.what;
    }
}

const pv::Tx_Result OK = pv::Tx_Result::OK;

TEST(PVCacheOperations, ReadsByOperation) {
    runRows({
        {"ReadShared miss: filled from below, kept shared", "-", 1, 0, true, ReadShared, kIsh, OK, kData | kShared | kUnique,
         "R ReadShared 16384 64; ", "ReadShared; ", "SC"},
        {"ReadShared miss answered by the holder: kept shared", "-", 1, kData | kShared, true, ReadShared, kIsh, OK,
         kData | kShared, "", "ReadShared; ", "SC"},
        {"ReadOnce hit: nobody asked, kept unique", "UC", 1, 0, true, ReadOnce, kIsh, OK, kData | kShared | kUnique, "",
         "", "UC"},
        {"ReadUnique miss, no holder has it: read below into a phantom entry", "-", 1, 0, true, ReadUnique, kIsh, OK,
         kData, "R ReadUnique 16384 64; ", "ReadUnique; ", "-"},
        {"ReadUnique miss, a holder passes clean data: claimed below", "-", 1, kData, true, ReadUnique, kIsh, OK,
         kData, "R CleanUnique 16384 64; ", "ReadUnique; ", "-"},
        {"ReadUnique miss, a unique holder passes dirty data: nothing below", "-", 1, kData | kDirty | kUnique, true,
         ReadUnique, kIsh, OK, kData | kDirty, "", "ReadUnique; ", "-"},
        {"ReadUnique hit on a unique dirty line: handed over dirty", "UD", 1, 0, true, ReadUnique, kIsh, OK,
         kData | kDirty, "", "", "-"},
        {"ReadUnique hit on a shared clean line: others cleaned, claimed below", "SC", 1, 0, true, ReadUnique, kIsh,
         OK, kData, "R CleanUnique 16384 64; ", "CleanInvalid; ", "-"},
        {"ReadUnique hit on a shared dirty line: others made invalid", "SD", 1, 0, true, ReadUnique, kIsh, OK,
         kData | kDirty, "R CleanUnique 16384 64; ", "MakeInvalid; ", "-"},
    });
}

// A read or write served from a line asks the metadata operation it carries over the tags of
// the granules it covers: the operation reads or sets them, or refuses the access (nothing is
// copied, ABORT). Hits and fills, shareable and not.
TEST(PVCacheOperations, TheRequestsMetadataOperationActsOnTheLine) {
    struct Refuse : pv::MetaData::MetaDataOpInterface {
        bool acceptsRegion(const pv::MetaData::MetaDataRegion&) override { return true; }
        uint8_t checkAccess(const pv::MetaData::MetaDataOpContext&) override { return 1; }
        pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion&, uint64_t, uint64_t, pv::Tx_Result s) override {
            return s;
        }
        pv::Tx_Result applyToAccess(const pv::MetaData::MetaDataOpContext&, pv::Tx_Result s) override { return s; }
    };
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        bool held, refused;
    } cases[] = {
        {"ReadShared hit reads the granule's tags", true, ReadShared, kIsh, true, false},
        {"ReadNoSnoop hit reads the granule's tags", true, ReadNoSnoop, kWB, true, false},
        {"ReadNoSnoop filled on a miss, then read with the tags", true, ReadNoSnoop, kWB, false, false},
        {"ReadShared hit refused", true, ReadShared, kIsh, true, true},
        {"ReadNoSnoop hit refused", true, ReadNoSnoop, kWB, true, true},
        {"ReadUnique hit refused", true, ReadUnique, kIsh, true, true},
        {"DebugRead hit reads the granule's tags", true, DebugRead, kWB, true, false},
        {"DebugRead hit refused", true, DebugRead, kWB, true, true},
        {"WriteUnique into a Unique line sets the tag", false, WriteUnique, kIsh, true, false},
        {"WriteNoSnoop hit sets the tag", false, WriteNoSnoop, kWB, true, false},
        {"WriteBack hit sets the tag", false, WriteBack, kIsh, true, false},
        {"WriteClean hit sets the tag", false, WriteClean, kIsh, true, false},
        {"WriteUnique refused", false, WriteUnique, kIsh, true, true},
        {"WriteNoSnoop refused", false, WriteNoSnoop, kWB, true, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (uint32_t i = 0; i < 64; ++i) rig.memory.bytes[0x4000 + i] = 0x33;
        uint32_t e = cache::kNoEntry;
        if (c.held) {
            uint8_t d[8] = {};
            ASSERT_TRUE(rig.access(true, c.word == kIsh ? ReadOnce : ReadNoSnoop, c.word, 0x4000, d, 8).isOK());
            e = rig.entryOf(0x4000);
            ASSERT_NE(e, cache::kNoEntry) << c.what;
            rig.cache->engine().ram().statusOf(e)[1] = 0x23;
        }
        uint8_t got[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const uint8_t tags[1] = {0x20};
        pv::MetaData::GetMetaDataOp get(got, false);
        pv::MetaData::SetMetaDataOp set(tags);
        Refuse refuse;
        pv::MetaData::MetaDataOpInterface* op = c.refused ? static_cast<pv::MetaData::MetaDataOpInterface*>(&refuse)
                                                : c.isRead ? static_cast<pv::MetaData::MetaDataOpInterface*>(&get)
                                                           : &set;
        uint8_t data[8], status[1] = {0};
        std::memset(data, c.isRead ? 0xEE : 0x77, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        pv::TransactionRecord r;
        r.aceOperation = c.op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = op;
        pv::RandomContextTransactionGenerator* g = rig.masters[0]->generator();
        const pv::Tx_Result res = c.isRead ? g->readRecord(&a, 0x4010, r) : g->writeRecord(&a, 0x4010, r);
        if (c.refused) {
            EXPECT_EQ(res.value(), pv::Tx_Result::ABORT) << c.what;
            EXPECT_EQ(status[0], pv::Tx_Result::ABORT) << c.what << ": the beat's status";
            if (c.isRead) {
                EXPECT_EQ(data[0], 0xEE) << c.what << ": nothing copied";
            } else {
                ASSERT_NE(rig.entryOf(0x4000), cache::kNoEntry) << c.what;
                EXPECT_EQ(rig.cache->engine().ram().dataOf(e)[0x10], 0x33) << c.what << ": nothing written";
                EXPECT_FALSE(rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
                EXPECT_EQ(rig.cache->engine().ram().statusOf(e)[1], 0x23) << c.what;
            }
            continue;
        }
        EXPECT_EQ(res.value(), pv::Tx_Result::OK) << c.what;
        if (!c.held) e = rig.entryOf(0x4000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        if (c.isRead) {
            EXPECT_EQ(data[0], 0x33) << c.what;
            EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << c.what << ": the read's metadata operation never ran";
            EXPECT_EQ(got[0], c.held ? 0x23 : 0x00) << c.what << ": the tags of the granule read";
        } else {
            EXPECT_EQ(rig.cache->engine().ram().dataOf(e)[0x10], 0x77) << c.what;
            EXPECT_TRUE(rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
            EXPECT_EQ(set.status, pv::MetaData::SUCCESS) << c.what << ": the write's metadata operation never ran";
            EXPECT_EQ(rig.cache->engine().ram().statusOf(e)[1] & 0x60, 0x60) << c.what << ": the tag the write sets";
            EXPECT_EQ(rig.cache->engine().ram().statusOf(e)[0], 0) << c.what << ": only the granule the write covers";
        }
    }
}

// A ReadUnique hit whose metadata operation refuses the copy fails and hands nothing over: a clean
// line leaves the cache all the same, a dirty one, maybe the only copy, stays to be read again.
TEST(PVCacheOperations, AReadUniqueHitRefusedByItsMetadataOperation) {
    for (bool dirty : {false, true}) {
        Rig rig;
        for (uint32_t i = 0; i < 64; ++i) rig.memory.bytes[0x4000 + i] = 0x33;
        uint8_t d[8];
        std::memset(d, 0x77, sizeof d);
        ASSERT_TRUE(rig.access(!dirty, dirty ? WriteUnique : ReadOnce, kIsh, 0x4000, d, 8).isOK()) << dirty;
        ASSERT_EQ((rig.cache->engine().ram().tagOf(rig.entryOf(0x4000)) & cache::tag::Dirty) != 0, dirty);
        rig.memory.log.clear();
        cache_test::AnsweringHook refuse;
        refuse.answer = 1;
        uint8_t data[8], status[1] = {0};
        std::memset(data, 0xEE, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        pv::TransactionRecord r;
        r.aceOperation = ReadUnique;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &refuse;
        EXPECT_EQ(rig.masters[0]->generator()->readRecord(&a, 0x4000, r).value(), pv::Tx_Result::ABORT) << dirty;
        EXPECT_EQ(refuse.checks, 1) << dirty;
        EXPECT_EQ(data[0], 0xEE) << dirty << ": nothing copied";
        EXPECT_EQ(r.responseFlags, dirty ? 0 : RespDataTransfer) << dirty;
        EXPECT_EQ(rig.entryOf(0x4000) != cache::kNoEntry, dirty) << dirty;
        EXPECT_EQ(joined(rig.memory.log), "") << dirty << ": nothing written below";
        if (!dirty) continue;
        uint8_t response = 0;
        ASSERT_TRUE(rig.access(true, ReadUnique, kIsh, 0x4000, data, 8, 0, nullptr, &response).isOK());
        EXPECT_EQ(data[0], 0x77);
        EXPECT_EQ(response, RespDataTransfer | RespPassDirty);
        EXPECT_EQ(rig.entryOf(0x4000), cache::kNoEntry);
    }
}

// A ReadUnique miss that another cache answers with its dirty copy, whose metadata operation then
// refuses the copy into the reader, fails; the dirty bytes the holder gave up go to memory rather
// than nowhere, and the reader is not told it took them.
TEST(PVCacheOperations, ARefusedReadUniqueWritesTheDirtyCopyItWasHandedBelow) {
    for (uint8_t answer : {uint8_t(RespDataTransfer | RespPassDirty | RespWasUnique),
                           uint8_t(RespDataTransfer | RespPassDirty)}) {
        Rig rig({}, "PVCache", 2);
        rig.cache->recomputeSnoopTargets();
        rig.holders[1]->answer = answer;
        cache_test::AnsweringHook refuse;
        refuse.answer = 1;
        uint8_t data[8], status[1] = {0};
        std::memset(data, 0xEE, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = kIsh;
        pv::TransactionRecord r;
        r.aceOperation = ReadUnique;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &refuse;
        EXPECT_EQ(rig.masters[0]->generator()->readRecord(&a, 0x4000, r).value(), pv::Tx_Result::ABORT) << int(answer);
        EXPECT_EQ(joined(rig.holders[1]->snoops), "ReadUnique; ") << int(answer);
        EXPECT_EQ(data[0], 0xEE) << int(answer) << ": nothing copied";
        EXPECT_EQ(r.responseFlags & RespPassDirty, 0) << int(answer);
        ASSERT_FALSE(rig.memory.log.empty()) << int(answer);
        EXPECT_EQ(rig.memory.log.back(), "W WriteBack 16384 64") << int(answer);
        for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(rig.memory.bytes[0x4000 + i], 0x5A) << int(answer) << " byte " << i;
        EXPECT_EQ(rig.entryOf(0x4000), cache::kNoEntry) << int(answer);
    }
}

// A request that goes around the cache takes its own metadata operation to the memory below:
// misses that do not allocate, a write through to memory, write-backs and dataless operations
// passed on, the cache without lines and the one whose state is not modelled. What the cache
// sends for a line (its fill) carries the line's tags instead.
TEST(PVCacheOperations, ARequestGoingAroundTheCacheTakesItsMetadataOperationDown) {
    constexpr uint32_t kTags = pv::TransactionAttributes::HAS_METADATA;
    struct Case {
        const char* what;
        mfw::Params params;
        const char* held; // a line of this type read in first; none when null
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        uint32_t bytes;
        const char* below; // the access that carries the request's operation
    } cases[] = {
        {"ReadNoSnoop miss of a type that does not allocate on reads", {}, nullptr, true, ReadNoSnoop, 0xBB, 8,
         "R ReadNoSnoop 16400 8"},
        {"ReadOnce miss of a type that does not allocate on reads", {}, nullptr, true, ReadOnce, 0xBB | 0x100, 8,
         "R ReadOnce 16400 8"},
        {"WriteNoSnoop miss of a type that does not allocate on writes", {}, nullptr, false, WriteNoSnoop, 0x77, 8,
         "W WriteNoSnoop 16400 8"},
        {"WriteUnique miss of a type that does not allocate on writes", {}, nullptr, false, WriteUnique, 0x77 | 0x100,
         8, "W WriteUnique 16400 8"},
        {"WriteNoSnoop hit on a write-through line, written through", {{"supports_wt", "true"}}, "", false,
         WriteNoSnoop, 0xEE, 8,
         "W WriteNoSnoop 16400 8"},
        {"WriteBack of part of a line that misses", {}, nullptr, false, WriteBack, kIsh, 8, "W WriteBack 16400 8"},
        {"WriteClean that misses", {}, nullptr, false, WriteClean, kIsh, 8, "W WriteClean 16400 8"},
        {"CleanInvalid passed on", {}, nullptr, true, CleanInvalid, kIsh, 0, "R CleanInvalid 16400 0"},
        {"non-shareable MakeInvalid passed on", {}, nullptr, true, MakeInvalid, kWB, 0, "R MakeInvalid 16400 0"},
        {"ReadShared through the cache without lines", {{"number_of_sets", "0"}}, nullptr, true, ReadShared, kIsh, 8,
         "R ReadShared 16400 8"},
        {"WriteUnique through the cache without lines", {{"number_of_sets", "0"}}, nullptr, false, WriteUnique, kIsh,
         8, "W WriteUnique 16400 8"},
        {"ReadNoSnoop past a cache whose state is not modelled", {{"cache_state_modelled", "false"}}, nullptr, true,
         ReadNoSnoop, kWB, 8, "R ReadNoSnoop 16400 8"},
        {"ReadNoSnoop miss that fills its line", {}, nullptr, true, ReadNoSnoop, kWB, 8, nullptr},
    };
    for (const Case& c : cases) {
        Rig rig(c.params);
        if (c.held) {
            uint8_t d[8] = {};
            ASSERT_TRUE(rig.access(true, ReadNoSnoop, c.word, 0x4000, d, 8).isOK()) << c.what;
            ASSERT_NE(rig.entryOf(0x4000), cache::kNoEntry) << c.what;
        }
        rig.memory.log.clear();
        std::vector<std::string> carried; // the accesses below that carried the request's operation
        struct Noted : pv::MetaData::MetaDataOpInterface {
            bool acceptsRegion(const pv::MetaData::MetaDataRegion&) override { return true; }
            uint8_t checkAccess(const pv::MetaData::MetaDataOpContext&) override { return 3; }
            pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion&, uint64_t, uint64_t,
                                        pv::Tx_Result s) override {
                return s;
            }
            pv::Tx_Result applyToAccess(const pv::MetaData::MetaDataOpContext&, pv::Tx_Result s) override { return s; }
        } op;
        rig.memory.firstBeat = [&](const pv::TransactionRecord& t) {
            if (t.metadataOp == &op) carried.push_back(std::to_string(rig.memory.log.size()));
        };
        uint64_t data = 0x77;
        uint8_t status[1] = {0};
        pv::TransactionAttributes a;
        a.attributeWord = c.word | kTags;
        pv::TransactionRecord r;
        r.aceOperation = c.op;
        r.data = c.bytes ? reinterpret_cast<uint8_t*>(&data) : nullptr;
        r.sizeCode = 3;
        r.beatCount = c.bytes / 8;
        r.beatStatus = status;
        r.metadataOp = &op;
        pv::RandomContextTransactionGenerator* g = rig.masters[0]->generator();
        const pv::Tx_Result res = c.isRead ? g->readRecord(&a, 0x4010, r) : g->writeRecord(&a, 0x4010, r);
        EXPECT_EQ(res.value(), pv::Tx_Result::OK) << c.what;
        // The hook runs before the access is logged: the index of its log line.
        std::vector<std::string> got;
        for (const std::string& i : carried) got.push_back(rig.memory.log.at(std::stoul(i)));
        EXPECT_EQ(got, c.below ? std::vector<std::string>{c.below} : std::vector<std::string>{})
            << c.what << ": " << joined(rig.memory.log);
    }
}

// A ReadUnique that hits reports the line it hands over, as it was before it left.
TEST(PVCacheOperations, AReadUniqueHitTracesTheLineItHandsOver) {
    for (const char* before : {"UD", "SC"}) {
        Bench b;
        b.broadcast(true, true, true);
        b.hold(before, 1);
        TraceEvents read(b.rig.cache->debugObject()->componentTrace(), "entry_after_read");
        ASSERT_NE(read.ec, nullptr);
        uint8_t data[64] = {};
        EXPECT_EQ(b.send(true, ReadUnique, kIsh, data, 64).result, OK) << before;
        ASSERT_EQ(read.events.size(), 1u) << before;
        EXPECT_EQ(read.events[0].v.at("ace_operation"), uint64_t(ReadUnique)) << before;
        EXPECT_EQ(read.events[0].v.at("dirty"), before[1] == 'D' ? 1u : 0u) << before;
        EXPECT_EQ(read.events[0].data, std::vector<uint8_t>(64, before[1] == 'D' ? 0xC0 : 0)) << before;
        EXPECT_EQ(b.state(), "-") << before;
    }
}

TEST(PVCacheOperations, MakeAndCleanByOperation) {
    runRows({
        {"MakeUnique on a line held unique, ish: dropped, WasUnique, nothing else", "UC", 1, 0, true, MakeUnique,
         kIsh, OK, kUnique, "", "", "-"},
        {"MakeUnique miss, ish: others made invalid, sent below", "-", 1, 0, true, MakeUnique, kIsh, OK, 0,
         "R MakeUnique 16384 64; ", "MakeInvalid; ", "-"},
        {"MakeUnique miss, a holder was unique: nothing below", "-", 1, kUnique, true, MakeUnique, kIsh, OK, 0, "",
         "MakeInvalid; ", "-"},
        {"MakeInvalid, ish, dirty line: dropped unwritten, others made invalid, sent below", "UD", 1, 0, true,
         MakeInvalid, kIsh, OK, 0, "R MakeInvalid 16384 64; ", "MakeInvalid; ", "-"},
        {"MakeInvalid, nsh, dirty line: dropped unwritten and passed on", "UD", 0, 0, true, MakeInvalid, kWB, OK, 0,
         "R MakeInvalid 16384 64; ", "", "-"},
        {"CleanShared, osh, a holder passes dirty data and keeps a copy: WriteClean, IsShared", "-", 2,
         kData | kDirty | kShared, true, CleanShared, kOsh, OK, kShared, "W WriteClean 16384 64; R CleanShared 16384 64; ",
         "CleanShared; ", "-"},
        {"CleanShared, ish, dirty line: written clean, kept, IsShared for the copy here", "UD", 1, 0, true,
         CleanShared, kIsh, OK, kShared, "W WriteClean 16384 64; R CleanShared 16384 64; ", "CleanShared; ", "UC"},
        {"CleanInvalid, ish, dirty line: written back and dropped", "UD", 1, 0, true, CleanInvalid, kIsh, OK, 0,
         "W WriteBack 16384 64; R CleanInvalid 16384 64; ", "CleanInvalid; ", "-"},
        {"CleanInvalid, ish, a holder passes dirty data: WriteBack from a phantom entry", "-", 1, kData | kDirty, true,
         CleanInvalid, kIsh, OK, 0, "W WriteBack 16384 64; R CleanInvalid 16384 64; ", "CleanInvalid; ", "-"},
        {"CleanInvalid, nsh, dirty line: WriteNoSnoop, nobody asked, passed on", "UD", 0, 0, true, CleanInvalid, kWB,
         OK, 0, "W WriteNoSnoop 16384 64; R CleanInvalid 16384 64; ", "", "-"},
        {"CleanShared, nsh, dirty line: WriteNoSnoop, kept clean", "UD", 0, 0, true, CleanShared, kWB, OK, 0,
         "W WriteNoSnoop 16384 64; R CleanShared 16384 64; ", "", "UC"},
        {"CleanUnique on a line held unique: nobody asked, dropped, passed on", "UC", 1, 0, true, CleanUnique, kIsh,
         OK, 0, "R CleanUnique 16384 64; ", "", "-"},
        {"CleanUnique on a shared line: others cleaned", "SC", 1, 0, true, CleanUnique, kIsh, OK, 0,
         "R CleanUnique 16384 64; ", "CleanInvalid; ", "-"},
    });
}

// A CleanInvalid or CleanUnique leaves the requester holding nothing: whatever the side below
// answered, its response carries no bit.
TEST(PVCacheOperations, CleanInvalidAnswersNoBitsWhateverBelowSays) {
    for (ace_operation_t op : {CleanInvalid, CleanUnique}) {
        Bench b;
        b.broadcast(true, true, true);
        b.rig.memory.answer = kShared | kUnique;
        uint8_t data[64] = {};
        const Bench::Outcome o = b.send(true, op, kIsh, data, 64);
        EXPECT_EQ(o.result, OK) << operationName(op);
        EXPECT_EQ(unsigned(o.response), 0u) << operationName(op);
        EXPECT_EQ(joined(b.rig.memory.log), std::string("R ") + operationName(op) + " 16384 64; ") << operationName(op);
    }
}

TEST(PVCacheOperations, WritesBarriersAndEvicts) {
    runRows({
        {"WriteBack of a whole line, miss: kept dirty", "-", 1, 0, false, WriteBack, kIsh, OK, 0, "", "", "SD"},
        {"WriteClean of a whole line, miss: passed on", "-", 1, 0, false, WriteClean, kIsh, OK, 0,
         "W WriteClean 16384 64; ", "", "-"},
        {"Evict: nothing", "SC", 1, 0, true, Evict, kIsh, OK, 0, "", "", "SC"},
        {"MemoryBarrier: nothing", "SC", 1, 0, true, MemoryBarrier, kIsh, OK, 0, "", "", "SC"},
        {"store-exclusive that misses: refused", "-", 1, 0, false, WriteUnique, kIsh | (1u << 17),
         pv::Tx_Result::EXCLUSIVEABORT, 0, "", "", "-"},
    });
}

// What reaches below when the broadcast inputs keep inner and outer shareable requests inside
// this cache's domain (and maintenance with them).
TEST(PVCacheOperations, KeptInsideTheDomain) {
    struct Case {
        const char* what;
        const char* before;
        uint8_t answer;
        ace_operation_t op;
        const char* below;
        const char* after;
    } cases[] = {
        {"ReadUnique miss: read below as ReadNoSnoop", "-", 0, ReadUnique, "R ReadNoSnoop 16384 64; ", "-"},
        {"ReadUnique on a shared line: no claim below", "SC", 0, ReadUnique, "", "-"},
        {"MakeUnique miss: nothing below", "-", 0, MakeUnique, "", "-"},
        {"CleanUnique on a shared line: nothing below", "SC", 0, CleanUnique, "", "-"},
        {"CleanInvalid, a holder passes dirty data: written as WriteNoSnoop, the clean kept here", "-",
         kData | kDirty, CleanInvalid, "W WriteNoSnoop 16384 64; ", "-"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.broadcast(false, false, false);
        b.hold(c.before, 1);
        b.rig.holders[1]->answer = c.answer;
        uint8_t data[64] = {};
        EXPECT_TRUE(b.send(true, c.op, kIsh, data, 64).result.isOK()) << c.what;
        EXPECT_EQ(joined(b.rig.memory.log), c.below) << c.what;
        EXPECT_EQ(b.state(), c.after) << c.what;
        for (uint32_t w : b.rig.memory.words) EXPECT_EQ((w >> 8) & 3, 0u) << c.what << ": non-shareable below";
    }
}

// A write below that fails inside a clean or a claim is an imprecise abort; the request completes.
TEST(PVCacheOperations, FailuresBelowAreImpreciseAborts) {
    struct Case {
        const char* what;
        const char* before;
        uint8_t answer;
        ace_operation_t op, failing;
        pv::Tx_Result result;
        uint8_t response;
        const char* below;
        const char* after;
        uint32_t imprecise;
    } cases[] = {
        {"CleanShared: the line's WriteClean fails, the line stays dirty", "UD", 0, CleanShared, WriteClean, OK,
         kShared, "W WriteClean 16384 64; R CleanShared 16384 64; ", "UD", 1},
        {"CleanInvalid: the line's WriteBack fails, the line stays dirty", "UD", 0, CleanInvalid, WriteBack, OK, 0,
         "W WriteBack 16384 64; R CleanInvalid 16384 64; ", "UD", 1},
        {"CleanInvalid: the passed line's WriteBack fails", "-", kData | kDirty, CleanInvalid, WriteBack, OK, 0,
         "W WriteBack 16384 64; R CleanInvalid 16384 64; ", "-", 1},
        {"ReadUnique miss: the claim after a holder's clean data fails, its result is the request's", "-", kData,
         ReadUnique, CleanUnique, pv::Tx_Result::ABORT, kData, "R CleanUnique 16384 64; ", "-", 1},
        {"ReadUnique hit on a shared line: the claim fails", "SC", 0, ReadUnique, CleanUnique, OK, kData,
         "R CleanUnique 16384 64; ", "-", 1},
        {"ReadUnique miss: the read below fails, its result is the request's", "-", 0, ReadUnique, ReadUnique,
         pv::Tx_Result::ABORT, kData, "R ReadUnique 16384 64; ", "-", 0},
    };
    for (const Case& c : cases) {
      for (const char* type : {"sized", "zero-size"}) {
        // The cache without storage holds nothing of its own to write back.
        if (type[0] == 'z' && c.before[0] != '-') continue;
        Bench b(type[0] == 'z' ? mfw::Params{{"number_of_sets", "0"}} : mfw::Params{});
        b.broadcast(true, true, true);
        b.hold(c.before, 1);
        b.rig.holders[1]->answer = c.answer;
        b.rig.memory.failOperation = c.failing;
        uint8_t data[64] = {};
        const Bench::Outcome o = b.send(true, c.op, kIsh, data, 64);
        EXPECT_EQ(o.result, c.result) << c.what << " " << type;
        EXPECT_EQ(unsigned(o.response), unsigned(c.response)) << c.what << " " << type;
        EXPECT_EQ(joined(b.rig.memory.log), c.below) << c.what << " " << type;
        EXPECT_EQ(b.state(), c.after) << c.what << " " << type;
        EXPECT_EQ(b.imprecise, c.imprecise) << c.what << " " << type;
      }
    }
}

// A shareable write that goes around the cache while a master above holds the line dirty: kept
// inside the domain, the write merges into the passed line, which goes down whole as one write;
// broadcast, the line is written back and the write follows, a failed write-back being told as
// an imprecise abort.
TEST(PVCacheOperations, AWriteAroundTheCacheTakesAHoldersDirtyLineAlong) {
    struct Case {
        const char* what;
        bool broadcast;
        ace_operation_t failing;
        pv::Tx_Result result;
        const char* below;
        uint32_t imprecise;
    } cases[] = {
        {"kept inside the domain", false, NoOperation, OK, "W WriteNoSnoop 16384 64; ", 0},
        {"kept inside, the line's write fails", false, WriteNoSnoop, pv::Tx_Result::ABORT,
         "W WriteNoSnoop 16384 64; ", 0},
        {"broadcast", true, NoOperation, OK, "W WriteBack 16384 64; W WriteUnique 16392 8; ", 0},
        {"broadcast, the line's write-back fails", true, WriteBack, OK,
         "W WriteBack 16384 64; W WriteUnique 16392 8; ", 1},
    };
    // Normal memory that is not allocated on writes.
    constexpr uint32_t kAround = 0x44u | (1u << 8);
    for (const Case& c : cases) {
        Bench b;
        b.broadcast(c.broadcast, c.broadcast, true);
        b.rig.holders[1]->answer = kData | kDirty;
        b.rig.memory.failOperation = c.failing;
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        const pv::Tx_Result r = b.rig.access(false, WriteUnique, kAround, kAt + 8, data, 8);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(joined(b.rig.memory.log), c.below) << c.what;
        EXPECT_EQ(b.rig.holders[1]->snoops, std::vector<std::string>{"CleanInvalid"}) << c.what;
        EXPECT_EQ(b.imprecise, c.imprecise) << c.what;
        if (c.failing != NoOperation) continue;
        EXPECT_EQ(b.rig.memory.bytes[kAt], 0x5A) << c.what;
        EXPECT_EQ(b.rig.memory.bytes[kAt + 8], 1) << c.what;
        EXPECT_EQ(b.rig.memory.bytes[kAt + 16], 0x5A) << c.what;
        EXPECT_EQ(b.state(), "-") << c.what;
    }
}

// A clean whose write-back fails loses nothing: the line stays valid and dirty with the data,
// which the requester still reads from here, the failure reaches the requester as an imprecise
// abort, with no message at any verbosity, and the next clean writes that same data below.
TEST(PVCacheOperations, AFailedCleanKeepsTheOnlyCopyOfTheData) {
    struct Case {
        ace_operation_t op, writeBack;
        const char* afterRetry;
        int verbosity;
    } cases[] = {{CleanShared, WriteClean, "UC", 1}, {CleanInvalid, WriteBack, "-", 1},
                 {CleanShared, WriteClean, "UC", 2}, {CleanInvalid, WriteBack, "-", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(operationName(c.op)) + " at verbosity " + std::to_string(c.verbosity));
        Bench b;
        b.rig.cache->engine().verbosity = c.verbosity;
        b.broadcast(true, true, true);
        b.hold("UD", 1);
        uint8_t line[64];
        for (uint32_t i = 0; i < 64; ++i) line[i] = uint8_t(3 * i + 1);
        ASSERT_TRUE(b.send(false, WriteUnique, kIsh, line, 64).result.isOK());
        ASSERT_EQ(b.state(), "UD");
        b.rig.memory.log.clear();
        b.rig.memory.failOperation = c.writeBack;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(b.send(true, c.op, kIsh, nullptr, 64).result.isOK());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(b.imprecise, 1u);
        EXPECT_EQ(b.state(), "UD");
        EXPECT_TRUE(b.rig.memory.bytes.empty()); // nothing of the line landed below
        b.rig.memory.failOperation = NoOperation;
        b.rig.memory.log.clear();
        uint8_t read[64] = {};
        EXPECT_TRUE(b.send(true, ReadOnce, kIsh, read, 64).result.isOK());
        EXPECT_EQ(joined(b.rig.memory.log), ""); // a hit
        EXPECT_EQ(std::vector<uint8_t>(read, read + 64), std::vector<uint8_t>(line, line + 64));
        EXPECT_TRUE(b.send(true, c.op, kIsh, nullptr, 64).result.isOK());
        EXPECT_EQ(b.imprecise, 1u);
        EXPECT_EQ(b.state(), c.afterRetry);
        std::vector<uint8_t> below;
        for (uint64_t a = kAt; a < kAt + 64; ++a) below.push_back(b.rig.memory.bytes.count(a) ? b.rig.memory.bytes[a] : 0);
        EXPECT_EQ(below, std::vector<uint8_t>(line, line + 64));
    }
}

// The memory types of a write-back of dirty data a maintenance operation took from a holder.
TEST(PVCacheOperations, MaintenanceWriteBackAttributesFollowThePolicy) {
    constexpr uint32_t kRequest = 0xEE | (1u << 8);
    struct Case {
        const char* policy;
        ace_operation_t op;
        uint32_t types;
        uint32_t answered = 0; // the word the holder gives with its dirty data
    } cases[] = {
        {"0", CleanInvalid, 0x66}, {"2", CleanInvalid, 0xFF}, {"3", CleanInvalid, 0xEE},
        {"0", CleanShared, 0x66},  {"0", CleanUnique, 0xEE},  {"1", CleanInvalid, 0xA5, 0x1A5},
        {"1", CleanShared, 0x00, 0}, {"1", CleanUnique, 0xEE, 0x1A5},
    };
    for (const Case& c : cases) {
        for (const char* type : {"sized", "zero-size"}) {
            mfw::Params p{{"cmo_eviction_attributes_policy", c.policy}};
            if (type[0] == 'z') p.emplace("number_of_sets", "0");
            Bench b(p);
            b.broadcast(true, true, true);
            b.rig.holders[1]->answer = kData | kDirty;
            const uint32_t answered = c.answered;
            b.rig.holders[1]->whileAsked = [answered](SnoopRequest* q) { q->responseWord = answered; };
            EXPECT_TRUE(b.send(true, c.op, kRequest, nullptr, 64).result.isOK());
            ASSERT_FALSE(b.rig.memory.words.empty()) << type << " " << c.policy;
            EXPECT_EQ(b.rig.memory.words[0] & 0xFF, c.types) << type << " " << operationName(c.op) << " " << c.policy;
        }
    }
}

// The cache without storage: make requests cover the line below, ReadUnique goes through a
// phantom entry, and nothing is kept.
TEST(PVCacheOperations, WithoutStorage) {
    runRows(
        {
            {"MakeInvalid, ish: others made invalid, the line's beats below", "-", 1, 0, true, MakeInvalid, kIsh, OK,
             0, "R MakeInvalid 16384 64; ", "MakeInvalid; ", "-"},
            {"MakeUnique, ish: the same with MakeUnique below", "-", 1, 0, true, MakeUnique, kIsh, OK, 0,
             "R MakeUnique 16384 64; ", "MakeInvalid; ", "-"},
            {"ReadUnique, no holder has it: read below", "-", 1, 0, true, ReadUnique, kIsh, OK, kData,
             "R ReadUnique 16384 64; ", "ReadUnique; ", "-"},
            {"CleanInvalid, a holder passes dirty data: WriteBack first", "-", 1, kData | kDirty, true, CleanInvalid,
             kIsh, OK, 0, "W WriteBack 16384 64; R CleanInvalid 16384 64; ", "CleanInvalid; ", "-"},
        },
        {{"number_of_sets", "0"}});
}

// An entry's write-back goes through the broadcast decision: kept inside this cache's domain it
// is rewritten for the side below, and an Evict kept inside is not sent and gives the line up.
TEST(PVCacheOperations, WriteBacksFollowTheBroadcastDecision) {
    struct Case {
        const char* what;
        bool inner;       // broadcastinner (broadcastouter and broadcastcachemaint asserted)
        const char* held; // the line at kAt, ish
        ace_operation_t op;
        const char* below;
        uint32_t domainBelow;
        const char* after;
    } cases[] = {
        {"Evict broadcast: sent, the line stays for its owner", true, "SC", Evict, "W Evict 16384 64; ", 1, "SC"},
        {"Evict kept inside: nothing sent, the line given up", false, "SC", Evict, "", 0, "-"},
        {"WriteBack broadcast: sent as it is", true, "UD", WriteBack, "W WriteBack 16384 64; ", 1, "UD"},
        {"WriteBack kept inside: sent as a non-shareable WriteNoSnoop", false, "UD", WriteBack,
         "W WriteNoSnoop 16384 64; ", 0, "UD"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.broadcast(c.inner, true, true);
        b.hold(c.held, 1);
        cache::GCache& g = b.rig.cache->engine();
        const uint32_t e = g.findEntry(kAt);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        cache::RequestRecord from;
        from.attributes.attributeWord = kIsh;
        EXPECT_TRUE(g.writeLineDownstream(e, c.op, kIsh, from.attributes).isOK()) << c.what;
        EXPECT_EQ(joined(b.rig.memory.log), c.below) << c.what;
        if (!b.rig.memory.words.empty()) { EXPECT_EQ((b.rig.memory.words[0] >> 8) & 3, c.domainBelow) << c.what; }
        EXPECT_EQ(b.state(), c.after) << c.what;
    }
    // Through the upstream port: a line of one way's set gives way to the next one read.
    for (bool inner : {true, false}) {
        for (const char* held : {"SC", "UD"}) {
            Bench b(mfw::Params{{"number_of_ways", "1"}});
            b.broadcast(inner, true, true);
            b.hold(held, 1);
            uint8_t data[64] = {};
            EXPECT_TRUE(b.rig.access(true, ReadShared, kIsh, kAt + 0x200, data, 64).isOK());
            const std::string victim = held[1] == 'D' ? (inner ? "W WriteBack 16384 64; " : "W WriteNoSnoop 16384 64; ")
                                                      : "";
            const std::string fill = inner ? "R ReadShared 16896 64; " : "R ReadNoSnoop 16896 64; ";
            EXPECT_EQ(joined(b.rig.memory.log), victim + fill) << held << " inner " << inner;
            EXPECT_EQ(b.state(), "-") << held << " inner " << inner;
        }
    }
}

// A CleanShared that finds the line held here non-shareable while a holder passes dirty data:
// the line here takes the newer data too, so that a later hit does not read the old bytes.
TEST(PVCacheOperations, CleanSharedRefreshesALineHeldOutsideTheShareableDomains) {
    for (const char* held : {"UC", "UD"}) {
        Bench b;
        b.broadcast(true, true, true);
        b.hold(held, 0);
        b.rig.holders[1]->answer = kData | kDirty;
        // The copy is a write into the line: traced as one.
        RZO::v1::EventClass* written = b.rig.cache->debugObject()->componentTrace()
                                           .getTraceSourceByName("entry_after_write")->getEventClass(0x1);
        ASSERT_NE(written, nullptr);
        struct Count {
            static void on(void* n, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<int*>(n); }
        };
        int writes = 0;
        written->RegisterCallback(&Count::on, &writes);
        EXPECT_TRUE(b.send(true, CleanShared, kIsh, nullptr, 64).result.isOK()) << held;
        written->UnregisterCallback(&Count::on, &writes);
        EXPECT_EQ(writes, 1) << held;
        const std::string own = held[1] == 'D' ? "W WriteNoSnoop 16384 64; " : "";
        EXPECT_EQ(joined(b.rig.memory.log), own + "W WriteClean 16384 64; R CleanShared 16384 64; ") << held;
        EXPECT_EQ(b.state(), "UC") << held;
        b.rig.holders[1]->answer = 0;
        uint8_t data[8] = {};
        EXPECT_TRUE(b.send(true, ReadNoSnoop, kWB, data, 8).result.isOK()) << held;
        EXPECT_EQ(data[0], 0x5A) << held << ": the holder's bytes";
        EXPECT_EQ(b.rig.memory.bytes[kAt], 0x5A) << held;
    }
}

// A miss whose fill fails at one beat: the requester gets the bytes that arrived, each beat with
// the status of the fill beats under it, and the fill's result.
TEST(PVCacheOperations, AFillFailingAtOneBeatCompletesTheOthers) {
    for (ace_operation_t op : {ReadShared, ReadUnique}) {
        Bench b;
        b.broadcast(true, true, true);
        for (int i = 0; i < 64; ++i) b.rig.memory.bytes[kAt + i] = uint8_t(0x40 + i);
        // Another line read before leaves its bytes in the phantom entry: the failed beat does not
        // show them.
        for (int i = 0; i < 64; ++i) b.rig.memory.bytes[0x8000 + i] = 0xAA;
        uint8_t before[64] = {};
        ASSERT_TRUE(b.rig.access(true, ReadUnique, kIsh, 0x8000, before, 64).isOK());
        b.rig.memory.failAt = kAt + 24;
        uint8_t data[32] = {}, status[4] = {};
        EXPECT_EQ(b.rig.access(true, op, kIsh, kAt, data, 32, 0, status).value(), pv::Tx_Result::ABORT)
            << operationName(op);
        EXPECT_EQ(data[0], 0x40) << operationName(op);
        EXPECT_EQ(data[23], 0x57) << operationName(op);
        EXPECT_EQ(std::vector<uint8_t>(data + 24, data + 32), std::vector<uint8_t>(8, 0)) << operationName(op);
        EXPECT_EQ(std::vector<int>(status, status + 4), (std::vector<int>{1, 1, 1, 2})) << operationName(op);
        EXPECT_EQ(b.state(), "-") << operationName(op);
    }
    // A coherent write whose fill fails answers the fill's result and keeps nothing.
    Bench b;
    b.broadcast(true, true, true);
    b.rig.memory.failOperation = ReadUnique;
    uint8_t data[8] = {1};
    EXPECT_EQ(b.rig.access(false, WriteUnique, kIsh, kAt, data, 8).value(), pv::Tx_Result::ABORT);
    EXPECT_EQ(joined(b.rig.memory.log), "R ReadUnique 16384 64; ");
    EXPECT_EQ(b.state(), "-");
}

// A read whose fill fails at one beat takes its entry from a victim: the failed beat shows none
// of the evicted line's bytes, in either world.
TEST(PVCacheOperations, AFailedFillShowsNoByteOfItsVictim) {
    for (uint32_t world : {0u, rig::kNS}) {
        Rig rig(mfw::Params{{"number_of_ways", "1"}});
        for (int i = 0; i < 64; ++i) rig.memory.bytes[kAt + i] = 0xAA;
        uint8_t seen[8] = {};
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, kAt, seen, 8).isOK()) << world;
        ASSERT_NE(rig.cache->engine().findEntry(kAt), cache::kNoEntry) << world;
        // The next line of the one set takes the victim's entry.
        const uint64_t next = kAt + 8 * 64;
        rig.memory.failAt = next + 24;
        uint8_t data[32], status[4] = {};
        std::memset(data, 0x11, sizeof data);
        EXPECT_EQ(rig.access(true, ReadNoSnoop, kWB | world, next, data, 32, 0, status).value(), pv::Tx_Result::ABORT)
            << world;
        EXPECT_EQ(std::vector<int>(status, status + 4), (std::vector<int>{1, 1, 1, 2})) << world;
        EXPECT_EQ(std::vector<uint8_t>(data, data + 32), std::vector<uint8_t>(32, 0)) << world;
    }
}

} // namespace

namespace {

// A ReadUnique of a shareable domain is traced SHARED, hit or miss; outside them the operation
// is a ReadNoSnoop by its domain and is traced NON_SHARED, as every ReadNoSnoop is.
TEST(PVCacheOperations, ReadUniqueIsTracedByItsDomain) {
    struct Case {
        const char* what;
        const char* before;
        uint32_t lineDomain;
        ace_operation_t op;
        uint32_t word;
        const char* trace;
        uint64_t shared;
    } cases[] = {
        {"ReadUnique miss, inner shareable", "-", 1, ReadUnique, kIsh, "CACHE_READ_MISS", 1},
        {"ReadUnique miss, outer shareable", "-", 1, ReadUnique, kOsh, "CACHE_READ_MISS", 1},
        {"ReadUnique hit, inner shareable", "UD", 1, ReadUnique, kIsh, "CACHE_READ_HIT", 1},
        {"ReadUnique hit on a shared line", "SC", 1, ReadUnique, kIsh, "CACHE_READ_HIT", 1},
        {"ReadUnique miss, non-shareable: a ReadNoSnoop", "-", 0, ReadUnique, kWB, "CACHE_READ_MISS", 0},
        {"ReadUnique hit, non-shareable: a ReadNoSnoop", "UD", 0, ReadUnique, kWB, "CACHE_READ_HIT", 0},
        {"ReadNoSnoop miss", "-", 0, ReadNoSnoop, kWB, "CACHE_READ_MISS", 0},
    };
    for (const Case& c : cases) {
        Bench b;
        b.broadcast(true, true, true);
        b.hold(c.before, c.lineDomain);
        TraceEvents seen(b.rig.cache->debugObject()->componentTrace(), c.trace);
        uint8_t data[64] = {};
        EXPECT_TRUE(b.send(true, c.op, c.word, data, 64).result.isOK()) << c.what;
        ASSERT_EQ(seen.events.size(), 1u) << c.what;
        EXPECT_EQ(seen.events[0].v.at("IS_SHARED"), c.shared) << c.what;
    }
}

// The hit and miss latencies ("ta_latency" kinds 8 and 7) each operation adds to the access and
// reports in its hit or miss trace; the others apply none.
TEST(PVCacheOperations, HitAndMissLatencies) {
    using K = pv::CacheLatencyPort::LatencyKind;
    struct Case {
        const char* what;
        const char* before;
        uint32_t lineDomain;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        uint64_t added;
        const char* trace; // the hit or miss trace with its LATENCY field ("" none expected)
    } cases[] = {
        {"ReadShared miss", "-", 1, true, ReadShared, kIsh, 100, "CACHE_READ_MISS"},
        {"ReadShared hit", "SC", 1, true, ReadShared, kIsh, 10, "CACHE_READ_HIT"},
        {"ReadOnce hit", "UC", 1, true, ReadOnce, kIsh, 10, "CACHE_READ_HIT"},
        {"ReadNoSnoop miss", "-", 0, true, ReadNoSnoop, kWB, 100, "CACHE_READ_MISS"},
        {"ReadNoSnoop hit", "UC", 0, true, ReadNoSnoop, kWB, 10, "CACHE_READ_HIT"},
        {"WriteNoSnoop miss", "-", 0, false, WriteNoSnoop, kWB, 100, "CACHE_WRITE_MISS"},
        {"WriteNoSnoop hit", "UD", 0, false, WriteNoSnoop, kWB, 10, "CACHE_WRITE_HIT"},
        {"ReadUnique miss", "-", 1, true, ReadUnique, kIsh, 100, "CACHE_READ_MISS"},
        {"ReadUnique hit", "UD", 1, true, ReadUnique, kIsh, 10, "CACHE_READ_HIT"},
        {"ReadUnique hit on a shared line", "SC", 1, true, ReadUnique, kIsh, 10, "CACHE_READ_HIT"},
        {"WriteUnique miss: none", "-", 1, false, WriteUnique, kIsh, 0, "CACHE_WRITE_MISS"},
        {"WriteUnique hit: none", "UC", 1, false, WriteUnique, kIsh, 0, "CACHE_WRITE_HIT"},
        {"WriteBack miss: none", "-", 1, false, WriteBack, kIsh, 0, "CACHE_WRITE_MISS"},
        {"CleanInvalid: none", "UD", 1, true, CleanInvalid, kIsh, 0, ""},
        {"MakeUnique: none", "SC", 1, true, MakeUnique, kIsh, 0, ""},
    };
    for (const Case& c : cases) {
        Bench b;
        b.broadcast(true, true, true);
        b.hold(c.before, c.lineDomain);
        b.rig.setLatency(K::HitLatency, 10);
        b.rig.setLatency(K::MissLatency, 100);
        uint8_t data[64] = {};
        std::string out = rig::traced([&] { EXPECT_TRUE(b.send(c.isRead, c.op, c.word, data, 64).result.isOK()) << c.what; });
        EXPECT_EQ(b.rig.lastLatency, c.added) << c.what;
        if (*c.trace) {
            const size_t at = out.find(std::string(c.trace) + ":");
            ASSERT_NE(at, std::string::npos) << c.what << "\n" << out;
            const std::string line = out.substr(at, out.find('\n', at) - at);
            std::ostringstream latency;
            latency << "LATENCY: 0x" << std::hex << c.added;
            EXPECT_NE(line.find(latency.str()), std::string::npos) << c.what << ": " << line;
        }
    }
    // A preload hands the latency it applied back to its caller; a make-unique preload applies none.
    struct Preload {
        const char* what;
        const char* before;
        bool unique;
        uint64_t added;
    } preloads[] = {
        {"miss", "-", false, 100}, {"hit", "SC", false, 10}, {"make-unique hit", "UC", true, 0},
        {"make-unique miss", "-", true, 0},
    };
    for (const Preload& p : preloads) {
        Bench b;
        b.broadcast(true, true, true);
        b.hold(p.before, 1);
        b.rig.setLatency(K::HitLatency, 10);
        b.rig.setLatency(K::MissLatency, 100);
        EXPECT_TRUE(b.rig.preload(kAt, kIsh, p.unique).isOK()) << p.what;
        EXPECT_EQ(b.rig.lastLatency, p.added) << p.what;
    }
}

} // namespace

namespace {

// A line that other masters keep changing while the cache takes it over is looked at again as
// often as it takes, without a word on the error stream: a make-unique preload of a shared line,
// a coherent write, and a make-unique fill whose claim below keeps losing the line.
TEST(PVCacheOperations, TakingOverALineThatKeepsChangingRetriesQuietly) {
    constexpr uint32_t kRounds = 1100;
    enum Kind { Preload, Write, Fill };
    for (const Kind kind : {Preload, Write, Fill}) {
        const char* what = kind == Preload ? "make-unique preload" : kind == Write ? "WriteUnique" : "fill";
        Bench b;
        b.broadcast(true, true, true);
        if (kind != Fill) b.hold("SC", 1);
        cache::GCache& g = b.rig.cache->engine();
        const uint64_t retries = g.statistics().counts.ownershipRetries;
        uint32_t rounds = 0;
        if (kind == Fill) {
            // A holder passes clean data; while the claim is below, the line is taken away.
            b.rig.holders[1]->answer = kData;
            b.rig.memory.firstBeat = [&](const pv::TransactionRecord& rec) {
                if (rec.aceOperation == CleanUnique && ++rounds <= kRounds) g.releaseEntry(g.findEntry(kAt));
            };
        } else {
            // Each time the holder is asked, a write lands or leaves: the line is not as it was seen.
            b.rig.holders[1]->whileAsked = [&](SnoopRequest*) {
                if (++rounds > kRounds) return;
                const uint32_t e = g.findEntry(kAt);
                if (rounds % 2) g.markDirty(e); else g.markClean(e);
            };
        }
        uint8_t data[64] = {};
        testing::internal::CaptureStderr();
        const pv::Tx_Result res =
            kind == Write ? b.send(false, WriteUnique, kIsh, data, 64).result : b.rig.preload(kAt, kIsh, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << what;
        EXPECT_TRUE(res.isOK()) << what;
        EXPECT_EQ(g.statistics().counts.ownershipRetries - retries, kRounds) << what;
        EXPECT_EQ(b.state()[0], 'U') << what;
    }
}

// The cache without storage answers Evict and the barriers at once, as a cache with lines does:
// nothing goes below (a write-form Evict's bytes never reach memory) and no holder is asked.
TEST(PVCacheOperations, WithoutStorageAnswersEvictAndBarriersAtOnce) {
    struct Case {
        bool isRead;
        ace_operation_t op;
    } cases[] = {
        {false, Evict},
        {true, Evict},
        {true, MemoryBarrier},
        {false, SynchronisationBarrier},
    };
    for (const Case& c : cases) {
        for (bool broadcast : {true, false}) {
            Bench b(mfw::Params{{"number_of_sets", "0"}});
            b.broadcast(broadcast, broadcast, broadcast);
            uint8_t data[64];
            std::memset(data, 0xAB, sizeof data);
            const Bench::Outcome o = b.send(c.isRead, c.op, kIsh, data, 64);
            const std::string what = std::string(operationName(c.op)) + (broadcast ? " broadcast" : " kept inside");
            EXPECT_EQ(o.result, OK) << what;
            EXPECT_EQ(joined(b.rig.memory.log), "") << what;
            EXPECT_TRUE(b.rig.memory.bytes.empty()) << what;
            EXPECT_EQ(b.rig.holders[1]->snoops.size(), 0u) << what;
        }
    }
}

} // namespace

namespace {

// A make-unique preload that misses takes the line as a coherent write does: the holders are
// asked with ReadUnique and the line read below with ReadUnique, or claimed after a holder's
// clean data; no miss trace.
TEST(PVCacheOperations, MakeUniquePreloadMissReadsUnique) {
    struct Case {
        const char* what;
        uint8_t answer;
        const char* below;
        const char* after;
    } cases[] = {
        {"no holder: read below with ReadUnique", 0, "R ReadUnique 16384 64; ", "UC"},
        {"a holder passes clean data: claimed below", kData, "R CleanUnique 16384 64; ", "UC"},
        {"a unique holder passes dirty data: nothing below", kData | kDirty | kUnique, "", "UD"},
    };
    for (const Case& c : cases) {
        Bench b;
        b.broadcast(true, true, true);
        b.rig.holders[1]->answer = c.answer;
        const std::string out = rig::traced([&] { EXPECT_TRUE(b.rig.preload(kAt, kIsh, true).isOK()) << c.what; });
        EXPECT_EQ(joined(b.rig.memory.log), c.below) << c.what;
        EXPECT_EQ(joined(b.rig.holders[1]->snoops), "ReadUnique; ") << c.what;
        EXPECT_EQ(b.state(), c.after) << c.what;
        EXPECT_EQ(out.find("CACHE_WRITE_MISS"), std::string::npos) << c.what << "\n" << out;
    }
    // On a line held shared: the others give it up (a dirty copy merged in, and a claim of a
    // dirty copy while the line is dirty here marks the line), then the claim below.
    // The line turned Dirty or marked here is a change: looked at again, claimed again.
    struct Hit {
        const char* what;
        const char* before;
        uint8_t answer;
        const char* below;
        const char* after;
        uint64_t marked;
    } hits[] = {
        {"clean, nobody passes data", "SC", 0, "R CleanUnique 16384 64; ", "UC", 0},
        {"clean, a holder passes dirty data", "SC", kData | kDirty,
         "R CleanUnique 16384 64; R CleanUnique 16384 64; ", "UD", 0},
        {"dirty, a holder passes dirty data too", "SD", kData | kDirty,
         "R CleanUnique 16384 64; R CleanUnique 16384 64; ", "UD", 1},
        {"clean, a holder claims it was unique", "SC", kUnique, "R CleanUnique 16384 64; R CleanUnique 16384 64; ",
         "UC", 1},
    };
    for (const Hit& c : hits) {
        Bench b;
        b.broadcast(true, true, true);
        b.hold(c.before, 1);
        b.rig.holders[1]->answer = c.answer;
        b.rig.holders[1]->answerOnce = true;
        cache::GCache& g = b.rig.cache->engine();
        const uint64_t mixed = g.statistics().counts.mixedAttributeLines;
        EXPECT_TRUE(b.rig.preload(kAt, kIsh, true).isOK()) << c.what;
        EXPECT_EQ(joined(b.rig.memory.log), c.below) << c.what;
        EXPECT_EQ(b.rig.holders[1]->snoops.front(), "CleanInvalid") << c.what;
        EXPECT_EQ(b.state(), c.after) << c.what;
        EXPECT_EQ(g.statistics().counts.mixedAttributeLines - mixed, c.marked) << c.what;
    }
}

} // namespace

namespace {

// What a slave sees of a record at its first beat, less the buffers the master points it at.
std::string freshFields(const pv::TransactionRecord& r) {
    std::ostringstream os;
    os << operationName(r.aceOperation) << " words " << r.operationWords[0] << "," << r.operationWords[1] << " resp "
       << int(r.responseFlags) << " ext " << (r.extension != nullptr) << " grants " << (r.writeGrant != nullptr)
       << (r.readGrant != nullptr) << " page " << (r.servingPage != nullptr) << " window " << r.grantWindow.first
       << "-" << r.grantWindow.last << " flags " << r.wantsGrant << r.copyHolder << r.refusedBothWays
       << r.readDirect << r.writeDirect << " meta " << r.metadataPosition << " " << (r.metadataOp != nullptr)
       << (r.metadataWindowPtr != nullptr) << " " << r.metadataWindow.first << "-" << r.metadataWindow.last << " "
       << r.metadataPermissions << " latency " << r.accumulatedLatency << "," << r.readLatency << ","
       << r.writeLatency << " beats " << r.beatCount << "x" << r.sizeCode << " done " << r.completedBeats;
    return os.str();
}

// A master straight on a memory, for what a record that a master made afresh looks like below.
struct PlainPath {
    rig::Memory memory;
    pv::pvbusslave_t port;
    pv::pvbusmaster_t master;
    PlainPath() {
        pv::slave_config_t config;
        config.ace_operation_mask = 0xFFFFFF;
        port.initialiseWithDVM(nullptr, 0, "plain_ram", ~uint64_t(0), &memory, nullptr, nullptr, config);
        master.initialiseWithoutLogger(7, "plain", nullptr, nullptr);
        master.connectTo(port);
    }
    std::string seen(bool isRead, ace_operation_t op, uint32_t word, uint64_t address, uint32_t beats, bool tags) {
        std::string got;
        memory.firstBeat = [&](const pv::TransactionRecord& r) { got = freshFields(r); };
        uint8_t data[64] = {}, status[64] = {}, tagBytes[4] = {};
        pv::MetaData::SetMetaDataOp meta(tagBytes);
        pv::TransactionAttributes a;
        a.attributeWord = word;
        pv::TransactionRecord r;
        r.aceOperation = op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = beats;
        r.beatStatus = status;
        r.metadataOp = tags ? &meta : nullptr;
        isRead ? master.generator()->readRecord(&a, address, r) : master.generator()->writeRecord(&a, address, r);
        memory.firstBeat = nullptr;
        return got;
    }
};

// Each access the cache sends below (a fill, a write-back, a write or read it passes on) reaches
// the slave on a record as fresh as one a master makes, however many went before it.
TEST(PVCacheBelow, EveryAccessBelowGoesOnAFreshRecord) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> act;
    };
    const Case cases[] = {
        {"a read miss's fill",
         [](Rig& r) {
             uint8_t d[8];
             r.access(true, ReadShared, kIsh, kAt, d, 8);
         }},
        {"a dirty line's write-back by clean_all",
         [](Rig& r) {
             r.dirtyLine(kAt);
             r.maintenance().clean_all();
         }},
        {"a non-cacheable write passed on",
         [](Rig& r) {
             uint8_t d[16] = {1, 2, 3};
             r.access(false, WriteNoSnoop, 0x2, kAt + 0x100, d, 16);
         }},
        {"a non-cacheable read passed on",
         [](Rig& r) {
             uint8_t d[8];
             r.access(true, ReadNoSnoop, 0x2, kAt + 0x200, d, 8);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig r;
        PlainPath plain;
        struct Below {
            bool isRead;
            ace_operation_t op;
            uint32_t word;
            uint64_t address;
            uint32_t beats;
            bool tags;
            std::string fields;
        };
        std::vector<Below> seen;
        r.memory.firstBeat = [&](const pv::TransactionRecord& rec) {
            // The transaction's own address and attributes come from the slave's log.
            seen.push_back({false, rec.aceOperation, 0, 0, rec.beatCount, rec.metadataOp != nullptr, freshFields(rec)});
        };
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            const size_t from = seen.size(), logFrom = r.memory.log.size();
            c.act(r);
            ASSERT_GT(seen.size(), from);
            ASSERT_EQ(r.memory.log.size() - logFrom, seen.size() - from);
            for (size_t i = from; i < seen.size(); ++i) {
                std::istringstream line(r.memory.log[logFrom + (i - from)]);
                std::string dir, op;
                uint64_t address = 0;
                line >> dir >> op >> address;
                const Below& b = seen[i];
                EXPECT_EQ(b.fields, plain.seen(dir == "R", b.op, r.memory.words[logFrom + (i - from)], address,
                                               b.beats, b.tags));
            }
            // The next round starts from the same line state.
            r.cache->maintainAll(rig::ZeroAndNonZeroCache::Walk::CleanAndInvalidate, false);
        }
    }
}

} // namespace

using cache_test::AnsweringHook;

// A snoop from below carries its requester's access hook: every copy of line data into the
// snoop's buffer or of its bytes into the line asks the hook first. A refusal answers Error,
// copies nothing and leaves the line as it was (a dirty line stays dirty: its bytes never left);
// a hook that takes the copy moves the line's tags with the bytes; a debug write that goes below
// takes the hook with it.
TEST(PVCacheSnoops, ASnoopsAccessHookSeesEveryCopy) {
    struct Case {
        const char* what;
        ace_operation_t op;
        int hook;         // 0..3 the answer; 4 the tag-reading (read) or tag-setting (write) operation
        bool held;        // a dirty line of the domain nsh is held
        bool error;       // the answer has Error
        bool copied;      // the line's bytes reached the snoop's buffer, or its bytes the line
        uint64_t tagAfter; // valid and dirty bits of the line afterwards
    } cases[] = {
        {"ReadShared refused", ReadShared, 1, true, true, false, cache::tag::Valid | cache::tag::Dirty},
        {"ReadShared refused (2)", ReadShared, 2, true, true, false, cache::tag::Valid | cache::tag::Dirty},
        {"ReadShared left to the cache", ReadShared, 3, true, false, true, cache::tag::Valid | cache::tag::Dirty},
        {"ReadShared taken", ReadShared, 0, true, false, true, cache::tag::Valid | cache::tag::Dirty},
        {"ReadShared with the line's tags", ReadShared, 4, true, false, true, cache::tag::Valid | cache::tag::Dirty},
        {"ReadOnce refused", ReadOnce, 1, true, true, false, cache::tag::Valid | cache::tag::Dirty},
        {"CleanInvalid refused keeps the dirty line", CleanInvalid, 1, true, true, false,
         cache::tag::Valid | cache::tag::Dirty},
        {"CleanShared refused keeps the dirty line", CleanShared, 1, true, true, false,
         cache::tag::Valid | cache::tag::Dirty},
        {"ReadUnique refused keeps the dirty line", ReadUnique, 1, true, true, false,
         cache::tag::Valid | cache::tag::Dirty},
        {"CleanInvalid taken", CleanInvalid, 0, true, false, true, 0},
        {"DebugRead refused", DebugRead, 1, true, true, false, cache::tag::Valid | cache::tag::Dirty},
        {"DebugRead taken", DebugRead, 0, true, false, true, cache::tag::Valid | cache::tag::Dirty},
        {"DebugWrite refused", DebugWrite, 1, true, true, false, cache::tag::Valid | cache::tag::Dirty},
        {"DebugWrite left to the cache", DebugWrite, 3, true, false, true, cache::tag::Valid | cache::tag::Dirty},
        {"DebugWrite with tags", DebugWrite, 4, true, false, true, cache::tag::Valid | cache::tag::Dirty},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.dirtyLine(kAt);
        const uint32_t e = rig.entryOf(kAt);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        cache::GCache& g = rig.cache->engine();
        g.ram().statusOf(e)[1] = 0x23;
        const uint8_t lineByte = g.ram().dataOf(e)[0x10];
        const bool write = c.op == DebugWrite;
        cache_test::SnoopHooks hooks;
        uint8_t data[16];
        std::memset(data, write ? 0x77 : 0xEE, sizeof data);
        SnoopRequest q = cache_test::nshSnoop(c.op, kAt + 0x10, kAt + 0x1F, data, hooks.choose(c.hook, write));
        if (c.op == DebugRead || c.op == DebugWrite)
            rig.memoryPort.debugACESnoopRequest(&q);
        else
            rig.memoryPort.aceSnoopRequest(&q);
        EXPECT_EQ((q.response & RespError) != 0, c.error) << c.what << ": response " << unsigned(q.response);
        if (c.hook < 4) {
            EXPECT_EQ(hooks.answering.checks, 1) << c.what;
            EXPECT_EQ(hooks.answering.completions, c.hook == 0 ? 1 : 0) << c.what;
        }
        EXPECT_EQ(g.ram().tagOf(e) & (cache::tag::Valid | cache::tag::Dirty), c.tagAfter) << c.what;
        if (write) {
            EXPECT_EQ(g.ram().dataOf(e)[0x10], c.copied ? 0x77 : lineByte) << c.what;
            if (c.hook == 4) {
                EXPECT_EQ(hooks.set.status, pv::MetaData::SUCCESS) << c.what;
                EXPECT_EQ(g.ram().statusOf(e)[1] & 0x60, 0x60) << c.what << ": the tag the write sets";
            }
        } else {
            EXPECT_EQ(data[0], c.copied ? lineByte : 0xEE) << c.what;
            if (c.hook == 4) {
                EXPECT_EQ(hooks.get.status, pv::MetaData::SUCCESS) << c.what;
                EXPECT_EQ(hooks.tags[0], 0x23) << c.what << ": the tags of the granule snooped";
            }
        }
    }

    // A debug write of a line held nowhere here, outside the shareable domains, goes below with
    // its hook.
    Rig rig;
    AnsweringHook hook;
    hook.answer = 3;
    const pv::MetaData::MetaDataOpInterface* below = nullptr;
    rig.memory.firstBeat = [&](const pv::TransactionRecord& t) { below = t.metadataOp; };
    uint8_t data[8];
    std::memset(data, 0x55, sizeof data);
    SnoopRequest q = cache_test::nshSnoop(DebugWrite, kAt, kAt + 7, data, &hook);
    rig.memoryPort.debugACESnoopRequest(&q);
    EXPECT_EQ(q.response & RespError, 0) << unsigned(q.response);
    EXPECT_EQ(rig.memory.bytes[kAt], 0x55);
    EXPECT_EQ(below, &hook) << "the write below lost the snoop's hook";
}
