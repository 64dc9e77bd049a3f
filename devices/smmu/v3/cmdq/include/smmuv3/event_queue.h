// The event queues: 32-byte records that faults leave in a circular table in software's
// memory. Events wait in two pending lists, are written one per work step in a seeded order,
// retired in slot order and only then made visible by PROD, one record per step. The write
// state machine keeps the slot bookkeeping, the EVENTQEN handshake, overflow, external aborts,
// the lock-up on inconsistent programming, stashed stalls and the CMD_SYNC prior set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/trace_classes.h"
#include "smmuv3/global_errors.h"
#include "smmuv3/rand48.h"

namespace smmuv3 {

class trace_source_sink_if;

// One event on its way to memory: the record as four little-endian double words.
struct pending_event_t {
    uint64_t w[4] = {0, 0, 0, 0};
    uint64_t trans_id = 0;  // bit 63: a debug transaction, never written
    uint8_t flag1 = 0, flag2 = 0;

    static pending_event_t make(const uint8_t (&record)[32], uint64_t trans_id, uint8_t flag1, uint8_t flag2);
    void fill(uint8_t v);
    bool same_event(const pending_event_t& other) const;
    uint8_t type() const { return uint8_t(w[0]); }
    // A fault of the translation group with its Stall bit set.
    bool stall_event() const { return ((w[1] >> 31) & 1) && type() >= 0x10 && type() <= 0x13; }
};
// The queue copies events whole, as six words with the flags in the low bytes of the fifth.
static_assert(sizeof(pending_event_t) == 48 && offsetof(pending_event_t, trans_id) == 32 &&
                  offsetof(pending_event_t, flag1) == 40 && offsetof(pending_event_t, flag2) == 41,
              "pending_event_t layout");

// Prints "(F_TRANSLATION:[ ...])[trans_id:5 num_F_TRANSLATION 0x... 0x... 0x... 0x...]".
std::ostream& print_event(std::ostream& os, const pending_event_t& e);

class eventq_to_system_if {
public:
    virtual ~eventq_to_system_if() = default;
    // True when the record reached memory without an abort. The byte mask is the queue's.
    virtual bool write_queue_entry(bool non_secure, uint64_t byte_mask, uint64_t offset, const uint64_t* record,
                                   uint32_t bytes, uint64_t trans_id, bool wrap) = 0;
    virtual void retry_stalled_transaction(bool non_secure, uint64_t trans_id, uint32_t why) = 0;
    // The model's name for it: the stall manager retries the stalled transaction of the world.
    void stall_terminated(bool non_secure, uint64_t trans_id) { retry_stalled_transaction(non_secure, trans_id, 1); }
    // Every record before the queue's sync point is visible (or lost).
    virtual void event_queue_synchronised(bool non_secure) = 0;
    // The model's name for it, by security index (0 Secure, 1 Non-secure).
    void release_event_hazards(unsigned security_index) { event_queue_synchronised(security_index == 1); }
    // The error stream, or nullptr when no one listens.
    virtual std::ostream* event_error_stream() = 0;
    // 0x10 write pending events, 0x20 move PROD on; 0 withdraws the request.
    virtual void request_queue_work(bool non_secure, uint32_t bits) = 0;
    virtual void set_eventqenack(bool non_secure, bool value) = 0;
};

// The queue's interrupt: raised when the queue goes from empty to not empty.
class queue_interrupt_if {
public:
    virtual ~queue_interrupt_if() = default;
    virtual void raise() = 0;
};

// Optional: hears each event and each loss (by reason).
class event_observer_if {
public:
    virtual ~event_observer_if() = default;
    virtual void event_posted(const pending_event_t&, bool /*non_secure*/) {}
    virtual void event_queued(const pending_event_t&, bool /*non_secure*/) {}
    virtual void event_lost(const pending_event_t&, bool /*non_secure*/, uint32_t /*reason*/) {}
    // One operation per loss reason (0 to 6), each telling event_lost unless overridden.
    virtual void lost_draining(const pending_event_t& e, bool ns) { event_lost(e, ns, 0); }
    virtual void lost_eventq_abt_err_active(const pending_event_t& e, bool ns) { event_lost(e, ns, 1); }
    virtual void lost_eventqen_false(const pending_event_t& e, bool ns) { event_lost(e, ns, 2); }
    virtual void lost_queue_full(const pending_event_t& e, bool ns) { event_lost(e, ns, 3); }
    virtual void lost_prior_programming_error(const pending_event_t& e, bool ns) { event_lost(e, ns, 4); }
    virtual void lost_debug_transaction(const pending_event_t& e, bool ns) { event_lost(e, ns, 5); }
    virtual void lost_head_of_line_aborting(const pending_event_t& e, bool ns) { event_lost(e, ns, 6); }
};

namespace eventq_sources {
// The queue's own event codes: the family's list, but 38 is the queue's "num_F_RPF".
extern const SMMU::value_list_t event_code, loss_reason, queue_state, what_changed, retry_reason, removal_reason;
// In member order; each is named with the queue's "ns_eventq_" or "s_eventq_" prefix.
extern const SMMU::trace_source_row_t pending_event_records, lost_event_records, stashing_for_auto_retry,
    eventqen_and_eventqenack, overflow_acknowledged, prod_cons_updated, external_abort,
    auto_retry_stalled_transaction, write_event, write_event_visible_in_memory, raising_eventq_abt_err,
    adding_to_cmd_sync_prior_set, removing_from_cmd_sync_prior_set, cmd_sync_unhazarded;
} // namespace eventq_sources

class write_state_machine_t : public ack_gerror_EVENTQ_ABT_ERR_if {
public:
    enum loss_t : uint8_t {
        draining_to_report_eventq_abt_err = 0,
        eventq_abt_err_active = 1,
        eventqen_false = 2,
        queue_full = 3,
        prior_programming_error = 4,
        debug_transaction = 5,
        is_head_of_line_aborting = 6,
    };
    enum what_t : uint8_t { prog_prod = 0, prog_cons = 1, prog_write_prod = 2, prog_write_cons = 3, mem_prod = 4 };
    enum removal_t : uint8_t { head_of_line = 0, head_of_line_and_aborting = 1, behind_aborting_event = 2 };

    struct event_write_request_t {
        uint64_t generation = 0;
        pending_event_t event;
        uint32_t slot = 0xFFFFFFFFu;
        bool wrap = false;
    };

    struct tracer_t {
        using u64 = uint64_t;
        using u32 = uint32_t;
        using u8 = uint8_t;
        template <class S>
        using t = SMMU::table_trace_t<S>;
        using pending_event_records_trace_t = t<void(u64, bool, u8, u64, u64, u64, u64)>;
        using lost_event_records_trace_t = t<void(u64, u8, u8, u32, u64, u64, u64, u64)>;
        using stashing_unreported_stalled_transaction_for_auto_retry_trace_t = t<void(u64, u8, u8, u64, u64, u64, u64)>;
        using eventqen_and_eventqenack_trace_t = t<void(bool, bool, u32, u32, u32)>;
        using overflow_acknowledged_trace_t = t<void(u32, bool)>;
        using prod_cons_updated_trace_t = t<void(u32, u32, u32, u32, u8)>;
        using external_abort_trace_t = t<void(u64, u32)>;
        using auto_retry_stalled_transaction_trace_t = t<void(u64, u8)>;
        using write_event_trace_t = t<void(u64, u32, u8, bool, u64, u64, u64, u64)>;
        using write_event_visible_in_memory_trace_t = t<void(u64, u32, u8, bool, bool, u64, u64, u64, u64)>;
        using raising_eventq_abt_err_trace_t = t<void()>;
        using adding_to_cmd_sync_prior_set_trace_t = t<void(u64)>;
        using removing_from_cmd_sync_prior_set_trace_t = t<void(u64, u8, u32)>;
        using cmd_sync_unhazarded_trace_t = t<void(u32, u32)>;
        pending_event_records_trace_t pending{eventq_sources::pending_event_records};
        lost_event_records_trace_t lost{eventq_sources::lost_event_records};
        stashing_unreported_stalled_transaction_for_auto_retry_trace_t stashing{
            eventq_sources::stashing_for_auto_retry};
        eventqen_and_eventqenack_trace_t eventqen{eventq_sources::eventqen_and_eventqenack};
        overflow_acknowledged_trace_t overflow_acknowledged{eventq_sources::overflow_acknowledged};
        prod_cons_updated_trace_t prod_cons_updated{eventq_sources::prod_cons_updated};
        external_abort_trace_t external_abort{eventq_sources::external_abort};
        auto_retry_stalled_transaction_trace_t auto_retry{eventq_sources::auto_retry_stalled_transaction};
        write_event_trace_t write_event{eventq_sources::write_event};
        write_event_visible_in_memory_trace_t visible{eventq_sources::write_event_visible_in_memory};
        raising_eventq_abt_err_trace_t raising_abt_err{eventq_sources::raising_eventq_abt_err};
        adding_to_cmd_sync_prior_set_trace_t adding{eventq_sources::adding_to_cmd_sync_prior_set};
        removing_from_cmd_sync_prior_set_trace_t removing{eventq_sources::removing_from_cmd_sync_prior_set};
        cmd_sync_unhazarded_trace_t unhazarded{eventq_sources::cmd_sync_unhazarded};

        template <class F>
        void for_each(F&& f) {
            f(pending), f(lost), f(stashing), f(eventqen), f(overflow_acknowledged), f(prod_cons_updated),
                f(external_abort), f(auto_retry), f(write_event), f(visible), f(raising_abt_err), f(adding),
                f(removing), f(unhazarded);
        }
    };

    explicit write_state_machine_t(bool non_secure);
    write_state_machine_t(const write_state_machine_t&) = delete;
    write_state_machine_t& operator=(const write_state_machine_t&) = delete;

    void connect(gerror_if* gerror, queue_interrupt_if* irq, eventq_to_system_if* system);
    void set_event_observer(event_observer_if* o) { observer_ = o; }
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink = nullptr);
    void reset(rand48_t& random_state, bool zero);
    void set_queue_mask(unsigned log2size);

    // Register side.
    void write_eventqen(bool v);
    void write_prod(uint32_t v);
    void write_ovflg(bool b);
    void write_cons(uint32_t v);
    void write_ovackflg(bool b);
    bool eventqen() const { return eventqen_; }
    bool eventqenack() const { return eventqenack_; }
    uint32_t rd() const { return rd_; }
    uint32_t wr() const { return wr_; }
    bool ovflg() const { return ovackflg_ ^ (overflow_count_ != 0); }
    bool ovackflg() const { return ovackflg_; }

    // Writer side.
    bool must_discard_now(uint64_t trans_id) const;
    bool can_process() const;
    // 0 lost, 1 wait for a slot, 2 allocated.
    unsigned allocate_or_discard(event_write_request_t& r, bool prior);
    // False when a reset overtook the write.
    bool complete_write(event_write_request_t& r, bool aborted);
    void advance_visible_prod(uint32_t n);
    bool visible_prod_behind() const { return !locked_up_ && written_.prod != wr_; }

    // CMD_SYNC side.
    void add_in_flight_to_prior_set();
    bool cmd_sync_prior_set_done() const { return !settling_ && prior_count_ == 0; }
    uint32_t settle_target() const { return settle_target_; }

    // ack_gerror_EVENTQ_ABT_ERR_if
    void ack_eventq_abt_err() override;
    void gerror_bad_acknowledge(bool) override {}

    bool locked_up() const { return locked_up_; }
    bool abort_pending() const { return abort_pending_; }
    bool abt_err_active() const { return abt_err_active_; }
    uint32_t overflow_count() const { return overflow_count_; }
    std::size_t in_flight() const { return in_flight_.size(); }
    std::size_t stashed() const { return stash_.size(); }
    uint32_t written_prod() const { return written_.prod; }
    uint64_t generation() const { return generation_; }
    tracer_t& tracer() { return *tracer_; }

private:
    // PROD last: it changes on every record, and a copy of the view then never reads it
    // together with its neighbour.
    struct view_t {
        uint32_t cons = 0, mask = 1, prod = 0;
        bool full() const { return (cons ^ prod) == (mask + 1) / 2; }
    };
    // The writer's request while it writes; a copy once it is written and waits behind
    // earlier slots.
    struct in_flight_write_t {
        explicit in_flight_write_t(event_write_request_t* r) : link(r) {}
        const event_write_request_t& request() const { return link ? *link : copy; }
        event_write_request_t* link;
        uint32_t state = 0;  // 0 in flight, 1 written, 2 aborted
        bool member = false;
        bool dropped = false;
        event_write_request_t copy;
    };
    static uint32_t count(uint32_t cons, uint32_t prod, uint32_t mask) {
        return cons == prod ? 0 : prod > cons ? prod - cons : prod + mask + 1 - cons;
    }
    bool programmer_full() const { return (rd_ ^ wr_) == (mask_ + 1) / 2; }
    uint32_t size() const { return (mask_ + 1) / 2; }
    void discard_event(const event_write_request_t& r, loss_t reason);
    void add_to_cmd_sync_prior_set(in_flight_write_t& e);
    void remove_from_cmd_sync_prior_set(in_flight_write_t& e, removal_t reason);
    void settling_check();
    void raise_eventq_abt_err_when_drained();
    void auto_retry_stashed_stalls();
    bool complete_eventqen_disable();
    // Nothing is in flight any more: allocation restarts from what was written.
    void drained();
    uint32_t about() const;
    void fire_prod_cons(what_t what);
    void fire_eventqen();
    std::ostream* errors() { return system_ ? system_->event_error_stream() : nullptr; }
    void lock_for_unsynced(const char* reg, const char* field, uint32_t v);

    uint64_t generation_ = 1;
    eventq_to_system_if* system_ = nullptr;
    gerror_if* gerror_ = nullptr;
    queue_interrupt_if* irq_ = nullptr;
    event_observer_if* observer_ = nullptr;
    const char* cons_name_;
    const char* prod_name_;
    const char* eventqen_name_;
    bool non_secure_;
    std::vector<in_flight_write_t> in_flight_;
    std::vector<uint64_t> stash_;
    view_t alloc_, written_;
    uint32_t rd_ = 0, wr_ = 0, mask_ = 1;
    bool locked_up_ = false, abort_pending_ = false;
    uint32_t overflow_count_ = 0;
    bool abt_err_active_ = false;
    bool eventqen_ = false, eventqenack_ = false, ovackflg_ = false;
    uint32_t prior_count_ = 0;
    bool settling_ = false;
    uint32_t settle_target_ = 0;
    std::unique_ptr<tracer_t> tracer_;
};

class eventq_t {
public:
    static constexpr uint32_t kWriteBit = 0x10, kVisibleBit = 0x20;

    explicit eventq_t(bool non_secure);
    eventq_t(const eventq_t&) = delete;
    eventq_t& operator=(const eventq_t&) = delete;

    void connect(gerror_if* gerror, queue_interrupt_if* irq, eventq_to_system_if* system);
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink = nullptr) {
        wsm_.register_trace_sources(trace, sink);
    }
    void set_event_observer(event_observer_if* o) {
        observer_ = o;
        wsm_.set_event_observer(o);
    }
    // A host that polls for work: the requested bits are stored here instead of being passed
    // to request_queue_work (nullptr: they are passed).
    void set_work_word(uint32_t* w) { work_word_ = w; }
    // Told the new SMMU_(S_)EVENTQ_PROD when a work step of the queue changes it.
    void set_register_change_notifier(register_changed_monitor_if* n) { register_change_notifier = n; }
    // SMMU_IDR1.EVENTQS.
    void set_max_log2size(uint32_t n) { max_log2size_ = n; }
    void reset(bool zero);
    void set_log2size(uint32_t n);
    void write_eventqen(bool v);
    bool read_eventqen() const { return wsm_.eventqen(); }
    bool read_eventqenack() const { return wsm_.eventqenack(); }
    void write_prod(uint32_t v);
    uint32_t read_prod() const { return (uint32_t(wsm_.ovflg()) << 31) | (wsm_.wr() & 0xFFFFF); }
    void write_cons(uint32_t v);
    uint32_t read_cons() const { return (uint32_t(wsm_.ovackflg()) << 31) | (wsm_.rd() & 0xFFFFF); }
    void reschedule();
    void cmd_sync_arrived();
    void post_event(const pending_event_t& e, bool sync);
    // The same for a record with flag1 set and flag2 clear, written straight into its list.
    void post_record(const uint64_t (&record)[4], uint64_t trans_id, bool sync);
    void do_work(uint32_t bits, uint32_t count);

    bool non_secure() const { return non_secure_; }
    uint32_t log2size() const { return log2size_; }
    bool sync_pending() const { return sync_pending_; }
    std::size_t pending() const { return std::size_t(a_.size()) + b_.size(); }
    write_state_machine_t& machine() { return wsm_; }

private:
    // A pending list with its count in a word of its own: asking whether it is empty right
    // after a change then never waits on the vector's end pointer being stored.
    class pending_list_t {
    public:
        bool empty() const { return n_ == 0; }
        uint32_t size() const { return n_; }
        pending_event_t& operator[](uint32_t i) { return v_[i]; }
        pending_event_t& back() { return v_.back(); }
        pending_event_t& emplace_back() {
            pending_event_t& e = v_.emplace_back();
            ++n_;
            return e;
        }
        void push_back(const pending_event_t& e) {
            v_.push_back(e);
            ++n_;
        }
        void pop_back() {
            v_.pop_back();
            --n_;
        }
        void clear() {
            v_.clear();
            n_ = 0;
        }
        void append(const pending_list_t& o) {
            if (o.n_) {
                v_.insert(v_.end(), o.v_.begin(), o.v_.end());
                n_ += o.n_;
            }
        }
        void swap(pending_list_t& o) {
            v_.swap(o.v_);
            std::swap(n_, o.n_);
        }
        std::vector<pending_event_t>::const_iterator begin() const { return v_.begin(); }
        std::vector<pending_event_t>::const_iterator end() const { return v_.end(); }

    private:
        std::vector<pending_event_t> v_;
        uint32_t n_ = 0;
    };

    // One successful write at most; false when a reset overtook it.
    bool write_some_pending_events();
    // The list a new event joins, moving the lists on for a new sync point; its new last entry.
    pending_event_t& place(bool sync);
    void queued(const pending_event_t& e, bool sync);
    void discard_posted(const pending_event_t& e, bool sync);
    void synchronised();
    // Tells the notifier PROD's new value when a loss at posting changed it from `before`.
    void tell_prod(uint32_t before);

    uint32_t max_log2size_ = 0xFFFFFFFFu;
    bool non_secure_;
    eventq_to_system_if* system_ = nullptr;
    event_observer_if* observer_ = nullptr;
    register_changed_monitor_if* register_change_notifier = nullptr;
    uint32_t* work_word_ = nullptr;
    uint32_t log2size_ = 0xFFFFFFFFu;
    rand48_t random_state_;
    write_state_machine_t wsm_;
    pending_list_t a_, b_;
    bool sync_pending_ = false;
};

// In line: the command queues' pass takes two steps an event.
inline void eventq_t::do_work(uint32_t bits, uint32_t count) {
    const uint32_t before = register_change_notifier ? read_prod() : 0;
    bool live = true;
    if (bits & kVisibleBit)
        wsm_.advance_visible_prod(count);
    if (bits & kWriteBit)
        live = write_some_pending_events();
    // After a reset overtook the step, PROD holds the reset's value, which this step did not make.
    if (!live)
        return;
    if (register_change_notifier) {
        const uint32_t after = read_prod();
        if (after != before)
            register_change_notifier->register_changed_u32(non_secure_ ? 0x100A8u : 0x80A8u, after,
                                            non_secure_ ? "SMMU_EVENTQ_PROD" : "SMMU_S_EVENTQ_PROD");
    }
    reschedule();
}

} // namespace smmuv3
