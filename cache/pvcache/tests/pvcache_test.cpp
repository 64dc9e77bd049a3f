// The cache component through its factories and ports: creation and refusals, memory types,
// the latency port, accesses and maintenance against a recording memory, reset, snoop fan-out,
// the routing table, the trace listing and the configuration check over the bus map.
#include "pvcache/pvcache.h"
#include "cache/hln310_cache.h"
#include "cache_rig.h"
#include "trace_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "gen/factory_registry.h"
#include "mfw/component_trace.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/simulation_context.h"
#include "pv/bus_logger.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "rzo/trace_interface.h"
#include "quorvel_top_factory.h"
#include "pvcache_rig.h"
#include "vp_testing/fresh_process.h"
#include "vp_testing/control_listing.h"

namespace {

using namespace pvcache_rig;

// One 8-byte beat from master `m` at `address` that asks for a direct-access region.
struct GrantAsk {
    pv::TransactionAttributes a;
    pv::TransactionRecord r;
    uint8_t status = 0;
    GrantAsk(uint32_t attributeWord, ace_operation_t op, uint8_t* data, uint32_t beats = 1, bool wantsGrant = true) {
        a.attributeWord = attributeWord;
        r.aceOperation = op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = beats;
        r.beatStatus = &status;
        r.wantsGrant = wantsGrant;
    }
    pv::Tx_Result send(Rig& rig, size_t m, bool isRead, uint64_t address) {
        return isRead ? rig.masters[m]->generator()->readRecord(&a, address, r)
                      : rig.masters[m]->generator()->writeRecord(&a, address, r);
    }
};

TEST(PVCacheCreation, TypesPortsAndClasses) {
    struct Case {
        const char* type;
        mfw::Params p;
        bool zero;
        uint32_t up, down;
        uint64_t snoop;
        uint32_t entries = 4;
    } cases[] = {
        {"PVCache", {}, false, 48, 48, 0xFFFFFFFFu},
        {"PVCache64", {}, false, 64, 16, ~uint64_t(0)},
        {"PVCache", {{"number_of_sets", "0"}}, true, 48, 48, 0xFFFFFFFFu},
        {"PVCache", {{"number_of_ways", "0"}, {"cache_line_length_in_bytes", "4096"}}, true, 48, 48, 0xFFFFFFFFu},
        {"PVCache", {{"bitmap_of_downstream_ports_with_a_snoop_channel", "0x100000005"}}, false, 48, 48, 0x5},
        {"PVCache64", {{"bitmap_of_downstream_ports_with_a_snoop_channel", "0x100000000"}}, false, 64, 16,
         0x100000000ull},
        // "true" is 1 to the parameter readers, sizes too.
        {"PVCache", {{"number_of_sets", "true"}, {"number_of_ways", "true"}}, false, 48, 48, 0xFFFFFFFFu, 1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<mfw::ComponentBase> comp;
        try {
            comp.reset(build(c.type, c.p));
        } catch (const std::exception& e) {
            // A zero-size cache still refuses a line length it cannot hold.
            EXPECT_TRUE(c.zero) << e.what();
            EXPECT_NE(std::string(e.what()).find("cache_line_length_in_bytes"), std::string::npos) << e.what();
            continue;
        }
        auto* cache = dynamic_cast<ZeroAndNonZeroCache*>(comp.get());
        ASSERT_NE(cache, nullptr) << c.type << " is still a placeholder";
        EXPECT_TRUE(gen::isModelFactory(c.type));
        {
            // Each type has its own factory class.
            mfw::ComponentFactory* f = gen::newComponentFactory(c.type);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(dynamic_cast<PVCache::Factory*>(f) != nullptr, std::string(c.type) == "PVCache") << c.type;
            EXPECT_EQ(dynamic_cast<PVCache::Factory64*>(f) != nullptr, std::string(c.type) == "PVCache64") << c.type;
            f->release();
        }
        EXPECT_EQ(cache->getTypeName(), c.type);
        EXPECT_EQ(cache->isZeroSize(), c.zero);
        EXPECT_EQ(cache->upstreamCount(), c.up);
        EXPECT_EQ(cache->downstreamCount(), c.down);
        EXPECT_EQ(cache->snoopChannels()[0], c.snoop);
        const cache::Geometry& g = cache->engine().geometry();
        EXPECT_EQ(g.sets * g.ways, c.zero ? 1u : c.entries);
        EXPECT_EQ(cache->engine().ram().entryCount(), g.sets * g.ways + 32);
        testing::internal::CaptureStderr(); // a missing port is reported there
        auto has = [&](const std::string& port) { return &comp->findPort(port) != static_cast<mfw::Port*>(&mfw::getNullPort()); };
        for (const std::string port : {"upstream[0]", "downstream[0]", "reset_in", "ram_clear_on_reset_disable",
                                       "maintenance", "debug_ram", "broadcastinner", "broadcastouter",
                                       "broadcastcachemaint", "broadcastatomic_ncdv", "imprecise_error",
                                       "exclusive_monitor_cleared", "ta_latency"})
            EXPECT_TRUE(has(port)) << port;
        EXPECT_TRUE(has("upstream[" + std::to_string(c.up - 1) + "]"));
        EXPECT_TRUE(has("downstream[" + std::to_string(c.down - 1) + "]"));
        EXPECT_FALSE(has("upstream[" + std::to_string(c.up) + "]"));
        EXPECT_FALSE(has("downstream[" + std::to_string(c.down) + "]"));
        testing::internal::GetCapturedStderr();
    }
}

// The creation step hands back the sized cache's debug interface where it is asked for; the cache
// of size zero leaves the place as it was.
TEST(PVCacheCreation, TheCreationStepFillsTheDebugInterfacePlaceOfASizedCache) {
    Quorvel_Top_NMS::registerPlatformFactories();
    rig::NoEngine none;
    for (uint32_t sets : {2u, 0u}) {
        mfw::HUVEBase* const untouched = reinterpret_cast<mfw::HUVEBase*>(uintptr_t(0x10));
        mfw::HUVEBase* place = untouched;
        std::unique_ptr<ZeroAndNonZeroCache> c(PVCache::createCache(
            "top:l2", "PVCache", &none, sets, 2, 64, true, false, cache::PortSet{~uint64_t(0), 0, 0, 0}, 2, 1, {},
            &place));
        EXPECT_EQ(c->isZeroSize(), sets == 0);
        if (sets) {
            ASSERT_NE(c->debugObject(), nullptr);
            EXPECT_EQ(place, c->debugObject());
        } else {
            EXPECT_EQ(place, untouched);
        }
    }
}

TEST(PVCacheCreation, SizingParametersAreRefusedNamingTheParameter) {
    struct Case {
        mfw::Params p;
        const char* error;
    } cases[] = {
        {{{"cache_line_length_in_bytes", "12"}}, "cache_line_length_in_bytes 12 is not a power of two"},
        {{{"cache_line_length_in_bytes", "4096"}}, "cache_line_length_in_bytes 4096 is not a power of two"},
        {{{"number_of_sets", "many"}}, "number_of_sets \"many\" is not a number"},
        {{{"number_of_ways", "-1"}}, "number_of_ways \"-1\" is not a number"},
        {{{"number_of_sets", "0x100000000"}}, "number_of_sets 4294967296 is above 4294967295"},
        {{{"number_of_sets", "65536"}, {"number_of_ways", "65536"}}, "do not fit 32-bit entry indices"},
        {{{"number_of_phantom_entries", "0"}}, "number_of_phantom_entries 0 is not from 1"},
        {{{"squash_memory_type_to_non_cacheable_bitmap", "102"}}, "bitset::_M_copy_from_ptr"},
        {{{"squash_memory_type_to_non_cacheable_bitmap", std::string(255, '0') + "2"}}, "bitset::_M_copy_from_ptr"},
    };
    for (const Case& c : cases) {
        try {
            delete build("PVCache", c.p);
            ADD_FAILURE() << c.error << ": accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            if (c.p.count("squash_memory_type_to_non_cacheable_bitmap")) {
                EXPECT_STREQ(e.what(), c.error); // the 256-bit set conversion's own message
            } else {
                EXPECT_EQ(std::string(e.what()).rfind("PVCache: parameter ", 0), 0u) << e.what();
            }
        }
    }
    // The memory-type bitmap reads its first 256 characters only.
    EXPECT_NO_THROW(delete build("PVCache", {{"squash_memory_type_to_non_cacheable_bitmap", std::string(256, '0') + "2"}}));
}

// A line store the host can hold is made, however large: 32768 sets of 1024 ways of 64 bytes
// is a 2 GiB store, and its last set takes a line and answers from it. Only one whose store
// cannot be allocated is refused, naming the parameter.
TEST(PVCacheCreation, EveryLineStoreTheHostCanAllocateIsMade) {
    {
        Rig rig(mfw::Params{{"number_of_sets", "32768"}, {"number_of_ways", "1024"}});
        const uint64_t last = 32767ull * 64 + (uint64_t(5) << 32); // set 32767
        uint8_t line[64], back[64] = {};
        for (uint32_t i = 0; i < 64; ++i) line[i] = uint8_t(i * 3 + 1);
        ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, last, line, 64).isOK());
        const uint32_t e = rig.entryOf(last);
        ASSERT_LT(e, 32768u * 1024u);
        EXPECT_EQ(e / 1024, 32767u);
        rig.memory.log.clear();
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, last, back, 64).isOK());
        EXPECT_EQ(std::memcmp(line, back, 64), 0);
        EXPECT_TRUE(rig.memory.log.empty()) << "the read hits the line in the last set";
    }
#ifdef VP_TESTING_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizer's own mappings need the address space the limit takes away";
#else
    vp_testing::inFreshProcess([] {
        // Room for what the process holds and 512 MiB more: the 2 GiB store cannot be made.
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        ASSERT_TRUE(statm >> pages);
        const rlim_t room = rlim_t(pages) * uint64_t(sysconf(_SC_PAGESIZE)) + (uint64_t(512) << 20);
        const struct rlimit limit{room, room};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
        try {
            delete build("PVCache", {{"number_of_sets", "32768"}, {"number_of_ways", "1024"},
                                     {"cache_line_length_in_bytes", "64"}});
            ADD_FAILURE() << "a store past the address space was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "PVCache: parameter number_of_sets times number_of_ways (33554432) with 32 "
                                   "phantom entries of 64 bytes asks for a 2147485696-byte line store that "
                                   "cannot be allocated");
        }
    });
#endif
}

TEST(PVCacheCreation, VerbosityWithAutomaticBase) {
    // The C conversion: a leading number counts whatever follows it; no number is level 0.
    const std::pair<const char*, int> cases[] = {{"0x2", 2},    {"1", 1},    {"010", 8},     {"", 0},
                                                 {"two", 0},    {"2x", 2},   {"2 ", 2},      {" 0x10\n", 16},
                                                 {"1 (errors)", 1}, {"-1", -1}, {"0x", 0}};
    for (const auto& c : cases) EXPECT_EQ(PVCache::parseVerbosity(c.first), c.second) << c.first;
    EXPECT_EQ(PVCache::verbosity(), 2);
}

// The level is the one the environment held at program start: a change made before any cache
// asks for it is not seen.
TEST(PVCacheCreation, VerbosityIsReadAtProgramStart) {
    ASSERT_EQ(setenv("KELVANE_PVCACHE_VERBOSE", "0", 1), 0);
    EXPECT_EQ(PVCache::verbosity(), 2);
}

TEST(PVCacheMemoryTypes, MasksFromTheSwitches) {
    struct Case {
        mfw::Params p;
        uint16_t cacheable, read, exclusiveRead, write, through;
    } cases[] = {
        // Types 5, 7, 9, 11, 13, 15; reads allocate 5, 7, 13, 15; writes 9, 11, 13, 15.
        {{}, 0xAAA0, 0xA0A0, 0xAAA0, 0xAA00, 0},
        {{{"supports_wb", "false"}}, 0, 0, 0, 0, 0},
        {{{"supports_wt", "true"}}, 0xFFF0, 0xF0F0, 0xAAA0, 0xFF00, 0x5550},
        {{{"supports_wt", "true"}, {"allocate_excl_wt_read", "1"}}, 0xFFF0, 0xF0F0, 0xFFF0, 0xFF00, 0x5550},
        {{{"is_always_buffered", "true"}}, 0xFFF0, 0xF0F0, 0xFFF0, 0xFF00, 0},
        {{{"ignore_allocation_hints", "true"}}, 0xAAA0, 0xAAA0, 0xAAA0, 0xAAA0, 0},
        {{{"supports_ra", "0"}, {"supports_wa", "0"}}, 0xAAA0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<mfw::ComponentBase> comp(build("PVCache", c.p));
        const cache::CachePolicy& p = dynamic_cast<ZeroAndNonZeroCache&>(*comp).engine().policy();
        EXPECT_EQ(p.cacheableMask, c.cacheable);
        EXPECT_EQ(p.nonExclusiveMask, c.read);
        EXPECT_EQ(p.exclusiveMask, c.exclusiveRead);
        EXPECT_EQ(p.allocateMask, c.write);
        EXPECT_EQ(p.writeThroughMask, c.through);
        EXPECT_TRUE(p.isInner);
    }
    // The zero-size cache keeps the selector only.
    std::unique_ptr<mfw::ComponentBase> zero(
        build("PVCache", {{"number_of_sets", "0"}, {"is_inner_cacheable", "false"}, {"supports_wb", "false"}}));
    const cache::CachePolicy& z = dynamic_cast<ZeroAndNonZeroCache&>(*zero).engine().policy();
    EXPECT_FALSE(z.isInner);
    EXPECT_EQ(z.cacheableMask, 0xAAA0);
    // The engine's operation computes the masks again from the switches its policy holds.
    std::unique_ptr<mfw::ComponentBase> plain(build("PVCache", {{"supports_wt", "true"}, {"supports_wb", "false"}}));
    cache::CachePolicy p = dynamic_cast<ZeroAndNonZeroCache&>(*plain).engine().policy();
    EXPECT_TRUE(p.switches.supportsWt && !p.switches.supportsWb);
    EXPECT_EQ(p.cacheableMask, 0x5550);
    p.switches.supportsWb = true;
    p.switches.ignoreAbortOnWa = true;
    cache::GCache::recomputeMemoryTypeMasks(p);
    EXPECT_EQ(p.cacheableMask, 0xFFF0);
    EXPECT_EQ(p.writeThroughMask, 0x5550);
    EXPECT_TRUE(p.writeAroundOnFailedAllocation);
}

TEST(PVCacheLatency, PortTableKindsAndOneNoticePerArming) {
    std::unique_ptr<mfw::ComponentBase> comp(build(
        "PVCache", {{"read_latency", "5"}, {"snoop_issue_latency", "0x10"}, {"write_latency", "0x100000000"}}));
    auto& cache = dynamic_cast<ZeroAndNonZeroCache&>(*comp);
    auto& port = dynamic_cast<pv::CacheLatencyPort&>(comp->findPort("ta_latency"));
    using K = pv::CacheLatencyPort::LatencyKind;
    EXPECT_EQ(port.getLatency(K::ReadLatency), 5u);
    EXPECT_EQ(port.getLatency(K::ReadAccessLatency), 0u);
    EXPECT_EQ(port.getLatency(K::SnoopIssueLatency), 16u);
    EXPECT_EQ(port.getLatency(K::HitLatency), 0u);
    EXPECT_EQ(port.getLatency(K::WriteLatency), uint64_t(1) << 32); // 64-bit values
    std::vector<std::pair<uint32_t, uint64_t>> notices;
    std::vector<bool> armedWhileTold;
    cache.latencies().listener = [&](uint32_t k, uint64_t v) {
        notices.emplace_back(k, v);
        armedWhileTold.push_back(cache.latencies().notifyArmed);
    };
    cache.latencies().notifyArmed = true;
    port.setLatency(K::ReadLatency, 5); // unchanged: nobody is told
    port.setLatency(K::MissLatency, 1ull << 40);
    port.setLatency(K::HitLatency, 3); // the notice was used up
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], std::make_pair(7u, uint64_t(1) << 40));
    EXPECT_EQ(armedWhileTold, std::vector<bool>{true}) << "the notice is used up after the listener";
    EXPECT_FALSE(cache.latencies().notifyArmed);
    EXPECT_EQ(port.getLatency(K::MissLatency), uint64_t(1) << 40);
    // A kind outside the table is ignored with a warning.
    testing::internal::CaptureStderr();
    port.setLatency(static_cast<K>(9), 1);
    EXPECT_EQ(port.getLatency(static_cast<K>(12)), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("latency kind 9 is not one of 0 to 8; ignored"), std::string::npos) << err;
    EXPECT_NE(err.find("latency kind 12 is not one of 0 to 8; answered 0"), std::string::npos) << err;
}

// An annotated access that leaves holding a direct-access region arms the port's notice: the next
// changed latency is told once; an access without a region arms nothing.
TEST(PVCacheLatency, AnAccessHoldingARegionArmsTheNotice) {
    using K = pv::CacheLatencyPort::LatencyKind;
    for (bool wantsGrant : {false, true}) {
        Rig rig(mfw::Params{{"read_latency", "2"}});
        std::vector<std::pair<uint32_t, uint64_t>> notices;
        rig.cache->latencies().listener = [&](uint32_t k, uint64_t v) { notices.emplace_back(k, v); };
        uint8_t v[8] = {};
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x3000, v, 8).isOK()); // the line is held
        GrantAsk ask(kWB, ReadNoSnoop, v, 1, wantsGrant);
        pv::TransactionRecord& r = ask.r;
        ASSERT_TRUE(ask.send(rig, 0, true, 0x3000).isOK());
        ASSERT_EQ(r.readGrant != nullptr, wantsGrant);
        EXPECT_EQ(r.accumulatedLatency, 16u);
        rig.setLatency(K::ReadLatency, 3);
        rig.setLatency(K::ReadLatency, 4);
        if (!wantsGrant) {
            EXPECT_TRUE(notices.empty());
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], std::make_pair(uint32_t(K::ReadLatency), uint64_t(3)));
    }
}

TEST(PVCacheAccess, LinesAreKeptAndWrittenBackByMaintenance) {
    Rig rig(mfw::Params{{"read_access_latency", "10"}});
    uint8_t w[8] = {1, 2, 3, 4, 5, 6, 7, 8}, r[8] = {};
    EXPECT_TRUE(rig.access(false, WriteNoSnoop, kWB, 0x1008, w, 8).isOK());
    EXPECT_EQ(rig.memory.log, (std::vector<std::string>{"R ReadNoSnoop 4096 64"})); // the line is filled
    EXPECT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x1008, r, 8).isOK());
    EXPECT_EQ(std::memcmp(r, w, 8), 0);
    EXPECT_EQ(rig.memory.log.size(), 1u); // a hit
    rig.maintenance().clean_all();
    ASSERT_EQ(rig.memory.log.size(), 2u);
    EXPECT_EQ(rig.memory.log[1], "W WriteNoSnoop 4096 64");
    EXPECT_EQ(rig.memory.bytes[0x100F], 8);
    // Clean: a second walk writes nothing; an exclusive read across two lines fails every beat.
    rig.maintenance().clean_all();
    EXPECT_EQ(rig.memory.log.size(), 2u);
    uint8_t two[16], status[2] = {};
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWB | kExcl, 0x1038, two, 16, 0, status).value(),
              pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(status[0], pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(status[1], pv::Tx_Result::EXCLUSIVEABORT);
    EXPECT_EQ(rig.memory.log.size(), 2u);
    // The same read not exclusive is two parts, one per line.
    EXPECT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x1038, two, 16).isOK());
    EXPECT_EQ(rig.memory.log.back(), "R ReadNoSnoop 4160 64");
}

TEST(PVCacheMaintenance, CleanAllWritesBackEveryDirtyLineInEntryOrder) {
    // A full cache, dirty lines at both ends of runs of clean ones and in the last entry.
    Rig rig(mfw::Params{{"number_of_sets", "16"}, {"number_of_ways", "4"}});
    uint8_t line[64] = {};
    std::vector<std::pair<uint32_t, uint64_t>> dirty;
    for (uint64_t i = 0; i < 64; ++i)
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x10000 + i * 64, line, 64).isOK());
    std::memset(line, 0x5A, sizeof line); // a line turns dirty only when a byte changes
    for (uint64_t i : {0, 15, 16, 17, 31, 32, 47, 62, 63}) {
        const uint64_t a = 0x10000 + i * 64;
        ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, a, line, 64).isOK());
        dirty.emplace_back(rig.entryOf(a), a);
    }
    std::sort(dirty.begin(), dirty.end());
    rig.memory.log.clear();
    rig.maintenance().clean_all();
    std::vector<std::string> expected;
    for (const auto& d : dirty) expected.push_back("W WriteNoSnoop " + std::to_string(d.second) + " 64");
    EXPECT_EQ(rig.memory.log, expected);
    rig.memory.log.clear();
    rig.maintenance().clean_all();
    EXPECT_TRUE(rig.memory.log.empty());
}

TEST(PVCacheMaintenance, CleanAllWritesBackDirtyLinesAtEveryPlaceOfARunOfEntries) {
    // Sixteen runs of sixteen entries, each with its own pattern of dirty lines: every place in
    // a run dirty alone, all of them, alternate ones, the two ends and none.
    const uint32_t patterns[16] = {0xFFFF, 0x5555, 0xAAAA, 0x8001, 0x0000, 0x0002, 0x0004, 0x0008,
                                   0x0010, 0x0020, 0x0040, 0x0180, 0x0600, 0x1800, 0x6000, 0x7FFE};
    Rig rig(mfw::Params{{"number_of_sets", "64"}, {"number_of_ways", "4"}});
    uint8_t line[64] = {};
    for (uint64_t i = 0; i < 256; ++i)
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x40000 + i * 64, line, 64).isOK());
    std::memset(line, 0xA5, sizeof line);
    std::vector<std::pair<uint32_t, uint64_t>> dirty;
    for (uint64_t i = 0; i < 256; ++i) {
        const uint64_t a = 0x40000 + i * 64;
        const uint32_t e = rig.entryOf(a);
        ASSERT_LT(e, 256u);
        if (!((patterns[e / 16] >> (e % 16)) & 1)) continue;
        ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, a, line, 64).isOK());
        dirty.emplace_back(e, a);
    }
    std::sort(dirty.begin(), dirty.end());
    rig.memory.log.clear();
    rig.maintenance().clean_all();
    std::vector<std::string> expected;
    for (const auto& d : dirty) expected.push_back("W WriteNoSnoop " + std::to_string(d.second) + " 64");
    EXPECT_EQ(rig.memory.log, expected);
    for (uint32_t e = 0; e < 256; ++e) {
        EXPECT_TRUE(rig.cache->engine().ram().tagOf(e) & cache::tag::Valid) << e;
        EXPECT_FALSE(rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty) << e;
    }
}

// A write-back may change the other lines of its run (here the debugger pokes one while the
// write-back is below): the walk goes on from the run as the write-back left it.
TEST(PVCacheMaintenance, CleanAllGoesOnFromTheRunAsEachWriteBackLeftIt) {
    struct Case {
        const char* what;
        std::vector<uint32_t> dirty; // entries of run 0 made dirty before the walk
        uint32_t during;             // the entry whose write-back pokes
        uint32_t poked;              // the entry poked, to dirty or to clean
        bool pokedDirty;
        std::vector<uint32_t> written; // the entries written back, in order
    };
    const Case cases[] = {
        {"a later line made dirty", {2}, 2, 5, true, {2, 5}},
        {"the run's last line made dirty", {2}, 2, 15, true, {2, 15}},
        {"the next line made dirty", {14}, 14, 15, true, {14, 15}},
        {"a later dirty line made clean", {2, 5}, 2, 5, false, {2}},
        {"an earlier line made dirty", {6}, 6, 1, true, {6}},
        {"an earlier line made dirty, a later one still dirty", {6, 9}, 6, 1, true, {6, 9}},
        {"a clean line poked clean", {3, 12}, 3, 7, false, {3, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(mfw::Params{{"number_of_sets", "64"}, {"number_of_ways", "4"}});
        pv::PVCache_DebugRamPort debugger;
        ASSERT_TRUE(debugger.connectTo(rig.component->findPort("debug_ram")));
        uint8_t line[64] = {};
        std::map<uint32_t, uint64_t> addressOf;
        std::map<uint64_t, uint32_t> entryAt;
        for (uint64_t i = 0; i < 256; ++i) {
            const uint64_t a = 0x40000 + i * 64;
            ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, a, line, 64).isOK());
            addressOf[rig.entryOf(a)] = a;
            entryAt[a] = rig.entryOf(a);
        }
        std::memset(line, 0xA5, sizeof line);
        for (uint32_t e : c.dirty) ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, addressOf[e], line, 64).isOK());
        bool poked = false;
        rig.memory.lastBeatLanded = [&](bool isRead) {
            std::istringstream last(rig.memory.log.back());
            std::string dir, op;
            uint64_t a = 0;
            last >> dir >> op >> a;
            if (isRead || poked || entryAt[a] != c.during) return;
            poked = true;
            pv::PVCache_DebugFilter at;
            at.kind = 1;
            at.selector = c.poked;
            pv::PVCache_DebugLine in;
            in.valid = true;
            in.dirty = c.pokedDirty;
            in.address = addressOf[c.poked];
            in.length = 64;
            in.data = line;
            ASSERT_TRUE(debugger.pokeLine(at, in));
        };
        rig.memory.log.clear();
        rig.maintenance().clean_all();
        EXPECT_TRUE(poked);
        std::vector<uint32_t> written;
        for (const std::string& l : rig.memory.log) {
            std::istringstream in(l);
            std::string dir, op;
            uint64_t a = 0;
            in >> dir >> op >> a;
            EXPECT_EQ(dir, "W") << l;
            written.push_back(entryAt[a]);
        }
        EXPECT_EQ(written, c.written);
        // Only a line the walk had passed when it was made dirty is dirty still.
        for (uint32_t e = 0; e < 256; ++e) {
            const bool passed = c.pokedDirty && e == c.poked && c.poked < c.during;
            EXPECT_EQ((rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty) != 0, passed) << e;
        }
    }
}

TEST(PVCacheAccess, LatencyAnnotationOfALinePart) {
    struct Case {
        mfw::Params p;
        uint64_t added, perByte;
    } cases[] = {{{{"read_access_latency", "10"}}, 30, 1}, {{{"read_latency", "2"}}, 48, 2}};
    for (const Case& c : cases) {
        Rig rig(c.p);
        pv::TransactionAttributes a;
        a.attributeWord = kWB;
        pv::TransactionRecord rec;
        rec.aceOperation = ReadNoSnoop;
        uint8_t data[24], status[3];
        rec.data = data;
        rec.sizeCode = 3;
        rec.beatCount = 3;
        rec.beatStatus = status;
        EXPECT_TRUE(rig.masters[0]->generator()->readRecord(&a, 0x2000, rec).isOK());
        EXPECT_EQ(rec.accumulatedLatency, c.added);
        EXPECT_EQ(rec.readLatency, c.perByte);
    }
}

// A shared read without beats (it asks only for a direct-access window) takes the line when its
// memory type allocates on reads (the filled line was Unique: 25); otherwise it is WONTPREFETCH
// with nothing sent.
TEST(PVCacheAccess, AZeroBeatSharedReadAllocatesWhereReadsAllocate) {
    struct Case {
        const char* what;
        uint32_t word;
        uint32_t result;
        bool held;
    } cases[] = {
        {"read-allocate", kWBIsh, pv::Tx_Result::OK, true},
        {"no read-allocate hint", 0xBBu | (1u << 8), pv::Tx_Result::WONTPREFETCH, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t response = 0;
        EXPECT_EQ(rig.access(true, ReadShared, c.word, 0x5000, nullptr, 0, 0, nullptr, &response).value(), c.result)
            << c.what;
        EXPECT_EQ(rig.entryOf(0x5000) != cache::kNoEntry, c.held) << c.what;
        EXPECT_EQ(rig.memory.log.size(), c.held ? 1u : 0u) << c.what;
        if (c.held) { EXPECT_EQ(response, 25u) << c.what; }
    }
}

// The routing of a page checks an access's attributes against those of the page's cached lines:
// a mismatch is reported for the page and once for each of its lines; maintenance and a write
// through without allocation on both levels are not compared.
TEST(PVCacheRouting, APageWhoseLinesDisagreeIsReportedWithItsLines) {
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        size_t reports;
    } cases[] = {
        {"another domain", true, ReadShared, kWBIsh, 1},
        {"the lines' own attributes", true, ReadNoSnoop, kWB, 0},
        {"a write through without allocation", false, WriteNoSnoop, 0x66, 0},
        {"maintenance", true, CleanShared, kWBIsh | kCmo, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t d[8] = {};
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x6000, d, 8).isOK()) << c.what;
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x6080, d, 8).isOK()) << c.what;
        mfw::ComponentTrace& trace = rig.cache->debugObject()->componentTrace();
        TraceEvents page(trace, "ArchMsg.Error.cached_attributes_mismatch"), lines(trace, "ArchMsg.Error.cached_attributes_mismatch#lineinfo"),
            mixed(trace, "ERROR_MIXED_ATTRIBUTES_PAGE");
        ASSERT_NE(page.ec, nullptr);
        rig.access(c.isRead, c.op, c.word, 0x6040, d, 8);
        ASSERT_EQ(page.events.size(), c.reports) << c.what;
        EXPECT_EQ(mixed.events.size(), c.reports) << c.what;
        EXPECT_EQ(lines.events.size(), 2 * c.reports) << c.what;
        if (!c.reports) continue;
        EXPECT_EQ(page.events[0].v.at("NS_ADDR"), 0x6000u) << c.what;
        EXPECT_EQ(page.events[0].v.at("TXATTR") & 0x3FF, kWBIsh) << c.what;
        EXPECT_EQ(page.events[0].v.at("LINES"), 2u) << c.what;
        EXPECT_EQ(lines.events[0].v.at("PADDR"), 0x6000u) << c.what;
        EXPECT_EQ(lines.events[1].v.at("PADDR"), 0x6080u) << c.what;
    }
}

// The bus keeps a page's route: a page whose lines disagree is reported when its route is
// decided, not again for the accesses that take the kept route, whether routed around the cache
// (device) or into it (another domain, hitting a line); a route taken before the page had lines
// stands until the cache revokes its routes.
TEST(PVCacheRouting, APageIsComparedWhenItsRouteIsDecided) {
    struct Case {
        const char* what;
        uint32_t word;
        bool routedBeforeLines;
        int reads;
        size_t reports;
    } cases[] = {
        {"three device reads", 0x0, false, 3, 1},
        {"three reads of another domain", kWBIsh, false, 3, 1},
        {"a device read over a route taken before the lines", 0x0, true, 1, 0},
        {"three reads with the lines' own attributes", kWB, true, 3, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t d[8] = {};
        if (c.routedBeforeLines) {
            ASSERT_TRUE(rig.access(true, ReadNoSnoop, c.word, 0x6008, d, 8).isOK()) << c.what;
        }
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x6000, d, 8).isOK()) << c.what;
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x6080, d, 8).isOK()) << c.what;
        mfw::ComponentTrace& trace = rig.cache->debugObject()->componentTrace();
        TraceEvents page(trace, "ArchMsg.Error.cached_attributes_mismatch"),
            lines(trace, "ArchMsg.Error.cached_attributes_mismatch#lineinfo"), mixed(trace, "ERROR_MIXED_ATTRIBUTES_PAGE");
        ASSERT_NE(page.ec, nullptr);
        for (int i = 0; i < c.reads; ++i)
            EXPECT_TRUE(rig.access(true, ReadNoSnoop, c.word, 0x6008, d, 8).isOK()) << c.what;
        EXPECT_EQ(page.events.size(), c.reports) << c.what;
        EXPECT_EQ(mixed.events.size(), c.reports) << c.what;
        EXPECT_EQ(lines.events.size(), 2 * c.reports) << c.what;
        for (const TraceEvents::Event& e : page.events) {
            EXPECT_EQ(e.v.at("LINES"), 2u) << c.what;
            EXPECT_EQ(e.v.at("TXATTR") & 0x3FF, c.word) << c.what;
        }
    }
}

// A whole-line WriteBack that misses takes a way only when one is free of transactions; with every
// way of its set busy (another master's work in flight on them) it goes past the cache.
TEST(PVCacheAccess, AWriteBackMissWithEveryWayBusyGoesPast) {
    for (bool busy : {false, true}) {
        Rig rig(mfw::Params{{"reentrancy_support", "on"}, {"number_of_ways", "2"}});
        cache::GCache& g = rig.cache->engine();
        ASSERT_TRUE(g.hazards().enabled());
        cache::EntryRange set;
        g.decode(0x8000, set);
        if (busy)
            for (uint32_t e = set.first; e <= set.last; ++e) g.hazards().setLineBusy(e, ReadShared);
        uint8_t line[64];
        std::memset(line, 0x5A, sizeof line);
        EXPECT_TRUE(rig.access(false, WriteBack, kWBIsh, 0x8000, line, 64).isOK()) << busy;
        EXPECT_EQ(rig.entryOf(0x8000) == cache::kNoEntry, busy) << busy;
        EXPECT_EQ(rig.memory.log, busy ? std::vector<std::string>{"W WriteBack 32768 64"} : std::vector<std::string>{})
            << busy;
        if (busy)
            for (uint32_t e = set.first; e <= set.last; ++e) g.hazards().clearLineBusy(e, ReadShared);
    }
}

// A write without snoops that misses and allocates reads its line from below first, whole line or
// not (a non-shareable WriteBack is such a write); only a shareable WriteBack of the whole line
// takes it as it comes. A fill that fails fails the write, and nothing is kept or written below.
TEST(PVCacheAccess, AWholeLineMissWithoutSnoopsReadsItsLineFirst) {
    using cache::tag::Dirty;
    using cache::tag::Unique;
    using cache::tag::Valid;
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word;
        bool fillFails;
        pv::Tx_Result result;
        std::vector<std::string> below, heard;
        uint64_t state; // the line's Valid, Unique and Dirty bits after it
    } cases[] = {
        {"a non-shareable WriteNoSnoop", WriteNoSnoop, kWB, false, pv::Tx_Result::OK, {"R ReadNoSnoop 12288 64"},
         {"ALLOC_LINEFILL"}, Valid | Unique | Dirty},
        {"a non-shareable WriteBack", WriteBack, kWB, false, pv::Tx_Result::OK, {"R ReadNoSnoop 12288 64"},
         {"ALLOC_LINEFILL"}, Valid | Unique | Dirty},
        {"a non-shareable WriteNoSnoop whose fill fails", WriteNoSnoop, kWB, true, pv::Tx_Result::ABORT,
         {"R ReadNoSnoop 12288 64"}, {}, 0},
        {"an inner-shareable WriteBack", WriteBack, kWBIsh, false, pv::Tx_Result::OK, {}, {"ALLOC_WRITE"},
         Valid | Dirty},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.memory.failReads = c.fillFails;
        mfw::ComponentTrace& t = rig.cache->debugObject()->componentTrace();
        std::vector<std::string> heard;
        TraceEvents fills(t, "ALLOC_LINEFILL", &heard), allocs(t, "ALLOC_WRITE", &heard);
        uint8_t line[64];
        std::memset(line, 0x3C, sizeof line);
        EXPECT_EQ(rig.access(false, c.op, c.word, 0x3000, line, 64), c.result) << c.what;
        EXPECT_EQ(rig.memory.log, c.below) << c.what;
        EXPECT_EQ(heard, c.heard) << c.what;
        const uint32_t e = rig.entryOf(0x3000);
        ASSERT_EQ(e != cache::kNoEntry, c.state != 0) << c.what;
        if (e == cache::kNoEntry) continue;
        cache::TagAndDataRam& ram = rig.cache->engine().ram();
        EXPECT_EQ(ram.tagOf(e) & (Valid | Unique | Dirty), c.state) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(ram.dataOf(e), ram.dataOf(e) + 64), std::vector<uint8_t>(line, line + 64))
            << c.what;
    }
}

// With re-entrancy on but no scheduler to wait with, an access that meets a line busy with a
// maintenance write-back (the memory below reads the line back while the write-back arrives)
// cannot wait for it: it is served from the line as it stands and returns.
TEST(PVCacheAccess, ABusyLineIsNotWaitedForWithoutAScheduler) {
    Rig rig(mfw::Params{{"reentrancy_support", "on"}});
    ASSERT_TRUE(rig.cache->engine().hazards().enabled());
    rig.dirtyLine(0x1000);
    uint64_t seen = 0;
    pv::Tx_Result inner = pv::Tx_Result::Undefined;
    bool asked = false;
    rig.memory.firstBeat = [&](const pv::TransactionRecord&) {
        if (asked) return;
        asked = true;
        const uint32_t e = rig.entryOf(0x1000);
        EXPECT_TRUE(rig.cache->engine().hazards().isLineBusy(e, ReadNoSnoop)) << "the write-back holds the line";
        inner = rig.access(true, ReadNoSnoop, kWB, 0x1008, reinterpret_cast<uint8_t*>(&seen), 8);
    };
    rig.maintenance().clean_by_addr(0x1000, false);
    EXPECT_EQ(inner, pv::Tx_Result(pv::Tx_Result::OK));
    EXPECT_EQ(seen, 0x4040404040404040ull);
    // The line's fill, then the maintenance write-back.
    EXPECT_EQ(rig.memory.log, (std::vector<std::string>{"R ReadNoSnoop 4096 64", "W WriteNoSnoop 4096 64"}));
}

// A debug access that asks the other holders through their debug snoops takes the time each is
// asked in, as any access that snoops them: one holder when it gives the data, both otherwise.
TEST(PVCacheAccess, ADebugAccessTakesTheTimeItsSnoopsTook) {
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        uint8_t holderAnswer;
        uint64_t latency;
        size_t asked;
    } cases[] = {
        {"a debug read the first holder answers with data", true, ReadShared, RespDataTransfer, 100, 1},
        {"a debug read no holder answers with data", true, ReadShared, 0, 200, 2},
        {"a debug write to a line not held", false, WriteUnique, 0, 200, 2},
    };
    for (const Case& c : cases) {
        Rig rig({}, "PVCache", 3);
        rig.setLatency(pv::CacheLatencyPort::SnoopIssueLatency, 100);
        rig.holders[1]->answer = c.holderAnswer;
        uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(rig.access(c.isRead, c.op, kWBIsh | pv::TransactionAttributes::DEBUG, 0x6000, d, 8).isOK())
            << c.what;
        EXPECT_EQ(rig.holders[1]->snoops.size() + rig.holders[2]->snoops.size(), c.asked) << c.what;
        EXPECT_EQ(rig.lastLatency, c.latency) << c.what;
    }
}

// A write that asks for direct access to a dirty, Unique line gets a region to write to; a cache
// built with is_read_only hands out none for writing.
TEST(PVCacheAccess, AReadOnlyCacheGrantsNoWriteRegions) {
    for (bool readOnly : {false, true}) {
        Rig rig(mfw::Params{{"is_read_only", readOnly ? "true" : "false"}});
        uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, 0x3000, v, 8).isOK());
        ASSERT_EQ(rig.cache->engine().ram().tagOf(rig.entryOf(0x3000)) & (cache::tag::Dirty | cache::tag::Unique),
                  cache::tag::Dirty | cache::tag::Unique);
        GrantAsk ask(kWB, WriteNoSnoop, v);
        const pv::TransactionRecord& r = ask.r;
        ASSERT_TRUE(ask.send(rig, 0, false, 0x3008).isOK());
        EXPECT_EQ(r.writeGrant != nullptr, !readOnly) << readOnly;
    }
}

// A line some master holds a reservation on may still be read directly, never written directly:
// a read asking for a region gets one, a write (which leaves the line dirty and Unique) none.
TEST(PVCacheAccess, AReservedLineIsGrantedForReadingOnly) {
    struct Case {
        const char* what;
        bool dirty, reserved;
    } cases[] = {
        {"a clean line", false, false},
        {"a dirty, Unique line", true, false},
        {"a clean reserved line", false, true},
        {"a dirty, Unique reserved line", true, true},
    };
    for (const Case& c : cases) {
        Rig rig({}, "PVCache", 2);
        uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(rig.access(!c.dirty, c.dirty ? WriteNoSnoop : ReadNoSnoop, kWB, 0x3000, v, 8).isOK()) << c.what;
        if (c.reserved) {
            ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB | kExcl, 0x3010, v, 8).isOK()) << c.what;
        }
        ASSERT_EQ((rig.cache->engine().ram().tagOf(rig.entryOf(0x3000)) & cache::tag::WMon) != 0, c.reserved)
            << c.what;
        for (bool isRead : {true, false}) {
            GrantAsk ask(kWB, isRead ? ReadNoSnoop : WriteNoSnoop, v);
            const pv::TransactionRecord& r = ask.r;
            const pv::Tx_Result res = ask.send(rig, 1, isRead, 0x3008);
            ASSERT_TRUE(res.isOK()) << c.what;
            if (isRead)
                EXPECT_NE(r.readGrant, nullptr) << c.what << ": read";
            else
                EXPECT_EQ(r.writeGrant != nullptr, !c.reserved) << c.what << ": write";
        }
    }
}

// A coherent read of a line held here asks for a region as it is served: a ReadOnce is handed
// the line's own storage with the bytes it copies (the bus passes a read its read side), clean
// or dirty; the reads that give up uniqueness, and a load-exclusive, copy the line without one.
TEST(PVCacheAccess, ACoherentReadOfAHeldLineIsGrantedAsItCopies) {
    struct Case {
        const char* what;
        bool dirtyUnique;
        ace_operation_t op;
        uint32_t word, beats;
        bool granted;
    } cases[] = {
        {"ReadOnce of a clean line", false, ReadOnce, kWBIsh, 1, true},
        {"ReadOnce of a dirty, Unique line", true, ReadOnce, kWBIsh, 1, true},
        {"ReadOnce without beats", true, ReadOnce, kWBIsh, 0, true},
        {"shareable ReadNoSnoop (a ReadOnce)", false, ReadNoSnoop, kWBIsh, 1, true},
        {"ReadShared", false, ReadShared, kWBIsh, 1, false},
        {"ReadClean", true, ReadClean, kWBIsh, 1, false},
        {"ReadNotSharedDirty", true, ReadNotSharedDirty, kWBIsh, 1, false},
        {"exclusive ReadOnce", true, ReadOnce, kWBIsh | kExcl, 1, false},
    };
    for (const Case& c : cases) {
        Rig rig({}, "PVCache", 2);
        uint8_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8}, v[8] = {};
        const pv::Tx_Result filled = c.dirtyUnique ? rig.access(false, WriteUnique, kWBIsh, 0x3008, line, 8)
                                                   : rig.access(true, ReadShared, kWBIsh, 0x3008, v, 8);
        ASSERT_TRUE(filled.isOK()) << c.what;
        cache::TagAndDataRam& ram = rig.cache->engine().ram();
        const uint32_t e = rig.entryOf(0x3000);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        ASSERT_EQ(ram.tagOf(e) & (cache::tag::Dirty | cache::tag::Unique),
                  c.dirtyUnique ? cache::tag::Dirty | cache::tag::Unique : 0)
            << c.what;
        std::memcpy(ram.dataOf(e) + 8, line, 8);
        GrantAsk ask(c.word, c.op, v, c.beats);
        const pv::Tx_Result res = ask.send(rig, 1, true, 0x3008);
        EXPECT_TRUE(res.isOK()) << c.what << ": " << res.value();
        if (c.beats) {
            EXPECT_EQ(std::memcmp(v, line, 8), 0) << c.what;
        }
        EXPECT_EQ(ask.r.readGrant, c.granted ? ram.dataOf(e) : nullptr) << c.what;
        EXPECT_EQ(ask.r.writeGrant, nullptr) << c.what;
        if (c.granted) {
            EXPECT_EQ(ask.r.grantWindow.first, 0x3000u) << c.what;
            EXPECT_EQ(ask.r.grantWindow.last, 0x303Fu) << c.what;
            EXPECT_NE(ram.tagOf(e) & cache::tag::Prefetched, 0u) << c.what;
        }
    }
}

// The engine's routine makes the grant: a ReadOnce of a held line copied with a record asking
// for a region leaves with the line's storage; a plain copy hands out nothing.
TEST(PVCacheAccess, TheReadHandlerCopiesTheLineWithItsGrant) {
    Rig rig;
    uint8_t v[8] = {};
    ASSERT_TRUE(rig.access(true, ReadShared, kWBIsh, 0x3000, v, 8).isOK());
    cache::GCache& g = rig.cache->engine();
    cache::RequestRecord r;
    pv::TransactionRecord rec;
    rec.wantsGrant = true;
    r.record = &rec;
    r.port = 0;
    r.isRead = true;
    r.attributes.attributeWord = kWBIsh;
    r.operation = ReadOnce;
    r.address = 0x3010;
    r.beats = 1;
    r.sizeCode = 3;
    r.data = v;
    r.key = g.lookupKeyForReadRequest(r, r.set);
    r.entry = g.ram().findEntry(r.key, r.set);
    ASSERT_NE(r.entry, cache::kNoEntry);
    EXPECT_TRUE(g.readHitLineWithGrant(r).isOK());
    EXPECT_EQ(rec.readGrant, g.ram().dataOf(r.entry));
    rec.readGrant = nullptr;
    EXPECT_TRUE(g.readHitLine(r).isOK());
    EXPECT_EQ(rec.readGrant, nullptr); // a plain copy hands out nothing
    EXPECT_TRUE(g.ram().readEntryIntoRequestWithWindow(g, r).isOK());
    EXPECT_EQ(rec.readGrant, g.ram().dataOf(r.entry)) << "the RAM's copy with its window";
}

// A write-back that makes a shared line read by another master through a region dirty takes the
// region back once the line is dirty, and names the line by its address alone, in either world.
TEST(PVCacheAccess, AGrantIsWithdrawnFromALineAlreadyDirtyNamedByItsAddress) {
    for (uint32_t world : {0u, kNS}) {
        Rig rig({}, "PVCache", 2);
        const uint64_t line = 0x3000 | (world ? cache::kNonSecureBit : 0);
        uint8_t v[8] = {};
        ASSERT_TRUE(rig.access(true, ReadShared, kWBIsh | world, 0x3000, v, 8).isOK()) << world;
        GrantAsk ask(kWBIsh | world, ReadOnce, v);
        ASSERT_TRUE(ask.send(rig, 1, true, 0x3008).isOK()) << world;
        ASSERT_NE(ask.r.readGrant, nullptr) << world;
        cache::TagAndDataRam& ram = rig.cache->engine().ram();
        ASSERT_EQ(ram.tagOf(rig.entryOf(line)) & (cache::tag::Unique | cache::tag::Dirty), 0u) << world;
        std::vector<std::string> told;
        auto component = ram.withdrawGrant;
        ram.withdrawGrant = [&](uint32_t port, void* observer, cache::AddrRange r) {
            std::ostringstream os;
            os << port << " " << std::hex << r.start << "-" << r.end
               << ((ram.tagOf(rig.entryOf(line)) & cache::tag::Dirty) ? " dirty" : " clean");
            told.push_back(os.str());
            component(port, observer, r);
        };
        uint8_t w[64];
        std::memset(w, 0x4D, sizeof w);
        ASSERT_TRUE(rig.access(false, WriteBack, kWBIsh | world, 0x3000, w, 64).isOK()) << world;
        EXPECT_EQ(told, std::vector<std::string>{"1 3000-303f dirty"}) << world;
        EXPECT_EQ(ram.tagOf(rig.entryOf(line)) & (cache::tag::Dirty | cache::tag::Prefetched), cache::tag::Dirty)
            << world;
        // The reader goes through the cache again and sees the written bytes.
        GrantAsk again(kWBIsh | world, ReadOnce, v, 1, false);
        ASSERT_TRUE(again.send(rig, 1, true, 0x3008).isOK()) << world;
        EXPECT_EQ(std::vector<uint8_t>(v, v + 8), std::vector<uint8_t>(8, 0x4D)) << world;
    }
}

// Exclusive accesses are each seen by the cache (the reservation opens or is checked), so none is
// given direct access to the line: a load-exclusive asking for a region gets none, and a
// store-exclusive without beats stays WONTPREFETCH and gets no write region.
TEST(PVCacheAccess, ExclusiveAccessesAreGrantedNoRegion) {
    struct Case {
        const char* what;
        bool isRead, dirty;
        uint32_t beats;
        pv::Tx_Result want;
    } cases[] = {
        {"a load-exclusive of a clean line", true, false, 1, pv::Tx_Result::OK},
        {"a load-exclusive of a dirty, Unique line", true, true, 1, pv::Tx_Result::OK},
        {"a store-exclusive without beats to a dirty, Unique line", false, true, 0, pv::Tx_Result::WONTPREFETCH},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        ASSERT_TRUE(rig.access(!c.dirty, c.dirty ? WriteNoSnoop : ReadNoSnoop, kWB, 0x3000, v, 8).isOK()) << c.what;
        GrantAsk ask(kWB | kExcl, c.isRead ? ReadNoSnoop : WriteNoSnoop, v, c.beats);
        const pv::TransactionRecord& r = ask.r;
        const pv::Tx_Result res = ask.send(rig, 0, c.isRead, 0x3008);
        EXPECT_EQ(res, c.want) << c.what << ": " << pv::resultName(res);
        EXPECT_EQ(r.readGrant, nullptr) << c.what;
        EXPECT_EQ(r.writeGrant, nullptr) << c.what;
        EXPECT_TRUE(r.grantWindow.empty()) << c.what;
    }
}

// A CleanShared that the broadcast decision keeps inside this cache's domain (mapped to nothing)
// sends nothing below and answers shared when the line stays here.
TEST(PVCacheAccess, ACleanSharedKeptHereAnswersSharedWhenTheLineStays) {
    for (bool held : {false, true}) {
        Rig rig;
        rig.signal("broadcastinner", mfw::Signal::Set);
        rig.signal("broadcastouter", mfw::Signal::Set);
        rig.signal("broadcastcachemaint", mfw::Signal::Clear);
        uint8_t d[8] = {};
        if (held) { ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x4000, d, 8).isOK()); }
        rig.memory.log.clear();
        uint8_t response = 0xFF;
        EXPECT_TRUE(rig.access(true, CleanShared, kWB | kCmo, 0x4000, nullptr, 0, 0, nullptr, &response).isOK());
        EXPECT_TRUE(rig.memory.log.empty()) << held;
        EXPECT_EQ(unsigned(response), held ? 8u : 0u) << held;
    }
}

// A line fill reports the attributes it went below with: where this cache is the boundary of the
// shareable domains (broadcastinner and broadcastouter clear) the fill loses its domain.
TEST(PVCacheAccess, ALineFillReportsTheAttributesItWentBelowWith) {
    for (bool boundary : {false, true}) {
        Rig rig;
        const mfw::Signal::State s = boundary ? mfw::Signal::Clear : mfw::Signal::Set;
        rig.signal("broadcastinner", s);
        rig.signal("broadcastouter", s);
        rig.signal("broadcastcachemaint", s);
        TraceEvents fill(rig.cache->debugObject()->componentTrace(), "ALLOC_LINEFILL");
        uint8_t d[8] = {};
        ASSERT_TRUE(rig.access(true, ReadShared, kWBIsh, 0x7000, d, 8).isOK());
        ASSERT_EQ(rig.memory.log.size(), 1u);
        EXPECT_EQ(rig.memory.log[0], boundary ? "R ReadNoSnoop 28672 64" : "R ReadShared 28672 64");
        ASSERT_EQ(fill.events.size(), 1u) << boundary;
        EXPECT_EQ(fill.events[0].v.at("MEMORY_ATTRIBUTES") & 0xFFFF, boundary ? kWB : kWBIsh) << boundary;
    }
}

// A read of two 8-byte beats that the cache refuses with `want` on every beat, sending nothing
// below: through the master's port, or handed to the cache as its port's router hands it.
void expectTwoBeatReadRefused(Rig& rig, ace_operation_t op, uint32_t word, uint64_t address, pv::Tx_Result::Code want,
                              bool throughPort = true) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    pv::TransactionRecord rec;
    rec.aceOperation = op;
    uint8_t data[16] = {}, status[2] = {9, 9};
    rec.data = data;
    rec.sizeCode = 3;
    rec.beatCount = 2;
    rec.beatStatus = status;
    pv::ReadTransaction t(address, &rec, &a);
    const pv::Tx_Result r = throughPort ? rig.masters[0]->generator()->readRecord(&a, address, rec) : rig.cache->read(0, t);
    EXPECT_EQ(r.value(), want);
    EXPECT_EQ(rec.completedBeats, 2u);
    EXPECT_EQ(status[0], uint8_t(want));
    EXPECT_EQ(status[1], uint8_t(want));
    EXPECT_TRUE(rig.memory.log.empty());
}

// Addresses have 56 bits: a beat at or past the top is refused, never served as the bytes at 0.
TEST(PVCacheAccess, BeatsPastTheTopOfTheAddressSpaceAreRefused) {
    struct Case {
        bool isRead;
        uint64_t address;
        uint32_t bytes;
        uint8_t lastStatus;
    } cases[] = {
        {true, 0x0100000000000000ull, 8, uint8_t(pv::Tx_Result::ABORT)},
        {false, 0x0100000000000040ull, 8, uint8_t(pv::Tx_Result::ABORT)},
        {true, 0x00FFFFFFFFFFFFF8ull, 16, uint8_t(pv::Tx_Result::ABORT)}, // the first beat is below the top
        {false, 0x00FFFFFFFFFFFFF8ull, 16, uint8_t(pv::Tx_Result::ABORT)},
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t data[16];
        std::memset(data, 0x5A, sizeof data);
        uint8_t status[2] = {9, 9};
        testing::internal::CaptureStderr();
        const pv::Tx_Result r = rig.access(c.isRead, c.isRead ? ReadNoSnoop : WriteNoSnoop, kWB, c.address, data, c.bytes, 0, status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.value(), pv::Tx_Result::ABORT) << std::hex << c.address;
        EXPECT_EQ(status[c.bytes / 8 - 1], c.lastStatus) << std::hex << c.address;
        EXPECT_NE(err.find("top.l2: an access runs past the top of the address space; it is refused:\n    "),
                  std::string::npos)
            << err;
        for (const std::string& l : rig.memory.log)
            EXPECT_EQ(l.find(" 0 "), std::string::npos) << "nothing at address 0: " << l;
        EXPECT_EQ(rig.entryOf(0), cache::kNoEntry);
        EXPECT_TRUE(rig.memory.bytes.empty() || rig.memory.bytes.count(0) == 0);
    }
}

// An operation the cache does not know is refused, and every beat says so.
TEST(PVCacheAccess, AnUnknownOperationIsRefusedOnEveryBeat) {
    Rig rig;
    expectTwoBeatReadRefused(rig, static_cast<ace_operation_t>(30), kWB, 0x2000, pv::Tx_Result::ABORT);
}

// An access across a line answers the highest code of its parts, in either order of the parts.
TEST(PVCacheAccess, AnAccessAcrossLinesAnswersTheHighestCodeOfItsParts) {
    struct Case {
        pv::Tx_Result::Code first, second;
    } cases[] = {{pv::Tx_Result::ABORT, pv::Tx_Result::DECODEABORT}, {pv::Tx_Result::DECODEABORT, pv::Tx_Result::ABORT}};
    for (const Case& c : cases) {
        Rig rig;
        uint32_t fills = 0;
        // Each line's fill below fails with its own code.
        rig.memory.firstBeat = [&](const pv::TransactionRecord&) {
            const pv::Tx_Result::Code code = fills++ == 0 ? c.first : c.second;
            rig.memory.failOperation = code == pv::Tx_Result::ABORT ? ReadNoSnoop : NoOperation;
            rig.memory.failReads = code == pv::Tx_Result::DECODEABORT;
        };
        uint8_t data[16] = {}, status[2] = {9, 9};
        const pv::Tx_Result r = rig.access(true, ReadNoSnoop, kWB, 0x2038, data, 16, 0, status);
        EXPECT_EQ(fills, 2u);
        EXPECT_EQ(r.value(), pv::Tx_Result::DECODEABORT) << "first part " << c.first;
        EXPECT_EQ(status[0], uint8_t(c.first));
        EXPECT_EQ(status[1], uint8_t(c.second));
    }
}

// A beat that straddles two lines is refused on every beat, with the reason: served in its first
// line's part, its bytes in the second line were dropped while the access answered OK.
TEST(PVCacheAccess, ABeatThatStraddlesTwoLinesIsRefused) {
    for (bool isRead : {false, true}) {
        Rig rig;
        uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, status[2] = {9, 9};
        testing::internal::CaptureStderr();
        const pv::Tx_Result r = rig.access(isRead, isRead ? ReadNoSnoop : WriteNoSnoop, kWB, 0x203C, data, 16, 0, status);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.value(), pv::Tx_Result::ABORT) << isRead;
        EXPECT_EQ(status[0], uint8_t(pv::Tx_Result::ABORT));
        EXPECT_EQ(status[1], uint8_t(pv::Tx_Result::ABORT));
        EXPECT_TRUE(rig.memory.log.empty()) << isRead;
        EXPECT_EQ(err.rfind("top.l2: a beat of 8 bytes crosses the line at  s-0000000000002040; the access is refused:\n    ", 0),
                  0u)
            << err;
    }
}

// An access whose bytes run past the top of the 56-bit space is refused on every beat, with the
// reason, rather than served from the line at address 0.
TEST(PVCacheAccess, AnAccessPastTheTopOfTheAddressSpaceIsRefused) {
    Rig rig;
    testing::internal::CaptureStderr();
    expectTwoBeatReadRefused(rig, ReadNoSnoop, kWB, cache::kAddressMask - 7, pv::Tx_Result::ABORT, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("top.l2: an access runs past the top of the address space; it is refused:\n    ", 0), 0u) << err;
}

// The debug behaviours of an upstream port mark the record they serve with their operation.
TEST(PVCacheAccess, DebugAccessesStoreTheirOperationInTheRecord) {
    Rig rig;
    rig.memory.bytes[0x2000] = 0x77;
    for (bool isRead : {true, false}) {
        pv::TransactionAttributes a;
        a.attributeWord = kWB;
        pv::TransactionRecord rec;
        rec.aceOperation = isRead ? ReadNoSnoop : WriteNoSnoop;
        uint8_t data[8] = {0x77}, status[1] = {9};
        rec.data = data;
        rec.sizeCode = 3;
        rec.beatCount = 1;
        rec.beatStatus = status;
        const pv::Tx_Result r = isRead ? rig.cache->debugRead(0, pv::ReadTransaction(0x2000, &rec, &a))
                                       : rig.cache->debugWrite(0, pv::WriteTransaction(0x2000, &rec, &a));
        EXPECT_TRUE(r.isOK()) << isRead;
        EXPECT_EQ(rec.aceOperation, isRead ? DebugRead : DebugWrite);
        EXPECT_EQ(data[0], 0x77);
    }
}

// A debug access marked exclusive that runs across a line fails on every beat as any other does.
TEST(PVCacheAccess, AnExclusiveDebugReadAcrossLinesFailsOnEveryBeat) {
    Rig rig;
    expectTwoBeatReadRefused(rig, ReadNoSnoop, kWB | kExcl | pv::TransactionAttributes::DEBUG, 0x2038,
                             pv::Tx_Result::EXCLUSIVEABORT);
}

TEST(PVCacheMaintenance, InvalidateAllReportsTheDirtyLinesItLoses) {
    Rig rig(mfw::Params{{"number_of_ways", "2"}});
    testing::internal::CaptureStderr();
    rig.maintenance().invalidate_all();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // nothing dirty: no header, no total
    uint8_t line[64] = {};
    for (uint32_t i = 0; i < 12; ++i) ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, 0x10000 + i * 64, line, 64).isOK());
    testing::internal::CaptureStderr();
    rig.maintenance().invalidate_all();
    std::string out = testing::internal::GetCapturedStderr();
    std::istringstream in(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 14u) << out;
    EXPECT_EQ(lines[0], "top.l2: Invalidate all cache maintenance operation received whilst dirty lines exist in the cache");
    EXPECT_EQ(lines[1], "  (Both secure and non-secure worlds)");
    EXPECT_EQ(lines[2].rfind("    UD- s-0000000000010000-nsh", 0), 0u) << lines[2];
    EXPECT_EQ(lines[12], "    ...");
    EXPECT_EQ(lines[13], "  Total : 12");
    for (uint32_t e = 0; e < rig.cache->engine().ram().entryCount(); ++e)
        EXPECT_FALSE(rig.cache->engine().ram().tagOf(e) & cache::tag::Valid);
    EXPECT_TRUE(std::none_of(rig.memory.log.begin(), rig.memory.log.end(),
                             [](const std::string& l) { return l[0] == 'W'; })); // the data is lost
}

TEST(PVCacheMaintenance, AddressAndSetWayWalks) {
    Rig rig;
    uint8_t line[64] = {};
    auto dirtyLine = [&](uint64_t a) { ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, a, line, 64).isOK()); };
    cache::GCache& g = rig.cache->engine();
    auto entryOf = [&](uint64_t a) { return g.findEntry(a & ~uint64_t(63)); };
    dirtyLine(0x4000);
    rig.maintenance().invalidate_by_addr_if_clean(0x4000, false);
    ASSERT_NE(entryOf(0x4000), cache::kNoEntry); // dirty: kept
    testing::internal::CaptureStderr();
    rig.maintenance().invalidate_by_addr(0x4010, false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(entryOf(0x4000), cache::kNoEntry);
    EXPECT_EQ(err.rfind("top.l2: Invalidate by address (from local core) hit dirty line\n    UD- s-0000000000004000-nsh", 0), 0u) << err;
    // By set and way: out of range does nothing; clean keeps the line, clean and invalidate drops it.
    dirtyLine(0x4000);
    const uint32_t e = entryOf(0x4000);
    const uint32_t set = e / 2, way = e % 2;
    rig.maintenance().clean_by_set_way(set, 2, false);
    EXPECT_TRUE(g.ram().tagOf(e) & cache::tag::Dirty);
    rig.maintenance().clean_by_set_way(set, way, false);
    EXPECT_EQ(g.ram().tagOf(e) & (cache::tag::Dirty | cache::tag::Valid), cache::tag::Valid);
    rig.maintenance().clean_and_invalidate_by_set_way(set, way, false);
    EXPECT_FALSE(g.ram().tagOf(e) & cache::tag::Valid);
    // A failed write-back keeps the line dirty and is reported as an imprecise abort: the
    // "imprecise_error" line pulses once the walk is over.
    mfw::Signal line0;
    std::vector<mfw::Signal::State> pulses;
    line0.setValue.bindFunction([&](mfw::Signal::State st) { pulses.push_back(st); });
    line0.connectTo(rig.component->findPort("imprecise_error"));
    dirtyLine(0x4000);
    rig.memory.failWrites = true;
    testing::internal::CaptureStderr();
    rig.maintenance().clean_and_invalidate_by_addr(0x4000, false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.ram().tagOf(entryOf(0x4000)) & (cache::tag::Dirty | cache::tag::Valid),
              cache::tag::Dirty | cache::tag::Valid);
    EXPECT_EQ(pulses, (std::vector<mfw::Signal::State>{mfw::Signal::Set, mfw::Signal::Clear}));
    // In reset the walks are refused with the message.
    rig.signal("reset_in", mfw::Signal::Set);
    testing::internal::CaptureStderr();
    rig.maintenance().clean_all();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\n\n*** ERROR: Cache top.l2 received a 'clean all request' whilst it was in reset!\n\n");
}

// The reference drand48 recurrence from 0x1234ABCD330E.
std::vector<double> drand48Sequence(int n) {
    uint64_t x = 0x1234ABCD330Eull;
    std::vector<double> out;
    for (int i = 0; i < n; ++i) {
        x = (0x5DEECE66Dull * x + 11) & ((uint64_t(1) << 48) - 1);
        out.push_back(double(x) / double(uint64_t(1) << 48));
    }
    return out;
}

TEST(PVCacheReset, SequenceLockDownAndRamClearing) {
    Rig rig(mfw::Params{{"percent_of_stexes_to_fail", "50"}, {"number_of_ways", "4"}});
    cache::GCache& g = rig.cache->engine();
    EXPECT_EQ(g.storeExclusiveFailPercent, 50u);
    std::vector<double> want = drand48Sequence(4);
    for (double v : want) EXPECT_DOUBLE_EQ(g.storeExclusiveRandom.next(), v);
    rig.maintenance().setLockDown(0x5);
    EXPECT_EQ(g.allocation.wayMask, 0xAu);
    uint8_t line[64] = {};
    ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, 0x8000, line, 64).isOK());
    const uint32_t locked = g.findEntry(0x8000);
    EXPECT_EQ(locked % 4, 1u) << "ways 0 and 2 locked: the first free way allowed";
    // Set on ram_clear_on_reset_disable keeps the lines over a reset; the sequence starts again,
    // every way may be allocated again and "getLockDown" still reports the word.
    rig.signal("ram_clear_on_reset_disable", mfw::Signal::Set);
    rig.signal("reset_in", mfw::Signal::Set);
    rig.signal("reset_in", mfw::Signal::Clear);
    EXPECT_EQ(g.findEntry(0x8000), locked);
    EXPECT_EQ(g.allocation.wayMask, ~0u);
    EXPECT_EQ(rig.cache->lockDown(), 0x5u);
    EXPECT_EQ(rig.maintenance().getLockDown(), 0x5u);
    // A line of the same set now takes way 0.
    const uint64_t sameSet = 0x8000 + uint64_t(64) * g.geometry().sets;
    ASSERT_TRUE(rig.access(false, WriteNoSnoop, kWB, sameSet, line, 64).isOK());
    EXPECT_EQ(g.findEntry(sameSet), locked - 1);
    for (double v : want) EXPECT_DOUBLE_EQ(g.storeExclusiveRandom.next(), v);
    rig.signal("ram_clear_on_reset_disable", mfw::Signal::Clear);
    testing::internal::CaptureStderr();
    rig.signal("reset_in", mfw::Signal::Set);
    rig.signal("reset_in", mfw::Signal::Clear);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.findEntry(0x8000), cache::kNoEntry);
    EXPECT_NE(err.find("top.l2: Reset received whilst dirty lines exist in the cache.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("  Total : 2\n"), std::string::npos) << err;
    // Requests in reset are refused, naming the instance.
    rig.signal("reset_in", mfw::Signal::Set);
    uint8_t r[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.access(true, ReadNoSnoop, kWB, 0x9000, r, 8).value(), pv::Tx_Result::ABORT);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("l2: received transactions from upstream whilst in reset."), 0u) << err;
}

// The reset pin's first value, come after upstream traffic, is warned of once; a pin driven
// before any traffic is not. The simulation reset drives "imprecise_error" to Clear.
TEST(PVCacheReset, AResetPinFirstDrivenAfterTrafficIsWarnedOnce) {
    const std::string warning =
        "l2: We didn't receive a value for the reset pin before seeing some transactions and then we saw a "
        "reset!\n"
        "    The component driving the reset should have driven a value during its simulation reset\n"
        "    so that it and us agree on what value that reset should be.\n\n";
    uint8_t d[8];
    for (bool drivenFirst : {false, true}) {
        Rig rig;
        if (drivenFirst) rig.signal("reset_in", mfw::Signal::Clear);
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x8000, d, 8).isOK());
        testing::internal::CaptureStderr();
        rig.signal("reset_in", mfw::Signal::Set);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), drivenFirst ? "" : warning);
        rig.signal("reset_in", mfw::Signal::Clear);
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x8000, d, 8).isOK());
        testing::internal::CaptureStderr();
        rig.signal("reset_in", mfw::Signal::Set);
        rig.signal("reset_in", mfw::Signal::Clear);
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("We didn't receive"), std::string::npos);
    }
    Rig rig;
    mfw::Signal line;
    std::vector<mfw::Signal::State> seen;
    line.setValue.bindFunction([&](mfw::Signal::State st) { seen.push_back(st); });
    line.connectTo(rig.component->findPort("imprecise_error"));
    rig.control.reset(0);
    EXPECT_EQ(seen, std::vector<mfw::Signal::State>{mfw::Signal::Clear});
}

// An access the routers let in before the reset meets the cache's own gate: refused on every
// beat with the report headed by the contents view's name; a debug read still passes.
TEST(PVCacheReset, AnAccessInResetIsRefusedWithTheContentsViewsReport) {
    Rig rig;
    rig.signal("reset_in", mfw::Signal::Set);
    uint8_t data[16] = {}, status[2] = {0, 0};
    pv::TransactionAttributes a;
    a.attributeWord = kWB;
    pv::TransactionRecord r;
    r.aceOperation = ReadNoSnoop;
    r.data = data;
    r.sizeCode = 3;
    r.beatCount = 2;
    r.beatStatus = status;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.cache->read(0, pv::ReadTransaction(0x9000, &r, &a)).value(), pv::Tx_Result::ABORT);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Cache contents: Received a downstream request whilst cache is held in reset.\n"
                        "This implies that the upstream system is not in reset but we are.\n"
                        "The request from upstream was:-\n    ",
                        0),
              0u)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    EXPECT_EQ(status[0], 2);
    EXPECT_EQ(status[1], 2);
    r.completedBeats = 0;
    EXPECT_TRUE(rig.cache->debugRead(0, pv::ReadTransaction(0x9000, &r, &a)).isOK()) << "a debug read passes the gate";
}

// An access split at a line boundary is refused piece by piece in reset: each report names the
// piece, its start and its beats.
TEST(PVCacheReset, ASplitAccessInResetReportsEachPiece) {
    Rig rig;
    rig.signal("reset_in", mfw::Signal::Set);
    for (bool isRead : {true, false}) {
        uint8_t data[16] = {}, status[2] = {0, 0};
        pv::TransactionAttributes a;
        a.attributeWord = kWB;
        pv::TransactionRecord r;
        r.aceOperation = isRead ? ReadNoSnoop : WriteNoSnoop;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 2;
        r.beatStatus = status;
        testing::internal::CaptureStderr();
        const pv::Tx_Result res = isRead ? rig.cache->read(0, pv::ReadTransaction(0x9038, &r, &a))
                                         : rig.cache->write(0, pv::WriteTransaction(0x9038, &r, &a));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.value(), pv::Tx_Result::ABORT);
        EXPECT_EQ(r.beatCount, 2u);
        const std::string lead = "The request from upstream was:-\n    ";
        std::vector<std::string> printed;
        for (size_t at = err.find(lead); at != std::string::npos; at = err.find(lead, at + 1)) {
            const size_t from = at + lead.size();
            printed.push_back(err.substr(from, err.find('\n', from) - from));
        }
        ASSERT_EQ(printed.size(), 2u) << err;
        EXPECT_NE(printed[0].find("-0000000000009038-8Bx1-"), std::string::npos) << err;
        EXPECT_NE(printed[1].find("-0000000000009040-8Bx1-"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 8) << err;
    }
}

// A burst handed on with beats already done arrives at its first open beat with its data there, as
// the bus steps a burst: the open beats are served, across the line they run into, and the record
// comes back at the burst's first beat with every beat counted.
TEST(PVCacheAccess, AResumedBurstGoesOnAtItsFirstOpenBeat) {
    Rig rig;
    uint64_t buf[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    uint8_t status[4] = {1, 1, 0xEE, 0xEE};
    pv::TransactionAttributes a;
    a.attributeWord = kWB;
    pv::TransactionRecord r;
    r.aceOperation = WriteNoSnoop;
    r.data = reinterpret_cast<uint8_t*>(buf + 2);
    r.sizeCode = 3;
    r.beatCount = 4;
    r.completedBeats = 2;
    r.beatStatus = status;
    // Four beats from 0x5028, two done: the open beats are 0x5038 and 0x5040, in two lines.
    EXPECT_TRUE(rig.cache->write(0, pv::WriteTransaction(0x5038, &r, &a)).isOK());
    EXPECT_EQ(r.completedBeats, 4u);
    EXPECT_EQ(r.data, reinterpret_cast<uint8_t*>(buf)) << "left at the burst's first beat";
    EXPECT_EQ(std::vector<uint8_t>(status, status + 4), (std::vector<uint8_t>{1, 1, 1, 1}));
    uint64_t back[6] = {};
    pv::TransactionRecord q;
    q.data = reinterpret_cast<uint8_t*>(back);
    q.sizeCode = 3;
    q.beatCount = 6;
    EXPECT_TRUE(rig.cache->debugRead(0, pv::ReadTransaction(0x5028, &q, &a)).isOK());
    EXPECT_EQ(std::vector<uint64_t>(back, back + 6), (std::vector<uint64_t>{0, 0, 0xA2, 0xA3, 0, 0}));
}

TEST(PVCacheSnoops, FanOutStopsPerOperation) {
    struct Case {
        ace_operation_t op;
        bool isRead;
        uint8_t answer1;
        std::vector<std::string> asked1, asked4;
    } cases[] = {
        // A read stops at the first data; a clean-invalidate asks every holder.
        {ReadShared, true, RespDataTransfer, {"ReadShared"}, {}},
        {ReadShared, true, 0, {"ReadShared"}, {"ReadShared"}},
        {CleanInvalid, true, RespDataTransfer | RespPassDirty, {"CleanInvalid"}, {"CleanInvalid"}},
        {ReadUnique, true, RespError, {"ReadUnique"}, {}},
    };
    for (const Case& c : cases) {
        Rig rig(mfw::Params{{"number_of_sets", "0"}}, "PVCache", 5);
        rig.holders[1]->answer = c.answer1;
        uint8_t data[64] = {};
        rig.access(c.isRead, c.op, kWBIsh, 0x3000, data, c.op == CleanInvalid ? 0 : 64);
        EXPECT_TRUE(rig.holders[0]->snoops.empty()); // never the requester
        EXPECT_EQ(rig.holders[1]->snoops, c.asked1) << operationName(c.op);
        EXPECT_EQ(rig.holders[4]->snoops, c.asked4) << operationName(c.op);
    }
}

// Every port that took lines past a cache that did not model its state is asked, lowest first,
// whatever an earlier one answered: a holder left out would keep a stale copy.
TEST(PVCacheSnoops, ForwardedSnoopsReachEveryUnmodelledHolder) {
    for (const ace_operation_t op : {ReadShared, CleanInvalid, MakeInvalid}) {
        Rig rig(mfw::Params{{"cache_state_modelled", "false"}}, "PVCache", 4);
        uint8_t d[8] = {};
        for (uint32_t m : {3u, 0u}) rig.access(true, ReadShared, kWB | kExcl, 0x4000, d, 8, m);
        std::vector<uint32_t> order;
        for (uint32_t p : {0u, 3u}) rig.holders[p]->whileAsked = [&order, p](SnoopRequest*) { order.push_back(p); };
        rig.holders[0]->answer = RespDataTransfer | RespPassDirty;
        rig.holders[3]->answer = RespIsShared;
        uint8_t got[64] = {};
        SnoopRequest q;
        q.operation = op;
        q.forOperation = op;
        q.domain = InnerShareable;
        q.first = 0x4000;
        q.last = 0x403F;
        q.data = got;
        rig.cache->aceSnoopRequest(0, &q);
        EXPECT_EQ(order, (std::vector<uint32_t>{0, 3})) << operationName(op);
        EXPECT_EQ(q.response, RespDataTransfer | RespPassDirty | RespIsShared) << operationName(op);
    }
}

// A debug write snoop that misses in the non-shareable domain goes to memory as a debug access,
// and the request carries the time memory took on top of its own.
TEST(PVCacheSnoops, ADebugWriteSnoopWrittenBelowCarriesItsTime) {
    Rig rig;
    rig.memory.firstBeat = [](const pv::TransactionRecord& rec) {
        const_cast<pv::TransactionRecord&>(rec).accumulatedLatency += 40;
    };
    uint8_t d[8];
    std::memset(d, 0x77, 8);
    SnoopRequest q;
    q.operation = DebugWrite;
    q.forOperation = DebugWrite;
    q.domain = NonShareable;
    q.first = 0x8000;
    q.last = 0x8007;
    q.data = d;
    q.latency = 5;
    rig.cache->aceSnoopRequest(0, &q);
    EXPECT_EQ(rig.memory.log, std::vector<std::string>{"W DebugWrite 32768 8"});
    EXPECT_EQ(rig.memory.debugAccesses, 1u);
    ASSERT_EQ(rig.memory.words.size(), 1u);
    EXPECT_NE(rig.memory.words[0] & pv::TransactionAttributes::DEBUG, 0u);
    EXPECT_EQ(q.latency, 45u);
    EXPECT_EQ(q.response & RespError, 0);
}

// Each holder is asked with snoop_issue_latency counted once for it and every holder before it,
// from the first snoop the cache issues and at the value the latency port holds at the time.
TEST(PVCacheSnoops, EachHolderIsAskedWithTheIssueLatencyCounted) {
    Rig rig(mfw::Params{{"snoop_issue_latency", "7"}}, "PVCache", 3);
    std::vector<uint64_t> seen1, seen2;
    rig.holders[1]->whileAsked = [&](SnoopRequest* q) { seen1.push_back(q->latency); };
    rig.holders[2]->whileAsked = [&](SnoopRequest* q) { seen2.push_back(q->latency); };
    uint8_t data[8] = {};
    ASSERT_TRUE(rig.access(true, ReadShared, kWBIsh, 0x3000, data, 8).isOK());
    rig.setLatency(pv::CacheLatencyPort::SnoopIssueLatency, 9);
    ASSERT_TRUE(rig.access(true, ReadShared, kWBIsh, 0x5000, data, 8).isOK());
    EXPECT_EQ(seen1, (std::vector<uint64_t>{7, 9}));
    EXPECT_EQ(seen2, (std::vector<uint64_t>{14, 18}));
}

// Without a configured range a page that goes past the cache is marked so that its router keeps
// no route of it; with a range, or while the cache holds lines, the route is the router's to keep.
TEST(PVCacheRouting, WithoutAConfiguredRangeThePageIsNotKept) {
    struct RequestRecord : pv::RemapRequest {
        void setResult(pv::Tx_Result) override {}
        pv::TransactionBase* getTransaction() override { return nullptr; }
    };
    struct Case {
        const char* what;
        const char* modelled;
        bool range;
        uint32_t want;
        bool notKept;
    } cases[] = {
        {"state not modelled, no range", "false", false, 1, true},
        {"state not modelled, a range elsewhere", "false", true, 1, false},
        {"state modelled, no range", "true", false, 1, false},
    };
    for (const Case& c : cases) {
        Rig rig(mfw::Params{{"cache_state_modelled", c.modelled}});
        if (c.range) rig.cache->setConfiguredRange(cache::AddrRange{0x100000, 0x1FFFFF});
        pv::TransactionAttributes a;
        a.attributeWord = 0x00; // device: around the cache
        RequestRecord r;
        r.address = 0x5000;
        r.isRead = true;
        r.attributes = &a;
        EXPECT_EQ(rig.cache->remapUpstreamAccess(0, r), c.want) << c.what;
        EXPECT_EQ(r.doNotCache, c.notKept) << c.what;
        // The routing step alone, with no request to mark, answers the same route.
        pv::TransactionAttributes b;
        EXPECT_EQ(rig.cache->routeAccess(0, 0x5000, b, true, nullptr), c.want) << c.what;
    }
}

TEST(PVCacheRouting, TableOfDecisions) {
    struct Case {
        const char* what;
        mfw::Params p;
        uint32_t port;
        uint32_t word;
        uint32_t service;
        uint32_t want;
        uint32_t wordAfter; // 0: unchanged
    } cases[] = {
        {"cacheable write-back", {}, 0, kWB, 0, 0, 0},
        {"low byte 0x33 goes around", {}, 0, 0x33, 0, 1, 0},
        {"device goes around", {}, 0, 0x00, 0, 1, 0},
        {"maintenance goes in", {}, 0, 0x00 | kCmo, 0, 0, 0},
        {"PCIe kind is refused", {}, 0, kWB, 1, 0xFFFFFFFFu, 0},
        {"outer cache: outer type 2 goes in", {{"is_inner_cacheable", "false"}}, 0, 0x20, 0, 0, 0},
        {"outer cache: outer type 1 goes around", {{"is_inner_cacheable", "false"}}, 0, 0x1F, 0, 1, 0},
        {"zero-size: non-shareable goes around", {{"number_of_sets", "0"}}, 0, kWB, 0, 1, 0},
        {"zero-size: promoted from a treating port", {{"number_of_sets", "0"},
          {"bitmap_of_upstream_ports_that_treat_non_shared_as_shared", "0x2"}}, 1, kWB, 0, 0, kWB | 0x800200},
        {"write-through squash", {{"squash_innerWTouterWT_to_non_cacheable_bitmap", "1"}}, 0, 0xEE, 0, 1, 0x233},
        {"write-through squash of port 63", {{"squash_innerWTouterWT_to_non_cacheable_bitmap", "0x8000000000000000"}},
         63, 0xAA, 0, 1, 0x233},
        {"write-through squash of no particular port",
         {{"squash_innerWTouterWT_to_non_cacheable_bitmap", "0x8000000000000000"}}, 0xFFFFFFFFu, 0xAA, 0, 1, 0x233},
        {"no write-through squash of port 0", {{"squash_innerWTouterWT_to_non_cacheable_bitmap", "0x8000000000000000"}},
         0, 0xAA, 0, 0, 0xAA},
        {"not modelled: around", {{"cache_state_modelled", "false"}}, 0, kWB, 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<mfw::ComponentBase> comp(build("PVCache", c.p));
        auto& cache = dynamic_cast<ZeroAndNonZeroCache&>(*comp);
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        a.serviceWord = c.service;
        EXPECT_EQ(cache.remapPage(c.port, &a, 0x5000, true), c.want) << c.what;
        if (c.wordAfter) { EXPECT_EQ(a.attributeWord, c.wordAfter) << c.what; }
    }
    // Maintenance past a cache that does not model its state: ignored when the maintenance map
    // turns it into NoOperation.
    std::unique_ptr<mfw::ComponentBase> comp(build("PVCache", {{"cache_state_modelled", "false"}}));
    auto& cache = dynamic_cast<ZeroAndNonZeroCache&>(*comp);
    std::string err; // the first decision's warnings come through the control port
    mfw::MFWControlProtocol control;
    control.message.bindFunction([&](const std::string& text, int) { err += text; });
    control.connectTo(comp->findPort("$control"));
    control.configure({});
    control.init();
    pv::TransactionAttributes a;
    a.attributeWord = kCmo;
    EXPECT_EQ(cache.remapPage(0, &a, 0x5000, true), 1u);
    cache.setBroadcastInput(2, false);
    a.attributeWord = kCmo;
    EXPECT_EQ(cache.remapPage(0, &a, 0x5000, true), 0xFFFFFFFEu);
    EXPECT_NE(err.find("top.l2: Signal broadcastinner has not been initialised\n  defaulting to broadcastinner=1\n"),
              std::string::npos) << err;
}

// A read decided once is decided again after any input of the decision changes.
TEST(PVCacheRouting, DecisionsAreRevokedWhenAnInputChanges) {
    struct Case {
        const char* what;
        mfw::Params p;
        std::function<void(ZeroAndNonZeroCache&)> change;
        uint32_t word;
        const char* before; // the memory's log line of the first read, then of the read after the change
        const char* after;
    } cases[] = {
        {"disable the secure world", {}, [](ZeroAndNonZeroCache& c) { c.setEnabled(false, false); }, kWB,
         "R ReadNoSnoop 20480 64", "R ReadNoSnoop 20488 8"},
        {"modelling switched on", {{"cache_state_modelled", "false"}},
         [](ZeroAndNonZeroCache& c) { c.setCacheStateModelled(true); }, kWB, "R ReadNoSnoop 20480 8",
         "R ReadNoSnoop 20480 64"},
        {"outer cache", {}, [](ZeroAndNonZeroCache& c) { c.setIsInner(false); }, 0x0F, "R ReadNoSnoop 20480 64",
         "R ReadNoSnoop 20488 8"},
        {"treat non-shared as shared", {{"number_of_sets", "0"}},
         [](ZeroAndNonZeroCache& c) { c.setNonSharedAsSharedPorts(1); }, kWB, "R ReadNoSnoop 20480 8",
         "R ReadOnce 20488 8"},
    };
    for (const Case& c : cases) {
        Rig rig(c.p);
        uint8_t r[8];
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, c.word, 0x5000, r, 8).isOK());
        ASSERT_FALSE(rig.memory.log.empty()) << c.what;
        EXPECT_EQ(rig.memory.log.back(), c.before) << c.what;
        c.change(*rig.cache);
        rig.memory.log.clear();
        ASSERT_TRUE(rig.access(true, ReadNoSnoop, c.word, 0x5008, r, 8).isOK());
        ASSERT_FALSE(rig.memory.log.empty()) << c.what;
        EXPECT_EQ(rig.memory.log.back(), c.after) << c.what;
    }
}

std::string listing(mfw::ComponentTrace& t) {
    std::ostringstream os;
    for (uint32_t i = 0; i < t.getNumOfTraceSources(); ++i) {
        RZO::v1::TraceSource* s = t.getTraceSource(i);
        os << "source " << s->getName() << "\n  \"" << s->getDescription() << "\"\n";
        for (uint32_t f = 0; f < s->getNumFields(); ++f) {
            const RZO::v1::EventFieldType* ft = s->getField(f);
            os << "  field " << ft->getName() << " kind=" << ft->getKind() << " size=" << ft->getSize()
               << " max=" << ft->getMaxSize() << " \"" << ft->getDescription() << "\"";
            for (uint32_t v = 0; v < ft->getNumEnumValues(); ++v)
                os << " " << ft->getEnumValue(v).value << "=" << ft->getEnumValue(v).name;
            os << "\n";
        }
    }
    return os.str();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(PVCacheTrace, ListingMatchesTheGolden) {
    Rig tracker(mfw::Params{{"enable_global_monitor_registers_and_tracker", "true"}});
    mfw::ComponentTrace& t = tracker.cache->debugObject()->componentTrace();
    EXPECT_EQ(t.getNumOfTraceSources(), 25u); // two port sources, 22 statistics sources, GLOBAL_MONITOR
    const std::string got = listing(t);
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(VP_PVCACHE_GOLDEN) << got;
        GTEST_SKIP() << "wrote " << VP_PVCACHE_GOLDEN;
    }
    const std::string want = readFile(VP_PVCACHE_GOLDEN);
    ASSERT_FALSE(want.empty()) << VP_PVCACHE_GOLDEN;
    std::istringstream w(want), g(got);
    std::string lw, lg;
    for (int line = 1; std::getline(w, lw); ++line) {
        ASSERT_TRUE(static_cast<bool>(std::getline(g, lg))) << "listing ends before golden line " << line;
        EXPECT_EQ(lg, lw) << "line " << line;
    }
    EXPECT_FALSE(static_cast<bool>(std::getline(g, lg))) << "listing goes on: " << lg;
    // Without the tracker the same listing without GLOBAL_MONITOR.
    Rig plain;
    mfw::ComponentTrace& p = plain.cache->debugObject()->componentTrace();
    EXPECT_EQ(p.getNumOfTraceSources(), 24u);
    std::string cut = got;
    const size_t from = cut.find("source GLOBAL_MONITOR"), to = cut.find("source ", from + 1);
    cut.erase(from, to - from);
    EXPECT_EQ(listing(p), cut);
    // The debug trace point is built with the cache but never registered nor described.
    EXPECT_EQ(got.find("DEBUG_TRACE_POINT"), std::string::npos);
    PVCache::debug_trace_point_t& point = plain.cache->debugTracePoint;
    EXPECT_STREQ(point.getName(), "");
    point.defineFields();
    EXPECT_STREQ(point.getName(), "DEBUG_TRACE_POINT");
    EXPECT_STREQ(point.getDescription(), "A debug trace point for model testing purposes.");
    ASSERT_EQ(point.getNumFields(), 1u);
    EXPECT_STREQ(point.getField(0)->getName(), "ID");
    EXPECT_EQ(point.getField(0)->getSize(), 8u);
}

// A line that comes in dirty (a whole-line WriteBack taken in, a fill a holder or the memory below
// passed dirty) is heard turning dirty after its allocation, so a listener counting dirty lines is
// back at none once the line has gone.
TEST(PVCacheTrace, ALineThatComesInDirtyIsHeardTurningDirty) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> bring;
        const char* allocation;
    } cases[] = {
        {"a whole-line WriteBack that allocates",
         [](Rig& rig) {
             uint8_t line[64] = {};
             ASSERT_TRUE(rig.access(false, WriteBack, kWBIsh, 0x3000, line, 64).isOK());
         },
         "ALLOC_WRITE"},
        {"a fill a holder passes dirty",
         [](Rig& rig) {
             rig.holders[1]->answer = RespDataTransfer | RespPassDirty;
             uint8_t d[8] = {};
             ASSERT_TRUE(rig.access(true, ReadShared, kWBIsh, 0x3000, d, 8).isOK());
             rig.holders[1]->answer = 0;
         },
         "ALLOC_LINEFILL"},
        {"a fill the memory passes dirty",
         [](Rig& rig) {
             rig.memory.answer = RespPassDirty;
             uint8_t d[8] = {};
             ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x3000, d, 8).isOK());
             rig.memory.answer = 0;
         },
         "ALLOC_LINEFILL"},
    };
    for (const Case& c : cases) {
        Rig rig({}, "PVCache", 2);
        mfw::ComponentTrace& t = rig.cache->debugObject()->componentTrace();
        std::vector<std::string> heard;
        TraceEvents fills(t, "ALLOC_LINEFILL", &heard), allocs(t, "ALLOC_WRITE", &heard),
            dirty(t, "ENTRY_SET_DIRTY", &heard), invalid(t, "ENTRY_BECOMES_INVALID", &heard);
        c.bring(rig);
        rig.maintenance().clean_and_invalidate_by_addr(0x3000, false);
        EXPECT_EQ(heard, (std::vector<std::string>{c.allocation, "ENTRY_SET_DIRTY", "ENTRY_SET_DIRTY",
                                                   "ENTRY_BECOMES_INVALID"}))
            << c.what;
        ASSERT_EQ(dirty.events.size(), 2u) << c.what;
        EXPECT_EQ(dirty.events[0].v.at("STATUS"), 1u) << c.what;
        EXPECT_EQ(dirty.events[1].v.at("STATUS"), 0u) << c.what;
        EXPECT_EQ(rig.entryOf(0x3000), cache::kNoEntry) << c.what;
    }
}

TEST(PVCacheTrace, ReadHitSubscriptionResolvesPrefetchedLines) {
    Rig rig;
    uint8_t r[8];
    ASSERT_TRUE(rig.access(true, ReadNoSnoop, kWB, 0x6000, r, 8).isOK());
    cache::GCache& g = rig.cache->engine();
    const uint32_t e = g.findEntry(0x6000);
    ASSERT_NE(e, cache::kNoEntry);
    g.ram().tagRef(e) |= cache::tag::Prefetched;
    mfw::ComponentTrace& t = rig.cache->debugObject()->componentTrace();
    RZO::v1::EventClass* ec = t.getTraceSourceByName("CACHE_READ_HIT")->getEventClass(0xF);
    ASSERT_NE(ec, nullptr);
    struct Ignore {
        static void on(void*, const RZO::v1::EventClass*, const uint8_t*) {}
    };
    ec->RegisterCallback(&Ignore::on, nullptr);
    EXPECT_FALSE(g.ram().tagOf(e) & cache::tag::Prefetched);
    // A second listener changes nothing; the last one leaving takes the lines back again.
    RZO::v1::EventClass* read = t.getTraceSourceByName("entry_after_read")->getEventClass(0x1FF);
    ASSERT_NE(read, nullptr);
    g.ram().tagRef(e) |= cache::tag::Prefetched;
    read->RegisterCallback(&Ignore::on, nullptr);
    ec->UnregisterCallback(&Ignore::on, nullptr);
    EXPECT_TRUE(g.ram().tagOf(e) & cache::tag::Prefetched);
    read->UnregisterCallback(&Ignore::on, nullptr);
    EXPECT_FALSE(g.ram().tagOf(e) & cache::tag::Prefetched);
}

// --- the configuration check over the process-wide bus map

struct Catcher : pv::BusNode::Handler {
    std::vector<std::string> errors;
    bool handleBusMapEvent(int kind, const char* text) override {
        if (kind == pv::ErrorMessage) errors.push_back(text);
        return kind == pv::ErrorMessage;
    }
};

struct Links {
    std::vector<std::unique_ptr<pv::BusLink>> owned;
    std::vector<pv::BusNode*> sources;
    void link(pv::BusNode& from, pv::BusNode& to, bool active = true) {
        owned.push_back(std::make_unique<pv::BusLink>());
        owned.back()->source = &from;
        owned.back()->target = &to;
        owned.back()->active = active;
        from.links().downstream.push_back(owned.back().get());
        sources.push_back(&from);
    }
    ~Links() {
        for (pv::BusNode* n : sources) n->links().downstream.clear();
    }
};

// The components behind the cache's ports, the bus loggers in front of its downstream ports
// among them, are the cache's children in its own scope: listed in its debug map, apart from
// every other cache's.
TEST(PVCacheConstruction, ThePortsComponentsAreTheCachesOwn) {
    rig::NoEngine context;
    for (const char* name : {"top:l1", "top:l2"}) {
        std::unique_ptr<mfw::ComponentBase> c(
            build("PVCache", {{"enable_logger", "true"}}, &context, name));
        const std::string path = c->getHierarchicalName();
        auto& shell = dynamic_cast<ZeroAndNonZeroCache&>(*c);
        std::map<std::string, int> children, loggers;
        for (mfw::ComponentBase* child : shell.getChildren()) {
            ++children[child->getHierarchicalName()];
            if (dynamic_cast<pv::PVBusLogger*>(child)) ++loggers[child->getHierarchicalName()];
        }
        for (const char* port : {".downstream[0].pvbusmaster", ".downstream[1].pvbusmaster"}) {
            EXPECT_EQ(children[path + port], 2) << path << port << ": its master and its logger";
            EXPECT_EQ(loggers[path + port], 1) << path << port;
        }
        EXPECT_EQ(children[path + ".upstream[0]"], 1) << path;
        mfw::MFWControlProtocol control;
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(c->findPort("$control"));
        mfw::Component::HUVEMap map;
        control.populateHUVEMap(map, "");
        EXPECT_EQ(map.count(c->getName() + ".downstream[1].pvbusmaster"), 1u) << path;
        EXPECT_EQ(map.count(c->getName() + ".upstream[0]"), 1u) << path;
        control.disconnectAll();
    }
}

TEST(PVCacheConfigCheck, ChainsOverTheBusMap) {
    std::unique_ptr<mfw::ComponentBase> a(build("PVCache", {{"cache_line_length_in_bytes", "64"}}, "top:l1"));
    std::unique_ptr<mfw::ComponentBase> b(build("PVCache", {{"cache_line_length_in_bytes", "32"}}, "top:l2"));
    std::unique_ptr<mfw::ComponentBase> c(build("PVCache", {{"cache_line_length_in_bytes", "64"},
                                                             {"cache_state_modelled", "false"}}, "top:l3"));
    std::unique_ptr<mfw::ComponentBase> pass(build("PVCache", {{"number_of_ways", "0"}}, "top:pass"));
    auto node = [](std::unique_ptr<mfw::ComponentBase>& x) -> pv::CacheBusNode& {
        return dynamic_cast<ZeroAndNonZeroCache&>(*x).busNode();
    };
    // Described and named as a build of the map does.
    for (auto* x : {&a, &b, &c, &pass}) dynamic_cast<ZeroAndNonZeroCache&>(**x).describeBusNode(pv::DiscoverDownstream);
    pv::VerifyCacheConfigSingleton* check = pv::VerifyCacheConfigSingleton::attach();
    struct Case {
        const char* what;
        std::function<void(Links&)> wire;
        std::vector<std::string> errors;
    } cases[] = {
        {"line lengths differ", [&](Links& l) { l.link(node(a), node(b)); },
         {"Incompatible Cache Configuration\nLine length is 64 bytes in top.l1\nLine length is 32 bytes in top.l2\n\n"}},
        {"through a pass-through cache", [&](Links& l) { l.link(node(a), node(pass)), l.link(node(pass), node(c)); },
         {"Incompatible Cache Configuration\nCache state modelling is on in top.l1\nCache state modelling is off in "
          "top.l3\n\n"}},
        {"an inactive link ends the search", [&](Links& l) { l.link(node(a), node(b), false); }, {}},
        {"agreeing caches", [&](Links& l) { l.link(node(pass), node(a)); }, {}},
    };
    for (const Case& k : cases) {
        Catcher catcher;
        Links links;
        k.wire(links);
        EXPECT_TRUE(check->handleBusMapEvent(pv::MapReady, "")) << "the built map is the checker's event";
        EXPECT_EQ(catcher.errors, k.errors) << k.what;
        EXPECT_EQ(check->errorReported(), !k.errors.empty()) << k.what << ": the check keeps whether it reported";
        EXPECT_FALSE(check->handleBusMapEvent(pv::InitialDiscovery, "")) << "no other event is";
        EXPECT_EQ(catcher.errors, k.errors) << k.what << ": and it checks nothing then";
    }
    // A loop below a cache: reported with the two nodes of the link that closes it.
    pv::BusNode plain;
    plain.setDisplayName("top:decoder", false);
    Catcher catcher;
    {
        Links links;
        links.link(node(a), node(pass));
        links.link(node(pass), plain);
        links.link(plain, node(pass));
        check->handleBusMapEvent(pv::MapReady, "");
    }
    ASSERT_EQ(catcher.errors.size(), 1u);
    EXPECT_EQ(catcher.errors[0],
              "Incompatible Cache Configuration\nUnexpected loop in bus connections near\ntop.pass and\ntop:decoder\n\n");
    EXPECT_TRUE(check->errorReported());
}

// The real discovery walk: a bus master above two chained caches and a RAM below them. The bus
// map is the process's and walks the ports at its first discovery only, which any earlier
// case's first access asks for: the case runs in a new process of its own.
TEST(PVCacheConfigCheck, DiscoveryThroughThePortsFindsTheChain) {
    vp_testing::inNewProcess([&] {
        std::unique_ptr<mfw::ComponentBase> l1(build("PVCache", {{"cache_line_length_in_bytes", "64"}}, "top:l1"));
        std::unique_ptr<mfw::ComponentBase> l2(build("PVCache", {{"cache_line_length_in_bytes", "32"}}, "top:l2"));
        pv::BusMaster cpu{"top.cpu", nullptr};
        std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top.ram", nullptr, 0x10000, 3));
        cpu.pvbus_m.connectTo(l1->findPort("upstream[0]"));
        l1->findPort("downstream[0]").connectTo(l2->findPort("upstream[0]"));
        l2->findPort("downstream[0]").connectTo(ram->pvbus_s);
        Catcher catcher;
        testing::internal::CaptureStderr(); // unconnected downstream ports are reported as warnings
        pv::BusMapSingleton::instance().broadcast(pv::InitialDiscovery, "");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(dynamic_cast<ZeroAndNonZeroCache&>(*l1).busNode().displayName(), "top.l1");
        const std::string want =
            "Incompatible Cache Configuration\nLine length is 64 bytes in top.l1\nLine length is 32 bytes in top.l2\n\n";
        EXPECT_EQ(std::count(catcher.errors.begin(), catcher.errors.end(), want), 1) << catcher.errors.size();
    });
}

// A cache switching its modelling on asks for one more check; a check that runs before its next
// access is that one, and the access asks for none.
TEST(PVCacheConfigCheck, ACheckAnswersTheSwitchToModelling) {
    std::unique_ptr<mfw::ComponentBase> l1(build("PVCache", {{"cache_line_length_in_bytes", "64"},
                                                             {"cache_state_modelled", "false"}}, "top:l1"));
    std::unique_ptr<mfw::ComponentBase> l2(build("PVCache", {{"cache_line_length_in_bytes", "32"}}, "top:l2"));
    pv::BusMaster cpu{"top.cpu", nullptr};
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top.ram", nullptr, 0x10000, 3));
    ram->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    cpu.pvbus_m.connectTo(l1->findPort("upstream[0]"));
    l1->findPort("downstream[0]").connectTo(l2->findPort("upstream[0]"));
    l2->findPort("downstream[0]").connectTo(ram->pvbus_s);
    Catcher catcher;
    testing::internal::CaptureStderr();
    pv::BusMapSingleton::instance().broadcast(pv::InitialDiscovery, "");
    dynamic_cast<pv::PVCacheMaintenance&>(l1->findPort("maintenance")).setCacheStateModelled(true);
    catcher.errors.clear();
    pv::BusMapSingleton::instance().broadcast(pv::MapChanged, "");
    const std::string want =
        "Incompatible Cache Configuration\nLine length is 64 bytes in top.l1\nLine length is 32 bytes in top.l2\n\n";
    EXPECT_EQ(std::count(catcher.errors.begin(), catcher.errors.end(), want), 1) << catcher.errors.size();
    const std::vector<std::string> checked = catcher.errors;
    pv::TransactionGenerator* g = cpu.control.createTransactionGenerator();
    uint64_t v = 0;
    g->read64(0x100, &v);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(catcher.errors, checked) << "the access checked again";
}

// The mesh's system cache ("HLN310Cache", 64-byte lines) chained with a PVCache over the real
// walk: above it and below it, the check compares the two.
const mfw::Params kSystemCache{{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "16"},
                               {"num_upstream_ports", "1"}, {"num_downstream_ports", "1"}};

pv::CacheBusNode& busNodeOf(mfw::ComponentBase& c) {
    if (auto* system = dynamic_cast<HLN310Interconnect::Cache*>(&c)) return system->busNode();
    return dynamic_cast<ZeroAndNonZeroCache&>(c).busNode();
}

TEST(PVCacheConfigCheck, TheSystemCacheIsComparedAboveAndBelowACache) {
    const mfw::Params shortLines{{"cache_line_length_in_bytes", "32"}};
    struct Case {
        bool systemCacheAbove;
        const char* want;
    } cases[] = {
        {false, "Incompatible Cache Configuration\nLine length is 32 bytes in top.l1\nLine length is 64 bytes in "
                "top.slc\n\n"},
        {true, "Incompatible Cache Configuration\nLine length is 64 bytes in top.slc\nLine length is 32 bytes in "
               "top.l1\n\n"},
    };
    for (const Case& k : cases) {
        std::unique_ptr<mfw::ComponentBase> slc(build("HLN310Cache", kSystemCache, "top:slc"));
        std::unique_ptr<mfw::ComponentBase> l1(build("PVCache", shortLines, "top:l1"));
        mfw::ComponentBase& upper = k.systemCacheAbove ? *slc : *l1;
        mfw::ComponentBase& lower = k.systemCacheAbove ? *l1 : *slc;
        pv::BusMaster cpu{"top.cpu", nullptr};
        std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top.ram", nullptr, 0x10000, 3));
        cpu.pvbus_m.connectTo(upper.findPort("upstream[0]"));
        upper.findPort("downstream[0]").connectTo(lower.findPort("upstream[0]"));
        lower.findPort("downstream[0]").connectTo(ram->pvbus_s);
        Catcher catcher;
        testing::internal::CaptureStderr();
        pv::BusMapSingleton::instance().broadcast(pv::MapChanged, "");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(catcher.errors.begin(), catcher.errors.end(), std::string(k.want)), 1)
            << k.systemCacheAbove << ": " << catcher.errors.size();
        const pv::CacheBusNode& n = busNodeOf(*slc);
        EXPECT_EQ(n.displayName(), "top.slc");
        EXPECT_TRUE(n.stateModelling);
        EXPECT_EQ(n.sets, 64u);
        EXPECT_EQ(n.ways, 16u);
        EXPECT_EQ(n.lineLength, 64u);
    }
}

// A cache above the system cache holds lines dirty when the system cache, not modelling its
// state, clears a reservation the cache's master took: the clear reaches the cache as a snoop of
// the granule, and the dirty bytes of the cache's line outside it, or a line a clear past the top
// of the space would name, are never lost.
TEST(PVCacheAboveSystemCache, MonitorClearsKeepTheDirtyBytesAbove) {
    struct Case {
        const char* what;
        const char* lineBytes; // of the cache above
        uint64_t line;         // the dirty line above, non-secure
        uint64_t clearAt;      // the cleared granule's address, non-secure
        uint32_t log2Width;
        bool snooped; // the line above was asked for the granule
    } cases[] = {
        {"a granule of the whole line", "64", 0x2000, 0x2000, 6, true},
        {"a granule of half the line", "128", 0x2000, 0x2040, 6, true},
        {"a granule past the top of the space", "64", 0, cache::kAddressMask & ~uint64_t(0x3F), 7, false},
        {"the last byte's granule past the top", "64", 0, cache::kAddressMask, 3, false},
    };
    constexpr uint32_t kNsWBIsh = 0xFF | (1u << 8) | pv::TransactionAttributes::NON_SECURE;
    for (const Case& c : cases) {
        mfw::Params system = kSystemCache;
        system["cache_state_modelled"] = "false";
        std::unique_ptr<mfw::ComponentBase> slc(build("HLN310Cache", system, "top:slc"));
        // An outer cache: memory that is cacheable inside only passes it, and reaches the system cache.
        std::unique_ptr<mfw::ComponentBase> l1(
            build("PVCache", {{"cache_line_length_in_bytes", c.lineBytes}, {"is_inner_cacheable", "false"}}, "top:l1"));
        std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top.ram", nullptr, 0x10000, 3));
        ram->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        pv::pvbusmaster_t cpu;
        cpu.initialiseWithoutLogger(0, "cpu", nullptr, nullptr);
        cpu.connectTo(l1->findPort("upstream[0]"));
        l1->findPort("downstream[0]").connectTo(slc->findPort("upstream[0]"));
        slc->findPort("downstream[0]").connectTo(ram->pvbus_s);
        std::vector<std::unique_ptr<mfw::MFWControlProtocol>> controls;
        for (mfw::ComponentBase* part : {slc.get(), l1.get()}) {
            controls.push_back(std::make_unique<mfw::MFWControlProtocol>());
            controls.back()->message.bindFunction([](const std::string&, int) {});
            controls.back()->connectTo(part->findPort("$control"));
        }
        for (auto& k : controls) k->configure({});
        for (auto& k : controls) k->init();
        for (auto& k : controls) k->reset(0);
        const uint32_t lineBytes = uint32_t(std::stoul(c.lineBytes));
        auto access = [&](bool isRead, ACE::ace_operation_t op, uint32_t word, uint64_t address, uint8_t* data,
                          uint32_t bytes) {
            pv::TransactionAttributes a;
            a.attributeWord = word;
            a.masterId = 0;
            pv::TransactionRecord r;
            r.aceOperation = op;
            r.data = data;
            r.sizeCode = 3;
            r.beatCount = bytes / 8;
            uint8_t status[16];
            r.beatStatus = status;
            return isRead ? cpu.generator()->readRecord(&a, address, r) : cpu.generator()->writeRecord(&a, address, r);
        };
        // The master's reservation makes it one the system cache asks when a reservation ends.
        uint64_t v = 0;
        ASSERT_TRUE(access(true, ACE::ReadShared, (kNsWBIsh & ~0xF0u) | (1u << 17), 0x8000, reinterpret_cast<uint8_t*>(&v), 8)
                        .isOK())
            << c.what;
        std::vector<uint8_t> bytes(lineBytes);
        for (uint32_t i = 0; i < lineBytes; ++i) bytes[i] = uint8_t(0x40 + i);
        for (uint32_t at = 0; at < lineBytes; at += 64)
            ASSERT_TRUE(access(false, ACE::WriteUnique, kNsWBIsh, c.line + at, bytes.data() + at, 64).isOK()) << c.what;
        cache::GCache& above = dynamic_cast<ZeroAndNonZeroCache&>(*l1).engine();
        const uint32_t e = above.findEntry(c.line | cache::kNonSecureBit);
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        ASSERT_TRUE(above.ram().tagOf(e) & cache::tag::Dirty) << c.what;
        dynamic_cast<HLN310Interconnect::Cache&>(*slc).monitorCleared(0, c.clearAt, c.log2Width, true);
        const uint32_t after = above.findEntry(c.line | cache::kNonSecureBit);
        if (c.snooped) {
            EXPECT_EQ(after, cache::kNoEntry) << c.what << ": the line above gave the granule up";
        } else {
            EXPECT_TRUE(after != cache::kNoEntry && (above.ram().tagOf(after) & cache::tag::Dirty))
                << c.what << ": nobody was asked, the line stays dirty";
        }
        // Whatever the cache above still holds dirty goes below: the memory holds every byte.
        dynamic_cast<pv::PVCacheMaintenance&>(l1->findPort("maintenance")).clean_all();
        std::vector<uint8_t> below(lineBytes);
        pv::TransactionAttributes a;
        a.attributeWord = pv::TransactionAttributes::NON_SECURE;
        pv::TransactionRecord r;
        r.aceOperation = ACE::DebugRead;
        r.data = below.data();
        r.sizeCode = 3;
        r.beatCount = lineBytes / 8;
        uint8_t status[16];
        r.beatStatus = status;
        pv::pvbusmaster_t probe;
        probe.initialiseWithoutLogger(9, "probe", nullptr, nullptr);
        probe.connectTo(ram->pvbus_s);
        ASSERT_TRUE(probe.generator()->readRecord(&a, c.line, r).isOK()) << c.what;
        EXPECT_EQ(below, bytes) << c.what;
    }
}

// A cache's node shows the cache as it was at the last build of the map: switching modelling on
// and resizing show at the next build, for the system cache and the PVCache alike.
TEST(PVCacheConfigCheck, TheNodeChangesAtTheNextBuildOnly) {
    for (const char* type : {"HLN310Cache", "PVCache"}) {
        const mfw::Params lines{{"cache_line_length_in_bytes", "64"}};
        mfw::Params p = std::string(type) == "PVCache" ? lines : kSystemCache;
        p["cache_state_modelled"] = "false";
        std::unique_ptr<mfw::ComponentBase> upper(build(type, p, "top:upper"));
        std::unique_ptr<mfw::ComponentBase> l2(build("PVCache", lines, "top:l2"));
        pv::BusMaster cpu{"top.cpu", nullptr};
        std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top.ram", nullptr, 0x10000, 3));
        cpu.pvbus_m.connectTo(upper->findPort("upstream[0]"));
        upper->findPort("downstream[0]").connectTo(l2->findPort("upstream[0]"));
        l2->findPort("downstream[0]").connectTo(ram->pvbus_s);
        const pv::CacheBusNode& n = busNodeOf(*upper);
        EXPECT_EQ(n.sets, 0u) << type << ": nothing described before the first build";
        Catcher catcher;
        testing::internal::CaptureStderr();
        pv::BusMapSingleton::instance().broadcast(pv::MapChanged, "");
        EXPECT_EQ(catcher.errors,
                  std::vector<std::string>{"Incompatible Cache Configuration\nCache state modelling is off in "
                                           "top.upper\nCache state modelling is on in top.l2\n\n"})
            << type;
        const uint32_t sets = n.sets, ways = n.ways;
        auto& maintenance = dynamic_cast<pv::PVCacheMaintenance&>(upper->findPort("maintenance"));
        maintenance.setCacheStateModelled(true);
        maintenance.cacheSizeOverride(64, 32, 8);
        EXPECT_FALSE(n.stateModelling) << type;
        EXPECT_EQ(n.sets, sets) << type;
        EXPECT_EQ(n.ways, ways) << type;
        catcher.errors.clear();
        pv::BusMapSingleton::instance().broadcast(pv::MapChanged, "");
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(catcher.errors, std::vector<std::string>{}) << type;
        EXPECT_TRUE(n.stateModelling) << type;
        EXPECT_EQ(n.sets, 32u) << type;
        EXPECT_EQ(n.ways, 8u) << type;
    }
}

// With the hazard checker off and no phantom entry left, the request is refused with a report.
TEST(PVCacheEngine, ExhaustedPhantomsAreReportedAndRefused) {
    cache::CachePolicy p = cache::CachePolicy::zeroSizeSystemCache();
    cache::GCache g(p, 64, 1, 1, 1);
    g.setName("top:l2");
    g.hazards().init("off");
    const uint32_t first = g.allocatePhantomEntry();
    ASSERT_NE(first, cache::kNoEntry);
    g.ram().tagRef(first) |= cache::tag::Valid; // the only phantom entry holds a line
    testing::internal::CaptureStderr();
    EXPECT_EQ(g.allocatePhantomEntry(), cache::kNoEntry);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("top:l2: no free phantom entry; raise number_of_phantom_entries (now 1)"), std::string::npos) << err;
    g.releasePhantomEntry(first);
    EXPECT_NE(g.allocatePhantomEntry(), cache::kNoEntry);
}

// A trace plugin that looks through the control port before configure and init finds the two
// port sources and the statistics sources, GLOBAL_MONITOR with the tracker; the run keeps them.
TEST(PVCacheTrace, APluginListsTheSourcesBeforeTheRun) {
    for (const bool tracker : {false, true}) {
        SCOPED_TRACE(tracker ? "with the tracker" : "without the tracker");
        std::unique_ptr<mfw::ComponentBase> c(build(
            "PVCache", {{"enable_global_monitor_registers_and_tracker", tracker ? "true" : "false"}}, "top:l2"));
        mfw::MFWControlProtocol control;
        control.message.bindFunction([](const std::string&, int) {});
        ASSERT_TRUE(control.connectTo(c->findPort("$control")));
        auto names = [&] { return vp_testing::traceSourceNames(control, c->getName()); };
        const std::vector<std::string> before = names();
        EXPECT_EQ(before.size(), tracker ? 25u : 24u);
        for (const char* n : {"change_upstream_disabled_ports", "change_dvm_disabled_ports", "CACHE_READ_HIT",
                              "ALLOC_LINEFILL"})
            EXPECT_NE(std::find(before.begin(), before.end(), n), before.end()) << n;
        EXPECT_EQ(std::find(before.begin(), before.end(), "GLOBAL_MONITOR") != before.end(), tracker);
        control.configure({});
        control.init();
        control.reset(0);
        EXPECT_EQ(before, names());
        control.terminate();
        control.disconnectAll();
    }
}

} // namespace

// The kernel library asks for an sc_main; the tests run from gtest_main.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// A cache whose state is not modelled passes what reaches its upstream behaviours below as it is:
// NoOperation too, with its bytes; an access of no beats, dataless or not, answers WONTPREFETCH
// and nothing goes below.
TEST(PVCacheAccess, AnUnmodelledCachePassesEveryOperationAsItIs) {
    struct Case {
        bool isRead;
        ace_operation_t op;
        uint32_t bytes;
        pv::Tx_Result::Code result;
        std::vector<std::string> below;
    } cases[] = {
        {true, NoOperation, 8, pv::Tx_Result::OK, {"R NoOperation 8192 8"}},
        {false, NoOperation, 8, pv::Tx_Result::OK, {"W NoOperation 8192 8"}},
        {true, ReadNoSnoop, 8, pv::Tx_Result::OK, {"R ReadNoSnoop 8192 8"}},
        {false, WriteNoSnoop, 8, pv::Tx_Result::OK, {"W WriteNoSnoop 8192 8"}},
        {true, CleanInvalid, 0, pv::Tx_Result::WONTPREFETCH, {}},
        {true, MakeInvalid, 0, pv::Tx_Result::WONTPREFETCH, {}},
        {true, MemoryBarrier, 0, pv::Tx_Result::WONTPREFETCH, {}},
        {true, ReadNoSnoop, 0, pv::Tx_Result::WONTPREFETCH, {}},
        {false, NoOperation, 0, pv::Tx_Result::WONTPREFETCH, {}},
    };
    Rig rig(mfw::Params{{"cache_state_modelled", "false"}});
    rig.memory.bytes[0x2000] = 0x5A;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.isRead ? "read " : "write ") + operationName(c.op) + " of " +
                     std::to_string(c.bytes) + " bytes");
        rig.memory.log.clear();
        uint8_t data[8] = {0xA5}, status[1] = {9};
        pv::TransactionAttributes a;
        a.attributeWord = kWB;
        pv::TransactionRecord rec;
        rec.aceOperation = c.op;
        rec.data = data;
        rec.sizeCode = 3;
        rec.beatCount = c.bytes / 8;
        rec.beatStatus = status;
        // As a bound upstream port calls them.
        const pv::Tx_Result r = c.isRead ? rig.cache->read(0, pv::ReadTransaction(0x2000, &rec, &a))
                                         : rig.cache->write(0, pv::WriteTransaction(0x2000, &rec, &a));
        EXPECT_EQ(r.value(), c.result);
        EXPECT_EQ(rig.memory.log, c.below);
        if (c.bytes && c.isRead) {
            EXPECT_EQ(data[0], 0x5A) << "the bytes from below";
        } else if (c.bytes) {
            EXPECT_EQ(rig.memory.bytes[0x2000], 0xA5) << "the bytes went below";
            rig.memory.bytes[0x2000] = 0x5A;
        }
    }
}

} // namespace
