/*
 * Runs real plugin libraries and hand-made trace components through the instances manager, the
 * system trace manager and the parameter adapter. The plugin tests follow one path: create() loads
 * a list and instantiates it, the instances manager registers the result, and release ends it,
 * with captured output as the evidence. Simulation supplies the engine's chain of registries for
 * the tests that register plugins. Captured text is compared exactly in many places, so a changed
 * message or a changed order of messages fails here.
 */
#include "mfw/trace_plugin_instances_manager.h"

#include <gtest/gtest.h>

#include "mfw/component_trace.h"
#include "mfw/event_source.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/parameter_adapter.h"
#include "mfw/simple_component_registry.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "vp_testing/child_process.h"

namespace {

std::string pluginPath(const char* name) { return vp_testing::buildDir() + "/bin/plugins/" + name; }

// A traced component: answers "ComponentTraceInterface1" with its component trace.
struct TracedComponent : vrtapi::CAInterface {
    mfw::ComponentTrace trace;
    mfw::EventSource<uint32_t> exec{"EXEC", "executed instructions"};
    TracedComponent() {
        trace.setOwnerInterface(this);
        exec.addField("PC", "", 0, 4);
        trace.addTraceSource(&exec);
    }
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        // Minimum revisions 0, 1 and 2 are accepted and 3 is refused; a caller passing revOut gets
        // 2 whichever it asked for.
        if (std::string(name) == "ComponentTraceInterface1" && minRev <= 2) {
            if (revOut)
                *revOut = 2;
            return &trace;
        }
        return nullptr;
    }
};

// The engine's side: global registry -> component registry -> "rzoRegistry" -> trace manager.
struct Simulation {
    // Declaration order matters: components takes the address of global, so global must exist
    // first. Destruction runs backwards, so traceManager goes before the cpu it was given a
    // pointer to.
    vrtapi::CAInterfaceRegistry global{"global"};
    mfw::SimpleComponentRegistry components{&global};
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    TracedComponent cpu;
    std::unique_ptr<MFWTraceManager> traceManager;
    // With withRzo false the component registry is still reachable through global, but a lookup of
    // "rzoRegistry" in it fails. That isolates the missing-component message from a missing
    // registry.
    explicit Simulation(bool withRzo = true) {
        global.registerInterface("mfw.ComponentRegistry", 0, &components);
        traceManager.reset(new MFWTraceManager({{"cpu", &cpu}}));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        if (withRzo)
            components.registerComponent("rzoRegistry", &rzo);
    }
};

struct Captured {
    std::string out, err;
};
// GoogleTest allows one active capture per stream, so f must not capture by itself; create()
// already does and cannot be called inside it.
template <class F>
Captured capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Captured c;
    c.err = testing::internal::GetCapturedStderr();
    c.out = testing::internal::GetCapturedStdout();
    return c;
}

std::vector<RZO::v0::PluginInstance*> create(mfw::TracePluginManagerImpl& m, const std::string& list) {
    std::vector<RZO::v0::PluginInstance*> out;
    capture([&] {
        // The second, empty string is the trace list. Output of loading and creating is thrown
        // away here, so a failed load shows only as too few instances, which is why callers assert
        // the size first.
        m.loadPlugins(list, "");
        std::vector<vrtapi::HUVEParameterValue_t> v;
        // These are defaults carrying the published ids. Settings written between bars in the list
        // still win over them, as the limit of 9 in the last test shows.
        for (const auto& p : m.getPluginParameterInfos())
            v.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
        out = m.createInstances(v);
    });
    return out;
}

} // namespace

TEST(PluginInstancesManager, PluginsGetTheSimulationInterfacesAndCountTraceEvents) {
    Simulation sim;
    mfw::TracePluginManagerImpl m;
    // The setting points the counter plugin at source "EXEC" of component "cpu", the names
    // TracedComponent and Simulation use. The plain plugin has no settings and serves to show the
    // release order.
    auto created = create(m, "|source=cpu/EXEC|" + pluginPath("counter_plugin.so") + ";" + pluginPath("plain_plugin.so"));
    ASSERT_EQ(created.size(), 2u);
    TracePluginInstancesManager instances(created);
    bool ok = false;
    Captured c = capture([&] { ok = instances.RegisterInstances(&sim.global); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.err, "");
    EXPECT_NE(c.out.find("[TRACE.counter_plugin] registered trace=yes components=yes count=1\n"), std::string::npos)
        << c.out;
    // Three events after registration must give events=3 in the release line.
    sim.cpu.exec.fire(0x100);
    sim.cpu.exec.fire(0x104);
    sim.cpu.exec.fire(0x108);
    c = capture([&] {
        // Released twice on purpose: the expected text holds one line per plugin, so the second
        // call has to be silent.
        instances.releaseInstances();
        instances.releaseInstances();
    });
    EXPECT_EQ(c.out, "[TRACE.counter_plugin] released events=3\n[TRACE.plain_plugin] plain released\n");
}

TEST(PluginInstancesManager, FailedRegistrationsAreNamedAndTheRestStillRegister) {
    Simulation sim(false);
    mfw::TracePluginManagerImpl m;
    const std::string p = pluginPath("plain_plugin.so");
    // One library under three instance names. The instance named "fail" prints its line like the
    // others and then returns an error, so c.out alone does not show the failure.
    auto created = create(m, "a=" + p + ";fail=" + p + ";c=" + p);
    ASSERT_EQ(created.size(), 3u);
    TracePluginInstancesManager instances(created);
    bool ok = true;
    Captured c = capture([&] { ok = instances.RegisterInstances(&sim.global); });
    EXPECT_FALSE(ok);
    // The lookup message comes first, then the failing instance with its status, then the closing
    // line. Although that line speaks of aborting, "c" comes after "fail" in the list and is still
    // registered.
    EXPECT_EQ(c.err, "TracePluginInstancesManager::AddInterface(): component 'rzoRegistry' not found\n"
                     "RegisterSimulation() call of plugin instance \"TRACE.fail\" returned error "
                     "HUVE_STATUS_InsufficientResources.\n"
                     "Error in plugin detected, aborting.\n");
    EXPECT_EQ(c.out, "[TRACE.a] plain registered\n[TRACE.fail] plain registered\n[TRACE.c] plain registered\n");
    capture([&] { instances.releaseInstances(); });
    // A code without a name gives a fixed text instead of null. Known names come without the
    // "HUVE_STATUS_" prefix, which the registration message above adds.
    EXPECT_STREQ(TracePluginInstancesManager::statusName(40), "(unknown)");
    EXPECT_STREQ(TracePluginInstancesManager::statusName(11), "PermissionDenied");
    // With no instances the missing component is still reported, yet the result is true: the
    // lookup message alone does not make registration fail.
    TracePluginInstancesManager none({});
    c = capture([&] { ok = none.RegisterInstances(&sim.global); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(c.out + c.err, "TracePluginInstancesManager::AddInterface(): component 'rzoRegistry' not found\n");
}

TEST(SystemTraceManager, DirectoryInNameOrderWithSubsystemPaths) {
    TracedComponent x, y;
    MFWTraceManager sub({{"cpu0", &x}, {"", &y}});
    // Each use of sub yields two paths: its empty name takes the subsystem's own path and "cpu0"
    // is joined with a dot. That makes "a", "a.cpu0", "b" and "b.cpu0"; "z" is the fifth. The
    // explicit "a.cpu0" collides with the one from sub and adds no entry.
    MFWTraceManager top({{"b", &sub}, {"a", &sub}, {"a.cpu0", &y}, {"z", &x}});
    ASSERT_EQ(top.getComponentCount(), 5u);
    const char* expected[] = {"a", "a.cpu0", "b", "b.cpu0", "z"};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(top.getComponentPath(i), expected[i]);
        EXPECT_STREQ(top.componentPath(i), expected[i]);
    }
    EXPECT_EQ(top.getComponentPath(5), nullptr);
    EXPECT_EQ(top.componentPath(5), nullptr);
    EXPECT_EQ(top.getComponentTrace(5), nullptr);
    EXPECT_EQ(top.findComponentTrace("a.cpu0"), &x.trace); // the subsystem came first in name order
    EXPECT_EQ(top.findComponentTrace(nullptr), nullptr);

    MFWTraceManager empty({});
    // Seeded with 9 so that the 0 checked below must have been written by the call.
    uint32_t rev = 9;
    EXPECT_EQ(empty.ObtainInterface("SystemTraceInterface1", 0, &rev), &empty);
    EXPECT_EQ(rev, 0u);
    testing::internal::CaptureStderr();
    // Revision 0 is the one offered, so asking for at least 1 gives null and a message. The null
    // result pointer must be tolerated on this path.
    EXPECT_EQ(empty.ObtainInterface("SystemTraceInterface1", 1, nullptr), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Newer revision '1' of interface 'SystemTraceInterface1'"),
              std::string::npos);
    EXPECT_EQ(empty.ObtainInterface("Other", 0, nullptr), nullptr);
}

namespace {
// Its four parameter methods return four different statuses, so a call forwarded to the wrong
// method shows up in the test below as a wrong status.
struct FakeParameters : RZO::v0::ParameterInterface {
    vrtapi::CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    vrtapi::HUVEReturn_t getParameters(uint32_t, uint32_t, uint32_t* n, vrtapi::HUVEParameterInfo_t*) override {
        *n = 5;
        return vrtapi::HUVE_STATUS_OK;
    }
    vrtapi::HUVEReturn_t getParameterInfo(const char*, vrtapi::HUVEParameterInfo_t* p) override {
        vrtapi::setText(p->name, "level");
        return vrtapi::HUVE_STATUS_BufferSize;
    }
    vrtapi::HUVEReturn_t getParameterValues(uint32_t, uint32_t*, vrtapi::HUVEParameterValue_t*) override {
        return vrtapi::HUVE_STATUS_TargetBusy;
    }
    vrtapi::HUVEReturn_t setParameters(uint32_t, const vrtapi::HUVEParameterValue_t*,
                                       vrtapi::HUVEFactoryErrorMessage_t*) override {
        return vrtapi::HUVE_STATUS_IllegalArgument;
    }
};
} // namespace

TEST(ParameterAdapter, ForwardsParametersAndAnswersThroughItsRegistry) {
    FakeParameters params;
    ParameterIFtoHUVE2Adapter a(&params);
    uint32_t rev = 7;
    EXPECT_EQ(a.ObtainInterface("vrtapi.HUVE2", 0, &rev), &a);
    EXPECT_EQ(rev, 0u);
    // Set back to 7 to show that a refused request leaves the caller's variable alone, where the
    // accepted one above wrote 0.
    rev = 7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(a.ObtainInterface("vrtapi.HUVE2", 1, &rev), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("newer release of the model"), std::string::npos);
    EXPECT_EQ(rev, 7u);
    // The base interface name leads to a separate registry object, not to the adapter, and that
    // registry leads back to the adapter. Code that compares interface pointers for identity has
    // to allow for this.
    vrtapi::CAInterface* reg = a.ObtainInterface("vrtapi.CAInterface", 0, nullptr);
    ASSERT_NE(reg, nullptr);
    EXPECT_NE(reg, static_cast<vrtapi::CAInterface*>(&a));
    EXPECT_EQ(reg->ObtainInterface("vrtapi.HUVE2", 0, nullptr), &a);
    // Empty, null and unknown names are quiet misses; a message is printed only for a known name
    // with too high a revision.
    testing::internal::CaptureStderr();
    EXPECT_EQ(a.ObtainInterface("", 0, nullptr), nullptr);
    EXPECT_EQ(a.ObtainInterface(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(a.ObtainInterface("nothing", 0, nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    uint32_t n = 0;
    EXPECT_EQ(a.HUVEGetParameters(0, 1, &n, nullptr), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(n, 5u);
    vrtapi::HUVEParameterInfo_t info;
    EXPECT_EQ(a.HUVEGetParameterInfo("x", &info), vrtapi::HUVE_STATUS_BufferSize);
    EXPECT_EQ(vrtapi::getText(info.name), "level");
    // Null pointers are harmless here because the fake ignores its arguments in these two methods;
    // only the returned status is compared.
    EXPECT_EQ(a.HUVEGetParameterValues(0, nullptr, nullptr), vrtapi::HUVE_STATUS_TargetBusy);
    EXPECT_EQ(a.HUVESetParameters(0, nullptr, nullptr), vrtapi::HUVE_STATUS_IllegalArgument);
    // Calls without a counterpart in the parameter interface are answered by the adapter itself
    // with neutral values.
    EXPECT_EQ(a.HUVEExecStop(), vrtapi::HUVE_STATUS_CmdNotSupported);
    EXPECT_EQ(a.HUVEGetDisassembler(), nullptr);
    EXPECT_EQ(a.HUVEGetPC(), 0u);
}

TEST(PluginInstancesManager, InstancesWithParametersBecomeDebugTargets) {
    mfw::TracePluginManagerImpl m;
    auto created = create(m, "|limit=9|" + pluginPath("counter_plugin.so") + ";" + pluginPath("plain_plugin.so"));
    ASSERT_EQ(created.size(), 2u);
    // The variable is set only while the constructor runs. The message expected below is printed
    // later, by createParameterAdapters, so a setting read at that later point would not be seen.
    setenv("VQM_PLUGINS_VERBOSE", "0", 1);
    TracePluginInstancesManager instances(created);
    unsetenv("VQM_PLUGINS_VERBOSE");
    std::vector<TracePluginInstancesManager::PluginTarget> targets;
    Captured c = capture([&] { targets = instances.createParameterAdapters(); });
    EXPECT_EQ(c.out, "Adding HUVE interface for plugin TRACE.counter_plugin\n");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].first, "TRACE.counter_plugin");
    // Compares addresses: repeated calls must return the same list, not an equal copy, or new
    // adapters would be made each time.
    EXPECT_EQ(&instances.createParameterAdapters(), &instances.createParameterAdapters()); // made once
    EXPECT_EQ(instances.getParameterAdapter(0), targets[0].second);
    // The plain plugin has no parameters and so gets no adapter: two instances, one target.
    EXPECT_EQ(instances.getParameterAdapter(1), nullptr);
    vrtapi::HUVE* huve = targets[0].second;
    // The adapter takes the plugin's own parameter id, not the renumbered id that
    // getPluginParameterInfos publishes.
    vrtapi::HUVEParameterValue_t v(7, vrtapi::HUVE_PARAM_INT, 0, "");
    uint32_t read = 0;
    EXPECT_EQ(huve->HUVEGetParameterValues(1, &read, &v), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(v.intValue, 9);
    v.intValue = -2;
    EXPECT_EQ(huve->HUVESetParameters(1, &v, nullptr), vrtapi::HUVE_STATUS_OK);
    // Cleared before reading back, so that the -2 must come from the plugin and not from the
    // variable.
    v.intValue = 0;
    huve->HUVEGetParameterValues(1, &read, &v);
    EXPECT_EQ(v.intValue, -2);
    capture([&] { instances.releaseInstances(); });
    // The adapters are deleted by the caller, after the instances are released. From here on the
    // pointers held in instances must not be used.
    for (auto& t : targets)
        delete t.second;
}
