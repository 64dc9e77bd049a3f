// The SMMUv3 counter groups on the translated path, side by side in one run: P1 a TLB-hit
// translated 64-byte read with `pmu` set and no counter enabled against `pmu` empty (target
// <= 1.05x); P2 the same with one event-1 counter active against the P1 baseline (target <= 2x);
// P4 a counter group register read against an architected register read (target <= 1.5x); and
// the heap allocations per counted access (target 0).
#include <benchmark/benchmark.h>

#include <memory>

#include "allocation_count.h"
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

mfw::Params parameters(const char* pmu) {
    mfw::Params p;
    p["pmu"] = pmu;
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
    std::unique_ptr<SMMUv3WRX::SMMUv3WRX_t> smmu;
    Quorvel_Top_NMS::SMMUv3WRXIdentifyProtocol_93 id;
    pv::TransactionGenerator *dev, *sw, *raw;

    explicit Rig(const char* pmu) : smmu(new SMMUv3WRX::SMMUv3WRX_t("bench.smmu", nullptr, parameters(pmu))) {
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
        Rig plain(""), idle("distributed-1"), counting("distributed-1");
        for (Rig* r : {&plain, &idle, &counting}) {
            r->translating();
            r->dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        }
        // TBU0's counter 0 counts every transaction of every StreamID.
        counting.sw->write32(0x42400, (1u << 29) | 1);
        counting.sw->write32(0x42A00, 0xFFFFFFFF);
        counting.sw->write32(0x42C00, 1);
        counting.sw->write32(0x42E04, 1);
        auto hit = [&](Rig& r) {
            return bench::bestNs(200000, [&] { benchmark::DoNotOptimize(r.dev->readBurst(kVa, buf, 3, 8, false, nullptr)); });
        };
        const double ns_plain = hit(plain), ns_idle = hit(idle), ns_counting = hit(counting);
        const long before = bench::gAllocations.load();
        for (int i = 0; i < 1000; ++i) counting.dev->readBurst(kVa, buf, 3, 8, false, nullptr);
        const double allocations = double(bench::gAllocations.load() - before) / 1000.0;
        uint32_t v = 0;
        const double ns_arch = bench::bestNs(200000, [&] { benchmark::DoNotOptimize(idle.sw->read32(0x2C, &v)); });
        const double ns_pmcg = bench::bestNs(200000, [&] { benchmark::DoNotOptimize(idle.sw->read32(0x42E04, &v)); });
        counting.sw->read32(0x52000, &v);
        state.counters["P1_idle_pmu_vs_no_pmu(<=1.05)"] = ns_idle / ns_plain;
        state.counters["P2_counting_vs_no_pmu(<=2)"] = ns_counting / ns_plain;
        state.counters["P4_pmcg_read_vs_arch_read(<=1.5)"] = ns_pmcg / ns_arch;
        state.counters["allocations_per_counted_access(0)"] = allocations;
        state.counters["ns_no_pmu"] = ns_plain;
        state.counters["ns_counting"] = ns_counting;
        state.counters["counted"] = v;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
