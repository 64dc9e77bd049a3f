// Parameter filters: what a filter does to a child's records, the child's parameter map, integer
// text and range checks, filters built from the description data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gen/component_factory.h"
#include "gen/parameter_filters.h"
#include "mfw/factory.h"
#include "static_descriptions.h"
#include "vrtapi/huve_types.h"

namespace {

using vrtapi::HUVEParameterInfo_t;

// The four values after the description, as entry() below passes them, are a number left at 0
// there, then minimum, maximum and default; the default's text comes last. The filter entries in
// these tests reuse the low digits of these ids and vary the top one, which is where the entry's
// kind sits.
const HUVEParameterInfo_t kOwn[] = {
    {0x10000010u, "cluster_id", vrtapi::HUVE_PARAM_INT, "Cluster id", 0, 0, 15, 0, "0"},
    {0x10000011u, "enabled", vrtapi::HUVE_PARAM_BOOL, "Enabled", 1, 0, 1, 1, "true"},
    {0x10000012u, "label", vrtapi::HUVE_PARAM_STRING, "Label", 0, INT64_MIN, INT64_MAX, 0, "x"},
};
// cluster_id stands in both tables with the same id, so a filter that matched on id or bare name,
// not on the path from the child, would strip it from both records.
const HUVEParameterInfo_t kInterface[] = {
    {0x10000010u, "cluster_id", vrtapi::HUVE_PARAM_INT, "Cluster id", 0, 0, 15, 0, "0"},
    {0x10000013u, "mode", vrtapi::HUVE_PARAM_INT, "Mode", 0, 0, 3, 0, "0"},
};
// The 3 here and the 2 below equal the lengths of the two tables. The records test compares
// numberOfParameters with the record's parameterCount, so adding a parameter means changing the
// table, this number and the count in Child together.
const vrtapi::HUVETargetInfo_t kOwnTarget(0, "Child", "", "1", "child", "Other", 3, false, 0, "", 0, "");
const vrtapi::HUVETargetInfo_t kInterfaceTarget(0, "Interface", "", "1", "if", "Other", 2, false, 0, "", 0, "");

// Source factory with two records, its own under the empty path and one below it at "interface0".
// The records point at the constant tables above, which outlive any factory. The tests keep their
// instances on the stack, so release(), which deletes the object, must not be called on those.
class Child : public mfw::BasicComponentFactory {
public:
    Child() {
        mfw::SubcomponentInfo own{&kOwnTarget, 3, kOwn, ""};
        mfw::SubcomponentInfo sub{&kInterfaceTarget, 2, kInterface, ""};
        // The own record goes in first, and the expected path lists rely on that order. Added
        // under the name "c", the empty path becomes "c" without a trailing dot, and "interface0"
        // becomes "c.interface0".
        addSubcomponent(own, "");
        addSubcomponent(sub, "interface0");
    }
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string&, mfw::SimulationContext*, const mfw::Params&) override {
        return nullptr;
    }
};

// Receiving factory that adds no records itself, so whatever a test finds in it was put there by
// the routine under test.
class Parent : public mfw::BasicComponentFactory {
public:
    void release() override { delete this; }
    mfw::ComponentBase* instantiate(const std::string&, mfw::SimulationContext*, const mfw::Params&) override {
        return nullptr;
    }
};

// Builds a filter entry. The tests pass type 3 for integer parameters, 2 for the true/false ones
// and 1 for text. The default text "re-described" differs from every description in the child's
// tables.
HUVEParameterInfo_t entry(uint32_t id, const char* name, uint32_t type, int64_t lo, int64_t hi, int64_t def,
                          const char* defText, const char* text = "re-described") {
    return HUVEParameterInfo_t(id, name, type, text, 0, lo, hi, def, defText);
}

// Lists parameter names in table order. The loop is bounded by parameterCount because the tables
// carry no end marker.
std::vector<std::string> names(const mfw::SubcomponentInfo& r) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < r.parameterCount; ++i) out.push_back(r.parameterInfos[i].name);
    return out;
}

// Runs each case through the routes below into a fresh parent, then compares paths, parameter
// names, counts and whether the tables are shared or copied.
TEST(ParameterFilter, FilteredRecordsOfAChild) {
    struct Case {
        const char* what;
        // Keys are paths relative to the child: "enabled" means a parameter of the own record,
        // "interface0.cluster_id" one of the record below it. In the "own record left out" case
        // the key "mode" therefore does not touch the interface's parameter of the same name.
        std::vector<std::pair<std::string, HUVEParameterInfo_t>> entries;
        // When false, the record at the empty path is skipped, while the records below it are
        // still added under "c.".
        bool includeSelf;
        std::vector<std::string> paths;
        std::vector<std::string> ownNames;       // parameters of "c" (when listed)
        std::vector<std::string> interfaceNames; // parameters of "c.interface0"
    } cases[] = {
        {"empty filter", {}, true, {"c", "c.interface0"}, {"cluster_id", "enabled", "label"}, {"cluster_id", "mode"}},
        {"fixed and bound drop out",
         {{"enabled", entry(0x90000011u, "enabled", 2, 0, 1, 0, "")},
          {"label", entry(0x50000012u, "label", 1, 0, 0, 0, "")}},
         true, {"c", "c.interface0"}, {"cluster_id"}, {"cluster_id", "mode"}},
        {"sub-path key touches only that record",
         {{"interface0.cluster_id", entry(0x80000010u, "cluster_id", 3, 0, 15, 0, "0")}},
         true, {"c", "c.interface0"}, {"cluster_id", "enabled", "label"}, {"mode"}},
        {"own record left out", {{"mode", entry(0x90000013u, "mode", 3, 0, 3, 0, "0")}}, false,
         {"c.interface0"}, {}, {"cluster_id", "mode"}},
        {"key naming nothing", {{"nothing", entry(0x90000020u, "nothing", 3, 0, 1, 0, "0")}}, true,
         {"c", "c.interface0"}, {"cluster_id", "enabled", "label"}, {"cluster_id", "mode"}},
    };
    // Every route the factories take: the plain routine, the generated factories' one (which
    // answers the source's entry count) and, with the own entry, a describe step's child.
    enum Route { Plain, ThroughFilter, FilteredChild };
    for (const Case& c : cases)
        for (Route route : {Plain, ThroughFilter, FilteredChild}) {
        // addFilteredChild takes no such flag and adds the own record, so a case that expects it
        // to be left out cannot use this route.
        if (route == FilteredChild && !c.includeSelf) continue;
        // Filter, parent and child are made anew for each route; records left from an earlier
        // route would spoil the path comparison.
        ParameterFilter filter;
        for (const auto& e : c.entries) filter.add(e.first, e.second);
        Parent parent;
        Child child;
        if (route == Plain) gen::addFilteredSubcomponentsOf(parent, child, "c", c.includeSelf, filter);
        if (route == ThroughFilter) {
            // The answer is 2 even for "own record left out", where the parent ends up with one
            // record.
            EXPECT_EQ(gen::addSubcomponentsThroughFilter(parent, child, "c", c.includeSelf, filter), 2u) << c.what;
        }
        if (route == FilteredChild) {
            EXPECT_EQ(gen::addFilteredChild(parent, child, "c", filter), 2u) << c.what;
        }
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < parent.getSubcomponentCount(); ++i)
            paths.push_back(parent.getSubcomponent(i)->instancePath);
        EXPECT_EQ(paths, c.paths) << c.what;
        // The own record is absent when includeSelf is false. The path comparison above has
        // already settled whether it should be there, so nothing more is checked in that case.
        if (const mfw::SubcomponentInfo* own = parent.findSubcomponent("c")) {
            EXPECT_EQ(names(*own), c.ownNames) << c.what;
            // Dropping parameters has to lower both counts. In "fixed and bound drop out" the
            // child's 3 become 1, and a copied target that still said 3 would send a reader past
            // the end of the shorter table.
            EXPECT_EQ(own->targetInfo->numberOfParameters, own->parameterCount) << c.what;
        }
        const mfw::SubcomponentInfo* sub = parent.findSubcomponent("c.interface0");
        // Every case expects this record, and the checks below dereference it, so a missing one
        // ends the test here.
        ASSERT_NE(sub, nullptr) << c.what;
        EXPECT_EQ(names(*sub), c.interfaceNames) << c.what;
        if (c.entries.empty()) {
            // Pointer equality on purpose: with nothing to change no copy is made, so the parent's
            // record leans on the child's table staying alive.
            EXPECT_EQ(sub->parameterInfos, kInterface) << "an empty filter shares the data";
        } else {
            // A filter with entries gives every record it adds copies of its own, also the
            // records no entry touches.
            for (uint32_t i = 0; i < parent.getSubcomponentCount(); ++i) {
                // Each record is compared with both constant targets and both constant tables,
                // since the loop does not know which of the two records it holds. "key naming
                // nothing" is the case that would catch copying done just for the records an entry
                // matches.
                const mfw::SubcomponentInfo* r = parent.getSubcomponent(i);
                EXPECT_NE(r->targetInfo, &kOwnTarget) << c.what << " " << r->instancePath;
                EXPECT_NE(r->targetInfo, &kInterfaceTarget) << c.what << " " << r->instancePath;
                EXPECT_NE(r->parameterInfos, kOwn) << c.what << " " << r->instancePath;
                EXPECT_NE(r->parameterInfos, kInterface) << c.what << " " << r->instancePath;
                EXPECT_EQ(r->targetInfo->numberOfParameters, r->parameterCount) << c.what << " " << r->instancePath;
            }
        }
    }
}

// An id with top digit 1 re-describes a parameter and does not remove it. Id and name come out as
// the child has them, although the entry says "other_name", while description, range and default
// come from the entry.
TEST(ParameterFilter, RedescribedParameterKeepsTheChildsIdAndName) {
    ParameterFilter filter;
    filter.add("cluster_id", entry(0x10000010u, "other_name", 3, 2, 7, 5, "0x5", "Cluster of this instance"));
    Parent parent;
    Child child;
    gen::addFilteredSubcomponentsOf(parent, child, "c", true, filter);
    const mfw::SubcomponentInfo* own = parent.findSubcomponent("c");
    ASSERT_NE(own, nullptr);
    // cluster_id is first in the child's table, and the filtered copy keeps the order.
    const HUVEParameterInfo_t& p = own->parameterInfos[0];
    EXPECT_EQ(p.id, 0x10000010u);
    EXPECT_STREQ(p.name, "cluster_id");
    EXPECT_STREQ(p.description, "Cluster of this instance");
    EXPECT_EQ(p.minValue, 2);
    EXPECT_EQ(p.maxValue, 7);
    EXPECT_EQ(p.defaultValue, 5);
    // The default's text is carried over as written and not rewritten to "5".
    EXPECT_STREQ(p.defaultString, "0x5");
    // Other instances of the child read the same table, so the new description must land in a
    // copy.
    EXPECT_STREQ(kOwn[0].description, "Cluster id") << "the child's table is untouched";
}

// Accepted text is an optional sign and a number in C notation, or true/false in either case, with
// blanks around it allowed. "010" is octal and gives 8, so "08" is refused. Sixteen hex F digits
// wrap to -1, while decimal text beyond the 64-bit range is refused. A blank after the sign, a
// bare "0x" or trailing letters also fail.
TEST(ParameterFilter, IntegerText) {
    struct Case {
        const char* text;
        bool ok;
        int64_t value;
    } cases[] = {
        {"0", true, 0},       {"42", true, 42},        {"-5", true, -5},         {"+7", true, 7},
        {"0x1F", true, 31},   {"-0x10", true, -16},    {"010", true, 8},         {"true", true, 1},
        {"TRUE", true, 1},    {"false", true, 0},      {" 12 ", true, 12},
        {"0xFFFFFFFFFFFFFFFF", true, -1},              {"-9223372036854775808", true, INT64_MIN},
        {"", false, 0},       {"abc", false, 0},       {"12abc", false, 0},      {"--1", false, 0},
        {"- 1", false, 0},    {"08", false, 0},        {"0x", false, 0},         {"99999999999999999999", false, 0},
        {"-9223372036854775809", false, 0},
    };
    for (const Case& c : cases) {
        // 123 is not among the expected values, so a parser that reports success without storing a
        // result is caught.
        int64_t v = 123;
        EXPECT_EQ(gen::parseIntegerText(c.text, v), c.ok) << c.text;
        // After a refusal the content of v is left open; the 0 in those rows is just a filler.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(ParameterFilter, ClampByNameKeepsValuesInRangeAndReadsWordsAndAbsentSettingsAsZero) {
    ParameterFilter filter;
    // Range -10 to 10: "-50" becomes "-10", and "0x20", which is 32, becomes "10". An accepted
    // value is written back in decimal, so "true" turns into "1".
    filter.add("n", entry(0x90000001u, "n", 3, -10, 10, 0, "0"));
    // Zero lies below this minimum, so an absent setting or the word "ten" is first read as 0 and
    // then raised to "3".
    filter.add("low", entry(0x90000004u, "low", 3, 3, 10, 0, "3"));
    // A maximum below the minimum means no range at all: "-3" stays although the minimum says 0,
    // and "0x20" is still rewritten as "32".
    filter.add("open", entry(0x90000002u, "open", 3, 0, -1, 0, "0"));
    // Text parameters pass through unchanged and an absent one is not created. A name without an
    // entry, "other" in the table, is left alone as well.
    filter.add("s", entry(0x90000003u, "s", 1, 0, 0, 0, ""));
    struct Case {
        const char* name;
        const char* value;  // null: absent
        const char* result; // null: absent
    } cases[] = {
        {"n", "5", "5"},          {"n", "-5", "-5"},       {"n", "-50", "-10"},      {"n", "0x20", "10"},
        {"n", "true", "1"},       {"open", "0x20", "32"},  {"open", "-3", "-3"},     {"open", "true", "1"},
        {"n", "ten", "0"},        {"n", nullptr, "0"},     {"low", nullptr, "3"},    {"low", "ten", "3"},
        {"s", "zz", "zz"},        {"other", "zz", "zz"},   {"s", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        mfw::Params map;
        // An absent setting is a key that is not in the map, which is different from a key with
        // empty text.
        if (c.value) map[c.name] = c.value;
        gen::clampByName(filter, ParameterEntry(map, c.name), c.name);
        const std::string shown = c.value ? c.value : "(absent)";
        if (c.result) {
            EXPECT_EQ(map[c.name], c.result) << c.name << " " << shown;
        } else {
            // count() is used here because map[c.name] would itself insert the key whose absence
            // is being checked.
            EXPECT_EQ(map.count(c.name), 0u) << c.name;
        }
    }
}

// Builds a child's settings from three sources: the parent's entries under the child's prefix, the
// values passed directly, and defaults of re-described parameters for what is still unset.
TEST(ParameterFilter, ChildParameterMap) {
    ParameterFilter filter;
    filter.add("speed", entry(0x10000001u, "speed", 3, 0, 100, 42, "42"));      // re-described
    filter.add("label", entry(0x10000002u, "label", 1, 0, 0, 0, "redone"));     // re-described
    filter.add("flag", entry(0x10000003u, "flag", 2, 0, 1, 1, "true"));         // re-described
    filter.add("sub.depth", entry(0x10000004u, "depth", 3, 0, 9, 3, "3"));      // re-described, below
    filter.add("hidden", entry(0x90000005u, "hidden", 3, 0, 9, 7, "7"));        // fixed: no default
    filter.add("bound", entry(0x50000006u, "bound", 3, 0, 9, 7, "7"));          // bound: no default
    // Just the first two keys begin with "u."; "uu.speed", the bare "speed" and "u" itself must
    // not leak into the child.
    mfw::Params parent = {{"u.speed", "9"}, {"u.extra", "x"}, {"uu.speed", "1"}, {"speed", "2"}, {"u", "3"}};
    mfw::Params child = gen::prepareChildParameters(parent, "u", &filter, {{"bound", "4"}, {"extra", "y"}});
    // speed keeps the parent's 9 over the default 42, and the directly passed "y" wins over the
    // parent's "x". flag comes out as "1", not as its default text "true". bound is present
    // because it was passed, and hidden, being fixed, is absent altogether.
    EXPECT_EQ(child, (mfw::Params{{"speed", "9"}, {"extra", "y"}, {"bound", "4"}, {"label", "redone"},
                                  {"flag", "1"}, {"sub.depth", "3"}}));
    // Without a filter there are no defaults to add; what remains is the prefix selection.
    EXPECT_EQ(gen::prepareChildParameters(parent, "u", nullptr), (mfw::Params{{"speed", "9"}, {"extra", "x"}}));
    EXPECT_EQ(gen::makeChildInstanceName("top.board", "uart0"), "top.board:uart0");
}

TEST(ParameterFilter, FiltersFromTheDescriptions) {
    std::unique_ptr<ParameterFilter> f =
        gen::makeParameterFilter("KT208_Timer", "ParameterFilter_busslave_of_PVBusSlave_to_KT208_Timer");
    ASSERT_NE(f, nullptr);
    // The table is keyed by the parameter's path, so a parameter of the child's own record is
    // found by its bare name.
    auto it = f->table().find("size");
    ASSERT_NE(it, f->table().end());
    EXPECT_EQ(it->second.id, 0x9000001du);
    EXPECT_EQ(gen::entryKind(it->second), gen::FilterEntryKind::Fixed);
    EXPECT_STREQ(it->second.name, "size");
    // The same table as a class of the filter's name.
    Quorvel_Top_NMS::ParameterFilter_busslave_of_PVBusSlave_to_KT208_Timer named;
    EXPECT_EQ(named.table().size(), f->table().size());
    EXPECT_EQ(named.table().count("size"), 1u);

    // Debug-interface values are matched with the kind bits masked off.
    ParameterFilter ranged;
    // The entry's id 0x9000001d and the value's 0x1000001d differ in the top bit alone, so the
    // match succeeds only if that bit is ignored. 500 then drops to the maximum, 100.
    ranged.add("size", entry(0x9000001du, "size", 3, 0, 100, 0, "0"));
    vrtapi::HUVEParameterValue_t v;
    v.parameterID = 0x1000001du;
    v.dataType = vrtapi::HUVE_PARAM_INT;
    v.intValue = 500;
    ranged.clampParameterValue(v);
    EXPECT_EQ(v.intValue, 100);
    v.dataType = vrtapi::HUVE_PARAM_BOOL;
    // The first call has lowered the value to 100, so it is set to 500 again. With the same id but
    // a boolean type the value has to stay as it is.
    v.intValue = 500;
    ranged.clampParameterValue(v);
    EXPECT_EQ(v.intValue, 500);

    // An unknown table and an unknown type both throw here, whereas sharedParameterFilter answers
    // null for the same names.
    EXPECT_THROW(gen::makeParameterFilter("KT208_Timer", "NoSuchFilter"), std::invalid_argument);
    EXPECT_THROW(gen::makeParameterFilter("NoSuchType", "x"), std::invalid_argument);
    ParameterFilter untouched;
    // A null table name is not an error: the call answers false and adds nothing to the filter.
    EXPECT_FALSE(gen::fillParameterFilter(untouched, "KT208_Timer", nullptr));
    EXPECT_TRUE(untouched.empty());
}

// Children built through one table share its filter: the same one each time, with the entries a
// filter made afresh has.
TEST(ParameterFilter, TheSharedFilterOfATableIsTheOneMadeFromIt) {
    const char* type = "KT208_Timer";
    const char* table = "ParameterFilter_busslave_of_PVBusSlave_to_KT208_Timer";
    const ParameterFilter* shared = gen::sharedParameterFilter(type, table);
    ASSERT_NE(shared, nullptr);
    // Comparing addresses shows that the filter is kept and handed out again, so a caller must not
    // delete it.
    EXPECT_EQ(gen::sharedParameterFilter(type, table), shared);
    std::unique_ptr<ParameterFilter> made = gen::makeParameterFilter(type, table);
    // Equal sizes are required first, because the loop walks one filter only and would not notice
    // extra entries in the shared one.
    ASSERT_EQ(shared->table().size(), made->table().size());
    for (const auto& [key, info] : made->table()) {
        auto it = shared->table().find(key);
        ASSERT_NE(it, shared->table().end()) << key;
        EXPECT_EQ(it->second.id, info.id) << key;
        // Texts are compared by content, as two filters need not point at the same strings.
        EXPECT_STREQ(it->second.name, info.name) << key;
        EXPECT_EQ(it->second.minValue, info.minValue) << key;
        EXPECT_EQ(it->second.maxValue, info.maxValue) << key;
        EXPECT_EQ(it->second.defaultValue, info.defaultValue) << key;
        EXPECT_STREQ(it->second.defaultString, info.defaultString) << key;
        EXPECT_STREQ(it->second.description, info.description) << key;
    }
    EXPECT_EQ(gen::sharedParameterFilter(type, "NoSuchFilter"), nullptr);
    EXPECT_EQ(gen::sharedParameterFilter("NoSuchType", "x"), nullptr);
}

} // namespace
