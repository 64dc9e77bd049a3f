// The mesh's request decoding and routing, each against a baseline measured in the same run:
// D1 routeRequest + targetSnfHashed over 14 regions with an 8-HN-F group against one
//    std::map::upper_bound over the same keys (<= 4x, no allocation);
// D2 a second read of a page through the cache double's routing and "snf_mapper" against the
//    same read through a plain mapper with a constant remap (<= 1.1x: the decision is cached);
// D3 a request-node map rebuild with 14 regions against one with 7 (at most 2x: linear or better).
// BM_Ratios reports the ratios.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "../interconnect/mesh/tests/mesh_test_text.h"
#include "../interconnect/mesh/tests/system_cache_double.h"
#include "hln310/register_handler.h"
#include "hln310/system_cache_routing.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/transaction_generator.h"
#include "vp_testing/child_process.h"

#include "allocation_count.h"
#include "best_time.h"

using bench::bestNs;
using bench::gAllocations;

using namespace HLN310Interconnect;

namespace {

constexpr uint64_t kRegion = 0x4000000; // 64 MiB

// Eight HN-F, three SN-F, an RN-F and an HN-I; RNSAM 0 holds `regions` regions: up to ten
// non-hashed HN-F regions and four group regions, the first an 8-HN-F group.
struct Mesh {
    explicit Mesh(uint32_t regions) {
        const auto dev = meshDevice;
        std::string nodes;
        for (int h = 0; h < 4; ++h)
            nodes += meshCrosspoint(h, 0, dev("HNF", 2 * h), dev(h < 3 ? "SNF" : "RNF", 2 * h + 1)) + ", ";
        for (int h = 4; h < 8; ++h)
            nodes += meshCrosspoint(h - 4, 1, dev("HNF", 2 * h), h == 4 ? dev("HNI", 2 * h + 1) : std::string()) +
                     (h < 7 ? ", " : "");
        // The file only while it is read: the mesh of the whole run is never torn down.
        vp_testing::TempDir dir;
        dir.write("mesh.yml", "{ spec: { size: { x: 4, y: 2 } },\n nodes: [ " + nodes + " ] }");
        std::ostringstream err;
        cfg.setRevision(1);
        if (!cfg.readMeshFile(dir.file("mesh.yml"), "", err))
            throw std::runtime_error(err.str());
        handler.buildMesh(cfg, err);
        RNSAMComponentBase& r = *handler.nodes().rnsamNodes[0];
        // type 0 HN-F, 1 HN-I; 2^(size + 26) bytes at base.
        auto descriptor = [](uint64_t base, uint32_t size, uint32_t type) {
            return 1 | type << 2 | uint64_t(size) << 4 | (base >> 26) << 9;
        };
        auto put = [](Register* reg, uint32_t half, uint64_t v) { reg->set(reg->get() | v << (32 * (half & 1))); };
        auto id = [&](uint32_t kind, uint32_t i) { return uint64_t(cfg.nodeIdByIndex(kind, i)); };
        const uint32_t groups = std::min<uint32_t>(4, (regions + 1) / 2), plain = std::min<uint32_t>(10, regions - groups);
        uint64_t base = 0x100000000ull;
        // Group 0 hashes the eight HN-F over 512 MiB; the other groups and the non-hashed
        // regions each send 64 MiB to the HN-I.
        for (uint32_t g = 0; g < groups; ++g, base += 8 * kRegion)
            put(r.sysCacheGroupRegionRegister(g / 2), g, descriptor(base, g ? 0 : 3, g ? 1 : 0));
        r.hnCountRegister()->set(8 | (groups > 1 ? 1 << 8 : 0) | (groups > 2 ? 1 << 16 : 0) | (groups > 3 ? 1 << 24 : 0));
        r.hnNodeIdRegister(0)->set(id(HNF_NODE, 0) | id(HNF_NODE, 1) << 12 | id(HNF_NODE, 2) << 24 | id(HNF_NODE, 3) << 36);
        r.hnNodeIdRegister(1)->set(id(HNF_NODE, 4) | id(HNF_NODE, 5) << 12 | id(HNF_NODE, 6) << 24 | id(HNF_NODE, 7) << 36);
        for (uint32_t g = 1; g < 4; ++g)
            r.hnNodeIdRegister(2 * g)->set(id(HNI_NODE, 0));
        for (uint32_t i = 0; i < plain; ++i, base += kRegion) {
            put(r.nonHashMemRegionRegister(i / 2), i, descriptor(base, 0, 1));
            Register* t = r.nonHashTargetNodeIdRegister(i / 4);
            t->set(t->get() | id(HNI_NODE, 0) << (12 * (i % 4)));
        }
        for (uint32_t h = 0; h < 8; ++h) {
            Register* c = &handler.hnfSamControl[h]; // the handler's, in the HN-F's bank
            c->set(uint64_t(cfg.nodeIdByIndex(SNF_NODE, 0)) | uint64_t(cfg.nodeIdByIndex(SNF_NODE, 1)) << 12 |
                        uint64_t(cfg.nodeIdByIndex(SNF_NODE, 2)) << 24 | uint64_t(1) << 36 | uint64_t(30) << 40 | uint64_t(31) << 48);
            handler.onHnfSamControlWrite(h);
        }
        handler.rnsamStatus[0].set(2);
        rebuild();
        requester = cfg.portIndexOf(RNF_NODE, 0);
    }
    void rebuild() {
        handler.resetDecoding();
        handler.onRnsamStatusWrite(0);
    }
    hln310_configuration cfg;
    hln310_register_handler handler;
    uint32_t requester = 0;
};

// Requests through the cache double, its routing and "snf_mapper" to a memory slave, and the
// same through one plain mapper whose remap always answers output 0.
struct Routed {
    Routed() {
        routing.firstIoPort = 1;
        // The configuration space away from the memory the reads go to (its default is at 0).
        routing.configBase = 0x50000000;
        routing.createCacheComponents(owner, nullptr, {{"num_master_io_ports", "0"}}, new meshtest::SystemCacheDoubleFactory);
        routing.setSam(&sam);
        mfw::ComponentBase& cache = *routing.cache();
        cache.findPort("home").connectTo(*routing.homeInput());
        routing.slaveOutput(0)->connectTo(memory->pvbus_s);
        memory->setAccess(0, uint64_t(1) << 32, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        master.pvbus_m.connectTo(cache.findPort("upstream"));
        gen = master.control.createTransactionGenerator();

        mfw::QZSComponentFactory* f = pv::makePVBusMapperFactory();
        plain.reset(static_cast<pv::PVBusMapper*>(f->instantiate("bench.plain", nullptr, mfw::Params())));
        f->release();
        plain->control.connectTo(plainControl);
        plainControl.remap.bindFunction([](pv::RemapRequest&) { return 0u; });
        plain->masterPort(0).connectTo(plainMemory->pvbus_s);
        plainMemory->setAccess(0, uint64_t(1) << 32, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        plainMaster.pvbus_m.connectTo(plain->slavePort(0));
        plainGen = plainMaster.control.createTransactionGenerator();
    }
    struct HomeSam : SamInterface {
        uint32_t routeRequest(uint64_t, uint32_t) override { return 0; }
        uint32_t targetSnf(uint64_t) override { return 0; }
        uint32_t targetSnfHashed(uint64_t, uint8_t& m) override {
            m = 0;
            return 0;
        }
        int32_t lookupRoute(uint64_t) override { return 0; }
        int32_t lookupRegion(uint64_t) override { return 0; }
        uint32_t lookupTargetType(uint64_t) override { return HNF_NODE; }
    } sam;
    mfw::Component owner{"bench.mesh", nullptr};
    system_cache_cml routing;
    std::unique_ptr<pv::BusSlave> memory{pv::BusSlave::create("bench.sn", nullptr, uint64_t(1) << 32, 16)};
    std::unique_ptr<pv::BusSlave> plainMemory{pv::BusSlave::create("bench.ram", nullptr, uint64_t(1) << 32, 16)};
    std::unique_ptr<pv::PVBusMapper> plain;
    pv::PVBusMapperControl plainControl;
    pv::BusMaster master{"bench.rn", nullptr}, plainMaster{"bench.rn2", nullptr};
    pv::TransactionGenerator *gen = nullptr, *plainGen = nullptr;
};

Mesh& fourteen() {
    static Mesh* m = new Mesh(14);
    return *m;
}

// Addresses spread over every region.
std::vector<uint64_t> addresses(const Mesh& m) {
    std::vector<uint64_t> a;
    for (const auto& [start, value] : m.handler.routeMap().ranges())
        if (value != -1)
            for (uint64_t k = 0; k < 64; ++k)
                a.push_back(start + k * 0x10040);
    return a;
}

void BM_Decode(benchmark::State& state) {
    Mesh& m = fourteen();
    const std::vector<uint64_t> a = addresses(m);
    size_t i = 0;
    for (auto _ : state) {
        uint8_t mode = 0;
        const uint64_t x = a[i++ % a.size()];
        benchmark::DoNotOptimize(m.handler.routeRequest(x, m.requester));
        benchmark::DoNotOptimize(m.handler.targetSnfHashed(x, mode));
    }
}
BENCHMARK(BM_Decode);

void BM_Rebuild(benchmark::State& state) {
    Mesh m(uint32_t(state.range(0)));
    for (auto _ : state)
        m.rebuild();
}
BENCHMARK(BM_Rebuild)->Arg(7)->Arg(14);

void BM_Ratios(benchmark::State& state) {
    Mesh& m = fourteen();
    Mesh seven(7);
    const std::vector<uint64_t> a = addresses(m);
    std::map<uint64_t, int32_t> keys(m.handler.routeMap().ranges().begin(), m.handler.routeMap().ranges().end());
    Routed r;
    uint64_t v = 0;
    if (!r.gen->write64(0x1008, 0x5A) || !r.gen->read64(0x1008, &v) || v != 0x5A || !r.plainGen->read64(0x1000, &v)) {
        state.SkipWithError("a routed read did not reach the memory");
        return;
    }
    for (auto _ : state) {
        // The two sides take 100 short turns of 10,000 calls, each keeping its best, so that a
        // slow stretch of the shared core falls on both.
        const auto d1 = bench::bestNsTurns(
            10000, 100,
            [&](int i) {
                uint8_t mode = 0;
                const uint64_t x = a[size_t(i) % a.size()];
                benchmark::DoNotOptimize(m.handler.routeRequest(x, m.requester));
                benchmark::DoNotOptimize(m.handler.targetSnfHashed(x, mode));
            },
            [&](int i) { benchmark::DoNotOptimize(keys.upper_bound(a[size_t(i) % a.size()])); });
        const double decode = d1[0], lookup = d1[1];
        const long before = gAllocations.load();
        for (size_t i = 0; i < a.size(); ++i) {
            uint8_t mode = 0;
            benchmark::DoNotOptimize(m.handler.routeRequest(a[i], m.requester) + m.handler.targetSnfHashed(a[i], mode));
        }
        const double decodeAllocations = double(gAllocations.load() - before) / double(a.size());
        auto* cache = static_cast<meshtest::SystemCacheDouble*>(r.routing.cache());
        const uint64_t remapsBefore = cache->remaps;
        const double routed = bestNs(200000, [&](int) { r.gen->read64(0x1008, &v); });
        state.counters["D2_cache_remaps_during_second_reads(0)"] = double(cache->remaps - remapsBefore);
        const double direct = bestNs(200000, [&](int) { r.plainGen->read64(0x1008, &v); });
        const double rebuild14 = bestNs(2000, [&](int) { m.rebuild(); });
        const double rebuild7 = bestNs(2000, [&](int) { seven.rebuild(); });
        state.counters["D1_decode_vs_map_upper_bound(<=4)"] = decode / lookup;
        state.counters["D1_allocations_per_decode(0)"] = decodeAllocations;
        state.counters["D1_decode_ns"] = decode;
        state.counters["D1_map_upper_bound_ns"] = lookup;
        state.counters["D2_routed_second_read_vs_plain_mapper(<=1.1)"] = routed / direct;
        state.counters["D3_rebuild_14_vs_7_regions(<=2)"] = rebuild14 / rebuild7;
        state.counters["groups_of_the_14"] = double(m.handler.targetGroups().size());
        state.counters["groups_of_the_7"] = double(seven.handler.targetGroups().size());
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
