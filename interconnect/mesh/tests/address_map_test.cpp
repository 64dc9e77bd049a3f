// Target software programming the HN-F address maps through the configuration space with a
// real bus master: SN targets and hashing, memory regions, their warnings and map texts.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

std::string dev(const char* name, int id) { return std::string("{ name: '") + name + "', id: " + std::to_string(id) + " }"; }

struct Fired {
    std::vector<std::string> texts;          // HNFSAM_Memory_Map: the written HN-F's map text
    std::vector<std::vector<uint32_t>> bad;  // one entry per invalid-target warning
};

// Two HN-F, six SN-F, an SBSX, an HN-I and an RN-F, and a master on the configuration space.
struct Programming {
    Programming() {
        auto node = [](int x, int y, const std::string& p0, const std::string& p1) {
            return "{ position: { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " }, port: { device: { p0: [ " + p0 +
                   " ], p1: [ " + p1 + " ] } } }";
        };
        const std::string nodes = node(0, 0, dev("RNF", 0), dev("RNI", 4)) + ", " + node(1, 0, dev("SBSX", 8), dev("HNI", 12)) +
                                  ", " + node(2, 0, dev("SNF", 16), dev("SNF", 20)) + ", " + node(0, 1, dev("SNF", 24), dev("SNF", 28)) +
                                  ", " + node(1, 1, dev("SNF", 32), dev("SNF", 36)) + ", " + node(2, 1, dev("HNF", 40), dev("HNF", 44));
        dir.write("mesh.yml", "{ spec: { size: { x: 3, y: 2 } },\n nodes: [ " + nodes + " ] }");
        cfg.setRevision(1);
        std::ostringstream err;
        EXPECT_TRUE(cfg.readMeshFile(dir.file("mesh.yml"), "", err)) << err.str();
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
    uint64_t id(uint32_t kind, uint32_t i) const { return cfg.nodeIdByKind(kind, i); }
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
