// The translation state of a transaction: still translating, bypassed, translated, answered
// Read-As-Zero/Write-Ignored, a no-operation, or aborted, with the precise reason.
//   0 input; 1-3 bypass; 4-11 completed; 16-135 failed, not aborted; 136 and above aborted.
// The eighteen translation-class faults have a RAZ form (57-74) and an abort form (+120).
#pragma once

#include <cstdint>
#include <ostream>

namespace smmuv3 {

using transaction_state_v3_t = int32_t;

namespace ts {
constexpr transaction_state_v3_t input = 0, bypass_gbpa = 1, bypass_ste = 2, bypass_by_s1dss_no_st2 = 3,
                                 completed_st1_only = 4, completed_st1_st2 = 6,
                                 completed_ats_eats_split_skipped_by_s1dss = 10, nw_dcp_turned_to_nop = 92,
                                 todo = 137, model_unusable = 140, bypass_gbpa_AddressSizeFault = 156,
                                 f_ste_fetch_l1ste = 157, f_ste_fetch_ste = 158, ste_config_0_abort_no_event = 160,
                                 f_cd_fetch_cd = 175, f_cd_fetch_l1cd = 176,
                                 f_translation_fault_vexa32_va_greater_than_4GiB_abort = 177,
                                 f_translation_fault_disabled_tt0_abort = 178,
                                 f_translation_fault_disabled_tt1_abort = 179,
                                 f_translation_fault_no_tt_match_abort = 180,
                                 f_translation_fault_invalid_descriptor_abort = 181,
                                 f_translation_fault_last_level_not_page_abort = 182,
                                 f_translation_fault_block_too_large_abort = 183,
                                 f_translation_fault_cd_nested_ia_out_of_range_abort = 184, f_access_fault_abort = 185,
                                 f_addr_size_abort = 186, f_permission_SIF_abort = 187,
                                 f_permission_execute_permission_fail_abort = 188,
                                 f_permission_read_permission_fail_abort = 189,
                                 f_permission_ptw_read_permission_fail_at_st2_abort = 190,
                                 f_permission_st1ptw_device_at_st2_abort = 191, f_permission_cd_walk_ptw_abort = 192,
                                 f_permission_cd_walk_read_permission_fail_abort = 193,
                                 f_permission_write_permission_fail_abort = 194,
                                 f_addr_size_st2_only_ipa_out_of_range = 195, f_walk_eabt = 197,
                                 f_tlb_conflict_contig_bit_used_badly = 198, f_cd_fetch_l1cd_l2ptr_out_of_range = 210,
                                 f_vms_fetch = 214, cmo_not_supported = 93, force_rewalk = 211,
                                 f_permission_SIF_bypassing_st1_and_st2trans = 216,
                                 service_failure_mode = 217;
} // namespace ts

inline bool is_bypass(transaction_state_v3_t s) { return s >= 1 && s <= 3; }
inline bool is_failed(transaction_state_v3_t s) { return s > 15; }
// The same test on a status code as the product's transforms ask it.
inline bool is_fault_status(uint32_t status) { return status > 15; }
inline bool is_abort(transaction_state_v3_t s) { return s > 135; }
inline bool has_raz_and_abort_forms(transaction_state_v3_t s) {
    return s > 15 && ((s >= 57 && s <= 74) || (s >= 177 && s <= 194));
}
// The wanted form of a paired fault; any other state unchanged.
inline transaction_state_v3_t to_form(transaction_state_v3_t s, bool want_abort) {
    if (is_abort(s) == want_abort || !has_raz_and_abort_forms(s))
        return s;
    return s < 136 ? s + 120 : s - 120;
}
// The name of a state ("<unknown>" for a value without one).
const char* transaction_state_name(transaction_state_v3_t s);
// The states' own name for it.
inline const char* state_name(transaction_state_v3_t s) { return transaction_state_name(s); }

// A SubstreamID check: 0 ok, 1 C_BAD_SUBSTREAMID, 2 F_STREAM_DISABLED, with the state that explains it.
struct ssid_check_result_t {
    int32_t verdict = 0;
    transaction_state_v3_t state = ts::input;
};
std::ostream& operator<<(std::ostream& os, const ssid_check_result_t& r);

} // namespace smmuv3
