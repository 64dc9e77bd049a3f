// Factories of the described types: own record and terminator, describe-once, children through
// their filters, shared filtered copies, rollback of a failed describe step, placeholders.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "gen/parameter_filters.h"
#include "mfw/component.h"
#include "mfw/model_forge_component.h"
#include "static_descriptions.h"
#include "vrtapi/huve_types.h"

namespace {

using vrtapi::HUVEParameterInfo_t;

// Test doubles win over whatever the library registered.
constexpr int kTestRank = 5;

// The maximum of -1 for "size" lies below its minimum of 0, which stands for no clamping; "fill"
// is limited to 0 to 0xFF.
const HUVEParameterInfo_t kSlaveParameters[] = {
    {0x1000001du, "size", vrtapi::HUVE_PARAM_INT, "Addressable range", 0, 0, -1, 0, "0"},
    {0x10000099u, "fill", vrtapi::HUVE_PARAM_INT, "Fill pattern", 0, 0, 0xFF, 0, "0"},
};
// The 2 is the parameter count and has to agree with the array above and with the count given to
// StubFactory.
const vrtapi::HUVETargetInfo_t kSlaveTarget(0, "PVBusSlave", "", "0.11.34", "slave", "Bus", 2, false, 0, "", 0, "");
// An id of 0 is a valid entry here because the name is not empty; the terminator has both an id of
// 0 and an empty name.
const HUVEParameterInfo_t kDividerParameters[] = {
    {0u, "mul", vrtapi::HUVE_PARAM_INT, "mul", 0, 0, -1, 1, ""},
    {1u, "div", vrtapi::HUVE_PARAM_INT, "div", 0, 0, -1, 1, ""},
};
const vrtapi::HUVETargetInfo_t kDividerTarget(0, "ClockDivider", "", "0.11.34", "", "Peripheral", 2, false, 0, "",
                                              0, "");

// A component that records how it was built.
struct Built {
    std::string name;
    mfw::Params params;
};
// One list for the whole process, so a test that reads it has to clear it first.
std::vector<Built>& built() {
    static std::vector<Built> b;
    return b;
}
class Recorder : public mfw::ComponentWithPorts {
public:
    Recorder(const std::string& name, const mfw::Params& params) : mfw::ComponentWithPorts(name) {
        built().push_back({name, params});
    }
};

// A factory with one fixed record; optionally fails its first read.
class StubFactory : public mfw::BasicComponentFactory {
public:
    // Without a target the factory lists no records at all, which is how the counter types are
    // stubbed.
    StubFactory(const vrtapi::HUVETargetInfo_t* t, const HUVEParameterInfo_t* p, uint32_t n) {
        if (t) {
            mfw::SubcomponentInfo self;
            self.targetInfo = t;
            self.parameterInfos = p;
            self.parameterCount = n;
            // The empty path marks the record as the component's own, not that of a child.
            addSubcomponent(self, "");
        }
    }
    // Deletes the object itself, so a StubFactory must come from new and must not be touched after
    // release.
    void release() override { delete this; }
    // Describing a child begins with reading its count, so throwing here breaks a parent's
    // describe step part of the way through. The countdown drops before the throw, which lets a
    // later retry succeed.
    uint32_t getSubcomponentCount() override {
        if (failures > 0) {
            --failures;
            throw std::runtime_error("core library missing");
        }
        return BasicComponentFactory::getSubcomponentCount();
    }
    mfw::ComponentBase* instantiate(const std::string& name, mfw::SimulationContext*, const mfw::Params& p) override {
        return new Recorder(name, p);
    }
    // Shared by all stub factories, since the tests cannot reach the instances that a describe
    // step creates.
    static int failures;
};
int StubFactory::failures = 0;

mfw::ComponentFactory* newSlave() { return new StubFactory(&kSlaveTarget, kSlaveParameters, 2); }
mfw::ComponentFactory* newDivider() { return new StubFactory(&kDividerTarget, kDividerParameters, 2); }
mfw::ComponentFactory* newEmpty() { return new StubFactory(nullptr, nullptr, 0); }

// Registrations are global and stay in place after a test, so tests that need the stubs call this
// again at their start.
void registerStubs() {
    gen::registerComponentFactory("PVBusSlave", &newSlave, kTestRank);
    gen::registerComponentFactory("mfw::ClockDivider", &newDivider, kTestRank);
    gen::registerComponentFactory("mfw::ClockTimer", &newEmpty, kTestRank);
    gen::registerComponentFactory("CounterModule", &newEmpty, kTestRank);
}

// The count is read again on each pass, so records added during the walk are still listed. The
// first read also starts the describe step of a DescribedFactory.
std::vector<std::string> paths(mfw::ComponentFactory& f) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < f.getSubcomponentCount(); ++i) out.push_back(f.getSubcomponent(i)->instancePath);
    return out;
}

TEST(DescribedFactory, TypeWithoutParametersOrChildrenListsItsRecordWithTheTerminator) {
    gen::DescribedFactory f("SchedulerThread", nullptr);
    // Construction alone does not describe; the first count read below does.
    EXPECT_FALSE(f.isDescribed());
    ASSERT_EQ(f.getSubcomponentCount(), 1u);
    EXPECT_TRUE(f.isDescribed());
    const mfw::SubcomponentInfo* own = f.getSubcomponent(0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->instancePath, "");
    EXPECT_EQ(own->parameterCount, 0u);
    EXPECT_EQ(own->targetInfo->numberOfParameters, 0u);
    EXPECT_STREQ(own->targetInfo->targetName, "SchedulerThread");
    EXPECT_STREQ(own->targetInfo->version, "0.11.34");
    EXPECT_STREQ(own->targetInfo->componentType, "Other");
    // A count of zero still comes with a table, whose first entry is the terminator. Code that
    // walks up to the terminator and code that uses the count both stop at once.
    ASSERT_NE(own->parameterInfos, nullptr);
    const HUVEParameterInfo_t& end = own->parameterInfos[0];
    EXPECT_EQ(end.id, 0u);
    EXPECT_STREQ(end.name, "");
    EXPECT_EQ(end.dataType, vrtapi::HUVE_PARAM_BOOL);
    EXPECT_EQ(end.isRunTime, 1u);
    EXPECT_EQ(end.minValue, 0);
    EXPECT_EQ(end.maxValue, -1);
    EXPECT_STREQ(end.defaultString, "0");
    EXPECT_EQ(f.getSubcomponent(1), nullptr);
    // An unknown type is refused in the constructor, before there is a list to ask for.
    EXPECT_THROW(gen::DescribedFactory("NoSuchType", nullptr), std::invalid_argument);
    // This factory was made with a null second argument: it can describe its type but cannot build
    // it.
    EXPECT_THROW(f.instantiate("x", nullptr, {}), std::logic_error);
}

TEST(DescribedFactory, ChildrenAreAddedThroughTheirFiltersOnce) {
    registerStubs();
    gen::DescribedFactory f("KT208_Timer", nullptr);
    // The order follows the description, with clk_div1 ahead of clk_div0. The timer has five
    // children but the list has four records, because the two counters resolve to empty factories.
    std::vector<std::string> expected = {"", "clk_div1", "clk_div0", "busslave"};
    EXPECT_EQ(paths(f), expected) << "counters contribute no record";
    EXPECT_EQ(paths(f), expected) << "described once";

    const mfw::SubcomponentInfo* slave = f.findSubcomponent("busslave");
    ASSERT_NE(slave, nullptr);
    // "size" is fixed by the parent: gone from the list; the copy counts what is left.
    ASSERT_EQ(slave->parameterCount, 1u);
    EXPECT_STREQ(slave->parameterInfos[0].name, "fill");
    EXPECT_EQ(slave->targetInfo->numberOfParameters, 1u);
    // Filtering has to work on a copy: the count in the target record changes from 2 to 1, and the
    // stub's own record is shared by its other users.
    EXPECT_NE(slave->targetInfo, &kSlaveTarget);
    EXPECT_EQ(kSlaveTarget.numberOfParameters, 2u) << "the child's own data is untouched";

    const mfw::SubcomponentInfo* divider = f.findSubcomponent("clk_div0");
    ASSERT_NE(divider, nullptr);
    EXPECT_EQ(divider->targetInfo, &kDividerTarget) << "children without filter share their data";
    EXPECT_EQ(divider->parameterInfos, kDividerParameters);

    EXPECT_EQ(f.findSubcomponent(""), f.getSubcomponent(0));
    // Paths match as a whole; neither a shortened path nor one that goes deeper finds the record.
    EXPECT_EQ(f.findSubcomponent("busslav"), nullptr);
    EXPECT_EQ(f.findSubcomponent("busslave.x"), nullptr);
    EXPECT_EQ(f.getSubcomponent(4), nullptr);
}

// Compares pointers, not contents: factories of one type must hand out the same static tables and
// the same filtered copy.
TEST(DescribedFactory, FactoriesShareStaticTablesAndFilteredCopies) {
    registerStubs();
    gen::DescribedFactory a("KT208_Timer", nullptr), b("KT208_Timer", nullptr);
    ASSERT_EQ(a.getSubcomponentCount(), b.getSubcomponentCount());
    EXPECT_EQ(a.getSubcomponent(0)->targetInfo, b.getSubcomponent(0)->targetInfo);
    EXPECT_EQ(a.getSubcomponent(0)->parameterInfos, b.getSubcomponent(0)->parameterInfos);
    EXPECT_EQ(a.findSubcomponent("busslave")->targetInfo, b.findSubcomponent("busslave")->targetInfo);
    EXPECT_EQ(a.findSubcomponent("busslave")->parameterInfos, b.findSubcomponent("busslave")->parameterInfos);
    EXPECT_EQ(gen::ownRecord("KT208_Timer"), gen::ownRecord("KT208_Timer"));
    // An unknown type gives null here, where the DescribedFactory constructor throws.
    EXPECT_EQ(gen::ownRecord("NoSuchType"), nullptr);
}

// Trace: the first two calls each throw when the first child is read, taking failures from 2 to 0,
// and the third succeeds. If a failed attempt kept its own record, the final list would begin with
// several empty paths.
TEST(DescribedFactory, FailedDescribeLeavesNothingBehindAndCanBeRetried) {
    registerStubs();
    gen::DescribedFactory f("KT208_Timer", nullptr);
    StubFactory::failures = 2; // the first child fails twice, after the own record was added
    EXPECT_THROW(f.getSubcomponentCount(), std::runtime_error);
    EXPECT_FALSE(f.isDescribed());
    EXPECT_THROW(f.getSubcomponentCount(), std::runtime_error);
    EXPECT_EQ(paths(f), (std::vector<std::string>{"", "clk_div1", "clk_div0", "busslave"}))
        << "a retry lists every record once";
}

TEST(DescribedFactory, ParentsAddDescribedChildrenUnderTheirPaths) {
    registerStubs();
    // The cast gives the lambda the base pointer as its return type, which it needs to convert to
    // the registry's function type.
    gen::registerComponentFactory("KT208_Timer", [] {
        return static_cast<mfw::ComponentFactory*>(new gen::DescribedFactory("KT208_Timer", nullptr));
    }, kTestRank);
    gen::DescribedFactory parent("SchedulerThread", nullptr);
    mfw::ComponentFactory* child = gen::newComponentFactory("KT208_Timer");
    ASSERT_NE(child, nullptr);
    // With false the child's own record is left out, so there is no plain "timer" path; the call
    // for "timer2" passes true and lists one.
    parent.addSubcomponents(*child, "timer", false);
    ParameterFilter filter;
    // The key is the path below the child followed by the parameter name. The id is that of
    // "fill", 0x10000099, with the top bit added, which hides it.
    filter.add("busslave.fill", {0x90000099u, "fill", vrtapi::HUVE_PARAM_INT, "", 0, 0, 0xFF, 0, "0"});
    parent.addFilteredSubcomponents(*child, "timer2", true, filter);
    // The child goes before the parent's list is read, so that list must not depend on the child
    // factory staying alive.
    child->release();
    EXPECT_EQ(paths(parent), (std::vector<std::string>{"", "timer.clk_div1", "timer.clk_div0", "timer.busslave",
                                                       "timer2", "timer2.clk_div1", "timer2.clk_div0",
                                                       "timer2.busslave"}));
    const mfw::SubcomponentInfo* s = parent.findSubcomponent("timer2.busslave");
    // Filters add up over levels: the timer's own filter hides "size", leaving one of two, and
    // this test's filter hides "fill", leaving none.
    EXPECT_EQ(s->parameterCount, 0u) << "both parameters hidden";
    // An emptied filtered list has a null table, unlike a type without parameters, whose table
    // holds the terminator. Readers must go by the count.
    EXPECT_EQ(s->parameterInfos, nullptr);
    EXPECT_EQ(s->targetInfo->numberOfParameters, 0u);
}

// A child whose list grows while it is read: reading its own record makes a second appear.
class GrowingFactory : public StubFactory {
public:
    GrowingFactory() : StubFactory(&kSlaveTarget, kSlaveParameters, 2) {}
    const mfw::SubcomponentInfo* getSubcomponentInfo(uint32_t i) override {
        // The size check makes the addition happen once; later reads of record 0 find two records
        // and leave the list alone.
        if (i == 0 && subcomponents_.size() == 1) {
            // Takes a copy, since adding an element by reference into its own list could read
            // storage that the growth has moved.
            mfw::SubcomponentInfo late = subcomponents_.front();
            addSubcomponent(late, "late");
        }
        return StubFactory::getSubcomponentInfo(i);
    }
};

// A parent that read the child's count once at the start would miss "g.late". The three cases
// cover the plain call, a filter that matches nothing and one that changes a record, which must
// agree on the paths.
TEST(DescribedFactory, ChildListsThatGrowWhileReadAreAddedWholeWithOrWithoutAFilter) {
    ParameterFilter touchesNothing;
    touchesNothing.add("nosuch", {0x90000002u, "nosuch", vrtapi::HUVE_PARAM_INT, "", 0, 0, 1, 0, "0"});
    ParameterFilter hidesFill;
    // A key without a path applies to the child's own record.
    hidesFill.add("fill", {0x80000000u, "fill", vrtapi::HUVE_PARAM_INT, "", 0, 0, 0xFF, 0, "0"});
    const struct {
        const char* name;
        const ParameterFilter* filter;
    } cases[] = {{"unfiltered", nullptr}, {"filter touching nothing", &touchesNothing}, {"filter hiding", &hidesFill}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gen::DescribedFactory parent("SchedulerThread", nullptr);
        GrowingFactory* child = new GrowingFactory;
        if (c.filter) parent.addFilteredSubcomponents(*child, "g", true, *c.filter);
        else parent.addSubcomponents(*child, "g", true);
        child->release();
        EXPECT_EQ(paths(parent), (std::vector<std::string>{"", "g", "g.late"}));
    }

    // A parent filtering its own list takes the records it held at the start, and ends.
    gen::DescribedFactory self("SchedulerThread", nullptr);
    // SchedulerThread has one record, so the list goes from 1 to 2. Following the live count here
    // would meet its own additions and not end.
    const uint32_t before = self.getSubcomponentCount();
    self.addFilteredSubcomponents(self, "again", true, touchesNothing);
    EXPECT_EQ(self.getSubcomponentCount(), 2 * before);
}

TEST(DescribedFactory, TypeContainingItselfIsRefused) {
    registerStubs();
    // "CounterModule" resolving to the timer again makes the timer its own descendant.
    gen::registerComponentFactory("CounterModule", [] {
        // The higher rank beats the empty stub. Describing the timer now reaches a counter child,
        // which is a timer again, and has to stop there instead of recursing until the stack runs
        // out.
        return static_cast<mfw::ComponentFactory*>(new gen::DescribedFactory("KT208_Timer", nullptr));
    }, kTestRank + 1);
    gen::DescribedFactory f("KT208_Timer", nullptr);
    try {
        f.getSubcomponentCount();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "component type 'KT208_Timer' contains itself");
    }
    // The refusal must also leave the outer factory undescribed, as with other failures.
    EXPECT_FALSE(f.isDescribed());
    // Registrations outlive the case: put the stub back, above the loop's rank, for the cases
    // that follow in the same process.
    gen::registerComponentFactory("CounterModule", &newEmpty, kTestRank + 2);
}

// A described type with children, whose children have none and are not stubbed here.
const static_descriptions::TypeRow* parentOfLeaves() {
    // Picks the parent from the tables, so the test is not tied to one type name. A child type
    // without a row rules its parent out. KT208_Timer is left out because another test registers a
    // creator for it, and SchedulerThread because it serves as the replacement and has to be told
    // apart.
    std::size_t count = 0;
    const static_descriptions::TypeRow* rows = static_descriptions::types(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (rows[i].childCount == 0) continue;
        bool leaves = true;
        for (uint32_t c = 0; leaves && c < rows[i].childCount; ++c) {
            const static_descriptions::TypeRow* t = static_descriptions::findType(rows[i].children[c].type);
            leaves = t && t->childCount == 0 && std::strcmp(t->type, "KT208_Timer") != 0 &&
                     std::strcmp(t->type, "SchedulerThread") != 0;
        }
        if (leaves) return &rows[i];
    }
    return nullptr;
}

// The creators are plain functions and cannot capture a name, so it is passed through this
// variable. newChildPlaceholder reads it when called, not when registered.
std::string gChildType;
mfw::ComponentFactory* newChildAsSchedulerThread() { return new gen::DescribedFactory("SchedulerThread", nullptr); }
mfw::ComponentFactory* newChildPlaceholder() { return gen::newPlaceholderFactory(gChildType.c_str()); }

TEST(DescribedFactory, TablesOnlyListsAreReusedUntilTheRegistryChanges) {
    gen::registerFrameworkFactories();
    const static_descriptions::TypeRow* parent = parentOfLeaves();
    ASSERT_NE(parent, nullptr);
    const static_descriptions::ChildRow& child = parent->children[0];
    gChildType = child.type;

    // Two factories made with no registration in between; their lists must match in paths and in
    // table pointers.
    gen::DescribedFactory a(parent->type, nullptr), b(parent->type, nullptr);
    ASSERT_EQ(a.getSubcomponentCount(), b.getSubcomponentCount());
    for (uint32_t i = 0; i < a.getSubcomponentCount(); ++i) {
        EXPECT_EQ(a.getSubcomponent(i)->instancePath, b.getSubcomponent(i)->instancePath);
        EXPECT_EQ(a.getSubcomponent(i)->targetInfo, b.getSubcomponent(i)->targetInfo);
        EXPECT_EQ(a.getSubcomponent(i)->parameterInfos, b.getSubcomponent(i)->parameterInfos);
        EXPECT_EQ(a.getSubcomponent(i)->parameterCount, b.getSubcomponent(i)->parameterCount);
    }
    // Taken before the registry changes: the record still names the child's own type.
    const mfw::SubcomponentInfo* before = b.findSubcomponent(child.instance);
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before->targetInfo->targetName, child.type);

    // Another creator for the child's type: the next describe lists what it gives.
    ASSERT_TRUE(gen::registerComponentFactory(gChildType, &newChildAsSchedulerThread, kTestRank + 10));
    gen::DescribedFactory c(parent->type, nullptr);
    const mfw::SubcomponentInfo* after = c.findSubcomponent(child.instance);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after->targetInfo->targetName, "SchedulerThread");
    // The replacement contributes one record just as the leaf did, so the total stays the same
    // while the content differs.
    EXPECT_EQ(c.getSubcomponentCount(), a.getSubcomponentCount());

    // Registrations outlive the case: the placeholder again, above the case's rank.
    ASSERT_TRUE(gen::registerComponentFactory(gChildType, &newChildPlaceholder, kTestRank + 11));
    gen::DescribedFactory d(parent->type, nullptr);
    EXPECT_STREQ(d.findSubcomponent(child.instance)->targetInfo->targetName, child.type);
}

TEST(Placeholder, BuildsItsChildrenThroughTheirFilters) {
    registerStubs();
    // Drops what earlier tests recorded; the indexes used below count from this build.
    built().clear();
    // The key "other" carries no child prefix and must reach no child, which the exact map
    // comparisons below show for clk_div0 and busslave.
    mfw::Params params = {{"busslave.size", "5"}, {"busslave.fill", "7"}, {"clk_div0.mul", "3"}, {"other", "1"}};
    std::unique_ptr<mfw::ComponentWithPorts> c(
        dynamic_cast<mfw::ComponentWithPorts*>(gen::instantiatePlaceholder("KT208_Timer", "board:timer", nullptr, params)));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getTypeName(), "KT208_Timer");
    EXPECT_NE(c->lookupPort("$control"), nullptr);
    std::vector<std::string> names;
    for (const Built& b : built()) names.push_back(b.name);
    // The parent "board:timer" turns into the path "board.timer", with the colon kept for the last
    // step. The counters are built here although their factories list no record.
    EXPECT_EQ(names, (std::vector<std::string>{"board.timer:clk_div1", "board.timer:clk_div0",
                                               "board.timer:busslave", "board.timer:counter0",
                                               "board.timer:counter1"}));
    EXPECT_EQ(c->getChildren().size(), 5u);
    // Entry 1 is clk_div0; its prefix is gone and nothing else was added.
    EXPECT_EQ(built()[1].params, (mfw::Params{{"mul", "3"}}));
    // "size" is missing from the described list, yet a value given for it still arrives:
    // preparation copies what stands under the prefix and does not drop filtered names.
    EXPECT_EQ(built()[2].params, (mfw::Params{{"fill", "7"}, {"size", "5"}}));
    auto* mf = dynamic_cast<ModelForgeComponent*>(c.get());
    ASSERT_NE(mf, nullptr);
    EXPECT_TRUE(mf->getParameterInfos().empty());
}

TEST(Placeholder, FactoryDescribesLikeTheTypeAndNamesMissingChildTypes) {
    registerStubs();
    mfw::ComponentFactory* f = gen::newPlaceholderFactory("KT208_Timer");
    EXPECT_EQ(f->getSubcomponentCount(), 4u);
    f->release();
    // The registry has no factory for this name, which instantiateChild reports by throwing, not
    // by returning null.
    EXPECT_THROW(gen::instantiateChild("NoSuchType", "top", "x", nullptr, {}), std::runtime_error);
}

} // namespace
