// The plugin module traces a stand-in core running a test program: loaded through the
// plugin manager with the system trace interface built as the engine builds it, the trace
// file is compared with golden files written by hand from the line formats and the
// program's listing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "mfw/component.h"
#include "mfw/component_interface.h"
#include "mfw/component_registry.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/simulation_context.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "outside/test_core.h"
#include "pv/bus_logger.h"
#include "pv/bus_slave.h"
#include "pv/huve_trace_stub.h"
#include "rzo/toggle_interface.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_kernel.h"
#include "vrtapi/huve.h"

namespace {

// Base 0x100. Every instruction is 8 bytes; the trace shows the low word as the opcode.
const char* const kProgram = R"(
    LI   r1, 0x200          ; 0x100
    LI   r2, 0x12345678     ; 0x108
    STW  r2, [r1, 0]        ; 0x110  MW4
    LDW  r3, [r1, 0]        ; 0x118  MR4
    LDB  r4, [r1, 1]        ; 0x120  MR1
    ADDI r3, r3, 1          ; 0x128
    CMPI r3, 0              ; 0x130
    BEQ  skip               ; 0x138  not taken: condition failed
    B    skip               ; 0x140
skip:
    SVC  7                  ; 0x148
    .dword 0xff             ; 0x150  undefined: exception, the core halts
)";

std::string pluginPath() { return vp_testing::buildDir() + "/bin/plugins/stepscribe.so"; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string golden(const std::string& name) { return readFile(std::string(STEPSCRIBE_DATA_DIR) + "/" + name); }

// Every line of `expected`, in order; the core's own fault message may sit between them
// when the trace shares a standard stream.
::testing::AssertionResult hasLinesInOrder(const std::string& text, const std::string& expected) {
    std::size_t at = 0;
    std::istringstream lines(expected);
    for (std::string line; std::getline(lines, line);) {
        at = text.find(line + "\n", at);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "missing " << line << "\n---\n" << text;
    }
    return ::testing::AssertionSuccess();
}

struct Captured {
    std::string out, err;
};
template <class F>
Captured capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Captured c;
    c.err = testing::internal::GetCapturedStderr();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

// A stand-in core (or the two-core cluster) with a RAM, traced by one stepscribe instance.
struct TracedRun {
    vp_testing::FreshKernel kernel;
    vp_testing::TempDir dir;
    vp_outside::TestSimulation sim;
    std::unique_ptr<mfw::ComponentBase> core;
    std::unique_ptr<pv::BusSlave> ram;
    mfw::Component::HUVEMap cores;
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    std::unique_ptr<MFWTraceManager> traceManager;
    mfw::TracePluginManagerImpl plugins;
    std::unique_ptr<TracePluginInstancesManager> instances;
    Captured registration;
    bool registered = false;

    std::unique_ptr<pv::PVBusLogger> logger;

    // `loggerName`: a bus logger of that name sits between the core and the RAM.
    explicit TracedRun(bool cluster = false, const std::string& loggerName = "") {
        vp_outside::preloadStandins();
        core.reset(cluster ? vp_outside::createStandin("QEVTobrunx2CT", "top.cluster", sim.context())
                           : vp_outside::createTestCore("top.cpu", sim.context()));
        ram.reset(pv::BusSlave::create("top.ram", sim.context(), 0x100000, 3));
        ram->setAccess(0, 0x100000, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        std::map<std::string, vrtapi::CAInterface*> targets;
        if (!loggerName.empty()) {
            logger.reset(new pv::PVBusLogger("top." + loggerName, sim.context(), mfw::Params()));
            logger->pvbus_m.connectTo(ram->pvbus_s);
            targets["top." + loggerName] = logger->traceStub();
        }
        auto& port = core->findPort(cluster ? "pvbus_m0" : "pvbus_m");
        if (logger)
            port.connectTo(logger->pvbus_s);
        else
            port.connectTo(ram->pvbus_s);
        auto* c = dynamic_cast<mfw::Component*>(core.get());
        c->populateHUVEMap(cores, "");
        targets.insert(cores.begin(), cores.end());
        traceManager.reset(new MFWTraceManager(targets));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        componentRegistry()->registerComponent("rzoRegistry", &rzo);
    }
    ~TracedRun() {
        if (instances)
            instances->releaseInstances();
    }
    mfw::ComponentRegistry* componentRegistry() {
        return static_cast<mfw::ComponentRegistry*>(
            sim.context()->getGlobalInterface()->ObtainInterface("mfw.ComponentRegistry", 0, nullptr));
    }

    // Loads the module with the list entry's settings and registers its instance.
    void attach(const std::string& settings) {
        registration = capture([&] {
            plugins.loadPlugins(settings + pluginPath(), "");
            std::vector<vrtapi::HUVEParameterValue_t> values;
            for (const auto& p : plugins.getPluginParameterInfos())
                values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
            instances.reset(new TracePluginInstancesManager(plugins.createInstances(values)));
            registered = instances->RegisterInstances(sim.context()->getGlobalInterface());
        });
    }

    void load() {
        const std::string elf = vp_outside::assembleToElf(kProgram, dir.file("p.elf"), 0x100);
        for (const auto& e : cores) {
            auto* d = static_cast<vrtapi::HUVE*>(e.second->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr));
            ASSERT_TRUE(d);
            // The cores' bus masters are debug targets too; only the processors take a program.
            vrtapi::HUVETargetFeatures_t f;
            if (d->HUVEXfaceGetFeatures(&f) == vrtapi::HUVE_STATUS_OK && vrtapi::getText(f.targetName) == "PVBusMaster")
                continue;
            ASSERT_EQ(d->HUVEExecLoadApplication(elf.c_str(), true, false, nullptr), vrtapi::HUVE_STATUS_OK);
        }
    }

    // Runs until every core has halted, then releases the instance (the files are closed).
    void runToEnd() {
        load();
        struct Ctx {
            TracedRun* run;
        } ctx{this};
        const bool halted = sim.runUntil(
            [](void* u) {
                mfw::ComponentBase* c = static_cast<Ctx*>(u)->run->core.get();
                return vp_outside::readRegister(c, "HALTED") == 1 && vp_outside::readRegister(c, "PC") == 0x150;
            },
            &ctx, 0.0001, 0.01);
        EXPECT_TRUE(halted);
        sim.run(0.0005); // the other cores of a cluster finish their quantum
        instances->releaseInstances();
    }
};

const char* const kWarnings = "Warning: Could not find CORE_REGS source\n"
                              "Warning: Could not find XPSR source\n"
                              "Warning: Could not find CORE_ENDIAN source\n"
                              "Warning: Could not find EXCEPTION_END source\n"
                              "Warning: Could not find MODE_CHANGE source\n"
                              "Warning: Could not find MMU_TTB_READ source\n"
                              "Warning: Could not find MMU_TRANS source\n"
                              "Warning: Could not find FLUSHALLMAPPINGS_END source\n"
                              "Warning: Could not find MMU_TTB_WRITE source\n"
                              "Warning: Could not find CACHE_MAINTENANCE_OP source\n"
                              "Warning: Could not find SYSREG_UPDATE32 source\n"
                              "Warning: Could not find DEBUG_EVENT source\n";

} // namespace

TEST(StandinTrace, ProgramTraceMatchesTheGoldenFile) {
    TracedRun run;
    const std::string file = run.dir.file("t.log");
    run.attach("|trace-file=" + file + "||use_instr_cnt_as_timestamp=1|");
    ASSERT_TRUE(run.registered) << run.registration.err;
    EXPECT_EQ(run.registration.out.find("Attaching the Asphor trace to component top.cpu.\n") != std::string::npos,
              true)
        << run.registration.out;
    EXPECT_EQ(run.registration.err, kWarnings);
    run.runToEnd();
    EXPECT_EQ(readFile(file), golden("program.log"));
}

TEST(StandinTrace, WindowKeepsTheBlocksBetweenStartAndEnd) {
    TracedRun run;
    const std::string file = run.dir.file("t.log");
    run.attach("|trace-file=" + file + "||use_instr_cnt_as_timestamp=1||start-instruction-count=3||"
               "end-instruction-count=6|");
    ASSERT_TRUE(run.registered);
    run.runToEnd();
    EXPECT_EQ(readFile(file), golden("window.log"));
}

TEST(StandinTrace, UnbufferedWritesTheSameLines) {
    TracedRun run;
    const std::string file = run.dir.file("t.log");
    run.attach("|trace-file=" + file + "||use_instr_cnt_as_timestamp=1||unbuffered=1|");
    ASSERT_TRUE(run.registered);
    run.runToEnd();
    // Each record goes out as it arrives, with the count its instruction was counted at (the
    // buffered trace writes a block when the next instruction has been counted), and "IT"
    // before the condition-failed record (the stand-in's instructions are not of the
    // instruction set whose condition is estimated).
    EXPECT_EQ(readFile(file), golden("unbuffered.log"));
}

TEST(StandinTrace, StderrTraceFile) {
    TracedRun run;
    run.attach("|trace-file=STDERR||use_instr_cnt_as_timestamp=1|");
    ASSERT_TRUE(run.registered);
    testing::internal::CaptureStderr();
    run.runToEnd();
    EXPECT_TRUE(hasLinesInOrder(testing::internal::GetCapturedStderr(), golden("program.log")));
}

TEST(StandinTrace, EnvironmentNamesTheTraceFileWhenNoneIsSet) {
    TracedRun run;
    const std::string file = run.dir.file("env.log");
    setenv("RZO_ASPHOR_LOG", file.c_str(), 1);
    run.attach("|use_instr_cnt_as_timestamp=1|");
    unsetenv("RZO_ASPHOR_LOG");
    ASSERT_TRUE(run.registered);
    run.runToEnd();
    EXPECT_EQ(readFile(file), golden("program.log"));
}

TEST(StandinTrace, UnopenableTraceFileIsReportedAndStandardOutputTakesTheTrace) {
    TracedRun run;
    run.attach("|trace-file=" + run.dir.file("no/such/dir/t.log") + "||use_instr_cnt_as_timestamp=1|");
    EXPECT_NE(run.registration.err.find("Warning: Could not open trace file '" + run.dir.file("no/such/dir/t.log") +
                                        "': No such file or directory; writing the trace to standard output\n"),
              std::string::npos)
        << run.registration.err;
    ASSERT_TRUE(run.registered);
    testing::internal::CaptureStdout();
    run.runToEnd();
    EXPECT_TRUE(hasLinesInOrder(testing::internal::GetCapturedStdout(), golden("program.log")));
}

TEST(StandinTrace, ClusterCoresWriteOneFileEachWithTheirDisplayNames) {
    TracedRun run(true);
    const std::string stem = run.dir.file("run.log");
    run.attach("|trace-file=" + stem + "||trace-file-per-comp=1||use_instr_cnt_as_timestamp=1|");
    ASSERT_TRUE(run.registered) << run.registration.err;
    EXPECT_NE(run.registration.out.find("Writing to file '" + run.dir.file("run_cpu0.log") + "'.\n"),
              std::string::npos)
        << run.registration.out;
    EXPECT_NE(run.registration.out.find("Writing to file '" + run.dir.file("run_cpu1.log") + "'.\n"),
              std::string::npos);
    run.runToEnd();
    // Both cores run the program; the global count runs across both, so compare the lines
    // without their timestamps.
    const std::regex stamp("^[0-9]+ clk ", std::regex::multiline);
    const std::string plain = std::regex_replace(golden("program.log"), stamp, "");
    for (const char* name : {"cpu0", "cpu1"}) {
        std::string expected;
        std::istringstream lines(plain);
        for (std::string line; std::getline(lines, line);)
            expected += std::string(name) + " " + line + "\n";
        const std::string got = std::regex_replace(readFile(run.dir.file(std::string("run_") + name + ".log")),
                                                   stamp, "");
        EXPECT_EQ(got, expected) << name;
    }
}

TEST(StandinTrace, AnUnopenableFilePerCoreFailsTheRegistrationWithoutAMessage) {
    TracedRun run(true);
    run.attach("|trace-file=" + run.dir.file("no/such/dir/run.log") + "||trace-file-per-comp=1|");
    EXPECT_FALSE(run.registered);
    EXPECT_EQ(run.registration.err.find("run_cpu0"), std::string::npos) << run.registration.err;
    EXPECT_EQ(run.registration.out.find("Writing to file"), std::string::npos) << run.registration.out;
}

// Two instances: the component registry's toggle switches the one registered last.
TEST(StandinTrace, TheLatestInstanceTakesTheToggle) {
    TracedRun run;
    const std::string first = run.dir.file("first.log"), second = run.dir.file("second.log");
    run.attach("|trace-file=" + first + "||use_instr_cnt_as_timestamp=1|first=" + pluginPath() + ";|trace-file=" +
               second + "||use_instr_cnt_as_timestamp=1|second=");
    ASSERT_TRUE(run.registered) << run.registration.err;
    EXPECT_EQ(run.registration.err.find("ToggleRZOInterfaceStepscribe"), std::string::npos) << run.registration.err;
    auto* toggle = mfw::obtainComponentInterface<ToggleInterface::ToggleRZOInterface>(
        run.sim.context()->getGlobalInterface(), "ToggleRZOInterfaceStepscribe");
    ASSERT_TRUE(toggle);
    toggle->disableTracing();
    run.runToEnd();
    EXPECT_EQ(readFile(first), golden("program.log"));
    EXPECT_EQ(readFile(second), "");
}

TEST(StandinTrace, StemMatchingNothingTracesNothing) {
    TracedRun run;
    run.attach("|trace-inst-stem=nope||use_instr_cnt_as_timestamp=1|");
    EXPECT_TRUE(run.registered);
    EXPECT_NE(run.registration.err.find("No components found below 'nope'.\n"), std::string::npos)
        << run.registration.err;
    EXPECT_EQ(run.registration.out.find("Attaching"), std::string::npos);
}

TEST(StandinTrace, ToggleSwitchesTracingOffAndOn) {
    TracedRun run;
    const std::string file = run.dir.file("t.log");
    run.attach("|trace-file=" + file + "||use_instr_cnt_as_timestamp=1|");
    ASSERT_TRUE(run.registered);
    auto* toggle = mfw::obtainComponentInterface<ToggleInterface::ToggleRZOInterface>(
        run.sim.context()->getGlobalInterface(), "ToggleRZOInterfaceStepscribe");
    ASSERT_TRUE(toggle);
    toggle->disableTracing();
    run.load();
    run.sim.run(0.001); // the whole program runs untraced
    std::fflush(nullptr);
    EXPECT_EQ(readFile(file), "");
    toggle->enableTracing();
    run.runToEnd(); // loaded again: the program runs once more, traced
    const std::string trace = readFile(file);
    EXPECT_NE(trace.find(" clk IT (10) 00000100 00000101 A Run_n : LI r1, r0, r0, #512\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find(" clk E 00000150 IntInvoke 01\n"), std::string::npos) << trace;
}



TEST(StandinTrace, SimulatedTimeStampsInTheSchedulersUnit) {
    TracedRun run;
    const std::string file = run.dir.file("t.log");
    run.attach("|trace-file=" + file + "|");
    ASSERT_TRUE(run.registered);
    run.runToEnd();
    // The core's instructions carry no time of their own within a quantum: every line of the
    // program's one quantum has the time at which that quantum's SYNC was seen.
    const std::regex stamp("^[0-9]+ ps ", std::regex::multiline);
    const std::string trace = readFile(file);
    EXPECT_EQ(std::regex_replace(trace, stamp, ""),
              std::regex_replace(golden("program.log"), std::regex("^[0-9]+ clk ", std::regex::multiline), ""));
    std::istringstream lines(trace);
    std::string first, line;
    std::getline(lines, first);
    const std::string time = first.substr(0, first.find(' '));
    while (std::getline(lines, line))
        EXPECT_EQ(line.substr(0, line.find(' ')), time) << line;
}
// The real bus logger between the core and its memory: a debug-port logger ("DAP") is
// followed with bus tracing off, each access start a step of its own; "ext_bus" only with
// bus tracing on, printed as "B".
TEST(StandinTrace, BusLoggerNamedDapIsTracedWithBusTracingOff) {
    TracedRun run(false, "DAP");
    const std::string file = run.dir.file("t.log");
    run.attach("|trace-file=" + file + "||use_instr_cnt_as_timestamp=1|");
    ASSERT_TRUE(run.registered) << run.registration.err;
    run.runToEnd();
    const std::string trace = readFile(file);
    EXPECT_TRUE(std::regex_search(trace, std::regex("\n[0-9]+ clk DAP W4D__S  O_____ I_____ 03 000000000200 OK 12345678\n")))
        << trace;
    EXPECT_TRUE(std::regex_search(trace, std::regex("\n[0-9]+ clk DAP R4D__S  O_____ I_____ 03 000000000200 OK 12345678\n")))
        << trace;
    EXPECT_TRUE(std::regex_search(trace, std::regex("\n[0-9]+ clk DAP R1D__S  O_____ I_____ 03 000000000201 OK 56\n")))
        << trace;
    // The instruction lines are all there, in order, with the accesses between them.
    EXPECT_TRUE(hasLinesInOrder(std::regex_replace(trace, std::regex("^[0-9]+ clk ", std::regex::multiline), ""),
                                std::regex_replace(golden("program.log"),
                                                   std::regex("^[0-9]+ clk ", std::regex::multiline), "")));
}

void externalBus(bool bus) {
    TracedRun run(false, "ext_bus");
    const std::string file = run.dir.file("t.log");
    run.attach("|trace-file=" + file + "||use_instr_cnt_as_timestamp=1||trace_bus_accesses=" + (bus ? "1" : "0") +
               "|");
    ASSERT_TRUE(run.registered) << run.registration.err;
    run.runToEnd();
    const std::string trace = readFile(file);
    EXPECT_EQ(trace.find(" clk BW4D__S  O_____ I_____ 03 000000000200 OK 12345678\n") != std::string::npos, bus)
        << trace;
    EXPECT_NE(trace.find(" clk IT (10) "), std::string::npos);
}

TEST(StandinTrace, ExternalBusLoggerIsNotTracedWithBusTracingOff) { externalBus(false); }
TEST(StandinTrace, ExternalBusLoggerPrintsBWithBusTracingOn) { externalBus(true); }

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
