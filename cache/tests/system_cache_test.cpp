// The mesh's system cache through its factory and ports: construction, routing of pages, the
// zero-size cache between a snooping master and a recording memory, reset and DVM groups.
#include "cache/hln310_cache.h"
#include "cache/maintenance_port.h"
#include "hln310/system_cache_routing.h"
#include "answering_hook.h"
#include "system_cache_rig.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "gen/factory_registry.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "mfw/huve_interface.h"
#include "mfw/simulation_context.h"
#include "mfw/singleton.h"
#include "pv/bus_logger.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/master_adaptor.h"
#include "pv/metadata.h"
#include "pv/slave_adaptor.h"
#include "quorvel_top_factory.h"

namespace {

using HLN310Interconnect::Cache;
using namespace ACE;
using cache_rig::Master;
using cache_rig::Memory;
using cache_rig::NoEngine;
using cache_rig::Rig;

constexpr uint32_t kWriteBackIsh = 0xFF | (1u << 8); // write-back memory, inner shareable

TEST(SystemCacheConstruction, PolicyGeometryAndRefusals) {
    struct Case {
        const char* size;
        const char* ways;
        bool sized;
        uint32_t sets;
        const char* error; // a part of the message, or null
    } cases[] = {
        {"0", "16", false, 1, nullptr},
        {"1048576", "16", true, 1024, nullptr},
        {"3072", "4", true, 12, nullptr},
        {"1048576", "0", false, 0, "num_cache_ways must be 1 to 4294967295"},
        {"1048576", "33", true, 496, nullptr},
        {"1048576", "64", true, 256, nullptr},
        // A size below one set of its ways makes the cache without storage.
        {"512", "16", false, 1, nullptr},
        {"1023", "16", false, 1, nullptr},
        {"64", "4", false, 1, nullptr},
        {"256", "4", true, 1, nullptr},
    };
    for (const Case& c : cases) {
        mfw::Params p{{"cache_size_in_bytes", c.size}, {"num_cache_ways", c.ways}};
        if (c.error) {
            try {
                delete Rig::build(p);
                ADD_FAILURE() << c.size << "/" << c.ways << " was accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            continue;
        }
        std::unique_ptr<mfw::ComponentBase> comp(Rig::build(p));
        Cache* cache = dynamic_cast<Cache*>(comp.get());
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->isZeroSize(), !c.sized);
        EXPECT_EQ(cache->engine().geometry().sets, c.sets);
        EXPECT_EQ(cache->engine().ram().entryCount(), cache->engine().regularEntries() + 32);
    }
}

// A set of more than 32 ways keeps a line in each of them, and its next line takes one of them.
TEST(SystemCacheConstruction, EveryWayOfAWideSetHoldsALine) {
    Rig rig({{"cache_size_in_bytes", "4096"}, {"num_cache_ways", "64"}});
    ASSERT_EQ(rig.cache->engine().geometry().sets, 1u);
    uint64_t v = 0;
    for (uint64_t i = 0; i < 65; ++i)
        ASSERT_EQ(rig.access(true, ReadNoSnoop, 0xFF, 0x10000 + i * 64, reinterpret_cast<uint8_t*>(&v), 8),
                  pv::Tx_Result::OK) << i;
    uint32_t held = 0;
    for (uint64_t i = 0; i < 65; ++i) held += rig.cache->engine().findEntry(0x10000 + i * 64) != cache::kNoEntry;
    EXPECT_EQ(held, 64u);
}

// The components behind the ports, the downstream bus loggers among them, are the cache's own
// children in its scope and its debug map.
TEST(SystemCacheConstruction, ThePortsComponentsAreTheCachesOwn) {
    NoEngine context;
    std::unique_ptr<mfw::ComponentBase> c(Rig::build({{"num_upstream_ports", "1"},
                                                      {"num_downstream_ports", "2"},
                                                      {"enable_logger", "true"}},
                                                     &context));
    auto& cache = dynamic_cast<Cache&>(*c);
    const std::string path = c->getHierarchicalName();
    std::map<std::string, int> children, loggers;
    for (mfw::ComponentBase* child : cache.getChildren()) {
        ++children[child->getHierarchicalName()];
        if (dynamic_cast<pv::PVBusLogger*>(child)) ++loggers[child->getHierarchicalName()];
    }
    for (const char* port : {".downstream[0].pvbusmaster", ".downstream[1].pvbusmaster"}) {
        EXPECT_EQ(children[path + port], 2) << port << ": its master and its logger";
        EXPECT_EQ(loggers[path + port], 1) << port;
    }
    EXPECT_EQ(children[path + ".upstream[0]"], 1);
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(c->findPort("$control"));
    mfw::Component::HUVEMap map;
    control.populateHUVEMap(map, "");
    EXPECT_EQ(map.count(c->getName() + ".downstream[1].pvbusmaster"), 1u);
    EXPECT_EQ(map.count(c->getName() + ".upstream[0]"), 1u);
    control.disconnectAll();
}

TEST(SystemCacheConstruction, BitmapParametersAndSciMode) {
    struct Case {
        mfw::Params p;
        uint32_t sciMode;
        uint64_t snoop;
        const char* error;
    } cases[] = {
        {{{"sci_enable", "0"}}, 1, 0, nullptr},
        {{{"sci_enable", "f"}}, 3, 0, nullptr},
        {{{"sci_enable", "5"}}, 2, 0, nullptr},
        {{{"sci_enable", "f0"}}, 2, 0, nullptr},
        {{{"acchannelen_snoop", "ff"}, {"num_full_ace_ports", "2"}}, 1, 0x3, nullptr},
        {{{"acchannelen_snoop", "fg"}}, 1, 0, "acchannelen_snoop is not a hexadecimal port bitmap: \"fg\""},
        // Hexadecimal digits only: a base, a sign or a blank is refused.
        {{{"sci_enable", "0x3"}}, 1, 0, "sci_enable is not a hexadecimal port bitmap: \"0x3\""},
        {{{"sci_enable", " 3"}}, 1, 0, "sci_enable is not a hexadecimal port bitmap"},
        {{{"sci_enable", "+f"}}, 1, 0, "sci_enable is not a hexadecimal port bitmap"},
        {{{"acchannelen_snoop", "0x3"}, {"num_full_ace_ports", "4"}}, 1, 0, "acchannelen_snoop is not a hexadecimal"},
        {{{"sci_enable", "-1"}}, 1, 0, "sci_enable is not a hexadecimal port bitmap"},
        {{{"acchannelen_dvm", "-" + std::string(15, '0') + std::string(16, '0')}}, 1, 0,
         "acchannelen_dvm is not a hexadecimal"},
        // Characters past the 64th from the end name no port: they are not read.
        {{{"acchannelen_snoop", "f" + std::string(63, '0') + "3"}, {"num_full_ace_ports", "4"}}, 1, 0x3, nullptr},
        {{{"sci_enable", "1" + std::string(64, '0')}}, 1, 0, nullptr},
        {{{"sci_enable", "f" + std::string(63, '0') + "f"}}, 3, 0, nullptr},
        {{{"acchannelen_dvm", "z" + std::string(64, '0')}}, 1, 0, nullptr},
        {{{"acchannelen_dvm", std::string(60, '0') + "z000"}}, 1, 0, "acchannelen_dvm is not a hexadecimal"},
        // The memory-type bitmap reads as a 256-bit set: its first 256 characters only.
        {{{"squash_memory_type_to_non_cacheable_bitmap", "10x"}}, 1, 0, "bitset::_M_copy_from_ptr"},
        {{{"squash_memory_type_to_non_cacheable_bitmap", std::string(255, '1') + "x"}}, 1, 0,
         "bitset::_M_copy_from_ptr"},
        {{{"squash_memory_type_to_non_cacheable_bitmap", std::string(256, '1') + "x"}}, 1, 0, nullptr},
        {{{"squash_memory_type_to_non_cacheable_bitmap", std::string(256, '0') + "2"}}, 1, 0, nullptr},
    };
    for (const Case& c : cases) {
        mfw::Params p = c.p;
        p.emplace("num_upstream_ports", "4");
        if (c.error) {
            try {
                delete Rig::build(p);
                ADD_FAILURE() << c.error;
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                if (c.p.count("squash_memory_type_to_non_cacheable_bitmap")) {
                    EXPECT_STREQ(e.what(), c.error);
                }
            }
            continue;
        }
        std::unique_ptr<mfw::ComponentBase> comp(Rig::build(p));
        Cache* cache = dynamic_cast<Cache*>(comp.get());
        EXPECT_EQ(cache->sciMode(), c.sciMode);
        EXPECT_EQ(cache->snoopChannels()[0], c.snoop);
    }
    // Seventeen digits: the last sixteen are word 0.
    cache::PortSet s = HLN310Interconnect::parseHex256("x", "10000000000000002");
    EXPECT_EQ(s[0], 2u);
    EXPECT_EQ(s[1], 1u);
    // "10" marks memory-type byte 1.
    EXPECT_EQ(HLN310Interconnect::parseBin256("10")[0], 2u);
    // Past the 256th character nothing is read: the first is bit 255.
    const std::array<uint64_t, 4> top = HLN310Interconnect::parseBin256("1" + std::string(255, '0') + "1x");
    EXPECT_EQ(top[3], uint64_t(1) << 63);
    EXPECT_EQ(top[0], 0u);
}

// A bad reentrancy_support is fatal once, as the first thing of "init"; a second start does not
// report it again.
TEST(SystemCacheConstruction, ABadReentrancySettingIsFatalOnceAtInit) {
    std::unique_ptr<mfw::ComponentBase> c(Rig::build({{"reentrancy_support", "sometimes"}}));
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> said;
    control.message.bindFunction([&](const std::string& text, int severity) { said.emplace_back(text, severity); });
    control.connectTo(c->findPort("$control"));
    control.configure({});
    control.init();
    control.init();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].second, -2);
    EXPECT_NE(said[0].first.find(": unknown value 'sometimes' for reentrancy_support parameter"), std::string::npos)
        << said[0].first;
    control.disconnectAll();
}

// What a peer defers into the cache's allocator goes out when any life-cycle behaviour returns.
TEST(SystemCacheControl, BehavioursDeliverTheDeferredRecords) {
    for (const char* behaviour : {"init", "interconnect", "disconnect", "terminate"}) {
        std::unique_ptr<mfw::ComponentBase> c(Rig::build({{"reentrancy_support", "off"}}));
        auto* cache = dynamic_cast<Cache*>(c.get());
        ASSERT_NE(cache, nullptr);
        mfw::MFWControlProtocol control;
        control.connectTo(c->findPort("$control"));
        control.configure({});
        const std::string b = behaviour;
        if (b != "init") control.init();
        int delivered = 0;
        cache->get_deferred_allocator()->deferCall([&delivered] { ++delivered; });
        if (b == "init")
            control.init();
        else if (b == "interconnect")
            control.interconnect();
        else if (b == "disconnect")
            control.disconnect();
        else
            control.terminate();
        EXPECT_EQ(delivered, 1) << behaviour;
        control.disconnectAll();
    }
}

// A fatal "init" that leaves by an exception (the receiver of its message throws) still delivers.
TEST(SystemCacheControl, AnInitLeftByAnExceptionDeliversTheDeferredRecords) {
    std::unique_ptr<mfw::ComponentBase> c(Rig::build({{"reentrancy_support", "sometimes"}}));
    auto* cache = dynamic_cast<Cache*>(c.get());
    ASSERT_NE(cache, nullptr);
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string& text, int severity) {
        if (severity == -2) throw std::runtime_error(text);
    });
    control.connectTo(c->findPort("$control"));
    control.configure({});
    int delivered = 0;
    cache->get_deferred_allocator()->deferCall([&delivered] { ++delivered; });
    EXPECT_THROW(control.init(), std::runtime_error);
    EXPECT_EQ(delivered, 1);
    control.disconnectAll();
}

struct FakeRoute : HLN310Interconnect::TargetRemap {
    uint32_t answer = 0, io = 0xFFFFFFFF;
    uint32_t remap(uint32_t, uint64_t, uint32_t& hniIndex) override {
        hniIndex = io;
        return answer;
    }
    int32_t regionOf(uint64_t) override { return -1; }
};

TEST(SystemCacheRouting, MeshAndCacheLayers) {
    struct Case {
        const char* what;
        uint32_t meshRoute, ioPort;
        bool hniError, sized;
        uint32_t word, port;
        uint32_t decision, wordAfter;
    } cases[] = {
        {"coherent access to an HN-I port with the error flag", 7, 2, true, false, kWriteBackIsh, 0, 0xFFFFFFFF, kWriteBackIsh},
        {"the same without the flag goes non-shareable", 7, 2, false, false, kWriteBackIsh, 0, 7, 0xFF},
        {"device access to an I/O port goes osh", 7, 2, false, false, 0x000, 0, 7, 0x200},
        {"a CMO to an I/O port", 7, 2, true, false, kWriteBackIsh | (1u << 19), 0, 0xFFFFFFFE, kWriteBackIsh | (1u << 19)},
        {"an I/O port past the count passes", 7, 9, true, false, kWriteBackIsh, 0, 7, kWriteBackIsh},
        {"PCIe service aborts", 0, 0xFFFFFFFF, false, false, kWriteBackIsh, 0, 0xFFFFFFFF, kWriteBackIsh},
        {"zero-size: nsh write-back bypasses", 0, 0xFFFFFFFF, false, false, 0xFF, 0, 1, 0xFF},
        {"sized: nsh write-back is cached", 0, 0xFFFFFFFF, false, true, 0xFF, 0, 0, 0xFF},
        {"zero-size: ish write-back is cached", 0, 0xFFFFFFFF, false, false, kWriteBackIsh, 0, 0, kWriteBackIsh},
        {"promotion of a listed port", 0, 0xFFFFFFFF, false, true, 0xFF, 1, 0, 0xFF | 0x200 | (1u << 23)},
        {"an unlisted port loses bit 23", 0, 0xFFFFFFFF, false, true, 0xFF | (1u << 23), 0, 0, 0xFF},
    };
    for (const Case& c : cases) {
        mfw::Params p{{"num_master_io_ports", "4"}, {"num_upstream_ports", "2"}};
        if (c.sized) p["cache_size_in_bytes"] = "65536";
        std::unique_ptr<mfw::ComponentBase> comp(Rig::build(p));
        Cache* cache = dynamic_cast<Cache*>(comp.get());
        FakeRoute route;
        route.answer = c.meshRoute;
        route.io = c.ioPort;
        cache->setTargetRemap(&route);
        cache->setHniCoherentRequestError(2, c.hniError);
        cache->setNonSharedAsSharedPorts(0x2);
        uint64_t aborts = 0;
        cache->remapAbortTrace().addCounter(&aborts);
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        if (std::string(c.what).find("PCIe") != std::string::npos) a.setServiceKind(1);
        bool empty = false;
        EXPECT_EQ(cache->remapUpstreamRequest(c.port, 0x1234, a, true, empty), c.decision) << c.what;
        EXPECT_EQ(a.attributeWord, c.wordAfter) << c.what;
        EXPECT_EQ(aborts, (c.hniError && c.meshRoute && c.ioPort < 4 && !(c.word & (1u << 19))) ? 1u : 0u) << c.what;
    }
}

// Write-through on both levels is made non-cacheable for the ports of the bitmap (bit port
// mod 64); a request without a port number takes bit 63.
TEST(SystemCacheRouting, WriteThroughSquashByPort) {
    struct Case {
        const char* what;
        uint32_t port, word, wordAfter;
    } cases[] = {
        {"listed port, write-through both levels", 1, 0x66 | (1u << 8), 0x233},
        {"listed port 65 (bit 1)", 65, 0xAA | (1u << 8), 0x233},
        {"unlisted port", 0, 0x66 | (1u << 8), 0x66 | (1u << 8)},
        {"inner write-back", 1, 0x6F | (1u << 8), 0x6F | (1u << 8)},
        {"maintenance is left alone", 1, 0x66 | (1u << 8) | (1u << 19), 0x66 | (1u << 8) | (1u << 19)},
        {"no port number: bit 63", 0xFFFFFFFF, 0xEE | (1u << 8), 0x233},
    };
    std::unique_ptr<mfw::ComponentBase> comp(Rig::build({{"squash_innerWTouterWT_to_non_cacheable_bitmap",
                                                          "0x8000000000000002"},
                                                         {"num_upstream_ports", "2"}}));
    Cache* cache = dynamic_cast<Cache*>(comp.get());
    for (const Case& c : cases) {
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        bool empty = false;
        cache->remapUpstreamRequest(c.port, 0x5000, a, true, empty);
        EXPECT_EQ(a.attributeWord, c.wordAfter) << c.what;
    }
}

TEST(SystemCacheRouting, SquashToNonCacheable) {
    std::string bitmap(256, '0');
    bitmap[0] = '1'; // bit 255: memory-type byte 0xFF
    std::unique_ptr<mfw::ComponentBase> comp(Rig::build({{"squash_memory_type_to_non_cacheable_bitmap", bitmap}}));
    Cache* cache = dynamic_cast<Cache*>(comp.get());
    bool empty = false;
    pv::TransactionAttributes a;
    a.attributeWord = 0xFF;
    cache->remapUpstreamRequest(0, 0, a, true, empty);
    EXPECT_EQ(a.attributeWord, 0x233u);
    a.attributeWord = 0xFF | (1u << 19); // a CMO is left alone
    cache->remapUpstreamRequest(0, 0, a, true, empty);
    EXPECT_EQ(a.attributeWord, 0xFFu | (1u << 19));
}

// The page of every request the cache is active for is compared with the attributes its lines
// came in with when its route is decided, the requests the cache keeps as well as those that go
// past it, and once for the route: later accesses over the kept route are not compared again.
TEST(SystemCacheRouting, ThePageIsComparedWhenItsRouteIsDecided) {
    struct Case {
        const char* what;
        uint32_t word;
    } cases[] = {
        {"kept by the cache (non-shareable write-back)", 0xFF},
        {"past the cache (device memory)", 0x000 | (1u << 8)},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        uint64_t v = 0;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackIsh, 0x9000, reinterpret_cast<uint8_t*>(&v), 8),
                  pv::Tx_Result::OK);
        ASSERT_NE(rig.cache->engine().findEntry(0x9000), cache::kNoEntry);
        const pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& st = rig.cache->engine().statistics();
        const uint32_t before = st.counts.pageMismatches, lines = st.counts.pageMismatchLines;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(rig.access(true, ReadNoSnoop, c.word, 0x9040, reinterpret_cast<uint8_t*>(&v), 8),
                      pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(st.counts.pageMismatches, before + 1) << c.what;
        EXPECT_EQ(st.counts.pageMismatchLines, lines + 1) << c.what << ": the line held";
    }
}

TEST(ZeroSizeCache, RequestsPassThroughOrStayUpstream) {
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        uint32_t word;
        uint8_t answer;
        const char* downstream; // what the memory saw
        uint8_t flags;
    } cases[] = {
        {"a plain read bypasses the cache", true, ReadNoSnoop, 0x00, 0, "R ReadNoSnoop 4096 8 ", 0},
        {"a ReadShared satisfied upstream stays upstream", true, ReadShared, kWriteBackIsh,
         RespDataTransfer | RespIsShared, "", RespDataTransfer | RespIsShared},
        {"a ReadShared nobody holds goes down non-coherent", true, ReadShared, kWriteBackIsh, 0,
         "R ReadNoSnoop 4096 8 ", 0},
        {"a holder that only shares adds IsShared", true, ReadShared, kWriteBackIsh, RespIsShared,
         "R ReadNoSnoop 4096 8 ", RespIsShared},
        {"a WriteLineUnique over dirty data is one merged write", false, WriteLineUnique, kWriteBackIsh,
         RespDataTransfer | RespPassDirty, "W WriteNoSnoop 4096 64 ", 0},
        {"a WriteUnique nobody holds dirty is forwarded", false, WriteUnique, kWriteBackIsh, 0,
         "W WriteNoSnoop 4096 64 ", 0},
        {"a MakeUnique is completed here", false, MakeUnique, kWriteBackIsh, 0, "", 0},
    };
    for (const Case& c : cases) {
        Rig rig({{"acchannelen_snoop", "3"}, {"num_full_ace_ports", "2"}});
        // The other master is upstream port 1.
        Master other;
        other.answer = c.answer;
        other.fill = 0x5A;
        pv::pvbusmaster_t otherPort;
        rig.addSnoopedMaster(other, otherPort);
        std::vector<uint8_t> data(64, 0x11);
        uint8_t flags = 0xEE;
        pv::Tx_Result r = rig.access(c.isRead, c.op, c.word, 0x1000, data.data(), c.isRead ? 8 : 64, &flags);
        EXPECT_EQ(r, pv::Tx_Result::OK) << c.what;
        std::string seen;
        for (const auto& l : rig.memory.log) seen += l + " ";
        EXPECT_EQ(seen, c.downstream) << c.what;
        if (c.isRead) { EXPECT_EQ(flags, c.flags) << c.what; }
        if (c.op == ReadShared && (c.answer & RespDataTransfer)) { EXPECT_EQ(data[0], 0x5A) << c.what; }
        if (c.op == WriteLineUnique) {
            EXPECT_EQ(rig.memory.bytes[0x1000], 0x11) << c.what; // the write wins the merge
        }
        EXPECT_TRUE(rig.coherent.snoops.empty()); // the requester is never snooped
    }
}

// Below a coherent side a shareable make request goes down for the whole line, in 8-byte beats
// without data, unless another master answered that it held the line Unique. When the side below
// refuses it the master hears so: it would drop its copy while the line is still held below.
TEST(ZeroSizeCache, MakeRequestsGoDownForTheLine) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint8_t answer;
        const char* downstream;
        bool belowFails;
        pv::Tx_Result result;
    } cases[] = {
        {"a MakeUnique nobody held Unique", MakeUnique, 0, "R MakeUnique 4096 64 ", false, pv::Tx_Result::OK},
        {"a MakeUnique another held Unique stays here", MakeUnique, RespWasUnique, "", false, pv::Tx_Result::OK},
        {"a MakeInvalid goes down whatever was answered", MakeInvalid, RespWasUnique, "R MakeInvalid 4096 64 ",
         false, pv::Tx_Result::OK},
        {"a MakeUnique refused below", MakeUnique, 0, "R MakeUnique 4096 64 ", true, pv::Tx_Result::ABORT},
        {"a MakeInvalid refused below", MakeInvalid, 0, "R MakeInvalid 4096 64 ", true, pv::Tx_Result::ABORT},
        {"a MakeUnique kept here never meets the refusal", MakeUnique, RespWasUnique, "", true, pv::Tx_Result::OK},
    };
    for (const Case& c : cases) {
        Rig rig({{"acchannelen_snoop", "3"}, {"num_full_ace_ports", "2"}}, 0xFFFFFF);
        rig.memory.failReads = rig.memory.failWrites = c.belowFails;
        Master other;
        other.answer = c.answer;
        pv::pvbusmaster_t otherPort;
        rig.addSnoopedMaster(other, otherPort);
        rig.cache->setDvmForwardingEnabled(true); // the side below is coherent
        std::vector<uint8_t> data(64, 0x11);
        uint8_t flags = 0xEE;
        EXPECT_EQ(rig.access(false, c.op, kWriteBackIsh, 0x1000, data.data(), 64, &flags), c.result) << c.what;
        std::string seen;
        for (const auto& l : rig.memory.log) seen += l + " ";
        EXPECT_EQ(seen, c.downstream) << c.what;
        ASSERT_EQ(other.snoops.size(), 1u) << c.what;
        EXPECT_EQ(other.snoops[0], "MakeInvalid") << c.what;
        EXPECT_EQ(flags, 0) << c.what;
    }
}

// A slave that throws in the middle of an access, or a holder that throws while snooped, leaves
// no phantom entry behind: with a single one, the next access that needs it still gets it.
TEST(ZeroSizeCache, PhantomEntriesComeBackWhenTheAccessThrows) {
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        uint8_t answer;
        bool holderThrows;
    } cases[] = {
        {"a ReadUnique whose claim throws", true, ReadUnique, RespDataTransfer, false},
        {"a ReadUnique whose fetch throws", true, ReadUnique, 0, false},
        {"a ReadUnique whose holder throws", true, ReadUnique, 0, true},
        {"a CleanShared whose write-back throws", true, CleanShared, RespDataTransfer | RespPassDirty, false},
        {"a CleanInvalid whose holder throws", true, CleanInvalid, 0, true},
        {"a WriteUnique whose write-back throws", false, WriteUnique, RespDataTransfer | RespPassDirty, false},
        {"a WriteUnique whose holder throws", false, WriteUnique, 0, true},
    };
    for (const Case& c : cases) {
        Rig rig({{"acchannelen_snoop", "3"}, {"num_full_ace_ports", "2"}, {"number_of_phantom_entries", "1"}},
                0xFFFFFF);
        Master other;
        other.answer = c.answer;
        other.fill = 0x33;
        pv::pvbusmaster_t otherPort;
        rig.addSnoopedMaster(other, otherPort);
        rig.cache->setDvmForwardingEnabled(true); // the side below is coherent: a ReadUnique claims
        if (c.holderThrows)
            other.whileSnooped = [] { throw std::runtime_error("holder failed"); };
        else
            rig.memory.during = [] { throw std::runtime_error("slave failed"); };
        std::vector<uint8_t> data(64, 0x11);
        uint8_t* bytes = c.op == CleanShared || c.op == CleanInvalid ? nullptr : data.data();
        EXPECT_THROW(rig.access(c.isRead, c.op, kWriteBackIsh, 0x8000, bytes, 64), std::runtime_error) << c.what;
        const auto& ram = rig.cache->engine().ram();
        EXPECT_EQ(ram.phantomUsedEnd, ram.phantomStart) << c.what;
        EXPECT_FALSE(ram.tagOf(ram.phantomStart) & cache::tag::Valid) << c.what;
        rig.memory.during = nullptr;
        other.answer = 0;
        EXPECT_EQ(rig.access(true, ReadUnique, kWriteBackIsh, 0x9000, data.data(), 64), pv::Tx_Result::OK) << c.what;
    }
}

// A ReadUnique whose fetch fails gets the failure and an empty line, not the bytes of the line
// the phantom entry held before (here a secure one, read by a non-secure master).
TEST(ZeroSizeCache, AFailedReadUniqueFetchReadsAnEmptyLine) {
    Rig rig;
    for (int i = 0; i < 64; ++i) rig.memory.bytes[0x1000 + i] = 0xAA;
    std::vector<uint8_t> data(64, 0x55);
    ASSERT_EQ(rig.access(true, ReadUnique, kWriteBackIsh, 0x1000, data.data(), 64), pv::Tx_Result::OK);
    ASSERT_EQ(data[0], 0xAA);
    rig.memory.failReads = true;
    data.assign(64, 0x55);
    EXPECT_EQ(rig.access(true, ReadUnique, kWriteBackIsh | (1u << 11), 0x2000, data.data(), 64),
              pv::Tx_Result::ABORT);
    EXPECT_EQ(data, std::vector<uint8_t>(64, 0));
}

TEST(SystemCacheReset, PinAbortsAndReleaseForgetsTheRefusals) {
    Rig rig;
    uint8_t d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(rig.access(false, WriteNoSnoop, 0, 0x2000, d, 8), pv::Tx_Result::OK);
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    const uint32_t resets = rig.cache->engine().statistics().counts.resets;
    pin.setValue(mfw::Signal::Set);
    EXPECT_TRUE(rig.cache->inReset());
    uint8_t back[8] = {};
    EXPECT_NE(rig.access(true, ReadNoSnoop, 0, 0x2000, back, 8), pv::Tx_Result::OK);
    pin.setValue(mfw::Signal::Set); // already in reset: no second reset
    pin.setValue(mfw::Signal::Clear);
    EXPECT_EQ(rig.access(true, ReadNoSnoop, 0, 0x2000, back, 8), pv::Tx_Result::OK);
    EXPECT_EQ(back[7], 8);
    // Leaving reset resets the engine once.
    EXPECT_EQ(rig.cache->engine().statistics().counts.resets, resets + 1);
}

TEST(SystemCacheControl, DisabledPortsTraceOncePerChange) {
    Rig rig({{"acchannelen_snoop", "1f"}, {"num_full_ace_ports", "6"}, {"num_upstream_ports", "6"}});
    uint64_t fires = 0;
    HLN310Interconnect::Cache::change_upstream_disabled_ports_trace_2_t& upstream = rig.cache->disabledPortsTrace();
    HLN310Interconnect::Cache::change_dvm_disabled_ports_trace_2_t& dvm = rig.cache->dvmDisabledPortsTrace();
    EXPECT_STREQ(upstream.getName(), "change_upstream_disabled_ports");
    EXPECT_STREQ(dvm.getName(), "change_dvm_disabled_ports");
    upstream.addCounter(&fires);
    for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u}) rig.cache->setSnoopRequester(p, true);
    EXPECT_TRUE(cache::portBit(rig.cache->disabledPorts(), 5)); // no snoop channel: stays disabled
    fires = 0;
    rig.cache->enableUpstreamAcceptsSnoopRequests(3, false);
    rig.cache->enableUpstreamAcceptsSnoopRequests(3, false); // no change
    cache::PortSet first = rig.cache->lastReportedDisabled();
    rig.cache->enableUpstreamAcceptsSnoopRequests(4, false);
    EXPECT_EQ(fires, 2u);
    EXPECT_TRUE(cache::portBit(first, 3) && !cache::portBit(first, 4));
    EXPECT_TRUE(cache::portBit(rig.cache->lastReportedDisabled(), 4));
    // The control interface rewrites the whole set: port 3 comes back with its control enable.
    rig.cache->setSnoopRequester(1, true);
    EXPECT_FALSE(cache::portBit(rig.cache->disabledPorts(), 3));
    // Only a bound port is a snoop target: port 0 has the rig's master.
    EXPECT_EQ(rig.cache->engine().snoopTargets[0], 0x1u);
}

TEST(SystemCacheControl, SimulationResetAndForceOnFromStart) {
    struct Case {
        bool force;
        bool heldInReset;
        bool snooped;
    } cases[] = {{false, false, false}, {true, false, true}, {true, true, false}};
    for (const Case& c : cases) {
        Rig rig({{"acchannelen_snoop", "3"}, {"num_full_ace_ports", "2"},
                 {"force_on_from_start", c.force ? "true" : "false"}});
        mfw::Signal state;
        state.connectTo(rig.component->findPort("reset_state_of_upstream_port[0]"));
        state.setValue(c.heldInReset ? mfw::Signal::Set : mfw::Signal::Clear);
        rig.control.reset(0);
        EXPECT_EQ(rig.cache->engine().snoopTargets[0] & 1, c.snooped ? 1u : 0u) << c.force << c.heldInReset;
    }
}

TEST(SystemCacheControl, SciStatusAndCoherencyDomain) {
    Rig rig({{"sci_enable", "20000000000000001"}, {"num_upstream_ports", "66"}, {"acchannelen_snoop", "1"},
             {"num_full_ace_ports", "1"}});
    std::ostringstream os;
    EXPECT_TRUE(rig.cache->printSciState(os));
    EXPECT_EQ(os.str(), "Bitmap of ports with SCI interfaces: " + std::string(32, '0') + "0000000000000002" +
                            "0000000000000001\n");
    EXPECT_EQ(rig.cache->sciMode(), 2u);
    // A master entering the coherency domain over its interface port is snooped.
    pv::SystemCoherencyInterfacePort sci;
    std::vector<uint32_t> told;
    sci.doUpstreamAction.bindFunction([&](const SystemCoherency::UpstreamAction& a) {
        told.push_back(a.type);
        return true;
    });
    sci.connectTo(rig.component->findPort("sci_s[0]"));
    SystemCoherency::DownstreamAction enter;
    enter.type = SystemCoherency::enter_coherency_domain;
    EXPECT_TRUE(sci.doDownstreamAction(enter));
    EXPECT_EQ(rig.cache->engine().snoopTargets[0], 1u);
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    std::ostringstream held;
    rig.cache->printSciState(held);
    EXPECT_EQ(held.str(), "Is in reset.\n");
    pin.setValue(mfw::Signal::Clear);
    // Entered at once, the edges of the cache's reset, and entered again after the release.
    EXPECT_EQ(told, (std::vector<uint32_t>{SystemCoherency::entered_coherency_domain,
                                           SystemCoherency::slave_signal_reset_rising_edge,
                                           SystemCoherency::slave_signal_reset_falling_edge,
                                           SystemCoherency::entered_coherency_domain}));
}

TEST(SystemCacheReset, ContentsKeptOnlyWhenTheClearIsDisabled) {
    for (bool keep : {false, true}) {
        Rig rig(mfw::Params{{"cache_size_in_bytes", "65536"}});
        rig.cache->engine().ram().setEntry(5, true, true, 0x4000, 0);
        mfw::Signal pin, clearDisable;
        pin.connectTo(rig.component->findPort("reset_in"));
        clearDisable.connectTo(rig.component->findPort("ram_clear_on_reset_disable"));
        clearDisable.setValue(keep ? mfw::Signal::Set : mfw::Signal::Clear);
        pin.setValue(mfw::Signal::Set);
        pin.setValue(mfw::Signal::Set); // once
        pin.setValue(mfw::Signal::Clear);
        EXPECT_EQ((rig.cache->engine().ram().tagOf(5) & cache::tag::Valid) != 0, keep);
        // The simulation reset always loses the contents.
        rig.control.reset(0);
        EXPECT_FALSE(rig.cache->engine().ram().tagOf(5) & cache::tag::Valid);
    }
}

// A line kept over a reset loses the exclusive reservations on it: the store-exclusive after the
// release fails, and the line is no longer marked as monitored.
TEST(SystemCacheReset, KeptLinesLoseTheirReservations) {
    for (bool viaPin : {true, false}) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        mfw::Signal pin, clearDisable;
        pin.connectTo(rig.component->findPort("reset_in"));
        clearDisable.connectTo(rig.component->findPort("ram_clear_on_reset_disable"));
        clearDisable.setValue(mfw::Signal::Set);
        const uint32_t ex = 0xFF | (1u << 17);
        uint64_t v = 7;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
        if (viaPin) {
            pin.setValue(mfw::Signal::Set);
            pin.setValue(mfw::Signal::Clear);
        } else {
            rig.control.reset(0);
            ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
            pin.setValue(mfw::Signal::Set);
            pin.setValue(mfw::Signal::Clear);
        }
        const cache::TagAndDataRam& ram = rig.cache->engine().ram();
        uint64_t t = 0;
        for (uint32_t e = 0; e < ram.entryCount(); ++e)
            if ((ram.tagOf(e) & cache::tag::Valid) && (ram.tagOf(e) & 0x00ffffffffffffc0ull) == 0x4000)
                t = ram.tagOf(e);
        EXPECT_TRUE(t & cache::tag::Valid) << viaPin;
        EXPECT_FALSE(t & (cache::tag::WMon | cache::tag::RMon)) << viaPin;
        EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8),
                  pv::Tx_Result::EXCLUSIVEABORT)
            << viaPin;
    }
}

// The process's resident bytes (pages the system has given it; the shared zero page is none).
long residentBytes() {
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * long(sysconf(_SC_PAGESIZE));
}

// A large cache's storage takes memory only for the lines it comes to hold: a reset that keeps
// the contents, one that clears them and a held line leave the records of every other line
// unwritten (they are 226 MiB for this cache's half a million entries).
TEST(SystemCacheReset, StorageOfLinesNeverHeldTakesNoMemory) {
    Rig rig({{"cache_size_in_bytes", "33554432"}, {"num_cache_ways", "16"}});
    ASSERT_GE(rig.cache->engine().ram().entryCount(), 524288u);
    constexpr long kBound = 32l << 20;
    const long built = residentBytes();
    mfw::Signal pin, clearDisable;
    pin.connectTo(rig.component->findPort("reset_in"));
    clearDisable.connectTo(rig.component->findPort("ram_clear_on_reset_disable"));
    clearDisable.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Clear);
    EXPECT_LT(residentBytes() - built, kBound) << "a reset keeping the contents";
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, 0xFF, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    pin.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Clear);
    EXPECT_LT(residentBytes() - built, kBound) << "a held line and a reset keeping it";
    ASSERT_EQ(rig.access(true, ReadNoSnoop, 0xFF, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.memory.log.size(), 1u) << "the line was kept: its second read hits";
    rig.control.reset(0);
    EXPECT_LT(residentBytes() - built, kBound) << "a reset clearing the contents";
}

TEST(SystemCacheControl, DvmGroupsFirstMatchWins) {
    Rig rig({{"acchannelen_dvm", "ff"}, {"num_upstream_ports", "8"}});
    for (uint32_t p = 0; p < 8; ++p) rig.cache->setUpstreamDvmEnabled(p, true);
    rig.cache->addDvmDomain(0x10, 0xF0, "0000000000000000000000000000000000000000000000000000000000000006");
    rig.cache->addDvmDomain(0x12, 0xFF, "0000000000000000000000000000000000000000000000000000000000000018");
    rig.cache->setUpstreamDvmEnabled(2, false);
    struct Case {
        bool hasVmid;
        uint32_t vmid;
        uint64_t targets;
    } cases[] = {
        {true, 0x12, 0x2},   // the first group matches before the exact one
        {true, 0x15, 0x2},
        {true, 0x20, 0xFB},  // no group: every DVM port
        {false, 0x12, 0xFB}, // no VMID: every DVM port
    };
    for (const Case& c : cases) EXPECT_EQ(rig.cache->dvmTargets(c.hasVmid, c.vmid)[0], c.targets) << c.vmid;
    rig.cache->clearDvmDomains();
    EXPECT_EQ(rig.cache->dvmTargets(true, 0x12)[0], 0xFBu);
}

// The mesh's tag and data reads name an entry by slice, set within the slice and way, in the
// cache without storage too (its one set and its phantom entries), and show the line address
// with its world but not the line's state; nothing past the RAM or the line is read.
TEST(SystemCacheControl, TagAndDataReadsFollowTheSlice) {
    struct Case {
        bool sized;
        uint32_t slice, set, way, entry; // the entry the read names, or none
    } cases[] = {
        {true, 0, 3, 2, 3 * 4 + 2},
        {true, 0, 256 + 3, 2, 3 * 4 + 2}, // the set is taken within the slice's
        {true, 0, 3, 4, 4 * 4 + 0},       // a way past the ways is the next set's
        {true, 1, 3, 2, (128 + 3) * 4 + 2},
        {true, 1, 0xFFFFFFFF, 0xFFFFFFFF, cache::kNoEntry},
        {false, 0, 5, 0, 0},
        {false, 7, 0, 3, 3}, // a phantom entry
        {false, 0, 0, 33, cache::kNoEntry},
    };
    for (const Case& c : cases) {
        std::unique_ptr<mfw::ComponentBase> comp(
            Rig::build(c.sized ? mfw::Params{{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}} : mfw::Params{}));
        Cache* cache = dynamic_cast<Cache*>(comp.get());
        cache->configureSlice(0, 32768);
        cache->configureSlice(1, 32768);
        cache->configureSlice(7, 32768);
        const uint32_t e = c.entry == cache::kNoEntry ? 0 : c.entry;
        cache->engine().ram().setEntry(e, true, true, cache::kNonSecureBit | 0x1234040 | (1ull << cache::tag::DomainShift), 0xFF);
        std::memset(cache->engine().ram().dataOf(e), 0xAB, 64);
        const uint64_t want = c.entry == cache::kNoEntry ? 0 : cache::kNonSecureBit | 0x1234040;
        const uint64_t word = c.entry == cache::kNoEntry ? 0 : 0xABABABABABABABABull;
        EXPECT_EQ(cache->readCacheTag(c.slice, c.set, c.way), want) << c.sized << " " << c.entry;
        EXPECT_EQ(cache->readCacheData(c.slice, c.set, c.way, 7), word) << c.sized << " " << c.entry;
        EXPECT_EQ(cache->readCacheData(c.slice, c.set, c.way, 8), 0u) << "word past the line";
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

struct DvmReceiver : pv::pvbusmaster_t::dvm_receiver_if {
    int calls = 0;
    bool handleDVMMessage(uint32_t, DVM::Message*) override { return ++calls, true; }
};

// A system cache with three upstream masters and a slave below, each a DVM node, through its
// life cycle up to the reset that finds its neighbours.
struct DvmBoard {
    NoEngine ctx;
    std::unique_ptr<mfw::ComponentBase> comp;
    Cache* cache;
    DvmReceiver up[3], down;
    pv::pvbusmaster_t masters[3];
    Memory memory;
    pv::pvbusslave_t below;
    mfw::MFWControlProtocol control;
    explicit DvmBoard(const char* channels)
        : comp(Rig::build({{"num_upstream_ports", "3"}, {"num_downstream_ports", "1"}, {"acchannelen_dvm", channels}})),
          cache(dynamic_cast<Cache*>(comp.get())) {
        for (uint32_t i = 0; i < 3; ++i) {
            masters[i].initialiseWithDVMWithoutLogger(i, "m", nullptr, nullptr, &up[i]);
            masters[i].connectTo(comp->findPort("upstream[" + std::to_string(i) + "]"));
        }
        below.initialiseWithDVM(nullptr, 0, "below", ~uint64_t(0), &memory, &down, nullptr, pv::slave_config_t());
        comp->findPort("downstream[0]").connectTo(below);
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(comp->findPort("$control"));
        control.configure({});
        control.init();
        control.reset(0); // finds the neighbours
    }
};

TEST(SystemCacheDvm, MessagesGoToTheSelectedNeighbours) {
    for (bool forwarding : {true, false}) {
        DvmBoard b("7");
        Cache* cache = b.cache;
        DvmReceiver(&up)[3] = b.up;
        DvmReceiver& down = b.down;
        pv::pvbusmaster_t(&masters)[3] = b.masters;
        pv::pvbusslave_t& below = b.below;
        for (uint32_t i = 0; i < 3; ++i) cache->setUpstreamDvmEnabled(i, true);
        cache->addDvmDomain(5, 0xFF, "2");
        cache->setDvmForwardingEnabled(forwarding);
        below.discoverDVMNodes();
        for (auto& m : masters) m.discoverDVMNodes();

        DVM::TLBInvalidate tlbi;
        tlbi.vmidValid = true;
        tlbi.vmid = 5;
        EXPECT_TRUE(below.sendDVMMessageUpstream(&tlbi));
        EXPECT_EQ(up[0].calls + up[1].calls + up[2].calls, forwarding ? 1 : 0);
        EXPECT_EQ(up[1].calls, forwarding ? 1 : 0); // the group of VMID 5
        DVM::Sync sync;
        EXPECT_TRUE(masters[0].sendDVMMessageDownstream(&sync));
        // From upstream: every DVM port, and below only while forwarding is on.
        EXPECT_EQ(down.calls, forwarding ? 1 : 0) << forwarding;
        EXPECT_EQ(up[2].calls, 1);
    }
}

// A group's ports follow the DVM enables as each is set: a port the mesh enables is reached
// through its groups even without a DVM channel of its own, a group added before its ports are
// enabled reaches those with a channel, and a port disabled after the group was added is left out.
TEST(SystemCacheDvm, GroupsFollowThePortEnables) {
    struct Case {
        const char* name;
        const char* channels;
        bool groupFirst;
        std::vector<std::pair<uint32_t, bool>> enables; // in order
        int reached[3];                                 // a VMID 5 TLB invalidation
    } cases[] = {
        {"port 1 without a channel", "5", true, {{0, true}, {1, true}, {2, true}}, {1, 1, 0}},
        {"group added after the enables", "5", false, {{0, true}, {1, true}, {2, true}}, {1, 0, 0}},
        {"group before the enables", "7", true, {}, {1, 1, 0}},
        {"enabled after the group", "7", true, {{0, true}}, {1, 1, 0}},
        {"disabled after the group", "7", true, {{0, true}, {1, true}, {1, false}}, {1, 0, 0}},
        {"disabled, enabled again", "7", true, {{1, false}, {1, true}}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        DvmBoard b(c.channels);
        Cache* cache = b.cache;
        DvmReceiver(&up)[3] = b.up;
        pv::pvbusmaster_t(&masters)[3] = b.masters;
        pv::pvbusslave_t& below = b.below;
        if (c.groupFirst) cache->addDvmDomain(5, 0xFF, "3");
        for (const auto& e : c.enables) cache->setUpstreamDvmEnabled(e.first, e.second);
        if (!c.groupFirst) cache->addDvmDomain(5, 0xFF, "3");
        cache->setDvmForwardingEnabled(true);
        below.discoverDVMNodes();
        for (auto& m : masters) m.discoverDVMNodes();

        DVM::TLBInvalidate tlbi;
        tlbi.vmidValid = true;
        tlbi.vmid = 5;
        EXPECT_TRUE(below.sendDVMMessageUpstream(&tlbi)) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(up[i].calls, c.reached[i]) << c.name << ", port " << i;
    }
}

} // namespace

namespace {

// One checker for all caches; it compares caches chained on a bus path only, so a cache that
// shares no path with the others is never compared with them, whatever its line length.
TEST(SystemCacheConfigCheck, OneSharedSingletonComparesOnlyChainedCaches) {
    struct Catch : pv::BusNode::Handler {
        std::vector<std::string> errors;
        bool handleBusMapEvent(int kind, const char* text) override {
            if (kind == pv::ErrorMessage) errors.push_back(text);
            return kind == pv::ErrorMessage;
        }
    } catcher;
    std::unique_ptr<mfw::ComponentBase> a(Rig::build({{"cache_size_in_bytes", "65536"}}));
    pv::VerifyCacheConfigSingleton* first = pv::VerifyCacheConfigSingleton::attach();
    std::unique_ptr<mfw::ComponentBase> b(Rig::build({{"cache_size_in_bytes", "131072"}}));
    EXPECT_EQ(pv::VerifyCacheConfigSingleton::attach(), first);
    first->record({"top:other", true, 4, 4, 32});
    EXPECT_TRUE(first->handleBusMapEvent(pv::MapReady, nullptr));
    EXPECT_EQ(catcher.errors, std::vector<std::string>{}) << "no cache here is chained with another";
    first->forget("top:other");
}

// The checker keeps the bus map it listens to alive: it holds a registry reference to the map
// for as long as it lives.
TEST(SystemCacheConfigCheck, TheCheckerHoldsAReferenceToTheBusMap) {
    const char* key = pv::BusMapSingleton::kRegistryKey;
    pv::VerifyCacheConfigSingleton::attach();
    const uint64_t before = mfw::singletonUsageCount(key);
    ASSERT_GT(before, 0u);
    {
        pv::VerifyCacheConfigSingleton checker;
        EXPECT_EQ(mfw::singletonUsageCount(key), before + 1);
    }
    EXPECT_EQ(mfw::singletonUsageCount(key), before);
}

TEST(SystemCacheConfigCheck, SnoopIncompatibilityTexts) {
    std::ostringstream a, b;
    uint64_t t = cache::tag::Valid | cache::tag::Dirty | 0x1000 | (2ull << cache::tag::DomainShift) | cache::tag::IHittable;
    cache::printSnoopIncompatibility(a, t, false, 1);
    EXPECT_EQ(a.str(), "tag is uD- s-0000000000001000-osh-iHittable and is of shareability osh, however we generated\n"
                       "    a snoop request in response to a request that was marked as\n"
                       "    ish.  This implies that we have some mixed attributes\n"
                       "    and that the system _may_ exhibit data corruption.\n");
    cache::printSnoopIncompatibility(b, 0, true, 0);
    EXPECT_EQ(b.str().rfind("tag is <invalid> and is of shareability nsh", 0), 0u);
    EXPECT_EQ(b.str().back(), '\n');
}

} // namespace

namespace {

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + " ";
    return s;
}

constexpr uint32_t kWriteBackNsh = 0xFF;

pv::Tx_Result preload(pv::PVCacheMaintenance& port, uint64_t address, uint32_t word, bool unique) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    uint64_t inOut = 0;
    return port.preload(a, address, unique, inOut);
}

TEST(SizedCache, WritesStayInTheLineUntilCleaned) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    uint64_t v = 0x1122334455667788ull, back = 0;
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWriteBackNsh, 0x1008, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 4096 64 "); // the line is filled, not written
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackNsh, 0x1008, reinterpret_cast<uint8_t*>(&back), 8),
              pv::Tx_Result::OK);
    EXPECT_EQ(back, v); // a hit
    EXPECT_EQ(rig.memory.log.size(), 1u);
    EXPECT_EQ(rig.memory.bytes.count(0x1008), 0u);
    maintenance.clean_all();
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 4096 64 W WriteNoSnoop 4096 64 ");
    EXPECT_EQ(rig.memory.bytes[0x1008], 0x88);
    maintenance.clean_all(); // clean now: nothing more written
    EXPECT_EQ(rig.memory.log.size(), 2u);
    // In reset, maintenance is refused: a line kept over the reset stays dirty and nothing goes down.
    v = 0x99;
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWriteBackNsh, 0x1008, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::OK);
    mfw::Signal pin, clearDisable;
    pin.connectTo(rig.component->findPort("reset_in"));
    clearDisable.connectTo(rig.component->findPort("ram_clear_on_reset_disable"));
    clearDisable.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Set);
    maintenance.clean_all();
    EXPECT_EQ(rig.memory.log.size(), 2u);
    const uint32_t e = rig.cache->engine().findEntry(0x1000);
    ASSERT_NE(e, cache::kNoEntry);
    EXPECT_TRUE(rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty);
}

TEST(SizedCache, InvalidateAllReportsTheDirtyLinesItDrops) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    cache::GCache& g = rig.cache->engine();
    g.verbosity = 2;
    for (uint32_t i = 0; i < 12; ++i) g.ram().setEntry(i * 4, true, true, 0x10000 + i * 64, 0xFF);
    g.ram().setEntry(60, false, true, 0x20000, 0xFF);
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set); // runs even in reset
    testing::internal::CaptureStderr();
    maintenance.invalidate_all();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(rig.cache->getHierarchicalName() + ": Invalidate all cache maintenance operation received whilst dirty lines "
                        "exist in the cache\n  (Both secure and non-secure worlds)\n    UD- s-0000000000010000-nsh\n",
                        0),
              0u)
        << err;
    size_t lines = 0;
    for (char ch : err) lines += ch == '\n';
    EXPECT_EQ(lines, 2u + 10u + 2u);
    EXPECT_NE(err.find("    ...\n  Total : 12\n"), std::string::npos) << err;
    for (uint32_t e = 0; e < 64; ++e) EXPECT_FALSE(g.ram().tagOf(e) & cache::tag::Valid);
    const cache::stats_t& n = g.statistics().counts;
    EXPECT_EQ(n.verboseMessages, lines) << "every line printed is counted";
    EXPECT_EQ(n.invalidateAlls, 1u);
    EXPECT_EQ(n.invalidateAllsWithDirtyLines, 1u);
    // Nothing dirty left: asked for, no dirty lines dropped.
    maintenance.invalidate_all();
    EXPECT_EQ(n.invalidateAlls, 2u);
    EXPECT_EQ(n.invalidateAllsWithDirtyLines, 1u);
}

// Maintenance by set and way counts every call that names an existing entry, whatever the
// entry holds; a set or way past the geometry is ignored and not counted.
TEST(SizedCache, SetWayMaintenanceCountsTheEntriesItNames) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    cache::GCache& g = rig.cache->engine();
    g.ram().setEntry(5, false, true, 0x3040, 0xFF); // set 1, way 1: secure, clean
    struct Case {
        const char* what;
        std::function<void()> call;
        uint32_t cleans, invalidates;
    } cases[] = {
        {"clean of an empty entry", [&] { maintenance.clean_by_set_way(0, 0, false); }, 1, 0},
        {"non-secure clean of a secure line", [&] { maintenance.clean_by_set_way(1, 1, true); }, 2, 0},
        {"clean-and-invalidate past the ways", [&] { maintenance.clean_and_invalidate_by_set_way(1, 4, false); }, 2, 0},
        {"clean past the sets", [&] { maintenance.clean_by_set_way(256, 0, false); }, 2, 0},
        {"non-secure invalidate of a secure line", [&] { maintenance.invalidate_by_set_way(1, 1, true); }, 2, 1},
        {"invalidate of the line", [&] { maintenance.invalidate_by_set_way(1, 1, false); }, 2, 2},
        {"invalidate past the sets", [&] { maintenance.invalidate_by_set_way(300, 1, false); }, 2, 2},
        {"clean-and-invalidate", [&] { maintenance.clean_and_invalidate_by_set_way(3, 3, false); }, 3, 2},
    };
    for (const Case& c : cases) {
        c.call();
        EXPECT_EQ(g.statistics().counts.setWayCleans, c.cleans) << c.what;
        EXPECT_EQ(g.statistics().counts.setWayInvalidates, c.invalidates) << c.what;
    }
    EXPECT_FALSE(g.ram().tagOf(5) & cache::tag::Valid);
}

TEST(SizedCache, FailedWriteBacksKeepTheData) {
    // One set of one way: every new line evicts the last.
    Rig rig({{"cache_size_in_bytes", "64"}, {"num_cache_ways", "1"}});
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    std::vector<uint8_t> line(64, 0xA5);
    ASSERT_EQ(rig.access(false, WriteBack, kWriteBackNsh, 0x2000, line.data(), 64), pv::Tx_Result::OK);
    // A non-shareable WriteBack is a WriteNoSnoop: its line is read in, then written here.
    EXPECT_EQ(rig.memory.log, std::vector<std::string>{"R ReadNoSnoop 8192 64"});
    rig.memory.failWrites = true;
    maintenance.clean_all();
    uint32_t e = rig.cache->engine().findEntry(0x2000);
    ASSERT_NE(e, cache::kNoEntry);
    EXPECT_TRUE(rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty); // still dirty
    EXPECT_EQ(rig.cache->engine().statistics().counts.failedMaintenanceWriteBacks, 1u);
    // A WriteBack of another line cannot evict it: it passes downstream and the victim stays.
    std::vector<uint8_t> other(64, 0x5A);
    EXPECT_EQ(rig.access(false, WriteBack, kWriteBackNsh, 0x3000, other.data(), 64), pv::Tx_Result::ABORT);
    EXPECT_EQ(rig.cache->engine().findEntry(0x2000), e);
    rig.memory.failWrites = false;
    EXPECT_EQ(rig.access(false, WriteBack, kWriteBackNsh, 0x3000, other.data(), 64), pv::Tx_Result::OK);
    EXPECT_EQ(rig.memory.bytes[0x2000], 0xA5); // the victim went down first
    EXPECT_EQ(rig.cache->engine().findEntry(0x2000), cache::kNoEntry);
}

TEST(SizedCache, ExclusiveStoresNeedTheirMonitor) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    const uint32_t ex = kWriteBackNsh | (1u << 17);
    uint64_t v = 7;
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::EXCLUSIVEABORT);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    // The passing store used the monitor up.
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::EXCLUSIVEABORT);
    // Another master's store breaks a monitor.
    ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    pv::pvbusmaster_t gpu;
    gpu.initialiseWithoutLogger(1, "gpu", nullptr, nullptr);
    gpu.connectTo(rig.component->findPort("upstream[1]"));
    pv::TransactionAttributes a;
    a.attributeWord = kWriteBackNsh;
    a.masterId = 9;
    pv::TransactionRecord r;
    r.aceOperation = WriteNoSnoop;
    r.data = reinterpret_cast<uint8_t*>(&v);
    r.sizeCode = 3;
    r.beatCount = 1;
    uint8_t st = 0;
    r.beatStatus = &st;
    ASSERT_EQ(gpu.generator()->writeRecord(&a, 0x4000, r), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::EXCLUSIVEABORT);
    // A store to another word of the loaded line passes over another range; one to another
    // line fails.
    ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x4008, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x4000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackNsh, 0x5000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x5000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::EXCLUSIVEABORT);
    // The stores that hit the line were checked: two found no reservation of their master.
    const cache::GCache::ReservationCounts& n = rig.cache->engine().reservationCounts;
    EXPECT_EQ(n.withoutReservation, 2u);
    EXPECT_EQ(n.passedSameRange, 1u);
    EXPECT_EQ(n.passedOtherRange, 1u);
    EXPECT_EQ(n.failed, 1u);
}

} // namespace

namespace {

TEST(SizedCache, DebugRamPeekAndPokeStayInTheirBuffers) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCache_DebugRamPort port;
    port.connectTo(rig.component->findPort("debug_ram"));
    pv::PVCache_DebugConfig config;
    port.getConfig(config);
    EXPECT_EQ(config.sets, 256u);
    EXPECT_EQ(config.ways, 4u);
    EXPECT_EQ(config.lineLength, 64u);
    std::vector<uint8_t> data(64);
    for (int i = 0; i < 64; ++i) data[i] = uint8_t(i);
    pv::PVCache_DebugLine in;
    in.valid = in.dirty = true;
    in.unique = false; // a debugger may forge a dirty, shared line
    in.domain = 1;
    in.nonSecure = true;
    in.address = 0x12340 & ~uint64_t(63);
    in.data = data.data();
    in.length = 64;
    pv::PVCache_DebugFilter bySetWay{2, (0x12340 >> 6) & 255, 3, 0};
    ASSERT_TRUE(port.pokeLine(bySetWay, in));
    pv::PVCache_DebugFilter wayOut{2, 0, 4, 0};
    EXPECT_FALSE(port.pokeLine(wayOut, in));

    struct Case {
        uint32_t length;
        bool allowShorter, ok;
        uint32_t actual;
    } cases[] = {{64, false, true, 0}, {16, false, true, 0}, {128, false, false, 0}, {128, true, true, 64}};
    pv::PVCache_DebugFilter byAddress{0, 1, 0, 0x12345};
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.length + 8, 0xEE);
        uint8_t status[2] = {0xEE, 0xEE};
        pv::PVCache_DebugLine out;
        out.data = buffer.data();
        out.length = c.length;
        out.allowShorter = c.allowShorter;
        out.status = status;
        out.statusLength = 1;
        EXPECT_EQ(port.peekLine(byAddress, out), c.ok) << c.length;
        EXPECT_EQ(out.actualLength, c.actual);
        EXPECT_EQ(buffer[c.length], 0xEE) << c.length; // nothing past the caller's length
        EXPECT_EQ(status[1], 0xEE);                      // nor past its status length
        if (c.ok) {
            EXPECT_TRUE(out.valid && out.dirty && !out.unique && out.nonSecure);
            EXPECT_EQ(out.domain, 1u);
            EXPECT_EQ(out.set, (0x12340u >> 6) & 255);
            EXPECT_EQ(out.way, 3u);
            EXPECT_EQ(buffer[c.length < 64 ? c.length - 1 : 63], uint8_t(c.length < 64 ? c.length - 1 : 63));
        } else {
            EXPECT_EQ(buffer[0], 0); // zeroed over its length
        }
    }
    // Writing it invalid keeps the address and dirty bits but no longer matches.
    pv::PVCache_DebugLine invalid;
    ASSERT_TRUE(port.pokeLine(bySetWay, invalid));
    uint32_t e = bySetWay.selector * 4 + 3;
    EXPECT_EQ(rig.cache->engine().ram().tagOf(e) & ~cache::tag::Valid & 0x00fffffffffffff8ull, 0x12340u & ~63u);
    EXPECT_TRUE(rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty);
    pv::PVCache_DebugLine out;
    EXPECT_FALSE(port.peekLine(byAddress, out));
    // A phantom entry is written like any other and reads back without a set or way.
    const uint32_t phantom = rig.cache->engine().regularEntries() + 1;
    pv::PVCache_DebugFilter byIndex{1, phantom, 0, 0};
    ASSERT_TRUE(port.pokeLine(byIndex, in));
    std::vector<uint8_t> back(64, 0);
    pv::PVCache_DebugLine read;
    read.data = back.data();
    read.length = 64;
    ASSERT_TRUE(port.peekLine(byIndex, read));
    EXPECT_TRUE(read.valid && read.dirty && !read.unique && read.nonSecure);
    EXPECT_EQ(read.index, phantom);
    EXPECT_EQ(read.set, 0xFFFFFFFFu);
    EXPECT_EQ(read.way, 0xFFFFFFFFu);
    EXPECT_EQ(read.address, 0x12340u & ~63u);
    EXPECT_EQ(back, data);
}

// Peek and poke of the system cache's debug-RAM port select and copy as the cache component's do:
// an address not held names its set's first entry; a poke copies one metadata byte per 16 bytes it
// copies and leaves the metadata it is not given.
TEST(SizedCache, DebugRamMissNamesIndexZeroAndPokeCopiesOnlyWhatItIsGiven) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCache_DebugRamPort port;
    port.connectTo(rig.component->findPort("debug_ram"));
    cache::GCache& g = rig.cache->engine();
    std::vector<uint8_t> buffer(64, 0xEE);
    pv::PVCache_DebugLine out;
    out.data = buffer.data();
    out.length = 64;
    cache::EntryRange set;
    g.decode(0x12340, set);
    ASSERT_NE(set.first, 0u);
    EXPECT_FALSE(port.peekLine(pv::PVCache_DebugFilter{0, 0, 0, 0x12340}, out));
    EXPECT_EQ(out.index, 0u);
    EXPECT_EQ(out.set, 0xFFFFFFFFu);
    EXPECT_EQ(out.way, 0xFFFFFFFFu);
    EXPECT_EQ(buffer[0], 0);

    const uint32_t e = 5;
    const pv::PVCache_DebugFilter byIndex{1, e, 0, 0};
    std::vector<uint8_t> data(64, 0x11), status(4, 0x33);
    pv::PVCache_DebugLine in;
    in.valid = in.unique = true;
    in.address = 0x8040;
    in.length = 64;
    in.data = data.data();
    std::memset(g.ram().statusOf(e), 0xFF, 4);
    ASSERT_TRUE(port.pokeLine(byIndex, in)); // a clean line, no metadata
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.ram().statusOf(e)[i], 0xFF) << "granule " << i;
    in.length = 24;
    in.status = status.data();
    in.statusLength = 4;
    in.statusValid = true;
    std::memset(g.ram().statusOf(e), 0, 4);
    ASSERT_TRUE(port.pokeLine(byIndex, in));
    // A short data record still carries the metadata of the whole line.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g.ram().statusOf(e)[i], 0x33) << "granule " << i;
    // but never more than the record's status buffer holds.
    in.statusLength = 2;
    std::memset(g.ram().statusOf(e), 0, 4);
    ASSERT_TRUE(port.pokeLine(byIndex, in));
    EXPECT_EQ(g.ram().statusOf(e)[1], 0x33);
    EXPECT_EQ(g.ram().statusOf(e)[2], 0) << "bounded by the status buffer";
}

// Two copies of one line in a set, the later way read first: a lookup takes the first way of the
// set that holds the line, whatever way answered last.
TEST(SizedCache, TheFirstWayHoldingALineAnswersItsLookups) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCache_DebugRamPort port;
    port.connectTo(rig.component->findPort("debug_ram"));
    const uint64_t address = 0x12340;
    const uint32_t set = (address >> 6) & 255;
    auto poke = [&](uint32_t way, uint8_t fill) {
        std::vector<uint8_t> data(64, fill);
        pv::PVCache_DebugLine in;
        in.valid = in.unique = true;
        in.domain = 1;
        in.address = address;
        in.data = data.data();
        in.length = 64;
        return port.pokeLine(pv::PVCache_DebugFilter{2, set, way, 0}, in);
    };
    auto read = [&] {
        uint8_t d[8] = {};
        EXPECT_TRUE(rig.access(true, ReadShared, kWriteBackIsh, address, d, 8).isOK());
        return d[0];
    };
    ASSERT_TRUE(poke(3, 0x33));
    EXPECT_EQ(read(), 0x33);
    ASSERT_TRUE(poke(1, 0x11));
    EXPECT_EQ(read(), 0x11);
    EXPECT_EQ(rig.cache->engine().findEntry(address), set * 4 + 1);
    EXPECT_EQ(read(), 0x11); // and again, from what the last read learnt
}

} // namespace

namespace {

TEST(SizedCache, SnoopsFromBelow) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t snoopDomain, lineDomain;
        bool dirty, unique;
        uint8_t response;
        bool validAfter, uniqueAfter;
    } cases[] = {
        {"ReadShared of a unique line", ReadShared, 0, 0, false, true, 25, true, false},
        {"ReadShared of a shared line", ReadShared, 0, 0, false, false, 9, true, false},
        {"ReadOnce keeps it unique", ReadOnce, 0, 0, true, true, 25, true, true},
        {"ReadUnique of a dirty unique line", ReadUnique, 1, 1, true, true, 21, false, false},
        {"CleanShared of a dirty unique line", CleanShared, 1, 1, true, true, 29, true, false},
        {"an incompatible hit is suppressed", ReadShared, 1, 2, false, true, 0, true, true},
        {"an unknown operation", WriteBack, 0, 0, false, true, RespError, true, true},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        cache::GCache& g = rig.cache->engine();
        uint64_t key = 0x5000 | (uint64_t(c.lineDomain) << cache::tag::DomainShift);
        uint32_t e = g.findEntry(0x5000);
        ASSERT_EQ(e, cache::kNoEntry);
        cache::EntryRange set;
        g.decode(0x5000, set);
        e = set.first;
        g.ram().setEntry(e, c.dirty, c.unique, key, 0xFF);
        std::memset(g.ram().dataOf(e), 0x3C, 64);
        uint8_t line[64] = {};
        SnoopRequest q;
        q.operation = c.op;
        q.first = 0x5000;
        q.last = 0x503F;
        q.domain = static_cast<adomain_t>(c.snoopDomain);
        q.data = line;
        rig.memoryPort.aceSnoopRequest(&q);
        EXPECT_EQ(q.response, c.response) << c.what;
        uint64_t t = g.ram().tagOf(e);
        EXPECT_EQ((t & cache::tag::Valid) != 0, c.validAfter) << c.what;
        if (c.validAfter) { EXPECT_EQ((t & cache::tag::Unique) != 0, c.uniqueAfter) << c.what; }
        if (c.response & RespDataTransfer) { EXPECT_EQ(line[10], 0x3C) << c.what; }
        if (c.op == CleanShared) { EXPECT_FALSE(t & cache::tag::Dirty) << c.what; }
        if (c.response == 0) { EXPECT_TRUE(t & cache::tag::WMon) << c.what; } // remembered as inconsistent
    }
}

} // namespace

namespace {

TEST(SystemCacheModellingOff, ExclusivesPastTheCacheAreMonitored) {
    Rig rig(mfw::Params{{"cache_state_modelled", "false"}});
    const uint32_t ex = kWriteBackIsh | (1u << 17);
    uint64_t v = 1;
    // A store-exclusive without a load fails; after a load it passes once.
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::EXCLUSIVEABORT);
    ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.cache->modellingOffMonitor().snooperCount(), 1u);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::EXCLUSIVEABORT);
    // Entering reset closes every monitor.
    ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Clear);
    EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::EXCLUSIVEABORT);
}

// A debug read that memory answers after an upstream holder said it shares the line: the cache
// without storage answers IsShared alone, the sized cache memory's flags with IsShared added.
TEST(SystemCacheDebugRead, MemorysFlagsAfterASharingHolder) {
    const struct {
        const char* size;
        uint8_t holder, flags;
    } cases[] = {
        {"0", RespIsShared, RespIsShared},
        {"0", 0, RespPassDirty},
        {"65536", RespIsShared, RespIsShared | RespPassDirty},
        {"65536", 0, RespPassDirty},
    };
    for (const auto& c : cases) {
        Rig rig(mfw::Params{{"acchannelen_snoop", "3"}, {"num_full_ace_ports", "2"}, {"cache_size_in_bytes", c.size},
                            {"num_cache_ways", "4"}});
        Master other;
        other.answer = c.holder; // hands no data
        pv::pvbusmaster_t otherPort;
        rig.addSnoopedMaster(other, otherPort);
        rig.memory.debugReadFlags = RespPassDirty;
        rig.memory.bytes[0x1000] = 0x5A;
        uint8_t data[8] = {}, flags = 0;
        EXPECT_EQ(rig.access(true, DebugRead, kWriteBackIsh, 0x1000, data, 8, &flags), pv::Tx_Result::OK) << c.size;
        EXPECT_EQ(other.snoops.size(), 1u) << c.size;
        EXPECT_EQ(data[0], 0x5A) << c.size;
        EXPECT_EQ(unsigned(flags), unsigned(c.flags)) << "size " << c.size << ", holder " << unsigned(c.holder);
    }
}

// Without state modelled the cache holds no line, so a snoop from below ends no exclusive
// sequence: the tracker keeps the reservation and the store-exclusive after it passes.
TEST(SystemCacheModellingOff, ASnoopFromBelowLeavesTheTrackersReservations) {
    for (ace_operation_t op : {ReadShared, CleanInvalid}) {
        Rig rig(mfw::Params{{"cache_state_modelled", "false"}, {"enable_global_monitor_registers_and_tracker", "true"}});
        const uint32_t ex = kWriteBackIsh | (1u << 17);
        uint64_t v = 1;
        ASSERT_EQ(rig.access(true, ReadNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
        uint8_t line[64] = {};
        SnoopRequest q;
        q.operation = op;
        q.first = 0x6000;
        q.last = 0x603F;
        q.domain = static_cast<adomain_t>(1);
        q.data = line;
        rig.memoryPort.aceSnoopRequest(&q);
        EXPECT_EQ(q.response, 0) << operationName(op);
        EXPECT_EQ(rig.access(false, WriteNoSnoop, ex, 0x6000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK)
            << operationName(op);
    }
}

} // namespace

namespace {

// A debug register by name, through the component's debug interface.
struct DebugRegs {
    mfw::HUVEBase& h;
    bool find(const std::string& name, uint32_t& number) {
        for (uint32_t g = 0;; ++g) {
            vrtapi::HUVERegGroup_t group;
            uint32_t n = 0;
            if (h.HUVERegGetGroups(g, 1, &n, &group) != 0 || n == 0) return false;
            std::vector<vrtapi::HUVERegInfo_t> regs(group.numRegsInGroup);
            uint32_t got = 0;
            h.HUVERegGetMap(group.groupID, 0, group.numRegsInGroup, &got, regs.data());
            for (uint32_t i = 0; i < got; ++i)
                if (name == regs[i].name) {
                    number = regs[i].regNumber;
                    return true;
                }
        }
    }
    uint64_t read(const std::string& name, vrtapi::HUVEReturn_t* status = nullptr) {
        uint32_t n = 0;
        EXPECT_TRUE(find(name, n)) << name;
        vrtapi::HUVEReg_t r;
        r.regNumber = n;
        uint32_t count = 0;
        vrtapi::HUVEReturn_t st = h.HUVERegRead(1, &r, &count, 0);
        if (status) *status = st;
        uint64_t v = 0;
        std::memcpy(&v, r.bytes, 8);
        return v;
    }
    vrtapi::HUVEReturn_t write(const std::string& name, uint64_t v) {
        uint32_t n = 0;
        EXPECT_TRUE(find(name, n)) << name;
        vrtapi::HUVEReg_t r;
        r.regNumber = n;
        std::memcpy(r.bytes, &v, 8);
        uint32_t count = 0;
        return h.HUVERegWrite(1, &r, &count, 0);
    }
};

// A debugger finds the cache in the debug map as the hand-written components' register-table
// interface under its instance name: no feature command of its own, and the cache's registers.
TEST(SizedCache, TheDebugMapHoldsTheRegisterTableInterfaceWithNoFeatureCommand) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    mfw::Component::HUVEMap map;
    rig.control.populateHUVEMap(map, "");
    ASSERT_EQ(map.count(rig.cache->getName()), 1u);
    vrtapi::CAInterface* entry = map[rig.cache->getName()];
    EXPECT_NE(dynamic_cast<qzs::HUVEInterface*>(entry), nullptr);
    auto* view = dynamic_cast<mfw::HUVEBase*>(entry);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->getInstanceName(), rig.cache->getName());
    uint32_t rev = 0;
    auto* huve = static_cast<vrtapi::HUVE*>(entry->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, &rev));
    ASSERT_NE(huve, nullptr);
    char answer[64] = "-";
    EXPECT_EQ(huve->HUVEXfaceBypass(12, "GetFeatures", sizeof answer, answer), vrtapi::HUVE_STATUS_UnknownCommand);
    EXPECT_STREQ(answer, "-");
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    EXPECT_STREQ(features.targetName, "HLN310Cache");
    EXPECT_STREQ(features.targetVersion, "0.11.34");
    EXPECT_EQ(DebugRegs{*view}.read("CACHE_INFO"), 1023u);
}

// The system cache's upstream port list keeps the default coherent-state rules (policy 5) and
// drops every port's routes at once.
TEST(SizedCache, TheUpstreamPortListKeepsTheDefaultRules) {
    using DefaultRules = cache::DefaultACEStateChange<cache::policy_number_t(5)>;
    static_assert(std::is_base_of<DefaultRules, xkp_cache::my_upstream>::value, "the default rules");
    EXPECT_EQ(uint32_t(xkp_cache::my_upstream::policy), 5u);
    xkp_cache::my_upstream ports;
    std::vector<std::string> revoked;
    auto port = [&](const char* name) {
        return [&revoked, name](uint64_t s, uint64_t e) {
            revoked.push_back(std::string(name) + ":" + std::to_string(s) + "-" + std::to_string(e));
        };
    };
    ports.revokeRoutes = {port("0"), {}, port("2")};
    cache::revoke_all_routing_decisions_if& all = ports;
    all.revokeAllRoutingDecisions();
    EXPECT_EQ(revoked, (std::vector<std::string>{"0:0-72057594037927936", "2:0-72057594037927936"}));
}

TEST(SizedCache, DebugRegistersShowTheSelectedEntry) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    ASSERT_NE(rig.cache->debugObject(), nullptr);
    DebugRegs regs{*rig.cache->debugObject()};
    cache::GCache& g = rig.cache->engine();
    g.ram().setEntry(1, true, true, cache::kNonSecureBit | 0x7740 | (2ull << cache::tag::DomainShift), 0xFF);
    std::memset(g.ram().dataOf(1), 0, 64);
    g.ram().dataOf(1)[8] = 0x99;
    EXPECT_EQ(regs.read("CACHE_INFO"), 1023u);
    EXPECT_EQ(regs.write("CACHE_SEL", (uint64_t(1) << 60) | 1), 0u); // set 0, way 1
    EXPECT_EQ(regs.read("CACHE_RET_INDEX"), uint64_t(1) << 32);
    EXPECT_EQ(regs.read("CACHE_RET_TAG"), 64u | (1ull << 56) | (2ull << 57) | (1ull << 59) | (1ull << 63));
    EXPECT_EQ(regs.read("CACHE_RET_PADDR"), 0x7740u);
    EXPECT_EQ(regs.read("CACHE_RET_DATA_1"), 0x99u);
    // Past the entries: refused, the attributes cleared, the rest kept.
    EXPECT_EQ(rig.cache->debugSelect(1, 1024), 3u);
    EXPECT_EQ(rig.cache->debugSelect(1, uint64_t(2) << 60), 2u); // unknown method
    EXPECT_EQ(regs.read("CACHE_RET_TAG"), 0u);
    EXPECT_EQ(regs.read("CACHE_RET_PADDR"), 0x7740u);
    uint64_t v = 0;
    EXPECT_EQ(rig.cache->debugRegisterRead(14, v), 1u);
    // Ids 0 to 5 all answer; id 4 is a word of zeros.
    v = 0x55;
    EXPECT_EQ(rig.cache->debugRegisterRead(4, v), 0u);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(rig.cache->debugSelect(2, 0), 3u);
    // The zero-size cache has no entry registers.
    Rig zero;
    uint32_t n = 0;
    EXPECT_FALSE(DebugRegs{*zero.cache->debugObject()}.find("CACHE_SEL", n));
}

} // namespace

namespace {

TEST(SizedCache, TablesOfContentAndMonitor) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    cache::GCache& g = rig.cache->engine();
    g.ram().setEntry(5, true, false, 0x8840 | (1ull << cache::tag::DomainShift), 0xFF);
    g.ram().dataOf(5)[9] = 0x42;
    Cache::TableRows rows;
    EXPECT_EQ(rig.cache->readCacheContentRows(5, 1, rows), 0u);
    ASSERT_EQ(rows.rows.size(), 1u);
    std::vector<std::string> columns;
    for (auto& c : rows.rows[0].second) columns.push_back(c.first);
    EXPECT_EQ(columns, (std::vector<std::string>{"Set", "Way", "Valid", "Dirty", "Shared", "NS", "PAddr", "Data"}));
    EXPECT_EQ(rows.rows[0].second[0].second.number, 1u); // entry 5 of 4 ways: set 1, way 1
    EXPECT_EQ(rows.rows[0].second[1].second.number, 1u);
    EXPECT_EQ(rows.rows[0].second[4].second.number, 1u);
    EXPECT_EQ(rows.rows[0].second[6].second.number, 0x8840u);
    EXPECT_EQ(rows.rows[0].second[7].second.words.size(), 8u);
    EXPECT_EQ(rows.rows[0].second[7].second.words[1], 0x4200u);
    // Past the end: the first row refused, later ones listed as errors.
    Cache::TableRows past;
    EXPECT_EQ(rig.cache->readCacheContentRows(1024, 1, past), Cache::kIndexOutOfRange);
    EXPECT_EQ(rig.cache->readCacheContentRows(1023, 3, past), 0u);
    EXPECT_EQ(past.rows.size(), 1u);
    ASSERT_EQ(past.errors.size(), 2u);
    EXPECT_EQ(std::get<1>(past.errors[0]), "Entire cache entry");
    // The zero-size cache shows no rows.
    Rig zero;
    Cache::TableRows none;
    EXPECT_EQ(zero.cache->readCacheContentRows(0, 1, none), Cache::kIndexOutOfRange);
    // The monitor table has 48 rows while the state is modelled.
    Cache::TableRows mon;
    EXPECT_EQ(rig.cache->readGlobalMonitorRows(47, 2, mon), 0u);
    EXPECT_EQ(mon.rows.size(), 1u);
    EXPECT_EQ(std::get<1>(mon.errors[0]), "Entire monitor entry");
}

} // namespace

namespace {

// A request whose attributes contradict the line it hits is described once and the line marked;
// a maintenance operation narrower than the line's domain is described, a wider one passes.
TEST(SizedCache, LookupsCheckWhatUpstreamClaims) {
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word;
        bool isRead;
        const char* message; // nullptr: nothing said
    } cases[] = {
        {"a read of another domain", ReadShared, 0xFF | (2u << 8), true,
         ": Mismatch in transaction from upstream port0 and an existing entry in the cache:\n"
         "    Mismatch between cache entry  s-0000000000009000-ish-iHittable-oHittable\n"
         "                 and transaction  s-0000000000009000-osh-iHittable-oHittable\n"},
        {"a read without the inner allocation hints", ReadShared, 0xF3 | (1u << 8), true,
         ": Mismatch in transaction from upstream port0 and an existing entry in the cache:\n"
         "    Mismatch between cache entry  s-0000000000009000-ish-iHittable-oHittable\n"
         "                 and transaction  s-0000000000009000-ish-oHittable\n"},
        {"a narrower clean", CleanShared, 0xFF, false,
         ": Cache maintenance operation from upstream port0 has a shareability nsh but hit an existing entry in "
         "the cache:\n"},
        {"a wider clean", CleanShared, 0xFF | (2u << 8), false, nullptr},
        {"a read as the line was filled", ReadShared, kWriteBackIsh, true, nullptr},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        cache::GCache& g = rig.cache->engine();
        g.verbosity = 2;
        uint64_t v = 0x1234;
        ASSERT_EQ(rig.access(false, WriteNoSnoop, kWriteBackIsh, 0x9000, reinterpret_cast<uint8_t*>(&v), 8),
                  pv::Tx_Result::OK);
        const uint32_t e = g.findEntry(0x9000);
        ASSERT_NE(e, cache::kNoEntry);
        testing::internal::CaptureStderr();
        for (int twice = 0; twice < 2; ++twice) {
            uint64_t back = 0;
            EXPECT_EQ(rig.access(c.isRead, c.op, c.word, 0x9000, c.isRead ? reinterpret_cast<uint8_t*>(&back) : nullptr,
                                 c.isRead ? 8 : 0),
                      pv::Tx_Result::OK)
                << c.what;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.message) {
            EXPECT_EQ(err, "") << c.what;
            continue;
        }
        // Said at every lookup that finds the contradiction; the line is marked.
        const std::string head = "top:mesh.hln310_cache-entry" + std::to_string(e) + c.message;
        const size_t at = err.find(head);
        EXPECT_EQ(at, 0u) << c.what << "\n" << err;
        EXPECT_NE(err.find(head, at + head.size()), std::string::npos) << c.what << ": said again\n" << err;
        if (g.ram().tagOf(e) & cache::tag::Valid) { EXPECT_TRUE(g.ram().tagOf(e) & cache::tag::WMon) << c.what; }
    }
}

TEST(SizedCache, WriteBackOntoAUniqueLineIsDescribedOnce) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    cache::GCache& g = rig.cache->engine();
    g.verbosity = 2;
    std::vector<uint8_t> line(64, 1);
    uint64_t v = 0x1234; // a changed byte makes the line dirty
    ASSERT_EQ(rig.access(false, WriteNoSnoop, kWriteBackIsh, 0x9000, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::OK); // the cache now holds the line Unique and Dirty
    const cache::stats_t& n = g.statistics().counts;
    const uint32_t printed = n.verboseMessages, marked = n.mixedAttributeLines;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.access(false, WriteBack, kWriteBackIsh, 0x9000, line.data(), 64), pv::Tx_Result::OK);
    EXPECT_EQ(rig.access(false, WriteBack, kWriteBackIsh, 0x9000, line.data(), 64), pv::Tx_Result::OK);
    // The description is one printed message; the second WriteBack, like every later request that
    // hits the marked line, is marked too, silently, and counted.
    EXPECT_EQ(n.verboseMessages, printed + 1);
    EXPECT_EQ(n.mixedAttributeLines, marked + 2);
    EXPECT_EQ(rig.access(true, ReadShared, kWriteBackIsh, 0x9000, reinterpret_cast<uint8_t*>(&v), 8), pv::Tx_Result::OK);
    EXPECT_EQ(n.verboseMessages, printed + 1);
    EXPECT_EQ(n.mixedAttributeLines, marked + 3);
    std::string err = testing::internal::GetCapturedStderr();
    size_t first = err.find(": A WriteClean/WriteBack was received from upstream port0 but hit in the cache as:-\n    UD-");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("A WriteClean/WriteBack", first + 10), std::string::npos); // once per line
    EXPECT_NE(err.find("Data corruption at this point is almost inevitable.\n"), std::string::npos);
    uint32_t e = g.findEntry(0x9000);
    EXPECT_TRUE(g.ram().tagOf(e) & cache::tag::WMon);
}

} // namespace

namespace {

TEST(SizedCache, PreloadBringsLinesIn) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    rig.memory.bytes[0xA010] = 0x77;
    EXPECT_EQ(preload(maintenance, 0xA010, kWriteBackNsh, false), pv::Tx_Result::OK);
    EXPECT_EQ(joined(rig.memory.log), "R ReadNoSnoop 40960 64 ");
    uint64_t v = 0;
    ASSERT_EQ(rig.access(true, ReadNoSnoop, kWriteBackNsh, 0xA010, reinterpret_cast<uint8_t*>(&v), 8),
              pv::Tx_Result::OK);
    EXPECT_EQ(v & 0xFF, 0x77u);
    EXPECT_EQ(rig.memory.log.size(), 1u); // served from the preloaded line
    EXPECT_EQ(preload(maintenance, 0xB000, 0x00, false), pv::Tx_Result::WONTPREFETCH); // device memory is not kept
    uint32_t e = rig.cache->engine().findEntry(0xA000);
    EXPECT_FALSE(rig.cache->engine().ram().tagOf(e) & cache::tag::Dirty);
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    EXPECT_EQ(preload(maintenance, 0xA010, kWriteBackNsh, true), pv::Tx_Result::ABORT);
}

// A preload reports the line it leaves through the entry trace an access of its kind fires: a
// read for a plain preload, a write for a make-unique one, with the operation it was served as.
TEST(SizedCache, PreloadsReportTheLineTheyLeave) {
    struct Listener {
        uint32_t operationField = 0;
        std::vector<std::pair<uint64_t, uint32_t>> seen; // (entry_begin_address, ace_operation)
        static void on(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
            Listener* l = static_cast<Listener*>(user);
            uint64_t line = 0;
            uint32_t op = 0;
            std::memcpy(&line, record + k->getFieldOffset(1), 8);
            std::memcpy(&op, record + k->getFieldOffset(l->operationField), 4);
            l->seen.emplace_back(line, op);
        }
    };
    struct Case {
        const char* what;
        uint32_t word;
        bool unique;
        ace_operation_t traced;
    } cases[] = {
        {"non-shareable", kWriteBackNsh, false, ReadNoSnoop},
        {"non-shareable, make unique", kWriteBackNsh, true, WriteNoSnoop},
        {"inner shareable", kWriteBackIsh, false, ReadOnce},
        {"inner shareable, make unique", kWriteBackIsh, true, PseudoWriteOnce},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}}, 0xFFFFFF);
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        pv::statistics_with_mismatched_attribute_checker_t<cache::stats_t>& st = rig.cache->engine().statistics();
        Listener reads, writes;
        reads.operationField = 4;  // entry_after_read: index, line, ns, snoop, ace_operation, ...
        writes.operationField = 3; // entry_after_write: index, line, ns, ace_operation, ...
        RZO::v1::EventClass* readClass = st.entryAfterRead.getEventClass((1u << 9) - 1);
        RZO::v1::EventClass* writeClass = st.entryAfterWrite.getEventClass((1u << 6) - 1);
        readClass->RegisterCallback(&Listener::on, &reads);
        writeClass->RegisterCallback(&Listener::on, &writes);
        EXPECT_EQ(preload(maintenance, 0xA010, c.word, c.unique), pv::Tx_Result::OK) << c.what;
        readClass->UnregisterCallback(&Listener::on, &reads);
        writeClass->UnregisterCallback(&Listener::on, &writes);
        const Listener& fired = c.unique ? writes : reads;
        EXPECT_TRUE((c.unique ? reads : writes).seen.empty()) << c.what;
        ASSERT_EQ(fired.seen.size(), 1u) << c.what;
        EXPECT_EQ(fired.seen[0].first, 0xA000u) << c.what;
        EXPECT_EQ(fired.seen[0].second, uint32_t(c.traced)) << c.what;
    }
}

} // namespace

namespace {

// The sized cache holding line 0x9000 (bytes 0x11) in the chosen state, a second master on
// upstream port 1 that answers snoops with `answer` and bytes 0x5A, and a memory that takes
// every coherent operation.
struct HeldLine {
    Rig rig;
    Master other;
    pv::pvbusmaster_t otherPort;
    uint32_t entry = cache::kNoEntry;
    HeldLine(uint8_t answer, bool coherentBelow, bool dirty, bool unique)
        : rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}, {"acchannelen_snoop", "3"},
               {"num_full_ace_ports", "2"}},
              0xFFFFFF) {
        other.fill = 0x5A;
        otherPort.initialiseWithoutLogger(1, "gpu", nullptr, &other);
        otherPort.connectTo(rig.component->findPort("upstream[1]"));
        rig.control.reset(0);
        rig.cache->setSnoopRequester(0, true);
        rig.cache->setSnoopRequester(1, true);
        cache::GCache& g = rig.cache->engine();
        g.verbosity = 2;
        g.nonCoherentDownstream = !coherentBelow;
        std::vector<uint8_t> data(8, 0x11);
        rig.access(false, WriteNoSnoop, kWriteBackIsh, 0x9000, data.data(), 8);
        cache::RequestRecord probe;
        probe.address = 0x9000;
        probe.attributes.attributeWord = kWriteBackIsh;
        cache::EntryRange set;
        entry = g.findEntry(g.lookupKeyForTransaction(probe, set));
        if (entry == cache::kNoEntry) return;
        std::memset(g.ram().dataOf(entry), 0x11, 64);
        g.ram().tagRef(entry) &= ~(cache::tag::Dirty | cache::tag::Unique);
        g.ram().tagRef(entry) |= (dirty ? cache::tag::Dirty : 0) | (unique ? cache::tag::Unique : 0);
        rig.memory.log.clear();
        other.snoops.clear(); // the fill asked the other master too
        other.answer = answer;
    }
};

// A ReadUnique that hits hands the line on and gives it up here, claiming it first from the
// other holders (and, with a coherent downstream, from below).
TEST(SizedCache, ReadUniqueHitsTakeTheLineAway) {
    struct Case {
        const char* what;
        bool dirty, unique, coherentBelow;
        uint8_t answer;        // the other holder's snoop response
        const char* snoop;     // what the other holder saw
        const char* below;     // what the memory saw after the line was in
        uint8_t flags, byte0;  // handed upstream
        const char* message;   // at verbosity 2
    } cases[] = {
        {"a Unique dirty line needs no snoop", true, true, true, 0, "", "", 5, 0x11, nullptr},
        {"a shared clean line passed dirty upstream", false, false, true, RespDataTransfer | RespPassDirty,
         "CleanInvalid", "R CleanUnique 36864 64 ", 5, 0x5A, nullptr},
        {"a shared clean line nobody else has dirty", false, false, true, 0, "CleanInvalid",
         "R CleanUnique 36864 64 ", 1, 0x11, nullptr},
        {"no claim below a non-coherent downstream", false, false, false, 0, "CleanInvalid", "", 1, 0x11, nullptr},
        {"a shared dirty line also dirty upstream", true, false, true, RespDataTransfer | RespPassDirty,
         "MakeInvalid", "R CleanUnique 36864 64 ", 5, 0x11,
         " had a Dirty copy of this this line.\nHowever, the upstream system claimed that it also had Dirty copy.\n"},
        {"a shared line another holder had Unique", false, false, true, RespWasUnique, "CleanInvalid",
         "R CleanUnique 36864 64 ", 1, 0x11,
         " had a copy of this this line.\nHowever, the upstream system claimed that it had a Unique copy.\n"
         "This means that the system's coherent state has been corrupted in some\n"},
    };
    for (const Case& c : cases) {
        HeldLine held(c.answer, c.coherentBelow, c.dirty, c.unique);
        Rig& rig = held.rig;
        Master& other = held.other;
        cache::GCache& g = rig.cache->engine();
        uint32_t e = held.entry;
        ASSERT_NE(e, cache::kNoEntry) << c.what;
        std::vector<uint8_t> data(8, 0);
        std::fill(data.begin(), data.end(), 0);
        uint8_t flags = 0xEE;
        testing::internal::CaptureStderr();
        EXPECT_EQ(rig.access(true, ReadUnique, kWriteBackIsh, 0x9000, data.data(), 8, &flags), pv::Tx_Result::OK)
            << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(joined(other.snoops), std::string(c.snoop) + (*c.snoop ? " " : "")) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.below) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(data[0], c.byte0) << c.what;
        EXPECT_FALSE(g.ram().tagOf(e) & cache::tag::Valid) << c.what; // gone from here
        if (c.message)
            EXPECT_NE(err.find(std::string(": ReadUnique") + c.message), std::string::npos) << c.what << err;
        else
            EXPECT_EQ(err, "") << c.what;
        EXPECT_TRUE(rig.coherent.snoops.empty()) << c.what;
    }
}

} // namespace

namespace {

// A CleanUnique writes this cache's dirty copy back, gives the line up and asks the other holders
// unless the line was Unique here; what they claim against this cache's state is described.
TEST(SizedCache, CleanUniqueClaimsTheLine) {
    struct Case {
        const char* what;
        ace_operation_t op;
        bool dirty, unique;
        uint8_t answer;
        const char* snoop;
        const char* below;
        const char* message;
    } cases[] = {
        {"a dirty shared line also dirty upstream", CleanUnique, true, false, RespDataTransfer | RespPassDirty,
         "CleanInvalid", "W WriteBack 36864 64 W WriteBack 36864 64 R CleanUnique 36864 8 ",
         " claimed that this line was Dirty.\nHowever, the upstream system claimed that it also had a Dirty copy.\n"},
        {"a clean shared line claimed Unique upstream", CleanUnique, false, false, RespWasUnique, "CleanInvalid",
         "R CleanUnique 36864 8 ",
         " claimed that this line was Unique to it.\nHowever, we still had a copy and this means that the "
         "system's coherent state\n"},
        {"a Unique line asks nobody", CleanUnique, true, true, RespDataTransfer | RespPassDirty, "",
         "W WriteBack 36864 64 R CleanUnique 36864 8 ", nullptr},
        {"a maintenance CleanInvalid is not a claim", CleanInvalid, true, false, RespDataTransfer | RespPassDirty,
         "CleanInvalid", "W WriteBack 36864 64 W WriteBack 36864 64 R CleanInvalid 36864 8 ", nullptr},
    };
    for (const Case& c : cases) {
        HeldLine held(c.answer, true, c.dirty, c.unique);
        Rig& rig = held.rig;
        ASSERT_NE(held.entry, cache::kNoEntry) << c.what;
        testing::internal::CaptureStderr();
        uint8_t none[8] = {};
        EXPECT_EQ(rig.access(true, c.op, kWriteBackIsh, 0x9000, none, 8), pv::Tx_Result::OK) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(joined(held.other.snoops), std::string(c.snoop) + (*c.snoop ? " " : "")) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.below) << c.what;
        EXPECT_FALSE(rig.cache->engine().ram().tagOf(held.entry) & cache::tag::Valid) << c.what;
        if (c.message)
            EXPECT_NE(err.find(std::string(": ") + operationName(c.op) + c.message), std::string::npos)
                << c.what << err;
        else
            EXPECT_EQ(err, "") << c.what;
        if (c.dirty && !c.unique && (c.answer & RespPassDirty)) {
            EXPECT_EQ(rig.memory.bytes[0x9000], 0x5A) << c.what;
        } else if (c.dirty) {
            EXPECT_EQ(rig.memory.bytes[0x9000], 0x11) << c.what;
        }
    }
}

// A memory that annotates 2 ticks per byte: a miss's line fill tells the master what it took.
TEST(SizedCache, WhatTheMemoryTookReachesTheMaster) {
    std::unique_ptr<mfw::ComponentBase> c(Rig::build({{"num_upstream_ports", "1"},
                                                      {"num_downstream_ports", "1"},
                                                      {"reentrancy_support", "off"},
                                                      {"cache_size_in_bytes", "65536"},
                                                      {"num_cache_ways", "4"}}));
    std::unique_ptr<pv::BusSlave> ram(pv::BusSlave::create("top.ram", nullptr, 0x10000, 3));
    ram->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    std::vector<uint8_t> storage(0x10000);
    ram->setProvidedStorage(0, 0x10000, storage.data(), 1, 2, 2);
    c->findPort("downstream[0]").connectTo(ram->pvbus_s);
    Master holder;
    pv::pvbusmaster_t cpu;
    cpu.initialiseWithoutLogger(0, "cpu", nullptr, &holder);
    cpu.connectTo(c->findPort("upstream[0]"));
    mfw::MFWControlProtocol control;
    control.message.bindFunction([](const std::string&, int) {});
    control.connectTo(c->findPort("$control"));
    control.configure({});
    control.init();
    control.reset(0);
    dynamic_cast<Cache&>(*c).setSliceEnabled(0, true);
    auto ticks = [&](uint64_t address) {
        uint8_t d[8] = {};
        uint8_t status = 0;
        pv::TransactionAttributes a;
        a.attributeWord = 0xFF;
        pv::TransactionRecord r;
        r.aceOperation = ReadNoSnoop;
        r.data = d;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        EXPECT_TRUE(cpu.generator()->readRecord(&a, address, r).isOK()) << address;
        return r.accumulatedLatency;
    };
    EXPECT_EQ(ticks(0x2000), 128u) << "a miss: the 64-byte line fill";
    EXPECT_EQ(ticks(0x2008), 0u) << "a hit: nothing below";
}

// A claim of Unique against the copy this cache still had marks the request through
// "ERROR_MIXED_ATTRIBUTES_LINE", as a trace listener sees it, whether or not the message is written.
TEST(SizedCache, AClaimAgainstTheCopyHereIsTraced) {
    for (int verbosity : {2, 0}) {
        HeldLine held(RespWasUnique, true, false, false);
        Rig& rig = held.rig;
        ASSERT_NE(held.entry, cache::kNoEntry);
        rig.cache->engine().verbosity = verbosity;
        RZO::v1::TraceSource* source =
            rig.cache->debugObject()->componentTrace().getTraceSourceByName("ERROR_MIXED_ATTRIBUTES_LINE");
        ASSERT_NE(source, nullptr);
        RZO::v1::EventClass* ec = source->getEventClass(0x3);
        std::vector<std::pair<uint32_t, uint64_t>> seen;
        auto onEvent = [](void* user, const RZO::v1::EventClass* c, const uint8_t* record) {
            uint32_t entry = 0;
            uint64_t address = 0;
            std::memcpy(&entry, record + c->getFieldOffset(0), 4);
            std::memcpy(&address, record + c->getFieldOffset(1), 8);
            static_cast<std::vector<std::pair<uint32_t, uint64_t>>*>(user)->push_back({entry, address});
        };
        ec->RegisterCallback(onEvent, &seen);
        testing::internal::CaptureStderr();
        uint8_t none[8] = {};
        EXPECT_EQ(rig.access(true, CleanUnique, kWriteBackIsh, 0x9000, none, 8), pv::Tx_Result::OK);
        const std::string err = testing::internal::GetCapturedStderr();
        rig.cache->engine().deferred().flush();
        ec->UnregisterCallback(onEvent, &seen);
        EXPECT_EQ(err.find("claimed that this line was Unique to it.") != std::string::npos, verbosity >= 2) << err;
        EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint64_t>>{{held.entry, 0x9000}})) << verbosity;
    }
}

} // namespace

namespace {

// A line's write-back to a downstream that takes no part in coherency goes as a WriteNoSnoop
// without its shareability; a coherent downstream gets the WriteBack or WriteClean.
TEST(SizedCache, WriteBacksToANonCoherentDownstreamAreWriteNoSnoops) {
    struct Case {
        bool coherentBelow, byMaintenance;
        const char* below;
    } cases[] = {
        {false, true, "W WriteNoSnoop 36864 64 "},
        {false, false, "W WriteNoSnoop 36864 64 "},
        {true, true, "W WriteClean 36864 64 "},
        {true, false, "W WriteBack 36864 64 R CleanInvalid 36864 8 "},
    };
    for (const Case& c : cases) {
        HeldLine held(0, c.coherentBelow, true, false);
        Rig& rig = held.rig;
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        rig.memory.words.clear();
        uint8_t none[8] = {};
        if (c.byMaintenance)
            maintenance.clean_by_addr(0x9000, false);
        else
            EXPECT_EQ(rig.access(true, CleanInvalid, kWriteBackIsh, 0x9000, none, 8), pv::Tx_Result::OK);
        EXPECT_EQ(joined(rig.memory.log), c.below) << c.coherentBelow << c.byMaintenance;
        ASSERT_FALSE(rig.memory.words.empty());
        const uint32_t w = rig.memory.words.front();
        EXPECT_EQ((w >> 8) & 3, c.coherentBelow ? 1u : 0u) << c.coherentBelow << c.byMaintenance;
        EXPECT_EQ(rig.memory.value(0x9000), 0x1111111111111111ull) << c.coherentBelow << c.byMaintenance;
    }
}

// A ReadUnique hit whose claim below fails answers with the claim's result; the failed access is
// counted once.
TEST(SizedCache, AFailedClaimOfAReadUniqueHitIsItsResult) {
    HeldLine held(0, true, false, false);
    held.rig.memory.failReads = true;
    uint8_t data[8] = {};
    EXPECT_EQ(held.rig.access(true, ReadUnique, kWriteBackIsh, 0x9000, data, 8), pv::Tx_Result::ABORT);
    EXPECT_EQ(joined(held.rig.memory.log), "R CleanUnique 36864 64 ");
    EXPECT_EQ(held.rig.cache->engine().statistics().counts.failedDownstream, 1u);
    EXPECT_EQ(data[0], 0x11); // the line's bytes, handed on all the same
}

// A CleanInvalid takes the dirty copy another holder gives up and writes it down; when that
// write fails the data is gone, and the request says so whether or not the downstream takes
// part in coherency.
TEST(SizedCache, ACleanInvalidWhoseCollectedDataCannotGoDownFails) {
    struct Case {
        bool coherentBelow;
        const char* below;
    } cases[] = {
        {true, "W WriteBack 36864 64 R CleanInvalid 36864 8 "},
        {false, "W WriteNoSnoop 36864 64 "},
    };
    for (const Case& c : cases) {
        HeldLine held(RespDataTransfer | RespPassDirty, c.coherentBelow, false, false);
        held.rig.memory.failWrites = true;
        uint8_t none[8] = {};
        EXPECT_EQ(held.rig.access(true, CleanInvalid, kWriteBackIsh, 0x9000, none, 8), pv::Tx_Result::ABORT)
            << c.coherentBelow;
        EXPECT_EQ(joined(held.rig.memory.log), c.below) << c.coherentBelow;
    }
}

// A request without data stands for the one byte at its address: a claim's description names
// that byte, and a dataless operation passed below holds its whole line against the hazards
// (a snoop from below waits for it) while it is on its way.
TEST(SizedCache, ADatalessRequestCoversTheByteAtItsAddress) {
    {
        HeldLine held(RespDataTransfer | RespPassDirty, true, true, false);
        testing::internal::CaptureStderr();
        EXPECT_EQ(held.rig.access(true, CleanUnique, kWriteBackIsh, 0x9010, nullptr, 0), pv::Tx_Result::OK);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("-entry" + std::to_string(held.entry) +
                           " [ s-0000000000009010,  s-0000000000009010]: CleanUnique claimed that this line was Dirty.\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(joined(held.rig.memory.log), "W WriteBack 36864 64 W WriteBack 36864 64 R CleanUnique 36880 0 ");
    }
    struct Case {
        const char* what;
        ace_operation_t op;
        uint32_t word;
        const char* below;
        const char* record; // the downstream hazard record while the request is below
    } cases[] = {
        {"a non-shareable MakeInvalid passed on", MakeInvalid, 0xFF, "R MakeInvalid 36880 0 ",
         "MakeInvalid[s9000-903f]R"},
        {"a shareable MakeInvalid sent for the line after the snoops", MakeInvalid, kWriteBackIsh,
         "R MakeInvalid 36864 64 ", "MakeInvalid[s9000-903f]R"},
        {"a non-shareable CleanShared passed on", CleanShared, 0xFF, "R CleanShared 36880 0 ",
         "CleanShared[s9000-903f]R"},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}, {"reentrancy_support", "on"}}, 0xFFFFFF);
        cache::GCache& g = rig.cache->engine();
        ASSERT_TRUE(g.hazards().enabled()) << c.what;
        g.nonCoherentDownstream = false;
        std::string below;
        rig.memory.during = [&] {
            std::ostringstream os;
            g.hazards().dump(os);
            const std::string d = os.str();
            const size_t at = d.find("H:out_d  :");
            below = d.substr(at, d.find('\n', at) - at);
        };
        EXPECT_EQ(rig.access(true, c.op, c.word, 0x9010, nullptr, 0), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.below) << c.what;
        EXPECT_NE(below.find(c.record), std::string::npos) << c.what << ": " << below;
    }
}

// MakeInvalid and MakeUnique drop the line here with its data; a MakeUnique of a line held Unique
// is answered WasUnique without asking anyone.
TEST(SizedCache, MakeInvalidAndMakeUniqueDropTheLine) {
    struct Case {
        const char* what;
        ace_operation_t op;
        bool unique;
        const char* snoop;
        const char* below;
        uint8_t flags;
    } cases[] = {
        {"a MakeUnique of a Unique line", MakeUnique, true, "", "", RespWasUnique},
        {"a MakeUnique of a shared line asks the others", MakeUnique, false, "MakeInvalid",
         "R MakeUnique 36864 64 ", 0},
        {"a MakeInvalid always asks", MakeInvalid, true, "MakeInvalid", "R MakeInvalid 36864 64 ", 0},
    };
    for (const Case& c : cases) {
        HeldLine held(0, true, true, c.unique);
        Rig& rig = held.rig;
        ASSERT_NE(held.entry, cache::kNoEntry) << c.what;
        uint8_t none[8] = {}, flags = 0xEE;
        EXPECT_EQ(rig.access(true, c.op, kWriteBackIsh, 0x9000, none, 8, &flags), pv::Tx_Result::OK) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(joined(held.other.snoops), std::string(c.snoop) + (*c.snoop ? " " : "")) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.below) << c.what; // the dirty data is never written
        EXPECT_FALSE(rig.cache->engine().ram().tagOf(held.entry) & cache::tag::Valid) << c.what;
    }
}

} // namespace

namespace {

struct RevokeSeen : pv::BusMasterObserver {
    int count = 0;
    void revokePrefetchRange(uint64_t, uint64_t) override { ++count; }
};
void ignoreEvent(void*, const RZO::v1::EventClass*, const uint8_t*) {}

// A master asking for direct access to a line the cache holds gets the line's own storage:
// read and write on a dirty, Unique, unmonitored line, read-only on any other (a monitored line's
// stores must still be seen here), none while a hit is traced; the grant goes before the line
// does. A write probe is a write of no beats, which makes a clean line dirty, so it is then
// written through too.
TEST(SizedCache, DirectAccessGrantsOnHitLines) {
    struct Case {
        const char* what;
        bool dirty, unique, monitored, traced;
        bool granted, writable;
    } cases[] = {
        {"a dirty Unique line", true, true, false, false, true, true},
        {"a clean Unique line", false, true, false, false, true, true},
        // A write probe takes a shared line Unique first (the others' copies go), then writes through the grant.
        {"a dirty shared line", true, false, false, false, true, true},
        {"a monitored line", true, true, true, false, true, false},
        {"while CACHE_READ_HIT is traced", true, true, false, true, false, false},
    };
    for (const Case& c : cases) {
        HeldLine held(0, false, c.dirty, c.unique);
        Rig& rig = held.rig;
        ASSERT_NE(held.entry, cache::kNoEntry) << c.what;
        cache::GCache& g = rig.cache->engine();
        if (c.monitored) g.markInconsistent(held.entry);
        RZO::v1::EventClass* ec = g.statistics().readHit.getEventClass(1);
        if (c.traced) ec->RegisterCallback(&ignoreEvent, nullptr);
        RevokeSeen revoked;
        rig.master.generator()->setBusMasterObserver(&revoked);
        pv::TransactionAttributes a;
        a.attributeWord = kWriteBackIsh;
        pv::DirectAccessRegion region;
        EXPECT_EQ(rig.master.generator()->requestDirectAccess(true, &a, nullptr, 0x9010, &region), c.granted)
            << c.what;
        pv::DirectAccessRegion writeRegion;
        EXPECT_EQ(rig.master.generator()->requestDirectAccess(false, &a, nullptr, 0x9010, &writeRegion), c.writable)
            << c.what;
        if (c.traced) ec->UnregisterCallback(&ignoreEvent, nullptr);
        if (!c.granted) {
            EXPECT_EQ(region.pointer, nullptr) << c.what;
            continue;
        }
        if (c.writable) {
            EXPECT_EQ(writeRegion.pointer, region.pointer) << c.what;
            EXPECT_TRUE(g.ram().tagOf(held.entry) & cache::tag::Dirty) << c.what;
        }
        EXPECT_EQ(region.first, 0x9000u) << c.what;
        EXPECT_EQ(region.last, 0x903Fu) << c.what;
        ASSERT_NE(region.pointer, nullptr) << c.what;
        EXPECT_EQ(region.pointer[0], 0x11) << c.what;
        EXPECT_TRUE(g.ram().tagOf(held.entry) & cache::tag::Prefetched) << c.what;
        EXPECT_EQ(revoked.count, 0) << c.what;
        rig.cache->maintainAll(Cache::Maintenance::CleanAndInvalidate, "an 'clean-and-invalidate-all'",
                               Cache::ResetNote::CoreOutOfReset);
        EXPECT_GT(revoked.count, 0) << c.what; // told before the line went
        EXPECT_FALSE(g.ram().tagOf(held.entry) & (cache::tag::Valid | cache::tag::Prefetched)) << c.what;
        rig.master.generator()->setBusMasterObserver(nullptr);
    }
}

// A line's grants are recorded with their holders: a reader's grant does not count as one that
// the line's changes of state must withdraw, and when the line goes only its holders lose their
// routes; another master's kept routes stay.
TEST(SizedCache, ALinesGrantsGoFromTheirHoldersAlone) {
    HeldLine held(0, false, false, true);
    Rig& rig = held.rig;
    ASSERT_NE(held.entry, cache::kNoEntry);
    cache::GCache& g = rig.cache->engine();
    pv::TransactionAttributes a;
    a.attributeWord = kWriteBackIsh;
    pv::DirectAccessRegion region;
    ASSERT_TRUE(rig.master.generator()->requestDirectAccess(true, &a, nullptr, 0x9010, &region));
    ASSERT_TRUE(g.ram().tagOf(held.entry) & cache::tag::Prefetched);
    EXPECT_FALSE(g.ram().info(held.entry).hasGrants) << "a clean line's grant is read-only";
    EXPECT_EQ(g.ram().info(held.entry).grantObservers[0] != nullptr, true);
    // The other master keeps a route of a page of its own.
    uint64_t v = 0;
    pv::TransactionRecord r;
    r.aceOperation = ReadNoSnoop;
    r.data = reinterpret_cast<uint8_t*>(&v);
    r.sizeCode = 3;
    r.beatCount = 1;
    uint8_t status[8];
    r.beatStatus = status;
    ASSERT_EQ(held.otherPort.generator()->readRecord(&a, 0x40000, r), pv::Tx_Result::OK);
    RevokeSeen holder, other;
    rig.master.generator()->setBusMasterObserver(&holder);
    held.otherPort.generator()->setBusMasterObserver(&other);
    g.setUnique(held.entry, false);
    EXPECT_EQ(holder.count, 0) << "a reader's grant stays while the line is shared";
    rig.cache->maintainAll(Cache::Maintenance::CleanAndInvalidate, "an 'clean-and-invalidate-all'",
                           Cache::ResetNote::CoreOutOfReset);
    EXPECT_GT(holder.count, 0) << "the holder is told before the line goes";
    EXPECT_EQ(other.count, 0) << "the other master held no grant on the line";
    EXPECT_EQ(g.ram().info(held.entry).grantObservers[0], nullptr);
    rig.master.generator()->setBusMasterObserver(nullptr);
    held.otherPort.generator()->setBusMasterObserver(nullptr);
}

// A reset that keeps the lines takes every direct-access grant back with it: a line kept over the
// reset is no longer marked as granted, so its later clean-and-invalidate tells no master again.
TEST(SystemCacheReset, KeptLinesLoseTheirGrants) {
    HeldLine held(0, false, true, true);
    Rig& rig = held.rig;
    cache::GCache& g = rig.cache->engine();
    RevokeSeen revoked;
    rig.master.generator()->setBusMasterObserver(&revoked);
    pv::TransactionAttributes a;
    a.attributeWord = kWriteBackIsh;
    pv::DirectAccessRegion region;
    ASSERT_TRUE(rig.master.generator()->requestDirectAccess(true, &a, nullptr, 0x9010, &region));
    mfw::Signal pin, clearDisable;
    pin.connectTo(rig.component->findPort("reset_in"));
    clearDisable.connectTo(rig.component->findPort("ram_clear_on_reset_disable"));
    clearDisable.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Clear);
    EXPECT_GT(revoked.count, 0) << "entering reset takes the grants back";
    const uint64_t t = g.ram().tagOf(held.entry);
    EXPECT_TRUE(t & cache::tag::Valid);
    EXPECT_FALSE(t & cache::tag::Prefetched);
    const int before = revoked.count;
    rig.cache->maintainAll(Cache::Maintenance::CleanAndInvalidate, "an 'clean-and-invalidate-all'",
                           Cache::ResetNote::CoreOutOfReset);
    EXPECT_EQ(revoked.count, before) << "nobody holds a grant on the kept line";
    rig.master.generator()->setBusMasterObserver(nullptr);
}

} // namespace

namespace {

// The memory viewer reads the cache's own copy of a line, and nothing it does not hold whole;
// the records deferred before it are delivered whichever way it ends.
TEST(SizedCache, ViewerReadsTheCachedLine) {
    struct Case {
        const char* what;
        uint64_t address;
        bool nonSecure;
        int32_t sizeCode;
        uint64_t count;
        pv::Tx_Result result;
        uint32_t bytes;
    } cases[] = {
        {"eight bytes inside the line", 0x9008, false, 3, 1, pv::Tx_Result::OK, 8},
        {"the whole line", 0x9000, false, 3, 8, pv::Tx_Result::OK, 64},
        {"one byte for size code -1", 0x903F, false, -1, 5, pv::Tx_Result::OK, 1},
        {"a zero length copies nothing", 0x9001, false, 0, 0, pv::Tx_Result::OK, 0},
        {"a zero length where no line is held", 0xA001, false, 0, 0, pv::Tx_Result::ABORT, 0},
        {"a range past the line's end", 0x9038, false, 3, 2, pv::Tx_Result::ABORT, 0},
        {"an address not held", 0xA000, false, 3, 1, pv::Tx_Result::ABORT, 0},
        {"the other world", 0x9008, true, 3, 1, pv::Tx_Result::ABORT, 0},
        {"a huge count", 0x9000, false, 12, ~uint64_t(0), pv::Tx_Result::ABORT, 0},
    };
    HeldLine held(0, false, true, true);
    ASSERT_NE(held.entry, cache::kNoEntry);
    for (uint32_t i = 0; i < 64; ++i) held.rig.cache->engine().ram().dataOf(held.entry)[i] = uint8_t(i);
    for (const Case& c : cases) {
        std::vector<uint8_t> out(72, 0xEE);
        int ran = 0;
        held.rig.cache->engine().deferred().deferCall([&ran] { ++ran; });
        EXPECT_EQ(held.rig.cache->viewRead(c.address, c.nonSecure, c.sizeCode, c.count, out.data()), c.result)
            << c.what;
        EXPECT_EQ(ran, 1) << c.what << ": the deferred records";
        for (uint32_t i = 0; i < 72; ++i)
            EXPECT_EQ(out[i], i < c.bytes ? uint8_t((c.address & 63) + i) : 0xEE) << c.what << " byte " << i;
    }
}

} // namespace

namespace {

// Slices share out the sets in turn; disabling one writes back its dirty lines of both worlds
// before dropping them, and leaves the other slices' lines alone.
TEST(SizedCache, DisablingASliceCleansBothWorlds) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    Cache& c = *rig.cache;
    cache::GCache& g = c.engine();
    const uint32_t sets = g.geometry().sets; // 256 sets of 4 ways
    c.configureSlice(0, 32768);
    c.configureSlice(1, 32768);
    c.configureSlice(2, 32768); // nothing left to hand out
    EXPECT_EQ(c.slice(0).baseSet, 0u);
    EXPECT_EQ(c.slice(1).baseSet, sets / 2);
    EXPECT_EQ(c.slice(1).sets, sets / 2);
    EXPECT_EQ(c.slice(1).setMask, uint64_t(sets / 2 - 1) << 6);
    EXPECT_EQ(c.slice(2).sets, 0u);
    ASSERT_EQ(c.switchSlice(0, true), pv::Tx_Result::OK);
    ASSERT_EQ(c.switchSlice(1, true), pv::Tx_Result::OK);
    // A secure and a non-secure dirty line in slice 0, one in slice 1.
    struct Line {
        uint32_t entry;
        uint64_t key;
        uint8_t byte;
    } lines[] = {{0, 0x0000, 0x51}, {1, 0x0000 | cache::kNonSecureBit, 0x52}, {(sets / 2) * 4, 0x80 * 64, 0x53}};
    for (const Line& l : lines) {
        g.ram().setEntry(l.entry, true, true, l.key, 0xFF);
        std::memset(g.ram().dataOf(l.entry), l.byte, 64);
    }
    EXPECT_EQ(c.switchSlice(0, false), pv::Tx_Result::OK);
    EXPECT_EQ(c.slicesEnabled(), 2u);
    EXPECT_EQ(joined(rig.memory.log), "W WriteNoSnoop 0 64 W WriteNoSnoop 0 64 "); // both worlds written back
    EXPECT_FALSE(g.ram().tagOf(0) & cache::tag::Valid);
    EXPECT_FALSE(g.ram().tagOf(1) & cache::tag::Valid);
    EXPECT_TRUE(g.ram().tagOf(lines[2].entry) & cache::tag::Valid); // the other slice keeps its line
    // A disabled slice is not flushed again; a failed write-back keeps the line.
    rig.memory.failWrites = true;
    EXPECT_EQ(c.switchSlice(0, false), pv::Tx_Result::OK);
    EXPECT_NE(c.switchSlice(1, false), pv::Tx_Result::OK);
    EXPECT_TRUE(g.ram().tagOf(lines[2].entry) & cache::tag::Dirty);
}

// The mesh switches slices through its control face; the zero-size cache has none to switch.
TEST(SystemCacheControl, SliceEnablesForwardedFromTheMeshFace) {
    struct Case {
        const char* size;
        uint64_t enabled;
        const char* written;
    } cases[] = {{"65536", 0, "W WriteNoSnoop 0 64 "}, {"0", 0, ""}};
    for (const Case& k : cases) {
        Rig rig({{"cache_size_in_bytes", k.size}, {"num_cache_ways", "4"}});
        Cache& c = *rig.cache;
        HLN310Interconnect::control_if& mesh = c;
        c.configureSlice(0, 65536);
        mesh.setSliceEnabledForward(0, true);
        EXPECT_EQ(c.slicesEnabled(), c.isZeroSize() ? 0u : 1u) << k.size;
        if (!c.isZeroSize()) {
            c.engine().ram().setEntry(0, true, true, 0x0000, 0xFF);
            std::memset(c.engine().ram().dataOf(0), 0x61, 64);
        }
        mesh.setSliceEnabledForward(0, false); // a disable flushes the slice's dirty lines
        EXPECT_EQ(c.slicesEnabled(), k.enabled) << k.size;
        EXPECT_EQ(joined(rig.memory.log), k.written) << k.size;
    }
}

} // namespace

namespace {

// Maintenance by address finds the lines the request paths placed, by the same set decode.
TEST(SizedCache, MaintenanceByAddressFindsRequestLines) {
    struct Case {
        const char* what;
        uint64_t address;       // written through the port, then maintained
        uint64_t maintained;    // the address given to the maintenance port
        bool nonSecure;
        int op;                 // 0 clean, 1 invalidate, 2 clean and invalidate, 3 invalidate if clean
        bool written, validAfter;
    } cases[] = {
        {"clean by address", 0x1008, 0x1030, false, 0, true, true},
        {"clean of a high address", 0x7FFF0040, 0x7FFF0040, false, 0, true, true},
        {"invalidate drops the dirty data", 0x2000, 0x2000, false, 1, false, false},
        {"clean and invalidate", 0x12340, 0x12348, false, 2, true, false},
        {"invalidate if clean keeps a dirty line", 0x3000, 0x3000, false, 3, false, true},
        {"the other world holds nothing", 0x4000, 0x4000, true, 2, false, true},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        pv::PVCacheMaintenance maintenance;
        maintenance.connectTo(rig.component->findPort("maintenance"));
        uint64_t v = 0x5A5A5A5A5A5A5A5Aull;
        ASSERT_EQ(rig.access(false, WriteNoSnoop, kWriteBackNsh, c.address, reinterpret_cast<uint8_t*>(&v), 8),
                  pv::Tx_Result::OK)
            << c.what;
        rig.memory.log.clear();
        if (c.op == 0)
            maintenance.clean_by_addr(c.maintained, c.nonSecure);
        else if (c.op == 1)
            maintenance.invalidate_by_addr(c.maintained, c.nonSecure);
        else if (c.op == 2)
            maintenance.clean_and_invalidate_by_addr(c.maintained, c.nonSecure);
        else
            maintenance.invalidate_by_addr_if_clean(c.maintained, c.nonSecure);
        std::string line = std::to_string(c.address & ~uint64_t(63));
        EXPECT_EQ(joined(rig.memory.log), c.written ? "W WriteNoSnoop " + line + " 64 " : "") << c.what;
        if (c.written) { EXPECT_EQ(rig.memory.bytes[c.address], 0x5A) << c.what; }
        uint32_t e = rig.cache->engine().findEntry(c.address & ~uint64_t(63));
        EXPECT_EQ(e != cache::kNoEntry, c.validAfter) << c.what;
    }
}

// A line fill carries the access's attributes downstream, every field of them: the word without
// the exclusive bit, with the capability tags' bit and without the domain and shareability bits
// (this downstream is not coherent, whatever operations its memory takes), the rest as the master
// sent them.
TEST(SystemCacheRead, AFillCarriesTheAccesssAttributesDownstream) {
    using A = pv::TransactionAttributes;
    constexpr uint32_t kAll = 0xFFFFFF, kPlain = 0; // 0: the slave's default operations
    constexpr uint32_t kKept = 0xFF7FFCFFu;
    struct Case {
        const char* what;
        uint32_t operations; // the ACE operations the memory takes
        ace_operation_t op;
        uint32_t word;
        uint32_t downstreamWord;
    } cases[] = {
        {"all operations, ReadShared", kAll, ReadShared, kWriteBackIsh, (kWriteBackIsh | A::HAS_METADATA) & kKept},
        {"all operations, exclusive ReadShared", kAll, ReadShared, kWriteBackIsh | A::EXCLUSIVE,
         (kWriteBackIsh | A::HAS_METADATA) & kKept},
        {"all operations, non-secure ReadOnce", kAll, ReadOnce, kWriteBackIsh | A::NON_SECURE,
         (kWriteBackIsh | A::NON_SECURE | A::HAS_METADATA) & kKept},
        {"default operations, ReadShared", kPlain, ReadShared, kWriteBackIsh, (kWriteBackIsh | A::HAS_METADATA) & kKept},
        {"default operations, exclusive ReadClean", kPlain, ReadClean, kWriteBackIsh | A::EXCLUSIVE,
         (kWriteBackIsh | A::HAS_METADATA) & kKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}},
                c.operations ? c.operations : pv::slave_config_t().ace_operation_mask);
        A a;
        a.attributeWord = c.word;
        a.masterId = 0x1234;
        a.userFlags = 0x55AA;
        a.serviceWord = 0x770; // no service kind: a plain read
        a.extraWord = 0x0123456789ABCDEFull;
        uint8_t d[8] = {};
        uint8_t status = 0;
        pv::TransactionRecord r;
        r.aceOperation = c.op;
        r.data = d;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = &status;
        ASSERT_TRUE(rig.master.generator()->readRecord(&a, 0x5008, r).isOK());
        ASSERT_EQ(rig.memory.log.size(), 1u);
        EXPECT_EQ(rig.memory.log[0], "R ReadNoSnoop 20480 64"); // the whole line, as a plain read
        const A& seen = rig.memory.attributes[0];
        EXPECT_EQ(seen.attributeWord, c.downstreamWord) << std::hex << seen.attributeWord;
        EXPECT_EQ(seen.masterId, a.masterId);
        EXPECT_EQ(seen.userFlags, a.userFlags);
        EXPECT_EQ(seen.serviceWord, a.serviceWord);
        EXPECT_EQ(seen.extraWord, a.extraWord);
    }
}

} // namespace

// A subscriber to the disabled-ports source sees the low word of each bitmap and every port listed.
TEST(SystemCacheControl, DisabledPortsRecordListsEveryPort) {
    Rig rig({{"acchannelen_snoop", "3ffffffffff"}, {"num_full_ace_ports", "40"}, {"num_upstream_ports", "40"}});
    for (uint32_t p = 0; p < 40; ++p) rig.cache->setSnoopRequester(p, true);
    mfw::ComponentTrace& trace = rig.cache->debugObject()->componentTrace();
    RZO::v1::TraceSource* source = trace.getTraceSourceByName("change_upstream_disabled_ports");
    ASSERT_NE(source, nullptr);
    struct Seen {
        std::vector<uint64_t> words;
        std::vector<std::vector<uint8_t>> lists;
    } seen;
    RZO::v1::EventClass* ec = source->getEventClass(0xF);
    auto onEvent = [](void* user, const RZO::v1::EventClass* c, const uint8_t* record) {
        Seen& s = *static_cast<Seen*>(user);
        for (uint32_t i = 0; i < c->getNumFields(); ++i) {
            const uint8_t* p = record + c->getFieldOffset(i);
            if (c->getField(i)->getSize() == 0) {
                uint16_t n;
                std::memcpy(&n, p - 2, 2);
                s.lists.emplace_back(p, p + n);
            } else {
                uint32_t v;
                std::memcpy(&v, p, 4);
                s.words.push_back(v);
            }
        }
    };
    ec->RegisterCallback(onEvent, &seen);
    rig.cache->enableUpstreamAcceptsSnoopRequests(0, false);
    rig.cache->enableUpstreamAcceptsSnoopRequests(33, false);
    ec->UnregisterCallback(onEvent, &seen);
    EXPECT_EQ(seen.words, (std::vector<uint64_t>{0, 1, 1, 1}));
    // Ports past the last upstream port have no snoop channel: always disabled, always listed.
    auto with = [](std::vector<uint8_t> ports) {
        for (uint32_t p = 40; p < 256; ++p) ports.push_back(uint8_t(p));
        return ports;
    };
    EXPECT_EQ(seen.lists, (std::vector<std::vector<uint8_t>>{with({}), with({0}), with({0}), with({0, 33})}));
}

namespace {

using cache_test::AnsweringHook;

// A snoop that the system cache sends up to be answered into the requester's own buffer carries
// the requester's access hook; one answered into a line of the cache's own carries the line's tag
// operation instead (the requester's hook is asked when the line is copied to it).
TEST(ZeroSizeCache, ASnoopIntoTheRequestersBufferCarriesItsHook) {
    struct Case {
        const char* what;
        bool isRead;
        ace_operation_t op;
        bool carries;
    } cases[] = {
        {"ReadShared", true, ReadShared, true},
        {"ReadOnce", true, ReadOnce, true},
        {"DebugRead", true, DebugRead, true},
        {"DebugWrite", false, DebugWrite, true},
        {"ReadUnique, answered into a line of the cache's", true, ReadUnique, false},
    };
    for (const Case& c : cases) {
        Rig rig({{"acchannelen_snoop", "3"}, {"num_full_ace_ports", "2"}});
        Master other;
        other.answer = c.isRead ? RespDataTransfer | RespIsShared : RespIsShared;
        other.fill = 0x5A;
        pv::pvbusmaster_t otherPort;
        rig.addSnoopedMaster(other, otherPort);
        AnsweringHook hook;
        hook.answer = 3;
        uint8_t data[8], status[1] = {0};
        std::memset(data, 0x11, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = kWriteBackIsh;
        pv::TransactionRecord r;
        r.aceOperation = c.op;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &hook;
        pv::RandomContextTransactionGenerator* g = rig.master.generator();
        const pv::Tx_Result res = c.isRead ? g->readRecord(&a, 0x1000, r) : g->writeRecord(&a, 0x1000, r);
        EXPECT_TRUE(res.isOK()) << c.what << ": " << pv::resultName(res);
        ASSERT_FALSE(other.hooks.empty()) << c.what << ": the holder was not snooped";
        if (c.carries) {
            EXPECT_EQ(other.hooks[0], &hook) << c.what;
        } else {
            EXPECT_NE(other.hooks[0], &hook) << c.what;
            EXPECT_NE(other.hooks[0], nullptr) << c.what << ": the line's tag operation";
        }
    }
}

// A WriteBack or WriteClean the cache of size zero passes on: the cache takes the line's hazard
// transaction and ends it, then the access is sent below from the cache's entry point, outside
// that transaction (no record of it is left while it is below), its bytes still seen by debug
// reads; below a non-coherent side as WriteNoSnoop without its domain. The master gets what the
// side below answered, and its bytes land.
TEST(ZeroSizeCache, AWriteBackPassedOnIsSentByTheEntryPoint) {
    const struct {
        const char* what;
        ace_operation_t op;
        bool nonCoherent, belowFails;
        const char* below;
        uint32_t word; // the attribute word sent
        pv::Tx_Result result;
    } cases[] = {
        {"a WriteBack below a non-coherent side", WriteBack, true, false, "W WriteNoSnoop 4096 64 ", 0xFF,
         pv::Tx_Result::OK},
        {"a WriteClean below a non-coherent side", WriteClean, true, false, "W WriteNoSnoop 4096 64 ", 0xFF,
         pv::Tx_Result::OK},
        {"a WriteBack below a coherent side", WriteBack, false, false, "W WriteBack 4096 64 ", kWriteBackIsh,
         pv::Tx_Result::OK},
        {"a WriteClean refused below", WriteClean, false, true, "W WriteClean 4096 64 ", kWriteBackIsh,
         pv::Tx_Result::ABORT},
    };
    for (const auto& c : cases) {
        Rig rig({{"reentrancy_support", "on"}}, 0xFFFFFF);
        ASSERT_TRUE(rig.cache->isZeroSize());
        cache::GCache& g = rig.cache->engine();
        ASSERT_TRUE(g.hazards().enabled()) << c.what;
        g.nonCoherentDownstream = c.nonCoherent;
        rig.memory.failWrites = c.belowFails;
        std::string records;
        bool registered = false;
        rig.memory.during = [&] {
            std::ostringstream os;
            g.hazards().dump(os);
            const std::string d = os.str();
            const size_t at = d.find("H:out_d  :");
            records = d.substr(at, d.find('\n', at) - at);
            registered = !g.inFlight().empty();
        };
        std::vector<uint8_t> data(64, 0x3C);
        uint8_t flags = 0xEE;
        EXPECT_EQ(rig.access(false, c.op, kWriteBackIsh, 0x1000, data.data(), 64, &flags), c.result) << c.what;
        EXPECT_EQ(joined(rig.memory.log), c.below) << c.what;
        ASSERT_EQ(rig.memory.words.size(), 1u) << c.what;
        EXPECT_EQ(rig.memory.words[0], c.word) << c.what;
        EXPECT_EQ(records, "H:out_d  : (used=0,free=" + records.substr(records.find("free=") + 5)) << c.what;
        EXPECT_TRUE(registered) << c.what << ": debug reads see the bytes on their way down";
        EXPECT_TRUE(g.inFlight().empty()) << c.what;
        EXPECT_EQ(flags, 0) << c.what;
        if (!c.belowFails) { EXPECT_EQ(rig.memory.bytes[0x103F], 0x3C) << c.what; }
        EXPECT_EQ(g.statistics().counts.failedDownstream, c.belowFails ? 1u : 0u) << c.what;
    }
}

// A debug write from upstream to a line held here writes the line as any write does: the
// access's metadata operation is asked over the line's bytes first (a refusal keeps them); the
// write's result is memory's, and the line's state stays.
TEST(SizedCache, ADebugWriteToAHeldLineAsksItsAccessHook) {
    constexpr uint64_t V = cache::tag::Valid, D = cache::tag::Dirty, U = cache::tag::Unique;
    const struct {
        uint8_t answer;
        bool copied;
        int completions;
    } cases[] = {{0, true, 1}, {1, false, 0}, {3, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("answer " + std::to_string(c.answer));
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        cache::GCache& g = rig.cache->engine();
        cache::EntryRange set;
        g.decode(0x5000, set);
        const uint32_t e = set.first;
        g.ram().setEntry(e, true, true, 0x5000, 0xFF);
        std::memset(g.ram().dataOf(e), 0x3C, 64);
        AnsweringHook hook;
        hook.answer = c.answer;
        uint8_t data[8], status[1] = {0};
        std::memset(data, 0x77, sizeof data);
        pv::TransactionAttributes a;
        a.attributeWord = kWriteBackIsh;
        pv::TransactionRecord r;
        r.aceOperation = DebugWrite;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 1;
        r.beatStatus = status;
        r.metadataOp = &hook;
        EXPECT_TRUE(rig.master.generator()->writeRecord(&a, 0x5010, r).isOK());
        EXPECT_EQ(hook.checks, 1) << "the line's write never asked the hook";
        EXPECT_EQ(hook.completions, c.completions);
        EXPECT_EQ(g.ram().dataOf(e)[0x10], c.copied ? 0x77 : 0x3C);
        EXPECT_EQ(g.ram().tagOf(e) & (V | D | U), V | D | U);
        EXPECT_EQ(rig.memory.log.size(), 1u) << "a Unique line's debug write goes below";
    }
}

// A snoop from below carries its requester's access hook: the system cache asks it before it
// copies the line's bytes into the snoop's buffer or the snoop's bytes into the line. A refusal
// answers Error, copies nothing and leaves a dirty line dirty; a hook that takes the copy moves
// the line's tags with the bytes; a debug write that goes below takes the hook with it.
TEST(SizedCache, SnoopsFromBelowAskTheirAccessHook) {
    constexpr uint64_t V = cache::tag::Valid, D = cache::tag::Dirty;
    struct Case {
        const char* what;
        ace_operation_t op;
        int hook;       // 0..3 the answer; 4 the tag-reading (read) or tag-setting (write) operation
        bool error;
        bool copied;
        uint64_t tagAfter;
    } cases[] = {
        {"ReadShared refused", ReadShared, 1, true, false, V | D},
        {"ReadShared left to the cache", ReadShared, 3, false, true, V | D},
        {"ReadShared taken", ReadShared, 0, false, true, V | D},
        {"ReadShared with the line's tags", ReadShared, 4, false, true, V | D},
        {"CleanInvalid refused keeps the dirty line", CleanInvalid, 1, true, false, V | D},
        {"ReadUnique refused keeps the dirty line", ReadUnique, 1, true, false, V | D},
        {"CleanInvalid taken", CleanInvalid, 0, false, true, 0},
        {"DebugRead refused", DebugRead, 1, true, false, V | D},
        {"DebugWrite refused", DebugWrite, 1, true, false, V | D},
        {"DebugWrite left to the cache", DebugWrite, 3, false, true, V | D},
        {"DebugWrite with tags", DebugWrite, 4, false, true, V | D},
    };
    for (const Case& c : cases) {
        Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
        cache::GCache& g = rig.cache->engine();
        cache::EntryRange set;
        g.decode(0x5000, set);
        const uint32_t e = set.first;
        g.ram().setEntry(e, true, false, 0x5000, 0xFF);
        std::memset(g.ram().dataOf(e), 0x3C, 64);
        g.ram().statusOf(e)[1] = 0x23;
        const bool write = c.op == DebugWrite;
        cache_test::SnoopHooks hooks;
        uint8_t data[16];
        std::memset(data, write ? 0x77 : 0xEE, sizeof data);
        SnoopRequest q = cache_test::nshSnoop(c.op, 0x5010, 0x501F, data, hooks.choose(c.hook, write));
        if (c.op == DebugRead || c.op == DebugWrite)
            rig.memoryPort.debugACESnoopRequest(&q);
        else
            rig.memoryPort.aceSnoopRequest(&q);
        EXPECT_EQ((q.response & RespError) != 0, c.error) << c.what << ": response " << unsigned(q.response);
        if (c.hook < 4) {
            EXPECT_EQ(hooks.answering.checks, 1) << c.what;
            EXPECT_EQ(hooks.answering.completions, c.hook == 0 ? 1 : 0) << c.what;
        }
        EXPECT_EQ(g.ram().tagOf(e) & (V | D), c.tagAfter) << c.what;
        if (write) {
            EXPECT_EQ(g.ram().dataOf(e)[0x10], c.copied ? 0x77 : 0x3C) << c.what;
            if (c.hook == 4) { EXPECT_EQ(g.ram().statusOf(e)[1] & 0x60, 0x60) << c.what; }
        } else {
            EXPECT_EQ(data[0], c.copied ? 0x3C : 0xEE) << c.what;
            if (c.hook == 4) { EXPECT_EQ(hooks.tags[0], 0x23) << c.what << ": the tags of the granule snooped"; }
        }
        // A debug write of a line not held Unique goes below as well, and so does a dirty line a
        // cleaning snoop takes only part of; a refused one nowhere.
        const bool cleaning = c.op == CleanInvalid || c.op == ReadUnique;
        EXPECT_EQ(rig.memory.log.empty(), !((write || cleaning) && c.copied)) << c.what;
    }

    // A debug write of a line held nowhere here, outside the shareable domains, goes below with
    // its hook.
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    AnsweringHook hook;
    hook.answer = 3;
    uint8_t data[8];
    std::memset(data, 0x55, sizeof data);
    SnoopRequest q = cache_test::nshSnoop(DebugWrite, 0x6000, 0x6007, data, &hook);
    rig.memoryPort.debugACESnoopRequest(&q);
    EXPECT_EQ(q.response & RespError, 0) << unsigned(q.response);
    EXPECT_EQ(rig.memory.bytes[0x6000], 0x55);
    ASSERT_EQ(rig.memory.metadataOps.size(), 1u);
    EXPECT_EQ(rig.memory.metadataOps[0], &hook) << "the write below lost the snoop's hook";
}

} // namespace
