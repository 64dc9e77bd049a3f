// The enumerations that the SMMUv2 model's trace records share, as numbers for the code and as
// value lists (number and name, in the order the sources declare them) for the trace fields.
#pragma once

#include <cstdint>

#include "smmu/trace_classes.h"

namespace SMMU {

// The state of a transaction: below 64 it passed (bypassed or translated), 64 to 127 it took a
// fault before any context bank translated it, 128 and above a context bank faulted it.
enum transaction_state : uint32_t {
    ts_input = 0,
    ts_bypassed_by_s2crn = 2,
    ts_bypassed_by_unmatched_stream = 3,
    ts_bypassed_by_multi_match_stream = 4,
    ts_bypassed_by_cr0_clientpd = 5,
    ts_bypassed_by_scr0_clientpd = 6,
    ts_bypassed_by_sctlr_stage2_only_ok = 9,
    ts_completed_stage2_only_ok = 10,
    ts_bypassed_by_sctlr_stage1_stage2bypass_ok = 11,
    ts_completed_stage1_stage2bypass_ok = 12,
    ts_bypassed_by_sctlr1_stage1_stage2nested_ok = 13,
    ts_bypassed_by_sctlr2_stage1_stage2nested_ok = 14,
    ts_bypassed_by_sctlr12_stage1_stage2nested_ok = 15,
    ts_completed_stage1_stage2nested_ok = 16,
    ts_unidentified_stream_fault = 64,
    ts_multiple_stream_match_fault = 65,
    ts_invalid_context_fault_invalid_s2crtype_field = 66,
    ts_invalid_context_fault = 67,
    ts_unimplemented_context_bank_fault = 68,
    ts_permission_fault_by_global_sif_violation = 69,
    ts_bad_format_SMMU_CBAR_faulted = 70,
    ts_bypassed_by_s2crn_but_reserved_encoding_faults = 72,
    ts_bypassed_by_unmatched_stream_but_reserved_encoding_faults = 73,
    ts_bypassed_by_multi_match_stream_but_reserved_encoding_faults = 74,
    ts_bypassed_by_cr0_clientpd_but_reserved_encoding_faults = 75,
    ts_bypassed_by_scr0_clientpd_but_reserved_encoding_faults = 76,
    ts_bypassed_by_s2crn_but_unsupported_transaction = 77,
    ts_bypassed_by_unmatched_stream_but_unsupported_transaction = 78,
    ts_bypassed_by_multi_match_stream_but_unsupported_transaction = 79,
    ts_bypassed_by_cr0_clientpd_but_unsupported_transaction = 80,
    ts_bypassed_by_scr0_clientpd_but_unsupported_transaction = 81,
    ts_invalid_input_address_range = 128,
    ts_page_walk_failed_for_st1_translation = 129,
    ts_page_walk_failed_for_st2_translation = 130,
    ts_permission_fault_at_translation_for_st1 = 131,
    ts_permission_fault_at_translation_for_st2 = 132,
    ts_permission_fault_by_context_sif_violation = 133,
    ts_bypassed_by_sctlr_but_reserved_encoding_faults = 134,
    ts_bypassed_by_sctlr_no_mmu_stage2_cbar_but_reserved_encoding_faults = 135,
    ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage1 = 136,
    ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2 = 137,
    ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage1 = 138,
    ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage2 = 139,
    ts_stage2_only_but_reserved_encoding_faults_in_stage2 = 140,
    ts_hupcf_being_clear_forced_transaction_to_fault = 141,
    ts_bypassed_by_sctlr_stage2_only_but_unsupported_transaction = 142,
    ts_completed_stage2_only_but_unsupported_transaction = 143,
    ts_bypassed_by_sctlr_stage1_stage2bypass_but_unsupported_transaction = 144,
    ts_completed_stage1_stage2bypass_but_unsupported_transaction = 145,
    ts_bypassed_by_sctlr1_stage1_stage2nested_but_unsupported_transaction = 146,
    ts_bypassed_by_sctlr2_stage1_stage2nested_but_unsupported_transaction = 147,
    ts_bypassed_by_sctlr12_stage1_stage2nested_but_unsupported_transaction = 148,
    ts_completed_stage1_stage2nested_but_unsupported_transaction = 149,
    ts_nested_hupcf_being_clear_forced_transaction_to_fault = 150,
    ts_invalid_output_address_range = 151,
};

// The kind of a transaction; 3 to 7 are the address translation operations.
enum class transaction_kind : uint32_t {
    addressed = 0,
    barrier = 1,
    fixed = 2,
    SMMU_SGATS1 = 3,
    SMMU_SGATS12 = 4,
    SMMU_GATS1 = 5,
    SMMU_GATS12 = 6,
    SMMU_CBn_ATS1 = 7,
};

// Why an address range check failed: bit 6 set for an input address check (a translation
// fault), clear for an output one (an address size fault); bit 7 set for an intermediate
// physical address.
namespace why_invalid {
enum reason_t : uint32_t {
    v7_va_more_than_32_bits = 64,
    v8_va_has_bits_higher_than_sep_set = 65,
    v7_ipa_more_than_40_bits = 194,
    v8_ipa_more_than_ias_bits = 195,
    v8_va_mmu_off_more_than_oas = 10,
    v7_ipa_mmu_off_more_than_40_bits = 139,
    v8_ipa_mmu_off_more_than_oas = 140,
};
constexpr uint32_t kInputAddressCheck = 1u << 6;
constexpr uint32_t kIntermediateAddress = 1u << 7;
} // namespace why_invalid

// The four-bit cache attribute of a bus access.
enum class cache_encoding_t : uint8_t {
    so = 0, dv, nc_nb, nc, res_0100, res_0101, raWT, raWB,
    res_1000, res_1001, waWT, waWB, res_1100, res_1101, rawaWT, rawaWB,
};
// The three-bit protection attribute: bit 2 instruction, bit 1 non-secure, bit 0 privileged.
enum class protection_t : uint8_t { DSU = 0, DSP, DNU, DNP, ISU, ISP, INU, INP };
enum class shareability_domain_t : uint8_t { nsh = 0, ish, osh, sys };
// The RACFG and WACFG encodings.
enum class allocation_configuration_t : uint8_t {
    waracfg_use_trans = 0, waracfg_reserved, waracfg_allocate, waracfg_no_allocate,
};
enum class bus_response_t : uint8_t { OK = 0, EXOK, SLVERR, DECERR };

namespace v2_value_lists {
extern const value_list_t transaction_state;    // the 55 named states
extern const value_list_t transaction_kind;     // the eight kinds
extern const value_list_t why_invalid_reason;   // the seven reasons
extern const value_list_t cache_encoding;
extern const value_list_t protection;
extern const value_list_t shareability_domain;
extern const value_list_t allocation_configuration;
extern const value_list_t bus_response;
// The eight-bit memory type of a stage's attributes; 0 and 1 have two names each.
extern const value_list_t stage_memory_type;
} // namespace v2_value_lists

} // namespace SMMU
