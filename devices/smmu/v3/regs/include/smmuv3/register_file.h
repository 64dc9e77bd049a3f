// The SMMUv3 register file: the register bank over the generated rows, its tracer, the feature
// record it is configured from, the identification block and the reset with reproducible
// UNKNOWN values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "smmu/message_stream.h"
#include "smmuv3/global_errors.h"
#include "smmuv3/queue_pointers.h"
#include "smmuv3/register_access.h"
#include "smmuv3/register_tracer.h"
#include "smmuv3/register_types.h"

namespace smmuv3 {

// The identification registers' layout (PIDn, CIDn): the 8-bit ID field, and its print at the
// context's verbosity.
extern const field_row_t PID_CID[1];
std::ostream& print_pid_cid_fields(const field_print_context& c, uint64_t value);

// The feature record of one SMMU instance, as far as the register file reads it. A plain
// structure until the model fills it from its parameters.
struct smmu_ids_t {
    uint32_t SMMU_AIDR = 0x2, SMMU_IDR0 = 0, SMMU_IDR1 = 0, SMMU_IDR2 = 0, SMMU_IDR3 = 0, SMMU_IDR4 = 0,
             SMMU_IDR5 = 0, SMMU_IIDR = 0, SMMU_MPAMIDR = 0;
    uint32_t SMMU_S_IDR0 = 0, SMMU_S_IDR1 = 0, SMMU_S_IDR2 = 0, SMMU_S_IDR3 = 0, SMMU_S_IDR4 = 0, SMMU_S_MPAMIDR = 0;
    uint32_t imp_def_PID0 = 0, imp_def_PID1 = 0, imp_def_PID2 = 0, imp_def_PID3 = 0, imp_def_PID4 = 0;
    bool imp_def_has_PID_CID = true;
    bool imp_def_reset_unknown_fields_to_zero = false;
    bool allow_non_secure_access_to_SMMU_S_INIT = false;
    // Whether a Non-secure access may reach SMMU_S_INIT: the parameter of the same name.
    bool allows_non_secure_access_to_SMMU_S_INIT() const { return allow_non_secure_access_to_SMMU_S_INIT; }
    // The identification register at `offset` (PID4..PID7, PID0..PID3, CID0..CID3 from 0xFD0, one
    // word each): false when there are none or the offset names none.
    bool read_imp_def_id_register(uint32_t offset, uint32_t& value) const {
        if (!imp_def_has_PID_CID || offset < 0xFD0 || offset > 0xFFC)
            return false;
        const uint32_t block[12] = {imp_def_PID4 & 0xFF, 0, 0, 0, imp_def_PID0 & 0xFF, imp_def_PID1 & 0xFF,
                                    imp_def_PID2 & 0xFF, imp_def_PID3 & 0xFF, 0x0D, 0xF0, 0x05, 0xB1};
        value = block[(offset - 0xFD0) / 4];
        return true;
    }
    uint32_t reset_value_of_SMMU_GBPA = 0, reset_value_of_SMMU_S_GBPA = 0;
    uint64_t size_of_register_file = 0x100000;
    uint32_t width_of_agbpa_impdef = 0;
    uint64_t TABLES_PRESET_smmu_strtab_base = 0, TABLES_PRESET_smmu_s_strtab_base = 0;
    uint32_t TABLES_PRESET_smmu_strtab_base_cfg = 0, TABLES_PRESET_smmu_s_strtab_base_cfg = 0;
    uint64_t QUEUES_PRESET_smmu_cmdq_base = 0, QUEUES_PRESET_smmu_eventq_base = 0, QUEUES_PRESET_smmu_priq_base = 0,
             QUEUES_PRESET_smmu_s_cmdq_base = 0, QUEUES_PRESET_smmu_s_eventq_base = 0;
    uint64_t PRESET_REL_base_address = 0;
    // Preset addresses are checked against 48 bits instead of the revision's address size.
    bool limit_preset_addresses_to_48_bits = false;
    // The model's other parameters, printed with the configuration; their users read them.
    bool all_error_messages_through_trace = false, enable_device_id_checks = false, has_rme = false;
    bool imp_def_ras_allow_non_secure_accesses_if_supports_secure = false, imp_def_split_ATS_attributes_is_stage1 = false;
    bool imp_def_truncate_out_of_range_streamids_on_invalidate_commands = false, separate_tw_msi_qs_port = false;
    bool treat_debug_read_accesses_as_speculative_accesses = false;
    uint32_t ats_split_stage_dbm_update_do_with_ATSRequest = 0, behaviour_of_sampled_at_reset_signals = 0;
    uint32_t cmdq_max_number_of_commands_to_buffer = 0, httu_early_st2_permission_fault_if_af_update_at_stage1 = 0;
    uint32_t imp_def_L1CD_L2Ptr_out_of_range = 0, imp_def_S1ContextPtr_out_of_range = 0;
    uint32_t imp_def_alloccfg = 0, imp_def_ats_attribute_stashing = 0, imp_def_cohacc_effect = 0;
    uint32_t imp_def_ns_bit_for_s_vatos_on_s1_bypass = 0, imp_def_v3_atos_fault = 0, msi_ra_wa_tr = 0;
    uint32_t number_of_ports = 0, out_of_range_CMD_ATC_INV_Size = 0, percent_commit = 0, percent_commit_Update_clear = 0;
    uint32_t prefetch_only_requests = 0, seed = 0;
    uint32_t size_of_cd_cache = 0, size_of_l1cd_cache = 0, size_of_l1ste_cache = 0, size_of_ste_cache = 0, size_of_tlb = 0;
    uint32_t smmu_msi_device_id = 0, support_for_httu_when_starts_disallowed = 0;
    uint32_t tlb_when_do_f_tlb_conflict_on_overlap = 0, translated_device_id_base = 0;
    uint32_t unpred_httu_percent_do_discretionary_AF = 0, unpred_httu_percent_do_discretionary_DBM = 0;
    uint32_t unpred_translated_access_out_of_range_of_oas = 0, when_fetch_vms = 0;
    uint64_t rscb_base_addr = 0;
    uint64_t wait_atos_ticks = 0, wait_cmdq_ticks = 0, wait_eventq_ticks = 0, wait_msi_ticks = 0, wait_pri_req_ticks = 0,
             wait_pri_resp_ticks = 0;
    std::string howto_identify, httu_memory_types_supported, imp_def_effective_ATTR_TYPES_OVR_is_false_per_port;
    std::string mpam_attribute_transform, msi_attribute_transform;
    std::string non_arch_incoming_stronger_than_iWB_oWB_forces_output_iNC_oNC_or_stronger, output_attribute_transform;
    std::string pmu, ports_that_ignore_PnU_InD_on_transactions_with_no_SubstreamID, ras, tw_qs_attribute_transform;
    // 2 adds has_rme and rscb_base_addr to the printout, above 1 the MPAM identification.
    uint32_t feature_revision = 0;
    // 1 or 2 print as SMMUv3.1 or SMMUv3.2, anything else as SMMUv3.0.
    uint32_t print_format = 0;
    // The counter groups' description, printed last; empty without counter groups.
    std::string pmu_description;
    // Set by the identification check whenever it has applied the SMMUv3.1 rules, whatever
    // they found; not a parameter.
    bool revision_1_rules = false;
};

// Every parameter, one a line in the record's order, then the decoded identification registers.
std::ostream& print_features(std::ostream& os, const smmu_ids_t& f);

// The compact printers of the identification registers SMMU_IDR1, SMMU_IDR2 and SMMU_IDR4 (from
// a value) and of SMMU_VATOS_SEL, SMMU_S_VATOS_SEL and SMMU_S_INIT (from the register, whose
// current value they read): NAME:[ FIELD:value ... ]. Print flags 0 take the thread's.
std::ostream& print_SMMU_IDR1(uint32_t value, std::ostream& os, uint64_t print_flags = 0);
std::ostream& print_SMMU_IDR2(uint32_t value, std::ostream& os, uint64_t print_flags = 0);
std::ostream& print_SMMU_IDR4(uint32_t value, std::ostream& os, uint64_t print_flags = 0);
std::ostream& print_SMMU_VATOS_SEL(const register_storage_t& reg, std::ostream& os, uint64_t print_flags = 0);
std::ostream& print_SMMU_S_VATOS_SEL(const register_storage_t& reg, std::ostream& os, uint64_t print_flags = 0);
std::ostream& print_SMMU_S_INIT(const register_storage_t& reg, std::ostream& os, uint64_t print_flags = 0);

// What the model does when its control and stream-table registers change: queue enables,
// attribute and stream-table checks, queue pointer re-checks and the SMMUEN handshakes. The
// model connects it; without one the changes only store.
class register_file_reactions_if {
public:
    enum reaction_t : uint8_t {
        enable_update_ns, enable_update_s, cr1_check_ns, cr1_check_s, strtab_check_ns, strtab_check_s,
        queue_recheck_ns, queue_recheck_s, handshake_ns, handshake_s,
    };
    // The checks report on the registers as they stand, and only while SMMU_(S_)CR0 turns the
    // SMMU or its queues on; a reset clears both before its draws. So a reset's run of draws
    // into one register may run them once, at the run's end.
    static constexpr bool needs_only_run_end(reaction_t w) {
        return w == cr1_check_ns || w == cr1_check_s || w == strtab_check_ns || w == strtab_check_s;
    }
    virtual ~register_file_reactions_if() = default;
    // `row` is the changed register's row.
    virtual void react(reaction_t what, std::size_t row, uint64_t old_value, uint64_t new_value) = 0;
    // True when the owner sets SMMU_GBPA and SMMU_S_GBPA after the reset through their Update
    // handshake, which must hear the value they held first: the reset leaves them alone.
    virtual bool sets_bypass_attributes_at_reset() const { return false; }
};

class v3_register_file_t : public ack_gerror_CMDQ_ERR_if, public register_hooks_if {
public:
    static constexpr uint64_t kRandomSeed = 0x1234ABCD330Eull;

    explicit v3_register_file_t(const smmu_ids_t& features);
    // The change thunks point back at the register file.
    v3_register_file_t(const v3_register_file_t&) = delete;
    v3_register_file_t& operator=(const v3_register_file_t&) = delete;

    v3_register_bank_t& bank() { return bank_; }
    // One access of an accepted shape (4 bytes in one or two beats, 8 bytes in one), found by
    // its offset: OK, or ABORT when it was refused (a refused read returns zeros).
    pv::Tx_Result decode_register_read(uint64_t sequence, pv::ReadTransaction& tx);
    pv::Tx_Result decode_register_write(uint64_t sequence, pv::WriteTransaction& tx);
    // The model hands over its feature set before it configures the register file.
    void set_features(const smmu_ids_t& f) { features_ = f; }
    const smmu_ids_t& features() const { return features_; }
    v3_register_tracer_t& tracer() { return tracer_; }
    // The global errors of one security state.
    gerror_t& gerror(bool non_secure) { return gerror_[non_secure ? 0 : 1]; }
    // The GERROR interrupts: the Secure set's generator, then the Non-secure set's.
    void set_gerror_interrupt_generators(msi_generator_if* secure, msi_generator_if* non_secure) {
        gerror(false).set_msi_generator(secure);
        gerror(true).set_msi_generator(non_secure);
    }
    // The queues behind the pointer registers (none: the stand-in keeps the pointers).
    void set_queue_pointers(queue_pointers_if* q) {
        queues_ = q ? q : &queue_stand_in_;
        for (cmdq_if& c : cmdq_)
            c.queues_ = queues_;
        for (eventq_if& e : eventq_)
            e.queues_ = queues_;
    }
    queue_pointers_if& queues() { return *queues_; }
    // The command queues to connect (none: nothing is connected).
    void set_command_queue_connections(command_queue_connections_if* c) { cmdq_connections_ = c; }
    command_queue_connections_if* command_queue_connections() const { return cmdq_connections_; }
    // Tells the Secure command queue, then the Non-secure one, its security state and `system`.
    void connect_command_queues(cmdq_to_system_if* system) {
        if (!cmdq_connections_)
            return;
        cmdq_connections_->connect_command_queue(false, system);
        cmdq_connections_->connect_command_queue(true, system);
    }
    // The command and event queue of one security state.
    cmdq_if& cmdq(bool non_secure) { return cmdq_[non_secure ? 1 : 0]; }
    eventq_if& eventq(bool non_secure) { return eventq_[non_secure ? 1 : 0]; }
    queue_stand_in_t& queue_stand_in() { return queue_stand_in_; }
    // The host's message streams: the queue checks report on its warning stream.
    void set_streams(SMMU::streams_if* s) { streams_ = s; }
    // One security state's queue checks, the command queue's then the event queue's: sizes
    // above SMMU_IDR1's, pointers spanning more than the queue, bases beyond the output size.
    // Only while the queue is enabled; the Secure side only when it is implemented.
    void check_queue_configuration(bool non_secure);
    // The command queue's check: nothing while `cr0`'s CMDQEN is 0; else, on the warning stream,
    // a LOG2SIZE of `base` above SMMU_IDR1.CMDQS, pointers spanning more than the queue, a base
    // beyond the output size.
    void check_cmdq_size(const register_storage_t& cr0, const register_storage_t& base, cmdq_if& queue);
    void check_cmdq_configuration(const register_storage_t& cr0, const register_storage_t& base, cmdq_if& queue) {
        check_cmdq_size(cr0, base, queue);
    }
    // The event queue's check: nothing while `cr0`'s EVENTQEN is 0; else, on the warning stream,
    // a LOG2SIZE of `base` above SMMU_IDR1.EVENTQS, pointers spanning more than the queue, a base
    // beyond the output size.
    void check_eventq_configuration(const register_storage_t& cr0, const register_storage_t& base, eventq_if& queue);
    // A change of SMMU_CR0 (SMMU_S_CR0) runs its security state's queue checks again.
    void on_SMMU_CR0_changed() { check_queue_configuration(true); }
    void on_SMMU_S_CR0_changed() { check_queue_configuration(false); }
    // The ERR that SMMU_(S_)CMDQ_CONS reads while no command-queue error is active (0 to 4).
    uint32_t unknown_cmdq_error(bool non_secure) const { return saved_cmdq_err[non_secure ? 1 : 0]; }
    // The validation peer's monitor: the listed registers' thunks, the global errors, then the
    // counter groups (those that join later get it as they join).
    void connect_register_changed_monitor(register_changed_monitor_if* m) {
        monitor_ = m;
        bank_.connect_register_changed_monitor(m);
        gerror_[0].set_register_observer(m);
        gerror_[1].set_register_observer(m);
        for (register_hooks_if* h : pmu_turn_)
            h->set_register_observer(m);
    }
    // The observer under its other name: the same subscriptions in the same order.
    void attach_register_observer(register_observer_if* o) { connect_register_changed_monitor(o); }
    uint64_t random_state() const { return random_state_; }
    uint64_t get(std::size_t row) const { return bank_.storage(row).get(); }
    // SMMU_CR0 and SMMU_S_CR0, each also the condition the decisions taken on its value rest
    // on, and their acknowledge registers.
    SMMU_CR0_t& cr0() { return cr0_; }
    SMMU_S_CR0_t& s_cr0() { return s_cr0_; }
    const SMMU_CR0_t& cr0() const { return cr0_; }
    const SMMU_S_CR0_t& s_cr0() const { return s_cr0_; }
    SMMU_CR0ACK_t& cr0ack() { return cr0ack_; }
    SMMU_S_CR0ACK_t& s_cr0ack() { return s_cr0ack_; }
    SMMU::condition_t& cr0_condition(bool non_secure) {
        return non_secure ? static_cast<SMMU::condition_t&>(cr0_) : s_cr0_;
    }

    // Copies the identification values and the parameters the decoder reads; with an info
    // stream, writes the configuration report there first; then checks the identification
    // registers (the report to error) and, when they hold, fixes every register's writable
    // bits, presets and reset values from them. False when the check failed.
    bool configure(std::ostream* info = nullptr, std::ostream* error = nullptr);
    // Derived at the first consistent configuration: the revision's address size (0 before), the
    // smallest granule SMMU_IDR5 allows (0 for none), SMMU_AIDR.ArchMinorRev, the MPAM limits
    // (PARTID limit in bits 15:0, PMG limit in 31:16) and identifiers (SMMU_(S_)MPAMIDR bits
    // 23:0), and the offsets of the VATOS and Secure VATOS pages in the port's window.
    uint64_t arch_address_mask = 0;
    uint64_t smallest_granule = 0;
    uint32_t arch_minor_revision = 0;
    uint32_t s_mpam_limits = 0, ns_mpam_limits = 0;
    uint32_t s_mpam_id = 0, ns_mpam_id = 0;
    uint64_t vatos_page_base = 0, s_vatos_page_base = 0;
    // The change thunks are installed once, at the first consistent configuration.
    bool callbacks_registered = false;
    // The next write of SMMU_S_CMDQ_PROD, SMMU_CMDQ_PROD, SMMU_S_EVENTQ_CONS, SMMU_EVENTQ_CONS
    // (in that order) after a reset is reported to the observer whatever it holds.
    bool report_next_pointer_write[4] = {};
    // SMMU_(S_)CMDQ_CONS.ERR while no command-queue error is active, Secure then Non-secure.
    uint32_t saved_cmdq_err[2] = {0, 0};
    uint64_t strtab_preset_offset() const { return strtab_preset_offset_; }
    uint64_t queue_preset_offset() const { return queue_preset_offset_; }
    // The identification rules, in order, as one report after "Illegal configuration give to
    // the model:-\n" on the error stream (when given); true when every rule holds.
    bool check_id_registers(std::ostream* error = nullptr);
    // A failed identification check marks the configuration failed: configure answers false
    // from then on, also at later resets.
    void configuration_failed() { configured_ = false; }
    // ack_gerror_CMDQ_ERR_if, of both global error sets: the command queue of that security
    // state resumes; a bad acknowledge changes nothing.
    void gerror_CMDQ_ERR_acknowledged(bool non_secure) override { cmdq(non_secure).cerror_acknowledged(); }
    void gerror_CMDQ_ERR_bad_acknowledge(bool) override {}
    // Every register's description, tab-indented, one a line, in the interface's order.
    std::ostream& print_registers(std::ostream& os) const;
    // Limits derived from the identification registers: the output size from SMMU_IDR5.OAS, the
    // input size from it and SMMU_IDR0.TTF; each configuration derives them again.
    void derive_translation_limits();
    unsigned oas_bits() const { return oas_bits_; }
    unsigned ias_bits() const { return ias_bits_; }
    // Returns every register to its reset value; UNKNOWN fields draw from the register file's
    // generator in a fixed order (zeros with imp_def_reset_unknown_fields_to_zero, the
    // generator advancing alike). kind 0 or 1.
    void reset(unsigned kind = 0);
    // The registers' part of a reset.
    void reset_registers(const random_reset_t& rr);
    // The registers of counter group `index` (-1: every group), as the outer hooks keep them.
    void reset_pmu_counter_groups(int32_t index) override {
        for (register_hooks_if* h : outer_)
            h->reset_pmu_counter_groups(index);
    }
    void pmu_update(int32_t group, bool s_invasive, bool ns_invasive, bool s_non_invasive,
                    bool ns_non_invasive) override {
        for (register_hooks_if* h : outer_)
            h->pmu_update(group, s_invasive, ns_invasive, s_non_invasive, ns_non_invasive);
    }
    void pmu_query(int32_t group) override {
        for (register_hooks_if* h : outer_)
            h->pmu_query(group);
    }
    // The counter groups, RAS records and product hooks beyond the identification block. Several
    // owners may each add theirs (the counter groups and a product); they are asked in the order
    // they were added until one serves the access.
    void set_outer_hooks(register_hooks_if* h) {
        outer_.clear();
        add_outer_hooks(h);
    }
    void add_outer_hooks(register_hooks_if* h) {
        if (h) outer_.push_back(h);
        sort_turns();
        if (h && monitor_ && (h->unclaimed_turns() & kPmuTurn))
            h->set_register_observer(monitor_);
    }
    void remove_outer_hooks(register_hooks_if* h) {
        for (auto it = outer_.begin(); it != outer_.end();)
            it = *it == h ? outer_.erase(it) : it + 1;
        sort_turns();
    }
    // The stream the VATOS/PMU overlap warning goes to, and the offsets the outer hooks (the
    // counter groups) reserve.
    void set_error_stream(std::ostream* os) { error_ = os; }
    // Set once, before the first change: a register's reactions go to one owner per change.
    void set_reactions(register_file_reactions_if* r) { reactions_ = r; }
    // The reactions one by one, each handed to the owner with its register's row and the change's
    // values (nothing without an owner). A register with one reaction runs it through these; one
    // with several hands them to the owner in one call.
    void apply_non_secure_control_to_queues(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::enable_update_ns, row, old_value, new_value);
    }
    void apply_secure_control_to_queues(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::enable_update_s, row, old_value, new_value);
    }
    void check_cr1_attributes_ns(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::cr1_check_ns, row, old_value, new_value);
    }
    void check_cr1_attributes_s(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::cr1_check_s, row, old_value, new_value);
    }
    // The same CR0/CR1 notes under the names of the two register pairs.
    void check_SMMU_CR0_CR1_settings(std::size_t row, uint64_t old_value, uint64_t new_value) {
        check_cr1_attributes_ns(row, old_value, new_value);
    }
    void check_SMMU_S_CR0_S_CR1_settings(std::size_t row, uint64_t old_value, uint64_t new_value) {
        check_cr1_attributes_s(row, old_value, new_value);
    }
    void check_stream_table_configuration_ns(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::strtab_check_ns, row, old_value, new_value);
    }
    void check_stream_table_configuration_s(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::strtab_check_s, row, old_value, new_value);
    }
    void recheck_queue_pointers_ns(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::queue_recheck_ns, row, old_value, new_value);
    }
    void recheck_queue_pointers_s(std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(register_file_reactions_if::queue_recheck_s, row, old_value, new_value);
    }
    void smmuen_handshake_update(bool non_secure, std::size_t row, uint64_t old_value, uint64_t new_value) {
        react(non_secure ? register_file_reactions_if::handshake_ns : register_file_reactions_if::handshake_s, row,
              old_value, new_value);
    }
    // The routine above of `what`.
    void run_reaction(register_file_reactions_if::reaction_t what, std::size_t row, uint64_t old_value,
                      uint64_t new_value);
    // The register reactions (once, at the first consistent configuration), and the change
    // thunks that run them: one per reaction, a register's in order.
    static constexpr std::size_t kReactions = 17;

    // register_hooks_if
    bool own_access(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank) override;
    bool pmu_access(uint32_t key, v3_register_access_t& a) override;
    bool ras_window_access(uint32_t key, v3_register_access_t& a) override;
    bool product_access(const char* hook, uint32_t key, v3_register_access_t& a) override;
    void impdef_access(const char* hook, uint32_t key, impdef_access_request& request) override;
    bool unclaimed_access(uint32_t key, v3_register_access_t& a) override;
    // The outer hooks by their first turn: each answers for all its turns, so a hook may serve
    // only once every hook with an earlier turn has passed the offset.
    quick_read_t quick_unclaimed_read(uint32_t key, pv::ReadTransaction& tx, uint32_t& value) override;
    virtual bool pmu_reserved_overlap(uint64_t first, uint64_t last) const;
    // The outer hooks' own configuration checks (the counter groups' pages against the register
    // file) add their messages after the identification rules.
    virtual void append_pmu_configuration_errors(std::ostream& os) const;

private:
    bool read_identification_register(uint32_t key, v3_register_access_t& a);
    // The pointer registers (CMDQ_PROD, CMDQ_CONS, EVENTQ_PROD, EVENTQ_CONS) over the queues.
    bool pointer_access(std::size_t row, v3_register_access_t& a);
    // The front routines of the registers with their own access steps.
    bool write_gerrorn(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    bool write_s_gerrorn(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    bool reject_write_gerror(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    bool reject_write_s_gerror(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    bool refuse_write_SMMU_GERROR_REASON(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    bool refuse_write_SMMU_S_GERROR_REASON(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    bool handle_SMMU_CMDQ_PROD_write(std::size_t row, v3_register_access_t& a);
    bool handle_SMMU_S_CMDQ_PROD_write(std::size_t row, v3_register_access_t& a);
    bool read_v3_cmdq_cons(std::size_t row, v3_register_access_t& a);
    bool write_v3_cmdq_cons(std::size_t row, v3_register_access_t& a);
    bool write_eventq_prod(std::size_t row, v3_register_access_t& a);
    bool write_s_eventq_prod(std::size_t row, v3_register_access_t& a);
    bool read_v3_cmdq_base(std::size_t row, v3_register_access_t& a);
    bool write_v3_cmdq_base(std::size_t row, v3_register_access_t& a);
    bool read_v3_cr1(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    bool write_v3_cr1(std::size_t row, v3_register_access_t& a, v3_register_bank_t& bank);
    uint32_t read_pointer(hook_t h, bool non_secure);
    template <hook_t H>
    static pv::Tx_Result quick_pointer_read(void* context, uint64_t sequence, pv::ReadTransaction& tx,
                                            access_status_t* status, uint32_t* results_out);
    bool cmdq_base_access(std::size_t row, v3_register_access_t& a);
    // Both queues' checks: `cmdq` picks the texts, the CR0 enable bit and the ID field.
    void check_queue_size(bool cmdq, bool non_secure, const register_storage_t& base, uint32_t cons_raw,
                          uint32_t prod_raw);
    // The capping and span reports, on the stream the queue's kind reports to.
    void report_queue_size(std::ostream& os, bool cmdq, std::size_t base_row, const register_storage_t& base,
                           uint32_t cons_raw, uint32_t prod_raw);
    void base_address_check(std::ostream& os, const char* first, std::size_t base_row);
    bool secure_side() const;
    void field(std::size_t row, unsigned lsb, unsigned width, bool wide = false);
    uint32_t draw();
    uint64_t draw64();
    void store(std::size_t row, uint64_t v) { bank_.storage(row).write(v); }

    smmu_ids_t features_;
    v3_register_tracer_t tracer_;
    v3_register_bank_t bank_;
    SMMU_CR0_t cr0_{bank_.storage(v3::kSMMU_CR0)};
    SMMU_S_CR0_t s_cr0_{bank_.storage(v3::kSMMU_S_CR0)};
    SMMU_CR0ACK_t cr0ack_{bank_.storage(v3::kSMMU_CR0ACK)};
    SMMU_S_CR0ACK_t s_cr0ack_{bank_.storage(v3::kSMMU_S_CR0ACK)};
    gerror_t gerror_[2] = {gerror_t(true), gerror_t(false)};
    uint64_t random_state_ = kRandomSeed;
    bool enable_ = true;
    uint64_t oas_mask_ = (uint64_t(1) << 48) - 1;
    unsigned oas_bits_ = 48, ias_bits_ = 0;
    uint64_t strtab_preset_offset_ = 0, queue_preset_offset_ = 0;
    bool configured_ = false;
    bool configure_called_ = false;
    // The per-register configuration: writable bits, presets and fixed registers by the features.
    void apply_configuration();
    // The granule, revision, MPAM and VATOS page values of the first configuration.
    void derive_configuration_values();
    void follow_btm_at_reset();
    void install_reaction_thunks();
    void react(register_file_reactions_if::reaction_t what, std::size_t row, uint64_t old_value, uint64_t new_value) {
        if (reactions_)
            reactions_->react(what, row, old_value, new_value);
    }
    struct reaction_binding_t {
        v3_register_file_t* file;
        std::size_t row;
        register_file_reactions_if::reaction_t what;
    };
    reaction_binding_t bindings_[kReactions] = {};
    register_file_reactions_if* reactions_ = nullptr;
    queue_stand_in_t queue_stand_in_;
    queue_pointers_if* queues_ = &queue_stand_in_;
    command_queue_connections_if* cmdq_connections_ = nullptr;
    // Per security state: Secure at 0, Non-secure at 1.
    cmdq_if cmdq_[2] = {cmdq_if(&queue_stand_in_, false), cmdq_if(&queue_stand_in_, true)};
    eventq_if eventq_[2] = {eventq_if(&queue_stand_in_, false), eventq_if(&queue_stand_in_, true)};
    SMMU::streams_if* streams_ = nullptr;
    register_changed_monitor_if* monitor_ = nullptr;
    struct size_binding_t {
        v3_register_file_t* file;
        bool non_secure;
    } eventq_size_bindings_[2] = {};
    std::vector<register_hooks_if*> outer_;
    // The outer hooks taking part in each turn, in outer_'s order: an unclaimed offset is asked
    // of only those.
    std::vector<register_hooks_if*> pmu_turn_, ras_turn_, product_turn_;
    // Each outer hook once, by its first turn (in outer_'s order within a turn); those from
    // quick_product_first_ on take the product turn only, after the identification block.
    std::vector<register_hooks_if*> quick_order_;
    std::size_t quick_product_first_ = 0;
    quick_read_t quick_chain_read(uint32_t key, pv::ReadTransaction& tx, uint32_t& value);
    void sort_turns();
    std::ostream* error_ = nullptr;
};

} // namespace smmuv3
