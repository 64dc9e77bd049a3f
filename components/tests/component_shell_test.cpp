/*
 * Drives component shells over described types from outside, the way a simulation would. Fixture
 * registers the platform factories, builds a Shell, collects its messages and connects a control
 * port, through which the tests send configure, init, reset and terminate. ParentWithProbe adds a
 * child made in code, and its Probe records the calls that reach it. The last two tests run over
 * the described types in the tables and compare child shares and reapplied parameters with values
 * worked out in the test itself. Factories have to be registered before a shell creates a
 * described child.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "mfw/component.h"
#include "mfw/control_protocol.h"
#include "mfw/simulation_context.h"
#include "gen/component_factory.h"
#include "gen/parameter_filters.h"
#include "quorvel_top_factory.h"
#include "static_descriptions.h"

namespace {

// Both lookups give null, so the shells under test have to be built and driven without a
// simulation engine or a global registry.
struct NoEngine : mfw::SimulationContext {
    mfw::ComponentBase* getSimulationEngine() override { return nullptr; }
    vrtapi::CAInterfaceRegistry* getGlobalInterface() override { return nullptr; }
};

// A shell over a described type, built the way every model builds itself.
class Shell : public gen::ComponentShell {
public:
    // The child is created before finishControl, and reapplyParameters comes last, when the child
    // and the control port are in place. ParentWithProbe keeps the same order.
    Shell(const char* type, const char* child, const mfw::Params& params, mfw::SimulationContext* context,
          std::vector<gen::ShellRegister> registers = {},
          std::vector<std::pair<std::string, std::string>> moreProperties = {})
        : gen::ComponentShell(type, "board:dev", context, params, properties(type, std::move(moreProperties)),
                              std::move(registers)) {
        if (child) createChild(child);
        finishControl();
        reapplyParameters();
    }
    static gen::ShellProperties properties(const char* type,
                                           std::vector<std::pair<std::string, std::string>> more = {}) {
        gen::ShellProperties p;
        p.componentName = type;
        p.componentType = "Peripheral";
        p.description = "test";
        p.overrides = {{"extra_key", "extra"}};
        // Additions go behind "extra_key", which stays present whatever a test adds.
        p.overrides.insert(p.overrides.end(), more.begin(), more.end());
        return p;
    }
    // The answer depends on the offset, so offset 4 gives 0xA4 and a read of the wrong register
    // would show.
    uint32_t registerRead(uint32_t offset) override {
        reads.push_back(offset);
        return 0xA0 + offset;
    }
    void registerWrite(uint32_t offset, uint32_t value) override { writes.push_back({offset, value}); }
    void initCode() override {
        // Recorded before forwarding, so the shell's own step comes ahead of the children's.
        initOrder.push_back("own");
        forwardInit();
    }
    // The level is noted before the children are reset. An empty list afterwards means that the
    // reset ended before it got to the type's own code.
    void resetCode(int level) override {
        resets.push_back(level);
        forwardReset(level);
    }
    void say(const std::string& text) { message(text, 0); }
    using gen::ComponentShell::endResetAtPriorErrors;

    std::vector<int> resets;

    std::vector<uint32_t> reads;
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::vector<std::string> initOrder;
};

struct Fixture {
    Fixture(const char* type, const char* child, mfw::Params p = {}, std::vector<gen::ShellRegister> regs = {},
            std::vector<std::pair<std::string, std::string>> moreProperties = {}) {
        // Comes before the shell, because createChild looks the child's factory up during
        // construction.
        Quorvel_Top_NMS::registerPlatformFactories();
        shell.reset(new Shell(type, child, p, &context, std::move(regs), std::move(moreProperties)));
        // Bound before the connection is made, so a message sent while connecting would not be
        // lost.
        control.message.bindFunction([this](const std::string& t, int s) { messages.push_back({t, s}); });
        control.connectTo(shell->findPort("$control"));
    }
    // Declared ahead of shell and therefore destroyed after it; the shell was given its address.
    NoEngine context;
    std::unique_ptr<Shell> shell;
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> messages;
};

} // namespace

// Given values are brought into range, 9 down to 4 and -3 up to 0, while board_hbi is not given
// and shows its default.
TEST(ComponentShell, ParametersAreClampedDefaultedAndReachedById) {
    Fixture f("K4TLM_Quorvel_SysRegs", nullptr, {{"diagnostics", "9"}, {"board_rev", "-3"}});
    Shell& s = *f.shell;
    EXPECT_EQ(s.intParameter("diagnostics"), 4);
    EXPECT_EQ(s.intParameter("board_rev"), 0);
    EXPECT_EQ(s.intParameter("board_hbi"), 0x316);
    // An empty name and an unknown name give different answers, 0xFFFFFFFF and 0, so a caller has
    // to check for both.
    EXPECT_EQ(s.parameter_name_to_id(""), 0xFFFFFFFFu);
    EXPECT_EQ(s.parameter_name_to_id("nonsense"), 0u);
    EXPECT_EQ(s.parameter_name_to_id("board_fpga"), 0x10000048u);
    int64_t v = 7;
    EXPECT_EQ(s.parameter_write_func(0x10000048, &v), 0u);
    EXPECT_EQ(s.intParameter("board_fpga"), 7);
    // A known id with a null destination returns 3; an unknown id returns 1.
    EXPECT_EQ(s.parameter_read_func(0x10000048, nullptr), 3u);
    // Errors go to standard output. The capture starts after the null-pointer read above, so the
    // expected text covers just the four calls that follow.
    testing::internal::CaptureStdout();
    std::string text;
    EXPECT_EQ(s.parameter_read_string_func(0x10000000, &text), 1u);
    EXPECT_EQ(s.parameter_write_func(0x12345678, &v), 1u);
    // The id is looked at before the missing text: the type has no text parameter.
    EXPECT_EQ(s.parameter_read_string_func(0x10000048, nullptr), 1u);
    EXPECT_EQ(s.parameter_write_string_func(0x10000048, nullptr), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: Component__K4TLM_Quorvel_SysRegs::parameter_read_string_func: undefined parameter id "
              "'0x10000000'\n"
              "error: Component__K4TLM_Quorvel_SysRegs::parameter_write_func: undefined parameter id '0x12345678'\n"
              "error: Component__K4TLM_Quorvel_SysRegs::parameter_read_string_func: undefined parameter id "
              "'0x10000048'\n"
              "error: Component__K4TLM_Quorvel_SysRegs::parameter_write_string_func: undefined parameter id "
              "'0x10000048'\n");
    EXPECT_EQ(s.getParameterInfos().size(), 6u);
}

// Text and boolean parameters share the id scheme but have separate access functions.
TEST(ComponentShell, TextAndBooleanParameters) {
    Fixture f("DummyAPB", "pvbusslave", {{"failmsg", "gone"}, {"warn_once", "off"}});
    Shell& s = *f.shell;
    EXPECT_EQ(s.stringParameter("failmsg"), "gone");
    EXPECT_FALSE(s.boolParameter("warn_once"));
    std::string t = "x";
    EXPECT_EQ(s.parameter_write_string_func(0x1000002c, &t), 0u);
    std::string out;
    EXPECT_EQ(s.parameter_read_string_func(0x1000002c, &out), 0u);
    EXPECT_EQ(out, "x");
    // A boolean keeps truth, not the number: 5 goes in and 1 comes back.
    int64_t on = 5;
    EXPECT_EQ(s.parameter_write_func(0x10000031, &on), 0u);
    int64_t back = 0;
    EXPECT_EQ(s.parameter_read_func(0x10000031, &back), 0u);
    EXPECT_EQ(back, 1);
    // Asking for a text parameter as an integer is an error in the calling code, hence logic_error
    // and not a default value.
    EXPECT_THROW(s.intParameter("failmsg"), std::logic_error);
}

TEST(ComponentShell, PropertiesApplicationsAndSerialization) {
    Fixture f("DummyAPB", "pvbusslave");
    Shell& s = *f.shell;
    EXPECT_EQ(f.control.getProperty("component_name"), "DummyAPB");
    EXPECT_EQ(f.control.getProperty("dso_safe"), "1");
    EXPECT_EQ(f.control.getProperty("version"), "0.11.34");
    EXPECT_EQ(f.control.getProperty("extra_key"), "extra");
    EXPECT_EQ(f.control.getProperty("no_such_key"), "");
    // A failed lookup must overwrite the caller's old text, or "stale" would pass for the
    // property's value.
    std::string value = "stale";
    EXPECT_EQ(s.huveGetProperty("no_such_key", value), static_cast<vrtapi::HUVEReturn_t>(1));
    EXPECT_EQ(value, "");
    // The application list is keyed by file name, so loading the same file twice leaves one entry.
    s.huveLoadApplicationFile("app.axf");
    s.huveLoadApplicationFile("app.axf");
    std::map<std::string, std::string> apps;
    s.huveGetApplications(apps);
    EXPECT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps["app.axf"], "");
    // Needed before the serialization check, since messages are held back until init.
    f.control.init();
    f.control.serializeState("stream", nullptr);
    ASSERT_FALSE(f.messages.empty());
    // The report uses "dev", the last part of the instance name "board:dev".
    EXPECT_EQ(f.messages.back().first, "dev : component needs serialization, but it hasn't been implemented yet!\n");
    EXPECT_EQ(f.messages.back().second, -1);
}

TEST(ComponentShell, MessagesWaitForInitAndResetClearsRegisterStorage) {
    Fixture f("DummyAPB", "pvbusslave", {}, {{"R0", 0, 32, "first", 0}, {"R1", 4, 16, "second", 1}});
    Shell& s = *f.shell;
    // The listener is already connected, yet nothing arrives; the text is kept and handed over by
    // init.
    s.say("early");
    EXPECT_TRUE(f.messages.empty());
    f.control.init();
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(f.messages[0].first, "early");
    // Shows that control init reached initCode once.
    EXPECT_EQ(s.initOrder, std::vector<std::string>{"own"});
    s.registerStorage(1) = 9;
    f.control.reset(0);
    EXPECT_EQ(s.registerStorage(1), 0u);
}

// A thread-domain property that does not parse fails the run at the first reset with a fatal
// report; a listener that takes the report still finds the reset done: the register storage
// cleared and the type's own reset run. A type that ends its reset at the report runs neither.
TEST(ComponentShell, PriorErrorsSendTheFatalReportAndTheResetGoesOn) {
    // Crosses two switches, a prior error and a type that ends its reset at the report. Only the
    // case with both keeps the stored 9 and an empty reset list; the other three end with the
    // level recorded and the storage at 0.
    struct Case {
        const char* what;
        bool priorErrors;
        bool endsAtReport;
        std::vector<std::pair<std::string, int>> messages; // after init's
        std::vector<int> resets;
        uint32_t storage;
    } cases[] = {
        {"prior errors", true, false, {{"Shutting down due to prior errors.", -2}}, {3}, 0},
        {"prior errors, a type that ends its reset there", true, true, {{"Shutting down due to prior errors.", -2}}, {}, 9},
        {"no errors", false, false, {}, {3}, 0},
        {"no errors, a type that would end its reset at the report", false, true, {}, {3}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> more;
        // The second domain lacks its closing bracket, which makes the property unparsable.
        if (c.priorErrors) more.push_back({"mtdomains", "a(x), b("});
        Fixture f("DummyAPB", "pvbusslave", {}, {{"R0", 0, 32, "first", 0}}, more);
        Shell& s = *f.shell;
        // Has to be set before the reset, where the choice takes effect.
        if (c.endsAtReport) s.endResetAtPriorErrors();
        // Checked before init, so the error must already be known from construction.
        ASSERT_EQ(s.priorErrors(), c.priorErrors) << c.what;
        f.control.init();
        // Drops messages with code -1, leaving the fatal report with code -2 as the one the table
        // can expect.
        f.messages.erase(std::remove_if(f.messages.begin(), f.messages.end(),
                                        [](const std::pair<std::string, int>& m) { return m.second == -1; }),
                         f.messages.end()); // the parse error itself
        // A non-zero mark, so that cleared and untouched storage can be told apart.
        s.registerStorage(0) = 9;
        f.control.reset(3);
        EXPECT_EQ(f.messages, c.messages) << c.what;
        EXPECT_EQ(s.resets, c.resets) << c.what;
        EXPECT_EQ(s.registerStorage(0), c.storage) << c.what;
    }
}

TEST(ComponentShell, ConfigureBuildsDebugObjectAndMapOnce) {
    Fixture f("DummyAPB", "pvbusslave", {}, {{"R0", 0, 32, "first", 0}});
    Shell& s = *f.shell;
    // The debug object is made by configure, not by the constructor; an empty parameter map is
    // enough.
    f.control.configure({});
    ASSERT_NE(s.debugObject(), nullptr);
    EXPECT_TRUE(s.debugObject()->isInitialized());
    EXPECT_EQ(s.ownDebugMap().count("dev"), 1u);
    mfw::MFWControlProtocol::HUVEMap a, b;
    f.control.populateHUVEMap(a, "top.");
    f.control.populateHUVEMap(b, "");
    EXPECT_EQ(a.count("top.dev"), 1u);
    EXPECT_EQ(b.count("dev"), 1u);
    // The prefix changes the keys but not the number of entries.
    EXPECT_EQ(a.size(), b.size());
    // Child debug-interface helpers of the component base.
    EXPECT_NE(ModelForgeComponent::findChildHUVE("dev", b), nullptr);
    // Names match as a whole, so "de" does not find "dev".
    EXPECT_EQ(ModelForgeComponent::findChildHUVE("de", b), nullptr);
    EXPECT_EQ(ModelForgeComponent::findChildHUVE("dev", {}), nullptr);
    vrtapi::HUVE* huve = ModelForgeComponent::findChildHUVE("dev", b);
    EXPECT_EQ(gen::findChildHUVE("dev", b), huve);
    EXPECT_EQ(gen::ComponentShell::findChildHUVEInterface("dev", b), huve);
    EXPECT_EQ(gen::ComponentShell::findChildHUVEInterface("de", b), nullptr);
    EXPECT_EQ(getChildHUVEInterface(&s, "dev", b), huve);
    // An absent name gives null even when the owner is null.
    EXPECT_EQ(getChildHUVEInterface(nullptr, "de", b), nullptr);
    EXPECT_EQ(s.debugTablesHandOver(), gen::ComponentShell::DebugTablesHandOver::declareDebugTables);
    // A child's map enters under the prefix; a key already there takes the new object.
    mfw::MFWControlProtocol::HUVEMap child{{"busslave", huve}, {"dev", nullptr}};
    // The entry keyed "dev" arrives as "dev.dev" and so cannot collide with the shell's own "dev".
    // Null objects are entered as well.
    s.addChildHUVEEntries("dev.", child);
    EXPECT_EQ(s.ownDebugMap().at("dev.busslave"), huve);
    EXPECT_EQ(s.ownDebugMap().at("dev.dev"), nullptr);
    child["dev"] = huve;
    // Adding again replaces the earlier null, so a parent can repeat this once a child has its
    // object.
    s.addChildHUVEEntries("dev.", child);
    EXPECT_EQ(s.ownDebugMap().at("dev.dev"), huve);
    // The shell's own entry is still there after both additions.
    EXPECT_EQ(s.ownDebugMap().count("dev"), 1u);
    EXPECT_FALSE(ModelForgeComponent::setChildParameter(nullptr, "failmsg", 0, "x"));
    EXPECT_FALSE(ModelForgeComponent::setChildParameter(huve, "no_such_parameter", 0, "x"));
    // Longer than a text parameter can take by this route: 2000 characters go in, the call still
    // succeeds, and 1023 are kept.
    std::string longText(2000, 'q');
    ASSERT_TRUE(ModelForgeComponent::setChildParameter(huve, "failmsg", 0, longText.c_str()));
    EXPECT_EQ(s.stringParameter("failmsg"), std::string(1023, 'q'));
    f.control.terminate();
    // terminate drops the debug object, so pointers such as huve must not be used from here on.
    EXPECT_EQ(s.debugObject(), nullptr);
}

TEST(ComponentShell, TerminateForgetsTheDebugMapItsObjectsLeave) {
    Fixture f("DummyAPB", "pvbusslave");
    f.control.configure({});
    ASSERT_FALSE(f.shell->ownDebugMap().empty());
    f.control.terminate();
    EXPECT_TRUE(f.shell->ownDebugMap().empty());
    // A query after terminate hands out no freed debug object.
    mfw::MFWControlProtocol::HUVEMap after;
    f.control.populateHUVEMap(after, "");
    // The key remains after terminate but its value is null, so a reader of the map has to check
    // the pointer as well as the name.
    ASSERT_EQ(after.count("dev"), 1u);
    EXPECT_EQ(after["dev"], nullptr);
}

// The SystemC library refers to sc_main; these tests never start the kernel.
extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

// A component built in code by its parent: records what its control port is handed.
class Probe : public mfw::Component {
public:
    // Binds handlers straight to its own control port, so what is recorded is what the parent's
    // port passed on.
    Probe(const std::string& name, mfw::SimulationContext* context) : mfw::Component(name, context) {
        controlPort().configure.bindFunction([this](const mfw::Params& p) { configured.push_back(p); });
        controlPort().init.bindFunction([this] { calls.push_back("init"); });
        controlPort().terminate.bindFunction([this] { calls.push_back("terminate"); });
    }
    // One entry for each configure call, so the size shows how often it came and the entry shows
    // with what.
    std::vector<mfw::Params> configured;
    std::vector<std::string> calls;
};

// A described child first, then one built in code: both are children of one kind.
class ParentWithProbe : public gen::ComponentShell {
public:
    ParentWithProbe(const mfw::Params& params, mfw::SimulationContext* context)
        : gen::ComponentShell("DummyAPB", "board:dev", context, params, gen::ShellProperties()) {
        createChild("pvbusslave");
        // Adopted before finishControl, like the described child. The cast is sound because the
        // object handed over is the Probe made on this line.
        probe = static_cast<Probe*>(adoptChild("probe", new Probe(childInstanceName("probe"), context)));
        finishControl();
        reapplyParameters();
    }
    // This initializer runs before the constructor body and so does not undo the assignment made
    // there.
    Probe* probe = nullptr;
};

// Members are initialized in order of declaration, and the order matters here: factories first,
// then the context, then the parent that uses both. The control port is connected in the
// constructor body, when all of them exist.
struct ProbeFixture {
    ProbeFixture() { control.connectTo(parent.findPort("$control")); }
    // The comma expression turns a call without a result into a value that can initialize a
    // member.
    static bool factories() { return Quorvel_Top_NMS::registerPlatformFactories(), true; }
    bool registered = factories();
    NoEngine context;
    ParentWithProbe parent{{}, &context};
    mfw::MFWControlProtocol control;
};

} // namespace

TEST(ComponentShell, ChildrenBuiltInCodeTakeTheirShareAndTheLifeCycle) {
    ProbeFixture f;
    ParentWithProbe& parent = f.parent;
    mfw::MFWControlProtocol& control = f.control;
    ASSERT_EQ(parent.childComponents().size(), 2u);
    // Children keep the order in which they were added, the described one first and the probe
    // second.
    EXPECT_EQ(parent.childComponents()[1], parent.probe);
    EXPECT_EQ(parent.probe->getName(), "probe");
    control.configure({{"probe.depth", "3"}, {"pvbusslave.size", "16"}, {"failmsg", "x"}});
    ASSERT_EQ(parent.probe->configured.size(), 1u);
    // The probe gets its own share without the prefix; the other child's "size" and the parent's
    // "failmsg" are left out.
    EXPECT_EQ(parent.probe->configured[0], (mfw::Params{{"depth", "3"}}));
    control.init();
    control.terminate();
    EXPECT_EQ(parent.probe->calls, (std::vector<std::string>{"init", "terminate"}));
    // A null child is refused loudly, whereas DescribedChildren::build skips a component that was
    // not created.
    EXPECT_THROW(parent.adoptChild("nothing", nullptr), std::invalid_argument);
}

// Children are called through their own control ports: one adopted after the control step is
// called at once; one removed is still called until it is deleted, and then no more.
TEST(ComponentShell, ChildrenAdoptedLateOrRemovedKeepTheLifeCycleTheyHad) {
    ProbeFixture f;
    ParentWithProbe& parent = f.parent;
    mfw::MFWControlProtocol& control = f.control;
    // Adopted after the constructor has run finishControl. The name is put together by hand from
    // the parent's hierarchical name and ":late".
    auto* late = static_cast<Probe*>(
        parent.adoptChild("late", new Probe(parent.getHierarchicalName() + ":late", &f.context)));
    control.configure({{"late.depth", "5"}});
    ASSERT_EQ(late->configured.size(), 1u);
    EXPECT_EQ(late->configured[0], (mfw::Params{{"depth", "5"}}));
    control.init();
    EXPECT_EQ(late->calls, (std::vector<std::string>{"init"}));
    // Keeps the pointer, because the test has to delete the component after its removal.
    Probe* removed = parent.probe;
    parent.removeChild(removed);
    control.init();
    // Removal takes the child out of the parent's keeping but leaves its port connected, so the
    // second init still arrives.
    EXPECT_EQ(removed->calls, (std::vector<std::string>{"init", "init"}));
    // Must come before terminate: deleting the probe is what ends the calls to it.
    delete removed;
    control.terminate();
    // The late child gets both inits, so removing and deleting its sibling did not disturb it.
    EXPECT_EQ(late->calls, (std::vector<std::string>{"init", "init", "terminate"}));
}

// The parent passes empty ShellProperties, so the values checked here come from the type's
// description.
TEST(ComponentShell, IdentityPropertiesAndEtfrIdComeFromTheType) {
    ProbeFixture f;
    ParentWithProbe& parent = f.parent;
    mfw::MFWControlProtocol& control = f.control;
    EXPECT_EQ(control.getProperty("component_name"), "DummyAPB");
    EXPECT_EQ(control.getProperty("component_type"), "Peripheral");
    EXPECT_EQ(control.getProperty("description"), "DummyAPB");
    control.configure({});
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(parent.debugObject()->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    // The two sides differ in signedness, hence the cast.
    EXPECT_EQ(parent.extendedFeaturesRegisterId(), int32_t(features.nExtendedTargetFeaturesRegNum));
    // The advertised number is the one debuggers read "ETFR" under.
    parent.appendExtendedTargetFeatures("etfr");
    vrtapi::HUVEReg_t reg;
    reg.regNumber = features.nExtendedTargetFeaturesRegNum;
    uint32_t n = 0;
    ASSERT_EQ(parent.debugObject()->HUVERegRead(1, &reg, &n, 0), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(n, 1u);
    // The register holds text in its bytes, so it is compared as a string and not as a number.
    EXPECT_STREQ(reinterpret_cast<const char*>(reg.bytes), "etfr");
    control.terminate();
}

// Whatever order a composition asks for its children's shares in (repeats, reversed, names it
// does not describe), each share is the one the first described row of that name gives: its
// prefix and its filter.
TEST(ComponentShell, ChildSharesFollowTheirDescribedRowInAnyOrderOfAsking) {
    Quorvel_Top_NMS::registerPlatformFactories();
    NoEngine context;
    std::size_t count = 0;
    const static_descriptions::TypeRow* types = static_descriptions::types(count);
    // Counted so that the test cannot pass by skipping the types one after another.
    std::size_t checkedTypes = 0;
    for (std::size_t t = 0; t < count; ++t) {
        const static_descriptions::TypeRow& type = types[t];
        // Order can matter only with two or more children.
        if (type.childCount < 2) continue;
        std::vector<std::string> names;
        mfw::Params params;
        for (uint32_t i = 0; i < type.childCount; ++i) {
            names.push_back(type.children[i].instance);
            // The value is the child's own name, so a share taken from the wrong row shows in the
            // comparison.
            params[std::string(static_descriptions::parameterPrefix(type.children[i])) + ".probe"] = names.back();
        }
        // Searches from the first row on each call and keeps no position between calls, which
        // makes it a fair yardstick for any order of asking.
        auto expected = [&](const std::string& instance) {
            for (uint32_t i = 0; i < type.childCount; ++i) {
                const static_descriptions::ChildRow& c = type.children[i];
                if (instance != c.instance) continue;
                const ParameterFilter* filter =
                    c.filter && c.filter[0] ? gen::sharedParameterFilter(type.type, c.filter) : nullptr;
                return gen::prepareChildParameters(params, static_descriptions::parameterPrefix(c), filter);
            }
            // An undescribed name is used as the prefix itself and has no filter.
            return gen::prepareChildParameters(params, instance, nullptr);
        };
        std::vector<std::string> reversed(names.rbegin(), names.rend());
        std::vector<std::string> twice, apart;
        for (const std::string& n : names) twice.insert(twice.end(), {n, n});
        // Takes names from both ends in turn: a, b, c, d become a, d, b, c. A middle name is added
        // once, and the test on j stops the loop if the unsigned index wraps below zero.
        for (std::size_t i = 0, j = names.size() - 1; i <= j && j < names.size(); ++i, --j) {
            apart.push_back(names[i]);
            if (i != j) apart.push_back(names[j]);
        }
        // Puts unknown and empty names before, between and after known ones, so a miss must not
        // disturb the lookup that follows it.
        std::vector<std::string> withStrangers{"no_such_child", names.back(), "", names.front(), "no_such_child"};
        const struct {
            const char* what;
            const std::vector<std::string>& order;
        } orders[] = {{"described", names}, {"reversed", reversed}, {"each twice", twice},
                      {"ends inwards", apart}, {"with undescribed names", withStrangers}};
        // No child is created; childParameters has to work from the description and the map alone.
        Shell shell(type.type, nullptr, params, &context);
        for (const auto& o : orders)
            for (const std::string& instance : o.order)
                EXPECT_EQ(shell.childParameters(instance), expected(instance))
                    << type.type << ", " << o.what << ": " << instance;
        ++checkedTypes;
    }
    EXPECT_GT(checkedTypes, 3u);
}

// After the map is applied again, every parameter of every described type holds the value the
// map gives under its own name (each value differs from its neighbours').
TEST(ComponentShell, ReappliedParametersEachTakeTheirOwnValue) {
    Quorvel_Top_NMS::registerPlatformFactories();
    NoEngine context;
    std::size_t count = 0;
    const static_descriptions::TypeRow* types = static_descriptions::types(count);
    std::size_t checked = 0;
    for (std::size_t t = 0; t < count; ++t) {
        // The expected names, kinds and ranges come from the type's own record.
        const mfw::SubcomponentInfo* own = gen::ownRecord(types[t].type);
        if (!own || own->parameterCount < 2) continue;
        mfw::Params params;
        struct Expected {
            std::string name;
            vrtapi::HUVEParamType_t kind;
            int64_t value;
            std::string text;
        };
        std::vector<Expected> expected;
        for (uint32_t i = 0; i < own->parameterCount; ++i) {
            const vrtapi::HUVEParameterInfo_t& info = own->parameterInfos[i];
            // Stops at a terminator if the count includes one; both the id and the name are tested
            // because 0 alone can be a valid id.
            if (info.id == 0 && info.name[0] == '\0') break;
            Expected e{info.name, info.dataType, 0, ""};
            if (info.dataType == vrtapi::HUVE_PARAM_STRING) {
                e.text = "text of " + e.name;
                params[e.name] = e.text;
            } else if (info.dataType == vrtapi::HUVE_PARAM_BOOL) {
                // Alternates with the index, so two neighbouring booleans differ and a swap
                // between them shows.
                e.value = i % 2;
                params[e.name] = e.value ? "true" : "false";
            } else {
                // A maximum below the minimum means no clamping.
                e.value = info.maxValue < info.minValue
                              ? int64_t(i) + 1
                              : std::min<int64_t>(std::max<int64_t>(int64_t(i) + 1, info.minValue), info.maxValue);
                params[e.name] = std::to_string(e.value);
            }
            expected.push_back(e);
        }
        // The Shell constructor ends with reapplyParameters, the step under test, so nothing
        // further has to be called.
        Shell shell(types[t].type, nullptr, params, &context);
        for (const Expected& e : expected) {
            if (e.kind == vrtapi::HUVE_PARAM_STRING) EXPECT_EQ(shell.stringParameter(e.name.c_str()), e.text);
            else if (e.kind == vrtapi::HUVE_PARAM_BOOL) EXPECT_EQ(shell.boolParameter(e.name.c_str()), e.value != 0);
            else EXPECT_EQ(shell.intParameter(e.name.c_str()), e.value);
            // Names the type and parameter and stops at the first wrong value; otherwise one
            // mistake would be reported again for the parameters after it.
            if (HasFailure()) {
                ADD_FAILURE() << types[t].type << "." << e.name;
                return;
            }
        }
        ++checked;
    }
    // Requires more than ten types to have been compared, so empty tables or missing records fail
    // the test.
    EXPECT_GT(checked, 10u);
}
