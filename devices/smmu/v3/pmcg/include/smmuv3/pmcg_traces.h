// The trace sources of the counter groups, shared by every group of one SMMU; each event carries
// the group's index.
#pragma once

#include <cstdint>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/message_stream.h"

namespace smmuv3 {

namespace pmcg_sources {
extern const SMMU::trace_source_row_t irq_config, address_out_of_range, merging_interrupts, irqen, irqen_ack,
    trigger, active_counter, all_inactive, counter_overflowed, unsupported_event, capture,
    programming_violates_security, non_secure_world;
} // namespace pmcg_sources

using pmcg_commentary_t = mfw::no_defer_stream_to_trace_source_t<SMMU::string_trace_t<120>, 120>;

struct pmcg_traces_t {
    SMMU::table_trace_t<void(uint32_t, bool, uint64_t, uint32_t, bool, bool, uint8_t, bool, uint8_t, uint32_t, bool,
                             bool, uint32_t)>
        irq_config{pmcg_sources::irq_config};
    SMMU::table_trace_t<void(uint32_t, bool, uint64_t)> address_out_of_range{pmcg_sources::address_out_of_range};
    SMMU::table_trace_t<void(uint32_t, bool)> merging_interrupts{pmcg_sources::merging_interrupts};
    SMMU::table_trace_t<void(uint32_t, bool, bool)> irqen{pmcg_sources::irqen};
    SMMU::table_trace_t<void(uint32_t, bool, bool)> irqen_ack{pmcg_sources::irqen_ack};
    SMMU::table_trace_t<void(uint32_t, uint32_t, uint32_t, bool, uint32_t)> trigger{pmcg_sources::trigger};
    SMMU::table_trace_t<void(uint32_t, uint32_t, bool, uint32_t, uint32_t, uint32_t, uint64_t)> active_counter{
        pmcg_sources::active_counter};
    SMMU::table_trace_t<void(uint32_t)> all_inactive{pmcg_sources::all_inactive};
    SMMU::table_trace_t<void(uint32_t, bool, uint32_t, bool, bool, bool, uint32_t)> counter_overflowed{
        pmcg_sources::counter_overflowed};
    SMMU::table_trace_t<void(uint32_t, uint32_t, uint32_t)> unsupported_event{pmcg_sources::unsupported_event};
    SMMU::table_trace_t<void(uint32_t, uint32_t)> capture{pmcg_sources::capture};
    pmcg_commentary_t programming_violates_security{pmcg_sources::programming_violates_security};
    pmcg_commentary_t non_secure_world{pmcg_sources::non_secure_world};

    // The thirteen sources in their publishing order.
    std::vector<mfw::EventSourceBase*> sources();
    // Defines every source's fields once and adds them to the trace in order.
    void register_trace_sources(mfw::ComponentTrace& trace);

private:
    bool defined_ = false;
};

} // namespace smmuv3
