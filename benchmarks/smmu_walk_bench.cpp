// The table walker against the descriptor reads it makes, each pair in one run:
//   W1 a 4-level stage-1 walk (4 KiB) over RAM behind a bus master, against 4 descriptor reads
//      through the same traced fetch; goal <= 1.5x, no allocation;
//   W2 a nested 4x4 walk and the final stage-2 walk of its output, against 24 such reads;
//      goal <= 1.5x;
//   W3 W1 with "ptw_read" subscribed, against W1 (reported).
// BM_WalkRatios times W1 and W2 against their reads in many short turns, so that both sides of
// each ratio meet the same load; the goals are read from its counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmu/walker.h"
#include "smmuv3/ttd_fetch.h"
#include "vqm/environment.h"

#include "allocation_count.h"
#include "best_time.h"

using bench::gAllocations;
using namespace SMMU;

namespace {

// 1 MiB, enough for the tables at 0x10000 to 0x25FFF. The final output page at 0x80001000 lies
// outside it, which does no harm because a walk reads descriptors and never the page they lead to.
constexpr uint64_t kRam = 0x100000;

// Stands on both sides of the traced fetch. The walker calls read(), which goes through
// fetch_one() to fetch_descriptor(), and that comes back to fetch_ttd() for the bus read.
struct rig_t : smmuv3::ttd_fetch_if, PageTableMemoryAccessor {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    pv::TransactionGenerator* gen = nullptr;
    rig_t() {
        master->pvbus_m.connectTo(decoder->pvbus_s);
        // Bus addresses equal RAM offsets, so the table addresses below can be used as they are.
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        // Sets up the trace sources; BM_Stage1WalkTraced later subscribes to ptw_read among them.
        register_trace_sources(nullptr);
    }
    pv::Tx_Result fetch_ttd(const smmuv3::structure_access_tag_t&, const pv::TransactionAttributes& a, uint64_t pa,
                            const uint32_t (&)[2], uint8_t (&data)[8], smmuv3::read_annotations_t&) override {
        gen->setTransactionAttributes(a);
        uint8_t status = 0;
        return gen->read(pa, 3, data, false, &status) ? pv::Tx_Result(pv::Tx_Result::OK)
                                                      : pv::Tx_Result(pv::Tx_Result::ABORT);
    }
    // The walker's accessor: every descriptor read through the traced fetch.
    int read(table_walk_t& w, uint32_t word, int32_t (&)[2], uint8_t* value, uint32_t, uint64_t pa) override {
        return fetch_one(w.stage, w.level, word, pa, value);
    }
    // Used by the walker and by the baseline reads alike, so tag building, tracing and the bus are
    // paid on both sides of W1 and W2, and the ratio shows the walker's own work. Returns 1 for a
    // good read and 2 for a failed one.
    int fetch_one(int stage, uint32_t level, uint32_t word, uint64_t pa, uint8_t* value) {
        smmuv3::walk_tag_source_t s;
        s.stage = uint32_t(stage);
        s.level = level;
        const smmuv3::structure_access_tag_t tag = smmuv3::make_walk_access_tag(1, 7ull << 24, s, false);
        smmuv3::walk_read_t r;
        pv::TransactionAttributes a;
        a.attributeWord = word;
        const uint32_t detail[2] = {0, 0};
        // The fetch takes a reference to an array of eight bytes, so `value` must point to at
        // least that many.
        uint8_t (&data)[8] = *reinterpret_cast<uint8_t(*)[8]>(value);
        smmuv3::read_annotations_t ann;
        return smmuv3::fetch_descriptor(*this, r, tag, a, pa, detail, data, ann).isOK() ? 1 : 2;
    }
    void put(uint64_t a, uint64_t v) { gen->write64(a, v); }
};

struct view1_t : WalkRegisterInterfaceStage1 {
    // The 16 in the low bits leaves 64 - 16 = 48 bits of input address. Less the 12-bit offset in
    // a 4 KiB page, that is 36 bits, or four levels of 9 bits each.
    uint64_t tcr = 16 | (1u << 8) | (1u << 10) | (3u << 12) | (5ull << 32), ttbr0 = 0;
    uint64_t TCR() override { return tcr; }
    uint64_t TTBR0() override { return ttbr0; }
    uint64_t TTBR1() override { return 0; }
};
struct view2_t : WalkRegisterInterfaceStage2 {
    uint64_t vttbr = 0;
    // Changed together with features.nesting by set_nesting().
    uint32_t control = 0;
    uint64_t VTCR() override { return 16 | (2u << 6) | (1u << 8) | (1u << 10) | (3u << 12) | (5u << 16); }
    uint64_t VTTBR() override { return vttbr; }
    uint32_t stage2_control() override { return control; }
};
struct hooks_t : MemoryAttributeImpDefPageWalkAttributes {
    ACE::adomain_t shareability_for_reserved_sh() override { return ACE::NonShareable; }
    full_attr_t inner_type_for_cacheable_walk() override { return 0; }
    ACE::adomain_t shareability_for_shareable_walk() override { return ACE::NonShareable; }
};

// The walker reaches the register views, hooks and features through plain pointers in `itf` to
// members of this same object. It must therefore stay where it was built, which the static in
// world() ensures.
struct world_t {
    rig_t rig;
    view1_t s1;
    view2_t s2;
    hooks_t hooks;
    std::unique_ptr<MemoryAttributeImpDef> impdef = create_smmuv3_memory_attribute_impdef();
    WalkFeatures features;
    walk_interfaces_t itf;
    FaultInfo faults;
    world_t() {
        features.walk_attributes = &hooks;
        features.impdef = impdef.get();
        itf.features = &features;
        itf.stage1 = &s1;
        itf.stage2 = &s2;
        // Stage 1: 0x10000 -> 0x11000 -> 0x12000 -> 0x13000, page 0x1000 -> 0x80001000.
        rig.put(0x10000, 0x11000 | 3);
        rig.put(0x11000, 0x12000 | 3);
        rig.put(0x12000, 0x13000 | 3);
        // For the input 0x1234 the first three levels use entry 0 and the last uses entry 1, hence
        // 0x13000 + 8. The offset 0x234 is carried over, giving 0x80001234. Bit 10 is the access
        // flag, which a page descriptor needs for an access without a fault.
        rig.put(0x13008, 0x80001000 | 3 | (1u << 10) | (1u << 6));
        s1.ttbr0 = 0x10000;
        // Stage 2 for nesting: identity for 0x10000-0x13FFF and for 0x80001000, four levels.
        rig.put(0x20000, 0x21000 | 3);
        rig.put(0x21000, 0x22000 | 3);
        // 0x80001000 has index 2 at the second level, hence 0x21000 + 2 * 8, then index 0 at the
        // third and 1 at the last, which is the entry at 0x25008.
        rig.put(0x21010, 0x23000 | 3);  // IPA 2 GiB
        rig.put(0x22000, 0x24000 | 3);
        rig.put(0x23000, 0x25000 | 3);
        // In a nested walk the stage-1 table addresses are themselves translated by stage 2, so
        // each of the four table pages needs a mapping. Page 0x10000 has index 0x10 and lands at
        // 0x24080; page 0x13000 lands at 0x24098.
        for (uint64_t p = 0x10000; p < 0x14000; p += 0x1000)
            rig.put(0x24000 + 8 * (p >> 12), p | 3 | (1u << 10) | (3u << 6) | (0xF << 2));
        rig.put(0x25008, 0x80001000 | 3 | (1u << 10) | (3u << 6) | (0xF << 2));
        s2.vttbr = 0x20000;
    }
    // Translates the fixed address 0x1234 with a fresh walk object each time. Callers combine the
    // result with `ok &=`, so they count on 1 for success.
    int stage1(walk_log_t& log, walk_result_t& r) {
        table_walk_t w;
        return w.walk_64bit_format_table(faults, log, r, 1, table_walk_t::el1, true, 0x1234, itf, rig);
    }
    int stage2(walk_log_t& log, walk_result_t& r, uint64_t ipa) {
        table_walk_t w;
        return w.walk_64bit_format_table(faults, log, r, 2, table_walk_t::el1, true, ipa, itf, rig);
    }
};

// Built on first use and shared by every benchmark here, so a change one of them makes, such as
// nesting, is seen by those that follow.
world_t& world() {
    static world_t w;
    return w;
}

void quiet() {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
}

// `n` descriptor reads of the stage-1 tables' four words, level by level.
void read_n(world_t& w, int n) {
    static const uint64_t pas[4] = {0x10000, 0x11000, 0x12000, 0x13008};
    uint8_t v[8];
    // Level and address advance together, so each read carries the level its table has in the real
    // walk; 24 reads are six rounds of the four.
    for (int i = 0; i < n; ++i)
        benchmark::DoNotOptimize(w.rig.fetch_one(1, uint32_t(i & 3), 0xFF, pas[i & 3], v));
}

void reads(benchmark::State& state, int n) {
    quiet();
    world_t& w = world();
    const long before = gAllocations.load();
    for (auto _ : state)
        read_n(w, n);
    state.counters["allocs_per_op"] = double(gAllocations.load() - before) / double(state.iterations());
}

// Nesting on for the nested walk, off for the stage-1 walk.
void set_nesting(world_t& w, bool on) {
    // The feature and the stage-2 control have to agree, so they are switched in one place.
    w.features.nesting = on;
    w.s2.control = on ? 1 : 0;
}

// One nested 4x4 walk and the final stage-2 walk of its output; 0 when either failed.
int nested_walk(world_t& w, walk_log_t& log, walk_result_t& r, walk_result_t& f) {
    // Emptied once for the pair, so the final stage-2 walk goes into the same log after the nested
    // one.
    log.count = 0;
    int ok = w.stage1(log, r);
    // The output of stage 1 is the input of stage 2. A nested walk makes 4 stage-2 reads plus 1
    // stage-1 read at each of 4 levels, 20 in all, and this walk makes 4 more: the 24 of the
    // baseline.
    ok &= w.stage2(log, f, r.output_lo);
    benchmark::DoNotOptimize(f);
    return ok;
}

void BM_FourDescriptorReads(benchmark::State& state) { reads(state, 4); }
BENCHMARK(BM_FourDescriptorReads);

void BM_Stage1Walk(benchmark::State& state) {
    quiet();
    world_t& w = world();
    // Clearing the feature alone is enough here, because every benchmark that turns nesting on
    // calls set_nesting(w, false) before it returns.
    w.features.nesting = false;
    // The owner keeps one log per translation and empties it for the next.
    static walk_log_t log;
    walk_result_t r;
    const long before = gAllocations.load();
    for (auto _ : state) {
        log.count = 0;
        benchmark::DoNotOptimize(w.stage1(log, r));
    }
    state.counters["allocs_per_op"] = double(gAllocations.load() - before) / double(state.iterations());
}
BENCHMARK(BM_Stage1Walk);

void BM_TwentyFourDescriptorReads(benchmark::State& state) { reads(state, 24); }
BENCHMARK(BM_TwentyFourDescriptorReads);

void BM_NestedWalk(benchmark::State& state) {
    quiet();
    world_t& w = world();
    set_nesting(w, true);
    // Stays 1 only if every walk succeeds. A failed walk may stop early and look fast, so the
    // counter shows whether the time can be used.
    int ok = 1;
    static walk_log_t log;
    walk_result_t r, f;
    for (auto _ : state)
        ok &= nested_walk(w, log, r, f);
    // BM_Stage1WalkTraced runs on the same world and doesn't set the mode itself, so it relies on
    // this.
    set_nesting(w, false);
    state.counters["ok"] = ok;
}
BENCHMARK(BM_NestedWalk);

// W1 and W2: each walk and its reads take turns of a few hundred microseconds; each keeps its best.
void BM_WalkRatios(benchmark::State& state) {
    quiet();
    world_t& w = world();
    static walk_log_t log;
    walk_result_t r, f;
    int ok = 1;
    auto four = [&] { read_n(w, 4); };
    auto stage1 = [&] {
        log.count = 0;
        ok &= w.stage1(log, r);
    };
    auto many = [&] { read_n(w, 24); };
    auto nested = [&] { ok &= nested_walk(w, log, r, f); };
    for (auto _ : state) {
        // Each slot starts above any real time and keeps the lowest of 100 turns, so a turn that
        // was interrupted has no effect on the ratios.
        double best[4] = {1e30, 1e30, 1e30, 1e30};
        for (int turn = 0; turn < 100; ++turn) {
            set_nesting(w, false);
            // Both sides of a pair get the same count, and the counts keep the turns alike in
            // length: 2000 * 4 = 8000 descriptor reads here, 400 * 24 = 9600 for the nested pair.
            best[0] = std::min(best[0], bench::onceNs(2000, four));
            best[1] = std::min(best[1], bench::onceNs(2000, stage1));
            best[2] = std::min(best[2], bench::onceNs(400, many));
            // Only the nested walk needs this. The plain reads never consult the mode, so they can
            // be timed with it off.
            set_nesting(w, true);
            best[3] = std::min(best[3], bench::onceNs(400, nested));
        }
        set_nesting(w, false);
        state.counters["W1_stage1_walk_vs_4_reads"] = best[1] / best[0];
        state.counters["W2_nested_walk_vs_24_reads"] = best[3] / best[2];
        state.counters["ns_4_reads"] = best[0];
        state.counters["ns_stage1_walk"] = best[1];
        state.counters["ns_24_reads"] = best[2];
        state.counters["ns_nested_walk"] = best[3];
    }
    state.counters["ok"] = ok;
}
// One iteration is enough because the body repeats its own measurements. The reported time covers
// all the turns; the results are in the counters.
BENCHMARK(BM_WalkRatios)->Iterations(1)->Unit(benchmark::kMillisecond);

// Does nothing with the event, so W3 shows the cost of producing and delivering it.
void sink(void*, const RZO::v1::EventClass*, const uint8_t*) {}

void BM_Stage1WalkTraced(benchmark::State& state) {
    quiet();
    world_t& w = world();
    auto& src = w.rig.traces->ptw_read;
    // A mask with one bit for each field of the source, so the event carries all of them; five
    // fields, for example, would give 31.
    RZO::v1::EventClass* ec = src.getEventClass((1u << src.getNumFields()) - 1);
    ec->RegisterCallback(&sink, nullptr);
    static walk_log_t log;
    walk_result_t r;
    for (auto _ : state) {
        log.count = 0;
        benchmark::DoNotOptimize(w.stage1(log, r));
    }
    // The source belongs to the shared world, and the library may call this body more than once.
    // Without this the callbacks would pile up and slow later walks.
    ec->UnregisterCallback(&sink, nullptr);
}
BENCHMARK(BM_Stage1WalkTraced);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            const std::string& n = r.run_name.function_name;
            const double t = r.GetAdjustedRealTime();
            if (n == "BM_FourDescriptorReads") four = t;
            if (n == "BM_Stage1Walk") { walk = t; walk_allocs = r.counters.count("allocs_per_op") ? double(r.counters.at("allocs_per_op")) : 0; }
            if (n == "BM_TwentyFourDescriptorReads") many = t;
            if (n == "BM_NestedWalk") nested = t;
            if (n == "BM_Stage1WalkTraced") traced = t;
            // The counter is looked for first, since at() throws when a run has none.
            if (n == "BM_WalkRatios" && r.counters.count("W1_stage1_walk_vs_4_reads")) {
                w1 = r.counters.at("W1_stage1_walk_vs_4_reads");
                w2 = r.counters.at("W2_nested_walk_vs_24_reads");
            }
        }
    }
    // Zero means not measured, and main prints a line only when the figures it needs are above
    // zero.
    double four = 0, walk = 0, walk_allocs = 0, many = 0, nested = 0, traced = 0, w1 = 0, w2 = 0;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter r;
    benchmark::RunSpecifiedBenchmarks(&r);
    if (r.four > 0 && r.walk > 0)
        std::printf("W1 stage-1 walk / 4 reads = %.3fx, %.3f allocations per walk (goal <= 1.5x, none)\n",
                    r.walk / r.four, r.walk_allocs);
    if (r.many > 0 && r.nested > 0)
        std::printf("W2 nested 4x4 walk and final stage 2 / 24 reads = %.3fx (goal <= 1.5x)\n", r.nested / r.many);
    // These are the figures to hold against the goals. The W1 and W2 lines above divide times
    // taken in separate benchmarks, so a change in machine load between them can shift the result.
    if (r.w1 > 0)
        std::printf("W1 and W2 in turns with their reads: %.3fx and %.3fx (goals <= 1.5x)\n", r.w1, r.w2);
    if (r.walk > 0 && r.traced > 0)
        std::printf("W3 traced walk / walk = %.3fx\n", r.traced / r.walk);
    return 0;
}
