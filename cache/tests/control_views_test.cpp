// The system cache's control and debug faces through their neighbours' paths: the maintenance
// port, the debug interface (registers, memory spaces, run-time parameters), the debug server's
// instance, slices and lock-down, and the exclusive monitor of a cache that does not model state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cache/exclusive_monitors.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/oniv_instance.h"
#include "mfw/huve_interface.h"
#include "pv/fast_ram.h"
#include "system_cache_rig.h"
#include "vp_testing/child_process.h"
#include "vp_testing/huve_registers.h"
#include "vp_testing/model_context.h"

namespace {

using namespace cache_rig;

// Both nibbles of the low byte hold memory type 15, which the slice tests below build as (type <<
// 4) | type and describe as write-back with both allocate hints.
constexpr uint32_t kWriteBackNsh = 0xFF;
// Bit 8 is what makes an access shareable here. The tracker test at the end relies on it: an
// exclusive read with this word is tracked, the same read with the non-shareable word is not.
constexpr uint32_t kWriteBackIsh = 0xFF | (1u << 8);

// Each entry gets a trailing space, so a log of one write compares equal to "W WriteNoSnoop 4096
// 64 " and an empty log to "". Joining the whole log also means that an extra, unexpected access
// breaks the comparison.
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
}

// Passes the address of its own by-value parameter, which is valid just until the access returns.
// The bytes go out in host order, so on a little-endian host 0x1122334455667788 written to 0x1008
// puts 0x88 at 0x1008 and 0x11 at 0x100F. Eight bytes are a part of a 64-byte line, so a dirty
// line made this way also holds bytes the test did not write.
pv::Tx_Result write8(Rig& rig, uint32_t word, uint64_t address, uint64_t value) {
    return rig.access(false, WriteNoSnoop, word, address, reinterpret_cast<uint8_t*>(&value), 8);
}

// A core's side of the maintenance port. The tests declare it after the Rig it connects to, so it
// is destroyed first, while the component it is connected to still exists.
struct Port {
    explicit Port(Rig& rig) { m.connectTo(rig.component->findPort("maintenance")); }
    pv::PVCacheMaintenance m;
};

// --- maintenance port

template <class Member, class Sig>
constexpr bool kTakes = std::is_same<Member, mfw::SlaveConnector<Sig>>::value;

// A port's behaviour: its name, its connector and whether that takes the signature asked for.
struct BehaviourRow {
    const char* name;
    // Compared by address with the connector the port lists, so a behaviour registered under the
    // right name but with another member's connector is caught.
    mfw::Connectable* member;
    // Worked out at compile time by kTakes but kept as a plain value, so a changed signature shows
    // up as a test failure with the behaviour's name and not as a build error.
    bool signature;
};

// The port lists exactly these behaviours, in this order.
template <std::size_t N>
void expectBehaviours(const mfw::Port& port, const BehaviourRow (&rows)[N]) {
    // N is deduced from the table, so adding or removing a behaviour needs the matching change in
    // the caller's rows.
    const auto& listed = port.behaviors();
    // The size must be settled before the loop, which indexes the listed behaviours up to N. A
    // failed ASSERT leaves this helper alone: the calling test carries on with its next statement.
    ASSERT_EQ(listed.size(), N);
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(listed[i].first, rows[i].name) << i;
        EXPECT_EQ(listed[i].second, rows[i].member) << rows[i].name;
        EXPECT_TRUE(rows[i].signature) << rows[i].name;
    }
}

// The port's 25 behaviours in the order they are added, each with the signature a core calls it
// with: the ten maintenance operations answer nothing, preload alone answers as a transaction.
TEST(MaintenancePort, BehavioursInOrderWithTheirSignatures) {
    using P = pv::PVCacheMaintenance;
    using A = const pv::MemoryAttributes&;
    // Not connected to anything. The list of behaviours belongs to the port object itself, so no
    // cache is needed for this half of the test.
    P port;
    // The row order is part of what is checked, so a new behaviour has to be put at the position
    // where the port adds it and not simply at the end.
    const BehaviourRow rows[] = {
        {"clean_all", &port.clean_all, kTakes<decltype(P::clean_all), void()>},
        {"clean_by_addr", &port.clean_by_addr, kTakes<decltype(P::clean_by_addr), void(unsigned long, bool)>},
        {"clean_by_set_way", &port.clean_by_set_way,
         kTakes<decltype(P::clean_by_set_way), void(unsigned, unsigned, bool)>},
        {"invalidate_all", &port.invalidate_all, kTakes<decltype(P::invalidate_all), void()>},
        {"clean_and_invalidate_all", &port.clean_and_invalidate_all, kTakes<decltype(P::clean_and_invalidate_all), void()>},
        {"invalidate_by_addr", &port.invalidate_by_addr, kTakes<decltype(P::invalidate_by_addr), void(unsigned long, bool)>},
        {"clean_and_invalidate_by_addr", &port.clean_and_invalidate_by_addr,
         kTakes<decltype(P::clean_and_invalidate_by_addr), void(unsigned long, bool)>},
        {"invalidate_by_addr_if_clean", &port.invalidate_by_addr_if_clean,
         kTakes<decltype(P::invalidate_by_addr_if_clean), void(unsigned long, bool)>},
        {"invalidate_by_set_way", &port.invalidate_by_set_way,
         kTakes<decltype(P::invalidate_by_set_way), void(unsigned, unsigned, bool)>},
        {"clean_and_invalidate_by_set_way", &port.clean_and_invalidate_by_set_way,
         kTakes<decltype(P::clean_and_invalidate_by_set_way), void(unsigned, unsigned, bool)>},
        {"preload", &port.preload, kTakes<decltype(P::preload), pv::Tx_Result(A, unsigned long, bool, unsigned long&)>},
        {"find_in_cache", &port.find_in_cache, kTakes<decltype(P::find_in_cache), bool(A, unsigned long)>},
        {"setLockDown", &port.setLockDown, kTakes<decltype(P::setLockDown), void(unsigned)>},
        {"getLockDown", &port.getLockDown, kTakes<decltype(P::getLockDown), unsigned()>},
        {"setIsInner", &port.setIsInner, kTakes<decltype(P::setIsInner), void(bool)>},
        {"getEnabled", &port.getEnabled, kTakes<decltype(P::getEnabled), bool(bool)>},
        {"setEnabled", &port.setEnabled, kTakes<decltype(P::setEnabled), void(bool, bool)>},
        {"setCacheStateModelled", &port.setCacheStateModelled, kTakes<decltype(P::setCacheStateModelled), void(bool)>},
        {"getCacheStateModelled", &port.getCacheStateModelled, kTakes<decltype(P::getCacheStateModelled), bool()>},
        {"enableUpstreamAcceptsSnoopRequests", &port.enableUpstreamAcceptsSnoopRequests,
         kTakes<decltype(P::enableUpstreamAcceptsSnoopRequests), void(unsigned, bool)>},
        {"enableUpstreamAcceptsDVM", &port.enableUpstreamAcceptsDVM,
         kTakes<decltype(P::enableUpstreamAcceptsDVM), void(unsigned, bool)>},
        {"enableLocalDVMMessageProcessing", &port.enableLocalDVMMessageProcessing,
         kTakes<decltype(P::enableLocalDVMMessageProcessing), void(bool)>},
        {"cacheSizeOverride", &port.cacheSizeOverride,
         kTakes<decltype(P::cacheSizeOverride), void(unsigned, unsigned, unsigned)>},
        {"setBitmapOfUpstreamPortsThatTreatNonSharedAsShared", &port.setBitmapOfUpstreamPortsThatTreatNonSharedAsShared,
         kTakes<decltype(P::setBitmapOfUpstreamPortsThatTreatNonSharedAsShared), void(unsigned long)>},
        {"setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared",
         &port.setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared,
         kTakes<decltype(P::setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared), void(unsigned long)>},
    };
    expectBehaviours(port, rows);
    // The system cache binds every one of them.
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    for (const auto& b : rig.component->findPort("maintenance").behaviors()) {
        // The port lists its members as the general Connectable, and whether one is bound can be
        // asked of ConnectorBase. The null check has to come first because the next line
        // dereferences the result.
        auto* c = dynamic_cast<mfw::ConnectorBase*>(b.second);
        ASSERT_NE(c, nullptr) << b.first;
        EXPECT_FALSE(c->isUnbound()) << b.first;
    }
}

// What a core sees of each maintenance operation, called through its own port on a dirty line:
// what went down and what the line is left as. In reset only invalidate_all does anything.
TEST(MaintenancePort, MaintenanceShowsInTheLinesAndTheMemory) {
    // A row holds the operation and the state expected after it. Set and way are passed in because
    // the victim way is the cache's choice, so they are known only after the line has been
    // written. The address rows may name another byte of the line: 0x1030 lies in 0x1000 to 0x103F
    // and so means the same line as 0x1000.
    const struct {
        const char* what;
        std::function<void(pv::PVCacheMaintenance&, uint32_t set, uint32_t way)> call;
        // inReset has a default, so the rows that run outside reset leave it out. dirty is looked
        // at only when valid is true; in the rows that expect no valid line its value has no
        // effect.
        bool written, valid, dirty, inReset = false;
    } cases[] = {
        {"clean_all", [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.clean_all(); }, true, true, false},
        {"clean_by_addr", [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.clean_by_addr(0x1030, false); }, true,
         true, false},
        {"clean_by_set_way", [](pv::PVCacheMaintenance& m, uint32_t s, uint32_t w) { m.clean_by_set_way(s, w, false); },
         true, true, false},
        {"invalidate_all", [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.invalidate_all(); }, false, false, false},
        {"clean_and_invalidate_all", [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.clean_and_invalidate_all(); },
         true, false, false},
        {"invalidate_by_addr", [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.invalidate_by_addr(0x1000, false); },
         false, false, false},
        {"clean_and_invalidate_by_addr",
         [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.clean_and_invalidate_by_addr(0x1000, false); }, true, false,
         false},
        {"invalidate_by_addr_if_clean",
         [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.invalidate_by_addr_if_clean(0x1000, false); }, false, true,
         true},
        {"invalidate_by_set_way",
         [](pv::PVCacheMaintenance& m, uint32_t s, uint32_t w) { m.invalidate_by_set_way(s, w, false); }, false, false,
         false},
        {"clean_and_invalidate_by_set_way",
         [](pv::PVCacheMaintenance& m, uint32_t s, uint32_t w) { m.clean_and_invalidate_by_set_way(s, w, false); }, true,
         false, false},
        {"clean_all in reset", [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.clean_all(); }, false, true, true,
         true},
        {"clean_and_invalidate_by_addr in reset",
         [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.clean_and_invalidate_by_addr(0x1000, false); }, false, true,
         true, true},
        {"invalidate_by_set_way in reset",
         [](pv::PVCacheMaintenance& m, uint32_t s, uint32_t w) { m.invalidate_by_set_way(s, w, false); }, false, true,
         true, true},
        {"invalidate_all in reset", [](pv::PVCacheMaintenance& m, uint32_t, uint32_t) { m.invalidate_all(); }, false,
         false, false, true},
    };
    // A new cache and memory for each row, so that a cleaned, dropped or reset line cannot
    // influence the next one.
    for (const auto& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        Port p(rig);
        // 65536 bytes in 64-byte lines and 4 ways make 256 sets. 0x1008 belongs to the line at
        // 0x1000, which is set 0x1000 >> 6 = 64, so its entry is one of 256 to 259.
        ASSERT_EQ(write8(rig, kWriteBackNsh, 0x1008, 0x1122334455667788ull), pv::Tx_Result::OK);
        cache::GCache& g = rig.cache->engine();
        const uint32_t e = g.findEntry(0x1000);
        // These two checks are preconditions of the table: with no entry the set and way below
        // would be meaningless, and with a clean line an operation that writes nothing would look
        // correct.
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        ASSERT_TRUE(g.ram().tagOf(e) & cache::tag::Dirty) << c.what;
        // Declared in the loop body so that both connections last until the end of the row, past
        // the call that is made in reset.
        mfw::Signal pin, clearDisable;
        if (c.inReset) { // the line is kept over the reset
            pin.connectTo(rig.component->findPort("reset_in"));
            clearDisable.connectTo(rig.component->findPort("ram_clear_on_reset_disable"));
            // Raised before reset_in, so that the cache already knows to keep its contents when it
            // enters reset. The rows in reset expect the line to be still valid and dirty
            // afterwards, except for invalidate_all.
            clearDisable.setValue(mfw::Signal::Set);
            pin.setValue(mfw::Signal::Set);
        }
        // Drops whatever the set-up write logged, leaving only the traffic of the operation under
        // test.
        rig.memory.log.clear();
        // Entries are numbered set by set, entry = set * ways + way, so division and remainder
        // give the pair back. With 4 ways, entry 258 is set 64, way 2.
        c.call(p.m, e / g.geometry().ways, e % g.geometry().ways);
        // 4096 is 0x1000 in decimal, the base of the line, and 64 its whole length: a write-back
        // carries the full line although just 8 bytes of it were written.
        EXPECT_EQ(joined(rig.memory.log), c.written ? "W WriteNoSnoop 4096 64 " : "") << c.what;
        // The lowest byte of the value written at 0x1008, so the data went down and not only the
        // request.
        if (c.written) { EXPECT_EQ(rig.memory.bytes[0x1008], 0x88) << c.what; }
        // Read again after the call, as the tag is what the operation changes. The entry number
        // stays usable even when the line in it has been dropped.
        const uint64_t t = g.ram().tagOf(e);
        EXPECT_EQ((t & cache::tag::Valid) != 0, c.valid) << c.what;
        if (c.valid) { EXPECT_EQ((t & cache::tag::Dirty) != 0, c.dirty) << c.what; }
    }
}

// The lock-down mask names ways that are closed to new lines; the engine keeps the opposite, the
// ways it may still pick. The test checks that conversion by table and then its effect on real
// allocations.
TEST(MaintenancePort, LockDownChoosesVictimsAmongTheFreeWays) {
    Rig rig({{"cache_size_in_bytes", "32768"}, {"num_cache_ways", "8"}}); // 64 sets of 8 ways
    Port p(rig);
    EXPECT_EQ(p.m.getLockDown(), 0u);
    struct Case {
        // Allowed is ~mask cut to the 8 ways, or way 0 when that leaves nothing. 0x0F gives 0xF0
        // and 0xFFFFFFFE gives 0x1. 0xFF would close everything and falls back to 0x1. 0x80000000
        // names a way that does not exist and changes nothing, so 0xFF stays.
        uint32_t mask;
        uint32_t allowed;
    } cases[] = {{0, 0xFF}, {0xFF, 0x1}, {0x0F, 0xF0}, {0xFFFFFFFE, 0x1}, {0x80000000u, 0xFF}};
    for (const Case& c : cases) {
        p.m.setLockDown(c.mask);
        // The register reads back exactly as written, with bits past the last way and with a mask
        // that closes every way. Only the engine's own mask is adjusted.
        EXPECT_EQ(p.m.getLockDown(), c.mask);
        EXPECT_EQ(rig.cache->engine().allocation.wayMask, c.allowed) << std::hex << c.mask;
    }
    // With way 0 alone allowed, every line of a set lands in way 0.
    p.m.setLockDown(0xFF);
    // 64 sets of 64 bytes, 4096 in all: addresses this far apart fall into the same set. 0x10000,
    // 0x11000 and 0x12000 all index set 0.
    const uint64_t setStride = 64 * 64;
    // Three lines compete for the one open way, so the second evicts the first and the third
    // evicts the second.
    for (uint64_t k = 0; k < 3; ++k) ASSERT_EQ(write8(rig, kWriteBackNsh, 0x10000 + k * setStride, k), pv::Tx_Result::OK);
    cache::GCache& g = rig.cache->engine();
    const uint32_t e = g.findEntry(0x10000 + 2 * setStride);
    ASSERT_NE(e, cache::kNoEntry);
    // With 8 ways the remainder by 8 is the way, so zero means the last line sits in way 0 as the
    // mask demands.
    EXPECT_EQ(e % 8, 0u);
    EXPECT_EQ(g.findEntry(0x10000), cache::kNoEntry); // evicted by the later lines
}

// Set/way operations carry the world they are made from. A non-secure one that meets a secure line
// must leave it valid and write nothing, or one world could drop or expose the other's data; made
// securely, the same operation reaches it.
TEST(MaintenancePort, SetWayOperationsKeepSecureLinesFromNonSecureOnes) {
    struct Case {
        const char* what;
        int op; // 0 clean, 1 invalidate, 2 clean and invalidate
        // nonSecureOp is passed as the last argument of the operation, secureLine decides whether
        // the planted tag carries the non-secure bit.
        bool nonSecureOp, secureLine;
        bool validAfter, written;
    } cases[] = {
        {"invalidate a secure line non-securely", 1, true, true, true, false},
        {"invalidate a secure line securely", 1, false, true, false, false},
        {"invalidate a non-secure line non-securely", 1, true, false, false, false},
        {"clean a secure line non-securely", 0, true, true, true, false},
        {"clean a non-secure line", 0, true, false, true, true},
        {"clean and invalidate a secure line", 2, false, true, false, true},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        Port p(rig);
        cache::GCache& g = rig.cache->engine();
        // Entry 200 * 4 + 3 = 803 of 1024.
        const uint32_t set = 200, way = 3, e = set * 4 + way; // far above the four sets the old layout reached
        // Plants a dirty line straight in the line store, without a bus access, so the test
        // decides its set, way and world. The address 200 << 6 = 0x3200 agrees with the set it is
        // put in, and leaving out the non-secure bit makes the line secure.
        g.ram().setEntry(e, true, true, (uint64_t(set) << 6) | (c.secureLine ? 0 : cache::kNonSecureBit), 0xFF);
        if (c.op == 0)
            p.m.clean_by_set_way(set, way, c.nonSecureOp);
        else if (c.op == 1)
            p.m.invalidate_by_set_way(set, way, c.nonSecureOp);
        else
            p.m.clean_and_invalidate_by_set_way(set, way, c.nonSecureOp);
        EXPECT_EQ((g.ram().tagOf(e) & cache::tag::Valid) != 0, c.validAfter) << c.what;
        EXPECT_EQ(!rig.memory.log.empty(), c.written) << c.what;
        // Taken after the operation of the row, as the reference for the out-of-range call that
        // follows.
        const uint64_t tag = g.ram().tagOf(e);
        const size_t written = rig.memory.log.size();
        // Sets run from 0 to 255, so 256 is the first one past the end. The way is the planted
        // line's own, which would make a set number folded or wrapped onto a real one easier to
        // notice.
        p.m.clean_and_invalidate_by_set_way(256, way, false); // out of range: nothing
        EXPECT_EQ(g.ram().tagOf(e), tag) << c.what;
        EXPECT_EQ(rig.memory.log.size(), written) << c.what;
    }
}

// The walks hand out what was deferred before them also when they end at once: refused in
// reset, past the geometry, or a non-secure set/way walk meeting a secure line.
TEST(MaintenancePort, WalksDeliverTheDeferredRecordsWhereverTheyEnd) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    Port p(rig);
    // A second client of the same cache: through the debug port the test gets at the queue of
    // deferred calls that the walks are expected to deliver.
    pv::PVCache_DebugRamPort peer;
    peer.connectTo(rig.component->findPort("debug_ram"));
    trace_source_details::default_allocator* queue = peer.getDeferredActions();
    ASSERT_NE(queue, nullptr);
    // Entry 3 is set 0, way 3, the place both non-secure walks below aim at. The address has no
    // non-secure bit, so they are refused there.
    rig.cache->engine().ram().setEntry(3, true, true, 0, 0xFF); // a secure line in set 0
    // Queues one call, runs an operation that ends early and checks that the queued call has run
    // by the time the operation returns.
    auto delivered = [&](const char* what, const std::function<void()>& f) {
        int ran = 0;
        // The call holds a reference to the local counter, so it must not stay in the queue after
        // this lambda returns.
        queue->deferCall([&ran] { ++ran; });
        // A refused operation may print. The text is taken off stderr and dropped, since this test
        // is about delivery.
        testing::internal::CaptureStderr();
        f();
        testing::internal::GetCapturedStderr();
        // Checked before the flush below, which would run a call left behind and hide the failure.
        EXPECT_EQ(ran, 1) << what;
        // Empties the queue even when the check failed; otherwise a leftover call would later
        // write to a counter that no longer exists.
        queue->flush();
    };
    // Ways are 0 to 3 and sets 0 to 255, so way 4 here and set 256 on the next line are the first
    // values past the geometry.
    delivered("clean_by_set_way past the ways", [&] { p.m.clean_by_set_way(0, 4, false); });
    delivered("invalidate_by_set_way past the sets", [&] { p.m.invalidate_by_set_way(256, 0, false); });
    delivered("non-secure clean of a secure line", [&] { p.m.clean_by_set_way(0, 3, true); });
    delivered("non-secure invalidate of a secure line", [&] { p.m.invalidate_by_set_way(0, 3, true); });
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    // The pin stays set to the end of the test, so the cases that need a running cache come before
    // it. The calls after it use addresses, sets and ways that are in range, which leaves reset as
    // the reason for ending early.
    pin.setValue(mfw::Signal::Set);
    delivered("clean_all in reset", [&] { p.m.clean_all(); });
    delivered("invalidate_all in reset", [&] { p.m.invalidate_all(); });
    delivered("clean_and_invalidate_by_addr in reset", [&] { p.m.clean_and_invalidate_by_addr(0x4000, false); });
    delivered("clean_by_set_way in reset", [&] { p.m.clean_by_set_way(0, 0, false); });
}

// One cache is taken through its queries and switches in turn. The order matters at the end:
// overriding the geometry empties the cache, so the lookups that need the written line come first.
TEST(MaintenancePort, QueriesSwitchesAndGeometry) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    Port p(rig);
    pv::TransactionAttributes ns, s;
    // The two words differ in the non-secure bit alone, so a different answer for the same address
    // comes from the world and not from the memory type.
    ns.attributeWord = kWriteBackNsh | pv::TransactionAttributes::NON_SECURE;
    s.attributeWord = kWriteBackNsh;
    ASSERT_EQ(write8(rig, kWriteBackNsh, 0x5008, 1), pv::Tx_Result::OK);
    // 0x5008 was written, and 0x5030 lies in the same line, 0x5000 to 0x503F. The lookup is by
    // line and not by the bytes written.
    EXPECT_TRUE(p.m.find_in_cache(s, 0x5030));
    EXPECT_FALSE(p.m.find_in_cache(ns, 0x5030)); // the other world
    EXPECT_FALSE(p.m.find_in_cache(s, 0x5040));  // the next line
    // Each world is switched on its own.
    p.m.setEnabled(false, true);
    // The world is the last argument of both calls, true for non-secure: setEnabled(false, true)
    // turns off the non-secure world and leaves the secure one on.
    EXPECT_FALSE(p.m.getEnabled(true));
    EXPECT_TRUE(p.m.getEnabled(false));
    p.m.setEnabled(true, true);
    EXPECT_TRUE(p.m.getEnabled(true));
    // Modelling cannot be switched off at run time.
    EXPECT_TRUE(p.m.getCacheStateModelled());
    // The request is dropped without a message being checked here. Lines already held depend on
    // modelling staying on.
    p.m.setCacheStateModelled(false);
    EXPECT_TRUE(p.m.getCacheStateModelled());
    // A snoop enable changes the disabled set once; repeating it changes nothing.
    const cache::PortSet before = rig.cache->disabledPorts();
    // Port 1 is already in the disabled set at this point: the comparison with the earlier copy
    // below holds only if this call adds nothing.
    p.m.enableUpstreamAcceptsSnoopRequests(1, false);
    EXPECT_TRUE(cache::portBit(rig.cache->disabledPorts(), 1));
    // Port 300 is beyond the ports the set can name. Were it taken, the set would differ from the
    // copy.
    p.m.enableUpstreamAcceptsSnoopRequests(300, true); // ignored
    EXPECT_EQ(rig.cache->disabledPorts(), before);
    // A geometry of 6 sets of 4 ways: 24 entries, the index mask folding sets 6 and 7.
    p.m.cacheSizeOverride(64, 6, 4);
    // A reference into the engine, read after the override, so it shows the new geometry.
    const cache::Geometry& g = rig.cache->engine().geometry();
    EXPECT_EQ(rig.cache->engine().regularEntries(), 24u);
    EXPECT_EQ(g.lineShift, 6u);
    // Six sets are rounded up to eight for the mask: 7 << 6 = 0x1C0, which covers address bits 6
    // to 8.
    EXPECT_EQ(g.indexMask, 0x1C0u);
    // The line was found before the override, so its absence shows that the new geometry starts
    // with an empty store.
    EXPECT_FALSE(p.m.find_in_cache(s, 0x5008)); // the old lines are gone
    p.m.setBitmapOfDownstreamPortsThatIsDomainBoundaryForReallyNonShared(1); // no effect here
}

// A geometry whose entries do not fit 32-bit indices is refused, on the port with a message and
// at construction with an error, and the cache keeps working as it was.
TEST(MaintenancePort, AGeometryThatDoesNotFitIsRefused) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    Port p(rig);
    // The marker that has to survive the refused requests.
    ASSERT_EQ(write8(rig, kWriteBackNsh, 0x5008, 0x77), pv::Tx_Result::OK);
    // The first two rows make exactly 2^32 entries and the third 2^32 - 1. The last two are small
    // and are refused for another number: a line of 128 bytes and 33 ways.
    for (auto [line, sets, ways] : {std::tuple<uint32_t, uint32_t, uint32_t>{64, 0x80000000u, 2},
                                   {64, 0x08000000u, 32}, {64, 0xFFFFFFFFu, 1}, {128, 64, 4}, {64, 16, 33}}) {
        // Captured anew for each row, so a message from an earlier refusal cannot satisfy the
        // check.
        testing::internal::CaptureStderr();
        p.m.cacheSizeOverride(line, sets, ways);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("cacheSizeOverride refused"), std::string::npos) << sets << "x" << ways;
        // Still 256 sets of 4 ways. The request is turned down before the store is resized.
        EXPECT_EQ(rig.cache->engine().regularEntries(), 1024u) << sets << "x" << ways;
    }
    uint64_t d = 0;
    // Reading the value back shows that a refusal keeps the contents as well as the geometry.
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackNsh, 0x5008, reinterpret_cast<uint8_t*>(&d), 8),
              pv::Tx_Result::OK);
    EXPECT_EQ(d, 0x77u);
    // 2^32 + 1 sets of one way once wrapped to a cache of one set.
    EXPECT_THROW(Rig({{"cache_size_in_bytes", std::to_string((uint64_t(1) << 38) + 64)}, {"num_cache_ways", "1"}}),
                 std::invalid_argument);
}

// A line store of any size the host can allocate is made, at construction and on the port: a
// 2 GiB system cache takes a line in its last set and answers from it.
TEST(MaintenancePort, ALineStoreTheHostCanAllocateIsMadeWhateverItsSize) {
    // 2 GiB in 64-byte lines and 16 ways is 0x200000 sets, so the last is 0x1FFFFF and its index
    // takes address bits 6 to 26. The 3 << 32 lies above them: it makes the address larger than 32
    // bits without changing the set.
    const uint64_t last = (uint64_t(0x200000 - 1) << 6) | (uint64_t(3) << 32); // set 0x1FFFFF
    // The same size is reached in two ways, given at construction or set on the port of a small
    // cache, and both must behave alike.
    for (bool onThePort : {false, true}) {
        Rig rig(onThePort ? mfw::Params{{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}}
                          : mfw::Params{{"cache_size_in_bytes", "0x80000000"}, {"num_cache_ways", "16"}});
        Port p(rig);
        if (onThePort) {
            testing::internal::CaptureStderr();
            p.m.cacheSizeOverride(64, 0x200000, 16);
            // An accepted geometry prints nothing, in contrast to the refusals in the test before.
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        }
        // 0x200000 sets times 16 ways is 0x2000000 entries.
        EXPECT_EQ(rig.cache->engine().regularEntries(), 0x2000000u) << onThePort;
        // The last set lies at the far end of the store, so this write and the read below show
        // that the storage there can really be used.
        ASSERT_EQ(write8(rig, kWriteBackNsh, last, 0x5C), pv::Tx_Result::OK) << onThePort;
        pv::TransactionAttributes a;
        a.attributeWord = kWriteBackNsh;
        EXPECT_TRUE(p.m.find_in_cache(a, last)) << onThePort;
        uint64_t d = 0;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackNsh, last, reinterpret_cast<uint8_t*>(&d), 8),
                  pv::Tx_Result::OK);
        EXPECT_EQ(d & 0xFF, 0x5Cu) << onThePort;
    }
}

// Dirty data a holder hands over for a maintenance request is written back typed as write-back
// memory, with the rest of the request's attributes (not the word the holder answered with).
TEST(MaintenancePort, SnoopedDirtyDataIsWrittenBackAsWriteBackMemory) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}, {"acchannelen_snoop", "3"},
             {"num_full_ace_ports", "2"}});
    // Stands in for a second master that holds the line dirty. It is declared before its port, so
    // it is still there when the port that calls it is destroyed.
    Master holder;
    // Answers a snoop with the line's data and passes on the duty to write it back, which is what
    // obliges the cache to send a write down.
    holder.answer = RespDataTransfer | RespPassDirty;
    holder.fill = 0x6B;
    holder.word = 0x01000033; // bit 24 would survive the write-back mask
    pv::pvbusmaster_t holderPort;
    holderPort.initialiseWithoutLogger(1, "gpu", nullptr, &holder);
    // The rig's own accesses come in separately from this one, so a maintenance request made by
    // the rig can be turned into a snoop of port 1.
    holderPort.connectTo(rig.component->findPort("upstream[1]"));
    rig.control.reset(0);
    rig.cache->setSnoopRequester(0, true);
    rig.cache->setSnoopRequester(1, true);
    struct Case {
        ACE::ace_operation_t op;
        const char* written;
    } cases[] = {{CleanShared, "W WriteNoSnoop 45056 64 "}, {CleanInvalid, "W WriteNoSnoop 45056 64 "}};
    // 45056 is 0xB000. The two requests differ in what the holder may keep, yet both must bring
    // the dirty line to memory as one full-line write.
    for (const Case& c : cases) {
        rig.memory.log.clear();
        // Cleared together with the log, since the first word recorded after the request is the
        // one examined below.
        rig.memory.words.clear();
        // Type 7 in both nibbles, shareable and privileged: a low byte other than 0xFF, so the
        // change to write-back shows, and one further attribute to follow down to memory.
        const uint32_t word = 0x77 | (1u << 8) | pv::TransactionAttributes::PRIVILEGED;
        // A maintenance request carries no data, hence the null buffer and the zero length.
        ASSERT_EQ(rig.access(true, c.op, word, 0xB000, nullptr, 0), pv::Tx_Result::OK) << c.op;
        EXPECT_EQ(joined(rig.memory.log), c.written) << c.op;
        ASSERT_FALSE(rig.memory.words.empty());
        // The memory type is replaced, 0x77 having become 0xFF, while the next line shows that the
        // privileged bit of the request is carried over.
        EXPECT_EQ(rig.memory.words[0] & 0xFF, 0xFFu) << c.op;
        EXPECT_TRUE(rig.memory.words[0] & pv::TransactionAttributes::PRIVILEGED) << c.op;
        EXPECT_EQ(rig.memory.words[0] & 0x01000000u, 0u) << std::hex << rig.memory.words[0];
        // The last byte of the line at 0xB000, so the whole of what the holder gave was written.
        EXPECT_EQ(rig.memory.bytes[0xB03F], 0x6B);
    }
    // The rule by itself, by its first argument. 0 turns the low byte 0xFF into 0x66 and keeps bit
    // 8, giving 0x166; 1 takes the third argument whole, 9; 3 hands the word back unchanged.
    EXPECT_EQ(cache::GCache::applySnoopMemoryType(0, 0x1FF, 9), 0x166u);
    EXPECT_EQ(cache::GCache::applySnoopMemoryType(1, 0x1FF, 9), 9u);
    EXPECT_EQ(cache::GCache::applySnoopMemoryType(3, 0x1FF, 9), 0x1FFu);
}

// --- slices

// The sized policy's allocation checks: by the write-allocate mask, by the read masks of the
// request's kind, and never in a slice that is switched off.
TEST(SystemCacheSlices, ThePolicysAllocationChecksByMaskKindAndSlice) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    // The policies are asked directly about a request record, so nothing is allocated and one
    // cache serves all rows.
    Cache& c = *rig.cache;
    struct Case {
        uint32_t type;
        bool exclusive;
        bool allowed, byKind;
    } cases[] = {
        {15, false, true, true},  // write-back, both allocate hints
        {9, false, true, false},  // write-allocate only: no read of this kind takes it
        {9, true, true, true},    // an exclusive read of it does
        {7, false, false, true},  // read-allocate only
        {2, true, false, false},  // non-cacheable
    };
    // The same rows run with the slice on and off. With it off both answers must be false whatever
    // the type, which is why the expectations below are joined with sliceOn.
    for (bool sliceOn : {true, false}) {
        ASSERT_EQ(c.switchSlice(0, sliceOn), pv::Tx_Result::OK);
        for (const Case& k : cases) {
            cache::RequestRecord r;
            r.address = 0x1000;
            // The type goes into both nibbles and bit 17 marks the access exclusive: type 9 is
            // 0x99, and exclusive 0x20099.
            r.attributes.attributeWord = (k.type << 4) | k.type | (k.exclusive ? 1u << 17 : 0u);
            EXPECT_EQ(HLN310Interconnect::my_cache_policies::allocationAllowed(c.engine(), r), k.allowed && sliceOn)
                << k.type << (k.exclusive ? " exclusive" : "") << (sliceOn ? "" : ", slice off");
            EXPECT_EQ(HLN310Interconnect::my_cache_policies::allocationAllowedByKind(c.engine(), r), k.byKind && sliceOn)
                << k.type << (k.exclusive ? " exclusive" : "") << (sliceOn ? "" : ", slice off");
        }
    }
    // The same property told apart by policy: the cache with lines uses the sized one, the
    // zero-size cache the other.
    EXPECT_TRUE(HLN310Interconnect::my_cache_policies::policy().sized);
    EXPECT_FALSE(HLN310Interconnect::my_zero_cache_policies::policy().sized);
}

// Replaces the rig's single slice by two, checks where addresses land, and then that the switch of
// a slice decides about allocation there. Address bit 20 picks the slice, so 0x000400 and 0x101FC0
// belong to different ones.
TEST(SystemCacheSlices, HashedDecodeAndTheAllocationGate) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}}); // 256 sets
    Cache& c = *rig.cache;
    cache::GCache& g = c.engine();
    // Two slices of 128 sets; the target hash sends bit 20 of the address to slice 1.
    g.setGroups.targetHash = [](uint64_t a) { return uint32_t((a >> 20) & 1); };
    ASSERT_EQ(c.switchSlice(0, false), pv::Tx_Result::OK); // the rig's slice: none enabled yet
    // 32768 bytes in 64-byte lines and 4 ways make 128 sets, so slice 0 has sets 0 to 127 and
    // slice 1 sets 128 to 255.
    c.configureSlice(0, 32768);
    c.configureSlice(1, 32768);
    struct Case {
        uint64_t address;
        uint32_t set;
    } cases[] = {{0x0000, 0}, {0x1FC0, 127}, {0x2000, 0}, {0x100000, 128}, {0x101FC0, 255}};
    for (const Case& k : cases) {
        cache::EntryRange r;
        g.decode(k.address, r);
        EXPECT_EQ(r.set, k.set) << std::hex << k.address;
        // The first entry of the set, with 4 ways to a set.
        EXPECT_EQ(r.first, k.set * 4);
    }
    // Every lookup takes the same decode: a write is found by maintenance and the viewer.
    Port p(rig);
    ASSERT_EQ(c.switchSlice(1, true), pv::Tx_Result::OK);
    // Slice 1 had to be enabled first for this write to leave a line in it. The address is byte 8
    // of the line at 0x101FC0.
    ASSERT_EQ(write8(rig, kWriteBackNsh, 0x101FC8, 0x77), pv::Tx_Result::OK);
    EXPECT_GE(g.findEntry(0x101FC0), 255u * 4);
    uint8_t byte = 0;
    // The viewer takes the world as its second argument; the write was secure, so it asks with
    // false.
    EXPECT_EQ(c.viewRead(0x101FC8, false, 0, 1, &byte), pv::Tx_Result::OK);
    EXPECT_EQ(byte, 0x77);
    pv::TransactionAttributes a;
    a.attributeWord = kWriteBackNsh;
    EXPECT_TRUE(p.m.find_in_cache(a, 0x101FC8));
    // A full-line WriteBack miss allocates only in an enabled slice.
    std::vector<uint8_t> line(64, 0x42);
    rig.memory.log.clear();
    ASSERT_EQ(rig.access(false, WriteBack, kWriteBackIsh, 0x000400, line.data(), 64), pv::Tx_Result::OK);
    EXPECT_EQ(g.findEntry(0x000400), cache::kNoEntry);
    EXPECT_EQ(rig.memory.log.size(), 1u); // passed downstream
    ASSERT_EQ(c.switchSlice(0, true), pv::Tx_Result::OK);
    // The same request again with the slice on: nothing but the switch has changed, and now the
    // line is kept.
    ASSERT_EQ(rig.access(false, WriteBack, kWriteBackIsh, 0x000400, line.data(), 64), pv::Tx_Result::OK);
    EXPECT_NE(g.findEntry(0x000400), cache::kNoEntry);
    // A part of a line never allocates, and evicts nothing.
    ASSERT_EQ(rig.access(false, WriteBack, kWriteBackIsh, 0x000800, line.data(), 32), pv::Tx_Result::OK);
    // 32 bytes are half a line. The slice is on by now, so the length is what prevents the
    // allocation.
    EXPECT_EQ(g.findEntry(0x000800), cache::kNoEntry);
}

// The mesh's SLC lock: a locked region's WriteBacks go into its own way, everything else
// into the ways the lock leaves free.
TEST(SystemCacheSlices, LockedWaysAndRegions) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}}); // 256 sets
    Cache& c = *rig.cache;
    cache::GCache& g = c.engine();
    std::vector<uint8_t> line(64, 0x42);
    // Writes a full line, which is what a WriteBack needs in order to allocate, and reports the
    // way it got. The check inside is an EXPECT because ASSERT returns without a value and cannot
    // be used in a lambda that returns one.
    auto wayOf = [&](uint64_t a) {
        EXPECT_EQ(rig.access(false, WriteBack, kWriteBackIsh, a, line.data(), 64), pv::Tx_Result::OK);
        uint32_t e = g.findEntry(a);
        // -1 stands for a line that was not kept. It equals none of the ways expected below, so
        // such a case fails.
        return e == cache::kNoEntry ? -1 : int(e % 4);
    };
    const uint64_t bases[4] = {0x100000, 0x200000, 0x300000, 0};
    // Locks two ways of group 0. By the ways seen below these are 0 and 1, which leaves 2 and 3 to
    // other traffic.
    c.setLockWays(0, 2);
    // The mask 0x7 enables the first three bases and a region is 0x10000 bytes long, so the first
    // one runs from 0x100000 to 0x10FFFF and its lines go to way 0.
    c.setLockBases(bases, 0x7, 0x10000, 0); // two ways locked: the third base has no way
    // A locked region's way is no choice among ways: the victim rotation stays where it was.
    const uint32_t rotation = g.victimCounter();
    EXPECT_EQ(wayOf(0x100040), 0);
    EXPECT_EQ(wayOf(0x10F040), 0); // another line of the same region
    // Two lines went into a fixed way since the counter was read. Had they advanced it, locked
    // traffic would disturb the choice of victims for everything else.
    EXPECT_EQ(g.victimCounter(), rotation);
    EXPECT_EQ(wayOf(0x200080), 1);
    // 0x4000 is 256 sets of 64 bytes, so the six addresses share set 0. Six lines have to pass
    // through two ways, which gives the cache ample occasion to use a locked one.
    for (uint64_t k = 0; k < 6; ++k) {
        int w = wayOf(0x400000 + k * 0x4000);
        EXPECT_TRUE(w == 2 || w == 3) << k << " " << w;
    }
    // Locked ways with no region: kept free of everything.
    c.setLockBases(bases, 0, 0x10000, 0);
    for (uint64_t k = 0; k < 6; ++k) {
        // Set 0 again at new addresses. Without enabled regions the locked ways have no traffic of
        // their own, and they still must not be used as spare room.
        int w = wayOf(0x500000 + k * 0x4000);
        EXPECT_TRUE(w == 2 || w == 3) << k << " " << w;
    }
    c.setLockWays(0, 0);
    c.setLockBases(bases, 0, 0, 0);
    c.setLockWays(16, 2); // past the groups: ignored
    // Lifting the lock has cleared group 0, and the call for group 16 has left no bit behind.
    // Joining the masks with OR checks both at once.
    EXPECT_EQ(g.allocation.reservedWayGroups | g.allocation.lockedRegionGroups, 0u);
}

// Index arguments past the table fold back onto it: flag 65 is bit 1, and 17 and 18 name word 1
// and record 2. The test runs on a cache with lines and on a zero-size one, which ignores the
// flags, the words and the slice configurations but keeps the values.
TEST(SystemCacheSlices, FlagsWordsAndRecords) {
    for (bool sized : {true, false}) {
        Rig rig(sized ? mfw::Params{{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}} : mfw::Params{});
        Cache& c = *rig.cache;
        c.setSliceFlag(65, true); // bit 1
        c.setSliceBit1(17, true); // word 1
        c.setSliceBit12(1, true);
        c.setSliceValue(18, 0xCAFE); // record 2
        EXPECT_EQ(c.sliceFlags(), sized ? 2u : 0u);
        // 0x1002 is bit 1 and bit 12 of the same word: the first came in through index 17, the
        // second through index 1.
        EXPECT_EQ(c.sliceWord(1), sized ? 0x1002u : 0u);
        EXPECT_EQ(c.sliceValue(2), 0xCAFEu);
        // Index 1 clears the bit that index 17 set, as both mean the same word. Bit 12 stays,
        // leaving 0x1000.
        c.setSliceBit1(1, false);
        EXPECT_EQ(c.sliceWord(1), sized ? 0x1000u : 0u);
        c.configureSlice(0, 65536);
        // A size of zero counts as a configuration too: two calls make two.
        c.configureSlice(1, 0);
        EXPECT_EQ(c.sliceConfigurations(), sized ? 2u : 0u);
        c.resetSliceCounters();
        EXPECT_EQ(c.sliceConfigurations(), 0u);
        // The rest plants a line, and the zero-size cache has no store to plant it in.
        if (!sized) continue;
        // Entry 7 * 4 + 2 = 30, set 7, way 2. The address agrees: 0x81C0 >> 6 is 0x207, whose low
        // 8 bits are 7.
        c.engine().ram().setEntry(7 * 4 + 2, true, true, 0x81C0, 0xFF);
        std::memset(c.engine().ram().dataOf(7 * 4 + 2), 0x3C, 64);
        EXPECT_EQ(c.readSliceTag(0, 7, 2), 0x81C0u);
        // The last argument counts 8-byte words, 0 to 7 for a 64-byte line. Word 8 and way 4 are
        // just past the end, and both answer zero.
        EXPECT_EQ(c.readSliceData(0, 7, 2, 7), 0x3C3C3C3C3C3C3C3Cull);
        EXPECT_EQ(c.readSliceData(0, 7, 2, 8), 0u);
        EXPECT_EQ(c.readSliceTag(0, 7, 4), 0u);
    }
}

// --- debug interface

using DebugView = vp_testing::HuveRegisters;

// CACHE_SEL picks an entry and the CACHE_RET registers show it. The value has the method in bits
// 63:60: 0 takes the low bits as an entry index, 1 takes a set from bit 30 up and a way in the
// lowest bits.
TEST(CacheDebugView, EntrySelectionBySetAndWayReachesEverySet) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    DebugView v{*rig.cache->debugObject()};
    cache::GCache& g = rig.cache->engine();
    const uint32_t e = 200 * 4 + 3;
    g.ram().setEntry(e, true, true, cache::kNonSecureBit | (200u << 6) | (1ull << cache::tag::DomainShift), 0xFF);
    // Every byte holds its own offset, so a register shows which part of the line it reads: word 7
    // covers offsets 0x38 to 0x3F and reads 0x3F3E3D3C3B3A3938.
    for (uint32_t j = 0; j < 64; ++j) g.ram().dataOf(e)[j] = uint8_t(j);
    // The highest index and not the number of entries, 1024 - 1.
    EXPECT_EQ(v.read("INFO", "CACHE_INFO"), 1023u);
    struct Case {
        const char* what;
        uint64_t value;
        // The write's answer: 0 for a selection made, 3 for a place outside the geometry, 2 for a
        // method that does not exist.
        uint32_t result;
        // Way in the upper 32 bits, set in the lower. The refused rows come last and expect set
        // 200, way 3 still, since a refused selection leaves the previous index, address and data
        // in place.
        uint64_t index; // after the write
    } cases[] = {
        {"set 200 way 3", (uint64_t(1) << 60) | (uint64_t(200) << 30) | 3, 0, (uint64_t(3) << 32) | 200},
        {"by index", e, 0, (uint64_t(3) << 32) | 200},
        // An index takes the low 32 bits of the value: bits above them name the same entry.
        {"by index with bits past 32", (uint64_t(1) << 32) | e, 0, (uint64_t(3) << 32) | 200},
        {"by index with bits 59:32 all set", (uint64_t(0x0FFFFFFF) << 32) | e, 0, (uint64_t(3) << 32) | 200},
        {"way past the ways", (uint64_t(1) << 60) | (uint64_t(1) << 30) | 4, 3, (uint64_t(3) << 32) | 200},
        {"set past the sets", (uint64_t(1) << 60) | (uint64_t(256) << 30), 3, (uint64_t(3) << 32) | 200},
        {"unknown method", uint64_t(2) << 60, 2, (uint64_t(3) << 32) | 200},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(v.write("INFO", "CACHE_SEL", c.value), c.result) << c.what;
        // The register keeps what was written even when the selection was refused.
        EXPECT_EQ(v.read("INFO", "CACHE_SEL"), c.value) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_RET_INDEX"), c.index) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_RET_PADDR"), 200u << 6) << c.what;
        EXPECT_EQ(v.read("INFO", "CACHE_RET_DATA_7"), 0x3F3E3D3C3B3A3938ull) << c.what;
    }
    // A refused selection clears the attributes; a good one shows NS, shared, dirty and valid.
    EXPECT_EQ(v.read("INFO", "CACHE_RET_TAG"), 0u);
    EXPECT_EQ(v.write("INFO", "CACHE_SEL", e), 0u);
    // The 64 in the lowest byte is the line size. Bit 56 is non-secure, the field at bit 57 holds
    // the domain 1 planted above, bit 59 is dirty and bit 63 valid.
    EXPECT_EQ(v.read("INFO", "CACHE_RET_TAG"), 64u | (1ull << 56) | (1ull << 57) | (1ull << 59) | (1ull << 63));
    // A read-only register's write is the view's own refusal, 3, and changes nothing.
    EXPECT_EQ(v.write("INFO", "CACHE_RET_TAG", 0), 3u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_TAG"), 64u | (1ull << 56) | (1ull << 57) | (1ull << 59) | (1ull << 63));
    EXPECT_EQ(v.write("INFO", "CACHE_INFO", 5), 3u);
    EXPECT_EQ(v.read("INFO", "CACHE_INFO"), 1023u);
}

// The cache is each face of its shell as its neighbours take it: the memory viewer reads a held
// line, the debug interface answers the geometry and switches modelling, a DVM node below finds
// the cache itself as its neighbour above, and the bus map's discovery event reaches the cache,
// which describes its node.
TEST(CacheShell, TheCacheIsEachFaceItsNeighboursTake) {
    // The second downstream port is where the DVM receiver is attached further down.
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}, {"num_downstream_ports", "2"}});
    // From here on the cache is used through its base class, and each conversion below works only
    // if the shell really derives from that interface.
    pv::CacheBase& shell = *rig.cache;
    ASSERT_EQ(write8(rig, kWriteBackNsh | pv::TransactionAttributes::NON_SECURE, 0x8038, 0x1122334455667788ull),
              pv::Tx_Result::OK);

    pv::simple_memory_viewer_if& viewer = shell;
    uint8_t bytes[4] = {};
    EXPECT_STREQ(viewer.viewerName(), "Cache contents");
    // The value lies at 0x8038 with its lowest byte first, so 0x803C holds byte 4 of it, 0x44.
    EXPECT_EQ(viewer.viewRead(0x803C, true, 0, 4, bytes), pv::Tx_Result::OK);
    EXPECT_EQ(bytes[0], 0x44);
    // The viewer is for looking: a write is refused even though the line is present and in the
    // right world.
    EXPECT_EQ(viewer.viewWrite(0x8038, true, 0, 1, bytes), pv::Tx_Result::ABORT);

    pv::debug_if& debug = shell;
    // Ways in the upper half, sets in the lower, as the register view expects them.
    EXPECT_EQ(debug.getSetsAndWays(), (uint64_t(4) << 32) | 256u);
    EXPECT_EQ(debug.getLineLength(), 64u);
    EXPECT_EQ(debug.getNumberOfMonitorEntries(), 48u);
    EXPECT_TRUE(debug.setCacheStateModelledForDebug(true));
    EXPECT_TRUE(debug.isCacheStateModelledForDebug());

    // A receiver that accepts whatever message arrives. The test needs a neighbour that takes part
    // in DVM and not one that acts on it.
    struct NoDvm : pv::pvbusmaster_t::dvm_receiver_if {
        bool handleDVMMessage(uint32_t, DVM::Message*) override { return true; }
    } receiver;
    // Memory and receiver are handed to the port by pointer and declared ahead of it, so they are
    // destroyed after it.
    Memory memory;
    pv::pvbusslave_t below;
    below.initialiseWithDVM(nullptr, 0, "dvm", ~uint64_t(0), &memory, &receiver, nullptr, pv::slave_config_t());
    rig.component->findPort("downstream[1]").connectTo(below);
    // Discovery follows the connections, so it has to come after connectTo; before that there
    // would be no cache to find.
    below.discoverDVMNodes();
    DVMNodeSimpleImpl& node = shell;
    ASSERT_EQ(below.dvmNode()->upstreamStream().size(), 1u);
    // Both sides are pointers to the DVMNode part of the object. In a class with several bases
    // that part may have another address than the object, so the conversion is needed for a fair
    // comparison.
    EXPECT_EQ(below.dvmNode()->upstreamStream()[0].node, static_cast<DVMNode*>(&node));
    EXPECT_EQ(node.getName(), shell.getHierarchicalName());

    pv::BusNode::Handler& handler = shell;
    // Wiped beforehand, so that 256 below can have come only from the discovery broadcast.
    rig.cache->busNode().sets = 0;
    pv::BusMapSingleton::instance().broadcast(pv::DiscoverDownstream, "");
    EXPECT_EQ(rig.cache->busNode().sets, 256u);
    EXPECT_EQ(rig.cache->busNode().ways, 4u);
    // An event the cache does not deal with is answered with false.
    EXPECT_FALSE(handler.handleBusMapEvent(pv::MapReady, ""));
}

// What the register view asks the shell: geometry with the ways high, entries by set and way and
// back (none out of range), an entry's tag and bytes, and the monitor count.
TEST(CacheDebugView, TheShellsAnswersToItsView) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::debug_if& d = rig.cache->debugInterface();
    cache::GCache& g = rig.cache->engine();
    EXPECT_EQ(d.getSetsAndWays(), (uint64_t(4) << 32) | 256u);
    EXPECT_EQ(d.getLineLength(), 64u);
    EXPECT_TRUE(d.isCacheModelled());
    EXPECT_EQ(d.getNumberOfEntries(), 1024u) << "no phantom entries";
    // Entry is set * 4 + way: 200 and 3 give 803, 255 and 3 give the last one, 1023. Set 256 and
    // way 4 are the first past the end and give 0xFFFFFFFF.
    struct Case {
        uint32_t set, way, entry;
    } cases[] = {{0, 0, 0}, {200, 3, 803}, {255, 3, 1023}, {256, 0, 0xFFFFFFFFu}, {0, 4, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        EXPECT_EQ(d.setWayToEntry(c.set, c.way), c.entry) << c.set << "/" << c.way;
        // The way back is asked only for real entries, the out-of-range mark being no entry to
        // convert.
        if (c.entry != 0xFFFFFFFFu) {
            EXPECT_EQ(d.entryToSetWay(c.entry), (uint64_t(c.way) << 32) | c.set) << c.entry;
        }
    }
    g.ram().setEntry(803, true, false, 200u << 6, 0xFF);
    g.ram().dataOf(803)[5] = 0xA5;
    // The view gets the tag as the store holds it, and on the next line the store's bytes, with no
    // decoding in between.
    EXPECT_EQ(d.getEntryTag(803), g.ram().tagOf(803));
    EXPECT_EQ(d.getEntryView(803)[5], 0xA5);
    EXPECT_EQ(d.getNumberOfMonitorEntries(), 48u);
    EXPECT_FALSE(d.isMonitorEntryExclusive(0));
    EXPECT_TRUE(d.isCacheStateModelledForDebug());
}

// The entry and monitor registers' bit fields, as a debugger lists, reads and writes them.
TEST(CacheDebugView, RegisterFieldsReadAndWriteTheirBits) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"},
             {"enable_global_monitor_registers_and_tracker", "true"}});
    mfw::HUVEBase& h = *rig.cache->debugObject();
    DebugView v{h};
    cache::GCache& g = rig.cache->engine();
    // Entry 38, set 9, way 2, the place the field writes at the end select.
    const uint32_t e = 9 * 4 + 2;
    // Every attribute that has a field of its own gets a value other than zero, so a field that
    // reads the wrong bits does not pass with a stray 0.
    g.ram().setEntry(e, true, true, cache::kNonSecureBit | (9u << 6) | (1ull << cache::tag::DomainShift), 0xFF);
    // Fields and their places, in the order they follow their register; the values of a field.
    struct Field {
        // A field is listed as a register of the same group with its own number, tied to its
        // parent by the parent's list of members. A row gives where it sits in the parent and how
        // a debugger shows it.
        const char* group;
        const char* reg;
        const char* name;
        uint32_t lsb, bits;
        const char* text;
        // The names shown for the values 0, 1 and so on. Empty means the field is shown as a
        // number.
        std::vector<std::string> values;
    } fields[] = {
        {"INFO", "CACHE_INFO", "CACHE_INFO_MAX_INDEX", 0, 60, "The maximum index of the cache model", {}},
        {"INFO", "CACHE_SEL", "CACHE_SEL_INDEX", 0, 60, "Internal cache index", {}},
        {"INFO", "CACHE_SEL", "CACHE_SEL_METHOD", 60, 4, "Cache selection method", {"ByIndex", "BySetWay"}},
        {"INFO", "CACHE_RET_INDEX", "CACHE_RET_SET", 0, 32, "The index of set", {}},
        {"INFO", "CACHE_RET_INDEX", "CACHE_RET_WAY", 32, 32, "The index of way", {}},
        {"INFO", "CACHE_RET_TAG", "CACHE_RET_LINE_SIZE", 0, 8, "Cache line size in bytes", {}},
        {"INFO", "CACHE_RET_TAG", "CACHE_RET_NS", 56, 1, "Non-secure", {}},
        {"INFO", "CACHE_RET_TAG", "CACHE_RET_SHARED", 57, 2, "Shared (NonShared, InnerShared, OuterShared)", {}},
        {"INFO", "CACHE_RET_TAG", "CACHE_RET_DIRTY", 59, 1, "Cache line dirty", {}},
        {"INFO", "CACHE_RET_TAG", "CACHE_RET_VALID", 63, 1, "Return valid bit", {}},
        {"GLOBAL_MONITOR_3", "GLOBAL_MONITOR_STATE", "STATE", 0, 1, "Global monitor state", {"Open", "Exclusive"}},
        {"GLOBAL_MONITOR_3", "GLOBAL_MONITOR_SECURE_STATE", "NS", 0, 1, "Global monitor secure state",
         {"Secure", "Non Secure"}},
    };
    // Fetches the whole register map and picks one register out of it. A number that is not listed
    // is reported as a failure and answered with an empty record, so that the caller can go on.
    auto info = [&](int32_t n) {
        std::vector<vrtapi::HUVERegInfo_t> all(1024);
        uint32_t got = 0;
        EXPECT_EQ(h.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, uint32_t(all.size()), &got, all.data()), 0u);
        for (uint32_t i = 0; i < got; ++i)
            if (all[i].regNumber == uint32_t(n)) return all[i];
        ADD_FAILURE() << n;
        return vrtapi::HUVERegInfo_t{};
    };
    for (const Field& f : fields) {
        const int32_t reg = v.find(f.group, f.reg), field = v.find(f.group, f.name);
        // find answers -1 for a name it does not know, and the lookups below need a real number.
        ASSERT_GE(field, 0) << f.name;
        EXPECT_EQ(info(reg).details.type, uint32_t(vrtapi::HUVE_REGTYPE_Compound)) << f.reg;
        uint32_t members[8] = {}, got = 0;
        ASSERT_EQ(h.HUVERegGetCompound(uint32_t(reg), 0, 8, &got, members), 0u);
        // The parent must name the field among its members, or a debugger would show it as a
        // register on its own.
        EXPECT_NE(std::find(members, members + got, uint32_t(field)), members + got) << f.name;
        const vrtapi::HUVERegInfo_t fi = info(field);
        EXPECT_EQ(fi.lsbOffset, f.lsb) << f.name;
        EXPECT_EQ(fi.bitsWide, f.bits) << f.name;
        EXPECT_STREQ(fi.description, f.text) << f.name;
        std::vector<std::string> values;
        // The list of names is read only for a field displayed by symbols; for the others values
        // stays empty and matches the empty list in the table.
        if (fi.display == vrtapi::HUVE_REGTYPE_SYMBOL)
            for (uint32_t k = 0; k < fi.symbols.numSymbols; ++k) values.push_back(fi.symbols.symbols[k]);
        EXPECT_EQ(values, f.values) << f.name;
    }
    // Writes a field through the debugger's raw call, by register number and 8 bytes, and hands
    // back the status so that refusals can be checked too.
    auto writeField = [&](const char* name, uint64_t value) {
        vrtapi::HUVEReg_t r;
        r.regNumber = uint32_t(v.find("INFO", name));
        std::memcpy(r.bytes, &value, 8);
        uint32_t count = 0;
        return h.HUVERegWrite(1, &r, &count, 0);
    };
    // The index alone selects by index, past the entries; the method and then the index field
    // select set 9, way 2 through CACHE_SEL.
    EXPECT_EQ(writeField("CACHE_SEL_INDEX", (uint64_t(9) << 30) | 2), 3u);
    // With method 0 the value before was an index: the low 32 bits of (9 << 30) | 2 are
    // 0x40000002, far past 1023, hence the refusal. It stayed in the register, though, so changing
    // just the method to 1 already turns it into set 9, way 2.
    EXPECT_EQ(writeField("CACHE_SEL_METHOD", 1), 0u);
    EXPECT_EQ(writeField("CACHE_SEL_INDEX", (uint64_t(9) << 30) | 2), 0u);
    // Writing one field has left the bits of the other alone: both are there together.
    EXPECT_EQ(v.read("INFO", "CACHE_SEL"), (uint64_t(1) << 60) | (uint64_t(9) << 30) | 2);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_SET"), 9u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_WAY"), 2u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_LINE_SIZE"), 64u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_NS"), 1u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_SHARED"), 1u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_DIRTY"), 1u);
    EXPECT_EQ(v.read("INFO", "CACHE_RET_VALID"), 1u);
    EXPECT_EQ(v.read("INFO", "CACHE_INFO_MAX_INDEX"), 1023u);
    // Any refusal will do here; the exact status of a write to a read-only register is checked
    // elsewhere.
    EXPECT_NE(writeField("CACHE_RET_NS", 0), 0u); // read-only
}

// The contents are offered as two memory spaces, one for each world, with the non-secure one
// listed first. An address is readable only where its line is held: there is no fall-through to
// the memory below.
TEST(CacheDebugView, ContentsAsMemoryOfEachWorld) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    mfw::HUVEBase& h = *rig.cache->debugObject();
    DebugView v{h};
    const std::string base = h.getInstanceName() + ".Cache contents";
    EXPECT_EQ(v.spaces(), (std::vector<std::string>{base + "-NS|Non-Secure: Cache contents",
                                                    base + "-S|Secure: Cache contents"}));
    // A secure line, since the word has no non-secure bit. The same address must therefore fail in
    // the non-secure space.
    ASSERT_EQ(write8(rig, kWriteBackNsh, 0x3008, 0x1122334455667788ull), pv::Tx_Result::OK);
    struct Case {
        const char* space;
        uint64_t address;
        // 0 for a read that works, 1 for one that does not. The check compares only whether the
        // status is OK, so the exact error is left open.
        vrtapi::HUVEReturn_t status;
    } cases[] = {{"-S", 0x3008, 0}, {"-NS", 0x3008, 1}, {"-S", 0x9008, 1}};
    for (const Case& c : cases) {
        vrtapi::HUVEOverlayAddr_t a;
        a.location.spaceId = v.spaceId(c.space);
        a.location.addr = c.address;
        uint8_t bytes[8] = {};
        uint32_t got = 0;
        vrtapi::HUVEReturn_t st = h.HUVEMemRead(a, 8, 1, bytes, &got, 0);
        EXPECT_EQ(st == vrtapi::HUVE_STATUS_OK, c.status == 0) << c.space << std::hex << c.address;
        if (c.status == 0) { EXPECT_EQ(bytes[0], 0x88); }
    }
    // The zero-size cache shows the spaces and no entry registers.
    Rig zero;
    DebugView z{*zero.cache->debugObject()};
    EXPECT_EQ(z.spaces().size(), 2u);
    EXPECT_EQ(z.find("INFO", "CACHE_SEL"), -1);
}

// The monitor registers take a parameter to appear. Without it even the first group is missing;
// with it the last of the 48, number 47, has all five registers.
TEST(CacheDebugView, MonitorGroupsOnlyWithTheTracker) {
    Rig plain(mfw::Params{{"cache_size_in_bytes", "65536"}});
    EXPECT_EQ(DebugView{*plain.cache->debugObject()}.find("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"), -1);
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"},
             {"enable_global_monitor_registers_and_tracker", "true"}});
    DebugView v{*rig.cache->debugObject()};
    for (const char* r : {"GLOBAL_MONITOR_MASTER_ID", "GLOBAL_MONITOR_STATE", "GLOBAL_MONITOR_ADDRESS",
                          "GLOBAL_MONITOR_SECURE_STATE", "GLOBAL_MONITOR_EXTENT"})
        EXPECT_GE(v.find("GLOBAL_MONITOR_47", r), 0) << r;
    // An exclusive load opens slot 0 of the engine's monitor.
    uint64_t d = 0;
    // Bit 17 makes the read exclusive and the word marks it non-secure, which is what the
    // secure-state register reports as 1 below.
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackNsh | (1u << 17) | pv::TransactionAttributes::NON_SECURE,
                         0x4440, reinterpret_cast<uint8_t*>(&d), 8),
              pv::Tx_Result::OK);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"), 1u);
    // 0x4440 is a multiple of 64, so the address of the access and the start of its 64-byte extent
    // are the same.
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_ADDRESS"), 0x4440u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_SECURE_STATE"), 1u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_EXTENT"), 64u);
    // One exclusive load takes one slot, and the next one stays open.
    EXPECT_EQ(v.read("GLOBAL_MONITOR_1", "GLOBAL_MONITOR_STATE"), 0u);
}

// Each register reaches its group's handlers under its own number, monitor i's as 5i .. 5i + 4,
// and a field under its register's; the monitors' fields read their bits through the debugger.
TEST(CacheDebugView, RegistersReachTheirHandlersByTheirNumbers) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"},
             {"enable_global_monitor_registers_and_tracker", "true"}});
    // The table of registers belongs to the concrete interface and not to the general debug
    // object, hence the cast.
    auto* h = dynamic_cast<qzs::HUVEInterface*>(rig.cache->debugObject());
    ASSERT_NE(h, nullptr);
    struct Case {
        const char* group;
        const char* name;
        // Numbers start again in each group, with five for each monitor: monitor 3 begins at 15,
        // so its state is 16 and its extent 19, and the extent of monitor 47 is 5 * 47 + 4 = 239.
        // A field has its parent's number, so STATE in group 3 is 16 as well.
        uint32_t number;
    } cases[] = {
        {"INFO", "CACHE_INFO", 0},
        {"INFO", "CACHE_INFO_MAX_INDEX", 0},
        {"INFO", "CACHE_SEL", 1},
        {"INFO", "CACHE_SEL_METHOD", 1},
        {"INFO", "CACHE_RET_TAG", 3},
        {"INFO", "CACHE_RET_VALID", 3},
        {"INFO", "CACHE_RET_PADDR", 5},
        {"INFO", "CACHE_RET_DATA_0", 6},
        {"INFO", "CACHE_RET_DATA_7", 13},
        {"GLOBAL_MONITOR_0", "GLOBAL_MONITOR_MASTER_ID", 0},
        {"GLOBAL_MONITOR_0", "STATE", 1},
        {"GLOBAL_MONITOR_3", "GLOBAL_MONITOR_MASTER_ID", 15},
        {"GLOBAL_MONITOR_3", "GLOBAL_MONITOR_STATE", 16},
        {"GLOBAL_MONITOR_3", "STATE", 16},
        {"GLOBAL_MONITOR_3", "GLOBAL_MONITOR_ADDRESS", 17},
        {"GLOBAL_MONITOR_3", "NS", 18},
        {"GLOBAL_MONITOR_3", "GLOBAL_MONITOR_EXTENT", 19},
        {"GLOBAL_MONITOR_47", "GLOBAL_MONITOR_EXTENT", 239},
    };
    for (const Case& c : cases) {
        const auto& table = h->registerTable();
        auto e = std::find_if(table.begin(), table.end(),
                              [&](const auto& r) { return r->group == c.group && r->name == c.name; });
        ASSERT_NE(e, table.end()) << c.group << "." << c.name;
        EXPECT_EQ((*e)->id, c.number) << c.group << "." << c.name;
    }
    DebugView v{*h};
    uint64_t d = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackNsh | (1u << 17) | pv::TransactionAttributes::NON_SECURE,
                         0x4440, reinterpret_cast<uint8_t*>(&d), 8),
              pv::Tx_Result::OK);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "STATE"), 1u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "NS"), 1u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_1", "STATE"), 0u);
    // The refused write must not have closed the monitor either, which the read after it confirms.
    EXPECT_EQ(v.write("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE", 0), 3u);
    EXPECT_EQ(v.read("GLOBAL_MONITOR_0", "GLOBAL_MONITOR_STATE"), 1u);
}

// Modelling can be turned on while running and not off again. The test follows one parameter
// through the debugger's calls and through the cache's own object, which must agree with each
// other and with the actual state.
TEST(CacheDebugView, ModellingIsSwitchedOnThroughTheRunTimeParameter) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"cache_state_modelled", "false"}});
    mfw::HUVEBase& h = *rig.cache->debugObject();
    ASSERT_NE(rig.cache->runtimeParameters(), nullptr);
    const uint32_t id = rig.cache->parameter_name_to_id("cache_state_modelled");
    // Sets the parameter the way a debugger does, by its number and with a typed value.
    auto set = [&](int64_t value) {
        vrtapi::HUVEParameterValue_t p;
        p.parameterID = id;
        p.dataType = vrtapi::HUVE_PARAM_BOOL;
        p.intValue = value;
        vrtapi::HUVEFactoryErrorMessage_t error(0, 0, "", 0);
        return h.HUVESetParameters(1, &p, &error);
    };
    auto get = [&] {
        vrtapi::HUVEParameterValue_t p;
        p.parameterID = id;
        p.dataType = vrtapi::HUVE_PARAM_BOOL;
        // Starts at -1, which is neither false nor true, so a call that reports success without
        // filling in the value is noticed.
        p.intValue = -1;
        uint32_t n = 0;
        EXPECT_EQ(h.HUVEGetParameterValues(1, &n, &p), vrtapi::HUVE_STATUS_OK);
        return p.intValue;
    };
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(set(1), vrtapi::HUVE_STATUS_OK);
    // The parameter is not just stored: the cache itself has changed over.
    EXPECT_TRUE(rig.cache->modelledState());
    EXPECT_NE(set(0), vrtapi::HUVE_STATUS_OK); // refused: modelling stays on, and so does the parameter
    EXPECT_TRUE(rig.cache->modelledState());
    EXPECT_EQ(get(), 1);
    int64_t value = 0;
    std::string text;
    EXPECT_TRUE(rig.cache->runtimeParameters()->getRuntimeParameter("cache_state_modelled", value, text));
    EXPECT_EQ(value, 1);
    // The size is fixed at construction, so it is neither readable nor writable as a run-time
    // parameter.
    EXPECT_FALSE(rig.cache->runtimeParameters()->getRuntimeParameter("cache_size_in_bytes", value, text));
    EXPECT_FALSE(rig.cache->runtimeParameters()->setRuntimeParameter("cache_size_in_bytes", 1, text));
    // With the feature disabled there is no parameter object at all, and a caller has to be ready
    // for null.
    Rig without(mfw::Params{{"disable_runtime_params", "true"}});
    EXPECT_EQ(without.cache->runtimeParameters(), nullptr);
}

// --- the debug access port

TEST(CacheDebugRam, CountsEntriesAndShowsDataInFlight) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}, {"number_of_phantom_entries", "8"}});
    pv::PVCache_DebugRamPort port;
    port.connectTo(rig.component->findPort("debug_ram"));
    using A = pv::PVCache_DebugRamPort;
    pv::PVCache_DebugConfig config;
    port.getConfig(config);
    // The configuration counts the 8 phantom entries, while the RamEntries attribute below counts
    // only the 256 * 4 regular ones.
    EXPECT_EQ(config.entries, 1024u + 8u);
    EXPECT_EQ(port.getAttribute(A::RamEntries, 0), 1024u);
    EXPECT_EQ(port.getAttribute(A::InflightEntries, 0), 0u);
    EXPECT_EQ(port.getAttribute(A::AllEntries, 0), 1024u);
    // A value outside the enumeration answers zero.
    EXPECT_EQ(port.getAttribute(A::Attribute(7), 0), 0u);
    // The port hands out the engine's own queue and not one of its own, so a tool's deferred calls
    // are delivered along with the cache's.
    EXPECT_EQ(port.getDeferredActions(), &rig.cache->engine().deferred());
    // While a dirty line is written back, its data is one more entry, past the entries in use.
    ASSERT_EQ(write8(rig, kWriteBackNsh, 0x6008, 0x0123456789ABCDEFull), pv::Tx_Result::OK);
    // Starts as a failure: if the hook never ran, the check at the end would not pass by accident.
    pv::Tx_Result peeked = pv::Tx_Result::ABORT;
    uint64_t counts[3] = {}, word = 0;
    pv::PVCache_DebugConfig during;
    // Runs while the memory handles the write-back, the one moment at which the data is in flight.
    // It refers to locals of this test and is therefore removed again below, as soon as the clean
    // is done.
    rig.memory.during = [&] {
        port.getConfig(during);
        // Asks for the attributes 0, 1 and 2 and stores each answer under its own number, so the
        // enumerators serve as indices later.
        for (uint32_t a = 0; a < 3; ++a) counts[a] = port.getAttribute(A::Attribute(a), 0);
        pv::PVCache_DebugFilter l;
        // Selects by entry number. The first number after the regular entries, 1024 here, is the
        // buffer in flight.
        l.kind = 1;
        l.selector = uint32_t(counts[A::RamEntries]);
        std::vector<uint8_t> data(64);
        pv::PVCache_DebugLine e;
        e.data = data.data();
        e.length = 64;
        // A buffer in flight reads as a valid, dirty line of no set or way.
        peeked = port.peekLine(l, e) && e.inFlight && e.valid && e.dirty && e.address == 0x6000 &&
                         e.set == 0xFFFFFFFFu && e.way == 0xFFFFFFFFu
                     ? pv::Tx_Result::OK
                     : pv::Tx_Result::ABORT;
        // The line starts at 0x6000 and the value was written at 0x6008, hence offset 8.
        std::memcpy(&word, data.data() + 8, 8);
        // Data in flight is not written through the port.
        EXPECT_FALSE(port.pokeLine(l, e));
    };
    Port p(rig);
    p.m.clean_all();
    rig.memory.during = nullptr;
    EXPECT_EQ(counts[A::InflightEntries], 1u);
    EXPECT_EQ(counts[A::AllEntries] - counts[A::RamEntries], counts[A::InflightEntries]);
    // The configuration grows by the entry in flight and is otherwise the 1032 it was at rest.
    EXPECT_EQ(during.entries - counts[A::InflightEntries], 1024u + 8u);
    EXPECT_EQ(peeked, pv::Tx_Result::OK);
    EXPECT_EQ(word, 0x0123456789ABCDEFull);
    // Once the write-back is over the extra entry has gone, so its number must not be kept for
    // later use.
    EXPECT_EQ(port.getAttribute(A::InflightEntries, 0), 0u);
}

// A debugger reading data in flight into a buffer longer or shorter than the data gets only the data
// and one status byte per 16 bytes it got; the rest of its buffers stay as it left them.
TEST(CacheDebugRam, DataInFlightFillsOnlyWhatItHas) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCache_DebugRamPort port;
    port.connectTo(rig.component->findPort("debug_ram"));
    ASSERT_EQ(write8(rig, kWriteBackNsh, 0x6008, 0x0123456789ABCDEFull), pv::Tx_Result::OK);
    // length is the size of the debugger's buffer and the other numbers are what must come of it
    // for 64 bytes of data.
    struct Case {
        uint32_t length;
        uint32_t actualLength;
        uint32_t copied;
        uint32_t statusBytes;
    };
    // A buffer of 128 gets 64 bytes, reports that length and has 64 / 16 = 4 status bytes. Shorter
    // buffers are filled to their end and report 0: 8 bytes make no full 16 and so no status byte,
    // 40 make 2.
    const Case cases[] = {{128, 64, 64, 4}, {8, 0, 8, 0}, {40, 0, 40, 2}};
    bool peeked[3] = {};
    // Filled with 0xAA so that an untouched byte can be told from one that was written. The
    // vectors are larger than any of the lengths expected to be copied, so an overrun stays inside
    // them and is found.
    std::vector<std::vector<uint8_t>> data(3, std::vector<uint8_t>(128, 0xAA));
    std::vector<std::vector<uint8_t>> status(3, std::vector<uint8_t>(8, 0xAA));
    pv::PVCache_DebugLine entries[3];
    rig.memory.during = [&] {
        pv::PVCache_DebugFilter l;
        l.kind = 1;
        l.selector = uint32_t(port.getAttribute(pv::PVCache_DebugRamPort::RamEntries, 0));
        for (size_t i = 0; i < 3; ++i) {
            pv::PVCache_DebugLine& e = entries[i];
            e.data = data[i].data();
            e.length = cases[i].length;
            // Allows the port to deliver less than the buffer holds, which the 128-byte row
            // depends on.
            e.allowShorter = true;
            e.status = status[i].data();
            e.statusLength = 8;
            peeked[i] = port.peekLine(l, e);
        }
    };
    Port p(rig);
    p.m.clean_all();
    rig.memory.during = nullptr;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].length);
        ASSERT_TRUE(peeked[i]);
        EXPECT_TRUE(entries[i].inFlight);
        EXPECT_EQ(entries[i].actualLength, cases[i].actualLength);
        uint64_t word = 0;
        std::memcpy(&word, data[i].data() + 8, 8);
        // The word occupies bytes 8 to 15, so it is complete only if at least 16 bytes were
        // copied. The 8-byte row is left out for that reason.
        if (cases[i].copied >= 16) {
            EXPECT_EQ(word, 0x0123456789ABCDEFull);
        }
        // Everything past the expected count must still hold the fill, in the data and then in the
        // status bytes.
        for (uint32_t b = cases[i].copied; b < 128; ++b) ASSERT_EQ(data[i][b], 0xAA) << "byte " << b;
        for (uint32_t b = cases[i].statusBytes; b < 8; ++b) ASSERT_EQ(status[i][b], 0xAA) << "status " << b;
    }
}

// The port's five behaviours in order, each with the signature a tool's port binds to: the
// attribute asked for is the port's own enumeration.
TEST(CacheDebugRam, BehavioursInOrderWithTheirSignatures) {
    using P = pv::PVCache_DebugRamPort;
    // As with the maintenance port, an unconnected port is enough, since it lists its own members.
    P port;
    const BehaviourRow rows[] = {
        {"getConfig", &port.getConfig, kTakes<decltype(P::getConfig), void(pv::PVCache_DebugConfig&)>},
        {"peekLine", &port.peekLine, kTakes<decltype(P::peekLine), bool(const pv::PVCache_DebugFilter&, pv::PVCache_DebugLine&)>},
        {"pokeLine", &port.pokeLine,
         kTakes<decltype(P::pokeLine), bool(const pv::PVCache_DebugFilter&, const pv::PVCache_DebugLine&)>},
        {"getDeferredActions", &port.getDeferredActions,
         kTakes<decltype(P::getDeferredActions), mfw_deferred_actions::deferred_actions_t*()>},
        {"getAttribute", &port.getAttribute, kTakes<decltype(P::getAttribute), unsigned long(P::Attribute, unsigned)>},
    };
    expectBehaviours(port, rows);
}

// Connecting two ports does not yet provide anything behind them. A call then returns an empty
// value, 0 or null, and leaves a message on stderr.
TEST(CacheDebugRam, UnboundBehavioursAnswerNothing) {
    pv::PVCache_DebugRamPort bare;
    pv::PVCache_DebugRamPort port;
    port.connectTo(bare);
    testing::internal::CaptureStderr();
    EXPECT_EQ(port.getAttribute(pv::PVCache_DebugRamPort::RamEntries, 0), 0u);
    EXPECT_EQ(port.getDeferredActions(), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:\n"), std::string::npos);
}

// --- lookups and the block-to-target table

TEST(CacheLookups, FindInCacheAndTheViewer) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    Port p(rig);
    pv::TransactionAttributes s, ns;
    s.attributeWord = kWriteBackNsh;
    ns.attributeWord = kWriteBackNsh | pv::TransactionAttributes::NON_SECURE;
    // A non-secure line this time, so the secure lookup of the same address is the one that must
    // fail.
    ASSERT_EQ(write8(rig, kWriteBackNsh | pv::TransactionAttributes::NON_SECURE, 0x8038, 0x1122334455667788ull),
              pv::Tx_Result::OK);
    EXPECT_TRUE(p.m.find_in_cache(ns, 0x8000));
    EXPECT_FALSE(p.m.find_in_cache(s, 0x8000));
    uint8_t bytes[8] = {};
    EXPECT_EQ(rig.cache->viewRead(0x803C, true, 0, 4, bytes), pv::Tx_Result::OK);
    EXPECT_EQ(bytes[0], 0x44);
    // 0x803C plus 8 bytes ends at 0x8044, past the line's end at 0x8040. The read is refused as a
    // whole, without a part being delivered from the line that is there.
    EXPECT_EQ(rig.cache->viewRead(0x803C, true, 0, 8, bytes), pv::Tx_Result::ABORT); // crosses the line
    EXPECT_EQ(rig.cache->viewRead(0x9000, true, 0, 4, bytes), pv::Tx_Result::ABORT); // absent
    EXPECT_EQ(rig.cache->viewWrite(0x8038, true, 0, 1, bytes), pv::Tx_Result::ABORT);
    EXPECT_STREQ(rig.cache->viewerName(), "Cache contents");
    EXPECT_STREQ(rig.cache->viewerDescription(), "Cache contents");
    // The viewer itself: it reads and does not write.
    pv::simple_memory_viewer_if& viewer = rig.cache->memoryViewer();
    EXPECT_STREQ(viewer.viewerName(), "Cache contents");
    EXPECT_STREQ(viewer.viewerDescription(), "Cache contents");
    EXPECT_EQ(viewer.viewerReadable(), 1u);
    EXPECT_EQ(viewer.viewerWritable(), 0u);
    EXPECT_EQ(viewer.viewWrite(0x8038, true, 0, 1, bytes), pv::Tx_Result::ABORT);
    EXPECT_EQ(viewer.viewRead(0x803C, true, 0, 4, bytes), pv::Tx_Result::OK);
    // A world switched off finds nothing; so does a cache held in reset, which says so.
    p.m.setEnabled(false, true);
    // The line itself is still held: after the world is switched on again the last check can test
    // reset alone.
    EXPECT_FALSE(p.m.find_in_cache(ns, 0x8000));
    p.m.setEnabled(true, true);
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    EXPECT_FALSE(p.m.find_in_cache(ns, 0x8000));
}

// A record maps blocks of addresses to target numbers. The mode decides how the four values are
// spread over targets, and the mask which of them take part. A zero-size cache is enough, as the
// table does not depend on lines.
TEST(CacheLookups, BlockToTargetTable) {
    Rig rig;
    Cache& c = *rig.cache;
    struct Case {
        const char* what;
        // In mode 8 value i yields targets 2i and 2i + 1, one block apart. In mode 4 the mask 0xA
        // picks values 1 and 3. In mode 12 value 2 covers targets 4 to 7 and value 3 targets 8 to
        // 11, at steps of the block size 0x40.
        uint32_t mode, mask, block;
        uint64_t v[4];
        std::vector<std::pair<uint64_t, uint32_t>> expected; // (address, target)
        bool valid;
    } cases[] = {
        {"mode 8 enters each address and the next block", 8, 0x1, 0x1000, {0x80000000, 0, 0, 0},
         {{0x80000000, 0}, {0x80001000, 1}}, true},
        {"mode 2 takes the first two", 2, 0xF, 0x1000, {0x1000, 0x2000, 0x3000, 0x4000},
         {{0x1000, 0}, {0x2000, 1}}, true},
        {"mode 4 all four", 4, 0xA, 0x100, {0x1000, 0x2000, 0x3000, 0x4000}, {{0x2000, 1}, {0x4000, 3}}, true},
        {"mode 12 spreads the last two over four blocks", 12, 0xC, 0x40, {0, 0, 0x1000, 0x2000},
         {{0x1000, 4}, {0x1040, 5}, {0x1080, 6}, {0x10C0, 7}, {0x2000, 8}, {0x2040, 9}, {0x2080, 10}, {0x20C0, 11}},
         true},
        {"a block size of 0 leaves the record empty", 8, 0x1, 0, {0x80000000, 0, 0, 0}, {}, false},
        {"mode 0 too", 0, 0x1, 0x1000, {0x80000000, 0, 0, 0}, {}, false},
    };
    for (const Case& k : cases) {
        // The mode goes first, because updateSliceRecord lays out the record by the mode in force
        // when it is called.
        c.setBlockTableMode(3, k.mode);
        c.updateSliceRecord(k.v, k.mask, k.block, 3);
        EXPECT_EQ((c.blockTableValid() >> 3) & 1, k.valid ? 1u : 0u) << k.what;
        // All rows use record 3 one after another, so the count also shows that an update replaces
        // the earlier contents. The last two rows must empty a record that was valid before.
        EXPECT_EQ(c.blockRecord(3).used, k.expected.size()) << k.what;
        for (const auto& e : k.expected) {
            // No row expects target 99, so a lookup that leaves its output alone is noticed.
            uint32_t t = 99;
            // One byte into the block, so the lookup has to match the block and not just its first
            // address.
            EXPECT_TRUE(c.blockTarget(3, e.first + 1, t)) << k.what << std::hex << e.first;
            EXPECT_EQ(t, e.second) << k.what;
        }
    }
    // Records past the table are not there.
    const uint64_t v[4] = {0x1000, 0, 0, 0};
    // Records are 0 to 15, so 16 is the first past the table. Neither the mode nor the update may
    // leave a trace there.
    c.setBlockTableMode(16, 4);
    c.updateSliceRecord(v, 1, 0x1000, 16);
    uint32_t t = 0;
    EXPECT_FALSE(c.blockTarget(16, 0x1000, t));
    EXPECT_EQ(c.blockTableValid() >> 16, 0u);
}

// A write that leaves its line dirty and Unique hands the writer the line itself.
TEST(CacheGrants, WriteHitGrantsTheLineForWriting) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    // Brings the line in and leaves it dirty, so the record below is a hit.
    ASSERT_EQ(write8(rig, kWriteBackNsh, 0xA000, 1), pv::Tx_Result::OK);
    pv::TransactionAttributes a;
    a.attributeWord = kWriteBackNsh;
    pv::TransactionRecord r;
    r.aceOperation = WriteNoSnoop;
    uint64_t v = 0x55;
    r.data = reinterpret_cast<uint8_t*>(&v);
    // The size is a power of two: 2^3 = 8 bytes, in a single beat, which matches the 8-byte value
    // and the one status byte.
    r.sizeCode = 3;
    r.beatCount = 1;
    uint8_t status[1];
    r.beatStatus = status;
    // The grant has to be asked for. The answer comes back in the same record, as a pointer and
    // the range of addresses it covers.
    r.wantsGrant = true;
    ASSERT_EQ(rig.master.generator()->writeRecord(&a, 0xA008, r), pv::Tx_Result::OK);
    ASSERT_NE(r.writeGrant, nullptr);
    EXPECT_EQ(r.grantWindow.first, 0xA000u);
    // The pointer leads to the start of the line and not to the address written: 0xA008 is offset
    // 8. Later writes through it go straight into the cache's storage without passing through the
    // cache.
    EXPECT_EQ(r.writeGrant[8], 0x55);
    uint32_t e = rig.cache->engine().findEntry(0xA000);
    // The tag remembers that the line has been given out.
    EXPECT_TRUE(rig.cache->engine().ram().tagOf(e) & cache::tag::Prefetched);
}

// --- the debug server's instance

// The model context with a debug server's connection published, as the engine publishes it.
struct DebugServerContext : vp_testing::ModelContext {
    // Caches find the server under this component name. The context registers a pointer to its own
    // member, so it has to outlive every cache made with it, which the tests arrange by declaring
    // it first.
    DebugServerContext() : vp_testing::ModelContext(nullptr), published(&server) {
        components.registerComponent("huveSimulation", &published);
    }
    // Must stay declared before published: members are constructed in the order of their
    // declaration, and published is built on the address of this one.
    oniv::r0master::OnivGlobalInstance server;
    oniv::CAOnivInterface published;
};

TEST(CacheDebugServer, InstanceNamedAfterTheComponent) {
    DebugServerContext context;
    {
        // The middle argument is just the default operation mask, spelled out to reach the context
        // parameter behind it.
        Rig rig({{"cache_size_in_bytes", "65536"}}, pv::slave_config_t().ace_operation_mask, &context);
        oniv::r0master::OnivInstance* i = rig.cache->debugServerInstance();
        ASSERT_NE(i, nullptr);
        const std::string name = "component." + rig.cache->getHierarchicalName();
        EXPECT_EQ(i->getInstName(), name);
        EXPECT_TRUE(i->isRegistered());
        EXPECT_EQ(oniv::r0master::OnivInstance::findInProcess(&context.server, name), i);
        // Checked ahead of at(), which would throw if the property were missing.
        ASSERT_EQ(i->properties().count("componentName"), 1u);
        EXPECT_EQ(i->properties().at("componentName"), oniv::OnivValue::str("PVCache"));
    }
    // Without a debug server there is no instance.
    Rig none;
    EXPECT_EQ(none.cache->debugServerInstance(), nullptr);
}

// A debugger reads the cache's tables through the debug server's table service.
TEST(CacheDebugServer, TablesOfContentAndMonitor) {
    DebugServerContext context;
    // The debugger's end: a second instance on the same server, from which the calls are made.
    oniv::r0master::OnivInstance client(&context.server, "client.dbg", oniv::r0master::OnivInstance::THROW_ON_ERROR);
    dbgsrv::InstanceCallRequests calls(&client);
    std::string out;
    {
        Rig rig({{"cache_size_in_bytes", "512"}, {"num_cache_ways", "2"},
                 {"enable_global_monitor_registers_and_tracker", "true"}},
                pv::slave_config_t().ace_operation_mask, &context); // 4 sets of 2 ways
        ASSERT_NE(rig.cache->debugServerInstance(), nullptr);
        // Entry 5 of 4 sets by 2 ways is set 2, way 1. The table takes set and way from the entry
        // number and the address from the tag, so the address planted here need not index that
        // set.
        rig.cache->engine().ram().setEntry(5, true, false, 0x80001040 | cache::kNonSecureBit, 0xFF);
        // Byte 1 of the first word: 0x12 << 8 = 0x1200 = 4608, the number expected in the row
        // below.
        rig.cache->engine().ram().dataOf(5)[1] = 0x12;
        // The opening part of the argument object, left without its closing brace so that each
        // call can add its own members.
        const std::string target = "{instId:" + std::to_string(rig.cache->debugServerInstance()->getInstId());
        ASSERT_EQ(calls.call("table_getList", target + "}", out), oniv::E_ok) << out;
        // Looks for parts of the answer and not for the whole text. The highest index is 7 for the
        // 8 lines and 47 for the 48 monitors, and 512 bits are one line of 64 bytes.
        for (const char* part : {"\"name\":\"Cache Content\",\"description\":\"Table view for the cache content\"",
                                 "\"maxIndex\":7}", "{\"name\":\"Data\",\"description\":\"\",\"type\":\"NumberU64[]\","
                                 "\"bitWidth\":512,\"rwMode\":\"r\"}",
                                 "\"name\":\"Cache global monitor\",\"description\":\"Table view for the cache global "
                                 "monitor's architectural state\"",
                                 "\"maxIndex\":47}"})
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        ASSERT_EQ(calls.call("table_read", target + ",tableId:0,index:5}", out), oniv::E_ok) << out;
        for (const char* part : {"\"index\":5", "\"Set\":2", "\"Way\":1", "\"Valid\":true", "\"Dirty\":true",
                                 "\"NS\":true", "\"PAddr\":2147487808", "\"Data\":[4608,0,0,0,0,0,0,0]"})
            EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
        // Index 7 exists, but two rows from there would need index 8. The request is refused as a
        // whole and not shortened.
        EXPECT_EQ(calls.call("table_read", target + ",tableId:0,index:7,count:2}", out), oniv::E_index_out_of_range);
        ASSERT_EQ(calls.call("table_read", target + ",tableId:1,index:47}", out), oniv::E_ok) << out;
        EXPECT_NE(out.find("\"State\":false"), std::string::npos) << out;
        EXPECT_NE(calls.call("table_write", target + ",tableId:0,records:[{index:0,row:{Set:1}}]}", out), oniv::E_ok);
        // A second cache of the same name runs without an instance of its own.
        Rig twin(mfw::Params{}, pv::slave_config_t().ace_operation_mask, &context);
        // The first cache still holds the name, and its twin has to work without an instance. When
        // the scope ends the name is free again, and the next cache gets one.
        EXPECT_EQ(twin.cache->debugServerInstance(), nullptr);
    }
    // The zero-size cache has no content table; without the monitor registers, no monitor table.
    Rig zero(mfw::Params{}, pv::slave_config_t().ace_operation_mask, &context);
    ASSERT_NE(zero.cache->debugServerInstance(), nullptr);
    ASSERT_EQ(calls.call("table_getList", "{instId:" + std::to_string(zero.cache->debugServerInstance()->getInstId()) + "}",
                         out),
              oniv::E_ok);
    // No content table and no monitor table: the list is empty, but it is still answered without
    // an error.
    EXPECT_EQ(out, "[]");
}

// --- the monitor of a cache that does not model state

struct Env {
    // Sets an environment variable for the life of the object, so it is removed even when an
    // ASSERT leaves the test early. The destructor unsets it and does not bring back an earlier
    // value. The name is kept as a pointer, so it has to outlive the object; a literal does.
    Env(const char* name, const std::string& value) : name(name) { setenv(name, value.c_str(), 1); }
    ~Env() { unsetenv(name); }
    const char* name;
};

// The rows build on each other and must run in this order: the first leaves the shared store at
// its default, the second changes it, and the third meets a configuration that is no longer the
// default and so counts as a conflict.
TEST(ModellingOffMonitor, ConfigurationsMergeIntoTheFastRam) {
    const vp_testing::TempDir files;
    const std::string path = files.file("FastRAM.cfg");
    {
        // The inner scope closes the stream, so the file is complete on disk before a cache reads
        // it.
        std::ofstream cfg(path);
        cfg << "# the fast paths for the test\nT\n+ 0 4000000\n";
    }
    struct Case {
        const char* what;
        const char* clearOnStore;
        const char* expected; // a part of the output, or empty for none
        const char* absent;   // must not appear
    } cases[] = {
        {"a configuration equal to the default changes nothing", "false", "", "Runtime"},
        {"the first change of the default", "true",
         "FastRAM: Runtime GlobalMonitor configuration...\n"
         "FastRAM:   GlobalMonitor.number_of_monitors                             = 16\n",
         "Conflicting"},
        {"a change after another model's", "true",
         "FastRAM: WARNING - Conflicting global monitor configurations\n"
         "FastRAM: WARNING - Ignored => number_of_monitors                             = 16\n",
         "Runtime"},
    };
    // Set before the first cache is made, so that the store is opened with this file.
    Env fast("KELVANE_FASTRAM", path);
    // A capture is running whenever an iteration begins. gtest allows one capture of stdout at a
    // time, so each one has to be ended by GetCapturedStdout before the next starts; the call
    // after the loop ends the last.
    testing::internal::CaptureStdout();
    {
        // The caches' monitors keep the store, and with it the merged configuration.
        std::vector<std::unique_ptr<Rig>> caches;
        for (const Case& c : cases) {
            testing::internal::GetCapturedStdout();
            // Picked by its place in the table, so a row added ahead of it would need this index
            // changed.
            if (&c == &cases[2]) {
                // As if another model had set its own rule since.
                FastRAM::Handle other;
                ASSERT_TRUE(other.acquire());
                // Goes around the merge, so the store still counts as changed by the second row.
                // The cache's request for true then differs from it, which brings the warning.
                other->monitorConfig.clear_on_store_from_same_master = false;
            }
            testing::internal::CaptureStdout();
            // Output is captured around the construction alone: the configuration is merged, and
            // the message printed, while the cache is being made.
            caches.emplace_back(new Rig(
                {{"cache_state_modelled", "false"}, {"exclusive_monitor_clear_on_store_from_same_master", c.clearOnStore}}));
            const std::string out = testing::internal::GetCapturedStdout();
            // An empty expectation means that no text is required; searching for "" would succeed
            // anyway and prove nothing.
            if (*c.expected) { EXPECT_NE(out.find(c.expected), std::string::npos) << c.what << ":\n" << out; }
            EXPECT_EQ(out.find(c.absent), std::string::npos) << c.what << ":\n" << out;
            testing::internal::CaptureStdout();
        }
        testing::internal::GetCapturedStdout();
        FastRAM::Handle store;
        ASSERT_TRUE(store.acquire());
        EXPECT_FALSE(store->monitorConfigIsDefault);
        // True although a false had been put there in between: clearing wins when either side asks
        // for it.
        EXPECT_TRUE(store->monitorConfig.clear_on_store_from_same_master);
        EXPECT_EQ(store->monitorConfig.number_of_monitors, 16u);
        // The granule as a power of two, 2^6 = 64 bytes.
        EXPECT_EQ(store->monitorConfig.log2_granule_size, 6u);
        // A fixed configuration takes nothing.
        store->monitorConfigFixed = true;
        testing::internal::CaptureStdout();
        // Asks for settings of its own that would otherwise be merged and reported. Silence shows
        // that the fixed flag is looked at first.
        Rig fixed({{"exclusive_monitor_clear_on_stex_success", "false"}, {"exclusive_monitor_match_access_width", "true"}});
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("GlobalMonitor"), std::string::npos);
    }
}

// Two configurations start out equal, each is altered by its own function, and the second is
// merged into the first. What differs between them is thus exactly what the row is about.
TEST(ModellingOffMonitor, MergeRule) {
    struct Case {
        const char* what;
        // f alters the configuration already in the store and m the one that arrives. Lambdas
        // without captures convert to these plain function pointers.
        void (*f)(pv::ExclusiveMonitorConfig&);
        void (*m)(pv::ExclusiveMonitorConfig&);
        // Whether the store's configuration changes, not whether the two differ. In the second row
        // they differ, true against false, but the merged result is the true that was there
        // already.
        bool changed;
        void (*check)(const pv::ExclusiveMonitorConfig&);
    } cases[] = {
        {"checks only where both ask", [](pv::ExclusiveMonitorConfig& f) { f.match_access_width = true; },
         [](pv::ExclusiveMonitorConfig& m) { m.match_access_width = false; }, true,
         [](const pv::ExclusiveMonitorConfig& r) { EXPECT_FALSE(r.match_access_width); }},
        {"clears where either asks", [](pv::ExclusiveMonitorConfig& f) { f.clear_on_stex_success = true; },
         [](pv::ExclusiveMonitorConfig& m) { m.clear_on_stex_success = false; }, false,
         [](const pv::ExclusiveMonitorConfig& r) { EXPECT_TRUE(r.clear_on_stex_success); }},
        {"the larger granule", [](pv::ExclusiveMonitorConfig& f) { f.setGranule(4); },
         [](pv::ExclusiveMonitorConfig& m) { m.setGranule(7); }, true,
         [](const pv::ExclusiveMonitorConfig& r) {
             // The larger of 4 and 7. The mask has to follow it: 2^7 = 128 bytes clears the low 7
             // bits, ~127.
             EXPECT_EQ(r.log2_granule_size, 7u);
             EXPECT_EQ(r.granule_mask, ~uint64_t(127));
         }},
        {"never more than 16 monitors", [](pv::ExclusiveMonitorConfig& f) { f.number_of_monitors = 8; },
         [](pv::ExclusiveMonitorConfig& m) { m.number_of_monitors = 48; }, true,
         [](const pv::ExclusiveMonitorConfig& r) { EXPECT_EQ(r.number_of_monitors, 16u); }},
    };
    const vp_testing::TempDir files;
    const std::string path = files.file("merge.cfg");
    { std::ofstream(path) << "+ 0 4000000\n"; }
    for (const Case& c : cases) {
        // A store for each row, because the default flag checked below does not return to true
        // once a merge has changed something.
        FastRAM::BusMaster store(path, false);
        // One starting point for both sides, copied into the store before the row's two functions
        // are applied.
        pv::ExclusiveMonitorConfig m = cache::modellingOffMonitorConfig(16, 64, true, true, false, true, false);
        store.monitorConfig = m;
        c.f(store.monitorConfig);
        c.m(m);
        EXPECT_EQ(store.mergeMonitorConfiguration(m), c.changed) << c.what;
        EXPECT_EQ(store.monitorConfigIsDefault, !c.changed) << c.what;
        c.check(store.monitorConfig);
    }
}

// When a reservation of the outer monitor is lost, the masters above may still hold the line. They
// are asked to give it up by a snoop, and dirty data they return is passed to memory, as this
// cache keeps no lines of its own.
TEST(ModellingOffMonitor, ClearsGoUpstreamAndDirtyDataIsWrittenBack) {
    Rig rig(mfw::Params{{"cache_state_modelled", "false"}});
    rig.coherent.answer = RespDataTransfer | RespPassDirty;
    rig.coherent.fill = 0x5D;
    // No exclusive seen yet: nobody is asked.
    rig.cache->monitorCleared(0, 0x7000, 6, false);
    // A clear before the first exclusive access has no reservation behind it, so the snoop is
    // saved.
    EXPECT_TRUE(rig.coherent.snoops.empty());
    uint64_t d = 0;
    // Exclusive by bit 17 and shareable, which makes the reservation that is cleared at the end.
    // It also means that the silence of the next two calls is due to their addresses.
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackIsh | (1u << 17), 0x7000, reinterpret_cast<uint8_t*>(&d), 8),
              pv::Tx_Result::OK);
    // A granule reaching past the top of the address space asks nobody: its range would wrap, and
    // a holder would read it as the byte at its start.
    rig.cache->monitorCleared(0, cache::kAddressMask & ~uint64_t(0x3F), 7, false);
    // The size is a power of two. The call before asks for 2^7 = 128 bytes from the last 64 of the
    // address space, this one for 2^3 = 8 bytes from its very last address; both would run past
    // the top.
    rig.cache->monitorCleared(0, cache::kAddressMask, 3, true);
    EXPECT_TRUE(rig.coherent.snoops.empty());
    // The read above may have reached memory, and the count below is to cover the write-back
    // alone.
    rig.memory.log.clear();
    // A reservation the monitor clears reaches the master as CleanInvalid; its dirty line goes on.
    rig.cache->modellingOffMonitor().clearAllMonitors();
    EXPECT_EQ(rig.coherent.snoops, (std::vector<std::string>{"CleanInvalid"}));
    ASSERT_EQ(rig.memory.log.size(), 1u);
    EXPECT_EQ(rig.memory.log[0].substr(0, 2), "W ");
    // First and last byte of the line, both with the holder's fill: the full 64 bytes went down,
    // though the reservation was made by an 8-byte read.
    EXPECT_EQ(rig.memory.bytes[0x7000], 0x5D);
    EXPECT_EQ(rig.memory.bytes[0x703F], 0x5D);
}

TEST(ModellingOffMonitor, TrackerVariantCountsAndClearsBySnoopedAddress) {
    Rig rig({{"cache_state_modelled", "false"}, {"enable_global_monitor_registers_and_tracker", "true"},
             {"exclusive_monitor_match_access_width", "true"}});
    // The tracker variant is a class of its own, and the cast is also the check that the parameter
    // selected it.
    auto* l1 = dynamic_cast<cache::L1CacheModellingOffExclusiveMonitor*>(&rig.cache->modellingOffMonitor());
    ASSERT_NE(l1, nullptr);
    // The parameter asks for the width check explicitly, and the tracker overrides it.
    EXPECT_FALSE(l1->config.match_access_width); // never with the tracker
    // Only exclusive shareable reads are tracked.
    struct Case {
        // Each of the three refused rows lacks one condition of the first: shareable, exclusive,
        // or a read.
        const char* what;
        bool isRead;
        uint32_t word;
        bool tracked;
    } cases[] = {
        {"exclusive shareable read", true, kWriteBackIsh | (1u << 17), true},
        {"exclusive non-shareable read", true, kWriteBackNsh | (1u << 17), false},
        {"plain read", true, kWriteBackIsh, false},
        {"exclusive write", false, kWriteBackIsh | (1u << 17), false},
    };
    // The least a request needs in order to be classified. There is no transaction behind it, so
    // none is handed out.
    struct Remap : pv::RemapRequest {
        void setResult(pv::Tx_Result) override {}
        pv::TransactionBase* getTransaction() override { return nullptr; }
    };
    // A new master for each row, starting at 4, so a tracker made for one cannot be taken for
    // another's.
    uint32_t master = 4;
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        a.masterId = master++;
        Remap r;
        r.attributes = &a;
        r.isRead = c.isRead;
        const std::size_t before = l1->trackerCount();
        l1->classifyAccess(r);
        // The difference from before and not the total, as trackers of earlier rows remain.
        EXPECT_EQ(l1->trackerCount() - before, c.tracked ? 1u : 0u) << c.what;
        if (c.tracked) { EXPECT_TRUE(a.isExclusive() && r.extraReadHandler) << c.what; } // the bit stays
    }
    // Master 4 is the one from the tracked row.
    pv::ExclusiveMonitor::Impl::Monitor& slot = l1->findOrAllocateMonitor(4);
    l1->reserveMonitor(slot, 4, false, 0x7000, 3, 0x7000, 0);
    // A reference to the live counters, so the later checks see them move without fetching them
    // again.
    const cache::stats_t& counts = rig.cache->engine().statistics().counts;
    EXPECT_EQ(counts.monitorsOpened, 1u) << "counted in the cache's statistics";
    l1->clearAllMonitors();
    // One reservation was open, and clearing everything counts that one and not the empty slots.
    EXPECT_EQ(counts.monitorsCleared, 1u);
    // The event operation itself counts, by whether the entry was taken or cleared.
    l1->reportMonitorEvent(7, true);
    l1->reportMonitorEvent(7, false);
    EXPECT_EQ(counts.monitorsOpened, 2u);
    // One more than before on either side: the flag alone decides which counter moves, whether or
    // not master 7 ever held a reservation.
    EXPECT_EQ(counts.monitorsCleared, 2u);
}

} // namespace

// The SystemC library expects the program to define sc_main. The tests do not run anything through
// it, so it does nothing and reports success. Default visibility keeps the symbol available to
// shared libraries even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
