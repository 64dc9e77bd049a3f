// The SMMUv3 component on the bus: P4 a 64-byte read through a translating SMMU once its route
// is cached against the same read through an SMMU in global bypass (target <= 1.5x) and a read
// straight on the RAM; P6 building one component (64 "tbu" mappers) against building one
// PVBusModifierx2 (reported).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "best_time.h"
#include "gen/bus_protocols.h"
#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3wrx/smmuv3wrx.h"

namespace {

constexpr uint64_t kRam = 0x100000, kTable = 0x2000, kCd = 0x4000, kTtb = 0x10000, kPage = 0x80000;
constexpr uint64_t kVa = 0x40203000;

mfw::Params parameters() {
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["separate_tw_msi_qs_port"] = "false";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 19) | (1u << 13) | (1u << 24));
    p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
    return p;
}

// device -> SMMU -> RAM, software on the register port; StreamID 3 for every transaction.
struct Rig {
    std::unique_ptr<pv::BusMaster> device{new pv::BusMaster("bench.dev", nullptr)};
    std::unique_ptr<pv::BusMaster> cpu{new pv::BusMaster("bench.cpu", nullptr)};
    std::unique_ptr<pv::BusMaster> direct{new pv::BusMaster("bench.direct", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("bench.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, kRam, 3)};
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu{new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", nullptr, parameters())};
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    pv::TransactionGenerator *dev, *sw, *raw;

    Rig() {
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        decoder->mapRange(0, kRam - 1, 0, kRam - 1)->connectTo(ram->pvbus_s);
        device->pvbus_m.connectTo(smmu->pvbus_s[0]);
        smmu->pvbus_m[0].connectTo(decoder->pvbus_s);
        cpu->pvbus_m.connectTo(smmu->pvbus_control_s);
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
    }
    void translating() {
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
        Rig bypass;
        bypass.dev->readBurst(0x5000, buf, 3, 8, false, nullptr);
        const double ns_bypass =
            bench::bestNs(200000, [&] { benchmark::DoNotOptimize(bypass.dev->readBurst(0x5000, buf, 3, 8, false, nullptr)); });
        const double ns_direct =
            bench::bestNs(200000, [&] { benchmark::DoNotOptimize(bypass.raw->readBurst(0x5000, buf, 3, 8, false, nullptr)); });
        Rig translated;
        translated.translating();
        const bool ok = translated.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        const double ns_hit =
            bench::bestNs(200000, [&] { benchmark::DoNotOptimize(translated.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); });

        const double ns_component = bench::bestNs(20, [] {
            SMMUv3WRX::SMMUv3WRX_t c("bench.build", nullptr, parameters());
            benchmark::DoNotOptimize(&c);
        });
        const double ns_mapper = bench::bestNs(2000, [] {
            pv::PVBusMapper m("bench.tbu", nullptr, 1, 2, mfw::Params());
            benchmark::DoNotOptimize(&m);
        });
        state.counters["P4_hit_vs_gbpa_bypass(<=1.5)"] = ns_hit / ns_bypass;
        state.counters["P4_hit_vs_direct"] = ns_hit / ns_direct;
        state.counters["P6_component_vs_modifierx2"] = ns_component / ns_mapper;
        state.counters["ns_hit"] = ns_hit;
        state.counters["ns_bypass"] = ns_bypass;
        state.counters["ns_direct"] = ns_direct;
        state.counters["ns_component"] = ns_component;
        state.counters["ns_modifierx2"] = ns_mapper;
        state.counters["translated_read_ok"] = ok ? 1 : 0;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
