/*
 * Follows plugin list entries from text to running instances: splitting and parsing, loading
 * libraries, publishing parameters, converting settings and creating instances. Most tests load a
 * list, check the records and the captured error text, then create instances from the published
 * defaults and read the lines the test plugins print about the values they received. Instances
 * must be released through releaseAll, while a record stays with its manager. Some tests change
 * process-wide state, the built-in table and two environment variables, and put it back at their
 * end.
 */
#include "mfw/trace_plugin_manager_impl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "vp_testing/child_process.h"
#include "vp_testing/leak_check.h"

using mfw::TracePluginManagerImpl;

namespace {

std::string pluginPath(const char* name) { return vp_testing::buildDir() + "/bin/plugins/" + name; }
std::string counter() { return pluginPath("counter_plugin.so"); }
std::string plain() { return pluginPath("plain_plugin.so"); }

std::vector<std::string> names(const std::vector<vrtapi::HUVEParameterInfo_t>& infos) {
    std::vector<std::string> out;
    for (const auto& i : infos)
        out.push_back(vrtapi::getText(i.name));
    return out;
}

// Values as the engine builds them: the defaults, ids from getPluginParameterInfos.
std::vector<vrtapi::HUVEParameterValue_t> defaults(TracePluginManagerImpl& m) {
    std::vector<vrtapi::HUVEParameterValue_t> v;
    // The ids are the published ones, which run on across instances, so the values must be built
    // from the same manager that later receives them.
    for (const auto& p : m.getPluginParameterInfos())
        v.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
    return v;
}

struct Loaded {
    std::string out, err;
};
Loaded load(TracePluginManagerImpl& m, const std::string& plugins, const std::string& trace = "") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The result is dropped on purpose: callers judge a load by the captured text and by the
    // records left in m.
    m.loadPlugins(plugins, trace);
    Loaded l;
    l.err = testing::internal::GetCapturedStderr();
    l.out = testing::internal::GetCapturedStdout();
    return l;
}

// A capture is active while defaults() and createInstances run, so a caller must not have its own
// capture open.
Loaded instantiate(TracePluginManagerImpl& m, std::vector<RZO::v0::PluginInstance*>& created) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    created = m.createInstances(defaults(m));
    Loaded l;
    l.err = testing::internal::GetCapturedStderr();
    l.out = testing::internal::GetCapturedStdout();
    return l;
}

// The plugins' release lines are captured and discarded to keep the test output readable. Clearing
// the vector keeps a released pointer from being used again.
void releaseAll(std::vector<RZO::v0::PluginInstance*>& created) {
    testing::internal::CaptureStdout();
    for (auto* i : created)
        i->release();
    testing::internal::GetCapturedStdout();
    created.clear();
}

} // namespace

TEST(PluginList, EntriesSplitIntoSettingsNameAndPath) {
    struct Case {
        std::string entry;
        std::map<std::string, std::string> settings;
        std::string name, path;
    };
    // In the fourth entry "a" is set twice and the later value wins; the name is what stands
    // before "=", and the path keeps its inner dot. Without "=", the name is the path without
    // directory and extension, where a backslash also ends a directory. For an internal entry the
    // name comes from inside the marker, while the path keeps the whole text.
    const Case cases[] = {
        {"/lib/w.so", {}, "w", "/lib/w.so"},
        {"n=/lib/w.so", {}, "n", "/lib/w.so"},
        {"|verbose||level=3|w.so", {{"verbose", ""}, {"level", "3"}}, "w", "w.so"},
        {"|a=1||a=2|x=a.b.so", {{"a", "2"}}, "x", "a.b.so"},
        {"<<internal><CPIPerClass>>", {}, "CPIPerClass", "<<internal><CPIPerClass>>"},
        {"<<exec_path>>x.so", {}, "<<exec_path>>x", "<<exec_path>>x.so"},
        {"dir\\noext", {}, "noext", "dir\\noext"},
        {"", {}, "", ""},
    };
    for (const Case& c : cases) {
        mfw::PluginListEntry e = mfw::parsePluginListEntry(c.entry);
        EXPECT_EQ(e.settings, c.settings) << c.entry;
        EXPECT_EQ(e.instanceName, c.name) << c.entry;
        EXPECT_EQ(e.path, c.path) << c.entry;
    }
    // Both ";" and ":" separate entries and nothing is skipped: the two separators at the end
    // leave two empty entries, five in all.
    EXPECT_EQ(mfw::splitPluginList("a;b:c;;"), (std::vector<std::string>{"a", "b", "c", "", ""}));
    testing::internal::CaptureStderr();
    // The second bar pair is never closed. The setting read before it is kept, the message quotes
    // the rest, and that rest is then taken as the path, hence the name "w".
    mfw::PluginListEntry e = mfw::parsePluginListEntry("|a=1||open/w.so");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Mismatched '|' in env_vars[i] at 'open/w.so'\n");
    EXPECT_EQ(e.settings, (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_EQ(e.instanceName, "w");
}

TEST(PluginLoading, PublishesParametersPerInstanceTraceListFirst) {
    TracePluginManagerImpl m;
    // The trace list goes first although it is the second argument. Its counter entry therefore
    // takes the bare name, and the two unnamed ones from the plugin list become counter_plugin0
    // and counter_plugin1. An explicit name such as "n" uses up no number.
    Loaded l = load(m, counter() + ";" + counter() + ";n=" + counter(), plain() + ";" + counter());
    EXPECT_EQ(l.err, "");
    ASSERT_EQ(m.plugins().size(), 2u); // one record per library, opened once
    EXPECT_EQ(m.plugins()[0]->instanceNames, (std::vector<std::string>{"plain_plugin"}));
    EXPECT_EQ(m.plugins()[1]->instanceNames, (std::vector<std::string>{"counter_plugin", "counter_plugin0",
                                                                       "counter_plugin1", "n"}));
    std::vector<vrtapi::HUVEParameterInfo_t> infos = m.getPluginParameterInfos();
    // Four counter instances with three parameters each make 12; the plain plugin adds none. Index
    // 4 is thus the second parameter of the second instance, and 11 the last one of "n".
    ASSERT_EQ(infos.size(), 12u);
    EXPECT_EQ(names(infos)[0], "TRACE.counter_plugin.limit");
    EXPECT_EQ(names(infos)[4], "TRACE.counter_plugin0.verbose");
    EXPECT_EQ(names(infos)[11], "TRACE.n.source");
    for (size_t i = 0; i < infos.size(); ++i)
        EXPECT_EQ(infos[i].id, i);
    EXPECT_EQ(m.parameterDescriptions()[0].id, 7u); // the plugin's own id is kept inside
    // This default needs more than 32 bits: narrowed on the way it would turn into 0.
    EXPECT_EQ(infos[0].defaultValue, INT64_C(0x100000000));
    EXPECT_EQ(infos[0].minValue, INT64_MIN);
}

// A record keeps the resolved path, and an entry matches a record only by its text: the same
// marker path again makes a second record, the resolved text joins the first.
TEST(PluginLoading, MarkerPathsResolveAndMatchTheirRecordByText) {
    // The test executables live two levels below the build directory.
    const std::string rel = "<<exec_path>>../../bin/plugins/counter_plugin.so";
    const std::string resolved = mfw::resolvePluginPath(rel);
    ASSERT_EQ(resolved.find("<<"), std::string::npos) << resolved;
    TracePluginManagerImpl m;
    // Name numbering runs across records. The second entry opens a new record and takes the suffix
    // 0; the third joins the first record and takes 1, so the first record holds no 0.
    Loaded l = load(m, rel + ";" + rel + ";" + resolved);
    EXPECT_EQ(l.err, "");
    ASSERT_EQ(m.plugins().size(), 2u);
    EXPECT_EQ(m.plugins()[0]->path, resolved);
    EXPECT_EQ(m.plugins()[0]->instanceNames, (std::vector<std::string>{"counter_plugin", "counter_plugin1"}));
    EXPECT_EQ(m.plugins()[1]->path, resolved);
    EXPECT_EQ(m.plugins()[1]->instanceNames, std::vector<std::string>{"counter_plugin0"});
    // Created record by record.
    std::vector<RZO::v0::PluginInstance*> created;
    instantiate(m, created);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_STREQ(created[0]->getName(), "TRACE.counter_plugin");
    EXPECT_STREQ(created[1]->getName(), "TRACE.counter_plugin1");
    EXPECT_STREQ(created[2]->getName(), "TRACE.counter_plugin0");
    releaseAll(created);
}

TEST(PluginLoading, FailuresArePrintedAndDropped) {
    const std::string noEntry =
        "Plugin does not contain GetCAInterface or Oniv entry points.Is this really a valid plugin ?";
    struct Case {
        std::string entry;
        std::string errPrefix;
    };
    // libm is a real library that loads but has no plugin entry point. Likewise "dlopen" is a real
    // function, yet naming it as internal must not make it an entry. The quiet marker suppresses
    // the message while the entry still fails.
    const Case cases[] = {
        {"/nonexistent/w.so", "When loading plugin \"/nonexistent/w.so\":\nError loading plugin: /nonexistent/w.so"},
        {"<<quiet>>/nonexistent/w.so", ""},
        {"libm.so.6", "When loading plugin \"libm.so.6\":\n" + noEntry + "\n"},
        {"<<internal><dlopen>>", "When loading plugin \"<<internal><dlopen>>\":\n" + noEntry + "\n"},
        {"<<internal><CPIPerClass>>", ""}, // a built-in name whose plugin is not in this build
    };
    for (const Case& c : cases) {
        TracePluginManagerImpl m;
        Loaded l = load(m, c.entry);
        // Only the start is compared, because the loader's own wording may follow the path.
        EXPECT_EQ(l.err.substr(0, c.errPrefix.size()), c.errPrefix) << c.entry;
        // An empty prefix matches anything in the comparison above, so silence needs its own
        // check.
        if (c.errPrefix.empty()) {
            EXPECT_EQ(l.err, "") << c.entry;
        }
        EXPECT_TRUE(m.plugins().empty()) << c.entry;
        EXPECT_TRUE(m.getPluginParameterInfos().empty()) << c.entry;
    }
    // An empty list has no entries; an empty entry inside a list is one failed load.
    TracePluginManagerImpl m;
    EXPECT_EQ(load(m, "").err, "");
    // The trailing separator makes a second, empty entry. It fails with its own message, and the
    // plugin before it stays loaded.
    EXPECT_EQ(load(m, plain() + ";").err, "When loading plugin \"\":\nError loading plugin: \n");
    EXPECT_EQ(m.plugins().size(), 1u);
    // As the environment holds them: unset lists have no entries, a set but empty one has one.
    const std::string empty;
    for (int which = 0; which < 2; ++which) {
        TracePluginManagerImpl e;
        testing::internal::CaptureStderr();
        e.loadPluginLists(nullptr, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        testing::internal::CaptureStderr();
        // Round 0 passes the empty string as the second list and round 1 as the first, so both
        // arguments are shown to tell null from empty.
        e.loadPluginLists(which ? &empty : nullptr, which ? nullptr : &empty);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "When loading plugin \"\":\nError loading plugin: \n")
            << which;
        EXPECT_TRUE(e.plugins().empty());
    }
}

TEST(PluginLoading, BuiltinEntriesComeOnlyFromTheTable) {
    // A name the table does not know is refused, even though it is the usual name of an entry
    // point.
    EXPECT_FALSE(mfw::setBuiltinPluginEntry("GetCAInterface", nullptr));
    // An entry that can be called but returns no interface, which is a different failure from
    // having no entry point.
    mfw::PluginEntryFunction nullEntry = [] { return static_cast<vrtapi::CAInterface*>(nullptr); };
    ASSERT_TRUE(mfw::setBuiltinPluginEntry("InstPrefetch", nullEntry));
    TracePluginManagerImpl m;
    Loaded l = load(m, "<<internal><InstPrefetch>>");
    EXPECT_EQ(l.err, "When loading plugin \"<<internal><InstPrefetch>>\":\nPlugin's GetCAInterface method did return "
                     "a 0 pointer.\n");
    // The table outlives this manager, so the entry is taken out again; otherwise later tests in
    // the process would find it.
    mfw::setBuiltinPluginEntry("InstPrefetch", nullptr);
}

TEST(PluginInstances, SettingsWinAndEachInstanceGetsItsOwnValues) {
    TracePluginManagerImpl m;
    // The first counter entry sets all three parameters plus an unknown one; the second overrides
    // two of them and the third one. Unset parameters must show the default, never a value left
    // over from the neighbouring instance.
    load(m, plain() + ";|limit=0x10||verbose||source=cpu/EXEC||bogus=1|" + counter() + ";|limit=-5||verbose=no|" +
                counter() + ";|verbose=yes|k=" + counter());
    std::vector<RZO::v0::PluginInstance*> created;
    Loaded l = instantiate(m, created);
    ASSERT_EQ(created.size(), 4u);
    EXPECT_STREQ(created[0]->getName(), "TRACE.plain_plugin");
    EXPECT_STREQ(created[3]->getName(), "TRACE.k");
    // The plain plugin has no parameters: a count of 0 and no list, never the next instance's values.
    EXPECT_NE(l.out.find("[TRACE.plain_plugin] plain instantiate count=0 list=no\n"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("[TRACE.counter_plugin] created values=3 limit=16 verbose=1 source=cpu/EXEC\n"),
              std::string::npos)
        << l.out;
    EXPECT_NE(l.out.find("[TRACE.counter_plugin0] created values=3 limit=-5 verbose=0 source=\n"), std::string::npos)
        << l.out;
    // "yes" has no digits: read as a number, it is 0.
    EXPECT_NE(l.out.find("[TRACE.k] created values=3 limit=4294967296 verbose=0 source=\n"), std::string::npos)
        << l.out;
    // An unknown setting costs a warning that names the instance, and the instance is still
    // created. Comparing the whole text also proves that nothing else was reported.
    EXPECT_EQ(l.err, "Warning: Unknown parameter |bogus=1| for TRACE.counter_plugin\n");
    releaseAll(created);
}

// A boolean setting by its first letter (an empty one turns it on), else as a number; an
// integer setting as its leading unsigned number in its base. Nothing is refused.
TEST(PluginInstances, SettingsAreConvertedByTheirParametersType) {
    struct Case {
        const char* settings;
        const char* line; // after "[TRACE.NAME] created values=3 "
    };
    // Limits: 012 is read as octal and gives 10, 12abc stops at the first letter and gives 12, abc
    // has no digits and gives 0. Booleans: tomato counts as true for its first letter, and 0x2
    // arrives as 2, not reduced to 1. Where limit is not set, the default 4294967296 must show.
    const Case cases[] = {
        {"|limit=0x10||verbose|", "limit=16 verbose=1"},
        {"|limit=012||verbose=|", "limit=10 verbose=1"},
        {"|limit=12abc||verbose=yes|", "limit=12 verbose=0"},
        {"|limit=abc||verbose=no|", "limit=0 verbose=0"},
        {"|verbose=True|", "limit=4294967296 verbose=1"},
        {"|verbose=false|", "limit=4294967296 verbose=0"},
        {"|verbose=tomato|", "limit=4294967296 verbose=1"},
        {"|verbose=0x2|", "limit=4294967296 verbose=2"},
        {"|limit=-5||verbose=1|", "limit=-5 verbose=1"},
    };
    std::string list;
    // Each case becomes its own instance, c0 onwards, so its line can be found by name in the
    // shared output.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        list += (i ? ";" : "") + std::string(cases[i].settings) + "c" + std::to_string(i) + "=" + counter();
    TracePluginManagerImpl m;
    EXPECT_EQ(load(m, list).err, "");
    std::vector<RZO::v0::PluginInstance*> created;
    Loaded l = instantiate(m, created);
    EXPECT_EQ(l.err, "");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_NE(l.out.find("[TRACE.c" + std::to_string(i) + "] created values=3 " + cases[i].line + " source=\n"),
                  std::string::npos)
            << cases[i].settings << "\n"
            << l.out;
    releaseAll(created);
}

TEST(PluginInstances, InstancesThatCannotBeCreatedAreReportedAndLeftOut) {
    TracePluginManagerImpl m;
    load(m, "none=" + plain() + ";noinst=" + plain() + ";ok=" + plain() + ";|verbose=maybe|" + counter());
    std::vector<RZO::v0::PluginInstance*> created;
    Loaded l;
    {
        // The object "noinst" makes offers no PluginInstance, so nothing can release it.
        vp_testing::LeaksIgnored broken;
        l = instantiate(m, created);
    }
    // Two of the four are left out: "none" yields no object at all and "noinst" an object without
    // the needed interface. The remaining two close up, so positions in the result do not match
    // positions in the list.
    ASSERT_EQ(created.size(), 2u);
    EXPECT_STREQ(created[0]->getName(), "TRACE.ok");
    const std::string p = plain();
    EXPECT_NE(l.err.find("Failed to instantiate plugin \"" + p + "\" instance \"none\".\n"), std::string::npos);
    EXPECT_NE(l.err.find("Plugin \"" + p + "\" does not implement PluginInstance interface of at least revision 0.\n"
                         "Please update the plugin to a newer version."),
              std::string::npos);
    // "maybe" starts with no letter that means true and has no digits, so it is read as the number
    // 0 and the instance is created as usual.
    EXPECT_NE(l.out.find("[TRACE.counter_plugin] created values=3 limit=4294967296 verbose=0 source=\n"),
              std::string::npos)
        << l.out;
    releaseAll(created);
}

TEST(PluginLoading, TheEnvironmentListsAreReadTraceListFirst) {
    struct Env {
        const char* trace;
        const char* plugins;
        std::string err;
        std::vector<std::string> firstNames;
    };
    const std::string c = counter(), p = plain();
    // The pointers refer to the strings c and p, which have to live as long as this table.
    const Env cases[] = {
        {p.c_str(), c.c_str(), "", {"TRACE.plain_plugin", "TRACE.counter_plugin.limit"}},
        {nullptr, nullptr, "", {}},
        {nullptr, "", "When loading plugin \"\":\nError loading plugin: \n", {}},
    };
    for (const Env& e : cases) {
        // Each round either sets or removes both variables, so nothing carries over from the round
        // before. Null stands for an unset variable, which differs from one set to an empty text.
        e.trace ? setenv("VQM_TRACE_PLUGINS", e.trace, 1) : unsetenv("VQM_TRACE_PLUGINS");
        e.plugins ? setenv("VQM_PLUGINS", e.plugins, 1) : unsetenv("VQM_PLUGINS");
        TracePluginManagerImpl m;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(m.loadPluginsFromEnvironment());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), e.err);
        // An empty name list marks the cases in which no plugin may be left loaded.
        if (e.firstNames.empty()) {
            EXPECT_TRUE(m.plugins().empty());
            continue;
        }
        ASSERT_EQ(m.plugins().size(), 2u);
        EXPECT_EQ(m.plugins()[0]->instanceNames, std::vector<std::string>{"plain_plugin"});
        // The plain plugin comes first but publishes no parameters, so the first published name
        // already belongs to the counter plugin. Parameter names carry the "TRACE." prefix; the
        // instance names in a record do not.
        EXPECT_EQ(names(m.getPluginParameterInfos())[0], e.firstNames[1]);
    }
    // Removed so that later tests in this process, and any child they start, do not pick up these
    // lists.
    unsetenv("VQM_TRACE_PLUGINS");
    unsetenv("VQM_PLUGINS");
}
