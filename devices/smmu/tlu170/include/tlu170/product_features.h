// The product's own copy of its parameters, read before the SMMUv3 component reads the same
// set for itself: the lists, the version and sec_override are the product's; the others are
// recorded as the component will use them.
#pragma once

#include <cstdint>
#include <string>

#include "mfw/parameters.h"

namespace TLU170 {

struct first_base_of_smmu_t {
    // Each parameter in name order, with the product's default when the set lacks it.
    explicit first_base_of_smmu_t(const mfw::Params& params);

    bool all_error_messages_through_trace;
    uint32_t behaviour_of_sampled_at_reset_signals;
    uint32_t cmdq_max_number_of_commands_to_buffer;
    bool enable_device_id_checks;
    std::string howto_identify;
    std::string list_of_ns_sid_high_at_bitpos0;
    std::string list_of_pcie_mode;
    std::string list_of_pcie_rc;
    std::string list_of_s_sid_high_at_bitpos0;
    std::string msi_attribute_transform;
    uint32_t number_of_ports;
    std::string output_attribute_transform;
    uint32_t prefetch_only_requests;
    bool sec_override;
    uint32_t seed;
    uint32_t size_of_cd_cache;
    uint32_t size_of_l1cd_cache;
    uint32_t size_of_l1ste_cache;
    uint32_t size_of_ste_cache;
    uint32_t size_of_tlb;
    uint32_t smmu_msi_device_id;
    bool sup_cohacc;
    uint32_t sup_oas;
    uint32_t tlb_when_do_f_tlb_conflict_on_overlap;
    uint32_t translated_device_id_base;
    std::string tw_qs_attribute_transform;
    std::string version;
    uint64_t wait_cmdq_ticks;
    uint64_t wait_eventq_ticks;
    // wait_imp_def_work_ticks: the delay before the component's implementation-defined work.
    uint64_t imp_def_work_delay;
    uint64_t wait_msi_ticks;
    uint64_t wait_pri_req_ticks;
    uint64_t wait_pri_resp_ticks;
};

} // namespace TLU170
