// The hazard checker with real simulation threads: who waits for whom, in what order.
#include "cache/hazard_checker.h"

#include "cache/gcache.h"
#include "mfw/function_trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <systemc>
#include <vector>

#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"
#include "vp_testing/fresh_kernel.h"
#include "vqm/environment.h"

#include "remembered_read.h"

namespace {

using cache::AddrRange;
using cache::simple_hazard_checker;
namespace v1 = mfw::v1_scheduler;

// The tests lean on how the checker classes these operations: a WriteBack passes a running read,
// an outgoing WriteBack or Evict holds back a snoop where ReadShared does not, and DebugRead never
// queues.
constexpr uint32_t ReadOnce = 1, ReadShared = 3, WriteBack = 15, Evict = 17, DebugRead = 22;
// The end is inclusive, so line(0x1000) is 0x1000 to 0x103F. Nothing rounds the address, so
// callers pass a multiple of 64.
AddrRange line(uint64_t a) { return AddrRange{a, a + 63}; }

struct Body : v1::SchedulerRunnable {
    std::function<void()> f;
    const char* getName() override { return "hazard-test"; }
    void threadProc() override { f(); }
};

// Threads started at chosen times; each records "<name>+" when it starts work and "<name>-" when it ends.
struct Rig {
    // Member order matters: the kernel is built first and destroyed last, the controller exists
    // before sched is read from it, and the threads, declared last, go before everything they use.
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    v1::SchedulerInterfaceForComponents* sched = ctrl.get_scheduler_mapping();
    simple_hazard_checker checker{"top.cache"};
    std::vector<std::string> log;
    std::vector<std::unique_ptr<Body>> bodies;
    std::vector<std::unique_ptr<v1::SchedulerThread>> threads; // ended before their bodies go

    // The scheduler is handed over before init, and the engine's own checker further down is set
    // up in the same order.
    explicit Rig(const char* mode = "on") {
        checker.setScheduler(sched);
        checker.init(mode);
    }
    // The start time is a delay counted from when the thread first runs; with 0 it does not wait
    // at all. The body keeps a pointer to this Rig and a copy of f, so whatever f captured by
    // reference must live until run() has returned.
    void thread(uint64_t start, std::function<void()> f) {
        auto b = std::make_unique<Body>();
        b->f = [this, start, f] {
            if (start) sched->wait(start);
            f();
        };
        threads.emplace_back(sched->createThread("t", b.get()))->start();
        // The thread already holds the raw pointer from b.get(). Moving the unique_ptr leaves the
        // Body where it is, so that pointer stays good.
        bodies.push_back(std::move(b));
    }
    void incoming(const std::string& name, uint64_t start, AddrRange r, uint32_t op, uint64_t hold = 100) {
        thread(start, [=] {
            // Any waiting happens while this scope is being built, so "+" is logged once the turn
            // is held. "-" is logged before the scope ends, so a request queued behind this one
            // cannot log its "+" earlier.
            simple_hazard_checker::QueueScope q(checker, r, op);
            log.push_back(name + "+");
            sched->wait(hold);
            log.push_back(name + "-");
        });
    }
    // Simulated time is bounded, so a thread that is never woken does not hang the test: its marks
    // are missing from the log and the comparison of order() fails. Threads are added before this
    // call.
    void run() { sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_MS)); }
    // Each entry is followed by a blank, which is why the expected strings end in one.
    std::string order() const {
        std::string s;
        for (const auto& e : log) s += e + " ";
        return s;
    }
};

// A works from 0 to 100 and B arrives at 10. If B need not wait it works from 10 to 110, giving
// "A+ B+ A- B- "; if it queues, it starts after A ends, giving "A+ A- B+ B- ".
TEST(HazardChecker, IncomingRequestsQueueByLineWriteBacksFirst) {
    struct Case {
        const char* mode;
        uint64_t bLine;
        uint32_t aOp, bOp;
        const char* order;
    } cases[] = {
        // Same line: the second waits its ticket.
        {"on", 0x1000, ReadOnce, ReadOnce, "A+ A- B+ B- "},
        // Another line runs at once.
        {"on", 0x2000, ReadOnce, ReadOnce, "A+ B+ A- B- "},
        // "cacheglobal": one queue for every line.
        {"cacheglobal", 0x2000, ReadOnce, ReadOnce, "A+ A- B+ B- "},
        // A WriteBack is not held back by a running read.
        {"on", 0x1000, ReadOnce, WriteBack, "A+ B+ A- B- "},
        // "off": nothing waits.
        {"off", 0x1000, ReadOnce, ReadOnce, "A+ B+ A- B- "},
        // Debug accesses never wait.
        {"on", 0x1000, ReadOnce, DebugRead, "A+ B+ A- B- "},
    };
    for (const Case& c : cases) {
        Rig rig(c.mode);
        rig.incoming("A", 0, line(0x1000), c.aOp);
        rig.incoming("B", 10, line(c.bLine), c.bOp);
        rig.run();
        EXPECT_EQ(rig.order(), c.order) << c.mode << " " << c.aOp << "/" << c.bOp;
    }
}

TEST(HazardChecker, ReadsStandAsideWhileAnyWriteBackIsQueued) {
    Rig rig;
    rig.incoming("W", 0, line(0x1000), WriteBack);
    rig.incoming("R", 10, line(0x9000), ReadOnce); // another line, still waits for the write-back
    rig.run();
    EXPECT_EQ(rig.order(), "W+ W- R+ R- ");
}

// D holds its outgoing transaction from 0 to 100 and the snoop on the same line asks at 10. Behind
// a WriteBack or an Evict it gets the window after D ends; beside a ReadShared it runs inside D's
// time.
TEST(HazardChecker, SnoopWaitsForOutgoingWriteBackNotForReadShared) {
    for (uint32_t outgoing : {WriteBack, ReadShared, Evict}) {
        Rig rig;
        rig.thread(0, [&] {
            simple_hazard_checker::TransactionScope t(rig.checker, line(0x4000), outgoing);
            rig.log.push_back("D+");
            rig.sched->wait(100);
            rig.log.push_back("D-");
        });
        rig.thread(10, [&] {
            simple_hazard_checker::WindowScope w(rig.checker, line(0x4000), ReadShared);
            // There is no wait between these two marks, so no other thread can log between them.
            rig.log.push_back("S+");
            rig.log.push_back("S-");
        });
        rig.run();
        EXPECT_EQ(rig.order(), outgoing == ReadShared ? "D+ S+ S- D- " : "D+ D- S+ S- ") << outgoing;
    }
}

// The engine's remembered read hit, served without a turn of its own only while nobody else
// holds or awaits one: behind a request on its line, a queued write-back or an outgoing request
// awaiting the window it waits as any read does; beside a read of another line it runs at once.
TEST(HazardChecker, ARememberedHitWaitsAsAnyReadBehindOtherRequests) {
    // Says which scope the rival A takes on the engine's checker: a turn in the incoming queue,
    // the snoop window, or no rival at all.
    enum Held { None, Incoming, Window };
    struct Case {
        const char* what;
        Held held;
        uint64_t at;
        uint32_t op;
        const char* order;
    } cases[] = {
        {"nothing in flight", None, 0, 0, "B "},
        {"a read of its line", Incoming, 0x1000, ReadOnce, "A+ A- B "},
        {"a read of another line", Incoming, 0x2000, ReadOnce, "A+ B A- "},
        {"a write-back of another line", Incoming, 0x9000, WriteBack, "A+ A- B "},
        {"an outgoing request on the window", Window, 0x9000, ReadShared, "A+ A- B "},
    };
    // Through the chunk's dispatch, and as a port tries it first before it builds the chunk.
    for (const bool portFirst : {false, true}) {
        SCOPED_TRACE(portFirst ? "tried at a port first" : "dispatched");
        for (const Case& c : cases) {
            Rig rig;
            cache::GCache g(cache::CachePolicy::sizedSystemCache(), 64, 16, 2, 4);
            // The engine has a checker of its own, apart from rig.checker, so it needs the
            // scheduler and the mode too. The rival must take its scope on this one, or the read
            // would never meet it; the Rig lends its threads and log.
            g.hazards().setScheduler(rig.sched);
            g.hazards().init("on");
            remembered_read::FilledBelow below;
            g.setDownstream(&below);
            uint64_t v = 0;
            const cache::RequestRecord read = remembered_read::readOf(v);
            remembered_read::remember(g, read, c.what);
            // A fatal assertion inside a helper returns from the helper alone, so the test has to
            // stop itself here.
            if (HasFatalFailure())
                return;
            g.checkPageAttributes(read); // as the port does before it dispatches
            if (c.held != None) {
                rig.thread(0, [&] {
                    if (c.held == Window) {
                        simple_hazard_checker::WindowScope w(g.hazards(), line(c.at), c.op);
                        rig.log.push_back("A+");
                        rig.sched->wait(100);
                        rig.log.push_back("A-");
                    } else {
                        simple_hazard_checker::QueueScope q(g.hazards(), line(c.at), c.op);
                        rig.log.push_back("A+");
                        rig.sched->wait(100);
                        rig.log.push_back("A-");
                    }
                });
            }
            // Read before any thread has run, so the later difference counts B's read alone. It
            // must be exactly one even when the port attempt is refused and the dispatch then
            // serves the read.
            const uint32_t hitsBefore = g.statistics().counts.perOperation[ACE::ReadNoSnoop];
            bool atPort = false;
            rig.thread(10, [&] {
                cache::RequestRecord r = read;
                // Cleared so that the pattern checked after the run can only come from this read,
                // not from the one that was remembered earlier.
                v = 0;
                atPort = portFirst && g.turnFreeRememberedHit(r);
                if (!atPort) {
                    // A new copy of the request, so nothing a refused port attempt did to r
                    // reaches the dispatch.
                    cache::RequestRecord q = read;
                    EXPECT_TRUE(g.dispatchChunk(q).isOK()) << c.what;
                }
                // Logged when the read is complete, not when it starts: "A+ B A- " means it was
                // served in full while A still held its turn.
                rig.log.push_back("B");
            });
            rig.run();
            EXPECT_EQ(rig.order(), c.order) << c.what;
            EXPECT_EQ(v, 0x5A5A5A5A5A5A5A5Aull) << c.what;
            EXPECT_EQ(g.statistics().counts.perOperation[ACE::ReadNoSnoop], hitsBefore + 1) << c.what;
            EXPECT_TRUE(g.hazards().idleForReads()) << c.what;
            // The port shortcut succeeds only when nobody holds anything. Even a read of another
            // line makes it decline, although the dispatch that follows then runs at once.
            EXPECT_EQ(atPort, portFirst && c.held == None) << c.what;
        }
    }
}

// The classes see different bits: after a WriteBack mark both WriteBack and ReadOnce find entry 3
// busy, but after an Evict mark ReadOnce alone does. Clearing takes the same operation as setting,
// so that the same bit goes.
TEST(HazardChecker, BusyBitsPerEntryAndClass) {
    Rig rig;
    simple_hazard_checker& c = rig.checker;
    c.setLineBusy(3, WriteBack);
    EXPECT_TRUE(c.isLineBusy(3, WriteBack));
    EXPECT_TRUE(c.isLineBusy(3, ReadOnce));
    c.clearLineBusy(3, WriteBack);
    c.setLineBusy(3, Evict); // Evict claims the first bit
    EXPECT_FALSE(c.isLineBusy(3, WriteBack));
    EXPECT_TRUE(c.isLineBusy(3, ReadOnce));
    EXPECT_FALSE(c.isLineBusy(1000, ReadOnce)); // beyond the vector
    c.clearLineBusy(0xFFFFFFFFu, ReadOnce);      // nothing to clear
    // Entry 3 still carries the Evict mark here, so this thread sleeps from 0 until the other one
    // clears it at 50.
    rig.thread(0, [&] {
        c.wait_for_line_state(3, ReadOnce);
        rig.log.push_back("free");
    });
    rig.thread(50, [&] {
        // Logged before the bit is cleared, so the expected order does not depend on how soon the
        // waiter wakes.
        rig.log.push_back("clear");
        c.clearLineBusy(3, Evict);
    });
    rig.run();
    EXPECT_EQ(rig.order(), "clear free ");
}

// Checking off keeps no busy bit: the queries answer "free" and clearing has nothing to do.
TEST(HazardChecker, BusyBitsAreKeptOnlyWithCheckingOn) {
    for (const bool on : {true, false}) {
        Rig rig(on ? "on" : "off");
        simple_hazard_checker& c = rig.checker;
        c.setLineBusy(3, WriteBack);
        c.setLineBusy(0xFFFFFFFFu, ReadOnce); // no entry: nothing to mark
        EXPECT_EQ(c.isLineBusyAny(3), on) << on;
        EXPECT_EQ(c.isLineBusyAnyB(3), on) << on;
        EXPECT_EQ(c.isLineBusy(3, ReadOnce), on) << on;
        EXPECT_FALSE(c.isLineBusyAny(2)) << on;
        EXPECT_FALSE(c.isLineBusyAny(1000)) << on; // beyond the vector
        // Holds with checking on as well, although this index was passed to setLineBusy above.
        EXPECT_FALSE(c.isLineBusyAny(0xFFFFFFFFu)) << on;
        c.clearLineBusy(3, WriteBack);
        EXPECT_FALSE(c.isLineBusyAny(3)) << on;
    }
}

// Records the owner raised before a request's turn or an outgoing transaction are delivered as
// soon as the scope is open, before what the scope guards goes on; the line scope's entry mark
// is cleared and its turn released when it ends.
TEST(HazardChecker, ScopesDeliverTheOwnersRecordsWhenTheyOpen) {
    struct Note {
        std::vector<std::string>* log;
        void raised(int n) { log->push_back("R" + std::to_string(n)); }
    };
    for (const bool transaction : {true, false}) {
        Rig rig;
        trace_source_details::default_allocator records;
        rig.checker.setAllocator(&records);
        Note note{&rig.log};
        records.defer(&note, &Note::raised, 1);
        {
            // The two optionals let one block open either kind of scope, and whichever was opened
            // ends at the closing brace below.
            std::optional<simple_hazard_checker::TransactionScope> t;
            std::optional<simple_hazard_checker::LineScope> l;
            if (transaction)
                t.emplace(rig.checker, line(0x4000), ReadShared);
            else
                l.emplace(rig.checker, line(0x4000), ReadOnce);
            rig.log.push_back("open");
            if (l) {
                // Marks entry 7 busy for the scope's operation. The test never clears it; the
                // check after the block relies on the scope's end to do so.
                l->claim(7);
                EXPECT_TRUE(rig.checker.isLineBusy(7, ReadOnce));
            }
            // Raised after the scope opened, so it must stay pending: the scope's end does not
            // deliver it, and "R2" appears only after the explicit flush.
            records.defer(&note, &Note::raised, 2);
        }
        EXPECT_FALSE(rig.checker.isLineBusyAny(7)) << transaction;
        EXPECT_EQ(rig.order(), "R1 open ") << transaction;
        records.flush();
        EXPECT_EQ(rig.order(), "R1 open R2 ") << transaction;
    }
}

TEST(HazardChecker, DumpShowsEveryClass) {
    Rig rig;
    simple_hazard_checker& c = rig.checker;
    // The top address bit is not printed as part of the address but as the letter before it: this
    // range shows as n1000-103f, while line(0x2000) shows as s2000-203f. These calls are made
    // outside any simulation thread, so each must get its turn without waiting.
    simple_hazard_checker::Queue* q = c.waitForHazards(AddrRange{0x8000000000001000ull, 0x800000000000103full}, ReadOnce);
    simple_hazard_checker::Record* r = c.beginTransaction(line(0x2000), WriteBack);
    c.setLineBusy(2, ReadOnce);
    // A write-back mark is told apart in the dump: entry 5 prints as "5-because-igw", entry 2 as a
    // bare number.
    c.setLineBusy(5, WriteBack);
    simple_hazard_checker::Queue* w = c.acquireRange(line(0x3000), ReadShared);
    std::ostringstream os;
    c.dump(os, "note");
    EXPECT_EQ(os.str(),
              "H:top.cache: simple_hazard_checker: (en=1, pcl=1) note\n"
              "H:in_digw: (used=0,free=0)\n"
              "H:in_dnon: POS[n1000-103f]:queue:length:1-head-is-running (used=1,free=15)\n"
              "H:in_u   :POS[s3000-303f]:queue:length:1-head-is-running\n"
              "H:out_d  : WriteBack[s2000-203f]R (used=1,free=15)\n"
              "H:out_u  : (used=0,free=0)\n"
              "H:busy entries: 2 5-because-igw\n");
    // Each handle goes back through the call that matches the one that gave it, and the queue
    // entry also needs the operation it was taken with.
    c.releaseRange(w);
    c.endTransaction(r);
    c.releaseQueueEntry(q, ReadOnce);
    // Seventeen distinct ranges at once take a second block of sixteen.
    std::vector<simple_hazard_checker::Record*> rs;
    // The ranges run from 0x10000 to 0x10400 in steps of 64, so no two share a record. Two blocks
    // give 32 records, of which 17 are used and 15 free.
    for (uint64_t i = 0; i < 17; ++i) rs.push_back(c.beginTransaction(line(0x10000 + i * 64), ReadOnce));
    std::ostringstream os2;
    c.dump(os2);
    EXPECT_NE(os2.str().find("(used=17,free=15)"), std::string::npos) << os2.str();
    for (auto* x : rs) c.endTransaction(x);
}

// Printed inside a nested call, every line of the dump still starts with "H:".
TEST(HazardChecker, DumpLinesStartWithTheirMarkInsideNestedCalls) {
    Rig rig;
    struct Nested {
        // The indentation is shared state, so the destructor takes back what was added here and
        // later output is not shifted.
        Nested() { functiontrace::adjust_indentation(2); }
        ~Nested() { functiontrace::adjust_indentation(-2); }
    } nested;
    std::ostringstream os;
    rig.checker.dump(os);
    // The snoop window is a single queue and prints even when empty; the other classes list
    // nothing but their record counts.
    EXPECT_EQ(os.str(),
              "H:top.cache: simple_hazard_checker: (en=1, pcl=1)\n"
              "H:in_digw: (used=0,free=0)\n"
              "H:in_dnon: (used=0,free=0)\n"
              "H:in_u   :POS[empty]:queue:length:0\n"
              "H:out_d  : (used=0,free=0)\n"
              "H:out_u  : (used=0,free=0)\n"
              "H:busy entries:\n");
}

// The scheduler's signal trace names the checker's signals as they are created: the snoop
// window's first, then the two that wake entry and snoop waits.
std::vector<std::string>& reported() {
    // The report handler is a plain function that can capture nothing, so it shares this list with
    // the test, which empties it before use.
    static std::vector<std::string> r;
    return r;
}
// Replaces the default handling altogether: while it is installed, reports are collected, and the
// actions asked for, such as printing or throwing, are not carried out.
void keepReport(const sc_core::sc_report& r, const sc_core::sc_actions&) { reported().push_back(r.get_msg()); }

TEST(HazardChecker, SignalsAreNamedInTheSchedulerTrace) {
    // The variable, the verbosity and the handler must all be in place before the Rig is built,
    // because the messages come while its checker is being set up.
    VQMEnvironmentVariables::set_env_nonempty("VDL_QPX_VERBOSE", "0x40");
    const int level = sc_core::sc_report_handler::set_verbosity_level(500);
    sc_core::sc_report_handler::set_handler(&keepReport);
    reported().clear();
    { Rig rig; }
    // Handler, verbosity and environment belong to the whole process, so they are put back for the
    // tests that follow.
    sc_core::sc_report_handler::set_handler(sc_core::sc_report_handler::default_handler);
    sc_core::sc_report_handler::set_verbosity_level(level);
    VQMEnvironmentVariables::unset_env("VDL_QPX_VERBOSE");
    std::vector<std::string> created;
    for (const std::string& m : reported())
        if (m.rfind("createThreadSignal(name=simple_hazard_checker", 0) == 0) created.push_back(m);
    // Compares the whole list, so a changed creation order or an extra signal fails as well as a
    // missing name.
    EXPECT_EQ(created, (std::vector<std::string>{
                           "createThreadSignal(name=simple_hazard_checker/ThreadSerialisationQueue::wake_up_thread_signal)",
                           "createThreadSignal(name=simple_hazard_checker::busy_entries_got_fewer_busy_signal)",
                           "createThreadSignal(name=simple_hazard_checker::outgoing_downstream_hazard_record_removed)"}));
}

// With an empty or "env" parameter the variable decides, and if it is unset too the mode is "on".
// An unknown value makes the call return false, leaves checking on per line and keeps a message
// naming where the value came from. Case counts: "On" is unknown.
TEST(HazardChecker, ReentrancyValuesAndTheirMessages) {
    VQMEnvironmentVariables::unset_env("VQM_REENTRANCY_SUPPORT");
    struct Case {
        const char* env;
        const char* value;
        bool ok, enabled, perLine;
        const char* source;
    } cases[] = {
        {nullptr, "", true, true, true, nullptr},
        {nullptr, "env", true, true, true, nullptr},
        {"off", "env", true, false, false, nullptr},
        {"cacheglobal", "", true, true, false, nullptr},
        {"sometimes", "env", false, true, true, "VQM_REENTRANCY_SUPPORT env var"},
        {nullptr, "On", false, true, true, "reentrancy_support parameter"},
    };
    for (const Case& c : cases) {
        if (c.env)
            VQMEnvironmentVariables::set_env_nonempty("VQM_REENTRANCY_SUPPORT", c.env);
        else
            VQMEnvironmentVariables::unset_env("VQM_REENTRANCY_SUPPORT");
        // A new checker for each row, so no mode or pending error carries over. Neither a
        // scheduler nor init is needed to choose the mode.
        simple_hazard_checker h("top.cache");
        EXPECT_EQ(h.setReentrancySupport(c.value, false), c.ok) << c.value;
        EXPECT_EQ(h.enabled(), c.enabled) << c.value;
        EXPECT_EQ(h.perLine(), c.perLine) << c.value;
        if (c.source) {
            std::string bad = c.env ? c.env : c.value;
            // rfind with position 0 matches at the very start, so this checks the beginning of the
            // message; its default line is looked for separately.
            EXPECT_EQ(h.pendingError().rfind("top.cache: unknown value '" + bad + "' for " + c.source +
                                                 ". Possible values:\n    'on': hazard checking per cache line (normal mode)\n",
                                             0),
                      0u)
                << h.pendingError();
            EXPECT_NE(h.pendingError().find("default when env var is not set or empty is 'on'\n"), std::string::npos);
        }
    }
    VQMEnvironmentVariables::unset_env("VQM_REENTRANCY_SUPPORT");
}

} // namespace

// SystemC expects the program to define this function. The tests do not run from it, so it has
// nothing to do but report success.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
