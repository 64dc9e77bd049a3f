// SMMUv3 architecture model: M1 constructing one default model against one RAMDevice
// (reported); M2 a virtual call that enters a model operation (print-flags scope, usable test,
// deferred revokes) against the same virtual call without it (target <= 1.5x); M3 a 64-byte table-walk read with the
// commentary off against a direct 64-byte read of the same RAM (target <= 1.5x). BM_Ratios
// measures them side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "best_time.h"
#include "gen/component_factory.h"
#include "memory/models.h"
#include "mfw/simulation_context.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3/arch_model.h"

using namespace smmuv3;

namespace {

struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// Both sides of M2 are virtual calls the compiler cannot see through: the host reaches the
// model through an interface, and only the entry discipline differs.
struct direct_if {
    virtual ~direct_if() = default;
    virtual void op(uint64_t& x) = 0;
};
// Every function of the comparison starts on its own 64-byte line: otherwise where the linker
// happens to put them moves the ratio by a fifth.
struct direct_t : direct_if {
    __attribute__((aligned(64))) void op(uint64_t& x) override { benchmark::DoNotOptimize(++x); }
};
struct entered_t : direct_if {
    smmuv3_arch_model_t* m;
    explicit entered_t(smmuv3_arch_model_t* model) : m(model) {}
    __attribute__((aligned(64))) void op(uint64_t& x) override {
        if (m->is_usable())
            m->run_operation([&] { benchmark::DoNotOptimize(++x); });
    }
};
// The two sides take many short turns, so that a change of the core's speed between them (a
// loop at one of two speeds) falls on both: timed one after the other, the ratio read 1.4 or 2.2.
// The counter and the pointers live in this frame, which the caller moves across a page.
__attribute__((noinline, aligned(64))) std::array<double, 2> virtualCallNs(direct_if* first, direct_if* second) {
    direct_if* volatile a = first;  // read anew each call, so the call stays indirect
    direct_if* volatile b = second;
    uint64_t x = 0;
    return bench::bestNsTurns(20000, 32, [&] { a->op(x); }, [&] { b->op(x); });
}

void BM_Ratios(benchmark::State& state) {
    memory_models::linkAll();
    NoEngine context;
    mfw::ComponentFactory* factory = gen::newComponentFactory("RAMDevice");
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("bench.ram", nullptr, 0x100000, 8)};
    pv::BusMaster master{"bench.master", nullptr};
    ram->setAccess(0, 0xFFFFF, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    master.pvbus_m.connectTo(ram->pvbus_s);
    pv::TransactionGenerator* g = master.control.createTransactionGenerator();
    for (auto _ : state) {
        const double ram_device = bench::bestNs(200, [&] {
            std::unique_ptr<mfw::ComponentBase> r(factory->instantiate("bench:ram", &context, {{"size", "262144"}}));
            benchmark::DoNotOptimize(r.get());
        });
        const double model_build = bench::bestNs(200, [&] {
            auto m = create_smmuv3_arch_model();
            benchmark::DoNotOptimize(m.get());
        });

        auto model = create_smmuv3_arch_model();
        model->set_transaction_generator(g);
        smmuv3_arch_features_if f;
        f.SMMU_IDR0 = (1u << 1) | (1u << 0) | (2u << 2) | (1u << 24) | (1u << 27);  // 2-level tables for 8-bit StreamIDs
        f.SMMU_IDR1 = (8u << 21) | (8u << 16) | 8u;
        f.SMMU_IDR5 = 5 | (1u << 4);
        f.SMMU_AIDR = 0;
        model->configure_from_features(f);
        model->reset();
        if (!model->is_usable()) {
            state.SkipWithError("the model's features are inconsistent");
            break;
        }
        entered_t entered_op(model.get());
        direct_t direct_op;
        // Each side keeps its best over eight stack placements: the entered call stores the
        // counter on the stack, then loads the model's words from the heap, and the ratio read
        // 1.00 in fifteen processes and 1.50 in one whole run.
        std::array<double, 2> calls{1e30, 1e30};
        for (std::size_t k = 0; k < bench::kStackShifts; ++k) {
            const std::array<double, 2> t = bench::withStackShift(
                k * bench::kStackShiftStep, [&] { return virtualCallNs(&entered_op, &direct_op); });
            for (std::size_t j = 0; j < calls.size(); ++j) calls[j] = std::min(calls[j], t[j]);
        }
        const double entered = calls[0], direct = calls[1];

        pv::TransactionAttributes a;
        uint8_t data[64];
        poison_annotations_t p;
        const structure_access_tag_t tag = make_kind_tag(1, ~uint64_t(0), 1);
        const double walk = bench::bestNs(200000, [&](int i) {
            model->read_table_walk_data(tag, a, uint64_t(i & 0xFF) * 64, data, 64, 0, p);
            benchmark::DoNotOptimize(data[0]);
        });
        uint8_t status[8];
        const double plain = bench::bestNs(200000, [&](int i) {
            g->setTransactionAttributes(a);
            g->readBurst(uint64_t(i & 0xFF) * 64, data, 3, 8, false, status);
            benchmark::DoNotOptimize(data[0]);
        });
        state.counters["M1_model_vs_ram_device_construction"] = model_build / ram_device;
        state.counters["M2_operation_vs_virtual_call(<=1.5)"] = entered / direct;
        state.counters["M3_walk_read_vs_direct_read(<=1.5)"] = walk / plain;
        state.counters["ns_model_construction"] = model_build;
        state.counters["ns_operation"] = entered;
        state.counters["ns_virtual_call"] = direct;
        state.counters["ns_walk_read_64B"] = walk;
    }
    factory->release();
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
