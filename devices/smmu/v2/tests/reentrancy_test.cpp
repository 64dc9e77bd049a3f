// The reentrancy controller: what a fiber meets when it takes control back, the revokes held
// while a fiber runs, and the invalidation queues a walk in flight holds, with the real queues
// and conditions.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "smmu/random.h"
#include "smmu/wait_and_signal.h"
#include "smmuv2/reentrancy.h"

using namespace SMMU;
using guard_t = reentrancy_controller_t::fiber_gains_control;
using record_t = reentrancy_controller_t::release_record_t;

namespace {

// -1: regained without an unwind; else the unwind's code.
int regain(reentrancy_controller_t& c, record_t& r) {
    // The record has to be the one passed to release_control for the same wait. Turning the unwind
    // into a number lets a test compare both outcomes with one EXPECT_EQ: in the cases below 1
    // goes with a requested replay and 4 with a reset, so neither collides with -1.
    try {
        c.regain_control(r);
    } catch (const unwind_exception& e) {
        return int(e.code);
    }
    return -1;
}

// One row of the table: what runs between a guard's release_control and its regain_control, and
// what the guard then meets. The kind is handed to release_control and is also the phase expected
// during the wait; replay_requested is the controller's flag once control is back.
struct regain_case_t {
    const char* what;
    std::function<void(reentrancy_controller_t&, guard_t&)> meanwhile;
    uint32_t kind;
    int code;
    bool replay_requested;
};

TEST(ReentrancyController, WhatAFiberMeetsWhenItTakesControlBack) {
    // The rows pair the two kinds of wait. An entry by another guard unwinds a kind 1 wait with 1
    // but leaves a kind 2 wait alone, while a reset unwinds both with 4.
    const regain_case_t cases[] = {
        {"nothing happened", [](reentrancy_controller_t&, guard_t&) {}, 1, -1, false},
        {"a register access entered",
         [](reentrancy_controller_t& c, guard_t&) { guard_t g(c, reentrancy_controller_t::kRegisterAccess); }, 1, 1, true},
        {"its conditions were revoked", [](reentrancy_controller_t&, guard_t& g) { g.notify_revoke(); }, 1, 1, true},
        {"its conditions were revoked, by the guard's name",
         [](reentrancy_controller_t&, guard_t& g) { g.conditions_revoked(); }, 1, 1, true},
        {"a reset ran", [](reentrancy_controller_t& c, guard_t&) { c.end_of_reset(); }, 1, 4, false},
        {"a reset ran after a replay was asked for",
         [](reentrancy_controller_t& c, guard_t&) {
             // A second transaction is made to replay inside the first one's wait, which raises
             // the request flag before the reset. The first guard then meets 4, not 1, and the
             // flag is still set: neither the reset nor the unwind takes back the earlier request.
             record_t other;
             guard_t g(c, reentrancy_controller_t::kTransaction);
             c.release_control(other, 1);
             guard_t h(c, reentrancy_controller_t::kRegisterAccess);
             EXPECT_EQ(regain(c, other), 1);
             c.end_of_reset();
         },
         1, 4, true},
        {"a stall wait while another entered",
         [](reentrancy_controller_t& c, guard_t&) { guard_t g(c, reentrancy_controller_t::kRegisterAccess); }, 2, -1, false},
        {"a stall wait across a reset", [](reentrancy_controller_t& c, guard_t&) { c.end_of_reset(); }, 2, 4, false},
    };
    for (const regain_case_t& k : cases) {
        SCOPED_TRACE(k.what);
        // A new controller for each row, because a replay request left by one row would falsify
        // the flag expected in the next.
        reentrancy_controller_t c;
        guard_t g(c, reentrancy_controller_t::kTransaction);
        record_t r;
        c.release_control(r, k.kind);
        EXPECT_EQ(c.in_control(), nullptr);
        EXPECT_EQ(c.trace_allocator.store, nullptr);
        EXPECT_EQ(g.phase(), k.kind);
        k.meanwhile(c, g);
        EXPECT_EQ(regain(c, r), k.code);
        // These checks also run in the rows where regain_control threw, so control, the store
        // binding and phase 0 must be restored before the unwind leaves it.
        EXPECT_EQ(c.in_control(), &g);
        EXPECT_EQ(c.trace_allocator.store, &g.store());
        EXPECT_EQ(g.phase(), 0u);
        EXPECT_EQ(c.replay_requested(), k.replay_requested);
    }
}

TEST(ReentrancyController, NestedEntriesCountAndTransactionsAreListedNewestFirst) {
    reentrancy_controller_t c;
    {
        guard_t a(c, reentrancy_controller_t::kTransaction);
        record_t r;
        c.release_control(r, 1);
        guard_t b(c, reentrancy_controller_t::kTransaction);
        EXPECT_EQ(c.newest_walk(), &b);
        EXPECT_EQ(c.walk_count(), 2u);
        // A stalled transaction holds up nobody.
        record_t s;
        // A wait of kind 2 takes b off the walk list although its guard is still alive: the count
        // goes from 2 to 1 and the newest walk falls back to a, whose kind 1 wait keeps it listed.
        c.release_control(s, 2);
        EXPECT_EQ(c.walk_count(), 1u);
        EXPECT_EQ(c.newest_walk(), &a);
        {
            guard_t reg(c, reentrancy_controller_t::kRegisterAccess);
            guard_t dbg(c, reentrancy_controller_t::kDebugRegisterAccess);
            // Only the two register guards make up this depth; the waiting transactions add
            // nothing, as the 0 after the block shows.
            EXPECT_EQ(c.nesting_depth(), 2);
            EXPECT_EQ(c.walk_count(), 1u) << "only transactions are walks";
        }
        EXPECT_EQ(c.nesting_depth(), 0);
        EXPECT_EQ(regain(c, s), -1) << "a stall wait is never replayed";
        EXPECT_EQ(c.walk_count(), 2u);
        EXPECT_EQ(c.newest_walk(), &b);
    }
    // The first guard never regained control, yet its end must still take it off the list.
    EXPECT_EQ(c.walk_count(), 0u);
}

TEST(ReentrancyController, RandomReplaysLetOneCleanResumptionInAHundredThrough) {
    for (uint32_t seed : {1u, 7u, 0xC0FFEEu}) {
        SCOPED_TRACE(seed);
        reentrancy_controller_t c;
        c.set_random_replays(seed);
        // The mirror starts from the same seed and is drawn once per resumption, so it stays in
        // step only while the controller also draws exactly once per regain_control. An extra draw
        // on either side would shift every later expectation.
        uint64_t mirror = rand48_seed_state(seed);
        unsigned through = 0;
        for (int i = 0; i < 1000; ++i) {
            guard_t g(c, reentrancy_controller_t::kTransaction);
            record_t r;
            c.release_control(r, 1);
            // Remainders 0 to 98 force a replay although nothing happened during the wait; only 99
            // lets the resumption through. Over 1000 rounds that is about 10, well under the bound
            // of 40 checked below.
            const bool expected_through = random32(mirror) % 100 == 99;
            const int code = regain(c, r);
            EXPECT_EQ(code, expected_through ? -1 : 1) << i;
            through += code == -1;
            // The controller is shared by all the rounds, so the request raised by one is dropped
            // before the next.
            c.clear_replay_request();
        }
        EXPECT_LT(through, 40u);
    }
}

// A queue's waiter, told each time the queue drains.
struct drained_t : ptw_and_zombie_hazards_dropped_if {
    std::vector<uint32_t> queues;
    void ptw_and_zombie_hazards_dropped(uint32_t n) override { queues.push_back(n); }
};

TEST(ReentrancyController, AWalkInFlightHoldsEachCommittedQueueOnce) {
    tlb_invalidation_command_queues_t queues(2);
    drained_t drained;
    reentrancy_controller_t c;
    c.set_invalidation_queues(&queues);
    {
        guard_t a(c, reentrancy_controller_t::kTransaction);
        record_t r;
        c.release_control(r, 1);
        guard_t b(c, reentrancy_controller_t::kTransaction);
        // Both walks are in flight here, a waiting with kind 1 and b in control, so one call holds
        // the queue for each of them. The repeated call adds nothing, and the count stays at 2.
        c.attach_ptw(3);
        c.attach_ptw(3);
        EXPECT_EQ(queues.size(), 4u) << "the collection grows to the queue named";
        EXPECT_EQ(queues.queue(3).hazard_count(), 2u) << "one per walk, however often committed";
        // 17 queues: every one held once by each walk.
        for (uint32_t n = 4; n < 21; ++n)
            c.attach_ptw(n);
        for (uint32_t n = 4; n < 21; ++n)
            ASSERT_EQ(queues.queue(n).hazard_count(), 2u) << n;
        for (uint32_t n = 3; n < 21; ++n)
            queues.queue(n).set_notifiee(&drained);
        // A walk that stalls lets go at once.
        record_t s;
        // The stall gives up b's holds on all 18 queues, taking each from 2 to 1. The holds of a
        // remain, so no queue drains and no waiter is told yet.
        c.release_control(s, 2);
        EXPECT_EQ(queues.queue(3).hazard_count(), 1u);
        EXPECT_EQ(regain(c, s), -1);
        EXPECT_EQ(queues.queue(3).hazard_count(), 1u) << "a resumed stall holds nothing committed before";
        EXPECT_TRUE(drained.queues.empty());
    }
    for (uint32_t n = 3; n < 21; ++n)
        EXPECT_EQ(queues.queue(n).hazard_count(), 0u) << n;
    std::vector<uint32_t> newest_first;
    // The test compares before it decrements, so the body sees 20 down to 3 and the unsigned
    // counter never wraps. Guard b is destroyed first but holds nothing since its stall; the order
    // therefore comes from a letting go of its queues in reverse.
    for (uint32_t n = 21; n-- > 3;)
        newest_first.push_back(n);
    EXPECT_EQ(drained.queues, newest_first) << "each queue told once when its last walk ended, the last attached first";
}

TEST(ReentrancyController, AResetReleasesTheWalksQueuesOnceOnly) {
    tlb_invalidation_command_queues_t queues(4);
    reentrancy_controller_t c;
    c.set_invalidation_queues(&queues);
    {
        guard_t a(c, reentrancy_controller_t::kTransaction);
        c.attach_ptw(1);
        EXPECT_EQ(queues.queue(1).hazard_count(), 1u);
        // The new generation zeroes the counts while the walk is still alive. The walk's own note
        // of queue 1 has to lapse with it, or its end would decrement a count that is already 0;
        // queue 2, attached afterwards, is released in the normal way.
        queues.new_generation();
        EXPECT_EQ(queues.queue(1).hazard_count(), 0u);
        c.attach_ptw(2);
        EXPECT_EQ(queues.queue(2).hazard_count(), 1u) << "still in flight: held what is committed after the reset";
        EXPECT_EQ(queues.queue(1).hazard_count(), 0u);
    }
    EXPECT_EQ(queues.queue(1).hazard_count(), 0u) << "the ended walk decrements nothing after the reset";
    EXPECT_EQ(queues.queue(2).hazard_count(), 0u);
}

struct register_condition_t : condition_t {
    std::ostream& print(std::ostream& os) const override { return os << "register"; }
};

TEST(ReentrancyController, RevokesWaitForTheFiberInControlToLetGo) {
    reentrancy_controller_t c;
    register_condition_t cell;
    conditions_t built;
    // The set names the controller as the place where revokes of its conditions are held back;
    // whether one is deferred then depends on a guard being in control at that moment.
    built.deferral_owner = &c;
    built.add(cell);
    // Nobody in control: finished at once.
    cell.revoke();
    EXPECT_EQ(c.deferred_count(), 0u);
    EXPECT_TRUE(cell.is_revoked());
    built.clear();
    register_condition_t second;
    conditions_t more;
    more.deferral_owner = &c;
    more.add(second);
    {
        guard_t g(c, reentrancy_controller_t::kTransaction);
        more.revoke_notifiee = &g;
        second.revoke();
        EXPECT_EQ(c.deferred_count(), 1u) << "held while the fiber runs";
        EXPECT_FALSE(g.revoked()) << "the fiber in control sees its own revokes";
        record_t r;
        c.release_control(r, 1);
        EXPECT_EQ(c.deferred_count(), 0u) << "finished when it gives up control";
        // In the table a revoke notified during the wait unwinds with 1. This one was made by the
        // fiber itself and finished as it let go, so it asks for no replay.
        EXPECT_EQ(regain(c, r), -1);
    }
    more.clear();
}

// A pool that only logs: creating a signal adds "new " and its name, signalling adds "signal", and
// waits return at once so that no test can block.
struct pool_double_t : wait_and_signal_if {
    std::vector<std::string> signals;
    std::vector<std::unique_ptr<char>> storage;
    void signal(pool_signal_t*) override { signals.push_back("signal"); }
    pool_signal_t* new_signal(const std::string& name) override {
        signals.push_back("new " + name);
        // Each signal is the address of its own heap byte, used as an opaque handle and never read
        // as a pool_signal_t. The vector owns the bytes; when it grows it moves the pointers, not
        // the bytes, so handles already given out stay valid.
        storage.emplace_back(new char);
        return reinterpret_cast<pool_signal_t*>(storage.back().get());
    }
    void wait(pool_signal_t*) override {}
    void wait_ticks(uint32_t, run_from_scheduler_if*) override {}
    void spawn(run_from_scheduler_if*, void*, const uint64_t*, void*) override {}
    uint64_t now() override { return 0; }
};

TEST(ReentrancyController, TheFirstPoolKeepsTheDvmCompletionSignal) {
    reentrancy_controller_t c;
    pool_double_t first, second;
    c.bind_wait_and_signal(&first);
    // Binding a second pool changes last_pool alone: the completion signal is created once, in the
    // first pool, and later signals go there too.
    c.bind_wait_and_signal(&second);
    EXPECT_EQ(c.bound_pool(), &first);
    EXPECT_EQ(c.last_pool(), &second);
    EXPECT_EQ(first.signals, (std::vector<std::string>{"new dvm_complete"}));
    EXPECT_TRUE(second.signals.empty());
    c.ptw_and_zombie_hazards_dropped(0);
    c.end_of_reset();
    // Three entries: the creation logged at the first bind, then one signal for the drained queue
    // and one for the reset.
    EXPECT_EQ(first.signals.size(), 3u) << "a drained queue and the end of a reset signal it";
    EXPECT_EQ(c.reset_count(), 1u);
    EXPECT_EQ(c.last_reset_generation(), c.control_generation());
}

}  // namespace
