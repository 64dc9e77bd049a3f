/*
 * Checks the store that collects CPI definitions: what it refuses, how lookups match, and how one
 * store is merged into another. Definitions go in one by one and are checked against those already
 * there, so the order of the calls decides what is accepted. Two definitions can clash only where
 * their instruction sets and CPU types overlap, and "*" overlaps with any of them. Refusals show
 * as a false result plus text on standard error, so the tests compare both and then look at the
 * store's contents.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cpiperclass/definition_store.h"

namespace {

using namespace CPIPerClass;

// The tail shared by the messages about unknown CPU types. It starts with the quote that closes
// the type's name, so an expected text is built as the opening part, the name and then this.
const std::string kUnknownCpu = "' (Any user defined CPU Types must be defined before use)\n";

// Adds a class with defaults that suit most cases: set V64, any CPU type and no prohibited pairs.
// A case thus spells out only the argument it is about.
bool addClass(CpiDefinitionStore& s, const std::string& name, uint32_t mask, uint32_t value,
              std::vector<ProhibitedPair> prohibited = {}, const std::string& iset = "V64",
              const std::string& cpu = "*") {
    return s.DefineClass(name, mask, value, prohibited, iset, cpu, true, 4);
}

// Each case runs its steps on a fresh store; the last step's result and everything the steps
// wrote to standard error are checked, and the store's sizes after them.
TEST(CpiDefinitionStore, EveryDefinitionIsCheckedBeforeItIsStored) {
    // The steps are joined with &&, so the first refusal ends the case, and the class count tells
    // how far it got. The mask checks work on bits: 0x1F & 0xF0 is 0x10 and not 0x1F, so that
    // value is refused, and a prohibited mask of 0x18 shares bit 0x10 with the mask 0xF0.
    const struct {
        const char* what;
        std::function<bool(CpiDefinitionStore&)> steps;
        bool accepted;
        std::string err;
        size_t classes;
    } cases[] = {
        {"a CPU type defined only later",
         [](auto& s) { return addClass(s, "Loads", 0xF0, 0x10, {}, "V64", "MyCore") && s.DefineCpuType("MyCore", {"V64"}); },
         false, "Unknown Cpu Type: 'MyCore" + kUnknownCpu, 0},
        {"a built-in CPU type", [](auto& s) { return addClass(s, "Loads", 0xF0, 0x10, {}, "V64", "IRX470"); }, true, "", 1},
        {"a defined CPU type",
         [](auto& s) { return s.DefineCpuType("MyCore", {"V64", "*"}) && addClass(s, "Loads", 0xF0, 0x10, {}, "V64", "MyCore"); },
         true, "", 1},
        {"a value outside the mask", [](auto& s) { return addClass(s, "Loads", 0xF0, 0x1F); }, false,
         "ERROR: The Value isn't masked by the Mask\n", 0},
        {"a prohibited value outside its mask", [](auto& s) { return addClass(s, "Loads", 0xF0, 0x10, {{0x0F, 0x10}}); },
         false, "ERROR: The prohibited value isn't masked by the prohibited mask\n", 0},
        {"a prohibited mask sharing bits", [](auto& s) { return addClass(s, "Loads", 0xF0, 0x10, {{0x18, 0x08}}); },
         false, "ERROR: The Value Mask and Prohibited Mask have bits in common.\n", 0},
        {"one name in two specific sets",
         [](auto& s) { return addClass(s, "Loads", 0xF0, 0x10) && addClass(s, "Loads", 0xF0, 0x10, {}, "V32"); }, true,
         "", 2},
        {"the name again for any set",
         [](auto& s) {
             // V64 and V32 do not overlap, so the name may be used in both. The third use is for
             // any set and meets both. Its value 0x20 differs from theirs, so only the name can be
             // the cause, and the count of 2 shows that the first two were accepted.
             return addClass(s, "Loads", 0xF0, 0x10) && addClass(s, "Loads", 0xF0, 0x10, {}, "V32") &&
                    addClass(s, "Loads", 0xF0, 0x20, {}, "*");
         },
         false, "ERROR: The same name \"Loads\" is used within the same instruction set and CPU type.\n", 2},
        {"the same encoding with the pairs in another order",
         [](auto& s) {
             // The names differ, so this gets past the name check and fails on the encoding. The
             // pairs must compare equal in any order, and "*" overlaps with V64. With fewer pairs,
             // as in the next case, the encoding counts as different.
             return addClass(s, "A", 0xF0, 0x10, {{0x1, 0x1}, {0x2, 0x0}}) &&
                    addClass(s, "B", 0xF0, 0x10, {{0x2, 0x0}, {0x1, 0x1}}, "*");
         },
         false,
         "Error: Instruction class \"B\" has the same encoding as \"A\" for the same instruction set and cpu type.\n",
         1},
        {"the same encoding with fewer pairs",
         [](auto& s) { return addClass(s, "A", 0xF0, 0x10, {{0x1, 0x1}}) && addClass(s, "B", 0xF0, 0x10, {}, "*"); },
         true, "", 2},
        {"a mix-in named like a class",
         [](auto& s) { return addClass(s, "Loads", 0xF0, 0x10) && s.DefineMixIn("Loads", 0x100, 0x100, "_c"); }, false,
         "ERROR: The same name \"Loads\" is used for a Mix-In as already exists.\n", 1},
        {"a class named like a mix-in",
         [](auto& s) { return s.DefineMixIn("Cond", 0x100, 0x100, "_c") && addClass(s, "Cond", 0xF0, 0x10); }, false,
         "ERROR: The same name \"Cond\" is used within the same instruction set and CPU type.\n", 0},
        {"a mix-in value outside its mask", [](auto& s) { return s.DefineMixIn("Cond", 0x100, 0x300, "_c"); }, false,
         "ERROR: The Value isn't masked by the Mask\n", 0},
        {"a group named like a class",
         [](auto& s) { return addClass(s, "Loads", 0xF0, 0x10) && s.DefineGroup("Loads", {"X"}, "*", "*", {}); }, false,
         "ERROR: The same name \"Loads\" is used within the same instruction set and CPU type.\n", 1},
        {"MapCpu to any", [](auto& s) { return s.MapCpu("top.cpu*", "*"); }, false,
         "ERROR: Nonsense to MapCPU to * (any) CPU\n", 0},
        {"MapCpu to an undefined type", [](auto& s) { return s.MapCpu("top.cpu*", "Nope"); }, false,
         "Unknown Cpu Type: 'Nope" + kUnknownCpu, 0},
        {"a second definition of a CPU type, and one of a built-in name",
         [](auto& s) {
             // Defining a CPU type again is accepted, even for a built-in name, unlike classes,
             // groups and mix-ins, whose names may not clash.
             return s.DefineCpuType("MyCore", {"V64"}) && s.DefineCpuType("MyCore", {"V32"}) &&
                    s.DefineCpuType("IRX470", {"P32"});
         },
         true, "", 0},
        {"a CPU type with an invalid set", [](auto& s) { return s.DefineCpuType("MyCore", {"V64", "V65"}); }, false,
         "Unknown Instruction Set : 'V65'\n", 0},
        {"CPIs for a missing class, twice",
         [](auto& s) { return s.DefineCpi("Nothing", "V64", "*", 2) && s.DefineCpi("Nothing", "V64", "*", 3); }, true,
         "", 0},
        {"a default for an invalid set", [](auto& s) { return s.AddDefault("X", "*", 1); }, false,
         "Unknown Instruction Set : 'X'\n", 0},
    };
    for (const auto& c : cases) {
        // A new store for each case, because names left over from another case would cause clashes
        // of their own.
        CpiDefinitionStore s;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.steps(s), c.accepted) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
        EXPECT_EQ(s.classes.size(), c.classes) << c.what;
        // Classes, groups and mix-ins each have one entry in names. The sum must hold after a
        // refusal too, so a rejected definition may not leave its name behind. CPU types, CPIs,
        // defaults and mappings add no name.
        EXPECT_EQ(s.names.size(), s.classes.size() + s.groups.size() + s.mixIns.size()) << c.what;
    }
}

TEST(CpiDefinitionStore, LookupsFindTheFirstCompatibleDefinition) {
    CpiDefinitionStore s;
    ASSERT_TRUE(addClass(s, "Loads", 0xF0, 0x10, {}, "*", "*"));
    // Neither Stores nor Cond is defined in this store, yet the group is accepted: its members are
    // kept as plain names and not looked up at this point.
    ASSERT_TRUE(s.DefineGroup("Memory", {"Loads", "Stores"}, "V64", "IRX470", {"Cond"}));
    ClassDefinition c;
    // The class was stored for any set and any CPU type, so a specific request finds it. Names are
    // case-sensitive, as the next lookup shows.
    ASSERT_TRUE(s.FindClass("Loads", Utils::V64, "IRX470", c));
    EXPECT_EQ(c.value, 0x10u);
    EXPECT_FALSE(s.FindClass("loads", Utils::V64, "IRX470", c));
    GroupDefinition g;
    // Both the set and the CPU type have to fit: V32 fails on the first, IRX_290 on the second.
    // The wildcard works from the asking side too, so "*" finds the group stored for IRX470.
    EXPECT_FALSE(s.FindGroup("Memory", Utils::V32, "IRX470", g));
    EXPECT_FALSE(s.FindGroup("Memory", Utils::V64, "IRX_290", g));
    ASSERT_TRUE(s.FindGroup("Memory", Utils::V64, "*", g));
    EXPECT_EQ(g.classes, (std::vector<std::string>{"Loads", "Stores"}));
    EXPECT_EQ(g.mix, std::vector<std::string>{"Cond"});
    // Pins the length of the built-in list and its first entry, so adding a type or changing the
    // front of the list means changing this test.
    EXPECT_EQ(BuiltinCpuTypes().size(), 20u);
    EXPECT_EQ(BuiltinCpuTypes().front(), "QEV_Trevik-M7");
}

// An included file's store knows only its own CPU types; its definitions land in order, and a
// clash stops the merge with what came before it kept.
TEST(CpiDefinitionStore, IncludedDefinitionsAreMergedAndCheckedAgain) {
    CpiDefinitionStore top;
    ASSERT_TRUE(top.DefineCpuType("TopCore", {"V64"}));
    ASSERT_TRUE(addClass(top, "Adds", 0xF0, 0x20));
    CpiDefinitionStore inc;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(addClass(inc, "Loads", 0xF0, 0x10, {}, "V64", "TopCore"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown Cpu Type: 'TopCore" + kUnknownCpu);
    ASSERT_TRUE(inc.DefineCpuType("IncCore", {"V32"}));
    ASSERT_TRUE(inc.AddDefault("V32", "IncCore", 1.5));
    ASSERT_TRUE(addClass(inc, "Loads", 0xF0, 0x10));
    ASSERT_TRUE(addClass(inc, "AddsToo", 0xF0, 0x20, {}, "V32"));
    ASSERT_TRUE(inc.DefineCpi("Loads", "V64", "*", 3));
    ASSERT_TRUE(inc.MapCpu("top.cpu0", "IncCore"));

    // Merges into a copy, so top itself stays as it was. The included store has no clash with it:
    // the new CPU type becomes known, and Stores is placed after the existing Adds.
    CpiDefinitionStore clean = top;
    CpiDefinitionStore only;
    ASSERT_TRUE(addClass(only, "Stores", 0xF0, 0x30));
    ASSERT_TRUE(only.DefineCpuType("IncCore", {"V32"}));
    EXPECT_TRUE(clean.MergeIncluded(only));
    EXPECT_TRUE(clean.IsKnownCpuType("IncCore"));
    EXPECT_EQ(clean.classes.back().name, "Stores");

    CpiDefinitionStore clash;
    // In V32 this has the same encoding as AddsToo in inc, which would be a clash of its own.
    // Loads comes first in inc and already stops the merge, so only one message appears below.
    ASSERT_TRUE(addClass(clash, "Adds", 0xF0, 0x20, {}, "V32")); // same name, another set
    ASSERT_TRUE(addClass(clash, "Loads", 0xF0, 0x10));           // same name and set as inc's
    testing::internal::CaptureStderr();
    EXPECT_FALSE(clash.MergeIncluded(inc));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: The same name \"Loads\" is used within the same instruction set and CPU type.\n");
    // The clashing store began with no CPU types or defaults, so the single entries come from inc.
    // Both kinds are merged before the classes, while CPIs and mappings come after them. A failed
    // merge is not rolled back, so a caller must not take the store as unchanged.
    EXPECT_EQ(clash.cpuTypes.size(), 1u);  // merged before the clash
    EXPECT_EQ(clash.defaults.size(), 1u);
    EXPECT_EQ(clash.classes.size(), 2u);
    EXPECT_TRUE(clash.cpis.empty());       // after the clash
    EXPECT_TRUE(clash.cpuMappings.empty());
}

} // namespace
