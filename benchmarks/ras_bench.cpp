// RAS register reads: an ERR<n>STATUS word through find_module_by_address and the module's
// frame, against the same word from a plain array. RAS value prints: ERR<n>STATUS through the
// register view against the system-MMU printer of one of its own registers; BM_StatusPrintRatio
// times the two prints in turns for their ratio (goal <= 1.5).
#include <benchmark/benchmark.h>

#include <cstring>
#include <sstream>

#include "best_time.h"
#include "ras/ras_model.h"
#include "ras/ras_registers.h"
#include "smmuv3/register_access.h"

namespace {

struct Set : ras::RAS_set_of_modules_t {
  Set() {
    auto g = std::make_shared<ras::RAS_error_record_group_t>();
    g->nodes.resize(4);
    g->nodes[3].records.resize(4);
    add_module(ras::make_single_record_module({}, {}, "TCU", ""), 0x8E80);
    add_module(ras::make_module(g, {}), 0x10000);
    g->nodes[3].records[2].ERRSTATUS = 0x40000123;
  }
};

void BM_StatusReadThroughSet(benchmark::State& state) {
  Set set;
  const uint64_t address = 0x10000 + 5 * 64 + 0x10;  // record number 5
  for (auto _ : state) {
    uint64_t v = 0;
    uint32_t m = set.find_module_by_address(address);
    set.module(m).read_registers(address & 0xFFF, reinterpret_cast<uint8_t*>(&v), 8);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StatusReadThroughSet);

void BM_StatusReadPlainArray(benchmark::State& state) {
  uint8_t frame[4096] = {};
  uint64_t status = 0x40000123;
  std::memcpy(frame + 5 * 64 + 0x10, &status, 8);
  uint64_t offset = 5 * 64 + 0x10;
  for (auto _ : state) {
    benchmark::DoNotOptimize(offset);
    uint64_t v;
    std::memcpy(&v, frame + offset, 8);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StatusReadPlainArray);

void BM_StatusPrintValue64(benchmark::State& state) {
  Set set;
  ras::ras_reg_accessor_t view;
  view.bind_modules(&set);
  std::ostringstream os;
  view.print_value_64(os, 1, 5 * 64 + 0x10, 0x40000123);  // binds the record's descriptor
  for (auto _ : state) {
    os.str(std::string());
    view.print_value_64(os, 1, 5 * 64 + 0x10, 0x40000123);
    benchmark::DoNotOptimize(os);
  }
}
BENCHMARK(BM_StatusPrintValue64);

// SMMU_IDR1: ten printed fields, the nearest SMMU register to ERR<n>STATUS's thirteen.
void BM_SmmuRegisterPrint(benchmark::State& state) {
  const smmuv3::register_row_t& row = smmuv3::v3::table().rows[smmuv3::v3::kSMMU_IDR1];
  std::ostringstream os;
  for (auto _ : state) {
    os.str(std::string());
    smmuv3::print_register(os, row, 0x0E739D0Aull);
    benchmark::DoNotOptimize(os);
  }
}
BENCHMARK(BM_SmmuRegisterPrint);

// The two prints above in short turns, each keeping its best: timed in separate loops, a stretch
// of the shared machine's load falls on one side only.
void BM_StatusPrintRatio(benchmark::State& state) {
  Set set;
  ras::ras_reg_accessor_t view;
  view.bind_modules(&set);
  const smmuv3::register_row_t& row = smmuv3::v3::table().rows[smmuv3::v3::kSMMU_IDR1];
  std::ostringstream status, smmu;
  view.print_value_64(status, 1, 5 * 64 + 0x10, 0x40000123);  // binds the record's descriptor
  double mine = 0, base = 0;
  for (auto _ : state) {
    const auto best = bench::bestNsTurns(
        2000, 100,
        [&] {
          status.str(std::string());
          view.print_value_64(status, 1, 5 * 64 + 0x10, 0x40000123);
          benchmark::DoNotOptimize(status);
        },
        [&] {
          smmu.str(std::string());
          smmuv3::print_register(smmu, row, 0x0E739D0Aull);
          benchmark::DoNotOptimize(smmu);
        });
    mine = best[0];
    base = best[1];
  }
  state.counters["status_print_ns"] = mine;
  state.counters["smmu_print_ns"] = base;
  state.counters["ratio_to_smmu_print"] = mine / base;
}
BENCHMARK(BM_StatusPrintRatio)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
