// The register handler's warning and report sources as a trace plugin finds them in the
// component's trace set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hln310/ocm.h"
#include "hln310/register_handler.h"
#include "mesh_trace_log.h"
#include "mfw/component_trace.h"

using namespace HLN310Interconnect;

// Registers the handler's trace sources in a component trace set and compares what a plugin can
// query there with literal tables: names, descriptions, fields and value names. Later tests define
// one source without a set and fire two sources, decoding the records with TraceLog. For the
// handler's sources registerTraceSources has to come first, since they take their fields there.
// TraceLog works out its field mask in its constructor, so it must be made after the fields exist.
TEST(MeshTrace, SixteenSourcesWithTheirFieldsInTableOrder) {
    hln310_register_handler handler;
    handler.traces.eventSmpMode.setName("mesh.smp"); // a name set before registration stays
    mfw::ComponentTrace set("mesh", nullptr);
    handler.registerTraceSources(set);
    // The table below has sixteen rows with distinct names, all looked up in the set, so this
    // count leaves no room for a source the table lacks.
    EXPECT_EQ(set.getNumOfTraceSources(), 16u);
    EXPECT_EQ(set.getNumOfHiddenTraceSources(), 0u);
    // Each source's name and display description, and its fields in record order: name, size (a
    // text's capacity) and description, as trace plugins read them.
    struct Field {
        std::string name;
        // For a number this is its byte width, such as 8 for ADDRESS; for a text it is the
        // capacity, such as 1024 for MMAP in the RNSAM map.
        unsigned size;
        std::string description;
    };
    const struct {
        // Points at the handler's own member, so the lookup by name can be checked for identity
        // and not just for a matching text.
        mfw::EventSourceBase* source;
        const char* name;
        // Compared character for character. The names inside %{...} are field names of the same
        // row, so renaming a field means changing both places.
        const char* description;
        // Position counts: entry i is compared with getField(i), the same order in which TraceLog
        // collects the values. An empty list means the source fires without fields.
        std::vector<Field> fields;
    } cases[] = {
        {&handler.traces.invalidTargetNode, "Warning.RNSAM_target_id not matching target type",
         "DISPLAY The node type (%{NODE_TYPE}) of node_id %{NODEID} does not matches with target_type "
         "%{TARGET_TYPE} specified in non_hash_region register.",
         {{"NODE_TYPE", 4, "Node type of node id specified in non_hash_tgt register."},
          {"NODEID", 4, "Node Id specified in non_hash_tgt register."},
          {"TARGET_TYPE", 4, "Target Type specified in non_hash_region register."}}},
        {&handler.traces.hashTargetAlreadyUsed, "Warning.RNSAM_target_id already used",
         "DISPLAY The node_id %{NODEID} of type %{NODE_TYPE}is already part of a different cache group.",
         {{"NODEID", 4, "Node Id specified in target register."},
          {"NODE_TYPE", 4, "Node type of node id specified in non_hash_tgt register."}}},
        {&handler.traces.rnsamMemoryMap, "RNSAM_Memory_Map", "DISPLAY Memory Map of RNSAM %{MMAP}.",
         {{"MMAP", 1024, "memory map of hln310 rnsam."}}},
        {&handler.traces.hnfsamMemoryMap, "HNFSAM_Memory_Map", "DISPLAY Memory Map of HNF%{HNF_INDEX} %{MMAP}.",
         {{"HNF_INDEX", 4, "Index of HNF."}, {"MMAP", 512, "memory map of hln310 hnfsam."}}},
        {&handler.traces.ocmRegionMap, "OCM_Regions", "DISPLAY Regions configured as OCM %{REGIONS}",
         {{"REGIONS", 512, "memory regions allocated to OCM"}}},
        {&handler.traces.rnsamNotUnique, "Warning.RNSAM_Not_Unique",
         "DISPLAY RNSAM configuration should be same for all masters. The RNSAM for master %{INDEX} is different.",
         {{"INDEX", 8, "Index of RN component. Index starts with RNFs and then the RNIs."}}},
        {&handler.traces.invalidScgCount, "Warning.scg_hnf_count not valid",
         "DISPLAY The number of HNF (%{SCG_HNF_COUNT}) in scg region (%{SCG_REGION_NUM}) is not a power of 2.",
         {{"SCG_REGION_NUM", 4, "System Cache Group region number."},
          {"SCG_HNF_COUNT", 4, "Number of HNF configured for the group."}}},
        {&handler.traces.hnfMultipleScgGroup, "Warning.HNF_part_of_multiple_system_cache_group",
         "DISPLAY HNF node HNF%{NODE_INDEX} should not be a member in multiple SCG.",
         {{"NODE_INDEX", 4, "HNF Node index which is part of multiple system cache group."}}},
        {&handler.traces.cacheGroupHashing, "Warning.Hashing_enabled_for_cache_group",
         "DISPLAY The SCG group (which contains HNF%{HNF_INDEX}) has different SNF default ports in member HNFs "
         "which is not supported",
         {{"HNF_INDEX", 4, "HNF Node index which is part of system cache group."}}},
        {&handler.traces.targetHnf, "RNSAM_Target_HNF", "DISPLAY The target HNF for address (%{ADDRESS}) is (%{HNF_NUM}).",
         {{"ADDRESS", 8, "Transaction Address."}, {"HNF_NUM", 4, "HNF Node Index to which the transaction is routed."}}},
        {&handler.traces.rnsamAndCxrasamMismatch, "Warning.rnsam_and_cxrasam_mismatch",
         "DISPLAY RNSAM and CXRASAM address regions don't match. You may need to review its configuration", {}},
        {&handler.traces.eventUpstream, "event_propagation_upstream",
         "DISPLAY Event changed in the upstream state: %{STATE}.", {{"STATE", 4, "State being transmitted."}}},
        {&handler.traces.eventDownstream, "event_propagation_downstream",
         "DISPLAY Event changed in the downstream port: %{PORT} link: %{LINK} state: %{STATE}.",
         {{"PORT", 4, "Activated port."}, {"LINK", 4, "Target link."}, {"STATE", 4, "State being transmitted."}}},
        {&handler.traces.addMemoryRegion, "trace_add_memory_region",
         "DISPLAY Add new memory region type %{TYPE}, range start : %{START}, and end: %{END}.",
         {{"TYPE", 4, "Node type."},
          {"START", 8, "Start address of the memory region."},
          {"END", 8, "End address of the memory region."}}},
        {&handler.traces.addCxraMemoryRegion, "trace_add_cxra_memory_region",
         "DISPLAY Add new CXRASAM memory region haid %{HAID}, range start : %{START}, and end: %{END}.",
         {{"HAID", 4, "Memory region target HAID"},
          {"START", 8, "Start address of the memory region."},
          {"END", 8, "End address of the memory region."}}},
        {&handler.traces.eventSmpMode, "mesh.smp", "DISPLAY Event not propagated SMP not enabled.", {}},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.source->getName(), c.name);
        // The set must hand back the very object the handler fires; a callback registered on a
        // copy would see nothing.
        EXPECT_EQ(set.getTraceSourceByName(c.name), c.source) << c.name;
        EXPECT_STREQ(c.source->getDescription(), c.description) << c.name;
        // Stops the test on a mismatch, because the loop below indexes the source's fields by the
        // expected count.
        ASSERT_EQ(c.source->getNumFields(), c.fields.size()) << c.name;
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            const auto* f = c.source->getField(uint32_t(i));
            EXPECT_EQ(std::string(f->getName()), c.fields[i].name) << c.name;
            // A text reports size 0 and keeps its capacity in getMaxSize(), so the larger of the
            // two gives the table's figure for either sort of field.
            EXPECT_EQ(std::max<unsigned>(f->getSize(), f->getMaxSize()), c.fields[i].size) << c.name << " " << f->getName();
            EXPECT_EQ(std::string(f->getDescription()), c.fields[i].description) << c.name << " " << f->getName();
        }
    }
    // Value names of the enumerations.
    const auto* nodeType = handler.traces.invalidTargetNode.getField(0);
    // Values 0 to 22 make 23 names; a second name for 22 would raise the count or replace
    // INVALID_NODE, which the next check pins.
    EXPECT_EQ(nodeType->getNumEnumValues(), 23u) << "MAX_NODES shares 22 and is not added";
    EXPECT_STREQ(nodeType->getEnumName(22), "INVALID_NODE");
    EXPECT_STREQ(nodeType->getEnumName(1), "HNF_NODE");
    // Field 2 is TARGET_TYPE, which carries node type names just as NODE_TYPE in field 0 does.
    EXPECT_STREQ(handler.traces.invalidTargetNode.getField(2)->getEnumName(0), "XP_NODE");
    // The region type has its own value names: 1 reads as HNF_NODE in NODE_TYPE but as "HNI Memory
    // Region" here.
    EXPECT_STREQ(handler.traces.addMemoryRegion.getField(0)->getEnumName(3),
                 "Reserved value, thus returning a invalid node type");
    EXPECT_STREQ(handler.traces.addMemoryRegion.getField(0)->getEnumName(1), "HNI Memory Region");
}

// A source defined on its own gets the name, description and fields registration gives it.
TEST(MeshTrace, DefineSourceGivesTheTablesDefinition) {
    hln310_register_handler handler;
    mfw::ComponentTrace set("mesh", nullptr);
    handler.registerTraceSources(set);
    // Belongs to no handler and no set, so what it reports afterwards can come from defineSource()
    // alone.
    MeshTraceSources::trace_target_hnf_t alone;
    alone.defineSource();
    // Both sides become std::string so that the texts are compared and not the pointers.
    EXPECT_EQ(std::string(alone.getName()), std::string(handler.traces.targetHnf.getName()));
    EXPECT_EQ(std::string(alone.getDescription()), std::string(handler.traces.targetHnf.getDescription()));
    ASSERT_EQ(alone.getNumFields(), handler.traces.targetHnf.getNumFields());
    // Pins the count as well as the match above: two sources without fields would agree with each
    // other and leave the loop with nothing to check.
    ASSERT_EQ(alone.getNumFields(), 2u);
    for (unsigned f = 0; f < alone.getNumFields(); ++f)
        EXPECT_EQ(std::string(alone.getField(f)->getName()), std::string(handler.traces.targetHnf.getField(f)->getName()));
}

// The one-field fire and the 64-bit-and-32-bit fire deliver their values in field order.
TEST(MeshTrace, NamedFiresDeliverTheirFields) {
    hln310_register_handler handler;
    mfw::ComponentTrace set("mesh", nullptr);
    handler.registerTraceSources(set);
    // Made after registration. With one field the mask is 1; before the fields existed it would be
    // 0 and the log would have asked for no field.
    TraceLog hashing(handler.traces.cacheGroupHashing);
    // The top bit is set, so a sign-extended value would show up as 0xfffffffffedcba98.
    fire_trace_event_u32(handler.traces.cacheGroupHashing, 0xfedcba98u);
    ASSERT_EQ(hashing.size(), 1u);
    EXPECT_EQ(hashing.last().numbers, std::vector<uint64_t>{0xfedcba98u});

    // Its access trace has its fields without a registration call here, unlike the handler's
    // sources.
    simple_ocm ocm;
    TraceLog access(ocm.ocmAccessTrace);
    // The first value needs more than 32 bits: cut to a word it would arrive as 0x56789abc. The
    // differing widths also show that each field is read at its own offset.
    ocm.ocmAccessTrace.fireU64U32(0x123456789abcull, 0x40u);
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access.last().numbers, (std::vector<uint64_t>{0x123456789abcull, 0x40u}));
}
