// Target software's accesses to the mesh's configuration space, through a real bus master:
// the access rules with their events, against a built mesh.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

struct Events {
    std::vector<std::pair<std::string, uint32_t>> seen; // source name, OFFSET
    std::vector<uint64_t> values;                       // the second field when 8 bytes wide
};

template <class Source>
std::shared_ptr<void> listen(Source& s, Events& e) {
    struct Ctx {
        Events* e;
        Source* s;
    };
    auto keep = std::make_shared<Ctx>(Ctx{&e, &s});
    Ctx* ctx = keep.get();
    const uint32_t all = (1u << s.getNumFields()) - 1;
    s.getEventClass(all)->RegisterCallback(
        [](void* u, const RZO::v1::EventClass*, const uint8_t* r) {
            auto* c = static_cast<Ctx*>(u);
            uint32_t offset = 0;
            std::memcpy(&offset, r + 2, 4);
            c->e->seen.emplace_back(c->s->getName(), offset);
            uint64_t v = 0;
            if (c->s->getNumFields() > 1 && c->s->getField(1)->getMaxSize() == 8)
                std::memcpy(&v, r + 6, 8);
            c->e->values.push_back(v);
        },
        ctx);
    return keep;
}

struct Space {
    Space() {
        dir.write("mesh.yml", "{ spec: { size: { x: 2, y: 2 } }, nodes: [ "
                              "{ position: { x: 0, y: 0 }, port: { device: { p0: [ { name: 'SNF', id: 0 } ], p1: [ { name: 'RNF', id: 4 } ] } } },"
                              "{ position: { x: 1, y: 0 }, port: { device: { p0: [ { name: 'HNF', id: 32 } ], p1: [ { name: 'HNI', id: 36 } ] } } },"
                              "{ position: { x: 0, y: 1 }, port: { device: { p0: [ { name: 'RNI', id: 8 } ], p1: [ { name: 'HND', id: 12 } ] } } } ] }");
        std::ostringstream err;
        cfg.setRevision(1); // "r3p0"
        EXPECT_TRUE(cfg.readMeshFile(dir.file("mesh.yml"), "", err)) << err.str();
        handler.buildMesh(cfg, err);
        regs = std::make_unique<simple_register_interface>("mesh.RegisterInterface", nullptr, handler, cfg.configSpaceSize());
        master.pvbus_m.connectTo(regs->busInput());
        gen = master.control.createTransactionGenerator();
        keep = {listen(regs->writeTrace, events),         listen(regs->readTrace, events),
                listen(regs->writeReadOnlyTrace, events), listen(regs->readWriteOnlyTrace, events),
                listen(regs->writeReservedTrace, events), listen(regs->readReservedTrace, events),
                listen(regs->nonSecureTrace, events)};
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : events.seen)
            n.push_back(e.first);
        return n;
    }
    vp_testing::TempDir dir;
    hln310_configuration cfg;
    hln310_register_handler handler;
    std::vector<std::shared_ptr<void>> keep; // the listeners' contexts, outliving the sources
    std::unique_ptr<simple_register_interface> regs;
    pv::BusMaster master{"mesh_test.cpu", nullptr};
    pv::TransactionGenerator* gen = nullptr;
    Events events;
};

using Names = std::vector<std::string>;

} // namespace

TEST(MeshRegisterInterface, AccessRulesWithTheirEvents) {
    Space s;
    const uint32_t hnf = s.handler.nodeAddress(HNF_NODE, 0), gc = s.handler.nodeAddress(CFG_NODE, 0);
    uint64_t v = 0;
    uint32_t w = 0;
    // A plain read: the node info.
    ASSERT_TRUE(s.gen->read64(hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
    EXPECT_EQ(s.names(), Names{"MemoryMapped_Read"});
    EXPECT_EQ(s.events.seen.back().second, hnf);
    // Reserved words.
    s.events = Events();
    EXPECT_FALSE(s.gen->read32(hnf + 0x3ff0, &w));
    EXPECT_FALSE(s.gen->write64(hnf + 0x3ff0, 5));
    EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_ReadReserved", "ArchMsg.Warning.MemoryMapped_WriteReserved"}));
    EXPECT_EQ(s.events.values.back(), 5u);
    // Non-secure accesses to a secure-only register fail; to an open one they pass.
    s.events = Events();
    s.gen->setNonSecure(true);
    EXPECT_FALSE(s.gen->read64(hnf + 0xa00, &v));
    EXPECT_TRUE(s.gen->read64(hnf + 0x2000, &v));
    s.gen->setNonSecure(false);
    EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_NonSecureAccess", "MemoryMapped_Read"}));
    // Accesses of other widths to a register abort without an event.
    s.events = Events();
    uint16_t h = 0;
    EXPECT_FALSE(s.gen->read16(hnf, &h));
    EXPECT_TRUE(s.names().empty());
    EXPECT_FALSE(s.gen->read16(hnf + 0x3ff0, &h));
    EXPECT_EQ(s.names(), Names{"ArchMsg.Warning.MemoryMapped_ReadReserved"});
    // A read-only write is ignored and traced, then reported with the unchanged value.
    s.events = Events();
    EXPECT_TRUE(s.gen->write64(hnf, 0x1234));
    EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_WriteReadOnlyReg", "MemoryMapped_Write"}));
    ASSERT_TRUE(s.gen->read64(hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
    // A write-only read returns 0.
    s.events = Events();
    v = 0xdead;
    EXPECT_TRUE(s.gen->read64(hnf + 0x3038, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_ReadWriteOnlyReg", "MemoryMapped_Read"}));
    // Write-clears: any value restores the reset value.
    ASSERT_TRUE(s.gen->write64(gc + 0x1008, 0xff));
    ASSERT_TRUE(s.gen->read64(gc + 0x1008, &v));
    EXPECT_EQ(v, 0u);
    // 32-bit halves: the upper word of a 64-bit register, and a 32-bit register at its own word.
    ASSERT_TRUE(s.gen->write32(hnf + 0xd2c, 0xffffffff));
    ASSERT_TRUE(s.gen->read64(hnf + 0xd28, &v));
    EXPECT_EQ(v >> 32, 0xc00707ffu);
    ASSERT_TRUE(s.gen->read32(hnf + 0x1fcc, &w));
    EXPECT_EQ(w, 0x11u);
    // Bits 63..32 of the address do not select.
    ASSERT_TRUE(s.gen->read64((uint64_t(7) << 32) | hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
}

TEST(MeshRegisterInterface, DiscoveryWalkFromTheConfigurationMaster) {
    Space s;
    const uint32_t gc = s.handler.nodeAddress(CFG_NODE, 0);
    uint64_t info = 0;
    ASSERT_TRUE(s.gen->read64(gc + 0x80, &info));
    const uint32_t xps = uint32_t(info & 0xffff);
    ASSERT_EQ(xps, 4u);
    std::size_t children = 0;
    for (uint32_t i = 0; i < xps; ++i) {
        uint64_t xp = 0, xpInfo = 0;
        ASSERT_TRUE(s.gen->read64(gc + 0x100 + 8 * i, &xp));
        ASSERT_TRUE(s.gen->read64(xp + 0x80, &xpInfo));
        for (uint32_t c = 0; c < (xpInfo & 0xffff); ++c) {
            uint64_t child = 0, nodeInfo = 0;
            ASSERT_TRUE(s.gen->read64(xp + 0x100 + 8 * c, &child));
            ASSERT_TRUE(s.gen->read64(child & 0x0fffffff, &nodeInfo)) << std::hex << child;
            EXPECT_NE(nodeInfo & 0xffff, 0u);
            ++children;
        }
    }
    EXPECT_EQ(children, 8u) << "RNSAM of the RN-F; HN-F, HN-I; RN-I and its RNSAM; HN-D, DVM, DTC";
}

TEST(MeshRegisterInterface, TraceSourcesWithTheirFieldsInOrder) {
    Space s;
    const struct {
        mfw::EventSourceBase* source;
        const char* name;
        std::vector<const char*> fields;
    } cases[] = {
        {&s.regs->writeTrace, "MemoryMapped_Write", {"OFFSET", "VALUE", "UPDATED_VALUE", "NS", "REG_NAME"}},
        {&s.regs->readTrace, "MemoryMapped_Read", {"OFFSET", "VALUE", "NS", "REG_NAME"}},
        {&s.regs->writeReadOnlyTrace, "ArchMsg.Warning.MemoryMapped_WriteReadOnlyReg", {"OFFSET", "VALUE", "REG_NAME"}},
        {&s.regs->readWriteOnlyTrace, "ArchMsg.Warning.MemoryMapped_ReadWriteOnlyReg", {"OFFSET", "REG_NAME"}},
        {&s.regs->writeReservedTrace, "ArchMsg.Warning.MemoryMapped_WriteReserved", {"OFFSET", "VALUE"}},
        {&s.regs->readReservedTrace, "ArchMsg.Warning.MemoryMapped_ReadReserved", {"OFFSET"}},
        {&s.regs->nonSecureTrace, "ArchMsg.Warning.MemoryMapped_NonSecureAccess", {"OFFSET"}},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.source->getName(), c.name);
        ASSERT_EQ(c.source->getNumFields(), c.fields.size()) << c.name;
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_STREQ(c.source->getField(uint32_t(i))->getName(), c.fields[i]) << c.name;
    }
    // A reset restores values and the defined security.
    TableNode& hni = *s.handler.nodes().hni[0];
    hni.record("POR_HNI_CFG_CTL")->setNonSecureAccessAllowed(true);
    hni.record("POR_HNI_CFG_CTL")->setValue(0);
    simple_register_interface::resetBank(hni);
    EXPECT_TRUE(hni.record("POR_HNI_CFG_CTL")->isSecureOnly());
    EXPECT_EQ(hni.record("POR_HNI_CFG_CTL")->value(), 1u);
}

TEST(MeshRegisterInterface, OneDebuggerGroupPerNodeEachRegisterOnce) {
    Space s;
    qzs::HUVEInterface dbg("mesh", nullptr);
    s.handler.registerNodeDebugGroups(dbg);
    vrtapi::HUVERegGroup_t groups[64];
    uint32_t n = 0;
    ASSERT_EQ(dbg.HUVERegGetGroups(0, 64, &n, groups), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(n, s.handler.nodesByRegion().size());
    std::size_t hnfGroup = n;
    for (uint32_t g = 0; g < n; ++g)
        if (std::string(groups[g].name) == "HNF0")
            hnfGroup = g;
    ASSERT_LT(hnfGroup, n);
    EXPECT_EQ(groups[hnfGroup].numRegsInGroup, 147u);
    // A debugger read reaches the register through the bank, by its key.
    std::vector<vrtapi::HUVERegInfo_t> info(200);
    uint32_t count = 0;
    ASSERT_EQ(dbg.HUVERegGetMap(groups[hnfGroup].groupID, 0, 200, &count, info.data()), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(count, 147u);
    EXPECT_STREQ(info[0].name, "HNF0.POR_HNF_NODE_INFO");
    vrtapi::HUVEReg_t reg;
    reg.regNumber = info[0].regNumber;
    uint32_t read = 0;
    ASSERT_EQ(dbg.HUVERegRead(1, &reg, &read, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(reg.bytes[0], 0x5u);
}

TEST(MeshRegisterInterface, SecureOverridesAndTheConfigurationMastersAccessControl) {
    Space s;
    const uint32_t hnf = s.handler.nodeAddress(HNF_NODE, 0), gc = s.handler.nodeAddress(CFG_NODE, 0);
    const uint32_t hni = s.handler.nodeAddress(HNI_NODE, 0), xp = s.handler.xpAddress(0);
    auto nsRead = [&](uint32_t a) {
        uint64_t v = 0;
        s.gen->setNonSecure(true);
        const bool ok = s.gen->read64(a, &v);
        s.gen->setNonSecure(false);
        return ok;
    };
    // HN-F groups by override bit: bit 4 opens the address map, bit 1 the control.
    const struct {
        uint32_t base, overrideOffset;
        uint64_t value;
        uint32_t probe;
        bool open;
    } cases[] = {
        {hnf, 0x980, 1u << 4, 0xd00, true},  {hnf, 0x980, 1u << 4, 0xa00, false}, {hnf, 0x980, 1u << 1, 0xa00, true},
        {hnf, 0x980, 1u << 0, 0xa80, true},  {hnf, 0x980, 0, 0xd00, false},       {hni, 0x980, 1, 0xc00, true},
        {hni, 0x980, 1, 0xa00, true},        {hni, 0x980, 0, 0xa00, false},       {xp, 0x980, 1, 0xa80, true},
        {xp, 0x980, 1, 0xa08, false},        {xp, 0x980, 0, 0xa80, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s.gen->write64(c.base + c.overrideOffset, c.value));
        EXPECT_EQ(nsRead(c.base + c.probe), c.open) << std::hex << c.base << " " << c.value << " " << c.probe;
    }
    // The configuration master: 1 opens all, 2 closes all, 3 keeps, 0 restores each as defined.
    EXPECT_FALSE(nsRead(gc + 0x3120)) << "ERRGSR4_NS is secure-only by definition";
    EXPECT_TRUE(nsRead(gc + 0x3118));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 1));
    EXPECT_TRUE(nsRead(gc + 0x3120));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 2));
    EXPECT_FALSE(nsRead(gc + 0x3118));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 3));
    EXPECT_FALSE(nsRead(gc + 0x3118));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 1));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 0));
    EXPECT_TRUE(nsRead(gc + 0x3118));
    EXPECT_FALSE(nsRead(gc + 0x3120));
    // A reset restores values and every group's defined security.
    ASSERT_TRUE(s.gen->write64(hnf + 0x980, 0x3f));
    ASSERT_TRUE(s.gen->write64(hnf + 0xa08, 0));
    EXPECT_TRUE(nsRead(hnf + 0xd00));
    s.handler.reapplyAfterReset();
    EXPECT_FALSE(nsRead(hnf + 0xd00));
    uint64_t v = 0;
    ASSERT_TRUE(s.gen->read64(hnf + 0xa08, &v));
    EXPECT_EQ(v, 0x1c4c0000000002u);
    ASSERT_TRUE(s.gen->read64(s.handler.xpAddress(0) + 0x100, &v));
    EXPECT_EQ(v, 0x68000u) << "discovery words are reset values";
}

TEST(MeshRegisterInterface, CoherencyRequestsReachTheCacheAndAreAcknowledged) {
    struct FakeCache : control_if {
        std::vector<std::string> calls;
        void setSnoopRequester(uint32_t port, bool on) override { calls.push_back("snoop " + std::to_string(port) + (on ? "+" : "-")); }
        void setRequesterMask(uint32_t port, bool on) override { calls.push_back("mask " + std::to_string(port) + (on ? "+" : "-")); }
        void setHniControl(uint32_t hni, bool on) override { calls.push_back("hni " + std::to_string(hni) + (on ? "+" : "-")); }
    } cache;
    Space s;
    s.handler.setSystemCacheControl(&cache);
    const uint32_t xp0 = s.handler.xpAddress(0);
    // The RN-F sits on port 1 of crosspoint 0.
    ASSERT_TRUE(s.gen->write64(xp0 + 0x1008, 1)); // POR_MXP_P1_SYSCOREQ_CTL
    EXPECT_EQ(cache.calls, (std::vector<std::string>{"snoop 0+", "mask 0+"}));
    uint64_t ack = 0;
    ASSERT_TRUE(s.gen->read64(xp0 + 0x1018, &ack)); // POR_MXP_P1_SYSCOACK_STATUS
    EXPECT_EQ(ack & 1, 1u);
    cache.calls.clear();
    ASSERT_TRUE(s.gen->write64(xp0 + 0x1000, 1)); // port 0 holds an SN-F: no coherency call
    EXPECT_TRUE(cache.calls.empty());
    ASSERT_TRUE(s.gen->write64(s.handler.nodeAddress(HNI_NODE, 0) + 0xa00, 0));
    EXPECT_EQ(cache.calls, std::vector<std::string>{"hni 0-"});
}

TEST(MeshRegisterInterface, CalAndSmpModes) {
    Space s;
    const uint32_t sam = s.handler.nodeAddress(RNSAM_NODE, 0);
    ASSERT_TRUE(s.gen->write64(sam + 0xf10, 0x0001000000010000u)); // SYS_CACHE_GRP_CAL_MODE_REG (revision 3)
    EXPECT_EQ(s.handler.calGroups(), (std::array<bool, 4>{false, true, false, true}));
    ASSERT_TRUE(s.gen->write64(s.handler.nodeAddress(RNSAM_NODE, 1) + 0xf10, 1));
    EXPECT_EQ(s.handler.calGroups(), (std::array<bool, 4>{true, false, false, false})) << "the last write decides";
    s.handler.reapplyAfterReset();
    EXPECT_EQ(s.handler.calGroups(), (std::array<bool, 4>{}));
    EXPECT_FALSE(s.handler.smpModeEnabled());
}
