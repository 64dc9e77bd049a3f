// The SMMUv3 command queues: one per security state. Software writes 16-byte commands into a
// table in its memory and moves PROD; the queue fetches them (never across 4 KiB or the table
// end), checks each against its row of the command table, takes them in up to the next CMD_SYNC
// or bad command, issues them in a seeded random order and moves CONS in random steps that never
// pass the bounding command. A CMD_SYNC completes once everything before it has been issued and
// its completion object holds no hazard. Register writes only change state and ask for work; the
// host runs the work steps later through process_some_commands.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "smmu/hazards.h"
#include "smmu/trace_classes.h"
#include "smmu_registers.h"
#include "smmuv3/rand48.h"
#include "smmuv3/register_access.h"

namespace smmuv3 {

class trace_source_sink_if;

using cmd_id_t = uint64_t;
constexpr cmd_id_t kNoCmdId = 0x7FFFFFFFFFFFFFFFull;

// "s_cmd_id:N", "ns_cmd_id:N" or "cmd_id:invalid".
std::ostream& print_cmd_id(std::ostream& os, cmd_id_t id);
// Names of the fetch states (illegal reasons among them) and of the CONS.ERR codes.
const char* fetch_state_name(uint32_t state);
const char* cerror_name(uint32_t cerror);
// "num_" and the command's name, or "<unknown>".
std::string smmu_counter_name(uint32_t opcode);

// One command: two little-endian words, the opcode in bits 7:0.
struct command_t {
    uint64_t words[2] = {0, 0};
    uint32_t opcode() const { return uint32_t(words[0] & 0xFF); }
};
// The command's row, or none for an opcode the model does not know.
const command_row_t* command_row(uint32_t opcode);
// The one-line form: name, ":[ ", every field of the row and a blank, "]"; the raw form for an
// unknown opcode.
std::ostream& print_command(std::ostream& os, const command_t& c);
// One printer per opcode, each the one-line form of its command.
#define SMMUV3_COMMAND_PRINTERS(X) \
    X(CMD_PREFETCH_CONFIG) X(CMD_PREFETCH_ADDR) X(CMD_CFGI_STE) X(CMD_CFGI_STE_RANGE) \
    X(CMD_CFGI_CD) X(CMD_CFGI_CD_ALL) X(CMD_CFGI_VMS_PIDM) X(CMD_TLBI_NH_ALL) X(CMD_TLBI_NH_ASID) \
    X(CMD_TLBI_NH_VA) X(CMD_TLBI_NH_VAA) X(CMD_TLBI_EL3_ALL) X(CMD_TLBI_EL3_VA) \
    X(CMD_TLBI_EL2_ALL) X(CMD_TLBI_EL2_ASID) X(CMD_TLBI_EL2_VA) X(CMD_TLBI_EL2_VAA) \
    X(CMD_TLBI_S12_VMALL) X(CMD_TLBI_S2_IPA) X(CMD_TLBI_NSNH_ALL) X(CMD_ATC_INV) X(CMD_PRI_RESP) \
    X(CMD_RESUME) X(CMD_STALL_TERM) X(CMD_SYNC) X(CMD_TLBI_S_EL2_ALL) X(CMD_TLBI_S_EL2_ASID) \
    X(CMD_TLBI_S_EL2_VA) X(CMD_TLBI_S_EL2_VAA) X(CMD_TLBI_S_S12_VMALL) X(CMD_TLBI_S_S2_IPA) \
    X(CMD_TLBI_SNH_ALL)
// Per command, its field describer (cmd_num, then every field of the command's row, at the
// context's verbosity) and its structure printer: the name, ":[ ", the fields at verbosity 0,
// "]". cmd_num names the opcode the words hold ("<unknown>" for one without a name).
#define SMMUV3_COMMAND_DESCRIBER(name)                                      \
    void describe_##name##_fields(const field_describer_t& describer);      \
    std::ostream& describe_##name(const uint64_t (&words)[2], std::ostream& os);
SMMUV3_COMMAND_PRINTERS(SMMUV3_COMMAND_DESCRIBER)
#undef SMMUV3_COMMAND_DESCRIBER
#define SMMUV3_COMMAND_PRINTER(name) \
    inline std::ostream& print_##name(const command_t& c, std::ostream& os) { return describe_##name(c.words, os); }
SMMUV3_COMMAND_PRINTERS(SMMUV3_COMMAND_PRINTER)
#undef SMMUV3_COMMAND_PRINTER

// The same at the context's verbosity (print_command is verbosity 0): above 0 one line per field,
// cmd_num ("Command number", the opcode as a constant) first, with description, layout and
// property lines as the level asks.
std::ostream& describe_command(const field_print_context& ctx, const command_t& c);
// "[" counter name, the two words in hexadecimal "]".
std::ostream& print_raw_command(std::ostream& os, const command_t& c);
// A field of the command's row by name (0 when the row has none).
uint64_t command_field(const command_t& c, const char* name);

// Queue indexes carry a wrap bit above the slot bits; mask = 2^(L+1) - 1.
namespace queue_index {
inline uint32_t entries(uint32_t cons, uint32_t prod, uint32_t mask) {
    return prod >= cons ? prod - cons : prod - cons + mask + 1;
}
inline bool inconsistent(uint32_t cons, uint32_t prod, uint32_t mask) {
    return cons != prod && entries(cons, prod, mask) > (mask + 1) / 2;
}
inline bool full(uint32_t cons, uint32_t prod, uint32_t mask) { return (cons ^ prod) == (mask + 1) / 2; }
} // namespace queue_index

// What the command check reads of the identification registers and parameters.
struct cmdq_features_t {
    bool s1p = true, s2p = true, ats = false, pri = false, hyp = false, vmid16 = false, asid16 = false;
    bool sel2 = false, sams = false, ril = false, gran4k = true, gran16k = false, gran64k = false;
    bool vms_ns = false, vms_s = false, e2h_ns = false, e2h_s = false, truncate = false;
    uint32_t stall_model_ns = 0, stall_model_s = 0;
    uint64_t ns_sid_limit = 0, s_sid_limit = 0, ssid_limit = 0;
    unsigned oas = 48;
    uint32_t atc_size_parameter = 0, minor_revision = 2;
};

// The state of fetching; a value of 64 or more is a command error (its class in bits 7:6).
enum fetch_state_t : uint32_t {};
// What bounds issue: nothing, a command whose error waits to be exposed, or a CMD_SYNC waiting
// to complete.
enum issue_state_t : uint32_t { working = 0, cerror_in_bounding_command = 1, cmd_sync_in_bounding_command = 2 };

namespace fetch_states {
constexpr fetch_state_t waiting = fetch_state_t(0), working = fetch_state_t(1),
                        cerror_abt = fetch_state_t(67), restored_abt = fetch_state_t(79),
                        poisoned = fetch_state_t(91), requires_s1p = fetch_state_t(128),
                        requires_s2p = fetch_state_t(129), security_violation = fetch_state_t(130),
                        secure_only = fetch_state_t(131), ats = fetch_state_t(132), pri = fetch_state_t(133),
                        stall_model_required = fetch_state_t(134), requires_hyp = fetch_state_t(141),
                        illegal_command = fetch_state_t(142), restored_ill = fetch_state_t(143),
                        restored_atc_inv_sync = fetch_state_t(144), pri_response = fetch_state_t(145),
                        cmd_sync_cs = fetch_state_t(146), atc_inv_size = fetch_state_t(149),
                        cmd_sync_has_errored = fetch_state_t(150), sams = fetch_state_t(151),
                        vms_support_required = fetch_state_t(152),
                        reserved_hint_parameters = fetch_state_t(153), requires_sel2 = fetch_state_t(154);
}
// The error class of a fetch state: CERROR_ATC_INV_SYNC, CERROR_ABT, CERROR_ILL or none.
uint32_t cerror_of_fetch_state(uint32_t state);

struct fetched_command_t {
    command_t command;
    cmd_id_t id = kNoCmdId;
    uint32_t fetch_index = 0;
    bool nop = false;
};

class cmdq_t;

// Held by the hazard sets of what the invalidations before a CMD_SYNC touched.
class cmd_sync_completion_t : public thing_being_inv_hazarded_if {
public:
    cmd_sync_completion_t(cmdq_t* owner, uint64_t generation, bool non_secure)
        : owner_(owner), generation_(generation), non_secure_(non_secure) {}
    void on_hazards_dropped(bool dropped_by_new_generation) override { hazards_released(dropped_by_new_generation); }
    // The last hazard set let go: the queue re-evaluates, or hands out a new object when a new
    // invalidation generation emptied the set; unowned, the object deletes itself.
    void hazards_released(bool dropped_by_new_generation);
    std::ostream& print(std::ostream& os) const override;
    // The queue let go of it (reset or destruction); it deletes itself when unheld.
    void detach() { owner_ = nullptr; }
    cmdq_t* owner() const { return owner_; }

private:
    cmdq_t* owner_;
    uint64_t generation_;
    bool non_secure_;
};

struct poison_record_t {
    int32_t group = -1, record = -1;
    uint64_t beats = 0;
};

// A validation harness's view of the command queues: every CONS move, and each CMD_SYNC as it
// starts to issue and as its completion starts (the command's own identity first, then its
// world's).
class cmdq_observer_if {
public:
    virtual ~cmdq_observer_if() = default;
    virtual void cons_moved(bool non_secure, uint32_t cons, uint32_t cerror) = 0;
    virtual void cmd_sync_issuing(cmd_id_t id, uint32_t cons, const command_t& c) = 0;
    virtual void cmd_sync_completing(cmd_id_t id, uint32_t cons, const command_t& c, uint32_t error) = 0;
    virtual void cmd_sync_completing_in(bool non_secure, uint32_t cons, const command_t& c) = 0;
    // A CMD_ATC_INV dropped as a no-op (the reason bits of all its checks), or accepted for sending.
    virtual void atc_inv_nopped(cmd_id_t id, uint32_t cons, uint32_t reasons) {
        (void)id;
        (void)cons;
        (void)reasons;
    }
    virtual void atc_inv_accepted(cmd_id_t id, uint32_t cons) {
        (void)id;
        (void)cons;
    }
};

// The architecture model as the command queue sees it.
class cmdq_to_system_if {
public:
    virtual ~cmdq_to_system_if() = default;
    virtual bool commentary_active() = 0;
    virtual std::ostream& commentary_stream() = 0;
    virtual bool warning_active() = 0;
    virtual std::ostream& warning_stream() = 0;
    // The error channel is always written.
    virtual bool error_active() { return true; }
    virtual std::ostream& error_stream() = 0;
    // The work word for the host's command fiber (0: nothing to do).
    virtual void request_command_work(bool non_secure, uint32_t bits) = 0;
    // `length` bytes of the table at `offset`; true when the read completed OK.
    virtual bool read_command_memory(bool non_secure, uint64_t table_byte_mask, uint64_t offset, uint8_t* data,
                                     uint32_t length, poison_record_t& poison) = 0;
    // Clears CR0ACK.CMDQEN of the state: SMMU_CR0ACK for true, SMMU_S_CR0ACK for false.
    virtual void acknowledge_cmdqen_clear(bool non_secure) = 0;
    virtual void raise_gerror_cmdq_err(bool non_secure, uint32_t cerror) = 0;
    // Runs one issued command to completion; invalidations tie their hazards to `completion`.
    virtual void execute_command(bool non_secure, cmd_sync_completion_t* completion, const fetched_command_t& c) = 0;
    // CMD_RESUME and CMD_STALL_TERM, run at intake.
    virtual void execute_stall_command(bool non_secure, const fetched_command_t& c) = 0;
    // CMD_CFGI_STE, CMD_CFGI_STE_RANGE (CMD_CFGI_ALL at Range 31), CMD_CFGI_CD and CMD_CFGI_CD_ALL
    // on the configuration caches, under `hazard`; the id's bit 63 is set for the Non-secure
    // queue. Each answers how many transactions in flight the hazard was tied to.
    virtual uint32_t cmd_cfgi_ste(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) {
        (void)hazard, (void)id, (void)w0, (void)w1;
        return 0;
    }
    virtual uint32_t cmd_cfgi_ste_range(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) {
        (void)hazard, (void)id, (void)w0, (void)w1;
        return 0;
    }
    virtual uint32_t cmd_cfgi_cd(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) {
        (void)hazard, (void)id, (void)w0, (void)w1;
        return 0;
    }
    virtual uint32_t cmd_cfgi_cd_all(thing_being_inv_hazarded_if* hazard, cmd_id_t id, uint64_t w0, uint64_t w1) {
        (void)hazard, (void)id, (void)w0, (void)w1;
        return 0;
    }
    virtual void cmd_sync_issue(bool non_secure, const fetched_command_t& c, cmd_sync_completion_t* completion) = 0;
    // A poisoned command is exposed as CERROR_ABT: the read that carried it, for the RAS side.
    virtual void expose_poisoned_command(cmd_id_t id, uint64_t table_byte_mask, uint64_t offset,
                                         const poison_record_t& poison) {
        (void)id; (void)table_byte_mask; (void)offset; (void)poison;
    }
    virtual void complete_cmd_sync(bool non_secure, const fetched_command_t& c, uint32_t error) = 0;
    virtual void report_to_observer(bool non_secure, uint32_t cons, uint32_t cerror) {
        (void)non_secure; (void)cons; (void)cerror;
    }
    virtual void cmdq_sev(bool non_secure) { (void)non_secure; }

    // The model's names for these, by security index (0 Secure, 1 Non-secure).
    bool warning_wanted() { return warning_active(); }
    void issue_cmd_sync(bool non_secure, const fetched_command_t& c, cmd_sync_completion_t* completion) {
        cmd_sync_issue(non_secure, c, completion);
    }
    void cmdq_became_non_full(unsigned security_index) { cmdq_sev(security_index == 1); }
    // The host's hook for a queue's new CONS and CONS.ERR.
    void command_hook(unsigned security_index, uint32_t cons, uint32_t cerror) {
        report_to_observer(security_index == 1, cons, cerror);
    }
};

// Work bits of one queue.
namespace cmdq_work {
constexpr uint32_t can_fetch = 1, can_update_cons = 2, can_issue = 4, can_complete = 8, reevaluate = 16;
}

class cmdq_t {
public:
    using cmdq_state_trace_t = SMMU::table_trace_t<void(bool, bool, bool, bool, bool, bool, bool, bool, bool, uint32_t,
                                                   uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>;
    using cmdq_pointers_trace_t =
        SMMU::table_trace_t<void(bool, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>;
    using cmdq_cmd_sync_error_trace_t = SMMU::table_trace_t<void(uint32_t)>;
    using cmdq_cmd_sync_error_delivered_trace_t = SMMU::table_trace_t<void(uint64_t, uint32_t)>;
    using text_trace_t = SMMU::table_trace_t<void(uint64_t, uint32_t, trace_fixed_length_string<200>)>;
    using archmsg_error_trace_t = text_trace_t;
    using cmdq_issue_trace_t = text_trace_t;
    static constexpr uint64_t kRandomSeed = rand48_t::kSeed;

    cmdq_t();
    ~cmdq_t();
    cmdq_t(const cmdq_t&) = delete;
    cmdq_t& operator=(const cmdq_t&) = delete;

    void connect(bool non_secure, cmdq_to_system_if* system);
    void configure_from_features(const cmdq_features_t& f) { features_ = f; }
    cmdq_features_t& features() { return features_; }
    // Names the six sources by security and adds them to the trace, in their fixed order.
    void register_trace_sources(mfw::ComponentTrace* trace, trace_source_sink_if* sink = nullptr);
    template <class F>
    void for_each_source(F&& f) {
        f(state_trace_); f(pointers_trace_); f(cmd_sync_error_trace_); f(cmd_sync_error_delivered_trace_);
        f(archmsg_error_trace_); f(issue_trace_);
    }

    void reset(bool reset_to_zero);
    void set_log2size(unsigned log2size);
    void set_max_buffered(uint32_t limit) { max_buffered = limit; }
    void write_cmdqen(bool enable);
    // The producer index as the PROD register writes it (the results word is not consulted) and
    // reads it.
    void write_prod(uint32_t value, uint32_t results = 0);
    void write_cons(uint32_t value);
    void write_cerror(uint32_t value);
    void acknowledge_cerror();
    uint32_t get_prod() const { return programmer_prod_; }
    // The register file's names for the two: bits [23:0] of a written PROD, and PROD as it reads.
    void write_producer_index(uint32_t value, uint32_t results = 0) { write_prod(value, results); }
    uint32_t read_producer_index() const { return get_prod(); }
    uint32_t get_cons() const { return programmer_cons_; }
    uint32_t get_cerror() const { return cerror_; }
    bool is_quiesced() const { return !cmdqen_ && !cmdqen_1_to_0_unacknowledged_; }
    cmd_sync_completion_t* get_cmd_sync_completion() const { return cmd_sync_completion; }
    // The completion the next CMD_SYNC waits for, made when there is none yet.
    cmd_sync_completion_t* invalidation_hazard() { return completion(); }
    void set_cmd_sync_error(uint32_t error);
    void process_some_commands(uint32_t bits);
    void update_state(bool from_completion);
    const char* queue_name() const { return non_secure_ ? "Non-secure CMDQ" : "Secure CMDQ"; }
    bool non_secure() const { return non_secure_; }

    // Read accessors for tests and the debug view.
    uint32_t fetch_state() const { return fetch_state_; }
    uint32_t issue_state() const { return issue_state_; }
    uint32_t size_mask() const { return size_mask_; }
    bool disable_fetch() const { return disable_fetch_; }
    std::size_t buffered() const { return issuable_commands.size() + unissuable_commands.size(); }
    uint64_t random_state() const { return rand48_state.state(); }
    uint64_t next_cmd_id() const { return next_cmd_id_; }
    uint64_t reset_generation() const { return reset_generation_; }
    const std::vector<fetched_command_t>& unissuable() const { return unissuable_commands; }
    const poison_record_t& poison() const { return poison_; }

    // The check of the newest fetched command; false when it is rejected (the reason is in
    // the fetch state).
    bool check_fetched_command(fetched_command_t& entry);

    // The completion object's last hazard went.
    void completion_released(cmd_sync_completion_t* c, bool dropped_by_new_generation);

private:
    uint32_t draw32();
    void fetch_commands();
    void take_in_fetched_commands();
    void issue_one_command();
    void advance_programmer_cons();
    void complete_or_expose();
    bool can_complete_cmd_sync() const;
    cmd_sync_completion_t* completion();
    void drop_completion();
    cmd_id_t take_id() { return (next_cmd_id_++ & 0x7FFFFFFFFFFFFFFFull) | (non_secure_ ? (uint64_t(1) << 63) : 0); }
    void pointer_lines(std::ostream& os);
    void write_guard_error(const char* what, bool& refused);
    void issue_text(const fetched_command_t& c, bool nop);
    // The check's building blocks.
    // The bad-command report on the warning channel; the reason becomes the fetch state.
    bool report_bad_command(uint32_t reason, cmd_id_t id, uint32_t fetch_index, const command_t& command);
    // A granule the implementation lacks: the note and ArchMsg error, and the NOP mark.
    void note_unsupported_ril_tg(fetched_command_t& e, const command_t& command, const char* message);
    void note(const fetched_command_t& e, const char* message);
    void nop(fetched_command_t& e, const char* message);
    void streamid_step(fetched_command_t& e, command_t& copy, const char* message, uint64_t limit);
    void fetched_note_head(std::ostream& os, const fetched_command_t& e);
    bool check_range_invalidation(uint64_t address, fetched_command_t& e, command_t& copy);
    void archmsg(const fetched_command_t& e, const std::string& text);

    cmdq_features_t features_;
    rand48_t rand48_state;
    uint64_t reset_generation_ = 0, fetch_epoch = 0;
    uint32_t pending_cmd_sync_error = 0;
    cmdq_to_system_if* system_ = nullptr;
    bool non_secure_ = true;
    uint64_t next_cmd_id_ = 0;
    poison_record_t poison_;
    cmd_id_t poison_id_ = kNoCmdId;
    uint64_t poison_offset_ = 0, poison_table_mask_ = 0;
    uint32_t unfetched_cons_ = 0, unfetched_prod_ = 0, fetch_mask_ = 1;
    uint32_t issued_cons_ = 0, issued_prod_ = 0, issuable_mask = 1;
    uint32_t programmer_cons_ = 0, programmer_prod_ = 0, size_mask_ = 1;
    uint32_t cerror_ = 0;
    bool cmdqen_ = false, disable_fetch_ = false, restored_fault_pending = false;
    bool cmdqen_1_to_0_unacknowledged_ = false, became_non_full = false;
    uint32_t outstanding_fetches = 0;
    std::vector<fetched_command_t> issuable_commands;
    fetched_command_t current_command;
    std::vector<fetched_command_t> unissuable_commands;
    uint32_t max_buffered = 10;
    issue_state_t issue_state_ = working;
    fetch_state_t fetch_state_ = fetch_states::waiting;
    cmd_sync_completion_t* cmd_sync_completion = nullptr;

    cmdq_state_trace_t state_trace_;
    cmdq_pointers_trace_t pointers_trace_;
    cmdq_cmd_sync_error_trace_t cmd_sync_error_trace_;
    cmdq_cmd_sync_error_delivered_trace_t cmd_sync_error_delivered_trace_;
    archmsg_error_trace_t archmsg_error_trace_;
    cmdq_issue_trace_t issue_trace_;
};

// A new queue as the constructor leaves it: a one-entry table, no system interface, unnamed sources.
std::unique_ptr<cmdq_t> new_cmdq();

} // namespace smmuv3
