// The two command queues bound to an architecture model: they answer for the command-queue
// pointer registers and the CMDQEN controls, read their commands through the model's own
// accesses and execute what they issue on its TLB and configuration caches. A host with a
// command fiber takes each request for work and runs it with process_some_commands; without
// one it runs the queued work with run_pending_work.
#pragma once

#include <cstdint>
#include <functional>

#include "smmuv3/arch_model.h"
#include "smmuv3/atc_invalidation.h"
#include "smmuv3/command_queue.h"

namespace smmuv3 {

class command_queues_t : public queue_pointers_if,
                         public queue_controls_if,
                         public cmdq_to_system_if,
                         public atc_trace_if {
public:
    explicit command_queues_t(smmuv3_arch_model_t& model);
    ~command_queues_t() override;
    command_queues_t(const command_queues_t&) = delete;
    command_queues_t& operator=(const command_queues_t&) = delete;

    // Takes over the pointer registers and the queue controls of the model.
    void attach();
    // The check's snapshot and the buffering limit from the model's features.
    void configure();
    // After the model's reset: both queues reset, sized from their base registers.
    void reset();
    void register_trace_sources(mfw::ComponentTrace* trace);
    cmdq_t& queue(bool non_secure) { return q_[non_secure ? 0 : 1]; }
    // Hears every request for work, with its queue and bits (zero withdraws them); nothing then
    // stays pending for run_pending_work.
    void set_work_host(std::function<void(bool non_secure, uint32_t bits)> host) { host_ = std::move(host); }
    // One queue's work on the bits of its request, as the host's command fiber runs it.
    void process_some_commands(bool non_secure, uint32_t bits);
    uint32_t pending(bool non_secure) const { return pending_[non_secure ? 0 : 1]; }
    // Called after each executed invalidation, for hosts that keep routes of their own.
    void set_invalidation_listener(std::function<void()> f) { invalidated_ = std::move(f); }
    // Runs the queues' work, the Secure queue's before the Non-secure queue's in each pass,
    // until neither asks for more. Answers the number of passes.
    uint64_t run_pending_work();

    // queue_pointers_if (the event queue's pointers stay with the register file's stand-in)
    uint32_t cmdq_read_prod(bool ns) override { return queue(ns).get_prod(); }
    void cmdq_write_prod(bool ns, uint32_t v) override;
    uint32_t cmdq_read_cons(bool ns) override { return queue(ns).get_cons(); }
    void cmdq_write_cons(bool ns, uint32_t v) override;
    uint32_t cmdq_read_cerror(bool ns) override { return queue(ns).get_cerror(); }
    void cmdq_write_cerror(bool ns, uint32_t v) override;
    void cmdq_set_size(bool ns, unsigned log2size) override { queue(ns).set_log2size(log2size); }
    bool cmdq_disabled_and_idle(bool ns) override { return queue(ns).is_quiesced(); }
    uint32_t eventq_read_prod(bool ns) override { return stand_in().eventq_read_prod(ns); }
    void eventq_write_prod(bool ns, uint32_t v) override { stand_in().eventq_write_prod(ns, v); }
    uint32_t eventq_read_cons(bool ns) override { return stand_in().eventq_read_cons(ns); }
    void eventq_write_cons(bool ns, uint32_t v) override { stand_in().eventq_write_cons(ns, v); }
    void eventq_set_size(bool ns, unsigned log2size) override { stand_in().eventq_set_size(ns, log2size); }

    // queue_controls_if
    void cmdq_control(bool non_secure, bool e2h, bool s_e2h, bool enable) override;
    void eventq_enable(bool, bool) override {}
    void cmdq_stall_model(uint32_t stall_model) override { q_[0].features().stall_model_ns = stall_model; }
    void cmdq_error_acknowledged(bool non_secure) override;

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
    void complete_cmd_sync(bool non_secure, const fetched_command_t& c, uint32_t error) override;

    // The DVM form of a TLB invalidation: the model's DVM marker instead of a completion
    // object, tied only to the entries it removes.
    void execute_dvm_invalidation(bool non_secure, const command_t& c);
    // atc_trace_if: on the model's ATC invalidation sources.
    void atc_nop(const atc_invalidation_t& inv, uint32_t why) override;
    void atc_sent(const atc_invalidation_t& inv, const atc_counts_t& counts) override;
    void atc_completed(cmd_id_t id, uint32_t response, const atc_counts_t& counts) override;
    bool atc_strange_active() override;
    void atc_strange(cmd_id_t id, const std::string& why) override;

    // CMD_ATC_INV goes here (the PCIe side connects its port).
    atc_invalidate_generator_t& atc() { return atc_; }
    // Commands executed (by opcode) since construction, for tests and benchmarks.
    uint64_t executed(uint32_t opcode) const { return executed_[opcode & 0xFF]; }

private:
    queue_pointers_if& stand_in() { return model_.registers().queue_stand_in(); }
    // The TLB invalidations; false for an opcode that is none.
    bool invalidate_tlb(bool non_secure, thing_being_inv_hazarded_if* hazard, const command_t& c);
    void invalidate_tags(thing_being_inv_hazarded_if* hazard, uint64_t lo, uint64_t hi);
    void invalidate_config(bool non_secure, thing_being_inv_hazarded_if* hazard, const command_t& c);
    void executing_line(const fetched_command_t& c, const char* verb);

    smmuv3_arch_model_t& model_;
    cmdq_t q_[2];  // Non-secure, Secure
    atc_invalidate_generator_t atc_;
    uint32_t pending_[2] = {0, 0};
    bool running_ = false;
    std::function<void(bool, uint32_t)> host_;
    std::function<void()> invalidated_;
    uint64_t executed_[256] = {};
};

} // namespace smmuv3
