// The side-channel plugin on a stand-in core, each against its baseline in one run:
//   H1 ratio_smh_vs_svc: a loop whose semihosting call (0x20) goes through the pre-call event and
//      the plugin without being taken, against the same loop with an SVC on a core of its own
//   H2 ratio_readvaddr_vs_debugread(<=1.5): readVAddr of 64 KiB at an unaligned address, against
//      one debug read of 64 KiB
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "hostwire.h"
#include "mfw/component.h"
#include "mfw/component_registry.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/simulation_context.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "thread_time.h"
#include "vp_testing/child_process.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

constexpr int kLoops = 100000;

std::string loop(const char* call) {
    return std::string("LI r1, 0\nloop:\nLI r0, 0x20\n") + call +
           "\nADDI r1, r1, 1\nCMPI r1, " + std::to_string(kLoops) + "\nBNE loop\nHALT\n";
}

struct Board {
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> svc, smh;
    std::unique_ptr<pv::BusSlave> ram0, ram1;
    std::map<std::string, vrtapi::CAInterface*> cores;
    std::unique_ptr<MFWTraceManager> trace;
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    RZO::v0::PluginInstance* plugin = nullptr;

    bool build() {
        if (!vp_outside::preloadStandins())
            return false;
        svc.reset(vp_outside::createTestCore("top.svc", sim.context()));
        smh.reset(vp_outside::createTestCore("top.smh", sim.context()));
        ram0.reset(pv::BusSlave::create("top.ram0", sim.context(), 0x20000, 3));
        ram1.reset(pv::BusSlave::create("top.ram1", sim.context(), 0x20000, 3));
        for (auto* r : {ram0.get(), ram1.get()})
            r->setAccess(0, 0x20000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        svc->findPort("pvbus_m").connectTo(ram0->pvbus_s);
        smh->findPort("pvbus_m").connectTo(ram1->pvbus_s);
        dynamic_cast<mfw::Component*>(smh.get())->populateHUVEMap(cores, "");
        trace.reset(new MFWTraceManager(cores));
        rzo.registerInterface("SystemTraceInterface1", 0, trace.get());
        vrtapi::CAInterface* global = sim.context()->getGlobalInterface();
        static_cast<mfw::ComponentRegistry*>(global->ObtainInterface("mfw.ComponentRegistry", 0, nullptr))
            ->registerComponent("rzoRegistry", &rzo);
        const std::string lib = vp_testing::buildDir() + "/bin/test_interceptors/fake_interceptor.so";
        vrtapi::HUVEParameterValue_t value(0, vrtapi::HUVE_PARAM_STRING, 0, lib.c_str());
        plugin = static_cast<RZO::v0::PluginInstance*>(hostwire::pluginFactory().instantiate("DEBUG.hostwire", 1, &value));
        return plugin->RegisterSimulation(global) == vrtapi::HUVE_STATUS_OK;
    }
    ~Board() {
        if (plugin)
            plugin->release();
    }
};

// One simulation per process: both benchmarks share the board.
Board* board() {
    static Board* b = [] {
        auto* made = new Board;
        if (!made->build()) {
            delete made;
            return static_cast<Board*>(nullptr);
        }
        return made;
    }();
    return b;
}

void BM_H1_SemihostingCallNotTaken(benchmark::State& state) {
    if (!board()) {
        state.SkipWithError("no stand-in libraries or no plugin");
        return;
    }
    Board& b = *board();
    vp_testing::TempDir dir;
    const std::string svc = vp_outside::assembleToElf(loop("SVC 0"), dir.file("svc.elf"), 0x100);
    const std::string smh = vp_outside::assembleToElf(loop("SMH"), dir.file("smh.elf"), 0x100);
    for (auto _ : state) {
        vp_outside::loadProgram(b.svc.get(), svc);
        double t0 = bench::threadNs();
        b.sim.run(0.01); // 500k instructions at 100 MHz: 5 ms
        const double base = bench::threadNs() - t0;
        vp_outside::loadProgram(b.smh.get(), smh);
        t0 = bench::threadNs();
        b.sim.run(0.01);
        const double mine = bench::threadNs() - t0;
        state.counters["instructions_svc"] = double(vp_outside::instructionCount(b.svc.get()));
        state.counters["instructions_smh"] = double(vp_outside::instructionCount(b.smh.get()));
        state.counters["ns_per_svc_loop"] = base / kLoops;
        state.counters["ns_per_smh_loop"] = mine / kLoops;
        state.counters["ratio_smh_vs_svc"] = mine / base;
    }
}
BENCHMARK(BM_H1_SemihostingCallNotTaken)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_H2_ReadVAddr64KiB(benchmark::State& state) {
    if (!board()) {
        state.SkipWithError("no stand-in libraries or no plugin");
        return;
    }
    Board& b = *board();
    hostwire::SemihostCore core;
    core.debug = vp_outside::debugInterfaceOf(b.smh.get());
    std::vector<uint8_t> buffer(0x10000);
    constexpr int kReads = 200;
    for (auto _ : state) {
        const double base = bench::cpuNsPerCall(
            [&](std::size_t) {
                vrtapi::HUVEOverlayAddr_t a;
                a.location.addr = 0x1001;
                uint32_t n = 0;
                core.debug->HUVEMemRead(a, 0x10000, 1, buffer.data(), &n, 0);
                benchmark::DoNotOptimize(buffer.data());
            },
            kReads);
        const double mine = bench::cpuNsPerCall(
            [&](std::size_t) {
                hostwire::SemihostingScModelInterface model(&core, 1); // "Guest"
                benchmark::DoNotOptimize(model.readVAddr(0x1001, buffer.data(), 0x10000));
            },
            kReads);
        state.counters["us_debugread"] = base / 1e3;
        state.counters["us_readvaddr"] = mine / 1e3;
        state.counters["ratio_readvaddr_vs_debugread(<=1.5)"] = mine / base;
    }
}
BENCHMARK(BM_H2_ReadVAddr64KiB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
