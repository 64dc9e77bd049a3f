// System-cache routing with real masters, mappers, exclusive monitors and slaves behind a cache
// double: the cache's result per page, the slave-node mapper's SN and HN-I ports, the on-chip
// memory and configuration space on their downstream ports, and the routing events.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>

#include "hln310/ocm.h"
#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "hln310/system_cache_routing.h"
#include "mesh_space.h"
#include "mesh_test_text.h"
#include "mesh_trace_log.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "system_cache_double.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

// Answers one route for every address.
struct FixedSam : SamInterface {
    // Route numbers as the tests below use them: 0 is the cache itself, 5 + k is HN-I port k, and
    // kAbort is no target. Tests change these fields between calls, which works because the
    // routing was given this object's address.
    uint32_t route = 0, sn = 0;
    uint8_t mode = 0;
    uint32_t routeRequest(uint64_t, uint32_t) override { return route; }
    uint32_t targetSnf(uint64_t) override { return sn; }
    uint32_t targetSnfHashed(uint64_t, uint8_t& m) override {
        m = mode;
        return sn;
    }
    int32_t lookupRoute(uint64_t) override { return int32_t(route); }
    // A constant with no link to the address, so a 7 out of regionOf shows that the answer came
    // from the SAM.
    int32_t lookupRegion(uint64_t) override { return 7; }
    uint32_t lookupTargetType(uint64_t) override { return HNF_NODE; }
};

// Exactly one page counts as on-chip memory. The comparison is with the page base, so an address
// such as 0x2008 would not match.
struct OcmPages : simple_ocm {
    bool isOcmPage(uint64_t a) override { return a == 0x2000; }
};

// The routing object on its own, with a fixed SAM and no bus traffic: the tests call its remap
// functions directly. Build a new one per case so that no trace or route carries over.
struct Routing {
    explicit Routing(const mfw::Params& params) {
        // A base of 0x50000000 with a shift of 26 gives a 64 MiB window, 0x50000000 to 0x53FFFFFF.
        // Its last page is 0x53FFF000, the boundary case in the results table.
        routing.configBase = 0x50000000;
        routing.configShift = 26;
        // The slave mapper's outputs 0 to 6 are SN ports here, and HN-I port k is output 7 + k.
        routing.firstIoPort = 7;
        routing.createCacheComponents(owner, nullptr, params, new meshtest::SystemCacheDoubleFactory);
        routing.setSam(&sam);
        routing.setOcm(&ocm);
    }
    mfw::Component owner{"mesh", nullptr};
    system_cache_cml routing;
    FixedSam sam;
    OcmPages ocm;
};

// A slave in device mode that records the addresses reaching it.
struct RecordingSlave {
    // The callbacks capture this, so a recorder has to stay at the address where it was built;
    // Mesh therefore holds its two as direct members.
    explicit RecordingSlave(const std::string& name) : slave(pv::BusSlave::create(name, nullptr, uint64_t(1) << 40, 16)) {
        device.read.bindFunction([this](pv::ReadTransaction t) {
            addresses.push_back(t.getAddress());
            // Reads give 0 and succeed, so a test tells by the recorded address, not by the data,
            // that a request arrived here.
            t.setData64(0);
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        device.write.bindFunction([this](pv::WriteTransaction t) {
            addresses.push_back(t.getAddress());
            return pv::Tx_Result(pv::Tx_Result::OK);
        });
        slave->device.connectTo(device);
        // Device mode sends accesses to the callbacks above. In memory mode they would be served
        // from the slave's storage and no address would be recorded.
        slave->setAccess(0, uint64_t(1) << 40, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
    }
    std::unique_ptr<pv::BusSlave> slave;
    pv::Device device;
    std::vector<uint64_t> addresses;
};

// A remap request of the slave-node mapper, outside a bus.
struct LoneRequest : pv::RemapRequest {
    // Only the address is set; the test fills in the other fields it cares about.
    explicit LoneRequest(uint64_t a) { address = a; }
    void setResult(pv::Tx_Result) override {}
    // No transaction stands behind the request, so a remap that dereferenced this pointer would
    // crash here. The decision has to come from the request's own fields.
    pv::TransactionBase* getTransaction() override { return nullptr; }
};

} // namespace

// Each row gives a page and the SAM's route for it, then the expected result, HN-I index and
// events. Row 1 has route 7 and row 2 route 0, yet they give 3 and 2: the configuration window and
// the on-chip memory are decided ahead of the SAM's route, and neither fires an event. Route 7 is
// HN-I port 7 - 5 = 2.
TEST(MeshSystemCacheRouting, ResultsPerRouteWithTheirEvents) {
    // The abort value has three uses in the table: the result for no target, the index when no
    // HN-I port is chosen, and the PORT of an event that has no port number.
    const uint32_t A = system_cache::kAbort;
    const struct {
        uint64_t page;
        uint32_t route;
        uint32_t result, index;
        int cacheEvent;                    // fires of HLN310_Cache_Routing
        std::vector<uint64_t> downstream;  // ADDR, PORT of HLN310_Downstream_Routing
        const char* type;
    } cases[] = {
        {0x53FFF000, 7, 3, A, 0, {}, ""},                 // the configuration space wins
        {0x2000, 0, 2, A, 0, {}, ""},                     // an on-chip memory page
        {0x3000, 0, 0, A, 1, {}, ""},                     // the cache itself
        {0x4000, 7, 7, 2, 0, {0x4000, 2}, "HNI"},         // HN-I port 2
        {0x5000, 3, 1, A, 0, {0x5000, A}, "CXRA"},        // the CCIX gateway
        {0x6000, 2, 2, 0, 0, {0x6000, 0}, "HNI"},
        {0x7000, A, A, A, 0, {0x7000, A}, "ABORT"},
        {0x8000, 9, A, A, 0, {0x8000, A}, "ABORT"},       // past the 8 downstream ports
    };
    for (const auto& c : cases) {
        Routing r({{"num_downstream_ports", "8"}, {"num_master_io_ports", "4"}});
        // The logs are attached before the remap call, since they can only hold events fired after
        // that.
        TraceLog cache(r.routing.cacheAccessTrace), down(r.routing.downstreamTrace);
        r.sam.route = c.route;
        // Starts at 0, so the rows that expect kAbort also prove that remap writes the index when
        // no HN-I is involved.
        uint32_t index = 0;
        EXPECT_EQ(r.routing.remap(3, c.page, index), c.result) << std::hex << c.page;
        EXPECT_EQ(index, c.index) << std::hex << c.page;
        EXPECT_EQ(int(cache.size()), c.cacheEvent) << std::hex << c.page;
        if (c.cacheEvent) {
            EXPECT_EQ(cache.last().numbers, std::vector<uint64_t>{c.page});
        }
        // An assertion rather than an expectation, because last() below needs an event to be
        // there.
        ASSERT_EQ(down.size(), c.downstream.empty() ? 0u : 1u) << std::hex << c.page;
        if (!c.downstream.empty()) {
            EXPECT_EQ(down.last().numbers, c.downstream);
            EXPECT_EQ(down.last().texts, std::vector<std::string>{c.type});
        }
        EXPECT_EQ(r.routing.regionOf(c.page), 7);
    }
}

// The monitor count follows num_master_io_ports: 0 gives none, an absent parameter gives 1, 3
// gives 3, and 20 is cut to the limit of 16.
TEST(MeshSystemCacheRouting, ExclusiveMonitorsPerHniPort) {
    const struct {
        mfw::Params params;
        uint32_t monitors;
    } cases[] = {{{{"num_master_io_ports", "0"}}, 0}, {{}, 1}, {{{"num_master_io_ports", "3"}}, 3}, {{{"num_master_io_ports", "20"}}, 16}};
    for (const auto& c : cases) {
        Routing r(c.params);
        uint32_t n = 0;
        // The limit is tested first, so ioMonitor is not called with an index past the last slot
        // when all sixteen are filled.
        while (n < system_cache::kIoPortLimit && r.routing.ioMonitor(n)) {
            EXPECT_EQ(r.routing.ioMonitor(n)->getName(), "hni_exclusive_monitor" + std::to_string(n));
            ++n;
        }
        EXPECT_EQ(n, c.monitors);
        // One monitor per HN-I port in front of its output, the rest of the sixteen empty.
        ASSERT_EQ(r.routing.ioMonitors().size(), r.routing.ioPortLimit());
        ASSERT_EQ(r.routing.ioPorts().size(), r.routing.ioPortLimit());
        for (uint32_t k = 0; k < r.routing.ioPortLimit(); ++k) {
            // The monitors fill the slots from 0 without gaps: with 3 of them, slots 0 to 2 are
            // set and 3 to 15 are null.
            EXPECT_EQ(r.routing.ioMonitors()[k] != nullptr, k < c.monitors) << k;
            EXPECT_EQ(&r.routing.ioPort(k), &r.routing.ioPorts()[k]) << k;
        }
        EXPECT_EQ(r.owner.getChildren().size(), 3u + c.monitors) << "cache, snf_mapper, hnf_exclusive_monitor";
        ASSERT_NE(r.routing.cache(), nullptr);
        EXPECT_EQ(r.routing.cache()->getName(), "hln310_cache");
        // A cross cast from the component to its control interface; it gives null if the cache's
        // class does not implement control_if, so a cache factory must build a class that has both
        // bases.
        EXPECT_EQ(r.routing.cacheControlIf(), dynamic_cast<control_if*>(r.routing.cache()));
        EXPECT_EQ(r.routing.cacheControl(), r.routing.cacheControlIf());
        EXPECT_FALSE(r.routing.slaveMapperControl().allBusMapChanging.isUnbound()) << "bound to the mapper";
        // The static cast holds because Routing passes in the double's own factory. The check
        // shows that the routing installed itself as the cache's remap during creation.
        EXPECT_EQ(static_cast<meshtest::SystemCacheDouble*>(r.routing.cache())->remap_, &r.routing);
    }
}

// With hashing off the mode is ignored and the reserved byte stays as it was. With hashing on the
// mode is written there, and mode 1 also marks the answer as not to be cached, since lines of one
// page may then belong to different SNs.
TEST(MeshSystemCacheRouting, SlaveMapperWritesTheModeByteOnlyWithSnHashing) {
    const struct {
        bool hashing;
        uint8_t mode;
        uint64_t reserved;
        bool cached;
    } cases[] = {{false, 1, 0xEE, true}, {true, 0, 0x00, true}, {true, 1, 0x01, false}};
    for (const auto& c : cases) {
        Routing r({});
        r.routing.snHashing = c.hashing;
        r.sam.sn = 4;
        r.sam.mode = c.mode;
        LoneRequest q(0x12345);
        // 0xEE is neither of the two modes, so a byte left alone can be told from one written as 0
        // or 1.
        q.reserved = 0xEE;
        // The route is still 0 here, so the request goes to the SN the SAM names, output 4.
        EXPECT_EQ(r.routing.remapSlaveAccess(q), 4u);
        EXPECT_EQ(q.reserved, c.reserved) << c.hashing << int(c.mode);
        EXPECT_EQ(!q.doNotCache, c.cached) << "a hashed SN is decided per access";
        // HN-I routes leave after the SN ports; none is aborted.
        r.sam.route = 7;
        // Route 7 is HN-I port 7 - 5 = 2, which leaves through output firstIoPort + 2 = 9.
        EXPECT_EQ(r.routing.remapSlaveAccess(q), 9u);
        r.sam.route = 2;
        // Route 2 stands for HN-I port 0 as well, hence output 7 + 0.
        EXPECT_EQ(r.routing.remapSlaveAccess(q), 7u);
        r.sam.route = system_cache::kAbort;
        EXPECT_EQ(r.routing.remapSlaveAccess(q), system_cache::kAbort);
        // This would be HN-I port 60 and output 67, beyond what the mapper has, so the result is
        // an abort and not an invalid port number.
        r.sam.route = 5 + 60;
        EXPECT_EQ(r.routing.remapSlaveAccess(q), system_cache::kAbort) << "past the mapper's outputs";
    }
}

namespace {

// The mesh as the component will wire it: two HN-F, six SN-F, an SBSX, an HN-I, an RN-F and
// an RN-I; requests come in on the cache double's upstream port with the requester as master id.
struct Mesh : MeshSpace {
    // The routing needs its configuration window, first HN-I output and port counts from cfg
    // before its components are created, and the cache has to exist before its control is handed
    // to the handler and its ports are connected.
    explicit Mesh(bool hashing = false) : MeshSpace(meshSixSnNodes(), 3, 2) {
        cfg.setPeriphbase(0x50000000);
        ocm.createOcmComponents(owner, nullptr, 4 * 0x100000);
        routing.snHashing = hashing;
        // Clears the offset bits, which rounds the base down to a multiple of the configuration
        // space's size; this relies on that size being a power of two.
        routing.configBase = cfg.periphbase() & ~uint64_t(cfg.configSpaceSize() - 1);
        routing.configShift = cfg.configSpaceAddressBits();
        // Six SN-F and one SBSX put the first HN-I output at 7, the same value that Routing sets
        // by hand.
        routing.firstIoPort = cfg.snfCount() + cfg.sbsxCount();
        const uint32_t hnis = cfg.hniClassCount();
        // The HN-I ports follow four fixed downstream ports. With one HN-I there are 5, and HN-I 0
        // is downstream 4, which the cache reaches with result 5.
        routing.createCacheComponents(owner, nullptr,
                                      {{"num_downstream_ports", std::to_string(4 + hnis)}, {"num_master_io_ports", std::to_string(hnis)}},
                                      new meshtest::SystemCacheDoubleFactory);
        routing.setSam(&handler);
        routing.setOcm(&ocm);
        // The base 5 matches those port numbers: HN-I k has route 5 + k, which is downstream 4 +
        // k. Changing the number of fixed ports means changing both.
        handler.setRouteBases(5, 3);
        handler.setSystemCacheControl(routing.cacheControl());
        handler.setSystemCache(&routing);
        handler.setOcm(&ocm);
        mfw::ComponentBase& cache = *routing.cache();
        cache.findPort("home").connectTo(*routing.homeInput());
        // Result r leaves through downstream r - 1, so the on-chip memory's result 2 ends here and
        // the configuration space's result 3 on the next port.
        cache.findPortArrayElement("downstream", 1).connectTo(*ocm.input());
        cache.findPortArrayElement("downstream", 2).connectTo(regs->busInput());
        // Covers the SBSX too, so sn[i] is the memory behind mapper output i, and entries 0 to 5
        // are the SN-Fs.
        for (uint32_t i = 0; i < routing.firstIoPort; ++i) {
            sn.emplace_back(pv::BusSlave::create("mesh_test.sn" + std::to_string(i), nullptr, uint64_t(1) << 36, 16));
            sn.back()->setAccess(0, uint64_t(1) << 36, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
            routing.slaveOutput(i)->connectTo(sn.back()->pvbus_s);
        }
        // HN-I traffic has two ways out, through the slave mapper and through the cache's
        // downstream port. Separate recorders keep them apart: hni sees only what leaves by
        // ioPort(0).
        routing.slaveOutput(routing.firstIoPort)->connectTo(hniFromMapper.slave->pvbus_s);
        routing.ioPort(0).connectTo(hni.slave->pvbus_s);
        rnMaster.pvbus_m.connectTo(cache.findPort("upstream"));
        rn = rnMaster.control.createTransactionGenerator();
    }
    // Requests as requester `who`.
    pv::TransactionGenerator& as(uint32_t who) {
        pv::TransactionAttributes a;
        a.masterId = who;
        rn->setTransactionAttributes(a);
        return *rn;
    }
    bool rnsam(uint32_t offset, uint64_t v) { return write(RNSAM_NODE, 0, offset, v); }
    bool hnf(uint32_t h, uint32_t offset, uint64_t v) { return write(HNF_NODE, h, offset, v); }
    // The 8 bytes SN i's store holds at an address.
    uint64_t stored(uint32_t i, uint64_t a) {
        uint64_t v = 0;
        // Reads the store directly and not over the bus, so the check adds no routing events. The
        // tests rely on storage that was not written reading as 0.
        std::memcpy(&v, sn[i]->getReadStorage(a, nullptr), 8);
        return v;
    }

    mfw::Component owner{"mesh", nullptr};
    simple_ocm ocm;
    system_cache_cml routing;
    std::vector<std::unique_ptr<pv::BusSlave>> sn;
    RecordingSlave hniFromMapper{"mesh_test.hni_home"}, hni{"mesh_test.hni"};
    pv::BusMaster rnMaster{"mesh_test.rn", nullptr};
    pv::TransactionGenerator* rn = nullptr;
};

constexpr uint32_t kStatus = 0xc00, kNonHash0 = 0xc08, kNonHashIds0 = 0xc30, kSamControl = 0xd00, kPwpr = 0x1000,
                   kCfgCtl = 0xa00;
constexpr uint64_t GiB = 0x40000000;
// Packs one region descriptor: valid in bit 0, the type from bit 2, the size from bit 4 and the
// base in 64 MiB units from bit 9. For type 0 at 1 GiB the base is 16 units, so the value is 1 |
// 16 << 9 = 0x2001.
uint64_t region(uint32_t type, uint64_t base, uint32_t size = 0) { return 1 | type << 2 | size << 4 | (base >> 26) << 9; }

} // namespace

TEST(MeshSystemCacheRouting, RequestsReachTheirTargetsThroughTheProgrammedMaps) {
    Mesh m;
    TraceLog down(m.routing.downstreamTrace), cached(m.routing.cacheAccessTrace);
    const uint32_t rnf = m.cfg.portIndexOf(RNF_NODE, 0), rni = m.cfg.portIndexOf(RNI_NODE, 0);
    // HN-F 0 over 64 MiB at 1 GiB, the HN-I over 64 MiB at 2 GiB; HN-F 0's memory is SN-F 2.
    ASSERT_TRUE(m.rnsam(kNonHash0, region(0, GiB) | region(1, 2 * GiB) << 32));
    // The target IDs sit 12 bits apart in the same order as the regions, so the HN-F serves region
    // 0 and the HN-I region 1.
    ASSERT_TRUE(m.rnsam(kNonHashIds0, m.id(HNF_NODE, 0) | m.id(HNI_NODE, 0) << 12));
    ASSERT_TRUE(m.hnf(0, kSamControl, m.id(SNF_NODE, 2)));
    ASSERT_TRUE(m.rnsam(kStatus, 2));
    auto* cache = static_cast<meshtest::SystemCacheDouble*>(m.routing.cache());
    // front() is the first call recorded, so the RN-F port's old routes are revoked before any
    // region is defined.
    EXPECT_EQ(cache->calls.front(), "invalidate " + std::to_string(rnf));
    // Home-node memory: the cache, then SN-F 2.
    ASSERT_TRUE(m.as(rnf).write64(GiB + 0x40, 0x1234));
    EXPECT_EQ(m.stored(2, GiB + 0x40), 0x1234u);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached.last().numbers, std::vector<uint64_t>{GiB});
    // This event carries the full address, while the cache's event carries the page base.
    EXPECT_EQ(down.last().numbers, (std::vector<uint64_t>{GiB + 0x40, 2}));
    EXPECT_EQ(down.last().texts, std::vector<std::string>{"SNF"});
    EXPECT_EQ(cache->regions.back(), 0) << "the region of the page";
    // The HN-I region: out through downstream 4 and its exclusive monitor.
    ASSERT_TRUE(m.as(rnf).write64(2 * GiB + 8, 0x55));
    ASSERT_EQ(m.cfg.portIndexOf(HNI_NODE, 0), 0u);
    EXPECT_EQ(m.hni.addresses, std::vector<uint64_t>{2 * GiB + 8});
    EXPECT_EQ(cache->hniIndices.back(), m.cfg.portIndexOf(HNI_NODE, 0));
    // A requester not using the map goes to the default HN-I port; unmapped addresses abort.
    ASSERT_TRUE(m.as(rni).write64(GiB + 0x80, 0x66));
    EXPECT_EQ(m.hni.addresses.back(), GiB + 0x80);
    uint64_t v = 0;
    // 3 GiB lies outside both 64 MiB regions, so the read fails.
    EXPECT_FALSE(m.as(rnf).read64(3 * GiB, &v));
    EXPECT_EQ(down.last().texts, std::vector<std::string>{"ABORT"});
    // The configuration space through downstream 2, with no event.
    const size_t events = down.size();
    // 0x50000000 lies in neither programmed region, so the read succeeds only because the
    // configuration window is matched on its own. The 2 it returns is the status value written
    // above.
    ASSERT_TRUE(m.as(rnf).read64(m.cfg.periphbase() + m.handler.nodeAddress(RNSAM_NODE, 0) + kStatus, &v));
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(down.size(), events);
}

TEST(MeshSystemCacheRouting, HnfRegionBecomesOnChipMemory) {
    Mesh m;
    const uint32_t rnf = m.cfg.portIndexOf(RNF_NODE, 0);
    ASSERT_TRUE(m.rnsam(kNonHash0, region(0, GiB)));
    ASSERT_TRUE(m.rnsam(kNonHashIds0, m.id(HNF_NODE, 0)));
    ASSERT_TRUE(m.hnf(0, kSamControl, m.id(SNF_NODE, 2)));
    ASSERT_TRUE(m.rnsam(kStatus, 2));
    EXPECT_EQ(m.ocm.region(0).size, m.cfg.hnfCacheSize()) << "the rebuild defines the region's slice";
    // Bit 10 of the cache control makes the region on-chip memory once the HN-F is powered.
    ASSERT_TRUE(m.hnf(0, kCfgCtl, 1u << 10));
    EXPECT_FALSE(m.ocm.isOcmRegion(0)) << "an HN-F that is off changes nothing";
    ASSERT_TRUE(m.hnf(0, kPwpr, 0x20));
    ASSERT_TRUE(m.hnf(0, kCfgCtl, 1u << 10));
    EXPECT_TRUE(m.ocm.isOcmRegion(0));
    auto* cache = static_cast<meshtest::SystemCacheDouble*>(m.routing.cache());
    // The last call made by the switch: turning a region into on-chip memory also ends its way
    // lock.
    EXPECT_EQ(cache->calls.back(), "waylock 0-");
    const uint64_t a = GiB + 0x7008;
    ASSERT_TRUE(m.as(rnf).write64(a, 0xC0FFEE));
    // A region's slice is addressed by the bus address modulo the slice size.
    EXPECT_EQ(m.ocm.readOcmWord(0, uint32_t(a % m.cfg.hnfCacheSize())), 0xC0FFEEu);
    EXPECT_EQ(m.stored(2, a), 0u) << "the SN never sees it";
    // A reset returns register values; the decoding and the on-chip memory's regions stay.
    const auto regions = m.ocm.regionMap();
    const int32_t route = m.handler.lookupRoute(a);
    m.handler.reapplyAfterReset();
    EXPECT_EQ(m.ocm.regionMap(), regions);
    EXPECT_EQ(m.handler.lookupRoute(a), route);
    // The next page, which no earlier access used, so its route has to be decided after the reset.
    ASSERT_TRUE(m.as(rnf).write64(a + 0x1000, 0x1));
    EXPECT_EQ(m.ocm.readOcmWord(0, uint32_t((a + 0x1000) % m.cfg.hnfCacheSize())), 0x1u) << "still the on-chip memory";
}

TEST(MeshSystemCacheRouting, HashedSnLinesOfOnePageKeepTheirSnAcrossARevocation) {
    Mesh m(true);
    const uint32_t rnf = m.cfg.portIndexOf(RNF_NODE, 0);
    ASSERT_TRUE(m.rnsam(kNonHash0, region(0, GiB)));
    ASSERT_TRUE(m.rnsam(kNonHashIds0, m.id(HNF_NODE, 0)));
    // Three SN-F IDs, 12 bits apart, make the HN-F spread its lines over three SNs instead of one.
    const uint64_t three = m.id(SNF_NODE, 0) | m.id(SNF_NODE, 1) << 12 | m.id(SNF_NODE, 2) << 24 | uint64_t(1) << 36 |
                           uint64_t(40) << 40 | uint64_t(41) << 48;
    ASSERT_TRUE(m.hnf(0, kSamControl, three));
    ASSERT_TRUE(m.rnsam(kStatus, 2));
    // Both lines lie in the 4 KiB page at 1 GiB + 0x5000, so a route remembered per page would
    // send one of them to the wrong SN.
    const uint64_t lineA = GiB + 0x5000, lineB = lineA + 0x100;
    uint8_t mode = 0;
    const uint32_t snA = m.handler.targetSnfHashed(lineA, mode), snB = m.handler.targetSnfHashed(lineB, mode);
    // If both lines hashed to the same SN, the checks below would pass without proving anything.
    ASSERT_NE(snA, snB);
    ASSERT_TRUE(m.as(rnf).write64(lineA, 0xA1));
    EXPECT_EQ(m.stored(snA, lineA), 0xA1u);
    m.routing.announceBusMapChange();
    uint64_t v = 0;
    // Line B is read first on purpose. Were its route kept for the whole page, the following read
    // of line A would go to snB and return 0 instead of 0xA1.
    ASSERT_TRUE(m.as(rnf).read64(lineB, &v));
    ASSERT_TRUE(m.as(rnf).read64(lineA, &v));
    EXPECT_EQ(v, 0xA1u) << "line A is read back from the SN that holds it";
    ASSERT_TRUE(m.as(rnf).write64(lineB, 0xB2));
    EXPECT_EQ(m.stored(snB, lineB), 0xB2u);
    // Line B must be absent from line A's SN, which rules out a write that reached both.
    EXPECT_EQ(m.stored(snA, lineB), 0u);
}
