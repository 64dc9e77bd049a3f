// The control-processor power kits' hot paths against baselines measured in the same run.
//
// Ratios reported as counters:
//   ratio_to_bare_slave   4-byte SCP register read through the kit's window (decoder, bus
//                         slave, register decode) / a read of a bare bus slave whose device
//                         answers a constant (goal <= 2)
//   ratio_quiet_to_traced CORECLK_CTRL write at diagnostics 0 / the same write at diagnostics 4
//                         (goal: well below 1)
//   allocs_per_quiet_write heap allocations of one write at diagnostics 0 (goal 0: no text built)
//   ratio_unit_to_block   32-bit read of a policy unit register through the system block's window
//                         / a read of the block's own PPUCLK_CTRL on the same path (goal <= 1.3)
//   ratio_quiet / ratio_traced  mode-changing PPU_PWPR write (listener accepting) / a PPU_PMER
//                         store, without a trace subscriber and with one on every unit source
//   allocs_per_policy_write heap allocations of one policy write without a subscriber (goal 0)
//   ratio_pwpr_to_pwcr    PowerPolicyUnit PPU_PWPR writes alternating ON and OFF / plain PPU_PWCR
//                         writes in the same unit (goal <= 3); allocs_per_pwpr_write (goal 0)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <new>

#include "clocks_harness.h"
#include "gen/component_shell.h"
#include "mfw/component_trace.h"
#include "power/cluster_pik.h"
#include "power/control_kits.h"
#include "power/ppu.h"
#include "rzo/trace_interface.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"

#include "allocation_count.h"

using bench::gAllocations;

namespace {

using Clock = std::chrono::steady_clock;

template <class F> double nsPerCall(F&& f, std::size_t n = 1000000) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) f(i);
    auto t1 = Clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / double(n);
}

template <class F> double bestOf(F&& f, int rounds = 5) {
    double best = 1e18;
    for (int k = 0; k < rounds; ++k) best = std::min(best, nsPerCall(f));
    return best;
}

struct ScpRig {
    ScpRig() : bench((power::linkModels(), "PIK_SCP_WYQ_204")) {
        bench.start();
        bus = &bench.bus("pvbus_s");
        bench.control.message.bindFunction([](const std::string&, int) {});
    }
    void setDiagnostics(int64_t level) { bench.as<power::ControlKit>().parameter_write_func(0x10000000, &level); }
    clocks_test::Bench bench;
    pv::TransactionGenerator* bus = nullptr;
};

ScpRig& scp() {
    static ScpRig* r = new ScpRig;
    return *r;
}

// The baseline: a bus slave of the window's size whose device answers a constant.
struct BareSlave {
    BareSlave() : slave(pv::BusSlave::create("bench.bare", nullptr, 0x10000, 4)), master("bench.cpu", nullptr) {
        device.read.bindFunction([](pv::ReadTransaction t) {
            gen::setData32(t, 0x101);
            return pv::Tx_Result::OK;
        });
        device.write.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result::OK; });
        device.debugRead.bindFunction([](pv::ReadTransaction t) {
            gen::setData32(t, 0x101);
            return pv::Tx_Result::OK;
        });
        device.debugWrite.bindFunction([](pv::WriteTransaction) { return pv::Tx_Result::OK; });
        slave->device.connectTo(device);
        slave->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        master.pvbus_m.connectTo(slave->pvbus_s);
        bus = master.control.createTransactionGenerator();
    }
    pv::BusSlave* slave;
    pv::Device device;
    pv::BusMaster master;
    pv::TransactionGenerator* bus;
};

BareSlave& bare() {
    static BareSlave* b = new BareSlave;
    return *b;
}

void BM_ScpRegisterRead(benchmark::State& state) {
    ScpRig& r = scp();
    BareSlave& b = bare();
    uint32_t v = 0;
    for (auto _ : state) {
        r.bus->read32(0x810, &v);
        benchmark::DoNotOptimize(v);
    }
    const double mine = bestOf([&](std::size_t) {
        r.bus->read32(0x810, &v);
        benchmark::DoNotOptimize(v);
    });
    const double base = bestOf([&](std::size_t) {
        b.bus->read32(0x810, &v);
        benchmark::DoNotOptimize(v);
    });
    state.counters["ns_per_read"] = mine;
    state.counters["bare_slave_ns"] = base;
    state.counters["ratio_to_bare_slave"] = mine / base;
}
BENCHMARK(BM_ScpRegisterRead);

void BM_CoreClockWriteQuietAndTraced(benchmark::State& state) {
    ScpRig& r = scp();
    auto write = [&](std::size_t i) { r.bus->write32(0x810, 1 + (i & 1)); };
    r.setDiagnostics(0);
    for (auto _ : state) write(0);
    const uint64_t before = gAllocations;
    for (std::size_t i = 0; i < 1000; ++i) write(i);
    const double allocs = double(gAllocations - before) / 1000.0;
    const double quiet = bestOf(write);
    r.setDiagnostics(4);
    const double traced = bestOf(write, 3);
    r.setDiagnostics(0);
    state.counters["quiet_ns"] = quiet;
    state.counters["traced_ns"] = traced;
    state.counters["ratio_quiet_to_traced"] = quiet / traced;
    state.counters["allocs_per_quiet_write"] = allocs;
}
BENCHMARK(BM_CoreClockWriteQuietAndTraced);

struct SystemRig {
    SystemRig() : bench((power::linkModels(), "PIK_System_WYQ_204")) {
        bench.start();
        bus = &bench.bus("pvbus_s");
        bench.control.message.bindFunction([](const std::string&, int) {});
    }
    PPUv1NS::PPUv1& logicUnit() {
        for (mfw::ComponentBase* c : bench.as<gen::ComponentShell>().childComponents())
            if (c->getName() == "ppu_sys_logic") return dynamic_cast<PPUv1NS::PPUv1&>(*c);
        throw std::logic_error("no logic unit");
    }
    clocks_test::Bench bench;
    pv::TransactionGenerator* bus = nullptr;
};

SystemRig& sys() {
    static SystemRig* r = new SystemRig;
    return *r;
}

void BM_UnitReadThroughSystemWindow(benchmark::State& state) {
    SystemRig& r = sys();
    uint32_t v = 0;
    auto unit = [&](std::size_t) {
        r.bus->read32(0x1034, &v);
        benchmark::DoNotOptimize(v);
    };
    auto own = [&](std::size_t) {
        r.bus->read32(0x800, &v);
        benchmark::DoNotOptimize(v);
    };
    for (auto _ : state) unit(0);
    const double mine = bestOf(unit), base = bestOf(own);
    state.counters["unit_ns"] = mine;
    state.counters["block_register_ns"] = base;
    state.counters["ratio_unit_to_block"] = mine / base;
}
BENCHMARK(BM_UnitReadThroughSystemWindow);

// One block built by type name, started, its messages dropped.
struct TypeRig {
    explicit TypeRig(const char* type) : bench((power::linkModels(), type)) {
        bench.start();
        bus = &bench.bus("pvbus_s");
        bench.control.message.bindFunction([](const std::string&, int) {});
    }
    clocks_test::Bench bench;
    pv::TransactionGenerator* bus = nullptr;
};

// ppu_core0's page through the mapper on a cached route against the block's own CAP.
void BM_CorePageReadThroughMapper(benchmark::State& state) {
    static TypeRig* r = new TypeRig("Vanda3_PIK_Cluster");
    auto& block = r->bench.as<Quorvel_Top_NMS::Component__Vanda3_PIK_Cluster>();
    uint32_t v = 0;
    auto unit = [&](std::size_t) {
        r->bus->read32(0x2008, &v);
        benchmark::DoNotOptimize(v);
    };
    auto own = [&](std::size_t) {
        r->bus->read32(0xFBC, &v);
        benchmark::DoNotOptimize(v);
    };
    for (auto _ : state) unit(0);
    const uint64_t before = block.remapCalls();
    const double mine = bestOf(unit), base = bestOf(own);
    state.counters["unit_ns"] = mine;
    state.counters["cap_ns"] = base;
    state.counters["ratio_unit_to_cap"] = mine / base;
    state.counters["remaps_per_1000_reads"] = double(block.remapCalls() - before) * 1000.0 / 5e6;
}
BENCHMARK(BM_CorePageReadThroughMapper);

void nothing(void*, const RZO::v1::EventClass*, const uint8_t*) {}

void BM_PolicyWriteAgainstStore(benchmark::State& state) {
    SystemRig& r = sys();
    auto policy = [&](std::size_t i) { r.bus->write32(0x1000, (i & 1) ? 0x0 : 0x8); };
    auto store = [&](std::size_t i) { r.bus->write32(0x1004, uint32_t(i & 1)); };
    for (auto _ : state) policy(0);
    policy(1);
    const uint64_t before = gAllocations;
    for (std::size_t i = 0; i < 1000; ++i) policy(i);
    const double allocs = double(gAllocations - before) / 1000.0;
    const uint64_t beforeStore = gAllocations;
    for (std::size_t i = 0; i < 1000; ++i) store(i);
    state.counters["allocs_per_store"] = double(gAllocations - beforeStore) / 1000.0;
    const double quiet = bestOf(policy), quietBase = bestOf(store);
    // One subscriber on every source of the unit.
    mfw::ComponentTrace& trace = r.logicUnit().debugView().componentTrace();
    std::vector<RZO::v1::EventClass*> classes;
    for (const char* n : {"PPU_RegRead", "PPU_RegWrite", "PPU_WriteToReadOnlyRegister", "PPU_ReadToWriteOnlyRegister",
                          "PPU_AccessToUnimplementedRegister", "transition_status", "lock_status",
                          "pactive_port_status", "wakerequest_failed", "receive_wakerequest",
                          "key_registers_value_when_power_state_change"}) {
        RZO::v1::TraceSource* src = trace.getTraceSourceByName(n);
        classes.push_back(src->getEventClass((1u << src->getNumFields()) - 1));
        classes.back()->RegisterCallback(&nothing, nullptr);
    }
    const double traced = bestOf(policy, 3), tracedBase = bestOf(store, 3);
    for (RZO::v1::EventClass* ec : classes) ec->UnregisterCallback(&nothing, nullptr);
    state.counters["policy_quiet_ns"] = quiet;
    state.counters["store_quiet_ns"] = quietBase;
    state.counters["ratio_quiet"] = quiet / quietBase;
    state.counters["policy_traced_ns"] = traced;
    state.counters["store_traced_ns"] = tracedBase;
    state.counters["ratio_traced"] = traced / tracedBase;
    state.counters["allocs_per_policy_write"] = allocs;
}
BENCHMARK(BM_PolicyWriteAgainstStore);

// The debug domain's unit: a mode-changing policy write against a plain configuration store.
void BM_DebugUnitPolicyAgainstPwcr(benchmark::State& state) {
    static TypeRig* r = new TypeRig("PowerPolicyUnit");
    auto policy = [&](std::size_t i) { r->bus->write32(0x000, (i & 1) ? 0x0 : 0x6); };
    auto store = [&](std::size_t i) { r->bus->write32(0x020, 0x30001u | uint32_t(i & 1)); };
    for (auto _ : state) policy(0);
    const uint64_t before = gAllocations;
    for (std::size_t i = 0; i < 1000; ++i) policy(i);
    state.counters["allocs_per_pwpr_write"] = double(gAllocations - before) / 1000.0;
    const double mine = bestOf(policy), base = bestOf(store);
    state.counters["pwpr_ns"] = mine;
    state.counters["pwcr_ns"] = base;
    state.counters["ratio_pwpr_to_pwcr"] = mine / base;
}
BENCHMARK(BM_DebugUnitPolicyAgainstPwcr);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
