// The cache component with re-entrancy on and real simulation threads: a maintenance walk leaves
// an entry alone while another thread's transaction holds it, and a debugger peeking while an
// access waits below sees the bytes in flight.
#include "pvcache/pvcache.h"
#include "cache_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <systemc>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/simulation_context.h"
#include "quorvel_top_factory.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/model_context.h"

namespace {

namespace v1 = mfw::v1_scheduler;
using Walk = PVCache::ZeroAndNonZeroCache::Walk;

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Accepts every write-back.
struct Below : cache::DownstreamPorts {
    std::vector<uint64_t> writes;
    pv::Tx_Result access(uint32_t, bool, const pv::TransactionAttributes&, ACE::ace_operation_t, uint64_t address,
                         uint8_t*, uint8_t*, uint32_t, int32_t, cache::DownstreamAnswer& answer) override {
        writes.push_back(address);
        answer = cache::DownstreamAnswer{};
        return pv::Tx_Result::OK;
    }
};

struct Body : v1::SchedulerRunnable {
    std::function<void()> f;
    const char* getName() override { return "walk-test"; }
    void threadProc() override { f(); }
};

// The simulation threads of one test, each started on a body of its own; the threads end
// before their bodies go.
struct Threads {
    explicit Threads(v1::SchedulerInterfaceForComponents* s) : sched(s) {}
    v1::SchedulerInterfaceForComponents* sched;
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<std::unique_ptr<v1::SchedulerThread>> threads;
    void operator()(std::function<void()> fn) {
        bodies.push_back(std::make_unique<Body>());
        bodies.back()->f = std::move(fn);
        threads.emplace_back(sched->createThread("t", bodies.back().get()))->start();
    }
};

TEST(PVCacheWalks, BusyEntriesWaitForTheirTransaction) {
    struct Case {
        Walk walk;
        bool validAfter;
    } cases[] = {{Walk::Clean, true}, {Walk::CleanAndInvalidate, false}, {Walk::Invalidate, false}};
    for (const Case& c : cases) {
        vp_testing::FreshKernel kernel;
        vdl::vdl_simcontroller ctrl;
        v1::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
        Quorvel_Top_NMS::registerPlatformFactories();
        static NoEngine ctx;
        mfw::ComponentFactory* f = gen::newComponentFactory("PVCache");
        std::unique_ptr<mfw::ComponentBase> comp(f->instantiate(
            "top.l2", &ctx, {{"reentrancy_support", "on"}, {"cache_line_length_in_bytes", "64"}}));
        f->release();
        auto& cache = dynamic_cast<PVCache::ZeroAndNonZeroCache&>(*comp);
        cache::GCache& g = cache.engine();
        g.hazards().setScheduler(sched);
        g.hazards().init("on");
        Below below;
        g.setDownstream(&below);
        // Entry 1 holds a dirty line that a transaction keeps busy from time 0 to 100.
        g.ram().setEntry(1, true, true, 0x1000 | cache::tag::Valid, 0xFF, 0);
        g.hazards().setLineBusy(1, ACE::ReadOnce);
        uint64_t busyUntil = 0, walkDone = 0;
        Threads thread(sched);
        thread([&] {
            sched->wait(100);
            busyUntil = sched->getCurrentSimulatedTime();
            g.hazards().clearLineBusy(1, ACE::ReadOnce);
        });
        thread([&] {
            sched->wait(10);
            testing::internal::CaptureStderr();
            cache.maintainAll(c.walk, false);
            testing::internal::GetCapturedStderr();
            walkDone = sched->getCurrentSimulatedTime();
        });
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));
        EXPECT_EQ(busyUntil, 100u);
        EXPECT_GE(walkDone, 100u) << int(c.walk); // the walk finished only after the transaction
        EXPECT_EQ(bool(g.ram().tagOf(1) & cache::tag::Valid), c.validAfter) << int(c.walk);
        if (c.validAfter) { EXPECT_FALSE(g.ram().tagOf(1) & cache::tag::Dirty) << int(c.walk); } // cleaned, kept
        // Only the clean walks write the line back; invalidate drops its data.
        EXPECT_EQ(below.writes.size(), c.walk == Walk::Invalidate ? 0u : 1u) << int(c.walk);
    }
}

pv::PVCache_DebugFilter locate(int32_t kind, uint32_t selector) {
    pv::PVCache_DebugFilter l;
    l.kind = kind;
    l.selector = selector;
    return l;
}

// A read misses in set 0 (8 sets of 2 ways) while the debugger, in a thread of its own, peeks
// through the debug-RAM port at time 50: the line fill, or the write-back of the dirty victim,
// is waiting below. The buffer is the entry past the entries in use; it cannot be poked, and
// it is gone once the access ends.
TEST(PVCacheInFlightPeek, TheDebuggerSeesTheBufferARequestHolds) {
    struct Case {
        const char* what;
        bool dirtyVictims;    // set 0 full of dirty lines: the miss writes one back first
        bool slowReads, slowWrites;
    } cases[] = {{"the line fill on its way up", false, true, false},
                 {"the dirty victim on its way down", true, false, true}};
    for (const Case& c : cases) {
        vp_testing::FreshKernel kernel;
        vdl::vdl_simcontroller ctrl;
        v1::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
        vp_testing::ModelContext context{sched};
        rig::Rig r({{"reentrancy_support", "on"}, {"number_of_ways", "2"}}, "PVCache", 1, &context);
        pv::PVCache_DebugRamPort debugger;
        ASSERT_TRUE(debugger.connectTo(r.component->findPort("debug_ram")));
        cache::GCache& g = r.cache->engine();
        ASSERT_TRUE(g.hazards().enabled()) << c.what;
        rig::Memory& memory = r.memory;
        for (uint64_t i = 0; i < 64; ++i) memory.bytes[0x4000 + i] = uint8_t(0x40 + i);
        // Dirty lines 0x4200 and 0x4400 in both ways of set 0, bytes 0x42.. and 0x44.., poked in.
        std::vector<uint8_t> line(64);
        for (uint32_t way = 0; way < 2 && c.dirtyVictims; ++way) {
            const uint64_t a = 0x4200 + way * 0x200;
            for (uint32_t i = 0; i < 64; ++i) line[i] = uint8_t((a >> 8) + i);
            pv::PVCache_DebugLine in;
            in.valid = in.dirty = true;
            in.address = a;
            in.length = 64;
            in.data = line.data();
            pv::PVCache_DebugFilter setWay = locate(2, 0);
            setWay.way = way;
            ASSERT_TRUE(debugger.pokeLine(setWay, in)) << c.what;
        }
        memory.lastBeatLanded = [&](bool isRead) {
            if (isRead ? c.slowReads : c.slowWrites) sched->wait(100);
        };

        Threads thread(sched);
        uint8_t got[8] = {};
        pv::Tx_Result readResult = pv::Tx_Result::ABORT;
        uint64_t readDone = 0;
        thread([&] {
            readResult = r.access(true, ACE::ReadNoSnoop, rig::kWB, 0x4008, got, 8);
            readDone = sched->getCurrentSimulatedTime();
        });
        uint64_t counts[3] = {};
        bool peeked = false, poked = true, entryBehindTouched = true;
        pv::PVCache_DebugLine seen;
        std::vector<uint8_t> data(64, 0xEE), before;
        thread([&] {
            sched->wait(50);
            for (uint32_t k = 0; k < 3; ++k) counts[k] = debugger.getAttribute(pv::PVCache_DebugRamPort::Attribute(k), 0);
            seen.data = data.data();
            seen.length = 64;
            peeked = debugger.peekLine(locate(1, uint32_t(counts[pv::PVCache_DebugRamPort::RamEntries])), seen);
            before = data;
            pv::PVCache_DebugLine over = seen;
            std::vector<uint8_t> junk(64, 0x99);
            over.data = junk.data();
            const uint32_t mark = uint32_t(counts[pv::PVCache_DebugRamPort::RamEntries]);
            poked = debugger.pokeLine(locate(1, mark), over);
            entryBehindTouched = g.ram().tagOf(mark) != 0; // the phantom entry of that index
        });
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));

        EXPECT_EQ(readResult, pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(readDone, 100u) << c.what << ": the read was still waiting at the peek";
        EXPECT_EQ(counts[pv::PVCache_DebugRamPort::InflightEntries], 1u) << c.what;
        EXPECT_EQ(counts[pv::PVCache_DebugRamPort::RamEntries], g.ram().phantomUsedEnd) << c.what;
        EXPECT_EQ(counts[pv::PVCache_DebugRamPort::AllEntries], g.ram().phantomUsedEnd + 1) << c.what;
        ASSERT_TRUE(peeked) << c.what;
        EXPECT_TRUE(seen.inFlight && seen.valid) << c.what;
        EXPECT_EQ(seen.set, 0xFFFFFFFFu) << c.what;
        // Either way of set 0 may be the victim; its bytes tell which.
        const uint64_t expected = !c.dirtyVictims ? 0x4000 : seen.address == 0x4400 ? 0x4400 : 0x4200;
        EXPECT_EQ(seen.address, expected) << c.what;
        for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(data[i], uint8_t((expected >> 8) + i)) << c.what << " byte " << i;
        EXPECT_FALSE(poked) << c.what << ": a buffer in flight is not poked";
        EXPECT_FALSE(entryBehindTouched) << c.what;
        // The read got its bytes; the buffer went with the access.
        EXPECT_EQ(got[0], 0x48) << c.what;
        EXPECT_EQ(debugger.getAttribute(pv::PVCache_DebugRamPort::InflightEntries, 0), 0u) << c.what;
        pv::PVCache_DebugLine after;
        std::vector<uint8_t> afterData(64);
        after.data = afterData.data();
        after.length = 64;
        EXPECT_FALSE(debugger.peekLine(locate(1, g.ram().phantomUsedEnd), after) && after.inFlight) << c.what;
        if (c.dirtyVictims) {
            // The victim landed as it was peeked, whole.
            for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(memory.bytes[expected + i], before[i]) << c.what << " " << i;
        }
    }
}

// Set 0 (8 sets of 2 ways) is full of clean lines, the secure line 0x4200 and the non-secure line
// 0x4400; a read of the non-secure line 0x4000 misses and its fill waits below before any byte has
// come. The debugger peeking at the buffer in flight meanwhile sees the line coming in, empty,
// never the bytes of the line evicted from the way it is read into.
TEST(PVCacheInFlightPeek, AFillNotYetLandedShowsNoByteOfItsVictim) {
    struct Case {
        const char* what;
        ACE::ace_operation_t op;
        uint32_t word;
    } cases[] = {{"a non-snooping fill", ACE::ReadNoSnoop, rig::kWB | rig::kNS},
                 {"a coherent fill", ACE::ReadShared, rig::kWBIsh | rig::kNS}};
    for (const Case& c : cases) {
        vp_testing::FreshKernel kernel;
        vdl::vdl_simcontroller ctrl;
        v1::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
        vp_testing::ModelContext context{sched};
        rig::Rig r({{"reentrancy_support", "on"}, {"number_of_ways", "2"}}, "PVCache", 1, &context);
        pv::PVCache_DebugRamPort debugger;
        ASSERT_TRUE(debugger.connectTo(r.component->findPort("debug_ram")));
        rig::Memory& memory = r.memory;
        for (uint64_t i = 0; i < 64; ++i) memory.bytes[0x4000 + i] = uint8_t(0x40 + i);
        std::vector<uint8_t> line(64);
        for (uint32_t way = 0; way < 2; ++way) {
            const uint64_t a = 0x4200 + way * 0x200;
            for (uint32_t i = 0; i < 64; ++i) line[i] = uint8_t((a >> 8) + i);
            pv::PVCache_DebugLine in;
            in.valid = true;
            in.nonSecure = way == 1;
            in.address = a;
            in.length = 64;
            in.data = line.data();
            pv::PVCache_DebugFilter setWay = locate(2, 0);
            setWay.way = way;
            ASSERT_TRUE(debugger.pokeLine(setWay, in)) << c.what;
        }
        memory.firstBeat = [&](const pv::TransactionRecord&) {
            if (memory.log.empty()) sched->wait(100); // the fill, before its bytes
        };
        Threads thread(sched);
        uint8_t got[8] = {};
        pv::Tx_Result readResult = pv::Tx_Result::ABORT;
        thread([&] { readResult = r.access(true, c.op, c.word, 0x4008, got, 8); });
        bool peeked = false;
        pv::PVCache_DebugLine seen;
        std::vector<uint8_t> data(64, 0xEE);
        thread([&] {
            sched->wait(50);
            const uint64_t entries = debugger.getAttribute(pv::PVCache_DebugRamPort::RamEntries, 0);
            seen.data = data.data();
            seen.length = 64;
            peeked = debugger.peekLine(locate(1, uint32_t(entries)), seen);
        });
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));

        EXPECT_EQ(readResult, pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(got[0], 0x48) << c.what;
        ASSERT_TRUE(peeked) << c.what;
        EXPECT_TRUE(seen.inFlight) << c.what;
        EXPECT_EQ(seen.address, 0x4000u) << c.what;
        EXPECT_TRUE(seen.nonSecure) << c.what;
        for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(data[i], 0u) << c.what << " byte " << i;
    }
}

// A cache component with re-entrancy on, in a fresh kernel whose scheduler its hazard checker waits on.
struct ThreadedRig {
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
    vp_testing::ModelContext context{sched};
    rig::Rig r{{{"reentrancy_support", "on"}}, "PVCache", 1, &context};
    cache::GCache& g = r.cache->engine();
    // No scheduler is handed to the hazard checker: the component finds it itself, as it is made.
};

// A line an operation holds in a phantom entry (as a ReadUnique's fill does) keeps an upstream
// WriteBack of that line waiting until the entry is given back: the written data is not lost
// with the entry.
TEST(PVCachePhantoms, AWriteBackWaitsForALineHeldInAPhantomEntry) {
    ThreadedRig t;
    rig::Rig& r = t.r;
    cache::GCache& g = t.g;
    v1::SchedulerInterfaceForComponents* sched = t.sched;
    ASSERT_TRUE(g.hazards().enabled());
    Threads thread(sched);
    uint64_t released = 0, written = 0;
    pv::Tx_Result result = pv::Tx_Result::ABORT;
    thread([&] {
        const uint32_t e = g.allocatePhantomEntry();
        g.ram().setEntry(e, false, false, 0x8000 | cache::tag::Valid, rig::kWBIsh, 0);
        sched->wait(100);
        released = sched->getCurrentSimulatedTime();
        g.releasePhantomEntry(e);
    });
    uint8_t line[64];
    std::memset(line, 0x77, sizeof line);
    thread([&] {
        sched->wait(10);
        testing::internal::CaptureStderr();
        result = r.access(false, ACE::WriteBack, rig::kWBIsh, 0x8000, line, 64);
        testing::internal::GetCapturedStderr();
        written = sched->getCurrentSimulatedTime();
    });
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));
    EXPECT_EQ(released, 100u);
    EXPECT_EQ(result, pv::Tx_Result::OK);
    EXPECT_GE(written, 100u) << "the WriteBack went into the phantom entry";
    // The bytes are in a line of the cache or in memory.
    const uint32_t e = r.entryOf(0x8000);
    const uint8_t held = e != cache::kNoEntry ? g.ram().dataOf(e)[0] : 0;
    EXPECT_TRUE(held == 0x77 || r.memory.bytes[0x8000] == 0x77) << "the written data was lost";
}


// A CleanInvalid snoop from below misses while the master above is slow to answer it (time 10
// to 110); at time 50 the same master writes the line back, and memory takes 100 to accept the
// write. The snoop ends only once that write-back is done, and no dirty copy is left behind: the
// data is in memory or came up with the snoop's answer.
TEST(PVCacheSnoops, CleanInvalidWaitsForAWriteBackInFlight) {
    ThreadedRig t;
    ASSERT_TRUE(t.g.hazards().enabled());
    rig::Rig& r = t.r;
    v1::SchedulerInterfaceForComponents* sched = t.sched;
    constexpr uint64_t kAt = 0x8000;
    r.holders[0]->whileAsked = [&](ACE::SnoopRequest*) { sched->wait(100); };
    uint64_t writeLanded = 0;
    r.memory.firstBeat = [&](const pv::TransactionRecord& t) {
        if (t.aceOperation != ACE::WriteBack) return;
        sched->wait(100);
        writeLanded = sched->getCurrentSimulatedTime();
    };
    Threads thread(sched);
    ACE::SnoopRequest q;
    uint8_t got[64] = {};
    uint64_t answered = 0;
    bool memoryHeldItThen = false;
    thread([&] {
        sched->wait(10);
        q.operation = ACE::CleanInvalid;
        q.forOperation = ACE::CleanInvalid;
        q.domain = ACE::InnerShareable;
        q.first = kAt;
        q.last = kAt + 63;
        q.data = got;
        r.memoryPort.aceSnoopRequest(&q);
        answered = sched->getCurrentSimulatedTime();
        memoryHeldItThen = r.memory.bytes[kAt] == 0x77;
    });
    uint8_t line[64];
    std::memset(line, 0x77, sizeof line);
    pv::Tx_Result written = pv::Tx_Result::ABORT;
    thread([&] {
        sched->wait(50);
        testing::internal::CaptureStderr();
        written = r.access(false, ACE::WriteBack, rig::kWBIsh, kAt, line, 64);
        testing::internal::GetCapturedStderr();
    });
    sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS));
    EXPECT_EQ(written, pv::Tx_Result::OK);
    EXPECT_EQ(r.holders[0]->snoops, std::vector<std::string>{"CleanInvalid"});
    EXPECT_FALSE(q.response & ACE::RespError);
    const bool cameUp = (q.response & ACE::RespPassDirty) && got[0] == 0x77;
    EXPECT_TRUE(memoryHeldItThen || cameUp) << "the snoop ended before the write-back it overlapped";
    if (writeLanded) { EXPECT_GE(answered, writeLanded); }
    EXPECT_EQ(r.entryOf(kAt), cache::kNoEntry) << "a line is left after CleanInvalid";
}
} // namespace

// The kernel library asks for an sc_main; the tests run from gtest_main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
