// Decoding a request's address through the mesh's address maps: the route, the HN-F hash of a
// system-cache group and the slave node behind an HN-F.
#include <gtest/gtest.h>

#include <sstream>

#include "hln310/register_handler.h"
#include "mesh_test_text.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

// Four HN-F, six SN-F, an RN-F and an HN-I.
struct Decoder {
    explicit Decoder(bool snfHashing = true) {
        const auto node = meshCrosspoint;
        const auto dev = meshDevice;
        const std::string nodes = node(0, 0, dev("HNF", 0), dev("HNF", 4)) + ", " + node(1, 0, dev("HNF", 8), dev("HNF", 12)) +
                                  ", " + node(2, 0, dev("SNF", 16), dev("SNF", 20)) + ", " + node(0, 1, dev("SNF", 24), dev("SNF", 28)) +
                                  ", " + node(1, 1, dev("SNF", 32), dev("SNF", 36)) + ", " + node(2, 1, dev("RNF", 40), dev("HNI", 44));
        dir.write("mesh.yml", "{ spec: { size: { x: 3, y: 2 } },\n nodes: [ " + nodes + " ] }");
        cfg.setRevision(1);
        cfg.setSnfHashing(snfHashing);
        std::ostringstream err;
        ok = cfg.readMeshFile(dir.file("mesh.yml"), "", err);
        error = err.str();
        handler.setRouteBases(5, 3); // as the component does when it wires the mesh
        if (ok)
            handler.buildMesh(cfg, err);
    }
    // A group of targets hashed over the whole address space.
    void group(std::vector<uint32_t> targets, int hashBits, bool cal = false) {
        TargetGroup g;
        g.nodeType = HNF_NODE;
        g.hashBits = hashBits;
        g.targets = std::move(targets);
        g.calPairs = cal;
        handler.addTargetGroup(0, ~uint64_t(0), 0, std::move(g));
    }
    vp_testing::TempDir dir;
    hln310_configuration cfg;
    hln310_register_handler handler;
    bool ok = false;
    std::string error;
};

} // namespace

TEST(MeshDecoding, FreshHandlerDecodesNothing) {
    Decoder d;
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.cfg.hnfCount(), 4u);
    SamInterface& sam = d.handler;
    EXPECT_EQ(d.handler.routeMap().lookup(0x1234), -1);
    EXPECT_EQ(d.handler.groupMap().lookup(~uint64_t(0)), -1);
    EXPECT_EQ(sam.targetSnf(0x1000), SamInterface::kNoTarget);
    uint8_t mode = 7;
    EXPECT_EQ(sam.targetSnfHashed(0x1000, mode), SamInterface::kNoTarget);
    EXPECT_EQ(mode, 7) << "no HN-F: the mode byte is left alone";
    // Until its owner gives the route bases, a handler counts HN-I ports from route 0.
    hln310_register_handler bare;
    EXPECT_EQ(static_cast<SamInterface&>(bare).routeRequest(0x1000, 0), 0u);
    bare.setRouteBases(5, 3);
    EXPECT_EQ(static_cast<SamInterface&>(bare).routeRequest(0x1000, 0), 5u);
    // A requester not using the map goes to the default HN-I port, anywhere.
    EXPECT_EQ(sam.routeRequest(0, 0), 5u);
    d.cfg.setDefaultHniPort(1);
    EXPECT_EQ(sam.routeRequest(~uint64_t(0), 3), 6u);
    // One that uses it finds no region; a requester past the table is not using it.
    d.handler.setSamEnabled(0, true);
    EXPECT_EQ(sam.routeRequest(0, 0), SamInterface::kNoTarget);
    d.handler.setSamEnabled(100000, true);
    EXPECT_EQ(sam.routeRequest(0, 100000), 6u);
}

TEST(MeshDecoding, HnfSelectionOfHashedGroups) {
    // Wide folds over 16 or 32 targets, which name the HN-F by the index's top two bits.
    std::vector<uint32_t> t16, t32;
    for (uint32_t i = 0; i < 16; ++i)
        t16.push_back(i >> 2 & 3);
    for (uint32_t i = 0; i < 32; ++i)
        t32.push_back(i >> 3 & 3);
    const struct {
        bool at64;
        std::vector<uint32_t> targets;
        int hashBits;
        bool cal;
        uint64_t address;
        uint32_t hnf;
    } cases[] = {
        {true, {2, 3}, 1, false, 0x40, 3},   // parity of bit 6
        {true, {2, 3}, 1, false, 0xC0, 2},   // bits 6 and 7
        {true, {2, 3}, 1, false, 0x3F, 2},   // below the granule
        {true, {2, 3}, 1, false, uint64_t(1) << 47, 3},
        {true, {2, 3}, 1, false, uint64_t(1) << 48, 2}, // past bit 47
        {false, {2, 3}, 1, false, 0x1000, 3},            // parity from bit 12
        {false, {2, 3}, 1, false, 0xFC0, 2},
        {false, {2, 3}, 1, false, 0x80003000, 3},        // bits 12, 13 and 31
        {false, {2, 3}, 1, false, (uint64_t(1) << 47) | (uint64_t(1) << 48), 3},
        {true, {0, 1, 2, 3}, 2, false, 0x40, 1},
        {true, {0, 1, 2, 3}, 2, false, 0x140, 0}, // fields 1 and 1
        {true, {0, 1, 2, 3}, 2, false, 0x1C0, 2}, // fields 3 and 1
        {false, {0, 1, 2, 3}, 2, false, 0x40, 0},
        {false, {0, 1, 2, 3}, 2, false, 0x1000, 1},
        {true, {0, 1, 2, 3}, 1, true, 0x40, 1},  // CAL pairs: the two-bit fold, not the parity
        {true, {0, 1, 2, 3}, 1, true, 0xC0, 3},
        {true, {0, 1, 2, 3}, 1, true, 0x140, 0},
        {true, {0, 1, 2, 3, 3, 2, 1, 0}, 3, false, uint64_t(1) << 45, 1}, // the last of 13 three-bit folds
        {true, {0, 1, 2, 3, 3, 2, 1, 0}, 3, false, uint64_t(1) << 47, 3},
        {true, {0, 1, 2, 3, 3, 2, 1, 0}, 3, false, uint64_t(1) << 48, 0}, // past the folds
        {false, {0, 1, 2, 3, 3, 2, 1, 0}, 3, false, uint64_t(1) << 45, 1}, // the last of 11
        {false, {0, 1, 2, 3, 3, 2, 1, 0}, 3, false, 0x9000, 0},           // bits 12 and 15 cancel
        {false, {0, 1, 2, 3, 3, 2, 1, 0}, 3, false, 0x11000, 3},          // bits 12 and 16
        {false, {0, 1, 2, 3, 3, 2, 1, 0}, 2, true, uint64_t(1) << 47, 3}, // CAL pairs: three bits
        {false, t16, 4, false, uint64_t(1) << 47, 2}, // the last of 8 four-bit folds
        {false, t16, 4, false, uint64_t(1) << 48, 0},
        {false, t32, 4, true, uint64_t(1) << 51, 2}, // five bits: 7 folds reach bit 51
        {false, t32, 4, true, uint64_t(1) << 52, 0},
        {true, {3}, 0, false, 0xC0, 3},
        {true, {1, 9}, 1, false, 0x40, SamInterface::kNoTarget}, // past the HN-F count
    };
    for (const auto& c : cases) {
        Decoder d(c.at64);
        ASSERT_TRUE(d.ok) << d.error;
        d.group(c.targets, c.hashBits, c.cal);
        EXPECT_EQ(d.handler.targetHnf(c.address), c.hnf) << std::hex << c.address << " b" << c.hashBits;
    }
}

// Every chunk width the decode folds (1 to 8 bits, with and without CAL pairs) against the
// chunks xored one by one, at both granules. The four HN-F take two bits of the index at a
// time, so that each bit of every index is seen.
TEST(MeshDecoding, HashFoldsAgreeWithTheChunksOneByOne) {
    const struct {
        int hashBits;
        bool cal;
    } widths[] = {{1, false}, {1, true}, {2, false}, {2, true}, {3, false}, {3, true}, {4, false},
                  {4, true},  {5, false}, {5, true}, {6, false}, {6, true}, {7, false}, {7, true}, {8, false}};
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<uint64_t> addresses = {0, ~uint64_t(0), uint64_t(1) << 47, uint64_t(1) << 52, uint64_t(1) << 63};
    for (int k = 0; k < 200; ++k)
        addresses.push_back(next());
    for (const bool at64 : {false, true})
        for (const auto& w : widths) {
            const uint32_t b = uint32_t(w.hashBits) + (w.cal ? 1 : 0);
            const uint32_t s = at64 ? 6 : 12, n = at64 ? 41 : 35;
            for (uint32_t shift = 0; shift < b; shift += 2) {
                Decoder d(at64);
                ASSERT_TRUE(d.ok) << d.error;
                std::vector<uint32_t> targets;
                for (uint32_t i = 0; i < (1u << b); ++i)
                    targets.push_back(i >> shift & 3);
                d.group(targets, w.hashBits, w.cal);
                for (const uint64_t a : addresses) {
                    uint32_t index = 0;
                    for (uint32_t c = 0; c <= n / b; ++c)
                        if (s + c * b < 64)
                            index ^= uint32_t(a >> (s + c * b)) & ((1u << b) - 1);
                    EXPECT_EQ(d.handler.targetHnf(a), index >> shift & 3)
                        << std::hex << a << std::dec << " b" << b << " at64 " << at64 << " shift " << shift;
                }
            }
        }
}

TEST(MeshDecoding, SlaveNodeOfAnHnf) {
    Decoder d;
    ASSERT_TRUE(d.ok) << d.error;
    d.group({1}, 0);
    hln310_hnf_sam& r = d.handler.hnfSam(1);
    // One map per HN-F; past the count, the shared placeholder.
    const std::size_t maps = d.handler.hnfSams().size();
    ASSERT_GT(maps, 1u);
    EXPECT_EQ(&r, &d.handler.hnfSams()[1]);
    EXPECT_EQ(&d.handler.hnfSam(uint32_t(maps)), &d.handler.hnfSam(uint32_t(maps) + 1));
    SamInterface& sam = d.handler;
    uint8_t mode = 9;
    // No SN programmed.
    EXPECT_EQ(sam.targetSnf(0x100), SamInterface::kNoTarget);
    EXPECT_EQ(sam.targetSnfHashed(0x100, mode), SamInterface::kNoTarget);
    EXPECT_EQ(mode, 0);
    r.defaultSn = 4;
    r.snTargets = {{10, 11, 12, 13, 14, 15}};
    r.topBit0 = 28;
    r.topBit1 = 29;
    r.topBit2 = 30;
    r.threeSn = true;
    const struct {
        uint64_t address;
        uint32_t sn;
    } three[] = {{0, 10}, {0x100, 11}, {0x20000000, 12}, {0x10000000, 11}, {0x4900, 10}};
    for (const auto& c : three) {
        EXPECT_EQ(sam.targetSnfHashed(c.address, mode), c.sn) << std::hex << c.address;
        EXPECT_EQ(mode, 1);
    }
    EXPECT_EQ(sam.targetSnf(0x100), 4u) << "no SN hashing on the plain path";
    r.sixSn = true; // both flags: six-SN wins
    EXPECT_EQ(sam.targetSnfHashed(0x700, mode), 11u);
    EXPECT_EQ(sam.targetSnfHashed(0x40000000, mode), 14u);
    r.invertTopBit = true;
    EXPECT_EQ(sam.targetSnfHashed(0, mode), 14u);
    // A memory region wins over any hash, with mode 0.
    r.regionMap.assign(0x80000000, 0xBFFFFFFF, 2);
    EXPECT_EQ(sam.targetSnfHashed(0x80000700, mode), 2u);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(sam.targetSnf(0xBFFFFFFF), 2u);
    // A group whose members disagree: the plain path answers the group's SN.
    r.threeSn = r.sixSn = false;
    r.groupMismatch = true;
    r.groupSn = 5;
    EXPECT_EQ(sam.targetSnf(0x100), 5u);
    EXPECT_EQ(sam.targetSnfHashed(0x100, mode), 4u);
    EXPECT_EQ(mode, 1);
}

// The hashed slave-node decode answers the same whether its group and HN-F region are the
// ones the last decode found or not, and whether its HN-F event is heard or not; heard, the
// event fires once per decode.
TEST(MeshDecoding, HashedSlaveNodesAgreeWhereverTheLastRangesStoodHeardOrNot) {
    Decoder d;
    ASSERT_TRUE(d.ok) << d.error;
    auto add = [&](uint64_t start, uint64_t end, std::vector<uint32_t> targets, int hashBits) {
        TargetGroup g;
        g.nodeType = HNF_NODE;
        g.hashBits = hashBits;
        g.targets = std::move(targets);
        d.handler.addTargetGroup(start, end, 0, std::move(g));
    };
    add(0, 0x3FFFFFFF, {0, 1, 2, 3}, 2);           // hashed over the four HN-F
    add(0x40000000, 0x7FFFFFFF, {2}, 0);           // one HN-F
    add(0x80000000, 0xBFFFFFFF, {9}, 0);           // past the HN-F count
    add(0xC0000000, 0xFFFFFFFF, {0, 1, 2, 9}, 2); // partly past it; above 4 GB no group
    for (uint32_t h = 0; h < 4; ++h) {
        hln310_hnf_sam& r = d.handler.hnfSam(h);
        r.defaultSn = int32_t(h);
        r.snTargets = {{10, 11, 12, 13, 14, 15}};
        r.topBit0 = 28;
        r.topBit1 = 29;
        r.topBit2 = 30;
        r.threeSn = h == 0 || h == 2;
        r.sixSn = h == 1;
        r.groupMismatch = h == 3;
        if (h < 3)
            r.regionMap.assign(0x1000 << h, 0x1FFFF << h, int32_t(4 + h));
    }
    std::vector<uint64_t> addresses;
    for (const uint64_t base : {0x0ull, 0x1000ull, 0x20000ull, 0x40001000ull, 0x90000000ull, 0xC0000000ull, 0x100000000ull})
        for (uint64_t k = 0; k < 24; ++k)
            addresses.push_back(base + k * 0x1040);
    // The same addresses jumping between the ranges on every decode.
    for (size_t i = 0, n = addresses.size(); i < n; ++i)
        addresses.push_back(addresses[(i * 37) % n]);
    SamInterface& sam = d.handler;
    auto decodeAll = [&] {
        std::vector<std::pair<uint32_t, int>> out;
        for (const uint64_t a : addresses) {
            uint8_t mode = 9;
            const uint32_t sn = sam.targetSnfHashed(a, mode);
            out.emplace_back(sn, mode);
        }
        return out;
    };
    const auto quiet = decodeAll();
    unsigned heard = 0;
    auto& src = d.handler.traces.targetHnf;
    src.getEventClass((1u << src.getNumFields()) - 1)->RegisterCallback(
        [](void* u, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<unsigned*>(u); }, &heard);
    const auto loud = decodeAll();
    EXPECT_EQ(heard, addresses.size());
    ASSERT_EQ(quiet.size(), loud.size());
    size_t found = 0;
    for (size_t i = 0; i < quiet.size(); ++i) {
        EXPECT_EQ(quiet[i], loud[i]) << std::hex << addresses[i];
        found += quiet[i].first != SamInterface::kNoTarget;
    }
    EXPECT_GT(found, addresses.size() / 2);
    EXPECT_LT(found, addresses.size()) << "some addresses have no HN-F";
}

TEST(MeshDecoding, RoutesOfRegionsOutliveAReset) {
    Decoder d;
    ASSERT_TRUE(d.ok) << d.error;
    SamInterface& sam = d.handler;
    d.handler.addTargetGroup(0x0, 0xFFFFFFF, 0, HNF_NODE, 2);
    d.handler.addTargetGroup(0x10000000, 0x1FFFFFFF, 5 + 1, HNI_NODE, 0);
    d.handler.setSamEnabled(2, true);
    EXPECT_EQ(sam.routeRequest(0x123, 2), 0u);
    EXPECT_EQ(sam.routeRequest(0x10000000, 2), 6u);
    EXPECT_EQ(sam.routeRequest(0x20000000, 2), SamInterface::kNoTarget);
    EXPECT_EQ(d.handler.targetHnf(0xFFFFFFF), 2u);
    d.handler.hnfSam(2).defaultSn = 3;
    const std::size_t groups = d.handler.targetGroups().size();
    d.handler.reapplyAfterReset();
    EXPECT_EQ(sam.routeRequest(0x10000000, 2), 6u) << "the decoding outlives the reset";
    EXPECT_EQ(d.handler.targetHnf(0xFFFFFFF), 2u);
    EXPECT_EQ(d.handler.targetGroups().size(), groups);
    EXPECT_EQ(d.handler.hnfSam(2).defaultSn, 3);
}
