// The SMMUv2 model's trace sources as rows: each source's name, description and fields, the
// order in which the model registers them, and the trace class that an owner instantiates
// from a row. Plugins find the sources by these names and read the descriptions whole,
// display templates and primary-key lines included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "mfw/component_trace.h"
#include "smmu/assert.h"
#include "smmu/trace_classes.h"
#include "smmuv2/deferred_trace.h"
#include "smmuv2/trace_enumerations.h"

namespace SMMU {

// When registration leaves a source out.
enum class registration_condition_t : uint8_t {
    always,
    internal_only,           // only when QEV_SMMU_INTERNAL is present
    unless_no_exid_trace,    // left out when the stream-mapping flags have kSmtNoExidenableTrace
};
constexpr uint8_t kSmtNoExidenableTrace = 1u << 2;

namespace v2_trace_detail {
template <class T, std::size_t N>
constexpr bool is_enum_of() {
    if constexpr (std::is_enum_v<T>)
        return sizeof(T) == N;
    else
        return false;
}
// An enumeration field is fired as its number, as an enumeration of its width, or (one byte) as bool.
template <class T>
struct fits_t {
    static bool fits(const trace_field_row_t& f) {
        switch (f.kind) {
        case field_kind::u8: return std::is_same_v<T, uint8_t>;
        case field_kind::enum8: return std::is_same_v<T, uint8_t> || std::is_same_v<T, bool> || is_enum_of<T, 1>();
        case field_kind::u16: return std::is_same_v<T, uint16_t>;
        case field_kind::u32: return std::is_same_v<T, uint32_t>;
        case field_kind::enum32: return std::is_same_v<T, uint32_t> || is_enum_of<T, 4>();
        case field_kind::u64: return std::is_same_v<T, uint64_t>;
        case field_kind::boolean: return std::is_same_v<T, bool>;
        default: return false;
        }
    }
};
template <std::size_t N>
struct fits_t<trace_fixed_length_string<N>> {
    static bool fits(const trace_field_row_t& f) { return f.kind == field_kind::string && f.max_length == N; }
};
template <std::size_t N>
struct fits_t<mfw::size_and_pointer<N>> {
    static bool fits(const trace_field_row_t& f) { return f.kind == field_kind::bytes && f.max_length == N; }
};
} // namespace v2_trace_detail

// A trace class of the model whose fields come from a row; over the model's allocator it
// defers, over the default one it delivers at once. The row must declare one field per fire
// argument, of the argument's width.
template <class Signature, class Allocator>
class v2_table_trace_t;

template <class... Args, class Allocator>
class v2_table_trace_t<void(Args...), Allocator> : public table_trace_t<void(Args...), Allocator> {
public:
    using table_trace_t<void(Args...), Allocator>::table_trace_t;
    // The source's definition: name and description while still empty, then the row's fields.
    void define() {
        SMMU_ASSERT(fits(this->row()));
        table_trace_t<void(Args...), Allocator>::defineFields();
    }
    void defineFields() override { define(); }
    static bool fits(const trace_source_row_t& row) {
        if (row.field_count != sizeof...(Args))
            return false;
        std::size_t i = 0;
        (void)i;
        return (true && ... && v2_trace_detail::fits_t<Args>::fits(row.fields[i++]));
    }
};

template <class Signature>
using deferred_table_trace_t = v2_table_trace_t<Signature, smmu_allocator_t>;
template <class Signature>
using immediate_table_trace_t = v2_table_trace_t<Signature, trace_source_details::default_allocator>;
// The common base of the three transaction end sources: each one's definition adds the one
// record layout of its row through add_transaction_record_fields.
template <class Signature>
class transaction_end_table_trace_t : public deferred_table_trace_t<Signature> {
public:
    using deferred_table_trace_t<Signature>::deferred_table_trace_t;
    void define() { add_transaction_record_fields(); }
    void defineFields() override { define(); }
    // The fourteen fields in record order, with the value names of ssd_ns, type_of_transaction
    // and state.
    void add_transaction_record_fields() { deferred_table_trace_t<Signature>::define(); }
};

// What registration needs of one source, whatever its class.
struct source_slot_t {
    void* object = nullptr;
    void (*define)(void* object) = nullptr;
    mfw::EventSourceBase* source = nullptr;
    smmu_allocator_t** deferral_context = nullptr;  // null: the source delivers at once
};
template <class T>
source_slot_t slot_of(T& s) {
    source_slot_t slot;
    slot.object = &s;
    slot.define = [](void* p) { static_cast<T*>(p)->defineFields(); };
    slot.source = &s;
    if constexpr (std::is_same_v<typename T::allocator_type, smmu_allocator_t>)
        slot.deferral_context = &s.deferral_context;
    return slot;
}

// The model's sources in registration order: X(name, kind, condition, fire signature), the kind
// deferred, immediate or transaction_end (deferred). An owner declares its source as
// `<kind>_table_trace_t<signature>` over the row `v2_rows::<name>`.
#define SMMUV2_TRACE_SOURCES(X)                                                                              \
    X(smmu_initial_transaction, deferred, always,                                                           \
      void(uint64_t, uint8_t, uint32_t, uint16_t, uint16_t, bool, uint8_t, uint64_t, uint8_t))              \
    X(implementation_postprocess, deferred, always,                                                         \
      void(bool, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t))                                     \
    X(smmu_final_transaction, transaction_end, always, SMMUV2_TRANSACTION_RECORD)                           \
    X(smmu_faulting_transaction, transaction_end, always, SMMUV2_TRANSACTION_RECORD)                        \
    X(smmu_st1_st2fault_transaction, transaction_end, always, SMMUV2_TRANSACTION_RECORD)                    \
    X(warning_multiple_match_transaction, deferred, always, void(uint64_t, uint8_t))                        \
    X(error_invalid_smmu_cbar, deferred, always, void(uint64_t, uint32_t, uint32_t, uint8_t))               \
    X(unpred_nested_st2_bank_is_not_marked_as_st2, deferred, always, void(uint32_t, uint32_t))              \
    X(post_s2crn_attributes, deferred, always,                                                              \
      void(uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, bool, bool, bool, bool))                           \
    X(ptw_read, deferred, always,                                                                           \
      void(uint64_t, uint16_t, uint16_t, uint64_t, uint64_t, bool, bool, uint8_t, uint8_t, uint8_t, uint8_t, \
           uint32_t, uint64_t, uint8_t))                                                                    \
    X(start_ptw_read, deferred, always,                                                                     \
      void(uint64_t, uint16_t, uint16_t, uint64_t, uint64_t, bool, bool, uint8_t, uint8_t, uint8_t, uint8_t, \
           uint32_t))                                                                                       \
    X(ptw_read_st2_table_descriptor, deferred, always, SMMUV2_TABLE_DESCRIPTOR)                             \
    X(ptw_read_st2_leaf_descriptor, deferred, always,                                                       \
      void(uint64_t, uint8_t, uint8_t, uint8_t, uint64_t, uint64_t, bool, bool, bool, bool, bool, uint8_t,   \
           uint8_t, uint8_t, uint8_t, uint8_t, uint64_t))                                                   \
    X(ptw_read_st2_invalid_descriptor, deferred, always, SMMUV2_INVALID_DESCRIPTOR)                         \
    X(ptw_read_st1_table_long_descriptor, deferred, always, SMMUV2_TABLE_DESCRIPTOR)                        \
    X(ptw_read_st1_leaf_long_descriptor, deferred, always,                                                  \
      void(uint64_t, uint8_t, uint8_t, uint8_t, uint64_t, uint64_t, bool, bool, bool, bool, bool, bool, bool, \
           uint8_t, uint8_t, bool, uint8_t, uint8_t, uint64_t))                                             \
    X(ptw_read_st1_invalid_long_descriptor, deferred, always, SMMUV2_INVALID_DESCRIPTOR)                    \
    X(ptw_read_st1_v7s_fault_descriptor, deferred, always, void(uint64_t, uint8_t))                         \
    X(ptw_read_st1_v7s_page_table_descriptor, deferred, always, void(uint64_t, uint32_t, uint8_t, bool, bool)) \
    X(ptw_read_st1_v7s_section_descriptor, deferred, always,                                                \
      void(uint64_t, uint32_t, bool, bool, bool, uint8_t, uint8_t, uint8_t, bool, bool))                    \
    X(ptw_read_st1_v7s_super_section_descriptor, deferred, always,                                          \
      void(uint64_t, uint64_t, bool, bool, bool, uint8_t, uint8_t, bool, bool))                             \
    X(ptw_read_st1_v7s_large_page_descriptor, deferred, always,                                             \
      void(uint64_t, uint32_t, bool, uint8_t, bool, bool, uint8_t))                                         \
    X(ptw_read_st1_v7s_small_page_descriptor, deferred, always,                                             \
      void(uint64_t, uint32_t, bool, bool, uint8_t, uint8_t, bool))                                         \
    X(reset_sequence, deferred, always, void(bool))                                                         \
    X(add_ns_global_fault, deferred, always, void(uint32_t, uint32_t, uint32_t, uint64_t, bool))            \
    X(add_s_global_fault, deferred, always, void(uint32_t, uint32_t, uint32_t, uint64_t, bool))             \
    X(configuration_access_fault_unimplemented_stream_mapping_register_group, deferred, always,             \
      void(uint32_t, uint64_t, bool, bool))                                                                 \
    X(non_PTW_external_fault_recorded, deferred, always,                                                    \
      void(bool, bool, bool, uint64_t, bool, uint64_t, bool, uint32_t, uint32_t, bool, uint8_t))            \
    X(dvm_tlbinvalidate_received, deferred, always,                                                         \
      void(uint8_t, uint8_t, bool, uint16_t, bool, uint16_t, bool, uint64_t, bool, bool, bool, uint8_t))    \
    X(dvm_tlbinvalidate_complete, immediate, always, void())                                                \
    X(context_bank_mmu_off_stage2, deferred, always, void(uint64_t, uint8_t, uint32_t))                     \
    X(context_bank_mmu_off_stage1, deferred, always, void(uint64_t, uint8_t, uint32_t))                     \
    X(context_bank_commentary, deferred, always, void(trace_fixed_length_string<120>))                      \
    X(extended_attributes_for_stage, deferred, always,                                                      \
      void(uint64_t, uint8_t, uint8_t, uint8_t, uint8_t, bool, uint8_t, uint8_t))                           \
    X(cmo_permission_model_being_applied, deferred, always,                                                 \
      void(uint8_t, uint32_t, uint32_t, bool, bool, bool, uint8_t, uint8_t))                                \
    X(start_stall_transaction, deferred, always, void(uint64_t, uint32_t, bool, uint8_t))                   \
    X(end_stall_transaction, deferred, always, void(uint64_t, uint32_t, uint8_t))                           \
    X(internals_replay_transaction, immediate, internal_only, void(uint64_t, uint32_t))                     \
    X(debug, deferred, always, void(trace_fixed_length_string<120>))                                        \
    X(info, deferred, always, void(trace_fixed_length_string<120>))                                         \
    X(warning, deferred, always, void(trace_fixed_length_string<120>))                                      \
    X(error, deferred, always, void(trace_fixed_length_string<120>))                                        \
    X(register_read, deferred, always, SMMUV2_REGISTER_ACCESS)                                              \
    X(register_write, deferred, always, SMMUV2_REGISTER_ACCESS)                                             \
    X(register_read_string, deferred, always, void(trace_fixed_length_string<600>))                         \
    X(register_disallowed_read_string, deferred, always, void(trace_fixed_length_string<600>))              \
    X(register_write_string, deferred, always, void(trace_fixed_length_string<600>))                        \
    X(register_disallowed_write_string, deferred, always, void(trace_fixed_length_string<600>))             \
    X(register_read_reserved, deferred, always, void(trace_fixed_length_string<600>))                       \
    X(register_write_reserved, deferred, always, void(trace_fixed_length_string<400>))                      \
    X(warning_reg_after_doesnt_match_written_value, deferred, always, void(trace_fixed_length_string<120>)) \
    X(raw_want_to_change_context_interrupt, deferred, always, void(uint16_t, uint16_t, bool, bool))         \
    X(v7sd_walk_process_is_disabled, deferred, always, void(uint16_t))                                      \
    X(v7sd_descriptor_fetch_failed, deferred, always, void(uint16_t, uint8_t, uint64_t, uint64_t, bool))    \
    X(v7sd_descriptor_faults, deferred, always, void(uint16_t, uint8_t, uint64_t, bool))                    \
    X(v7sd_access_fault, deferred, always, void(uint16_t, uint8_t, uint64_t, bool))                         \
    X(ld_walk_process_is_disabled, deferred, always, void(uint16_t, uint8_t, uint8_t, uint64_t, bool))      \
    X(ld_stage1_non_hyp_no_ttbr_match, deferred, always, void(uint16_t, uint64_t, bool))                    \
    X(ld_ipa_out_of_range, deferred, always, void(uint16_t, uint64_t, bool))                                \
    X(ld_ipa_out_of_range_for_st1ptw_st2_mmu_off, deferred, always, void(uint16_t, uint64_t, bool))         \
    X(ld_hyp_mode_address_out_of_range, deferred, always, void(uint16_t, uint64_t, bool))                   \
    X(ld_descriptor_fetch_failed, deferred, always, SMMUV2_LONG_DESCRIPTOR_FAULT)                           \
    X(ld_descriptor_invalid, deferred, always, SMMUV2_LONG_DESCRIPTOR_FAULT)                                \
    X(ld_last_level_descriptor_does_not_encode_a_page, deferred, always, SMMUV2_LONG_DESCRIPTOR_FAULT)      \
    X(ld_access_fault, deferred, always, void(uint16_t, uint8_t, uint8_t, uint64_t, bool))                  \
    X(ld_st2_produced_any_device_memory_for_st1ptw, deferred, always, void(uint16_t, uint8_t, uint64_t))    \
    X(ld_st2_s1ptw_has_no_access_rights, deferred, always, void(uint16_t, uint8_t, uint64_t))               \
    X(ld_misprogramming_fault_trace, deferred, always, void(uint16_t, uint64_t, uint8_t, uint8_t))          \
    X(add_ns_context_fault, deferred, always, SMMUV2_CONTEXT_FAULT_RECORD)                                  \
    X(add_s_context_fault, deferred, always, SMMUV2_CONTEXT_FAULT_RECORD)                                   \
    X(vexa64_TranslationFault_input_address_out_of_range, deferred, always,                                 \
      void(uint16_t, uint8_t, uint64_t, bool))                                                              \
    X(vexa64_AddressSizeFault_in_final_block_address_trace, deferred, always,                               \
      void(uint16_t, uint8_t, uint64_t, uint8_t, uint8_t))                                                  \
    X(vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent, deferred, always,                  \
      void(uint16_t, uint8_t))                                                                              \
    X(vexa64_AddressSizeFault_base_address_out_of_range, deferred, always,                                  \
      void(uint16_t, uint8_t, uint8_t, uint8_t))                                                            \
    X(vexa64_AddressSizeFault_in_table_descriptor, deferred, always,                                        \
      void(uint16_t, uint8_t, uint64_t, uint64_t, bool, uint8_t, uint8_t))                                  \
    X(vexa64_TranslationFault_as_block_too_large, deferred, always, void(uint16_t, uint8_t, uint8_t))       \
    X(invalid_address_range, deferred, always, void(uint16_t, uint64_t, uint32_t))                          \
    X(error_contiguous_bit_is_bad, deferred, always,                                                        \
      void(uint16_t, bool, bool, uint64_t, uint64_t, uint32_t, bool, uint64_t, uint64_t))                   \
    X(cmo_permission_fault, deferred, always, void(uint8_t, uint64_t, uint8_t, bool))                       \
    X(warning_failed_to_clear_fsr_before_resuming, deferred, always, void(uint8_t, uint32_t))               \
    X(imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay, deferred, always,              \
      void(uint8_t, uint8_t))                                                                               \
    X(tlb_commentary, deferred, always, void(trace_fixed_length_string<120>))                               \
    X(tlb_entry_allocated, deferred, always, void(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t))        \
    X(error_tlb_entries_overlap, deferred, always,                                                          \
      void(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t))                                     \
    X(tlb_entry_invalidated, deferred, always, void(uint64_t, uint8_t))                                     \
    X(tlb_invalidate_command_queued, deferred, always, SMMUV2_TLB_COMMAND)                                  \
    X(tlb_invalidate_command_executed, deferred, always, SMMUV2_TLB_COMMAND)                                \
    X(tlb_sync, deferred, always, void(uint8_t, uint16_t, bool))                                            \
    X(ats_cb_operation_doesnt_exist, deferred, always, void(uint8_t, trace_fixed_length_string<200>))       \
    X(ats_cb_operation_received_while_ats_in_progress, deferred, always,                                    \
      void(uint8_t, trace_fixed_length_string<200>))                                                        \
    X(ats_cb_operation_queued, deferred, always, void(uint8_t, uint64_t, bool, bool, bool))                 \
    X(ats_cb_atsr_read, deferred, always, void(uint8_t, bool, bool))                                        \
    X(ats_global_operation_doesnt_exist, deferred, always, void(bool, trace_fixed_length_string<200>))      \
    X(ats_global_operation_received_while_ats_in_progress, deferred, always,                                \
      void(bool, uint8_t, trace_fixed_length_string<200>))                                                  \
    X(ats_global_operation_queued, deferred, always, void(bool, uint8_t, uint64_t, bool, bool, bool, bool)) \
    X(ats_global_atsr_read, deferred, always, void(uint8_t, bool, bool))                                    \
    X(ats_op_started, deferred, always, void(uint8_t, uint64_t, bool, uint8_t, bool, bool, bool))           \
    X(changing_security_state_of_context_bank, deferred, always, void(uint8_t, bool, bool))                 \
    X(denied_access_due_to_smmu_scr1_gasrae, deferred, always, void(uint64_t))                              \
    X(denied_access_due_to_imp_def_reason, deferred, always, void(uint64_t, trace_fixed_length_string<200>)) \
    X(changed_PAGESIZE, deferred, always, void(bool))                                                       \
    X(smmu_irpt_context_interrupt_pin_drivers, deferred, always, void(uint16_t, uint16_t, uint16_t, bool))  \
    X(smmu_irpt_context_interrupt_pin, deferred, always, void(uint16_t, bool))                              \
    X(smmu_irpt_combined_context_interrupt_pin, deferred, always, void(bool, bool))                         \
    X(smmu_iprt_xgirpt, deferred, always, void(bool, bool))                                                 \
    X(smmu_irpt_xgcfgirpt, deferred, always, void(bool, bool))                                              \
    X(smrg_matched, deferred, always, void(uint64_t, uint8_t, trace_fixed_length_string<400>))              \
    X(exidenable_changed, deferred, unless_no_exid_trace, void(bool, bool))                                 \
    X(unpred_ptw_replay_asked_for_different_data, immediate, always,                                        \
      void(uint64_t, bool, uint64_t, bool, uint64_t))                                                       \
    X(internals_trace_replay_notification, immediate, internal_only, void(uint8_t))                         \
    X(error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary, deferred, always,                \
      void(uint8_t, uint16_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t))

// Fire signatures that several sources share.
#define SMMUV2_TRANSACTION_RECORD                                                                            \
    void(uint64_t, uint8_t, uint32_t, uint32_t, uint16_t, uint16_t, bool, uint8_t, uint64_t, uint64_t,       \
         uint32_t, uint64_t, uint64_t, uint8_t)
#define SMMUV2_TABLE_DESCRIPTOR                                                                              \
    void(uint64_t, uint8_t, uint8_t, uint8_t, uint64_t, uint64_t, bool, bool, bool, uint8_t, bool, bool,     \
         uint64_t)
#define SMMUV2_INVALID_DESCRIPTOR void(uint64_t, uint8_t, uint8_t, uint8_t, uint64_t, uint64_t, bool, bool)
#define SMMUV2_REGISTER_ACCESS                                                                               \
    void(uint64_t, uint8_t, uint64_t, bool, uint8_t, uint8_t, mfw::size_and_pointer<4096>)
#define SMMUV2_LONG_DESCRIPTOR_FAULT void(uint16_t, uint8_t, uint8_t, uint64_t, uint64_t, bool)
#define SMMUV2_CONTEXT_FAULT_RECORD                                                                          \
    void(uint16_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint64_t, bool)
#define SMMUV2_TLB_COMMAND void(uint64_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint64_t, bool, bool)

namespace v2_rows {
#define SMMUV2_DECLARE_ROW(name, kind, condition, signature) extern const trace_source_row_t name;
SMMUV2_TRACE_SOURCES(SMMUV2_DECLARE_ROW)
#undef SMMUV2_DECLARE_ROW
} // namespace v2_rows

#define SMMUV2_COUNT_ROW(name, kind, condition, signature) +1
constexpr std::size_t kTraceSourceCount = 0 SMMUV2_TRACE_SOURCES(SMMUV2_COUNT_ROW);
#undef SMMUV2_COUNT_ROW

struct registration_entry_t {
    const trace_source_row_t* row;
    registration_condition_t condition;
    bool deferred;
};
// The kTraceSourceCount sources in the order the model registers them.
extern const registration_entry_t k_registration_order[kTraceSourceCount];

// Defines the sources and adds them to `trace` in registration order, leaving out those whose
// condition does not hold (QEV_SMMU_INTERNAL is looked up as each conditional source comes);
// the deferred ones then fire through `allocator`. `slots[i]` is the source of
// k_registration_order[i]. Answers how many sources were added.
using source_slots_t = std::array<source_slot_t, kTraceSourceCount>;
std::size_t register_trace_sources(mfw::ComponentTrace& trace, const source_slots_t& slots,
                                   smmu_allocator_t* allocator, uint8_t stream_mapping_flags);

// One source of every row, each of its registration kind and fire signature.
struct row_trace_sources_t {
#define SMMUV2_DECLARE_SOURCE(name, kind, condition, signature)             \
    struct name##_source_t final : kind##_table_trace_t<signature> {          \
        using base_t = kind##_table_trace_t<signature>;                       \
        using base_t::base_t;                                                  \
    };                                                                         \
    name##_source_t name{v2_rows::name};
    SMMUV2_TRACE_SOURCES(SMMUV2_DECLARE_SOURCE)
#undef SMMUV2_DECLARE_SOURCE

    source_slots_t slots() {
        return {{
#define SMMUV2_SLOT(name, kind, condition, signature) slot_of(name),
            SMMUV2_TRACE_SOURCES(SMMUV2_SLOT)
#undef SMMUV2_SLOT
        }};
    }
};


// The class of each source by its owner: X(class, row). Each row has a class of its own
// (`row_trace_sources_t::<row>_source_t`); its owner names it.
#define SMMUV2_MODEL_TRACE_CLASSES(X) \
    X(smmu_initial_transaction_t, smmu_initial_transaction) \
    X(implementation_postprocess_trace_t, implementation_postprocess) \
    X(smmu_final_transaction_t, smmu_final_transaction) \
    X(smmu_unexpected_faulting_transaction_t, smmu_faulting_transaction) \
    X(smmu_st1_st2fault_transaction_t, smmu_st1_st2fault_transaction) \
    X(warning_multiple_match_transaction_t, warning_multiple_match_transaction) \
    X(error_invalid_smmu_cbar_trace_t, error_invalid_smmu_cbar) \
    X(unpred_nested_st2_bank_is_not_marked_as_st2_trace_t, unpred_nested_st2_bank_is_not_marked_as_st2) \
    X(post_s2crn_attributes_trace_t, post_s2crn_attributes) \
    X(ptw_read_t, ptw_read) \
    X(start_ptw_read_t, start_ptw_read) \
    X(ptw_read_st2_table_descriptor_trace_t, ptw_read_st2_table_descriptor) \
    X(ptw_read_st2_leaf_descriptor_trace_t, ptw_read_st2_leaf_descriptor) \
    X(ptw_read_st2_invalid_descriptor_trace_t, ptw_read_st2_invalid_descriptor) \
    X(ptw_read_st1_table_long_descriptor_trace_t, ptw_read_st1_table_long_descriptor) \
    X(ptw_read_st1_leaf_long_descriptor_trace_t, ptw_read_st1_leaf_long_descriptor) \
    X(ptw_read_st1_invalid_long_descriptor_trace_t, ptw_read_st1_invalid_long_descriptor) \
    X(ptw_read_st1_v7s_fault_descriptor_trace_t, ptw_read_st1_v7s_fault_descriptor) \
    X(ptw_read_st1_v7s_page_table_descriptor_trace_t, ptw_read_st1_v7s_page_table_descriptor) \
    X(ptw_read_st1_v7s_section_descriptor_trace_t, ptw_read_st1_v7s_section_descriptor) \
    X(ptw_read_st1_v7s_super_section_descriptor_trace_t, ptw_read_st1_v7s_super_section_descriptor) \
    X(ptw_read_st1_v7s_large_page_descriptor_trace_t, ptw_read_st1_v7s_large_page_descriptor) \
    X(ptw_read_st1_v7s_small_page_descriptor_trace_t, ptw_read_st1_v7s_small_page_descriptor) \
    X(reset_trace_t, reset_sequence) \
    X(add_ns_global_fault_trace_t, add_ns_global_fault) \
    X(add_s_global_fault_trace_t, add_s_global_fault) \
    X(configuration_access_fault_unimplemented_stream_mapping_register_group_trace_t, \
      configuration_access_fault_unimplemented_stream_mapping_register_group) \
    X(non_PTW_external_fault_recorded_trace_t, non_PTW_external_fault_recorded) \
    X(dvm_tlbinvalidate_received_trace_t, dvm_tlbinvalidate_received) \
    X(dvm_tlbinvalidate_complete_trace_t, dvm_tlbinvalidate_complete) \
    X(context_bank_mmu_off_stage2_trace_t, context_bank_mmu_off_stage2) \
    X(context_bank_mmu_off_stage1_trace_t, context_bank_mmu_off_stage1) \
    X(extended_attributes_for_stage_trace_t, extended_attributes_for_stage) \
    X(cmo_permission_model_being_applied_trace_t, cmo_permission_model_being_applied) \
    X(start_stall_transaction_trace_t, start_stall_transaction) \
    X(end_stall_transaction_trace_t, end_stall_transaction) \
    X(internals_replay_transaction_trace_t, internals_replay_transaction)
#define SMMUV2_CONTEXT_BANK_TRACE_CLASSES(X) \
    X(raw_want_to_change_context_interrupt_trace_t, raw_want_to_change_context_interrupt) \
    X(v7sd_walk_process_is_disabled_trace_t, v7sd_walk_process_is_disabled) \
    X(v7sd_descriptor_fetch_failed_trace_t, v7sd_descriptor_fetch_failed) \
    X(v7sd_descriptor_faults_trace_t, v7sd_descriptor_faults) \
    X(v7sd_access_fault_trace_t, v7sd_access_fault) \
    X(ld_walk_process_is_disabled_trace_t, ld_walk_process_is_disabled) \
    X(ld_stage1_non_hyp_no_ttbr_match_trace_t, ld_stage1_non_hyp_no_ttbr_match) \
    X(ld_ipa_out_of_range_trace_t, ld_ipa_out_of_range) \
    X(ld_ipa_out_of_range_for_st1ptw_st2_mmu_off_trace_t, ld_ipa_out_of_range_for_st1ptw_st2_mmu_off) \
    X(ld_hyp_mode_address_out_of_range_trace_t, ld_hyp_mode_address_out_of_range) \
    X(ld_descriptor_fetch_failed_trace_t, ld_descriptor_fetch_failed) \
    X(ld_descriptor_invalid_trace_t, ld_descriptor_invalid) \
    X(ld_last_level_descriptor_does_not_encode_a_page_trace_t, ld_last_level_descriptor_does_not_encode_a_page) \
    X(ld_access_fault_trace_t, ld_access_fault) \
    X(ld_st2_produced_any_device_memory_for_st1ptw_trace_t, ld_st2_produced_any_device_memory_for_st1ptw) \
    X(ld_st2_ptw_has_no_access_rights_trace_t, ld_st2_s1ptw_has_no_access_rights) \
    X(ld_misprogramming_fault_trace_t, ld_misprogramming_fault_trace) \
    X(add_ns_context_fault_trace_t, add_ns_context_fault) \
    X(add_s_context_fault_trace_t, add_s_context_fault) \
    X(vexa64_TranslationFault_input_address_out_of_range_trace_t, vexa64_TranslationFault_input_address_out_of_range) \
    X(vexa64_AddressSizeFault_in_final_block_address_trace_t, vexa64_AddressSizeFault_in_final_block_address_trace) \
    X(vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent_trace_t, \
      vexa64_TranslationFault_st2_starting_level_and_tsize_inconsistent) \
    X(vexa64_AddressSizeFault_base_address_out_of_range_trace_t, vexa64_AddressSizeFault_base_address_out_of_range) \
    X(vexa64_AddressSizeFault_in_table_descriptor_trace_t, vexa64_AddressSizeFault_in_table_descriptor) \
    X(vexa64_TranslationFault_as_block_too_large_trace_t, vexa64_TranslationFault_as_block_too_large) \
    X(invalid_address_range_trace_t, invalid_address_range) \
    X(error_contiguous_bit_is_bad_trace_t, error_contiguous_bit_is_bad) \
    X(cmo_permission_fault_trace_t, cmo_permission_fault) \
    X(warning_failed_to_clear_fsr_before_resuming_trace_t, warning_failed_to_clear_fsr_before_resuming) \
    X(imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay_trace_t, \
      imp_def_non_SMMU_CBn_RESUME_register_access_transaction_forces_replay) \
    X(error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary_trace_t, \
      error_descriptor_encodes_input_address_range_crossing_TxSZ_boundary)
#define SMMUV2_TLB_TRACE_CLASSES(X) \
    X(tlb_entry_allocated_t, tlb_entry_allocated) \
    X(error_tlb_entries_overlap_trace_t, error_tlb_entries_overlap) \
    X(tlb_entry_invalidated_trace_t, tlb_entry_invalidated) \
    X(tlb_invalidate_command_queued_trace_t, tlb_invalidate_command_queued) \
    X(tlb_invalidate_command_executed_trace_t, tlb_invalidate_command_executed) \
    X(tlb_sync_trace_t, tlb_sync)
#define SMMUV2_INTERRUPT_PIN_TRACE_CLASSES(X) \
    X(smmu_context_interrupt_pin_drivers_t, smmu_irpt_context_interrupt_pin_drivers) \
    X(smmu_context_interrupt_pin_t, smmu_irpt_context_interrupt_pin) \
    X(smmu_combined_context_interrupt_pin_t, smmu_irpt_combined_context_interrupt_pin) \
    X(smmu_xgirpt_t, smmu_iprt_xgirpt) \
    X(smmu_xgcfgirpt_t, smmu_irpt_xgcfgirpt)
#define SMMUV2_REENTRANCY_TRACE_CLASSES(X) \
    X(unpred_ptw_replay_asked_for_different_data_trace_t, unpred_ptw_replay_asked_for_different_data) \
    X(internals_trace_replay_notification_trace_t, internals_trace_replay_notification)
#define SMMUV2_NAME_TRACE_CLASS(cls, row) using cls = row_trace_sources_t::row##_source_t;

// One of two sources of one signature (each its own class), as their common base.
template <class A, class B>
typename A::base_t& either_source(bool first, A& a, B& b) {
    static_assert(std::is_base_of_v<typename A::base_t, B>, "sources of one signature");
    return first ? static_cast<typename A::base_t&>(a) : static_cast<typename A::base_t&>(b);
}

} // namespace SMMU
