/*
 * Gives the mesh trace sources their names, descriptions and typed fields from one constant table,
 * and adds them to a component's trace set. defineMeshTraceSource picks a row by index and turns
 * each field's kind into the matching addField call, while registerAll has each source define
 * itself before it is added. The descriptions are display templates whose %{NAME} parts match the
 * row's field names, so a field renamed in one place must be renamed in the other. The table is
 * constant, so no state is kept here between calls.
 */
#include "hln310/mesh_trace.h"

#include "hln310/node_type.h"

namespace HLN310Interconnect {

namespace {

// Chooses the addField call in defineMeshTraceSource. The number in U4 and U8 is the size passed,
// the one in the text kinds is the last argument, and both enum kinds are passed as 4 bytes with
// named values.
enum FieldKind : uint8_t { U4, U8, NodeTypeEnum, RegionTypeEnum, Text1024, Text512 };

struct FieldRow {
    const char* name;
    FieldKind kind;
    const char* description;
};

// count says how many of the three field slots are used. The others are zero-initialised with a
// null name, so a loop over the fields must stop at count.
struct SourceRow {
    const char* name;
    const char* description;
    FieldRow fields[3];
    unsigned count;
};

// A row's position is the index given to defineMeshTraceSource, and the rows stand in the order in
// which registerAll lists the sources. Moving a row gives a source another one's text and fields.
// Having fewer rows than kCount would leave null names at the end, and a row has room for three
// fields at most.
const SourceRow kSources[MeshTraceSources::kCount] = {
    {"Warning.RNSAM_target_id not matching target type",
     "DISPLAY The node type (%{NODE_TYPE}) of node_id %{NODEID} does not matches with target_type %{TARGET_TYPE} "
     "specified in non_hash_region register.",
     {{"NODE_TYPE", NodeTypeEnum, "Node type of node id specified in non_hash_tgt register."},
      {"NODEID", U4, "Node Id specified in non_hash_tgt register."},
      {"TARGET_TYPE", NodeTypeEnum, "Target Type specified in non_hash_region register."}},
     3},
    {"Warning.RNSAM_target_id already used",
     "DISPLAY The node_id %{NODEID} of type %{NODE_TYPE}is already part of a different cache group.",
     {{"NODEID", U4, "Node Id specified in target register."},
      {"NODE_TYPE", NodeTypeEnum, "Node type of node id specified in non_hash_tgt register."}},
     2},
    {"RNSAM_Memory_Map", "DISPLAY Memory Map of RNSAM %{MMAP}.", {{"MMAP", Text1024, "memory map of hln310 rnsam."}}, 1},
    {"HNFSAM_Memory_Map", "DISPLAY Memory Map of HNF%{HNF_INDEX} %{MMAP}.",
     {{"HNF_INDEX", U4, "Index of HNF."}, {"MMAP", Text512, "memory map of hln310 hnfsam."}},
     2},
    {"OCM_Regions", "DISPLAY Regions configured as OCM %{REGIONS}", {{"REGIONS", Text512, "memory regions allocated to OCM"}}, 1},
    {"Warning.RNSAM_Not_Unique",
     "DISPLAY RNSAM configuration should be same for all masters. The RNSAM for master %{INDEX} is different.",
     {{"INDEX", U8, "Index of RN component. Index starts with RNFs and then the RNIs."}},
     1},
    {"Warning.scg_hnf_count not valid",
     "DISPLAY The number of HNF (%{SCG_HNF_COUNT}) in scg region (%{SCG_REGION_NUM}) is not a power of 2.",
     {{"SCG_REGION_NUM", U4, "System Cache Group region number."},
      {"SCG_HNF_COUNT", U4, "Number of HNF configured for the group."}},
     2},
    {"Warning.HNF_part_of_multiple_system_cache_group",
     "DISPLAY HNF node HNF%{NODE_INDEX} should not be a member in multiple SCG.",
     {{"NODE_INDEX", U4, "HNF Node index which is part of multiple system cache group."}},
     1},
    {"Warning.Hashing_enabled_for_cache_group",
     "DISPLAY The SCG group (which contains HNF%{HNF_INDEX}) has different SNF default ports in member HNFs which is "
     "not supported",
     {{"HNF_INDEX", U4, "HNF Node index which is part of system cache group."}},
     1},
    {"RNSAM_Target_HNF", "DISPLAY The target HNF for address (%{ADDRESS}) is (%{HNF_NUM}).",
     {{"ADDRESS", U8, "Transaction Address."}, {"HNF_NUM", U4, "HNF Node Index to which the transaction is routed."}},
     2},
    {"Warning.rnsam_and_cxrasam_mismatch",
     "DISPLAY RNSAM and CXRASAM address regions don't match. You may need to review its configuration",
     {},
     0},
    {"event_propagation_upstream", "DISPLAY Event changed in the upstream state: %{STATE}.",
     {{"STATE", U4, "State being transmitted."}},
     1},
    {"event_propagation_downstream", "DISPLAY Event changed in the downstream port: %{PORT} link: %{LINK} state: %{STATE}.",
     {{"PORT", U4, "Activated port."}, {"LINK", U4, "Target link."}, {"STATE", U4, "State being transmitted."}},
     3},
    {"trace_add_memory_region", "DISPLAY Add new memory region type %{TYPE}, range start : %{START}, and end: %{END}.",
     {{"TYPE", RegionTypeEnum, "Node type."},
      {"START", U8, "Start address of the memory region."},
      {"END", U8, "End address of the memory region."}},
     3},
    {"trace_add_cxra_memory_region",
     "DISPLAY Add new CXRASAM memory region haid %{HAID}, range start : %{START}, and end: %{END}.",
     {{"HAID", U4, "Memory region target HAID"},
      {"START", U8, "Start address of the memory region."},
      {"END", U8, "End address of the memory region."}},
     3},
    {"Warning.event_smp_mode", "DISPLAY Event not propagated SMP not enabled.", {}, 0},
};

// Names for region type values 0 to 3, in order. A further value needs its name here and a higher
// bound in the loop that adds them.
const char* const kRegionTypeNames[] = {"HNF Memory Region", "HNI Memory Region", "CXRA Memory Region",
                                        "Reserved value, thus returning a invalid node type"};

} // namespace

void defineMeshTraceSource(trace_source_details::base& fields, mfw::EventSourceBase& s, unsigned index) {
    // An index past the table leaves the source untouched.
    if (index >= MeshTraceSources::kCount)
        return;
    const SourceRow& row = kSources[index];
    // A name or description that is already set is kept; the table fills in only empty ones.
    if (!*s.getName())
        s.setName(row.name);
    if (!*s.getDescription())
        s.setDescription(row.description);
    for (unsigned f = 0; f < row.count; ++f) {
        const FieldRow& field = row.fields[f];
        // Made afresh for each field, so values added for one enum do not carry over to the next:
        // NODE_TYPE and TARGET_TYPE in the first row each get their own full list.
        TraceEnumDescription d(field.description);
        switch (field.kind) {
        case U4: fields.addField(&s, field.name, d, 0, 4); break;
        case U8: fields.addField(&s, field.name, d, 0, 8); break;
        case NodeTypeEnum:
            // 0..22 are named; the table's 24th name ("MAX_NODES") shares 22 and is not added.
            for (uint32_t v = 0; v <= INVALID_NODE; ++v)
                d.addValue(v, nodeTypeName(v));
            fields.addField(&s, field.name, d, 0, 4);
            break;
        case RegionTypeEnum:
            for (uint32_t v = 0; v < 4; ++v)
                d.addValue(v, kRegionTypeNames[v]);
            fields.addField(&s, field.name, d, 0, 4);
            break;
        case Text1024: fields.addField(&s, field.name, d, 5, 0, 1024); break;
        case Text512: fields.addField(&s, field.name, d, 5, 0, 512); break;
        }
    }
}

namespace {
// The comma fold runs left to right, and in each pair defineSource comes before addTraceSource, so
// a source is defined before the set sees it.
template <class... S>
void defineAndAdd(mfw::ComponentTrace& set, S&... sources) {
    ((sources.defineSource(), set.addTraceSource(&sources)), ...);
}
} // namespace

// The set is handed the addresses of this object's own members, so the object must live as long as
// the set uses them.
void MeshTraceSources::registerAll(mfw::ComponentTrace& set) {
    defineAndAdd(set, invalidTargetNode, hashTargetAlreadyUsed, rnsamMemoryMap, hnfsamMemoryMap, ocmRegionMap,
                 rnsamNotUnique, invalidScgCount, hnfMultipleScgGroup, cacheGroupHashing, targetHnf,
                 rnsamAndCxrasamMismatch, eventUpstream, eventDownstream, addMemoryRegion, addCxraMemoryRegion,
                 eventSmpMode);
}

} // namespace HLN310Interconnect
