// The notewatch plugin's cost per architectural message.
//
// Counters:
//   ratio_repeat_to_empty   a suppressed repeat (compiled line, key lookup) / the same source
//                           firing into an empty callback (goal: at most 3)
//   ratio_print_to_fprintf  a printed message (repeats shown), rendered and written to /dev/null with
//                           its flush / fprintf of the same text and a flush (goal: at most 1.5)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/mfw_trace_manager.h"
#include "notewatch.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Component : vrtapi::CAInterface {
    mfw::ComponentTrace trace{"FakeComponent", ""};
    mfw::EventSource<uint64_t, uint32_t> message{"ArchMsg.Warning.Access",
                                                 "DISPLAY Access to %{ADDR} at %{PC} denied\n\nPRIMARY KEY PC"};
    Component() {
        trace.setOwnerInterface(this);
        message.addField("PC", "", RZO::v1::FIELD_UNSIGNED, 8, 0);
        message.addField("ADDR", "", RZO::v1::FIELD_UNSIGNED, 4, 0);
        trace.addTraceSource(&message);
    }
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (std::string(name) == "ComponentTraceInterface1" && minRev <= 2) {
            if (revOut)
                *revOut = 2;
            return &trace;
        }
        return nullptr;
    }
};

struct Run {
    Component component;
    std::unique_ptr<MFWTraceManager> traceManager;
    vrtapi::CAInterfaceRegistry simulation{"simulation"};
    RZO::v0::PluginInstance* instance = nullptr;
    explicit Run(bool plugin, bool suppressRepeated = true) {
        traceManager.reset(new MFWTraceManager({{"top.cpu", &component}}));
        simulation.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        if (!plugin)
            return;
        std::vector<vrtapi::HUVEParameterValue_t> v;
        v.emplace_back(notewatch::P_TRACE_FILE, vrtapi::HUVE_PARAM_STRING, 0, "/dev/null");
        v.emplace_back(notewatch::P_SUPPRESS_REPEATED, vrtapi::HUVE_PARAM_BOOL, suppressRepeated ? 1 : 0, "");
        instance = static_cast<RZO::v0::PluginInstance*>(
            notewatch::pluginFactory().instantiate("TRACE.bench", static_cast<uint32_t>(v.size()), v.data()));
        instance->RegisterSimulation(&simulation);
    }
    ~Run() {
        if (instance)
            instance->release();
    }
};

void emptyCallback(void*, const RZO::v1::EventClass*, const uint8_t*) {}

template <class F>
double perCallNs(F&& f, std::size_t n) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < n; ++i)
        f(i);
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(n);
}

void BM_Messages(benchmark::State& state) {
    Run watched(true), empty(false), printing(true, false);
    printing.component.message.fire(0, 0);
    empty.component.message.getEventClass(3)->RegisterCallback(&emptyCallback, nullptr);
    watched.component.message.fire(0x8000, 1); // compiles the line; PC 0x8000 repeats from now on
    FILE* devnull = std::fopen("/dev/null", "w");
    for (auto _ : state)
        watched.component.message.fire(0x8000, 2);
    const std::size_t n = 200000;
    double tRepeat = 1e9, tEmpty = 1e9, tPrint = 1e9, tPrintf = 1e9;
    for (int k = 0; k < 5; ++k) {
        tRepeat = std::min(tRepeat, perCallNs([&](std::size_t) { watched.component.message.fire(0x8000, 2); }, n));
        tEmpty = std::min(tEmpty, perCallNs([&](std::size_t) { empty.component.message.fire(0x8000, 2); }, n));
        // Every message printed: render and write.
        tPrint = std::min(tPrint, perCallNs([&](std::size_t i) { printing.component.message.fire(i, 2); }, n / 10));
        tPrintf = std::min(tPrintf, perCallNs([&](std::size_t i) {
                               std::fprintf(devnull, "Warning: Access: Access to 0x%08x at 0x%016llx denied\n", 2u,
                                            static_cast<unsigned long long>(i));
                               std::fflush(devnull);
                           }, n / 10));
    }
    std::fclose(devnull);
    state.counters["ns_repeat"] = tRepeat;
    state.counters["ns_empty"] = tEmpty;
    state.counters["ratio_repeat_to_empty"] = tRepeat / tEmpty;
    state.counters["ns_print"] = tPrint;
    state.counters["ns_fprintf"] = tPrintf;
    state.counters["ratio_print_to_fprintf"] = tPrint / tPrintf;
}
BENCHMARK(BM_Messages)->Iterations(1000);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
