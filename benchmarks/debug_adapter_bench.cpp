// Debug-server events and adapters on their hot paths. Ratios reported as counters, each
// against a baseline measured in the same run:
//   ratio_to_empty_call   an event on a source without enabled streams / an empty call that
//                         is not inlined (goal about 1)
//   ratio_to_record       an 8-field event sent to N notification streams of an emitter into a
//                         connection that drops it / a trace record turned into an event by the
//                         component adapter (one stream)
//   ratio_8_to_1          the emitter event to 8 streams / to 1 (goal about 8)
//   ratio_to_plain_register  a register write whose emitter has no breakpoints and no enabled
//                         streams / the same write of a register without an emitter (goal about 1)
// and memory reads through a component's debug interface.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "dbgsrv/event_emitter.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_services.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/huve_base.h"
#include "mfw/huve_oniv_adapter.h"
#include "oniv_null_connection.h"
#include "thread_time.h"

namespace {

using namespace oniv;
using namespace oniv::r0master;

using bench::cpuNsPerCall;
using bench::threadNs;

using bench::NullConnection;

using InstSource = mfw::EventSource<uint64_t, uint32_t, uint8_t, uint8_t, bool, uint64_t, uint64_t, uint8_t>;
// The order matches the template arguments of InstSource and the kinds and sizes arrays in
// recordToEventNs: entry 1, OPCODE, is the uint32_t with size 4. The adapter's record and the
// emitter's event both use these names, so the two sides of ratio_to_record carry the same eight
// fields.
const char* const kNames[] = {"PC", "OPCODE", "MODE", "ISET", "NS", "INST_COUNT", "LOCAL_TIME", "CORE_NUM"};

// Kept out of line so that the baseline pays for a real call; DoNotOptimize keeps the argument
// from being dropped.
__attribute__((noinline)) void emptyCall(uint64_t v) { benchmark::DoNotOptimize(v); }

// With no enabled stream the cost is the call and one test, which is what BM_EventWithoutStreams
// measures. Otherwise the event is opened on the whole set, each stream receives its own copy of
// the fields, and the set is closed together. The number after a field name is the length of that
// name, 2 for PC and 10 for INST_COUNT, so the two must change together.
__attribute__((noinline)) void emitOn(EnabledStreamSet& set, uint64_t pc) {
    if (set.empty()) return;
    emitEventBeginAll(set, 0, pc);
    for (size_t i = 0; i < set.size(); ++i) {
        EventStream* s = set[i];
        s->addFieldU64("PC", 2, pc);
        s->addFieldU64("OPCODE", 6, 0x12345678);
        s->addFieldU64("MODE", 4, 0);
        s->addFieldU64("ISET", 4, 0);
        s->addFieldBool("NS", true);
        s->addFieldU64("INST_COUNT", 10, pc / 8);
        s->addFieldU64("LOCAL_TIME", 10, 0);
        s->addFieldU64("CORE_NUM", 8, 0);
    }
    emitEventEndAll(set);
}

// An adapter's trace record to one stream, per event.
double recordToEventNs(NullConnection& sink, size_t n) {
    mfw::HUVEBase huve;
    InstSource inst("INST", "instructions");
    const uint32_t kinds[] = {0, 0, 3, 3, 2, 0, 0, 0};
    const uint32_t sizes[] = {8, 4, 1, 1, 1, 8, 8, 1};
    // The size must agree with the C++ type at the same position in InstSource, for instance 8 for
    // the uint64_t PC and 1 for the bool NS.
    for (int i = 0; i < 8; ++i) inst.addField(kNames[i], "", kinds[i], sizes[i]);
    // The source is registered before the adapter is built on huve, and the lookup by the name
    // INST comes after both.
    huve.componentTrace().addTraceSource(&inst);
    OnivInstance instance(&sink, "", 0);
    mfw::HUVEOnivAdapter adapter(&instance, &huve, nullptr, nullptr);
    const EventSourceInfo* source = instance.getServices().event().findEventSource("INST");
    // Declared last of the objects involved, so it is destroyed before the adapter, the instance
    // and the trace source behind it.
    std::unique_ptr<EventStream> stream;
    source->createDelegate(stream, *source, std::vector<std::string>(kNames, kNames + 8));
    stream->setProperties(&instance, source, 7, "ec_INST", 0, false);
    stream->enable();
    uint64_t pc = 0;
    // Building the adapter and enabling the stream stay outside the timed calls. pc grows by 8 per
    // event, so pc / 8 numbers the events: the third call sends pc 16 and count 2.
    return cpuNsPerCall(
        [&](size_t) {
            inst.fire(pc, 0x12345678, 0, 0, true, pc / 8, 0, 0);
            pc += 8;
        },
        n);
}

// The same event without a trace source or adapter: the fields are declared by hand and emitOn
// writes them directly. The result is the time per event, not per stream, so it is expected to
// grow with the number of streams.
double emitterNs(NullConnection& sink, int streams, size_t n) {
    OnivInstance instance(&sink, "", 0);
    EventEmitterBase emitter(&instance);
    EventSourceInfo source("INST");
    for (const char* name : kNames) source.addField(name, "uint", 8, "");
    std::vector<std::unique_ptr<EventStream>> owned(streams);
    for (int i = 0; i < streams; ++i) {
        emitter.createEventStream(owned[i], source, {});
        owned[i]->setProperties(&instance, &source, 7, "ec_INST", uint64_t(i), false);
        owned[i]->enable();
    }
    uint64_t pc = 0;
    const double ns = cpuNsPerCall(
        [&](size_t) {
            emitOn(emitter.enabledStreams(), pc);
            pc += 8;
        },
        n);
    // The streams were declared after the emitter and so are destroyed before it; they are
    // disabled while both still exist.
    for (auto& s : owned) s->disable();
    return ns;
}

void BM_EventWithoutStreams(benchmark::State& state) {
    EnabledStreamSet none;
    const size_t n = 20000000;
    const double base = cpuNsPerCall([](size_t i) { emptyCall(i); }, n);
    double mine = 0;
    // The loop variable goes into both calls, so the baseline and the measured call receive the
    // same argument.
    for (auto _ : state) mine = cpuNsPerCall([&](size_t i) { emitOn(none, i); }, n);
    state.counters["ns_per_event"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_empty_call"] = mine / base;
}
// One iteration is enough because it already contains 20 million calls; the baseline runs before
// the state loop and is not part of the benchmark's own time.
BENCHMARK(BM_EventWithoutStreams)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EventToStreams(benchmark::State& state) {
    NullConnection sink;
    const size_t n = 200000;
    const double base = recordToEventNs(sink, n);
    double one = 0, eight = 0;
    for (auto _ : state) {
        one = emitterNs(sink, 1, n);
        // An eighth of the events keeps the work level: 25,000 events to 8 streams are 200,000
        // stream events, as many as in the run with one stream.
        eight = emitterNs(sink, 8, n / 8);
    }
    state.counters["record_to_event_ns"] = base;
    state.counters["one_stream_ns"] = one;
    state.counters["eight_streams_ns"] = eight;
    state.counters["ratio_to_record"] = one / base;
    state.counters["ratio_8_to_1"] = eight / one;
    // The sink is shared by the baseline and both emitter runs, so this is a total over all of
    // them.
    state.counters["messages"] = double(sink.messages);
}
BENCHMARK(BM_EventToStreams)->Iterations(1)->Unit(benchmark::kMillisecond);

// A model's register write: the value, then its write event and breakpoints when it has them.
struct Register {
    uint64_t value = 0;
    // Null marks a plain register, for which writeRegister returns right after storing the value.
    RegisterEventEmitter* emitter = nullptr;
    uint64_t rscId = 0;
};
// Both registers go through this one function, kept out of line, so the ratio shows only what an
// idle emitter adds: a look at the empty stream set and a loop over no breakpoints. The old value
// is saved before the store because the event reports both.
__attribute__((noinline)) void writeRegister(Register& r, uint64_t v) {
    const uint64_t old = r.value;
    r.value = v;
    RegisterEventEmitter* e = r.emitter;
    if (!e) return;
    EnabledStreamSet& set = e->enabledStreams();
    if (!set.empty()) {
        emitEventBeginAll(set, 0, ~uint64_t(0));
        for (size_t i = 0; i < set.size(); ++i) {
            set[i]->addFieldU64("REGISTER", 8, r.rscId);
            set[i]->addFieldBool("DEBUG", false);
            set[i]->addFieldU64("OLD_VALUE", 9, old);
            set[i]->addFieldU64("NEW_VALUE", 9, v);
        }
        emitEventEndAll(set);
    }
    // Breakpoints are checked whether or not a stream is enabled, and after the event has been
    // sent.
    for (const BreakpointInfo& b : e->registerBreakpoints)
        if (b.rscId == r.rscId) e->breakpointService->notifyBreakpointHitRegister(b.bptId, 0, ~0ull, ~0ull, "w", {v});
}

void BM_RegisterWriteWithoutBreakpoints(benchmark::State& state) {
    // No connection is needed, as this benchmark enables no stream and sets no breakpoint.
    OnivInstance instance(nullptr, "", 0);
    OnivInstanceServices& s = instance.getServices();
    RegisterEventEmitter writes;
    s.beginRegisterWriteEvent("REG_WRITE", &writes);
    s.beginResourceGroup("Core", "");
    // Both start without an emitter; only watched is given one, after the register write event has
    // been finalized.
    Register plain, watched;
    watched.rscId = s.addRegister("R", 32, "")->rscId;
    s.finalizeRegisterWriteEvents();
    watched.emitter = &writes;
    const size_t n = 20000000;
    const double base = cpuNsPerCall([&](size_t i) { writeRegister(plain, i); }, n);
    double mine = 0;
    for (auto _ : state) mine = cpuNsPerCall([&](size_t i) { writeRegister(watched, i); }, n);
    state.counters["ns_per_write"] = mine;
    state.counters["baseline_ns"] = base;
    state.counters["ratio_to_plain_register"] = mine / base;
}
BENCHMARK(BM_RegisterWriteWithoutBreakpoints)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryReadThroughAdapter(benchmark::State& state) {
    mfw::HUVEBase huve;
    // Static, so the read callback below can reach it without a capture.
    static std::vector<uint8_t> ram(1 << 20, 0x5A);
    huve.AddMemorySpace("Memory", "", 0, 8, ram.size() - 1, 1);
    // The 28 entries not listed are zero.
    static const uint32_t sizes[32] = {1, 2, 4, 8};
    mfw::HUVEMemBlock* b = huve.addMemoryBlock(0, "RAM", "", 0, 0, ram.size(), 1, vrtapi::HUVE_MEM_ReadWrite, sizes, nullptr);
    // Copies without a range check, so a request must stay inside ram; the largest one here, 1 MiB
    // from address 0, ends exactly at its end.
    b->unitRead = [](void*, uint64_t offset, uint64_t start, uint8_t* data, uint32_t bytes, bool) -> mfw::AccessFuncResult {
        std::memcpy(data, ram.data() + start + offset, bytes);
        return 0;
    };
    NullConnection sink;
    OnivInstance instance(&sink, "", 0);
    mfw::HUVEOnivAdapter adapter(&instance, &huve, nullptr, nullptr);
    // The argument is in bytes and the read is in units of 8: 4096 bytes are 512 units.
    const uint64_t units = static_cast<uint64_t>(state.range(0)) / 8;
    for (auto _ : state) {
        // A new result each time, so filling it from empty is part of the measured cost.
        oniv::MemoryReadResult r;
        instance.getServices().memory().read(0, 0, 8, units, {}, r);
        benchmark::DoNotOptimize(r.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MemoryReadThroughAdapter)->Arg(4096)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();

// SystemC expects the application to supply sc_main. BENCHMARK_MAIN provides the real main, so
// this one has nothing to do.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
