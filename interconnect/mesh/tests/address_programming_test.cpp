// Target software programming the request-node and CXRA maps through the configuration space:
// sixteen-HN-F and CAL-pair groups, every warning with its fields, the CXRA address regions
// with their mismatch check, and what the CCIX peer and the component's messages receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ccix_peer.h"
#include "mfw/huve_interface.h"
#include "mesh_space.h"
#include "mesh_test_text.h"
#include "mesh_trace_log.h"

using namespace HLN310Interconnect;

namespace {

// Byte offsets in the RNSAM node's configuration space. A region register holds two 32-bit region
// words. An id register holds four node ids, and group 1's ids begin two registers, eight ids,
// after group 0's.
constexpr uint32_t kStatus = 0xc00, kNonHash0 = 0xc08, kNonHash1 = 0xc10, kNonHashIds0 = 0xc30, kGroupRegion0 = 0xc48,
                   kGroupIds0 = 0xc58, kGroupCount = 0xd00, kCalMode = 0xf10;
constexpr uint64_t GiB = 0x40000000;
// Packs one region word: valid at bit 0, target type from bit 2, size from bit 4, base in 64 MiB
// units from bit 9. A region spans 64 MiB shifted left by size, so region(0, GiB, 4) is 0x2041 and
// covers 1 GiB. Base bits below 26 are dropped, and callers shift a second word by 32 to fill the
// upper half of the register.
uint64_t region(uint32_t type, uint64_t base, uint32_t size = 0) { return 1 | type << 2 | size << 4 | (base >> 26) << 9; }
// Packs node ids 12 bits apart, the first in the lowest bits. Ids are not masked, so one wider
// than 12 bits would spill into its neighbour.
uint64_t ids(std::initializer_list<uint64_t> list) {
    uint64_t v = 0, k = 0;
    for (uint64_t id : list)
        v |= id << (12 * k++);
    return v;
}

// Sixteen HN-F on eight crosspoints, an RN-F, an SN-F and an HN-I.
std::string sixteen() {
    const auto dev = meshDevice;
    std::string s = meshCrosspoint(0, 0, dev("RNF", 0), dev("SNF", 1)) + ", " + meshCrosspoint(1, 0, dev("HNI", 2), dev("RNI", 3));
    // Fills rows 1 and 2 of the 4 by 3 mesh: k = 5 gives crosspoint (1, 2) with devices 20 and 21.
    // Two HN-F share each crosspoint, which leaves consecutive HN-F numbers for the CAL pairs.
    for (int k = 0; k < 8; ++k)
        s += ", " + meshCrosspoint(k % 4, 1 + k / 4, dev("HNF", 10 + 2 * k), dev("HNF", 11 + 2 * k));
    return s;
}

struct Sixteen : MeshSpace {
    Sixteen() : MeshSpace(sixteen(), 4, 3) {}
    // Writes go to RNSAM 0 and hand back the result of write, so that a test can assert on each
    // one.
    bool rnsam(uint32_t offset, uint64_t v) { return write(RNSAM_NODE, 0, offset, v); }
    uint64_t hnf(uint32_t i) const { return id(HNF_NODE, i); }
};

} // namespace

TEST(MeshAddressProgramming, GroupCountsSixteenTakesTheNextGroupsIds) {
    // The low byte of counts is group 0's HN-F number and the next byte group 1's. In the last
    // case group 0 has none and group 1 takes four ids from slot 8 on, hence HN-F 8 to 11.
    const struct {
        uint64_t counts;
        std::vector<uint32_t> targets; // of the one group made, none when empty
        std::vector<uint64_t> bad;     // SCG_REGION_NUM, SCG_HNF_COUNT
    } cases[] = {
        {16 | 2 << 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {}}, // group 1's ids are group 0's
        {3, {}, {0, 3}},
        {32, {}, {0, 32}}, // more than the mesh has
        {0 | 4 << 8, {8, 9, 10, 11}, {}},
    };
    for (const auto& c : cases) {
        // A new mesh for each case, so that no group or trace record carries over from the one
        // before.
        Sixteen m;
        ASSERT_EQ(m.cfg.hnfCount(), 16u);
        TraceLog added(m.handler.traces.addMemoryRegion), badCount(m.handler.traces.invalidScgCount);
        // Group 0 gets 1 GiB at 1 GiB, group 1 gets 64 MiB at 4 GiB. The differing bases and sizes
        // show below which group was made.
        ASSERT_TRUE(m.rnsam(kGroupRegion0, region(0, GiB, 4) | region(0, 4 * GiB) << 32));
        ASSERT_TRUE(m.rnsam(kGroupCount, c.counts));
        // All sixteen id slots are filled in HN-F order in every case, so the expected targets are
        // also slot numbers. Registers 2 and 3 belong to group 1 unless group 0 counts sixteen.
        for (uint32_t r = 0; r < 4; ++r)
            ASSERT_TRUE(m.rnsam(kGroupIds0 + 8 * r, ids({m.hnf(4 * r), m.hnf(4 * r + 1), m.hnf(4 * r + 2), m.hnf(4 * r + 3)})));
        // The status write comes last because it builds the map from the registers written so far.
        ASSERT_TRUE(m.rnsam(kStatus, 2));
        ASSERT_EQ(m.handler.targetGroups().size(), c.targets.empty() ? 0u : 1u) << std::hex << c.counts;
        ASSERT_EQ(badCount.size(), c.bad.empty() ? 0u : 1u) << std::hex << c.counts;
        if (!c.bad.empty()) {
            EXPECT_EQ(badCount.last().numbers, c.bad);
        }
        // Without a group there is nothing at index 0 to look at.
        if (c.targets.empty())
            continue;
        const TargetGroup& g = m.handler.targetGroups()[0];
        EXPECT_EQ(g.targets, c.targets);
        // hashBits is the base-2 logarithm of the target count: 4 for sixteen targets, 2 for four.
        EXPECT_EQ(1u << g.hashBits, c.targets.size());
        // A zero low byte means that group 1 made the region: 0x400 & 0xff is 0, so the start is 4
        // GiB and the inclusive end 0x103FFFFFF.
        const uint64_t start = c.counts & 0xff ? GiB : 4 * GiB;
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added.last().numbers, (std::vector<uint64_t>{0, start, start + (c.counts & 0xff ? GiB : 0x4000000) - 1}));
        const uint32_t last = c.targets.back();
        // The info word has the region number in its low bits, the group's count from bit 16 and
        // the HN-F's position in the group from bit 32. HN-F 11 as the last of four reads
        // 0x300040000. Its region number is 0 although it is in group 1, since regions are
        // numbered as they are added.
        EXPECT_EQ(m.handler.hnfRegionInfo(last), uint64_t(c.targets.size()) << 16 | uint64_t(c.targets.size() - 1) << 32);
    }
}

TEST(MeshAddressProgramming, CalPairsDoubleTheTargetsAndAPartnerPastTheCountDecodesToNone) {
    Sixteen m;
    TraceLog invalid(m.handler.traces.invalidTargetNode), added(m.handler.traces.addMemoryRegion);
    ASSERT_TRUE(m.rnsam(kCalMode, 1 | 1 << 16)); // groups 0 and 1 on CAL pairs
    EXPECT_TRUE(m.handler.calGroups()[0] && m.handler.calGroups()[1]);
    ASSERT_TRUE(m.rnsam(kGroupRegion0, region(0, GiB, 4) | region(0, 4 * GiB) << 32));
    // The count is that of the ids written, not of the targets: two ids per group become four
    // targets each.
    ASSERT_TRUE(m.rnsam(kGroupCount, 2 | 2 << 8));
    ASSERT_TRUE(m.rnsam(kGroupIds0, ids({m.hnf(4), m.hnf(8)})));
    ASSERT_TRUE(m.rnsam(kGroupIds0 + 16, ids({m.hnf(15), m.hnf(2)}))); // group 1: HN-F 15's partner is no HN-F
    ASSERT_TRUE(m.rnsam(kStatus, 2));
    // The absent partner of HN-F 15 raises no invalid-target warning while the map is built; it
    // shows only when an address decodes to it.
    EXPECT_EQ(invalid.size(), 0u);
    EXPECT_EQ(added.size(), 2u);
    ASSERT_EQ(m.handler.targetGroups().size(), 2u);
    const TargetGroup& g = m.handler.targetGroups()[0];
    EXPECT_TRUE(g.calPairs);
    // Each id is followed by the next HN-F number, so ids 4 and 8 become 4, 5, 8, 9. The order
    // matters, as the hash result indexes this list.
    EXPECT_EQ(g.targets, (std::vector<uint32_t>{4, 5, 8, 9}));
    // The count field keeps the programmed 2, while the position runs over the doubled list: HN-F
    // 9 is at position 3, giving 0x300020000.
    EXPECT_EQ(m.handler.hnfRegionInfo(9), 2u << 16 | uint64_t(3) << 32);
    EXPECT_EQ(m.handler.targetGroups()[1].targets, (std::vector<uint32_t>{15, 16, 2, 3}));
    EXPECT_EQ(m.handler.hnfRegionInfo(15), 1u | 2u << 16);
    // Region 0 is HN-F 9's, region 1 HN-F 15's: each names its own target group.
    EXPECT_EQ(m.handler.regionGroups()[0], 0u);
    EXPECT_EQ(m.handler.regionGroups()[1], 1u);
    // Two bits, from the 4 KB granule up, folded: bit 30 lands on the low bit.
    const struct {
        uint64_t address;
        uint32_t hnf;
    } decode[] = {{GiB, 5}, {GiB + 0x1000, 4}, {GiB + 0x2000, 9}, {GiB + 0x3000, 8}, {GiB + 0x4000, 4}, {GiB + 0xFC0, 5}};
    // The hash XORs successive bit pairs from bit 12 up. At 1 GiB, bit 30 alone gives 1, the
    // second target, HN-F 5. Adding 0x2000 gives 1 ^ 2 = 3, HN-F 9, and adding 0x4000 sets bit 14,
    // which cancels bit 30 and gives HN-F 4. Adding 0xFC0 stays inside the granule and changes
    // nothing.
    for (const auto& d : decode)
        EXPECT_EQ(m.handler.targetHnf(d.address), d.hnf) << std::hex << d.address;
    // In group 1 the addresses that fold onto HN-F 16 name it in the trace and decode to none.
    TraceLog picked(m.handler.traces.targetHnf);
    // Four consecutive granules reach each of the four positions once: bit 32 folds to 1, so they
    // give positions 1, 0, 3 and 2, which are no target, 15, 3 and 2. Sorting frees the check from
    // that order.
    std::vector<uint32_t> got;
    for (uint64_t a = 4 * GiB; a < 4 * GiB + 0x4000; a += 0x1000)
        got.push_back(m.handler.targetHnf(a));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<uint32_t>{2, 3, 15, SamInterface::kNoTarget}));
    // The log was opened after the group 0 decodes, so its records come from these four lookups.
    // The second field is the HN-F number picked, and the size is checked before it is read.
    bool named16 = false;
    for (size_t i = 0; i < picked.size(); ++i)
        named16 |= picked.records[i].numbers.size() == 2 && picked.records[i].numbers[1] == 16;
    EXPECT_TRUE(named16);
}

TEST(MeshAddressProgramming, WarningsCarryTheirFields) {
    // Group region 0 is a group of the HN-I alone, group 1 hashes HN-F 0 and 1; the non-hashed
    // regions name HN-F 0 again, an RN-I, and HN-F 3 twice.
    auto program = [](Sixteen& m, bool groups) {
        // With groups false both region words are 0, so neither is valid and the counts and ids
        // written next make no group.
        ASSERT_TRUE(m.rnsam(kGroupRegion0, groups ? region(1, GiB) | region(0, 2 * GiB) << 32 : 0));
        ASSERT_TRUE(m.rnsam(kGroupCount, 1 | 2 << 8));
        ASSERT_TRUE(m.rnsam(kGroupIds0, m.id(HNI_NODE, 0)));
        ASSERT_TRUE(m.rnsam(kGroupIds0 + 16, ids({m.hnf(0), m.hnf(1)})));
        // The four non-hashed regions lie at 3, 4, 5 and 6 GiB and take the ids in slots 0 to 3 in
        // that order. All have type 0, the HN-F type, which makes the RN-I a wrong target.
        ASSERT_TRUE(m.rnsam(kNonHash0, region(0, 3 * GiB) | region(0, 4 * GiB) << 32));
        ASSERT_TRUE(m.rnsam(kNonHash1, region(0, 5 * GiB) | region(0, 6 * GiB) << 32));
        ASSERT_TRUE(m.rnsam(kNonHashIds0, ids({m.hnf(0), m.id(RNI_NODE, 0), m.hnf(3), m.hnf(3)})));
        ASSERT_TRUE(m.rnsam(kStatus, 2));
    };
    {
        Sixteen m;
        TraceLog invalid(m.handler.traces.invalidTargetNode), used(m.handler.traces.hashTargetAlreadyUsed),
            multiple(m.handler.traces.hnfMultipleScgGroup), notUnique(m.handler.traces.rnsamNotUnique),
            added(m.handler.traces.addMemoryRegion);
        program(m, true);
        // The HN-I's group leads: HN-F found again are told by their region words.
        ASSERT_EQ(multiple.size(), 2u);
        EXPECT_EQ(multiple.records[0].numbers, std::vector<uint64_t>{0});
        EXPECT_EQ(multiple.records[1].numbers, std::vector<uint64_t>{3});
        EXPECT_EQ(used.size(), 0u);
        ASSERT_EQ(invalid.size(), 1u);
        // The fields are the kind found, the node id and the kind the region's type asks for.
        EXPECT_EQ(invalid.last().numbers, (std::vector<uint64_t>{RNI_NODE, m.id(RNI_NODE, 0), HNF_NODE}));
        // Region 2 with a count of 1. The regions at 1 and 2 GiB took numbers 0 and 1, and the
        // refused ones at 3 and 4 GiB used up none.
        EXPECT_EQ(m.handler.hnfRegionInfo(3), 0x10002u);
        // Five of the six regions name an HN-F or the RN-I, but the two repeats and the RN-I are
        // refused, which leaves the ones at 1, 2 and 5 GiB. Each record is the region's type,
        // first address and last address.
        ASSERT_EQ(added.size(), 3u);
        EXPECT_EQ(added.records[0].numbers, (std::vector<uint64_t>{1, GiB, GiB + 0x3FFFFFF}));
        EXPECT_EQ(added.records[1].numbers, (std::vector<uint64_t>{0, 2 * GiB, 2 * GiB + 0x3FFFFFF}));
        EXPECT_EQ(added.records[2].numbers, (std::vector<uint64_t>{0, 5 * GiB, 5 * GiB + 0x3FFFFFF}));
        // A second RNSAM enabling the map.
        ASSERT_TRUE(m.write(RNSAM_NODE, 1, kStatus, 2));
        ASSERT_EQ(notUnique.size(), 1u);
        // The field is the number of the RNSAM that came second.
        EXPECT_EQ(notUnique.last().numbers, std::vector<uint64_t>{1});
    }
    {
        // With only HN-F groups ahead, a used target is reported as used.
        Sixteen m;
        TraceLog used(m.handler.traces.hashTargetAlreadyUsed), multiple(m.handler.traces.hnfMultipleScgGroup);
        program(m, false);
        // HN-F 0 is free now that group 1 is off, so only the second use of HN-F 3 is left to
        // report. This trace gives the node id and the kind, unlike the one above.
        ASSERT_EQ(used.size(), 1u);
        EXPECT_EQ(used.last().numbers, (std::vector<uint64_t>{m.hnf(3), HNF_NODE}));
        EXPECT_EQ(multiple.size(), 0u);
    }
}

namespace {

// An RN-F, an SN-F, an HN-F and a CCIX gateway (its request agent is CXRA 0).
struct Gateway : MeshSpace {
    Gateway()
        : MeshSpace(meshCrosspoint(0, 0, meshDevice("RNF", 0), meshDevice("SNF", 1)) + ", " +
                        meshCrosspoint(1, 0, meshDevice("HNF", 2), meshDevice("CXRH", 3)),
                    2, 1) {
        // The peer has to be connected before a test enables a link, since the configuration
        // messages reach it through this bus port.
        handler.busMaster().pvbus_m.connectTo(peer.slave->pvbus_s);
        // The sink captures this, so a Gateway has to stay at the address where it was built.
        handler.setMessageSink([this](const std::string& t, int severity) { messages.emplace_back(t, severity); });
    }
    // The region registers are eight bytes apart, so region 3 is at 0xdc0.
    bool cxraRegion(uint32_t n, uint64_t v) { return write(CXRH_NODE, 0, 0xda8 + 8 * n, v); }
    bool rnsam(uint32_t offset, uint64_t v) { return write(RNSAM_NODE, 0, offset, v); }
    CcixPeer peer;
    std::vector<std::pair<std::string, int>> messages;
};

// Packs a CXRA region: valid at bit 63, home agent id from bit 52, the base in place and the size
// in the low bits. The base is not shifted, so its low bits must be clear to leave room for the
// size. A region spans 64 KiB shifted left by size: 0 is 64 KiB, 4 is 1 MiB, 10 is 64 MiB. cxra(5,
// 0x80000000, 4) is 0x8050000080000004.
uint64_t cxra(uint32_t haid, uint64_t base, uint32_t size) { return uint64_t(1) << 63 | uint64_t(haid) << 52 | base | size; }

} // namespace

TEST(MeshAddressProgramming, CxraRegionsSizesAndMismatches) {
    // Size 47 is the largest that spans its full power of two, 2^63 bytes; size 48 yields a region
    // of one address, whose end is its base.
    const struct {
        uint32_t size;
        uint64_t end; // from base 0x80000000
    } sizes[] = {{48, 0x80000000}, {47, 0x80000000 + (uint64_t(1) << 63) - 1}, {0, 0x8000FFFF}, {4, 0x800FFFFF}};
    for (const auto& c : sizes) {
        Gateway g;
        TraceLog added(g.handler.traces.addCxraMemoryRegion), mismatch(g.handler.traces.rnsamAndCxrasamMismatch);
        ASSERT_TRUE(g.cxraRegion(1, cxra(5, 0x80000000, c.size)));
        ASSERT_EQ(added.size(), 1u) << c.size;
        EXPECT_EQ(added.last().numbers, (std::vector<uint64_t>{5, 0x80000000, c.end})) << c.size;
        EXPECT_EQ(mismatch.size(), 0u) << "no source RNSAM yet";
        // Probing the last address shows that the end belongs to the region.
        EXPECT_EQ(g.handler.cxraSamMap().lookup(c.end), 5);
        EXPECT_TRUE(g.handler.cxraSamProgrammed());
    }
    Gateway g;
    TraceLog mismatch(g.handler.traces.rnsamAndCxrasamMismatch);
    ASSERT_TRUE(g.cxraRegion(6, cxra(5, 0x80000000, 0)));
    EXPECT_FALSE(g.handler.cxraSamProgrammed()) << "registers 6 and 7 have no effect";
    // The operands run left to right, so the valid region is in place before the word without its
    // valid bit arrives.
    ASSERT_TRUE(g.cxraRegion(0, cxra(7, 0x90000000, 0)) && g.cxraRegion(0, 0x90000000));
    EXPECT_EQ(g.handler.cxraSamMap().lookup(0x90000000), 7) << "an invalid value changes nothing";
    // The request-node map sends 64 MiB at 2 GiB to the gateway, 64 MiB at 1 GiB to the HN-F.
    ASSERT_TRUE(g.rnsam(kNonHash0, region(2, 2 * GiB) | region(0, GiB) << 32));
    ASSERT_TRUE(g.rnsam(kNonHashIds0, ids({g.id(CXRH_NODE, 0), g.id(HNF_NODE, 0)})));
    // Region 0 starts at 0x90000000, beyond the 64 MiB that the request-node map sends to the
    // gateway at 0x80000000, so it cannot answer for that range.
    ASSERT_TRUE(g.rnsam(kStatus, 2));
    EXPECT_EQ(mismatch.size(), 1u) << "the rebuild finds no CXRA region for 2 GiB";
    ASSERT_TRUE(g.cxraRegion(2, cxra(9, 2 * GiB, 10)));
    EXPECT_EQ(mismatch.size(), 1u) << "the same range as the request-node map's";
    // Size 9 is 32 MiB and ends at 0x81FFFFFF, while the request-node range runs to 0x83FFFFFF.
    // Being contained is not enough: the two ranges must be equal.
    ASSERT_TRUE(g.cxraRegion(3, cxra(9, 2 * GiB, 9)));
    EXPECT_EQ(mismatch.size(), 2u) << "half of it";
    // Start and size do equal a request-node range here; the target kind alone makes the mismatch.
    ASSERT_TRUE(g.cxraRegion(4, cxra(9, GiB, 10)));
    EXPECT_EQ(mismatch.size(), 3u) << "an HN-F range";
}

// Ranges next to one of the same value keep their own start: an HN-F range below a CXRA one
// (both route 0), and two CXRA regions of one home agent.
TEST(MeshAddressProgramming, AdjacentRangesOfOneValueStayApart) {
    constexpr uint64_t M64 = 0x4000000;
    {
        Gateway g;
        TraceLog mismatch(g.handler.traces.rnsamAndCxrasamMismatch);
        ASSERT_TRUE(g.rnsam(kNonHash0, region(0, GiB) | region(2, GiB + M64) << 32));
        ASSERT_TRUE(g.rnsam(kNonHashIds0, ids({g.id(HNF_NODE, 0), g.id(CXRH_NODE, 0)})));
        ASSERT_TRUE(g.rnsam(kStatus, 2));
        // Had the two ranges of value 0 been joined, the gateway's would seem to start at 1 GiB
        // and the CXRA region written next would be reported.
        EXPECT_EQ(g.handler.routeMap().ranges(),
                  (std::map<uint64_t, int32_t>{{0, -1}, {GiB, 0}, {GiB + M64, 0}, {GiB + 2 * M64, -1}}));
        ASSERT_TRUE(g.cxraRegion(0, cxra(9, GiB + M64, 10)));
        EXPECT_EQ(mismatch.size(), 0u) << "the CXRA region is the request-node map's own range";
    }
    Gateway g;
    TraceLog mismatch(g.handler.traces.rnsamAndCxrasamMismatch);
    // The CXRA regions come before the request-node map this time, so the comparison happens in
    // the rebuild that the status write starts.
    ASSERT_TRUE(g.cxraRegion(0, cxra(9, 2 * GiB, 10)));
    ASSERT_TRUE(g.cxraRegion(1, cxra(9, 2 * GiB + M64, 10)));
    ASSERT_TRUE(g.rnsam(kNonHash0, region(2, 2 * GiB) | region(2, 2 * GiB + M64) << 32));
    ASSERT_TRUE(g.rnsam(kNonHashIds0, ids({g.id(CXRH_NODE, 0), g.id(CXRH_NODE, 0)})));
    ASSERT_TRUE(g.rnsam(kStatus, 2));
    EXPECT_EQ(mismatch.size(), 0u);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(g.write(CXRH_NODE, 0, 0x1000, 0x1)); // enable CXRA link 0
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(g.peer.messages.size(), 2u);
    // Each region is a triple of first address, last address and home agent id. Both appear,
    // although they touch and share id 9.
    EXPECT_EQ(g.peer.messages[0], (std::vector<uint64_t>{0, 0, 0, 2 * GiB, 2 * GiB + M64 - 1, 9, 2 * GiB + M64,
                                                         2 * GiB + 2 * M64 - 1, 9, 0, 0, 0}));
}

// An RNSAM status write tells the cache the requester's port number, a CCIX requester's too.
TEST(MeshAddressProgramming, StatusWritesInvalidateTheRequestersPort) {
    // Records the port numbers it is told and ignores the other calls. It is declared ahead of the
    // gateway, which keeps a pointer to it, and so outlives it.
    struct Ports : control_if {
        void revokeUpstreamPortRoutes(uint32_t port) override { ports.push_back(port); }
        void setSnoopRequester(uint32_t, bool) override {}
        void setRequesterMask(uint32_t, bool) override {}
        void setHniCoherentRequestError(uint32_t, bool) override {}
        std::vector<uint32_t> ports;
    } cache;
    Gateway g;
    g.handler.setSystemCacheControl(&cache);
    // The mesh has two RNSAM, the RN-F's and the CCIX requester's. Their owner is looked up as a
    // kind and an index, which together give the port.
    for (uint32_t k = 0; k < 2; ++k) {
        uint32_t kind = 0, index = 0;
        ASSERT_TRUE(g.cfg.rnsamOwner(k, kind, index));
        cache.ports.clear();
        ASSERT_TRUE(g.write(RNSAM_NODE, k, kStatus, 1));
        // Comparing the whole list also proves that the write makes exactly one call.
        EXPECT_EQ(cache.ports, std::vector<uint32_t>{g.cfg.portIndexOf(kind, index)}) << kind;
    }
}

TEST(MeshAddressProgramming, CcixPeerLearnsTheMapsAndTheReportGoesToStandardOutput) {
    Gateway g;
    g.cfg.setPrintHlnCcixConfig(true);
    // One region for the HN-F at 1 GiB and one for the gateway at 2 GiB, so that the message shows
    // both forms of a range.
    ASSERT_TRUE(g.rnsam(kNonHash0, region(0, GiB) | region(2, 2 * GiB) << 32));
    ASSERT_TRUE(g.rnsam(kNonHashIds0, ids({g.id(HNF_NODE, 0), g.id(CXRH_NODE, 0)})));
    ASSERT_TRUE(g.cxraRegion(0, cxra(9, 2 * GiB, 10)));
    ASSERT_TRUE(g.write(CXRH_NODE, 1, 0x008, 0x2a)); // POR_CXG_HA_ID
    ASSERT_TRUE(g.rnsam(kStatus, 2));
    EXPECT_TRUE(g.peer.messages.empty()) << "no link is up";
    testing::internal::CaptureStdout();
    ASSERT_TRUE(g.write(CXRH_NODE, 0, 0x1000, 0x1)); // enable CXRA link 0
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(g.peer.messages.size(), 2u);
    // The HN-F range has no home agent and carries 0xFFFFFFFF in that place, while the gateway
    // range carries 9. The last word is the home agent id register's 0x2a.
    EXPECT_EQ(g.peer.messages[0], (std::vector<uint64_t>{0, 0, 0, GiB, GiB + 0x3FFFFFF, 0xFFFFFFFF, 2 * GiB,
                                                         2 * GiB + 0x3FFFFFF, 9, 0, 0, 0x2a}));
    EXPECT_TRUE(g.messages.empty());
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(out.rfind(std::string(68, '-') + "\nSW CCIX configuration from HNF_RN_PHYS_ID", 0), 0u) << out;
    // Once a link is up, a rebuild of the request-node map is sent again.
    ASSERT_TRUE(g.write(CXRH_NODE, 0, 0x1000, 0x2));
    ASSERT_TRUE(g.rnsam(kStatus, 0));
    ASSERT_TRUE(g.rnsam(kStatus, 2));
    EXPECT_EQ(g.peer.messages.size(), 6u) << "both messages after each status write";
}

TEST(MeshAddressProgramming, AddressMapNodesAreNamedAfterTheirRequesters) {
    Gateway g;
    qzs::HUVEInterface dbg("mesh", nullptr);
    g.handler.registerNodeDebugGroups(dbg);
    vrtapi::HUVERegGroup_t groups[64];
    uint32_t n = 0;
    ASSERT_EQ(dbg.HUVERegGetGroups(0, 64, &n, groups), vrtapi::HUVE_STATUS_OK);
    std::vector<std::string> names;
    // The names are copied into strings so that std::find compares text and not pointers.
    for (uint32_t i = 0; i < n; ++i)
        names.push_back(groups[i].name);
    for (const char* name : {"RNF0.RNSAM", "CXHA0.RNSAM", "CXRA0.RASAM", "CXHA0", "HNF0"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // The owner's name replaces the numbered one instead of standing beside it.
    EXPECT_EQ(std::find(names.begin(), names.end(), "RNSAM0"), names.end());
    EXPECT_EQ(g.handler.nodes().rnsamNodes[1]->record("RNSAM_STATUS")->name(), "RNSAM1.RNSAM_STATUS")
        << "registers keep the names they were defined with";
}

TEST(MeshAddressProgramming, RnfOnACalPortShareTheirRnsam) {
    MeshSpace m("{ position: { x: 0, y: 0 }, port: { device: { p0: [ { name: 'RNF', id: 0 }, { name: 'RNF', id: 1 } ], "
                "p1: [ { name: 'HNF', id: 2 } ], cal: { p0: true } } } }, " +
                    meshCrosspoint(1, 0, meshDevice("SNF", 3), meshDevice("HNI", 4)),
                2, 1);
    ASSERT_EQ(m.cfg.rnfCount(), 2u);
    ASSERT_EQ(m.handler.nodes().rnsamNodes.size(), 1u);
    // Sharing a port through the CAL still gives each RN-F a port index of its own, so the enable
    // state has to reach both.
    const uint32_t a = m.cfg.portIndexOf(RNF_NODE, 0), b = m.cfg.portIndexOf(RNF_NODE, 1);
    ASSERT_NE(a, b);
    for (uint32_t r : {a, b})
        EXPECT_FALSE(m.handler.samEnabled(r));
    ASSERT_TRUE(m.write(RNSAM_NODE, 0, kStatus, 3));
    for (uint32_t r : {a, b})
        EXPECT_TRUE(m.handler.samEnabled(r)) << r;
    // Only bit 1 differs from the value written before, so that bit is what turns the map on and
    // off for both requesters.
    ASSERT_TRUE(m.write(RNSAM_NODE, 0, kStatus, 1));
    for (uint32_t r : {a, b})
        EXPECT_FALSE(m.handler.samEnabled(r)) << r;
}

TEST(MeshAddressProgramming, WithoutAnHnfTheCcixConfigurationIsNotSentAndNothingIsSaid) {
    MeshSpace m(meshCrosspoint(0, 0, meshDevice("RNF", 0), meshDevice("SNF", 1)) + ", " +
                    meshCrosspoint(1, 0, meshDevice("CXRH", 2), meshDevice("HNI", 3)),
                2, 1);
    ASSERT_EQ(m.cfg.hnfCount(), 0u);
    CcixPeer peer;
    m.handler.busMaster().pvbus_m.connectTo(peer.slave->pvbus_s);
    std::vector<std::pair<std::string, int>> messages;
    m.handler.setMessageSink([&](const std::string& t, int severity) { messages.emplace_back(t, severity); });
    // Both nodes of the gateway are tried, so neither one's link register starts a send.
    ASSERT_TRUE(m.write(CXRH_NODE, 0, 0x1000, 0x1));
    ASSERT_TRUE(m.write(CXRH_NODE, 1, 0x1000, 0x1));
    EXPECT_TRUE(peer.messages.empty());
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages.empty()) << messages.front().first;
}

TEST(MeshAddressProgramming, TheSourceStaysWhileTheByteAtItsRnsamNumberIsSet) {
    const auto dev = meshDevice;
    MeshSpace m(meshCrosspoint(0, 0, dev("RNF", 0), dev("SNF", 1)) + ", " + meshCrosspoint(1, 0, dev("HNF", 2), dev("HND", 3)) +
                    ", " + meshCrosspoint(0, 1, dev("RNI", 4), dev("RNI", 5)),
                2, 2);
    uint32_t kind = INVALID_NODE, owner = 0;
    // Pins down the numbering the test rests on: RNSAM 2 belongs to RN-I 1, whose port index is
    // not 2.
    ASSERT_TRUE(m.cfg.rnsamOwner(2, kind, owner));
    ASSERT_EQ(kind, RNI_NODE);
    ASSERT_EQ(owner, 1u);
    TraceLog notUnique(m.handler.traces.rnsamNotUnique), map(m.handler.traces.rnsamMemoryMap);
    // RNSAM 2 (the second RN-I's) maps 1 GiB to the HN-D, RNSAM 0 maps it to the HN-F.
    ASSERT_TRUE(m.write(RNSAM_NODE, 2, kNonHash0, region(1, GiB)));
    ASSERT_TRUE(m.write(RNSAM_NODE, 2, kNonHashIds0, m.id(HND_NODE, 0)));
    ASSERT_TRUE(m.write(RNSAM_NODE, 0, kNonHash0, region(0, GiB)));
    ASSERT_TRUE(m.write(RNSAM_NODE, 0, kNonHashIds0, m.id(HNF_NODE, 0)));
    ASSERT_TRUE(m.write(RNSAM_NODE, 2, kStatus, 2));
    ASSERT_EQ(m.handler.samSourceRnsam(), 2u);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_NE(m.handler.lookupTargetType(GiB), uint32_t(HNF_NODE));
    // The enable byte at position 2 is not RN-I 1's own, so it is still 0: RNSAM 0 becomes the
    // source, and, being the source, is no second one.
    EXPECT_FALSE(m.handler.samEnabled(2));
    ASSERT_TRUE(m.write(RNSAM_NODE, 0, kStatus, 2));
    EXPECT_EQ(m.handler.samSourceRnsam(), 0u);
    // The second build is the proof of the takeover. In WarningsCarryTheirFields the first source
    // stays, and the later RNSAM is reported instead.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(notUnique.size(), 0u);
    EXPECT_EQ(m.handler.lookupTargetType(GiB), uint32_t(HNF_NODE));
}

// Each CCIX message goes out on its own as one service request to the peer.
TEST(MeshAddressProgramming, CcixMessagesGoOutOneByOne) {
    Gateway g;
    // No link has been enabled here: a direct call sends its message without waiting for one.
    g.handler.sendCcixConfig();
    ASSERT_EQ(g.peer.messages.size(), 1u);
    EXPECT_EQ(g.peer.messages[0], g.handler.ccixConfigWords());
    g.handler.sendCcixAddressRanges();
    ASSERT_EQ(g.peer.messages.size(), 2u);
    EXPECT_EQ(g.peer.messages[1], g.handler.ccixAddressWords());
    // Both messages use the same service kind, so the words alone tell them apart.
    EXPECT_EQ(g.peer.kinds, (std::vector<uint32_t>{pv::ServiceCcixConfig, pv::ServiceCcixConfig}));
    // Together: the address ranges first.
    g.handler.sendCcixConfiguration();
    ASSERT_EQ(g.peer.messages.size(), 4u);
    EXPECT_EQ(g.peer.messages[2], g.handler.ccixAddressWords());
    EXPECT_EQ(g.peer.messages[3], g.handler.ccixConfigWords());
}
