// The PRI queue: page requests from PCIe endpoints, taken strictly in arrival order and either
// written as 16-byte entries into software's circular table (one synchronous write at a time)
// or lost, in which case the SMMU answers the endpoint itself. It keeps PROD/CONS with their wrap
// bits, the overflow flags, the abort error, the lock-up on inconsistent programming, the
// PRIQEN acknowledgement, and holds back SMMU_CR0ACK.SMMUEN while a write is in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "pv/pcie_service.h"
#include "smmu/trace_classes.h"
#include "smmuv3/acknowledge_manager.h"
#include "smmuv3/global_errors.h"
#include "smmuv3/priq_entry.h"

namespace smmuv3 {

class trace_source_sink_if;

enum ppr_lost_why_t : uint32_t {
    pprlostwhy_priqen_unacked = 0,
    pprlostwhy_priqen_low = 1,
    pprlostwhy_priq_full_or_overflow_active = 2,
    pprlostwhy_priq_abort_state = 3,
    pprlostwhy_priq_disabled_due_to_prior_programming_error = 4,
    pprlostwhy_smmuen_low = 5,
    pprlostwhy_smmuen_unacked = 6,
    pprlostwhy_streamid_is_secure = 7,
};

enum auto_response_for_lost_ppr_t : uint32_t {
    lostpprresp_none = 0,
    lostpprresp_success_as_priq_full_or_overflow_active = 1,
    lostpprresp_failure = 3,
};

// What the STE of a request's StreamID says about PASIDs on automatic responses.
struct ppar_lookup_t {
    bool found = false;
    bool ppar = false;
    std::string source_name;  // when not found: who failed, and why
    std::string fault;
    uint64_t result[4] = {0, 0, 0, 0};  // when not found: the probe's event record
};

// One automatic response: the endpoint's record plus the StreamID it goes to.
struct priq_auto_response_t {
    uint32_t stream_id = 0;
    uint32_t pasid = 0xFFFFFFFFu;
    uint32_t prg_index = 0;
    uint32_t code = 0;  // 0 Success, 15 Response Failure
    std::string source_name;
    std::string fault;  // the failed lookup's description, else empty
    uint64_t annotation[5] = {0, 0, 0, 0, 0};
};

// The annotation of an automatic response: the transaction id and the eight flags, in the
// order and form of the bus's automatic-response payload.
inline void make_priq_auto_response_annotation(priq_auto_response_t& resp, uint64_t trans_id, bool full,
                                               bool priq_abt_err, bool smmuen, bool smmuen_ack, bool priqen,
                                               bool priqen_ack, bool prior_programming_error, bool secure_sid) {
    pv::PRIResponse p(resp.prg_index, pv::PRIResponseCode(resp.code));
    pv::setPRIAutoResponsePayload(p, trans_id, full, priq_abt_err, smmuen, smmuen_ack, priqen, priqen_ack,
                                  prior_programming_error, secure_sid);
    for (unsigned i = 0; i < 5; ++i)
        resp.annotation[i] = p.servicerPayload[i];
}

class priq_to_system_if {
public:
    virtual ~priq_to_system_if() = default;
    // The 16-byte entry at `offset` of the queue; false on an external abort.
    virtual bool write_priq_entry(uint64_t trans_id, uint64_t byte_mask, uint64_t offset, const uint64_t (&entry)[2],
                                  uint32_t bytes, bool wrap) = 0;
    virtual bool verbose_enabled() = 0;
    virtual std::ostream& verbose_stream() = 0;
    // Error messages are always composed.
    virtual bool error_enabled() { return true; }
    virtual std::ostream& priq_error_stream() = 0;
    // Bit 0: a request can be taken; bit 1: PRIQEN awaits its acknowledgement. `mask` names
    // the bits meant.
    virtual void signal_priq_work(uint32_t bits, uint32_t mask) = 0;
    virtual void set_priqen_ack(bool value) = 0;
    virtual ppar_lookup_t lookup_ppar(uint64_t trans_id, const ppr_entry_t& entry) = 0;
    // The model's name for it.
    ppar_lookup_t probe_ste_ppar(uint64_t trans_id, const ppr_entry_t& request) {
        return lookup_ppar(trans_id, request);
    }
    virtual void send_auto_response(uint64_t trans_id, const priq_auto_response_t& response, uint32_t why) = 0;
    virtual void set_priq_prod(uint32_t value) = 0;
    virtual void set_priq_cons(uint32_t value) = 0;
    virtual void raise_priq_irq() = 0;
};

namespace priq_sources {
extern const SMMU::value_list_t lost_why, lost_response, auto_response_code;
extern const SMMU::trace_source_row_t lost_ppr, auto_response_failed_to_find_ste, auto_response, write_aborted,
    write_ok, overflow_asserting, overflow_acking, overflow_bad_acking, smmuen_forces_effective_priqen_low,
    priqen_state, substreamid_truncated, streamid_truncated, received, write_start, smmuen_hazarded_by_priq;
} // namespace priq_sources

class priq_t : public ack_gerror_PRIQ_ABT_ERR_if, public acknowledge_hazard_if {
public:
    // Stream tag: bit 63 Non-secure, 55:24 StreamID, bit 20 no SubstreamID, 19:0 SubstreamID.
    static uint64_t make_stream_tag(bool non_secure, uint32_t stream_id, uint32_t substream_id) {
        const uint64_t ssid = substream_id < (1u << 20) ? substream_id : (1u << 20);
        return (uint64_t(non_secure) << 63) | (uint64_t(stream_id) << 24) | ssid;
    }

    struct features_t {
        uint32_t priqs = 0, ssidsize = 0, sidsize = 0;
        std::string instance_name;
    };

    // The queue's trace sources, one class each.
    struct priq_lost_ppr_trace_t : SMMU::table_trace_t<void(uint64_t, uint32_t, uint32_t, bool)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_auto_response_failed_to_find_STE_trace_t : SMMU::table_trace_t<void(uint64_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_auto_response_trace_t
        : SMMU::table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_write_aborted_trace_t : SMMU::table_trace_t<void(uint64_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_write_ok_trace_t : SMMU::table_trace_t<void(uint64_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_indicating_overflow_trace_t : SMMU::table_trace_t<void(uint64_t, bool)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_overflow_acking_trace_t : SMMU::table_trace_t<void(bool)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_overflow_bad_acking_trace_t : SMMU::table_trace_t<void(bool)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_smmuen_forces_effective_priqen_low_trace_t : SMMU::table_trace_t<void()> {
        using table_trace_t::table_trace_t;
    };
    struct priq_state_trace_t : SMMU::table_trace_t<void(bool, bool, bool, bool, uint32_t, uint32_t, uint32_t, bool,
                                                         bool, bool, bool, uint32_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_substreamid_truncated_trace_t : SMMU::table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_streamid_truncated_trace_t : SMMU::table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_received_trace_t : SMMU::table_trace_t<void(uint64_t, bool, uint32_t, uint32_t, uint64_t, uint16_t,
                                                            bool, bool, bool, bool, bool, bool)> {
        using table_trace_t::table_trace_t;
    };
    struct priq_write_start_trace_t : SMMU::table_trace_t<void(uint64_t, uint32_t, uint32_t, uint64_t, uint16_t, bool,
                                                               bool, bool, bool, bool, bool, uint32_t)> {
        using table_trace_t::table_trace_t;
    };
    struct SMMU_CR0ACK_SMMUEN_hazarded_by_priq_trace_t : SMMU::table_trace_t<void()> {
        using table_trace_t::table_trace_t;
    };

    struct tracer_t {
        priq_lost_ppr_trace_t lost{priq_sources::lost_ppr};
        priq_auto_response_failed_to_find_STE_trace_t failed_to_find_ste{
            priq_sources::auto_response_failed_to_find_ste};
        priq_auto_response_trace_t auto_response{priq_sources::auto_response};
        priq_write_aborted_trace_t write_aborted{priq_sources::write_aborted};
        priq_write_ok_trace_t write_ok{priq_sources::write_ok};
        priq_indicating_overflow_trace_t priq_indicating_overflow{priq_sources::overflow_asserting};
        priq_overflow_acking_trace_t overflow_acking{priq_sources::overflow_acking};
        priq_overflow_bad_acking_trace_t overflow_bad_acking{priq_sources::overflow_bad_acking};
        priq_smmuen_forces_effective_priqen_low_trace_t smmuen_forces_low{
            priq_sources::smmuen_forces_effective_priqen_low};
        priq_state_trace_t priq_state{priq_sources::priqen_state};
        priq_substreamid_truncated_trace_t substreamid_truncated{priq_sources::substreamid_truncated};
        priq_streamid_truncated_trace_t streamid_truncated{priq_sources::streamid_truncated};
        priq_received_trace_t received{priq_sources::received};
        priq_write_start_trace_t write_start{priq_sources::write_start};
        SMMU_CR0ACK_SMMUEN_hazarded_by_priq_trace_t smmuen_hazarded{priq_sources::smmuen_hazarded_by_priq};

        template <class F>
        void for_each(F&& f) {
            f(lost), f(failed_to_find_ste), f(auto_response), f(write_aborted), f(write_ok),
                f(priq_indicating_overflow), f(overflow_acking), f(overflow_bad_acking), f(smmuen_forces_low),
                f(priq_state), f(substreamid_truncated), f(streamid_truncated), f(received), f(write_start),
                f(smmuen_hazarded);
        }
    };

    priq_t();
    ~priq_t() override;
    priq_t(const priq_t&) = delete;
    priq_t& operator=(const priq_t&) = delete;

    // The Non-secure global errors; the queue hears PRIQ_ABT_ERR acknowledgements.
    void connect_gerror(gerror_if* gerror);
    void configure(const features_t& f, priq_to_system_if* system, acknowledge_manager_t* smmuen_ack_manager);
    // A host that polls for work: the bits signal_priq_work would be given are merged into
    // this word instead (nullptr: they are passed).
    void set_work_word(uint32_t* w) { work_word_ = w; }
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink = nullptr);
    // Dynamic state cleared, pending requests dropped without answers.
    void reset();

    // A page request from PCIe.
    void receive_ppr(uint64_t trans_id, uint64_t stream_tag, const pv::PRIRequest& request);
    // One work step on the bits signalled.
    void process(uint32_t work_bits);

    // Register watchers.
    // An unchanged value returns at once (here: every PROD update refreshes all the copies).
    void cr0_written(bool priqen, bool smmuen) {
        if (priqen != priqen_ || smmuen != smmuen_)
            cr0_changed(priqen, smmuen);
    }
    void smmuen_ack_written(bool v) {
        if (v != smmuen_ack_)
            smmuen_ack_changed(v);
    }
    void log2size_written(uint32_t n);
    void cons_written(bool ovackflg, uint32_t rd) {
        if (ovackflg != ovackflg_ || (rd & index_mask_) != cons_)
            cons_changed(ovackflg, rd);
    }
    void prod_written(bool ovflg, uint32_t wr) {
        if (ovflg != ovflg_ || (wr & index_mask_) != prod_)
            prod_changed(ovflg, wr);
    }
    void irq_cfg2_written(uint32_t v) { interrupt_on_any_write_ = ((v >> 31) & 1) ? 0 : 1; }

    // ack_gerror_PRIQ_ABT_ERR_if
    void gerror_acknowledged(bool) override;
    void gerror_bad_acknowledge(bool) override {}
    // acknowledge_hazard_if: a write in flight holds SMMU_CR0ACK.SMMUEN.
    bool is_active() override { return is_hazarded(); }
    bool is_hazarded();

    uint32_t prod() const { return prod_; }
    uint32_t cons() const { return cons_; }
    uint32_t prod_image() const { return (uint32_t(ovflg_) << 31) | (prod_ & 0xFFFFF); }
    uint32_t cons_image() const { return (uint32_t(ovackflg_) << 31) | (cons_ & 0xFFFFF); }
    uint32_t queue_size() const { return (index_mask_ + 1) / 2; }
    bool ovflg() const { return ovflg_; }
    bool abort_error() const { return priq_abt_err_; }
    bool disabled_by_programming_error() const { return prior_programming_error_; }
    bool priqen_ack() const { return priqen_ack_; }
    uint32_t writes_in_flight() const { return writes_in_flight_; }
    std::size_t pending() const { return pending_count_; }
    const std::string& auto_response_name() const { return auto_response_name_; }
    tracer_t& tracer() { return *tracer_; }

private:
    void cr0_changed(bool priqen, bool smmuen);
    void smmuen_ack_changed(bool v);
    void cons_changed(bool ovackflg, uint32_t rd);
    void prod_changed(bool ovflg, uint32_t wr);
    struct ppr_t {
        uint64_t trans_id = 0;
        uint64_t stream_tag = 0;
        ppr_entry_t entry;
        bool ns = false;
    };
    uint32_t entries(uint32_t p, uint32_t c) const {
        return p == c ? 0 : p > c ? p - c : index_mask_ + 1 + p - c;
    }
    bool full() const { return (prod_ ^ cons_) == queue_size(); }
    void compose(ppr_t& r, const pv::PRIRequest& q);
    static ppr_t taken(const ppr_t& f);
    void update_work();
    // 0..7: lost with that why; 8: to be written.
    uint32_t classify_ppr(const ppr_t& r) const;
    void assert_overflow(const ppr_t& r);
    void lose(const ppr_t& r, uint32_t why);
    void write(const ppr_t& r);
    // Asked on every step: the check stays in line, the fire out of it.
    void fire_state() {
        if (tracer_->priq_state.isActive())
            fire_state_now();
    }
    void fire_state_now();
    std::ostream& request_block(std::ostream& os, const ppr_t& r, const pv::PRIRequest& q);
    bool verbose() { return system_ && system_->verbose_enabled(); }
    std::ostream* errors();

    // The requests waiting, oldest first, in a ring of a power-of-two size that only grows: taking
    // one and adding the next allocate nothing.
    ppr_t& add_pending();
    void grow_pending();
    std::vector<ppr_t> pending_;
    std::size_t pending_first_ = 0, pending_count_ = 0;
    bool prior_programming_error_ = false;
    uint32_t writes_in_flight_ = 0;
    bool processing_ = false;
    uint32_t cons_ = 0, prod_ = 0, index_mask_ = 1;
    uint32_t priqs_ = 0, ssidsize_ = 0, sidsize_ = 0;
    gerror_if* gerror_ = nullptr;
    priq_to_system_if* system_ = nullptr;
    uint32_t* work_word_ = nullptr;
    bool smmuen_ = false, smmuen_ack_ = false, priqen_ = false, priqen_ack_ = false, effective_priqen_ = false;
    bool ovflg_ = false, ovackflg_ = false, priq_abt_err_ = false, notify_ack_manager_ = false;
    uint32_t interrupt_on_any_write_ = 1;
    std::string auto_response_name_;
    acknowledge_manager_t* ack_manager_ = nullptr;
    std::unique_ptr<tracer_t> tracer_;
};

} // namespace smmuv3
