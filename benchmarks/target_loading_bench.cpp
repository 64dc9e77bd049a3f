// Raw data loads (8192-byte blocks) and memory dumps (4096-byte reads) of
// 64 MiB through a target's debug interface.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <systemc>

#include "../runtime/tests/fake_target.h"
#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "mfw/factory.h"
#include "vdl/export_layer.h"
#include "vdl/exported_subsystem.h"
#include "vdl/simcontroller.h"
#include "vdl/simulation_engine.h"
#include "vdl/vdl_params.h"
#include "scratch.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

constexpr size_t kSize = 64u << 20;

fake::Target& core() {
    static fake::Target* t = [] {
        auto* f = new fake::Target;
        f->spaces[0].bytes.assign(kSize, 0x5a);
        f->spaces[0].info.maxAddress = kSize - 1;
        return f;
    }();
    return *t;
}

class Top : public mfw::ComponentWithPorts {
public:
    explicit Top(const std::string& n) : mfw::ComponentWithPorts(n) {
        control.populateHUVEMap.bindImplementation(this, &Top::populate);
        publishPort("$control", &control);
    }
    void populate(mfw::MFWControlProtocol::HUVEMap& m, const std::string&) { m["Bench.cpu"] = &core(); }
    mfw::MFWControlProtocol control;
};

vrtapi::HUVETargetInfo_t g_info(0, "Core", "", "", "", "Core", 0, true, 0, "", 0, "");

class Factory : public mfw::BasicComponentFactory {
public:
    Factory() {
        mfw::SubcomponentInfo i;
        i.targetInfo = &g_info;
        addSubcomponent(i, "cpu");
    }
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string& n, mfw::SimulationContext*, const mfw::Params&) override {
        return new Top(n);
    }
};

struct Setup {
    std::string dir, file;
    vdl::ExportedVirtualSubsystem* evs = nullptr;
    Setup() {
        ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
        vdl::vdl_initialize("Bench", vdl::vdl_simcontroller_instance());
        evs = new vdl::ExportedVirtualSubsystem("Bench", new Factory);
        evs->instantiate();
        evs->populateHuveMap();
        evs->reset();
        dir = bench::makeScratchFolder("loading_bench_XXXXXX");
        file = dir + "/data.bin";
        std::ofstream(file, std::ios::binary) << std::string(kSize, '\x11');
        vdl::SimulationEngine::get()->registerTarget(
            new vrtapi::HUVETargetInfo_t(0, "Core", "dumped", "", "", "Core", 0, false, 0, "", 0, ""), &core(),
            false);
    }
    ~Setup() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_LoadData64MiB(benchmark::State& state) {
    Setup& s = setup();
    for (auto _ : state) {
        core().log.clear();
        s.evs->loadData("cpu", s.file, "0");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_LoadData64MiB)->Unit(benchmark::kMillisecond);

void BM_DumpMemory64MiB(benchmark::State& state) {
    Setup& s = setup();
    vdl::vdl_add_memory_dump("dumped", s.dir + "/dump.bin", "", 0, kSize);
    for (auto _ : state) {
        core().reads.clear();
        vdl::SimulationEngine::get()->performMemoryDumps();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_DumpMemory64MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
