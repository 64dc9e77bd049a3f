/*
 * Models an SMMUv3 Event Queue, from a posted event to the moment software can see it through
 * PROD. eventq_t keeps pending events in two lists, so that a CMD_SYNC can wait for those before
 * it, picks among them at random and writes the record through the system interface.
 * write_state_machine_t owns the pointers: it allocates a slot, retires finished writes in order
 * and then publishes them, so the allocated index leads the written one, which leads the
 * programmer's. Register writes and posted events lead to reschedule(), which requests the next
 * work step. The tables at the top describe the trace sources.
 */
#include "smmuv3/event_queue.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pv/drand48.h"
#include "smmu/printers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/transaction.h"

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::make_row;
using SMMU::trace_field_row_t;
using SMMU::trace_source_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

// ---- the trace sources as rows ------------------------------------------------------------------

namespace {
// Numbered like loss_t. allocate_or_discard() picks the reason and discard_event() uses the same
// number to index its table of observer callbacks, so a new reason needs an entry in all three
// places.
const value_name_t k_loss[] = {
    {0, "draining_to_report_eventq_abt_err"}, {1, "eventq_abt_err_active"}, {2, "eventqen_false"},
    {3, "queue_full"}, {4, "prior_programming_error"}, {5, "debug_transaction"}, {6, "is_head_of_line_aborting"},
};
// about() returns these numbers as bare literals, so the two have to change together.
const value_name_t k_state[] = {
    {0, "ok"}, {1, "ok_not_empty"}, {2, "ok_full"}, {3, "marked_as_having an overflow"},
    {4, "prod_and_cons_inconsistent"},
};
// mem_prod marks a move of written_.prod, before software can see the record. prog_prod marks PROD
// being moved by the model, while prog_write_prod and prog_write_cons mark a register write.
const value_name_t k_what[] = {
    {0, "prog_prod"}, {1, "prog_cons"}, {2, "prog_write_prod"}, {3, "prog_write_cons"}, {4, "mem_prod"},
};
// auto_retry_stashed_stalls() passes 1 from this table as a bare number, to the trace and to the
// system interface, so the numbering has to stay as it is.
const value_name_t k_retry[] = {{0, "deduped_behind_resuming_transaction"}, {1, "eventq_became_writeable"}};
// Keyed by the event number in decimal: F_TRANSLATION, tested as 0x10 in same_event(), is 16 here.
// print_event() searches this table too and prints <unknown> for a number that has no entry.
const value_name_t k_event_code[] = {
    {1, "num_F_UUT"}, {2, "num_C_BAD_STREAMID"}, {3, "num_F_STE_FETCH"}, {4, "num_C_BAD_STE"},
    {5, "num_F_BAD_ATS_TREQ"}, {6, "num_F_STREAM_DISABLED"}, {7, "num_F_TRANSL_FORBIDDEN"},
    {8, "num_C_BAD_SUBSTREAMID"}, {9, "num_F_CD_FETCH"}, {10, "num_C_BAD_CD"}, {11, "num_F_WALK_EABT"},
    {16, "num_F_TRANSLATION"}, {17, "num_F_ADDR_SIZE"}, {18, "num_F_ACCESS"}, {19, "num_F_PERMISSION"},
    {32, "num_F_TLB_CONFLICT"}, {33, "num_F_CFG_CONFLICT"}, {36, "num_E_PAGE_REQUEST"},
    {37, "num_F_VMS_FETCH"}, {38, "num_F_RPF"},
};
const value_name_t k_removal[] = {{0, "head_of_line"}, {1, "head_of_line_and_aborting"}, {2, "behind_aborting_event"}};
} // namespace

namespace eventq_sources {
// The field rows below keep the addresses of these lists, so the lists need static lifetime.
const value_list_t event_code = list_of(k_event_code), loss_reason = list_of(k_loss),
                   queue_state = list_of(k_state), what_changed = list_of(k_what), retry_reason = list_of(k_retry),
                   removal_reason = list_of(k_removal);
namespace {
constexpr const char* kTid = "The transaction id that this corresponds to.";
constexpr const char* kTidGen = "Transaction ID that generated this event.";
constexpr const char* kProdW = "The PROD pointer (without wrap) that this event will be written to.";
constexpr const char* kThrown = "Event code that was thrown away.";
constexpr const char* kStall = "Describes an event for a stalled transaction.";
constexpr const char* kReason = "The reason the record was lost.";
// Matches the w[0] to w[3] arguments that close the fire() calls of the tables using it.
#define SMMUV3_DWORDS                                                                                       \
    {"dword0", field_kind::u64, "Double word 0 of event."}, {"dword1", field_kind::u64, "Double word 1 of event."}, \
        {"dword2", field_kind::u64, "Double word 2 of event."}, {"dword3", field_kind::u64, "Double word 3 of event."}
// Field order is the argument order of the matching fire() call: here the id, the sync flag, the
// type and then the four words. A field added to or moved in one of these tables needs the same
// change at the call.
const trace_field_row_t f_pending[] = {
    {"trans_id", field_kind::u64, kTid},
    {"is_prior_set", field_kind::boolean,
     "The transaction forms part of the prior set of a CMD_SYNC that have to become visible (or thrown away if "
     "necessary) before the CMD_SYNC can complete"},
    {"event", field_kind::enum8, "Event code.", &event_code},
    SMMUV3_DWORDS,
};
const trace_field_row_t f_lost[] = {
    {"trans_id", field_kind::u64, kTid},
    {"reason", field_kind::enum8, kReason, &loss_reason},
    {"event", field_kind::enum8, kThrown, &event_code},
    {"prod", field_kind::u32, "The PROD index of the event if appropriate or ~0u otherwise."},
    SMMUV3_DWORDS,
};
const trace_field_row_t f_stashing[] = {
    {"trans_id", field_kind::u64, kTid},
    {"reason", field_kind::enum8, kReason, &loss_reason},
    {"event", field_kind::enum8, kThrown, &event_code},
    SMMUV3_DWORDS,
};
// CONS comes before PROD here, while f_prod_cons has PROD first. fire_eventqen() and
// fire_prod_cons() pass rd_ and wr_ in the matching order.
const trace_field_row_t f_eventqen[] = {
    {"eventqen", field_kind::boolean, "EVENTQEN."},
    {"eventqenack", field_kind::boolean, "EVENTQENACK."},
    {"cons_incl_wrap", field_kind::u32, "The CONS pointer (including wrap bits)."},
    {"prod_incl_wrap", field_kind::u32, "The PROD pointer (including wrap bits)."},
    {"about", field_kind::enum32, "Some more information about the queue state.", &queue_state},
};
const trace_field_row_t f_overflow[] = {
    {"count_of_events_lost_due_to_overflow", field_kind::u32,
     "This is the number of events that were lost because the event queue was full. This does not include any "
     "lost because of an EVENTQ_ABT_ERR."},
    {"bad", field_kind::boolean,
     "If true then the programmer has attempted to acknowledge an overflow condition that didn't exist."},
};
const trace_field_row_t f_prod_cons[] = {
    {"prog_prod", field_kind::u32, "The programmer-visible PROD pointer."},
    {"prog_cons", field_kind::u32, "The programmer-visible CONS pointer."},
    {"num_events_available", field_kind::u32, "The number of events available to the programmer."},
    {"mem_prod", field_kind::u32, "The PROD pointer value for all records that are visible in the memory."},
    {"what", field_kind::enum8, "What changed?", &what_changed},
};
const trace_field_row_t f_external_abort[] = {
    {"trans_id", field_kind::u64, "The transaction id that produced the event record that aborted."},
    {"prod", field_kind::u32, "The prod pointer (excluding wrap bit) of the event record that aborted."},
};
const trace_field_row_t f_auto_retry[] = {
    {"trans_id", field_kind::u64, "Transaction id of the auto-retried transaction."},
    {"why", field_kind::enum8, "Why the transaction retried.", &retry_reason},
};
const trace_field_row_t f_write[] = {
    {"trans_id", field_kind::u64, kTidGen}, {"prod", field_kind::u32, kProdW},
    {"event", field_kind::enum8, kThrown, &event_code}, {"stall_event", field_kind::boolean, kStall},
    SMMUV3_DWORDS,
};
const trace_field_row_t f_visible[] = {
    {"trans_id", field_kind::u64, kTidGen}, {"prod", field_kind::u32, kProdW},
    {"event", field_kind::enum8, kThrown, &event_code}, {"stall_event", field_kind::boolean, kStall},
    {"abort", field_kind::boolean, "The write aborted."}, SMMUV3_DWORDS,
};
#undef SMMUV3_DWORDS
const trace_field_row_t f_adding[] = {{"trans_id", field_kind::u64, "The transaction id that caused the event."}};
const trace_field_row_t f_removing[] = {
    {"trans_id", field_kind::u64, "The transaction id that caused the event."},
    {"reason", field_kind::enum8, "The reason the event was removed.", &removal_reason},
    {"prod", field_kind::u32,
     "The prod index (no wrap bit) that must become visible to the programmer to see this record.  If not "
     "head_of_line then the record will not become visible and this field is meaningless."},
};
// Filled from settle_target_ and wr_. The two may differ, because one step of wr_ can carry it
// past the target.
const trace_field_row_t f_unhazarded[] = {
    {"prod_incl_wrap", field_kind::u32, "The prod index including wrap bit that was required to become visible."},
    {"prog_prod_incl_wrap", field_kind::u32, "The current programmer-visible prod including wrap bit."},
};
} // namespace
const trace_source_row_t pending_event_records = make_row(
    "pending_event_records",
    "Event records that are pending to be dealt with by the eventq state machine.\nA specific event can be traced "
    "multiple times if it becomes part of the prior\nset of transactions of a CMD_SYNC that has to complete before "
    "the CMD_SYNC\nis allowed to be completed.",
    f_pending);
const trace_source_row_t lost_event_records =
    make_row("lost_event_records", "Event records that are lost and never record appear on this trace.", f_lost);
const trace_source_row_t stashing_for_auto_retry =
    make_row("stashing_unreported_stalled_transaction_for_auto_retry",
             "A stall event record would have been lost, instead it is stashed away to auto-retry when it can.",
             f_stashing);
const trace_source_row_t eventqen_and_eventqenack = make_row(
    "eventqen_and_eventqenack", "Trace the values of EVENTQEN and EVENTQENACK as they change.", f_eventqen);
const trace_source_row_t overflow_acknowledged = make_row(
    "overflow_acknowledged",
    "When events are lost then they appear on the eventq_lost_event_records_* trace. This will activate the "
    "overflow flag in the corresponding SMMU_s_EVENTQ_PROD register. Software can then acknowledge that flag using "
    "the overflow acknowledge flag in SMMU_s_EVENTQ_CONS.",
    f_overflow);
const trace_source_row_t prod_cons_updated =
    make_row("prod_cons_updated",
             "This records when the programmer visible PROD/CONS pointer is updated. More can be visible in memory "
             "than are advertised in the programmer-visible PROD pointer. This also traces the latest PROD that "
             "could have been advertised.",
             f_prod_cons);
const trace_source_row_t external_abort = make_row(
    "external_abort",
    "A particular eventq record got an external abort. The event will subsequently appear in the "
    "ns/s_eventq_lost_event_records trace.",
    f_external_abort);
const trace_source_row_t auto_retry_stalled_transaction = make_row(
    "auto_retry_stalled_transaction",
    "A transaction that was stalled but not yet reported on the Event Queue was retried. The retry can happen if "
    "the transaction didn't write because it was de-duplicated behind a reported stalling transaction and that "
    "stalling transaction was CMD_RESUMEd, or if the queue was unwriteable and the queue is now writeable.",
    f_auto_retry);
const trace_source_row_t write_event = make_row("write_event", "An event is committed to being written.", f_write);
const trace_source_row_t write_event_visible_in_memory =
    make_row("write_event_visible_in_memory", "An event is now visible in memory.", f_visible);
// Has no fields and is fired without arguments, so the row is built directly with a null table and
// a count of 0.
const trace_source_row_t raising_eventq_abt_err{"raising_eventq_abt_err", "EVENTQ_ABT_ERR can now be raised.",
                                                nullptr, 0};
const trace_source_row_t adding_to_cmd_sync_prior_set =
    make_row("adding_to_cmd_sync_prior_set",
             "The event created by the specified transaction id must become visible to the programmer\nbefore the "
             "CMD_SYNC can complete.\n",
             f_adding);
const trace_source_row_t removing_from_cmd_sync_prior_set =
    make_row("removing_from_cmd_sync_prior_set",
             "The event captured by a CMD_SYNC and created by the specified transaction id is now in\nmemory.",
             f_removing);
const trace_source_row_t cmd_sync_unhazarded =
    make_row("cmd_sync_unhazarded",
             "The CMD_SYNC has been unhazarded as the prior set is empty and as much of it as required is\nvisible "
             "in the programmers' view.",
             f_unhazarded);
} // namespace eventq_sources

// ---- records ------------------------------------------------------------------------------------

pending_event_t pending_event_t::make(const uint8_t (&record)[32], uint64_t trans_id, uint8_t flag1, uint8_t flag2) {
    pending_event_t e;
    // Assembles each word least significant byte first, whatever the byte order of the host. With
    // record[8] = 0x02, record[9] = 0x01 and zeros in the six bytes after them, w[1] becomes
    // 0x0102.
    for (unsigned i = 0; i < 4; ++i) {
        uint64_t v = 0;
        for (unsigned b = 0; b < 8; ++b)
            v |= uint64_t(record[i * 8 + b]) << (8 * b);
        e.w[i] = v;
    }
    e.trans_id = trans_id;
    e.flag1 = flag1;
    e.flag2 = flag2;
    return e;
}

// The product repeats v in all eight bytes of a word, so 0xAB gives 0xABABABABABABABAB. flag1 ends
// up clear, so same_event() called on a filled event returns false.
void pending_event_t::fill(uint8_t v) {
    const uint64_t x = 0x0101010101010101ull * v;
    for (uint64_t& d : w)
        d = x;
    trans_id = 0;
    flag1 = flag2 = 0;
}

// Decides whether two events count as the same. Words 0, 1 and 3 must match exactly, while word 2,
// the input address, is compared more loosely for some types. Only the flag1 of this object is
// tested, not that of o, so it can matter which of the two the call is made on.
bool pending_event_t::same_event(const pending_event_t& o) const {
    if (!flag1)
        return false;
    if (w[0] != o.w[0] || w[1] != o.w[1] || w[3] != o.w[3])
        return false;
    const uint8_t t = type();
    const bool translation = t >= 0x10 && t <= 0x13;
    // For these types the addresses may differ in the low 12 bits, that is within a 4KB page:
    // 0x1008 ^ 0x1FF0 is 0xFF8 and passes, 0x1FFF ^ 0x2000 is 0x3FFF and does not. Bit 31 of w[1]
    // is the stall bit: a stalled event of type 0x10 to 0x13 matches nothing, not even an
    // identical record.
    if (t == 0x05 || t == 0x07 || t == 0x0B || translation || t == 0x20)
        return (w[2] ^ o.w[2]) <= 0xFFF && (!((w[1] >> 31) & 1) || !translation);
    return w[2] == o.w[2];
}

std::ostream& print_event(std::ostream& os, const pending_event_t& e) {
    // Taken before the first manipulator, because the base and fill character set below would
    // otherwise stay in force on the caller's stream.
    SMMU::saved_stream_format_t keep(os);
    const char* name = event_name(e.type());
    if (std::strcmp(name, "<unknown>") == 0) {
        os << "(unknown event number)";
    } else {
        event_record_t r;
        std::copy(e.w, e.w + 4, r.w);
        print_event_record(os << "(", r) << ")";
    }
    os << "[";
    // Bit 63 marks a debug transaction, the same test that allocate_or_discard() makes. It is
    // masked off for printing, so 0x8000000000000005 shows as trans_id_dbg:5.
    if (e.trans_id >> 63)
        os << "trans_id_dbg:" << std::dec << (e.trans_id & ~(uint64_t(1) << 63));
    else
        os << "trans_id:" << std::dec << e.trans_id;
    os << " " << (e.flag2 ? "TA " : "");
    const char* counter = "<unknown>";
    for (std::size_t i = 0; i < eventq_sources::event_code.count; ++i)
        if (eventq_sources::event_code.pairs[i].value == e.type())
            counter = eventq_sources::event_code.pairs[i].name;
    os << counter;
    for (uint64_t d : e.w)
        os << " 0x" << std::hex << std::setfill('0') << std::setw(16) << d;
    return os << "]";
}

// ---- the write state machine --------------------------------------------------------------------

write_state_machine_t::write_state_machine_t(bool non_secure)
    : cons_name_(non_secure ? "SMMU_EVENTQ_CONS" : "SMMU_S_EVENTQ_CONS"),
      prod_name_(non_secure ? "SMMU_EVENTQ_PROD" : "SMMU_S_EVENTQ_PROD"),
      eventqen_name_(non_secure ? "SMMU_CR0.EVENTQEN" : "SMMU_S_CR0.EVENTQEN"),
      non_secure_(non_secure),
      tracer_(new tracer_t) {}

// Each of the three may be null, as every use tests for it. The pointers are kept, and gerror is
// handed this object as its handler, so the objects have to stay alive for as long as they can
// call each other.
void write_state_machine_t::connect(gerror_if* gerror, queue_interrupt_if* irq, eventq_to_system_if* system) {
    gerror_ = gerror;
    irq_ = irq;
    system_ = system;
    if (gerror_)
        gerror_->set_eventq_abt_err_handler(this);
}

// The prefix is set before a source is added, so that the secure and non-secure queues can
// register side by side under different names, such as ns_eventq_write_event and
// s_eventq_write_event. Either destination may be null.
void write_state_machine_t::register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink) {
    const std::string prefix = non_secure_ ? "ns_eventq_" : "s_eventq_";
    tracer_->for_each([&](auto& s) {
        s.setNameString(prefix + s.row().name);
        s.defineFields();
        if (trace)
            trace->addTraceSource(&s);
        if (sink)
            sink->add_source(&s);
    });
}

// The new generation number lets complete_write() recognise a write that was under way during the
// reset and ignore it, since its slot no longer means anything. Stashed stalls are dropped here
// without a retry.
void write_state_machine_t::reset(rand48_t& random_state, bool zero) {
    ++generation_;
    locked_up_ = abort_pending_ = abt_err_active_ = eventqen_ = eventqenack_ = ovackflg_ = settling_ = false;
    overflow_count_ = prior_count_ = 0;
    in_flight_.clear();
    stash_.clear();
    // Both draws are made even when zero is set, so later draws from the shared generator are the
    // same in either case. The random pair may lie further apart than the queue is long, which
    // write_eventqen() checks for.
    rd_ = random_state.draw32() & mask_;
    wr_ = random_state.draw32() & mask_;
    if (zero)
        rd_ = wr_ = 0;
    alloc_ = written_ = view_t{rd_, mask_, wr_};
    settle_target_ = wr_;
}

// The mask covers n index bits plus one wrap bit, which tells a full queue from an empty one: n =
// 3 gives (2 << 3) - 1 = 15 for 8 slots. Large n is handled apart because shifting a 32-bit value
// by 32 or more is undefined. Pointers already held are cut to the new width.
void write_state_machine_t::set_queue_mask(unsigned n) {
    mask_ = n >= 31 ? 0xFFFFFFFFu : (2u << n) - 1;
    alloc_.mask = written_.mask = mask_;
    alloc_.cons &= mask_;
    alloc_.prod &= mask_;
    written_.cons &= mask_;
    written_.prod &= mask_;
    rd_ &= mask_;
    wr_ &= mask_;
}

// Tested from the most serious state down, because several can hold at once: a full queue is also
// a non-empty one, and it may carry an overflow as well.
uint32_t write_state_machine_t::about() const {
    if (locked_up_)
        return 4;
    if (overflow_count_)
        return 3;
    if (programmer_full())
        return 2;
    return rd_ != wr_ ? 1 : 0;
}

// Reads the pointers at the time of the call, so callers update them first.
inline void write_state_machine_t::fire_prod_cons(what_t what) {
    if (tracer_->prod_cons_updated.isActive())
        tracer_->prod_cons_updated.fire(wr_, rd_, count(rd_, wr_, mask_), written_.prod, what);
}

void write_state_machine_t::fire_eventqen() {
    if (tracer_->eventqen.isActive())
        tracer_->eventqen.fire(eventqen_, eventqenack_, rd_, wr_, about());
}

// Lets eventq_t drop an event on arrival. True means that allocate_or_discard() would return 0 for
// it, so these conditions have to stay in step with the chain there. When alloc_ is full but the
// programmer's view is not, the loss is not yet certain and the event is queued to wait.
bool write_state_machine_t::must_discard_now(uint64_t trans_id) const {
    if ((trans_id >> 63) || locked_up_ || abort_pending_ || abt_err_active_ || !eventqen_)
        return true;
    return alloc_.full() && programmer_full();
}

// True also where processing an event means throwing it away: if a disabled or aborting queue
// returned false here, its pending events would never drain. The one state that blocks is alloc_
// being full while software does not yet see a full queue.
bool write_state_machine_t::can_process() const {
    if (locked_up_ || abort_pending_ || abt_err_active_ || !eventqen_)
        return true;
    return !alloc_.full() || programmer_full();
}

// Returns 0 when the event was discarded, 1 when it has to wait for room and nothing has changed,
// and 2 when a slot was taken. After 2, in_flight_ holds the address of r, so r has to stay alive
// and in place until complete_write() is called for it.
unsigned write_state_machine_t::allocate_or_discard(event_write_request_t& r, bool prior) {
    loss_t reason;
    // The first match wins. Debug transactions are tested ahead of the rest, so that
    // discard_event() neither stashes them nor counts them as overflow.
    if (r.event.trans_id >> 63)
        reason = debug_transaction;
    else if (locked_up_)
        reason = prior_programming_error;
    else if (abort_pending_)
        reason = draining_to_report_eventq_abt_err;
    else if (abt_err_active_)
        reason = eventq_abt_err_active;
    else if (!eventqen_)
        reason = eventqen_false;
    else if (alloc_.full()) {
        if (!programmer_full())
            return 1;
        reason = queue_full;
    } else {
        r.generation = generation_;
        // prod carries the wrap bit above the index. With 8 slots the mask is 15: prod 9 gives
        // slot 9 & 7 = 1 with wrap set, and prod 15 is followed by 0.
        r.slot = alloc_.prod & (alloc_.mask >> 1);
        r.wrap = (alloc_.prod & ((alloc_.mask + 1) / 2)) != 0;
        in_flight_.emplace_back(&r);
        if (prior)
            add_to_cmd_sync_prior_set(in_flight_.back());
        alloc_.prod = (alloc_.prod + 1) & alloc_.mask;
        if (tracer_->write_event.isActive())
            tracer_->write_event.fire(r.event.trans_id, r.slot, r.event.type(), r.event.stall_event(), r.event.w[0],
                                      r.event.w[1], r.event.w[2], r.event.w[3]);
        return 2;
    }
    discard_event(r, reason);
    return 0;
}

// Ends an event in one of two ways. A stall event is stashed by id for
// auto_retry_stashed_stalls(), unless it comes from a debug transaction; anything else goes to the
// lost trace. The observer is told in both cases.
void write_state_machine_t::discard_event(const event_write_request_t& r, loss_t reason) {
    const pending_event_t& e = r.event;
    if (observer_) {
        using lost_t = void (event_observer_if::*)(const pending_event_t&, bool);
        static const lost_t kLost[7] = {
            &event_observer_if::lost_draining,          &event_observer_if::lost_eventq_abt_err_active,
            &event_observer_if::lost_eventqen_false,    &event_observer_if::lost_queue_full,
            &event_observer_if::lost_prior_programming_error, &event_observer_if::lost_debug_transaction,
            &event_observer_if::lost_head_of_line_aborting,
        };
        (observer_->*kLost[reason])(e, non_secure_);
    }
    if (reason != debug_transaction && e.stall_event()) {
        if (tracer_->stashing.isActive())
            tracer_->stashing.fire(e.trans_id, reason, e.type(), e.w[0], e.w[1], e.w[2], e.w[3]);
        stash_.push_back(e.trans_id);
        return;
    }
    // Losses from an abort or a disabled queue leave the count alone, and so the overflow flag.
    // Stall events have returned above, so they do not count even when the queue is full.
    if (reason == queue_full)
        ++overflow_count_;
    if (tracer_->lost.isActive())
        tracer_->lost.fire(e.trans_id, reason, e.type(), r.slot, e.w[0], e.w[1], e.w[2], e.w[3]);
}

// Records the outcome of the write of r, then retires writes strictly from the head, because PROD
// can only cover a run of slots without gaps. With A, B and C in flight, B landing first is only
// marked. When A lands, A and B retire together, written_.prod moves by two and C stays. Returns
// false only if a reset came in between, and then nothing is changed.
bool write_state_machine_t::complete_write(event_write_request_t& r, bool aborted) {
    if (r.generation != generation_)
        return false;
    const pending_event_t& e = r.event;
    if (tracer_->visible.isActive())
        tracer_->visible.fire(e.trans_id, r.slot, e.type(), e.stall_event(), aborted, e.w[0], e.w[1], e.w[2], e.w[3]);
    // The usual case, the only write in flight landing: what the general steps below do for it.
    if (!aborted && in_flight_.size() == 1) {
        in_flight_write_t& f = in_flight_[0];
        if (f.link == &r && f.state == 0 && !f.dropped) {
            // written_.prod has to move before the event leaves the prior set, because the last
            // removal copies it into settle_target_. The other way round, a CMD_SYNC could
            // complete one record too early. The general loop below keeps the same order.
            written_.prod = (written_.prod + 1) & written_.mask;
            if (f.member)
                remove_from_cmd_sync_prior_set(f, head_of_line);
            fire_prod_cons(mem_prod);
            in_flight_.clear();
            drained();
            settling_check();
            return true;
        }
    }
    std::size_t at = in_flight_.size();
    for (std::size_t i = 0; i < in_flight_.size(); ++i)
        if (in_flight_[i].link == &r) {
            at = i;
            break;
        }
    if (at < in_flight_.size()) {
        in_flight_write_t& f = in_flight_[at];
        if (f.state == 0)
            f.state = aborted ? 2 : 1;
        // The head retires below while `r` is still there to read; the others wait on a copy.
        if (at != 0) {
            f.copy = r;
            // With link cleared, a later request that happens to sit at the same address is not
            // taken for this one.
            f.link = nullptr;
        }
    }
    if (aborted) {
        if (tracer_->external_abort.isActive())
            tracer_->external_abort.fire(e.trans_id, r.slot);
        // From here on new events are discarded as draining, even if this write is not the head
        // and earlier ones are still under way.
        abort_pending_ = true;
    }
    if (at != 0)
        return true;
    std::size_t retired = 0;
    for (; retired < in_flight_.size() && in_flight_[retired].state != 0; ++retired) {
        in_flight_write_t& f = in_flight_[retired];
        // A dropped write still waits for its own outcome before it retires, so its request is
        // there to read. It left the prior set when it was dropped, hence no removal here.
        if (f.dropped) {
            discard_event(f.request(), draining_to_report_eventq_abt_err);
        } else if (f.state == 1) {
            written_.prod = (written_.prod + 1) & written_.mask;
            if (f.member)
                remove_from_cmd_sync_prior_set(f, head_of_line);
        } else {
            // written_.prod stays put, so PROD never covers the aborted slot. The records behind
            // it could only be shown by passing that gap, so they are dropped too, even those that
            // reached memory. They leave the prior set now, or a CMD_SYNC would wait for records
            // that never become visible.
            discard_event(f.request(), is_head_of_line_aborting);
            if (f.member)
                remove_from_cmd_sync_prior_set(f, head_of_line_and_aborting);
            for (std::size_t k = retired + 1; k < in_flight_.size(); ++k) {
                in_flight_[k].dropped = true;
                if (in_flight_[k].member)
                    remove_from_cmd_sync_prior_set(in_flight_[k], behind_aborting_event);
            }
        }
    }
    if (retired) {
        fire_prod_cons(mem_prod);
        if (retired == in_flight_.size())
            in_flight_.clear();
        else
            in_flight_.erase(in_flight_.begin(), in_flight_.begin() + std::ptrdiff_t(retired));
    }
    if (in_flight_.empty())
        drained();
    settling_check();
    return true;
}

// Called with in_flight_ empty. Copying the written view gives back slots whose records were
// aborted or dropped: with slots 3 and 4 taken alloc_.prod is 5, and if slot 3 aborts
// written_.prod is still 3, so allocation resumes there. If every write landed, the two already
// match.
void write_state_machine_t::drained() {
    alloc_ = written_;
    if (abort_pending_)
        raise_eventq_abt_err_when_drained();
    complete_eventqen_disable();
}

// Publishes up to n records that are in memory but not yet covered by PROD. With rd_ 2, wr_ 3 and
// written_.prod 6, four are written and one is visible, so n = 2 gives min(3, 2) and wr_ becomes
// 5. The minimum keeps PROD from passing a record that has not landed.
void write_state_machine_t::advance_visible_prod(uint32_t n) {
    if (locked_up_ || written_.prod == wr_)
        return;
    const uint32_t before = wr_;
    const uint32_t written = count(written_.cons, written_.prod, written_.mask), visible = count(rd_, wr_, mask_);
    const uint32_t step = std::min(written - visible, n);
    if (step)
        wr_ = (wr_ + step) & mask_;
    fire_prod_cons(prog_prod);
    // Publishing the last record may be what a lowered EVENTQEN was waiting for.
    complete_eventqen_disable();
    if (abort_pending_)
        raise_eventq_abt_err_when_drained();
    // Judged by PROD from before the step: the interrupt marks the queue leaving the empty state,
    // and adding to a queue that still holds events raises none.
    if (before == rd_ && irq_)
        irq_->raise();
    settling_check();
}

// Turns a noted abort into the reported error once no write is left in flight. Swapping
// abort_pending_ for abt_err_active_ makes a second call do nothing. A locked-up queue does not
// report.
void write_state_machine_t::raise_eventq_abt_err_when_drained() {
    if (abt_err_active_ || locked_up_ || !abort_pending_ || !in_flight_.empty())
        return;
    // The state is complete before gerror_ is told, so an acknowledgement that arrives from within
    // that call finds the flag set and can clear it.
    abt_err_active_ = true;
    abort_pending_ = false;
    alloc_ = written_ = view_t{rd_, mask_, wr_};
    if (tracer_->raising_abt_err.isActive())
        tracer_->raising_abt_err.fire();
    if (gerror_)
        gerror_->raise_eventq_abt_err(0);
}

// The flag is cleared first, because the retry returns at once while it is set.
void write_state_machine_t::ack_eventq_abt_err() {
    abt_err_active_ = false;
    auto_retry_stashed_stalls();
}

// Does nothing unless an event could be written now. The ids then stay in stash_ until the next
// try, which comes with an acknowledged abort error, a raised EVENTQEN or a write to CONS.
void write_state_machine_t::auto_retry_stashed_stalls() {
    if (stash_.empty() || locked_up_ || abort_pending_ || abt_err_active_ || !eventqen_ || alloc_.full())
        return;
    // The retries may post new events (and stash again): work on what was stashed so far.
    std::vector<uint64_t> ids;
    ids.swap(stash_);
    for (uint64_t id : ids) {
        if (tracer_->auto_retry.isActive())
            tracer_->auto_retry.fire(id, 1);
        if (system_)
            system_->retry_stalled_transaction(non_secure_, id, 1);
    }
}

// EVENTQENACK falls only when no write is in flight and PROD covers all that was written, so
// software that reads it low finds PROD settled. drained() and advance_visible_prod() try again
// after their steps. The result tells write_eventqen() whether the trace has already been fired.
bool write_state_machine_t::complete_eventqen_disable() {
    if (eventqen_ || !eventqenack_ || !in_flight_.empty() || wr_ != written_.prod)
        return false;
    eventqenack_ = false;
    fire_eventqen();
    if (system_)
        system_->set_eventqenack(non_secure_, false);
    return true;
}

// Raising EVENTQEN is acknowledged at once, while lowering it may stay unsynced until the last
// records are visible. A write that arrives in that time is ignored.
void write_state_machine_t::write_eventqen(bool v) {
    if (eventqen_ != eventqenack_)
        return;
    if (v) {
        const uint32_t n = count(rd_, wr_, mask_);
        // The wrap bit lets the distance exceed the table: with 8 slots, rd_ 0 and wr_ 9 are 9
        // apart. Such a queue is still enabled and acknowledged, but it is locked up and discards
        // its events.
        if (rd_ != wr_ && n > size()) {
            locked_up_ = true;
            if (std::ostream* os = errors())
                *os << "The programmer has enabled " << eventqen_name_ << "\n"
                    << "But the programmed CONS and PROD pointers are inconsistent:-\n"
                    << "      CONS.RD_and_RD_wrap : " << rd_ << "\n"
                    << "      PROD.WR_and_WR_wrap : " << wr_ << "\n"
                    << "      effective size      : " << n << "\n"
                    << "which is larger than the queue size " << size() << "\n"
                    << "The model will now lock up until EVENTQEN is lowered." << std::endl;
        }
        // Each check speaks for itself: a full queue may also carry an outstanding overflow.
        if (programmer_full()) {
            if (std::ostream* os = errors())
                *os << "The programmer has enabled " << eventqen_name_ << "\n"
                    << "But the programmed CONS and PROD registers indicate a full queue:-\n"
                    << "      CONS.RD_and_RD_wrap : " << rd_ << "\n"
                    << "      PROD.WR_and_WR_wrap : " << wr_ << "\n"
                    << "      Queue size          : " << size() << "\n"
                    << "this is unusual." << std::endl;
        }
        if (overflow_count_) {
            if (std::ostream* os = errors())
                *os << "The programmer has enabled " << eventqen_name_ << "\n"
                    << "But the programmed CONS and PROD registers indicate an overflow condition:-\n"
                    << "      CONS.OVACKFLG       : " << ovackflg_ << "\n"
                    << "      PROD.OVFLG          : " << ovflg() << "\n"
                    << "this is unusual." << std::endl;
        }
        eventqenack_ = eventqen_ = true;
        fire_eventqen();
        if (system_)
            system_->set_eventqenack(non_secure_, true);
        auto_retry_stashed_stalls();
        return;
    }
    // Apart from reset(), this is the only place that releases a locked-up queue.
    locked_up_ = false;
    eventqen_ = false;
    if (!complete_eventqen_disable())
        fire_eventqen();
}

// The pointer keeps its old value, as both callers return straight after this.
void write_state_machine_t::lock_for_unsynced(const char* reg, const char* field, uint32_t v) {
    locked_up_ = true;
    if (std::ostream* os = errors())
        *os << "The programmer has tried to set " << reg << field << " to\n"
            << v << " whilst the event queue has an unsynced change to EVENTQEN.\n"
            << "This is UNPREDICTABLE and the model will now lock up until EVENTQEN is lowered." << std::endl;
}

void write_state_machine_t::write_prod(uint32_t v) {
    if (eventqen_ != eventqenack_) {
        lock_for_unsynced(prod_name_, ".WR_and_WR_wrap", v);
        return;
    }
    if (eventqen_) {
        locked_up_ = true;
        if (std::ostream* os = errors())
            *os << "The programmer has tried to set " << prod_name_ << ".WR_and_WR_wrap to\n"
                << v << " whilst the event queue is active.\n"
                << "But this is UNPREDICTABLE to write this register whilst the eventq is active:-\n"
                << "      old CONS.RD_and_RD_wrap : " << rd_ << "\n"
                << "      old PROD.WR_and_WR_wrap : " << wr_ << "\n"
                << "      old size                : " << count(rd_, wr_, mask_) << "\n"
                << "The model will now lock up until EVENTQEN is lowered." << std::endl;
    }
    // Reached with the queue off, or just locked up, and the value is stored in both cases. All
    // three copies move together, so nothing counts as allocated or written beyond what PROD
    // shows.
    alloc_.prod = v & alloc_.mask;
    written_.prod = v & written_.mask;
    wr_ = v & mask_;
    fire_prod_cons(prog_write_prod);
}

void write_state_machine_t::write_cons(uint32_t v) {
    if (eventqen_ != eventqenack_) {
        lock_for_unsynced(cons_name_, ".RD_and_RD_wrap", v);
        return;
    }
    if (eventqen_) {
        // On a live queue CONS may only move towards PROD. With mask 15, rd_ 4 and wr_ 7 there are
        // 3 events: writing 6 leaves 1 and is accepted, writing 3 would make it 4 and locks the
        // queue up. Writing a value equal to wr_ empties the queue and is accepted.
        const uint32_t w = v & mask_, old = count(rd_, wr_, mask_), now = count(w, wr_, mask_);
        if (w != wr_ && now > old) {
            locked_up_ = true;
            if (std::ostream* os = errors()) {
                *os << "The programmer has tried to set " << cons_name_ << ".RD_and_RD_wrap to\n"
                    << v << " whilst the event queue is active.\n"
                    << "But this instead of shrinking the number of commands in the queue (consuming\n"
                    << "some events) then this has actually increased the number of events in the\n"
                    << "queue:-\n"
                    << "      old CONS.RD_and_RD_wrap : " << rd_ << "\n"
                    << "      old PROD.WR_and_WR_wrap : " << wr_ << "\n"
                    << "      old size                : " << old << "\n"
                    << "      new CONS.RD_and_RD_wrap : " << w << "\n"
                    << "      new size                : " << now << "\n";
                if (now > size())
                    *os << "The new value of CONS is now inconsistent with PROD so that it indicates\n"
                        << "more elements are valid than the table's size (" << size() << ").\n";
                *os << "The model will now lock up until EVENTQEN is lowered." << std::endl;
            }
        }
    }
    // Stored even after a lock-up. alloc_.cons has to move before the retry below, which gives up
    // while alloc_ is full.
    rd_ = v & mask_;
    alloc_.cons = v & alloc_.mask;
    written_.cons = v & written_.mask;
    fire_prod_cons(prog_write_cons);
    auto_retry_stashed_stalls();
}

// The flag is not stored as a bit of its own here: it is changed by taking overflow_count_ from
// zero to non-zero or back. The 1 only makes the count non-zero and does not stand for a lost
// event.
void write_state_machine_t::write_ovflg(bool b) {
    if (b == ovflg())
        return;
    if (eventqen_) {
        if (std::ostream* os = errors())
            *os << "The programmer has tried to set " << prod_name_ << ".OVFLG to\n"
                << b << " whilst the event queue is active.  A write at this time\n"
                << "is UNPREDICTABLE.  The model will ignore the write.\n"
                << std::endl;
        return;
    }
    if (overflow_count_) {
        if (tracer_->overflow_acknowledged.isActive())
            tracer_->overflow_acknowledged.fire(overflow_count_, false);
        overflow_count_ = 0;
    } else {
        overflow_count_ = 1;
    }
}

// Toggling OVACKFLG while losses are outstanding accepts them and clears the count. With none
// outstanding the toggle makes the two flags disagree, which is how an overflow looks to software,
// so the count becomes 1 instead.
void write_state_machine_t::write_ovackflg(bool b) {
    if (b == ovackflg_)
        return;
    if (overflow_count_) {
        if (tracer_->overflow_acknowledged.isActive())
            tracer_->overflow_acknowledged.fire(overflow_count_, false);
        overflow_count_ = 0;
    } else {
        if (tracer_->overflow_acknowledged.isActive())
            tracer_->overflow_acknowledged.fire(0, true);
        if (eventqen_)
            if (std::ostream* os = errors())
                *os << "The programmer has tried to set " << cons_name_ << ".OVACKFLG to\n"
                    << b << " whilst the event queue is active but there is no outstanding\n"
                    << "overflow to acknowledge.  This is somewhat strange." << std::endl;
        overflow_count_ = 1;
    }
    ovackflg_ = b;
}

// A new member cancels the settling phase: the target taken earlier does not cover it, and the
// removal of the last member sets a new one.
void write_state_machine_t::add_to_cmd_sync_prior_set(in_flight_write_t& e) {
    settling_ = false;
    e.member = true;
    ++prior_count_;
    if (tracer_->adding.isActive())
        tracer_->adding.fire(e.request().event.trans_id);
}

// Members are skipped because counting one twice would keep prior_count_ from returning to zero,
// and the CMD_SYNC would never complete.
void write_state_machine_t::add_in_flight_to_prior_set() {
    for (in_flight_write_t& e : in_flight_)
        if (!e.member)
            add_to_cmd_sync_prior_set(e);
}

// When the last member leaves, its records are in memory or lost, but software may not see them
// yet. settle_target_ then holds the PROD value still to be reached.
inline void write_state_machine_t::remove_from_cmd_sync_prior_set(in_flight_write_t& e, removal_t reason) {
    const event_write_request_t& r = e.request();
    if (tracer_->removing.isActive())
        tracer_->removing.fire(r.event.trans_id, reason, r.slot);
    e.member = false;
    if (--prior_count_ == 0) {
        settling_ = true;
        settle_target_ = written_.prod;
    }
}

// Can end the settling phase but never starts it. The target is unseen while it lies on the way
// round from wr_ to rd_. With mask 15, rd_ 10 and wr_ 14, a target of 1 is past the wrap and
// unseen, while 12 is between rd_ and wr_ and already covered. An active abort error ends the wait
// too, as the views are then back at wr_.
inline void write_state_machine_t::settling_check() {
    const uint32_t t = settle_target_ & mask_;
    bool unseen = false;
    if (t != wr_) {
        if (wr_ < rd_)
            unseen = wr_ < t && t < rd_;
        else
            unseen = t > wr_ || t < rd_;
    }
    settling_ = settling_ && unseen && !abt_err_active_;
}

// ---- the queue ----------------------------------------------------------------------------------

eventq_t::eventq_t(bool non_secure) : non_secure_(non_secure), wsm_(non_secure) {}

void eventq_t::connect(gerror_if* gerror, queue_interrupt_if* irq, eventq_to_system_if* system) {
    system_ = system;
    wsm_.connect(gerror, irq, system);
}

// Pending events vanish without being reported as lost, and a waiting CMD_SYNC is forgotten
// without a call to synchronised().
void eventq_t::reset(bool zero) {
    a_.clear();
    b_.clear();
    sync_pending_ = false;
    wsm_.reset(random_state_, zero);
    reschedule();
}

// A value that is too large is clamped rather than refused, so the pointer mask and the byte mask
// of the writes both follow from the same log2size_.
void eventq_t::set_log2size(uint32_t n) {
    if (n > max_log2size_) {
        log2size_ = max_log2size_;
        if (std::ostream* os = system_ ? system_->event_error_stream() : nullptr)
            *os << "The " << (non_secure_ ? "non-secure" : "secure") << " event queue was given a LOG2SIZE of " << n
                << ",\nwhich is larger than the maximum of " << max_log2size_ << " (SMMU_IDR1.EVENTQS).\n"
                << "The architecture uses the maximum in its place; this is likely a programming error." << std::endl;
    } else {
        log2size_ = n;
    }
    wsm_.set_queue_mask(log2size_);
    reschedule();
}

void eventq_t::write_eventqen(bool v) {
    if (v == wsm_.eventqen())
        return;
    wsm_.write_eventqen(v);
    // With EVENTQEN low can_process() holds and allocate_or_discard() refuses each event, so this
    // empties both lists now, with stall events going to the stash. It has to follow the call
    // above, as before it the events could still be written.
    if (!v)
        while (!a_.empty() || !b_.empty())
            if (!write_some_pending_events())
                break;
    reschedule();
}

// Bits 19:0 are the pointer with its wrap bit and bit 31 is the overflow flag, so 0x80000005 means
// pointer 5 with the flag set. On a live queue the pointer part locks the queue up and a change of
// the flag is ignored.
void eventq_t::write_prod(uint32_t v) {
    wsm_.write_prod(v & 0xFFFFF);
    wsm_.write_ovflg((v >> 31) & 1);
    reschedule();
}

// The pointer part goes first and may retry stashed stalls, so those retries run before OVACKFLG
// changes.
void eventq_t::write_cons(uint32_t v) {
    wsm_.write_cons(v & 0xFFFFF);
    wsm_.write_ovackflg((v >> 31) & 1);
    reschedule();
}

// before is read_prod() as it was ahead of the change. The caller has to test
// register_change_notifier, which is used here without a check.
void eventq_t::tell_prod(uint32_t before) {
    const uint32_t after = read_prod();
    if (after != before)
        register_change_notifier->register_changed_u32(non_secure_ ? 0x100A8u : 0x80A8u, after,
                                        non_secure_ ? "SMMU_EVENTQ_PROD" : "SMMU_S_EVENTQ_PROD");
}

// Both callers get here with sync_pending_ false, so a new CMD_SYNC can begin from within the
// callback.
void eventq_t::synchronised() {
    if (wsm_.tracer().unhazarded.isActive())
        wsm_.tracer().unhazarded.fire(wsm_.settle_target(), wsm_.wr());
    if (system_)
        system_->event_queue_synchronised(non_secure_);
}

// Works out afresh which steps are due. The bits are assigned to work_word_, not added to it, so
// one that no longer holds is cleared.
void eventq_t::reschedule() {
    const uint32_t write = (!a_.empty() || !b_.empty()) && wsm_.can_process() ? kWriteBit : 0;
    const uint32_t visible = wsm_.visible_prod_behind() ? kVisibleBit : 0;
    if (work_word_)
        *work_word_ = write | visible;
    else if (system_)
        system_->request_queue_work(non_secure_, write | visible);
    // While a CMD_SYNC waits, a_ holds the events it depends on and b_ the later ones. An empty a_
    // is not enough, since events taken from it may still be in flight or not yet visible. The
    // swap makes the later events the ordinary list, and it is done before synchronised() calls
    // out.
    if (sync_pending_ && a_.empty() && wsm_.cmd_sync_prior_set_done()) {
        sync_pending_ = false;
        a_.swap(b_);
        synchronised();
    }
}

// Everything pending joins the prior set, including events that came after an earlier CMD_SYNC
// that is still waiting, so one wait then covers both. Writes in flight have already left the
// lists and are added separately.
void eventq_t::cmd_sync_arrived() {
    a_.append(b_);
    b_.clear();
    sync_pending_ = true;
    auto& t = wsm_.tracer().pending;
    if (t.isActive())
        for (const pending_event_t& e : a_)
            t.fire(e.trans_id, true, e.type(), e.w[0], e.w[1], e.w[2], e.w[3]);
    wsm_.add_in_flight_to_prior_set();
    reschedule();
}

// Used when must_discard_now() holds, so allocate_or_discard() returns 0 and does not keep the
// address of the local request.
void eventq_t::discard_posted(const pending_event_t& e, bool sync) {
    write_state_machine_t::event_write_request_t r;
    r.event = e;
    // A loss to a full queue may toggle OVFLG: PROD changes without a work step.
    const uint32_t before = register_change_notifier ? read_prod() : 0;
    wsm_.allocate_or_discard(r, false);
    if (register_change_notifier)
        tell_prod(before);
    // A lost event gives a CMD_SYNC nothing to wait for, so it completes at once unless one is
    // already waiting for other events. In that case reschedule() reports it when those are done.
    if (!sync_pending_ && sync)
        synchronised();
    reschedule();
}

// sync means that a CMD_SYNC has to wait for the new event. If none is waiting yet, the events
// pending so far move to b_ and this one starts the prior set alone in a_. While one waits, events
// without sync go to b_. The reference points into a list, so it is to be used before that list
// changes again.
inline pending_event_t& eventq_t::place(bool sync) {
    if (sync && !sync_pending_) {
        b_.append(a_);
        a_.clear();
        sync_pending_ = true;
        return a_.emplace_back();
    }
    return (sync || !sync_pending_ ? a_ : b_).emplace_back();
}

// e may refer to a list element, and reschedule() can swap the lists and call out, so e is read
// before that call and not after it.
inline void eventq_t::queued(const pending_event_t& e, bool sync) {
    if (observer_)
        observer_->event_queued(e, non_secure_);
    auto& t = wsm_.tracer().pending;
    if (t.isActive())
        t.fire(e.trans_id, sync, e.type(), e.w[0], e.w[1], e.w[2], e.w[3]);
    reschedule();
}

// An event that is sure to be lost never enters a list, so an observer gets event_posted and then
// the loss, without event_queued.
void eventq_t::post_event(const pending_event_t& e, bool sync) {
    if (observer_)
        observer_->event_posted(e, non_secure_);
    if (wsm_.must_discard_now(e.trans_id)) {
        discard_posted(e, sync);
        return;
    }
    pending_event_t& slot = place(sync);
    slot = e;
    queued(slot, sync);
}

// Short cut for a raw record. With an observer, or when the event is sure to be lost, it goes
// through post_event() so that no callback or loss report is missed.
void eventq_t::post_record(const uint64_t (&record)[4], uint64_t trans_id, bool sync) {
    if (observer_ || wsm_.must_discard_now(trans_id)) {
        pending_event_t e;
        std::copy(record, record + 4, e.w);
        e.trans_id = trans_id;
        e.flag1 = 1;
        post_event(e, sync);
        return;
    }
    // Built in place, in the three 16-byte pieces the writer's copy reads back (flag1 set,
    // flag2 and the padding clear): a copy of a record stored field by field would wait for
    // the stores to reach the cache.
    pending_event_t& slot = place(sync);
#if defined(__SSE2__)
    auto* to = reinterpret_cast<__m128i*>(&slot);
    _mm_storeu_si128(to, _mm_loadu_si128(reinterpret_cast<const __m128i*>(record)));
    _mm_storeu_si128(to + 1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + 2)));
    // _mm_set_epi64x takes the upper half first, so trans_id fills the lower eight bytes and the 1
    // lands in the byte after them, which has to be flag1. Reordering or resizing the members of
    // pending_event_t breaks this.
    _mm_storeu_si128(to + 2, _mm_set_epi64x(1, static_cast<long long>(trans_id)));
#else
    // The same 48 bytes built in an array. It relies on the same member layout, and on a
    // little-endian host for the 1 to land in flag1.
    const uint64_t image[6] = {record[0], record[1], record[2], record[3], trans_id, 1};
    std::memcpy(static_cast<void*>(&slot), image, sizeof image);
#endif
    queued(slot, sync);
}

// One work step: attempts one memory write, after throwing away events picked before it that
// cannot be kept. Returns false only when a reset overtook the write, which tells the caller to
// stop. True also covers an empty queue and one that has to wait for room.
bool eventq_t::write_some_pending_events() {
    for (;;) {
        if (!wsm_.can_process())
            return true;
        pending_list_t* list;
        if (a_.empty() && b_.empty())
            return true;
        // With events in both lists, a draw modulo 100 of 70 to 99 takes b_, so roughly 30 percent
        // of the picks go to it: 173 gives 73 and takes b_. If one list is empty this draw is not
        // made.
        if (a_.empty())
            list = &b_;
        else if (b_.empty())
            list = &a_;
        else
            list = random_state_.draw32() % 100 > 69 ? &b_ : &a_;
        // Drawn even for a single event, so the sequence of draws stays the same.
        const uint32_t draw = uint32_t(random_state_.draw32()), n = list->size();
        const uint32_t i = n == 1 ? 0 : draw % n;
        write_state_machine_t::event_write_request_t r;
        std::memcpy(static_cast<void*>(&r.event), &(*list)[i], sizeof(pending_event_t));
        // The last element fills the hole, so removal costs one copy and the list keeps no order.
        // The test skips a memcpy of an element onto itself, which would be undefined.
        if (i + 1 != n)
            std::memcpy(static_cast<void*>(&(*list)[i]), &list->back(), sizeof(pending_event_t));
        list->pop_back();
        // Once the event is out of a_, that list no longer holds the CMD_SYNC back, so the
        // membership has to pass to the in-flight entry.
        const bool prior = list == &a_ && sync_pending_;
        const unsigned got = wsm_.allocate_or_discard(r, prior);
        if (got == 0)
            continue;
        if (got == 1) {
            // No slot after all: the event waits again.
            list->push_back(r.event);
            return true;
        }
        // The table size in bytes minus one, at 32 bytes a record: log2size_ 3 gives 256 - 1 =
        // 255, and slot 7 starts at byte 224.
        const uint64_t byte_mask = (uint64_t(32) << log2size_) - 1;
        // Without a system interface the write counts as aborted. If a reset or another write
        // happens before this call returns, complete_write() tells them apart by generation and
        // link.
        const bool ok = system_ && system_->write_queue_entry(non_secure_, byte_mask, uint64_t(r.slot) * 32, r.event.w,
                                                              32, r.event.trans_id, r.wrap);
        if (!wsm_.complete_write(r, !ok))
            return false;
        if (ok)
            return true;
        // An abort: everything still pending drains with the abort's reason.
        while (!a_.empty() || !b_.empty())
            if (!write_some_pending_events())
                return false;
        return true;
    }
}

} // namespace smmuv3
