// The SMMUv3 model's own trace sources as rows: the interrupt generator proxy's six, the
// transaction-group pair, ATOS, CMD_SYNC, DVM, terminated-event, poison, commentary, ATS,
// ATC invalidation, PRI response and the two similar-mapped debugging sources.
#pragma once

#include <cstdint>

#include "smmu/hazards.h"
#include "smmu/message_stream.h"
#include "smmu/trace_classes.h"

namespace smmuv3 {

namespace model_sources {
extern const SMMU::trace_source_row_t sev, sev_lost, interrupt_sent, msi_lost, interrupt_returned,
    msi_address_truncated;
extern const SMMU::trace_source_row_t initial_transaction, final_transaction;
extern const SMMU::trace_source_row_t atos_run_set, atos_starting, atos_complete_fault_inv_req, atos_complete_fault,
    atos_complete_success, vatos_sel_vmid_out_of_range;
// Eight rows, ns form then s form each: [row][0 ns, 1 s].
extern const SMMU::trace_source_row_t cmd_sync[8][2];
extern const SMMU::trace_source_row_t dvm_tlbinvalidate_received, dvm_tlbinvalidate_complete;
extern const SMMU::trace_source_row_t what_going_to_do_with_terminated_event, poison_tw_data, verbose_commentary;
extern const SMMU::trace_source_row_t ats_initial, ats_reply_success, ats_reply_failure;
extern const SMMU::trace_source_row_t atc_inv_nop, atc_inv, atc_inv_completed, atc_inv_strange;
extern const SMMU::trace_source_row_t pri_resp, pri_resp_nop;
extern const SMMU::trace_source_row_t similar_mapped_transaction;
} // namespace model_sources

namespace model_value_lists {
extern const SMMU::value_list_t interrupt_kind, cache_attr_4bit, ind_ns_pnu, tw_read_kind, cmdq_cons_err;
} // namespace model_value_lists

// The extra reasons of the TLB's entry-invalidated source.
extern const SMMU::value_list_t tlb_extra_invalidation_reasons;

using SMMU::table_trace_t;

// The interrupt generator proxy's sources, one class each.
struct sev_trace_t : table_trace_t<void(uint8_t)> {
    using table_trace_t::table_trace_t;
};
struct sev_lost_trace_t : table_trace_t<void(uint8_t)> {
    using table_trace_t::table_trace_t;
};
struct interrupt_sent_trace_t : table_trace_t<void(uint64_t, uint8_t, bool, uint64_t, uint32_t, uint8_t, uint8_t,
                                                   uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, bool)> {
    using table_trace_t::table_trace_t;
};
struct msi_lost_trace_t : table_trace_t<void(uint64_t, uint8_t)> {
    using table_trace_t::table_trace_t;
};
struct interrupt_returned_trace_t : table_trace_t<void(uint64_t, uint8_t, bool, uint64_t, uint32_t, uint8_t, uint8_t,
                                                       uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, bool, bool)> {
    using table_trace_t::table_trace_t;
};
struct warning_msi_address_truncated_trace_t : table_trace_t<void(uint64_t, uint64_t, uint8_t, uint32_t, uint32_t)> {
    using table_trace_t::table_trace_t;
};

struct interrupt_proxy_traces_t {
    sev_trace_t sev{model_sources::sev};
    sev_lost_trace_t sev_lost{model_sources::sev_lost};
    interrupt_sent_trace_t interrupt_sent{model_sources::interrupt_sent};
    msi_lost_trace_t msi_lost{model_sources::msi_lost};
    interrupt_returned_trace_t interrupt_returned{model_sources::interrupt_returned};
    warning_msi_address_truncated_trace_t warning_msi_address_truncated{model_sources::msi_address_truncated};
};

// The CMD_SYNC rows' signatures, in row order.
using cmd_sync_issuing_trace_t = table_trace_t<void(uint32_t)>;
using cmd_sync_issued_trace_t = table_trace_t<void(uint32_t, bool)>;
using cmd_sync_completed_with_error_trace_t = table_trace_t<void(uint32_t, uint32_t)>;
using cmd_sync_starting_irq_trace_t = table_trace_t<void(uint32_t, uint64_t, uint32_t)>;
// The rows that share a signature, each of its own class.
struct cmd_sync_completed_no_action_trace_t : table_trace_t<void(uint32_t)> {
    using table_trace_t::table_trace_t;
};
struct cmd_sync_starting_completion_action_irq_trace_t : table_trace_t<void(uint32_t, uint64_t, uint32_t)> {
    using table_trace_t::table_trace_t;
};
struct cmd_sync_completed_irq_trace_t : table_trace_t<void(uint32_t)> {
    using table_trace_t::table_trace_t;
};
struct cmd_sync_starting_completion_action_sev_trace_t : table_trace_t<void(uint32_t)> {
    using table_trace_t::table_trace_t;
};
struct cmd_sync_completed_sev_trace_t : table_trace_t<void(uint32_t)> {
    using table_trace_t::table_trace_t;
};

// The seed of the model's random choices until a reset draws its own.
inline constexpr uint64_t kModelRandomSeed = 0x1234ABCD330Eull;

// The ATC invalidation sources, one class each; the command queues' ATC invalidation
// generator knows them by these names.
struct atc_inv_nop_trace_t
    : table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, bool, uint32_t)> {
    using table_trace_t::table_trace_t;
};
struct atc_inv_trace_t : table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, bool, uint32_t,
                                            uint32_t, uint32_t, uint32_t)> {
    using table_trace_t::table_trace_t;
};
struct atc_inv_completed_trace_t : table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)> {
    using table_trace_t::table_trace_t;
};
struct atc_inv_strange_trace_t : table_trace_t<void(uint64_t, trace_fixed_length_string<120>)> {
    using table_trace_t::table_trace_t;
};

// The responses to page requests that software queues with CMD_PRI_RESP: their hazard set,
// the two sources and the seed of the automatic responses.
struct priq_resp_generator_t {
    struct pri_resp_trace_t : table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t)> {
        using table_trace_t::table_trace_t;
    };
    struct pri_resp_nop_trace_t
        : table_trace_t<void(uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t)> {
        using table_trace_t::table_trace_t;
    };
    hazard_set hazards;
    pri_resp_trace_t resp{model_sources::pri_resp};
    pri_resp_nop_trace_t nop{model_sources::pri_resp_nop};
    uint32_t seed = 0;
};

} // namespace smmuv3
