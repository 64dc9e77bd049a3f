// The register handler's sixteen warning and report sources: eight warnings about programming
// software got inconsistent, eight reports (address maps, target HN-F, new regions, event
// propagation). Names, descriptions and fields come from one table, in registration order.
#pragma once

#include <cstdint>

#include "mfw/component_trace.h"
#include "mfw/trace_source.h"

namespace HLN310Interconnect {

// Defines source `index` of the table on s: name and description where unset, then its fields.
void defineMeshTraceSource(trace_source_details::base& fields, mfw::EventSourceBase& s, unsigned index);

// Fires a source of one 32-bit field.
template <class Source>
void fire_trace_event_u32(Source& source, uint32_t value) {
    source.fire(value);
}

template <unsigned Index, class Signature>
struct mesh_trace_t : trace_source_t<Signature> {
    static constexpr unsigned kIndex = Index;
    // Name and description where unset, then the fields.
    void defineSource() { defineMeshTraceSource(*this, *this, Index); }
    void defineFields() override { defineSource(); }
};

using MeshMapText = trace_fixed_length_string<1024>;
using MeshShortText = trace_fixed_length_string<512>;

struct MeshTraceSources {
    // Values of the region-type field of "trace_add_memory_region".
    enum RnfSamNodeType : uint32_t { HNF_REGION = 0, HNI_REGION = 1, CXRA_REGION = 2, RESERVED_REGION = 3 };

    using trace_invalid_target_node_t = mesh_trace_t<0, void(uint32_t, uint32_t, uint32_t)>;
    using trace_hash_target_already_used_t = mesh_trace_t<1, void(uint32_t, uint32_t)>;
    using trace_rnsam_memory_map_t = mesh_trace_t<2, void(MeshMapText)>;
    using trace_hnfsam_memory_map_t = mesh_trace_t<3, void(uint32_t, MeshShortText)>;
    using trace_ocm_region_map_t = mesh_trace_t<4, void(MeshShortText)>;
    using trace_rnsam_not_unique_t = mesh_trace_t<5, void(uint64_t)>;
    using trace_invalid_scg_count_t = mesh_trace_t<6, void(uint32_t, uint32_t)>;
    using trace_hnf_multiple_scg_group_t = mesh_trace_t<7, void(uint32_t)>;
    using trace_cache_group_hashing_t = mesh_trace_t<8, void(uint32_t)>;
    using trace_target_hnf_t = mesh_trace_t<9, void(uint64_t, uint32_t)>;
    using trace_rnsam_and_cxrasam_mismatch_t = mesh_trace_t<10, void()>;
    using trace_event_upstream_t = mesh_trace_t<11, void(uint32_t)>;
    using trace_event_downstream_t = mesh_trace_t<12, void(uint32_t, uint32_t, uint32_t)>;
    using trace_add_memory_region_t = mesh_trace_t<13, void(uint32_t, uint64_t, uint64_t)>;
    using trace_add_cxra_memory_region_t = mesh_trace_t<14, void(uint32_t, uint64_t, uint64_t)>;
    using trace_event_smp_mode_t = mesh_trace_t<15, void()>;

    trace_invalid_target_node_t invalidTargetNode;
    trace_hash_target_already_used_t hashTargetAlreadyUsed;
    trace_rnsam_memory_map_t rnsamMemoryMap;
    trace_hnfsam_memory_map_t hnfsamMemoryMap;
    trace_ocm_region_map_t ocmRegionMap;
    trace_rnsam_not_unique_t rnsamNotUnique;
    trace_invalid_scg_count_t invalidScgCount;
    trace_hnf_multiple_scg_group_t hnfMultipleScgGroup;
    trace_cache_group_hashing_t cacheGroupHashing;
    trace_target_hnf_t targetHnf;
    trace_rnsam_and_cxrasam_mismatch_t rnsamAndCxrasamMismatch;
    trace_event_upstream_t eventUpstream;
    trace_event_downstream_t eventDownstream;
    trace_add_memory_region_t addMemoryRegion;
    trace_add_cxra_memory_region_t addCxraMemoryRegion;
    trace_event_smp_mode_t eventSmpMode;

    // Defines every source and adds it to the set as a visible source, in table order.
    void registerAll(mfw::ComponentTrace& set);
    static constexpr unsigned kCount = 16;
    // Active, after settling a state not yet resolved.
    static bool active(mfw::EventSourceBase& s) { return s.isActive() || s.isBypassActive(); }
};

} // namespace HLN310Interconnect
