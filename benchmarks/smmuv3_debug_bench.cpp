// The SMMUv3 registers for debuggers: D1 a debugger read of SMMU_CR0 through the register view
// against a read of SMMU_CR0 on the register port with traces off (target <= 2x); D2 the
// description walk that fills the view at init against building the component (reported).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "best_time.h"
#include "pv/bus_master.h"
#include "smmu/huve_register_interface.h"
#include "smmuv3/debug_description.h"
#include "smmuv3wrx/smmuv3wrx.h"

namespace {

mfw::Params parameters() {
    mfw::Params p;
    p["number_of_ports"] = "1";
    p["SMMU_AIDR"] = "0";
    p["SMMU_IDR0"] = std::to_string((1u << 1) | (1u << 0) | (3u << 2) | (1u << 27) | (1u << 13) | (1u << 24) |
                                    (1u << 15));
    p["SMMU_IDR1"] = std::to_string((16u << 0) | (8u << 6) | (8u << 16) | (8u << 21));
    // Parameters are passed as decimal text: 5 | 16 is 21, so the value handed over is "21".
    p["SMMU_IDR5"] = std::to_string(5 | (1u << 4));
    return p;
}

// Finds a register by exact name: one call fills up to 1000 records, and the scan stops at the
// count that call reported. An unmatched name gives 0, with no separate error. The lookup runs
// once, before the timing, so its linear cost stays out of D1.
uint32_t regNumberOf(mfw::HUVEBase& huve, const char* name) {
    std::vector<vrtapi::HUVERegInfo_t> all(1000);
    uint32_t n = 0;
    huve.HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 1000, &n, all.data());
    for (uint32_t i = 0; i < n; ++i)
        if (std::strcmp(all[i].name, name) == 0) return all[i].regNumber;
    return 0;
}

void BM_Ratios(benchmark::State& state) {
    for (auto _ : state) {
        SMMUv3WRX::SMMUv3WRX_t smmu("bench.smmu", nullptr, parameters());
        pv::BusMaster cpu("bench.cpu", nullptr);
        cpu.pvbus_m.connectTo(smmu.pvbus_control_s);
        pv::TransactionGenerator* sw = cpu.control.createTransactionGenerator();
        smmu.controlConfigure(parameters());
        smmu.controlInit();
        smmu.controlReset(0);
        // Leaves a known nonzero value in the register that both timed reads fetch; the check
        // through the view below expects this 1.
        sw->write32(0x20, 0x1);  // SMMUEN
        mfw::HUVEBase& huve = *smmu.debugObject();
        vrtapi::HUVEReg_t q;
        q.regNumber = regNumberOf(huve, "SMMU_CR0");
        uint32_t got = 0;
        // One untimed read checks both the status and the low byte. A failure doesn't stop the
        // run: it shows as view_read_ok = 0, and the D1 figures then mean nothing.
        const bool view_ok = huve.HUVERegRead(1, &q, &got, 1) == vrtapi::HUVE_STATUS_OK && q.bytes[0] == 1;
        const double ns_view = bench::bestNs(200000, [&] {
            benchmark::DoNotOptimize(huve.HUVERegRead(1, &q, &got, 1));
        });
        uint32_t v = 0;
        const double ns_bus = bench::bestNs(200000, [&] { benchmark::DoNotOptimize(sw->read32(0x20, &v)); });

        // Each round starts from a new base and an empty view, so records never pile up across
        // rounds. Building and destroying both is part of the measured time.
        const double ns_walk = bench::bestNs(50, [&] {
            mfw::HUVEBase fresh;
            SMMU::HUVERegisterInterface view(fresh);
            smmuv3::describe_registers(smmu.model().features(), view);
            benchmark::DoNotOptimize(view.records());
        });
        // Times the constructor, the destructor and the making of the parameters, but no
        // configure, init or reset.
        const double ns_component = bench::bestNs(20, [] {
            SMMUv3WRX::SMMUv3WRX_t c("bench.build", nullptr, parameters());
            benchmark::DoNotOptimize(&c);
        });
        state.counters["D1_view_read_vs_bus_read(<=2)"] = ns_view / ns_bus;
        state.counters["D2_walk_vs_construction(report)"] = ns_walk / ns_component;
        state.counters["ns_view_read"] = ns_view;
        state.counters["ns_bus_read"] = ns_bus;
        state.counters["ns_walk"] = ns_walk;
        state.counters["ns_component"] = ns_component;
        state.counters["view_read_ok"] = view_ok ? 1 : 0;
    }
}
// One iteration is enough, since bestNs repeats the work itself; another would overwrite the
// counters, not average them.
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
