/*
 * Gives printable names to the numeric values that trace fields carry, such as transaction states,
 * cache encodings and bus responses. Each table pairs a number with its text, so gaps and odd
 * orders need no filler entries. The tables are private to this code and reach the field
 * descriptions of the trace sources through the lists in v2_value_lists.
 */
#include "smmuv2/trace_enumerations.h"

namespace SMMU {

namespace {
// Values are spread out: 1, 7, 8, 17 to 63, 71 and 82 to 127 have no name. The highest is 151, so
// a state fits in the eight-bit enumeration field that carries it. The bypass states 2 to 6 come
// back in the same order as 72 to 76 for reserved encodings and as 77 to 81 for unsupported
// transactions, so 3 pairs with 73 and 78.
const value_name_t k_transaction_state[] = {
    {0, "ts_input"},
    {2, "ts_bypassed_by_s2crn"},
    {3, "ts_bypassed_by_unmatched_stream"},
    {4, "ts_bypassed_by_multi_match_stream"},
    {5, "ts_bypassed_by_cr0_clientpd"},
    {6, "ts_bypassed_by_scr0_clientpd"},
    {9, "ts_bypassed_by_sctlr_stage2_only_ok"},
    {10, "ts_completed_stage2_only_ok"},
    {11, "ts_bypassed_by_sctlr_stage1_stage2bypass_ok"},
    {12, "ts_completed_stage1_stage2bypass_ok"},
    {13, "ts_bypassed_by_sctlr1_stage1_stage2nested_ok"},
    {14, "ts_bypassed_by_sctlr2_stage1_stage2nested_ok"},
    {15, "ts_bypassed_by_sctlr12_stage1_stage2nested_ok"},
    {16, "ts_completed_stage1_stage2nested_ok"},
    {64, "ts_unidentified_stream_fault"},
    {65, "ts_multiple_stream_match_fault"},
    {66, "ts_invalid_context_fault_invalid_s2crtype_field"},
    {67, "ts_invalid_context_fault"},
    {68, "ts_unimplemented_context_bank_fault"},
    {69, "ts_permission_fault_by_global_sif_violation"},
    {70, "ts_bad_format_SMMU_CBAR_faulted"},
    {72, "ts_bypassed_by_s2crn_but_reserved_encoding_faults"},
    {73, "ts_bypassed_by_unmatched_stream_but_reserved_encoding_faults"},
    {74, "ts_bypassed_by_multi_match_stream_but_reserved_encoding_faults"},
    {75, "ts_bypassed_by_cr0_clientpd_but_reserved_encoding_faults"},
    {76, "ts_bypassed_by_scr0_clientpd_but_reserved_encoding_faults"},
    {77, "ts_bypassed_by_s2crn_but_unsupported_transaction"},
    {78, "ts_bypassed_by_unmatched_stream_but_unsupported_transaction"},
    {79, "ts_bypassed_by_multi_match_stream_but_unsupported_transaction"},
    {80, "ts_bypassed_by_cr0_clientpd_but_unsupported_transaction"},
    {81, "ts_bypassed_by_scr0_clientpd_but_unsupported_transaction"},
    {128, "ts_invalid_input_address_range"},
    {129, "ts_page_walk_failed_for_st1_translation"},
    {130, "ts_page_walk_failed_for_st2_translation"},
    {131, "ts_permission_fault_at_translation_for_st1"},
    {132, "ts_permission_fault_at_translation_for_st2"},
    {133, "ts_permission_fault_by_context_sif_violation"},
    {134, "ts_bypassed_by_sctlr_but_reserved_encoding_faults"},
    {135, "ts_bypassed_by_sctlr_no_mmu_stage2_cbar_but_reserved_encoding_faults"},
    {136, "ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage1"},
    {137, "ts_stage1_stage2bypass_but_reserved_encoding_faults_in_stage2"},
    {138, "ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage1"},
    {139, "ts_stage1_stage2nested_but_reserved_encoding_faults_in_stage2"},
    {140, "ts_stage2_only_but_reserved_encoding_faults_in_stage2"},
    {141, "ts_hupcf_being_clear_forced_transaction_to_fault"},
    {142, "ts_bypassed_by_sctlr_stage2_only_but_unsupported_transaction"},
    {143, "ts_completed_stage2_only_but_unsupported_transaction"},
    {144, "ts_bypassed_by_sctlr_stage1_stage2bypass_but_unsupported_transaction"},
    {145, "ts_completed_stage1_stage2bypass_but_unsupported_transaction"},
    {146, "ts_bypassed_by_sctlr1_stage1_stage2nested_but_unsupported_transaction"},
    {147, "ts_bypassed_by_sctlr2_stage1_stage2nested_but_unsupported_transaction"},
    {148, "ts_bypassed_by_sctlr12_stage1_stage2nested_but_unsupported_transaction"},
    {149, "ts_completed_stage1_stage2nested_but_unsupported_transaction"},
    {150, "ts_nested_hupcf_being_clear_forced_transaction_to_fault"},
    {151, "ts_invalid_output_address_range"},
};
const value_name_t k_transaction_kind[] = {
    {0, "addressed"},   {1, "barrier"},    {2, "fixed"},       {3, "SMMU_SGATS1"},
    {4, "SMMU_SGATS12"}, {5, "SMMU_GATS1"}, {6, "SMMU_GATS12"}, {7, "SMMU_CBn_ATS1"},
};
// Not in ascending order, so nothing that searches this table may count on sorted values.
const value_name_t k_why_invalid_reason[] = {
    {64, "v7_va_more_than_32_bits"},      {65, "v8_va_has_bits_higher_than_sep_set"},
    {194, "v7_ipa_more_than_40_bits"},    {195, "v8_ipa_more_than_ias_bits"},
    {10, "v8_va_mmu_off_more_than_oas"},  {139, "v7_ipa_mmu_off_more_than_40_bits"},
    {140, "v8_ipa_mmu_off_more_than_oas"},
};
// The four bits read from the top as write-allocate, read-allocate, cacheable and bufferable. 11
// is 1011 and so waWB, while 6 is 0110 and so raWT. An allocate bit without the cacheable bit has
// no meaning, which gives the six res- entries.
const value_name_t k_cache_encoding[] = {
    {0, "so"},        {1, "dv"},        {2, "nc-nb"},     {3, "nc"},     {4, "res-0100"},  {5, "res-0101"},
    {6, "raWT"},      {7, "raWB"},      {8, "res-1000"},  {9, "res-1001"}, {10, "waWT"},   {11, "waWB"},
    {12, "res-1100"}, {13, "res-1101"}, {14, "rawaWT"},   {15, "rawaWB"},
};
// One letter per bit: 4 turns D into I, 2 turns S into N and 1 turns U into P. So 5 is ISP, a
// secure privileged instruction access.
const value_name_t k_protection[] = {
    {0, "DSU"}, {1, "DSP"}, {2, "DNU"}, {3, "DNP"}, {4, "ISU"}, {5, "ISP"}, {6, "INU"}, {7, "INP"},
};
// Here 1 is inner and 2 is outer shareable, which is not the numbering that descriptors use for
// their shareability bits.
const value_name_t k_shareability_domain[] = {{0, "nsh"}, {1, "ish"}, {2, "osh"}, {3, "sys"}};
const value_name_t k_allocation_configuration[] = {
    {0, "waracfg_use_trans"}, {1, "waracfg_reserved"}, {2, "waracfg_allocate"}, {3, "waracfg_no_allocate"},
};
const value_name_t k_bus_response[] = {{0, "OK"}, {1, "EXOK"}, {2, "SLVERR"}, {3, "DECERR"}};
// 0 and 1 each have two names, so going from value to name is ambiguous for them, while going from
// name to value is not. From 144 up the names follow the bits: 0x90 is naWT, 0x20 adds
// read-allocate, 0x40 adds write-allocate, 0x08 adds the transient mark and 0x01 turns WT into WB.
// So 0xF9, or 249, is rawaWBtr.
const value_name_t k_stage_memory_type[] = {
    {0, "so"},         {1, "dv"},         {0, "nGnRnE"},     {1, "nGnRE"},    {3, "nGRE"},     {7, "GRE"},
    {16, "nc_nb"},     {17, "nc"},        {144, "naWT"},     {176, "raWT"},   {208, "waWT"},   {240, "rawaWT"},
    {184, "raWTtr"},   {216, "waWTtr"},   {248, "rawaWTtr"}, {145, "naWB"},   {177, "raWB"},   {209, "waWB"},
    {241, "rawaWB"},   {185, "raWBtr"},   {217, "waWBtr"},   {249, "rawaWBtr"}, {254, "UNPRED"}, {255, "FAULT"},
};
} // namespace

namespace v2_value_lists {
// Field tables elsewhere store the address of these lists, so each must stay a named object that
// lives for the whole program.
const value_list_t transaction_state = list_of(k_transaction_state);
const value_list_t transaction_kind = list_of(k_transaction_kind);
const value_list_t why_invalid_reason = list_of(k_why_invalid_reason);
const value_list_t cache_encoding = list_of(k_cache_encoding);
const value_list_t protection = list_of(k_protection);
const value_list_t shareability_domain = list_of(k_shareability_domain);
const value_list_t allocation_configuration = list_of(k_allocation_configuration);
const value_list_t bus_response = list_of(k_bus_response);
const value_list_t stage_memory_type = list_of(k_stage_memory_type);
} // namespace v2_value_lists

} // namespace SMMU
