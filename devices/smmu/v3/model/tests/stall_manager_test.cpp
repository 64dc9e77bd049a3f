// Stalled transactions on fibers of the real wait/signal pool: tags, STALL_MAX, resumption.
#include <gtest/gtest.h>

#include <systemc>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "smmu/wait_and_signal.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/stall_manager.h"
#include "vp_testing/fresh_kernel.h"
#include "vdl/scheduler_mapping.h"
#include "vdl/simcontroller.h"

using namespace smmuv3;
namespace v1 = mfw::v1_scheduler;
using result_t = stall_manager_t::stall_result_t;

namespace {

// Wraps a callable as something the pool can run. The body receives its own fiber because
// wait_ticks needs to know which fiber to pause.
struct fiber_t : SMMU::wait_and_signal_if::run_from_scheduler_if {
    std::function<void(fiber_t*)> body;
    void run_from_scheduler(void*) override { body(this); }
};

// At 1 GHz a tick is one nanosecond, so the microsecond simulated by run() leaves far more ticks
// than any test has steps.
struct clock_t_ : v1::FrequencySource {
    const char* getName() override { return "clk"; }
    double getFrequency() override { return 1e9; }
};

// World in bit 63, StreamID from bit 24, and bit 20 marking that there is no SubstreamID. For
// example, Non-secure StreamID 7 gives 0x8000000007100000.
uint64_t streamtag(bool ns, uint32_t sid) { return (uint64_t(ns) << 63) | (uint64_t(sid) << 24) | (1u << 20); }

// Transactions stall as the translation core has them do: inhibited at STALL_MAX, tagged
// otherwise. A controller fiber acts between pauses; results are kept by transaction id. One
// simulation per process, so table rows each get a manager of their own on the one pool.
struct harness_t {
    // One manager with the outcome of its transactions. The maps sit outside the manager, so a
    // fiber can still store its result after the manager has been destroyed.
    struct unit_t {
        std::unique_ptr<stall_manager_t> m{new stall_manager_t};
        std::map<uint64_t, int> results;  // -1 still waiting
        std::map<uint64_t, uint16_t> tags;
    };
    // Declaration order matters: the pool is built from the controller's scheduler mapping, and
    // the managers hold a plain pointer to the pool, so units must be declared after it to be
    // destroyed first.
    vp_testing::FreshKernel kernel;
    vdl::vdl_simcontroller ctrl;
    std::unique_ptr<SMMU::wait_and_signal_if> pool{SMMU::wait_and_signal_new(ctrl.get_scheduler_mapping(), 5)};
    clock_t_ clk;
    // Units and fibers are held by pointer because fibers keep a reference to their unit and the
    // pool keeps the fiber's address. Both must stay put when the vectors grow.
    std::vector<std::unique_ptr<unit_t>> units;
    std::vector<std::unique_ptr<fiber_t>> fibers;

    explicit harness_t(std::size_t n = 1) {
        for (std::size_t i = 0; i < n; ++i) {
            units.emplace_back(new unit_t);
            units.back()->m->set_wait_and_signal(pool.get());
        }
    }
    unit_t& u(std::size_t k = 0) { return *units[k]; }
    stall_manager_t& m(std::size_t k = 0) { return *units[k]->m; }

    void stall(bool ns, uint32_t sid, uint64_t id, std::size_t k = 0) {
        fibers.emplace_back(new fiber_t);
        unit_t& un = u(k);
        // Set before the fiber is spawned, so a transaction that never returns from stall() is
        // still in the map as -1.
        un.results[id] = -1;
        fibers.back()->body = [&un, ns, sid, id](fiber_t*) {
            const uint64_t st = streamtag(ns, sid);
            stall_manager_t& m = *un.m;
            // Decided when the fiber runs, not when the test calls stall(). Two stalls from one
            // step therefore see each other: with STALL_MAX 2 the counts 0 and 1 earn tags, and 2
            // does not.
            const bool tagged = m.stalled_count() < m.stall_max();
            const uint16_t stag = tagged ? m.allocate_stag(0, st, nullptr) : stall_manager_t::kInhibitedStag;
            // Stored before the blocking call below, since the controller needs the tag to resume
            // this transaction while it waits.
            un.tags[id] = stag;
            // Blocks until the manager lets the transaction go. Nothing after it may touch the
            // manager, which may be gone by then.
            const int r = int(m.stall(st, id, stag, tagged));
            un.results[id] = r;
        };
        pool->spawn(fibers.back().get(), nullptr, nullptr, &clk);
    }
    // `steps` run in turn, each after a pause that lets every ready fiber run.
    void run(std::vector<std::function<void()>> steps) {
        // The controller lives on this stack frame and its body refers to `steps`, which works
        // because sc_start runs the simulation before this function returns.
        fiber_t c;
        c.body = [&](fiber_t* self) {
            for (auto& s : steps) {
                pool->wait_ticks(1, self);
                s();
            }
            // Gives fibers woken by the last step a chance to run and store their results.
            pool->wait_ticks(1, self);
        };
        c.context = &clk;
        pool->spawn(&c, nullptr, nullptr, &clk);
        sc_core::sc_start(sc_core::sc_time(1, sc_core::SC_US));
    }
};

} // namespace

TEST(StallTags, AFreshProviderGivesItsSequenceAndReusesReleasedTags) {
    stall_manager_t::default_stag_provider_t p;
    // A new provider is deterministic: these are its first three tags each time, whatever ran
    // before.
    EXPECT_EQ(p.allocate(0, true, 1, 0, nullptr), 0xE483);
    EXPECT_EQ(p.allocate(0, true, 1, 0, nullptr), 0x2F6A);
    EXPECT_EQ(p.allocate(0, true, 1, 0, nullptr), 0x3BD0);
    p.release(true, 1, 0x2F6A);
    // Three given out and one returned leaves two.
    EXPECT_EQ(p.held(), 2u);
    p.reset();
    EXPECT_EQ(p.held(), 0u);
}

TEST(StallTags, EveryTagHeldMeansNoTagAndTheScanEnds) {
    stall_manager_t::default_stag_provider_t p;
    // Takes as many tags as 16 bits can number, so the next request has nothing left to find and
    // must give up rather than search forever.
    for (uint32_t i = 0; i < 65536; ++i)
        ASSERT_NE(p.try_allocate(), stall_manager_t::default_stag_provider_t::kNoTag) << i;
    EXPECT_EQ(p.try_allocate(), stall_manager_t::default_stag_provider_t::kNoTag);
    p.release(false, 0, 0x1234);
    EXPECT_EQ(p.try_allocate(), 0x1234u) << "the one free tag is found from any start";
}

TEST(StallManager, StallMaxInhibitsTheThirdAndAResumeWakesIt) {
    harness_t h;
    h.m().set_stall_max(2);
    h.run({[&] {
               // Both stalls fit under the limit. The third comes one step later, so it is certain
               // to be the one inhibited.
               h.stall(true, 7, 1);
               h.stall(true, 8, 2);
           },
           [&] { h.stall(true, 9, 3); },
           [&] {
               EXPECT_EQ(h.m().stalled_count(), 2u);
               EXPECT_EQ(h.m().inhibited_count(), 1u);
               // An inhibited transaction holds the fixed tag 0xFAFA instead of one from the
               // provider.
               EXPECT_EQ(h.u().tags[3], 0xFAFA);
               // Frees one of the two places. That alone must wake transaction 3, which nobody
               // resumes by name.
               h.m().cmd_resume(true, 7, h.u().tags[1], stall_manager_t::retry);
           },
           [&] {}});
    EXPECT_EQ(h.u().results[1], stall_manager_t::retry);
    EXPECT_EQ(h.u().results[2], -1);
    EXPECT_EQ(h.u().results[3], stall_manager_t::retry_stall_max_inhibited);
    // Only transaction 2 still holds a tag: the first gave its tag back on resuming, and the third
    // never had one.
    EXPECT_EQ(h.m().default_provider().held(), 1u);
}

// The model answers from its stall manager whether anything waits, in either world, and names
// the manager it asked.
TEST(StallManager, TheModelSeesStalledTransactionsOfEitherWorld) {
    harness_t h;
    h.m().set_stall_max(4);
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    stall_manager_if* asked = nullptr;
    EXPECT_FALSE(model->has_stalled_transactions(&asked)) << "no stall manager";
    EXPECT_EQ(asked, nullptr);
    // The model keeps using this manager, so the harness is declared before it and outlives it.
    model->set_stall_manager(&h.m());
    std::vector<bool> seen;
    // Called at the start of each step, so a sample shows the effect of the step before. The stall
    // or resume that follows it is seen only after the next pause.
    auto look = [&] { seen.push_back(model->has_stalled_transactions()); };
    h.run({[&] { look(); h.stall(false, 7, 1); },
           [&] {
               look();
               h.m().cmd_resume(false, 7, h.u().tags[1], stall_manager_t::retry);
           },
           [&] { look(); h.stall(true, 8, 2); },
           [&] {
               look();
               h.m().cmd_resume(true, 8, h.u().tags[2], stall_manager_t::retry);
           },
           [&] { look(); }});
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true, false})) << "Secure, then Non-secure";
    EXPECT_FALSE(model->has_stalled_transactions(&asked));
    EXPECT_EQ(asked, &h.m());
}

TEST(StallManager, ResumesThatMatchNothingChangeNothing) {
    harness_t h;
    h.m().set_stall_max(10);
    h.run({[&] {
               h.stall(true, 7, 1);
               // Same StreamID in the other world, so a match that ignored the world would wake
               // the wrong transaction.
               h.stall(false, 7, 2);
           },
           [&] {
               // Wrong world, wrong tag, the inhibited tag, auto retry of an unknown id.
               h.m().cmd_resume(false, 7, h.u().tags[1], stall_manager_t::retry);
               // The neighbouring tag belongs to nobody here, as the provider's sequence does not
               // count upwards. The cast keeps the sum within 16 bits.
               h.m().cmd_resume(true, 7, uint16_t(h.u().tags[1] + 1), stall_manager_t::retry);
               h.m().cmd_resume(true, 7, 0xFAFA, stall_manager_t::retry);
               // Transaction 2 is waiting, but as Secure. Asking for it as Non-secure must find
               // nothing.
               h.m().auto_retry(true, 2);
               // StreamID 8 has no stalled transaction, so terminating it must leave both on
               // StreamID 7 alone.
               h.m().cmd_stall_term(true, 8);
           }});
    EXPECT_EQ(h.u().results[1], -1);
    EXPECT_EQ(h.u().results[2], -1);
    EXPECT_EQ(h.m().stalled_count(), 2u);
}

TEST(StallManager, WakeInhibitedOnePicksTheSecondOfThree) {
    harness_t h;
    // With a limit of zero no count is below it, so all three transactions are inhibited.
    h.m().set_stall_max(0);
    // One stall per step fixes the order of the waiting list as 10, 11, 12.
    h.run({[&] { h.stall(true, 1, 10); }, [&] { h.stall(true, 2, 11); }, [&] { h.stall(true, 3, 12); },
           [&] {
               h.m().set_stall_max(8);
               // The index counts from zero, so 1 picks transaction 11. The other two stay asleep
               // even though the limit now has room for them, so raising it wakes nobody by
               // itself.
               h.m().wake_inhibited(1);
           }});
    EXPECT_EQ(h.u().results[10], -1);
    EXPECT_EQ(h.u().results[11], stall_manager_t::retry_stall_max_inhibited);
    EXPECT_EQ(h.u().results[12], -1);
}

TEST(StallManager, EachWayOutGivesItsResult) {
    struct row_t {
        const char* name;
        std::function<void(stall_manager_t&, std::map<uint64_t, uint16_t>&)> act;
        // The numbers are result values: 0 abandoned, 1 retry, 2 automatic retry, 5 terminated
        // with abort, 6 ended by CMD_STALL_TERM, 7 ended by SMMUEN clearing.
        std::map<uint64_t, int> expect;  // ids 1-3 Non-secure StreamID 5, 4-5 Non-secure 6, 6 Secure 5
    } rows[] = {
        {"CMD_STALL_TERM takes the StreamID's three",
         [](stall_manager_t& m, std::map<uint64_t, uint16_t>&) { m.cmd_stall_term(true, 5); },
         {{1, 6}, {2, 6}, {3, 6}, {4, -1}, {5, -1}, {6, -1}}},
        {"CMD_RESUME terminates one with an abort",
         [](stall_manager_t& m, std::map<uint64_t, uint16_t>& t) {
             m.cmd_resume(true, 6, t[5], stall_manager_t::terminate_abort);
         },
         {{1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, 5}, {6, -1}}},
        {"automatic retry by transaction id",
         [](stall_manager_t& m, std::map<uint64_t, uint16_t>&) { m.auto_retry(false, 6); },
         {{1, -1}, {2, -1}, {3, -1}, {4, -1}, {5, -1}, {6, 2}}},
        {"SMMUEN 1 to 0 ends one world",
         [](stall_manager_t& m, std::map<uint64_t, uint16_t>&) { m.smmuen_cleared(true); },
         {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, -1}}},
        {"a resumed retry still pending becomes an abort",
         [](stall_manager_t& m, std::map<uint64_t, uint16_t>& t) {
             // No pause separates these three calls, so the resumed fibers have not run when
             // SMMUEN clears. Transaction 4 changes from retry (1) to 7, while Secure transaction
             // 6 keeps its 1.
             m.cmd_resume(true, 6, t[4], stall_manager_t::retry);
             m.cmd_resume(false, 5, t[6], stall_manager_t::retry);
             m.smmuen_cleared(true);
         },
         {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 1}}},
        {"reset abandons everything",
         [](stall_manager_t& m, std::map<uint64_t, uint16_t>&) { m.reset(); },
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}},
    };
    const std::size_t n = sizeof rows / sizeof rows[0];
    // One manager per row, all in the same simulation, so the rows cannot disturb each other's
    // transactions.
    harness_t h(n);
    for (std::size_t k = 0; k < n; ++k)
        h.m(k).set_stall_max(100);
    h.run({[&] {
               for (std::size_t k = 0; k < n; ++k) {
                   for (uint64_t id : {1, 2, 3})
                       h.stall(true, 5, id, k);
                   for (uint64_t id : {4, 5})
                       h.stall(true, 6, id, k);
                   // Shares StreamID 5 with transactions 1 to 3 but is Secure, so commands aimed
                   // at the Non-secure stream must pass it by.
                   h.stall(false, 5, 6, k);
               }
           },
           [&] {
               // Acts on all managers in one step, before any woken fiber runs. The empty step
               // after it gives them time to finish.
               for (std::size_t k = 0; k < n; ++k)
                   rows[k].act(h.m(k), h.u(k).tags);
           },
           [&] {}});
    for (std::size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(rows[k].name);
        EXPECT_EQ(h.u(k).results, rows[k].expect);
        uint32_t waiting = 0;
        // Adds one for each transaction expected to keep waiting. The CMD_STALL_TERM row expects
        // three of six, so three tags must still be held.
        for (auto& e : rows[k].expect)
            waiting += e.second == -1;
        EXPECT_EQ(h.m(k).default_provider().held(), waiting) << "every tag of a resumed transaction is released";
        // No resume may be left recorded but undelivered once its fiber has returned.
        EXPECT_EQ(h.m(k).pending_count(), 0u);
    }
}

TEST(StallManager, TheManagerGoingEndsItsWaitersWithResultZero) {
    harness_t h;
    // A limit of one gives the first transaction a tag and inhibits the second, so the manager's
    // end is tried on both kinds of waiter.
    h.m().set_stall_max(1);
    h.run({[&] {
               h.stall(true, 1, 1);
               h.stall(true, 2, 2);
           },
           [&] { h.units[0]->m.reset(); }, [&] {}});
    // The manager no longer exists here, so only the unit's maps may be read. Calling h.m() would
    // dereference a null pointer.
    EXPECT_EQ(h.u().results[1], 0);
    EXPECT_EQ(h.u().results[2], 0);
}

TEST(StallManager, SourcesCarryTheirNamesAndResultValues) {
    stall_manager_t m;
    struct sink_t : trace_source_sink_if {
        std::vector<std::string> names;
        void add_source(mfw::EventSourceBase* s) override { names.push_back(s->getName()); }
    } sink;
    m.register_trace_sources(nullptr, &sink);
    // Compares the whole list, so the order of registration is checked along with the names.
    EXPECT_EQ(sink.names, (std::vector<std::string>{"ArchMsg.Warning.CMD_RESUME_no_transaction_resumed",
                                                    "stall_transaction_resuming", "stall_transaction",
                                                    "stall_transaction_inhibited_by_STALL_MAX"}));
    EXPECT_EQ(stall_sources::stall_result.count, 7u);
    // Index 6 is the last of seven pairs, so the index is not the result value: the same ending is
    // reported as 7 in the table above.
    EXPECT_STREQ(stall_sources::stall_result.pairs[6].name, "terminate-abort-by-SMMUEN-1-to-0");
}

// The SystemC library refers to sc_main, but the tests start from their own main, so this only
// satisfies the linker. Default visibility lets a shared library find it even when symbols are
// hidden by default.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
