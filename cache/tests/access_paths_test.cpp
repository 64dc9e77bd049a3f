// The system cache's remaining access kinds through its ports: non-snooping reads and writes
// (with failed allocations), WriteBacks from upstream caches, preloads, debug reads that see
// bytes still in flight, and far atomics at the cache or at the slave.
#include "access_rig.h"

#include <functional>
#include <stdexcept>

namespace {

using namespace ACE;
using namespace access_rig;

// A write-back, non-shareable write that misses and whose fill fails: written around, dropped
// (answered OK but counted and said) or refused, write-around first.
TEST(NonSnoopingPaths, FailedWriteAllocation) {
    struct Case {
        bool around, drop;
        pv::Tx_Result::Code result;
        const char* log;
        uint32_t dropped;
    } cases[] = {
        {false, false, pv::Tx_Result::ABORT, "R ReadNoSnoop 4096 64; ", 0},
        {false, true, pv::Tx_Result::OK, "R ReadNoSnoop 4096 64; ", 1},
        {true, false, pv::Tx_Result::OK, "R ReadNoSnoop 4096 64; W WriteNoSnoop 4104 8; ", 0},
        {true, true, pv::Tx_Result::OK, "R ReadNoSnoop 4096 64; W WriteNoSnoop 4104 8; ", 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        cache::GCache& g = rig.engine();
        g.policy().writeAroundOnFailedAllocation = c.around;
        g.policy().dropOnFailedAllocation = c.drop;
        g.verbosity = 1;
        rig.memory.failReads = true;
        uint64_t v = 0x1122334455667788ull;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0x1008, &v, 8), pv::Tx_Result(c.result));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(joined(rig.memory.log), c.log);
        EXPECT_EQ(g.droppedWrites, c.dropped);
        EXPECT_EQ(err, "") << "a dropped write is reported as an imprecise abort only";
        EXPECT_EQ(rig.entryOf(0x1008, kWbNsh), cache::kNoEntry);
        if (c.around) { EXPECT_EQ(rig.memory.value(0x1008), v); }
    }
}

// What goes around the cache from the non-snooping paths, and what a write-through line sends
// on, goes below as it came, also to a side below that takes no part in coherency (the cache as
// built): its operation and its domain.
TEST(NonSnoopingPaths, WhatGoesBelowKeepsItsOperationAndDomain) {
    struct Case {
        const char* what;
        bool writeThrough, failFills, around;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        const char* log;
    } cases[] = {
        {"a system-domain read of a type that does not allocate", false, false, false, true, ReadNoSnoop,
         0x99u | (3u << 8), "R ReadNoSnoop 36864 8; "},
        {"a system-domain write of a type that does not allocate", false, false, false, false, WriteNoSnoop,
         0x77u | (3u << 8), "W WriteNoSnoop 36864 8; "},
        {"a system-domain write whose allocation failed, written around", false, true, true, false,
         WriteNoSnoop, kWbSys, "R ReadNoSnoop 36864 64; W WriteNoSnoop 36864 8; "},
        {"a system-domain write to a write-through line", true, false, false, false, WriteNoSnoop, kWbSys,
         "W WriteNoSnoop 36864 8; "},
        {"a shareable write to a write-through line", true, false, false, false, WriteUnique, kWbIsh,
         "W WriteUnique 36864 8; "},
    };
    for (const Case& c : cases) {
        Rig rig;
        cache::GCache& g = rig.engine();
        ASSERT_TRUE(g.nonCoherentDownstream) << "the cache as built";
        if (c.writeThrough) {
            g.policy().writeThroughMask = 0xFFFF;
            uint64_t v = 0;
            ASSERT_EQ(rig.access(true, c.word == kWbIsh ? ReadOnce : ReadNoSnoop, c.word, 0x9000, &v, 8),
                      pv::Tx_Result::OK)
                << c.what;
            ASSERT_NE(rig.entryOf(0x9000, c.word), cache::kNoEntry) << c.what;
            rig.memory.log.clear();
            rig.memory.words.clear();
        }
        g.policy().writeAroundOnFailedAllocation = c.around;
        rig.memory.failReads = c.failFills;
        uint64_t v = 0x1122334455667788ull;
        EXPECT_EQ(rig.access(c.isRead, c.op, c.word, 0x9000, &v, 8), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        ASSERT_FALSE(rig.memory.words.empty()) << c.what;
        EXPECT_EQ(rig.memory.words.back() & 0xFFFFFFu, c.word) << c.what;
    }
}

// Below a side that takes no part in coherency (the cache as built), a MemoryBarrier still goes
// on as it came, domain and all; an Evict and a SynchronisationBarrier end at the cache.
TEST(PassedOn, BarriersBelowANonCoherentSide) {
    struct Case {
        bool isRead;
        ace_operation_t op;
        const char* log;
    } cases[] = {
        {true, MemoryBarrier, "R MemoryBarrier 36864 8; "},
        {true, SynchronisationBarrier, ""},
        {false, Evict, ""},
    };
    for (const Case& c : cases) {
        Rig rig;
        ASSERT_TRUE(rig.engine().nonCoherentDownstream) << "the cache as built";
        uint64_t v = 0;
        EXPECT_EQ(rig.access(c.isRead, c.op, kWbIsh, 0x9000, &v, 8), pv::Tx_Result::OK) << operationName(c.op);
        EXPECT_EQ(joined(rig.memory.log), c.log) << operationName(c.op);
        if (!rig.memory.words.empty()) { EXPECT_EQ(rig.memory.words[0] & 0xFFFFFFu, kWbIsh); }
    }
}

// Non-shareable and system-domain lines are filled with ReadNoSnoop and nobody is snooped; a
// system-domain line holds what memory holds, and a dirty one goes down before its way is reused.
TEST(NonSnoopingPaths, FillsWithoutSnoops) {
    Rig rig("256", {{"num_cache_ways", "1"}}); // four sets of one way
    rig.memory.bytes[0x2010] = 0x77;
    Counted misses(rig.engine().statistics().readMiss);
    struct Case {
        uint32_t word;
        const char* log;
    } cases[] = {{kWbNsh, "R ReadNoSnoop 8192 64; "}, {kWbSys, "R ReadNoSnoop 8192 64; "}, {0x00, "R ReadNoSnoop 8208 8; "}};
    for (const Case& c : cases) {
        rig.memory.log.clear();
        rig.engine().invalidateAll(false, nullptr);
        uint64_t v = 0;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, c.word, 0x2010, &v, 8), pv::Tx_Result::OK) << c.word;
        EXPECT_EQ(v, 0x77u) << c.word;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.word;
    }
    EXPECT_EQ(misses.n, 2); // the device read is not the cache's
    EXPECT_TRUE(rig.cpu.snoops.empty() && rig.gpu.snoops.empty());
    // A dirty system-domain line, evicted by a line of the same set, is written back first.
    uint64_t v = 0xABCDull;
    rig.memory.log.clear();
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbSys, 0x2010, &v, 8), pv::Tx_Result::OK);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbSys, 0x2110, &v, 8), pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 8192 64; W WriteNoSnoop 8192 64; R ReadNoSnoop 8448 64; ");
    EXPECT_EQ(rig.memory.value(0x2010), 0xABCDu);
}

// A line's write-back goes down with the attributes of the access that filled it: its master,
// user flags and service word (without a service kind: a write-back is no service request), the
// privileged bit set and the instruction bit cleared.
TEST(NonSnoopingPaths, AWriteBackCarriesTheAttributesOfItsFill) {
    for (uint32_t word : {kWbNsh, kWbSys}) {
        Rig rig("256", {{"num_cache_ways", "1"}});
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        pv::TransactionAttributes a;
        a.attributeWord = word | pv::TransactionAttributes::INSTRUCTION;
        a.masterId = 7;
        a.userFlags = 0x5A;
        a.serviceWord = 0x120;
        uint64_t v = 0x1122334455667788ull;
        ASSERT_EQ(rig.access(rig.cpuPort, false, WriteNoSnoop, a, 0x1008, &v, 8), pv::Tx_Result::OK) << word;
        rig.memory.attributes.clear();
        rig.memory.log.clear();
        if (word == kWbNsh) {
            maintenance.clean_by_addr(0x1000, false);
        } else { // maintenance leaves a system-domain line alone: a fill takes its way
            uint64_t other = 0;
            ASSERT_EQ(rig.access(true, ReadShared, kWbIsh, 0x1000 + 256, &other, 8), pv::Tx_Result::OK);
        }
        ASSERT_EQ(joined(rig.memory.log).rfind("W WriteNoSnoop 4096 64; ", 0), 0u) << word;
        const pv::TransactionAttributes& down = rig.memory.attributes.at(0);
        EXPECT_EQ(down.masterId, 7u) << word;
        EXPECT_EQ(down.userFlags, 0x5Au) << word;
        EXPECT_EQ(down.serviceWord, 0x120u) << word;
        EXPECT_TRUE(down.attributeWord & pv::TransactionAttributes::PRIVILEGED) << word;
        EXPECT_FALSE(down.attributeWord & pv::TransactionAttributes::INSTRUCTION) << word;
    }
}

// A dirty system-domain line is left alone by maintenance and by a CleanInvalid from upstream
// (valid, dirty, nothing written), but a fill that takes its way writes it down first: dropping
// it would lose the only copy of its data.
TEST(NonSnoopingPaths, ADirtySystemLineGoesDownOnlyWhenItsWayIsTaken) {
    struct Case {
        const char* name;
        std::function<void(Rig&, pv::PVCacheMaintenance&, uint32_t entry)> act;
        bool taken;
    } cases[] = {
        {"by address", [](Rig&, pv::PVCacheMaintenance& m, uint32_t) { m.clean_and_invalidate_by_addr(0x2000, false); }, false},
        {"by set/way", [](Rig&, pv::PVCacheMaintenance& m, uint32_t e) { m.clean_and_invalidate_by_set_way(e, 0, false); }, false},
        {"all", [](Rig&, pv::PVCacheMaintenance& m, uint32_t) { m.clean_and_invalidate_all(); }, false},
        {"upstream CleanInvalid",
         [](Rig& rig, pv::PVCacheMaintenance&, uint32_t) {
             EXPECT_EQ(rig.access(true, CleanInvalid, kWbSys | (1u << 19), 0x2000, nullptr, 64), pv::Tx_Result::OK);
         },
         false},
        {"victim of a coherent fill", // another line of the one-way set
         [](Rig& rig, pv::PVCacheMaintenance&, uint32_t) {
             uint64_t other = 0;
             EXPECT_EQ(rig.access(true, ReadShared, kWbIsh, 0x2110, &other, 8), pv::Tx_Result::OK);
         },
         true},
    };
    for (const Case& c : cases) {
        Rig rig("256", {{"num_cache_ways", "1"}});
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        uint64_t v = 0x1122334455667788ull;
        ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbSys, 0x2010, &v, 8), pv::Tx_Result::OK);
        const uint32_t e = rig.entryOf(0x2010, kWbSys);
        ASSERT_NE(e, cache::kNoEntry);
        ASSERT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
        rig.memory.log.clear();
        c.act(rig, maintenance, e);
        const std::string log = joined(rig.memory.log);
        const uint64_t t = rig.engine().ram().tagOf(e);
        if (c.taken) {
            EXPECT_EQ(rig.memory.value(0x2010), v) << c.name;
            EXPECT_EQ(log.rfind("W WriteNoSnoop 8192 64; ", 0), 0u) << c.name << ": " << log;
            EXPECT_EQ(rig.entryOf(0x2010, kWbSys), cache::kNoEntry) << c.name;
        } else {
            EXPECT_EQ(log.find("W "), std::string::npos) << c.name << ": " << log;
            EXPECT_NE(rig.memory.value(0x2010), v) << c.name;
            EXPECT_EQ(rig.entryOf(0x2010, kWbSys), e) << c.name;
            EXPECT_TRUE((t & cache::tag::Valid) && (t & cache::tag::Dirty)) << c.name;
        }
    }
}

// A whole-line write into a newly taken entry is not compared with what the entry held before:
// memory has none of its bytes, so the line is Dirty and goes down when evicted, even when the
// bytes equal the old occupant's. Reads and writes served from lines are traced.
TEST(NonSnoopingPaths, WholeLineWritesIntoNewEntries) {
    Rig rig("256", {{"num_cache_ways", "1"}}); // four sets of one way
    Counted afterRead(rig.engine().statistics().entryAfterRead);
    Counted afterWrite(rig.engine().statistics().entryAfterWrite);
    std::vector<uint8_t> line(64, 0);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0x3000, line.data(), 64), pv::Tx_Result::OK); // zeros
    EXPECT_EQ(afterRead.n, 1);
    rig.memory.bytes[0x3100] = 0x33; // the write below must replace it
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0x3100, line.data(), 64), pv::Tx_Result::OK);
    EXPECT_EQ(afterWrite.n, 1);
    uint32_t e = rig.entryOf(0x3100, kWbNsh);
    ASSERT_NE(e, cache::kNoEntry);
    EXPECT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    rig.memory.log.clear();
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0x3000, &v, 8), pv::Tx_Result::OK); // same set
    EXPECT_EQ(joined(rig.memory.log), "W WriteNoSnoop 12544 64; R ReadNoSnoop 12288 64; ");
    EXPECT_EQ(rig.memory.bytes[0x3100], 0);
}

// A WriteBack of exactly one line allocates a dirty, shared entry; part of a line, or a line a
// snoop from below is working on, goes around the cache.
TEST(WriteBackPath, AllocatesWholeLinesOnly) {
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t bytes;
        bool duringSnoop, allocated;
    } cases[] = {
        {"a whole line", 0x3000, 64, false, true},
        {"half a line", 0x3000, 32, false, false},
        {"a line being snooped", 0x3000, 64, true, false},
    };
    for (const Case& c : cases) {
        Rig rig("65536", {{"reentrancy_support", "on"}});
        cache::GCache& g = rig.engine();
        Counted allocs(g.statistics().allocWrite), misses(g.statistics().writeMiss);
        std::vector<uint8_t> line(c.bytes, 0x42);
        pv::Tx_Result res = pv::Tx_Result::Undefined;
        if (c.duringSnoop) {
            // The upstream cache evicts its line while the cache passes a snoop from below up to it.
            rig.cpu.whileSnooped = [&] { res = rig.access(false, WriteBack, kWbIsh, c.address, line.data(), c.bytes); };
            ACE::SnoopRequest s;
            s.operation = ReadShared;
            s.first = c.address;
            s.last = c.address + 63;
            s.domain = ACE::adomain_t(1);
            rig.cache->aceSnoopRequest(0, &s);
        } else {
            res = rig.access(false, WriteBack, kWbIsh, c.address, line.data(), c.bytes);
        }
        EXPECT_EQ(res, pv::Tx_Result::OK) << c.what;
        uint32_t e = rig.entryOf(c.address, kWbIsh);
        EXPECT_EQ(e != cache::kNoEntry, c.allocated) << c.what;
        EXPECT_EQ(allocs.n, c.allocated ? 1 : 0) << c.what;
        EXPECT_EQ(misses.n, 1) << c.what;
        if (c.allocated) {
            uint64_t t = g.ram().tagOf(e);
            EXPECT_TRUE((t & cache::tag::Dirty) && !(t & cache::tag::Unique)) << c.what;
            EXPECT_TRUE(rig.memory.log.empty()) << joined(rig.memory.log);
        } else {
            EXPECT_EQ(joined(rig.memory.log), "W WriteNoSnoop 12288 " + std::to_string(c.bytes) + "; ") << c.what;
        }
    }
}

// Preloads of non-shareable lines take the non-snooping paths: a plain preload reads the line
// in (a miss traced as a preload), a make-unique one claims it without dirtying it and ends the
// reservations of other masters.
TEST(PreloadPath, NonShareableLines) {
    Rig rig;
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    Counted misses(rig.engine().statistics().readMiss), writeMisses(rig.engine().statistics().writeMiss);
    EXPECT_EQ(preload(maintenance, 0x4000, kWbNsh, false), pv::Tx_Result::OK);
    EXPECT_EQ(misses.n, 1);
    EXPECT_EQ(preload(maintenance, 0x4000, kWbNsh, false), pv::Tx_Result::OK); // a hit: nothing traced
    EXPECT_EQ(misses.n, 1);
    // The other master's reservation on the line goes with a make-unique preload.
    uint64_t v = 0;
    ASSERT_EQ(rig.access(rig.gpuPort, true, ReadNoSnoop, kWbNsh | (1u << 17), 0x4000, &v, 8, nullptr, 7),
              pv::Tx_Result::OK);
    EXPECT_EQ(preload(maintenance, 0x4000, kWbNsh, true), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(rig.gpuPort, false, WriteNoSnoop, kWbNsh | (1u << 17), 0x4000, &v, 8, nullptr, 7),
              pv::Tx_Result::EXCLUSIVEABORT);
    uint32_t e = rig.entryOf(0x4000, kWbNsh);
    ASSERT_NE(e, cache::kNoEntry);
    EXPECT_FALSE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    EXPECT_EQ(preload(maintenance, 0x5000, kWbNsh, true), pv::Tx_Result::OK);
    EXPECT_EQ(writeMisses.n, 1);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 16384 64; R ReadNoSnoop 20480 64; ");
}

// The caller's word of a preload gains the time its fill took below, as an access's latency
// does; a hit and a refused type add nothing.
TEST(PreloadPath, CallerHearsTheTimeBelow) {
    struct Case {
        const char* what;
        uint64_t address;
        uint32_t word;
        bool unique;
        pv::Tx_Result result;
        uint64_t added;
    } cases[] = {
        {"plain miss", 0x4000, kWbNsh, false, pv::Tx_Result::OK, 40},
        {"plain hit", 0x4000, kWbNsh, false, pv::Tx_Result::OK, 0},
        {"make-unique miss", 0x5000, kWbNsh, true, pv::Tx_Result::OK, 40},
        {"shareable miss", 0x6000, kWbIsh, false, pv::Tx_Result::OK, 40},
        {"device memory", 0x7000, 0x00, false, pv::Tx_Result::WONTPREFETCH, 0},
    };
    Rig rig;
    rig.engine().nonCoherentDownstream = true;
    rig.memory.readLatency = 40;
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        uint64_t word = 5;
        EXPECT_EQ(maintenance.preload(a, c.address, c.unique, word), c.result) << c.what;
        EXPECT_EQ(word, 5 + c.added) << c.what;
    }
}

// Debug reads never wait and change nothing: a held line answers at once; else upstream
// copies, else memory, with the bytes of writes still in flight laid over it.
TEST(DebugReads, SeeBytesStillInFlight) {
    struct Case {
        const char* what;
        const char* size;
        uint32_t writeWord, readWord;
        uint64_t address;
        uint32_t bytes;
        uint64_t expect[2];
        uint8_t flags;
        const char* log;
    } cases[] = {
        // The outstanding write of 0x6000-0x601f (bytes 0x5A) covers the whole read.
        {"sized, covered", "65536", 0x66, kWbNsh, 0x6008, 8, {0x5A5A5A5A5A5A5A5Aull, 0}, 9,
         "W WriteNoSnoop 24576 32; "},
        // A 16-byte read of which the first half is in the outstanding write.
        {"sized, half covered", "65536", 0x66, kWbNsh, 0x6018, 16, {0x5A5A5A5A5A5A5A5Aull, 0x1111111111111111ull},
         0, "W WriteNoSnoop 24576 32; R DebugRead 24600 16; "},
        {"zero-size, half covered", "0", kWbIsh, kWbIsh, 0x6018, 16,
         {0x5A5A5A5A5A5A5A5Aull, 0x1111111111111111ull}, 0, "W WriteNoSnoop 24576 32; R DebugRead 24600 16; "},
    };
    for (const Case& c : cases) {
        Rig rig(c.size);
        for (uint64_t a = 0x6000; a < 0x6040; ++a) rig.memory.bytes[a] = 0x11;
        std::vector<uint8_t> data(32, 0x5A);
        uint64_t got[2] = {0, 0};
        uint8_t flags = 0xFF;
        pv::Tx_Result seen = pv::Tx_Result::Undefined;
        rig.memory.duringWrite = [&] {
            seen = rig.access(rig.gpuPort, true, ReadNoSnoop, c.readWord | kDebug, c.address, got, c.bytes, &flags);
        };
        // The write goes around the cache (a type it does not allocate on writes, or no lines).
        ASSERT_EQ(rig.access(false, WriteNoSnoop, c.writeWord, 0x6000, data.data(), 32), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(seen, pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(got[0], c.expect[0]) << c.what;
        EXPECT_EQ(got[1], c.expect[1]) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
    }
}

TEST(DebugReads, HeldLinesUpstreamCopiesAndProbes) {
    Rig rig;
    uint64_t v = 0x99, got = 0;
    uint8_t flags = 0;
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0x7000, &v, 8), pv::Tx_Result::OK);
    rig.memory.log.clear();
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWbNsh | kDebug, 0x7000, &got, 8, &flags), pv::Tx_Result::OK);
    EXPECT_EQ(got, 0x99u);
    EXPECT_EQ(flags, 25); // held Unique: nothing asked, nothing read
    EXPECT_TRUE(rig.memory.log.empty());
    // A type the cache does not keep still sees the line it holds.
    got = 0;
    EXPECT_EQ(rig.access(true, ReadNoSnoop, 0x44 | kDebug, 0x7000, &got, 8, &flags), pv::Tx_Result::OK);
    EXPECT_EQ(got, 0x99u);
    EXPECT_EQ(flags, 9);
    EXPECT_TRUE(rig.memory.log.empty());
    // An upstream cache that holds the line dirty answers for it; memory is not read.
    rig.gpu.answer = RespDataTransfer | RespPassDirty;
    rig.gpu.fill = 0x3C;
    EXPECT_EQ(rig.access(true, ReadShared, kWbIsh | kDebug, 0x8000, &got, 8, &flags), pv::Tx_Result::OK);
    EXPECT_EQ(got, 0x3C3C3C3C3C3C3C3Cull);
    EXPECT_EQ(flags, RespDataTransfer | RespPassDirty);
    EXPECT_EQ(joined(rig.gpu.snoops), "DebugRead; ");
    EXPECT_EQ(rig.gpu.debugChannel, 1); // asked without disturbing it
    EXPECT_TRUE(rig.memory.log.empty());
    // Non-shareable: nobody is snooped.
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWbNsh | kDebug, 0x8000, &got, 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.gpu.snoops.size(), 1u);
    EXPECT_EQ(joined(rig.memory.log), "R DebugRead 32768 8; ");
    // A probe without beats that misses.
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWbNsh | kDebug, 0x9000, nullptr, 0), pv::Tx_Result::WONTPREFETCH);
}

// A walk over the holders answers, as its response, the flags of every holder that answered and
// the last attribute word one of them gave, whether or not a later holder gave one; through the
// snoop channels and the debug snoop channels alike.
TEST(HolderWalk, AnswersTheLastAttributeWordAHolderGave) {
    struct Case {
        const char* what;
        uint8_t cpuAnswer, gpuAnswer;
        uint32_t cpuWord, gpuWord;
        uint8_t response;
        uint32_t word;
    } cases[] = {
        {"the first holder's word, the second gives none", RespIsShared, 0, 0x6F, 0, RespIsShared, 0x6F},
        {"the second holder's word", 0, RespIsShared, 0x6F, 0x44, RespIsShared, 0x44},
        {"no holder gives one", RespIsShared, RespIsShared, 0, 0, RespIsShared, 0},
    };
    for (const Case& c : cases) {
        for (int way : {0, 1, 2}) { // the walk with its hazard record, the debug walk, the bare walk
            const bool debug = way == 1;
            Rig rig;
            rig.cpu.answer = c.cpuAnswer;
            rig.cpu.word = c.cpuWord;
            rig.gpu.answer = c.gpuAnswer;
            rig.gpu.word = c.gpuWord;
            ACE::SnoopRequest s;
            s.operation = CleanInvalid;
            s.first = 0x9000;
            s.last = 0x903F;
            s.ports[0] = 3;
            const uint64_t bitmap[4] = {3, 0, 0, 0};
            const pv::Tx_Result res = way == 0 ? rig.engine().snoopHoldersOfRange(s)
                                      : debug  ? rig.engine().snoopHoldersDirect(s)
                                               : cache::simple_upstream::snoopPorts(rig.engine(), s, bitmap);
            EXPECT_EQ(res, pv::Tx_Result(pv::Tx_Result::OK)) << c.what << (debug ? ", debug" : "");
            EXPECT_EQ(rig.cpu.snoops.size() + rig.gpu.snoops.size(), 2u) << c.what << (debug ? ", debug" : "");
            EXPECT_EQ(int(s.response), int(c.response)) << c.what << (debug ? ", debug" : "");
            EXPECT_EQ(s.responseWord, c.word) << c.what << (debug ? ", debug" : "");
            EXPECT_EQ(s.accumulatedWord, c.word) << c.what << (debug ? ", debug" : "");
        }
    }
}

// The fill's snoop: with no port left nothing is asked and nothing installed; a holder that gives
// its bytes has the line installed, Dirty as it passed it and Unique when it gave it up unshared.
TEST(HolderWalk, AFillsSnoopInstallsTheLineAHolderGave) {
    const struct {
        const char* what;
        uint64_t ports;
        uint8_t answer;
        bool installed, dirty, unique;
    } cases[] = {
        {"no port left", 0, RespDataTransfer, false, false, false},
        {"a holder without the bytes", 2, RespIsShared, false, false, false},
        {"a clean shared copy", 2, RespDataTransfer | RespIsShared, true, false, false},
        {"a dirty copy given up", 2, RespDataTransfer | RespPassDirty | RespWasUnique, true, true, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.gpu.answer = c.answer;
        rig.gpu.fill = 0x5A;
        cache::GCache& g = rig.engine();
        cache::RequestRecord r;
        r.operation = ReadShared;
        r.port = 0;
        r.address = 0xA000;
        r.beats = 8;
        r.sizeCode = 3;
        r.attributes.attributeWord = kWbIsh;
        r.key = g.lookupKeyForTransaction(r, r.set);
        const uint32_t e = r.set.first;
        ASSERT_FALSE(g.ram().tagOf(e) & cache::tag::Valid) << c.what;
        cache::GCache::SnoopSpace space;
        ACE::SnoopRequest& s =
            cache::GCache::buildSnoop(space, ReadShared, r, cache::lineRangeOf(r.key, g.geometry().lineMask), g.ram().dataOf(e));
        s.ports[0] = c.ports;
        uint8_t flags = 0xFF;
        EXPECT_EQ(g.snoopHoldersForFill(r, e, s, ReadShared, flags), pv::Tx_Result(pv::Tx_Result::OK)) << c.what;
        EXPECT_EQ(flags, c.ports ? c.answer : 0) << c.what;
        EXPECT_EQ(rig.gpu.snoops.size(), c.ports ? 1u : 0u) << c.what;
        const uint64_t t = g.ram().tagOf(e);
        EXPECT_EQ((t & cache::tag::Valid) != 0, c.installed) << c.what;
        if (c.installed) {
            EXPECT_EQ((t & cache::tag::Dirty) != 0, c.dirty) << c.what;
            EXPECT_EQ((t & cache::tag::Unique) != 0, c.unique) << c.what;
            EXPECT_EQ(g.ram().dataOf(e)[5], 0x5A) << c.what;
        }
    }
}

pv::FarAtomicRequest farAdd(uint64_t operand, uint8_t size = 8) {
    uint8_t bytes[16] = {};
    std::memcpy(bytes, &operand, 8);
    return pv::FarAtomicRequest(far_atomic::atomic_add, false, true, bytes, size);
}
uint64_t prior(const pv::FarAtomicRequest& fa) {
    uint64_t v = 0;
    std::memcpy(&v, fa.priorValue, 8);
    return v;
}

// Far atomics on lines this cache may hold: applied to the held line (it becomes dirty, nothing
// goes down), or, on memory it does not keep, executed at the slave side by a read and a write.
TEST(FarAtomics, AtTheCacheOrAtTheSlave) {
    struct Case {
        const char* what;
        uint32_t word;
        uint64_t address;
        bool heldFirst;
        uint64_t cached;   // the line's word after the add (0: not held)
        uint64_t memory;   // memory's word after the add
        const char* log;
    } cases[] = {
        {"a held write-back line", kWbNsh, 0xA000, true, 0x105, 0x100, ""},
        {"a write-back miss", kWbNsh, 0xA000, false, 0x105, 0x100, "R ReadNoSnoop 40960 64; "},
        {"normal non-cacheable, shareable", 0x22 | (1u << 8), 0xA000, false, 0, 0x105,
         "R Default 40960 8; W Default 40960 8; "},
        {"unaligned at the slave", 0x22 | (1u << 8), 0xA001, false, 0, 0x600,
         "R Default 40961 8; W Default 40961 8; "},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.memory.bytes[c.address] = 0x00;
        rig.memory.bytes[0xA000] = 0x00;
        rig.memory.bytes[0xA001] = 0x01;
        uint64_t base = c.address == 0xA000 ? 0x100 : 0x1;
        if (c.heldFirst) {
            uint64_t v = 0;
            ASSERT_EQ(rig.access(true, ReadNoSnoop, c.word, c.address, &v, 8), pv::Tx_Result::OK);
            rig.memory.log.clear();
        }
        Counted slave(rig.engine().statistics().atomicSlave), entry(rig.engine().statistics().entryAfterFarAtomic);
        pv::FarAtomicRequest fa = farAdd(5);
        rig.atomic(fa, c.word, c.address);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK)) << c.what;
        EXPECT_TRUE(fa.serviceFound) << c.what;
        EXPECT_EQ(prior(fa), base) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        uint32_t e = rig.entryOf(c.address, c.word);
        if (c.cached) {
            ASSERT_NE(e, cache::kNoEntry) << c.what;
            EXPECT_EQ(rig.lineWord(e, c.address & 63), c.cached) << c.what;
            EXPECT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
            EXPECT_EQ(entry.n, 1) << c.what;
        } else {
            EXPECT_EQ(slave.n, 1) << c.what;
            // The slave-side read and write carry the target bytes' metadata.
            for (uint32_t w : rig.memory.words) EXPECT_TRUE(w & pv::TransactionAttributes::HAS_METADATA) << c.what;
        }
        EXPECT_EQ(rig.memory.value(0xA000), c.memory) << c.what;
    }
}

// A far atomic performed at the slave reads its bytes into a buffer of its own: while the read is
// out, a debugger sees that buffer among the data in flight with the capability-tag state read
// with the bytes, as for any line in flight.
TEST(FarAtomics, TheSlaveSideReadIsInFlightWithItsTagState) {
    Rig rig("65536", {}, true);
    pv::PVCache_DebugRamPort port;
    port.connectTo(rig.component->findPort("debug_ram"));
    uint8_t before = 0;
    rig.tags->debugRead(0xA000, &before, 1);
    const uint8_t tagged = before ^ 0x20;
    rig.tags->debugWrite(0xA000, &tagged, 1);
    bool peeked = false;
    pv::PVCache_DebugLine seen;
    uint8_t data[16], status[2] = {0xEE, 0xEE};
    rig.memory.during = [&] {
        if (peeked) return; // the read only: the write that follows carries no tag state of its own
        pv::PVCache_DebugFilter l;
        l.kind = 1;
        l.selector = uint32_t(port.getAttribute(pv::PVCache_DebugRamPort::RamEntries, 0));
        seen.data = data;
        seen.length = 16;
        seen.status = status;
        seen.statusLength = 2;
        peeked = port.peekLine(l, seen);
    };
    // A 16-byte compare-and-swap that matches: its bytes are one granule.
    uint8_t operands[32] = {};
    operands[16] = 0x5A;
    pv::FarAtomicRequest fa(far_atomic::atomic_compare_and_swap, false, true, operands, 16);
    rig.atomic(fa, 0x22 | (1u << 8), 0xA000);
    rig.memory.during = nullptr;
    EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK));
    EXPECT_EQ(joined(rig.memory.log), "R Default 40960 16; W Default 40960 16; ");
    ASSERT_TRUE(peeked);
    EXPECT_TRUE(seen.inFlight);
    EXPECT_EQ(seen.address, 0xA000u);
    EXPECT_TRUE(seen.statusValid) << "the tag state is registered with the bytes";
    EXPECT_NE(int(status[0]), 0xEE) << "the tag state is shown";
    EXPECT_EQ(int(status[1]), 0xEE) << "one status byte for 16 bytes";
}

// A line's capability tags come into the cache with its fill and go back down with its
// write-back (a tag store below the cache): a tag the store holds survives the line's trip.
TEST(CapabilityTags, SurviveALinesTripThroughTheCache) {
    Rig rig("65536", {}, true);
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    auto stored = [&](uint64_t address) {
        uint8_t v = 0;
        rig.tags->debugRead(address, &v, 1);
        return v;
    };
    const uint8_t untagged = stored(0xC010);
    const uint8_t tagged = untagged ^ 0x20;
    rig.tags->debugWrite(0xC020, &tagged, 1);
    // The fill brings the line's tags: one per 16-byte granule.
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0xC000, &v, 8), pv::Tx_Result::OK);
    const uint32_t e = rig.entryOf(0xC000, kWbNsh);
    ASSERT_NE(e, cache::kNoEntry);
    const uint8_t* lineTags = rig.engine().ram().statusOf(e);
    EXPECT_EQ(lineTags[2] ^ lineTags[0], tagged ^ untagged);
    // A write makes the line dirty; the store forgets the tag meanwhile.
    v = 0x1234;
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0xC000, &v, 8), pv::Tx_Result::OK);
    rig.tags->debugWrite(0xC020, &untagged, 1);
    ASSERT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    // The write-back gives the store the line's tags again.
    maintenance.clean_and_invalidate_by_addr(0xC000, false);
    ASSERT_EQ(rig.entryOf(0xC000, kWbNsh), cache::kNoEntry);
    EXPECT_EQ(stored(0xC020), tagged);
    EXPECT_EQ(stored(0xC000), untagged);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 49152 64; W WriteNoSnoop 49152 64; ");
    // Both carry the metadata attribute.
    for (uint32_t w : rig.memory.words) EXPECT_TRUE(w & pv::TransactionAttributes::HAS_METADATA) << std::hex << w;
}

// A debug read served from a line the cache holds is a read of the line like any other: its
// metadata operation is asked over the line's tags (which the fill brought from the tag store).
TEST(CapabilityTags, ADebugReadFromALineGetsTheLinesTags) {
    Rig rig("65536", {}, true);
    uint8_t untagged = 0;
    rig.tags->debugRead(0xC010, &untagged, 1);
    const uint8_t tagged = untagged ^ 0x20;
    rig.tags->debugWrite(0xC010, &tagged, 1);
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0xC000, &v, 8), pv::Tx_Result::OK);
    ASSERT_NE(rig.entryOf(0xC000, kWbNsh), cache::kNoEntry);
    // The store forgets the tag: only the line's copy can answer it.
    rig.tags->debugWrite(0xC010, &untagged, 1);
    uint8_t got[1] = {0xEE};
    pv::MetaData::GetMetaDataOp get(got, false);
    pv::TransactionAttributes a;
    a.attributeWord = kWbNsh | kDebug;
    uint8_t status[1] = {0};
    pv::TransactionRecord r;
    r.aceOperation = ReadNoSnoop;
    r.data = reinterpret_cast<uint8_t*>(&v);
    r.sizeCode = 3;
    r.beatCount = 1;
    r.beatStatus = status;
    r.metadataOp = &get;
    rig.memory.log.clear();
    EXPECT_EQ(rig.cpuPort.generator()->readRecord(&a, 0xC010, r).value(), pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.memory.log), "") << "served from the line";
    EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << "the read's metadata operation never ran";
    EXPECT_EQ(got[0] & 0x20, tagged & 0x20);
}

// A metadata operation that notes the address of every beginning of it, wherever it is begun.
struct NotedOperation : pv::MetaData::MetaDataOpInterface {
    pv::MetaData::MetaDataOpInterface* inner = nullptr; // what the operation does, when anything
    std::vector<uint64_t> begun;
    bool acceptsRegion(const pv::MetaData::MetaDataRegion& r) override { return !inner || inner->acceptsRegion(r); }
    uint8_t checkAccess(const pv::MetaData::MetaDataOpContext& c) override {
        begun.push_back(c.address);
        return inner ? inner->checkAccess(c) : 3;
    }
    pv::Tx_Result applyToRegion(const pv::MetaData::MetaDataRegion& r, uint64_t a, uint64_t n,
                                pv::Tx_Result s) override {
        return inner ? inner->applyToRegion(r, a, n, s) : s;
    }
    pv::Tx_Result applyToAccess(const pv::MetaData::MetaDataOpContext& c, pv::Tx_Result s) override {
        return inner ? inner->applyToAccess(c, s) : s;
    }
};

// A request that goes around the cache takes its own metadata operation to the memory below: the
// tag store there begins it at the request's address, and a read gets the stored tag back, a
// write stores its tag. Misses that do not allocate, write-backs passed on, the cache without
// lines and the one whose state is not modelled. A line's fill carries the line's tags instead;
// the cache begins the request's operation over its line.
TEST(CapabilityTags, ARequestGoingAroundTheCacheTakesItsMetadataOperationDown) {
    constexpr uint64_t kAt = 0xD010; // the second granule of its line
    struct Case {
        const char* what;
        const char* size;
        bool modelled;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        bool fills; // the line is filled and the cache begins the operation
    } cases[] = {
        {"ReadNoSnoop miss of a type that does not allocate on reads", "65536", true, true, ReadNoSnoop, 0x99, false},
        {"ReadOnce miss of a type that does not allocate on reads", "65536", true, true, ReadOnce, 0x199, false},
        {"WriteNoSnoop miss of a type that does not allocate on writes", "65536", true, false, WriteNoSnoop, 0x55,
         false},
        {"WriteUnique miss of a type that does not allocate on writes", "65536", true, false, WriteUnique, 0x155,
         false},
        {"WriteBack of part of a line that misses", "65536", true, false, WriteBack, kWbIsh, false},
        {"WriteClean that misses", "65536", true, false, WriteClean, kWbIsh, false},
        {"ReadNoSnoop through the cache without lines", "0", true, true, ReadNoSnoop, kWbNsh, false},
        {"ReadShared through the cache without lines", "0", true, true, ReadShared, kWbIsh, false},
        {"WriteNoSnoop through the cache without lines", "0", true, false, WriteNoSnoop, kWbNsh, false},
        {"WriteBack through the cache without lines", "0", true, false, WriteBack, kWbIsh, false},
        {"ReadNoSnoop past a cache whose state is not modelled", "65536", false, true, ReadNoSnoop, kWbNsh, false},
        {"WriteNoSnoop past a cache whose state is not modelled", "65536", false, false, WriteNoSnoop, kWbNsh, false},
        {"ReadNoSnoop miss that fills its line", "65536", true, true, ReadNoSnoop, kWbNsh, true},
        // The line comes into a phantom entry, with its tags, and leaves with the read.
        {"ReadUnique miss", "65536", true, true, ReadUnique, kWbIsh, true},
        {"ReadUnique through the cache without lines", "0", true, true, ReadUnique, kWbIsh, true},
    };
    for (const Case& c : cases) {
        mfw::Params p;
        if (!c.modelled) p.emplace("cache_state_modelled", "false");
        Rig rig(c.size, p, true);
        uint8_t untagged = 0;
        rig.tags->debugRead(kAt, &untagged, 1);
        const uint8_t tagged = untagged ^ 0x20;
        rig.tags->debugWrite(kAt, &tagged, 1);
        uint8_t got[1] = {0xEE};
        const uint8_t toStore[1] = {untagged};
        pv::MetaData::GetMetaDataOp get(got, false);
        pv::MetaData::SetMetaDataOp set(toStore);
        NotedOperation seen;
        seen.inner = c.isRead ? static_cast<pv::MetaData::MetaDataOpInterface*>(&get) : &set;
        pv::TransactionAttributes a;
        a.attributeWord = c.word | pv::TransactionAttributes::HAS_METADATA;
        uint64_t data = 0x77;
        uint8_t status[1] = {0};
        pv::TransactionRecord r;
        r.aceOperation = c.op;
        r.data = reinterpret_cast<uint8_t*>(&data);
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &seen;
        const pv::Tx_Result res = c.isRead ? rig.cpuPort.generator()->readRecord(&a, kAt, r)
                                           : rig.cpuPort.generator()->writeRecord(&a, kAt, r);
        EXPECT_EQ(res.value(), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(seen.begun, std::vector<uint64_t>{kAt}) << c.what << ": " << joined(rig.memory.log);
        uint8_t stored = 0;
        rig.tags->debugRead(kAt, &stored, 1);
        if (c.fills) {
            EXPECT_EQ(got[0] & 0x20, tagged & 0x20) << c.what << ": the fill brought the line's tags";
            EXPECT_EQ(stored, tagged) << c.what;
        } else if (c.isRead) {
            EXPECT_EQ(get.status, pv::MetaData::SUCCESS) << c.what;
            EXPECT_EQ(got[0], tagged) << c.what << ": the stored tag";
        } else {
            EXPECT_EQ(set.status, pv::MetaData::SUCCESS) << c.what;
            EXPECT_EQ(stored & 0x20, untagged & 0x20) << c.what << ": the tag the write stores";
        }
    }
}

// A read around the cache that is cut at a line boundary: the tag store begins the operation
// for the first line's piece only, whose tags land where the access begins; the operation, which
// counts its tags from the access's first byte, never gets the second line's at the first's place.
TEST(CapabilityTags, AnAccessCutAtALineBoundaryTakesItsOperationDownWithItsFirstPiece) {
    Rig rig("65536", {}, true);
    uint8_t before[2] = {};
    rig.tags->debugRead(0xD030, &before[0], 1);
    rig.tags->debugRead(0xD040, &before[1], 1);
    const uint8_t first = before[0] ^ 0x20, second = before[1];
    rig.tags->debugWrite(0xD030, &first, 1);
    uint8_t got[2] = {0xEE, 0xEE};
    pv::MetaData::GetMetaDataOp get(got, false);
    NotedOperation seen;
    seen.inner = &get;
    pv::TransactionAttributes a;
    a.attributeWord = 0x99 | pv::TransactionAttributes::HAS_METADATA;
    uint64_t data[4] = {};
    uint8_t status[4] = {};
    pv::TransactionRecord r;
    r.aceOperation = ReadNoSnoop;
    r.data = reinterpret_cast<uint8_t*>(data);
    r.sizeCode = 3;
    r.beatCount = 4;
    r.beatStatus = status;
    r.metadataOp = &seen;
    ASSERT_EQ(rig.cpuPort.generator()->readRecord(&a, 0xD030, r).value(), pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 53296 16; R ReadNoSnoop 53312 16; ");
    EXPECT_EQ(seen.begun, std::vector<uint64_t>{0xD030});
    EXPECT_EQ(got[0], first);
    EXPECT_NE(got[0], second) << "the second line's tag at the first one's place";
}

// Dataless operations passed on reach the memory below with the request's metadata operation;
// those the cache makes for the line after its snoops carry none.
TEST(CapabilityTags, ADatalessOperationPassedOnTakesItsMetadataOperationDown) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word;
        const char* below;
        bool carried;
    } cases[] = {
        {"non-shareable MakeInvalid passed on", MakeInvalid, kWbNsh, "R MakeInvalid 36880 0; ", true},
        {"CleanInvalid passed on", CleanInvalid, kWbIsh, "R CleanInvalid 36880 0; ", true},
        {"CleanShared passed on", CleanShared, kWbIsh, "R CleanShared 36880 0; ", true},
        {"shareable MakeInvalid sent for the line after the snoops", MakeInvalid, kWbIsh, "R MakeInvalid 36864 64; ",
         false},
    };
    for (const Case& c : cases) {
        cache_rig::Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}}, 0xFFFFFF);
        rig.cache->engine().nonCoherentDownstream = false; // the side below takes maintenance
        NotedOperation seen;
        pv::TransactionAttributes a;
        a.attributeWord = c.word | pv::TransactionAttributes::HAS_METADATA;
        pv::TransactionRecord r;
        r.aceOperation = c.op;
        r.sizeCode = 3;
        r.beatCount = 0;
        r.metadataOp = &seen;
        EXPECT_EQ(rig.master.generator()->readRecord(&a, 0x9010, r).value(), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.below) << c.what;
        ASSERT_EQ(rig.memory.metadataOps.size(), 1u) << c.what;
        EXPECT_EQ(rig.memory.metadataOps[0], c.carried ? &seen : nullptr) << c.what;
    }
}

TEST(FarAtomics, FaultsMended) {
    // An atomic crossing a line is never applied to the held line: the line is cleaned out and
    // the atomic runs on memory.
    {
        Rig rig;
        uint64_t v = 0x0102030405060708ull;
        ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbNsh, 0xB038, &v, 8), pv::Tx_Result::OK); // dirty, held
        rig.memory.log.clear();
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbNsh, 0xB03C);
        EXPECT_EQ(joined(rig.memory.log),
                  "W WriteNoSnoop 45056 64; R Default 45116 8; W Default 45116 8; ");
        EXPECT_EQ(rig.entryOf(0xB000, kWbNsh), cache::kNoEntry);
        EXPECT_EQ(prior(fa), 0x01020304u);
        EXPECT_EQ(rig.memory.value(0xB03C), 0x01020305u);
    }
    // Write-through memory: the atomic changes the clean line and is performed on memory too,
    // both from the same value; the prior value is memory's.
    {
        Rig rig;
        rig.engine().policy().writeThroughMask = 0xFFFF;
        rig.memory.bytes[0xC000] = 0x40;
        uint64_t v = 0;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0xC000, &v, 8), pv::Tx_Result::OK);
        rig.memory.log.clear();
        pv::FarAtomicRequest fa = farAdd(2);
        rig.atomic(fa, kWbNsh, 0xC000);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK));
        EXPECT_EQ(prior(fa), 0x40u);
        EXPECT_EQ(joined(rig.memory.log), "R Default 49152 8; W Default 49152 8; ");
        EXPECT_EQ(rig.memory.value(0xC000), 0x42u);
        uint32_t e = rig.entryOf(0xC000, kWbNsh);
        EXPECT_EQ(rig.lineWord(e, 0), 0x42u);
        EXPECT_FALSE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    }
    // A dropped atomic is answered ABORT in its own record, and counted.
    {
        Rig rig;
        rig.engine().policy().dropOnFailedAllocation = true;
        rig.memory.failReads = true;
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbNsh, 0xD000);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::ABORT));
        EXPECT_EQ(rig.engine().droppedWrites, 1u);
    }
}

TEST(FarAtomics, PassedOnResetAndMalformed) {
    // A coherent downstream side gets the service request itself.
    {
        Rig rig;
        rig.engine().nonCoherentDownstream = false;
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, 0x22 | (1u << 8), 0xE000);
        EXPECT_EQ(joined(rig.memory.log), "S 57344; ");
        EXPECT_TRUE(fa.serviceFound);
    }
    // A malformed atomic is read at the slave side but neither applied nor written.
    {
        Rig rig;
        Counted slave(rig.engine().statistics().atomicSlave);
        pv::FarAtomicRequest fa = farAdd(1, 3);
        rig.atomic(fa, 0x22 | (1u << 8), 0xE000);
        EXPECT_EQ(joined(rig.memory.log), "R Default 57344 3; ");
        EXPECT_FALSE(fa.serviceFound);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::ABORT));
        EXPECT_EQ(slave.n, 1);
    }
    // Held in reset: refused, even as a debug access.
    {
        Rig rig;
        mfw::Signal pin;
        pin.connectTo(rig.component->findPort("reset_in"));
        pin.setValue(mfw::Signal::Set);
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbNsh | kDebug, 0xE000);
        EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::ABORT));
        EXPECT_TRUE(rig.memory.log.empty());
    }
}

// Every atomic performed changes its bytes, whatever value it leaves there: at the slave side
// the bytes go back down, on a held line the line changes; the atomic's metadata operation is
// asked over the tags of its bytes on both roads. A metadata operation of no bytes is well formed
// and changes the line, but no executor performs it, so its request reads ABORT.
TEST(FarAtomics, EveryPerformedAtomicChangesItsBytes) {
    const uint32_t kNormalNonCacheable = 0x22 | (1u << 8);
    uint8_t cas[16] = {0x77, 0, 0, 0, 0, 0, 0, 0, 0x88};
    struct Case {
        const char* what;
        pv::FarAtomicRequest fa;
        uint32_t word;
        bool heldFirst;
        const char* log;
        pv::Tx_Result::Code result = pv::Tx_Result::OK;
    } cases[] = {
        {"an add of 0 at the slave side", farAdd(0), kNormalNonCacheable, false,
         "R Default 57344 8; W Default 57344 8; "},
        {"a failing compare-and-swap at the slave side",
         pv::FarAtomicRequest(far_atomic::atomic_compare_and_swap, false, true, cas, 8), kNormalNonCacheable, false,
         "R Default 57344 8; W Default 57344 8; "},
        {"an add of 0 on a held line", farAdd(0), kWbNsh, true, ""},
        {"a metadata operation of no bytes on a held line",
         pv::FarAtomicRequest(far_atomic::atomic_metadata_op, false, false, nullptr, 0), kWbNsh, true, "",
         pv::Tx_Result::ABORT},
    };
    for (Case& c : cases) {
        Rig rig;
        if (c.heldFirst) {
            uint64_t v = 0;
            ASSERT_EQ(rig.access(true, ReadNoSnoop, c.word, 0xE000, &v, 8), pv::Tx_Result::OK) << c.what;
            rig.memory.log.clear();
        }
        NotedOperation seen;
        rig.atomic(c.fa, c.word, 0xE000, &seen);
        EXPECT_EQ(pv::getTransactionResult(c.fa), pv::Tx_Result(c.result)) << c.what;
        EXPECT_TRUE(c.fa.serviceFound) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        EXPECT_EQ(seen.begun, std::vector<uint64_t>{0xE000}) << c.what;
        EXPECT_EQ(rig.memory.value(0xE000), 0u) << c.what;
        if (c.heldFirst) {
            const uint32_t e = rig.entryOf(0xE000, c.word);
            ASSERT_NE(e, cache::kNoEntry) << c.what;
            EXPECT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty) << c.what;
        }
    }
}

} // namespace

namespace {

// Shareable far atomics (PseudoWriteOnce): a held shared line is made unique first (the other
// holders give it up, a coherent memory side is told); without a line an upstream dirty copy
// reaches memory before, or together with, the atomic.
TEST(FarAtomics, ShareableLinesAndUpstreamCopies) {
    struct Case {
        const char* what;
        const char* size;
        bool coherentBelow;
        uint8_t answer;
        const char* log;
        uint64_t memory; // memory's word at 0x9000 afterwards
    } cases[] = {
        {"held shared, coherent below", "65536", true, 0, "R CleanUnique 36864 64; ", 0},
        {"zero-size, dirty upstream, coherent below", "0", true, RespDataTransfer | RespPassDirty,
         "W WriteBack 36864 64; S 36864; ", 0x5A5A5A5A5A5A5A5Aull},
        {"zero-size, dirty upstream, not coherent below", "0", false, RespDataTransfer | RespPassDirty,
         "W WriteNoSnoop 36864 64; ", 0x5A5A5A5A5A5A5A5Bull},
    };
    for (const Case& c : cases) {
        Rig rig(c.size);
        cache::GCache& g = rig.engine();
        g.nonCoherentDownstream = !c.coherentBelow;
        uint32_t e = cache::kNoEntry;
        if (!rig.cache->isZeroSize()) {
            uint64_t v = 0x10;
            ASSERT_EQ(rig.access(false, WriteNoSnoop, kWbIsh, 0x9000, &v, 8), pv::Tx_Result::OK);
            e = rig.entryOf(0x9000, kWbIsh);
            ASSERT_NE(e, cache::kNoEntry);
            g.ram().tagRef(e) &= ~(cache::tag::Unique | cache::tag::Dirty); // held shared and clean
            rig.memory.log.clear();
            rig.gpu.snoops.clear(); // the allocating write's own snoop
        }
        rig.gpu.answer = c.answer;
        rig.gpu.fill = 0x5A;
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, kWbIsh, 0x9000);
        EXPECT_EQ(joined(rig.gpu.snoops), "CleanInvalid; ") << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        EXPECT_EQ(rig.memory.value(0x9000), c.memory) << c.what;
        EXPECT_TRUE(fa.serviceFound) << c.what;
        if (e != cache::kNoEntry) {
            uint64_t t = g.ram().tagOf(e);
            EXPECT_TRUE((t & cache::tag::Unique) && (t & cache::tag::Dirty)) << c.what;
            EXPECT_EQ(rig.lineWord(e, 0), 0x11u) << c.what;
            EXPECT_EQ(prior(fa), 0x10u) << c.what;
        }
    }
}

// A shareable far atomic that misses takes its line as a coherent write does: the holders are
// asked with ReadUnique and a coherent memory side fills the line with ReadUnique (no claim
// after it); the atomic lands in the line,
// which ends Unique and Dirty.
TEST(FarAtomics, AShareableMissTakesItsLineUnique) {
    Rig rig;
    rig.engine().nonCoherentDownstream = false;
    rig.memory.bytes[0x9000] = 0x10;
    pv::FarAtomicRequest fa = farAdd(1);
    rig.atomic(fa, kWbIsh, 0x9000);
    EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK));
    EXPECT_EQ(joined(rig.gpu.snoops), "ReadUnique; ");
    EXPECT_EQ(joined(rig.memory.log), "R ReadUnique 36864 64; ");
    const uint32_t e = rig.entryOf(0x9000, kWbIsh);
    ASSERT_NE(e, cache::kNoEntry);
    const uint64_t t = rig.engine().ram().tagOf(e);
    EXPECT_TRUE((t & cache::tag::Unique) && (t & cache::tag::Dirty));
    EXPECT_EQ(rig.lineWord(e, 0), 0x11u);
    EXPECT_EQ(prior(fa), 0x10u);
}

// The numbers of each record a listener hears, by field name (blocks by their length).
struct FieldsHeard {
    struct Record {
        std::map<std::string, uint64_t> values;
        std::map<std::string, std::vector<uint8_t>> blocks;
    };
    RZO::v1::EventClass* ec;
    std::vector<Record> records;
    static void keep(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
        Record out;
        for (uint32_t i = 0; i < k->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = k->getField(i);
            const uint8_t* at = record + k->getFieldOffset(i);
            if (f->getSize() == 0) {
                uint16_t n;
                std::memcpy(&n, at - 2, 2);
                out.blocks[f->getName()].assign(at, at + n);
                continue;
            }
            uint64_t v = 0;
            std::memcpy(&v, at, f->getSize() < 8 ? f->getSize() : 8);
            out.values[f->getName()] = v;
        }
        static_cast<FieldsHeard*>(user)->records.push_back(std::move(out));
    }
    explicit FieldsHeard(mfw::EventSourceBase& s) : ec(s.getEventClass((1u << s.getNumFields()) - 1)) {
        ec->RegisterCallback(&keep, this);
    }
    ~FieldsHeard() { ec->UnregisterCallback(&keep, this); }
};

// The entry trace of an atomic applied to a held line names that line twice: as the entry's and
// as the transaction's start, which is the first byte of the atomic's line, not its own address.
TEST(FarAtomics, TheEntryTraceStartsAtTheAtomicsLine) {
    Rig rig;
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0xA000, &v, 8), pv::Tx_Result::OK);
    FieldsHeard entry(rig.engine().statistics().entryAfterFarAtomic);
    pv::FarAtomicRequest fa = farAdd(5);
    rig.atomic(fa, kWbNsh, 0xA008);
    EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::OK));
    ASSERT_EQ(entry.records.size(), 1u);
    EXPECT_EQ(entry.records[0].values.at("entry_begin_address"), 0xA000u);
    EXPECT_EQ(entry.records[0].values.at("trans_begin_address"), 0xA000u);
    EXPECT_EQ(entry.records[0].blocks.at("data").size(), 8u);
}

// An upstream dirty copy taken for an atomic on a line this cache does not keep, with a side
// below that is not coherent: the atomic is performed on the passed line, which goes down whole
// with it. No line of the cache had the atomic applied, so the entry trace stays silent.
TEST(FarAtomics, APassedLineTakesTheAtomicWithoutAnEntryTrace) {
    struct Case {
        const char* what;
        const char* size;
        uint32_t word;
    } cases[] = {
        {"zero-size", "0", kWbIsh},
        {"sized, a memory type it does not keep", "65536", 0x44u | (1u << 8)},
    };
    for (const Case& c : cases) {
        Rig rig(c.size);
        rig.engine().nonCoherentDownstream = true;
        rig.gpu.answer = RespDataTransfer | RespPassDirty;
        rig.gpu.fill = 0x5A;
        FieldsHeard entry(rig.engine().statistics().entryAfterFarAtomic);
        Counted slave(rig.engine().statistics().atomicSlave);
        pv::FarAtomicRequest fa = farAdd(1);
        rig.atomic(fa, c.word, 0x9000);
        EXPECT_EQ(joined(rig.gpu.snoops), "CleanInvalid; ") << c.what;
        EXPECT_EQ(joined(rig.memory.log), "W WriteNoSnoop 36864 64; ") << c.what;
        EXPECT_EQ(rig.memory.value(0x9000), 0x5A5A5A5A5A5A5A5Bull) << c.what;
        EXPECT_EQ(prior(fa), 0x5A5A5A5A5A5A5A5Aull) << c.what;
        EXPECT_TRUE(fa.serviceFound) << c.what;
        EXPECT_EQ(entry.records.size(), 0u) << c.what;
        EXPECT_EQ(slave.n, 0) << c.what;
    }
}

// The zero-size cache runs a non-shareable far atomic at the slave side; with state modelling
// off the atomic still ends the exclusive reservations it hits.
TEST(FarAtomics, ZeroSizeAndModellingOff) {
    Rig rig("0");
    rig.memory.bytes[0xF000] = 9;
    pv::FarAtomicRequest fa = farAdd(1);
    rig.atomic(fa, kWbIsh, 0xF000);
    EXPECT_EQ(joined(rig.memory.log), "R Default 61440 8; W Default 61440 8; ");
    EXPECT_EQ(rig.memory.value(0xF000), 10u);
    Rig off("65536", {{"cache_state_modelled", "false"}});
    pv::ExclusiveMonitor::Impl& m = off.cache->modellingOffMonitor();
    m.reserveMonitor(m.findOrAllocateMonitor(3), 3, false, 0xF000 & m.config.granule_mask, 3, 0xF000, 0);
    ASSERT_TRUE(m.monitors()[0].isExclusiveFor(3));
    pv::FarAtomicRequest other = farAdd(1);
    off.atomic(other, kWbIsh, 0xF000);
    EXPECT_FALSE(m.monitors()[0].isExclusiveFor(3));
    EXPECT_TRUE(other.serviceFound); // executed past the cache
}

} // namespace

namespace {

// Write-through memory: a store-exclusive that succeeds in the cache also goes down as an
// ordinary write; one without its reservation fails here and sends nothing.
TEST(NonSnoopingPaths, WriteThroughStoreExclusive) {
    Rig rig;
    rig.engine().policy().writeThroughMask = 0xFFFF;
    const uint32_t exclusive = kWbNsh | (1u << 17);
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, exclusive, 0xC000, &v, 8), pv::Tx_Result::OK);
    rig.memory.log.clear();
    v = 0x77;
    EXPECT_EQ(rig.access(false, WriteNoSnoop, exclusive, 0xC000, &v, 8), pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.memory.log), "W WriteNoSnoop 49152 8; ");
    EXPECT_EQ(rig.memory.value(0xC000), 0x77u);
    uint32_t e = rig.entryOf(0xC000, kWbNsh);
    EXPECT_EQ(rig.lineWord(e, 0), 0x77u);
    EXPECT_FALSE(rig.engine().ram().tagOf(e) & cache::tag::Dirty);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, exclusive, 0xC000, &v, 8), pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(rig.memory.log.size(), 1u);
}

// A store-exclusive to another line than the reservation's fails and ends the reservation: the
// store-exclusive to the reserved line that follows fails too, unless the mismatch rule is off.
TEST(NonSnoopingPaths, StoreExclusiveToAnotherLineEndsTheReservation) {
    for (bool clears : {true, false}) {
        Rig rig;
        rig.engine().reservationRules.stexAddressMismatch = clears;
        const uint32_t exclusive = kWbNsh | (1u << 17);
        uint64_t v = 0;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0xD000, &v, 8), pv::Tx_Result::OK);
        ASSERT_EQ(rig.access(true, ReadNoSnoop, exclusive, 0xC000, &v, 8), pv::Tx_Result::OK);
        EXPECT_EQ(rig.access(false, WriteNoSnoop, exclusive, 0xD000, &v, 8), pv::Tx_Result::EXCLUSIVEABORT) << clears;
        EXPECT_EQ(rig.access(false, WriteNoSnoop, exclusive, 0xC000, &v, 8),
                  clears ? pv::Tx_Result::EXCLUSIVEABORT : pv::Tx_Result::OK)
            << clears;
    }
}

} // namespace

namespace {

// A plain store to a reserved line ends the reservation, whoever stores (the reserving master
// too); a debug write ends none.
TEST(NonSnoopingPaths, StoresToAReservedLineEndItsReservation) {
    struct Case {
        const char* what;
        uint32_t master, extraBits;
        pv::Tx_Result storeExclusive;
    } cases[] = {
        {"a store from the reserving master", 0, 0, pv::Tx_Result::EXCLUSIVEABORT},
        {"a store from another master", 7, 0, pv::Tx_Result::EXCLUSIVEABORT},
        {"a debug write", 0, pv::TransactionAttributes::DEBUG, pv::Tx_Result::OK},
    };
    for (const Case& c : cases) {
        Rig rig;
        const uint32_t exclusive = kWbNsh | (1u << 17);
        uint64_t v = 0, w = 0x55;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, exclusive, 0xC000, &v, 8), pv::Tx_Result::OK) << c.what;
        ASSERT_EQ(rig.access(rig.cpuPort, false, WriteNoSnoop, kWbNsh | c.extraBits, 0xC008, &w, 8, nullptr, c.master),
                  pv::Tx_Result::OK)
            << c.what;
        EXPECT_EQ(rig.access(false, WriteNoSnoop, exclusive, 0xC000, &v, 8), c.storeExclusive) << c.what;
    }
    // A store-exclusive without bytes to another line held here stores nothing and is not
    // checked: the reservation stays.
    Rig rig;
    const uint32_t exclusive = kWbNsh | (1u << 17);
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWbNsh, 0xC040, &v, 8), pv::Tx_Result::OK);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, exclusive, 0xC000, &v, 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, exclusive, 0xC040, nullptr, 0), pv::Tx_Result::WONTPREFETCH);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, exclusive, 0xC000, &v, 8), pv::Tx_Result::OK);
}

// Shareable preloads ask the other holders first: a dirty upstream copy supplies the line. A
// make-unique preload takes the line as a coherent write does: a miss asks the holders and reads
// below with ReadUnique, with no miss trace; a line held shared is taken from the others and
// claimed below.
TEST(PreloadPath, ShareableLinesAskTheOtherHolders) {
    struct Case {
        const char* what;
        bool unique, coherentBelow;
        uint8_t answer;
        const char* snoops;
        const char* log;
        bool dirty, heldShared = false;
    } cases[] = {
        {"unique, held shared, coherent below", true, true, 0, "CleanInvalid; CleanInvalid; ",
         "R CleanUnique 40960 64; ", false, true},
        {"plain, nobody holds it", false, false, 0, "ReadShared; ReadShared; ", "R ReadNoSnoop 40960 64; ", false},
        // The first copy that comes ends a read snoop.
        {"plain, dirty upstream", false, false, RespDataTransfer | RespPassDirty, "ReadShared; ", "", true},
        {"unique, dirty upstream", true, false, RespDataTransfer | RespPassDirty, "ReadUnique; ReadUnique; ", "", true},
        {"unique, coherent below", true, true, 0, "ReadUnique; ReadUnique; ", "R ReadUnique 40960 64; ", false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.engine().nonCoherentDownstream = !c.coherentBelow;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        if (c.heldShared) {
            ASSERT_EQ(preload(maintenance, 0xA000, kWbIsh, false), pv::Tx_Result::OK);
            rig.engine().ram().tagRef(rig.entryOf(0xA000, kWbIsh)) &= ~cache::tag::Unique;
            rig.cpu.snoops.clear();
            rig.gpu.snoops.clear();
            rig.memory.log.clear();
        }
        rig.cpu.answer = rig.gpu.answer = c.answer;
        rig.cpu.fill = rig.gpu.fill = 0x5A;
        Counted writeMisses(rig.engine().statistics().writeMiss);
        EXPECT_EQ(preload(maintenance, 0xA000, kWbIsh, c.unique), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(writeMisses.n, 0) << c.what;
        EXPECT_EQ(joined(rig.cpu.snoops) + joined(rig.gpu.snoops), c.snoops) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        uint32_t e = rig.entryOf(0xA000, kWbIsh);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        uint64_t t = rig.engine().ram().tagOf(e);
        EXPECT_EQ((t & cache::tag::Dirty) != 0, c.dirty) << c.what;
        if (c.unique) { EXPECT_TRUE(t & cache::tag::Unique) << c.what; }
        if (c.answer) { EXPECT_EQ(rig.lineWord(e, 0), 0x5A5A5A5A5A5A5A5Aull) << c.what; }
    }
}

// A shareable preload that misses takes its line as a read miss does: a holder that gave its
// copy up Unique leaves the line Unique here, and a holder's Error without data still lets memory
// fill it.
TEST(PreloadPath, AShareableMissFillsAsAReadMissDoes) {
    struct Case {
        const char* what;
        uint8_t answer;
        const char* log;
        bool unique;
    } cases[] = {
        {"a Unique copy handed over", RespDataTransfer | RespWasUnique, "", true},
        {"a shared copy handed over", RespDataTransfer | RespWasUnique | RespIsShared, "", false},
        {"an Error without data", RespError, "R ReadShared 40960 64; ", true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.engine().nonCoherentDownstream = false;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        rig.gpu.answer = c.answer;
        rig.gpu.fill = 0x5A;
        EXPECT_EQ(preload(maintenance, 0xA000, kWbIsh, false), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.log) << c.what;
        uint32_t e = rig.entryOf(0xA000, kWbIsh);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        EXPECT_EQ((rig.engine().ram().tagOf(e) & cache::tag::Unique) != 0, c.unique) << c.what;
    }
}

} // namespace

namespace {

using namespace ACE;
using namespace access_rig;

// The zero-size cache's ReadUnique shows the line it passed through its phantom entry, whether
// memory or another holder supplied it.
TEST(ZeroSizeReadUnique, TracesTheLineItHandsOver) {
    struct Case {
        const char* what;
        uint8_t answer;
    } cases[] = {{"fetched from memory", 0}, {"handed over by the other master", RespDataTransfer | RespWasUnique}};
    for (const Case& c : cases) {
        Rig rig("0");
        rig.gpu.answer = c.answer;
        rig.gpu.fill = 0x5A;
        rig.memory.bytes[0x5000] = 0x11;
        Counted afterRead(rig.engine().statistics().entryAfterRead);
        uint64_t v = 0;
        ASSERT_EQ(rig.access(true, ReadUnique, kWbIsh, 0x5000, &v, 8), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(v & 0xFF, c.answer ? 0x5Au : 0x11u) << c.what;
        EXPECT_EQ(afterRead.n, 1) << c.what;
    }
}

// Addresses have 56 bits: an access the cache serves whose bytes run past the top is refused, and
// nothing lands at address 0. (The zero-size cache routes non-shareable accesses past itself.)
TEST(AccessesAtTheTop, AnAccessRunningPast56BitsIsRefused) {
    struct Case {
        const char* size;
        uint32_t word;
    } cases[] = {{"65536", kWbNsh}, {"65536", kWbIsh}, {"0", kWbIsh}};
    for (const Case& c : cases) {
        const char* size = c.size;
        const uint32_t word = c.word;
        {
            Rig rig(size);
            uint64_t data[2] = {0x1111111111111111u, 0x2222222222222222u};
            EXPECT_EQ(rig.access(false, WriteNoSnoop, word, 0xFFFFFFFFFFFFF8u, data, 16), pv::Tx_Result::ABORT)
                << size << " " << word;
            EXPECT_EQ(joined(rig.memory.log).find("ReadNoSnoop 0 64"), std::string::npos) << "no line at 0 is taken";
            EXPECT_EQ(joined(rig.memory.log).find("72057594037927936"), std::string::npos) << "nothing past the top";
            uint64_t v = 0;
            ASSERT_EQ(rig.access(true, ReadNoSnoop, word, 0, &v, 8), pv::Tx_Result::OK);
            EXPECT_EQ(v, 0u) << size << " " << word;
            EXPECT_EQ(rig.memory.value(0), 0u) << size << " " << word;
            // The last line of the space itself is served.
            EXPECT_EQ(rig.access(false, WriteNoSnoop, word, 0xFFFFFFFFFFFFF0u, data, 16), pv::Tx_Result::OK)
                << size << " " << word;
        }
    }
}

// A debug write reaches the line held here and memory; the other masters' copies are told over
// their debug channels unless the line is Unique here, and a non-shareable one tells nobody.
TEST(DebugWrites, ReachTheLineMemoryAndTheOtherCopies) {
    struct Case {
        const char* what;
        const char* size;
        uint32_t word;
        bool heldFirst;
        int debugSnoops;
    } cases[] = {
        {"zero-size, shareable", "0", kWbIsh, false, 1},
        {"sized, not held, shareable", "65536", kWbIsh, false, 1},
        {"sized, held Unique", "65536", kWbIsh, true, 0},
        {"sized, non-shareable", "65536", kWbNsh, false, 0},
    };
    for (const Case& c : cases) {
        Rig rig(c.size);
        uint64_t v = 0x1111;
        if (c.heldFirst) { ASSERT_EQ(rig.access(false, Default, c.word, 0x6000, &v, 8), pv::Tx_Result::OK) << c.what; }
        v = 0xDEB6;
        ASSERT_EQ(rig.access(false, Default, c.word | kDebug, 0x6000, &v, 8), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(rig.gpu.debugChannel, c.debugSnoops) << c.what;
        EXPECT_EQ(rig.memory.value(0x6000), 0xDEB6u) << c.what;
        if (c.heldFirst) {
            const uint32_t e = rig.entryOf(0x6000, c.word);
            ASSERT_NE(e, cache::kNoEntry) << c.what;
            EXPECT_EQ(rig.lineWord(e, 0), 0xDEB6u) << c.what;
            EXPECT_TRUE(rig.engine().ram().tagOf(e) & cache::tag::Dirty) << c.what << ": the line keeps its state";
        }
    }
}

// A debug write meeting a write the zero-size cache still has on its way down: the write lands
// with the debugger's bytes, so the debugger's value is what memory keeps.
TEST(DebugWrites, ReachTheWritesInFlight) {
    Rig rig("0");
    uint64_t debugValue = 0xDEB6;
    rig.memory.duringWrite = [&] {
        ASSERT_EQ(rig.access(rig.gpuPort, false, Default, kWbIsh | kDebug, 0x7000, &debugValue, 8), pv::Tx_Result::OK);
    };
    uint64_t v = 0x1111;
    ASSERT_EQ(rig.access(false, WriteUnique, kWbIsh, 0x7000, &v, 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.memory.log.size(), 2u) << joined(rig.memory.log);
    EXPECT_EQ(rig.memory.value(0x7000), 0xDEB6u) << joined(rig.memory.log);
}

} // namespace

namespace {

// A holder that throws while its dirty copy is asked for leaves no phantom entry behind: with a
// single one, the next atomic that needs it still gets it.
TEST(FarAtomics, APhantomEntryComesBackWhenAHolderThrows) {
    Rig rig("0", {{"number_of_phantom_entries", "1"}});
    rig.engine().nonCoherentDownstream = true;
    rig.gpu.answer = RespDataTransfer | RespPassDirty;
    rig.gpu.fill = 0x5A;
    rig.gpu.whileSnooped = [] { throw std::runtime_error("holder failed"); };
    pv::FarAtomicRequest fa = farAdd(1);
    EXPECT_THROW(rig.atomic(fa, kWbIsh, 0x9000), std::runtime_error);
    const auto& ram = rig.engine().ram();
    EXPECT_EQ(ram.phantomUsedEnd, ram.phantomStart);
    EXPECT_FALSE(ram.tagOf(ram.phantomStart) & cache::tag::Valid);
    pv::FarAtomicRequest again = farAdd(1);
    rig.atomic(again, kWbIsh, 0x9000);
    EXPECT_EQ(prior(again), 0x5A5A5A5A5A5A5A5Aull);
}

// A burst handed on with beats already done arrives at its first open beat with its data there, as
// the bus steps a burst: the cache serves the open beats only, across the line they run into, and
// hands the record back at the burst's first beat with every beat counted.
TEST(AccessPaths, AResumedBurstGoesOnAtItsFirstOpenBeat) {
    for (const char* modelled : {"true", "false"})
        for (bool isRead : {true, false}) {
            SCOPED_TRACE(std::string("modelled ") + modelled + (isRead ? ", read" : ", write"));
            Rig rig("65536", {{"cache_state_modelled", modelled}});
            // Four beats from 0x5028, two done: the open beats are 0x5038 and 0x5040, in two lines.
            for (uint64_t b = 0x5020; b < 0x5060; ++b) rig.memory.bytes[b] = uint8_t(b);
            uint64_t buf[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
            uint8_t status[4] = {1, 1, 0xEE, 0xEE};
            pv::TransactionAttributes a;
            a.attributeWord = kWbNsh;
            pv::TransactionRecord r;
            r.aceOperation = isRead ? ReadNoSnoop : WriteNoSnoop;
            r.data = reinterpret_cast<uint8_t*>(buf + 2);
            r.sizeCode = 3;
            r.beatCount = 4;
            r.completedBeats = 2;
            r.beatStatus = status;
            const pv::Tx_Result res = isRead ? rig.cpuPort.generator()->readRecord(&a, 0x5038, r)
                                             : rig.cpuPort.generator()->writeRecord(&a, 0x5038, r);
            EXPECT_EQ(res.value(), pv::Tx_Result::OK) << joined(rig.memory.log);
            EXPECT_EQ(r.completedBeats, 4u);
            EXPECT_EQ(r.data, reinterpret_cast<uint8_t*>(buf)) << "left at the burst's first beat";
            EXPECT_EQ(std::vector<uint8_t>(status, status + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
            pv::PVCacheMaintenance maintenance;
            maintenance.connectTo(rig.component->findPort("maintenance"));
            maintenance.clean_all();
            // The word memory held at `at` before the access.
            auto was = [](uint64_t at) { return 0x0706050403020100ull + (at & 0xFF) * 0x0101010101010101ull; };
            if (isRead) {
                EXPECT_EQ(buf[2], was(0x5038));
                EXPECT_EQ(buf[3], was(0x5040));
            } else {
                EXPECT_EQ(rig.memory.value(0x5038), 0xA2u);
                EXPECT_EQ(rig.memory.value(0x5040), 0xA3u);
            }
            // Nothing of the done beats or past the burst's end is touched, here or below.
            EXPECT_EQ(buf[0], 0xA0u);
            EXPECT_EQ(buf[1], 0xA1u);
            EXPECT_EQ(buf[4], 0xA4u);
            EXPECT_EQ(buf[5], 0xA5u);
            for (uint64_t at : {0x5028ull, 0x5030ull, 0x5048ull, 0x5050ull})
                EXPECT_EQ(rig.memory.value(at), was(at)) << std::hex << at;
        }
}

} // namespace
