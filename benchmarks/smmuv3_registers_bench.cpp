// SMMUv3 register port: R1 an accepted 4-byte SMMU_CR2 write through the dispatcher with no
// subscriber against the storage write alone (target <= 10x, no allocation); R2 an SMMU_IDR0
// read through the dispatcher against a plain array load (target <= 10x); R3 R1 with
// register_write_string subscribed against R1 (reported); B1 configure and the first reset
// against constructing the register file (reported; later resets allocate nothing); B2 a reset
// with random fill against one with zeros (target within 10%). BM_Ratios measures them side by side.
#include <benchmark/benchmark.h>

#include <cstring>

#include "allocation_count.h"
#include "best_time.h"
#include "smmu_registers.h"
#include "smmuv3/register_file.h"
#include "smmuv3/register_tracer.h"

using namespace smmuv3;

namespace {

struct Port {
    v3_register_tracer_t tracer;
    v3_register_bank_t bank{v3::table()};
    uint8_t data[8] = {};
    pv::TransactionRecord rec;
    pv::TransactionAttributes attr;
    Port() {
        tracer.define_fields();
        bank.set_tracer(&tracer);
        pv::setTransactionAccessSize(rec, 4);
        rec.data = data;
    }
    void write_cr2(uint32_t v) {
        std::memcpy(data, &v, 4);
        pv::WriteTransaction tx(0x2C, &rec, &attr);
        bank.write(0, tx);
    }
    uint32_t read_idr0() {
        pv::ReadTransaction tx(0x0, &rec, &attr);
        bank.read(0, tx);
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v;
    }
};

void on_event(void*, const RZO::v1::EventClass*, const uint8_t*) {}

void BM_Ratios(benchmark::State& state) {
    Port p;
    register_storage_t& cr2 = p.bank.storage(v3::kSMMU_CR2);
    uint32_t plain[64] = {};
    for (auto _ : state) {
        const long a0 = bench::gAllocations.load();
        for (int i = 0; i < 5 * 200000; ++i) p.write_cr2(uint32_t(i) & 7);
        const long per = bench::gAllocations.load() - a0;
        // The two sides take many short turns: the storage write is about a nanosecond, so a
        // change of the core's speed between two long stretches moved the ratio by half.
        const auto r1 = bench::bestNsTurns(
            20000, 50, [&](int i) { p.write_cr2(uint32_t(i) & 7); },
            [&](int i) {
                preserved_and_thunk_storage_write_u32(cr2, uint32_t(i) & 7);
                benchmark::DoNotOptimize(cr2.get());
            });
        const double port = r1[0], storage = r1[1];
        const double read = bench::bestNs(200000, [&](int) { benchmark::DoNotOptimize(p.read_idr0()); });
        // A volatile element: the compiler knew the zeros and the loop loaded nothing.
        const volatile uint32_t* array = plain;
        const double load = bench::bestNs(200000, [&](int i) { benchmark::DoNotOptimize(array[i & 63]); });
        RZO::v1::EventClass* ec = p.tracer.register_write_string.getEventClass(1);
        ec->RegisterCallback(&on_event, nullptr);
        const double traced = bench::bestNs(20000, [&](int i) { p.write_cr2(uint32_t(i) & 7); });
        ec->UnregisterCallback(&on_event, nullptr);
        state.counters["R1_cr2_write_vs_storage(<=10)"] = port / storage;
        state.counters["R1_cr2_write_ns"] = port;
        state.counters["R1_storage_write_ns"] = storage;
        state.counters["R1_allocations_per_write(<=0)"] = double(per) / (5 * 200000);
        state.counters["R2_idr0_read_vs_array(<=10)"] = read / load;
        state.counters["R3_traced_vs_untraced"] = traced / port;
        // A consistent SMMUv3.0 with both stages, so configure installs the reactions and restrictions.
        smmu_ids_t f;
        f.SMMU_AIDR = 0;
        f.SMMU_IDR0 = 0x3 | (1u << 24);
        f.SMMU_IDR1 = (8u << 21) | (7u << 16);
        f.SMMU_IDR5 = (1u << 4) | 5;
        {
            v3_register_file_t probe(f);
            if (!probe.configure()) {
                state.SkipWithError("the register file's features are inconsistent");
                break;
            }
        }
        smmu_ids_t zf = f;
        zf.imp_def_reset_unknown_fields_to_zero = true;
        const double construct = bench::bestNs(200, [&](int) {
            v3_register_file_t rf(f);
            benchmark::DoNotOptimize(&rf);
        });
        const double first = bench::bestNs(200, [&](int) {
            v3_register_file_t rf(f);
            rf.configure();
            rf.reset();
            benchmark::DoNotOptimize(&rf);
        });
        v3_register_file_t rnd(f), zero(zf);
        rnd.configure();
        zero.configure();
        rnd.reset();
        zero.reset();
        const long r0 = bench::gAllocations.load();
        for (int i = 0; i < 5 * 2000; ++i) rnd.reset();
        const long reset_allocations = bench::gAllocations.load() - r0;
        // The two take turns, so that a change of the core's speed falls on both: timed one after
        // the other, the ratio read 1.02-1.04 in most processes and 1.11 in a whole run.
        const auto resets = bench::bestNsTurns(200, 50, [&](int) { rnd.reset(); }, [&](int) { zero.reset(); });
        const double random_reset = resets[0], zero_reset = resets[1];
        state.counters["B1_configure_and_reset_vs_construct"] = first / construct;
        state.counters["B1_allocations_per_later_reset(<=0)"] = double(reset_allocations) / (5 * 2000);
        state.counters["B2_random_vs_zero_reset(0.9..1.1)"] = random_reset / zero_reset;
        state.counters["ns_cr2_write"] = port;
        state.counters["ns_storage_write"] = storage;
        state.counters["ns_idr0_read"] = read;
        state.counters["ns_random_reset"] = random_reset;
        state.counters["ns_zero_reset"] = zero_reset;
    }
}
BENCHMARK(BM_Ratios)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
