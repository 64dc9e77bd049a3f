// Exclusive reservations of the cache component: what clears them, GLOBAL_MONITOR records and
// the master id on "exclusive_monitor_cleared", with state modelled and without.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "mfw/event_source.h"
#include "mfw/standard_ports.h"
#include "pvcache_rig.h"
#include "mfw/component_trace.h"
#include "rzo/trace_interface.h"
#include "vp_testing/huve_registers.h"

namespace {

using namespace pvcache_rig;

// The values the cache drives on "exclusive_monitor_cleared".
struct ClearedSink {
    mfw::ValuePort port;
    std::vector<unsigned> values;
    explicit ClearedSink(Rig& rig) {
        port.setValue.bindFunction([this](unsigned v) { values.push_back(v); });
        port.connectTo(rig.component->findPort("exclusive_monitor_cleared"));
    }
};

constexpr uint64_t kA = 0x4000, kB = 0x4040;

TEST(PVCacheReservations, StoresAndInvalidationsClearThemAsTheRulesSay) {
    struct Case {
        const char* what;
        mfw::Params p;
        std::function<void(Rig&)> after; // what follows master 3's exclusive read of A
        std::vector<unsigned> pulses;
        uint64_t cleared;
    } cases[] = {
        {"another master's store clears it", {},
         [](Rig& r) {
             uint8_t d[8] = {};
             r.access(false, WriteNoSnoop, kWB, kA, d, 8, 5);
         },
         {3}, 1},
        {"the master's own store-exclusive succeeds and clears it", {},
         [](Rig& r) {
             uint8_t d[8] = {};
             EXPECT_EQ(r.access(false, WriteNoSnoop, kWB | kExcl, kA, d, 8, 3), pv::Tx_Result::OK);
         },
         {3}, 1},
        {"without the stex-success rule it stays",
         {{"exclusive_monitor_clear_on_stex_success", "false"}},
         [](Rig& r) {
             uint8_t d[8] = {};
             EXPECT_EQ(r.access(false, WriteNoSnoop, kWB | kExcl, kA, d, 8, 3), pv::Tx_Result::OK);
         },
         {}, 0},
        {"the master's own plain store clears it by default", {},
         [](Rig& r) {
             uint8_t d[8] = {};
             r.access(false, WriteNoSnoop, kWB, kA, d, 8, 3);
         },
         {3}, 1},
        {"without the same-master store rule it stays",
         {{"exclusive_monitor_clear_on_store_from_same_master", "false"}},
         [](Rig& r) {
             uint8_t d[8] = {};
             r.access(false, WriteNoSnoop, kWB, kA, d, 8, 3);
         },
         {}, 0},
        {"a store to another line leaves it", {},
         [](Rig& r) {
             uint8_t d[8] = {};
             r.access(false, WriteNoSnoop, kWB, kB, d, 8, 5);
         },
         {}, 0},
        {"invalidating the line clears it", {},
         [](Rig& r) { r.maintenance().clean_and_invalidate_by_addr(kA, false); }, {3}, 1},
    };
    for (const Case& c : cases)
        for (bool tracker : {true, false}) {
            mfw::Params p = c.p;
            p["enable_global_monitor_registers_and_tracker"] = tracker ? "true" : "false";
            Rig rig(p, "PVCache", 6);
            ClearedSink sink(rig);
            uint8_t d[8] = {};
            ASSERT_EQ(rig.access(true, ReadNoSnoop, kWB | kExcl, kA, d, 8, 3), pv::Tx_Result::OK) << c.what;
            c.after(rig);
            // Without the tracker the port is published but never driven.
            EXPECT_EQ(sink.values, tracker ? c.pulses : std::vector<unsigned>{}) << c.what;
            EXPECT_EQ(rig.cache->engine().reservationCounts.cleared, c.cleared) << c.what;
            EXPECT_EQ(rig.cache->engine().reservationCounts.set, 1u) << c.what;
        }
}

TEST(PVCacheReservations, ClearingIsTracedAndTheFortyNinthMasterTakesASlotOver) {
    mfw::Params p{{"enable_global_monitor_registers_and_tracker", "true"}, {"number_of_sets", "64"},
                  {"number_of_ways", "4"}};
    Rig rig(p, "PVCache64", 49);
    ClearedSink sink(rig);
    uint8_t d[8] = {};
    // Each reservation set is traced Exclusive; master 48 takes master 0's slot over, which closes
    // master 0's first: traced Open and sent, before master 48's opens.
    std::string set = traced([&] {
        for (uint32_t m = 0; m < 49; ++m)
            ASSERT_EQ(rig.access(true, ReadNoSnoop, kWB | kExcl, 0x10000 + m * 64, d, 8, m), pv::Tx_Result::OK);
    });
    EXPECT_NE(set.find("GLOBAL_MONITOR: MASTER_ID: 0x2f STATE: Exclusive PADDR: 0x10bc0 NS: Secure SIZE: 0x40"),
              std::string::npos)
        << set;
    const cache::GCache& g = rig.cache->engine();
    EXPECT_EQ(g.reservationCounts.set, 49u);
    EXPECT_EQ(g.reservationCounts.lost, 1u) << "master 0's slot went to master 48";
    EXPECT_EQ(g.reservationCounts.cleared, 0u);
    EXPECT_EQ(sink.values, (std::vector<unsigned>{0})) << "master 0 is told its reservation went";
    const size_t opened = set.find("GLOBAL_MONITOR: MASTER_ID: 0x0 STATE: Exclusive PADDR: 0x10000 NS: Secure SIZE: 0x40");
    const size_t closed = set.find("GLOBAL_MONITOR: MASTER_ID: 0x0 STATE: Open PADDR: 0x10000 NS: Secure SIZE: 0x40");
    ASSERT_NE(opened, std::string::npos) << set;
    ASSERT_NE(closed, std::string::npos) << set;
    EXPECT_LT(opened, closed) << set;
    EXPECT_NE(set.find("GLOBAL_MONITOR: MASTER_ID: 0x30 STATE: Exclusive PADDR: 0x10c00 NS: Secure SIZE: 0x40", closed),
              std::string::npos)
        << set;
    // Master 1's line written by master 2: traced Open with the line address and its granule.
    std::string out = traced([&] { rig.access(false, WriteNoSnoop, kWB, 0x10040, d, 8, 2); });
    EXPECT_NE(out.find("GLOBAL_MONITOR: MASTER_ID: 0x1 STATE: Open PADDR: 0x10040 NS: Secure SIZE: 0x40"),
              std::string::npos)
        << out;
    EXPECT_EQ(sink.values, (std::vector<unsigned>{0, 1}));
}

// A trace listener on GLOBAL_MONITOR, told at once, finds a reservation set, and still finds a
// cleared one, in the cache's global-monitor registers; they show it freed once the clearing is over.
TEST(PVCacheReservations, AListenerOfTheClearingStillSeesTheReservation) {
    Rig rig(mfw::Params{{"enable_global_monitor_registers_and_tracker", "true"}}, "PVCache", 6);
    struct Listener {
        vp_testing::HuveRegisters v;
        std::vector<uint64_t> seen; // master id and state of monitor 0, per record
        static void onEvent(void* user, const RZO::v1::EventClass*, const uint8_t*) {
            Listener& l = *static_cast<Listener*>(user);
            l.seen.push_back(l.v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_MASTER_ID"));
            l.seen.push_back(l.v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"));
        }
    } listener{vp_testing::HuveRegisters{*rig.cache->debugObject()}, {}};
    RZO::v1::TraceSource* source = rig.cache->debugObject()->componentTrace().getTraceSourceByName("GLOBAL_MONITOR");
    ASSERT_NE(source, nullptr);
    RZO::v1::EventClass* ec = source->getEventClass((1u << source->getNumFields()) - 1);
    ec->RegisterCallback(&Listener::onEvent, &listener);
    uint8_t d[8] = {};
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWB | kExcl, kA, d, 8, 3), pv::Tx_Result::OK);
    rig.access(false, WriteNoSnoop, kWB, kA, d, 8, 5);
    ec->UnregisterCallback(&Listener::onEvent, &listener);
    // The setting's record finds the reservation held already, the clearing's finds it still held.
    EXPECT_EQ(listener.seen, (std::vector<uint64_t>{3, 1, 3, 1}));
    EXPECT_EQ(listener.v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"), 0u);
    EXPECT_EQ(rig.cache->engine().reservationCounts.cleared, 1u);
}

// A reset that keeps the lines still frees every reservation: a store-exclusive after it fails.
TEST(PVCacheReservations, AResetKeepingTheLinesFreesTheReservations) {
    Rig rig(mfw::Params{}, "PVCache", 4);
    uint8_t d[8] = {};
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWB | kExcl, kA, d, 8, 3), pv::Tx_Result::OK);
    const uint32_t e = rig.entryOf(kA);
    ASSERT_NE(rig.cache->engine().ram().tagOf(e) & cache::tag::WMon, 0u);
    rig.signal("ram_clear_on_reset_disable", mfw::Signal::Set);
    rig.signal("reset_in", mfw::Signal::Set);
    rig.signal("reset_in", mfw::Signal::Clear);
    ASSERT_EQ(rig.entryOf(kA), e) << "the line is kept";
    EXPECT_EQ(rig.cache->engine().ram().tagOf(e) & cache::tag::WMon, 0u);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, kWB | kExcl, kA, d, 8, 3), pv::Tx_Result::EXCLUSIVEABORT);
}

// Given up at the first clearing, the output stays given up: neither enabling the cache again nor
// switching its state modelling on drives the output connected since.
TEST(PVCacheReservations, AnUnconnectedPortIsGivenUpAtTheFirstClearing) {
    // A reservation opened and cleared: kept by the cache with state modelled, by its global
    // monitor (cleared by a snoop from below) without.
    const auto modelledClearing = [](Rig& rig) {
        uint8_t d[8] = {};
        rig.access(true, ReadNoSnoop, kWB | kExcl, kA, d, 8, 3);
        rig.access(false, WriteNoSnoop, kWB, kA, d, 8, 5);
    };
    const auto unmodelledClearing = [](Rig& rig) {
        uint8_t d[8] = {};
        rig.access(true, ReadShared, kWBIsh | kExcl, kA, d, 8, 3);
        SnoopRequest q;
        q.operation = CleanInvalid;
        q.first = kA & ~uint64_t(63);
        q.last = q.first + 63;
        rig.cache->aceSnoopRequest(0, &q);
    };
    struct Case {
        const char* what;
        const char* modelled;
        int mode;
        std::function<void(Rig&)> clearing, after;
    } cases[] = {
        {"cache enabled again", "true", 6, modelledClearing,
         [](Rig& rig) {
             rig.maintenance().setEnabled(false, false);
             rig.maintenance().setEnabled(true, false);
         }},
        {"state modelling switched on", "false", 5, unmodelledClearing,
         [](Rig& rig) { rig.maintenance().setCacheStateModelled(true); }},
    };
    for (const Case& c : cases) {
        Rig rig(mfw::Params{{"cache_state_modelled", c.modelled},
                            {"enable_global_monitor_registers_and_tracker", "true"}},
                "PVCache", 6);
        EXPECT_EQ(rig.cache->clearedDeliveryMode(), c.mode) << c.what;
        c.clearing(rig);
        EXPECT_EQ(rig.cache->clearedDeliveryMode(), 0) << c.what;
        ClearedSink late(rig);
        c.clearing(rig);
        EXPECT_TRUE(late.values.empty()) << c.what;
        c.after(rig);
        EXPECT_EQ(rig.cache->clearedDeliveryMode(), 0) << c.what;
        modelledClearing(rig);
        EXPECT_TRUE(late.values.empty()) << c.what;
        EXPECT_EQ(rig.cache->engine().reservationCounts.cleared, 3u) << c.what;
    }
}

// A cache built with state modelled delivers a clearing after the operation's trace records; one
// built without keeps delivering it at once, from inside the operation, once modelling is
// switched on at run time.
TEST(PVCacheReservations, ModellingSwitchedOnLaterKeepsTheDeliveryItWasBuiltWith) {
    auto clearing = [](bool builtModelled) {
        Rig rig(mfw::Params{{"cache_state_modelled", builtModelled ? "true" : "false"},
                            {"enable_global_monitor_registers_and_tracker", "true"}},
                "PVCache", 6);
        if (!builtModelled) rig.maintenance().setCacheStateModelled(true);
        mfw::ValuePort sink;
        sink.setValue.bindFunction([](unsigned v) { std::cerr << "cleared " << v << "\n"; });
        sink.connectTo(rig.component->findPort("exclusive_monitor_cleared"));
        uint8_t d[8] = {};
        EXPECT_EQ(rig.access(true, ReadNoSnoop, kWB | kExcl, kA, d, 8, 3), pv::Tx_Result::OK);
        const std::string out = traced([&] { rig.access(false, WriteNoSnoop, kWB, kA, d, 8, 5); });
        const size_t written = out.find(".entry_after_write: ");
        const size_t pulse = out.find("cleared 3\n");
        EXPECT_NE(written, std::string::npos) << out;
        EXPECT_NE(pulse, std::string::npos) << out;
        return pulse > written;
    };
    ASSERT_TRUE(clearing(true)) << "built modelled, the clearing is deferred";
    EXPECT_FALSE(clearing(false)) << "switched on at run time, the clearing is delivered at once";
}

// Without state modelled the global monitor keeps the reservations; its entries are traced and
// each clearing is delivered at once.
TEST(PVCacheReservations, TheGlobalMonitorReportsWhileStateIsNotModelled) {
    struct Case {
        const char* what;
        uint32_t lineLength;
        bool nonSecure;
        const char* opened;
        const char* cleared;
    } cases[] = {
        {"secure line", 64, false, "GLOBAL_MONITOR: MASTER_ID: 0x7 STATE: Exclusive PADDR: 0x4000 NS: Secure SIZE: 0x40",
         "GLOBAL_MONITOR: MASTER_ID: 0x7 STATE: Open PADDR: 0x4000 NS: Secure SIZE: 0x40"},
        {"non-secure line", 128, true,
         "GLOBAL_MONITOR: MASTER_ID: 0x7 STATE: Exclusive PADDR: 0x4000 NS: NonSecure SIZE: 0x80",
         "GLOBAL_MONITOR: MASTER_ID: 0x7 STATE: Open PADDR: 0x4000 NS: NonSecure SIZE: 0x80"},
    };
    for (const Case& c : cases) {
        mfw::Params p{{"cache_state_modelled", "false"},
                      {"enable_global_monitor_registers_and_tracker", "true"},
                      {"cache_line_length_in_bytes", std::to_string(c.lineLength)}};
        Rig rig(p);
        ClearedSink sink(rig);
        EXPECT_EQ(rig.cache->clearedDeliveryMode(), 5) << c.what;
        pv::ExclusiveMonitor::Impl& m = *rig.cache->modellingOffMonitor();
        pv::ExclusiveMonitor::Impl::Monitor* entry = nullptr;
        std::string opened = traced([&] {
            entry = &m.findOrAllocateMonitor(7);
            m.reserveMonitor(*entry, 7, c.nonSecure, 0x4000, 3, 0x4000, 0);
        });
        EXPECT_NE(opened.find(c.opened), std::string::npos) << c.what << "\n" << opened;
        EXPECT_TRUE(sink.values.empty());
        std::string cleared = traced([&] { m.clearMonitor(*entry, pv::ExclusiveMonitor::StoreOther); });
        EXPECT_NE(cleared.find(c.cleared), std::string::npos) << c.what << "\n" << cleared;
        EXPECT_EQ(sink.values, (std::vector<unsigned>{7})) << c.what << ": delivered at once";
    }
}

// With the tracker, a shareable exclusive read past an unmodelled cache opens its master's entry
// once it completed; a snoop from below of that line clears it, one of the other world does not.
TEST(PVCacheReservations, TheTrackerFollowsExclusiveReadsAndClearsOnSnoops) {
    struct Case {
        const char* what;
        uint64_t snooped;
        bool cleared;
    } cases[] = {
        {"the monitored line", 0x4000, true},
        {"its non-secure alias", 0x4000 | cache::kNonSecureBit, false},
        {"another line", 0x4040, false},
    };
    for (const Case& c : cases) {
        Rig rig(mfw::Params{{"cache_state_modelled", "false"}, {"enable_global_monitor_registers_and_tracker", "true"}});
        ClearedSink sink(rig);
        uint8_t d[8] = {};
        std::string opened = traced([&] { rig.access(true, ReadShared, kWBIsh | kExcl, 0x4010, d, 8, 0); });
        EXPECT_NE(opened.find("GLOBAL_MONITOR: MASTER_ID: 0x0 STATE: Exclusive PADDR: 0x4000 NS: Secure SIZE: 0x40"),
                  std::string::npos)
            << c.what << "\n" << opened;
        SnoopRequest q;
        q.operation = CleanInvalid;
        q.first = c.snooped;
        q.last = c.snooped + 63;
        std::string out = traced([&] { rig.cache->aceSnoopRequest(0, &q); });
        EXPECT_EQ(out.find("STATE: Open") != std::string::npos, c.cleared) << c.what << "\n" << out;
        EXPECT_EQ(sink.values, c.cleared ? std::vector<unsigned>{0} : std::vector<unsigned>{}) << c.what;
    }
}

} // namespace
