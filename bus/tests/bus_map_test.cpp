// The bus graph: walk steps, loop and fan-out reports, event delivery and node details.
#include "pv/bus_decoder.h"
#include "pv/bus_node.h"
#include "pv/bus_slave.h"
#include "mfw/singleton.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

using namespace pv;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Receives events from construction on, with no explicit registration. Its return value tells the
// map whether the event is taken, which ends delivery, so with take false it just listens.
struct Recorder : BusNode::Handler {
    std::vector<int> kinds;
    std::vector<std::string> texts;
    bool take = false;
    bool handleBusMapEvent(int kind, const char* text) override {
        kinds.push_back(kind);
        // A message may come without text, and building a std::string from a null pointer is
        // undefined.
        texts.push_back(text ? text : "");
        return take;
    }
};

// The bus map is in the singleton table from the program's start-up on, before any node
// exists, with this program's reference.
TEST(BusMap, IsObtainedWhileTheProgramLoads) {
    // Handlers can add references and nodes raise the count, so these exact numbers hold just
    // while neither exists. The test belongs ahead of those that create them.
    EXPECT_EQ(mfw::singletonUsageCount(pv::BusMapSingleton::kRegistryKey), 1u);
    EXPECT_EQ(mfw::singletonLookup(pv::BusMapSingleton::kRegistryKey, false),
              static_cast<void*>(&pv::BusMapSingleton::instance()));
    EXPECT_EQ(pv::BusMapSingleton::instance().nodeCount(), 0u);
}

TEST(BusMap, NamedNodesAreNotWalkedAgain) {
    BusNode n(BusNode::Master);
    // The second argument drops the last part of the path, so top.cpu.core is stored as top.cpu,
    // and the short name is what follows the last dot.
    n.setDisplayName("top.cpu.core", true);
    EXPECT_EQ(n.displayName(), "top.cpu");
    EXPECT_EQ(n.shortName(), "cpu");
    // A node that has a name refuses the walk. The matching leave is still called and returns
    // null, since no link was opened.
    EXPECT_FALSE(n.enterTraversal(true, false, "x"));
    EXPECT_EQ(n.leaveTraversal(), nullptr);
    EXPECT_FALSE(n.claimLink()); // no walk in progress
}

TEST(BusMap, UnboundAndUnclaimedPorts) {
    BusMapSingleton& map = BusMapSingleton::instance();
    BusNode master(BusNode::Master);
    // The first argument says whether the port is bound. An unbound port stops the walk at once,
    // yet leaving it still yields a link, one with a null target.
    EXPECT_FALSE(master.enterTraversal(false, false, "m"));
    BusLink* a = master.leaveTraversal();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->target, nullptr);
    EXPECT_FALSE(master.enterTraversal(false, false, "m"));
    master.leaveTraversal();
    EXPECT_EQ(master.downstreamLinkCount(), 1u); // links without target count as one
    // A probe that no node claims: the map supplies a placeholder.
    EXPECT_TRUE(master.enterTraversal(true, true, "m"));
    BusLink* b = master.leaveTraversal();
    ASSERT_NE(b->target, nullptr);
    EXPECT_EQ(b->target->getKind(), 0);
    EXPECT_FALSE(b->target->hasName());
    // Taken from the second argument of enterTraversal, which was false in the unbound probes
    // above.
    EXPECT_TRUE(b->snoopCapable);
    EXPECT_EQ(map.placeholderCount(), 1u);
    EXPECT_EQ(b->rangeEnd, ~uint64_t(0));
}

// Each enterTraversal is paired with a leaveTraversal, even one that returned false. The refused
// inner steps therefore return null, and the last leave of the decoder closes its first, accepted
// step.
TEST(BusMap, LoopsAreReportedOncePerNode) {
    BusNode master(BusNode::Master), decoder(BusNode::Decoder);
    CaptureStderr();
    ASSERT_TRUE(master.enterTraversal(true, false, "top.cpu"));
    ASSERT_TRUE(decoder.claimLink());
    ASSERT_TRUE(decoder.enterTraversal(true, false, "top.bus"));
    EXPECT_TRUE(decoder.claimLink()); // wired back to itself
    EXPECT_FALSE(decoder.enterTraversal(true, false, "top.bus"));
    EXPECT_EQ(decoder.leaveTraversal(), nullptr);
    // Meets the same loop a second time, to show that the warning below is printed once and not
    // for each attempt.
    EXPECT_FALSE(decoder.enterTraversal(true, false, "top.bus"));
    EXPECT_EQ(decoder.leaveTraversal(), nullptr);
    BusLink* inner = decoder.leaveTraversal();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->target, &decoder);
    EXPECT_EQ(decoder.downstreamLinkCount(), 0u); // a link to itself is not recorded
    master.leaveTraversal();
    EXPECT_EQ(GetCapturedStderr(), "WARNING: Bus loop detected near component 'top.bus'\n");
    // The loop does not harm the link above it: master and decoder are still joined in both
    // directions.
    EXPECT_EQ(master.downstreamNode(0), &decoder);
    EXPECT_EQ(decoder.upstreamNode(0), &master);
}

TEST(BusMap, FanOutIsReportedWithTheNames) {
    BusNode master(BusNode::Master), s1(BusNode::Slave), s2(BusNode::Slave);
    // An empty name does not count as a name, otherwise the walk from this node would be refused.
    master.setDisplayName("", false);
    s1.setDisplayName("top.ram", false);
    s2.setDisplayName("top.rom", false);
    Recorder r;
    ASSERT_TRUE(master.enterTraversal(true, false, "top.cpu"));
    EXPECT_TRUE(s1.claimLink());
    // A second claim within one step is the fan-out. The first claimant keeps the link and the
    // second appears just in the report.
    EXPECT_TRUE(s2.claimLink());
    BusLink* l = master.leaveTraversal();
    EXPECT_EQ(l->target, &s1);
    ASSERT_EQ(r.kinds, std::vector<int>{5});
    EXPECT_EQ(r.texts[0], "BusDiscovery: Illegal bus fan out detected slave=top.ram slave=top.rom\n");
    // The master named: its name leads.
    BusNode m2(BusNode::Master), s3(BusNode::Slave);
    s3.setDisplayName("top.dev", false);
    m2.enterTraversal(true, false, "top.dma");
    // Naming has no effect while the node's step is open, so this message too lists nothing but
    // the slaves, in the order in which they claimed.
    m2.setDisplayName("ignored", false); // still walking: not named
    EXPECT_FALSE(m2.hasName());
    s3.claimLink();
    s1.claimLink();
    m2.leaveTraversal();
    EXPECT_EQ(r.texts.back(), "BusDiscovery: Illegal bus fan out detected slave=top.dev slave=top.ram\n");
}

TEST(BusMap, MessagesGoToTheFirstTakerOrStandardError) {
    BusMapSingleton& map = BusMapSingleton::instance();
    CaptureStderr();
    map.broadcast(ErrorMessage, "broken\n");
    map.broadcast(WarningMessage, nullptr);
    map.broadcast(ExitRequest, "bye");
    // With no handler to take them, errors and warnings go to standard error behind a prefix. A
    // null text prints the prefix alone, and an exit request prints nothing.
    EXPECT_EQ(GetCapturedStderr(), "ERROR: broken\nWARNING: ");
    Recorder first, second;
    CaptureStderr();
    map.broadcast(ErrorMessage, "broken\n");
    EXPECT_EQ(GetCapturedStderr(), "ERROR: broken\n");
    // Both recorders see the message because neither takes it, and it is still printed afterwards.
    EXPECT_EQ(second.kinds, std::vector<int>{4});
    // Handlers are asked in the order in which they were created. Once the first takes the
    // message, the second keeps its count of 1 and nothing is printed.
    first.take = true;
    CaptureStderr();
    map.broadcast(ErrorMessage, "again\n");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(second.kinds.size(), 1u);
    // A suppressed exit request becomes a warning.
    first.take = false;
    map.suppressEvent(ExitRequest);
    CaptureStderr();
    map.broadcast(ExitRequest, "bye");
    // The caller's text is replaced: "bye" appears nowhere in the output.
    EXPECT_EQ(GetCapturedStderr(), "WARNING: Simulation exit has been requested, but has been denied\n");
}

// A handler of the map's own kind holds a registry reference to the map while it lives, and
// takes events as any handler does.
TEST(BusMap, ItsHandlersHoldAReferenceToTheMap) {
    // Derives from the map's handler type, whereas Recorder uses the one of BusNode; it is this
    // type whose lifetime shows in the usage count.
    struct Holder : BusMapSingleton::Handler {
        std::vector<int> kinds;
        bool handleBusMapEvent(int kind, const char*) override {
            kinds.push_back(kind);
            return true;
        }
    };
    // Compared as a difference, since the absolute count depends on who else holds the map at this
    // point.
    const uint64_t before = mfw::singletonUsageCount(BusMapSingleton::kRegistryKey);
    {
        Holder h;
        EXPECT_EQ(mfw::singletonUsageCount(BusMapSingleton::kRegistryKey), before + 1);
        CaptureStderr();
        BusMapSingleton::instance().broadcast(ErrorMessage, "taken\n");
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(h.kinds, std::vector<int>{ErrorMessage});
    }
    EXPECT_EQ(mfw::singletonUsageCount(BusMapSingleton::kRegistryKey), before);
}

TEST(BusMap, InitialDiscoveryRunsTheSequenceOncePerProcess) {
    BusMapSingleton& map = BusMapSingleton::instance();
    Recorder r;
    map.broadcast(InitialDiscovery, "");
    // The request itself arrives first as 7, followed by the sequence 6, 0, 1, 2 that it sets off.
    EXPECT_EQ(r.kinds, (std::vector<int>{7, 6, 0, 1, 2}));
    r.kinds.clear();
    map.broadcast(InitialDiscovery, "");
    // The second request is delivered but starts nothing. The map remembers this for the whole
    // process, so the first expectation above fails if the test is repeated in one run.
    EXPECT_EQ(r.kinds, std::vector<int>{7});
    r.kinds.clear();
    map.broadcast(MapChanged, "");
    // A change of the map, by contrast, runs the sequence again even after the initial discovery
    // is done.
    EXPECT_EQ(r.kinds, (std::vector<int>{6, 0, 1, 2}));
}

TEST(BusMap, DestroyedNodesLeaveLinksWithNullEnds) {
    BusMapSingleton& map = BusMapSingleton::instance();
    BusNode master(BusNode::Master);
    // Declared outside the block because the link outlives the slave: it belongs to the map, and
    // the destroyed node just becomes a null end.
    BusLink* l;
    {
        BusNode slave(BusNode::Slave);
        master.enterTraversal(true, false, "m");
        slave.claimLink();
        l = master.leaveTraversal();
        EXPECT_EQ(slave.upstreamLinkCount(), 1u);
    }
    EXPECT_EQ(l->target, nullptr);
    // The master no longer counts the link, although the map still holds it as its newest entry.
    EXPECT_EQ(master.downstreamLinkCount(), 0u);
    EXPECT_EQ(map.getLink(map.linkCount() - 1), l);
    // Rebuilding drops nodes without a complete link.
    map.rebuild();
    // The master has lost its one complete link, so the rebuild takes it out of the map's list.
    // The node object itself lives on.
    for (std::size_t i = 0; i < map.nodeCount(); ++i) EXPECT_NE(map.getNode(i), &master);
}

// Two walks from different masters reach two cache objects that share a name. The rebuild keeps
// the first and redirects the second master's link to it.
TEST(BusMap, RebuildMergesCachesOfOneName) {
    BusMapSingleton& map = BusMapSingleton::instance();
    BusNode m1(BusNode::Master), m2(BusNode::Master);
    CacheBusNode c1, c2;
    c1.setDisplayName("top.l2", false);
    c2.setDisplayName("top.l2", false);
    m1.enterTraversal(true, false, "a");
    c1.claimLink();
    m1.leaveTraversal();
    m2.enterTraversal(true, false, "b");
    c2.claimLink();
    m2.leaveTraversal();
    map.rebuild();
    EXPECT_EQ(m2.downstreamNode(0), &c1);
    EXPECT_EQ(c1.upstreamLinkCount(), 2u);
    std::size_t caches = 0;
    // Other kinds of node are skipped. The result is 1 although both cache objects are still
    // alive, as the merged one is no longer listed.
    for (std::size_t i = 0; i < map.nodeCount(); ++i) caches += map.getNode(i)->getKind() == BusNode::Cache;
    EXPECT_EQ(caches, 1u);
}

// Two caches of one name above one slave: the kept cache lists one link to that slave, as it
// lists at most one link per peer, and each moved link's ends are the kept cache and the slave.
TEST(BusMap, MergedCachesKeepOneLinkPerPeer) {
    BusMapSingleton& map = BusMapSingleton::instance();
    BusNode m1(BusNode::Master), m2(BusNode::Master), ram(BusNode::Slave);
    CacheBusNode c1, c2;
    ram.setDisplayName("top.ram", false);
    struct Path {
        BusNode& master;
        CacheBusNode& cache;
    };
    // Path holds references, so copying p in the loop copies no node. Each round opens the
    // master's step and then the cache's within it, and closes them in reverse order.
    for (Path p : {Path{m1, c1}, Path{m2, c2}}) {
        ASSERT_TRUE(p.master.enterTraversal(true, false, "cpu"));
        ASSERT_TRUE(p.cache.claimLink());
        ASSERT_TRUE(p.cache.enterTraversal(true, false, "top.l2"));
        ASSERT_TRUE(ram.claimLink());
        ASSERT_NE(p.cache.leaveTraversal(), nullptr);
        // The name is given after the cache's own step is closed, because a named node would
        // refuse to be walked and the link to the memory would never arise.
        p.cache.setDisplayName("top.l2", false);
        ASSERT_NE(p.master.leaveTraversal(), nullptr);
    }
    map.rebuild();
    // Both caches led to the same memory, so moving the second one's link would give the kept
    // cache two entries for one peer; it lists just one.
    ASSERT_EQ(c1.downstreamLinkCount(), 1u);
    EXPECT_EQ(c1.downstreamLink(0)->source, &c1);
    EXPECT_EQ(c1.downstreamNode(0), &ram);
    // The slave still lists both links, and each now names the kept cache as its source.
    ASSERT_EQ(ram.upstreamLinkCount(), 2u);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(ram.upstreamNode(i), &c1) << i;
    ASSERT_EQ(c1.upstreamLinkCount(), 2u);
    EXPECT_EQ(c1.upstreamNode(0), &m1);
    EXPECT_EQ(c1.upstreamNode(1), &m2);
    EXPECT_EQ(m2.downstreamNode(0), &c1);
    // The merged cache must be left with no links at all, or the graph could still be followed
    // into a node that has been replaced.
    EXPECT_EQ(c2.downstreamLinkCount() + c2.upstreamLinkCount(), 0u);
}

// Caches without a name are distinct caches: a rebuild merges none of them into another.
TEST(BusMap, NamelessCachesStayApart) {
    BusMapSingleton& map = BusMapSingleton::instance();
    BusNode m1(BusNode::Master), m2(BusNode::Master);
    CacheBusNode c1, c2;
    m1.enterTraversal(true, false, "a");
    c1.claimLink();
    m1.leaveTraversal();
    m2.enterTraversal(true, false, "b");
    c2.claimLink();
    m2.leaveTraversal();
    map.rebuild();
    EXPECT_EQ(m1.downstreamNode(0), &c1);
    EXPECT_EQ(m2.downstreamNode(0), &c2);
    EXPECT_EQ(c1.upstreamLinkCount(), 1u);
    EXPECT_EQ(c2.upstreamLinkCount(), 1u);
    std::size_t found = 0;
    // Compares addresses instead of counting all nodes, so other entries in the map do not disturb
    // the result.
    for (std::size_t i = 0; i < map.nodeCount(); ++i) found += map.getNode(i) == &c1 || map.getNode(i) == &c2;
    EXPECT_EQ(found, 2u);
}

TEST(BusMap, NodeDetails) {
    CacheBusNode cache;
    cache.sets = 256;
    cache.ways = 4;
    cache.lineLength = 64;
    cache.stateModelling = true;
    CoreBusNode core;
    // Printed in hexadecimal without a prefix, so 0x2A appears as 2a.
    core.masterId = 0x2A;
    BridgeBusNode bridge;
    bridge.fromName = "a";
    bridge.toName = "b";
    DecoderBusNode dec;
    dec.portCount = 3;
    SlaveBusNode slave;
    slave.size = 0x10000;
    std::ostringstream os;
    cache.printDetails(os);
    os << "|";
    core.printDetails(os);
    os << "|";
    bridge.printDetails(os);
    os << "|";
    dec.printDetails(os);
    os << "|";
    slave.printDetails(os);
    // The slave has no links yet and prints its size alone; the link lines appear in the second
    // print below.
    EXPECT_EQ(os.str(), "SxWxB = 256x4x64  (ON)|master_id = 2a|a -> b|ports = 3|size = 0x0000000000010000");
    EXPECT_TRUE(cache.isInitiator());
    EXPECT_TRUE(core.isInitiator());
    EXPECT_FALSE(dec.isInitiator());
    BusNode m1(BusNode::Master), m2(BusNode::Master);
    for (BusNode* m : {&m1, &m2}) {
        m->enterTraversal(true, false, "m");
        slave.claimLink();
        // The returned link can be edited in place. Just the start is changed, so the end keeps
        // its default of all ones, the top of the 64-bit range.
        m->leaveTraversal()->rangeStart = 0x1000;
    }
    std::ostringstream two;
    slave.printDetails(two);
    EXPECT_EQ(two.str(), "size = 0x0000000000010000\nLink-0: Range = [0x0000000000001000, 0xffffffffffffffff]"
                         "\nLink-1: Range = [0x0000000000001000, 0xffffffffffffffff]");

    // Counts are decimal whatever base the stream was left in, and the base stays the caller's.
    dec.portCount = 12;
    std::ostringstream hex;
    hex << std::hex;
    cache.printDetails(hex);
    hex << "|";
    dec.printDetails(hex);
    hex << "|" << 255;
    // The 255 written afterwards still comes out as ff, so the decimal output has put the caller's
    // base back.
    EXPECT_EQ(hex.str(), "SxWxB = 256x4x64  (ON)|ports = 12|ff");

    // Link numbers too: the eleventh link of a slave is "Link-10" in a hexadecimal stream.
    SlaveBusNode wide;
    // The masters have to stay alive until the slave is printed, as destroying a node clears its
    // end of the link. Held by pointer, they also keep their addresses while the vector grows.
    std::vector<std::unique_ptr<BusNode>> masters;
    // Eleven links are the fewest that tell the bases apart: the last index is 10, which would
    // read "a" in hexadecimal.
    for (int i = 0; i < 11; ++i) {
        masters.emplace_back(new BusNode(BusNode::Master));
        masters.back()->enterTraversal(true, false, "m");
        wide.claimLink();
        masters.back()->leaveTraversal();
    }
    std::ostringstream eleven;
    eleven << std::hex;
    wide.printDetails(eleven);
    eleven << "|" << 255;
    const std::string text = eleven.str();
    EXPECT_NE(text.find("\nLink-10: Range = [0x0000000000000000, 0xffffffffffffffff]|ff"), std::string::npos) << text;
}

} // namespace
