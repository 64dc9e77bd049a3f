// Building a generated tree: parameters cut out by prefix, filtered and handed to
// child factories; MT-domain checks; debug registration; run-time parameters; the
// ethernet register view.
#include "fake_scheduler.h"

#include "mfw/clock.h"
#include "mfw/ethernet_view.h"
#include "mfw/factory.h"
#include "mfw/model_forge_component.h"
#include "mfw/mt_domain_config.h"
#include "mfw/parameter_filter.h"
#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "vrtapi/huve_types.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace mfw;
using vrtapi::HUVEParameterInfo_t;

namespace {

// runTime comes last here so that it can default to 0, but the constructor takes it ahead of min,
// max and def. Swapping two of those integers would still compile.
HUVEParameterInfo_t intInfo(uint32_t id, const char* name, const char* description, int64_t min, int64_t max,
                            int64_t def, uint32_t runTime = 0) {
    return HUVEParameterInfo_t(id, name, vrtapi::HUVE_PARAM_INT, description, runTime, min, max, def, "");
}

// A composed type the way generated code builds one: its clock divider child gets
// the settings under "clkdiv.", completed by the parent's filter.
struct Pll : ModelForgeComponent {
    // Keyed by the child's own parameter names, without the "clkdiv." prefix, because the
    // constructor looks the rows up in the Params that are already cut out. The div row has min 0
    // and max -1, an empty range: a user's div of 2 passes through it unclamped, as the last case
    // of the test shows.
    ParameterFilter filter{{"mul", intInfo(0x1000009a, "mul", "PLL multiplier", 1, 64, 25)},
                           {"div", intInfo(0x90000025, "div", "hidden divider", 0, -1, 1)}};
    ClockDivider* clkdiv = nullptr;

    // The child's settings must be final before the factory runs, since the child receives them at
    // construction: cut out by prefix, fill in what is absent, clamp, then instantiate.
    Pll(const char* name, SimulationContext* ctx, const Params& params)
        : ModelForgeComponent(name, ctx, params, nullptr) {
        // Given {"clkdiv.mul": "8", "other.mul": "3"}, child holds just "mul" with "8": the prefix
        // is stripped and entries of other children are left out.
        Params child = extractChildParameters(parameters, "clkdiv");
        for (const auto& e : filter.table()) {
            ParameterEntry entry(child, e.first);
            // The default goes in just where the user gave nothing, so "8" stays 8 while an absent
            // mul becomes 25. Without the presence test the parent's default would overwrite every
            // user setting.
            if (!entry.present()) filter.applyDefault(entry, e.first);
            // Runs on user values and defaults alike. A mul of "0x100" is 256, above the maximum
            // of 64, and becomes 64.
            filter.clampParameter(entry, e.first);
        }
        ComponentFactory* f = newClockDividerFactory();
        // The name is joined with ':' before the last part, the same form the tests pass in as
        // "Top:pll", while getHierarchicalName() answers with dots: "Top.pll.clkdiv". The
        // unchecked cast relies on this factory making a ClockDivider.
        clkdiv = static_cast<ClockDivider*>(f->instantiate(getHierarchicalName() + ":clkdiv", ctx, child));
        // The factory is needed just for the one instantiate call; the child goes on working after
        // its release.
        f->release();
        addChild(clkdiv);
    }
};

// Publishes the child's description as the parent sees it: each entry of the child's factory is
// copied, its parameter rows pass through the filter, and it is added again under the path
// "clkdiv".
struct PllFactory : BasicComponentFactory {
    // Must hold the same rows as Pll::filter. This copy shapes what is published and the other
    // what is applied, so if they drift apart the listed default of 25 no longer matches the one
    // the child gets.
    ParameterFilter filter{{"mul", intInfo(0x1000009a, "mul", "PLL multiplier", 1, 64, 25)},
                           {"div", intInfo(0x90000025, "div", "hidden divider", 0, -1, 1)}};
    // Owns the filtered rows, one inner vector per subcomponent. The SubcomponentInfo entries
    // point into it, so it has to live as long as the factory and its rows must not change after
    // construction.
    std::vector<std::vector<HUVEParameterInfo_t>> kept;
    std::vector<vrtapi::HUVETargetInfo_t> infos;
    PllFactory() {
        ComponentFactory* child = ClockDividerFactory::create();
        kept.reserve(child->getSubcomponentCount());
        // The addresses of elements of infos are handed out inside the loop. Growing the vector
        // would move the elements and leave the earlier addresses dangling, so the full size is
        // reserved first.
        infos.reserve(child->getSubcomponentCount());
        for (uint32_t i = 0; i < child->getSubcomponentCount(); ++i) {
            const SubcomponentInfo* e = child->getSubcomponent(i);
            kept.emplace_back();
            // Appends to the empty vector just added. For the divider one row comes out: mul, with
            // the parent's description and default, while div is dropped from the list but can
            // still be set.
            filter.filterParameterInfos(e->parameterInfos, e->parameterCount, e->instancePath, kept.back());
            infos.push_back(*e->targetInfo);
            // The copied target info still carries the child's own count. It has to match the
            // filtered rows, here 1, or a reader of the description would run past the end of
            // them.
            infos.back().numberOfParameters = static_cast<uint32_t>(kept.back().size());
            SubcomponentInfo s{&infos.back(), static_cast<uint32_t>(kept.back().size()), kept.back().data(), ""};
            // The child factory's own root entry has an empty path and becomes "clkdiv"; an entry
            // "x" below it would become "clkdiv.x", with no stray dot in either case.
            addSubcomponent(s, e->instancePath.empty() ? "clkdiv" : "clkdiv." + e->instancePath);
        }
        // e points at entries of this factory, so the release has to wait until the loop is done.
        child->release();
    }
    // The factory deletes itself, so it must come from new and must not be touched after this
    // call, nor may the descriptions it handed out.
    void release() override { delete this; }
    ComponentBase* instantiate(const std::string& name, SimulationContext* ctx, const Params& p) override {
        return new Pll(name.c_str(), ctx, p);
    }
};

} // namespace

// Each case is checked twice: by the frequency the child really produces, and by the description
// the factory publishes. The expected frequency works out as mul / div, so { mul 4, div 2 } gives
// 2.0 and no settings at all give 25 / 1.
TEST(GeneratedTree, ParentCutsFiltersAndCreatesItsChildren) {
    fake::Context ctx;
    MasterClock master("clock", &ctx);
    struct Case {
        Params params;
        double hz;
    } cases[] = {
        {{}, 25.0},                                             // the parent's re-default
        {{{"clkdiv.mul", "8"}, {"other.mul", "3"}}, 8.0},       // the user's value wins
        {{{"clkdiv.mul", "0x100"}}, 64.0},                      // clamped to the parent's limit
        {{{"clkdiv.mul", "4"}, {"clkdiv.div", "2"}}, 2.0},      // hidden, still settable
    };
    for (const Case& c : cases) {
        PllFactory* f = new PllFactory();
        std::unique_ptr<ComponentBase> pll(f->instantiate("Top:pll", &ctx, c.params));
        auto* p = static_cast<Pll*>(pll.get());
        EXPECT_EQ("Top.pll.clkdiv", p->clkdiv->getHierarchicalName());
        // The frequency is derived from the incoming clock, so the input is connected before the
        // multiplier is asked.
        p->clkdiv->clockIn().connectTo(master.clockOut());
        EXPECT_EQ(c.hz, p->clkdiv->multiplier().getFrequency());

        // The flat description: the child's list as the parent publishes it.
        ASSERT_EQ(1u, f->getSubcomponentCount());
        // d points into the factory, which is why f->release() stands at the end of the loop body,
        // after the last check on d.
        const SubcomponentInfo* d = f->findSubcomponent("clkdiv");
        ASSERT_NE(nullptr, d);
        ASSERT_EQ(1u, d->parameterCount) << "div is hidden";
        EXPECT_STREQ("mul", d->parameterInfos[0].name);
        EXPECT_STREQ("PLL multiplier", d->parameterInfos[0].description);
        EXPECT_EQ(25, d->parameterInfos[0].defaultValue);
        EXPECT_EQ(1u, d->targetInfo->numberOfParameters);
        f->release();
    }
}

// ---- MT-domain configuration ---------------------------------------------------------------

namespace {
// A component with a fixed name and no simulation context, which is enough for properties,
// parameters and debug registration. Its messages begin with "Top.sys", the dotted form of the
// name given here.
struct Domained : ModelForgeComponent {
    // Takes props as a bare pointer with no count, so each array passed in ends with an empty {}
    // entry.
    Domained(const PropertyEntry* props, const Params& params = {})
        : ModelForgeComponent("Top:sys", nullptr, params, props) {}
};

// The parameter names a debug interface lists once `c` has registered with it.
std::vector<std::string> registeredParameterNames(Domained& c, HUVEBase& huve) {
    c.setDebugInterface(&huve);
    // Null tables with zero counts are accepted: the parameters added to the component beforehand
    // reach the debug object without them.
    c.registerDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0);
    uint32_t n = 0;
    HUVEParameterInfo_t out[4];
    EXPECT_EQ(vrtapi::HUVE_STATUS_OK, huve.HUVEGetParameters(0, 4, &n, out));
    std::vector<std::string> names;
    // Bounded by the count reported and by the size of out, so the array is not overrun whatever n
    // says. A component with more than four parameters would have its list cut short here.
    for (uint32_t i = 0; i < n && i < 4; ++i) names.emplace_back(out[i].name);
    return names;
}
} // namespace

// A property that is there but empty counts as no configuration: no error flag, no options and no
// queued message.
TEST(MTDomains, EmptyPropertiesNeedNothing) {
    ModelForgeComponent::PropertyEntry props[] = {{"mtdomains", "", 0}, {"mtdomains_tool_config", "", 0}, {}};
    Domained d(props);
    MTDomainToolConfig out;
    d.applyMTDomainsConfig(out);
    EXPECT_FALSE(out.hasErrors);
    EXPECT_FALSE(d.hasReportedErrors());
    EXPECT_TRUE(out.toolOptions.empty());
    EXPECT_EQ("", out.substitutedToolConfig);
    EXPECT_TRUE(d.deferredMessages().empty());
}

// Substitution runs before parsing, so the option's value is "no_wrap" and not "${mode}". The
// substituted text keeps its blanks, while the parsed values are trimmed: " b " becomes "b".
TEST(MTDomains, ToolOptionsAreParsedAfterSubstitution) {
    ModelForgeComponent::PropertyEntry props[] = {{"mtdomains_tool_config", "tool(${mode}), x( a , b )", 0}, {}};
    Domained d(props, Params{{"mode", "no_wrap"}});
    MTDomainToolConfig out;
    d.applyMTDomainsConfig(out);
    EXPECT_FALSE(out.hasErrors);
    EXPECT_EQ("tool(no_wrap), x( a , b )", out.substitutedToolConfig);
    ASSERT_EQ(2u, out.toolOptions.size());
    EXPECT_EQ("tool", out.toolOptions[0].name);
    EXPECT_EQ(0u, out.toolOptions[0].position);
    ASSERT_EQ(1u, out.toolOptions[0].values.size());
    EXPECT_EQ("no_wrap", out.toolOptions[0].values[0].text);
    // Positions count characters from the start of the whole text: "tool" takes 0 to 3, the '(' is
    // 4, so the value starts at 5.
    EXPECT_EQ(5u, out.toolOptions[0].values[0].position);
    ASSERT_EQ(2u, out.toolOptions[1].values.size());
    EXPECT_EQ("b", out.toolOptions[1].values[1].text);
}

// Expected carets are the offset of the fault plus whatever stands before the text on the line it
// marks. In "tool(${missing})" the name starts at 7 and the text is indented by 4, so 11 blanks. A
// parser message puts "Expected ')': " in front, 14 characters, so the end of "a(x), b(" at 8
// gives 22. Two failed substitutions share one message, with a caret line each.
TEST(MTDomains, ProblemsBecomeOneQueuedErrorWithCarets) {
    struct Case {
        const char* property;
        const char* value;
        std::string expected;
    } cases[] = {
        {"mtdomains_tool_config", "tool(${missing})",
         "Top.sys: Couldn't substitute parameters into mtdomains_tool_config:-\n    tool(${missing})\n"
         "           ^--- HERE\n"},
        {"mtdomains", "a(x), b(",
         "Top.sys: Having difficulty parsing the mtdomains property:-\n    a(x), b(\nExpected ')': a(x), b(\n"
         "                      ^--- HERE\n\n"},
        {"mtdomains", "a(x) b(y)",
         "Top.sys: Having difficulty parsing the mtdomains property:-\n    a(x) b(y)\nExpected ',': a(x) b(y)\n"
         "                   ^--- HERE\n\n"},
        {"mtdomains", "d${n}(x), ${oops(y)",
         "Top.sys: Substituting parameters into domain names in the mtdomain property failed:-\n"
         "    d${n}(x), ${oops(y)\n       ^--- HERE\n                ^--- HERE\n"},
    };
    for (const Case& c : cases) {
        ModelForgeComponent::PropertyEntry props[] = {{c.property, c.value, 0}, {}};
        // No parameters are passed, so each ${...} in the cases is one that cannot be resolved.
        Domained d(props);
        MTDomainToolConfig out;
        d.applyMTDomainsConfig(out);
        EXPECT_TRUE(out.hasErrors) << c.value;
        EXPECT_TRUE(d.hasReportedErrors());
        // Stops the test before the [0] below would index an empty list.
        ASSERT_EQ(1u, d.deferredMessages().size()) << c.value;
        EXPECT_EQ(-1, d.deferredMessages()[0].severity);
        EXPECT_EQ(c.expected, d.deferredMessages()[0].text) << c.value;
    }
}

// A tool configuration that does not parse: its block names the text as written, the text after
// substitution when that differs, and the parser's own message; the items read before the error
// are still handed out.
TEST(MTDomains, AToolConfigurationThatDoesNotParseIsReportedWithTheItemsReadBeforeIt) {
    // Ends in the indent of the quoted text. The sums in the cases are the parser's prefix plus
    // the offset: "Expected to find '(' : " is 23 long and "tool(no_wrap), later" ends at 20;
    // "Expected ')': " is 14 and "a(x), tool(no_wrap" ends at 18. The second offset counts in the
    // substituted text, which is the one the parser saw.
    const std::string head = "Top.sys: Couldn't parse the mtdomains_tools_config property:-\n    ";
    struct Case {
        const char* value;
        std::string expected;
        std::vector<std::string> names;
    } cases[] = {
        {"tool(no_wrap), later",
         head + "tool(no_wrap), later\nExpected to find '(' : tool(no_wrap), later\n" + std::string(23 + 20, ' ') +
             "^--- HERE\n",
         {"tool"}},
        {"a(x), tool(${mode}",
         head + "a(x), tool(${mode}\nwhich after substituting parameters is:-\n    a(x), tool(no_wrap\n"
                "Expected ')': a(x), tool(no_wrap\n" +
             std::string(14 + 18, ' ') + "^--- HERE\n",
         {"a"}}, // the unclosed item is not one
        {"(x)", head + "(x)\nExpected to find name : (x)\n" + std::string(24, ' ') + "^--- HERE\n", {}},
    };
    for (const Case& c : cases) {
        ModelForgeComponent::PropertyEntry props[] = {{"mtdomains_tool_config", c.value, 0}, {}};
        Domained d(props, Params{{"mode", "no_wrap"}});
        MTDomainToolConfig out;
        d.applyMTDomainsConfig(out);
        EXPECT_TRUE(out.hasErrors) << c.value;
        EXPECT_TRUE(d.hasReportedErrors()) << c.value;
        // The raw text is kept as written, with ${mode} still in it, even though parsing worked on
        // the substituted one.
        EXPECT_EQ(c.value, out.toolConfigText);
        ASSERT_EQ(1u, d.deferredMessages().size()) << c.value;
        EXPECT_EQ(-1, d.deferredMessages()[0].severity);
        EXPECT_EQ(c.expected, d.deferredMessages()[0].text) << c.value;
        std::vector<std::string> names;
        for (const auto& option : out.toolOptions)
            names.push_back(option.name);
        EXPECT_EQ(c.names, names) << c.value;
    }
}

// The component is created directly when the domain is empty, when the configuration has errors,
// or when the first "tool" option has "no_wrap" as its value. Otherwise the result is null. The
// first "tool" entry decides: no_wrap before other creates, other before no_wrap does not, and an
// option named "x" is passed over.
TEST(MTDomains, DirectInstantiationUnlessAToolWraps) {
    fake::Context ctx;
    auto config = [](bool errors, std::vector<std::pair<std::string, std::vector<std::string>>> opts) {
        MTDomainToolConfig c;
        c.hasErrors = errors;
        for (auto& o : opts) {
            MTDomainToolConfig::ToolOption t;
            t.name = o.first;
            for (auto& v : o.second) t.values.push_back({v, 0});
            c.toolOptions.push_back(t);
        }
        return c;
    };
    struct Case {
        MTDomainToolConfig cfg;
        const char* domain;
        bool created;
    } cases[] = {
        {config(false, {{"tool", {"other"}}}), "", true},
        {config(false, {{"x", {"1"}}, {"tool", {"no_wrap"}}, {"tool", {"other"}}}), "dom", true},
        {config(false, {{"tool", {"other"}}, {"tool", {"no_wrap"}}}), "dom", false},
        {config(false, {}), "dom", false},
        {config(true, {{"tool", {"other"}}}), "dom", true},
    };
    for (const Case& c : cases) {
        ComponentFactory* f = ClockDividerFactory::create();
        DirectInstantiation r = instantiateUnlessWrapped(*f, c.cfg, c.domain, "d", &ctx, {});
        f->release();
        EXPECT_EQ(0, r.wrapped);
        EXPECT_EQ(c.created, r.component != nullptr);
        // Holds for both outcomes: the same object when one was created, null twice when not.
        // Deleting null below is then a no-op.
        EXPECT_EQ(r.component, r.target);
        delete r.component;
        // The wrappers' name for the step, with its own order of arguments.
        f = ClockDividerFactory::create();
        ComponentBase* direct = mtDomainTextFor(*f, c.cfg, c.domain, &ctx, "d", {});
        f->release();
        EXPECT_EQ(c.created, direct != nullptr);
        if (direct) {
            EXPECT_EQ("d", direct->getName());
        }
        delete direct;
    }
    ComponentFactory* f = ClockDividerFactory::create();
    // A "tool" option with an empty value list has no first value to compare, and the lookup
    // throws instead of choosing an outcome. The factory still belongs to the test after the
    // throw, hence the release below.
    EXPECT_THROW(instantiateUnlessWrapped(*f, config(false, {{"tool", {}}}), "dom", "d", &ctx, {}),
                 std::out_of_range);
    f->release();
}

// ---- debug registration ------------------------------------------------------------------

TEST(GeneratedDebug, RegistrationFillsTheDebugObjectAndServerProperties) {
    fake::Context ctx;
    ModelForgeComponent::PropertyEntry props[] = {{"component_name", "Uart", 0},
                                                  {"version", "1.2", 0},
                                                  {"executes_software", "0x1", 0},
                                                  {}};
    Domained g(props);
    // Has to come before registration, which passes on the rows the component holds at that
    // moment.
    g.addParameterInfo(intInfo(0x10000000, "baud", "Baud rate", 0, 1000000, 9600));
    HUVEBase huve("Top.sys", nullptr);
    EXPECT_EQ(std::vector<std::string>{"baud"}, registeredParameterNames(g, huve));
    EXPECT_EQ("Uart", g.debugServerProperties().at("componentName"));
    EXPECT_EQ("component.Top.sys", g.debugServerProperties().at("name"));
    // A property that was not given leaves no key behind, as opposed to a key with an empty value.
    EXPECT_EQ(0u, g.debugServerProperties().count("description"));
    EXPECT_EQ(1u, g.debugServerExecutesSoftware());
    EXPECT_EQ(nullptr, g.getSchedulerInterface()) << "no context: no scheduler, and no report";

    ModelForgeComponent::PropertyEntry bad[] = {{"executes_software", "yes", 0}, {}};
    Domained b(bad);
    // The number is converted during registration, even though b has no debug object set, so a
    // word such as "yes" surfaces as an exception here. "0x1" above is read as hexadecimal 1.
    EXPECT_THROW(b.registerDebugInterfaces(nullptr, 0, nullptr, 0, nullptr, 0), std::invalid_argument);
}

TEST(GeneratedDebug, ParameterRowsReferredToOrCopiedKeepTheirOrder) {
    // Static because the component may keep pointing at these rows instead of copying them.
    static const HUVEParameterInfo_t table[] = {intInfo(0x10000001, "a", "first", 0, 9, 1),
                                                intInfo(0x10000002, "b", "second", 0, 9, 2)};
    const auto names = [](const ModelForgeComponent& c) {
        std::string out;
        for (const HUVEParameterInfo_t& i : c.getParameterInfos()) out += std::string(i.name) + ",";
        return out;
    };
    ModelForgeComponent::PropertyEntry props[] = {{}};
    Domained shared(props);
    shared.addParameterInfos(table, 2);
    EXPECT_EQ(table, shared.getParameterInfos().data()) << "a table that outlives the component is not copied";
    // A row added behind a referred table forces a copy into storage of the component's own, so
    // data() no longer equals table. The order a, b, c is kept.
    shared.addParameterInfo(intInfo(0x10000003, "c", "third", 0, 9, 3));
    EXPECT_NE(table, shared.getParameterInfos().data());
    EXPECT_EQ("a,b,c,", names(shared));
    // Rows are not checked for duplicates: "a" is listed a second time.
    shared.addParameterInfos(table, 1);
    EXPECT_EQ("a,b,c,a,", names(shared));

    Domained copied(props);
    // With a row of its own already present the component cannot simply refer to the table, so the
    // table's rows are copied behind it.
    copied.addParameterInfo(intInfo(0x10000000, "z", "own", 0, 9, 0));
    copied.addParameterInfos(table, 2);
    EXPECT_EQ("z,a,b,", names(copied));
    HUVEBase huve("Top.sys", nullptr);
    EXPECT_EQ((std::vector<std::string>{"z", "a", "b"}), registeredParameterNames(copied, huve));
}

// ---- ethernet register view ----------------------------------------------------------

namespace {
struct FakeController : SMSC_91C111 {
    // The ports are published from the constructor body, after the base class has been built.
    FakeController(SimulationContext* ctx) : SMSC_91C111("Top:eth", ctx) {
        publishPeerPort("clock", &clock);
        publishPeerPort("intr", &intr);
    }
};
} // namespace

TEST(EthernetView, FourBanksOfRegistersInTableOrder) {
    fake::Context ctx;
    FakeController eth(&ctx);
    EthControllerHUVE view(&eth, &ctx);
    EXPECT_EQ(&eth, view.controller());
    vrtapi::HUVETargetFeatures_t features;
    view.HUVEXfaceGetFeatures(&features);
    EXPECT_STREQ("SMSC_91C111", features.targetName);
    EXPECT_STREQ("1.00", features.targetVersion);
    EXPECT_EQ("eth", view.getInstanceName());
    ASSERT_EQ(32u, view.registerCount());

    vrtapi::HUVERegGroup_t groups[8];
    uint32_t ng = 0;
    ASSERT_EQ(vrtapi::HUVE_STATUS_OK, view.HUVERegGetGroups(0, 8, &ng, groups));
    // Stops before the loop, which would otherwise walk groups that were not filled in.
    ASSERT_EQ(4u, ng);
    std::vector<std::string> names;
    int banks = 0;
    for (uint32_t g = 0; g < ng; ++g) {
        EXPECT_EQ("Bank" + std::to_string(g), groups[g].name);
        vrtapi::HUVERegInfo_t regs[16];
        uint32_t nr = 0;
        // Registers are fetched group by group and their names collected in that order, for
        // comparison with the flat table further down.
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, view.HUVERegGetMap(groups[g].groupID, 0, 16, &nr, regs));
        for (uint32_t r = 0; r < nr; ++r) {
            names.push_back(regs[r].name);
            if (names.back() == "BANK") ++banks;
        }
        // Indexes from the end, so it counts on each group having at least one register.
        EXPECT_STREQ("BANK", regs[nr - 1].name) << "bank select ends every group";
    }
    EXPECT_EQ(32u, names.size());
    EXPECT_EQ(4, banks);
    uint32_t count = 0;
    const EthControllerHUVE::RegisterRow* rows = EthControllerHUVE::registerTable(&count);
    ASSERT_EQ(32u, count);
    for (uint32_t i = 0; i < count; ++i) {
        // The flat table and the walk through the groups must list the same names in the same
        // order. Names alone do not identify a row, as BANK occurs four times.
        EXPECT_EQ(names[i], rows[i].name);
        bool ro = std::string(rows[i].name) == "EPH" || std::string(rows[i].name) == "REVISION";
        EXPECT_EQ(ro, rows[i].readOnly == 1) << rows[i].name;
        // Two rows are read-only, EPH and REVISION, and REVISION is the one row without side
        // effects. EPH is therefore read-only and still has them.
        EXPECT_EQ(std::string(rows[i].name) != "REVISION", rows[i].sideEffects == 1) << rows[i].name;
    }
    EXPECT_EQ(34u, rows[16].offset);
    EXPECT_EQ(8u, rows[17].bits);
    EXPECT_EQ(35u, rows[17].offset);
}

TEST(GeneratedDebug, SchedulerAndDebugHelpersFollowWhatIsThere) {
    fake::Context ctx;
    struct G : ModelForgeComponent {
        G(SimulationContext* c) : ModelForgeComponent("Top:g", c, {}, nullptr) {}
    } g(&ctx);
    EXPECT_EQ(nullptr, g.getSchedulerInterface());
    // Having a context is not enough: the scheduler interface stays null until this call fetches
    // it from the context.
    g.ensureSchedulerInterface();
    EXPECT_EQ(&ctx.scheduler, g.getSchedulerInterface());
    EXPECT_EQ(nullptr, g.getSHUVEInterface()) << "no debug object yet";
    g.setDebugExecutionMode(1); // without a debug object: nothing

    HUVEBase huve("Top.g", nullptr);
    g.setDebugInterface(&huve);
    struct Src : EventSource<uint32_t> {
        Src() : EventSource<uint32_t>("secret", "hidden source") {}
    } src;
    // Comes after setDebugInterface, as the source is recorded in that object's trace. Hidden
    // sources have a count of their own and do not show up among the ordinary ones.
    g.addHiddenTraceSource(&src);
    EXPECT_EQ(1u, huve.componentTrace().getNumOfHiddenTraceSources());
    EXPECT_EQ(0u, huve.componentTrace().getNumOfTraceSources());
}

// An unbound port answers with a report on stderr and a null pointer. Once connected, the call
// made on requester is carried out by the function bound on engine.
TEST(ExecProtocols, UnconnectedGlobalInterfaceRequestReportsAndYieldsNull) {
    SimExecutionControlProtocolModelForge port;
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, port.getGlobalInterface());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("*** Call to undefined behaviour:"));

    SimExecutionControlProtocolModelForge engine;
    vrtapi::CAInterfaceRegistry global("global");
    engine.getGlobalInterface.bindFunction([&]() -> vrtapi::CAInterface* { return &global; });
    SimExecutionControlProtocolModelForge requester;
    requester.connectTo(engine);
    EXPECT_EQ(&global, requester.getGlobalInterface());
}

TEST(Parameters, AWordThatIsNotABooleanWarnsAndReadsAsFalse) {
    Params p{{"enabled", "off"}, {"odd", "maybe"}, {"zeros", "00"}, {"blank", " 0"}};
    EXPECT_FALSE(getBoolParameter(p, "enabled", true));
    for (const char* name : {"odd", "zeros", "blank"}) {
        testing::internal::CaptureStderr();
        // The fallback passed in is true, so a false result proves that the text was read and the
        // fallback not used.
        EXPECT_FALSE(getBoolParameter(p, name, true)) << name;
        // Starts as true so that the write of false can be seen. The return value says whether the
        // name is present, not whether its text made sense.
        bool out = true;
        EXPECT_TRUE(ParameterEntry(p, name).getBool(out)) << name << ": the name is present";
        EXPECT_FALSE(out) << name;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find(std::string("WARNING: parameter '") + name + "': '" + p[name] +
                                              "' is not a boolean (use 1/0, true/false, yes/no, on/off); read as false"))
            << err;
    }
}

// ---- debug tables ---------------------------------------------------------------------------

// Each name a component's debug set-up is called by installs the tables once, through the debug
// object's own set-up; a later table, under either of its names, changes nothing.
TEST(DebugTables, EachSetUpNameInstallsTheTablesOnce) {
    using SetUp = void (ModelForgeComponent::*)(const HUVERegisterDescription*, uint32_t, const HUVERegisterAccess*,
                                                uint32_t, const HUVEParameterAccess*, uint32_t);
    using Again = void (HUVEBase::*)(const HUVERegisterDescription*, uint32_t, const HUVERegisterAccess*, uint32_t,
                                     const HUVEParameterAccess*, uint32_t, const HUVEParameterInfo_t*, uint32_t);
    // The two kinds of member pointer differ in their last arguments: the debug object's functions
    // also take a parameter table, passed below as null with a count of 0.
    const struct {
        const char* name;
        SetUp setUp;
        Again again;
    } cases[] = {
        {"installDebugTables", &ModelForgeComponent::installDebugTables, &HUVEBase::addRegisterTable},
        {"declareDebugTables", &ModelForgeComponent::declareDebugTables, &HUVEBase::addRegistersAndParameters},
        {"registerDebugInterfaces", &ModelForgeComponent::registerDebugInterfaces, &HUVEBase::addRegisterTable},
        {"registerDebugDescription", &ModelForgeComponent::registerDebugDescription, &HUVEBase::addRegisterTable},
        {"defineDebugInterface", &ModelForgeComponent::defineDebugInterface, &HUVEBase::addRegisterTable},
        {"setupDebugInterface", &ModelForgeComponent::setupDebugInterface, &HUVEBase::addRegisterTable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelForgeComponent::PropertyEntry props[] = {{}};
        Domained comp(props);
        HUVEBase huve("Top.sys", nullptr);
        comp.setDebugInterface(&huve);
        uint32_t word = 0x5A5A1234;
        HUVERegisterDescription regs[1];
        regs[0].name = "CTRL";
        regs[0].groups = "Registers";
        regs[0].registerId = 7;
        regs[0].bitsWide = 32;
        regs[0].hasHooks = 1;
        HUVERegisterAccess access[2];
        access[0].storage = &word;
        HUVEParameterAccess params[2];
        params[0].id = 0x10000000;
        params[0].getInt = [](uint32_t, int64_t* v) { *v = 3; return AccessFuncResult(0); };
        params[1].id = 0;
        (comp.*c.setUp)(regs, 1, access, 2, params, 2);
        ASSERT_EQ(1u, huve.registerCount());
        vrtapi::HUVEReg_t r;
        // Registers are addressed by their index in the installed table, 0 here, not by the
        // registerId of 7.
        r.regNumber = 0;
        uint32_t n = 0;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, huve.HUVERegRead(1, &r, &n, 0));
        // Bytes come lowest first: 0x5A5A1234 gives 0x34 in bytes[0] and 0x5A in bytes[3].
        EXPECT_EQ(0x34, r.bytes[0]);
        EXPECT_EQ(0x5A, r.bytes[3]);

        // Two rows with different ids, so a second installation would show up as a count other
        // than 1.
        HUVERegisterDescription more[2] = {regs[0], regs[0]};
        more[1].name = "STAT";
        more[1].registerId = 8;
        (huve.*c.again)(more, 2, access, 2, params, 2, nullptr, 0);
        EXPECT_EQ(1u, huve.registerCount()) << "a second table is not installed";
    }
}
