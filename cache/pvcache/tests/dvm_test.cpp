// DVM messages sent through the bus adaptors' nodes across a cache component: instruction-cache
// invalidations with their dirty-line reports, forwarding by side, broadcast level and the
// DVM-disabled ports, and messages in reset.
#include "cache_rig.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using rig::Rig;
using namespace ACE;

// Reports of both levels. The caches read their level at program start, after this.
__attribute__((constructor(101))) void verboseFromStart() { setenv("KELVANE_PVCACHE_VERBOSE", "2", 1); }

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool valid(Rig& r, uint64_t tagged) { return r.entryOf(tagged) != cache::kNoEntry; }

using Counter = uint32_t PVCache::DvmCounts::*;
// The invalidations counted, all kinds together.
uint32_t counted(Rig& r) {
    const PVCache::DvmCounts& n = r.cache->engine().dvmCounts;
    return n.physicalInvalidates + n.allInvalidates + n.secureByAsidAndVa + n.guestAll + n.guestByVa + n.hypervisor;
}

DVM::PhysicalInstructionCacheInvalidate physical(uint32_t security, uint64_t address, bool present = true) {
    DVM::PhysicalInstructionCacheInvalidate m;
    m.security = security;
    m.physicalAddressPresent = present;
    m.physicalAddress = address;
    return m;
}

TEST(PVCacheDvm, PhysicalInvalidateDropsTheLineOfItsWorld) {
    struct Case {
        uint32_t security;
        bool secureKept, nonSecureKept;
        const char* report;
    } cases[] = {
        {2, false, true, "top.l2: ICIMVAU (secure) received that hits dirty lines"},
        {3, true, false, "top.l2: ICIMVAU (non-secure) received that hits dirty lines"},
        {0, true, false, "top.l2: ICIMVAU (non-secure) received that hits dirty lines"},
    };
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"number_of_ways", "4"}});
        r.dirtyLine(0x4000);
        r.dirtyLine(0x4000, rig::kWB | rig::kNS);
        r.memory.log.clear();
        DVM::PhysicalInstructionCacheInvalidate m = physical(c.security, 0xFF00000000004010ull);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(r.masters[0]->sendDVMMessageDownstream(&m));
        const std::vector<std::string> err = linesOf(testing::internal::GetCapturedStderr());
        EXPECT_EQ(valid(r, 0x4000), c.secureKept) << c.security;
        EXPECT_EQ(valid(r, 0x4000 | cache::kNonSecureBit), c.nonSecureKept) << c.security;
        ASSERT_EQ(err.size(), 2u) << c.security;
        EXPECT_EQ(err[0], c.report);
        EXPECT_EQ(err[1].rfind("    UD-", 0), 0u) << err[1];
        EXPECT_TRUE(r.memory.log.empty()) << "the dirty data is lost";
        EXPECT_EQ(r.cache->engine().dvmCounts.physicalInvalidates, 1u) << c.security;
        EXPECT_EQ(counted(r), 1u) << c.security;
    }
    // Without an address: every line of the world.
    Rig r(mfw::Params{{"number_of_ways", "4"}});
    r.dirtyLine(0x4000);
    r.dirtyLine(0x8000, rig::kWB | rig::kNS);
    DVM::PhysicalInstructionCacheInvalidate all = physical(3, 0, false);
    testing::internal::CaptureStderr();
    r.masters[0]->sendDVMMessageDownstream(&all);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no message given";
    EXPECT_TRUE(valid(r, 0x4000));
    EXPECT_FALSE(valid(r, 0x8000 | cache::kNonSecureBit));
    EXPECT_EQ(r.cache->engine().dvmCounts.physicalInvalidates, 1u);
    EXPECT_EQ(r.cache->engine().statistics().counts.invalidateAllsWithDirtyLines, 0u)
        << "a walk without a message drops its dirty lines uncounted";
}

TEST(PVCacheDvm, VirtualInvalidateByRegimeWithTheDirtyLineReport) {
    struct Case {
        uint32_t regime, security;
        bool asid;
        bool secureKept, nonSecureKept;
        const char* header;
        Counter counter; // the kind counted, none for a message that does nothing
    } cases[] = {
        {2, 2, false, false, false, "VirtualInstructionCacheInvalidate Secure by ASID and VA hit dirty lines",
         &PVCache::DvmCounts::secureByAsidAndVa},
        {2, 3, true, true, false, "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines",
         &PVCache::DvmCounts::guestByVa},
        {2, 3, false, true, false, "VirtualInstructionCacheInvalidate GuestOS All and hit dirty lines",
         &PVCache::DvmCounts::guestAll},
        {2, 0, false, true, true, nullptr, nullptr},
        {3, 2, false, true, false, "VirtualInstructionCacheInvalidate GuestOS by VA and hit dirty lines",
         &PVCache::DvmCounts::hypervisor},
        {0, 0, false, false, false, "VirtualInstructionCacheInvalidate (ICIALLUIS) received and hit dirty lines",
         &PVCache::DvmCounts::allInvalidates},
        {0, 3, false, true, false, "VirtualInstructionCacheInvalidate (ICIALLUIS) received and hit dirty lines",
         &PVCache::DvmCounts::allInvalidates},
        {0, 2, false, true, true, nullptr, nullptr},
        {1, 0, false, true, true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.regime) + "/" + std::to_string(c.security);
        Rig r(mfw::Params{{"number_of_sets", "16"}, {"number_of_ways", "4"}});
        for (uint64_t i = 0; i < 11; ++i) r.dirtyLine(0x10000 + i * 64, rig::kWB | rig::kNS);
        r.dirtyLine(0x4000);
        DVM::VirtualInstructionCacheInvalidate m;
        m.exceptionLevel = c.regime;
        m.security = c.security;
        m.asidValid = c.asid;
        testing::internal::CaptureStderr();
        r.masters[0]->sendDVMMessageDownstream(&m);
        const std::vector<std::string> err = linesOf(testing::internal::GetCapturedStderr());
        EXPECT_EQ(valid(r, 0x4000), c.secureKept) << what;
        EXPECT_EQ(valid(r, 0x10000 | cache::kNonSecureBit), c.nonSecureKept) << what;
        EXPECT_EQ(counted(r), c.counter ? 1u : 0u) << what;
        EXPECT_EQ(r.cache->engine().statistics().counts.invalidateAllsWithDirtyLines, c.header ? 1u : 0u) << what;
        if (c.counter) {
            EXPECT_EQ(r.cache->engine().dvmCounts.*c.counter, 1u) << what;
        }
        if (!c.header) {
            EXPECT_TRUE(err.empty()) << what;
            continue;
        }
        ASSERT_EQ(err.size(), 14u) << what;
        EXPECT_EQ(err[0], std::string("top.l2: ") + c.header);
        EXPECT_EQ(err[1], c.secureKept ? "  (Non-secure world only)" : "  (Both secure and non-secure worlds)");
        for (int i = 2; i < 12; ++i) EXPECT_EQ(err[i].rfind("    UD-", 0), 0u) << what << ": " << err[i];
        EXPECT_EQ(err[12], "    ...");
        EXPECT_EQ(err[13], c.secureKept ? "  Total : 11" : "  Total : 12");
    }
}

TEST(PVCacheDvm, ForwardingBySideLevelAndDisabledPorts) {
    struct Case {
        const char* what;
        bool inner, outer, ish;
        uint32_t domain;
        bool fromBelow;
        bool disableSecond;
        int second, below; // messages the second master and the memory's node got
    } cases[] = {
        {"level 1: both ways, never back to the sender", true, true, false, 0, false, false, 1, 1},
        {"from below: upstream only", true, true, false, 0, true, false, 1, 0},
        {"level 2: an outer message goes down", false, true, false, 1, false, false, 1, 1},
        {"level 2: an inner one stays above", false, true, false, 0, false, false, 1, 0},
        {"level 3: an outer one stays above", false, false, false, 1, false, false, 1, 0},
        {"level 3, downstream taken as inner shareable", false, false, true, 1, false, false, 1, 1},
        {"a DVM-disabled port gets nothing", true, true, false, 0, false, true, 0, 1},
    };
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"for_dvm_consider_downstream_as_ish", c.ish ? "true" : "false"}}, "PVCache", 2);
        r.signal("broadcastinner", c.inner ? mfw::Signal::Set : mfw::Signal::Clear);
        r.signal("broadcastouter", c.outer ? mfw::Signal::Set : mfw::Signal::Clear);
        if (c.disableSecond) r.maintenance().enableUpstreamAcceptsDVM(1, false);
        DVM::Sync m;
        m.domain = c.domain;
        EXPECT_TRUE(c.fromBelow ? r.memoryPort.sendDVMMessageUpstream(&m) : r.masters[0]->sendDVMMessageDownstream(&m))
            << c.what;
        EXPECT_EQ(int(r.holders[1]->dvm.got.size()), c.second) << c.what;
        EXPECT_EQ(int(r.below.got.size()), c.below) << c.what;
        EXPECT_EQ(int(r.holders[0]->dvm.got.size()), c.fromBelow ? 1 : 0) << c.what;
    }
}

// A DVM neighbour joined after start-up is found when the cache leaves a reset, by the reset pin
// or by the simulation reset, and gets the messages from then on.
TEST(PVCacheDvm, NeighboursAreFoundAgainAfterAReset) {
    for (bool pin : {true, false}) {
        Rig r;
        rig::Memory memory;
        rig::DvmLog log;
        pv::slave_config_t config;
        config.ace_operation_mask = 0xFFFFFF;
        pv::pvbusslave_t late;
        late.initialiseWithDVM(nullptr, 0, "ram2", ~uint64_t(0), &memory, &log, nullptr, config);
        r.component->findPort("downstream[1]").connectTo(late);
        DVM::Sync m;
        ASSERT_TRUE(r.masters[0]->sendDVMMessageDownstream(&m));
        EXPECT_TRUE(log.got.empty()) << "not found yet";
        if (pin) {
            r.signal("reset_in", mfw::Signal::Set);
            r.signal("reset_in", mfw::Signal::Clear);
        } else {
            r.control.reset(0);
        }
        ASSERT_TRUE(r.masters[0]->sendDVMMessageDownstream(&m));
        EXPECT_EQ(log.got.size(), 1u) << (pin ? "reset_in" : "simulation reset");
        EXPECT_EQ(r.below.got.size(), 2u);
    }
}

// Leaving a reset the cache walks through every upstream port that takes DVM messages: a master
// joined late becomes its neighbour above, except behind a port whose DVM is switched off. That
// port gets no messages from the cache; its master's own messages still go down.
TEST(PVCacheDvm, TheResetWalkPassesOnlyPortsWithDvm) {
    for (bool dvmOn : {true, false}) {
        Rig r;
        rig::Holder late;
        pv::pvbusmaster_t master;
        master.initialiseWithDVMWithoutLogger(1, "cpu", nullptr, &late, &late.dvm);
        master.connectTo(r.component->findPort("upstream[1]"));
        r.maintenance().enableUpstreamAcceptsDVM(1, dvmOn);
        r.signal("reset_in", mfw::Signal::Set);
        r.signal("reset_in", mfw::Signal::Clear);
        std::ostringstream os;
        r.cache->dvmNode().print(os, "");
        const std::string listing = os.str();
        const std::string above = listing.substr(0, listing.find("Downstream-nodes:-"));
        // The neighbour on port 1 is listed with that port's arc bit while the port takes DVM.
        EXPECT_EQ(above.find(" : 0x2 : ") != std::string::npos, dvmOn) << dvmOn << "\n" << listing;
        EXPECT_NE(above.find(" : 0x1 : "), std::string::npos) << listing;
        DVM::Sync m;
        ASSERT_TRUE(r.masters[0]->sendDVMMessageDownstream(&m));
        EXPECT_EQ(late.dvm.got.size(), dvmOn ? 1u : 0u) << dvmOn;
        EXPECT_EQ(r.below.got.size(), 1u);
        master.discoverDVMNodes();
        ASSERT_TRUE(master.sendDVMMessageDownstream(&m)) << dvmOn;
        EXPECT_EQ(r.below.got.size(), 2u) << dvmOn;
    }
}

// Ports from 16 on have no arc bit: the master on upstream port 20 is walked and listed with arc
// bits 0, and neither building the cache nor leaving a reset prints anything.
TEST(PVCacheDvm, APortFromSixteenOnIsWalkedWithoutAnArcBit) {
    testing::internal::CaptureStderr();
    Rig r(mfw::Params{}, "PVCache", 21);
    r.signal("reset_in", mfw::Signal::Set);
    r.signal("reset_in", mfw::Signal::Clear);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::ostringstream os;
    r.cache->dvmNode().print(os, "");
    const std::string listing = os.str();
    const std::string above = listing.substr(0, listing.find("Downstream-nodes:-"));
    EXPECT_NE(above.find(" : 0x8000 : "), std::string::npos) << listing;
    EXPECT_NE(above.find(" : 0x0 : "), std::string::npos) << listing;
}

// The node below lists the cache on the arc of downstream port 0, identifier 16 + 0, and a
// message arriving on that arc is taken as one from below.
TEST(PVCacheDvm, NeighboursListTheCacheOnItsPortsArcs) {
    Rig r(mfw::Params{}, "PVCache", 2);
    std::ostringstream below;
    r.memoryPort.dvmNode()->print(below, "");
    const std::string b = below.str();
    const std::string up = b.substr(0, b.find("Downstream-nodes:-"));
    EXPECT_NE(up.find(" : id:16\n"), std::string::npos) << b;
    // A message from below arrives on a downstream arc: it goes to the masters, not back down.
    DVM::Sync m;
    EXPECT_EQ(r.cache->dvmNode().handleUpstreamMessageFromDownstream(r.memoryPort.dvmNode(), 16, &m), DVM::ok);
    EXPECT_EQ(r.holders[0]->dvm.got.size(), 1u);
    EXPECT_EQ(r.holders[1]->dvm.got.size(), 1u);
    EXPECT_TRUE(r.below.got.empty());
}

// The cache component is each face of its shell as its neighbours take it: the memory viewer
// reads a held line, the debug interface answers the geometry, the memory's DVM node below finds
// the cache itself as its neighbour above and reaches the masters through it, and the bus map's
// discovery event reaches the cache, which describes its node.
TEST(PVCacheShell, TheCacheIsEachFaceItsNeighboursTake) {
    Rig r(mfw::Params{}, "PVCache", 2);
    pv::CacheBase& shell = *r.cache;
    uint8_t line[8] = {1, 2, 3, 4, 5, 6, 7, 8}, bytes[4] = {};
    ASSERT_TRUE(r.access(false, WriteNoSnoop, rig::kWB, 0x3000, line, 8).isOK());

    pv::simple_memory_viewer_if& viewer = shell;
    EXPECT_STREQ(viewer.viewerDescription(), "Cache contents");
    EXPECT_EQ(viewer.viewRead(0x3004, false, 0, 4, bytes), pv::Tx_Result::OK);
    EXPECT_EQ(bytes[0], 5);

    pv::debug_if& debug = shell;
    EXPECT_EQ(debug.getSetsAndWays(), (uint64_t(r.cache->engine().geometry().ways) << 32) | 8u);
    EXPECT_EQ(debug.getLineLength(), 64u);
    EXPECT_TRUE(debug.isCacheModelled());

    DVMNodeSimpleImpl& node = shell;
    ASSERT_FALSE(r.memoryPort.dvmNode()->upstreamStream().empty());
    EXPECT_EQ(r.memoryPort.dvmNode()->upstreamStream()[0].node, static_cast<DVMNode*>(&node));
    DVM::Sync m;
    EXPECT_EQ(r.memoryPort.dvmNode()->sendMessage(&m, nullptr), DVM::ok);
    EXPECT_EQ(r.holders[0]->dvm.got.size(), 1u);
    EXPECT_EQ(r.holders[1]->dvm.got.size(), 1u);

    pv::BusNode::Handler& handler = shell;
    r.cache->busNode().sets = 0;
    pv::BusMapSingleton::instance().broadcast(pv::DiscoverDownstream, "");
    EXPECT_EQ(r.cache->busNode().sets, 8u);
    EXPECT_FALSE(handler.handleBusMapEvent(pv::MapReady, ""));
}

TEST(PVCacheDvm, IgnoredLocallyStillForwarded) {
    Rig r(mfw::Params{{"ignore_local_dvm_messages", "true"}}, "PVCache", 2);
    r.dirtyLine(0x4000);
    DVM::PhysicalInstructionCacheInvalidate m = physical(2, 0x4000);
    EXPECT_TRUE(r.masters[0]->sendDVMMessageDownstream(&m));
    EXPECT_TRUE(valid(r, 0x4000));
    EXPECT_EQ(counted(r), 0u) << "what the cache does not act on is not counted";
    EXPECT_EQ(r.holders[1]->dvm.got.size(), 1u);
    EXPECT_EQ(r.below.got.size(), 1u);
    // Switched on at run time, the next one acts.
    r.maintenance().enableLocalDVMMessageProcessing(true);
    EXPECT_TRUE(r.masters[0]->sendDVMMessageDownstream(&m));
    EXPECT_FALSE(valid(r, 0x4000));
}

// The engine's two ways in, as the node's hook uses them: the port sets the message may go on to
// start as every port, the engine acts on the message (its local switch and counts are its own)
// and answers "ok" whatever it was.
TEST(PVCacheDvm, TheEnginesEntriesOpenEveryPortAndAnswerOk) {
    struct Case {
        const char* what;
        bool fromUpstream, local;
        uint32_t counted;
    } cases[] = {{"from upstream", true, true, 1},
                 {"from downstream", false, true, 1},
                 {"from upstream, not acted on", true, false, 0}};
    for (const Case& c : cases) {
        Rig r(mfw::Params{{"ignore_local_dvm_messages", c.local ? "false" : "true"}}, "PVCache", 2);
        cache::GCache& g = r.cache->engine();
        EXPECT_EQ(g.localDvmProcessing, c.local) << c.what;
        r.dirtyLine(0x4000);
        DVM::PhysicalInstructionCacheInvalidate m = physical(2, 0x4000);
        cache::PortSet up{}, down{};
        testing::internal::CaptureStderr();
        const int32_t result =
            c.fromUpstream ? g.dvmMessageFromUpstream(up, down, 1, &m) : g.dvmMessageFromDownstream(up, 0, &m);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(up, (cache::PortSet{~0ull, ~0ull, ~0ull, ~0ull})) << c.what;
        EXPECT_EQ(down, c.fromUpstream ? (cache::PortSet{~0ull, ~0ull, ~0ull, ~0ull}) : cache::PortSet{}) << c.what;
        EXPECT_EQ(g.dvmCounts.physicalInvalidates, c.counted) << c.what;
        EXPECT_EQ(valid(r, 0x4000), !c.local) << c.what;
        // A message the handler does not act on changes nothing and is answered "ok" too.
        DVM::Sync sync;
        EXPECT_EQ(g.handleInstructionCacheDVM(c.fromUpstream, 0, &sync), 0u) << c.what;
    }
}

TEST(PVCacheDvm, InResetAnErrorThatGoesNowhere) {
    Rig r(mfw::Params{}, "PVCache", 2);
    r.signal("reset_in", mfw::Signal::Set);
    DVM::Sync m;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.masters[0]->sendDVMMessageDownstream(&m)) << "answered 2, error";
    const std::string err = testing::internal::GetCapturedStderr();
    std::ostringstream text;
    m.print(text);
    EXPECT_EQ(err, "Cache contents: Received a Distributed Virtual Memory (DVM) message whilst cache is held in reset.\n"
                   "This could deadlock the hardware.  Message is:-\n    " + text.str() + "\n");
    EXPECT_TRUE(r.holders[1]->dvm.got.empty());
    EXPECT_TRUE(r.below.got.empty());
    // Out of reset the same message goes on again.
    r.signal("reset_in", mfw::Signal::Clear);
    EXPECT_TRUE(r.masters[0]->sendDVMMessageDownstream(&m));
    EXPECT_EQ(r.holders[1]->dvm.got.size(), 1u);
}

// The zero-size cache forwards by the same rules.
TEST(PVCacheDvm, ZeroSizeCacheForwardsAlike) {
    Rig r(mfw::Params{{"number_of_sets", "0"}}, "PVCache", 2);
    ASSERT_TRUE(r.cache->isZeroSize());
    DVM::PhysicalInstructionCacheInvalidate m = physical(3, 0x4000);
    EXPECT_TRUE(r.masters[1]->sendDVMMessageDownstream(&m));
    EXPECT_EQ(r.holders[0]->dvm.got.size(), 1u);
    EXPECT_EQ(r.below.got.size(), 1u);
}

} // namespace
