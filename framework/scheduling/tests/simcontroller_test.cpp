// Simulation controller: run-state transitions, the stopped wait loop,
// shutdown from any thread, callbacks and environment settings.
#include <gtest/gtest.h>

#include <systemc>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "mfw/singleton.h"
#include "sched_test_helpers.h"
#include "vdl/report_handler.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/kernel_keeper.h"

namespace {

using namespace sched_test;
using Ctl = vdl::vdl_simcontroller;

TEST(SimController, StopPeriodAndIdleFromEnvironment)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    struct Row {
        const char* value;  // null: unset
        int32_t period;
    };
    const Row rows[] = {{nullptr, 20}, {"0", 1}, {"-5", 1}, {"abc", 1}, {"15ms", 15}, {"250", 250}};
    for (const Row& r : rows) {
        if (r.value)
            ::setenv("VQM_VDL_STOP_PERIOD", r.value, 1);
        else
            ::unsetenv("VQM_VDL_STOP_PERIOD");
        Ctl ctrl;
        EXPECT_EQ(ctrl.get_stop_period(), r.period) << (r.value ? r.value : "(unset)");
        EXPECT_FALSE(ctrl.get_idle_disabled());
    }
    ::setenv("VQM_VDL_DISABLE_IDLE", "", 1);
    Ctl ctrl;
    EXPECT_TRUE(ctrl.get_idle_disabled());
}

// The lock record is in the singleton table from the program's start-up on, before any
// controller exists, with this program's reference.
TEST(SimController, LockRecordIsObtainedWhileTheProgramLoads)
{
    EXPECT_EQ(mfw::singletonUsageCount(vdl::SIMULATION_CONTROLLER_MUTEXES_KEY), 1u);
    EXPECT_NE(mfw::singletonLookup(vdl::SIMULATION_CONTROLLER_MUTEXES_KEY, false), nullptr);
}

TEST(SimController, SingletonLocksAndAccessor)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    EXPECT_STREQ(vdl::SIMULATION_CONTROLLER_MUTEXES_KEY, "29simulation_controller_mutexes");
    Ctl* a = vdl::vdl_simcontroller_instance();
    EXPECT_NE(mfw::singletonLookup(vdl::SIMULATION_CONTROLLER_MUTEXES_KEY, false), nullptr);
    EXPECT_EQ(vdl::vdl_simcontroller_instance(), a);
    EXPECT_EQ(a->get_report_handler(), &vdl::vdl_report_handler::instance());
    EXPECT_EQ(a->get_status(), Ctl::RUNNING);
    EXPECT_FALSE(a->is_running());  // the kernel is not running
}

TEST(SimController, CallbacksAreNotifiedOncePerRegistration)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    Ctl ctrl;
    Recorder r;
    ctrl.add_callback(nullptr);
    ctrl.add_callback(&r);
    ctrl.add_callback(&r);
    EXPECT_EQ(ctrl.callback_count(), 2u);
    ctrl.notify_debuggable_all();
    ctrl.process_idle();
    EXPECT_EQ(r.debuggable.load(), 2);
    EXPECT_EQ(r.idle.load(), 2);
    ctrl.remove_callback(&r);  // both registrations
    EXPECT_EQ(ctrl.callback_count(), 0u);
    ctrl.notify_debuggable_all();
    EXPECT_EQ(r.debuggable.load(), 2);
}

TEST(SimController, DisabledIdleReportsOnceAndNeverCallsIdle)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    ::setenv("VQM_VDL_DISABLE_IDLE", "1", 1);
    ::setenv("VQM_VDL_STOP_PERIOD", "1", 1);
    start_capture();
    Ctl ctrl;
    Recorder r;
    ctrl.add_callback(&r);
    ctrl.process_idle();
    ctrl.process_idle();
    EXPECT_EQ(count_reported("process_idle() disabled as VQM_VDL_DISABLE_IDLE was defined"), 1);
    // While stopped, no idle either.
    spawn([&] {
        std::thread waker([&] {
            ASSERT_TRUE(eventually([&] { return r.debuggable.load() >= 10; }));
            ctrl.run();
        });
        ctrl.stop_acknowledge(nullptr);
        waker.join();
    });
    sc_core::sc_start();
    EXPECT_EQ(r.idle.load(), 0);
    ctrl.remove_callback(&r);
}

// Transitions that need no other host thread, each driven from a SystemC thread.
TEST(SimController, RunBeforeStopAndStopThenRunResumeAtOnce)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    Ctl ctrl;
    Recorder r;
    ctrl.add_callback(&r);
    Runnable runnable(nullptr);
    struct Step {
        const char* name;
        std::function<void()> before;
    };
    const Step steps[] = {
        {"run before stop", [&] { ctrl.run(); }},
        {"stop then run", [&] {
             ctrl.run();
             ctrl.stop();  // clears run_pending
             EXPECT_FALSE(ctrl.get_run_pending());
             ctrl.run();
         }},
    };
    spawn([&] {
        int n = 0;
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            s.before();
            EXPECT_EQ(ctrl.get_status(), Ctl::RUNNING);
            EXPECT_TRUE(ctrl.get_run_pending());
            EXPECT_TRUE(ctrl.is_running());
            ctrl.stop_acknowledge(&runnable);
            ++n;
            EXPECT_EQ(ctrl.get_status(), Ctl::RUNNING);
            EXPECT_FALSE(ctrl.get_run_pending());
            EXPECT_EQ(runnable.clears, n);
            EXPECT_EQ(r.debuggable.load(), 0);  // never waited
        }
    });
    sc_core::sc_start();
    EXPECT_EQ(r.events(), (std::vector<std::string>{"running", "running"}));
    ctrl.remove_callback(&r);
}

TEST(SimController, RunWhileStoppedWakesAtOnce)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    ::setenv("VQM_VDL_STOP_PERIOD", "60000", 1);  // a wake-up must not wait for the period
    Ctl ctrl;
    Recorder r;
    ctrl.add_callback(&r);
    double waited_ms = 0;
    spawn([&] {
        std::thread other([&] {
            ASSERT_TRUE(eventually([&] { return ctrl.get_status() == Ctl::STOPPED; }));
            ctrl.run();
            ctrl.run();  // RUN_REQUESTED: nothing more
        });
        const auto t0 = std::chrono::steady_clock::now();
        ctrl.stop_acknowledge(nullptr);
        waited_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        other.join();
    });
    sc_core::sc_start();
    EXPECT_LT(waited_ms, 30000.0);  // half the period: a loaded host is slow, not that slow
    // The debugger's turn is offered after each wait, so a run() that lands before the first
    // wait resumes without one: the count is not fixed here.
    EXPECT_EQ(r.events(), (std::vector<std::string>{"stopped", "running"}));
    EXPECT_EQ(ctrl.get_status(), Ctl::RUNNING);
    ctrl.remove_callback(&r);
}

TEST(SimController, IdleRunsWhileStoppedAtMostOncePerPeriod)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    ::setenv("VQM_VDL_STOP_PERIOD", "2", 1);
    Ctl ctrl;
    Recorder r;
    ctrl.add_callback(&r);
    spawn([&] {
        std::thread other([&] {
            ASSERT_TRUE(eventually([&] { return r.idle.load() >= 3; }));
            ctrl.run();
        });
        ctrl.stop_acknowledge(nullptr);
        other.join();
    });
    sc_core::sc_start();
    EXPECT_GE(r.idle.load(), 3);
    EXPECT_GT(r.debuggable.load(), r.idle.load());
    ctrl.remove_callback(&r);
}

TEST(SimController, ShutdownWhileStoppedEndsTheRunWithoutResuming)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    Ctl ctrl;
    ctrl.get_scheduler_mapping(); // made on first use
    vp_testing::KernelKeeper keeper; // other threads post into the run
    Recorder r;
    ctrl.add_callback(&r);
    std::thread other([&] {
        ASSERT_TRUE(eventually([&] { return sc_core::sc_is_running(); }));
        ctrl.stop();  // posts a stop request; the async thread parks
        ASSERT_TRUE(eventually([&] { return ctrl.get_status() == Ctl::STOPPED; }));
        ctrl.shutdown();
    });
    sc_core::sc_start();
    other.join();
    EXPECT_EQ(ctrl.get_status(), Ctl::SHUTDOWN);
    EXPECT_EQ(r.events(), (std::vector<std::string>{"stopped"}));  // no running notification
    EXPECT_EQ(sc_core::sc_get_status(), sc_core::SC_STOPPED);
    ctrl.remove_callback(&r);
}

TEST(SimController, ShutdownWhileRunningStaysShutdownThroughTheAcknowledgement)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    ::setenv("VQM_VDL_VERBOSITY_LEVEL", "500", 1);
    VerbosityLevel verbosity(500);
    start_capture();
    Ctl ctrl;
    ctrl.get_scheduler_mapping(); // made on first use
    vp_testing::KernelKeeper keeper; // other threads post into the run
    Recorder r;
    ctrl.add_callback(&r);
    std::thread other([&] {
        ASSERT_TRUE(eventually([&] { return sc_core::sc_is_running(); }));
        ctrl.shutdown();  // posts the stop request, then the acknowledgement finds SHUTDOWN
        ctrl.shutdown();  // silent apart from its trace
        ctrl.run();
        ctrl.stop();
    });
    sc_core::sc_start();
    other.join();
    EXPECT_EQ(ctrl.get_status(), Ctl::SHUTDOWN);
    EXPECT_TRUE(r.events().empty());  // neither stopped nor running
    EXPECT_EQ(count_reported("shutdown()"), 2);
    EXPECT_EQ(count_reported("shutdown"), 1);  // the acknowledgement's step
    EXPECT_FALSE(was_reported("/OSCI/SystemC", "sc_stop has already been called"));
    EXPECT_EQ(sc_core::sc_report_handler::get_count(sc_core::SC_WARNING), 0);
    EXPECT_EQ(sc_core::sc_get_status(), sc_core::SC_STOPPED);
    ctrl.remove_callback(&r);
}

TEST(SimController, ShutdownOnTheSimulationThreadTwiceIsSilent)
{
    vp_testing::FreshKernel kernel;
    ControllerEnvironment environment;
    Ctl ctrl;
    ctrl.get_scheduler_mapping();
    uint64_t stopped_at = 0;
    spawn([&] {
        sc_core::wait(sc_core::sc_time::from_value(500));
        ctrl.shutdown();
        ctrl.shutdown();
        stopped_at = sc_core::sc_time_stamp().value();
        ctrl.stop_acknowledge(nullptr);  // after shutdown: no resume, yields one delta
        sc_core::wait(sc_core::sc_time::from_value(500));
        stopped_at = 0;  // never reached: the kernel has stopped
    });
    sc_core::sc_start();
    EXPECT_EQ(stopped_at, 500u);
    EXPECT_EQ(ctrl.get_status(), Ctl::SHUTDOWN);
    EXPECT_EQ(sc_core::sc_report_handler::get_count(sc_core::SC_WARNING), 0);
    EXPECT_FALSE(ctrl.is_running());
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
