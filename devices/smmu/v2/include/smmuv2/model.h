// The SMMUv2 model as one object: the reentrancy controller, the register file with its context
// banks, the walk port and the output pins, and the translation of upstream requests. A wrapper
// (a component or a test rig) configures it, connects its outputs, resets it and then feeds it
// remap requests and register accesses on the simulation thread.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pv/dvm_message.h"
#include "pv/remap.h"
#include "pv/transaction.h"
#include "smmu/translation_helpers.h"
#include "smmu/walker.h"
#include "smmuv2/context_banks.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/interrupt_pins.h"
#include "smmuv2/reentrancy.h"
#include "smmuv2/register_file.h"
#include "smmuv2/streams.h"
#include "smmuv2/tlb.h"
#include "smmuv2/transaction_end.h"
#include "smmuv2/transaction.h"
#include "smmuv2/walk_reads.h"

namespace SMMU {

// One translation stage's output attributes as a stage reports them.
struct stage_attributes_t {
    uint8_t inner = 0, outer = 0, shareability = 0;
    bool non_secure = false;
    uint8_t allocation_hints = 0;  // RACFG in bits 1:0, WACFG in 3:2
};

// What a wrapper hears of each transaction's life; every operation does nothing unless overridden.
class transaction_observer_if {
public:
    virtual ~transaction_observer_if() = default;
    virtual void transaction_started(uint64_t) {}
    virtual void transaction_replayed(uint64_t) {}
    virtual void translation_attempted(uint64_t) {}
    virtual void walk_read_observed(unsigned, unsigned, uint64_t, uint64_t, uint64_t) {}
    virtual void stage_attributes_reported(uint64_t, unsigned, const stage_attributes_t&) {}
    virtual void transaction_faulted(uint64_t, bool, uint32_t) {}
    virtual void transaction_stall(uint64_t, uint32_t, bool) {}
    virtual void transaction_faulted_with_flags(uint64_t trans_id, bool is_read, uint32_t state, uint32_t) {
        transaction_faulted(trans_id, is_read, state);
    }
};

// Told which bank a transaction's S2CR selects, before the bank is used: its SMMU_CBARn, its
// index, and the stage-2 bank's index of a nested bank (all ones otherwise).
class context_observer_if {
public:
    virtual ~context_observer_if() = default;
    virtual void context_bank_selected(uint32_t /*cbar*/, uint32_t /*index*/, uint32_t /*stage2_index*/) {}
};

// Told each SMMU_SSDRn word a transaction's security state is read from.
class stream_observer_if {
public:
    virtual ~stream_observer_if() = default;
    virtual void ssd_word_read(uint32_t /*word_index*/, uint32_t /*value*/) {}
};

// What a wrapper holds of the model: its set-up, its entries for upstream requests, register
// accesses and DVM messages, and its queries. `create_smmu` makes one; whoever holds it deletes it.
// The unpredictable-behaviour summary a translation leaves for its caller: bits 0-22 the
// unpredictable cases met, bit 23 is-read, bits 31:24 the state.
namespace UnpredictableSummary_t_tmpl_namespace {
using UnpredictableSummary_t_with_accessors = uint32_t;
}

class smmu_if {
public:
    // remap_transaction's answers besides 0 (translated: the request holds the output page).
    static constexpr uint32_t kFaultAnsweredOk = 0xFFFFFFFE, kAborted = 0xFFFFFFFF;
    static constexpr uint32_t kCmoNotTranslated = 1;
    // The ssd argument when there is no SSD index table.
    static constexpr uint32_t kSsdSecure = 0xFFFFFFFF, kSsdNonSecure = 0xFFFFFFFE;
    using summary_t = UnpredictableSummary_t_tmpl_namespace::UnpredictableSummary_t_with_accessors;
    // The holds an ask_for_translation hands back: one per group its answer rests on.
    using completion_token_t = std::vector<condition_t::ConditionRemapDecisionGroup*>;
    struct translation_answer_t {
        uint32_t result;    // as remap_transaction's
        uint32_t response;  // 1 OK, 2 ABORT
    };

    virtual ~smmu_if() = default;
    // A debugger's register access by identifier: true when the access answered OK.
    virtual bool debug_read(uint32_t id, uint64_t* value) = 0;
    virtual bool debug_write(uint32_t id, uint64_t* value) = 0;
    virtual void set_silence_register_trace_if(silence_register_trace_if* provider) = 0;
    virtual silence_register_trace_if* register_trace_sources(mfw::ComponentTrace& trace,
                                                              uint8_t stream_mapping_flags = 0) = 0;
    virtual MemoryAttributeImpDefPageWalkAttributes& set_imp_def(imp_def_if* implementation, uint32_t seed) = 0;
    virtual void set_wait_and_signal(wait_and_signal_if* pool) = 0;
    virtual void connect_outputs(walk_port_if* walk_port, smmu_output_pin_wiggle_if* pins) = 0;
    virtual void reset() = 0;
    virtual void set_cttw(bool coherent) = 0;
    virtual void set_pagesize_64KiB(bool large) = 0;
    virtual pv::Tx_Result register_read(pv::ReadTransaction& tx) = 0;
    virtual pv::Tx_Result register_write(pv::WriteTransaction& tx) = 0;
    virtual pv::Tx_Result register_read_debug(pv::ReadTransaction& tx) = 0;
    virtual pv::Tx_Result register_write_debug(pv::WriteTransaction& tx) = 0;
    virtual void set_debug_access_mode(uint32_t mode) = 0;
    virtual uint32_t remap_transaction(pv::RemapRequest& request, uint32_t tbu, uint32_t stream_id, uint32_t ssd,
                                       summary_t* result_flags_out) = 0;
    virtual translation_answer_t ask_for_translation(uint32_t tbu, pv::TransactionAttributes* attributes,
                                                     uint64_t* address, bool fixed, ACE::ace_operation_t& operation,
                                                     uint32_t stream_id, uint32_t ssd, summary_t* result_flags_out,
                                                     completion_token_t* token) = 0;
    virtual void release_condition_holds(const completion_token_t& token) = 0;
    virtual uint64_t inject_barrier(uint32_t tbu, ACE::adomain_t domain, uint32_t stream_id, uint32_t ssd,
                                    summary_t* result_flags_out) = 0;
    virtual void set_special_transaction_match(uint32_t mask, uint32_t value) = 0;
    virtual std::pair<uint32_t, uint32_t> get_special_transaction_match() const = 0;
    virtual uint32_t dvm_tlb_invalidate(const DVM::TLBInvalidate& message) = 0;
    virtual std::ostream& print_state(std::ostream& os, uint32_t flags) = 0;
    virtual std::ostream& print_context_bank(std::ostream& os, unsigned bank, uint32_t flags) = 0;
    virtual std::ostream& print_context_banks(std::ostream& os, uint32_t flags) = 0;
    virtual std::pair<uint32_t, uint32_t> get_bank_counts() const = 0;
    virtual void add_fsr_listener(notify_fsr_changed_if* listener) = 0;
    virtual void add_context_observer(context_observer_if* observer) = 0;
    virtual void add_stream_observer(stream_observer_if* observer) = 0;
    virtual void invalidate_all_tlb() = 0;
    virtual void add_transaction_observer(transaction_observer_if* observer) = 0;
    virtual void set_random_seed(uint32_t seed) = 0;
    virtual void describe_registers(debug_register_visitor_if& visitor) const = 0;
    // The model's message streams.
    virtual streams_if& streams() = 0;
};

// A new model, not yet configured, once the model's printers have checked their texts (a
// mismatch ends the process with its report).
smmu_if* create_smmu();

class smmu_t final : public reentrancy_controller_t,
                     public smmu_if,
                     public register_file_t,
               public PageTableMemoryAccessor,
               public context_fault_marks_if,
               public silence_register_trace_if,
               public launch_ats_if,
               public tlb_invalidate_command_committed_attach_ptw_if,
               public transaction_to_model_if {
public:
    // The model's trace sources, a class each.
    SMMUV2_MODEL_TRACE_CLASSES(SMMUV2_NAME_TRACE_CLASS)
    using context_bank_commentary_t = SMMU::context_bank_commentary_t;
    // The pins the interrupt pins are handed: each change deferred to the product's pins.
    using intercepted_smmu_output_pin_wiggle_if = SMMU::intercepted_smmu_output_pin_wiggle_if;
    // What a TLB fill's walk reads through: the model's accessor, every read marked with the
    // debug bit of the transaction that walks. Owns neither the accessor nor the bank.
    class page_table_memory_accessor_indirection_t final : public PageTableMemoryAccessor {
    public:
        page_table_memory_accessor_indirection_t(PageTableMemoryAccessor& accessor, context_bank_t& bank,
                                                 bool debug)
            : accessor(&accessor), bank(&bank), debug(debug) {}
        int read(table_walk_t& walk, uint32_t attributes, int32_t (&detail)[2], uint8_t* value, uint32_t size,
                 uint64_t pa) override;

        PageTableMemoryAccessor* accessor;
        context_bank_t* bank;
        bool debug;
    };
    // Completes the request of a transaction of `kind` that does not pass: only an addressed or a
    // fixed one's (a prefetch probe is answered WONTPREFETCH, left in `code`); 0xFFFFFFFE for OK,
    // 0xFFFFFFFF otherwise.
    uint32_t complete_request(uint32_t kind, pv::RemapRequest& request, pv::Tx_Result& code);
    // A reset came while the transaction waited: said on the debug stream, then ABORT.
    uint32_t abort_on_reset(uint32_t kind, pv::RemapRequest& request);
    using smmu_if::kAborted;
    using smmu_if::kCmoNotTranslated;
    using smmu_if::kFaultAnsweredOk;
    using smmu_if::kSsdNonSecure;
    using smmu_if::kSsdSecure;
    using smmu_if::completion_token_t;
    using smmu_if::translation_answer_t;

    smmu_t();
    ~smmu_t() override;

    // ---- set-up ----
    // Configures the register file and the context banks once; throws on what cannot be modelled.
    // Answers the product's memory-attribute hooks, which the walks use.
    MemoryAttributeImpDefPageWalkAttributes& set_imp_def(imp_def_if* implementation, uint32_t seed) override;
    void set_wait_and_signal(wait_and_signal_if* pool) override;
    // The walk port reads descriptors; the pins hear every interrupt change.
    void connect_outputs(walk_port_if* walk_port, smmu_output_pin_wiggle_if* pins) override;
    // Throws without connected pins ("The SMMU should have been given a pin wiggle...").
    void reset() override;
    // Defines the model's sources and adds them to `trace` in the model's registration order
    // (two are left out unless QEV_SMMU_INTERNAL is present); every deferred one fires through
    // the model's allocator. Installs the model's answers on register traces and answers them.
    silence_register_trace_if* register_trace_sources(mfw::ComponentTrace& trace,
                                                      uint8_t stream_mapping_flags = 0) override;
    // Every source the model's parts own; the registration adds them with the rest.
    template <class F>
    void for_each_trace_source(F&& f) {
        f(smmu_final_transaction);
        f(smmu_faulting_transaction);
        f(static_cast<context_bank_commentary_t&>(context_bank_commentary));
        f(stream_mapping_table.smrg_matched);
        f(stream_mapping_table.exidenable_changed);
        ats.for_each_trace_source(f);
        interrupt_pins.for_each_trace_source(f);
        register_file_t::for_each_trace_source(f);
        banks_.for_each_trace_source(f);
        tlb_.for_each_trace_source(f);
        f(static_cast<streams_t::debug_trace_t&>(streams_.debug));
        f(static_cast<streams_t::info_trace_t&>(streams_.info));
        f(static_cast<streams_t::warning_trace_t&>(streams_.warning));
        f(static_cast<streams_t::error_trace_t&>(streams_.error));
    }

    // ---- register accesses (software through the register port) ----
    pv::Tx_Result register_read(pv::ReadTransaction& tx) override;
    pv::Tx_Result register_write(pv::WriteTransaction& tx) override;
    pv::Tx_Result register_read_debug(pv::ReadTransaction& tx) override;
    pv::Tx_Result register_write_debug(pv::WriteTransaction& tx) override;

    // ---- a debugger's register access by identifier: true when the access answered OK ----
    bool debug_read(uint32_t id, uint64_t* value) override;
    bool debug_write(uint32_t id, uint64_t* value) override;
    using register_file_t::debug_read;
    using register_file_t::debug_write;

    // ---- upstream requests ----
    // 0: translated, the request's output page and conditions set; kFaultAnsweredOk or kAborted:
    // the request was completed through setResult; kCmoNotTranslated for a cache maintenance
    // operation of a kind-8 implementation.
    uint32_t remap_transaction(pv::RemapRequest& request, uint32_t tbu, uint32_t stream_id, uint32_t ssd,
                               uint32_t* result_flags) override;

    // An ACE-Lite port's request: the address and operation are rewritten in place on success.
    translation_answer_t ask_for_translation(uint32_t tbu, pv::TransactionAttributes* attributes, uint64_t* address,
                                             bool fixed, ACE::ace_operation_t& operation, uint32_t stream_id,
                                             uint32_t ssd, uint32_t* result_flags, completion_token_t* token) override;
    // The mapped domain in bits 33:32, bit 0 set when the barrier faulted.
    uint64_t inject_barrier(uint32_t tbu, ACE::adomain_t domain, uint32_t stream_id, uint32_t ssd,
                            uint32_t* result_flags) override;
    // One hold less on each group of the list, first to last; the list is the caller's.
    void release_condition_holds(const completion_token_t& token) override;

    // ---- DVM TLB invalidation: 0 handled (ignored ones too), 2 an unsupported combination ----
    // Answers once every walk in flight when the command ran has ended.
    uint32_t dvm_tlb_invalidate(const DVM::TLBInvalidate& message) override;
    // Every entry of every world and level: the three invalidate-all commands, then a sync.
    void invalidate_all_tlb() override;
    // Seeds the replay generator and the register file's random decisions; 0 turns both off.
    void set_random_seed(uint32_t seed) override;
    void set_cttw(bool coherent) override;
    void set_pagesize_64KiB(bool large) override;
    // A remap request whose user flags, masked, equal `value` is a fixed transaction; the
    // defaults match nothing.
    void set_special_transaction_match(uint32_t mask, uint32_t value) override {
        special_mask_ = mask;
        special_value_ = value;
    }
    std::pair<uint32_t, uint32_t> get_special_transaction_match() const override {
        return {special_mask_, special_value_};
    }
    // 1: a prefetch probe is translated as a debug transaction; 0: it is refused (WONTPREFETCH).
    void set_debug_access_mode(uint32_t mode) override { debug_access_mode_ = mode; }
    uint32_t debug_access_mode() const { return debug_access_mode_; }
    // SMMU_sCR1.NSNUMCBO and SMMU_IDR1.NUMCB.
    std::pair<uint32_t, uint32_t> get_bank_counts() const override {
        return {SMMU_sCR1.value() & 0xFF, SMMU_IDR1 & 0xFF};
    }
    // The register file and its banks, then the pins unless flags bit 2, then the TLB unless bit 0.
    std::ostream& print_state(std::ostream& os, uint32_t flags) override;
    // One bank, or a line of error for a bank that does not exist; every existing bank.
    std::ostream& print_context_bank(std::ostream& os, unsigned bank, uint32_t flags) override {
        return register_file_t::print_context_bank(os, bank, flags);
    }
    std::ostream& print_context_banks(std::ostream& os, uint32_t flags) override {
        return register_file_t::print_context_banks(os, flags);
    }
    void describe_registers(debug_register_visitor_if& visitor) const override {
        register_file_t::describe_registers(visitor);
    }
    void add_transaction_observer(transaction_observer_if* observer) override {
        transaction_observers_.push_back(observer);
    }
    // Every bank's SMMU_CBn_FSR change and every change of the two global status registers
    // reach each listener, first-registered first; listeners are never removed.
    void add_fsr_listener(notify_fsr_changed_if* listener) override;
    void add_context_observer(context_observer_if* observer) override { context_observers_.push_back(observer); }
    void add_stream_observer(stream_observer_if* observer) override { stream_observers_.push_back(observer); }
    // One stage's attributes: the extended-attributes record, then every transaction observer.
    void report_stage_attributes(const transaction_t& t, bool stage2, const stage_attributes_t& attributes);

    // ---- global faults and downstream aborts ----
    // A second fault before software clears the status only sets MULTI; the first fault's
    // syndromes and address stay.
    void add_ns_global_fault(uint32_t status, uint32_t syndrome0, uint32_t syndrome1, uint64_t address);
    void add_s_global_fault(uint32_t status, uint32_t syndrome0, uint32_t syndrome1, uint64_t address);
    // What a translated route of that world hands its accesses to; downstream aborts reach the
    // fault registers through it.
    pv::RemapTransactionIntermediary& intermediary(bool non_secure) {
        return non_secure ? non_secure_intermediary_ : secure_intermediary_;
    }
    // A transaction refused as unsupported: a context fault in its bank, else a global one.
    void report_unsupported_transaction(transaction_t& t) override;

    // ---- the table walker's reads: through the walk port, giving up control meanwhile ----
    // Answers the read's pv::Tx_Result, also left in detail[0]; a replay reads its record back.
    int read(table_walk_t& walk, uint32_t attributes, int32_t (&detail)[2], uint8_t* value, uint32_t size,
             uint64_t pa) override;
    // Every transaction observer hears a descriptor that ends a walk.
    void notify_walk_read_observers(const table_walk_t& walk, uint64_t descriptor);

    // The interrupt outputs, driven through the pin records of each attempt.
    interrupt_pins_t interrupt_pins;

    // ---- trace sources of the transaction's end ----
    smmu_final_transaction_trace_t smmu_final_transaction;
    smmu_unexpected_faulting_transaction_trace_t smmu_faulting_transaction;
    // What a bank does with its MMU off.
    context_bank_commentary_stream_t context_bank_commentary;

    // ---- queries ----
    context_banks_t& banks() { return banks_; }
    tlb_t& tlb() { return tlb_; }
    streams_t& model_streams() { return streams_; }
    // The identifiers the next ordinary and the next debug transaction take. Every model of the
    // process draws from the same two counters, so an id names one transaction in the process.
    static const SMMU::trans_id_counters_t& trans_id_counters();
    uint64_t replays() const { return replays_; }
    uint64_t bus_table_reads() const { return bus_table_reads_; }
    uint64_t walks() const { return walks_; }

    // ---- the register file's owner side ----
    wait_and_signal_if* get_wait_and_signal() override { return last_pool(); }
    streams_if& get_streams() override { return streams_; }
    streams_if& streams() override { return streams_; }
    void non_secure_context_bank_count_changed(uint64_t packed) override;
    void smrg_configuration_access_fault(pv::Tx_Result& result, unsigned group, pv::TransactionBase& tx, bool is_read,
                                   bool debug) override;
    void configuration_access_fault(pv::Tx_Result& result, pv::TransactionBase& tx, bool is_read,
                                    bool debug) override;
    void global_fault_interrupt_changed(bool non_secure, bool level) override;
    void global_configuration_fault_interrupt_changed(bool non_secure, bool level) override;
    void record_global_fault(transaction_t& transaction) override;
    void raise_interrupt(uint16_t driver, uint32_t line, bool asserted) override;

    // ---- the marks a context fault leaves on the transaction in flight ----
    uint16_t own_context_bank() const override;
    void mark_faulted(bool stage2) override;
    void mark_stalled(bool other_bank) override;
    void mark_held_behind_stall(bool other_bank) override;

    // ---- register traces: a read nested in another entry and any access during a reset are left
    // out; a nested write is traced ----
    bool silence_read_trace(uint32_t width, uint8_t bank, uint64_t address, uint32_t attributes) override;
    bool silence_write_trace(uint32_t width, uint8_t bank, uint64_t address, uint32_t attributes) override;
    // Null gives the model's own answers back.
    void set_silence_register_trace_if(silence_register_trace_if* provider) override {
        set_trace_silencer(provider ? provider : this);
    }

    // ---- an address translation operation made active: nothing performs one ----
    void launch_ats(ats_t::ats_operation_t*, bool) override {}

    // ---- a TLB invalidation committed: the walks in flight hold its queue ----
    void tlb_invalidate_command_committed(tlb_invalidation_command_queues_t& queues, uint32_t queue_number,
                                          uint64_t sequence) override;

private:
    // The reset sequence; without `drive_pins` the pins are left as they are (a teardown's).
    void run_reset(bool drive_pins);

    class transaction_intermediary_t final : public pv::RemapTransactionIntermediary {
    public:
        transaction_intermediary_t(smmu_t& model, bool non_secure) : model_(model), non_secure_(non_secure) {}
        pv::Tx_Result interceptRead(uint64_t address, pv::TransactionRecord& tx,
                                 pv::RemapContextTransactionGenerator* ctx) override;
        pv::Tx_Result interceptWrite(uint64_t address, pv::TransactionRecord& tx,
                                  pv::RemapContextTransactionGenerator* ctx) override;

    private:
        smmu_t& model_;
        bool non_secure_;
    };
    pv::Tx_Result intermediary_access(bool non_secure, bool is_read, uint64_t address, pv::TransactionRecord& tx,
                                      pv::RemapContextTransactionGenerator& ctx);
    void add_global_fault(bool non_secure, uint32_t status, uint32_t syndrome0, uint32_t syndrome1, uint64_t address);

    // One attempt's translation: fills the transaction's state and output.
    void translate(transaction_t& t, uint32_t tbu);
    void run_translation_flow(transaction_t& t);
    // The product's last word on a translated transaction: it may refuse it as unsupported.
    void postprocess(transaction_t& t);
    void secure_instruction_fetch_check(transaction_t& t);
    // A cache maintenance operation at a translated stage: what the stage grants is recorded in
    // place of its permission check. False when the permission model faulted it.
    bool note_cmo_stage_permissions(transaction_t& t, context_bank_t& bank, int stage, const walk_result_t& result,
                                    uint64_t address);
    // A stage with its MMU off grants a cache maintenance operation everything.
    void note_cmo_stage_fault(transaction_t& t, context_bank_t& bank, int stage, uint64_t address);
    // Sets the permission model of a bypassed cache maintenance operation.
    void note_cmo_bypass(transaction_t& t);
    // The transaction when it has ended or a stage's denial was recorded as a permission fault,
    // else null. `keep_operation` leaves a MakeInvalid rewritten to CleanInvalid; a downgrade
    // marks the upstream request, when there is one.
    transaction_t* apply_cmo_permission_model(pv::RemapRequest* request, transaction_t& t, bool keep_operation);
    void bypass(transaction_t& t, uint32_t state);
    // Records in the transaction's own world unless `secure_recorder` sends it to the Secure one.
    void global_fault(transaction_t& t, uint32_t gfsr_bit, uint32_t state, uint32_t extra_syndrome = 0,
                      bool faulting_record = true, bool secure_recorder = false);
    // A global fault of the transaction's world with its syndrome (`extra` ORed in: 1 sets
    // Nested), unless it is a debugger's; the secure recorder when asked.
    void record_global_fault(uint32_t code, transaction_t& t, uint32_t extra, bool secure_recorder = false);
    // ---- fixed transactions: what the product's policy word makes of them ----
    // The memory the access leaves with is one a fixed transaction may not reach: under policy 0
    // the answer, under policy 1 only noted on the transaction (and answered at the end).
    bool fixed_transaction_unsupported(transaction_t& t);
    // The same for a bypass with the override `o` applied.
    bool fixed_bypass_unsupported(transaction_t& t, const attribute_override_t& o);
    // A success state becomes its unsupported form and the transaction is reported as such.
    void set_unsupported_transaction_state(transaction_t& t, uint32_t state);
    // The state a translated transaction ends in: its unsupported form for a fixed one that
    // may not go on.
    void set_end_state(transaction_t& t, uint32_t state);
    uint32_t fixed_transaction_policy() const;
    void translate_by_bank(transaction_t& t, unsigned index);
    // The S2CR's attribute override on the mapped word: false when a reserved encoding faults.
    bool apply_s2cr_override(transaction_t& t, uint32_t s2cr, bool bypass);
    attribute_override_t s2cr_override(const transaction_t& t, uint32_t s2cr, bool bypass) const;
    bool valid_bank_index(const transaction_t& t, unsigned index) const;
    enum kind_t : uint32_t { kAddressed = 0, kBarrier = 1, kFixed = 2 };
    // `operation`: an ACE-Lite port's, which the cache maintenance permission model may rewrite.
    uint32_t handle_transaction(pv::RemapRequest& request, uint32_t tbu, uint32_t stream_id, uint32_t ssd,
                                uint32_t* result_flags, uint32_t kind, ACE::ace_operation_t* operation = nullptr);
    uint32_t finish(pv::RemapRequest& request, transaction_t& t);
    // A stream id or SSD the ID registers do not allow: only the wrapper chooses them.
    [[noreturn]] static void wrapper_fault(const char* what, uint64_t value, const std::string& limit);
    void wait_for_resume(transaction_t& t, context_bank_t& bank, int32_t& outcome);
    template <class Tx>
    pv::Tx_Result guarded_access(Tx& tx, bool debug);
    void entry(pv::Tx_Result& r, pv::ReadTransaction& tx, bool debug);
    void entry(pv::Tx_Result& r, pv::WriteTransaction& tx, bool debug);

    // The register file's view of the TLB.
    struct tlb_link_t final : tlb_if {
        explicit tlb_link_t(smmu_t& m) : model(m) {}
        void set_context_bank_split(unsigned nsnumcbo, unsigned numcb) override {
            model.tlb_.set_context_bank_split(nsnumcbo, numcb);
        }
        void reset(dvm_waiter_if*) override { model.tlb_.reset(&model); }
        // The register file's names for the TLB's global queue operations.
        uint8_t submit_global_command(bool ns, const tlb_invalidate_command_t& c, bool is_debug) override {
            return model.tlb_.queue_global_command(ns, c, is_debug);
        }
        uint8_t sync(bool ns, bool is_debug) override { return model.tlb_.sync_global(ns, is_debug); }
        uint8_t sync_active(bool ns) const override { return model.tlb_.peek_global_status(ns); }
        uint8_t poll_sync_active(bool ns, bool force) override { return model.tlb_.read_global_status(ns, force); }
        smmu_t& model;
    };
    // A TLB miss of stage 1 (of `bank`) or stage 2 (of `stage2_bank`, read through the transaction's
    // own bank's views) filled by a walk: null with the walked entry in entry_out, or the transaction
    // when the fill ended it (the walk failed, or a reserved encoding of the walk's read attributes
    // faults before it).
    transaction_t* fill_tlb_stage1(context_bank_t& bank, transaction_t& t, walk_result_t& entry_out,
                                   uint64_t address);
    transaction_t* fill_tlb_stage2(context_bank_t& stage2_bank, transaction_t& t, walk_result_t& entry_out,
                                   uint64_t address);
    transaction_t* fill_tlb(context_bank_t& bank, transaction_t& t, int stage, walk_result_t& entry_out,
                            uint64_t address);
    // A stage-1 fill's walk-read attributes (walk_read_attributes.cpp): false when a reserved
    // encoding of their stand-in faults, recorded as a stage-2 reserved-encoding fault of the
    // bank's type (state 137 for TYPE 1, 139 nested).
    bool walk_read_attributes_usable(transaction_t& t, context_bank_t& bank);
    // The stage's input address checks: false when the range's address faulted (recorded in the
    // bank). Otherwise the range's end is clamped to the stage's limit (the range may become
    // empty), and a 64-bit stage-1 address with its sign bit set is sign-extended, its range too.
    bool address_in_range(transaction_t& t, context_bank_t& bank, int stage, bool mmu_on, address_range_t& range);
    // One stage of one bank: false when it faulted (recorded in that bank).
    bool translate_stage(transaction_t& t, context_bank_t& bank, int stage, address_range_t range,
                         address_range_t& output);
    // One stage of a bank, its MMU on or off: null when it wrote its output range from `input`,
    // or the transaction when it ended there (a fault or a stall decision).
    transaction_t* process_stage1_context(context_bank_t& bank, transaction_t& t, address_range_t& output,
                                          const address_range_t& input);
    transaction_t* process_stage2_context(context_bank_t& bank, transaction_t& t, address_range_t& output,
                                          const address_range_t& input);
    transaction_t* process_stage_context(context_bank_t& bank, transaction_t& t, int stage, address_range_t& output,
                                         const address_range_t& input);
    void translate_nested(transaction_t& t, context_bank_t& bank);
    // The output range and address the last stage wrote.
    static void set_output(transaction_t& t, const address_range_t& output);
    bool stage2_bypass_attributes(transaction_t& t, context_bank_t& bank);
    void barrier_through_bank(transaction_t& t, context_bank_t& bank);
    void upgrade_barrier_shareability(transaction_t& t, uint32_t bsu);
    // A descriptor read's walk-read records (walk_reads.cpp).
    struct walk_read_t;
    walk_read_t describe_walk_read(const table_walk_t& walk, uint32_t attribute_word, uint64_t pa);
    bool serve_from_record(const walk_read_t& r, uint32_t size, uint8_t* value, int& status);
    void fire_start_ptw_read(const walk_read_t& r);
    void fire_ptw_read(const walk_read_t& r, uint64_t descriptor, pv::Tx_Result result);
    void fire_descriptor_records(const walk_read_t& r, uint64_t descriptor);
    // What the implementation supports and what the transaction's world may use: false when
    // the bank's configuration faulted (explained on the warning stream).
    bool check_context_bank_configuration(transaction_t& t, context_bank_t& bank);
    // False when a fault outstanding in `bank` (the stage-2 bank of a nested one when `nested`)
    // with HUPCF clear ends the transaction: state 141 (150 nested), no fault record; a stalled
    // one makes it wait behind the stall.
    bool passes_outstanding_fault(transaction_t& t, context_bank_t& bank, bool nested);

    // ---- the flow's records and its attribute sources (flow_traces.cpp) ----
    row_trace_sources_t* rows() { return other_sources_.get(); }
    void fire_initial_transaction(const transaction_t& t);
    // The attributes once the S2CR applied; the upstream and the final ones when they differ.
    void fire_post_s2crn_attributes(const transaction_t& t);
    void fire_implementation_postprocess(const transaction_t& t);
    // The record of a transaction faulted before or outside a bank's walk.
    void fire_faulting_transaction(transaction_t& t);
    void comment_walk(const context_bank_t& bank, const context_bank_t* stage2);
    // With the stage's MMU off the attributes come from its SCTLR: false when a reserved
    // encoding faults (recorded).
    bool mmu_off_attributes(transaction_t& t, context_bank_t& bank, int stage);
    // SMMU_CR0's or SMMU_sCR0's attributes on a bypass; `reason` is the state it ends in.
    // Bypass with the attributes of SMMU_CR0 / SMMU_sCR0; `reason` is the state a bypass
    // leaves. The xCR0 form takes the transaction's world's.
    void bypass_using_cr0(transaction_t& t, uint32_t reason);
    void bypass_using_scr0(transaction_t& t, uint32_t reason);
    void bypass_using_xcr0(transaction_t& t, uint32_t reason);
    void bypass_using_control(transaction_t& t, uint32_t cr0, uint32_t reason);
    // No stream matched and SMMU_(s)CR0.USFCFG faults it.
    void fault_unidentified_stream(transaction_t& t);
    void tell_context_observers(const context_bank_t& bank);
    void tell_stream_observers(uint32_t word_index, uint32_t value);
    static void global_fsr_watcher(void* model, uint64_t old_value, uint64_t new_value);
    static void secure_global_fsr_watcher(void* model, uint64_t old_value, uint64_t new_value);
    // The banks' FSR changes, passed to every listener with the nesting depth raised.
    struct fsr_relay_t final : notify_fsr_changed_if {
        explicit fsr_relay_t(smmu_t& m) : model(m) {}
        void fsr_changed(uint16_t bank, uint32_t old_fsr, uint32_t new_fsr) override;
        smmu_t& model;
    };
    fsr_relay_t fsr_relay_{*this};
    std::vector<notify_fsr_changed_if*> fsr_listeners_;
    std::vector<context_observer_if*> context_observers_;
    std::vector<stream_observer_if*> stream_observers_;

    context_banks_t banks_;
    tlb_t tlb_;
    // The registered sources no part of the model owns yet.
    std::unique_ptr<row_trace_sources_t> other_sources_;
    tlb_link_t tlb_link_{*this};
    streams_t streams_;
    intercepted_smmu_output_pin_wiggle_if pins_{trace_allocator};
    walk_port_if* walk_port_ = nullptr;
    smmu_output_pin_wiggle_if* pin_target_ = nullptr;
    transaction_t* current_ = nullptr;
    uint32_t special_mask_ = 0, special_value_ = 0xFFFFFFFF;
    MemoryAttributeImpDefPageWalkAttributes* memory_attribute_hooks_ = nullptr;
    uint32_t debug_access_mode_ = 0;
    std::vector<transaction_observer_if*> transaction_observers_;
    // The list is read afresh after each call: an observer added by another is called too.
    template <class F>
    void notify_transaction_observers(F&& f) {
        for (std::size_t i = 0; i < transaction_observers_.size(); ++i)
            f(*transaction_observers_[i]);
    }
    uint64_t replays_ = 0;
    uint64_t bus_table_reads_ = 0;
    uint64_t walks_ = 0;
    bool warned_dvm_without_pool_ = false;
    bool nested_access_ = false;
    std::vector<condition_t::ConditionRemapDecisionGroup*> spare_groups_;
    // Destroyed first, so no route is left pointing at the model.
    transaction_intermediary_t secure_intermediary_{*this, false};
    transaction_intermediary_t non_secure_intermediary_{*this, true};
};

}  // namespace SMMU
