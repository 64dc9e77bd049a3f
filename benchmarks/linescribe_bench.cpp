// The linescribe plugin's cost per instruction.
//
// Counters:
//   ratio_traced_to_counted  ASPHOR_INST and ASPHOR_STEP per instruction written by linescribe to
//                            /dev/null / the same records into counting callbacks (report)
//   allocs_per_instruction   heap allocations per traced instruction after warm-up (goal: 0)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "linescribe.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"

#include "allocation_count.h"

using bench::gAllocations;

namespace {

using Clock = std::chrono::steady_clock;

struct Core {
    mfw::ComponentTrace trace{"FakeCore", ""};
    // ISA MODE NS PC OPCODE OPCODE_SIZE CCFAIL STREXFAIL PREFETCH DEBUG DISASS INST_COUNT CURRENT_TIME
    mfw::EventSource<uint8_t, uint8_t, uint8_t, uint64_t, uint32_t, uint8_t, bool, bool, bool, bool, const char*,
                     uint64_t, uint64_t>
        inst{"ASPHOR_INST", ""};
    mfw::EventSource<> step{"ASPHOR_STEP", ""};
    Core() {
        const uint32_t U = RZO::v1::FIELD_UNSIGNED, E = RZO::v1::FIELD_ENUM, B = RZO::v1::FIELD_BOOL;
        const struct {
            const char* name;
            uint32_t kind, size;
        } fields[] = {{"ISA", E, 1},      {"MODE", E, 1},     {"NS", E, 1},       {"PC", U, 8},
                      {"OPCODE", U, 4},   {"OPCODE_SIZE", U, 1}, {"CCFAIL", B, 1}, {"STREXFAIL", B, 1},
                      {"PREFETCH", B, 1}, {"DEBUG", B, 1},    {"DISASS", RZO::v1::FIELD_STRING, 0},
                      {"INST_COUNT", U, 8}, {"CURRENT_TIME", U, 8}};
        for (const auto& f : fields)
            inst.addField(f.name, "", f.kind, f.size, f.size ? 0 : 64);
        inst.addEnumValue(0, 0, "A");
        inst.addEnumValue(1, 0, "svc");
        inst.addEnumValue(2, 0, "SEC");
        trace.addTraceSource(&inst);
        trace.addTraceSource(&step);
    }
};

double instructionNs(Core& c, std::size_t n) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        c.inst.fire(0, 0, 0, 0x8000 + 4 * i, 0xe3a00000u, 4, false, false, false, false, "MOV r0,#0", i, i);
        c.step.fire();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void countRecord(void* user, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<uint64_t*>(user); }

void BM_Instructions(benchmark::State& state) {
    Core traced, counted;
    std::unique_ptr<linescribe::TextAsphorCore> core(
        new linescribe::TextAsphorCore("/dev/null", &traced.trace, nullptr, true, 0));
    uint64_t records = 0;
    counted.inst.getEventClass((1u << 13) - 1)->RegisterCallback(&countRecord, &records);
    counted.step.getEventClass(0)->RegisterCallback(&countRecord, &records);
    for (auto _ : state)
        instructionNs(traced, 1);
    const long before = gAllocations.load();
    instructionNs(traced, 20000);
    state.counters["allocs_per_instruction"] = double(gAllocations.load() - before) / 20000.0;
    double tTraced = 1e9, tCounted = 1e9;
    for (int k = 0; k < 5; ++k) {
        tTraced = std::min(tTraced, instructionNs(traced, 50000));
        tCounted = std::min(tCounted, instructionNs(counted, 50000));
    }
    benchmark::DoNotOptimize(records);
    state.counters["ns_traced"] = tTraced;
    state.counters["ns_counted"] = tCounted;
    state.counters["ratio_traced_to_counted"] = tTraced / tCounted;
}
BENCHMARK(BM_Instructions)->Iterations(1000);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
