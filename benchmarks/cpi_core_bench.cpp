// A stand-in core running a loop of 200,000 instructions with a cycles-per-instruction handler,
// against another core running the same loop without one (baseline), in one simulation, the two
// taking turns:
//   ratio_with_handler  goal at most 1.3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cpiperclass/cpi_plugin.h"
#include "mfw/component.h"
#include "mfw/simulation_context.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "outside/test_core.h"
#include "pv/bus_slave.h"
#include "thread_time.h"
#include "vp_testing/child_process.h"
#include "vrtapi/ca_interface_registry.h"

namespace {

class Simulation : public vrtapi::CAInterface {
public:
    explicit Simulation(vrtapi::CAInterface* registry) : registry_(registry) {}
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t, uint32_t*) override {
        return !std::strcmp(name, "mfw.ComponentRegistry") ? registry_ : nullptr;
    }

private:
    vrtapi::CAInterface* registry_;
};

constexpr int kTurns = 30;
constexpr double kRunSeconds = 0.004; // 200,000 instructions at 100 MHz: 2 ms

void BM_CoreWithCpiHandler(benchmark::State& state) {
    if (!vp_outside::preloadStandins()) {
        state.SkipWithError("no stand-in libraries");
        return;
    }
    static volatile auto keep = &CPIPerClassPlugin::Parameters;
    (void)keep;
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> plain(vp_outside::createTestCore("top:plain", sim.context()));
    std::unique_ptr<mfw::ComponentBase> costed(vp_outside::createTestCore("top:costed", sim.context()));
    std::unique_ptr<pv::BusSlave> ram0(pv::BusSlave::create("top:ram0", sim.context(), 0x10000, 3));
    std::unique_ptr<pv::BusSlave> ram1(pv::BusSlave::create("top:ram1", sim.context(), 0x10000, 3));
    for (auto* r : {ram0.get(), ram1.get()}) r->setAccess(0, 0x10000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    plain->findPort("pvbus_m").connectTo(ram0->pvbus_s);
    costed->findPort("pvbus_m").connectTo(ram1->pvbus_s);
    vp_testing::TempDir dir;
    const std::string elf = vp_outside::assembleToElf(
        "LI r1, 0\nloop:\nADDI r1, r1, 1\nLDW r2, [r0, 0x2000]\nCMPI r1, 50000\nBNE loop\nHALT\n", dir.file("p.elf"),
        0x100);
    dir.write("cpi.txt", "DefineClass Loads Mask=0xFC Value=0x10 ISet=V64\nDefineCpi Loads ISet=V64 Cpi=3\n"
                         "DefineClass Adds Mask=0xF8 Value=0x28 ISet=V64\nDefineCpi Adds ISet=V64 Cpi=1\n"
                         "DefineClass Branches Mask=0xF8 Value=0x38 ISet=V64\nDefineCpi Branches ISet=V64 Cpi=2\n");
    for (auto _ : state) {
        // Each core asks for its handler once, at its first instruction: the plain one before the
        // plugin is there, the costed one after. Those first runs are not timed.
        vp_outside::loadProgram(plain.get(), elf);
        sim.run(kRunSeconds);
        vrtapi::HUVEParameterValue_t file(0, vrtapi::HUVE_PARAM_STRING, 0, dir.file("cpi.txt").c_str());
        auto* factory = static_cast<RZO::v1::PluginFactory*>(
            mfw::builtinPluginTable().at("CPIPerClass")()->ObtainInterface("PluginFactory0", 1, nullptr));
        auto* plugin = static_cast<RZO::v0::PluginInstance*>(
            factory->instantiate("cpi", 1, &file)->ObtainInterface("PluginInstance0", 0, nullptr));
        Simulation simulation(sim.context()->getGlobalInterface()->ObtainInterface("mfw.ComponentRegistry", 0, nullptr));
        plugin->RegisterSimulation(&simulation);
        vp_outside::loadProgram(costed.get(), elf);
        sim.run(kRunSeconds);
        // Then the two loops take turns, many short ones, so that a slow stretch of this shared
        // machine falls on both; each keeps its best run.
        double base = 1e30, mine = 1e30;
        uint64_t plainRun = 0, costedRun = 0;
        for (int turn = 0; turn < kTurns; ++turn) {
            const uint64_t plain0 = vp_outside::instructionCount(plain.get());
            vp_outside::loadProgram(plain.get(), elf);
            double t0 = bench::threadNs();
            sim.run(kRunSeconds);
            base = std::min(base, bench::threadNs() - t0);
            plainRun = vp_outside::instructionCount(plain.get()) - plain0;
            const uint64_t costed0 = vp_outside::instructionCount(costed.get());
            vp_outside::loadProgram(costed.get(), elf);
            t0 = bench::threadNs();
            sim.run(kRunSeconds);
            mine = std::min(mine, bench::threadNs() - t0);
            costedRun = vp_outside::instructionCount(costed.get()) - costed0;
        }
        state.counters["instructions_plain"] = double(plainRun);
        state.counters["instructions_costed"] = double(costedRun);
        state.counters["ms_plain"] = base / 1e6;
        state.counters["ms_with_handler"] = mine / 1e6;
        state.counters["ratio_with_handler"] = mine / base;
        costed.reset();
        plugin->release();
    }
}
BENCHMARK(BM_CoreWithCpiHandler)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

BENCHMARK_MAIN();
