// The maintenance port and the resets as a trace subscriber sees them: set/way STATE codes, the
// port-enable events, refusals in reset with invalidate_all still working, and the resets'
// routing revocation and in-flight bookkeeping; and the port as a core's own port joined to it.
#include "cache_rig.h"
#include "trace_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <vector>

#include "mfw/event_source.h"

namespace {

using rig::Rig;
using namespace ACE;

// The caches read their level at program start, after this.
__attribute__((constructor(101))) void verboseFromStart() { setenv("KELVANE_PVCACHE_VERBOSE", "1", 1); }

using rig::traced;

// The code of the last STATE the listing shows, from its value name.
std::string stateOf(const std::string& out) {
    const size_t at = out.rfind("STATE: ");
    if (at == std::string::npos) return "";
    const std::string name = out.substr(at + 7, out.find('\n', at) - at - 7);
    const std::pair<const char*, const char*> codes[] = {
        {"invalid", "I"}, {"invalid already", "I"}, {"unaffected and dirty", "D"}, {"unaffected and clean", "C"},
        {"already clean", "X"}, {"was clean now invalid", "X"}, {"was dirty now clean", "x"},
        {"was dirty now invalid", "x"}};
    for (const auto& c : codes)
        if (name == c.first) return c.second;
    return "?" + name;
}

TEST(PVCacheMaintenanceTrace, SetWayStateCodes) {
    struct Case {
        const char* what;
        bool dirty, nonSecureLine, nsOnly;
        bool invalidate, thenInvalid;
        const char* state;
        bool writeBackFails = false;
    } cases[] = {
        {"invalidate: dirty", true, true, false, true, true, "x"},
        {"invalidate: clean", false, true, false, true, true, "X"},
        {"invalidate: secure line under a non-secure walk", true, false, true, true, false, "D"},
        {"clean: dirty, kept", true, true, false, false, false, "x"},
        {"clean: clean", false, true, false, false, false, "X"},
        {"clean: secure clean line under a non-secure walk", false, false, true, false, false, "C"},
        // The line was dirty before the walk: a failed write-back still shows x, the line kept.
        {"clean: dirty, write-back fails", true, true, false, false, false, "x", true},
    };
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"number_of_ways", "2"}});
        const uint32_t word = rig::kWB | (c.nonSecureLine ? rig::kNS : 0);
        r.dirtyLine(0x4000, word);
        const uint64_t tagged = 0x4000 | (c.nonSecureLine ? cache::kNonSecureBit : 0);
        const uint32_t e = r.entryOf(tagged);
        ASSERT_NE(e, cache::kNoEntry);
        if (!c.dirty) r.cache->engine().markClean(e);
        const uint32_t set = e / 2, way = e % 2;
        r.memory.failWrites = c.writeBackFails;
        const std::string out = traced([&] {
            r.cache->maintainSetWay(c.invalidate ? PVCache::ZeroAndNonZeroCache::Walk::Invalidate
                                                 : PVCache::ZeroAndNonZeroCache::Walk::Clean,
                                    set, way, c.nsOnly);
        });
        EXPECT_EQ(stateOf(out), c.state) << c.what << "\n" << out;
        EXPECT_EQ(r.entryOf(tagged) == cache::kNoEntry, c.thenInvalid) << c.what;
    }
    // An invalid entry reports I; a walk out of range reports nothing.
    Rig r;
    EXPECT_EQ(stateOf(traced([&] { r.maintenance().invalidate_by_set_way(0, 0, false); })), "I");
    EXPECT_EQ(stateOf(traced([&] { r.maintenance().clean_by_set_way(8, 0, false); })), "");
}

// A clean whose write-back below fails keeps the line valid and dirty, with its bytes: the line
// holds the only copy, and the next clean that gets through writes it down.
TEST(PVCacheMaintenanceTrace, AFailedWriteBackKeepsTheDataForTheNextClean) {
    using W = PVCache::ZeroAndNonZeroCache::Walk;
    struct Case {
        const char* what;
        std::function<void(Rig&)> clean;
    } cases[] = {
        {"clean_by_addr", [](Rig& r) { r.maintenance().clean_by_addr(0x4000, false); }},
        {"clean_and_invalidate_by_addr", [](Rig& r) { r.maintenance().clean_and_invalidate_by_addr(0x4000, false); }},
        {"clean_by_set_way", [](Rig& r) {
             const uint32_t e = r.entryOf(0x4000);
             r.cache->maintainSetWay(W::Clean, e / 2, e % 2, false);
         }},
        {"clean_and_invalidate_by_set_way", [](Rig& r) {
             const uint32_t e = r.entryOf(0x4000);
             r.cache->maintainSetWay(W::CleanAndInvalidate, e / 2, e % 2, false);
         }},
        {"clean_all", [](Rig& r) { r.maintenance().clean_all(); }},
        {"clean_and_invalidate_all", [](Rig& r) { r.maintenance().clean_and_invalidate_all(); }},
    };
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"number_of_ways", "2"}});
        r.dirtyLine(0x4000);
        r.memory.failWrites = true;
        const std::string out = traced([&] { c.clean(r); });
        EXPECT_NE(out.find("IMPRECISE_ABORT"), std::string::npos) << c.what << "\n" << out;
        const uint32_t e = r.entryOf(0x4000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        EXPECT_TRUE(r.cache->engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
        EXPECT_EQ(r.memory.bytes.count(0x4000), 0u) << c.what;
        r.memory.failWrites = false;
        traced([&] { c.clean(r); });
        ASSERT_EQ(r.memory.bytes.count(0x4000), 1u) << c.what << ": written by the second clean";
        EXPECT_EQ(r.memory.bytes[0x4000], uint8_t(0x4000 >> 6)) << c.what;
        EXPECT_EQ(r.memory.bytes[0x403F], uint8_t(0x4000 >> 6)) << c.what;
    }
}

// A line leaving through a clean-and-invalidate is reported as evicted before its entry goes,
// as a victim of an allocation is; a clean line is simply dropped (CLEAN 1).
TEST(PVCacheMaintenanceTrace, CleanAndInvalidateReportsTheEvictionBeforeTheRelease) {
    struct Case {
        const char* what;
        bool dirty;
        std::function<void(Rig&)> call;
    } cases[] = {
        {"by address, dirty", true, [](Rig& r) { r.maintenance().clean_and_invalidate_by_addr(0x4000, false); }},
        {"by address, clean", false, [](Rig& r) { r.maintenance().clean_and_invalidate_by_addr(0x4000, false); }},
        {"by set and way, dirty", true,
         [](Rig& r) {
             const uint32_t e = r.entryOf(0x4000);
             r.maintenance().clean_and_invalidate_by_set_way(e / 2, e % 2, false);
         }},
        {"all, clean", false, [](Rig& r) { r.maintenance().clean_and_invalidate_all(); }},
    };
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"number_of_ways", "2"}});
        r.dirtyLine(0x4000);
        const uint32_t e = r.entryOf(0x4000);
        ASSERT_NE(e, cache::kNoEntry);
        if (!c.dirty) r.cache->engine().markClean(e);
        const std::string out = traced([&] { c.call(r); });
        const size_t eviction = out.find("EVICTION: "), released = out.find("ENTRY_BECOMES_INVALID: ");
        ASSERT_NE(eviction, std::string::npos) << c.what << "\n" << out;
        ASSERT_NE(released, std::string::npos) << c.what << "\n" << out;
        EXPECT_LT(eviction, released) << c.what << "\n" << out;
        EXPECT_NE(out.find(c.dirty ? "CLEAN: N" : "CLEAN: Y", eviction), std::string::npos) << c.what << "\n" << out;
        EXPECT_EQ(r.entryOf(0x4000), cache::kNoEntry) << c.what;
    }
}

// A core's own port joined to the cache's: every behaviour is bound, and each maintenance
// operation, which answers nothing, shows in what goes down and in the line it leaves.
TEST(PVCacheMaintenance, APeerPortSeesEachOperationInTheLine) {
    Rig r(mfw::Params{{"number_of_ways", "2"}});
    for (const auto& b : r.component->findPort("maintenance").behaviors()) {
        auto* c = dynamic_cast<mfw::ConnectorBase*>(b.second);
        ASSERT_NE(c, nullptr) << b.first;
        EXPECT_FALSE(c->isUnbound()) << b.first;
    }
    pv::PVCacheMaintenance core;
    core.connectTo(r.component->findPort("maintenance"));
    cache::GCache& g = r.cache->engine();
    size_t writes = 0;
    auto written = [&] {
        const size_t all = std::count_if(r.memory.log.begin(), r.memory.log.end(),
                                         [](const std::string& l) { return l == "W WriteNoSnoop 16384 64"; });
        const size_t now = all - writes;
        writes = all;
        return now;
    };
    auto state = [&] {
        const uint32_t e = r.entryOf(0x4000);
        if (e == cache::kNoEntry) return "gone";
        return g.ram().tagOf(e) & cache::tag::Dirty ? "dirty" : "clean";
    };
    r.dirtyLine(0x4000);
    const uint32_t e = r.entryOf(0x4000), set = e / 2, way = e % 2;
    core.invalidate_by_addr_if_clean(0x4000, false);
    EXPECT_STREQ(state(), "dirty");
    EXPECT_EQ(written(), 0u);
    core.clean_by_addr(0x4010, false);
    EXPECT_STREQ(state(), "clean");
    EXPECT_EQ(written(), 1u);
    EXPECT_EQ(r.memory.bytes[0x4000], 0x00);
    core.invalidate_by_addr_if_clean(0x4000, false);
    EXPECT_STREQ(state(), "gone");
    r.dirtyLine(0x4000);
    core.clean_by_set_way(set, way, false);
    EXPECT_STREQ(state(), "clean");
    EXPECT_EQ(written(), 1u);
    core.clean_and_invalidate_by_set_way(set, way, false);
    EXPECT_STREQ(state(), "gone");
    EXPECT_EQ(written(), 0u);
    r.dirtyLine(0x4000);
    core.clean_all();
    EXPECT_STREQ(state(), "clean");
    EXPECT_EQ(written(), 1u);
    r.dirtyLine(0x4040);
    core.clean_and_invalidate_all();
    EXPECT_STREQ(state(), "gone");
    EXPECT_EQ(r.entryOf(0x4040), cache::kNoEntry);
    EXPECT_EQ(written(), 0u);
    EXPECT_EQ(r.memory.bytes[0x4040], 0x01) << "the other line went down";
    r.dirtyLine(0x4000);
    core.clean_and_invalidate_by_addr(0x4000, false);
    EXPECT_STREQ(state(), "gone");
    EXPECT_EQ(written(), 1u);
    // The invalidations drop the dirty data.
    const struct {
        const char* what;
        std::function<void()> call;
    } drops[] = {
        {"invalidate_by_set_way", [&] { core.invalidate_by_set_way(set, way, false); }},
        {"invalidate_by_addr", [&] { core.invalidate_by_addr(0x4000, false); }},
        {"invalidate_all", [&] { core.invalidate_all(); }},
    };
    for (const auto& d : drops) {
        uint8_t line[64];
        std::memset(line, 0xEE, sizeof line);
        ASSERT_TRUE(r.access(false, WriteNoSnoop, rig::kWB, 0x4000, line, 64).isOK());
        ASSERT_EQ(r.entryOf(0x4000), e) << d.what;
        testing::internal::CaptureStderr();
        d.call();
        testing::internal::GetCapturedStderr();
        EXPECT_STREQ(state(), "gone") << d.what;
        EXPECT_EQ(written(), 0u) << d.what;
        EXPECT_EQ(r.memory.bytes[0x4000], 0x00) << d.what;
    }
}

TEST(PVCacheMaintenanceTrace, DisabledPortEventsListThePorts) {
    Rig r;
    std::string first = traced([&] { r.maintenance().enableUpstreamAcceptsSnoopRequests(3, false); });
    std::string second = traced([&] { r.maintenance().enableUpstreamAcceptsSnoopRequests(40, false); });
    std::string again = traced([&] { r.maintenance().enableUpstreamAcceptsSnoopRequests(40, false); });
    EXPECT_NE(first.find("change_upstream_disabled_ports: old_bitmap: 0x0 new_bitmap: 0x8 old_bitmap_list[0]:  "
                         "new_bitmap_list[1]: 03"),
              std::string::npos)
        << first;
    // Ports (3) then (3, 40), the lists in hexadecimal.
    EXPECT_NE(second.find("change_upstream_disabled_ports: old_bitmap: 0x8 new_bitmap: 0x8 old_bitmap_list[1]: 03 "
                          "new_bitmap_list[2]: 03:28"),
              std::string::npos)
        << second;
    EXPECT_EQ(again.find("change_upstream_disabled_ports"), std::string::npos) << "no change, no event: " << again;
    // The DVM set likewise, and a port above 255 is ignored.
    std::string dvm = traced([&] { r.maintenance().enableUpstreamAcceptsDVM(2, false); });
    EXPECT_NE(dvm.find("change_dvm_disabled_ports"), std::string::npos) << dvm;
    EXPECT_EQ(traced([&] { r.maintenance().enableUpstreamAcceptsDVM(2, false); }).find("change_dvm"), std::string::npos);
    EXPECT_EQ(traced([&] { r.maintenance().enableUpstreamAcceptsSnoopRequests(300, false); }).find("change_"),
              std::string::npos);
}

TEST(PVCacheMaintenanceTrace, InResetRefusedButInvalidateAllRuns) {
    Rig r;
    r.dirtyLine(0x4000);
    r.signal("reset_in", mfw::Signal::Set);
    const std::string note =
        "           (NOTE that this might be part of a clean-and-invalidate but the cache can't tell.)\n\n";
    struct Case {
        std::function<void(pv::PVCacheMaintenance&)> call;
        std::string rest; // what follows "*** ERROR: Cache top.l2"
    } cases[] = {
        {[](pv::PVCacheMaintenance& m) { m.clean_all(); }, " received a 'clean all request' whilst it was in reset!\n\n"},
        {[](pv::PVCacheMaintenance& m) { m.clean_and_invalidate_all(); },
         " received an 'clean-and-invalidate-all' whilst it was in reset! This implies that the core is not\n"
         "in reset whilst the cache is?\n"},
        {[](pv::PVCacheMaintenance& m) { m.clean_by_addr(0x4000, false); },
         " received a 'clean all by addr'  s-0000000000004000 whilst it was in reset!\n" + note},
        {[](pv::PVCacheMaintenance& m) { m.clean_and_invalidate_by_addr(0xFF00000000004010ull, true); },
         " received an 'clean-and-invalidate-by-address' ns-0000000000004010 whilst it was in reset!\n\n"},
        {[](pv::PVCacheMaintenance& m) { m.invalidate_by_addr(0x4000, false); },
         " received an 'invalidate-by-address'  s-0000000000004000 whilst it was in reset!\n" + note},
        {[](pv::PVCacheMaintenance& m) { m.invalidate_by_addr_if_clean(0x4000, true); },
         " received an 'invalidate-by-address-if-clean' ns-0000000000004000 whilst it was in reset!\n" + note},
        {[](pv::PVCacheMaintenance& m) { m.clean_by_set_way(0, 1, false); },
         " received a 'clean all by set-way' set = 0, way = 1 whilst it was in reset!\n" + note},
        {[](pv::PVCacheMaintenance& m) { m.invalidate_by_set_way(7, 0, true); },
         " received an 'invalidate-by-set-way' set = 7, way = 0 whilst it was in reset!\n" + note},
        {[](pv::PVCacheMaintenance& m) { m.clean_and_invalidate_by_set_way(99, 3, false); },
         " received an 'clean-and-invalidate-by-set-way' set = 99, way = 3 whilst it was in reset!\n" + note},
    };
    const uint32_t e = r.entryOf(0x4000);
    ASSERT_NE(e, cache::kNoEntry);
    const uint64_t tag = r.cache->engine().ram().tagOf(e);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        c.call(r.maintenance());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\n*** ERROR: Cache top.l2" + c.rest);
        EXPECT_EQ(r.cache->engine().ram().tagOf(e), tag) << c.rest;
    }
    // The set/way walks are refused like the others: nothing changes, nothing is traced.
    for (uint32_t s = 0; s < r.cache->engine().geometry().sets; ++s)
        for (uint32_t w = 0; w < r.cache->engine().geometry().ways; ++w) {
            testing::internal::CaptureStderr();
            r.maintenance().invalidate_by_set_way(s, w, false);
            testing::internal::GetCapturedStderr();
        }
    EXPECT_EQ(r.cache->engine().ram().tagOf(e), tag);
    r.maintenance().invalidate_all();
    EXPECT_EQ(r.entryOf(0x4000), cache::kNoEntry);
    for (const std::string& l : r.memory.log) EXPECT_NE(l[0], 'W') << "nothing written back: " << l;
}

// Every behaviour of the maintenance port but the two bitmap setters, the DVM switch and
// cacheSizeOverride hands out what was deferred before it: in and out of reset, and also when it
// ends at once (a set or way past the geometry, a port past 255, a switch left as it was).
TEST(PVCacheMaintenanceTrace, BehavioursDeliverTheDeferredRecords) {
    for (bool inReset : {false, true}) {
        Rig r;
        pv::PVCache_DebugRamPort peer;
        peer.connectTo(r.component->findPort("debug_ram"));
        trace_source_details::default_allocator* queue = peer.getDeferredActions();
        ASSERT_NE(queue, nullptr);
        if (inReset) r.signal("reset_in", mfw::Signal::Set);
        pv::PVCacheMaintenance& m = r.maintenance();
        pv::TransactionAttributes a;
        a.attributeWord = rig::kWB;
        uint64_t latency = 0;
        const std::pair<const char*, std::function<void()>> cases[] = {
            {"clean_all", [&] { m.clean_all(); }},
            {"clean_and_invalidate_all", [&] { m.clean_and_invalidate_all(); }},
            {"invalidate_all", [&] { m.invalidate_all(); }},
            {"clean_by_addr", [&] { m.clean_by_addr(0x4000, false); }},
            {"invalidate_by_addr_if_clean", [&] { m.invalidate_by_addr_if_clean(0x4000, true); }},
            {"clean_by_set_way", [&] { m.clean_by_set_way(0, 0, false); }},
            {"clean_by_set_way past the sets", [&] { m.clean_by_set_way(8, 0, false); }},
            {"invalidate_by_set_way past the ways", [&] { m.invalidate_by_set_way(0, 2, false); }},
            {"clean_and_invalidate_by_set_way past both", [&] { m.clean_and_invalidate_by_set_way(99, 99, true); }},
            {"preload", [&] { m.preload(a, 0x8000, false, latency); }},
            {"find_in_cache", [&] { m.find_in_cache(a, 0x8000); }},
            {"setLockDown", [&] { m.setLockDown(0); }},
            {"getLockDown", [&] { m.getLockDown(); }},
            {"setIsInner", [&] { m.setIsInner(true); }},
            {"getEnabled", [&] { m.getEnabled(true); }},
            {"setEnabled as it is", [&] { m.setEnabled(true, false); }},
            {"getCacheStateModelled", [&] { m.getCacheStateModelled(); }},
            {"setCacheStateModelled as it is", [&] { m.setCacheStateModelled(true); }},
            {"enableUpstreamAcceptsSnoopRequests", [&] { m.enableUpstreamAcceptsSnoopRequests(1, true); }},
            {"enableUpstreamAcceptsSnoopRequests past 255", [&] { m.enableUpstreamAcceptsSnoopRequests(256, false); }},
            {"enableUpstreamAcceptsDVM past 255", [&] { m.enableUpstreamAcceptsDVM(300, false); }},
        };
        for (const auto& c : cases) {
            int ran = 0;
            queue->deferCall([&ran] { ++ran; });
            testing::internal::CaptureStderr();
            c.second();
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(ran, 1) << c.first << (inReset ? " in reset" : "");
            queue->flush();
        }
    }
}

// The simulation reset clears the cache whatever ram_clear_on_reset_disable says and unlinks the
// buffers in flight, whose owners may unlink them again; the masters keep their routes.
TEST(PVCacheMaintenanceTrace, SimulationResetClearsAndKeepsTheRoutes) {
    struct Count : pv::BusMasterObserver {
        int n = 0;
        void revokePrefetchRange(uint64_t, uint64_t) override { ++n; }
    } revoked;
    Rig r;
    r.signal("ram_clear_on_reset_disable", mfw::Signal::Set);
    r.dirtyLine(0x4000);
    uint8_t d[8];
    ASSERT_TRUE(r.access(true, ReadNoSnoop, rig::kWB, 0x4000, d, 8).isOK());
    const size_t before = r.memory.log.size();
    const size_t decisions = r.cache->routingDecisionCount();
    ASSERT_GT(decisions, 0u);
    r.masters[0]->generator()->setBusMasterObserver(&revoked);
    {
        auto flight = std::make_unique<cache::GCache::raii_add_to_list_t>(r.cache->engine(), cache::AddrRange{0x9000, 0x903F}, d);
        r.control.reset(0);
        EXPECT_EQ(revoked.n, 0) << "no route revoked";
        EXPECT_EQ(r.cache->routingDecisionCount(), decisions);
        EXPECT_TRUE(r.cache->engine().inFlight().empty()) << "unlinked by the reset";
        // A buffer registered after the reset stays when the earlier one's owner unlinks it again.
        cache::GCache::raii_add_to_list_t later(r.cache->engine(), cache::AddrRange{0xA000, 0xA03F}, d);
        flight.reset();
        EXPECT_EQ(r.cache->engine().inFlight().size(), 1u);
    }
    EXPECT_TRUE(r.cache->engine().inFlight().empty());
    EXPECT_EQ(r.entryOf(0x4000), cache::kNoEntry);
    // The kept route still leads to the cache, which fills the cleared line again.
    ASSERT_TRUE(r.access(true, ReadNoSnoop, rig::kWB, 0x4000, d, 8).isOK());
    EXPECT_GT(r.memory.log.size(), before);
    r.masters[0]->generator()->setBusMasterObserver(nullptr);
}

// A change of the snoop targets revokes the upstream ports' routing decisions only out of reset
// and once the run's first simulation reset is over; before it, and held in reset, a kept
// decision stays (entering reset revokes them itself; the simulation reset keeps them).
TEST(PVCacheMaintenanceTrace, SnoopTargetChangesRevokeOnlyAfterTheFirstReset) {
    Rig r(mfw::Params{}, "PVCache", 1, nullptr, false);
    uint8_t d[8];
    auto decide = [&](uint64_t address) {
        ASSERT_TRUE(r.access(true, ReadNoSnoop, rig::kWB, address, d, 8).isOK());
        ASSERT_GT(r.cache->routingDecisionCount(), 0u);
    };
    decide(0x4000);
    // Off and on again: the bound snoop connector of port 0 joins the targets.
    r.maintenance().enableUpstreamAcceptsSnoopRequests(0, false);
    r.maintenance().enableUpstreamAcceptsSnoopRequests(0, true);
    EXPECT_GT(r.cache->routingDecisionCount(), 0u) << "kept before the first simulation reset";
    r.control.reset(0);
    EXPECT_GT(r.cache->routingDecisionCount(), 0u) << "kept over the reset";
    decide(0x4000);
    r.maintenance().enableUpstreamAcceptsSnoopRequests(0, true);
    EXPECT_GT(r.cache->routingDecisionCount(), 0u) << "no change, nothing done";
    r.maintenance().enableUpstreamAcceptsSnoopRequests(0, false);
    EXPECT_EQ(r.cache->routingDecisionCount(), 0u) << "revoked once the reset is over";
    // A second simulation reset leaves the rule as it found it.
    r.control.reset(0);
    decide(0x4000);
    r.maintenance().enableUpstreamAcceptsSnoopRequests(0, true);
    EXPECT_EQ(r.cache->routingDecisionCount(), 0u);
}

// Entering reset the cache is held in reset before it revokes the routing decisions: a master
// that asks again while its routes are revoked is refused.
TEST(PVCacheMaintenanceTrace, EnteringResetRefusesWhatIsAskedInsideTheRevocation) {
    struct AskAgain : pv::BusMasterObserver {
        Rig* r = nullptr;
        int asked = 0;
        uint32_t answer = 0;
        void revokePrefetchRange(uint64_t, uint64_t) override {
            if (asked++) return;
            pv::TransactionAttributes a;
            a.attributeWord = rig::kWB;
            answer = r->cache->remapPage(0, &a, 0x4000, true);
        }
    } again;
    Rig r;
    again.r = &r;
    uint8_t d[8];
    ASSERT_TRUE(r.access(true, ReadNoSnoop, rig::kWB, 0x4000, d, 8).isOK());
    r.masters[0]->generator()->setBusMasterObserver(&again);
    r.signal("reset_in", mfw::Signal::Set);
    r.masters[0]->generator()->setBusMasterObserver(nullptr);
    ASSERT_GT(again.asked, 0);
    EXPECT_EQ(again.answer, 0xFFFFFFFFu) << "refused (ABORT)";
}

// Every input of a routing decision is changed before the decisions are revoked: asked again
// inside the revocation, the cache answers as it does after the change.
// Revoking the routes asks each upstream port whose revocation behaviour is bound, in index
// order, over the whole 56-bit space; an unbound one is passed by.
TEST(PVCacheMaintenanceTrace, RevocationsAskEachBoundPortInIndexOrderOverTheWholeSpace) {
    for (const char* type : {"PVCache", "PVCache64"}) {
        Rig r({}, type);
        cache::simple_upstream& ports = r.cache->upstreamRoutes();
        const uint32_t n = r.cache->upstreamCount();
        ASSERT_EQ(ports.revokeRoutes.size(), n) << type;
        std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> asked;
        for (uint32_t p = 0; p < n; ++p)
            ports.revokeRoutes[p] = [&asked, p](uint64_t start, uint64_t end) { asked.emplace_back(p, start, end); };
        const uint64_t top = uint64_t(1) << 56;
        for (bool unbindFirst : {false, true}) {
            if (unbindFirst) ports.revokeRoutes[0] = nullptr;
            std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> expected;
            for (uint32_t p = unbindFirst ? 1 : 0; p < n; ++p) expected.emplace_back(p, 0, top);
            asked.clear();
            r.cache->setEnabled(false, unbindFirst); // a world's enable changes
            EXPECT_EQ(asked, expected) << type << (unbindFirst ? ", port 0 unbound" : "");
        }
    }
}

TEST(PVCacheMaintenanceTrace, ARouteAskedInsideARevocationSeesTheNewInput) {
    struct Case {
        const char* what;
        mfw::Params p;
        std::function<void(PVCache::ZeroAndNonZeroCache&)> change;
        uint32_t word;
        bool range = false; // a cache that does not model its state keeps routes only with a range
    } cases[] = {
        {"disable the secure world", {}, [](PVCache::ZeroAndNonZeroCache& c) { c.setEnabled(false, false); }, rig::kWB},
        {"modelling switched on", {{"cache_state_modelled", "false"}},
         [](PVCache::ZeroAndNonZeroCache& c) { c.setCacheStateModelled(true); }, rig::kWB, true},
        {"outer cache", {}, [](PVCache::ZeroAndNonZeroCache& c) { c.setIsInner(false); }, 0x0F},
        {"no cache maintenance broadcast", {{"cache_state_modelled", "false"}},
         [](PVCache::ZeroAndNonZeroCache& c) { c.setBroadcastInput(2, false); }, rig::kCmo, true},
    };
    for (const Case& c : cases) {
        struct AskAgain : pv::BusMasterObserver {
            PVCache::ZeroAndNonZeroCache* cache = nullptr;
            uint32_t word = 0;
            int asked = 0;
            uint32_t answer = 0;
            void revokePrefetchRange(uint64_t, uint64_t) override {
                if (asked++) return;
                pv::TransactionAttributes a;
                a.attributeWord = word;
                answer = cache->remapPage(0, &a, 0x4000, true);
            }
        } again;
        Rig r(c.p);
        if (c.range) r.cache->setConfiguredRange(cache::AddrRange{0x100000, 0x1FFFFF});
        again.cache = r.cache;
        again.word = c.word;
        uint8_t d[8];
        ASSERT_TRUE(r.access(true, ReadNoSnoop, c.word, 0x4000, d, 8).isOK()) << c.what;
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        const uint32_t before = r.cache->remapPage(0, &a, 0x4000, true);
        r.masters[0]->generator()->setBusMasterObserver(&again);
        c.change(*r.cache);
        r.masters[0]->generator()->setBusMasterObserver(nullptr);
        a.attributeWord = c.word;
        const uint32_t after = r.cache->remapPage(0, &a, 0x4000, true);
        ASSERT_GT(again.asked, 0) << c.what;
        EXPECT_NE(before, after) << c.what;
        EXPECT_EQ(again.answer, after) << c.what;
    }
}

} // namespace

namespace {

TEST(PVCachePreload, ByDomainAndUniqueness) {
    struct Case {
        const char* what;
        uint32_t word;
        bool unique;
        const char* below;
        bool uniqueAfter;
        ace_operation_t traced; // the operation of the entry trace the preload fires
    } cases[] = {
        {"inner shareable: a shared fill (nobody else holds it)", rig::kWBIsh, false, "R ReadShared 16384 64; ", true,
         ReadOnce},
        {"inner shareable, make unique", rig::kWBIsh, true, nullptr, true, PseudoWriteOnce},
        {"non-shareable: no snoop", rig::kWB, false, "R ReadNoSnoop 16384 64; ", true, ReadNoSnoop},
        {"non-shareable, make unique", rig::kWB, true, "R ReadNoSnoop 16384 64; ", true, WriteNoSnoop},
    };
    for (const Case& c : cases) {
        Rig r;
        mfw::ComponentTrace& trace = r.cache->debugObject()->componentTrace();
        TraceEvents reads(trace, "entry_after_read"), writes(trace, "entry_after_write");
        // The handlers trace the access through the component's trace statistics.
        auto& engineTrace = r.cache->engine().preloadAccessTrace;
        ASSERT_TRUE(engineTrace) << c.what;
        std::vector<uint32_t> viaStatistics;
        engineTrace = [&viaStatistics, &r](const cache::RequestRecord& q) {
            viaStatistics.push_back(q.entry);
            static_cast<pv::trace_statistics_t&>(*r.cache).traceAccessB(q);
        };
        EXPECT_TRUE(r.preload(0x4010, c.word, c.unique).isOK()) << c.what;
        // The line a preload brought in (or made unique) is reported like an access's.
        const TraceEvents& fired = c.unique ? writes : reads;
        ASSERT_EQ(fired.events.size(), 1u) << c.what;
        EXPECT_EQ(viaStatistics, std::vector<uint32_t>{r.entryOf(0x4000)}) << c.what;
        EXPECT_EQ((c.unique ? reads : writes).events.size(), 0u) << c.what;
        EXPECT_EQ(fired.events[0].v.at("ace_operation"), uint64_t(c.traced)) << c.what;
        EXPECT_EQ(fired.events[0].v.at("entry_begin_address"), 0x4000u) << c.what;
        if (!c.unique) { EXPECT_EQ(fired.events[0].v.at("snoop"), 0u) << c.what; }
        std::string below;
        for (const std::string& l : r.memory.log) below += l + "; ";
        if (c.below) { EXPECT_EQ(below, c.below) << c.what; }
        const uint32_t e = r.entryOf(0x4000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        EXPECT_EQ((r.cache->engine().ram().tagOf(e) & cache::tag::Unique) != 0, c.uniqueAfter) << c.what;
        // The preload comes from no upstream port: in a shareable domain every holder is asked.
        EXPECT_EQ(r.holders[0]->snoops.empty(), c.word == rig::kWB) << c.what;
    }
}

// The order in which a subscriber sees a miss that takes a valid line's way: the miss first, then
// the victim leaving, then the new line, for a preload as for an access.
TEST(PVCachePreload, AMissIsTracedBeforeItsVictimLeaves) {
    struct Order {
        std::vector<std::string>* log;
        const char* name;
        RZO::v1::EventClass* ec = nullptr;
        static void onEvent(void* user, const RZO::v1::EventClass*, const uint8_t*) {
            Order* o = static_cast<Order*>(user);
            o->log->push_back(o->name);
        }
        Order(mfw::ComponentTrace& trace, const char* n, std::vector<std::string>& l) : log(&l), name(n) {
            RZO::v1::TraceSource* source = trace.getTraceSourceByName(n);
            if (!source) return;
            ec = source->getEventClass(source->getNumFields() ? (1u << source->getNumFields()) - 1 : 0);
            ec->RegisterCallback(&onEvent, this);
        }
        ~Order() {
            if (ec) ec->UnregisterCallback(&onEvent, this);
        }
    };
    for (bool preload : {false, true}) {
        Rig r(mfw::Params{{"number_of_ways", "1"}});
        const uint64_t first = 0x4000, sameSet = 0x4000 + 64 * 8;
        uint8_t line[64] = {};
        ASSERT_TRUE(r.access(true, ReadShared, rig::kWBIsh, first, line, 64).isOK());
        std::vector<std::string> log;
        mfw::ComponentTrace& trace = r.cache->debugObject()->componentTrace();
        Order miss(trace, "CACHE_READ_MISS", log), gone(trace, "EVICTION", log), fill(trace, "ALLOC_LINEFILL", log);
        if (preload)
            ASSERT_TRUE(r.preload(sameSet, rig::kWBIsh, false).isOK());
        else
            ASSERT_TRUE(r.access(true, ReadShared, rig::kWBIsh, sameSet, line, 64).isOK());
        std::string seen;
        for (const std::string& n : log) seen += n + " ";
        EXPECT_EQ(seen, "CACHE_READ_MISS EVICTION ALLOC_LINEFILL ") << (preload ? "preload" : "read");
    }
}

TEST(PVCachePreload, RefusedInResetAndIgnoredWhenDisabled) {
    Rig r;
    r.signal("reset_in", mfw::Signal::Set);
    testing::internal::CaptureStderr();
    // The attributes are named by their memory attributes alone (no access flags such as "-ex").
    EXPECT_EQ(r.preload(0x4000, rig::kWBIsh | rig::kExcl, true).value(), pv::Tx_Result::ABORT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("\n\n*** ERROR: Cache top.l2 received a preload request for ", 0), 0u) << err;
    EXPECT_NE(err.find("-ish-rawaC-rawaC to 0x0000000000004000 (and make it unique) whilst it was in reset!\n\n"),
              std::string::npos)
        << err;
    r.signal("reset_in", mfw::Signal::Clear);
    r.maintenance().setEnabled(false, false);
    r.maintenance().setEnabled(false, true);
    EXPECT_TRUE(r.preload(0x4000, rig::kWBIsh, false).isOK());
    EXPECT_TRUE(r.memory.log.empty());
}

} // namespace

namespace {
// Both switch behaviours deliver the cache's deferred records before they return, whether or
// not they changed anything; the debugger's switch of the run-time parameter leaves them queued.
TEST(PVCacheSwitches, EachSwitchBehaviourDeliversTheDeferredRecords) {
    const struct {
        const char* what;
        const char* modelled;
        std::function<void(Rig&)> call;
        int delivered;
    } cases[] = {
        {"disable non-secure", "true", [](Rig& r) { r.maintenance().setEnabled(false, true); }, 1},
        {"enable, already enabled", "true", [](Rig& r) { r.maintenance().setEnabled(true, false); }, 1},
        {"model, already modelled", "true", [](Rig& r) { r.maintenance().setCacheStateModelled(true); }, 1},
        {"refused switch off", "true", [](Rig& r) { r.maintenance().setCacheStateModelled(false); }, 1},
        {"switch on", "false", [](Rig& r) { r.maintenance().setCacheStateModelled(true); }, 1},
        {"debugger switch on", "false",
         [](Rig& r) {
             std::string text;
             EXPECT_TRUE(r.cache->runtimeParameters()->setRuntimeParameter("cache_state_modelled", 1, text));
         },
         0},
    };
    for (const auto& c : cases) {
        Rig r(mfw::Params{{"cache_state_modelled", c.modelled}});
        int ran = 0;
        r.cache->engine().deferred().deferCall([&ran] { ++ran; });
        c.call(r);
        EXPECT_EQ(ran, c.delivered) << c.what;
        EXPECT_TRUE(r.maintenance().getCacheStateModelled()) << c.what;
    }
}
} // namespace
