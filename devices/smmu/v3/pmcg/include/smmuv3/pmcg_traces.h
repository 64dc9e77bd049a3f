// The trace sources of the counter groups, shared by every group of one SMMU; each event carries
// the group's index.
#pragma once

#include <cstdint>
#include <vector>

#include "mfw/component_trace.h"
#include "smmu/message_stream.h"

namespace smmuv3 {

namespace pmcg_sources {
// Declares one constant descriptor row per trace source and builds the set of typed sources that a
// whole SMMU shares. Each source takes its payload type from a fire signature in
// pmcg_trace_types_t and its row from pmcg_sources, so the two must be changed together. The
// system side inherits the same type names and hands the set to the engine through
// pmu_to_system_if::traces(), which may also return null. Registration with a component's trace
// goes through the set itself.
extern const SMMU::trace_source_row_t irq_config, address_out_of_range, merging_interrupts, irqen, irqen_ack,
    trigger, active_counter, all_inactive, counter_overflowed, unsupported_event, capture,
    programming_violates_security, non_secure_world;
} // namespace pmcg_sources

using pmcg_commentary_t = mfw::no_defer_stream_to_trace_source_t<SMMU::string_trace_t<120>, 120>;

// The sources' types by their fire signatures; the system side names them as its own.
struct pmcg_trace_types_t {
    using pmcg_irq_config_trace_t = SMMU::table_trace_t<void(uint32_t, bool, uint64_t, uint32_t, bool, bool, uint8_t,
                                                             bool, uint8_t, uint32_t, bool, bool, uint32_t)>;
    using warning_MSI_pmcg_address_out_of_range_of_oas_trace_t = SMMU::table_trace_t<void(uint32_t, bool, uint64_t)>;
    using pmcg_merging_interrupts_trace_t = SMMU::table_trace_t<void(uint32_t, bool)>;
    using pmcg_irqen_trace_t = SMMU::table_trace_t<void(uint32_t, bool, bool)>;
    using pmcg_acking_irqen_trace_t = SMMU::table_trace_t<void(uint32_t, bool, bool)>;
    using pmcg_trigger_trace_t = SMMU::table_trace_t<void(uint32_t, uint32_t, uint32_t, bool, uint32_t)>;
    using pmu_active_counter_trace_t =
        SMMU::table_trace_t<void(uint32_t, uint32_t, bool, uint32_t, uint32_t, uint32_t, uint64_t)>;
    using pmu_all_counters_in_pmcg_became_inactive_trace_t = SMMU::table_trace_t<void(uint32_t)>;
    using pmu_counter_overflowed_trace_t =
        SMMU::table_trace_t<void(uint32_t, bool, uint32_t, bool, bool, bool, uint32_t)>;
    using pmu_counter_configured_to_use_unsupported_event_trace_t =
        SMMU::table_trace_t<void(uint32_t, uint32_t, uint32_t)>;
    using pmu_capture_trace_t = SMMU::table_trace_t<void(uint32_t, uint32_t)>;
    // The two commentary sources.
    struct impl_t {
        using pmcg_programming_violates_security_trace_t = pmcg_commentary_t;
        using pmcg_non_secure_world_trace_t = pmcg_commentary_t;
    };
};

// pmu_system_side_t holds this by value and gives out its address, so it must outlive the raw
// pointers kept to it.
struct pmcg_traces_t : pmcg_trace_types_t {
    // Thirteen positional values, with bools side by side at positions five and six and again at
    // eleven and twelve. Swapping such a pair still type-checks, so a firing site must follow the
    // signature's order exactly.
    pmcg_irq_config_trace_t irq_config{pmcg_sources::irq_config};
    warning_MSI_pmcg_address_out_of_range_of_oas_trace_t address_out_of_range{pmcg_sources::address_out_of_range};
    pmcg_merging_interrupts_trace_t merging_interrupts{pmcg_sources::merging_interrupts};
    pmcg_irqen_trace_t irqen{pmcg_sources::irqen};
    // Same signature as irqen, hence the same C++ type: only the row passed here tells the two
    // apart, and a mixed-up row would compile.
    pmcg_acking_irqen_trace_t irqen_ack{pmcg_sources::irqen_ack};
    pmcg_trigger_trace_t trigger{pmcg_sources::trigger};
    pmu_active_counter_trace_t active_counter{pmcg_sources::active_counter};
    pmu_all_counters_in_pmcg_became_inactive_trace_t all_inactive{pmcg_sources::all_inactive};
    pmu_counter_overflowed_trace_t counter_overflowed{pmcg_sources::counter_overflowed};
    pmu_counter_configured_to_use_unsupported_event_trace_t unsupported_event{pmcg_sources::unsupported_event};
    pmu_capture_trace_t capture{pmcg_sources::capture};
    // Both commentary sources are text streams of one type, so pmcg_world_change_monitor_t's two
    // pointers to such streams could be crossed without a compile error.
    impl_t::pmcg_programming_violates_security_trace_t programming_violates_security{
        pmcg_sources::programming_violates_security};
    impl_t::pmcg_non_secure_world_trace_t non_secure_world{pmcg_sources::non_secure_world};

    // The thirteen sources in their publishing order.
    std::vector<mfw::EventSourceBase*> sources();
    // Defines every source's fields once and adds them to the trace in order.
    void register_trace_sources(mfw::ComponentTrace& trace);

private:
    // Kept per object, not per trace, because the fields belong to the sources and registration
    // can be requested more than once.
    bool defined_ = false;
};

} // namespace smmuv3
