// The engine's storage: geometry, tag words, entry operations, grants, phantoms and its sources.
#include "cache/gcache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <iterator>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "remembered_read.h"

namespace {

using namespace cache;

TEST(CacheGeometry, SetsMasksAndEntries) {
    struct Case {
        uint32_t sets, ways, indexMask, shift, regular, total;
    } cases[] = {
        {1024, 16, 0xFFC0, 6, 16384, 16416}, // 1 MiB, 16 ways
        {12, 4, 0x3C0, 6, 48, 80},           // not a power of two: (2 x 8 - 1) << 6
        {1, 1, 0, 6, 1, 33},                 // the zero-size cache's one set of one way
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, c.sets, c.ways, 32);
        EXPECT_EQ(g.geometry().indexMask, c.indexMask) << c.sets;
        EXPECT_EQ(g.geometry().lineShift, c.shift);
        EXPECT_EQ(g.regularEntries(), c.regular);
        EXPECT_EQ(g.ram().entryCount(), c.total);
        EXPECT_EQ(g.ram().phantomStart, c.regular);
    }
    // A set index folded back once: set 13 of 12 sets is set 1.
    Geometry g = Geometry::make(64, 12, 4);
    EntryRange r;
    EXPECT_EQ(setIndexRange(g, kNonSecureBit | (0x7Full << 56) | (13 * 64 + 5), r), kNonSecureBit | (13 * 64));
    EXPECT_EQ(r.first, 4u);
    EXPECT_EQ(r.last, 7u);
}

// The engine and its RAM are sized through their sizing face, and the RAM's monitor bits are
// recomputed through the face a monitor that stops watching an entry holds.
TEST(CacheGeometry, SizingAndMonitorFaces) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 32);
    NumberOfCacheEntries_if& engine = g;
    engine.setNumberOfCacheEntries(128, 6); // regular entries, the phantoms after them
    EXPECT_EQ(g.ram().entryCount(), 38u);
    EXPECT_EQ(g.ram().phantomStart, 6u);
    EXPECT_EQ(g.ram().lineLength(), 128u);
    TagAndDataRam& ram = g.ram();
    NumberOfCacheEntries_if& storage = ram;
    storage.setNumberOfCacheEntries(64, 10); // that many entries, no layout of its own
    EXPECT_EQ(ram.entryCount(), 10u);
    EXPECT_EQ(ram.lineLength(), 64u);
    update_monitor_if& monitorBits = ram;
    ram.tagRef(3) = 0x1000 | tag::Valid | tag::WMon; // no monitor watches it
    EXPECT_EQ(monitorBits.updateMonitorBits(3) & (tag::RMon | tag::WMon), 0u);
    ram.info(3).monitorFlags = 1;
    EXPECT_EQ(monitorBits.updateMonitorBits(3) & (tag::RMon | tag::WMon), tag::WMon);
}

TEST(CacheTags, MatchIgnoresStateBitsButNotWorldOrAddress) {
    const uint64_t line = 0x0000000012345640ull;
    struct Case {
        uint64_t tag;
        uint64_t key;
        bool match;
    } cases[] = {
        {line | tag::Valid, line, true},
        {line | tag::Valid | tag::Dirty | tag::Unique | tag::WMon | tag::Prefetched | (3ull << 58), line | tag::IHittable, true},
        {line, line, false},                                 // invalid
        {line | tag::Valid | tag::NonSecure, line, false},   // other world
        {line | tag::Valid, line + 0x40, false},             // other line
        {(line | 0x8) | tag::Valid, line, false},            // address bit 3 takes part
    };
    for (const Case& c : cases) EXPECT_EQ(tag::matches(c.tag, c.key), c.match) << std::hex << c.tag;
}

TEST(CacheTags, ALookupKeyCarriesTheHintsAndDomainOfEveryAttributeWord) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    for (uint32_t high : {0u, 0xFFFFF000u})
        for (uint32_t w = 0; w < 0x1000; ++w) {
            RequestRecord r;
            r.attributes.attributeWord = high | w;
            r.address = 0x12345678;
            EntryRange set;
            const uint64_t key = g.lookupKeyForTransaction(r, set);
            const uint64_t expected = (r.attributes.isNonSecure() ? kNonSecureBit : 0) | 0x12345640 |
                                      ((w & 0x04) || (w & 0x08) ? tag::IHittable : 0) |
                                      ((w & 0x40) || (w & 0x80) ? tag::OHittable : 0) |
                                      (uint64_t((w >> 8) & 3) << tag::DomainShift);
            ASSERT_EQ(key, expected) << std::hex << r.attributes.attributeWord;
        }
}

TEST(CacheEntries, FillReleaseAndEvictionKinds) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    TagAndDataRam& ram = g.ram();
    uint64_t key = 0x1000 | tag::RMon | tag::WMon | tag::Prefetched | (1ull << tag::DomainShift);
    ram.setEntry(0, true, false, key, 0x3ff);
    EXPECT_EQ(ram.tagOf(0), 0x1000 | tag::Valid | tag::Dirty | (1ull << tag::DomainShift));
    g.releaseEntry(0);
    // Address, dirty and domain survive a release; the entry no longer matches.
    EXPECT_EQ(ram.tagOf(0), 0x1000 | tag::Dirty | (1ull << tag::DomainShift));
    EXPECT_EQ(ram.findEntry(0x1000, EntryRange{0, 1}), kNoEntry);

    struct Case {
        uint32_t domain;
        bool dirty, keepLine, written;
        ACE::ace_operation_t op;
        bool validAfter;
    } cases[] = {
        {0, true, false, true, ACE::WriteNoSnoop, true},
        {1, true, false, true, ACE::WriteBack, true},
        {2, true, true, true, ACE::WriteClean, true},
        {0, true, true, true, ACE::WriteNoSnoop, true},
        {3, true, false, false, ACE::NoOperation, true}, // a system-domain line is left alone
        {1, false, false, false, ACE::NoOperation, false}, // a clean line is dropped
        {1, false, true, false, ACE::NoOperation, true},
    };
    for (const Case& c : cases) {
        ram.setEntry(1, c.dirty, true, 0x2000 | (uint64_t(c.domain) << tag::DomainShift), 0x7ff);
        GCache::EvictRecord wb;
        EXPECT_EQ(g.evictEntry(1, wb, c.keepLine), c.written) << c.domain << c.dirty << c.keepLine;
        if (c.written) {
            EXPECT_EQ(wb.operation, c.op);
            EXPECT_EQ(wb.beats, 8u);
            EXPECT_EQ(wb.range.start, 0x2000u);
            EXPECT_EQ(wb.range.end, 0x203fu);
            EXPECT_TRUE(wb.attributes.isPrivileged());
            EXPECT_FALSE(wb.attributes.isInstruction());
        }
        EXPECT_EQ((ram.tagOf(1) & tag::Valid) != 0, c.validAfter);
    }
}

// A store's clearing of reservations is the RAM's, by its owner's rules: another master's store
// clears, the reserving master's own one as its rule says, an exclusive store elsewhere by the
// address-mismatch rule, a write told to skip clears nothing; every clearing is told to the
// owner, a pass counted once. The four ways in: the write's monitor update, the store's
// clearing, and the RAM's write check and the engine's, which look only at a write-monitored line.
TEST(CacheEntries, TheRamClearsReservationsOnAStoreByTheOwnersRules) {
    enum Way { Update, Store, OnWrite, Engine };
    struct Case {
        const char* what;
        Way way;
        uint32_t master, entry;
        bool exclusive, skip;
        GCache::ReservationRules rules;
        std::vector<uint32_t> told; // masters whose reservation went, in slot order
    } cases[] = {
        {"another master's store", Store, 5, 3, false, false, {}, {3}},
        {"another master's write", Update, 5, 3, false, false, {}, {3}},
        {"another master's write, skipped", Update, 5, 3, false, true, {}, {}},
        {"another master's store, by the engine", Engine, 5, 3, false, false, {}, {3}},
        {"another master's store, by the write check", OnWrite, 5, 3, false, false, {}, {3}},
        {"its exclusive store to another line, by the write check", OnWrite, 3, 7, true, false, {}, {}},
        {"the master's own store", Store, 3, 3, false, false, {}, {3}},
        {"its own store, the rule off", Store, 3, 3, false, false, {true, true, false, true}, {}},
        {"its own exclusive store, the success rule off", Update, 3, 3, true, false, {false, true, true, true}, {}},
        {"its exclusive store to another line", Store, 3, 7, true, false, {}, {3}},
        {"its exclusive store to another line, by the engine", Engine, 3, 7, true, false, {}, {}},
        {"another line, the mismatch rule off", Store, 3, 7, true, false, {true, false, true, true}, {}},
        {"another master's store to another line", Update, 5, 7, false, false, {}, {}},
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        g.ram().setEntry(3, true, false, 0x1000, 0xFF);
        g.ram().setEntry(7, true, false, 0x3000, 0xFF);
        std::vector<uint32_t> told;
        g.onReservationCleared = [&](uint32_t m, AddrRange) { told.push_back(m); };
        RequestRecord load;
        load.entry = 3;
        load.address = 0x1000;
        load.attributes.masterId = 3;
        g.openMonitor(load);
        ASSERT_TRUE(g.ram().tagOf(3) & tag::WMon) << c.what;
        g.reservationRules = c.rules;
        RequestRecord store;
        store.entry = c.entry;
        store.attributes.masterId = c.master;
        if (c.exclusive) store.attributes.attributeWord |= pv::TransactionAttributes::EXCLUSIVE;
        const pv::Tx_Result res = c.way == Update    ? g.ram().updateMonitorsAfterWrite(g, store, c.skip)
                                  : c.way == Store   ? g.ram().clearMonitorsOnStore(g, store)
                                  : c.way == OnWrite ? g.ram().clearReservationsOnWrite(g, store)
                                                     : g.clearMonitorsOnStoreB(store);
        EXPECT_EQ(res.value(), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(told, c.told) << c.what;
        EXPECT_EQ(g.reservationCounts.clearingPasses, c.told.size()) << c.what;
        EXPECT_EQ(g.ram().monitor().occupied, c.told.empty() ? 1u : 0u) << c.what;
        // The written line's monitor bits are recomputed; a reservation elsewhere leaves its own.
        if (c.entry == 3) {
            EXPECT_EQ((g.ram().tagOf(3) & tag::WMon) != 0, c.told.empty()) << c.what;
        }
    }
}

// A write into a hit line (as the write paths make it): the bytes land at the request's place,
// a clean line turns dirty, and another master's reservation on the line goes with the store.
TEST(CacheEntries, AWriteIntoTheLineMergesDirtiesAndClearsTheReservation) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    g.ram().setEntry(3, false, true, 0x1000, 0xFF);
    RequestRecord load;
    load.entry = 3;
    load.address = 0x1000;
    load.attributes.masterId = 3;
    g.openMonitor(load);
    uint8_t put[8];
    std::memset(put, 0x5C, sizeof put);
    RequestRecord w;
    w.isRead = false;
    w.entry = 3;
    w.address = 0x1008;
    w.beats = 1;
    w.sizeCode = 3;
    w.data = put;
    w.attributes.masterId = 5;
    EXPECT_TRUE(g.writeHitLine(w).isOK());
    EXPECT_EQ(std::vector<uint8_t>(g.ram().dataOf(3) + 8, g.ram().dataOf(3) + 16), std::vector<uint8_t>(8, 0x5C));
    EXPECT_EQ(g.ram().dataOf(3)[0], 0);
    EXPECT_TRUE(g.ram().tagOf(3) & tag::Dirty);
    EXPECT_EQ(g.ram().monitor().occupied, 0u) << "the other master's store ended the reservation";
    EXPECT_FALSE(g.ram().tagOf(3) & tag::WMon);
}

// The writes into a hit line by each of their names: the bytes land, a write-back line turns
// dirty and a write-through one stays clean, and another master's reservation goes either way.
TEST(CacheEntries, TheHitLineWritesMergeByTheLinesType) {
    enum Way { HitLine, Back, Through, IntoEntry, ToLine };
    const struct {
        Way way;
        bool dirtyAfter;
    } cases[] = {{HitLine, true}, {Back, true}, {Through, false}, {IntoEntry, true}, {ToLine, true}};
    for (const auto& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        g.ram().setEntry(3, false, true, 0x1000, 0xFF);
        RequestRecord load;
        load.entry = 3;
        load.address = 0x1000;
        load.attributes.masterId = 3;
        g.setExclusiveReservation(load);
        ASSERT_EQ(g.ram().monitor().occupied, 1u);
        uint8_t put[8];
        std::memset(put, 0xA7, sizeof put);
        RequestRecord w;
        w.operation = ACE::WriteNoSnoop;
        w.isRead = false;
        w.entry = 3;
        w.address = 0x1010;
        w.beats = 1;
        w.sizeCode = 3;
        w.data = put;
        w.attributes.masterId = 5;
        const pv::Tx_Result res = c.way == HitLine   ? g.writeHitLine(w)
                                  : c.way == Back    ? g.writeHitLineBack(w)
                                  : c.way == Through ? g.writeHitLineThrough(w)
                                  : c.way == ToLine  ? g.writeToLine(w)
                                                     : g.writeRequestIntoEntry(w);
        EXPECT_TRUE(res.isOK()) << c.way;
        EXPECT_EQ(std::vector<uint8_t>(g.ram().dataOf(3) + 16, g.ram().dataOf(3) + 24), std::vector<uint8_t>(8, 0xA7))
            << c.way;
        EXPECT_EQ((g.ram().tagOf(3) & tag::Dirty) != 0, c.dirtyAfter) << c.way;
        EXPECT_EQ(g.ram().monitor().occupied, 0u) << c.way;
    }
}

// Invalidation by address: a clean line goes, a dirty one goes losing its data (answered true)
// unless only clean lines go; both names answer alike. The both-worlds form drops every line.
TEST(CacheEntries, InvalidationByAddressDropsOnlyWhatItMay) {
    const struct {
        bool dirty, ifClean, oldName;
        bool answer, heldAfter;
    } cases[] = {
        {true, false, false, true, false},  {true, true, false, false, true},  {false, false, false, false, false},
        {false, true, false, false, false}, {true, false, true, true, false},   {true, true, true, false, true},
    };
    for (const auto& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        g.ram().setEntry(0, c.dirty, true, 0x1000, 0);
        ASSERT_EQ(g.findEntry(0x1000), 0u);
        const bool answer = c.oldName ? g.invalidateLineCheckDirty(0x1010, "hit", c.ifClean)
                                      : g.invalidateByAddress(0x1010, "hit", c.ifClean);
        EXPECT_EQ(answer, c.answer) << c.dirty << c.ifClean << c.oldName;
        EXPECT_EQ(g.findEntry(0x1000) != kNoEntry, c.heldAfter) << c.dirty << c.ifClean << c.oldName;
    }
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    g.ram().setEntry(0, true, true, 0x1000, 0);
    g.ram().setEntry(1, false, true, 0x1000 | kNonSecureBit, 0);
    EXPECT_EQ(g.invalidateAllBothWorlds(nullptr), 1u) << "one dirty line";
    EXPECT_EQ(g.findEntry(0x1000), kNoEntry);
    EXPECT_EQ(g.findEntry(0x1000 | kNonSecureBit), kNoEntry);
}

// The invalidate-all forms: both worlds, the non-secure world only (secure lines stay, dirty or
// not), and the walk under its three names; each answers the dirty lines it dropped.
TEST(CacheEntries, InvalidateAllByWorld) {
    struct Case {
        const char* form;
        bool secureHeld, nonSecureHeld;
        uint32_t dirtyDropped;
    } cases[] = {
        {"both", false, false, 2},
        {"non-secure", true, false, 1},
        {"report-dirty ns", true, false, 1},
        {"with-report", false, false, 2},
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        g.ram().setEntry(0, true, true, 0x1000, 0);                 // secure, dirty
        g.ram().setEntry(1, true, true, 0x1000 | kNonSecureBit, 0); // non-secure, dirty
        const std::string f = c.form;
        const uint32_t n = f == "both"              ? g.invalidateAllBothWorlds(nullptr)
                           : f == "non-secure"      ? g.invalidateAllNonSecure(nullptr)
                           : f == "report-dirty ns" ? g.invalidateAllReportDirty(true, nullptr)
                                                    : g.invalidateAllWithReport(false, nullptr);
        EXPECT_EQ(n, c.dirtyDropped) << f;
        EXPECT_EQ(g.findEntry(0x1000) != kNoEntry, c.secureHeld) << f;
        EXPECT_EQ(g.findEntry(0x1000 | kNonSecureBit) != kNoEntry, c.nonSecureHeld) << f;
    }
}

// The entry operations under the general cache's names: an invalidation keeps the dirty and
// unique bits but not valid; setDirty sets and clears; a keep-mode write-back of a clean line
// and a drop-mode one of a system line prepare nothing, a drop-mode one of a clean
// non-shareable line drops it without a write.
TEST(CacheEntries, EntryOperationsOfTheGeneralCache) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    TagAndDataRam& ram = g.ram();
    ram.setEntry(0, true, true, 0x1000, 0);
    g.invalidateEntry(0);
    EXPECT_EQ(ram.tagOf(0) & (tag::Valid | tag::Dirty | tag::Unique), tag::Dirty | tag::Unique);
    EXPECT_EQ(g.findEntry(0x1000), kNoEntry);
    ram.setEntry(1, false, false, 0x2000, 0);
    g.setDirty(1, true);
    EXPECT_TRUE(ram.tagOf(1) & tag::Dirty);
    g.setDirty(1, false);
    EXPECT_FALSE(ram.tagOf(1) & tag::Dirty);

    struct Case {
        uint64_t domain;
        bool dirty, keep, prepared, validAfter;
    } cases[] = {
        {0, false, true, false, true},  // clean, kept: nothing to write
        {0, false, false, false, false}, // clean non-shareable, dropped: no write, entry gone
        {2, false, false, false, false}, // clean outer shareable, dropped
        {3, true, false, false, true},   // system domain: left alone
        {0, true, true, true, true},     // dirty: WriteNoSnoop prepared
        {1, true, false, true, true},    // dirty inner shareable: WriteBack prepared, entry kept for it
    };
    for (const Case& c : cases) {
        GCache e(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        e.ram().setEntry(2, c.dirty, false, 0x3000, 0);
        e.ram().tagRef(2) |= c.domain << tag::DomainShift;
        GCache::EvictRecord r;
        EXPECT_EQ(e.prepareWriteBack(2, r, c.keep), c.prepared) << c.domain << c.dirty << c.keep;
        EXPECT_EQ((e.ram().tagOf(2) & tag::Valid) != 0, c.validAfter) << c.domain << c.dirty << c.keep;
        if (c.prepared) {
            EXPECT_EQ(r.entry, 2u);
            EXPECT_EQ(r.operation, c.domain == 0 ? ACE::WriteNoSnoop : ACE::WriteBack);
            EXPECT_EQ(r.keepLine, c.keep);
        }
    }
}

// A set/way clean's state, for the lines that need no write: 0 for a set or way out of range,
// 'I' an invalid entry (or a clean line dropped), 'C'/'D' a secure line a non-secure operation
// leaves alone, 'X' a clean line kept.
TEST(CacheEntries, SetWayCleanStates) {
    struct Case {
        uint32_t set, way;
        bool valid, dirty, secure, nonSecureOp, invalidate;
        uint8_t state;
        bool validAfter;
    } cases[] = {
        {4, 0, true, false, false, false, false, 0, true},   // set = number of sets
        {0, 2, true, false, false, false, false, 0, true},   // way = number of ways
        {1, 1, false, false, false, false, false, 'I', false},
        {1, 1, true, false, true, true, false, 'C', true},
        {1, 1, true, true, true, true, true, 'D', true},
        {1, 1, true, false, false, false, false, 'X', true},
        {1, 1, true, false, true, false, true, 'I', false},  // clean, invalidated: no write
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        const uint32_t e = 1 * 2 + 1;
        const uint64_t line = 0x1000 | (1 << 6) | (c.secure ? 0 : kNonSecureBit);
        if (c.valid) g.ram().setEntry(e, c.dirty, false, line, 0);
        EXPECT_EQ(g.cleanLineBySetWay(c.set, c.way, c.nonSecureOp, c.invalidate), c.state) << c.set << c.way;
        EXPECT_EQ((g.ram().tagOf(e) & tag::Valid) != 0, c.valid && c.validAfter) << c.set << c.way;
        EXPECT_EQ((g.ram().tagOf(e) & tag::Dirty) != 0, c.valid && c.dirty) << c.set << c.way;
    }
}

// The page report counts once per report, under either name.
TEST(CacheEntries, APageReportCountsOnce) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    g.statistics().reportMixedAttributesPage(0x12345, 0x3F);
    EXPECT_EQ(g.statistics().counts.pageMismatches, 1u);
    g.statistics().reportPageMismatch(0x20000, 0x3F);
    EXPECT_EQ(g.statistics().counts.pageMismatches, 2u);
}

TEST(CacheEntries, GrantsWithdrawnBeforeStateChanges) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    TagAndDataRam& ram = g.ram();
    std::vector<std::string> log;
    ram.withdrawGrant = [&](uint32_t port, void*, AddrRange r) {
        log.push_back(std::to_string(port) + ":" + std::to_string(r.start) + "-" + std::to_string(r.end) +
                      ((ram.tagOf(0) & tag::Dirty) ? " dirty" : " clean"));
    };
    int observer = 0;
    auto grant = [&] {
        ram.tagRef(0) |= tag::Prefetched;
        ram.info(0).hasGrants = true;
        ram.info(0).grantObservers[5] = &observer;
    };
    ram.setEntry(0, false, false, 0x1000, 0);
    grant();
    g.markDirty(0); // withdrawn while the line is still clean
    EXPECT_EQ(log, std::vector<std::string>{"5:4096-4159 clean"});
    EXPECT_FALSE(ram.tagOf(0) & tag::Prefetched);
    grant();
    g.setUnique(0, true); // becoming unique while dirty keeps the grant
    EXPECT_EQ(log.size(), 1u);
    grant();
    ram.info(0).monitorFlags = 1;
    ram.updateMonitorBits(0);
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(ram.tagOf(0) & tag::WMon);
    EXPECT_FALSE(ram.tagOf(0) & tag::RMon);
    grant();
    // Subscribing a grant-preventing source withdraws what is out and allows no new grant.
    EXPECT_TRUE(g.grantsAllowed());
    uint64_t heard = 0; // a counter subscribed to the source makes it active
    g.statistics().entryAfterWrite.addCounter(&heard);
    EXPECT_FALSE(g.grantsAllowed());
    EXPECT_EQ(log.size(), 3u);
    g.statistics().entryAfterWrite.removeCounter(&heard);
    EXPECT_TRUE(g.grantsAllowed());
    grant();
    g.setGeometry(64, 2, 2); // re-sizing withdraws before the data goes
    EXPECT_EQ(log.size(), 4u);
    EXPECT_EQ(g.ram().entryCount(), 8u);
}

// The tag RAM counts every one of the five sources that listen; a granted line is taken back
// only when the count leaves zero and when it comes back to it.
TEST(CacheEntries, ThePrefetchObserverCountFollowsEachListeningSource) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    TagAndDataRam& ram = g.ram();
    int withdrawn = 0, observer = 0;
    ram.withdrawGrant = [&](uint32_t, void*, AddrRange) { ++withdrawn; };
    ram.setEntry(0, false, false, 0x1000, 0);
    auto grant = [&] {
        ram.tagRef(0) |= tag::Prefetched;
        ram.info(0).hasGrants = true;
        ram.info(0).grantObservers[2] = &observer;
    };
    pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& s = g.statistics();
    uint64_t heard = 0;
    struct Step {
        mfw::EventSourceBase* source;
        bool active;
        int32_t count;
        int withdrawn; // in all, a grant being out before each step
    } steps[] = {
        {&s.readHit, true, 1, 1},
        {&s.entryAfterFarAtomic, true, 2, 1},
        {&s.writeHit, true, 3, 1},
        {&s.entryAfterRead, true, 4, 1},
        {&s.entryAfterWrite, true, 5, 1},
        {&s.readHit, false, 4, 1},
        {&s.writeHit, false, 3, 1},
        {&s.entryAfterRead, false, 2, 1},
        {&s.entryAfterWrite, false, 1, 1},
        {&s.entryAfterFarAtomic, false, 0, 2},
        {&s.atomicSlave, true, 0, 2}, // not one of the five
    };
    for (const Step& st : steps) {
        grant();
        // A counter subscribed to the source is a listener (one at a time per source).
        if (st.active)
            st.source->addCounter(&heard);
        else
            st.source->removeCounter(&heard);
        EXPECT_EQ(ram.prefetchPreventers, st.count);
        EXPECT_EQ(withdrawn, st.withdrawn) << st.count;
        EXPECT_EQ(g.grantsAllowed(), st.count == 0) << st.count;
    }
}

// Every statistics source is an object of the class its name belongs to, the two hit sources
// sharing one: the types a debugger shows.
TEST(CacheEntries, EachStatisticsSourceIsAnObjectOfItsNamedClass) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& s = g.statistics();
    const struct {
        mfw::EventSourceBase* source;
        const std::type_info& dynamic;
        const std::type_info& named;
    } rows[] = {
        {&s.allocLinefill, typeid(s.allocLinefill), typeid(allocate_linefill_into_rams_trace_t)},
        {&s.allocWrite, typeid(s.allocWrite), typeid(allocate_write_into_rams_trace_t)},
        {&s.entryInvalid, typeid(s.entryInvalid), typeid(mark_as_invalid_trace_t)},
        {&s.entryDirty, typeid(s.entryDirty), typeid(entry_set_overall_dirty_trace_t)},
        {&s.mixedLine, typeid(s.mixedLine), typeid(error_mixed_attributes_line_trace_t)},
        {&s.mixedPage, typeid(s.mixedPage), typeid(error_mixed_attributes_page_trace_t)},
        {&s.attributesMismatch, typeid(s.attributesMismatch), typeid(archmsg_error_mixed_attributes_page_t)},
        {&s.attributesLineInfo, typeid(s.attributesLineInfo), typeid(archmsg_error_mixed_attributes_page_lineinfo_t)},
        {&s.readMiss, typeid(s.readMiss), typeid(cache_read_miss_trace_t)},
        {&s.writeMiss, typeid(s.writeMiss), typeid(cache_write_miss_trace_t)},
        {&s.readHit, typeid(s.readHit), typeid(trace_prevent_prefetch<cache_hit_trace_t>)},
        {&s.writeHit, typeid(s.writeHit), typeid(trace_prevent_prefetch<cache_hit_trace_t>)},
        {&s.nsSDirtyHit, typeid(s.nsSDirtyHit), typeid(warning_ns_s_dirty_hit_trace_t)},
        {&s.entryAfterRead, typeid(s.entryAfterRead), typeid(trace_prevent_prefetch<entry_after_read_trace_class>)},
        {&s.entryAfterWrite, typeid(s.entryAfterWrite), typeid(trace_prevent_prefetch<entry_after_write_trace_class>)},
        {&s.entryAfterFarAtomic, typeid(s.entryAfterFarAtomic),
         typeid(trace_prevent_prefetch<entry_after_far_atomic_trace_class>)},
        {&s.atomicSlave, typeid(s.atomicSlave), typeid(atomic_slave_access_t)},
    };
    ASSERT_EQ(std::size(rows), s.sources().size());
    for (const auto& r : rows) EXPECT_TRUE(r.dynamic == r.named) << r.source->getName() << ": " << r.dynamic.name();
    // Sources of the same fields are still of classes of their own.
    for (const auto& a : rows)
        for (const auto& b : rows) {
            const bool hits = (a.source == &s.readHit || a.source == &s.writeHit) &&
                              (b.source == &s.readHit || b.source == &s.writeHit);
            EXPECT_EQ(a.dynamic == b.dynamic, a.source == b.source || hits)
                << a.source->getName() << " and " << b.source->getName();
        }
    static_assert(!std::is_same<cache_read_miss_trace_t, cache_write_miss_trace_t>::value, "a class per miss source");
    static_assert(!std::is_same<cache_read_miss_trace_t, cache_hit_trace_t>::value, "hits have their own class");
}

// Each of the five sources carries its activation hook: the engine sets its own on all five, and a
// hook is told its context and true when its source has just lost its listener.
TEST(CacheEntries, PrefetchPreventingSourcesTellTheirHookTheNegatedState) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& s = g.statistics();
    const std::pair<const char*, std::pair<trace_prevent_prefetch<cache_hit_trace_t>::ActivationCallback, void*>>
        hooks[] = {
            {"CACHE_READ_HIT", {s.readHit.activationCallback(), s.readHit.activationContext()}},
            {"CACHE_WRITE_HIT", {s.writeHit.activationCallback(), s.writeHit.activationContext()}},
            {"entry_after_read", {s.entryAfterRead.activationCallback(), s.entryAfterRead.activationContext()}},
            {"entry_after_write", {s.entryAfterWrite.activationCallback(), s.entryAfterWrite.activationContext()}},
            {"entry_after_far_atomic",
             {s.entryAfterFarAtomic.activationCallback(), s.entryAfterFarAtomic.activationContext()}},
        };
    for (const auto& h : hooks) {
        EXPECT_NE(h.second.first, nullptr) << h.first;
        EXPECT_EQ(h.second.first, hooks[0].second.first) << h.first;
        EXPECT_EQ(h.second.second, &g) << h.first;
    }
    // Both hit sources are one class, each keeping the name it was given.
    static_assert(std::is_base_of<cache_hit_trace_base_t<CacheTrace<uint8_t, uint8_t, uint32_t, uint64_t>>,
                                  cache_hit_trace_t>::value,
                  "one class for the two hit sources");
    EXPECT_STREQ(s.readHit.getName(), "CACHE_READ_HIT");
    EXPECT_STREQ(s.writeHit.getName(), "CACHE_WRITE_HIT");

    static std::vector<std::pair<void*, bool>> told;
    told.clear();
    int context = 0;
    s.entryAfterRead.setActivationHook([](void* c, bool inactive) { told.emplace_back(c, inactive); }, &context);
    uint64_t heard = 0; // a subscribed counter makes the source active
    s.entryAfterRead.addCounter(&heard);
    s.entryAfterRead.removeCounter(&heard);
    s.entryAfterRead.setActivationHook(nullptr, nullptr);
    s.entryAfterRead.addCounter(&heard); // no hook: nothing told, nothing counted
    const std::vector<std::pair<void*, bool>> expected = {{&context, false}, {&context, true}};
    EXPECT_EQ(told, expected);
    EXPECT_EQ(g.ram().prefetchBlockerCount(), 0);
    s.entryAfterRead.removeCounter(&heard);
}

// A WriteBack miss takes the one way of its set: the victim's window is withdrawn before its
// write-back leaves, once, and only for a line that was granted.
TEST(CacheEntries, AnEvictedGrantedLineIsWithdrawnBeforeItsWriteBack) {
    struct Below : DownstreamPorts {
        std::vector<std::string>* log = nullptr;
        pv::Tx_Result access(uint32_t, bool isRead, const pv::TransactionAttributes& a, ACE::ace_operation_t op,
                             uint64_t address, uint8_t*, uint8_t*, uint32_t beats, int32_t, DownstreamAnswer& answer) override {
            answer = DownstreamAnswer{};
            log->push_back(std::string(isRead ? "R " : "W ") + std::to_string(op) + " " + std::to_string(address) +
                           " " + std::to_string(beats) + " m" + std::to_string(a.masterId));
            return pv::Tx_Result::OK;
        }
    };
    struct Case {
        const char* what;
        bool dirty, granted;
        std::vector<std::string> log;
    } cases[] = {
        {"dirty, granted", true, true, {"withdraw 3:4096-4159 dirty", "W 11 4096 8 m7"}},
        {"dirty", true, false, {"W 11 4096 8 m7"}},
        {"clean, granted", false, true, {"R 0 4096 8 m7", "withdraw 3:4096-4159 clean"}},
        {"clean", false, false, {"R 0 4096 8 m7"}},
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 1, 1, 4);
        g.hazards().init("off");
        std::vector<std::string> log;
        Below below;
        below.log = &log;
        g.setDownstream(&below);
        TagAndDataRam& ram = g.ram();
        ram.withdrawGrant = [&](uint32_t port, void*, AddrRange r) {
            log.push_back("withdraw " + std::to_string(port) + ":" + std::to_string(r.start) + "-" +
                          std::to_string(r.end) + ((ram.tagOf(0) & tag::Dirty) ? " dirty" : " clean"));
        };
        uint8_t line[64] = {}, bytes[8] = {};
        RequestRecord r;
        r.port = 3;
        r.attributes.attributeWord = 0xFF; // write-back, not shareable
        r.attributes.masterId = 7;
        r.address = 0x1000;
        if (c.dirty) {
            r.operation = ACE::WriteBack;
            r.isRead = false;
            r.beats = 8;
            r.data = line;
        } else {
            r.operation = ACE::ReadNoSnoop;
            r.beats = 1;
            r.data = bytes;
        }
        r.sizeCode = 3;
        RequestRecord first = r;
        ASSERT_TRUE(g.dispatch(first).isOK()) << c.what;
        ASSERT_EQ(g.findEntry(0x1000), 0u) << c.what;
        if (c.granted) {
            pv::TransactionRecord rec;
            RequestRecord probe = r;
            probe.operation = ACE::ReadNoSnoop;
            probe.isRead = true;
            probe.key = first.key;
            probe.set = first.set;
            ASSERT_TRUE(g.offerGrant(probe, rec)) << c.what;
            ASSERT_TRUE(ram.tagOf(0) & tag::Prefetched) << c.what;
        }
        RequestRecord next;
        next.port = 3;
        next.operation = ACE::WriteBack;
        next.isRead = false;
        next.attributes = r.attributes;
        next.address = 0x2000;
        next.beats = 8;
        next.sizeCode = 3;
        next.data = line;
        ASSERT_TRUE(g.dispatch(next).isOK()) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_EQ(g.findEntry(0x2000), 0u) << c.what;
        EXPECT_FALSE(ram.tagOf(0) & tag::Prefetched) << c.what;
        for (void* o : ram.info(0).grantObservers) EXPECT_EQ(o, nullptr) << c.what;
        // A line that is gone is not withdrawn again, whatever its stale bits say.
        ram.tagRef(0) = tag::Prefetched;
        ram.info(0).grantObservers[3] = &g;
        const size_t before = log.size();
        ram.resolvePrefetched(0);
        EXPECT_EQ(log.size(), before) << c.what;
    }
}

// Work deferred before a chunk runs before its hit, also a remembered one served without a turn:
// what it counts and what it subscribes are seen as they would be under the turn.
TEST(CacheEntries, DeferredWorkRunsBeforeARememberedHit) {
    struct Heard {
        GCache* g = nullptr;
        int times = 0;
        bool underTurn = false; // the hit's turn was held while its trace was heard
        static void count(void* user, const RZO::v1::EventClass*, const uint8_t*) {
            Heard& h = *static_cast<Heard*>(user);
            ++h.times;
            h.underTurn = !h.g->hazards().idleForReads();
        }
    };
    for (const char* reentrancy : {"on", "off"}) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 16, 2, 4);
        g.hazards().init(reentrancy);
        remembered_read::FilledBelow below;
        g.setDownstream(&below);
        uint64_t v = 0;
        const RequestRecord read = remembered_read::readOf(v);
        remembered_read::remember(g, read, reentrancy);
        if (HasFatalFailure())
            return;
        uint32_t& hits = g.statistics().counts.perOperation[ACE::ReadNoSnoop];
        // Counted before the hit.
        uint32_t seen = 0;
        g.deferred().deferCall([&] { seen = hits; });
        const uint32_t before = hits;
        RequestRecord r = read;
        ASSERT_TRUE(g.dispatchChunk(r).isOK()) << reentrancy;
        EXPECT_EQ(seen, before) << reentrancy;
        EXPECT_EQ(hits, before + 1) << reentrancy;
        // A hit trace subscribed by the deferred work hears this very hit, under its turn.
        Heard heard;
        heard.g = &g;
        RZO::v1::EventClass* ec = g.statistics().readHit.getEventClass(1);
        g.deferred().deferCall([&] { ec->RegisterCallback(&Heard::count, &heard); });
        r = read;
        v = 0;
        ASSERT_TRUE(g.dispatchChunk(r).isOK()) << reentrancy;
        EXPECT_EQ(heard.times, 1) << reentrancy;
        EXPECT_EQ(heard.underTurn, std::string(reentrancy) == "on") << reentrancy;
        EXPECT_EQ(v, 0x5A5A5A5A5A5A5A5Aull) << reentrancy;
        ec->UnregisterCallback(&Heard::count, &heard);
        EXPECT_TRUE(g.deferred().empty()) << reentrancy;
    }
}

TEST(CacheEntries, PhantomsTakenAndGivenBack) {
    GCache g(CachePolicy::zeroSizeSystemCache(), 64, 1, 1, 3);
    EXPECT_EQ(g.allocatePhantomEntry(), 1u);
    EXPECT_EQ(g.allocatePhantomEntry(), 2u);
    EXPECT_EQ(g.ram().phantomUsedEnd, 3u);
    g.ram().setEntry(2, false, false, 0x40, 0);
    EXPECT_EQ(g.findEntry(0x40), 2u); // phantoms in use are searched after the set
    g.releasePhantomEntry(2);
    EXPECT_EQ(g.ram().phantomUsedEnd, 2u);
    g.releasePhantomEntry(1);
    EXPECT_EQ(g.ram().phantomUsedEnd, 1u);
}

// The holder gives its phantom back once: by release() or, failing that, when it goes.
TEST(CacheEntries, APhantomEntryHolderGivesItsEntryBackOnce) {
    GCache g(CachePolicy::zeroSizeSystemCache(), 64, 1, 1, 3);
    {
        GCache::PhantomEntry held(g);
        EXPECT_EQ(held.entry(), 1u);
        {
            const GCache::PhantomEntry second(g);
            EXPECT_EQ(second.entry(), 2u);
            EXPECT_EQ(g.ram().phantomUsedEnd, 3u);
        }
        EXPECT_EQ(g.ram().phantomUsedEnd, 2u);
        held.release();
        EXPECT_EQ(held.entry(), kNoEntry);
        EXPECT_EQ(g.ram().phantomUsedEnd, 1u);
    }
    EXPECT_EQ(g.ram().phantomUsedEnd, 1u);
}

// Found where held, in either world's key only; a line not busy is found at once.
TEST(CacheEntries, FindEntryWaitingFindsTheHeldLine) {
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    g.ram().setEntry(3, false, true, 0x1040, 0);
    struct Case {
        uint64_t key;
        uint32_t entry;
    } cases[] = {{0x1040, 3}, {0x1040 | kNonSecureBit, kNoEntry}, {0x1080, kNoEntry}};
    for (const Case& c : cases)
        for (ACE::ace_operation_t op : {ACE::CleanShared, ACE::CleanInvalid, ACE::MakeInvalid})
            EXPECT_EQ(g.findEntryWaiting(c.key, op), c.entry) << std::hex << c.key << " " << op;
}

// With hazard checking off an entry is taken and given back one at a time, the same way.
TEST(CacheEntries, PhantomsTakenAndGivenBackWithCheckingOff) {
    GCache g(CachePolicy::zeroSizeSystemCache(), 64, 1, 1, 3);
    g.hazards().init("off");
    for (int round = 0; round < 2; ++round) {
        const uint32_t e = g.allocatePhantomEntry();
        EXPECT_EQ(e, 1u) << round;
        EXPECT_EQ(g.ram().phantomUsedEnd, 2u) << round;
        g.ram().setEntry(e, false, false, 0x40, 0);
        EXPECT_EQ(g.findEntry(0x40), e) << round;
        g.releasePhantomEntry(e);
        EXPECT_EQ(g.ram().phantomUsedEnd, 1u) << round;
        EXPECT_EQ(g.findEntry(0x40), kNoEntry) << round;
    }
}

TEST(CacheStatistics, SeventeenSourcesInOrder) {
    pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t> s;
    std::vector<std::string> names;
    for (mfw::EventSourceBase* src : s.sources()) names.push_back(src->getName());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "ALLOC_LINEFILL", "ALLOC_WRITE", "ENTRY_BECOMES_INVALID", "ENTRY_SET_DIRTY",
                         "ERROR_MIXED_ATTRIBUTES_LINE", "ERROR_MIXED_ATTRIBUTES_PAGE",
                         "ArchMsg.Error.cached_attributes_mismatch",
                         "ArchMsg.Error.cached_attributes_mismatch#lineinfo", "CACHE_READ_MISS",
                         "CACHE_WRITE_MISS", "CACHE_READ_HIT", "CACHE_WRITE_HIT", "ArchMsg.Warning.ns_s_dirty_hit",
                         "entry_after_read", "entry_after_write", "entry_after_far_atomic", "ATOMIC_SLAVE_ACCESS"}));
    EXPECT_EQ(std::string(s.readHit.getDescription()),
              "Read access cache hit. Note that this trace source causes a large slowdown in the simulation.");
    EXPECT_EQ(std::string(s.entryInvalid.getDescription()), "An entry is now invalid. The cause could be any reason.");
}

// Addresses are 56 bits in either world: a request whose bytes run past the last address covers
// nothing, also widened to lines, while one that ends on the last byte keeps its range.
// The side below, as the engine's accesses reach it: each logged with its port and operation.
struct Below : DownstreamPorts {
    std::vector<std::string> log;
    pv::Tx_Result answer = pv::Tx_Result::OK;
    pv::Tx_Result access(uint32_t port, bool isRead, const pv::TransactionAttributes& a, ACE::ace_operation_t op,
                         uint64_t address, uint8_t*, uint8_t*, uint32_t beats, int32_t, DownstreamAnswer&) override {
        log.push_back(std::to_string(port) + (isRead ? " R " : " W ") + ACE::operationName(op) + " " +
                      std::to_string(address) + " " + std::to_string(beats) + " " + std::to_string(a.attributeWord));
        return answer;
    }
};

// A line's write-back takes its tags down in the set-metadata operation over the line's granules.
TEST(CacheRequests, AWriteBackCarriesTheSetMetadataOperationOfItsLine) {
    using SetTags = pv::MetaData::MetaDataMultipleOp_t<pv::MetaData::details::SetMetaDataOp_t>;
    struct Tags : Below {
        bool setsTags = false;
        const uint8_t* from = nullptr;
        pv::Tx_Result accessLine(uint32_t port, bool isRead, const pv::TransactionAttributes& a, ACE::ace_operation_t op,
                                 uint64_t address, uint8_t* data, uint8_t* status, uint32_t beats, int32_t sizeCode,
                                 DownstreamAnswer& answer, pv::MetaData::MetaDataOpInterface* metadata) override {
            if (const auto* set = dynamic_cast<SetTags*>(metadata)) {
                setsTags = true;
                from = set->buffer;
            }
            return access(port, isRead, a, op, address, data, status, beats, sizeCode, answer);
        }
    };
    GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
    Tags below;
    g.setDownstream(&below);
    g.ram().setEntry(3, true, true, 0x1040, 0xFF);
    ASSERT_EQ(g.writeBackEntry(3, true), pv::Tx_Result::OK);
    EXPECT_TRUE(below.setsTags);
    EXPECT_EQ(below.from, g.ram().statusOf(3));
    ASSERT_EQ(below.log.size(), 1u);
    EXPECT_EQ(below.log[0].substr(0, 4), "0 W ") << "a write of the line";
}

// An upstream request planned for below: its route, its operation as a non-coherent side takes
// it, and the snoop that goes with it aimed at every snoopable port but the requester's.
TEST(CacheRequests, PlanningAnUpstreamRequestRoutesRewritesAndAimsItsSnoop) {
    struct Case {
        ACE::ace_operation_t op;
        bool nonCoherent;
        uint64_t address;
        ACE::ace_operation_t planned;
        uint32_t word;
        bool inRange;
        bool sent;
    } cases[] = {
        {ACE::ReadShared, true, 0x1000, ACE::ReadNoSnoop, 0x000000FF, false, true},
        {ACE::ReadShared, false, 0x1000, ACE::ReadShared, 0x008003FF, false, true},
        {ACE::WriteUnique, true, 0x20000, ACE::WriteNoSnoop, 0x000000FF, true, true},
        {ACE::MemoryBarrier, true, 0x1000, ACE::NoOperation, 0x000000FF, false, true},
        {ACE::SynchronisationBarrier, true, 0x1000, ACE::NoOperation, 0x000000FF, false, true},
        {ACE::MemoryBarrier, false, 0x1000, ACE::MemoryBarrier, 0x008003FF, false, true},
        {ACE::Evict, true, 0x1000, ACE::NoOperation, 0x008003FF, false, false},
        {ACE::Evict, false, 0x1000, ACE::Evict, 0x008003FF, false, true},
        {ACE::DebugRead, true, 0x20000, ACE::DebugRead, 0x000000FF, true, true},
    };
    for (const Case& c : cases) {
        GCache g(CachePolicy::sizedSystemCache(), 64, 4, 2, 4);
        g.configuredRange.start = 0x20000;
        g.configuredRange.end = 0x2FFFF;
        g.nonCoherentDownstream = c.nonCoherent;
        for (uint32_t p : {1u, 2u, 5u, 200u}) setPortBit(g.snoopTargets, p, true);
        RequestRecord r;
        r.operation = c.op;
        r.port = 2;
        r.address = c.address;
        r.attributes.attributeWord = 0x008003FF;
        ACE::SnoopRequest s;
        s.operation = ACE::CleanInvalid;
        RequestRecord same = r;
        EXPECT_EQ(g.planRecordFromUpstream(r, &s), c.sent) << ACE::operationName(c.op) << " " << c.nonCoherent;
        EXPECT_EQ(r.operation, c.planned);
        EXPECT_EQ(g.planDownstreamOperationC(same), c.planned) << "the operation-answering form";
        EXPECT_EQ(r.attributes.attributeWord, c.word) << ACE::operationName(c.op) << " " << c.nonCoherent;
        EXPECT_EQ(r.inRange, c.inRange);
        EXPECT_EQ(s.requestingPort, 2u);
        EXPECT_EQ(s.ports[0], (uint64_t(1) << 1) | (uint64_t(1) << 5)) << "the requester is left out";
        EXPECT_EQ(s.ports[3], uint64_t(1) << (200 - 192));
        ACE::SnoopRequest none; // no snoop goes with it: its targets are left as they are
        r.operation = c.op;
        g.planRecordFromUpstream(r, &none);
        EXPECT_EQ(none.ports[0] | none.ports[3], 0u);
    }
}

// A write-back passed on is given its route and, below a non-coherent side, its non-coherent form;
// the line's hazard transaction is taken and ended and WONTPREFETCH tells the caller to send it
// on, which sendOnBelow does as the request now is: the side below's answer is the request's, and
// the cache is left as it was.
TEST(CacheRequests, AWriteBackPassedThroughGoesBelowOnItsRoute) {
    const struct {
        bool nonCoherent;
        pv::Tx_Result answer;
        ACE::ace_operation_t planned;
        uint32_t word;
        const char* sent;
    } cases[] = {
        {false, pv::Tx_Result::OK, ACE::WriteBack, 0x1FF, "1 W WriteBack 131136 8 511"},
        {false, pv::Tx_Result::ABORT, ACE::WriteBack, 0x1FF, "1 W WriteBack 131136 8 511"},
        {true, pv::Tx_Result::OK, ACE::WriteNoSnoop, 0xFF, "1 W WriteNoSnoop 131136 8 255"},
    };
    for (const auto& c : cases) {
        GCache g(CachePolicy::zeroSizeSystemCache(), 64, 1, 1, 4);
        g.configuredRange.start = 0x20000;
        g.configuredRange.end = 0x2FFFF;
        g.nonCoherentDownstream = c.nonCoherent;
        Below below;
        below.answer = c.answer;
        g.setDownstream(&below);
        uint8_t line[64] = {};
        RequestRecord r;
        r.operation = ACE::WriteBack;
        r.isRead = false;
        r.address = 0x20040;
        r.beats = 8;
        r.sizeCode = 3;
        r.data = line;
        r.attributes.attributeWord = 0x1FF;
        EXPECT_EQ(g.passThroughWriteBack(r), pv::Tx_Result::WONTPREFETCH) << c.sent;
        EXPECT_TRUE(r.inRange) << c.sent;
        EXPECT_EQ(r.operation, c.planned) << c.sent;
        EXPECT_EQ(r.attributes.attributeWord, c.word) << c.sent;
        EXPECT_TRUE(below.log.empty()) << c.sent << ": the caller sends it";
        std::ostringstream os;
        g.hazards().dump(os);
        EXPECT_NE(os.str().find("H:out_d  : (used=0"), std::string::npos) << os.str();
        EXPECT_EQ(g.sendOnBelow(r), c.answer) << c.sent;
        ASSERT_EQ(below.log.size(), 1u) << c.sent;
        EXPECT_EQ(below.log[0], c.sent);
        EXPECT_EQ(g.findEntry(0x20040), kNoEntry);
        EXPECT_TRUE(g.inFlight().empty());
    }
}

// An upstream request passed below by each of the pass-through forms: its route, the operation
// and attribute word each form sends (a non-coherent side's rewrite where the form makes it),
// nothing sent without beats or for an operation that goes nowhere, nothing left registered.
TEST(CacheRequests, PassedThroughRequestsGoBelowAsEachFormSends) {
    enum Form {
        Read, Write, ReadRegistered, WriteGuarded, WriteMapped, WriteShareable, ReadBelow, WriteBelow, Snoop, SnoopShareable
    };
    const struct {
        const char* what;
        Form form;
        ACE::ace_operation_t op;
        uint32_t word;
        uint64_t address;
        uint32_t beats;
        int32_t sizeCode;
        uint32_t answer;
        const char* sent; // "" when nothing goes below
    } cases[] = {
        {"a read of no beats", Read, ACE::ReadNoSnoop, 0x0FF, 0x1000, 0, 3, pv::Tx_Result::WONTPREFETCH, ""},
        {"a read as it is", Read, ACE::ReadShared, 0x1FF, 0x1000, 2, 3, pv::Tx_Result::OK, "0 R ReadShared 4096 2 511"},
        {"a write as it is", Write, ACE::WriteUnique, 0x1FF, 0x20000, 2, 3, pv::Tx_Result::OK,
         "1 W WriteUnique 131072 2 511"},
        {"a registered read, in range", ReadRegistered, ACE::ReadNoSnoop, 0x0FF, 0x20008, 1, 3, pv::Tx_Result::OK,
         "1 R ReadNoSnoop 131080 1 255"},
        {"a registered read of no beats", ReadRegistered, ACE::ReadNoSnoop, 0x0FF, 0x1000, 0, 3,
         pv::Tx_Result::WONTPREFETCH, ""},
        {"a guarded write, not rewritten", WriteGuarded, ACE::WriteUnique, 0x1FF, 0x1000, 1, 3, pv::Tx_Result::OK,
         "0 W WriteUnique 4096 1 511"},
        {"a mapped write", WriteMapped, ACE::WriteUnique, 0x1FF, 0x1000, 1, 3, pv::Tx_Result::OK,
         "0 W WriteNoSnoop 4096 1 255"},
        {"a mapped barrier", WriteMapped, ACE::MemoryBarrier, 0x1FF, 0x1000, 1, 3, pv::Tx_Result::OK, ""},
        {"a shareable write, rewritten", WriteShareable, ACE::WriteUnique, 0x1FF, 0x1000, 1, 3, pv::Tx_Result::OK,
         "0 W WriteNoSnoop 4096 1 255"},
        {"a non-shareable write, as it is", WriteShareable, ACE::WriteUnique, 0x0FF, 0x1000, 1, 3, pv::Tx_Result::OK,
         "0 W WriteUnique 4096 1 255"},
        {"the component's read below", ReadBelow, ACE::ReadNoSnoop, 0x0FF, 0x20000, 1, 3, pv::Tx_Result::OK,
         "1 R ReadNoSnoop 131072 1 255"},
        {"the component's write below", WriteBelow, ACE::WriteNoSnoop, 0x0FF, 0x1000, 0, 3, pv::Tx_Result::WONTPREFETCH,
         ""},
        {"a snoop-shaped read of 8 bytes", Snoop, ACE::ReadShared, 0x1FF, 0x1000, 8, 0, pv::Tx_Result::OK,
         "0 R ReadShared 4096 1 511"},
        {"a snoop-shaped read of 3 bytes", Snoop, ACE::ReadShared, 0x1FF, 0x1000, 3, 0, pv::Tx_Result::WONTPREFETCH, ""},
        {"a shareable snoop-shaped read, rewritten", SnoopShareable, ACE::ReadShared, 0x1FF, 0x20000, 2, 1,
         pv::Tx_Result::OK, "1 R ReadNoSnoop 131072 1 255"},
        {"a non-shareable snoop-shaped read", SnoopShareable, ACE::ReadOnce, 0x0FF, 0x1000, 16, 0, pv::Tx_Result::OK,
         "0 R ReadOnce 4096 1 255"},
    };
    for (const auto& c : cases) {
        GCache g(CachePolicy::zeroSizeSystemCache(), 64, 1, 1, 4);
        g.configuredRange.start = 0x20000;
        g.configuredRange.end = 0x2FFFF;
        g.nonCoherentDownstream = true;
        Below below;
        g.setDownstream(&below);
        uint8_t data[16] = {};
        RequestRecord r;
        r.operation = c.op;
        r.address = c.address;
        r.beats = c.beats;
        r.sizeCode = c.sizeCode;
        r.data = data;
        r.attributes.attributeWord = c.word;
        r.inRange = c.address >= 0x20000; // the bare forms take the route the request carries
        pv::Tx_Result res;
        switch (c.form) {
        case Read: res = g.passDownstreamRead(below, r); break;
        case Write: res = g.passDownstreamWrite(below, r); break;
        case ReadRegistered: res = g.passDownstreamReadRegistered(r); break;
        case WriteGuarded: res = g.passDownstreamWriteGuarded(r); break;
        case WriteMapped: res = g.passDownstreamWriteMapped(r); break;
        case WriteShareable: res = g.passDownstreamWriteShareable(r); break;
        case ReadBelow: res = g.readDownstream(r); break;
        case WriteBelow: res = g.writeDownstream(r); break;
        case Snoop: res = g.passSnoopShapedRead(r); break;
        case SnoopShareable: res = g.passSnoopShapedReadShareable(r); break;
        }
        EXPECT_EQ(res.value(), c.answer) << c.what;
        EXPECT_EQ(below.log, *c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{}) << c.what;
        EXPECT_TRUE(g.inFlight().empty()) << c.what;
        EXPECT_EQ(r.beats, c.beats) << c.what << ": the request keeps its own shape";
    }
}

TEST(CacheRequests, RangesEndAtTheTopOfTheAddressSpace) {
    struct Case {
        uint64_t address;
        uint32_t beats;
        bool empty;
    } cases[] = {
        {0x00ffffffffffffc0u, 16, true},
        {0x00ffffffffffffc0u, 8, false},
        {0x00fffffffffffff8u, 2, true},
        {0x00ffffffffffffffu, 0, false},
    };
    for (const Case& c : cases) {
        for (bool ns : {false, true}) {
            RequestRecord r;
            r.address = c.address;
            r.beats = c.beats;
            r.sizeCode = c.beats ? 3 : -1;
            r.attributes.setBit(pv::TransactionAttributes::NON_SECURE, ns);
            const uint64_t world = ns ? kNonSecureBit : 0;
            const AddrRange a = r.range(), l = r.lines(63);
            EXPECT_EQ(a.empty(), c.empty) << std::hex << c.address << " " << ns;
            EXPECT_EQ(l.empty(), c.empty) << std::hex << c.address << " " << ns;
            if (c.empty) continue;
            EXPECT_EQ(a.start, c.address | world);
            EXPECT_EQ(a.end, (c.beats ? c.address + c.beats * 8 - 1 : c.address) | world);
            EXPECT_EQ(l.end, kAddressMask | world);
            // A snoop over the same bytes has the same range, and the same lines.
            ACE::SnoopRequest s;
            s.first = a.start;
            s.last = a.end;
            EXPECT_EQ(snoopRange(s).start, a.start);
            EXPECT_EQ(snoopRange(s).end, a.end);
            EXPECT_EQ(snoopLineRange(63, s).end, l.end);
            EXPECT_EQ(snoopLineRange(63, s).start, l.start);
        }
    }
}

// A read completed from memory takes its bytes (beats by size, one byte without either), every
// beat transferred and OK, and answers OK.
TEST(CacheRequests, AReadCompletedFromMemoryHasEveryBeatDoneAndOk) {
    struct Case {
        uint32_t beats;
        int32_t sizeCode;
        bool statuses;
        uint32_t copied;
    } cases[] = {
        {4, 3, true, 32},
        {16, 2, false, 64},
        {0, 3, true, 1},  // no beats: one byte
        {2, -1, true, 1}, // no size: one byte
    };
    uint8_t memory[64];
    for (int i = 0; i < 64; ++i) memory[i] = uint8_t(0x80 + i);
    for (const Case& c : cases) {
        uint8_t data[65], status[16];
        std::memset(data, 0xEE, sizeof data);
        std::memset(status, 9, sizeof status);
        pv::TransactionRecord t;
        t.beatCount = c.beats;
        t.sizeCode = c.sizeCode;
        t.data = data;
        t.beatStatus = c.statuses ? status : nullptr;
        pv::DownstreamRequest<pv::AccessRead> r;
        r.tx = &t;
        EXPECT_EQ(r.completeFromMemory(memory), pv::Tx_Result::OK) << c.beats << "x" << c.sizeCode;
        for (uint32_t i = 0; i < c.copied; ++i) ASSERT_EQ(data[i], memory[i]) << i;
        EXPECT_EQ(data[c.copied], 0xEE) << "nothing past the request's bytes";
        EXPECT_EQ(t.completedBeats, c.beats);
        for (uint32_t b = 0; b < 16; ++b)
            EXPECT_EQ(status[b], c.statuses && b < c.beats ? 1 : 9) << "beat " << b << " of " << c.beats;
    }
}

// A record starts, and is reset to, NoOperation with no range, entry or downstream port.
TEST(CacheRequests, ARecordStartsAndResetsToNoOperation) {
    RequestRecord used;
    used.operation = ACE::ReadUnique;
    used.port = 2;
    used.entry = 5;
    used.address = 0x1000;
    used.beats = 8;
    used.sizeCode = 3;
    used.inconsistent = true;
    used.responseFlags = 4;
    used.reset();
    const RequestRecord fresh;
    for (const RequestRecord* r : {&fresh, const_cast<const RequestRecord*>(&used)}) {
        const RequestRecord& x = *r;
        EXPECT_EQ(x.operation, ACE::NoOperation);
        EXPECT_EQ(x.port, 0xFFFFFFFFu);
        EXPECT_EQ(x.entry, kNoEntry);
        EXPECT_EQ(x.sizeCode, -1);
        EXPECT_EQ(x.bytes(), 0u);
        EXPECT_TRUE(x.dataRange().empty());
        EXPECT_FALSE(x.inconsistent);
        EXPECT_EQ(x.responseFlags, 0u);
    }
}

TEST(CacheLineBuffers, CopiesStayInsideBothBuffers) {
    LineBufferFreeLists lists;
    {
        LineBufferPool pool(lists, 0x1000);
        const LineView b = pool.take();
        EXPECT_EQ(b.range.end, 0x17ffu);
        std::vector<uint8_t> big(4096, 0xAB);
        // A source larger than the buffer copies only what the buffer covers.
        EXPECT_EQ(copyOverlappingBytes(0x800, big.data(), big.size(), 0x1000, b.data, LineBuffer::kBytes), 2048u);
        EXPECT_EQ(copyOverlappingBytes(0x0, big.data(), 0x100, 0x1000, b.data, LineBuffer::kBytes), 0u);
    }
    LineBufferPool wrapping(lists, ~uint64_t(0) - 10);
    EXPECT_EQ(wrapping.take().range.empty(), true); // wraps: empty
    EXPECT_EQ(lists.allocatedWide(), 1u);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
