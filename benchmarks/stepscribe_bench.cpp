// The stepscribe trace plugin's cost.
//
// Counters:
//   ratio_traced_to_counted   a stand-in core running 1,000,000 instructions traced by stepscribe
//                             (instructions, loads and stores, into /dev/null) / the same run with
//                             the counter test plugin counting INST (report)
//   allocs_per_instruction    heap allocations per instruction of the traced run beyond those of the
//                             counted run, after the first quantum, each the fewest of its runs (goal: 0)
//   ratio_appenders_to_snprintf  one "IT" line built with the line-buffer appenders / snprintf of the
//                             same text (goal: at most 0.3)
//   ratio_envelope_to_base    an instruction with two data loads annotated from an 8-entry data-side
//                             translation list, through the variant's core binding / the same records
//                             through the base binding (goal: at most 1.5)
//   ratio_bus_to_memory       one bus-logger access line / one base "M" line of the same size (report)
//   ratio_template_to_snprintf  LineTemplate::render of a six-field generic line / snprintf of the same
//                             line (goal: at most 0.5)
//   ratio_reg64_traced_to_counted  instructions with two CORE_REGS64 writes each, traced by stepscribe
//                             into a file / the same records into counting callbacks (report)
//   allocs_per_reg64_record   heap allocations per traced record after warm-up (goal: 0)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "mfw/component.h"
#include "mfw/component_registry.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/simulation_context.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "mfw/v1_scheduler.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "fake_core.h"
#include "stepscribe.h"
#include "stepscribe/line_buffer.h"
#include "stepscribe/line_template.h"
#include "vp_testing/model_context.h"
#include "wrx.h"
#include "vp_testing/child_process.h"

#include "allocation_count.h"

using bench::gAllocations;

namespace {

using Clock = std::chrono::steady_clock;

// 5 instructions per iteration, 200000 iterations.
const char* const kLoop = R"(
    LI   r1, 0x200
    LI   r5, 0
    LI   r6, 200000
loop:
    STW  r5, [r1, 0]
    LDW  r3, [r1, 0]
    ADDI r5, r5, 1
    CMP  r5, r6
    BLT  loop
    HALT
)";

// One simulated core with its RAM and trace manager, set up once and used for every run. A run
// attaches one plugin, executes the loop to its HALT and releases the plugin, so counted and
// traced runs differ only in the plugin named by the entry string.
struct Bench {
    vp_testing::TempDir dir;
    // Declared ahead of core and ram, which are built on its context and therefore have to be
    // destroyed before it.
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core;
    std::unique_ptr<pv::BusSlave> ram;
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    std::unique_ptr<MFWTraceManager> traceManager;
    std::string elf;

    Bench() {
        vp_outside::preloadStandins();
        core.reset(vp_outside::createTestCore("top.cpu", sim.context()));
        ram.reset(pv::BusSlave::create("top.ram", sim.context(), 0x100000, 3));
        ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        core->findPort("pvbus_m").connectTo(ram->pvbus_s);
        mfw::Component::HUVEMap map;
        dynamic_cast<mfw::Component*>(core.get())->populateHUVEMap(map, "");
        // The component fills a map from path to interface, which is copied here into the map type
        // the trace manager takes. The paths are what an entry such as source=top.cpu/INST refers
        // to.
        traceManager.reset(new MFWTraceManager(std::map<std::string, vrtapi::CAInterface*>(map.begin(), map.end())));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        // Plugins are handed only the global interface. Through the component registry found there
        // they can reach rzo, and through rzo the trace manager, so both registrations must be in
        // place before the first run.
        static_cast<mfw::ComponentRegistry*>(
            sim.context()->getGlobalInterface()->ObtainInterface("mfw.ComponentRegistry", 0, nullptr))
            ->registerComponent("rzoRegistry", &rzo);
        // Assembled once; each run loads the same file again, which restarts the loop from its
        // beginning.
        elf = vp_outside::assembleToElf(kLoop, dir.file("loop.elf"), 0x100);
    }

    // Runs the loop once with the plugin of `entry` attached: (seconds, allocations after
    // the first quantum, instructions).
    struct Result {
        double seconds;
        long allocations;
        // Counted from before the program is loaded, so it includes the first quantum, which the
        // two figures above leave out.
        uint64_t instructions;
    };
    Result run(const std::string& entry) {
        mfw::TracePluginManagerImpl plugins;
        plugins.loadPlugins(entry, "");
        std::vector<vrtapi::HUVEParameterValue_t> values;
        // The instances get a value for each parameter the loaded plugin publishes, filled from
        // that parameter's default number and default string.
        for (const auto& p : plugins.getPluginParameterInfos())
            values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
        TracePluginInstancesManager instances(plugins.createInstances(values));
        instances.RegisterInstances(sim.context()->getGlobalInterface());
        // The core is shared by all runs, so the instructions of one run are found as a
        // difference.
        const uint64_t before = vp_outside::instructionCount(core.get());
        vp_outside::loadProgram(core.get(), elf);
        sim.run(0.0002); // the first quantum: buffers reach their size
        const long allocations = gAllocations.load();
        const auto t0 = Clock::now();
        // The lambda captures nothing, so it can be passed as a plain function pointer; the core
        // reaches it through the void* argument. The run ends when the HALTED register reads 1.
        sim.runUntil([](void* c) { return vp_outside::readRegister(static_cast<mfw::ComponentBase*>(c), "HALTED") == 1; },
                     core.get(), 0.001, 1.0);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Read before the instances are released, so that tearing the plugin down is not charged
        // to the run.
        const long allocated = gAllocations.load() - allocations;
        instances.releaseInstances();
        return {seconds, allocated, vp_outside::instructionCount(core.get()) - before};
    }
};

void BM_TracedRun(benchmark::State& state) {
    Bench b;
    const std::string plugins = vp_testing::buildDir() + "/bin/plugins/";
    // The starting time of 1e9 seconds is longer than a run takes, so the first result replaces
    // it.
    Bench::Result counted{1e9, 0, 0}, traced{1e9, 0, 0};
    // Each run's fewest allocations: a one-off of the process's first run is not per instruction.
    long countedAllocations = -1, tracedAllocations = -1;
    for (auto _ : state) {
        // The counted and the traced run alternate within each iteration, so a slow phase of the
        // machine tends to fall on both.
        const Bench::Result c = b.run("|source=top.cpu/INST|" + plugins + "counter_plugin.so");
        const Bench::Result t = b.run("|trace-file=/dev/null||quiet=1|" + plugins + "stepscribe.so");
        if (c.seconds < counted.seconds)
            counted = c;
        if (t.seconds < traced.seconds)
            traced = t;
        if (countedAllocations < 0 || c.allocations < countedAllocations)
            countedAllocations = c.allocations;
        if (tracedAllocations < 0 || t.allocations < tracedAllocations)
            tracedAllocations = t.allocations;
    }
    state.counters["instructions"] = double(traced.instructions);
    state.counters["s_counted"] = counted.seconds;
    state.counters["s_traced"] = traced.seconds;
    state.counters["ratio_traced_to_counted"] = traced.seconds / counted.seconds;
    // Subtracting the counted run removes what the simulation itself allocates: 50 extra
    // allocations over 1,000,000 instructions would show as 0.00005. The max keeps the division
    // defined if no instruction ran.
    state.counters["allocs_per_instruction"] =
        double(tracedAllocations - countedAllocations) / double(std::max<uint64_t>(traced.instructions, 1));
}
BENCHMARK(BM_TracedRun)->Iterations(3)->Unit(benchmark::kMillisecond);

// One instruction line, as the instruction part writes it.
void appendLine(stepscribe::LineBuffer& b, uint64_t count) {
    // For a count of 1200 the line reads "1200 clk cpu0 IT (1200) 00008000 e3a00001 A svc_s : MOV
    // r0,#1". snprintfNs spells the same text in its format string, so a change to one needs the
    // same change in the other.
    b.appendDecimal64(count);
    b.appendString(" clk cpu0 IT (");
    b.appendDecimal64(count);
    b.appendString(") ");
    b.appendHex32(0x8000);
    b.appendChar(' ');
    b.appendHex32(0xe3a00001);
    b.appendString(" A svc_s : MOV r0,#1\n");
}

double appendersNs(std::size_t n) {
    stepscribe::LineBuffer b(500);
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        // The buffer is emptied for each line and never written out, so only the building of the
        // text is timed.
        b.clear();
        appendLine(b, 1200 + i);
        benchmark::DoNotOptimize(b.data());
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

double snprintfNs(std::size_t n) {
    char text[500];
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        // Both sides count from 1200, which gives them the same mix of number lengths: over
        // 200,000 lines the count runs from 1200 to 201199. The type is the one %llu requires.
        const unsigned long long c = 1200 + i;
        std::snprintf(text, sizeof text, "%llu clk cpu0 IT (%llu) %08x %08x A svc_s : MOV r0,#1\n", c, c, 0x8000u,
                      0xe3a00001u);
        benchmark::DoNotOptimize(text);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void BM_InstructionLine(benchmark::State& state) {
    stepscribe::LineBuffer b(500);
    uint64_t i = 0;
    // This loop only gives the framework its own time per line; the reported ratio comes from the
    // rounds after it.
    for (auto _ : state) {
        b.clear();
        appendLine(b, 1200 + i++);
        benchmark::DoNotOptimize(b.data());
    }
    double tAppend = 1e9, tPrintf = 1e9;
    for (int k = 0; k < 7; ++k) { // interleaved, best of each
        tAppend = std::min(tAppend, appendersNs(200000));
        tPrintf = std::min(tPrintf, snprintfNs(200000));
    }
    state.counters["ns_appenders"] = tAppend;
    state.counters["ns_snprintf"] = tPrintf;
    state.counters["ratio_appenders_to_snprintf"] = tAppend / tPrintf;
}
// With no fixed iteration count the framework may call the function several times while it looks
// for one, and the rounds are then repeated in each call.
BENCHMARK(BM_InstructionLine);

// A fake core (and a fake bus logger) traced by an instance made directly, into /dev/null.
struct FakeRun {
    // The context takes the scheduler's address, so the scheduler comes first.
    mfw::v1_scheduler::SchedulerInterfaceForComponents scheduler;
    vp_testing::ModelContext context{&scheduler};
    stepscribe_test::FakeCore core{0, {}, nullptr, true};
    // A component that offers two sources, READ_ACCESS and WRITE_ACCESS, with the same nine
    // fields. The types in the template list and the sizes passed to add describe the same record
    // and must agree in order; DATA is declared with size 0 because each Block brings its own
    // length.
    struct Logger : vrtapi::CAInterface {
        mfw::ComponentTrace trace{"PVBusLogger", ""};
        // PADDR ACCESS_SIZE NUMBER_OF_BEATS MASTER_ID ATTR ACE RESPONSE USER_FLAGS DATA
        mfw::EventSource<uint64_t, uint8_t, uint16_t, uint32_t, uint32_t, uint8_t, uint8_t, uint32_t,
                         stepscribe_test::Block>
            read{"READ_ACCESS", ""}, write{"WRITE_ACCESS", ""};
        Logger() {
            using stepscribe_test::FakeCore;
            const uint32_t U = RZO::v1::FIELD_UNSIGNED, E = RZO::v1::FIELD_ENUM;
            for (auto* s : {&read, &write}) {
                FakeCore::add(*s, {{"PADDR", U, 8}, {"ACCESS_SIZE", U, 1}, {"NUMBER_OF_BEATS", U, 2},
                                   {"MASTER_ID", U, 4}, {"ATTR", U, 4}, {"ACE", E, 1}, {"RESPONSE", U, 1},
                                   {"USER_FLAGS", U, 4}, {"DATA", U, 0}});
                // Field 5, counting from 0, is ACE, the only enumerated field of the nine.
                s->addEnumValue(5, 0, "Default");
                trace.addTraceSource(s);
            }
            trace.setOwnerInterface(this);
        }
        vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
            // Revision 2 is what is offered, so a caller that needs a later one gets null, as does
            // one asking for another name. revOut is optional and is written only on success.
            if (std::string(name) == "ComponentTraceInterface1" && minRev <= 2) {
                if (revOut)
                    *revOut = 2;
                return &trace;
            }
            return nullptr;
        }
    } logger;
    // Attached to the core's trace only when the constructor is asked for it, so the other
    // benchmarks run without this source.
    mfw::EventSource<uint8_t, uint64_t> regs64{"CORE_REGS64", ""};
    vrtapi::CAInterfaceRegistry simulation{"simulation"};
    std::unique_ptr<MFWTraceManager> traceManager;
    // Given back with release and not with delete. Null means it has already been released, which
    // the destructor checks.
    RZO::v0::PluginInstance* instance = nullptr;

    FakeRun(bool envelope, bool withLogger, bool withRegs64 = false, const char* file = "/dev/null") {
        // The source joins the core's trace before the trace manager is built and before the
        // plugin looks at the simulation.
        if (withRegs64) {
            stepscribe_test::FakeCore::add(regs64, {{"ID", RZO::v1::FIELD_ENUM, 1}, {"VALUE", RZO::v1::FIELD_UNSIGNED, 8}});
            regs64.addEnumValue(0, 0, "X0");
            regs64.addEnumValue(0, 1, "X1");
            core.trace.addTraceSource(&regs64);
        }
        std::map<std::string, vrtapi::CAInterface*> paths{{"top.cpu", &core}};
        if (withLogger)
            paths["top.DAP"] = &logger;
        traceManager.reset(new MFWTraceManager(paths));
        // The plugin gets these two interfaces from the registry, so both are registered before
        // RegisterSimulation at the end of the constructor.
        simulation.registerInterface("mfw.ComponentRegistry", 0, &context.components);
        simulation.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        std::vector<vrtapi::HUVEParameterValue_t> v;
        // The third argument carries the value of integer and boolean parameters, the fourth that
        // of strings; the one not in use is 0 or empty.
        v.emplace_back(stepscribe::P_TRACE_FILE, vrtapi::HUVE_PARAM_STRING, 0, file);
        v.emplace_back(stepscribe::P_QUIET, vrtapi::HUVE_PARAM_BOOL, 1, "");
        v.emplace_back(stepscribe::P_LOADSTORE_WIDTH, vrtapi::HUVE_PARAM_INT, 8, "");
        v.emplace_back(stepscribe::P_COUNT_AS_TIMESTAMP, vrtapi::HUVE_PARAM_BOOL, 1, "");
        stepscribe::StepscribePluginFactory base;
        // The two factories are the whole difference between the sides: pluginFactory() gives the
        // variant with its own core binding, the plain factory the base binding. Both receive the
        // same parameters.
        stepscribe::StepscribePluginFactory& factory = envelope ? stepscribe::pluginFactory() : base;
        instance = static_cast<RZO::v0::PluginInstance*>(
            factory.instantiate("TRACE.bench", static_cast<uint32_t>(v.size()), v.data()));
        instance->RegisterSimulation(&simulation);
    }
    ~FakeRun() {
        if (instance)
            instance->release();
    }
};

const uint8_t kEight[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// One instruction: 8 data-side translations, two loads, the next instruction flushes.
inline void oneInstruction(FakeRun& r, std::size_t i) {
    r.core.inst.fire(0x8000, 1, 0x13, 0, false, i, "LDR r0,[r1]", 4, 0x8000, false, 0x8000, false);
    // The eight translations cover the virtual pages 0x400000 to 0x407000, mapped in order to
    // physical pages from 0x80000000 up.
    for (uint64_t k = 0; k < 8; ++k)
        r.core.translation.fire(1, 12, 0x400000 + (k << 12), 0x80000000 + (k << 12), 0, 0, 0, 0, 0, 1, 2, 1, 1, 2,
                                1, 1, 3);
    // The two loads fall in the first and the last of those pages, so they belong to 0x80000ff8
    // and 0x80007ff8 and need entries from both ends of the list. Each is 8 bytes at offset 0xff8
    // and ends exactly at the page boundary, so neither needs a second translation.
    r.core.loads.fire(0x400ff8, 1, 0, 0, 8, 8, stepscribe_test::Block{8, kEight}, 0, 0, 0, 0);
    r.core.loads.fire(0x407ff8, 1, 0, 0, 8, 8, stepscribe_test::Block{8, kEight}, 0, 0, 0, 0);
}

// Each side in a loop of its own, kept apart from the other's (GCC would fold the identical
// bodies into one).
#if defined(__GNUC__) && !defined(__clang__)
#define STEPSCRIBE_BENCH_OWN_COPY __attribute__((noinline, no_icf))
#else
#define STEPSCRIBE_BENCH_OWN_COPY __attribute__((noinline))
#endif
// Side is not used in the body. It makes the compiler emit one function for the envelope and
// another for the base, which the attributes keep from being inlined or merged.
template <int Side>
STEPSCRIBE_BENCH_OWN_COPY double instructionNs(FakeRun& r, std::size_t n) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) oneInstruction(r, i);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void BM_AnnotatedLoads(benchmark::State& state) {
    // Both runs exist side by side, each with its own core and plugin instance, so the rounds
    // below can switch between them without any setup in the timed part.
    FakeRun envelope(true, false), base(false, false);
    std::size_t i = 0;
    for (auto _ : state)
        instructionNs<0>(envelope, 1), ++i;
    // Five rounds alternate between the sides and the shortest of each is kept, which drops rounds
    // disturbed by other load as well as the base's first, unwarmed one.
    double tEnvelope = 1e9, tBase = 1e9;
    for (int k = 0; k < 5; ++k) {
        tEnvelope = std::min(tEnvelope, instructionNs<0>(envelope, 20000));
        tBase = std::min(tBase, instructionNs<1>(base, 20000));
    }
    state.counters["ns_envelope"] = tEnvelope;
    state.counters["ns_base"] = tBase;
    state.counters["ratio_envelope_to_base"] = tEnvelope / tBase;
}
// The fixed count makes the warm-up a known 1000 instructions.
BENCHMARK(BM_AnnotatedLoads)->Iterations(1000);

// One variant's instructions alone, for a profiler: 0 the base binding, 1 the envelope.
void BM_AnnotatedLoadsAlone(benchmark::State& state) {
    FakeRun run(state.range(0) != 0, false);
    std::size_t i = 0;
    // An instruction's lines are flushed by the one that follows. With one already pending, each
    // timed iteration writes the complete output of its predecessor.
    oneInstruction(run, i++);
    for (auto _ : state) oneInstruction(run, i++);
}
// Run with 0 and then 1, so that a profile can be limited to one binding by choosing the argument.
BENCHMARK(BM_AnnotatedLoadsAlone)->Arg(0)->Arg(1)->Iterations(100000);

double busLineNs(FakeRun& r, std::size_t n, bool bus) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        // Both sides fire the same instruction first, so each figure is the cost of an instruction
        // line plus one access line. The ratio therefore lies nearer to 1 than that of the access
        // lines alone.
        r.core.inst.fire(0x8000, 1, 0x13, 0, false, i, "LDR r0,[r1]", 4, 0x8000, false, 0x8000, false);
        if (bus)
            r.logger.read.fire(0x80001000, 3, 1, 0, 0, 0, 0, 0, stepscribe_test::Block{8, kEight});
        else
            r.core.loads.fire(0x80001000, 1, 0, 0, 8, 8, stepscribe_test::Block{8, kEight}, 0, 0, 0, 0);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void BM_BusLoggerLine(benchmark::State& state) {
    // Bus and memory lines go through the same variant instance, and both accesses have the same
    // address and the same 8 bytes of data; only the source that reports them differs.
    FakeRun r(true, true);
    for (auto _ : state)
        busLineNs(r, 1, true);
    double tBus = 1e9, tMemory = 1e9;
    for (int k = 0; k < 5; ++k) {
        tBus = std::min(tBus, busLineNs(r, 20000, true));
        tMemory = std::min(tMemory, busLineNs(r, 20000, false));
    }
    state.counters["ns_bus_line"] = tBus;
    state.counters["ns_memory_line"] = tMemory;
    state.counters["ratio_bus_to_memory"] = tBus / tMemory;
}
BENCHMARK(BM_BusLoggerLine)->Iterations(1000);

// Six 4-byte fields at offsets 0, 4, ... 20.
void fieldHex(char* dest, uint64_t offset, const uint8_t* record) {
    uint32_t v;
    // Copied with memcpy because the record is a plain byte array with no promise of alignment for
    // a 32-bit load.
    std::memcpy(&v, record + offset, 4);
    // The highest digit comes first: i = 0 shifts by 28 and i = 7 by 0, so 0x333 becomes 00000333.
    // Exactly eight characters are written and no terminator, so the slot must have room for
    // eight.
    for (int i = 0; i < 8; ++i)
        dest[i] = stepscribe::LineBuffer::hexDigit((v >> (28 - 4 * i)) & 0xf);
}

double templateNs(stepscribe::LineTemplate& t, const uint8_t* record, std::size_t n) {
    stepscribe::LineBuffer b(500);
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        b.clear();
        // Rendering appends to the buffer, so without the clear above the line would grow with
        // each pass.
        t.render(b, record);
        benchmark::DoNotOptimize(b.data());
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

double genericSnprintfNs(const uint32_t* v, std::size_t n) {
    char text[300];
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, "EVENT_NAME: A=0x%08x B=0x%08x C=0x%08x D=0x%08x E=0x%08x F=0x%08x\n", v[0],
                      v[1], v[2], v[3], v[4], v[5]);
        benchmark::DoNotOptimize(text);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void BM_GenericLineTemplate(benchmark::State& state) {
    stepscribe::LineTemplate t;
    t.appendText("EVENT_NAME:");
    const char* const names[] = {" A=", " B=", " C=", " D=", " E=", " F="};
    // Field f is read at offset f * 4, so the last one starts at 20 and ends at 24, the size of
    // record. A seventh field would need a larger record.
    for (uint64_t f = 0; f < 6; ++f) {
        t.appendText(names[f]);
        t.addHexSlot(&fieldHex, f * 4, 4);
    }
    t.appendText("\n");
    // The template is complete from here on. It is built once, outside the timing, so the ratio
    // compares only the rendering with formatting from scratch.
    t.finish();
    const uint32_t values[6] = {1, 0x22, 0x333, 0x4444, 0x55555, 0x666666};
    uint8_t record[24];
    // The template reads raw bytes while the snprintf side takes the integers; both come from the
    // same six values.
    std::memcpy(record, values, sizeof record);
    for (auto _ : state)
        templateNs(t, record, 1);
    double tTemplate = 1e9, tPrintf = 1e9;
    for (int k = 0; k < 7; ++k) {
        tTemplate = std::min(tTemplate, templateNs(t, record, 200000));
        tPrintf = std::min(tPrintf, genericSnprintfNs(values, 200000));
    }
    state.counters["ns_template"] = tTemplate;
    state.counters["ns_snprintf"] = tPrintf;
    state.counters["ratio_template_to_snprintf"] = tTemplate / tPrintf;
}
BENCHMARK(BM_GenericLineTemplate)->Iterations(1000);

// One instruction with two 64-bit register writes; the next instruction start flushes.
double reg64InstructionNs(stepscribe_test::FakeCore& core, mfw::EventSource<uint8_t, uint64_t>& regs, std::size_t n) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        // The order is that of a real instruction: start, the instruction itself, its register
        // writes, end. The IDs 0 and 1 are the ones FakeRun names X0 and X1, and i and ~i make the
        // values change on each pass.
        core.instStart.fire();
        core.inst.fire(0x8000, 1, 0x13, 0, false, i, "ADD x0,x1,x2", 4, 0x8000, false, 0x8000, false);
        regs.fire(0, i);
        regs.fire(1, ~i);
        core.instEnd.fire();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

// The user pointer is a plain 64-bit counter that all the registered sources share, which makes
// this close to the least work a subscriber can do.
void countRecord(void* user, const RZO::v1::EventClass*, const uint8_t*) { ++*static_cast<uint64_t*>(user); }

void BM_Reg64Records(benchmark::State& state) {
    // Declared before the traced run, so the plugin is released before the directory holding its
    // log goes away.
    vp_testing::TempDir dir;
    FakeRun traced(true, false, true, dir.file("reg64.log").c_str());
    // The same sources, each record into a counting callback.
    FakeRun counted(false, false, true);
    // FakeRun always attaches a plugin. It is released here so that only the counting callbacks
    // listen to these sources, and the pointer is cleared so that the destructor does not release
    // it a second time.
    counted.instance->release();
    counted.instance = nullptr;
    uint64_t records = 0;
    for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
             &counted.core.instStart, &counted.core.inst, &counted.regs64, &counted.core.instEnd})
        s->getEventClass(s->getNumFields() ? (1u << s->getNumFields()) - 1 : 0)->RegisterCallback(&countRecord, &records);
    // These instructions let the plugin's buffers reach their size before the allocation count is
    // read.
    for (auto _ : state)
        reg64InstructionNs(traced.core, traced.regs64, 1);
    const long before = gAllocations.load();
    const std::size_t n = 20000;
    reg64InstructionNs(traced.core, traced.regs64, n);
    // Each instruction writes two registers, so 20,000 instructions make 40,000 records. Anything
    // the instruction line itself allocates is counted here too.
    state.counters["allocs_per_reg64_record"] = double(gAllocations.load() - before) / double(2 * n);
    double tTraced = 1e9, tCounted = 1e9;
    for (int k = 0; k < 5; ++k) {
        tTraced = std::min(tTraced, reg64InstructionNs(traced.core, traced.regs64, n));
        tCounted = std::min(tCounted, reg64InstructionNs(counted.core, counted.regs64, n));
    }
    // Makes the counter's final value count as used, so the compiler has to keep the increments.
    benchmark::DoNotOptimize(records);
    state.counters["ns_traced"] = tTraced;
    state.counters["ns_counted"] = tCounted;
    state.counters["ratio_reg64_traced_to_counted"] = tTraced / tCounted;
}
BENCHMARK(BM_Reg64Records)->Iterations(1000);

} // namespace

// Needed by the SystemC library at link time; the benchmarks start from the main defined below.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
