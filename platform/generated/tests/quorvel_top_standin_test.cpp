// The stand-in top factory: its description of the top and the component it builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "mfw/component.h"
#include "mfw/factory.h"
#include "quorvel_top_factory.h"
#include "vrtapi/huve_types.h"

// The tests create the factory through its public function, check the record and parameter table
// it reports, then build a top and look up its ports. SystemC's library expects an sc_main to link
// against; this one returns 0 without running any test, so the tests need another entry point.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

TEST(QuorvelTopStandin, DescribesTheFiveTopParameters) {
    mfw::ComponentFactory* f = new_Quorvel_Top_ComponentFactoryClass();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->getSubcomponentCount(), 1u);
    // With one record, index 0 is the last valid one and index 1 must give null.
    EXPECT_EQ(f->getSubcomponentInfo(1), nullptr);
    const mfw::SubcomponentInfo* self = f->getSubcomponentInfo(0);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->instanceName, "");
    ASSERT_NE(self->targetInfo, nullptr);
    EXPECT_EQ(vrtapi::getText(self->targetInfo->targetName), "Quorvel_Top");
    EXPECT_EQ(vrtapi::getText(self->targetInfo->version), "unreleased");
    EXPECT_EQ(vrtapi::getText(self->targetInfo->description), "Top level component of Quorvel platform model");
    EXPECT_FALSE(self->targetInfo->executesSoftware);

    // The expected values are written out again rather than taken from the factory's table, so a
    // change to a parameter there has to be repeated here.
    struct Row { uint32_t id; const char* name; uint32_t type; int64_t min, max, def; const char* text; };
    const int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    const Row rows[] = {
        {0x10000000u, "diagnostics", vrtapi::HUVE_PARAM_INT, 0, 4, 0, "0"},
        {0x10000001u, "num_clusters", vrtapi::HUVE_PARAM_INT, 1, 2, 2, "2"},
        {0x10000002u, "num_cores", vrtapi::HUVE_PARAM_INT, 1, 2, 2, "2"},
        {0x10000003u, "disable_visualisation", vrtapi::HUVE_PARAM_BOOL, lo, hi, 0, "false"},
        {0x10000004u, "displayController", vrtapi::HUVE_PARAM_INT, 0, 1, 0, "0"},
    };
    // Checked with ASSERT because the loop below reads entries 0 to 4 and must not run on a
    // shorter table.
    ASSERT_EQ(self->parameterCount, 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        const vrtapi::HUVEParameterInfo_t& p = self->parameterInfos[i];
        EXPECT_EQ(p.id, rows[i].id);
        EXPECT_EQ(vrtapi::getText(p.name), rows[i].name);
        EXPECT_EQ(p.dataType, rows[i].type) << rows[i].name;
        EXPECT_EQ(p.isRunTime, 0u);
        EXPECT_EQ(p.minValue, rows[i].min) << rows[i].name;
        EXPECT_EQ(p.maxValue, rows[i].max) << rows[i].name;
        EXPECT_EQ(p.defaultValue, rows[i].def) << rows[i].name;
        EXPECT_EQ(vrtapi::getText(p.defaultString), rows[i].text);
    }
    // Compares pointers: looking up the empty name must return the very record found at index 0,
    // not an equal one. It comes before release(), while the factory is still alive.
    EXPECT_EQ(f->findSubcomponentInfo(""), self);
    f->release();
}

TEST(QuorvelTopStandin, BuildsAnEmptyTopWithItsControlPort) {
    mfw::ComponentFactory* f = new_Quorvel_Top_ComponentFactoryClass();
    // A null context is enough here because this factory's instantiate() never uses it.
    mfw::ComponentBase* top = f->instantiate("Quorvel_Top", nullptr, mfw::Params());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->getName(), "Quorvel_Top");
    mfw::Port* control = top->lookupPort("$control");
    ASSERT_NE(control, nullptr);
    // lookupPort() returns the general Port type, so the cast proves the port really is a control
    // protocol and gives access to its behaviours.
    auto* cp = dynamic_cast<mfw::MFWControlProtocol*>(control);
    ASSERT_NE(cp, nullptr);
    // Nothing is implemented: every life-cycle call is skipped by its caller.
    EXPECT_TRUE(cp->init.isUnbound());
    EXPECT_TRUE(cp->reset.isUnbound());
    // A name that was never published gives null, which shows the top has no such child port.
    EXPECT_EQ(top->lookupPort("css"), nullptr);
    // The component and the factory are freed separately, since release() deletes only the
    // factory.
    delete top;
    f->release();
}
