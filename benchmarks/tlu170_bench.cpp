// The TLU_170 product against the plain SMMUv3 component: Q1 a 64-byte read through a cached
// translation (admission, StreamID widening and the default output transform on top) against the
// same read and tables through the plain component (target <= 1.1x, no allocation per read); Q3 a
// TCU_CFG read against an SMMU_CR0 read, both through the register port (target <= 1.5x).
#include <benchmark/benchmark.h>

#include <memory>

#include "allocation_count.h"
#include "best_time.h"
#include "gen/bus_protocols.h"
#include "gen/factory_registry.h"
#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "tlu170/tlu170.h"

namespace {

constexpr uint64_t kRam = 0x100000, kTable = 0x2000, kCd = 0x4000, kTtb = 0x10000, kPage = 0x80000;
constexpr uint64_t kVa = 0x40203000;

// The product's identity, given to the plain component as its parameters.
mfw::Params plainParameters() {
    mfw::Params p{{"number_of_ports", "1"}};
    std::string messages;
    TLU170::apply_product_configuration(p, messages);
    return p;
}

// device -> SMMU -> RAM, software on the register port; StreamID 3 for every transaction.
struct Rig {
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("bench.dev", nullptr)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("bench.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> direct{new pv::BusMaster("bench.direct", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("bench.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    pv::TransactionGenerator *dev, *sw, *raw;

    explicit Rig(bool product) {
        if (product) {
            mfw::ComponentFactory* f = makeTLU170Factory();
            smmu.reset(static_cast<SMMUv3WRX::SMMUv3WRX_t*>(f->instantiate("bench.smmu", nullptr, {{"number_of_ports", "1"}})));
            f->release();
        } else {
            smmu.reset(new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", nullptr, plainParameters()));
        }
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        decoder->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        device->pvbus_m.connectTo(*smmu->lookupPort("tbs_pvbus_s[0]"));
        smmu->lookupPort("tbm_pvbus_m[0]")->connectTo(decoder->pvbus_s);
        smmu->lookupPort("qtw_pvbus_m")->connectTo(ram->pvbus_s);
        cpu->pvbus_m.connectTo(*smmu->lookupPort("prog_pvbus_s"));
        direct->pvbus_m.connectTo(ram->pvbus_s);
        id.identify.bindFunction([](unsigned, const pv::TransactionAttributes*, bool* ns, unsigned* sid,
                                    unsigned* ssid) {
            *ns = true;
            *sid = 3;
            *ssid = 0xFFFFFFFFu;
        });
        smmu->identify.connectTo(id);
        dev = device->control.createTransactionGenerator();
        sw = cpu->control.createTransactionGenerator();
        raw = direct->control.createTransactionGenerator();
        smmu->controlInit();
        smmu->controlReset(0);
        raw->write64(kTable + 64 * 3, 1 | (5ull << 1) | kCd);
        raw->write64(kCd, 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1u << 30) | (1ull << 31) | (5ull << 32) |
                              (1ull << 41) | (0x42ull << 48));
        raw->write64(kCd + 8, kTtb);
        raw->write64(kCd + 24, 0xFF00);
        raw->write64(kTtb, (kTtb + 0x1000) | 3);
        raw->write64(kTtb + 0x1000 + 8, (kTtb + 0x2000) | 3);
        raw->write64(kTtb + 0x2000 + 8, (kTtb + 0x3000) | 3);
        raw->write64(kTtb + 0x3000 + 24, kPage | (1u << 10) | (3u << 8) | (1u << 6) | (1u << 2) | 3);
        sw->write32(0x80, uint32_t(kTable));
        sw->write32(0x84, 0);
        sw->write32(0x88, 4);
        sw->write32(0x20, 1);
    }
};

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        uint64_t buf[8];
        Rig plain(false), product(true);
        const bool ok = plain.dev->readBurst(kVa, buf, 3, 8, false, nullptr) &&
                        product.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        const double ns_plain =
            bench::bestNs(200000, [&] { benchmark::DoNotOptimize(plain.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); });
        const long before = bench::gAllocations.load();
        const double ns_product = bench::bestNs(
            200000, [&] { benchmark::DoNotOptimize(product.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); });
        const double allocations = double(bench::gAllocations.load() - before) / (5 * 200000.0);
        uint32_t v = 0;
        const double ns_cfg = bench::bestNs(200000, [&] { benchmark::DoNotOptimize(product.sw->read32(0x8E08, &v)); });
        const bool cfg_ok = v == 0x2000;
        const double ns_cr0 = bench::bestNs(200000, [&] { benchmark::DoNotOptimize(product.sw->read32(0x20, &v)); });
        state.counters["Q1_tlu170_hit_vs_smmuv3_hit(<=1.1)"] = ns_product / ns_plain;
        state.counters["Q1_allocations_per_read(0)"] = allocations;
        state.counters["Q3_tcu_cfg_vs_smmu_cr0(<=1.5)"] = ns_cfg / ns_cr0;
        state.counters["ns_tlu170_hit"] = ns_product;
        state.counters["ns_smmuv3_hit"] = ns_plain;
        state.counters["ns_tcu_cfg"] = ns_cfg;
        state.counters["ns_smmu_cr0"] = ns_cr0;
        state.counters["translated_reads_ok"] = ok && cfg_ok ? 1 : 0;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
