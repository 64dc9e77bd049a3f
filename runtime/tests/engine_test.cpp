// The engine driven through the SystemC wrapper with the stand-in top: one
// kernel per test process.
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <systemc>
#include <tlm>

#include "mode_debugger.h"
#include "quorvel_top_factory.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "mfw/analytics.h"
#include "mfw/component_interface.h"
#include "mfw/component_registry.h"
#include "mfw/component.h"
#include "mfw/exec_protocols.h"
#include "mfw/factory.h"
#include "mfw/huve_base.h"
#include "mfw/simulation_context.h"
#include "mfw/v1_scheduler.h"
#include "vrtapi/ca_interface.h"
#include "vrtapi/ca_interface_registry.h"
#include "vdl/command_line.h"
#include "vdl/export_layer.h"
#include "vdl/exported_subsystem.h"
#include "vdl/qpx_wrapper.h"
#include "vdl/report_handler.h"
#include "vdl/simcontroller.h"
#include "vdl/simlimit.h"
#include "vdl/simulation_engine.h"
#include "vdl/vdl_params.h"
#include "vp_testing/at.h"
#include "vp_testing/child_process.h"
#include "vp_testing/fresh_process.h"
#include "vrtapi/huve_types.h"

using vdl::SimulationEngine;

// The tests drive the kernel themselves; SystemC's own main is not used.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// Collects what a run reports. The counters are atomic because a test may poll them from a second
// host thread while the kernel runs; phases is a plain vector, so read it only once sc_start has
// returned.
struct RunLog : vdl::vdl_simcallback_if {
    std::vector<std::string> phases;
    std::atomic<int> running{0}, stopped{0};
    void notify_running() override { ++running; }
    void notify_stopped() override { ++stopped; }
    void notify_idle() override {}
};

// Has the plain function-and-pointer shape that setPhaseObserver takes. The cast holds only if
// user was handed over as a RunLog*; a pointer to the callback base passed as void* would be a
// different type to cast back from.
void recordPhase(const char* phase, void* user) { static_cast<RunLog*>(user)->phases.push_back(phase); }

// Brings the layer up and builds the platform as sc_main does.
void quietSystemCActions() {
    ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
    // Forced actions are added to whatever a report's own settings say, so reports reach the
    // output that the tests capture even where their configured actions would not display them.
    sc_core::sc_report_handler::force(sc_core::SC_DISPLAY);
    // A fatal report would otherwise abort the process and an error would throw through the
    // kernel, and no test could look at the counts or the engine's state after the run.
    for (sc_core::sc_severity s : {sc_core::SC_FATAL, sc_core::SC_ERROR}) {
        // set_actions returns the actions that were in force, so this call reads them by
        // overwriting them with SC_UNSPECIFIED for a moment. The next line must follow, or the
        // severity stays unconfigured.
        sc_core::sc_actions a = sc_core::sc_report_handler::set_actions(s, sc_core::SC_UNSPECIFIED);
        // Only the two bits that end the run go. With SystemC's defaults an error goes from log,
        // cache and throw to log and cache, and a fatal keeps log, display and cache but loses
        // abort.
        sc_core::sc_report_handler::set_actions(s, a & ~sc_core::sc_actions(sc_core::SC_THROW | sc_core::SC_ABORT));
    }
}

// The order matters: report actions first, so that nothing raised during construction throws or
// aborts; then vdl_initialize, which makes the engine that the later calls reach; the top last.
// The caller owns the returned top and hands it to tearDown or deletes it. A given log must live
// until tearDown has removed it; with null nothing is observed.
Quorvel_Top_NMS::vdl_qpx_Quorvel_Top* bringUp(RunLog* log) {
    quietSystemCActions();
    vdl::vdl_simcontroller* c = vdl::vdl_simcontroller_instance();
    vdl::vdl_initialize("Quorvel_Top", c);
    vdl::vdl_set_single_qpx();
    // At SystemC's default resolution of 1 ps this quantum is 100,000,000 ticks, and the latency
    // set next is 1,000,000 ticks. Both lie far above the hundred ticks below which the start of a
    // run prints warnings.
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(100, sc_core::SC_US));
    vdl::vdl_set_min_sync_latency(1e-6);
    if (log) {
        // The log listens in two ways: as a controller callback it counts running and stopped
        // notices, and through the phase observer it collects the phase names. Both are in place
        // before the top is built, so nothing the construction causes escapes it.
        c->add_callback(log);
        SimulationEngine::get()->setPhaseObserver(recordPhase, log);
    }
    Quorvel_Top_NMS::registerPlatformFactories();
    return new Quorvel_Top_NMS::vdl_qpx_Quorvel_Top(sc_core::sc_module_name("Quorvel_Top"));
}

// Undoes bringUp. The top goes first, while the engine it is registered with still exists; the
// engine goes last. Pass the same log as to bringUp, or null if there was none.
void tearDown(Quorvel_Top_NMS::vdl_qpx_Quorvel_Top* top, RunLog* log) {
    delete top;
    // Called whether or not the test set a limit: several tests end their run with a stop or a
    // shutdown request and still come through here.
    vdl::destroy_simlimit();
    if (log)
        vdl::vdl_simcontroller_instance()->remove_callback(log);
    // From here on SimulationEngine::instance() gives null, and get() would end the process with
    // exit code 1.
    SimulationEngine::destroy();
}

// The engine, the simulation controller and the export layer are made once per process and
// the SystemC kernel runs once: each case runs in a process of its own.
using vp_testing::inFreshProcess;

using vp_testing::At;

} // namespace

// Walks one complete run and then checks the engine's flags, the controller's notices and the
// subsystem's state against each other. The log is local to the case, so tearDown has to take it
// off the controller before the lambda returns.
TEST(EngineRun, PhasesInOrderAndTheFirstRunComesFromReset) {
    inFreshProcess([&] {
        RunLog log;
        auto* top = bringUp(&log);
        EXPECT_STREQ(top->kind(), "vdl_qpx_Quorvel_Top");
        EXPECT_STREQ(top->name(), "Quorvel_Top");
        SimulationEngine* e = SimulationEngine::get();
        ASSERT_NE(top->subsystem(), nullptr);
        EXPECT_EQ(e->subsystemCount(), 1u);

        // The limit is in seconds: 0.001 s is the 1 ms that the time stamp is compared with below.
        // sc_start is called without a duration, so this limit is what ends the run.
        vdl::vdl_set_simlimit(0.001);
        sc_core::sc_start();

        EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(1, sc_core::SC_MS));
        const std::vector<std::string> expected = {"connect", "init", "reset", "run", "end"};
        // Compares the whole list, so a phase that is repeated, left out or out of order fails the
        // test, not just an absent one.
        EXPECT_EQ(log.phases, expected);
        // init stops the simulation, reset asks to run before the stop is seen:
        // the run resumes without a stopped notification.
        EXPECT_EQ(log.stopped.load(), 0);
        EXPECT_EQ(log.running.load(), 1);
        // Four separate flags, one for each phase that leaves a lasting mark. They are read before
        // tearDown, since the engine that holds them is destroyed there.
        EXPECT_TRUE(e->isConnected() && e->isInitialized() && e->isResetDone() && e->isEnded());
        EXPECT_TRUE(e->kernelStarted());
        EXPECT_TRUE(e->isShuttingDown());
        EXPECT_TRUE(top->subsystem()->isReset());
        EXPECT_TRUE(top->subsystem()->isTerminated());

        tearDown(top, &log);
        EXPECT_EQ(SimulationEngine::instance(), nullptr);
    });
}

TEST(EngineRun, AStopWithNoDebuggerShutsTheSimulationDown) {
    inFreshProcess([&] {
        RunLog log;
        auto* top = bringUp(&log);
        SimulationEngine* e = SimulationEngine::get();
        // The callback runs on the simulation thread when simulated time reaches 10 us. It
        // captures the engine pointer by value, which stays good because the engine outlives the
        // run.
        At stopper("stopper", sc_core::sc_time(10, sc_core::SC_US), [e] { e->huveExecPortStop(); });

        // One second is just an upper bound. Had the stop no effect, the run would go on to it and
        // the check against 1 ms would fail instead of the test hanging.
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));

        // Together with the next line this brackets the end of the run between 10 us and 1 ms: not
        // before the stop was asked for, and soon after it.
        EXPECT_LT(sc_core::sc_time_stamp(), sc_core::sc_time(1, sc_core::SC_MS));
        EXPECT_GE(sc_core::sc_time_stamp(), sc_core::sc_time(10, sc_core::SC_US));
        // Here the stop does reach the callbacks, unlike the one init makes in the test above,
        // which the reset's request to run overtakes.
        EXPECT_EQ(log.stopped.load(), 1);
        EXPECT_TRUE(e->isShuttingDown());
        EXPECT_EQ(vdl::vdl_simcontroller_instance()->get_status(), vdl::vdl_simcontroller::SHUTDOWN);
        tearDown(top, &log);
    });
}

// Shows that a shutdown can be asked for by a thread that is not the kernel's while the simulation
// is running, and that the run then goes through its end phase.
TEST(EngineRun, AShutdownRequestedFromAnotherThreadEndsTheRun) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        std::thread requester;
        // The thread is started from within the simulation, at 5 us, so the request is certain to
        // arrive after the kernel has begun to run. The lambda captures by reference because it
        // assigns the thread to the local variable.
        At starter("starter", sc_core::sc_time(5, sc_core::SC_US), [&] {
            requester = std::thread([e] { e->requestShutdown(); });
        });

        sc_core::sc_start(sc_core::sc_time(10, sc_core::SC_SEC));
        // If the callback was not reached, no thread was started and join would throw. If it was,
        // the thread must be joined before its object dies, since destroying a joinable
        // std::thread terminates the process.
        if (requester.joinable())
            requester.join();

        // Only an upper bound can be checked. When the request lands in simulated time depends on
        // how the host schedules the two threads.
        EXPECT_LT(sc_core::sc_time_stamp(), sc_core::sc_time(10, sc_core::SC_SEC));
        EXPECT_TRUE(e->isShuttingDown());
        EXPECT_TRUE(e->isEnded());
        tearDown(top, nullptr);
    });
}

TEST(EngineRun, AFatalModelMessageCountsAndEndsTheRun) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        // All three messages come from one callback, which runs to its end even though the first
        // already asks for the run to finish. That is why the later two are still counted.
        At failer("failer", sc_core::sc_time(3, sc_core::SC_US), [e] {
            e->message("model broke", -2);
            e->message("model broke again", -2);
            e->message("only an error", -1);
        });

        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));

        EXPECT_LT(sc_core::sc_time_stamp(), sc_core::sc_time(1, sc_core::SC_MS));
        // The engine adds fatals and errors together: two at level -2 and one at level -1 make 3.
        // SystemC's handler keeps them apart by severity, as the next two lines check.
        EXPECT_EQ(e->getErrorCount(), 3u);
        EXPECT_EQ(sc_core::sc_report_handler::get_count(sc_core::SC_FATAL), 2);
        EXPECT_EQ(sc_core::sc_report_handler::get_count(sc_core::SC_ERROR), 1);
        tearDown(top, nullptr);
    });
}

// Deleting the top without calling sc_start still runs the end phase, but as no kernel was started
// there is nothing to stop or to sum up.
TEST(EngineRun, WithoutElaborationEndSkipsTheKernelAndStatistics) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        // Turned on so that the absence of the statistics below comes from the kernel not having
        // run, not from the switch being off.
        e->setStatEnabled(true);

        testing::internal::CaptureStdout();
        delete top; // runs end() through the subsystem, as after --version
        const std::string out = testing::internal::GetCapturedStdout();

        EXPECT_TRUE(e->isEnded());
        EXPECT_FALSE(e->kernelStarted());
        EXPECT_FALSE(e->isShuttingDown());
        EXPECT_EQ(out.find("statistics"), std::string::npos) << out;
        EXPECT_FALSE(sc_core::sc_end_of_simulation_invoked());
        // The end phase leaves the controller as it was: its status turns to SHUTDOWN in the test
        // of a stop without a debugger, but here nothing asked for a stop.
        EXPECT_EQ(vdl::vdl_simcontroller_instance()->get_status(), vdl::vdl_simcontroller::RUNNING);
        // Called directly because the top is already deleted; tearDown would delete it a second
        // time.
        SimulationEngine::destroy();
        EXPECT_EQ(SimulationEngine::instance(), nullptr);
    });
}

TEST(EngineRun, StatisticsArePrintedLastWhenEnabled) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        e->setStatEnabled(true);
        // 0.0005 s is 500 us, which the statistics print with six decimals as 0.000500s.
        vdl::vdl_set_simlimit(0.0005);
        testing::internal::CaptureStdout();
        sc_core::sc_start();
        const std::string out = testing::internal::GetCapturedStdout();
        // The pattern starts with a line break, so the header has to begin a line of its own and
        // not continue the output before it.
        EXPECT_NE(out.find("\n--- Quorvel_Top statistics: "), std::string::npos) << out;
        EXPECT_NE(out.find("Simulated time                          : 0.000500s"), std::string::npos) << out;
        tearDown(top, nullptr);
    });
}

namespace {
// A software target that counts instructions; `answers` false: it hands out no "vrtapi.HUVE2".
struct CountingTarget : mfw::HUVEBase {
    // When false, ObtainInterface refuses each name it is asked for, so nobody can get at the
    // instruction count although the function behind it still works.
    bool answers = true;
    vrtapi::HUVEReturn_t HUVEGetInstructionCount(uint64_t* count) override {
        *count = 1234;
        return vrtapi::HUVE_STATUS_OK;
    }
    // When the target answers, the lookup is the base class's, so names and revisions are handled
    // as for an ordinary HUVEBase.
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* rev) override {
        return answers ? mfw::HUVEBase::ObtainInterface(name, minRev, rev) : nullptr;
    }
};
} // namespace

// Instruction counts come from the interface a target hands out for "vrtapi.HUVE2": a target that
// hands out none has no line.
TEST(EngineRun, StatisticsCountOnlyTargetsThatHandOutTheirDebugInterface) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        // Both targets and their two info records live on this stack. They are registered as
        // external, with true as the last argument, and have to be unregistered before the lambda
        // ends.
        CountingTarget counted, refusing;
        refusing.answers = false;
        vrtapi::HUVETargetInfo_t a{}, b{};
        vrtapi::setText(a.instanceName, "Quorvel_Top.counted");
        vrtapi::setText(a.targetName, "counted");
        a.executesSoftware = true;
        vrtapi::setText(b.instanceName, "Quorvel_Top.refusing");
        vrtapi::setText(b.targetName, "refusing");
        // Both records claim to execute software, so the handing out of the interface is the one
        // difference that can explain why one gets a line and the other does not.
        b.executesSoftware = true;
        e->registerTarget(&a, &counted, true);
        e->registerTarget(&b, &refusing, true);
        e->setStatEnabled(true);
        vdl::vdl_set_simlimit(0.0005);
        testing::internal::CaptureStdout();
        sc_core::sc_start();
        const std::string out = testing::internal::GetCapturedStdout();
        const std::size_t stats = out.find("--- Quorvel_Top statistics: ");
        ASSERT_NE(stats, std::string::npos) << out;
        // The searches below look only at the text from the statistics header on, so a mention of
        // either target earlier in the run's output cannot satisfy or spoil them.
        const std::string block = out.substr(stats);
        EXPECT_NE(block.find("Quorvel_Top.counted                     :   "), std::string::npos) << block;
        // The count 1234 comes straight from CountingTarget, printed right-aligned in twelve
        // columns: eight blanks and four digits.
        EXPECT_NE(block.find("(        1234 Inst)"), std::string::npos) << block;
        EXPECT_EQ(block.find("Quorvel_Top.refusing"), std::string::npos) << block;
        e->unregisterTarget("Quorvel_Top.counted");
        e->unregisterTarget("Quorvel_Top.refusing");
        tearDown(top, nullptr);
    });
}

// ---------------------------------------------------------------- no kernel

TEST(EngineAccess, TheAccessorEndsAnUninitialisedProcess) {
    inFreshProcess([&] {
        // This is a regular expression, hence the escaped parentheses and question mark. The text
        // goes to standard error, which is where EXPECT_EXIT looks.
        const char* msg = "Fatal: simulation not properly initialized: did you forget to call vdl_initialize\\(\\)\\?";
        // EXPECT_EXIT runs the statement in a child process and checks its exit code and message.
        // The process of the test lives on, still uninitialised, so several such checks can follow
        // one another.
        EXPECT_EXIT(SimulationEngine::get(), testing::ExitedWithCode(1), msg);
        EXPECT_EXIT(vdl::current_report_handler(), testing::ExitedWithCode(1), msg);
        EXPECT_EXIT(vdl::vdl_set_simlimit(1.0), testing::ExitedWithCode(1), msg);
        // instance() is the accessor to use when there may be no engine: it gives null where get()
        // ends the process.
        EXPECT_EQ(SimulationEngine::instance(), nullptr);
        EXPECT_FALSE(vdl::is_initialized());
    });
}

// The controller and the scheduler mapping report through the same accessor: before the layer
// is initialised, a report of theirs ends the process as the accessor does.
TEST(EngineAccess, ControllerAndMappingReportsEndAnUninitialisedProcess) {
    inFreshProcess([&] {
        const char* msg = "Fatal: simulation not properly initialized: did you forget to call vdl_initialize\\(\\)\\?";
        // Getting the controller itself needs no initialised layer; it is the report made inside
        // run, stop or shutdown that reaches for the engine and ends the process.
        EXPECT_EXIT(vdl::vdl_simcontroller_instance()->run(), testing::ExitedWithCode(1), msg);
        EXPECT_EXIT(vdl::vdl_simcontroller_instance()->stop(), testing::ExitedWithCode(1), msg);
        EXPECT_EXIT(vdl::vdl_simcontroller_instance()->shutdown(), testing::ExitedWithCode(1), msg);
        // The variable is set inside the statement, so it takes effect in the child that exits and
        // not in the process that goes on with the checks below.
        EXPECT_EXIT(
            {
                ::setenv("VDL_QPX_VERBOSE", "0x800", 1);
                vdl::vdl_simcontroller_instance()->get_scheduler_mapping();
            },
            testing::ExitedWithCode(1), msg);
        // Asking for the handler reports nothing: the process goes on.
        EXPECT_NE(vdl::vdl_simcontroller_instance()->get_report_handler(), nullptr);
        EXPECT_FALSE(vdl::is_initialized());
    });
}

TEST(EngineAccess, ANullControllerEndsTheProcess) {
    inFreshProcess([&] {
        EXPECT_EXIT(vdl::vdl_initialize("Quorvel_Top", nullptr), testing::ExitedWithCode(1),
                    "Fatal: simulation control pointer must not be NULLinitialize\\(Quorvel_Top\\)");
    });
}

TEST(EngineAccess, InitializeDefaultsTheSwitchesAndCreatesTheEngineOnce) {
    inFreshProcess([&] {
        ::unsetenv("VQM_VDL_DISABLE_HUVE_PROXYING");
        ::setenv("KELVANE_DISABLE_TA", "", 1);
        vdl::vdl_simcontroller* c = vdl::vdl_simcontroller_instance();
        vdl::vdl_initialize("Quorvel_Top", c);
        // A switch that was not set in the environment gets an explicit "0", so code that reads it
        // after vdl_initialize finds a value.
        EXPECT_STREQ(std::getenv("VQM_VDL_DISABLE_HUVE_PROXYING"), "0");
        EXPECT_STREQ(std::getenv("KELVANE_DISABLE_TA"), "0");
        // With the TA switch not "1" the prefetch plugin joins the plugin list.
        EXPECT_STREQ(std::getenv("VQM_PLUGINS"), "InstPrefetch=<<internal><InstPrefetch>>");
        SimulationEngine* e = SimulationEngine::get();
        EXPECT_EQ(e->getName(), "Quorvel_Top");
        // Asking for another engine under another name gives back the one that exists. The process
        // holds a single engine until destroy() is called.
        EXPECT_EQ(SimulationEngine::create("other", c), e);
        ASSERT_NE(e->getScheduler(), nullptr);
        // The free function and the engine's own accessor lead to the same scheduler object, so a
        // setting made through one is seen through the other.
        EXPECT_EQ(vdl::vdl_get_scheduler(), e->getScheduler());
        SimulationEngine::destroy();
    });
}

TEST(EngineAccess, TimeConversionsRoundHalfUpAndRejectBadInput) {
    inFreshProcess([&] {
        struct Case { double seconds, resolution; uint64_t ticks; };
        // Worked through: 1.5e-12 s at 1e-12 s a tick is 1.5 ticks and rounds up to 2, while 1.4
        // ticks rounds down to 1. A zero resolution, a negative time and a NaN give 0. 1e30 s
        // would be 1e42 ticks, more than 64 bits hold, and is clamped to UINT64_MAX.
        const Case cases[] = {
            {0.000001, 1e-12, 1000000}, {1.5e-12, 1e-12, 2}, {1.4e-12, 1e-12, 1}, {0.0, 1e-12, 0},
            {1.0, 0.0, 0},              {-1.0, 1e-12, 0},    {std::nan(""), 1e-12, 0},
            {1e30, 1e-12, UINT64_MAX},
        };
        for (const Case& c : cases)
            EXPECT_EQ(vdl::seconds_to_ticks(c.seconds, c.resolution), c.ticks) << c.seconds << " / " << c.resolution;
        EXPECT_DOUBLE_EQ(vdl::ticks_to_seconds(1000000, 1e-12), 1e-6);

        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        vdl::vdl_set_min_sync_latency(0.000001);
        // A latency of 0.000001 s divided by the default resolution of 1 ps is 1,000,000 ticks;
        // the seconds read back are converted from those ticks.
        EXPECT_EQ(vdl::vdl_get_min_sync_latency_ticks(), 1000000u);
        EXPECT_DOUBLE_EQ(vdl::vdl_get_min_sync_latency(), 1e-6);
        // The tick setter takes the number as it is, with no conversion and no lower bound at this
        // point: 42 is kept although a run started with so few ticks would warn.
        vdl::vdl_set_min_sync_latency_ticks(42);
        EXPECT_EQ(vdl::vdl_get_min_sync_latency_ticks(), 42u);
        SimulationEngine::destroy();
    });
}

namespace {
// Makes a heap record that the caller owns. Registered as external it is not freed by the engine,
// so the test deletes it after the engine is gone. The software flag decides whether the record
// can become the first software target.
vrtapi::HUVETargetInfo_t* target(const char* name, bool software) {
    auto* t = new vrtapi::HUVETargetInfo_t();
    vrtapi::setText(t->instanceName, name);
    vrtapi::setText(t->targetName, name);
    t->executesSoftware = software;
    return t;
}
} // namespace

TEST(EngineTargets, IdsComeFromACounterThatNeverGoesBack) {
    inFreshProcess([&] {
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();
        auto* a = target("Quorvel_Top.a", false);
        auto* b = target("Quorvel_Top.b", true);
        auto* c = target("Quorvel_Top.c", true);
        e->registerTarget(a, nullptr, true);
        e->registerTarget(b, nullptr, true);
        e->registerTarget(c, nullptr, true);
        // The engine writes the id into the caller's own record, so the pointers kept by the test
        // show it directly. The same goes for the system name checked below.
        EXPECT_EQ(a->id, 0u);
        EXPECT_EQ(b->id, 1u);
        EXPECT_EQ(c->id, 2u);
        EXPECT_EQ(vrtapi::getText(b->systemName), "Model Forge:Quorvel_Top");
        // a was registered first but executes no software, so b is the first one that counts.
        EXPECT_EQ(e->firstSoftwareTargetName(), "Quorvel_Top.b");

        // A duplicate name is refused and changes nothing.
        auto* dup = target("Quorvel_Top.b", false);
        e->registerTarget(dup, nullptr, true);
        EXPECT_EQ(e->getTargets().size(), 3u);
        // A refused record was not taken into the list, so nothing in the engine points at it and
        // it can go at once.
        delete dup;

        e->unregisterTarget("Quorvel_Top.b");
        // The answer follows the current list: with b gone, the next software target in order of
        // registration takes its place.
        EXPECT_EQ(e->firstSoftwareTargetName(), "Quorvel_Top.c");
        auto* d = target("Quorvel_Top.d", false);
        e->registerTarget(d, nullptr, true);
        EXPECT_EQ(d->id, 3u); // not 2, which c still holds
        EXPECT_EQ(c->id, 2u);
        EXPECT_EQ(e->getTargets().size(), 3u);

        // No interface yet: no target by id; unknown ids give none either.
        EXPECT_EQ(e->GetTarget(2), nullptr);
        EXPECT_EQ(e->GetTarget(99), nullptr);
        // Unregistering a name that nobody registered does nothing and reports nothing back.
        e->unregisterTarget("nobody");
        e->unregisterTarget("Quorvel_Top.a");
        e->unregisterTarget("Quorvel_Top.c");
        e->unregisterTarget("Quorvel_Top.d");
        EXPECT_TRUE(e->getTargets().empty());
        EXPECT_EQ(e->firstSoftwareTargetName(), "");
        SimulationEngine::destroy();
        delete a; delete b; delete c; delete d; // external: the registrar's
    });
}

namespace {
// Copies each name into a string, so the list stays good after the enumeration has ended.
struct Names : vrtapi::CAInterfaceVisitor {
    std::vector<std::string> seen;
    void visitInterface(const char* name, uint32_t) override { seen.emplace_back(name); }
};
// Goes through dynamic_cast because an interface need not be a registry. One that is not, or a
// null pointer, gives an empty list, which then fails the comparison in the test.
std::vector<std::string> namesIn(vrtapi::CAInterface* table) {
    Names n;
    if (auto* t = dynamic_cast<vrtapi::CAInterfaceRegistryIF*>(table))
        t->enumerateInterfaces(&n);
    return n.seen;
}
} // namespace

// What a plugin finds: the global table and, through its component registry, the engine's other
// tables, each listing itself, so that whoever holds one can reach the table and add to it.
TEST(EngineAccess, EachTableOfTheEngineListsItselfBesideItsInterfaces) {
    inFreshProcess([&] {
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        vrtapi::CAInterfaceRegistry* global = vdl::vdl_get_interface_registry();
        ASSERT_NE(global, nullptr);
        // The comparison covers order as well as content. The names come out sorted by character
        // code, so an interface added to this table has to be put in its sorted place here.
        EXPECT_EQ(namesIn(global), (std::vector<std::string>{"mfw.CAOnivInterface", "mfw.ComponentRegistry",
                                                             "vrtapi.CAInterface", "vrtapi.CAInterfaceRegistry"}));
        // ObtainInterface returns the common base type; the cast is right because the name asked
        // for settles the type behind it.
        auto* components = static_cast<mfw::ComponentRegistry*>(global->ObtainInterface("mfw.ComponentRegistry", 0, nullptr));
        ASSERT_NE(components, nullptr);
        const std::pair<const char*, std::vector<std::string>> tables[] = {
            {"scheduler", {"mfw.SchedulerInterfaceForComponents", "vrtapi.CAInterface", "vrtapi.CAInterfaceRegistry"}},
            {"huveSimulation",
             {"CheckpointInterface0", "mfw.CAOnivInterface", "vrtapi.CAInterface", "vrtapi.CAInterfaceRegistry",
              "vrtapi.HUVEBroker2", "vrtapi.HUVESimulation2"}},
            {"rzoRegistry", {"vrtapi.CAInterface", "vrtapi.CAInterfaceRegistry"}},
        };
        for (const auto& t : tables) {
            vrtapi::CAInterface* table = components->lookupComponent(t.first);
            ASSERT_NE(table, nullptr) << t.first;
            // Starts at 9 so that the 0 checked below proves the lookup wrote the revision.
            // Starting at 0 would let an untouched variable pass.
            uint32_t rev = 9;
            // A table handed out under its registry name must be the very same object, not a copy,
            // or additions made through it would not show up in the component.
            EXPECT_EQ(table->ObtainInterface("vrtapi.CAInterfaceRegistry", 0, &rev), table) << t.first;
            EXPECT_EQ(rev, 0u) << t.first;
            EXPECT_EQ(namesIn(table), t.second) << t.first;
        }
        // A plugin reaches the engine's checkpoint through the component before any checkpoint is taken.
        uint32_t rev = 9;
        // The helper does both lookups in one call: the component by its name, then the interface
        // on that component.
        EXPECT_NE(mfw::obtainComponentInterface(global, "huveSimulation", "CheckpointInterface0", 0, &rev), nullptr);
        EXPECT_EQ(rev, 0u);
        SimulationEngine::destroy();
    });
}

TEST(EngineSubsystem, ParameterTablesOfTheTop) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        vdl::ExportedVirtualSubsystem* evs = top->subsystem();
        std::string v;
        // Both values read here are defaults: nothing has been set yet. The test then changes them
        // and reads them again through the list.
        EXPECT_TRUE(top->getParameter("num_clusters", v));
        EXPECT_EQ(v, "2");
        EXPECT_TRUE(top->getParameter("disable_visualisation", v));
        EXPECT_EQ(v, "0");
        EXPECT_FALSE(top->getParameter("nope", v));

        EXPECT_TRUE(top->setParameter("diagnostics", "4"));
        EXPECT_FALSE(top->setParameter("diagnostics", "5"));      // out of range
        EXPECT_FALSE(top->setParameter("num_cores", "many"));     // not a number
        EXPECT_FALSE(top->setParameter("nope", "1"));             // not a parameter
        // The text is kept as it was given. It reads back as "true" further down, not as the "1"
        // that would match the default's "0".
        EXPECT_TRUE(top->setParameter("disable_visualisation", "true"));
        // The top's own five, then every described child's.
        auto values = top->getParameters();
        EXPECT_GT(values.size(), 5u);
        EXPECT_EQ(values["diagnostics"], "4");
        EXPECT_EQ(values["disable_visualisation"], "true");

        auto infos = evs->getParameterInfos();
        // The values and the descriptions must cover the same parameters. One that could be set
        // but is not described, or the reverse, would make the sizes differ.
        ASSERT_EQ(infos.size(), values.size());
        // Listed by name; the top's own records carry the first generated id.
        auto byName = [&](const std::string& n) {
            // The loop variable is a reference, so the address returned is that of the element in
            // infos and stays good as long as that vector is not changed.
            for (const auto& i : infos)
                if (vrtapi::getText(i.name) == n) return &i;
            // Both returns of a lambda without a declared return type must have the same type, so
            // the null pointer has to be cast to the pointer type that the loop returns.
            return static_cast<const vrtapi::HUVEParameterInfo_t*>(nullptr);
        };
        ASSERT_NE(byName("diagnostics"), nullptr);
        ASSERT_NE(byName("disable_visualisation"), nullptr);
        EXPECT_EQ(byName("diagnostics")->id, 0x10000000u);
        // Strictly ascending, which also rules out two records with the same name.
        for (std::size_t i = 1; i < infos.size(); ++i)
            EXPECT_LT(vrtapi::getText(infos[i - 1].name), vrtapi::getText(infos[i].name));

        // The top's own entry is a target until init finds no debug interface for it.
        SimulationEngine* e = SimulationEngine::get();
        bool topListed = false;
        for (const auto* t : e->getTargets())
            topListed = topListed || vrtapi::getText(t->instanceName) == "Quorvel_Top";
        EXPECT_TRUE(topListed);
        // The top's own parameters have no target behind them, so the lookup gives null for this
        // name.
        EXPECT_EQ(evs->findParameterTarget("diagnostics"), nullptr);
        std::string path = "Quorvel_Top.css.cpu0";
        // The path is both input and output: when the subsystem's name leads it, that part and its
        // dot are cut off, so "Quorvel_Top.css.cpu0" comes back as "css.cpu0".
        EXPECT_EQ(e->findSubsystem(path), evs);
        EXPECT_EQ(path, "css.cpu0");
        path = "css.cpu0"; // the single subsystem owns names without its prefix too
        EXPECT_EQ(e->findSubsystem(path), evs);
        EXPECT_EQ(path, "css.cpu0");
        path = "Quorvel_Topx.a";
        // The prefix must match up to the dot. A name that merely begins with the same letters as
        // the subsystem belongs to nobody, not even to the single subsystem that accepts names
        // without a prefix.
        EXPECT_EQ(e->findSubsystem(path), nullptr);
        tearDown(top, nullptr);
    });
}

TEST(EngineSubsystem, TypedParameterReadsGoThroughTheTopsParameters) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        auto access = vdl::make_subsystem_parameter_access(top->subsystem());
        // The layer gets a raw pointer while the test keeps the object, so the access has to be
        // taken out again, as done at the end, before the local goes away.
        vdl::set_parameter_access(access.get());
        ASSERT_TRUE(vdl::vdl_set_parameter("diagnostics", "4"));
        ASSERT_TRUE(vdl::vdl_set_parameter("disable_visualisation", "true"));

        bool flag = false;
        EXPECT_TRUE(vdl::vdl_get_parameter("disable_visualisation", flag));
        EXPECT_TRUE(flag);
        // A text that is no bool still gives the caller the parsed value, false.
        flag = true;
        EXPECT_FALSE(vdl::vdl_get_parameter("diagnostics", flag));
        EXPECT_FALSE(flag);
        // An unknown parameter leaves the variable alone.
        flag = true;
        EXPECT_FALSE(vdl::vdl_get_parameter("nope", flag));
        EXPECT_TRUE(flag);

        int16_t s16 = 7;
        // The text "4" is converted to the type of the variable. The start value 7 makes sure the
        // 4 was written by the call.
        EXPECT_TRUE(vdl::vdl_get_parameter("diagnostics", s16));
        EXPECT_EQ(s16, 4);
        uint32_t u32 = 7;
        // For a number, a text that does not parse leaves the variable as it was, here 7. The bool
        // overload above differs: it fails as well, but stores false.
        EXPECT_FALSE(vdl::vdl_get_parameter("disable_visualisation", u32));
        EXPECT_EQ(u32, 7u);

        vdl::set_parameter_access(nullptr);
        tearDown(top, nullptr);
    });
}

// A program that brings the layer up itself, without the entry's run, reads, writes, lists and
// loads parameters through the engine.
TEST(EngineSubsystem, ParameterFunctionsReachTheEngineWithoutTheEntry) {
    const vp_testing::TempDir files; // made out here: the case's process ends without destructors
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        // With no access object installed, the calls that follow have to find their way to the
        // engine by themselves. This is the condition the rest of the test stands on.
        ASSERT_EQ(vdl::parameter_access(), nullptr);
        EXPECT_TRUE(vdl::vdl_set_parameter("diagnostics", "4"));
        int16_t s16 = 0;
        EXPECT_TRUE(vdl::vdl_get_parameter("diagnostics", s16));
        EXPECT_EQ(s16, 4);
        EXPECT_EQ(vdl::vdl_get_parameter_values()["diagnostics"], "4");
        EXPECT_FALSE(vdl::vdl_get_parameter_descriptions()["diagnostics"].empty());
        std::ostringstream listing;
        vdl::vdl_print_parameters(listing);
        // A listing line starts with name=value and a blank, so the leading line break in the
        // pattern keeps a longer name that ends in "diagnostics" from matching.
        EXPECT_NE(listing.str().find("\ndiagnostics=4 "), std::string::npos) << listing.str().substr(0, 400);

        const std::string good = files.file("engine_params_good.txt");
        const std::string bad = files.file("engine_params_bad.txt");
        // The stream is a temporary: it is flushed and closed at the end of the statement, so the
        // file is complete before it is loaded.
        std::ofstream(good) << "diagnostics=3\n";
        std::ofstream(bad) << "no equals sign\n";
        vdl::vdl_load_parameter_file(good);
        std::string text;
        EXPECT_TRUE(vdl::vdl_get_parameter("diagnostics", text));
        // The file's value replaces the 4 set above, so loading a file overrides what was set
        // earlier in the process.
        EXPECT_EQ(text, "3");
        // The engine's reports go to standard output; the death test reads standard error.
        EXPECT_EXIT(
            {
                ::dup2(2, 1);
                vdl::vdl_load_parameter_file(bad);
            },
            testing::ExitedWithCode(1), "Error\\(s\\) occured when reading");
        tearDown(top, nullptr);
    });
}

TEST(EngineSubsystem, ASecondSubsystemIsRefusedOnTheStandalonePlatform) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        // Counts reports by their message text. Taking the difference keeps the check independent
        // of what was reported before.
        const int errorsBefore = sc_core::sc_report_handler::get_count("QPX already exists");
        // The refusal is an error report, and as bringUp took away the throw action the
        // constructor completes. The object exists but is not counted as a subsystem, and it still
        // has to be deleted.
        auto* second = new Quorvel_Top_NMS::vdl_qpx_Quorvel_Top(sc_core::sc_module_name("Other_Top"));
        EXPECT_EQ(e->subsystemCount(), 1u);
        EXPECT_EQ(sc_core::sc_report_handler::get_count("QPX already exists"), errorsBefore + 1);
        delete second;
        // Deleting the refused wrapper must not take the accepted one out of the engine.
        EXPECT_EQ(e->subsystemCount(), 1u);
        tearDown(top, nullptr);
    });
}

// ---------------------------------------------------------------- a top that talks back

namespace {

// Shared by the top, the tests and the event callbacks. As each test has its own process the list
// starts empty there, and its order is the order in which the calls were made.
std::vector<std::string> g_calls;
// Runs on the thread that carries out the reset. A test that sets it captures its own locals by
// reference, so it has to clear it again before those go.
std::function<void()> g_duringReset; // run inside the top's reset
// With true the top quits during its reset and the run ends at time zero. Tests that queue work
// set it to false before the run and put it back afterwards.
bool g_quitAtReset = true;

// Hands out no interface for any name, yet it is a real object. A non-null entry in the debug map
// is enough for a target to be kept in init.
struct NoHuve : vrtapi::CAInterface {
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
};
NoHuve g_topHuve, g_cssHuve;

// Records the life-cycle calls; sends messages at init and quits at reset.
class TalkingTop : public mfw::ComponentWithPorts {
public:
    // The handlers are bound before the port is published under "$control", so whoever finds the
    // port finds it complete.
    explicit TalkingTop(const std::string& n) : mfw::ComponentWithPorts(n) {
        control.configure.bindImplementation(this, &TalkingTop::configure);
        control.init.bindImplementation(this, &TalkingTop::init);
        control.interconnect.bindImplementation(this, &TalkingTop::interconnect);
        control.populateHUVEMap.bindImplementation(this, &TalkingTop::populate);
        control.reset.bindImplementation(this, &TalkingTop::reset);
        control.interrupt.bindImplementation(this, &TalkingTop::interrupt);
        control.disconnect.bindImplementation(this, &TalkingTop::disconnect);
        control.terminate.bindImplementation(this, &TalkingTop::terminate);
        publishPort("$control", &control);
        // The index is the largest 32-bit unsigned value. Handled as a signed int it would turn
        // into -1 and the port could not be found under "irq[4294967295]".
        publishPortArrayElement("irq", &lastIrq, 4294967295u);
    }
    void configure(const mfw::Params& p) { g_calls.push_back("configure:" + p.at("x")); }
    void init() {
        g_calls.push_back("init");
        // Level 1 is information and level -1 an error, so these two messages should raise the
        // engine's error count by exactly one.
        control.message("hello\n\n", 1);
        control.message("bad", -1);
    }
    void interconnect() { g_calls.push_back("interconnect"); }
    // The keys are full instance names. "Talk.ghost" is left out although the factory declares it,
    // which is what makes init drop that target.
    void populate(HUVEMap& m, const std::string&) {
        g_calls.push_back("populateHUVEMap");
        m["Talk"] = &g_topHuve;
        m["Talk.css"] = &g_cssHuve;
    }
    void reset(int level) {
        g_calls.push_back("reset:" + std::to_string(level));
        // The hook comes before the quit, so a test can act while the reset is still in progress
        // whichever way g_quitAtReset is set.
        if (g_duringReset) g_duringReset();
        if (g_quitAtReset) control.quit();
    }
    void interrupt() { g_calls.push_back("interrupt"); }
    void disconnect() { g_calls.push_back("disconnect"); }
    void terminate() { g_calls.push_back("terminate"); }
    mfw::MFWControlProtocol control;
    mfw::Port lastIrq;
};

vrtapi::HUVETargetInfo_t g_infoTop(0, "Talk", "", "", "", "System", 0, false, 1, "", 0, "");
vrtapi::HUVETargetInfo_t g_infoCss(0, "CSS", "", "", "", "Cluster", 0, true, 1, "", 0, "");
vrtapi::HUVETargetInfo_t g_infoGhost(0, "Ghost", "", "", "", "None", 0, true, 1, "", 0, "");
// One record for each case: an ordinary string with the default "ex", a type the engine does not
// know, which ends up in no table, and one whose description is "null", which can be read and set
// but is not listed.
const vrtapi::HUVEParameterInfo_t g_params[] = {
    {1, "x", vrtapi::HUVE_PARAM_STRING, "X", 0, 0, 0, 0, "ex"},
    {2, "odd", 7, "Of no known type", 0, 0, 0, 0, ""},
    {3, "hidden", vrtapi::HUVE_PARAM_INT, "null", 1, 0, 9, 5, "5"},
};

class TalkingFactory : public mfw::BasicComponentFactory {
public:
    // One SubcomponentInfo is reused for three entries, so a field that is not assigned again
    // carries over. The pointer to the parameter records stays, and the count decides how many
    // apply: 3 for the top, 0 for the ghost, 1 for css, which gets "x" alone. The order here is
    // the order in which the targets are registered.
    TalkingFactory() {
        mfw::SubcomponentInfo i;
        i.targetInfo = &g_infoTop;
        i.parameterCount = 3;
        i.parameterInfos = g_params;
        addSubcomponent(i, "");
        i.targetInfo = &g_infoGhost;
        i.parameterCount = 0;
        addSubcomponent(i, "ghost");
        i.targetInfo = &g_infoCss;
        i.parameterCount = 1;
        addSubcomponent(i, "css");
    }
    // The factory is made with new and handed over by the wrapper. Whoever holds it gives it back
    // through this call, so it must not live on a stack.
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string& n, mfw::SimulationContext* ctx, const mfw::Params&) override {
        EXPECT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->getSimulationEngine(), &SimulationEngine::get()->getComponent());
        return new TalkingTop(n);
    }
};

// Maps SystemC's four life-cycle callbacks to the engine's phases, so sc_start drives connect,
// init, reset and end in that order. sc_module has to stay the first base: name() is used to build
// the second one, and bases are built in the order they are declared.
struct TalkingWrapper : sc_core::sc_module, vdl::vdl_qpx_base {
    explicit TalkingWrapper(sc_core::sc_module_name n)
        : sc_core::sc_module(n), vdl::vdl_qpx_base(name(), new TalkingFactory()) {}
    void before_end_of_elaboration() override { SimulationEngine::get()->connect(); }
    void end_of_elaboration() override { SimulationEngine::get()->init(); }
    void start_of_simulation() override { SimulationEngine::get()->reset(); }
    void end_of_simulation() override { SimulationEngine::get()->end(); }
};

} // namespace

TEST(EngineSubsystem, DrivesTheTopThroughItsControlPortAndHearsItBack) {
    inFreshProcess([&] {
        quietSystemCActions();
        vdl::vdl_initialize("Talk", vdl::vdl_simcontroller_instance());
        vdl::vdl_set_single_qpx();
        SimulationEngine* e = SimulationEngine::get();
        auto* w = new TalkingWrapper("Talk");
        vdl::ExportedVirtualSubsystem* evs = w->subsystem();
        EXPECT_TRUE(w->setParameter("x", "why"));
        std::string v;
        EXPECT_FALSE(w->getParameter("odd", v)); // of no known type: in no table
        EXPECT_TRUE(w->getParameter("hidden", v));
        EXPECT_EQ(v, "5");
        // The two are "x" of the top and "x" of css. "hidden" is left out for its description and
        // "odd" is in no table.
        EXPECT_EQ(evs->getParameterInfos().size(), 2u); // "null" descriptions are left out
        EXPECT_TRUE(w->setParameter("hidden", "7")); // run-time, before reset: the table
        EXPECT_TRUE(w->getParameter("hidden", v));
        EXPECT_EQ(v, "7");
        // The top, the ghost and css are all targets at this stage; the check against the debug
        // map comes with init, during sc_start.
        EXPECT_EQ(e->getTargets().size(), 3u);

        // Both streams are captured because reports may go to either; the checks look at the two
        // texts joined together. Each capture has to be fetched before another one of the same
        // stream begins.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

        // "configure:why" shows that the value set before the run reached the top in place of the
        // default "ex". "interrupt" comes right after the reset because the top quits in it.
        const std::vector<std::string> expected = {"configure:why", "init",  "interconnect", "populateHUVEMap",
                                                   "reset:0",       "interrupt", "disconnect", "terminate"};
        EXPECT_EQ(g_calls, expected);
        // The quit falls into the reset, before any simulated time passes, so the one second given
        // to sc_start is not used.
        EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::SC_ZERO_TIME);
        EXPECT_TRUE(e->isShuttingDown());
        EXPECT_EQ(e->getErrorCount(), 1u);
        // One trailing newline is dropped; on the standalone platform infos always show.
        EXPECT_NE(out.find("Talk: hello\n\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Talk: bad"), std::string::npos) << out;

        // init kept the targets with a debug interface, with dense ids; the ghost went.
        auto targets = e->getTargets();
        ASSERT_EQ(targets.size(), 2u);
        EXPECT_EQ(vrtapi::getText(targets[0]->instanceName), "Talk");
        EXPECT_EQ(targets[0]->id, 0u);
        EXPECT_EQ(vrtapi::getText(targets[1]->instanceName), "Talk.css");
        EXPECT_EQ(targets[1]->id, 1u);
        EXPECT_EQ(e->firstSoftwareTargetName(), "Talk.css");
        EXPECT_TRUE(evs->getHuveMap().empty()); // cleared at terminate
        // The wrapper's port lookup takes the unsigned index that publishing took.
        ASSERT_NE(evs->getTop(), nullptr);
        ASSERT_NE(evs->getTop()->lookupPort("irq[4294967295]"), nullptr);
        // Publishing, the lookup by text and the wrapper's lookup by number must all arrive at the
        // same port object.
        EXPECT_EQ(&w->findPort("irq", 4294967295u), evs->getTop()->lookupPort("irq[4294967295]"));

        delete w;
        SimulationEngine::destroy();
    });
}

// The phases init, reset and end report reach a debugger's event streams in their places among
// the top's life-cycle calls; a target that no subsystem's debug map knows is dropped in init,
// and the targets after it close the gap in the ids.
TEST(EngineSubsystem, DebuggersHearEachPhaseInItsPlaceAndUnknownTargetsAreDropped) {
    inFreshProcess([&] {
        quietSystemCActions();
        vdl::vdl_initialize("Talk", vdl::vdl_simcontroller_instance());
        vdl::vdl_set_single_qpx();
        SimulationEngine* e = SimulationEngine::get();
        auto* w = new TalkingWrapper("Talk");
        // The list is compared as a whole after the run, so anything building the wrapper may have
        // recorded is cleared away first.
        g_calls.clear();
        auto* published = dynamic_cast<oniv::CAOnivInterface*>(e->ObtainInterface("mfw.CAOnivInterface", 0, nullptr));
        ASSERT_NE(published, nullptr);
        // The client plays the debugger: it connects to the interface the engine publishes and
        // gets an instance id of its own, which the event streams below name as their receiver.
        oniv::r0master::OnivInstance client(published->getConnectionInterface(), "client.phases",
                                            oniv::r0master::OnivInstance::THROW_ON_ERROR);
        dbgsrv::InstanceCallRequests calls(&client);
        const std::pair<int, const char*> phases[] = {
            {8, "END_OF_ELABORATION"}, {9, "INITIAL_RESET_ENTER"}, {10, "INITIAL_RESET"},
            {11, "INITIAL_RESET_LEAVE"}, {12, "START_OF_SIMULATION"}, {13, "RESET_ENTER"},
            {14, "RESET"}, {15, "RESET_LEAVE"}, {16, "END_OF_SIMULATION"},
            {17, "TERMINATE_ENTER"}, {18, "TERMINATE"}, {19, "TERMINATE_LEAVE"}};
        // Three steps for each phase: register a callback with the client, ask the engine's side
        // for the id of the phase's event source, and create a stream that ties the two together.
        // All of it has to be done before sc_start, or the early phases would pass unheard.
        for (const auto& [number, name] : phases) {
            const std::string heard = "phase " + std::to_string(number);
            const std::string callback = "ec_phase" + std::to_string(number);
            // The text is captured by value because the callback runs long after this turn of the
            // loop has ended.
            client.registerEventCallback(callback, "A phase.",
                                         [heard](uint64_t, const oniv::OnivValueMap&, uint64_t, uint64_t, bool,
                                                 std::string&) {
                                             g_calls.push_back(heard);
                                             return int32_t(oniv::E_ok);
                                         });
            std::string source, stream;
            ASSERT_EQ(calls.call("event_getEventSource",
                                 std::string("{instId:1,name:'ONIV_SIM_PHASE_") + name + "'}", source),
                      0)
                << source;
            const size_t at = source.find("\"evSrcId\":");
            ASSERT_NE(at, std::string::npos) << source;
            // The key with its quotes and colon is 10 characters long, so the value starts at at +
            // 10 and ends before the next comma or brace. In {"evSrcId":42,...} at is 1, the comma
            // stands at 13, and the length is 13 - 1 - 10 = 2, giving "42".
            const std::string id = source.substr(at + 10, source.find_first_of(",}", at) - at - 10);
            ASSERT_EQ(calls.call("eventStream_create", "{instId:1,evSrcId:" + id + ",ecInstId:" +
                                                           std::to_string(client.getInstId()) + ",ecFunc:'" +
                                                           callback + "'}",
                                 stream),
                      0)
                << stream;
        }
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();

        // The top quits in its reset, so the run ends there (its interrupt) and no full reset
        // follows: 13 to 15 are not heard.
        const std::vector<std::string> expected = {
            "configure:ex", "init",      "interconnect", "populateHUVEMap", "phase 8",  "phase 9",
            "phase 10",     "reset:0",   "interrupt",    "phase 11",        "phase 12", "phase 16",
            "disconnect",   "phase 17",  "phase 18",     "terminate",       "phase 19"};
        // Phases and top calls land in one list, which is what shows their places relative to each
        // other: the debug map is filled before phase 8, the reset falls between 10 and 11, and
        // terminate between 18 and 19. "configure:ex" is the default, as no value was set here.
        EXPECT_EQ(g_calls, expected);

        // Registered: the top, the ghost, the compute subsystem; kept with dense ids: the top
        // and the compute subsystem, found again by those ids.
        auto targets = e->getTargets();
        ASSERT_EQ(targets.size(), 2u);
        EXPECT_EQ(vrtapi::getText(targets[0]->instanceName), "Talk");
        EXPECT_EQ(targets[0]->id, 0u);
        EXPECT_EQ(vrtapi::getText(targets[1]->instanceName), "Talk.css");
        EXPECT_EQ(targets[1]->id, 1u);
        delete w;
        SimulationEngine::destroy();
    });
}

// A thread in step with the simulation drains the debug queue itself, whenever work arrives:
// also while the reset is loading the models, which the caller answers for by being in step.
TEST(EngineSubsystem, ASynchronousThreadServesTheQueueWhileTheResetRuns) {
    inFreshProcess([&] {
        quietSystemCActions();
        vdl::vdl_initialize("Talk", vdl::vdl_simcontroller_instance());
        vdl::vdl_set_single_qpx();
        SimulationEngine* e = SimulationEngine::get();
        auto* w = new TalkingWrapper("Talk");
        // The flags are shared by two running threads and so are atomic. The two thread ids are
        // plain: they are read after the join, when the other thread has finished writing.
        std::atomic<bool> inReset{false}, queued{false}, ran{false}, ranInReset{false};
        std::thread::id ranOn, syncId;
        std::thread sync([&] {
            syncId = std::this_thread::get_id();
            // The thread registers itself by id before the simulation starts, which is what
            // entitles it to drain the queue below.
            vdl::vdl_register_synchronous_thread(syncId);
            while (!queued) std::this_thread::yield();
            // The loop ends as soon as the work has run. The 20 seconds of host time keep a
            // failure from hanging the test; the checks on ran and ranInReset then report it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ran && std::chrono::steady_clock::now() < end) e->processOnivMessages(true, 100);
        });
        g_duringReset = [&] {
            inReset = true;
            // The false means the call queues the work and returns without waiting. Waiting here
            // would block for good: the other thread starts to serve the queue only after queued
            // is set, a few lines further down.
            e->callOnSimulationThread(
                [&] {
                    ranOn = std::this_thread::get_id();
                    ranInReset = inReset.load();
                    ran = true;
                },
                false);
            queued = true;
            // Host time bounds only a hang.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!ran && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            // Cleared only once the work has run or the time is up, so ranInReset being true
            // proves the work ran while the reset was still in progress.
            inReset = false;
        };
        g_quitAtReset = false; // a quit would discard the queued work
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        // The join comes before the checks, so that the thread is finished with e and with the
        // locals it captured by reference.
        sync.join();
        // The hook captures locals of this test by reference and has to be gone before they are.
        g_duringReset = nullptr;
        g_quitAtReset = true;
        EXPECT_TRUE(ran);
        EXPECT_TRUE(ranInReset);
        EXPECT_EQ(ranOn, syncId);
        delete w;
        SimulationEngine::destroy();
    });
}

// Without marshalling the reset's start of debugging runs what was queued before it, so the
// work sees the models as the reset left them, before the checkpoint is restored over them.
TEST(EngineSubsystem, WithoutMarshallingWorkQueuedBeforeTheResetRunsBeforeTheRestore) {
    const vp_testing::TempDir checkpoint;
    inFreshProcess([&] {
        quietSystemCActions();
        ::setenv("VQM_VDL_DISABLE_HUVE_PROXYING", "1", 1);
        const std::string& dir = checkpoint.path();
        // Writes a small checkpoint by hand. Of its values the test follows the quantum: 7777 is
        // what the scheduler must show once the restore has taken place. The temporary stream
        // closes the file at the end of the statement.
        std::ofstream(dir + "/SIMULATIONENGINE-root")
            << "{\n  \"component\" : \"vdl::SimulationEngine\",\n  \"version\" : [0, 11, 34],\n"
               "  \"preconditions\" : {},\n  \"vdl::Scheduler\" : [{\"current_simulated_time\" : 0, "
               "\"global_quantum\" : 7777, \"min_sync_latency\" : 3333}]\n}\n";
        vdl::vdl_initialize("Talk", vdl::vdl_simcontroller_instance());
        vdl::vdl_set_single_qpx();
        SimulationEngine* e = SimulationEngine::get();
        ASSERT_FALSE(e->isMarshallingEnabled());
        // Given before the wrapper is built and long before the reset, which is where the restore
        // takes place.
        vdl::vdl_set_restore_directory(dir);
        auto* w = new TalkingWrapper("Talk");
        ASSERT_NE(e->getScheduler(), nullptr);
        const uint64_t before = e->getScheduler()->getGlobalQuantum();
        // Guards the test itself: if the quantum were already 7777, seeing it before and after the
        // restore would prove nothing.
        ASSERT_NE(before, 7777u);
        std::atomic<bool> ran{false};
        uint64_t seen = 0;
        // Queues the work from a second thread without waiting for it. The join right after makes
        // sure it is in the queue before sc_start, and so before the reset.
        std::thread poster([&] {
            e->callOnSimulationThread(
                [&] {
                    seen = e->getScheduler()->getGlobalQuantum();
                    ran = true;
                },
                false);
        });
        poster.join();
        g_quitAtReset = false; // a quit would discard the queued work
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        g_quitAtReset = true;
        EXPECT_TRUE(ran);
        // The work saw the old quantum and the next line sees the restored one, so the work must
        // have run between the start of the reset and the restore.
        EXPECT_EQ(seen, before);
        EXPECT_EQ(e->getScheduler()->getGlobalQuantum(), 7777u) << "the checkpoint was restored";
        delete w;
        SimulationEngine::destroy();
        ::unsetenv("VQM_VDL_DISABLE_HUVE_PROXYING");
    });
}

TEST(EngineSubsystem, AMessageTheReportHandlerThrowsOnIsPrintedByTheSubsystem) {
    inFreshProcess([&] {
        // SystemC's default actions: errors throw. Its targets have no debug interface; the engine's
        // report of that only shows.
        sc_core::sc_report_handler::set_actions("add callback failed", sc_core::SC_DISPLAY);
        ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
        // quietSystemCActions is left out on purpose of the case: the error "bad" then throws
        // inside the report handler, and the subsystem has to catch it and print the text itself.
        vdl::vdl_initialize("Talk", vdl::vdl_simcontroller_instance());
        auto* w = new TalkingWrapper("Talk");
        testing::internal::CaptureStdout();
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        const std::string out = testing::internal::GetCapturedStdout();
        // The prefix "ERROR: " is the subsystem's own way of printing. The message sent through
        // the handler in the test above appears as "Talk: bad" instead.
        EXPECT_NE(out.find("ERROR: bad\n"), std::string::npos) << out;
        // The message counts once, although it first went to the handler and was then printed by
        // another route.
        EXPECT_EQ(SimulationEngine::get()->getErrorCount(), 1u);
        delete w;
        SimulationEngine::destroy();
    });
}

namespace {

// A top that wires its own ports while it is built and notes what its port's notices had told
// it after each connection.
struct WiringTop : mfw::ComponentWithPorts {
    // The handlers are bound before the first connection, or its notices would be lost. The counts
    // are noted after each connectTo, so "1/1" then "2/2" means both notices had arrived by the
    // time the call returned, while notices put off until later would show as lower numbers.
    explicit WiringTop(const std::string& n) : mfw::ComponentWithPorts(n) {
        publishPort("$control", &control);
        a.portConnectionChanging.bindImplementation(this, &WiringTop::changing);
        a.portConnectionChanged.bindImplementation(this, &WiringTop::changed);
        for (mfw::Port* p : {&b, &c}) {
            a.connectTo(*p);
            seen.push_back(std::to_string(changings) + "/" + std::to_string(changeds));
        }
    }
    void changing() { ++changings; }
    void changed() { ++changeds; }
    mfw::MFWControlProtocol control;
    mfw::Port a, b, c;
    int changings = 0, changeds = 0;
    std::vector<std::string> seen;
};

class WiringFactory : public mfw::BasicComponentFactory {
public:
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string& n, mfw::SimulationContext*, const mfw::Params&) override {
        return new WiringTop(n);
    }
};

} // namespace

// A model wired while the board is built hears both notices of every connection as it is made.
TEST(EngineSubsystem, PortsWiredWhileTheBoardIsBuiltHearEachConnectionAsItIsMade) {
    inFreshProcess([&] {
        quietSystemCActions();
        ::setenv("VQM_VDL_DISABLE_BANNER", "1", 1);
        vdl::vdl_initialize("Wired", vdl::vdl_simcontroller_instance());
        // The subsystem is built directly, with no SystemC wrapper and no sc_start, so whatever
        // the top heard it heard while it was being constructed inside instantiate().
        auto* evs = new vdl::ExportedVirtualSubsystem("Wired", new WiringFactory);
        evs->instantiate();
        auto* top = dynamic_cast<WiringTop*>(evs->getTop());
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->seen, (std::vector<std::string>{"1/1", "2/2"}));
        EXPECT_EQ(top->changeds, 2);
    });
}

TEST(EngineSubsystem, ANullFactoryStopsConstruction) {
    inFreshProcess([&] {
        quietSystemCActions();
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        // The exception is the constructor's own. SystemC's throw action is switched off here, so
        // the report that goes with it is counted below but does not throw.
        EXPECT_THROW(new vdl::ExportedVirtualSubsystem("Quorvel_Top", nullptr), std::runtime_error);
        EXPECT_EQ(sc_core::sc_report_handler::get_count("factory pointer must not be NULL"), 1);
        // A subsystem whose construction failed must not stay registered, or the engine would hold
        // a pointer to an object that was not completed.
        EXPECT_EQ(SimulationEngine::get()->subsystemCount(), 0u);
        SimulationEngine::destroy();
    });
}

TEST(EnginePlugins, TheListClosesWhenThePluginsAreLoaded) {
    inFreshProcess([&] {
        quietSystemCActions();
        ::unsetenv("VQM_PLUGINS");
        ::setenv("KELVANE_DISABLE_TA", "1", 1);
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();
        // With the TA switch at "1" the prefetch plugin is not added, so the list starts out unset
        // and the strings below contain just what this test puts in.
        EXPECT_EQ(std::getenv("VQM_PLUGINS"), nullptr);
        EXPECT_FALSE(e->instantiatePlugins()); // nothing loaded yet
        e->loadPlugin("a.so");
        e->loadPlugin("b.so");
        // The environment variable is the list: each loadPlugin appends its entry, with a
        // semicolon in between.
        EXPECT_STREQ(std::getenv("VQM_PLUGINS"), "a.so;b.so");
        // Appends the built-in server as the last entry and closes the list. A later loadPlugin
        // warns, and the variable stays as it is.
        e->loadPlugins();
        EXPECT_STREQ(std::getenv("VQM_PLUGINS"), "a.so;b.so;HUVEServer=<<internal><HUVEIPCRemoteConnection>>");
        const int warnings = sc_core::sc_report_handler::get_count("c.so");
        e->loadPlugin("c.so");
        EXPECT_EQ(sc_core::sc_report_handler::get_count("c.so"), warnings + 1);
        EXPECT_STREQ(std::getenv("VQM_PLUGINS"), "a.so;b.so;HUVEServer=<<internal><HUVEIPCRemoteConnection>>");
        EXPECT_TRUE(e->instantiatePlugins());
        // Asked a second time, the call still answers true, so callers need not keep track of
        // whether the plugins exist already.
        EXPECT_TRUE(e->instantiatePlugins());
        EXPECT_FALSE(e->setPluginParameter("nope", "1"));
        EXPECT_TRUE(e->getPluginParameterValues().empty());
        SimulationEngine::destroy();
    });
}

TEST(EngineAccess, DestroyingTheEngineFirstLeavesTheWrapperSafeToDelete) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine::destroy(); // as the second stop signal does
        EXPECT_EQ(SimulationEngine::instance(), nullptr);
        // The wrapper outlives the engine here, so a parameter call has to notice that there is
        // none and return false.
        EXPECT_FALSE(top->setParameter("nope", "1"));
        delete top;
    });
}

TEST(EngineAccess, UsageRecordsReachOnlyTheEngineInOrderUntilItHasReported) {
    inFreshProcess([&] {
        quietSystemCActions();
        ::unsetenv("QEV_DISABLE_ANALYTICS");
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();
        // Records are sent in the engine component's name, the component whose ports the helper
        // looks up.
        mfw::ComponentBase* engine = &e->getComponent();
        // Each send binds a temporary port to "$analytics" and calls "track_data" through it.
        EXPECT_TRUE(mfw::sendAnalyticsRecord(engine, "QevIP", "PPUv1"));
        EXPECT_TRUE(mfw::sendAnalyticsRecord(engine, "QevIP", "MemoryMappedCounterModule"));
        // The environment's switch is not the engine's: the record is kept.
        ::setenv("QEV_DISABLE_ANALYTICS", "1", 1);
        EXPECT_TRUE(mfw::sendAnalyticsRecord(engine, "QevIP", "switched-off"));
        ::unsetenv("QEV_DISABLE_ANALYTICS");
        // Reporting closes the collection on this platform: the send after it is refused and the
        // three records before it stay readable.
        e->doAnalytics();
        EXPECT_FALSE(mfw::sendAnalyticsRecord(engine, "QevIP", "after-reporting"));
        using Records = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ((Records{{"QevIP", "PPUv1"}, {"QevIP", "MemoryMappedCounterModule"}, {"QevIP", "switched-off"}}),
                  e->analyticsRecords());
        SimulationEngine::destroy();
    });
}

// A validation platform keeps collecting: reporting leaves the collection open.
TEST(EngineAccess, AValidationPlatformKeepsCollectingUsageRecords) {
    inFreshProcess([&] {
        quietSystemCActions();
        ::unsetenv("QEV_DISABLE_ANALYTICS");
        // The platform's name is what sets this case apart from the one above; with it, a send
        // after doAnalytics is still accepted.
        vdl::vdl_initialize("Validation_platform", vdl::vdl_simcontroller_instance());
        SimulationEngine* e = SimulationEngine::get();
        mfw::ComponentBase* engine = &e->getComponent();
        e->doAnalytics();
        EXPECT_TRUE(mfw::sendAnalyticsRecord(engine, "QevIP", "after-reporting"));
        using Records = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ((Records{{"QevIP", "after-reporting"}}), e->analyticsRecords());
        SimulationEngine::destroy();
    });
}

TEST(EngineAccess, DisablingProxyingWarnsOnceAtConstruction) {
    inFreshProcess([&] {
        quietSystemCActions();
        ::setenv("VQM_VDL_DISABLE_HUVE_PROXYING", "on", 1);
        vdl::vdl_initialize("Quorvel_Top", vdl::vdl_simcontroller_instance());
        EXPECT_EQ(sc_core::sc_report_handler::get_count("disabling thread marshalling"), 1);
        SimulationEngine* e = SimulationEngine::get();
        // The constructing thread may call debug functions directly; others are proxied.
        EXPECT_FALSE(e->getProxyingOK());
        bool other = false;
        // The join makes the other thread's answer final before it is read, so a plain bool will
        // do. The answer depends on which thread asks, which is why the same call gives false
        // above and true here.
        std::thread([&] { other = e->getProxyingOK(); }).join();
        EXPECT_TRUE(other);
        SimulationEngine::destroy();
    });
}

// ---- run control through the engine's ports, and the start of a run

namespace {

// A component's side of the engine's "simExec" port.
struct SimExecUser {
    // Connects to the engine's port if the lookup finds one. Otherwise port stays unbound, so a
    // test should check that before it calls through it.
    explicit SimExecUser(SimulationEngine* e) {
        mfw::Port* p = e->getComponent().lookupPort("simExec");
        if (p)
            port.connectTo(*p);
    }
    mfw::SimExecutionControlProtocolModelForge port;
};

// Returns what a run printed to standard output. The caller must not have a capture of its own
// open, as Google Test allows one for each stream at a time.
std::string runCapturingStdout(const sc_core::sc_time& limit) {
    testing::internal::CaptureStdout();
    sc_core::sc_start(limit);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(EngineRunControl, AStopThroughSimExecIsTracedAndEndsARunWithoutDebugger) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        // Raised for the run so that the trace lines searched for below are printed; at the level
        // set again after the run they are not expected.
        vdl::current_report_handler()->set_verbosity_level(500);
        SimExecUser user(e);
        ASSERT_FALSE(user.port.stop.isUnbound());
        At stopper("stopper", sc_core::sc_time(5, sc_core::SC_US), [&] { user.port.stop(); });
        const std::string out = runCapturingStdout(sc_core::sc_time(1, sc_core::SC_SEC));
        vdl::current_report_handler()->set_verbosity_level(200);
        // The run ends exactly at the time of the request: the stop is taken before simulated time
        // moves on.
        EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(5, sc_core::SC_US));
        EXPECT_NE(out.find("simExecPortStop()"), std::string::npos) << out;
        EXPECT_LT(out.find("simExecPortStop()"), out.find("notify_stopped()")) << out;
        EXPECT_TRUE(e->isShuttingDown());
        tearDown(top, nullptr);
    });
}

TEST(EngineRunControl, StopAndFatalErrorStopsThenReportsTheTextAsFatal) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        SimExecUser user(e);
        const int fatalBefore = sc_core::sc_report_handler::get_count(sc_core::SC_FATAL);
        At failer("failer", sc_core::sc_time(7, sc_core::SC_US), [&] { user.port.stopAndFatalError("power rail 3 collapsed"); });
        const std::string out = runCapturingStdout(sc_core::sc_time(1, sc_core::SC_SEC));
        EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(7, sc_core::SC_US));
        // Exactly one fatal report for one call, counted against the number before the run. It
        // does not abort the process because bringUp removed that action.
        EXPECT_EQ(sc_core::sc_report_handler::get_count(sc_core::SC_FATAL), fatalBefore + 1);
        EXPECT_NE(out.find("power rail 3 collapsed"), std::string::npos) << out;
        EXPECT_NE(out.find(e->getName()), std::string::npos) << "the engine's name is the report's id: " << out;
        tearDown(top, nullptr);
    });
}

TEST(EngineRunControl, AResetRequestWhileRunningIsBusy) {
    inFreshProcess([&] {
        auto* top = bringUp(nullptr);
        SimulationEngine* e = SimulationEngine::get();
        // Both start at 99, a value neither expected status has, so a callback that did not run
        // would show up as a failure.
        uint32_t whileRunning = 99, badLevel = 99;
        At asker("asker", sc_core::sc_time(3, sc_core::SC_US), [&] {
            whileRunning = e->huveExecPortReset(0);
            // The simulation is just as busy as in the line before, yet the answer is
            // IllegalArgument: the level is checked before the state.
            badLevel = e->huveExecPortReset(2);
            e->huveExecPortStop();
        });
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        EXPECT_EQ(whileRunning, vrtapi::HUVE_STATUS_TargetBusy);
        EXPECT_EQ(badLevel, vrtapi::HUVE_STATUS_IllegalArgument);
        tearDown(top, nullptr);
    });
}

// A reset asked for once a stop is asked for, before the simulation thread has taken it (a
// debugger served while the simulation takes its first stop), is queued, not refused as busy,
// and runs once the stop is taken: the targets tell mode 5 (ResetDone), no time having passed.
TEST(EngineRunControl, AResetAskedForWhileAStopIsPendingRunsOnceItIsTaken) {
    inFreshProcess([&] {
        RunLog log;
        auto* top = bringUp(&log);
        SimulationEngine* e = SimulationEngine::get();
        e->enableDebug(false, true, true); // a debugger holds the run: the stop does not end it
        engine_test::ModeDebugger modes;
        vrtapi::HUVE* target = nullptr;
        uint32_t resetStatus = 99;
        // The stop and the reset are asked for in one callback on the simulation thread. The
        // kernel cannot take the stop in between, which gives exactly the pending state this test
        // needs.
        At asker("asker", sc_core::sc_time(3, sc_core::SC_US), [&] {
            vrtapi::HUVETargetInfo_t info;
            uint32_t n = 0;
            if (e->GetTargetInfos(0, 1, &info, &n) != vrtapi::HUVE_STATUS_OK || n != 1)
                return;
            target = e->GetTarget(info.id);
            if (!target)
                return;
            // Attached before the stop is asked for, so the debugger hears the stop as its first
            // mode change.
            modes.attach(target);
            e->huveExecPortStop();
            resetStatus = e->huveExecPortReset(0);
        });
        std::vector<std::string> seen;
        // Plays the part of the debugger's host while the main thread is inside sc_start. It waits
        // for the stop, lets the reset go through, notes the modes and ends the run.
        std::thread host([&] {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (log.stopped.load() == 0 && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // If the wait ran out, the blocking call is skipped, as a simulation that did not stop
            // might not serve it. The shutdown is still requested, so sc_start returns and the
            // checks fail in the ordinary way.
            const bool stopped = log.stopped.load() > 0;
            // Queued after the reset: once it has run, so has the reset.
            if (stopped)
                e->callOnSimulationThread([] {}, true);
            // Copied before the shutdown is asked for, so mode changes that come with the end of
            // the run do not get into the list.
            seen = modes.seen();
            e->requestShutdown();
        });
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_SEC));
        // Joined before the first ASSERT, which can leave the lambda early; destroying the thread
        // object while it is still joinable would terminate the process.
        host.join();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(resetStatus, vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(seen, (std::vector<std::string>{"0,0", "5,0"})); // Stop, then ResetDone
        EXPECT_EQ(sc_core::sc_time_stamp(), sc_core::sc_time(3, sc_core::SC_US));
        // modes is a local object that the target points at, so it is taken off before the top and
        // its targets are torn down.
        target->HUVEXfaceRemoveCallback(&modes);
        tearDown(top, &log);
    });
}

namespace {

// Starts a run with the given quantum and minimum synchronisation latency in ticks of 1 ps
// and returns what it printed.
std::string startWithSyncTicks(uint64_t quantumTicks, uint64_t latencyTicks) {
    // bringUp has already set a large quantum and latency; the two calls below replace them before
    // the run, which is when the engine checks them.
    auto* top = bringUp(nullptr);
    SimulationEngine* e = SimulationEngine::get();
    tlm::tlm_global_quantum::instance().set(sc_core::sc_time(double(quantumTicks), sc_core::SC_PS));
    // The setter takes seconds, so 99 ticks go in as 99e-12. Rounding to the nearest tick gives
    // exactly 99 again, even if the product is slightly off in floating point.
    vdl::vdl_set_min_sync_latency(double(latencyTicks) * 1e-12);
    At stopper("stopper", sc_core::sc_time(1, sc_core::SC_US), [e] { e->huveExecPortStop(); });
    std::string out = runCapturingStdout(sc_core::sc_time(1, sc_core::SC_SEC));
    tearDown(top, nullptr);
    return out;
}

const char* const kQuantumWarning = "global quantum too small, simulation speed might be impacted";
const char* const kLatencyWarning = "minimum synchronization latency too small, simulation speed might be impacted";

} // namespace

TEST(EngineLifeCycle, NinetyNineTicksOfQuantumAndLatencyWarn) {
    inFreshProcess([&] {
        // 99 is the largest tick count that still warns; with the next test, which is silent at
        // 100, it fixes the limit from both sides for both settings.
        const std::string out = startWithSyncTicks(99, 99);
        EXPECT_NE(out.find(kQuantumWarning), std::string::npos) << out;
        EXPECT_NE(out.find(kLatencyWarning), std::string::npos) << out;
    });
}

TEST(EngineLifeCycle, AHundredTicksOfQuantumAndLatencyAreSilent) {
    inFreshProcess([&] {
        const std::string out = startWithSyncTicks(100, 100);
        EXPECT_EQ(out.find(kQuantumWarning), std::string::npos) << out;
        EXPECT_EQ(out.find(kLatencyWarning), std::string::npos) << out;
    });
}

TEST(EngineLifeCycle, ValidationModeAnnouncesTheStart) {
    inFreshProcess([&] {
        ::setenv("KELVANE_VALIDATION", "", 1);
        // The variable is removed again right after bringUp and before the run, so the engine must
        // have taken it in while it was being set up.
        auto* top = bringUp(nullptr);
        ::unsetenv("KELVANE_VALIDATION");
        SimulationEngine* e = SimulationEngine::get();
        At stopper("stopper", sc_core::sc_time(1, sc_core::SC_US), [e] { e->huveExecPortStop(); });
        const std::string out = runCapturingStdout(sc_core::sc_time(1, sc_core::SC_SEC));
        EXPECT_NE(out.find("Simulation is started\n"), std::string::npos) << out;
        tearDown(top, nullptr);
    });
}
