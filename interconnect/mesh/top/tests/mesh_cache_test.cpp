// The mesh with its real system cache: target software programs the mesh through its
// configuration space (the address map, HN-F controls, locks, a CCIX link, coherency requests)
// and a core's accesses through the mesh show what the cache made of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/config_check.h"
#include "cache/hln310_cache.h"
#include "gen/factory_registry.h"
#include "hln310/hln310.h"
#include "mfw/control_protocol.h"
#include "mfw/simulation_context.h"
#include "mfw/singleton.h"
#include "pv/bus_master.h"
#include "pv/master_adaptor.h"
#include "pv/slave_adaptor.h"
#include "pv/transaction_generator.h"
#include "quorvel_top_factory.h"
#include "../../tests/ccix_peer.h"
#include "../../tests/mesh_test_text.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Memory that keeps its bytes and logs every transaction's operation ("R ReadShared 4096").
struct Memory : pv::pvbusslave_t::device_if {
    std::map<uint64_t, uint8_t> bytes;
    std::vector<std::string> log;
    pv::pvbusslave_t port;
    explicit Memory(const char* name) {
        pv::slave_config_t config;
        config.ace_operation_mask = 0xFFFFFF;
        port.initialise(nullptr, 0, name, ~uint64_t(0), this, nullptr, false, config);
    }
    pv::Tx_Result access(pv::TransactionBase& t, bool isRead) {
        pv::TransactionRecord* r = t.record();
        if (r->completedBeats == 0)
            log.push_back(std::string(isRead ? "R " : "W ") + ACE::operationName(r->aceOperation) + " " +
                          std::to_string(t.getAddress()));
        for (uint32_t i = 0; i < t.getBeatBytes() && r->data; ++i) {
            if (isRead)
                r->data[i] = bytes.count(t.getAddress() + i) ? bytes[t.getAddress() + i] : 0;
            else
                bytes[t.getAddress() + i] = r->data[i];
        }
        return pv::Tx_Result::OK;
    }
    pv::Tx_Result read(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result write(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    pv::Tx_Result debugRead(uint32_t, pv::ReadTransaction t) override { return access(t, true); }
    pv::Tx_Result debugWrite(uint32_t, pv::WriteTransaction t) override { return access(t, false); }
    uint32_t remapPage(uint32_t, pv::TransactionAttributes*, uint64_t, bool) override { return 0; }
    uint64_t word(uint64_t a) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | (bytes.count(a + i) ? bytes[a + i] : 0);
        return v;
    }
    bool saw(const std::string& entry) const {
        for (const std::string& l : log)
            if (l == entry)
                return true;
        return false;
    }
};

// RN-F 0 and 1, an RN-I, an RN-D, one SN-F, the HN-D and four HN-F (and a CXRH when asked).
std::string meshText(bool cxrh) {
    return "{ spec: { size: { x: 3, y: 3 } }, nodes: [ " + meshCrosspoint(0, 0, meshDevice("RNF", 0), meshDevice("RNF", 4)) +
           ", " + meshCrosspoint(1, 0, meshDevice("RNI", 8), meshDevice("RND", 12)) + ", " +
           meshCrosspoint(2, 0, meshDevice("SNF", 16), meshDevice("HND", 20)) + ", " +
           meshCrosspoint(0, 1, meshDevice("HNF", 24), meshDevice("HNF", 28)) + ", " +
           meshCrosspoint(1, 1, meshDevice("HNF", 32), meshDevice("HNF", 36)) +
           (cxrh ? ", " + meshCrosspoint(2, 1, meshDevice("CXRH", 40), "") : std::string()) + " ] }";
}

constexpr uint64_t kWriteBackShareable = 0x1FF; // inner and outer write-back allocating, inner shareable

struct MeshWithCache {
    // beforeReset: what the test drives between the mesh's init and its simulation reset.
    explicit MeshWithCache(bool cxrh = false, mfw::Params extra = {}, std::function<void(HLN310&)> beforeReset = {})
        : memory("test.memory") {
        Quorvel_Top_NMS::registerPlatformFactories();
        dir.write("mesh.yml", meshText(cxrh));
        mfw::Params p = {{"mesh_config_file", dir.file("mesh.yml")}, {"hnf_cache_size", "256KB"}, {"force_on_from_start", "1"}, {"acchannelen_rnf", "3"}};
        for (const auto& e : extra)
            p[e.first] = e.second;
        mfw::ComponentFactory* f = makeHLN310_Factory();
        mesh.reset(dynamic_cast<HLN310*>(f->instantiate("css:hln310", &context, p)));
        f->release();
        control.message.bindFunction([](const std::string&, int) {});
        control.connectTo(mesh->findPort("$control"));
        mesh->findPort(cxrh ? "pvbus_m_cml" : "pvbus_m_snf[0]").connectTo(memory.port);
        if (cxrh)
            mesh->findPort("pvbus_m_cml_cfg").connectTo(peer.slave->pvbus_s);
        control.configure({});
        control.init();
        if (beforeReset)
            beforeReset(*mesh);
        control.reset(0);
        for (mfw::ComponentBase* c : mesh->getChildren())
            if (c->getName() == "hln310_cache")
                cache = dynamic_cast<Cache*>(c);
        config = &master("pvbus_s_rnf[1]");
        config->setNonSecure(false);
    }
    ~MeshWithCache() {
        masters.clear();
        mesh.reset();
    }
    pv::TransactionGenerator& master(const std::string& port) {
        masters.emplace_back(new pv::BusMaster("test.cpu" + std::to_string(masters.size()), nullptr));
        masters.back()->pvbus_m.connectTo(mesh->findPort(port));
        return *masters.back()->control.createTransactionGenerator();
    }
    // A core on RN-F 0 whose accesses are write-back and shareable.
    pv::TransactionGenerator& core() {
        pv::TransactionGenerator& g = master("pvbus_s_rnf[0]");
        pv::TransactionAttributes a;
        a.attributeWord = kWriteBackShareable;
        g.setTransactionAttributes(a);
        return g;
    }
    hln310_register_handler& handler() { return mesh->registerHandler(); }
    // The byte offset of a node's register in the configuration space.
    uint64_t address(uint32_t kind, uint32_t index, const char* name) {
        const TableNode* wanted = kind == CXRA_NODE ? handler().nodes().cxraNodes.at(index).get() : nullptr;
        ComponentBase* node = nullptr;
        uint64_t base = kind == XP_NODE ? handler().xpAddress(index) : handler().nodeAddress(kind, index);
        for (const auto& [region, n] : handler().nodesByRegion())
            if (wanted ? n == wanted : base == uint64_t(region) << 14) {
                node = n;
                base = uint64_t(region) << 14;
            }
        EXPECT_NE(node, nullptr) << name;
        uint64_t offset = ~uint64_t(0);
        if (node)
            node->forEachWord([&](uint32_t word, const ComponentBase::Slot& s) {
                const std::string& full = s.reg->name(), tail = std::string(".") + name;
                if (offset == ~uint64_t(0) && !s.upperWord &&
                    (full == name || (full.size() > tail.size() && full.compare(full.size() - tail.size(), tail.size(), tail) == 0)))
                    offset = word;
            });
        EXPECT_NE(offset, ~uint64_t(0)) << name;
        return mesh->configuration().periphbase() + base + offset;
    }
    bool write(uint32_t kind, uint32_t index, const char* name, uint64_t v) {
        return config->write64(address(kind, index, name), v);
    }
    uint64_t read(uint32_t kind, uint32_t index, const char* name) {
        uint64_t v = 0;
        EXPECT_TRUE(config->read64(address(kind, index, name), &v)) << name;
        return v;
    }
    uint64_t id(uint32_t kind, uint32_t index) { return mesh->configuration().nodeIdByIndex(kind, index); }
    // Requester 0's map: [0, 1 GiB) hashed over HN-F 0 alone, whose slave node is SN-F 0; HN-F 0
    // powered on. The cache defines region 0 for it.
    void programAddressMap() {
        ASSERT_TRUE(write(HNF_NODE, 0, "POR_HNF_SAM_CONTROL", id(SNF_NODE, 0)));
        ASSERT_TRUE(write(RNSAM_NODE, 0, "SYS_CACHE_GRP_REGION0", 1 | 4 << 4)); // 1 GiB at 0
        ASSERT_TRUE(write(RNSAM_NODE, 0, "SYS_CACHE_GROUP_HN_COUNT", 1));
        ASSERT_TRUE(write(RNSAM_NODE, 0, "SYS_CACHE_GRP_HN_NODEID_REG0", id(HNF_NODE, 0)));
        ASSERT_TRUE(write(RNSAM_NODE, 0, "RNSAM_STATUS", 2));
        ASSERT_TRUE(write(HNF_NODE, 0, "POR_HNF_PPU_PWPR", 0x30)); // policy ON
    }

    vp_testing::TempDir dir;
    NoEngine context;
    Memory memory;
    CcixPeer peer;
    std::unique_ptr<HLN310> mesh;
    mfw::MFWControlProtocol control;
    std::vector<std::unique_ptr<pv::BusMaster>> masters;
    Cache* cache = nullptr;
    pv::TransactionGenerator* config = nullptr;
};

TEST(MeshWithItsCache, TheAddressMapDefinesTheCachesRegions) {
    MeshWithCache m;
    ASSERT_NE(m.cache, nullptr);
    EXPECT_EQ(m.cache->setsHandedOut(), 0u);
    m.programAddressMap();
    // One HN-F's 256 KB of 16-way, 64-byte lines.
    EXPECT_EQ(m.cache->slice(0).sets, 256u);
    EXPECT_EQ(m.cache->setsHandedOut(), 256u);
    EXPECT_EQ(m.cache->slicesEnabled() & 1, 1u) << "HN-F 0 powered, its cache enabled";
    // Programming the map again defines the region again from the first set.
    ASSERT_TRUE(m.write(RNSAM_NODE, 0, "RNSAM_STATUS", 1));
    ASSERT_TRUE(m.write(RNSAM_NODE, 0, "RNSAM_STATUS", 2));
    EXPECT_EQ(m.cache->slice(0).baseSet, 0u);
    EXPECT_EQ(m.cache->setsHandedOut(), 256u);
}

// A core's store stays dirty in the cache until its HN-F's cache is switched off or powered down:
// then the region's lines are written back.
TEST(MeshWithItsCache, DisablingOrPoweringDownAnHnfWritesItsLinesBack) {
    struct Case {
        const char* what;
        const char* reg;
        uint64_t value;
    } cases[] = {{"AUX_CTL cache disable", "POR_HNF_AUX_CTL", 1}, {"power policy OFF", "POR_HNF_PPU_PWPR", 0}};
    for (const Case& c : cases) {
        MeshWithCache m;
        m.programAddressMap();
        const uint64_t aux = m.read(HNF_NODE, 0, "POR_HNF_AUX_CTL") & ~uint64_t(1);
        ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_AUX_CTL", aux)); // cache enabled
        pv::TransactionGenerator& core = m.core();
        ASSERT_TRUE(core.write64(0x1000, 0x1122334455667788u)) << c.what;
        EXPECT_NE(m.memory.word(0x1000), 0x1122334455667788u) << c.what << ": the store is held in the cache";
        ASSERT_TRUE(m.write(HNF_NODE, 0, c.reg, c.reg == std::string("POR_HNF_AUX_CTL") ? (aux | c.value) : c.value));
        EXPECT_EQ(m.memory.word(0x1000), 0x1122334455667788u) << c.what;
        EXPECT_EQ(m.cache->slicesEnabled() & 1, 0u) << c.what;
        uint64_t v = 0;
        ASSERT_TRUE(core.read64(0x1000, &v));
        EXPECT_EQ(v, 0x1122334455667788u) << c.what;
    }
}

TEST(MeshWithItsCache, AuxiliaryControlBitsReachTheRegionsFlags) {
    MeshWithCache m;
    m.programAddressMap();
    const uint64_t aux = m.read(HNF_NODE, 0, "POR_HNF_AUX_CTL") & ~uint64_t(0x35);
    struct Case {
        uint64_t bits;
        uint32_t word;
        bool flag;
    } cases[] = {{0x10, 2, false}, {0x04, 0x1000, false}, {0x20, 0, true}, {0x34, 0x1002, true}, {0, 0, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_AUX_CTL", aux | c.bits));
        EXPECT_EQ(m.cache->sliceWord(0), c.word) << std::hex << c.bits;
        EXPECT_EQ((m.cache->sliceFlags() & 1) != 0, c.flag) << std::hex << c.bits;
    }
    // Configuration control: bit 10 makes the region on-chip memory, bit 9 locks its ways.
    const uint64_t cfg = m.read(HNF_NODE, 0, "POR_HNF_CFG_CTL") & ~uint64_t(0x600);
    ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_CFG_CTL", cfg | 0x400));
    EXPECT_EQ(m.cache->ocmRegions(), 1u);
    EXPECT_EQ(m.cache->wayLockRegions(), 0u);
    ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_CFG_CTL", cfg | 0x200));
    EXPECT_EQ(m.cache->ocmRegions(), 0u);
    EXPECT_EQ(m.cache->wayLockRegions(), 1u);
}

// Until a CCIX link is up the cache's downstream is not coherent: a read miss goes down as
// ReadNoSnoop; after it, as the coherent read it is.
TEST(MeshWithItsCache, ACcixLinkMakesTheDownstreamCoherent) {
    MeshWithCache m(true);
    m.programAddressMap();
    EXPECT_FALSE(m.cache->dvmForwardingEnabled());
    pv::TransactionGenerator& core = m.core();
    uint64_t v = 0;
    ASSERT_TRUE(core.read64(0x2000, &v));
    EXPECT_TRUE(m.memory.saw("R ReadNoSnoop 8192")) << ::testing::PrintToString(m.memory.log);
    ASSERT_TRUE(m.write(CXRA_NODE, 0, "POR_CXG_RA_CXPRTCL_LINK0_CTL", 1));
    EXPECT_TRUE(m.cache->dvmForwardingEnabled());
    m.memory.log.clear();
    ASSERT_TRUE(core.read64(0x3000, &v));
    EXPECT_FALSE(m.memory.saw("R ReadNoSnoop 12288")) << ::testing::PrintToString(m.memory.log);
    EXPECT_EQ(m.memory.log.size(), 1u) << ::testing::PrintToString(m.memory.log);
}

TEST(MeshWithItsCache, CoherencyRequestsOfACrosspointWithoutRnfHaveNoEffect) {
    MeshWithCache m;
    // The crosspoint of HN-F 0 holds two HN-F, that of RN-F 0 two RN-F.
    const uint32_t hnf = m.mesh->configuration().xpIndexOf(HNF_NODE, 0);
    const uint32_t rnf = m.mesh->configuration().xpIndexOf(RNF_NODE, 0);
    ASSERT_NE(hnf, rnf);
    const uint64_t before = m.read(XP_NODE, hnf, "POR_MXP_P0_SYSCOACK_STATUS");
    ASSERT_TRUE(m.write(XP_NODE, hnf, "POR_MXP_P0_SYSCOREQ_CTL", 1));
    EXPECT_EQ(m.read(XP_NODE, hnf, "POR_MXP_P0_SYSCOREQ_CTL"), 1u) << "the register keeps its value";
    EXPECT_EQ(m.read(XP_NODE, hnf, "POR_MXP_P0_SYSCOACK_STATUS"), before) << "nothing acknowledged";
    ASSERT_TRUE(m.write(XP_NODE, rnf, "POR_MXP_P0_SYSCOREQ_CTL", 1));
    EXPECT_EQ(m.read(XP_NODE, rnf, "POR_MXP_P0_SYSCOACK_STATUS") & 1, 1u);
}

// A cluster whose coherent master sits on RN-F 1: it counts the snoops it receives.
struct SnoopedCluster : pv::pvbusmaster_t::device_if {
    int snoops = 0;
    void aceSnoopRequest(uint32_t, ACE::SnoopRequest* q) override {
        ++snoops;
        q->response = 0;
    }
    void debugACESnoopRequest(uint32_t, ACE::SnoopRequest* q) override { q->response = 0; }
};

// A cluster leaving or entering reset after the simulation reset is snooped, or no longer, at
// once: the core on RN-F 0 misses in the cache and the cluster on RN-F 1 is asked, or not.
TEST(MeshWithItsCache, ResetStateSignalsActWhenDriven) {
    struct Case {
        const char* what;
        bool early;
    } cases[] = {{"first driven after the reset", false}, {"driven before the reset too", true}};
    for (const Case& k : cases) {
        mfw::Signal resetState;
        SnoopedCluster cluster;
        pv::pvbusmaster_t clusterPort;
        clusterPort.initialiseWithoutLogger(1, "cluster", nullptr, &cluster);
        MeshWithCache m(false, {}, [&](HLN310& mesh) {
            resetState.connectTo(mesh.findPortArrayElement("rnf_upstream_reset_in", 1));
            clusterPort.connectTo(mesh.findPort("pvbus_s_rnf[1]"));
            if (k.early)
                resetState.setValue(mfw::Signal::Set); // held in reset
        });
        m.programAddressMap();
        pv::TransactionGenerator& core = m.core();
        uint64_t line = 0x10000, v = 0;
        auto snoopedByAMiss = [&] {
            const int before = cluster.snoops;
            EXPECT_TRUE(core.read64(line, &v)) << k.what;
            line += 0x40;
            return cluster.snoops > before;
        };
        EXPECT_EQ(m.cache->isSnoopEffective(1), !k.early) << k.what;
        EXPECT_EQ(snoopedByAMiss(), !k.early) << k.what;
        resetState.setValue(mfw::Signal::Set);
        EXPECT_FALSE(m.cache->isSnoopEffective(1)) << k.what << ": entered reset";
        EXPECT_FALSE(m.cache->isDvmEnabled(1)) << k.what;
        EXPECT_FALSE(snoopedByAMiss()) << k.what << ": entered reset";
        resetState.setValue(mfw::Signal::Clear);
        EXPECT_TRUE(m.cache->isSnoopEffective(1)) << k.what << ": left reset";
        EXPECT_TRUE(m.cache->isDvmEnabled(1)) << k.what;
        EXPECT_TRUE(snoopedByAMiss()) << k.what << ": left reset";
        resetState.setValue(mfw::Signal::Set);
        EXPECT_FALSE(snoopedByAMiss()) << k.what << ": entered reset again";
    }
}

// A crosspoint port's coherency request reaches the cache's snoop and DVM sets: the cluster on
// RN-F 1 (port 1 of crosspoint 0) is snooped by the core's misses only while it asks to be. The
// cache answers what the mesh may ask of a port.
TEST(MeshWithItsCache, CoherencyRequestsAndThePortQueries) {
    SnoopedCluster cluster;
    pv::pvbusmaster_t clusterPort;
    clusterPort.initialiseWithoutLogger(1, "cluster", nullptr, &cluster);
    MeshWithCache m(false, {}, [&](HLN310& mesh) { clusterPort.connectTo(mesh.findPort("pvbus_s_rnf[1]")); });
    control_if& c = *m.cache;
    EXPECT_TRUE(c.isDvmChannelPresent(0));
    EXPECT_FALSE(c.isDvmChannelPresent(255));
    EXPECT_FALSE(c.isSnoopEnabled(256));
    EXPECT_FALSE(c.isSnoopEffective(256));
    m.programAddressMap();
    pv::TransactionGenerator& core = m.core();
    uint64_t line = 0x20000, v = 0;
    auto snoopedByAMiss = [&] {
        const int before = cluster.snoops;
        EXPECT_TRUE(core.read64(line, &v));
        line += 0x40;
        return cluster.snoops > before;
    };
    const uint32_t xp = m.mesh->configuration().xpIndexOf(RNF_NODE, 1);
    ASSERT_TRUE(m.write(XP_NODE, xp, "POR_MXP_P1_SYSCOREQ_CTL", 0));
    EXPECT_FALSE(c.isSnoopEnabled(1));
    EXPECT_FALSE(c.isSnoopEffective(1));
    EXPECT_FALSE(c.isDvmEnabled(1));
    EXPECT_FALSE(snoopedByAMiss());
    ASSERT_TRUE(m.write(XP_NODE, xp, "POR_MXP_P1_SYSCOREQ_CTL", 1));
    EXPECT_TRUE(c.isSnoopEnabled(1));
    EXPECT_TRUE(c.isSnoopEffective(1));
    EXPECT_TRUE(c.isDvmEnabled(1));
    EXPECT_EQ(m.read(XP_NODE, xp, "POR_MXP_P1_SYSCOACK_STATUS") & 1, 1u);
    EXPECT_TRUE(snoopedByAMiss());
}

// A debugger's write under a dirty line: the core reads the debugger's value, and the line's
// later write-back does not overwrite it.
TEST(MeshWithItsCache, DebugWritesReachTheLineHeldDirty) {
    MeshWithCache m;
    m.programAddressMap();
    pv::TransactionGenerator& core = m.core();
    ASSERT_TRUE(core.write64(0x4000, 0x1111111111111111u));
    ASSERT_TRUE(core.write64(0x4008, 0x2222222222222222u));
    // The debugger writes through the core's view of memory.
    pv::TransactionGenerator& debugger = core;
    ASSERT_TRUE(debugger.write64(0x4000, 0xD0D0D0D0D0D0D0D0u, true));
    uint64_t v = 0;
    ASSERT_TRUE(core.read64(0x4000, &v));
    EXPECT_EQ(v, 0xD0D0D0D0D0D0D0D0u) << "the core reads the debugger's value";
    ASSERT_TRUE(debugger.read64(0x4000, &v, true));
    EXPECT_EQ(v, 0xD0D0D0D0D0D0D0D0u) << "so does the debugger";
    // The region's cache goes off: its dirty line is written back.
    const uint64_t aux = m.read(HNF_NODE, 0, "POR_HNF_AUX_CTL");
    ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_AUX_CTL", aux | 1));
    EXPECT_EQ(m.memory.word(0x4000), 0xD0D0D0D0D0D0D0D0u);
    EXPECT_EQ(m.memory.word(0x4008), 0x2222222222222222u);
}

// Fills of read and write misses keep out of the ways a lock reserves, and a locked range fills
// its own way.
TEST(MeshWithItsCache, FillsHonourWayLocks) {
    struct Case {
        const char* what;
        bool write;
    } cases[] = {{"read fills", false}, {"write fills", true}};
    for (const Case& k : cases) {
        MeshWithCache m;
        m.programAddressMap();
        // One locked way: way 0 of every set serves the 16 KB from 1 MiB.
        ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_SLC_LOCK_BASE0", (uint64_t(1) << 63) | 0x100000));
        ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_SLC_LOCK_WAYS", 1));
        pv::TransactionGenerator& core = m.core();
        const uint32_t ways = m.cache->engine().geometry().ways;
        auto wayOf = [&](uint64_t a) {
            const uint32_t e = m.cache->engine().findEntry(a); // secure accesses
            return e == cache::kNoEntry ? ~0u : e % ways;
        };
        // Same set, outside the locked range first (it takes an unlocked way although way 0 is
        // free), then inside it.
        for (uint64_t a : {uint64_t(0x200000), uint64_t(0x100000)}) {
            uint64_t v = 0x55;
            ASSERT_TRUE(k.write ? core.write64(a, v) : core.read64(a, &v)) << k.what;
        }
        EXPECT_NE(wayOf(0x200000), 0u) << k.what;
        EXPECT_NE(wayOf(0x200000), ~0u) << k.what;
        EXPECT_EQ(wayOf(0x100000), 0u) << k.what;
    }
}

TEST(MeshWithItsCache, TheLastCacheReleasesTheConfigurationCheck) {
    const char* key = pv::VerifyCacheConfigSingleton::kRegistryKey;
    const uint64_t before = mfw::singletonUsageCount(key);
    {
        MeshWithCache a, b;
        EXPECT_EQ(mfw::singletonUsageCount(key), before + 2);
    }
    EXPECT_EQ(mfw::singletonUsageCount(key), before);
}

} // namespace

namespace {

// An I/O target that keeps the attribute word of each read it serves.
struct IoTarget : Memory {
    std::vector<uint32_t> words;
    IoTarget() : Memory("test.io") {}
    pv::Tx_Result read(uint32_t p, pv::ReadTransaction t) override {
        words.push_back(t.getAttributes() ? t.getAttributes()->attributeWord : ~0u);
        return Memory::read(p, t);
    }
};

void keepReason(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
    const uint8_t* at = record + k->getFieldOffset(0);
    uint16_t n;
    std::memcpy(&n, at - 2, 2);
    static_cast<std::vector<std::string>*>(user)->emplace_back(reinterpret_cast<const char*>(at), n ? n - 1 : 0);
}

} // namespace

// A coherent read from pvbus_s_rni[0] (the RN-D's first requester: RN-Ds are numbered before
// RN-Is) goes to the HN-D (HN-I 0), its RNSAM being unprogrammed. While the HN-D's
// POR_HNI_CFG_CTL bit 0 is set (its reset value) the cache sends it to the abort port with its
// reason; cleared, the read reaches the I/O port as non-shareable. A maintenance operation is
// neither aborted nor sent.
TEST(MeshWithItsCache, CoherentRequestsToAnHniFollowItsConfigurationControl) {
    IoTarget io;
    MeshWithCache m(false, {}, [&](HLN310& mesh) { mesh.findPort("pvbus_m_hni[0]").connectTo(io.port); });
    m.programAddressMap();
    std::vector<std::string> reasons;
    ASSERT_EQ(0u, m.cache->remapAbortTrace().getEventClass(1)->RegisterCallback(keepReason, &reasons));
    pv::TransactionGenerator& rnd = m.master("pvbus_s_rni[0]");
    ASSERT_EQ(m.mesh->configuration().portIndexOf(RND_NODE, 0), 2u);
    const struct {
        const char* what;
        uint64_t control;
        uint32_t word;
        bool ok;
        size_t served, reasons;
        uint32_t seen;
    } cases[] = {
        {"flag set: aborted", ~uint64_t(0), 0x1FF, false, 0, 1, 0},
        {"flag clear: served non-shareable", 0, 0x1FF, true, 1, 0, 0xFF},
        {"non-shareable with the flag set: served", 1, 0x0FF, true, 2, 0, 0xFF},
        {"maintenance: neither aborted nor sent", 1, 0x1FF | 1u << 19, true, 2, 0, 0xFF},
    };
    for (const auto& c : cases) {
        if (c.control != ~uint64_t(0)) {
            ASSERT_TRUE(m.write(HND_NODE, 0, "POR_HNI_CFG_CTL", c.control)) << c.what;
        }
        reasons.clear();
        pv::TransactionAttributes a;
        a.attributeWord = c.word;
        rnd.setTransactionAttributes(a);
        uint64_t v = 0;
        EXPECT_EQ(rnd.read64(0x1000, &v), c.ok) << c.what;
        EXPECT_EQ(io.log.size(), c.served) << c.what;
        EXPECT_EQ(reasons.size(), c.reasons) << c.what;
        if (c.reasons) {
            EXPECT_EQ(reasons[0], "Coherent access to HNI port with incorrect HNI_CFG_CTL.reqerr_cohreq_en value");
        }
        if (c.seen) {
            EXPECT_EQ(io.words.back(), c.seen) << c.what;
        }
    }
    // The mesh's entry to the same control sets the flag as the register effect does.
    control_if& control = *m.cache;
    control.setHniControl(0, true);
    reasons.clear();
    pv::TransactionAttributes a;
    a.attributeWord = 0x1FF;
    rnd.setTransactionAttributes(a);
    uint64_t v = 0;
    EXPECT_FALSE(rnd.read64(0x1000, &v));
    EXPECT_EQ(reasons.size(), 1u);
    control.setHniControl(0, false);
    EXPECT_TRUE(rnd.read64(0x1000, &v));
    EXPECT_EQ(io.log.size(), 3u);
}

// The HN-F's cache debug read shows what the real cache holds for the set and way asked.
TEST(MeshWithItsCache, HnfDebugReadsShowTheCachedLine) {
    MeshWithCache m;
    m.programAddressMap();
    const uint64_t aux = m.read(HNF_NODE, 0, "POR_HNF_AUX_CTL") & ~uint64_t(1);
    ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_AUX_CTL", aux));
    ASSERT_TRUE(m.core().write64(0x1008, 0x1122334455667788u));
    const uint32_t ways = m.cache->engine().geometry().ways, e = m.cache->engine().findEntry(0x1000);
    ASSERT_NE(e, cache::kNoEntry);
    const uint64_t where = uint64_t(e % ways) << 16 | e / ways;
    ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_CFG_SLCSF_DBGRD", 1u << 24 | 1u << 20 | where));
    EXPECT_EQ(m.read(HNF_NODE, 0, "POR_HNF_SLC_CACHE_ACCESS_SLC_DATA"), 0x1122334455667788u);
    ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_CFG_SLCSF_DBGRD", 2u << 24 | where));
    // The line's address and world, not its state.
    EXPECT_EQ(m.read(HNF_NODE, 0, "POR_HNF_SLC_CACHE_ACCESS_SLC_TAG"), m.cache->engine().ram().tagOf(e) & 0x80FFFFFFFFFFFFF8ull);
    // HN-F 1 is in no region: its debug reads show nothing.
    ASSERT_TRUE(m.write(HNF_NODE, 1, "POR_HNF_PPU_PWPR", 0x30));
    ASSERT_TRUE(m.write(HNF_NODE, 1, "POR_HNF_CFG_SLCSF_DBGRD", 1u << 24 | 1u << 20 | where));
    EXPECT_EQ(m.read(HNF_NODE, 1, "POR_HNF_SLC_CACHE_ACCESS_SLC_DATA"), 0u);
}

// A mesh whose cache has no storage shows its entries too: its one set's entry and then the
// phantom entries, named as the ways of that set.
TEST(MeshWithItsCache, HnfDebugReadsOfACacheWithoutStorage) {
    MeshWithCache m(false, {{"hnf_cache_size", "0"}});
    ASSERT_TRUE(m.cache->isZeroSize());
    m.programAddressMap();
    const uint64_t aux = m.read(HNF_NODE, 0, "POR_HNF_AUX_CTL") & ~uint64_t(1);
    ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_AUX_CTL", aux));
    cache::TagAndDataRam& ram = m.cache->engine().ram();
    for (uint32_t e : {0u, 3u}) {
        ram.setEntry(e, true, true, cache::kNonSecureBit | (0x1000u + e * 64) | (1ull << cache::tag::DomainShift), 0xFF);
        std::memset(ram.dataOf(e), int(0x10 + e), 64);
        ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_CFG_SLCSF_DBGRD", 2u << 24 | uint64_t(e) << 16 | 5));
        EXPECT_EQ(m.read(HNF_NODE, 0, "POR_HNF_SLC_CACHE_ACCESS_SLC_TAG"), cache::kNonSecureBit | (0x1000u + e * 64)) << e;
        ASSERT_TRUE(m.write(HNF_NODE, 0, "POR_HNF_CFG_SLCSF_DBGRD", 1u << 24 | 1u << 20 | uint64_t(e) << 16 | 5));
        EXPECT_EQ(m.read(HNF_NODE, 0, "POR_HNF_SLC_CACHE_ACCESS_SLC_DATA"), 0x0101010101010101ull * (0x10 + e)) << e;
    }
}
