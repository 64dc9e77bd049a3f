// The stepscribe trace plugin's cost.
//
// Counters:
//   ratio_traced_to_counted   a stand-in core running 1,000,000 instructions traced by stepscribe
//                             (instructions, loads and stores, into /dev/null) / the same run with
//                             the counter test plugin counting INST (report)
//   allocs_per_instruction    heap allocations per instruction of the traced run beyond those of the
//                             counted run, after the first quantum (goal: 0)
//   ratio_appenders_to_snprintf  one "IT" line built with the line-buffer appenders / snprintf of the
//                             same text (goal: at most 0.3)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "mfw/component.h"
#include "mfw/component_registry.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/simulation_context.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "stepscribe/line_buffer.h"
#include "vp_testing/child_process.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

struct Bench {
    vp_testing::TempDir dir;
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
        traceManager.reset(new MFWTraceManager(std::map<std::string, vrtapi::CAInterface*>(map.begin(), map.end())));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        static_cast<mfw::ComponentRegistry*>(
            sim.context()->getGlobalInterface()->ObtainInterface("mfw.ComponentRegistry", 0, nullptr))
            ->registerComponent("rzoRegistry", &rzo);
        elf = vp_outside::assembleToElf(kLoop, dir.file("loop.elf"), 0x100);
    }

    // Runs the loop once with the plugin of `entry` attached: (seconds, allocations after
    // the first quantum, instructions).
    struct Result {
        double seconds;
        long allocations;
        uint64_t instructions;
    };
    Result run(const std::string& entry) {
        mfw::TracePluginManagerImpl plugins;
        plugins.loadPlugins(entry, "");
        std::vector<vrtapi::HUVEParameterValue_t> values;
        for (const auto& p : plugins.getPluginParameterInfos())
            values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
        TracePluginInstancesManager instances(plugins.createInstances(values));
        instances.RegisterInstances(sim.context()->getGlobalInterface());
        const uint64_t before = vp_outside::instructionCount(core.get());
        vp_outside::loadProgram(core.get(), elf);
        sim.run(0.0002); // the first quantum: buffers reach their size
        const long allocations = gAllocations.load();
        const auto t0 = Clock::now();
        sim.runUntil([](void* c) { return vp_outside::readRegister(static_cast<mfw::ComponentBase*>(c), "HALTED") == 1; },
                     core.get(), 0.001, 1.0);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const long allocated = gAllocations.load() - allocations;
        instances.releaseInstances();
        return {seconds, allocated, vp_outside::instructionCount(core.get()) - before};
    }
};

void BM_TracedRun(benchmark::State& state) {
    Bench b;
    const std::string plugins = vp_testing::buildDir() + "/bin/plugins/";
    Bench::Result counted{1e9, 0, 0}, traced{1e9, 0, 0};
    for (auto _ : state) {
        const Bench::Result c = b.run("|source=top.cpu/INST|" + plugins + "counter_plugin.so");
        const Bench::Result t = b.run("|trace-file=/dev/null||quiet=1|" + plugins + "stepscribe.so");
        if (c.seconds < counted.seconds)
            counted = c;
        if (t.seconds < traced.seconds)
            traced = t;
    }
    state.counters["instructions"] = double(traced.instructions);
    state.counters["s_counted"] = counted.seconds;
    state.counters["s_traced"] = traced.seconds;
    state.counters["ratio_traced_to_counted"] = traced.seconds / counted.seconds;
    state.counters["allocs_per_instruction"] =
        double(traced.allocations - counted.allocations) / double(std::max<uint64_t>(traced.instructions, 1));
}
BENCHMARK(BM_TracedRun)->Iterations(3)->Unit(benchmark::kMillisecond);

// One instruction line, as the instruction part writes it.
void appendLine(stepscribe::LineBuffer& b, uint64_t count) {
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
BENCHMARK(BM_InstructionLine);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
