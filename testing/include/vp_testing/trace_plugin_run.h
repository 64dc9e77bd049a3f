// Trace plugin tests: a plugin module loaded through the real trace plugin manager over
// components given by instance path, its instances registered with a model context, and a
// minimal traced component for the fakes the tests build. Needs the plugin manager's headers
// and library (the plugin tests link them).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mfw/component_trace.h"
#include "mfw/mfw_trace_manager.h"
#include "mfw/trace_plugin_instances_manager.h"
#include "mfw/trace_plugin_manager_impl.h"
#include "mfw/v1_scheduler.h"
#include "vp_testing/model_context.h"

namespace vp_testing {

// A component with a trace interface and nothing else.
struct TracedComponent : vrtapi::CAInterface {
    mfw::ComponentTrace trace;
    explicit TracedComponent(const char* type = "FakeComponent") : trace(type, "") { trace.setOwnerInterface(this); }
    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        if (std::string(name) == "ComponentTraceInterface1" && minRev <= 2) {
            if (revOut)
                *revOut = 2;
            return &trace;
        }
        return nullptr;
    }
};

// `settings` is the plugin manager's "|name=value|...path" text. Standard output and error
// of the loading and registration are kept in out and err.
struct TracePluginRun {
    mfw::v1_scheduler::SchedulerInterfaceForComponents scheduler;
    ModelContext context{&scheduler};
    vrtapi::CAInterfaceRegistry rzo{"rzo"};
    std::unique_ptr<MFWTraceManager> traceManager;
    mfw::TracePluginManagerImpl plugins;
    std::unique_ptr<TracePluginInstancesManager> instances;
    std::string out, err;
    bool registered = false;

    TracePluginRun(const std::map<std::string, vrtapi::CAInterface*>& components, const std::string& settings) {
        traceManager.reset(new MFWTraceManager(components));
        rzo.registerInterface("SystemTraceInterface1", 0, traceManager.get());
        context.components.registerComponent("rzoRegistry", &rzo);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        plugins.loadPlugins(settings, "");
        std::vector<vrtapi::HUVEParameterValue_t> values;
        for (const auto& p : plugins.getPluginParameterInfos())
            values.emplace_back(p.id, p.dataType, p.defaultValue, p.defaultString);
        instances.reset(new TracePluginInstancesManager(plugins.createInstances(values)));
        registered = instances->RegisterInstances(&context.global);
        err = testing::internal::GetCapturedStderr();
        out = testing::internal::GetCapturedStdout();
    }
    ~TracePluginRun() { release(); }
    void release() {
        if (instances)
            instances->releaseInstances();
        instances.reset();
    }
};

} // namespace vp_testing
