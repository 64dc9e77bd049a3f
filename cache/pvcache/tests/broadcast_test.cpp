// What the cache component sends downstream as the broadcast inputs and is_iocoherent say, and
// the reports of the first decision.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pvcache_rig.h"

namespace {

using namespace pvcache_rig;

using Reports = std::vector<std::pair<std::string, int>>;

struct Inputs {
    std::vector<std::pair<const char*, bool>> signals; // driven before the first access
    bool ioCoherent = false;
};

struct Bench {
    Rig rig;
    Reports reports;
    explicit Bench(const Inputs& s)
        : rig(s.ioCoherent ? mfw::Params{{"is_iocoherent", "true"}} : mfw::Params{}) {
        rig.control.message.bindFunction([this](const std::string& t, int sev) { reports.emplace_back(t, sev); });
        for (const auto& sig : s.signals) rig.signal(sig.first, sig.second ? mfw::Signal::Set : mfw::Signal::Clear);
    }
    // The downstream log (operation, address, bytes) and the attribute words of what went down.
    std::string below() const {
        std::string out;
        for (const std::string& l : rig.memory.log) out += l + "; ";
        return out;
    }
};

const std::string kWarnInner = "top.l2: Signal broadcastinner has not been initialised\n  defaulting to broadcastinner=1\n";
const std::string kWarnOuter = "top.l2: Signal broadcastouter has not been initialised\n  defaulting to broadcastouter=1\n";
const std::string kWarnMaint =
    "top.l2: Signal broadcastcachemaint has not been initialised\n  defaulting to broadcastcachemaint=1\n";
const std::string kInvalid = "top.l2: Invalid configuration:\n  broadcastinner=1\n  broadcastouter=0\nif "
                             "broadcastouter is deasserted, broadcastinner must also be deasserted\n";

TEST(PVCacheBroadcast, FirstDecisionReportsUndrivenSignalsAndTheInvalidCombination) {
    struct Case {
        const char* what;
        Inputs setup;
        Reports want;
    } cases[] = {
        {"nothing driven", {}, {{kWarnInner, 0}, {kWarnOuter, 0}, {kWarnMaint, 0}}},
        {"inner without outer", {{{"broadcastinner", true}, {"broadcastouter", false}}},
         {{kWarnMaint, 0}, {kInvalid, -1}}},
        {"all driven", {{{"broadcastinner", false}, {"broadcastouter", false}, {"broadcastcachemaint", true}}}, {}},
    };
    for (const Case& c : cases) {
        Bench b(c.setup);
        uint8_t d[8] = {};
        b.rig.access(true, ReadShared, kWBIsh, 0x4000, d, 8);
        b.rig.access(true, ReadShared, kWBIsh, 0x8000, d, 8);
        EXPECT_EQ(b.reports, c.want) << c.what << ": once, at the first decision";
    }
}

// The broadcast level and the two maps are kept, recomputed as broadcastinner, broadcastouter and
// broadcastcachemaint change; broadcastatomic_ncdv is a value of its own and recomputes nothing.
TEST(PVCacheBroadcast, TheSignalsRecomputeTheLevelAndTheMaps) {
    struct Case {
        const char* what;
        Inputs setup;
        uint32_t level;
        uint8_t cleanShared;   // the maintenance map's entry for CleanShared
        uint8_t readShared;    // the general map's entry for ReadShared
        uint32_t atomicNcdv;
    } cases[] = {
        {"nothing driven", {}, 1, uint8_t(CleanShared | 0x80), uint8_t(ReadNoSnoop | 0x80), 1},
        {"outer only", {{{"broadcastinner", false}, {"broadcastouter", true}}}, 2, uint8_t(CleanShared | 0x80),
         uint8_t(ReadNoSnoop | 0x80), 1},
        {"neither, no maintenance broadcast",
         {{{"broadcastinner", false}, {"broadcastouter", false}, {"broadcastcachemaint", false}}}, 3,
         uint8_t(NoOperation), uint8_t(ReadNoSnoop | 0x80), 1},
        {"I/O coherent, atomic_ncdv deasserted", {{{"broadcastatomic_ncdv", false}}, true}, 1,
         uint8_t(CleanShared | 0x80), uint8_t(ReadOnce), 0},
    };
    for (const Case& c : cases) {
        Bench b(c.setup);
        const PVCache::BroadcastSettings& s = b.rig.cache->broadcast();
        EXPECT_EQ(s.broadcastLevel, c.level) << c.what;
        EXPECT_EQ(int(s.maintenance[CleanShared]), int(c.cleanShared)) << c.what;
        EXPECT_EQ(int(s.general[ReadShared]), int(c.readShared)) << c.what;
        EXPECT_EQ(s.atomicNcdv, c.atomicNcdv) << c.what;
    }
}

// The line fill of a read miss, as the signals and is_iocoherent leave it.
TEST(PVCacheBroadcast, FillsAndMaintenanceFollowTheTables) {
    struct Case {
        const char* what;
        Inputs setup;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        const char* below;
        uint32_t domainBelow; // of the first access below
    } cases[] = {
        {"both asserted: an ish fill goes down as it is", {{{"broadcastinner", true}, {"broadcastouter", true}}},
         true, ReadShared, kWBIsh, "R ReadShared 16384 64; ", 1},
        {"outer only: an ish fill is not broadcast", {{{"broadcastinner", false}, {"broadcastouter", true}}}, true,
         ReadShared, kWBIsh, "R ReadNoSnoop 16384 64; ", 0},
        {"io-coherent: a ReadOnce keeping its domain",
         {{{"broadcastinner", false}, {"broadcastouter", true}}, true}, true, ReadShared, kWBIsh,
         "R ReadOnce 16384 64; ", 1},
        {"cachemaint deasserted: an unbroadcast CleanInvalid is not sent",
         {{{"broadcastinner", false}, {"broadcastouter", false}, {"broadcastcachemaint", false}}}, true,
         CleanInvalid, kWBIsh, "", 0},
        {"cachemaint asserted: an unbroadcast ish CleanInvalid goes down non-shareable",
         {{{"broadcastinner", false}, {"broadcastouter", true}, {"broadcastcachemaint", true}}}, true,
         CleanInvalid, kWBIsh, "R CleanInvalid 16384 64; ", 0},
        {"io-coherent: maintenance goes down unchanged",
         {{{"broadcastinner", false}, {"broadcastouter", false}, {"broadcastcachemaint", false}}, true}, true,
         CleanInvalid, kWBIsh, "R CleanInvalid 16384 64; ", 1},
    };
    for (const Case& c : cases) {
        Bench b(c.setup);
        uint8_t d[64] = {};
        EXPECT_TRUE(b.rig.access(c.isRead, c.op, c.word, 0x4000, d, 64).isOK()) << c.what;
        EXPECT_EQ(b.below(), c.below) << c.what;
        if (!b.rig.memory.words.empty()) { EXPECT_EQ((b.rig.memory.words[0] >> 8) & 3, c.domainBelow) << c.what; }
    }
}

// The engine's four plans of what goes below follow the same decision: with broadcastouter alone
// asserted an ish request stays inside this cache's domain.
TEST(PVCacheBroadcast, TheEnginesPlansFollowTheDecision) {
    Bench b({{{"broadcastinner", false}, {"broadcastouter", true}, {"broadcastcachemaint", true}}});
    cache::GCache& g = b.rig.cache->engine();
    // A request the engine makes: rewritten through the maps; an Evict kept here is only dropped.
    uint32_t w = kWBIsh;
    EXPECT_EQ(g.planDownstreamOperationE(0, ReadShared, w), ReadNoSnoop);
    EXPECT_EQ((w >> 8) & 3, 0u) << "the domain cleared";
    w = kWBIsh;
    EXPECT_EQ(g.planDownstreamOperationE(0, WriteBack, w), WriteNoSnoop);
    // A write-back: an Evict kept here gives its line up.
    uint8_t d[64] = {};
    ASSERT_TRUE(b.rig.access(true, ReadShared, kWBIsh, 0x4000, d, 64).isOK());
    const uint32_t e = b.rig.entryOf(0x4000);
    ASSERT_NE(e, cache::kNoEntry);
    w = kWBIsh;
    EXPECT_EQ(g.planDownstreamOperationE(0, Evict, w), NoOperation);
    EXPECT_NE(b.rig.entryOf(0x4000), cache::kNoEntry) << "a request the engine makes drops an Evict only";
    w = kWBIsh;
    EXPECT_EQ(g.planDownstreamOperation(e, 0, Evict, w), NoOperation);
    EXPECT_EQ(b.rig.entryOf(0x4000), cache::kNoEntry) << "an entry's Evict kept here gives the line up";
    // A line fill with snoop targets: rewritten, and its snoop aimed at all but the requester.
    cache::RequestRecord fill;
    fill.operation = ReadShared;
    fill.port = 0;
    fill.address = 0x8000;
    fill.attributes.attributeWord = kWBIsh;
    ACE::SnoopRequest s;
    s.operation = CleanInvalid;
    EXPECT_EQ(g.planDownstreamOperationD(fill, &s), ReadNoSnoop);
    EXPECT_EQ(fill.operation, ReadNoSnoop);
    EXPECT_EQ(s.requestingPort, 0u);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(s.ports[i], g.snoopTargetsBut(i, 0)) << i;
    // The record that takes an upstream request's line below.
    struct Case {
        ace_operation_t op;
        uint32_t word;
        uint8_t response;
    } cases[] = {
        {MakeUnique, kWBIsh, 0},
        {MakeInvalid, kWBIsh | kCmo, 0},
        {ReadUnique, kWBIsh, 0x15},
    };
    cache::RequestRecord up;
    up.operation = WriteUnique;
    up.port = 3;
    up.address = 0x4010;
    up.beats = 2;
    up.sizeCode = 2;
    up.data = d;
    up.responseFlags = 0x15;
    up.attributes.attributeWord = kWBIsh | kExcl | kCmo;
    up.attributes.masterId = 7;
    for (const Case& c : cases) {
        cache::RequestRecord down;
        EXPECT_TRUE(g.planFromUpstream(up, c.op, down, cache::AddrRange{0x4000, 0x403F})) << "a coherent side";
        EXPECT_EQ(down.operation, c.op);
        EXPECT_EQ(down.attributes.attributeWord, c.word) << operationName(c.op);
        EXPECT_EQ(down.attributes.masterId, 7u);
        EXPECT_EQ(down.address, 0x4000u);
        EXPECT_EQ(down.beats, 8u);
        EXPECT_EQ(down.sizeCode, 3);
        EXPECT_EQ(down.data, nullptr);
        EXPECT_EQ(down.responseFlags, c.response) << operationName(c.op);
        EXPECT_EQ(down.port, 3u);
    }
    cache::RequestRecord empty;
    g.planFromUpstream(up, MakeUnique, empty, cache::AddrRange{});
    EXPECT_EQ(empty.beats, 0u) << "an empty line";
    // Below a non-coherent side only a ReadUnique goes, as a ReadNoSnoop without its domain.
    g.nonCoherentDownstream = true;
    const struct {
        ace_operation_t op;
        bool sent;
        ace_operation_t below;
        uint32_t domain;
    } nonCoherent[] = {
        {ReadUnique, true, ReadNoSnoop, 0},
        {MakeInvalid, false, MakeInvalid, 1},
        {MakeUnique, false, MakeUnique, 1},
        {CleanInvalid, false, CleanInvalid, 1},
    };
    for (const auto& c : nonCoherent) {
        cache::RequestRecord down;
        EXPECT_EQ(g.planFromUpstream(up, c.op, down, cache::AddrRange{0x4000, 0x403F}), c.sent) << operationName(c.op);
        EXPECT_EQ(down.operation, c.below) << operationName(c.op);
        EXPECT_EQ((down.attributes.attributeWord >> 8) & 3, c.domain) << operationName(c.op);
        EXPECT_EQ(down.beats, 8u);
    }
}

// A debugger's read or write that nothing here answers goes below as it is, unless it is inner or
// outer shareable and the decision converts it; while it is below, the cache holds no buffer of
// it in flight. Port 0 keeps bit 23 on non-shared accesses (of an outer type without hints: none
// is promoted) and downstream port 0 is the domain boundary, so the decision answers yes to every
// access with bit 23.
TEST(PVCacheBroadcast, DebugAccessesAreConvertedOnlyInTheShareableDomains) {
    constexpr uint32_t kOuter3 = 0x3F, kBit23 = 1u << 23;
    struct Case {
        const char* what;
        uint32_t word;
        uint32_t wordBelow; // bits 8-9 and 23 of what arrives below
    } cases[] = {
        {"non-shareable", kOuter3 | kBit23, kBit23},
        {"system", kOuter3 | (3u << 8) | kBit23, (3u << 8) | kBit23},
        {"inner shareable, converted", kOuter3 | (1u << 8) | kBit23, 0},
        {"outer shareable, not converted", kOuter3 | (2u << 8), 2u << 8},
    };
    // The cache of size zero takes only the shareable ones: the others go around it.
    for (const char* sets : {"8", "0"}) {
        for (const bool isRead : {true, false}) {
            for (const Case& c : cases) {
                const uint32_t domain = (c.word >> 8) & 3;
                if (sets[0] == '0' && domain != 1 && domain != 2) continue;
                const std::string what = std::string(sets) + " sets, " + (isRead ? "read, " : "write, ") + c.what;
                Rig rig({{"number_of_sets", sets},
                         {"is_inner_cacheable", "false"},
                         {"bitmap_of_upstream_ports_that_treat_non_shared_as_shared", "1"},
                         {"bitmap_of_downstream_ports_that_is_the_domain_boundary_for_really_non_shared", "1"}});
                unsigned heldInFlight = 0;
                rig.memory.firstBeat = [&](const pv::TransactionRecord&) {
                    const cache::GCache& g = rig.cache->engine();
                    auto count = [&](const cache::inflight_transaction_buffer_modification_if&) { ++heldInFlight; };
                    g.inFlight().forEach(count);
                    g.dirtyInFlight().forEach(count);
                };
                uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                EXPECT_TRUE(rig.debugAccess(isRead, c.word, 0x4008, d, 8).isOK()) << what;
                const std::string below = isRead ? "R DebugRead 16392 8" : "W DebugWrite 16392 8";
                EXPECT_EQ(rig.memory.log, std::vector<std::string>{below}) << what;
                ASSERT_EQ(rig.memory.words.size(), 1u) << what;
                EXPECT_EQ(rig.memory.words[0] & ((3u << 8) | kBit23), c.wordBelow) << what;
                EXPECT_EQ(rig.memory.debugAccesses, 1u) << what;
                EXPECT_EQ(heldInFlight, 0u) << what << ": nothing of a debug access is in flight";
            }
        }
    }
}

} // namespace
