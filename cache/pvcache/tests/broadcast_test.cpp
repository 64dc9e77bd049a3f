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

} // namespace
