/*
 * Reads the product's user-facing parameters once, at construction, into typed members, each with
 * the default used when the set has no entry. Later code can then use plain members instead of
 * looking up names and parsing text again. The parameter set is taken by const reference, so
 * nothing here changes it.
 */
#include "tlu170/product_features.h"

#include "smmu/parameters.h"

namespace TLU170 {

// The member name and the parameter name are the same except for imp_def_work_delay, which reads
// wait_imp_def_work_ticks. The tick waits are read with getULongParameter and the sizes and counts
// with getUInt32Parameter. Values are kept as given: sup_oas is not cut to three bits and version
// stays text, whereas applyProductConfiguration masks the one and checks the other. The defaults
// of number_of_ports (1), sup_oas (5) and version (r0p0) also stand there, so a change to one has
// to be made in both places.
first_base_of_smmu_t::first_base_of_smmu_t(const mfw::Params& params)
    : all_error_messages_through_trace(SMMU::getBoolParameter(params, "all_error_messages_through_trace", false)),
      behaviour_of_sampled_at_reset_signals(
          SMMU::getUInt32Parameter(params, "behaviour_of_sampled_at_reset_signals", 0)),
      cmdq_max_number_of_commands_to_buffer(
          SMMU::getUInt32Parameter(params, "cmdq_max_number_of_commands_to_buffer", 10)),
      enable_device_id_checks(SMMU::getBoolParameter(params, "enable_device_id_checks", true)),
      howto_identify(SMMU::getStringParameter(params, "howto_identify", "use-identify")),
      list_of_ns_sid_high_at_bitpos0(SMMU::getStringParameter(params, "list_of_ns_sid_high_at_bitpos0", "")),
      list_of_pcie_mode(SMMU::getStringParameter(params, "list_of_pcie_mode", "")),
      list_of_pcie_rc(SMMU::getStringParameter(params, "list_of_pcie_rc", "")),
      list_of_s_sid_high_at_bitpos0(SMMU::getStringParameter(params, "list_of_s_sid_high_at_bitpos0", "")),
      msi_attribute_transform(
          SMMU::getStringParameter(params, "msi_attribute_transform",
                                   "ExtendedID[31:0]=smmu_msi_device_id, MasterID=0xFFFFffff")),
      number_of_ports(SMMU::getUInt32Parameter(params, "number_of_ports", 1)),
      output_attribute_transform(
          SMMU::getStringParameter(params, "output_attribute_transform", "ExtendedID[31:0]=DeviceID")),
      prefetch_only_requests(SMMU::getUInt32Parameter(params, "prefetch_only_requests", 0)),
      sec_override(SMMU::getBoolParameter(params, "sec_override", false)),
      seed(SMMU::getUInt32Parameter(params, "seed", 0x12345678)),
      size_of_cd_cache(SMMU::getUInt32Parameter(params, "size_of_cd_cache", 0)),
      size_of_l1cd_cache(SMMU::getUInt32Parameter(params, "size_of_l1cd_cache", 0)),
      size_of_l1ste_cache(SMMU::getUInt32Parameter(params, "size_of_l1ste_cache", 0)),
      size_of_ste_cache(SMMU::getUInt32Parameter(params, "size_of_ste_cache", 0)),
      size_of_tlb(SMMU::getUInt32Parameter(params, "size_of_tlb", 0)),
      smmu_msi_device_id(SMMU::getUInt32Parameter(params, "smmu_msi_device_id", 0)),
      sup_cohacc(SMMU::getBoolParameter(params, "sup_cohacc", true)),
      sup_oas(SMMU::getUInt32Parameter(params, "sup_oas", 5)),
      tlb_when_do_f_tlb_conflict_on_overlap(
          SMMU::getUInt32Parameter(params, "tlb_when_do_f_tlb_conflict_on_overlap", 0)),
      translated_device_id_base(SMMU::getUInt32Parameter(params, "translated_device_id_base", 0)),
      tw_qs_attribute_transform(SMMU::getStringParameter(params, "tw_qs_attribute_transform", "")),
      version(SMMU::getStringParameter(params, "version", "r0p0")),
      wait_cmdq_ticks(SMMU::getULongParameter(params, "wait_cmdq_ticks", 0)),
      wait_eventq_ticks(SMMU::getULongParameter(params, "wait_eventq_ticks", 0)),
      imp_def_work_delay(SMMU::getULongParameter(params, "wait_imp_def_work_ticks", 0)),
      wait_msi_ticks(SMMU::getULongParameter(params, "wait_msi_ticks", 0)),
      wait_pri_req_ticks(SMMU::getULongParameter(params, "wait_pri_req_ticks", 0)),
      wait_pri_resp_ticks(SMMU::getULongParameter(params, "wait_pri_resp_ticks", 1)) {}

} // namespace TLU170
