// Target software programming the HN-F address maps through the configuration space with a
// real bus master: SN targets and hashing, memory regions, their warnings and map texts.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "hln310/register_handler.h"
#include "mesh_test_text.h"
#include "hln310/register_interface.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

struct Fired {
    std::vector<std::string> texts;          // HNFSAM_Memory_Map: the written HN-F's map text
    std::vector<std::vector<uint32_t>> bad;  // one entry per invalid-target warning
};

// Two HN-F, six SN-F, an SBSX, an HN-I and an RN-F, and a master on the configuration space.
struct Programming {
    Programming() {
        dir.write("mesh.yml", "{ spec: { size: { x: 3, y: 2 } },\n nodes: [ " + meshSixSnNodes() + " ] }");
        cfg.setRevision(1);
        std::ostringstream err;
        EXPECT_TRUE(cfg.readMeshFile(dir.file("mesh.yml"), "", err)) << err.str();
        handler.setRouteBases(5, 3); // as the component does when it wires the mesh
        handler.buildMesh(cfg, err);
        handler.setMapChangeListener([this] { ++changes; });
        regs = std::make_unique<simple_register_interface>("mesh.RegisterInterface", nullptr, handler, cfg.configSpaceSize());
        master.pvbus_m.connectTo(regs->busInput());
        gen = master.control.createTransactionGenerator();
        auto& t = handler.traces.hnfsamMemoryMap;
        t.getEventClass(3)->RegisterCallback(
            [](void* u, const RZO::v1::EventClass*, const uint8_t* r) {
                (void)r;
                auto* self = static_cast<Programming*>(u);
                self->fired.texts.push_back(hln310_register_handler::describeHnfSam(self->handler.hnfSam(self->hnf)));
            },
            this);
        handler.traces.invalidTargetNode.getEventClass(7)->RegisterCallback(
            [](void* u, const RZO::v1::EventClass*, const uint8_t*) {
                static_cast<Fired*>(u)->bad.push_back({});
            },
            &fired);
    }
    // Counts the fires of a source.
    template <class Source>
    void count(Source& src, unsigned& n) {
        src.getEventClass((1u << src.getNumFields()) - 1)->RegisterCallback(
            [](void* u, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<unsigned*>(u); }, &n);
    }
    bool rnsam(uint32_t i, uint32_t offset, uint64_t v) { return gen->write64(handler.nodeAddress(RNSAM_NODE, i) + offset, v); }
    uint64_t id(uint32_t kind, uint32_t i) const { return cfg.nodeIdByIndex(kind, i); }
    bool write(uint32_t h, uint32_t offset, uint64_t v) {
        hnf = h;
        return gen->write64(handler.nodeAddress(HNF_NODE, h) + offset, v);
    }
    uint32_t hnf = 0; // the HN-F last written, whose map the event's text shows
    vp_testing::TempDir dir;
    hln310_configuration cfg;
    hln310_register_handler handler;
    std::unique_ptr<simple_register_interface> regs;
    pv::BusMaster master{"mesh_test.cpu", nullptr};
    pv::TransactionGenerator* gen = nullptr;
    Fired fired;
    unsigned changes = 0;
};

constexpr uint32_t kControl = 0xd00, kRegion0 = 0xd08, kRegion1 = 0xd10, kSixSn = 0xd20;

} // namespace

TEST(MeshAddressMap, HnfSnTargetsAndHashing) {
    Programming p;
    ASSERT_EQ(p.cfg.snfCount(), 6u);
    const uint64_t sn = p.id(SNF_NODE, 0) | p.id(SNF_NODE, 1) << 12 | p.id(SNF_NODE, 2) << 24;
    const uint64_t top = uint64_t(28) << 40 | uint64_t(29) << 48 | uint64_t(30) << 56;
    const hln310_hnf_sam& r = p.handler.hnfSam(1);
    // SN0 alone: the default SN, no hashing.
    ASSERT_TRUE(p.write(1, kControl, p.id(SBSX_NODE, 0)));
    EXPECT_EQ(r.defaultSn, 6) << "the SBSX's SN index follows the SN-F";
    EXPECT_FALSE(r.threeSn || r.sixSn);
    EXPECT_EQ(p.changes, 1u);
    EXPECT_EQ(p.fired.texts.back(), "\n0x0000000000000000 - 0xffffffffffffffff = SNF6");
    // Three-SN.
    ASSERT_TRUE(p.write(1, kControl, sn | uint64_t(1) << 36 | top));
    EXPECT_TRUE(r.threeSn);
    EXPECT_FALSE(r.sixSn);
    EXPECT_EQ(r.topBit0, 28u);
    EXPECT_EQ(r.topBit1, 29u);
    EXPECT_EQ(r.topBit2, 0u);
    EXPECT_EQ(p.fired.texts.back(), "\n0x0000000000000000 - 0xffffffffffffffff = SNF0 SNF1 SNF2");
    // Both flags with six usable SNs; three-SN's top bit 2 of 0 stands.
    ASSERT_TRUE(p.write(1, kSixSn, p.id(SNF_NODE, 3) | p.id(SNF_NODE, 4) << 12 | p.id(SNF_NODE, 5) << 24));
    ASSERT_TRUE(p.write(1, kControl, sn | uint64_t(3) << 36 | top | uint64_t(1) << 63));
    EXPECT_TRUE(r.threeSn && r.sixSn);
    EXPECT_EQ(r.topBit2, 0u);
    EXPECT_TRUE(r.invertTopBit);
    EXPECT_EQ(r.snTargets[5], 5);
    EXPECT_EQ(p.fired.texts.back(), "\n0x0000000000000000 - 0xffffffffffffffff = SNF0 SNF1 SNF2 SNF3 SNF4 SNF5");
    // An HN-I among the three: nothing hashed, SN0 still the default.
    ASSERT_TRUE(p.write(1, kControl, (sn & ~(uint64_t(0x7FF) << 12)) | p.id(HNI_NODE, 0) << 12 | uint64_t(1) << 36));
    EXPECT_FALSE(r.threeSn || r.sixSn);
    EXPECT_EQ(r.defaultSn, 0);
    // An HN-I as SN0: no SN at all.
    ASSERT_TRUE(p.write(1, kControl, p.id(HNI_NODE, 0)));
    EXPECT_EQ(r.defaultSn, -1);
    EXPECT_EQ(p.fired.texts.back(), "\n0x0000000000000000 - 0xffffffffffffffff = INVALID_NODE");
    EXPECT_TRUE(p.fired.bad.empty());
}

TEST(MeshAddressMap, HnfMemoryRegions) {
    Programming p;
    const uint64_t valid = uint64_t(1) << 63;
    // 2^(0+26) bytes at 0x80000000 to SN-F 4; 2^(1+26) at 0x100000000 to the SBSX.
    ASSERT_TRUE(p.write(0, kRegion0, valid | 0x80000000 | p.id(SNF_NODE, 4)));
    EXPECT_EQ(p.fired.texts.back(), "\n0x0000000000000000 - 0x000000007fffffff = INVALID_NODE"
                                    "\n0x0000000080000000 - 0x0000000083ffffff = SNF4"
                                    "\n0x0000000084000000 - 0xffffffffffffffff = INVALID_NODE");
    ASSERT_TRUE(p.write(0, kRegion1, valid | 0x100000000ull | 1 << 12 | p.id(SBSX_NODE, 0)));
    const AddressRangeMap& m = p.handler.hnfSam(0).regionMap;
    EXPECT_EQ(m.lookup(0x83ffffff), 4);
    EXPECT_EQ(m.lookup(0x84000000), -1);
    EXPECT_EQ(m.lookup(0x107ffffff), 6);
    EXPECT_EQ(m.lookup(0x108000000), -1);
    EXPECT_EQ(p.changes, 2u);
    // A region naming an HN-I is reported and left out; an invalid one is dropped silently.
    ASSERT_TRUE(p.write(0, kRegion1, valid | 0x100000000ull | p.id(HNI_NODE, 0)));
    ASSERT_EQ(p.fired.bad.size(), 1u);
    EXPECT_EQ(m.lookup(0x100000000), -1);
    EXPECT_EQ(m.lookup(0x80000000), 4) << "the other register's region is entered again";
    ASSERT_TRUE(p.write(0, kRegion0, 0x80000000 | p.id(SNF_NODE, 4)));
    EXPECT_EQ(m.ranges().size(), 1u);
    // Decoding sees the region.
    p.handler.addTargetGroup(0, ~uint64_t(0), 0, HNF_NODE, 0);
    ASSERT_TRUE(p.write(0, kRegion0, valid | 0x80000000 | p.id(SNF_NODE, 4)));
    uint8_t mode = 9;
    EXPECT_EQ(p.handler.targetSnfHashed(0x80001000, mode), 4u);
    EXPECT_EQ(mode, 0);
}

namespace {
constexpr uint32_t kStatus = 0xc00, kNonHash0 = 0xc08, kNonHash1 = 0xc10, kNonHashIds0 = 0xc30, kGroupRegion0 = 0xc48,
                   kGroupIds0 = 0xc58, kGroupCount = 0xd00;
// A region descriptor: valid, target type, 2^(size+26) bytes at base.
uint64_t region(uint32_t type, uint64_t base, uint32_t size = 0) { return 1 | type << 2 | size << 4 | (base >> 26) << 9; }
} // namespace

TEST(MeshAddressMap, RequestNodeMapFromTheSourceRnsam) {
    Programming p;
    unsigned invalid = 0, added = 0, notUnique = 0, maps = 0;
    p.count(p.handler.traces.invalidTargetNode, invalid);
    p.count(p.handler.traces.addMemoryRegion, added);
    p.count(p.handler.traces.rnsamNotUnique, notUnique);
    p.count(p.handler.traces.rnsamMemoryMap, maps);
    const uint32_t rnf = p.cfg.portIndexOf(RNF_NODE, 0), rni = p.cfg.portIndexOf(RNI_NODE, 0);
    // HN-F 0 at 0, HN-I at 64 MiB, and an HN-F region naming the HN-I.
    ASSERT_TRUE(p.rnsam(0, kNonHash0, region(0, 0) | region(1, 0x4000000) << 32));
    ASSERT_TRUE(p.rnsam(0, kNonHash1, region(0, 0x8000000)));
    ASSERT_TRUE(p.rnsam(0, kNonHashIds0, p.id(HNF_NODE, 0) | p.id(HNI_NODE, 0) << 12 | p.id(HNI_NODE, 0) << 24));
    // Status 3: the requester uses the map, but the RNSAM is no source.
    ASSERT_TRUE(p.rnsam(0, kStatus, 3));
    EXPECT_EQ(p.handler.samSourceRnsam(), 0xFFFFFFFFu);
    EXPECT_EQ(p.handler.routeRequest(0x100, rnf), SamInterface::kNoTarget);
    EXPECT_EQ(maps, 0u);
    // Status 2 makes it the source and builds the map.
    ASSERT_TRUE(p.rnsam(0, kStatus, 2));
    EXPECT_EQ(p.handler.samSourceRnsam(), 0u);
    EXPECT_EQ(maps, 1u);
    EXPECT_EQ(invalid, 1u) << "the HN-I in an HN-F region";
    EXPECT_EQ(added, 2u);
    EXPECT_EQ(p.handler.routeRequest(0x100, rnf), 0u);
    EXPECT_EQ(p.handler.routeRequest(0x4000000, rnf), 5u + p.cfg.portIndexOf(HNI_NODE, 0));
    EXPECT_EQ(p.handler.routeRequest(0x8000000, rnf), SamInterface::kNoTarget);
    EXPECT_EQ(p.handler.routeRequest(0x100, rni), 5u) << "the RN-I does not use the map";
    EXPECT_EQ(p.handler.targetHnf(0x3ffffff), 0u);
    EXPECT_EQ(p.handler.hnfRegionInfo(0), 0x10000u);
    EXPECT_EQ(p.handler.regionCount(), 1u);
    EXPECT_EQ(p.handler.rnsamMemoryMapText(), "\n 0x0000000000000000 - 0x0000000003ffffff = HNF_NODE0"
                                              "\n 0x0000000004000000 - 0x0000000007ffffff = HNI_NODE0"
                                              "\n 0x0000000008000000 - 0xffffffffffffffff = INVALID_NODE");
    // A second RNSAM enabling the map: its requesters use it, with the warning; no rebuild.
    ASSERT_TRUE(p.rnsam(1, kStatus, 2));
    EXPECT_EQ(notUnique, 1u);
    EXPECT_EQ(maps, 1u);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(p.handler.routeRequest(0x100, rni + k), 0u) << k;
    // A reset returns the registers' values but keeps the map their writes built.
    const uint32_t source = p.handler.samSourceRnsam();
    p.handler.reapplyAfterReset();
    EXPECT_EQ(p.handler.samSourceRnsam(), source);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(p.handler.routeRequest(0x100, rni + k), 0u) << k;
}

TEST(MeshAddressMap, SystemCacheGroups) {
    Programming p;
    unsigned badCount = 0, added = 0;
    p.count(p.handler.traces.invalidScgCount, badCount);
    p.count(p.handler.traces.addMemoryRegion, added);
    const uint32_t rnf = p.cfg.portIndexOf(RNF_NODE, 0);
    // Group 0: both HN-F over 1 GiB at 1 GiB; group 1 asks for three.
    ASSERT_TRUE(p.rnsam(0, kGroupRegion0, region(0, 0x40000000, 4) | region(0, 0x100000000ull) << 32));
    ASSERT_TRUE(p.rnsam(0, kGroupCount, 2 | 3 << 8));
    ASSERT_TRUE(p.rnsam(0, kGroupIds0, p.id(HNF_NODE, 0) | p.id(HNF_NODE, 1) << 12));
    ASSERT_TRUE(p.rnsam(0, kStatus, 2));
    EXPECT_EQ(badCount, 1u);
    EXPECT_EQ(added, 1u);
    ASSERT_EQ(p.handler.targetGroups().size(), 1u);
    EXPECT_EQ(p.handler.targetGroups()[0].hashBits, 1);
    EXPECT_EQ(p.handler.routeRequest(0x40000000, rnf), 0u);
    EXPECT_EQ(p.handler.targetHnf(0x40000000), 1u) << "parity of bit 30";
    EXPECT_EQ(p.handler.targetHnf(0x40001000), 0u) << "4 KB granule: bits 30 and 12";
    EXPECT_EQ(p.handler.targetHnf(0x40000040), 1u);
    EXPECT_EQ(p.handler.hnfRegionInfo(1), 0x20000u | uint64_t(1) << 32);
    EXPECT_EQ(p.handler.rnsamMemoryMapText(), "\n 0x0000000000000000 - 0x000000003fffffff = INVALID_NODE"
                                              "\n 0x0000000040000000 - 0x000000007fffffff = HNF_NODE0 HNF_NODE1"
                                              "\n 0x0000000080000000 - 0xffffffffffffffff = INVALID_NODE");
}
