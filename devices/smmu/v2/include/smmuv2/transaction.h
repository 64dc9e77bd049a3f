// The chain of classes that carries one upstream access through the SMMUv2 model. Of all its
// parts only the condition set owns memory (its list of decision groups), so destroying a
// transaction, through any of its bases, frees that list and nothing else.
#pragma once

#include <cstdint>
#include <ostream>

#include "pv/transaction_attributes.h"
#include "smmu/conditions.h"
#include "smmu/intrusive_list.h"  // non_copyable_non_assignable
#include "smmu/walker.h"
#include "smmuv2/attribute_override.h"
#include "smmuv2/stage_permission_record.h"
#include "smmuv2/tlb_invalidation_queues.h"  // kNoContextBank

namespace SMMU {

class smmu_t;
class context_bank_t;
class transaction_t;

// The model's downstream fault entry, as a transaction reaches it.
class transaction_to_model_if {
public:
    virtual ~transaction_to_model_if() = default;
    // A transaction refused as unsupported: a context fault in its bank, else a global one.
    virtual void report_unsupported_transaction(transaction_t& t) = 0;
};

// What stream matching found: how many groups matched and the one whose S2CR steers.
struct stream_match_result_t {
    unsigned match_count = 0;
    int matched_entry = -1;
};

// A range of addresses, both bounds inclusive, and the address of the access in it; first 1 and
// last 0 is the empty range.
struct address_range_t {
    uint64_t first = 1, last = 0;
    uint64_t address = 0;
    bool empty() const { return last < first; }
};

// What the upstream request says, the state and the result flags.
class input_transaction_t : public non_copyable_non_assignable, public conditions_t {
public:
    ~input_transaction_t() override = default;
    std::ostream& print(std::ostream& os) const override { return conditions_t::print(os); }

    uint32_t state = 0;
    uint32_t stall_kind = 0;  // 1 this access stalls its bank, 2 it is held behind a stall
    uint8_t type_of_transaction = 0;  // 0 addressed, 1 barrier, 2 fixed
    // A fixed transaction the product's policy only notes as unsupported: its end state says so.
    bool fixed_transaction_unsupported = false;
    // A cache maintenance operation's permission: what each stage granted, decided at the end.
    stage_permission_record_t cmo_permission_record;
    ACE::ace_operation_t* ace_operation = nullptr;  // an ACE-Lite port's operation, rewritten in place
    uint64_t trans_id = 0;
    uint32_t replay_number = 0;
    uint32_t tbu = 0;  // the trace records carry its low 8 bits
    // The request's attributes at entry: its word, master, user flags and service word.
    pv::TransactionAttributes original_attributes;
    // The attributes the translation rewrites in place: they end as the access leaves.
    pv::TransactionAttributes* mapped_attributes = nullptr;
    // The input page, masked as the flow masks the address.
    struct range_t {
        uint64_t first = 0, last = 0;
    } input_range;
    uint64_t input_address = 0;
    bool is_read = true;
    uint16_t stream_id = 0;
    uint16_t ssd_index = 0;
    bool ssd_ns = true;  // the security state the entry determined
    uint32_t result_flags = 0;
    // Where a transaction refused as unsupported is reported.
    transaction_to_model_if* model_sink = nullptr;
    bool debug = false;
    bool exclusive = false;
    bool privileged = false;
    bool instruction = false;
};

// The outcome of stream matching.
class smt_transaction_t : public input_transaction_t, public stream_match_result_t {};

class pre_translation_transaction_t : public smt_transaction_t {};

// The context bank and everything the translation produces.
class contexted_transaction_t : public pre_translation_transaction_t, public FaultInfo {
public:
    ~contexted_transaction_t() override = default;

    // The S2CR's attribute overrides, as stream matching set them up.
    attribute_override_t attribute_overrides;
    uint16_t context_id = kNoContextBank;
    context_bank_t* context_bank = nullptr;  // the bank context_id names, once attached
    bool fault_at_stage2 = false;
    bool faulted = false;
    // The tag of the bank's TLB entries for its first stage.
    uint64_t regime_key = 0;
    // The TLB entries that served each stage; INT64_MAX for none.
    uint64_t tlb_entry_index_st1 = 0x7FFFFFFFFFFFFFFFull, tlb_entry_index_st2 = 0x7FFFFFFFFFFFFFFFull;
    // The stage-1 output of a nested translation: the IPA range and the IPA.
    address_range_t intermediate_range;
    // The level each stage reports: from its bank's format until an entry serves it, then the
    // entry's; 0xFFFF for a stage the bank does not have.
    uint32_t st1_level = 0;
    uint32_t st2_level = 0xFFFF;
    // The output page and address the flow wrote; empty until then.
    range_t output_range{1, 0};
    uint64_t output_address = 0;
    bool do_not_cache = false;  // the route rests on a translation already invalidated
    uint32_t walk_level = 0;  // the level the last stage ended at (its PLVL)
    // Where faults are recorded; null: a report only marks the transaction.
    smmu_t* model = nullptr;
    // A walk fault was reported (and recorded) since the flow last cleared it.
    bool walk_reported = false;
};

// One upstream access through the model: the type constructed, with the fault reports through
// which the shared walker and the flow record its faults (src/fault_reports.cpp).
class transaction_t final : public contexted_transaction_t {
public:
    // The one-line form the debug, warning and error streams show, then the conditions.
    // The request's attributes as the bus carries them, with the given attribute word.
    pv::TransactionAttributes bus_attributes(uint32_t word) const;
    std::ostream& print(std::ostream& os) const override;
    // Any of the unpredictable bits (0 to 19) of result_flags.
    bool unpredictable() const { return result_flags & 0xFFFFFu; }


    // The bank the stream's S2CR names: its number, its regime key, each stage's starting level,
    // and (but for a barrier) its condition and a nested bank's stage-2 bank's.
    void attach_context_bank(uint16_t context_id, context_bank_t& bank);
    // SMMU_CBARn.TYPE of the transaction's bank; 1 (no stage 2) without one.
    uint32_t cbar_type() const;
    // The bank of the stage-2 translation: the bank itself for TYPE 0, the one CBNDX names for
    // TYPE 3; null otherwise or without a model.
    context_bank_t* stage2_context_bank() const;
    // The bank whose CFRE and stall decide the transaction's answer: its stage-2 bank when the
    // fault was recorded there, else its own.
    uint16_t fault_bank_index() const;
    // SMMU_CBFRSYNRAn of the transaction.
    uint32_t cbfrsynra_value() const { return ((uint32_t(ssd_index) << 16) & 0x7FFF0000u) | stream_id; }
    // The access as the translation leaves it: instruction, privileged, Non-secure.
    bool mapped_instruction() const { return mapped_bit(pv::TransactionAttributes::INSTRUCTION); }
    bool mapped_privileged() const { return mapped_bit(pv::TransactionAttributes::PRIVILEGED); }
    bool mapped_non_secure() const { return mapped_bit(pv::TransactionAttributes::NON_SECURE); }
    bool mapped_bit(uint32_t bit) const { return (mapped_attributes->attributeWord & bit) != 0; }
    // SMMU_(s)GFSYNR0 of the transaction: WNR, PnU, IND and NSATTR from the access it arrived
    // as, and for a Non-secure transaction NSSTATE and `extra` (Nested).
    uint32_t gfsynr0_syndrome(uint32_t extra = 0) const {
        const uint32_t a = original_attributes.attributeWord;
        return (ssd_ns ? (extra & 0xFFu) | 0x10u : 0) | (is_read ? 0 : 2u) |
               (a & pv::TransactionAttributes::PRIVILEGED ? 4u : 0) |
               (a & pv::TransactionAttributes::INSTRUCTION ? 8u : 0) |
               (a & pv::TransactionAttributes::NON_SECURE ? 0x20u : 0);
    }

    // ---- the common recorders; a debug transaction is only marked ----
    void record_translation_fault(const table_walk_t& record, uint32_t level);
    // A walk that ended as a translation fault of its own level, with no trace of its own.
    void translation_fault(const table_walk_t& record) { record_translation_fault(record, record.level); }
    void record_address_size_fault(const table_walk_t& record, uint32_t level);
    // Sets state 131 or 132, also for a debug transaction.
    void record_permission_fault(bool stage2, uint32_t level);
    // A cache maintenance operation's denied stage, from what that stage noted; answers the
    // transaction, now in its fault state.
    transaction_t* record_permission_fault_from(bool stage2, const stage_permission_entry_t& noted);
    // A reserved encoding set to fault, by SMMU_CBARn.TYPE: a translation fault, or for the
    // stage-2 stand-in of a TYPE 1 or 2 bank an invalid context fault; sets state 136 to 140.
    void record_reserved_encoding_fault(bool stage2);
    // An outstanding fault with HUPCF clear: no record, state 141 or (nested) 150.
    void force_hupcf_fault(bool nested);
    void mark_stalled_head_of_line(bool at_stage2);
    void mark_stalled_behind(bool at_stage2);
    // `why` is a why_invalid reason: bit 6 an input check (TF), bit 7 an IPA check; sets
    // state 128 or 151.
    void record_invalid_address_range(uint64_t address, uint32_t why);

    // ---- the walker's reports: each fires its own context-bank record, then records ----
    void short_walk_disabled(table_walk_t& w, bool ttb1) override;
    void short_level1_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, int status) override;
    void short_level2_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, int status) override;
    void short_level1_translation_fault(table_walk_t& w, uint64_t descriptor) override;
    void short_level2_translation_fault(table_walk_t& w, uint64_t descriptor) override;
    void short_section_access_flag_fault(table_walk_t& w, uint32_t domain) override;
    void short_page_access_flag_fault(table_walk_t& w, uint32_t domain) override;
    void walk_disabled(table_walk_t& w, bool ttb1, uint64_t value) override;
    void no_ttbr_match(table_walk_t& w, uint64_t bits, uint32_t size) override;
    void long32_ipa_out_of_range(table_walk_t& w) override;
    void ipa_beyond_output_size(table_walk_t& w, uint64_t address, bool non_secure) override;
    void long32_hyp_input_out_of_range(table_walk_t& w, uint64_t bits, uint32_t t0sz) override;
    void walk_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, bool ns, int status) override;
    void long32_walk_external_abort(table_walk_t& w, uint64_t address, uint64_t pa, bool ns, int status) override;
    void invalid_descriptor(table_walk_t& w, uint64_t address, uint64_t pa, bool ns, uint64_t descriptor) override;
    void long32_invalid_descriptor(table_walk_t& w, uint64_t address, uint64_t pa, bool el2_or_stage2,
                                   const walk_log_entry_t* entry) override;
    void level3_block_descriptor(table_walk_t& w, uint64_t address, uint64_t pa, bool ns,
                                 uint64_t descriptor) override;
    void long32_level3_block(table_walk_t& w, uint64_t address, uint64_t pa, uint64_t descriptor) override;
    void access_flag_fault(table_walk_t& w) override;
    void input_size_invalid(table_walk_t& w, bool ttb1) override;
    void walk_log_full(table_walk_t& w) override;
    void stage2_device_table_fetch(table_walk_t& outer, table_walk_t& nested) override;
    void stage2_table_read_denied(table_walk_t& outer, table_walk_t& nested) override;
    void long32_sl0_t0sz_incompatible(table_walk_t& w) override;
    void long32_sl0_reserved(table_walk_t& w) override;
    void long32_s_t0sz_disagree(table_walk_t& w) override;
    void long32_vttbr_low_bits(table_walk_t& w) override;
    void long32_httbr_beyond_40_bits(table_walk_t& w) override;
    void long32_ttbr_beyond_40_bits(table_walk_t& w, bool ttb1, uint64_t bits) override;
    void long32_vttbr_beyond_40_bits(table_walk_t& w) override;
    void long32_address_size_fault(table_walk_t& w, uint64_t address, uint64_t descriptor) override;
    void input_address_out_of_range(table_walk_t& w, uint32_t regime_class, bool ttb1) override;
    void output_address_size_fault(table_walk_t& w, uint64_t output, uint32_t ps_bits, uint32_t oas,
                                   const output_beyond_size_t&) override;
    void stage2_start_level_invalid(table_walk_t& w, uint32_t smallest_size, uint32_t granule_bits) override;
    void table_base_beyond_output_size(table_walk_t& w, uint32_t ps_bits, uint32_t oas, uint32_t,
                                       uint32_t) override;
    void table_address_size_fault(table_walk_t& w, uint64_t address, uint64_t pa, bool ns, uint64_t descriptor,
                                  uint32_t ps_bits, uint32_t oas) override;
    void block_at_invalid_level(table_walk_t& w, uint32_t level) override;
    // The bank's contiguous check traced it; the walk then fails without a report of its own.
    void contiguous_conflict(table_walk_t& w, bool, bool, uint64_t) override { walk_level = w.level; }

private:
    context_bank_t* own_bank() const;
    // The debug rule: true (and the marks made) for a debug transaction.
    bool debug_rule(bool stage2);
    uint32_t syndrome(bool report_stage1_bank) const;
    // A context fault record in `bank` (the transaction is only marked without one).
    void record_in(context_bank_t* bank, uint32_t fsr, uint64_t far, uint64_t ipafar, uint32_t fsynr0,
                   uint32_t fsynr1 = 0);
    // A fault of the record's stage: the bank and the syndrome of that stage.
    void record_stage_fault(const table_walk_t& record, uint32_t level, uint32_t fsr);
    void record_fetch_failed(const table_walk_t& record);
    // A V7 short-descriptor table read of that level failed.
    void short_fetch_failed(const table_walk_t& w, uint32_t level, uint64_t address, uint64_t pa);
    void record_access_flag_fault(const table_walk_t& record);
    // The stage-2 walk of a stage-1 table address (`nested`) refused the read.
    void record_stage2_for_s1ptw(const table_walk_t& nested);
    // Fires ld_misprogramming_fault_trace with its reason.
    void record_misprogramming(const table_walk_t& w, uint8_t why);
    // The transaction's bank for stage 1, the stage-2 bank for stage 2.
    uint16_t stage_bank_index(int stage) const;
};

}  // namespace SMMU
