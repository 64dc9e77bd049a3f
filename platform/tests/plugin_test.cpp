// Plugins loaded by the real platform from the command line and the environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vp_testing/child_process.h"

namespace {

using vp_testing::ChildOptions;
using vp_testing::ChildResult;
using vp_testing::runPlatform;

std::string plugin(const char* name) { return vp_testing::buildDir() + "/bin/plugins/" + name; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

ChildOptions withEnv(std::map<std::string, std::string> env) {
    ChildOptions o;
    o.setEnv = std::move(env);
    o.unsetEnv = {"VQM_TRACE_PLUGINS_VERBOSE"};
    if (!o.setEnv.count("VQM_PLUGINS_VERBOSE"))
        o.unsetEnv.push_back("VQM_PLUGINS_VERBOSE");
    return o;
}

} // namespace

TEST(Plugins, ParametersOfEveryListAreListed) {
    ChildResult r = runPlatform({"--plugin", "n=" + plugin("counter_plugin.so"), "-C", "TRACE.n.limit=0x20", "-l"},
                                withEnv({{"VQM_TRACE_PLUGINS", plugin("counter_plugin.so")}}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line : {"\nTRACE.counter_plugin.limit=4294967296 ", "\nTRACE.counter_plugin.verbose=0 ",
                             "\nTRACE.counter_plugin.source= ", "\nTRACE.n.limit=0x20 "})
        EXPECT_TRUE(contains(r.out, line)) << line << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "(bool  , init-time) default = '0'      : talk more")) << r.out;
}

TEST(Plugins, InstancesGetTheirValuesAndTheSimulationInterfacesAndAreReleased) {
    ChildResult r = runPlatform({"--plugin", "|verbose=yes|" + plugin("counter_plugin.so"), "-C",
                                 "TRACE.counter_plugin.limit=0x20", "--simlimit", "0.001"},
                                withEnv({{"VQM_PLUGINS", plugin("plain_plugin.so")}}));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> order = {
        "[TRACE.plain_plugin] plain instantiate count=0 list=no\n",
        "[TRACE.counter_plugin] created values=3 limit=32 verbose=0 source=\n", // "yes" has no digits: 0
        "[TRACE.plain_plugin] plain registered\n",
        "[TRACE.counter_plugin] registered trace=yes components=yes count=",
        "[TRACE.plain_plugin] plain released\n",
        "[TRACE.counter_plugin] released events=0\n",
    };
    size_t at = 0;
    for (const std::string& line : order) {
        size_t found = r.out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.out;
        at = found + line.size();
    }
    EXPECT_FALSE(contains(r.err, "When loading plugin")) << r.err;
}

// At trace verbosity every entry is traced as it comes, then with the list it makes.
TEST(Plugins, EachEntryIsTracedAloneThenWithTheListItMakes) {
    ChildOptions o = withEnv({{"VQM_VDL_VERBOSITY_LEVEL", "500"}});
    o.unsetEnv.insert(o.unsetEnv.end(), {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"});
    ChildResult r = runPlatform({"--plugin", plugin("plain_plugin.so"), "--list-instances"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string own = plugin("plain_plugin.so");
    const std::string server = "HUVEServer=<<internal><HUVEIPCRemoteConnection>>";
    const std::vector<std::string> order = {
        "SimulationEngine: loadPlugin('" + own + "')\n",
        "SimulationEngine: loadPlugin('" + own + "'): VQM_PLUGINS='" + own + "'\n",
        "SimulationEngine: loadPlugin('" + server + "')\n",
        "SimulationEngine: loadPlugin('" + server + "'): VQM_PLUGINS='" + own + ";" + server + "'\n",
        "SimulationEngine: loadPlugins(): VQM_PLUGINS='" + own + ";" + server + "', VQM_TRACE_PLUGINS='(null)'\n",
    };
    const std::string all = r.out + r.err;
    size_t at = 0;
    for (const std::string& line : order) {
        size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << all;
        at = found + line.size();
    }
}

// The run goes on without them, and ends with status 1: their lines are no reports that the
// status would count.
// An integer parameter takes an unsigned number: a text that is none, a sign included, warns and
// leaves the plugin its default.
TEST(Plugins, AnIntegerParameterThatIsNoUnsignedNumberKeepsTheDefault) {
    for (const char* value : {"-5", " -1", "banana"}) {
        ChildResult r = runPlatform({"--plugin", plugin("counter_plugin.so"), "-C",
                                     std::string("TRACE.counter_plugin.limit=") + value, "--simlimit", "0.001"},
                                    withEnv({}));
        EXPECT_EQ(r.exitCode, 0) << value << "\n" << r.err;
        EXPECT_TRUE(contains(r.out, "Warning: parameter error: 'TRACE.counter_plugin.limit': invalid parameter value: '" +
                                        std::string(value) + "', default value will be used instead\n"))
            << value << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, "[TRACE.counter_plugin] created values=3 limit=4294967296 ")) << value << "\n" << r.out;
    }
}

TEST(Plugins, MissingOrInvalidPluginsAreReportedAndTheRunGoesOnToFail) {
    const std::string noEntry =
        "Plugin does not contain GetCAInterface or Oniv entry points.Is this really a valid plugin ?\n";
    ChildResult r = runPlatform(
        {"--simlimit", "0.001"},
        withEnv({{"VQM_PLUGINS", "/nonexistent/w.so;<<quiet>>/nonexistent/q.so;<<internal><system>>;libm.so.6;" +
                                     plugin("plain_plugin.so")}}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Simulated time has been exceeded.")) << r.out;
    EXPECT_TRUE(contains(r.err, "When loading plugin \"/nonexistent/w.so\":\nError loading plugin: /nonexistent/w.so"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "q.so")) << r.err;
    EXPECT_TRUE(contains(r.err, "When loading plugin \"<<internal><system>>\":\n" + noEntry)) << r.err;
    EXPECT_TRUE(contains(r.err, "When loading plugin \"libm.so.6\":\n" + noEntry)) << r.err;
    EXPECT_TRUE(contains(r.out, "[TRACE.plain_plugin] plain released\n")) << r.out;

    // A quiet entry that does not load says nothing and fails nothing.
    ChildResult quiet = runPlatform({"--simlimit", "0.001"},
                                    withEnv({{"VQM_PLUGINS", "<<quiet>>/nonexistent/q.so;" + plugin("plain_plugin.so")}}));
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_FALSE(contains(quiet.err, "When loading plugin")) << quiet.err;
}

// A --plugin file that is there but no library passes the command line's check, and the run
// goes on without it to status 1.
TEST(Plugins, APluginFileThatIsNoLibraryFailsTheRun) {
    vp_testing::TempDir dir;
    dir.write("text.so", "not a library\n");
    ChildResult r = runPlatform({"--plugin", dir.file("text.so"), "--simlimit", "0.001"}, withEnv({}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "When loading plugin \"" + dir.file("text.so") + "\":\nError loading plugin: " +
                                    dir.file("text.so") + ": "))
        << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Simulated time has been exceeded.")) << r.out;
}

// A notewatch trace file that cannot be opened, a folder among them: its one line, the messages
// on standard output, and a failed run.
TEST(Plugins, ANotewatchTraceFileThatCannotBeOpenedFailsTheRun) {
    vp_testing::TempDir dir;
    ChildResult r = runPlatform({"--plugin", plugin("notewatch.so"), "-C", "TRACE.notewatch.trace-file=" + dir.path(),
                                 "--simlimit", "0.001"},
                                withEnv({}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "Notewatch: Error: Could not open output file '" + dir.path() +
                                    "': Is a directory; writing to standard output.\n"))
        << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Error: notewatch: trace-file '" + dir.path() +
                                            "' could not be opened: the messages go to standard output\n"))
        << r.out << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "Simulated time has been exceeded.")) << r.out;
}

TEST(Plugins, ASetButEmptyListIsOneFailedEntry) {
    const std::string failed = "When loading plugin \"\":\nError loading plugin: \n";
    for (const char* variable : {"VQM_PLUGINS", "VQM_TRACE_PLUGINS"}) {
        ChildOptions o = withEnv({{variable, ""}});
        o.unsetEnv.push_back(std::string(variable) == "VQM_PLUGINS" ? "VQM_TRACE_PLUGINS" : "VQM_PLUGINS");
        ChildResult r = runPlatform({"--simlimit", "0.001"}, o);
        EXPECT_EQ(r.exitCode, 1) << variable << "\n" << r.err;
        const size_t at = r.err.find(failed);
        EXPECT_NE(at, std::string::npos) << variable << "\n" << r.err;
        EXPECT_EQ(r.err.find(failed, at + 1), std::string::npos) << variable << "\n" << r.err;
    }
    // Unset, neither list has an entry.
    ChildOptions o = withEnv({});
    o.unsetEnv.push_back("VQM_PLUGINS");
    o.unsetEnv.push_back("VQM_TRACE_PLUGINS");
    ChildResult r = runPlatform({"--simlimit", "0.001"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "When loading plugin")) << r.err;
}

TEST(Plugins, AFailedRegistrationStopsTheRun) {
    ChildResult r = runPlatform({"--simlimit", "0.001"},
                                withEnv({{"VQM_PLUGINS", "fail=" + plugin("plain_plugin.so") + ";ok=" +
                                                             plugin("plain_plugin.so")},
                                         {"VQM_PLUGINS_VERBOSE", "0"}}));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(contains(r.err, "RegisterSimulation() call of plugin instance \"TRACE.fail\" returned error "
                                "HUVE_STATUS_InsufficientResources.\nError in plugin detected, aborting.\n"))
        << r.err;
    EXPECT_TRUE(contains(r.out + r.err, "register plug-ins failed")) << r.out;
    EXPECT_TRUE(contains(r.out, "Successfully registered plugin \"TRACE.ok\" with simulation.\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "[TRACE.ok] plain released\n")) << r.out;
}

// A block without its closing bar is reported once, whether the rest of the entry then loads
// or fails, and the rest is read as instance name and path.
TEST(Plugins, AnUnclosedBarIsReportedOnceAndTheRestIsTheEntry) {
    const std::string counter = plugin("counter_plugin.so");
    ChildOptions o = withEnv({{"VQM_PLUGINS", "|a=1;|n=" + counter}});
    o.unsetEnv.push_back("VQM_TRACE_PLUGINS");
    ChildResult r = runPlatform({"-l"}, o);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : {std::string("Error: Mismatched '|' in env_vars[i] at 'a=1'\n"),
                                    "Error: Mismatched '|' in env_vars[i] at 'n=" + counter + "'\n"}) {
        const size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << line << r.err;
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << line << r.err;
    }
    EXPECT_TRUE(contains(r.err, "When loading plugin \"1\":\nError loading plugin: ")) << r.err;
    EXPECT_TRUE(contains(r.out, "\nTRACE.n.limit=")) << r.out;
}
