#include "smmu/trace_classes.h"

namespace SMMU {

namespace {
namespace fv = smmuv3::field_values;
// Event 0x26 keeps the name that the SMMUv3 event records and their counters give it.
const value_name_t k_transaction_state_v3[] = {
    {0, "ts_input"}, {1, "ts_bypass_gbpa"}, {2, "ts_bypass_ste"}, {3, "ts_bypass_by_s1dss_no_st2"},
    {4, "ts_completed_st1_only"}, {5, "ts_completed_st2_only"}, {6, "ts_completed_st1_st2"},
    {7, "ts_completed_translated_access_atschk0"}, {8, "ts_completed_translated_access_atschk1_all_stages"},
    {9, "ts_completed_translated_access_eats_st1_no_st2"},
    {10, "ts_completed_ats_eats_split_skipped_by_s1dss"}, {11, "ts_completed_ste_ppar_probe"},
    {137, "ts_todo"}, {138, "ts_gbpa_abort"}, {139, "ts_bypass_gbpa_SIF"}, {140, "ts_model_unusable"},
    {141, "ts_c_bad_streamid_as_out_of_range"}, {143, "ts_c_bad_streamid_as_invalid_l1ste"},
    {144, "ts_c_bad_streamid_as_span_too_big"}, {145, "ts_c_bad_streamid_as_l2table_too_small"},
    {146, "ts_c_bad_ste_as_ste_v_false"}, {155, "ts_translated_access_out_of_range_of_OAS"},
    {156, "ts_bypass_gbpa_AddressSizeFault"}, {157, "ts_f_ste_fetch_l1ste"}, {158, "ts_f_ste_fetch_ste"},
    {159, "ts_c_bad_ste"}, {160, "ts_ste_config_0_abort_no_event"}, {162, "ts_bypass_ste_AddressSizeFault"},
    {163, "ts_c_bad_substreamid_out_of_range_of_s1cdmax"},
    {164, "ts_c_bad_substreamid_out_of_range_of_l1table"},
    {165, "ts_c_bad_substreamid_substreamid_supplied_but_no_stage1"},
    {166, "ts_c_bad_substreamid_substreamid_supplied_but_effective_s1cdmax_is_zero"},
    {167, "ts_f_stream_disabled_ssid0_disallowed_by_s1dss"},
    {168, "ts_f_stream_disabled_no_substreamid_transaction_disallowed_by_s1dss"},
    {169, "ts_bypass_by_s1dss_no_st2_AddressSizeFault"}, {171, "ts_c_bad_substreamid_as_l1cd_v_is_0"},
    {172, "ts_c_bad_cd_as_cd_v_is_0"}, {173, "ts_c_bad_cd_as_cd_is_ILLEGAL"},
    {174, "ts_c_bad_cd_as_cd_cached_from_different_streamworld"}, {175, "ts_f_cd_fetch_cd"},
    {176, "ts_f_cd_fetch_l1cd"}, {177, "ts_f_translation_fault_vexa32_va_greater_than_4GiB_abort"},
    {57, "ts_f_translation_fault_vexa32_va_greater_than_4GiB_raz"},
    {178, "ts_f_translation_fault_disabled_tt0_abort"}, {58, "ts_f_translation_fault_disabled_tt0_raz"},
    {179, "ts_f_translation_fault_disabled_tt1_abort"}, {59, "ts_f_translation_fault_disabled_tt1_raz"},
    {180, "ts_f_translation_fault_no_tt_match_abort"}, {60, "ts_f_translation_fault_no_tt_match_raz"},
    {181, "ts_f_translation_fault_invalid_descriptor_abort"},
    {61, "ts_f_translation_fault_invalid_descriptor_raz"},
    {182, "ts_f_translation_fault_last_level_not_page_abort"},
    {62, "ts_f_translation_fault_last_level_not_page_raz"},
    {183, "ts_f_translation_fault_block_too_large_abort"}, {63, "ts_f_translation_fault_block_too_large_raz"},
    {184, "ts_f_translation_fault_cd_nested_ia_out_of_range_abort"},
    {64, "ts_f_translation_fault_cd_nested_ia_out_of_range_raz"}, {185, "ts_f_access_fault_abort"},
    {65, "ts_f_access_fault_raz"}, {186, "ts_f_addr_size_abort"}, {66, "ts_f_addr_size_raz"},
    {187, "ts_f_permission_SIF_abort"}, {67, "ts_f_permission_SIF_raz"},
    {188, "ts_f_permission_execute_permission_fail_abort"},
    {68, "ts_f_permission_execute_permission_fail_raz"}, {189, "ts_f_permission_read_permission_fail_abort"},
    {69, "ts_f_permission_read_permission_fail_raz"},
    {190, "ts_f_permission_ptw_read_permission_fail_at_st2_abort"},
    {70, "ts_f_permission_ptw_read_permission_fail_at_st2_raz"},
    {191, "ts_f_permission_st1ptw_device_at_st2_abort"}, {71, "ts_f_permission_st1ptw_device_at_st2_raz"},
    {192, "ts_f_permission_cd_walk_ptw_abort"}, {72, "ts_f_permission_cd_walk_ptw_raz"},
    {193, "ts_f_permission_cd_walk_read_permission_fail_abort"},
    {73, "ts_f_permission_cd_walk_read_permission_fail_raz"},
    {194, "ts_f_permission_write_permission_fail_abort"}, {74, "ts_f_permission_write_permission_fail_raz"},
    {195, "ts_f_addr_size_st2_only_ipa_out_of_range"}, {196, "ts_f_permission_ste_SIF"},
    {197, "ts_f_walk_eabt"}, {198, "ts_f_tlb_conflict_contig_bit_used_badly"},
    {199, "ts_f_transl_forbidden_gbpa"}, {200, "ts_f_transl_forbidden_ssd_secure"},
    {201, "ts_f_transl_forbidden_atschk1_eats_no_ats"}, {202, "ts_f_transl_forbidden_ste_bypass"},
    {203, "ts_f_bad_ats_treq_gbpa"}, {204, "ts_f_bad_ats_treq_ssd_secure"},
    {205, "ts_f_bad_ats_treq_eats_no_ats"}, {206, "ts_f_bad_ats_treq_eats_st1_atschk0"},
    {207, "ts_f_bad_ats_treq_ste_bypass"}, {208, "ts_bypass_by_s1dss_SIF"},
    {209, "ts_c_bad_substreamid_l1cd_l2ptr_out_of_range"}, {210, "ts_f_cd_fetch_l1cd_l2ptr_out_of_range"},
    {211, "ts_force_rewalk"}, {92, "ts_nw_dcp_turned_to_nop"}, {93, "ts_cmo_not_supported"},
    {214, "ts_f_vms_fetch"}, {215, "ts_f_tlb_conflict"},
    {216, "ts_f_permission_SIF_bypassing_st1_and_st2trans"}, {217, "ts_service_failure_mode"},
};
const value_name_t k_event_number[] = {
    {fv::num_F_UUT, "num_F_UUT"}, {fv::num_C_BAD_STREAMID, "num_C_BAD_STREAMID"},
    {fv::num_F_STE_FETCH, "num_F_STE_FETCH"}, {fv::num_C_BAD_STE, "num_C_BAD_STE"},
    {fv::num_F_BAD_ATS_TREQ, "num_F_BAD_ATS_TREQ"}, {fv::num_F_STREAM_DISABLED, "num_F_STREAM_DISABLED"},
    {fv::num_F_TRANSL_FORBIDDEN, "num_F_TRANSL_FORBIDDEN"}, {fv::num_C_BAD_SUBSTREAMID, "num_C_BAD_SUBSTREAMID"},
    {fv::num_F_CD_FETCH, "num_F_CD_FETCH"}, {fv::num_C_BAD_CD, "num_C_BAD_CD"},
    {fv::num_F_WALK_EABT, "num_F_WALK_EABT"}, {fv::num_F_TRANSLATION, "num_F_TRANSLATION"},
    {fv::num_F_ADDR_SIZE, "num_F_ADDR_SIZE"}, {fv::num_F_ACCESS, "num_F_ACCESS"},
    {fv::num_F_PERMISSION, "num_F_PERMISSION"}, {fv::num_F_TLB_CONFLICT, "num_F_TLB_CONFLICT"},
    {fv::num_F_CFG_CONFLICT, "num_F_CFG_CONFLICT"}, {fv::num_E_PAGE_REQUEST, "num_E_PAGE_REQUEST"},
    {fv::num_F_VMS_FETCH, "num_F_VMS_FETCH"}, {fv::num_aAAbbCCdd, "num_aAAbbCCdd"},
};
const value_name_t k_full_attr[] = {
    {0, "nGnRnE"}, {1, "nGnRE"}, {2, "NC_NB"}, {3, "NC"}, {4, "reserved_4"}, {5, "reserved_5"}, {6, "raWT"},
    {7, "raWB"}, {8, "reserved_8"}, {9, "reserved_9"}, {10, "waWT"}, {11, "waWB"}, {12, "reserved_12"},
    {13, "reserved_13"}, {14, "rawaWT"}, {15, "rawaWB"}, {16, "nGRE"}, {17, "GRE"}, {20, "reserved_20"},
    {21, "reserved_21"}, {22, "trraWT"}, {23, "trraWB"}, {24, "reserved_24"}, {25, "reserved_25"},
    {26, "trwaWT"}, {27, "trwaWB"}, {28, "reserved_28"}, {29, "reserved_29"}, {30, "trrawaWT"},
    {31, "trrawaWB"},
};
const value_name_t k_memory_type_8bit[] = {
    {0, "nGnRnE"}, {1, "nGnRE"}, {3, "nGRE"}, {7, "GRE"}, {16, "nc_nb"}, {17, "nc"}, {144, "naWT"},
    {176, "raWT"}, {208, "waWT"}, {240, "rawaWT"}, {184, "raWTtr"}, {216, "waWTtr"}, {248, "rawaWTtr"},
    {145, "naWB"}, {177, "raWB"}, {209, "waWB"}, {241, "rawaWB"}, {185, "raWBtr"}, {217, "waWBtr"},
    {249, "rawaWBtr"}, {254, "UNPRED"}, {255, "FAULT"},
};
const value_name_t k_shareability[] = {
    {0, "nsh"}, {1, "ish"}, {2, "osh"}, {3, "sys"},
};
const value_name_t k_input_prot[] = {
    {0, "DSp"}, {1, "DSP"}, {2, "DNp"}, {3, "DNP"}, {4, "ISp"}, {5, "ISP"}, {6, "INp"}, {7, "INP"},
};
const value_name_t k_access_kind[] = {
    {1, "read"}, {2, "write"}, {4, "far_atomic"},
};
const value_name_t k_operation_kind[] = {
    {0, "kind_ordinary"}, {1, "kind_atos_va_ipa"}, {2, "kind_atos_ipa_pa"}, {3, "kind_atos_va_pa"},
    {4, "kind_ask_for_translation_va_ipa"}, {5, "kind_ask_for_translation_ipa_pa"},
    {6, "kind_ask_for_translation_va_pa"}, {7, "kind_ats"}, {8, "kind_translated_access"},
    {9, "kind_ste_ppar_probe"}, {10, "kind_ordinary_rci"}, {11, "kind_ordinary_dr"},
    {12, "kind_ordinary_w_dcp"}, {13, "kind_ordinary_nw_dcp"}, {14, "kind_cmo"}, {15, "kind_cmo_downgrade"},
};
const value_name_t k_axmmuflow[] = {
    {0, "stallable"}, {1, "translated-access"}, {2, "non-stallable"}, {3, "transfault-flow"},
};

const value_name_t k_atc_invalidate_response[] = {{0, "Success"}, {1, "UnsupportedRequest"}, {2, "timeout"}};
const value_name_t k_pri_response[] = {{0, "success"}, {1, "invalid_request"}, {15, "response_failure"}};
const value_name_t k_pri_fake_return_what[] = {{0, "delivered"}, {1, "failed-to-be-delivered"}};
const value_name_t k_thread_event[] = {
    {0, "wait_before_pri_resp_ticks"},      {1, "woke_from_pri_resp_ticks"},
    {2, "wait_before_msi_ticks"},           {3, "woke_from_msi_ticks"},
    {4, "wait_before_cmdq_ticks"},          {5, "woke_from_cmdq_ticks"},
    {6, "wait_before_eventq_ticks"},        {7, "woke_from_eventq_ticks"},
    {8, "wait_before_atos_ticks"},          {9, "woke_from_atos_ticks"},
    {10, "wait_before_pri_req_ticks"},      {11, "woke_from_pri_req_ticks"},
    {12, "wait_before_imp_def_work_ticks"}, {13, "woke_from_imp_def_work_ticks"},
    {20, "waiting_for_work"},               {21, "waking_to_see_if_any_work"},
};

struct field_shape_t {
    uint32_t kind;
    uint32_t size;
};
field_shape_t shape_of(field_kind k) {
    switch (k) {
    case field_kind::u8: return {RZO::v1::FIELD_UNSIGNED, 1};
    case field_kind::u16: return {RZO::v1::FIELD_UNSIGNED, 2};
    case field_kind::u32: return {RZO::v1::FIELD_UNSIGNED, 4};
    case field_kind::u64: return {RZO::v1::FIELD_UNSIGNED, 8};
    case field_kind::boolean: return {RZO::v1::FIELD_BOOL, 1};
    case field_kind::enum8: return {RZO::v1::FIELD_UNSIGNED, 1};
    case field_kind::enum32: return {RZO::v1::FIELD_UNSIGNED, 4};
    case field_kind::string: return {RZO::v1::FIELD_STRING, 0};
    case field_kind::bytes: return {RZO::v1::FIELD_UNSIGNED, 0};
    }
    return {RZO::v1::FIELD_UNSIGNED, 4};
}
} // namespace

namespace value_lists {
const value_list_t transaction_state_v3 = list_of(k_transaction_state_v3);
const value_list_t event_number = list_of(k_event_number);
const value_list_t full_attr = list_of(k_full_attr);
const value_list_t memory_type_8bit = list_of(k_memory_type_8bit);
const value_list_t shareability = list_of(k_shareability);
const value_list_t input_prot = list_of(k_input_prot);
const value_list_t access_kind = list_of(k_access_kind);
const value_list_t operation_kind = list_of(k_operation_kind);
const value_list_t axmmuflow = list_of(k_axmmuflow);
const value_list_t atc_invalidate_response = list_of(k_atc_invalidate_response);
const value_list_t pri_response = list_of(k_pri_response);
const value_list_t pri_fake_return_what = list_of(k_pri_fake_return_what);
const value_list_t thread_event = list_of(k_thread_event);
} // namespace value_lists

void define_trace_fields(trace_source_details::base& holder, mfw::EventSourceBase& source,
                         const trace_source_row_t& row) {
    if (!*source.getName())
        source.setName(row.name);
    if (!*source.getDescription())
        source.setDescription(row.description);
    for (std::size_t i = 0; i < row.field_count; ++i) {
        const trace_field_row_t& f = row.fields[i];
        TraceEnumDescription d(f.description);
        if (f.values)
            for (std::size_t k = 0; k < f.values->count; ++k)
                if (!d.nameOf(f.values->pairs[k].value))
                    d.addValue(f.values->pairs[k].value, f.values->pairs[k].name);
        const field_shape_t s = shape_of(f.kind);
        const int32_t index = holder.addField(&source, f.name, d, s.kind, s.size,
                                              (f.kind == field_kind::string || f.kind == field_kind::bytes) ? f.max_length : 0);
        if (index < 0 || !f.values || !f.keep_repeated_names)
            continue;
        // The names the description left out, each after its value's earlier names.
        for (std::size_t k = 0; k < f.values->count; ++k) {
            const value_name_t& p = f.values->pairs[k];
            for (std::size_t j = 0; j < k; ++j)
                if (f.values->pairs[j].value == p.value) {
                    source.addRepeatedEnumValue(static_cast<uint32_t>(index), p.value, holder.keepCopy(p.name));
                    break;
                }
        }
    }
}

namespace component_sources {
namespace {
const trace_field_row_t k_output[] = {{"output", field_kind::string, "The stream output", nullptr, 120}};
const trace_field_row_t k_debug_output[] = {{"output", field_kind::string, "The stream output.", nullptr, 120}};

#define SMMU_STREAM_FIELDS                                                                                   \
    {"streamid", field_kind::u32, "The StreamID to use."},                                                   \
    {"substreamid", field_kind::u32, "The SubstreamID to use (or ~0u if not used).  This corresponds to the PASID."}
#define SMMU_ATC_INV_FIELDS                                                                                  \
    SMMU_STREAM_FIELDS,                                                                                      \
    {"address", field_kind::u64, "The Untranslated Address to use."},                                        \
    {"log2_size_in_bytes", field_kind::u8, "Log2 of the size of the region in bytes to invalidate."},        \
    {"PASID_global", field_kind::boolean, "If has a SubstreamID (PASID) then if it is 'global' or not."}

const trace_field_row_t k_atc_inv_start[] = {SMMU_ATC_INV_FIELDS};
const trace_field_row_t k_atc_inv_end[] = {
    SMMU_ATC_INV_FIELDS,
    {"response", field_kind::enum32, "The response to the ATC invalidate", &value_lists::atc_invalidate_response},
};
const trace_field_row_t k_priq_resp[] = {
    SMMU_STREAM_FIELDS,
    {"prgindex", field_kind::u32, "The PRG Index this request corresponds to."},
    {"response", field_kind::enum8, "The PRI response code sent to the PCIe subsystem.", &value_lists::pri_response},
};
const trace_field_row_t k_priq_fake_return[] = {
    SMMU_STREAM_FIELDS,
    {"prgindex", field_kind::u32, "The PRG Index this request corresponds to."},
    {"what", field_kind::enum8, "What happened.", &value_lists::pri_fake_return_what},
};
const trace_field_row_t k_thread_wait_wake[] = {
    {"current_ticks", field_kind::u64, "The current tick count of simulated time."},
    {"thread_index", field_kind::u32, "The ID of this thread."},
    {"event", field_kind::enum32, "What is happening to this thread.", &value_lists::thread_event},
    {"ticks", field_kind::u64,
     "If the event relates to a time then this is held in this field.  Otherwise, 0."},
};
#undef SMMU_ATC_INV_FIELDS
#undef SMMU_STREAM_FIELDS
} // namespace

const trace_source_row_t debug = make_row(
    "debug",
    "This is the textual output of the debug messages of the SMMU model, this need not necessarily\nmake much "
    "sense to the user, but is useful for sending to the model writers when reporting\nbugs.",
    k_debug_output);
const trace_source_row_t info =
    make_row("ArchMsg.Info.info", "These are information messages about what is happening in the SMMU.", k_output);
const trace_source_row_t warning = make_row(
    "ArchMsg.Warning.warning",
    "These messages are about unusual (but not necessarily incorrect) activity occurring on the SMMU.", k_output);
const trace_source_row_t error = make_row(
    "ArchMsg.Error.error",
    "These messages are about activity occurring on the SMMU that is considered an error.\nMessages will only "
    "come out here if parameter all_error_messages_through_trace is true.\n",
    k_output);
const trace_source_row_t smmu_atc_inv_start =
    make_row("smmu_atc_inv_start", "An ATC invalidate request has been started.", k_atc_inv_start);
const trace_source_row_t smmu_atc_inv_end = make_row(
    "smmu_atc_inv_end", "An ATC invalidate request has completed, with the response it received.", k_atc_inv_end);
const trace_source_row_t smmu_priq_resp_start = make_row(
    "smmu_priq_resp_start",
    "A PRIQ Response has been posted to the PCIe subsystem.\nAs the response is posted then there is no way of "
    "knowing when it is received by\nthe EndPoint.",
    k_priq_resp);
const trace_source_row_t smmu_priq_resp_fake_return = make_row(
    "smmu_priq_resp_fake_return",
    "A PRIQ Response is posted to the PCIe subsystem and so has no acknowledgement\nthat it is received.  However, "
    "in the model then we artificially know when the\nthe PRIQ Response has been delivered to the PCIe subsystem, "
    "even if the ATC has\nnot yet acted on it.",
    k_priq_fake_return);
const trace_source_row_t smmu_thread_wait_wake =
    make_row("smmu_thread_wait_wake", "Traces a thread's wait/wake status.", k_thread_wait_wake);
} // namespace component_sources

} // namespace SMMU
