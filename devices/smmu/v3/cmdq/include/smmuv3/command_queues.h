// The two command queues bound to an architecture model: they answer for the command-queue
// pointer registers and the CMDQEN controls, read their commands through the model's own
// accesses and execute what they issue on its TLB and configuration caches. A host with a
// command fiber takes each request for work and runs it with process_command_queue; without
// one it runs the queued work with run_pending_work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "smmuv3/arch_model.h"
#include "smmuv3/atc_invalidation.h"
#include "smmuv3/command_queue.h"
#include "smmuv3/event_queue.h"
#include "smmuv3/interrupts.h"
#include "smmuv3/priq.h"
#include "smmuv3/stall_manager.h"

namespace smmuv3 {

class smmuv3_pcie_priq_resp_if;

class command_queues_t : public queue_pointers_if,
                         public command_queue_connections_if,
                         public queue_controls_if,
                         public cmdq_to_system_if,
                         public atc_trace_if,
                         public eventq_to_system_if,
                         public priq_to_system_if,
                         public reset_participant_if,
                         public pcie_response_targets_if,
                         public interrupt_outputs_if,
                         public invalidation_hazard_source_if {
public:
    // A page-group response leaving the SMMU: from CMD_PRI_RESP (`automatic` false) or the PRI
    // queue's own answer to a request it did not queue.
    struct pri_response_t {
        uint64_t id = 0;  // the command id, or the request's transaction
        uint32_t stream_id = 0;
        uint32_t substream_id = 0xFFFFFFFFu;
        uint32_t prg_index = 0;
        uint32_t code = 0;  // 0 Success, 1 Invalid Request, 15 Response Failure
        bool automatic = false;
        std::string source_name;
        uint64_t annotation[5] = {0, 0, 0, 0, 0};
    };

    explicit command_queues_t(smmuv3_arch_model_t& model);
    ~command_queues_t() override;
    command_queues_t(const command_queues_t&) = delete;
    command_queues_t& operator=(const command_queues_t&) = delete;

    // Takes over the pointer registers and the queue controls of the model.
    void attach();
    // The check's snapshot and the buffering limit from the model's features.
    void configure();
    // Both parts of the model reset's queue steps, for a host that resets the queues alone.
    void reset();
    // reset_participant_if: the model's reset runs these at their places once attached.
    void reset_before_registers() override;
    void reset_after_caches() override;
    // Every source of the queues, the stall bookkeeping, the generators and the PRI queue, in the
    // model's order; `publish_sources` gives one step of it at the model's request.
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink = nullptr);
    void publish_sources(trace_publication_if::step_t step, mfw::ComponentTrace* trace, trace_source_sink_if* sink);
    cmdq_t& queue(bool non_secure) { return *q_[non_secure ? 0 : 1]; }
    // Tells the Secure queue, then the Non-secure one, its security state and the system it
    // works for, through the register file.
    void connect_command_queues(cmdq_to_system_if* system);
    void connect_command_queue(bool non_secure, cmdq_to_system_if* system) override {
        queue(non_secure).connect(non_secure, system);
    }
    thing_being_inv_hazarded_if* invalidation_hazard(bool non_secure) override {
        return queue(non_secure).invalidation_hazard();
    }
    // Hears every request for work, with its queue and bits (zero withdraws them); nothing then
    // stays pending for run_pending_work.
    void set_work_host(std::function<void(bool non_secure, uint32_t bits)> host) { host_ = std::move(host); }
    // One queue's work on the bits of its request, as the host's command fiber runs it.
    void process_command_queue(bool non_secure, uint32_t bits);
    uint32_t pending(bool non_secure) const { return pending_[non_secure ? 0 : 1]; }
    // The same for the event queues' steps and the interrupt generators' passes of a world.
    void set_event_work_host(std::function<void(bool non_secure, uint32_t bits)> host);
    void set_msi_work_host(std::function<void(bool non_secure, uint32_t bits)> host);
    // One step of a world's event queue (PROD moves by one record at most); in line, as each
    // event takes two steps of run_pending_work.
    void process_event_queue(bool non_secure, uint32_t bits) {
        if (bits && !model_.stopped_by_service_failure_mode(kSfmStopping, non_secure ? "ns" : "s", " event queue"))
            model_.run_operation([&] { events(non_secure).do_work(bits, 1); });
    }
    // One pass over a world's interrupt generators; in line, as each pass of run_pending_work
    // asks for both worlds. Service Failure Mode does not stop it: its own SFM_ERR is told by
    // these generators.
    void process_msis(bool non_secure, uint32_t bits) {
        if (bits)
            model_.run_operation([&] { msis_.process_some_msis(non_secure ? 1 : 0, bits); });
    }
    // Called after each executed invalidation, for hosts that keep routes of their own.
    void set_invalidation_listener(std::function<void()> f) { invalidated_ = std::move(f); }
    // Runs the queues' work, the Secure queue's before the Non-secure queue's in each pass,
    // until neither asks for more. Answers the number of passes.
    uint64_t run_pending_work();

    // The event queue of a world, and the stall manager the model's stalled transactions wait in.
    eventq_t& events(bool non_secure) { return eq_[non_secure ? 0 : 1]; }
    stall_manager_t& stalls() { return stalls_; }
    // A fault record from the translation path; written by later work steps.
    void post_event(bool non_secure, const uint64_t (&record)[4], uint64_t trans_id);
    // The interrupt each event queue raises when it becomes non-empty (none: nothing happens).
    void set_event_interrupt(bool non_secure, queue_interrupt_if* irq);
    // Command, event, PRI queue or interrupt work is waiting for run_pending_work.
    bool has_pending_work() const {
        return (pending_[0] | pending_[1] | event_work_[0] | event_work_[1] | msi_work_[0] | msi_work_[1] | priq_work_) !=
               0;
    }
    // The PRI queue, and where page-group responses leave (none: they are dropped).
    priq_t& pri_queue() { return pq_; }
    void set_pri_response_target(smmuv3_pcie_priq_resp_if* target) override { pri_target_ = target; }
    // Where the ATC invalidations of CMD_ATC_INV leave.
    void set_atc_invalidate_target(smmuv3_pcie_atc_invalidate_if* target) override {
        atc_.set_atc_invalidate_target(target);
    }
    // A page request from PCIe (the StreamID's world and SubstreamID, 0xFFFFFFFF for none); its
    // work runs with the queues' other work.
    void pri_request_arrived(bool non_secure, uint32_t stream_id, uint32_t substream_id,
                             const pv::PRIRequest& request);
    // A host with work fibers hears the PRI queue's work bits (bit 0 a request to take, bit 1
    // PRIQEN to acknowledge) and runs them with process_pri_queue; nothing then waits for
    // run_pending_work.
    void set_priq_work_host(std::function<void(uint32_t bits)> host);
    void process_pri_queue(uint32_t bits);
    // The interrupt generators, and the host's interrupt, MSI and SEV sender the proxy passes to.
    msi_generator_collection_t& interrupts() { return msis_; }
    smmuv3_arch_model_t::interrupt_generator_proxy_t& interrupt_proxy() { return proxy_; }
    void set_interrupt_generator(smmuv3_interrupt_generator_if* d) override { proxy_.set_downstream(d); }

    // queue_pointers_if
    uint32_t cmdq_read_prod(bool ns) override { return queue(ns).read_producer_index(); }
    void cmdq_write_prod(bool ns, uint32_t v) override;
    uint32_t cmdq_read_cons(bool ns) override { return queue(ns).get_cons(); }
    void cmdq_write_cons(bool ns, uint32_t v) override;
    uint32_t cmdq_read_cerror(bool ns) override { return queue(ns).get_cerror(); }
    void cmdq_set_size(bool ns, unsigned log2size) override { queue(ns).set_log2size(log2size); }
    bool cmdq_disabled_and_idle(bool ns) override { return queue(ns).is_quiesced(); }
    void cmdq_cerror_acknowledged(bool non_secure) override;
    uint32_t eventq_read_prod(bool ns) override { return events(ns).read_prod(); }
    void eventq_write_prod(bool ns, uint32_t v) override { events(ns).write_prod(v); }
    uint32_t eventq_read_cons(bool ns) override { return events(ns).read_cons(); }
    void eventq_write_cons(bool ns, uint32_t v) override { events(ns).write_cons(v); }
    void eventq_set_size(bool ns, unsigned log2size) override { events(ns).set_log2size(log2size); }
    void eventq_set_register_observer(bool ns, register_changed_monitor_if* m) override {
        events(ns).set_register_change_notifier(m);
    }
    void eventq_set_event_observer(bool ns, event_observer_if* o) override { events(ns).set_event_observer(o); }

    // queue_controls_if
    void cmdq_control(bool non_secure, bool e2h, bool s_e2h, bool enable) override;
    void eventq_enable(bool ns, bool enable) override { events(ns).write_eventqen(enable); }
    void cmdq_stall_model(uint32_t stall_model) override { q_[0]->features().stall_model_ns = stall_model; }

    // cmdq_to_system_if
    bool commentary_active() override { return model_.commentary_wanted(); }
    std::ostream& commentary_stream() override { return model_.commentary(); }
    bool warning_active() override;
    std::ostream& warning_stream() override;
    std::ostream& error_stream() override;
    void request_command_work(bool non_secure, uint32_t bits) override;
    bool read_command_memory(bool non_secure, uint64_t table_byte_mask, uint64_t offset, uint8_t* data, uint32_t length,
                             poison_record_t& poison) override;
    void acknowledge_cmdqen_clear(bool non_secure) override { model_.clear_cmdq_enable_ack(non_secure ? 1 : 0); }
    void raise_gerror_cmdq_err(bool non_secure, uint32_t cerror) override;
    void execute_command(bool non_secure, cmd_sync_completion_t* completion, const fetched_command_t& c) override;
    void execute_stall_command(bool non_secure, const fetched_command_t& c) override;
    void cmd_sync_issue(bool non_secure, const fetched_command_t& c, cmd_sync_completion_t* completion) override;
    void expose_poisoned_command(cmd_id_t id, uint64_t table_byte_mask, uint64_t offset,
                                 const poison_record_t& poison) override;
    void complete_cmd_sync(bool non_secure, const fetched_command_t& c, uint32_t error) override;
    // The SIG_IRQ completion action of a CMD_SYNC: its MSI, or its wired interrupt without one.
    void sig_irq(bool non_secure, const fetched_command_t& c);
    void report_to_observer(bool non_secure, uint32_t cons, uint32_t cerror) override {
        if (observer_)
            observer_->cons_moved(non_secure, cons, cerror);
    }
    // A full queue has room again: a SEV when SMMU_IDR0.SEV allows it.
    void cmdq_sev(bool non_secure) override;

    // eventq_to_system_if
    bool write_queue_entry(bool non_secure, uint64_t byte_mask, uint64_t offset, const uint64_t* record,
                           uint32_t bytes, uint64_t trans_id, bool wrap) override;
    void retry_stalled_transaction(bool non_secure, uint64_t trans_id, uint32_t) override {
        stalls_.auto_retry(non_secure, trans_id);
    }
    void event_queue_synchronised(bool non_secure) override;
    std::ostream* event_error_stream() override { return &error_stream(); }
    void request_queue_work(bool non_secure, uint32_t bits) override;
    void set_eventqenack(bool non_secure, bool value) override { model_.set_eventq_enable_ack(non_secure ? 1 : 0, value); }

    // priq_to_system_if
    bool write_priq_entry(uint64_t trans_id, uint64_t byte_mask, uint64_t offset, const uint64_t (&entry)[2],
                          uint32_t bytes, bool wrap) override;
    bool verbose_enabled() override { return model_.commentary_wanted(); }
    std::ostream& verbose_stream() override { return model_.commentary(); }
    std::ostream& priq_error_stream() override { return error_stream(); }
    void signal_priq_work(uint32_t bits, uint32_t mask) override;
    void set_priqen_ack(bool value) override { model_.set_priq_enable_ack(value); }
    ppar_lookup_t lookup_ppar(uint64_t trans_id, const ppr_entry_t& entry) override;
    void send_auto_response(uint64_t trans_id, const priq_auto_response_t& response, uint32_t why) override;
    void set_priq_prod(uint32_t value) override;
    void set_priq_cons(uint32_t value) override { model_.set_priq_cons(value); }
    void raise_priq_irq() override { msis_.generator(priq).raise(); }
    // The PRI queue's interrupt generator, as the MSI generators hold it.
    msi_generator_collection_t::msi_generator_t& priq_msi_state() { return msis_.generator(priq); }

    // One TLB invalidation's command fields and the register state it reads.
    struct tlbi_command_operands_t;

    // The DVM form of a TLB invalidation: the model's DVM marker instead of a completion
    // object, tied only to the entries it removes.
    void execute_dvm_invalidation(bool non_secure, const command_t& c);
    // Its forms, one per TLB invalidation command, as the DVM converter reaches them.
    void execute_dvm_tlbi_nh_all(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_nh_asid(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_nh_va(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_nh_vaa(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_el3_all(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_el3_va(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_el2_all(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_el2_asid(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_el2_va(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_el2_vaa(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s12_vmall(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s2_ipa(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_nsnh_all(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s_el2_all(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s_el2_asid(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s_el2_va(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s_el2_vaa(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s_s12_vmall(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_s_s2_ipa(bool non_secure, const command_t& c);
    void execute_dvm_tlbi_snh_all(bool non_secure, const command_t& c);
    // atc_trace_if: on the model's ATC invalidation sources.
    void atc_nop(const atc_invalidation_t& inv, uint32_t why) override;
    void atc_sent(const atc_invalidation_t& inv, const atc_counts_t& counts) override;
    void atc_completed(cmd_id_t id, uint32_t response, const atc_counts_t& counts) override;
    bool atc_strange_active() override;
    void atc_strange(cmd_id_t id, const std::string& why) override;

    // A validation harness's observer (none: nobody is told).
    void set_observer(cmdq_observer_if* o) {
        observer_ = o;
        atc_.set_observer(o);
    }
    // The two marks of a world's CMD_SYNC between its issue and the start of its completion.
    bool cmd_sync_outstanding(bool non_secure, unsigned mark) const {
        return cmd_sync_outstanding_[non_secure ? 0 : 1][mark & 1];
    }

    // CMD_ATC_INV goes here (the PCIe side connects its port).
    atc_invalidate_generator_t& atc() { return atc_; }
    // Commands executed (by opcode) since construction, for tests and benchmarks.
    uint64_t executed(uint32_t opcode) const { return executed_[opcode & 0xFF]; }

private:
    // The TLB invalidations; false for an opcode that is none.
    bool invalidate_tlb(bool non_secure, thing_being_inv_hazarded_if* hazard, const command_t& c);
    // Every TLB entry whose tag t has lo <= t < hi, in both indexes.
    void find_first_overlapping_tlb_node(thing_being_inv_hazarded_if* hazard, uint64_t seq, uint64_t lo, uint64_t hi);
    tlbi_command_operands_t make_tlb_invalidation_request(bool non_secure, thing_being_inv_hazarded_if* hazard,
                                                             const command_t& c);
    template <class F>
    void for_each_tlb_index(F&& each);
    void ignore_prefetch_config(const fetched_command_t& c);
    void ignore_prefetch_addr(const fetched_command_t& c);
    void execute_atc_inv(cmd_sync_completion_t* completion, const fetched_command_t& c);
    void execute_resume(bool non_secure, const fetched_command_t& c);
    void execute_stall_term(bool non_secure, const fetched_command_t& c);
    using tlb_operation_t = void (command_queues_t::*)(tlbi_command_operands_t&);
    void dvm_invalidation(bool non_secure, const command_t& c, tlb_operation_t run);
    // One operation per TLB invalidation command, in opcode order.
    void execute_tlbi_nh_all(tlbi_command_operands_t& q);
    void execute_tlbi_nh_asid(tlbi_command_operands_t& q);
    void execute_tlbi_nh_va(tlbi_command_operands_t& q);
    void execute_tlbi_nh_vaa(tlbi_command_operands_t& q);
    void execute_tlbi_el3_all(tlbi_command_operands_t& q);
    void execute_tlbi_el3_va(tlbi_command_operands_t& q);
    void execute_tlbi_el2_all(tlbi_command_operands_t& q);
    void execute_tlbi_el2_asid(tlbi_command_operands_t& q);
    void execute_tlbi_el2_va(tlbi_command_operands_t& q);
    void execute_tlbi_el2_vaa(tlbi_command_operands_t& q);
    void execute_tlbi_s12_vmall(tlbi_command_operands_t& q);
    void execute_tlbi_s2_ipa(tlbi_command_operands_t& q);
    void execute_tlbi_nsnh_all(tlbi_command_operands_t& q);
    void execute_tlbi_s_el2_all(tlbi_command_operands_t& q);
    void execute_tlbi_s_el2_asid(tlbi_command_operands_t& q);
    void execute_tlbi_s_el2_va(tlbi_command_operands_t& q);
    void execute_tlbi_s_el2_vaa(tlbi_command_operands_t& q);
    void execute_tlbi_s_s12_vmall(tlbi_command_operands_t& q);
    void execute_tlbi_s_s2_ipa(tlbi_command_operands_t& q);
    void execute_tlbi_snh_all(tlbi_command_operands_t& q);
    // What the Non-secure and Secure forms share.
    void el2_asid(tlbi_command_operands_t& q, bool secure);
    void el2_va(tlbi_command_operands_t& q, bool secure);
    void s2_ipa(tlbi_command_operands_t& q, uint32_t kind);
    // CMD_CFGI_STE, CMD_CFGI_STE_RANGE (CMD_CFGI_ALL at Range 31), CMD_CFGI_CD and CMD_CFGI_CD_ALL on
    // the configuration caches, under the command's hazard.
    // Each answers how many transactions in flight its hazard was tied to.
    struct cfgi_keys_t;
    uint32_t cmd_cfgi_ste(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) override;
    uint32_t cmd_cfgi_ste_range(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) override;
    uint32_t cmd_cfgi_cd(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) override;
    uint32_t cmd_cfgi_cd_all(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) override;
    uint32_t invalidate_stes(const cfgi_keys_t& k, thing_being_inv_hazarded_if* hazard, bool whole_l1);
    void executing_line(const fetched_command_t& c, const char* verb);
    void cmd_pri_resp(const fetched_command_t& c);
    // One change thunk on each register the PRI queue watches, appended in this order.
    void bind_priq_registers(priq_t& priq, register_storage_t& cr0, register_storage_t& cr0ack,
                             register_storage_t& priq_base, register_storage_t& priq_cons,
                             register_storage_t& priq_prod, register_storage_t& priq_irq_cfg2);
    void connect_priq_registers();
    // The PRI queue's copies brought up to date from its registers.
    void sync_priq_registers();
    // One watched register's new value handed to the PRI queue operation that takes it.
    static void priq_register_changed(priq_t& priq, unsigned which, uint64_t value);

    smmuv3_arch_model_t& model_;
    std::unique_ptr<cmdq_t> q_[2] = {new_cmdq(), new_cmdq()};  // Non-secure, Secure
    eventq_t eq_[2] = {eventq_t(true), eventq_t(false)};
    uint32_t event_work_[2] = {0, 0};
    stall_manager_t stalls_;
    smmuv3_arch_model_t::interrupt_generator_proxy_t proxy_{model_};
    msi_generator_collection_t msis_;
    generator_raise_t eventq_irq_[2];
    uint32_t msi_work_[2] = {0, 0};  // Secure, Non-secure
    // The registers whose writes reach a generator.
    struct irq_binding_t {
        command_queues_t* self;
        uint32_t kind;
        unsigned what;  // 0 IRQ_CFG0, 1 IRQ_CFG1, 2 IRQ_CFG2, 3 the kind's IRQ_CTRL bit
        std::size_t row;
    };
    std::vector<irq_binding_t> irq_bindings_;
    // Each register the PRI queue watches tells only the operation that takes its fields.
    struct priq_binding_t {
        priq_t* priq;
        unsigned which;  // index into the watched registers
    };
    priq_binding_t priq_bindings_[6] = {};
    void bind_interrupt_registers();
    static const unsigned kIrqCtrlBit[interrupt_kinds];
    static void acknowledge_irq_enable(register_storage_t& ack, unsigned bit, bool enabled);
    // The thunks on IRQ_CTRL (the kind's enable bit) and on IRQ_CFG0 to IRQ_CFG2.
    static void on_IRQ_CTRL_enable_changed(void* binding, uint64_t old_value, uint64_t new_value);
    static void on_IRQ_CFG_changed(void* binding, uint64_t old_value, uint64_t new_value);
    // Per world: a CMD_SYNC interrupt is being produced, and the CMD_SYNCs issued meanwhile.
    struct cmd_sync_msi_guard_t {
        hazard_set held;
        bool in_flight = false;
        uint64_t epoch = 0;
    };
    cmd_sync_msi_guard_t guard_[2];  // Non-secure, Secure
    bool cmd_sync_outstanding_[2][2] = {{false, false}, {false, false}};
    cmdq_observer_if* observer_ = nullptr;
    atc_invalidate_generator_t atc_;
    uint32_t pending_[2] = {0, 0};
    bool running_ = false;
    bool msis_configured_ = false;
    std::function<void(bool, uint32_t)> host_, event_host_, msi_host_;
    // The generators' pending words reach the host's MSI work through it; the other work steps
    // go to the queues' own hosts (the ATOS ones to the model's signal mechanism).
    struct msi_signal_t : smmuv3_signal_mechanism_if {
        command_queues_t* owner;
        explicit msi_signal_t(command_queues_t* o) : owner(o) {}
        void signal_process_some_commands(bool non_secure, uint32_t bits) override {
            if (owner->host_)
                owner->host_(non_secure, bits);
        }
        void signal_process_some_events(bool non_secure, uint32_t bits) override {
            if (owner->event_host_)
                owner->event_host_(non_secure, bits);
        }
        void signal_process_some_msis(bool non_secure, uint32_t bits) override {
            if (owner->msi_host_)
                owner->msi_host_(non_secure, bits);
        }
        void signal_process_some_atos(bool non_secure, uint32_t bits) override {
            if (smmuv3_signal_mechanism_if* s = owner->model_.signal_mechanism())
                s->signal_process_some_atos(non_secure, bits);
        }
        void signal_process_some_priq(uint32_t bits) override {
            if (owner->priq_host_)
                owner->priq_host_(bits);
        }
    } msi_signal_{this};
    std::function<void()> invalidated_;
    uint64_t executed_[256] = {};
    priq_t pq_;
    uint32_t priq_work_ = 0;
    smmuv3_pcie_priq_resp_if* pri_target_ = nullptr;
    std::function<void(uint32_t)> priq_host_;
};

// The PCIe side of page-group responses: each leaves through it once counted as outstanding.
class smmuv3_pcie_priq_resp_if {
public:
    virtual ~smmuv3_pcie_priq_resp_if() = default;
    virtual void priq_response(const command_queues_t::pri_response_t& response) = 0;
};

} // namespace smmuv3
