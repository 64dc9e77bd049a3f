// Scheduler mapping on a real SystemC kernel (one kernel per test process).
#include <gtest/gtest.h>

#include <systemc>
#include <tlm>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sched_test_helpers.h"
#include "scheduler_mapping_impl.h"
#include "vp_testing/fresh_kernel.h"
#include "vp_testing/kernel_keeper.h"
#include "vdl/report_handler.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"

namespace {

using namespace sched_test;
using sc_core::sc_time;

// Drives the scheduler mapping on a real SystemC kernel and compares what threads, timers,
// signals, callbacks and stop requests do with exact simulated times. A test makes a fresh kernel,
// then a controller, and takes the mapping from it; it sets environment variables before these,
// creates its objects, and lets sc_start run the activity. Results are mostly collected in local
// variables by the callbacks and checked once the kernel has returned. Times are in ticks of one
// picosecond, read here from the kernel. The last test compares the next synchronisation point
// with an independent calculation under random activity.
uint64_t now_ticks()
{
    return sc_core::sc_time_stamp().value();
}

TEST(SchedulerMapping, InterfaceLookupConversionsAndNullArguments)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ctrl.get_scheduler_mapping(), m);

    // Starts at a value no lookup returns, so the check for 1 proves that the revision was
    // written.
    uint32_t rev = 99;
    EXPECT_EQ(m->ObtainInterface("mfw.SchedulerInterfaceForComponents", 1, &rev), m);
    EXPECT_EQ(rev, 1u);
    // A known name with a revision that is not offered is refused like an unknown name.
    EXPECT_EQ(m->ObtainInterface("mfw.SchedulerInterfaceForComponents", 2, &rev), nullptr);
    EXPECT_EQ(m->ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(m->ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(m->ObtainInterface("mfw.NoSuchInterface", 0, nullptr), nullptr);
    EXPECT_NE(m->ObtainInterface("vrtapi.CAInterface", 0, nullptr), nullptr);

    Runnable r(nullptr);
    EXPECT_EQ(m->createThread("t", nullptr), nullptr);
    EXPECT_EQ(m->createTimer("t", nullptr), nullptr);
    v1::SchedulerThread* anon = m->createThread(nullptr, &r);
    EXPECT_STREQ(anon->getName(), "(anonymous thread)");
    EXPECT_EQ(anon->getRunnable(), &r);
    delete anon;
    v1::ThreadSignal* sig = m->createThreadSignal(nullptr);
    EXPECT_STREQ(sig->getName(), "(anonymous thread signal)");
    delete sig;
    TimerCb cb([] { return uint64_t(0); });
    v1::Timer* timer = m->createTimer(nullptr, &cb);
    EXPECT_STREQ(timer->getName(), "(anonymous timer)");
    delete timer;

    EXPECT_DOUBLE_EQ(m->getSimulatedTimeResolution(), 1e-12);
    struct Row {
        double seconds;
        uint64_t ticks;
    };
    // Conversion rounds to the nearest tick: half a picosecond becomes 1 and 0.49 becomes 0.
    // Negative times give 0 instead of wrapping to a huge unsigned number.
    const Row rows[] = {{1e-9, 1000}, {0.5e-12, 1}, {0.49e-12, 0}, {-1.0, 0}, {0.0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(mfw::secondsToTicks(m, row.seconds), row.ticks) << row.seconds;
        // Without a scheduler the conversion falls back to the same picosecond resolution, so
        // callers get equal results.
        EXPECT_EQ(mfw::secondsToTicks(nullptr, row.seconds), row.ticks) << row.seconds;
    }
    FixedSource ghz(1e9);
    m->setGlobalQuantum(10, &ghz);  // 10 cycles at 1 GHz = 10 ns
    EXPECT_EQ(m->getGlobalQuantum(), 10000u);
    EXPECT_DOUBLE_EQ(m->getGlobalQuantumSeconds(), 1e-8);
    m->setGlobalQuantum(10, nullptr);  // a null source acts as 0 ticks
    EXPECT_EQ(m->getGlobalQuantum(), 0u);
    // Three cycles of the global source come out as 3 ticks, so this source counts in the
    // scheduler's own time unit.
    m->setMinSyncLatency(3, m->globalFrequencySource());
    EXPECT_EQ(m->getMinSyncLatency(), 3u);
    // The second variable starts at 7 so that the 0 expected from a zero quantum has to be written
    // by the call.
    uint64_t lat = 0, next = 7;
    m->getSyncInfo(&lat, &next);
    EXPECT_EQ(lat, 3u);
    EXPECT_EQ(next, 0u);  // zero quantum
}

TEST(SchedulerMapping, NextSyncPointFollowsQuantumAndTimedEvents)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    struct Row {
        uint64_t quantum, phase, latency, event, expected;
    };
    // Phase 250 of a quantum of 1000 leaves 750 ticks. With a latency of 100, an event after 600
    // is taken because 600 + 100 fits into 750, while one after 700 is not. At phase 850 only 150
    // are left, half of that is 75, less than the latency, and events are not considered at all.
    const Row rows[] = {
        {0, 0, 0, 300, 0},        // no quantum
        {1000, 250, 0, 0, 750},   // no timed event
        {1000, 250, 0, 300, 300}, // the event comes first
        {1000, 250, 0, 800, 750}, // the quantum ends first
        {1000, 250, 100, 700, 750},  // 700 + L > 750
        {1000, 250, 100, 50, 750},   // closer than L
        {1000, 250, 100, 600, 600},  // far enough from both ends
        {1000, 850, 100, 100, 150},  // q / 2 < L
    };
    int checked = 0;
    spawn([&] {
        for (const Row& row : rows) {
            m->setGlobalQuantum(row.quantum);
            m->setMinSyncLatency(row.latency);
            if (row.quantum) {
                const uint64_t now = now_ticks();
                // Moves simulated time to the row's phase within a quantum. From 250 with phase
                // 250 the target would be 250 itself, so a whole quantum is added and the wait
                // goes to 1250; without this the wait would be zero or, in unsigned arithmetic,
                // enormous.
                uint64_t target = now - now % row.quantum + row.phase;
                if (target <= now)
                    target += row.quantum;
                sc_core::wait(sc_time::from_value(target - now));
            }
            sc_core::sc_event ev;
            if (row.event)
                ev.notify(sc_time::from_value(row.event));
            EXPECT_EQ(m->getNextSyncPoint(), row.expected)
                << "quantum " << row.quantum << " phase " << row.phase << " L " << row.latency << " event "
                << row.event;
            EXPECT_DOUBLE_EQ(m->getNextSyncPointSeconds(), row.expected * 1e-12);
            // The event must not stay pending, or the following row would see a timed event it did
            // not ask for.
            ev.cancel();
            ++checked;
        }
    });
    sc_core::sc_start();
    // The checks above run inside a process; this count shows that the process really went through
    // the whole table.
    EXPECT_EQ(checked, int(sizeof(rows) / sizeof(rows[0])));
}

TEST(SchedulerMapping, StackSizeRequestsAreRoundedToPages)
{
    struct Row {
        bool answered;
        uint64_t requested, expected;
    };
    // No answer, or a request below the minimum, gives 131072 bytes. Above it the size is rounded
    // up to 4096-byte pages: 200000 needs 49 pages, which is 200704. The last two rows show the
    // upper limit, which also stops very large requests from being truncated into small ones.
    const Row rows[] = {
        {false, 0, 131072},     {true, 100000, 131072},      {true, 200000, 200704},
        {true, 0x20000, 0x20000}, {true, 0x20001, 0x21000}, {true, 0xFFFFF001ull, 0x7FFFF000},
        {true, 1ull << 40, 0x7FFFF000},
    };
    for (const Row& r : rows)
        EXPECT_EQ(vdl::scheduler_thread_stack_size(r.answered, r.requested), r.expected) << r.requested;

    // The spawn itself uses the rounded size.
    ::setenv("VDL_QPX_VERBOSE", "0x2", 1);
    ::setenv("VQM_VDL_VERBOSITY_LEVEL", "500", 1);
    VerbosityLevel verbosity(500);
    start_capture();
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    // A stack_size of 0 makes the helper's getThreadProperty return false, so "silent" stands for
    // a runnable that does not answer the question.
    Runnable big(nullptr), small(nullptr), silent(nullptr);
    big.stack_size = 200000;
    small.stack_size = 100000;
    v1::SchedulerThread* tb = m->createThread("big", &big);
    v1::SchedulerThread* ts = m->createThread("small", &small);
    v1::SchedulerThread* tq = m->createThread("silent", &silent);
    tb->start();
    ts->start();
    tq->start();
    sc_core::sc_start();
    EXPECT_TRUE(was_reported("vdl::scheduler_mapping_sc_thread",
                             "scheduler_mapping_sc_thread('big'): sc_core::sc_spawn(thread_proc, stack_size=200704)"));
    EXPECT_TRUE(was_reported("vdl::scheduler_mapping_sc_thread",
                             "scheduler_mapping_sc_thread('small'): sc_core::sc_spawn(thread_proc, stack_size=131072)"));
    EXPECT_TRUE(was_reported("vdl::scheduler_mapping_sc_thread",
                             "scheduler_mapping_sc_thread('silent'): sc_core::sc_spawn(thread_proc, stack_size=131072)"));
    EXPECT_TRUE(was_reported("vdl::scheduler_mapping", "scheduler_mapping(): enabled verbose messages (flags 0x0002)"));
    // The runnables have no body, yet threadProc counts a run before it looks for one, so the sum
    // proves that the three processes were started.
    EXPECT_EQ(big.runs + small.runs + silent.runs, 3);
    delete tb;
    delete ts;
    delete tq;
}

TEST(SchedulerMapping, ThreadsRunOnceWaitAndSurviveEachOthersExceptions)
{
    start_capture();
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    v1::SchedulerThread* ta = nullptr;
    bool current_ok = false;
    uint64_t t_after_delta = 99, t_after_wait = 0;
    sc_dt::uint64 deltas_before = 0, deltas_after = 0;
    Runnable a([&] {
        // ta is captured by reference and is still null here; it is assigned before sc_start, and
        // the body first runs after that.
        current_ok = m->getCurrentThread() == ta;
        deltas_before = sc_core::sc_delta_count();
        // A wait of zero still gives up control for one delta cycle, which the delta counters show
        // while simulated time stays at 0.
        m->wait(uint64_t(0));
        deltas_after = sc_core::sc_delta_count();
        t_after_delta = now_ticks();
        m->wait(1000);
        t_after_wait = now_ticks();
        FixedSource none(0.0);
        m->wait(5, &none);  // a zero frequency waits one delta
    });
    // One thread throws a standard exception, whose text is added to the report, and the next
    // throws a plain int, which has no text. Neither may end the kernel or the other threads.
    Runnable b([] { throw std::runtime_error("boom"); });
    Runnable c([] { throw 42; });
    ta = m->createThread("A", &a);
    v1::SchedulerThread* tb = m->createThread("B", &b);
    v1::SchedulerThread* tc = m->createThread("C", &c);
    ta->start();
    // The second start must not spawn a second process; the run count of 1 below covers both this
    // call and the one made after the thread has finished.
    ta->start();  // already started
    tb->start();
    tc->start();
    EXPECT_EQ(m->getCurrentThread(), nullptr);  // not inside one of the mapping's threads
    sc_core::sc_start();
    EXPECT_TRUE(current_ok);
    EXPECT_EQ(deltas_after, deltas_before + 1);
    EXPECT_EQ(t_after_delta, 0u);
    EXPECT_EQ(t_after_wait, 1000u);
    EXPECT_EQ(a.runs, 1);
    EXPECT_TRUE(was_reported("B", "Uncaught exception, thread terminated - boom"));
    EXPECT_TRUE(was_reported("C", "Uncaught exception, thread terminated"));
    ta->start();  // finished threads never run again
    EXPECT_EQ(a.runs, 1);
    delete ta;
    delete tb;
    delete tc;
}

// The records on the SystemC side reach their owners through the mapping's own interfaces:
// a thread runs and stops its runnable through them, a timer answers its name.
TEST(SchedulerMapping, RecordsTalkToTheirOwnersThroughTheMappingsInterfaces)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    Runnable a(nullptr, "A runnable");
    std::unique_ptr<v1::SchedulerThread> ta(m->createThread("A", &a));
    // The object handed out as a scheduler thread is also the record the SystemC side works with,
    // so the cast reaches the same object through its other interface.
    auto* thread = dynamic_cast<vdl::scheduler_mapping_sc_thread_runnable*>(ta.get());
    ASSERT_NE(thread, nullptr);
    EXPECT_STREQ(thread->getName(), "A");
    EXPECT_EQ(thread->getRunnable(), &a);
    // Both answers are tried, so a record that returned a fixed value instead of passing on the
    // runnable's decision would fail one of the rounds.
    for (bool accept : {false, true}) {
        a.accept_stop = accept;
        EXPECT_EQ(thread->stopRequest(), accept);
    }
    EXPECT_EQ(a.stop_requests, 2);
    ta->start();
    sc_core::sc_start();
    EXPECT_EQ(a.runs, 1);  // threadProc of the record ran the runnable's

    TimerCb cb([] { return uint64_t(0); });
    std::unique_ptr<v1::Timer> timer(m->createTimer("T", &cb));
    auto* method = dynamic_cast<vdl::scheduler_mapping_sc_method_runnable*>(timer.get());
    ASSERT_NE(method, nullptr);
    EXPECT_STREQ(method->getName(), "T");
}

TEST(SchedulerMapping, DestroyingThreadsFromInsideAndOutside)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    v1::SchedulerThread* self_deleting = nullptr;
    bool self_deleted = false, self_done = false;
    Runnable self([&] {
        // Set before the delete because control does not come back from it; self_done after it has
        // to stay false.
        self_deleted = true;
        delete self_deleting;  // its own thread object: the call does not return
        self_done = true;
    });
    int ticks = 0;
    Runnable looping([&] {
        for (;;) {
            ++ticks;
            m->wait(100);
        }
    });
    Runnable never([] {});
    self_deleting = m->createThread("self", &self);
    v1::SchedulerThread* looper = m->createThread("looper", &looping);
    v1::SchedulerThread* unstarted = m->createThread("never", &never);
    self_deleting->start();
    looper->start();
    unstarted->start();
    // The thread has been started, but the kernel is not running yet, so its process must be
    // withdrawn before its first activation.
    delete unstarted;  // before its process ever ran
    int ticks_at_delete = -1;
    bool later = false;
    spawn([&] {
        // 250 lies between two rounds of the looper, which ran at 0, 100 and 200. The further 1000
        // ticks would allow about ten more rounds if the deleted thread were still scheduled.
        sc_core::wait(sc_time::from_value(250));
        delete looper;
        ticks_at_delete = ticks;
        sc_core::wait(sc_time::from_value(1000));
        later = true;
    });
    sc_core::sc_start();
    EXPECT_TRUE(self_deleted);
    EXPECT_FALSE(self_done);  // suspended for good inside the delete
    EXPECT_EQ(never.runs, 0);
    EXPECT_EQ(ticks_at_delete, 3);  // t = 0, 100, 200
    EXPECT_EQ(ticks, 3);            // nothing of it ran after the delete
    EXPECT_TRUE(later);
}

// A thread whose runnable returns ends its SystemC process, which the kernel frees with its
// stack: threads started and finished one batch after another, as a pool's fibers are after each
// reset, leave no process behind.
TEST(SchedulerMapping, FinishedThreadsLeaveNoProcessBehind)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    // Every thread process in the object tree (one spawned by a process is that process's child).
    const std::function<size_t(const std::vector<sc_core::sc_object*>&)> threadProcesses =
        [&](const std::vector<sc_core::sc_object*>& objects) {
            // Walks the object tree recursively, because threads started from inside a process
            // hang below that process and not at the top level.
            size_t n = 0;
            for (sc_core::sc_object* o : objects)
                n += (std::string(o->kind()) == "sc_thread_process") + threadProcesses(o->get_child_objects());
            return n;
        };
    // Declared before the threads, so the runnables are destroyed after them: locals go in reverse
    // order, and a thread object refers to its runnable.
    std::vector<std::unique_ptr<Runnable>> runnables;
    std::vector<std::unique_ptr<v1::SchedulerThread>> threads;
    int finished = 0;
    size_t before = 0, after = 0;
    spawn([&] {
        // Taken inside the spawned process, as is the final count, so the process itself appears
        // in both and cancels out.
        before = threadProcesses(sc_core::sc_get_top_level_objects());
        for (int batch = 0; batch < 20; ++batch) {
            for (int i = 0; i < 10; ++i) {
                runnables.emplace_back(new Runnable([&] { ++finished; }));
                threads.emplace_back(m->createThread("short", runnables.back().get()));
                threads.back()->start();
            }
            // Lets the ten threads of this batch run to their end before the next batch starts; 20
            // batches make the 200 expected below.
            sc_core::wait(sc_time::from_value(10));
        }
        after = threadProcesses(sc_core::sc_get_top_level_objects());
    });
    sc_core::sc_start();
    EXPECT_EQ(finished, 200);
    EXPECT_EQ(after, before);
}

TEST(SchedulerMapping, QuantumSizesGoToTheRunnableWhenTaIsDisabled)
{
    ::setenv("KELVANE_DISABLE_TA", "1", 1);
    start_capture();
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    ASSERT_TRUE(m->get_disable_ta());
    m->setGlobalQuantum(1000);
    FixedSource clock(4e9);
    int64_t break_after_first = -1, break_after_second = -1;
    Runnable fast(nullptr);
    Runnable unclocked(nullptr);
    // The body reads the properties recorded by its own runnable, so the object is declared first
    // and given its body by assignment. This happens before the thread is created, so no recorded
    // value is lost.
    fast = Runnable([&] {
        m->wait(300);  // next sync point 700 ticks = 0.7 ns = 2.8 cycles
        break_after_first = fast.last(v1::TP_BREAK_QUANTUM);
        // The new frequency reaches the thread through the observer it registered with the clock,
        // and counts from the next wait on.
        clock.set(8e9);
        m->wait(100);  // 600 ticks = 4.8 cycles
        break_after_second = fast.last(v1::TP_BREAK_QUANTUM);
    });
    v1::SchedulerThread* tf = m->createThread("fast", &fast);
    tf->setFrequency(&clock);
    v1::SchedulerThread* tu = m->createThread("unclocked", &unclocked);
    tf->start();
    tu->start();
    // The default size is handed over by start() itself: the kernel has not run yet when this is
    // checked.
    EXPECT_EQ(fast.last(v1::TP_DEFAULT_QUANTUM_SIZE), 4);  // 1 ns at 4 GHz
    EXPECT_EQ(unclocked.last(v1::TP_DEFAULT_QUANTUM_SIZE), 1);  // frequency 0 gives 1
    sc_core::sc_start();
    // Cycle counts are rounded up, so that a runnable does not stop short of the synchronisation
    // point: 2.8 cycles become 3 and, after the clock change, 4.8 become 5.
    EXPECT_EQ(break_after_first, 3);
    EXPECT_EQ(break_after_second, 5);
    EXPECT_FALSE(was_reported(vdl::VDL_ID_VQM_DEPRECATION, "setFrequency"));

    // With no quantum the default size is 0. The lower bound of 1, seen with the unclocked thread,
    // applies only while a quantum is set.
    m->setGlobalQuantum(0);
    Runnable zero(nullptr);
    v1::SchedulerThread* tz = m->createThread("zero", &zero);
    tz->setFrequency(nullptr);
    tz->start();
    EXPECT_EQ(zero.last(v1::TP_DEFAULT_QUANTUM_SIZE), 0);
    // Replacing the source has to unregister the thread from the old one, or the clock would keep
    // notifying a deleted thread.
    tf->setFrequency(nullptr);
    EXPECT_GE(clock.removed, 1);
    delete tf;
    delete tu;
    delete tz;
}

// The verbose messages of waits, in order: a framework thread's waits (the same next point
// twice, so the second count is the remembered one) and a wait from a process of no thread.
TEST(SchedulerMapping, WaitsReportTheirStepsInOrder)
{
    ::setenv("KELVANE_DISABLE_TA", "1", 1);
    ::setenv("VDL_QPX_VERBOSE", "0x1", 1);
    ::setenv("VQM_VDL_VERBOSITY_LEVEL", "500", 1);
    VerbosityLevel verbosity(500);
    start_capture();
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    m->setGlobalQuantum(1000);
    FixedSource clock(2e9);
    Runnable body([&] {
        m->wait(400);
        m->wait(400);
        m->wait(1000);
        m->wait(1000);
    });
    v1::SchedulerThread* t = m->createThread("t", &body);
    t->setFrequency(&clock);
    t->start();
    // A plain SystemC process also waits through the mapping, between two steps of the framework
    // thread. It has no runnable to receive a count, so it gets its own message instead.
    spawn([&] {
        sc_core::wait(sc_time::from_value(50));
        m->wait(100);
    });
    sc_core::sc_start();

    using Lines = std::vector<std::pair<std::string, std::string>>;  // message type and text
    const std::string map = "vdl::scheduler_mapping", rec = "vdl::scheduler_mapping_sc_thread",
                      thr = "vdl::scheduler_mapping_Thread";
    // Builds the four messages that follow a framework thread's wait: the quantum left, the point
    // chosen, the seconds and the cycle count. The seconds are printed with nine decimals, so 600
    // ticks appear as 0.000000001 and 200 ticks as 0.000000000.
    auto after = [&](uint64_t local, const char* seconds, uint64_t count) {
        const std::string q = std::to_string(local);
        return Lines{
            {map, "getNextSyncPoint(): tlm::tlm_global_quantum::instance().compute_local_quantum()=" + q},
            {map, "getNextSyncPoint(): " + q},
            {rec, std::string("set_next_quantum_size() name=t: scheduler_mapping::getNextSyncPoint()=") + seconds + "s"},
            {thr, std::string("set_next_quantum_size(") + seconds +
                      "s) name=t: runnable->setThreadProperty(TP_BREAK_QUANTUM, ticks=" + std::to_string(count) + ")"},
        };
    };
    // Builds the two messages given on entering a wait, which come before the kernel switches to
    // another process.
    auto waiting = [&](const char* ticks, const char* thread) {
        return Lines{
            {map, std::string("wait(") + ticks + ", thread='" + thread + "')"},
            {map, std::string("wait(): sc_core::wait(") + ticks + ")"},
        };
    };
    Lines expected;
    // Listed in simulated time. At 400 the quantum has 600 ticks left, which at 2 GHz is 1.2
    // cycles, rounded up to 2. At 800 it has 200 left, 0.4 cycles, giving 1. The waits of 1000
    // cover whole quanta and come back to the same 200.
    for (const Lines& part : std::initializer_list<Lines>{
             waiting("400", "t"),                        // t = 0
             waiting("100", "(unkown)"),                 // t = 50
             Lines{{map, "wait(): not setting next quantum size because not in one of our sc_threads"}},  // t = 150
             after(600, "0.000000001", 2), waiting("400", "t"),   // t = 400: 1.2 cycles
             after(200, "0.000000000", 1), waiting("1000", "t"),  // t = 800
             after(200, "0.000000000", 1), waiting("1000", "t"),  // t = 1800
             after(200, "0.000000000", 1),                        // t = 2800
         })
        expected.insert(expected.end(), part.begin(), part.end());

    Lines got;
    {
        std::lock_guard<std::mutex> g(capture_mutex());
        bool waits_began = false;
        for (const Captured& c : captured()) {
            // Matches only texts that begin with "wait(". Messages from setting up and starting
            // the thread come before the first of these and are left out.
            waits_began = waits_began || c.msg.rfind("wait(", 0) == 0;
            if (c.msg.find("thread terminated") != std::string::npos)
                break;
            if (waits_began)
                got.emplace_back(c.type, c.msg);
        }
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(body.last(v1::TP_BREAK_QUANTUM), 1);
    delete t;
    ::unsetenv("VDL_QPX_VERBOSE");
}

TEST(SchedulerMapping, TimersExpireRestartAndSurviveTheirCallbacks)
{
    start_capture();
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    std::vector<uint64_t> periodic_times;
    int periodic_calls = 0;
    // A result other than 0 sets the timer again from the current time, and 0 leaves it unset.
    // First set to 100 at time 1000, it runs at 1100, 1600 and 2100.
    TimerCb periodic_cb([&] {
        periodic_times.push_back(now_ticks());
        return ++periodic_calls < 3 ? uint64_t(500) : uint64_t(0);
    });
    v1::Timer* periodic = m->createTimer("periodic", &periodic_cb);

    v1::Timer* self_set = nullptr;
    int self_set_calls = 0;
    std::vector<uint64_t> self_set_times;
    // Shows how calls made inside the callback combine with its result. The first run at 1050
    // cancels but returns 500, so the next is at 1550; that one sets 100 and returns 0, which does
    // not undo the setting, so the last is at 1650.
    TimerCb self_set_cb([&]() -> uint64_t {
        self_set_times.push_back(now_ticks());
        EXPECT_EQ(self_set->remaining(), 0u);  // inside its callback, before a new set
        ++self_set_calls;
        if (self_set_calls == 1) {
            self_set->cancel();
            return 500;  // the return value wins over cancel
        }
        if (self_set_calls == 2) {
            self_set->set(100);
            return 0;  // left set for 100
        }
        return 0;
    });
    self_set = m->createTimer("self_set", &self_set_cb);

    int throwing_calls = 0;
    TimerCb throwing_cb([&]() -> uint64_t {
        ++throwing_calls;
        throw std::runtime_error("bad");
    });
    v1::Timer* throwing = m->createTimer("throwing", &throwing_cb);

    v1::Timer* suicidal = nullptr;
    int suicidal_calls = 0;
    // The timer is destroyed while its callback is on the stack. The 10 returned afterwards has no
    // timer left to set, so the callback must not run again and nothing of the freed object may be
    // touched.
    TimerCb suicidal_cb([&]() -> uint64_t {
        ++suicidal_calls;
        delete suicidal;
        return 10;
    });
    suicidal = m->createTimer("suicidal", &suicidal_cb);

    std::vector<uint64_t> restarted_times;
    TimerCb restarted_cb([&] {
        restarted_times.push_back(now_ticks());
        return uint64_t(0);
    });
    v1::Timer* restarted = m->createTimer("restarted", &restarted_cb);

    // An interval of 0 expires in the next delta cycle at the same simulated time, not inside
    // set(); the two delta counts and the time stay apart to show this.
    sc_dt::uint64 delta_set = 0, delta_fired = 0;
    uint64_t zero_time = 99;
    TimerCb zero_cb([&] {
        delta_fired = sc_core::sc_delta_count();
        zero_time = now_ticks();
        return uint64_t(0);
    });
    v1::Timer* zero = m->createTimer("zero", &zero_cb);

    uint64_t remaining_at_start = 0, remaining_later = 0;
    spawn([&] {
        sc_core::wait(sc_time::from_value(1000));
        delta_set = sc_core::sc_delta_count();
        EXPECT_TRUE(zero->set(0));
        periodic->cancel();  // not set: nothing changes
        EXPECT_FALSE(periodic->isSet());
        periodic->set(100);
        self_set->set(50);
        throwing->set(10);
        suicidal->set(5);
        restarted->set(1000);
        // The expiry moves from 2000 to 1200. The remaining time is 200 at once and 170 after the
        // wait of 30.
        restarted->set(200);  // restarts: the first setting never expires
        remaining_at_start = restarted->remaining();
        sc_core::wait(sc_time::from_value(30));
        remaining_later = restarted->remaining();
        EXPECT_EQ(throwing_calls, 1);
        // The exception has ended this timer's callback for good. Setting it is still accepted and
        // reported as set, so callers see no difference, but the call count stays at 1.
        EXPECT_TRUE(throwing->set(10));  // can still be set ...
        EXPECT_TRUE(throwing->isSet());
        // Long enough to pass the last expected expiry at 2100, and to bring to light a run that
        // should not happen.
        sc_core::wait(sc_time::from_value(5000));
    });
    sc_core::sc_start();
    EXPECT_EQ(zero_time, 1000u);
    EXPECT_EQ(delta_fired, delta_set + 1);
    EXPECT_EQ(periodic_times, (std::vector<uint64_t>{1100, 1600, 2100}));
    EXPECT_FALSE(periodic->isSet());
    EXPECT_EQ(self_set_times, (std::vector<uint64_t>{1050, 1550, 1650}));
    EXPECT_EQ(throwing_calls, 1);  // ... but its callback is not called again
    EXPECT_TRUE(was_reported("throwing", "Uncaught exception, thread terminated - bad"));
    EXPECT_EQ(suicidal_calls, 1);
    EXPECT_EQ(restarted_times, (std::vector<uint64_t>{1200}));
    EXPECT_EQ(remaining_at_start, 200u);
    EXPECT_EQ(remaining_later, 170u);
    EXPECT_EQ(restarted->remaining(), 0u);

    restarted->setFrequency(nullptr);
    EXPECT_TRUE(was_reported(vdl::VDL_ID_VQM_DEPRECATION, "restarted: mfw::Timer::setFrequency() is not supported"));
    // "suicidal" is missing from these deletes because its own callback has already destroyed it.
    delete periodic;
    delete self_set;
    delete throwing;
    delete restarted;
    delete zero;
}

// A timer whose callback threw, or that was destroyed after it ran, leaves its method process
// suspended for good: the kernel never schedules it again.
TEST(SchedulerMapping, TerminatedTimersLeaveTheirProcessSuspended)
{
    start_capture();
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    const auto methodProcesses = [] {
        std::vector<sc_core::sc_process_b*> found;
        for (sc_core::sc_object* o : sc_core::sc_get_top_level_objects())
            if (std::string(o->kind()) == "sc_method_process")
                found.push_back(dynamic_cast<sc_core::sc_process_b*>(o));
        return found;
    };
    // The method process a new timer brings.
    const auto processOf = [&](const char* name, TimerCb& cb, v1::Timer*& timer) {
        const std::vector<sc_core::sc_process_b*> before = methodProcesses();
        timer = m->createTimer(name, &cb);
        for (sc_core::sc_process_b* p : methodProcesses())
            if (std::find(before.begin(), before.end(), p) == before.end())
                return p;
        return static_cast<sc_core::sc_process_b*>(nullptr);
    };
    int calls = 0;
    TimerCb throwing_cb([&]() -> uint64_t {
        ++calls;
        throw std::runtime_error("bad");
    });
    TimerCb plain_cb([&] {
        ++calls;
        return uint64_t(0);
    });
    v1::Timer* throwing = nullptr;
    v1::Timer* destroyed = nullptr;
    v1::Timer* living = nullptr;
    sc_core::sc_process_b* throwingProcess = processOf("throwing", throwing_cb, throwing);
    sc_core::sc_process_b* destroyedProcess = processOf("destroyed", plain_cb, destroyed);
    sc_core::sc_process_b* livingProcess = processOf("living", plain_cb, living);
    ASSERT_NE(throwingProcess, nullptr);
    ASSERT_NE(destroyedProcess, nullptr);
    ASSERT_NE(livingProcess, nullptr);
    const auto suspended = [](sc_core::sc_process_b* p) {
        return (p->current_state() & sc_core::sc_process_b::ps_bit_suspended) != 0;
    };
    // The start values are the opposite of the expected results, so the checks fail if the process
    // below never gets to read the states.
    bool throwingAfter = false, destroyedAfter = false, livingAfter = true;
    spawn([&] {
        throwing->set(10);
        destroyed->set(10);
        living->set(10);
        // The three timers expire after 10 ticks, so by now one callback has thrown and
        // "destroyed" is deleted only after it has run.
        sc_core::wait(sc_time::from_value(20));
        delete destroyed;
        // Read within the simulation, while the kernel still holds the processes, and kept for the
        // checks after sc_start.
        throwingAfter = suspended(throwingProcess);
        destroyedAfter = suspended(destroyedProcess);
        livingAfter = suspended(livingProcess);
    });
    sc_core::sc_start();
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(was_reported("throwing", "Uncaught exception, thread terminated - bad"));
    EXPECT_TRUE(throwingAfter);
    EXPECT_TRUE(destroyedAfter);
    EXPECT_FALSE(livingAfter);
    delete throwing;
    delete living;
}

TEST(SchedulerMapping, TimerSetIncludesTheCallersLocalTime)
{
    ::setenv("VQM_VDL_ENABLE_TIMER_LOCAL_TIME", "1", 1);
    ::unsetenv("KELVANE_DISABLE_TA");
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    uint64_t fired = 0;
    TimerCb cb([&] {
        fired = now_ticks();
        return uint64_t(0);
    });
    v1::Timer* timer = m->createTimer("local", &cb);
    uint64_t remaining = 0;
    Runnable ahead([&] {
        m->wait(1000);
        // The caller is 40 ticks ahead of the kernel, so the timer fires at 1000 + 40 + 100 =
        // 1140. The remaining time leaves the offset out and is 100, as seen from the caller's own
        // local time.
        timer->set(100);
        remaining = timer->remaining();
    });
    ahead.local_time = 40;
    v1::SchedulerThread* t = m->createThread("ahead", &ahead);
    t->start();
    sc_core::sc_start();
    EXPECT_EQ(fired, 1140u);
    EXPECT_EQ(remaining, 100u);
    delete t;
    delete timer;
}

TEST(SchedulerMapping, TimerIntervalsPastTheEndOfTimeNeverExpire)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    // Time must be past 0 for the sum to overflow: 5000 plus the interval set below would wrap to
    // 4989, a moment already gone.
    sc_core::sc_start(sc_time::from_value(5000));
    // A slow clock's longest step in time units: wrapped past the end of time, the timer would
    // run again at once, for ever (the guard stops it after 100 calls).
    int calls = 0;
    TimerCb cb([&] { return ++calls < 100 ? ~uint64_t(0) : uint64_t(0); });
    v1::Timer* timer = m->createTimer("far", &cb);
    timer->set(~uint64_t(0) - 10);
    sc_core::sc_start(sc_time::from_value(100000));
    EXPECT_EQ(calls, 0);
    // The timer counts as set although it will not expire, and its remaining time stays huge
    // instead of showing a wrapped value.
    EXPECT_TRUE(timer->isSet());
    EXPECT_GT(timer->remaining(), uint64_t(1) << 62);

    int again = 0;
    // The same rule for an interval that comes from the callback's result: the first run at 105010
    // returns the largest number, and no second run may follow.
    TimerCb then([&] { return ++again < 100 ? ~uint64_t(0) : uint64_t(0); });
    v1::Timer* returning = m->createTimer("returning", &then);
    returning->set(10);
    sc_core::sc_start(sc_time::from_value(100000));
    EXPECT_EQ(again, 1) << "the long interval it returns lies past the end of time";
    delete returning;
    delete timer;
}

TEST(SchedulerMapping, ThreadSignalsWakeCurrentWaitersOnly)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    v1::ThreadSignal* sig = m->createThreadSignal("sig");
    v1::ThreadSignal* doomed = m->createThreadSignal("doomed");
    sig->notify();  // kernel not running: wakes nobody, is not remembered
    std::vector<uint64_t> woken;
    std::vector<Runnable*> runnables;
    std::vector<v1::SchedulerThread*> threads;
    // Three threads wait on one signal, and a single notify at 100 has to wake them all at that
    // same time.
    for (int i = 0; i < 3; ++i) {
        runnables.push_back(new Runnable([&] {
            m->wait(sig);
            woken.push_back(now_ticks());
        }));
        threads.push_back(m->createThread("waiter", runnables.back()));
        threads.back()->start();
    }
    bool doomed_woke = false;
    Runnable doomed_waiter([&] {
        m->wait(doomed);
        doomed_woke = true;
    });
    v1::SchedulerThread* td = m->createThread("doomed waiter", &doomed_waiter);
    td->start();
    bool null_returned = false;
    spawn([&] {
        // Waiting on a null signal returns at once and takes no time, so the notify below still
        // falls at 100.
        m->wait(static_cast<v1::ThreadSignal*>(nullptr));
        null_returned = true;
        sc_core::wait(sc_time::from_value(100));
        sig->notify();
        sc_core::wait(sc_time::from_value(100));
        delete doomed;  // its waiter stays waiting; nothing is freed under it
        sc_core::wait(sc_time::from_value(100));
    });
    sc_core::sc_start();
    EXPECT_TRUE(null_returned);
    EXPECT_EQ(woken, (std::vector<uint64_t>{100, 100, 100}));
    EXPECT_FALSE(doomed_woke);
    // The process ends at 300 and the kernel with it: a thread waiting on a destroyed signal does
    // not keep simulated time moving.
    EXPECT_EQ(now_ticks(), 300u);
    delete sig;
    for (auto* t : threads)
        delete t;
    for (auto* r : runnables)
        delete r;
    delete td;
}

// A signal destroyed under its waiters stays theirs: none is woken, and destroying their threads
// one at a time suspends each for good, in its wait, with nothing of it unwound; signals made
// afterwards work, and a signal of another kind is not waited on at all.
TEST(SchedulerMapping, ASignalDestroyedUnderItsWaitersIsLeftToTheLastOfThem)
{
    // A signal the mapping did not create. It has no SystemC event that the mapping could wait on,
    // so the wait must return and not treat it as one of its own.
    struct Foreign : v1::ThreadSignal {
        const char* getName() override { return "foreign"; }
        void notify() override {}
    };
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    v1::ThreadSignal* doomed = m->createThreadSignal("doomed");
    int unwound = 0, woke = 0;
    // Counts destructor calls on the waiter's stack. The count stays at 0 because deleting the
    // thread leaves its process suspended inside the wait and does not unwind its frames.
    struct Unwinds {
        int& n;
        ~Unwinds() { ++n; }
    };
    std::vector<std::unique_ptr<Runnable>> runnables;
    std::vector<v1::SchedulerThread*> waiters;
    for (int i = 0; i < 2; ++i) {
        runnables.emplace_back(new Runnable([&] {
            Unwinds u{unwound};
            m->wait(doomed);
            ++woke;
        }));
        waiters.push_back(m->createThread("waiter", runnables.back().get()));
        waiters.back()->start();
    }
    std::vector<int> unwound_after;
    uint64_t fresh_woke_at = 0;
    bool foreign_returned = false;
    spawn([&] {
        sc_core::wait(sc_time::from_value(100));
        delete doomed;
        doomed = nullptr;
        // The waiters are destroyed one by one with time in between, so the first deletion must
        // leave the signal usable for the waiter that remains, and the second can then let it go.
        for (v1::SchedulerThread*& t : waiters) {
            sc_core::wait(sc_time::from_value(100));
            delete t;  // suspends the waiting process for good
            t = nullptr;
            unwound_after.push_back(unwound);
        }
        Foreign foreign;
        m->wait(&foreign);
        foreign_returned = true;
        v1::ThreadSignal* fresh = m->createThreadSignal("fresh");
        // Notifies from another thread while this process waits. The deletions took place at 200
        // and 300 and the foreign signal took no time, so the wake-up is at 400.
        Runnable notifier([&] {
            sc_core::wait(sc_time::from_value(100));
            fresh->notify();
        });
        v1::SchedulerThread* t = m->createThread("notifier", &notifier);
        t->start();
        m->wait(fresh);
        fresh_woke_at = now_ticks();
        delete t;
        delete fresh;
    });
    sc_core::sc_start();
    EXPECT_EQ(unwound_after, (std::vector<int>{0, 0}));
    EXPECT_EQ(woke, 0);
    EXPECT_TRUE(foreign_returned);
    EXPECT_EQ(fresh_woke_at, 400u);
}

TEST(SchedulerMapping, CallbacksPostedFromAnotherThreadRunInOrderInOnePass)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    vp_testing::KernelKeeper keeper;
    const std::thread::id sim_thread = std::this_thread::get_id();
    std::mutex mu;
    std::vector<std::string> ran;
    std::vector<sc_dt::uint64> deltas;
    bool all_on_sim_thread = true;
    // Called on the simulation thread, while the helper thread reads the list to see how far
    // things are, hence the lock.
    auto record = [&](const char* what) {
        std::lock_guard<std::mutex> g(mu);
        ran.push_back(what);
        deltas.push_back(sc_core::sc_delta_count());
        all_on_sim_thread = all_on_sim_thread && std::this_thread::get_id() == sim_thread;
    };
    Callback b([&] { record("B"); });
    Callback nested([&] { record("nested"); });
    Callback a([&] {
        record("A");
        // Only the first run of A adds the nested callback; when A runs again the list already
        // holds three entries.
        if (ran.size() == 1)
            m->addCallback(&nested);  // runs in the same pass
    });
    Callback removed([&] { record("removed"); });
    std::thread poster([&] {
        EXPECT_FALSE(m->on_simulation_thread());
        m->addCallback(&a);
        m->addCallback(&removed);
        m->addCallback(&b);
        m->addCallback(&removed);
        // The queue was A, removed, B, removed; both entries of "removed" go and a second A
        // follows. With the nested one added at the end during the pass, the order is A, B, A,
        // nested.
        m->removeCallback(&removed);  // every occurrence
        m->addCallback(&a);
    });
    // Joined before the kernel starts, so the whole queue is in place and can be served in a
    // single pass.
    poster.join();

    std::atomic<bool> posted_ran{false};
    std::thread later([&] {
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> g(mu);
            return ran.size() >= 4;
        }));
        m->post_to_simulation_thread([&] {
            posted_ran = std::this_thread::get_id() == sim_thread && m->on_simulation_thread();
        });
        ASSERT_TRUE(eventually([&] { return posted_ran.load(); }));
        ctrl.shutdown();  // from this thread; the kernel stops on its own thread
    });
    sc_core::sc_start();  // stays alive on the idle kernel until the shutdown
    later.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "A", "nested"}));
    ASSERT_EQ(deltas.size(), 4u);
    // The same delta count for the first and the last callback shows that they shared one pass.
    EXPECT_EQ(deltas.front(), deltas.back());
    EXPECT_TRUE(all_on_sim_thread);
    EXPECT_TRUE(posted_ran);
    EXPECT_EQ(ctrl.get_status(), vdl::vdl_simcontroller::SHUTDOWN);
    EXPECT_EQ(sc_core::sc_get_status(), sc_core::SC_STOPPED);
}

TEST(SchedulerMapping, StopRequestFromAnotherThreadParksTheKernelUntilRun)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    Recorder rec;
    ctrl.add_callback(&rec);
    std::atomic<uint64_t> iterations{0};
    // Never ends, so the kernel always has something to do and can come to a halt only through the
    // stop request.
    spawn([&] {
        for (;;) {
            ++iterations;
            sc_core::wait(sc_time::from_value(1000));
        }
    });
    std::thread host([&] {
        ASSERT_TRUE(eventually([&] { return iterations.load() > 10; }));
        m->stopRequest();
        m->stopRequest();  // absorbed while pending
        ASSERT_TRUE(eventually([&] { return ctrl.get_status() == vdl::vdl_simcontroller::STOPPED; }));
        // Read once the controller reports STOPPED; the pause of 30 ms that follows would let a
        // running kernel raise the count by many rounds.
        const uint64_t parked_at = iterations.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(iterations.load(), parked_at);  // the kernel stands still
        EXPECT_GT(rec.debuggable.load(), 0);
        // A request made while parked is remembered. The first run() therefore gives "running" and
        // then "stopped" again, three events in all, and only the second run() lets the simulation
        // go on.
        m->stopRequest();  // while parked: parks again right after the resume
        ctrl.run();
        ASSERT_TRUE(eventually([&] { return rec.events().size() >= 3; }));
        ctrl.run();
        ASSERT_TRUE(eventually([&] { return rec.events().size() >= 4; }));
        ASSERT_TRUE(eventually([&] { return iterations.load() > parked_at + 10; }));
        ctrl.shutdown();
    });
    sc_core::sc_start();
    host.join();
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"stopped", "running", "stopped", "running"}));
    EXPECT_EQ(ctrl.get_status(), vdl::vdl_simcontroller::SHUTDOWN);
    // The recorder is declared after the controller and so is destroyed before it; it has to be
    // removed here or the controller would keep a dangling pointer.
    ctrl.remove_callback(&rec);
}

TEST(SchedulerMapping, StopRequestsOnTheSimulationThread)
{
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    Recorder rec;
    ctrl.add_callback(&rec);
    Runnable accepting(nullptr), declining(nullptr);
    accepting.accept_stop = true;
    bool posted_nothing = false;
    // Assigned here so that the body can refer to its own runnable. The assignment replaces the
    // whole object, so accept_stop has to be set again afterwards.
    accepting = Runnable([&] {
        m->stopRequest();  // taken by the runnable: nothing is posted
        m->wait(10);
        // Nothing was posted, so after 10 ticks the controller is still RUNNING and the recorder
        // is empty; the stop takes effect only with the acknowledgement below.
        posted_nothing = rec.events().empty() && ctrl.get_status() == vdl::vdl_simcontroller::RUNNING;
        ctrl.run();  // so that the acknowledgement resumes at once
        m->stopAcknowledge(&accepting);
    });
    accepting.accept_stop = true;
    bool running_before_callback = false;
    Callback after_stop([&] { running_before_callback = rec.events().size() == 2; });
    declining = Runnable([&] {
        m->wait(100);
        // run() comes before the stop request, so the stop resumes at once. Without it the kernel
        // would park, and no other thread is there to wake it.
        ctrl.run();
        // Queued before the stop, yet it must run after it: the callback has to find the second
        // "running" event already recorded.
        m->addCallback(&after_stop);
        m->stopRequest();  // declined: the async thread acknowledges, before the callback
    });
    bool timer_stop_served = false;
    TimerCb from_timer([&] {
        ctrl.run();
        m->stopRequest();  // from a method process: posted
        return uint64_t(0);
    });
    v1::Timer* timer = m->createTimer("stopper", &from_timer);
    spawn([&] {
        sc_core::wait(sc_time::from_value(200));
        // Expires in the next delta cycle, in a method process with no runnable to ask, so the
        // stop goes the posted way. Ten ticks later the third event must be there.
        timer->set(0);
        sc_core::wait(sc_time::from_value(10));
        timer_stop_served = rec.events().size() == 3;
    });
    v1::SchedulerThread* ta = m->createThread("accepting", &accepting);
    v1::SchedulerThread* td = m->createThread("declining", &declining);
    ta->start();
    td->start();
    sc_core::sc_start();
    EXPECT_TRUE(posted_nothing);
    EXPECT_EQ(accepting.stop_requests, 1);
    EXPECT_EQ(accepting.clears, 1);
    EXPECT_EQ(declining.stop_requests, 1);
    EXPECT_TRUE(running_before_callback);
    EXPECT_TRUE(timer_stop_served);
    // With run() pending, each acknowledgement resumed at once: no stopped notification.
    EXPECT_EQ(rec.events(), (std::vector<std::string>{"running", "running", "running"}));
    ctrl.remove_callback(&rec);
    delete ta;
    delete td;
    delete timer;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// The next synchronisation point computed the long way, from the TLM quantum and the kernel's
// time to its next activity.
uint64_t plain_next_sync_point(vdl::scheduler_mapping* m)
{
    // Starts from the rest of the quantum and replaces it with the time to the next activity only
    // if that lies at least the latency away from both now and the end of the quantum. With 750
    // left and a latency of 100, activity after 600 gives 600 and activity after 700 leaves 750.
    uint64_t q = tlm::tlm_global_quantum::instance().compute_local_quantum().value();
    const uint64_t latency = m->getMinSyncLatency();
    sc_core::sc_time next;
    if (q / 2 >= latency && sc_core::sc_get_curr_simcontext()->next_time(next)) {
        const uint64_t t = sc_core::sc_time_to_pending_activity().value();
        // A time of 0 means that something is pending at the current moment; this is no point to
        // wait for, so the quantum stands.
        if (t > 0 && t >= latency && q >= t + latency)
            q = t;
    }
    return q;
}

uint64_t plain_cycles(uint64_t ticks, double hz)
{
    if (ticks == 0)
        return 0;
    // Part of a cycle counts as a whole one: 700 ticks at 3 GHz are 2.1 cycles and give 3. The
    // lower bound of 1 also covers a frequency of 0; only zero ticks give 0.
    const double c = std::ceil(static_cast<double>(ticks) * 1e-12 * hz);
    return c < 1.0 ? 1 : static_cast<uint64_t>(c);
}

} // namespace

// Framework threads, a bare SystemC process, timers and thread signals notify, cancel and
// wait at random while the quantum, the latency and a clock change; after every step the
// next synchronisation point, and the count each runnable is given after each wait, must
// match the long way round.
TEST(SchedulerMapping, NextSyncPointMatchesTheKernelAcrossRandomActivity)
{
    ::setenv("KELVANE_DISABLE_TA", "1", 1);
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    vdl::scheduler_mapping* m = ctrl.get_scheduler_mapping();
    ASSERT_TRUE(m->get_disable_ta());
    m->setGlobalQuantum(1000);
    FixedSource clock(3e9);
    // The fixed seed makes the sequence of steps the same in every run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(31);
    // Gives a number from 0 to n - 1; n must not be 0.
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng() % n); };
    sc_core::sc_event events[4];
    // One time in three the timer sets itself again, for 1 to 900 ticks, so it adds events that no
    // step has asked for.
    TimerCb timer_cb([&] { return pick(3) ? uint64_t(0) : pick(900) + 1; });
    v1::Timer* timer = m->createTimer("random", &timer_cb);
    v1::ThreadSignal* signal = m->createThreadSignal("random");
    int checks = 0, mismatches = 0, counts = 0, bad_counts = 0, running = 0;
    bool signal_wanted = false;
    auto check = [&](const char* where) {
        ++checks;
        const uint64_t expected = plain_next_sync_point(m);
        const uint64_t got = m->getNextSyncPoint();
        // Reports the first four mismatches in detail and only counts the rest, so that one wrong
        // rule does not flood the output.
        if (got != expected && ++mismatches < 5)
            ADD_FAILURE() << where << " at " << now_ticks() << ": " << got << " against " << expected;
    };
    // One random step; `framework` steps may also wait through the mapping.
    auto step = [&](bool framework) {
        // A bare process draws from cases 0 to 6 only, which wait directly on the kernel. The
        // framework threads can reach the remaining cases, which wait through the mapping or
        // change the quantum, the latency and the clock.
        switch (pick(framework ? 12 : 7)) {
        case 0: events[pick(4)].notify(sc_time::from_value(pick(2500) + 1)); break;
        case 1: events[pick(4)].notify(sc_core::SC_ZERO_TIME); break;
        case 2: events[pick(4)].notify(); break;
        case 3: events[pick(4)].cancel(); break;
        case 4: sc_core::wait(sc_time::from_value(pick(1200) + 1)); break;
        case 5: sc_core::wait(sc_core::SC_ZERO_TIME); break;
        case 6: pick(2) ? (void)timer->set(pick(1500) + 1) : timer->cancel(); break;
        case 7: m->wait(pick(4) ? pick(1300) : 0); break;
        case 8: m->wait(1000 - now_ticks() % 1000); break;  // to the end of the quantum
        case 9: {
            // 1000 is listed twice to come up more often; 0 turns the quantum off, and 1 and 7 are
            // small enough for the latency to rule out events.
            const uint64_t quanta[] = {0, 1, 7, 1000, 1000, 2048};
            if (pick(4) == 0)
                m->setGlobalQuantum(quanta[pick(6)]);
            else
                m->setMinSyncLatency(pick(3) ? 0 : pick(300));
            break;
        }
        // One time in three the clock takes a rate from 0 to 4 GHz, so stopped clocks are covered
        // too.
        case 10: clock.set(pick(3) ? 3e9 : 1e9 * static_cast<double>(pick(5))); break;
        default:
            // Pairs the threads up: one that finds the flag clear sets it and waits, and the next
            // to come here clears it and notifies. The flag is set before the wait, which does not
            // return until someone notifies.
            if (signal_wanted) {
                signal_wanted = false;
                signal->notify();
            } else {
                signal_wanted = true;
                m->wait(signal);
            }
            break;
        }
    };

    // Catches the count at the moment the mapping hands it over. Checked later, other activity
    // could already have moved the next synchronisation point.
    struct Worker : Runnable {
        using Runnable::Runnable;
        std::function<void(uint64_t)> on_break;
        bool setThreadProperty(uint32_t property, uint64_t value) override
        {
            if (property == v1::TP_BREAK_QUANTUM && on_break)
                on_break(value);
            return Runnable::setThreadProperty(property, value);
        }
    };
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<v1::SchedulerThread*> threads;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back(new Worker([&] {
            ++running;
            for (int n = 0; n < 1500; ++n) {
                step(true);
                check("framework thread");
            }
            --running;
        }));
        workers.back()->on_break = [&](uint64_t value) {
            ++counts;
            if (value != plain_cycles(plain_next_sync_point(m), clock.getFrequency()) && ++bad_counts < 5)
                ADD_FAILURE() << "count " << value << " at " << now_ticks();
        };
        threads.push_back(m->createThread("random", workers.back().get()));
        threads.back()->setFrequency(&clock);
        threads.back()->start();
    }
    spawn([&] {
        for (int n = 0; n < 3000; ++n) {
            step(false);
            check("bare process");
        }
        // Wake the last signal waiter once every framework thread is done or waiting.
        while (running > 0) {
            signal->notify();
            sc_core::wait(sc_time::from_value(500));
        }
    });
    sc_core::sc_start();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(bad_counts, 0);
    // 6000 steps of the workers and 3000 of the bare process: the exact total shows that none of
    // them got stuck in a wait.
    EXPECT_EQ(checks, 4 * 1500 + 3000);
    // A lower bound, so that the clean result for the counts cannot come from a run in which
    // hardly any were handed over.
    EXPECT_GT(counts, 1000);
    for (auto& ev : events)
        ev.cancel();
    delete timer;
    delete signal;
    for (v1::SchedulerThread* t : threads)
        delete t;
}
