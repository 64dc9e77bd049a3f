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

class smmu_t : public reentrancy_controller_t,
               public register_file_t,
               public PageTableMemoryAccessor,
               public context_fault_marks_if,
               public silence_register_trace_if,
               public tlb_invalidate_command_committed_attach_ptw_if {
public:
    // remap_transaction's answers besides 0 (translated: the request holds the output page).
    static constexpr uint32_t kFaultAnsweredOk = 0xFFFFFFFE, kAborted = 0xFFFFFFFF;
    static constexpr uint32_t kCmoNotTranslated = 1;
    // The ssd argument when there is no SSD index table.
    static constexpr uint32_t kSsdSecure = 0xFFFFFFFF, kSsdNonSecure = 0xFFFFFFFE;

    smmu_t();
    ~smmu_t() override;

    // ---- set-up ----
    // Configures the register file and the context banks once; throws on what cannot be modelled.
    void set_imp_def(imp_def_if* implementation, uint32_t seed);
    void set_wait_and_signal(wait_and_signal_if* pool);
    // The walk port reads descriptors; the pins hear every interrupt change.
    void connect_outputs(PageTableMemoryAccessor* walk_port, smmu_output_pin_wiggle_if* pins);
    // Throws without connected pins ("The SMMU should have been given a pin wiggle...").
    void reset();
    // Defines the model's sources and adds them to `trace` in the model's registration order
    // (two are left out unless QEV_SMMU_INTERNAL is present); every deferred one fires through
    // the model's allocator. Answers how many were added.
    std::size_t register_trace_sources(mfw::ComponentTrace& trace, uint8_t stream_mapping_flags = 0);
    // Every source the model's parts own; the registration adds them with the rest.
    template <class F>
    void for_each_trace_source(F&& f) {
        f(smmu_final_transaction);
        f(smmu_faulting_transaction);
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
    pv::Tx_Result register_read(pv::ReadTransaction& tx);
    pv::Tx_Result register_write(pv::WriteTransaction& tx);
    pv::Tx_Result register_read_debug(pv::ReadTransaction& tx);
    pv::Tx_Result register_write_debug(pv::WriteTransaction& tx);

    // ---- a debugger's register access by identifier: true when the access answered OK ----
    bool debug_read(uint32_t id, uint64_t* value);
    bool debug_write(uint32_t id, uint64_t* value);
    using register_file_t::debug_read;
    using register_file_t::debug_write;

    // ---- upstream requests ----
    // 0: translated, the request's output page and conditions set; kFaultAnsweredOk or kAborted:
    // the request was completed through setResult; kCmoNotTranslated for a cache maintenance
    // operation of a kind-8 implementation.
    uint32_t remap_transaction(pv::RemapRequest& request, uint32_t tbu, uint32_t stream_id, uint32_t ssd,
                               uint32_t* result_flags);

    // The holds an ask_for_translation hands back: one per group its answer rests on.
    using completion_token_t = std::vector<condition_t::ConditionRemapDecisionGroup*>;
    struct translation_answer_t {
        uint32_t result;    // as remap_transaction's
        uint32_t response;  // 1 OK, 2 ABORT
    };
    // An ACE-Lite port's request: the address and operation are rewritten in place on success.
    translation_answer_t ask_for_translation(uint32_t tbu, pv::TransactionAttributes* attributes, uint64_t* address,
                                             bool fixed, ACE::ace_operation_t& operation, uint32_t stream_id,
                                             uint32_t ssd, uint32_t* result_flags, completion_token_t* token);
    // The mapped domain in bits 33:32, bit 0 set when the barrier faulted.
    uint64_t inject_barrier(uint32_t tbu, ACE::adomain_t domain, uint32_t stream_id, uint32_t ssd,
                            uint32_t* result_flags);
    // One hold less on each group of the list, first to last; the list is the caller's.
    static void release_condition_holds(const completion_token_t& token);

    // ---- DVM TLB invalidation: 0 handled (ignored ones too), 2 an unsupported combination ----
    // Answers once every walk in flight when the command ran has ended.
    uint32_t dvm_tlb_invalidate(const DVM::TLBInvalidate& message);
    // Every entry of every world and level: the three invalidate-all commands, then a sync.
    void invalidate_all_tlb();
    // Seeds the replay generator and the register file's random decisions; 0 turns both off.
    void set_random_seed(uint32_t seed);
    void set_cttw(bool coherent);
    void set_pagesize_64KiB(bool large);
    // A remap request whose user flags, masked, equal `value` is a fixed transaction; the
    // defaults match nothing.
    void set_special_transaction_match(uint32_t mask, uint32_t value) {
        special_mask_ = mask;
        special_value_ = value;
    }
    std::pair<uint32_t, uint32_t> get_special_transaction_match() const { return {special_mask_, special_value_}; }
    // SMMU_sCR1.NSNUMCBO and SMMU_IDR1.NUMCB.
    std::pair<uint32_t, uint32_t> get_bank_counts() const { return {SMMU_sCR1.value() & 0xFF, SMMU_IDR1 & 0xFF}; }
    // The register file and its banks, then the pins unless flags bit 2, then the TLB unless bit 0.
    std::ostream& print_state(std::ostream& os, uint32_t flags);
    void add_transaction_observer(transaction_observer_if* observer) { transaction_observers_.push_back(observer); }
    // One stage's attributes: the extended-attributes record, then every transaction observer.
    void report_stage_attributes(const transaction_t& t, bool stage2, const stage_attributes_t& attributes);

    // ---- the table walker's reads: through the walk port, giving up control meanwhile ----
    int read(table_walk_t& walk, uint32_t attributes, int32_t (&detail)[2], uint8_t* value, uint32_t size,
             uint64_t pa) override;

    // The interrupt outputs, driven through the pin records of each attempt.
    interrupt_pins_t interrupt_pins;

    // ---- trace sources of the transaction's end ----
    smmu_final_transaction_trace_t smmu_final_transaction;
    smmu_unexpected_faulting_transaction_trace_t smmu_faulting_transaction;

    // ---- queries ----
    context_banks_t& banks() { return banks_; }
    tlb_t& tlb() { return tlb_; }
    streams_t& model_streams() { return streams_; }
    uint64_t transactions_started() const { return trans_ids_; }
    uint64_t replays() const { return replays_; }
    uint64_t bus_table_reads() const { return bus_table_reads_; }
    uint64_t walks() const { return walks_; }

    // ---- the register file's owner side ----
    wait_and_signal_if* wait_and_signal() override { return last_pool(); }
    streams_if& streams() override { return streams_; }
    void non_secure_context_bank_count_changed(uint64_t packed) override;
    void smrg_configuration_access_fault(pv::Tx_Result& result, unsigned group, pv::TransactionBase& tx,
                                         bool is_read, bool debug) override;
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

    // ---- register traces: left out for an access nested in another entry and during a reset ----
    bool silence(unsigned width_bytes, uint8_t bank, uint64_t address, uint32_t attributes) override;

    // ---- a TLB invalidation committed: the walks in flight hold its queue ----
    void tlb_invalidate_command_committed(tlb_invalidation_command_queues_t& queues, uint32_t queue_number,
                                          uint64_t sequence) override;

private:
    // One attempt's translation: fills the transaction's state and output.
    void translate(transaction_t& t, uint32_t tbu);
    void run_flow(transaction_t& t);
    void bypass(transaction_t& t, uint32_t state);
    void global_fault(transaction_t& t, uint32_t gfsr_bit, uint32_t state, uint32_t extra_syndrome = 0);
    void translate_by_bank(transaction_t& t, unsigned index);
    // The S2CR's attribute override on the mapped word: false when a reserved encoding faults.
    bool apply_s2cr_override(transaction_t& t, uint32_t s2cr);
    void context_fault(transaction_t& t, context_bank_t& bank, uint32_t fsr_bit, uint32_t state, uint64_t ipa);
    bool valid_bank_index(const transaction_t& t, unsigned index) const;
    enum kind_t : uint32_t { kAddressed = 0, kBarrier = 1, kFixed = 2 };
    uint32_t handle_transaction(pv::RemapRequest& request, uint32_t tbu, uint32_t stream_id, uint32_t ssd,
                                uint32_t* result_flags, uint32_t kind);
    uint32_t finish(pv::RemapRequest& request, transaction_t& t);
    uint32_t complete(pv::RemapRequest& request, pv::Tx_Result response);
    uint32_t refuse(pv::RemapRequest& request, const char* what, uint64_t value, const std::string& limit);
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
        uint8_t queue_global_command(bool ns, const tlb_invalidate_command_t& c, bool immediate) override {
            return model.tlb_.queue_global_command(ns, c, immediate);
        }
        uint8_t sync_global(bool ns, bool immediate) override { return model.tlb_.sync_global(ns, immediate); }
        uint8_t peek_global_status(bool ns) const override { return model.tlb_.peek_global_status(ns); }
        uint8_t read_global_status(bool ns, bool force) override { return model.tlb_.read_global_status(ns, force); }
        smmu_t& model;
    };
    // The stage's walk result: from the TLB, or walked and filed there. False when the walk faulted.
    bool look_up_or_walk(transaction_t& t, context_bank_t& bank, int stage, uint64_t address, walk_result_t& result);
    // The stage's input address checks (a 64-bit stage-1 address may be sign-extended in place):
    // false when the address faulted (recorded in the bank).
    bool address_in_range(transaction_t& t, context_bank_t& bank, int stage, bool mmu_on, uint64_t& address);
    // One stage of one bank: false when it faulted (recorded in that bank).
    bool translate_stage(transaction_t& t, context_bank_t& bank, int stage, uint64_t address, uint64_t& output);
    void translate_nested(transaction_t& t, context_bank_t& bank);

    context_banks_t banks_;
    tlb_t tlb_;
    // The registered sources no part of the model owns yet.
    std::unique_ptr<row_trace_sources_t> other_sources_;
    tlb_link_t tlb_link_{*this};
    streams_t streams_;
    intercepted_smmu_output_pin_wiggle_t pins_{trace_allocator};
    PageTableMemoryAccessor* walk_port_ = nullptr;
    smmu_output_pin_wiggle_if* pin_target_ = nullptr;
    transaction_t* current_ = nullptr;
    uint32_t special_mask_ = 0, special_value_ = 0xFFFFFFFF;
    std::vector<transaction_observer_if*> transaction_observers_;
    // The list is read afresh after each call: an observer added by another is called too.
    template <class F>
    void notify_transaction_observers(F&& f) {
        for (std::size_t i = 0; i < transaction_observers_.size(); ++i)
            f(*transaction_observers_[i]);
    }
    uint64_t trans_ids_ = 0;
    uint64_t debug_trans_ids_ = 0x8000000000000000ull;
    uint64_t replays_ = 0;
    uint64_t bus_table_reads_ = 0;
    uint64_t walks_ = 0;
    bool warned_dvm_without_pool_ = false;
    bool nested_access_ = false;
    std::vector<condition_t::ConditionRemapDecisionGroup*> spare_groups_;
};

}  // namespace SMMU
