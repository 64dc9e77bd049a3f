// Run-control lines: where a run stopped or hit a breakpoint, written when the core's
// debug interface reports the change of its run state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_core.h"
#include "mfw/huve_base.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/v1_scheduler.h"
#include "stepscribe.h"
#include "vp_testing/child_process.h"
#include "vp_testing/model_context.h"

namespace {

using namespace stepscribe_test;

// The instance as the architecture-envelope variant runs it: with run-control lines.
struct WithLines : stepscribe::Stepscribe {
    WithLines(const char* name, uint32_t n, const vrtapi::HUVEParameterValue_t* v, bool lines)
        : Stepscribe(name, n, v) {
        runControlLines_ = lines;
    }
};

std::string readFile(const std::string& path) {
    std::fflush(nullptr);
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Cores with debug interfaces; only instruction counting is traced.
struct Stops {
    vp_testing::TempDir dir;
    mfw::v1_scheduler::SchedulerInterfaceForComponents scheduler;
    vp_testing::ModelContext context{&scheduler};
    std::vector<std::unique_ptr<mfw::HUVEBase>> debug;
    std::vector<std::unique_ptr<FakeCore>> cores; // its sources leave the debug interfaces first
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    std::unique_ptr<MFWTraceManager> traceManager;
    WithLines* instance = nullptr;

    Stops(int n, bool perCore, bool lines) {
        std::map<std::string, vrtapi::CAInterface*> paths;
        for (int i = 0; i < n; ++i) {
            const std::string path = "top.cpu" + std::to_string(i);
            debug.emplace_back(new mfw::HUVEBase(path, &context));
            cores.emplace_back(new FakeCore(0, {}, &debug.back()->componentTrace()));
            paths[path] = debug.back().get(); // as the engine lists its targets
        }
        traceManager.reset(new MFWTraceManager(paths));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        context.components.registerComponent("rzoRegistry", &rzo);
        std::vector<vrtapi::HUVEParameterValue_t> values;
        values.emplace_back(stepscribe::P_TRACE_FILE, vrtapi::HUVE_PARAM_STRING, 0, dir.file("run.log").c_str());
        values.emplace_back(stepscribe::P_FILE_PER_COMP, vrtapi::HUVE_PARAM_BOOL, perCore, "");
        values.emplace_back(stepscribe::P_COUNT_AS_TIMESTAMP, vrtapi::HUVE_PARAM_BOOL, 1, "");
        values.emplace_back(stepscribe::P_QUIET, vrtapi::HUVE_PARAM_BOOL, 1, "");
        for (uint32_t id = stepscribe::P_TRACE_INSTRUCTIONS; id <= stepscribe::P_TRACE_GENERIC_EVENTS; ++id)
            values.emplace_back(id, vrtapi::HUVE_PARAM_BOOL, 0, "");
        instance = new WithLines("TRACE.stepscribe", static_cast<uint32_t>(values.size()), values.data(), lines);
        vrtapi::CAInterfaceRegistry simulation("simulation");
        simulation.registerInterface("mfw.ComponentRegistry", 0, &context.components);
        simulation.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(instance->RegisterSimulation(&simulation), vrtapi::HUVE_STATUS_OK);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
    }
    ~Stops() { instance->release(); }
    void instructions(int n, int core = 0) {
        for (int i = 0; i < n; ++i)
            cores[core]->inst.fire(0, 0, 0, 0, false, 0, "", 4, 0, false, 0, false);
    }
    // The shortest path's debug interface carries the callback.
    void mode(uint32_t m) { debug[0]->notifyModeChange(m, m == 2 ? 7 : 0); }
};

} // namespace

TEST(RunControl, StopAfterInstructionsWritesOneLineWithTheCountBefore) {
    Stops r(1, false, true);
    r.mode(1);
    r.instructions(1000);
    r.mode(0);
    r.mode(0); // nothing ran since
    r.mode(1);
    r.instructions(1);
    r.mode(0); // a single step
    r.mode(5);
    r.instructions(3);
    r.mode(2);
    EXPECT_EQ(readFile(r.dir.file("run.log")), "999 clk HUVE E simulation_stopped\n"
                                               "1003 clk HUVE E simulation_breakpoint_hit\n");
}

TEST(RunControl, BaseInstanceOnlyFlushes) {
    Stops r(1, false, false);
    r.mode(1);
    r.instructions(10);
    r.mode(0);
    EXPECT_EQ(readFile(r.dir.file("run.log")), "");
}

TEST(RunControl, FilePerCoreWritesALineIntoEachFile) {
    Stops r(3, true, true);
    r.mode(1);
    r.instructions(5, 0);
    r.instructions(5, 2);
    r.mode(2);
    for (const char* name : {"cpu0", "cpu1", "cpu2"})
        EXPECT_EQ(readFile(r.dir.file(std::string("run_") + name + ".log")),
                  std::string("9 clk ") + name + " E simulation_breakpoint_hit\n")
            << name;
}

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
