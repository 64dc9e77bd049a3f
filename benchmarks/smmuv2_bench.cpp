// The SMMUv2 model's deferred trace against immediate firing, each pair measured side by side in
// one run:
//   T1 a fire of a source nobody hears with deferral on and a store bound, against the same fire
//      of a plain mfw::EventSource; goal <= 1.1x;
//   T2 64 heard fires recorded into a new store and delivered, against the same 64 fired at once;
//      goal <= 3x; and the delivery of an attempt equal to the previous one against the first
//      delivery of the same records; goal <= 1x;
//   T3 an attribute override applied to a transaction's bus word, against the merge of a walk's
//      attributes into the same word (merge_memory_attributes_into_bus_attributes); goal <= 2x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "best_time.h"
#include "mfw/event_source.h"
#include "smmuv2/attribute_override.h"
#include "smmuv2/deferred_trace.h"
#include "vqm/environment.h"

namespace {

using plain_source_t = mfw::EventSource<uint64_t, uint8_t, uint32_t, bool>;

struct walk_read_trace_t : SMMU::deferred_trace_source_t<void(uint64_t, uint8_t, uint32_t, bool)> {
    void defineFields() override {
        defaultNameAndDescription("ptw_read", "A descriptor read.");
        addField("trans_id", "", 0, 8);
        addField("level", "", 0, 1);
        addField("value", "", 0, 4);
        addField("ok", "", 2, 1);
    }
};

void define_plain(plain_source_t& s) {
    s.addField("trans_id", "", 0, 8);
    s.addField("level", "", 0, 1);
    s.addField("value", "", 0, 4);
    s.addField("ok", "", 2, 1);
}

void quiet_bypass() {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
}

uint64_t g_sum = 0;
void on_record(void*, const RZO::v1::EventClass*, const uint8_t* record) { g_sum += record[2]; }

constexpr int kFires = 64;

void BM_T1_UnheardFire(benchmark::State& state) {
    quiet_bypass();
    plain_source_t plain("plain", "");
    define_plain(plain);
    walk_read_trace_t deferred;
    deferred.defineFields();
    SMMU::smmu_allocator_t allocator;
    allocator.enabled = true;
    SMMU::per_trace_allocator_t store;
    allocator.store = &store;
    deferred.allocator = &allocator;
    plain.fire(0, 0, 0, false);  // the bypass decision is taken once
    deferred.fire(0, 0, 0, false);
    double plain_ns = 1e300, deferred_ns = 1e300;
    for (auto _ : state) {
        // In turns, each side first in every other round, so that a slow stretch of the
        // machine does not fall on one side only.
        auto plain_loop = [&] {
            plain_ns = std::min(plain_ns, bench::bestNs(1000000, [&](int i) {
                benchmark::ClobberMemory();
                plain.fire(uint64_t(i), 3, 7, true);
            }));
        };
        auto deferred_loop = [&] {
            deferred_ns = std::min(deferred_ns, bench::bestNs(1000000, [&](int i) {
                benchmark::ClobberMemory();
                deferred.fire(uint64_t(i), 3, 7, true);
            }));
        };
        for (int round = 0; round < 10; ++round) {
            if (round % 2) {
                deferred_loop();
                plain_loop();
            } else {
                plain_loop();
                deferred_loop();
            }
        }
    }
    state.counters["plain_fire_ns"] = plain_ns;
    state.counters["deferred_fire_ns"] = deferred_ns;
    state.counters["t1_unheard_deferred_fire_vs_plain(<=1.1)"] = deferred_ns / plain_ns;
    state.counters["records"] = double(!store.current_list().empty());
}
BENCHMARK(BM_T1_UnheardFire)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_T2_HeardFiresRecordedAndDelivered(benchmark::State& state) {
    quiet_bypass();
    walk_read_trace_t source;
    source.defineFields();
    source.getEventClass(15)->RegisterCallback(&on_record, nullptr);
    SMMU::smmu_allocator_t allocator;
    allocator.enabled = true;
    source.allocator = &allocator;
    auto fires = [&] {
        for (int k = 0; k < kFires; ++k)
            source.fire(uint64_t(0x1000 + k), uint8_t(k & 3), uint32_t(k * 8), true);
    };
    double at_once_ns = 0, deferred_ns = 0, first_ns = 0, replay_ns = 0;
    for (auto _ : state) {
        at_once_ns = bench::bestNs(20000, fires);
        deferred_ns = bench::bestNs(20000, [&] {
            SMMU::per_trace_allocator_t store;
            allocator.store = &store;
            fires();
            allocator.store = nullptr;
            store.deliver();
        });
        // Deliveries alone: the first of fresh records, then one of an attempt equal to the last.
        first_ns = replay_ns = 1e300;
        SMMU::per_trace_allocator_t replayed;
        allocator.store = &replayed;
        fires();
        allocator.store = nullptr;
        replayed.deliver();
        for (int round = 0; round < 5; ++round) {
            double first = 0, replay = 0;
            for (int i = 0; i < 2000; ++i) {
                SMMU::per_trace_allocator_t fresh;
                allocator.store = &fresh;
                fires();
                allocator.store = nullptr;
                auto a = std::chrono::steady_clock::now();
                fresh.deliver();
                auto b = std::chrono::steady_clock::now();
                first += std::chrono::duration<double, std::nano>(b - a).count();
                allocator.store = &replayed;
                fires();
                allocator.store = nullptr;
                auto c = std::chrono::steady_clock::now();
                replayed.deliver();
                auto d = std::chrono::steady_clock::now();
                replay += std::chrono::duration<double, std::nano>(d - c).count();
            }
            first_ns = std::min(first_ns, first / 2000);
            replay_ns = std::min(replay_ns, replay / 2000);
        }
    }
    benchmark::DoNotOptimize(g_sum);
    state.counters["at_once_ns"] = at_once_ns;
    state.counters["recorded_delivered_ns"] = deferred_ns;
    state.counters["t2_recorded_delivered_vs_at_once(<=3)"] = deferred_ns / at_once_ns;
    state.counters["first_delivery_ns"] = first_ns;
    state.counters["equal_replay_delivery_ns"] = replay_ns;
    state.counters["t2_equal_replay_delivery_vs_first(<=1)"] = replay_ns / first_ns;
}
BENCHMARK(BM_T2_HeardFiresRecordedAndDelivered)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_T3_OverrideApply(benchmark::State& state) {
    SMMU::attribute_policy_t policy;
    // A translation-entry override as S2CRn gives one: MemAttr where stronger, shareability,
    // allocation hints and the security and privilege fields.
    SMMU::attribute_override_t o(&policy);
    o.set_up(3, 2, 3, 2, 2, 3, 2, 0, 15);
    SMMU::memory_attributes_t walk;
    walk.inner = walk.outer = SMMU::memory_type::rawaWB;
    walk.shareability = ACE::InnerShareable;
    walk.non_secure = 1;
    uint32_t incoming = 0x5FF;
    SMMU::combine_memory_attribute_flags(walk, incoming, true);
    double apply_ns = 1e300, merge_ns = 1e300;
    uint32_t sink = 0;
    for (auto _ : state) {
        for (int round = 0; round < 10; ++round) {
            auto apply_loop = [&] {
                apply_ns = std::min(apply_ns, bench::bestNs(200000, [&](int i) {
                    uint32_t w = incoming ^ (uint32_t(i) & 0x400u), report = 0;
                    sink += uint32_t(o.apply(w, true, report)) + w + report;
                }));
            };
            auto merge_loop = [&] {
                merge_ns = std::min(merge_ns, bench::bestNs(200000, [&](int i) {
                    uint32_t w = incoming ^ (uint32_t(i) & 0x400u);
                    SMMU::merge_memory_attributes_into_bus_attributes(walk, w, true);
                    sink += w;
                }));
            };
            if (round % 2) {
                merge_loop();
                apply_loop();
            } else {
                apply_loop();
                merge_loop();
            }
        }
    }
    benchmark::DoNotOptimize(sink);
    state.counters["override_apply_ns"] = apply_ns;
    state.counters["walk_merge_ns"] = merge_ns;
    state.counters["t3_override_apply_vs_walk_merge(<=2)"] = apply_ns / merge_ns;
}
BENCHMARK(BM_T3_OverrideApply)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
