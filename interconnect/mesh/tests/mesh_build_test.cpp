// The mesh build: configuration addresses, the node directories and the discovery registers
// software walks from the configuration master.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "hln310/register_handler.h"
#include "vp_testing/child_process.h"
#include "register_access.h"

using namespace HLN310Interconnect;

namespace {

struct Mesh {
    explicit Mesh(const std::string& nodes, int x = 2, int y = 2, unsigned selector = 1) {
        dir.write("mesh.yml", "{ spec: { size: { x: " + std::to_string(x) + ", y: " + std::to_string(y) +
                                  " } },\n nodes: [ " + nodes + " ] }");
        cfg.setRevision(selector);
        std::ostringstream err;
        ok = cfg.readMeshFile(dir.file("mesh.yml"), "", err);
        error = err.str();
        if (ok)
            handler.buildMesh(cfg, warn);
    }
    uint64_t value(uint32_t offset) {
        TableNode* n = handler.nodeAtOffset(offset);
        if (!n)
            return ~uint64_t(0);
        uint64_t v = 0;
        n->readSlot(offset & 0x3fff, v);
        return v;
    }
    vp_testing::TempDir dir;
    hln310_configuration cfg;
    hln310_register_handler handler;
    std::ostringstream warn;
    bool ok = false;
    std::string error;
};

std::string node(int x, int y, const std::string& p0, const std::string& p1 = "") {
    std::string s = "{ position: { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " }, port: { device: { p0: [ " + p0 + " ]";
    if (!p1.empty())
        s += ", p1: [ " + p1 + " ]";
    return s + " } } }";
}

std::string dev(const char* name, int id) { return std::string("{ name: '") + name + "', id: " + std::to_string(id) + " }"; }

const std::string kSmall = node(0, 0, dev("SNF", 0), dev("RNF", 4)) + ", " + node(1, 0, dev("HNF", 32), dev("HNI", 36)) +
                           ", " + node(0, 1, dev("RNI", 8), dev("HND", 12));

} // namespace

TEST(MeshBuild, ConfigurationAddresses) {
    Mesh m(kSmall);
    ASSERT_TRUE(m.ok) << m.error;
    const hln310_register_handler& h = m.handler;
    EXPECT_EQ(h.composeNodeAddress(1, 1, 0, 0, 0), 0x500000u);
    EXPECT_EQ(h.xpAddress(3), 0x908000u);
    EXPECT_EQ(h.nodeAddress(HNI_NODE, 0), h.composeNodeAddress(1, 0, 0, 0, 0) + 0x14000u) << "HN-I on port 1";
    EXPECT_EQ(h.nodeAddress(RNSAM_NODE, 0), 0x68000u) << "RN-F's RNSAM on port 1: slot (1, 2, 2)";
    EXPECT_EQ(h.nodeAddress(HND_NODE, 0), h.composeNodeAddress(0, 1, 1, 1, 1));
    // Every node of the directory answers at its region.
    for (const auto& [region, n] : h.nodesByRegion())
        EXPECT_NE(n, nullptr) << region;
    EXPECT_EQ(h.nodeAtOffset(0x908000), h.nodes().xpNodes[3].get());
    EXPECT_EQ(h.nodeAtOffset(h.nodeAddress(HNF_NODE, 0)), h.nodes().hnfNodes[0].get());
    EXPECT_EQ(h.nodeAtOffset(h.nodeAddress(CFG_NODE, 0)), h.nodes().cfgmNode.get());
    EXPECT_EQ(h.nodeAddresses().count(17u << 16), 0u) << "no gateway, no gateway entries";
    Mesh wide(node(4, 0, dev("RNF", 0)), 5, 3);
    EXPECT_EQ(wide.cfg.coordinateBits(), 3u);
    EXPECT_EQ(wide.handler.composeNodeAddress(1, 0, 0, 0, 0), 0x800000u);
}

TEST(MeshBuild, DiscoveryRegisters) {
    Mesh m(kSmall);
    ASSERT_TRUE(m.ok) << m.error;
    const NodeSet& s = m.handler.nodes();
    // The configuration master lists every crosspoint.
    EXPECT_EQ(s.cfgmNode->childInfoRegister()->get(), 0x1000004u);
    EXPECT_EQ(s.cfgmNode->childPointerRegister(3)->get(), 0x908000u);
    EXPECT_EQ(s.cfgmNode->nodeInfoRegister()->get(), uint64_t(m.cfg.nodeIdByIndex(CFG_NODE, 0)) << 16 | 0x2);
    // XP0: the RN-F on port 1 lists its RNSAM only (an RN-F has no region); the SN-F nothing.
    XPComponentBase& xp0 = *s.xpNodes[0];
    EXPECT_EQ(xp0.childInfoRegister()->get(), 0x1000001u);
    EXPECT_EQ(xp0.childPointerRegister(0)->get(), 0x68000u);
    EXPECT_EQ(xp0.devicePortConnectInfoRegister(1)->get(), 0x10005u);
    EXPECT_EQ(xp0.devicePortConnectInfoRegister(0)->get(), 0x1000cu);
    // XP1: port 1 (HN-I) before port 0 (HN-F).
    EXPECT_EQ(s.xpNodes[1]->childInfoRegister()->get(), 0x1000002u);
    EXPECT_EQ(s.xpNodes[1]->childPointerRegister(0)->get(), m.handler.nodeAddress(HNI_NODE, 0));
    EXPECT_EQ(s.xpNodes[1]->childPointerRegister(1)->get(), m.handler.nodeAddress(HNF_NODE, 0));
    // XP2: the HN-D lists itself, the DVM node (full offset) and DTC 0; the RN-I its own and its RNSAM.
    XPComponentBase& xp2 = *s.xpNodes[2];
    EXPECT_EQ(xp2.childInfoRegister()->get(), 0x1000005u);
    const hln310_register_handler& h = m.handler;
    const uint64_t expected[] = {h.nodeAddress(HND_NODE, 0), h.nodeAddress(DTC_NODE, 0), h.nodeAddress(DVM_NODE, 0),
                                 h.nodeAddress(RNSAM_NODE, 1), h.nodeAddress(RNI_NODE, 0)};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(xp2.childPointerRegister(i)->get(), expected[i]) << i;
    // The words kept across a reset.
    xp2.childPointerRegister(0)->set(0);
    xp2.childPointerRegister(0)->reset();
    EXPECT_NE(xp2.childPointerRegister(0)->get(), 0u);
    // Node info: type, node id, logical index.
    EXPECT_EQ(s.hnfNodes[0]->nodeInfoRegister()->get(), uint64_t(32) << 16 | 0x5);
    EXPECT_EQ(s.hnfNodes[0]->rnPhysIdRegister(0)->get(), 0x80000000u | m.cfg.nodeIdByIndex(RNF_NODE, 0));
    EXPECT_EQ(s.hnfNodes[0]->unitInfoRegister()->get(), 2u | 1u << 29) << "256 KiB";
    EXPECT_EQ(s.rnsamNodes[0]->unitInfoRegister()->get(), 10u << 10 | 4u << 6 | 1u);
    EXPECT_EQ(s.rnsamNodes.size(), 2u);
    EXPECT_EQ(m.value(0x68000) & 0xffff, 0xfu) << "an RNSAM answers at its region";
}

TEST(MeshBuild, NodeInfoValues) {
    // HN-F 2 with node id 0x24 reads 0x0000000200240005.
    Mesh m(node(0, 0, dev("HNF", 0), dev("HNF", 4)) + ", " + node(1, 0, dev("SNF", 32), dev("HNF", 36)) + ", " +
           node(0, 1, dev("HNF", 8), dev("RNF", 12)) + ", " + node(1, 1, dev("RNI", 40), dev("HND", 44)));
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.cfg.nodeIdByIndex(HNF_NODE, 2), 0x24u);
    // Back from the node id: the kind with the port index, or with the logical index.
    uint32_t kind = 0, port = 0, index = 0;
    ASSERT_TRUE(m.cfg.lookupNodeId(0x24, kind, port));
    EXPECT_EQ(kind, uint32_t(HNF_NODE));
    EXPECT_EQ(port, m.cfg.portIndexOf(HNF_NODE, 2));
    ASSERT_TRUE(m.cfg.lookupNodeIdLogical(0x24, kind, index));
    EXPECT_EQ(index, 2u);
    EXPECT_FALSE(m.cfg.lookupNodeId(0x7ff, kind, port));
    EXPECT_EQ(m.handler.nodes().hnfNodes[2]->nodeInfoRegister()->get(), 0x0000000200240005u);
    EXPECT_EQ(m.handler.nodes().hnfNodes[3]->nodeInfoRegister()->get(), 0x0000000300080005u);
    // RNSAM unit information: 10 regions, 4 groups, 4 HN-F.
    EXPECT_EQ(m.handler.nodes().rnsamNodes[0]->unitInfoRegister()->get(), 0x2904u);
    // A 3 x 4 mesh's configuration master counts 12 crosspoints.
    Mesh big(node(2, 3, dev("RNF", 0)) + ", " + node(0, 0, dev("HNF", 1), dev("HND", 2)) + ", " +
                 node(1, 0, dev("SNF", 3), dev("RNI", 4)),
             3, 4);
    ASSERT_TRUE(big.ok) << big.error;
    EXPECT_EQ(big.handler.nodes().cfgmNode->childInfoRegister()->get(), 0x100000Cu);
}

TEST(MeshBuild, CountsPastTheLimitsAreNeverBuilt) {
    hln310_configuration cfg;
    cfg.setNumHnf(65);
    hln310_register_handler h;
    std::ostringstream warn;
    EXPECT_THROW(h.buildMesh(cfg, warn), std::length_error);
    EXPECT_TRUE(h.nodes().all().empty());
}

TEST(MeshBuild, GatewaysAndMtsxDevices) {
    Mesh m(node(0, 0, dev("RNF", 0), dev("CXRH", 4)) + ", " + node(1, 0, dev("HNF", 32), dev("MTSX", 36)) + ", " +
           node(0, 1, dev("RNI", 8), dev("HND", 12)) + ", " + node(1, 1, dev("SNF", 40)));
    ASSERT_TRUE(m.ok) << m.error;
    const hln310_register_handler& h = m.handler;
    const NodeSet& s = h.nodes();
    ASSERT_EQ(s.cxraNodes.size(), 1u);
    ASSERT_EQ(s.cxhaNodes.size(), 1u);
    ASSERT_EQ(s.cxlaNodes.size(), 1u);
    ASSERT_EQ(s.rnsamNodes.size(), 3u) << "RN-F, RN-I and the gateway";
    const uint32_t base = h.nodeAddress(CXRH_NODE, 0) & 0xFFFCFFFFu;
    EXPECT_EQ(h.nodeAtOffset(base), s.cxraNodes[0].get());
    EXPECT_EQ(h.nodeAtOffset(base + 0x10000), s.cxhaNodes[0].get());
    EXPECT_EQ(h.nodeAtOffset(base + 0x20000), s.cxlaNodes[0].get());
    EXPECT_EQ(s.cxlaNodes[0]->nodeInfoRegister()->get(), uint64_t(m.cfg.nodeIdByIndex(CXRH_NODE, 0)) << 16 | 0x102);
    // The gateway lists its request agent, its RNSAM, its home agent and its link agent (bit 31 set).
    XPComponentBase& xp0 = *s.xpNodes[0];
    std::vector<uint64_t> words;
    for (uint32_t i = 0; i < (xp0.childInfoRegister()->get() & 0xffff); ++i)
        words.push_back(xp0.childPointerRegister(i)->get());
    EXPECT_NE(std::find(words.begin(), words.end(), uint64_t(base + 0x20000) | 1u << 31), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), uint64_t(base + 0x10000)), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), uint64_t(h.nodeAddress(RNSAM_NODE, 2))), words.end());
    // The home agent's auxiliary control carries the CCIX SMP mode in bit 16.
    const uint64_t smp = 1u << 16;
    ASSERT_EQ(s.cxhaNodes[0]->debugWriteRegister(0xa08, &smp), 0u);
    EXPECT_TRUE(h.smpModeEnabled());
    m.handler.reapplyAfterReset();
    EXPECT_TRUE(h.smpModeEnabled()) << "a reset runs no post-write operation";
    // An MTSX lists its own region and a word of all ones (no MTU entries are made).
    XPComponentBase& xp1 = *s.xpNodes[1];
    EXPECT_EQ(xp1.childInfoRegister()->get(), 0x1000003u);
    EXPECT_EQ(xp1.childPointerRegister(0)->get(), ~uint64_t(0));
    EXPECT_EQ(xp1.childPointerRegister(1)->get(), h.nodeAddress(SBSX_NODE, 0));
}

TEST(MeshBuild, BothRevisionsBuildTheSameMesh) {
    Mesh r3(kSmall, 2, 2, 1), r1(kSmall, 2, 2, 0);
    ASSERT_TRUE(r3.ok && r1.ok);
    EXPECT_EQ(r3.handler.nodes().cfgmNode->revision(), 3u);
    EXPECT_EQ(r1.handler.nodes().cfgmNode->revision(), 1u);
    EXPECT_EQ(r3.handler.nodeAddresses(), r1.handler.nodeAddresses());
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(r3.handler.nodes().xpNodes[i]->childInfoRegister()->get(), r1.handler.nodes().xpNodes[i]->childInfoRegister()->get());
}

TEST(MeshBuild, MemoryMapText) {
    Mesh m(kSmall);
    ASSERT_TRUE(m.ok);
    m.cfg.setPeriphbase(0x50000000);
    const std::string text = m.handler.memoryMapText();
    const std::string head = "\n---------------------------\nHLN310 Memory Map\n---------------------------\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // Crosspoints (kind 0) come first, two per line, names right-aligned in 11 columns.
    EXPECT_NE(text.find("\n\n  Base Address of    XP_NODE0 = 0x50008000  Base Address of    XP_NODE1 = 0x50808000\n"
                        "  Base Address of    XP_NODE2 = 0x50108000"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Base Address of RNSAM_NODE1 = 0x"), std::string::npos) << "longer names are not cut";
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

namespace {

// Reads the mesh file of the nodes into cfg and builds it with the handler given.
bool buildWith(hln310_register_handler& handler, hln310_configuration& cfg, const std::string& nodes,
               std::ostream& warn) {
    vp_testing::TempDir dir;
    dir.write("mesh.yml", "{ spec: { size: { x: 2, y: 2 } },\n nodes: [ " + nodes + " ] }");
    std::ostringstream err;
    if (!cfg.readMeshFile(dir.file("mesh.yml"), "", err))
        return false;
    handler.buildMesh(cfg, warn);
    return true;
}

// The key of the register of that name in a node's bank.
uint32_t offsetOf(TableNode& node, const std::string& name) {
    uint32_t found = ~0u;
    node.forEachWord([&](uint32_t key, const ComponentBase::Slot& s) {
        if (found == ~0u && s.reg->nameIs(node.name() + "." + name))
            found = key;
    });
    return found;
}

} // namespace

// The crosspoint of an RN-F with an RNSAM answers at its SYSCOREQ registers with the handler's
// own registers of that RN-F; a write is the RN-F's request, acknowledged at once on the port.
// Elsewhere the crosspoint keeps its own registers.
TEST(MeshBuild, CoherencyRequestsAreTheHandlersRegistersOfTheRnf) {
    Mesh m(kSmall);
    ASSERT_TRUE(m.ok) << m.error;
    hln310_register_handler& h = m.handler;
    ASSERT_EQ(h.mxpP0SysCoReq.size(), 1u);
    ASSERT_EQ(h.mxpP1SysCoReq.size(), 1u);
    const uint32_t rnfXp = m.cfg.xpIndexOf(RNF_NODE, 0);
    XPComponentBase& xp = *h.nodes().xpNodes[rnfXp];
    const uint32_t p0 = offsetOf(xp, "POR_MXP_P0_SYSCOREQ_CTL"), p1 = offsetOf(xp, "POR_MXP_P1_SYSCOREQ_CTL");
    ASSERT_NE(p0, ~0u);
    ASSERT_NE(p1, ~0u);
    const uint32_t base = h.nodeAddresses().at(rnfXp);
    RegisterHandlerBase& table = h;
    EXPECT_EQ(table.registerAt(base + p0), &h.mxpP0SysCoReq[0]);
    EXPECT_EQ(table.registerAt(base + p1), &h.mxpP1SysCoReq[0]);
    EXPECT_EQ(h.mxpP1SysCoReq[0].name(), xp.name() + ".POR_MXP_P1_SYSCOREQ_CTL") << "the name is carried over";
    for (uint32_t x = 0; x < h.nodes().xpNodes.size(); ++x)
        if (x != rnfXp) {
            const Register* own = h.registerAt(h.nodeAddresses().at(x) + p0);
            EXPECT_NE(own, &h.mxpP0SysCoReq[0]) << x;
            EXPECT_EQ(dynamic_cast<const hln310_register_handler::HandlerRegister*>(own), nullptr) << x;
        }

    mesh_test::write64(*h.registerAt(base + p1), 1);
    EXPECT_EQ(table.sysCoReqValue(1, 0), 1u);
    EXPECT_EQ(table.sysCoReqValue(0, 0), 0u);
    EXPECT_EQ(table.sysCoReqValue(2, 0), 0u) << "no third port";
    EXPECT_EQ(table.sysCoReqValue(1, 1), 0u) << "no second RN-F";
    EXPECT_EQ(xp.sysCoAckStatusRegister(1)->get() & 1, 1u);
    EXPECT_EQ(xp.sysCoAckStatusRegister(0)->get() & 1, 0u);
}

// Every register whose write acts beyond itself is the handler's own, installed in the node's
// bank in place of the node's register, whose name, value, masks, reset value and security it
// carries; the node's register stays behind, out of the bus's reach.
TEST(MeshBuild, RegistersThatActAreTheHandlersInstalledByName) {
    Mesh m(kSmall);
    ASSERT_TRUE(m.ok) << m.error;
    hln310_register_handler& h = m.handler;
    const NodeSet& n = h.nodes();
    HNFComponentBase* hnf = n.hnfNodes[0].get();
    HNIComponentBase* hni = n.hniNodes[0].get();
    const uint32_t regions = m.cfg.hnfCallbackRegisters();
    ASSERT_GT(regions, 1u);
    struct Case {
        TableNode* node;
        const char* name;
        Register* reg;
    } cases[] = {
        {n.cfgmNode.get(), "POR_CFGM_SECURE_ACCESS", &h.cfgmSecureAccess},
        {hnf, "POR_HNF_SAM_MEMREGION0", &h.hnfSamMemRegion[0]},
        {hnf, "POR_HNF_SAM_MEMREGION1", &h.hnfSamMemRegion[1]},
        {hnf, "POR_HNF_SECURE_REGISTER_GROUPS_OVERRIDE", &h.hnfSecureOverride[0]},
        {hnf, "POR_HNF_CFG_CTL", &h.hnfCfgCtl[0]},
        {hnf, "POR_HNF_AUX_CTL", &h.hnfAuxCtl[0]},
        {hnf, "POR_HNF_CFG_SLCSF_DBGRD", &h.hnfSlcsfDbgrd[0]},
        {hnf, "POR_HNF_SLC_LOCK_WAYS", &h.hnfSlcLockWays[0]},
        {hnf, "POR_HNF_SLC_LOCK_BASE0", &h.hnfSlcLockBase0[0]},
        {hnf, "POR_HNF_SLC_LOCK_BASE1", &h.hnfSlcLockBase1[0]},
        {hnf, "POR_HNF_SLC_LOCK_BASE2", &h.hnfSlcLockBase2[0]},
        {hnf, "POR_HNF_SLC_LOCK_BASE3", &h.hnfSlcLockBase3[0]},
        {hnf, "POR_HNF_SAM_CONTROL", &h.hnfSamControl[0]},
        {hnf, "POR_HNF_RNF_REGION_VEC", &h.hnfRnfRegionVec[0]},
        {hnf, "POR_HNF_PPU_PWPR", &h.hnfPpuPwpr[0]},
        {hni, "POR_HNI_SECURE_REGISTER_GROUPS_OVERRIDE", &h.hniSecureOverride[0]},
        {hni, "POR_HNI_CFG_CTL", &h.hniCfgCtl[0]},
        {hni, "POR_HNI_AUX_CTL", &h.hniAuxCtl[0]},
        {n.xpNodes[1].get(), "POR_MXP_SECURE_REGISTER_GROUPS_OVERRIDE", &h.xpSecureOverride[1]},
        {n.rniNodes[0].get(), "POR_RNI_SECURE_REGISTER_GROUPS_OVERRIDE", &h.rniSecureOverride[0]},
        {n.dvmNode.get(), "POR_DN_SECURE_REGISTER_GROUPS_OVERRIDE", &h.dnSecureOverride},
        {n.dvmNode.get(), "POR_DN_AUX_CTL", &h.dnAuxCtl},
        {n.dvmNode.get(), "POR_DN_VMF0_CTRL", &h.dnVmfCtrl[0]},
        {n.dvmNode.get(), "POR_DN_VMF3_CTRL", &h.dnVmfCtrl[3]},
        {n.rnsamNodes[0].get(), "POR_RNSAM_SECURE_REGISTER_GROUPS_OVERRIDE", &h.rnsamSecureOverride[0]},
        {n.rnsamNodes[0].get(), "RNSAM_STATUS", &h.rnsamStatus[0]},
        {n.rnsamNodes[0].get(), "SYS_CACHE_GRP_CAL_MODE_REG", &h.rnsamCalMode[0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t base = ~0u, key = ~0u;
        for (const auto& [region, node] : h.nodesByRegion())
            if (node == c.node)
                base = region << hln310_register_handler::kRegionShift;
        c.node->forEachWord([&](uint32_t k, const ComponentBase::Slot& s) {
            if (key == ~0u && s.reg == c.reg)
                key = k;
        });
        ASSERT_NE(base, ~0u);
        ASSERT_NE(key, ~0u) << "installed in the node's bank";
        EXPECT_EQ(h.registerAt(base + key), c.reg);
        const Register* own = c.node->record(c.name);
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, c.reg);
        EXPECT_EQ(c.reg->name(), own->name());
        EXPECT_EQ(c.reg->get(), own->get());
        EXPECT_EQ(c.reg->resetValue(), own->resetValue());
        EXPECT_EQ(c.reg->getWriteMask(), own->getWriteMask());
        EXPECT_EQ(c.reg->properties(), own->properties());
        EXPECT_EQ(c.reg->secureByDefinition(), own->secureByDefinition());
    }
    EXPECT_EQ(h.cfgmIdAccess.name(), "GC.CFGM_ID_ACCESS");
    bool installed = false;
    for (const auto& entry : h.nodesByRegion())
        entry.second->forEachWord([&](uint32_t, const ComponentBase::Slot& s) { installed |= s.reg == &h.cfgmIdAccess; });
    EXPECT_FALSE(installed) << "installed in no node";
}

// The mesh build reaches the SYSCOREQ operations through the handler's table: a handler that
// makes the arrays its own way, or answers the requests from elsewhere, is used.
TEST(MeshBuild, ADerivedHandlerReplacesTheCoherencyRequestOperations) {
    struct Derived : hln310_register_handler {
        int created = 0;
        void createSysCoReqRegisters() override {
            ++created;
            hln310_register_handler::createSysCoReqRegisters();
        }
        uint64_t sysCoReqValue(uint32_t which, uint32_t) const override { return which == 0 ? 1 : 0; }
    } h;
    hln310_configuration cfg;
    std::ostringstream warn;
    ASSERT_TRUE(buildWith(h, cfg, kSmall, warn));
    EXPECT_EQ(h.created, 1);
    XPComponentBase& xp = *h.nodes().xpNodes[cfg.xpIndexOf(RNF_NODE, 0)];
    mesh_test::write64(h.mxpP0SysCoReq[0], 0); // the request comes from the derived handler's answer
    EXPECT_EQ(xp.sysCoAckStatusRegister(0)->get() & 1, 1u);
}

// An RNSAM's node-info and unit-info are written when its registers are bound, as reset values
// too: a derived handler whose identification step writes nothing still finds them, and not
// those of the other nodes.
TEST(MeshBuild, EachRnsamTakesItsIdentificationWhenItsRegistersAreBound) {
    struct Derived : hln310_register_handler {
        void initNodeIdentification() override {}
    };
    for (bool derived : {false, true}) {
        std::unique_ptr<hln310_register_handler> h =
            derived ? std::make_unique<Derived>() : std::make_unique<hln310_register_handler>();
        hln310_configuration cfg;
        std::ostringstream warn;
        ASSERT_TRUE(buildWith(*h, cfg, kSmall, warn));
        const NodeSet& s = h->nodes();
        ASSERT_EQ(s.rnsamNodes.size(), 2u) << "RN-F and RN-I";
        const std::string names[] = {"RNF0.RNSAM", "RNI0.RNSAM"};
        const uint64_t regions = cfg.rnsamNonHashRegions(), groups = cfg.rnsamGroupRegions(), hnf = cfg.hnfCount();
        ASSERT_FALSE(cfg.isCalEnabled(HNF_NODE));
        const uint64_t unit = regions << 10 | groups << 6 | hnf;
        for (uint32_t k = 0; k < 2; ++k) {
            RNSAMComponentBase& r = *s.rnsamNodes[k];
            EXPECT_EQ(r.name(), names[k]);
            const uint64_t info = uint64_t(k) << 32 | uint64_t(cfg.nodeIdByIndex(RNSAM_NODE, k) & 0xffff) << 16 | 0xf;
            r.nodeInfoRegister()->set(0);
            r.unitInfoRegister()->set(0);
            h->reapplyAfterReset();
            EXPECT_EQ(r.nodeInfoRegister()->get(), info) << names[k] << " derived " << derived;
            EXPECT_EQ(r.unitInfoRegister()->get(), unit) << names[k] << " derived " << derived;
        }
        const uint64_t hnfInfo = uint64_t(cfg.nodeIdByIndex(HNF_NODE, 0) & 0xffff) << 16 | 0x5;
        EXPECT_EQ(s.hnfNodes[0]->nodeInfoRegister()->get() == hnfInfo, !derived) << "the other nodes' step";
    }
}

// With `print_hln_config` the build ends with the memory map as one information message of the
// component; without it nothing is sent.
TEST(MeshBuild, TheBuildPrintsTheMemoryMapWhenAskedTo) {
    for (bool print : {false, true}) {
        hln310_register_handler h;
        hln310_configuration cfg;
        cfg.setPrintHlnConfig(print);
        std::vector<std::pair<std::string, int>> messages;
        h.setMessageSink([&](const std::string& text, int severity) { messages.emplace_back(text, severity); });
        std::ostringstream warn;
        ASSERT_TRUE(buildWith(h, cfg, kSmall, warn));
        EXPECT_EQ(warn.str(), "");
        if (!print) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, h.memoryMapText());
        EXPECT_EQ(messages[0].second, 1);
        EXPECT_EQ(messages[0].first.rfind("\n---------------------------\nHLN310 Memory Map\n", 0), 0u);
    }
}
