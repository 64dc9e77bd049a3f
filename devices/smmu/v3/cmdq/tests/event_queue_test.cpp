// The event queue and its write state machine against the model's global errors: slot order,
// PROD one record per step, overflow, external aborts, lock-up, stashed stalls, sync points.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "smmuv3/arch_model.h"
#include "smmuv3/event_queue.h"

using namespace smmuv3;
using wsm_t = write_state_machine_t;

namespace {

// Software's memory for the queue, the work requests and the model's other answers.
struct system_t : eventq_to_system_if, queue_interrupt_if, event_observer_if {
    // Room for 64 records of four 64-bit words, so a queue of up to 2^6 slots never has two slots
    // sharing memory here.
    std::vector<uint64_t> memory = std::vector<uint64_t>(4 * 64);
    std::set<uint64_t> abort_ids;  // writes of these transactions abort
    // Assigned by request_queue_work, not ORed: a later request with 0 clears it, which is what
    // ends drain().
    uint32_t work = 0;
    std::vector<uint64_t> retried, written_ids;
    std::vector<std::pair<uint64_t, uint32_t>> lost;
    uint32_t syncs = 0, interrupts = 0;
    // -1 tells "never acknowledged" apart from an acknowledged false or true.
    int ack = -1;
    std::ostringstream errors;

    // Plays the bus write of one record. The masked byte offset becomes a word index, for example
    // 0x40 gives word 8, the start of slot 2. A false return reports the abort, and then neither
    // the memory nor written_ids changes, so written_ids holds the successful writes in the order
    // they were made.
    bool write_queue_entry(bool, uint64_t mask, uint64_t offset, const uint64_t* r, uint32_t bytes, uint64_t id,
                           bool) override {
        if (abort_ids.count(id))
            return false;
        std::memcpy(&memory[((offset & mask) / 8) % memory.size()], r, bytes);
        written_ids.push_back(id);
        return true;
    }
    void retry_stalled_transaction(bool, uint64_t id, uint32_t) override { retried.push_back(id); }
    void event_queue_synchronised(bool) override { ++syncs; }
    std::ostream* event_error_stream() override { return &errors; }
    void request_queue_work(bool, uint32_t bits) override { work = bits; }
    void set_eventqenack(bool, bool v) override { ack = v; }
    void raise() override { ++interrupts; }
    void event_lost(const pending_event_t& e, bool, uint32_t reason) override { lost.push_back({e.trans_id, reason}); }
    // The loss operation of each reason, by name; each still reaches event_lost.
    std::vector<std::string> loss_ops;
    // Logs the operation's name, then calls the base class by its qualified name. Without that
    // call event_lost would not be reached and lost would stay empty; an unqualified call would
    // come back here and recurse without end. The other loss operations below follow the same
    // pattern.
    void lost_draining(const pending_event_t& e, bool ns) override {
        loss_ops.push_back("lost_draining");
        event_observer_if::lost_draining(e, ns);
    }
    void lost_eventq_abt_err_active(const pending_event_t& e, bool ns) override {
        loss_ops.push_back("lost_eventq_abt_err_active");
        event_observer_if::lost_eventq_abt_err_active(e, ns);
    }
    void lost_eventqen_false(const pending_event_t& e, bool ns) override {
        loss_ops.push_back("lost_eventqen_false");
        event_observer_if::lost_eventqen_false(e, ns);
    }
    void lost_queue_full(const pending_event_t& e, bool ns) override {
        loss_ops.push_back("lost_queue_full");
        event_observer_if::lost_queue_full(e, ns);
    }
    void lost_prior_programming_error(const pending_event_t& e, bool ns) override {
        loss_ops.push_back("lost_prior_programming_error");
        event_observer_if::lost_prior_programming_error(e, ns);
    }
    void lost_debug_transaction(const pending_event_t& e, bool ns) override {
        loss_ops.push_back("lost_debug_transaction");
        event_observer_if::lost_debug_transaction(e, ns);
    }
    void lost_head_of_line_aborting(const pending_event_t& e, bool ns) override {
        loss_ops.push_back("lost_head_of_line_aborting");
        event_observer_if::lost_head_of_line_aborting(e, ns);
    }
};

// A queue wired to a real model's global errors and to the fake system. Members are destroyed in
// reverse order, so q goes before sys and the model, whose addresses it was given in connect().
struct rig_t {
    std::unique_ptr<smmuv3_arch_model_t> model = create_smmuv3_arch_model();
    system_t sys;
    eventq_t q{true};

    // The default of 2 gives four slots. Sizes above 6 would outgrow the slots in system_t::memory
    // and make records overwrite each other there.
    explicit rig_t(uint32_t log2size = 2) {
        model->configure_from_features(smmuv3_arch_features_if());
        model->reset();
        q.connect(&gerror(), &sys, &sys);
        q.set_event_observer(&sys);
        q.set_max_log2size(8);
        q.reset(true);
        q.set_log2size(log2size);
    }
    gerror_t& gerror() { return model->registers().gerror(true); }
    // Builds a record whose fields can be recognised later: the type in the low bits of word 0,
    // the id in its upper half (read back by id_in_slot), the stall flag in bit 31 of word 1, and
    // an address derived from the id, 0x3000 for id 3. An id with bit 63 set loses that bit in
    // word 0 but keeps it in trans_id.
    static pending_event_t event(uint64_t id, uint8_t type = 0x10, bool stall = false) {
        pending_event_t e;
        e.w[0] = type | (uint64_t(id) << 32);
        e.w[1] = stall ? uint64_t(1) << 31 : 0;
        e.w[2] = 0x1000 * id;
        e.trans_id = id;
        return e;
    }
    // Runs the requested work, one step at a time; answers the steps taken.
    uint32_t drain(uint32_t limit = 1000) {
        uint32_t steps = 0;
        // Ends when the queue last asked for no work. The limit keeps a queue that never stops
        // asking from hanging the test.
        for (; sys.work && steps < limit; ++steps) {
            // The mask leaves out OVFLG in bit 31, so a toggle of it is not mistaken for a move of
            // PROD.
            const uint32_t before = q.read_prod() & 0xFFFFF;
            q.do_work(sys.work, 1);
            const uint32_t after = q.read_prod() & 0xFFFFF;
            // The unsigned difference also catches a step backwards: from 2 to 1 gives 0xFFFFF,
            // which fails the check just as a jump of two records does.
            EXPECT_LE((after - before) & 0xFFFFF, 1u) << "PROD moves by one record per step at most";
        }
        return steps;
    }
    uint64_t id_in_slot(uint32_t slot) const { return sys.memory[slot * 4] >> 32; }
};

} // namespace

TEST(EventQueue, RecordsLandInSlotOrderAndPRODCoversThemOneByOne) {
    rig_t r;
    r.q.write_eventqen(true);
    EXPECT_EQ(r.sys.ack, 1);
    for (uint64_t id : {5, 6, 7})
        r.q.post_event(rig_t::event(id), true);
    EXPECT_EQ(r.q.read_prod(), 0u) << "posting writes nothing";
    r.drain();
    EXPECT_EQ(r.q.read_prod(), 3u);
    EXPECT_EQ(r.sys.interrupts, 1u) << "the queue went from empty to not empty once";
    // The slots are compared with the order in which the writes were made, not with the posting
    // order, which this test leaves open; the set below then checks that all three ids arrived.
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_EQ(r.id_in_slot(s), r.sys.written_ids[s]) << "slot " << s;
    EXPECT_EQ(std::set<uint64_t>(r.sys.written_ids.begin(), r.sys.written_ids.end()), (std::set<uint64_t>{5, 6, 7}));
    // All three events were posted with true, yet a single synchronisation answers for them.
    EXPECT_EQ(r.sys.syncs, 1u) << "the sync point passes once PROD covers the records";
}

// Each row puts a fresh queue into a state that refuses events, posts one, and expects exactly one
// loss with the matching reason and operation. Bit 63 of the id is what marks the second row's
// event as a debug transaction.
TEST(EventQueue, LossesCarryTheirReasons) {
    struct row_t {
        const char* name;
        std::function<void(rig_t&)> setup;
        uint64_t id;
        uint32_t reason;
        const char* operation;
    } rows[] = {
        {"disabled", [](rig_t&) {}, 1, wsm_t::eventqen_false, "lost_eventqen_false"},
        {"debug", [](rig_t& r) { r.q.write_eventqen(true); }, (uint64_t(1) << 63) | 1, wsm_t::debug_transaction,
         "lost_debug_transaction"},
        {"locked up",
         [](rig_t& r) {
             // CONS 0 with PROD 5 claims five records in a queue of four slots, so enabling locks
             // it up. The pointers have to be written first, because a PROD write while enabled
             // locks the queue up whatever its value.
             r.q.write_cons(0);
             r.q.write_prod(5);
             r.q.write_eventqen(true);
         },
         1, wsm_t::prior_programming_error, "lost_prior_programming_error"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        rig_t r;
        row.setup(r);
        r.q.post_event(rig_t::event(row.id), true);
        r.drain();
        ASSERT_EQ(r.sys.lost.size(), 1u);
        // The whole id is compared, so the debug row also checks that bit 63 survives as far as
        // event_lost.
        EXPECT_EQ(r.sys.lost[0], std::make_pair(row.id, row.reason));
        EXPECT_EQ(r.sys.loss_ops, std::vector<std::string>{row.operation});
        EXPECT_EQ(r.sys.syncs, 1u) << "a lost event releases the sync point at once";
    }
}

TEST(EventQueue, InconsistentPointersLockTheQueueUntilEVENTQENIsLowered) {
    rig_t r;
    // With four slots, 5 is the wrap bit (4) plus index 1. Against a CONS of 0 that makes 4 + 1 =
    // 5 records, one more than fits.
    r.q.write_prod(5);
    r.q.write_eventqen(true);
    EXPECT_TRUE(r.q.machine().locked_up());
    EXPECT_EQ(r.sys.errors.str(), "The programmer has enabled SMMU_CR0.EVENTQEN\n"
                                  "But the programmed CONS and PROD pointers are inconsistent:-\n"
                                  "      CONS.RD_and_RD_wrap : 0\n"
                                  "      PROD.WR_and_WR_wrap : 5\n"
                                  "      effective size      : 5\n"
                                  "which is larger than the queue size 4\n"
                                  "The model will now lock up until EVENTQEN is lowered.\n");
    r.q.write_eventqen(false);
    EXPECT_FALSE(r.q.machine().locked_up());
    EXPECT_EQ(r.sys.ack, 0);
    // Writing PROD while enabled stores it and locks up.
    r.q.write_prod(0);
    r.q.write_eventqen(true);
    // Drops the first lock-up's text, so the search below can only match what the next PROD write
    // prints.
    r.sys.errors.str("");
    // PROD 1 with CONS 0 would be a consistent pair, one record waiting. The lock-up therefore
    // comes from writing while enabled, not from the value.
    r.q.write_prod(1);
    EXPECT_TRUE(r.q.machine().locked_up());
    EXPECT_EQ(r.q.read_prod(), 1u);
    EXPECT_NE(r.sys.errors.str().find("whilst the event queue is active.\n"), std::string::npos);
}

// Events 1 and 2 fill both slots, and 3 and 4 are lost. Both losses are counted, but OVFLG may
// toggle only once while unacknowledged: a second toggle would cancel the first and leave bit 31
// clear.
TEST(EventQueue, OverflowTogglesOVFLGOnceUntilAcknowledged) {
    rig_t r(1);  // two slots
    r.q.write_eventqen(true);
    for (uint64_t id : {1, 2, 3, 4}) {
        r.q.post_event(rig_t::event(id), true);
        r.drain();
    }
    EXPECT_EQ(r.q.read_prod(), 0x80000002u) << "two written, OVFLG toggled once";
    EXPECT_EQ(r.q.machine().overflow_count(), 2u);
    EXPECT_EQ(r.sys.lost.size(), 2u);
    EXPECT_EQ(r.sys.loss_ops, (std::vector<std::string>{"lost_queue_full", "lost_queue_full"}));
    // The low bits move CONS to 2, which empties the queue, and bit 31 copies OVFLG, which
    // acknowledges the overflow.
    r.q.write_cons(0x80000002u);  // consume both, acknowledge
    EXPECT_EQ(r.q.machine().overflow_count(), 0u);
    r.q.post_event(rig_t::event(9), true);
    r.drain();
    // PROD goes from 2 to 3 while bit 31 stays set: an overflow is acknowledged by matching OVFLG
    // in CONS, not by clearing it in PROD.
    EXPECT_EQ(r.q.read_prod(), 0x80000003u) << "a new record after the acknowledgement";
}

TEST(EventQueue, AStallEventLostToAFullQueueIsStashedAndRetriedAfterCONS) {
    rig_t r(1);
    r.q.write_eventqen(true);
    r.q.post_event(rig_t::event(1), true);
    r.q.post_event(rig_t::event(2), true);
    r.drain();
    r.q.post_event(rig_t::event(3, 0x10, true), true);
    r.drain();
    EXPECT_EQ(r.q.machine().stashed(), 1u);
    EXPECT_EQ(r.q.machine().overflow_count(), 0u) << "a stashed stall is no overflow";
    EXPECT_TRUE(r.sys.retried.empty());
    // Frees one of the two slots. The retry is made inside this write, with no drain() needed, and
    // it hands the transaction's id back to the system.
    r.q.write_cons(1);
    EXPECT_EQ(r.sys.retried, std::vector<uint64_t>{3});
    EXPECT_EQ(r.q.machine().stashed(), 0u);
    // The model's name for the retry reaches the same operation.
    static_cast<eventq_to_system_if&>(r.sys).stall_terminated(true, 7);
    EXPECT_EQ(r.sys.retried, (std::vector<uint64_t>{3, 7}));
}

TEST(EventQueue, AnAbortedWriteRaisesEVENTQ_ABT_ERRAfterTheDrain) {
    rig_t r;
    r.q.write_eventqen(true);
    // Only event 1 is really reported as an aborted write. Its abort raises the global error, and
    // events 2 and 3 are then lost to the active error.
    r.sys.abort_ids = {1, 2, 3};
    for (uint64_t id : {1, 2, 3})
        r.q.post_event(rig_t::event(id), false);
    r.drain();
    EXPECT_TRUE(r.gerror().active(gerror_t::EVENTQ_ABT_ERR));
    ASSERT_EQ(r.sys.lost.size(), 3u);
    EXPECT_EQ(r.sys.lost[0].second, wsm_t::is_head_of_line_aborting);
    EXPECT_EQ(r.sys.loss_ops[0], "lost_head_of_line_aborting");
    EXPECT_EQ(r.sys.loss_ops[1], "lost_eventq_abt_err_active");
    // One write at a time: the error is raised as soon as the aborted one retires.
    EXPECT_EQ(r.sys.lost[1].second, wsm_t::eventq_abt_err_active);
    EXPECT_EQ(r.sys.lost[2].second, wsm_t::eventq_abt_err_active);
    EXPECT_EQ(r.q.read_prod(), 0u) << "PROD never moves over lost records";
    // There is no drain() before the check: while the error is active, posting itself discards the
    // event.
    r.q.post_event(rig_t::event(4), true);
    EXPECT_EQ(r.sys.lost.back(), std::make_pair(uint64_t(4), uint32_t(wsm_t::eventq_abt_err_active)));
    // Software acknowledges through GERRORN; the queue writes again.
    r.sys.abort_ids.clear();
    // An error is active while its GERROR and GERRORN bits differ, so writing GERROR's own value
    // back acknowledges every active error at once.
    r.gerror().write_gerrorn(r.gerror().gerror());
    r.q.post_event(rig_t::event(5), true);
    r.drain();
    EXPECT_EQ(r.q.read_prod(), 1u);
}

// Drives the state machine directly to have three writes in flight together, which drain() does
// not produce. Records finish in the order 12, 10, 11 but retire oldest first, and the error waits
// until the last write is done. Records 11 and 12 are lost although their own writes succeeded.
TEST(WriteStateMachine, AnAbortInTheOldestOfThreeDropsTheOthersWhenTheyFinish) {
    rig_t r;
    wsm_t& m = r.q.machine();
    r.q.write_eventqen(true);
    wsm_t::event_write_request_t q[3];
    for (uint64_t i = 0; i < 3; ++i) {
        q[i].event = rig_t::event(10 + i);
        ASSERT_EQ(m.allocate_or_discard(q[i], false), 2u);
    }
    EXPECT_TRUE(m.complete_write(q[2], false));
    EXPECT_EQ(m.written_prod(), 0u) << "a later record finishing first is not retired";
    // True although the write aborted: the result says that the completion was accepted, not that
    // the record landed. It is false for a write abandoned by a reset, as the next test shows.
    EXPECT_TRUE(m.complete_write(q[0], true));
    EXPECT_FALSE(r.gerror().active(gerror_t::EVENTQ_ABT_ERR)) << "one write is still in flight";
    EXPECT_TRUE(m.complete_write(q[1], false));
    EXPECT_TRUE(r.gerror().active(gerror_t::EVENTQ_ABT_ERR));
    EXPECT_EQ(r.sys.lost, (std::vector<std::pair<uint64_t, uint32_t>>{{10, wsm_t::is_head_of_line_aborting},
                                                                      {11, wsm_t::draining_to_report_eventq_abt_err},
                                                                      {12, wsm_t::draining_to_report_eventq_abt_err}}));
    // With nothing left in flight, the allocation position and the written position agree again.
    EXPECT_EQ(m.written_prod(), m.wr());
}

// The request was allocated before the reset, so its late completion must be refused; accepting it
// would retire a record the reset queue does not know.
TEST(WriteStateMachine, AResetDuringAWriteAbandonsIt) {
    rig_t r;
    r.q.write_eventqen(true);
    wsm_t::event_write_request_t q;
    q.event = rig_t::event(1);
    ASSERT_EQ(r.q.machine().allocate_or_discard(q, false), 2u);
    r.q.reset(true);
    EXPECT_FALSE(r.q.machine().complete_write(q, false));
}

TEST(EventQueue, ACmdSyncWaitsForPRODToCoverTheRecordsBeforeIt) {
    rig_t r;
    r.q.cmd_sync_arrived();
    EXPECT_EQ(r.sys.syncs, 1u) << "nothing pending: synchronised at once";
    r.q.write_eventqen(true);
    r.q.post_event(rig_t::event(1), false);
    r.q.post_event(rig_t::event(2), false);
    r.q.cmd_sync_arrived();
    EXPECT_EQ(r.sys.syncs, 1u);
    // Indexed by PROD, each entry keeps the count after the last step taken at that value. There
    // is room for PROD 0 to 2, enough for the two records posted; posting more needs a larger
    // array.
    uint32_t syncs_at_prod[3] = {0, 0, 0};
    while (r.sys.work) {
        // Steps by hand instead of through drain(), because the synchronisation count has to be
        // sampled after each step.
        r.q.do_work(r.sys.work, 1);
        syncs_at_prod[r.q.read_prod() & 3] = r.sys.syncs;
    }
    EXPECT_EQ(syncs_at_prod[1], 1u) << "one of two records visible";
    EXPECT_EQ(syncs_at_prod[2], 2u);
}

TEST(EventQueue, PrintsARecordWithItsIdAndCounterName) {
    pending_event_t e = rig_t::event(3);
    std::ostringstream os;
    print_event(os, e);
    EXPECT_EQ(os.str(), "(F_TRANSLATION:[ num_F_TRANSLATION SSV:0 SubstreamID:0 StreamID:sid:3 STAG:0 Stall:0 PnU:0 "
                        "InD:0 RnW:0 S2:0 NSIPA:0 CLASS:fault_CD IMPDEF_16:0 InputAddr:0x0000000000003000 "
                        "IPA_47_12:0x000000000[000] IPA_51_12:0x0000000000[000] ])"
                        "[trans_id:3 num_F_TRANSLATION 0x0000000300000010 0x0000000000000000 "
                        "0x0000000000003000 0x0000000000000000]");
    // Bit 63 changes the label to trans_id_dbg and is not printed as part of the number, which
    // stays 3.
    e.trans_id |= uint64_t(1) << 63;
    e.flag2 = 1;
    e.w[0] = 0x7F;
    os.str("");
    print_event(os, e);
    // The 47 characters end inside the counter's placeholder name, so the text after that point is
    // not fixed by this test.
    EXPECT_EQ(os.str().substr(0, 47), "(unknown event number)[trans_id_dbg:3 TA <unkno");
    // The queue's counter name of code 38; the record printer keeps its own FaultNum name.
    e = rig_t::event(3, 0x26);
    os.str("");
    print_event(os, e);
    // The leading bracket closes the record printer's part, so the match can only be the counter
    // name in the queue's own part.
    EXPECT_NE(os.str().find(")[trans_id:3 num_F_RPF 0x0000000300000026 "), std::string::npos) << os.str();
}

TEST(EventQueue, SourcesTakeTheQueuesPrefix) {
    eventq_t s(false);
    // The sources get their names even when there is no component to register them with.
    mfw::ComponentTrace* none = nullptr;
    s.register_trace_sources(none);
    EXPECT_STREQ(s.machine().tracer().pending.getName(), "s_eventq_pending_event_records");
    EXPECT_STREQ(s.machine().tracer().unhazarded.getName(), "s_eventq_cmd_sync_unhazarded");
    EXPECT_STREQ(s.machine().tracer().raising_abt_err.getName(), "s_eventq_raising_eventq_abt_err");
}

// release_event_hazards is the queue's synchronisation by security index.
TEST(EventQueue, ReleasingEventHazardsSynchronisesTheQueue) {
    rig_t r;
    // Compared as a difference, so the test does not depend on synchronisations made while the rig
    // was being set up.
    const uint32_t before = r.sys.syncs;
    r.sys.release_event_hazards(1);
    EXPECT_EQ(r.sys.syncs, before + 1);
}
