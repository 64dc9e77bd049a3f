// The register handler's warning and report sources as a trace plugin finds them in the
// component's trace set.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hln310/register_handler.h"
#include "mfw/component_trace.h"

using namespace HLN310Interconnect;

TEST(MeshTrace, SixteenSourcesWithTheirFieldsInTableOrder) {
    hln310_register_handler handler;
    handler.traces.eventSmpMode.setName("mesh.smp"); // a name set before registration stays
    mfw::ComponentTrace set("mesh", nullptr);
    handler.registerTraceSources(set);
    EXPECT_EQ(set.getNumOfTraceSources(), 16u);
    EXPECT_EQ(set.getNumOfHiddenTraceSources(), 0u);
    // name, size and kind of each field in record order ("t" a text of the given capacity).
    const struct {
        mfw::EventSourceBase* source;
        const char* name;
        std::vector<std::pair<std::string, unsigned>> fields;
    } cases[] = {
        {&handler.traces.invalidTargetNode, "Warning.RNSAM_target_id not matching target type",
         {{"NODE_TYPE", 4}, {"NODEID", 4}, {"TARGET_TYPE", 4}}},
        {&handler.traces.hashTargetAlreadyUsed, "Warning.RNSAM_target_id already used", {{"NODEID", 4}, {"NODE_TYPE", 4}}},
        {&handler.traces.rnsamMemoryMap, "RNSAM_Memory_Map", {{"MMAP", 1024}}},
        {&handler.traces.hnfsamMemoryMap, "HNFSAM_Memory_Map", {{"HNF_INDEX", 4}, {"MMAP", 512}}},
        {&handler.traces.ocmRegionMap, "OCM_Regions", {{"REGIONS", 512}}},
        {&handler.traces.rnsamNotUnique, "Warning.RNSAM_Not_Unique", {{"INDEX", 8}}},
        {&handler.traces.invalidScgCount, "Warning.scg_hnf_count not valid", {{"SCG_REGION_NUM", 4}, {"SCG_HNF_COUNT", 4}}},
        {&handler.traces.hnfMultipleScgGroup, "Warning.HNF_part_of_multiple_system_cache_group", {{"NODE_INDEX", 4}}},
        {&handler.traces.cacheGroupHashing, "Warning.Hashing_enabled_for_cache_group", {{"HNF_INDEX", 4}}},
        {&handler.traces.targetHnf, "RNSAM_Target_HNF", {{"ADDRESS", 8}, {"HNF_NUM", 4}}},
        {&handler.traces.rnsamAndCxrasamMismatch, "Warning.rnsam_and_cxrasam_mismatch", {}},
        {&handler.traces.eventUpstream, "event_propagation_upstream", {{"STATE", 4}}},
        {&handler.traces.eventDownstream, "event_propagation_downstream", {{"PORT", 4}, {"LINK", 4}, {"STATE", 4}}},
        {&handler.traces.addMemoryRegion, "trace_add_memory_region", {{"TYPE", 4}, {"START", 8}, {"END", 8}}},
        {&handler.traces.addCxraMemoryRegion, "trace_add_cxra_memory_region", {{"HAID", 4}, {"START", 8}, {"END", 8}}},
        {&handler.traces.eventSmpMode, "mesh.smp", {}},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.source->getName(), c.name);
        EXPECT_EQ(set.getTraceSourceByName(c.name), c.source) << c.name;
        EXPECT_EQ(std::string(c.source->getDescription()).rfind("DISPLAY ", 0), 0u) << c.name;
        ASSERT_EQ(c.source->getNumFields(), c.fields.size()) << c.name;
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            const auto* f = c.source->getField(uint32_t(i));
            EXPECT_EQ(std::string(f->getName()), c.fields[i].first) << c.name;
            EXPECT_EQ(std::max<unsigned>(f->getSize(), f->getMaxSize()), c.fields[i].second) << c.name << " " << f->getName();
        }
    }
    EXPECT_STREQ(handler.traces.eventSmpMode.getDescription(), "DISPLAY Event not propagated SMP not enabled.");
    EXPECT_STREQ(handler.traces.targetHnf.getDescription(),
                 "DISPLAY The target HNF for address (%{ADDRESS}) is (%{HNF_NUM}).");
    // Value names of the enumerations.
    const auto* nodeType = handler.traces.invalidTargetNode.getField(0);
    EXPECT_EQ(nodeType->getNumEnumValues(), 23u) << "MAX_NODES shares 22 and is not added";
    EXPECT_STREQ(nodeType->getEnumName(22), "INVALID_NODE");
    EXPECT_STREQ(nodeType->getEnumName(1), "HNF_NODE");
    EXPECT_STREQ(handler.traces.invalidTargetNode.getField(2)->getEnumName(0), "XP_NODE");
    EXPECT_STREQ(handler.traces.addMemoryRegion.getField(0)->getEnumName(3),
                 "Reserved value, thus returning a invalid node type");
    EXPECT_STREQ(handler.traces.addMemoryRegion.getField(0)->getEnumName(1), "HNI Memory Region");
}
