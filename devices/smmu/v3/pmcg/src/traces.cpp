/*
 * Describes the trace sources of the counter groups and registers them with a component's trace.
 * Static field tables give each source its columns, the rows in pmcg_sources join a table to a
 * source name and description, and pmcg_traces_t defines the fields of its source objects once and
 * then adds them to the trace it is given. The enumerated fields point at value lists that turn a
 * number into a printed name, so codes, lists and tables have to change together.
 */
#include "smmuv3/pmcg_traces.h"

namespace smmuv3 {

namespace {

using SMMU::field_kind;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

// From 4 up, the upper two bits give the outer cacheability and the lower two the inner one (1 NC,
// 2 WT, 3 WB). So 7 is 0b01'11, outer NC with inner WB, and 13 is 0b11'01, outer WB with inner NC.
// A lower pair of 0 is reserved there, while values 0 to 3 are the device types.
const value_name_t k_memattr[] = {
    {0, "memattr_so"},        {1, "memattr_dv"},      {2, "memattr_v8_nGRE"},    {3, "memattr_v8_GRE"},
    {4, "memattr_reserved_4"}, {5, "memattr_oNC_iNC"}, {6, "memattr_oNC_iWT"},    {7, "memattr_oNC_iWB"},
    {8, "memattr_reserved_8"}, {9, "memattr_oWT_iNC"}, {10, "memattr_oWT_iWT"},   {11, "memattr_oWT_iWB"},
    {12, "memattr_reserved_12"}, {13, "memattr_oWB_iNC"}, {14, "memattr_oWB_iWT"}, {15, "memattr_oWB_iWB"},
};
const value_name_t k_sh[] = {{0, "v3sh_nsh"}, {1, "v3sh_reserved_1"}, {2, "v3sh_osh"}, {3, "v3sh_ish"}};
// Codes 0 and 1 tell which enable held the interrupt back; 2 and 3 tell what becomes of one that
// passed both.
const value_name_t k_action[] = {{0, "no_interrupt_by_irqen"}, {1, "no_interrupt_by_inten"},
                                 {2, "interrupt_will_be_merged"}, {3, "interrupt_will_be_sent"}};
// A write to the capture register ends in capture(0), in line with entry 0 here.
const value_name_t k_why[] = {{0, "SMMU_PMCG_CAPR"}, {1, "counter-overflow"}, {2, "IMP DEF mechanism"}};
// The counts are written by hand: a name added to an array above stays out of its list until the
// number here is raised too. The tables below keep pointers to these lists, which is why they are
// static objects and not temporaries.
const value_list_t memattr{k_memattr, 16}, sh{k_sh, 4}, action{k_action, 4}, why{k_why, 3};

constexpr const char* kSsd = "True if this PMCG controlled by the non-secure world.";

// The PMG and PARTID share one 32-bit column: 0x00050012 reads as PMG 5 in bits 23:16 and PARTID
// 0x12 in bits 15:0. Their security state has its own column, mpam_ns, because it is not packed
// into that word.
const trace_field_row_t k_irq_config[] = {
    {"pmcg_index", field_kind::u32, "Index of the PMCG"},
    {"ssd_ns", field_kind::boolean, kSsd},
    {"address", field_kind::u64, "Address of the MSI."},
    {"data", field_kind::u32, "Data payload of the MSI."},
    {"msi_supported", field_kind::boolean, "Are MSIs supported for this security world."},
    {"irqen", field_kind::boolean, "SMMU_PMCG_CTRL.IRQEN."},
    {"memattr", field_kind::enum8, "Memory type", &memattr},
    {"ns", field_kind::boolean, "Non-secure bus attribute."},
    {"sh", field_kind::enum8, "Shareability.", &sh},
    {"mpam_pmg_and_partid", field_kind::u32, "Bits[23:16] are the MPAM PMG. Bits[15:0] are the physical PARTID."},
    {"mpam_ns", field_kind::boolean, "The NS state of the MPAM PARTID and MPAM PMG"},
    {"smmu_pmcg_gmpam_Update", field_kind::boolean,
     "The SMMU_PMCG_GMPAM.Update flag.  Only when this is zero are writes predictable."},
    {"number_of_interrupts_in_flight", field_kind::u32,
     "The number of interrupts that have been committed to be produced or in flight."},
};
// The address column carries the full value, so a listener can still see the upper bits that the
// truncation drops.
const trace_field_row_t k_out_of_range[] = {
    {"pmcg_index", field_kind::u32, "Index of the PMCG."},
    {"ssd_ns", field_kind::boolean, kSsd},
    {"address", field_kind::u64, "The untruncated address of the MSI."},
};
const trace_field_row_t k_merging[] = {
    {"pmcg_index", field_kind::u32, "Index of the PMCG."},
    {"ssd_ns", field_kind::boolean, kSsd},
};
// Shared by the irqen and irqen_ack sources, so a column changed here changes both. The two lines
// can only be told apart by their source name.
const trace_field_row_t k_irqen[] = {
    {"pmcg_index", field_kind::u32, "Index of the PMCG."},
    {"ssd_ns", field_kind::boolean, kSsd},
    {"new_value", field_kind::boolean, "The new value of IRQEN."},
};
const trace_field_row_t k_trigger[] = {
    {"pmcg_index", field_kind::u32, "Index of the PMCG."},
    {"counter_index", field_kind::u32, "The index of the counter within the PMCG."},
    {"event_id", field_kind::u32, "The event id that has been triggered."},
    {"ns_event", field_kind::boolean, "The security state associated with the event."},
    {"streamid", field_kind::u32, "The StreamID associated with the event, if there is one."},
};
// The StreamID range includes its end: begin 0x10 with end 0x1F covers 16 streams, and equal
// values cover one. The ns column tells apart the two lines of a counter that follows both worlds.
const trace_field_row_t k_active[] = {
    {"pmcg_index", field_kind::u32, "The index of the PMCG that this counter belongs to."},
    {"counter_index", field_kind::u32, "The counter index within the PMCG."},
    {"ns", field_kind::boolean, "Are the StreamIDs non-secure?"},
    {"begin_streamid", field_kind::u32, "The start StreamID to filter on."},
    {"end_incl_streamid", field_kind::u32, "The end inclusive StreamID to filter on."},
    {"event_id", field_kind::u32, "The event ID to filter."},
    {"evcnt", field_kind::u64, "The current count."},
};
const trace_field_row_t k_inactive[] = {{"pmcg_index", field_kind::u32, "The index of the PMCG."}};
// The interrupt column only says that an attempt is going to be made; interrupt_action gives the
// outcome, for instance 2 when it is folded into one that is already pending.
const trace_field_row_t k_overflowed[] = {
    {"pmcg_index", field_kind::u32, "The index of the PMCG that this counter belongs to."},
    {"ssd_ns", field_kind::boolean, "The PMCG is controlled by the Non-secure world."},
    {"counter_index", field_kind::u32, "The counter index within the PMCG."},
    {"already_overflowed", field_kind::boolean, "True if the overflow flag was already set."},
    {"capture", field_kind::boolean, "True if it captured the other counter values."},
    {"interrupt", field_kind::boolean, "True if going to attempt to generate an interrupt."},
    {"interrupt_action", field_kind::enum32, "The interrupt action that is going to occur", &action},
};
const trace_field_row_t k_unsupported[] = {
    {"pmcg_index", field_kind::u32, "The index of the PMCG that this counter belongs to."},
    {"counter_index", field_kind::u32, "The counter index within the PMCG."},
    {"event_id", field_kind::u32, "The unsupported event id."},
};
const trace_field_row_t k_capture[] = {
    {"pmcg_index", field_kind::u32, "The index of the PMCG that the capture occurred on."},
    {"why", field_kind::enum32, "Why did the capture occur?", &why},
};
// The 120 is the same number as in the string_trace_t<120> casts in sources(); keep the two in
// step.
const trace_field_row_t k_commentary[] = {{"commentary", field_kind::string, "The commentary.", nullptr, 120}};

} // namespace

namespace pmcg_sources {
using SMMU::make_row;
// Objects in one source file are initialised in the order they are defined, so the tables and
// value lists have to stay above the rows that use them.
const SMMU::trace_source_row_t irq_config = make_row(
    "pmcg_irq_config", "The interrupt configuration of the Performance Monitor Counter Group (PMCG) changed.",
    k_irq_config);
const SMMU::trace_source_row_t address_out_of_range =
    make_row("warning_MSI_pmcg_address_out_of_range_of_oas",
             "The MSI Address of the Performance Monitor Counter Group (PMCG) is out of range\nof the OAS and so will "
             "be silently truncated.",
             k_out_of_range);
const SMMU::trace_source_row_t merging_interrupts = make_row(
    "pmcg_merging_interrupts",
    "An interrupt was wanted to be generated, but one was already pending so the two were merged together.",
    k_merging);
const SMMU::trace_source_row_t irqen = make_row("pmcg_irqen", "A trace of SMMU_PMCG_IRQ_CTRL.IRQEN.", k_irqen);
const SMMU::trace_source_row_t irqen_ack =
    make_row("pmcg_irqen_ack", "A trace of SMMU_PMCG_IRQ_CTRLACK.IRQEN.", k_irqen);
const SMMU::trace_source_row_t trigger = make_row("pmcg_trigger", "A PMCG counter has been triggered.", k_trigger);
const SMMU::trace_source_row_t active_counter =
    make_row("pmu_active_counter",
             "Traces what active counters are in a PMCG and what streamids it might filter on.\nThose counters that "
             "trace both secure and non-secure StreamIDs or those that are\nnot filtered by StreamID will appear "
             "twice, once for each security world.\nAll active counters for a PMCG are traced one after another.",
             k_active);
const SMMU::trace_source_row_t all_inactive = make_row(
    "pmu_all_counters_in_pmcg_became_inactive", "The PMCG was tracing some events and now is not tracing any.",
    k_inactive);
const SMMU::trace_source_row_t counter_overflowed =
    make_row("pmu_counter_overflowed", "A counter in a particular PMCG overflowed.", k_overflowed);
const SMMU::trace_source_row_t unsupported_event =
    make_row("pmu_counter_configured_to_use_unsupported_event",
             "An enabled counter was configured to use a unsupported event.", k_unsupported);
const SMMU::trace_source_row_t capture =
    make_row("pmu_capture", "For some reason, a capture event occurred.", k_capture);
// This row and the next share the one-column commentary table: the message travels as text, and
// the source name tells which kind of world change it is about.
const SMMU::trace_source_row_t programming_violates_security = make_row(
    "ArchMsg.Warning.pmcg_programming_violates_security",
    "A commentary on potential mis-programming of the PMCG when transitioning\nthe PMCG between non-secure and "
    "secure worlds.  This is under the assumption\nthat a non-secure asynchronous agent could be writing to the "
    "PMCG.\n",
    k_commentary);
const SMMU::trace_source_row_t non_secure_world =
    make_row("ArchMsg.Warning.pmcg_non_secure_world",
             "A commentary on potential mis-programming of the PMCG when transitioning\nthe PMCG from the secure world "
             "to the non-secure.\n",
             k_commentary);
} // namespace pmcg_sources

// Builds a fresh list on each call, pointing at this object's own sources, so the pointers are
// good only while the object lives. The two commentary sources are first cast to their
// string_trace_t<120> part and then converted to the common base like the others.
std::vector<mfw::EventSourceBase*> pmcg_traces_t::sources() {
    return {&irq_config, &address_out_of_range, &merging_interrupts, &irqen, &irqen_ack, &trigger, &active_counter,
            &all_inactive, &counter_overflowed, &unsupported_event, &capture,
            static_cast<SMMU::string_trace_t<120>*>(&programming_violates_security),
            static_cast<SMMU::string_trace_t<120>*>(&non_secure_world)};
}

void pmcg_traces_t::register_trace_sources(mfw::ComponentTrace& trace) {
    // The fields are defined on the first call only, while the loop below runs on every call, so a
    // later call with another trace reuses the same definitions. The flag belongs to this object,
    // and a second pmcg_traces_t defines its own.
    if (!defined_) {
        defined_ = true;
        irq_config.defineFields();
        address_out_of_range.defineFields();
        merging_interrupts.defineFields();
        irqen.defineFields();
        irqen_ack.defineFields();
        trigger.defineFields();
        active_counter.defineFields();
        all_inactive.defineFields();
        counter_overflowed.defineFields();
        unsupported_event.defineFields();
        capture.defineFields();
        programming_violates_security.defineFields();
        non_secure_world.defineFields();
    }
    // Runs after the definitions, so each source already has its columns when the trace receives
    // it. A new source needs an entry in sources() as well as a defineFields call above: with only
    // the first it would be added without columns, with only the second it would not be added at
    // all.
    for (mfw::EventSourceBase* s : sources()) trace.addTraceSource(s);
}

} // namespace smmuv3
