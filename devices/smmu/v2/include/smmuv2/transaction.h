// The chain of classes that carries one upstream access through the SMMUv2 model. Of all its
// parts only the condition set owns memory (its list of decision groups), so destroying a
// transaction, through any of its bases, frees that list and nothing else.
#pragma once

#include <cstdint>
#include <ostream>

#include "smmu/conditions.h"
#include "smmu/walker.h"
#include "smmuv2/stage_permission_record.h"
#include "smmuv2/tlb_invalidation_queues.h"  // kNoContextBank

namespace SMMU {

class non_copyable_non_assignable {
public:
    non_copyable_non_assignable(const non_copyable_non_assignable&) = delete;
    non_copyable_non_assignable& operator=(const non_copyable_non_assignable&) = delete;

protected:
    non_copyable_non_assignable() = default;
    ~non_copyable_non_assignable() = default;
};

// What stream matching found: how many groups matched and the one whose S2CR steers.
struct stream_match_result_t {
    unsigned match_count = 0;
    int matched_entry = -1;
};

class input_transaction_t : public non_copyable_non_assignable, public conditions_t {
public:
    ~input_transaction_t() override = default;
    std::ostream& print(std::ostream& os) const override { return conditions_t::print(os); }
};

class smt_transaction_t : public input_transaction_t, public stream_match_result_t {};

class pre_translation_transaction_t : public smt_transaction_t {};

class contexted_transaction_t : public pre_translation_transaction_t, public FaultInfo {
public:
    ~contexted_transaction_t() override = default;
};

// One upstream access through the model: what entry gave, what the flow decided, and the walk
// fault the shared walker reported, by class.
class transaction_t final : public contexted_transaction_t {
public:
    enum walk_fault_t : uint8_t { no_walk_fault, translation_fault, access_flag_fault_class, permission_fault,
                                  external_fault, address_size_fault };

    uint64_t trans_id = 0;
    uint64_t input_address = 0;
    uint64_t range_first = 0, range_last = 0;  // the input page, masked as the flow masks the address
    uint64_t output_address = 0;
    uint32_t attributes = 0;  // the upstream attribute word
    uint32_t master_id = 0, user_flags = 0;
    uint32_t mapped_attributes = 0;  // the word the access leaves with
    uint32_t replay_number = 0;
    uint32_t result_flags = 0;
    uint32_t state = 0;
    uint32_t stall_kind = 0;  // 1 this access stalls its bank, 2 it is held behind a stall
    uint8_t kind = 0;         // 0 addressed, 1 barrier, 2 fixed
    uint8_t tbu = 0;
    uint16_t stream_id = 0;
    uint16_t ssd_index = 0;
    uint16_t context_bank = kNoContextBank;
    bool is_read = true;
    bool non_secure = true;
    bool debug = false;
    bool exclusive = false;
    bool privileged = false;
    bool instruction = false;
    bool faulted = false;
    bool fault_at_stage2 = false;
    bool do_not_cache = false;  // the route rests on a translation already invalidated
    walk_fault_t walk_fault = no_walk_fault;
    uint32_t walk_level = 0;
    // A cache maintenance operation's permission: what each stage granted, decided at the end.
    stage_permission_record_t cmo_permissions;
    ACE::ace_operation_t* ace_operation = nullptr;  // an ACE-Lite port's operation, rewritten in place

    // The one-line form the debug, warning and error streams show, then the conditions.
    std::ostream& print(std::ostream& os) const override;
    // Any of the unpredictable bits (0 to 19) of result_flags.
    bool unpredictable() const { return result_flags & 0xFFFFFu; }

    // ---- the walker's reports ----
    void walk_disabled(table_walk_t& w, bool, uint64_t) override { note(w, translation_fault); }
    void ipa_beyond_output_size(table_walk_t& w, uint64_t, bool) override { note(w, address_size_fault); }
    void access_flag_fault(table_walk_t& w) override { note(w, access_flag_fault_class); }
    void stage2_device_table_fetch(table_walk_t& w, table_walk_t&) override { note(w, permission_fault); }
    void stage2_table_read_denied(table_walk_t& w, table_walk_t&) override { note(w, permission_fault); }
    void input_address_out_of_range(table_walk_t& w, uint32_t, bool) override { note(w, translation_fault); }
    void output_address_size_fault(table_walk_t& w, uint64_t, uint32_t, uint32_t) override {
        note(w, address_size_fault);
    }
    void stage2_start_level_invalid(table_walk_t& w, uint32_t, uint32_t) override { note(w, translation_fault); }
    void table_base_beyond_output_size(table_walk_t& w, uint32_t, uint32_t) override { note(w, address_size_fault); }
    void walk_external_abort(table_walk_t& w, uint64_t, uint64_t, bool, int) override { note(w, external_fault); }
    void invalid_descriptor(table_walk_t& w, uint64_t, uint64_t, bool, uint64_t) override {
        note(w, translation_fault);
    }
    void level3_block_descriptor(table_walk_t& w, uint64_t, uint64_t, bool, uint64_t) override {
        note(w, translation_fault);
    }
    void table_address_size_fault(table_walk_t& w, uint64_t, uint64_t, bool, uint64_t, uint32_t, uint32_t) override {
        note(w, address_size_fault);
    }
    void block_at_invalid_level(table_walk_t& w, uint32_t) override { note(w, translation_fault); }
    void input_size_invalid(table_walk_t& w, bool) override { note(w, translation_fault); }
    void walk_log_full(table_walk_t& w) override { note(w, translation_fault); }
    void short_walk_disabled(table_walk_t& w, bool) override { note(w, translation_fault); }
    void short_level1_external_abort(table_walk_t& w, uint64_t, int) override { note(w, external_fault); }
    void short_level2_external_abort(table_walk_t& w, uint64_t, int) override { note(w, external_fault); }
    void short_level1_translation_fault(table_walk_t& w, uint64_t) override { note(w, translation_fault); }
    void short_level2_translation_fault(table_walk_t& w, uint64_t) override { note(w, translation_fault); }
    void short_page_access_flag_fault(table_walk_t& w, uint32_t) override { note(w, access_flag_fault_class); }
    void short_section_access_flag_fault(table_walk_t& w, uint32_t) override { note(w, access_flag_fault_class); }
    void no_ttbr_match(table_walk_t& w, uint64_t, uint32_t) override { note(w, translation_fault); }
    void long32_ipa_out_of_range(table_walk_t& w) override { note(w, translation_fault); }
    void long32_hyp_input_out_of_range(table_walk_t& w, uint64_t, uint32_t) override { note(w, translation_fault); }
    void long32_walk_external_abort(table_walk_t& w, uint64_t, uint64_t, bool, int) override {
        note(w, external_fault);
    }
    void long32_invalid_descriptor(table_walk_t& w, uint64_t, uint64_t, bool, const walk_log_entry_t*) override {
        note(w, translation_fault);
    }
    void long32_level3_block(table_walk_t& w, uint64_t, uint64_t, uint64_t) override { note(w, translation_fault); }
    void long32_sl0_t0sz_incompatible(table_walk_t& w) override { note(w, translation_fault); }
    void long32_sl0_reserved(table_walk_t& w) override { note(w, translation_fault); }
    void long32_s_t0sz_disagree(table_walk_t& w) override { note(w, translation_fault); }
    void long32_vttbr_low_bits(table_walk_t& w) override { note(w, translation_fault); }
    void long32_httbr_beyond_40_bits(table_walk_t& w) override { note(w, address_size_fault); }
    void long32_ttbr_beyond_40_bits(table_walk_t& w, bool, uint64_t) override { note(w, address_size_fault); }
    void long32_vttbr_beyond_40_bits(table_walk_t& w) override { note(w, address_size_fault); }
    void long32_address_size_fault(table_walk_t& w, uint64_t, uint64_t) override { note(w, address_size_fault); }

private:
    // The first report of an attempt names the fault.
    void note(const table_walk_t& w, walk_fault_t f) {
        if (walk_fault != no_walk_fault)
            return;
        walk_fault = f;
        walk_level = w.level;
    }
};

}  // namespace SMMU
